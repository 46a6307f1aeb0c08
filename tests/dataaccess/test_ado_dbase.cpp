// dBase tables through the ADO driver: a directory of .dbf files written
// and read back, the table list, replacement, and damaged files.
#include "../filesizelimit.h"
#include "civil.h"
#include "filedb.h"
#include "readers.h"
#include "platform/ado/provider.h"

#include <shapefil.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::vector<TestCol> kCols = {
    {"Id", DAT_FT_STRING, 8, 0x0C00}, // the key: a unique tag of the production index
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
    // Integers are written as wide as their type needs with a sign: 32-bit
    // ones in 11 places, which read back as 64-bit, 64-bit ones in 20,
    // which read back as decimals of all their digits.
    writeAndReadBack("XBS", dir.file("people.dbf"), kCols,
                     {DAT_FT_STRING, DAT_FT_BOOLEAN, DAT_FT_INT32, DAT_FT_INT32, DAT_FT_INT64, DAT_FT_STRING,
                      DAT_FT_DATE, DAT_FT_DOUBLE, DAT_FT_STRING},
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
    flddesc named{};
    EXPECT_EQ(DAT_GetFieldInError(d.h, &named), 1); // the field is named
    EXPECT_EQ(named.type, DAT_FT_UNHANDLED);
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

namespace {

// Table files written here from the format's description, not by the
// library: a header, 32-byte field descriptions, records with their
// deletion mark, and for Visual FoxPro the 263-byte area after the fields.
struct DbfCol {
    const char *name;
    char type;
    int width, decimals, flags;
};

void putLow(std::string &b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * i));
}
void putHigh(std::string &b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * (n - 1 - i)));
}

std::string dbfBytes(unsigned char version, unsigned char codePageMark, const std::vector<DbfCol> &cols,
                     const std::vector<std::string> &records) {
    bool visual = version == 0x30;
    int recordLength = 1;
    for (auto &c : cols)
        recordLength += c.width;
    size_t headerLength = 32 + 32 * cols.size() + 1 + (visual ? 263 : 0);
    std::string b(headerLength, '\0');
    b[0] = (char)version;
    b[1] = 124, b[2] = 12, b[3] = 14;
    putLow(b, 4, records.size(), 4);
    putLow(b, 8, headerLength, 2);
    putLow(b, 10, (uint64_t)recordLength, 2);
    b[28] = visual ? 0x02 : 0; // a memo file beside it
    b[29] = (char)codePageMark;
    int offset = 1;
    for (size_t i = 0; i < cols.size(); ++i) {
        size_t at = 32 + 32 * i;
        memcpy(&b[at], cols[i].name, strlen(cols[i].name));
        b[at + 11] = cols[i].type;
        putLow(b, at + 12, (uint64_t)offset, 4);
        b[at + 16] = (char)cols[i].width;
        b[at + 17] = (char)cols[i].decimals;
        b[at + 18] = (char)cols[i].flags;
        offset += cols[i].width;
    }
    b[32 + 32 * cols.size()] = 0x0D;
    for (auto &r : records) {
        EXPECT_EQ(r.size(), (size_t)recordLength);
        b += r;
    }
    return b + "\x1a";
}

// Record bytes: a deletion mark, then fields of exactly their width.
struct Rec {
    std::string b = " ";
    Rec &text(const std::string &s, int width) {
        b += s + std::string((size_t)width - s.size(), ' ');
        return *this;
    }
    Rec &low(uint64_t v, int n) {
        std::string x(n, '\0');
        putLow(x, 0, v, n);
        b += x;
        return *this;
    }
    Rec &real(double d) {
        uint64_t bits;
        memcpy(&bits, &d, 8);
        return low(bits, 8);
    }
    Rec &zeros(int n) {
        b += std::string((size_t)n, '\0');
        return *this;
    }
};

// The Julian day number of a date (1 January 4713 BC is day 0).
uint64_t julianDay(int y, int m, int d) {
    int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    return (uint64_t)(d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
}

} // namespace

TEST(AdoDbase, FoxProIntegerCurrencyDateTimeDoubleAndVarcharReadAsValues) {
    ScratchDir dir;
    // QTY may be empty (null bit 0); NOTE is a varchar whose length may be
    // its last byte (bit 1) and may be empty (bit 2).
    const std::vector<DbfCol> cols = {{"NAME", 'C', 8, 0, 0},  {"QTY", 'I', 4, 0, 0x02},
                                      {"PRICE", 'Y', 8, 4, 0}, {"SEEN", 'T', 8, 0, 0},
                                      {"RATE", 'B', 8, 2, 0},  {"NOTE", 'V', 10, 0, 0x02},
                                      {"_NullFlags", '0', 1, 0, 0x05}};
    std::vector<std::string> recs = {
        Rec()
            .text("Widget", 8)
            .low(42, 4)
            .low(123456, 8)
            .low(julianDay(2018, 1, 2), 4)
            .low((13 * 3600 + 14 * 60 + 15) * 1000, 4)
            .real(2.5)
            .text("abc", 9)
            .low(3, 1)
            .low(0x02, 1)
            .b,
        Rec().text("", 8).zeros(4).low(0, 8).zeros(8).real(-0.125).zeros(10).low(0x05, 1).b,
        Rec()
            .text("Full", 8)
            .low((uint32_t)-7, 4)
            .low((uint64_t)-999900, 8)
            .low(julianDay(1999, 12, 31), 4)
            .zeros(4)
            .real(1e100)
            .text("0123456789", 10)
            .low(0, 1)
            .b,
        // a time of a day before 30 December 1899
        Rec()
            .text("Old", 8)
            .low(1, 4)
            .low(0, 8)
            .low(julianDay(1850, 1, 1), 4)
            .low(6 * 3600 * 1000, 4)
            .real(0)
            .text("", 10)
            .low(0x04, 1)
            .b,
    };
    dir.write("fox.dbf", dbfBytes(0x30, 0x03, cols, recs));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("fox", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 6); // the null flags stay hidden
    const int types[] = {DAT_FT_STRING, DAT_FT_INT32, DAT_FT_STRING, DAT_FT_DATE, DAT_FT_DOUBLE, DAT_FT_STRING};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.info(i + 1).type, types[i]) << i;
    EXPECT_EQ(d.records(), (std::vector<std::string>{"Widget|42|12.3456|01/02/2018 13:14:15|2.5|abc",
                                                      "||0||-0.125|", "Full|-7|-99.99|12/31/1999|1e+100|0123456789",
                                                      "Old|1|0|01/01/1850 06:00:00|0|"}));
}

