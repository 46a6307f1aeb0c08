#!/usr/bin/env python3
"""Date, time and number texts as a user or another program gives them, and
what a dBase, Paradox or Excel table must hold after each is written: the
reference reading, made here with Python's datetime and decimal, judged
against what independent readers find in the files (dbfread for dBase,
xlrd for Excel; the Paradox values as pxlib read them, dumped by the test).

  value_texts.py dates SEED N        the date texts, one a line
  value_texts.py numbers SEED N      the number texts, one a line
  value_texts.py check DIR           compares; prints each mismatch, exit 1
  value_texts.py cells BOOK          the first sheet's cells below its first row
                                     as xlrd reads them: "<kind>|<value>|<format>"
                                     a line, kinds text, number, date, empty

DIR holds what the test made: "dates.txt" and "numbers.txt" (the texts as
given), "<kind>.<set>.outcome" (a line a text: "ok" or "refused\\t<message>"),
the tables "<set>.dbf" and "<set>.xls", "<set>.px" (the Paradox values as
pxlib read them, a line a record: "<key>\\t<value>", the value empty for
none), and "<set>.locale" for each number set (the name of the locale its
numbers were written under; LOCPATH names where its files are).
Exit 3 when dbfread or xlrd is not installed."""
import datetime
import locale
import os
import random
import re
import sys
from decimal import Decimal, ROUND_HALF_UP, InvalidOperation

try:
    from dbfread import DBF
    import xlrd
except ImportError:
    sys.exit(3)

# ---- generators

EDGE_DAYS = [(1, 1, 1), (1, 1, 2), (1850, 6, 1), (1850, 12, 31), (1899, 12, 29), (1899, 12, 30), (1899, 12, 31),
             (1900, 1, 1), (1900, 2, 28), (1900, 3, 1), (1904, 1, 1), (2023, 12, 25), (2024, 2, 29),
             (9999, 12, 31), (9999, 1, 1)]
EDGE_TIMES = ["00:00:00", "00:00:00.0000001", "00:00:00.0004999", "00:00:00.0005", "23:59:59.9999999",
              "23:59:59.9995", "23:59:59.9994999", "23:59:59.5", "23:59:59.999", "12:00", "0:00", "9:30",
              "23:59", "10:11:12.1234567", "10:11:12.12", "00:00:59.9999999"]
BAD_PARTS = ["-1", "+1", "0x10", "5e1", " 1", "1 ", "1.5", "", "001", "-0", "1e0", "0x1"]


def fraction(rng):
    return "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 7)))


def random_time(rng):
    if rng.random() < 0.5:
        return rng.choice(EDGE_TIMES)
    t = "%d:%02d" % (rng.randint(0, 23), rng.randint(0, 59))
    if rng.random() < 0.7:
        t += ":%02d" % rng.randint(0, 59)
        if rng.random() < 0.6:
            t += fraction(rng)
    return t


def spoilt(rng, text):
    """The text with one of its numbers replaced by a sign, hex, exponent,
    blank or out-of-range part."""
    spans = [m.span() for m in re.finditer(r"\d+", text)]
    a, b = rng.choice(spans)
    part = rng.choice(BAD_PARTS + [str(int(text[a:b]) + rng.choice([24, 60, 13, 32]))])
    return text[:a] + part + text[b:]


def date_texts(seed, n):
    rng = random.Random(seed)
    out = []
    for i in range(n):
        y, mo, d = rng.choice(EDGE_DAYS) if rng.random() < 0.6 else (
            rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28))
        iso = "%04d-%02d-%02d" % (y, mo, d)
        form = rng.random()
        if form < 0.15:
            text = iso
        elif form < 0.6:
            text = iso + rng.choice([" ", "T", "  "]) + random_time(rng)
        elif form < 0.7:
            text = random_time(rng)
        elif form < 0.8:
            text = "%d/%d/%04d" % (mo, d, y) + (" " + random_time(rng) if rng.random() < 0.5 else "")
        else:
            text = rng.choice([iso + " " + random_time(rng), random_time(rng), iso])
            text = spoilt(rng, text)
        if rng.random() < 0.05:
            text = rng.choice(["2023-12-25 -1:00", "2023-12-25 1:-5", "2023-12-25 10:00:-1", "2023-12-25 10:00:0x10",
                               "2023-12-25 10:00:5e1", "2023-12-25T-5:00", "2023-02-30", "2023-12-25 24:00",
                               "2023-12-25T", "10:00:60", "-2023-12-25", "+2023-12-25", "2023-12-25 10:00 PM"])
        out.append(text)
    return out


