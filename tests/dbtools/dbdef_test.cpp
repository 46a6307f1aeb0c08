// The field definer and its character grid: fields made, moved and resized
// with the mouse, the record-length question, navigation, loading a
// table's layout, and what OK writes into the table (read back through the
// data access library from a saved setup file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/inisection.h"
#include "dbtools/dbdef.h"
#include "tests/dbtools/tool_owner.h"
#include "dbtools/frgrid.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkdialog.h"
#include "guitoolkit/twkgrid.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"

namespace {

wxString S(const char* a) { return wxString::FromAscii(a); }


class DefineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/defXXXXXX";
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        dir_ = templ;
        trace_ = dir_ + "/trace.log";
    }
    void TearDown() override
    {
        TraceFilePath.clear();
        for (DAT* t : tables_)
            ReleaseDAT(t);
        if (host_ != nullptr)
            host_->Destroy();
        guitest::ProcessEvents();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // n records of 20 bytes: a code of 5, a town of 10, a flag of 5.
    std::string writeFixed(int n, const char* name = "people.frf")
    {
        std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        for (int i = 1; i <= n; ++i) {
            char rec[48];
            std::snprintf(rec, sizeof rec, "C%04d%-10sF%04d", i, ("Town" + std::to_string(i)).c_str(), i);
            out << rec;
        }
        return path;
    }
    DAT* table(const char* type, const std::string& path, const char* size, int mode = DAT::MODE_READ_RANDOM)
    {
        DAT* t = CreateDAT();
        tables_.push_back(t);
        t->SetType(type, mode);
        t->SetOption("RecordSize", size);
        t->OpenDB(path.c_str(), mode != DAT::MODE_READ_RANDOM, true);
        // Named, not yet opened: as a loaded setup leaves a table.
        t->OpenTable(t->GetTableName().c_str(), true);
        return t;
    }
    // A definer panel in a plain frame, loaded with the table.
    WDBDef* panel(DAT* t)
    {
        host_ = new wxFrame(nullptr, wxID_ANY, S("host"));
        WDBDef* p = new WDBDef(host_, wxID_ANY);
        host_->Fit();
        host_->Show();
        p->Load(t);
        return p;
    }
    std::string traced()
    {
        std::ifstream in(trace_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
    std::string trace_;
    std::vector<DAT*> tables_;
    wxFrame* host_ = nullptr;
};

// A pointer event over a column of the grid: the header line (row 0) or
// the first record row (row 1).
wxMouseEvent at(FRGrid* g, wxEventType type, int column, int row, bool down, int dx = 0)
{
    wxMouseEvent e(type);
    wxPoint p = g->CalcScrolledPosition(wxPoint(g->Left() + column * g->CellWidth() + g->CellWidth() / 2 + dx,
                                                g->Top() + row * g->CellHeight() + g->CellHeight() / 2));
    e.m_x = p.x;
    e.m_y = p.y;
    e.m_leftDown = down;
    e.SetEventObject(g);
    return e;
}

// Press, move column by column (slower than the grid's motion throttle)
// and release.
void drag(FRGrid* g, int from, int to, int row = 1, int dx = 0)
{
    wxMouseEvent down = at(g, wxEVT_LEFT_DOWN, from, row, true, dx);
    g->OnLeftDown(down);
    int step = to > from ? 1 : -1;
    for (int c = from + step; c != to + step; c += step) {
        wxMilliSleep(45);
        wxMouseEvent move = at(g, wxEVT_MOTION, c, row, true);
        g->OnMotion(move);
    }
    wxMouseEvent up = at(g, wxEVT_LEFT_UP, to, row, false);
    g->OnLeftUp(up);
}

std::string spans(FRGrid* g)
{
    std::string s;
    for (int i = 0; i < g->GetFields().count(); ++i) {
        const FRGrid::FixDef& f = g->GetFields()[i];
        s += (s.empty() ? "" : " ") + std::to_string(f.start) + "-" + std::to_string(f.end);
    }
    return s;
}

void nameRow(WDBDef* p, int row, const char* name)
{
    TWKGrid* t = p->GetFieldsTable();
    t->SetCellValue(row, 0, S(name));
    wxGridEvent e(WDBDef::TableId, wxEVT_GRID_CELL_CHANGED, t, row, 0);
    t->GetEventHandler()->ProcessEvent(e);
}

TEST_F(DefineTest, FieldsDraggedInTheGridAreSavedAndReadBackThroughTheLibrary)
{
    std::string path = writeFixed(12);
    DAT* t = table("FRF", path, "20");
    RecordingOwner owner;
    WDBDefFrame* frame = new WDBDefFrame(&owner, wxID_ANY, S("Define fields"));
    frame->ShowDefinition(t);
    WDBDef* p = frame->GetPanel();
    FRGrid* g = p->GetCharGrid();
    drag(g, 0, 4);
    drag(g, 15, 40);  // past the record's end: stops at its last column
    drag(g, 5, 30);   // stops before the next field
    EXPECT_EQ(spans(g), "0-4 5-14 15-19");
    EXPECT_EQ(p->GetFieldsTable()->GetNumberRows(), 3);
    EXPECT_EQ(WxToWin1252(p->GetFieldsTable()->GetCellValue(1, 3)), "10");
    nameRow(p, 0, "Code");
    nameRow(p, 1, "Town");
    // The third stays unnamed: "{Field 3}" in the grid, "Field 3" written.
    guitest::SaveScreenshot(frame, "field_definer");

    TraceFilePath = trace_;
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    frame->GetEventHandler()->ProcessEvent(ok);
    guitest::ProcessEvents();
    EXPECT_EQ(traced(), "");  // 240 bytes, 20 a record: nothing to ask
    EXPECT_EQ(owner.calls, "UM");

    INIFile setup("QuorraSort", "3");
    t->OpenTable(nullptr, false);
    INISection* s = t->SaveSettings(&setup);
    ASSERT_NE(s, nullptr);
    std::string file = dir_ + "/saved.twk";
    setup.Write(file.c_str());
    INIFile reread("", "");
    reread.Read(file.c_str());
    DAT* back = CreateDAT();
    tables_.push_back(back);
    ASSERT_NE(back->LoadSettings(reread.FindSection("DAT"), nullptr, 2, DAT::MODE_READ_RANDOM), 0);
    EXPECT_EQ(back->GetOption("RecordSize"), "20");
    back->Goto(DAT::GOTO_RECORD, 12);
    EXPECT_STREQ(back->GetValue(0, "Code", 0), "C0012");
    EXPECT_STREQ(back->GetValue(0, "Town", 0), "Town12");
    EXPECT_STREQ(back->GetValue(0, "Field 3", 0), "F0012");
}

TEST_F(DefineTest, DraggingMovesAndResizesWithoutOverlapAndAClickMarksAColumn)
{
    std::string path = dir_ + "/lines.txt";
    std::ofstream(path) << "abcdefghijklmnopqrst\n\tsecond\n";
    WDBDef* p = panel(table("LSQ", path, "20"));
    FRGrid* g = p->GetCharGrid();
    g->AddField(0, 3, "A");
    g->AddField(10, 3, "B");
    drag(g, 11, 1);  // B to the left: stops next to A
    EXPECT_EQ(spans(g), "0-2 3-5");
    drag(g, 4, 18);  // and right: stops at the record's end
    EXPECT_EQ(spans(g), "0-2 17-19");
    drag(g, 1, 0);   // A is at column 0 already
    EXPECT_EQ(spans(g), "0-2 17-19");
    // The right edge of A in the header line resizes it up to B.
    drag(g, 2, 19, 0, g->CellWidth() / 2 - 1);
    EXPECT_EQ(spans(g), "0-16 17-19");
    EXPECT_EQ(WxToWin1252(p->GetFieldsTable()->GetCellValue(0, 3)), "17");

    g->ClearFields();
    drag(g, 7, 7);
    EXPECT_EQ(g->GetMarkedColumn(), 7);
    drag(g, 3, 9);  // pressing and releasing elsewhere clears the mark
    EXPECT_EQ(g->GetMarkedColumn(), -1);
    EXPECT_EQ(spans(g), "3-9");
    const char* second = g->GetRawRecordFile().GetRecord(2);
    EXPECT_EQ(std::string(second, 20), "\tsecond" + std::string(13, ' '));
    guitest::SaveScreenshot(host_, "character_grid");
}

TEST_F(DefineTest, TableEditsMoveOrResizeTheField)
{
    WDBDef* p = panel(table("FRF", writeFixed(3), "20"));
    FRGrid* g = p->GetCharGrid();
    g->AddField(0, 5, "Code");
    g->AddField(8, 4, "Town");
    struct Case {
        int start, end, length;
        const char* spans;
    } cases[] = {
        {8, 13, 4, "0-4 8-13"},    // a new end
        {8, 13, 2, "0-4 8-9"},     // a new length moves the end
        {2, 30, 30, "0-4 5-6"},    // a new start moves; end and length are ignored
        {5, 6, 40, "0-4 5-19"},    // growing stops at the record's end
    };
    for (const Case& c : cases) {
        TWKGrid* t = p->GetFieldsTable();
        t->SetCellValue(1, 1, S(std::to_string(c.start).c_str()));
        t->SetCellValue(1, 2, S(std::to_string(c.end).c_str()));
        t->SetCellValue(1, 3, S(std::to_string(c.length).c_str()));
        nameRow(p, 1, "Town");
        EXPECT_EQ(spans(g), c.spans) << c.start << " " << c.end << " " << c.length;
    }
}

TEST_F(DefineTest, ShorterRecordLengthAsksBeforeFieldsAreLost)
{
    WDBDef* p = panel(table("FRF", writeFixed(3), "20"));
    FRGrid* g = p->GetCharGrid();
    g->AddField(0, 5, "Code");
    g->AddField(12, 8, "Flag");
    wxSpinCtrl* spin = p->GetRecordLengthControl();
    auto setLength = [&](int n) {
        spin->SetValue(n);
        wxSpinEvent e(wxEVT_SPINCTRL, WDBDef::RecordLengthId);
        e.SetEventObject(spin);
        spin->GetEventHandler()->ProcessEvent(e);
    };
    wxString message;
    auto inspect = [&](TWKDialog* box) { message = box->GetMessageText(); };
    wxTEST_DIALOG(setLength(10), guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 1, inspect));
    guitest::ProcessEvents();
    EXPECT_EQ(WxToWin1252(message),
              "Defined fields will be lost if the requested Record Length is allowed.\n"
              "Select OK to allow this, otherwise select Cancel.");
    EXPECT_EQ(p->GetRecordLength(), 20);
    EXPECT_EQ(spin->GetValue(), 20);
    EXPECT_EQ(spans(g), "0-4 12-19");

    wxTEST_DIALOG(setLength(10), guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase));
    guitest::ProcessEvents();
    EXPECT_EQ(p->GetRecordLength(), 10);
    EXPECT_EQ(spans(g), "0-4");
    EXPECT_EQ(p->GetFieldsTable()->GetNumberRows(), 1);
    setLength(30);  // nothing is lost: no question
    EXPECT_EQ(p->GetRecordLength(), 30);
    EXPECT_EQ(g->GetRawRecordFile().GetRecordCount(), 2);  // 60 bytes
}

