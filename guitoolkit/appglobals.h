// The process-wide values that the application object sets and the toolkit
// reads, and the event by which applied settings are announced.
#ifndef GUITOOLKIT_APPGLOBALS_H
#define GUITOOLKIT_APPGLOBALS_H

#include <string>

#include <wx/event.h>
#include <wx/string.h>

class wxIcon;
class wxWindow;

// Caption of every message box and prefix of the window-geometry names; set
// by the application object's constructor before any window exists.
extern wxString AppName;
// The application's icon given to the toolkit's frames; may be null. Not
// owned here.
extern wxIcon* AppIcon;
// The product number (the main program sets 11).
extern int ProductId;
// Path (UTF-8) of the message-box trace file; empty for interactive use.
// Cleared for good when the file cannot be written (guitoolkit/msgbox.h).
extern std::string TraceFilePath;

// Sent with the sender's window id when a panel or notebook has applied its
// edits; it climbs the window chain to the application object, which
// refreshes the main window and the run state.
wxDECLARE_EVENT(EVT_SETTINGS_APPLIED, wxCommandEvent);

// Builds that event for the sender and processes it at once through the
// sender's own handler.
void SendSettingsApplied(wxWindow* sender);

#endif