def number_texts(seed, n):
    rng = random.Random(seed)
    fixed = ["1.000", "1,000", "12,345", "1,000,000", "1.000.000", "12,5", "12.5", "1.234,5", "1,234.5", "0x10",
             "-0x10", "5e1", "-5E-1", "1e", "inf", "nan", "--1", "+.5", ".5", "5.", "", " ", "1 000", "1e400",
             "007", "-0", "0.0000005", "123456789012.3456785", "1,2,3", "1.2.3", "1,23", "1.2345,6"]
    out = list(fixed)
    while len(out) < n:
        whole = str(rng.randint(0, 10 ** rng.randint(0, 12)))
        text = whole
        r = rng.random()
        if r < 0.3 and len(whole) > 3:  # grouped
            mark = rng.choice([",", ".", " "])
            groups = []
            while len(whole) > 3:
                groups.insert(0, whole[-3:])
                whole = whole[:-3]
            text = mark.join([whole] + groups)
            if rng.random() < 0.5:
                text += ("," if mark == "." else ".") + str(rng.randint(0, 999))
        elif r < 0.7:
            text += rng.choice([".", ","]) + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 8)))
        if rng.random() < 0.15:
            text = rng.choice(["-", "+"]) + text
        if rng.random() < 0.08:
            text += "e" + rng.choice(["", "-", "+"]) + str(rng.randint(0, 5))
        if rng.random() < 0.05:
            text = rng.choice(["0x", "-", "$", "1e"]) + text
        out.append(text)
    return out[:n]


# ---- the reference readings

def full_year(digits):
    y = int(digits)
    if len(digits) > 2:
        return y
    return 2000 + y if y < 50 else 1900 + y


def iso_time(text, fraction=True):
    """Milliseconds of "H:MM[:SS[.f...]]" (blanks after it; a fraction only
    where allowed: the ISO form), or None."""
    m = re.fullmatch(r"([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2})(?:\.([0-9]+))?)? *", text)
    if m and m.group(4) and not fraction:
        return None
    if not m:
        return None
    h, mi, s = int(m.group(1)), int(m.group(2)), int(m.group(3) or 0)
    if h > 23 or mi > 59 or s > 59:
        return None
    f = Decimal("0." + m.group(4)) if m.group(4) else Decimal(0)
    ms = (h * 3600 + mi * 60 + s) * 1000 + int((f * 1000).quantize(Decimal(1), rounding=ROUND_HALF_UP))
    return min(ms, 86399999)  # never past the day's last millisecond


def read_date(text):
    """(date or None for a time alone, milliseconds) or None: refused."""
    s = text.lstrip(" ")
    if not s:
        return None
    m = re.match(r"([0-9]{1,4})-([0-9]{1,2})-([0-9]{1,2})", s)
    day = None
    if m:
        y, mo, d, rest = full_year(m.group(1)), int(m.group(2)), int(m.group(3)), s[m.end():]
        if rest.startswith("T"):
            ms = iso_time(rest[1:])
        elif rest.startswith(" ") and rest.strip(" "):
            ms = iso_time(rest.lstrip(" "))
        elif rest.strip(" ") == "":
            ms = 0
        else:
            return None
    else:
        m = re.match(r"([0-9]{1,2})/([0-9]{1,2})/([0-9]{1,4})", s)  # the C locale's %m/%d/%y
        if m:
            mo, d, y, rest = int(m.group(1)), int(m.group(2)), full_year(m.group(3)), s[m.end():].lstrip(" ")
            ms = iso_time(rest, False) if rest else 0
        else:
            ms = iso_time(s, False)
            return ("time", ms) if ms is not None else None
    if ms is None:
        return None
    try:
        day = datetime.date(y, mo, d)
    except ValueError:
        return None  # 30 February, year 0
    return (day, ms)


def marks_of(name):
    """The decimal point and thousands separator of a locale; one that is
    more than one byte in UTF-8 is no mark of 8-bit texts."""
    locale.setlocale(locale.LC_NUMERIC, name)
    conv = locale.localeconv()
    locale.setlocale(locale.LC_NUMERIC, "C")
    single = lambda m: m if len(m.encode("utf-8")) == 1 else ""
    return single(conv["decimal_point"]), single(conv["thousands_sep"])