// Some writers of FoxPro tables mark live records with a NUL where others
// write a blank: such a table reads whole, its deleted record left out, and
// takes records, which get the blank every reader takes.
TEST(AdoDbase, RecordsMarkedLiveWithANulReadAndTakeRecords) {
    const std::vector<DbfCol> cols = {{"NAME", 'C', 8, 0, 0}, {"QTY", 'N', 4, 0, 0}};
    auto rec = [](char mark, const char *name, int qty) {
        std::string b = Rec().text(name, 8).text("   " + std::to_string(qty), 4).b;
        b[0] = mark;
        return b;
    };
    ScratchDir dir;
    std::string path = dir.write(
        "fox.dbf", dbfBytes(0x30, 0x03, cols, {rec('\0', "first", 1), rec('*', "gone", 2), rec('\0', "third", 3)}));
    FileDb d("XBS", dir.path.string());
    EXPECT_EQ(d.rows("fox"), (std::vector<std::string>{"first|1", "third|3"}));
    ASSERT_EQ(d.openTable("fox", "AS"), 1) << DAT_GetStatusMessage(d.h);
    d.set(1, "added");
    d.set(2, "4");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.rows("fox"), (std::vector<std::string>{"first|1", "third|3", "added|4"}));
    std::string bytes = readBytes(path);
    EXPECT_EQ(bytes.substr(bytes.size() - 1 - 13, 13), rec(' ', "added", 4));
    std::vector<std::string> independent;
    if (!dbfreadRecords(path, independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    ASSERT_FALSE(independent.empty());
    EXPECT_EQ(independent.back(), "added|4");
}

// A field of a fixed width (a date of 8 digits, a logical of 1, FoxPro's
// integer of 4 bytes, its currency, date-time and double of 8) that the
// header gives another width is unreadable: the table opens with the
// warning that names such fields and the others read.  The field ends the
// record, so a read at its proper width would pass the record's end.
TEST(AdoDbase, FixedWidthFieldsOfAnotherWidthAreUnreadable) {
    const struct {
        unsigned char version;
        char type;
        int width;
    } cases[] = {{0x30, 'T', 4}, {0x30, 'T', 9}, {0x03, 'D', 4}, {0x03, 'D', 10},
                 {0x30, 'I', 2}, {0x30, 'Y', 4}, {0x30, 'B', 4}, {0x03, 'L', 2}};
    for (const auto &c : cases) {
        std::string what = std::string(1, c.type) + " of " + std::to_string(c.width);
        ScratchDir dir;
        dir.write("t.dbf", dbfBytes(c.version, 0x03, {{"NAME", 'C', 2, 0, 0}, {"F", c.type, c.width, 0, 0}},
                                    {Rec().text("ab", 2).text(std::string((size_t)c.width, '1'), c.width).b}));
        FileDb d("XBS", dir.path.string());
        EXPECT_EQ(d.openTable("t", "RS"), 0) << what;
        EXPECT_EQ(DAT_GetStatus(d.h), 1004) << what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.info(2).type, DAT_FT_UNHANDLED) << what;
        EXPECT_EQ(d.records(), std::vector<std::string>{"ab|"}) << what;
    }
    // The smallest such table: a 5-byte record, a date-time field of 4.
    ScratchDir dir;
    dir.write("t.dbf", dbfBytes(0x30, 0x03, {{"F", 'T', 4, 0, 0}}, {Rec().low(2458121, 4).b}));
    FileDb d("XBS", dir.path.string());
    EXPECT_EQ(d.openTable("t", "RS"), 0);
    EXPECT_EQ(d.records(), std::vector<std::string>{""});
}

// The data objects' connection to the dBase tables of `dir`.
static std::shared_ptr<ado::Connection> dbaseConnection(const ScratchDir &dir) {
    ado::RegisterStandardProviders();
    auto conn = std::make_shared<ado::Connection>();
    ado::bstr cs = u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ado::ToWide(dir.path.string()) +
                   u";Extended Properties=dBASE IV;";
    conn->put_Provider(ado::JetProviderFor(cs));
    conn->Open(cs);
    return conn;
}

TEST(AdoDbase, TextsConvertFromTheTableCodePage) {
    ScratchDir dir;
    // "Café über" in code page 437 and "Привет" in code page 1251
    dir.write("dos.dbf", dbfBytes(0x03, 0x01, {{"NAME", 'C', 12, 0, 0}}, {Rec().text("Caf\x82 \x81" "ber", 12).b}));
    dir.write("cyr.dbf", dbfBytes(0x03, 0xC9, {{"NAME", 'C', 12, 0, 0}},
                                  {Rec().text("\xcf\xf0\xe8\xe2\xe5\xf2", 12).b}));
    {
        FileDb d("XBS", dir.path.string());
        EXPECT_EQ(d.rows("dos"), std::vector<std::string>{"Caf\xe9 \xfc" "ber"}); // the driver's Windows-1252
        // Letters Windows-1252 lacks read as '?', and are told.
        ToldRead cyr = readTold(d, "cyr");
        EXPECT_EQ(cyr.rows, std::vector<std::string>{"??????"});
        EXPECT_EQ(cyr.warnings.size(), 1u);
        EXPECT_EQ(cyr.notes.size(), 1u);
    }
    // Past the driver's Windows-1252, in the data objects' own texts.
    std::shared_ptr<ado::Connection> conn;
    try {
        conn = dbaseConnection(dir);
        auto rs = std::make_shared<ado::Recordset>();
        rs->Open(u"[cyr]", conn, ado::adOpenForwardOnly, ado::adLockReadOnly, ado::adCmdTable);
        ASSERT_FALSE(rs->EOF_());
        EXPECT_TRUE(rs->GetFields()->Item(0)->Value().str == u"\u041f\u0440\u0438\u0432\u0435\u0442");
        rs->Close();
        conn->Close();
    } catch (const ado::ComError &e) {
        FAIL() << e.ErrorMessage() << " " << ado::ToNarrow(e.Description());
    }
}

namespace {

// Memo files of the three kinds, each holding `texts` from block 1 on:
// dBase III (512-byte blocks, ended by two end marks), dBase IV (a block
// header with the length) and FoxPro (block size and lengths high byte
// first; 'F' blocks of 64 bytes, '1' of one byte each); the block number
// of each text is returned in `blocks`.
size_t memoBlockSize(char kind) { return kind == 'F' ? 64 : kind == '1' ? 1 : 512; }
std::string memoBytes(char kind, const std::vector<std::string> &texts, std::vector<uint64_t> &blocks) {
    const size_t size = memoBlockSize(kind);
    std::string m(size < 512 ? 512 : size, '\0');
    if (kind == 'F' || kind == '1')
        putHigh(m, 6, size, 2);
    if (kind == '4')
        putLow(m, 20, size, 2);
    for (auto &t : texts) {
        blocks.push_back(m.size() / size);
        std::string block;
        if (kind == '3')
            block = t + "\x1a\x1a";
        else if (kind == '4') {
            // the length counts the block's header; an end mark follows
            block = std::string("\xff\xff\x08\x00", 4) + std::string(4, '\0') + t + "\x1f";
            putLow(block, 4, t.size() + 8, 4);
        } else {
            block = std::string(8, '\0') + t;
            putHigh(block, 0, 1, 4);
            putHigh(block, 4, t.size(), 4);
        }
        block.resize((block.size() + size - 1) / size * size, '\0');
        m += block;
    }
    return m;
}

} // namespace

TEST(AdoDbase, MemoTextsReadWholeFromEachKindOfMemoFile) {
    std::string longText;
    for (int i = 0; longText.size() < 1500; ++i)
        longText += "Memo line " + std::to_string(i) + "\r\n";
    const std::vector<std::string> texts = {longText, "short"};
    struct Kind {
        const char *what;
        unsigned char version;
        char memo;
        const char *ending;
        int width; // of the memo reference: 10 digits, or 4 bytes
    } kinds[] = {{"dBase III", 0x83, '3', ".dbt", 10},
                 {"dBase IV", 0x8B, '4', ".dbt", 10},
                 {"FoxPro 2", 0xF5, 'F', ".FPT", 10},
                 {"Visual FoxPro", 0x30, 'F', ".fpt", 4},
                 {"Visual FoxPro, blocks of 1 byte", 0x30, '1', ".fpt", 4}};
    for (const Kind &k : kinds) {
        ScratchDir dir;
        std::vector<uint64_t> blocks;
        dir.write(std::string("notes") + k.ending, memoBytes(k.memo, texts, blocks));
        auto ref = [&](uint64_t block) {
            if (k.width == 4)
                return Rec().low(block, 4).b.substr(1);
            std::string s = block ? std::to_string(block) : "";
            return std::string(10 - s.size(), ' ') + s;
        };
        std::vector<std::string> recs = {Rec().text("one", 6).b + ref(blocks[0]), Rec().text("two", 6).b + ref(0),
                                         Rec().text("three", 6).b + ref(blocks[1])};
        dir.write("notes.dbf", dbfBytes(k.version, 0x03, {{"NAME", 'C', 6, 0, 0}, {"MEMO", 'M', k.width, 0, 0}},
                                        recs));
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("notes", "RS"), 1) << k.what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.records(), (std::vector<std::string>{"one|" + longText, "two|", "three|short"})) << k.what;
    }
}

