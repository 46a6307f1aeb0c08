// The database viewer on a delimited file and a fixed-record file: the two
// views, paging, the record box, double clicks, the byte forms of a value
// and the position a shared table is given back at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "core/dat.h"
#include "core/dbmanager.h"
#include "dbtools/dbview.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "tests/guitest/guitest.h"

namespace {

// Drives the viewer window over delimited, fixed-record and HTML tables and compares the grid and
// the text boxes with the expected records. Helpers write a file into a temporary folder, open it
// as a table and send the button, checkbox, cell or Enter events that a user would cause.
// ShowDatabase takes the table and a flag: with true the viewer works on the caller's own table,
// and closing it must put that table back on its record. A Viewer closes its frame when it goes
// out of scope, and the folders stay until the process ends.
wxString S(const char* a) { return wxString::FromAscii(a); }

// The tests' folders, removed when the process ends (the viewers keep their
// tables open until then).
struct MadeFolders {
    std::vector<std::string> paths;
    // The error_code form of remove_all reports failure without throwing, which matters in a
    // destructor that runs during process exit.
    ~MadeFolders()
    {
        for (const std::string& p : paths) {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    }
};

std::string tempDir()
{
    // Built on the first call and destroyed at normal process exit, so one list serves all tests.
    static MadeFolders made;
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/dbvXXXXXX";
    // On failure the caller gets an empty string, and no folder is recorded for removal.
    if (!mkdtemp(&templ[0]))
        return std::string();
    made.paths.push_back(templ);
    return templ;
}

// 25 records "Code,Town" with a header; record 3's town holds a tab, a
// pound sign in Windows-1252 and the byte 127.
std::string writeDelimited(const std::string& dir)
{
    std::string path = dir + "/people.csv";
    std::ofstream out(path, std::ios::binary);
    out << "Code,Town\r\n";
    for (int i = 1; i <= 25; ++i)
        out << "C" << i << "," << (i == 3 ? std::string("a\tb\xA3\x7F") : "Town" + std::to_string(i))
            << "\r\n";
    // The stream is closed as the function returns, so the caller can open a complete file at
    // once.
    return path;
}

// The type and options are set before the database is opened, and the table name is asked for only
// after that. The caller releases the table with ReleaseDAT.
DAT* openDelimited(const std::string& path, int mode)
{
    DAT* t = CreateDAT();
    t->SetType("DTF", mode);
    t->SetOption("Delimiter", ",");
    t->SetOption("HasNameHeader", "true");
    t->OpenDB(path.c_str(), false, true);
    t->OpenTable(t->GetTableName().c_str(), false);
    return t;
}

// Does not run pending events, so a frame closed this way is finished off only at the next
// ProcessEvents.
void press(wxWindow* w, int id)
{
    wxCommandEvent e(wxEVT_BUTTON, id);
    w->GetEventHandler()->ProcessEvent(e);
}

// SetValue changes the box without sending an event, so the checkbox event that tells the viewer
// to switch views is sent by hand.
void toggleMulti(WDBView* v)
{
    wxCheckBox* box = dynamic_cast<wxCheckBox*>(v->FindWindow(WDBView::MultiId));
    box->SetValue(!box->GetValue());
    wxCommandEvent e(wxEVT_CHECKBOX, WDBView::MultiId);
    v->GetEventHandler()->ProcessEvent(e);
}

// Walks the children depth first. The count goes up only for text boxes with the wanted id,
// because the && stops before seen++ otherwise. With BoxId, 0 is the hex form, 1 the escaped text
// and 2 the record count. Returns an empty string when there is no such box.
wxString text(WDBView* v, int id, int nth = 0)
{
    // Several read-only boxes share an id: the nth in creation order.
    int seen = 0;
    wxString found;
    // A std::function, since the lambda has to call itself by name.
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* c : w->GetChildren()) {
            if (c->GetId() == id && dynamic_cast<wxTextCtrl*>(c) && seen++ == nth)
                found = dynamic_cast<wxTextCtrl*>(c)->GetValue();
            walk(c);
        }
    };
    walk(v);
    return found;
}

// Only the event carries the row and column; the helper does not move the grid's own cursor.
void selectCell(WDBView* v, int row, int col)
{
    wxGridEvent e(v->GetGrid()->GetId(), wxEVT_GRID_SELECT_CELL, v->GetGrid(), row, col);
    v->GetGrid()->GetEventHandler()->ProcessEvent(e);
}

