// Numbers, the customer table and the label list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "baglabel/bagfile.h"
#include "baglabel/customer.h"
#include "baglabel/errors.h"
#include "baglabel/settings.h"
#include "baglabel/util.h"
#include "tests/baglabel/testfiles.h"
#include "tests/leftcommit.h"
#include "util/heldfolder.h"

namespace {

TEST(Numbers, RoundHalfEvenAndMillimetres)
{
    const struct {
        double v;
        long r;
    } rounds[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-0.5, 0}};
    for (const auto& c : rounds) EXPECT_EQ(Util_RoundHalfEven(c.v), c.r) << c.v;
    // Odd multiples of 5 mm land on half twips: halves go to even.
    const struct {
        double mm;
        int twips;
    } mm[] = {{1, 57}, {5, 284}, {15, 850}, {25, 1418}, {45, 2552}, {0.5, 28}, {100, 5670}};
    for (const auto& c : mm) EXPECT_EQ(Util_MmToTwipsRounded(c.mm), c.twips) << c.mm;
    EXPECT_DOUBLE_EQ(Util_TwipsToMm(Util_MmToTwips(12.5)), 12.5);
}

TEST(Numbers, SafeConversionsNeverFail)
{
    const struct {
        const char* text;
        int i;
        double d;
    } cases[] = {{"12", 12, 12},  {" 7 ", 7, 7},   {"1.5", 2, 1.5},     {"2.5", 2, 2.5}, {"-3", -3, -3},
                 {"", 0, 0},      {".", 0, 0},     {"abc", 0, 0},       {"12a", 0, 0},   {"0x10", 0, 0},
                 {"inf", 0, 0},   {"nan", 0, 0},   {"40000", 0, 40000}, {"32767", 32767, 32767},
                 {"-32768", -32768, -32768}};
    for (const auto& c : cases) {
        EXPECT_EQ(Util_SafeCInt(c.text), c.i) << c.text;
        EXPECT_DOUBLE_EQ(Util_SafeCDbl(c.text), c.d) << c.text;
    }
    EXPECT_TRUE(Util_IsTrue("tRuE"));
    EXPECT_FALSE(Util_IsTrue(" True"));
}

TEST(Settings, DefaultsAndLabelTypes)
{
    Settings s = Settings::defaults();
    EXPECT_EQ(s.labelType, 0);
    EXPECT_TRUE(s.printBlankLabels);
    EXPECT_EQ(s.labelWidthMm, 100);
    EXPECT_EQ(s.labelHeightMm, 45);
    EXPECT_EQ(s.barcodeFontName, "TEC-code128");
    EXPECT_EQ(s.dataPath, "db");
    EXPECT_EQ(s.collectionDate.size(), 8u);
    s.setLabelType(VizOdaverur_LabelTypeFromName("Tray Label"));
    EXPECT_EQ(s.labelWidthMm, 60);
    EXPECT_EQ(s.labelHeightMm, 70);
    s.setLabelType(VizOdaverur_LabelTypeFromName("Bundle Label"));
    EXPECT_EQ(s.labelType, 2);
    EXPECT_EQ(s.labelWidthMm, 100);
    EXPECT_EQ(VizOdaverur_LabelTypeFromName("tray label"), 0);
    EXPECT_EQ(VizOdaverur_LabelTypeName(1), "Tray Label");
    EXPECT_EQ(VizOdaverur_LabelTypeName(7), "0");
}

