// A run started from the main window with the two services of
// fixtures/app/chain: the chained run with its run window, the end of an
// unattended job, and the windows of unfinished and out-of-range parameters.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/generic/filectrlg.h>
#include <wx/listbox.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/psmap.h"
#include "app/psrun.h"
#include "app/runinfo.h"
#include "app/ui/wrun.h"
#include "core/dat.h"
#include "core/dbinfo.h"
#include "core/dbmanager.h"
#include "core/runmode.h"
#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "engine/params/whelper.h"
#include "engine/params/wpanel.h"
#include "engine/pmanager.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/twkdialog.h"
#include "mainwindow/dbselect.h"
#include "mainwindow/wunset.h"
#include "tests/mainwindow/choosefile.h"
#include "core/twkex.h"
#include "platform/registry/registry.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/choosefile.h"
#include "tests/mainwindow/program_fixture.h"
#include "tests/mainwindow/windowevents.h"

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        out.push_back(line);
    return out;
}

// The plug-ins' work files this process holds open (not their folders).
int OpenWorkFiles()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        std::string file = std::filesystem::read_symlink(e.path(), ignored).string();
        if (file.find("/luatmp-") != std::string::npos && file.find(".tmp") != std::string::npos)
            ++n;
    }
    return n;
}

class RunTest : public ProgramTest {
protected:
    // Loads a setup of the two services over four postcodes; chained: both
    // selected, the second chained to the first, as the advanced run
    // options leave them. The output is out.txt unless its section's lines
    // after "Mode=" are given.
    void LoadChain(bool chained, const std::string& postcodes = "B2\r\nA2\r\nC1\r\nA1\r\n",
                   const std::string& output = std::string())
    {
        File("in.txt", "Postcode\r\n" + postcodes);
        std::string setup = File(
            "chain.twk",
            "[TWKGeneral]\r\nProduct=QuorraSort\r\nSetup Version=3.116.9 (quorrasort-cd-20190410-1705)\r\n\r\n"
            "[DAT]\r\nID=1\r\nMode=1\r\nType=Delimited Text File\r\nPath=" + Path("in.txt") +
                "\r\nTable=in\r\nDelimiter=44\r\nHasNameHeader=1\r\nQuoted=0\r\nField_0=1,10,5,0,Postcode\r\n"
                "Run=In\r\n\r\n"
                "[QuorraSort]\r\nID=2\r\nMainSort=First\r\nNumberOfSorts=1\r\nRunMode=Normal\r\nSort 0=First\r\n"
                "ChainedSort=0\r\nItem Format=Letter\r\nLeaf Post=No\r\nBag Size=50\r\n"
                "Mailing Segment (different cells MUST have different segments)=01\r\n"
                "Map_0=1,Postcode\r\nRun=QuorraSort\r\n\r\n"
                "[DAT_2]\r\nID=3\r\nMode=4\r\n" +
                (output.empty()
                     ? "Type=Delimited Text File\r\nPath=" + Path("out.txt") +
                           "\r\nTable=out\r\nDelimiter=44\r\nHasNameHeader=1\r\nQuoted=0\r\nField_0=1,8,5,0,ID\r\n"
                           "Field_1=9,10,5,0,Postcode\r\nField_2=19,4,5,0,Walkcode\r\nField_3=23,2,5,0,Status\r\n"
                           "Map_0=2,ID\r\nMap_1=1,Postcode\r\nMap_2=2,Walkcode\r\nMap_3=2,Status\r\n"
                     : output) +
                "Run=Out\r\n");
        ASSERT_TRUE(Hub().LoadSetup(setup.c_str())) << TakeTrace();
        LLPSStore& store = GetLLPSStore();
        if (chained) {
            store.setBITS(1u << 1, false);
            store.setRunMode(1);
        } else {
            store.setRunMode(0);
        }
        TakeTrace();
    }

    // Whether the run window's Close has the keyboard, once the display
    // has activated its window.
    bool closeHasTheKeyboard()
    {
        WRun* panel = window->GetRunPanel();
        wxWindow* close = panel != nullptr ? panel->FindWindow(WRun::CloseId) : nullptr;
        for (int i = 0; i < 50 && close != nullptr && wxWindow::FindFocus() != close; ++i)
            guitest::SettleInput();
        if (close != nullptr)
            guitest::SaveScreenshot(wxGetTopLevelParent(close), "run_window_keyboard_on_close");
        return close != nullptr && wxWindow::FindFocus() == close;
    }

    wxWindow* Control(const char* name)
    {
        const PManagerHelper::t_element& e = GetPManager().params.getElementByNameConst(KPString(name));
        return FindParamRow(window->GetServicePage(-1), e.id).control;
    }

    // What an unattended run that went through traces of its mailing
    // segment: used, and the next one not kept in the setup file.
    std::string SegmentNote(const char* used, const char* next)
    {
        return std::string("QuorraSort:\n    This run used mailing segment ") + used + ". The next segment, " +
               next + ", was not saved into the setup file " + Path("chain.twk") + ": a later run of that file uses " +
               used + " again unless it is saved.\n\n";
    }

    std::string Row(const char* section, const char* name)
    {
        for (const RunItem& item : Hub().GetRunInfo()->GetSection(section)->items)
            if (item.name == name)
                return item.value.c_str();
        return "<no row>";
    }
};

} // namespace

// Records the first service finds good are written first, the others by the
// chained service after them; the run window stays open with the figures,
// and the mailing segment moves on.
TEST_F(RunTest, ChainedRunFromTheWindow)
{
    LoadChain(true);
    Hub().options.autorun = true;
    Hub().StartRun();
    std::string trace = TakeTrace();
    EXPECT_EQ(trace, SegmentNote("01", "02")) << trace;
    EXPECT_EQ(lines(Contents(Path("out.txt"))),
              (std::vector<std::string>{"ID,Postcode,Walkcode,Status", "4,A1,W1,OK", "2,A2,W1,OK", "3,C1,W412,2",
                                        "1,B2,W412,2"}));
    EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE);
    WRun* panel = window->GetRunPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->IsRunning());
    EXPECT_EQ(panel->GetStatusText(), wxASCII_STR("Finished"));
    EXPECT_EQ(panel->GetProgress(), 100);
    EXPECT_EQ(Row("General Information", "Number Of Records Read"), "4");
    EXPECT_EQ(Row("General Information", "Number Of Records Written"), "4");
    EXPECT_EQ(window->GetMailingSegment(KPString()), "02");
    EXPECT_TRUE(Hub().exits.empty());
    guitest::SaveScreenshot(window->GetRunWindow(), "chained_run");
    window->CloseRunWindow();
}

