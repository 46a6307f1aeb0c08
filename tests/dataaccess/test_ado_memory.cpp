// The ADO driver over the in-memory provider: provider errors of every
// number the library interprets, the statements that make an ODBC key,
// the columns and indexes of existing tables, and the handle's settings.
#include "adotest.h"
#include "smalldisk.h"
#include "testutil.h"

#include "dataaccess/adoutil.h"
#include "platform/ado/memory.h"
#include "platform/ado/rowspool.h"

#include <cstring>
#include <random>

using ado::MemoryProvider;
using ado::Variant;

namespace {

// A memory provider registered as "Memory", with one database "db".
struct MemoryDb {
    std::shared_ptr<MemoryProvider> p = std::make_shared<MemoryProvider>();
    MemoryDb() {
        ado::RegisterProvider(u"Memory", p);
        p->db(u"db");
    }
    ~MemoryDb() { ado::UnregisterProvider(u"Memory"); }
    static std::string connect() { return "Provider=Memory;Data Source=db;"; }
    MemoryProvider::Table &add(const ado::TableDef &def, std::vector<std::vector<Variant>> rows = {}) {
        p->db(u"db").tables.push_back(MemoryProvider::Table{def, std::move(rows)});
        return p->db(u"db").tables.back();
    }
    void fail(const std::string &op, ado::HRESULT hr, const ado::ErrorRecord &r, long column = -1, long row = -1) {
        MemoryProvider::Fault f;
        f.op = op;
        f.hr = hr;
        f.records = {r};
        f.column = column;
        f.row = row;
        p->fail(f);
    }
};

ado::ColumnDef col(const char16_t *name, ado::DataType type, long size, long attributes = ado::adColNullable) {
    ado::ColumnDef c;
    c.name = name;
    c.type = type;
    c.definedSize = size;
    c.attributes = attributes;
    return c;
}

ado::TableDef people() {
    ado::TableDef t;
    t.name = u"People";
    t.columns = {col(u"Name", ado::adVarWChar, 20), col(u"Age", ado::adInteger, 0)};
    return t;
}

std::vector<std::vector<Variant>> threePeople() {
    return {{Variant::Str(u"Ann"), Variant::I4(31)},
            {Variant::Str(u"Bob"), Variant::I4(42)},
            {Variant::Str(u"Cy"), Variant::I4(53)}};
}

} // namespace

TEST(AdoMemory, ProviderErrorsMapToStatuses) {
    const ado::HRESULT efail = (ado::HRESULT)ado::E_FAIL_;
    struct Case {
        const char *what;
        ado::HRESULT hr;
        ado::ErrorRecord rec;
        int status;    // after the mapping
        bool adoFlag;  // the details still shown
    } cases[] = {
        {"file not found", efail, MemoryProvider::Jet(3024), 9, false},
        {"not a valid path", efail, MemoryProvider::Jet(3044), 9, false},
        {"read-only", efail, MemoryProvider::Jet(3027), 23, false},
        {"cancelled (Jet)", efail, MemoryProvider::Jet(3059), 22, false},
        {"another Jet error", efail, MemoryProvider::Jet(3000), 10, true},
        {"permission denied", (ado::HRESULT)0x80040E09u, MemoryProvider::Odbc((ado::HRESULT)0x80040E09u), 23, false},
        {"cancelled (ODBC)", (ado::HRESULT)0x80040E4Eu, MemoryProvider::Odbc((ado::HRESULT)0x80040E4Eu), 22, false},
        {"another ODBC error", efail, MemoryProvider::Odbc(efail), 10, true},
    };
    for (const Case &c : cases) {
        MemoryDb m;
        m.fail("open", c.hr, c.rec);
        AdoDb d(MemoryDb::connect(), false);
        EXPECT_EQ(DAT_OpenDatabase(d.h), 0) << c.what;
        EXPECT_EQ(DAT_GetStatus(d.h), c.status) << c.what;
        EXPECT_EQ((DAT_GetFullStatus(d.h) & DAT_SF_ADO) != 0, c.adoFlag) << c.what;
        if (c.status == 22) {
            EXPECT_STREQ(d.h->state->ado.description, "The User cancelled the operation") << c.what;
        }
    }
    // The SQL state of another provider is no Jet number.
    MemoryDb m;
    ado::ErrorRecord other = MemoryProvider::Jet(3024);
    other.source = u"Some Provider";
    m.fail("open", efail, other);
    AdoDb d(MemoryDb::connect(), false);
    EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 10);
}

