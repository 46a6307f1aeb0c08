// The start-up picture and the About box of the program, over the
// toolkit's splash screen and About box.
#ifndef APP_TOOLKITLINKS_H
#define APP_TOOLKITLINKS_H

#include <memory>

#include <wx/string.h>

#include "app/ui/orvsort.h"
#include "core/kplist.h"

class wxBitmap;
class wxWindow;

// The splash screen over parent, closing itself after 1500 ms; null when
// there is no picture to show.
std::unique_ptr<StartupSplash> ShowStartupSplash(wxWindow* parent);

// The About box, modal and centred on the screen.
void ShowAboutBox(wxWindow* parent, const wxString& title, const wxString& text1,
                  const wxString& text2, const KPList<wxString>& lines, const wxBitmap& picture);

#endif
