#include "mainwindow/inputmap.h"

#include <algorithm>
#include <memory>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/psrun.h"
#include "core/dat.h"
#include "core/twkex.h"
#include "dbtools/dbview.h"
#include "dbtools/kpvector.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "mainwindow/onlinehelp.h"
#include "mainwindow/setupsummary.h"

namespace {

wxString S(const char* a) { return wxString::FromAscii(a); }
wxString W(const KPString& s) { return Win1252ToWx(s.c_str()); }
wxString exText(const TWKEx& e) { return Win1252ToWx(e.GetText()); }

} // namespace

InputMappingPanel::InputMappingPanel(PSRun* run, int inputSlot, wxWindow* parent, int id,
                                     const wxPoint& pos, const wxSize& size, long style,
                                     const wxString& name)
    : RefreshablePanel(run, parent, id, pos, size, style, name),
      run_(run), inputSlot_(inputSlot), input_(nullptr), map_(nullptr)
{
    GetOnlineHelpMap().Add(this, "inputmap.htm", "");

    wxBoxSizer* top = new wxBoxSizer(wxHORIZONTAL);

    wxStaticBoxSizer* left = new wxStaticBoxSizer(wxVERTICAL, this, S("Input Fields"));
    inputGroup_ = left->GetStaticBox();
    inputGroup_->SetId(StaticId);
    inputList_ = new wxListBox(inputGroup_, InputListId, wxDefaultPosition, wxSize(180, 150), 0,
                               nullptr, wxLB_EXTENDED);
    left->Add(inputList_, wxSizerFlags(8).Expand());
    wxBoxSizer* toRow = new wxBoxSizer(wxHORIZONTAL);
    toRow->Add(new wxStaticText(inputGroup_, StaticId, S("Maps To")), wxSizerFlags().Border(wxALL, 4));
    mapsTo_ = new wxTextCtrl(inputGroup_, StaticId, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxTE_READONLY | wxTE_MULTILINE);
    toRow->Add(mapsTo_, wxSizerFlags(1).Expand().Border(wxALL, 4));
    left->Add(toRow, wxSizerFlags(3).Expand());
    wxBoxSizer* leftButtons = new wxBoxSizer(wxHORIZONTAL);
    leftButtons->Add(new wxButton(inputGroup_, ViewId, S("&View")),
                     wxSizerFlags(2).Border(wxLEFT | wxRIGHT, 4));
    leftButtons->Add(new wxButton(inputGroup_, UnlinkInputId, S("&Unlink")),
                     wxSizerFlags(2).Border(wxLEFT | wxRIGHT, 4));
    left->Add(leftButtons, wxSizerFlags().Expand());
    top->Add(left, wxSizerFlags(3).Expand().Border(wxALL, 4));

    wxBoxSizer* middle = new wxBoxSizer(wxVERTICAL);
    middle->Add(new wxStaticText(this, StaticId, wxString()));
    middle->Add(new wxButton(this, LinkId, S("&Link")), wxSizerFlags().Border(wxALL, 2));
    middle->Add(new wxButton(this, AutoId, S("Au&to")), wxSizerFlags().Border(wxALL, 2));
    top->Add(middle, wxSizerFlags().Border(wxALL, 2));

    wxStaticBoxSizer* right = new wxStaticBoxSizer(wxVERTICAL, this, S("Required fields"));
    wxWindow* rightBox = right->GetStaticBox();
    rightBox->SetId(StaticId);
    requiredList_ = new wxListBox(rightBox, RequiredListId, wxDefaultPosition, wxSize(180, 150), 0,
                                  nullptr, wxLB_SINGLE);
    right->Add(requiredList_, wxSizerFlags(8).Expand());
    wxBoxSizer* fromRow = new wxBoxSizer(wxHORIZONTAL);
    fromRow->Add(new wxStaticText(rightBox, StaticId, S("Maps From")), wxSizerFlags().Border(wxALL, 4));
    mapsFrom_ = new wxTextCtrl(rightBox, StaticId, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY | wxTE_MULTILINE);
    fromRow->Add(mapsFrom_, wxSizerFlags(1).Expand().Border(wxALL, 4));
    right->Add(fromRow, wxSizerFlags(3).Expand());
    wxBoxSizer* rightButtons = new wxBoxSizer(wxHORIZONTAL);
    rightButtons->Add(new wxStaticText(rightBox, StaticId, wxString()),
                      wxSizerFlags(2).Border(wxLEFT | wxRIGHT, 4));
    rightButtons->Add(new wxButton(rightBox, UnlinkRequiredId, S("U&nlink")),
                      wxSizerFlags(2).Border(wxLEFT | wxRIGHT, 4));
    right->Add(rightButtons, wxSizerFlags().Expand());
    top->Add(right, wxSizerFlags(3).Expand().Border(wxALL, 4));
    SetSizer(top);
    top->SetSizeHints(this);

    Bind(wxEVT_BUTTON, &InputMappingPanel::OnView, this, ViewId);
    Bind(wxEVT_BUTTON, &InputMappingPanel::OnLink, this, LinkId);
    Bind(wxEVT_BUTTON, &InputMappingPanel::OnAuto, this, AutoId);
    Bind(wxEVT_BUTTON, &InputMappingPanel::OnUnlinkInput, this, UnlinkInputId);
    Bind(wxEVT_BUTTON, &InputMappingPanel::OnUnlinkRequired, this, UnlinkRequiredId);
    Bind(wxEVT_LISTBOX, &InputMappingPanel::OnInputSelected, this, InputListId);
    Bind(wxEVT_LISTBOX, &InputMappingPanel::OnRequiredSelected, this, RequiredListId);

    Refresh();
    highlightFirst();
}

