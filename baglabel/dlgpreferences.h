// "Preferences": label type, blank labels, barcode font and data path. OK
// applies them to the settings (saved when the program ends).
#ifndef BAGLABEL_DLGPREFERENCES_H
#define BAGLABEL_DLGPREFERENCES_H

#include <wx/dialog.h>

struct Settings;
struct UiHooks;
class wxCheckBox;
class wxChoice;
class wxTextCtrl;

class DlgPreferences : public wxDialog {
public:
    enum { IdDataPath = 3601, IdLabelType = 3602, IdPrintBlank = 3603, IdFontName = 3604, IdResetFont = 3605 };

    DlgPreferences(wxWindow* parent, Settings& settings, const UiHooks& ui);

private:
    void onOk(wxCommandEvent& event);
    void onResetFont(wxCommandEvent& event);

    Settings& settings_;
    const UiHooks& ui_;
    wxTextCtrl* tDataPath_;
    wxChoice* cmbLabelType_;
    wxCheckBox* cPrintBlankLabels_;
    wxTextCtrl* tFontName_;
};

extern const char* const kFontChanged;
extern const char* const kDataPathChanged;

#endif
