#include "mainwindow/outputmap.h"

#include <algorithm>
#include <functional>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "app/psmap.h"
#include "app/psrun.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/debugtrace.h"
#include "core/twkex.h"
#include "dbtools/dbview.h"
#include "dbtools/kpvector.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/stringpopup.h"
#include "guitoolkit/textedge.h"
#include "mainwindow/onlinehelp.h"
#include "mainwindow/setupsummary.h"

namespace {

const char* const kInputFields = "Input Fields";
const char* const kGeneratedFields = "Generated Fields";
const char* const kRoot = "Fields";
const char* const kNoOutputTable = "Can't add field as there is no output database selected";

const char* const kUpXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    "    #    ", "   ###   ", "  #####  ", " ####### ", "#########",
    "   ###   ", "   ###   ", "   ###   ", "   ###   " };
const char* const kDownXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    "   ###   ", "   ###   ", "   ###   ", "   ###   ", "#########",
    " ####### ", "  #####  ", "   ###   ", "    #    " };

wxString S(const char* a) { return wxString::FromAscii(a); }
wxString W(const KPString& s) { return Win1252ToWx(s.c_str()); }
wxString exText(const TWKEx& e) { return Win1252ToWx(e.GetText()); }

bool isReadMode(int mode)
{
    return mode == DAT::MODE_READ_SEQUENTIAL || mode == DAT::MODE_READ_RANDOM;
}

} // namespace

wxString OutputMappingPanel::StripMarkers(const wxString& text)
{
    wxString name = text;
    while (name.EndsWith(S(" *")))
        name.RemoveLast(2);
    return name;
}

namespace {
// The room kept inside a group box, so that its controls leave its frame
// line visible (GTK's frame leaves none of its own at the sides).
constexpr int kInset = 4;
constexpr int kInside = wxLEFT | wxRIGHT | wxTOP;
} // namespace

