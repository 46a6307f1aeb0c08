// "Print Preview": one page of labels at a time, drawn by the printer's own
// print loop onto a picture of the printable area at the screen's
// resolution; paging, a goto dialog and printing.
#ifndef BAGLABEL_DLGPREVIEW_H
#define BAGLABEL_DLGPREVIEW_H

#include <wx/bitmap.h>
#include <wx/dialog.h>

class BagLabelSession;
class WxPrintDestination;
class wxScrolledWindow;
class wxStatusBar;
class wxToolBar;

class DlgPreview : public wxDialog {
public:
    enum {
        tbPrint = 3501,
        tbPrevPage = 3502,
        tbFirstPage = 3503,
        tbNextPage = 3504,
        tbLastPage = 3505,
        tbGotoPage = 3506,
        tbZoomIn = 3507,
        tbZoomOut = 3508,
        tbClose = 3509,
        IdPage = 3510
    };

    // The print settings (geometry, first page) are set by the caller.
    DlgPreview(wxWindow* parent, BagLabelSession& session, WxPrintDestination* destination);

    int currentPage() const { return page_; }
    bool zoomedIn() const { return zoomedIn_; }
    const wxBitmap& picture() const { return picture_; }
    wxToolBar* toolBar() const { return toolBar_; }
    wxStatusBar* statusBar() const { return status_; }

    // Runs a tool bar command as a click on the button would.
    void runCommand(int id);

private:
    long pageCount() const;
    void updateToolbar();
    void renderPage();
    void onTool(wxCommandEvent& event);
    void onPaintPage(wxPaintEvent& event);

    BagLabelSession& session_;
    WxPrintDestination* destination_;
    wxToolBar* toolBar_;
    wxScrolledWindow* pPage_;
    wxStatusBar* status_;
    wxBitmap picture_;
    int page_ = 1;
    bool zoomedIn_ = true;
};

#endif
