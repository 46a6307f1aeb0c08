#include "split/zepsplitprogram.h"
#include "core/dat.h"

#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>

#include <unistd.h>

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/stdpaths.h>
#include <wx/icon.h>
#include <wx/utils.h>

#include "core/twkex.h"
#include "util/commitset.h"
#include "guitoolkit/aboutbox.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/odbcprompt.h"
#include "guitoolkit/regconfig.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/unattended.h"
#include "mainwindow/helpbook.h"
#include "split/wzepsplit.h"
#include "split/zepsplit.xpm"

namespace {

const char* const kAppName = "QuorraSplit";
const char* const kVersion = "1.0.4.1";
const char* const kTraceFile = "zepsplit.log";
const char* const kDeleteSetting = "QuorraSplitDeleteOriginalFiles";
const char* const kOldDeleteSetting = "ZEPSplitDeleteOriginalFiles";

const char* const kQuestion = "The Quorra output files are about to be split";
const char* const kQuestionDelete = " and the original files will be deleted";
const char* const kQuestionEnd = ".\nContinue?";
const char* const kHelpBook = "quorrasort.htb";
const char* const kHelpPage = "split.htm";
const char* const kNoHelpBook = "Failed getting helpfile";

// Log and status texts.
const char* const kSplittingZep = "Splitting .zep File...\n";
const char* const kSplitZep = "Split .zep File\n";
const char* const kSplittingBag = "Splitting Bag File...\n";
const char* const kSplitBag = "Split Bag File\n";
const char* const kSplittingProduction = "Splitting Production File...\n";
const char* const kSplitProduction = "Split Production File\n";
const char* const kSplittingDatabase = "Splitting Output Database...\n";
const char* const kSplitDatabase = "Split Output Database\n";
const char* const kFinished = "Finished";
const char* const kFailed = "Failed!\n";
// The status bar shows one line: the texts' trailing line end is left out.
const char* const kReady = "Ready";
const char* const kWorking = "Working";

const char* const kPleaseEnter[4] = {"Please enter the output database filename", "Please enter the .zep filename",
                                     "Please enter the bag filename", "Please enter the production filename"};

// A signal that ends the program while a split runs: the split stops
// between two records and nothing of it is put in place; one that comes
// while the parts are put in place lets that finish.
const char* const kEndedBySignal = "The split was ended by the signal %s.";
const char* const kEndedAfterSplit = "The split went through; then the signal %s ended the program.";

// The signal that came while a split ran, or 0; written only by the handler.
volatile std::sig_atomic_t g_endingSignal = 0;

extern "C" void recordEndingSignal(int signal)
{
    g_endingSignal = signal;
}

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGTERM";
    }
}

// The ending signals are caught while a split runs; before and after, with
// nothing staged, they end the program as they always do.
class CaughtEndingSignals {
public:
    CaughtEndingSignals()
    {
        g_endingSignal = 0;
        struct sigaction action{};
        action.sa_handler = &recordEndingSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &action, &before_[i]);
    }
    // A signal that came after the split's last look at the flag would be
    // lost with the handler: it is raised again once the program's own
    // action for it is back, held until then so that none slips between.
    ~CaughtEndingSignals()
    {
        sigset_t ending, previous;
        sigemptyset(&ending);
        for (int signal : kEndingSignals)
            sigaddset(&ending, signal);
        sigprocmask(SIG_BLOCK, &ending, &previous);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &before_[i], nullptr);
        if (g_endingSignal != 0)
            raise(g_endingSignal);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    CaughtEndingSignals(const CaughtEndingSignals&) = delete;
    CaughtEndingSignals& operator=(const CaughtEndingSignals&) = delete;

private:
    struct sigaction before_[std::size(kEndingSignals)];
};

// Says which signal ended the program (on standard error and, unattended,
// in the trace) and ends it with the status of a process that signal
// ended, 128 + its number.
[[noreturn]] void endBySignal(wxWindow* window, bool splitWentThrough)
{
    int signal = g_endingSignal;
    char text[128];
    std::snprintf(text, sizeof text, splitWentThrough ? kEndedAfterSplit : kEndedBySignal, signalName(signal));
    std::fprintf(stderr, "zepsplit: %s\n", text);
    if (!TraceFilePath.empty())
        ShowErrorBox(window, wxASCII_STR(text));
    std::fflush(nullptr);
    _exit(128 + signal);
}

wxString ascii(const char* text)
{
    return wxASCII_STR(text);
}

void trimRight(std::string& text)
{
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
        text.pop_back();
}

std::unique_ptr<wxIcon> programIcon;

// The window whose log shows the commits the split found left and ended.
WZEPSplit* g_noteWindow = nullptr;

