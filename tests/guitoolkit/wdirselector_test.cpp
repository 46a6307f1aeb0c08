// The data-paths page: its grid, the action menu by right click and F3,
// browsing, searching, and writing the grid back on Apply.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/twkgrid.h"
#include "guitoolkit/wdirselector.h"
#include "tests/core/testutil.h"
#include "tests/guitest/guitest.h"
#include "tests/guitoolkit/pathsearch_gui.h"
#include "tests/guitoolkit/trace_capture.h"

using namespace pathsearchgui;

namespace {

typedef std::vector<std::string> Strings;

// Records the action menu instead of popping it up.
class TestPage : public WDirSelector {
public:
    using WDirSelector::WDirSelector;
    Strings menu;  // title, then the entries
    wxPoint at;
    // Counts the calls, because menu keeps its last contents and cannot show that no new menu came
    // up.
    int shown = 0;
    // The browse dialog's answers in turn, "" for Cancel, and what it was
    // asked: "<title>|<start>|<patterns or dir>".
    Strings answers;
    // Grows with each question until a test clears it, so its size also tells how often the page
    // asked.
    Strings asked;

protected:
    // A real popup would wait for somebody to choose. The record starts afresh with the title on
    // each call, and then takes just the browse and search entries, leaving out separators and
    // other items.
    void PopupActionMenu(wxMenu& m, const wxPoint& where) override
    {
        ++shown;
        menu = {std::string(m.GetTitle().utf8_str())};
        for (wxMenuItem* item : m.GetMenuItems())
            if (item->GetId() == BrowseCommand || item->GetId() == SearchCommand)
                menu.push_back(std::string(item->GetItemLabelText().utf8_str()));
        at = where;
    }
    // Stands in for the file and directory dialogs. The question is recorded even when the answer
    // is Cancel, and a null patterns means that a directory is wanted.
    bool AskForPath(const wxString& title, const wxString& start, const char* patterns,
                    wxString& chosen) override
    {
        asked.push_back(std::string((title + wxASCII_STR("|") + start).utf8_str()) + "|" +
                        (patterns ? patterns : "dir"));
        // No answers left counts as Cancel too. An empty answer is not taken off the list, so it
        // goes on cancelling until the test sets new answers.
        if (answers.empty() || answers.front().empty())
            return false;
        chosen = wxString::FromUTF8(answers.front().c_str());
        answers.erase(answers.begin());
        return true;
    }
};

struct Page {
    RefreshDirList list;
    wxFrame* frame;
    TestPage* page;
    int applied = 0;

    // Without values no setting offers a choice, and the grid then has no Property column.
    explicit Page(bool withValues = true)
    {
        // The settings become rows 0 to 3 in this order. The second argument names the file that a
        // chosen directory must hold; where it is empty, as for Mailsort Path, no file is named.
        list.AddProperty("Default Setup Path", "", "/srv/setups", nullptr, false);
        list.AddProperty("OrvelSort Data Path", "/twkms0.dat", "/srv/sortdata", nullptr, false);
        list.AddProperty("Mailsort Path", "", "/srv/mailsort", nullptr, false);
        KPList<KPString> styles;
        styles.append("Plain");
        styles.append("Detailed layout");
        list.AddProperty("Codetable 1 Path", "", "/srv/codes/table1.txt",
                         withValues ? &styles : nullptr, false);
        frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Preferences"));
        page = new TestPage(&list, frame, 6700);
        frame->Bind(EVT_SETTINGS_APPLIED, [this](wxCommandEvent& e) {
            if (e.GetId() == 6700)
                ++applied;
        });
        frame->SetClientSize(640, 240);
        frame->Show();
        guitest::ProcessEvents();
    }
    // The events are run here so that the delayed destruction of the frame and page happens before
    // the list they use goes away.
    ~Page() { frame->Destroy(); guitest::ProcessEvents(); }