TEST(AdoDbase, AMemoTheMemoFileDoesNotHoldIsReportedNotEmpty) {
    ScratchDir dir;
    std::vector<uint64_t> blocks;
    dir.write("notes.dbt", memoBytes('3', {"fine"}, blocks));
    dir.write("notes.dbf", dbfBytes(0x83, 0x03, {{"MEMO", 'M', 10, 0, 0}},
                                    {Rec().text("1", 10).b, Rec().text("999", 10).b, Rec().text("x", 10).b}));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("notes", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.value(1), "fine");
    // past the memo file, and no block number: each read as empty and
    // said, naming the field
    for (int record = 2; record <= 3; ++record) {
        EXPECT_EQ(DAT_ReadRecord(d.h), 0) << record;
        EXPECT_EQ(DAT_GetStatus(d.h), 1004) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("MEMO"), std::string::npos) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.value(1), "");
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
}

namespace {

// Windows-1252 bytes of the Latin-1 range as UTF-8.
std::string utf8(const std::string &latin1) { return Latin1ToUtf8(latin1); }

// A table of each kind that has a memo file: its version, its memo file's
// kind (memoBytes) and ending, and the width of its memo references (10
// digits, or 4 bytes).
struct MemoKind {
    const char *what;
    unsigned char version;
    char memo;
    const char *ending;
    int width;
};
const std::vector<MemoKind> kMemoKinds = {{"dBase III", 0x83, '3', ".dbt", 10},
                                          {"dBase IV", 0x8B, '4', ".dbt", 10},
                                          {"FoxPro 2", 0xF5, 'F', ".fpt", 10},
                                          {"Visual FoxPro", 0x30, 'F', ".fpt", 4},
                                          {"FoxPro 2, blocks of 1 byte", 0xF5, '1', ".fpt", 10}};

// A memo text over several blocks of every memo file kind.
std::string longMemo() {
    std::string t;
    for (int i = 0; t.size() < 1400; ++i)
        t += "Memo line " + std::to_string(i) + " \xe9t\xe9\r\n";
    return t;
}

} // namespace

TEST(AdoDbase, MemosAppendedToEachKindOfTableReadBackHereAndIndependently) {
    const std::string longText = longMemo();
    std::vector<MemoKind> kinds = kMemoKinds;
    kinds.push_back({"new table", 0, 0, "", 0});
    for (const MemoKind &k : kinds) {
        ScratchDir dir;
        std::vector<std::string> expected;
        if (k.version) {
            // A table another program wrote, holding one record and its memo.
            std::vector<uint64_t> blocks;
            dir.write(std::string("notes") + k.ending, memoBytes(k.memo, {"first"}, blocks));
            std::string block = std::to_string(blocks[0]);
            std::string ref = k.width == 4 ? Rec().low(blocks[0], 4).b.substr(1)
                                           : std::string(10 - block.size(), ' ') + block;
            dir.write("notes.dbf", dbfBytes(k.version, 0x03, {{"NAME", 'C', 6, 0, 0}, {"MEMO", 'M', k.width, 0, 0}},
                                            {Rec().text("one", 6).b + ref}));
            expected.push_back("one|first");
        }
        {
            FileDb d("XBS", dir.path.string());
            if (k.version) {
                ASSERT_EQ(d.openTable("notes", "AS"), 1) << k.what << ": " << DAT_GetStatusMessage(d.h);
            } else { // a text field too long for a character field is a memo
                ASSERT_EQ(d.openTable("notes", "WS"), 1) << DAT_GetStatusMessage(d.h);
                d.define("NAME", DAT_FT_STRING, 6);
                d.define("MEMO", DAT_FT_STRING, 4000);
            }
            for (const std::string &memo : {longText, std::string(), std::string("short")}) {
                std::string name = "r" + std::to_string(expected.size());
                d.set(1, name);
                d.set(2, memo);
                ASSERT_EQ(DAT_WriteRecord(d.h), 1) << k.what << ": " << DAT_GetStatusMessage(d.h);
                expected.push_back(name + "|" + memo);
            }
            ASSERT_EQ(DAT_CloseTable(d.h), 1) << k.what << ": " << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(d.rows("notes"), expected) << k.what;
        }
        std::vector<std::string> independent;
        if (!dbfreadRecords(dir.file("notes.dbf"), independent))
            GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
        for (std::string &e : expected)
            e = utf8(e);
        EXPECT_EQ(independent, expected) << k.what;
    }
}

