// Paradox tables through the ADO driver: a directory of .db files written
// and read back, keyed tables replaced with their files, and damaged files.
#include "civil.h"
#include "filedb.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <sys/wait.h>
#include <unistd.h>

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
    // Those index files are no indexes: the table opens with a warning.
    ASSERT_EQ(d.openTable("a*", "RS"), 0) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_GetStatus(d.h), 1006) << DAT_GetStatusMessage(d.h);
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
        ASSERT_TRUE(endsAs("read", "PDX", path));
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
        {"no records counted in full blocks", [&](std::string &b) { putU16(b, 6, 0), putU16(b, 8, 0); }},
        // The library follows the chain when it opens a table, whatever
        // the count says: this one for ever.
        {"no records counted, the first block naming itself next",
         [&](std::string &b) { putU16(b, 6, 0), putU16(b, 8, 0), putU16(b, blockAt(b, first), first); }},
        // The library takes the header of a version the format does not
        // have apart in its own way: with this table's encryption marker
        // it read from tens of megabytes into a file of a few kilobytes.
        {"version 13", [&](std::string &b) { b[0x39] = 13; }},
        {"version 2", [&](std::string &b) { b[0x39] = 2; }},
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
        EXPECT_TRUE(endsAs("refused", "PDX", path)) << c.what;
    }
}

TEST(AdoParadox, AnEncryptedTableIsRefusedAsEncrypted) {
    // Either word of encryption: the text says what the table is.
    for (size_t at : {0x25, 0x5F}) {
        std::string b = goodTable();
        b[at] = 0x3F;
        ScratchDir dir;
        dir.write("locked.db", b);
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.openTable("locked", "RS"), 0) << at;
        std::string text = DAT_GetStatusMessage(d.h);
        EXPECT_NE(text.find("locked.db' is encrypted"), std::string::npos) << at << ": " << text;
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

namespace {

// Values as the format stores them, written here from its description
// rather than by the library: numbers high byte first with the sign bit
// inverted, dates as day numbers from 1 January 0001 (day 1), time stamps
// as milliseconds from the start of that day numbering.
long dayNumber(int y, int m, int d) {
    return DaysFromCivil(y, m, d) + 719163; // from day 1
}
void putHigh(std::string &b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * (n - 1 - i)));
}
void putLong(std::string &b, size_t at, int32_t v) { putHigh(b, at, (uint32_t)v ^ 0x80000000u, 4); }
void putDouble(std::string &b, size_t at, double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    putHigh(b, at, (bits >> 63) ? ~bits : bits | (1ull << 63), 8);
}
// A packed decimal of 32 digits (`digits` right-aligned), negative ones
// with every digit inverted.
void putDecimal(std::string &b, size_t at, const std::string &digits, bool negative) {
    std::string all = std::string(32 - digits.size(), '0') + digits;
    b[at] = (char)(negative ? 0x00 : 0x80);
    for (int i = 0; i < 32; ++i) {
        int d = all[(size_t)i] - '0';
        if (negative)
            d = 15 - d;
        size_t nib = (size_t)i + 2;
        char &c = b[at + nib / 2];
        c = (char)(nib % 2 ? ((unsigned char)c & 0xF0) | d : ((unsigned char)c & 0x0F) | d << 4);
    }
}
void putLow(std::string &b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * i));
}
// A memo field of `length` bytes: its first bytes, then where its text
// lies in the memo file, its length and a change number.
void putMemo(std::string &b, size_t at, int length, const std::string &text, uint32_t place) {
    size_t lead = (size_t)length - 10;
    for (size_t i = 0; i < lead; ++i)
        b[at + i] = i < text.size() ? text[i] : '\0';
    putLow(b, at + lead, text.size() <= lead ? 0 : place, 4);
    putLow(b, at + lead + 4, (uint32_t)text.size(), 4);
    putLow(b, at + lead + 8, 1, 2);
}

