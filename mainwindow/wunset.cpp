#include "mainwindow/wunset.h"

#include <algorithm>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "engine/params/whelper.h"
#include "engine/params/wpanel.h"
#include "engine/pmanager.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

namespace {

const char kExplain[] = "Please complete the following parameters before running.";
const char kDefaultAllQuestion[] = "Set unfinished parameters to their default value?";

bool enabledUpwards(wxWindow* w)
{
    for (; w != nullptr; w = w->GetParent())
        if (!w->IsThisEnabled())
            return false;
    return true;
}

} // namespace

WUnset::WUnset(RefresherBase* refresher, Kind kind, wxWindow* book, wxWindow* parent, int id,
               const wxPoint& pos, const wxSize& size, long style, const wxString& name)
    : RefreshablePanel(refresher, parent, id, pos, size, style, name), kind_(kind), book_(book), all_(nullptr),
      busy_(false)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* info = new wxStaticBoxSizer(new wxStaticBox(this, TextId, wxASCII_STR("Information")), wxVERTICAL);
    info->Add(new wxStaticText(info->GetStaticBox(), TextId, wxASCII_STR(kExplain)), 0, wxEXPAND | wxALL, 3);
    sizer->Add(info, 0, wxEXPAND | wxALL, 3);

    const char* title = kind == Unfinished ? "Unfinished Parameters" : "Out Of Range Parameters";
    auto* box = new wxStaticBoxSizer(new wxStaticBox(this, TextId, wxASCII_STR(title)), wxVERTICAL);
    list_ = new wxListBox(box->GetStaticBox(), ListId, wxDefaultPosition, wxSize(400, 200), 0, nullptr,
                          wxLB_SINGLE, wxDefaultValidator, wxASCII_STR("listBox"));
    box->Add(list_, 1, wxEXPAND | wxALL, 3);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    first_ = new wxButton(box->GetStaticBox(), FirstButtonId,
                          wxASCII_STR(kind == Unfinished ? "&Default" : "&Goto"), wxDefaultPosition,
                          wxDefaultSize, 0, wxDefaultValidator, wxASCII_STR("button"));
    buttons->Add(first_, 0, wxALL, 3);
    if (kind == Unfinished) {
        all_ = new wxButton(box->GetStaticBox(), DefaultAllId, wxASCII_STR("Default &All"), wxDefaultPosition,
                            wxDefaultSize, 0, wxDefaultValidator, wxASCII_STR("button"));
        buttons->Add(all_, 0, wxALL, 3);
        all_->Bind(wxEVT_BUTTON, &WUnset::onDefaultAll, this);
    }
    box->Add(buttons, 0, wxEXPAND);
    sizer->Add(box, 1, wxEXPAND | wxALL, 3);

    list_->Bind(wxEVT_LISTBOX_DCLICK, &WUnset::onEntryChosen, this);
    list_->Bind(wxEVT_MOTION, &WUnset::onPointer, this);
    first_->Bind(wxEVT_BUTTON, &WUnset::onEntryChosen, this);
    SetSizerAndFit(sizer);
    Refresh();
}

std::vector<WUnsetEntry> WUnset::CollectEntries()
{
    std::vector<WUnsetEntry> entries;
    LLPSStore& store = GetLLPSStore();
    uint32_t selection = store.getBITS();
    PManagerHelper& params = GetPManager().params;
    for (KPIterator<PManagerHelper::t_table> t(params.getTables()); t; ++t)
        for (KPIterator<PManagerHelper::t_element> e(t.current().elements); e; ++e) {
            const PManagerHelper::t_element& element = e.current();
            if ((static_cast<uint32_t>(element.mask) & selection) == 0)
                continue;
            ParamRow row = FindParamRow(book_, element.id);
            if (!row || row.label == nullptr || !enabledUpwards(row.control))
                continue;
            bool listed = false;
            if (kind_ == Unfinished) {
                listed = WHelper::isUnset(row.control);
            } else {
                KPString value = ParamPair::getValue(row.control);
                for (const auto& service : store.getSelectedLLPSForElement(element))
                    if (!service->IsParameterInRange(value.c_str(), -1, row.name.c_str())) {
                        listed = true;
                        break;
                    }
            }
            if (listed)
                entries.push_back(WUnsetEntry{row.name, row.control, element.id, store.getLLPSForElement(element)});
        }
    return entries;
}

