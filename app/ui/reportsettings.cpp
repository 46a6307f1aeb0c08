#include "app/ui/reportsettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <wx/fontdlg.h>
#include <wx/printdlg.h>
#include <wx/settings.h>

#include "app/ui/dcreport.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/regconfig.h"

namespace {

const int kDefaultPointSize = 8;
const int kPortrait = 1;

// The six values; each name follows the application name and a blank.
struct Setting {
    const char* name;
    const char* fallback;  // null: computed
};
const Setting kPointSize = {"font point size", "8"};
const Setting kFamily = {"font family", "70"};
const Setting kStyle = {"font style", "90"};
const Setting kWeight = {"font weight", "90"};
const Setting kFaceName = {"font face name", nullptr};
const Setting kOrientation = {"print orientation", "1"};

wxString settingName(const Setting& s)
{
    return AppName + wxASCII_STR(" ") + wxASCII_STR(s.name);
}

wxString readSetting(const Setting& s, const wxString& fallback)
{
    wxString value;
    ReadConfigStringDefault(settingName(s), value, fallback);
    return value;
}

// The leading decimal number of a text, 0 when there is none.
int leadingNumber(const wxString& text)
{
    std::string bytes = text.utf8_string();
    errno = 0;
    long n = std::strtol(bytes.c_str(), nullptr, 10);
    if (errno == ERANGE || n > INT_MAX || n < INT_MIN)
        return 0;
    return static_cast<int>(n);
}

int readNumber(const Setting& s)
{
    return leadingNumber(readSetting(s, wxASCII_STR(s.fallback)));
}

// Values wx cannot make a font from are taken as "not set".
wxFontFamily validFamily(int family)
{
    return family >= wxFONTFAMILY_DEFAULT && family <= wxFONTFAMILY_TELETYPE
               ? static_cast<wxFontFamily>(family)
               : wxFONTFAMILY_DEFAULT;
}

wxFontStyle validStyle(int style)
{
    return style == wxFONTSTYLE_ITALIC || style == wxFONTSTYLE_SLANT
               ? static_cast<wxFontStyle>(style)
               : wxFONTSTYLE_NORMAL;
}

void writeSetting(const Setting& s, const wxString& value)
{
    WriteConfigString(settingName(s), value);
}

void writeNumber(const Setting& s, int value, int whenZero)
{
    writeSetting(s, wxString::Format(wxASCII_STR("%d"), value != 0 ? value : whenZero));
}

}  // namespace

void LoadReportPrintSettings(wxFont& reportFont, wxFontData& fontData, wxPrintData& printData)
{
    int pointSize = readNumber(kPointSize);
    int family = readNumber(kFamily);
    int style = readNumber(kStyle);
    int weight = readNumber(kWeight);
    wxString face = readSetting(kFaceName, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFaceName());
    wxString orientation = readSetting(kOrientation, wxASCII_STR(kOrientation.fallback));

    reportFont = wxFont(pointSize > 0 ? pointSize : kDefaultPointSize, validFamily(family),
                        validStyle(style), ReportWeightToWx(weight), false, face);
    fontData.SetInitialFont(reportFont);
    printData.SetOrientation(orientation == wxASCII_STR("1") ? wxPORTRAIT : wxLANDSCAPE);
}

void ChooseReportFont(wxFont& reportFont, wxFontData& fontData, wxWindow* parent)
{
    wxFontDialog dialog(parent, fontData);
    if (dialog.ShowModal() != wxID_OK)
        return;
    wxFont chosen = dialog.GetFontData().GetChosenFont();
    if (!chosen.IsOk())
        return;
    reportFont = chosen;
    fontData.SetInitialFont(reportFont);
}

void SetupReportPage(wxPrintData& printData, wxWindow* parent)
{
    wxPageSetupDialogData data(printData);
    wxPageSetupDialog dialog(parent, &data);
    dialog.ShowModal();
    printData = dialog.GetPageSetupDialogData().GetPrintData();
}

void SaveReportPrintSettings(wxFont reportFont, wxPrintData printData)
{
    int pointSize = 0, family = 0, style = 0, weight = 0;
    wxString face;
    if (reportFont.IsOk()) {
        pointSize = reportFont.GetPointSize();
        family = reportFont.GetFamily();
        style = reportFont.GetStyle();
        weight = WxWeightToReport(reportFont.GetWeight());
        face = reportFont.GetFaceName();
    }
    writeNumber(kPointSize, pointSize, kDefaultPointSize);
    writeNumber(kFamily, family, wxFONTFAMILY_DEFAULT);
    writeNumber(kStyle, style, wxFONTSTYLE_NORMAL);
    writeNumber(kWeight, weight, REPORT_WEIGHT_NORMAL);
    writeSetting(kFaceName, face);
    writeNumber(kOrientation, printData.GetOrientation(), kPortrait);
}
