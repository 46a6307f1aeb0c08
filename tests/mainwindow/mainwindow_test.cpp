// The main window with the test services: the notebook built from their
// parameter tables, the service marks and menus, the close through the File
// menu, the run state and the online-help map.
#include <algorithm>

#include <gtk/gtk.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include <wx/testing.h>

#include "app/psrun.h"
#include "app/ui/toolkitlinks.h"
#include "guitoolkit/aboutbox.h"
#include "guitoolkit/splash.h"
#include "tests/guitest/expect.h"
#include "engine/llpsstore.h"
#include "engine/params/wpanel.h"
#include "guitoolkit/regconfig.h"
#include "mainwindow/onlinehelp.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/program_fixture.h"

namespace {

wxNotebook* Notebook(wxWindow* w)
{
    return dynamic_cast<wxNotebook*>(w->FindWindow(OrvSortBase::NotebookId));
}

std::vector<std::string> Labels(wxMenu* menu)
{
    std::vector<std::string> out;
    for (wxMenuItem* item : menu->GetMenuItems())
        out.push_back(item->GetItemLabelText().utf8_string());
    return out;
}

wxMenu* Menu(wxFrame* frame, const char* title)
{
    return frame->GetMenuBar()->GetMenu(frame->GetMenuBar()->FindMenu(wxASCII_STR(title)));
}

} // namespace

using MainWindowTest = ProgramTest;

TEST_F(MainWindowTest, NotebookHasAPagePerServiceAndATabPerTable)
{
    LLPSStore& store = GetLLPSStore();
    wxNotebook* notebook = Notebook(window);
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->GetPageCount(), static_cast<size_t>(store.getNumLLPS()));
    ASSERT_EQ(store.getNumLLPS(), 3);
    int tables = GetPManager().params.getTables().count();
    ASSERT_GT(tables, 0);
    for (int i = 0; i < store.getNumLLPS(); ++i) {
        EXPECT_EQ(notebook->GetPageText(static_cast<size_t>(i)), wxString::FromUTF8(store.getLLPS(i)->GetName().c_str()));
        wxBookCtrlBase* book = window->GetServicePage(i);
        ASSERT_NE(book, nullptr);
        ASSERT_EQ(book->GetPageCount(), static_cast<size_t>(tables));
        EXPECT_NE(dynamic_cast<WPanel*>(book->GetPage(0)), nullptr);
        EXPECT_EQ(book->GetPageText(0), wxString::FromUTF8(GetPManager().params.getTable(0).name.c_str()));
    }
    EXPECT_EQ(window->GetTitle(), wxASCII_STR("QuorraSort"));
    EXPECT_EQ(window->GetStatusBar()->GetStatusText(0),
              wxASCII_STR("Welcome to ") + wxString::FromUTF8(store.getMainName().c_str()));
    EXPECT_FALSE(window->GetHelpBookPath().empty());
    EXPECT_EQ(TakeTrace(), "");   // no "Failed getting helpfile"
    guitest::SaveScreenshot(window, "main_window");
}

