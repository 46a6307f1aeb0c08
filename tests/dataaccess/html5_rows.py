#!/usr/bin/env python3
"""Prints the rows of HTML pages' tables as a browser builds them
(html5lib, the HTML5 parsing rules): for each page a line "page" when
several are given, for each table a line "table", then
each row's cell texts joined by a tab, in Windows-1252 ('?' for a character
it lacks), a table nested in a cell left out of that cell.  Exits with 3
when html5lib is missing."""
import sys

try:
    import html5lib
except ImportError:
    sys.exit(3)


def text(node):
    out = node.text or ""
    for child in node:
        # A comment shows nothing of its own; the text after it shows.
        if not isinstance(child.tag, str):
            out += child.tail or ""
            continue
        if child.tag != "table":
            out += text(child)
        out += child.tail or ""
    return out


def rows(table):
    """The rows of a table, not those of tables nested in it."""
    for child in table:
        if child.tag == "tr":
            yield child
        elif child.tag in ("thead", "tbody", "tfoot"):
            yield from rows(child)


out = []
for path in sys.argv[1:]:
    if len(sys.argv) > 2:
        out.append("page")
    with open(path, "rb") as f:
        doc = html5lib.parse(f.read(), namespaceHTMLElements=False)
    for table in doc.iter("table"):
        out.append("table")
        for tr in rows(table):
            out.append("\t".join(text(c) for c in tr if c.tag in ("td", "th")))
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("cp1252", errors="replace"))
