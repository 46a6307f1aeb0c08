// Small window helpers of the split program that stand in for toolkit
// pieces still to come: the delimiter field's width and the About box.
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

#endif