// A memo file of 4 KB blocks: the header block, a block holding `big`
// alone (type 2), and a block shared by small texts (type 3) holding
// `small` as its first entry.
std::string memoFile(const std::string &big, const std::string &small) {
    std::string m(3 * 4096, '\0');
    m[0] = 0;
    m[4096] = 2;
    putLow(m, 4097, 1, 2);
    putLow(m, 4099, (uint32_t)big.size(), 4);
    putLow(m, 4103, 1, 2);
    m.replace(4096 + 9, big.size(), big);
    m[8192] = 3;
    putLow(m, 8193, 1, 2);
    const unsigned paragraph = 21; // after the 12-byte head and the 64 five-byte entries
    unsigned paragraphs = ((unsigned)small.size() + 15) / 16;
    m[8192 + 12] = (char)paragraph;
    m[8192 + 13] = (char)paragraphs;
    putLow(m, 8192 + 14, 1, 2);
    m[8192 + 16] = (char)(small.size() - (paragraphs - 1) * 16);
    m.replace(8192 + paragraph * 16, small.size(), small);
    return m;
}

const int kMemoLength = 20;

// A table "t" of a long, an autoincrement, a packed decimal of 3 places,
// a date, a time stamp and a memo, with three records and its memo file;
// the values are those `expectedRows` gives.  `badMemo` points the second
// record's memo past the memo file.
void writeValueTable(const ScratchDir &dir, const std::string &big, const std::string &small, bool badMemo = false) {
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "WS"), 1);
        d.define("Long", DAT_FT_INT32, 4);
        d.define("Auto", DAT_FT_INT32, 4);
        d.define("Amount", DAT_FT_STRING, 17);
        d.define("Day", DAT_FT_INT32, 4);
        d.define("Stamp", DAT_FT_DATE, 19);
        d.define("Notes", DAT_FT_STRING, kMemoLength);
        const char *filler[] = {"0", "0", "x", "0", "01/01/2000", "x"}; // replaced below
        for (int r = 0; r < 3; ++r) {
            for (int i = 0; i < 6; ++i)
                d.set(i + 1, filler[i]);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
    }
    std::string b = readBytes(dir.file("t.db"));
    const unsigned char types[][2] = {{0x04, 4}, {0x16, 4}, {0x17, 3}, {0x02, 4}, {0x15, 8}, {0x0C, kMemoLength}};
    for (size_t i = 0; i < 6; ++i) {
        b[0x78 + 2 * i] = (char)types[i][0];
        b[0x78 + 2 * i + 1] = (char)types[i][1];
    }
    const size_t size = u16At(b, 0), first = blockAt(b, u16At(b, 0x0E)) + 6;
    ASSERT_EQ(size, 4u + 4 + 17 + 4 + 8 + kMemoLength);
    std::string r1(size, '\0'), r2(size, '\0'), r3(size, '\0');
    // offsets: Long 0, Auto 4, Amount 8, Day 25, Stamp 29, Notes 37
    putLong(r1, 0, 7);
    putLong(r1, 4, 1);
    putDecimal(r1, 8, "123", false); // 0.123
    putLong(r1, 25, dayNumber(2018, 1, 2));
    putDouble(r1, 29, dayNumber(2000, 1, 1) * 86400000.0 + ((12 * 60 + 34) * 60 + 56) * 1000.0);
    putMemo(r1, 37, kMemoLength, "short", 0);
    putDecimal(r2, 8, "45600", true); // -45.6
    putMemo(r2, 37, kMemoLength, big, badMemo ? 0x7F0000FFu : 4096u | 0xFF);
    putLong(r3, 0, -5);
    putLong(r3, 4, 3);
    putLong(r3, 25, dayNumber(1999, 12, 31));
    putDouble(r3, 29, dayNumber(2018, 1, 2) * 86400000.0);
    putMemo(r3, 37, kMemoLength, small, 8192u | 0);
    b.replace(first, size, r1);
    b.replace(first + size, size, r2);
    b.replace(first + 2 * size, size, r3);
    dir.write("t.db", b);
    dir.write("T.MB", memoFile(big, small));
}

