// The ADO utility layer: names and paths, type maps and variant
// conversions, provider properties and column attributes, error capture.
#include "util/diag.h"
#include "dataaccess/adoutil.h"
#include "dataaccess/datado.h"
#include "platform/ado/files.h"
#include "platform/ado/memory.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

using ado::Variant;

TEST(AdoUtil, NamesAndPaths) {
    struct {
        const char *name, *quoted;
    } names[] = {{"Customers", "Customers"},       {"Cust_2", "Cust_2"},         {"Customer List", "[Customer List]"},
                 {"Sheet1$", "[Sheet1$]"},          {"2019-Orders", "[2019-Orders]"}, {"", ""},
                 {"a]b", "[a]]b]"}}; // a "]" inside is doubled, so the name reads back whole
    // Letters, digits and underscores stay bare, while a space, '$', '-' or ']' brings brackets.
    // The empty name stays empty and does not become "[]", so a caller that joins names gets
    // nothing for it.
    for (auto &n : names)
        EXPECT_EQ(ADOUTIL_QuoteName(n.name), n.quoted) << n.name;
    // The two functions must stay inverses: "a]b" becomes "[a]]b]", and the doubled "]" folds back
    // to one. Without the doubling the name would seem to end after "a".
    EXPECT_EQ(ado::UnbracketName(ado::ToWide(ADOUTIL_QuoteName("a]b"))), u"a]b");

    struct {
        const char *path, *ext, *dir;
    } dirs[] = {{"C:\\data\\CUST.dbf", ".DBF", "C:\\data"}, {"C:\\data\\cust.DBF", ".DBF", "C:\\data"},
                {"C:\\data\\CUST.txt", ".DBF", "C:\\data\\CUST.txt"}, {"CUST.DBF", ".DBF", ""},
                {"/srv/data/cust.db", ".DB", "/srv/data"},         {"/srv/data", ".DB", "/srv/data"}};
    // The last part of the path is dropped only when its extension matches, in either case and
    // behind either kind of slash. A path with another extension, or none, is taken as a directory
    // already and comes back whole; a bare "CUST.DBF" leaves an empty directory.
    for (auto &d : dirs)
        EXPECT_EQ(ADOUTIL_DirectoryOf(d.path, d.ext), d.dir) << d.path;

    // A connection text that names no provider goes to MSDASQL, the OLE DB provider for ODBC.
    EXPECT_EQ(ADOUTIL_ProviderFor("DSN=Sales;UID=a"), "MSDASQL");
    // The file kinds go by their extended properties, quoted or not.
    const struct {
        const char *cs, *provider;
    } kinds[] = {
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb;User Id=admin;Password=;", "Jet.Access"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.xls;Extended Properties=\"Excel 8.0;\"", "Jet.Excel"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d;Extended Properties=dBASE IV;User Id=Admin;", "Jet.dBASE"},
        {"provider=microsoft.jet.oledb.4.0;data source=/d;extended properties=Paradox 5.x;", "Jet.Paradox"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=t.html;Extended Properties=\"HTML Import;HDR=NO;IMEX=1\";",
         "Jet.HTML"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x;Extended Properties=Lotus WK1;", "Jet.Unknown"},
        {"Provider=Other;Data Source=x;Extended Properties=dBASE IV;", "Other"},
    };
    // Keys match in any case. A Jet text with no extended properties is an Access database, and an
    // unknown kind such as Lotus gives "Jet.Unknown" and not an error. Another provider keeps its
    // own name even when its extended properties say dBASE.
    for (auto &k : kinds)
        EXPECT_EQ(ADOUTIL_ProviderFor(k.cs), k.provider) << k.cs;
    // The mask is always four asterisks, so "abc" does not show its length of three. Only the
    // value up to the next ';' is replaced, and the items after it survive.
    EXPECT_EQ(ADOUTIL_MaskSecrets("DSN=x;PWD=abc;UID=u"), "DSN=x;PWD=****;UID=u");
    EXPECT_EQ(ADOUTIL_MaskSecrets("User Id=a;Password=abc;"), "User Id=a;Password=****;");
    // The key has to match as a whole: OLDPWD merely ends in PWD, so its value stays.
    EXPECT_EQ(ADOUTIL_MaskSecrets("OLDPWD=abc"), "OLDPWD=abc");
}

TEST(AdoUtil, TableLookUps) {
    auto provider = std::make_shared<ado::MemoryProvider>();
    ado::RegisterProvider(u"MemUtil", provider);
    auto &db = provider->db(u"u");
    auto conn = std::make_shared<ado::Connection>();
    conn->put_Provider(u"MemUtil");
    conn->Open(u"Data Source=u");
    // Replaces the tables of the memory database behind the open connection and lists them through
    // a new Catalog, so that no list from a former call can be taken for this one.
    auto tables = [&](std::vector<const char16_t *> names) {
        db.tables.clear();
        for (auto n : names)
            db.tables.push_back(ado::MemoryProvider::Table{ado::TableDef{n, u"TABLE", {}, {}}, {}});
        auto cat = std::make_shared<ado::Catalog>();
        cat->put_ActiveConnection(conn);
        return cat->GetTables();
    };
    // A sheet and its "$" form count as one table, so the pair still leaves Sheet1 the only one,
    // and Sheet2 ends that. An empty list answers 1 as well: the result does not tell that the
    // table exists, which is what ADOUTIL_TableExists is for, and that one minds case.
    EXPECT_EQ(ADOUTIL_IsOnlyTable(tables({u"Sheet1", u"Sheet1$"}), "Sheet1"), 1);
    EXPECT_EQ(ADOUTIL_IsOnlyTable(tables({u"Sheet1", u"Sheet1$", u"Sheet2"}), "Sheet1"), 0);
    EXPECT_EQ(ADOUTIL_IsOnlyTable(tables({}), "Sheet1"), 1);
    EXPECT_EQ(ADOUTIL_TableExists(tables({u"Customers"}), "customers"), 0);
    EXPECT_EQ(ADOUTIL_TableExists(tables({u"Customers"}), "Customers"), 1);
    // The provider's name is registered for the whole process, so it is taken back before other
    // tests run.
    ado::UnregisterProvider(u"MemUtil");
}

TEST(AdoUtil, TypeMaps) {
    using namespace ado;
    // 255 is the answer for a type without a field type. Near relatives differ, so none can be
    // inferred from another: adVarChar is 5 but adChar 255, adLongVarWChar 5 but adLongVarChar
    // 255, adNumeric 7 but adDecimal 255.
    struct {
        int ado;
        int field;
    } from[] = {{adBoolean, 1},     {adTinyInt, 2},    {adSmallInt, 3},     {adInteger, 4},       {adBigInt, 9},
                {adVarChar, 5},     {adVarWChar, 5},   {adLongVarWChar, 5}, {adCurrency, 5},      {adBinary, 5},
                {adVarBinary, 5},   {adSingle, 6},     {adDouble, 7},       {adNumeric, 7},       {adDate, 8},
                {adDBDate, 8},      {adDBTime, 8},     {adDBTimeStamp, 8},  {adChar, 255},        {adWChar, 255},
                {adLongVarChar, 255}, {adDecimal, 255}, {adUnsignedInt, 255}, {adLongVarBinary, 255}};
    for (auto &c : from)
        EXPECT_EQ(ADOUTIL_FieldTypeFromAdo(c.ado), c.field) << c.ado;
    // Indexed by field type, 0 to 9. This is no full inverse of the map above: adVarChar,
    // adCurrency and adBinary all become 5, and 5 goes back as adVarWChar only. A number past the
    // table gives adEmpty.
    const int to[] = {adEmpty, adBoolean, adTinyInt, adSmallInt, adInteger, adVarWChar,
                      adSingle, adDouble, adDate, adBigInt};
    for (int t = 0; t <= 9; ++t)
        EXPECT_EQ(ADOUTIL_AdoTypeFromField((uint8_t)t), to[t]) << t;
    EXPECT_EQ(ADOUTIL_AdoTypeFromField(254), adEmpty);

    struct {
        uint16_t vt;
        const char *name;
    } names[] = {{3, "VT_I4"},       {0x2011, "Array of VT_UI1"}, {0x4008, "Unknown"}, {0, "VT_EMPTY"},
                 {14, "VT_DECIMAL"}, {15, "Unknown"},             {31, "VT_LPWSTR"},   {64, "VT_FILETIME"},
                 {72, "VT_CLSID"},   {73, "Unknown"},             {0x1003, "Unknown"}};
    // 0x2011 is the array flag 0x2000 over 0x11, VT_UI1. The other flags are not stripped: 0x1003
    // is "Unknown" although plain 3 is VT_I4. Unused numbers between the known ones, such as 15,
    // are "Unknown" too.
    for (auto &n : names)
        EXPECT_STREQ(ADOUTIL_VariantTypeName(n.vt), n.name) << n.vt;
}

TEST(AdoUtil, VariantConversions) {
    using namespace ado;
    char err[128];
    int out = 77;
    EXPECT_EQ(ADOUTIL_VariantToInt(err, sizeof err, adInteger, Variant::Null(), &out), 0);
    EXPECT_STREQ(err, "variant is NULL and may not equate to int");
    EXPECT_EQ(ADOUTIL_VariantToInt(err, sizeof err, adBoolean, Variant::Bool(true), &out), 0);
    EXPECT_STREQ(err, "variant type 11 is not compatible with int");
    // Both refusals leave the output as it was; 77 was set before the first call to show it. A
    // caller may therefore put a default there beforehand.
    EXPECT_EQ(out, 77);
    Variant big;
    big.vt = VT_UI8;
    // A value too wide for int is cut to its low 32 bits and still reported as converted: 2^32 + 5
    // comes out as 5 with a result of 1.
    big.v.ui8 = (1ull << 32) + 5;
    EXPECT_EQ(ADOUTIL_VariantToInt(err, sizeof err, adUnsignedBigInt, big, &out), 1);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(ADOUTIL_VariantToInt(err, sizeof err, adSmallInt, Variant::I2(-3), &out), 1);
    EXPECT_EQ(out, -3);
    // The declared type is judged before the value, so a NULL in an integer column is refused for
    // its type (3). The message about NULL appears only once the type is adBoolean.
    EXPECT_EQ(ADOUTIL_VariantToBool(err, sizeof err, adInteger, Variant::Null(), &out), 0);
    EXPECT_STREQ(err, "type (3) is not compatible with boolean");
    EXPECT_EQ(ADOUTIL_VariantToBool(err, sizeof err, adBoolean, Variant::Null(), &out), 0);
    EXPECT_STREQ(err, "variant is NULL and may not equate to boolean");
    EXPECT_EQ(ADOUTIL_VariantToBool(err, sizeof err, adBoolean, Variant::Bool(true), &out), 1);
    EXPECT_EQ(out, 1);
    // Every nonzero int must become -1, the VARIANT_BOOL for true, and -1 must come back as 1.
    // Passing 5 through unchanged would fail a comparison with VARIANT_TRUE.
    EXPECT_EQ(ADOUTIL_ToVariantBool(5), -1);
    EXPECT_EQ(ADOUTIL_FromVariantBool(-1), 1);

    // Texts in the locale's form (the C locale here).
    setlocale(LC_ALL, "C.UTF-8");
    struct {
        Variant v;
        const char *text;
    } texts[] = {{Variant::Date(DateFromParts(2026, 12, 14, 0, 0, 0)), "12/14/2026"},
                 {Variant::Date(DateFromParts(2026, 12, 14, 9, 5, 7)), "12/14/2026 09:05:07"},
                 {Variant::Date(0.5), "12:00:00"},
                 {Variant::Date(1e10), "Invalid DateTime"},
                 {Variant::Currency(-12345), "-1.2345"},
                 {Variant::Currency(10000), "1"},
                 {Variant::Decimal(u"-12.50"), "-12.50"},
                 {Variant::R8(0.1), "0.1"},
                 {Variant::Bool(false), "0"},
                 {Variant::Str(u"\u20ac\u00e9"), "\x80\xe9"}};
    // A date without a time of day shows only the day, and a serial below 1, such as 0.5, only the
    // time. 1e10 lies outside the calendar, yet the call succeeds and gives a text saying so.
    // Currency counts ten-thousandths, so -12345 is -1.2345 and 10000 is "1" without its zeros,
    // while a decimal keeps the zeros it was given. Narrow text is Windows-1252, where the euro
    // sign is byte 0x80.
    for (auto &t : texts) {
        std::string s;
        ASSERT_TRUE(VariantText(t.v, s));
        EXPECT_EQ(s, t.text);
    }
    double d = 0;
    ASSERT_TRUE(ParseDate("12/14/2026 09:05:07", d));
    EXPECT_DOUBLE_EQ(d, DateFromParts(2026, 12, 14, 9, 5, 7));
    ASSERT_TRUE(ParseDate("2026-12-14", d));
    EXPECT_DOUBLE_EQ(d, DateFromParts(2026, 12, 14, 0, 0, 0));
    // Slashed dates are read month first, and parts out of range are refused, not carried over:
    // 02/31 does not become a day in March, nor is 13/01 turned round into 13 January.
    for (const char *bad : {"02/31/2020", "13/01/2020", "tomorrow", "12/14/2026 25:00:00", ""})
        EXPECT_FALSE(ParseDate(bad, d)) << bad;
    // Byte 0x81 has no character in Windows-1252, yet it must survive the way to wide text and
    // back, or data holding it would change by being read and written.
    EXPECT_EQ(ToNarrow(ToWide(std::string("\x81\x80\xff", 3))), std::string("\x81\x80\xff", 3));
}

// A text's UTF-8, added after what the string holds, is what iconv makes
// of its UTF-16: texts all ASCII, with one other character anywhere among
// ASCII, and of every width (two-byte, three-byte, pairs), at lengths
// around the steps a wide loop takes.  A lone surrogate, which iconv
// refuses, is written as its own three bytes.
TEST(AdoUtil, Utf8OfTextsAsIconvMakesIt) {
    // Naming the byte order keeps iconv from looking for a byte order mark, so a U+FEFF among the
    // random characters is converted like the others.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    ASSERT_NE(cd, (iconv_t)-1);
    auto reference = [&](const ado::bstr &w) {
        std::string in;
        for (char16_t c : w)
            in += {(char)(c & 0xFF), (char)(c >> 8)};
        // UTF-8 needs at most three bytes for one UTF-16 unit, so four for each always suffice and
        // iconv cannot run out of room. The spare byte keeps the buffer from being empty when the
        // text is.
        std::string out(w.size() * 4 + 1, '\0');
        char *ip = in.empty() ? nullptr : &in[0], *op = &out[0];
        size_t il = in.size(), ol = out.size();
        // Puts the shared descriptor back in its initial state, so that nothing left by a former
        // text affects this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
        out.resize(out.size() - ol);
        return out;
    };
    std::mt19937 rng(128);
    auto pick = [&](int kind) -> ado::bstr {
        switch (kind) {
        case 0:
            return ado::bstr(1, (char16_t)(rng() % 0x80));
        case 1:
            return ado::bstr(1, (char16_t)(0x80 + rng() % (0x800 - 0x80)));
        case 2: {
            char16_t c = (char16_t)(0x800 + rng() % (0x10000 - 0x800));
            // Units D800 to DFFF are only halves of a pair, and iconv would refuse one standing
            // alone, so U+FFFD takes their place here. Lone halves have their own table below.
            return ado::bstr(1, c >= 0xD800 && c < 0xE000 ? u'\uFFFD' : c);
        }
        default:
            return {(char16_t)(0xD800 + rng() % 0x400), (char16_t)(0xDC00 + rng() % 0x400)};
        }
    };
    for (int n = 0; n < 600; ++n) {
        // Every third text has up to 69 units, the others up to 7. As 3 and 4 share no factor,
        // each of the four mixes below meets both the long and the short lengths, in 50 of the 600
        // rounds for every pairing of the two remainders.
        size_t length = n % 3 == 0 ? rng() % 70 : rng() % 8;
        ado::bstr w;
        int mix = n % 4; // 0: ASCII only; 1: one other character; 2, 3: any
        for (size_t i = 0; i < length; ++i)
            w += pick(mix == 0 ? 0 : mix == 1 ? 0 : (int)(rng() % 4));
        // The one other character lies between 0x80 and 0x77F, two bytes in UTF-8. Its place may
        // also be the very end, hence the size plus one, which keeps the modulus above zero for an
        // empty text too.
        if (mix == 1)
            w.insert(w.begin() + (ptrdiff_t)(rng() % (w.size() + 1)), (char16_t)(0x80 + rng() % 0x700));
        // Up to four bytes already in the string shift where the writing starts, and show that the
        // function appends and does not overwrite.
        std::string before(rng() % 5, 'p');
        std::string out = before;
        ado::AppendUtf8(out, w);
        ASSERT_EQ(out, before + reference(w)) << n;
        ASSERT_EQ(ado::WideToUtf8(w), reference(w)) << n;
    }
    iconv_close(cd);
    struct {
        ado::bstr w;
        std::string utf8;
    } lone[] = {{ado::bstr(1, (char16_t)0xD800), "\xED\xA0\x80"},
                {u"a" + ado::bstr(1, (char16_t)0xDC01) + u"b", "a\xED\xB0\x81" "b"},
                {u"\u007F\u0080", "\x7F\xC2\x80"}};
    // 0xD800 splits into the bits 1101, 100000 and 000000, which give ED A0 80. In the second row
    // the literal is broken before "b", because a hexadecimal escape would otherwise take the "b"
    // as one more digit.
    for (auto &c : lone) {
        std::string out = "x";
        ado::AppendUtf8(out, c.w);
        EXPECT_EQ(out, "x" + c.utf8);
    }
}

// A number's text as the user's locale writes it: its decimal point and
// thousands separator, '.' as the point programs exchange, and a comma the
// locale gives no part read where only one reading fits.  A text that
// reads as two numbers is refused, never taken as either.
TEST(AdoUtil, NumberTextsReadAsTheLocaleWritesThemOrAreRefusedAsEither) {
    using namespace ado;
    const char *const no = "<none>", *const either = "<either>";
    struct {
        const char *point, *thousands; // the locale's
        const char *text, *plain;
    } cases[] = {
        {".", "", "1,000", either},        {".", "", "12,345", either},      {".", "", "1,000,000", "1000000"},
        {".", "", "12,5", "12.5"},         {".", "", "1,234.5", "1234.5"},   {".", "", "-1,234,567.25", "-1234567.25"},
        {".", "", "1.000", "1.000"},       {".", "", "1.234,5", no},         {".", "", "1,23,456", no},
        {".", "", "0x10", no},             {".", "", "inf", no},             {".", "", "nan", no},
        {".", "", "1e3", "1e3"},           {".", "", " +12 ", "12"},         {".", "", ".5", "0.5"},
        {".", "", "1,,000", no},           {".", "", "", no},                {".", "", "-", no},
        {".", "", "1e", no},               {".", "", "12 345", no},          {".", "", "1..2", no},
        {".", ",", "1,000", "1000"},       {".", ",", "12,345", "12345"},    {".", ",", "12,5", no},
        {".", ",", "1,234.5", "1234.5"},   {".", ",", "1.5", "1.5"},
        {",", ".", "1.000", either},       {",", ".", "1.000.000", "1000000"}, {",", ".", "12,5", "12.5"},
        {",", ".", "12.345,67", "12345.67"}, {",", ".", "12.5", "12.5"},     {",", ".", "1,000", "1.000"},
        {",", " ", "12 345,5", "12345.5"}, {",", " ", "1,5", "1.5"},
    };
    // With '.' as point and no separator, "1,000" could be a thousand or one with three decimals,
    // so it is refused as either. "1,000,000" can only be grouped and "12,5" can only be a
    // fraction. Once the locale groups with ',', "1,000" is 1000 and "12,5" has a short group and
    // is no number. The plain form drops blanks and a plus sign, gives ".5" a leading zero and
    // keeps trailing zeros.
    for (auto &c : cases) {
        std::string plain;
        NumberText how = PlainNumber(c.text, plain, c.point, c.thousands);
        std::string got = how == NumberText::Plain ? plain : how == NumberText::Ambiguous ? either : no;
        EXPECT_EQ(got, c.plain) << "'" << c.text << "' with '" << c.point << "' and '" << c.thousands << "'";
    }
    // The field is named when a text could be either number.
    setlocale(LC_ALL, "C.UTF-8");
    double d = 0;
    // Without a field name an ambiguous text only gives false. With one, as below, the same call
    // throws, so callers that pass a name have to expect a ProviderError.
    EXPECT_FALSE(VariantNumber(Variant::Str(u"1,000"), d));
    try {
        VariantNumber(Variant::Str(u"1,000"), d, "Amount");
        ADD_FAILURE() << "1,000 was taken as " << d;
    } catch (const ProviderError &e) {
        ASSERT_FALSE(e.records.empty());
        EXPECT_NE(WideToUtf8(e.records[0].description).find("'Amount'"), std::string::npos);
    }
}

// A number as the digits of a field with places: every digit the text
// gives, rounded at the last place kept; a whole number's field takes no
// fraction.
TEST(AdoUtil, FixedDigitsKeepEveryDigitOfTheText) {
    using namespace ado;
    setlocale(LC_ALL, "C.UTF-8");
    // The digits must come from the text itself, since a double keeps only about 17 of them and
    // would alter 12345678901234567890. Halves in a text round away from zero, so -0.005 gives
    // -0.01 and 125e-2 gives 1.3, and the carry may lengthen the number, 9.995 to 10.00. A result
    // of zero loses its minus sign. With no places, "1.00" passes as 1 but "1.50" is refused, not
    // rounded.
    struct {
        Variant v;
        int decimals;
        const char *digits; // nullptr: no number for the field
    } cases[] = {
        {Variant::Str(u"12345678901234567.89"), 2, "12345678901234567.89"},
        {Variant::Str(u"12345678901234567890"), 0, "12345678901234567890"},
        {Variant::Str(u"-0.005"), 2, "-0.01"},
        {Variant::Str(u"0.004"), 2, "0.00"},
        {Variant::Str(u"-0.004"), 2, "0.00"},
        {Variant::Str(u"9.995"), 2, "10.00"},
        {Variant::Str(u"1.5e3"), 2, "1500.00"},
        {Variant::Str(u"125e-2"), 1, "1.3"},
        {Variant::Str(u"1,000,000"), 0, "1000000"},
        {Variant::Str(u"7"), 3, "7.000"},
        {Variant::Str(u"12.5"), 0, nullptr},
        {Variant::Str(u"1.50"), 0, nullptr},
        {Variant::Str(u"1.00"), 0, "1"},
        {Variant::Str(u"0x10"), 0, nullptr},
        {Variant::Decimal(u"-12.50"), 2, "-12.50"},
        {Variant::R8(0.25), 1, "0.2"}, // a double's own digits, as printf rounds them
        {Variant::I4(-42), 2, "-42.00"},
    };
    for (auto &c : cases) {
        std::string out;
        bool ok = FixedDigits(c.v, c.decimals, out, "N");
        std::string given;
        VariantText(c.v, given);
        EXPECT_EQ(ok ? out : std::string("<none>"), c.digits ? c.digits : "<none>") << given;
    }
}

// One rule for every kind's logicals: the words, the tables' own letters
// in either case, and numbers (not zero is true).
TEST(AdoUtil, LogicalsReadByOneRule) {
    using namespace ado;
    setlocale(LC_ALL, "C.UTF-8");
    for (const char *t : {"True", "yes", "ON", "T", "y", ".T.", ".y.", " t ", "1", "-1", "2.5"}) {
        // The variable starts as the opposite of the expected answer, here and in the next loop,
        // so a call that reports success without storing anything fails the test.
        bool b = false;
        EXPECT_TRUE(VariantBool(Variant::Str(Utf8ToWide(t)), b) && b) << t;
    }
    for (const char *f : {"false", "NO", "off", "f", "N", ".F.", ".n.", "0", "0.0", "-0"}) {
        bool b = true;
        EXPECT_TRUE(VariantBool(Variant::Str(Utf8ToWide(f)), b) && !b) << f;
    }
    // The dots count only as a pair around a letter, so ".T" and ".." are refused. So is "1,000",
    // although both of its readings are nonzero: a text has to be one definite number before it
    // can be a logical.
    for (const char *bad : {"X", "TT", ".T", "..", "", "maybe", "0x1", "1,000"}) {
        bool b;
        EXPECT_FALSE(VariantBool(Variant::Str(Utf8ToWide(bad)), b)) << bad;
    }
}

// A year of two digits is read in a fixed window, never as the year 23;
// a time in a day's last half second is read on that day, after 1899 and
// before it.
TEST(AdoUtil, TwoDigitYearsAndADaysLastHalfSecond) {
    using namespace ado;
    setlocale(LC_ALL, "C.UTF-8");
    // Years 00 to 49 fall in 2000 to 2049 and 50 to 99 in 1950 to 1999, whichever end the year
    // stands at, and a single digit counts as such a short year. Three or four digits are taken as
    // written, so "023" and "0023" both mean the year 23.
    struct {
        const char *text;
        int y, m, d;
    } years[] = {{"12/25/23", 2023, 12, 25}, {"1/2/99", 1999, 1, 2},   {"1/2/00", 2000, 1, 2},
                 {"1/2/49", 2049, 1, 2},     {"1/2/50", 1950, 1, 2},   {"1/2/5", 2005, 1, 2},
                 {"23-12-25", 2023, 12, 25}, {"12/25/0023", 23, 12, 25}, {"0023-12-25", 23, 12, 25},
                 {"12/25/023", 23, 12, 25},  {"12/25/23 10:11", 2023, 12, 25}};
    for (auto &c : years) {
        double date = 0;
        ASSERT_TRUE(ParseDate(c.text, date)) << c.text;
        int y, m, d, h, mi, s;
        DateToParts(date, y, m, d, h, mi, s);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.text;
    }
    double date = 0;
    for (const char *bad : {"12/25/20231", "2/30/23", "12/25/"})
        EXPECT_FALSE(ParseDate(bad, date)) << bad;
    // The flag tells whether the text named a day. The number alone cannot: 12/30/1899 is serial
    // 0, the same as midnight given as a time alone.
    bool day = true;
    ASSERT_TRUE(ParseDate("10:11:10", date, &day));
    EXPECT_FALSE(day);
    ASSERT_TRUE(ParseDate("12/30/1899", date, &day));
    EXPECT_TRUE(day);

    // Seconds round to the nearest, 0.6 up and 0.4 down, except where rounding up would pass
    // midnight: 23:59:59.5 stays at 23:59:59 and keeps its day. The 1850 row matters because a
    // serial before day zero is negative while its fraction still counts forward from midnight.
    struct {
        double date;
        const char *text;
    } lastSecond[] = {
        {DateFromParts(2023, 12, 25, 23, 59, 59.5), "12/25/2023 23:59:59"},
        {DateFromParts(2023, 12, 25, 23, 59, 59.999), "12/25/2023 23:59:59"},
        {DateFromParts(1850, 1, 1, 23, 59, 59.5), "01/01/1850 23:59:59"},
        {DateFromParts(1899, 12, 30, 23, 59, 59.75), "23:59:59"},
        {DateFromParts(2023, 12, 25, 10, 0, 0.6), "12/25/2023 10:00:01"},
        {DateFromParts(2023, 12, 25, 10, 0, 0.4), "12/25/2023 10:00:00"},
    };
    for (auto &c : lastSecond) {
        std::string text;
        ASSERT_TRUE(FormatDate(c.date, text));
        EXPECT_EQ(text, c.text);
    }
    // 30 December 1899 read from a field of dates is that day, not none.
    std::string text;
    Variant v = DayOrDate(0);
    ASSERT_TRUE(VariantText(v, text));
    EXPECT_EQ(text, "12/30/1899");
    // The serial is 0 again, but this variant was made as a time of day, so the text is a time.
    // How the variant was made decides, not its number.
    ASSERT_TRUE(VariantText(TimeOfDay(0), text));
    EXPECT_EQ(text, "00:00:00");
}

TEST(AdoUtil, RealsReadAsTextWithEveryDigit) {
    using namespace ado;
    setlocale(LC_ALL, "C.UTF-8");
    std::string s;
    for (const RealCase &c : realCases()) {
        ASSERT_TRUE(VariantText(Variant::R8(c.value), s));
        EXPECT_EQ(s, c.text);
        ASSERT_TRUE(VariantText(Variant::R8(-c.value), s));
        // Changing the sign of the value may only add or remove the leading minus; the digits and
        // the exponent must stay the same.
        EXPECT_EQ(s, c.text[0] == '-' ? std::string(c.text + 1) : "-" + std::string(c.text)) << c.text;
    }
    // A 4-byte real keeps the digits that tell it apart as a 4-byte real.
    const struct {
        float value;
        const char *text;
    } singles[] = {{0.1f, "0.1"}, {12345.67f, "12345.67"}, {16777216.0f, "16777216"}, {1e-7f, "1e-07"},
                   {3.4028235e38f, "3.4028235e+38"}};
    // Widened to a double, 0.1f would need digits such as 0.10000000149011612 to read back
    // exactly. The shortest digits are therefore sought among 4-byte reals, where "0.1" is enough.
    for (auto &c : singles) {
        ASSERT_TRUE(VariantText(Variant::R4(c.value), s));
        EXPECT_EQ(s, c.text);
    }
    // Whole numbers stay as they were, and the other kinds too.
    ASSERT_TRUE(VariantText(Variant::R8(0.0), s));
    EXPECT_EQ(s, "0");
    ASSERT_TRUE(VariantText(Variant::R8(1000000.0), s));
    EXPECT_EQ(s, "1000000");
    ASSERT_TRUE(VariantText(Variant::R8(123456789012.0), s));
    EXPECT_EQ(s, "123456789012");
    // Random values: the text reads back as the same value, and no
    // shorter text of it does.
    unsigned seed = 12345;
    // Unsigned arithmetic wraps by definition, so this simple generator needs no check for
    // overflow and the seed fixes its sequence.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = (uint64_t)next() << 32 ^ next() << 8 ^ next();
        double d;
        memcpy(&d, &bits, sizeof d);
        // Random bits may also form an infinity or a NaN, which have no digits to compare.
        if (!std::isfinite(d))
            continue;
        ASSERT_TRUE(VariantText(Variant::R8(d), s));
        ASSERT_EQ(strtod(s.c_str(), nullptr), d) << s;
        bool neg;
        std::string digits;
        int exp;
        ShortestDigits(d, false, neg, digits, exp);
        // "%.*e" writes one digit before the point, so a precision of size minus 2 gives one digit
        // fewer than the shortest form: 17 digits ask for 15 and get 16. A single digit would make
        // the precision -1, which printf takes as none given, hence the condition.
        if (digits.size() > 1) {
            char shorter[40];
            snprintf(shorter, sizeof shorter, "%.*e", (int)digits.size() - 2, d);
            ASSERT_NE(strtod(shorter, nullptr), d) << s;
        }
        float f = (float)d;
        // A large double becomes infinite as a 4-byte real and is left out here.
        if (std::isfinite(f)) {
            ASSERT_TRUE(VariantText(Variant::R4(f), s));
            ASSERT_EQ(strtof(s.c_str(), nullptr), f) << s;
        }
    }
}

