// Record-to-label conversion over the real lookup library, loaded at run
// time as the program loads it, with small synthetic sort data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "baglabel/convert.h"
#include "baglabel/errors.h"
#include "baglabel/session.h"
#include "tests/baglabel/testfiles.h"
#include "tests/sortdata/fixture.h"

namespace {

TEST(Conversion, ItemFormatTexts)
{
    const struct {
        const char* field4;
        const char* text;
    } cases[] = {{"F", "LARGE LETTER"}, {"E", "LGE LETTERS"},  {"P", "PACKETS"},      {"M", "MECH LTR"},
                 {"N", "LETTER"},       {"H", "LETTER"},       {"O", "OCR"},          {"Z", "POLL SORT"},
                 {"L", "LTRS EIB"},     {"G", "LTRS EIB"},     {"IE", "LGE LTRS EIB"}, {"2", "LGE LTRS EIB"},
                 {"W", "LGE LTRS EIB"}};
    for (const auto& c : cases) {
        BagRecord r;
        r.formatService = c.field4;
        EXPECT_EQ(LabelRecord_ItemFormatText(r), c.text) << c.field4;
    }
    for (const char* bad : {"f", "QX", "", "B"}) {
        BagRecord r;
        r.formatService = bad;
        try {
            LabelRecord_ItemFormatText(r);
            ADD_FAILURE() << bad;
        } catch (const BagLabelError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown Item Format Code (") + bad + ")");
        }
    }
}

TEST(Conversion, ServiceTextFirstRuleWins)
{
    const struct {
        const char* field4;
        const char* field6;
        const char* padded;
        const char* service;
    } cases[] = {
        {"IE", "XA", "12300", "Resp E"}, {"FI", "", "12300", "Resp I"},   {"FB", "XC", "12300", "BMLL"},
        {"FX", "XA", "12345", "ADVM"},   {"2X", "XC", "12300", "ADVM"},   {"2X", "XC", "12345", "CAT"},
        {"2", "", "12345", "MAG SUB"},   {"G", "", "12345", "PARTIAL"},   {"H", "xa", "1", "PARTIAL"},
        {"WX", "", "", "PARTIAL"},       {"F", "", "12345", ""},          {"Fe", "C", "12345", ""},
    };
    for (const auto& c : cases) {
        BagRecord r;
        r.formatService = c.field4;
        r.presentation = c.field6;
        LabelRecord l;
        l.selectionCode = c.padded;
        LabelRecord_SetServiceAndCarrier(r, l);
        EXPECT_EQ(l.serviceText, c.service) << c.field4 << " " << c.field6 << " " << c.padded;
        EXPECT_EQ(l.carrier, "DSA");
        EXPECT_EQ(l.operatorName, "Quorra Ltd");
    }
    const struct {
        const char* in;
        const char* out;
    } pads[] = {{"123", "12300"}, {"1234", "12340"}, {"12345", "12345"}, {"12", "12"}, {"123456", "123456"}};
    for (const auto& p : pads) EXPECT_EQ(LabelRecord_PadSelectionCode(p.in), p.out);
    EXPECT_EQ(LabelRecord_ZonalText("Z"), "ZONAL");
    EXPECT_EQ(LabelRecord_ZonalText("z"), "");
    EXPECT_EQ(LabelRecord_ZonalText("ZZ"), "");
}

// The sort data of the lookup library's own tests, a customer table, and
// the library loaded from the build folder.
struct LookupFixture : ::testing::Test {
    fixture::TempDir data;
    RecordedUi ui;
    UiHooks hooks = ui.hooks();
    SortData sortData{RVDB32_DIR};
    CustomerFile customers;
    std::string date = "20190415";