// Owns the viewer window for one test. A test that closes the window itself must set frame to
// nullptr, or the destructor would press Close on a window that is gone.
struct Viewer {
    Viewer() { frame = new WDBViewFrame(nullptr, 6401, S("View Database")); }
    ~Viewer()
    {
        if (frame)
            press(frame, WDBViewFrame::CloseId);
        // Completes the delayed destruction, so the next test does not start with this window
        // still in the list.
        guitest::ProcessEvents();
    }
    WDBView* view() { return frame->GetView(); }
    WDBViewFrame* frame;
};

} // namespace

TEST(WDBView, WithoutATableShowsThePlaceholderGrid)
{
    Viewer v;
    ROGrid* g = v.view()->GetGrid();
    ASSERT_EQ(g->GetNumberRows(), 7);
    ASSERT_EQ(g->GetNumberCols(), 1);
    EXPECT_EQ(g->GetColLabelValue(0), S("Field Value"));
    EXPECT_EQ(g->GetRowLabelValue(0), S("Field 1"));
    EXPECT_EQ(g->GetRowLabelValue(6), S("Field 7"));
    // Box 2 shows the number of records, which is 0 while there is no table.
    EXPECT_EQ(text(v.view(), WDBView::BoxId, 2), S("0"));
}

TEST(WDBView, SingleRecordViewNavigationAndByteForms)
{
    std::string dir = tempDir();
    DAT* t = openDelimited(writeDelimited(dir), DAT::MODE_READ_SEQUENTIAL);
    Viewer v;
    ASSERT_TRUE(v.frame->ShowDatabase(t, false));
    WDBView* view = v.view();
    ROGrid* g = view->GetGrid();
    // In this view each field is a row and the single column holds the record's values.
    ASSERT_EQ(g->GetNumberRows(), 2);
    ASSERT_EQ(g->GetNumberCols(), 1);
    EXPECT_EQ(g->GetRowLabelValue(1), S("Town"));
    EXPECT_EQ(g->GetCellValue(0, 0), S("C1"));
    EXPECT_EQ(text(view, WDBView::BoxId, 2), S("25"));
    EXPECT_EQ(text(view, WDBView::RecordId), S("1"));

    press(view, WDBView::NextId);
    press(view, WDBView::NextId);
    EXPECT_EQ(g->GetCellValue(0, 0), S("C3"));
    EXPECT_EQ(g->GetCellValue(1, 0), Win1252ToWx(std::string("a\tb\xA3\x7F")));
    selectCell(view, 1, 0);
    // One byte per pair: a is 61, the tab 09, b 62, the pound sign A3 and byte 127 is 7F.
    EXPECT_EQ(text(view, WDBView::BoxId, 0), S("Hex: 61 09 62 A3 7F"));
    // The escaped form names the tab as \t and writes the other two bytes in decimal: A3 is 163
    // and 7F is 127.
    EXPECT_EQ(text(view, WDBView::BoxId, 1), S("Town: a[\\t]b[\\163][\\127]"));
    guitest::SaveScreenshot(v.frame, "viewer_single_record");

    // A text the record box does not take is refused with the reason, the
    // viewer stays where it was and the box shows that record again.
    const std::string range = "' is not a record number: enter a whole number from 1 to 25.";
    // The steps form a chain, each starting where the last one ended, so order matters. From
    // record 3, Forward gives 23, then 43 is held to 25; Back gives 5, then 1. The refused texts
    // all expect 15, the record set by the step before them. Blanks around a number are accepted,
    // as in " 7 ", but a plus sign is not.
    struct Step {
        int button;
        const char* typed;  // record box text pressed with Enter, or null
        long expected;
        bool refused;
    } steps[] = {
        {WDBView::ForwardId, nullptr, 23, false},  // 3 + 20
        {WDBView::ForwardId, nullptr, 25, false},  // clamped at the count
        {WDBView::NextId, nullptr, 25, false},     // the last record stays
        {WDBView::BackId, nullptr, 5, false},
        {WDBView::BackId, nullptr, 1, false},      // clamped at 1
        {WDBView::PreviousId, nullptr, 1, false},
        {0, "15", 15, false},
        {0, "0", 15, true},
        {0, "26", 15, true},
        {0, "", 15, true},
        {0, "abc", 15, true},
        {0, "-", 15, true},
        {0, "   ", 15, true},
        {0, "123456789012345678901234567890", 15, true},
        {0, "2.5", 15, true},
        {0, "1e3", 15, true},
        {0, "-5", 15, true},
        {0, "+7", 15, true},
        {0, " 7 ", 7, false},
        {WDBView::LastId, nullptr, 25, false},
        {WDBView::FirstId, nullptr, 1, false},
    };
    std::string trace = tempDir() + "/trace.log";
    for (const Step& s : steps) {
        TraceFilePath = trace;
        // The file is deleted before each step, so a message from an earlier refusal cannot be
        // taken for this one's.
        std::remove(trace.c_str());
        if (s.typed) {
            wxTextCtrl* box = dynamic_cast<wxTextCtrl*>(view->FindWindow(WDBView::RecordId));
            // ChangeValue sends no event, so nothing happens until the Enter event below. That
            // event carries no text; the viewer has to read the box.
            box->ChangeValue(S(s.typed));
            wxCommandEvent enter(wxEVT_TEXT_ENTER, WDBView::RecordId);
            view->GetEventHandler()->ProcessEvent(enter);
        } else {
            press(view, s.button);
        }
        TraceFilePath.clear();
        std::ifstream said(trace);
        std::string told((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        // The message quotes the text exactly as typed, so an empty entry starts it with two
        // quotes side by side.
        if (s.refused)
            EXPECT_NE(told.find("'" + std::string(s.typed) + range), std::string::npos) << told;
        else
            EXPECT_EQ(told, "") << (s.typed ? s.typed : "button");
        // Passes when either the caller's table or the viewer's own table stands on the expected
        // record.
        EXPECT_EQ(t->GetRecordNumber() == s.expected || view->GetTable()->GetRecordNumber() == s.expected,
                  true)
            << (s.typed ? s.typed : "button") << " " << s.button;
        // The box must be rewritten from the record: "abc" turns back into 15 and " 7 " becomes 7.
        EXPECT_EQ(text(view, WDBView::RecordId), wxString::Format(S("%ld"), s.expected));
    }
    ReleaseDAT(t);
}

TEST(WDBView, MultiRecordViewPagesTwentyAndDoubleClickOpensARecord)
{
    std::string dir = tempDir();
    DAT* t = openDelimited(writeDelimited(dir), DAT::MODE_READ_SEQUENTIAL);
    Viewer v;
    ASSERT_TRUE(v.frame->ShowDatabase(t, false));
    WDBView* view = v.view();
    toggleMulti(view);
    ROGrid* g = view->GetGrid();
    // The layout is turned round here: each row is a record, 20 to a page, and the columns are the
    // two fields.
    ASSERT_EQ(g->GetNumberRows(), 20);
    ASSERT_EQ(g->GetNumberCols(), 2);
    EXPECT_EQ(g->GetColLabelValue(1), S("Town"));
    EXPECT_EQ(g->GetRowLabelValue(0), S("1"));
    EXPECT_EQ(g->GetCellValue(19, 0), S("C20"));
    guitest::SaveScreenshot(v.frame, "viewer_multi_record");

    wxTextCtrl* box = dynamic_cast<wxTextCtrl*>(view->FindWindow(WDBView::RecordId));
    // The page now starts at record 20, so row 3 is record 23, row 5 is 25, the last one, and row
    // 6 would be 26.
    box->ChangeValue(S("20"));
    wxCommandEvent enter(wxEVT_TEXT_ENTER, WDBView::RecordId);
    view->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(g->GetRowLabelValue(3), S("23"));
    EXPECT_EQ(g->GetCellValue(5, 0), S("C25"));
    EXPECT_EQ(g->GetRowLabelValue(6), S(""));  // past the end
    EXPECT_EQ(g->GetCellValue(6, 0), S(""));
    // Filling the page reads on to record 25, so the viewer has to return to the record the page
    // started from.
    EXPECT_EQ(view->GetTable()->GetRecordNumber(), 20);  // back at the start record

    // Row 8 would be record 28, which does not exist, so the double click must leave the
    // multi-record view in place.
    wxGridEvent empty(g->GetId(), wxEVT_GRID_CELL_LEFT_DCLICK, g, 8, 0);
    g->GetEventHandler()->ProcessEvent(empty);
    EXPECT_EQ(view->GetGrid()->GetNumberRows(), 20);  // nothing happened

    // Row 3 of a page that starts at 20 is record 23, which then opens in the single-record view.
    wxGridEvent dclick(g->GetId(), wxEVT_GRID_CELL_LEFT_DCLICK, g, 3, 1);
    g->GetEventHandler()->ProcessEvent(dclick);
    // Fetched again after the change of view, so the check does not lean on the earlier pointer.
    g = view->GetGrid();
    ASSERT_EQ(g->GetNumberRows(), 2);
    EXPECT_EQ(g->GetCellValue(0, 0), S("C23"));
    ReleaseDAT(t);
}

TEST(WDBView, FixedRecordFileAndSharedTableGivenBackInPlace)
{
    std::string dir = tempDir();
    std::string path = dir + "/fixed.dat";
    {
        std::ofstream out(path, std::ios::binary);
        // Three records of 15 bytes, a key of 5 and an area padded to 10. The enclosing block
        // closes the file before the table opens it.
        out << "K0001North     K0002South     K0003East      ";
    }
    DAT* t = CreateDAT();
    t->SetType("FRF", DAT::MODE_READ_RANDOM);
    t->OpenDB(path.c_str(), false, true);
    t->OpenTable(t->GetTableName().c_str(), true);
    t->SetOption("RecordSize", "15");
    // Positions start at 1 here: Key covers 1 to 5 and Area 6 to 15, which adds up to the record
    // size. The table is opened again afterwards with this layout, before any record is read.
    t->AddFull("Key", 1, 5, -1, 0);
    t->AddFull("Area", 6, 10, -1, 0);
    t->OpenTable(nullptr, false);
    // Neither the first nor the last record, so a viewer that left the table wherever it stopped
    // would be noticed below.
    t->Goto(DAT::GOTO_RECORD, 2);

    wxFrame* other = new wxFrame(nullptr, wxID_ANY, S("other"));
    other->Show();
    {
        Viewer v;
        ASSERT_TRUE(v.frame->ShowDatabase(t, true));
        // The viewer disables the other windows while it works on the shared table, and closing it
        // enables them again.
        EXPECT_FALSE(other->IsEnabled());
        EXPECT_EQ(v.view()->GetTable(), t);  // shared: read at random
        // The viewer begins at record 1 although the table was on 2, so opening and paging both
        // move the caller's table.
        EXPECT_EQ(v.view()->GetGrid()->GetCellValue(1, 0), S("North"));
        press(v.view(), WDBView::LastId);
        EXPECT_EQ(v.view()->GetGrid()->GetCellValue(0, 0), S("K0003"));
        guitest::SaveScreenshot(v.frame, "viewer_fixed_record");
        // Closed by hand and waited for, because the checks after the block need the viewer to
        // have given the table back.
        press(v.frame, WDBViewFrame::CloseId);
        v.frame = nullptr;
        guitest::ProcessEvents();
    }
    EXPECT_TRUE(other->IsEnabled());
    EXPECT_EQ(t->GetRecordNumber(), 2);
    other->Destroy();
    ReleaseDAT(t);
}

// A page whose second row holds characters Windows-1252 lacks: the viewer
// pages through every row in both views, the value shown with '?'.
TEST(WDBView, TextsBeyondTheCodePageAreShownAndPagedPast)
{
    std::string path = tempDir() + "/people.html";
    // The second row has a four-byte character, a three-byte one and a two-byte one. The first two
    // are not in Windows-1252 and become one '?' each, not one per byte; the last one is \xd8
    // there. That gives "E? ? \xd8".
    std::ofstream(path, std::ios::binary) << "<html><head><meta charset=\"utf-8\"></head><body><table>"
                                             "<tr><td>a</td><td>Plain</td></tr>"
                                             "<tr><td>b</td><td>E\xf0\x9f\x98\x80 \xe4\xb8\xad \xc3\x98</td></tr>"
                                             "<tr><td>c</td><td>Last</td></tr></table></body></html>";
    DAT* t = CreateDAT();
    t->SetType("HTM", DAT::MODE_READ_RANDOM);
    t->OpenDB(path.c_str(), false, true);
    t->OpenTable("Table1", false);
    Viewer v;
    ASSERT_TRUE(v.frame->ShowDatabase(t, false));
    WDBView* view = v.view();
    press(view, WDBView::NextId);
    EXPECT_EQ(view->GetGrid()->GetCellValue(1, 0), Win1252ToWx("E? ? \xd8"));
    press(view, WDBView::NextId);
    EXPECT_EQ(view->GetGrid()->GetCellValue(1, 0), S("Last"));
    press(view, WDBView::FirstId);
    // Switched at record 1, so the page shows all three rows. The second field moves from row 1 of
    // the single view to column 1 here, and row 3 is past the end.
    toggleMulti(view);
    ROGrid* g = view->GetGrid();
    EXPECT_EQ(g->GetCellValue(1, 1), Win1252ToWx("E? ? \xd8"));
    EXPECT_EQ(g->GetCellValue(2, 1), S("Last"));
    EXPECT_EQ(g->GetRowLabelValue(3), S(""));
    guitest::SaveScreenshot(v.frame, "viewer_beyond_code_page");
    ReleaseDAT(t);
}
