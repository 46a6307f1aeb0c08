// The split program's window and application behaviour under the test
// display: the command line as the window shows it, unattended splits and
// their trace, the Split button's checks, the setting, and the real
// program's exit status.
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/dialog.h>
#include <wx/testing.h>
#include <wx/toplevel.h>

#include "guitoolkit/aboutbox.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/twkdialog.h"
#include "guitoolkit/textedge.h"
#include "platform/registry/registry.h"
#include "split/wzepsplit.h"
#include "split/zepsplitprogram.h"
#include "tests/leftcommit.h"
#include "tests/split/splittest.h"

namespace {

// A message box as the trace records it: every line break but a last one
// is followed by four blanks.
std::string TraceEntry(const std::string& message, const char* answer)
{
    std::string text = "QuorraSplit:\r\n    ";
    for (size_t i = 0; i < message.size(); ++i)
        text += message[i] != '\n' ? std::string(1, message[i]) : i + 1 < message.size() ? "\r\n    " : "\r\n";
    return text + "\r\nReturn: " + answer + "\r\n\r\n";
}

const char* const kQuestion = "The Quorra output files are about to be split.\nContinue?";
const char* const kQuestionDelete =
    "The Quorra output files are about to be split and the original files will be deleted.\nContinue?";
const char* const kFinishedLog = "Splitting .zep File...\nSplit .zep File\nSplitting Bag File...\nSplit Bag File\n"
                                 "Splitting Production File...\nSplit Production File\n"
                                 "Splitting Output Database...\nSplit Output Database\nFinished";

// Each test works in a folder of its own, which is also the current
// directory, where the trace "zepsplit.log" goes.
class SplitWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(oldDir_, sizeof oldDir_), nullptr);
        ASSERT_EQ(chdir(folder_.dir.c_str()), 0);
    }
    void TearDown() override
    {
        TraceFilePath.clear();
        EXPECT_EQ(chdir(oldDir_), 0);
    }

    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::string Write(const std::string& name, const std::string& text) const { return folder_.Write(name, text); }
    // Runs the program after `before` (an environment change) on a small
    // run's files (written anew unless `files` names them), unattended and
    // told to end; its exit status, its standard error in stderr.txt.
    int SplitUnattended(const std::string& before, std::vector<std::string> files = {})
    {
        std::string command = before + "timeout 120 '" + ZEPSPLIT_PROGRAM + "'";
        if (files.empty())
            files = RunFiles();
        for (const std::string& a : files)
            command += " '" + a + "'";
        command += " -d , -a -i 2> '" + Path("stderr.txt") + "'";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The four inputs of a small run; a bag file that cannot be split on
    // request.
    std::vector<std::string> RunFiles(bool badBag = false)
    {
        return {"-o", Write("out.txt", "Name,Sortation\r\nAnn,P\r\nBob,R\r\n"), "-t",
                Write("job.zep", "H,\"HEAD\"\r\n1,\"12345\",a\r\n2,\"12300\",b\r\n"), "-b",
                Write("Bjob.bag", badBag ? "B1 12345\r\n" : "B1\t12345\tx\r\n"), "-p",
                Write("job.prd", "12345                        10\r\n")};
    }
    std::string Trace() const { return readAll(Path("zepsplit.log")); }
    // The test's display for programs of other users: its authority file
    // copied where they may read it (nothing to say without one).
    std::string SharedDisplay() const
    {
        const char* auth = std::getenv("XAUTHORITY");
        if (auth == nullptr)
            return std::string();
        std::ifstream in(auth, std::ios::binary);
        std::ofstream(Path("xauth"), std::ios::binary) << in.rdbuf();
        EXPECT_EQ(chmod(Path("xauth").c_str(), 0644), 0);
        return "XAUTHORITY='" + Path("xauth") + "' ";
    }
    // What runs a command as `user` of `group` (root acting as that user),
    // with a settings folder of that user's own.
    std::string AsUser(uid_t user, gid_t group, const std::string& display) const
    {
        std::string settings = Path("settings" + std::to_string(user));
        mkdir(settings.c_str(), 0700);
        EXPECT_EQ(chown(settings.c_str(), user, group), 0);
        return "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(group) +
               " --clear-groups env " + display + "XDG_CONFIG_HOME='" + settings + "' ";
    }

    // Starts the program's behaviour as the application would, on the
    // test's application object, and runs the queued start-up.
    void Start(ZEPSplitProgram& program, std::vector<std::string> args)
    {
        args.insert(args.begin(), "zepsplit");
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        program.Attach(wxTheApp);
        program.Initialise(static_cast<int>(argv.size()), argv.data());
        guitest::ProcessEvents();
    }

    SplitFolder folder_;
    char oldDir_[4096];
};

} // namespace

TEST_F(SplitWindowTest, CommandLineFillsTheWindow)
{
    // Boxes go to the trace here without autorun, so nothing waits.
    const struct {
        std::vector<std::string> args;
        const char *output, *delimiter, *zep, *bag, *production;
        bool quote, deleteBox;
        const char* box;  // the error box, or "" for none
    } cases[] = {
        {{}, "", "", "", "", "", false, true, ""},
        {{"-o", "C:\\run\\out.txt", "-d", ";x", "-q", "true", "-t", "job7.zep", "-b", "Bjob7.bag", "-p", "job7.prd",
          "-x", "false"},
         "C:\\run\\out.txt", ";", "job7.zep", "Bjob7.bag", "job7.prd", true, false, ""},
        {{"-o", "a", "-o", "b", "-q", "1"}, "", "", "", "", "", false, true, "No option named -o"},
        {{"stray", "-x", "0"}, "", "", "", "", "", false, false, "Bad command line"},
        {{"-t", "z.zep", "-d"}, "", "", "", "", "", false, true, "UTIL: No value given for option '-d'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0] + " ...");
        guitest::ClearSettings();
        ASSERT_TRUE(registry::WriteValue(registry::Hive::User, "Software\\Tarnwicke", "QuorraSplitDeleteOriginalFiles",
                                         registry::Value::Num(1)));
        std::remove(Path("zepsplit.log").c_str());
        TraceFilePath = Path("zepsplit.log");
        ZEPSplitProgram program;
        Start(program, c.args);
        WZEPSplit* w = program.GetWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetOutputDatabaseName(), c.output);
        EXPECT_EQ(WxToWin1252(w->GetLog()), "");
        EXPECT_EQ(w->GetZepFileName(), c.zep);
        EXPECT_EQ(w->GetBagFileName(), c.bag);
        EXPECT_EQ(w->GetProductionFileName(), c.production);
        EXPECT_EQ(w->GetQuoteAllFields(), c.quote);
        EXPECT_EQ(w->GetDeleteOriginals(), c.deleteBox);
        EXPECT_EQ(WxToWin1252(w->GetStatusBar()->GetStatusText()), "Ready");
        if (*c.delimiter) {
            EXPECT_EQ(w->CheckDelimiter(), c.delimiter[0]);
        }
        EXPECT_EQ(Trace(), *c.box ? TraceEntry(c.box, "OK") : std::string());
        EXPECT_EQ(program.ExitStatus(), *c.box ? 1 : 0);
        if (c.args.size() > 10)
            guitest::SaveScreenshot(w, "split_window_filled");
        w->Destroy();
        guitest::ProcessEvents();
        TraceFilePath.clear();
    }
}