// Texts added go after the memo file's end. A file whose end cuts the
// last text a record refers to takes no record: that text would read on
// into the new one (up to its end mark, or as far as its length says). Cut
// past that text's end, it takes records and every text reads whole.
TEST(AdoDbase, AMemoFileThatCutsTheLastTextARecordRefersToTakesNoRecord) {
    const std::string longText = longMemo();
    for (const MemoKind &k : kMemoKinds)
        for (bool insideText : {true, false}) {
            const bool toldWhenRead = k.memo != '3'; // a dBase III text reads as far as the file goes
            SCOPED_TRACE(std::string(k.what) + (insideText ? ", cut inside the text" : ", cut past its end"));
            ScratchDir dir;
            std::vector<uint64_t> blocks;
            std::string memo = memoBytes(k.memo, {"first", longText}, blocks);
            const size_t blockSize = memoBlockSize(k.memo), textAt = blocks[1] * blockSize + (k.memo == '3' ? 0 : 8);
            memo.resize(insideText ? textAt + 700 : textAt + longText.size() + 2);
            std::string memoFile = dir.write(std::string("notes") + k.ending, memo);
            auto ref = [&](uint64_t block) {
                if (k.width == 4)
                    return Rec().low(block, 4).b.substr(1);
                std::string n = std::to_string(block);
                return std::string(10 - n.size(), ' ') + n;
            };
            const std::vector<std::string> recs = {Rec().text("one", 6).b + ref(blocks[0]),
                                                   Rec().text("two", 6).b + ref(blocks[1])};
            std::string table = dir.write(
                "notes.dbf", dbfBytes(k.version, 0x03, {{"NAME", 'C', 6, 0, 0}, {"MEMO", 'M', k.width, 0, 0}}, recs));
            FileDb d("XBS", dir.path.string());
            ASSERT_EQ(d.openTable("notes", "RS"), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(DAT_ReadRecord(d.h), insideText && toldWhenRead ? 0 : 1);
            DAT_CloseTable(d.h);
            const std::string tableBefore = readBytes(table), memoBefore = readBytes(memoFile);
            ASSERT_EQ(d.openTable("notes", "AS"), 1) << DAT_GetStatusMessage(d.h);
            d.set(1, "three");
            d.set(2, "added");
            int written = DAT_WriteRecord(d.h);
            std::string told = DAT_GetStatusMessage(d.h);
            DAT_CloseTable(d.h);
            if (insideText) {
                EXPECT_EQ(written, 0);
                EXPECT_NE(told.find("does not hold the text of record 2"), std::string::npos) << told;
                EXPECT_EQ(readBytes(table), tableBefore);
                EXPECT_EQ(readBytes(memoFile), memoBefore);
            } else {
                EXPECT_EQ(written, 1) << told;
                EXPECT_EQ(d.rows("notes"), (std::vector<std::string>{"one|first", "two|" + longText, "three|added"}));
            }
        }
}

TEST(AdoDbase, MemosATableCannotKeepAreRefusedNamingTheField) {
    ScratchDir dir;
    std::vector<uint64_t> blocks;
    dir.write("old.dbt", memoBytes('3', {"kept"}, blocks));
    dir.write("old.dbf", dbfBytes(0x83, 0x03, {{"MEMO", 'M', 10, 0, 0}}, {Rec().text("1", 10).b}));
    // A memo field without its memo file, and a field of a kind not written.
    dir.write("lost.dbf", dbfBytes(0x83, 0x03, {{"MEMO", 'M', 10, 0, 0}}, {}));
    dir.write("fox.dbf", dbfBytes(0x30, 0x03, {{"QTY", 'I', 4, 0, 0}}, {}));
    struct Case {
        const char *table, *value, *field;
    } cases[] = {{"old", "ends \x1a here", "MEMO"}, {"lost", "text", "MEMO"}, {"fox", "12", "QTY"}};
    FileDb d("XBS", dir.path.string());
    for (const Case &c : cases) {
        d.openTable(c.table, "AS");
        d.set(1, c.value);
        EXPECT_EQ(DAT_WriteRecord(d.h), 0) << c.table;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("'" + std::string(c.field) + "'"), std::string::npos)
            << DAT_GetStatusMessage(d.h);
        DAT_CloseTable(d.h);
    }
    EXPECT_EQ(d.rows("old"), std::vector<std::string>{"kept"});
}

