// The hub of the main program: what the main window, the run windows and
// the run reach through the application object. OrvsortV3 (orvsortv3.h) is
// the toolkit's application object built on it; the hub itself is a plain
// object so that the window tests can make one beside their own
// application.
//
// It holds the parsed command line, the run state, the run configuration
// (created by InitServices) and the flag that the loaded setup came from
// another version; it owns the setup commands (new, load, save), the
// registry settings it reads at start-up and writes at close, and the
// services' start-up (initialisation in store order with a shared lookup
// handle, registration of their parameters).
//
// The run (StartRun and what the Reports, Tools and Export menus call:
// PrepareReportView, ExportReport, RunToolByIndex, RunTool, RunExport) is
// in orvsortrun.cpp.
//
// Ownership: the hub owns its fields; the run configuration is shared (the
// getters hand out copies of the pointer). The main window is wx's, linked
// by AttachWindow and not owned. The services and the parameter registry are
// process-wide (GetLLPSStore, GetPManager).
#ifndef APP_ORVSORT_H
#define APP_ORVSORT_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/stagedoutput.h"
#include "app/ui/cmdline.h"
#include "core/kplist.h"
#include "core/kpstring.h"
#include "core/runmode.h"
#include "engine/pmanager.h"

class INIFile;
class LLPS;
class MainWindowOps;
class PSMap;
class PSRun;
class RunInfo;
struct RunOptions;
class RefreshDirList;
class wxString;
class wxWindow;

// The program's identity.
extern const char kProgramVersion[];   // "3.116.9"
extern const char kSetupStamp[];       // stamped on every saved setup file

// What start-up shows while the services load (the splash screen); null
// when there is none.
class StartupSplash {
public:
    virtual ~StartupSplash() = default;
    virtual void SetText(const wxString& text) = 0;
    // Above the main window once that is shown, when still open.
    virtual void Raise() = 0;
};

class Orvsort {
public:
    Orvsort();
    virtual ~Orvsort();
    Orvsort(const Orvsort&) = delete;
    Orvsort& operator=(const Orvsort&) = delete;

    // The hub of this process (the last one made); null before.
    static Orvsort* Get();

    void AttachWindow(MainWindowOps* window) { window_ = window; }
    MainWindowOps* GetWindow() const { return window_; }

    // Setup commands. NewSetup: false when the operator declined one of its
    // questions. LoadSetup: true when the file was loaded; it reports its
    // own failures. SaveSetup throws TWKEx to its caller.
    virtual bool NewSetup();
    // Reads the file as a setup of this program before anything is thrown
    // away: false, with the reason shown, when it is not one.
    bool CheckSetupFile(const char* path);
    virtual bool LoadSetup(const char* path);
    virtual void SaveSetup(const char* path);

    virtual std::shared_ptr<PSRun> GetRun() { return run_; }
    virtual void SetStateFlag(int index, bool on);
    bool GetStateFlag(int index) const;
    virtual Runmode& GetRunmode() { return runmode_; }
    bool IsSetupFromOtherVersion() const { return otherVersion_; }

    // For the About box: each service's version, the main service's cost
    // file version, the data-file versions without repeats; the engine's and
    // the merge sort's versions; the cost file's version.
    virtual void GetServiceVersions(KPList<KPString>& lines);
    virtual void GetEngineVersions(KPList<KPString>& lines);
    virtual void GetCostVersions(KPList<KPString>& lines);
    virtual KPString GetMainServiceName();
    virtual void GetCostTables(KPList<PManagerHelper::t_table>& tables);
    // A new list, owned by the caller.
    virtual KPList<PManagerHelper::t_element>* GetCostElements(const char* table);

    // The run: StartRun is its boundary (errors, the unattended end), DoRun
    // its body (false when a check or the operator stopped it); the checks
    // and confirmations before it answer false to stop the run.
    virtual void StartRun();
    bool DoRun();
    bool ConfirmServiceSettings(LLPS& main, PSMap& map, const std::vector<int>& selected);
    bool ConfirmAdvancedParameters();
    bool ConfirmServiceDeclaration(LLPS& main);
    bool CheckServiceMappings();
    void boundLockWaits();
    bool PrepareRun();
    bool CheckDatabasesAndLinks();
    // A setup whose existing-output question was cancelled at its load asks
    // it again before a run writes to that table (when it still exists):
    // true once answered Overwrite or Append; otherwise nothing runs (Select
    // Different File opens the output window).
    bool SettleExistingOutput();
    KPString GetOutputDirectory();
    KPString GetExportDirectory() { return GetOutputDirectory(); }
    std::shared_ptr<RunInfo> GetRunInfo() const { return runInfo_; }
    RunOptions GetRunOptions() const;
    // A tool's program is waited for as the plug-in expects, while the
    // windows go on painting and take no input (WaitServingWindows).
    virtual void RunTool(const char* name);
    virtual void RunToolByIndex(int index);
    // waitpid for one child that serves the windows' events meanwhile;
    // WaitForTool serves none. An ending signal that comes meanwhile is
    // passed on to the child, which is still waited for.
    static int WaitServingWindows(int pid, int* status);
    static int WaitForTool(int pid, int* status);
    // A report or PDF of the main service: the service's own, made from
    // the figures of this session's last run that went through; for a
    // service that holds none (no run yet, or the last one stopped or
    // failed), the file the last run wrote into the report folder; without
    // one, the operator is told that no run has made it yet. A report comes
    // back as a template (true; fromFile when it is a saved file's text),
    // a PDF is shown here (false), as is the word that there is none.
    virtual bool PrepareReportView(int item, KPString& title, KPString& text, bool* fromFile = nullptr);
    virtual void ExportReport(int item, wxWindow* parent);
    virtual void RunExport(int index, wxWindow* parent);

