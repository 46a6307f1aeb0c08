// The run of quorrasort: its boundary (StartRun), its body (DoRun), the
// checks and confirmations before it, and the reports, tools and exports
// the menus reach. The working steps themselves are RunSteps (runsteps.h),
// driven here with the main window as their host.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <strings.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include "app/mainwindowops.h"
#include "app/ui/orvsort.h"
#include "app/psmap.h"
#include "app/psrun.h"
#include "app/runsteps.h"
#include "app/runwarnings.h"
#include "app/setupmigration.h"
#include "app/stagedoutput.h"
#include "app/ui/wrun.h"
#include "core/convert.h"
#include "core/dat.h"
#include "core/report.h"
#include "core/twkex.h"
#include "core/warnings.h"
#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/fieldtoolong.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/regconfig.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "dbtools/twkfiledialog.h"
#include "lua/lualib.h"
#include "platform/registry/registry.h"
#include "util/heldfolder.h"
#include "util/util.h"

extern char** environ;

namespace {

const char kOtherVersionCaption[] = "QuorraSort - Please Check The Setting And Resave The Setup";
const char kOtherVersion[] =
    "You have loaded a setup created by a different version of QuorraSort.\n\nIt is recommended that you:\n"
    "1. Stop the run.\n2. Check the settings are as you expect them to be.\n3. Resave the setup.";
const char kOtherVersionButtons[] = "Stop Run|Continue";
const char kRunCompleted[] = "Run Completed.";
const char kFinished[] = "Finished";
const char kWithWarnings[] = " with %s: see the Run Warnings report (Reports > Run Warnings).";
const char kWithWarningsTraced[] = " with %s, listed in the next entry of this log.";
const char kTrayWeight[] = "You are about to run %s.\nPlease note that the Maximum Tray Weight for %s is 10Kgs.\n"
                           "Would you like to continue?\n";
const char kSegmentLength[] = "Mailing Segment should be 2 alphanumeric characters.";
const char kSegmentLow[] = "Mailing Segment is lower the minimum accepted.";
const char kSegmentHigh[] = "Mailing Segment is higher than the maximum accepted.";
const char kItemFormat[] = "The item format is set to '%s'.\n(Letter dimensions are Max 5mm thickness, 240x165mm "
                           "and Max %dg weight').\nIs this correct?";
const char kUndersized[] =
    "'Submit Undersized Bags' parameter is turned on!\nProceeding with this option ticked acknowledges that "
    "QuorraSort may create undersized bags.  This means you may incur some Standard Tariff charges from Royal "
    "Mail for more than one under volume bag per SSC.\nDo you want to proceed?";
const char kPartiallyAddressed[] = "Partially Addressed Mail";
const char kConform[] = "User must conform to Quorra Specifications for ";
const char kAdvancedLine[] = "'%s' is set to '%s', the default value is '%s'.";
const char kAdvancedQuestion[] = "%s\nDo you want to proceed?";
const char kDeclaration[] =
    "I am duly authorised on behalf of the customer to make this declaration and undertaking. I have carried "
    "out all due investigation and hereby declare that the information above is true, complete and accurate in "
    "respect of each and every item sent by the customer using the leafPost and/or Admail service. If any of the "
    "above statements changes, I undertake to inform you immediately and will not submit any further mail items "
    "through the leafPost and/or Admail service until I have your prior written approval that they meet the "
    "relevant criteria.";
const char kDeclarationButtons[] = "I declare that this mailing meets the leafPost and/or Admail service|"
                                   "I cannot declare that this meets the leafPost and/or Admail service";
const char kCbc[] = "You are attempting to run a 'CBC' mailing.\nPlease map the 'DPS' field from the input database.";
const char kMixedWeight[] =
    "You are attempting to run a 'Mixed Weight Mailing'.\nPlease map the 'ItemWeight' field from the input database.";
const char kWalkcode[] = "You are atttempting to perform a chained run.\nPlease map the walkcode field.";
const char kNoInputTable[] = "Input database does not have a table defined";
const char kUnusableInput[] = "The input database of this setup cannot be opened.";
const char kSelectAnotherInput[] = "Please select another database.";
const char kNoOutputTable[] = "Output database does not have a table defined";
const char kNoOutputs[] = "No fields selected to generate";
const char kNoInputLinks[] = "No fields have been linked from the input database";
const char kRequired[] = "%s is required by %s and has not been linked from the input database.";
const char kNoOutputFields[] = "No fields have been added to the output database";
const char kNoOutputLinks[] = "No field of the output database is linked: every record would be written with all "
                              "its values empty. Link the output fields to the input's or the sort's fields first.";
const char kSplitTool[] = "QuorraSplit";
const char kDelimitedType[] = "Delimited Text File";
const char kNotDelimited[] = "The output database must be a delimited text file.";
const char kNoHeader[] = "The output database must have a header record.";
const char kViewerFailed[] = "Could not start the PDF viewer %s: %s";
const char kNoTempFile[] = "No temporary file can be made in %s: %s";
const char kPdfViewerSetting[] = "PDF Viewer";
const char kRecordDropped[] = "An output record was not written.";
const char kExportFolderFormat[] = "The export's folder '%s' cannot take files: %s";
const char kNoRunReport[] = "No run has made the report '%s' yet";
const char kNoReportFile[] = ": there is no file %s.";
const char kNoReportFolder[] = ": its output has no report folder.";
const char kSavedReportTitle[] = " (the last run's file)";
const char kReportUnreadable[] = "The report file %s cannot be read: %s";
const char kExportCopyFailed[] = "The report file %s could not be copied to %s: %s";
const char kSegmentNotSaved[] = "This run used mailing segment %s. The next segment, %s, was not saved into the "
                                "setup file %s: a later run of that file uses %s again unless it is saved.";
const char kSegmentNoFile[] = "This run used mailing segment %s. The next segment, %s, was not saved: the setup "
                              "has no file.";

const int kExitFailed = -1;   // 255 to the parent

// A run's last words, with its warnings when it has any: "Run Completed."
// becomes "Run Completed with 2 warnings: see ...".
wxString withWarnings(const char* done, const Warnings& warnings, bool unattended)
{
    std::string phrase = RunWarningsPhrase(warnings);
    if (phrase.empty())
        return wxASCII_STR(done);
    std::string text = done;
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return Win1252ToWx(
        (text + KPString::format(unattended ? kWithWarningsTraced : kWithWarnings, phrase.c_str()).c_str()).c_str());
}

wxString wx(const KPString& text)
{
    return Win1252ToWx(text.c_str());
}

KPString param(LLPS& service, const char* name)
{
    char value[LLPS::VALUE_SIZE] = {0};
    service.GetParamValue(value, 0, name);
    return KPString(value);
}

bool askYes(wxWindow* parent, const wxString& text, bool autorun)
{
    return ShowQuestionBox(autorun ? wxID_YES : wxID_NO, parent, text, AppName, wxYES_NO) == wxID_YES;
}

void notice(wxWindow* parent, const char* text)
{
    ShowQuestionBox(wxID_OK, parent, wxASCII_STR(text), AppName, wxOK);
}

const char* yesNoText(const KPString& value)
{
    if (value == "Y")
        return "Yes";
    if (value == "N")
        return "No";
    if (value.length() == 0)
        return "<blank>";
    return value.c_str();
}

std::string folderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A settings value under Software\<key>: the user's first, the machine's
// when the user has none; empty when neither has it.
std::string settingsValue(const std::string& key, const std::string& name)
{
    registry::Value value;
    std::string path = "Software\\" + key;
    if (registry::ReadValue(registry::Hive::User, path, name, &value) ||
        registry::ReadValue(registry::Hive::Machine, path, name, &value))
        return value.type == registry::Value::String ? value.text : std::to_string(value.number);
    return std::string();
}

// The main window's view of the run for the working steps.
class WindowRunHost : public RunHost {
public:
    WindowRunHost(Orvsort& hub, MainWindowOps* window) : hub_(hub), window_(window) {}
    // The steps ask before every record; asking the toolkit that often costs
    // more than the record. Pumping forty times a second keeps Stop and the
    // window as lively and the cost out of sight. The clock asked is the
    // coarse one, which moves a few milliseconds at a time and costs a
    // fraction of the precise one, asked for every record.
    void DispatchPending() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        if (ms - lastPump_ < 25)
            return;
        lastPump_ = ms;
        hub_.DispatchPending();
    }
    RunPanel* GetRunPanel() override { return window_ != nullptr ? window_->GetRunPanel() : nullptr; }
    void SetStatus(const char* text) override
    {
        if (window_ != nullptr)
            window_->SetStatus(Win1252ToWx(text));
    }
    void EndRunDisplay() override
    {
        if (window_ != nullptr)
            window_->EndRunDisplay();
    }
    void ShowError(const char* text) override
    {
        ShowErrorBox(window_ != nullptr ? window_->GetFrame() : nullptr, Win1252ToWx(text));
    }
    // A value too long for its field is put to the operator: truncate it
    // (the record is then written) or cancel the run; records are never
    // dropped here. A write that fails outright passes as TWKEx.
    WriteResult WriteRecord(DAT& output, KPString& failure) override
    {
        bool retry = false;
        return result(WriteRecordWithLengthPrompt(&output, &retry, true, false), retry, failure);
    }
    // A plain write asks nothing: the write step may make it off this
    // thread, and the prompt takes over here from a write that raised or
    // warned.
    bool WritesOffThread() const override { return true; }
    WriteResult FinishWrite(DAT& output, const DATWriteAttempt& attempt, KPString& failure) override
    {
        bool retry = false;
        return result(WriteRecordWithLengthPrompt(&output, &retry, true, false, &attempt), retry, failure);
    }

private:
    static WriteResult result(bool written, bool retry, KPString& failure)
    {
        if (written)
            return WRITTEN;
        if (!retry)
            return CANCELLED;
        failure = kRecordDropped;
        return FAILED;
    }

