#include "guitoolkit/preview.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/sizer.h>

#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

namespace {

const char kNothing[] = "Nothing to preview";
const char kNotUsable[] = "Unable to preview - maybe the printer is not setup";
const char kDefaultTitle[] = "Print Preview And Export";

} // namespace

wxPreviewAndExportControlBar::wxPreviewAndExportControlBar(wxPrintPreviewBase* preview, long buttons,
                                                           wxPreviewFrame* parent, const wxPoint& pos,
                                                           const wxSize& size, long style,
                                                           const wxString& name)
    : wxPreviewControlBar(preview, buttons, parent, pos, size, style, name), exportButton_(nullptr)
{
}

void wxPreviewAndExportControlBar::CreateButtons()
{
    wxPreviewControlBar::CreateButtons();
    if (!(m_buttonFlags & TWK_PREVIEW_EXPORT))
        return;
    // wx's Print is a picture whose text is only a tooltip: found by its id.
    wxWindow* print = FindWindow(wxID_PREVIEW_PRINT);
    wxSizer* row = print != nullptr ? print->GetContainingSizer() : nullptr;
    if (row == nullptr)
        return;
    size_t at = 0;
    while (at < row->GetItemCount() && row->GetItem(at)->GetWindow() != print)
        ++at;
    exportButton_ = new wxButton(this, ExportButtonId, wxASCII_STR("&Export..."), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, wxASCII_STR("button"));
    // The print button's height; its width would clip the text, since the
    // print button holds only a small picture.
    wxSize printSize = print->GetSize();
    exportButton_->SetInitialSize(
        wxSize(std::max(printSize.x, exportButton_->GetBestSize().x), printSize.y));
    row->Insert(at + 1, exportButton_, wxSizerFlags().Centre().Border(wxALL, 5));
    Layout();
}

wxPreviewAndExportFrame::wxPreviewAndExportFrame(wxPrintPreview* preview, wxWindow* parent,
                                                 const wxString& title, const wxPoint& pos,
                                                 const wxSize& size, long style, const wxString& name,
                                                 int exportCommandId)
    : wxPreviewFrame(preview, parent, title, pos, size, style, name), exportCommandId_(exportCommandId)
{
    Bind(wxEVT_BUTTON, &wxPreviewAndExportFrame::onExport, this,
         wxPreviewAndExportControlBar::ExportButtonId);
}

void wxPreviewAndExportFrame::CreateControlBar()
{
    long buttons = wxPREVIEW_DEFAULT;
    if (m_printPreview->GetPrintoutForPrinting() != nullptr)
        buttons |= wxPREVIEW_PRINT;
    if (exportCommandId_ != NoExport)
        buttons |= TWK_PREVIEW_EXPORT;
    m_controlBar = new wxPreviewAndExportControlBar(m_printPreview, buttons, this, wxPoint(0, 0),
                                                    wxSize(400, 40), wxTAB_TRAVERSAL,
                                                    wxASCII_STR("panel"));
    m_controlBar->CreateButtons();
}

void wxPreviewAndExportFrame::onExport(wxCommandEvent&)
{
    // The frame handles no such command: it climbs on to the window or
    // application object that owns it. The preview stays open, in front.
    wxCommandEvent command(wxEVT_BUTTON, exportCommandId_);
    command.SetEventObject(this);
    GetEventHandler()->ProcessEvent(command);
    Raise();
}

wxPreviewAndExportFrame* CreatePreviewFrame(wxPrintPreview* preview, wxWindow* parent, const char* title,
                                            int zoom, int exportCommandId)
{
    if (preview == nullptr)
        throw TWKEx("Error", kNothing);
    if (!preview->IsOk()) {
        delete preview;
        throw TWKEx("Error", kNotUsable);
    }
    preview->SetZoom(zoom);
    // Not owned by the caller's window: the preview lives until closed.
    auto* frame = new wxPreviewAndExportFrame(
        preview, nullptr, Win1252ToWx(title != nullptr ? title : kDefaultTitle), wxDefaultPosition,
        wxSize(640, 480), wxDEFAULT_FRAME_STYLE, wxASCII_STR("frame"), exportCommandId);
    if (AppIcon != nullptr)
        frame->SetIcon(*AppIcon);
    frame->Initialize();
    // In the middle of the window it was opened from (the screen without
    // one), once wx has widened it to its whole tool bar.
    wxSize size = frame->GetSize();
    size.IncTo(frame->GetMinSize());
    frame->SetSize(size);
    PlaceOverOwner(frame, parent);
    return frame;
}

wxPreviewAndExportFrame* CreatePrintPreview(wxWindow* parent, wxPrintout* previewPrintout,
                                            wxPrintout* printPrintout, wxPrintData* printData,
                                            const char* title, int zoom, int exportCommandId)
{
    if (previewPrintout == nullptr) {
        delete printPrintout;
        throw TWKEx("Error", kNothing);
    }
    wxPrintDialogData dialogData;
    if (printData != nullptr)
        dialogData.SetPrintData(*printData);
    return CreatePreviewFrame(new wxPrintPreview(previewPrintout, printPrintout, &dialogData), parent,
                              title, zoom, exportCommandId);
}

wxPreviewAndExportFrame* ShowPrintPreview(wxWindow* parent, wxPrintout* previewPrintout,
                                          wxPrintout* printPrintout, wxPrintData* printData,
                                          const char* title, int zoom, int exportCommandId)
{
    wxPreviewAndExportFrame* frame =
        CreatePrintPreview(parent, previewPrintout, printPrintout, printData, title, zoom, exportCommandId);
    frame->Show();
    // Raised: the window it was opened from keeps the keyboard otherwise,
    // though the preview has disabled it.
    frame->Raise();
    frame->SetFocus();
    return frame;
}