TEST(AdoDbase, AClosedTableIsWholeOnDiskBeforeTheDatabaseCloses) {
    ScratchDir dir;
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Ends without closing the database: only the table's close stands
        // between the records and the disk.
        DAT_Initialise();
        db *h = DAT_CreateDB();
        DAT_SetDBType(h, "XBS");
        DAT_SetProperty(h, "Pathname", dir.path.c_str(), 0);
        DAT_OpenDatabase(h);
        DAT_SetProperty(h, "Tablename", "people", 0);
        DAT_SetProperty(h, "Mode", "WS", 0);
        DAT_OpenTable(h);
        flddesc name{}, memo{};
        name.type = memo.type = DAT_FT_STRING;
        name.length = 12;
        memo.length = 1000;
        DAT_CreateField(h, 0, "Name");
        DAT_DefineField(h, 0, "Name", &name);
        DAT_CreateField(h, 0, "Notes");
        DAT_DefineField(h, 0, "Notes", &memo);
        for (int r = 0; r < 500; ++r) {
            std::string n = "row " + std::to_string(r), m = "memo " + std::to_string(r);
            DAT_SetStringField(h, 1, nullptr, n.data(), (int)n.size(), 0);
            DAT_SetStringField(h, 2, nullptr, m.data(), (int)m.size(), 0);
            if (DAT_WriteRecord(h) != 1)
                _exit(2);
        }
        _exit(DAT_CloseTable(h) == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> expected;
    for (int r = 0; r < 500; ++r)
        expected.push_back("row " + std::to_string(r) + "|memo " + std::to_string(r));
    {
        FileDb d("XBS", dir.path.string());
        EXPECT_EQ(d.rows("people"), expected);
    }
    std::vector<std::string> independent;
    if (!dbfreadRecords(dir.file("people.dbf"), independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    EXPECT_EQ(independent, expected);
}

TEST(AdoDbase, AFullDiskIsReportedWithItsReasonAndLeavesTheRecordsBeforeIt) {
    // The disk fills in the table file, in the memo file, and before the
    // table's header is written.
    struct Case {
        const char *what;
        rlim_t limit;
        int memo; // the memo text's length
    } cases[] = {{"records", 20000, 0}, {"memos", 20000, 700}, {"from the start", 0, 0}};
    for (const Case &c : cases) {
        ScratchDir dir;
        std::vector<std::string> expected;
        std::string failure, closing;
        {
            FileDb d("XBS", dir.path.string());
            ASSERT_EQ(d.openTable("people", "WS"), 1) << DAT_GetStatusMessage(d.h);
            d.define("Name", DAT_FT_STRING, 40);
            d.define("Notes", DAT_FT_STRING, 1000);
            FileSizeLimit full(c.limit);
            for (int r = 0; r < 2000; ++r) {
                std::string name = "row " + std::to_string(r), memo(c.memo ? (size_t)c.memo : 0, 'm');
                d.set(1, name);
                d.set(2, memo);
                if (DAT_WriteRecord(d.h) != 1) {
                    EXPECT_EQ(DAT_GetStatus(d.h), 10) << c.what;
                    failure = DAT_GetStatusMessage(d.h);
                    // Later records are refused too: they would not follow on.
                    d.set(1, "late");
                    EXPECT_EQ(DAT_WriteRecord(d.h), 0) << c.what;
                    break;
                }
                expected.push_back(name + "|" + memo);
            }
            EXPECT_EQ(DAT_CloseTable(d.h), 0) << c.what;
            closing = DAT_GetStatusMessage(d.h);
        }
        EXPECT_NE(failure.find("File too large"), std::string::npos) << c.what << ": " << failure;
        EXPECT_NE(closing.find("File too large"), std::string::npos) << c.what << ": " << closing;
        if (c.limit == 0) {
            // Nothing claims to be the table.
            EXPECT_EQ(dir.count(), 0u) << c.what;
            continue;
        }
        EXPECT_GT(expected.size(), 10u) << c.what;
        {
            FileDb d("XBS", dir.path.string());
            EXPECT_EQ(d.rows("people"), expected) << c.what;
        }
        std::vector<std::string> independent;
        if (!dbfreadRecords(dir.file("people.dbf"), independent))
            GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
        EXPECT_EQ(independent, expected) << c.what;
    }
}

TEST(AdoDbase, EveryLanguageDriverConvertsAndAnUnknownOneIsAWarning) {
    // Bytes and the letters they are in the code page a header names.
    struct Case {
        unsigned char mark;
        const char *bytes;
        std::u16string text;
    } cases[] = {
        {0x69, "\x86\x8d\x91\x92\xa4\xa2\x9e\xa6\xa7\x8f\x9c", u"\u0105\u0107\u0119\u0142\u0144\u00f3\u015b\u017a\u017c\u0104\u0141"}, // Mazovia
        {0x68, "\x80\x87\x88\x9b\xa8\x9e\xa9\x96\x91", u"\u010c\u010d\u011b\u0160\u0161\u0158\u0159\u016f\u017e"}, // Kamenicky
        {0x04, "\x8a\x9f\xa7", u"\u00e4\u00fc\u00df"},                                            // Macintosh
        {0x98, "\xa1\xe1\xf7", u"\u0393\u03b1\u03c2"},                                            // Macintosh Greek
        {0x96, "\x80\xe0", u"\u0410\u0430"},                                                      // Macintosh Cyrillic
        {0x97, "\x81\x88", u"\u0100\u0105"},                                                      // Macintosh Central European
        {0x86, "\x80\x98", u"\u0391\u03b1"},                                                      // Greek MS-DOS
        {0xCC, "\xc0\xe0", u"\u0104\u0105"},                                                      // Baltic Windows
    };
    ScratchDir dir;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        dir.write("t" + std::to_string(i) + ".dbf",
                  dbfBytes(0x03, cases[i].mark, {{"NAME", 'C', 12, 0, 0}}, {Rec().text(cases[i].bytes, 12).b}));
    std::shared_ptr<ado::Connection> conn;
    try {
        conn = dbaseConnection(dir);
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            auto rs = std::make_shared<ado::Recordset>();
            rs->Open(ado::ToWide("t" + std::to_string(i)), conn, ado::adOpenForwardOnly, ado::adLockReadOnly,
                     ado::adCmdTable);
            EXPECT_EQ(conn->Errors()->Count(), 0) << (int)cases[i].mark;
            ASSERT_FALSE(rs->EOF_());
            EXPECT_TRUE(rs->GetFields()->Item(0)->Value().str == cases[i].text) << std::hex << (int)cases[i].mark;
            rs->Close();
        }
        conn->Close();
    } catch (const ado::ComError &e) {
        FAIL() << e.ErrorMessage() << " " << ado::ToNarrow(e.Description());
    }

    // A mark no code page is known for: the table opens with a warning
    // that names it, and every record reads without another.
    dir.write("odd.dbf", dbfBytes(0x03, 0xF0, {{"NAME", 'C', 4, 0, 0}},
                                  {Rec().text("ab", 4).b, Rec().text("cd", 4).b}));
    FileDb d("XBS", dir.path.string());
    EXPECT_EQ(d.openTable("odd", "RS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1003) << DAT_GetStatusMessage(d.h);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("0xF0"), std::string::npos) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.records(), (std::vector<std::string>{"ab", "cd"}));
}

TEST(AdoDbase, TextsAreWrittenInTheTableCodePage) {
    // A DOS table (code page 437) with a memo file: the driver's
    // Windows-1252 letters are stored as the table's own bytes.
    ScratchDir dir;
    std::vector<uint64_t> blocks;
    dir.write("dos.dbt", memoBytes('3', {}, blocks));
    dir.write("dos.dbf", dbfBytes(0x83, 0x01, {{"NAME", 'C', 8, 0, 0}, {"MEMO", 'M', 10, 0, 0}}, {}));
    {
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("dos", "AS"), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "Caf\xe9");
        d.set(2, "\xfc" "ber \xc4");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "5 \x80"); // the euro sign has no place in code page 437
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("'NAME'"), std::string::npos)
            << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.rows("dos"), std::vector<std::string>{"Caf\xe9|\xfc" "ber \xc4"});
    }
    EXPECT_EQ(readBytes(dir.file("dos.dbf")).substr(98, 8), "Caf\x82    ");
    std::vector<std::string> independent;
    if (!dbfreadRecords(dir.file("dos.dbf"), independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    EXPECT_EQ(independent, std::vector<std::string>{utf8("Caf\xe9|\xfc" "ber \xc4")});
}

// A column's name is in the code page the header names, as its texts are:
// read so wherever the name is shown, matched so when records are added,
// and written so when a column is added; python3-dbfread, taking the same
// language driver, reads the same names.
TEST(AdoDbase, FieldNamesAreInTheTableCodePage) {
    struct Case {
        unsigned char mark;
        const char *bytes; // the name in the header
        const char *name;  // as the driver shows it (Windows-1252)
        bool euro;         // whether the code page has a place for the euro sign
    } cases[] = {
        {0x02, "STRA\xe1" "E", "STRA\xdf" "E", false}, // code page 850
        {0x01, "CAF\x90", "CAF\xc9", false},          // code page 437
        {0x57, "STRA\xdf" "E", "STRA\xdf" "E", true},  // Windows-1252
        {0x00, "STRA\xdf" "E", "STRA\xdf" "E", true},  // no mark: Windows-1252
        {0x64, "\x8e" "BEL", "\xc4" "BEL", false},     // code page 852
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mark));
        ScratchDir dir;
        dir.write("t.dbf", dbfBytes(0x03, c.mark, {{"ID", 'C', 4, 0, 0}, {c.bytes, 'C', 6, 0, 0}},
                                    {Rec().text("1", 4).text("a", 6).b}));
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(std::string(d.info(2).name), c.name);
        // Found by the name it shows, and named so when it refuses a value.
        flddesc found{};
        EXPECT_EQ(DAT_GetFieldInfo(d.h, 0, c.name, &found), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "2");
        d.set(2, "5 \x80");
        if (c.euro) {
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        } else {
            EXPECT_EQ(DAT_WriteRecord(d.h), 0);
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(std::string("'") + c.name + "'"), std::string::npos)
                << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        if (c.mark == 0)
            continue; // (dbfread reads a table without a mark as ASCII)
        std::vector<std::string> independent;
        Dbfread how = dbfreadTable(dir.file("t.dbf"), independent, true);
        if (how == Dbfread::Missing)
            continue;
        ASSERT_EQ(how, Dbfread::Read) << (independent.empty() ? "" : independent[0]);
        ASSERT_FALSE(independent.empty());
        EXPECT_EQ(independent[0], "ID|" + utf8(c.name));
    }
    // Past the driver's Windows-1252: a Cyrillic name (code page 866) in
    // the data objects' own texts, and a column added in that code page.
    ScratchDir dir;
    dir.write("cyr.dbf", dbfBytes(0x03, 0x65, {{"\x88\x8c\x9f", 'C', 6, 0, 0}}, {Rec().text("a", 6).b}));
    std::shared_ptr<ado::Connection> conn;
    try {
        conn = dbaseConnection(dir);
        auto rs = std::make_shared<ado::Recordset>();
        rs->Open(u"[cyr]", conn, ado::adOpenForwardOnly, ado::adLockReadOnly, ado::adCmdTable);
        EXPECT_TRUE(rs->GetFields()->Item(0)->Name() == u"\u0418\u041c\u042f");
        rs->Close();
        auto cat = std::make_shared<ado::Catalog>();
        cat->put_ActiveConnection(conn);
        cat->GetTables()->Item(u"cyr")->GetColumns()->Append(u"\u0413\u041e\u0420", ado::adVarWChar, 6);
        conn->Close();
    } catch (const ado::ComError &e) {
        FAIL() << e.ErrorMessage() << " " << ado::ToNarrow(e.Description());
    }
    std::string bytes = readBytes(dir.file("cyr.dbf"));
    ASSERT_GT(bytes.size(), 64u + 3u);
    EXPECT_EQ(bytes.substr(64, 3), "\x83\x8e\x90"); // in code page 866
    std::vector<std::string> independent;
    if (dbfreadTable(dir.file("cyr.dbf"), independent, true) == Dbfread::Read) {
        ASSERT_FALSE(independent.empty());
        EXPECT_EQ(independent[0], "\xd0\x98\xd0\x9c\xd0\xaf|\xd0\x93\xd0\x9e\xd0\xa0");
    }
}

