/*
 * Defines the toolkit's shared globals, empty until set, and sends the settings event
 * synchronously from a non-null sender.
 */
#include "guitoolkit/appglobals.h"

#include <wx/window.h>

wxString AppName;
wxIcon* AppIcon = nullptr;
int ProductId = 0;
std::string TraceFilePath;

wxDEFINE_EVENT(EVT_SETTINGS_APPLIED, wxCommandEvent);

void SendSettingsApplied(wxWindow* sender)
{
    wxCommandEvent event(EVT_SETTINGS_APPLIED, sender->GetId());
    event.SetEventObject(sender);
    sender->GetEventHandler()->ProcessEvent(event);
}
