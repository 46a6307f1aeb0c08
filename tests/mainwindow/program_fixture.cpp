#include "tests/mainwindow/program_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <wx/app.h>

#include "app/psrun.h"
#include "app/psmap.h"
#include "core/inisection.h"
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

std::string ProgramTest::InputAndLinks(const std::string& path)
{
    INIFile file(nullptr, nullptr);
    file.Read(path.c_str());
    const INISection* input = file.FindSectionByValue("Run", "In");
    std::string id = input != nullptr ? input->Get("ID").c_str() : "-";
    std::vector<std::string> lines;
    for (int i = 0; i < file.GetSectionCount(); ++i) {
        const INISection* s = file.GetSection(i);
        std::string run = s->Get("Run").c_str();
        for (int k = 0; k < s->GetCount(); ++k) {
            std::string key = s->GetKey(k).c_str(), value = s->GetValueAt(k).c_str();
            if (run == "In" && key != "ID") {
                lines.push_back(run + " " + key + "=" + value);
            } else if (run != "In" && key.compare(0, 4, "Map_") == 0) {
                // Other sources are named by IDs a save gives anew.
                size_t comma = value.find(',');
                value = (value.compare(0, id.size() + 1, id + ",") == 0 ? "In" : "other") +
                        (comma == std::string::npos ? std::string() : value.substr(comma));
                lines.push_back(run + " " + key + "=" + value);
            }
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

void ProgramTest::CloseOtherWindows()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (w != window && !w->IsBeingDeleted())
            w->Destroy();
    guitest::ProcessEvents();
}
