// The printed-page report writer: measuring, layout into pages, replay.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/dcreport.h"
#include "core/debugtrace.h"
#include "core/twkex.h"
#include "tests/app/ui/printtest.h"
#include "tests/core/testutil.h"
#include "tests/guitest/guitest.h"

namespace {

TEST(DCReport, TakeLineCutsByCharacterCountAtABlank)
{
    struct Case {
        bool noWrap;
        int available;
        const char* text;
        const char* line;
        const char* rest;
    };
    const Case cases[] = {
        // 100 units hold ten "8"s; one more character still goes on the line.
        {false, 100, "abcdefghijklmnopqrstuvwxyz", "abcdefghijk", "lmnopqrstuvwxyz"},
        {false, 100, "short", "short", ""},
        {false, 0, "abc", "a", "bc"},  // at least one character, so wrapping ends
        {true, 10, "no wrap at all", "no wrap at all", ""},
        {false, 100, "", "", ""},
        // A line that does not take the rest ends at its last blank: no word
        // is broken, and the blank goes.
        {false, 100, "a double quote here", "a double", "quote here"},
        {false, 100, "abcdefghijk lmn", "abcdefghijk", "lmn"},
        {false, 100, " abcdefghijklmn", " abcdefghij", "klmn"},
    };
    for (const Case& c : cases) {
        wxString line = wxASCII_STR("stale"), rest = wxString::FromUTF8(c.text);
        TWKDCReport::TakeLine(c.noWrap, c.available, 10, line, rest);
        EXPECT_EQ(line.utf8_string(), c.line) << c.text;
        EXPECT_EQ(rest.utf8_string(), c.rest) << c.text;
    }
}

class DCLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        report.reset(new TWKDCReport(&settings.printData, &settings.fontData, nullptr, true));
        report->BeginReport();
        report->AttachPrintout(nullptr, &settings.fontData);
    }
    ReportSettings settings;
    std::unique_ptr<TWKDCReport> report;
};

TEST_F(DCLayout, MeasuresThePaperInScreenUnits)
{
    // A4 at 96 per inch, whatever the printer's resolution.
    EXPECT_NEAR(report->GetPageWidth(), 794, 2);
    EXPECT_NEAR(report->GetPageHeight(), 1123, 2);
    int cw = report->GetCharWidth(), ch = report->GetCharHeight();
    ASSERT_GT(cw, 0);
    ASSERT_GT(ch, 0);
    EXPECT_EQ(report->GetTopMargin(), 4 * ch);
    EXPECT_EQ(report->GetCharsPerLine(), (report->GetPageWidth() - 8 * cw) / cw);

    // A larger report font measures larger.
    ReportSettings big;
    big.fontData.SetInitialFont(wxFont(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                       wxFONTWEIGHT_NORMAL));
    TWKDCReport bigReport(&big.printData, &big.fontData);
    EXPECT_GT(bigReport.GetCharHeight(), ch);
    // Landscape paper is wider than high.
    ReportSettings across;
    across.printData.SetOrientation(wxLANDSCAPE);
    TWKDCReport acrossReport(&across.printData, &across.fontData);
    EXPECT_NEAR(acrossReport.GetPageWidth(), 1123, 2);
}

TEST_F(DCLayout, TextsSharingALineAndEmptyLines)
{
    int top = report->GetTopMargin(), ch = report->GetCharHeight();
    report->WriteText("left");
    report->WriteTextRight("right");
    EXPECT_EQ(report->GetY(), top);
    // An empty text line takes no room while laying out.
    EXPECT_FALSE(report->WriteLine(ReportCell("", false, REPORT_ALIGN_LEFT)));
    EXPECT_EQ(report->GetY(), top);
    report->WriteBlankLine();
    report->WriteBlankLine();
    EXPECT_EQ(report->GetY(), top + 2 * ch);
    report->WriteEmptyRow();
    EXPECT_EQ(report->GetY(), top + 2 * ch + ch / 2);
    // Replayed, the stored empty line takes a whole line.
    ASSERT_TRUE(report->RenderPage(1));
    EXPECT_EQ(report->GetY(), top + 3 * ch + ch / 2);
}