std::string bigMemo() {
    std::string s;
    for (int i = 0; s.size() < 3000; ++i)
        s += "Line " + std::to_string(i) + " of a long note.\r\n";
    return s.substr(0, 3000);
}

} // namespace

TEST(AdoParadox, StoredValuesReadAsTheirValuesAndEmptyOnesAsEmpty) {
    ScratchDir dir;
    const std::string big = bigMemo(), small(100, 'm');
    ASSERT_NO_FATAL_FAILURE(writeValueTable(dir, big, small));
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    const int types[] = {DAT_FT_INT32, DAT_FT_INT32, DAT_FT_DOUBLE, DAT_FT_DATE, DAT_FT_DATE, DAT_FT_STRING};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.info(i + 1).type, types[i]) << i;
    EXPECT_EQ(d.records(), (std::vector<std::string>{"7|1|0.123|01/02/2018|01/01/2000 12:34:56|short",
                                                      "||-45.6|||" + big, "-5|3||12/31/1999|01/02/2018|" + small}));
}

// A value that is none of its field's kind (a logical byte that is
// neither, a day before the first, a time past midnight, a number that is
// no number) reads as none and is told, naming the field and the record;
// the records around it read.
TEST(AdoParadox, AValueThatIsNoneOfItsKindIsTold) {
    ScratchDir dir;
    const int kRecords = 6;
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "WS"), 1);
        d.define("Ok", DAT_FT_BOOLEAN, 1);
        d.define("Day", DAT_FT_INT32, 4);
        d.define("Clock", DAT_FT_INT32, 4);
        d.define("Stamp", DAT_FT_DATE, 19);
        d.define("Num", DAT_FT_DOUBLE, 8);
        for (int r = 0; r < kRecords; ++r)
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    std::string b = readBytes(dir.file("t.db"));
    b[0x78 + 2 * 1] = 0x02; // Day: a date
    b[0x78 + 2 * 2] = 0x14; // Clock: a time of day
    const size_t size = u16At(b, 0), first = blockAt(b, u16At(b, 0x0E)) + 6;
    ASSERT_EQ(size, 1u + 4 + 4 + 8 + 8);
    std::vector<std::string> recs((size_t)kRecords, std::string(size, '\0'));
    // offsets: Ok 0, Day 1, Clock 5, Stamp 9, Num 17; the first record good
    recs[0][0] = (char)0x81;
    putLong(recs[0], 1, dayNumber(2024, 2, 29));
    putLong(recs[0], 5, ((23 * 60 + 59) * 60 + 59) * 1000);
    putDouble(recs[0], 9, dayNumber(2000, 1, 1) * 86400000.0);
    putDouble(recs[0], 17, 1.5);
    recs[1][0] = 0x05;
    putLong(recs[2], 1, 0);
    putLong(recs[3], 5, 86400000);
    putDouble(recs[4], 9, -86400000.0);
    putDouble(recs[5], 17, std::numeric_limits<double>::quiet_NaN());
    for (size_t r = 0; r < recs.size(); ++r)
        b.replace(first + r * size, size, recs[r]);
    dir.write("t.db", b);

    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    const char *told[] = {nullptr, "Ok", "Day", "Clock", "Stamp", "Num"};
    for (int r = 0; r < kRecords; ++r) {
        int read = DAT_ReadRecord(d.h);
        std::string said = DAT_GetStatusMessage(d.h);
        if (!told[r]) {
            EXPECT_EQ(read, 1) << said;
            EXPECT_EQ(d.value(1) + "|" + d.value(2) + "|" + d.value(3) + "|" + d.value(5), "-1|02/29/2024|23:59:59|1.5");
            continue;
        }
        EXPECT_EQ(read, 0) << told[r];
        EXPECT_EQ(DAT_GetStatus(d.h), 1008) << said;
        EXPECT_NE(said.find("field '" + std::string(told[r]) + "' in record " + std::to_string(r + 1) +
                            " cannot be read: it holds what is not a"),
                  std::string::npos)
            << said;
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(d.value(i), "") << told[r] << " " << i;
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
}

