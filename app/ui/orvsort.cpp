#include "app/ui/orvsort.h"

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/mainwindowops.h"
#include "app/psrun.h"
#include "app/setupmigration.h"
#include "app/ui/setupquestion.h"
#include "app/ui/woldsetup.h"
#include "core/convert.h"
#include "dataaccess/twkdat32.h"
#include "core/dat.h"
#include "core/inisection.h"
#include "core/refresh.h"
#include "core/twkex.h"
#include "engine/llpsstore.h"
#include "engine/psengine.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/odbcprompt.h"
#include "guitoolkit/regconfig.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "util/commitset.h"

const char kProgramVersion[] = "3.116.9";
const char kSetupStamp[] = "3.116.9 (quorrasort-cd-20190410-1705)";

namespace {

// Texts as the program shows them.
const char kFormerProduct[] = "DERIduv";
const char kNotCompleted[] = "You have not completed a run, current position will be lost. Continue?";
const char kLoseChanges[] = "You will lose changed setup. Continue?";
const char kNotOurs[] = "This setup file does not belong to ";
const char kRequires[] = "It requires ";
const char kAutoSelecting[] = "Multiple sorts found in config, auto-selecting ";
const char kOutputExists[] = "Output table ";
const char kOutputExistsTail[] = " already exists.\nOverwrite, append or select different output file?";
const char kOutputChoices[] = "Overwrite|Append|Select Different File|Cancel";
const char kOutputExistsNoAppendTail[] = "\nOverwrite or select different output file?";
const char kOutputChoicesNoAppend[] = "Overwrite|Select Different File|Cancel";
const char kLoading[] = "Loading ";
const char kErrorOpening[] = "Error opening";
const char kResetCosts[] = "All user cost changes in this service will be lost.\nContinue?";
const char kLoadingServices[] = "Loading the sort services...";
const char kEndedBySignal[] = "The run was ended by the signal %s.";
const char kEndedAfterRun[] = "The run went through; then the signal %s ended the program.";

// Registry value names.
const char kDefaultSetupPath[] = "Default Setup Path";
const char kSegmentLow[] = "Mailing Segment Low";
const char kSegmentHigh[] = "Mailing Segment High";
const char kSegment[] = "Mailing Segment";
const char kOlderPrefix[] = "ZEP ";

enum { OUTPUT_OVERWRITE = 1, OUTPUT_APPEND = 2, OUTPUT_SELECT_OTHER = 3 };
enum { SHOWN_PATH_WIDTH = 64 };

Orvsort* g_hub = nullptr;

// The signals that end a program by default and that a person or a job
// controller sends to end one.
struct SignalName {
    int number;
    const char* name;
};
const SignalName kEndingSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},
                                       {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                                       {SIGALRM, "SIGALRM"}};
const int kExitEnded = 255;   // the status of a run that did not go through

// The ending signal that came, or 0; written only by the handler.
volatile std::sig_atomic_t g_endingSignal = 0;

extern "C" void recordEndingSignal(int signal)
{
    g_endingSignal = signal;
}

int pluginStopCheck(void* user)
{
    return static_cast<Orvsort*>(user)->PluginStopRequested() ? 1 : 0;
}

// Time the services may take to load before the window that can stop them
// appears; a normal start-up is over by then.
const std::chrono::milliseconds kLoadingWindowDelay(1000);
// How often a plug-in that keeps running lets window events through.
const std::chrono::milliseconds kStopPollInterval(25);

wxString wx(const char* text) { return Win1252ToWx(text); }
wxString wx(const KPString& text) { return Win1252ToWx(text.c_str()); }

// A value of the maker's key, with the older "ZEP " name as fallback; an
// empty value counts as missing.
wxString readSegment(const char* name, const wxString& fallback)
{
    wxString value;
    if (ReadConfigString(wxASCII_STR(name), value) && !value.empty())
        return value.Upper();
    if (ReadConfigString(wxASCII_STR(kOlderPrefix) + wxASCII_STR(name), value) && !value.empty())
        return value.Upper();
    return fallback.Upper();
}

