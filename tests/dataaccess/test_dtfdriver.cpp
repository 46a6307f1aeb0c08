// The delimited text driver through the exported interface.
#include "dataaccess/datint.h"
#include "testutil.h"
#include "tests/filesizelimit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(DtfDriver, WriteWithHeaderAndQuotesThenReadBack) {
    ScratchDir dir;
    std::string path = dir.file("out.csv");
    {
        DtfTable t(path, "1", "1");
        t.define("Name");
        t.define("Town");
        ASSERT_EQ(t.open("WS"), 1);
        t.set(1, "Ann");
        t.set(2, "Leeds");
        ASSERT_EQ(DAT_WriteRecord(t.h), 1);
        EXPECT_EQ(DAT_GetRecordNumber(t.h), 1);
        ASSERT_EQ(DAT_SetProperty(t.h, "Quoted", "0", 0), 1);
        t.set(1, "Bob", 1);
        t.set(2, "York");
        ASSERT_EQ(DAT_WriteRecord(t.h), 1);
    }
    EXPECT_EQ(readBytes(path), "\"Name\",\"Town\"\r\n\"Ann\",\"Leeds\"\r\n\"Bob\",York\r\n");

    DtfTable r(path, "1");
    ASSERT_EQ(r.open("RR"), 1);
    EXPECT_EQ(DAT_GetTableFieldCount(r.h), 2);
    flddesc d{};
    ASSERT_EQ(DAT_GetFieldInfo(r.h, 2, nullptr, &d), 1);
    EXPECT_STREQ(d.name, "Town");
    EXPECT_EQ(d.type, DAT_FT_STRING);
    EXPECT_EQ(d.length, 80);
    EXPECT_EQ(DAT_GetRecordCount(r.h, 0), -1); // index not built before the first access
    ASSERT_EQ(DAT_ReadRecord(r.h), 1);
    EXPECT_EQ(DAT_GetRecordCount(r.h, 0), 2);
    EXPECT_EQ(r.value(1), "Ann");
    EXPECT_EQ(DAT_IsFieldQuoted(r.h, "Town"), 1);
    ASSERT_EQ(DAT_MoveToRecord(r.h, 2), 1);
    EXPECT_EQ(r.value(1), "Bob");
    EXPECT_EQ(DAT_IsFieldQuoted(r.h, "Name"), 1);
    EXPECT_EQ(DAT_IsFieldQuoted(r.h, "town"), 0);
    EXPECT_EQ(DAT_IsFieldQuoted(r.h, "Nope"), 0);
    EXPECT_EQ(DAT_GetStatus(r.h), 14);
}

TEST(DtfDriver, HeaderOnlyFileAndNoHeader) {
    ScratchDir dir;
    std::string path = dir.file("h.csv");
    {
        DtfTable t(path, "1");
        t.define("A");
        ASSERT_EQ(t.open("WS"), 1);
    }
    EXPECT_EQ(readBytes(path), "A\r\n");
    DtfTable r(dir.write("n.csv", "Name,Town\r\nAnn,Leeds\r\n"));
    ASSERT_EQ(r.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(r.h), 1);
    EXPECT_EQ(r.value(0 + 1), "Name");
    flddesc d{};
    ASSERT_EQ(DAT_GetFieldInfo(r.h, 2, nullptr, &d), 1);
    EXPECT_STREQ(d.name, "Field2");
    EXPECT_EQ(DAT_GetRecordCount(r.h, 0), 0);
}

TEST(DtfDriver, EndOfFileSequenceAndMoves) {
    ScratchDir dir;
    DtfTable t(dir.write("t.csv", "r1\r\nr2\r\nr3\r\n"));
    ASSERT_EQ(t.open("RR"), 1);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(DAT_GetRecordNumber(t.h), i);
    }
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 13);
    EXPECT_EQ(DAT_IsEOF(t.h), 1);
    EXPECT_EQ(DAT_GetRecordNumber(t.h), 3);
    EXPECT_EQ(DAT_GetDBState(t.h) & DAT_ST_CURRENT, 0);
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 13);
    ASSERT_EQ(DAT_MoveToRecord(t.h, 1), 1);
    EXPECT_EQ(DAT_IsEOF(t.h), 0);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(t.value(1), "r2");

    struct Move {
        long from, to;
        int result, status;
        long number;
        const char *value;
        int eof, bof;
    } moves[] = {
        {2, DAT_MOVE_NEXT, 1, 0, 3, "r3", 0, 0},
        {3, DAT_MOVE_NEXT, 0, 13, 3, nullptr, 1, 0},
        {3, DAT_MOVE_PREV, 1, 0, 2, "r2", 0, 0},
        {1, DAT_MOVE_PREV, 0, 13, 0, nullptr, 0, 1},
        {2, DAT_MOVE_FIRST, 1, 0, 1, "r1", 0, 0},
        {1, DAT_MOVE_LAST, 1, 0, 3, "r3", 0, 0},
        {1, DAT_MOVE_END, 1, 0, 4, nullptr, 0, 0},
    };
    for (const Move &m : moves) {
        ASSERT_EQ(DAT_MoveToRecord(t.h, m.from), 1);
        EXPECT_EQ(DAT_MoveToRecord(t.h, m.to), m.result) << m.from << " " << m.to;
        EXPECT_EQ(DAT_GetStatus(t.h), m.status) << m.from << " " << m.to;
        EXPECT_EQ(DAT_GetRecordNumber(t.h), m.number) << m.from << " " << m.to;
        if (m.value) {
            EXPECT_EQ(t.value(1), m.value);
        }
        EXPECT_EQ(DAT_IsEOF(t.h), m.eof);
        EXPECT_EQ(DAT_IsBOF(t.h), m.bof);
    }
}

TEST(DtfDriver, SequentialMovesAndAccessChecks) {
    ScratchDir dir;
    DtfTable t(dir.write("t.csv", "r1\r\nr2\r\n"));
    ASSERT_EQ(t.open("RS"), 1);
    EXPECT_EQ(DAT_MoveToRecord(t.h, 2), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 28);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(t.value(1), "r2");
    ASSERT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_FIRST), 1);
    EXPECT_EQ(t.value(1), "r1");
    EXPECT_EQ(DAT_WriteRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 6);
    std::string msg = DAT_GetStatusMessage(t.h);
    EXPECT_EQ(msg, "Access mode does not permit this operation:\nIllegal attempt to WriteRecord for <" +
                       dir.file("t.csv") + "> in mode R");
    EXPECT_EQ(DAT_CreateField(t.h, 0, "Late"), 0); // the field set is fixed
    EXPECT_EQ(DAT_GetStatus(t.h), 1);
    ASSERT_EQ(DAT_CloseTable(t.h), 1);
    EXPECT_EQ(DAT_OpenTable(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 5);
    ASSERT_EQ(t.open("WS"), 1);
    // Update is not a mode of this database type.
    ASSERT_EQ(DAT_CloseTable(t.h), 1);
    EXPECT_EQ(t.open("US"), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 27);
}

