// F1 in any window of the program opens the help book at the page about
// that window. The main window keeps its own F1, Help > Contents.
#ifndef MAINWINDOW_HELPKEYS_H
#define MAINWINDOW_HELPKEYS_H

#include <functional>

#include <wx/eventfilter.h>
#include <wx/string.h>

class wxWindow;

// The topic of the window: a print preview's page, else the online-help
// map's (OnlineHelpMap::TopicFor); empty when it has none.
wxString HelpTopicFor(wxWindow* window);

// Watches the keys of every window while it exists.
class HelpKeyFilter : public wxEventFilter
{
public:
    // main: the main window, whose F1 is left to its menu. show: opens the
    // help at a topic (its contents for an empty one) for the top-level
    // window the key was pressed in.
    HelpKeyFilter(wxWindow* main, std::function<void(const wxString&, wxWindow*)> show);
    ~HelpKeyFilter() override;

    int FilterEvent(wxEvent& event) override;

private:
    wxWindow* main_;
    std::function<void(const wxString&, wxWindow*)> show_;
};

#endif
