# Prints the cells of every sheet of an Excel workbook as an independent
# reader (xlrd) sees them: "== <sheet>" and then each row's cells joined by
# "|"; numbers in their shortest form, dates as YYYY-MM-DD (with the time
# when they have one), or as "serial N" where xlrd leaves them to the
# reader (before 1 March 1900), logical values as "b:TRUE" and errors as
# "e:#DIV/0!" (their type shown, unlike a text).  Exit status 3 when xlrd
# is missing.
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
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
