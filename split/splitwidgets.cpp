/*
 * Two independent helpers over wxWidgets windows: one limits and narrows a text field the caller
 * already made, the other builds a dialog, runs it and returns once it is closed.
 */
#include "split/splitwidgets.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "guitoolkit/sizevalidator.h"

void SetDelimiterField(wxTextCtrl* field)
{
    field->SetValidator(SizeTextValidator(1, 1));
    // The text's extent plus the field's own frame and padding.
    int frame = field->GetSize().x - field->GetClientSize().x;
    // The extent is measured in the field's current font, so a font change has to come before this
    // call. With "WW" 24 pixels wide and a frame of 4, the width is 24 + 4 + 8 = 36.
    field->SetInitialSize(wxSize(field->GetTextExtent(wxASCII_STR("WW")).x + frame + 8, -1));
}

void ShowSplitAbout(wxWindow* parent, const wxString& caption, const wxString& firstLine,
                    const wxString& secondLine, const wxBitmap& picture)
{
    // On the stack: leaving the function destroys the dialog, which deletes the child controls
    // made with new below.
    wxDialog dialog(parent, wxID_ANY, caption);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(&dialog, wxID_ANY, picture), wxSizerFlags().Border(wxALL, 10));
    wxBoxSizer* lines = new wxBoxSizer(wxVERTICAL);
    lines->Add(new wxStaticText(&dialog, wxID_ANY, firstLine), wxSizerFlags().Border(wxBOTTOM, 5));
    lines->Add(new wxStaticText(&dialog, wxID_ANY, secondLine));
    row->Add(lines, wxSizerFlags(1).Border(wxALL, 10));
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, wxSizerFlags(1).Expand());
    column->Add(new wxButton(&dialog, wxID_OK, wxASCII_STR("OK")), wxSizerFlags().Right().Border(wxALL, 10));
    dialog.SetSizerAndFit(column);
    dialog.CentreOnScreen();
    dialog.ShowModal();
}
