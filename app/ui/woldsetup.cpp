#include "app/ui/woldsetup.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "guitoolkit/textedge.h"

namespace {
const char kInformation[] = "This setup file contains settings for %d different sorts.\n%s";
const char kPleaseSelect[] = "Please select which sort you wish to load.";
}

WOldSetup::WOldSetup(const KPList<KPString>& sorts, const wxString& preselect, wxWindow* parent,
                     int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* info = new wxStaticBoxSizer(wxVERTICAL, this, wxASCII_STR("Information"));
    info->Add(new wxStaticText(info->GetStaticBox(), wxID_ANY,
                               wxString::Format(wxASCII_STR(kInformation), sorts.count(),
                                                wxASCII_STR(kPleaseSelect))),
              wxSizerFlags().Expand().Border(wxALL, 5));
    top->Add(info, wxSizerFlags().Expand().Border(wxALL, 5));

    auto* select = new wxStaticBoxSizer(wxVERTICAL, this, wxASCII_STR("Select"));
    list_ = new wxListBox(select->GetStaticBox(), SortList, wxDefaultPosition, wxSize(-1, 120));
    for (KPIterator<KPString> it(const_cast<KPList<KPString>&>(sorts)); it; ++it)
        list_->Append(Win1252ToWx(it.current().c_str()));
    int at = list_->FindString(preselect, true);
    if (at != wxNOT_FOUND)
        list_->SetSelection(at);
    else if (list_->GetCount() > 0)
        list_->SetSelection(0);
    select->Add(list_, wxSizerFlags(1).Expand().Border(wxALL, 5));
    top->Add(select, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, 5));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK), wxSizerFlags().Border(wxALL, 5));
    buttons->Add(new wxButton(this, wxID_CANCEL), wxSizerFlags().Border(wxALL, 5));
    top->Add(buttons, wxSizerFlags().Right());
    SetSizerAndFit(top);
    CentreOnParent();

    Bind(wxEVT_BUTTON, &WOldSetup::onOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, &WOldSetup::onCancel, this, wxID_CANCEL);
    Bind(wxEVT_LISTBOX_DCLICK, &WOldSetup::onOk, this, SortList);
}

void WOldSetup::onOk(wxCommandEvent&)
{
    selected_ = list_->GetStringSelection();
    finish(wxID_OK);
}

void WOldSetup::onCancel(wxCommandEvent&)
{
    selected_.clear();
    finish(wxID_CANCEL);
}

void WOldSetup::finish(int code)
{
    // A test's expectation answers the dialog without showing it modally.
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}