// A run in the window over an input with empty lines and a record with a
// field too many tells its warnings: the run window's status line says how
// many and where they are, the Run Warnings report opens over them (each
// kind with its count, each record listed), Reports > Run Warnings shows it
// again, and the log lists them; the empty lines are no records of the
// output.
TEST_F(RunTest, AnAttendedRunShowsItsWarnings)
{
    LoadChain(false, "B2\r\nA2\r\n\r\nC1,x\r\nA1\r\n\r\n");
    Hub().options.autorun = false;
    Hub().StartRun();
    guitest::ProcessEvents();
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("The run's warnings: 3 warnings in 2 kinds.\n"
                         "    Input, 2 times: Every field of the record is empty or blank: it was skipped and is not "
                         "counted as a mail item. Records 3, 6.\n"
                         "    Input, 1 time: Record contains more fields than defined. Record 4."),
              std::string::npos)
        << trace;
    EXPECT_EQ(lines(Contents(Path("out.txt"))).size(), 5u) << Contents(Path("out.txt"));
    WRun* panel = window->GetRunPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetStatusText(),
              wxASCII_STR("Finished with 3 warnings: see the Run Warnings report (Reports > Run Warnings)."));
    auto report = [] {
        wxWindow* found = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (w->GetLabel().Contains(wxASCII_STR("Run Warnings")) && !w->IsBeingDeleted())
                found = w;
        return found;
    };
    wxWindow* shown = report();
    ASSERT_NE(shown, nullptr);
    guitest::SaveScreenshot(shown, "run_warnings_after_an_attended_run");
    shown->Destroy();
    guitest::ProcessEvents();
    ASSERT_EQ(report(), nullptr);
    wxCommandEvent again(wxEVT_MENU, OrvSortMainWindow::RunWarnings);
    window->GetEventHandler()->ProcessEvent(again);
    guitest::ProcessEvents();
    shown = report();
    ASSERT_NE(shown, nullptr);
    guitest::SaveScreenshot(shown, "run_warnings_from_the_reports_menu");
    shown->Destroy();
    guitest::ProcessEvents();
    EXPECT_EQ(TakeTrace(), "");
    window->CloseRunWindow();
}

// A run started while the window of the run before is still open shows its
// own figures: one run window, the new run's, however many times F5 is
// pressed with the old window left open.
TEST_F(RunTest, ARunWithTheLastRunsWindowOpenShowsItsOwnFigures)
{
    LoadChain(true);
    Hub().options.autorun = true;
    Hub().StartRun();
    TakeTrace();
    WRun* first = window->GetRunPanel();
    ASSERT_NE(first, nullptr);
    std::shared_ptr<RunInfo> firstInfo = first->GetRunInfo();
    std::remove(Path("out.txt").c_str());
    Hub().StartRun();
    TakeTrace();
    guitest::ProcessEvents();
    WRun* second = window->GetRunPanel();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->GetRunInfo(), firstInfo);
    EXPECT_EQ(second->GetRunInfo(), Hub().GetRunInfo());
    EXPECT_EQ(second->GetProgress(), 100);
    EXPECT_EQ(second->GetStatusText(), wxASCII_STR("Finished"));
    int shown = 0;
    for (wxWindow* w : wxTopLevelWindows)
        shown += w->GetLabel() == wxASCII_STR("Run Information") && !w->IsBeingDeleted() && w->IsShown();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(window->GetRunWindow(), wxGetTopLevelParent(second));
    window->CloseRunWindow();
    guitest::ProcessEvents();
    EXPECT_EQ(window->GetRunWindow(), nullptr);
}

// The question about an existing output, left unanswered at the load (its
// Cancel, Esc, or Select Different File and then the output window closed
// without another file), keeps the program and the setup; it comes back
// before a run writes to that table, and nothing is appended unasked: Cancel
// there writes nothing, a save keeps the setup's own mode, Overwrite
// replaces the old output, and a run after that asks no more.
TEST_F(RunTest, ExistingOutputQuestionLeftOpenKeepsTheSetupAndAsksAgainAtTheRun)
{
    const std::string old = "old output\r\n";
    enum Way { CANCEL, ESCAPE, OTHER_FILE_NOT_CHOSEN };
    for (Way way : {CANCEL, ESCAPE, OTHER_FILE_NOT_CHOSEN}) {
        SCOPED_TRACE(way == CANCEL ? "Cancel" : way == ESCAPE ? "Esc" : "Select Different File, then Cancel");
        File("out.txt", old);
        TraceFilePath.clear();  // the questions are answered by hand here
        if (way == ESCAPE) {
            wxTEST_DIALOG(LoadChain(false), guitest::ExpectEscape<TWKDialog>());
        } else {
            wxTEST_DIALOG(LoadChain(false), guitest::ExpectPress<TWKDialog>(
                                                TWKDialog::ButtonBase + (way == CANCEL ? 3 : 2)));
        }
        RefreshableFrame* select = frameTitled("Configure Output Database");
        EXPECT_EQ(select != nullptr, way == OTHER_FILE_NOT_CHOSEN);
        if (select != nullptr) {
            guitest::SaveScreenshot(select, "output_window_after_select_different_file");
            press(select, RefreshableFrame::CancelId);
            guitest::ProcessEvents();
        }
        EXPECT_TRUE(Hub().exits.empty());
        EXPECT_NE(window->GetTitle().utf8_string().find("chain.twk"), std::string::npos)
            << window->GetTitle().utf8_string();
        ASSERT_NE(Hub().GetRun()->GetOutput(), nullptr);
        EXPECT_STREQ(Hub().GetRun()->GetOutput()->GetTableName().c_str(), "out");
        EXPECT_NE(Hub().GetRun()->GetOutput()->GetMode(), DAT::MODE_APPEND_SEQUENTIAL);
        Hub().SaveSetup(Path("saved.twk").c_str());
        std::string saved = Contents(Path("saved.twk"));
        EXPECT_EQ(saved.find("Mode=6"), std::string::npos) << saved;

        wxString asked;
        wxTEST_DIALOG(Hub().StartRun(),
                      guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 3, [&](TWKDialog* d) {
                          asked = d->GetMessageText();
                      }));
        EXPECT_NE(asked.Find(wxASCII_STR("out.txt already exists.")), wxNOT_FOUND) << asked;
        EXPECT_EQ(Contents(Path("out.txt")), old);

        wxTEST_DIALOG(Hub().StartRun(), guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase));
        TraceFilePath = trace_;
        // The run window, opened after the question gave the keyboard back
        // to the main window, has it on Close once the run is over.
        EXPECT_TRUE(closeHasTheKeyboard());
        std::vector<std::string> written = lines(Contents(Path("out.txt")));
        ASSERT_EQ(written.size(), 5u);
        EXPECT_EQ(written.front(), "ID,Postcode,Walkcode,Status");
        window->CloseRunWindow();

        Hub().options.autorun = true;
        Hub().StartRun();
        EXPECT_EQ(lines(Contents(Path("out.txt"))), written);
        std::string trace = TakeTrace();
        EXPECT_EQ(trace.find("already exists"), std::string::npos) << trace;
        Hub().options.autorun = false;
        window->CloseRunWindow();
    }
}