def read_number(text, point, group):
    """Decimal, or "nan" (no number) or "ambiguous"."""
    dp = point or "."
    ts = group
    s = text.strip(" ")
    if not s:
        return "nan"
    sign = ""
    if s[0] in "+-":
        sign, s = ("-" if s[0] == "-" else ""), s[1:]
    exponent = ""
    m = re.search(r"[eE]", s)
    if m:
        exponent, s = s[m.start():], s[:m.start()]
        if not re.fullmatch(r"[eE][+-]?[0-9]+", exponent):
            return "nan"
    marks = []
    if not any(c.isdigit() and c in "0123456789" for c in s):
        return "nan"
    for c in s:
        if c in "0123456789":
            continue
        if c not in ".," and c != dp and c != ts:
            return "nan"
        if c not in marks:
            marks.append(c)
    if len(marks) > 2:
        return "nan"
    can_point = lambda c: c == dp or c == "." or (c == "," and ts != ",")
    can_group = lambda c: c == ts or (c == "," and dp != ",")
    readings = []
    for point_mark in marks + [None]:
        whole, frac = s, None
        if point_mark:
            if not can_point(point_mark) or s.count(point_mark) != 1:
                continue
            whole, frac = s.split(point_mark)
            if not re.fullmatch(r"[0-9]*", frac):
                continue
        if not re.fullmatch(r"[0-9]*", whole):
            left = [c for c in marks if c != point_mark]
            if len(left) != 1 or not can_group(left[0]):
                continue
            if not re.fullmatch(r"[0-9]{1,3}(%s[0-9]{3})+" % re.escape(left[0]), whole):
                continue
            whole = whole.replace(left[0], "")
        readings.append(Decimal(sign + (whole or "0") + ("." + frac if point_mark else "") + exponent))
    if not readings:
        return "nan"
    if any(float(r) != float(readings[0]) for r in readings):
        return "ambiguous"
    return readings[0]


# ---- what each kind must hold

ORDINAL_1899_12_30 = datetime.date(1899, 12, 30).toordinal()


def date_expected(kind, reading):
    """The value the kind's reader must find, or None: refused."""
    if reading is None:
        return None
    day, ms = reading
    if kind == "dbf":  # D: days alone
        if day == "time" or ms != 0:
            return None
        return day.isoformat()
    ordinal = ORDINAL_1899_12_30 if day == "time" else day.toordinal()
    if kind == "px":  # a time stamp: milliseconds since day 1 being 1 January 0001
        return ordinal * 86400000 + ms
    # Excel: days from 30 December 1899 (one more before March 1900, the
    # 1900 system's 29 February that never was); none before 1900
    ole = ordinal - ORDINAL_1899_12_30
    if day != "time" and ole < 2:
        return None
    return (ole - 1 if 1 <= ole < 61 else ole, ms)


def number_expected(kind, reading):
    if not isinstance(reading, Decimal):
        return None
    if kind == "dbf":  # N(20,6): rounded half away from zero at its places
        if reading != 0 and reading.adjusted() > 20:
            return None
        q = reading.quantize(Decimal("0.000001"), rounding=ROUND_HALF_UP)
        text = "{:f}".format(q)
        if text.startswith("-") and q == 0:
            text = text[1:]
        return None if len(text) > 20 else float(q)
    value = float(reading)
    return value if value not in (float("inf"), float("-inf")) else None


# ---- the check

def outcomes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n").split("\t", 1) for line in f]


def texts(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [line.rstrip("\n") for line in f]


def stored(kind, path):
    """The values the independent reader finds, in record order, by key."""
    out = {}
    if kind == "dbf":
        for rec in DBF(path, recfactory=None):
            rec = dict(rec)
            out[rec["K"]] = rec["V"]
    elif kind == "xls":
        book = xlrd.open_workbook(path, formatting_info=True)
        sheet = book.sheet_by_index(0)
        for r in range(1, sheet.nrows):
            c = sheet.cell(r, 1)
            out[sheet.cell_value(r, 0)] = (c.value if c.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE) else
                                           None if c.ctype == xlrd.XL_CELL_EMPTY else ("text", c.value))
            if c.ctype == xlrd.XL_CELL_DATE or c.ctype == xlrd.XL_CELL_NUMBER:
                out[sheet.cell_value(r, 0)] = (c.value, c.ctype, book.xf_list[c.xf_index].format_key)
    else:
        for line in texts(path):
            k, v = line.split("\t")
            out[k] = float(v) if v else None
    return out