TEST_F(DefineTest, NavigationStepsInFives)
{
    struct Case {
        int records;
        const char* presses;  // F first, B back, N forward, L last
        int first;
    } cases[] = {
        {10, "L", 6}, {10, "LN", 6}, {12, "L", 11}, {12, "NN", 11}, {12, "NB", 1},
        {12, "LBB", 1}, {3, "N", 1}, {12, "LF", 1},
    };
    for (const Case& c : cases) {
        WDBDef* p = panel(table("FRF", writeFixed(c.records, "nav.frf"), "20"));
        for (const char* k = c.presses; *k; ++k) {
            int id = *k == 'F' ? WDBDef::FirstId : *k == 'B' ? WDBDef::BackId
                   : *k == 'N' ? WDBDef::ForwardId : WDBDef::LastId;
            wxCommandEvent e(wxEVT_BUTTON, id);
            p->GetEventHandler()->ProcessEvent(e);
        }
        EXPECT_EQ(p->GetCharGrid()->GetFirstRecord(), c.first) << c.records << " " << c.presses;
        EXPECT_EQ(p->GetFirstRecordBox()->GetValue(), S(std::to_string(c.first).c_str()));
        host_->Destroy();
        host_ = nullptr;
    }
}

TEST_F(DefineTest, LoadLaysOutTheTableFields)
{
    std::string path = writeFixed(2);
    DAT* unplaced = table("FRF", path, "100");
    unplaced->AddFull("Code", 0, 5, -1, 0);
    unplaced->AddFull("Town", 0, 10, -1, 0);
    WDBDef* p = panel(unplaced);
    EXPECT_EQ(spans(p->GetCharGrid()), "0-4 5-14");
    EXPECT_EQ(p->GetRecordLength(), 15);
    EXPECT_EQ(p->GetRecordLengthControl()->GetValue(), 15);
    EXPECT_EQ(p->GetNavigationBox()->GetLabel(), S("Record Navigation"));
    host_->Destroy();

    DAT* placed = table("FRF", path, "100");
    placed->AddFull("Code", 1, 5, -1, 0);
    placed->AddFull("Tail", 101, 20, -1, 0);
    p = panel(placed);
    EXPECT_EQ(spans(p->GetCharGrid()), "0-4 100-119");
    EXPECT_EQ(p->GetRecordLength(), 120);
}

