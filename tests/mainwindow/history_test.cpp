// The main window's setup editing end to end: the recent files with their
// order, limit and menu place; a setup changed through the selection and
// mapping windows, saved as a new file and reopened from the history; and
// a close whose save is cancelled keeping the window.
#include <unistd.h>

#include <gtk/gtk.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filectrl.h>
#include <wx/generic/filectrlg.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/testing.h>

#include "app/psmap.h"
#include "app/psrun.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "dbtools/kpvector.h"
#include "dbtools/twkfiledialog.h"
#include "tests/mainwindow/choosefile.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/regconfig.h"
#include "guitoolkit/twkdialog.h"
#include "mainwindow/dbselect.h"
#include "mainwindow/inputmap.h"
#include "mainwindow/sortprefs.h"
#include "guitoolkit/refreshnotebook.h"
#include "guitoolkit/wdirselector.h"
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/program_fixture.h"
#include "tests/mainwindow/windowevents.h"

namespace {

wxString S(const char* a) { return wxString::FromAscii(a); }

// The setup's model as text: the input file and each required field's
// source.
std::string model(PSRun* run)
{
    std::string out = std::string(run->GetInput()->GetPath().c_str()) + "\n";
    PSMap* map = run->GetMap();
    for (Field* f : ToVector(map->ListMappableFields(0))) {
        Field* s = map->SourceOfTarget(f);
        out += std::string(f->GetName().c_str()) + "<-" + (s ? s->GetName().c_str() : "-") + "\n";
    }
    return out;
}

std::vector<std::string> fileMenuTail(wxFrame* frame, int from)
{
    wxMenu* file = frame->GetMenuBar()->GetMenu(0);
    std::vector<std::string> out;
    bool on = false;
    for (wxMenuItem* item : file->GetMenuItems()) {
        if (on)
            out.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().utf8_string());
        on = on || item->GetId() == from;
    }
    return out;
}

} // namespace

using SetupEditTest = ProgramTest;

