#include "mainwindow/mainwindow.h"

#include <wx/html/helpfrm.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/weakref.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "app/ui/orvsort.h"
#include "app/psrun.h"
#include "app/ui/printouts.h"
#include "app/ui/reportsettings.h"
#include "app/ui/toolkitlinks.h"
#include "app/ui/wadvanced.h"
#include "app/ui/wrun.h"
#include "core/dat.h"
#include "core/refresh.h"
#include "core/twkex.h"
#include "engine/llpsstore.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/regconfig.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/refreshpanel.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "mainwindow/onlinehelp.h"
#include "app/ui/pageparams.h"
#include "guitoolkit/refreshnotebook.h"
#include "guitoolkit/wdirselector.h"
#include "mainwindow/dbselect.h"
#include "mainwindow/sortprefs.h"
#include "mainwindow/inputmap.h"
#include "mainwindow/outputmap.h"
#include "mainwindow/setupsummary.h"
#include "mainwindow/toolicons.h"

namespace {

const char kDefaultSetupPath[] = "Default Setup Path";
const char kSetupFilter[] = "Setup Files (*.twk)|*.twk";
const char kFailedHelp[] = "Failed getting helpfile";
const char kRunningExit[] = "Do you want to exit the program whilst running a job?";
const char kRunningChoices[] = "Continue Running|Exit Program";
const char kSaveChanged[] = "Save changed setup?";
const char kUnableDialog[] = "Unable to initialise dialog: ";
const char kSecondAboutLine[] = "Mailing preparation for the downstream operator";
enum { EXIT_PROGRAM = 2 };

wxString wx(const KPString& text) { return Win1252ToWx(text.c_str()); }

struct ToolSpec {
    int id;
    ToolPicture picture;
    const char* label;
    const char* tip;
};

const ToolSpec kTools[] = {
    { OrvSortBase::ToolNew, ToolPicture::New, "New", "New Setup" },
    { OrvSortBase::ToolLoad, ToolPicture::Load, "Load", "Load Setup" },
    { OrvSortBase::ToolSave, ToolPicture::Save, "Save", "Save Setup" },
    { OrvSortBase::ToolInput, ToolPicture::Input, "Input", "Select Input Database" },
    { OrvSortBase::ToolOutput, ToolPicture::Output, "Output", "Select Output Database" },
    { OrvSortBase::ToolMapIn, ToolPicture::MapIn, "MapIn", "Input Mappings" },
    { OrvSortBase::ToolMapOut, ToolPicture::MapOut, "MapOut", "Output Mappings" },
    { OrvSortBase::ToolStart, ToolPicture::Start, "Start", "Start Run" },
};

} // namespace

/* The frame layout. */

