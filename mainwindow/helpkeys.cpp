#include "mainwindow/helpkeys.h"

#include <wx/event.h>
#include <wx/prntbase.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "dbtools/dbview.h"
#include "mainwindow/onlinehelp.h"

wxString HelpTopicFor(wxWindow* window)
{
    // The report preview and the database viewer are made by code below
    // the help book's, which cannot record their pages.
    for (wxWindow* w = window; w != nullptr; w = w->GetParent()) {
        if (wxDynamicCast(w, wxPreviewFrame) != nullptr)
            return wxASCII_STR("preview.htm");
        if (dynamic_cast<WDBViewFrame*>(w) != nullptr)
            return wxASCII_STR("viewer.htm");
    }
    return wxString::FromUTF8(GetOnlineHelpMap().TopicFor(window).c_str());
}

HelpKeyFilter::HelpKeyFilter(wxWindow* main, std::function<void(const wxString&, wxWindow*)> show)
    : main_(main), show_(std::move(show))
{
    wxEvtHandler::AddFilter(this);
}

HelpKeyFilter::~HelpKeyFilter()
{
    wxEvtHandler::RemoveFilter(this);
}

int HelpKeyFilter::FilterEvent(wxEvent& event)
{
    // The key reaches the window that has it before any control does.
    if (event.GetEventType() != wxEVT_CHAR_HOOK)
        return Event_Skip;
    const wxKeyEvent& key = static_cast<const wxKeyEvent&>(event);
    if (key.GetKeyCode() != WXK_F1 || key.HasAnyModifiers())
        return Event_Skip;
    wxWindow* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (window == nullptr)
        window = wxWindow::FindFocus();
    if (window == nullptr || wxGetTopLevelParent(window) == main_)
        return Event_Skip;
    show_(HelpTopicFor(window), wxGetTopLevelParent(window));
    return Event_Processed;
}