// Append, answered at the load's question or in the output window's "Table
// exists" (on OK, or on Apply, after which OK asks nothing more), keeps
// every record the table held and adds the run's after them; a run that
// fails then leaves the table as it was.
TEST_F(RunTest, AppendKeepsTheOldRecordsAndAFailedRunKeepsTheTable)
{
    const std::vector<std::string> old = {"ID,Postcode,Walkcode,Status", "9,Z9,W9,OK"};
    const std::vector<std::string> added = {"4,A1,W1,OK", "2,A2,W1,OK", "1,B2,W1,NO", "3,C1,W1,NO"};
    const int kOverwrite = TWKDialog::ButtonBase, kAppend = TWKDialog::ButtonBase + 1;
    enum Way { LOAD_QUESTION, OK, APPLY_THEN_OK };
    for (Way way : {LOAD_QUESTION, OK, APPLY_THEN_OK}) {
        SCOPED_TRACE(way == LOAD_QUESTION ? "load question" : way == OK ? "output window, OK" : "Apply, then OK");
        const bool inWindow = way != LOAD_QUESTION;
        File("out.txt", old[0] + "\r\n" + old[1] + "\r\n");
        TraceFilePath.clear();  // the questions are answered by hand here
        wxString asked;
        auto keep = [&](TWKDialog* d) { asked = d->GetMessageText(); };
        wxTEST_DIALOG(LoadChain(false), guitest::ExpectPress<TWKDialog>(inWindow ? kOverwrite : kAppend, keep));
        EXPECT_NE(asked.Find(wxASCII_STR("Overwrite, append or select different output file?")), wxNOT_FOUND)
            << asked;
        if (inWindow) {
            command(window, OrvSortBase::SelectOutput);
            RefreshableFrame* select = frameTitled("Configure Output Database");
            ASSERT_NE(select, nullptr);
            wxTEST_DIALOG(press(select, way == OK ? RefreshableFrame::OkId : RefreshableFrame::ApplyId),
                          guitest::ExpectPress<TWKDialog>(kAppend, keep));
            guitest::ProcessEvents();
            EXPECT_EQ(asked, wxASCII_STR("Table out already exists. Overwrite?"));
            if (way == APPLY_THEN_OK) {
                // A question asked again would be answered in the trace.
                TraceFilePath = trace_;
                press(select, RefreshableFrame::OkId);
                guitest::ProcessEvents();
                EXPECT_EQ(TakeTrace(), "");
            }
        }
        TraceFilePath = trace_;
        EXPECT_EQ(Hub().GetRun()->GetOutput()->GetMode(), DAT::MODE_APPEND_SEQUENTIAL);
        Hub().options.autorun = true;
        Hub().StartRun();
        EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE) << TakeTrace();
        std::vector<std::string> expected = old;
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(lines(Contents(Path("out.txt"))), expected);
        window->CloseRunWindow();
        Hub().options.autorun = false;

        const std::string before = Contents(Path("out.txt"));
        TraceFilePath.clear();
        wxTEST_DIALOG(LoadChain(false, "B2\r\nFAIL\r\nA1\r\n"), guitest::ExpectPress<TWKDialog>(kAppend));
        TraceFilePath = trace_;
        Hub().options.autorun = true;
        Hub().StartRun();
        EXPECT_NE(TakeTrace().find("ps_add_record failed"), std::string::npos);
        EXPECT_EQ(Contents(Path("out.txt")), before);
        window->CloseRunWindow();
        Hub().options.autorun = false;
    }
}

// A Paradox output table, whose field names the table keeps to 8
// characters ("Walkcode" and "Statuses" of "Walkcode Id" and "Statuses
// Seen"), is appended to from the load's question as from the output
// window's: the fields are the table's own, each still fed by the link the
// setup gives it, and every record it held stays.
TEST_F(RunTest, AParadoxOutputIsAppendedToFromTheLoadsQuestion)
{
    const std::string paradox =
        "Type=Paradox Database\r\nPath=" + Path("px") + "\r\nTable=sorted\r\nField_0=1,8,5,0,ID\r\n"
        "Field_1=9,10,5,0,Postcode\r\nField_2=19,4,5,0,Walkcode Id\r\nField_3=23,2,5,0,Statuses Seen\r\n"
        "Map_0=2,ID\r\nMap_1=1,Postcode\r\nMap_2=2,Walkcode\r\nMap_3=2,Status\r\n";
    std::filesystem::create_directory(Path("px"));
    // The table made by a first run.
    LoadChain(false, "B2\r\nA2\r\nC1\r\nA1\r\n", paradox);
    Hub().options.autorun = true;
    Hub().StartRun();
    ASSERT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE) << TakeTrace();
    window->CloseRunWindow();
    Hub().options.autorun = false;
    auto records = [&] {
        DAT* t = CreateDAT();
        t->SetType("PDX", DAT::MODE_READ_RANDOM);
        t->OpenDB(Path("px").c_str(), false, true);
        t->OpenTable("sorted", false);
        std::vector<std::string> rows;
        KPList<Field*> fields = t->ListFields(1);
        std::string names;
        for (KPIterator<Field*> f(fields); f; ++f)
            names += std::string(f.current()->GetName().c_str()) + ",";
        rows.push_back(names);
        try {
            t->Goto(DAT::GOTO_FIRST);
            for (;;) {
                rows.push_back(std::string(t->GetValue(0, "ID", 0)) + "/" + t->GetValue(0, "Walkcode", 0) + "/" +
                               t->GetValue(0, "Statuses", 0));
                t->Read();
            }
        } catch (TWKExDAT& e) {
            EXPECT_TRUE(e.IsEOF()) << e.GetText();
        }
        ReleaseDAT(t);
        return rows;
    };
    std::vector<std::string> first = records();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0], "ID,Postcode,Walkcode,Statuses,");

    for (bool inWindow : {false, true}) {
        SCOPED_TRACE(inWindow ? "output window" : "load question");
        std::vector<std::string> before = records();
        TraceFilePath.clear();  // the questions are answered by hand here
        wxTEST_DIALOG(LoadChain(false, "B2\r\nA2\r\nC1\r\nA1\r\n", paradox),
                      guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + (inWindow ? 0 : 1)));
        if (inWindow) {
            command(window, OrvSortBase::SelectOutput);
            RefreshableFrame* select = frameTitled("Configure Output Database");
            ASSERT_NE(select, nullptr);
            wxTEST_DIALOG(press(select, RefreshableFrame::OkId),
                          guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 1));
            guitest::ProcessEvents();
        }
        TraceFilePath = trace_;
        Hub().options.autorun = true;
        Hub().StartRun();
        std::string trace = TakeTrace();
        EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE) << trace;
        EXPECT_EQ(trace.find("No fields have been added"), std::string::npos) << trace;
        window->CloseRunWindow();
        CloseOtherWindows();
        Hub().options.autorun = false;
        std::vector<std::string> after = records();
        ASSERT_EQ(after.size(), before.size() + 4);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        EXPECT_TRUE(std::equal(first.begin() + 1, first.end(), after.end() - 4));
    }
}

// A run that fails shows its reason over the run window, which keeps the
// keyboard on Close once the box is answered: Return and Esc close it.
TEST_F(RunTest, AFailedRunLeavesTheKeyboardOnTheRunWindowsClose)
{
    std::filesystem::remove(Path("out.txt"));
    LoadChain(false, "B2\r\nFAIL\r\nA1\r\n");
    TraceFilePath.clear();  // the error box is answered by hand
    wxString said;
    wxTEST_DIALOG(Hub().StartRun(), guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase, [&](TWKDialog* d) {
                      said = d->GetMessageText();
                  }));
    TraceFilePath = trace_;
    EXPECT_NE(said.Find(wxASCII_STR("ps_add_record failed")), wxNOT_FOUND) << said;
    EXPECT_TRUE(closeHasTheKeyboard());
    window->CloseRunWindow();
}