OrvSortBase::OrvSortBase(int guiVersion)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxSize(750, 610),
              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL, wxASCII_STR("frame"))
{
    fileMenu_ = new wxMenu;
    fileMenu_->Append(NewSetup, wxASCII_STR("&New Setup\tCtrl+N"));
    fileMenu_->Append(LoadSetup, wxASCII_STR("&Load Setup...\tCtrl+O"));
    fileMenu_->Append(SaveSetup, wxASCII_STR("&Save Setup...\tCtrl+S"));
    fileMenu_->Append(SaveSetupAs, wxASCII_STR("Save Setup &As..."));
    fileMenu_->AppendSeparator();
    fileMenu_->Append(SelectInput, wxASCII_STR("Select &Input Database..."));
    fileMenu_->Append(SelectOutput, wxASCII_STR("Select O&utput Database..."));
    fileMenu_->AppendSeparator();
    fileMenu_->Append(PrinterFont, wxASCII_STR("&Printer Font..."));
    fileMenu_->Append(PageSetup, wxASCII_STR("Pa&ge Setup..."));
    fileMenu_->AppendSeparator();
    fileMenu_->Append(Exit, wxASCII_STR("E&xit"));

    auto* settings = new wxMenu;
    settings->Append(InputMappings, wxASCII_STR("&Input Mappings..."));
    settings->Append(OutputMappings, wxASCII_STR("&Output Mappings..."));
    settings->AppendSeparator();
    settings->Append(Preferences, wxASCII_STR("&Preferences...\tAlt+F7"));

    auto* run = new wxMenu;
    run->Append(StartRun, wxASCII_STR("&Start Coding...\tF5"));
    run->AppendSeparator();
    run->Append(AdvancedRunOptions, wxASCII_STR("&Advanced Run Options..."));

    auto* reports = new wxMenu;
    reportsView_ = new wxMenu;
    reportsExport_ = new wxMenu;
    reports->AppendSubMenu(reportsView_, wxASCII_STR("&View"));
    reports->AppendSubMenu(reportsExport_, wxASCII_STR("&Export"));
    reports->AppendSeparator();
    reports->Append(RunWarnings, wxASCII_STR("Run &Warnings..."));
    toolsMenu_ = new wxMenu;
    exportMenu_ = new wxMenu;

    helpMenu_ = new wxMenu;
    helpMenu_->Append(HelpContents, wxASCII_STR("&Contents\tF1"));
    helpMenu_->Append(About, wxASCII_STR("A&bout"));

    auto* bar = new wxMenuBar;
    bar->Append(fileMenu_, wxASCII_STR("&File"));
    bar->Append(settings, wxASCII_STR("&Settings"));
    bar->Append(run, wxASCII_STR("R&un"));
    bar->Append(reports, wxASCII_STR("&Reports"));
    bar->Append(toolsMenu_, wxASCII_STR("&Tools"));
    bar->Append(exportMenu_, wxASCII_STR("E&xport"));
    bar->Append(helpMenu_, wxASCII_STR("&Help"));
    SetMenuBar(bar);

    // Only the tool bar of the chosen layout is built.
    bool small = guiVersion == 2;
    long style = wxTB_FLAT | wxTB_HORIZONTAL | wxTB_DOCKABLE | (small ? 0 : wxTB_TEXT);
    toolBar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, style,
                             wxASCII_STR("toolbar"));
    wxSize iconSize = small ? wxSize(16, 15) : wxSize(32, 30);
    toolBar_->SetToolBitmapSize(iconSize);
    for (const ToolSpec& t : kTools) {
        toolBar_->AddTool(t.id, wxASCII_STR(t.label), DrawToolPicture(t.picture, iconSize.x, iconSize.y),
                          wxASCII_STR(t.tip));
        bool gap = t.id == ToolSave || t.id == ToolMapOut || (!small && t.id == ToolOutput);
        if (gap)
            toolBar_->AddSeparator();
    }
    toolBar_->Realize();
#ifdef __WXGTK__
    // GTK gives every tool the width of the widest ("MapOut"), which pushes
    // Start off a window of the default width into the overflow menu; each
    // tool takes its own width instead.
    GtkWidget* widget = toolBar_->GetHandle();
    if (widget != nullptr && !GTK_IS_TOOLBAR(widget) && GTK_IS_BIN(widget))
        widget = gtk_bin_get_child(GTK_BIN(widget));
    if (widget != nullptr && GTK_IS_TOOLBAR(widget)) {
        GtkToolbar* gtkBar = GTK_TOOLBAR(widget);
        for (int i = 0; i < gtk_toolbar_get_n_items(gtkBar); ++i)
            gtk_tool_item_set_homogeneous(gtk_toolbar_get_nth_item(gtkBar, i), FALSE);
    }