    Orvsort& hub_;
    MainWindowOps* window_;
    long long lastPump_ = 0; // CLOCK_MONOTONIC_COARSE, in milliseconds
};

wxString segmentNotSaved(const KPString& used, const KPString& next, const KPString& setup)
{
    if (setup.length() == 0)
        return wxString::Format(wxASCII_STR(kSegmentNoFile), wx(used), wx(next));
    return wxString::Format(wxASCII_STR(kSegmentNotSaved), wx(used), wx(next), PathToWx(setup.c_str()), wx(used));
}

// Which file the input is and the fields it has, for a refusal about a
// field the service needs: a header that misspells a name shows here.
std::string inputFieldsNote(DAT* input, KPList<Field*>& fields)
{
    std::string note = "\n\nThe input database ";
    std::string path = input->GetPath().c_str();
    // A data source's connection text may hold a password: only its table
    // is named.
    bool source = std::strcmp(input->GetTypeName(), "ODBC Database") == 0;
    if (!source) {
        char here[4096];
        if (!path.empty() && path[0] != '/' && ::getcwd(here, sizeof here) != nullptr)
            path = std::string(here) + "/" + path;
        note += path;
    }
    if (input->GetTableName().length() > 0 && input->GetTableName() != input->GetPath())
        note += std::string(source ? "table " : " (table ") + input->GetTableName().c_str() + (source ? "" : ")");
    note += " has the fields: ";
    int n = 0;
    for (KPIterator<Field*> f(fields); f; ++f, ++n) {
        if (n == 40) {
            note += ", ...";
            break;
        }
        note += std::string(n > 0 ? ", " : "") + f.current()->GetName().c_str();
    }
    return note + ".";
}