TEST_F(SetupEditTest, RecentFilesKeepTheFourLatestFirstBetweenPageSetupAndExit)
{
    // The program's own configuration is the registry's; a file does here.
    std::unique_ptr<wxConfigBase> old(wxConfigBase::Set(
        new wxFileConfig(wxString(), wxString(), wxString::FromUTF8(Path("settings.ini")))));
    EXPECT_EQ(fileMenuTail(window, OrvSortBase::PageSetup), (std::vector<std::string>{"-", "Exit"}));
    for (const char* name : {"/s/a.twk", "/s/b.twk", "/s/c.twk", "/s/d.twk", "/s/e.twk", "/s/b.twk"})
        window->UpdateFileHistory(name, "");
    const wxFileHistory& h = window->GetFileHistory();
    ASSERT_EQ(h.GetCount(), 4u);
    const char* expected[] = {"/s/b.twk", "/s/e.twk", "/s/d.twk", "/s/c.twk"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(h.GetHistoryFile(i), S(expected[i])) << i;
    EXPECT_EQ(fileMenuTail(window, OrvSortBase::PageSetup),
              (std::vector<std::string>{"-", "1 /s/b.twk", "2 /s/e.twk", "3 /s/d.twk", "4 /s/c.twk", "-",
                                        "Exit"}));
    wxString saved;
    ASSERT_NE(wxConfigBase::Get(false), nullptr);
    EXPECT_TRUE(wxConfigBase::Get(false)->Read(S("file1"), &saved));
    EXPECT_EQ(saved, S("/s/b.twk"));
    delete wxConfigBase::Set(old.release());
}

namespace {
int g_replacements = 0;
void countReplacement()
{
    ++g_replacements;
}
} // namespace

// A setup new to the recent files moves every entry of the list down one:
// the program's settings store is replaced once for the lot, and a new
// window reads the list back as it was.
TEST_F(SetupEditTest, RecentFilesGoToTheStoreInOneReplacement)
{
    std::unique_ptr<wxConfigBase> old(wxConfigBase::Set(
        new RegistryConfig(S("OrvelSort"), S("Tarnwicke/Products"), wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE)));
    for (const char* name : {"/s/a.twk", "/s/b.twk", "/s/c.twk", "/s/d.twk"})
        window->UpdateFileHistory(name, "");
    registry::testing::SetBeforeReplaceHook(countReplacement);
    g_replacements = 0;
    window->UpdateFileHistory("/s/e.twk", "");
    EXPECT_EQ(g_replacements, 1);
    g_replacements = 0;
    window->UpdateFileHistory("/s/e.twk", "");  // already on top: nothing to replace
    EXPECT_EQ(g_replacements, 0);
    registry::testing::SetBeforeReplaceHook(nullptr);

    OrvSortMainWindow* restarted = new OrvSortMainWindow(3, S("quorrasort.htb"));
    const wxFileHistory& h = restarted->GetFileHistory();
    ASSERT_EQ(h.GetCount(), 4u);
    const char* expected[] = {"/s/e.twk", "/s/d.twk", "/s/c.twk", "/s/b.twk"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(h.GetHistoryFile(i), S(expected[i])) << i;
    restarted->Destroy();
    guitest::ProcessEvents();
    delete wxConfigBase::Set(old.release());
}

// The help window keeps its own settings under a key of its own; a setup
// loaded after it was used is still among the recent files of the program
// started anew (a new window over the settings store as a new process finds
// it).
TEST_F(SetupEditTest, RecentFilesSurviveTheHelpWindow)
{
    auto registryConfig = [] {
        return new RegistryConfig(S("OrvelSort"), S("Tarnwicke/Products"),
                                  wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    };
    std::unique_ptr<wxConfigBase> old(wxConfigBase::Set(registryConfig()));
    ASSERT_TRUE(window->GetHelpController().DisplayContents());
    wxFrame* help = window->GetHelpController().GetFrame();
    ASSERT_NE(help, nullptr);
    help->Close(true);
    guitest::ProcessEvents();
    EXPECT_EQ(wxConfigBase::Get(false)->GetPath(), wxString());

    std::string setup = Setup("current_3106.twk");
    ASSERT_TRUE(Hub().LoadSetup(setup.c_str()));
    EXPECT_EQ(TakeTrace(), "");

    delete wxConfigBase::Set(registryConfig());
    wxString first;
    EXPECT_TRUE(wxConfigBase::Get(false)->Read(S("/file1"), &first));
    EXPECT_EQ(first.utf8_string(), setup);
    OrvSortMainWindow* restarted = new OrvSortMainWindow(3, S("quorrasort.htb"));
    ASSERT_GE(restarted->GetFileHistory().GetCount(), 1u);
    EXPECT_EQ(restarted->GetFileHistory().GetHistoryFile(0).utf8_string(), setup);
    restarted->Destroy();
    guitest::ProcessEvents();
    delete wxConfigBase::Set(old.release());
}

// The database windows open with the keyboard on OK: Enter keeps the
// database as shown, and no other command (View, of an output not written
// yet) runs by it.
TEST_F(SetupEditTest, DatabaseWindowsOpenWithTheKeyboardOnOk)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    TakeTrace();
    const struct {
        int command;
        const char* title;
    } windows[] = {{OrvSortBase::SelectInput, "Configure Input Database"},
                   {OrvSortBase::SelectOutput, "Configure Output Database"}};
    for (const auto& w : windows) {
        // (The setup names no output table: its window asks for one first.)
        wxTEST_DIALOG(command(window, w.command), ChooseFile(Path("sorted-new.csv"), 1).Optional());
        RefreshableFrame* frame = frameTitled(w.title);
        ASSERT_NE(frame, nullptr) << w.title;
        guitest::ProcessEvents();
        wxWindow* ok = frame->FindWindow(RefreshableFrame::OkId);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(frame->GetHandle())), ok->GetHandle()) << w.title;
        press(frame, RefreshableFrame::CancelId);
        guitest::ProcessEvents();
    }
    EXPECT_EQ(TakeTrace(), "");
}