// Dates given as text in each form the driver takes, appended to a table
// written from the format's description: stored as python3-dbfread reads
// them (before 1900 too), or refused naming the field when they hold a
// time of day the field would lose or are no day, the file as it was.
TEST(AdoDbase, DatesAreStoredAsAnIndependentReaderReadsThemOrRefused) {
    struct Case {
        const char *text;
        const char *theirs; // nullptr: refused
        const char *ours;
    } cases[] = {
        {"01/01/1850", "1850-01-01", "01/01/1850"},
        {"2024-02-29", "2024-02-29", "02/29/2024"},
        {"01/01/0001", "0001-01-01", "01/01/0001"},
        {"12/31/9999", "9999-12-31", "12/31/9999"},
        {"12/31/1999 00:00", "1999-12-31", "12/31/1999"},
        {"12/25/23", "2023-12-25", "12/25/2023"}, // two digits: 1950 to 2049
        {"1/2/99", "1999-01-02", "01/02/1999"},
        {"23-12-25", "2023-12-25", "12/25/2023"},
        {"12/30/1899", "1899-12-30", "12/30/1899"}, // day 0 of a variant date, read as that day
        {"2023-12-25 23:59:59.9996", nullptr, nullptr}, // a time of day still, not the next day
        {"10:11:10", nullptr, nullptr},
        {"01/01/2000 10:00", nullptr, nullptr},
        {"02/30/2023", nullptr, nullptr},
        {"2023-00-10", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        std::string path = dir.write("days.dbf", dbfBytes(0x03, 0x03, {{"NAME", 'C', 4, 0, 0}, {"DAY", 'D', 8, 0, 0}},
                                                          {Rec().text("old", 4).text("18500101", 8).b}));
        ASSERT_NO_FATAL_FAILURE(appendOrRefused("XBS", dir.path.string(), "days", {{1, "new"}, {2, c.text}},
                                                c.theirs ? nullptr : "DAY", {path}));
        std::vector<std::string> ours{"old|01/01/1850"}, theirs{"old|1850-01-01"};
        if (c.theirs) {
            ours.push_back(std::string("new|") + c.ours);
            theirs.push_back(std::string("new|") + c.theirs);
        }
        FileDb d("XBS", dir.path.string());
        EXPECT_EQ(d.rows("days"), ours);
        std::vector<std::string> independent;
        if (!dbfreadRecords(path, independent))
            GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
        EXPECT_EQ(independent, theirs);
    }
}

namespace {

// A number right-aligned in its field, as dBase writers store them.
std::string num(const std::string &text, int width) { return std::string((size_t)width - text.size(), ' ') + text; }

std::string trimmedText(const std::string &s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Every record of the open table as our reader gives it, values joined
// with '|', reading on after records that came with a warning; the
// warnings' messages go to `warnings`.
std::vector<std::string> recordsWarned(FileDb &d, std::vector<std::string> &warnings) {
    std::vector<std::string> out;
    int n = DAT_GetTableFieldCount(d.h);
    for (;;) {
        if (!DAT_ReadRecord(d.h)) {
            if (DAT_GetFullStatus(d.h) >= 0)
                break;
            warnings.push_back(DAT_GetStatusMessage(d.h));
        }
        std::string r;
        for (int i = 1; i <= n; ++i)
            r += (i > 1 ? "|" : "") + d.value(i);
        out.push_back(r);
    }
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    return out;
}

} // namespace

// Whole numbers take a type that holds every value their width can:
// up to 9 digits 32 bits, up to 18 64 bits, wider ones their digits.
// Numbers with decimals read with every digit they hold.  The file is
// written here from the format's description; python3-dbfread reads the
// same values.
TEST(AdoDbase, NumbersReadWithEveryDigitTheirWidthHolds) {
    const std::vector<DbfCol> cols = {{"W9", 'N', 9, 0, 0},     {"W10", 'N', 10, 0, 0},    {"ID", 'N', 11, 0, 0},
                                      {"W18", 'N', 18, 0, 0},   {"W20", 'N', 20, 0, 0},    {"AMOUNT", 'N', 12, 2, 0},
                                      {"RATE", 'F', 20, 10, 0}};
    std::vector<std::string> recs = {
        " " + num("123456789", 9) + num("2147483648", 10) + num("36007000100", 11) + num("123456789012345678", 18) +
            num("12345678901234567890", 20) + num("12345.67", 12) + num("51.5012340000", 20),
        " " + num("-12345678", 9) + num("-999999999", 10) + num("-9999999999", 11) +
            num("-99999999999999999", 18) + num("-0000000000000000042", 20) + num("-0.50", 12) +
            num("0.0000001000", 20),
        " " + std::string(9 + 10 + 11 + 18 + 20 + 12 + 20, ' '),
    };
    ScratchDir dir;
    std::string path = dir.write("nums.dbf", dbfBytes(0x03, 0x03, cols, recs));
    const std::vector<std::string> expected = {
        "123456789|2147483648|36007000100|123456789012345678|12345678901234567890|12345.67|51.501234",
        "-12345678|-999999999|-9999999999|-99999999999999999|-42|-0.5|1e-07", "||||||"};
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("nums", "RS"), 1) << DAT_GetStatusMessage(d.h);
    const int types[] = {DAT_FT_INT32, DAT_FT_INT64, DAT_FT_INT64, DAT_FT_INT64,
                         DAT_FT_DOUBLE, DAT_FT_DOUBLE, DAT_FT_DOUBLE};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(d.info(i + 1).type, types[i]) << cols[(size_t)i].name;
    EXPECT_EQ(d.records(), expected);
    std::vector<std::string> independent;
    if (!dbfreadRecords(path, independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    EXPECT_EQ(independent, expected);
}

// Reals of every size through the kinds of field that store them: the
// digits of an N field with decimals, and FoxPro's 8-byte doubles.
TEST(AdoDbase, RealsReadBackWithEveryDigit) {
    std::vector<std::string> numbers, doubles, expected;
    for (const RealCase &c : realCases()) {
        char text[64];
        snprintf(text, sizeof text, "%.20f", c.value); // as a writer keeping 20 decimals
        numbers.push_back(" " + num(text, 48));
        doubles.push_back(Rec().real(c.value).b);
        expected.push_back(c.text);
    }
    ScratchDir dir;
    std::string path = dir.write("n.dbf", dbfBytes(0x03, 0x03, {{"R", 'N', 48, 20, 0}}, numbers));
    dir.write("b.dbf", dbfBytes(0x30, 0x03, {{"R", 'B', 8, 0, 0}}, doubles));
    FileDb d("XBS", dir.path.string());
    EXPECT_EQ(d.rows("n"), expected);
    EXPECT_EQ(d.rows("b"), expected);
    std::vector<std::string> independent;
    if (!dbfreadRecords(path, independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    for (size_t i = 0; i < independent.size(); ++i) // python writes 1e16 as 1e+16
        EXPECT_EQ(strtod(independent[i].c_str(), nullptr), realCases()[i].value) << independent[i];
}

// A value that cannot be read empties its field in that record alone:
// every record read with one says so, naming its first such field; the
// record and the rest of the table are read.
TEST(AdoDbase, EachUnreadableValueIsReportedAndTheTableReadsOn) {
    const std::vector<DbfCol> cols = {{"NAME", 'C', 2, 0, 0}, {"QTY", 'N', 4, 0, 0}, {"PRICE", 'N', 6, 2, 0}};
    auto rec = [](const char *name, const char *qty, const char *price) {
        return " " + std::string(name) + num(qty, 4) + num(price, 6);
    };
    ScratchDir dir;
    dir.write("t.dbf", dbfBytes(0x03, 0x03, cols,
                                {rec("r1", "1", "1.50"), rec("r2", "x1", "2.50"), rec("r3", "y2", "3..5"),
                                 rec("r4", "z3", "4-5"), rec("r5", "5", "5.50")}));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<std::string> warnings;
    EXPECT_EQ(recordsWarned(d, warnings), (std::vector<std::string>{"r1|1|1.5", "r2||2.5", "r3||", "r4||", "r5|5|5.5"}));
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("A field read/write operation failed"), std::string::npos) << warnings[0];
    for (size_t i = 0; i < warnings.size(); ++i)
        EXPECT_NE(warnings[i].find("field 'QTY' in record " + std::to_string(i + 2)), std::string::npos) << warnings[i];
    // Moving to such a record makes it the current one, numbered as it is.
    DAT_CloseTable(d.h);
    ASSERT_EQ(d.openTable("t", "RR"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_MoveToRecord(d.h, 3), 0);
    EXPECT_LT(DAT_GetFullStatus(d.h), 0) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_GetRecordNumber(d.h), 3);
    EXPECT_EQ(d.value(1), "r3");
    ASSERT_EQ(DAT_MoveToRecord(d.h, 5), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.value(1), "r5");
}

// Every date, logical and number that is no value of its kind reads as
// none and is told (warning 1008 naming the field, the record and what it
// holds), never as another value; what writers leave in a field they did
// not set (blanks, a date of zeros, a logical '?', a number of '*') reads
// as none without a word.  python3-dbfread, the independent reader, reads
// the same values and refuses the same tables.
TEST(AdoDbase, AValueThatIsNoneOfItsKindIsToldNeverReadAsAnother) {
    const struct {
        char type;
        int width, decimals;
        std::string stored, read;
        bool told;
        const char *independent; // nullptr: refused
    } cases[] = {
        {'D', 8, 0, "20230230", "", true, nullptr},
        {'D', 8, 0, "20231345", "", true, nullptr},
        {'D', 8, 0, "NotAYear", "", true, nullptr},
        {'D', 8, 0, "2023 2 3", "02/03/2023", false, "2023-02-03"}, // parts padded with blanks
        {'D', 8, 0, "20240229", "02/29/2024", false, "2024-02-29"},
        {'D', 8, 0, "        ", "", false, ""},
        {'D', 8, 0, "00000000", "", false, ""},
        {'L', 1, 0, "X", "", true, nullptr},
        {'L', 1, 0, "1", "", true, nullptr},
        {'L', 1, 0, "?", "", false, ""},
        {'L', 1, 0, " ", "", false, ""},
        {'L', 1, 0, "y", "-1", false, "True"},
        {'L', 1, 0, "n", "0", false, "False"},
        {'N', 5, 0, "   1x", "", true, nullptr},
        {'N', 5, 0, "*****", "", false, ""}, // a number left unset by some writers
        {'N', 8, 2, "    0x1A", "", true, nullptr},
        {'N', 8, 2, "   -1.50", "-1.5", false, "-1.5"},
        {'N', 20, 0, "      12345678901x34", "", true, nullptr},
    };
    for (const auto &c : cases) {
        std::string what = std::string(1, c.type) + " '" + c.stored + "'";
        ScratchDir dir;
        std::string path = dir.write(
            "t.dbf", dbfBytes(0x03, 0x03, {{"NAME", 'C', 2, 0, 0}, {"F", c.type, c.width, c.decimals, 0}},
                              {Rec().text("r1", 2).text(c.stored, c.width).b, Rec().text("r2", 2).text("", c.width).b}));
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("t", "RS"), 1) << what << ": " << DAT_GetStatusMessage(d.h);
        std::vector<std::string> warnings;
        EXPECT_EQ(recordsWarned(d, warnings), (std::vector<std::string>{"r1|" + c.read, "r2|"})) << what;
        if (c.told) {
            ASSERT_EQ(warnings.size(), 1u) << what;
            EXPECT_NE(warnings[0].find("field 'F' in record 1"), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("holds '" + trimmedText(c.stored) + "', which is not"), std::string::npos)
                << warnings[0];
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{}) << what;
        }
        std::vector<std::string> independent;
        Dbfread how = dbfreadTable(path, independent);
        if (how == Dbfread::Missing)
            continue;
        if (c.independent) {
            EXPECT_EQ(how, Dbfread::Read) << what;
            EXPECT_EQ(independent, (std::vector<std::string>{std::string("r1|") + c.independent, "r2|"})) << what;
        } else {
            EXPECT_EQ(how, Dbfread::Refused) << what;
        }
    }
}

// Two fields of the same name (the second read as "Point_ID~2") keep
// their own descriptions: the text its length and the number its type.
TEST(AdoDbase, FieldsOfTheSameNameKeepTheirOwnDescriptions) {
    ScratchDir dir;
    dir.write("pts.dbf", dbfBytes(0x03, 0x03,
                                  {{"Point_ID", 'C', 12, 0, 0}, {"X", 'N', 5, 1, 0}, {"Point_ID", 'N', 9, 0, 0}},
                                  {" " + std::string("0507121     ") + num("1.5", 5) + num("42", 9)}));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("pts", "RS"), 1) << DAT_GetStatusMessage(d.h);
    flddesc first = d.info(1), last = d.info(3);
    EXPECT_STREQ(first.name, "Point_ID");
    EXPECT_EQ(first.type, DAT_FT_STRING);
    EXPECT_EQ(first.length, 12);
    EXPECT_STREQ(last.name, "Point_ID~2");
    EXPECT_EQ(last.type, DAT_FT_INT32);
    EXPECT_EQ(d.records(), std::vector<std::string>{"0507121|1.5|42"});
}

// A record added to a table with two fields of one name: each value goes
// to its own field and is checked by that field's rule, not the other's.
TEST(AdoDbase, ValuesForFieldsOfTheSameNameGoToEachOwnField) {
    ScratchDir dir;
    std::string path = dir.write("pts.dbf", dbfBytes(0x03, 0x03, {{"Point_ID", 'C', 12, 0, 0}, {"Point_ID", 'N', 9, 0, 0}},
                                                     {" " + std::string("0507121     ") + num("42", 9)}));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("pts", "AS"), 1) << DAT_GetStatusMessage(d.h);
    d.set(1, "A-17");
    d.set(2, "7");
    EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    const std::string before = readBytes(path);
    d.set(1, "B-2");
    d.set(2, "B-2"); // no number: refused, naming the second field
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
    flddesc named{};
    EXPECT_EQ(DAT_GetFieldInError(d.h, &named), 1);
    EXPECT_STREQ(named.name, "Point_ID~2");
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(d.rows("pts"), (std::vector<std::string>{"0507121|42", "A-17|7"}));
    std::vector<std::string> independent;
    if (!dbfreadRecords(path, independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    EXPECT_EQ(independent, (std::vector<std::string>{"0507121|42", "A-17|7"}));
}

// A logical is written from the table's own letters (T, F, Y, N in either
// case, .T. and .F.) as from True, 1 and -1; anything else is refused,
// naming the field, and the table stays as it was.
TEST(AdoDbase, LogicalsAreTakenInTheTablesOwnLetters) {
    const struct {
        const char *value;
        char stored; // 0: refused
    } cases[] = {{"T", 'T'},    {"f", 'F'},  {"Y", 'T'},     {"n", 'F'},    {".T.", 'T'}, {".f.", 'F'},
                 {"True", 'T'}, {"1", 'T'},  {"-1", 'T'},    {"0", 'F'},    {"X", 0},     {"TT", 0},
                 {".T", 0},     {"..", 0},   {"yes", 'T'},   {"No", 'F'},   {"on", 'T'},  {"off", 'F'},
                 {"0x1", 0},    {"1,000", 0}};
    ScratchDir dir;
    std::string path = dir.write("t.dbf", dbfBytes(0x03, 0x03, {{"NAME", 'C', 4, 0, 0}, {"OK", 'L', 1, 0, 0}}, {}));
    std::vector<std::string> expected, independent;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        std::string name = "r" + std::to_string(expected.size() + 1);
        appendOrRefused("XBS", dir.path.string(), "t", {{1, name}, {2, c.value}}, c.stored ? nullptr : "OK", {path});
        if (!c.stored)
            continue;
        std::string bytes = readBytes(path);
        EXPECT_EQ(bytes[bytes.size() - 2], c.stored);
        expected.push_back(name + (c.stored == 'T' ? "|True" : "|False"));
    }
    if (!dbfreadRecords(path, independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    EXPECT_EQ(independent, expected);
}

// Numbers given as text to N fields with and without decimals: stored with
// every digit the text gives (beyond what a double holds), a thousands
// comma read as one, or refused naming the field where the text could be
// two numbers or is none, the file as it was.  python3-dbfread reads what
// was stored.
TEST(AdoDbase, NumbersAreStoredWithEveryDigitTheTextGivesOrRefused) {
    const struct {
        int field; // 2 AMOUNT N(20,2), 3 COUNT N(10,0)
        const char *text;
        const char *stored; // the field's digits; nullptr: refused
        const char *theirs; // as dbfread reads them
    } cases[] = {
        {2, "12345678901234567.89", "12345678901234567.89", "1.2345678901234568e+16"},
        {2, "1,000,000", "1000000.00", "1000000.0"},
        {2, "1,234.5", "1234.50", "1234.5"},
        {2, "12,5", "12.50", "12.5"},
        {2, "-0.125", "-0.13", "-0.13"},
        {2, "1e3", "1000.00", "1000.0"},
        {2, "1,000", nullptr, nullptr}, // 1 or 1000
        {2, "12,345", nullptr, nullptr},
        {2, "0x10", nullptr, nullptr},
        {2, "1.234,5", nullptr, nullptr},
        {3, "1,000,000", "1000000", "1000000"},
        {3, "9999999999", "9999999999", "9999999999"},
        {3, "-42", "-42", "-42"},
        {3, "1,000", nullptr, nullptr},
        {3, "12.5", nullptr, nullptr},
        {3, "0x10", nullptr, nullptr},
    };
    ScratchDir dir;
    std::string path = dir.write(
        "n.dbf", dbfBytes(0x03, 0x03, {{"NAME", 'C', 4, 0, 0}, {"AMOUNT", 'N', 20, 2, 0}, {"COUNT", 'N', 10, 0, 0}}, {}));
    const char *names[] = {"", "NAME", "AMOUNT", "COUNT"};
    std::vector<std::string> theirs, independent;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(names[c.field]) + " " + c.text);
        std::string name = "r" + std::to_string(theirs.size() + 1);
        ASSERT_NO_FATAL_FAILURE(appendOrRefused("XBS", dir.path.string(), "n", {{1, name}, {c.field, c.text}},
                                                c.stored ? nullptr : names[c.field], {path}));
        if (!c.stored)
            continue;
        // the record before the end-of-file mark: its flag, NAME, AMOUNT, COUNT
        std::string bytes = readBytes(path), rec = bytes.substr(bytes.size() - 1 - 35, 35);
        std::string field = c.field == 2 ? rec.substr(5, 20) : rec.substr(25, 10);
        EXPECT_EQ(field, num(c.stored, (int)field.size()));
        theirs.push_back(name + (c.field == 2 ? "|" + std::string(c.theirs) + "|" : "||" + std::string(c.theirs)));
    }
    if (!dbfreadRecords(path, independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    EXPECT_EQ(independent, theirs);
}

// Fields a caller leaves unset in a record added to a table are stored
// empty whatever their type, and read back empty here and independently.
TEST(AdoDbase, FieldsLeftUnsetAreStoredEmpty) {
    const std::vector<DbfCol> cols = {{"NAME", 'C', 4, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"PRICE", 'N', 8, 2, 0},
                                      {"SEEN", 'D', 8, 0, 0}, {"OK", 'L', 1, 0, 0}};
    ScratchDir dir;
    std::string path = dir.write(
        "t.dbf", dbfBytes(0x03, 0x03, cols, {" one " + num("7", 5) + num("1.25", 8) + "20261215T"}));
    {
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "two");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "tre");
        d.set(3, ""); // an empty text is no number either
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        d.set(3, "12x"); // a value that cannot be stored is refused
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        DAT_CloseTable(d.h);
        EXPECT_EQ(d.rows("t"),
                  (std::vector<std::string>{"one|7|1.25|12/15/2026|-1", "two||||", "tre||||"}));
    }
    std::string bytes = readBytes(path);
    EXPECT_EQ(bytes.substr(bytes.size() - 1 - 2 * 27, 27), " two" + std::string(23, ' '));
    std::vector<std::string> independent;
    if (!dbfreadRecords(path, independent))
        GTEST_SKIP() << "python3-dbfread is not installed: the independent reading is not checked";
    EXPECT_EQ(independent, (std::vector<std::string>{"one|7|1.25|2026-12-15|True", "two||||", "tre||||"}));
}

namespace {

// What a table held open until the process ends is given; the process's
// own exit runs the close.
std::string g_lateFolder;
FileDb *g_late = nullptr;

void closeLate() {
    // A close that loops on a record of the library already gone would
    // wait forever: end it as a failure instead.
    alarm(60);
    if (DAT_CloseTable(g_late->h) != 1)
        _exit(3);
    delete g_late;
    // A new connection, as a writer that reopens its database to replace a
    // table makes one.
    std::vector<std::string> rows = FileDb("XBS", g_lateFolder).rows("ends");
    _exit(rows == std::vector<std::string>{"kept at the end"} ? 0 : 4);
}

} // namespace

// An object that holds a table until the program ends (a static one, closed
// by the exit's own clean-up) still finds the providers, connections and
// files the library keeps: their records outlive every user at exit.
TEST(AdoDbase, ATableClosedWhileTheProcessEndsIsWrittenAndReadBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it is given the
    // parent's folder through the environment.
    std::unique_ptr<ScratchDir> dir;
    if (const char *given = std::getenv("DAT_TEST_LATE_FOLDER")) {
        g_lateFolder = given;
    } else {
        dir = std::make_unique<ScratchDir>();
        g_lateFolder = dir->path.string();
        setenv("DAT_TEST_LATE_FOLDER", g_lateFolder.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            // Registered before the library is first used, so that it runs
            // after the library's own clean-up at exit.
            std::atexit(closeLate);
            g_late = new FileDb("XBS", g_lateFolder);
            if (g_late->openTable("ends", "WS") != 1)
                _exit(2);
            g_late->define("NOTE", DAT_FT_STRING, 40);
            g_late->set(1, "kept at the end");
            if (DAT_WriteRecord(g_late->h) != 1)
                _exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("DAT_TEST_LATE_FOLDER");
    FileDb d("XBS", g_lateFolder);
    EXPECT_EQ(d.rows("ends"), std::vector<std::string>{"kept at the end"});
}
