// One line of a report, or one cell of a table row, as the report writers
// lay it out, and the writer interface the table reports are written against.
#ifndef APP_REPORTCELL_H
#define APP_REPORTCELL_H

#include <vector>

#include "core/kpstring.h"

// Font values as the window toolkit numbers them.
enum {
    REPORT_FAMILY_DEFAULT = 70,
    REPORT_STYLE_NORMAL = 90,
    REPORT_WEIGHT_NORMAL = 90,
    REPORT_WEIGHT_BOLD = 92
};

enum { REPORT_ALIGN_LEFT = 0, REPORT_ALIGN_CENTRE = 1, REPORT_ALIGN_RIGHT = 2 };

struct ReportCell {
    // A blank line: empty text, width 0, left, every flag off.
    ReportCell();
    // A text line: as wide as the page.
    ReportCell(const KPString& text, bool isTitle, int align, int pointSize = 0,
               int weight = REPORT_WEIGHT_NORMAL, int style = REPORT_STYLE_NORMAL,
               int family = REPORT_FAMILY_DEFAULT, const KPString& faceName = KPString());
    // A table cell of width characters (0: up to the right margin).
    ReportCell(const KPString& text, int width, int align, int pointSize = 0,
               int weight = REPORT_WEIGHT_NORMAL, int style = REPORT_STYLE_NORMAL,
               int family = REPORT_FAMILY_DEFAULT, const KPString& faceName = KPString());

    int width;         // in characters, measured as that many "8"s
    int align;         // REPORT_ALIGN_*; left text wraps
    bool isTitle;      // informative only: no writer changes its output for it
    bool advance;      // a text line moves down by its height once placed
    bool noWrap;       // left text stays on one line
    KPString text;     // 8-bit text (Windows-1252)
    int pointSize;     // 0: the report font's size
    int weight;
    int style;
    int family;        // kept but not applied: the report font's family rules
    KPString faceName; // kept but not applied
};

typedef std::vector<ReportCell> ReportRow;

// The report writer. Each write answers whether the page is now full.
class TWKBaseReport {
public:
    virtual ~TWKBaseReport();

    virtual void BeginReport() = 0;
    virtual void ResetReport() = 0;
    // Whether one more line (or half line) would run into the bottom margin.
    virtual bool LineWouldOverflow(bool halfLine) = 0;
    virtual void EndPage() = 0;
    // Left and right texts do not move down, so one of each share a line; the
    // caller then moves on with WriteBlankLine.
    virtual void WriteText(const KPString& text) = 0;
    virtual void WriteTextRight(const KPString& text) = 0;
    virtual bool WriteLine(const ReportCell& cell) = 0;
    virtual bool WriteTableRow(const ReportRow& row) = 0;
    virtual bool WriteBlankLine() = 0;
    // Half a line of space.
    virtual bool WriteEmptyRow() = 0;
    virtual int GetCharsPerLine() = 0;
    virtual int GetPageCount() = 0;
    // Pages count from 1.
    virtual bool RenderPage(int page) = 0;
};

#endif