TEST_F(SetupEditTest, ChangedSetupSavedAsAndReopenedFromTheHistoryGivesTheSameModel)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    std::string people = File("people.csv", "Name,Postcode,Town\r\nAnn,ZZ1 1AA,Leeds\r\n");

    // A new input file, with its header record.
    command(window, OrvSortBase::SelectInput);
    RefreshableFrame* select = frameTitled("Configure Input Database");
    ASSERT_NE(select, nullptr);
    wxWindow* panel = select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent();
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), ChooseFile(people, 1));
    wxCheckBox* header = dynamic_cast<wxCheckBox*>(select->FindWindow(WDBSelectEx::HeaderId));
    header->SetValue(true);
    wxCommandEvent tick(wxEVT_CHECKBOX, WDBSelectEx::HeaderId);
    header->GetEventHandler()->ProcessEvent(tick);
    press(select, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    EXPECT_EQ(frameTitled("Configure Input Database"), nullptr);

    command(window, OrvSortBase::InputMappings);
    RefreshableFrame* mapping = frameTitled("Input Mappings");
    ASSERT_NE(mapping, nullptr);
    press(mapping->FindWindow(InputMappingPanel::AutoId)->GetParent(), InputMappingPanel::AutoId);
    press(mapping, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    EXPECT_EQ(TakeTrace(), "");

    PSRun* run = Hub().GetRun().get();
    std::string before = model(run);
    EXPECT_NE(before.find(people), std::string::npos);
    EXPECT_NE(before.find("Postcode<-Postcode"), std::string::npos) << before;

    // Saved under a new name as Save Setup As does once its selector has
    // answered (GTK's own selector cannot be answered from a test).
    Hub().SaveSetup(Path("job.twk").c_str());
    EXPECT_EQ(window->GetFileHistory().GetHistoryFile(0).utf8_string(), Path("job.twk"));
    EXPECT_EQ(TakeTrace(), "");

    EXPECT_FALSE(run->IsModified());
    ASSERT_TRUE(Hub().NewSetup());
    EXPECT_EQ(TakeTrace(), "");
    EXPECT_NE(model(run), before);
    command(window, OrvSortMainWindow::kHistoryFirstId);
    EXPECT_EQ(model(Hub().GetRun().get()), before);
    EXPECT_EQ(TakeTrace(), "");
}

TEST_F(SetupEditTest, ASetupLoadedByARelativeNameReopensFromTheHistoryInAnyFolder)
{
    std::string setup = Setup("current_3106.twk");
    std::string started = wxGetCwd().utf8_string();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    bool loaded = Hub().LoadSetup("current_3106.twk");
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(window->GetFileHistory().GetHistoryFile(0).utf8_string(), setup);
    EXPECT_EQ(std::string(window->GetSetupPath().c_str()), setup);
    std::string before = model(Hub().GetRun().get());
    ASSERT_TRUE(Hub().NewSetup());
    TakeTrace();
    command(window, OrvSortMainWindow::kHistoryFirstId);
    EXPECT_EQ(TakeTrace(), "");
    EXPECT_EQ(model(Hub().GetRun().get()), before);
    EXPECT_EQ(::chdir(started.c_str()), 0);
}

// A file that is not a setup says so before the changed setup is given up,
// and the loaded setup stays.
TEST_F(SetupEditTest, AFileThatIsNotASetupSaysSoAndKeepsTheLoadedSetup)
{
    std::string table = File("people.csv", "Name,Postcode,Town\r\nAnn,ZZ1 1AA,Leeds\r\n");
    std::string setup = Setup("current_3106.twk");
    ASSERT_TRUE(Hub().LoadSetup(setup.c_str()));
    std::string before = model(Hub().GetRun().get());
    Hub().GetRun()->MarkChanged(2);
    TakeTrace();
    window->UpdateFileHistory(table.c_str(), "");
    command(window, OrvSortMainWindow::kHistoryFirstId);
    EXPECT_EQ(TakeTrace(), "QuorraSort:\n    INI: '" + table + "' is not a setup file\nReturn: OK\n\n");
    EXPECT_EQ(model(Hub().GetRun().get()), before);
    EXPECT_EQ(std::string(window->GetSetupPath().c_str()), setup);
    EXPECT_EQ(Hub().GetRunmode().changeMode & 2, 2) << "the changed setup is still changed";
}

TEST_F(SetupEditTest, CloseWhoseSaveIsCancelledKeepsTheWindow)
{
    Hub().GetRun()->MarkChanged(2);
    TraceFilePath.clear();  // the question is answered by hand here
    bool closed = true;
    wxTEST_DIALOG(closed = window->Close(false),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 0),  // Yes
                  wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
    EXPECT_FALSE(closed);
    EXPECT_FALSE(window->IsBeingDeleted());
}

TEST_F(SetupEditTest, PreferencesShowAPathWhole)
{
    const std::string path = "/home/operator/mailings/2026/december/north-west-region/setups";
    window->AddPathProperty("Setups Of The Region", path.c_str());
    command(window, OrvSortBase::Preferences);
    RefreshableNotebook* prefs = window->GetPreferencesWindow();
    ASSERT_NE(prefs, nullptr);
    guitest::SaveScreenshot(prefs, "preferences_paths");
    wxGrid* grid = dynamic_cast<wxGrid*>(prefs->FindWindow(S("szGrid")));
    ASSERT_NE(grid, nullptr);
    EXPECT_GE(grid->GetColSize(WDirSelector::PathCol), grid->GetTextExtent(wxString::FromUTF8(path)).x);
}

TEST_F(SetupEditTest, PreferencesCheckTheMailingSegmentRangeAndStoreItUpperCased)
{
    command(window, OrvSortBase::Preferences);
    RefreshableNotebook* prefs = window->GetPreferencesWindow();
    ASSERT_NE(prefs, nullptr);
    command(window, OrvSortBase::Preferences);
    EXPECT_EQ(window->GetPreferencesWindow(), prefs);  // raised, not made again
    ASSERT_EQ(prefs->GetNotebook()->GetPageCount(), 2u);
    EXPECT_EQ(prefs->GetNotebook()->GetPageText(1), S("General"));
    wxTextCtrl* low = dynamic_cast<wxTextCtrl*>(prefs->FindWindow(WSortPrefs::LowId));
    wxTextCtrl* high = dynamic_cast<wxTextCtrl*>(prefs->FindWindow(WSortPrefs::HighId));
    ASSERT_TRUE(low && high);
    guitest::SaveScreenshot(prefs, "preferences");
    PSMap* map = Hub().GetRun()->GetMap();
    std::string lowBefore = map->GetMailingSegmentLow().c_str();

    const char* alnum = "Mailing Segment should contain only alphanumeric characters.";
    const char* length = "Mailing Segment should be 2 characters.";
    struct Case {
        const char* low;
        const char* message;
    } cases[] = {{"a", alnum}, {"", alnum}, {"abc", length},
                 {"a-", alnum}, {"a-b", alnum}};
    for (const Case& c : cases) {
        low->ChangeValue(S(c.low));
        high->ChangeValue(S("zz"));
        press(prefs, RefreshableNotebook::ApplyId);
        EXPECT_NE(TakeTrace().find(c.message), std::string::npos) << c.low;
        EXPECT_EQ(std::string(map->GetMailingSegmentLow().c_str()), lowBefore) << c.low;
    }

    // Each message names its field, and a range whose low code lies above
    // its high one, which would refuse every run's segment, is refused here.
    struct Range {
        const char* low;
        const char* high;
        const char* message;
    } ranges[] = {{"a", "zz", "Mailing Segment Low: Mailing Segment should contain only alphanumeric characters."},
                  {"ab", "z-", "Mailing Segment High: Mailing Segment should contain only alphanumeric characters."},
                  {"zz", "00", "Mailing Segment Low 'ZZ' is above Mailing Segment High '00': every run's mailing "
                               "segment would be refused."},
                  {"b0", "a9", "Mailing Segment Low 'B0' is above Mailing Segment High 'A9'"}};
    for (const Range& r : ranges) {
        low->ChangeValue(S(r.low));
        high->ChangeValue(S(r.high));
        press(prefs, RefreshableNotebook::ApplyId);
        std::string said = TakeTrace();
        EXPECT_NE(said.find(r.message), std::string::npos) << said;
        EXPECT_EQ(std::string(Hub().GetRun()->GetMap()->GetMailingSegmentLow().c_str()), lowBefore) << r.low;
    }
    low->ChangeValue(S("00"));
    high->ChangeValue(S("00"));
    press(prefs, RefreshableNotebook::ApplyId);
    EXPECT_EQ(TakeTrace(), "");
    EXPECT_EQ(std::string(Hub().GetRun()->GetMap()->GetMailingSegmentHigh().c_str()), "00");

    low->ChangeValue(S("ab"));
    high->ChangeValue(S("zz"));
    press(prefs, RefreshableNotebook::ApplyId);
    map = Hub().GetRun()->GetMap();
    EXPECT_EQ(std::string(map->GetMailingSegmentLow().c_str()), "AB");
    EXPECT_EQ(std::string(map->GetMailingSegmentHigh().c_str()), "ZZ");
    EXPECT_EQ(low->GetValue(), S("AB"));  // shown as stored
    press(prefs, RefreshableNotebook::OkId);
    guitest::ProcessEvents();
    EXPECT_EQ(window->GetPreferencesWindow(), nullptr);
    EXPECT_EQ(TakeTrace(), "");
}

TEST_F(SetupEditTest, SetupNamingAnUnregisteredTypeSaysSoAndKeepsTheWindow)
{
    std::string text = Contents(Setup("current_3106.twk"));
    size_t at = text.find("Type=Delimited Text File");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 24, "Type=Punched Card Deck");
    std::string path = File("odd.twk", text);
    // The load says why and offers the chooser for another input, which is
    // cancelled here.
    wxTEST_DIALOG(Hub().LoadSetup(path.c_str()),
                  ChooseFile(std::string(), -1).Optional());
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("Unknown database type"), std::string::npos) << trace;
    // The rest of the setup stays loaded.
    EXPECT_EQ(window->GetFileHistory().GetCount(), 1u);
    EXPECT_FALSE(window->IsBeingDeleted());
}