TEST_F(DefineTest, ApplyNamesFieldsAndRefusesDuplicatesBeforeChangingAnything)
{
    DAT* t = table("FRF", writeFixed(2), "20");
    t->AddFull("Old", 1, 5, -1, 0);
    WDBDef* p = panel(t);
    FRGrid* g = p->GetCharGrid();
    g->ClearFields();
    g->AddField(0, 5, "Name");
    g->AddField(5, 5, "NAME");
    try {
        p->Apply(t);
        ADD_FAILURE() << "duplicate names accepted";
    } catch (TWKEx& e) {
        EXPECT_STREQ(e.GetText(), "Duplicate Field Name Encountered: Name");
    }
    ASSERT_NE(t->FindField(0, "Old"), nullptr);  // nothing removed

    g->ClearFields();
    g->AddField(0, 5, nullptr);
    g->AddField(5, 5, nullptr);
    g->AddField(10, 5, "Field 2");
    p->Apply(t);
    std::string names;
    KPList<Field*> fields = t->ListFields(0);
    for (KPIterator<Field*> it(fields); it; ++it)
        names += std::string(names.empty() ? "" : ",") + it.current()->GetName().c_str() + "@" +
                 std::to_string(it.current()->GetStart());
    EXPECT_EQ(names, "Field 1@1,Field 2a@6,Field 2@11");
    EXPECT_EQ(t->GetOption("RecordSize"), "20");
}

