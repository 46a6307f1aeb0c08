#!/usr/bin/env python3
"""Prints the records of a dBase table as python3-dbfread reads them: its
values as text (UTF-8), each followed by the byte 0x1F, each record by 0x1E.
With --names first, the field names come first, as a record of their own.
An independent reader for the tests of the tables our dBase writer makes.
Exits 3 when dbfread is not installed."""
import sys

try:
    from dbfread import DBF
except ImportError:
    sys.exit(3)

out = sys.stdout.buffer
args = sys.argv[1:]
names = args[:1] == ["--names"]
if names:
    args = args[1:]
# Without an encoding dbfread takes the one the header's language driver names.
table = DBF(args[0], encoding=args[1] if len(args) > 1 else None, recfactory=None)
if names:
    for name in table.field_names:
        out.write(name.encode("utf-8") + b"\x1f")
    out.write(b"\x1e")
# Records as (name, value) pairs: two fields of one name stay two values.
for record in table:
    for _, value in record:
        out.write(("" if value is None else str(value)).encode("utf-8") + b"\x1f")
    out.write(b"\x1e")
