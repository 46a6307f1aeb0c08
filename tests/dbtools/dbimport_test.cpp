// Importing a table's settings from another setup file: the lists, the
// password kept out of sight, an import into the panel's table, and a
// failed import that leaves the table and the panel as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/listctrl.h>

#include "app/psrun.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/inisection.h"
#include "core/runmode.h"
#include "dbtools/dbimport.h"
#include "tests/dbtools/tool_owner.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"

namespace {


// Loads table settings from a written setup file into an open table by way of the import window,
// then checks the table, the owner's recorded calls and the trace file. A typical test builds the
// frame from a PSRun, a setup path and a recording owner, passes the fixture's table to
// ShowImport, selects a row and presses OK or Cancel. Errors are read back from the file named by
// the global TraceFilePath, which has to be set before OK is pressed and cleared before the folder
// goes away.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/impXXXXXX";
        // mkdtemp writes the final name over the X's, so it needs the string's own buffer. A fatal
        // failure here keeps the test body from running.
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        dir_ = templ;
        trace_ = dir_ + "/trace.log";
        // The two files differ in their columns: only people.csv has Town and Postcode, so finding
        // or missing those fields tells which file the table holds.
        std::ofstream(dir_ + "/old.csv") << "Code\r\nA1\r\n";
        std::ofstream(dir_ + "/people.csv") << "Code,Town,Postcode\r\nC1,Leeds,LS1 1AA\r\n";
        table_ = CreateDAT();
        table_->SetType("DTF", DAT::MODE_READ_RANDOM);
        table_->SetOption("Delimiter", ",");
        table_->SetOption("HasNameHeader", "true");
        table_->OpenDB((dir_ + "/old.csv").c_str(), false, true);
        table_->OpenTable(table_->GetTableName().c_str(), false);
    }
    void TearDown() override
    {
        // The path is global and would outlast the test, pointing into a folder that is about to
        // be deleted.
        TraceFilePath.clear();
        // Windows that are closing finish here, while the table they were given still exists.
        guitest::ProcessEvents();
        ReleaseDAT(table_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // A setup file with, in order: an input table section, an output table
    // on an ODBC source with its password, a section of mappings, and an
    // input whose file is missing and one without an ID.
    std::string writeSetup()
    {
        // The four table sections become list rows 0 to 3 in file order, and the tests select them
        // by that number. Reordering or inserting a [DAT] section shifts those rows.
        std::string path = dir_ + "/other.twk";
        std::ofstream out(path, std::ios::binary);
        out << "[TWKGeneral]\r\nProduct=OtherSort\r\nSetup Version=3\r\n"
            << "[DAT]\r\nID=5\r\nMode=1\r\nType=Delimited Text File\r\nPath=" << dir_
            << "/people.csv\r\nTable=people\r\nDelimiter=44\r\nHasNameHeader=true\r\n"
            << "Field_0=1,4,5,0,Code\r\nField_1=5,10,5,0,Town, City\r\nField_2=15,8,5,0\r\n"
            << "[DAT_2]\r\nID=6\r\nMode=4\r\nType=ODBC Database\r\n"
            << "Path=ODBC;DSN=sales;UID=ops;PWD=s3cret;\r\nTable=out\r\n"
            << "[OtherSort]\r\nID=7\r\nMap_0=5,Postcode\r\n"
            << "[DAT_3]\r\nID=8\r\nType=Delimited Text File\r\nPath=" << dir_
            << "/gone.csv\r\nTable=gone\r\nDelimiter=44\r\n"
            << "[DAT_4]\r\nMode=0\r\nType=Delimited Text File\r\nPath=" << dir_
            << "/people.csv\r\nTable=people\r\nDelimiter=44\r\n";
        return path;
    }
    // Calls the panel's handler directly. The row travels in m_itemIndex; the helper does not
    // select it in the list control itself.
    static void select(WDBImport* panel, long row)
    {
        wxListEvent e(wxEVT_LIST_ITEM_SELECTED, WDBImport::TablesId);
        e.m_itemIndex = row;
        panel->OnTableSelected(e);
    }
    static std::string cell(wxListCtrl* list, long row, int col)
    {
        return WxToWin1252(list->GetItemText(row, col));
    }
    // A trace file that was never created reads as an empty string, so "" means that nothing was
    // reported.
    std::string traced()
    {
        std::ifstream in(trace_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Pending events run after the button so that the closing of the window is complete before any
    // check. Treat the frame as gone once this returns.
    void ok(WDBImportFrame* frame)
    {
        wxCommandEvent e(wxEVT_BUTTON, wxID_OK);
        frame->GetEventHandler()->ProcessEvent(e);
        guitest::ProcessEvents();
    }

    std::string dir_;
    std::string trace_;
    // Created in SetUp and released in TearDown. Tests look at this same object after the import,
    // so the import must load into it and not put another table in its place.
    DAT* table_ = nullptr;
    Runmode mode_;
};

TEST_F(ImportTest, ListsTableSectionsWithThePasswordMasked)
{
    PSRun run(mode_);
    RecordingOwner owner;
    WDBImportFrame* frame = new WDBImportFrame(&run, PathToWx(writeSetup()), &owner);
    frame->ShowImport(table_);
    EXPECT_EQ(WxToWin1252(frame->GetTitle()), "Import Database from OtherSort");
    WDBImport* panel = frame->GetPanel();
    wxListCtrl* tables = panel->GetTablesList();
    ASSERT_EQ(tables->GetItemCount(), 4);
    std::string shown;
    // Mode=1, Mode=0 and a missing Mode are all listed as Input, while Mode=4 is listed as Output.
    // The mapping section between the tables gets no row.
    for (long r = 0; r < 4; ++r)
        shown += cell(tables, r, 0) + "|" + cell(tables, r, 2) + " ";
    EXPECT_EQ(shown, "Input|people Output|out Input|gone Input|people ");
    // The mask has eight stars for a password of six characters, so it does not follow the length.
    EXPECT_EQ(cell(tables, 1, 1), "ODBC;DSN=sales;UID=ops;PWD=********;");
    // The numbers fit a count from 0 that begins at the first [DAT]: DAT is 0, DAT_2 is 1 and
    // OtherSort is 2.
    EXPECT_EQ(panel->GetEntries()[0].mapIndex, 2);  // the mapping section
    EXPECT_EQ(panel->GetEntries()[1].mapIndex, 1);  // an output's own

    // A field's name is all the text after the fourth comma, so "5,10,5,0,Town, City" keeps the
    // comma in its name, and column 2 shows its second number, 10.
    select(panel, 0);
    wxListCtrl* fields = panel->GetFieldsList();
    ASSERT_EQ(fields->GetItemCount(), 2);  // a value with three commas is no field
    EXPECT_EQ(cell(fields, 1, 0), "Town, City");
    EXPECT_EQ(cell(fields, 1, 2), "10");
    guitest::SaveScreenshot(frame, "import_frame");
    // Alt's letters: one for each button.
    std::string letters;
    for (const guitest::LabelledControl& c : guitest::LabelledControls(frame))
        letters += c.shown + ":" + std::string(1, c.key) + " ";
    EXPECT_EQ(letters, "OK:o Cancel:c ");

    // A row is still selected at this point, so it is Cancel alone that keeps the table and the
    // owner untouched.
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    frame->GetEventHandler()->ProcessEvent(cancel);
    guitest::ProcessEvents();
    EXPECT_EQ(owner.calls, "");
    EXPECT_EQ(std::string(table_->GetPath().c_str()), dir_ + "/old.csv");
}

TEST_F(ImportTest, OKLoadsTheSelectedSectionIntoTheTableAndRefreshesTheOwner)
{
    PSRun run(mode_);
    RecordingOwner owner;
    WDBImportFrame* frame = new WDBImportFrame(&run, PathToWx(writeSetup()), &owner);
    frame->ShowImport(table_);
    select(frame->GetPanel(), 0);
    // Set only now, so the trace can hold nothing but what pressing OK reports.
    TraceFilePath = trace_;
    ok(frame);
    EXPECT_EQ(traced(), "");
    EXPECT_EQ(owner.calls, "UaTM");
    EXPECT_EQ(std::string(table_->GetPath().c_str()), dir_ + "/people.csv");
    // Postcode is in no Field_ line of the section; it comes from the header row of people.csv.
    // The same goes for the plain "Town" read below.
    EXPECT_NE(table_->FindField(0, "Postcode"), nullptr);
    table_->Goto(DAT::GOTO_FIRST);
    EXPECT_STREQ(table_->GetValue(0, "Town", 0), "Leeds");
}

TEST_F(ImportTest, FailedImportLeavesTableAndOwnerUnchanged)
{
    // Row 3 names a file that exists, so its failure cannot be put down to a missing path.
    struct Case {
        long row;
        const char* message;
    } cases[] = {
        {1, "ODBC"},      // no such source; its password stays hidden
        {2, "gone.csv"},  // the library's refusal names the missing file
        {3, "Run: Could not import settings"},  // a section without an ID
    };
    // The cases share one table, so each later case also shows that the failure before it left the
    // table fit for use.
    for (const Case& c : cases) {
        PSRun run(mode_);
        RecordingOwner owner;
        WDBImportFrame* frame = new WDBImportFrame(&run, PathToWx(writeSetup()), &owner);
        frame->ShowImport(table_);
        select(frame->GetPanel(), c.row);
        // Without this the log would still hold the previous case's message and could satisfy the
        // wrong check.
        std::remove(trace_.c_str());
        TraceFilePath = trace_;
        ok(frame);
        TraceFilePath.clear();
        std::string log = traced();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
        EXPECT_EQ(owner.calls, "") << c.row;
        EXPECT_EQ(std::string(table_->GetPath().c_str()), dir_ + "/old.csv") << c.row;
        EXPECT_NE(table_->FindField(0, "Code"), nullptr);
        EXPECT_EQ(table_->FindField(0, "Town"), nullptr);
        // Reading a value shows that the old table is still open and positioned by Goto, which the
        // path alone would not prove.
        table_->Goto(DAT::GOTO_FIRST);
        EXPECT_STREQ(table_->GetValue(0, "Code", 0), "A1");
    }
}

TEST_F(ImportTest, NothingSelectedOrNoTablesChangesNothingButClosesAndRefreshes)
{
    std::string empty = dir_ + "/empty.twk";
    std::ofstream(empty) << "[TWKGeneral]\r\nProduct=OtherSort\r\nSetup Version=3\r\n[Other]\r\nMap_0=1,A\r\n";
    // The first file has no table section at all; the second has four, but no row is selected.
    // Both end the same way, with the owner's calls equal to those after a real import.
    for (const std::string& path : {empty, writeSetup()}) {
        PSRun run(mode_);
        RecordingOwner owner;
        WDBImportFrame* frame = new WDBImportFrame(&run, PathToWx(path), &owner);
        frame->ShowImport(table_);
        ok(frame);
        EXPECT_EQ(owner.calls, "UaTM");
        EXPECT_EQ(std::string(table_->GetPath().c_str()), dir_ + "/old.csv");
    }
}

TEST_F(ImportTest, UnreadableSetupFileIsRefusedBeforeAnyWindow)
{
    PSRun run(mode_);
    RecordingOwner owner;
    std::ofstream(dir_ + "/bad.twk") << "[Something]\r\nKey=1\r\n";
    // The file lacks a [TWKGeneral] section. The constructor throws, so no frame pointer exists
    // and there is nothing to close.
    EXPECT_THROW(new WDBImportFrame(&run, PathToWx(dir_ + "/bad.twk"), &owner), TWKEx);
    // The list is global to the process, so this also relies on earlier tests having closed their
    // windows.
    EXPECT_EQ(wxTopLevelWindows.GetCount(), 0u);
}

} // namespace