// Esc cancels every setup window as its Cancel does (or, where it has none,
// closes it), and the question about a changed setup as Cancel: the window
// stays.
TEST_F(SetupEditTest, EscapeCancelsTheSetupWindowsAndTheSaveQuestion)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    TakeTrace();
    struct Case {
        int command;
        const char* title;
    } cases[] = {
        {OrvSortMainWindow::SelectInput, "Configure Input Database"},
        {OrvSortMainWindow::InputMappings, "Input Mappings"},
        {OrvSortMainWindow::OutputMappings, "Output Mappings"},
        {OrvSortMainWindow::AdvancedRunOptions, "Advanced Run Options"},
        {OrvSortMainWindow::Preferences, "Preferences"},
    };
    auto open = [](const char* title) {
        for (wxWindow* w : wxTopLevelWindows)
            if (w->GetLabel() == S(title) && !w->IsBeingDeleted() && w->IsShown())
                return w;
        return static_cast<wxWindow*>(nullptr);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        command(window, c.command);
        wxWindow* frame = open(c.title);
        ASSERT_NE(frame, nullptr);
        wxKeyEvent esc(wxEVT_CHAR_HOOK);
        esc.m_keyCode = WXK_ESCAPE;
        esc.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(esc);
        guitest::ProcessEvents();
        EXPECT_EQ(open(c.title), nullptr);
    }
    EXPECT_EQ(TakeTrace(), "");

    Hub().GetRun()->MarkChanged(2);
    TraceFilePath.clear();  // the question is answered by hand here
    bool closed = true;
    wxTEST_DIALOG(closed = window->Close(false), guitest::ExpectEscape<TWKDialog>());
    TraceFilePath = trace_;
    EXPECT_FALSE(closed);
    EXPECT_FALSE(window->IsBeingDeleted());
}