TEST_F(MainWindowTest, ChoosingAPageMakesItsServiceTheOnlyMain)
{
    LLPSStore& store = GetLLPSStore();
    store.setBITS(0, false);
    store.setMainByName("Quorra DSA 70");
    store.setBITSByName("Royal Test", false);
    window->SelectMainService(KPString());
    wxNotebook* notebook = Notebook(window);
    // Two selected in normal mode: both ticked, the third plain.
    EXPECT_EQ(notebook->GetPageImage(0), 3);
    EXPECT_EQ(notebook->GetPageImage(1), 0);
    EXPECT_EQ(notebook->GetPageImage(2), 3);
    // The marks other than the plain one are drawn when a tab first shows
    // one: the ticked picture is there to be shown.
    ASSERT_NE(notebook->GetImageList(), nullptr);
    ASSERT_EQ(notebook->GetImageList()->GetImageCount(), 4);
    EXPECT_TRUE(notebook->GetImageList()->GetBitmap(3).IsOk());

    notebook->SetSelection(1);   // sends the page-changed event
    guitest::ProcessEvents();
    EXPECT_EQ(store.getMainName(), "Quorra ZDA 70");
    EXPECT_EQ(store.getNumSelected(), 1);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(notebook->GetPageImage(i), 0) << i;
    EXPECT_EQ(window->GetStatusBar()->GetStatusText(0), wxASCII_STR("Welcome to Quorra ZDA 70"));

    // The service menus follow the main service.
    LLPS* main = store.getMainLLPS();
    std::vector<std::string> expected;
    for (int r = 0; r < main->GetNumReports(); ++r)
        expected.push_back(std::string(main->GetReportName(r).c_str()) + "...");
    for (int p = 0; p < main->GetNumPDFs(); ++p)
        expected.push_back(main->GetPDFName(p).c_str());
    wxMenu* reports = Menu(window, "Reports");
    EXPECT_EQ(Labels(reports->FindItemByPosition(0)->GetSubMenu()), expected);
    EXPECT_EQ(Labels(reports->FindItemByPosition(1)->GetSubMenu()), expected);
    window->SelectMainService(KPString("Quorra DSA 70"));
}

TEST_F(MainWindowTest, RunningDisablesTheSetupCommands)
{
    window->SetRunning(true);
    wxToolBar* tools = window->GetToolBar() != nullptr ? window->GetToolBar()
                                                       : dynamic_cast<wxToolBar*>(window->FindWindow(wxASCII_STR("toolbar")));
    ASSERT_NE(tools, nullptr);
    EXPECT_FALSE(tools->GetToolEnabled(OrvSortBase::ToolStart));
    EXPECT_FALSE(window->GetMenuBar()->IsEnabled(OrvSortBase::LoadSetup));
    EXPECT_FALSE(window->GetMenuBar()->IsEnabled(OrvSortBase::Exit));
    EXPECT_TRUE(window->GetMenuBar()->IsEnabled(OrvSortBase::Preferences));   // Settings stays
    EXPECT_FALSE(window->GetServicePage(-1)->IsEnabled());
    window->SetRunning(false);
    EXPECT_TRUE(tools->GetToolEnabled(OrvSortBase::ToolStart));
    EXPECT_TRUE(window->GetMenuBar()->IsEnabled(OrvSortBase::LoadSetup));
    EXPECT_TRUE(window->GetServicePage(-1)->IsEnabled());
}

