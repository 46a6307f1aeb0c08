#include "app/ui/wadvanced.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/mainwindowops.h"
#include "app/psrun.h"
#include "engine/llpsstore.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"

namespace {

// A 9 by 9 double chevron pointing up.
const char* const kChevron[] = {
    "9 9 2 1",
    "  c None",
    "# c #000000",
    "    #    ",
    "   ###   ",
    "  ## ##  ",
    " ##   ## ",
    "    #    ",
    "   ###   ",
    "  ## ##  ",
    " ##   ## ",
    "         ",
};

KPString bytes(const wxString& text)
{
    return KPString(WxToWin1252(text).c_str());
}

} // namespace

WAdvanced::WAdvanced(std::shared_ptr<PSRun> run, wxWindow* parent, int id, const wxPoint& pos,
                     const wxSize& size, long style, const wxString& name)
    : RefreshablePanel(run.get(), parent, id, pos, size, style, name), run_(std::move(run)),
      sequential_(nullptr)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);

    auto* left = new wxStaticBoxSizer(wxVERTICAL, this, wxASCII_STR("Available To Run"));
    available_ = new wxListBox(left->GetStaticBox(), Available, wxDefaultPosition, wxSize(250, 200));
    add_ = new wxButton(left->GetStaticBox(), Add, wxASCII_STR("&Add"));
    left->Add(available_, wxSizerFlags(1).Expand().Border(wxALL, 4));
    left->Add(add_, wxSizerFlags().Border(wxALL, 4));
    row->Add(left, wxSizerFlags(1).Expand().Border(wxALL, 4));

    auto* right = new wxStaticBoxSizer(wxVERTICAL, this, wxASCII_STR("Selected To Run"));
    selected_ = new wxListBox(right->GetStaticBox(), Selected, wxDefaultPosition, wxSize(250, 200));
    right->Add(selected_, wxSizerFlags(1).Expand().Border(wxALL, 4));
    if (ProductId == 10 || ProductId == 11) {
        sequential_ = new wxCheckBox(right->GetStaticBox(), Sequential, wxASCII_STR("&Sequential?"));
        sequential_->SetToolTip(wxASCII_STR("Run two sorts sequentially"));
        right->Add(sequential_, wxSizerFlags().Border(wxALL, 4));
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    makeMain_ = new wxBitmapButton(right->GetStaticBox(), MakeMain, wxBitmap(kChevron));
    remove_ = new wxButton(right->GetStaticBox(), Remove, wxASCII_STR("&Remove"));
    buttons->Add(makeMain_, wxSizerFlags().Centre().Border(wxRIGHT, 4));
    buttons->Add(remove_, wxSizerFlags().Centre());
    right->Add(buttons, wxSizerFlags().Border(wxALL, 4));
    row->Add(right, wxSizerFlags(1).Expand().Border(wxALL, 4));
    SetSizerAndFit(row);

    Bind(wxEVT_BUTTON, &WAdvanced::onAdd, this, Add);
    Bind(wxEVT_LISTBOX_DCLICK, &WAdvanced::onAdd, this, Available);
    Bind(wxEVT_BUTTON, &WAdvanced::onRemove, this, Remove);
    Bind(wxEVT_LISTBOX_DCLICK, &WAdvanced::onRemove, this, Selected);
    Bind(wxEVT_BUTTON, &WAdvanced::onMakeMain, this, MakeMain);
    Bind(wxEVT_CHECKBOX, &WAdvanced::onSequential, this, Sequential);

    Refresh();
}

WAdvanced::~WAdvanced()
{
    run_.reset();
}

void WAdvanced::Apply(bool)
{
    run_->RefreshAll();
}

void WAdvanced::Refresh()
{
    LLPSStore& store = GetLLPSStore();
    available_->Clear();
    for (int i = 0; i < store.getNumLLPS(); ++i)
        available_->Append(Win1252ToWx(store.getLLPS(i)->GetName().c_str()));
    selected_->Clear();
    KPString main;
    if (store.getNumLLPS() > 0) {
        main = store.getMainName();
        selected_->Append(Win1252ToWx(main.c_str()));
    }
    for (const KPString& name : store.getSelectedNames()) {
        wxString shown = Win1252ToWx(name.c_str());
        int at = available_->FindString(shown, true);
        if (at != wxNOT_FOUND)
            available_->Delete(static_cast<unsigned>(at));
        if (!(name == main))
            selected_->Append(shown);
    }
    if (available_->GetCount() > 0)
        available_->SetSelection(0);
    if (selected_->GetCount() > 0)
        selected_->SetSelection(0);
    makeMain_->Enable(selected_->GetCount() > 1);
    if (sequential_ != nullptr) {
        sequential_->Enable(store.getNumSelected() == 2);
        sequential_->SetValue(store.getRunMode() == 1);
    }
}

void WAdvanced::writeBack()
{
    LLPSStore& store = GetLLPSStore();
    if (selected_->GetCount() == 0)
        return;
    store.setMainByName(bytes(selected_->GetString(0)).c_str());
    store.setBITS(0, false);
    for (unsigned i = 0; i < selected_->GetCount(); ++i)
        store.setBITSByName(bytes(selected_->GetString(i)).c_str(), false);
    if (store.getNumSelected() != 2)
        store.setRunMode(0);
}

void WAdvanced::changed(bool write)
{
    if (write)
        writeBack();
    Refresh();
    Apply(false);
    // panel, the frame's inner panel, the frame, the main window
    wxWindow* w = GetParent();
    for (int up = 0; up < 2 && w != nullptr; ++up)
        w = w->GetParent();
    if (auto* main = dynamic_cast<MainWindowOps*>(w))
        main->SelectMainService(KPString());
}

void WAdvanced::onAdd(wxCommandEvent&)
{
    if (available_->GetCount() == 0)
        return;
    int at = available_->GetSelection();
    if (at == wxNOT_FOUND)
        return;
    selected_->Append(available_->GetString(static_cast<unsigned>(at)));
    changed(true);
}

void WAdvanced::onRemove(wxCommandEvent&)
{
    if (selected_->GetCount() < 2)
        return;
    int at = selected_->GetSelection();
    if (at == wxNOT_FOUND)
        return;
    selected_->Delete(static_cast<unsigned>(at));
    selected_->SetSelection(0);
    changed(true);
}

void WAdvanced::onMakeMain(wxCommandEvent&)
{
    int at = selected_->GetSelection();
    if (at == wxNOT_FOUND || at == 0)
        return;
    wxString first = selected_->GetString(0);
    selected_->SetString(0, selected_->GetString(static_cast<unsigned>(at)));
    selected_->SetString(static_cast<unsigned>(at), first);
    selected_->SetSelection(0);
    changed(true);
}

void WAdvanced::onSequential(wxCommandEvent&)
{
    GetLLPSStore().setRunMode(sequential_->GetValue() ? 1 : 0);
    changed(false);
}