OutputMappingPanel::OutputMappingPanel(PSRun* run, int inputSlot, wxWindow* parent, int id,
                                       const wxPoint& pos, const wxSize& size, long style,
                                       const wxString& name)
    : RefreshablePanel(run, parent, id, pos, size, style, name),
      run_(run), inputSlot_(inputSlot), map_(nullptr), input_(nullptr), working_(nullptr),
      rememberedRow_(0), editable_(true)
{
    wxBoxSizer* top = new wxBoxSizer(wxHORIZONTAL);
    OnlineHelpMap& help = GetOnlineHelpMap();
    help.Add(this, "outmap.htm", "");

    wxStaticBoxSizer* left = new wxStaticBoxSizer(wxVERTICAL, this, S("Available fields"));
    wxWindow* leftBox = left->GetStaticBox();
    tree_ = new wxTreeCtrl(leftBox, TreeId, wxDefaultPosition, wxSize(140, 120),
                           wxTR_MULTIPLE | wxTR_HAS_BUTTONS);
    // Both columns share the width evenly, whatever the lists hold.
    tree_->SetMinSize(wxSize(140, 120));
    left->Add(tree_, wxSizerFlags(8).Expand().Border(kInside, kInset));
    wxBoxSizer* toRow = new wxBoxSizer(wxHORIZONTAL);
    toRow->Add(new wxStaticText(leftBox, StaticId, S("Links To")), wxSizerFlags().Centre().Border(wxRIGHT, kInset));
    linksTo_ = new wxTextCtrl(leftBox, StaticId, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxTE_READONLY | wxTE_MULTILINE);
    linksTo_->SetMinSize(wxSize(60, 40));
    toRow->Add(linksTo_, wxSizerFlags(1).Expand());
    left->Add(toRow, wxSizerFlags(2).Expand().Border(kInside, kInset));
    wxBoxSizer* leftButtons = new wxBoxSizer(wxHORIZONTAL);
    wxButton* view = new wxButton(leftBox, ViewId, S("&View"));
    wxButton* unlinkSource = new wxButton(leftBox, UnlinkSourceId, S("&Unlink"));
    // Proportions in a row scale its minimum width by the widest button;
    // a stretching gap keeps the two buttons at their own widths.
    leftButtons->Add(view);
    leftButtons->Add(new wxStaticText(leftBox, StaticId, wxString()), wxSizerFlags(1));
    leftButtons->Add(unlinkSource);
    left->Add(leftButtons, wxSizerFlags().Expand().Border(kInside | wxBOTTOM, kInset));
    top->Add(left, wxSizerFlags(10).Expand().Border(wxALL, 2));

    wxBoxSizer* middle = new wxBoxSizer(wxVERTICAL);
    middle->Add(new wxStaticText(this, StaticId, wxString()), wxSizerFlags().Expand().Border(wxALL, 2));
    auto button = [&](int bid, const char* label) {
        wxButton* b = new wxButton(this, bid, S(label));
        middle->Add(b, wxSizerFlags().Expand().Border(wxALL, 2));
        return b;
    };
    wxButton* add = button(AddId, "A&dd ->");
    wxButton* remove = button(RemoveId, "<- &Remove");
    wxButton* removeAll = button(RemoveAllId, "Re&move All");
    wxButton* link = button(LinkId, "<- &Link ->");
    wxButton* autoLink = button(AutoId, "Au&to");
    wxButton* setKey = button(SetKeyId, "&Set Key");
    top->Add(middle, wxSizerFlags(6).Border(wxALL, 2));

    wxStaticBoxSizer* right = new wxStaticBoxSizer(wxVERTICAL, this, S("Output Fields"));
    outputGroup_ = right->GetStaticBox();
    wxWindow* rightBox = outputGroup_;
    wxBoxSizer* listRow = new wxBoxSizer(wxHORIZONTAL);
    outputList_ = new wxListBox(rightBox, OutputListId, wxDefaultPosition, wxSize(140, 120), 0,
                                nullptr, wxLB_SINGLE);
    outputList_->SetMinSize(wxSize(140, 120));
    listRow->Add(outputList_, wxSizerFlags(8).Expand());
    wxBoxSizer* arrows = new wxBoxSizer(wxVERTICAL);
    wxBitmapButton* up = new wxBitmapButton(rightBox, MoveUpId, wxBitmap(kUpXpm));
    wxBitmapButton* down = new wxBitmapButton(rightBox, MoveDownId, wxBitmap(kDownXpm));
    arrows->Add(up, wxSizerFlags(1));
    arrows->Add(down, wxSizerFlags(1));
    listRow->Add(arrows, wxSizerFlags().Expand());
    right->Add(listRow, wxSizerFlags(8).Expand().Border(kInside, kInset));
    wxBoxSizer* fromRow = new wxBoxSizer(wxHORIZONTAL);
    fromRow->Add(new wxStaticText(rightBox, StaticId, S("Links From")), wxSizerFlags().Centre().Border(wxRIGHT, kInset));
    linksFrom_ = new wxTextCtrl(rightBox, StaticId, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY | wxTE_MULTILINE);
    linksFrom_->SetMinSize(wxSize(60, 40));
    fromRow->Add(linksFrom_, wxSizerFlags(1).Expand());
    right->Add(fromRow, wxSizerFlags(2).Expand().Border(kInside, kInset));
    wxBoxSizer* rightButtons = new wxBoxSizer(wxHORIZONTAL);
    wxButton* rename = new wxButton(rightBox, RenameId, S("Re&name"));
    wxButton* unlinkOutput = new wxButton(rightBox, UnlinkOutputId, S("Unl&ink"));
    rightButtons->Add(rename, wxSizerFlags(1));
    rightButtons->Add(unlinkOutput, wxSizerFlags(1));
    right->Add(rightButtons, wxSizerFlags().Expand().Border(kInside | wxBOTTOM, kInset));
    top->Add(right, wxSizerFlags(10).Expand().Border(wxALL, 2));
    SetSizer(top);

    structureButtons_ = {add, remove, removeAll, autoLink, setKey, rename, up, down};
    for (wxWindow* w : {static_cast<wxWindow*>(add), static_cast<wxWindow*>(outputList_),
                        static_cast<wxWindow*>(linksTo_), static_cast<wxWindow*>(linksFrom_)})
        help.Add(w, "outmap.htm#Adding_Fields_", "");
    help.Add(remove, "outmap.htm#Removing_Fields", "");
    help.Add(removeAll, "outmap.htm#Removing_Fields", "");
    help.Add(link, "outmap.htm#Re_linking_Fields", "");
    help.Add(unlinkSource, "outmap.htm#Re_linking_Fields", "");
    help.Add(unlinkOutput, "outmap.htm#Re_linking_Fields", "");
    help.Add(autoLink, "outmap.htm#Auto_Linking", "");
    help.Add(setKey, "outmap.htm#Setting_a_Key", "");
    help.Add(up, "outmap.htm#Moving_Fields", "");
    help.Add(down, "outmap.htm#Moving_Fields", "");
    help.Add(rename, "outmap.htm", "");

    Bind(wxEVT_TREE_SEL_CHANGED, &OutputMappingPanel::OnSourceSelected, this, TreeId);
    Bind(wxEVT_LISTBOX, &OutputMappingPanel::OnOutputSelected, this, OutputListId);
    Bind(wxEVT_LISTBOX_DCLICK, &OutputMappingPanel::OnRemove, this, OutputListId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnAdd, this, AddId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnRemove, this, RemoveId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnRemoveAll, this, RemoveAllId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnLink, this, LinkId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnAuto, this, AutoId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnMoveUp, this, MoveUpId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnMoveDown, this, MoveDownId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnRename, this, RenameId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnSetKey, this, SetKeyId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnUnlinkOutput, this, UnlinkOutputId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnUnlinkSource, this, UnlinkSourceId);
    Bind(wxEVT_BUTTON, &OutputMappingPanel::OnView, this, ViewId);

    Refresh();
    // 525 by 400, or what the controls need where the theme's buttons and
    // group-box frames take more: below that they would overlap.
    wxSize need = top->CalcMin();
    SetMinSize(wxSize(std::max(525, need.x), std::max(400, need.y)));
    SetSize(GetMinSize());
}