TEST(AdoParadox, AMemoTheMemoFileDoesNotHoldIsReportedNotEmpty) {
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(writeValueTable(dir, bigMemo(), "small", true));
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    // the second record's memo: a warning naming the field, the rest read
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1004) << DAT_GetStatusMessage(d.h);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("Notes"), std::string::npos) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.value(3), "-45.6");
    EXPECT_EQ(d.value(6), "");
    ASSERT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.value(6), "small");
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
}

TEST(AdoParadox, DatesWrittenDecodeAsTheSameDay) {
    ScratchDir dir;
    const char *dates[] = {"01/01/2000", "01/02/2018", "12/31/1999 23:59:59", "02/29/2024 06:00:00"};
    const long days[] = {dayNumber(2000, 1, 1), dayNumber(2018, 1, 2), dayNumber(1999, 12, 31),
                         dayNumber(2024, 2, 29)};
    const long seconds[] = {0, 0, 86399, 6 * 3600};
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("d", "WS"), 1);
        d.define("When", DAT_FT_DATE, 19);
        for (const char *s : dates) {
            d.set(1, s);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
    }
    std::string b = readBytes(dir.file("d.db"));
    ASSERT_EQ(b[0x78], 0x15); // a time stamp of 8 bytes
    size_t at = blockAt(b, u16At(b, 0x0E)) + 6;
    for (size_t i = 0; i < 4; ++i, at += 8) {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k)
            bits = bits << 8 | (unsigned char)b[at + (size_t)k];
        bits = (bits >> 63) ? bits & ~(1ull << 63) : ~bits;
        double ms;
        memcpy(&ms, &bits, 8);
        EXPECT_EQ(ms, days[i] * 86400000.0 + seconds[i] * 1000.0) << dates[i];
    }
    FileDb d("PDX", dir.path.string());
    EXPECT_EQ(d.rows("d"), (std::vector<std::string>{"01/01/2000", "01/02/2018", "12/31/1999 23:59:59",
                                                      "02/29/2024 06:00:00"}));
}

namespace {

// A table file laid out from the format's description alone: the header
// (record size, header size, a table without a key, 2 KB blocks, the
// counts, the version, the code page of later versions), the fields'
// types and sizes, the table's and the fields' names, the fields' numbers
// and the sort order's name, then one data block holding every record.
struct PxSpec {
    struct Field {
        std::string name;
        unsigned char type, size; // the header's type code and size byte
        int bytes;                // what a record holds of it
    };
    std::vector<Field> fields;
    std::vector<std::string> records; // each the record's bytes
    unsigned char version = 0x0C;
    unsigned codePage = 1252;
    std::string sortOrder = "ANSIINTL";
};

std::string paradoxFile(const PxSpec &s) {
    const unsigned headerSize = 0x800, blockSize = 0x800;
    unsigned recordSize = 0;
    for (auto &f : s.fields)
        recordSize += (unsigned)f.bytes;
    std::string b(headerSize, '\0');
    const size_t n = s.fields.size();
    putLow(b, 0x00, recordSize, 2);
    putLow(b, 0x02, headerSize, 2);
    b[0x04] = 2;                            // no key
    b[0x05] = (char)(blockSize / 1024);     // block size in KB
    putLow(b, 0x06, (uint32_t)s.records.size(), 4);
    putLow(b, 0x0A, 1, 2);                  // blocks in use
    putLow(b, 0x0C, 1, 2);                  // blocks in the file
    putLow(b, 0x0E, 1, 2);                  // first block
    putLow(b, 0x10, 1, 2);                  // last block
    putLow(b, 0x21, (uint32_t)n, 2);
    b[0x39] = (char)s.version;
    size_t at = 0x58;
    if (s.version >= 5) {
        putLow(b, 0x25, 0xFF00FF00u, 4);    // the older encryption word's marker
        putLow(b, 0x58, s.version | 0x100u, 2);
        putLow(b, 0x5A, s.version | 0x100u, 2);
        putLow(b, 0x68, (uint32_t)n, 2);
        putLow(b, 0x6A, s.codePage, 2);
        at = 0x78;
    }
    for (auto &f : s.fields) {
        b[at++] = (char)f.type;
        b[at++] = (char)f.size;
    }
    at += 4 + 4 * n;                        // where the names are, filled in by the reader
    std::string table = "t";
    b.replace(at, table.size(), table);
    at += s.version >= 0x0C ? 261 : 79;
    for (auto &f : s.fields) {
        b.replace(at, f.name.size(), f.name);
        at += f.name.size() + 1;
    }
    for (size_t i = 0; i < n; ++i, at += 2)
        putLow(b, at, (uint32_t)i + 1, 2);
    b.replace(at, s.sortOrder.size(), s.sortOrder);
    std::string block(blockSize, '\0');
    putLow(block, 4, (uint32_t)((s.records.size() - 1) * recordSize), 2); // the last record's offset
    for (size_t r = 0; r < s.records.size(); ++r)
        block.replace(6 + r * recordSize, recordSize, s.records[r]);
    return b + block;
}

// A text of an alpha field: its bytes, NUL-padded.
std::string alpha(const std::string &text, int bytes) { return text + std::string((size_t)bytes - text.size(), '\0'); }

std::vector<std::string> fieldNames(FileDb &d) {
    std::vector<std::string> out;
    for (int i = 1; i <= DAT_GetTableFieldCount(d.h); ++i)
        out.push_back(d.info(i).name);
    return out;
}

} // namespace