TEST_F(MainWindowTest, ShrinksNoFurtherThanItsToolsAndPagesAndAnEmptyMenuStaysShut)
{
    wxToolBar* tools = dynamic_cast<wxToolBar*>(window->FindWindow(wxASCII_STR("toolbar")));
    ASSERT_NE(tools, nullptr);
    window->SetClientSize(200, 150);
    guitest::SettleInput();
    // GTK hides the tools its tool bar has no room for behind an arrow.
    GtkWidget* gtkBar = tools->GetHandle();
    if (!GTK_IS_TOOLBAR(gtkBar) && GTK_IS_BIN(gtkBar))
        gtkBar = gtk_bin_get_child(GTK_BIN(gtkBar));
    ASSERT_TRUE(GTK_IS_TOOLBAR(gtkBar));
    int needed = 0;
    for (int i = 0; i < gtk_toolbar_get_n_items(GTK_TOOLBAR(gtkBar)); ++i) {
        gint minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(GTK_WIDGET(gtk_toolbar_get_nth_item(GTK_TOOLBAR(gtkBar), i)), &minimum,
                                       &natural);
        needed += natural;
    }
    EXPECT_GE(tools->GetSize().x, needed) << "Start went behind the tool bar's arrow";
    auto* table = dynamic_cast<WPanel*>(window->GetServicePage(-1)->GetCurrentPage());
    ASSERT_NE(table, nullptr);
    // A table scrolls, but keeps the height of its first rows.
    ASSERT_NE(table->GetSizer(), nullptr);
    int rows = table->GetSizer()->GetMinSize().y;
    EXPECT_GE(table->GetSize().y, std::min(rows, 150)) << "the parameters are gone";
    // A window manager's frame takes nothing from the inside: the table is
    // shown whole within it, and what it cannot show is in reach of its
    // scroll bar.
    wxRect inside(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    wxRect shown(table->ClientToScreen(wxPoint(0, 0)), table->GetClientSize());
    EXPECT_TRUE(inside.Contains(shown)) << "table " << shown.y << "+" << shown.height << " in window " << inside.y
                                        << "+" << inside.height;
    int lowest = 0;
    for (wxWindow* row : table->GetChildren())
        if (row->IsShown())
            lowest = std::max(lowest, table->CalcUnscrolledPosition(row->GetPosition()).y + row->GetSize().y);
    EXPECT_GT(lowest, 0);
    EXPECT_GE(table->GetVirtualSize().y, lowest) << "the last rows are out of reach";
    // The test services' table is longer than its least height: its scroll
    // bar stands beside the rows, not as an overlay only a moving pointer
    // brings up.
    ASSERT_GT(lowest, shown.height);
    EXPECT_GE(table->GetSize().x - table->GetClientSize().x, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, table))
        << "no scroll bar shows that the table scrolls";
    guitest::SaveScreenshot(window, "main_window_smallest");

    // The test services export nothing: their Export menu would open as an
    // empty box, so it stays shut, during a run and after it.
    wxMenuBar* bar = window->GetMenuBar();
    int exports = bar->FindMenu(wxASCII_STR("Export"));
    ASSERT_EQ(bar->GetMenu(exports)->GetMenuItemCount(), 0u);
    for (bool busy : {false, true, false}) {
        window->SetBusy(busy);
        EXPECT_FALSE(bar->IsEnabledTop(exports));
        EXPECT_EQ(bar->IsEnabledTop(bar->FindMenu(wxASCII_STR("File"))), !busy);
        EXPECT_EQ(tools->IsEnabled(), !busy);
        EXPECT_TRUE(window->IsEnabled()) << "its close box must still ask during a run";
    }
}

TEST_F(MainWindowTest, ExitThroughTheFileMenuSavesTheSettings)
{
    window->SetSize(120, 90, 710, 570);
    Hub().GetRunmode().SettingsChanged();
    wxCommandEvent exit(wxEVT_MENU, OrvSortBase::Exit);
    window->GetEventHandler()->ProcessEvent(exit);
    guitest::ProcessEvents();
    window = nullptr;   // destroyed by the close
    // The changed setup is offered for saving; unattended the answer is No.
    EXPECT_EQ(TakeTrace(), "QuorraSort:\n    Save changed setup?\nReturn: No\n\n");
    wxString w, low;
    EXPECT_TRUE(ReadConfigString(wxASCII_STR("QuorraSort w"), w));
    EXPECT_EQ(w, wxASCII_STR("710"));
    EXPECT_TRUE(ReadConfigString(wxASCII_STR("Mailing Segment Low"), low));
    EXPECT_EQ(low, wxASCII_STR("00"));
}

TEST_F(MainWindowTest, HelpContentsShowsTheOnlineHelpTopic)
{
    wxCommandEvent contents(wxEVT_MENU, OrvSortBase::HelpContents);
    window->GetEventHandler()->ProcessEvent(contents);
    guitest::ProcessEvents();
    wxFrame* help = window->GetHelpController().GetFrame();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->GetTitle().Contains(wxASCII_STR("QuorraSort Help - ")));
    // The page is read as HTML: its title, not the book's location, follows.
    EXPECT_EQ(help->GetTitle(), wxASCII_STR("QuorraSort Help - QuorraSort"));
    wxRect screen = wxDisplay(0u).GetClientArea();
    EXPECT_TRUE(screen.Contains(help->GetRect())) << help->GetRect().x << "," << help->GetRect().y << " "
                                                   << help->GetRect().width << "x" << help->GetRect().height;
    guitest::SaveScreenshot(help, "help_contents");
    help->Close(true);
    guitest::ProcessEvents();
}