// The mailing segment typed on the current service page, checked against
// the map's range; empty after its error box.
KPString getCheckedMailingSegment(wxWindow* parent, MainWindowOps* window, PSMap& map)
{
    std::string low = map.GetMailingSegmentLow().c_str();
    std::string high = map.GetMailingSegmentHigh().c_str();
    KPString code = window != nullptr ? window->GetMailingSegment(KPString()) : KPString();
    code.upper();
    std::string text = code.c_str();
    const char* error = nullptr;
    if (text.size() != 2)
        error = kSegmentLength;
    else if (low != "00" || high != "00") {
        if (text < low)
            error = kSegmentLow;
        else if (text > high)
            error = kSegmentHigh;
    }
    if (error != nullptr) {
        wxString message = wxASCII_STR(error);
        // Which bound refused the code, and where each is changed.
        if (error == kSegmentLow || error == kSegmentHigh)
            message += wxString::Format(
                wxASCII_STR("\n\nThe code '%s' is %s Mailing Segment %s '%s'. Change the code on the service "
                            "page, or the range under Settings > Preferences... > General."),
                wx(code), wxASCII_STR(error == kSegmentLow ? "below" : "above"),
                wxASCII_STR(error == kSegmentLow ? "Low" : "High"),
                wx(KPString((error == kSegmentLow ? low : high).c_str())));
        ShowErrorBox(parent, message);
        return KPString();
    }
    return code;
}

// Files shown by an outside program that may still be reading them: removed
// when the program ends.
class TemporaryFiles {
public:
    ~TemporaryFiles() { RemoveAll(); }
    void Keep(const std::string& path) { paths_.push_back(path); }
    void RemoveAll()
    {
        for (const std::string& path : paths_)
            ::unlink(path.c_str());
        paths_.clear();
    }

private:
    std::vector<std::string> paths_;
};

TemporaryFiles& temporaryFiles()
{
    static TemporaryFiles files;
    return files;
}

} // namespace

RunOptions Orvsort::GetRunOptions() const
{
    RunOptions r;
    r.reportdir = WxToPath(options.reportDir).c_str();
    r.reportprefix = WxToWin1252(options.reportPrefix).c_str();
    r.repfile = WxToPath(options.repFile).c_str();
    r.linelisting = WxToPath(options.lineListing).c_str();
    r.autorun = options.autorun;
    r.autoruntoolGiven = options.autorunToolGiven;
    r.autoruntool = WxToWin1252(options.autorunTool).c_str();
    return r;
}

void Orvsort::dropStagedOutput()
{
    if (staged_ && run_ && run_->GetOutput() != nullptr)
        staged_->Drop(*run_->GetOutput());
    staged_.reset();
}

void Orvsort::ExitNow(int code)
{
    // What the run wrote must be on disk before the process goes: the
    // output table is closed and every service ends, closing its files.
    // An output not put in place is the output of a run that did not go
    // through.
    dropStagedOutput();
    try {
        if (run_ && run_->GetOutput() != nullptr)
            run_->GetOutput()->CloseTable();
    } catch (const TWKEx&) {
    }
    try {
        GetLLPSStore().unloadAll();
    } catch (const TWKEx&) {
    }
    temporaryFiles().RemoveAll();
    if (code != 0)
        TellFailure();
    code = FinalStatus(code);
    std::fflush(nullptr);
    _exit(code & 0xff);
}

void Orvsort::TellFailure()
{
    if (failureTold_ || !options.autorun)
        return;
    failureTold_ = true;
    std::string reason = LastTracedMessage();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    if (!reason.empty()) {
        std::fprintf(stderr, "%s: %s\n", WxToWin1252(AppName).c_str(), reason.c_str());
        std::fflush(stderr);
    }
}

bool Orvsort::endAfterRunIfSignalled()
{
    KPString text = EndingSignalText(true);
    if (text.length() == 0)
        return false;
    ShowErrorBox(topWindow(), Win1252ToWx(text.c_str()));
    ExitNow(kExitFailed);
    return true;
}

void Orvsort::StartRun()
{
    wxWindow* top = topWindow();
    if (otherVersion_) {
        int answer = ShowChoiceBox(1, top, wxASCII_STR(kOtherVersion), wxASCII_STR(kOtherVersionCaption),
                                   kOtherVersionButtons, TWK_ICONKIND_WARNING);
        if (answer == 1) {
            // An unattended job that did not run must not look like one that did.
            if (options.die || options.kill)
                ExitNow(kExitFailed);
            return;
        }
    }

    bool success = true;
    workBegun_ = false;
    try {
        if (DoRun()) {
            if (window_ == nullptr || window_->GetRunPanel() == nullptr)
                ShowInfoBox(top, withWarnings(kRunCompleted, *run_->GetWarningsConst(), options.autorun));
        } else {
            success = false;
        }
    } catch (const TWKEx& e) {
        runmode_.ClearState();
        // The run window stays with the run's figures and says why the run
        // ended, so that the reason is still there once its box is gone.
        WRun* runPanel = window_ != nullptr ? window_->GetRunPanel() : nullptr;
        if (runPanel != nullptr)
            runPanel->ShowFailure(e.GetText());
        // The box stands over the run window, which keeps the keyboard
        // once the run has ended; without one, over the main window.
        ShowErrorBox(runPanel != nullptr && runPanel->IsShownOnScreen() ? wxGetTopLevelParent(runPanel) : top,
                     Win1252ToWx(e.GetText()));
        if (window_ != nullptr && (runPanel == nullptr || !runPanel->IsShownOnScreen()))
            window_->GetFrame()->Raise();
        success = false;
    }

    // A run that failed or was stopped leaves the previous output.
    dropStagedOutput();
    // Whatever the run wrote is complete on disk before anything else reads it.
    try {
        if (run_ && run_->GetOutput() != nullptr)
            run_->GetOutput()->CloseTable();
    } catch (const TWKEx& e) {
        ShowErrorBox(top, Win1252ToWx(e.GetText()));
        success = false;
    }
    if (!success && workBegun_)
        releaseServiceWork();
    if (window_ != nullptr)
        window_->EndRunDisplay();
    tellRunWarnings();
    // A signal that came after the run went through (during its commit, its
    // tool or here) ends the program as it ends a run, the trace saying
    // that the run went through first.
    if (success && endAfterRunIfSignalled())
        return;
    if (options.kill)
        ExitNow(success ? 0 : kExitFailed);
    else if (options.die) {
        if (!success)
            ExitNow(kExitFailed);
        else if (window_ != nullptr && window_->GetFrame()->Close(false) && options.autorun) {
            // The window has closed (its settings saved) and nobody is there
            // to see the rest of it go: tearing down every window, waiting
            // for the idle loop to notice the last one gone, would only
            // make the job later. A signal that came meanwhile still fails it.
            if (!endAfterRunIfSignalled())
                ExitNow(0);
        }
    }
}

