// Shared by the search dialog's and the data-paths page's tests: a tree of
// data-module locations, and ending the search dialog from a test.
#ifndef TESTS_GUITOOLKIT_PATHSEARCH_GUI_H
#define TESTS_GUITOOLKIT_PATHSEARCH_GUI_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/testing.h>

#include "guitoolkit/wpathsearch.h"

namespace pathsearchgui {

// Creates the file (and its directories), dated modified when given.
inline void touch(const std::string& path, time_t modified = 0)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    if (modified) {
        struct timeval tv[2] = {{modified, 0}, {modified, 0}};
        utimes(path.c_str(), tv);
    }
}

inline void press(wxWindow* dialog, int id)
{
    wxWindow* w = dialog->FindWindow(id);
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

// Selects a location as a click would.
inline void selectLocation(wxWindow* dialog, int n, bool doubleClick = false)
{
    wxListBox* list = dynamic_cast<wxListBox*>(dialog->FindWindow(WPathSearch::LocationsId));
    list->SetSelection(n);
    wxCommandEvent e(doubleClick ? wxEVT_LISTBOX_DCLICK : wxEVT_LISTBOX, WPathSearch::LocationsId);
    e.SetEventObject(list);
    e.SetInt(n);
    list->GetEventHandler()->ProcessEvent(e);
}

// Runs act on the dialog shown modally; ShowModal then answers what the
// dialog's own buttons made of it.
class ExpectSearchDialog : public wxExpectModalBase<WPathSearch, ExpectSearchDialog> {
public:
    explicit ExpectSearchDialog(std::function<void(WPathSearch*)> act) : act_(act) {}

protected:
    int OnInvoked(WPathSearch* dialog) const override
    {
        dialog->SetReturnCode(0);
        act_(dialog);
        return dialog->GetReturnCode();
    }

private:
    std::function<void(WPathSearch*)> act_;
};

} // namespace pathsearchgui

#endif
