// Text-field validator that refuses, as the user types, characters the
// field's class does not allow and any character once the field is full;
// a full field of one character takes the typed one in place of its own.
// Pasted text is not limited (only typed characters are seen).
#ifndef GUITOOLKIT_SIZEVALIDATOR_H
#define GUITOOLKIT_SIZEVALIDATOR_H

#include <wx/valtext.h>

class SizeTextValidator : public wxTextValidator {
public:
    // Character classes: 1 ASCII, 2 letters and digits, 3 numeric, 4 digits
    // only, 5 letters, 6 ASCII letters, digits and space; others anything.
    // maxLength 0 or less: no limit.
    SizeTextValidator(int charClass, int maxLength);
    SizeTextValidator(const SizeTextValidator& other);

    wxObject* Clone() const override;

private:
    void OnKeyChar(wxKeyEvent& event);

    int charClass_;
    int maxLength_;

    wxDECLARE_EVENT_TABLE();
};

#endif