void Orvsort::tellRunWarnings()
{
    if (!workBegun_ || !run_)
        return;
    std::string log = RunWarningsLog(*run_->GetWarningsConst());
    if (log.empty())
        return;
    TraceNote(Win1252ToWx(log.c_str()));
    // An operator is there to read them.
    if (!options.autorun && window_ != nullptr)
        window_->ShowRunWarnings();
}

bool Orvsort::DoRun()
{
    LLPSStore& store = GetLLPSStore();
    wxWindow* top = topWindow();
    // The services start afresh: what they held of an earlier run is gone.
    reportedServices_.clear();
    for (int i = 0; i < store.getNumLLPS(); ++i)
        store.getLLPS(i)->ReInit();
    if (window_ != nullptr) {
        window_->TransferParametersFromWindow();
        if (window_->HasUnfinishedParameters()) {
            window_->ShowUnfinishedParameters(run_, options.autorun);
            if (!options.autorun)
                return false;
        }
        if (window_->HasOutOfRangeParameters()) {
            window_->ShowOutOfRangeParameters(run_);
            return false;
        }
    }
    for (int index : store.getSelectedIndexes()) {
        KPString error = store.getLLPS(index)->CheckForParameterErrors();
        if (error.length() > 0) {
            ShowErrorBox(top, wx(error));
            return false;
        }
    }
    LLPS& main = *store.getMainLLPS();
    if (!ConfirmServiceSettings(main, *run_->GetMap(), store.getSelectedIndexes()) ||
        !ConfirmAdvancedParameters() || !ConfirmServiceDeclaration(main) || !CheckServiceMappings() ||
        !PrepareRun())
        return false;
    workBegun_ = true;
    // The warnings told after the run are this run's.
    run_->ClearWarnings();

    if (window_ != nullptr) {
        window_->CloseAuxWindows();
        window_->SetBusy(true);
    }
    WindowRunHost host(*this, window_);
    RunSteps steps(*run_, runmode_, store, host, GetRunOptions());
    steps.lastDuration = lastDuration_;
    runInfo_ = steps.NewRunInfo();
    WRun* panel = nullptr;
    if (window_ != nullptr) {
        window_->ShowRunWindow(run_, runInfo_, options.hide);
        panel = window_->GetRunPanel();
    }
    if (panel != nullptr) {
        panel->SetRunning(true);
        steps.StartClock();
    }
    steps.SetOutputSpecials();

    auto interrupted = [&] {
        lastDuration_ = steps.lastDuration;
        if (runmode_.state != Runmode::INTERRUPTED)
            return false;
        // Stopped by a signal, nobody pressed Stop: the reason goes where
        // the run's failures go.
        KPString signal = EndingSignalText();
        if (signal.length() > 0)
            throw TWKEx(signal.c_str());
        return true;
    };
    // A plug-in stopped in the middle of its work fails its call; once the
    // run is interrupted that failure is the stop itself and says nothing.
    auto step = [&](auto work) {
        struct InSteps {
            bool& flag;
            explicit InSteps(bool& f) : flag(f) { flag = true; }
            ~InSteps() { flag = false; }
        } inSteps(inRunSteps_);
        try {
            work();
        } catch (const TWKEx&) {
            if (runmode_.state != Runmode::INTERRUPTED)
                throw;
        }
        return interrupted();
    };
    if (step([&] { steps.ReadInput(); }))
        return false;
    if (step([&] { steps.SortRecords(); }))
        return false;
    if (step([&] { steps.WriteOutput(); }))
        return false;
    // Up to the commit an ending signal ends the run with every file as it
    // was; the signal is the reason, also where it stopped a plug-in in the
    // middle of a report.
    auto endIfSignalled = [] {
        KPString signal = EndingSignalText();
        if (signal.length() > 0)
            throw TWKEx(signal.c_str());
    };
    // The reports and the tool read what was written.
    run_->GetOutput()->CloseTable();
    endIfSignalled();
    try {
        steps.ProduceReports();
    } catch (const TWKEx&) {
        endIfSignalled();
        throw;
    }
    endIfSignalled();
    reportedServices_ = store.getSelectedIndexes();
    // The run went through: its output and its files take the place of the
    // previous ones together, before the tool reads them.
    // The run keeps its folders (the tool reads and writes there) until it
    // ends (StartRun).
    if (staged_)
        staged_->Commit(*run_->GetOutput());
    // A signal that came during the commit let it finish; the program now
    // ends (StartRun) without starting the tool.
    if (EndingSignalText().length() > 0)
        return true;

    if (window_ != nullptr)
        window_->SetStatus(withWarnings(kFinished, *run_->GetWarningsConst(), false));
    if (window_ != nullptr && window_->GetRunPanel() != nullptr)
        steps.StopClock();
    lastDuration_ = steps.lastDuration;
    if (options.autorun && options.autorunToolGiven) {
        try {
            RunTool(WxToWin1252(options.autorunTool).c_str());
        } catch (const TWKEx& e) {
            // A tool ended by the signal that ends this program: the signal
            // is the reason, after the run went through.
            KPString signal = EndingSignalText(true);
            if (signal.length() > 0)
                throw TWKEx((signal + " " + e.GetText()).c_str());
            throw;
        }
    }
    if (window_ != nullptr) {
        if (WRun* open = window_->GetRunPanel())
            open->SetRunning(false);
        window_->SetBusy(false);
    }
    PSMap& map = *run_->GetMap();
    KPString used = map.GetMailingSegment();
    map.NextMailingSegment();
    if (window_ != nullptr) {
        // The page shows the next segment as an edit of the setup: the
        // operator is asked to save it at close, so that the setup's next
        // run does not use this run's segment again. Nobody is there to ask
        // in an unattended run: the setup stays as loaded, and the trace
        // says where the next segment was not kept.
        int changeMode = runmode_.changeMode;
        window_->ShowMailingSegment(main.GetName(), map.GetMailingSegment());
        if (options.autorun) {
            runmode_.changeMode = changeMode;
            if (map.GetMailingSegment() != used)
                TraceNote(segmentNotSaved(used, map.GetMailingSegment(), window_->GetSetupPath()));
        }
    }
    return true;
}

