// The program's own table reports, written once against TWKBaseReport and
// produced as printed pages (through StatsReport) or as a text file.
// StatsReportBody holds the pagination: a page header with the date and
// "Page n of m" on every page of a printed report, the date alone in text.
#ifndef APP_STATSBODY_H
#define APP_STATSBODY_H

#include <ctime>

#include "app/reportcell.h"

class Warnings;

class StatsReportBody {
public:
    StatsReportBody();
    virtual ~StatsReportBody();

    // Writes the whole report through the paged and plain writes below.
    virtual void WriteBody() = 0;
    // Starts the body again: a header is due and no page is headed yet.
    virtual void Reset();
    // Writes the report, unpaginated, to a text file that replaces path.
    // A file that cannot be written raises TWKEx and leaves any old one.
    virtual void ExportText(const char* path);
    bool IsHeaderPending() const { return headerPending_; }

    // The writer the body goes to (not owned); none writes nothing.
    void SetWriter(TWKBaseReport* writer) { writer_ = writer; }
    TWKBaseReport* GetWriter() const { return writer_; }

    // How many lines of the report font fill a page of the writer: writes
    // lines of "8" until the writer says the page is full (at least 1).
    int CountLinesPerPage();
    // Lays the body out twice on the writer, paginated at linesPerPage
    // (0: no pagination): once to count the pages, then again so every
    // header carries the final count.
    void Paginate(int linesPerPage, int charsPerLine);
    int GetPageCount() const { return pageCount_; }
    int GetCharsPerLine() const { return charsPerLine_; }

    // The time the headers show; 0 takes the current time at each header.
    void SetReportTime(std::time_t t) { reportTime_ = t; }

protected:
    bool WritePagedLine(const ReportCell& cell);
    bool WritePagedRow(const ReportRow& row);
    bool WritePagedBlankLine();
    bool WritePagedEmptyRow();

private:
    void writePageHeader();
    bool checkPageBreak(bool halfLine);
    bool beforePagedWrite(bool halfLine);

    bool headerPending_;
    TWKBaseReport* writer_;
    int pageCount_;
    int linesPerPage_;
    int pageNumber_;
    int charsPerLine_;
    std::time_t reportTime_;
};

// "Run Warnings": each distinct warning with its count, then every recorded
// occurrence with its record number.
class ReportWarningsBody : public StatsReportBody {
public:
    ReportWarningsBody();

    // The collection to report (not owned); none reports "No warnings".
    void SetWarnings(const Warnings* warnings) { warnings_ = warnings; }
    void SetTitle(const KPString& title) { title_ = title; }

    void WriteBody() override;

private:
    const Warnings* warnings_;
    KPString title_;
};

// The header's date: local time in the asctime layout without its line end.
KPString ReportDateText(std::time_t t);

#endif