TEST_F(DefineTest, RecordLengthQuestionsOnOK)
{
    using L = WDBDefFrame;
    struct Case {
        bool input;
        long r, f, s;
        L::LengthCheck check;
    } cases[] = {
        {true, 100, 100, 1000, L::LengthFits},
        {true, 100, 50, 1000, L::LengthDiffers},
        {true, 100, 0, 1000, L::LengthFits},
        {true, 300, 50, 1000, L::LengthFieldsFit},
        {true, 300, 70, 1000, L::LengthNeitherFits},
        {true, 0, 0, 1000, L::LengthNeitherFits},
        {false, 100, 0, 0, L::LengthFits},
        {false, 100, 100, 0, L::LengthFits},
        {false, 100, 40, 0, L::LengthDiffers},
    };
    for (const Case& c : cases)
        EXPECT_EQ(L::CheckRecordLength(c.input, c.r, c.f, c.s), c.check)
            << c.input << " " << c.r << " " << c.f << " " << c.s;

    // Case 2 answered "Change": the fields' length is written.
    DAT* t = table("FRF", writeFixed(10), "30");
    RecordingOwner owner;
    WDBDefFrame* frame = new WDBDefFrame(&owner, wxID_ANY, S("Define fields"));
    frame->ShowDefinition(t);
    frame->GetPanel()->GetCharGrid()->AddField(0, 20, "All");
    TraceFilePath = trace_;
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    frame->GetEventHandler()->ProcessEvent(ok);
    guitest::ProcessEvents();
    EXPECT_NE(traced().find("Select 'Change' if you wish to change it to 20, i.e. to that implied"),
              std::string::npos);
    EXPECT_EQ(t->GetOption("RecordSize"), "20");
    EXPECT_EQ(owner.calls, "UM");
}

} // namespace

