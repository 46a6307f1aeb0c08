// Field descriptions, field values and the record checksum.
#include "dataaccess/datcrc.h"
#include "dataaccess/datframe.h"
#include "testutil.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// A handle with a named table whose fields may be defined.
struct Defining {
    db *h;
    explicit Defining(const char *path = "fields.csv") {
        DAT_Initialise();
        h = DAT_CreateDB();
        EXPECT_EQ(DAT_SetDBType(h, "DTF"), 1);
        EXPECT_EQ(DAT_SetProperty(h, "Pathname", path, 0), 1);
        EXPECT_EQ(DAT_OpenDatabase(h), 1);
        EXPECT_EQ(DAT_SetProperty(h, "Tablename", "*", 0), 1);
    }
    ~Defining() {
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    dbstate *st() { return h->state; }
    std::string name(int n) {
        flddesc d{};
        if (!DAT_GetFieldInfo(h, n, nullptr, &d))
            return "<none>";
        return d.name;
    }
    datfield *field(int n) { return st()->fields[(size_t)n - 1]; }
};

TEST(DatFields, CreateNamesAndNumbering) {
    Defining t;
    ASSERT_EQ(DAT_CreateField(t.h, 0, "  Name  "), 1);
    EXPECT_EQ(t.name(1), "Name");
    EXPECT_EQ(DAT_CreateField(t.h, 0, "NAME"), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 35);
    EXPECT_STREQ(DAT_GetStatusMessage(t.h), "The field definition could not be processed:\nField already exists: NAME");
    ASSERT_EQ(DAT_CreateField(t.h, 0, "Town"), 1);
    ASSERT_EQ(DAT_CreateField(t.h, 0, "Post"), 1);
    EXPECT_EQ(DAT_CreateField(t.h, 5, "Five"), 0);
    EXPECT_STREQ(DAT_GetStatusMessage(t.h),
                 "The field definition could not be processed:\nIllegal attempt to define field 5, only 3 exist");
    ASSERT_EQ(DAT_CreateField(t.h, 4, "Four"), 1);
    ASSERT_EQ(DAT_CreateField(t.h, 2, "Two"), 1);
    EXPECT_EQ(t.name(2), "Two");
    EXPECT_EQ(t.name(3), "Town");
    EXPECT_EQ(t.name(5), "Four");
    EXPECT_EQ(DAT_CreateField(t.h, 0, ""), 0);
    EXPECT_EQ(DAT_CreateField(t.h, 0, std::string(65, 'x').c_str()), 0);
    EXPECT_STREQ(t.st()->extraText, "Length of name exceeds limit");
    EXPECT_EQ(DAT_GetTableFieldCount(t.h), 5);
    EXPECT_EQ(DAT_CheckFieldExists(t.h, 0, "town "), 1);
    EXPECT_EQ(DAT_CheckFieldExists(t.h, 6, nullptr), 0);

    EXPECT_EQ(DAT_SetFieldName(t.h, 0, "Town", std::string(65, 'y').c_str()), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 35);
    EXPECT_EQ(DAT_SetFieldName(t.h, 0, "Town", "TOWN"), 1);
    EXPECT_EQ(t.name(3), "Town");
    EXPECT_EQ(DAT_SetFieldName(t.h, 0, "Town", "Post"), 0);
    EXPECT_EQ(DAT_SetFieldName(t.h, 0, "Town", "City"), 1);
    EXPECT_EQ(t.name(3), "City");
    EXPECT_EQ(DAT_RemoveField(t.h, 0, "City"), 1);
    EXPECT_EQ(t.name(3), "Post");
    EXPECT_EQ(DAT_RemoveField(t.h, 9, nullptr), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 15);
}

TEST(DatFields, DefineKeepsNameAndRefusalDropsField) {
    Defining t;
    ASSERT_EQ(DAT_CreateField(t.h, 0, "Name"), 1);
    flddesc d{};
    d.type = DAT_FT_STRING;
    d.length = 30;
    d.nativeType = 9;
    ASSERT_EQ(DAT_DefineField(t.h, 0, "Name", &d), 1);
    EXPECT_STREQ(d.name, "Name");
    EXPECT_EQ(d.nativeType, 0);
    EXPECT_EQ(DAT_DefineField(t.h, 0, "Nope", &d), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 14);
    EXPECT_EQ(DAT_DefineField(t.h, 4, nullptr, &d), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 15);
    EXPECT_EQ(t.name(1), "Name");

    // A driver that refuses definitions, naming the field.
    datmodops ops = *t.st()->module->ops;
    ops.DefineField = [](dbstate *st, datfield *f) -> int { datRaiseField(st, 30, f); };
    datmodule refusing = *t.st()->module;
    refusing.ops = &ops;
    datmodule *real = t.st()->module;
    t.st()->module = &refusing;
    ASSERT_EQ(DAT_CreateField(t.h, 0, "Size"), 1);
    EXPECT_EQ(DAT_DefineField(t.h, 0, "Size", &d), 0);
    EXPECT_STREQ(DAT_GetStatusMessage(t.h), "The field has not been given a size: field\n'Size'");
    flddesc e{};
    EXPECT_EQ(DAT_GetFieldInError(t.h, &e), 1);
    EXPECT_STREQ(e.name, "Size");
    EXPECT_EQ(e.length, 30);
    EXPECT_EQ(DAT_GetFieldInError(t.h, &e), 0);
    EXPECT_STREQ(e.name, "");
    EXPECT_EQ(DAT_GetTableFieldCount(t.h), 1);
    t.st()->module = real;
}

TEST(DatFields, CopyFieldDefLeavesSourceAlone) {
    Defining src("src.csv"), dst("dst.csv");
    ASSERT_EQ(DAT_CreateField(src.h, 0, "  Postcode"), 1);
    flddesc d{};
    d.type = DAT_FT_STRING;
    d.length = 8;
    ASSERT_EQ(DAT_DefineField(src.h, 1, nullptr, &d), 1);
    ASSERT_EQ(DAT_CopyFieldDef(dst.h, 0, src.h, 1), 1);
    EXPECT_STREQ(DAT_GetAction(dst.h), "CopyFieldDef 'src'/1->'dst'/0");
    EXPECT_EQ(dst.name(1), "Postcode");
    EXPECT_EQ(dst.field(1)->desc.length, 8);
    EXPECT_EQ(DAT_CopyFieldDef(dst.h, 0, src.h, 1), 0);
    EXPECT_EQ(DAT_GetStatus(dst.h), 35);
    EXPECT_EQ(DAT_CopyFieldDef(dst.h, 0, src.h, 2), 0);
    EXPECT_EQ(DAT_GetStatus(dst.h), 15);
    EXPECT_EQ(src.name(1), "Postcode");
}

TEST(DatFields, TypeTexts) {
    struct Case {
        unsigned char type;
        const char *text;
    } cases[] = {{1, "Boolean"},         {2, "Byte"},   {3, "16-bit integer"},   {4, "32-bit integer"},
                 {5, "String"},          {254, "Memo"}, {255, "Unhandled type"}, {7, "Unknown type: 07"},
                 {0, "Unknown type: 00"}, {100, "Unknown type: 100"}};
    for (const Case &c : cases)
        EXPECT_STREQ(DAT_FieldTypeText(c.type), c.text);
}

// A table open for writing with the given fields, for value tests.
struct Values {
    ScratchDir dir;
    DtfTable t{dir.file("v.csv")};
    explicit Values(std::initializer_list<const char *> names) {
        for (const char *n : names)
            t.define(n);
        EXPECT_EQ(t.open("WS"), 1);
    }
    dbstate *st() { return t.h->state; }
    datfield *field(int n) { return st()->fields[(size_t)n - 1]; }
};

TEST(DatValues, InlineAndLongText) {
    Values v({"A"});
    datfield *f = v.field(1);
    v.t.set(1, std::string(255, 'a'));
    EXPECT_EQ(f->longText, nullptr);
    EXPECT_EQ(f->desc.valueLength, 255);
    v.t.set(1, std::string(256, 'b'));
    ASSERT_NE(f->longText, nullptr);
    EXPECT_EQ(f->longCap, 257u);
    EXPECT_EQ(v.t.value(1), std::string(256, 'b'));
    v.t.set(1, std::string(10, 'c'));
    EXPECT_EQ(f->longText, nullptr);
    EXPECT_EQ(v.t.value(1), "cccccccccc");

    char buf[11];
    int len = 0;
    EXPECT_EQ(DAT_GetStringField(v.t.h, 1, nullptr, nullptr, (intptr_t)&len), 1);
    EXPECT_EQ(len, 10);
    v.t.h->errJumpArmed = 1; // a too-small buffer must not jump
    EXPECT_EQ(DAT_GetStringField(v.t.h, 1, nullptr, buf, 10), 0);
    v.t.h->errJumpArmed = 0;
    EXPECT_EQ(DAT_GetStatus(v.t.h), 12);
    EXPECT_EQ(DAT_GetStringField(v.t.h, 0, "a", buf, 11), 1);
    EXPECT_STREQ(buf, "cccccccccc");
    EXPECT_EQ(DAT_GetStringField(v.t.h, 0, "zz", buf, 11), 0);
    EXPECT_EQ(DAT_GetStatus(v.t.h), 14);
}

TEST(DatValues, NumbersFormatIntoTheirOwnText) {
    Values v({"I", "J", "K"});
    v.field(1)->desc.type = DAT_FT_INT32;
    v.field(1)->value.i32 = -5;
    v.field(2)->desc.type = DAT_FT_INT64;
    v.field(2)->value.i64 = INT64_MIN;
    v.field(3)->desc.type = DAT_FT_SINGLE;
    const char *a = nullptr, *b = nullptr;
    ASSERT_EQ(DAT_GetStringField(v.t.h, 1, nullptr, &a, -1), 1);
    ASSERT_EQ(DAT_GetStringField(v.t.h, 2, nullptr, &b, -1), 1);
    EXPECT_STREQ(a, "-5");
    EXPECT_STREQ(b, "-9223372036854775808");
    EXPECT_EQ(DAT_CanGetStringField(v.t.h, 1, nullptr), 11);
    EXPECT_EQ(DAT_CanGetStringField(v.t.h, 2, nullptr), 21);
    EXPECT_EQ(DAT_CanGetStringField(v.t.h, 3, nullptr), 0);
    char buf[8];
    EXPECT_EQ(DAT_GetStringField(v.t.h, 3, nullptr, buf, 8), 0); // no text
    EXPECT_EQ(DAT_GetStatus(v.t.h), 0);
}

TEST(DatValues, RecordChecksum) {
    Values v({"A", "B"});
    auto crcOf = [&](const std::string &a, const std::string &b) {
        v.t.set(1, a);
        v.t.set(2, b);
        return DAT_GetRecordCRC32(v.t.h);
    };
    EXPECT_EQ(crcOf("123456789", ""), 0xCBF43926ul);
    EXPECT_EQ(crcOf("AB", "C"), crcOf("A", "BC"));
    EXPECT_EQ(crcOf("", ""), 0ul);
    EXPECT_EQ(DAT_GetStatus(v.t.h), 0);
    // Long texts, on both sides of the size in which texts are gathered.
    for (size_t a : {4000u, 4095u, 4096u, 4097u, 9000u}) {
        std::string first(a, 'a'), second(200, 'b');
        std::string joined = first + second;
        EXPECT_EQ(crcOf(first, second), crc32(0, (const Bytef *)joined.data(), (uInt)joined.size())) << a;
    }
    // A value ends at a NUL, short or long.
    using namespace std::string_literals;
    EXPECT_EQ(crcOf("12\0xx"s, "3456789"), 0xCBF43926ul);
    EXPECT_EQ(crcOf(std::string(5000, 'a') + "\0b"s, "c"), crcOf(std::string(5000, 'a'), "c"));
    EXPECT_EQ(crcOf("\0"s, "\0"s), 0ul);
    v.field(1)->desc.type = DAT_FT_INT32;
    v.field(1)->value.i32 = 7;
    v.field(1)->valueFlags = 0; // a number value, no longer the text set above
    v.t.set(2, "");
    EXPECT_EQ(DAT_GetRecordCRC32(v.t.h), crc32(0, (const Bytef *)"7", 1));
    v.field(2)->desc.type = DAT_FT_DOUBLE; // no text: skipped
    EXPECT_EQ(DAT_GetRecordCRC32(v.t.h), crc32(0, (const Bytef *)"7", 1));
}

// Many short values: every length up to the inline size, NULs on and off
// sixteen-byte bounds, texts shorter than what a field held before, and the
// gathered texts filling their buffer more than once.
TEST(DatValues, ChecksumOfManyShortValues) {
    Values v({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T"});
    using namespace std::string_literals;
    std::vector<std::vector<std::string>> records;
    for (size_t base : {0u, 1u, 14u, 15u, 16u, 17u, 200u, 235u, 236u, 240u}) {
        records.emplace_back();
        for (size_t i = 0; i < 20; ++i)
            records.back().push_back(std::string(std::min<size_t>(base + i, 255), (char)('a' + i)));
    }
    records.push_back({"0123456789abcdef\0x"s, "0123456789abcde\0"s, "\0"s, "ab\0cd"s, std::string(31, 'z') + "\0"s});
    for (const auto &values : records) {
        std::string joined;
        for (size_t i = 0; i < 20; ++i) {
            v.t.set((int)i + 1, std::string(255, '#')); // what the fields held before
            std::string text = i < values.size() ? values[i] : "";
            v.t.set((int)i + 1, text);
            joined += text.substr(0, text.find('\0'));
        }
        EXPECT_EQ(DAT_GetRecordCRC32(v.t.h), crc32(0, (const Bytef *)joined.data(), (uInt)joined.size()))
            << values[0].size();
    }
}

// The record checksum is stored by the read and compared by the write, and
// runs before this one hold zlib's values: every length and alignment of the
// eight- and sixteen-byte steps and their tail, up to several folds of
// sixteen, and a sum continued piece by piece.
TEST(DatValues, ChecksumIsZlibs) {
    std::string bytes(300, '\0');
    uint32_t seed = 12345;
    for (char &ch : bytes) {
        seed = seed * 1103515245u + 12345u;
        ch = (char)(seed >> 16);
    }
    for (size_t at = 0; at < 8; ++at)
        for (size_t n = 0; n + at <= 200; ++n) {
            const char *p = bytes.data() + at;
            EXPECT_EQ(datCrc32(0, p, n), crc32(0, (const Bytef *)p, (uInt)n)) << at << " " << n;
        }
    uint32_t crc = 0;
    uLong expected = crc32(0L, Z_NULL, 0);
    for (size_t from = 0, step = 1; from < bytes.size(); from += step, step = step * 3 % 17 + 1) {
        size_t n = std::min(step, bytes.size() - from);
        crc = datCrc32(crc, bytes.data() + from, n);
        expected = crc32(expected, (const Bytef *)bytes.data() + from, (uInt)n);
        ASSERT_EQ(crc, expected) << from;
    }
}

TEST(DatValues, CopyField) {
    Values src({"A", "N", "D"}), dst({"X", "Y"});
    src.t.set(1, std::string(300, 'q'), 1);
    ASSERT_EQ(DAT_CopyField(dst.t.h, 1, nullptr, src.t.h, 0, "A"), 1);
    EXPECT_EQ(dst.t.value(1), std::string(300, 'q'));
    EXPECT_EQ(dst.field(1)->valueFlags & DAT_VF_QUOTED, DAT_VF_QUOTED);
    src.field(2)->desc.type = DAT_FT_INT32;
    src.field(2)->value.i32 = 42;
    dst.field(2)->desc.type = DAT_FT_INT32;
    ASSERT_EQ(DAT_CopyField(dst.t.h, 2, nullptr, src.t.h, 2, nullptr), 1);
    EXPECT_EQ(dst.t.value(2), "42");
    src.field(3)->desc.type = DAT_FT_DOUBLE;
    EXPECT_EQ(DAT_CopyField(dst.t.h, 2, nullptr, src.t.h, 3, nullptr), 0);
    EXPECT_EQ(DAT_GetStatus(dst.t.h), 21);
    EXPECT_EQ(DAT_CopyField(dst.t.h, 2, nullptr, src.t.h, 0, "Nope"), 0);
    EXPECT_EQ(DAT_GetStatus(dst.t.h), 14);
}

// A copy the library refuses leaves the destination empty, whatever the
// earlier record put there (short or long): a record never goes on with
// another record's value. A destination that does not exist is left alone.
TEST(DatValues, ARefusedCopyLeavesTheDestinationEmpty) {
    Values src({"A", "N"}), dst({"X", "Y"});
    src.field(2)->desc.type = DAT_FT_DOUBLE; // a number without a value
    const struct {
        int srcNumber;
        const char *srcName;
        int status;
    } cases[] = {
        {0, "Nope", 14}, // no such source field by name
        {9, nullptr, 15}, // ... by number
        {2, nullptr, 21}, // a value that cannot be copied
    };
    for (const auto &c : cases)
        for (size_t earlier : {5, 300}) {
            SCOPED_TRACE(std::to_string(c.status) + " after " + std::to_string(earlier) + " characters");
            dst.t.set(2, std::string(earlier, 'e'));
            EXPECT_EQ(DAT_CopyField(dst.t.h, 0, "Y", src.t.h, c.srcNumber, c.srcName), 0);
            EXPECT_EQ((int)DAT_GetStatus(dst.t.h), c.status);
            EXPECT_EQ(dst.t.value(2), "");
        }
    dst.t.set(2, "kept");
    EXPECT_EQ(DAT_CopyField(dst.t.h, 0, "Gone", src.t.h, 0, "Nope"), 0);
    EXPECT_EQ(dst.t.value(2), "kept");
}

// A copy's action names the target field as given and both tables' paths,
// whether it failed or went through, and whatever the caller or the source
// did after it: the source reopened on another file, the name's buffer
// reused. A later call's own action replaces it.
TEST(DatValues, CopyFieldActionNamesFieldAndPaths) {
    Values src({"A", "N"}), dst({"X", "Y"});
    const std::string from = src.st()->path, to = dst.st()->path;
    src.field(2)->desc.type = DAT_FT_DOUBLE;
    struct Case {
        int number;
        const char *name;
        bool withSource;
        int srcNumber;
        const char *srcName;
        int result, status;
        std::string action;
    } cases[] = {
        {0, "Y", true, 0, "A", 1, 0, "CopyField 'Y'/0 from <" + from + "> to <" + to + ">"},
        {1, nullptr, true, 1, nullptr, 1, 0, "CopyField ''/1 from <" + from + "> to <" + to + ">"},
        {0, "Y", true, 0, "Nope", 0, 14, "CopyField 'Y'/0 from <" + from + "> to <" + to + ">"},
        {2, nullptr, true, 9, nullptr, 0, 15, "CopyField ''/2 from <" + from + "> to <" + to + ">"},
        {0, "Gone", true, 1, nullptr, 0, 14, "CopyField 'Gone'/0 from <" + from + "> to <" + to + ">"},
        {7, nullptr, true, 1, nullptr, 0, 15, "CopyField ''/7 from <" + from + "> to <" + to + ">"},
        {0, "X", true, 2, nullptr, 0, 21, "CopyField 'X'/0 from <" + from + "> to <" + to + ">"},
        {0, "X", false, 1, nullptr, 0, 15, "CopyField 'X'/0 from <> to <" + to + ">"},
    };
    for (const Case &c : cases) {
        std::string name = c.name ? c.name : "";
        EXPECT_EQ(DAT_CopyField(dst.t.h, c.number, c.name ? name.c_str() : nullptr, c.withSource ? src.t.h : nullptr,
                                c.srcNumber, c.srcName),
                  c.result)
            << c.action;
        EXPECT_EQ((int)DAT_GetStatus(dst.t.h), c.status) << c.action;
        name.assign(name.size(), '#');
        EXPECT_EQ(std::string(DAT_GetAction(dst.t.h)), c.action);
    }

    // The text is the one of the copy's moment, asked for after the source
    // was closed and opened on another file.
    ASSERT_EQ(DAT_CopyField(dst.t.h, 0, "Y", src.t.h, 0, "Nope"), 0);
    ASSERT_EQ(DAT_CloseDatabase(src.t.h), 1);
    ScratchDir other;
    ASSERT_EQ(DAT_SetProperty(src.t.h, "Pathname", other.file("o.csv").c_str(), 0), 1);
    ASSERT_EQ(DAT_OpenDatabase(src.t.h), 1);
    ASSERT_NE(std::string(src.st()->path), from);
    EXPECT_EQ(std::string(DAT_GetAction(dst.t.h)), "CopyField 'Y'/0 from <" + from + "> to <" + to + ">");
    dst.t.set(1, "x");
    EXPECT_EQ(std::string(DAT_GetAction(dst.t.h)), "SetFieldData ''/1 in <" + std::string(dst.st()->tableName) +
                                                       "> in <" + to + ">");
}

// Several values in one call land as the same calls one by one would put
// them: by number, cut to their lengths, a null text empty, quoting by
// field, the later of two values for one field; a bad number stops there.
TEST(DatValues, SetSeveralFieldsAtOnce) {
    Values v({"A", "B", "C"});
    v.t.set(3, "old");
    const std::string longText(300, 'l');
    int numbers[] = {1, 2, 1, 3};
    const char *texts[] = {"first", "quoted,text", longText.c_str(), nullptr};
    int lengths[] = {5, 6, 300, 4};
    int quoted[] = {0, 1, 0, 1};
    ASSERT_EQ(DAT_SetStringFields(v.t.h, 4, numbers, texts, lengths, quoted), 1);
    EXPECT_EQ(v.t.value(1), longText);
    EXPECT_EQ(v.t.value(2), "quoted");
    EXPECT_EQ(v.t.value(3), "");
    EXPECT_EQ(v.field(1)->valueFlags & DAT_VF_QUOTED, 0);
    EXPECT_EQ(v.field(2)->valueFlags & DAT_VF_QUOTED, DAT_VF_QUOTED);
    EXPECT_EQ(v.field(3)->valueFlags & DAT_VF_QUOTED, DAT_VF_QUOTED);

    int bad[] = {2, 9, 1};
    const char *more[] = {"two", "nine", "one"};
    int moreLengths[] = {3, 4, 3};
    EXPECT_EQ(DAT_SetStringFields(v.t.h, 3, bad, more, moreLengths, nullptr), 0);
    EXPECT_EQ(DAT_GetStatus(v.t.h), 15);
    EXPECT_EQ(v.t.value(2), "two");
    EXPECT_EQ(v.field(2)->valueFlags & DAT_VF_QUOTED, 0);
    EXPECT_EQ(v.t.value(1), longText);
}

// A number field given its value as text reads back as that text, before
// and after the record is written, and copies as that text.
TEST(DatValues, NumberSetAsTextReadsBackAsText) {
    struct Case {
        uint8_t type;
        const char *text;
    } cases[] = {
        {DAT_FT_INT32, "-92081"}, {DAT_FT_INT16, "-300"}, {DAT_FT_BYTE, "200"},
        {DAT_FT_BOOLEAN, "1"},    {DAT_FT_INT64, "-9000000000"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string path = dir.file("n.csv");
        {
            DtfTable t(path);
            ASSERT_EQ(DAT_CreateField(t.h, 0, "N"), 1);
            flddesc d{};
            d.type = c.type;
            ASSERT_EQ(DAT_DefineField(t.h, 0, "N", &d), 1) << DAT_GetStatusMessage(t.h);
            t.define("S");
            ASSERT_EQ(t.open("WS"), 1);
            t.set(1, c.text);
            EXPECT_EQ(t.value(1), c.text) << (int)c.type;
            Values copy({"X"});
            copy.field(1)->desc.type = c.type;
            ASSERT_EQ(DAT_CopyField(copy.t.h, 1, nullptr, t.h, 1, nullptr), 1);
            EXPECT_EQ(copy.t.value(1), c.text) << (int)c.type;
            ASSERT_EQ(DAT_WriteRecord(t.h), 1);
            EXPECT_EQ(t.value(1), c.text) << (int)c.type;
        }
        EXPECT_EQ(readBytes(path), std::string(c.text) + ",\r\n") << (int)c.type;
    }
}

// Texts set as C strings land as strnlen and DATFLD_NeedsQuoting would
// have them: cut at a NUL, quoted for a quote, a line end or the delimiter
// before that NUL, wherever it stands in its sixteen-byte step, short or
// long, into a field that held a long text or not.
TEST(DatValues, SetTextsCutAtNulAndQuoteAsTheyNeed) {
    Values v({"A", "B"});
    struct Case {
        std::string text;
        int given; // -1: up to the NUL
        int delimiter;
    };
    auto at = [](size_t n, size_t pos, char ch) {
        std::string t(n, 'x');
        t[pos] = ch;
        return t;
    };
    const Case cases[] = {
        {"plain", -1, ','},
        {"", -1, ','},
        {"a,b", -1, ','},
        {"a,b", -1, ';'},
        {"a,b", -1, -1},
        {"say \"hi\"", -1, -1},
        {"say \"hi\"", -1, ';'},
        {"cr\r", -1, ','},
        {"two\nlines", 3, ','}, // the line end is past the given length
        {"two\nlines", 4, ','},
        {at(16, 15, ','), -1, ','},
        {at(17, 16, ','), -1, ','},
        {at(32, 31, '\n'), -1, ','},
        {at(40, 39, '\x00'), 40, '\x00'}, // a NUL delimiter: the NUL ends the value first
        {at(255, 254, '"'), -1, ','},
        {at(256, 255, ','), -1, ','},
        {at(300, 299, ','), -1, ';'},
        {at(20, 17, '\xF0'), -1, 0xF0},
        {std::string("ab\0,d", 5), 5, ','}, // the delimiter after the NUL is not in the value
        {std::string("a,\0d", 4), 4, ','},
        {std::string(20, '\0'), 20, ','},
        {at(18, 17, '\0'), 18, ';'},
    };
    for (const Case &c : cases) {
        for (bool wasLong : {false, true}) {
            if (wasLong)
                v.t.set(1, std::string(300, 'l'));
            else
                v.t.set(1, "short");
            int numbers[] = {1, 2};
            const char *texts[] = {c.text.c_str(), nullptr};
            int lengths[] = {c.given, 3};
            ASSERT_EQ(DAT_SetStringTexts(v.t.h, 2, numbers, texts, lengths, c.delimiter), 1);
            size_t limit = c.given < 0 ? strlen(c.text.c_str()) : (size_t)c.given;
            std::string expected(c.text.c_str(), strnlen(c.text.c_str(), limit));
            int quoted = c.delimiter >= 0 ? DATFLD_NeedsQuoting(expected.c_str(), (char)c.delimiter) : 0;
            EXPECT_EQ(v.t.value(1), expected) << c.text.size() << " " << c.given << " " << wasLong;
            EXPECT_EQ(v.field(1)->desc.valueLength, (int)expected.size());
            EXPECT_EQ((v.field(1)->valueFlags & DAT_VF_QUOTED) != 0, quoted != 0)
                << c.text.size() << " " << c.given << " " << c.delimiter;
            EXPECT_EQ(v.t.value(2), "");
        }
    }
    // Every short length, from another text and from the field's own text
    // one byte on (the two overlap).
    for (int n = 0; n <= 34; ++n) {
        std::string text;
        for (int k = 0; k < n; ++k)
            text += (char)('A' + k % 26);
        v.t.set(1, std::string(40, '#'));
        int numbers[] = {1};
        const char *texts[] = {text.c_str()};
        int lengths[] = {n % 2 ? -1 : n};
        ASSERT_EQ(DAT_SetStringTexts(v.t.h, 1, numbers, texts, lengths, ','), 1);
        EXPECT_EQ(v.t.value(1), text) << n;
        const char *own[1] = {};
        int ownLength[1] = {};
        ASSERT_EQ(DAT_GetStringFields(v.t.h, 1, numbers, own, ownLength), 1);
        if (n == 0)
            continue;
        texts[0] = own[0] + 1;
        lengths[0] = n - 1;
        ASSERT_EQ(DAT_SetStringTexts(v.t.h, 1, numbers, texts, lengths, ','), 1);
        EXPECT_EQ(v.t.value(1), text.substr(1)) << n;
    }
    int bad[] = {2, 9};
    const char *more[] = {"two", "nine"};
    int moreLengths[] = {-1, -1};
    EXPECT_EQ(DAT_SetStringTexts(v.t.h, 2, bad, more, moreLengths, ','), 0);
    EXPECT_EQ(DAT_GetStatus(v.t.h), 15);
    EXPECT_EQ(v.t.value(2), "two");
}

// Several values read at once are the places and lengths that one read
// each gives; a bad number fails with the status of a single read.
TEST(DatValues, GetSeveralFieldsAtOnce) {
    Values v({"A", "B", "C"});
    v.t.set(1, "first");
    v.t.set(2, std::string(300, 'b'));
    v.field(3)->desc.type = DAT_FT_INT32;
    v.field(3)->value.i32 = 42;
    int numbers[] = {3, 1, 2, 1};
    const char *texts[4] = {};
    int lengths[4] = {};
    ASSERT_EQ(DAT_GetStringFields(v.t.h, 4, numbers, texts, lengths), 1);
    for (int i = 0; i < 4; ++i) {
        const char *one = nullptr;
        ASSERT_EQ(DAT_GetStringField(v.t.h, numbers[i], nullptr, &one, -1), 1);
        EXPECT_EQ(texts[i], one);
        EXPECT_EQ(lengths[i], (int)strlen(one));
    }
    EXPECT_STREQ(texts[0], "42");
    int bad[] = {1, 7};
    EXPECT_EQ(DAT_GetStringFields(v.t.h, 2, bad, texts, lengths), 0);
    EXPECT_EQ(DAT_GetStatus(v.t.h), 15);
}

// Copied field to field, values land as read and set one by one would put
// them; what cannot be copied that way is declined and left to the caller.
TEST(DatValues, CopyTextsMatchesReadingAndSetting) {
    Values from({"S"});
    Values copied({"T", "U"});
    Values byHand({"T", "U"});
    const std::string texts[] = {"plain", "", "a,b", "line\nend", std::string(15, 'x') + ",", std::string(16, 'y'),
                                 std::string(255, 'z'), std::string(256, 'w') + ",", std::string("nul\0,after", 11)};
    for (const std::string &text : texts) {
        for (bool wasLong : {false, true}) {
            for (int delimiter : {(int)',', -1}) {
                from.t.set(1, text);
                copied.t.set(1, wasLong ? std::string(300, 'l') : "old");
                byHand.t.set(1, wasLong ? std::string(300, 'l') : "old");
                int to[] = {1}, source[] = {1};
                ASSERT_EQ(DAT_CopyStringTexts(copied.t.h, 1, to, from.t.h, source, delimiter), 1);
                const char *read[1] = {};
                int lengths[1] = {};
                ASSERT_EQ(DAT_GetStringFields(from.t.h, 1, source, read, lengths), 1);
                ASSERT_EQ(DAT_SetStringTexts(byHand.t.h, 1, to, read, lengths, delimiter), 1);
                EXPECT_EQ(copied.t.value(1), byHand.t.value(1)) << text.size() << " " << wasLong;
                EXPECT_EQ(copied.field(1)->valueFlags, byHand.field(1)->valueFlags) << text.size() << " " << delimiter;
                EXPECT_EQ(copied.field(1)->desc.valueLength, byHand.field(1)->desc.valueLength);
            }
        }
    }
    int to[] = {1}, source[] = {1}, missing[] = {9};
    EXPECT_EQ(DAT_CopyStringTexts(copied.t.h, 1, to, copied.t.h, source, ','), -1);
    EXPECT_EQ(DAT_CopyStringTexts(copied.t.h, 1, to, from.t.h, missing, ','), -1);
    EXPECT_EQ(DAT_CopyStringTexts(copied.t.h, 1, missing, from.t.h, source, ','), 0);
    EXPECT_EQ(DAT_GetStatus(copied.t.h), 15);
    from.field(1)->desc.type = DAT_FT_INT32; // a number: its text is made on reading
    from.field(1)->valueFlags = 0;
    from.field(1)->value.i32 = 7;
    EXPECT_EQ(DAT_CopyStringTexts(copied.t.h, 1, to, from.t.h, source, ','), -1);
}

TEST(DatValues, NeedsQuoting) {
    EXPECT_EQ(DATFLD_NeedsQuoting("", ','), 0);
    EXPECT_EQ(DATFLD_NeedsQuoting("a,b", ','), 1);
    EXPECT_EQ(DATFLD_NeedsQuoting("a,b", ';'), 0);
    EXPECT_EQ(DATFLD_NeedsQuoting("say \"hi\"", ';'), 1);
    EXPECT_EQ(DATFLD_NeedsQuoting("two\nlines", ','), 1);
    EXPECT_EQ(DATFLD_NeedsQuoting("cr\r", ','), 1);
}

} // namespace