// A new HTML page or dBase table chosen as the output in the output window,
// after the load's question about the setup's own output was answered with
// Append or left open (Esc): no question is asked about the new table, which
// does not exist yet; after a run it serves the next run and the database
// windows, a save keeps its section, and a dBase table takes the name the
// operator typed.
TEST_F(RunTest, ANewHtmlOrDbaseOutputServesTheNextRunTheWindowsAndTheSave)
{
    // The position of a type in the chooser's filters (the first is the
    // import of a setup).
    auto filterOf = [](const char* type) {
        KPList<DBInfo> types = GetDBTypeList(true);
        for (int i = 0; i < types.count(); ++i)
            if (types[i].GetName() == type)
                return i + 1;
        return -1;
    };
    const struct {
        const char* type;
        const char* typed;
        const char* written;  // the file the table is written to
        const char* table;
    } kinds[] = {
        {"HTML Table", "out.html", "out.html", "newtable"},
        {"Fox/dBase Database", "outdbf", "outdbf.dbf", "outdbf"},
    };
    for (bool escaped : {false, true})
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        SCOPED_TRACE(escaped ? "Esc at the load" : "Append at the load");
        std::filesystem::remove(Path(k.written));
        // The setup's own output appended to or left undecided: the new
        // table is written all the same.
        File("out.txt", "ID,Postcode,Walkcode,Status\r\n");
        TraceFilePath.clear();
        if (escaped) {
            wxTEST_DIALOG(LoadChain(false), guitest::ExpectEscape<TWKDialog>());
        } else {
            wxTEST_DIALOG(LoadChain(false), guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 1));
        }
        TraceFilePath = trace_;
        command(window, OrvSortBase::SelectOutput);
        RefreshableFrame* select = frameTitled("Configure Output Database");
        ASSERT_NE(select, nullptr);
        wxWindow* panel = select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent();
        wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), ChooseFile(Path(k.typed), filterOf(k.type)));
        press(select, RefreshableFrame::OkId);
        guitest::ProcessEvents();
        EXPECT_EQ(TakeTrace(), "");
        DAT* output = Hub().GetRun()->GetOutput();
        EXPECT_EQ(output->GetDisplayPath(false), (Path(k.written) + "::" + k.table).c_str());

        Hub().options.autorun = true;
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            Hub().StartRun();
            EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE);
            std::string trace = TakeTrace();
            EXPECT_EQ(trace.find("does not have a table defined"), std::string::npos) << trace;
            EXPECT_EQ(trace.find("Error"), std::string::npos) << trace;
            EXPECT_EQ(trace.find("already exists"), std::string::npos) << trace;
            window->CloseRunWindow();
            EXPECT_STREQ(Hub().GetRun()->GetOutput()->GetTableName().c_str(), k.table);
        }
        Hub().options.autorun = false;
        EXPECT_TRUE(std::filesystem::exists(Path(k.written)));
        EXPECT_FALSE(std::filesystem::exists(Path("newtable.dbf")));
        EXPECT_NE(Contents(Path(k.written)).find("A2"), std::string::npos);

        for (const char* title : {"Configure Input Database", "Configure Output Database"}) {
            SCOPED_TRACE(title);
            command(window, std::string(title).find("Input") != std::string::npos ? OrvSortBase::SelectInput
                                                                                  : OrvSortBase::SelectOutput);
            EXPECT_EQ(TakeTrace(), "");
            guitest::SaveScreenshot(frameTitled(title), std::string("new_output_after_runs_") + k.table +
                                                            (std::string(title).find("Input") != std::string::npos
                                                                 ? "_input"
                                                                 : "_output"));
            RefreshableFrame* frame = frameTitled(title);
            ASSERT_NE(frame, nullptr);
            press(frame, RefreshableFrame::CancelId);
            guitest::ProcessEvents();
        }
        Hub().SaveSetup(Path("saved.twk").c_str());
        const std::string saved = Contents(Path("saved.twk"));
        EXPECT_NE(saved.find("[DAT_2]"), std::string::npos) << saved;
        EXPECT_NE(saved.find("Path=" + Path(k.written)), std::string::npos) << saved;
        EXPECT_NE(saved.find(std::string("Table=") + k.table), std::string::npos) << saved;
        TakeTrace();

        // Loaded again over the table it wrote: Append is offered only for
        // a kind that can be appended to, and a dBase table appended to
        // keeps the records it held.
        TraceFilePath.clear();
        wxString asked, second;
        bool appendable = std::string(k.type) != "HTML Table";
        wxTEST_DIALOG(Hub().LoadSetup(Path("saved.twk").c_str()),
                      guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + (appendable ? 1 : 0), [&](TWKDialog* d) {
                          asked = d->GetMessageText();
                          second = wxStripMenuCodes(d->FindWindow(TWKDialog::ButtonBase + 1)->GetLabel());
                      }));
        TraceFilePath = trace_;
        EXPECT_EQ(second, wxASCII_STR(appendable ? "Append" : "Select Different File"));
        EXPECT_EQ(asked.Find(wxASCII_STR("cannot be appended to")) != wxNOT_FOUND, !appendable) << asked;
        if (!appendable) {
            EXPECT_TRUE(asked.EndsWith(wxASCII_STR(" already exists.\nA table of type HTML Table cannot be appended "
                                                   "to.\nOverwrite or select different output file?")))
                << asked;
        }
        Hub().options.autorun = true;
        Hub().StartRun();
        EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE) << TakeTrace();
        window->CloseRunWindow();
        Hub().options.autorun = false;
        const std::string written = Contents(Path(k.written));
        size_t copies = 0;
        for (size_t at = written.find("A2"); at != std::string::npos; at = written.find("A2", at + 1))
            ++copies;
        EXPECT_EQ(copies, appendable ? 2u : 1u);
        TakeTrace();
    }
}

// A sort that never ends is stopped through the run window's Stop, as a run
// stopped between records: no error, the window says "Stopped", the
// previous run's output and the files its plug-in wrote stay as they were,
// and the plug-in's work file goes at once.
TEST_F(RunTest, StopEndsASortThatNeverEnds)
{
    LoadChain(false, "B2\r\nA1\r\n");
    Hub().options.autorun = true;
    Hub().StartRun();
    const std::string output = Contents(Path("out.txt")), zep = Contents(Path("CHAIN.zep")),
                      labels = Contents(Path("CHAINFirstLabels.pdf"));
    ASSERT_EQ(zep, "records 2\r\n");
    ASSERT_EQ(lines(output).size(), 3u);
    ASSERT_FALSE(labels.empty());
    window->CloseRunWindow();
    TakeTrace();

    LoadChain(false, "B2\r\nLOOP\r\nA1\r\n");
    Hub().options.autorun = true;
    int workFilesInTheSort = 0;
    // Pressed once the sort has begun; only the plug-in's steps let it through.
    wxTimer presser;
    presser.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        WRun* panel = window->GetRunPanel();
        if (panel == nullptr || !panel->GetStatusText().StartsWith(wxASCII_STR("Sorting")))
            return;
        presser.Stop();
        workFilesInTheSort = OpenWorkFiles();
        wxCommandEvent stop(wxEVT_BUTTON, WRun::StopId);
        stop.SetEventObject(panel->FindWindow(WRun::StopId));
        panel->GetEventHandler()->ProcessEvent(stop);
    });
    presser.Start(20);
    auto started = std::chrono::steady_clock::now();
    {
        // The program runs inside its event loop; pending events are served
        // only where one is active.
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        Hub().StartRun();
    }
    presser.Stop();
    // Stopped in the middle of the sort, not after the plug-in gave up by
    // itself (30 s of processor time).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(TakeTrace(), "QuorraSort:\n    Stop the run?\nReturn: Yes\n\n");
    EXPECT_EQ(Hub().GetRunmode().state, Runmode::INTERRUPTED);
    WRun* panel = window->GetRunPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetStatusText(), wxASCII_STR("Stopped"));
    EXPECT_FALSE(panel->IsRunning());
    EXPECT_EQ(Contents(Path("out.txt")), output);
    EXPECT_EQ(Contents(Path("CHAIN.zep")), zep);
    EXPECT_EQ(Contents(Path("CHAINFirstLabels.pdf")), labels);
    EXPECT_TRUE(Hub().exits.empty());
    EXPECT_EQ(workFilesInTheSort, 1);
    EXPECT_EQ(OpenWorkFiles(), 0);
    window->CloseRunWindow();
}

