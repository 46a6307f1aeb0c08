#include "baglabel/dlgpreview.h"

#include <vector>

#include <wx/accel.h>
#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "baglabel/dlggoto.h"
#include "baglabel/dlgprint.h"
#include "baglabel/errors.h"
#include "baglabel/forms/wxprint.h"
#include "baglabel/session.h"
#include "baglabel/wxui.h"
#include "guitoolkit/winhelpers.h"

namespace {

// Room around the picture inside its frame, twips.
constexpr int kPictureRoom = 100;

wxBitmap toolImage(const char* id)
{
    return wxArtProvider::GetBitmap(wxASCII_STR(id), wxASCII_STR(wxART_TOOLBAR), wxSize(16, 16));
}

}  // namespace

DlgPreview::DlgPreview(wxWindow* parent, BagLabelSession& session, WxPrintDestination* destination)
    : wxDialog(parent, wxID_ANY, wxASCII_STR("Print Preview"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX),
      session_(session),
      destination_(destination)
{
    toolBar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxTB_HORIZONTAL | wxTB_TEXT | wxTB_FLAT | wxTB_NODIVIDER);
    toolBar_->AddTool(tbPrint, wxASCII_STR("Print..."), toolImage(wxART_PRINT));
    toolBar_->AddSeparator();
    toolBar_->AddTool(tbPrevPage, wxASCII_STR("Prev Page"), toolImage(wxART_GO_BACK), wxString(), wxITEM_DROPDOWN);
    auto* first = new wxMenu;
    first->Append(tbFirstPage, wxASCII_STR("First Page"));
    toolBar_->SetDropdownMenu(tbPrevPage, first);
    toolBar_->AddTool(tbNextPage, wxASCII_STR("Next Page"), toolImage(wxART_GO_FORWARD), wxString(),
                      wxITEM_DROPDOWN);
    auto* last = new wxMenu;
    last->Append(tbLastPage, wxASCII_STR("Last Page"));
    toolBar_->SetDropdownMenu(tbNextPage, last);
    toolBar_->AddTool(tbGotoPage, wxASCII_STR("Goto Page"), toolImage(wxART_GOTO_LAST));
    toolBar_->AddSeparator();
    toolBar_->AddTool(tbZoomIn, wxASCII_STR("Zoom In"), toolImage(wxART_PLUS));
    toolBar_->AddTool(tbZoomOut, wxASCII_STR("Zoom Out"), toolImage(wxART_MINUS));
    toolBar_->AddSeparator();
    toolBar_->AddTool(tbClose, wxASCII_STR("Close"), toolImage(wxART_CLOSE));
    toolBar_->Realize();

    pPage_ = new wxScrolledWindow(this, IdPage, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
    pPage_->SetBackgroundColour(*wxLIGHT_GREY);
    // A page larger than the window shows at once that it scrolls.
    KeepScrollBarsShown(pPage_);
    pPage_->SetScrollRate(TwipsToPixelsX(150), TwipsToPixelsY(150));
    pPage_->Bind(wxEVT_PAINT, &DlgPreview::onPaintPage, this);

    status_ = new wxStatusBar(this, wxID_ANY, 0);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(toolBar_, wxSizerFlags().Expand());
    top->Add(pPage_, wxSizerFlags(1).Expand());
    top->Add(status_, wxSizerFlags().Expand());
    SetSizer(top);

    Bind(wxEVT_TOOL, &DlgPreview::onTool, this, tbPrint, tbClose);
    // The tool bar's buttons take no keyboard focus (not by Tab either), so
    // every button has keys of its own; the paging keys work with Ctrl too,
    // as in wx's own preview. Up and Down still scroll the page.
    const struct {
        int flags, key, id;
    } keys[] = {
        {wxACCEL_NORMAL, WXK_PAGEDOWN, tbNextPage}, {wxACCEL_CTRL, WXK_PAGEDOWN, tbNextPage},
        {wxACCEL_NORMAL, WXK_RIGHT, tbNextPage},    {wxACCEL_NORMAL, WXK_PAGEUP, tbPrevPage},
        {wxACCEL_CTRL, WXK_PAGEUP, tbPrevPage},     {wxACCEL_NORMAL, WXK_LEFT, tbPrevPage},
        {wxACCEL_NORMAL, WXK_HOME, tbFirstPage},    {wxACCEL_CTRL, WXK_HOME, tbFirstPage},
        {wxACCEL_NORMAL, WXK_END, tbLastPage},      {wxACCEL_CTRL, WXK_END, tbLastPage},
        {wxACCEL_CTRL, 'G', tbGotoPage},            {wxACCEL_CTRL, 'P', tbPrint},
        {wxACCEL_NORMAL, '+', tbZoomIn},            {wxACCEL_SHIFT, '=', tbZoomIn},
        {wxACCEL_NORMAL, WXK_NUMPAD_ADD, tbZoomIn},
        {wxACCEL_NORMAL, '-', tbZoomOut},           {wxACCEL_NORMAL, WXK_NUMPAD_SUBTRACT, tbZoomOut},
    };
    std::vector<wxAcceleratorEntry> table;
    for (const auto& k : keys)
        table.emplace_back(k.flags, k.key, k.id);
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(table.size()), table.data()));
    // Esc closes the preview as its Close tool does (it has no Cancel
    // button for the dialog's own Esc to press).
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
            EndDialog(wxID_CLOSE);
        else
            event.Skip();
    });

    page_ = 1;
    zoomedIn_ = true;
    session_.printer.setCopies(1);
    updateToolbar();
    renderPage();

    // The whole width of a page, and as much of its height as the screen
    // leaves room for.
    wxRect screen = wxDisplay(static_cast<unsigned>(std::max(0, wxDisplay::GetFromWindow(parent)))).GetClientArea();
    wxSize want(picture_.GetWidth() + TwipsToPixelsX(2 * kPictureRoom) + 40,
                picture_.GetHeight() + toolBar_->GetBestSize().y + status_->GetBestSize().y + 40);
    SetClientSize(wxSize(std::min(want.x, screen.width * 9 / 10), std::min(want.y, screen.height * 9 / 10)));
    CentreOnParent();
}

