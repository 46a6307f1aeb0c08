// What the application object needs of its main window. The window
// (mainwindow/) implements it; the application reaches the window only
// through these operations, so app/ never includes the window's folder.
//
// Pages are the service notebook's pages, one per loaded service; n = -1
// stands for the selected page. Names are services' names (LLPS::GetName).
#ifndef APP_MAINWINDOWOPS_H
#define APP_MAINWINDOWOPS_H

#include <memory>

#include "core/kpstring.h"

class ParamControls;
class PSRun;
class RefreshDirList;
class RunInfo;
class WRun;
class wxFrame;
class wxString;

class MainWindowOps {
public:
    virtual ~MainWindowOps() = default;

    virtual wxFrame* GetFrame() = 0;

    // Service notebook and parameters.
    virtual void BuildServiceNotebook() = 0;
    // Every control back to its start state: the unset placeholder, or the
    // default for an advanced parameter; keep-value parameters only with all.
    virtual void ResetParameterControls(bool all) = 0;
    virtual void RefreshAllParameterPanels() = 0;
    virtual void RefreshParameterPanel(int n) = 0;
    virtual void RefreshCurrentServicePage() = 0;
    virtual void TransferParametersFromWindow() = 0;
    virtual bool HasUnfinishedParameters() = 0;
    virtual bool HasOutOfRangeParameters() = 0;
    // A non-empty name makes that service the main and only selected one;
    // always redraws the page marks, the welcome text and the service menus.
    virtual void SelectMainService(const KPString& name) = 0;
    virtual void ShowMailingSegment(const KPString& service, const KPString& code) = 0;
    virtual KPString GetMailingSegment(const KPString& service) = 0;
    // The parameter controls of a page as the setup file reads and writes
    // them; null when there is no such page. Owned by the window.
    virtual ParamControls* GetServicePageControls(int n) = 0;
    virtual ParamControls* GetServicePageControlsByName(const KPString& service) = 0;

    // Setup file state.
    virtual bool HasSetupPath() = 0;
    virtual void SetSetupPath(const char* path) = 0;
    virtual void ClearSetupPath() = 0;
    virtual KPString GetSetupPath() = 0;
    virtual void UpdateFileHistory(const char* path, const char* oldPath) = 0;
    virtual void AddPathProperty(const char* name, const char* value) = 0;
    virtual std::shared_ptr<RefreshDirList> GetPathList() = 0;

    // Windows the application opens.
    virtual void ConfigureInputDatabase(std::shared_ptr<PSRun> run) = 0;
    virtual void ConfigureOutputDatabase(std::shared_ptr<PSRun> run) = 0;
    virtual void OpenPreferences() = 0;

    // State.
    virtual void LoadReportSettings() = 0;
    virtual void SetRunning(bool running) = 0;
    virtual void SetBusy(bool busy) = 0;
    virtual void SetStatus(const wxString& text) = 0;
    // Queues the Start command on the window; it runs from the event loop.
    virtual void PostStartRun() = 0;

    // The run's windows. ShowRunWindow raises an open run window, else
    // opens one on the run information (hidden: made but never shown);
    // GetRunPanel is null while none is open. EndRunDisplay turns the busy
    // state off and shows the run window as not running.
    virtual void CloseAuxWindows() = 0;
    // The Run Warnings report of the run's warnings, in a print preview
    // (also from Reports > Run Warnings). A window without it shows nothing.
    virtual void ShowRunWarnings() {}
    virtual void ShowRunWindow(std::shared_ptr<PSRun> run, std::shared_ptr<RunInfo> info, bool hidden) = 0;
    virtual WRun* GetRunPanel() = 0;
    virtual void CloseRunWindow() = 0;
    virtual void EndRunDisplay() = 0;
    // The window of unfinished parameters (unattended: set to their
    // defaults at once) and of out-of-range ones.
    virtual void ShowUnfinishedParameters(std::shared_ptr<PSRun> run, bool unattended) = 0;
    virtual void ShowOutOfRangeParameters(std::shared_ptr<PSRun> run) = 0;
    // The mapping windows, as if chosen from the menu.
    virtual void OpenInputMappings() = 0;
    virtual void OpenOutputMappings() = 0;
};

// Creates the program's main window; defined with the window (mainwindow/).
MainWindowOps* CreateMainWindow(int guiVersion);

#endif
