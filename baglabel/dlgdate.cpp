#include "baglabel/dlgdate.h"

#include <cstdio>
#include <cstdlib>

#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "baglabel/session.h"
#include "baglabel/util.h"
#include "baglabel/wxui.h"

bool Date_FromYmd(const std::string& ymd, int& year, int& month, int& day)
{
    if (ymd.size() < 8) return false;
    for (size_t i = 0; i < 8; ++i)
        if (ymd[i] < '0' || ymd[i] > '9') return false;
    year = std::atoi(ymd.substr(0, 4).c_str());
    month = std::atoi(ymd.substr(4, 2).c_str());
    day = std::atoi(ymd.substr(6, 2).c_str());
    return month >= 1 && month <= 12 && day >= 1 &&
           day <= wxDateTime::GetNumberOfDays(static_cast<wxDateTime::Month>(month - 1), year);
}

std::string Date_ToYmd(int year, int month, int day)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
    return buf;
}

DlgDate::DlgDate(wxWindow* parent, BagLabelSession& session)
    : wxDialog(parent, wxID_ANY, wxASCII_STR("Collection Date")), session_(session)
{
    int y, m, d;
    wxDateTime shown = wxDateTime::Today();
    if (Date_FromYmd(session.settings.collectionDate, y, m, d))
        shown = wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d), static_cast<wxDateTime::Month>(m - 1), y);

    auto* frame = new wxStaticBoxSizer(wxVERTICAL, this, wxASCII_STR("Collection Date"));
    calendar_ = new wxCalendarCtrl(frame->GetStaticBox(), IdCalendar, shown);
    lDAte_ = new wxStaticText(frame->GetStaticBox(), IdSelected, wxString());
    lDAte_->SetForegroundColour(*wxRED);
    frame->Add(calendar_, wxSizerFlags().Centre().Border(wxALL, 4));
    frame->Add(lDAte_, wxSizerFlags().Centre().Border(wxALL, 4));

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(frame, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxTOP, 8));
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), wxSizerFlags().Expand().Border(wxALL, 8));
    SetSizer(top);

    showSelectedDate();
    top->SetSizeHints(this);

    calendar_->Bind(wxEVT_CALENDAR_SEL_CHANGED, [this](wxCalendarEvent&) { showSelectedDate(); });
    Bind(wxEVT_BUTTON, &DlgDate::onOk, this, wxID_OK);
}

void DlgDate::showSelectedDate()
{
    wxDateTime d = calendar_->GetDate();
    // In the form the labels print their date, so the two read alike.
    std::string shown = Util_ShortDate(d.GetYear(), d.GetMonth() + 1, d.GetDay());
    lDAte_->SetLabel(wxString(shown.c_str(), wxConvLibc));
    Layout();
}

void DlgDate::onOk(wxCommandEvent&)
{
    wxDateTime d = calendar_->GetDate();
    std::string ymd = Date_ToYmd(d.GetYear(), d.GetMonth() + 1, d.GetDay());
    if (ymd != session_.settings.collectionDate) {
        session_.settings.collectionDate = ymd;
        session_.reloadBagFile();
    }
    EndDialog(wxID_OK);
}
