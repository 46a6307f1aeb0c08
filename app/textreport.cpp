#include "app/textreport.h"

#include <cerrno>
#include <cstring>

#include "core/twkex.h"

static const char kSource[] = "TWKTextReport";
static const char kCannotOpen[] = "Could not open for writing";
static const char kCannotWrite[] = "Could not write";
static const char kCRLF[] = "\r\n";
static const int kMaxUnderline = 80;


TWKTextReport::TWKTextReport(const char* path) : path_(path)
{
    if (!file_.Open(path))
        fail(kCannotOpen, errno);
}

TWKTextReport::~TWKTextReport() {}

void TWKTextReport::fail(const char* message, int err)
{
    KPString detail = path_;
    if (err != 0 && std::strcmp(message, kCannotOpen) != 0)
        detail += KPString(": ") + std::strerror(err);
    file_.Discard();
    throw TWKEx(kSource, message, detail.c_str());
}

void TWKTextReport::write(const KPString& text)
{
    if (!file_.IsOpen())
        fail(kCannotWrite, EBADF);
    if (!file_.Write(text.c_str(), static_cast<size_t>(text.length())))
        fail(kCannotWrite, errno);
}

void TWKTextReport::Close()
{
    if (!file_.IsOpen())
        fail(kCannotWrite, EBADF);
    if (!file_.Commit())
        fail(kCannotWrite, errno);
}

void TWKTextReport::WriteText(const KPString& text)
{
    write(text + kCRLF);
}

bool TWKTextReport::WriteLine(const ReportCell& cell)
{
    write(cell.text + kCRLF);
    if (cell.weight == REPORT_WEIGHT_BOLD) {
        int n = cell.text.length() < kMaxUnderline ? cell.text.length() : kMaxUnderline;
        write(KPString('-', n) + kCRLF);
    }
    return false;
}

bool TWKTextReport::WriteTableRow(const ReportRow& row)
{
    KPString line;
    for (const ReportCell& cell : row) {
        int n = ColumnChars(cell.width) - cell.text.length();
        if (n <= 0) {
            line += cell.text;
            continue;
        }
        switch (cell.align) {
        case REPORT_ALIGN_RIGHT:
            line += KPString(' ', n) + cell.text;
            break;
        case REPORT_ALIGN_CENTRE:
            line += KPString(' ', n / 2) + cell.text + KPString(' ', n - n / 2);
            break;
        default:
            line += cell.text + KPString(' ', n);
            break;
        }
    }
    int end = line.length();
    while (end > 0 && line[end - 1] == ' ')
        --end;
    if (end > 0)
        write(line.substr(0, end) + kCRLF);
    return false;
}

bool TWKTextReport::WriteBlankLine()
{
    write(kCRLF);
    return false;
}