TEST_F(SplitWindowTest, UnattendedSplitAndItsTrace)
{
    // An old trace goes when the program starts.
    Write("zepsplit.log", "left over\r\n");
    std::vector<std::string> args = RunFiles();
    args.insert(args.end(), {"-d", ",", "-a", "-x", "true"});
    ZEPSplitProgram program;
    Start(program, args);
    WZEPSplit* w = program.GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Trace(), TraceEntry(kQuestionDelete, "Yes"));
    EXPECT_EQ(WxToWin1252(w->GetLog()), kFinishedLog);
    EXPECT_EQ(WxToWin1252(w->GetStatusBar()->GetStatusText()), "Ready");
    EXPECT_TRUE(w->FindWindow(ID_SPLIT_SPLIT)->IsEnabled());
    EXPECT_EQ(program.ExitStatus(), 0);
    for (const char* part : {"Direct_job.zep", "Residue_job.zep", "Djob.bag", "Rjob.bag", "Direct_job.prd",
                             "Residue_job.prd", "Direct_out.txt", "Residue_out.txt"})
        EXPECT_TRUE(exists(Path(part))) << part;
    EXPECT_FALSE(exists(Path("job.zep")));
    EXPECT_TRUE(exists(Path("out.txt")));  // the database is never deleted
    EXPECT_EQ(readAll(Path("Direct_out.txt")), "Name,Sortation\r\nAnn,P\r\n");
    guitest::SaveScreenshot(w, "split_window_finished");
}

TEST_F(SplitWindowTest, UnattendedFailuresAreTraced)
{
    const struct {
        const char* name;
        std::vector<std::string> extra;
        bool badBag;
        std::string error;  // the box after the question, if it is asked
        std::string log;
        bool asked;         // a fault found before the question asks nothing
    } cases[] = {
        {"corrupt bag", {"-d", ","}, true, "Record '1' is corrupt in '" + Path("Bjob.bag") + "'\n",
         "Splitting .zep File...\nSplit .zep File\nSplitting Bag File...\nFailed!\nRecord '1' is corrupt in '" +
             Path("Bjob.bag") + "'\n",
         true},
        {"no delimiter", {}, false, "Output Database Delimiter must be 1 character in length", "", false},
        {"blank path", {"-d", ",", "-p", "   "}, false, "Please enter the production filename", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = RunFiles(c.badBag);
        if (c.extra.size() > 2)
            args.resize(args.size() - 2);  // the blank path replaces the production file
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("-a");
        ZEPSplitProgram program;
        Start(program, args);
        WZEPSplit* w = program.GetWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Trace(), (c.asked ? TraceEntry(kQuestion, "Yes") : std::string()) + TraceEntry(c.error, "OK"));
        EXPECT_EQ(WxToWin1252(w->GetLog()), c.log);
        EXPECT_TRUE(w->FindWindow(ID_SPLIT_SPLIT)->IsEnabled());
        EXPECT_EQ(program.ExitStatus(), 1);
        EXPECT_TRUE(exists(Path("Bjob.bag")));
        // The submission file's parts went with the failed split.
        EXPECT_FALSE(exists(Path("Direct_job.zep")));
        if (c.badBag)
            guitest::SaveScreenshot(w, "split_window_failed");
        w->Destroy();
        guitest::ProcessEvents();
        TraceFilePath.clear();
    }
}

TEST_F(SplitWindowTest, AnOutputThatIsAnInputStopsTheRunBeforeItStarts)
{
    std::vector<std::string> args = RunFiles();
    std::string bag = Write("D123.bag", "B1\t12345\tx\r\n");
    args[5] = bag;
    args.insert(args.end(), {"-d", ",", "-a", "-i"});
    ZEPSplitProgram program;
    Start(program, args);
    EXPECT_EQ(program.GetWindow(), nullptr);  // -i ends it
    EXPECT_EQ(Trace(), TraceEntry(kQuestion, "Yes") +
                           TraceEntry("The output '" + bag + "' is also an input of the split\n", "OK"));
    EXPECT_FALSE(exists(Path("Direct_job.zep")));
    EXPECT_EQ(readAll(bag), "B1\t12345\tx\r\n");
    EXPECT_EQ(program.ExitStatus(), 1);
}

TEST_F(SplitWindowTest, SplitButtonChecksThePaths)
{
    TraceFilePath = Path("zepsplit.log");
    ZEPSplitProgram program;
    Start(program, RunFiles());
    WZEPSplit* w = program.GetWindow();
    ASSERT_NE(w, nullptr);
    auto press = [w] {
        wxCommandEvent event(wxEVT_BUTTON, ID_SPLIT_SPLIT);
        event.SetEventObject(w->FindWindow(ID_SPLIT_SPLIT));
        w->FindWindow(ID_SPLIT_SPLIT)->GetEventHandler()->ProcessEvent(event);
        guitest::ProcessEvents();
    };

    // An empty field stops at the button: no question.
    w->SetZepFileName("");
    press();
    EXPECT_EQ(Trace(), TraceEntry("Please complete '.zep File Name'.", "OK"));

    // Blanks pass the button, and the split's own check refuses them before
    // it asks; so is a missing delimiter.
    std::remove(Path("zepsplit.log").c_str());
    w->SetZepFileName("  ");
    press();
    EXPECT_EQ(Trace(), TraceEntry("Output Database Delimiter must be 1 character in length", "OK"));
    std::remove(Path("zepsplit.log").c_str());
    w->SetDelimiter(',');
    press();
    EXPECT_EQ(Trace(), TraceEntry("Please enter the .zep filename", "OK"));

    // Filled in, the button runs the split.
    std::remove(Path("zepsplit.log").c_str());
    w->SetZepFileName(Path("job.zep"));
    press();
    EXPECT_EQ(Trace(), TraceEntry(kQuestion, "Yes"));
    EXPECT_EQ(WxToWin1252(w->GetLog()), kFinishedLog);
    EXPECT_EQ(program.ExitStatus(), 0);
}

