// The window-test harness itself: a window can be shown, pictured and torn
// down, and settings are isolated from the person running the tests.
#include "tests/guitest/guitest.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/registry/registry.h"

namespace {

TEST(GuiHarness, SettingsLiveInTheTestsOwnFolders)
{
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), guitest::UserConfigDir());
    EXPECT_EQ(std::getenv("XDG_CONFIG_DIRS"), guitest::MachineConfigDir());
    ASSERT_TRUE(registry::WriteValue(registry::Hive::User, "Software\\Tarnwicke", "probe",
                                     registry::Value::Num(1)));
    EXPECT_EQ(registry::StorePath(registry::Hive::User).rfind(guitest::UserConfigDir(), 0), 0u);
    guitest::ClearSettings();
    EXPECT_FALSE(registry::KeyExists(registry::Hive::User, "Software"));
}

TEST(GuiHarness, ScreenshotOfAWindow)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Harness"));
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(frame, wxID_ANY, wxASCII_STR("A window under the test display")),
               wxSizerFlags(1).Expand().Border(wxALL, 10));
    frame->SetSizerAndFit(sizer);
    std::string path = guitest::SaveScreenshot(frame, "harness_frame");
    ASSERT_FALSE(path.empty());
    wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), frame->GetClientSize().x);
    // The picture shows the window, not an empty image: the text is drawn
    // in a colour other than the background's.
    bool drawn = false;
    for (int y = 0; y < image.GetHeight() && !drawn; ++y)
        for (int x = 0; x < image.GetWidth() && !drawn; ++x)
            drawn = image.GetRed(x, y) != image.GetRed(0, 0) ||
                    image.GetGreen(x, y) != image.GetGreen(0, 0);
    EXPECT_TRUE(drawn);
    frame->Destroy();
    guitest::ProcessEvents();
    EXPECT_TRUE(wxTopLevelWindows.IsEmpty());
}

} // namespace
