// The toolkit's message dialog and its drop-down choice dialog. Callers use
// the functions of msgbox.h; tests press the buttons by their ids.
#ifndef GUITOOLKIT_TWKDIALOG_H
#define GUITOOLKIT_TWKDIALOG_H

#include <wx/dialog.h>

class wxChoice;
class wxTextCtrl;
class wxStaticText;

class TWKDialog : public wxDialog {
public:
    // Button n (0-based) has the id ButtonBase + n and answers n + 1.
    enum { PanelId = 6629, ButtonBase = 6630, MaxButtons = 5 };

    // buttons: labels separated by '|'; null or empty gives one "OK".
    TWKDialog(wxWindow* parent, const wxString& message, const wxString& caption,
              const char* buttons, int iconKind, const wxString& details);
    // Without icon or details, staying on top.
    TWKDialog(wxWindow* parent, const wxString& message, const wxString& caption,
              const char* buttons);

    // Button number (1-based) becomes the default and takes the focus, so
    // that Enter presses it; a number without a button changes nothing.
    void SetDefaultButton(int number);
    // Button number (1-based) that Esc presses; 0 (the default) lets Esc
    // end the dialog as its close box does, with no button pressed.
    void SetEscapeButton(int number) { escape_ = number; }

    // 1-based number of the button pressed; 0 until one is.
    int GetResult() const { return result_; }
    const wxString& GetMessageText() const { return messageText_; }
    // TWK_ICONKIND_... of msgbox.h; 0 for none.
    int GetIconKind() const { return iconKind_; }

private:
    void build(const wxString& message, const char* buttons, int iconKind,
               const wxString& details);
    void onButton(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);

    wxString messageText_;
    wxStaticText* message_;
    wxButton* buttons_[MaxButtons];
    wxTextCtrl* details_;
    int result_;
    int iconKind_;
    int escape_ = 0;
};

class ChoiceDialog : public wxDialog {
public:
    enum { PanelId = 6639, ChoiceId = 6639 };

    ChoiceDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                 const wxArrayString& choices);

    // The first choice until OK stores the selection or Cancel empties it.
    const wxString& GetChosen() const { return chosen_; }

private:
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);

    wxChoice* choice_;
    wxString chosen_;
};

#endif