// A plug-in that fails on a record: the message names the service, its
// function and the record, and the run window stays with the run's figures,
// saying why the run ended, after the box is gone.
TEST_F(RunTest, AFailedRunKeepsItsWindowWithTheReason)
{
    LoadChain(false, "B2\r\nFAIL\r\nA1\r\n");
    Hub().options.autorun = true;
    Hub().StartRun();
    const std::string reason = "First: ps_add_record failed on input record 2: attempt to index local `t' (a nil value)";
    EXPECT_EQ(TakeTrace(), "QuorraSort:\n    " + reason + "\nReturn: OK\n\n");
    WRun* panel = window->GetRunPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetStatusText(), wxString::FromUTF8("Failed: " + reason));
    // The status line shows what fits; the whole reason stands below it.
    wxWindow* whole = panel->FindWindow(wxASCII_STR("reason"));
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->IsShown());
    wxString shown = whole->GetLabel();
    shown.Replace(wxASCII_STR("\n"), wxASCII_STR(" "));
    EXPECT_EQ(shown, wxString::FromUTF8(reason));
    EXPECT_LE(whole->GetSize().x, panel->GetClientSize().x);
    EXPECT_FALSE(panel->IsRunning());
    guitest::SaveScreenshot(window->GetRunWindow(), "failed_run");
    window->CloseRunWindow();
}

// The close box pressed while a run is active asks whether to exit.
// "Continue Running" lets the run finish and keeps the window; "Exit
// Program" stops the run and the window closes once the run has stopped.
TEST_F(RunTest, CloseBoxDuringARunAsksAndActs)
{
    const int kContinue = TWKDialog::ButtonBase, kExit = TWKDialog::ButtonBase + 1;
    wxWeakRef<wxFrame> alive(window);
    // Enough records for the run to serve events while it reads.
    std::string postcodes;
    for (int i = 0; i < 20000; ++i)
        postcodes += "A" + std::to_string(i % 9 + 1) + "\r\n";
    for (int answer : {kContinue, kExit}) {
        LoadChain(false, postcodes);
        Hub().options.autorun = true;
        TraceFilePath.clear();  // the question is answered by hand
        // Pressed as the window manager would, once the run serves events.
        g_idle_add(
            [](gpointer frame) {
                gtk_window_close(GTK_WINDOW(frame));
                return G_SOURCE_REMOVE;
            },
            window->GetHandle());
        wxString asked;
        // The run serves events as the program's main loop does.
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        wxTEST_DIALOG(Hub().StartRun(), guitest::ExpectPress<TWKDialog>(answer, [&](TWKDialog* d) {
                          asked = d->GetMessageText();
                      }));
        EXPECT_EQ(asked, wxASCII_STR("Do you want to exit the program whilst running a job?"));
        guitest::ProcessEvents();
        if (answer == kContinue) {
            EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE);
            EXPECT_EQ(lines(Contents(Path("out.txt"))).size(), 20001u);
            ASSERT_TRUE(alive);
            window->CloseRunWindow();
        } else {
            EXPECT_EQ(Hub().GetRunmode().state, Runmode::INTERRUPTED);
            EXPECT_FALSE(alive) << "the window stays after the run stopped";
            if (!alive)
                window = nullptr;
        }
        TraceFilePath = trace_;
    }
    EXPECT_TRUE(Hub().exits.empty());
}

// The run window's close box during a run asks as Stop does: No keeps the
// window and the run goes on to its end; Yes stops the run and the window
// goes. After the run the close box closes without a question.
TEST_F(RunTest, RunWindowCloseBoxAsksAsStopDoes)
{
    const int kYes = TWKDialog::ButtonBase, kNo = TWKDialog::ButtonBase + 1;
    std::string postcodes;
    for (int i = 0; i < 20000; ++i)
        postcodes += "A" + std::to_string(i % 9 + 1) + "\r\n";
    for (int answer : {kNo, kYes}) {
        LoadChain(false, postcodes);
        Hub().options.autorun = true;
        TraceFilePath.clear();  // the question is answered by hand
        // Pressed as the window manager would, once the run window is up.
        g_idle_add(
            [](gpointer main) -> gboolean {
                auto* w = static_cast<OrvSortMainWindow*>(main);
                if (w->GetRunWindow() == nullptr || w->GetRunPanel() == nullptr || !w->GetRunPanel()->IsRunning())
                    return G_SOURCE_CONTINUE;
                gtk_window_close(GTK_WINDOW(w->GetRunWindow()->GetHandle()));
                return G_SOURCE_REMOVE;
            },
            window);
        wxString asked;
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        wxTEST_DIALOG(Hub().StartRun(), guitest::ExpectPress<TWKDialog>(answer, [&](TWKDialog* d) {
                          asked = d->GetMessageText();
                      }));
        EXPECT_EQ(asked, wxASCII_STR("Stop the run?"));
        guitest::ProcessEvents();
        if (answer == kNo) {
            EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE);
            ASSERT_NE(window->GetRunWindow(), nullptr);
            EXPECT_FALSE(window->GetRunPanel()->IsRunning());
            // Finished: the close box closes at once.
            window->GetRunWindow()->Close();
            guitest::ProcessEvents();
        } else {
            EXPECT_EQ(Hub().GetRunmode().state, Runmode::INTERRUPTED);
        }
        EXPECT_EQ(window->GetRunWindow(), nullptr);
        TraceFilePath = trace_;
    }
    EXPECT_TRUE(Hub().exits.empty());
}

