// dBase tables through the ADO driver: a directory of .dbf files written
// and read back, the table list, replacement, and damaged files.
#include "filedb.h"
#include "platform/ado/provider.h"

#include <shapefil.h>

#include <cstring>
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
    Rec &zeros(int n) { return low(0, n); }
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
    };
    dir.write("fox.dbf", dbfBytes(0x30, 0x03, cols, recs));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("fox", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 6); // the null flags stay hidden
    const int types[] = {DAT_FT_STRING, DAT_FT_INT32, DAT_FT_STRING, DAT_FT_DATE, DAT_FT_DOUBLE, DAT_FT_STRING};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.info(i + 1).type, types[i]) << i;
    EXPECT_EQ(d.records(), (std::vector<std::string>{"Widget|42|12.3456|01/02/2018 13:14:15|2.5|abc",
                                                      "||0||-0.125|", "Full|-7|-99.99|12/31/1999|1e+100|0123456789"}));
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
    }
    // Past the driver's Windows-1252, in the data objects' own texts.
    ado::RegisterStandardProviders();
    auto conn = std::make_shared<ado::Connection>();
    try {
        ado::bstr cs = u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ado::ToWide(dir.path.string()) +
                  u";Extended Properties=dBASE IV;";
        conn->put_Provider(ado::JetProviderFor(cs));
        conn->Open(cs);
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
// first); the block number of each text is returned in `blocks`.
std::string memoBytes(char kind, const std::vector<std::string> &texts, std::vector<uint64_t> &blocks) {
    const size_t size = kind == 'F' ? 64 : 512;
    std::string m(size < 512 ? 512 : size, '\0');
    if (kind == 'F')
        putHigh(m, 6, size, 2);
    if (kind == '4')
        putLow(m, 20, size, 2);
    for (auto &t : texts) {
        blocks.push_back(m.size() / size);
        std::string block;
        if (kind == '3')
            block = t + "\x1a\x1a";
        else if (kind == '4') {
            block = std::string("\xff\xff\x08\x00", 4) + std::string(4, '\0') + t;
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
                 {"Visual FoxPro", 0x30, 'F', ".fpt", 4}};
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
    for (int r = 2; r <= 3; ++r) { // past the memo file; no block number
        EXPECT_EQ(DAT_ReadRecord(d.h), 0) << r;
        EXPECT_EQ(DAT_GetStatus(d.h), 1004) << r << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("MEMO"), std::string::npos) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
}
