// What every window of the bag-label program shares: lengths given in twips
// turned into pixels at the screen's resolution, the program's message box,
// the typed-key filter of its number boxes, and the hooks the model calls.
#ifndef BAGLABEL_WXUI_H
#define BAGLABEL_WXUI_H

#include <functional>
#include <string>

#include <wx/defs.h>
#include <wx/string.h>

#include "baglabel/ui.h"

class wxKeyEvent;
class wxSpinButton;
class wxTextCtrl;
class wxWindow;

int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
double PixelsToTwipsX(int pixels);
double PixelsToTwipsY(int pixels);
// The screen's pixels per inch, as the preview draws its pages.
double ScreenDpi();

// Windows-1252 program text for a window, its CR LF line breaks made new
// lines.
wxString ProgramText(const std::string& text);

// A box titled "QuorraVizOdaverur". style as for ShowMessageBox; the answer
// (wxID_OK, wxID_YES, ...), defaultAnswer when the boxes are traced.
int ShowProgramMessage(wxWindow* parent, const std::string& text, long style = wxOK,
                       int defaultAnswer = wxID_OK);
// The program's box for a failure: OK and the error icon.
void ShowProgramError(wxWindow* parent, const std::string& text);

// The model's hooks: messages and failures in the program's box over
// parent (information and error icons), the busy
// pointer, and dataFilesMissing as given.
UiHooks MakeUiHooks(wxWindow* parent, std::function<void()> dataFilesMissing);

// Typed characters pass when they are digits, "." or (with minus) "-";
// editing and moving keys always pass.
void FilterNumberKeys(wxTextCtrl* box, bool minus);
// An up-down control beside a number box: its clicks write the box, and
// what is typed in the box is where its next click starts from.
void PairWithSpin(wxTextCtrl* box, wxSpinButton* spin);
// Entering the box selects its whole text.
void SelectAllOnFocus(wxTextCtrl* box);

#endif
