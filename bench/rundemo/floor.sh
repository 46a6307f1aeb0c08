#!/bin/sh
# The floor of the example run: the least work any program must do for the demo plug-in's job.
# Builds a map from the sort data, reads the customers, looks up each postcode's selection code, sorts stably
# by (selection, postcode), cuts bags of 50 and writes the sorted table (no barcode, CRC check or reports).
# Its output matches the example run's ID, Name, Address 1, Town, Postcode, Selection, Bag and Status columns.
# usage: floor.sh IN.csv OUT.csv DBDIR   (DBDIR: the example's sort data, examples/db; needs mawk)
export LC_ALL=C
IN=$1; OUT=$2; DB=$3
{
printf 'ID,Name,Address 1,Town,Postcode,Selection,Bag,Status\r\n'
mawk -v csv="$IN" '
BEGIN { FS = ","; OFS = "," }
FILENAME != csv {
  if (FNR > 2) { split($0, f, ";"); d = substr(f[2], 1, 4); while (length(d) < 4) d = d " "
                 m[d substr(f[3], 1, 1)] = substr(f[4], 1, 5) }
  next }
FNR == 1 { next }
{ sub(/\r$/, ""); pc = toupper($4); sel = "99999"
  if (pc ~ /^[A-Z0-9]+ [0-9][A-Z0-9][A-Z0-9]$/) {
    sp = index(pc, " "); k = sprintf("%-4s%s", substr(pc, 1, sp - 1), substr(pc, sp + 1, 1))
    if (k in m) sel = m[k] }
  print sel, pc, FNR - 1, $0 }' "$DB/twkms0.dat" "$DB/twkms1.dat" "$IN" |
sort -s -t, -k1,1 -k2,2 --parallel=1 |
mawk 'BEGIN { FS = ","; size = 50 }
{ if ($1 != cur) { cur = $1; bag++; n = 0 } else if (n >= size) { bag++; n = 0 }
  n++
  printf "%s,%s,%s,%s,%s,%s,B%05d,%s\r\n", $3, $4, $5, $6, $7, $1, bag, ($1 == "99999" ? "NF" : "OK") }'
} > "$OUT"