TEST(AdoMemory, CheckDatabaseExists) {
    MemoryDb m;
    AdoDb missing("Provider=Memory;Data Source=nowhere;", false);
    EXPECT_EQ(DAT_CheckDatabaseExists(missing.h), 0);
    EXPECT_EQ(DAT_GetStatus(missing.h), 0);
    AdoDb there(MemoryDb::connect(), false);
    EXPECT_EQ(DAT_CheckDatabaseExists(there.h), 1);
    m.fail("open", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Jet(3000));
    EXPECT_EQ(DAT_CheckDatabaseExists(there.h), 0);
    EXPECT_EQ(DAT_GetStatus(there.h), 10);
    EXPECT_TRUE(DAT_GetFullStatus(there.h) & DAT_SF_ADO);
    // A check while the database is open leaves it usable.
    m.p->faults.clear();
    ASSERT_EQ(DAT_OpenDatabase(there.h), 1);
    m.add(people(), threePeople());
    EXPECT_EQ(DAT_CheckDatabaseExists(there.h), 1);
    EXPECT_EQ(there.tables(), std::vector<std::string>{});
    // Made since the database was opened: read with its own fields.
    ASSERT_EQ(there.openTable("People", "RS"), 1) << DAT_GetStatusMessage(there.h);
    EXPECT_EQ(DAT_ReadRecord(there.h), 1) << DAT_GetStatusMessage(there.h);
}

TEST(AdoMemory, ReadingOverflowedNumbersAndBadVariants) {
    MemoryDb m;
    ado::TableDef t = people();
    t.columns.push_back(col(u"Odd", ado::adVarWChar, 10));
    Variant array;
    array.vt = ado::VT_ARRAY | ado::VT_I4;
    array.array = std::make_shared<std::vector<Variant>>(
        std::vector<Variant>{Variant::I4(1), Variant::I4(2), Variant::I4(3)});
    Variant noData;
    noData.vt = ado::VT_ARRAY | ado::VT_I2;
    Variant dispatch;
    dispatch.vt = ado::VT_DISPATCH;
    m.add(t, {{Variant::Str(u"Ann"), Variant::I4(31), array},
              {Variant::Str(u"Bob"), Variant::I4(42), noData},
              {Variant::Str(u"Cy"), Variant::I4(53), dispatch},
              {Variant::Bool(true), Variant::Currency(12345678), Variant::Date(0)}});
    m.fail("value", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Jet(3349), 1, 1);
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(d.openTable("People", "RR"), 1);
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(adoState(d.h->state)->recordset->GetCursorType(), ado::adOpenStatic); // random access
    EXPECT_EQ(d.value(3), "1,2,3");
    // The overflowed number reads as an empty text; the record still counts.
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1008);
    EXPECT_LT(DAT_GetFullStatus(d.h), 0);
    EXPECT_EQ(DAT_GetRecordNumber(d.h), 2);
    EXPECT_EQ(d.value(1), "Bob");
    EXPECT_EQ(d.value(2), "");
    EXPECT_STREQ(d.h->state->ado.sqlState, "3349");
    // A value without a text.
    EXPECT_EQ(DAT_GetStringField(d.h, 3, nullptr, nullptr, 0), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1003);
    EXPECT_STREQ(DAT_GetAction(d.h), "Accessing variant array data in field 'Odd' (data type: Array of VT_I2)");
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(3), "<none>");
    EXPECT_STREQ(DAT_GetAction(d.h), "Converting field 'Odd' from data type VT_DISPATCH");
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(1), "-1");
    EXPECT_EQ(d.value(2), "1234.5678");
    EXPECT_EQ(d.value(3), "12/30/1899"); // day 0 is a date: a data source gives no date as null
    // Moving onto the overflowed record again reads it as before, and says
    // so again: an empty value read is never taken for an empty one stored.
    EXPECT_EQ(DAT_MoveToRecord(d.h, 2), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1008) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_GetRecordNumber(d.h), 2);
    EXPECT_EQ(d.value(1), "Bob");
    EXPECT_EQ(d.value(2), "");
}