namespace {

// Notes what a modal dialog shows and closes it with the answer (GTK's
// file dialog only reports a chosen path after a real answer).
template <class T>
class NoteDialog : public wxExpectModalBase<T> {
public:
    NoteDialog(std::function<std::string(T*)> note, std::string* seen, int answer)
        : note_(std::move(note)), seen_(seen), answer_(answer)
    {
    }

protected:
    int OnInvoked(T* dialog) const override
    {
        *seen_ = note_(dialog);
        return answer_;
    }

private:
    std::function<std::string(T*)> note_;
    std::string* seen_;
    int answer_;
};

std::string NoteFileDialog(wxFileDialog* dialog)
{
    return WxToPath(dialog->GetMessage() + wxASCII_STR("|") + dialog->GetDirectory() + wxASCII_STR("|") +
                    dialog->GetWildcard());
}

// The About box's title and its list of versions, pictured too.
std::string NoteAbout(AboutBox* box)
{
    guitest::SaveScreenshot(box, "split_about");
    return WxToWin1252(box->GetTitle()) + "|" + WxToWin1252(box->GetText());
}

} // namespace

TEST_F(SplitWindowTest, DeclinedQuestionSplitsNothing)
{
    // Interactive: the question is a real box, answered No; with -i the
    // program still ends.
    std::vector<std::string> args = RunFiles();
    args.insert(args.end(), {"-d", ",", "-i"});
    ZEPSplitProgram program;
    Start(program, args);
    WZEPSplit* w = program.GetWindow();
    ASSERT_NE(w, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, ID_SPLIT_SPLIT);
    wxTEST_DIALOG(w->FindWindow(ID_SPLIT_SPLIT)->GetEventHandler()->ProcessEvent(press),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 1));
    guitest::ProcessEvents();
    EXPECT_EQ(program.GetWindow(), nullptr);
    EXPECT_FALSE(exists(Path("Direct_job.zep")));
    EXPECT_EQ(program.ExitStatus(), 0);
}

// Alt reaches every button, check box and labelled field by a letter of its
// own, the menus' letters included; the texts show as written.
TEST_F(SplitWindowTest, EveryControlHasALetterOfItsOwn)
{
    ZEPSplitProgram program;
    Start(program, {});
    WZEPSplit* w = program.GetWindow();
    ASSERT_NE(w, nullptr);
    std::vector<std::string> letters;
    for (const guitest::LabelledControl& c : guitest::LabelledControls(w))
        letters.push_back(c.shown + ":" + std::string(1, c.key));
    const std::vector<std::string> expected = {
        "File:f", "Help:h", "Output Database Name:o", "Browse:b", "Delimiter:d", "Quote All Fields:q",
        ".zep File Name:z", "Browse:r", "Bag File Name:a", "Browse:w", "Production File Name:p", "Browse:e",
        "Delete Original Files From Disk?:t", "Split:s"};
    EXPECT_EQ(letters, expected);
    EXPECT_EQ(guitest::MnemonicFaults(w), std::vector<std::string>());
    guitest::SaveScreenshot(w, "split_window_letters");
    w->Destroy();
    guitest::ProcessEvents();
}

TEST_F(SplitWindowTest, BrowseAndAboutDialogs)
{
    ZEPSplitProgram program;
    Start(program, {"-t", Path("job.zep"), "-p", Path("sub") + "/job.prd"});
    WZEPSplit* w = program.GetWindow();
    ASSERT_NE(w, nullptr);
    const struct {
        int id;
        std::string seen;
    } cases[] = {
        {ID_SPLIT_BROWSE_OUTPUT_DB, "Open Output Database||*"},
        {ID_SPLIT_BROWSE_ZEP, "Open .zep File|" + folder_.dir + "|*.zep"},
        {ID_SPLIT_BROWSE_BAG, "Open Bag File||*.bag"},
        {ID_SPLIT_BROWSE_PRODUCTION, "Open Production File|" + Path("sub") + "|*.prd"},
    };
    for (const auto& c : cases) {
        std::string seen;
        wxCommandEvent event(wxEVT_BUTTON, c.id);
        wxTEST_DIALOG(w->FindWindow(c.id)->GetEventHandler()->ProcessEvent(event),
                      NoteDialog<wxFileDialog>(NoteFileDialog, &seen, wxID_CANCEL));
        EXPECT_EQ(seen, c.seen);
    }
    // Cancel changes nothing.
    EXPECT_EQ(w->GetZepFileName(), Path("job.zep"));
    EXPECT_EQ(w->GetOutputDatabaseName(), "");

    // Help, About.
    std::string seen;
    wxCommandEvent about(wxEVT_MENU, ID_SPLIT_MENU_ABOUT);
    wxTEST_DIALOG(w->GetEventHandler()->ProcessEvent(about), NoteDialog<AboutBox>(NoteAbout, &seen, wxID_OK));
    // The program's two lines, then straight away the toolkit's component
    // lines: the program adds none of its own.
    EXPECT_EQ(seen.substr(0, seen.find("\nWX Library")),
              "About QuorraSplit|Splits the outputs of a sort run into Direct and Residue parts\n"
              "QuorraSplit Version '1.0.4.1'\nVantrel Version 1.3.12");
}

TEST_F(SplitWindowTest, DeleteSettingIsKeptByTheCloseBoxOnly)
{
    auto stored = [] {
        registry::Value v;
        if (!registry::ReadValue(registry::Hive::User, "Software\\Tarnwicke", "QuorraSplitDeleteOriginalFiles", &v))
            return std::string("absent");
        return std::to_string(v.number);
    };
    {
        // The older name is read when the new one is absent.
        ASSERT_TRUE(registry::WriteValue(registry::Hive::Machine, "Software\\Tarnwicke", "ZEPSplitDeleteOriginalFiles",
                                         registry::Value::Num(1)));
        ZEPSplitProgram program;
        Start(program, {});
        ASSERT_NE(program.GetWindow(), nullptr);
        EXPECT_TRUE(program.GetWindow()->GetDeleteOriginals());
        program.GetWindow()->SetDeleteOriginals(false);
        program.GetWindow()->Close();  // the close box
        guitest::ProcessEvents();
        EXPECT_EQ(program.GetWindow(), nullptr);
        EXPECT_EQ(stored(), "0");
    }
    {
        ZEPSplitProgram program;
        Start(program, {});
        ASSERT_NE(program.GetWindow(), nullptr);
        EXPECT_FALSE(program.GetWindow()->GetDeleteOriginals());
        program.GetWindow()->SetDeleteOriginals(true);
        wxCommandEvent exit(wxEVT_MENU, ID_SPLIT_MENU_EXIT);
        program.GetWindow()->GetEventHandler()->ProcessEvent(exit);  // File, Exit saves nothing
        guitest::ProcessEvents();
        EXPECT_EQ(program.GetWindow(), nullptr);
        EXPECT_EQ(stored(), "0");
    }
}

