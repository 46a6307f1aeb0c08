// A run whose input is an ODBC table: refused while its data source's
// database is away, and read again at the next Start once it is back, as an
// input file that was moved away and back is.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "app/psrun.h"
#include "core/dat.h"
#include "core/runmode.h"
#include "app/psmap.h"
#include "engine/llpsstore.h"
#include "core/dbmanager.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/twkdialog.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/odbcfixture.h"
#include "tests/mainwindow/windowevents.h"
#include "tests/sqlitereader.h"
#include "dbtools/twkfiledialog.h"

namespace {

class OdbcRunTest : public OdbcSourceTest {
protected:
    // The two test services over the source's table Customers, written to
    // a delimited output; unattended, so that nothing waits for a person.
    // The setup of the two test services over the source's table
    // Customers, with the output section given.
    std::string OdbcSetup(const std::string& output)
    {
        return File("odbc.twk",
                    "[TWKGeneral]\r\nProduct=QuorraSort\r\nSetup Version=3.116.9 (quorrasort-cd-20190410-1705)\r\n\r\n"
                    "[DAT]\r\nID=1\r\nMode=1\r\nType=ODBC Database\r\nNominated=0\r\nPath=ODBC;DSN=QuorraTowns;\r\n"
                    "Table=Customers\r\nField_0=1,20,5,0,Postcode\r\nRun=In\r\n\r\n"
                    "[QuorraSort]\r\nID=2\r\nMainSort=First\r\nNumberOfSorts=1\r\nRunMode=Normal\r\n"
                    "Sort 0=First\r\nChainedSort=0\r\nItem Format=Letter\r\nLeaf Post=No\r\nBag Size=50\r\n"
                    "Mailing Segment (different cells MUST have different segments)=01\r\n"
                    "Map_0=1,Postcode\r\nRun=QuorraSort\r\n\r\n[DAT_2]\r\nID=3\r\nMode=4\r\n" +
                        output + "Run=Out\r\n");
    }

    void LoadOdbcSetup()
    {
        ASSERT_NO_FATAL_FAILURE(addTable("Customers", {"Postcode"}));
        std::string setup = OdbcSetup("Type=Delimited Text File\r\nPath=" + Path("out.txt") +
                                      "\r\nTable=out\r\nDelimiter=44\r\nHasNameHeader=1\r\nQuoted=0\r\n"
                                      "Field_0=1,8,5,0,ID\r\nField_1=9,20,5,0,Postcode\r\nMap_0=2,ID\r\n"
                                      "Map_1=1,Postcode\r\n");
        ASSERT_TRUE(Hub().LoadSetup(setup.c_str())) << TakeTrace();
        GetLLPSStore().setRunMode(0);
        Hub().options.autorun = true;
        TakeTrace();
    }
};

} // namespace

TEST_F(OdbcRunTest, AnOdbcInputWhoseSourceCameBackIsRead)
{
    ASSERT_NO_FATAL_FAILURE(LoadOdbcSetup());
    Hub().StartRun();
    TakeTrace();
    ASSERT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE);
    EXPECT_EQ(Contents(Path("out.txt")), "ID,Postcode\r\n1,Leeds\r\n");
    window->CloseRunWindow();

    // Twice refused while the source's database is away, saying why.
    SetDatabaseAway(true);
    for (int i = 0; i < 2; ++i) {
        Hub().StartRun();
        std::string trace = TakeTrace();
        // The table is not there to be opened.
        EXPECT_NE(trace.find("Specified table does not exist"), std::string::npos) << trace;
        EXPECT_NE(trace.find("<Customers>"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("Operation not valid"), std::string::npos) << trace;
        EXPECT_NE(Hub().GetRunmode().state, Runmode::COMPLETE);
        CloseOtherWindows();
    }
    // The table is still the one the setup names, its links whole.
    DAT* in = Hub().GetRun()->GetInput();
    EXPECT_STREQ(in->GetTableName().c_str(), "Customers");
    EXPECT_TRUE(Hub().GetRun()->GetMap()->IsSourceFieldMapped(in, in->FindField(1, "Postcode")));

    // Back: the next Start reads it.
    std::remove(Path("towns.db").c_str());
    SetDatabaseAway(false);
    std::remove(Path("out.txt").c_str());
    Hub().StartRun();
    std::string trace = TakeTrace();
    EXPECT_EQ(trace.find("Operation not valid"), std::string::npos) << trace;
    EXPECT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE) << trace;
    EXPECT_EQ(Contents(Path("out.txt")), "ID,Postcode\r\n1,Leeds\r\n");
    window->CloseRunWindow();
    CloseOtherWindows();
}

