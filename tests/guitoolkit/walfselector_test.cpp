// The address-fields page: fill, flipping by double click and by choice,
// and Apply locking the fields switched off.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/twkgrid.h"
#include "guitoolkit/walfselector.h"
#include "tests/guitest/guitest.h"

namespace {

// The page works on the address of list, so list has to outlive it. The handler below captures
// this, so a Page must stay where it was built.
struct Page {
    AddressFieldList list;
    wxFrame* frame;
    WALFSelector* page;
    int applied = 0;

    Page()
    {
        // Rows follow the order of adding: Name 0, Company 1, Street 2, Town 3. Three start
        // included and one does not, so both states can be flipped.
        list.Add("Name", "Mrs J Smith", true);
        list.Add("Company", "Smith & Daughters Ltd", true);
        list.Add("Street", "12 High Street", true);
        list.Add("Town", "Caf\xe9 Corner", false);  // Windows-1252 text
        frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Label fields"));
        page = new WALFSelector(&list, frame, wxASCII_STR("Bag label"), 6701);
        frame->Bind(EVT_SETTINGS_APPLIED, [this](wxCommandEvent& e) {
            if (e.GetId() == 6701)
                ++applied;
        });
        frame->SetClientSize(520, 300);
        frame->Show();
        guitest::ProcessEvents();
    }
    // Destroying a frame is put off until events are processed. Running them here removes the page
    // while list, a member, still exists.
    ~Page() { frame->Destroy(); guitest::ProcessEvents(); }

    szGrid* grid() { return page->GetGrid(); }
    wxString cell(int row, int col) { return grid()->GetCellValue(row, col); }
    // Sends the grid the event a real double click would cause; it is handled before the call
    // returns.
    void doubleClick(int row, int col)
    {
        wxGridEvent e(grid()->GetId(), wxEVT_GRID_CELL_LEFT_DCLICK, grid(), row, col);
        grid()->GetEventHandler()->ProcessEvent(e);
    }
};

TEST(WALFSelector, FieldsAreSwitchedOffAndApplyLocksThem)
{
    Page p;
    szGrid* g = p.grid();
    ASSERT_EQ(g->GetNumberRows(), 4);
    EXPECT_EQ(g->GetColLabelValue(2), wxASCII_STR("Current Value   "));
    EXPECT_EQ(p.cell(1, 1), wxASCII_STR("Company"));
    // The single Windows-1252 byte E9 in the list must come out as the letter whose UTF-8 form is
    // C3 A9.
    EXPECT_EQ(p.cell(3, 2), wxString::FromUTF8("Caf\xc3\xa9 Corner"));
    EXPECT_EQ(p.cell(0, 0), wxASCII_STR("Yes"));
    EXPECT_EQ(p.cell(3, 0), wxASCII_STR("No"));
    EXPECT_TRUE(g->IsReadOnly(0, 1));
    EXPECT_EQ(g->GetCellBackgroundColour(0, 2), wxColour(210, 255, 210));
    EXPECT_FALSE(g->IsReadOnly(3, 0));
    guitest::SaveScreenshot(p.frame, "walfselector");

    // A double click flips the model at once; a chosen value is stored.
    p.doubleClick(1, 0);
    EXPECT_FALSE(p.list.IsIncluded("Company"));
    EXPECT_EQ(p.cell(1, 0), wxASCII_STR("No"));
    p.doubleClick(3, 0);
    EXPECT_TRUE(p.list.IsIncluded("Town"));
    // Setting a cell from code sends no change event, so the one that a choice in the cell's
    // editor would cause follows by hand.
    g->SetCellValue(2, 0, wxASCII_STR("No"));
    wxGridEvent changed(g->GetId(), wxEVT_GRID_CELL_CHANGED, g, 2, 0);
    g->GetEventHandler()->ProcessEvent(changed);
    EXPECT_FALSE(p.list.IsIncluded("Street"));
    p.doubleClick(0, 1);  // not the Included column
    EXPECT_TRUE(p.list.IsIncluded("Name"));

    // By now Company (1) and Street (2) are off and Town (3) has been switched on, so Apply is to
    // lock rows 1 and 2 but leave row 3 open.
    p.page->Apply(false);
    EXPECT_EQ(p.applied, 1);
    EXPECT_TRUE(p.list.IsUsed(1));
    EXPECT_TRUE(p.list.IsUsed(2));
    EXPECT_FALSE(p.list.IsUsed(3));
    EXPECT_TRUE(g->IsReadOnly(1, 0));
    EXPECT_EQ(g->GetCellBackgroundColour(1, 0), *wxLIGHT_GREY);
    // On a locked row the double click must change neither the list nor the cell; a flip would
    // turn Company back to included.
    p.doubleClick(1, 0);
    EXPECT_FALSE(p.list.IsIncluded("Company"));
    EXPECT_EQ(p.cell(1, 0), wxASCII_STR("No"));
    EXPECT_EQ(g->GetNumberRows(), 4);
    guitest::SaveScreenshot(p.frame, "walfselector_applied");
}

} // namespace