// A commit a run or split that ended left half done, finished or taken back
// before the split read its folder: on standard error, in the trace and at
// the head of the log (before the step that found it).
void noteRecovered(const std::string& text)
{
    std::fprintf(stderr, "zepsplit: %s\n", text.c_str());
    std::fflush(stderr);
    TraceNote(PathToWx(text.c_str()));
    if (g_noteWindow != nullptr) {
        wxString log = g_noteWindow->GetLog();
        size_t notes = log.find(ascii(kSplittingZep));
        if (notes == wxString::npos)
            notes = log.length();
        g_noteWindow->SetLog(log.substr(0, notes) + PathToWx(text.c_str()) + ascii("\n") + log.substr(notes));
    }
}

} // namespace

ZEPSplitProgram::ZEPSplitProgram() = default;

ZEPSplitProgram::~ZEPSplitProgram()
{
    if (g_noteWindow == window_)
        g_noteWindow = nullptr;
    Detach();
    if (window_ != nullptr)
        window_->DetachProgram();
    if (endsByItself_)
        SetUnattendedEnd(nullptr);
}

void ZEPSplitProgram::Attach(wxEvtHandler* app)
{
    Detach();
    app_ = app;
    app_->Bind(wxEVT_BUTTON, &ZEPSplitProgram::OnCreateMainWindow, this, ID_SPLIT_CREATE_MAIN_WINDOW);
    app_->Bind(wxEVT_BUTTON, &ZEPSplitProgram::OnSplit, this, ID_SPLIT_SPLIT);
    app_->Bind(wxEVT_MENU, &ZEPSplitProgram::OnMenuExit, this, ID_SPLIT_MENU_EXIT);
    app_->Bind(wxEVT_MENU, &ZEPSplitProgram::OnAbout, this, ID_SPLIT_MENU_ABOUT);
}

void ZEPSplitProgram::Detach()
{
    if (app_ == nullptr)
        return;
    app_->Unbind(wxEVT_BUTTON, &ZEPSplitProgram::OnCreateMainWindow, this, ID_SPLIT_CREATE_MAIN_WINDOW);
    app_->Unbind(wxEVT_BUTTON, &ZEPSplitProgram::OnSplit, this, ID_SPLIT_SPLIT);
    app_->Unbind(wxEVT_MENU, &ZEPSplitProgram::OnMenuExit, this, ID_SPLIT_MENU_EXIT);
    app_->Unbind(wxEVT_MENU, &ZEPSplitProgram::OnAbout, this, ID_SPLIT_MENU_ABOUT);
    app_ = nullptr;
}

void ZEPSplitProgram::Initialise(int argc, const char* const* argv)
{
    AppName = ascii(kAppName);
    if (!programIcon)
        programIcon = std::make_unique<wxIcon>(kZepSplitXpm);
    AppIcon = programIcon.get();
    InstallOdbcPrompt();
    arguments_.assign(argv, argv + argc);
    app_->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, ID_SPLIT_CREATE_MAIN_WINDOW));
}

void ZEPSplitProgram::OnCreateMainWindow(wxCommandEvent&)
{
    window_ = new WZEPSplit(this, ascii(kAppName));
    g_noteWindow = window_;
    SetCommitNotes(&noteRecovered);
    AskDataSourcesOfLeftCommits();
    window_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_F1 && !event.HasAnyModifiers())
            ShowHelp();
        else
            event.Skip();
    });
    window_->Centre(wxBOTH);
    window_->Show();
    LoadSettings();
    ParseCommandLine();
    if (commandLine_.autorun)
        app_->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, ID_SPLIT_SPLIT));
}

void ZEPSplitProgram::ParseCommandLine()
{
    std::vector<const char*> argv;
    for (const std::string& a : arguments_)
        argv.push_back(a.c_str());
    commandLine_ = ParseSplitCommandLine(static_cast<int>(argv.size()), argv.data());
    const SplitCommandLine& c = commandLine_;
    // The trace is set before any box can appear, so that an unattended run
    // never waits for an answer.
    if (c.autorun) {
        StartTraceFile(kTraceFile);
    }
    // Unattended and told to end: a window that would wait for a person,
    // and a box whose trace entry cannot be written, end the program at
    // once with 1, the reason on standard error.
    if (c.EndsByItself()) {
        endsByItself_ = true;
        SetUnattendedEnd([] {
            std::fflush(nullptr);
            _exit(1);
        });
    }
    if (!c.Accepted()) {
        commandLineRefused_ = true;
        ShowErrorBox(window_, PathToWx(c.error.c_str()));
    } else {
        window_->SetOutputDatabaseName(c.outputDatabase.c_str());
        window_->SetDelimiter(c.delimiter.length() > 0 ? c.delimiter[0] : '\0');
        window_->SetQuoteAllFields(c.quoteAllFields);
        window_->SetZepFileName(c.zepFile.c_str());
        window_->SetBagFileName(c.bagFile.c_str());
        window_->SetProductionFileName(c.productionFile.c_str());
    }
    if (c.deleteOriginalsGiven)
        window_->SetDeleteOriginals(c.deleteOriginals);
}

