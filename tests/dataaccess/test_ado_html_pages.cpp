// Pages written by other programs: every row a browser shows is read, or
// the page is refused; a record added keeps every byte of the page and
// every row of it, or is refused with the page as it was.  html5lib
// (python3-html5lib), which builds a page's tables by the rules browsers
// follow, is the judge of what a page shows.
#include "filedb.h"
#include "readers.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tables of pages as html5lib builds them, a list per page: "table",
// then a line per row, its cells joined with '|' and as many as the
// table's widest row has, in Windows-1252. False when html5lib is not
// there to ask.
bool html5Rows(const std::vector<std::string> &pages, std::vector<std::vector<std::string>> &out) {
    if (access("/usr/bin/python3", X_OK) != 0)
        return false;
    // Debian's package serves the system's python3, which another python3
    // first on the path would not see.
    std::string cmd = "/usr/bin/python3 '" SOURCE_DIR "/html5_rows.py'";
    for (const std::string &p : pages)
        cmd += " '" + p + "'";
    int rc;
    std::string bytes = commandOutput(cmd, rc);
    if (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 3))
        return false;
    EXPECT_EQ(rc, 0) << bytes;
    out.assign(pages.size() == 1 ? 1 : 0, {});
    std::string line;
    for (char c : bytes) {
        if (c != '\n') {
            line += c == '\t' ? '|' : c;
        } else if (line == "page" && pages.size() > 1) {
            out.emplace_back();
            line.clear();
        } else {
            if (!out.empty())
                out.back().push_back(line);
            line.clear();
        }
    }
    EXPECT_EQ(out.size(), pages.size()) << bytes;
    out.resize(pages.size());
    for (auto &page : out)
        for (size_t t = 0; t < page.size();) {
            size_t end = t + 1, width = 0;
            for (; end < page.size() && page[end] != "table"; ++end)
                width = std::max(width, (size_t)std::count(page[end].begin(), page[end].end(), '|'));
            for (size_t r = t + 1; r < end; ++r)
                page[r].append(width - (size_t)std::count(page[r].begin(), page[r].end(), '|'), '|');
            t = end;
        }
    return true;
}

// The tables of a page as the library reads them, in html5Rows' form; the
// warnings its tables opened with are added to `told`.
std::vector<std::string> libraryRows(FileDb &d, std::vector<std::string> &told) {
    std::vector<std::string> out;
    for (const std::string &name : d.tables()) {
        out.push_back("table");
        if (d.openTable(name.c_str(), "RS") != 1) {
            told.push_back(DAT_GetStatusMessage(d.h));
            EXPECT_EQ(DAT_GetStatus(d.h), 1003) << DAT_GetStatusMessage(d.h);
        }
        for (const std::string &r : d.records())
            out.push_back(r);
    }
    return out;
}

// Whether `after` is `before` with one run of bytes put in, the run given.
bool onlyAdded(const std::string &before, const std::string &after, std::string &added) {
    if (after.size() < before.size())
        return false;
    size_t p = 0;
    while (p < before.size() && before[p] == after[p])
        ++p;
    size_t k = after.size() - before.size();
    added = after.substr(p, k);
    return after.compare(p + k, std::string::npos, before, p, std::string::npos) == 0;
}

std::string row(const char *a, const char *b) { return std::string("<tr><td>") + a + "</td><td>" + b + "</td></tr>\n"; }
std::string utf8Page(const std::string &tables) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Stock</title></head><body>\n"
           "<p>Our prices &amp; more</p>\n" + tables + "<p>Last line</p>\n</body></html>\n";
}
std::string table(const std::string &rows) { return "<table border=\"1\">\n" + rows + "</table>\n"; }

std::string utf16(const std::string &ascii, bool little) {
    std::string out = little ? "\xff\xfe" : "\xfe\xff";
    for (char c : ascii) {
        // "é" stands for U+00E9 in these fixtures
        unsigned u = c == '~' ? 0xE9 : (unsigned char)c;
        out += little ? std::string{(char)u, '\0'} : std::string{'\0', (char)u};
    }
    return out;
}

enum Append { Added, Refused };
enum Read { Whole, Told, NotRead };

