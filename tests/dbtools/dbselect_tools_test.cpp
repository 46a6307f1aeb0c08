// The database selection panel opening the import and the field definer:
// a setup file chosen in the panel's chooser opens the import, whose OK
// loads the table, carries the input mappings into the run's field map and
// hands the table to the run; "Define..." opens the definer on the panel's
// table and its OK marks the panel modified.
#include <wx/listctrl.h>

#include "dbtools/dbdef.h"
#include "dbtools/dbimport.h"
#include "dbtools/frgrid.h"
#include "mainwindow/dbselect.h"
#include "tests/mainwindow/panel_fixture.h"

namespace {

// Drives the selection panel through the two windows it opens, the import and the field definer,
// and checks the run and the panel afterwards. The panel does not hand these windows to the test,
// so openFrame looks for them by type in wxWidgets' global window list. It accepts a frame only
// while it is shown, so null after OK means the window has closed. The tests press OK in the frame
// found and then read the outcome from the run's input and field map or from the panel's working
// table.
template <class T>
T* openFrame()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (T* f = dynamic_cast<T*>(w))
            if (f->IsShown())
                return f;
    return nullptr;
}

// Runs pending events after the button, so a window closed by it is gone on return. Do not use a
// frame pointer after pressing its OK.
void press(wxWindow* w, int id)
{
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
    guitest::ProcessEvents();
}

// Finds the target field in the map, then the field that feeds it. The text is copied into the
// returned string before the statement ends, so it does not depend on how long GetName's result
// lives.
std::string sourceOf(PSRun* run, const char* target)
{
    Field* f = run->GetMap()->SourceOfTarget(run->GetMap()->FindField(0, target));
    return f != nullptr ? f->GetName().c_str() : "<none>";
}

TEST_F(ServicePanelTest, SetupChosenInThePanelImportsTheTableWithItsInputMappings)
{
    std::string csv = File("people.csv", "Code,Town,Postcode\r\nC1,Leeds,LS1 1AA\r\n");
    // Map_0 names a field that people.csv does not have. The mappings after it must still be
    // carried over.
    std::string twk = File("other.twk",
        "[TWKGeneral]\r\nProduct=OtherSort\r\nSetup Version=3\r\n"
        "[DAT]\r\nID=5\r\nMode=1\r\nType=Delimited Text File\r\nPath=" + csv +
        "\r\nTable=people\r\nDelimiter=44\r\nHasNameHeader=true\r\n"
        "[OtherSort]\r\nID=7\r\nMap_0=5,Nothing\r\nMap_1=5,Town\r\nMap_2=5,Postcode\r\n");
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    host->Show();
    WDBSelectEx* panel = nullptr;
    // The panel's constructor itself shows the file chooser, so it has to run inside the macro,
    // which answers that dialog with the setup file. The import window is already open when the
    // macro ends.
    wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), true, host), Choose(twk, 0));
    WDBImportFrame* frame = openFrame<WDBImportFrame>();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(host->IsEnabled());  // every other window waits for the import
    wxListEvent select(wxEVT_LIST_ITEM_SELECTED, WDBImport::TablesId);
    select.m_itemIndex = 0;
    frame->GetPanel()->OnTableSelected(select);
    press(frame, wxID_OK);

    EXPECT_EQ(openFrame<WDBImportFrame>(), nullptr);
    EXPECT_TRUE(host->IsEnabled());
    EXPECT_EQ(std::string(run_->GetInput()->GetPath().c_str()), csv);
    EXPECT_EQ(sourceOf(run_.get(), "Town"), "Town");
    EXPECT_EQ(sourceOf(run_.get(), "Postcode"), "Postcode");
    EXPECT_TRUE(panel->IsModified());
    EXPECT_EQ(trace_.take(), "");
    host->Destroy();
}

TEST_F(PanelTest, DefineOpensTheDefinerOnThePanelTable)
{
    // Two records of 15 bytes with no line ends: a code of 5 and a town padded to 10.
    std::string path = File("codes.frf", "C0001Leeds     C0002York      ");
    DAT* t = CreateDAT();
    t->SetType("FRF", DAT::MODE_READ_RANDOM);
    t->SetOption("RecordSize", "15");
    t->OpenDB(path.c_str(), false, true);
    t->OpenTable(t->GetTableName().c_str(), true);
    run_->ReplaceDatabase(1, &t);
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    WDBSelectEx* panel = new WDBSelectEx(run_.get(), true, host);
    // Clears any mark left by building the panel, so that the later IsModified check can only
    // reflect the definer.
    panel->ClearModified();
    press(panel, WDBSelectEx::DefineId);
    WDBDefFrame* frame = openFrame<WDBDefFrame>();
    ASSERT_NE(frame, nullptr);
    FRGrid* grid = frame->GetPanel()->GetCharGrid();
    // Records count from 1, and the length is given explicitly because a record is a run of bytes
    // in a file without separators.
    EXPECT_EQ(std::string(grid->GetRawRecordFile().GetRecord(2), 15), "C0002York      ");
    // Positions here start at 0: Code takes bytes 0 to 4 and Town bytes 5 to 14, which fills the
    // record.
    grid->AddField(0, 5, "Code");
    grid->AddField(5, 10, "Town");
    press(frame, wxID_OK);
    EXPECT_EQ(openFrame<WDBDefFrame>(), nullptr);
    EXPECT_TRUE(panel->IsModified());
    EXPECT_NE(panel->GetWorkingDAT()->FindField(0, "Town"), nullptr);
    EXPECT_EQ(trace_.take(), "");
    host->Destroy();
}

TEST_F(PanelTest, DefineIsOfferedForFixedAndLineFilesOnly)
{
    struct Case {
        const char* type;
        const char* name;
        const char* text;
        bool offered;
    } cases[] = {
        {"FRF", "codes.frf", "C0001Leeds     C0002York      ", true},
        {"LSQ", "codes.txt", "C0001Leeds\r\nC0002York\r\n", true},
        {"DTF", "codes.csv", "Code,Town\r\nC0001,Leeds\r\n", false},
    };
    for (const Case& c : cases) {
        std::string path = File(c.name, c.text);
        DAT* t = CreateDAT();
        t->SetType(c.type, DAT::MODE_READ_RANDOM);
        if (c.offered)
            t->SetOption("RecordSize", "15");
        t->OpenDB(path.c_str(), false, true);
        t->OpenTable(t->GetTableName().c_str(), true);
        run_->ReplaceDatabase(1, &t);
        wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
        WDBSelectEx* panel = new WDBSelectEx(run_.get(), true, host);
        // The button exists for every type and is merely hidden for the delimited file, so its
        // presence alone says nothing.
        wxWindow* define = panel->FindWindow(WDBSelectEx::DefineId);
        ASSERT_NE(define, nullptr);
        EXPECT_EQ(define->IsShown(), c.offered) << c.type;
        // An operator can press only a button that is enabled.
        EXPECT_EQ(define->IsShown() && define->IsEnabled(), c.offered) << c.type;
        host->Destroy();
        // Destroy on a frame is delayed; the old host goes away here, before the next case
        // replaces the run's table.
        guitest::ProcessEvents();
    }
    EXPECT_EQ(trace_.take(), "");
}

} // namespace