TEST(AdoParadox, NamesThatCutToTheSameEightCharactersGetDistinctNames) {
    PxSpec s;
    for (const char *name : {"Customer #", "Customer State", "Address 1", "Address 2", "Address 3", "Zip",
                             "Customer Name"})
        s.fields.push_back({name, 0x01, 2, 2});
    s.records = {"C1S1A1A2A3Z1N1"};
    ScratchDir dir;
    dir.write("t.db", paradoxFile(s));
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"Customer", "Custom~2", "Address", "Addres~2", "Addres~3",
                                                        "Zip", "Custom~3"}));
    EXPECT_EQ(d.records(), std::vector<std::string>{"C1|S1|A1|A2|A3|Z1|N1"});

    // names that stay distinct when cut keep exactly their cut names
    PxSpec plain;
    for (const char *name : {"Surname", "First name", "Town"})
        plain.fields.push_back({name, 0x01, 2, 2});
    plain.records = {"S1F1T1"};
    dir.write("t.db", paradoxFile(plain));
    FileDb e("PDX", dir.path.string());
    ASSERT_EQ(e.openTable("t", "RS"), 1) << DAT_GetStatusMessage(e.h);
    EXPECT_EQ(fieldNames(e), (std::vector<std::string>{"Surname", "First na", "Town"}));
}

// A packed decimal: byte 0 the sign (0x80 positive), 0x40 and the count of
// places; then 32 digits of four bits, high one first, the last `places`
// of them after the point; a negative value's bytes are inverted.  Writers
// keep the value's digits from the first nibble down and may stop there,
// leaving a nibble that is no digit and what the bytes held before.
std::string packedDecimal(const std::string &nibbles, int places, bool negative) {
    std::string b(17, '\0');
    b[0] = (char)(0x80 | 0x40 | places);
    for (size_t i = 0; i < nibbles.size() && i < 32; ++i) {
        int v = (int)std::stoul(nibbles.substr(i, 1), nullptr, 16);
        b[1 + i / 2] = (char)((unsigned char)b[1 + i / 2] | (i % 2 ? v : v << 4));
    }
    if (negative)
        for (char &c : b)
            c = (char)~c;
    return b;
}

