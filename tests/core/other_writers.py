#!/usr/bin/env python3
"""Writes and reads tables as programs other than ours do, for the tests of
what an Append puts under each column.

    other_writers.py write-dbf FILE     dBase III table of text columns of 20
    other_writers.py write-dbf850 FILE  the same in code page 850 (its language
                                        driver 0x02), names and values given in it
    other_writers.py write-csv FILE     delimited file, its first line the names
    other_writers.py read-dbf FILE      through dbfread
    other_writers.py read-dbf-own FILE  through dbfread, in the code page its
                                        language driver names
    other_writers.py read-csv FILE      through Python's csv
    other_writers.py read-xls FILE      the first sheet through xlrd (a
                                        number as Python writes a float)

A table to write comes on standard input, a line each: the column names
(a dBase column's width after a colon, "BARCODE:80"; else 20), then each
record's values, every value ended by the byte 0x1F. A table read
goes to standard output the same way. Exits 3 when dbfread is not installed."""
import csv
import datetime
import struct
import sys

WIDTH = 20


def read_input():
    lines = sys.stdin.buffer.read().split(b"\n")
    table = [line.split(b"\x1f")[:-1] for line in lines if line]
    return table[0], table[1:]


def write_dbf(path, mark=0):
    columns, rows = read_input()
    names = [c.rsplit(b":", 1)[0] if b":" in c else c for c in columns]
    widths = [int(c.rsplit(b":", 1)[1]) if b":" in c else WIDTH for c in columns]
    today = datetime.date.today()
    header = 32 + 32 * len(names) + 1
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH17xB2x", 3, today.year - 1900, today.month, today.day, len(rows), header,
                            1 + sum(widths), mark))
        for name, width in zip(names, widths):
            f.write(struct.pack("<11sc4xBB14x", name, b"C", width, 0))
        f.write(b"\r")
        for row in rows:
            f.write(b" " + b"".join(v.ljust(w, b" ")[:w] for v, w in zip(row, widths)))
        f.write(b"\x1a")


def write_csv(path):
    names, rows = read_input()
    with open(path, "w", newline="", encoding="cp1252") as f:
        out = csv.writer(f)
        for line in [names] + rows:
            out.writerow([v.decode("cp1252") for v in line])


def emit(lines):
    out = sys.stdout.buffer
    for line in lines:
        out.write(b"".join(v.encode("cp1252") + b"\x1f" for v in line) + b"\n")


def read_dbf(path, own=False):
    try:
        from dbfread import DBF
    except ImportError:
        sys.exit(3)
    table = DBF(path, encoding=None if own else "cp1252", recfactory=None, char_decode_errors="strict")
    lines = [list(table.field_names)]
    for record in table:
        lines.append(["" if v is None else str(v) for _, v in record])
    emit(lines)


def read_csv(path):
    with open(path, newline="", encoding="cp1252") as f:
        emit(list(csv.reader(f)))


def read_xls(path):
    try:
        import xlrd
    except ImportError:
        sys.exit(3)
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    emit([[repr(c.value) if c.ctype == xlrd.XL_CELL_NUMBER else str(c.value) for c in sheet.row(r)]
          for r in range(sheet.nrows)])


{"write-dbf": write_dbf, "write-dbf850": lambda path: write_dbf(path, 0x02), "write-csv": write_csv,
 "read-dbf": read_dbf, "read-dbf-own": lambda path: read_dbf(path, True),
 "read-csv": read_csv, "read-xls": read_xls}[sys.argv[1]](sys.argv[2])
