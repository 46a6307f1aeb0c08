// dBase tables through the ADO driver: a directory of .dbf files written
// and read back, the table list, replacement, and damaged files.
#include "filedb.h"

#include <shapefil.h>

#include <filesystem>

namespace {

const std::vector<TestCol> kCols = {
    {"Id", DAT_FT_STRING, 8, 0x0C00}, // an index is asked for; none is kept
    {"Flag", DAT_FT_BOOLEAN, 1, 0},
    {"Small", DAT_FT_BYTE, 1, 0},
    {"Short", DAT_FT_INT16, 2, 0},
    {"Long", DAT_FT_INT32, 4, 0},
    {"Name", DAT_FT_STRING, 30, 0},
    {"Seen", DAT_FT_DATE, 10, 0},
    {"Big", DAT_FT_INT64, 8, 0},
    {"Notes", DAT_FT_STRING, 0, 0x0001}, // a long text: 254 characters
};

std::vector<std::string> values(int r) {
    char date[16];
    snprintf(date, sizeof date, "%02d/%02d/%04d", r % 12 + 1, r % 28 + 1, 1990 + r % 30);
    char key[16];
    snprintf(key, sizeof key, "K%06d", r);
    return {key,
            r % 2 ? "-1" : "0",
            std::to_string(r % 200),
            std::to_string(r % 30000 - 15000),
            std::to_string(r * 1000 - 7 - 2000000000),
            "Name \xe9\x80 " + std::to_string(r), // Windows-1252 bytes pass through
            date,
            std::to_string(5000000000LL * (r % 2 ? -1 : 1) + r),
            std::string(200 + r % 54, 'x')};
}

} // namespace

