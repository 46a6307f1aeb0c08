// The report font and page settings: read at start, changed by the two
// commands for the rest of the run, written only when asked.
#include <gtest/gtest.h>

#include <wx/fontdlg.h>
#include <wx/printdlg.h>
#include <wx/settings.h>
#include <wx/testing.h>

#include "app/ui/printouts.h"
#include "app/ui/reportsettings.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/regconfig.h"
#include "tests/app/ui/printtest.h"
#include "tests/guitest/guitest.h"

namespace {

class ReportSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { AppName = wxASCII_STR("QuorraSort"); }

    static void store(const char* name, const char* value)
    {
        WriteConfigString(wxASCII_STR("QuorraSort ") + wxASCII_STR(name), wxString::FromUTF8(value));
    }
    static wxString stored(const char* name)
    {
        wxString value;
        ReadConfigString(wxASCII_STR("QuorraSort ") + wxASCII_STR(name), value);
        return value;
    }
    void load() { LoadReportPrintSettings(font, fontData, printData); }

    wxFont font;
    wxFontData fontData;
    wxPrintData printData;
};

TEST_F(ReportSettingsTest, WithNothingStoredTheDefaultsApply)
{
    printData.SetOrientation(wxLANDSCAPE);
    load();
    ASSERT_TRUE(font.IsOk());
    EXPECT_EQ(font.GetPointSize(), 8);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(font.GetFaceName(), wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFaceName());
    EXPECT_EQ(fontData.GetInitialFont(), font);
    EXPECT_EQ(printData.GetOrientation(), wxPORTRAIT);
}

TEST_F(ReportSettingsTest, StoredValuesAreReadByTheirLeadingNumber)
{
    store("font point size", "12pt");
    store("font family", "75");
    store("font style", "93");
    store("font weight", "92");
    store("font face name", "DejaVu Sans Mono");
    store("print orientation", "2");
    load();
    EXPECT_EQ(font.GetPointSize(), 12);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(font.GetFaceName(), wxASCII_STR("DejaVu Sans Mono"));
    EXPECT_EQ(printData.GetOrientation(), wxLANDSCAPE);

    // Only exactly "1" is portrait.
    for (const char* text : {"1", " 1", "01", "1 ", "portrait", ""}) {
        store("print orientation", text);
        load();
        EXPECT_EQ(printData.GetOrientation(), std::string(text) == "1" ? wxPORTRAIT : wxLANDSCAPE)
            << '"' << text << '"';
    }
    // Values no font can have fall back to the defaults.
    store("font point size", "none");
    store("font family", "9");
    store("font style", "-4");
    store("font weight", "12");
    load();
    ASSERT_TRUE(font.IsOk());
    EXPECT_EQ(font.GetPointSize(), 8);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
}

TEST_F(ReportSettingsTest, SavedValuesReadBackAndZeroesAreWrittenAsDefaults)
{
    wxFont bold(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_SLANT, wxFONTWEIGHT_BOLD, false,
                wxASCII_STR("DejaVu Sans"));
    wxPrintData across;
    across.SetOrientation(wxLANDSCAPE);
    SaveReportPrintSettings(bold, across);
    EXPECT_EQ(stored("font point size"), wxASCII_STR("11"));
    EXPECT_EQ(stored("font style"), wxASCII_STR("94"));
    EXPECT_EQ(stored("font weight"), wxASCII_STR("92"));
    EXPECT_EQ(stored("font face name"), wxASCII_STR("DejaVu Sans"));
    EXPECT_EQ(stored("print orientation"), wxASCII_STR("2"));
    load();
    EXPECT_EQ(font.GetPointSize(), 11);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_SLANT);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(printData.GetOrientation(), wxLANDSCAPE);

    // No font at all: every number takes its default.
    SaveReportPrintSettings(wxNullFont, wxPrintData());
    EXPECT_EQ(stored("font point size"), wxASCII_STR("8"));
    EXPECT_EQ(stored("font family"), wxASCII_STR("70"));
    EXPECT_EQ(stored("font style"), wxASCII_STR("90"));
    EXPECT_EQ(stored("font weight"), wxASCII_STR("90"));
    EXPECT_EQ(stored("print orientation"), wxASCII_STR("1"));
}

// Answers the font dialog as a person choosing a font would.
class ChooseFont : public wxExpectModalBase<wxFontDialog, ChooseFont> {
public:
    explicit ChooseFont(const wxFont& font) : font_(font) {}

protected:
    int OnInvoked(wxFontDialog* dialog) const override
    {
        dialog->GetFontData().SetChosenFont(font_);
        return wxID_OK;
    }

private:
    wxFont font_;
};

TEST_F(ReportSettingsTest, ChosenFontLastsForTheRunWithoutBeingStored)
{
    load();
    wxFont before = font;
    wxTEST_DIALOG(ChooseReportFont(font, fontData, nullptr),
                  wxExpectDismissableModal<wxFontDialog>(wxID_CANCEL));
    EXPECT_EQ(font, before);

    wxFont big(20, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxTEST_DIALOG(ChooseReportFont(font, fontData, nullptr), ChooseFont(big));
    EXPECT_EQ(font.GetPointSize(), 20);
    EXPECT_EQ(fontData.GetInitialFont(), font);
    EXPECT_TRUE(stored("font point size").empty());

    // The next printed report uses it.
    ReportSettings small;
    TWKDCReport smallReport(&small.printData, &small.fontData);
    TWKDCReport bigReport(&printData, &fontData);
    EXPECT_GT(bigReport.GetCharHeight(), smallReport.GetCharHeight());
}

// Turns the page and then cancels: the page setup keeps what the dialog holds.
class TurnPageThenCancel : public wxExpectModalBase<wxPageSetupDialogBase, TurnPageThenCancel> {
protected:
    int OnInvoked(wxPageSetupDialogBase* dialog) const override
    {
        dialog->GetPageSetupDialogData().GetPrintData().SetOrientation(wxLANDSCAPE);
        return wxID_CANCEL;
    }
};

TEST_F(ReportSettingsTest, PageSetupAppliesToTheNextPreview)
{
    load();
    wxTEST_DIALOG(SetupReportPage(printData, nullptr), TurnPageThenCancel());
    EXPECT_EQ(printData.GetOrientation(), wxLANDSCAPE);
    EXPECT_TRUE(stored("print orientation").empty());

    ReportWarnings* shown = new ReportWarnings(&printData, &fontData);
    wxFrame* frame = ShowReportPreview(nullptr, shown, new ReportWarnings(&printData, &fontData),
                                       &printData, wxASCII_STR("Run Warnings"), 100);
    ASSERT_NE(shown->GetDCReport(), nullptr);
    EXPECT_GT(shown->GetDCReport()->GetPageWidth(), shown->GetDCReport()->GetPageHeight());
    guitest::SaveScreenshot(frame, "landscape_preview");
    frame->Close(true);
    guitest::ProcessEvents();
}

}  // namespace
