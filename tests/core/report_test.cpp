/*
 * Takes report templates from their text to finished pages and files. A context holds the template
 * and the parser draws items from it one by one; a text page places these on a grid of characters
 * and hands back one page for each call until a negative result ends the run. The helpers render,
 * parse and items each set up a context, run it and free it. A result of -1 ends a template that
 * ran through, while -5 and -6 stand for failures with a reason in words. The last tests write
 * files and check what a failure leaves behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/report.h"
#include "core/twkex.h"
#include "tests/core/testutil.h"
#include "tests/filesizelimit.h"

namespace {

struct Pages {
    std::vector<std::string> text;  // one per page delivered
    int last = 0;                   // the result that ended the run
    std::string error;
};

// Renders every page of a template on a text page of the given size.
Pages render(const std::string& tmpl, int width = 78, int height = 66)
{
    RPT_Context ctx;
    RPT_Init(&ctx);
    auto page = std::make_unique<RPT_TextPage>();
    Pages out;
    out.last = RPT_TextStart(page.get(), width, height, &ctx);
    // A page size that is refused leaves the list of pages empty and its code in last. The
    // clean-up below runs in either case.
    if (out.last == 0) {
        RPT_SetTemplate(&ctx, tmpl.c_str());
        KPString text;
        for (;;) {
            out.last = RPT_TextNextPage(page.get(), text);
            // -1 means that no page came with this call. Other negative results, such as -5 for
            // text that was cut, do come with a page, so it is stored before the loop stops.
            if (out.last == -1)
                break;
            out.text.push_back(text.c_str());
            if (out.last < 0)
                break;
        }
    }
    // The text belongs to the page, so it is copied before that is ended.
    out.error = page->error;
    RPT_TextEnd(page.get());
    RPT_Free(&ctx);
    return out;
}

// Parses a template and returns the parse result with the error text.
std::pair<int, std::string> parse(const std::string& tmpl)
{
    RPT_Context ctx;
    RPT_Init(&ctx);
    RPT_SetTemplate(&ctx, tmpl.c_str());
    RPT_Item item;
    int r;
    // The items themselves are dropped; what counts is the first result that isn't 0.
    while ((r = RPT_NextItem(&ctx, &item)) == 0) {
    }
    // The error text is part of the context and has to be copied before RPT_Free.
    std::pair<int, std::string> result(r, ctx.error);
    RPT_Free(&ctx);
    return result;
}

std::vector<RPT_Item> items(const std::string& tmpl)
{
    RPT_Context ctx;
    RPT_Init(&ctx);
    RPT_SetTemplate(&ctx, tmpl.c_str());
    std::vector<RPT_Item> out;
    RPT_Item item;
    // An error ends the list just as the end of the template does, so callers check the number of
    // items before they look at them.
    while (RPT_NextItem(&ctx, &item) == 0)
        out.push_back(item);
    RPT_Free(&ctx);
    return out;
}

} // namespace

TEST(ReportParser, VersionAndErrors)
{
    char buffer[64];
    RPT_Version(buffer);
    EXPECT_STREQ("Report Parser 1.0.16", buffer);
    EXPECT_STREQ("Report Parser 1.0.16", GetReportParserVersion().c_str());

    // One field more than the 20 a table may have.
    std::string fields21 = "TABLE BOTH LEFT 0 FIELDS";
    for (int i = 0; i < 21; ++i)
        fields21 += " 1";
    fields21 += " ENDTABLE";
    struct Case {
        std::string tmpl;
        int result;
        const char* error;
    };
    const Case cases[] = {
        {"HEADER \"x\"", -5, "line 1 - unexpected token 2"},
        {"header CENTER \"x\"", -5, "line 1 - unexpected token 4"},
        {"WRITE \"a\"\nHEADER LEFT \"h\"", -5, "line 2 - unexpected token HEADER"},
        {"FOOTER LEFT \"f\" HEADER LEFT \"h\"", -5, "line 1 - unexpected token HEADER"},
        {"FONT 12", -5, "line 1 - unexpected token 1"},
        {"WRITE", -5, "line 1 - unexpected token 0"},
        {"\n\n" + fields21, -6, "line 3 - max 20 fields exceeded"},
        {"TABLE BOTH LEFT 0 FIELDS 1 1 HEADER \"a\" HEADER \"b\"\nHEADER \"c\" ENDTABLE", -6,
         "line 2 - 2 headers exceeded"},
        {"\"open\n", -3, "error - line 1: -3"},
        {"\"" + std::string(255, 'x') + "\"", -1, "error - line 1: -1"},
        {"WRITE \"a\" WRITE \"never closed", -5, "line 1 - a quote that is never closed"},
        {"WRITE \"a\" PAGEBREAK WRITE + ", -5, "line 1 - unexpected token 3"},
        // Numbers no page could use, in every place a number goes.
        {"WRITEAT 99999999999999999999 \"x\"", -6, "line 1 - number out of range"},
        {"WRITE\nABSOLUTE -99999999999 \"x\"", -6, "line 2 - number out of range"},
        {"TABLE BOTH LEFT 99999999999 FIELDS 1 ENDTABLE", -6, "line 1 - number out of range"},
        {"TABLE BOTH ABSOLUTE 1000001 0 FIELDS 1 ENDTABLE", -6, "line 1 - number out of range"},
        {"TABLE BOTH LEFT 0 FIELDS 1 99999999999 ENDTABLE", -6, "line 1 - number out of range"},
    };
    for (const Case& c : cases) {
        auto r = parse(c.tmpl);
        EXPECT_EQ(c.result, r.first) << c.tmpl;
        EXPECT_EQ(c.error, r.second) << c.tmpl;
    }
    // These run through to the end, among them an empty template and 1000000, the largest number
    // allowed; 1000001 is refused above.
    for (const char* ok : {"FONT POP WRITE \"x\"", "FONT \"Arial\"", "", "WRITE \"" "\\\"q\\\\\"",
                           "WRITEAT 1000000 \"x\""})
        EXPECT_EQ(-1, parse(ok).first) << ok;
}

TEST(ReportParser, ItemsForTextsAndStrings)
{
    auto bold = items("WRITE BOLD \"x\"");
    ASSERT_EQ(2u, bold.size());
    // A move holds the column in a and the row in b. The body starts at row 3, hence the three
    // empty lines at the top of the rendered pages.
    EXPECT_EQ(RPT_ITEM_MOVE, bold[0].kind);
    EXPECT_EQ(0, bold[0].a);
    EXPECT_EQ(3, bold[0].b);
    EXPECT_STREQ("x", bold[1].text);

    auto under = items("WRITE UNDERLINE \"xy\"");
    ASSERT_EQ(4u, under.size());
    // The underline is a rule as long as the text, 2 for "xy", drawn one row below it: 3 + 1 = 4.
    EXPECT_EQ(RPT_ITEM_MOVE, under[2].kind);
    EXPECT_EQ(4, under[2].b);
    EXPECT_EQ(RPT_ITEM_HLINE, under[3].kind);
    EXPECT_EQ(2, under[3].a);

    struct Esc {
        const char* source;
        const char* text;
    };
    // Digits after a backslash are a decimal character code, so 65 gives A, and the first
    // character that isn't a digit ends it. Codes wrap at 256: 321 - 256 = 65, again A. Code 0
    // ends the text, and a backslash before a letter without a meaning just goes.
    const Esc escapes[] = {
        {"WRITE \"a\\65b\"", "aAb"},  {"WRITE \"a\\0b\"", "a"},     {"WRITE \"\\123\"", "{"},
        {"WRITE \"\\\"\\\\\"", "\"\\"}, {"WRITE \"\\7x\"", "\ax"},  {"WRITE \"a\\321\"", "a\x41"},
        {"WRITE \"t\\qz\"", "tqz"},
    };
    for (const Esc& e : escapes) {
        auto it = items(e.source);
        ASSERT_EQ(2u, it.size()) << e.source;
        EXPECT_STREQ(e.text, it[1].text) << e.source;
    }

    auto page = items("PAGEBREAK");
    ASSERT_EQ(1u, page.size());
    EXPECT_EQ(RPT_ITEM_PAGEEND, page[0].kind);

    auto header = items("HEADER CENTER \"Title\" WRITE \"x\"");
    ASSERT_EQ(4u, header.size());
    EXPECT_STREQ("x", header[1].text);
    // On a width of 78 the five letters start at (78 - 5) / 2, rounded down to 36, in row 0 above
    // the body.
    EXPECT_EQ(36, header[2].a) << "the centre header, laid out at the end of the template";
    EXPECT_EQ(0, header[2].b);
    EXPECT_STREQ("Title", header[3].text);
}

TEST(ReportText, BasicPlacementAndRules)
{
    Pages p = render("WRITE \"abc\"");
    ASSERT_EQ(1u, p.text.size());
    EXPECT_EQ("\n\n\nabc\n", p.text[0]);
    EXPECT_EQ(-1, p.last);

    // Ten columns less three letters leave seven blanks in front.
    EXPECT_EQ("\n\n\n       abc\n", render("WRITE RIGHT \"abc\"", 10, 10).text.at(0));
    EXPECT_EQ("\n\n\n" + std::string(78, '-') + "\n", render("HORIZLINE").text.at(0));
    EXPECT_EQ("\n\f", render("PAGEBREAK").text.at(0));

    // AUTOBREAK starts the next block at the top of the same page, so the
    // table's vertical rules cross the rule drawn before it as '+'.
    Pages t = render("HORIZLINE AUTOBREAK TABLE VERTICAL LEFT 0 FIELDS 0 0 FIELD \"x\" FIELD \"yy\" ENDTABLE",
                     20, 12);
    // The cells are 1 and 2 wide, which puts the vertical rules in columns 0, 2 and 5. Each '+'
    // has to stand in one of those.
    ASSERT_EQ(1u, t.text.size());
    EXPECT_EQ("\n\n\n"
              "+-+--+--------------\n"
              "|x|yy|\n",
              t.text[0]);
    EXPECT_EQ(-1, t.last);

    testing::internal::CaptureStderr();
    Pages moved = render("WRITE ABSOLUTE 300 \"far\"", 78, 10);
    std::string err = testing::internal::GetCapturedStderr();
    // 234 is 78 x 300 / 100, far beyond the last column. The move is dropped with a warning, and
    // the text lands at the start of its row.
    EXPECT_EQ("Warning: invalid move x 234\n", err);
    EXPECT_EQ("\n\n\nfar\n", moved.text.at(0));
}

// The flow goes on a new page before a line would pass the page (or the
// footer's band), never below it where it would print over the page's top.
TEST(ReportText, LinesBreakBeforeTheBlocksBottom)
{
    std::string lines;
    for (int i = 1; i <= 20; ++i)
        lines += "WRITE \"L" + std::to_string(i) + "\"\n";
    struct Case {
        const char* furniture;
        int perPage;  // the block starts at row 3 of a 12-row page
        const char* lastRow;
    };
    // Rows 3 to 11 of a 12-row page give 9 lines. A header takes none of these, as it sits in the
    // rows above the block, but a footer takes three and leaves 6.
    const Case cases[] = {
        {"", 9, "L9\n"},
        {"HEADER LEFT \"h\"\n", 9, "L9\n"},
        {"HEADER LEFT \"h\"\nFOOTER LEFT \"f\"\n", 6, "L6\n\nf\n"},
    };
    for (const Case& c : cases) {
        Pages p = render(c.furniture + lines, 20, 12);
        ASSERT_GE(p.text.size(), 2u) << c.furniture;
        const std::string& first = p.text[0];
        EXPECT_EQ(first.find("L" + std::to_string(c.perPage + 1) + "\n"), std::string::npos) << c.furniture;
        EXPECT_NE(first.find(c.lastRow), std::string::npos) << c.furniture << first;
        EXPECT_LE(std::count(first.begin(), first.end(), '\n'), 12) << c.furniture << first;
        // The line that did not fit has to be the first on the next page, again at row 3, so no
        // line is lost between the two.
        EXPECT_NE(p.text[1].find("\n\n\nL" + std::to_string(c.perPage + 1) + "\n"), std::string::npos)
            << c.furniture << p.text[1];
    }
}

TEST(ReportText, TextAfterATableStartsBelowIt)
{
    // The table ends with a rule or with a cell, depending on its style. In each case the text has
    // to follow on the very next row, neither over the table nor after a gap.
    struct Case {
        const char* rules;
        const char* page;
    } cases[] = {
        {"BOTH", "\n\n\n+-+\n|H|\n+-+\n|a|\n+-+\nafter\n"},
        {"HORIZONTAL", "\n\n\n---\n H\n---\n a\n---\nafter\n"},
        {"NONE", "\n\n\n H\n a\nafter\n"},
    };
    for (const Case& c : cases) {
        Pages p = render(std::string("TABLE ") + c.rules + " LEFT 0 FIELDS 1 HEADER \"H\" FIELD \"a\" ENDTABLE WRITE \"after\"",
                         20, 16);
        ASSERT_EQ(1u, p.text.size()) << c.rules;
        EXPECT_EQ(-1, p.last) << c.rules << ": " << p.error;  // normal end, nothing cut
        EXPECT_EQ(c.page, p.text[0]) << c.rules;
    }
}

TEST(ReportText, TablesAcrossPagesWithFurniture)
{
    // The columns take the width of their longest entry, "apple" with 5 and "Qty" with 3. The
    // third record goes to the second page, where the furniture and the heading row are drawn
    // again.
    Pages p = render("HEADER LEFT \"Left\" HEADER RIGHT UNDERLINE \"R\" FOOTER CENTER \"foot\" "
                     "TABLE BOTH LEFT 0 FIELDS 1 0 HEADER \"Name\" HEADER RIGHT \"Qty\" "
                     "FIELD \"apple\" FIELD \"3\" FIELD \"kiwi\" FIELD \"12\" FIELD \"fig\" FIELD \"1\" ENDTABLE",
                     20, 16);
    ASSERT_EQ(2u, p.text.size());
    const std::string furnitureTop = "Left               R\n"
                                     "                   -\n"
                                     "\n";
    EXPECT_EQ(furnitureTop +
                  "+-----+---+\n"
                  "|Name |Qty|\n"
                  "+-----+---+\n"
                  "|apple|  3|\n"
                  "+-----+---+\n"
                  "|kiwi | 12|\n"
                  "+-----+---+\n"
                  "\n\n\n\n"
                  "        foot\n\f",
              p.text[0]);
    EXPECT_EQ(furnitureTop +
                  "+-----+---+\n"
                  "|Name |Qty|\n"
                  "+-----+---+\n"
                  "|fig  |  1|\n"
                  "+-----+---+\n"
                  "\n\n\n\n\n\n"
                  "        foot\n",
              p.text[1])
        << "the heading row repeats; the end of the template lays out the furniture without a page end";

    // A block that cannot hold the heading and two rows breaks the page
    // first; then one row fits per page and the heading row repeats.
    Pages small = render("TABLE BOTH LEFT 0 FIELDS 1 HEADER \"H\" FIELD \"a\" FIELD \"b\" ENDTABLE", 10, 8);
    // Of the 8 rows, 5 lie below the top band. A ruled heading takes 3 and each further row 2, so
    // the heading and one row fill them exactly.
    ASSERT_EQ(3u, small.text.size());
    EXPECT_EQ("\n\f", small.text[0]);
    EXPECT_EQ("\n\n\n+-+\n|H|\n+-+\n|a|\n+-+\n\f", small.text[1]);
    EXPECT_EQ("\n\n\n+-+\n|H|\n+-+\n|b|\n+-+\n", small.text[2]);
}

TEST(ReportText, TablesThatCannotBeLaidOut)
{
    testing::internal::CaptureStderr();
    // The field has 13 characters and the page 12 columns, so no layout can work. The notice takes
    // the place of the table.
    Pages fixed = render("TABLE BOTH LEFT 50 FIELDS 0 FIELD \"much too wide\" ENDTABLE", 12, 10);
    // Reading the captured text also ends the capture, which has to happen before the next one
    // starts.
    EXPECT_EQ("Failing table layout: fixed area too big\n", testing::internal::GetCapturedStderr());
    ASSERT_EQ(1u, fixed.text.size());
    EXPECT_EQ(-5, fixed.last) << "the notice itself is cut at 12 columns";
    // Twelve columns hold the notice up to the blank after "not", and blanks at the end of a line
    // are not written.
    EXPECT_EQ("\n\n\n[ Could not\n", fixed.text[0]);

    // The block cannot hold a heading and one row even on a fresh page: the
    // table ends like a failed layout instead of breaking pages forever.
    testing::internal::CaptureStderr();
    Pages never = render("TABLE BOTH LEFT 0 FIELDS 1 FIELD \"a\" ENDTABLE", 40, 5);
    EXPECT_EQ("Failing table layout: table too big?\n", testing::internal::GetCapturedStderr());
    ASSERT_EQ(2u, never.text.size());
    EXPECT_EQ("\n\f", never.text[0]);
    EXPECT_EQ("\n\n\n[ Could not format table ]\n", never.text[1]);
    EXPECT_EQ(-1, never.last);

    // The size is refused at the start, so no page is delivered at all.
    Pages refused = render("WRITE \"x\"", 200, 200);
    EXPECT_EQ(-6, refused.last);
    EXPECT_TRUE(refused.text.empty());
}

TEST(ReportText, TruncationAndWidening)
{
    Pages cut = render("WRITE \"" + std::string(80, 'w') + "\"");
    EXPECT_EQ(-5, cut.last);
    EXPECT_EQ("Some text was truncated", cut.error);
    EXPECT_EQ(-5, render("WRITE \"abc\" WRITEAT 0 \"z\"", 78, 66).last) << "overwriting text";

    TempDir tmp("report");
    std::string dir = tmp.path;
    std::string path = dir + "/report.txt";
    std::string line(80, 'w');
    // The 80 letters don't fit on 78 columns, so the writer turns to a wider page. Set to the
    // right there, they have 132 - 80 = 52 blanks before them.
    ASSERT_EQ(0, RPT_WriteTextFile(path.c_str(), ("WRITE RIGHT \"" + line + "\" PAGEBREAK WRITE \"2\"").c_str()));
    EXPECT_EQ("\r\n\r\n\r\n" + std::string(52, ' ') + line + "\r\n\f\r\n\r\n\r\n2\r\n", readAll(path))
        << "written at 132 columns, lines ending CR LF";

    // This is the report that the failing writes below must leave untouched.
    std::string written = readAll(path);
    std::string huge(400, 'h');
    std::string tooWide = "WRITE \"" + huge.substr(0, 250) + huge.substr(0, 150) + "\"";
    // The layout's own reason, in words: the template's line, or the text
    // that did not fit (on the widest page) and where.
    std::string why = "stale";
    // The reason starts out as "stale", so a call that failed without setting it would be noticed.
    EXPECT_EQ(-5, RPT_WriteTextFile(path.c_str(), tooWide.c_str(), &why));
    EXPECT_EQ(why, "line 1 - a text longer than 254 characters, the most one text of a template holds");
    EXPECT_EQ(written, readAll(path)) << "a failed report leaves the earlier one as it was";
    const struct {
        std::string templ, why;
    } reasons[] = {
        {"WRITE \"abc\" WRITEAT 0 \"z\"", "the text \"z\" would be written over other text at column 1 of line 4"},
        {"WRITE \"unclosed", "line 1 - a quote that is never closed"},
    };
    for (const auto& r : reasons) {
        EXPECT_NE(0, RPT_WriteTextFile(path.c_str(), r.templ.c_str(), &why)) << r.templ;
        EXPECT_EQ(why, r.why) << r.templ;
    }
    EXPECT_EQ(-5, RPT_WriteTextFile((dir + "/new.txt").c_str(), tooWide.c_str()));
    EXPECT_NE(0, access((dir + "/new.txt").c_str(), F_OK)) << "and makes no new file";
    EXPECT_EQ(-5, RPT_WriteTextFile(path.c_str(), "HEADER \"x\""));
    EXPECT_EQ(-6, RPT_WriteTextFile((dir + "/no/dir/r.txt").c_str(), "WRITE \"x\""));
}

// A written text report read back through a template keeps its lines:
// blank ones, quotes and backslashes; a form feed starts the next page; a
// line longer than a template's text goes on in the next; the blank lines
// at the end go.
TEST(ReportText, WrittenReportReadsBackThroughATemplate)
{
    std::string text = "\r\n\r\nManifest\r\n\r\n  \"A1\" \\ 3\r\n\fPage 2\n" + std::string(300, 'x') + "\r\n\r\n \r\n";
    std::string templ = RPT_TextAsTemplate(text).c_str();
    // The 300 letters are split into 254, the most one text holds, and 46. Lines may end with CR
    // LF or with LF alone, as after "Page 2", and a line holding just a blank counts as empty at
    // the end.
    EXPECT_EQ(templ, "WRITE \"\"\nWRITE \"\"\nWRITE \"Manifest\"\nWRITE \"\"\nWRITE \"  \\\"A1\\\" \\\\ 3\"\n"
                     "PAGEBREAK\nWRITE \"Page 2\"\nWRITE \"" + std::string(254, 'x') + "\"\nWRITE \"" +
                     std::string(46, 'x') + "\"\n");
    TempDir tmp("readback");
    std::string path = std::string(tmp.path) + "/again.txt";
    ASSERT_EQ(0, RPT_WriteTextFile(path.c_str(), templ.c_str()));
    std::string again = readAll(path);
    // The written page has its own empty rows at the top, so the search begins at the line break
    // before the first real line.
    EXPECT_NE(again.find("\r\nManifest\r\n\r\n  \"A1\" \\ 3\r\n\f"), std::string::npos) << again;
    EXPECT_NE(again.find("\r\nPage 2\r\n" + std::string(254, 'x') + "\r\n"), std::string::npos) << again;
    // Blank lines and a page break with nothing after them leave no template at all.
    EXPECT_EQ(RPT_TextAsTemplate("\r\n \r\n\f\r\n"), "");
}

TEST(ExportReport, WritesPagesUntilOneFails)
{
    TempDir tmp("export");
    std::string dir = tmp.path;
    std::string path = dir + "/out.txt";
    std::string templ = dir + "/t.rpt";
    // The unnamed stream is closed at the end of this statement, so the template is complete
    // before it is read. Its second page has 30 letters for 20 columns and will be cut.
    std::ofstream(templ) << "WRITE \"one\" PAGEBREAK\nWRITE \"" << std::string(30, 'x') << "\"";
    {
        ExportReport ex(path.c_str(), 20, 6);
        // Exporting returns null when it succeeds and the reason as text when it fails.
        EXPECT_STREQ("Some text was truncated", ex.ExportFile(templ.c_str()));
    }
    EXPECT_EQ("\r\n\r\n\r\none\r\n\f", readAll(path)) << "the cut page is not written";
    {
        ExportReport ex(path.c_str(), 20, 6);
        EXPECT_EQ(nullptr, ex.ExportText("WRITE \"ok\""));
        // The missing template fails after a good export, whose output has to stay in the file.
        EXPECT_NE(nullptr, ex.ExportFile((dir + "/missing.rpt").c_str()));
    }
    EXPECT_EQ("\r\n\r\n\r\nok\r\n", readAll(path));

    // A disk that fills keeps the report there was.
    {
        // Each report here is longer than the 8 bytes allowed, so its writing fails part way. The
        // limit ends with the block.
        FileSizeLimit limit(8);
        ExportReport ex(path.c_str(), 20, 6);
        EXPECT_STREQ("Error writing report", ex.ExportText("WRITE \"a longer text\""));
        EXPECT_EQ(-6, RPT_WriteTextFile(path.c_str(), "WRITE \"a longer text\""));
    }
    EXPECT_EQ("\r\n\r\n\r\nok\r\n", readAll(path));

    // These errors are thrown by the constructor, before any template is given.
    EXPECT_EQ("Export Report: No file given", raisedText([] { ExportReport e(nullptr, 78, 66); }));
    EXPECT_EQ("Export Report: Error opening file - " + dir + "/no/x.txt",
              raisedText([&] { ExportReport e((dir + "/no/x.txt").c_str(), 78, 66); }));
    EXPECT_EQ("Export Report: Page size too large", raisedText([&] { ExportReport e(path.c_str(), 300, 300); }));
}
