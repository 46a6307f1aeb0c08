// The main window of quorrasort: menus, one tool bar, the service notebook
// (one page per loaded service, each a book of parameter tables) and a
// one-field status line. Commands call the application's hub (app/ui/orvsort.h)
// or open an auxiliary window; the hub drives the window through
// MainWindowOps.
//
// OrvSortBase lays the frame out and connects each command to a handler
// whose default lets the event pass on; OrvSortMainWindow overrides them and
// keeps the window's state.
//
// Auxiliary windows are top-level frames with this window as parent, one per
// kind; a repeated command raises the open one. The frame clears its record
// when it is destroyed.
//
// Ownership: wx owns the frame and everything in it. The page controls are
// owned here; the path list is shared with the hub.
#ifndef MAINWINDOW_MAINWINDOW_H
#define MAINWINDOW_MAINWINDOW_H

#include <memory>
#include <vector>

#include <wx/cmndata.h>
#include <wx/filehistory.h>
#include <wx/fontdata.h>
#include <wx/frame.h>
#include <wx/imaglist.h>

#include "app/mainwindowops.h"
#include "core/kpstring.h"
#include "mainwindow/helpbook.h"
#include "mainwindow/helpkeys.h"
#include "mainwindow/toolicons.h"

class LLPS;
class PageParamControls;
class RefreshableFrame;
class RefreshableNotebook;
class RefreshDirList;
class SetupSummary;
class wxBookCtrlBase;
class wxBookCtrlEvent;
class wxMenu;
class wxNotebook;
class wxToolBar;

class OrvSortBase : public wxFrame {
public:
    // Fixed command ids of the menus and tools.
    enum {
        NewSetup = 7001, LoadSetup, SaveSetup, SaveSetupAs, SelectInput, SelectOutput,
        PrinterFont, PageSetup, Exit, InputMappings, OutputMappings, Preferences, StartRun,
        AdvancedRunOptions, HelpContents, About, RunWarnings,
        ToolNew = 7101, ToolLoad, ToolSave, ToolInput, ToolOutput, ToolMapIn, ToolMapOut, ToolStart,
        NotebookId = 7200,
        // Items of the Reports, Tools and Export menus: base + position.
        ViewItemBase = 7300, ExportReportItemBase = 7400, ToolItemBase = 7500,
        ExportItemBase = 7600, ItemRange = 99
    };