TEST(CustomerTable, SplitsEveryCommaAndStripsOneQuoteEachEnd)
{
    const struct {
        const char* line;
        CustomerRecord want;
    } ok[] = {
        {"C1,C,X1,Name One", {"C1", "C", "X1", "Name One"}},
        {"C2,A,7", {"C2", "A", "7", ""}},
        {"\"C3\",\"C\",\"X3\",\"Name\"", {"C3", "C", "X3", "Name"}},
        {"\"\"C4\"\",A,,", {"\"C4\"", "A", "", ""}},
        {"\"Smith, J\",C,X", {"Smith", " J", "C", "X"}},  // the comma in quotes still splits
        {",,", {"", "", "", ""}},
    };
    for (const auto& c : ok) {
        CustomerRecord r = PrintField_SplitCsvLine(c.line, 3);
        EXPECT_EQ(r.code, c.want.code) << c.line;
        EXPECT_EQ(r.type, c.want.type) << c.line;
        EXPECT_EQ(r.shownCode, c.want.shownCode) << c.line;
        EXPECT_EQ(r.name, c.want.name) << c.line;
    }
    for (const char* bad : {"C1,C", "a,b,c,d,e", "", "\"Smith, J\",C,X,Name"}) {
        try {
            PrintField_SplitCsvLine(bad, 12);
            ADD_FAILURE() << bad;
        } catch (const BagLabelError& e) {
            EXPECT_STREQ(e.what(), "Incorrect number of fields in record number 12.");
        }
    }
}

TEST(CustomerTable, LoadsCrLfAndFindsTheFirstExactCode)
{
    TestFolder dir;
    RecordedUi ui;
    CustomerFile table;
    // CR LF line ends: the closing quote before the CR still comes off.
    std::string path = dir.write("customer.csv",
                                 "code,type,shown,name\r\n"
                                 "CDA1,C,\"K1\",\"Kay Ltd\"\r\n"
                                 "AG1,\"A\",5\r\n"
                                 "CDA1,A,ZZ,Second\r\n"
                                 "low,c,K9,Lower\r\n");
    ASSERT_TRUE(table.load(path, ui.hooks().message));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table.linesRead(), 5);
    CustomerRecord r;
    ASSERT_TRUE(table.find("CDA1", r));
    EXPECT_EQ(r.type, "C");
    EXPECT_EQ(r.shownCode, "K1");
    EXPECT_EQ(r.name, "Kay Ltd");
    ASSERT_TRUE(table.find("AG1", r));
    EXPECT_EQ(r.type, "A");
    EXPECT_EQ(r.name, "");
    EXPECT_FALSE(table.find("cda1", r));
    EXPECT_FALSE(table.find("CDA1 ", r));
    EXPECT_EQ(r.code, "");

    std::string headerOnly = dir.write("h.csv", "code,type,shown,name");
    ASSERT_TRUE(table.load(headerOnly, ui.hooks().message));
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.find("CDA1", r));
}

TEST(CustomerTable, FailuresNameThePathAndTheReason)
{
    TestFolder dir;
    RecordedUi ui;
    CustomerFile table;
    std::string bad = dir.write("bad.csv", "h\nA,C,1\nB,C\n");
    EXPECT_FALSE(table.load(bad, ui.hooks().message));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Error reading '" + bad + "\r\nIncorrect number of fields in record number 2.");
    EXPECT_EQ(table.size(), 0u);

    EXPECT_FALSE(table.load(dir.file("missing.csv"), ui.hooks().message));
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].rfind("Error reading '" + dir.file("missing.csv") + "\r\n", 0), 0u);
    EXPECT_NE(ui.messages[1].find("No such file"), std::string::npos);

    // A FIFO in place of the table is refused, not waited on.
    ASSERT_EQ(mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
    alarm(20);
    EXPECT_FALSE(table.load(dir.file("fifo.csv"), ui.hooks().message));
    alarm(0);
    ASSERT_EQ(ui.messages.size(), 3u);
    EXPECT_EQ(ui.messages[2], "Error reading '" + dir.file("fifo.csv") + "\r\nCannot read '" + dir.file("fifo.csv") +
                                  "': not a regular file");
}

TEST(BagFile, ParsesExactlyEightFieldsUnchanged)
{
    BagRecord r = BagFile_ParseRecord(" B1 \t123\t\tIE\tZ\tXA\tText \tT", 4);
    EXPECT_EQ(r.bagId, " B1 ");
    EXPECT_EQ(r.selectionCode, "123");
    EXPECT_EQ(r.customerCode, "");
    EXPECT_EQ(r.formatService, "IE");
    EXPECT_EQ(r.zonalFlag, "Z");
    EXPECT_EQ(r.presentation, "XA");
    EXPECT_EQ(r.labelText, "Text ");
    EXPECT_EQ(r.containerType, "T");
    for (const char* bad : {"", "a\tb\tc\td\te\tf\tg", "a\tb\tc\td\te\tf\tg\th\t"}) {
        try {
            BagFile_ParseRecord(bad, 9);
            ADD_FAILURE() << bad;
        } catch (const BagLabelError& e) {
            EXPECT_STREQ(e.what(), "Incorrect number of fields in record number 9.");
        }
    }
}