OutputMappingPanel::~OutputMappingPanel()
{
    OnlineHelpMap& help = GetOnlineHelpMap();
    for (wxWindow* w : structureButtons_)
        help.Remove(w);
    for (int bid : {static_cast<int>(LinkId), static_cast<int>(UnlinkSourceId),
                    static_cast<int>(UnlinkOutputId)})
        help.Remove(FindWindow(bid));
    help.Remove(outputList_);
    help.Remove(linksTo_);
    help.Remove(linksFrom_);
    help.Remove(this);
    ReleaseDAT(working_);
    working_ = nullptr;
}

// ---------------------------------------------------------------- display

void OutputMappingPanel::Refresh()
{
    try {
        map_ = run_->GetMap();
        input_ = run_->GetDAT(inputSlot_);
        ReleaseDAT(working_);
        working_ = nullptr;
        working_ = run_->ReplicateDAT(PSRun::OUTPUT_SLOT);
        generated_ = map_ ? ToVector(map_->ListMappableFields(1)) : std::vector<Field*>();
        inputFields_ = input_ ? ToVector(input_->ListFields(0)) : std::vector<Field*>();
        fillSourceTree();
        rebuildOutputFields();
        if (working_ != nullptr)
            outputGroup_->SetLabel(TableLabel(working_, true));
        fillOutputList();
        showLinksFrom();
        showLinksTo();
        syncSourceTree();

        DAT* real = run_->GetDAT(PSRun::OUTPUT_SLOT);
        long record = real ? real->GetRecordNumber() : 0;
        long count = real ? real->GetRecordCount() : 0;
        if (real && count > 0 && !isReadMode(real->GetMode()))
            count = real->GetTrueRecordCount();
        if (real && DebugTraceOn()) {
            DebugTraceStream() << "OnFirstIO? " << (real->IsBeforeFirstRecord() ? 1 : 0) << "\n";
            DebugTraceStream() << "ISAPPEND=" << (real->GetMode() == DAT::MODE_APPEND_SEQUENTIAL ? 1 : 0)
                               << "\n";
        }
        // Fields of a table that already holds records cannot change.
        editable_ = record <= 0 && count <= 0;
        for (wxWindow* w : structureButtons_)
            w->Enable(editable_);
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst refreshing output mappings:") + exText(e));
    }
    ClearModified();
}

void OutputMappingPanel::rebuildOutputFields()
{
    outputFields_ = working_ ? ToVector(working_->ListMappableFields(0)) : std::vector<Field*>();
}

wxString OutputMappingPanel::markers(Mappable* source, Field* field) const
{
    wxString out;
    int n = working_ ? working_->TargetsOfSourceField(source, field).count() : 0;
    for (int i = 0; i < n; ++i)
        out += S(" *");
    return out;
}