long DlgPreview::pageCount() const
{
    try {
        return session_.bagFile.isOpen() ? session_.printer.pageCount() : 0;
    } catch (const BagLabelError&) {
        // A layout without a slot: the main window refuses it before here.
        return 0;
    }
}

void DlgPreview::updateToolbar()
{
    long count = pageCount();
    toolBar_->EnableTool(tbPrevPage, page_ != 1);
    toolBar_->EnableTool(tbNextPage, page_ < count);
    toolBar_->EnableTool(tbGotoPage, true);
    toolBar_->EnableTool(tbZoomIn, !zoomedIn_);
    toolBar_->EnableTool(tbZoomOut, zoomedIn_);
    status_->SetStatusText(wxASCII_STR(("Page " + std::to_string(page_) + " of " + std::to_string(count)).c_str()));
}

void DlgPreview::renderPage()
{
    long count = pageCount();
    if (page_ > count) page_ = static_cast<int>(count);
    if (page_ <= 0) page_ = 1;
    bool hasRecords = false;
    try {
        hasRecords = session_.bagFile.isOpen() && session_.bagFile.recordCount() > 0;
        if (hasRecords) picture_ = DrawLabelPage(session_.printer, page_, ScreenDpi());
    } catch (const std::exception& e) {
        ShowProgramError(this, std::string("Error: ") + e.what());
        hasRecords = false;
    }
    if (!hasRecords) {
        // The empty page, white.
        PageGeometry g = session_.printer.geometry();
        picture_ = wxBitmap(std::max(1, TwipsToPixelsX(g.pageWidth)), std::max(1, TwipsToPixelsY(g.pageHeight)), 24);
        wxMemoryDC dc(picture_);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    int room = TwipsToPixelsX(kPictureRoom);
    pPage_->SetVirtualSize(picture_.GetWidth() + 2 * room, picture_.GetHeight() + 2 * room);
    pPage_->Refresh();
}

void DlgPreview::runCommand(int id)
{
    switch (id) {
    case tbPrint: {
        DlgPrint dlg(this, session_, destination_);
        dlg.ShowModal();
        break;
    }
    case tbPrevPage:
        --page_;
        renderPage();
        break;
    case tbNextPage:
        ++page_;
        renderPage();
        break;
    case tbFirstPage:
        page_ = 1;
        renderPage();
        break;
    case tbLastPage:
        page_ = static_cast<int>(pageCount());
        renderPage();
        break;
    case tbGotoPage: {
        DlgGoto dlg(this);
        // The box starts at the lowest page.
        dlg.setFromAndTo(1, static_cast<int>(pageCount()));
        dlg.ShowModal();
        dlg.getPage(page_);
        renderPage();
        break;
    }
    case tbZoomIn:
        zoomedIn_ = true;
        renderPage();
        break;
    case tbZoomOut:
        zoomedIn_ = false;
        renderPage();
        break;
    case tbClose:
        EndDialog(wxID_CLOSE);
        return;
    default:
        return;
    }
    updateToolbar();
}

void DlgPreview::onTool(wxCommandEvent& event)
{
    // A key does what its button does, and nothing while the button is
    // disabled. First and Last Page are the drop-down menus' items and
    // follow their buttons.
    int id = event.GetId();
    int button = id == tbFirstPage ? tbPrevPage : id == tbLastPage ? tbNextPage : id;
    if (!toolBar_->GetToolEnabled(button))
        return;
    runCommand(id);
}

void DlgPreview::onPaintPage(wxPaintEvent&)
{
    wxPaintDC dc(pPage_);
    pPage_->DoPrepareDC(dc);
    int room = TwipsToPixelsX(kPictureRoom);
    if (picture_.IsOk()) {
        // A thin edge and shadow so the white page stands off the grey.
        dc.SetPen(*wxGREY_PEN);
        dc.SetBrush(*wxGREY_BRUSH);
        dc.DrawRectangle(room + 3, room + 3, picture_.GetWidth(), picture_.GetHeight());
        dc.DrawBitmap(picture_, room, room);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(room - 1, room - 1, picture_.GetWidth() + 2, picture_.GetHeight() + 2);
    }
}
