#include "app/toolkitlinks.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

std::unique_ptr<StartupSplash> ShowStartupSplash(wxWindow*)
{
    // The toolkit has no splash screen yet: start-up goes on without one,
    // as it does when the picture cannot be loaded.
    return nullptr;
}

void ShowAboutBox(wxWindow* parent, const wxString& title, const wxString& text1,
                  const wxString& text2, const KPList<wxString>& lines, const wxBitmap& picture)
{
    wxDialog box(parent, 6000, title, wxDefaultPosition, wxDefaultSize, wxCAPTION,
                 wxASCII_STR("dialog"));
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* head = new wxBoxSizer(wxHORIZONTAL);
    if (picture.IsOk())
        head->Add(new wxStaticBitmap(&box, wxID_ANY, picture), wxSizerFlags().Border(wxALL, 8));
    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(new wxStaticText(&box, wxID_ANY, text1), wxSizerFlags().Border(wxBOTTOM, 4));
    texts->Add(new wxStaticText(&box, wxID_ANY, text2));
    head->Add(texts, wxSizerFlags(1).Centre().Border(wxALL, 8));
    top->Add(head, wxSizerFlags().Expand());
    wxString joined;
    for (KPIterator<wxString> it(const_cast<KPList<wxString>&>(lines)); it; ++it)
        joined += it.current() + wxASCII_STR("\n");
    top->Add(new wxTextCtrl(&box, wxID_ANY, joined, wxDefaultPosition, wxSize(420, 160),
                            wxTE_MULTILINE | wxTE_READONLY),
             wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, 8));
    top->Add(new wxButton(&box, wxID_OK, wxASCII_STR("OK")), wxSizerFlags().Centre().Border(wxALL, 8));
    box.SetSizerAndFit(top);
    box.CentreOnScreen();
    box.ShowModal();
}