TEST(AdoParadox, PackedDecimalsReadTheirDigitsFromTheFirstNibbleDown) {
    const std::string zeros30(30, '0'), zeros31(31, '0');
    PxSpec s;
    s.fields = {{"Id", 0x01, 2, 2}, {"Two", 0x17, 2, 17}, {"Whole", 0x17, 0, 17}, {"Fine", 0x17, 32, 17}};
    // the bytes of a real file's value: the writer's 20 digits of the
    // double nearest 0.123, then a 0xB nibble and leftovers
    const unsigned char real[] = {0xe0, 0x12, 0x29, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                  0x99, 0x98, 0x0b, 0x00, 0xe0, 0x00, 0x00, 0xbf};
    s.records = {
        "r1" + packedDecimal(zeros30.substr(1) + "123", 2, false) + packedDecimal(zeros31 + "1", 0, false) +
            packedDecimal("123B0E5F", 32, false),
        "r2" + packedDecimal(zeros30.substr(1) + "123", 2, true) + packedDecimal(zeros31 + "1", 0, true) +
            packedDecimal("123B0E5F", 32, true),
        "r3" + packedDecimal("", 2, false) + std::string(17, '\0') + packedDecimal("9999A", 32, false),
        "r4" + packedDecimal(zeros30 + "12", 2, false) + packedDecimal(zeros31 + "7", 0, false) +
            std::string(reinterpret_cast<const char *>(real), sizeof real),
        // no digit at all: unreadable, in this record and the next
        "r5" + packedDecimal(zeros30 + "55", 2, false) + packedDecimal("F", 0, false) +
            packedDecimal("5", 32, false),
        "r6" + packedDecimal(zeros30 + "66", 2, false) + packedDecimal("E1", 0, false) +
            packedDecimal("6", 32, false),
    };
    ScratchDir dir;
    dir.write("t.db", paradoxFile(s));
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(d.info(i).type, DAT_FT_DOUBLE) << i;
    const std::vector<std::string> expected = {"r1|1.23|1|0.123",   "r2|-1.23|-1|-0.123",
                                               "r3|0||0.9999",      "r4|0.12|7|0.12299999999999999998",
                                               "r5|0.55||0.5",      "r6|0.66||0.6"};
    for (size_t r = 0; r < expected.size(); ++r) {
        int got = DAT_ReadRecord(d.h);
        if (r == 4 || r == 5) { // each unreadable value says so, naming its field and record
            EXPECT_EQ(got, 0);
            EXPECT_EQ(DAT_GetStatus(d.h), 1008) << DAT_GetStatusMessage(d.h);
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("field 'Whole' in record " + std::to_string(r + 1)),
                      std::string::npos)
                << DAT_GetStatusMessage(d.h);
        } else {
            EXPECT_EQ(got, 1) << r << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(d.value(1) + "|" + d.value(2) + "|" + d.value(3) + "|" + d.value(4), expected[r]);
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
}

// Versions 3 to 12 are read; the older encryption word of a DOS version
// holds no marker that sends the library to a word the header lacks.
TEST(AdoParadox, OnlyTheFormatsVersionsAreRead) {
    const struct {
        unsigned char version;
        bool marker; // the older encryption word holds the newer versions' marker
        const char *outcome;
    } cases[] = {{3, false, "read"}, {4, false, "read"}, {5, true, "read"},     {12, true, "read"},
                 {4, true, "refused"}, {2, false, "refused"}, {13, true, "refused"}, {0xFF, true, "refused"}};
    for (const auto &c : cases) {
        PxSpec s;
        s.version = c.version;
        s.fields = {{"Name", 0x01, 4, 4}};
        s.records = {"abcd"};
        std::string b = paradoxFile(s);
        putLow(b, 0x25, c.marker ? 0xFF00FF00u : 0, 4);
        ScratchDir dir;
        EXPECT_TRUE(endsAs(c.outcome, "PDX", dir.write("t.db", b))) << (int)c.version << " " << c.marker;
    }
}

TEST(AdoParadox, TextsAreReadInTheTablesCodePage) {
    // "Müller" and "Français": ü is 0x81 and ç 0x87 in the DOS code pages
    // 437 and 850, 0xCF and 0xB5 in Roman-8; "€" is 0x80 in Windows-1252,
    // and a letter Windows-1252 lacks (Cyrillic Ж, 0x86 in 866) reads as ?.
    struct Case {
        const char *what;
        unsigned char version;
        unsigned codePage;
        const char *sortOrder;
        std::string stored, name;
        std::string expected, expectedName;
    } cases[] = {
        {"DOS version, no code page word", 4, 0, "", "M\x81ller", "Stra\xe1" "e", "M\xfcller", "Stra\xdf" "e"},
        {"code page 437", 0x0C, 437, "ascii", "M\x81ller", "Stra\xe1" "e", "M\xfcller", "Stra\xdf" "e"},
        {"code page 850", 0x0A, 850, "intl850", "Fran\x87" "ais", "Z", "Fran\xe7" "ais", "Z"},
        {"code page 0, sort order intl", 0x0C, 0, "intl", "M\x81ller", "Z", "M\xfcller", "Z"},
        {"code page 0, Roman-8 sort order", 0x0C, 0, "BLROM800", "M\xcfller Fran\xb5" "ais", "Z",
         "M\xfcller Fran\xe7" "ais", "Z"},
        {"code page 1252", 0x0C, 1252, "ANSIINTL", "5 \x80", "Z", "5 \x80", "Z"},
        {"code page 866", 0x0C, 866, "cyrr", "\x86-1", "Z", "?-1", "Z"},
    };
    for (const Case &c : cases) {
        PxSpec s;
        s.version = c.version;
        s.codePage = c.codePage;
        s.sortOrder = c.sortOrder;
        s.fields = {{c.name, 0x01, 20, 20}};
        s.records = {alpha(c.stored, 20)};
        ScratchDir dir;
        dir.write("t.db", paradoxFile(s));
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "RS"), 1) << c.what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.info(1).name, c.expectedName) << c.what;
        DAT_CloseTable(d.h);
        // A letter Windows-1252 lacks is told, as on every kind.
        ToldRead read = readTold(d, "t");
        EXPECT_EQ(read.rows, std::vector<std::string>{c.expected}) << c.what;
        EXPECT_EQ(read.warnings.size(), c.codePage == 866 ? 1u : 0u) << c.what;
        EXPECT_EQ(read.notes.size(), c.codePage == 866 ? 1u : 0u) << c.what;
    }
}

