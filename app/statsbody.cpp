#include "app/statsbody.h"

#include <memory>

#include "app/runwarnings.h"
#include "app/textreport.h"
#include "core/warnings.h"

StatsReportBody::StatsReportBody()
    : headerPending_(true), writer_(nullptr), pageCount_(0), linesPerPage_(0), pageNumber_(0),
      charsPerLine_(0), reportTime_(0)
{
}

StatsReportBody::~StatsReportBody() {}

void StatsReportBody::Reset()
{
    headerPending_ = true;
    pageNumber_ = 0;
}

KPString ReportDateText(std::time_t t)
{
    struct tm local;
    char buffer[64];
    if (localtime_r(&t, &local) == nullptr || asctime_r(&local, buffer) == nullptr)
        return KPString();
    KPString text(buffer);
    int end = text.length();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '\r'))
        --end;
    return end > 0 ? text.substr(0, end) : KPString();
}

void StatsReportBody::writePageHeader()
{
    // The empty line carries the page break: the printed layout starts a
    // new page at the first line written after the page filled.
    if (pageNumber_ > 0)
        writer_->WriteLine(ReportCell(KPString(), false, REPORT_ALIGN_LEFT));
    ++pageNumber_;
    headerPending_ = false;
    KPString right = KPString::format("Page %d of %d", pageNumber_, pageCount_);
    KPString left = ReportDateText(reportTime_ != 0 ? reportTime_ : std::time(nullptr));
    writer_->WriteText(left);
    writer_->WriteTextRight(right);
    writer_->WriteBlankLine();
    writer_->WriteBlankLine();
}

bool StatsReportBody::checkPageBreak(bool halfLine)
{
    if (linesPerPage_ != 0 && writer_->LineWouldOverflow(halfLine)) {
        headerPending_ = true;
        return true;
    }
    return false;
}

// The header of a new page comes first; the write that finds the page
// nearly full still goes on this page and the next one is headed.
bool StatsReportBody::beforePagedWrite(bool halfLine)
{
    if (writer_ == nullptr)
        return false;
    if (headerPending_)
        writePageHeader();
    checkPageBreak(halfLine);
    return true;
}

bool StatsReportBody::WritePagedLine(const ReportCell& cell)
{
    return beforePagedWrite(false) && writer_->WriteLine(cell);
}

bool StatsReportBody::WritePagedRow(const ReportRow& row)
{
    return beforePagedWrite(false) && writer_->WriteTableRow(row);
}

bool StatsReportBody::WritePagedBlankLine()
{
    return beforePagedWrite(false) && writer_->WriteBlankLine();
}

bool StatsReportBody::WritePagedEmptyRow()
{
    return beforePagedWrite(true) && writer_->WriteEmptyRow();
}

int StatsReportBody::CountLinesPerPage()
{
    if (writer_ == nullptr)
        return 1;
    int lines = 0;
    bool full;
    do {
        full = writer_->WriteLine(ReportCell(KPString("8"), false, REPORT_ALIGN_LEFT));
        ++lines;
    } while (!full);
    return lines;
}

void StatsReportBody::Paginate(int linesPerPage, int charsPerLine)
{
    linesPerPage_ = linesPerPage;
    charsPerLine_ = charsPerLine;
    if (writer_ == nullptr)
        return;
    writer_->BeginReport();
    WriteBody();
    pageCount_ = writer_->GetPageCount();
    writer_->BeginReport();
    WriteBody();
}

void StatsReportBody::ExportText(const char* path)
{
    TWKBaseReport* previous = writer_;
    int linesPerPage = linesPerPage_;
    int charsPerLine = charsPerLine_;
    linesPerPage_ = 0;
    charsPerLine_ = 0;
    // Whatever happens, the printed writer is current again afterwards.
    struct Restore {
        StatsReportBody* body;
        TWKBaseReport* writer;
        int lines, chars;
        ~Restore()
        {
            body->writer_ = writer;
            body->linesPerPage_ = lines;
            body->charsPerLine_ = chars;
        }
    } restore{this, previous, linesPerPage, charsPerLine};
    std::unique_ptr<TWKTextReport> text(new TWKTextReport(path));
    writer_ = text.get();
    WriteBody();
    text->Close();
}

// ======================================================================
// Run warnings
// ======================================================================

static const char kDefaultTitle[] = "Run Warnings";

ReportWarningsBody::ReportWarningsBody() : warnings_(nullptr), title_(kDefaultTitle) {}

// The five columns of both tables: name, gap, count or record, gap, text.
static ReportRow warningRow(const KPString& name, const KPString& number, const KPString& text)
{
    ReportRow row;
    row.push_back(ReportCell(name, 10, REPORT_ALIGN_LEFT));
    row.push_back(ReportCell(KPString(), 2, REPORT_ALIGN_LEFT));
    row.push_back(ReportCell(number, 10, REPORT_ALIGN_RIGHT));
    row.push_back(ReportCell(KPString(), 2, REPORT_ALIGN_LEFT));
    row.push_back(ReportCell(text, 0, REPORT_ALIGN_LEFT));
    return row;
}

static ReportCell plainLine(const char* text)
{
    return ReportCell(KPString(text), false, REPORT_ALIGN_LEFT);
}

void ReportWarningsBody::WriteBody()
{
    Reset();
    TWKBaseReport* w = GetWriter();
    if (w == nullptr)
        return;
    WritePagedLine(ReportCell(title_, true, REPORT_ALIGN_CENTRE));
    w->WriteBlankLine();
    w->WriteEmptyRow();
    if (warnings_ == nullptr || warnings_->GetOccurrenceCount() == 0) {
        w->WriteLine(plainLine("No warnings"));
        return;
    }
    w->WriteLine(plainLine("Warning Statistics"));
    w->WriteTableRow(warningRow("Type", "Count", "Description"));
    KPString name, text;
    int count = 0;
    for (int i = 0; i < warnings_->GetCount(); ++i) {
        warnings_->Get(i, name, text, count);
        w->WriteTableRow(warningRow(name, KPString::format("%d", count), WarningOnOneLine(text).c_str()));
    }
    w->WriteBlankLine();
    w->WriteEmptyRow();
    w->WriteLine(plainLine("Warning Listing"));
    // Each number is a record of the table the type names (the input's or
    // the output's), not a line: a record may span lines.
    w->WriteTableRow(warningRow("Type", "Record", "Description"));
    int record = 0;
    for (int j = 0; j < warnings_->GetOccurrenceCount(); ++j) {
        warnings_->GetOccurrence(j, name, text, record);
        KPString line = record >= 1 ? KPString::format("%d ", record) : KPString();
        WritePagedRow(warningRow(name, line, WarningOnOneLine(text).c_str()));
    }
}
