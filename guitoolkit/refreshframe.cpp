#include "guitoolkit/refreshframe.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/refreshpanel.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

namespace {
const char kApplyFailed[] = "Error whilst applying changes:";
const char kCancelFailed[] = "Error whilst removing changes:";
}

RefreshableFrame::RefreshableFrame(RefreshableFrame** owner, wxWindow* parent, int id,
                                   const wxString& title, const wxPoint& pos, const wxSize& size,
                                   long style, long buttons)
    : OwnedFrame(parent, id, title, pos, size, style | wxMINIMIZE_BOX | wxTAB_TRAVERSAL,
              wxASCII_STR("RefreshableFrame")),
      owner_(owner), inner_(nullptr), panel_(nullptr), ok_(nullptr), apply_(nullptr),
      cancel_(nullptr), buttons_(buttons)
{
    if (AppIcon)
        SetIcon(*AppIcon);
    inner_ = new wxPanel(this, PanelId, wxDefaultPosition, wxDefaultSize,
                         wxTAB_TRAVERSAL | wxNO_BORDER, wxASCII_STR("panel"));
    if (owner_)
        *owner_ = this;
    Bind(wxEVT_BUTTON, &RefreshableFrame::onOk, this, OkId);
    Bind(wxEVT_BUTTON, &RefreshableFrame::onApply, this, ApplyId);
    Bind(wxEVT_BUTTON, &RefreshableFrame::onCancel, this, CancelId);
    Bind(wxEVT_CLOSE_WINDOW, &RefreshableFrame::onClose, this);
    BindEscapeTo(this, CancelId);
}

RefreshableFrame::~RefreshableFrame()
{
    // wx deletes a destroyed frame later; by then the record may hold the
    // frame that took its place.
    if (owner_ && *owner_ == this)
        *owner_ = nullptr;
}

void RefreshableFrame::SetPanel(RefreshablePanel* panel)
{
    if (!panel)
        throw TWKEx("RefreshableFrame", "No panel");
    panel_ = panel;

    wxPanel* strip = new wxPanel(inner_, PanelId, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxNO_BORDER, wxASCII_STR("panel"));
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    const wxSizerFlags each = wxSizerFlags(1).Expand().Border(wxALL, 2);
    if (buttons_ & wxOK)
        row->Add(ok_ = new wxButton(strip, OkId, wxASCII_STR("&OK")), each);
    if (buttons_ & wxAPPLY)
        row->Add(apply_ = new wxButton(strip, ApplyId, wxASCII_STR("&Apply")), each);
    if (buttons_ & wxCANCEL)
        row->Add(cancel_ = new wxButton(strip, CancelId, wxASCII_STR("&Cancel")), each);
    strip->SetSizer(row);

    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(panel_, wxSizerFlags(1).Expand());
    column->Add(strip, wxSizerFlags().Expand());
    inner_->SetSizer(column);

    wxBoxSizer* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(inner_, wxSizerFlags(1).Expand());
    SetSizerAndFit(whole);
    CentreOnParent();
}

template <class F>
bool RefreshableFrame::guarded(const char* prefix, F operation)
{
    try {
        operation();
        return true;
    } catch (TWKExCancel&) {
    } catch (TWKEx& e) {
        ShowErrorBox(this, wxASCII_STR(prefix) + Win1252ToWx(e.GetText()));
    }
    return false;
}

void RefreshableFrame::closeNow()
{
    Hide();
    Destroy();
}

void RefreshableFrame::onOk(wxCommandEvent&)
{
    if (panel_ && guarded(kApplyFailed, [this] { panel_->Apply(true); }))
        closeNow();
}

void RefreshableFrame::onApply(wxCommandEvent&)
{
    if (panel_)
        guarded(kApplyFailed, [this] { panel_->Apply(false); });
}

void RefreshableFrame::onCancel(wxCommandEvent&)
{
    if (panel_ && guarded(kCancelFailed, [this] { panel_->Cancel(); }))
        closeNow();
}

void RefreshableFrame::onClose(wxCloseEvent& event)
{
    if (event.CanVeto() && panel_ && !panel_->CanClose()) {
        event.Veto();
        return;
    }
    closeNow();
}