struct PageCase {
    const char *what;
    std::string page;
    Append append;
    Read read;
};

std::vector<PageCase> pageCases() {
    const std::string a = row("a", "1"), b = row("b", "2"), c = row("c", "3");
    return {
        {"rows in a form", utf8Page(table(a + "<form action=\"x\">" + b + c + "</form>" + row("d", "4"))), Added,
         Whole},
        {"rows in a div", utf8Page(table(a + "<div class=\"x\">" + b + "</div>" + c)), Added, Whole},
        {"rows in a font", utf8Page(table("<font size=\"2\">" + a + b + "</font>" + c)), Added, Whole},
        {"rows in a span in a row group", utf8Page(table("<thead>" + a + "</thead><tbody><span>" + b +
                                                         "</span></tbody><tfoot>" + c + "</tfoot>")),
         Added, Whole},
        {"cells in a form in a row",
         utf8Page(table(a + "<tr><form><td>b</td><td>2</td></form></tr>\n" + c)), Added, Whole},
        {"<t> typed for <tr>",
         utf8Page(table(a + "<t><td>b</td><td>2</td></tr>\n" + c + row("d", "4") + row("e", "5"))), Added, Whole},
        {"cells without a row", utf8Page(table(a + "<td>b</td><td>2</td>\n" + c)), Added, Whole},
        {"rows in comments and scripts",
         utf8Page(table(a + "<!-- " + b + " -->\n<script>var s = '<tr><td>x</td></tr>';</script>\n" + c)), Added,
         Whole},
        {"two tables, the first added to", utf8Page(table(a + b) + table(c)), Added, Whole},
        // Each record written anew with the page, not in place over its rest.
        {"much text after the table", utf8Page(table(a + b) + std::string(6000, 'x') + "\n"), Added, Whole},
        {"a table in a cell",
         utf8Page(table(a + "<tr><td>b<table><tr><td>in</td></tr></table></td><td>2</td></tr>\n" + c)), Added,
         Whole},
        {"a page in Windows-1252",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
         "<body>" + table(row("caf\xe9", "\x80 1") + b) + "</body></html>",
         Added, Whole},
        // Rows added in the page's own UTF-16.
        {"a page in UTF-16", utf16("<html><body><table><tr><td>a</td><td>1</td></tr><tr><td>Caf~</td><td>2</td>"
                                   "</tr></table></body></html>", true),
         Added, Whole},
        {"a page naming no character set", "<html><body>" + table(row("caf\xe9", "1") + b) + "</body></html>", Added,
         Whole},
        {"a table in another's markup", utf8Page("<table>\n" + a + table(b) + "</table>\n"), Refused, Whole},
        // A NUL in a tag is U+FFFD in its name, as browsers read it: an
        // unknown element, whose cells stand in a row of their own.
        {"a NUL in a row's tag", utf8Page(table(a + std::string("<tr\0><td>b</td><td>2</td></tr>\n", 32) + c)),
         Added, Whole},
        // A row no table can hold: refused, naming the row, not read in part.
        {"a row wider than a table holds",
         utf8Page(table(a + "<tr><td colspan=\"200\">b</td><td colspan=\"100\">2</td></tr>\n" + c)), Refused,
         NotRead},
        // A record would stand under the last row's span: refused.
        {"a rowspan reaching past the last row",
         utf8Page(table(a + "<tr><td rowspan=\"2\">b</td><td>2</td></tr>\n")), Refused, Whole},
        {"a NUL in a cell", utf8Page(table(a + std::string("<tr><td>b\0b</td><td>2</td></tr>\n", 32) + c)),
         Added, Whole},
        {"a row's tag cut", utf8Page(table(a + "<tr<td>b</td><td>2</td></tr>\n" + c)), Added, Whole},
        // Outside foreign content a CDATA section is a bogus comment, which
        // ends at the first '>'; a NUL character reference is U+FFFD.
        {"CDATA in a cell", utf8Page(table(a + row("<![CDATA[ x ]]>cd", "2") + row("<![CDATA[y>z]]>", "3") + c)),
         Added, Whole},
        {"bogus comments in a cell", utf8Page(table(a + row("<!x>b<?y>c</ z>d", "2") + c)), Added, Whole},
        {"a NUL character reference", utf8Page(table(a + row("b&#0;b", "&#x0;2") + c)), Added, Whole},
        {"references browsers read as other characters",
         utf8Page(table(a + row("&#128;&#x92;&#65&#xD800;&#x110000;&#1114112;", "&#150;2") + c)), Added, Whole},
        {"comments ended early", utf8Page(table(a + row("a<!-->b<!--->c<!--x--!>d", "e<!---->f<!--x--->g") + c)),
         Added, Whole},
        // Dashes that end no comment, its end after a run of them, and
        // references cut by the next tag or by the page's last text.
        {"comments of many dashes, references at a text's end",
         utf8Page(table(a + row("a<!--x-- >y--!->z-->b<!--w----->c&#150", "&#") + c) + "&#128"), Added, Whole},
        {"a page of Windows-1252 with references",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
         "<body>" + table(row("&#128; \x80", "&#0;") + b) + "</body></html>",
         Added, Whole},
        // Bytes that are not UTF-8 in a page that names it: read as a
        // browser reads them and told; nothing is written.
        {"a Latin-1 byte in the first cell", utf8Page(table(row("caf\xe9", "1") + b + c)), Refused, Told},
        {"a Latin-1 byte before the character set is named",
         "<html><head><title>Caf\xe9</title><meta charset=\"UTF-8\"></head><body>" +
             table(row("\xc3\x98rsted", "\xe2\x82\xac") + b) + "</body></html>",
         Refused, Told},
        {"a character cut in a cell", utf8Page(table(a + row("x\xe2\x82", "2") + row("\xc3\x98rsted", "\xe2\x82\xac"))),
         Refused, Told},
        {"a character cut at the page's end", utf8Page(table(a + b)) + "\xe2\x82", Refused, Told},
    };
}

} // namespace

