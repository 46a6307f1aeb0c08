/*
 * Checks the warnings report along two paths: exported to a text file whose bytes are compared
 * whole, and laid out in pages on a recording writer. In both, the report time and the collection
 * are set on the body first, and the export or pagination then reads them. The collection is
 * passed by pointer, so it has to stay alive while the report is produced. Time and time zone are
 * fixed, because the date is part of the expected output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/statsbody.h"
#include "core/warnings.h"
#include "tests/core/testutil.h"

namespace {

const std::time_t kReportTime = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC

class ReportExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a fixed zone the date line would depend on the machine running the test; tzset
        // makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        path = dir.path + "/warnings.txt";
        body.SetReportTime(kReportTime);
    }
    TempDir dir{"appstats"};
    std::string path;
    ReportWarningsBody body;
};

TEST_F(ReportExport, RunWarningsMatchTheGoldenFile)
{
    Warnings warnings(6);
    // The two "Field" warnings are the same apart from their record, and another type stands
    // between them, so repeats do not arrive side by side.
    warnings.Add("Field", "Value too long", 3);
    warnings.Add("Postcode", "Invalid postcode", 0);
    warnings.Add("Field", "Value too long", 7);
    // A thousand occurrences make a long listing, and \xe9 is a single non-ASCII byte that has to
    // reach the file as the golden file holds it.
    for (int record = 1; record <= 1000; ++record)
        warnings.Add("VeryLongWarningNameX", "Text with caf\xe9", record);
    body.SetWarnings(&warnings);
    body.ExportText(path.c_str());
    EXPECT_EQ(readAll(path), readAll(QUORRA_FIXTURES "/app/run_warnings.txt"));
    // A second export gives the same report: nothing carried over.
    body.ExportText(path.c_str());
    EXPECT_EQ(readAll(path), readAll(QUORRA_FIXTURES "/app/run_warnings.txt"));
}

TEST_F(ReportExport, NoCollectionOrNoOccurrencesReportNoWarnings)
{
    // No page number follows the date, since a text report drops right-aligned header text.
    const char expected[] = "Tue Nov 14 22:13:20 2023\r\n\r\n\r\nAfter the run\r\n\r\nNo warnings\r\n";
    body.SetTitle("After the run");
    body.ExportText(path.c_str());
    EXPECT_EQ(readAll(path), expected);
    // A collection without entries has to read the same as no collection at all, which was the
    // case above.
    Warnings empty(300);
    body.SetWarnings(&empty);
    body.ExportText(path.c_str());
    EXPECT_EQ(readAll(path), expected);
}

TEST_F(ReportExport, AnUnwritableFileRaisesAndKeepsThePrintedWriter)
{
    // Does nothing and reports no full page; the test needs it only for its address.
    struct NullWriter : TWKBaseReport {
        void BeginReport() override {}
        void ResetReport() override {}
        bool LineWouldOverflow(bool) override { return false; }
        void EndPage() override {}
        void WriteText(const KPString&) override {}
        void WriteTextRight(const KPString&) override {}
        bool WriteLine(const ReportCell&) override { return false; }
        bool WriteTableRow(const ReportRow&) override { return false; }
        bool WriteBlankLine() override { return false; }
        bool WriteEmptyRow() override { return false; }
        int GetCharsPerLine() override { return 0; }
        int GetPageCount() override { return 0; }
        bool RenderPage(int) override { return false; }
    } printed;
    body.SetWriter(&printed);
    // The parent folder does not exist, so opening fails whatever rights the user has.
    std::string bad = dir.path + "/missing/warnings.txt";
    EXPECT_EQ(raisedText([&] { body.ExportText(bad.c_str()); }),
              "TWKTextReport: Could not open for writing - " + bad);
    // The export writes through a text writer of its own, so the caller's writer has to be back in
    // place even when the export raises.
    EXPECT_EQ(body.GetWriter(), &printed);
}

// A writer whose pages hold a fixed number of lines, with the page-break
// rule of the printed layout. Keeps a transcript per page.
class PagedWriter : public TWKBaseReport {
public:
    // Room is counted in half lines, because an empty row takes half the height of a line: 12
    // lines give a capacity of 24.
    explicit PagedWriter(int linesPerPage) : capacity_(2 * linesPerPage) {}

    std::vector<std::vector<std::string>> pages;

    void BeginReport() override
    {
        // Starts with one empty page, which the text and line methods need because they append to
        // pages.back(). Anything recorded earlier is dropped, so after a restart only the latest
        // pass remains.
        pages.assign(1, {});
        used_ = 0;
        full_ = false;
    }
    void ResetReport() override { BeginReport(); }
    // A line that would exactly fill the page already counts as overflowing. With capacity 24 and
    // 22 used, a full line gives 24 and is refused, while a half line gives 23 and fits.
    bool LineWouldOverflow(bool half) override { return used_ + (half ? 1 : 2) >= capacity_; }
    // Only marks the page; the new one begins with the next line or table row.
    void EndPage() override { full_ = true; }
    // Header texts take no room; the leading sign tells left from right in the transcript.
    void WriteText(const KPString& t) override { pages.back().push_back(std::string("<") + t.c_str()); }
    void WriteTextRight(const KPString& t) override
    {
        pages.back().push_back(std::string(">") + t.c_str());
    }
    bool WriteLine(const ReportCell& c) override { return line(c.text.c_str(), 2); }
    bool WriteTableRow(const ReportRow& row) override
    {
        std::string s;
        for (const ReportCell& c : row)
            s += std::string(c.text.c_str()) + "|";
        return line(s, 2);
    }
    bool WriteBlankLine() override { return advance(2); }
    bool WriteEmptyRow() override { return advance(1); }
    int GetCharsPerLine() override { return 0; }
    int GetPageCount() override { return static_cast<int>(pages.size()); }
    bool RenderPage(int) override { return false; }

private:
    // As on the printed page, the line laid out once the page is full is
    // counted on that page and a new one begins; an empty text takes no room.
    bool line(const std::string& text, int step)
    {
        pages.back().push_back(text);
        if (full_) {
            pages.emplace_back();
            used_ = 0;
            full_ = false;
        }
        return advance(text.empty() ? 0 : step);
    }
    bool advance(int step)
    {
        used_ += step;
        // Stores the state and returns it, so the caller learns at once that the page is full.
        // Blank lines and empty rows come straight here and never open a page themselves.
        return full_ = used_ >= capacity_;
    }
    int capacity_;
    int used_ = 0;
    bool full_ = false;
};

TEST(StatsReportPages, EveryPageIsHeadedWithTheFinalPageCount)
{
    setenv("TZ", "UTC", 1);
    tzset();
    Warnings warnings(300);
    for (int record = 1; record <= 14; ++record)
        warnings.Add("W", "t", record);
    ReportWarningsBody body;
    body.SetReportTime(kReportTime);
    body.SetWarnings(&warnings);
    PagedWriter writer(12);
    body.SetWriter(&writer);
    writer.BeginReport();
    // 24 half lines at two for each full line.
    EXPECT_EQ(body.CountLinesPerPage(), 12);
    body.Paginate(12, 80);
    ASSERT_EQ(body.GetPageCount(), 3);
    // Stops the test here on a mismatch, since the pages are indexed below.
    ASSERT_EQ(writer.pages.size(), 3u);
    const std::string date = "<Tue Nov 14 22:13:20 2023";
    // The row that found the page nearly full stays on it; the empty line
    // written before the next header carries the break.
    const std::vector<std::string> first = {date, ">Page 1 of 3", "Run Warnings", "Warning Statistics",
                                            "Type||Count||Description|", "W||14||t|",
                                            "Warning Listing", "Type||Record||Description|",
                                            "W||1 ||t|", ""};
    EXPECT_EQ(writer.pages[0], first);
    // The 14 records split into 1, 10 and 3 over the pages. The last page has no closing empty
    // line because the listing ends before it is full.
    std::vector<std::string> second = {date, ">Page 2 of 3"};
    for (int record = 2; record <= 11; ++record)
        second.push_back("W||" + std::to_string(record) + " ||t|");
    second.push_back("");
    EXPECT_EQ(writer.pages[1], second);
    const std::vector<std::string> third = {date, ">Page 3 of 3", "W||12 ||t|", "W||13 ||t|",
                                            "W||14 ||t|"};
    EXPECT_EQ(writer.pages[2], third);
}

}  // namespace