// Records made of (bag id, depot code, field 4, field 8); the conversion is
// stood in for by one that takes the depot code from the bag id's table.
struct ListFixture : ::testing::Test {
    TestFolder dir;
    RecordedUi ui;
    BagFile bags;
    std::map<std::string, std::string> depots;

    static std::string record(const std::string& id, const std::string& format = "FX",
                              const std::string& container = "B")
    {
        return id + "\t12345\tCUST\t" + format + "\t\t\tTEXT\t" + container;
    }
    BagFile::Convert convert()
    {
        return [this](const BagRecord& r) {
            LabelRecord l;
            l.bagId = r.bagId;
            l.depotCode = depots[r.bagId];
            if (l.depotCode.empty()) l.kind = LabelInvalid;
            return l;
        };
    }
    bool load(const std::string& bytes) { return bags.load(dir.write("run.bag", bytes), convert(), ui.hooks()); }
    // Kinds and bag ids of the list, blank labels as "-".
    std::string list(bool printBlank)
    {
        std::string s;
        for (long i = 0; i < bags.labelCount(printBlank); ++i) {
            const LabelRecord& l = bags.label(i, printBlank);
            s += l.kind == LabelStartRun ? "S" : l.kind == LabelEndRun ? "E" : l.kind == LabelBlank ? "-" : l.bagId;
            s += " ";
        }
        return s;
    }
};

TEST_F(ListFixture, EmptyFileIsStartAndEndWithoutPrompts)
{
    ASSERT_TRUE(load(""));
    EXPECT_EQ(list(true), "S E ");
    EXPECT_EQ(bags.recordCount(), 0);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.busy, (std::vector<bool>{true, false}));
}

TEST_F(ListFixture, BlankLabelWhereTheDepotsFirstThreeCharactersChange)
{
    depots = {{"a", "ABC1"}, {"b", "ABC2"}, {"c", "XYZ1"}, {"d", ""}, {"e", "XYZ1"}, {"f", "ABC1"}};
    // d has no depot (invalid): a blank before it, none after it.
    ASSERT_TRUE(load(record("a") + "\n" + record("b") + "\n" + record("c") + "\n" + record("d") + "\n" +
                     record("e") + "\n" + record("f") + "\n"));
    EXPECT_EQ(list(true), "S a b - c - d e - f E ");
    EXPECT_EQ(bags.labelCount(true), 11);
    EXPECT_EQ(bags.blankCount(), 3);
    EXPECT_EQ(bags.recordCount(), 6);
    // Without blank labels the count and the index leave them out.
    EXPECT_EQ(list(false), "S a b c d e f E ");
    EXPECT_EQ(bags.labelCount(false), 8);
    EXPECT_EQ(bags.label(3, false).bagId, "c");
    EXPECT_EQ(bags.label(3, true).bagId, "");  // a blank label has no texts
    EXPECT_EQ(bags.label(3, true).kind, LabelBlank);
    EXPECT_THROW(bags.label(8, false), BagLabelError);
    EXPECT_THROW(bags.label(-1, true), BagLabelError);
}

TEST_F(ListFixture, PromptsFromTheFirstRecordsFormatAndTheLastRecordsContainer)
{
    const struct {
        const char* firstFormat;
        const char* lastContainer;
        std::vector<std::string> prompts;
    } cases[] = {
        {"IX", "T",
         {"You are about to print labels for a Large Letter OCR or Large Letter MailMark job.\r\n"
          "Please load yellow bag labels.",
          "Please load TRAY labels."}},
        {"OX", "B",
         {"You are about to print OCR or Mech or Mailmark labels.\r\nPlease load yellow labels.",
          "Please load BAG labels."}},
        {"FX", "t", {"Please load BAG labels."}},
        {"FX", "TT", {"Please load BAG labels."}},
    };
    for (const auto& c : cases) {
        depots = {{"a", "ABC"}, {"b", "ABC"}};
        ui.messages.clear();
        // The second record's format would ask for yellow labels, and the
        // first record's container for trays: neither counts.
        ASSERT_TRUE(load(record("a", c.firstFormat, "T") + "\n" + record("b", "M", c.lastContainer) + "\n"));
        EXPECT_EQ(ui.messages, c.prompts) << c.firstFormat << " " << c.lastContainer;
    }
}