// Two records added to the first table of a page: true when they were
// written, false when the first was refused (status 10).
bool addTwo(const std::string &path) {
    FileDb d("HTM", path, false);
    if (DAT_OpenDatabase(d.h) != 1)
        return false;
    int opened = d.openTable("Table1", "AS");
    EXPECT_TRUE(opened == 1 || DAT_GetStatus(d.h) == 1003) << DAT_GetStatusMessage(d.h);
    d.set(1, "new");
    d.set(2, "\xd8rsted \x80");
    if (DAT_WriteRecord(d.h) != 1) {
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        return false;
    }
    d.set(1, "two");
    d.set(2, "2");
    EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    return true;
}

TEST(AdoHtmlPages, EveryRowABrowserShowsIsReadAndKeptByAnAppend) {
    const std::vector<PageCase> cases = pageCases();
    ScratchDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < cases.size(); ++i)
        paths.push_back(dir.write("page" + std::to_string(i) + ".html", cases[i].page));
    std::vector<std::vector<std::string>> shown, now;
    const bool judged = html5Rows(paths, shown);

    for (size_t i = 0; i < cases.size(); ++i) {
        const PageCase &k = cases[i];
        SCOPED_TRACE(k.what);
        // Read: the rows a browser shows, or the page refused.
        FileDb d("HTM", paths[i], false);
        if (k.read == NotRead) {
            EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
            EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "could not be read whole"), nullptr)
                << DAT_GetStatusMessage(d.h);
        } else {
            ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
            std::vector<std::string> told;
            std::vector<std::string> read = libraryRows(d, told);
            if (judged) {
                EXPECT_EQ(read, shown[i]);
            }
            if (k.read == Told) {
                ASSERT_FALSE(told.empty());
                EXPECT_NE(told[0].find("names UTF-8 as its character set but holds 1 byte sequence that is not "
                                       "UTF-8"),
                          std::string::npos)
                    << told[0];
            } else {
                EXPECT_EQ(told, std::vector<std::string>{});
            }
        }
        // Added to: every byte kept, or the page as it was.
        bool added = addTwo(paths[i]);
        const std::string after = readBytes(paths[i]);
        if (k.append == Refused) {
            EXPECT_FALSE(added);
            EXPECT_EQ(after, k.page) << "a refused page stays as it was";
            if (k.read == Told) {
                // Nor does a new table change a byte of it.
                FileDb w("HTM", paths[i]);
                ASSERT_EQ(w.openTable("New", "WS"), 1) << DAT_GetStatusMessage(w.h);
                w.define("A", DAT_FT_STRING, 10);
                w.set(1, "x");
                EXPECT_EQ(DAT_WriteRecord(w.h), 0);
                EXPECT_EQ(DAT_GetStatus(w.h), 10) << DAT_GetStatusMessage(w.h);
                EXPECT_EQ(readBytes(paths[i]), k.page);
            }
            continue;
        }
        EXPECT_TRUE(added);
        std::string put;
        EXPECT_TRUE(onlyAdded(k.page, after, put)) << after;
    }

    // The rows added stand last in the first table, every other row as it
    // was, and the library reads the page as a browser shows it.
    if (!judged)
        GTEST_SKIP() << "python3-html5lib is not installed: what a browser shows was not checked";
    ASSERT_TRUE(html5Rows(paths, now));
    for (size_t i = 0; i < cases.size(); ++i) {
        const PageCase &k = cases[i];
        if (k.append == Refused)
            continue;
        SCOPED_TRACE(k.what);
        std::vector<std::string> expected = shown[i];
        auto second = std::find(expected.begin() + 1, expected.end(), "table");
        expected.insert(second, {"new|\xd8rsted \x80", "two|2"});
        EXPECT_EQ(now[i], expected) << readBytes(paths[i]);
        FileDb r("HTM", paths[i]);
        std::vector<std::string> told;
        EXPECT_EQ(libraryRows(r, told), now[i]);
    }
}

