#include "baglabel/dlggoto.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "baglabel/util.h"
#include "baglabel/wxui.h"
#include "guitoolkit/textedge.h"

namespace {

// Room for the title bar's buttons beside the title.
constexpr int kTitleBarButtons = 100;

// Window managers cut a title wider than its window ("Print ...Goto"): the
// dialog is kept as wide as its title in a bold face, with the buttons.
int titleWidth(const wxDialog* dialog)
{
    wxFont bold = dialog->GetFont().Bold();
    int width = 0;
    dialog->GetTextExtent(dialog->GetTitle(), &width, nullptr, nullptr, nullptr, &bold);
    return width + kTitleBarButtons;
}

}  // namespace

DlgGoto::DlgGoto(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxASCII_STR("Print Preview Goto"))
{
    lGoto_ = new wxStaticText(this, IdPrompt, wxString());
    tbGoto_ = new wxTextCtrl(this, IdGoto, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    FilterNumberKeys(tbGoto_, true);
    SelectAllOnFocus(tbGoto_);
    spin_ = new wxSpinButton(this, IdSpin, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
    auto* ok = new wxButton(this, IdOk, wxASCII_STR("&OK"));
    ok->SetDefault();

    auto* entry = new wxBoxSizer(wxHORIZONTAL);
    entry->Add(tbGoto_, wxSizerFlags(1).Expand());
    entry->Add(spin_, wxSizerFlags().Expand());
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(lGoto_, wxSizerFlags().Border(wxALL, 8));
    top->Add(entry, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, 8));
    top->Add(ok, wxSizerFlags().Right().Border(wxALL, 8));
    top->SetMinSize(wxSize(titleWidth(this), -1));
    SetSizer(top);

    // With no Cancel button, wx would turn Esc and the title bar's close
    // into OK, and the page in the box (the first) would be taken.
    SetEscapeId(wxID_CANCEL);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            Close();
        else
            event.Skip();
    });
    Bind(wxEVT_BUTTON, &DlgGoto::onOk, this, IdOk);
    Bind(wxEVT_TEXT_ENTER, &DlgGoto::onOk, this, IdGoto);
    PairWithSpin(tbGoto_, spin_);
    setFromAndTo(1, 1);
    tbGoto_->SetFocus();
}

void DlgGoto::setFromAndTo(int lowest, int highest)
{
    lowest_ = lowest;
    highest_ = highest;
    spin_->SetRange(lowest, std::max(lowest, highest));
    spin_->SetValue(lowest);
    lGoto_->SetLabel(wxASCII_STR(("Goto page (from " + std::to_string(lowest) + " To " + std::to_string(highest) + ")").c_str()));
    tbGoto_->ChangeValue(wxASCII_STR(std::to_string(lowest).c_str()));
    tbGoto_->SelectAll();
    GetSizer()->SetSizeHints(this);
}

bool DlgGoto::getPage(int& page) const
{
    if (pageChosen_) page = pageSet_;
    return pageChosen_;
}

void DlgGoto::onOk(wxCommandEvent&)
{
    std::string typed = Util_Trim(WxToWin1252(tbGoto_->GetValue()));
    pageChosen_ = Util_IsNumber(typed);
    // A page far beyond the document still means its last page.
    pageSet_ = static_cast<int>(std::clamp(std::nearbyint(Util_SafeCDbl(typed)), -32768.0, 32767.0));
    EndDialog(wxID_OK);
}