TEST_F(ListFixture, CrLfAndMissingLastLineEndReadAlike)
{
    depots = {{"a", "ABC"}, {"b", "ABC"}};
    ASSERT_TRUE(load(record("a", "FX", "B") + "\r\n" + record("b", "FX", "T")));
    EXPECT_EQ(list(true), "S a b E ");
    EXPECT_EQ(bags.label(2, true).bagId, "b");
    EXPECT_EQ(ui.messages.back(), "Please load TRAY labels.");  // no CR left on the last field
}

TEST_F(ListFixture, FailureNamesTheLineAndLeavesTheFileClosedButNamed)
{
    depots = {{"a", "ABC"}};
    ASSERT_FALSE(load(record("a") + "\n" + record("a") + "\t\n"));
    // The message names the file, so that the operator sees which one it is.
    const std::string badRecord =
        "Incorrect number of fields in record number 2.\r\n\r\nFile: " + dir.file("run.bag");
    EXPECT_EQ(ui.messages, (std::vector<std::string>{badRecord}));
    EXPECT_FALSE(bags.isOpen());
    EXPECT_EQ(bags.fileName(), dir.file("run.bag"));
    EXPECT_EQ(ui.busy, (std::vector<bool>{true, false}));
    try {
        bags.labelCount(true);
        ADD_FAILURE();
    } catch (const BagLabelError& e) {
        EXPECT_STREQ(e.what(), "Bag File is not open");
    }
    EXPECT_THROW(bags.recordCount(), BagLabelError);

    // A blank line is a record too; a reload reads the file again.
    ui.messages.clear();
    dir.write("run.bag", record("a") + "\n\n" + record("a") + "\n");
    EXPECT_FALSE(bags.reload(convert(), ui.hooks()));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{badRecord}));
    // A reload of a file that was not open asks for the stock; of an open
    // file (a new collection date) it does not ask again.
    dir.write("run.bag", record("a") + "\n");
    ui.messages.clear();
    EXPECT_TRUE(bags.reload(convert(), ui.hooks()));
    EXPECT_EQ(bags.recordCount(), 1);
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Please load BAG labels."}));
    dir.write("run.bag", record("a") + "\n" + record("a") + "\n");
    ui.messages.clear();
    EXPECT_TRUE(bags.reload(convert(), ui.hooks()));
    EXPECT_EQ(bags.recordCount(), 2);
    EXPECT_TRUE(ui.messages.empty());

    ui.messages.clear();
    EXPECT_FALSE(bags.load(dir.file("nothing.bag"), convert(), ui.hooks()));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find(dir.file("nothing.bag")), std::string::npos);
}