// After the run -k ends the process at once, with 0 only when the run went
// through; -d ends it with 255 after a failed run and otherwise closes the
// main window, the run window (hidden with -h) saying how the run went.
TEST_F(RunTest, UnattendedEndAfterTheRun)
{
    struct Case {
        bool kill, die, fails;
        std::vector<int> exits;
    } cases[] = {
        {true, false, false, {0}},
        {true, true, true, {255 - 256}},
        {false, true, true, {255 - 256}},
        {false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kill) + std::to_string(c.die) + std::to_string(c.fails));
        LoadChain(false);
        Hub().exits.clear();
        Hub().options.autorun = true;
        Hub().options.kill = c.kill;
        Hub().options.die = c.die;
        Hub().options.hide = false;
        if (c.fails)
            window->ShowMailingSegment(KPString("First"), KPString("0"));
        Hub().StartRun();
        EXPECT_EQ(Hub().exits, c.exits);
        std::string trace = TakeTrace();
        if (c.fails) {
            EXPECT_NE(trace.find("Mailing Segment should be 2 alphanumeric characters."), std::string::npos) << trace;
        }
        window->CloseRunWindow();
    }

    LoadChain(false);
    Hub().options.kill = false;
    Hub().options.die = true;
    window->CloseRunWindow();
    Hub().options.hide = true;
    Hub().StartRun();
    Hub().options.die = false;
    Hub().options.hide = false;
    // Once the window has closed nobody waits for the rest: the job ends at
    // once, with 0.
    EXPECT_EQ(Hub().exits, std::vector<int>{0});
    guitest::ProcessEvents();
    // The window's own close: the unattended run left the setup as it was
    // loaded, so nothing asks; the trace says once where the next mailing
    // segment was not kept.
    EXPECT_EQ(TakeTrace(), SegmentNote("01", "02"));
    EXPECT_FALSE(wxTopLevelWindows.Find(window));
    window = nullptr;
    Hub().AttachWindow(nullptr);
}

// A run that ends by itself (-a with -k or -d) holds the main window busy
// from its first showing: menus and pages disabled, the busy cursor up.
// The run, gone through or refused, gives the window back once, the cursor
// with it. Any other start shows the window ready.
TEST_F(RunTest, ARunThatEndsByItselfHoldsTheWindowFromItsFirstShowing)
{
    struct Case {
        bool autorun, die, kill, fails;
        bool busy;
    } cases[] = {
        {true, false, true, false, true},
        {true, false, true, true, true},
        {true, true, false, true, true},
        {true, false, false, false, false},
        {false, true, false, false, false},
        {false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.autorun) + std::to_string(c.die) + std::to_string(c.kill) +
                     std::to_string(c.fails));
        LoadChain(false);
        Hub().exits.clear();
        Hub().options.autorun = c.autorun;
        Hub().options.die = c.die;
        Hub().options.kill = c.kill;
        Hub().options.hide = false;
        Hub().ShowMainWindow();
        EXPECT_TRUE(window->IsShownOnScreen());
        EXPECT_EQ(window->GetServicePage(-1)->IsEnabled(), !c.busy);
        EXPECT_EQ(window->GetMenuBar()->IsEnabledTop(0), !c.busy);
        EXPECT_EQ(wxIsBusy(), c.busy);
        if (c.busy && !c.fails)
            guitest::SaveScreenshot(window, "held_from_first_showing");
        if (c.autorun) {
            if (c.fails)
                window->ShowMailingSegment(KPString("First"), KPString("0"));
            Hub().StartRun();
            EXPECT_EQ(Hub().GetRunmode().state == Runmode::COMPLETE, !c.fails);
            TakeTrace();
        }
        EXPECT_TRUE(window->GetServicePage(-1)->IsEnabled());
        EXPECT_TRUE(window->GetMenuBar()->IsEnabledTop(0));
        EXPECT_FALSE(wxIsBusy());
        while (wxIsBusy())
            wxEndBusyCursor();
        window->SetBusy(false);
        window->CloseRunWindow();
    }
    Hub().options.autorun = false;
    Hub().options.die = false;
    Hub().options.kill = false;
}

// A run a person started with -d closes the main window after it; the
// program then ends as the toolkit ends it, not at once.
TEST_F(RunTest, AttendedRunWithDieClosesTheWindow)
{
    LoadChain(false);
    Hub().options.autorun = false;
    Hub().options.die = true;
    Hub().StartRun();
    Hub().options.die = false;
    guitest::ProcessEvents();
    EXPECT_TRUE(Hub().exits.empty());
    EXPECT_FALSE(wxTopLevelWindows.Find(window));
    window = nullptr;
    Hub().AttachWindow(nullptr);
}

// An unset parameter stops an attended run in the unfinished window, where
// "&Default" sets it and the window goes once nothing is left; unattended,
// the window sets every one to its default and the run goes on. A value out
// of range always stops the run.
TEST_F(RunTest, UnfinishedAndOutOfRangeParameters)
{
    LoadChain(false);
    WHelper::setUnset(Control("Item Format"));
    Hub().StartRun();
    // No record written, and no output file made for none.
    EXPECT_EQ(lines(Contents(Path("out.txt"))).size(), 0u);
    RefreshableFrame* unfinished = window->GetUnfinishedWindow();
    ASSERT_NE(unfinished, nullptr);
    auto* panel = dynamic_cast<WUnset*>(unfinished->FindWindow(wxASCII_STR("WUnset")));
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->GetList()->GetCount(), 1u);
    EXPECT_EQ(panel->GetList()->GetString(0), wxASCII_STR("Item Format"));
    EXPECT_EQ(unfinished->FindWindow(WUnset::DefaultAllId) != nullptr, true);
    guitest::SaveScreenshot(unfinished, "unfinished_parameters");
    wxCommandEvent press(wxEVT_BUTTON, WUnset::FirstButtonId);
    press.SetEventObject(panel->FindWindow(WUnset::FirstButtonId));
    panel->FindWindow(WUnset::FirstButtonId)->GetEventHandler()->ProcessEvent(press);
    guitest::ProcessEvents();
    EXPECT_EQ(window->GetUnfinishedWindow(), nullptr);
    EXPECT_FALSE(WHelper::isUnset(Control("Item Format")));

    WHelper::setUnset(Control("Item Format"));
    Hub().options.autorun = true;
    Hub().StartRun();
    guitest::ProcessEvents();
    EXPECT_NE(TakeTrace().find("Set unfinished parameters to their default value?\nReturn: Yes"), std::string::npos);
    EXPECT_EQ(window->GetUnfinishedWindow(), nullptr);
    EXPECT_EQ(lines(Contents(Path("out.txt"))).size(), 5u);
    window->CloseRunWindow();

    ParamPair::setValue(Control("Bag Size"), KPString("9999"), true);
    Hub().StartRun();
    RefreshableFrame* outside = window->GetOutOfRangeWindow();
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->FindWindow(WUnset::DefaultAllId), nullptr);
    EXPECT_EQ(outside->FindWindow(WUnset::FirstButtonId)->GetLabel(), wxASCII_STR("&Goto"));
    guitest::SaveScreenshot(outside, "out_of_range_parameters");
    EXPECT_EQ(window->GetRunPanel(), nullptr);
    // Goto: the field and the service both hold the default, and the
    // cursor is in the field.
    LLPS& main = *GetLLPSStore().getMainLLPS();
    main.SetParamValue("100", -1, "Bag Size");
    wxWindow* go = outside->FindWindow(WUnset::FirstButtonId);
    wxCommandEvent goTo(wxEVT_BUTTON, WUnset::FirstButtonId);
    goTo.SetEventObject(go);
    go->GetEventHandler()->ProcessEvent(goTo);
    guitest::ProcessEvents();
    EXPECT_EQ(window->GetOutOfRangeWindow(), nullptr);
    EXPECT_EQ(ParamPair::getValue(Control("Bag Size")), "50");
    char held[LLPS::VALUE_SIZE] = {0};
    main.GetParamValue(held, -1, "Bag Size");
    EXPECT_STREQ(held, "50");
    EXPECT_TRUE(WHelper::getWindowValue(Control("Bag Size"))) << "the next run must take the default too";
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window->GetHandle())),
              static_cast<GtkWidget*>(Control("Bag Size")->GetHandle()));
}