namespace {

// The rows of a page's tables, as html5Rows gives them, without their
// tables' bounds or the empty fields that pad them, in order of their text.
std::vector<std::string> rowTexts(const std::vector<std::string> &page) {
    std::vector<std::string> out;
    for (std::string r : page)
        if (r != "table") {
            while (!r.empty() && r.back() == '|')
                r.pop_back();
            out.push_back(r);
        }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Pages damaged at random, a few bytes each (a seeded round): a record
// added keeps every row a browser showed, or is refused and the page stays
// as it was.
TEST(AdoHtmlPages, ARandomlyDamagedPageLosesNoRowToAnAppend) {
    std::string base = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>T</title></head><body>\n"
                       "<p>Prices</p><table>\n";
    for (int i = 0; i < 10; ++i)
        base += "<tr><td>r" + std::to_string(i) + "</td><td>\xc3\x98 " + std::to_string(i) + "</td></tr>\n";
    base += "</table>\n<table><tr><td>z</td></tr></table></body></html>\n";
    const std::string bytes("<>/\0tr d\"='\xe9\xc3!-", 15);
    std::mt19937 rng(20261216);
    ScratchDir dir;
    std::vector<std::string> pages, paths;
    for (int i = 0; i < 200; ++i) {
        std::string page = base;
        for (int k = 1 + (int)(rng() % 3); k > 0; --k) {
            size_t at = rng() % page.size();
            char b = bytes[rng() % bytes.size()];
            switch (rng() % 3) {
            case 0: page.erase(at, 1 + rng() % 3); break;
            case 1: page.insert(at, 1, b); break;
            default: page[at] = b;
            }
        }
        pages.push_back(page);
        paths.push_back(dir.write("page" + std::to_string(i) + ".html", page));
    }
    std::vector<std::vector<std::string>> before, after;
    const bool judged = html5Rows(paths, before);
    std::vector<bool> added(pages.size());
    size_t refused = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        {
            FileDb d("HTM", paths[i], false);
            if (DAT_OpenDatabase(d.h) == 1 && (d.openTable("Table1", "AS") == 1 || DAT_GetStatus(d.h) == 1003)) {
                DAT_SetStringField(d.h, 1, nullptr, "new", 3, 0);
                added[i] = DAT_WriteRecord(d.h) == 1;
                EXPECT_TRUE(!added[i] || DAT_CloseTable(d.h) == 1) << DAT_GetStatusMessage(d.h);
            }
        }
        std::string put;
        if (!added[i]) {
            ++refused;
            EXPECT_EQ(readBytes(paths[i]), pages[i]) << "a refused page stays as it was";
        } else {
            EXPECT_TRUE(onlyAdded(pages[i], readBytes(paths[i]), put)) << pages[i];
        }
    }
    // Most damage leaves pages that take a record; some must be refused.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, pages.size() / 2);
    if (!judged)
        GTEST_SKIP() << "python3-html5lib is not installed: what a browser shows was not checked";
    ASSERT_TRUE(html5Rows(paths, after));
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!added[i])
            continue;
        std::vector<std::string> expected = rowTexts(before[i]);
        expected.push_back("new");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rowTexts(after[i]), expected) << pages[i] << "\n----\n" << readBytes(paths[i]);
    }
}

