// The printouts that put reports on paper and in the print preview:
// ViewReport draws a service report's template through the report
// formatter; StatsReport paginates and draws one of the program's own table
// reports (ReportWarnings: "Run Warnings") through TWKDCReport.
#ifndef APP_PRINTOUTS_H
#define APP_PRINTOUTS_H

#include <memory>

#include <wx/cmndata.h>
#include <wx/print.h>

#include "app/ui/dcreport.h"
#include "app/statsbody.h"
#include "core/report.h"
#include "core/warnings.h"

class ViewReport : public ReportPrintout {
public:
    // Exactly one of templateText (the report text) and templatePath (a file
    // holding it) is given. The print data is not used.
    ViewReport(wxPrintData* printData, wxFontData* reportFont, const char* templateText,
               const char* templatePath);
    ~ViewReport() override;

    // Raises TWKEx "Error getting the report" when the report has no page.
    void Prepare() override;

    void OnPreparePrinting() override;
    void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
    bool HasPage(int page) override { return page >= 1 && page <= pageCount_; }
    bool OnPrintPage(int page) override;

    int GetPageCount() const { return pageCount_; }
    // The formatter's last error, empty when none.
    const KPString& GetErrorText() const { return errorText_; }

private:
    void PrepareLayout();
    void StopLayout();
    bool RenderNextPage(wxDC* dc);
    bool SkipPage();
    int countPages();
    static void measure(void* user, const char* text, int* width, int* height);

    wxFontData fontData_;
    KPString template_;
    bool fromFile_;
    bool layoutActive_;
    bool renderingOn_;
    int pageCount_;  // -1 until counted
    bool countedOnDevice_;  // the count was made on the job's device
    int lastPrintedPage_;
    double margin_, width_, height_;
    int x_, y_;
    KPString errorText_;
    wxDC* measureDC_;  // the device the formatter measures on, or none
    RPT_Context ctx_;
};

class StatsReport : public ReportPrintout {
public:
    // The settings are the report settings of the main window (not owned).
    StatsReport(StatsReportBody& body, wxPrintData* printData, wxFontData* fontData);
    ~StatsReport() override;

    // Lays the report out for printing. Raises TWKEx "Unable to initialise
    // the printer - maybe a printer is not set up?" for unusable print data
    // and the errors of TWKDCReport.
    void Prepare() override;
    void OnPreparePrinting() override;
    void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
    bool HasPage(int page) override;
    bool OnPrintPage(int page) override;

    void ExportText(const char* path) { body_.ExportText(path); }
    bool IsHeaderPending() const { return body_.IsHeaderPending(); }
    // The printed layout of the last preparation, or none.
    TWKDCReport* GetDCReport() const { return dcReport_.get(); }
    // Why the last preparation inside a print job failed, empty when none.
    const KPString& GetErrorText() const { return errorText_; }

private:
    StatsReportBody& body_;
    std::unique_ptr<TWKDCReport> dcReport_;
    wxPrintData* printData_;
    wxFontData* fontData_;
    bool preparedAhead_;
    KPString errorText_;
};

// The body is a base listed first, so it exists before StatsReport holds it.
struct ReportWarningsBodyHolder {
    ReportWarningsBody warningsBody;
};

class ReportWarnings : private ReportWarningsBodyHolder, public StatsReport {
public:
    ReportWarnings(wxPrintData* printData, wxFontData* fontData)
        : StatsReport(warningsBody, printData, fontData)
    {
    }

    void SetWarnings(const Warnings* warnings) { warningsBody.SetWarnings(warnings); }
    // Reports a copy of the warnings as they are now: a preview left open
    // shows that run's, whatever the next run collects.
    void KeepWarnings(const Warnings& warnings)
    {
        kept_ = std::make_unique<Warnings>(warnings);
        warningsBody.SetWarnings(kept_.get());
    }
    void SetTitle(const KPString& title) { warningsBody.SetTitle(title); }
    void SetReportTime(std::time_t t) { warningsBody.SetReportTime(t); }

private:
    std::unique_ptr<Warnings> kept_;
};

// Opens a print preview of a report: the first printout is shown, the
// second printed from the preview's Print button. Takes both printouts.
// The report is laid out first, so a report that cannot be printed raises
// TWKEx here and no window opens. Returns the preview's frame.
wxFrame* ShowReportPreview(wxWindow* parent, ReportPrintout* forPreview,
                           ReportPrintout* forPrinting, wxPrintData* printData,
                           const wxString& title, int zoom);

#endif
