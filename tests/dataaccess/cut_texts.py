#!/usr/bin/env python3
"""Texts a little longer or shorter than their field, of letters of one byte
and of several, and what a table must hold after each is written: the
longest beginning of whole characters whose bytes, in the table's own code
page, fit the field; judged against what independent readers find in the
files (dbfread for dBase, xlrd for Excel; the Paradox values as pxlib read
them, dumped by the test).

  cut_texts.py texts SEED N     N texts a family, a line each:
                                "<family>\\t<width>\\t<the text's bytes in hex>"
  cut_texts.py check DIR        compares; prints each mismatch, exit 1

Families: "gbk", texts of Windows-1252 letters written to a dBase table in
code page 936, where é, ü and à take two bytes; "utf8", texts of UTF-8 bytes
(é, ß, 漢, 字 and ASCII) read as they are, written to tables in
Windows-1252, where a character of several bytes goes whole or not at all.

DIR holds "texts.txt" (as made by "texts"), "<table>.outcome" for each
table (a line a text of the table's family, in order: "ok", "cut" or
"refused\\t<message>"), the tables "dbase_gbk.dbf", "dbase_utf8.dbf" and
"excel_utf8.xls" (key column K, text columns T3 to T8 by the field's
width), and "paradox_utf8.px" (a line a record: "<key>\\t<the bytes in hex>").
Exit 3 when dbfread or xlrd is not installed."""
import os
import random
import sys

WIDTHS = range(3, 9)
LETTERS = {
    "gbk": ["a", "Z", "7", "é", "ü", "à"],
    "utf8": ["a", "Z", "7", "é", "ß", "漢", "字"],
}
TABLES = {"dbase_gbk": "gbk", "dbase_utf8": "utf8", "excel_utf8": "utf8", "paradox_utf8": "utf8"}


def as_bytes(family, text):
    return text.encode("cp1252" if family == "gbk" else "utf-8")


def texts(seed, n):
    rng = random.Random(seed)
    out = []
    for family in ("gbk", "utf8"):
        for i in range(n):
            width = WIDTHS[i % len(WIDTHS)]
            length = rng.randint(max(1, width - 2), width + 3)
            text = "".join(rng.choice(LETTERS[family]) for _ in range(length))
            out.append((family, width, as_bytes(family, text)))
    return out


def kept(family, width, given):
    """The beginning of whole characters a field of `width` bytes keeps."""
    text = given.decode("cp1252" if family == "gbk" else "utf-8")
    code = "gbk" if family == "gbk" else "utf-8"
    used, end = 0, 0
    for ch in text:
        size = len(ch.encode(code)) if family == "gbk" else len(ch.encode("utf-8"))
        if used + size > width:
            break
        used += size
        end += 1
    return as_bytes(family, text[:end])


def read_tables(d):
    stored = {}
    from dbfread import DBF
    for name in ("dbase_gbk", "dbase_utf8"):
        rows = {}
        # dbfread takes the code page the header's language driver names
        for rec in DBF(os.path.join(d, name + ".dbf"), char_decode_errors="strict"):
            value = next((rec["T%d" % w] for w in WIDTHS if rec["T%d" % w]), "")
            rows[int(rec["K"])] = value.encode("cp1252") if name == "dbase_utf8" else value
        stored[name] = rows
    import xlrd
    sheet = xlrd.open_workbook(os.path.join(d, "excel_utf8.xls")).sheet_by_index(0)
    heads = [sheet.cell_value(0, c) for c in range(sheet.ncols)]
    rows = {}
    for r in range(1, sheet.nrows):
        values = dict(zip(heads, (sheet.cell_value(r, c) for c in range(sheet.ncols))))
        value = next((values["T%d" % w] for w in WIDTHS if values.get("T%d" % w)), "")
        rows[int(float(values["K"]))] = value.encode("cp1252")
    stored["excel_utf8"] = rows
    rows = {}
    with open(os.path.join(d, "paradox_utf8.px")) as f:
        for line in f.read().splitlines():
            key, value = line.split("\t")
            rows[int(key)] = bytes.fromhex(value)
    stored["paradox_utf8"] = rows
    return stored


def check(d):
    given = []
    with open(os.path.join(d, "texts.txt")) as f:
        for line in f.read().splitlines():
            family, width, text = line.split("\t")
            given.append((family, int(width), bytes.fromhex(text)))
    try:
        stored = read_tables(d)
    except ImportError:
        sys.exit(3)
    wrong = []
    for table, family in TABLES.items():
        mine = [g for g in given if g[0] == family]
        with open(os.path.join(d, table + ".outcome")) as f:
            outcomes = f.read().splitlines()
        if len(outcomes) != len(mine):
            wrong.append("%s: %d outcomes for %d texts" % (table, len(outcomes), len(mine)))
            continue
        rows = stored[table]
        if sorted(rows) != list(range(len(mine))):
            wrong.append("%s: records %s, where %d were written" % (table, sorted(rows)[:20], len(mine)))
        for key, ((fam, width, text), outcome) in enumerate(zip(mine, outcomes)):
            want = kept(family, width, text)
            if family == "gbk":
                want = want.decode("cp1252")
            got = rows.get(key)
            told = "cut" if len(want) < len(text.decode("cp1252") if family == "gbk" else text) else "ok"
            if got != want or outcome != told:
                wrong.append("%s record %d (width %d, %s): stored %r, told %r; want %r, %r"
                             % (table, key, width, text.hex(), got, outcome, want, told))
    for w in wrong:
        print(w)
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    if sys.argv[1] == "texts":
        for family, width, text in texts(int(sys.argv[2]), int(sys.argv[3])):
            print("%s\t%d\t%s" % (family, width, text.hex()))
    elif sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        sys.exit(2)
