// The report writer for printed pages. A layout pass (no device attached)
// stores every line and row written and notes where each page starts,
// measuring by character counts against a page measured once at
// construction; rendering replays one page at a time into whatever device a
// printout hands it (the preview canvas or the printer).
#ifndef APP_DCREPORT_H
#define APP_DCREPORT_H

#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/cmndata.h>
#include <wx/fontdata.h>
#include <wx/dcmemory.h>
#include <wx/print.h>

#include "app/reportcell.h"

// The printouts of the reports, titled "Printout". A print job may begin its
// document more than once (preview and print share a printout); only the
// first begins it.
class ReportPrintout : public wxPrintout {
public:
    ReportPrintout();
    bool OnBeginDocument(int startPage, int endPage) override;
    // Lays the report out before it is handed to a preview, so that a report
    // that cannot be printed raises TWKEx to the command that asked for it
    // rather than inside the window toolkit's print job.
    virtual void Prepare() {}

protected:
    void EndDocument() { documentBegun_ = false; }

private:
    bool documentBegun_;
};

// A printout of one page that draws nothing; used to learn a print job's
// resolutions and page size.
class RepPrintout : public ReportPrintout {
public:
    void OnBeginPrinting() override {}
    void OnPreparePrinting() override {}
    bool HasPage(int page) override { return page == 1; }
    bool OnPrintPage(int) override { return true; }
    void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
};

class TWKDCReport : public TWKBaseReport {
public:
    // Measures the report font ("8") and the page of the print data's paper
    // in the logical units every device is scaled to when the page is drawn.
    // Raises TWKEx "Unable to initialise printing" when the print data or
    // its page cannot be measured. The owner and the flag are not used.
    TWKDCReport(wxPrintData* printData, wxFontData* fontData, wxPrintout* owner = nullptr,
                bool unused = true);
    ~TWKDCReport() override;

    void BeginReport() override;
    void ResetReport() override;
    bool LineWouldOverflow(bool halfLine) override { return Advance(halfLine, true); }
    void EndPage() override;
    void WriteText(const KPString& text) override;
    void WriteTextRight(const KPString& text) override;
    bool WriteLine(const ReportCell& cell) override;
    bool WriteTableRow(const ReportRow& row) override;
    bool WriteBlankLine() override;
    bool WriteEmptyRow() override;
    int GetCharsPerLine() override;
    int GetPageCount() override { return static_cast<int>(pageStarts_.size()); }
    bool RenderPage(int page) override;

    // Draws on the printout's device from now on (scaled to its page), or,
    // with null, lays out by character counts again.
    void AttachPrintout(wxPrintout* printout, wxFontData* fontData);
    void SetLinesPerPage(int lines) { linesPerPage_ = lines; }

    // Cuts from rest the next piece that fits available units, one "8" of
    // charWidth per character; the piece may pass available by one
    // character, and always takes at least one.
    static void TakeLine(bool noWrap, int available, int charWidth, wxString& line,
                         wxString& rest);

    int GetCharWidth() const { return charWidth_; }
    int GetCharHeight() const { return charHeight_; }
    int GetPageWidth() const { return dc_ ? pageWidth_ : savedPageWidth_; }
    int GetPageHeight() const { return dc_ ? pageHeight_ : savedPageHeight_; }
    int GetTopMargin() const { return topMargin_; }
    int GetY() const { return y_; }
    // Index of the first stored line of each page.
    const std::vector<int>& GetPageStarts() const { return pageStarts_; }

private:
    TWKDCReport(const TWKDCReport&) = delete;
    TWKDCReport& operator=(const TWKDCReport&) = delete;

    void measurePage(wxPrintData* printData, wxFontData* fontData);
    void SetupDC(wxDC* dc, wxPrintout* printout, wxFontData* fontData, bool measure);
    void MeasureText(const wxString& text, wxCoord* width, wxCoord* height);
    void ApplyCellFont(const ReportCell& cell);
    int placeWrapped(const ReportCell& cell, const wxString& text, int x, int available,
                     bool stack, wxString& placed, wxCoord* lastHeight);
    bool LayoutTextLine(const ReportCell& cell);
    bool LayoutTableRow(const ReportRow& row);
    bool Advance(bool halfLine, bool queryOnly);
    void StartPendingPage();
    bool pageFullAt(int y) const { return y >= GetPageHeight() - topMargin_; }

    wxDC* dc_;  // attached device, not owned; null while laying out
    std::unique_ptr<wxFontData> fontData_;
    // The measuring device: a page of the paper at the screen's resolution,
    // the scale at which the preview draws at 100%.
    wxBitmap measureBitmap_;
    std::unique_ptr<wxMemoryDC> measureDC_;
    int charWidth_, charHeight_;
    int savedPageWidth_, savedPageHeight_;
    int linesPerPage_;
    bool pageFull_;
    int pageWidth_, pageHeight_;
    int topMargin_, leftMargin_;
    int y_;
    std::vector<int> pageStarts_;
    std::vector<ReportRow> lines_;
};

// Report font values as stored (the toolkit's older numbering: 90 normal,
// 91 light, 92 bold) to the weight wx now takes, and back.
wxFontWeight ReportWeightToWx(int weight);
int WxWeightToReport(int wxWeight);

#endif