// The path the recent files and the setup path keep: a name given relative
// to the folder the program started in must still open from any other.
std::string fullPath(const char* path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? std::string(path) : full.lexically_normal().string();
}

void appendOnce(KPList<KPString>& lines, const KPString& line)
{
    if (line.length() == 0)
        return;
    for (KPIterator<KPString> it(lines); it; ++it)
        if (it.current() == line)
            return;
    lines.append(line);
}

} // namespace

// A small window with Stop, for the operator of a start-up whose plug-in
// does not finish loading.
class Orvsort::LoadingWindow : public wxDialog {
public:
    explicit LoadingWindow(bool* stopped)
        : wxDialog(nullptr, wxID_ANY, AppName, wxDefaultPosition, wxDefaultSize, wxCAPTION)
    {
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, wxASCII_STR(kLoadingServices)),
                   wxSizerFlags().Border(wxALL, 10));
        sizer->Add(new wxButton(this, wxID_STOP), wxSizerFlags().Centre().Border(wxALL, 10));
        SetSizerAndFit(sizer);
        Bind(wxEVT_BUTTON, [this, stopped](wxCommandEvent&) {
            *stopped = true;
            FindWindow(wxID_STOP)->Disable();
        }, wxID_STOP);
        Centre();
    }
};

Orvsort::Orvsort()
    : guiVersion(0), window_(nullptr), otherVersion_(false)
{
    g_hub = this;
    // A commit an earlier run was killed in, finished by this one, is told.
    SetCommitNotes([](const std::string& text) { TraceNote(Win1252ToWx(text.c_str())); });
    AskDataSourcesOfLeftCommits();
    // So is what the data access library does to a data source beyond the
    // run's request (a table a killed run left, a wait on another session).
    DATUTIL_SetNoteHook([](const char* text) { TraceNote(Win1252ToWx(text)); });
    PS_SetStopCheck(&pluginStopCheck, this);
    // "ODBC;" names no data source: the data access library asks the
    // operator for one through this program's own dialog.
    InstallOdbcPrompt();
}

Orvsort::~Orvsort()
{
    run_.reset();
    if (g_hub == this) {
        g_hub = nullptr;
        PS_SetStopCheck(nullptr, nullptr);
    }
}

void Orvsort::CatchEndingSignals()
{
    struct sigaction action{};
    action.sa_handler = &recordEndingSignal;
    // Reads and writes the run is in the middle of go on; the run ends at
    // its next check.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const SignalName& s : kEndingSignals)
        sigaction(s.number, &action, nullptr);
}

void Orvsort::ReleaseEndingSignals()
{
    for (const SignalName& s : kEndingSignals)
        std::signal(s.number, SIG_DFL);
    if (g_endingSignal != 0)
        std::raise(g_endingSignal);
}

int Orvsort::FinalStatus(int code)
{
    // From here on no signal ends anything: the status is the program's
    // last word, and one that came before is in it.
    sigset_t ending;
    sigemptyset(&ending);
    for (const SignalName& s : kEndingSignals)
        sigaddset(&ending, s.number);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    if ((code & 0xff) != 0 || g_endingSignal == 0)
        return code;
    KPString text = EndingSignalText(true);
    if (!TraceFilePath.empty())
        ShowErrorBox(nullptr, wx(text));
    std::fprintf(stderr, "%s: %s\n", WxToWin1252(AppName).c_str(), text.c_str());
    std::fflush(stderr);
    return kExitEnded;
}

int Orvsort::EndingSignalNumber()
{
    return g_endingSignal;
}

KPString Orvsort::EndingSignalText(bool runWentThrough)
{
    int signal = g_endingSignal;
    if (signal == 0)
        return KPString();
    const char* name = "SIGTERM";
    for (const SignalName& s : kEndingSignals)
        if (s.number == signal)
            name = s.name;
    return KPString::format(runWentThrough ? kEndedAfterRun : kEndedBySignal, name);
}