TEST(DtfDriver, FieldCountWarnings) {
    ScratchDir dir;
    DtfTable t(dir.write("t.csv", "a,b,c\r\nd,e\r\nf,g,h,i\r\nj,k,l\r\n"));
    ASSERT_EQ(t.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetFullStatus(t.h), (int)(DAT_SF_WARNING | 1001));
    EXPECT_EQ(DAT_GetRecordNumber(t.h), 2);
    EXPECT_EQ(t.value(3), "");
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 1002);
    EXPECT_EQ(DAT_GetRecordNumber(t.h), 3);
    EXPECT_EQ(t.value(3), "h");
    EXPECT_EQ(DAT_GetRecordFieldCount(t.h), 3);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(DAT_GetRecordNumber(t.h), 4);
}

// Fields defined beyond the file's own field count read as empty.
TEST(DtfDriver, FieldsBeyondTheFileReadEmpty) {
    ScratchDir dir;
    DtfTable t(dir.write("t.csv", "a,b\r\n"));
    ASSERT_EQ(t.open("RS"), 1);
    t.define("X");
    t.define("Y");
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 1001);
    EXPECT_EQ(t.value(2), "b");
    EXPECT_EQ(t.value(4), "");
}

// Values are taken from the record in one pass: a value of 4,095 bytes is
// read, one of 4,096 is cut to 4,095 and the read warns with 1005 naming its
// field (every other value of the record read whole), a value ends at a NUL,
// and an extra field of any length warns with 1002.
TEST(DtfDriver, ValueLengthsAndNulInOnePass) {
    ScratchDir dir;
    std::string big(4095, 'b');
    std::string bytes = "s,t,u\r\nx," + big + ",y\r\n" + "p," + big + "b,q\r\n" + std::string("n\0m,z,w\r\n", 9) +
                        "a,b,c," + big + "bb\r\n";
    DtfTable t(dir.write("t.csv", bytes));
    ASSERT_EQ(t.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(t.value(2), big);
    EXPECT_EQ(t.value(3), "y");
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 1005);
    EXPECT_LT(DAT_GetFullStatus(t.h), 0) << "a warning, not a failure";
    std::string said = DAT_GetStatusMessage(t.h);
    EXPECT_NE(said.find("4,095 bytes"), std::string::npos) << said;
    EXPECT_NE(said.find("'Field2'"), std::string::npos) << said;
    flddesc culprit{};
    ASSERT_EQ(DAT_GetFieldInError(t.h, &culprit), 1);
    EXPECT_STREQ(culprit.name, "Field2");
    EXPECT_EQ(t.value(1), "p");
    EXPECT_EQ(t.value(2), big);
    EXPECT_EQ(t.value(3), "q");
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(t.value(1), "n");
    int length = -1;
    ASSERT_EQ(DAT_GetStringField(t.h, 1, nullptr, nullptr, (intptr_t)&length), 1);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 1002);
    EXPECT_EQ(t.value(3), "c");
}

// Records are split at their delimiters however long they are and wherever
// the delimiters fall (on and across 64-byte bounds, at the very end), alike
// read in order or moved to, and alike when records with a quote or a NUL
// come between them.
TEST(DtfDriver, SplitsAtEveryDelimiterPosition) {
    struct Case {
        std::vector<std::string> fields;
        int status; // 0 or the warning
    };
    auto run = [](size_t n, char c) { return std::string(n, c); };
    std::vector<Case> cases = {
        {{"a", "b", "c"}, 0},
        {{"", "", ""}, 0},
        {{run(63, 'x'), "y", "z"}, 0},                 // a delimiter as byte 64
        {{run(64, 'x'), "y", "z"}, 0},                 // as byte 65
        {{run(62, 'x'), "", run(60, 'z')}, 0},         // two on either side of the bound
        {{run(61, 'x'), run(64, 'y'), run(2, 'z')}, 0}, // one as the last byte of a block
        {{run(100, 'x'), run(100, 'y'), run(54, 'z')}, 0}, // 256 bytes
        {{run(100, 'x'), run(100, 'y'), run(55, 'z')}, 0}, // 257 bytes
        {{run(300, 'x'), "y", run(200, 'z')}, 0},
        {{"a", run(70, 'b')}, 1001},
        {{run(64, 'a')}, 1001},
        {{"a", "b", "c", ""}, 1002},
        {{"a", "b", run(61, 'c'), "d"}, 1002},
        {{run(127, 'a'), "b", "c", run(130, 'd')}, 1002},
    };
    std::string bytes = "f,g,h\r\n";
    for (const Case &c : cases) {
        std::string line;
        for (size_t i = 0; i < c.fields.size(); ++i)
            line += (i ? "," : "") + c.fields[i];
        bytes += line + "\r\n";
        bytes += "\"q,1\",x\"y,z\r\n" + std::string("n\0m,o,p\r\n", 9); // the other kinds between
    }
    ScratchDir dir;
    std::string path = dir.write("t.csv", bytes);
    DtfTable t(path), moved(path);
    ASSERT_EQ(t.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    auto check = [](DtfTable &t, const Case &c, int r, size_t k) {
        SCOPED_TRACE("case " + std::to_string(k));
        EXPECT_EQ(r, c.status ? 0 : 1);
        EXPECT_EQ(DAT_GetStatus(t.h), c.status);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.value(i + 1), (size_t)i < c.fields.size() ? c.fields[(size_t)i] : "") << i;
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        check(t, cases[k], DAT_ReadRecord(t.h), k);
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(t.value(1), "q,1");
        EXPECT_EQ(t.value(2), "x\"y");
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(t.value(1), "n");
    }
    ASSERT_EQ(moved.open("RR"), 1);
    for (size_t k = cases.size(); k-- > 0;) {
        ASSERT_EQ(DAT_MoveToRecord(moved.h, (long)(2 + 3 * k + 1)), 1);
        check(moved, cases[k], DAT_MoveToRecord(moved.h, (long)(2 + 3 * k)), k);
    }
}