#endif

    sizer_ = new wxBoxSizer(wxVERTICAL);
    sizer_->Add(toolBar_, wxSizerFlags().Expand());
    notebook_ = new wxNotebook(this, NotebookId, wxDefaultPosition, wxDefaultSize, wxNB_NOPAGETHEME,
                               wxASCII_STR("notebook"));
    sizer_->Add(notebook_, wxSizerFlags(1).Expand().Border(wxTOP, 2));
    SetSizer(sizer_);

    CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY, wxASCII_STR("status_line"));
    Centre();

    Bind(wxEVT_CLOSE_WINDOW, &OrvSortBase::OnClose, this);
    auto command = [this](int id, void (OrvSortBase::*handler)(wxCommandEvent&)) {
        Bind(wxEVT_MENU, handler, this, id);
    };
    command(NewSetup, &OrvSortBase::OnNewSetup);
    command(ToolNew, &OrvSortBase::OnNewSetup);
    command(LoadSetup, &OrvSortBase::OnLoadSetup);
    command(ToolLoad, &OrvSortBase::OnLoadSetup);
    command(SaveSetup, &OrvSortBase::OnSaveSetup);
    command(ToolSave, &OrvSortBase::OnSaveSetup);
    command(SaveSetupAs, &OrvSortBase::OnSaveSetupAs);
    command(SelectInput, &OrvSortBase::OnSelectInputDatabase);
    command(ToolInput, &OrvSortBase::OnSelectInputDatabase);
    command(SelectOutput, &OrvSortBase::OnSelectOutputDatabase);
    command(ToolOutput, &OrvSortBase::OnSelectOutputDatabase);
    command(PrinterFont, &OrvSortBase::OnPrinterFont);
    command(PageSetup, &OrvSortBase::OnPageSetup);
    command(Exit, &OrvSortBase::OnExit);
    command(InputMappings, &OrvSortBase::OnInputMappings);
    command(ToolMapIn, &OrvSortBase::OnInputMappings);
    command(OutputMappings, &OrvSortBase::OnOutputMappings);
    command(ToolMapOut, &OrvSortBase::OnOutputMappings);
    command(Preferences, &OrvSortBase::OnPreferences);
    command(StartRun, &OrvSortBase::OnStartRun);
    command(ToolStart, &OrvSortBase::OnStartRun);
    command(AdvancedRunOptions, &OrvSortBase::OnAdvancedRunOptions);
    command(HelpContents, &OrvSortBase::OnHelpContents);
    command(RunWarnings, &OrvSortBase::OnRunWarnings);
    command(About, &OrvSortBase::OnAbout);
    // PostStartRun queues a button click with the Start tool's id.
    Bind(wxEVT_BUTTON, &OrvSortBase::OnStartRun, this, ToolStart);
    notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &OrvSortBase::OnServicePageChanged, this);
}

/* The main window. */

OrvSortMainWindow::OrvSortMainWindow(int guiVersion, const wxString& helpBook)
    : OrvSortBase(guiVersion),
      guiVersion_(guiVersion),
      paths_(std::make_shared<RefreshDirList>()),
      advancedFrame_(nullptr),
      summary_(nullptr),
      help_(this),
      images_(32, 32, true)
{
    SetTitle(AppName);
    if (guiVersion_ > 2) {
        // Every tab starts plain; the other pictures wait for a tab that
        // shows one (markPages).
        images_.Add(DrawTabPicture(TabPicture::Plain));
        notebook_->SetImageList(&images_);
    }
    notebook_->SetBackgroundColour(GetStatusBar()->GetBackgroundColour());
    if (AppIcon != nullptr)
        SetIcon(*AppIcon);
    help_.SetTitleFormat(AppName + wxASCII_STR(" Help - %s"));
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        // The recent files live at the program's own key, wherever another
        // reader of the settings left the current one.
        wxConfigPathChanger atRoot(config, wxASCII_STR("/"));
        history_.Load(*config);
    }
    layoutFileHistory();
    Bind(wxEVT_MENU, &OrvSortMainWindow::onFileHistory, this, kHistoryFirstId,
         kHistoryFirstId + kHistoryMax);
    Layout();

    // The book is a zip archive read through the archive file system.
    static bool archives = false;
    if (!archives) {
        wxFileSystem::AddHandler(new wxArchiveFSHandler);
        archives = true;
    }
    wxString found;
    for (const std::string& dir : SearchPath) {
        wxFileName candidate(PathToWx(dir), helpBook);
        if (candidate.FileExists()) {
            found = candidate.GetFullPath();
            break;
        }
    }
    AddHelpBook(found.empty() ? helpBook : found);
    helpKeys_ = std::make_unique<HelpKeyFilter>(this, [this](const wxString& topic, wxWindow* from) {
        wxHtmlHelpController& help = GetHelpController();
        if (topic.empty())
            help.DisplaySection(wx(GetOnlineHelpMap().GetName()));
        else
            help.Display(topic);
        // Asked from a window kept above the others (the database viewer),
        // the help is kept above too, or it would open out of sight.
        if (wxFrame* frame = help.GetFrame()) {
            long style = frame->GetWindowStyleFlag() & ~wxSTAY_ON_TOP;
            if (from != nullptr && from->HasFlag(wxSTAY_ON_TOP))
                style |= wxSTAY_ON_TOP;
            frame->SetWindowStyleFlag(style);
            frame->Raise();
        }
    });
}

