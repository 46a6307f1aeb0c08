// The one-line name prompt: a name of letters, digits and '_' that starts
// with a letter.
#ifndef GUITOOLKIT_STRINGPOPUP_H
#define GUITOOLKIT_STRINGPOPUP_H

#include <wx/dialog.h>

class wxStaticText;
class wxTextCtrl;

class GetStringPopup : public wxDialog {
public:
    // The prompt and the field share one id; the field's window name is
    // "text".
    enum { PromptId = 6600, TextId = 6600 };

    // OK ends with wxID_OK only for a valid name (an empty one is ignored,
    // a bad one says why in place of the prompt); Cancel ends with
    // wxID_CANCEL. Centred on the parent.
    GetStringPopup(wxWindow* parent, int id, const wxString& title, const wxString& prompt,
                   const wxPoint& pos, const wxSize& size);

    wxString GetValue() const;

private:
    void onOk(wxCommandEvent& event);

    wxStaticText* prompt_;
    wxTextCtrl* text_;
};

// Why the text is not a valid name: null for a valid one, "" for an empty
// one (ignored), else the message to show.
const char* CheckPopupName(const wxString& text);

#endif
