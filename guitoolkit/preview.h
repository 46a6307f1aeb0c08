// Print preview with an optional "Export..." button beside "Print": pressing
// it sends a button command with the caller's id on through the usual
// command path (to the window or application object that owns it), so the
// previewed report can be exported. Preview works without a printer set up.
#ifndef GUITOOLKIT_PREVIEW_H
#define GUITOOLKIT_PREVIEW_H

#include <wx/print.h>

class wxButton;

// Control-bar flag of this toolkit beside wx's wxPREVIEW_* flags (1 to 64):
// ask for the export button.
enum { TWK_PREVIEW_EXPORT = 0x80 };

class wxPreviewAndExportControlBar : public wxPreviewControlBar {
public:
    // wx's own bar uses the ids 1 to 10 (9 zooms in), so the export button
    // has one of the toolkit's own.
    enum { ExportButtonId = 6690 };

    wxPreviewAndExportControlBar(wxPrintPreviewBase* preview, long buttons, wxPreviewFrame* parent,
                                 const wxPoint& pos, const wxSize& size, long style,
                                 const wxString& name);

    // wx's buttons, then "Export..." right after "Print" when the flags ask
    // for it and there is a Print button.
    void CreateButtons() override;

    // Null until created.
    wxButton* GetExportButton() const { return exportButton_; }

private:
    wxButton* exportButton_;
};

class wxPreviewAndExportFrame : public wxPreviewFrame {
public:
    enum { NoExport = -3 };

    // Takes the preview, as wxPreviewFrame does.
    wxPreviewAndExportFrame(wxPrintPreview* preview, wxWindow* parent, const wxString& title,
                            const wxPoint& pos, const wxSize& size, long style,
                            const wxString& name, int exportCommandId);

    void CreateControlBar() override;

private:
    void onExport(wxCommandEvent& event);

    int exportCommandId_;
};

// The preview frame over the preview, hidden, 640 by 480 (wider when its
// tool bar needs it) and centred over the parent's window, or the screen
// without one; the frame is not the parent's child. A null title gives
// "Print Preview And Export". Takes the preview.
// Raises TWKEx "Error: Nothing to preview" for a null one and "Error: Unable
// to preview - maybe the printer is not setup" for one that is not usable.
wxPreviewAndExportFrame* CreatePreviewFrame(wxPrintPreview* preview, wxWindow* parent,
                                            const char* title, int zoom, int exportCommandId);
// The same over two printouts (taken): the first shown, the second printed
// from the Print button (null: no Print button).
wxPreviewAndExportFrame* CreatePrintPreview(wxWindow* parent, wxPrintout* previewPrintout,
                                            wxPrintout* printPrintout, wxPrintData* printData,
                                            const char* title, int zoom, int exportCommandId);
// CreatePrintPreview, then shows the frame, raised, and gives it the focus.
wxPreviewAndExportFrame* ShowPrintPreview(wxWindow* parent, wxPrintout* previewPrintout,
                                          wxPrintout* printPrintout, wxPrintData* printData,
                                          const char* title, int zoom, int exportCommandId);

#endif