    szGrid* grid() { return page->GetGrid(); }
    std::string cell(int row, int col)
    {
        return std::string(grid()->GetCellValue(row, col).utf8_str());
    }
    // Serves right clicks and double clicks alike. The event is handled before the call returns,
    // so tests can look at the result straight away.
    void gridEvent(wxEventType type, int row, int col)
    {
        wxGridEvent e(grid()->GetId(), type, grid(), row, col);
        grid()->GetEventHandler()->ProcessEvent(e);
    }
    // The key goes to the window that draws the cells, which is where the grid receives its typed
    // keys.
    void key(int code)
    {
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = code;
        e.SetEventObject(grid()->GetGridWindow());
        grid()->GetGridWindow()->GetEventHandler()->ProcessEvent(e);
    }
    // Acts as if a menu entry had been chosen. The command carries no row: the page takes it from
    // the grid's cursor, so tests place the cursor first.
    void command(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        page->GetEventHandler()->ProcessEvent(e);
    }
};

TEST(WDirSelector, GridShowsEverySettingAndRefreshKeepsOneRowEach)
{
    Page p;
    szGrid* g = p.grid();
    ASSERT_EQ(g->GetNumberCols(), 3);
    EXPECT_EQ(g->GetColLabelValue(0), wxASCII_STR("Data"));
    EXPECT_EQ(g->GetColLabelValue(1), wxASCII_STR("Path"));
    EXPECT_EQ(g->GetColLabelValue(2), wxASCII_STR("Property"));
    ASSERT_EQ(g->GetNumberRows(), 4);
    EXPECT_EQ(p.cell(1, 0), "OrvelSort Data Path");
    EXPECT_EQ(p.cell(1, 1), "/srv/sortdata");
    EXPECT_TRUE(g->IsReadOnly(1, 0));
    EXPECT_EQ(g->GetCellBackgroundColour(1, 0), wxColour(210, 255, 210));
    EXPECT_FALSE(g->IsReadOnly(1, 1));
    EXPECT_TRUE(g->IsReadOnly(1, 2));
    EXPECT_EQ(g->GetCellBackgroundColour(1, 2), *wxLIGHT_GREY);
    EXPECT_EQ(p.cell(3, 2), "Plain");  // the current value, after sizing
    EXPECT_FALSE(g->IsReadOnly(3, 2));
    EXPECT_EQ(p.page->GetName(), wxASCII_STR("File Paths"));
    guitest::SaveScreenshot(p.frame, "wdirselector");

    // A path set in the list reaches the grid through RefreshAll. It is called twice so that a
    // refresh adding rows instead of updating them would show as more than four.
    p.list.SetPath("Mailsort Path", "/mnt/mailsort");
    p.list.RefreshAll();
    p.list.RefreshAll();
    EXPECT_EQ(g->GetNumberRows(), 4);
    EXPECT_EQ(p.cell(2, 1), "/mnt/mailsort");

    Page two(false);
    EXPECT_EQ(two.grid()->GetNumberCols(), 2);
}

TEST(WDirSelector, ActionMenuByRightClickOrF3OffersSearchOnlyForDataModules)
{
    Page p;
    p.gridEvent(wxEVT_GRID_CELL_RIGHT_CLICK, 0, 0);
    EXPECT_EQ(p.page->menu, (Strings{"What do you want to do?", "Browse for Default Setup Path"}));

    p.gridEvent(wxEVT_GRID_CELL_RIGHT_CLICK, 1, 1);
    EXPECT_EQ(p.page->menu, (Strings{"What do you want to do?", "Browse for OrvelSort Data Path",
                                     "Search for OrvelSort Data Path"}));
    EXPECT_EQ(p.grid()->GetGridCursorRow(), 1);
    EXPECT_EQ(p.grid()->GetGridCursorCol(), 1);
    // The menu belongs at the top left corner of cell (1, 1): to the right of the row labels and
    // column 0, and below the column labels and one row's height.
    EXPECT_EQ(p.page->at, wxPoint(p.grid()->GetRowLabelSize() + p.grid()->GetColSize(0),
                                  p.grid()->GetRowSize(1) + p.grid()->GetColLabelSize()));

    // F3 on the Path cell opens the same menu as a right click there.
    const Strings byClick = (p.gridEvent(wxEVT_GRID_CELL_RIGHT_CLICK, 2, 1), p.page->menu);
    // Cleared so that the record of the right click cannot pass for the menu that F3 should open.
    p.page->menu.clear();
    p.grid()->SetGridCursor(2, 1);
    p.key(WXK_F3);
    EXPECT_EQ(p.page->menu, byClick);

    // Not for the Property column, by click or by key.
    const int shown = p.page->shown;
    // Row 3 has a Property cell that can be edited, and still neither way may open the menu there,
    // so the count has to stay as it was.
    p.gridEvent(wxEVT_GRID_CELL_RIGHT_CLICK, 3, 2);
    p.grid()->SetGridCursor(3, 2);
    p.key(WXK_F3);
    EXPECT_EQ(p.page->shown, shown);
}

TEST(WDirSelector, ApplyWritesTheGridBackIncludingAnOpenEditor)
{
    Page p;
    szGrid* g = p.grid();
    g->SetCellValue(2, 1, wxASCII_STR("/data/mailsort"));
    g->SetGridCursor(0, 1);
    g->EnableCellEditControl();
    ASSERT_TRUE(g->IsCellEditControlEnabled());
    // GetCellEditor hands out a counted reference, which the DecRef below gives back. The text is
    // put straight into the editor's control and not yet into the cell, so Apply has to close the
    // editor to see it.
    wxGridCellEditor* editor = g->GetCellEditor(0, 1);
    dynamic_cast<wxTextCtrl*>(editor->GetControl())->SetValue(wxASCII_STR("/data/setups"));
    editor->DecRef();
    g->SetCellValue(3, 2, wxASCII_STR("Detailed layout"));
    EXPECT_EQ(p.list.GetPath("Mailsort Path"), "/srv/mailsort");  // only on Apply

    p.page->Apply(false);
    EXPECT_EQ(p.list.GetPath("Default Setup Path"), "/data/setups");
    EXPECT_EQ(p.list.GetPath("Mailsort Path"), "/data/mailsort");
    EXPECT_EQ(p.list.GetValue("Codetable 1 Path"), "Detailed layout");
    EXPECT_EQ(p.applied, 1);

    // "Fancy" is neither "Plain" nor "Detailed layout", the two values this setting was given, so
    // the list refuses it and Apply passes the error on.
    g->SetCellValue(3, 2, wxASCII_STR("Fancy"));
    EXPECT_EQ(raisedText([&] { p.page->Apply(true); }),
              "RefreshDirList: Unable to set property <Fancy>");
}

TEST(WDirSelector, BrowseAsksAgainUntilTheDirectoryHoldsTheDescribedFile)
{
    TempDir tmp("wdirselector");
    // The setting in row 1 names /twkms0.dat, so "good" can be accepted for it and "bad", which
    // holds another file, cannot.
    touch(tmp.path + "/good/twkms0.dat");
    touch(tmp.path + "/bad/other.dat");
    Page p;
    // Double click on a Data cell browses; Cancel changes nothing.
    p.gridEvent(wxEVT_GRID_CELL_LEFT_DCLICK, 1, 0);
    // The answers are still empty here, which the test page treats as Cancel: one question, and
    // the cell keeps its path.
    EXPECT_EQ(p.page->asked, Strings{"Select OrvelSort Data Path|/srv/sortdata|dir"});
    EXPECT_EQ(p.cell(1, 1), "/srv/sortdata");
    p.gridEvent(wxEVT_GRID_CELL_LEFT_DCLICK, 1, 1);  // not from the Path column
    EXPECT_EQ(p.page->asked.size(), 1u);

    p.page->asked.clear();
    // The first answer is refused for want of twkms0.dat, and the second question starts from that
    // refused directory instead of the old path. The second answer ends the asking.
    p.page->answers = {tmp.path + "/bad", tmp.path + "/good"};
    p.grid()->SetGridCursor(1, 1);
    p.command(WDirSelector::BrowseCommand);
    EXPECT_EQ(p.page->asked, (Strings{"Select OrvelSort Data Path|/srv/sortdata|dir",
                                      "Select OrvelSort Data Path|" + tmp.path + "/bad|dir"}));
    EXPECT_EQ(p.cell(1, 1), tmp.path + "/good");
    // Browsing changes the grid alone; the list keeps the old path until Apply.
    EXPECT_EQ(p.list.GetPath("OrvelSort Data Path"), "/srv/sortdata");

    // A file setting browses for a file of its kind.
    p.page->asked.clear();
    // This file is not created: the setting names no file to look for, so the answer goes into the
    // cell as it is. The cursor stands in column 0, yet the path lands in column 1.
    p.page->answers = {tmp.path + "/codes.txt"};
    p.grid()->SetGridCursor(3, 0);
    p.command(WDirSelector::BrowseCommand);
    EXPECT_EQ(p.page->asked, Strings{"Select Codetable 1 Path|/srv/codes/table1.txt|*.txt"});
    EXPECT_EQ(p.cell(3, 1), tmp.path + "/codes.txt");
}

TEST(WDirSelector, SearchPutsTheChosenLocationInTheSearchedModulesRow)
{
    // Declared first and so destroyed last: message boxes go to the trace file for as long as the
    // page lives, where a real box would hold up the test.
    TraceCapture trace;
    TempDir tmp("wdirselector");
    // One data file for each of two modules, in separate folders, so that the folder found tells
    // which module was searched for.
    touch(tmp.path + "/a/twkms0.dat");
    touch(tmp.path + "/m/msortb.dat");
    Page p;
    // This setting is added after the page was built and is no data module. It gets its row from
    // RefreshAll below and causes the message checked further down.
    p.list.AddProperty("Foo Path", "", "/srv/foo", nullptr, false);
    p.list.SetPath("OrvelSort Data Path", tmp.path.c_str());
    p.list.RefreshAll();

    p.grid()->SetGridCursor(1, 0);
    // The command does not return until the dialog has closed. The function given here runs while
    // the dialog is up and plays the user.
    wxTEST_DIALOG(p.command(WDirSelector::SearchCommand),
                  ExpectSearchDialog([&](WPathSearch* d) {
                      wxComboBox* module =
                          dynamic_cast<wxComboBox*>(d->FindWindow(WPathSearch::ModuleId));
                      EXPECT_EQ(module->GetValue(), wxASCII_STR("OrvelSort Data Path"));
                      // Another module than the row's, from the same start.
                      module->SetStringSelection(wxASCII_STR("Mailsort Path"));
                      press(d, WPathSearch::SearchId);
                      selectLocation(d, 0);
                      press(d, WPathSearch::OkId);
                  }));
    // The result goes to row 2, the module chosen in the dialog, and not to row 1, where the
    // cursor was when the search began.
    EXPECT_EQ(p.cell(2, 1), tmp.path + "/m");
    EXPECT_EQ(p.cell(1, 1), tmp.path);
    // The settings that are no data module are said so, and the search goes on.
    EXPECT_EQ(trace.take(), "OrvelSort:\r\n    PathSearch: module <Foo Path> is not supported "
                            "\r\nReturn: OK\r\n\r\n");

    // Cancel leaves the grid as it was.
    wxTEST_DIALOG(p.command(WDirSelector::SearchCommand), ExpectSearchDialog([&](WPathSearch* d) {
                      // A location is found and selected before Cancel, so there is a real choice
                      // to throw away. The module is left at row 1's, and a kept choice would put
                      // the folder "a" there.
                      press(d, WPathSearch::SearchId);
                      selectLocation(d, 0);
                      press(d, WPathSearch::CancelId);
                  }));
    EXPECT_EQ(p.cell(1, 1), tmp.path);
}

} // namespace