bool Orvsort::ConfirmServiceSettings(LLPS& main, PSMap& map, const std::vector<int>& selected)
{
    wxWindow* top = topWindow();
    LLPSStore& store = GetLLPSStore();
    bool autorun = options.autorun;
    for (int index : selected) {
        LLPS& service = *store.getLLPS(index);
        KPString name = service.GetName();
        if (!IsSeventySeriesService(name.c_str()) || !service.HasParameter("Presentation Type") ||
            !service.IsParamValue("Presentation Type", "Tray"))
            continue;
        if (!askYes(top, wx(KPString::format(kTrayWeight, name.c_str(), name.c_str())), autorun))
            return false;
        break;
    }

    KPString code = getCheckedMailingSegment(top, window_, map);
    if (code.length() == 0)
        return false;
    map.SetMailingSegment(code.c_str());

    KPString format = param(main, "Item Format");
    if (format != "Mechanical" && format != "Letter") {
        KPString product = main.HasParameter("Product Type") ? param(main, "Product Type") : KPString();
        int weight = main.GetMaxItemWeight("Letter", product.c_str());
        if (!askYes(top, wx(KPString::format(kItemFormat, format.c_str(), weight)), autorun))
            return false;
    }
    if (main.HasParameter("Submit Undersized Bags") && main.IsParamValue("Submit Undersized Bags", "Y") &&
        !askYes(top, wxASCII_STR(kUndersized), autorun))
        return false;
    if (main.HasParameter("Product Type") && main.IsParamValue("Product Type", kPartiallyAddressed) &&
        !askYes(top, wxASCII_STR(kConform) + wxASCII_STR(kPartiallyAddressed) + wxASCII_STR("\nPlease confirm this"),
                autorun))
        return false;
    return true;
}

bool Orvsort::ConfirmAdvancedParameters()
{
    LLPSStore& store = GetLLPSStore();
    std::string lines;
    for (int index : store.getSelectedIndexes()) {
        LLPS& service = *store.getLLPS(index);
        for (int i = 0, n = service.GetNumParameters(); i < n; ++i) {
            PSPARAM p;
            service.GetParameter(p, i);
            if (std::strcmp(p.table, "Advanced") != 0)
                continue;
            if (startsWith(p.name, "Mailing Segment") || startsWith(p.name, "Submit Undersized Bags") ||
                startsWith(p.name, "Maximum Bag Weight (g)"))
                continue;
            char value[LLPS::VALUE_SIZE] = {0};
            service.GetParamValue(value, i);
            if (std::strcmp(value, p.def) == 0)
                continue;
            lines += KPString::format(kAdvancedLine, p.name, yesNoText(value), yesNoText(p.def)).c_str();
            lines += "\n";
        }
    }
    if (lines.empty())
        return true;
    return ShowQuestionBox(options.autorun ? wxID_YES : wxID_NO, topWindow(),
                           wx(KPString::format(kAdvancedQuestion, lines.c_str())), AppName, wxYES_NO) != wxID_NO;
}

bool Orvsort::ConfirmServiceDeclaration(LLPS& main)
{
    KPString leaf = param(main, "Leaf Post");
    KPString admail = main.HasParameter("Admail") ? param(main, "Admail") : KPString();
    KPString product = main.HasParameter("Product Type") ? param(main, "Product Type") : KPString();
    if (leaf == "No" && admail != "Y" && product != "Admail Catalogue")
        return true;
    int answer = ShowChoiceBox(0, topWindow(), wxASCII_STR(kDeclaration), AppName, kDeclarationButtons,
                               TWK_ICONKIND_WARNING);
    return answer < 2;
}

bool Orvsort::CheckServiceMappings()
{
    LLPSStore& store = GetLLPSStore();
    PSMap& map = *run_->GetMap();
    DAT* input = run_->GetInput();
    wxWindow* top = topWindow();
    auto allLinked = [&](Mappable& target, Mappable* source, int side, const char* name) {
        KPList<Field*> fields = map.ListMappableFields(side);
        for (KPIterator<Field*> f(fields); f; ++f)
            if (f.current()->GetName() == name && !target.IsTargetMappedFrom(source, f.current()))
                return false;
        return true;
    };
    for (int index : store.getSelectedIndexes()) {
        LLPS& service = *store.getLLPS(index);
        KPString kind;
        bool hasKind = true;
        if (service.HasParameter("Mailing Font"))
            kind = param(service, "Mailing Font");
        else if (service.HasParameter("Mailing Type"))
            kind = param(service, "Mailing Type");
        else
            hasKind = false;
        if (hasKind && kind == "CBC" && !allLinked(map, input, 0, "DPS")) {
            notice(top, kCbc);
            if (window_ != nullptr)
                window_->OpenInputMappings();
            return false;
        }
        if (service.HasParameter("Mixed Weight Mailing") && service.IsParamValue("Mixed Weight Mailing", "Y") &&
            !allLinked(map, input, 0, "ItemWeight")) {
            notice(top, kMixedWeight);
            return false;
        }
    }
    if (store.getRunMode() == 1) {
        try {
            DAT* output = run_->GetOutput();
            if (output != nullptr && !allLinked(*output, &map, 1, "Walkcode")) {
                notice(top, kWalkcode);
                if (window_ != nullptr)
                    window_->OpenOutputMappings();
                return false;
            }
        } catch (const TWKEx&) {
        }
    }
    return true;
}