    void SetUp() override
    {
        fixture::write_all(data, fixture::standard_files());
        data.write("customer.csv", {"code,type,shown,name", "CDA1,C,K1,Kay Ltd", "CDA2,C,K2", "AG1,A,7",
                                    "AG2,A,", "AG3,A,XYZ", "OWN,D,Q", "CDA1,A,ZZ"});
        ASSERT_TRUE(VizOdaverur_OpenDataFiles(sortData, customers, data.path(), hooks));
        ASSERT_TRUE(ui.messages.empty());
    }
    LabelRecord convert(const std::string& line)
    {
        return LabelConverter(sortData, customers, date, hooks)(BagFile_ParseRecord(line, 1));
    }
};

TEST_F(LookupFixture, FillsEveryFieldOfANormalLabel)
{
    LabelRecord l = convert("B1\t123\tCUST\tIE\tZ\tXC\tLABEL TEXT\tT");
    EXPECT_EQ(l.kind, LabelNormal);
    EXPECT_EQ(l.barcodeId, "B1");
    EXPECT_EQ(l.bagId, "B1");
    EXPECT_EQ(l.customerCode, "CUST");
    EXPECT_EQ(l.labelText, "LABEL TEXT");
    EXPECT_EQ(l.itemFormatText, "LGE LTRS EIB");
    EXPECT_EQ(l.selectionCode, "12300");
    EXPECT_EQ(l.carrier, "DSA");
    EXPECT_EQ(l.zonalText, "ZONAL");
    EXPECT_EQ(l.agencyCode, "");
    EXPECT_EQ(l.serviceText, "Resp E");
    EXPECT_EQ(l.operatorName, "Quorra Ltd");
    EXPECT_EQ(l.destinationOffice, "OFFICE R");
    EXPECT_EQ(l.selectionName, "SEL R");
    EXPECT_EQ(l.selectionDescription, "DESC R");
    EXPECT_EQ(l.dataVersion, "B2");
    EXPECT_EQ(l.depotCode, "ABCD");
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(LookupFixture, WhichMissMakesALabelInvalid)
{
    const struct {
        const char* line;
        int kind;
        const char* office;
        const char* name;
        const char* depot;
    } cases[] = {
        // The collection date picks the record effective then.
        {"B\t12345\tC\tFX\t\t\tT\tB", LabelNormal, "OFFICE A", "SEL A", "ABCD"},
        // O, B and L read the second file, where a miss leaves the label normal.
        {"B\t12345\tC\tLX\t\t\tT\tB", LabelNormal, "SECOND OFFICE", "SECOND SEL", "ABCD"},
        {"B\t1234\tC\tOX\t\t\tT\tB", LabelNormal, "", "", "ABCD"},
        // A miss in the first file, or of the depot, makes it invalid.
        {"B\t45600\tC\tFX\t\t\tT\tB", LabelInvalid, "", "", "EFGH"},
        {"B\t99945\tC\tLX\t\t\tT\tB", LabelInvalid, "", "", ""},
        // A 2-character field keys the depot with 2 characters: not found.
        {"B\t12\tC\tLX\t\t\tT\tB", LabelInvalid, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        LabelRecord l = convert(line);
        EXPECT_EQ(l.kind, c.kind) << line;
        EXPECT_EQ(l.destinationOffice, c.office) << line;
        EXPECT_EQ(l.selectionName, c.name) << line;
        EXPECT_EQ(l.depotCode, c.depot) << line;
    }
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(LookupFixture, RejectedCollectionDateIsShownPerGroupAndLeavesTheLabelNormal)
{
    date = "2019-04-15";
    LabelRecord l = convert("B\t456\tC\tFX\t\t\tT\tB");
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Can not set the collection date to '2019-04-15'",
                                                     "Can not set the collection date to '2019-04-15'"}));
    EXPECT_EQ(l.kind, LabelNormal);
    EXPECT_EQ(l.destinationOffice, "");
    EXPECT_EQ(l.dataVersion, "");
    EXPECT_EQ(l.depotCode, "EFGH");  // the depot lookup goes on
}

TEST_F(LookupFixture, CustomerTableChangesCarrierAndCodes)
{
    const struct {
        const char* customer;
        const char* carrier;
        const char* agency;
        const char* customerCode;
        const char* operatorName;
    } cases[] = {
        {"CDA1", "CDA", "K1", "", "Kay Ltd"},  // the first of two rows wins
        {"CDA2", "CDA", "K2", "", ""},
        {"AG1", "AGY", "-7", "AG1", "Quorra Ltd"},
        {"AG2", "AGY", "--", "AG2", "Quorra Ltd"},
        {"AG3", "AGY", "XYZ", "AG3", "Quorra Ltd"},
        {"OWN", "DSA", "", "OWN", "Quorra Ltd"},
        {"NOBODY", "DSA", "", "NOBODY", "Quorra Ltd"},
    };
    for (const auto& c : cases) {
        LabelRecord l = convert(std::string("B\t12345\t") + c.customer + "\tFX\t\t\tT\tB");
        EXPECT_EQ(l.carrier, c.carrier) << c.customer;
        EXPECT_EQ(l.agencyCode, c.agency) << c.customer;
        EXPECT_EQ(l.customerCode, c.customerCode) << c.customer;
        EXPECT_EQ(l.operatorName, c.operatorName) << c.customer;
    }
}

TEST(OpenDataFiles, MissingDataAsksForThePathOnce)
{
    TestFolder empty;
    RecordedUi ui;
    SortData sortData(RVDB32_DIR);
    CustomerFile customers;
    EXPECT_FALSE(VizOdaverur_OpenDataFiles(sortData, customers, empty.path(), ui.hooks()));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].rfind("Error opening '" + empty.path() + "/", 0), 0u) << ui.messages[0];
    const std::string tail = "\r\nYou should set the data file path in the preferences window.";
    EXPECT_EQ(ui.messages[0].substr(ui.messages[0].size() - tail.size()), tail);
    EXPECT_EQ(ui.dataFilesMissing, 1);
    EXPECT_EQ(sortData.handle, nullptr);
}