namespace {

struct ShownCase {
    const char *what;
    std::string page;
    std::vector<std::string> rows; // as libraryRows gives them, in Windows-1252
};

std::vector<ShownCase> shownCases() {
    const std::string customers = "<tr><td>Ann</td><td>1 Road</td><td rowspan=\"2\">York</td><td>YO1</td></tr>"
                                  "<tr><td>Bob</td><td>2 Lane</td><td>YO2</td></tr>";
    return {
        {"a rowspan covers the slot below it",
         utf8Page(table(customers)), {"table", "Ann|1 Road|York|YO1", "Bob|2 Lane||YO2"}},
        {"rowspan 0 to its row group's end, a rowspan cut there",
         utf8Page(table("<tbody><tr><td rowspan=\"0\">A</td><td>1</td></tr><tr><td>2</td></tr></tbody>"
                        "<tbody><tr><td rowspan=\"5\">B</td><td>3</td></tr></tbody><tr><td>4</td></tr>")),
         {"table", "A|1", "|2", "B|3", "4|"}},
        {"colspan and rowspan together",
         utf8Page(table("<tr><th colspan=\"2\" rowspan=\"2\">Name</th><td>a</td></tr><tr><td>b</td></tr>"
                        "<tr><td>c</td><td>d</td><td>e</td></tr>")),
         {"table", "Name||a", "||b", "c|d|e"}},
        {"paragraphs, divisions and line breaks in cells",
         utf8Page(table("<tr><td><p>Flat 2</p><p>40 Oxford Road</p></td><td><div>Flat 2</div><div>40 Oxford "
                        "Road</div></td><td>Flat 2<br>40 Oxford Road</td><td>Flat<b>2</b><span>40</span></td></tr>")),
         {"table", "Flat 2 40 Oxford Road|Flat 2 40 Oxford Road|Flat 2 40 Oxford Road|Flat240"}},
        {"scripts, styles and the like in a cell",
         utf8Page(table("<tr><td>Ann<script>var x=1;</script></td><td><style>td{}</style>Bob</td>"
                        "<td>Cy<noscript>no</noscript><template>t</template></td></tr>")),
         {"table", "Ann|Bob|Cy"}},
        {"a NUL in a quoted attribute of the last cell",
         utf8Page(table(std::string("<tr><td>a</td><td class=\"a\0b\">LEEDSVILLE</td></tr>", 50))),
         {"table", "a|LEEDSVILLE"}},
        {"a page in UTF-16, low byte first",
         utf16("<html><body><table><tr><td>Caf~</td><td>2</td></tr></table></body></html>", true),
         {"table", "Caf\xe9|2"}},
        {"a page in UTF-16, high byte first",
         utf16("<table><tr><td>Caf~</td></tr><tr><td>x</td></tr></table>", false), {"table", "Caf\xe9", "x"}},
        {"a page labelled ISO-8859-1 holds Windows-1252's letters",
         "<html><head><meta charset=\"iso-8859-1\"></head><body>" +
             table("<tr><td>Bob O\x92" "Brien \x96 \x80" "5</td></tr>") + "</body></html>",
         {"table", "Bob O\x92" "Brien \x96 \x80" "5"}},
        {"a page labelled US-ASCII, a byte above 0x7F in every row",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=us-ascii\"></head><body>" +
             table("<tr><td>LEEDS \xe9</td></tr><tr><td>YORK \xe9</td></tr>") + "</body></html>",
         {"table", "LEEDS \xe9", "YORK \xe9"}},
        {"a character set named after the first 1,024 bytes",
         "<html><head><!--" + std::string(1100, 'x') + "--><meta charset=\"utf-8\"></head><body>" +
             table("<tr><td>Caf\xc3\xa9</td></tr>") + "</body></html>",
         {"table", "Caf\xe9"}},
        {"text in a table's markup stands before it",
         utf8Page(table("<tr><td>a</td>junk<td>b</td></tr>")), {"table", "a|b"}},
        {"a table started in another's markup ends it",
         utf8Page("<table><tr><td>a</td></tr><table><tr><td>b</td></tr></table>"), {"table", "a", "table", "b"}},
        {"references with and without their semicolon",
         utf8Page(table("<tr><td>&copy 2024 &notit; &amp</td><td title=\"&copy=\">&#x41;&#65</td></tr>")),
         {"table", "\xa9 2024 \xacit; &|AA"}},
    };
}

} // namespace