TEST(AdoDbase, TenThousandRecordsRoundTripAndTheTableGoes) {
    ScratchDir dir;
    // Integers up to 11 digits read as 32-bit, wider ones as 64-bit.
    writeAndReadBack("XBS", dir.file("people.dbf"), kCols,
                     {DAT_FT_STRING, DAT_FT_BOOLEAN, DAT_FT_INT32, DAT_FT_INT32, DAT_FT_INT32, DAT_FT_STRING,
                      DAT_FT_DATE, DAT_FT_INT64, DAT_FT_STRING},
                     10000, values);
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(1).length, 8);
    EXPECT_EQ(d.info(9).length, 254);
    DAT_CloseTable(d.h);
    // Opening for writing replaces the table with an empty one; a file of
    // another kind with the table's name stays.
    dir.write("people.csv", "a,b\n");
    ASSERT_EQ(d.openTable("people", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("Other", DAT_FT_STRING, 4);
    d.set(1, "only");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    DAT_CloseTable(d.h);
    EXPECT_EQ(d.rows("people"), std::vector<std::string>{"only"});
    EXPECT_EQ(readBytes(dir.file("people.csv")), "a,b\n");
}

TEST(AdoDbase, ReadsAFileOfEveryFieldKindWithBlanksAndDeletedRecords) {
    ScratchDir dir;
    // A file as another program writes it: numbers with decimals, a
    // blank of every kind, a record marked deleted, a memo field whose
    // memo file is missing, lower-case file ending.
    DBFHandle h = DBFCreate(dir.file("Stock.DBF").c_str());
    DBFAddNativeFieldType(h, "CODE", 'C', 6, 0);
    DBFAddNativeFieldType(h, "PRICE", 'N', 10, 2);
    DBFAddNativeFieldType(h, "QTY", 'N', 5, 0);
    DBFAddNativeFieldType(h, "OK", 'L', 1, 0);
    DBFAddNativeFieldType(h, "SINCE", 'D', 8, 0);
    DBFAddNativeFieldType(h, "MEMO", 'M', 10, 0);
    DBFWriteStringAttribute(h, 0, 0, "A1");
    DBFWriteDoubleAttribute(h, 0, 1, 1234.5);
    DBFWriteIntegerAttribute(h, 0, 2, -42);
    DBFWriteLogicalAttribute(h, 0, 3, 'T');
    DBFWriteAttributeDirectly(h, 0, 4, (void *)"20261214");
    DBFWriteStringAttribute(h, 0, 5, "0000000001");
    DBFWriteStringAttribute(h, 1, 0, "GONE");
    DBFMarkRecordDeleted(h, 1, 1);
    DBFWriteStringAttribute(h, 2, 0, "");
    DBFWriteNULLAttribute(h, 2, 1);
    DBFWriteNULLAttribute(h, 2, 2);
    DBFWriteNULLAttribute(h, 2, 3);
    DBFWriteNULLAttribute(h, 2, 4);
    DBFWriteNULLAttribute(h, 2, 5);
    DBFClose(h);

    FileDb d("XBS", dir.file("Stock.DBF"));
    EXPECT_EQ(d.tables(), std::vector<std::string>{"Stock"});
    // The memo texts cannot be read: the open says so, and the rest reads.
    ASSERT_EQ(d.openTable("Stock", "RS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1004) << DAT_GetStatusMessage(d.h);
    const int types[] = {DAT_FT_STRING, DAT_FT_DOUBLE, DAT_FT_INT32, DAT_FT_BOOLEAN, DAT_FT_DATE, DAT_FT_UNHANDLED};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.info(i + 1).type, types[i]) << i;
    EXPECT_EQ(d.info(1).flags & 0x40, 0); // no empty-as-null outside Access
    EXPECT_EQ(d.records(), (std::vector<std::string>{"A1|1234.5|-42|-1|12/14/2026|", "|||||"}));
}

TEST(AdoDbase, ValuesTheFieldCannotHoldAreRefusedOrCut) {
    ScratchDir dir;
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("t", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("N", DAT_FT_INT16, 2);
    d.define("S", DAT_FT_STRING, 3);
    d.set(1, "12");
    d.set(2, "abcdef");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h) & 0xFFFF, 1005) << DAT_GetStatusMessage(d.h); // cut to its length
    d.set(1, "1234567"); // wider than the column's 6 places
    d.set(2, "x");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    d.set(1, "twelve");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    DAT_CloseTable(d.h);
    EXPECT_EQ(d.rows("t"), std::vector<std::string>{"12|abc"});
}

TEST(AdoDbase, TableNamesStayInsideTheDirectory) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("keep.dbf", "");
    FileDb d("XBS", dir.file("sub"));
    for (const char *name : {"../keep", "a/b", "..", "*"}) {
        d.openTable(name, "WS");
        d.define("F", DAT_FT_STRING, 4);
        d.set(1, "x");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0) << name;
        DAT_CloseTable(d.h);
        DAT_ClearFieldDefs(d.h);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("keep.dbf")));
    EXPECT_EQ(dir.count(), 2u);
}

TEST(AdoDbase, DamagedFilesGiveAnErrorStatus) {
    ScratchDir dir;
    {
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("good", "WS"), 1);
        d.define("Name", DAT_FT_STRING, 20);
        d.define("N", DAT_FT_INT32, 4);
        for (int r = 0; r < 40; ++r) {
            d.set(1, "row " + std::to_string(r));
            d.set(2, std::to_string(r));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
    }
    EXPECT_GT(readDamagedCopies("XBS", "bad.dbf", readBytes(dir.file("good.dbf"))), 5);
}

TEST(AdoDbase, ARecordCountBeyondTheFileIsRefusedAtOnce) {
    ScratchDir dir;
    {
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("good", "WS"), 1);
        d.define("Name", DAT_FT_STRING, 20);
        for (int r = 0; r < 4; ++r) {
            d.set(1, "row " + std::to_string(r));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
    }
    std::string good = readBytes(dir.file("good.dbf"));
    for (uint32_t claim : {5u, 1000000u, 8300000u, 0xFFFFFFFFu}) {
        std::string bad = good;
        for (int i = 0; i < 4; ++i)
            bad[4 + i] = (char)(claim >> (8 * i)); // the header's record count
        ScratchDir one;
        std::string path = one.write("bad.dbf", bad);
        EXPECT_TRUE(endsAs("refused", "XBS", path)) << claim;
    }
}