// The texts of the calls made per record and per value are the ones of
// their formats, also when asked for only after later calls that record
// no action, and after the caller's name text has gone.
TEST(DtfDriver, ActionTextsOfRecordAndValueCalls) {
    ScratchDir dir;
    std::string path = dir.file("a.csv");
    {
        DtfTable t(path, "1");
        t.define("Name");
        ASSERT_EQ(t.open("WR"), 1);
        {
            std::string name = "Name";
            ASSERT_EQ(DAT_SetStringField(t.h, 0, name.c_str(), "Ann", 3, 0), 1);
            name.assign("XXXX");
        }
        EXPECT_EQ(std::string(DAT_GetAction(t.h)), "SetFieldData 'Name'/0 in <a> in <" + path + ">");
        ASSERT_EQ(DAT_WriteRecord(t.h), 1);
        EXPECT_EQ(std::string(DAT_GetAction(t.h)), "WriteRecord 1 to <a> in <" + path + ">");
        ASSERT_EQ(DAT_MoveToRecord(t.h, 1), 1);
        DAT_GetRecordCRC32(t.h);
        EXPECT_EQ(std::string(DAT_GetAction(t.h)), "MoveToRecord 1 from <a> in <" + path + ">");
        EXPECT_EQ(DAT_IsEOF(t.h), 0);
        EXPECT_EQ(std::string(DAT_GetAction(t.h)), "IsEOF in <a> in <" + path + ">");
        EXPECT_EQ(DAT_IsBOF(t.h), 0);
        EXPECT_EQ(std::string(DAT_GetAction(t.h)), "IsBOF in <a> in <" + path + ">");
        EXPECT_EQ(DAT_GetRecordCount(t.h, 0), 1);
        EXPECT_STREQ(DAT_GetAction(t.h), "GetRecordCount");
        EXPECT_EQ(DAT_GetRecordNumber(t.h), 1);
        DAT_GetRecordCRC32(t.h);
        EXPECT_STREQ(DAT_GetAction(t.h), "GetRecordNumber");
        int numbers[] = {1};
        const char *texts[] = {"Bo"};
        int lengths[] = {-1};
        ASSERT_EQ(DAT_SetStringTexts(t.h, 1, numbers, texts, lengths, ','), 1);
        EXPECT_EQ(std::string(DAT_GetAction(t.h)), "SetFieldData ''/1 in <a> in <" + path + ">");
        ASSERT_EQ(DAT_GetStringFields(t.h, 1, numbers, texts, lengths), 1);
        EXPECT_EQ(std::string(DAT_GetAction(t.h)), "GetStringField ''/1 from <a> in <" + path + ">");
    }
    DtfTable r(path, "1");
    ASSERT_EQ(r.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(r.h), 1);
    EXPECT_EQ(std::string(DAT_GetAction(r.h)), "ReadRecord 1 from <a> in <" + path + ">");
    EXPECT_EQ(r.value(1), "Ann");
    EXPECT_EQ(std::string(DAT_GetAction(r.h)), "GetStringField ''/1 from <a> in <" + path + ">");
    EXPECT_EQ(DAT_CreateField(r.h, 0, "Late"), 0);
    EXPECT_STREQ(DAT_GetAction(r.h), "Call to CreateField when in state 00000107");
    std::string longName(5000, 'n');
    const char *p = nullptr;
    EXPECT_EQ(DAT_GetStringField(r.h, 0, longName.c_str(), &p, -1), 0);
    EXPECT_EQ(DAT_GetStatus(r.h), 14);
    EXPECT_EQ(std::strlen(DAT_GetAction(r.h)), 2047u);
}

TEST(DtfDriver, HeaderNames) {
    struct Case {
        const char *line;
        int result, status;
        const char *second;
    } cases[] = {
        {"Field2,Field1\r\n", 1, 0, "Field1"},
        {"Name,NAME\r\n", 0, 35, nullptr},
        {"Name,\r\n", 1, 0, "Field2"},
        {",Field1\r\n", 0, 35, nullptr},
    };
    // A name keeps its first 63 characters, as every field's name does.
    std::string n63(63, 'n'), n64 = "A," + std::string(64, 'n') + "\r\n";
    std::string lines[] = {"A," + n63 + "\r\n", n64};
    for (const std::string &line : lines) {
        ScratchDir dir;
        DtfTable t(dir.write("t.csv", line), "1");
        ASSERT_EQ(t.open("RS"), 1) << DAT_GetStatusMessage(t.h);
        flddesc d{};
        ASSERT_EQ(DAT_GetFieldInfo(t.h, 2, nullptr, &d), 1);
        EXPECT_EQ(std::string(d.name), n63);
    }
    for (const Case &c : cases) {
        ScratchDir dir;
        DtfTable t(dir.write("t.csv", c.line), "1");
        EXPECT_EQ(t.open("RR"), c.result) << c.line;
        EXPECT_EQ(DAT_GetStatus(t.h), c.status) << c.line;
        if (c.second) {
            flddesc d{};
            ASSERT_EQ(DAT_GetFieldInfo(t.h, 2, nullptr, &d), 1);
            EXPECT_STREQ(d.name, c.second);
        }
    }
}

// A file that starts with a UTF-8 byte-order mark (a spreadsheet's "CSV
// UTF-8") has its first record after the mark: the mark is in no name and
// no value, in either way of reading; anywhere else its bytes are data.
TEST(DtfDriver, AUtf8ByteOrderMarkIsNoPartOfTheFirstRecord) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        const char *what;
        std::string bytes;
        const char *header, *names, *records, *textMark;
    } cases[] = {
        {"header", mark + "Name,Town\r\nAnn,Leeds\r\nBob,York\r\n", "1", "Name|Town", "Ann|Leeds;Bob|York;",
         "UTF-8"},
        {"quoted first name", mark + "\"Name\",Town\nAnn,Leeds\n", "1", "Name|Town", "Ann|Leeds;", "UTF-8"},
        {"no header", mark + "Ann,Leeds\r\nBob,York", "0", "Field1|Field2", "Ann|Leeds;Bob|York;", "UTF-8"},
        {"quoted first value", mark + "\"Ann, Jo\",Leeds\r\n", "0", "Field1|Field2", "Ann, Jo|Leeds;", "UTF-8"},
        {"the mark alone", mark, "1", "", "", "UTF-8"},
        {"a mark after the start is data", "Name,Town\r\n" + mark + "Ann,Leeds\r\n", "1", "Name|Town",
         "\xEF\xBB\xBF" "Ann|Leeds;", ""},
        {"two bytes of a mark are data", "\xEF\xBB,Town\r\n", "0", "Field1|Field2", "\xEF\xBB|Town;", ""},
    };
    for (const Case &c : cases)
        for (const char *mode : {"RR", "RS"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode);
            ScratchDir dir;
            DtfTable t(dir.write("t.csv", c.bytes), c.header);
            ASSERT_EQ(t.open(mode), 1) << DAT_GetStatusMessage(t.h);
            char textMark[16] = {0};
            ASSERT_EQ(DAT_GetProperty(t.h, "TextMark", textMark, sizeof textMark, 0), 1);
            EXPECT_STREQ(textMark, c.textMark);
            std::string names;
            for (int i = 1; i <= DAT_GetTableFieldCount(t.h); ++i) {
                flddesc d{};
                ASSERT_EQ(DAT_GetFieldInfo(t.h, i, nullptr, &d), 1);
                names += std::string(i > 1 ? "|" : "") + d.name;
            }
            EXPECT_EQ(names, c.names);
            // Twice: from the open, and again from a move to the first record.
            for (int pass = 0; pass < 2; ++pass) {
                std::string records;
                int read = pass == 0 ? DAT_ReadRecord(t.h) : DAT_MoveToRecord(t.h, -1);
                for (; read == 1; read = DAT_ReadRecord(t.h))
                    records += t.value(1) + "|" + t.value(2) + ";";
                EXPECT_EQ(records, c.records) << "pass " << pass;
            }
        }
}