// Pages as other programs write them, each read as a browser shows it:
// the rows below, and the rows html5lib lays out.
TEST(AdoHtmlPages, PagesReadAsABrowserShowsThem) {
    const std::vector<ShownCase> cases = shownCases();
    ScratchDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < cases.size(); ++i)
        paths.push_back(dir.write("shown" + std::to_string(i) + ".html", cases[i].page));
    std::vector<std::vector<std::string>> shown;
    const bool judged = html5Rows(paths, shown);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        FileDb d("HTM", paths[i], false);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        std::vector<std::string> told;
        std::vector<std::string> read = libraryRows(d, told);
        EXPECT_EQ(read, cases[i].rows);
        EXPECT_EQ(told, std::vector<std::string>{});
        if (judged) {
            EXPECT_EQ(read, shown[i]);
        }
    }
    if (!judged)
        GTEST_SKIP() << "python3-html5lib is not installed: what a browser shows was not checked";
}

// A table written into a page rewrites the page's other tables as they
// read: a rowspan's layout, not a shift of the cells after it.
TEST(AdoHtmlPages, AnotherTableWrittenKeepsAPagesRowsAsTheyRead) {
    ScratchDir dir;
    const std::string path = dir.write("spans.html", utf8Page(table(
        "<tr><td>Ann</td><td>1 Road</td><td rowspan=\"2\">York</td><td>YO1</td></tr>"
        "<tr><td>Bob</td><td>2 Lane</td><td>YO2</td></tr>")));
    {
        FileDb w("HTM", path);
        ASSERT_EQ(w.openTable("New", "WS"), 1) << DAT_GetStatusMessage(w.h);
        w.define("A", DAT_FT_STRING, 10);
        w.set(1, "x");
        ASSERT_EQ(DAT_WriteRecord(w.h), 1) << DAT_GetStatusMessage(w.h);
        ASSERT_EQ(DAT_CloseTable(w.h), 1) << DAT_GetStatusMessage(w.h);
    }
    FileDb r("HTM", path);
    std::vector<std::string> told;
    EXPECT_EQ(libraryRows(r, told),
              (std::vector<std::string>{"table", "Ann|1 Road|York|YO1", "Bob|2 Lane||YO2", "table", "A", "x"}));
    std::vector<std::vector<std::string>> shown;
    if (!html5Rows({path}, shown))
        GTEST_SKIP() << "python3-html5lib is not installed: what a browser shows was not checked";
    EXPECT_EQ(shown[0],
              (std::vector<std::string>{"table", "Ann|1 Road|York|YO1", "Bob|2 Lane||YO2", "table", "A", "x"}));
}

