#include "guitoolkit/sizevalidator.h"

#include <wx/textentry.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace {

// Classes 4 and 6 filter in the key handler alone. With wx's include-list
// style and an empty list, the base would refuse every typed key and every
// whole value, so they take no base style.
long baseStyle(int charClass)
{
    switch (charClass) {
    case 1: return wxFILTER_ASCII;
    case 2: return wxFILTER_ALPHANUMERIC;
    case 3: return wxFILTER_NUMERIC;
    case 5: return wxFILTER_ALPHA;
    default: return wxFILTER_NONE;
    }
}

bool isDigit(int k)
{
    return k >= '0' && k <= '9';
}

bool isLetterDigitOrSpace(int k)
{
    return isDigit(k) || (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z') || k == ' ';
}

void refuse(wxKeyEvent& event)
{
    if (!wxValidator::IsSilent())
        wxBell();
    event.Skip(false);
}

} // namespace

// The key handler decides alone and hands a key to wxTextValidator's own
// check itself: the table chains past wxTextValidator's, whose handler
// would otherwise see every key this one lets pass, and refuse an Alt+S
// in a numeric field as a letter.
wxBEGIN_EVENT_TABLE(SizeTextValidator, wxValidator)
    EVT_CHAR(SizeTextValidator::OnKeyChar)
wxEND_EVENT_TABLE()

SizeTextValidator::SizeTextValidator(int charClass, int maxLength)
    : wxTextValidator(baseStyle(charClass)), charClass_(charClass), maxLength_(maxLength)
{
}

SizeTextValidator::SizeTextValidator(const SizeTextValidator& other)
    : wxTextValidator(other), charClass_(other.charClass_), maxLength_(other.maxLength_)
{
}

wxObject* SizeTextValidator::Clone() const
{
    return new SizeTextValidator(*this);
}

void SizeTextValidator::OnKeyChar(wxKeyEvent& event)
{
    // A key held with Alt or Ctrl types nothing into the field: it is a
    // menu's or a button's key (Alt+S for "&Split") or the field's own
    // editing (Ctrl+A), and consuming it here would keep it from them,
    // whatever the field holds.
    if (event.HasModifiers()) {
        event.Skip();
        return;
    }
    const int k = event.GetUnicodeKey();
    // Control keys, Delete and keys without a character are never refused
    // here; 300 keeps to the characters a Windows-1252 field can hold.
    const bool character = k >= 32 && k <= 300 && k != 127;

    wxTextEntry* entry = dynamic_cast<wxTextEntry*>(GetWindow());
    bool replace = false;
    if (character && entry && maxLength_ > 0) {
        long from = 0, to = 0;
        entry->GetSelection(&from, &to);
        if (static_cast<long>(entry->GetValue().length()) >= maxLength_ && from == to) {
            // A box of one character (a delimiter) shows what it holds and
            // takes the character typed in its place: refusing it would
            // leave the operator no way but to delete first.
            if (maxLength_ != 1) {
                refuse(event);
                return;
            }
            replace = true;
        }
    }
    if (character && ((charClass_ == 4 && !isDigit(k)) ||
                      (charClass_ == 6 && !isLetterDigitOrSpace(k)))) {
        refuse(event);
        return;
    }
    wxTextValidator::OnChar(event);
    // Put in place here, not left to the control: it would add the key
    // at the cursor, past the field's one character.
    if (replace && event.GetSkipped()) {
        event.Skip(false);
        entry->SetValue(wxString(wxUniChar(k)));
        entry->SetInsertionPointEnd();
    }
}
