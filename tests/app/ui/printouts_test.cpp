// The report printouts: pagination of the table reports, the service
// reports through the formatter, and the preview.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/toplevel.h>

#include "app/ui/printouts.h"
#include "core/warnings.h"
#include "tests/app/ui/printtest.h"
#include "tests/core/testutil.h"
#include "tests/guitest/guitest.h"

namespace {

const std::time_t kReportTime = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC

// The pages of a PostScript file, each as its text.
std::vector<std::string> psPages(const std::string& path)
{
    std::string all = readAll(path);
    std::vector<std::string> pages;
    size_t at = all.find("%%Page:");
    while (at != std::string::npos) {
        size_t next = all.find("%%Page:", at + 1);
        pages.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return pages;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class WarningsPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        for (int record = 1; record <= 150; ++record)
            warnings->Add("Postcode", "Postcode not found", record);
        warnings->Add("Field", "Value too long", 0);
    }
    ReportWarnings* make()
    {
        ReportWarnings* report = new ReportWarnings(&settings.printData, &settings.fontData);
        report->SetWarnings(warnings.get());
        report->SetReportTime(kReportTime);
        return report;
    }
    ReportSettings settings;
    // Held by pointer: the collection's lists may throw from their destructor.
    std::unique_ptr<Warnings> warnings{new Warnings(300)};
    TempDir dir{"appprint"};
};

TEST_F(WarningsPrint, PagesAreHeadedAndNoRowIsLostAtABreak)
{
    std::unique_ptr<ReportWarnings> report(make());
    report->Prepare();
    TWKDCReport* layout = report->GetDCReport();
    ASSERT_NE(layout, nullptr);
    int pages = layout->GetPageCount();
    ASSERT_GE(pages, 3);

    std::string path = dir.path + "/warnings.ps";
    EXPECT_EQ(PrintToPostScript(*report, path), pages);
    std::vector<std::string> ps = psPages(path);
    ASSERT_EQ(static_cast<int>(ps.size()), pages);
    std::string all;
    for (int i = 0; i < pages; ++i) {
        const std::string& page = ps[i];
        std::string header = "(Page " + std::to_string(i + 1) + " of " + std::to_string(pages) + ")";
        EXPECT_EQ(count(page, header), 1u) << "page " << i + 1;
        EXPECT_EQ(count(page, "(Tue Nov 14 22:13:20 2023)"), 1u) << "page " << i + 1;
        all += page;
    }
    EXPECT_EQ(count(ps[0], "(Run Warnings)"), 1u);
    EXPECT_EQ(count(all, "(Warning Listing)"), 1u);
    // Every occurrence is printed once, on some page.
    EXPECT_EQ(count(all, "(Postcode not found)"), 151u);  // the statistics row and 150 listed
    for (int record : {1, 2, 50, 100, 149, 150})
        EXPECT_EQ(count(all, "(" + std::to_string(record) + " )"), 1u) << record;
}

TEST_F(WarningsPrint, APageShowsDateAndPageNumberOnOneLine)
{
    std::unique_ptr<ReportWarnings> report(make());
    report->Prepare();
    wxImage page = RenderPageImage(*report, 2);
    ASSERT_TRUE(page.IsOk());
    std::string png = guitest::OutputDir() + "/run_warnings_page2.png";
    ASSERT_TRUE(page.SaveFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG));
    TWKDCReport* layout = report->GetDCReport();
    int top = layout->GetTopMargin(), ch = layout->GetCharHeight(), cw = layout->GetCharWidth();
    int width = page.GetWidth();
    // The date at the left margin and "Page 2 of n" at the right share the
    // top line, which the first blank line ends; the second leaves a gap.
    EXPECT_TRUE(HasInk(page, 4 * cw, 4 * cw + 10 * cw, top, top + ch));
    EXPECT_TRUE(HasInk(page, width - 4 * cw - 6 * cw, width - 4 * cw, top, top + ch));
    EXPECT_FALSE(HasInk(page, width / 3, 2 * width / 3, top, top + ch));
    EXPECT_FALSE(HasInk(page, 0, width, top + ch, top + 2 * ch));
    EXPECT_TRUE(HasInk(page, 0, width, top + 2 * ch, top + 3 * ch));
    // Nothing is drawn into the bottom margin or off the page.
    EXPECT_FALSE(HasInk(page, 0, width, page.GetHeight() - 2 * ch, page.GetHeight()));
}

TEST_F(WarningsPrint, WithoutACollectionTheReportSaysNoWarnings)
{
    ReportWarnings report(&settings.printData, &settings.fontData);
    report.SetReportTime(kReportTime);
    report.Prepare();
    EXPECT_EQ(report.GetDCReport()->GetPageCount(), 1);
    std::string path = dir.path + "/none.ps";
    EXPECT_EQ(PrintToPostScript(report, path), 1);
    std::string ps = readAll(path);
    EXPECT_EQ(count(ps, "(No warnings)"), 1u);
    EXPECT_EQ(count(ps, "(Page 1 of 1)"), 1u);
    // The text export of the same report leaves the printed layout alone.
    std::string text = dir.path + "/none.txt";
    report.ExportText(text.c_str());
    EXPECT_EQ(readAll(text),
              "Tue Nov 14 22:13:20 2023\r\n\r\n\r\nRun Warnings\r\n\r\nNo warnings\r\n");
    EXPECT_TRUE(report.HasPage(1));
    EXPECT_FALSE(report.HasPage(2));
}