// A parameter name longer than the list is read whole: the list and its
// window widen to it.
TEST_F(RunTest, UnfinishedWindowShowsALongNameWhole)
{
    LoadChain(false);
    const char* name = "Mailing Segment (different cells MUST have different segments)";
    WHelper::setUnset(Control(name));
    Hub().StartRun();
    RefreshableFrame* unfinished = window->GetUnfinishedWindow();
    ASSERT_NE(unfinished, nullptr);
    auto* panel = dynamic_cast<WUnset*>(unfinished->FindWindow(wxASCII_STR("WUnset")));
    ASSERT_NE(panel, nullptr);
    wxListBox* list = panel->GetList();
    ASSERT_EQ(list->GetCount(), 1u);
    guitest::ProcessEvents();
    EXPECT_GT(list->GetClientSize().x, list->GetTextExtent(wxASCII_STR(name)).x);
    EXPECT_GE(unfinished->GetSize().x, list->GetSize().x);
    guitest::SaveScreenshot(unfinished, "unfinished_long_name");
    unfinished->Destroy();
    guitest::ProcessEvents();
}

// A PDF is filled into a temporary file and handed to the viewer the
// settings name (the desktop's by default), started without a shell; a
// viewer that cannot be started is named with the system's reason.
TEST_F(RunTest, PdfGoesToTheViewer)
{
    LoadChain(false);
    std::string viewer = File("viewer", "#!/bin/sh\ncp \"$1\" '" + Path("shown.pdf") + "'\n");
    ::chmod(viewer.c_str(), 0755);
    ASSERT_TRUE(registry::WriteValue(registry::Hive::User, "Software\\Tarnwicke", "PDF Viewer",
                                     registry::Value::Str(viewer)));
    // The plug-in fills the PDF of the session's run (item 1: after the
    // one report).
    Hub().options.autorun = true;
    Hub().StartRun();
    window->CloseRunWindow();
    KPString title, text;
    EXPECT_FALSE(Hub().PrepareReportView(1, title, text));
    EXPECT_EQ(Contents(Path("shown.pdf")), "%PDF-1.4 labels\r\n");

    ASSERT_TRUE(registry::WriteValue(registry::Hive::User, "Software\\Tarnwicke", "PDF Viewer",
                                     registry::Value::Str(Path("no-viewer"))));
    try {
        Hub().PrepareReportView(1, title, text);
        ADD_FAILURE() << "no error";
    } catch (const TWKEx& e) {
        EXPECT_EQ(std::string(e.GetText()),
                  "Could not start the PDF viewer " + Path("no-viewer") + ": No such file or directory");
    }
    registry::DeleteValue(registry::Hive::User, "Software\\Tarnwicke", "PDF Viewer", false);
}

// A setup whose output is its input file is refused when it loads, before
// the output is opened for writing, and the input is left as it was.
TEST_F(RunTest, OutputOverTheInputIsRefused)
{
    LoadChain(false);
    std::string setup = Contents(Path("chain.twk"));
    size_t out = setup.find(Path("out.txt"));
    ASSERT_NE(out, std::string::npos);
    // Another name for the same file.
    ASSERT_EQ(std::system(("mkdir '" + Path("sub") + "'").c_str()), 0);
    setup.replace(out, Path("out.txt").size(), Path("sub/../in.txt"));
    File("same.twk", setup);
    File("in.txt", "Postcode\r\nB2\r\n");
    Hub().LoadSetup(Path("same.twk").c_str());
    EXPECT_NE(TakeTrace().find("The input database and the output database are the same file."), std::string::npos);
    EXPECT_EQ(Contents(Path("in.txt")), "Postcode\r\nB2\r\n");
}


// A service input left unlinked stops the run with its name and opens the
// input mappings window.
TEST_F(RunTest, UnlinkedRequiredFieldOpensTheInputMappings)
{
    LoadChain(false);
    std::string setup = Contents(Path("chain.twk"));
    size_t map = setup.find("Map_0=1,Postcode\r\nRun=QuorraSort");
    ASSERT_NE(map, std::string::npos);
    setup.erase(map, std::string("Map_0=1,Postcode\r\n").size());
    // A column of another name, which nothing links by its name either.
    for (const char* from : {"Field_0=1,10,5,0,Postcode", "Map_1=1,Postcode"}) {
        size_t at = setup.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        setup.replace(at + std::string(from).size() - 8, 8, "Code");
    }
    File("in.txt", "Code\r\nB2\r\n");
    File("unlinked.twk", setup);
    ASSERT_TRUE(Hub().LoadSetup(Path("unlinked.twk").c_str()));
    TakeTrace();
    Hub().options.autorun = true;
    Hub().StartRun();
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("No fields have been linked from the input database"), std::string::npos) << trace;
    EXPECT_NE(window->GetInputMappingsWindow(), nullptr);
    EXPECT_EQ(lines(Contents(Path("out.txt"))).size(), 0u);
}

// An input whose header misspells the field the service needs links
// nothing: the refusal names the input file and the fields it has.
TEST_F(RunTest, UnlinkedInputRefusalNamesTheInputAndItsFields)
{
    LoadChain(false);
    std::string setup = Contents(Path("chain.twk"));
    for (const auto& change : std::vector<std::pair<std::string, std::string>>{
             {"Field_0=1,10,5,0,Postcode\r\nRun=In", "Field_0=1,10,5,0,Name\r\nField_1=11,10,5,0,Postocde\r\nRun=In"},
             {"Map_0=1,Postcode\r\nRun=QuorraSort", "Run=QuorraSort"},
             {"Map_1=1,Postcode", "Map_1=1,Name"}}) {
        size_t at = setup.find(change.first);
        ASSERT_NE(at, std::string::npos) << change.first;
        setup.replace(at, change.first.size(), change.second);
    }
    File("in.txt", "Name,Postocde\r\nAnn,B2\r\n");
    File("misspelt.twk", setup);
    ASSERT_TRUE(Hub().LoadSetup(Path("misspelt.twk").c_str()));
    TakeTrace();
    Hub().options.autorun = true;
    Hub().StartRun();
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("No fields have been linked from the input database"), std::string::npos) << trace;
    EXPECT_NE(trace.find("The input database " + Path("in.txt") + " (table in) has the fields: Name, Postocde."),
              std::string::npos) << trace;
}