// The program itself: the exit status tells a calling run how it went. A
// command line it cannot take is refused before any window, with or without
// a display; unattended and told to end, it never waits for a person.
TEST_F(SplitWindowTest, ProgramExitStatus)
{
    std::vector<std::string> good = RunFiles();
    std::string badBag = Write("Bbad.bag", "B1 12345\r\n");
    // The program named by its path, as it can be typed from anywhere.
    const std::string usage = std::string("Usage: ") + ZEPSPLIT_PROGRAM + " [options]\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool display;
        int status;
        std::string trace;
        std::string said;   // the start of standard error
    } cases[] = {
        {"split", {"-o", good[1], "-d", ",", "-t", good[3], "-b", good[5], "-p", good[7], "-a", "-i"}, true, 0,
         TraceEntry(kQuestion, "Yes"), ""},
        {"failed split", {"-o", good[1], "-d", ",", "-t", good[3], "-b", badBag, "-p", good[7], "-a", "-i"}, true,
         1, TraceEntry(kQuestion, "Yes") + TraceEntry("Record '1' is corrupt in '" + badBag + "'\n", "OK"), ""},
        {"unknown option", {"--bogus"}, true, 1, "", std::string("zepsplit: No option named --bogus\n") + usage},
        {"unknown option, no display", {"--bogus"}, false, 1, "",
         std::string("zepsplit: No option named --bogus\n") + usage},
        {"refused unattended", {"-z", "-a", "-i"}, true, 1, TraceEntry("No option named -z", "OK"),
         std::string("zepsplit: No option named -z\n") + usage},
        {"not a boolean", {"-o", good[1], "-q", "maybe", "-x", "perhaps"}, false, 1, "",
         std::string("zepsplit: The option -q (--quoted) takes true or false, not 'maybe'\n") + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Path("zepsplit.log").c_str());
        // A program that waits for a person is ended after a while and
        // fails the status.
        std::string command = std::string(c.display ? "" : "env -u DISPLAY -u WAYLAND_DISPLAY ") + "timeout 120 '" +
                              ZEPSPLIT_PROGRAM + "'";
        for (const std::string& a : c.args)
            command += " '" + a + "'";
        command += " 2> '" + Path("stderr.txt") + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(Trace(), c.trace);
        EXPECT_EQ(readAll(Path("stderr.txt")).substr(0, c.said.size()), c.said);
    }
}

