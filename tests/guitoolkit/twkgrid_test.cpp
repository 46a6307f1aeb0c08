// Grids in a form's tab order, and the column that fills an szGrid.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "guitoolkit/twkgrid.h"
#include "tests/guitest/guitest.h"

namespace {

// A form: a field, the grid, a field.
struct Form {
    // Builds the same form around either grid class. The tests pass 2 or 3 for cols: cell (0, 1)
    // is filled below, so there must be at least two columns, and the label table ends at four.
    // The controls are created in the order before, grid, after, which is the order in which Tab
    // visits them.
    template <class Grid>
    static Form make(int cols)
    {
        Form f;
        f.frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Data paths"));
        wxPanel* panel = new wxPanel(f.frame);
        f.before = new wxTextCtrl(panel, wxID_ANY, wxASCII_STR("before"));
        Grid* grid = new Grid(panel, wxID_ANY);
        grid->CreateGrid(3, cols);
        // The forms that use these grids show no row labels; the filling
        // column's 30 spare pixels leave no room for them.
        grid->SetRowLabelSize(0);
        const char* labels[] = {"Name", "Path", "Kind", "Extra"};
        for (int c = 0; c < cols; ++c)
            grid->SetColLabelValue(c, wxString::FromAscii(labels[c]));
        // The widths 120 and 60 are fixed here because the szGrid tests subtract them from the
        // client width to find what column 1 should get.
        grid->SetColSize(0, 120);
        if (cols > 2)
            grid->SetColSize(2, 60);
        grid->SetCellValue(0, 0, wxASCII_STR("Sort data"));
        grid->SetCellValue(0, 1, wxASCII_STR("/srv/sortdata"));
        f.grid = grid;
        f.after = new wxTextCtrl(panel, wxID_ANY, wxASCII_STR("after"));
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(f.before, wxSizerFlags().Expand().Border(wxALL, 4));
        sizer->Add(grid, wxSizerFlags(1).Expand().Border(wxALL, 4));
        sizer->Add(f.after, wxSizerFlags().Expand().Border(wxALL, 4));
        panel->SetSizer(sizer);
        f.frame->SetSize(480, 260);
        f.frame->Show();
        // Lets the showing and sizing of the frame take effect, so that tests read real widths and
        // can move the focus.
        guitest::ProcessEvents();
        return f;
    }
    wxFrame* frame;
    wxTextCtrl* before;
    wxGrid* grid;
    wxTextCtrl* after;
};

// Hands the key to the grid's cell window directly, so the result does not hang on the X server's
// keyboard focus. Pending events are run before returning, and callers can check focus and cursor
// at once.
void keyDown(wxGrid* grid, int key, bool shift = false)
{
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key;
    event.m_shiftDown = shift;
    event.SetEventObject(grid->GetGridWindow());
    grid->GetGridWindow()->GetEventHandler()->ProcessEvent(event);
    guitest::ProcessEvents();
}

TEST(TWKGrid, TabLeavesTheGridArrowsAndEnterMoveTheCursor)
{
    Form f = Form::make<TWKGrid>(2);
    f.grid->SetFocus();
    guitest::ProcessEvents();
    keyDown(f.grid, WXK_TAB);
    EXPECT_EQ(wxWindow::FindFocus(), f.after);
    // The cursor column is checked too: a Tab that went to the next cell as well as leaving the
    // grid would show 1 here.
    EXPECT_EQ(f.grid->GetGridCursorCol(), 0);

    f.grid->SetFocus();
    guitest::ProcessEvents();
    keyDown(f.grid, WXK_TAB, true);
    EXPECT_EQ(wxWindow::FindFocus(), f.before);

    // From (0, 0), Down gives row 1, Right gives column 1, and Enter goes down to row 2, the last
    // of the three rows.
    f.grid->SetFocus();
    f.grid->SetGridCursor(0, 0);
    keyDown(f.grid, WXK_DOWN);
    EXPECT_EQ(f.grid->GetGridCursorRow(), 1);
    keyDown(f.grid, WXK_RIGHT);
    EXPECT_EQ(f.grid->GetGridCursorCol(), 1);
    keyDown(f.grid, WXK_RETURN);
    EXPECT_EQ(f.grid->GetGridCursorRow(), 2);
    f.frame->Destroy();
}

TEST(SzGrid, ColumnOneAbsorbsEveryResize)
{
    Form f = Form::make<szGrid>(3);
    // The frame grows and then shrinks, so column 1 has to follow in both directions. It gets the
    // client width less 210 pixels (120 + 60 + 30): a client width of 400 would leave it 190.
    for (int width : {480, 640, 400}) {
        f.frame->SetSize(width, 260);
        guitest::ProcessEvents();
        EXPECT_EQ(f.grid->GetColSize(0), 120);
        EXPECT_EQ(f.grid->GetColSize(2), 60);
        EXPECT_EQ(f.grid->GetColSize(1), f.grid->GetClientSize().x - 120 - 60 - 30) << width;
    }
    EXPECT_FALSE(guitest::SaveScreenshot(f.frame, "szgrid_three_columns").empty());
    f.frame->Destroy();
}

TEST(SzGrid, TooNarrowGivesColumnOneItsLabelWidth)
{
    Form f = Form::make<szGrid>(2);
    // What wx makes of -1: column 1 fitted to its label.
    f.grid->SetColSize(1, -1);
    const int labelWidth = f.grid->GetColSize(1);
    // A width far from the label's, so that the last check cannot pass on a value left over from
    // the measuring above.
    f.grid->SetColSize(1, 500);
    // Column 0 + 29 pixels is more than the grid has.
    f.grid->SetColSize(0, f.grid->GetClientSize().x - 28);
    // Changing a column's width does not resize the window, so the size event is sent by hand to
    // make the grid share out its width again. Column 0 leaves 28 pixels, less than the 29 needed.
    wxSizeEvent size(f.grid->GetSize(), f.grid->GetId());
    f.grid->GetEventHandler()->ProcessEvent(size);
    EXPECT_EQ(f.grid->GetColSize(1), labelWidth);
    f.frame->Destroy();
}

} // namespace

TEST(TWKGrid, ARealTabKeyLeavesTheGridToo)
{
    Form f = Form::make<TWKGrid>(2);
    f.frame->Raise();  // takes the X server's keyboard focus
    f.grid->SetFocus();
    guitest::ProcessEvents();
    // Unlike keyDown, the simulator sends the key through the window system, so the frame must
    // hold the keyboard focus first, and the input needs time to arrive before the focus is
    // checked.
    wxUIActionSimulator keyboard;
    keyboard.Char(WXK_TAB);
    guitest::SettleInput();
    EXPECT_EQ(wxWindow::FindFocus(), f.after);
    f.frame->Destroy();
}