namespace {

ado::ColumnPtr columnWith(std::vector<ado::PropertySpec> props, long attributes = ado::adColNullable) {
    auto c = std::make_shared<ado::Column>();
    c->put_Name(u"C");
    c->put_Attributes(attributes);
    // The column gets a property set of its own, so it has exactly the properties the caller
    // lists, and looking up any other one must fail. An entry with refusesSet true stands for a
    // provider that rejects the new value.
    c->props_ = std::make_shared<ado::Properties>();
    for (auto &p : props)
        c->props_->Add(std::make_shared<ado::Property>(p.name, p.type, p.value, p.refusesSet));
    return c;
}

} // namespace

TEST(AdoUtil, PropertiesAndColumnAttributes) {
    using namespace ado;
    char err[512];
    int v = -1;
    // The second name of a set is found; matching ignores case.
    auto c = columnWith({{u"AUTOINCREMENT", adBoolean, Variant::Bool(true), false},
                         {u"isnullable", adBoolean, Variant::Bool(false), false}});
    EXPECT_EQ(ADOUTIL_GetColumnAutoIncrement(err, sizeof err, c, &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ADOUTIL_GetColumnNullable(err, sizeof err, c, &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ADOUTIL_GetColumnAllowZeroLength(err, sizeof err, c, &v), 0);
    EXPECT_STREQ(err, "failed to find 'allowzerolength' property");
    EXPECT_EQ(ADOUTIL_GetColumnAutoIncrement(err, sizeof err, columnWith({}), &v), 0);
    EXPECT_STREQ(err, "failed to find 'autoincrement' property");

    // Auto-increment on makes the column required; off leaves it nullable.
    for (int on : {1, 0}) {
        auto a = columnWith({{u"ISAUTOINCREMENT", adBoolean, Variant::Bool(false), false}});
        ASSERT_EQ(ADOUTIL_SetColumnAutoIncrement(err, sizeof err, a, on), 1);
        // The property holds a VARIANT_BOOL, so true is stored as -1 although the caller passed 1.
        EXPECT_EQ(a->GetProperties()->Item(u"IsAutoIncrement")->Value().v.boolVal, on ? -1 : 0);
        // This column has no other property, so the answer comes from its attributes: it began as
        // nullable, and only turning auto-increment on takes that away.
        ASSERT_EQ(ADOUTIL_GetColumnRequired(err, sizeof err, a, &v), 1);
        EXPECT_EQ(v, on);
    }
    // A refused value names the property, with the doubled parenthesis.
    auto r = columnWith({{u"Jet OLEDB:Allow Zero Length", adBoolean, Variant::Bool(false), true}});
    EXPECT_EQ(ADOUTIL_SetColumnAllowZeroLength(err, sizeof err, r, 1), 0);
    std::string text = err;
    // Searching backwards from position 0 tests only for a beginning. The digits of the code are
    // left out of the comparison.
    EXPECT_EQ(text.rfind("Setting bool value for property 'Jet OLEDB:Allow Zero Length' failed (Code: 0x", 0), 0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - 2), "))");
    // The seed is written as a 32-bit integer; an integer property of
    // another width reads by its own type.
    auto s = columnWith({{u"Seed", adInteger, Variant::I4(1), false}, {u"Increment", adSmallInt, Variant::I2(-2), false}});
    ASSERT_EQ(ADOUTIL_SetColumnSeed(err, sizeof err, s, 100), 1);
    Variant seed = s->GetProperties()->Item(u"Seed")->Value();
    EXPECT_EQ(seed.vt, VT_I4);
    EXPECT_EQ(seed.v.i4, 100);
    // The 16-bit value has to be widened with its sign, giving -2 and not 65534.
    ASSERT_EQ(ADOUTIL_AccessProperty(err, sizeof err, s->GetProperties(), ADO_PS_INCREMENT, 0, &v), 1);
    EXPECT_EQ(v, -2);
}

namespace {

// The print callback is a plain function pointer and cannot carry state, so the lines gather in a
// global that a test must clear before it counts them.
std::vector<std::string> g_logged;
void keepLine(const char *text) { g_logged.push_back(text); }

// A handle state with an ADO driver state whose connection carries the
// given provider errors.
struct Captured {
    // The two states point at each other inside this object, so it must not be copied: the copy's
    // pointers would still lead to the first one.
    dbstate st;
    adostate a;
    ado::ComError error{(ado::HRESULT)0x80040E14u};
    Captured(const std::vector<ado::ErrorRecord> &records) {
        a.owner = &st;
        st.driver = &a;
        a.connection = std::make_shared<ado::Connection>();
        // Fail leaves the records on the connection and throws. The caught error is kept, because
        // ADOUTIL_CaptureComError needs both: the error as an argument, and the records through
        // the driver state.
        try {
            a.connection->Fail((ado::HRESULT)0x80040E14u, records);
        } catch (const ado::ComError &e) {
            error = e;
        }
    }
};

} // namespace

TEST(AdoUtil, ErrorCapture) {
    DIAG_SetPrintCallback(keepLine);
    ado::ErrorRecord first = ado::MemoryProvider::Jet(3024, "Could not find file");
    first.helpFile = u"jet.hlp";
    first.helpContext = 12;
    ado::ErrorRecord second = ado::MemoryProvider::Odbc((ado::HRESULT)0x80040E4Eu, "second; PWD=hidden");
    // Cleared before the connection fails, so the three lines expected below also show that Fail
    // itself prints nothing.
    g_logged.clear();
    Captured c({first, second});
    ADOUTIL_CaptureComError(c.error, &c.st);
    // The stored fields describe the first record only, so the code is not the 0x80040E14 that was
    // thrown. The other records reach just the log, where their passwords are masked.
    EXPECT_EQ(c.st.ado.code, (int32_t)0x80004005u);
    EXPECT_STREQ(c.st.ado.sqlState, "3024");
    EXPECT_STREQ(c.st.ado.source, "Microsoft JET Database Engine");
    EXPECT_STREQ(c.st.ado.description, "Could not find file");
    EXPECT_STREQ(c.st.ado.helpFile, "jet.hlp");
    EXPECT_EQ(c.st.ado.helpContext, 12);
    EXPECT_EQ(g_logged, (std::vector<std::string>{"Total DATADO Errors: 2", "Error 1:\nCould not find file",
                                                  "Error 2:\nsecond; PWD=****"}));
    EXPECT_EQ(ADOUTIL_IsFileNotFound(c.a.connection), 1);
    // The second record does carry the code for a cancelled command, 0x80040E4E, but it does not
    // count there. The same code in the first record answers 1 further down.
    EXPECT_EQ(ADOUTIL_IsCancelled(c.a.connection), 0);

    // No provider errors: the fields stay, the description is the COM error.
    Captured none({});
    // Starts from the fields of the former capture, to show which ones a capture without records
    // leaves alone.
    none.st.ado = c.st.ado;
    ADOUTIL_CaptureComError(none.error, &none.st);
    EXPECT_STREQ(none.st.ado.sqlState, "3024");
    // The number in the message is the code's distance from 0x80040200, where interface errors
    // begin: 0xE14 less 0x200 is 0xC14, or 3092.
    EXPECT_STREQ(none.st.ado.description,
                 "Code: 0x80040e14\nMeaning: 'IDispatch error #3092'\nSource: '(null)'\nDesc: '(null)'");

    // An empty SQL state is stored as "00000"; long texts are cut.
    ado::ErrorRecord plain = ado::MemoryProvider::Odbc((ado::HRESULT)0x80040E4Eu, std::string(2000, 'd'));
    plain.sqlState.clear();
    Captured p({plain});
    ADOUTIL_CaptureComError(p.error, &p.st);
    EXPECT_STREQ(p.st.ado.sqlState, "00000");
    // The text of 2000 characters is cut to 511, which with the terminating zero makes 512.
    EXPECT_EQ(strlen(p.st.ado.description), 511u);
    EXPECT_EQ(ADOUTIL_IsCancelled(p.a.connection), 1);

    // Nothing to read from: nothing stored.
    dbstate bare;
    adostate nothing;
    bare.driver = &nothing;
    bare.ado.code = 7;
    ADOUTIL_CaptureComError(none.error, &bare);
    EXPECT_EQ(bare.ado.code, 7);

    long n = 0;
    struct {
        const char *state;
        int ok;
        long value;
    } jet[] = {{"3024", 1, 3024}, {" -12", 1, -12}, {"30a4", 0, 0}, {"99999999999", 0, 0}, {"00000", 1, 0}, {"", 0, 0}};
    // The whole state must be a number: a leading blank and a sign pass, while "30a4" and the
    // empty text do not. 99999999999 is refused for its size, even where a long has 64 bits. The
    // result is set to 0 before each call, so a refusal that wrote to it would show.
    for (auto &j : jet) {
        n = 0;
        EXPECT_EQ(ADOUTIL_JetErrorNumber("Microsoft JET Database Engine", j.state, &n), j.ok) << j.state;
        EXPECT_EQ(n, j.value) << j.state;
    }
    // The state counts as a Jet number only when the source is Jet; the same "3024" from the ODBC
    // provider is refused.
    EXPECT_EQ(ADOUTIL_JetErrorNumber("Microsoft OLE DB Provider for ODBC Drivers", "3024", &n), 0);
    DIAG_SetPrintCallback(nullptr);
}

TEST(AdoUtilDeathTest, AnObjectThatCannotBeMadeEndsTheProcess) {
    // The statement runs in a child process, so the forced failure ends with it and other tests
    // can still create connections.
    EXPECT_EXIT(
        {
            ado::FailCreation(ado::ClassId::Connection, true);
            ado::ConnectionPtr c;
            ADOUTIL_CreateConnection(c);
        },
        ::testing::ExitedWithCode(1), "Failed to create ADO Connection instance using GUID \\{[0-9A-F-]+\\}");
}

// The connection text a commit's journal keeps holds no password, neither
// as an item of its own nor as one that a driver splitting at every ';'
// outside braces would find inside another item's quoted value.
TEST(AdoUtil, TheJournalsConnectionTextHoldsNoPassword) {
    const struct {
        const char *connect;
        const char *kept;
    } cases[] = {
        {"DSN=orders;UID=ann;PWD=secret", "DSN=orders;UID=ann;"},
        {"Driver={SQLite3};Database=/tmp/a.db;Password={se;cret}", "Driver={SQLite3};Database=/tmp/a.db;"},
        {"DSN=orders;UID='x;PWD=secret;'", ""},
        {"DSN=orders;UID=\"x; password = secret\"", ""},
        {"DSN=orders;UID={x;PWD=y}", "DSN=orders;UID={x;PWD=y};"},
    };
    // Each item kept ends in ';', even the last. Braces hold a value together, so {x;PWD=y} stays,
    // and a braced password goes whole with its inner ';'. Quotes give no such protection: a
    // password inside a quoted value empties the entire text, as rows three and four show, in any
    // case and with blanks around the '='.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.connect);
        std::string kept = AdoWithoutSecrets(c.connect);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(kept.find("secret"), std::string::npos);
    }
}
