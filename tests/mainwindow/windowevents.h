// Menu commands and button presses sent to the program's windows as their
// controls send them, and finding an open frame by its title.
#ifndef TESTS_MAINWINDOW_WINDOWEVENTS_H
#define TESTS_MAINWINDOW_WINDOWEVENTS_H

#include <wx/event.h>
#include <wx/window.h>

#include "guitoolkit/refreshframe.h"

inline void command(wxWindow* w, int id)
{
    wxCommandEvent e(wxEVT_MENU, id);
    w->GetEventHandler()->ProcessEvent(e);
}

inline void press(wxWindow* w, int id)
{
    wxCommandEvent e(wxEVT_BUTTON, id);
    w->GetEventHandler()->ProcessEvent(e);
}

// The open frame with this title, or null.
inline RefreshableFrame* frameTitled(const char* title)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetLabel() == wxASCII_STR(title) && !w->IsBeingDeleted())
            return dynamic_cast<RefreshableFrame*>(w);
    return nullptr;
}

#endif
