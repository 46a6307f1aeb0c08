#include "dbtools/toolframe.h"

#include <wx/sizer.h>

#include "guitoolkit/appglobals.h"

void LayOutToolFrame(wxFrame* frame, wxWindow* panel, wxButton*& ok, wxButton*& cancel)
{
    if (AppIcon != nullptr)
        frame->SetIcon(*AppIcon);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, wxSizerFlags(1).Expand());
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok = new wxButton(frame, wxID_OK, wxASCII_STR("&OK"));
    cancel = new wxButton(frame, wxID_CANCEL, wxASCII_STR("&Cancel"));
    buttons->Add(ok, wxSizerFlags().Border(wxALL, 2));
    buttons->Add(cancel, wxSizerFlags().Border(wxALL, 2));
    sizer->Add(buttons, wxSizerFlags().Centre());
    frame->SetSizerAndFit(sizer);
}
