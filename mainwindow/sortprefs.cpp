#include "mainwindow/sortprefs.h"

#include <string>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/psmap.h"
#include "app/psrun.h"
#include "core/twkex.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

WSortPrefs::WSortPrefs(PSRun* run, wxWindow* parent, int id, const wxPoint& pos,
                       const wxSize& size, long style, const wxString& name)
    : RefreshablePanel(run, parent, id, pos, size, style, name), run_(run), copy_(nullptr)
{
    displayName_ = wxASCII_STR("General");
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 0, 0);
    grid->Add(new wxStaticText(this, LabelId, wxASCII_STR("Mailing Segment &Low")),
              wxSizerFlags().Border(wxALL, 4));
    low_ = new wxTextCtrl(this, LowId, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, wxASCII_STR("text"));
    grid->Add(low_, wxSizerFlags().Border(wxALL, 4));
    grid->Add(new wxStaticText(this, LabelId, wxASCII_STR("Mailing Segment &High")),
              wxSizerFlags().Border(wxALL, 4));
    high_ = new wxTextCtrl(this, HighId, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, wxASCII_STR("text"));
    grid->Add(high_, wxSizerFlags().Border(wxALL, 4));
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, wxSizerFlags(0).Expand());
    SetSizerAndFit(top);
    Refresh();
}

WSortPrefs::~WSortPrefs()
{
    delete copy_;
}

void WSortPrefs::Refresh()
{
    try {
        delete copy_;
        copy_ = nullptr;
        copy_ = run_->CopyMap();
        low_->ChangeValue(Win1252ToWx(copy_->GetMailingSegmentLow().c_str()));
        high_->ChangeValue(Win1252ToWx(copy_->GetMailingSegmentHigh().c_str()));
    } catch (TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}

bool WSortPrefs::Validate(int& focusId, wxString& message)
{
    // Each message names the field it is about.
    const struct {
        wxTextCtrl* field;
        const char* label;
    } fields[] = {{low_, "Mailing Segment Low"}, {high_, "Mailing Segment High"}};
    for (const auto& f : fields) {
        KPString why;
        if (!PSMap::CheckMailingSegment(WxToWin1252(f.field->GetValue()).c_str(), why)) {
            focusId = f.field->GetId();
            message = wxASCII_STR(f.label) + wxASCII_STR(": ") + Win1252ToWx(why.c_str());
            return false;
        }
    }
    // A low code above the high one would refuse every run's segment.
    std::string low = KPString(WxToWin1252(low_->GetValue()).c_str()).upper().c_str();
    std::string high = KPString(WxToWin1252(high_->GetValue()).c_str()).upper().c_str();
    if ((low != "00" || high != "00") && low > high) {
        focusId = low_->GetId();
        message = wxString::Format(wxASCII_STR("Mailing Segment Low '%s' is above Mailing Segment High '%s': "
                                               "every run's mailing segment would be refused. Make Low no "
                                               "higher than High (or both 00 for no range)."),
                                   Win1252ToWx(low.c_str()), Win1252ToWx(high.c_str()));
        return false;
    }
    return true;
}

void WSortPrefs::Apply(bool final)
{
    try {
        if (copy_ == nullptr)
            copy_ = run_->CopyMap();
        // Stored first, so a refused code leaves the run's map as it was.
        copy_->SetMailingSegmentLow(WxToWin1252(low_->GetValue()).c_str());
        copy_->SetMailingSegmentHigh(WxToWin1252(high_->GetValue()).c_str());
        Mappable* handed = copy_;
        copy_ = nullptr;
        run_->SetMap(&handed);
        run_->RefreshAll();
        delete copy_;
        copy_ = final ? nullptr : run_->CopyMap();
    } catch (TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
        throw TWKExCancel("WSortPrefs");
    }
}
