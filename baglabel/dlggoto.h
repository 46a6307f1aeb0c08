// "Print Preview Goto": asks for a page number between a lowest and a
// highest page.
#ifndef BAGLABEL_DLGGOTO_H
#define BAGLABEL_DLGGOTO_H

#include <wx/dialog.h>

class wxSpinButton;
class wxStaticText;
class wxTextCtrl;

class DlgGoto : public wxDialog {
public:
    enum { IdGoto = 3301, IdSpin = 3302, IdPrompt = 3303, IdOk = wxID_OK };

    explicit DlgGoto(wxWindow* parent);

    // The range offered; the box starts at lowest, selected, so that a
    // page typed replaces it.
    void setFromAndTo(int lowest, int highest);
    // After OK: true with the number typed (the preview keeps it within
    // the document). False after closing without OK or with no number in
    // the box: the current page stays.
    bool getPage(int& page) const;

private:
    void onOk(wxCommandEvent& event);

    wxStaticText* lGoto_;
    wxTextCtrl* tbGoto_;
    wxSpinButton* spin_;
    int lowest_ = 1;
    int highest_ = 1;
    bool pageChosen_ = false;
    int pageSet_ = 0;
};

#endif