InputMappingPanel::~InputMappingPanel()
{
    GetOnlineHelpMap().Remove(this);
    delete map_;
}

void InputMappingPanel::Refresh()
{
    try {
        input_ = run_->GetDAT(inputSlot_);
        inputFields_ = input_ ? ToVector(input_->ListFields(0)) : std::vector<Field*>();
        delete map_;
        map_ = nullptr;
        map_ = run_->CopyMap();
        mapsTo_->Clear();
        fillInputList();
        required_ = ToVector(map_->ListMappableFields(0));
        mapsFrom_->Clear();
        fillRequiredList();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst refreshing panel:") + exText(e));
    }
    ClearModified();
}

void InputMappingPanel::fillInputList()
{
    wxArrayInt selections;
    int first = inputList_->GetSelections(selections) > 0 ? selections[0] : -1;
    inputList_->DeselectAll();
    inputList_->Clear();
    for (Field* f : inputFields_) {
        wxString text = W(f->GetName());
        int links = map_->TargetsOfSourceField(input_, f).count();
        for (int i = 0; i < links; ++i)
            text += S(" *");
        inputList_->Append(text);
    }
    if (first >= 0 && first < static_cast<int>(inputList_->GetCount()))
        inputList_->SetSelection(first);
    if (input_ != nullptr) {
        inputGroup_->SetLabel(TableLabel(input_, true));
        // The group is made as wide as its label, the input's path, which
        // would otherwise be cut at both ends.
        int wanted = inputGroup_->GetTextExtent(inputGroup_->GetLabel()).x + 24;
        if (inputList_->GetMinSize().x < wanted) {
            inputList_->SetMinSize(wxSize(wanted, inputList_->GetMinSize().y));
            GetSizer()->SetSizeHints(this);
            wxWindow* top = wxGetTopLevelParent(this);
            if (top != nullptr && top != this && top->GetSizer() != nullptr && top->IsShown()) {
                top->GetSizer()->SetSizeHints(top);
                top->Layout();
            }
        }
    }
}

void InputMappingPanel::fillRequiredList()
{
    int selected = requiredList_->GetSelection();
    requiredList_->DeselectAll();
    requiredList_->Clear();
    required_ = ToVector(map_->ListMappableFields(0));
    for (Field* f : required_) {
        wxString text = W(f->GetName());
        if (f->IsOptional())
            text += S(" (opt)");
        if (map_->IsTargetMappedFrom(input_, f))
            text += S(" *");
        requiredList_->Append(text);
    }
    if (selected != wxNOT_FOUND && selected < static_cast<int>(requiredList_->GetCount()))
        requiredList_->SetSelection(selected);
}

void InputMappingPanel::highlightFirst()
{
    try {
        if (required_.empty())
            return;
        requiredList_->SetSelection(0);
        if (Field* source = map_->SourceOfTarget(required_[0]))
            mapsFrom_->SetValue(W(source->GetName()));
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst highlighting first entry:") + exText(e));
    }
}

std::vector<int> InputMappingPanel::inputSelections() const
{
    wxArrayInt selections;
    inputList_->GetSelections(selections);
    std::vector<int> out(selections.begin(), selections.end());
    std::sort(out.begin(), out.end());
    return out;
}

