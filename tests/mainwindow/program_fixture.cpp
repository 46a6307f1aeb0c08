#include "tests/mainwindow/program_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <wx/app.h>

#include "app/psrun.h"
#include "app/psmap.h"
#include "engine/llpsstore.h"
#include "engine/pmanager.h"
#include "guitoolkit/appglobals.h"
#include "tests/guitest/guitest.h"

namespace {

const char kPeople[] = "Name,Street,Town,Postcode\r\nAnn,1 High St,Leeds,ZZ1 1AA\r\n";
bool g_started = false;

// A field map as start-up makes it, with the mailing segment start-up read:
// nothing an earlier test loaded into the map (the mark of a migrated older
// setup, say) follows into the next one, which New Setup's copy would keep.
void freshMap(PSRun& run)
{
    PSMap* old = run.GetMap();
    PSMap* fresh = new PSMap(GetLLPSStore(), GetPManager());
    fresh->SetMailingSegmentLow(old->GetMailingSegmentLow().c_str());
    fresh->SetMailingSegmentHigh(old->GetMailingSegmentHigh().c_str());
    fresh->SetMailingSegment(old->GetMailingSegment().c_str());
    run.ReplaceMap(&fresh);
    run.GetMap()->RefreshFields();
    run.RefreshAll();
    run.SetModified(false);
}

} // namespace

// The services a test program loads: the three of fixtures/app/services
// unless the program names others.
#ifndef QUORRA_TEST_SERVICES
#define QUORRA_TEST_SERVICES QUORRA_FIXTURES "/app/services"
#endif

TestHub& ProgramTest::Hub()
{
    static TestHub hub;
    return hub;
}

void ProgramTest::SetUp()
{
    AppName = wxASCII_STR("QuorraSort");
    ProductId = 11;
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = guitest::OutputDir() + "/" + name;
    std::string clear = "rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'";
    ASSERT_EQ(std::system(clear.c_str()), 0);
    trace_ = dir_ + "/trace.log";
    TraceFilePath = trace_;

    SearchPath = { QUORRA_TEST_SERVICES, QUORRA_BIN_DIR };
    window = new OrvSortMainWindow(3, wxASCII_STR("quorrasort.htb"));
    wxTheApp->SetTopWindow(window);
    TestHub& hub = Hub();
    hub.options.showSplash = false;
    if (!g_started) {
        g_started = true;
        hub.InitServices(window);
    } else {
        // The services are up; a new window gets what start-up gives it.
        hub.AttachWindow(window);
        window->BuildServiceNotebook();
        // What an earlier test left changed or unfinished is not this
        // test's to be asked about.
        hub.GetRunmode().Reset();
        hub.NewSetup();
        freshMap(*hub.GetRun());
        window->RefreshAllParameterPanels();
    }
    hub.options.autorun = false;
    hub.exits.clear();
    window->Show();
}

void ProgramTest::TearDown()
{
    TraceFilePath.clear();
    if (Hub().GetWindow() == window)
        Hub().AttachWindow(nullptr);
    if (window != nullptr)
        window->Destroy();
    guitest::ProcessEvents();
}

std::string ProgramTest::TakeTrace()
{
    std::string text = Contents(trace_);
    ::unlink(trace_.c_str());
    std::string plain;
    for (char c : text)
        if (c != '\r')
            plain += c;
    return plain;
}

std::string ProgramTest::File(const std::string& name, const std::string& text) const
{
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
}

std::string ProgramTest::Setup(const std::string& fixture)
{
    std::string text = Contents(std::string(QUORRA_FIXTURES) + "/app/setups/" + fixture);
    for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
        text.replace(at, 5, dir_);
    File("in.txt", kPeople);
    return File(fixture, text);
}

std::string ProgramTest::Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