bool Orvsort::PluginStopRequested()
{
    if (g_endingSignal != 0) {
        if (runmode_.IsRunning())
            runmode_.Interrupt();
        return true;
    }
    if (!inRunSteps_ && !loading_)
        return false;
    auto now = std::chrono::steady_clock::now();
    if (now - lastStopPoll_ >= kStopPollInterval) {
        lastStopPoll_ = now;
        if (loading_ && loadingWindow_ == nullptr && !MustEndByItself() && wxTheApp != nullptr &&
            now - loadStart_ >= kLoadingWindowDelay) {
            loadingWindow_ = new LoadingWindow(&loadStopped_);
            loadingWindow_->Show();
        }
        DispatchPending();
    }
    if (loading_)
        return loadStopped_;
    return runmode_.state == Runmode::INTERRUPTED;
}

Orvsort* Orvsort::Get()
{
    return g_hub;
}

std::vector<std::string> Orvsort::BuildSearchPath(const char* pathVariable,
                                                  const std::string& installDir,
                                                  const std::string& programDir)
{
    std::vector<std::string> dirs;
    std::string path = pathVariable != nullptr ? pathVariable : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            dirs.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!installDir.empty())
        dirs.push_back(installDir);
    if (!programDir.empty())
        dirs.push_back(programDir);
    return dirs;
}

wxWindow* Orvsort::topWindow() const
{
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    if (top == nullptr && window_ != nullptr)
        top = window_->GetFrame();
    return top;
}

bool Orvsort::topIsMain() const
{
    return window_ != nullptr && topWindow() == window_->GetFrame();
}

void Orvsort::setTitle(const wxString& title)
{
    if (window_ != nullptr && window_->GetFrame() != nullptr)
        window_->GetFrame()->SetTitle(title);
}

void Orvsort::setFileTitle(const char* path)
{
    setTitle(PathToWx(PathFileName(path).c_str()) + wxASCII_STR(" - ") + AppName);
}

void Orvsort::SetStateFlag(int index, bool on)
{
    if (stateFlags_.size() < 3)
        stateFlags_.resize(3, false);
    if (index >= 0 && index < 3)
        stateFlags_[static_cast<size_t>(index)] = on;
}

bool Orvsort::GetStateFlag(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < stateFlags_.size() &&
           stateFlags_[static_cast<size_t>(index)];
}

/* Setup commands. */

bool Orvsort::NewSetup()
{
    otherVersion_ = false;
    int mode = runmode_.changeMode;
    if ((mode == 1 || mode == 3) &&
        ShowQuestionBox(wxID_YES, topWindow(), wxASCII_STR(kNotCompleted), AppName,
                        wxYES_NO) != wxID_YES)
        return false;
    if ((mode == 2 || mode == 3) &&
        ShowQuestionBox(wxID_YES, topWindow(), wxASCII_STR(kLoseChanges), AppName,
                        wxYES_NO) != wxID_YES)
        return false;
    try {
        outputUndecided_ = false;
        setTitle(AppName);
        // The reports of a run of the setup left are not this one's.
        reportedServices_.clear();
        if (window_ != nullptr)
            window_->ClearSetupPath();
        if (run_) {
            DAT* input = run_->GetInput();
            input->ClearInvalid();
            input->Reset();
            DAT* output = run_->GetOutput();
            output->Reset();
            output->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
            PSMap* empty = run_->GetMap()->CopyWithoutMapping();
            run_->ReplaceMap(&empty);
        }
        GetLLPSStore().setDefaults(false);
        if (window_ != nullptr) {
            window_->ResetParameterControls(false);
            window_->SelectMainService(KPString());
        }
        if (run_)
            run_->SetModified(false);
    } catch (const TWKEx& e) {
        ShowErrorBox(topWindow(), wx(e.GetText()));
    }
    return true;
}

bool Orvsort::ownProduct(const INIFile& file)
{
    KPString product = file.GetProduct();
    if (wx(product) == AppName || std::strcmp(product.c_str(), kFormerProduct) == 0)
        return true;
    ShowErrorBox(topWindow(), wxASCII_STR(kNotOurs) + AppName + wxASCII_STR("\n") + wxASCII_STR(kRequires) +
                                  wx(product) + wxASCII_STR("."));
    return false;
}