// An existing ODBC output table: "Select Different File" at the load, then
// OK on the same table in the output window, asks about it as it asks about
// a delimited file; Append there keeps its record and adds the run's after
// it, inside the source's transaction.
TEST_F(OdbcRunTest, AnExistingOdbcOutputIsAskedAboutAndAppendedTo)
{
    ASSERT_NO_FATAL_FAILURE(addTable("Customers", {"Postcode"}));
    ASSERT_NO_FATAL_FAILURE(addTable("Sorted", {"ID", "Postcode"}));
    std::string setup = OdbcSetup("Type=ODBC Database\r\nNominated=0\r\nPath=ODBC;DSN=QuorraTowns;\r\n"
                                  "Table=Sorted\r\nField_0=1,20,5,3072,ID\r\nField_1=21,20,5,0,Postcode\r\n"
                                  "Map_0=2,ID\r\nMap_1=1,Postcode\r\n");
    TraceFilePath.clear();  // the questions are answered by hand here
    wxString asked;
    bool loaded = false;
    wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 2));  // Select Different File
    EXPECT_TRUE(loaded);
    // The output window the load opened, OK on the same table.
    RefreshableFrame* select = frameTitled("Configure Output Database");
    ASSERT_NE(select, nullptr);
    wxTEST_DIALOG(press(select, RefreshableFrame::OkId),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 1, [&](TWKDialog* d) {
                      asked = d->GetMessageText();
                  }));
    guitest::ProcessEvents();
    EXPECT_EQ(asked, wxASCII_STR("Table Sorted already exists. Overwrite?"));
    TraceFilePath = trace_;
    GetLLPSStore().setRunMode(0);
    Hub().options.autorun = true;
    Hub().StartRun();
    std::string trace = TakeTrace();
    ASSERT_EQ(Hub().GetRunmode().state, Runmode::COMPLETE) << trace;
    window->CloseRunWindow();

    DAT* sorted = CreateDAT();
    sorted->SetType("ODB", DAT::MODE_READ_RANDOM);
    sorted->OpenDB("DSN=QuorraTowns;", false, true);
    sorted->OpenTable("Sorted", false);
    std::string rows;
    try {
        sorted->Goto(DAT::GOTO_FIRST);
        for (;;) {
            rows += std::string(sorted->GetValue(0, "ID", 0)) + "/" + sorted->GetValue(0, "Postcode", 0) + " ";
            sorted->Read();
        }
    } catch (TWKExDAT& e) {
        EXPECT_TRUE(e.IsEOF()) << e.GetText();
    }
    ReleaseDAT(sorted);
    EXPECT_EQ(rows, "Leeds/Leeds 1/Leeds ");
    CloseOtherWindows();
}

namespace {

// The file chooser Start opens for an output to be chosen, cancelled.
class CancelChooser : public wxExpectModalBase<TWKFileDialog, CancelChooser> {
protected:
    int OnInvoked(TWKFileDialog*) const override { return wxID_CANCEL; }
};

} // namespace

// Another program holds the output's SQLite file for itself (BEGIN
// EXCLUSIVE in the sqlite3 shell) while the setup loads, longer than the
// data source's Timeout: the load says that the file is in use (never
// taking its table for missing and asking nothing about it), and Start
// after the other program has let go sends the operator to choose the
// output rather than replace the table unasked.
TEST_F(OdbcRunTest, AnOdbcOutputAnotherProgramHoldsIsInUseNeverMissing)
{
    ASSERT_NO_FATAL_FAILURE(addTable("Customers", {"Postcode"}));
    // A file of its own, named in the connection text (unixODBC keeps the
    // data source's settings as it first read them).
    const std::string file = Path("sorted.db");
    ASSERT_EQ(std::system(("sqlite3 '" + file +
                           "' \"CREATE TABLE Sorted (ID VARCHAR(20) PRIMARY KEY, Postcode VARCHAR(20)); "
                           "INSERT INTO Sorted VALUES ('Leeds', 'Leeds')\"")
                              .c_str()),
              0);
    std::string setup = OdbcSetup("Type=ODBC Database\r\nNominated=0\r\nPath=Driver=QuorraSQLite;Database=" + file +
                                  ";Timeout=1000;\r\nTable=Sorted\r\nField_0=1,20,5,3072,ID\r\n"
                                  "Field_1=21,20,5,0,Postcode\r\nMap_0=2,ID\r\nMap_1=1,Postcode\r\n");
    {
        SqliteReader holder(file, "Sorted", true);
        if (!holder.Reading())
            GTEST_SKIP() << "the sqlite3 shell is not installed here";
        EXPECT_FALSE(Hub().LoadSetup(setup.c_str()));
    }
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("The database file '" + file + "' is in use by another program"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("already exists"), std::string::npos) << trace;
    // Start once the other program has let go.
    GetLLPSStore().setRunMode(0);
    Hub().options.autorun = true;
    wxTEST_DIALOG(Hub().StartRun(), CancelChooser());
    trace = TakeTrace();
    EXPECT_NE(Hub().GetRunmode().state, Runmode::COMPLETE) << trace;
    CloseOtherWindows();
    std::string rows;
    if (FILE* shell = ::popen(("sqlite3 '" + file + "' 'SELECT * FROM Sorted'").c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, shell))
            rows += buf;
        ::pclose(shell);
    }
    EXPECT_EQ(rows, "Leeds|Leeds\n");
}