void OutputMappingPanel::fillSourceTree()
{
    rebuildOutputFields();
    tree_->DeleteAllItems();
    wxTreeItemId root = tree_->AddRoot(S(kRoot));
    wxTreeItemId inputs = tree_->AppendItem(root, S(kInputFields));
    for (Field* f : inputFields_)
        tree_->AppendItem(inputs, W(f->GetName()) + markers(input_, f));
    wxTreeItemId generated = tree_->AppendItem(root, S(kGeneratedFields));
    if (map_ != nullptr) {
        // Grouped by description: groups in the order of their first
        // member, fields in their own order within a group.
        std::vector<Field*> order;
        std::vector<bool> placed(generated_.size(), false);
        for (size_t i = 0; i < generated_.size(); ++i) {
            if (placed[i])
                continue;
            KPString d = generated_[i]->GetDescription();
            for (size_t j = i; j < generated_.size(); ++j)
                if (!placed[j] && generated_[j]->GetDescription() == d) {
                    placed[j] = true;
                    order.push_back(generated_[j]);
                }
        }
        wxTreeItemId group = generated;
        for (size_t i = 0; i < order.size(); ++i) {
            KPString d = order[i]->GetDescription();
            if (i == 0) {
                if (d.length() > 0)
                    group = tree_->AppendItem(generated, W(d));
            } else if (!(d == order[i - 1]->GetDescription())) {
                group = tree_->AppendItem(generated, W(d));
            }
            tree_->AppendItem(group, W(order[i]->GetName()) + markers(map_, order[i]));
            if (tree_->HasChildren(generated))
                tree_->Expand(generated);
        }
    }
    tree_->Expand(root);
}

void OutputMappingPanel::fillOutputList()
{
    outputList_->Clear();
    rebuildOutputFields();
    for (Field* f : outputFields_) {
        wxString text = W(f->GetName());
        if (working_->IsTargetMappedFrom(map_, f) || working_->IsTargetMappedFrom(input_, f))
            text += S(" *");
        if (f->GetFlags() & FIELD_FLAG_PRIMARY_KEY)
            text += S(" +");
        outputList_->Append(text);
    }
    int rows = static_cast<int>(outputList_->GetCount());
    if (rememberedRow_ >= rows)
        rememberedRow_ = rows - 1;
    if (rememberedRow_ >= 0)
        outputList_->SetSelection(rememberedRow_);
}

Mappable* OutputMappingPanel::sourceOf(const wxTreeItemId& item, std::vector<Field*>& fields) const
{
    fields.clear();
    wxTreeItemId parent = tree_->GetItemParent(item);
    if (!parent.IsOk())
        return nullptr;
    std::string name = WxToWin1252(StripMarkers(tree_->GetItemText(item)));
    bool fromInput = tree_->GetItemText(parent) == S(kInputFields);
    for (Field* f : fromInput ? inputFields_ : generated_)
        if (f->GetName() == name.c_str())
            fields.push_back(f);
    return fromInput ? static_cast<Mappable*>(input_) : static_cast<Mappable*>(map_);
}

std::vector<wxTreeItemId> OutputMappingPanel::selectedItems() const
{
    std::vector<wxTreeItemId> all, out;
    if (tree_->GetRootItem().IsOk()) {
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
            if (tree_->IsSelected(item))
                out.push_back(item);
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree_->GetFirstChild(item, cookie); c.IsOk();
                 c = tree_->GetNextChild(item, cookie))
                walk(c);
        };
        walk(tree_->GetRootItem());
    }
    return out;
}

void OutputMappingPanel::collectLeafItems(const wxTreeItemId& start, std::vector<wxTreeItemId>& out) const
{
    if (!tree_->HasChildren(start)) {
        out.push_back(start);
        return;
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree_->GetFirstChild(start, cookie); c.IsOk(); c = tree_->GetNextChild(start, cookie))
        collectLeafItems(c, out);
}