// The longest the tables of ODBC data sources wait on another session's
// lock: the setting "ODBC Lock Wait" (seconds), else a minute. Also for
// the tables opened from now on (a setup's output opened to be written
// when it loads), not only the run's.
void Orvsort::boundLockWaits()
{
    long seconds = 60;
    wxString text;
    if (ReadConfigString(wxASCII_STR("ODBC Lock Wait"), text)) {
        long n = 0;
        if (text.ToLong(&n) && n > 0)
            seconds = n;
    }
    SetOdbcLockWait(seconds);
    if (!run_)
        return;
    for (DAT* table : {run_->GetOutput(), run_->GetInput()}) {
        const char* type = table != nullptr ? table->GetTypeHandle() : nullptr;
        if (type != nullptr && strcasecmp(type, "ODB") == 0)
            table->SetOption("LockWait", std::to_string(seconds).c_str());
    }
}

bool Orvsort::PrepareRun()
{
    if (runmode_.IsRunning())
        return false;
    try {
        if (!CheckDatabasesAndLinks())
            return false;
        runmode_.ClearState();
        WindowRunHost host(*this, window_);
        RunSteps steps(*run_, runmode_, GetLLPSStore(), host, GetRunOptions());
        // A failure here stops the run before any record is read.
        dropStagedOutput();
        // The run's private folders say whose they are, for a run that
        // finds them left.
        std::string setup = window_ != nullptr ? window_->GetSetupPath().c_str() : "";
        SetHolderText(setup.empty() ? std::string() : "setup " + setup);
        staged_ = std::make_unique<StagedOutput>();
        boundLockWaits();
        steps.PrepareRunDatabases(staged_.get());
        runmode_.Start();
        return true;
    } catch (const TWKEx& e) {
        dropStagedOutput();
        ShowErrorBox(topWindow(), Win1252ToWx(e.GetText()));
        return false;
    }
}

bool Orvsort::CheckDatabasesAndLinks()
{
    wxWindow* top = topWindow();
    DAT* input = run_->GetInput();
    DAT* output = run_->GetOutput();
    PSMap& map = *run_->GetMap();
    // Each refusal opens the window where the operator puts it right.
    enum Opens { NOTHING, INPUT_SELECTION, OUTPUT_SELECTION, INPUT_MAPPINGS, OUTPUT_MAPPINGS };
    auto refuse = [&](const wxString& text, Opens opens) {
        ShowErrorBox(top, text);
        if (window_ != nullptr) {
            if (opens == INPUT_SELECTION)
                window_->ConfigureInputDatabase(run_);
            else if (opens == OUTPUT_SELECTION)
                window_->ConfigureOutputDatabase(run_);
            else if (opens == INPUT_MAPPINGS)
                window_->OpenInputMappings();
            else if (opens == OUTPUT_MAPPINGS)
                window_->OpenOutputMappings();
        }
        return false;
    };
    KPString why;
    if (!run_->ReopenUnusableInput(&why)) {
        // Why, in the words the load used: the operator may not have seen
        // them (the setup was loaded long before), or not understood them.
        wxString text = wxASCII_STR(kUnusableInput) + wxASCII_STR("\n");
        if (why.length() > 0)
            text += Win1252ToWx(why.c_str()) + wxASCII_STR("\n");
        return refuse(text + wxASCII_STR(kSelectAnotherInput), INPUT_SELECTION);
    }
    input = run_->GetInput();
    // An input a run could not read again (its file or data source missing
    // or changed for a while) is tried once more now: its failure says why.
    if (input != nullptr && !input->IsTableOpen() && !input->IsMultiDAT())
        input->ReadAnew();
    if (input == nullptr || input->GetTableName().length() == 0)
        return refuse(wxASCII_STR(kNoInputTable), INPUT_SELECTION);
    if (output == nullptr || output->GetTableName().length() == 0)
        return refuse(wxASCII_STR(kNoOutputTable), OUTPUT_SELECTION);
    if (map.ListMappableFields(1).count() == 0)
        return refuse(wxASCII_STR(kNoOutputs), NOTHING);
    bool linked = false;
    KPList<Field*> inputFields = input->ListFields(1);
    for (KPIterator<Field*> f(inputFields); f && !linked; ++f)
        linked = map.IsSourceFieldMapped(input, f.current());
    if (!linked)
        return refuse(wxASCII_STR(kNoInputLinks) + Win1252ToWx(inputFieldsNote(input, inputFields).c_str()),
                      INPUT_MAPPINGS);
    // Writing the output would destroy the input it is read from.
    if (IsSameFile(input->GetPath().c_str(), output->GetPath().c_str()))
        return refuse(wxASCII_STR(kSameFileMessage), NOTHING);

    LLPSStore& store = GetLLPSStore();
    int before = store.getMainIndex();
    auto restore = [&] {
        store.setMain(before);
        map.RefreshFields();
    };
    try {
        for (int index : store.getSelectedIndexes()) {
            store.setMain(index);
            map.RefreshFields();
            KPList<Field*> targets = map.ListMappableFields(0);
            for (KPIterator<Field*> f(targets); f; ++f) {
                if (f.current()->IsOptional() || map.IsTargetMappedFrom(input, f.current()))
                    continue;
                KPString text = KPString::format(kRequired, f.current()->GetName().c_str(),
                                                 store.getMainName().c_str());
                text += inputFieldsNote(input, inputFields).c_str();
                restore();
                return refuse(wx(text), INPUT_MAPPINGS);
            }
        }
    } catch (const TWKEx&) {
        // The main service must not stay changed by a check that failed.
        restore();
        throw;
    }
    restore();
    KPList<Field*> outputFields = output->ListFields(0);
    if (outputFields.count() == 0)
        return refuse(wxASCII_STR(kNoOutputFields), OUTPUT_MAPPINGS);
    // Fields linked to nothing would be written empty in every record (a
    // setup whose links were lost keeps its fields).
    bool fed = false;
    for (KPIterator<Field*> f(outputFields); f && !fed; ++f)
        fed = output->SourceOfTarget(f.current()) != nullptr;
    if (!fed)
        return refuse(wxASCII_STR(kNoOutputLinks), OUTPUT_MAPPINGS);
    return SettleExistingOutput();
}