TEST(AdoMemory, WritingIntoTooSmallFields) {
    MemoryDb m;
    m.add(people());
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(d.openTable("People", "AS"), 1);
    // Refused while a value is set: that field is in error.
    m.fail("check", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Jet(3163), 1);
    d.set(1, "Ann");
    d.set(2, "31");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1005);
    flddesc bad{};
    ASSERT_EQ(DAT_GetFieldInError(d.h, &bad), 1);
    EXPECT_STREQ(bad.name, "Age");
    EXPECT_EQ(DAT_GetRecordNumber(d.h), 0);
    m.p->faults.clear();
    // Refused when the record is stored: no field is named.
    m.fail("insert", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Jet(3163));
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1005);
    EXPECT_EQ(DAT_GetFieldInError(d.h, &bad), 0);
    m.p->faults.clear();
    m.fail("insert", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Jet(3022, "duplicate"));
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetFullStatus(d.h), (int)(10 | DAT_SF_ADO));
    m.p->faults.clear();
    ASSERT_EQ(DAT_WriteRecord(d.h), 1);
    EXPECT_EQ(DAT_GetRecordNumber(d.h), 1);
    ASSERT_EQ(m.p->db(u"db").tables[0].rows.size(), 1u);
    EXPECT_EQ(ado::ToNarrow(m.p->db(u"db").tables[0].rows[0][1].str), "31");
}

TEST(AdoMemory, OdbcKeyStatements) {
    struct Case {
        int keyAt;
        std::vector<std::string> commands;
    } cases[] = {
        {1, {"CREATE TABLE \"T\" (\"Key\" CHAR(8) PRIMARY KEY)"}},
        {3, {"ALTER TABLE \"T\" ADD \"Key\" CHAR(8) DEFAULT '' PRIMARY KEY"}},
    };
    for (const Case &c : cases) {
        MemoryDb m;
        AdoDb d(MemoryDb::connect());
        ASSERT_EQ(d.openTable("T", "WS"), 1);
        const char *names[] = {"A", "B", "C"};
        for (int i = 1; i <= 3; ++i) {
            if (i == c.keyAt)
                d.define("Key", DAT_FT_STRING, 8, 0x0C00);
            else
                d.define(names[i - 1], DAT_FT_STRING, 0);
        }
        d.set(1, "x");
        d.set(2, "y");
        d.set(3, "z");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        std::vector<std::string> got;
        for (auto &cmd : m.p->commands)
            got.push_back(ado::ToNarrow(cmd));
        EXPECT_EQ(got, c.commands) << c.keyAt;
        const ado::TableDef &t = m.p->db(u"db").tables.at(0).def;
        ASSERT_EQ(t.columns.size(), 3u);
        EXPECT_EQ(ado::ToNarrow(t.columns[(size_t)c.keyAt - 1].name), "Key");
        EXPECT_EQ(t.columns[c.keyAt == 1 ? 1 : 0].definedSize, 254); // a text without a size
        EXPECT_EQ(DAT_CheckTableExists(d.h, "T"), 1);
    }
}