// The book is read when help is first asked for, not at start: one that is
// there but cannot be read is told then, once, and the help stays empty.
TEST_F(MainWindowTest, AHelpBookThatCannotBeReadIsToldWhenHelpIsFirstAskedFor)
{
    window->AddHelpBook(wxString::FromUTF8(File("broken.htb", "not a zip archive")));
    EXPECT_EQ(TakeTrace(), "");
    EXPECT_FALSE(window->GetHelpBookPath().empty());
    {
        wxLogNull quiet;   // the archive reader's own complaint
        window->GetHelpController();
    }
    EXPECT_NE(TakeTrace().find("Failed getting helpfile"), std::string::npos);
    EXPECT_TRUE(window->GetHelpBookPath().empty());
    EXPECT_TRUE(window->GetHelpController().GetHelpData()->GetBookRecArray().empty());
    EXPECT_EQ(TakeTrace(), "");
}

TEST(OnlineHelpMapTest, FirstRegistrationStaysAndOrderIsKept)
{
    OnlineHelpMap map("Online Help");
    EXPECT_EQ(map.GetName(), "Online Help");
    std::vector<wxWindow*> windows;
    for (int i = 0; i < 17; ++i)
        windows.push_back(reinterpret_cast<wxWindow*>(static_cast<intptr_t>(0x1000 + i * 16)));
    map.Add(windows[0], "inputdb.htm", "");
    map.Add(windows[0], "outputdb.htm", "");   // ignored
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(map.GetEntry(0).page, "inputdb.htm");
    map.Remove(windows[5]);                     // never added
    EXPECT_EQ(map.GetCount(), 1);
    for (int i = 1; i < 17; ++i)
        map.Add(windows[static_cast<size_t>(i)], "outmap.htm", "Moving_Fields");
    ASSERT_EQ(map.GetCount(), 17);
    EXPECT_EQ(map.GetCapacity(), 32);           // doubled at the sixteenth
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(map.GetEntry(i).window, windows[static_cast<size_t>(i)]);
    map.Remove(windows[3]);
    ASSERT_EQ(map.GetCount(), 16);
    EXPECT_EQ(map.GetEntry(3).window, windows[4]);
}

TEST_F(MainWindowTest, AboutBoxNamesTheProgramAndItsServices)
{
    wxString text;
    wxCommandEvent about(wxEVT_MENU, OrvSortBase::About);
    wxTEST_DIALOG(window->GetEventHandler()->ProcessEvent(about),
                  guitest::ExpectPress<AboutBox>(wxID_OK, [&](AboutBox* box) {
                      EXPECT_EQ(box->GetTitle(), wxASCII_STR("About QuorraSort"));
                      text = box->GetText();
                      guitest::SaveScreenshot(box, "about_box");
                  }));
    std::string shown = text.utf8_string();
    EXPECT_NE(shown.find("QuorraSort Version 3.116.9 (quorrasort-cd-20190410-1705)"), std::string::npos) << shown;
    LLPSStore& store = GetLLPSStore();
    for (int i = 0; i < store.getNumLLPS(); ++i)
        EXPECT_NE(shown.find(store.getLLPS(i)->GetVersion().c_str()), std::string::npos) << i;
    EXPECT_NE(shown.find(LLPS::GetEngineVersion().c_str()), std::string::npos);
}

TEST_F(MainWindowTest, SplashShowsWhatIsLoading)
{
    std::unique_ptr<StartupSplash> splash = ShowStartupSplash(window);
    ASSERT_NE(splash, nullptr);
    splash->SetText(wxASCII_STR("Loading Quorra DSA 70"));
    twkSplashScreen* frame = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* s = dynamic_cast<twkSplashScreen*>(w))
            frame = s;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetPictureWindow()->GetText(), wxASCII_STR("Loading Quorra DSA 70"));
    EXPECT_TRUE(frame->IsTimerRunning());
    guitest::SaveScreenshot(frame, "splash");
    frame->Close(true);
    guitest::ProcessEvents();
    splash->SetText(wxASCII_STR("Loading Royal Test"));   // closed: nothing happens
}