    // guiVersion 2: the small tool bar without texts; others the large one.
    explicit OrvSortBase(int guiVersion);

protected:
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnNewSetup(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLoadSetup(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSaveSetup(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSaveSetupAs(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSelectInputDatabase(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSelectOutputDatabase(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPrinterFont(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPageSetup(wxCommandEvent& event) { event.Skip(); }
    virtual void OnExit(wxCommandEvent& event) { event.Skip(); }
    virtual void OnInputMappings(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOutputMappings(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPreferences(wxCommandEvent& event) { event.Skip(); }
    virtual void OnStartRun(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAdvancedRunOptions(wxCommandEvent& event) { event.Skip(); }
    virtual void OnHelpContents(wxCommandEvent& event) { event.Skip(); }
    virtual void OnRunWarnings(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAbout(wxCommandEvent& event) { event.Skip(); }
    virtual void OnServicePageChanged(wxBookCtrlEvent& event) { event.Skip(); }

    wxMenu* fileMenu_;
    wxMenu* reportsView_;
    wxMenu* reportsExport_;
    wxMenu* toolsMenu_;
    wxMenu* exportMenu_;
    wxMenu* helpMenu_;
    wxToolBar* toolBar_;
    wxNotebook* notebook_;
    wxBoxSizer* sizer_;
};

class OrvSortMainWindow : public OrvSortBase, public MainWindowOps {
public:
    // The recent setup files: at most four, commands from 5051 on.
    enum { kHistoryMax = 4, kHistoryFirstId = 5051 };
    // The height of a parameter table's first rows, which the window keeps.
    enum { kLeastTableHeight = 150 };
    // Room the tool bar takes around its tools.
    enum { kToolBarPadding = 16 };

    // helpBook: the help book's file name, looked for along the search path
    // for services; a book not found is reported once.
    OrvSortMainWindow(int guiVersion, const wxString& helpBook);
    ~OrvSortMainWindow() override;

    // MainWindowOps.
    wxFrame* GetFrame() override { return this; }
    void BuildServiceNotebook() override;
    void ResetParameterControls(bool all) override;
    void RefreshAllParameterPanels() override;
    void RefreshParameterPanel(int n) override;
    void RefreshCurrentServicePage() override;
    void TransferParametersFromWindow() override;
    bool HasUnfinishedParameters() override;
    bool HasOutOfRangeParameters() override;
    void SelectMainService(const KPString& name) override;
    void ShowMailingSegment(const KPString& service, const KPString& code) override;
    KPString GetMailingSegment(const KPString& service) override;
    ParamControls* GetServicePageControls(int n) override;
    ParamControls* GetServicePageControlsByName(const KPString& service) override;
    bool HasSetupPath() override { return !setupPath_.empty(); }
    void SetSetupPath(const char* path) override { setupPath_ = path; }
    void ClearSetupPath() override { setupPath_.clear(); }
    KPString GetSetupPath() override { return KPString(setupPath_.c_str()); }
    void UpdateFileHistory(const char* path, const char* oldPath) override;
    void AddPathProperty(const char* name, const char* value) override;
    std::shared_ptr<RefreshDirList> GetPathList() override { return paths_; }
    void ConfigureInputDatabase(std::shared_ptr<PSRun> run) override;
    void ConfigureOutputDatabase(std::shared_ptr<PSRun> run) override;
    void OpenPreferences() override;
    void LoadReportSettings() override;
    void SetRunning(bool running) override;
    void SetBusy(bool busy) override;
    void SetStatus(const wxString& text) override;
    void PostStartRun() override;
    void CloseAuxWindows() override;
    void ShowRunWarnings() override;
    void ShowRunWindow(std::shared_ptr<PSRun> run, std::shared_ptr<RunInfo> info, bool hidden) override;
    WRun* GetRunPanel() override;
    void CloseRunWindow() override;
    void EndRunDisplay() override;
    void ShowUnfinishedParameters(std::shared_ptr<PSRun> run, bool unattended) override;
    void ShowOutOfRangeParameters(std::shared_ptr<PSRun> run) override;
    void OpenInputMappings() override;
    void OpenOutputMappings() override;
    RefreshableFrame* GetInputMappingsWindow() const { return inputMapFrame_; }
    RefreshableFrame* GetRunWindow() const { return runFrame_; }
    RefreshableFrame* GetUnfinishedWindow() const { return unfinishedFrame_; }
    RefreshableFrame* GetOutOfRangeWindow() const { return outOfRangeFrame_; }

    // The parameter book of page n (-1: the selected page, page 0 when none
    // is selected); null when there is no page.
    wxBookCtrlBase* GetServicePage(int n);
    wxBookCtrlBase* GetServicePageByName(const KPString& name);
    void AddParameterPage(const KPString& service, wxBookCtrlBase* book);
    KPString GetPathProperty(const char* name);
    // Names the help book, read when help is first asked for (its contents
    // and index take a while); a book that is not there is reported at once,
    // one that cannot be read when it is first asked for.
    void AddHelpBook(const wxString& path);

    // The service menus, rebuilt from the main service.
    void FillReportMenus(LLPS& service);
    void FillToolsMenu(LLPS& service);
    void FillExportMenu(LLPS& service);

    // The path the help book was found at (empty when not found).
    wxString GetHelpBookPath() const { return helpBookPath_; }
    // The help, its book read.
    wxHtmlHelpController& GetHelpController();
    RefreshableFrame* GetAdvancedWindow() const { return advancedFrame_; }
    const wxFileHistory& GetFileHistory() const { return history_; }
    RefreshableNotebook* GetPreferencesWindow() const { return prefs_; }
    int GetPageOfService(const KPString& name) const;
    int GetServiceIndexOfPage(int page) const;
    wxFont& GetReportFont() { return reportFont_; }
    wxPrintData& GetPrintData() { return printData_; }

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnNewSetup(wxCommandEvent& event) override;
    void OnLoadSetup(wxCommandEvent& event) override;
    void OnSaveSetup(wxCommandEvent& event) override;
    void OnSaveSetupAs(wxCommandEvent& event) override;
    void OnSelectInputDatabase(wxCommandEvent& event) override;
    void OnSelectOutputDatabase(wxCommandEvent& event) override;
    void OnPrinterFont(wxCommandEvent& event) override;
    void OnPageSetup(wxCommandEvent& event) override;
    void OnExit(wxCommandEvent& event) override;
    void OnInputMappings(wxCommandEvent& event) override;
    void OnOutputMappings(wxCommandEvent& event) override;
    void OnPreferences(wxCommandEvent& event) override;
    void OnStartRun(wxCommandEvent& event) override;
    void OnAdvancedRunOptions(wxCommandEvent& event) override;
    void OnHelpContents(wxCommandEvent& event) override;
    void OnRunWarnings(wxCommandEvent& event) override;
    void OnAbout(wxCommandEvent& event) override;
    void OnServicePageChanged(wxBookCtrlEvent& event) override;

    void OnViewReportItem(wxCommandEvent& event);
    void OnExportReportItem(wxCommandEvent& event);
    void OnToolItem(wxCommandEvent& event);
    void OnExportItem(wxCommandEvent& event);

private:
    // True when the setup was written; false after a failure (shown) or a
    // cancelled file selector.
    bool saveAs();
    bool saveSetup();
    // Puts the recent files between "Page Setup..." and the separator before
    // "E&xit"; the menu ends with a separator and "E&xit" either way.
    void layoutFileHistory();
    // Enables the menus that have items (on), or none (off).
    void enableMenus(bool on);
    void onFileHistory(wxCommandEvent& event);
    void showTables(const wxString& title);
    // Opens (or raises) the setup-editing frame of the record; make builds
    // the panel inside the new frame.
    template <class Make>
    void openSetupFrame(RefreshableFrame** record, const wxString& title, Make make);
    wxWindow* findControl(wxWindow* below, int element);
    wxWindow* mailingSegmentControl(const KPString& service);
    void markPages();
    // The picture of kind for a tab, drawn with the other marks the first
    // time one is asked for; its index in images_.
    int tabPicture(TabPicture kind);
    wxSize leastClientSize();
    void showUnset(RefreshableFrame*& record, int kind, const char* title, std::shared_ptr<PSRun> run,
                   bool unattended);

    int guiVersion_;
    std::string setupPath_;
    std::shared_ptr<RefreshDirList> paths_;
    // The setup file's view of each page's parameter book.
    std::vector<std::pair<wxWindow*, std::unique_ptr<PageParamControls>>> pageControls_;
    RefreshableFrame* advancedFrame_;
    wxFileHistory history_{kHistoryMax, kHistoryFirstId};
    RefreshableNotebook* prefs_ = nullptr;
    RefreshableFrame* inputDBFrame_ = nullptr;
    RefreshableFrame* outputDBFrame_ = nullptr;
    RefreshableFrame* inputMapFrame_ = nullptr;
    RefreshableFrame* outputMapFrame_ = nullptr;
    RefreshableFrame* runFrame_ = nullptr;
    WRun* runPanel_ = nullptr;
    RefreshableFrame* unfinishedFrame_ = nullptr;
    RefreshableFrame* outOfRangeFrame_ = nullptr;
    SetupSummary* summary_;
    HelpBookController help_;
    wxString helpBookPath_;
    bool helpBookRead_ = false;   // help_ was given the book (or failed to read it)
    std::unique_ptr<HelpKeyFilter> helpKeys_;   // F1 in the program's other windows
    wxFont reportFont_;
    wxFontData fontData_;
    wxPrintData printData_;
    wxImageList images_;
    std::vector<int> toolIndexes_;   // the tool each Tools item stands for
    bool closeAfterRun_ = false;     // exit chosen while a run was active
    bool busy_ = false;              // a run holds the window (SetBusy)
};

// The program's main window (the hub's factory, see app/mainwindowops.h).
MainWindowOps* CreateMainWindow(int guiVersion);

#endif
