#include "split/splitwidgets.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "platform/registry/registry.h"

namespace {

const char* const kMakerKey = "Software\\Tarnwicke";

} // namespace

void SetDelimiterField(wxTextCtrl* field)
{
    wxTextValidator validator(wxFILTER_ASCII);
    field->SetValidator(validator);
    field->SetMaxLength(1);
    wxSize size = field->GetSize();
    field->SetInitialSize(wxSize(field->GetTextExtent(wxASCII_STR("WW")).x + 12, size.y));
}

void ShowSplitAbout(wxWindow* parent, const wxString& caption, const wxString& firstLine,
                    const wxString& secondLine, const wxBitmap& picture)
{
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

bool ReadSplitSetting(const char* name, bool& value)
{
    value = false;
    registry::Value v;
    for (registry::Hive hive : {registry::Hive::User, registry::Hive::Machine}) {
        if (registry::ReadValue(hive, kMakerKey, name, &v)) {
            value = v.type == registry::Value::Number ? v.number != 0 : std::atoi(v.text.c_str()) != 0;
            return true;
        }
    }
    return false;
}

bool WriteSplitSetting(const char* name, bool value)
{
    return registry::WriteValue(registry::Hive::User, kMakerKey, name, registry::Value::Num(value ? 1 : 0));
}