void WUnset::Refresh()
{
    if (busy_)
        return;
    std::vector<WUnsetEntry> entries = CollectEntries();
    list_->Clear();
    for (const WUnsetEntry& entry : entries)
        list_->Append(Win1252ToWx(entry.name.c_str()));
    fitNames();
    bool any = !entries.empty();
    if (any)
        list_->SetSelection(0);
    first_->Enable(any);
    if (all_ != nullptr)
        all_->Enable(any);
    if (!any) {
        // Closing is queued: this may run inside the frame's own building.
        if (wxWindow* frame = wxGetTopLevelParent(this))
            frame->CallAfter([frame] { frame->Close(true); });
    }
}

void WUnset::fitNames()
{
    // A list row's padding and the vertical scroll bar beside the text.
    const int room = 40;
    int widest = 0;
    for (unsigned i = 0; i < list_->GetCount(); ++i)
        widest = std::max(widest, list_->GetTextExtent(list_->GetString(i)).x + room);
    wxWindow* frame = wxGetTopLevelParent(this);
    int display = wxDisplay::GetFromWindow(frame != nullptr ? frame : this);
    int screen = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea().width;
    // The frame keeps its other parts; the list takes no more than the
    // screen leaves it, and the tool tip tells the rest.
    int had = std::max(list_->GetMinSize().x, list_->GetSize().x);
    int want = std::min(widest, screen * 9 / 10 - 40);
    if (want <= had)
        return;
    list_->SetMinSize(wxSize(want, list_->GetMinSize().y));
    SetMinSize(GetSizer()->GetMinSize());
    // A frame already laid out grows by as much; one still being built is
    // fitted to the panel when it takes it.
    if (frame != nullptr && frame->GetSizer() != nullptr) {
        wxSize size = frame->GetSize();
        frame->SetSize(size.x + want - had, size.y);
        frame->Layout();
    }
}

void WUnset::onPointer(wxMouseEvent& event)
{
    int at = list_->HitTest(event.GetPosition());
    wxString name = at == wxNOT_FOUND ? wxString() : list_->GetString(static_cast<unsigned>(at));
    if (name.empty())
        list_->UnsetToolTip();
    else if (list_->GetToolTipText() != name)
        list_->SetToolTip(name);
    event.Skip();
}

void WUnset::DefaultAll()
{
    if (ShowWarningBoxWithDefault(wxID_YES, this, wxASCII_STR(kDefaultAllQuestion), wxYES_NO) != wxID_YES)
        return;
    for (const WUnsetEntry& entry : CollectEntries())
        WHelper::setDefault(entry.control);
}

void WUnset::ApplyDefault(const KPString& name)
{
    wxWindow* focus = wxWindow::FindFocus();
    for (const WUnsetEntry& entry : CollectEntries())
        if (entry.name == name) {
            WHelper::setDefault(entry.control);
            if (kind_ == OutOfRange) {
                // The default replaces what the services hold too; marked
                // as the operator's, it stays through the next transfer.
                WHelper::markModified(entry.control);
                KPString value = ParamPair::getValue(entry.control);
                for (const auto& service : entry.services)
                    if (service->IsParameterInRange(value.c_str(), -1, entry.name.c_str()))
                        service->SetParamValue(value.c_str(), -1, entry.name.c_str());
            }
            wxWindow* control = entry.control;
            Refresh();
            if (kind_ == Unfinished && focus != nullptr)
                focus->SetFocus();
            else if (kind_ == OutOfRange)
                goTo(control);
            return;
        }
}

void WUnset::goTo(wxWindow* control)
{
    // Every page on the way to the field is brought to the front.
    for (wxWindow* child = control; child != nullptr && !child->IsTopLevel(); child = child->GetParent())
        if (auto* book = dynamic_cast<wxBookCtrlBase*>(child->GetParent())) {
            int page = book->FindPage(child);
            if (page != wxNOT_FOUND && page != book->GetSelection())
                book->SetSelection(static_cast<size_t>(page));
        }
    if (wxWindow* top = wxGetTopLevelParent(control))
        top->Raise();
    control->SetFocus();
    if (auto* text = dynamic_cast<wxTextCtrl*>(control))
        text->SelectAll();
}

void WUnset::onEntryChosen(wxCommandEvent&)
{
    int at = list_->GetSelection();
    if (at == wxNOT_FOUND)
        return;
    ApplyDefault(KPString(WxToWin1252(list_->GetString(static_cast<unsigned>(at))).c_str()));
}

void WUnset::onDefaultAll(wxCommandEvent&)
{
    busy_ = true;
    list_->Enable(false);
    DefaultAll();
    busy_ = false;
    list_->Enable(true);
    Refresh();
}