bool Orvsort::CheckSetupFile(const char* path)
{
    try {
        INIFile file(nullptr, nullptr);
        file.Read(path);
        return ownProduct(file);
    } catch (const TWKEx& e) {
        ShowErrorBox(topWindow(), wx(e.GetText()));
        return false;
    }
}

int Orvsort::askExistingOutput(wxWindow* parent)
{
    DAT* output = run_->GetOutput();
    wxString shown = AbbreviatePath(PathToWx(output->GetDisplayPath(false).c_str()), SHOWN_PATH_WIDTH);
    if (output->CanAppend())
        return ShowChoiceBox(OUTPUT_OVERWRITE, parent,
                             wxASCII_STR(kOutputExists) + shown + wxASCII_STR(kOutputExistsTail), AppName,
                             kOutputChoices, TWK_ICONKIND_WARNING);
    // A kind written whole is not offered Append; the buttons after
    // Overwrite answer as their namesakes.
    int answer = ShowChoiceBox(OUTPUT_OVERWRITE, parent,
                               wxASCII_STR(kOutputExists) + shown + wxASCII_STR(" already exists.\n") +
                                   wx(output->CannotAppendText()) + wxASCII_STR(kOutputExistsNoAppendTail),
                               AppName, kOutputChoicesNoAppend, TWK_ICONKIND_WARNING);
    return answer > OUTPUT_OVERWRITE ? answer + 1 : answer;
}

bool Orvsort::SettleExistingOutput()
{
    DAT* output = run_ ? run_->GetOutput() : nullptr;
    // Another output chosen since was settled where it was chosen.
    if (!outputUndecided_ || output == nullptr || run_->OutputChanges() != undecidedAt_) {
        outputUndecided_ = false;
        return true;
    }
    if (!output->TableExists(output->GetTableName().c_str())) {
        outputUndecided_ = false;
        return true;
    }
    int answer = askExistingOutput(topWindow());
    if (answer == OUTPUT_OVERWRITE)
        output->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
    else if (answer == OUTPUT_APPEND)
        output->SetType(nullptr, DAT::MODE_APPEND_SEQUENTIAL);
    else if (answer == OUTPUT_SELECT_OTHER && window_ != nullptr)
        window_->ConfigureOutputDatabase(run_);
    if (answer != OUTPUT_OVERWRITE && answer != OUTPUT_APPEND)
        return false;
    outputUndecided_ = false;
    return true;
}

