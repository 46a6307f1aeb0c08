// "Collection Date": the date the sort-data lookups use. A new date reloads
// the bag file, converting every record again with it.
#ifndef BAGLABEL_DLGDATE_H
#define BAGLABEL_DLGDATE_H

#include <string>

#include <wx/calctrl.h>
#include <wx/dialog.h>

class BagLabelSession;
class wxDateTime;
class wxStaticText;

class DlgDate : public wxDialog {
public:
    enum { IdCalendar = 3701, IdSelected = 3702 };

    DlgDate(wxWindow* parent, BagLabelSession& session);

    wxCalendarCtrl* calendar() const { return calendar_; }
    wxStaticText* selectedLabel() const { return lDAte_; }
    // After a change of the calendar's date by the program.
    void showSelectedDate();

private:
    void onOk(wxCommandEvent& event);

    BagLabelSession& session_;
    wxCalendarCtrl* calendar_;
    wxStaticText* lDAte_;
};

// "yyyyMMdd" as year, month and day; false when it is no such date.
bool Date_FromYmd(const std::string& ymd, int& year, int& month, int& day);
std::string Date_ToYmd(int year, int month, int day);

#endif