namespace {

std::string fieldList(DAT* t)
{
    std::string names;
    KPList<Field*> fields = t->ListFields(0);
    for (KPIterator<Field*> it(fields); it; ++it)
        names += std::string(names.empty() ? "" : ",") + it.current()->GetName().c_str() + "@" +
                 std::to_string(it.current()->GetStart()) + "+" + std::to_string(it.current()->GetLength());
    return names;
}

// A second field first named like a loaded one, then renamed, stands for a
// field of its own: both are written.
TEST_F(DefineTest, RenamedFieldsEachKeepTheirOwnTableField)
{
    DAT* t = table("FRF", writeFixed(2), "20");
    t->AddFull("Town", 6, 10, -1, 0);
    WDBDef* p = panel(t);
    FRGrid* g = p->GetCharGrid();
    g->AddField(0, 5, nullptr);
    g->ModifyField(0, "Town", -1, -1, -1);   // first named Town ...
    g->ModifyField(0, "Code", -1, -1, -1);   // ... then Code
    g->ModifyField(1, "City", -1, -1, -1);   // the loaded Town becomes City
    p->Apply(t);
    EXPECT_EQ(fieldList(t), "Code@1+5,City@6+10");
}

// A table that refuses one name, as a library refuses a field it cannot
// hold.
class RefusingDAT : public DAT {
public:
    RefusingDAT() : DAT(true) {}
    void InsertFull(int position, const char* name, int start, int length, int type, int flags) override
    {
        if (std::string(name) == "Bad")
            throw TWKEx("DAT", "InsertFull", "refused");
        DAT::InsertFull(position, name, start, length, type, flags);
    }
};

// A definition the table refuses is said once the others are written, not
// dropped without a word.
TEST_F(DefineTest, DefinitionsTheTableRefusesAreReported)
{
    std::unique_ptr<RefusingDAT> t(new RefusingDAT());
    t->SetType("FRF", DAT::MODE_READ_RANDOM);
    t->SetOption("RecordSize", "20");
    t->OpenDB(writeFixed(2).c_str(), false, true);
    WDBDef* p = panel(t.get());
    p->GetCharGrid()->AddField(0, 5, "Bad");
    p->GetCharGrid()->AddField(5, 10, "Town");
    try {
        p->Apply(t.get());
        ADD_FAILURE() << "refusal not reported";
    } catch (TWKEx& e) {
        EXPECT_STREQ(e.GetText(), "Field definitions not written: Bad (DAT: InsertFull - refused)");
    }
    EXPECT_EQ(fieldList(t.get()), "Town@6+10");
    EXPECT_EQ(t->GetOption("RecordSize"), "20");
    host_->Destroy();
    host_ = nullptr;
}

} // namespace

namespace {

// Dragging against the right edge scrolls one unit per motion handled;
// motions closer together than the grid's throttle are passed over.
TEST_F(DefineTest, DragAtTheEdgeScrollsAndFastMotionsAreThrottled)
{
    std::string path = dir_ + "/wide.txt";
    std::ofstream(path) << std::string(300, 'w') << "\n";
    WDBDef* p = panel(table("LSQ", path, "300"));
    FRGrid* g = p->GetCharGrid();
    wxMouseEvent down = at(g, wxEVT_LEFT_DOWN, 2, 1, true);
    g->OnLeftDown(down);
    auto edgeMotion = [g]() {
        wxMouseEvent e(wxEVT_MOTION);
        e.m_x = g->GetClientSize().GetWidth() - 5;
        e.m_y = g->Top() + g->CellHeight() + g->CellHeight() / 2;
        e.m_leftDown = true;
        g->OnMotion(e);
        int vx = 0, vy = 0;
        g->GetViewStart(&vx, &vy);
        return vx;
    };
    wxMilliSleep(45);
    wxLongLong before = wxGetUTCTimeMillis();
    EXPECT_EQ(edgeMotion(), 1);
    int again = edgeMotion();
    // Within the throttle the second is ignored (unless this test itself
    // was held up past it).
    if (wxGetUTCTimeMillis() - before < 30) {
        EXPECT_EQ(again, 1);
    }
    wxMilliSleep(45);
    EXPECT_EQ(edgeMotion(), again + 1);
    wxMouseEvent up = at(g, wxEVT_LEFT_UP, 2, 1, false);
    up.m_x = g->GetClientSize().GetWidth() - 5;
    g->OnLeftUp(up);
    ASSERT_EQ(g->GetFields().count(), 1);
    EXPECT_EQ(g->GetFields()[0].start, 2);
    EXPECT_GT(g->GetFields()[0].end, 2);  // the new field followed the pointer
    // The record is wider than the grid: its scroll bar stands beside the
    // records, not as an overlay only a moving pointer brings up.
    guitest::ProcessEvents();
    EXPECT_GE(g->GetSize().y - g->GetClientSize().y, wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, g))
        << "no scroll bar shows that the records scroll";
}

} // namespace