// A formatted memo holds a head of 44 bytes (a word 7, the length of the
// text with the NUL that ends it, then 36 bytes), its plain text and NUL,
// and after them the runs and fonts that format the text; a plain memo
// holds its text alone.  Both are in the table's code page, here 437: ü
// is 0x81, ß 0xE1, ä 0x84.
TEST(AdoParadox, FormattedMemosGiveTheirTextAndMemosTheirCodePage) {
    const std::string text = "Gr\x81\xe1" "e an M\x81ller\r\nZeile 2\r\n3\r\n4\r\n5\r\n";
    std::string formatted(44, '\0');
    formatted[0] = 7;
    putLow(formatted, 4, (uint32_t)text.size() + 1, 4);
    formatted += text + std::string("\0\xa0\x03\x00\x00\x03\x80", 7) + "Arial" + std::string(49, '\0');
    const std::string plain = "Viele Gr\x81\xe1" "e, " + std::string(100, 'x');
    PxSpec s;
    s.codePage = 437;
    s.sortOrder = "intl";
    s.fields = {{"Id", 0x01, 2, 2}, {"Styled", 0x0E, 20, 20}, {"Notes", 0x0C, 20, 20}};
    std::string r1 = alpha("1", 2) + std::string(40, '\0'), r2 = alpha("2", 2) + std::string(40, '\0');
    putMemo(r1, 2, 20, formatted, 4096u | 0xFF);
    putMemo(r1, 22, 20, plain, 8192u | 0);
    putMemo(r2, 22, 20, "\x84h", 0); // short enough for the record itself
    s.records = {r1, r2};
    ScratchDir dir;
    dir.write("t.db", paradoxFile(s));
    dir.write("t.mb", memoFile(formatted, plain));
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(2).type, DAT_FT_STRING);
    EXPECT_EQ(d.records(), (std::vector<std::string>{"1|Gr\xfc\xdf" "e an M\xfcller\r\nZeile 2\r\n3\r\n4\r\n5\r\n|Viele Gr\xfc\xdf" "e, " +
                                                         std::string(100, 'x'),
                                                     "2||\xe4h"}));
}

