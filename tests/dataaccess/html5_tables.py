#!/usr/bin/env python3
"""Prints the tables of an HTML page as the standard library's HTML5
tokenizer sees them: for each table its caption on a line of its own, then
each row's cell texts joined by a tab.  An independent reader for the tests
of the pages our HTML writer makes."""
import sys
from html.parser import HTMLParser


class Tables(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.row = None
        self.cell = None
        self.caption = None

    def handle_starttag(self, tag, attrs):
        if tag == "caption":
            self.caption = ""
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "caption":
            self.out.append("caption:" + self.caption)
            self.caption = None
        elif tag in ("td", "th") and self.cell is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.out.append("\t".join(self.row))
            self.row = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        elif self.caption is not None:
            self.caption += data


with open(sys.argv[1], encoding="utf-8") as f:
    p = Tables()
    p.feed(f.read())
    p.close()
sys.stdout.write("\n".join(p.out) + "\n")