KPString Orvsort::GetOutputDirectory()
{
    WindowRunHost host(*this, window_);
    RunSteps steps(*run_, runmode_, GetLLPSStore(), host, GetRunOptions());
    return steps.GetOutputDirectory();
}

// ---- Reports, PDFs, tools and exports of the menus

void Orvsort::releaseServiceWork()
{
    reportedServices_.clear();
    LLPSStore& store = GetLLPSStore();
    for (int i = 0; i < store.getNumLLPS(); ++i) {
        try {
            store.getLLPS(i)->ReInit();
        } catch (const TWKEx&) {
            // The next run initialises the service again and says what fails.
        }
    }
}

bool Orvsort::mainHoldsRunReports() const
{
    int main = GetLLPSStore().getMainIndex();
    return std::find(reportedServices_.begin(), reportedServices_.end(), main) != reportedServices_.end();
}

std::string Orvsort::lastRunReportFile(LLPS& main, const KPString& name, bool isReport, wxWindow* parent)
{
    WindowRunHost host(*this, window_);
    RunSteps steps(*run_, runmode_, GetLLPSStore(), host, GetRunOptions());
    std::string path;
    if (steps.GetOutputDirectory().length() > 0) {
        KPString service = main.GetName();
        path = (isReport ? steps.TextReportPath(service.c_str(), name.c_str())
                         : steps.MakePdfReportName(service.c_str(), name.c_str()))
                   .c_str();
    }
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return path;
    wxString where = path.empty() ? wxASCII_STR(kNoReportFolder)
                                  : wxString::Format(wxASCII_STR(kNoReportFile), PathToWx(path));
    ShowInfoBox(parent, wxString::Format(wxASCII_STR(kNoRunReport), wx(name)) + where);
    return std::string();
}

bool Orvsort::PrepareReportView(int item, KPString& title, KPString& text, bool* fromFile)
{
    if (fromFile != nullptr)
        *fromFile = false;
    LLPS& main = *GetLLPSStore().getMainLLPS();
    int reports = main.GetNumReports();
    bool isReport = item < reports;
    KPString name = isReport ? main.GetReportName(item) : main.GetPDFName(item - reports);
    // A service that holds no run's figures would make an empty report.
    std::string saved;
    if (!mainHoldsRunReports()) {
        saved = lastRunReportFile(main, name, isReport, topWindow());
        if (saved.empty())
            return false;
    }
    if (isReport) {
        title = name;
        if (saved.empty()) {
            text = main.CreateReport(title.c_str(), item);
            return true;
        }
        std::ifstream in(saved, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.good() && !in.eof())
            throw TWKEx(KPString::format(kReportUnreadable, saved.c_str(), std::strerror(errno)).c_str());
        title = name + kSavedReportTitle;
        text = RPT_TextAsTemplate(bytes.str());
        if (fromFile != nullptr)
            *fromFile = true;
        return true;
    }
    std::string file = saved;
    if (file.empty()) {
        int pdf = item - reports;
        // A name nobody can guess; removed when the program ends, also after
        // a failure here.
        char folder[4096];
        UTIL_TempDir(nullptr, folder, sizeof folder);
        file = std::string(folder) + "/qsXXXXXX.pdf";
        int fd = ::mkostemps(&file[0], 4, O_CLOEXEC);
        if (fd < 0)
            throw TWKEx(KPString::format(kNoTempFile, folder, std::strerror(errno)).c_str());
        ::close(fd);
        temporaryFiles().Keep(file);
        main.RunPDF(name.c_str(), pdf, file.c_str());
    }

    // The desktop's viewer, or the one the settings name; started without a
    // shell. xdg-open returns before the viewer has read the file, so the
    // file stays until the program ends.
    wxString named;
    ReadConfigString(wxASCII_STR(kPdfViewerSetting), named);
    std::string viewer = WxToPath(named);
    if (viewer.empty())
        viewer = "xdg-open";
    char* argv[] = {viewer.data(), file.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, viewer.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0)
        throw TWKEx(KPString::format(kViewerFailed, viewer.c_str(), std::strerror(rc)).c_str());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        throw TWKEx(KPString::format(kViewerFailed, viewer.c_str(), "it did not run").c_str());
    return false;
}

