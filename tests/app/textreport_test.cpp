/*
 * Runs the text report writer against real files, checking both the bytes it lays out and what it
 * leaves in the folder. A report is constructed on a path, written to and closed, and its text
 * appears under that path only at Close. The tests therefore read the file after closing, or read
 * it earlier to see the old content still there. Failures arrive as exceptions, whose text is
 * compared in full.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/textreport.h"
#include "core/twkex.h"
#include "tests/core/testutil.h"
#include "tests/filesizelimit.h"

namespace {

// Runs f on a new text report in a fresh folder and returns the file's bytes.
template <class F>
std::string textOf(F f)
{
    TempDir dir("apptext");
    std::string path = dir.path + "/report.txt";
    TWKTextReport report(path.c_str());
    f(report);
    // Has to come before the read, as the file is not in place until then.
    report.Close();
    return readAll(path);
}

ReportCell cell(const char* text, int width, int align)
{
    return ReportCell(KPString(text), width, align);
}

struct RowCase {
    const char* what;
    std::vector<ReportCell> row;
    const char* expected;
};

TEST(TextReport, TableRowsArePaddedToSevenQuartersOfTheirWidth)
{
    // A column holds width * 7 / 4 characters, rounded down: width 2 gives 3, width 3 gives 5,
    // width 4 gives 7 and width 10 gives 17. Centring "ab" in 7 leaves 5 blanks, 2 before and 3
    // after; in 5 it leaves 3, split 1 and 2. Blanks at the end of the row are then removed, and a
    // row with nothing left writes no line end either.
    const RowCase cases[] = {
        {"right-aligned in a width-2 column", {cell("7", 2, REPORT_ALIGN_RIGHT)}, "  7\r\n"},
        {"centred last cell loses its trailing blanks", {cell("ab", 4, REPORT_ALIGN_CENTRE)},
         "  ab\r\n"},
        {"centred cell keeps its blanks before another cell",
         {cell("ab", 4, REPORT_ALIGN_CENTRE), cell("x", 1, REPORT_ALIGN_LEFT)}, "  ab   x\r\n"},
        {"centred with an odd gap: the larger half after",
         {cell("ab", 3, REPORT_ALIGN_CENTRE), cell("|", 0, REPORT_ALIGN_LEFT)}, " ab  |\r\n"},
        {"left cell padded after", {cell("a", 10, REPORT_ALIGN_LEFT), cell("b", 0, 0)},
         "a                b\r\n"},
        {"an unknown align pads like left", {cell("a", 2, 7), cell("b", 0, 0)}, "a  b\r\n"},
        {"a text longer than its column stays whole",
         {cell("abcdef", 2, REPORT_ALIGN_RIGHT), cell("g", 0, 0)}, "abcdefg\r\n"},
        {"width 0 is no column at all", {cell("", 0, 0), cell("z", 0, 0)}, "z\r\n"},
        {"blank cells write nothing", {cell("", 10, 0), cell("", 2, 2), cell(" ", 0, 0)}, ""},
        {"an empty row writes nothing", {}, ""},
    };
    for (const RowCase& c : cases) {
        // The result would signal a full page, which a text file never has.
        std::string got = textOf([&](TWKTextReport& r) { EXPECT_FALSE(r.WriteTableRow(c.row)); });
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(TextReport, LinesTextsAndUnderlines)
{
    // Longer than the longest underline: a bold line is underlined to its own length, 5 dashes for
    // "Title", but with no more than 80.
    std::string hundred(100, 'x');
    std::string got = textOf([&](TWKTextReport& r) {
        r.WriteText("left");
        r.WriteTextRight("right is not written to text");
        EXPECT_FALSE(r.WriteBlankLine());
        EXPECT_FALSE(r.WriteEmptyRow());
        EXPECT_FALSE(r.WriteLine(ReportCell("Title", true, REPORT_ALIGN_CENTRE, 0,
                                            REPORT_WEIGHT_BOLD)));
        EXPECT_FALSE(r.WriteLine(ReportCell(hundred.c_str(), false, 0, 0, REPORT_WEIGHT_BOLD)));
        EXPECT_FALSE(r.WriteLine(ReportCell("plain", false, 0)));
        EXPECT_FALSE(r.WriteLine(ReportCell()));
        EXPECT_FALSE(r.WriteLine(ReportCell("", false, 0, 0, REPORT_WEIGHT_BOLD)));
        r.WriteText("caf\xe9");
    });
    // The blank line and the empty row together yield a single empty line. Centring has no effect
    // on a line, so "Title" starts at the left. An empty bold line still gets its underline, with
    // no dashes, and so takes two line ends.
    EXPECT_EQ(got, "left\r\n\r\nTitle\r\n-----\r\n" + hundred + "\r\n" + std::string(80, '-') +
                       "\r\nplain\r\n\r\n\r\n\r\ncaf\xe9\r\n");
}

TEST(TextReport, HasNoPagesOrMargins)
{
    // The returned text is ignored; only the answers matter, and they have to hold after EndPage
    // too.
    textOf([](TWKTextReport& r) {
        r.BeginReport();
        r.EndPage();
        EXPECT_FALSE(r.LineWouldOverflow(false));
        EXPECT_EQ(r.GetCharsPerLine(), 0);
        EXPECT_EQ(r.GetPageCount(), 0);
        EXPECT_FALSE(r.RenderPage(1));
    });
}

TEST(TextReport, ReplacesAnOldReportKeepingItsMode)
{
    TempDir dir("apptext");
    std::string path = dir.path + "/report.txt";
    {
        std::ofstream old(path);
        old << "an older and much longer report that must not leave a tail behind\n";
    }
    // Group read without access for others is not what a new file usually gets, so a mode that was
    // not carried over would show.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
        TWKTextReport report(path.c_str());
        report.WriteText("new");
        // Until it is closed, the old report is still the one in place.
        EXPECT_EQ(readAll(path).substr(0, 8), "an older");
        report.Close();
    }
    EXPECT_EQ(readAll(path), "new\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Only the report itself is left in the folder.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    // The -A option also lists names that begin with a dot, so a hidden working file left behind
    // would be noticed.
    std::string cmd = "ls -A '" + dir + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        std::string s(line);
        // Removes the line break that fgets keeps.
        s.pop_back();
        names.push_back(s);
    }
    if (p)
        pclose(p);
    return names;
}

TEST(TextReport, AFileThatCannotBeMadeIsReported)
{
    TempDir dir("apptext");
    std::string missing = dir.path + "/no/such/dir/report.txt";
    EXPECT_EQ(raisedText([&] { TWKTextReport r(missing.c_str()); }),
              "TWKTextReport: Could not open for writing - " + missing);
    // Here the path names an existing folder; this too is raised by the constructor, not left
    // until Close.
    EXPECT_EQ(raisedText([&] { TWKTextReport r(dir.path.c_str()); }),
              "TWKTextReport: Could not open for writing - " + dir.path);

    // The two checks above hold for any user, so they run before the skip.
    if (geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop the superuser";
    std::string ro = dir.path + "/ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0500), 0);
    std::string inside = ro + "/report.txt";
    EXPECT_EQ(raisedText([&] { TWKTextReport r(inside.c_str()); }),
              "TWKTextReport: Could not open for writing - " + inside);
    // Makes the folder writable again before the temporary folder goes out of scope.
    chmod(ro.c_str(), 0700);
}

TEST(TextReport, AFailedWriteIsReportedAndTheOldReportKept)
{
    TempDir dir("apptext");
    std::string path = dir.path + "/report.txt";
    {
        std::ofstream old(path);
        old << "old";
    }
    std::string error;
    {
        // Set only after the old report is written, and lifted at the end of the block so that the
        // checks below run without it. The loop writes 100 lines of 40 characters plus the line
        // end, 4200 bytes, well past 1000.
        FileSizeLimit limit(1000);
        error = raisedText([&] {
            TWKTextReport report(path.c_str());
            for (int i = 0; i < 100; ++i)
                report.WriteText("a line of forty characters, give or take");
            // Kept inside the guarded call because buffered text may fail only when it is flushed.
            report.Close();
        });
    }
    EXPECT_EQ(error, "TWKTextReport: Could not write - " + path + ": File too large");
    EXPECT_EQ(readAll(path), "old");
    // The unfinished output has to be gone as well, leaving just the old file.
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"report.txt"});
}

TEST(TextReport, AReportAbandonedBeforeCloseLeavesNothing)
{
    TempDir dir("apptext");
    std::string path = dir.path + "/report.txt";
    {
        TWKTextReport report(path.c_str());
        // The block ends without Close, so the destructor has to discard the text instead of
        // putting it in place.
        report.WriteText("half");
    }
    EXPECT_TRUE(listing(dir.path).empty());
}

}  // namespace