// A table the user may only read opens and reads: the check runs in a child
// that, when the tests run as root, takes an unprivileged user's identity,
// since root may write any file.
TEST(AdoParadox, ATableTheUserMayOnlyReadIsRead) {
    ScratchDir dir;
    {
        FileDb d("PDX", dir.path.string());
        writeTable(d, "kept", {"one", "two"});
    }
    namespace fs = std::filesystem;
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.file("kept.db"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        FileDb d("PDX", dir.path.string());
        _exit(d.rows("kept") == std::vector<std::string>{"one", "two"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no unprivileged identity to take";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Reals of every size in a Number field read back with every digit.
TEST(AdoParadox, NumbersReadBackWithEveryDigit) {
    PxSpec s;
    s.fields = {{"R", 0x06, 8, 8}};
    std::vector<std::string> expected;
    for (const RealCase &c : realCases()) {
        std::string r(8, '\0');
        putDouble(r, 0, c.value);
        s.records.push_back(r);
        expected.push_back(c.text);
    }
    ScratchDir dir;
    dir.write("t.db", paradoxFile(s));
    FileDb d("PDX", dir.path.string());
    EXPECT_EQ(d.rows("t"), expected);
}

// A record added with fields left unset stores them empty (all bytes
// zero) whatever their type, money included, in a keyed table too.
TEST(AdoParadox, FieldsLeftUnsetAreStoredEmpty) {
    for (bool keyed : {false, true}) {
        PxSpec s;
        s.fields = {{"Name", 0x01, 4, 4}, {"Open Bal", 0x05, 8, 8}, {"Rate", 0x06, 8, 8},
                    {"Since", 0x02, 4, 4}, {"Count", 0x04, 4, 4}};
        std::string r = alpha("one", 4) + std::string(24, '\0');
        putDouble(r, 4, 12.5);
        putDouble(r, 12, 0.25);
        putLong(r, 20, dayNumber(2026, 12, 15));
        putLong(r, 24, 7);
        s.records = {r};
        ScratchDir dir;
        // A keyed table whose text key sorts as its bytes, as records are
        // added to one; without its primary index it opens with a warning
        // (the index is made anew when the table is closed).
        if (keyed)
            s.sortOrder = "ascii";
        std::string file = paradoxFile(s);
        if (keyed) {
            file[4] = 0;    // keyed
            file[0x23] = 1; // on its first field
        }
        std::string path = dir.write("t.db", file);
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "AS"), keyed ? 0 : 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_GetStatus(d.h), keyed ? 1006 : 0) << DAT_GetStatusMessage(d.h);
        d.set(1, "two");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << keyed << ": " << DAT_GetStatusMessage(d.h);
        d.set(1, "tre");
        d.set(2, "");
        d.set(3, "");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << keyed << ": " << DAT_GetStatusMessage(d.h);
        d.set(2, "lots"); // a value that cannot be stored is refused
        EXPECT_EQ(DAT_WriteRecord(d.h), 0) << keyed;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        std::vector<std::string> rows = d.rows("t");
        std::sort(rows.begin(), rows.end()); // a keyed table may keep its records in key order
        EXPECT_EQ(rows, (std::vector<std::string>{"one|12.5|0.25|12/15/2026|7", "tre||||", "two||||"})) << keyed;
        if (keyed)
            continue;
        std::string b = readBytes(path);
        size_t at = blockAt(b, u16At(b, 0x0E)) + 6 + 28;
        EXPECT_EQ(b.substr(at, 28), alpha("two", 4) + std::string(24, '\0'));
    }
}