bool Orvsort::LoadSetup(const char* path)
{
    otherVersion_ = false;
    outputUndecided_ = false;
    bool loaded = false;
    bool askInput = false;
    bool chooseOutput = false;
    wxWindow* main = window_ != nullptr ? window_->GetFrame() : nullptr;
    std::unique_ptr<INIFile> file;
    try {
        file.reset(new INIFile(nullptr, nullptr));
        file->Read(path);
        if (!ownProduct(*file))
            return false;
        otherVersion_ = std::strcmp(file->GetSetupVersion().c_str(), kSetupStamp) != 0;
        ParamControls* page = window_ != nullptr ? window_->GetServicePageControls(-1) : nullptr;
        // An input that cannot be opened keeps the rest of the setup: the
        // map and the output are read, the input keeps what the setup
        // records of it, and no run starts until another is chosen.
        try {
            run_->Load(PSRun::LOAD_INPUT, file.get(), page, KPString(), 0);
            SetStateFlag(0, false);
        } catch (const TWKExBadInDB& e) {
            ShowErrorBox(main, wx(options.autorun ? PSRun::WithoutSelectAdvice(e.GetText()).c_str() : e.GetText()));
            SetStateFlag(0, true);
            askInput = true;
        }
        if (run_->Load(PSRun::LOAD_MAP, file.get(), page, KPString(), 0) == PSRun::SEVERAL_SORTS) {
            KPString selected = PSMap::GetSelectedPlugin(file.get());
            KPString name;
            if (options.autorun) {
                name = selected;
                if (name.length() > 0)
                    ShowWarningBox(main, wxASCII_STR(kAutoSelecting) + wxASCII_STR("\"") +
                                             wx(name) + wxASCII_STR("\""), wxOK);
            } else {
                KPList<KPString> sorts = run_->GetMap()->ListAvailableSorts(file.get());
                WOldSetup chooser(sorts, wx(ConvertServiceName(selected.c_str())), main, wxID_ANY,
                                  wxASCII_STR("Select Sort"), wxDefaultPosition, wxDefaultSize,
                                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
                                  wxASCII_STR("WOldSetup"));
                if (chooser.ShowModal() == wxID_CANCEL)
                    return false;
                name = WxToWin1252(chooser.GetSelectedSort()).c_str();
            }
            // An older setup may name the sort by its former name.
            KPString current = ConvertServiceName(name.c_str());
            ParamControls* own = window_ != nullptr ? window_->GetServicePageControlsByName(current) : nullptr;
            run_->Load(PSRun::LOAD_MAP, file.get(), own, name, 0);
        }
        // An unattended run that ends on its input is not asked about its
        // output: the input's failure is the reason it ends with.
        bool endsOnInput = askInput && options.autorun;
        if (!endsOnInput &&
            run_->Load(PSRun::LOAD_OUTPUT, file.get(), page, KPString(), 0) == PSRun::OUTPUT_DECLINED) {
            int answer = askExistingOutput(main);
            if (answer == OUTPUT_OVERWRITE) {
                run_->Load(PSRun::LOAD_OUTPUT, file.get(), page, KPString(), 1);
            } else if (answer == OUTPUT_APPEND) {
                try {
                    run_->Load(PSRun::LOAD_OUTPUT, file.get(), page, KPString(), 2);
                } catch (const TWKExCancel&) {
                    throw;
                } catch (const TWKEx& e) {
                    // An unattended run has nobody to mend the output: it
                    // ends on the refusal, the table untouched.
                    if (options.autorun)
                        throw;
                    // The table stays as it was and the setup stays loaded,
                    // as Cancel leaves it, so that the operator can do what
                    // the refusal says: choose Overwrite or another table,
                    // or rename the output fields.
                    ShowErrorBox(main, wx(e.GetText()));
                    run_->Load(PSRun::LOAD_OUTPUT, file.get(), page, KPString(), 1);
                    outputUndecided_ = true;
                    undecidedAt_ = run_->OutputChanges();
                }
            } else {
                // Cancel (Esc too) keeps the setup: its output is loaded
                // with the fields the setup gives it, and the question
                // comes back before a run writes to that table. Select
                // Different File leaves it open as well until another
                // output is chosen: closing that window without one must
                // not leave the old table to be appended to unasked.
                run_->Load(PSRun::LOAD_OUTPUT, file.get(), page, KPString(), 1);
                outputUndecided_ = true;
                undecidedAt_ = run_->OutputChanges();
                if (answer == OUTPUT_SELECT_OTHER) {
                    SetStateFlag(1, true);
                    chooseOutput = true;
                }
            }
        }
        // Two output fields the output's kind keeps under one name: told
        // now, before anything is written; the setup stays loaded so that a
        // rename in the output mappings mends it, and a run is refused in
        // the same words until then (an unattended one says it once, then).
        if (DAT* out = options.autorun ? nullptr : run_->GetOutput()) {
            KPString clash = out->SameKeptName();
            if (clash.length() > 0)
                ShowErrorBox(main, wx(clash.c_str()));
        }
        runmode_.Reset();
        // An unattended run ends on an input it cannot read.
        loaded = !askInput || !options.autorun;
    } catch (const TWKExCancel&) {
        loaded = false;
    } catch (const TWKEx& e) {
        ShowErrorBox(topWindow(), wx(e.GetText()));
        loaded = false;
    }

    if (loaded) {
        setFileTitle(path);
        if (window_ != nullptr) {
            window_->UpdateFileHistory(fullPath(path).c_str(), "");
            window_->SetSetupPath(fullPath(path).c_str());
        }
    }
    if (run_)
        run_->SetModified(false);
    if (topIsMain()) {
        window_->SelectMainService(GetLLPSStore().getMainName());
        window_->RefreshParameterPanel(-1);
        window_->RefreshCurrentServicePage();
    }
    if (run_ && run_->GetMap()->IsMigrated() && AskToResaveOlderSetup(nullptr, path))
        SaveSetup(path);
    // The operator is sent to choose another input once the setup is in.
    if (askInput && window_ != nullptr)
        window_->ConfigureInputDatabase(run_);
    if (chooseOutput && loaded && window_ != nullptr)
        window_->ConfigureOutputDatabase(run_);
    return loaded;
}