OrvSortMainWindow::~OrvSortMainWindow()
{
    notebook_->SetImageList(nullptr);
    Orvsort* h = Orvsort::Get();
    if (h != nullptr && h->GetWindow() == this)
        h->AttachWindow(nullptr);
}

MainWindowOps* CreateMainWindow(int guiVersion)
{
    wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    return new OrvSortMainWindow(guiVersion, program.GetName() + wxASCII_STR(".htb"));
}

void OrvSortMainWindow::AddHelpBook(const wxString& path)
{
    if (!path.empty() && wxFileName::FileExists(path))
        helpBookPath_ = path;
    else
        ShowWarningBoxWithDefault(wxID_OK, this, wxASCII_STR(kFailedHelp), wxOK);
}

wxHtmlHelpController& OrvSortMainWindow::GetHelpController()
{
    if (!helpBookRead_ && !helpBookPath_.empty()) {
        helpBookRead_ = true;
        if (!help_.AddBook(wxFileName(helpBookPath_), false)) {
            helpBookPath_.clear();
            ShowWarningBoxWithDefault(wxID_OK, this, wxASCII_STR(kFailedHelp), wxOK);
        }
    }
    return help_;
}

void OrvSortMainWindow::LoadReportSettings()
{
    LoadReportPrintSettings(reportFont_, fontData_, printData_);
}

/* Setup files and closing. */

void OrvSortMainWindow::layoutFileHistory()
{
    // Everything after "Page Setup..." is rebuilt: the entries (after a
    // separator), then a separator and "E&xit".
    size_t after = 0;
    wxMenuItemList& items = fileMenu_->GetMenuItems();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->GetId() == PageSetup)
            after = i + 1;
    while (fileMenu_->GetMenuItemCount() > after)
        fileMenu_->Destroy(fileMenu_->FindItemByPosition(after));
    size_t n = history_.GetCount();
    if (n > 0)
        fileMenu_->AppendSeparator();
    for (size_t i = 0; i < n; ++i)
        fileMenu_->Append(kHistoryFirstId + static_cast<int>(i),
                          wxString::Format(wxASCII_STR("&%d %s"), static_cast<int>(i + 1),
                                           history_.GetHistoryFile(i)));
    fileMenu_->AppendSeparator();
    fileMenu_->Append(Exit, wxASCII_STR("E&xit"));
}

void OrvSortMainWindow::UpdateFileHistory(const char* path, const char*)
{
    // The history moves a known path to the top and drops the oldest
    // beyond four. An unattended run keeps the program's own list only: the
    // toolkit's list would also name the file in the desktop's recent files,
    // which no person at the desktop opened.
    if (TraceFilePath.empty())
        history_.AddFileToHistory(PathToWx(path));
    else
        history_.wxFileHistoryBase::AddFileToHistory(PathToWx(path));
    layoutFileHistory();
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        wxConfigPathChanger atRoot(config, wxASCII_STR("/"));
        // Every entry of the list moves down one when a new file comes to
        // its top: the entries go to the store together, not each alone.
        if (auto* store = dynamic_cast<RegistryConfig*>(config))
            store->HoldWrites();
        history_.Save(*config);
        config->Flush();
    }
}

void OrvSortMainWindow::onFileHistory(wxCommandEvent& event)
{
    size_t at = static_cast<size_t>(event.GetId() - kHistoryFirstId);
    if (at >= history_.GetCount())
        return;
    wxString path = history_.GetHistoryFile(at);
    if (path.empty())
        return;
    if (!hub().CheckSetupFile(WxToPath(path).c_str()) || !hub().NewSetup())
        return;
    hub().LoadSetup(WxToPath(path).c_str());
}