void ZEPSplitProgram::OnSplit(wxCommandEvent&)
{
    if (window_ == nullptr)
        return;
    bool failedBefore = splitFailed_;
    // Whatever stops the split before "Finished" counts as a failure.
    splitFailed_ = true;
    try {
        // What can be checked is checked before the question: a split that
        // cannot run asks nothing.
        if (CheckInputs()) {
            wxString question = ascii(kQuestion);
            if (window_->GetDeleteOriginals())
                question += ascii(kQuestionDelete);
            question += ascii(kQuestionEnd);
            if (ShowQuestionBox(wxID_YES, window_, question, AppName, wxYES_NO) == wxID_YES)
                RunSplit();
            else
                splitFailed_ = failedBefore;
        }
    } catch (TWKEx& e) {
        if (busy_)
            ReportSplitFailure(PathToWx(e.GetText()));
        else
            ShowErrorBox(window_, PathToWx(e.GetText()));
    }
    if (commandLine_.die)
        destroyWindow();
}

bool ZEPSplitProgram::CheckInputs()
{
    // Each message sends the keyboard to the field it is about.
    try {
        window_->CheckDelimiter();
    } catch (const TWKEx& e) {
        ShowErrorBox(window_, PathToWx(e.GetText()));
        window_->FocusField(WZEPSplit::DelimiterField);
        return false;
    }
    std::string paths[4] = {window_->GetOutputDatabaseName(), window_->GetZepFileName(),
                            window_->GetBagFileName(), window_->GetProductionFileName()};
    for (int i = 0; i < 4; ++i) {
        trimRight(paths[i]);
        if (paths[i].empty()) {
            ShowErrorBox(window_, ascii(kPleaseEnter[i]));
            window_->FocusField(i);
            return false;
        }
    }
    return true;
}

void ZEPSplitProgram::RunSplit()
{
    if (!CheckInputs())
        return;
    std::string paths[4] = {window_->GetOutputDatabaseName(), window_->GetZepFileName(),
                            window_->GetBagFileName(), window_->GetProductionFileName()};
    for (std::string& path : paths)
        trimRight(path);
    char delimiter = window_->CheckDelimiter();
    bool quoteAllFields = window_->GetQuoteAllFields();
    bool deleteOriginals = window_->GetDeleteOriginals();
    const std::string& database = paths[0];
    const std::string& zep = paths[1];
    const std::string& bag = paths[2];
    const std::string& production = paths[3];

    wxBeginBusyCursor();
    busy_ = true;
    window_->EnableControls(true);
    window_->SetLog(ascii(kSplittingZep));
    window_->Update();
    window_->SetStatus(ascii(kWorking));
    splitter_.SetDeleteOriginals(deleteOriginals);

    // The parts of all four inputs are one set: a step that fails or a
    // signal leaves every earlier part as it was and no new one.
    CaughtEndingSignals caught;
    splitter_.SetStopFlag(&g_endingSignal);
    auto failed = [this] {
        splitter_.Discard();
        if (g_endingSignal != 0)
            endBySignal(window_, false);
        ReportSplitFailure(PathToWx(splitter_.GetErrorText()));
    };

    // Every folder of the split is held, and what a run or split that
    // ended there left half put in place is finished (or taken back), before
    // any file of them is read.
    splitter_.Begin();
    for (const std::string* path : {&zep, &bag, &production, &database})
        if (splitter_.Hold(path->c_str()) != 1)
            return failed();
    // No step may write over an input of a later one.
    if (splitter_.CheckOutputs(zep.c_str(), bag.c_str(), production.c_str(), database.c_str()) != 1)
        return failed();
    if (splitter_.SplitZepFile(zep.c_str()) != 1)
        return failed();
    window_->AppendLog(ascii(kSplitZep));
    window_->AppendLog(ascii(kSplittingBag));
    if (splitter_.SplitBagFile(bag.c_str()) != 1)
        return failed();
    window_->AppendLog(ascii(kSplitBag));
    window_->AppendLog(ascii(kSplittingProduction));
    if (splitter_.SplitProductionFile(production.c_str()) != 1)
        return failed();
    window_->AppendLog(ascii(kSplitProduction));
    window_->AppendLog(ascii(kSplittingDatabase));
    if (splitter_.SplitOutputDatabase(database.c_str(), quoteAllFields, delimiter) != 1)
        return failed();
    // A signal that came before the commit ends the split with nothing in
    // place; one that comes during the commit lets it finish.
    if (g_endingSignal != 0)
        return failed();
    if (splitter_.Commit() != 1)
        return failed();
    if (g_endingSignal != 0)
        endBySignal(window_, true);
    window_->AppendLog(ascii(kSplitDatabase));
    busy_ = false;
    wxEndBusyCursor();
    window_->EnableControls(false);
    window_->AppendLog(ascii(kFinished));
    window_->SetStatus(ascii(kReady));
    splitFailed_ = false;
}