TEST(OpenDataFiles, MissingCustomerTableFailsAndAPresentOneIsReadOnce)
{
    fixture::TempDir data;
    fixture::write_all(data, fixture::standard_files());
    RecordedUi ui;
    SortData sortData(RVDB32_DIR);
    CustomerFile customers;
    EXPECT_FALSE(VizOdaverur_OpenDataFiles(sortData, customers, data.path(), ui.hooks()));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].rfind("Error reading '" + data.path() + "/customer.csv\r\n", 0), 0u);
    EXPECT_EQ(ui.dataFilesMissing, 0);

    data.write("customer.csv", {"h", "A,C,1"}, true);
    ASSERT_TRUE(VizOdaverur_OpenDataFiles(sortData, customers, data.path(), ui.hooks()));
    RVDB_Handle* h = sortData.handle;
    data.remove("customer.csv");
    EXPECT_TRUE(VizOdaverur_OpenDataFiles(sortData, customers, data.path(), ui.hooks()));
    EXPECT_EQ(sortData.handle, h);
    EXPECT_EQ(customers.size(), 1u);
}

// A library that cannot be found, or lacks a function, fails the first call
// of that function with the loader's own text. In a process of its own: a
// library loaded earlier would answer to its bare name.
TEST(OpenDataFilesDeathTest, LibraryOrFunctionMissingRaisesTheLoadersText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* dir;
        const char* text;
    } cases[] = {{"/nonexistent", "libRVDB32.so: cannot open shared object file"},
                 {STUB_RVDB32_DIR, "undefined symbol: RVDB_Allocate"}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                RecordedUi ui;
                SortData sortData(c.dir);
                CustomerFile customers;
                try {
                    VizOdaverur_OpenDataFiles(sortData, customers, "/nonexistent", ui.hooks());
                } catch (const BagLabelError& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    std::exit(e.code() == BagLabelError::LibraryError ? 0 : 2);
                }
                std::exit(1);
            },
            ::testing::ExitedWithCode(0), c.text);
    }
    // The stub answers its one function.
    RvdbLibrary stub(STUB_RVDB32_DIR);
    EXPECT_EQ(stub.version(), "stub");
}

TEST(Session, LoadsTheDemoRunWithItsLookups)
{
    RecordedUi ui;
    BagLabelSession session(ui.hooks(), RVDB32_DIR);
    session.settings.dataPath = QUORRA_EXAMPLES_DB;
    session.settings.collectionDate = "20260105";
    ASSERT_TRUE(session.openDataFiles());
    ASSERT_TRUE(session.loadBagFile(QUORRA_FIXTURES "/baglabel/demo.bag"));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Please load BAG labels."}));
    EXPECT_EQ(session.bagFile.recordCount(), 7);
    // Depots ABD, ABD, GLA, GLA, (none), BHM, BHM: blank labels before the
    // third record, before the invalid fifth, and none after it.
    std::string kinds;
    for (long i = 0; i < session.bagFile.labelCount(true); ++i)
        kinds += std::to_string(session.bagFile.label(i, true).kind);
    EXPECT_EQ(kinds, "30010012004");
    const LabelRecord& cda = session.bagFile.label(2, true);
    EXPECT_EQ(cda.carrier, "CDA");
    EXPECT_EQ(cda.operatorName, "Kestrel Caf\xE9 Direct");  // Windows-1252 bytes, unchanged
    EXPECT_EQ(cda.destinationOffice, "ABERDEEN MC");
    EXPECT_EQ(session.bagFile.label(4, true).agencyCode, "-4");

    // A format code outside the table stops the load and leaves the run in
    // use; a new date reloads the file in use.
    TestFolder dir;
    std::string bad = dir.write("bad.bag", "B\t123\tC\tFX\t\t\tT\tB\nB\t123\tC\tQX\t\t\tT\tB\n");
    ui.messages.clear();
    EXPECT_FALSE(session.loadBagFile(bad));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Unknown Item Format Code (QX)\r\n\r\nFile: " + bad}));
    EXPECT_EQ(session.bagFile.recordCount(), 7);
    dir.write("bad.bag", "B\t123\tC\tFX\t\t\tT\tB\n");
    EXPECT_TRUE(session.loadBagFile(bad));
    EXPECT_EQ(session.bagFile.recordCount(), 1);
    dir.write("bad.bag", "B\t123\tC\tFX\t\t\tT\tB\nB\t124\tC\tFX\t\t\tT\tB\n");
    EXPECT_TRUE(session.reloadBagFile());
    EXPECT_EQ(session.bagFile.recordCount(), 2);
}

}  // namespace
