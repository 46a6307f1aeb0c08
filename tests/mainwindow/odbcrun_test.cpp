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
#include "tests/mainwindow/odbcfixture.h"

namespace {

class OdbcRunTest : public OdbcSourceTest {
protected:
    // The two test services over the source's table Customers, written to
    // a delimited output; unattended, so that nothing waits for a person.
    void LoadOdbcSetup()
    {
        ASSERT_NO_FATAL_FAILURE(addTable("Customers", {"Postcode"}));
        std::string setup = File(
            "odbc.twk",
            "[TWKGeneral]\r\nProduct=QuorraSort\r\nSetup Version=3.116.9 (quorrasort-cd-20190410-1705)\r\n\r\n"
            "[DAT]\r\nID=1\r\nMode=1\r\nType=ODBC Database\r\nNominated=0\r\nPath=ODBC;DSN=QuorraTowns;\r\n"
            "Table=Customers\r\nField_0=1,20,5,0,Postcode\r\nRun=In\r\n\r\n"
            "[QuorraSort]\r\nID=2\r\nMainSort=First\r\nNumberOfSorts=1\r\nRunMode=Normal\r\nSort 0=First\r\n"
            "ChainedSort=0\r\nItem Format=Letter\r\nLeaf Post=No\r\nBag Size=50\r\n"
            "Mailing Segment (different cells MUST have different segments)=01\r\n"
            "Map_0=1,Postcode\r\nRun=QuorraSort\r\n\r\n"
            "[DAT_2]\r\nID=3\r\nMode=4\r\nType=Delimited Text File\r\nPath=" + Path("out.txt") +
                "\r\nTable=out\r\nDelimiter=44\r\nHasNameHeader=1\r\nQuoted=0\r\nField_0=1,8,5,0,ID\r\n"
                "Field_1=9,20,5,0,Postcode\r\nMap_0=2,ID\r\nMap_1=1,Postcode\r\nRun=Out\r\n");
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