// Records added to a file with the mark keep it in front; a UTF-16 file
// (a spreadsheet's "Unicode Text"), read as 8-bit text, would be nonsense:
// it is refused for reading and adding, with the reason, and kept as it is.
TEST(DtfDriver, AppendKeepsTheMarkAndUtf16IsRefused) {
    ScratchDir dir;
    std::string path = dir.write("a.csv", "\xEF\xBB\xBFName,Town\r\nAnn,Leeds\r\n");
    for (const char *mode : {"AS", "AR"}) {
        DtfTable t(path, "1");
        ASSERT_EQ(t.open(mode), 1) << DAT_GetStatusMessage(t.h);
        t.set(1, "Bob");
        t.set(2, mode);
        ASSERT_EQ(DAT_WriteRecord(t.h), 1);
    }
    EXPECT_EQ(readBytes(path), "\xEF\xBB\xBFName,Town\r\nAnn,Leeds\r\nBob,AS\r\nBob,AR\r\n");

    const std::string utf16[] = {std::string("\xFF\xFEN\0a\0,\0T\0\r\0\n\0", 14),
                                 std::string("\xFE\xFF\0N\0a\0,\0T\0\r\0\n", 14), std::string("\xFF\xFE", 2)};
    for (const std::string &bytes : utf16)
        for (const char *mode : {"RR", "RS", "AS"}) {
            SCOPED_TRACE(mode);
            std::string p = dir.write("u.csv", bytes);
            {
                DtfTable t(p, "1");
                EXPECT_EQ(t.open(mode), 0);
                EXPECT_EQ(DAT_GetStatus(t.h), 10);
                std::string message = DAT_GetStatusMessage(t.h);
                EXPECT_NE(message.find("is UTF-16 text"), std::string::npos) << message;
                EXPECT_NE(message.find("iconv -f UTF-16 -t WINDOWS-1252"), std::string::npos) << message;
                // The reason alone: nothing failed to read or write.
                EXPECT_EQ(message.rfind("'" + p + "' is UTF-16 text", 0), 0u) << message;
                EXPECT_EQ(message.find("A file read/write operation failed"), std::string::npos) << message;
            }
            EXPECT_EQ(readBytes(p), bytes);
        }
}

TEST(DtfDriver, FirstLineLimit) {
    // A line of 4,096 characters made of distinct short names.
    std::string line = "n0";
    for (int i = 1; line.size() < 4090; ++i)
        line += ",n" + std::to_string(i);
    line += std::string(4096 - line.size(), 'z');
    for (int header : {0, 1}) {
        ScratchDir dir;
        DtfTable ok(dir.write("ok.csv", line + "\r\n"), header ? "1" : "0");
        EXPECT_EQ(ok.open("RS"), 1) << DAT_GetStatusMessage(ok.h);
        DtfTable tooLong(dir.write("long.csv", line + "z\r\n"), header ? "1" : "0");
        EXPECT_EQ(tooLong.open("RS"), 0);
        EXPECT_EQ(DAT_GetStatus(tooLong.h), 10);
        // The line's length and the limit, not an errno that no call set.
        EXPECT_EQ(std::string(DAT_GetStatusMessage(tooLong.h)),
                  "The first line of '" + dir.file("long.csv") + "' is 4097 bytes long; the first line of a "
                  "delimited text file may be at most 4096 bytes (with a header record: the names of all fields, "
                  "with their delimiters). Shorten it: leave out the columns the run does not need, or give them "
                  "shorter names.");
    }
    ScratchDir dir;
    DtfTable missing(dir.file("none.csv"));
    EXPECT_EQ(missing.open("RS"), 0);
    EXPECT_EQ(DAT_GetStatus(missing.h), 3); // a table that does not exist
}

// Values are written whole and looked at whole whatever their length: a
// delimiter or a line end in the last byte of a value that fills or just
// passes a sixteen-byte step, or of the longest value a field holds in
// itself, is still found.
TEST(DtfDriver, ValuesAreWrittenAndCheckedToTheirLastByte) {
    ScratchDir dir;
    std::string path = dir.file("edge.csv");
    std::string expected;
    {
        DtfTable t(path);
        t.define("A");
        t.define("B");
        ASSERT_EQ(t.open("WS"), 1);
        for (size_t n : {1, 15, 16, 17, 31, 32, 33, 255, 256, 300}) {
            for (char last : {'x', ','}) {
                std::string value(n, 'v');
                value[n - 1] = last;
                t.set(1, value);
                t.set(2, "z");
                int r = DAT_WriteRecord(t.h);
                if (last == ',') {
                    EXPECT_EQ(r, 0) << n;
                    EXPECT_EQ(DAT_GetFullStatus(t.h), (int)(DAT_SF_WARNING | DAT_SF_FIELD | 1003)) << n;
                } else {
                    EXPECT_EQ(r, 1) << n;
                }
                expected += value + ",z\r\n";
                t.set(1, value, 1);
                t.set(2, std::string(n, 'q'));
                EXPECT_EQ(DAT_WriteRecord(t.h), 1) << n; // quoted: reads back
                expected += "\"" + value + "\"," + std::string(n, 'q') + "\r\n";
            }
        }
    }
    EXPECT_EQ(readBytes(path), expected);
}

// Values that cannot come back as written are written, with a warning.
TEST(DtfDriver, UnreadableValuesWarnAfterWriting) {
    ScratchDir dir;
    std::string path = dir.file("w.csv");
    {
        DtfTable t(path);
        t.define("A");
        t.define("B");
        ASSERT_EQ(t.open("WS"), 1);
        t.set(1, "a,b", 1);
        t.set(2, "end\"", 1);
        EXPECT_EQ(DAT_WriteRecord(t.h), 1);
        EXPECT_EQ(DAT_GetRecordNumber(t.h), 1);
        t.set(1, "line\nbreak");
        t.set(2, "x");
        EXPECT_EQ(DAT_WriteRecord(t.h), 0);
        EXPECT_EQ(DAT_GetFullStatus(t.h), (int)(DAT_SF_WARNING | DAT_SF_FIELD | 1009));
        EXPECT_STREQ(DAT_GetStatusMessage(t.h), "A record was written with embedded newline characters: field\n'A'");
        EXPECT_EQ(DAT_GetRecordNumber(t.h), 2);
        t.set(1, "say \"no\",ok", 1);
        t.set(2, "ab\"\"c", 1);
        EXPECT_EQ(DAT_WriteRecord(t.h), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 1003);
        EXPECT_EQ(DAT_GetRecordNumber(t.h), 3);
        // Unquoted: a delimiter in the value, or a quote at its start; also
        // a delimiter far into a long value.
        for (const char *value : {"1,5", "\"hi", "a value longer than sixteen,x"}) {
            t.set(1, "ok");
            t.set(2, value);
            EXPECT_EQ(DAT_WriteRecord(t.h), 0) << value;
            EXPECT_EQ(DAT_GetFullStatus(t.h), (int)(DAT_SF_WARNING | DAT_SF_FIELD | 1003)) << value;
        }
        t.set(1, "mid\"quote");
        t.set(2, "x");
        EXPECT_EQ(DAT_WriteRecord(t.h), 1) << "a quote inside an unquoted value reads back as data";
    }
    // A value with a quote that is not doubled, and no delimiter or line
    // end, goes without quotes, which every reader takes as it stands.
    EXPECT_EQ(readBytes(path), "\"a,b\",end\"\r\nline\nbreak,x\r\n\"say \"no\",ok\",\"ab\"\"c\"\r\n"
                               "ok,1,5\r\nok,\"hi\r\nok,a value longer than sixteen,x\r\nmid\"quote,x\r\n");
    DtfTable r(path);
    ASSERT_EQ(r.open("RR"), 1);
    ASSERT_EQ(DAT_MoveToRecord(r.h, 1), 1);
    EXPECT_EQ(r.value(1), "a,b");
    EXPECT_EQ(r.value(2), "end\"");
}