wxTreeItemId OutputMappingPanel::FindSourceItem(const wxString& parent, const wxString& name) const
{
    std::vector<wxTreeItemId> leaves;
    if (tree_->GetRootItem().IsOk())
        collectLeafItems(tree_->GetRootItem(), leaves);
    for (const wxTreeItemId& leaf : leaves) {
        wxTreeItemId p = tree_->GetItemParent(leaf);
        if (p.IsOk() && tree_->GetItemText(p) == parent && StripMarkers(tree_->GetItemText(leaf)) == name)
            return leaf;
    }
    return wxTreeItemId();
}

void OutputMappingPanel::showLinksTo()
{
    std::vector<wxTreeItemId> selected = selectedItems();
    if (selected.empty())
        return;
    wxString text = tree_->GetItemText(selected[0]);
    if (text.empty() || text == S(kRoot))
        return;
    linksTo_->Clear();
    wxTreeItemId parent = tree_->GetItemParent(selected[0]);
    rememberedKey_ = tree_->GetItemText(parent) + StripMarkers(text);
    std::vector<Field*> fields;
    Mappable* source = sourceOf(selected[0], fields);
    if (fields.empty() || working_ == nullptr)
        return;
    for (Field* t : ToVector(working_->TargetsOfSourceField(source, fields[0])))
        linksTo_->AppendText(W(t->GetName()) + S("\n"));
}

void OutputMappingPanel::showLinksFrom()
{
    linksFrom_->Clear();
    int row = outputList_->GetSelection();
    if (row == wxNOT_FOUND || row >= static_cast<int>(outputFields_.size()))
        return;
    if (Field* source = working_->SourceOfTarget(outputFields_[row]))
        linksFrom_->SetValue(W(source->GetName()));
}

void OutputMappingPanel::syncSourceTree()
{
    std::vector<wxTreeItemId> leaves;
    wxTreeItemId root = tree_->GetRootItem();
    if (!root.IsOk())
        return;
    collectLeafItems(root, leaves);
    wxTreeItemId noted;
    for (const wxTreeItemId& leaf : leaves) {
        wxTreeItemId parent = tree_->GetItemParent(leaf);
        if (!parent.IsOk())
            continue;
        wxString name = StripMarkers(tree_->GetItemText(leaf));
        if (tree_->GetItemText(parent) + name == rememberedKey_)
            noted = leaf;
        std::vector<Field*> fields;
        Mappable* source = sourceOf(leaf, fields);
        if (!fields.empty() && working_ && working_->TargetsOfSourceField(source, fields[0]).count() > 0)
            tree_->EnsureVisible(leaf);
    }
    tree_->ScrollTo(root);
    if (noted.IsOk()) {
        tree_->EnsureVisible(noted);
        tree_->UnselectAll();
        tree_->SelectItem(noted);
    }
}

void OutputMappingPanel::redisplay()
{
    fillOutputList();
    fillSourceTree();
    showLinksFrom();
    showLinksTo();
    syncSourceTree();
}

void OutputMappingPanel::OnSourceSelected(wxTreeEvent&)
{
    try {
        showLinksTo();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error selecting field:") + exText(e));
    }
}

void OutputMappingPanel::OnOutputSelected(wxCommandEvent&)
{
    try {
        showLinksFrom();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error selecting field:") + exText(e));
    }
}

// ---------------------------------------------------------------- operations

bool OutputMappingPanel::hasOutputTable()
{
    if (working_ != nullptr && working_->GetTableName().length() > 0)
        return true;
    ShowErrorBoxCaptioned(this, S(kNoOutputTable), wxString());
    return false;
}

bool OutputMappingPanel::addFieldUnique(Mappable* source, Field* field)
{
    wxString candidate = W(field->GetName());
    while (working_->HasField(0, WxToWin1252(candidate).c_str())) {
        GetStringPopup popup(GetParent(), StaticId, S("Rename Field"),
                             S("Field ") + candidate + S(" already exists, choose another name"),
                             wxDefaultPosition, wxDefaultSize);
        if (popup.ShowModal() != wxID_OK)
            return false;
        candidate = popup.GetValue();
    }
    working_->AddMappedField(source, field, WxToWin1252(candidate).c_str());
    return true;
}