void Orvsort::ExportReport(int item, wxWindow* parent)
{
    LLPS& main = *GetLLPSStore().getMainLLPS();
    int reports = main.GetNumReports();
    bool isReport = item < reports;
    KPString name = isReport ? main.GetReportName(item) : main.GetPDFName(item - reports);
    std::string saved;
    if (!mainHoldsRunReports()) {
        saved = lastRunReportFile(main, name, isReport, parent);
        if (saved.empty())
            return;
    }
    // The program's own file dialog, over the window it was asked from: it
    // takes Enter typed at once after the name (GTK's chooser drops it
    // while it is still reading the name).
    TWKFileDialog dialog(parent != nullptr ? parent : topWindow(), wxASCII_STR("Export ") + wx(name),
                         PathToWx(GetExportDirectory().c_str()), wxString(),
                         wxASCII_STR(isReport ? "*.txt" : "*.pdf"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    WindowRunHost host(*this, window_);
    wxString chosen = dialog.GetPath();
    // A name typed without an extension gets the kind's own, as the filter
    // offers; one the operator gave is kept.
    if (wxFileName(chosen).GetExt().empty()) {
        chosen += wxASCII_STR(isReport ? ".txt" : ".pdf");
        if (wxFileName::Exists(chosen) &&
            ShowQuestionBox(wxID_NO, parent != nullptr ? parent : topWindow(),
                            wxASCII_STR("File ") + chosen + wxASCII_STR(" already exists. Replace it?"), wxString(),
                            wxYES_NO) != wxID_YES)
            return;
    }
    std::string path = WxToPath(chosen);
    // What the export writes (the chosen file, and what the plug-in writes
    // beside it) appears once the export went through.
    try {
        StagedFiles files;
        HoldFilesFolder(files, folderOf(path), kExportFolderFormat);
        if (!saved.empty()) {
            errno = 0;
            if (!CopyFile(saved.c_str(), StagedPath(path.c_str(), StagedFiles::WRITE).c_str())) {
                host.ShowError(
                    KPString::format(kExportCopyFailed, saved.c_str(), path.c_str(), std::strerror(errno)).c_str());
                return;
            }
        } else {
            RunSteps steps(*run_, runmode_, GetLLPSStore(), host, GetRunOptions());
            KPString failure = isReport ? steps.WriteTextReport(main, name.c_str(), path.c_str())
                                        : steps.WritePdfReport(main, name.c_str(), path.c_str());
            if (failure.length() > 0) {
                host.ShowError(failure.c_str());
                return;
            }
        }
        CommitFiles(files);
    } catch (const TWKEx& e) {
        host.ShowError(e.GetText());
    }
}

void Orvsort::RunTool(const char* name)
{
    LLPS& main = *GetLLPSStore().getMainLLPS();
    std::string key = param(main, "Tool Registry Path").c_str();
    std::string value = param(main, "Tool Registry Key").c_str();
    std::string dir = settingsValue(key, value);
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    main.SetParamValue(dir.c_str(), 0, "Tool Path");

    if (std::strcmp(name, kSplitTool) == 0) {
        DAT* output = run_->GetOutput();
        KPString type = output != nullptr ? KPString(output->GetTypeName()) : KPString();
        bool delimited = type == kDelimitedType;
        KPString path, header, delimiter, quoted;
        if (delimited) {
            path = output->GetPath();
            header = output->GetOption("HasNameHeader");
            delimiter = output->GetOption("Delimiter");
            quoted = output->GetOption("Quoted");
        }
        if (runmode_.state == Runmode::COMPLETE) {
            if (!delimited) {
                ShowErrorBox(topWindow(), wxASCII_STR(kNotDelimited));
                return;
            }
            if (header != "1") {
                ShowErrorBox(topWindow(), wxASCII_STR(kNoHeader));
                return;
            }
        }
        const char* unattended = options.autorun && options.autorunToolGiven ? "1" : "0";
        main.SetParamValue(path.c_str(), 0, "Output Database Filename");
        main.SetParamValue(delimiter.c_str(), 0, "Output Database Delimiter");
        main.SetParamValue(quoted.c_str(), 0, "Output Database Quote Fields");
        main.SetParamValue(unattended, 0, "Autorun Tool");
        main.SetParamValue(unattended, 0, "Kill Tool");
    }
    // A failure comes back as "Error running tool." with the engine's text.
    // The program ends only once the tool it started has ended (an ending
    // signal is passed on to it), so that nothing the tool writes changes
    // after this program went.
    struct ToolWait {
        bool& running;
        ToolWait(bool& flag, bool serveWindows) : running(flag)
        {
            running = true;
            lua_setchildwait(serveWindows ? &Orvsort::WaitServingWindows : &Orvsort::WaitForTool);
        }
        ~ToolWait()
        {
            lua_setchildwait(nullptr);
            running = false;
        }
    };
    if (window_ == nullptr) {
        ToolWait wait(toolRunning_, false);
        main.RunTool(name, -1);
        return;
    }
    // The started program may have windows of its own: ours must keep
    // painting, and take no input until it has ended.
    wxWindowDisabler off;
    ToolWait wait(toolRunning_, true);
    main.RunTool(name, -1);
}

int Orvsort::WaitServingWindows(int pid, int* status)
{
    return waitForTool(pid, status, true);
}

int Orvsort::WaitForTool(int pid, int* status)
{
    return waitForTool(pid, status, false);
}

int Orvsort::waitForTool(int pid, int* status, bool serveWindows)
{
    const int kPollMilliseconds = 20;
    bool passedOn = false;
    for (;;) {
        pid_t ended = waitpid(pid, status, WNOHANG);
        if (ended > 0 || (ended < 0 && errno != EINTR))
            return static_cast<int>(ended);
        if (ended == 0) {
            // The signal that ends this program ends the tool too; the tool
            // then puts nothing of its own in place.
            int signal = EndingSignalNumber();
            if (signal != 0 && !passedOn) {
                ::kill(pid, signal);
                passedOn = true;
            }
            if (serveWindows && wxTheApp != nullptr)
                wxTheApp->Yield(true);
            wxMilliSleep(kPollMilliseconds);
        }
    }
}

void Orvsort::RunToolByIndex(int index)
{
    RunTool(GetLLPSStore().getMainLLPS()->GetToolName(index).c_str());
}

void Orvsort::RunExport(int index, wxWindow* parent)
{
    LLPS& main = *GetLLPSStore().getMainLLPS();
    DAT* output = run_->GetOutput();
    wxString directory = output != nullptr ? PathToWx(PathDirectory(output->GetPath().c_str()).c_str()) : wxString();
    wxString filters;
    KPList<KPString> choices = main.GetExportOptions(index);
    for (KPIterator<KPString> o(choices); o; ++o) {
        if (!filters.empty())
            filters += wxASCII_STR("|");
        filters += wx(o.current()) + wxASCII_STR(" (*.txt)|*.txt");
    }
    TWKFileDialog dialog(parent != nullptr ? parent : topWindow(),
                         wxASCII_STR("Export ") + wx(main.GetExportName(index)), directory, wxString(), filters,
                         wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // A failure comes back as "Error run export." with the engine's text;
    // the files the export wrote go with it, and those of an export that
    // went through appear together.
    std::string path = WxToPath(dialog.GetPath());
    StagedFiles files;
    HoldFilesFolder(files, folderOf(path), kExportFolderFormat);
    main.RunExport(index, dialog.GetFilterIndex(), path.c_str());
    CommitFiles(files);
}