// A line end inside quotes is data: such a value is written without a
// warning and reads back whole; one after a quote ends the field there, so
// it cannot come back and warns.
TEST(DtfDriver, QuotedLineEndsReadBackAsWritten) {
    ScratchDir dir;
    std::string path = dir.file("q.csv");
    {
        DtfTable t(path, "1");
        t.define("A");
        t.define("B");
        ASSERT_EQ(t.open("WS"), 1);
        t.set(1, "two\r\nlines", 1);
        t.set(2, "\rz", 1);
        EXPECT_EQ(DAT_WriteRecord(t.h), 1);
        t.set(1, "say \"x\"\nno", 1);
        t.set(2, "y");
        EXPECT_EQ(DAT_WriteRecord(t.h), 0);
        EXPECT_EQ(DAT_GetFullStatus(t.h), (int)(DAT_SF_WARNING | DAT_SF_FIELD | 1009));
    }
    DtfTable r(path, "1");
    ASSERT_EQ(r.open("RR"), 1);
    ASSERT_EQ(DAT_MoveToRecord(r.h, 1), 1);
    EXPECT_EQ(r.value(1), "two\r\nlines");
    EXPECT_EQ(r.value(2), "\rz");
}

// Values made of quotes, doubled quotes, the delimiter, line ends and
// letters (a fixed seed), each set with and without the quoted mark, into a
// table with and without "Quoted": a value written without a warning reads
// back byte for byte here, and Python's csv reader (a spreadsheet's
// reading) takes it as it stands or, where it was read from a quoted field
// (its quotes doubled), as one quote each pair; one a spreadsheet would read
// otherwise is written with warning 1010 naming its field, and one that
// cannot read back here with 1003 or 1009.
TEST(DtfDriver, ValuesReadBackHereAndInASpreadsheetAlikeOrAreTold) {
    const char *pieces[] = {"\"", "\"\"", ",", "\r", "\n", "\r\n", "a", "Tom", " ", "\t", "\xE9"};
    uint32_t seed = 2124;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (const char *quotedAll : {"0", "1"}) {
        SCOPED_TRACE(quotedAll);
        ScratchDir dir;
        std::string path = dir.file("v.csv");
        std::vector<std::string> values;
        size_t refused = 0, told = 0;
        {
            // Each value is tried in a table of its own first: one that
            // cannot read back here (1003, 1009) stops a run, and one a
            // spreadsheet reads otherwise (1010) may shift a spreadsheet's
            // later records too. The file read back holds the others.
            DtfTable probe(dir.file("probe.csv"), "0", quotedAll), t(path, "0", quotedAll);
            for (DtfTable *table : {&probe, &t}) {
                table->define("A");
                table->define("B");
                ASSERT_EQ(table->open("WS"), 1);
            }
            for (int i = 0; i < 400; ++i) {
                std::string v;
                for (uint32_t k = 0, n = 1 + next(4); k < n; ++k)
                    v += pieces[next(sizeof pieces / sizeof pieces[0])];
                int mark = (int)next(2);
                probe.set(1, v, mark);
                probe.set(2, "z");
                if (DAT_WriteRecord(probe.h) != 1) {
                    int status = DAT_GetStatus(probe.h);
                    EXPECT_TRUE(status == 1003 || status == 1009 || status == 1010) << v << " " << status;
                    if (status == 1010) {
                        ++told;
                        EXPECT_NE(std::string(DAT_GetStatusMessage(probe.h)).find("field\n'A'"), std::string::npos);
                    } else {
                        ++refused;
                    }
                    continue;
                }
                t.set(1, v, mark);
                t.set(2, "z");
                EXPECT_EQ(DAT_WriteRecord(t.h), 1) << v;
                values.push_back(v);
            }
        }
        // Python's reading of each record's first value, as hex.
        std::string python = dir.write("read.py", "import csv, sys\n"
                                                  "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                                                  "    for r in csv.reader(f):\n"
                                                  "        print(r[0].encode('latin-1').hex() if r else '')\n");
        std::vector<std::string> spreadsheet;
        {
            FILE *p = popen(("python3 '" + python + "' '" + path + "'").c_str(), "r");
            ASSERT_NE(p, nullptr);
            char line[65536];
            while (fgets(line, sizeof line, p)) {
                std::string hex(line);
                while (!hex.empty() && hex.back() == '\n')
                    hex.pop_back();
                std::string bytes;
                for (size_t k = 0; k + 1 < hex.size(); k += 2)
                    bytes += (char)std::stoi(hex.substr(k, 2), nullptr, 16);
                spreadsheet.push_back(bytes);
            }
            ASSERT_EQ(pclose(p), 0);
        }
        DtfTable r(path);
        ASSERT_EQ(r.open("RS"), 1);
        size_t whole = 0;
        ASSERT_EQ(spreadsheet.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(DAT_ReadRecord(r.h), 1) << i;
            const std::string &v = values[i];
            EXPECT_EQ(r.value(1), v) << i;
            std::string undoubled;
            for (size_t k = 0; k < v.size(); ++k) {
                undoubled += v[k];
                if (v[k] == '"' && k + 1 < v.size() && v[k + 1] == '"')
                    ++k;
            }
            EXPECT_TRUE(spreadsheet[i] == v || spreadsheet[i] == undoubled)
                << i << ": \"" << v << "\" read by Python as \"" << spreadsheet[i] << "\"";
            ++whole;
        }
        EXPECT_GT(whole, 100u);
        EXPECT_GT(told, 0u);
        EXPECT_GT(refused, 0u);
    }
}

TEST(DtfDriver, AppendKeepsDataAndEndsTheLastLine) {
    ScratchDir dir;
    std::string path = dir.write("a.csv", "x,1\ny,2");
    for (const char *mode : {"AS", "AR"}) {
        DtfTable t(path);
        ASSERT_EQ(t.open(mode), 1);
        EXPECT_EQ(DAT_IsEOF(t.h), 1);
        t.set(1, "z");
        t.set(2, mode);
        ASSERT_EQ(DAT_WriteRecord(t.h), 1);
    }
    EXPECT_EQ(readBytes(path), "x,1\ny,2\nz,AS\nz,AR\n");
    DtfTable empty(dir.write("e.csv", ""));
    empty.define("A");
    ASSERT_EQ(empty.open("AS"), 1);
    empty.set(1, "v");
    ASSERT_EQ(DAT_WriteRecord(empty.h), 1);
    ASSERT_EQ(DAT_CloseTable(empty.h), 1);
    EXPECT_EQ(readBytes(dir.file("e.csv")), "v\r\n");
}