def check(directory):
    problems = []
    for what, reading_of, expected_of in (("dates", lambda t, _: read_date(t), date_expected),
                                          ("numbers", lambda t, marks: read_number(t, *marks), number_expected)):
        sets = sorted(f[:-len(".locale")] for f in os.listdir(directory) if f.endswith(".locale"))
        if not os.path.exists(os.path.join(directory, what + ".txt")):
            continue
        if what == "dates":
            sets = ["dates"]
        for name in sets:
            given = texts(os.path.join(directory, what + ".txt"))
            point, group = ".", ""
            if what == "numbers":
                with open(os.path.join(directory, name + ".locale")) as f:
                    point, group = marks_of(f.read().strip())
            for kind in ("dbf", "px", "xls"):
                said = outcomes(os.path.join(directory, "%s.%s.outcome" % (kind, name)))
                held = stored(kind, os.path.join(directory, "%s.%s" % (name, kind)))
                if len(said) != len(given):
                    problems.append("%s %s: %d outcomes for %d texts" % (kind, name, len(said), len(given)))
                    continue
                for i, text in enumerate(given):
                    key = "k%d" % i
                    reading = reading_of(text, (point, group))
                    want = expected_of(kind, reading)
                    tag = "%s %s %r (%s): " % (kind, name, text, key)
                    if text == "":  # no value, in every kind
                        if said[i][0] != "ok" or held.get(key) is not None:
                            problems.append(tag + "%r, should be no value" % (said[i],))
                        continue
                    if want is None:
                        if said[i][0] != "refused":
                            problems.append(tag + "stored as %r, should be refused" % (held.get(key),))
                        elif "'V'" not in said[i][1]:
                            problems.append(tag + "refused without naming the field: " + said[i][1])
                        continue
                    if said[i][0] != "ok":
                        problems.append(tag + "refused: " + (said[i][1] if len(said[i]) > 1 else ""))
                        continue
                    got = held.get(key)
                    if kind == "xls" and what == "dates":
                        serial, ms = want
                        if not got or got[1] != xlrd.XL_CELL_DATE:
                            problems.append(tag + "not a date cell: %r" % (got,))
                            continue
                        day = int(got[0])
                        got_ms = round((got[0] - day) * 86400000)
                        if day != serial or got_ms != ms:
                            problems.append(tag + "serial %r, should be day %d and %d ms" % (got[0], serial, ms))
                        # a time alone keeps a time's format; a day a date's
                        fmt = got[2]
                        if serial == 0 and fmt not in (18, 19, 20, 21, 45, 46, 47):
                            problems.append(tag + "a time alone in number format %d" % fmt)
                    elif kind == "xls":
                        if not got or got[0] != want:
                            problems.append(tag + "%r, should be %r" % (got, want))
                    elif kind == "dbf" and what == "dates":
                        if str(got) != want:
                            problems.append(tag + "%r, should be %r" % (got, want))
                    elif got != want:
                        problems.append(tag + "%r, should be %r" % (got, want))
    return problems


def cells(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    kinds = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number", xlrd.XL_CELL_DATE: "date",
             xlrd.XL_CELL_EMPTY: "empty", xlrd.XL_CELL_BLANK: "empty"}
    for r in range(1, sheet.nrows):
        for c in sheet.row(r):
            fmt = book.format_map[book.xf_list[c.xf_index].format_key].format_str
            value = repr(c.value) if c.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE) else c.value
            print("%s|%s|%s" % (kinds.get(c.ctype, "other"), value, fmt))


def main():
    if sys.argv[1] == "cells":
        cells(sys.argv[2])
        return 0
    if sys.argv[1] in ("dates", "numbers"):
        gen = date_texts if sys.argv[1] == "dates" else number_texts
        sys.stdout.buffer.write("".join(t + "\n" for t in gen(int(sys.argv[2]), int(sys.argv[3]))).encode("utf-8"))
        return 0
    problems = check(sys.argv[2])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