// A tool opened from a setup window (the viewer, the field definer) ends on
// Esc by itself: the setup window stays with its unapplied change and takes
// Esc again. While a window has one open over it, it takes no input: the
// main window under a setup window, the setup window under its tool.
TEST_F(SetupEditTest, EscapeInAToolEndsThatToolOnlyAndItsOwnerWaitsForIt)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    TakeTrace();
    auto shown = [](const char* title) {
        for (wxWindow* w : wxTopLevelWindows)
            if (w->GetLabel() == S(title) && !w->IsBeingDeleted() && w->IsShown())
                return dynamic_cast<wxTopLevelWindow*>(w);
        return static_cast<wxTopLevelWindow*>(nullptr);
    };
    auto escape = [](wxWindow* w) {
        wxKeyEvent esc(wxEVT_CHAR_HOOK);
        esc.m_keyCode = WXK_ESCAPE;
        esc.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(esc);
        guitest::ProcessEvents();
    };
    struct Case {
        int command;
        const char* owner;
        int tool;
        const char* toolTitle;
        bool byEscape;  // else by the tool's own Close or Cancel button
    } cases[] = {
        {OrvSortBase::SelectInput, "Configure Input Database", WDBSelectEx::ViewId, "View Database", true},
        {OrvSortBase::SelectInput, "Configure Input Database", WDBSelectEx::ViewId, "View Database", false},
        {OrvSortBase::InputMappings, "Input Mappings", InputMappingPanel::ViewId, "View Database", true},
        // Last: the input becomes a fixed-length file, whose fields are defined.
        {OrvSortBase::SelectInput, "Configure Input Database", WDBSelectEx::DefineId, "Define fields", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " / " + c.toolTitle);
        if (c.tool == WDBSelectEx::DefineId) {
            // Fields are defined for a fixed-length file.
            std::string path = File("codes.frf", "C0001Leeds     C0002York      ");
            DAT* t = CreateDAT();
            t->SetType("FRF", DAT::MODE_READ_RANDOM);
            t->SetOption("RecordSize", "15");
            t->OpenDB(path.c_str(), false, true);
            t->OpenTable(t->GetTableName().c_str(), true);
            Hub().GetRun()->ReplaceDatabase(1, &t);
        }
        command(window, c.command);
        wxTopLevelWindow* owner = shown(c.owner);
        ASSERT_NE(owner, nullptr);
        EXPECT_FALSE(window->IsEnabled());
        wxCheckBox* header = dynamic_cast<wxCheckBox*>(owner->FindWindow(WDBSelectEx::HeaderId));
        bool ticked = false;
        if (header != nullptr) {
            ticked = !header->GetValue();
            header->SetValue(ticked);
            wxCommandEvent tick(wxEVT_CHECKBOX, WDBSelectEx::HeaderId);
            header->GetEventHandler()->ProcessEvent(tick);
        }
        wxWindow* opener = owner->FindWindow(c.tool);
        ASSERT_NE(opener, nullptr);
        press(opener->GetParent(), c.tool);
        wxTopLevelWindow* tool = shown(c.toolTitle);
        ASSERT_NE(tool, nullptr) << TakeTrace();
        EXPECT_FALSE(owner->IsEnabled());
        // The key as the keyboard brings it: to the control inside the tool,
        // from where it travels up through the windows it was opened from.
        wxWindowList& inside = tool->GetChildren();
        ASSERT_FALSE(inside.empty());
        if (c.byEscape)
            escape(inside.front());
        else
            press(tool, wxID_CANCEL);
        guitest::ProcessEvents();
        EXPECT_EQ(shown(c.toolTitle), nullptr);
        ASSERT_EQ(shown(c.owner), owner);
        EXPECT_TRUE(owner->IsEnabled());
        EXPECT_FALSE(window->IsEnabled());
        if (header != nullptr) {
            EXPECT_EQ(header->GetValue(), ticked);
        }
        escape(owner);
        EXPECT_EQ(shown(c.owner), nullptr);
        EXPECT_TRUE(window->IsEnabled());
    }
    EXPECT_EQ(TakeTrace(), "");
}