void Orvsort::SaveSetup(const char* path)
{
    otherVersion_ = false;
    INIFile file(WxToWin1252(AppName).c_str(), kSetupStamp);
    if (window_ != nullptr)
        window_->SelectMainService(GetLLPSStore().getMainName());
    run_->Save(&file, window_ != nullptr ? window_->GetServicePageControls(-1) : nullptr);
    file.Write(path);
    // The saved setup is no longer a changed one: closing or starting anew
    // must not ask to save it again (a started run stays recorded).
    if (runmode_.changeMode == 2)
        runmode_.changeMode = 0;
    else if (runmode_.changeMode == 3)
        runmode_.changeMode = 1;
    if (window_ != nullptr)
        window_->SetSetupPath(fullPath(path).c_str());
    setFileTitle(path);
    if (window_ != nullptr)
        window_->UpdateFileHistory(fullPath(path).c_str(), "");
}

/* Versions and costs. */

void Orvsort::GetServiceVersions(KPList<KPString>& lines)
{
    LLPSStore& store = GetLLPSStore();
    for (int i = 0; i < store.getNumLLPS(); ++i)
        appendOnce(lines, store.getLLPS(i)->GetVersion());
    if (store.getNumLLPS() > 0)
        appendOnce(lines, store.getMainLLPS()->GetCostFileVersion());
    for (int i = 0; i < store.getNumLLPS(); ++i) {
        KPList<KPString> files;
        store.getLLPS(i)->GetFileVersions(files);
        for (KPIterator<KPString> it(files); it; ++it)
            appendOnce(lines, it.current());
    }
}

void Orvsort::GetEngineVersions(KPList<KPString>& lines)
{
    lines.append(LLPS::GetEngineVersion());
    lines.append(LLPS::GetSortVersion());
}

void Orvsort::GetCostVersions(KPList<KPString>& lines)
{
    LLPSStore& store = GetLLPSStore();
    if (store.getNumLLPS() > 0)
        appendOnce(lines, store.getMainLLPS()->GetCostFileVersion());
}

KPString Orvsort::GetMainServiceName()
{
    return GetLLPSStore().getMainLLPS()->GetName();
}

void Orvsort::GetCostTables(KPList<PManagerHelper::t_table>& tables)
{
    tables = GetPManager().costs.getTablesOfLLPS(GetLLPSStore().getMainIndex());
}

KPList<PManagerHelper::t_element>* Orvsort::GetCostElements(const char* table)
{
    PManagerHelper& costs = GetPManager().costs;
    return new KPList<PManagerHelper::t_element>(
        costs.getElementsOfLLPS(GetLLPSStore().getMainIndex(), costs.getTableIndex(table)));
}

/* Registry settings. */

void Orvsort::LoadPathSettings()
{
    wxString value;
    ReadConfigString(wxASCII_STR(kDefaultSetupPath), value);
    if (value.empty())
        value = GetProductInstallDir(AppName);
    if (value.empty())
        value = wxGetCwd();
    if (window_ != nullptr)
        window_->AddPathProperty(kDefaultSetupPath, WxToPath(value).c_str());
}

