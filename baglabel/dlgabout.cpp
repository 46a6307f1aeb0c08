#include "baglabel/dlgabout.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "baglabel/errors.h"
#include "baglabel/rvdbdef.h"
#include "baglabel/wxui.h"
#include "guitoolkit/winhelpers.h"

const char* const kProgramVersion = "1.79.1";
const char* const kProgramDate = "2019-02-14";

namespace {
const char* const kNotice = "Copyright (c) Tarnwicke. All rights reserved.";
}

std::string About_Text(const std::string& libraryVersion)
{
    std::string title = kProgramTitle;
    return title + " version: " + kProgramVersion + "\r\n" + title + " date: " + kProgramDate + "\r\n" +
           "rvdb.dll Version: " + libraryVersion + "\r\n";
}

DlgAbout::DlgAbout(wxWindow* parent, RvdbLibrary& library)
    : wxDialog(parent, wxID_ANY, wxASCII_STR("About Bag Labeller"))
{
    std::string version;
    try {
        version = library.version();
    } catch (const std::exception& e) {
        // The box still says which program this is.
        version = e.what();
    }
    auto* fMain = new wxStaticBoxSizer(wxVERTICAL, this, wxASCII_STR((std::string("Tarnwicke ") + kProgramTitle).c_str()));
    tbMain_ = new wxTextCtrl(fMain->GetStaticBox(), IdText, ProgramText(About_Text(version)), wxDefaultPosition,
                             wxSize(TwipsToPixelsX(5400), TwipsToPixelsY(1000)), wxTE_MULTILINE | wxTE_READONLY);
    fMain->Add(tbMain_, wxSizerFlags(1).Expand().Border(wxALL, 4));
    fMain->Add(new wxStaticText(fMain->GetStaticBox(), wxID_ANY, wxASCII_STR(kNotice)),
               wxSizerFlags().Border(wxALL, 4));

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(fMain, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxTOP, 8));
    auto* ok = new wxButton(this, wxID_OK, wxASCII_STR("&OK"));
    top->Add(ok, wxSizerFlags().Right().Border(wxALL, 8));
    SetSizerAndFit(top);
    // The text box keeps Return for itself when it has the keyboard (a
    // click in it to copy the version); the box is only read, so Return
    // closes it from there too.
    OkOnReturn(this, ok);
}
