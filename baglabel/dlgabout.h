// "About Bag Labeller": the program's version and date and the lookup
// library's version.
#ifndef BAGLABEL_DLGABOUT_H
#define BAGLABEL_DLGABOUT_H

#include <string>

#include <wx/dialog.h>

class RvdbLibrary;
class wxTextCtrl;

class DlgAbout : public wxDialog {
public:
    enum { IdText = 3801 };

    DlgAbout(wxWindow* parent, RvdbLibrary& library);

    wxTextCtrl* text() const { return tbMain_; }

private:
    wxTextCtrl* tbMain_;
};

// The three lines shown, each ended by CR LF.
std::string About_Text(const std::string& libraryVersion);

extern const char* const kProgramVersion;  // "1.79.1"
extern const char* const kProgramDate;     // "2019-02-14"

#endif
