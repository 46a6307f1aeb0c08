// Small window helpers of the split program that stand in for toolkit
// pieces still to come: the delimiter field's key filter and width, the
// About box, and the boolean setting under the maker's key.
#ifndef SPLIT_SPLITWIDGETS_H
#define SPLIT_SPLITWIDGETS_H

#include <wx/string.h>

class wxBitmap;
class wxTextCtrl;
class wxWindow;

// One ASCII character, as wide as two "W".
void SetDelimiterField(wxTextCtrl* field);

// The modal About box, centred on the screen.
void ShowSplitAbout(wxWindow* parent, const wxString& caption, const wxString& firstLine,
                    const wxString& secondLine, const wxBitmap& picture);

// A boolean under the maker's key: the user's store first, the machine's as
// fallback; true when found (the flag is false when not). Written to the
// user's store as a number, 0 or 1.
bool ReadSplitSetting(const char* name, bool& value);
bool WriteSplitSetting(const char* name, bool value);

#endif