void ZEPSplitProgram::ReportSplitFailure(const wxString& message)
{
    // Unattended, the reason is on the terminal too.
    if (commandLine_.autorun) {
        wxString text = message;
        text.Trim();
        std::fprintf(stderr, "zepsplit: %s\n", static_cast<const char*>(text.utf8_str()));
        std::fflush(stderr);
    }
    ShowErrorBox(window_, message);
    // The log keeps the reason too: the box that says it is gone once
    // answered, and an unattended split answers it unseen.
    wxString reason = message;
    reason.Trim();
    window_->AppendLog(ascii(kFailed) + reason + ascii("\n"));
    window_->EnableControls(false);
    window_->SetStatus(ascii(kReady));
    if (busy_) {
        busy_ = false;
        wxEndBusyCursor();
    }
}

void ZEPSplitProgram::LoadSettings()
{
    bool on = false;
    if (!ReadConfigBool(ascii(kDeleteSetting), on))
        ReadConfigBool(ascii(kOldDeleteSetting), on);
    window_->SetDeleteOriginals(on);
}

void ZEPSplitProgram::SaveSettings()
{
    WriteConfigBool(ascii(kDeleteSetting), window_->GetDeleteOriginals());
}

void ZEPSplitProgram::OnMainWindowClose()
{
    if (window_ == nullptr)
        return;
    SaveSettings();
    destroyWindow();
}

void ZEPSplitProgram::OnMenuExit(wxCommandEvent&)
{
    destroyWindow();
}

void ZEPSplitProgram::OnAbout(wxCommandEvent&)
{
    wxString caption = ascii("About ") + AppName;
    wxString first = AppName + ascii(" Version '") + ascii(kVersion) + ascii("'");
    AboutBox box(window_, caption, first, ascii("Splits the outputs of a sort run into Direct and Residue parts"),
                 KPList<wxString>(), wxBitmap(kZepSplitXpm));
    box.CentreOnScreen();
    box.ShowModal();
}

void ZEPSplitProgram::ShowHelp()
{
    if (window_ == nullptr)
        return;
    if (!help_) {
        wxString book = PathToWx(helpBook_);
        if (book.empty())
            book = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + ascii("/") + ascii(kHelpBook);
        // The book is a zip archive read through the archive file system.
        static bool archives = false;
        if (!archives) {
            wxFileSystem::AddHandler(new wxArchiveFSHandler);
            archives = true;
        }
        help_ = std::make_unique<HelpBookController>(nullptr);
        help_->SetTitleFormat(AppName + ascii(" Help - %s"));
        if (!wxFileName::FileExists(book) || !help_->AddBook(wxFileName(book), false)) {
            help_.reset();
            ShowErrorBox(window_, ascii(kNoHelpBook));
            return;
        }
    }
    help_->Display(ascii(kHelpPage));
}

void ZEPSplitProgram::WindowGone(WZEPSplit* window)
{
    if (g_noteWindow == window)
        g_noteWindow = nullptr;
    if (window_ == window) {
        window_ = nullptr;
        help_.reset();
    }
}

void ZEPSplitProgram::destroyWindow()
{
    if (window_ == nullptr)
        return;
    WZEPSplit* window = window_;
    window_ = nullptr;
    if (g_noteWindow == window)
        g_noteWindow = nullptr;
    help_.reset();
    window->DetachProgram();
    window->Destroy();
}

int ZEPSplitProgram::ExitStatus() const
{
    return commandLineRefused_ || splitFailed_ ? 1 : 0;
}

int RefuseSplitCommandLine(const SplitCommandLine& commandLine)
{
    std::fprintf(stderr, "zepsplit: %s\n", commandLine.error.c_str());
    std::fputs(SplitUsage().c_str(), stderr);
    std::fflush(stderr);
    if (commandLine.autorun) {
        // No window exists and none may open: a trace that cannot be
        // written is reported on standard error rather than asked about.
        AppName = ascii(kAppName);
        StartTraceFile(kTraceFile);
        SetUnattendedEnd([] {});
        ShowErrorBox(nullptr, PathToWx(commandLine.error.c_str()));
        SetUnattendedEnd(nullptr);
    }
    return 1;
}
