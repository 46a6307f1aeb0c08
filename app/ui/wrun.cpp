#include "app/ui/wrun.h"

#include <string>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "core/runmode.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

namespace {

// Value labels get ids of their own above the panel's fixed ones.
const int kFirstValueId = 13100;

wxFont grown(const wxFont& base, int points)
{
    wxFont font(base);
    font.SetPointSize(base.GetPointSize() + points);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    return font;
}

} // namespace

WRun::WRun(RefresherBase* refresher, std::shared_ptr<RunInfo> info, Runmode& mode, const wxString& stopLabel,
           wxWindow* parent, int id, long style, const wxString& name)
    : RefreshablePanel(refresher, parent, id, wxDefaultPosition, wxDefaultSize, style, name),
      info_(std::move(info)), mode_(mode), labels_(0), running_(false)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    title_ = new wxStaticText(this, wxID_ANY, wxASCII_STR("Run Information"), wxDefaultPosition, wxDefaultSize,
                              wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE | wxBORDER_SIMPLE);
    title_->SetBackgroundColour(*wxWHITE);
    title_->SetFont(grown(GetFont(), 15));
    sizer->Add(title_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);

    status_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    status_->SetBackgroundColour(*wxBLACK);
    status_->SetForegroundColour(*wxWHITE);
    status_->SetFont(grown(GetFont(), 3));
    sizer->Add(status_, 0, wxEXPAND | wxALL, 3);
    reason_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                               wxASCII_STR("reason"));
    reason_->Hide();
    sizer->Add(reason_, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);

    auto* sections = new wxBoxSizer(wxHORIZONTAL);
    wxSize valueLeast = wxDefaultSize;
    if (info_)
        for (const auto& section : info_->sections)
            buildSectionBox(sections, *section, valueLeast);
    sizer->Add(sections, 1, wxEXPAND | wxALL, 3);

    auto* gaugeBox = new wxStaticBoxSizer(wxHORIZONTAL, this);
    gauge_ = new wxGauge(gaugeBox->GetStaticBox(), wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                         wxGA_HORIZONTAL, wxDefaultValidator, wxASCII_STR("gauge"));
    gaugeBox->Add(gauge_, 1, wxEXPAND);
    sizer->Add(gaugeBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 3);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    stop_ = new wxButton(this, StopId, stopLabel);
    close_ = new wxButton(this, CloseId, wxASCII_STR("&Close"));
    buttons->Add(stop_, 0, wxALL, 3);
    buttons->Add(close_, 0, wxALL, 3);
    sizer->Add(buttons, 0, wxEXPAND);

    Bind(wxEVT_BUTTON, &WRun::OnStop, this, StopId);
    Bind(wxEVT_BUTTON, &WRun::OnCloseButton, this, CloseId);
    SetRunning(false);
    SetSizerAndFit(sizer);
}

void WRun::buildSectionBox(wxSizer* row, RunSection& section, wxSize& valueLeast)
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, Win1252ToWx(section.title.c_str()));
    wxWindow* parent = box->GetStaticBox();
    for (RunItem& item : section.items) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(new wxStaticText(parent, wxID_ANY, Win1252ToWx(item.name.c_str())), 1, wxRIGHT, 3);
        item.id = kFirstValueId + labels_++;
        auto* value = new wxStaticText(parent, item.id, Win1252ToWx(item.value.c_str()), wxDefaultPosition,
                                       wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
        value->SetBackgroundColour(*wxWHITE);
        // An empty label measures nothing; the row must keep its height and
        // room for a count or a time before the run writes one.
        if (valueLeast == wxDefaultSize)
            valueLeast = wxSize(value->GetTextExtent(wxASCII_STR("00000000")).x, value->GetCharHeight() + 2);
        value->SetMinSize(valueLeast);
        line->Add(value, 1);
        box->Add(line, 0, wxEXPAND | wxALL, 1);
    }
    row->Add(box, 1, wxEXPAND | wxRIGHT, 3);
}

