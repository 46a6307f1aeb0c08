// A plug-in that never finishes loading is stopped from the window that
// appears once loading has lasted a while.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "app/ui/orvsort.h"
#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "tests/guitest/guitest.h"

TEST(Loading, StopEndsAPlugInThatNeverLoads)
{
    AppName = wxASCII_STR("QuorraSort");
    std::string def = guitest::OutputDir() + "/endless.def";
    // Runs on until stopped (or, should nothing stop it, 30 s of processor time).
    std::ofstream(def) << "local start = clock()\nwhile clock() - start < 30 do end\n";
    Orvsort hub;
    hub.options.defFile = PathToWx(def);
    hub.options.showSplash = false;

    wxString said;
    wxTimer presser;
    presser.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* top : wxTopLevelWindows) {
            wxWindow* stop = top->FindWindow(wxID_STOP);
            if (stop == nullptr || !stop->IsShown())
                continue;
            presser.Stop();
            for (wxWindow* child : top->GetChildren())
                if (wxStaticText* text = dynamic_cast<wxStaticText*>(child))
                    said = text->GetLabel();
            guitest::SaveScreenshot(top, "loading");
            wxCommandEvent press(wxEVT_BUTTON, wxID_STOP);
            press.SetEventObject(stop);
            stop->GetEventHandler()->ProcessEvent(press);
            return;
        }
    });
    presser.Start(50);
    auto started = std::chrono::steady_clock::now();
    std::string error;
    try {
        hub.InitServices(nullptr);
    } catch (const TWKEx& e) {
        error = e.GetText();
    }
    presser.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(said, wxASCII_STR("Loading the sort services..."));
    EXPECT_NE(error.find("Stopped"), std::string::npos) << error;
    EXPECT_NE(error.find("endless.def"), std::string::npos) << error;
    // The window goes with the loading.
    guitest::ProcessEvents();
    for (wxWindow* top : wxTopLevelWindows)
        EXPECT_EQ(top->FindWindow(wxID_STOP), nullptr);
}