// A code outside the mailing segment range is refused naming the bound that
// refused it and where the range is changed.
TEST_F(RunTest, SegmentOutsideTheRangeNamesTheBound)
{
    LoadChain(false);
    struct Case {
        const char* low;
        const char* high;
        const char* said;
    } cases[] = {{"05", "ZZ", "The code '01' is below Mailing Segment Low '05'."},
                 {"00", "00", nullptr},
                 {"A0", "ZZ", "The code '01' is below Mailing Segment Low 'A0'."}};
    for (const Case& c : cases) {
        PSMap* map = Hub().GetRun()->GetMap();
        map->SetMailingSegmentLow(c.low);
        map->SetMailingSegmentHigh(c.high);
        window->ShowMailingSegment(KPString("First"), KPString("01"));
        Hub().options.autorun = true;
        Hub().StartRun();
        std::string trace = TakeTrace();
        if (c.said == nullptr) {
            EXPECT_EQ(trace.find("Mailing Segment is"), std::string::npos) << trace;
        } else {
            EXPECT_NE(trace.find("Mailing Segment is lower the minimum accepted."), std::string::npos) << trace;
            EXPECT_NE(trace.find(c.said), std::string::npos) << trace;
            EXPECT_NE(trace.find("Settings > Preferences... > General"), std::string::npos) << trace;
        }
        window->CloseRunWindow();
    }
    PSMap* map = Hub().GetRun()->GetMap();
    map->SetMailingSegmentLow("00");
    map->SetMailingSegmentHigh("0A");
    window->ShowMailingSegment(KPString("First"), KPString("0B"));
    Hub().StartRun();
    EXPECT_NE(TakeTrace().find("The code '0B' is above Mailing Segment High '0A'."), std::string::npos);
}

// Every run reads the input as it stands when the run starts: records added
// to the file after the setup was loaded, or a file put in its place under
// the same name, are read and counted; a file that lost the linked field
// is refused by name, and the previous output stays.
TEST_F(RunTest, EveryRunReadsTheInputAsItStandsThen)
{
    LoadChain(false, "B2\r\nA2\r\n");
    Hub().options.autorun = true;
    auto run = [&](const char* read) {
        SCOPED_TRACE(read);
        Hub().StartRun();
        EXPECT_EQ(Row("General Information", "Number Of Records Read"), read);
        EXPECT_EQ(lines(Contents(Path("out.txt"))).size(), 1u + std::stoul(read));
        ASSERT_NE(window->GetRunPanel(), nullptr);
        EXPECT_EQ(window->GetRunPanel()->GetProgress(), 100);
        TakeTrace();
        window->CloseRunWindow();
    };
    run("2");
    // Grown where it lies.
    std::ofstream(Path("in.txt"), std::ios::binary | std::ios::app) << "C1\r\nA1\r\n";
    run("4");
    // Replaced under its name by a longer file.
    File("new.txt", "Postcode\r\nA1\r\nA2\r\nA3\r\nB1\r\nB2\r\nB3\r\n");
    ASSERT_EQ(::rename(Path("new.txt").c_str(), Path("in.txt").c_str()), 0);
    run("6");
    // Replaced by one without the linked field.
    File("new.txt", "Code\r\nA1\r\n");
    ASSERT_EQ(::rename(Path("new.txt").c_str(), Path("in.txt").c_str()), 0);
    Hub().StartRun();
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("The table '" + Path("in.txt") +
                         "' has changed since it was chosen: it no longer has the field(s) 'Postcode'."),
              std::string::npos)
        << trace;
    EXPECT_EQ(lines(Contents(Path("out.txt"))).size(), 7u);
}

// An attended run shows the next mailing segment as a change of the setup:
// after two runs the close asks to save it, and Yes stores the segment the
// next run is to use. An unattended run leaves the setup as loaded and
// says so once in the trace (UnattendedEndAfterTheRun).
TEST_F(RunTest, NextMailingSegmentIsAChangeOfTheSetup)
{
    const char kSegment[] = "Mailing Segment (different cells MUST have different segments)=";
    LoadChain(false);
    for (const char* next : {"02", "03"}) {
        Hub().StartRun();
        EXPECT_EQ(window->GetMailingSegment(KPString()), next);
        EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE);
        EXPECT_EQ(Hub().GetRunmode().changeMode, 2);
        window->CloseRunWindow();
    }
    EXPECT_EQ(TakeTrace(), "");
    EXPECT_NE(Contents(Path("chain.twk")).find(std::string(kSegment) + "01\r\n"), std::string::npos);

    wxWeakRef<wxFrame> alive(window);
    TraceFilePath.clear();  // the question is answered by hand
    wxString asked;
    wxTEST_DIALOG(window->Close(), guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase, [&](TWKDialog* d) {
                      asked = d->GetMessageText();
                  }));
    TraceFilePath = trace_;
    guitest::ProcessEvents();
    EXPECT_EQ(asked, wxASCII_STR("Save changed setup?"));
    EXPECT_FALSE(alive);
    window = nullptr;
    Hub().AttachWindow(nullptr);
    EXPECT_NE(Contents(Path("chain.twk")).find("\r\nMailing Segment=03\r\n"), std::string::npos)
        << Contents(Path("chain.twk"));
}

// Reports > View and Export before the session's first run show and copy
// the report the last run wrote into the report folder; without one they
// say that no run has made it yet, never an empty report. After a run the
// service makes the report from the run's own figures.
TEST_F(RunTest, ReportsBeforeTheFirstRunAreTheLastRunsFiles)
{
    LoadChain(false);
    const std::string saved = Path("CHAINFirstSummary.txt");
    KPString title, text;
    bool fromFile = true;
    EXPECT_FALSE(Hub().PrepareReportView(0, title, text, &fromFile));
    Hub().ExportReport(0, window);
    EXPECT_EQ(TakeTrace(), "QuorraSort:\n    No run has made the report 'Summary' yet: there is no file " + saved +
                               ".\nReturn: OK\n\nQuorraSort:\n    No run has made the report 'Summary' yet: "
                               "there is no file " + saved + ".\nReturn: OK\n\n");

    // An earlier session's run wrote it.
    const std::string report = "Summary of 3 items\r\n\r\n  \"A1\"  \\ 3\r\n";
    File("CHAINFirstSummary.txt", report);
    ASSERT_TRUE(Hub().PrepareReportView(0, title, text, &fromFile));
    EXPECT_TRUE(fromFile);
    EXPECT_EQ(title, "Summary (the last run's file)");
    EXPECT_EQ(text, "WRITE \"Summary of 3 items\"\nWRITE \"\"\nWRITE \"  \\\"A1\\\"  \\\\ 3\"\n");
    File("copy.txt", "an older copy");
    wxTEST_DIALOG(Hub().ExportReport(0, window), ChooseFile(Path("copy.txt"), 0));
    EXPECT_EQ(Contents(Path("copy.txt")), report);

    // The preview through the menu, in letters of one width.
    wxCommandEvent view(wxEVT_MENU, OrvSortMainWindow::ViewItemBase);
    window->GetEventHandler()->ProcessEvent(view);
    guitest::ProcessEvents();
    wxWindow* preview = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetLabel().Contains(wxASCII_STR("the last run's file")))
            preview = w;
    ASSERT_NE(preview, nullptr);
    guitest::SaveScreenshot(preview, "saved_report_preview");
    preview->Destroy();
    guitest::ProcessEvents();
    EXPECT_EQ(TakeTrace(), "");

    Hub().options.autorun = true;
    Hub().StartRun();
    window->CloseRunWindow();
    TakeTrace();
    EXPECT_NE(Contents(saved).find("\nSummary of 4 items\r\n"), std::string::npos) << Contents(saved);
    ASSERT_TRUE(Hub().PrepareReportView(0, title, text, &fromFile));
    EXPECT_FALSE(fromFile);
    EXPECT_EQ(title, "Summary");
    EXPECT_EQ(text, "WRITE \"Summary of 4 items\"");
}