TEST_F(DCLayout, PagesBreakAfterTheLineThatFillsThem)
{
    int ch = report->GetCharHeight();
    int room = report->GetPageHeight() - 2 * report->GetTopMargin();
    int perPage = (room + ch - 1) / ch;  // lines until y reaches the bottom margin
    int lines = 0;
    while (!report->WriteLine(ReportCell("8", false, REPORT_ALIGN_LEFT)))
        ++lines;
    EXPECT_EQ(lines + 1, perPage);
    EXPECT_TRUE(report->LineWouldOverflow(false));
    EXPECT_EQ(report->GetPageCount(), 1);
    // Blank lines and half lines never start a page; the next text does, and
    // is itself still counted to the page before.
    report->WriteBlankLine();
    report->WriteEmptyRow();
    EXPECT_EQ(report->GetPageCount(), 1);
    report->WriteTableRow({ReportCell("a", 10, REPORT_ALIGN_LEFT), ReportCell("b", 0, 0)});
    ASSERT_EQ(report->GetPageCount(), 2);
    EXPECT_EQ(report->GetPageStarts()[1], perPage + 3);
    EXPECT_EQ(report->GetY(), report->GetTopMargin() + ch);
    report->EndPage();
    EXPECT_EQ(report->GetPageCount(), 3);

    for (int page : {0, 4, -1})
        EXPECT_FALSE(report->RenderPage(page)) << page;
    EXPECT_TRUE(report->RenderPage(3));
}

TEST_F(DCLayout, LongTextWrapsAndControlCharactersAreHarmless)
{
    int ch = report->GetCharHeight();
    int perLine = report->GetCharsPerLine();
    std::string text(static_cast<size_t>(3 * perLine), 'x');
    text[5] = '\t';
    text[6] = '\x81';
    int y = report->GetY();
    report->WriteLine(ReportCell(text.c_str(), false, REPORT_ALIGN_LEFT));
    // The one extra character each line may take leaves three lines.
    EXPECT_EQ(report->GetY(), y + 3 * ch);
    ReportCell oneLine(text.c_str(), false, REPORT_ALIGN_LEFT);
    oneLine.noWrap = true;
    report->WriteLine(oneLine);
    EXPECT_EQ(report->GetY(), y + 4 * ch);
    // A narrow column wraps its text and the row is as tall as its tallest cell.
    report->WriteTableRow({ReportCell("abcdefghij", 2, REPORT_ALIGN_LEFT),
                           ReportCell("k", 2, REPORT_ALIGN_RIGHT)});
    EXPECT_EQ(report->GetY(), y + 4 * ch + 4 * ch);
}

// Once opened, the trace stays on for the rest of the process; the tests
// after this one write to it too.
TEST_F(DCLayout, EveryLayoutStepIsTraced)
{
    if (DebugTraceOn())
        GTEST_SKIP() << "the trace is already open (RURUVAZERO)";
    std::string path = guitest::OutputDir() + "/layout_trace.txt";
    OpenDebugTrace(path.c_str());
    ASSERT_TRUE(DebugTraceOn());
    std::string before = readAll(path);
    int ch = report->GetCharHeight();
    report->WriteLine(ReportCell("one", false, REPORT_ALIGN_LEFT));
    report->WriteTableRow({ReportCell("a", 2, REPORT_ALIGN_LEFT), ReportCell("b", 2, REPORT_ALIGN_RIGHT)});
    report->EndPage();
    report->WriteLine(ReportCell("two", false, REPORT_ALIGN_CENTRE));
    report->RenderPage(2);
    std::string added = readAll(path).substr(before.size());
    std::string adv = " adv " + std::to_string(ch) + "\n";
    EXPECT_EQ(added, "InternalLine: one#" + adv + "InternalTableLine: a#b#" + adv +
                         "InternalLine: two#" + adv + "Printing lines 2 to 3\n" +
                         "InternalLine: two#" + adv);
}

TEST(DCReportFailure, NothingToMeasureWithIsRefused)
{
    ReportSettings settings;
    // Half a point measures no width at all; every page width is divided by it.
    wxFont tiny = settings.fontData.GetInitialFont();
    tiny.SetFractionalPointSize(0.5);
    settings.fontData.SetInitialFont(tiny);
    EXPECT_EQ(raisedText([&] { TWKDCReport r(&settings.printData, &settings.fontData); }),
              "Unable to initialise printing");
    EXPECT_EQ(raisedText([&] { TWKDCReport r(nullptr, &settings.fontData); }),
              "Unable to initialise printing");
}

}  // namespace