TEST_F(WarningsPrint, PreviewOpensOnTheFirstPage)
{
    wxFrame* frame = ShowReportPreview(nullptr, make(), make(), &settings.printData,
                                       wxASCII_STR("Run Warnings"), 100);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    // At least 640 by 480; wx widens it to show its whole tool bar.
    EXPECT_GE(frame->GetSize().x, 640);
    EXPECT_GE(frame->GetSize().y, 480);
    EXPECT_FALSE(guitest::SaveScreenshot(frame, "run_warnings_preview").empty());
    frame->Close(true);
    guitest::ProcessEvents();
}

// ----------------------------------------------------------------------
// Service reports
// ----------------------------------------------------------------------

const char kThreePages[] = "WRITE \"page one\" PAGEBREAK WRITE \"page two\" PAGEBREAK "
                           "WRITE \"page three\" HORIZLINE";

TEST(ServiceReport, EachPageIsLaidOutFromTheStart)
{
    ReportSettings settings;
    TempDir dir("appprint");
    ViewReport report(&settings.printData, &settings.fontData, kThreePages, nullptr);
    report.Prepare();
    std::string path = dir.path + "/report.ps";
    EXPECT_EQ(PrintToPostScript(report, path), 3);
    EXPECT_EQ(report.GetPageCount(), 3);
    std::vector<std::string> ps = psPages(path);
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(count(ps[0], "(page one)"), 1u);
    EXPECT_EQ(count(ps[1], "(page two)"), 1u);
    EXPECT_EQ(count(ps[2], "(page three)"), 1u);
    EXPECT_EQ(count(ps[2], "(page one)") + count(ps[2], "(page two)"), 0u);

    // Printing page 3 alone reads the report again and skips two pages: only
    // the last page has the long rule.
    ViewReport alone(&settings.printData, &settings.fontData, kThreePages, nullptr);
    wxImage third = RenderPageImage(alone, 3);
    int rows = 0;
    for (int y = 0; y < third.GetHeight(); ++y)
        if (HasInk(third, 300, 500, y, y + 1))
            ++rows;
    EXPECT_GE(rows, 1);
    ViewReport first(&settings.printData, &settings.fontData, kThreePages, nullptr);
    wxImage one = RenderPageImage(first, 1);
    EXPECT_FALSE(HasInk(one, 300, 500, 0, one.GetHeight()));
}

// A print job asks for its page range before it has its device: a report
// that fits one sheet of paper but not the screen's page is printed on one
// page, not followed by a blank one.
TEST(ServiceReport, ThePagesAreCountedAgainOnThePrintersDevice)
{
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += "WRITE \"line " + std::to_string(i) + "\" ";
    ReportSettings settings;
    TempDir dir("appprint");
    ViewReport report(&settings.printData, &settings.fontData, text.c_str(), nullptr);
    int minPage = 0, maxPage = 0, from = 0, to = 0;
    report.GetPageInfo(&minPage, &maxPage, &from, &to);
    ASSERT_GT(maxPage, 1) << "the screen's page holds the whole report: the case does not arise";
    std::string path = dir.path + "/report.ps";
    EXPECT_EQ(PrintToPostScript(report, path), 1);
    EXPECT_EQ(report.GetPageCount(), 1);
    std::vector<std::string> ps = psPages(path);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(count(ps[0], "(line 60)"), 1u);
}

TEST(ServiceReport, AMoveOffThePageDrawsAtTheLeftEdge)
{
    ReportSettings settings;
    ViewReport near(&settings.printData, &settings.fontData, "WRITE \"near\"", nullptr);
    ViewReport far(&settings.printData, &settings.fontData, "WRITE ABSOLUTE 300 \"far\"", nullptr);
    wxImage a = RenderPageImage(near, 1), b = RenderPageImage(far, 1);
    EXPECT_FALSE(HasInk(a, 0, 10, 0, a.GetHeight()));
    EXPECT_TRUE(HasInk(b, 0, 10, 0, b.GetHeight()));
}

TEST(ServiceReport, AReportWithoutPagesOpensNoPreview)
{
    ReportSettings settings;
    TempDir dir("appprint");
    std::string file = dir.path + "/report.tpl";
    {
        std::ofstream out(file);
        out << "WRITE \"from a file\"";
    }
    ViewReport fromFile(&settings.printData, &settings.fontData, nullptr, file.c_str());
    fromFile.Prepare();

    size_t windows = wxTopLevelWindows.GetCount();
    for (const char* bad : {"", "TABLE"}) {
        EXPECT_EQ(raisedText([&] {
                      ShowReportPreview(nullptr, new ViewReport(nullptr, &settings.fontData, bad, nullptr),
                                        new ViewReport(nullptr, &settings.fontData, bad, nullptr),
                                        &settings.printData, wxASCII_STR("Report"), 100);
                  }),
                  "Error getting the report")
            << bad;
    }
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windows);
}

}  // namespace