TEST(AdoMemory, ExistingTableColumnsAndIndexes) {
    MemoryDb m;
    ado::TableDef t;
    t.name = u"Stock";
    ado::ColumnDef id = col(u"Id", ado::adInteger, 0, 0);
    id.properties = {{u"AUTOINCREMENT", ado::adBoolean, Variant::Bool(true), false}};
    t.columns = {id, col(u"Code", ado::adVarWChar, 12), col(u"Fixed", ado::adChar, 4), col(u"When", ado::adDBTimeStamp, 0)};
    t.indexes = {{u"PK", {u"Id"}, true, true, ado::adIndexNullsDisallow},
                 {u"ByCode", {u"Code"}, false, true, ado::adIndexNullsAllow}};
    m.add(t);
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(d.openTable("Stock", "RS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1004); // the CHAR column: the table is open all the same
    flddesc named{};
    EXPECT_EQ(DAT_GetFieldInError(d.h, &named), 1);
    EXPECT_STREQ(named.name, "Fixed");
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 4);
    struct Expect {
        int type, native, flags, length;
    } expect[] = {
        {DAT_FT_INT32, ado::adInteger, 0x0100 | 0x0080 | 0x0400 | 0x0800 | 0x0200, 0},
        {DAT_FT_STRING, ado::adVarWChar, 0x0200 | 0x0800, 12},
        {DAT_FT_UNHANDLED, ado::adChar, 0, 4},
        {DAT_FT_DATE, ado::adDBTimeStamp, 0, 0},
    };
    for (int i = 0; i < 4; ++i) {
        flddesc f = d.info(i + 1);
        EXPECT_EQ(f.type, expect[i].type) << i;
        EXPECT_EQ(f.nativeType, (uint8_t)expect[i].native) << i;
        EXPECT_EQ(f.flags, expect[i].flags) << i;
        EXPECT_EQ(f.length, expect[i].length) << i;
        EXPECT_EQ(f.start, -1);
    }
    DAT_CloseTable(d.h);
    // A two-column index is left out, with its warning.
    m.p->db(u"db").tables[0].def.indexes.push_back({u"Both", {u"Id", u"Code"}, false, false, 0});
    ASSERT_EQ(DAT_CloseDatabase(d.h), 1);
    ASSERT_EQ(DAT_OpenDatabase(d.h), 1);
    ASSERT_EQ(d.openTable("Stock", "RS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1006);
    EXPECT_EQ(d.info(2).flags, 0x0200 | 0x0800);
    DAT_CloseTable(d.h);
    // Fields of an existing table come from the database.
    ASSERT_EQ(DAT_SetProperty(d.h, "Tablename", "Stock", 0), 1);
    d.define("Extra", DAT_FT_STRING, 5);
    ASSERT_EQ(DAT_SetProperty(d.h, "Mode", "RS", 0), 1);
    EXPECT_EQ(DAT_OpenTable(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 29);
}

TEST(AdoMemory, EmptyTableEndsAtOnce) {
    MemoryDb m;
    m.add(people());
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(d.openTable("People", "RS"), 1);
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(adoState(d.h->state)->recordset->GetCursorType(), ado::adOpenForwardOnly); // in sequence
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
    EXPECT_EQ(DAT_IsEOF(d.h), 1);
    EXPECT_EQ(DAT_GetRecordCount(d.h, 0), -1);
}

TEST(AdoMemory, Settings) {
    MemoryDb m;
    AdoDb d(MemoryDb::connect(), false);
    char buf[300];
    // Texts up to 255 characters.
    EXPECT_EQ(DAT_SetProperty(d.h, "Username", std::string(255, 'u').c_str(), 0), 1);
    EXPECT_EQ(DAT_SetProperty(d.h, "Username", std::string(256, 'v').c_str(), 0), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 12);
    ASSERT_EQ(DAT_GetProperty(d.h, "Username", buf, sizeof buf, 0), 1);
    EXPECT_EQ(std::string(buf), std::string(255, 'u'));
    EXPECT_EQ(DAT_GetProperty(d.h, "Username", buf, 255, 0), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 12);
    // Access97Compat reads the usual yes and no words.
    struct {
        const char *set, *get;
    } flags[] = {{"yes", "1"}, {"maybe", "1"}, {"false", "0"}, {"True", "1"}, {"0", "0"}};
    for (auto &f : flags) {
        EXPECT_EQ(DAT_SetProperty(d.h, "Access97Compat", f.set, 0), 1);
        ASSERT_EQ(DAT_GetProperty(d.h, "Access97Compat", buf, 2, 0), 1);
        EXPECT_STREQ(buf, f.get) << f.set;
    }
    // A password is never shown in the action text; the getter keeps it.
    EXPECT_EQ(DAT_SetProperty(d.h, "Password", "s3cret", 0), 1);
    EXPECT_STREQ(DAT_GetAction(d.h), "SetProperty <Password> = <****>");
    ASSERT_EQ(DAT_GetProperty(d.h, "Password", buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "s3cret");
    // The ODBC text names the path when none is set, and hides its password.
    AdoDb fresh("DSN=Sales;UID=a;PWD=hidden", false);
    EXPECT_STREQ(DAT_GetAction(fresh.h), "SetProperty <ODBCConnect> = <DSN=Sales;UID=a;PWD=****>");
    ASSERT_EQ(DAT_GetProperty(fresh.h, "Pathname", buf, 260, 0), 1);
    EXPECT_STREQ(buf, "Sales");
    EXPECT_EQ(DAT_SetProperty(fresh.h, "ODBCConnect", "DSN=Other", 0), 1);
    ASSERT_EQ(DAT_GetProperty(fresh.h, "Pathname", buf, 260, 0), 1);
    EXPECT_STREQ(buf, "Sales");
    // Only "ODBC;" itself asks the user.
    for (auto &c : {std::make_pair("ODBC;", (long)ado::adPromptAlways), std::make_pair("odbc;", 4L),
                    std::make_pair("ODBC;DSN=x", 4L)}) {
        AdoDb p(std::string("Provider=Memory;Data Source=db;") + "X=1", false);
        ado::RegisterProvider(u"MSDASQL", m.p); // stands in for ODBC here
        EXPECT_EQ(DAT_SetProperty(p.h, "ODBCConnect", c.first, 0), 1);
        DAT_OpenDatabase(p.h);
        EXPECT_EQ(m.p->lastPrompt, c.second) << c.first;
    }
    ado::UnregisterProvider(u"MSDASQL");
    ado::RegisterStandardProviders();
    // Creating an ODBC database is refused, and the process goes on.
    AdoDb missing("Provider=Memory;Data Source=nowhere;", false);
    EXPECT_EQ(DAT_CreateDatabase(missing.h), 0);
    EXPECT_EQ(DAT_GetStatus(missing.h), 27);
}

TEST(AdoMemory, OnlyTablesAreListedInCatalogOrder) {
    MemoryDb m;
    for (auto [name, type] : {std::pair<const char16_t *, const char16_t *>{u"Zeta", u"TABLE"},
                              {u"V", u"VIEW"},
                              {u"Lower", u"table"},
                              {u"MSysObjects", u"SYSTEM TABLE"},
                              {u"Alpha", u"TABLE"}}) {
        ado::TableDef t = people();
        t.name = name;
        t.type = type;
        m.add(t);
    }
    AdoDb d(MemoryDb::connect());
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"Zeta", "Alpha"}));
}

TEST(AdoMemory, CopyingValuesToOtherTables) {
    MemoryDb m;
    m.add(people(), threePeople());
    ado::TableDef out = people();
    out.name = u"Copy";
    m.add(out);
    AdoDb src(MemoryDb::connect());
    ASSERT_EQ(src.openTable("People", "RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(src.h), 1);
    // Into another ADO table: the value itself, as read.
    AdoDb dst(MemoryDb::connect());
    ASSERT_EQ(dst.openTable("Copy", "AS"), 1);
    ASSERT_EQ(DAT_CopyField(dst.h, 1, nullptr, src.h, 1, nullptr), 1);
    ASSERT_EQ(DAT_CopyField(dst.h, 2, nullptr, src.h, 2, nullptr), 1);
    EXPECT_EQ(dst.info(2).valueLength, -1);
    ASSERT_EQ(DAT_WriteRecord(dst.h), 1) << DAT_GetStatusMessage(dst.h);
    const auto &row = m.p->db(u"db").find(u"Copy")->rows.at(0);
    EXPECT_EQ(row[0].vt, ado::VT_BSTR);
    EXPECT_EQ(row[1].vt, ado::VT_I4);
    EXPECT_EQ(row[1].v.i4, 31);
    // Into a delimited text file: the value's text.
    ScratchDir dir;
    DtfTable text(dir.write("out.csv", ""));
    text.define("Age");
    ASSERT_EQ(text.open("WS"), 1);
    ASSERT_EQ(DAT_CopyField(text.h, 1, nullptr, src.h, 2, nullptr), 1);
    EXPECT_EQ(text.value(1), "31");
    ASSERT_EQ(DAT_WriteRecord(text.h), 1);
}

// A value without a text (as some data sources give) copied into a text
// file's field is refused with the library's warning, and the field is
// left empty rather than holding the record before's value.
TEST(AdoMemory, AValueWithoutATextCopiesAsNothing) {
    MemoryDb m;
    ado::TableDef t = people();
    Variant dispatch;
    dispatch.vt = ado::VT_DISPATCH;
    m.add(t, {{Variant::Str(u"Ann"), Variant::I4(31)}, {Variant::Str(u"Bob"), dispatch}});
    AdoDb src(MemoryDb::connect());
    ASSERT_EQ(src.openTable("People", "RS"), 1);
    ScratchDir dir;
    DtfTable text(dir.write("out.csv", ""));
    text.define("Age");
    ASSERT_EQ(text.open("WS"), 1);
    ASSERT_EQ(DAT_ReadRecord(src.h), 1);
    ASSERT_EQ(DAT_CopyField(text.h, 1, nullptr, src.h, 2, nullptr), 1);
    EXPECT_EQ(text.value(1), "31");
    ASSERT_EQ(DAT_ReadRecord(src.h), 1);
    EXPECT_EQ(DAT_CopyField(text.h, 1, nullptr, src.h, 2, nullptr), 0);
    EXPECT_EQ(DAT_GetStatus(text.h), 1003);
    EXPECT_LT(DAT_GetFullStatus(text.h), 0);
    EXPECT_EQ(text.value(1), "");
}

TEST(AdoMemory, TableOfAnUnopenedDatabaseIsRefused) {
    MemoryDb m;
    m.add(people(), threePeople());
    ScratchDir dir;
    struct Case {
        const char *what;
        const char *type;
        std::string connect;  // ODBCConnect, or the path of a file kind
        bool failOpen;        // the memory database refuses to open
        bool tryOpen;         // DAT_OpenDatabase is called (and fails)
    } cases[] = {
        {"memory database failed to open", "ODB", MemoryDb::connect(), true, true},
        {"memory database never opened", "ODB", MemoryDb::connect(), false, false},
        {"dBase folder missing", "XBS", dir.file("missing"), false, true},
    };
    for (const Case &c : cases) {
        m.p->faults.clear();
        if (c.failOpen)
            m.fail("open", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Jet(3000));
        DbHandle d;
        DAT_Initialise();
        d.h = DAT_CreateDB();
        ASSERT_EQ(DAT_SetDBType(d.h, c.type), 1) << c.what;
        ASSERT_EQ(DAT_SetProperty(d.h, !strcmp(c.type, "ODB") ? "ODBCConnect" : "Pathname",
                                  c.connect.c_str(), 0), 1) << c.what;
        if (c.tryOpen) {
            EXPECT_EQ(DAT_OpenDatabase(d.h), 0) << c.what;
        }
        EXPECT_EQ(d.openTable("People", "RS"), 0) << c.what;
        EXPECT_EQ(DAT_GetStatus(d.h), 1) << c.what;
        EXPECT_FALSE(DAT_GetDBState(d.h) & DAT_ST_TABLEOPEN) << c.what;
    }
}

// A number field given its value as text reads back as that text until
// the record is written and after, and the provider stores that text.
TEST(AdoMemory, NumberSetAsTextReadsBackAsText) {
    MemoryDb m;
    ado::TableDef t;
    t.name = u"Nums";
    t.columns = {col(u"I4", ado::adInteger, 0), col(u"I2", ado::adSmallInt, 0), col(u"I8", ado::adBigInt, 0),
                 col(u"U1", ado::adTinyInt, 0)};
    m.add(t);
    const char *texts[] = {"-92081", "-300", "-9000000000", "-100"};
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(d.openTable("Nums", "AS"), 1) << DAT_GetStatusMessage(d.h);
    for (int n = 1; n <= 4; ++n)
        d.set(n, texts[n - 1]);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(d.value(n), texts[n - 1]) << n;
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(m.p->db(u"db").tables[0].rows.size(), 1u);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(d.value(n), texts[n - 1]) << n;
        EXPECT_EQ(ado::ToNarrow(m.p->db(u"db").tables[0].rows[0][n - 1].str), texts[n - 1]) << n;
    }
}

// Each record's texts reach the data source whole and alone, whatever the
// records before held in the same fields: longer, shorter, empty (no value
// in a number's column), with Windows-1252's letters, and after a value
// the data source refused, which no record keeps.
TEST(AdoMemory, EachRecordsTextsAreItsOwn) {
    MemoryDb m;
    ado::TableDef t;
    t.name = u"Texts";
    t.columns = {col(u"A", ado::adVarWChar, 300), col(u"B", ado::adVarWChar, 300), col(u"N", ado::adInteger, 0)};
    m.add(t);
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(d.openTable("Texts", "AS"), 1) << DAT_GetStatusMessage(d.h);
    std::mt19937 rng(128);
    const std::string letters = std::string("abc xyz,\"") + "\x80\x9f\xe9\xff\x81";
    auto text = [&](size_t most) {
        size_t n = rng() % 4 == 0 ? 0 : rng() % (most + 1);
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += letters[rng() % letters.size()];
        return out;
    };
    std::vector<std::vector<std::string>> kept;
    for (int r = 0; r < 300; ++r) {
        std::vector<std::string> row = {text(r % 7 == 0 ? 280 : 20), text(9), rng() % 3 ? std::to_string(rng() % 999) : ""};
        bool refused = r % 37 == 5;
        if (refused)
            m.fail("check", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Jet(3163), 1);
        for (int f = 1; f <= 3; ++f)
            d.set(f, row[(size_t)f - 1]);
        if (refused) {
            EXPECT_EQ(DAT_WriteRecord(d.h), 0) << r;
            m.p->faults.clear();
            continue;
        }
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << r << DAT_GetStatusMessage(d.h);
        kept.push_back(row);
    }
    const auto &rows = m.p->db(u"db").tables[0].rows;
    ASSERT_EQ(rows.size(), kept.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t f = 0; f < 3; ++f) {
            const Variant &v = rows[r][f];
            if (f == 2 && kept[r][f].empty()) {
                EXPECT_TRUE(v.isEmpty()) << r;
                continue;
            }
            ASSERT_EQ(v.vt, ado::VT_BSTR) << r << " " << f;
            EXPECT_EQ(v.str, ado::ToWide(kept[r][f])) << r << " " << f;
        }
    // Windows-1252's own letters, and the bytes it leaves unassigned.
    d.set(1, "\x80\x9f\xe9\x81");
    d.set(2, "");
    d.set(3, "1");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(rows.back()[0].str, u"\u20ac\u0178\u00e9\u0081");
    EXPECT_EQ(rows.back()[1].str, u"");
}

// Inside a transaction, a record the data source refused is told again
// when the table closes, once: the table lacks it.
TEST(AdoMemory, RefusedRecordIsToldAgainAtTheClose) {
    MemoryDb m;
    m.p->properties = {{u"Transaction DDL", ado::adInteger, Variant::I4(ado::DBPROPVAL_TC_NONE), true}};
    m.add(people());
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(d.openTable("People", "AS"), 1);
    m.fail("insert", (ado::HRESULT)ado::E_FAIL_, MemoryProvider::Odbc((ado::HRESULT)ado::E_FAIL_, "duplicate key"));
    d.set(1, "Ann");
    d.set(2, "31");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    m.p->faults.clear();
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_CloseTable(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 10);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("duplicate key"), std::string::npos)
        << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_CloseTable(d.h), 1);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(m.p->db(u"db").tables[0].rows.size(), 1u);
}

// A data source that neither takes back a dropped table nor renames tables
// in one step: inside a transaction an existing table is not replaced,
// and nothing is dropped; a new table is made, and goes with the rollback.
TEST(AdoMemory, ReplacementRefusedWhereTheOldTableWouldBeLost) {
    MemoryDb m;
    m.p->properties = {{u"Transaction DDL", ado::adInteger, Variant::I4(ado::DBPROPVAL_TC_NONE), true},
                       {u"DBMS Name", ado::adVarWChar, Variant::Str(u"Filer"), true}};
    m.add(people(), threePeople());
    AdoDb d(MemoryDb::connect());
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.openTable("People", "WS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 27);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("'People' is not replaced: Filer cannot take back"),
              std::string::npos)
        << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(m.p->db(u"db").find(u"People")->rows.size(), 3u);
    ASSERT_EQ(d.openTable("Fresh", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("Key", DAT_FT_STRING, 8, 0x0C00);
    d.set(1, "a");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_NE(m.p->db(u"db").find(u"Fresh"), nullptr);
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Rollback", 0), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(m.p->db(u"db").find(u"Fresh"), nullptr);
    EXPECT_EQ(m.p->db(u"db").find(u"People")->rows.size(), 3u);
}

// The work file of rows read: rows kept while earlier ones are read back,
// many blocks of the file and the part not yet written, in any order, each
// as it was kept (a value not delivered with its records).
TEST(AdoMemory, WorkFileGivesBackEveryRowAsKept) {
    odbcSetup();
    auto spool = ado::RowSpool::Make();
    ASSERT_TRUE(spool);
    const long n = 6000; // about 4 MB: many blocks
    auto rowOf = [](long i) {
        std::vector<Variant> row = {Variant::I4((int32_t)i),
                                    Variant::Str(ado::Utf8ToWide(std::string((size_t)(i % 700), 'a' + (char)(i % 26)) +
                                                                 "\xc3\x98 " + std::to_string(i))),
                                    i % 3 ? Variant::Null() : Variant::R8(i / 7.0)};
        if (i % 1000 == 999)
            row.push_back(Variant::Error((int32_t)0x80040E21));
        return row;
    };
    auto errorsOf = [](long i) {
        ado::ErrorRecord r;
        r.number = (int32_t)0x80040E21;
        r.nativeError = (int32_t)i;
        r.description = u"big";
        return r;
    };
    auto check = [&](long i) {
        std::vector<Variant> row;
        std::vector<std::vector<ado::ErrorRecord>> errors;
        ASSERT_TRUE(spool->Read(i, row, errors)) << i;
        std::vector<Variant> kept = rowOf(i);
        ASSERT_EQ(row.size(), kept.size()) << i;
        for (size_t c = 0; c < row.size(); ++c) {
            ASSERT_EQ(row[c].vt, kept[c].vt) << i;
            ASSERT_EQ(row[c].str, kept[c].str) << i;
            ASSERT_EQ(memcmp(&row[c].v, &kept[c].v, sizeof row[c].v), 0) << i;
        }
        ASSERT_EQ(errors.back().size(), kept.back().vt == ado::VT_ERROR ? 1u : 0u) << i;
        if (!errors.back().empty()) {
            EXPECT_EQ(errors.back()[0].nativeError, (int32_t)i);
            EXPECT_EQ(errors.back()[0].description, u"big");
        }
    };
    std::mt19937 pick(5);
    for (long i = 0; i < n; ++i) {
        std::vector<Variant> row = rowOf(i);
        ASSERT_TRUE(spool->Append(row, [&](size_t) { return std::vector<ado::ErrorRecord>{errorsOf(i)}; }));
        if (i % 250 == 0)
            for (int k = 0; k < 20; ++k)
                check(k ? (long)(pick() % (unsigned long)(i + 1)) : i);
    }
    std::vector<long> order;
    for (long i = 0; i < n; ++i)
        order.push_back(i);
    std::shuffle(order.begin(), order.end(), pick);
    for (long i : order)
        check(i);
    std::vector<Variant> row;
    std::vector<std::vector<ado::ErrorRecord>> errors;
    EXPECT_FALSE(spool->Read(n, row, errors));
}

// Records reached by number in any order cost one more pass over the
// table, not one per step back: the rows passed are kept in a nameless work
// file of the temporary folder until the table closes. A record changed
// after the reading in order reads as it is now, the last one too (where
// the reading stopped). Without a work file the records still read right.
TEST(AdoMemory, RecordsByNumberInAnyOrderCostOnePass) {
    MemoryDb m;
    const long n = 2000;
    std::vector<std::vector<Variant>> rows;
    for (long i = 1; i <= n; ++i)
        rows.push_back({Variant::Str(ado::ToWide("P" + std::to_string(i))), Variant::I4((int32_t)i)});
    MemoryProvider::Table &table = m.add(people(), rows);
    std::vector<long> order;
    for (long i = 1; i < n; ++i)
        order.push_back(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    order.insert(order.begin(), n);
    odbcSetup(); // made in the usual temporary folder, not the cases' own
    for (bool room : {true, false}) {
        SCOPED_TRACE(room ? "with a work file" : "without");
        ScratchDir tmp;
        TempFolderAs folder(room ? tmp.path : tmp.path / "missing");
        table.rows = rows;
        m.p->rowsRead = 0;
        AdoDb d(MemoryDb::connect());
        ASSERT_EQ(d.openTable("People", "RR"), 1);
        while (DAT_ReadRecord(d.h))
            ;
        EXPECT_EQ(DAT_GetRecordNumber(d.h), n);
        table.rows[(size_t)n - 1][0] = Variant::Str(u"last, changed");
        table.rows[99][0] = Variant::Str(u"changed");
        for (long r : order) {
            ASSERT_EQ(DAT_MoveToRecord(d.h, r), 1) << r << ": " << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(d.value(2), std::to_string(r));
            ASSERT_EQ(d.value(1), r == n ? "last, changed" : r == 100 ? "changed" : "P" + std::to_string(r));
        }
        if (room) {
            EXPECT_LE(m.p->rowsRead, 2 * n);
            EXPECT_EQ(openFilesIn(tmp), 1u);
        }
        EXPECT_EQ(DAT_CloseTable(d.h), 1);
        EXPECT_EQ(openFilesIn(tmp), 0u);
    }
}