    // Registry settings.
    virtual void ResetCosts(wxWindow* parent);
    virtual void SaveSettings();
    virtual void SavePathSettings(std::shared_ptr<RefreshDirList> paths);
    // Applied preferences: the path settings are saved, the setup counts as changed.
    virtual void SettingsChanged();
    virtual void DispatchPending();

    // A run that must end by itself (autorun with die or kill): nothing
    // may wait for a person.
    bool MustEndByItself() const { return options.EndsByItself(); }

    // SIGTERM and SIGINT, caught for a run that must end by itself: the
    // handler only records the signal; the run and the plug-ins notice it
    // where they serve window events, and the run looks once more before
    // it puts its files in place. The text says which ended the run, or,
    // after the run went through, that it went through before the signal
    // ended the program; empty while none came.
    // They are caught from the program's start (CatchEndingSignals); a
    // program that a person ends gets their default action back
    // (ReleaseEndingSignals, which ends it at once when one came already).
    // FinalStatus is the status the program ends with: `code`, or the
    // ended-run status (the signal told) when a signal came and `code` says
    // success; a signal after it ends nothing.
    static void CatchEndingSignals();
    static void ReleaseEndingSignals();
    static int FinalStatus(int code);
    static KPString EndingSignalText(bool runWentThrough = false);
    // The ending signal that came, or 0.
    static int EndingSignalNumber();

    // Asked by the plug-ins every few thousand steps of script
    // (PS_SetStopCheck), but acted on only while a run's working steps or
    // the loading of the services go on: serves pending window events and
    // answers whether the run was stopped, the loading window's Stop was
    // pressed or an ending signal came. Elsewhere a plug-in is never
    // interrupted, so no window event runs in the middle of a window's own
    // call into a plug-in.
    bool PluginStopRequested();

    // Start-up, after the main window exists (always true; failures throw).
    bool InitServices(MainWindowOps* window);
    void LoadServices(StartupSplash* splash);
    void LoadSettings(MainWindowOps* window);
    void LoadPathSettings();
    // The main window on the screen, waited for (ShowOnScreen). A run that
    // ends by itself holds the window busy from this first showing.
    void ShowMainWindow();
    // The splash screen, when still open, above the main window just shown
    // (which appeared above it); the hub lets go of it then.
    void RaiseSplash();

    CmdLineOptions options;
    int guiVersion;

    // The directory list the services are looked for in: PATH's
    // directories (empty ones skipped), the installation directory, the
    // program's directory.
    static std::vector<std::string> BuildSearchPath(const char* pathVariable,
                                                    const std::string& installDir,
                                                    const std::string& programDir);

protected:
    // The splash screen shown while the services load; none here.
    virtual std::unique_ptr<StartupSplash> CreateSplash();
    // The main window's frame, or the top window; may be null.
    wxWindow* topWindow() const;
    bool topIsMain() const;
    void setTitle(const wxString& title);
    void setFileTitle(const char* path);
    // Ends the process at once after the output table is closed and the
    // services have closed their files; tests replace it.
    virtual void ExitNow(int code);
    // An unattended run that ends on a failure repeats its reason, the last
    // message it traced, on standard error (once; nothing when it was told
    // there already).
    void TellFailure();
    bool failureTold_ = false;
    // After a run went through: when an ending signal came, says so and
    // ends the program as an ended run (true; ExitNow may return in tests).
    bool endAfterRunIfSignalled();

    MainWindowOps* window_;
    Runmode runmode_;
    std::shared_ptr<PSRun> run_;
    bool otherVersion_;
    // The question about the existing output the setup loaded is still
    // open; it is the output as loaded while the run's count of output
    // changes is still undecidedAt_.
    bool outputUndecided_ = false;
    unsigned undecidedAt_ = 0;
    std::vector<bool> stateFlags_;
    std::shared_ptr<RunInfo> runInfo_;
    long lastDuration_ = 0;
    std::unique_ptr<StartupSplash> splash_;
    // The output the current run writes beside the previous one; put in
    // place when the run went through, dropped otherwise.
    std::unique_ptr<StagedOutput> staged_;
    void dropStagedOutput();

    // The services whose reports hold the figures of this session's last
    // run that went through; empty before one and after a run that did not.
    std::vector<int> reportedServices_;
    bool mainHoldsRunReports() const;
    // The last run's file of a report or PDF of the main service, or empty
    // after the operator was told that no run has made one yet.
    std::string lastRunReportFile(LLPS& main, const KPString& name, bool isReport, wxWindow* parent);
    // A run that did not go through lets go of what the services keep
    // between its steps (their work files above all) at once.
    void releaseServiceWork();
    // The run got past its checks into its working steps.
    bool workBegun_ = false;
    // Tells the warnings of the run that ended: in the trace, and in the
    // Run Warnings report when the run was attended.
    void tellRunWarnings();

    // Where a plug-in may be stopped (PluginStopRequested).
    bool inRunSteps_ = false;
    bool loading_ = false;
    // A tool the program started runs: the program does not end before it.
    bool toolRunning_ = false;

private:
    class LoadingWindow;
    static int waitForTool(int pid, int* status, bool serveWindows);
    // True when the setup file names this program (or its former name);
    // otherwise says so in an error box.
    bool ownProduct(const INIFile& file);
    // "Output table ... already exists": the answer's number in kOutputChoices.
    int askExistingOutput(wxWindow* parent);
    // Shown once loading has lasted a while, so a plug-in that never
    // finishes loading can be stopped; null otherwise.
    LoadingWindow* loadingWindow_ = nullptr;
    bool loadStopped_ = false;
    std::chrono::steady_clock::time_point loadStart_{};
    std::chrono::steady_clock::time_point lastStopPoll_{};
};

#endif