void OutputMappingPanel::OnAdd(wxCommandEvent&)
{
    if (!hasOutputTable())
        return;
    int rowsBefore = static_cast<int>(outputFields_.size());
    std::vector<wxTreeItemId> selected = selectedItems();
    try {
        for (const wxTreeItemId& item : selected) {
            std::vector<wxTreeItemId> leaves;
            collectLeafItems(item, leaves);
            for (const wxTreeItemId& leaf : leaves) {
                wxTreeItemId parent = tree_->GetItemParent(leaf);
                if (!parent.IsOk())
                    continue;
                rememberedKey_ = tree_->GetItemText(parent) + StripMarkers(tree_->GetItemText(leaf));
                std::vector<Field*> fields;
                Mappable* source = sourceOf(leaf, fields);
                for (Field* f : fields) {
                    try {
                        addFieldUnique(source, f);
                    } catch (TWKEx& e) {
                        ShowErrorBox(this, S("Error adding field:") + exText(e));
                    }
                }
            }
        }
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error adding field:") + exText(e));
    }
    if (!selected.empty()) {
        rememberedRow_ = rowsBefore;
        redisplay();
    }
    SetModified();
}

void OutputMappingPanel::OnRemove(wxCommandEvent&)
{
    int row = outputList_->GetSelection();
    if (row == wxNOT_FOUND || row >= static_cast<int>(outputFields_.size()))
        return;
    try {
        working_->RemoveField(outputFields_[row]);
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error removing field:") + exText(e));
    }
    rememberedRow_ = row;
    redisplay();
}

void OutputMappingPanel::OnRemoveAll(wxCommandEvent&)
{
    std::vector<Field*> all = outputFields_;
    for (Field* f : all) {
        try {
            working_->RemoveField(f);
            SetModified();
        } catch (TWKEx& e) {
            ShowErrorBox(this, S("Error removing field:") + exText(e));
        }
    }
    rememberedRow_ = 0;
    redisplay();
}

void OutputMappingPanel::warnIfLonger(Field* source, Field* output)
{
    if (isReadMode(working_->GetMode()) || KPString(working_->GetTypeHandle()) == "DTF")
        return;
    if (source->GetLength() < 0 || output->GetLength() < 0)
        return;
    if (output->GetLength() < source->GetLength())
        ShowWarningBox(this,
                       wxString::Format(S("%s (%d) is larger than %s (%d)"), W(source->GetName()),
                                        source->GetLength(), W(output->GetName()), output->GetLength()),
                       wxOK);
}

void OutputMappingPanel::OnLink(wxCommandEvent&)
{
    int i = outputList_->GetSelection();
    bool stopped = false;
    try {
        if (i != wxNOT_FOUND) {
            int n = static_cast<int>(outputFields_.size());
            for (const wxTreeItemId& item : selectedItems()) {
                if (i >= n)
                    break;
                Field* target = outputFields_[i];
                if (working_->IsTargetMappedFrom(map_, target) || working_->IsTargetMappedFrom(input_, target)) {
                    ShowErrorBox(this, wxString::Format(S("%s is already linked"), W(target->GetName())));
                    stopped = true;
                    break;
                }
                std::vector<Field*> fields;
                Mappable* source = sourceOf(item, fields);
                for (Field* f : fields) {
                    warnIfLonger(f, target);
                    working_->MapFromField(source, f, target);
                }
                ++i;
            }
            if (!stopped)
                rememberedRow_ = i;
        }
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error linking field:") + exText(e));
    }
    redisplay();
}

void OutputMappingPanel::OnAuto(wxCommandEvent&)
{
    if (!hasOutputTable())
        return;
    try {
        if (working_->ListFields(0).count() > 0) {
            // The field map goes second, so a name found on both sides ends
            // up linked from the generated field.
            working_->MapAll(input_, true);
            working_->MapAll(map_, true);
        } else {
            for (Field* f : generated_)
                addFieldUnique(map_, f);
            for (Field* f : inputFields_)
                if (f->GetType() != FT_UNHANDLED)
                    addFieldUnique(input_, f);
        }
        redisplay();
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error linking:") + exText(e));
    }
}

void OutputMappingPanel::move(bool up)
{
    int row = outputList_->GetSelection();
    if (row == wxNOT_FOUND || row >= static_cast<int>(outputFields_.size()))
        return;
    try {
        rememberedRow_ = up ? row - 1 : row + 1;
        working_->MoveField(0, outputFields_[row], up);
        redisplay();
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBox(this, exText(e));
    }
}

void OutputMappingPanel::OnMoveUp(wxCommandEvent&) { move(true); }

