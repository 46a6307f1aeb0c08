// The split program's window: the four paths, the delimiter, the two
// boxes, the log and the Split button. The Split button checks that the
// paths are filled and then lets its event climb on to the application,
// which runs the split (zepsplitprogram.h).
#ifndef SPLIT_WZEPSPLIT_H
#define SPLIT_WZEPSPLIT_H

#include <wx/frame.h>

#include "core/kpstring.h"

class wxButton;
class wxCheckBox;
class wxCloseEvent;
class wxTextCtrl;
class ZEPSplitProgram;

// The window's and the application's fixed ids.
enum {
    ID_SPLIT_CONTROL = 11100,  // every label, field, box and group (no handler)
    ID_SPLIT_BROWSE_OUTPUT_DB = 11101,
    ID_SPLIT_BROWSE_ZEP = 11102,
    ID_SPLIT_BROWSE_BAG = 11103,
    ID_SPLIT_BROWSE_PRODUCTION = 11104,
    ID_SPLIT_SPLIT = 11119,  // the button and the application's Split command
    ID_SPLIT_MENU_EXIT = 11200,
    ID_SPLIT_MENU_ABOUT = 11201,
    ID_SPLIT_CREATE_MAIN_WINDOW = 14000
};

class WZEPSplit : public wxFrame {
public:
    // program may be null; closing the window then only destroys it.
    WZEPSplit(ZEPSplitProgram* program, const wxString& title);
    ~WZEPSplit() override;

    // Paths are UTF-8 file names.
    std::string GetOutputDatabaseName() const;
    std::string GetZepFileName() const;
    std::string GetBagFileName() const;
    std::string GetProductionFileName() const;
    bool GetQuoteAllFields() const;
    bool GetDeleteOriginals() const;

    void SetOutputDatabaseName(const std::string& path);
    void SetDelimiter(char c);  // '\0' empties the field
    void SetQuoteAllFields(bool on);
    void SetZepFileName(const std::string& path);
    void SetBagFileName(const std::string& path);
    void SetProductionFileName(const std::string& path);
    void SetDeleteOriginals(bool on);

    // The delimiter field's one character; TWKEx when it holds another count.
    char CheckDelimiter() const;

    void SetLog(const wxString& text);
    void AppendLog(const wxString& text);
    wxString GetLog() const;
    void SetStatus(const wxString& text);

    // Disables the fields, boxes and buttons while a split runs; the log
    // and the menus stay enabled. Enabled again, the control that had the
    // keyboard before gets it back (disabled, it had to let it go).
    void EnableControls(bool running);
    // An error box for the first empty path field, which then gets the
    // keyboard; false then.
    bool ValidateInputs();
    // The keyboard to the field a message was about, its caret at the end
    // of its text: the path fields in the window's order (0 output
    // database, 1 .zep, 2 bag, 3 production), or the delimiter.
    enum { DelimiterField = 4 };
    void FocusField(int field);

    // The application no longer exists or no longer owns the window.
    void DetachProgram() { program_ = nullptr; }

private:
    void BuildPanel();
    void showPath(wxTextCtrl* field, const wxString& path);
    void OnBrowse(wxCommandEvent& event);
    void OnSplitButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    ZEPSplitProgram* program_;
    wxTextCtrl* outputDatabase_ = nullptr;
    wxTextCtrl* delimiter_ = nullptr;
    wxTextCtrl* zepFile_ = nullptr;
    wxTextCtrl* bagFile_ = nullptr;
    wxTextCtrl* productionFile_ = nullptr;
    wxTextCtrl* log_ = nullptr;
    wxCheckBox* quoteAllFields_ = nullptr;
    wxCheckBox* deleteOriginals_ = nullptr;
    wxButton* browse_[4] = {nullptr, nullptr, nullptr, nullptr};
    wxButton* split_ = nullptr;
    // The control that had the keyboard when the controls were disabled.
    wxWindow* focusBeforeRun_ = nullptr;
};

#endif
