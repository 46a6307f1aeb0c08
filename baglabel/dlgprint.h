// "Print": copies and page range, then the labels to the printer. The
// dialog stays open for a further print until Cancel, except after a print
// to a file, which the desktop's print dialog confirmed.
#ifndef BAGLABEL_DLGPRINT_H
#define BAGLABEL_DLGPRINT_H

#include <wx/dialog.h>

#include "baglabel/forms/printdialog.h"

class BagLabelSession;
class WxPrintDestination;
class wxButton;
class wxRadioButton;
class wxSpinButton;
class wxStaticBox;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;

class DlgPrint : public wxDialog {
public:
    enum {
        IdNumCopies = 3401,
        IdCopiesSpin = 3402,
        IdAll = 3403,
        IdRange = 3404,
        IdFrom = 3405,
        IdTo = 3406,
        IdPrint = 3407,
        IdCancel = wxID_CANCEL
    };

    // destination may be null: Print then says there is no printer.
    DlgPrint(wxWindow* parent, BagLabelSession& session, WxPrintDestination* destination);

    const PrintDialogModel& model() const { return model_; }

private:
    void showModel();
    void onOption(wxCommandEvent& event);
    void onPrint(wxCommandEvent& event);

    PrintDialogModel model_;
    WxPrintDestination* destination_;
    wxStatusBar* status_;
    wxStaticBox* copiesFrame_;
    wxStaticBox* rangeFrame_;
    wxStaticText* copiesLabel_;
    wxStaticText* toLabel_;
    wxTextCtrl* tbNumCopies_;
    wxSpinButton* copiesSpin_;
    wxRadioButton* optAll_;
    wxRadioButton* optRange_;
    wxTextCtrl* tbFrom_;
    wxTextCtrl* tbTo_;
    wxButton* print_;
    wxStaticText* lPrint_;
};

#endif
