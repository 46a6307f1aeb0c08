# Prints the cells of every sheet of an Excel workbook as an independent
# reader (xlrd) sees them: "== <sheet>" and then each row's cells joined by
# "|"; numbers in their shortest form, dates as YYYY-MM-DD (with the time
# when they have one), or as "serial N" where xlrd leaves them to the
# reader (before 1 March 1900), logical values as "b:TRUE" and errors as
# "e:#DIV/0!" (their type shown, unlike a text).  With "formulas" after the
# workbook's name, the formulas of its workbook stream (read by xlrd's own
# compound file reader) follow "== formulas", each as "<row>,<col>:<its
# tokens in hex>".  Exit status 3 when xlrd is missing.
import sys

try:
    import xlrd
except ImportError:
    sys.exit(3)

book = xlrd.open_workbook(sys.argv[1])
out = []
for sheet in book.sheets():
    out.append("== " + sheet.name)
    for r in range(sheet.nrows):
        cells = []
        for c in sheet.row(r):
            if c.ctype == xlrd.XL_CELL_NUMBER:
                v = c.value
                cells.append(str(int(v)) if v == int(v) else repr(v))
            elif c.ctype == xlrd.XL_CELL_DATE:
                try:
                    y, mo, d, h, mi, s = xlrd.xldate_as_tuple(c.value, book.datemode)
                except xlrd.xldate.XLDateAmbiguous:
                    # the 1900 system's first two months: the serial itself
                    cells.append("serial %r" % c.value)
                    continue
                t = "%04d-%02d-%02d" % (y, mo, d)
                if (h, mi, s) != (0, 0, 0):
                    t += " %02d:%02d:%02d" % (h, mi, s)
                cells.append(t)
            elif c.ctype == xlrd.XL_CELL_BOOLEAN:
                cells.append("b:" + ("TRUE" if c.value else "FALSE"))
            elif c.ctype == xlrd.XL_CELL_ERROR:
                cells.append("e:" + xlrd.error_text_from_code.get(c.value, "?"))
            else:
                cells.append(str(c.value))
        out.append("|".join(cells))

if sys.argv[2:] == ["formulas"]:
    from xlrd import compdoc
    import struct

    with open(sys.argv[1], "rb") as f:
        stream = compdoc.CompDoc(f.read(), logfile=open("/dev/null", "w")).get_named_stream("Workbook")
    out.append("== formulas")
at = 0
while sys.argv[2:] == ["formulas"] and at + 4 <= len(stream):
    kind, size = struct.unpack_from("<HH", stream, at)
    body = stream[at + 4:at + 4 + size]
    if kind == 0x0006 and size >= 22:
        row, col = struct.unpack_from("<HH", body, 0)
        length = struct.unpack_from("<H", body, 20)[0]
        out.append("%d,%d:%s" % (row, col, body[22:22 + length].hex()))
    at += 4 + size
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
