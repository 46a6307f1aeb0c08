#include "guitoolkit/refreshnotebook.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "core/refresh.h"
#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/refreshpanel.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

namespace {

const char kApplyFailed[] = "Error whilst applying changes:";
const char kBadRemove[] = "Bad removePage index.";

// Holds the refresher while the pages apply, so that their changes do not
// each refresh the model's observers; lets go once, on whichever way out.
class RefreshHold {
public:
    explicit RefreshHold(RefresherBase* refresher) : refresher_(refresher)
    {
        if (refresher_)
            refresher_->Hold(true);
    }
    ~RefreshHold() { release(); }
    void release()
    {
        if (refresher_)
            refresher_->Hold(false);
        refresher_ = nullptr;
    }

private:
    RefreshHold(const RefreshHold&) = delete;
    RefreshHold& operator=(const RefreshHold&) = delete;
    RefresherBase* refresher_;
};

// The window with this id below root, not looking inside other top-level
// windows (a page's open dialogs).
wxWindow* findInPage(wxWindow* root, int id)
{
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (child->GetId() == id)
            return child;
        if (wxWindow* found = findInPage(child, id))
            return found;
    }
    return nullptr;
}

} // namespace

RefreshableNotebook::RefreshableNotebook(RefreshableNotebook** owner, wxWindow* parent, int id,
                                         const wxString& title, const wxPoint& pos,
                                         const wxSize& size, long style,
                                         RefresherBase* refresher)
    : OwnedFrame(parent, id, title, pos, size, style | wxMINIMIZE_BOX, wxASCII_STR("frame")),
      owner_(owner), inner_(nullptr), notebook_(nullptr), notebookRow_(nullptr),
      refresher_(refresher), ok_(nullptr), apply_(nullptr), cancel_(nullptr)
{
    inner_ = new wxPanel(this, PanelId, wxDefaultPosition, wxDefaultSize,
                         wxTAB_TRAVERSAL | wxNO_BORDER, wxASCII_STR("panel"));
    if (AppIcon)
        SetIcon(*AppIcon);
    notebook_ = new wxNotebook(inner_, NotebookId, wxDefaultPosition, wxDefaultSize, 0,
                               wxASCII_STR("notebook"));
    notebookRow_ = new wxBoxSizer(wxHORIZONTAL);
    notebookRow_->Add(notebook_, wxSizerFlags(1).Expand().Border(wxALL, 1));
    if (owner_)
        *owner_ = this;
    Bind(wxEVT_BUTTON, &RefreshableNotebook::onOk, this, OkId);
    Bind(wxEVT_BUTTON, &RefreshableNotebook::onApply, this, ApplyId);
    Bind(wxEVT_BUTTON, &RefreshableNotebook::onCancel, this, CancelId);
    BindEscapeTo(this, CancelId);
}

RefreshableNotebook::~RefreshableNotebook() noexcept
{
    // As a frame's: the record may already hold the one that took its place.
    if (owner_ && *owner_ == this)
        *owner_ = nullptr;
}

void RefreshableNotebook::AddPage(RefreshablePanel* panel)
{
    pages_.append(panel);
    notebook_->AddPage(panel, panel->GetName(), true);
}

void RefreshableNotebook::CreateButtons()
{
    if (notebook_->GetPageCount() > 0)
        notebook_->SetSelection(0);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(ok_ = new wxButton(inner_, OkId, wxASCII_STR("&OK")));
    row->Add(apply_ = new wxButton(inner_, ApplyId, wxASCII_STR("&Apply")));
    row->Add(cancel_ = new wxButton(inner_, CancelId, wxASCII_STR("&Cancel")));

    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(notebookRow_, wxSizerFlags(1).Expand().Border(wxALL, 1));
    column->Add(row);
    inner_->SetSizer(column);

    wxBoxSizer* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(inner_, wxSizerFlags(1).Expand());
    SetSizerAndFit(whole);
    CentreOnParent();
}

void RefreshableNotebook::SetSelection(int page)
{
    notebook_->SetSelection(page);
}

void RefreshableNotebook::RemovePage(int index)
{
    if (index >= pages_.count())
        throw TWKEx(kBadRemove);
    RefreshablePanel* panel = pages_[index];  // a negative index throws here
    notebook_->RemovePage(index);
    pages_.remove(index);
    panel->Destroy();
}

bool RefreshableNotebook::ApplyAll(bool final)
{
    RefreshHold hold(refresher_);
    try {
        for (int i = 0; i < pages_.count(); ++i) {
            RefreshablePanel* page = pages_[i];
            if (!page)
                continue;
            wxString message;
            int focusId = 0;
            if (page->Validate(focusId, message))
                continue;
            notebook_->SetSelection(i);
            ShowErrorBox(this, message);
            if (focusId != 0)
                if (wxWindow* control = findInPage(page, focusId))
                    control->SetFocus();
            return false;
        }
        for (int i = 0; i < pages_.count(); ++i)
            if (pages_[i])
                pages_[i]->Apply(final);
        if (refresher_) {
            hold.release();
            refresher_->RefreshAll();
        }
    } catch (TWKExCancel&) {
        return false;
    } catch (TWKEx& e) {
        hold.release();
        ShowErrorBox(this, wxASCII_STR(kApplyFailed) + Win1252ToWx(e.GetText()));
        return false;
    }
    SendSettingsApplied(this);
    return true;
}

void RefreshableNotebook::onOk(wxCommandEvent&)
{
    if (ApplyAll(true)) {
        Hide();
        Destroy();
    }
}

void RefreshableNotebook::onApply(wxCommandEvent&)
{
    ApplyAll(false);
}

void RefreshableNotebook::onCancel(wxCommandEvent&)
{
    Hide();
    Destroy();
}