void Orvsort::LoadSettings(MainWindowOps* window)
{
    LoadPathSettings();
    if (window != nullptr)
        RestoreWindowGeometry(window->GetFrame(), wxASCII_STR("100"), wxASCII_STR("70"),
                              wxASCII_STR("700"), wxASCII_STR("565"));
    PSMap* map = run_->GetMap();
    wxString low = readSegment(kSegmentLow, wxASCII_STR("00"));
    map->SetMailingSegmentLow(WxToWin1252(low).c_str());
    wxString high = readSegment(kSegmentHigh, wxASCII_STR("ZZ"));
    map->SetMailingSegmentHigh(WxToWin1252(high).c_str());
    std::string current = WxToWin1252(readSegment(kSegment, wx(map->GetMailingSegmentLow())));
    std::string lowText = map->GetMailingSegmentLow().c_str();
    std::string highText = map->GetMailingSegmentHigh().c_str();
    if (!(lowText == "00" && highText == "00")) {
        if (current < lowText)
            current = lowText;
        else if (current > highText)
            current = highText;
    }
    map->SetMailingSegment(current.c_str());
}

void Orvsort::SaveSettings()
{
    if (topIsMain()) {
        SavePathSettings(window_->GetPathList());
        SaveWindowGeometry(window_->GetFrame());
    }
    if (run_) {
        WriteConfigText(wxASCII_STR(kSegmentLow), run_->GetMap()->GetMailingSegmentLow().c_str());
        WriteConfigText(wxASCII_STR(kSegmentHigh), run_->GetMap()->GetMailingSegmentHigh().c_str());
    }
    if (window_ != nullptr && GetLLPSStore().getNumLLPS() > 0) {
        KPString code = window_->GetMailingSegment(KPString()).upper();
        WriteConfigText(wxASCII_STR(kSegment), code.c_str());
    }
}

void Orvsort::SavePathSettings(std::shared_ptr<RefreshDirList> paths)
{
    if (!paths)
        return;
    for (int i = 0; i < paths->GetPropertyCount(); ++i)
        if (paths->GetPropertyName(i) == kDefaultSetupPath)
            WriteConfigString(wxASCII_STR(kDefaultSetupPath), PathToWx(paths->GetPathAt(i).c_str()));
}

void Orvsort::SettingsChanged()
{
    if (topIsMain())
        SavePathSettings(window_->GetPathList());
    runmode_.SettingsChanged();
}

void Orvsort::ResetCosts(wxWindow* parent)
{
    if (ShowQuestionBox(wxID_OK, parent, wxASCII_STR(kResetCosts), AppName, wxYES_NO) != wxID_YES)
        return;
    wxBusyCursor busy;
    try {
        LLPSStore& store = GetLLPSStore();
        store.resetCosts();
        for (int i = 0; i < store.getNumLLPS(); ++i) {
            LLPS* service = store.getLLPS(i);
            for (int p = 0; p < service->GetNumParameters(); ++p) {
                PSPARAM param;
                service->GetParameter(param, p);
                DeleteConfigEntry(wx(param.name));
            }
        }
    } catch (const TWKEx& e) {
        ShowErrorBoxFull(0, parent, wx(e.GetText()), AppName, 0);
    }
}

void Orvsort::DispatchPending()
{
    // A run ends at an ending signal as at Stop, between records.
    if (g_endingSignal != 0 && runmode_.IsRunning())
        runmode_.Interrupt();
    if (wxTheApp == nullptr)
        return;
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
}

/* Start-up. */

void Orvsort::LoadServices(StartupSplash* splash)
{
    LLPSStore& store = GetLLPSStore();
    for (int i = 0; i < store.getNumLLPS(); ++i) {
        LLPS* service = store.getLLPS(i);
        KPString name = service->GetName();
        try {
            if (i > 0)
                service->SetLookupHandle(store.getLLPS(i - 1)->GetLookupHandle());
            if (splash != nullptr)
                splash->SetText(wxASCII_STR(kLoading) + wx(name));
            service->Init(store.getDataDir().c_str());
            GetPManager().addLLPS(*service, i);
        } catch (const TWKEx& e) {
            // A sort-data file that cannot be opened: the operator corrects
            // the data directories in the preferences. Unattended, nobody
            // can, and services left uninitialised must not run: the
            // start-up ends.
            if (std::strstr(e.GetText(), kErrorOpening) == nullptr || options.autorun)
                throw;
            // The message and the preferences belong to the main window,
            // which must be on the screen to be their parent.
            if (topIsMain())
                ShowOnScreen(window_->GetFrame());
            ShowErrorBox(topWindow(), wx(e.GetText()));
            if (topIsMain())
                window_->OpenPreferences();
            return;
        }
    }
}

