// The help controller of the main window. It reads every page of the help
// book as HTML, whatever type the system's MIME database gives ".htm" (some
// give it two, and wx took the XHTML one and showed the page source as
// plain text), and opens its window in the middle of the screen the owner is
// on, no larger than that screen's work area.
#ifndef MAINWINDOW_HELPBOOK_H
#define MAINWINDOW_HELPBOOK_H

#include <wx/gdicmn.h>
#include <wx/html/helpctrl.h>

class HelpBookController : public wxHtmlHelpController {
public:
    // owner: the window the help belongs to; the help window stays above it.
    explicit HelpBookController(wxWindow* owner);

protected:
    wxHtmlHelpFrame* CreateHelpFrame(wxHtmlHelpData* data) override;

private:
    wxWindow* owner_;
};

// Where a help window of the wanted size goes: no larger than the work area
// and in its middle. (Centred on the owner it would often be pushed to the
// screen's corner, a place some window managers take for "no place given".)
wxRect FitHelpWindow(const wxRect& workArea, const wxSize& wanted);

#endif