// A file of nothing but one line end (an editor's saved empty text) holds
// no header and no record: it reads as an empty file, and an Append writes
// the header and the records as into an empty file, the line end gone. Two
// line ends are a blank record, as before.
TEST(DtfDriver, AFileOfOnlyALineEndIsAnEmptyFile) {
    struct Case {
        const char *bytes;
        bool header;
        const char *after; // the file after one record is appended
    } cases[] = {
        {"\n", true, "Name,Town\r\nAnn,Leeds\r\n"},
        {"\r\n", true, "Name,Town\r\nAnn,Leeds\r\n"},
        {"\r", true, "Name,Town\r\nAnn,Leeds\r\n"},
        {"\n", false, "Ann,Leeds\r\n"},
        {"\xEF\xBB\xBF\r\n", true, "\xEF\xBB\xBFName,Town\r\nAnn,Leeds\r\n"},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) + (c.header ? " with header" : ""));
        std::string path = dir.write("blank.csv", c.bytes);
        for (const char *mode : {"RS", "RR"}) {
            DtfTable r(path, c.header ? "1" : "0");
            ASSERT_EQ(r.open(mode), 1) << DAT_GetStatusMessage(r.h);
            EXPECT_EQ(DAT_GetTableFieldCount(r.h), 0);
            EXPECT_EQ(DAT_ReadRecord(r.h), 0);
        }
        // Opened to append and closed with nothing written: as an empty
        // file, which takes the header alone.
        {
            DtfTable t(path, c.header ? "1" : "0");
            t.define("Name");
            t.define("Town");
            ASSERT_EQ(t.open("AS"), 1) << DAT_GetStatusMessage(t.h);
            ASSERT_EQ(DAT_CloseTable(t.h), 1) << DAT_GetStatusMessage(t.h);
        }
        std::string before = c.after;
        EXPECT_EQ(readBytes(path), c.header ? before.substr(0, before.find("Ann")) : std::string(c.bytes));
        for (const char *mode : {"AS", "AR"}) {
            SCOPED_TRACE(mode);
            path = dir.write("blank.csv", c.bytes);
            {
                DtfTable t(path, c.header ? "1" : "0");
                t.define("Name");
                t.define("Town");
                ASSERT_EQ(t.open(mode), 1) << DAT_GetStatusMessage(t.h);
                t.set(1, "Ann");
                t.set(2, "Leeds");
                ASSERT_EQ(DAT_WriteRecord(t.h), 1) << DAT_GetStatusMessage(t.h);
                ASSERT_EQ(DAT_CloseTable(t.h), 1) << DAT_GetStatusMessage(t.h);
            }
            EXPECT_EQ(readBytes(path), c.after);
        }
    }
    // Two line ends are a blank record followed by the end, as before.
    DtfTable two(dir.write("two.csv", "\n\n"), "0");
    ASSERT_EQ(two.open("RS"), 1) << DAT_GetStatusMessage(two.h);
    EXPECT_EQ(DAT_GetTableFieldCount(two.h), 1);
}

// A record added after a last record that opens a quote it never closes
// would be read as part of that record's value: such a file takes none and
// stays as it was; one whose quotes are all closed takes records after a
// value holding a line end, and reads back each as written.
TEST(DtfDriver, AnAppendAfterAQuoteNeverClosedIsRefused) {
    struct Case {
        const char *what, *bytes;
        bool taken;
    } cases[] = {
        {"never closed, crlf", "a,\"P\"\r\nb,\"Q\r\n", false},
        {"never closed, lf", "a,\"P\"\nb,\"Q\n", false},
        {"never closed, no line end at the end", "a,\"P\"\r\nb,\"Q", false},
        {"never closed, holding a line end", "a,\"P\"\nb,\"Q\nR\n", false},
        {"closed, holding a line end", "a,\"P\"\r\nb,\"Q\r\nR\"\r\n", true},
        {"closed by the file's last byte", "a,\"P\"\r\nb,\"Q\"", true},
        {"a quote inside an unquoted field", "a,\"P\"\r\nb,Q\"\r\n", true},
    };
    ScratchDir dir;
    for (const Case &c : cases)
        for (const char *mode : {"AS", "AR"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode);
            std::string path = dir.write("q.csv", c.bytes);
            {
                DtfTable t(path);
                int opened = t.open(mode);
                if (!c.taken) {
                    EXPECT_EQ(opened, 0);
                    EXPECT_EQ(DAT_GetStatus(t.h), 10);
                    EXPECT_NE(std::string(DAT_GetStatusMessage(t.h)).find("opens a quote it never closes"),
                              std::string::npos)
                        << DAT_GetStatusMessage(t.h);
                    EXPECT_EQ(readBytes(path), c.bytes);
                    continue;
                }
                ASSERT_EQ(opened, 1) << DAT_GetStatusMessage(t.h);
                t.set(1, "c");
                t.set(2, "d");
                ASSERT_EQ(DAT_WriteRecord(t.h), 1) << DAT_GetStatusMessage(t.h);
            }
            DtfTable r(path);
            ASSERT_EQ(r.open("RS"), 1);
            std::string last;
            int n = 0;
            while (DAT_ReadRecord(r.h) == 1) {
                ++n;
                last = r.value(1) + "|" + r.value(2);
            }
            EXPECT_EQ(n, 3);
            EXPECT_EQ(last, "c|d");
        }
}

TEST(DtfDriver, CloseDatabaseClosesTheOpenTable) {
    ScratchDir dir, idx;
    setenv("IDXPATH", idx.path.c_str(), 1);
    std::string path = dir.file("c.csv");
    {
        DtfTable t(path, "1");
        t.define("Only");
        ASSERT_EQ(t.open("WR"), 1);
        t.set(1, "v");
        ASSERT_EQ(DAT_WriteRecord(t.h), 1);
        EXPECT_EQ(openFilesIn(idx), 1u);
        ASSERT_EQ(DAT_CloseDatabase(t.h), 1);
        EXPECT_EQ(openFilesIn(idx), 0u);
        EXPECT_EQ(DAT_GetDBState(t.h), 0);
    }
    unsetenv("IDXPATH");
    EXPECT_EQ(readBytes(path), "Only\r\nv\r\n");
}

TEST(DtfDriver, PercentDone) {
    ScratchDir dir;
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += "r\r\n";
    DtfTable t(dir.write("p.csv", bytes));
    ASSERT_EQ(t.open("RR"), 1);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    char buf[8];
    ASSERT_EQ(DAT_GetProperty(t.h, "PercentDone", buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "250");
}

// More records than the index cache holds in memory: every record read
// again by number has the checksum it had when read in sequence.
TEST(DtfDriver, ShuffledRereadAcrossPageEviction) {
    ScratchDir dir, idx;
    setenv("IDXPATH", idx.path.c_str(), 1);
    const int n = 270000;
    std::string bytes;
    bytes.reserve((size_t)n * 24);
    for (int i = 0; i < n; ++i)
        bytes += std::to_string(i) + ",\"v" + std::to_string(i * 7) + "\"," + std::string((size_t)(i % 13), 'x') + "\r\n";
    std::string path = dir.write("big.csv", bytes);
    {
        DtfTable t(path);
        ASSERT_EQ(t.open("RR"), 1);
        std::vector<unsigned long> crc(n + 1);
        for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(DAT_ReadRecord(t.h), 1);
            crc[(size_t)i] = DAT_GetRecordCRC32(t.h);
        }
        EXPECT_EQ(DAT_ReadRecord(t.h), 0);
        EXPECT_EQ(DAT_GetRecordCount(t.h, 0), n);
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i)
            order[(size_t)i] = i + 1;
        std::shuffle(order.begin(), order.end(), std::mt19937(12345));
        for (int k : order) {
            ASSERT_EQ(DAT_MoveToRecord(t.h, k), 1);
            ASSERT_EQ(DAT_GetRecordCRC32(t.h), crc[(size_t)k]) << k;
        }
        EXPECT_EQ(openFilesIn(idx), 1u);
    }
    EXPECT_EQ(openFilesIn(idx), 0u);
    unsetenv("IDXPATH");
}

} // namespace