// A bag file in a folder whose left commit cannot be settled (here its
// journal was changed since, so no recovery may act on it) is one of a set
// that may yet be taken back: it is refused, and the list in use stays.
TEST_F(ListFixture, ABagFileOfAnUnsettledCommitIsRefused)
{
    depots = {{"a", "ABC"}, {"b", "ABC"}};
    ASSERT_TRUE(load(record("a") + "\n"));
    const std::string inUse = bags.fileName();
    const std::string sub = dir.file("job");
    std::filesystem::create_directory(sub);
    dir.write("job/run.bag", record("a") + "\n");
    ASSERT_TRUE(leftcommit::LeaveCommit({{sub + "/run.bag", record("b") + "\n"}}));
    const std::string journal = leftcommit::StageIn(sub) + "/#quorra-journal";
    std::string text = leftcommit::Text(journal);
    text[text.find("process")] = 'P';
    leftcommit::Put(journal, text);
    ui.messages.clear();
    ui.errors.clear();
    EXPECT_FALSE(bags.load(sub + "/run.bag", convert(), ui.hooks()));
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("The folder '" + sub + "' holds a commit a run left unsettled"), std::string::npos)
        << ui.errors[0];
    EXPECT_EQ(bags.fileName(), inUse);
    EXPECT_EQ(list(true), "S a E ");

    // A hidden run folder of another user (a shared job folder) may hold
    // that user's commit left half done: the bag file there is not read.
    if (::geteuid() != 0)
        return;
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    dir.write("shared/run.bag", record("b") + "\n");
    const std::string theirs = shared + "/.quorra-run.Ab12Cd";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    dir.write("shared/.quorra-run.Ab12Cd/#quorra-journal", "that user's");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ui.errors.clear();
    EXPECT_FALSE(bags.load(shared + "/run.bag", convert(), ui.hooks()));
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("holds '" + theirs + "', a folder of the runs of user " + UserName(65534)),
              std::string::npos)
        << ui.errors[0];
    EXPECT_EQ(bags.fileName(), inUse);
}

TEST_F(ListFixture, AFileThatIsNotABagFileLeavesTheOneInUse)
{
    depots = {{"a", "ABC"}, {"b", "ABC"}};
    ASSERT_TRUE(load(record("a") + "\n" + record("b", "FX", "T") + "\n"));
    EXPECT_TRUE(ui.errors.empty());  // the stock prompt is a notice
    const std::string inUse = bags.fileName();
    const struct {
        const char* name;
        const char* bytes;  // null: no such file; "/": a folder; "|": a FIFO
        const char* shown;
    } cases[] = {
        {"notes.txt", "Dear customer,\nthank you.\n", "Incorrect number of fields in record number 1."},
        {"short.bag", "a\t1\tC\tFX\n", "Incorrect number of fields in record number 1."},
        {"gone.bag", nullptr, "gone.bag"},
        {"folder.bag", "/", "folder.bag': Is a directory"},
        // nothing writes to it: the load must not wait
        {"fifo.bag", "|", "fifo.bag': not a regular file"},
    };
    for (const auto& c : cases) {
        ui.messages.clear();
        ui.errors.clear();
        std::string path = dir.file(c.name);
        if (c.bytes && std::string(c.bytes) == "/")
            std::filesystem::create_directory(path);
        else if (c.bytes && std::string(c.bytes) == "|")
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else if (c.bytes)
            dir.write(c.name, c.bytes);
        alarm(20);  // a load that waits on the FIFO ends the test
        EXPECT_FALSE(bags.load(path, convert(), ui.hooks())) << c.name;
        alarm(0);
        ASSERT_EQ(ui.errors.size(), 1u) << c.name;
        EXPECT_NE(ui.errors[0].find(c.shown), std::string::npos) << ui.errors[0];
        EXPECT_EQ(ui.messages, ui.errors) << c.name;  // no stock prompt for a failed file
        EXPECT_TRUE(bags.isOpen()) << c.name;
        EXPECT_EQ(bags.fileName(), inUse) << c.name;
        EXPECT_EQ(list(true), "S a b E ") << c.name;
    }
    // A reload that fails (a new collection date) leaves no stale labels.
    dir.write("run.bag", "not a bag file\n");
    EXPECT_FALSE(bags.reload(convert(), ui.hooks()));
    EXPECT_FALSE(bags.isOpen());
    EXPECT_EQ(bags.fileName(), inUse);
}

TEST_F(ListFixture, LargeFileLoadsBeyondSixteenBitCounts)
{
    depots = {{"a", "ABC"}};
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes += record("a") + "\n";
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(bags.recordCount(), 40000);
    EXPECT_EQ(bags.labelCount(true), 40002);
}

TEST(BagFileReload, WithoutAFileNameDoesNothing)
{
    BagFile bags;
    RecordedUi ui;
    EXPECT_FALSE(bags.reload([](const BagRecord&) { return LabelRecord(); }, ui.hooks()));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.busy.empty());
}

}  // namespace
