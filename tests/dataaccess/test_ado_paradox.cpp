// Paradox tables through the ADO driver: a directory of .db files written
// and read back, keyed tables replaced with their files, and damaged files.
#include "filedb.h"

#include <filesystem>

namespace {

struct Col {
    const char *name;
    int type;
    int length;
    int flags;
};
const Col kCols[] = {
    {"Id", DAT_FT_STRING, 8, 0},
    {"Flag", DAT_FT_BOOLEAN, 1, 0},
    {"Small", DAT_FT_BYTE, 1, 0},
    {"Short", DAT_FT_INT16, 2, 0},
    {"Long", DAT_FT_INT32, 4, 0},
    {"Name", DAT_FT_STRING, 30, 0},
    {"Seen", DAT_FT_DATE, 19, 0},
    {"Big", DAT_FT_INT64, 8, 0},
    {"Notes", DAT_FT_STRING, 0, 0x0001}, // a long text: 254 characters
};

std::vector<std::string> values(int r) {
    char date[32];
    snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d:%02d", r % 12 + 1, r % 28 + 1, 1990 + r % 30, r % 23 + 1,
             r % 60, (r * 7) % 60);
    char key[16];
    snprintf(key, sizeof key, "K%06d", r);
    return {key,
            r % 2 ? "-1" : "0",
            std::to_string(r % 200),
            std::to_string(r % 30000 - 15000),
            std::to_string(r * 1000 - 7 - 2000000000),
            "Name \xe9\x80 " + std::to_string(r),
            date,
            std::to_string(-5000000000000000000LL + r),
            std::string(200 + r % 55, 'x')};
}

// A table "name" of one text field with the given records.
void writeTable(FileDb &d, const char *name, const std::vector<std::string> &rows) {
    ASSERT_EQ(d.openTable(name, "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("Text", DAT_FT_STRING, 10);
    for (auto &r : rows) {
        d.set(1, r);
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    DAT_CloseTable(d.h);
    DAT_ClearFieldDefs(d.h);
}

// Marks a table file as keyed on its first field, as a file made by a
// program that keeps the key's index beside it.
void markKeyed(const std::string &path) {
    std::string b = readBytes(path);
    b[4] = 0;    // a keyed table
    b[0x23] = 1; // one key field
    std::ofstream(path, std::ios::binary) << b;
}

} // namespace

TEST(AdoParadox, TenThousandRecordsRoundTrip) {
    ScratchDir dir;
    const int records = 10000;
    {
        FileDb d("PDX", dir.file("people.db"));
        ASSERT_EQ(d.openTable("people", "WS"), 1) << DAT_GetStatusMessage(d.h);
        for (auto &c : kCols)
            d.define(c.name, c.type, c.length, c.flags);
        for (int r = 0; r < records; ++r) {
            std::vector<std::string> v = values(r);
            for (size_t i = 0; i < v.size(); ++i)
                d.set((int)i + 1, v[i]);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        }
    }
    FileDb d("PDX", dir.path.string());
    EXPECT_EQ(d.tables(), std::vector<std::string>{"people"});
    ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
    // A 64-bit number is kept as its digits, which read back as a text.
    const int types[] = {DAT_FT_STRING, DAT_FT_BOOLEAN, DAT_FT_INT16, DAT_FT_INT16, DAT_FT_INT32,
                         DAT_FT_STRING, DAT_FT_DATE,    DAT_FT_STRING, DAT_FT_STRING};
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(d.info(i + 1).type, types[i]) << kCols[i].name;
    EXPECT_EQ(d.info(9).length, 254);
    for (int r = 0; r < records; ++r) {
        ASSERT_EQ(DAT_ReadRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        std::vector<std::string> v = values(r);
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(d.value((int)i + 1), v[i]) << "record " << r << " field " << kCols[i].name;
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetRecordCount(d.h, 0), records);
}

TEST(AdoParadox, ReplacingAKeyedTableDeletesOnlyItsOwnFiles) {
    ScratchDir dir;
    {
        FileDb d("PDX", dir.path.string());
        writeTable(d, "a*", {"old"});
        writeTable(d, "ab", {"other"});
        writeTable(d, "a*.x", {"dotted"});
    }
    markKeyed(dir.file("a*.db"));
    dir.write("a*.PX", "index");   // the key's index: goes with its table
    dir.write("ab.PX", "index");   // another table's: stays
    dir.write("a*.x.PX", "index"); // another table's: stays
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("a*", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(1).flags & 0x0C00, 0x0C00); // the key reaches the field
    DAT_CloseTable(d.h);
    writeTable(d, "a*", {"new"});
    EXPECT_EQ(d.rows("a*"), std::vector<std::string>{"new"});
    EXPECT_EQ(d.rows("ab"), std::vector<std::string>{"other"});
    EXPECT_EQ(d.rows("a*.x"), std::vector<std::string>{"dotted"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("a*.PX")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("ab.PX")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("a*.x.PX")));
}

TEST(AdoParadox, NamesAreCutToEightAndAClashIsRefused) {
    ScratchDir dir;
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "WS"), 1);
    d.define("Customer", DAT_FT_STRING, 5);
    EXPECT_EQ(DAT_CreateField(d.h, 0, "CustomerName"), 0); // the same eight characters
    d.set(1, "abc");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    DAT_CloseTable(d.h);
    EXPECT_EQ(d.rows("t"), std::vector<std::string>{"abc"});
}

TEST(AdoParadox, DamagedFilesGiveAnErrorStatus) {
    ScratchDir dir;
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("good", "WS"), 1);
        d.define("Name", DAT_FT_STRING, 20);
        d.define("N", DAT_FT_INT32, 4);
        d.define("D", DAT_FT_DATE, 10);
        for (int r = 0; r < 300; ++r) {
            d.set(1, "row " + std::to_string(r));
            d.set(2, std::to_string(r));
            d.set(3, "12/14/2026");
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
    }
    std::string bytes = readBytes(dir.file("good.db"));
    int refused = 0;
    for (const std::string &junk : damagedCopies(bytes)) {
        dir.write("bad.db", junk);
        FileDb d("PDX", dir.path.string());
        if (d.openTable("bad", "RS") != 1) {
            ++refused;
            EXPECT_NE(DAT_GetStatus(d.h), 0);
            continue;
        }
        while (DAT_ReadRecord(d.h))
            for (int i = 1; i <= DAT_GetTableFieldCount(d.h); ++i)
                d.value(i);
    }
    EXPECT_GT(refused, 5);
}
