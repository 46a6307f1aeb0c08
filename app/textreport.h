// The report writer that produces a text file: lines end CR LF, bold lines
// are underlined with '-', table columns are padded to their widths.
#ifndef APP_TEXTREPORT_H
#define APP_TEXTREPORT_H

#include "app/reportcell.h"
#include "util/replacefile.h"

class TWKTextReport : public TWKBaseReport {
public:
    // Starts the report that will replace path. A file that cannot be made
    // raises TWKEx "TWKTextReport: Could not open for writing - <path>".
    explicit TWKTextReport(const char* path);
    // A report destroyed before Close leaves the old file as it was, so an
    // interrupted report never stands in for a whole one.
    ~TWKTextReport() override;

    // Puts the finished report in place. Raises TWKEx when it cannot.
    void Close();

    void BeginReport() override {}
    void ResetReport() override {}
    bool LineWouldOverflow(bool) override { return false; }
    void EndPage() override {}
    void WriteText(const KPString& text) override;
    // A text file has no right margin to align to.
    void WriteTextRight(const KPString&) override {}
    bool WriteLine(const ReportCell& cell) override;
    bool WriteTableRow(const ReportRow& row) override;
    bool WriteBlankLine() override;
    bool WriteEmptyRow() override { return false; }
    int GetCharsPerLine() override { return 0; }
    int GetPageCount() override { return 0; }
    bool RenderPage(int) override { return false; }

    // The characters a table column of the given cell width takes in text.
    static int ColumnChars(int width) { return width * 7 / 4; }

private:
    // Each write is checked: a full disk or a lost file raises TWKEx rather
    // than leaving a report that is silently short.
    void write(const KPString& text);
    void fail(const char* message, int err);

    ReplaceFile file_;
    KPString path_;
};

#endif
