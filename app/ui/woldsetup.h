// The question put when a setup file of an older layout holds settings for
// several sorts: which one to load. OK or a double click in the list takes
// the selected sort; Cancel takes none.
#ifndef APP_WOLDSETUP_H
#define APP_WOLDSETUP_H

#include <wx/dialog.h>

#include "core/kplist.h"
#include "core/kpstring.h"

class wxListBox;

class WOldSetup : public wxDialog {
public:
    enum { SortList = 12800 };

    WOldSetup(const KPList<KPString>& sorts, const wxString& preselect, wxWindow* parent, int id,
              const wxString& title, const wxPoint& pos, const wxSize& size, long style,
              const wxString& name);

    // The chosen sort; empty after Cancel.
    wxString GetSelectedSort() const { return selected_; }

private:
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    void finish(int code);

    wxListBox* list_;
    wxString selected_;
};

#endif