void InputMappingPanel::showMapsTo()
{
    mapsTo_->Clear();
    std::vector<int> selected = inputSelections();
    if (selected.empty() || selected[0] >= static_cast<int>(inputFields_.size()))
        return;
    std::vector<Field*> targets = ToVector(map_->TargetsOfSourceField(input_, inputFields_[selected[0]]));
    int found = -1;
    for (Field* t : targets) {
        wxString name = W(t->GetName());
        mapsTo_->AppendText(name + S("\n"));
        for (unsigned i = 0; found < 0 && i < requiredList_->GetCount(); ++i)
            if (requiredList_->GetString(i).StartsWith(name))
                found = static_cast<int>(i);
    }
    if (found >= 0) {
        requiredList_->SetSelection(found);
        mapsFrom_->Clear();
        if (Field* source = map_->SourceOfTarget(required_[found]))
            mapsFrom_->SetValue(W(source->GetName()));
    }
}

void InputMappingPanel::showMapsFrom()
{
    mapsFrom_->Clear();
    int r = requiredList_->GetSelection();
    if (r == wxNOT_FOUND || r >= static_cast<int>(required_.size()))
        return;
    if (!map_->IsTargetMappedFrom(input_, required_[r]))
        return;
    Field* source = map_->SourceOfTarget(required_[r]);
    if (source == nullptr)
        return;
    wxString name = W(source->GetName());
    mapsFrom_->SetValue(name);
    inputList_->DeselectAll();
    int last = -1;
    for (unsigned i = 0; i < inputList_->GetCount(); ++i)
        if (inputList_->GetString(i).StartsWith(name)) {
            inputList_->SetSelection(i);
            last = static_cast<int>(i);
        }
    if (last >= 0) {
        mapsTo_->Clear();
        for (Field* t : ToVector(map_->TargetsOfSourceField(input_, inputFields_[last])))
            mapsTo_->AppendText(W(t->GetName()) + S("\n"));
    }
}

void InputMappingPanel::redisplay()
{
    showMapsTo();
    showMapsFrom();
    fillInputList();
    fillRequiredList();
    SetModified();
}

void InputMappingPanel::OnLink(wxCommandEvent&)
{
    std::vector<int> s = inputSelections();
    int r = requiredList_->GetSelection();
    if (r == wxNOT_FOUND || s.empty())
        return;
    try {
        for (size_t k = 0; k < s.size() && r + static_cast<int>(k) < static_cast<int>(required_.size()); ++k) {
            Field* target = required_[r + k];
            if (!map_->IsTargetMappedFrom(input_, target))
                map_->MapFromField(input_, inputFields_[s[k]], target);
        }
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error linking fields:") + exText(e));
        return;
    }
    redisplay();
}

void InputMappingPanel::OnUnlinkInput(wxCommandEvent&)
{
    try {
        for (int i : inputSelections())
            for (Field* t : ToVector(map_->TargetsOfSourceField(input_, inputFields_[i])))
                map_->UnmapField(t);
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error unlinking fields:") + exText(e));
        return;
    }
    redisplay();
}

void InputMappingPanel::OnUnlinkRequired(wxCommandEvent&)
{
    int r = requiredList_->GetSelection();
    if (r == wxNOT_FOUND || r >= static_cast<int>(required_.size()))
        return;
    try {
        Field* target = required_[r];
        if (!map_->IsTargetMappedFrom(input_, target))
            return;
        Field* source = map_->SourceOfTarget(target);
        bool found = false;
        for (Field* f : inputFields_)
            found = found || f == source;
        if (!found)
            return;
        map_->UnmapField(target);
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error unlinking fields:") + exText(e));
        return;
    }
    redisplay();
}

void InputMappingPanel::OnAuto(wxCommandEvent&)
{
    try {
        map_->MapAll(input_, false);
        fillInputList();
        fillRequiredList();
        showMapsTo();
        showMapsFrom();
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBoxCaptioned(this, exText(e), S("Error auto-linking"));
    }
}

void InputMappingPanel::OnInputSelected(wxCommandEvent&)
{
    try {
        showMapsTo();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error selecting field:") + exText(e));
    }
}

void InputMappingPanel::OnRequiredSelected(wxCommandEvent&)
{
    try {
        showMapsFrom();
    } catch (TWKEx& e) {
        ShowErrorBoxCaptioned(this, exText(e), S("Error selecting required field"));
    }
}

void InputMappingPanel::OnView(wxCommandEvent&)
{
    OpenDatabaseViewer(this, StaticId, S("View Database"), input_, true, S("Error viewing DB:"));
}

void InputMappingPanel::Apply(bool final)
{
    try {
        if (IsModified())
            run_->MarkChanged(2);
        PSMap* handed = map_;
        map_ = nullptr;
        // The run refreshes this panel too, which takes a new copy.
        run_->ReplaceMap(&handed);
        delete handed;
        if (final) {
            delete map_;
            map_ = nullptr;
        }
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst applying changes:") + exText(e));
        if (map_ == nullptr)
            Refresh();
        throw TWKExCancel("InputMappingPanel");
    }
}