namespace {

// Records are written in blocks: a move reads what was just written, and a
// file that refuses the data fails the close.
TEST(DtfDriver, BufferedWritesReadBackAndFailAtClose) {
    ScratchDir dir;
    DtfTable t(dir.file("b.csv"));
    t.define("A");
    ASSERT_EQ(t.open("WR"), 1);
    for (const char *v : {"r1", "r2", "r3"}) {
        t.set(1, v);
        ASSERT_EQ(DAT_WriteRecord(t.h), 1);
    }
    ASSERT_EQ(DAT_MoveToRecord(t.h, 2), 1);
    EXPECT_EQ(t.value(1), "r2");
    ASSERT_EQ(DAT_CloseTable(t.h), 1);
    EXPECT_EQ(readBytes(dir.file("b.csv")), "r1\r\nr2\r\nr3\r\n");

    DtfTable full("/dev/full");
    full.define("A");
    ASSERT_EQ(full.open("WS"), 1);
    full.set(1, "lost");
    EXPECT_EQ(DAT_WriteRecord(full.h), 1);
    EXPECT_EQ(DAT_CloseTable(full.h), 0);
    EXPECT_EQ(DAT_GetStatus(full.h), 10);
    EXPECT_EQ(DAT_GetRawSystemStatus(full.h), ENOSPC);
    EXPECT_EQ(DAT_CloseTable(full.h), 1);

    // A disk that fills part way: every write after the failure fails too.
    DtfTable part(dir.file("part.csv"));
    part.define("A");
    ASSERT_EQ(part.open("WS"), 1);
    int ok = 0;
    {
        FileSizeLimit limit(150000);
        const std::string value(60, 'p');
        bool failed = false;
        for (int i = 0; i < 4000; ++i) {
            part.set(1, value);
            int r = DAT_WriteRecord(part.h);
            if (r == 1 && !failed) {
                ++ok;
                continue;
            }
            ASSERT_EQ(r, 0) << "record " << i << " after the failure";
            EXPECT_EQ(DAT_GetStatus(part.h), 10);
            failed = true;
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(DAT_CloseTable(part.h), 0);
    }
    std::string bytes = readBytes(dir.file("part.csv"));
    EXPECT_EQ(bytes.size() % 62, 0u) << "whole records only";
    EXPECT_LE(bytes.size() / 62, (size_t)ok);
}

// A disk full part way or from the start, with and without a header line,
// in a new file and appending: the writes fail from the first failure on,
// the close reports it, and the file reads back with whole records only
// (those there before untouched).
TEST(DtfDriver, AFullDiskLeavesAFileThatReadsBack) {
    const std::string value(60, 'p');
    struct Case {
        const char *header, *mode;
        std::string existing;
        rlim_t limit;
    } cases[] = {{"0", "WS", "", 150000}, {"1", "WS", "", 150000}, {"0", "WS", "", 0},
                 {"1", "WS", "", 0},      {"1", "WS", "", 3},      {"0", "AS", "old\r\n", 150000},
                 {"1", "AS", "A\r\nold\r\n", 0}};
    for (const Case &c : cases) {
        std::string what = std::string("header ") + c.header + " " + c.mode + " limit " + std::to_string(c.limit) +
                           (c.existing.empty() ? "" : " appending");
        ScratchDir dir;
        std::string path = dir.write("full.csv", c.existing);
        {
            DtfTable t(path, c.header);
            if (c.existing.empty())
                t.define("A"); // else the file's own field
            ASSERT_EQ(t.open(c.mode), 1) << what;
            FileSizeLimit limit(c.limit > c.existing.size() ? c.limit : c.existing.size());
            bool failed = false;
            for (int i = 0; i < 4000; ++i) {
                t.set(1, value);
                int r = DAT_WriteRecord(t.h);
                if (r == 1 && !failed)
                    continue;
                ASSERT_EQ(r, 0) << what << " record " << i << " after the failure";
                EXPECT_EQ(DAT_GetStatus(t.h), 10) << what;
                EXPECT_EQ(DAT_GetRawSystemStatus(t.h), EFBIG) << what;
                failed = true;
            }
            ASSERT_TRUE(failed) << what;
            EXPECT_EQ(DAT_CloseTable(t.h), 0) << what;
            EXPECT_EQ(DAT_GetStatus(t.h), 10) << what;
            EXPECT_EQ(DAT_GetRawSystemStatus(t.h), EFBIG) << what;
        }
        std::string bytes = readBytes(path);
        ASSERT_EQ(bytes.compare(0, c.existing.size(), c.existing), 0) << what;
        std::string added = bytes.substr(c.existing.size());
        if (*c.header == '1' && c.existing.empty() && !added.empty()) {
            ASSERT_EQ(added.compare(0, 3, "A\r\n"), 0) << what;
            added.erase(0, 3);
        }
        EXPECT_EQ(added.size() % 62, 0u) << what << ": whole records only";
        DtfTable r(path, c.header);
        if (bytes.empty())
            r.define("A"); // a file the disk took nothing of has no fields of its own
        ASSERT_EQ(r.open("RS"), 1) << what << ": " << DAT_GetStatusMessage(r.h);
        size_t n = 0;
        while (DAT_ReadRecord(r.h) == 1)
            EXPECT_EQ(r.value(1), n++ < (c.existing.empty() ? 0u : 1u) ? "old" : value) << what;
        EXPECT_EQ(DAT_GetStatus(r.h), 13) << what << ": " << DAT_GetStatusMessage(r.h);
        EXPECT_EQ(n, added.size() / 62 + (c.existing.empty() ? 0 : 1)) << what;
    }
}

// A value the reader could not take back (over 4,095 bytes) is refused
// with "The field was too long" naming the field, and nothing is written.
TEST(DtfDriver, ValueTooLongToReadBackIsRefused) {
    ScratchDir dir;
    DtfTable t(dir.file("long.csv"));
    t.define("A");
    t.define("B");
    ASSERT_EQ(t.open("WS"), 1);
    t.set(1, "a");
    t.set(2, std::string(4095, 'b'));
    ASSERT_EQ(DAT_WriteRecord(t.h), 1) << "the longest value that reads back";
    t.set(2, std::string(4096, 'b'));
    EXPECT_EQ(DAT_WriteRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 16);
    flddesc d{};
    EXPECT_EQ(DAT_GetFieldInError(t.h, &d), 1);
    EXPECT_STREQ(d.name, "B");
    ASSERT_EQ(DAT_CloseTable(t.h), 1);
    EXPECT_EQ(readBytes(dir.file("long.csv")), "a," + std::string(4095, 'b') + "\r\n");
}

} // namespace

namespace {

// A file that cannot be read is a read failure with the system error, not
// an empty table.
TEST(DtfDriver, AFailingReadIsStatus10) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    for (const char *mode : {"RS", "RR"}) {
        DtfTable t(dir.file("sub"));
        t.define("A");
        // The first line is read when the table opens.
        EXPECT_EQ(t.open(mode), 0) << mode;
        EXPECT_EQ(DAT_GetStatus(t.h), 10) << mode << " " << DAT_GetStatusMessage(t.h);
        EXPECT_EQ(DAT_GetRawSystemStatus(t.h), EISDIR) << mode;
    }
}

} // namespace