bool Orvsort::InitServices(MainWindowOps* window)
{
    window_ = window;
    boundLockWaits();
    std::unique_ptr<StartupSplash> splash = options.showSplash ? CreateSplash() : nullptr;
    GetPManager().setHideAdvanced(false);
    LLPSStore& store = GetLLPSStore();
    // A plug-in may be stopped while it loads or starts (PluginStopRequested).
    struct Loading {
        Orvsort& hub;
        // Start-up comes before the main loop runs: the window that can stop
        // the loading is served by a loop of its own.
        std::unique_ptr<wxGUIEventLoop> loop;
        std::unique_ptr<wxEventLoopActivator> active;
        explicit Loading(Orvsort& h) : hub(h)
        {
            hub.loading_ = true;
            hub.loadStopped_ = false;
            hub.loadStart_ = std::chrono::steady_clock::now();
            if (wxTheApp != nullptr && wxEventLoopBase::GetActive() == nullptr) {
                loop = std::make_unique<wxGUIEventLoop>();
                active = std::make_unique<wxEventLoopActivator>(loop.get());
            }
        }
        ~Loading()
        {
            hub.loading_ = false;
            if (hub.loadingWindow_ != nullptr)
                hub.loadingWindow_->Destroy();
            hub.loadingWindow_ = nullptr;
        }
    };
    auto loading = std::make_unique<Loading>(*this);
    store.load(WxToPath(options.defFile).c_str());
    run_ = std::make_shared<PSRun>(runmode_, store, GetPManager());
    run_->SetWarningHandler([this](const char* text) {
        ShowWarningBox(window_ != nullptr ? window_->GetFrame() : nullptr, wx(text), wxOK);
    });
    LoadSettings(window);
    LoadServices(splash.get());
    loading.reset();
    splash_ = std::move(splash);
    if (window != nullptr)
        window->BuildServiceNotebook();
    if (LLPS* first = store.getFirstLLPS()) {
        store.setBITS(0, false);
        store.setMainLLPS(first);
        // The welcome line and the Reports, Tools and Export menus show the
        // main service from the start, not only after a setup is loaded.
        if (window != nullptr)
            window->SelectMainService(KPString());
    }
    if (window != nullptr) {
        window->ResetParameterControls(false);
        window->RefreshAllParameterPanels();
    }
    run_->GetMap()->RefreshFields();
    run_->RefreshAll();
    if (window != nullptr)
        window->LoadReportSettings();
    run_->GetOutput()->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
    if (window != nullptr)
        window->SetRunning(false);
    run_->SetModified(false);
    if (window != nullptr) {
        if (options.hide)
            window->GetFrame()->Iconize(true);
        if (store.getNumLLPS() > 0)
            window->ShowMailingSegment(store.getMainName(), run_->GetMap()->GetMailingSegment());
    }
    runmode_.Reset();
    return true;
}

std::unique_ptr<StartupSplash> Orvsort::CreateSplash()
{
    return nullptr;
}

void Orvsort::ShowMainWindow()
{
    // Such a run starts at the main loop's first pass and the window waits
    // for it until the program ends: drawn ready and then again greyed a
    // moment later, the window would be styled, laid out and drawn twice,
    // once in a state nobody can use.
    if (MustEndByItself())
        window_->SetBusy(true);
    ShowOnScreen(window_->GetFrame());
}

void Orvsort::RaiseSplash()
{
    if (splash_)
        splash_->Raise();
    splash_.reset();
}