void OrvSortMainWindow::AddPathProperty(const char* name, const char* value)
{
    paths_->AddProperty(name, "", value, nullptr, false);
}

KPString OrvSortMainWindow::GetPathProperty(const char* name)
{
    return paths_->FindProperty(name) != nullptr ? paths_->GetPath(name) : KPString();
}

void OrvSortMainWindow::OnNewSetup(wxCommandEvent&)
{
    hub().NewSetup();
}

void OrvSortMainWindow::OnLoadSetup(wxCommandEvent&)
{
    wxFileDialog chooser(this, wxASCII_STR("Load Setup"), PathToWx(GetPathProperty(kDefaultSetupPath).c_str()),
                         wxString(), wxASCII_STR(kSetupFilter), wxFD_OPEN);
    CentreNativeDialog(&chooser);
    if (chooser.ShowModal() != wxID_OK)
        return;
    wxString path = chooser.GetPath();
    if (path.empty())
        return;
    // A file that is not a setup must not cost the loaded one.
    if (!hub().CheckSetupFile(WxToPath(path).c_str()) || !hub().NewSetup())
        return;
    try {
        hub().LoadSetup(WxToPath(path).c_str());
    } catch (const TWKEx& e) {
        // The load reports its own failures; what reaches here is the
        // re-save of an older setup the operator agreed to.
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}

void OrvSortMainWindow::OnSaveSetup(wxCommandEvent&)
{
    saveSetup();
}

bool OrvSortMainWindow::saveSetup()
{
    if (!HasSetupPath())
        return saveAs();
    try {
        hub().SaveSetup(setupPath_.c_str());
    } catch (const TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
        return false;
    }
    return true;
}

void OrvSortMainWindow::OnSaveSetupAs(wxCommandEvent&)
{
    saveAs();
}

bool OrvSortMainWindow::saveAs()
{
    // The chooser proposes the setup itself, in its own folder: offered the
    // bare name in the default setup folder, Return and Return (the
    // replace question defaults to Replace) would overwrite another job's
    // setup of the same name there. A setup never saved starts in the
    // default setup folder.
    wxString dir = PathToWx(GetPathProperty(kDefaultSetupPath).c_str());
    wxString name;
    if (!setupPath_.empty()) {
        wxFileName current(PathToWx(setupPath_));
        current.MakeAbsolute();
        dir = current.GetPath();
        name = current.GetFullName();
    }
    wxFileDialog chooser(this, wxASCII_STR("Save Setup"), dir, name, wxASCII_STR(kSetupFilter),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    CentreNativeDialog(&chooser);
    if (chooser.ShowModal() != wxID_OK)
        return false;
    wxString path = chooser.GetPath();
    if (path.empty())
        return false;
    if (!path.EndsWith(wxASCII_STR(".twk")))
        path += wxASCII_STR(".twk");
    try {
        hub().SaveSetup(WxToPath(path).c_str());
    } catch (const TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
        return false;
    }
    return true;
}

void OrvSortMainWindow::OnExit(wxCommandEvent&)
{
    Close(false);
}

void OrvSortMainWindow::OnClose(wxCloseEvent& event)
{
    bool veto = false;
    Orvsort* h = Orvsort::Get();
    if (h != nullptr) {
        Runmode& run = h->GetRunmode();
        bool skipQuestion = false;
        if (run.IsRunning()) {
            // The run is on the stack below this handler: it is stopped
            // here and the window closes once the run has unwound (see
            // EndRunDisplay), asking then about a changed setup.
            veto = true;
            skipQuestion = true;
            if (ShowChoiceBox(1, this, wxASCII_STR(kRunningExit), AppName, kRunningChoices,
                              TWK_ICONKIND_WARNING) == EXIT_PROGRAM) {
                run.Interrupt();
                if (WRun* panel = GetRunPanel())
                    panel->SetRunning(false);
                closeAfterRun_ = true;
            }
        }
        if (!skipQuestion && (run.changeMode == 2 || run.changeMode == 3)) {
            int answer = ShowMessageBox(wxID_NO, this, wxASCII_STR(kSaveChanged), AppName,
                                        wxYES_NO | wxCANCEL | wxICON_EXCLAMATION);
            if (answer == wxID_YES) {
                // A save that failed or was cancelled keeps the window, so
                // nothing is lost.
                if (!saveSetup())
                    veto = true;
            } else if (answer == wxID_CANCEL) {
                veto = true;
            }
        }
        h->SaveSettings();
    }
    if (veto && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (WRun* panel = GetRunPanel())
        panel->SetRunning(false);
    CloseAuxWindows();
    Destroy();
}

/* Auxiliary windows. */

void OrvSortMainWindow::showTables(const wxString& title)
{
    // The database selection and mapping windows join with the setup
    // editing windows; until then the setup's tables are shown as text.
    std::shared_ptr<PSRun> run = hub().GetRun();
    if (!run)
        return;
    ShowInfoBox(this, title + wxASCII_STR("\n\nInput database: ") + SetupSummary::describe(run->GetInput()) +
                          wxASCII_STR("\nOutput database: ") + SetupSummary::describe(run->GetOutput()));
}

template <class Make>
void OrvSortMainWindow::openSetupFrame(RefreshableFrame** record, const wxString& title, Make make)
{
    if (*record != nullptr) {
        (*record)->Raise();
        return;
    }
    RefreshableFrame* frame = nullptr;
    try {
        frame = new RefreshableFrame(record, this, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                                     wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMAXIMIZE_BOX |
                                         wxCLOSE_BOX | wxCLIP_CHILDREN | wxFRAME_FLOAT_ON_PARENT,
                                     wxOK | wxAPPLY | wxCANCEL);
        RefreshablePanel* panel = make(frame->GetPanelParent());
        if (panel->IsCancelled()) {
            frame->Destroy();
            return;
        }
        frame->SetPanel(panel);
        frame->LockOwnerWhileShown();
        // The frame's buttons lead to the panel's page too.
        AddHelpPage(frame, GetOnlineHelpMap().TopicFor(panel).c_str());
        frame->Show();
        frame->Raise();
        // The database windows open with the keyboard on OK: Enter keeps
        // the database as it is shown, and no other command runs by it.
        // (Once the window is up: GTK hands a new window's keyboard to a
        // control of its own choosing as it shows it.)
        if (dynamic_cast<WDBSelectEx*>(panel) != nullptr) {
            wxWeakRef<wxWindow> ok(frame->FindWindow(RefreshableFrame::OkId));
            frame->CallAfter([ok] {
                if (ok && ok->IsShownOnScreen())
                    ok->SetFocus();
            });
        }
    } catch (const TWKEx& e) {
        if (frame != nullptr)
            frame->Destroy();
        ShowErrorBox(this, wxASCII_STR(kUnableDialog) + Win1252ToWx(e.GetText()));
    }
}

void OrvSortMainWindow::ConfigureInputDatabase(std::shared_ptr<PSRun> run)
{
    if (!run)
        return;
    openSetupFrame(&inputDBFrame_, wxASCII_STR("Configure Input Database"), [&](wxWindow* parent) {
        return new WDBSelectEx(run.get(), true, parent);
    });
}

void OrvSortMainWindow::ConfigureOutputDatabase(std::shared_ptr<PSRun> run)
{
    if (!run)
        return;
    openSetupFrame(&outputDBFrame_, wxASCII_STR("Configure Output Database"), [&](wxWindow* parent) {
        return new WDBSelectEx(run.get(), false, parent);
    });
}

void OrvSortMainWindow::OnSelectInputDatabase(wxCommandEvent&)
{
    ConfigureInputDatabase(hub().GetRun());
}

void OrvSortMainWindow::OnSelectOutputDatabase(wxCommandEvent&)
{
    ConfigureOutputDatabase(hub().GetRun());
}

void OrvSortMainWindow::OnInputMappings(wxCommandEvent&)
{
    std::shared_ptr<PSRun> run = hub().GetRun();
    if (!run)
        return;
    openSetupFrame(&inputMapFrame_, wxASCII_STR("Input Mappings"), [&](wxWindow* parent) {
        return new InputMappingPanel(run.get(), PSRun::INPUT_SLOT, parent);
    });
}

void OrvSortMainWindow::OnOutputMappings(wxCommandEvent&)
{
    std::shared_ptr<PSRun> run = hub().GetRun();
    if (!run)
        return;
    openSetupFrame(&outputMapFrame_, wxASCII_STR("Output Mappings"), [&](wxWindow* parent) {
        return new OutputMappingPanel(run.get(), PSRun::INPUT_SLOT, parent);
    });
}

void OrvSortMainWindow::OpenPreferences()
{
    wxCommandEvent open(wxEVT_MENU, Preferences);
    OnPreferences(open);
}

void OrvSortMainWindow::OnPreferences(wxCommandEvent&)
{
    if (prefs_ != nullptr) {
        prefs_->Show();
        prefs_->Raise();
        return;
    }
    RefreshableNotebook* book = nullptr;
    try {
        book = new RefreshableNotebook(&prefs_, this, wxID_ANY, wxASCII_STR("Preferences"),
                                       wxDefaultPosition, wxDefaultSize,
                                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX |
                                           wxRESIZE_BORDER | wxFRAME_FLOAT_ON_PARENT,
                                       nullptr);
        book->AddPage(new WDirSelector(paths_.get(), book->GetNotebook(), wxID_ANY, wxDefaultPosition,
                                       wxDefaultSize, wxTAB_TRAVERSAL, wxASCII_STR("WDirSelector")));
        book->AddPage(new WSortPrefs(hub().GetRun().get(), book->GetNotebook(), wxID_ANY,
                                     wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                     wxASCII_STR("WSortPrefs")));
        book->CreateButtons();
        book->LockOwnerWhileShown();
        AddHelpPage(book, "prefs.htm");
        book->Show();
        book->Raise();
    } catch (const TWKEx& e) {
        if (book != nullptr)
            book->Destroy();
        ShowErrorBox(this, wxASCII_STR("Unable to initialise preferences window : ") + Win1252ToWx(e.GetText()));
    }
}

void OrvSortMainWindow::OnAdvancedRunOptions(wxCommandEvent&)
{
    try {
        if (advancedFrame_ == nullptr) {
            auto* frame = new RefreshableFrame(&advancedFrame_, this, wxID_ANY,
                                               wxASCII_STR("Advanced Run Options"), wxDefaultPosition,
                                               wxDefaultSize,
                                               wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER |
                                                   wxMAXIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN |
                                                   wxFRAME_FLOAT_ON_PARENT,
                                               wxOK);
            auto* panel = new WAdvanced(hub().GetRun(), frame->GetPanelParent());
            frame->SetPanel(panel);
            frame->LockOwnerWhileShown();
            AddHelpPage(frame, "advanced.htm");
            frame->Show();
        }
        advancedFrame_->Raise();
    } catch (const TWKEx& e) {
        ShowErrorBox(this, wxASCII_STR(kUnableDialog) + Win1252ToWx(e.GetText()));
    }
}

void OrvSortMainWindow::CloseAuxWindows()
{
    for (RefreshableFrame* f : {advancedFrame_, inputDBFrame_, outputDBFrame_, inputMapFrame_, outputMapFrame_})
        if (f != nullptr)
            f->Close(false);
    if (prefs_ != nullptr)
        prefs_->Close(true);
    if (unfinishedFrame_ != nullptr)
        unfinishedFrame_->Close(true);
    if (outOfRangeFrame_ != nullptr)
        outOfRangeFrame_->Close(true);
}

/* Run state. */

void OrvSortMainWindow::OnStartRun(wxCommandEvent&)
{
    hub().StartRun();
}

void OrvSortMainWindow::PostStartRun()
{
    GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, ToolStart));
}

void OrvSortMainWindow::SetBusy(bool busy)
{
    if (busy) {
        wxBeginBusyCursor();
    } else {
        if (wxIsBusy())
            wxEndBusyCursor();
    }
    // Everything in the window waits for the run: the menus (and with them
    // their accelerators), the tools and the pages. The frame itself stays
    // enabled, since GTK ignores the close box of a disabled window and the
    // operator is asked whether to stop the run and exit.
    busy_ = busy;
    enableMenus(!busy);
    for (wxWindow* child : GetChildren())
        if (!child->IsTopLevel() && child != GetMenuBar())
            child->Enable(!busy);
}

void OrvSortMainWindow::enableMenus(bool on)
{
    // A menu without items (the Export menu of a service that exports
    // nothing) would open as an empty box: it stays disabled.
    wxMenuBar* bar = GetMenuBar();
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        bar->EnableTop(i, on && bar->GetMenu(i)->GetMenuItemCount() > 0);
}

void OrvSortMainWindow::SetRunning(bool running)
{
    bool on = !running;
    for (const ToolSpec& t : kTools)
        toolBar_->EnableTool(t.id, on);
    for (int id : { NewSetup, LoadSetup, SaveSetup, SaveSetupAs, SelectInput, SelectOutput,
                    PrinterFont, PageSetup, Exit, HelpContents, About })
        GetMenuBar()->Enable(id, on);
    for (wxMenuItem* item : toolsMenu_->GetMenuItems())
        item->Enable(on);
    wxMenu* reports = GetMenuBar()->GetMenu(GetMenuBar()->FindMenu(wxASCII_STR("Reports")));
    for (wxMenuItem* item : reports->GetMenuItems())
        item->Enable(on);
    if (wxBookCtrlBase* book = GetServicePage(-1))
        book->Enable(on);
}

void OrvSortMainWindow::SetStatus(const wxString& text)
{
    if (WRun* panel = GetRunPanel())
        panel->SetStatusText(WxToWin1252(text).c_str());
    else
        SetStatusText(text, 0);
}

/* Report settings, help and About. */

void OrvSortMainWindow::OnPrinterFont(wxCommandEvent&)
{
    ChooseReportFont(reportFont_, fontData_, this);
}

void OrvSortMainWindow::OnPageSetup(wxCommandEvent&)
{
    SetupReportPage(printData_, this);
}

void OrvSortMainWindow::OnRunWarnings(wxCommandEvent&)
{
    ShowRunWarnings();
}

void OrvSortMainWindow::ShowRunWarnings()
{
    std::shared_ptr<PSRun> run = hub().GetRun();
    try {
        // Each printout keeps its own copy: the preview shows this run's
        // warnings while the next run collects its own.
        auto* forPreview = new ReportWarnings(&printData_, &fontData_);
        auto* forPrinting = new ReportWarnings(&printData_, &fontData_);
        if (run) {
            forPreview->KeepWarnings(*run->GetWarningsConst());
            forPrinting->KeepWarnings(*run->GetWarningsConst());
        }
        ShowReportPreview(this, forPreview, forPrinting, &printData_, wxASCII_STR("Run Warnings"), 100);
    } catch (const TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}

void OrvSortMainWindow::OnHelpContents(wxCommandEvent&)
{
    GetHelpController().DisplaySection(wx(GetOnlineHelpMap().GetName()));
}

void OrvSortMainWindow::OnAbout(wxCommandEvent&)
{
    KPList<KPString> versions;
    try {
        hub().GetServiceVersions(versions);
        hub().GetEngineVersions(versions);
        hub().GetCostVersions(versions);
    } catch (const TWKEx& e) {
        versions.append(KPString(e.GetText()));
    }
    KPList<wxString> lines;
    for (KPIterator<KPString> it(versions); it; ++it)
        lines.append(wx(it.current()));
    wxBitmap picture;
    if (AppIcon != nullptr)
        picture.CopyFromIcon(*AppIcon);
    ShowAboutBox(this, wxASCII_STR("About ") + AppName,
                 AppName + wxASCII_STR(" Version ") + wxASCII_STR(kSetupStamp),
                 wxASCII_STR(kSecondAboutLine), lines, picture);
}