namespace {

// Moving past the last record, or to any record of a table that has only its
// header line, is the end of the file rather than a failed read.
TEST(DtfDriver, MovesPastTheLastRecordAreEndOfFile) {
    ScratchDir dir;
    struct Case {
        const char *bytes, *header;
        long to;
    } cases[] = {
        {"Name,Town\r\n", "1", DAT_MOVE_FIRST}, {"Name,Town\r\n", "1", 1}, {"Name,Town\r\n", "1", DAT_MOVE_LAST},
        {"a,b\r\nc,d\r\n", "0", 3},             {"N\r\na\r\nb\r\n", "1", 3},
    };
    for (const Case &c : cases) {
        DtfTable t(dir.write("m.csv", c.bytes), c.header);
        ASSERT_EQ(t.open("RR"), 1) << c.bytes;
        EXPECT_EQ(DAT_MoveToRecord(t.h, c.to), 0) << c.bytes << " " << c.to;
        EXPECT_EQ(DAT_GetStatus(t.h), 13) << c.bytes << " " << c.to << " " << DAT_GetStatusMessage(t.h);
        EXPECT_EQ(DAT_IsEOF(t.h), 1) << c.bytes << " " << c.to;
        if (c.to == 3) {
            ASSERT_EQ(DAT_MoveToRecord(t.h, 1), 1) << c.bytes;
            EXPECT_EQ(t.value(1), "a");
        }
    }
}

// A record reads the same read in order and read by number, also the last
// one when its last field opens a quote never closed: the line end that
// ends the file is no part of its value.
TEST(DtfDriver, ARecordReadsTheSameInEveryMode) {
    using V = std::vector<std::string>;
    struct Case {
        const char *what, *bytes;
        V records; // values joined with '|', a quoted one marked Q:
    } cases[] = {
        {"closed, crlf", "a,\"P\"\r\nb,\"Q\"\r\n", {"a|Q:P", "b|Q:Q"}},
        {"closed, lf", "a,\"P\"\nb,\"Q\"\n", {"a|Q:P", "b|Q:Q"}},
        {"closed, no line end at the end", "a,\"P\"\r\nb,\"Q\"", {"a|Q:P", "b|Q:Q"}},
        {"closed, holding a line end", "a,\"P\"\r\nb,\"Q\r\n\"\r\n", {"a|Q:P", "b|Q:Q\r\n"}},
        {"never closed, crlf", "a,\"P\"\r\nb,\"Q\r\n", {"a|Q:P", "b|Q:Q"}},
        {"never closed, lf", "a,\"P\"\nb,\"Q\n", {"a|Q:P", "b|Q:Q"}},
        {"never closed, no line end at the end", "a,\"P\"\r\nb,\"Q", {"a|Q:P", "b|Q:Q"}},
        {"never closed, holding a line end", "a,\"P\"\nb,\"Q\nR\n", {"a|Q:P", "b|Q:Q\nR"}},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        std::string path = dir.write("m.csv", c.bytes);
        for (const char *mode : {"RS", "RR"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode);
            DtfTable t(path);
            ASSERT_EQ(t.open(mode), 1) << DAT_GetStatusMessage(t.h);
            V got;
            while (DAT_ReadRecord(t.h) == 1) {
                std::string row;
                for (int i = 1; i <= DAT_GetTableFieldCount(t.h); ++i) {
                    char name[16];
                    snprintf(name, sizeof name, "Field%d", i);
                    row += (i > 1 ? "|" : "") + std::string(DAT_IsFieldQuoted(t.h, name) ? "Q:" : "") + t.value(i);
                }
                got.push_back(row);
            }
            EXPECT_EQ(DAT_GetStatus(t.h), 13) << DAT_GetStatusMessage(t.h);
            EXPECT_EQ(got, c.records);
        }
    }
}

} // namespace

namespace {

// A table opened to be read by number learns its records as it reads them:
// its count, asked at any time, is the whole file's, moves to the last
// record and on from the end are as for a file indexed at once, and records
// added while it is read are not among them.
TEST(DtfDriver, TheCountWhileTheRecordsAreReadIsTheWholeFiles) {
    ScratchDir dir;
    std::string bytes = "Name,N\r\n";
    const int n = 6000;
    for (int i = 1; i <= n; ++i)
        bytes += "r" + std::to_string(i) + "," + std::to_string(i * 3) + "\r\n";
    std::string path = dir.write("c.csv", bytes);
    {
        DtfTable t(path, "1");
        ASSERT_EQ(t.open("RR"), 1);
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(DAT_GetRecordCount(t.h, 0), n);
        int read = 3;
        while (DAT_ReadRecord(t.h) == 1)
            ++read;
        EXPECT_EQ(read, n);
        EXPECT_EQ(DAT_GetRecordNumber(t.h), n);
        ASSERT_EQ(DAT_MoveToRecord(t.h, 4321), 1);
        EXPECT_EQ(t.value(1), "r4321");
    }
    for (long to : {(long)DAT_MOVE_LAST, (long)DAT_MOVE_END, 5000L}) {
        DtfTable t(path, "1");
        ASSERT_EQ(t.open("RR"), 1);
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        ASSERT_EQ(DAT_MoveToRecord(t.h, to), 1) << to;
        if (to == DAT_MOVE_END) {
            EXPECT_EQ(DAT_GetRecordNumber(t.h), n + 1);
            EXPECT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_PREV), 1);
        }
        EXPECT_EQ(t.value(1), to == 5000L ? "r5000" : "r" + std::to_string(n)) << to;
        EXPECT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_NEXT), to == 5000L ? 1 : 0) << to;
        EXPECT_EQ(DAT_GetRecordCount(t.h, 0), n);
    }
    {
        DtfTable t(path, "1");
        ASSERT_EQ(t.open("RR"), 1);
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        std::ofstream(path, std::ios::binary | std::ios::app) << "late,1\r\n";
        int read = 1;
        while (DAT_ReadRecord(t.h) == 1)
            ++read;
        EXPECT_EQ(read, n);
        EXPECT_EQ(DAT_GetRecordCount(t.h, 0), n);
        EXPECT_EQ(DAT_MoveToRecord(t.h, n + 1), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 13);
    }
}

} // namespace
