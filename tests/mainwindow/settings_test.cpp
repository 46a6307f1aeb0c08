// The settings the program reads at start-up and writes at close: the
// window's place and the mailing segment, with the older names as fallback.
#include <wx/frame.h>

#include "app/psrun.h"
#include "guitoolkit/regconfig.h"
#include "core/twkex.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/program_fixture.h"

using SettingsTest = ProgramTest;

TEST_F(SettingsTest, MailingSegmentFromTheRegistry)
{
    struct Case {
        const char* stored;   // name=value pairs separated by ';'
        const char* low;
        const char* high;
        const char* current;
    };
    const Case cases[] = {
        {"", "00", "ZZ", "00"},
        {"ZEP Mailing Segment Low=10;ZEP Mailing Segment High=50;ZEP Mailing Segment=2a", "10", "50", "2A"},
        {"Mailing Segment Low=20;ZEP Mailing Segment Low=10;Mailing Segment=;ZEP Mailing Segment=30",
         "20", "ZZ", "30"},
        {"Mailing Segment Low=B0;Mailing Segment High=C0;Mailing Segment=A5", "B0", "C0", "B0"},
        {"Mailing Segment Low=B0;Mailing Segment High=C0;Mailing Segment=D1", "B0", "C0", "C0"},
        {"Mailing Segment Low=00;Mailing Segment High=00;Mailing Segment=K9", "00", "00", "K9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        for (const char* name : {"Mailing Segment Low", "Mailing Segment High", "Mailing Segment",
                                 "ZEP Mailing Segment Low", "ZEP Mailing Segment High", "ZEP Mailing Segment"})
            DeleteConfigEntry(wxASCII_STR(name));
        std::string pairs = c.stored;
        for (size_t start = 0; start < pairs.size();) {
            size_t end = pairs.find(';', start);
            std::string pair = pairs.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t eq = pair.find('=');
            WriteConfigText(wxString::FromUTF8(pair.substr(0, eq)), pair.substr(eq + 1).c_str());
            start = end == std::string::npos ? pairs.size() : end + 1;
        }
        Hub().LoadSettings(window);
        PSMap* map = Hub().GetRun()->GetMap();
        EXPECT_EQ(map->GetMailingSegmentLow(), c.low);
        EXPECT_EQ(map->GetMailingSegmentHigh(), c.high);
        EXPECT_EQ(map->GetMailingSegment(), c.current);
    }
    // The older names are only read: the close writes the new ones.
    Hub().SaveSettings();
    wxString older, newer;
    EXPECT_FALSE(ReadConfigString(wxASCII_STR("ZEP Mailing Segment High"), older));
    EXPECT_TRUE(ReadConfigString(wxASCII_STR("Mailing Segment High"), newer));
    EXPECT_EQ(newer, wxASCII_STR("00"));
}

TEST_F(SettingsTest, RefusedMailingSegmentEndsTheStart)
{
    WriteConfigText(wxASCII_STR("Mailing Segment Low"), "A-");
    EXPECT_THROW(Hub().LoadSettings(window), TWKEx);
    DeleteConfigEntry(wxASCII_STR("Mailing Segment Low"));
}

TEST_F(SettingsTest, WindowPlaceWithDefaults)
{
    window->Show(false);
    DeleteConfigEntry(wxASCII_STR("QuorraSort x"));
    Hub().LoadSettings(window);
    EXPECT_EQ(window->GetSize(), wxSize(700, 565));
    WriteConfigText(wxASCII_STR("QuorraSort x"), "-40");
    WriteConfigText(wxASCII_STR("QuorraSort w"), "720");
    Hub().LoadSettings(window);
    EXPECT_EQ(window->GetPosition().x, 0);
    EXPECT_EQ(window->GetSize().x, 720);
}

TEST_F(SettingsTest, QueuedStartRunsFromTheEventLoop)
{
    // Start-up queues the run of an unattended start; it begins once the
    // event loop runs. Here its first check finds the new setup's
    // parameters unfinished and opens their window.
    auto unfinishedShown = [] {
        for (wxWindow* w : wxTopLevelWindows)
            if (w->GetLabel() == wxASCII_STR("Unfinished Parameters"))
                return true;
        return false;
    };
    window->PostStartRun();
    EXPECT_FALSE(unfinishedShown());
    guitest::ProcessEvents();
    EXPECT_TRUE(unfinishedShown());
}