void WRun::FitFrame()
{
    GetSizer()->SetSizeHints(this);
    for (wxWindow* w = this; w != nullptr; w = w->GetParent()) {
        w->InvalidateBestSize();
        if (w->IsTopLevel()) {
            w->Fit();
            break;
        }
    }
}

void WRun::SetProgress(int percent)
{
    gauge_->SetValue(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

int WRun::GetProgress() const
{
    return gauge_->GetValue();
}

void WRun::SetStatusText(const char* text)
{
    status_->SetLabel(Win1252ToWx(text));
}

void WRun::ShowFailure(const char* reason)
{
    std::string text = reason != nullptr ? reason : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    SetStatusText(("Failed: " + text.substr(0, text.find_first_of("\r\n"))).c_str());
    status_->SetToolTip(Win1252ToWx(text.c_str()));
    // The whole reason, wrapped to the width the window has: the status
    // line shows only what fits.
    int width = status_->GetSize().GetWidth();
    reason_->SetLabel(Win1252ToWx(text.c_str()));
    reason_->Wrap(width > 100 ? width - 12 : 400);
    reason_->Show();
    FitFrame();
}

wxString WRun::GetStatusText() const
{
    return status_->GetLabel();
}

void WRun::SetRunning(bool running)
{
    running_ = running;
    // The button that goes dark hands the keyboard to the one that lights
    // up: a window whose focus sat on a disabled button would take no key,
    // Esc included, once a Stop ended the run.
    stop_->Enable(running);
    close_->Enable(!running);
    giveKeyboardToButton();
    // Once more when the events of now are through: the Stop question hands
    // the keyboard back to the button it was asked from as it closes, and
    // the window manager activates this window after that.
    CallAfter([this] { giveKeyboardToButton(); });
}

void WRun::TakeKeyboard()
{
    auto take = [this] {
        wxWindow* top = wxGetTopLevelParent(this);
        if (running_ || top == nullptr || !IsShownOnScreen() || !close_->IsEnabled())
            return;
        top->Raise();
        close_->SetFocus();
    };
    take();
    // Once more when the events of now are through: a box's hand-back and
    // the window manager's activation may come after this.
    CallAfter(take);
}

void WRun::giveKeyboardToButton()
{
    wxWindow* button = running_ ? stop_ : close_;
    wxWindow* focus = FindFocus();
    wxWindow* top = wxGetTopLevelParent(this);
    bool lost = focus == nullptr || focus == this || focus == top ||
                (wxGetTopLevelParent(focus) == top && !focus->IsEnabled());
    if (lost && IsShownOnScreen() && button->IsEnabled())
        button->SetFocus();
}

void WRun::UpdateValues()
{
    if (!info_)
        return;
    // Only the values that changed are set: each label set is measured and
    // drawn again, and most rows stand still from one showing to the next.
    bool changed = false;
    for (const auto& section : info_->sections)
        for (const RunItem& item : section->items) {
            wxWindow* label = item.id != 0 ? FindWindow(item.id) : nullptr;
            wxString text = Win1252ToWx(item.value.c_str());
            if (label != nullptr && label->GetLabel() != text) {
                label->SetLabel(text);
                changed = true;
            }
        }
    if (changed)
        Layout();
}

bool WRun::askStop()
{
    if (ShowQuestionBox(wxID_YES, this, wxASCII_STR("Stop the run?"), wxString(), wxYES_NO) != wxID_YES)
        return false;
    SetStatusText("Stopped");
    mode_.Interrupt();
    SetRunning(false);
    return true;
}

void WRun::OnStop(wxCommandEvent&)
{
    if (mode_.IsRunning())
        askStop();
}

bool WRun::CanClose()
{
    return !running_ || !mode_.IsRunning() || askStop();
}

void WRun::OnCloseButton(wxCommandEvent&)
{
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    wxWindow* frame = wxGetTopLevelParent(this);
    if (frame != nullptr) {
        cancel.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(cancel);
    }
}
