// The run information window: its sections and rows as the run fills them,
// the gauge, and Stop and Close.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/ui/wrun.h"
#include "core/runmode.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/twkdialog.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::shared_ptr<RunInfo> demoInfo()
{
    auto info = std::make_shared<RunInfo>();
    auto general = info->AddSection("General Information");
    for (const char* row : {"Start Time", "Finish Time", "Duration", "Number Of Records Read",
                            "Number Of Records Written"})
        AddRunItem(*general, row, "");
    auto sorting = info->AddSection("Sorting Information");
    for (const char* row : {"Records Added", "Selections", "Bags"})
        AddRunItem(*sorting, row, "");
    info->AddSection("Empty");
    return info;
}

class RunWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new RefreshableFrame(&owner, nullptr, wxID_ANY, wxASCII_STR("Run Information"), wxDefaultPosition,
                                     wxSize(440, 400), wxCAPTION | wxFRAME_FLOAT_ON_PARENT, 0);
        panel = new WRun(nullptr, info, mode, wxASCII_STR("Stop"), frame->GetPanelParent());
        frame->SetPanel(panel);
        frame->Show();
        panel->FitFrame();
        guitest::ProcessEvents();
    }
    void TearDown() override
    {
        if (owner != nullptr)
            owner->Destroy();
        guitest::ProcessEvents();
        TraceFilePath.clear();
    }

    wxString Label(const char* section, const char* row)
    {
        for (const RunItem& item : info->GetSection(section)->items)
            if (item.name == row)
                return panel->FindWindow(item.id)->GetLabel();
        return wxASCII_STR("<no row>");
    }

    std::shared_ptr<RunInfo> info = demoInfo();
    Runmode mode;
    RefreshableFrame* owner = nullptr;
    RefreshableFrame* frame = nullptr;
    WRun* panel = nullptr;
};

} // namespace

// Rows show their values only when the run asks the window to refresh;
// the gauge takes 0 to 100; Stop and Close swap with the running flag.
TEST_F(RunWindowTest, ShowsTheRowsTheRunFillsAndTheGauge)
{
    guitest::SaveScreenshot(frame, "run_information_new");
    panel->SetRunning(true);
    EXPECT_TRUE(panel->FindWindow(WRun::StopId)->IsEnabled());
    EXPECT_FALSE(panel->FindWindow(WRun::CloseId)->IsEnabled());
    SetRunItemValue(info->GetSection("General Information").get(), "Number Of Records Read", "2000");
    SetRunItemValue(info->GetSection("General Information").get(), "No Such Row", "x");
    EXPECT_EQ(Label("General Information", "Number Of Records Read"), wxString());
    panel->UpdateValues();
    EXPECT_EQ(Label("General Information", "Number Of Records Read"), wxASCII_STR("2000"));
    panel->SetProgress(0);
    EXPECT_EQ(panel->GetProgress(), 0);
    panel->SetProgress(100);
    EXPECT_EQ(panel->GetProgress(), 100);

    SetRunItemValue(info->GetSection("General Information").get(), "Start Time", "14:02:11");
    SetRunItemValue(info->GetSection("General Information").get(), "Duration", "00:00:29");
    SetRunItemValue(info->GetSection("Sorting Information").get(), "Records Added", "1000000");
    panel->SetStatusText("Sorting - merging runs");
    panel->SetProgress(62);
    panel->UpdateValues();
    guitest::ProcessEvents();
    guitest::SaveScreenshot(frame, "run_information");
    panel->SetRunning(false);
    EXPECT_FALSE(panel->FindWindow(WRun::StopId)->IsEnabled());
    EXPECT_TRUE(panel->FindWindow(WRun::CloseId)->IsEnabled());
}

// Stop asks first and interrupts only a run that goes; Close closes the
// window once the run has ended.
TEST_F(RunWindowTest, StopInterruptsARunningRunAndCloseClosesTheWindow)
{
    const int no = TWKDialog::ButtonBase + 1;
    auto press = [&](int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(panel->FindWindow(id));
        panel->GetEventHandler()->ProcessEvent(event);
    };
    mode.Start();
    panel->SetRunning(true);
    wxTEST_DIALOG(press(WRun::StopId), guitest::ExpectPress<TWKDialog>(no));
    EXPECT_TRUE(mode.IsRunning());

    std::string trace = guitest::OutputDir() + "/run_stop.log";
    ::unlink(trace.c_str());
    TraceFilePath = trace;
    press(WRun::StopId);
    EXPECT_EQ(mode.state, Runmode::INTERRUPTED);
    EXPECT_EQ(panel->GetStatusText(), wxASCII_STR("Stopped"));
    EXPECT_FALSE(panel->IsRunning());
    EXPECT_NE(readAll(trace).find("Stop the run?"), std::string::npos);

    // After the run the question is not asked again.
    mode.state = Runmode::COMPLETE;
    ::unlink(trace.c_str());
    press(WRun::StopId);
    EXPECT_EQ(readAll(trace), "");
    EXPECT_EQ(mode.state, Runmode::COMPLETE);

    press(WRun::CloseId);
    guitest::ProcessEvents();
    EXPECT_EQ(owner, nullptr);
}

// The keyboard goes with the button that can be pressed: on Stop while the
// run goes, on Close once a Stop has ended it, so that Esc and Return still
// reach the window (a focus left on the disabled Stop takes no key).
TEST_F(RunWindowTest, StopHandsTheKeyboardToClose)
{
    std::string trace = guitest::OutputDir() + "/run_stop_focus.log";
    ::unlink(trace.c_str());
    TraceFilePath = trace;
    mode.Start();
    panel->SetRunning(true);
    wxWindow* stop = panel->FindWindow(WRun::StopId);
    wxWindow* close = panel->FindWindow(WRun::CloseId);
    // A busy display activates the new frame late: the focus lands only then.
    frame->Raise();
    for (int i = 0; i < 50 && wxWindow::FindFocus() != stop; ++i) {
        stop->SetFocus();
        guitest::SettleInput();
    }
    ASSERT_EQ(wxWindow::FindFocus(), stop);
    wxCommandEvent event(wxEVT_BUTTON, WRun::StopId);
    event.SetEventObject(stop);
    panel->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(mode.state, Runmode::INTERRUPTED);
    EXPECT_EQ(wxWindow::FindFocus(), close);
    guitest::SaveScreenshot(frame, "run_information_stopped");
}