namespace {

// A page of table markup, text and the elements pages hold in cells, put
// together at random: the tree builder's rules for tables and the table
// model have to place every cell as html5lib places it.
std::string generatedPage(std::mt19937 &rng) {
    static const char *const kMarkup[] = {
        "<table>", "</table>", "<tr>", "</tr>", "<td>", "</td>", "<th>", "</th>", "<tbody>", "</tbody>",
        "<thead>", "</thead>", "<tfoot>", "</tfoot>", "<caption>", "</caption>", "<p>", "</p>", "<div>", "</div>",
        "<br>", "</br>", "<span>", "</span>", "<b>", "</b>", "<i>", "<script>var x='<td>q</td>';</script>",
        "<style>td{}</style>", "<!-- c <td> -->", "<li>", "<ul>", "</ul>", "<h2>", "</h2>", "<form>", "</form>",
        "<select><option>o1<option>o2</select>", "<colgroup><col>", "<col>", "&amp;", "&lt", "&notit;", "&copy",
        "&#x41;", "&#150;", "&#0;", "  ", "\n", "<td rowspan=2>", "<td colspan=\"3\">", "<td rowspan=0>",
        "<td colspan=0>", "<td rowspan=-1>", "<td rowspan=\" 2x\">", "<th colspan=2 rowspan=2>",
        "<td style=\"white-space:pre\">", "<input type=hidden>", "<input>", "<hr>", "<pre>x</pre>",
        "<textarea>t<td></textarea>", "<title>tt</title>", "<noscript><td>ns</td></noscript>", "<a href=x>", "</a>",
        "<font>", "</font>", "<center>", "</center>", "<dd>", "<dt>", "<table><tr><td>in</td></tr></table>",
        "<svg><td>s</td></svg>", "<math><mi>m</mi></math>", "<xmp><b></xmp>", "</body>", "<body>", "</html>",
        "\xc2\xa0", "\xc3\xa9", "<img>", "</td></tr>", "<td/>", "<tr/>", "<!x>", "</ x>", "<!---->", "&#128;"};
    static const char *const kWords[] = {"Ann", "Bob", "12", "Oxford Road", "York", "x y", "a-b"};
    std::string page = rng() % 5 ? "<!DOCTYPE html><meta charset=utf-8>" : "<meta charset=utf-8>";
    for (int n = 5 + (int)(rng() % 56); n > 0; --n)
        page += rng() % 100 < 45 ? kWords[rng() % (sizeof kWords / sizeof *kWords)]
                                 : kMarkup[rng() % (sizeof kMarkup / sizeof *kMarkup)];
    return page + "</table></table></table></table>";
}

} // namespace

TEST(AdoHtmlPages, GeneratedPagesReadAsHtml5libLaysThemOut) {
    std::mt19937 rng(20261218);
    ScratchDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back(dir.write("gen" + std::to_string(i) + ".html", generatedPage(rng)));
    std::vector<std::vector<std::string>> shown;
    if (!html5Rows(paths, shown))
        GTEST_SKIP() << "python3-html5lib is not installed: what a browser shows was not checked";
    size_t refused = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(readBytes(paths[i]));
        FileDb d("HTM", paths[i], false);
        if (DAT_OpenDatabase(d.h) != 1) {
            // Only a page that ends inside a table (or one too wide) is
            // refused, never one read otherwise.
            ++refused;
            EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "could not be read whole"), nullptr)
                << DAT_GetStatusMessage(d.h);
            continue;
        }
        // A table without a cell has no field to read: its rows are left
        // out on both sides.
        std::vector<std::string> read, expected;
        size_t at = 0; // html5lib's table
        for (const std::string &name : d.tables()) {
            read.push_back("table");
            expected.push_back("table");
            size_t end = at + 1;
            while (end < shown[i].size() && shown[i][end] != "table")
                ++end;
            ASSERT_EQ(d.openTable(name.c_str(), "RS"), 1) << DAT_GetStatusMessage(d.h);
            if (DAT_GetTableFieldCount(d.h) == 0) {
                DAT_CloseTable(d.h);
            } else {
                for (const std::string &r : d.records())
                    read.push_back(r);
                if (at < shown[i].size())
                    expected.insert(expected.end(), shown[i].begin() + (long)at + 1,
                                    shown[i].begin() + (long)end);
            }
            at = end;
        }
        EXPECT_EQ(at, shown[i].size());
        EXPECT_EQ(read, expected);
    }
    EXPECT_LT(refused, paths.size() / 10);
}
