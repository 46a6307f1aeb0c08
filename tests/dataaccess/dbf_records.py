#!/usr/bin/env python3
"""Prints the records of a dBase table as python3-dbfread reads them: its
values as text (UTF-8), each followed by the byte 0x1F, each record by 0x1E.
An independent reader for the tests of the tables our dBase writer makes.
Exits 3 when dbfread is not installed."""
import sys

try:
    from dbfread import DBF
except ImportError:
    sys.exit(3)

out = sys.stdout.buffer
# Records as (name, value) pairs: two fields of one name stay two values.
for record in DBF(sys.argv[1], encoding=sys.argv[2] if len(sys.argv) > 2 else None, recfactory=None):
    for _, value in record:
        out.write(("" if value is None else str(value)).encode("utf-8") + b"\x1f")
    out.write(b"\x1e")
