// Paradox tables through the ADO driver: a directory of .db files written
// and read back, keyed tables replaced with their files, and damaged files.
#include "filedb.h"

#include <filesystem>

namespace {

const std::vector<TestCol> kCols = {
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
    // A 64-bit number is kept as its digits, which read back as a text.
    writeAndReadBack("PDX", dir.file("people.db"), kCols,
                     {DAT_FT_STRING, DAT_FT_BOOLEAN, DAT_FT_INT16, DAT_FT_INT16, DAT_FT_INT32, DAT_FT_STRING,
                      DAT_FT_DATE, DAT_FT_STRING, DAT_FT_STRING},
                     10000, values);
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(9).length, 254);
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
    dir.write("a*.X02", "index");  // a secondary index: goes with its table
    dir.write("a*.csv", "data");   // no part of the table: stays
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("a*", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(1).flags & 0x0C00, 0x0C00); // the key reaches the field
    DAT_CloseTable(d.h);
    writeTable(d, "a*", {"new"});
    EXPECT_EQ(d.rows("a*"), std::vector<std::string>{"new"});
    EXPECT_EQ(d.rows("ab"), std::vector<std::string>{"other"});
    EXPECT_EQ(d.rows("a*.x"), std::vector<std::string>{"dotted"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("a*.PX")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a*.X02")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("a*.csv")));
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

namespace {

// A table of 300 records of a text, a number and a date, over several
// blocks: its file's bytes.
std::string goodTable() {
    ScratchDir dir;
    {
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.openTable("good", "WS"), 1);
        d.define("Name", DAT_FT_STRING, 20);
        d.define("N", DAT_FT_INT32, 4);
        d.define("D", DAT_FT_DATE, 10);
        for (int r = 0; r < 300; ++r) {
            d.set(1, "row " + std::to_string(r));
            d.set(2, std::to_string(r));
            d.set(3, "12/14/2026");
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
    }
    return readBytes(dir.file("good.db"));
}

unsigned u16At(const std::string &b, size_t at) { return (unsigned char)b[at] | (unsigned char)b[at + 1] << 8; }
void putU16(std::string &b, size_t at, unsigned v) {
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)(v >> 8);
}
// Where block n (from 1) of a table file starts.
size_t blockAt(const std::string &b, unsigned n) { return u16At(b, 2) + (n - 1) * (unsigned char)b[5] * 1024u; }

} // namespace

TEST(AdoParadox, DamagedFilesGiveAnErrorStatus) {
    EXPECT_GT(readDamagedCopies("PDX", "bad.db", goodTable()), 5);
}

TEST(AdoParadox, CraftedHeadersAndLoopingBlocksAreRefusedInBoundedTimeAndMemory) {
    const std::string good = goodTable();
    {
        ScratchDir dir;
        std::string path = dir.write("good.db", good);
        ASSERT_EQ(underLimits([&] { return refusedWithStatus("PDX", path); }, 10), 0) << "the undamaged table reads";
    }
    ASSERT_GE(u16At(good, 0x0C), 3u) << "the table should fill several blocks";
    const size_t fieldInfo = 0x78; // (type, length) per field
    const unsigned first = u16At(good, 0x0E), second = u16At(good, blockAt(good, first));
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"a currency field 20 bytes long", [&](std::string &b) { b[fieldInfo] = 0x05; }},
        {"a number field 20 bytes long", [&](std::string &b) { b[fieldInfo] = 0x06; }},
        {"a long field 8 bytes long", [&](std::string &b) { b[fieldInfo + 3] = 8; }},
        {"a short field 4 bytes long", [&](std::string &b) { b[fieldInfo + 2] = 0x03; }},
        {"a text field 0 bytes long", [&](std::string &b) { b[fieldInfo + 1] = 0; }},
        {"a field of no known type", [&](std::string &b) { b[fieldInfo] = 0x30; }},
        {"a first block naming itself next", [&](std::string &b) { putU16(b, blockAt(b, first), first); }},
        {"a second block naming the first next", [&](std::string &b) { putU16(b, blockAt(b, second), first); }},
        {"a next block past the file's blocks", [&](std::string &b) { putU16(b, blockAt(b, first), 0x7FFF); }},
        {"a block claiming more records than fit",
         [&](std::string &b) { putU16(b, blockAt(b, first) + 4, 0x7FF0); }},
        {"a record count above the blocks'", [&](std::string &b) { b[7] = 0x40; }},
        // An encrypted table cannot be read here (no password is taken),
        // and the library spends minutes on one before giving up.
        {"the older encryption word set", [&](std::string &b) { b[0x25] = 0x01; }},
        {"the newer encryption word set", [&](std::string &b) { b[0x5F] = 0x3F; }},
    };
    for (const Case &c : cases) {
        std::string bad = good;
        c.damage(bad);
        ScratchDir dir;
        std::string path = dir.write("bad.db", bad);
        EXPECT_EQ(underLimits([&] { return refusedWithStatus("PDX", path); }, 10), 1) << c.what;
    }
}

TEST(AdoParadox, ALastBlockCutShortAfterItsRecordsIsRead) {
    std::string b = goodTable();
    const unsigned recordSize = u16At(b, 0), blocks = u16At(b, 0x0C);
    size_t last = blockAt(b, u16At(b, 0x10));
    size_t end = last + 6 + ((int16_t)u16At(b, last + 4) / recordSize + 1) * recordSize;
    ASSERT_LT(end, b.size());
    ASSERT_EQ(b.size(), blockAt(b, blocks + 1));
    b.resize(end);
    ScratchDir dir;
    dir.write("cut.db", b);
    FileDb d("PDX", dir.path.string());
    std::vector<std::string> rows = d.rows("cut");
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows[299], "row 299|299|12/14/2026");
}
