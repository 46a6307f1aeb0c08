#!/usr/bin/env python3
"""Prints the rows of HTML pages' tables as a browser shows them, an
independent reading for the tests: html5lib (the HTML5 parsing rules, with
scripting on as in a browser) builds the tree, each table's rows are laid
out by the HTML table model (a cell's rowspan and colspan cover the slots
the cells after it skip), and a cell's text is what a browser shows of it:
white space runs made one blank, a blank where a block element starts or
ends, nothing of scripts, styles and the like, nor of a table nested in it.

For each page a line "page" when several are given, for each table a line
"table", then each row's slots joined by a tab (a slot no cell starts in
empty), in Windows-1252 ('?' for a character it lacks).  A table inside
svg or math, or inside a template, is none of the page's.  Exits with 3
when html5lib is missing."""
import sys

try:
    import html5lib
except ImportError:
    sys.exit(3)

BLOCK = set("address article aside blockquote center details dialog dir div dl dd dt fieldset figcaption "
            "figure footer form h1 h2 h3 h4 h5 h6 header hgroup hr legend li listing main menu nav ol p pre "
            "search section summary ul xmp plaintext br table".split())
HIDDEN = set("script style noscript template title textarea iframe noembed noframes head".split())
BREAK = "\uffff"
WHITE = " \t\n\r\f" + BREAK


def raw_text(node, out):
    out.append(node.text or "")
    for child in node:
        if not isinstance(child.tag, str):  # a comment shows nothing of its own
            pass
        elif child.tag in HIDDEN:
            pass
        elif child.tag == "table":
            out.append(BREAK)
        else:
            block = child.tag in BLOCK
            if block:
                out.append(BREAK)
            raw_text(child, out)
            if block:
                out.append(BREAK)
        out.append(child.tail or "")


def keeps_white_space(cell):
    style = "".join(c for c in cell.get("style", "").lower() if c not in " \t\n\r\f")
    return any(d in ("white-space:pre", "white-space:pre-wrap", "white-space:break-spaces")
               for d in style.split(";"))


def shown(cell):
    parts = []
    raw_text(cell, parts)
    raw = "".join(parts)
    if keeps_white_space(cell):
        out, pending = "", False
        for ch in raw:
            if ch == BREAK:
                pending = out != ""
                continue
            if pending:
                out += "\n"
            pending = False
            out += ch
        return out
    out, blank = "", False
    for ch in raw:
        if ch in WHITE:
            blank = out != ""
            continue
        if blank:
            out += " "
        blank = False
        out += ch
    return out.strip("\u00a0")


def span(cell, name, default, lo, hi):
    """The rules for parsing non-negative integers, clamped."""
    v = cell.get(name)
    if v is None:
        return default
    v = v.lstrip(" \t\n\r\f")
    sign = 1
    if v[:1] in ("+", "-"):
        sign = -1 if v[0] == "-" else 1
        v = v[1:]
    digits = ""
    for ch in v:
        if not ch.isascii() or not ch.isdigit():
            break
        digits += ch
    if not digits:
        return default
    n = sign * int(digits)
    if n < 0:
        return default
    return max(lo, min(n, hi))


def laid_out(table):
    """Each row's slot texts, row groups in the order they stand."""
    out = []
    for group in table:
        if group.tag not in ("thead", "tbody", "tfoot"):
            continue
        cover = []
        y = 0
        for tr in group:
            if tr.tag != "tr":
                continue
            slots = []
            x = 0
            for cell in tr:
                if cell.tag not in ("td", "th"):
                    continue
                while x < len(cover) and cover[x] > y:
                    x += 1
                colspan = span(cell, "colspan", 1, 1, 1000)
                rowspan = span(cell, "rowspan", 1, 0, 65534)
                end = x + colspan
                cover += [0] * (end - len(cover))
                for k in range(x, end):
                    cover[k] = float("inf") if rowspan == 0 else y + rowspan
                slots += [""] * (end - len(slots))
                slots[x] = shown(cell)
                x = end
            out.append(slots)
            y += 1
    return out


def tables(node):
    for child in node:
        if not isinstance(child.tag, str) or child.tag == "template":
            continue
        if child.tag == "table":
            yield child
        if not child.tag.startswith("{"):  # not inside svg or math
            yield from tables(child)


out = []
for path in sys.argv[1:]:
    if len(sys.argv) > 2:
        out.append("page")
    with open(path, "rb") as f:
        doc = html5lib.parse(f.read(), namespaceHTMLElements=False, scripting=True)
    for table in tables(doc):
        out.append("table")
        for slots in laid_out(table):
            out.append("\t".join(slots))
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("cp1252", errors="replace"))
