// The modal dialog in which the user searches for a data module's location
// and picks one of the directories found. It works on its caller's
// PathSearch and keeps nothing of its own: after ShowModal() == wxOK the
// caller reads GetModule() and GetSelectedLocation() from the search.
//
// The search runs on the GUI thread; between the directories of the walk
// the dialog lets wx process events with every other window disabled, so
// that "Stop" and "Cancel" work while the rest of the program waits.
#ifndef GUITOOLKIT_WPATHSEARCH_H
#define GUITOOLKIT_WPATHSEARCH_H

#include <cstdint>
#include <string>
#include <vector>

#include <wx/dialog.h>

class PathSearch;
class wxButton;
class wxComboBox;
class wxListBox;
class wxRadioBox;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class WPathSearch : public wxDialog {
public:
    enum {
        DialogId = 7300,  // also every group box
        BrowseId = 7301,
        SearchId = 7302,
        CancelId = 7304,
        ModuleId = 7305,
        LocationsId = 7306,
        LookInId = 7307,
        DateId = 7308,
        OkId = 7313,
    };

    // ShowModal() answers wxOK (4) with a location chosen, wxCANCEL (16)
    // from Cancel or OK without one, wxID_CANCEL from the close box. id is
    // not used: the dialog's id is DialogId.
    WPathSearch(wxWindow* owner, PathSearch* search, int id, const wxPoint& pos,
                const wxSize& size, long style, const wxString& title);
    ~WPathSearch() override;

    // The progress text for a directory: longer than 22 characters, its
    // first 11, "..." and its last 11.
    static wxString ShortenForProgress(const wxString& dir);

    bool IsSearching() const { return searching_; }

private:
    void buildControls();
    void updateControls(bool selectModule);
    void readControls();
    void enableControls();
    void setLabels();
    void fillLocations(const std::vector<std::string>& results);
    void pump();
    void startOrStop();
    void showError(const char* text);
    void finish(int code);

    static bool onFoundCallback(intptr_t value, const std::string& dir);
    static void onProgressCallback(intptr_t value, const std::string& dir);

    void onModule(wxCommandEvent& event);
    void onBrowse(wxCommandEvent& event);
    void onStartOrStop(wxCommandEvent& event);
    void onDate(wxCommandEvent& event);
    void onLocationSelected(wxCommandEvent& event);
    void onLocationActivated(wxCommandEvent& event);
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);

    PathSearch* search_;
    bool searching_;
    bool searched_;
    bool closeAsked_;  // the close box was used during a search
    wxStaticBox* dataPathBox_;
    wxStaticBox* lookInBox_;
    wxStaticBox* dateBox_;
    wxStaticBox* searchBox_;
    wxStaticBox* locationsBox_;
    wxComboBox* module_;
    wxTextCtrl* lookIn_;
    wxButton* browse_;
    wxRadioBox* date_;
    wxButton* searchButton_;
    wxListBox* locations_;
    wxStaticText* progress_;
    wxButton* ok_;
    wxButton* cancel_;
};

#endif