void OutputMappingPanel::OnMoveDown(wxCommandEvent&) { move(false); }

void OutputMappingPanel::OnRename(wxCommandEvent&)
{
    int row = outputList_->GetSelection();
    if (row == wxNOT_FOUND)
        return;
    try {
        if (row >= static_cast<int>(outputFields_.size()))
            throw TWKEx("OutputMapping", "Invalid Field");
        Field* field = outputFields_[row];
        wxString name = W(field->GetName());
        wxString candidate = name;
        wxString prompt = S("Choose another name for ") + name;
        while (working_->HasField(0, WxToWin1252(candidate).c_str())) {
            GetStringPopup popup(GetParent(), StaticId, S("Rename Field"), prompt, wxDefaultPosition,
                                 wxDefaultSize);
            if (popup.ShowModal() != wxID_OK)
                return;
            candidate = popup.GetValue();
            prompt = candidate + S(" exists. Choose another name for ") + name;
        }
        working_->Rename(field, WxToWin1252(candidate).c_str());
        rememberedRow_ = row;
        fillOutputList();
        showLinksFrom();
        showLinksTo();
        syncSourceTree();
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst renaming field:") + exText(e));
    }
}

void OutputMappingPanel::OnSetKey(wxCommandEvent&)
{
    int row = outputList_->GetSelection();
    if (row == wxNOT_FOUND || row >= static_cast<int>(outputFields_.size()))
        return;
    try {
        std::string name = outputFields_[row]->GetName().c_str();
        Field* field = working_->FindField(0, name.c_str());
        bool isKey = field && (field->GetFlags() & FIELD_FLAG_PRIMARY_KEY);
        working_->SetPrimaryKey(name.c_str(), !isKey);
        rememberedRow_ = row;
        SetModified();
        fillOutputList();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst setting key field:") + exText(e));
    }
}

void OutputMappingPanel::OnUnlinkOutput(wxCommandEvent&)
{
    linksTo_->Clear();
    int row = outputList_->GetSelection();
    if (row == wxNOT_FOUND || row >= static_cast<int>(outputFields_.size()))
        return;
    try {
        working_->UnmapField(outputFields_[row]);
        rememberedRow_ = row;
        redisplay();
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst unlinking field:") + exText(e));
    }
}

void OutputMappingPanel::OnUnlinkSource(wxCommandEvent&)
{
    try {
        std::vector<wxTreeItemId> selected = selectedItems();
        auto unlinkLeaf = [&](const wxTreeItemId& leaf) {
            if (!tree_->GetItemText(leaf).EndsWith(S(" *")))
                return;
            std::vector<Field*> fields;
            Mappable* source = sourceOf(leaf, fields);
            for (Field* f : fields)
                for (Field* t : ToVector(working_->TargetsOfSourceField(source, f)))
                    working_->UnmapField(t);
        };
        for (const wxTreeItemId& item : selected) {
            if (!tree_->HasChildren(item)) {
                unlinkLeaf(item);
                continue;
            }
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree_->GetFirstChild(item, cookie); c.IsOk();
                 c = tree_->GetNextChild(item, cookie)) {
                if (tree_->IsSelected(c) || tree_->HasChildren(c))
                    continue;
                unlinkLeaf(c);
            }
        }
        if (!selected.empty()) {
            redisplay();
            linksTo_->Clear();
        }
        SetModified();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst unlinking field:") + exText(e));
    }
}

void OutputMappingPanel::OnView(wxCommandEvent&)
{
    OpenDatabaseViewer(this, StaticId, S("View Database"), input_, true, S("Error viewing input DB:"));
}

// ---------------------------------------------------------------- apply

void OutputMappingPanel::Apply(bool final)
{
    if (final)
        Detach();
    try {
        if (IsModified())
            run_->MarkChanged(1);
        DAT* handed = working_;
        working_ = nullptr;
        run_->ReplaceDatabase(PSRun::OUTPUT_SLOT, &handed);
        ReleaseDAT(handed);
        if (!final && working_ == nullptr)
            Refresh();
    } catch (TWKEx& e) {
        ShowErrorBox(this, S("Error whilst applying output mappings:") + exText(e));
        if (final)
            Attach(run_);
        throw TWKExCancel("OutputMappingPanel");
    }
}