// Without a display nothing is split: the program ends with the failure's
// status, 1, saying how to run it without one.
TEST_F(SplitWindowTest, NoDisplayFailsWithHowToRunWithoutOne)
{
    EXPECT_EQ(SplitUnattended("env -u DISPLAY -u WAYLAND_DISPLAY "), 1);
    std::string said = readAll(Path("stderr.txt"));
    EXPECT_NE(said.find("zepsplit: the window system could not be started: no display could be opened.\n"
                        "Where there is no display, run it under a virtual one: xvfb-run -a zepsplit ...\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(exists(Path("Direct_job.zep")));
}

// SIGTERM or Ctrl-C (SIGINT) while the program splits ends it with the
// status of that signal, saying so in its trace and on standard error; the
// parts of an earlier split stay as they were, and no new part and no
// private file is left. A split killed outright leaves its private folder,
// which the next split in that folder removes.
TEST_F(SplitWindowTest, ASignalEndsTheSplitWithNothingInPlace)
{
    // Inputs large enough that the split still goes on when the signal comes.
    std::string zep = "H,\"HEAD\"\r\n", bag, db = "Name,Sortation\r\n";
    for (int i = 0; i < 200000; ++i) {
        zep += i % 2 ? "1,\"12345\",a\r\n" : "2,\"12300\",b\r\n";
        bag += "B1\t12345\tx\r\n";
        db += i % 2 ? "Ann,P\r\n" : "Bob,R\r\n";
    }
    std::vector<std::string> args = {ZEPSPLIT_PROGRAM, "-o", Write("out.txt", db), "-t", Write("job.zep", zep),
                                     "-b", Write("Bjob.bag", bag), "-p",
                                     Write("job.prd", "12345                        10\r\n"), "-d", ",", "-x", "true",
                                     "-a", "-i"};
    Write("Direct_job.zep", "an earlier split\r\n");
    const std::vector<std::string> before = folderNames(folder_.dir);
    auto isStage = [](const std::string& name) { return name.rfind(".quorra-run.", 0) == 0; };
    auto split = [&](int signal) {
        std::remove(Path("zepsplit.log").c_str());
        pid_t pid = fork();
        if (pid == 0) {
            FILE* err = freopen(Path("stderr.txt").c_str(), "w", stderr);
            (void)err;
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (signal != 0) {
            // A minute at the most, for a busy machine.
            for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                 std::chrono::steady_clock::now() < end;) {
                // Its private folder made, marked and writing.
                std::vector<std::string> names = folderNames(folder_.dir);
                auto stage = std::find_if(names.begin(), names.end(), isStage);
                if (stage != names.end() && exists(Path(*stage + "/Direct_job.zep")))
                    break;
                usleep(1000);
            }
            kill(pid, signal);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    const struct {
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGTERM, 143, "SIGTERM"}, {SIGINT, 130, "SIGINT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = split(c.signal);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::string said = std::string("The split was ended by the signal ") + c.name + ".";
        EXPECT_NE(Trace().find(TraceEntry(said, "OK")), std::string::npos) << Trace();
        EXPECT_EQ(readAll(Path("stderr.txt")), "zepsplit: " + said + "\n");
        std::vector<std::string> after = before;
        after.insert(after.end(), {"stderr.txt", "zepsplit.log"});
        std::sort(after.begin(), after.end());
        EXPECT_EQ(folderNames(folder_.dir), after);
        EXPECT_EQ(readAll(Path("Direct_job.zep")), "an earlier split\r\n");
    }

    int killed = split(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(killed));
    std::vector<std::string> left = folderNames(folder_.dir);
    EXPECT_EQ(std::count_if(left.begin(), left.end(), isStage), 1);
    EXPECT_EQ(readAll(Path("Direct_job.zep")), "an earlier split\r\n");

    int done = split(0);
    ASSERT_TRUE(WIFEXITED(done));
    EXPECT_EQ(WEXITSTATUS(done), 0) << Trace();
    EXPECT_EQ(folderNames(folder_.dir),
              (std::vector<std::string>{"Direct_job.prd", "Direct_job.zep", "Direct_out.txt", "Djob.bag",
                                        "Residue_job.prd", "Residue_job.zep", "Residue_out.txt", "Rjob.bag",
                                        "out.txt", "stderr.txt", "zepsplit.log"}));
    EXPECT_EQ(readAll(Path("Direct_out.txt")).size(), 100000 * 7 + 16u);
}

// Unattended and told to end, a box that cannot be traced is not shown: the
// program ends by itself with 1 and says why, and nothing is split.
TEST_F(SplitWindowTest, UnattendedSplitThatCannotTraceEndsByItself)
{
    ASSERT_EQ(mkdir(Path("zepsplit.log").c_str(), 0700), 0);   // taken by a folder that stays
    Write("zepsplit.log/keep", "");
    EXPECT_EQ(SplitUnattended(""), 1);
    std::string said = readAll(Path("stderr.txt"));
    EXPECT_EQ(said.rfind("QuorraSplit: the unattended run ends: unable to write trace file zepsplit.log (Is a "
                         "directory)\nQuorraSplit:\n    The Quorra output files are about to be split.",
                         0),
              0u)
        << said;
    EXPECT_FALSE(exists(Path("Direct_job.zep")));
}

// The usage text needs no display: it is printed on standard output and the
// program ends at once, without a trace.
TEST_F(SplitWindowTest, UsageWithoutADisplay)
{
    std::string out = Path("usage.txt");
    std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + ZEPSPLIT_PROGRAM + "' --help > '" +
                          out + "' 2> '" + Path("usage.err") + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string usage = readAll(out);
    for (const char* option : {"-o, --outputdb", "-b, --bagfile", "-p, --prdfile", "-a, --autorun", "-i, --die"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
    EXPECT_EQ(readAll(Path("usage.err")), "");
}

// F1 in the window opens the main program's help book at the page on
// splitting; the help goes with the window.
TEST_F(SplitWindowTest, F1OpensTheSplitPage)
{
    ZEPSplitProgram program;
    program.SetHelpBook(QUORRA_HELP_BOOK);
    Start(program, {});
    WZEPSplit* w = program.GetWindow();
    ASSERT_NE(w, nullptr);
    auto helpWindow = [] {
        for (wxWindow* t : wxTopLevelWindows)
            if (t->GetLabel().StartsWith(wxASCII_STR("QuorraSplit Help")) && !t->IsBeingDeleted())
                return t;
        return static_cast<wxWindow*>(nullptr);
    };
    EXPECT_EQ(helpWindow(), nullptr);
    wxKeyEvent f1(wxEVT_CHAR_HOOK);
    f1.m_keyCode = WXK_F1;
    f1.SetEventObject(w->FindWindow(ID_SPLIT_SPLIT));
    w->GetEventHandler()->ProcessEvent(f1);
    wxWindow* help = helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->GetLabel(), wxASCII_STR("QuorraSplit Help - QuorraSplit"));
    w->Destroy();
    guitest::ProcessEvents();
    EXPECT_EQ(helpWindow(), nullptr);
}

// A run killed between the renames of its commit leaves the folder with
// files of two runs. Where the split's recovery cannot settle that commit
// (its renames fail), the split reads nothing of the folder: it fails,
// writes no part, and says what stays; the commit is left as it stands,
// never taken back for a rename that failed. Once the renames go through,
// the commit is finished first and the split goes on with the run's set.
TEST_F(SplitWindowTest, AFolderWhoseLeftCommitCannotBeSettledIsNotSplit)
{
    const std::vector<std::string> files = RunFiles();
    const std::string oldBag = leftcommit::Text(Path("Bjob.bag"));
    ASSERT_TRUE(leftcommit::LeaveCommit({{Path("job.zep"), "H,\"HEAD\"\r\n1,\"12345\",n\r\n"},
                                         {Path("Bjob.bag"), "B9\t12345\tnew\r\n"}}));
    ASSERT_TRUE(leftcommit::UndoRename(folder_.dir, "Bjob.bag", oldBag));
    const char* const parts[] = {"Direct_job.zep", "Residue_job.zep", "Djob.bag", "Rjob.bag",
                                 "Direct_job.prd", "Residue_job.prd", "Direct_out.txt", "Residue_out.txt"};
    // The recovery's renames (and only they) fail.
    EXPECT_NE(SplitUnattended("strace -f -qq -o /dev/null -e trace=renameat,renameat2 "
                              "-e inject=renameat,renameat2:error=EIO ",
                              files),
              0);
    for (const char* part : parts)
        EXPECT_FALSE(exists(Path(part))) << part;
    EXPECT_NE(Trace().find("its commit cannot be finished now: '" + Path("Bjob.bag") +
                           "' cannot be put in place (Input/output error). No file was taken back or removed"),
              std::string::npos)
        << Trace();
    EXPECT_NE(Trace().find("The folder '" + folder_.dir + "' holds a commit a run left unsettled"), std::string::npos)
        << Trace();
    EXPECT_EQ(leftcommit::Text(Path("Bjob.bag")), oldBag);
    EXPECT_NE(leftcommit::Text(Path("job.zep")).find(",n"), std::string::npos);

    // Without the fault: the commit is finished, and the split reads the
    // run's whole set.
    EXPECT_EQ(SplitUnattended("", files), 0) << leftcommit::Text(Path("stderr.txt"));
    EXPECT_NE(Trace().find("its commit was finished now"), std::string::npos) << Trace();
    EXPECT_NE((leftcommit::Text(Path("Djob.bag")) + leftcommit::Text(Path("Rjob.bag"))).find("B9"), std::string::npos);
    EXPECT_NE(leftcommit::Text(Path("job.zep")).find(",n"), std::string::npos);
    EXPECT_EQ(leftcommit::StageIn(folder_.dir), "");
}

// Leaves in `folder` the commit of a run killed between its two renames
// (job.zep new in place, Bjob.bag's new file still waiting), made in a child
// process that `become` makes the run's user first.
namespace {

bool LeaveKilledCommit(const std::string& folder, const std::function<bool()>& become)
{
    const std::string oldBag = leftcommit::Text(folder + "/Bjob.bag");
    pid_t pid = fork();
    if (pid == 0) {
        bool left = become() &&
                    leftcommit::LeaveCommit({{folder + "/job.zep", "H,\"HEAD\"\r\n1,\"12345\",n\r\n"},
                                             {folder + "/Bjob.bag", "B9\t12345\tnew\r\n"}}) &&
                    leftcommit::UndoRename(folder, "Bjob.bag", oldBag);
        _exit(left ? 0 : 1);
    }
    int status = -1;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Two operators of one group share a job folder with the set-group-ID bit.
// User A's run killed in its commit (one of its two renames made) leaves
// its files half in place, and its hidden folder only A may read. User B's
// split reads none of that folder, writes no part, and names the folder, A
// and who settles it; A's own split settles the commit and splits one whole
// set. (Root acts as both users.)
TEST_F(SplitWindowTest, AnotherUsersLeftCommitIsThatUsersToSettle)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    const gid_t group = 4242;
    const uid_t userA = 4301, userB = 4302;
    ASSERT_EQ(chown(folder_.dir.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(folder_.dir.c_str(), 02775), 0);
    const std::vector<std::string> files = RunFiles();
    for (const char* name : {"out.txt", "job.zep", "Bjob.bag", "job.prd"}) {
        ASSERT_EQ(chown(Path(name).c_str(), userA, group), 0);
        ASSERT_EQ(chmod(Path(name).c_str(), 0664), 0);
    }
    // The test's display, for both users.
    const std::string display = SharedDisplay();
    const std::string a = AsUser(userA, group, display), b = AsUser(userB, group, display);
    const std::string oldBag = leftcommit::Text(Path("Bjob.bag"));
    ASSERT_TRUE(LeaveKilledCommit(folder_.dir, [&] {
        umask(002);
        return setgid(group) == 0 && setuid(userA) == 0 &&
               setenv("XDG_CONFIG_HOME", Path("settings" + std::to_string(userA)).c_str(), 1) == 0;
    }));
    const std::string stage = leftcommit::StageIn(folder_.dir);
    struct stat st;
    ASSERT_EQ(stat(stage.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02700u);
    const char* const parts[] = {"Direct_job.zep", "Residue_job.zep", "Djob.bag", "Rjob.bag",
                                 "Direct_job.prd", "Residue_job.prd", "Direct_out.txt", "Residue_out.txt"};

    EXPECT_EQ(SplitUnattended(b, files), 1);
    const std::string said = leftcommit::Text(Path("stderr.txt"));
    EXPECT_NE(said.find("The folder '" + folder_.dir + "' holds '" + stage + "', a folder of the runs of user uid " +
                        std::to_string(userA)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("User uid " + std::to_string(userA) + "'s next program in this folder settles it."),
              std::string::npos)
        << said;
    for (const char* part : parts)
        EXPECT_FALSE(exists(Path(part))) << part;
    EXPECT_EQ(leftcommit::Text(Path("Bjob.bag")), oldBag);

    EXPECT_EQ(SplitUnattended(a, files), 0) << leftcommit::Text(Path("stderr.txt"));
    EXPECT_NE(Trace().find("its commit was finished now"), std::string::npos) << Trace();
    EXPECT_NE((leftcommit::Text(Path("Djob.bag")) + leftcommit::Text(Path("Rjob.bag"))).find("B9"), std::string::npos);
    EXPECT_NE((leftcommit::Text(Path("Direct_job.zep")) + leftcommit::Text(Path("Residue_job.zep"))).find(",n"),
              std::string::npos);
    EXPECT_EQ(leftcommit::StageIn(folder_.dir), "");
}

// A commit of the user's own that the key no longer proves (made anew
// since) is refused with what it keeps; the split's own --settle, which
// needs no display, settles it keeping every file, and the next split
// reads one whole set.
TEST_F(SplitWindowTest, ACommitTheKeyNoLongerProvesIsSettledWithSettle)
{
    const std::vector<std::string> files = RunFiles();
    const std::string settings = Path("settings");
    const std::string env = "XDG_CONFIG_HOME='" + settings + "' ";
    ASSERT_TRUE(LeaveKilledCommit(folder_.dir, [&] { return setenv("XDG_CONFIG_HOME", settings.c_str(), 1) == 0; }));
    ASSERT_EQ(unlink((settings + "/quorra/commit.key").c_str()), 0);

    EXPECT_EQ(SplitUnattended(env, files), 1);
    EXPECT_NE(Trace().find(std::string(ZEPSPLIT_PROGRAM) + " --settle '" + folder_.dir + "'"), std::string::npos)
        << Trace();
    EXPECT_EQ(Trace().find("remove the folder"), std::string::npos) << Trace();
    EXPECT_FALSE(exists(Path("Djob.bag")));

    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + env + "'" + ZEPSPLIT_PROGRAM + "' --settle '" +
                          folder_.dir + "' > '" + Path("settle.txt") + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << leftcommit::Text(Path("settle.txt"));
    EXPECT_NE(leftcommit::Text(Path("settle.txt")).find("its commit was finished now"), std::string::npos)
        << leftcommit::Text(Path("settle.txt"));
    EXPECT_EQ(leftcommit::StageIn(folder_.dir), "");
    EXPECT_EQ(SplitUnattended(env, files), 0) << leftcommit::Text(Path("stderr.txt"));
    EXPECT_NE((leftcommit::Text(Path("Djob.bag")) + leftcommit::Text(Path("Rjob.bag"))).find("B9"), std::string::npos);
}

namespace {

// The outcome of a command run through the shell: its exit status, or -1
// when a signal ended it (the shell reports that as 128 + the signal).
int ExitOf(int status)
{
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) > 128 ? -1 : WEXITSTATUS(status);
}

// Every file's bytes under `folder`, as a sorted list (where each lies
// aside).
std::vector<std::string> Contents(const std::string& folder)
{
    std::vector<std::string> all;
    for (const auto& f : leftcommit::Tree(folder))
        all.push_back(f.second);
    std::sort(all.begin(), all.end());
    return all;
}

// The files under `folder` but the journal and the mark, which a settle
// proves anew for a copy.
std::map<std::string, std::string> DataFiles(const std::string& folder)
{
    std::map<std::string, std::string> files = leftcommit::Tree(folder);
    for (auto f = files.begin(); f != files.end();)
        f = f->first.find("/#quorra-journal") != std::string::npos || f->first.find("/#quorra-folder") != std::string::npos
                ? files.erase(f)
                : std::next(f);
    return files;
}

bool Holds(const std::vector<std::string>& all, const std::string& text)
{
    return std::find(all.begin(), all.end(), text) != all.end();
}

} // namespace

// A job folder with a run's commit killed half way (job.zep new in place,
// Bjob.bag's new file still waiting), copied as operators copy folders
// between machines: by `cp -r` (new times), by GNU tar's default format
// (times to the second), and by a copy in which one file is then edited.
// The split refuses a copy until --settle, which tells the run's files by
// their contents: a plain copy ends with the run's whole set; an edited one
// is refused with every file of both runs kept in the folder and the edit
// untouched, and no split goes through over it.
TEST_F(SplitWindowTest, ACopiedFolderIsSettledByItsFilesContents)
{
    const std::string settings = Path("settings");
    const std::string env = "XDG_CONFIG_HOME='" + settings + "' ";
    const std::string job = Path("job");
    ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
    const std::map<std::string, std::string> earlier = {
        {"job.zep", "H,\"HEAD\"\r\n1,\"12345\",a\r\n2,\"12300\",b\r\n"}, {"Bjob.bag", "B1\t12345\tx\r\n"}};
    const std::map<std::string, std::string> run = {{"job.zep", "H,\"HEAD\"\r\n1,\"12345\",n\r\n"},
                                                    {"Bjob.bag", "B9\t12345\tnew\r\n"}};
    leftcommit::Put(job + "/out.txt", "Name,Sortation\r\nAnn,P\r\nBob,R\r\n");
    leftcommit::Put(job + "/job.prd", "12345                        10\r\n");
    for (const auto& f : earlier)
        leftcommit::Put(job + "/" + f.first, f.second);
    // Its times a second apart from the copy's, whatever the clock.
    ASSERT_EQ(std::system(("touch -d '2020-01-02 03:04:05.678' '" + job + "'/*").c_str()), 0);
    ASSERT_TRUE(LeaveKilledCommit(job, [&] { return setenv("XDG_CONFIG_HOME", settings.c_str(), 1) == 0; }));
    const char* const parts[] = {"Direct_job.zep", "Residue_job.zep", "Djob.bag", "Rjob.bag"};

    const struct {
        const char* name;
        const char* copy;   // from 'job' to 'copy', in the test's folder
        bool edit;          // job.zep (the run's, in place) edited after
    } cases[] = {
        {"cp -r", "cp -r job copy", false},
        {"GNU tar's default format", "mkdir copy && tar -C job -cf - . | tar -C copy -xpf -", false},
        {"cp -R --no-preserve=all (the hidden folder 0755)", "umask 022 && cp -R --no-preserve=all job copy", false},
        {"cp -r, then an edit", "cp -r job copy", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string copy = Path("copy");
        std::system(("rm -rf '" + copy + "'").c_str());
        ASSERT_EQ(std::system(("cd '" + folder_.dir + "' && " + k.copy).c_str()), 0);
        ASSERT_NE(leftcommit::StageIn(copy), "");
        const std::string edited = "H,\"HEAD\"\r\n1,\"12345\",edited\r\n";
        if (k.edit)
            leftcommit::Put(copy + "/job.zep", edited);
        const std::vector<std::string> files = {"-o", copy + "/out.txt", "-t", copy + "/job.zep",
                                                "-b", copy + "/Bjob.bag", "-p", copy + "/job.prd"};
        EXPECT_EQ(SplitUnattended(env, files), 1);
        EXPECT_NE(Trace().find(std::string(ZEPSPLIT_PROGRAM) + " --settle '" + copy + "'"), std::string::npos)
            << Trace();

        const auto before = DataFiles(copy);
        std::string settle = "env -u DISPLAY -u WAYLAND_DISPLAY " + env + "'" + ZEPSPLIT_PROGRAM + "' --settle '" +
                             copy + "' > '" + Path("settle.txt") + "' 2>&1";
        int status = ExitOf(std::system(settle.c_str()));
        const std::string said = leftcommit::Text(Path("settle.txt"));
        if (!k.edit) {
            EXPECT_EQ(status, 0) << said;
            EXPECT_NE(said.find("its commit was finished now"), std::string::npos) << said;
            EXPECT_EQ(leftcommit::StageIn(copy), "");
            for (const auto& f : run)
                EXPECT_EQ(leftcommit::Text(copy + "/" + f.first), f.second) << f.first;
            EXPECT_EQ(SplitUnattended(env, files), 0) << leftcommit::Text(Path("stderr.txt"));
            for (const char* part : parts)
                EXPECT_TRUE(exists(copy + "/" + part)) << part;
            continue;
        }
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(copy + "/job.zep changed since (an edit"), std::string::npos) << said;
        EXPECT_NE(said.find("'" + copy + "/job.zep' holds another file"), std::string::npos) << said;
        EXPECT_EQ(DataFiles(copy), before);
        // Every file of both runs is in the folder still, but for the run's
        // job.zep, which the edit took the place of.
        const std::vector<std::string> all = Contents(copy);
        EXPECT_TRUE(Holds(all, edited));
        EXPECT_TRUE(Holds(all, earlier.at("job.zep")));
        EXPECT_TRUE(Holds(all, earlier.at("Bjob.bag")));
        EXPECT_TRUE(Holds(all, run.at("Bjob.bag")));
        EXPECT_EQ(SplitUnattended(env, files), 1);
        for (const char* part : parts)
            EXPECT_FALSE(exists(copy + "/" + part)) << part;
        // Once the name holds the earlier file again, the set goes back whole.
        ASSERT_EQ(std::rename((copy + "/job.zep").c_str(), Path("edited.zep").c_str()), 0);
        EXPECT_EQ(SplitUnattended(env, files), 0) << leftcommit::Text(Path("stderr.txt"));
        EXPECT_EQ(leftcommit::Text(copy + "/job.zep"), earlier.at("job.zep"));
        EXPECT_EQ(leftcommit::Text(copy + "/Bjob.bag"), earlier.at("Bjob.bag"));
        EXPECT_EQ(leftcommit::StageIn(copy), "");
    }

    // A copy whose hidden folder others may write into is settled by no
    // program as it is: the settle says which of its files are which run's
    // and how to make it the user's alone, never to remove it; so made,
    // it is settled whole.
    const std::string copy = Path("copy");
    std::system(("rm -rf '" + copy + "'").c_str());
    ASSERT_EQ(std::system(("cd '" + folder_.dir + "' && umask 002 && cp -R --no-preserve=all job copy").c_str()), 0);
    const std::string stage = leftcommit::StageIn(copy);
    const auto before = DataFiles(copy);
    std::string settle = "env -u DISPLAY -u WAYLAND_DISPLAY " + env + "'" + ZEPSPLIT_PROGRAM + "' --settle '" + copy +
                         "' > '" + Path("settle.txt") + "' 2>&1";
    EXPECT_EQ(ExitOf(std::system(settle.c_str())), 1);
    std::string said = leftcommit::Text(Path("settle.txt"));
    EXPECT_NE(said.find("in a hidden folder of this user's that others may write into (mode 0775"), std::string::npos)
        << said;
    EXPECT_NE(said.find(stage + "/Bjob.bag (the run's new " + copy + "/Bjob.bag)"), std::string::npos) << said;
    EXPECT_NE(said.find("chmod go-w '" + stage + "' && " + ZEPSPLIT_PROGRAM + " --settle '" + copy + "'"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("remove"), std::string::npos) << said;
    EXPECT_EQ(DataFiles(copy), before);
    ASSERT_EQ(chmod(stage.c_str(), 0755), 0);
    EXPECT_EQ(ExitOf(std::system(settle.c_str())), 0) << leftcommit::Text(Path("settle.txt"));
    for (const auto& f : run)
        EXPECT_EQ(leftcommit::Text(copy + "/" + f.first), f.second) << f.first;
    EXPECT_EQ(leftcommit::StageIn(copy), "");
}

// The settle's removal of the settled commit's hidden folder, and the
// whole recovering split, killed at each of their unlinks in turn (as
// strace's fault injection does): the owner's next split leaves no hidden
// folder and splits the run's whole set, and another user's split then
// goes through (with root, which acts as both users in a shared folder).
TEST_F(SplitWindowTest, AKilledRemovalLeavesNoHiddenFolderPastTheOwnersNextProgram)
{
    const bool twoUsers = geteuid() == 0;
    const gid_t group = 4242;
    const uid_t userA = 4311, userB = 4312;
    const std::string display = twoUsers ? SharedDisplay() : std::string();
    auto as = [&](uid_t user) {
        if (twoUsers)
            return AsUser(user, group, display);
        std::string settings = Path("settings" + std::to_string(user));
        mkdir(settings.c_str(), 0700);
        return "env XDG_CONFIG_HOME='" + settings + "' ";
    };
    if (twoUsers) {
        ASSERT_EQ(chown(folder_.dir.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(folder_.dir.c_str(), 02775), 0);
    }
    const std::string a = as(userA), b = as(userB);
    const std::string settle = "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(ZEPSPLIT_PROGRAM) +
                               "' --settle '" + folder_.dir + "' > /dev/null 2>&1";
    const struct {
        const char* name;
        bool split;   // the recovering split, else --settle
    } programs[] = {{"--settle", false}, {"the recovering split", true}};
    for (const auto& p : programs) {
        int kills = 0;
        for (int k = 1; k <= 60; ++k) {
            SCOPED_TRACE(std::string(p.name) + " killed at its unlink " + std::to_string(k));
            const std::vector<std::string> files = RunFiles();
            for (const char* name : {"out.txt", "job.zep", "Bjob.bag", "job.prd"}) {
                ASSERT_EQ(chown(Path(name).c_str(), twoUsers ? userA : geteuid(), twoUsers ? group : getegid()), 0);
                ASSERT_EQ(chmod(Path(name).c_str(), 0664), 0);
            }
            ASSERT_TRUE(LeaveKilledCommit(folder_.dir, [&] {
                umask(002);
                std::string settings = Path("settings" + std::to_string(userA));
                return (!twoUsers || (setgid(group) == 0 && setuid(userA) == 0)) &&
                       setenv("XDG_CONFIG_HOME", settings.c_str(), 1) == 0;
            }));
            const std::string kill = "strace -f -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:signal=KILL:when=" +
                                     std::to_string(k) + " ";
            int status = p.split ? SplitUnattended(a + kill, files) : ExitOf(std::system((a + kill + settle).c_str()));
            if (status > 128)
                status = -1;   // (the signal, as `timeout` passes it on)
            if (status != -1)
                break;   // past its last unlink
            ++kills;
            EXPECT_EQ(SplitUnattended(a, files), 0) << leftcommit::Text(Path("stderr.txt"));
            EXPECT_EQ(leftcommit::StageIn(folder_.dir), "");
            EXPECT_NE((leftcommit::Text(Path("Djob.bag")) + leftcommit::Text(Path("Rjob.bag"))).find("B9"),
                      std::string::npos);
            EXPECT_NE((leftcommit::Text(Path("Direct_job.zep")) + leftcommit::Text(Path("Residue_job.zep"))).find(",n"),
                      std::string::npos);
            if (twoUsers) {
                EXPECT_EQ(SplitUnattended(b, files), 0) << leftcommit::Text(Path("stderr.txt"));
            }
            if (HasFailure())
                return;
        }
        EXPECT_GE(kills, 3) << p.name;
    }
}

// --settle names its folder in full, and a name that is no folder fails.
TEST_F(SplitWindowTest, SettleNamesItsFolderInFullAndRefusesWhatIsNoFolder)
{
    Write("file.txt", "a file");
    const struct {
        const char* given;
        int status;
        std::string says;
    } cases[] = {
        {".", 0, "No commit is left in the folder '" + folder_.dir + "'."},
        {"./", 0, "No commit is left in the folder '" + folder_.dir + "'."},
        {"/no/such/folder", 1, "zepsplit: '/no/such/folder' is no folder (No such file or directory)"},
        {"file.txt", 1, "zepsplit: '" + Path("file.txt") + "' is no folder (Not a directory)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.given);
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" + Path("settings") + "' '" +
                              ZEPSPLIT_PROGRAM + "' --settle '" + k.given + "' > '" + Path("settle.txt") + "' 2>&1";
        EXPECT_EQ(ExitOf(std::system(command.c_str())), k.status);
        EXPECT_NE(leftcommit::Text(Path("settle.txt")).find(k.says), std::string::npos)
            << leftcommit::Text(Path("settle.txt"));
    }
}
