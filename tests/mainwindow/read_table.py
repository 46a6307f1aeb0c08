#!/usr/bin/env python3
"""Prints a table as a reader other than ours takes it: its column names,
then each record's values, every value followed by the byte 0x1F and every
line (names, then records) by 0x1E, texts in UTF-8.

    read_table.py csv FILE            delimited, its first line the names
    read_table.py csv-noheader FILE   delimited, no names (an empty line)
    read_table.py dbf FILE            dBase, through dbfread
    read_table.py xls FILE SHEET      Excel, through xlrd
    read_table.py html FILE           the first table of an HTML page
    read_table.py sqlite FILE TABLE   SQLite, through the sqlite3 module

Exits 3 when the reader it needs is not installed."""
import csv
import sys

kind, path = sys.argv[1], sys.argv[2]
lines = []

if kind in ("csv", "csv-noheader"):
    with open(path, newline="", encoding="cp1252") as f:
        rows = list(csv.reader(f))
    lines = rows if kind == "csv" else [[]] + rows
elif kind == "dbf":
    try:
        from dbfread import DBF
    except ImportError:
        sys.exit(3)
    table = DBF(path, recfactory=None)
    lines.append(list(table.field_names))
    for record in table:
        lines.append(["" if v is None else str(v) for _, v in record])
elif kind == "xls":
    try:
        import xlrd
    except ImportError:
        sys.exit(3)
    sheet = xlrd.open_workbook(path).sheet_by_name(sys.argv[3])
    for r in range(sheet.nrows):
        lines.append([str(v) for v in sheet.row_values(r)])
elif kind == "html":
    from html.parser import HTMLParser

    class Rows(HTMLParser):
        def __init__(self):
            super().__init__()
            self.rows, self.cell, self.tables = [], None, 0

        def handle_starttag(self, tag, attrs):
            if tag == "table":
                self.tables += 1
            elif tag == "tr" and self.tables == 1:
                self.rows.append([])
            elif tag in ("td", "th") and self.tables == 1:
                self.cell = ""

        def handle_endtag(self, tag):
            if tag in ("td", "th") and self.cell is not None:
                self.rows[-1].append(self.cell)
                self.cell = None

        def handle_data(self, data):
            if self.cell is not None:
                self.cell += data

    parser = Rows()
    with open(path, encoding="utf-8", errors="replace") as f:
        parser.feed(f.read())
    lines = parser.rows
elif kind == "sqlite":
    import sqlite3

    con = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    cur = con.execute('SELECT * FROM "%s"' % sys.argv[3].replace('"', '""'))
    lines.append([d[0] for d in cur.description])
    for row in cur:
        lines.append(["" if v is None else str(v) for v in row])
else:
    sys.exit(2)

out = sys.stdout.buffer
for line in lines:
    for value in line:
        out.write(value.encode("utf-8") + b"\x1f")
    out.write(b"\x1e")
