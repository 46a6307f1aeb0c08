// The provider for ODBC data sources, over unixODBC's wide-character calls
// (for MariaDB and MySQL the narrow ones, every text in UTF-8).
//
// Column types as this provider reports them (SQL type -> data type):
//   BIT -> adBoolean; TINYINT -> adTinyInt; SMALLINT -> adSmallInt;
//   INTEGER -> adInteger; BIGINT -> adBigInt; REAL -> adSingle;
//   FLOAT, DOUBLE -> adDouble; NUMERIC, DECIMAL -> adNumeric, or adCurrency
//   when the engine names the type money, smallmoney or currency;
//   CHAR, VARCHAR -> adVarChar; WCHAR, WVARCHAR -> adVarWChar (fixed-width
//   texts read as the variable ones, so a CHAR(n) key column stays a text);
//   LONGVARCHAR, WLONGVARCHAR -> adLongVarWChar; DATE -> adDBDate;
//   TIME -> adDBTime; TIMESTAMP -> adDBTimeStamp; BINARY, VARBINARY,
//   LONGVARBINARY -> adVarBinary; any other type (a GUID among them) reads
//   as text (adVarWChar). MariaDB's TINYINT(1) (its BOOLEAN) is adBoolean,
//   its TINYINT UNSIGNED adTinyInt and a signed TINYINT adSmallInt.
// New columns (data type -> SQL): adBoolean BOOLEAN; adTinyInt the engine's
//   TINYINT when it has one (UNSIGNED on MariaDB), else SMALLINT limited to
//   0 to 255; adSmallInt SMALLINT; adInteger
//   INTEGER; adBigInt BIGINT; adSingle REAL; adDouble DOUBLE PRECISION;
//   adCurrency NUMERIC(19,4); adNumeric, adDecimal NUMERIC; adDate,
//   adDBTimeStamp TIMESTAMP; adDBDate DATE; adDBTime TIME; the texts
//   VARCHAR(size); the long texts TEXT; the binaries the engine's
//   LONGVARBINARY type.
//
// Values are bound as parameters, never written into a command; names are
// quoted with the driver's identifier quote character, doubled inside.
#include "platform/ado/files.h"
#include "platform/ado/provider.h"
#include "platform/ado/odbcsources.h"
#include "platform/ado/rowspool.h"
#include "platform/ado/sqlitelock.h"
#include "util/util.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <odbcinst.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace ado {

namespace {

const char16_t *const kSource = u"Microsoft OLE DB Provider for ODBC Drivers";
// SQLite keeps no table comments: a table's note (the run that wrote it
// last) is its row in this table, written in the run's own transaction.
const char16_t *const kRunsTable = u"quorra$runs";

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC wide characters are UTF-16");

SQLWCHAR *W(const bstr &s) { return (SQLWCHAR *)const_cast<char16_t *>(s.c_str()); }

HRESULT resultForState(const bstr &state) {
    std::string s = ToNarrow(state);
    if (s == "HY008")
        return (HRESULT)DB_E_CANCELED;
    if (s == "42501")
        return (HRESULT)DB_SEC_E_PERMISSIONDENIED;
    if (s == "28000")
        return (HRESULT)DB_SEC_E_AUTH_FAILED;
    if (s.compare(0, 2, "23") == 0)
        return (HRESULT)DB_E_INTEGRITYVIOLATION;
    if (s == "42S02" || s == "42P01")
        return (HRESULT)DB_E_NOTABLE;
    if (s == "22001" || s == "22003")
        return (HRESULT)DB_E_DATAOVERFLOW;
    if (s == "22007" || s == "22008" || s == "22018")
        return (HRESULT)DB_E_CANTCONVERTVALUE;
    if (s == "42000" || s == "42601")
        return (HRESULT)DB_E_ERRORSINCOMMAND;
    return (HRESULT)E_FAIL_;
}

ErrorRecord record(HRESULT hr, const bstr &state, const bstr &text, int32_t native = 0) {
    ErrorRecord r;
    r.number = hr;
    r.nativeError = native;
    r.sqlState = state;
    r.source = kSource;
    r.description = text;
    return r;
}

// The driver's records of the handle's last call: through the narrow call,
// in UTF-8, for a session that talks UTF-8 (utf8), whose driver's wide call
// garbles what lies beyond the first 65536 characters.
std::vector<ErrorRecord> diagnostics(SQLSMALLINT type, SQLHANDLE h, bool utf8 = false) {
    std::vector<ErrorRecord> out;
    for (SQLSMALLINT i = 1; i < 20; ++i) {
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        bstr st, text;
        if (utf8) {
            SQLCHAR state[6] = {0};
            SQLCHAR msg[4096];
            if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len)))
                break;
            st = Utf8ToWide((const char *)state);
            text = Utf8ToWide(std::string_view((const char *)msg, (size_t)std::min<int>(len, sizeof msg - 1)));
        } else {
            SQLWCHAR state[6] = {0};
            SQLWCHAR msg[1024];
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, state, &native, msg, 1024, &len)))
                break;
            st = bstr((const char16_t *)state);
            text = bstr((const char16_t *)msg, (size_t)std::min<int>(len, 1023));
        }
        out.push_back(record(resultForState(st), st, text, native));
    }
    return out;
}

const char16_t kLostText[] = u"[ODBC] The connection to the data source was lost.";

// Whether a statement failed because its connection is gone (a server
// stopped, a session ended): the driver says so of the connection, or of
// the statement (a communication link failure, no connection open, a
// connection failure during a transaction).
bool connectionEnded(const std::vector<ErrorRecord> &recs, SQLHDBC dbc) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (dbc != SQL_NULL_HDBC && SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
        dead == SQL_CD_TRUE)
        return true;
    for (const ErrorRecord &r : recs)
        if (r.sqlState == u"08S01" || r.sqlState == u"08003" || r.sqlState == u"08007")
            return true;
    return false;
}

// A failure because the connection is gone says so first, once: the
// driver's own words for it ("internal SAVEPOINT failed", "The connection
// has been lost", or none at all) do not; the server's reason, where it
// gave one, follows.
void tellLost(std::vector<ErrorRecord> &recs, HRESULT hr) {
    const bstr lost = kLostText;
    if (recs.empty())
        recs.push_back(record(hr, u"08S01", lost));
    else if (recs[0].description.compare(0, lost.size(), lost) != 0)
        recs[0].description = lost + u"\n" + recs[0].description;
    // PostgreSQL's driver keeps the state of a session the server ended
    // for another process's failure (a full disk under its log), and
    // drops the server's words for it.
    for (const ErrorRecord &r : recs)
        if (r.sqlState == u"57P02" && recs[0].description.find(u"crash") == bstr::npos) {
            recs[0].description += u"\n[ODBC] The server ended the session after another of its processes "
                                   u"failed (a crash; the server's own log says why).";
            break;
        }
}

// SQLite's driver tells a file another program holds (a transaction of
// its own, BEGIN EXCLUSIVE) only as "database is locked", once its
// Timeout has run out, and of a table it may say nothing at all: a failure
// for that says first that the file is in use, naming it, so that it is
// never taken for a table missing or a fault of the data.
bool fileBusy(const std::vector<ErrorRecord> &recs) {
    for (const ErrorRecord &r : recs)
        if (r.nativeError == 5 && r.description.find(u"database is locked") != bstr::npos)
            return true;
    return false;
}

const char16_t kFileInUse[] = u"[ODBC] The database file '";

bstr fileInUseText(const bstr &file) {
    return kFileInUse + file +
           u"' is in use by another program, which held it for longer than the data source's Timeout: it is "
           u"neither read nor written until that program lets it go.";
}

bstr infoText(SQLHDBC dbc, bool utf8, SQLUSMALLINT what);

void tellFileInUse(std::vector<ErrorRecord> &recs, SQLHDBC dbc, bool utf8) {
    if (!fileBusy(recs) || dbc == SQL_NULL_HDBC)
        return;
    bstr text = fileInUseText(infoText(dbc, utf8, SQL_DATABASE_NAME));
    if (recs[0].description != text)
        recs.insert(recs.begin(), record(recs[0].number, recs[0].sqlState, text, recs[0].nativeError));
}

// MariaDB and MySQL say of a disk with no room left only "The table
// 'sorted' is full" (as of a MEMORY table at its largest).
void tellTableFull(std::vector<ErrorRecord> &recs) {
    const bstr full = u"[ODBC] The server has no room left on its disk for more of the table's records (or the "
                      u"table is as large as its engine lets it grow): nothing more is written into it.";
    for (const ErrorRecord &r : recs)
        if (r.nativeError == 1114) {
            if (recs[0].description.compare(0, full.size(), full) != 0)
                recs[0].description = full + u"\n" + recs[0].description;
            return;
        }
}

// `dbc`: the connection of a statement's handle (a connection's handle is
// its own).
[[noreturn]] void raise(SQLSMALLINT type, SQLHANDLE h, bool utf8 = false, SQLHDBC dbc = SQL_NULL_HDBC) {
    std::vector<ErrorRecord> recs = diagnostics(type, h, utf8);
    HRESULT hr = recs.empty() ? (HRESULT)E_FAIL_ : recs[0].number;
    if (type == SQL_HANDLE_DBC)
        dbc = h;
    // (A connection refused at its start is no connection lost.)
    if (connectionEnded(type == SQL_HANDLE_STMT ? recs : std::vector<ErrorRecord>(), dbc)) {
        // The driver may keep the server's last words with the connection
        // ("internal SAVEPOINT failed" is all the statement says).
        if (type == SQL_HANDLE_STMT)
            for (ErrorRecord &r : diagnostics(SQL_HANDLE_DBC, dbc, utf8))
                if (!recs.empty() && recs[0].description.find(r.description) == bstr::npos) {
                    recs[0].description += u"\n" + r.description;
                    if (r.sqlState == u"57P02")
                        recs.push_back(r);
                }
        tellLost(recs, hr);
    }
    tellFileInUse(recs, dbc, utf8);
    tellTableFull(recs);
    if (recs.empty())
        recs.push_back(record(hr, u"HY000", u"[ODBC] call failed without a diagnostic"));
    throw ProviderError{hr, recs};
}

[[noreturn]] void raiseText(HRESULT hr, const char *state, const std::string &text) {
    throw ProviderError{hr, {record(hr, Utf8ToWide(state), Utf8ToWide(text))}};
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, bool utf8 = false, SQLHDBC dbc = SQL_NULL_HDBC) {
    if (!SQL_SUCCEEDED(rc))
        raise(type, h, utf8, dbc);
}

// A text of the connection's (SQLGetInfo), through the call the session
// talks: the wide one, or the narrow one in UTF-8.
bstr infoText(SQLHDBC dbc, bool utf8, SQLUSMALLINT what) {
    if (utf8) {
        char text[512] = {0};
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc, what, text, sizeof text, &len)))
            return bstr();
        return Utf8ToWide(std::string_view(text, (size_t)std::clamp<int>(len, 0, (int)sizeof text - 1)));
    }
    SQLWCHAR text[256] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, what, text, sizeof text, &len)))
        return bstr();
    return bstr((const char16_t *)text, (size_t)std::clamp<int>(len / (int)sizeof(SQLWCHAR), 0, 255));
}

// The names a statement names after `word` ("TABLE ", "INTO ", " ON ",
// " FROM "): a quoted name, or a schema's and a table's joined by '.'.
std::vector<bstr> namesAfter(const bstr &sql, const char16_t *word) {
    std::vector<bstr> names;
    size_t at = sql.find(word);
    if (at == bstr::npos)
        return names;
    at += std::char_traits<char16_t>::length(word);
    while (at < sql.size() && (sql[at] == u'"' || sql[at] == u'`')) {
        char16_t q = sql[at++];
        bstr name;
        while (at < sql.size() && !(sql[at] == q && (at + 1 >= sql.size() || sql[at + 1] != q))) {
            if (sql[at] == q)
                ++at;
            name += sql[at++];
        }
        names.push_back(name);
        if (at + 1 >= sql.size() || sql[at + 1] != u'.')
            break;
        at += 2;
    }
    return names;
}

// A statement refused for want of a right: the engine's text (which on
// PostgreSQL names the object but not the right, and on SQLite neither)
// is followed by what the user lacks, and the refusal reads as the
// permission denial it is on every engine.
void nameMissingRight(ProviderError &e, SQLHDBC dbc, bool utf8, const bstr &sql) {
    if (e.records.empty())
        return;
    ErrorRecord &first = e.records[0];
    std::string state = ToNarrow(first.sqlState), text = WideToUtf8(first.description);
    bstr dbms = infoText(dbc, utf8, SQL_DBMS_NAME);
    bool postgres = EqualNoCase(dbms, u"PostgreSQL"), maria = RenamesTablesTogether(dbms),
         sqlite = dbms.find(u"SQLite") != bstr::npos;
    int native = first.nativeError;
    bool denied = (postgres && state == "42501") ||
                  (maria && (native == 1142 || native == 1143 || native == 1044 || native == 1227)) ||
                  (sqlite && (text.find("readonly database") != std::string::npos ||
                              text.find("read-only database") != std::string::npos));
    if (!denied)
        return;
    // What each statement the provider runs does to its table, and the
    // right that needs: PostgreSQL's, then the other engines'.
    static const struct {
        const char16_t *verb, *before;
        const char *action, *postgresRight, *right;
    } kRights[] = {
        {u"CREATE TABLE", u"TABLE ", "make the table", "CREATE on its schema", "CREATE on the database"},
        {u"DROP TABLE", u"TABLE ", "drop the table", "ownership of it (only its owner may)", "DROP on it"},
        {u"ALTER TABLE", u"TABLE ", "change the table", "ownership of it (only its owner may)", "ALTER on it"},
        {u"CREATE INDEX", u" ON ", "index the table", "ownership of it (only its owner may)", "INDEX on it"},
        {u"CREATE UNIQUE INDEX", u" ON ", "index the table", "ownership of it (only its owner may)", "INDEX on it"},
        {u"RENAME TABLE", u"TABLE ", "rename the table", "", "ALTER and DROP on it, CREATE and INSERT on the database"},
        {u"INSERT INTO", u"INTO ", "write records into the table", "INSERT on it", "INSERT on it"},
        {u"SELECT", u" FROM ", "read the table", "SELECT on it", "SELECT on it"},
    };
    std::vector<bstr> names;
    std::string action, right;
    for (auto &r : kRights)
        if (sql.compare(0, std::char_traits<char16_t>::length(r.verb), r.verb) == 0) {
            names = namesAfter(sql, r.before);
            action = r.action;
            right = postgres ? r.postgresRight : r.right;
            // A schema whose tables the user may not reach at all.
            if (postgres && text.find("for schema") != std::string::npos && r.verb != kRights[0].verb)
                right = "USAGE on its schema";
            break;
        }
    std::string table = names.empty() ? std::string() : WideToUtf8(names.back());
    std::string said;
    if (sqlite) {
        struct passwd *pw = getpwuid(geteuid());
        said = "The user '" + std::string(pw ? pw->pw_name : "?") + "' may not write the database file '" +
               WideToUtf8(infoText(dbc, utf8, SQL_DATABASE_NAME)) +
               "': writing needs write permission on the file and on its folder (for the file's journal).";
    } else if (!action.empty()) {
        said = "The user '" + WideToUtf8(infoText(dbc, utf8, SQL_USER_NAME)) + "' lacks the right to " + action +
               (table.empty() ? "" : " '" + table + "'") + ": " + right + ".";
    }
    if (!said.empty())
        first.description += Utf8ToWide("\n" + said);
    first.number = e.hr = (HRESULT)DB_SEC_E_PERMISSIONDENIED;
}

SQLHENV environment() {
    static SQLHENV env = [] {
        SQLHENV e = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e)))
            return (SQLHENV)SQL_NULL_HENV;
        SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        return e;
    }();
    if (!env)
        raiseText((HRESULT)E_FAIL_, "HY001", "[ODBC] the driver manager cannot start");
    return env;
}

// A text handed to the driver, or none (a null argument): UTF-16 for its
// wide calls, UTF-8 for the narrow ones.
struct Arg {
    bstr w;
    std::string n;
    bool none = true;
    Arg() = default;
    Arg(const bstr &s) : w(s), n(WideToUtf8(s)), none(false) {}
    SQLWCHAR *wide() { return none ? nullptr : W(w); }
    SQLCHAR *narrow() { return none ? nullptr : (SQLCHAR *)n.data(); }
    SQLSMALLINT length() const { return none ? 0 : SQL_NTS; }
};

// One statement handle, freed at the end of its scope. A statement of a
// session that talks UTF-8 (utf8) makes the driver's narrow calls, with
// every text in UTF-8; any other makes the wide calls.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool utf8 = false;
    explicit Stmt(SQLHDBC on, bool asUtf8 = false) : dbc(on), utf8(asUtf8) {
        check(SQLAllocHandle(SQL_HANDLE_STMT, on, &h), SQL_HANDLE_DBC, on, asUtf8);
    }
    ~Stmt() {
        if (h)
            SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    void ok(SQLRETURN rc) const { check(rc, SQL_HANDLE_STMT, h, utf8, dbc); }
    bool fetch() const {
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA)
            return false;
        ok(rc);
        return true;
    }
    SQLRETURN exec(const bstr &sql) const {
        Arg a(sql);
        return utf8 ? SQLExecDirect(h, a.narrow(), SQL_NTS) : SQLExecDirectW(h, a.wide(), SQL_NTS);
    }
    // Runs a statement (its result may be no data); a refusal for want of
    // a right says which right.
    SQLRETURN run(const bstr &sql) const {
        SQLRETURN rc = exec(sql);
        if (rc == SQL_NO_DATA || SQL_SUCCEEDED(rc))
            return rc;
        try {
            ok(rc);
        } catch (ProviderError &e) {
            nameMissingRight(e, dbc, utf8, sql);
            throw;
        }
        return rc;
    }
    SQLRETURN prepare(const bstr &sql) const {
        Arg a(sql);
        return utf8 ? SQLPrepare(h, a.narrow(), SQL_NTS) : SQLPrepareW(h, a.wide(), SQL_NTS);
    }
    // The catalog calls: catalog, schema and table (and type or index
    // arguments) as the driver takes them; a none argument is null.
    SQLRETURN tables(Arg cat, Arg schema, Arg table) const {
        return utf8 ? SQLTables(h, cat.narrow(), cat.length(), schema.narrow(), schema.length(), table.narrow(),
                                table.length(), nullptr, 0)
                    : SQLTablesW(h, cat.wide(), cat.length(), schema.wide(), schema.length(), table.wide(),
                                 table.length(), nullptr, 0);
    }
    SQLRETURN columns(Arg cat, Arg schema, Arg table) const {
        return utf8 ? SQLColumns(h, cat.narrow(), cat.length(), schema.narrow(), schema.length(), table.narrow(),
                                 table.length(), nullptr, 0)
                    : SQLColumnsW(h, cat.wide(), cat.length(), schema.wide(), schema.length(), table.wide(),
                                  table.length(), nullptr, 0);
    }
    SQLRETURN statistics(Arg cat, Arg schema, Arg table) const {
        return utf8 ? SQLStatistics(h, cat.narrow(), cat.length(), schema.narrow(), schema.length(), table.narrow(),
                                    table.length(), SQL_INDEX_ALL, SQL_QUICK)
                    : SQLStatisticsW(h, cat.wide(), cat.length(), schema.wide(), schema.length(), table.wide(),
                                     table.length(), SQL_INDEX_ALL, SQL_QUICK);
    }
    SQLRETURN primaryKeys(Arg cat, Arg schema, Arg table) const {
        return utf8 ? SQLPrimaryKeys(h, cat.narrow(), cat.length(), schema.narrow(), schema.length(),
                                     table.narrow(), table.length())
                    : SQLPrimaryKeysW(h, cat.wide(), cat.length(), schema.wide(), schema.length(), table.wide(),
                                      table.length());
    }
    SQLRETURN foreignKeysTo(Arg cat, Arg schema, Arg table) const {
        return utf8 ? SQLForeignKeys(h, cat.narrow(), cat.length(), schema.narrow(), schema.length(),
                                     table.narrow(), table.length(), nullptr, 0, nullptr, 0, nullptr, 0)
                    : SQLForeignKeysW(h, cat.wide(), cat.length(), schema.wide(), schema.length(), table.wide(),
                                      table.length(), nullptr, 0, nullptr, 0, nullptr, 0);
    }
    // A column as text; false for NULL.
    bool text(SQLUSMALLINT col, bstr &out) const {
        out.clear();
        if (utf8)
            return narrowText(col, out);
        SQLWCHAR buf[512];
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(h, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA)
                return true;
            ok(rc);
            if (ind == SQL_NULL_DATA)
                return false;
            size_t room = sizeof buf / sizeof buf[0] - 1;
            size_t got = (ind == SQL_NO_TOTAL || (size_t)ind / sizeof(SQLWCHAR) > room) ? room
                                                                                          : (size_t)ind / sizeof(SQLWCHAR);
            out.append((const char16_t *)buf, got);
            if (rc == SQL_SUCCESS)
                return true;
        }
    }
    bool narrowText(SQLUSMALLINT col, bstr &out) const {
        bytes_.clear();
        char buf[1024];
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA)
                break;
            ok(rc);
            if (ind == SQL_NULL_DATA)
                return false;
            size_t room = sizeof buf - 1;
            size_t got = (ind == SQL_NO_TOTAL || (size_t)ind > room) ? room : (size_t)ind;
            bytes_.append(buf, got);
            if (rc == SQL_SUCCESS)
                break;
        }
        out = Utf8ToWide(bytes_);
        return true;
    }
    mutable std::string bytes_; // a value's UTF-8, kept from value to value
    long integer(SQLUSMALLINT col) const {
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        ok(SQLGetData(h, col, SQL_C_SLONG, &v, 0, &ind));
        return ind == SQL_NULL_DATA ? 0 : (long)v;
    }
};

// `noSign`: an integer column without a sign (MariaDB's UNSIGNED), whose
// values take the next wider field; a 64-bit one's take a number's (read
// as its digits).
DataType adoTypeFor(SQLSMALLINT sqlType, const bstr &typeName, bool noSign = false) {
    if (EqualNoCase(typeName, u"money") || EqualNoCase(typeName, u"smallmoney") ||
        EqualNoCase(typeName, u"currency"))
        return adCurrency;
    std::string lower = ToNarrow(typeName);
    for (char &ch : lower)
        ch = (char)tolower((unsigned char)ch);
    if (noSign || lower.find("unsigned") != std::string::npos) {
        switch (sqlType) {
        case SQL_SMALLINT:
            return adInteger;
        case SQL_INTEGER:
            return adBigInt;
        case SQL_BIGINT:
            return adNumeric;
        default:
            break;
        }
    }
    switch (sqlType) {
    case SQL_BIT:
        return adBoolean;
    case SQL_TINYINT:
        return adTinyInt;
    case SQL_SMALLINT:
        return adSmallInt;
    case SQL_INTEGER:
        return adInteger;
    case SQL_BIGINT:
        return adBigInt;
    case SQL_REAL:
        return adSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return adDouble;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return adNumeric;
    case SQL_CHAR:
    case SQL_VARCHAR:
        return adVarChar;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return adVarWChar;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return adLongVarWChar;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return adDBDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return adDBTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return adDBTimeStamp;
    // Bytes of any length read as bytes (PostgreSQL's bytea, MariaDB's
    // BLOB and geometries), and a GUID as its text.
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return adVarBinary;
    default:
        return adVarWChar;
    }
}

bool isDateType(DataType t) { return t == adDate || t == adDBDate || t == adDBTime || t == adDBTimeStamp; }
bool isTextType(DataType t) {
    return t == adVarChar || t == adVarWChar || t == adLongVarWChar || t == adLongVarChar || t == adChar ||
           t == adWChar || t == adBSTR;
}
bool isNumberType(DataType t) {
    switch (t) {
    case adTinyInt:
    case adSmallInt:
    case adInteger:
    case adBigInt:
    case adUnsignedTinyInt:
    case adUnsignedSmallInt:
    case adUnsignedInt:
    case adUnsignedBigInt:
    case adSingle:
    case adDouble:
    case adCurrency:
    case adNumeric:
    case adDecimal:
        return true;
    default:
        return false;
    }
}

std::string isoDate(double d) {
    int y, mo, da, h, mi, s;
    DateToParts(d, y, mo, da, h, mi, s);
    char buf[40];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, da, h, mi, s);
    return buf;
}

// A number's text in the C form: the locale's decimal point becomes '.'.
std::string cNumber(std::string s) {
    const char *dp = localeconv()->decimal_point;
    if (dp && *dp && strcmp(dp, ".") != 0) {
        size_t at = s.find(dp);
        if (at != std::string::npos)
            s.replace(at, strlen(dp), ".");
    }
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A Boolean's text, the one rule for every engine and every file table,
// written and read: a number (not zero is true, as -1 is), or true/false,
// yes/no, on/off, t/f, y/n, .t./.f.
bool booleanText(std::string t, bool &out) {
    t = cNumber(std::move(t));
    for (char &ch : t)
        ch = (char)tolower((unsigned char)ch);
    if (t.size() == 3 && t[0] == '.' && t[2] == '.')
        t = t.substr(1, 1);
    if (t == "true" || t == "yes" || t == "on" || t == "t" || t == "y") {
        out = true;
        return true;
    }
    if (t == "false" || t == "no" || t == "off" || t == "f" || t == "n") {
        out = false;
        return true;
    }
    char *end = nullptr;
    double n = CDouble(t.c_str(), &end);
    if (t.empty() || *end || !std::isfinite(n))
        return false;
    out = n != 0;
    return true;
}

// ---- values checked against what their field carries
// A value is read as stored where its field can carry it, and refused
// otherwise (told as the value that could not be delivered), never turned
// into another value. Written, it is checked the same way where the engine
// stores whatever it is given (SQLite).

// The smallest and largest whole number of an integer type.
void integerRange(DataType t, int64_t &lo, int64_t &hi) {
    switch (t) {
    case adTinyInt:
    case adUnsignedTinyInt:
        lo = 0, hi = 255; // a Byte field
        break;
    case adSmallInt:
        lo = INT16_MIN, hi = INT16_MAX;
        break;
    case adInteger:
        lo = INT32_MIN, hi = INT32_MAX;
        break;
    default:
        lo = INT64_MIN, hi = INT64_MAX;
        break;
    }
}

bool isIntegerType(DataType t) {
    return t == adTinyInt || t == adUnsignedTinyInt || t == adSmallInt || t == adInteger || t == adBigInt;
}

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    return t;
}

// The whole number a text writes in digits (a sign allowed), within the
// type's range.
bool wholeNumber(std::string_view t, DataType type, int64_t &out) {
    t = trimmed(t);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    int64_t lo, hi, n = 0;
    integerRange(type, lo, hi);
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || n < lo || n > hi)
        return false;
    out = n;
    return true;
}

// A number in the C form: digits with a sign, a point and an exponent as
// may be; no infinity, no NaN.
bool decimalText(std::string_view t) {
    t = trimmed(t);
    size_t i = 0, digits = 0;
    auto run = [&] {
        size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    digits = run();
    if (i < t.size() && t[i] == '.') {
        ++i;
        digits += run();
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+'))
            ++i;
        if (run() == 0)
            return false;
    }
    return i == t.size();
}

// The double a number's text stands for, correctly rounded; false for a
// text that is no finite number or lies beyond a double's range.
bool finiteReal(std::string_view t, double &out) {
    t = trimmed(t);
    if (!decimalText(t))
        return false;
    if (t.front() == '+')
        t.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

// A date as the engines write one in the ISO form: "YYYY-MM-DD", with a
// time "HH:MM:SS" (a fraction and a zone may follow, as a timestamp's
// text has them). Anything else, such as PostgreSQL's "infinity" or a date
// of the era before year 1 ("... BC"), is no date a field holds.
// `finer`: set where a fraction of a second other than 0 or a time zone
// follows, which a date field does not keep.
bool dateOfIsoText(std::string_view t, double &out, bool *finer = nullptr) {
    t = trimmed(t);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    auto num = [&](size_t at, size_t len, int &v) {
        if (at + len > t.size())
            return false;
        v = 0;
        for (size_t k = at; k < at + len; ++k) {
            if (t[k] < '0' || t[k] > '9')
                return false;
            v = v * 10 + (t[k] - '0');
        }
        return true;
    };
    if (!num(0, 4, y) || t.size() < 10 || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d))
        return false;
    size_t at = 10;
    if (at < t.size() && (t[at] == ' ' || t[at] == 'T')) {
        if (!num(at + 1, 2, h) || t.size() < at + 9 || t[at + 3] != ':' || !num(at + 4, 2, mi) || t[at + 6] != ':' ||
            !num(at + 7, 2, s))
            return false;
        at += 9;
        if (at < t.size() && t[at] == '.') {
            ++at;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9')
                if (t[at++] != '0' && finer)
                    *finer = true;
        }
        if (at < t.size() && (t[at] == '+' || t[at] == '-' || t[at] == 'Z') && finer)
            *finer = true;
        if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
            ++at;
            while (at < t.size() && ((t[at] >= '0' && t[at] <= '9') || t[at] == ':'))
                ++at;
        } else if (at < t.size() && t[at] == 'Z') {
            ++at;
        }
    }
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (at != t.size() || y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
        h > 23 || mi > 59 || s > 59)
        return false;
    out = DateFromParts(y, mo, d, h, mi, s);
    return true;
}

// A time as the engines write one: an optional sign, hours (MariaDB's
// reach 838), ":MM:SS" and a fraction. `ofDay`: set with the fraction of a
// day where it is a time of day to the second (00:00:00 to 23:59:59),
// which a date field holds; any other time (negative, 24:00:00 and past,
// with a fraction of a second) is no value a date field keeps.
bool timeText(std::string_view t, double &ofDay, bool &isOfDay) {
    t = trimmed(t);
    size_t at = 0;
    bool negative = at < t.size() && t[at] == '-';
    if (negative)
        ++at;
    long h = 0;
    size_t digits = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9' && digits < 4)
        h = h * 10 + (t[at++] - '0'), ++digits;
    auto two = [&](int &v) {
        if (at + 3 > t.size() || t[at] != ':' || t[at + 1] < '0' || t[at + 1] > '5' || t[at + 2] < '0' ||
            t[at + 2] > '9')
            return false;
        v = (t[at + 1] - '0') * 10 + (t[at + 2] - '0');
        at += 3;
        return true;
    };
    int m = 0, sec = 0;
    if (digits == 0 || !two(m) || !two(sec))
        return false;
    bool fraction = false;
    if (at < t.size() && t[at] == '.') {
        ++at;
        if (at == t.size())
            return false;
        for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at)
            fraction = fraction || t[at] != '0';
    }
    if (at != t.size())
        return false;
    isOfDay = !negative && h < 24 && !fraction;
    ofDay = (h * 3600.0 + m * 60.0 + sec) / 86400.0;
    return true;
}

// What a field of the type carries, for the texts that tell a value it
// cannot.
const char *carries(DataType t) {
    switch (t) {
    case adTinyInt:
    case adUnsignedTinyInt:
        return "a whole number from 0 to 255";
    case adSmallInt:
        return "a 16-bit whole number";
    case adInteger:
        return "a 32-bit whole number";
    case adBigInt:
        return "a 64-bit whole number";
    case adSingle:
    case adDouble:
        return "a finite number";
    case adDBDate:
    case adDBTimeStamp:
    case adDate:
        return "a date from 0001-01-01 to 9999-12-31";
    default:
        return "a number";
    }
}

// A value's text as it enters a message: its first 40 bytes.
std::string shown(std::string_view t) {
    return t.size() > 40 ? std::string(t.substr(0, 40)) + "..." : std::string(t);
}

struct ColumnSql {
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    bool plainText = false; // the engine's own character type, which takes any text as it is
    bool guid = false;      // read as the engine's text of it, not the driver's
    char sqliteNumbers = 0; // SQLite: 'I', 'N' or 'R' where the declared type keeps numbers
    // What the column keeps of a value, where its engine would change one
    // it does not keep (round a number or a time, pad a text) rather than
    // refuse it; -1: no such bound.
    int places = -1;       // a number's decimal places (NUMERIC(p,s): s)
    int wholeDigits = -1;  // a number's digits before the point (p - s)
    int secondPlaces = -1; // the places of a second a time keeps
    bool padsBlanks = false; // CHAR(n): a value's own trailing blanks are lost among the pad
    SQLULEN bytesWide = 0;   // BINARY(n): a shorter value is padded with zero bytes
    // SQLite: an integer column of any declared width keeps every 64-bit
    // whole number (a Byte's TINYINT is held to 0 to 255 all the same).
    bool wholeOf64 = false;
    // MariaDB: the bytes a text column holds (TEXT's 65,535), which bound
    // a text of many-byte characters before its length in characters does.
    size_t octets = 0;
};

// A number's significant digits before and after the point, of a text in
// the C form (decimalText()), exponent included: "001.2300" has 1 and 2,
// "1.5e3" 4 and 0, "-0.0" none.
void decimalDigits(std::string_view t, long &whole, long &places) {
    t = trimmed(t);
    std::string digits;
    long point = -1, exponent = 0;
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i)
        if (t[i] == '.')
            point = (long)digits.size();
        else
            digits += t[i];
    if (point < 0)
        point = (long)digits.size();
    if (i < t.size()) {
        long e = 0;
        bool negative = ++i < t.size() && t[i] == '-';
        for (i += i < t.size() && (t[i] == '-' || t[i] == '+'); i < t.size(); ++i)
            e = std::min(e * 10 + (t[i] - '0'), 1000000L); // far beyond any column's reach
        exponent = negative ? -e : e;
    }
    size_t first = digits.find_first_not_of('0'), last = digits.find_last_not_of('0');
    whole = places = 0;
    if (first == std::string::npos)
        return;
    point += exponent;
    whole = std::max(0L, point - (long)first);
    places = std::max(0L, (long)last + 1 - point);
}

// The digits of a fraction of a second a date's or a time's text carries
// ("5" of "2024-01-02 10:00:00.5" and of "13:00:00.5", its last zeros left
// off), and the text without it: empty for none.
std::string secondFraction(std::string &t) {
    size_t colon = t.rfind(':');
    if (colon == std::string::npos || colon + 3 >= t.size() || t[colon + 3] != '.')
        return std::string();
    size_t from = colon + 3, end = from + 1;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9')
        ++end;
    std::string digits = t.substr(from + 1, end - from - 1);
    t.erase(from, end - from);
    digits.erase(std::min(digits.size(), digits.find_last_not_of('0') + 1));
    return digits;
}

[[noreturn]] void cannotConvert(const ColumnDef &c) {
    raiseText((HRESULT)DB_E_CANTCONVERTVALUE, "22018",
              "[ODBC] the value cannot be converted to the type of column " + WideToUtf8(c.name));
}

// Refuses a number the column's field cannot carry, as PostgreSQL and
// MariaDB refuse it themselves.
// `holds`: what the column holds, where it is more than its field's type.
[[noreturn]] void refuseNumber(const ColumnDef &c, const std::string &t, DataType holds = adEmpty) {
    raiseText((HRESULT)DB_E_CANTCONVERTVALUE, decimalText(t) ? "22003" : "22018",
              "[ODBC] the value '" + shown(t) + "' cannot be stored in the column " + WideToUtf8(c.name) +
                  ", which holds " + carries(holds == adEmpty ? c.type : holds));
}

// Refuses a value its column would keep only in part, or changed (a
// number rounded to the column's places, a time without its fraction of a
// second or a date without its time, a text among the blanks of its pad),
// as a text too long for its column is refused.
[[noreturn]] void refuseLoss(const ColumnDef &c, const std::string &t, const std::string &keeps) {
    raiseText((HRESULT)DB_E_DATAOVERFLOW, "22001",
              "[ODBC] the value '" + shown(t) + "' cannot be stored in the column " + WideToUtf8(c.name) +
                  " as it is, which holds " + keeps);
}

// The text a value is bound as for its column; false for NULL. `strict`:
// a number is refused unless the column's field carries it (for an engine
// that would store any value it is given). `sql`: what the column keeps,
// where it is known: a value it would change is refused.
bool parameterText(const ColumnDef &c, const Variant &v, std::string &out, bool strict = false,
                   const ColumnSql *sql = nullptr) {
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        return false;
    if (isDateType(c.type)) {
        double d = 0;
        std::string given, fraction;
        if (v.vt == VT_DATE)
            d = v.v.date;
        else if (v.vt == VT_BSTR) {
            given = ToNarrow(v.str);
            if (given.find_first_not_of(' ') == std::string::npos)
                return false;
            std::string t = given;
            fraction = secondFraction(t);
            if (!ParseDate(t, d))
                raiseText((HRESULT)DB_E_CANTCONVERTVALUE, "22007",
                          "[ODBC] invalid date value for column " + WideToUtf8(c.name));
        } else
            cannotConvert(c);
        // Years 1 to 9999 on every engine: SQLite would keep year 0 as a
        // text, which no date field reads.
        if (!std::isfinite(d) || d <= -693594.0 || d >= 2958466.0)
            raiseText((HRESULT)DB_E_CANTCONVERTVALUE, "22008",
                      "[ODBC] the date '" + (std::isfinite(d) ? isoDate(d).substr(0, 10) : std::string("?")) +
                          "' cannot be stored in the column " + WideToUtf8(c.name) +
                          ", which holds a date from 0001-01-01 to 9999-12-31");
        out = isoDate(d);
        if (given.empty())
            FormatDate(d, given);
        // A part of the value its column does not keep is refused, never
        // left off: a date's time, a time's date, a fraction of a second
        // beyond the places the column keeps (the engines would round it).
        if (c.type == adDBDate && out.compare(10, 9, " 00:00:00") != 0)
            refuseLoss(c, given, "a date without a time");
        // (A time alone is no date: its text has no date's '-' or '/'.)
        bool dated = v.vt == VT_DATE || given.find_first_of("-/") != std::string::npos;
        if (c.type == adDBTime && dated && out.compare(0, 10, "1899-12-30") != 0)
            refuseLoss(c, given, "a time of day without a date");
        if (!fraction.empty()) {
            if (c.type == adDBDate || (sql && sql->secondPlaces >= 0 && (size_t)sql->secondPlaces < fraction.size()))
                refuseLoss(c, given, sql && sql->secondPlaces > 0
                                         ? "times to " + std::to_string(sql->secondPlaces) + " places of a second"
                                     : c.type == adDBDate ? "a date without a time"
                                                          : "times to the second");
            out += "." + fraction;
        }
        if (c.type == adDBDate)
            out.resize(10);
        else if (c.type == adDBTime)
            out = out.substr(11);
        return true;
    }
    if (c.type == adBoolean) {
        bool b = false;
        if (v.vt == VT_BSTR) {
            std::string t = cNumber(ToNarrow(v.str));
            if (t.empty())
                return false;
            if (!booleanText(t, b))
                cannotConvert(c);
        } else {
            std::string t;
            if (!VariantText(v, t))
                cannotConvert(c);
            b = strtod(t.c_str(), nullptr) != 0;
        }
        out = b ? "1" : "0";
        return true;
    }
    if (isNumberType(c.type)) {
        std::string t;
        if (v.vt == VT_BOOL)
            t = v.v.boolVal ? "-1" : "0";
        else if (v.vt == VT_CY) {
            char buf[40];
            snprintf(buf, sizeof buf, "%lld.%04lld", (long long)(v.v.cy / 10000), llabs((long long)(v.v.cy % 10000)));
            t = v.v.cy < 0 && v.v.cy > -10000 ? std::string("-") + buf : buf;
        } else if (v.vt == VT_R8 || v.vt == VT_R4) {
            char buf[40];
            snprintf(buf, sizeof buf, "%.17g", v.vt == VT_R8 ? v.v.r8 : (double)v.v.r4);
            t = buf;
        } else if (!VariantText(v, t))
            cannotConvert(c);
        std::string plain;
        // A text as the user's locale writes numbers, as every file table
        // reads it (its grouping marks, and one that reads as two numbers
        // refused); any other as the C form made here.
        NumberText how = v.vt == VT_BSTR ? PlainNumber(t, plain) : NumberText::NotANumber;
        if (how == NumberText::Ambiguous)
            refuseNumber(c, t);
        t = how == NumberText::Plain ? plain : cNumber(t);
        if (t.empty())
            return false;
        int64_t n = 0;
        double d = 0;
        // A whole number's field takes only whole numbers within its
        // column's range on every engine, whatever the column would make
        // of another (MariaDB rounds 1.5 into 2 and takes '12abc' as 12; a
        // Byte holds 0 to 255, whatever the column would take).
        DataType range = sql && sql->wholeOf64 && c.type != adTinyInt ? adBigInt : c.type;
        if (strict && (isIntegerType(c.type) ? !wholeNumber(t, range, n) : !finiteReal(t, d)))
            refuseNumber(c, t, range);
        if (isIntegerType(c.type) && !wholeNumber(t, range, n))
            refuseNumber(c, t, range);
        // An infinity or NaN is no value a real or exact number's field
        // carries on every engine (PostgreSQL would keep it in either,
        // MariaDB not): refused alike.
        const char *at = t.c_str() + (t[0] == '-' || t[0] == '+'), *end = t.c_str() + t.size();
        bool exact = c.type == adNumeric || c.type == adDecimal;
        if ((c.type == adDouble || c.type == adSingle || exact) && std::from_chars(at, end, d).ptr == end &&
            !std::isfinite(d))
            refuseNumber(c, t);
        // A number with more places than its column keeps would be
        // rounded (PostgreSQL's and MariaDB's NUMERIC(p,s)).
        long whole = 0, places = 0;
        if ((exact || c.type == adCurrency) && sql && sql->places >= 0 && decimalText(t)) {
            decimalDigits(t, whole, places);
            if (places > sql->places || (sql->wholeDigits >= 0 && whole > sql->wholeDigits))
                refuseLoss(c, t,
                           sql->wholeDigits < 0
                               ? "numbers of at most " + std::to_string(sql->places) + " places after the point"
                               : "numbers of at most " + std::to_string(sql->wholeDigits) + " digit" +
                                     (sql->wholeDigits == 1 ? "" : "s") + " before the point and " +
                                     std::to_string(sql->places) + " after it");
        }
        out = t;
        return true;
    }
    if (v.vt == VT_BSTR) {
        out = WideToUtf8(v.str); // marked as wide below
        return true;
    }
    if (v.vt == VT_DATE) {
        if (!FormatDate(v.v.date, out))
            cannotConvert(c);
        out = WideToUtf8(ToWide(out));
        return true;
    }
    if ((v.vt & VT_ARRAY) && v.array) {
        out.clear();
        for (auto &e : *v.array)
            out.push_back((char)e.v.ui1);
        return true;
    }
    std::string t;
    if (!VariantText(v, t))
        cannotConvert(c);
    out = WideToUtf8(ToWide(t));
    return true;
}

// PostgreSQL's character types, which a text turns into by assignment with
// no conversion of its own (unlike a domain, an enumeration or a type the
// driver merely reports as text).
bool isPlainTextType(const bstr &typeName) {
    std::string t = ToNarrow(typeName);
    for (char &ch : t)
        ch = (char)tolower((unsigned char)ch);
    return t == "varchar" || t == "bpchar" || t == "text" || t == "char" || t == "character varying" ||
           t == "character";
}

// The text of a real with the fewest digits that read back as the same
// number, in the C form.
std::string shortestReal(double d) {
    char buf[40];
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(buf, sizeof buf, "%.*g", digits, d);
        std::string t = cNumber(buf);
        double back = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), back);
        if (r.ec == std::errc() && back == d)
            return t;
    }
    return cNumber(buf);
}

// SQLite keeps a text that looks like a number as that number in a column
// whose declared type says integer ('I', a name holding "INT", POINT
// among them), real ('R': "REAL", "FLOA", "DOUB") or numeric ('N': any
// other name but one holding "CHAR", "CLOB", "TEXT" or "BLOB"); 0 for a
// column that keeps texts as they are.
char sqliteNumbers(const bstr &typeName) {
    std::string t = ToNarrow(typeName);
    for (char &ch : t)
        ch = (char)toupper((unsigned char)ch);
    auto has = [&](const char *w) { return t.find(w) != std::string::npos; };
    if (has("INT"))
        return 'I';
    if (has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB") || t.empty())
        return 0;
    if (has("REAL") || has("FLOA") || has("DOUB"))
        return 'R';
    return 'N';
}

// SQLite's driver takes a NUMERIC column for the number it is, but a
// DECIMAL(10,2) (or DEC) for a text of 10 characters, where SQLite gives
// both the same numeric affinity and keeps any number in them, whatever
// their precision: such a column reads and is written as NUMERIC is.
bool sqliteExactNumber(const bstr &typeName) {
    std::string t = ToNarrow(typeName);
    for (char &ch : t)
        ch = (char)toupper((unsigned char)ch);
    size_t word = 0;
    while (word < t.size() && t[word] >= 'A' && t[word] <= 'Z')
        ++word;
    t.resize(word);
    return t == "DECIMAL" || t == "DEC";
}

// What a text stored in such a column reads back as through this library:
// SQLite turns a text that is a whole number literal (spaces around it, a
// sign and leading zeros allowed) into that integer, one with a fraction
// or an exponent into a real, kept as an integer where it is whole (in
// a real column, every number is a real). False where the text stays a
// text, and where the number could differ in its last digits from the
// one SQLite makes (more than 15 significant digits, beyond a double).
bool sqliteStoredAs(std::string_view text, char numbers, std::string &back) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t b = 0, e = text.size();
    while (b < e && space(text[b]))
        ++b;
    while (e > b && space(text[e - 1]))
        --e;
    std::string t(text.substr(b, e - b));
    size_t i = 0, digits = 0, significant = 0;
    bool whole = true, leading = true;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    auto mantissa = [&] {
        for (; i < t.size() && isdigit((unsigned char)t[i]); ++i, ++digits)
            if (!(leading = leading && t[i] == '0'))
                ++significant;
    };
    mantissa();
    if (i < t.size() && t[i] == '.') {
        whole = false;
        ++i;
        mantissa();
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        whole = false;
        if (++i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t at = i;
        while (i < t.size() && isdigit((unsigned char)t[i]))
            ++i;
        if (i == at)
            return false;
    }
    if (i != t.size())
        return false;
    auto real = [&](double d) {
        back = shortestReal(d);
        if (back.find_first_of(".en") == std::string::npos)
            back += ".0";
    };
    int64_t n = 0;
    std::string_view digitsOnly(t);
    if (!digitsOnly.empty() && digitsOnly[0] == '+')
        digitsOnly.remove_prefix(1);
    if (whole && std::from_chars(digitsOnly.data(), digitsOnly.data() + digitsOnly.size(), n).ec == std::errc()) {
        if (numbers == 'R')
            real((double)n);
        else
            back = std::to_string(n);
        return true;
    }
    double d = CDouble(t.c_str());
    if (!std::isfinite(d) || significant > 15) {
        back.clear();
        return true;
    }
    if (numbers != 'R' && d == std::floor(d) && d > -9223372036854775808.0 && d < 9223372036854775808.0) {
        back = std::to_string((int64_t)d);
        return true;
    }
    real(d);
    return true;
}

// A number's text as a value of its exact digits, sign and fraction, for
// a field whose type cannot hold it: the text as stored ("+" and spaces
// left off), a real's in exponent form with the fewest digits that read
// back as it; an empty variant where the text is no finite number.
Variant exactNumber(std::string_view t) {
    t = trimmed(t);
    if (!decimalText(t))
        return Variant();
    if (t.front() == '+')
        t.remove_prefix(1);
    if (t.find_first_of("eE") == std::string_view::npos)
        return Variant::Decimal(Utf8ToWide(t));
    double d = 0;
    if (!finiteReal(t, d))
        return Variant();
    return Variant::Decimal(ToWide(shortestReal(d)));
}

// Whether a whole number's text is the double `d` exactly.
bool sameWhole(std::string_view t, double d) {
    t = trimmed(t);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    int64_t n = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && d >= -9223372036854775808.0 &&
           d < 9223372036854775808.0 && (int64_t)d == n;
}

// An amount as an engine prints one ("$1,234.50", "-$12.50", "(12.50)"):
// its sign, digits and fraction, as a currency where one holds it
// exactly, else as its digits.
Variant amount(std::string_view printed, bool &ok) {
    std::string digits;
    bool negative = false, point = false;
    for (char ch : printed) {
        if (ch >= '0' && ch <= '9')
            digits += ch;
        else if (ch == '.' && !point)
            point = true, digits += ch;
        else if (ch == '-' || ch == '(')
            negative = true;
    }
    ok = !digits.empty() && digits != ".";
    if (!ok)
        return Variant();
    size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot), fraction = dot == std::string::npos ? "" : digits.substr(dot + 1);
    while (whole.size() > 1 && whole[0] == '0')
        whole.erase(0, 1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (whole.empty())
        whole = "0";
    int64_t units = 0;
    std::string four = fraction + std::string(4 - std::min<size_t>(4, fraction.size()), '0');
    auto r = std::from_chars(whole.data(), whole.data() + whole.size(), units);
    if (fraction.size() <= 4 && r.ec == std::errc() && units <= (INT64_MAX - 9999) / 10000) {
        int64_t cy = units * 10000 + std::stoll(four);
        return Variant::Currency(negative ? -cy : cy);
    }
    std::string t = (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
    return Variant::Decimal(Utf8ToWide(t));
}

// Executes one prepared statement at a time on a thread of its own, made
// when first asked, so that the caller goes on with other work meanwhile:
// the caller must not touch the statement's connection until wait() has
// returned. The thread takes no signals: they stay the program's.
class Courier {
public:
    Courier() = default;
    Courier(const Courier &) = delete;
    Courier &operator=(const Courier &) = delete;
    ~Courier() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            quit_ = true;
            change_.notify_all();
        }
        thread_.join();
    }

    // Executes `stmt` and closes its cursor; nothing may be on its way.
    // A failure's records (through the narrow call in UTF-8, `utf8`) are
    // kept before the close clears them.
    void start(SQLHSTMT stmt, bool utf8) {
        if (!thread_.joinable()) {
            sigset_t all, was;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &was);
            thread_ = std::thread([this] { serve(); });
            pthread_sigmask(SIG_SETMASK, &was, nullptr);
        }
        std::lock_guard<std::mutex> hold(mutex_);
        stmt_ = stmt;
        utf8_ = utf8;
        records_.clear();
        done_ = false;
        change_.notify_all();
    }

    // The result of the last statement started, once it is done.
    SQLRETURN wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        change_.wait(hold, [this] { return done_; });
        return rc_;
    }

    // What the driver said of the last statement (a failure, or a success
    // with a word), and the rows it added (-1: not said), once wait() has
    // returned.
    const std::vector<ErrorRecord> &records() const { return records_; }
    SQLLEN added() const { return added_; }
    // The seconds the driver took to execute it.
    double took() const { return took_; }

private:
    void serve() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            change_.wait(hold, [this] { return quit_ || stmt_ != SQL_NULL_HSTMT; });
            if (stmt_ == SQL_NULL_HSTMT)
                return;
            SQLHSTMT stmt = stmt_;
            stmt_ = SQL_NULL_HSTMT;
            hold.unlock();
            auto start = std::chrono::steady_clock::now();
            SQLRETURN rc = SQLExecute(stmt);
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::vector<ErrorRecord> said;
            SQLLEN added = -1;
            if (rc != SQL_SUCCESS && rc != SQL_NO_DATA)
                said = diagnostics(SQL_HANDLE_STMT, stmt, utf8_);
            if (SQL_SUCCEEDED(rc) && !SQL_SUCCEEDED(SQLRowCount(stmt, &added)))
                added = -1;
            if (rc == SQL_NO_DATA)
                added = 0; // (an INSERT that added no row: a trigger dropped them)
            SQLFreeStmt(stmt, SQL_CLOSE);
            hold.lock();
            records_ = std::move(said);
            added_ = added;
            took_ = took;
            rc_ = rc;
            done_ = true;
            change_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable change_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT; // the statement to execute next
    bool utf8_ = false;
    SQLRETURN rc_ = SQL_SUCCESS;
    std::vector<ErrorRecord> records_;
    SQLLEN added_ = -1;
    double took_ = 0;
    bool done_ = true, quit_ = false;
};

class OdbcCursor : public RowCursor {
public:
    // `realsAsText`: for each column, the type a column reads as where the
    // driver would report another (adEmpty for the others): a column
    // selected as the engine's own text of its values (a real's text of
    // every digit, a date's text as the engine keeps it), or one whose
    // declared type the driver does not tell.
    // `ready`: called before each use of the connection, so that the
    // session's rows on their way arrive first; with false where nothing
    // may be thrown (the cursor's end).
    // `marked`: for each column, whether its values may come marked
    // (unmarked()).
    // `padsChar`: the engine pads a CHAR(n) value with blanks to its
    // width, which are no part of it (PostgreSQL's bpchar, and MariaDB's
    // where a mode asks for it).
    // `keepsAll`: the whole result is read at once into a work file and
    // the statement closed before the first row is given (keepAll()).
    OdbcCursor(SQLHDBC dbc, bool utf8, bstr select, std::function<void(bool)> ready,
               std::vector<DataType> realsAsText = {}, std::vector<bool> marked = {}, bool padsChar = false,
               bool keepsAll = false)
        : dbc_(dbc), stmt_(dbc, utf8), select_(std::move(select)), ready_(std::move(ready)),
          realsAsText_(std::move(realsAsText)), marked_(std::move(marked)), padsChar_(padsChar),
          keepsAll_(keepsAll) {}

    ~OdbcCursor() override { ready_(false); }

    bool next(std::vector<Variant> &row) override {
        ready_(true);
        if (!started_) {
            start();
            if (keepsAll_)
                keepAll();
        } else if (keepsAll_ && !kept_) {
            failKeeping(keepFailed_); // the rows were never kept
        }
        if (kept_) {
            if (given_ >= kept_->Count())
                return false;
            if (!kept_->ReadInOrder(given_, row, keptErrors_))
                failKeeping(errno);
            ++given_;
            return true;
        }
        return fetchRow(row);
    }

    std::vector<ErrorRecord> valueErrors(size_t column) override {
        const auto &errors = kept_ ? keptErrors_ : errors_;
        return column < errors.size() ? errors[column] : std::vector<ErrorRecord>();
    }

private:
    bool fetchRow(std::vector<Variant> &row) {
        if (!stmt_.fetch())
            return false;
        row.resize(types_.size());
        for (auto &e : errors_)
            e.clear();
        for (size_t i = 0; i < types_.size(); ++i)
            row[i] = value((SQLUSMALLINT)(i + 1), i);
        return true;
    }

    // SQLite's driver either gathers a whole result in its own memory when
    // the statement runs (a large table's hundreds of megabytes) or, told
    // to step (StepAPI), reads it row by row, holding the file's read lock
    // until the statement ends: another connection could not write the
    // file while the table stood open. So the rows are read all at once,
    // as the driver would have gathered them, into a nameless work file,
    // and the statement is closed before the first row is given: the lock
    // is held only while the table is read, and memory holds one block.
    void keepAll() {
        kept_ = RowSpool::Make();
        int err = kept_ ? 0 : errno;
        try {
            std::vector<Variant> row;
            while (!err && fetchRow(row)) {
                errno = 0;
                if (!kept_->Append(row, [&](size_t column) { return errors_[column]; }))
                    err = errno;
            }
        } catch (...) {
            endStatement();
            throw;
        }
        endStatement();
        if (!kept_ || err) {
            kept_.reset();
            keepFailed_ = err;
            failKeeping(err);
        }
    }

    // The statement freed, not only closed: a result left halfway keeps
    // the driver's step, and the file's lock, until its handle goes.
    void endStatement() {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_.h);
        stmt_.h = SQL_NULL_HSTMT;
    }

    [[noreturn]] void failKeeping(int err) {
        char folder[4096] = "";
        UTIL_TempDir(nullptr, folder, (int)sizeof folder);
        raiseText((HRESULT)E_FAIL_, "HY000",
                  "[ODBC] the rows read cannot be kept in the temporary folder " + std::string(folder) + ": " +
                      std::strerror(err ? err : EIO));
    }

    void start() {
        started_ = true;
        stmt_.run(select_);
        SQLSMALLINT n = 0;
        stmt_.ok(SQLNumResultCols(stmt_.h, &n));
        for (SQLSMALLINT i = 1; i <= n; ++i) {
            SQLWCHAR name[256];
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            stmt_.ok(SQLDescribeColW(stmt_.h, (SQLUSMALLINT)i, name, 256, &nameLen, &type, &size, &digits, &nullable));
            SQLWCHAR tn[128] = {0};
            SQLSMALLINT tl = 0;
            SQLColAttributeW(stmt_.h, (SQLUSMALLINT)i, SQL_DESC_TYPE_NAME, tn, sizeof tn, &tl, nullptr);
            SQLLEN noSign = SQL_FALSE;
            if (type == SQL_SMALLINT || type == SQL_INTEGER || type == SQL_BIGINT)
                SQLColAttributeW(stmt_.h, (SQLUSMALLINT)i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &noSign);
            size_t at = (size_t)i - 1;
            bool real = at < realsAsText_.size() && realsAsText_[at] != adEmpty;
            types_.push_back(real ? realsAsText_[at]
                                  : adoTypeFor(type, bstr((const char16_t *)tn), noSign == SQL_TRUE));
            names_.push_back(bstr((const char16_t *)name, (size_t)std::max<SQLSMALLINT>(0, std::min<SQLSMALLINT>(nameLen, 255))));
            sqlTypes_.push_back(type);
            sizes_.push_back(size);
        }
        errors_.resize(types_.size());
        bindTexts();
    }

    // A session that talks UTF-8 has its short texts bound to buffers that
    // hold the longest value, each row's arriving with the fetch instead of
    // a call each (which costs that driver more than the fetch). The other
    // columns are read after them, and a value the buffer did not hold
    // again from its start: only where the driver allows both.
    void bindTexts() {
        SQLUINTEGER can = 0;
        const SQLUINTEGER needed = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
        if (!stmt_.utf8 || !SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_GETDATA_EXTENSIONS, &can, sizeof can, nullptr)) ||
            (can & needed) != needed)
            return;
        const SQLULEN kLongest = 1024; // characters; longer texts are read a piece at a time
        bound_.assign(types_.size(), Bound{});
        size_t total = 0;
        for (size_t i = 0; i < types_.size(); ++i)
            if ((types_[i] == adVarChar || types_[i] == adVarWChar) && sizes_[i] > 0 && sizes_[i] <= kLongest) {
                bound_[i].at = total;
                bound_[i].size = (SQLLEN)(sizes_[i] * 4 + 1); // UTF-8 takes at most four bytes a character
                total += (size_t)bound_[i].size;
            }
        texts_.resize(total);
        for (size_t i = 0; i < types_.size(); ++i) {
            Bound &b = bound_[i];
            if (b.size && !SQL_SUCCEEDED(SQLBindCol(stmt_.h, (SQLUSMALLINT)(i + 1), SQL_C_CHAR, &texts_[b.at], b.size,
                                                    &b.ind)))
                b.size = 0;
        }
    }

    // A bound text of the fetched row: false where it is not bound or the
    // buffer did not hold it whole.
    bool boundText(size_t i, bool &present, bstr &out) {
        if (i >= bound_.size() || bound_[i].size == 0)
            return false;
        const Bound &b = bound_[i];
        if (b.ind == SQL_NULL_DATA) {
            present = false;
            return true;
        }
        if (b.ind < 0 || b.ind >= b.size)
            return false;
        out = Utf8ToWide(std::string_view(&texts_[b.at], (size_t)b.ind));
        present = true;
        return true;
    }

    template <class T>
    bool scalar(SQLUSMALLINT col, SQLSMALLINT ctype, T &out, size_t index) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt_.h, col, ctype, &out, sizeof out, &ind);
        if (!SQL_SUCCEEDED(rc)) {
            errors_[index] = diagnostics(SQL_HANDLE_STMT, stmt_.h, stmt_.utf8);
            failed_ = true;
            return false;
        }
        return ind != SQL_NULL_DATA;
    }

    // The column's value as text; false for NULL or, with failed_ set, for
    // a value the driver could not give.
    bool columnText(SQLUSMALLINT col, size_t i, bstr &out) {
        bool present = false;
        try {
            if (!boundText(i, present, out))
                present = stmt_.text(col, out);
        } catch (const ProviderError &e) {
            errors_[i] = e.records;
            failed_ = true;
            return false;
        }
        return present;
    }

    // A value stored that the column's field cannot carry: not delivered,
    // saying which.
    Variant unreadable(size_t i, const std::string &stored) {
        errors_[i] = {record((HRESULT)DB_E_CANTCONVERTVALUE, decimalText(stored) ? u"22003" : u"22018",
                             Utf8ToWide("[ODBC] the column " + WideToUtf8(names_[i]) + " holds '" + shown(stored) +
                                        "', which its field cannot carry: it holds " + carries(types_[i])))};
        failed_ = true;
        return Variant();
    }

    Variant value(SQLUSMALLINT col, size_t i) {
        failed_ = false;
        Variant v = read(col, i);
        if (failed_) {
            HRESULT hr = errors_[i].empty() ? (HRESULT)E_FAIL_ : errors_[i][0].number;
            return Variant::Error(hr);
        }
        return v;
    }

    Variant read(SQLUSMALLINT col, size_t i) {
        switch (types_[i]) {
        case adBoolean: {
            // As text: a driver's bit of SQLite's -1 is false.
            bstr text;
            if (!columnText(col, i, text))
                return failed_ ? Variant() : Variant::Null();
            bool b = false;
            std::string t = WideToUtf8(text);
            // A bit's own byte (MariaDB's BIT(1) reads as it).
            if (t.size() == 1 && (t[0] == '\0' || t[0] == '\1'))
                return Variant::Bool(t[0] == '\1');
            return booleanText(t, b) ? Variant::Bool(b) : unreadable(i, t);
        }
        // Whole numbers and dates are read as the engine's text of them,
        // which says what is stored: a driver's conversion wraps a value
        // beyond the field (an unsigned 64-bit one, SQLite's real in an
        // integer column) or makes one up (PostgreSQL's infinite dates).
        case adTinyInt:
        case adSmallInt:
        case adInteger:
        case adBigInt: {
            bstr text;
            if (!columnText(col, i, text))
                return failed_ ? Variant() : Variant::Null();
            std::string t = WideToUtf8(text);
            int64_t n = 0;
            if (!wholeNumber(t, types_[i], n)) {
                Variant exact = exactNumber(t);
                return exact.vt == VT_EMPTY ? unreadable(i, t) : exact;
            }
            return types_[i] == adTinyInt ? Variant::UI1((uint8_t)n)
                   : types_[i] == adSmallInt ? Variant::I2((int16_t)n)
                   : types_[i] == adInteger  ? Variant::I4((int32_t)n)
                                             : Variant::I8(n);
        }
        case adSingle: {
            SQLREAL n = 0;
            if (!scalar(col, SQL_C_FLOAT, n, i))
                return Variant::Null();
            return std::isfinite(n) ? Variant::R4(n) : unreadable(i, std::isnan(n) ? "NaN" : "Infinity");
        }
        case adDouble: {
            if (i < realsAsText_.size() && realsAsText_[i] != adEmpty)
                break; // a text of every digit, below
            SQLDOUBLE n = 0;
            if (!scalar(col, SQL_C_DOUBLE, n, i))
                return Variant::Null();
            return std::isfinite(n) ? Variant::R8(n) : unreadable(i, std::isnan(n) ? "NaN" : "Infinity");
        }
        // A date or time its field keeps is a date; one it does not keep
        // whole (a fraction of a second, a zone, a time past the day's
        // clock) is the engine's text of it.
        case adDBDate:
        case adDBTimeStamp:
        case adDBTime: {
            bstr text;
            if (!columnText(col, i, text))
                return failed_ ? Variant() : Variant::Null();
            std::string t = WideToUtf8(text);
            double d = 0;
            bool finer = false, ofDay = true;
            if (types_[i] == adDBTime ? !timeText(t, d, ofDay) : !dateOfIsoText(t, d, &finer))
                return unreadable(i, t);
            if (finer || !ofDay)
                return Variant::Str(Utf8ToWide(trimmed(t)));
            // Midnight as a date would be day 0, read as the date
            // 12/30/1899: a time of day reads as its time.
            return types_[i] == adDBTime ? TimeOfDay(d) : Variant::Date(d);
        }
        case adVarBinary:
        case adLongVarBinary: {
            auto bytes = std::make_shared<std::vector<Variant>>();
            unsigned char buf[4096];
            for (;;) {
                SQLLEN ind = 0;
                SQLRETURN rc = SQLGetData(stmt_.h, col, SQL_C_BINARY, buf, sizeof buf, &ind);
                if (rc == SQL_NO_DATA)
                    break;
                if (!SQL_SUCCEEDED(rc)) {
                    errors_[i] = diagnostics(SQL_HANDLE_STMT, stmt_.h, stmt_.utf8);
                    failed_ = true;
                    return Variant();
                }
                if (ind == SQL_NULL_DATA)
                    return Variant::Null();
                size_t got = (ind == SQL_NO_TOTAL || (size_t)ind > sizeof buf) ? sizeof buf : (size_t)ind;
                for (size_t k = 0; k < got; ++k)
                    bytes->push_back(Variant::UI1(buf[k]));
                if (rc == SQL_SUCCESS)
                    break;
            }
            Variant v;
            v.vt = VT_ARRAY | VT_UI1;
            v.array = bytes;
            return v;
        }
        default:
            break;
        }
        bstr text;
        if (!columnText(col, i, text))
            return failed_ ? Variant() : Variant::Null();
        if (i < marked_.size() && marked_[i] && !text.empty() && text[0] == u'\x01')
            return unmarked(i, text);
        double real = 0;
        bool selected = i < realsAsText_.size() && realsAsText_[i] != adEmpty;
        if ((types_[i] == adDouble || types_[i] == adNumeric ||
             (types_[i] == adCurrency && finiteReal(WideToUtf8(text), real))) &&
            selected) {
            // Every digit of the engine's real; a value the column holds
            // as a text of its own that is no number is told (an amount's
            // is read as one, below).
            std::string t = WideToUtf8(text);
            double d = 0;
            if (!finiteReal(t, d))
                return unreadable(i, t);
            // A whole number the column keeps as one (SQLite's NUMERIC
            // keeps 2^53 + 1 and 2^63 - 1): its digits, where a double
            // would round it.
            bool whole = t.find_first_of(".eE") == std::string::npos;
            if (whole && !sameWhole(t, d))
                return exactNumber(t);
            if (types_[i] == adDouble)
                return Variant::R8(d);
            return whole ? exactNumber(t) : Variant::Decimal(ToWide(shortestReal(d)));
        }
        if (types_[i] == adNumeric) {
            std::string t = WideToUtf8(text);
            return decimalText(t) ? Variant::Decimal(text) : unreadable(i, t);
        }
        if (types_[i] == adCurrency) {
            // Engines print amounts their own way ("$1,234.50", "-12.5"):
            // the sign, the digits and the point are what count, read
            // exactly, never through a double.
            std::string t = WideToUtf8(text);
            bool ok = false;
            Variant v = amount(t, ok);
            return ok ? v : unreadable(i, t);
        }
        // A CHAR(n) value reads as written, without the blanks that pad it
        // to its width (a value ending in a blank is refused when written
        // to such a column: see fixedWidthLoss()).
        if (padsChar_ && (sqlTypes_[i] == SQL_CHAR || sqlTypes_[i] == SQL_WCHAR)) {
            size_t end = text.find_last_not_of(u' ');
            text.erase(end == bstr::npos ? 0 : end + 1);
        }
        return Variant::Str(std::move(text));
    }

    // A value of a column whose values come marked (`marked`, below): a
    // real as every digit of it ("\x01r" and the engine's text of it
    // with 21 digits), read as the fewest digits that are that real; a
    // text that holds a NUL (which the driver would cut there) or begins
    // with the mark, as its bytes in hexadecimal ("\x01h").
    Variant unmarked(size_t i, const bstr &text) {
        std::string t = WideToUtf8(text.substr(std::min<size_t>(2, text.size())));
        if (text.size() >= 2 && text[1] == u'r') {
            double d = 0;
            if (!finiteReal(t, d))
                return unreadable(i, t);
            std::string real = shortestReal(d);
            // As the engine writes a real: a whole one with ".0".
            if (real.find_first_of(".en") == std::string::npos)
                real += ".0";
            return Variant::Str(ToWide(real));
        }
        std::string bytes;
        for (size_t k = 0; k + 1 < t.size(); k += 2)
            bytes += (char)std::stoi(t.substr(k, 2), nullptr, 16);
        return Variant::Str(Utf8ToWide(bytes));
    }

    struct Bound {
        size_t at = 0;   // its buffer in texts_
        SQLLEN size = 0; // 0: not bound
        SQLLEN ind = 0;
    };

    SQLHDBC dbc_;
    std::vector<char> texts_; // the bound texts' buffers, which outlive the statement
    std::vector<Bound> bound_;
    Stmt stmt_;
    bstr select_;
    std::function<void(bool)> ready_;
    bool started_ = false;
    bool failed_ = false;
    std::vector<DataType> realsAsText_;
    std::vector<bool> marked_;
    bool padsChar_ = false;
    std::vector<DataType> types_;
    std::vector<SQLSMALLINT> sqlTypes_;
    std::vector<SQLULEN> sizes_;
    std::vector<bstr> names_;
    std::vector<std::vector<ErrorRecord>> errors_;
    bool keepsAll_ = false;
    std::unique_ptr<RowSpool> kept_; // the whole result, when kept
    long given_ = 0;                 // its rows given so far
    int keepFailed_ = 0;             // why they could not be kept
    std::vector<std::vector<ErrorRecord>> keptErrors_;
};

// A key kept for after its table's rows (see OdbcSession::addIndex), with
// a fingerprint of every key sent: a row whose key may repeat an earlier
// one is known before it goes. The fingerprint is of the key's text as the
// server compares it (a CHAR key, whose blanks at the end do not count,
// under a collation that tells texts apart by their characters); 64 bits,
// so that a million keys give two alike fewer than once in ten million
// loads, which only makes the key early. They take 8 to 16 bytes a key, up
// to kMostPlaces places (32 MB, 3,145,728 keys): a larger table gets its
// key there, and its later rows are added to the key one by one.
struct KeyPrints {
    IndexDef index;
    static constexpr size_t kMostPlaces = size_t(1) << 22;

    // Whether the row's key is none seen before, counting it as seen. A
    // key not wholly given as text, or missing (which its column refuses),
    // is never fresh.
    bool fresh(const std::vector<ColumnDef> &cols, const std::vector<Variant> &values) {
        uint64_t h = 1469598103934665603ull;
        for (const bstr &name : index.columns) {
            size_t i = 0;
            while (i < cols.size() && cols[i].name != name)
                ++i;
            if (i == cols.size() || values[i].vt != VT_BSTR)
                return false;
            std::u16string_view t = values[i].str;
            while (!t.empty() && t.back() == u' ')
                t.remove_suffix(1);
            for (char16_t c : t)
                h = (h ^ c) * 1099511628211ull;
            h = (h ^ 0x10000u) * 1099511628211ull; // (between the columns: no character)
        }
        h = h ? h : 1; // (0 marks a free place)
        if ((count_ + 1) * 4 > places_.size() * 3) {
            if (places_.size() >= kMostPlaces)
                return false;
            grow();
        }
        size_t mask = places_.size() - 1;
        for (size_t at = (size_t)(h ^ (h >> 29)) & mask;; at = (at + 1) & mask) {
            if (places_[at] == h)
                return false;
            if (places_[at] == 0) {
                places_[at] = h;
                ++count_;
                return true;
            }
        }
    }

private:
    void grow() {
        std::vector<uint64_t> old(std::max<size_t>(1024, places_.size() * 2), 0);
        old.swap(places_);
        size_t mask = places_.size() - 1;
        for (uint64_t h : old)
            if (h) {
                size_t at = (size_t)(h ^ (h >> 29)) & mask;
                while (places_[at])
                    at = (at + 1) & mask;
                places_[at] = h;
            }
    }

    std::vector<uint64_t> places_;
    size_t count_ = 0;
};

class OdbcSession : public ProviderSession {
public:
    // `completed`: the connection text the driver completed, with every
    // item it took from the data source.
    // `connecting`: when the connection was asked for (SQLite's).
    OdbcSession(SQLHDBC dbc, bool utf8, const bstr &completed = bstr(),
                std::chrono::steady_clock::time_point connecting = std::chrono::steady_clock::now())
        : dbc_(dbc), utf8_(utf8) {
        SQLWCHAR q[8] = {0};
        SQLSMALLINT len = 0;
        SQLWCHAR text[128] = {0};
        if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_DBMS_NAME, text, sizeof text, &len)))
            dbmsName_ = bstr((const char16_t *)text);
        // MariaDB and MySQL take a value their column cannot hold (a text
        // that is no number, a member a SET does not define) with a
        // warning, changed or left out, where the session's mode is not
        // strict for every kind of table; and a server's own mode may
        // store '' as NULL (EMPTY_STRING_IS_NULL), pad a CHAR read
        // (PAD_CHAR_TO_FULL_LENGTH), round a fraction of a second, or
        // take 0 for an automatic number, or quote names its own way. The
        // session's whole mode is set, whatever the server's, before the
        // driver is asked how names are quoted: strict, and a 0 stored as
        // 0; a session whose mode cannot be set is not opened.
        if (RenamesTablesTogether(dbmsName_)) {
            try {
                Stmt s(dbc_, utf8_);
                s.ok(s.exec(u"SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO'"));
            } catch (const ProviderError &) {
                SQLDisconnect(dbc_);
                SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
                throw;
            }
        }
        if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_IDENTIFIER_QUOTE_CHAR, q, sizeof q, &len)))
            quote_ = bstr((const char16_t *)q);
        if (quote_ == u" ")
            quote_.clear();
        SQLWCHAR e[8] = {0};
        if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_SEARCH_PATTERN_ESCAPE, e, sizeof e, &len)))
            escape_ = bstr((const char16_t *)e);
        SQLUSMALLINT tc = SQL_TC_NONE;
        if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_TXN_CAPABLE, &tc, sizeof tc, nullptr)))
            txnCapable_ = tc;
        text[0] = 0;
        if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_CATALOG_NAME, text, sizeof text, &len)))
            catalogs_ = text[0] == u'Y';
        SQLUSMALLINT longest = 0;
        if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_MAX_TABLE_NAME_LEN, &longest, sizeof longest, nullptr)))
            longestName_ = longest;
        // SQLite's cache is bounded (see sentRows()): 16 MB, which keeps
        // the private memory of the program writing a table of any size
        // under 50 MB, where 32 MB (the key index of a million records)
        // took it to 64 MB.
        if (isSqlite()) {
            bstr mode, timeout;
            if (ConnectionItem(completed, u"Timeout", timeout) && !timeout.empty())
                timeoutMs_ = std::max(1L, std::strtol(WideToUtf8(timeout).c_str(), nullptr, 10));
            busyMs_ = timeoutMs_;
            try {
                awaitFile(connecting);
            } catch (const ProviderError &) {
                SQLDisconnect(dbc_);
                SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
                throw;
            }
            Stmt s(dbc_, utf8_);
            spills_ = SQL_SUCCEEDED(s.exec(u"PRAGMA journal_mode")) && SQL_SUCCEEDED(SQLFetch(s.h)) &&
                      s.text(1, mode) && !EqualNoCase(mode, u"wal");
            Stmt(dbc_, utf8_).exec(u"PRAGMA cache_size = -" + Utf8ToWide(std::to_string(kSqliteCacheKiB)));
        }
    }

    // SQLite's driver, connecting to a file another program holds for
    // itself (BEGIN EXCLUSIVE), waits its Timeout and connects all the
    // same, saying nothing, and its statements wait the Timeout twice over
    // inside a transaction, each of them. So the file is waited for once
    // by each of the session's calls that read it (the table list, a
    // table's columns, its rows, a statement), for what is left of the
    // Timeout since `since`, watched through the system's list of locks:
    // one still held then is refused as in use. Opening the file never
    // takes longer than the Timeout, and a table of it is never taken for
    // missing. (Sessions of this process are not seen: SQLite's own wait
    // serves for those.)
    void awaitFile(std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now()) {
        if (engine() != SQLITE)
            return;
        if (namedFile_.empty())
            namedFile_ = infoText(dbc_, utf8_, SQL_DATABASE_NAME);
        std::string file = WideToUtf8(namedFile_);
        auto until = since + std::chrono::milliseconds(timeoutMs_);
        while (OthersKeepSqliteReadersOut(file)) {
            if (std::chrono::steady_clock::now() >= until)
                raiseText((HRESULT)E_FAIL_, "HYT00", WideToUtf8(fileInUseText(namedFile_)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~OdbcSession() override {
        settle();
        dropInserts();
        // What was not committed is taken back before the connection goes.
        if (inTransaction_)
            endTransaction(SQL_ROLLBACK, false);
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }

    bstr quoteName(const bstr &name) override {
        if (name.empty() || name.find(u'\0') != bstr::npos)
            raiseText((HRESULT)DB_E_ERRORSINCOMMAND, "42000", "[ODBC] an empty name cannot be used");
        if (quote_.empty()) {
            for (char16_t c : name)
                if (!(c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
                    raiseText((HRESULT)DB_E_ERRORSINCOMMAND, "42000",
                              "[ODBC] the driver cannot quote the name " + WideToUtf8(name));
            return name;
        }
        bstr out = quote_;
        for (char16_t c : name) {
            out += c;
            if (bstr(1, c) == quote_)
                out += c; // a quote inside a quoted name is doubled
        }
        return out + quote_;
    }

    // Where a table lives in a schema of the search path other than the
    // one a new table goes to, its commands name that schema: a
    // replacement drops and makes it there, never moves it into another.
    // Kept after the drop, for the table made in its place.
    // A table dropped in the open transaction is made again where it was,
    // also where a schema later in the path holds one of the same name
    // (which a lookup would find now).
    bstr schemaOf(const bstr &table) override {
        land(0);
        if (!isPostgres())
            return bstr();
        auto dropped = dropped_.find(table);
        if (dropped != dropped_.end())
            return dropped->second;
        bstr found = pathSchemaOf(table);
        if (!found.empty())
            homes_[table] = found;
        else if (homes_.count(table))
            found = homes_[table];
        return found;
    }

    // A table as the provider's commands name it.
    bstr target(const bstr &table) {
        bstr schema = schemaOf(table);
        return schema.empty() ? quoteName(table) : quoteName(schema) + u"." + quoteName(table);
    }

    // MariaDB's and MySQL's table comment, PostgreSQL's (of the table in
    // the schema it is found in), and on SQLite, which keeps no comments,
    // the table's row in a table of this program's own (kRunsTable). The
    // names enter as hexadecimal digits.
    bstr tableNote(const bstr &table) override {
        land(0);
        awaitFile();
        bstr sql;
        if (RenamesTablesTogether(dbmsName_)) {
            sql = u"SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                  u"TABLE_NAME = CONVERT(X'" + hexOf(table) + u"' USING utf8mb4)";
        } else if (isPostgres()) {
            sql = u"SELECT COALESCE(obj_description(to_regclass(convert_from(decode('" + hexOf(target(table)) +
                  u"', 'hex'), 'UTF8')), 'pg_class'), '')";
        } else if (isSqlite()) {
            if (scalar(u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                       bstr(kRunsTable) + u"'") != 1)
                return bstr();
            sql = u"SELECT run FROM " + quoteName(kRunsTable) + u" WHERE tbl = CAST(X'" + hexOf(table) +
                  u"' AS TEXT)";
        } else {
            return bstr();
        }
        sendHeld(0);
        Stmt s(dbc_, utf8_);
        s.ok(s.exec(sql));
        bstr note;
        if (s.fetch())
            s.text(1, note);
        return note;
    }

    // The note is this program's own text (letters, digits, spaces): it
    // enters a command as it is.
    static const bstr &plainNote(const bstr &note) {
        for (char16_t c : note)
            if (c == u'\'' || c == u'\\' || c < u' ')
                raiseText((HRESULT)DB_E_ERRORSINCOMMAND, "42000", "[ODBC] a table's note must be plain text");
        return note;
    }

    bool markTable(const bstr &table, const bstr &note) override {
        land(0);
        plainNote(note);
        if (RenamesTablesTogether(dbmsName_)) {
            execute(u"ALTER TABLE " + target(table) + u" COMMENT = '" + note + u"'");
        } else if (isPostgres()) {
            execute(u"COMMENT ON TABLE " + target(table) + u" IS '" + note + u"'");
        } else if (isSqlite()) {
            execute(u"CREATE TABLE IF NOT EXISTS " + quoteName(kRunsTable) +
                    u" (tbl TEXT PRIMARY KEY COLLATE NOCASE, run TEXT NOT NULL)");
            execute(u"INSERT OR REPLACE INTO " + quoteName(kRunsTable) + u" (tbl, run) VALUES (CAST(X'" +
                    hexOf(table) + u"' AS TEXT), '" + note + u"')");
        } else {
            return false;
        }
        return true;
    }

    // A server of several databases (catalogs) answers for all of them
    // unless it is asked for one: the connected database's are listed.
    // Of an engine of schemas, those of the search path (the tables a bare
    // name reaches); a name in two of them is the first one's. Tables the
    // engine keeps for itself are not the data source's.
    std::vector<TableEntry> listTables() override {
        sendHeld(0);
        awaitFile();
        Stmt s(dbc_, utf8_);
        bstr catalog, pattern;
        bool one = currentCatalog(catalog);
        if (one)
            pattern = escapePattern(catalog);
        // SQLite's driver lists no table at all, and says nothing, where
        // another program holds the file: its own list is read as a
        // statement, which waits for the file and fails when it cannot.
        if (isSqlite())
            s.ok(s.exec(u"SELECT NULL, NULL, name, upper(type) FROM sqlite_master WHERE type IN ('table', 'view')"));
        else
            s.ok(s.tables(one ? Arg(pattern) : Arg(), Arg(), Arg()));
        const std::vector<bstr> &path = searchPath();
        std::vector<std::pair<size_t, TableEntry>> found;
        while (s.fetch()) {
            TableEntry e;
            bstr cat, schema;
            s.text(1, cat);
            if (one && cat != catalog)
                continue; // a pattern may match more
            s.text(2, schema);
            s.text(3, e.name);
            s.text(4, e.type);
            size_t rank = 0;
            if (!path.empty()) {
                rank = (size_t)(std::find(path.begin(), path.end(), schema) - path.begin());
                if (rank == path.size())
                    continue;
            }
            if (enginesOwn(e.name))
                continue;
            found.emplace_back(rank, e);
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<TableEntry> out;
        for (auto &f : found) {
            bool shadowed = false;
            for (auto &e : out)
                shadowed = shadowed || e.name == f.second.name;
            if (!shadowed)
                out.push_back(f.second);
        }
        return out;
    }

    // MariaDB's and MySQL's lock by name, PostgreSQL's advisory lock, and
    // for SQLite a lock on one byte of its file (SqliteTableLocks): each
    // the session's until it lets go or ends (a killed run's with it), and
    // keyed by the database (and schema) and the table's name.
    bool lockTable(const bstr &table) override {
        land(0);
        if (isSqlite())
            return sqliteLocks_.Hold(sqliteFile(), WideToUtf8(table));
        bstr key = lockKey(table);
        if (key.empty())
            return true;
        if (isPostgres())
            return scalar(u"SELECT CASE WHEN pg_try_advisory_lock(" + key + u") THEN 1 ELSE 0 END") == 1;
        if (scalar(u"SELECT GET_LOCK(" + key + u", 0)") == 1)
            return true;
        // A run that was stopped or killed holds the lock until the server
        // has ended its session, taking back what it wrote (its command
        // reads "Killed" meanwhile): that is no run writing the table, and
        // the lock is waited for, as long as the run waits on any lock.
        long holder = scalar(u"SELECT IS_USED_LOCK(" + key + u")");
        if (holder <= 0)
            return scalar(u"SELECT GET_LOCK(" + key + u", 0)") == 1;
        if (scalar(u"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                   Utf8ToWide(std::to_string(holder)) + u" AND COMMAND = 'Killed'") != 1)
            return false;
        long seconds = waitSeconds_ > 0 ? waitSeconds_ : kEndedRunWait;
        std::string what = "the table '" + WideToUtf8(table) + "'";
        if (tell_)
            tell_("The run waits for the server to end the session of a run that was stopped, which holds " + what +
                  ", for at most " + std::to_string(seconds) + " s.");
        auto start = std::chrono::steady_clock::now();
        if (scalar(u"SELECT GET_LOCK(" + key + u", " + Utf8ToWide(std::to_string(seconds)) + u")") != 1)
            return false;
        tellWaited(what, start);
        return true;
    }

    void unlockTable(const bstr &table) override {
        land(0);
        if (isSqlite()) {
            sqliteLocks_.Release(WideToUtf8(table));
            return;
        }
        bstr key = lockKey(table);
        if (key.empty())
            return;
        scalar(isPostgres() ? u"SELECT CASE WHEN pg_advisory_unlock(" + key + u") THEN 1 ELSE 0 END"
                            : u"SELECT RELEASE_LOCK(" + key + u")");
    }

    bstr engineWithoutTransactions(const bstr &table) override {
        land(0);
        if (engine() != MARIA)
            return bstr();
        std::map<bstr, long> found = namedNumbers(
            u"SELECT t.ENGINE FROM information_schema.TABLES t JOIN information_schema.ENGINES e ON e.ENGINE = "
            u"t.ENGINE WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = ? AND e.TRANSACTIONS <> 'YES'",
            {table});
        return found.empty() ? bstr() : found.begin()->first;
    }

    std::vector<bstr> referencingTables(const bstr &table) override {
        land(0);
        std::vector<bstr> out;
        try {
            Stmt s(dbc_, utf8_);
            bstr catalog;
            bool one = currentCatalog(catalog);
            bstr schema = pathSchemaOf(table);
            s.ok(s.foreignKeysTo(one ? Arg(catalog) : Arg(), schema.empty() ? Arg() : Arg(schema), Arg(table)));
            while (s.fetch()) {
                bstr pk, fk, fkSchema, fkCatalog;
                s.text(3, pk);
                s.text(5, fkCatalog);
                s.text(6, fkSchema);
                s.text(7, fk);
                if (pk != table || (fk == table && (!one || fkCatalog == catalog)))
                    continue;
                if (!fkSchema.empty() && !schema.empty() && fkSchema != schema)
                    fk = fkSchema + u"." + fk;
                // A table of another database is named with its database.
                else if (one && !fkCatalog.empty() && fkCatalog != catalog)
                    fk = fkCatalog + u"." + fk;
                if (std::find(out.begin(), out.end(), fk) == out.end())
                    out.push_back(fk);
            }
        } catch (const ProviderError &) {
            // A driver that cannot tell: the engine refuses the drop itself.
        }
        return out;
    }

    std::vector<PropertySpec> connectionProperties() override {
        land(0);
        long ddl = DBPROPVAL_TC_NONE;
        switch (txnCapable_) {
        case SQL_TC_DML:
            ddl = DBPROPVAL_TC_DML;
            break;
        case SQL_TC_DDL_COMMIT:
            ddl = DBPROPVAL_TC_DDL_COMMIT;
            break;
        case SQL_TC_DDL_IGNORE:
            ddl = DBPROPVAL_TC_DDL_IGNORE;
            break;
        case SQL_TC_ALL:
            ddl = DBPROPVAL_TC_ALL;
            break;
        default:
            break;
        }
        return {PropertySpec{u"Transaction DDL", adInteger, Variant::I4((int32_t)ddl), true},
                PropertySpec{u"DBMS Name", adVarWChar, Variant::Str(dbmsName_), true},
                PropertySpec{u"Maximum Table Name Length", adInteger, Variant::I4((int32_t)longestName_), true}};
    }

    TableDef describeTable(const bstr &table) override {
        land(0);
        auto hit = described_.find(table);
        if (hit != described_.end())
            return hit->second.first;
        awaitFile();
        TableDef def;
        def.name = table;
        std::vector<ColumnSql> sql;
        // The table a bare name reaches: of the search path's first schema
        // that holds one, where the engine has schemas.
        bstr schema = pathSchemaOf(table);
        bool maria = engine() == MARIA;
        std::set<bstr> booleans = maria ? mariaBooleans(table) : std::set<bstr>();
        {
            Stmt s(dbc_, utf8_);
            bstr pattern = escapePattern(table), catalog;
            bool one = currentCatalog(catalog);
            s.ok(s.columns(one ? Arg(catalog) : Arg(), schema.empty() ? Arg() : Arg(escapePattern(schema)),
                           Arg(pattern)));
            bool first = true;
            while (s.fetch()) {
                bstr sch, tab, name, typeName, def13;
                bool hasSchema = s.text(2, sch);
                s.text(3, tab);
                if (tab != table)
                    continue; // the pattern may match more
                if (first) {
                    if (schema.empty())
                        schema = hasSchema ? sch : bstr();
                    first = false;
                }
                if ((hasSchema ? sch : bstr()) != schema)
                    continue;
                s.text(4, name);
                long dataType = s.integer(5);
                s.text(6, typeName);
                if (isSqlite() && sqliteExactNumber(typeName))
                    dataType = SQL_DOUBLE;
                long size = s.integer(7);
                long digits = s.integer(9);
                long nullable = s.integer(11);
                s.text(13, def13);
                ColumnDef c;
                c.name = name;
                c.type = adoTypeFor((SQLSMALLINT)dataType, typeName);
                if (maria && dataType == SQL_TINYINT)
                    c.type = booleans.count(name) ? adBoolean
                             : ToNarrow(typeName).find("UNSIGNED") != std::string::npos ? adTinyInt
                                                                                         : adSmallInt;
                c.definedSize = size;
                c.attributes = nullable == SQL_NO_NULLS ? 0 : adColNullable;
                std::string d = ToNarrow(def13), tn = ToNarrow(typeName);
                for (char &ch : tn)
                    ch = (char)tolower((unsigned char)ch);
                bool autoInc = d.find("nextval(") != std::string::npos || tn.find("serial") != std::string::npos ||
                               tn.find("identity") != std::string::npos;
                c.properties = {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(autoInc), true},
                                PropertySpec{u"Nullable", adBoolean, Variant::Bool(nullable != SQL_NO_NULLS), true}};
                def.columns.push_back(c);
                sql.push_back(ColumnSql{(SQLSMALLINT)dataType, (SQLULEN)(size > 0 ? size : 0), (SQLSMALLINT)digits,
                                        isPlainTextType(typeName), dataType == SQL_GUID,
                                        isSqlite() ? sqliteNumbers(typeName) : (char)0});
                if (engine() == POSTGRES || maria)
                    keeps(sql.back());
                // PostgreSQL's money keeps cents, rounding what is finer.
                if (engine() == POSTGRES && c.type == adCurrency)
                    sql.back().places = 2;
            }
        }
        if (def.columns.empty())
            raiseText((HRESULT)DB_E_NOTABLE, "42S02", "[ODBC] no such table: " + WideToUtf8(table));
        trueSizes(table, schema, def, sql);
        // MariaDB's driver reports no places of a second (DATETIME(6) as
        // DATETIME): its own tables tell them.
        if (maria) {
            std::map<bstr, long> fraction = namedNumbers(
                u"SELECT COLUMN_NAME, DATETIME_PRECISION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                u"DATABASE() AND TABLE_NAME = ? AND DATETIME_PRECISION > 0",
                {table});
            for (size_t k = 0; k < def.columns.size(); ++k)
                if (fraction.count(def.columns[k].name) && sql[k].secondPlaces >= 0)
                    sql[k].secondPlaces = (int)fraction[def.columns[k].name];
        }
        if (isPostgres() && !schema.empty()) {
            std::set<bstr> bytes = postgresBytes(schema, table);
            for (ColumnDef &c : def.columns)
                if (c.type == adSmallInt && bytes.count(c.name))
                    c.type = adTinyInt;
            // A NUMERIC of no declared precision keeps every digit (its
            // driver reports it as NUMERIC(28,6)).
            std::set<bstr> anyNumber =
                namesOf(u"SELECT column_name FROM information_schema.columns WHERE table_name = ? AND "
                        u"table_schema = ? AND data_type = 'numeric' AND numeric_precision IS NULL",
                        {table, schema});
            for (size_t k = 0; k < def.columns.size(); ++k)
                if (anyNumber.count(def.columns[k].name))
                    sql[k].places = sql[k].wholeDigits = -1;
        }
        readIndexes(def, schema);
        described_[table] = {def, sql};
        return def;
    }

    // The length of text a column holds, as its table declares it: its
    // driver reports an unbounded one (PostgreSQL's text and varchar of no
    // length, MariaDB's LONGTEXT, SQLite's TEXT) as a size of its own
    // (PostgreSQL's 8190 and 255), past which a text would be cut. 0 where
    // the column holds any length. And SQLite's own rules: every integer
    // column keeps 64 bits, and a STRICT table's ANY column keeps a text
    // as it is.
    void trueSizes(const bstr &table, const bstr &schema, TableDef &def, std::vector<ColumnSql> &sql) {
        std::map<bstr, long> declared;
        switch (engine()) {
        case POSTGRES:
            if (schema.empty())
                return;
            // Every type's: a length its column declares (varchar(20),
            // bit varying(8), a domain over char(5)), else none for a type
            // of variable length (citext, json, jsonb, xml, arrays,
            // tsvector), whose driver reports its own default (255). A type
            // of fixed width keeps the driver's size.
            declared = namedNumbers(u"SELECT c.column_name, COALESCE(c.character_maximum_length, 0) FROM "
                                    u"information_schema.columns c JOIN pg_catalog.pg_namespace n ON n.nspname = "
                                    u"c.udt_schema JOIN pg_catalog.pg_type t ON t.typnamespace = n.oid AND t.typname "
                                    u"= c.udt_name WHERE c.table_name = ? AND c.table_schema = ? AND "
                                    u"(c.character_maximum_length IS NOT NULL OR t.typlen < 0)",
                                    {table, schema});
            break;
        case MARIA:
            // (LONGTEXT's 4 GB is no length a field's holds: unbounded.)
            declared = namedNumbers(u"SELECT COLUMN_NAME, CASE WHEN CHARACTER_MAXIMUM_LENGTH > 2147483647 THEN 0 "
                                    u"ELSE CHARACTER_MAXIMUM_LENGTH END FROM information_schema.COLUMNS WHERE "
                                    u"TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND CHARACTER_MAXIMUM_LENGTH IS "
                                    u"NOT NULL",
                                    {table});
            for (auto &octets : namedNumbers(u"SELECT COLUMN_NAME, CHARACTER_OCTET_LENGTH FROM "
                                             u"information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                                             u"TABLE_NAME = ? AND CHARACTER_OCTET_LENGTH <= 2147483647 AND "
                                             u"CHARACTER_SET_NAME LIKE 'utf8%'",
                                             {table}))
                for (size_t k = 0; k < def.columns.size(); ++k)
                    if (def.columns[k].name == octets.first && isTextType(def.columns[k].type))
                        sql[k].octets = (size_t)std::max(0L, octets.second);
            break;
        case SQLITE: {
            // The length a column's declared type names ("VARCHAR(20)"),
            // else none: SQLite itself keeps a text of any length.
            bool strict = false;
            try {
                strict = !namesOf(u"SELECT name FROM pragma_table_list WHERE name = ? AND strict = 1", {table}).empty();
            } catch (const ProviderError &) {
                // (an engine too old for STRICT tables)
            }
            Stmt s(dbc_, utf8_);
            s.ok(s.exec(u"SELECT name, type FROM pragma_table_xinfo(CAST(X'" + hexOf(table) + u"' AS TEXT))"));
            std::map<bstr, bstr> types;
            bstr name, type;
            while (s.fetch())
                if (s.text(1, name) && s.text(2, type))
                    types[name] = type;
            for (size_t k = 0; k < def.columns.size(); ++k) {
                ColumnDef &c = def.columns[k];
                std::string t = WideToUtf8(types[c.name]);
                // (A table this session made has the columns of the
                // caller's fields, each holding its field's range.)
                if (isIntegerType(c.type) && !madeHere_.count(table))
                    sql[k].wholeOf64 = true;
                if (strict && EqualNoCase(types[c.name], u"ANY"))
                    sql[k].sqliteNumbers = 0;
                if (c.type != adVarChar && c.type != adVarWChar && c.type != adLongVarWChar)
                    continue;
                // SQLite bounds no column's length: a length is the one a
                // text's declared type names (a type of text affinity);
                // the numbers after another's name (ZIPCODE(5)) are no
                // length of a text it keeps.
                if (sqliteNumbers(types[c.name]) != 0) {
                    declared[c.name] = 0;
                    continue;
                }
                size_t open = t.find('(');
                declared[c.name] = open == std::string::npos ? 0 : std::max(0L, strtol(t.c_str() + open + 1, nullptr, 10));
            }
            break;
        }
        case OTHER:
            return;
        }
        for (size_t k = 0; k < def.columns.size(); ++k) {
            auto hit = declared.find(def.columns[k].name);
            if (hit == declared.end() || !isTextType(def.columns[k].type))
                continue;
            def.columns[k].definedSize = hit->second;
            sql[k].size = (SQLULEN)hit->second;
        }
    }

    // What a column of PostgreSQL or MariaDB keeps of a value, which its
    // engine would otherwise round or pad in silence (ColumnSql).
    static void keeps(ColumnSql &c) {
        switch (c.sqlType) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            if (c.size > 0 && c.digits >= 0 && (SQLULEN)c.digits <= c.size) {
                c.places = c.digits;
                c.wholeDigits = (int)c.size - c.digits;
            }
            break;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIME:
        case SQL_TIME:
            c.secondPlaces = std::max<int>(0, c.digits);
            break;
        case SQL_CHAR:
        case SQL_WCHAR:
            c.padsBlanks = true;
            break;
        case SQL_BINARY:
            c.bytesWide = c.size;
            break;
        default:
            break;
        }
    }

    // The names a query gives (one column of names), its arguments bound
    // as texts of the session's own kind.
    std::set<bstr> namesOf(const bstr &query, const std::vector<bstr> &args) {
        std::set<bstr> out;
        for (auto &row : namedNumbers(query, args))
            out.insert(row.first);
        return out;
    }

    // The rows a query gives, a name and a whole number each (0 where it
    // gives none), its arguments bound as namesOf() binds them.
    std::map<bstr, long> namedNumbers(const bstr &query, const std::vector<bstr> &args) {
        std::map<bstr, long> out;
        Stmt s(dbc_, utf8_);
        std::vector<std::string> narrow(args.size());
        std::vector<SQLLEN> lengths(args.size(), SQL_NTS);
        for (size_t i = 0; i < args.size(); ++i) {
            narrow[i] = WideToUtf8(args[i]);
            SQLULEN size = std::max<SQLULEN>(1, args[i].size() * 4);
            s.ok(utf8_ ? SQLBindParameter(s.h, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                                          (SQLPOINTER)narrow[i].c_str(), 0, &lengths[i])
                       : SQLBindParameter(s.h, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                          size, 0, (SQLPOINTER)args[i].c_str(), 0, &lengths[i]));
        }
        s.run(query);
        SQLSMALLINT columns = 0;
        s.ok(SQLNumResultCols(s.h, &columns));
        bstr name;
        while (s.fetch())
            if (s.text(1, name))
                out[name] = columns > 1 ? s.integer(2) : 0;
        return out;
    }

    // MariaDB's BOOLEAN is a TINYINT(1), which its driver reports as any
    // TINYINT: the columns of that display width hold Booleans (as the
    // engine's own clients take them).
    std::set<bstr> mariaBooleans(const bstr &table) {
        return namesOf(u"SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                       u"TABLE_NAME = ? AND COLUMN_TYPE = 'tinyint(1)'",
                       {table});
    }

    // PostgreSQL has no one-byte integer: a Byte's column is a SMALLINT
    // limited to 0 to 255 (columnClause), which reads back as a Byte.
    std::set<bstr> postgresBytes(const bstr &schema, const bstr &table) {
        return namesOf(u"SELECT a.attname FROM pg_constraint c JOIN pg_class r ON r.oid = c.conrelid "
                       u"JOIN pg_namespace n ON n.oid = r.relnamespace "
                       u"JOIN pg_attribute a ON a.attrelid = r.oid AND a.attnum = c.conkey[1] "
                       u"WHERE c.contype = 'c' AND r.relname = ? AND n.nspname = ? AND array_length(c.conkey, 1) = 1 "
                       u"AND pg_get_constraintdef(c.oid) = 'CHECK (((' || quote_ident(a.attname) || ' >= 0) AND (' "
                       u"|| quote_ident(a.attname) || ' <= 255)))'",
                       {table, schema});
    }

    std::vector<PropertySpec> newColumnProperties() override {
        land(0);
        return {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(false), false},
                PropertySpec{u"Nullable", adBoolean, Variant::Bool(true), false}};
    }

    void createTable(const TableDef &def) override {
        land(0);
        bstr sql = u"CREATE TABLE " + target(def.name) + u" (";
        bool firstCol = true;
        for (auto &c : def.columns) {
            if (!firstCol)
                sql += u", ";
            firstCol = false;
            sql += c.engineType.empty() ? columnClause(c) : quoteName(c.name) + u" " + c.engineType;
        }
        for (auto &ix : def.indexes)
            if (ix.primaryKey)
                sql += u", PRIMARY KEY (" + nameList(ix.columns) + u")";
        sql += u")";
        bool noteInside = !def.note.empty() && RenamesTablesTogether(dbmsName_);
        if (noteInside)
            sql += u" COMMENT = '" + plainNote(def.note) + u"'";
        waiting(def.name, sql, [&] { return executeOnce(sql); });
        written(def.name);
        dropped_.erase(def.name);
        madeHere_.insert(def.name);
        try {
            if (!def.note.empty() && !noteInside)
                markTable(def.name, def.note);
            for (auto &ix : def.indexes)
                if (!ix.primaryKey)
                    addIndex(def.name, ix);
        } catch (const ProviderError &) {
            // A table its indexes or its mark failed on is not left half-made.
            try {
                executeOnce(u"DROP TABLE " + target(def.name));
            } catch (const ProviderError &) {
                // (a transaction the failure ended takes the table with it)
            }
            throw;
        }
    }

    void dropTable(const bstr &table) override {
        land(0);
        bstr schema = schemaOf(table);
        bstr sql = u"DROP TABLE " + target(table);
        waiting(table, sql, [&] { return executeOnce(sql); });
        written(table);
        madeHere_.erase(table);
        keysAfter_.erase(table);
        if (!schema.empty())
            dropped_[table] = schema;
    }

    void addColumn(const bstr &table, const ColumnDef &c) override {
        land(0);
        // (a column of a table being made: its key, if kept for after its
        // rows, waits still)
        run(u"ALTER TABLE " + target(table) + u" ADD " + columnClause(c));
    }

    void addIndex(const bstr &table, const IndexDef &ix) override {
        land(0);
        if (ix.primaryKey) {
            // A PostgreSQL table that holds no rows yet, inside a
            // transaction, gets its key once its rows are in (see
            // keysNow()): the server then sorts the keys once, where
            // adding each row to the key costs it a search of the key
            // (at 1,000,000 rows in no order of theirs, 6.5 s against
            // 0.8 s for the rows and 0.8 s for the key). The key's columns
            // refuse a missing value at once, as the key would.
            if (engine() == POSTGRES && inTransaction_ && !lost_ &&
                scalar(u"SELECT COUNT(*) FROM (SELECT 1 FROM " + target(table) + u" LIMIT 1) AS s") == 0) {
                for (const bstr &c : ix.columns)
                    execute(u"ALTER TABLE " + target(table) + u" ALTER COLUMN " + quoteName(c) + u" SET NOT NULL");
                keysAfter_[table].index = ix;
                return;
            }
            execute(u"ALTER TABLE " + target(table) + u" ADD PRIMARY KEY (" + nameList(ix.columns) + u")");
            return;
        }
        // Index names are one name space per schema in some engines; where
        // they are the table's own, the table's name (which a replacement
        // changes) stays out of them.
        bool ownNames = RenamesTablesTogether(dbmsName_);
        execute(bstr(ix.unique ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ") +
                quoteName(ownNames ? ix.name : table + u"_" + ix.name) +
                u" ON " + target(table) + u" (" + nameList(ix.columns) + u")");
    }

    std::unique_ptr<RowCursor> openRows(const bstr &table) override {
        awaitFile();
        // What a driver would change on its way is read as the engine's
        // own text of it: SQLite's reals (its driver hands them over with
        // 15 digits; the engine prints them itself, with 21, as its printf's
        // 17 are not always the nearest) and PostgreSQL's dates (its driver
        // makes a date of "infinity" and drops the era of one before
        // year 1).
        sendHeld(0);
        bool sqlite = isSqlite(), postgres = isPostgres(), maria = engine() == MARIA;
        if (!sqlite && !postgres && !maria)
            return cursor(u"SELECT * FROM " + target(table));
        TableDef def = describeTable(table);
        const std::vector<ColumnSql> &sql = described_[table].second;
        std::vector<DataType> asText;
        std::vector<bool> marked(def.columns.size(), false);
        bstr list;
        bool any = false;
        for (size_t k = 0; k < def.columns.size(); ++k) {
            const ColumnDef &c = def.columns[k];
            bstr name = quoteName(c.name), expr = name;
            DataType as = adEmpty;
            if (postgres && k < sql.size() && sql[k].guid) {
                as = adVarWChar; // its driver writes a uuid in capitals
                expr = u"CAST(" + name + u" AS TEXT)";
            } else
            if (sqlite && (c.type == adDouble || c.type == adSingle || c.type == adNumeric || c.type == adCurrency ||
                           isIntegerType(c.type))) {
                as = c.type == adNumeric || c.type == adCurrency || isIntegerType(c.type) ? c.type : adDouble;
                expr = u"CASE WHEN typeof(" + name + u") = 'real' THEN printf('%!.20e', " + name + u") ELSE " +
                       name + u" END";
            } else if (sqlite && (c.type == adVarChar || c.type == adVarWChar || c.type == adLongVarWChar)) {
                // A column of no declared type is a text's: its driver
                // would take the type of its first row's value. So is one
                // of a type the driver does not know (DECIMAL(10,2)), whose
                // reals it would give with 15 digits; and it would cut a
                // text at a NUL: such values come marked (unmarked()).
                as = adVarWChar;
                marked[k] = true;
                expr = u"CASE typeof(" + name + u") WHEN 'real' THEN char(1) || 'r' || printf('%!.20e', " + name +
                       u") WHEN 'text' THEN CASE WHEN instr(" + name + u", char(0)) > 0 OR substr(" + name +
                       u", 1, 1) = char(1) THEN char(1) || 'h' || hex(" + name + u") ELSE " + name + u" END ELSE " +
                       name + u" END";
            } else if (postgres && c.type == adDBDate) {
                as = c.type;
                expr = u"CAST(" + name + u" AS TEXT)";
            } else if (postgres && (c.type == adDBTimeStamp || c.type == adDate)) {
                // A time zone's time as the session's clock reads it.
                as = c.type;
                expr = u"CAST(CAST(" + name + u" AS timestamp) AS TEXT)";
            } else if (maria && (c.type == adBoolean || c.type == adSmallInt)) {
                as = c.type; // its driver reports every TINYINT alike
            }
            list += (list.empty() ? u"" : u", ") + expr;
            asText.push_back(as);
            any = any || as != adEmpty;
        }
        if (!any)
            return cursor(u"SELECT * FROM " + target(table));
        return cursor(u"SELECT " + list + u" FROM " + target(table), std::move(asText), std::move(marked));
    }

    // A cursor that lets the rows on their way arrive before it reads (a
    // refused one told by the read) and before its statement goes, while
    // the session lasts (a record set may outlive its connection).
    std::unique_ptr<OdbcCursor> cursor(const bstr &select, std::vector<DataType> asText = {},
                                       std::vector<bool> marked = {}) {
        std::weak_ptr<char> alive = alive_;
        return std::make_unique<OdbcCursor>(
            dbc_, utf8_, select,
            [this, alive](bool tell) {
                if (alive.expired())
                    return;
                if (tell)
                    land(0);
                else
                    settle();
            },
            std::move(asText), std::move(marked), engine() == POSTGRES || engine() == MARIA, engine() == SQLITE);
    }

    long countRows(const bstr &table) override {
        awaitFile();
        return scalar(u"SELECT COUNT(*) FROM " + target(table));
    }

    // Converts a value as it would be bound, so that a value the column
    // cannot take is refused when it is set, naming its field.
    void checkValue(const bstr &, const std::vector<ColumnDef> &columns, size_t at, const Variant &value) override {
        const ColumnDef &column = columns[at];
        // PostgreSQL's texts hold no NUL: its driver would cut the text
        // there, and a batch of arrays would fail whole.
        size_t nul = value.vt == VT_BSTR && engine() == POSTGRES ? value.str.find(u'\0') : bstr::npos;
        if (nul != bstr::npos && !isBinary(column))
            raiseText((HRESULT)DB_E_CANTCONVERTVALUE, "22021",
                      "[ODBC] the text for the column " + WideToUtf8(column.name) + " holds a NUL character (at " +
                          std::to_string(nul + 1) + "), which PostgreSQL cannot store in a text");
        if (value.vt == VT_BSTR && (isDateType(column.type) || column.type == adBoolean)) {
            std::string text;
            parameterText(column, value, text);
        }
    }

    void insertRow(const bstr &table, const std::vector<ColumnDef> &cols, const std::vector<Variant> &values) override {
        refuseIfLost();
        if (!keysAfter_.empty()) {
            // A row whose key may repeat one sent before: the key is made
            // now, before the row goes, which then goes (and is refused)
            // as with the key made with the table.
            auto later = keysAfter_.find(table);
            if (later != keysAfter_.end() && !later->second.fresh(cols, values))
                keysNow(&table, 1);
        }
        if (spills_ && inTransaction_ && wroteInTransaction_ && busyMs_ != kSpillSliceMs) {
            land(1);
            sqliteBusy(kSpillSliceMs);
        }
        // Only the batch of the INSERT being filled may stay on its way (it
        // has places of its own); another arrives before anything else
        // reaches the connection, the row being added counted after it.
        if (flying_ && !isInsertOf(*flying_, table, cols))
            land(1);
        Insert &ins = insertFor(table, cols);
        if (ins.count == 0)
            written(table);
        if (holding_ && holding_ != &ins)
            sendHeld(1);
        // Converted now, held or not: a value its column cannot take is
        // refused by its own record's write. A row not held goes in the
        // first place, free whenever nothing is held.
        bool held = hold_ && inTransaction_;
        if (flying_ && !held)
            land(1);
        if (held && ins.rows == 1 && ins.count == 0)
            place(ins, ins.arrays ? kArrayRows : ins.rowArrays ? rowArrayRows(ins) : batchRows(cols.size()));
        size_t r = held ? ins.count : 0;
        for (size_t i = 0; i < cols.size(); ++i)
            put(ins, i, r, values[i]);
        if (!held) {
            sendRow(ins, ins.slots, 0);
            return;
        }
        ++ins.count;
        holding_ = &ins;
        if (ins.count >= ins.rows) {
            // Every row held was added after the batch on its way.
            land(0);
            if (!launch(ins))
                sendHeld(0);
        }
    }

    // Only for the transaction open now (endTransaction ends it).
    void holdInserts() override { hold_ = inTransaction_; }

    // A column no value is given for is left out of the INSERT: its
    // default, sequence or generation applies as the table declares it.
    bool takesSomeColumns() const override { return true; }

    void closeTable(const bstr &table) override {
        refuseIfLost();
        sendHeld(0);
        keysNow(&table);
    }

    void beginTransaction() override {
        if (inTransaction_)
            raiseText((HRESULT)E_FAIL_, "25000", "[ODBC] a transaction is open already");
        forget();
        dropped_.clear();
        check(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER),
              SQL_HANDLE_DBC, dbc_, utf8_);
        inTransaction_ = true;
        wroteInTransaction_ = false;
        spillWaited_ = 0;
        fileAlone_ = false;
        lost_.reset();
    }
    void commitTransaction() override { endTransaction(SQL_COMMIT, true); }
    void rollbackTransaction() override { endTransaction(SQL_ROLLBACK, true); }

    long execute(const bstr &command) override {
        // A key kept for after a table's rows is made before any other
        // statement can see the table without it.
        keysNow();
        return run(command);
    }

    long run(const bstr &command) {
        land(0);
        awaitFile();
        // A statement on a table (a rename puts one in another's place)
        // waits on that table, named so when the wait is told.
        bstr table;
        for (const char16_t *verb : {u"RENAME TABLE ", u"DROP TABLE ", u"ALTER TABLE "})
            if (command.compare(0, std::char_traits<char16_t>::length(verb), verb) == 0) {
                std::vector<bstr> names = namesAfter(command, u"TABLE ");
                if (!names.empty())
                    table = names.back();
            }
        return waiting(table, command, [&] { return executeOnce(command); });
    }

    void boundWaits(long seconds, std::function<void(const std::string &)> tell) override {
        land(0);
        waitSeconds_ = seconds > 0 ? seconds : 0;
        tell_ = std::move(tell);
        if (waitSeconds_ > 0)
            setWait(waitSeconds_);
    }

private:
    long executeOnce(const bstr &command) {
        refuseIfLost();
        forget();
        sqliteBusy(timeoutMs_);
        Stmt s(dbc_, utf8_);
        SQLRETURN rc = SQL_SUCCESS;
        try {
            rc = s.run(command);
        } catch (ProviderError &e) {
            afterFailure(e);
            throw;
        }
        wrote(command);
        if (rc == SQL_NO_DATA)
            return 0;
        SQLLEN n = -1;
        SQLRowCount(s.h, &n);
        return (long)n;
    }

    // ---- a transaction the data source ended by itself
    // SQLite takes its whole transaction back by itself on some failures
    // (a full disk, an I/O error, want of memory, an interrupt, a busy
    // file), MariaDB on a deadlock, PostgreSQL's driver where it is set to
    // (and a PostgreSQL transaction whose statement failed takes nothing
    // more): the statements after it would be committed one by one,
    // outside the transaction, into the old table where the new one's
    // making was taken back. So after a statement fails inside a
    // transaction, the data source is asked whether the transaction still
    // holds; where it does not, that failure, told so, fails every write
    // after it (the close and the commit too) until the transaction ends.

    // Whether the transaction open is still the data source's; false
    // where the question itself fails.
    bool transactionHolds() {
        try {
            Stmt s(dbc_, utf8_);
            switch (engine()) {
            case SQLITE: {
                // BEGIN is refused inside a transaction. One that goes
                // through stays open, empty, where the driver takes its
                // own to be, for the rollback to end.
                if (SQL_SUCCEEDED(s.exec(u"BEGIN")))
                    return false;
                for (auto &r : diagnostics(SQL_HANDLE_STMT, s.h, utf8_))
                    if (WideToUtf8(r.description).find("within a transaction") != std::string::npos)
                        return true;
                return false;
            }
            case MARIA:
            case POSTGRES: {
                // A transaction taken back, and the next statement begun
                // anew, has written nothing yet.
                if (!wroteInTransaction_)
                    return true;
                s.ok(s.exec(engine() == MARIA ? u"SELECT @@in_transaction"
                                              : u"SELECT CASE WHEN txid_current_if_assigned() IS NULL THEN 0 "
                                                u"ELSE 1 END"));
                if (!s.fetch())
                    return false;
                return s.integer(1) == 1;
            }
            case OTHER:
                break;
            }
        } catch (const ProviderError &) {
            return false;
        }
        return true;
    }

    // After `e`, a statement's failure: inside a transaction that no longer
    // holds, `e` says so and is kept for the writes after it.
    // A connection gone (a server stopped by a full disk under its log)
    // is told as lost, with the server's reason, and ends the transaction
    // the same way.
    void afterFailure(ProviderError &e) {
        bool gone = connectionEnded(e.records, dbc_);
        if (gone)
            tellLost(e.records, e.hr);
        if (!inTransaction_ || lost_ || tentative_ || (!gone && transactionHolds()))
            return;
        if (e.records.empty())
            e.records.push_back(record(e.hr, u"HY000", u"[ODBC] a statement failed without a diagnostic"));
        if (!gone)
            e.records[0].description += u"\n[ODBC] The data source took back the whole transaction after that "
                                        u"failure: nothing more is written in it, and nothing it wrote is kept.";
        lost_ = std::make_unique<ProviderError>(e);
        lost_->rowsBack = 0;
        if (holding_) {
            holding_->count = 0;
            holding_ = nullptr;
        }
    }

    // Every write after a transaction was lost fails as it did.
    void refuseIfLost() const {
        if (lost_)
            throw ProviderError(*lost_);
    }

    // A statement that went through inside the transaction: what it
    // changed is the transaction's. Settings and savepoints change nothing;
    // MariaDB's statements of tables commit what came before them.
    void wrote(const bstr &command) {
        auto starts = [&](const char16_t *word) {
            return command.compare(0, std::char_traits<char16_t>::length(word), word) == 0;
        };
        if (!inTransaction_ || starts(u"SET ") || starts(u"SAVEPOINT ") || starts(u"RELEASE ") ||
            starts(u"ROLLBACK ") || starts(u"SELECT "))
            return;
        if (engine() != MARIA)
            wroteInTransaction_ = true;
        else
            wroteInTransaction_ = starts(u"INSERT ") || starts(u"UPDATE ") || starts(u"DELETE ");
    }

    // ---- bounded waits on other sessions' locks
    // A statement is tried first waiting a second at most, unseen: the
    // engine's own background work holds a table that briefly (MariaDB,
    // right after a table was written or renamed: most likely its clean-up
    // of the records just written), and that is no other session. When what it needs is
    // held longer, the wait is told, and the statement tried again waiting
    // the rest of the bound. A wait that runs out fails the statement,
    // naming what it waited on; in a transaction, the statement is taken
    // back alone (to a savepoint, on PostgreSQL) before it is tried again.
    enum Engine { OTHER, POSTGRES, MARIA, SQLITE };
    Engine engine() const {
        // Asked for every value written: the name is compared once.
        if (engine_ < 0)
            engine_ = isPostgres() ? POSTGRES : RenamesTablesTogether(dbmsName_) ? MARIA : isSqlite() ? SQLITE : OTHER;
        return (Engine)engine_;
    }
    mutable int engine_ = -1;

    // The engine's bound on waits, in whole seconds (one at least).
    void setWait(long seconds) {
        char n[32];
        snprintf(n, sizeof n, "%ld", seconds);
        bstr secs = Utf8ToWide(n);
        switch (engine()) {
        case POSTGRES:
            executeOnce(bstr(inTransaction_ ? u"SET LOCAL" : u"SET") + u" lock_timeout = '" + secs + u"s'");
            break;
        case MARIA:
            executeOnce(u"SET SESSION lock_wait_timeout = " + secs + u", innodb_lock_wait_timeout = " + secs);
            break;
        case SQLITE: // its driver keeps the bound its connection was made with
        case OTHER:
            break;
        }
    }

    static bool isLockWait(const ProviderError &e) {
        for (auto &r : e.records) {
            std::string state = ToNarrow(r.sqlState), text = ToNarrow(r.description);
            if (state == "55P03" || r.nativeError == 1205 || r.nativeError == 3572 ||
                text.find("database is locked") != std::string::npos ||
                text.find("database table is locked") != std::string::npos)
                return true;
        }
        return false;
    }

    template <class F>
    long waiting(const bstr &table, const bstr &command, F &&f) {
        Engine e = engine();
        if (waitSeconds_ <= 0 || e == OTHER)
            return f();
        if (e == SQLITE)
            return waitedOnce(table, command, f);
        bool savepoint = e == POSTGRES && inTransaction_;
        auto undo = [&] {
            if (savepoint)
                executeOnce(u"ROLLBACK TO SAVEPOINT quorra_wait");
        };
        std::string what = table.empty() ? "what the statement " + WideToUtf8(command) + " needs"
                                         : "the table '" + WideToUtf8(table) + "'";
        char secs[32];
        snprintf(secs, sizeof secs, "%ld", waitSeconds_);
        auto ranOut = [&](ProviderError &failure) { heldTooLong(failure, what); };
        auto tellWaits = [&] {
            if (tell_)
                tell_("The run waits for another session of the data source, which holds " + what + ", for at most " +
                      secs + " s.");
        };
        const long unseen = std::min(kUnseenWait, waitSeconds_);
        auto start = std::chrono::steady_clock::now();
        if (savepoint)
            executeOnce(u"SAVEPOINT quorra_wait");
        setWait(unseen);
        try {
            // A failure here is taken back (to the savepoint) before the
            // transaction is asked about it.
            tentative_ = true;
            long n = f();
            tentative_ = false;
            if (savepoint)
                executeOnce(u"RELEASE SAVEPOINT quorra_wait");
            setWait(waitSeconds_);
            return n;
        } catch (ProviderError &first) {
            tentative_ = false;
            undo();
            bool lockWait = isLockWait(first);
            // The whole bound went by unseen: told as it runs out.
            bool ends = !lockWait || unseen >= waitSeconds_;
            // A statement tried again sets its own bound below.
            if (ends)
                setWait(waitSeconds_);
            if (!lockWait) {
                afterFailure(first);
                throw;
            }
            tellWaits();
            if (ends) {
                afterFailure(first);
                ranOut(first);
                throw;
            }
        }
        setWait(waitSeconds_ - unseen);
        try {
            long n = f();
            setWait(waitSeconds_);
            tellWaited(what, start);
            return n;
        } catch (ProviderError &later) {
            try {
                setWait(waitSeconds_);
            } catch (const ProviderError &) {
                // (a transaction the failure ended takes its bound with it)
            }
            if (!isLockWait(later))
                throw;
            ranOut(later);
            throw;
        }
    }

    // A wait on a lock of the server's that ran out (`e`), on `what`: the
    // failure says so before the server's text.
    void heldTooLong(ProviderError &e, const std::string &what) const {
        std::string text = "[ODBC] Another session of the data source held " + what + " for longer than " +
                           std::to_string(waitSeconds_) +
                           " s, the longest the run waits: it ends, and the table is as it was.";
        e.records.insert(e.records.begin(), record(e.hr, e.records.empty() ? bstr(u"HYT00") : e.records[0].sqlState,
                                                   Utf8ToWide(text)));
    }

    // Whether `e`, a failure of the records sent into `table`, is a wait on
    // another session's lock of it (LOCK TABLE, SELECT ... FOR UPDATE) that
    // ran out after the run's bound: said so (as a statement's is), and not
    // tried again, which would wait as long once more.
    bool outwaitedLock(ProviderError &e, const bstr &table) const {
        if (waitSeconds_ <= 0 || (engine() != POSTGRES && engine() != MARIA) || !isLockWait(e))
            return false;
        heldTooLong(e, "the table '" + WideToUtf8(table) + "'");
        return true;
    }

    // SQLite's driver waits on another writer (and, for a commit, on the
    // file's readers) as long as its connection's Timeout item says (its
    // own default 100 s), which no statement changes, and says nothing of
    // it: a statement begun while another process held the file, that
    // took long, waited for it, and is told so once it went through; a
    // wait that ran out is told once it has.
    template <class F>
    long waitedOnce(const bstr &table, const bstr &command, F &&f) {
        bool held = false;
        try {
            held = OthersLockSqliteFile(sqliteFile());
        } catch (const ProviderError &) {
            // (a file the engine cannot name: the statement tells)
        }
        auto start = std::chrono::steady_clock::now();
        std::string what = table.empty() ? "what the statement " + WideToUtf8(command) + " needs"
                                         : "the table '" + WideToUtf8(table) + "'";
        try {
            long n = f();
            if (held)
                tellWaited(what, start);
            return n;
        } catch (ProviderError &e) {
            if (!isLockWait(e))
                throw;
            outwaited(e, what, secondsSince(start));
            throw;
        }
    }

    // A wait on SQLite's file as long as the driver's Timeout allows, of
    // `seconds`, that ran out: told, and said first by `e`.
    void outwaited(ProviderError &e, const std::string &what, const std::string &seconds) {
        if (tell_)
            tell_("The run waited " + seconds + " s for another session of the data source, which held " + what +
                  ", as long as the data source's Timeout allows.");
        // (Said of the table the run waited on, not of the file.)
        if (!e.records.empty() && e.records[0].description.rfind(kFileInUse, 0) == 0)
            e.records.erase(e.records.begin());
        e.records.insert(e.records.begin(),
                         record(e.hr, e.records.empty() ? bstr(u"HYT00") : e.records[0].sqlState,
                                Utf8ToWide("[ODBC] Another session of the data source held " + what +
                                           " for longer than the data source's Timeout: the run ends, and the "
                                           "table is as it was.")));
    }

    // ---- SQLite's cache spilling into its file
    // Without the write-ahead log, SQLite sends a transaction's pages to
    // its file once they outgrow its cache (kSqliteCacheKiB), for which it
    // needs the file to itself. Where another session reads the file, it
    // waits as long as its busy handler allows, and when that runs out it
    // keeps the page in memory, says nothing to the statement, and tries
    // again at the next page, waiting as long again: under the driver's
    // handler (its Timeout for each try) a run of 30,000 records waited
    // all of the 150 s a reader held its read transaction. So while a
    // transaction that has written sends rows, each try waits a short
    // slice only (SQLite's own handler, set by PRAGMA busy_timeout, takes
    // the driver's place), and the time of the statements that took long
    // before the transaction had the file to itself adds up (the reader
    // may be a session of this process too, which the system's locks do
    // not show): once it reaches the driver's Timeout, the run ends as a
    // wait that ran out does, and the transaction is taken back. Every
    // other statement (the commit among them) waits the whole Timeout, as
    // under the driver's handler. Once a page went to the file, the
    // transaction holds the file until it ends, and nothing waits until
    // the commit; other processes cannot read the file meanwhile. A run
    // whose pages fit in the cache sends none before its commit.
    static constexpr long kSqliteCacheKiB = 16384;
    static constexpr long kSpillSliceMs = 100;
    static constexpr double kSlowStatement = 0.1; // seconds

    // The longest SQLite waits for a lock, each time it needs one.
    void sqliteBusy(long ms) {
        if (!spills_ || busyMs_ == ms)
            return;
        Stmt(dbc_, utf8_).exec(u"PRAGMA busy_timeout = " + Utf8ToWide(std::to_string(ms)));
        busyMs_ = ms;
    }

    // After a statement sent rows of `table`, taking `took` seconds: a
    // wait that adds up to the Timeout ends the transaction, `rowsBack`
    // rows counted as added after the statement's first.
    void sentRows(double took, const bstr &table, long rowsBack) {
        // A transaction that holds the file waits no more: a statement's
        // time after the one that took it is its own work.
        if (took < kSlowStatement || busyMs_ != kSpillSliceMs || fileAlone_)
            return;
        spillWaited_ += took;
        spillTable_ = table;
        try {
            fileAlone_ = HoldsSqliteFileAlone(sqliteFile());
        } catch (const ProviderError &) {
            fileAlone_ = true; // (a file the engine cannot name: nothing to wait on)
        }
        if (fileAlone_ || spillWaited_ * 1000 < timeoutMs_)
            return;
        ProviderError e{(HRESULT)E_FAIL_,
                        {record((HRESULT)E_FAIL_, u"HYT00", u"[SQLite]database is locked (5)")}};
        outwaited(e, "the table '" + WideToUtf8(table) + "'", std::to_string((long)(spillWaited_ + 0.5)));
        lost_ = std::make_unique<ProviderError>(e);
        lost_->rowsBack = 0;
        if (holding_) {
            holding_->count = 0;
            holding_ = nullptr;
        }
        e.rowsBack = rowsBack;
        throw e;
    }

    // The whole seconds since `start`, rounded.
    static std::string secondsSince(std::chrono::steady_clock::time_point start) {
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::to_string((long)(took + 0.5));
    }

    // A wait on another session that went through is told with its length
    // where it was long enough to be noticed (a second or more); a shorter
    // one is the engine's ordinary work.
    void tellWaited(const std::string &what, std::chrono::steady_clock::time_point start) {
        if (tell_ && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1))
            tell_("The run waited " + secondsSince(start) + " s for another session of the data source, which held " +
                  what + ".");
    }

    // How a column's values are bound: a real as the double itself (for
    // SQLite), bytes as they are, text in the driver's encoding.
    enum class Kind { Real, Bytes, Narrow, Wide };

    // One column's values for every row of a batch, each in a place of
    // `stride` bytes, holding `cap` units (bytes, or characters for wide
    // text). The places are bound to the batch's statement once and again
    // only when a longer value makes them move (`bound` false).
    struct Slots {
        Kind kind = Kind::Narrow;
        size_t cap = 0, stride = 0;
        std::vector<char> data;
        std::vector<SQLLEN> ind;
        bool bound = false;
        std::u16string list; // the batch's values as one array's text, for PostgreSQL
        SQLLEN listInd = 0;
        char sqliteNumbers = 0; // a text is refused where SQLite would read it back as another number
        char *at(size_t r) { return data.data() + r * stride; }
    };

    // The prepared INSERT of a table's columns; `many` the one of a whole
    // batch of `rows` rows, once made, and `count` the rows waiting for it.
    // `away` and `awayMany`: a second set of places and its own batch
    // statement, for the batch on its way while the next one is filled;
    // the two sets change places (with their bindings) at each handing over.
    // `arrays`: the batch goes as one array a column (see launch());
    // `rowArrays`: as the one-row INSERT with an array of values a
    // parameter (see launch()).
    struct Insert {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        bstr table, sql;
        std::vector<ColumnDef> cols;
        std::vector<ColumnSql> types;
        std::vector<Slots> slots;
        size_t rows = 1, count = 0;
        bool strict = false; // SQLite: values a column cannot hold refused here
        bool arrays = false, rowArrays = false;
        SQLHSTMT many = SQL_NULL_HSTMT;
        std::vector<Slots> away;
        SQLHSTMT awayMany = SQL_NULL_HSTMT;
    };

    static bool isBinary(const ColumnDef &c) {
        return c.type == adVarBinary || c.type == adLongVarBinary || c.type == adBinary;
    }

    static size_t unitSize(Kind k) { return k == Kind::Wide ? sizeof(SQLWCHAR) : 1; }

    // Room for `units` in every place of column i, keeping the rows put
    // there already. Places not made yet (no stride) are made even for an
    // empty value: its ending zero needs room too.
    static void widen(Insert &ins, size_t i, size_t units) {
        Slots &s = ins.slots[i];
        if (s.kind == Kind::Real || (s.stride && units <= s.cap))
            return;
        size_t declared = ins.types[i].size;
        size_t cap = std::max<size_t>(units, std::max<size_t>(16, s.cap * 2));
        // Up to the declared size, not past it, while the values fit in it:
        // the size a parameter is bound with stays the column's own.
        if (declared >= units)
            cap = std::min(cap, declared);
        size_t stride = (cap + 1) * unitSize(s.kind);
        stride = (stride + 7) & ~size_t(7);
        std::vector<char> data(stride * ins.rows);
        for (size_t r = 0; r < ins.count; ++r)
            memcpy(data.data() + r * stride, s.at(r), s.stride);
        s.data.swap(data);
        s.cap = cap;
        s.stride = stride;
        s.bound = false;
    }

    // Copies `units` (bytes, or characters of wide text) into row r's
    // place of column i, ended by a zero unit.
    static void store(Insert &ins, size_t i, size_t r, const void *p, size_t units) {
        widen(ins, i, units);
        Slots &s = ins.slots[i];
        size_t unit = unitSize(s.kind);
        memcpy(s.at(r), p, units * unit);
        memset(s.at(r) + units * unit, 0, unit);
        s.ind[r] = (SQLLEN)(units * unit);
    }

    // A text for an SQLite column whose declared type keeps numbers, which
    // reads back changed once SQLite made a number of it ("007", "1e3",
    // " 12"), is refused naming the column: no statement can make SQLite
    // keep it as a text there.
    static void keptAsWritten(const ColumnDef &c, char numbers, const std::string &text) {
        std::string back;
        if (!sqliteStoredAs(text, numbers, back) || back == text)
            return;
        raiseText((HRESULT)DB_E_CANTCONVERTVALUE, "22018",
                  "[ODBC] the text '" + shown(text) + "' cannot be stored in the column " + WideToUtf8(c.name) +
                      " as written: its declared type makes SQLite keep it as a number" +
                      (back.empty() ? std::string() : ", which reads back as " + back));
    }

    // Refuses a text or bytes that a column of a fixed width would change
    // (see ColumnSql): a text ending in a blank among CHAR(n)'s pad, bytes
    // fewer than BINARY(n)'s, which the engine fills with zero bytes.
    static void fixedWidthLoss(const ColumnDef &c, const ColumnSql &sql, const Variant &v) {
        if (sql.padsBlanks && v.vt == VT_BSTR && !v.str.empty() && v.str.back() == u' ')
            refuseLoss(c, ToNarrow(v.str), "texts without blanks at their end (it pads them to its width)");
        if (sql.bytesWide) {
            size_t n = v.vt == VT_BSTR ? WideToUtf8(v.str).size()
                       : (v.vt & VT_ARRAY) && v.array ? v.array->size()
                                                      : sql.bytesWide;
            if (n < sql.bytesWide)
                refuseLoss(c, v.vt == VT_BSTR ? ToNarrow(v.str) : std::to_string(n) + " bytes",
                           "exactly " + std::to_string(sql.bytesWide) + " bytes (it fills a shorter value with zero bytes)");
        }
    }

    // Converts a value into row r's place of column i.
    void put(Insert &ins, size_t i, size_t r, const Variant &v) {
        const ColumnDef &c = ins.cols[i];
        Slots &s = ins.slots[i];
        if (ins.types[i].padsBlanks || ins.types[i].bytesWide)
            fixedWidthLoss(c, ins.types[i], v);
        bool text = v.vt == VT_BSTR && !isDateType(c.type) && c.type != adBoolean && !isNumberType(c.type);
        if (text && s.kind == Kind::Narrow) {
            // As parameterText gives it, without a string of its own.
            text_.clear();
            AppendUtf8(text_, v.str);
            if (s.sqliteNumbers)
                keptAsWritten(c, s.sqliteNumbers, text_);
            if (ins.types[i].octets && text_.size() > ins.types[i].octets)
                raiseText((HRESULT)DB_E_DATAOVERFLOW, "22001",
                          "[ODBC] the text for the column " + WideToUtf8(c.name) + " is too long for it: " +
                              std::to_string(text_.size()) + " bytes, where the column holds at most " +
                              std::to_string(ins.types[i].octets));
        } else if (text && s.kind == Kind::Wide) {
            // Text to a wide driver goes as it is held: its way through
            // UTF-8 would give back the same characters.
            store(ins, i, r, v.str.data(), v.str.size());
            return;
        } else if (!parameterText(c, v, text_, ins.strict, &ins.types[i])) {
            s.ind[r] = SQL_NULL_DATA;
            return;
        }
        switch (s.kind) {
        case Kind::Real: {
            double d = 0;
            s.ind[r] = finiteReal(text_, d) ? 0 : SQL_NULL_DATA;
            memcpy(s.at(r), &d, sizeof d);
            break;
        }
        case Kind::Bytes:
        case Kind::Narrow:
            store(ins, i, r, text_.data(), text_.size());
            break;
        case Kind::Wide: {
            bstr w = Utf8ToWide(text_);
            store(ins, i, r, w.data(), w.size());
            break;
        }
        }
    }

    // Binds a place holding `units` (its own value's length for a row
    // sent alone, the place's room for a batch); `stride`, where given, is
    // the length of every place of the column, bound as one array.
    void bind(SQLHSTMT stmt, SQLUSMALLINT number, const ColumnSql &t, Slots &s, size_t r, size_t units,
              SQLLEN stride = -1) {
        SQLULEN size = t.size;
        SQLRETURN rc = SQL_ERROR;
        char *p = s.at(r);
        switch (s.kind) {
        case Kind::Real:
            // SQLite's driver reads a real's text with a conversion of
            // its own that misses the nearest double now and then: a
            // real goes as the double itself.
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, p, 0, &s.ind[r]);
            break;
        case Kind::Bytes:
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_BINARY, t.sqlType, std::max<SQLULEN>(size, units),
                                  0, p, stride >= 0 ? stride : (SQLLEN)units, &s.ind[r]);
            break;
        case Kind::Narrow:
        case Kind::Wide: {
            if (size == 0 || (t.sqlType != SQL_NUMERIC && t.sqlType != SQL_DECIMAL && size < units))
                size = std::max<SQLULEN>(units, 1);
            // MariaDB's driver refuses a time's fraction of a second on its
            // way to a TIME parameter ("Datetime field overflow"), which
            // the column keeps (TIME(3)): the server takes it as text.
            SQLSMALLINT type = t.sqlType;
            if (engine() == MARIA && (type == SQL_TYPE_TIME || type == SQL_TIME))
                type = SQL_VARCHAR;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, s.kind == Kind::Wide ? SQL_C_WCHAR : SQL_C_CHAR,
                                  type, size, t.digits, p,
                                  stride >= 0 ? stride : (SQLLEN)((units + 1) * unitSize(s.kind)), &s.ind[r]);
            break;
        }
        }
        check(rc, SQL_HANDLE_STMT, stmt, utf8_);
    }

    // What the driver said of a statement that went through with a word
    // (SQL_SUCCESS_WITH_INFO).
    std::vector<ErrorRecord> diagnosticsIf(SQLRETURN rc, SQLHSTMT stmt) const {
        return rc == SQL_SUCCESS_WITH_INFO ? diagnostics(SQL_HANDLE_STMT, stmt, utf8_) : std::vector<ErrorRecord>();
    }

    // The rows a statement that went through added; -1 where the driver
    // does not say.
    static SQLLEN affected(SQLHSTMT stmt) {
        SQLLEN n = -1;
        return SQL_SUCCEEDED(SQLRowCount(stmt, &n)) ? n : -1;
    }

    // Why an INSERT of `rows` rows that went through (`rc`, with the
    // driver's words `said` and `added` rows) did not take them as sent;
    // empty where it did. MariaDB's driver tells a value its server
    // refused or changed (a member a SET does not define, a text cut) as
    // a success with a warning, the row left out or changed: the warning
    // is the refusal. Fewer rows than sent on any engine are rows left out.
    std::vector<ErrorRecord> notTaken(SQLRETURN rc, std::vector<ErrorRecord> said, SQLLEN added, size_t rows) {
        std::vector<ErrorRecord> out;
        if (rc == SQL_SUCCESS_WITH_INFO && engine() == MARIA)
            out = std::move(said);
        if (added >= 0 && (size_t)added != rows) {
            char text[160];
            snprintf(text, sizeof text, "[ODBC] the data source added %ld of the %zu records sent, and did not say why",
                     (long)added, rows);
            if (out.empty())
                out.push_back(record((HRESULT)E_FAIL_, u"HY000", Utf8ToWide(text)));
        }
        for (auto &r : out)
            r.number = (HRESULT)DB_E_INTEGRITYVIOLATION;
        return out;
    }

    // Sends row r of `slots` (one of ins's sets) alone, bound as its own
    // values' lengths ask.
    void sendRow(Insert &ins, std::vector<Slots> &slots, size_t r) {
        refuseIfLost();
        for (size_t i = 0; i < ins.cols.size(); ++i) {
            Slots &s = slots[i];
            SQLLEN n = s.ind[r];
            bind(ins.stmt, (SQLUSMALLINT)(i + 1), ins.types[i], s, r,
                 n == SQL_NULL_DATA ? 0 : (size_t)n / unitSize(s.kind));
        }
        auto start = std::chrono::steady_clock::now();
        SQLRETURN rc = SQLExecute(ins.stmt);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<ErrorRecord> left;
        // An INSERT that added no row ends with no data (SQLite's driver,
        // when a trigger of the table dropped it): that row was not taken.
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
            std::vector<ErrorRecord> said = diagnosticsIf(rc, ins.stmt); // before another call clears them
            left = notTaken(rc, std::move(said), rc == SQL_NO_DATA ? 0 : affected(ins.stmt), 1);
        }
        if ((!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) || !left.empty()) {
            try {
                if (!left.empty())
                    throw ProviderError{left[0].number, left};
                raise(SQL_HANDLE_STMT, ins.stmt, utf8_, dbc_);
            } catch (ProviderError &e) {
                nameMissingRight(e, dbc_, utf8_, ins.sql);
                SQLFreeStmt(ins.stmt, SQL_CLOSE);
                outwaitedLock(e, ins.table);
                afterFailure(e);
                throw;
            }
        }
        SQLFreeStmt(ins.stmt, SQL_CLOSE);
        wroteInTransaction_ = wroteInTransaction_ || inTransaction_;
        sentRows(took, ins.table, 0);
    }

    // Rows held are sent as one INSERT of many rows: one statement, one
    // round trip, where each row on its own costs one (and PostgreSQL's
    // driver wraps each statement in a savepoint of its own). The
    // parameters of one statement are bounded: PostgreSQL's driver drops
    // the connection on one of 8,000 (5,000 went through); beyond a few
    // hundred rows a batch gains no more.
    static constexpr size_t kBatchRows = 500, kBatchParameters = 4000;
    static size_t batchRows(size_t columns) {
        return std::max<size_t>(1, std::min(kBatchRows, kBatchParameters / std::max<size_t>(1, columns)));
    }

    // A MariaDB server (from 10.2.7) takes a batch as the prepared one-row
    // INSERT with an array of values for each parameter, in one message
    // (its driver's bulk execution), and runs that one statement for each
    // row: a VALUES list of thousands of parameters costs it the setting
    // up of each parameter and its expressions every time instead, and the
    // driver's conversion of each. The batch still goes whole or not at
    // all. A MySQL server, or an older MariaDB, gets the VALUES list: its
    // driver would send the rows one by one. A short last batch goes whole
    // too.
    bool bulkServer() {
        if (bulk_ < 0) {
            bulk_ = 0;
            try {
                Stmt s(dbc_, utf8_);
                bstr version;
                if (SQL_SUCCEEDED(s.exec(u"SELECT VERSION()")) && s.fetch() && s.text(1, version)) {
                    std::string v = WideToUtf8(version);
                    int major = 0, minor = 0, patch = 0;
                    if (v.find("MariaDB") != std::string::npos &&
                        sscanf(v.c_str(), "%d.%d.%d", &major, &minor, &patch) == 3)
                        bulk_ = std::make_tuple(major, minor, patch) >= std::make_tuple(10, 2, 7);
                }
            } catch (const ProviderError &) {
            }
        }
        return bulk_ == 1;
    }
    int bulk_ = -1;

    // Such a batch is one message, which the server refuses (ending the
    // session) past its max_allowed_packet, 16 MB by default: as many rows
    // as fill 4 MB at their columns' declared widths (4 bytes a character,
    // 64 KiB for a column of no width), up to 1,000, where fewer rows a
    // batch took a tenth longer.
    static constexpr size_t kRowArrayBytes = 4 << 20;
    static size_t rowArrayRows(const Insert &ins) {
        size_t row = 0;
        for (const ColumnSql &t : ins.types)
            row += (t.size ? std::min<size_t>(t.size, 65536) : 65536) * 4 + 8;
        return std::max<size_t>(1, std::min(kArrayRows, kRowArrayBytes / std::max<size_t>(row, 1)));
    }

    // On PostgreSQL a batch of a table of text columns goes as one array a
    // column, unnested into rows by the server: a VALUES list of thousands
    // of parameters costs the driver a conversion each, and the server a
    // plan and an expression each every time it runs, while the rows' own
    // values take the same way either way (a text assigned to the column).
    // An array's length is no parameter count, so the batch may be longer,
    // and a short last one goes whole too.
    static constexpr size_t kArrayRows = 1000;

    // Column i's values of the first `rows` rows of `slots` as the text of
    // an array: each quoted, with its quotes and backslashes escaped, or
    // NULL.
    static void arrayText(Slots &s, size_t rows) {
        std::u16string &t = s.list;
        t.assign(1, u'{');
        for (size_t r = 0; r < rows; ++r) {
            if (r)
                t += u',';
            if (s.ind[r] == SQL_NULL_DATA) {
                t += u"NULL";
                continue;
            }
            const char16_t *p = reinterpret_cast<const char16_t *>(s.at(r));
            const char16_t *end = p + (size_t)s.ind[r] / sizeof(char16_t);
            t += u'"';
            // The stretches between the characters escaped go as they are.
            while (p != end) {
                const char16_t *q = p;
                while (q != end && *q != u'"' && *q != u'\\')
                    ++q;
                t.append(p, q);
                if (q == end)
                    break;
                t += u'\\';
                t += *q;
                p = q + 1;
            }
            t += u'"';
        }
        t += u'}';
        s.listInd = (SQLLEN)(t.size() * sizeof(char16_t));
    }

    // Sends the rows held, after the batch on its way. A batch the engine
    // refuses is taken back whole with its statement (as every engine here
    // takes back a statement that fails; SQLite keeps the rows before the
    // refused one, see insertFor()), then the rows not kept are sent row by
    // row to find the refused one, which fails with its place: `later`
    // rows were added after the last one held.
    void sendHeld(long later) {
        land(later);
        if (!holding_)
            return;
        Insert &ins = *holding_;
        if ((ins.count == ins.rows || ((ins.arrays || ins.rowArrays) && ins.count > 1)) && ins.rows > 1 &&
            launch(ins)) {
            land(later);
            return;
        }
        size_t rows = ins.count;
        holding_ = nullptr;
        ins.count = 0;
        sendRows(ins, ins.slots, rows, later);
    }

    // Sends rows [from, rows) of `slots` one by one; a refused one fails
    // with the rows after it, and `later` more, as the rows added after it.
    void sendRows(Insert &ins, std::vector<Slots> &slots, size_t rows, long later, size_t from = 0) {
        for (size_t r = from; r < rows; ++r) {
            try {
                sendRow(ins, slots, r);
            } catch (ProviderError &e) {
                e.rowsBack = (long)(rows - 1 - r) + later;
                throw;
            }
        }
    }

    // Hands the whole batch held to the courier and makes the other set
    // of places the one filled: the run's thread converts the next batch's
    // values while the driver and the engine take this one. False (and
    // nothing handed over) when the batch's statement cannot be made or
    // bound: its rows then go one by one. Nothing may be on its way.
    bool launch(Insert &ins) {
        refuseIfLost();
        size_t n = ins.cols.size();
        try {
            if (!ins.many && ins.rowArrays) {
                ins.many = prepare(ins.sql);
                check(SQLSetStmtAttr(ins.many, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0),
                      SQL_HANDLE_STMT, ins.many, utf8_);
                for (auto &s : ins.slots)
                    s.bound = false;
            }
            if (ins.rowArrays)
                check(SQLSetStmtAttr(ins.many, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)ins.count, 0),
                      SQL_HANDLE_STMT, ins.many, utf8_);
            if (!ins.many) {
                bstr sql;
                if (ins.arrays) {
                    sql = ins.sql.substr(0, ins.sql.rfind(u" VALUES (")) + u" SELECT ";
                    for (size_t i = 0; i < n; ++i)
                        sql += i ? u", unnest(CAST(? AS text[]))" : u"unnest(CAST(? AS text[]))";
                } else {
                    bstr one = u"(" + ins.sql.substr(ins.sql.rfind(u"VALUES (") + 8);
                    sql = ins.sql;
                    for (size_t r = 1; r < ins.rows; ++r)
                        sql += u", " + one;
                }
                ins.many = prepare(sql);
                for (auto &s : ins.slots)
                    s.bound = false;
            }
            for (size_t i = 0; ins.arrays && i < n; ++i) {
                // Bound afresh each time: the text moves as it grows.
                Slots &s = ins.slots[i];
                arrayText(s, ins.count);
                check(SQLBindParameter(ins.many, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR,
                                       (SQLULEN)s.list.size(), 0, (SQLPOINTER)s.list.data(), s.listInd, &s.listInd),
                      SQL_HANDLE_STMT, ins.many, utf8_);
            }
            for (size_t i = 0; !ins.arrays && i < n; ++i) {
                Slots &s = ins.slots[i];
                if (s.bound)
                    continue;
                if (ins.rowArrays)
                    bind(ins.many, (SQLUSMALLINT)(i + 1), ins.types[i], s, 0, s.cap, (SQLLEN)s.stride);
                for (size_t r = 0; !ins.rowArrays && r < ins.rows; ++r)
                    bind(ins.many, (SQLUSMALLINT)(r * n + i + 1), ins.types[i], s, r, s.cap);
                s.bound = true;
            }
        } catch (const ProviderError &) {
            return false; // not made: the rows go one by one, and say why
        }
        std::swap(ins.slots, ins.away);
        std::swap(ins.many, ins.awayMany);
        flying_ = &ins;
        flyingRows_ = ins.count;
        flyingDone_ = false;
        ins.count = 0;
        holding_ = nullptr;
        courier_.start(ins.awayMany, utf8_);
        return true;
    }

    // Waits for the batch on its way, if any, and keeps its outcome for
    // land(): after it the connection is the caller's. Never throws, so
    // that it serves where nothing may (a cursor's end, the session's).
    void settle() {
        if (flying_ && !flyingDone_) {
            flyingRc_ = courier_.wait();
            flyingDone_ = true;
        }
    }

    // Settles the batch on its way and tells it if it was refused: it is
    // sent again row by row, and the refused row fails counting the rows
    // held now and `later` more as added after it; the rows held then go
    // unsent, as the rows after a refused one in its own batch do.
    void land(long later) {
        if (!flying_)
            return;
        settle();
        Insert &ins = *flying_;
        flying_ = nullptr;
        // MariaDB's bulk execution of a batch one of whose rows the server
        // refused tells no more than that it added none: its rows go again
        // one by one (below) for that row and the server's words.
        bool noneTaken = ins.rowArrays && SQL_SUCCEEDED(flyingRc_) && courier_.added() == 0;
        if ((SQL_SUCCEEDED(flyingRc_) || flyingRc_ == SQL_NO_DATA) && !noneTaken) {
            wroteInTransaction_ = wroteInTransaction_ || inTransaction_;
            std::vector<ErrorRecord> left = notTaken(flyingRc_, courier_.records(), courier_.added(), flyingRows_);
            if (left.empty()) {
                long after = (long)flyingRows_ - 1 + later + (holding_ ? (long)holding_->count : 0);
                sentRows(courier_.took(), ins.table, after);
                return;
            }
            // Nothing of it is sent again (the rows the server took would
            // go twice; after a refusal the transaction is not committed):
            // the row is named by the server's own count ("at row 3"),
            // else the batch's first.
            ProviderError e{left[0].number, left};
            size_t row = batchRowNamed(left[0].description, flyingRows_);
            e.rowsBack = (long)(flyingRows_ - row) + later + (holding_ ? (long)holding_->count : 0);
            if (holding_) {
                holding_->count = 0;
                holding_ = nullptr;
            }
            throw e;
        }
        // Rows sent again one by one where the transaction no longer
        // holds would each be committed on its own: the batch's failure is
        // told as the failure of its first row.
        ProviderError batch{courier_.records().empty() ? (HRESULT)E_FAIL_ : courier_.records()[0].number,
                            courier_.records()};
        long held = holding_ ? (long)holding_->count : 0;
        bool outwaited = outwaitedLock(batch, ins.table);
        afterFailure(batch);
        if (lost_ || outwaited) {
            if (holding_) {
                holding_->count = 0;
                holding_ = nullptr;
            }
            batch.rowsBack = (long)flyingRows_ - 1 + later + held;
            throw batch;
        }
        try {
            size_t from = engine() == SQLITE ? addedBeforeFailure(flyingRows_) : 0;
            if (from >= flyingRows_) {
                batch.rowsBack = (long)flyingRows_ - 1 + later + (holding_ ? (long)holding_->count : 0);
                throw batch;
            }
            sendRows(ins, ins.away, flyingRows_, later + (holding_ ? (long)holding_->count : 0), from);
        } catch (const ProviderError &) {
            if (holding_) {
                holding_->count = 0;
                holding_ = nullptr;
            }
            throw;
        }
    }

    // Makes the keys kept for after their tables' rows (`only` that
    // table's), after the batch on its way (`later` rows added after it,
    // as land() counts them). The rows held stay held and go in their
    // batch as they would have with the key made with the table. The
    // table was made in this transaction, which holds it: no other
    // session's lock is waited on. Every key sent was told apart from the
    // others (see KeyPrints), so the key goes through; a refusal still
    // fails the call.
    void keysNow(const bstr *only = nullptr, long later = 0) {
        // (a transaction the data source ended took its tables with it)
        if (keysAfter_.empty() || lost_)
            return;
        land(later);
        while (!keysAfter_.empty()) {
            auto it = only ? keysAfter_.find(*only) : keysAfter_.begin();
            if (it == keysAfter_.end())
                return;
            bstr table = it->first;
            bstr add = u"ALTER TABLE " + target(table) + u" ADD PRIMARY KEY (" + nameList(it->second.index.columns) +
                       u")";
            keysAfter_.erase(it);
            Stmt s(dbc_, utf8_);
            try {
                s.run(add);
            } catch (ProviderError &e) {
                afterFailure(e);
                throw;
            }
            wrote(add);
        }
    }

    // The rows an SQLite batch (INSERT OR FAIL) added before the row that
    // stopped it, which stay in the transaction: the count of changes of
    // the statement that failed. A failure that took the statement back
    // whole (none of its rows kept) counts none.
    size_t addedBeforeFailure(size_t rows) {
        try {
            Stmt s(dbc_, utf8_);
            s.ok(s.exec(u"SELECT changes()"));
            if (s.fetch()) {
                long n = s.integer(1);
                return n < 0 ? 0 : std::min((size_t)n, rows);
            }
        } catch (const ProviderError &) {
        }
        return 0;
    }

    // The row (1 to rows) a server's text names "at row N", else 1.
    static size_t batchRowNamed(const bstr &text, size_t rows) {
        std::string t = WideToUtf8(text);
        size_t at = t.rfind(" at row ");
        unsigned long n = at == std::string::npos ? 0 : strtoul(t.c_str() + at + 8, nullptr, 10);
        return n >= 1 && n <= rows ? (size_t)n : 1;
    }

    SQLHSTMT prepare(const bstr &sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_HANDLE_DBC, dbc_, utf8_);
        Arg text(sql);
        SQLRETURN rc = utf8_ ? SQLPrepare(stmt, text.narrow(), SQL_NTS) : SQLPrepareW(stmt, text.wide(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) {
            std::vector<ErrorRecord> recs = diagnostics(SQL_HANDLE_STMT, stmt, utf8_);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            ProviderError e{recs.empty() ? (HRESULT)E_FAIL_ : recs[0].number, recs};
            nameMissingRight(e, dbc_, utf8_, sql);
            throw e;
        }
        return stmt;
    }

    // The INSERT of a table's columns, made once: a run adds every record
    // to one table, so the last one is looked at first.
    static bool isInsertOf(const Insert &ins, const bstr &table, const std::vector<ColumnDef> &cols) {
        // Asked for every record: the names' units are compared as bytes,
        // not one character at a time as the string's own comparison does.
        auto same = [](const bstr &a, const bstr &b) {
            return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
        };
        return same(ins.table, table) && ins.cols.size() == cols.size() &&
               std::equal(cols.begin(), cols.end(), ins.cols.begin(),
                          [&](const ColumnDef &a, const ColumnDef &b) { return same(a.name, b.name); });
    }

    Insert &insertFor(const bstr &table, const std::vector<ColumnDef> &cols) {
        if (lastInsert_ && isInsertOf(*lastInsert_, table, cols))
            return *lastInsert_;
        bstr key = table;
        for (auto &c : cols)
            key += u'\x1f' + c.name;
        auto it = inserts_.find(key);
        if (it != inserts_.end())
            return *(lastInsert_ = &it->second);
        describeTable(table);
        // SQLite keeps what every statement that may stop halfway changes
        // in a journal of the statement's own (a temporary file past 64
        // KiB), to take the statement back alone: for a batch of rows, the
        // page of the key each row goes into, a page a row. OR FAIL needs
        // none: a refused row stops the statement with the rows before it
        // added (see land()), and the transaction goes on. It also refuses
        // a row the table's own ON CONFLICT clause would drop or put in
        // another's place, as the count of rows added would.
        bstr sql = (engine() == SQLITE ? u"INSERT OR FAIL INTO " : u"INSERT INTO ") + target(table) + u" (";
        bstr marks;
        for (size_t i = 0; i < cols.size(); ++i) {
            sql += (i ? u", " : u"") + quoteName(cols[i].name);
            marks += i ? u", ?" : u"?";
        }
        sql += u") VALUES (" + marks + u")";
        Insert ins;
        ins.table = table;
        ins.sql = sql;
        ins.cols = cols;
        // The columns written may be some of the table's (the others get
        // their defaults): each takes its own column's description.
        {
            const auto &all = described_[table];
            ins.types.assign(cols.size(), ColumnSql{});
            std::vector<bool> taken(all.first.columns.size(), false);
            for (size_t i = 0; i < cols.size(); ++i) {
                size_t k = 0;
                while (k < all.first.columns.size() && (taken[k] || all.first.columns[k].name != cols[i].name))
                    ++k;
                if (k == all.first.columns.size() && i < all.second.size() && !taken[i])
                    k = i; // (a name the table does not list: its place decides)
                if (k < all.second.size()) {
                    ins.types[i] = all.second[k];
                    taken[k] = true;
                }
            }
        }
        ins.strict = isSqlite();
        ins.rowArrays = engine() == MARIA && bulkServer();
        // Arrays only where every column is text the server takes as it is.
        const auto &described = described_[table];
        ins.arrays = !utf8_ && engine() == POSTGRES;
        ins.slots.resize(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            bool text = false;
            for (size_t k = 0; k < described.first.columns.size() && k < described.second.size(); ++k)
                if (described.first.columns[k].name == cols[i].name) {
                    text = described.second[k].plainText;
                    ins.slots[i].sqliteNumbers = described.second[k].sqliteNumbers;
                }
            ins.arrays = ins.arrays && text && !isBinary(cols[i]);
        }
        for (size_t i = 0; i < cols.size(); ++i) {
            Slots &s = ins.slots[i];
            if (ins.strict && (cols[i].type == adDouble || cols[i].type == adSingle))
                s.kind = Kind::Real, s.stride = sizeof(double);
            else if (isBinary(cols[i]))
                s.kind = Kind::Bytes;
            else
                s.kind = utf8_ ? Kind::Narrow : Kind::Wide;
        }
        ins.away = ins.slots;
        ins.stmt = prepare(sql);
        Insert &made = *(lastInsert_ = &(inserts_[key] = std::move(ins)));
        place(made, 1);
        return made;
    }

    // Places for `rows` rows in every column of both sets, none held; the
    // batches' statements are made anew for another count. Not while a
    // batch of ins is on its way.
    static void place(Insert &ins, size_t rows) {
        ins.rows = rows;
        ins.count = 0;
        for (SQLHSTMT *many : {&ins.many, &ins.awayMany})
            if (*many) {
                SQLFreeHandle(SQL_HANDLE_STMT, *many);
                *many = SQL_NULL_HSTMT;
            }
        for (std::vector<Slots> *set : {&ins.slots, &ins.away})
            for (Slots &s : *set) {
                s.data.assign(s.stride * rows, 0);
                s.ind.assign(rows, SQL_NULL_DATA);
                s.bound = false;
            }
    }

    // The rows held, and a batch on its way, go unsent (a refused one
    // untold).
    void dropInserts() {
        settle();
        flying_ = holding_ = lastInsert_ = nullptr;
        for (auto &e : inserts_) {
            SQLFreeHandle(SQL_HANDLE_STMT, e.second.stmt);
            for (SQLHSTMT many : {e.second.many, e.second.awayMany})
                if (many)
                    SQLFreeHandle(SQL_HANDLE_STMT, many);
        }
        inserts_.clear();
    }

    // Before any other statement: the rows held go first, so that it
    // sees them, and a refused one is told before anything is committed.
    void forget() {
        sendHeld(0);
        described_.clear();
        dropInserts();
    }

    // Ends the open transaction and goes back to committing every
    // statement; `report` throws what the driver refused.
    void endTransaction(SQLSMALLINT how, bool report) {
        if (!inTransaction_) {
            if (report)
                raiseText((HRESULT)E_FAIL_, "25000", "[ODBC] no transaction is open");
            return;
        }
        hold_ = false;
        if (lost_) {
            // The data source's transaction is over: what stands open now
            // holds nothing of it, and is taken back.
            std::unique_ptr<ProviderError> lost = std::move(lost_);
            dropInserts();
            keysAfter_.clear();
            described_.clear();
            dropped_.clear();
            written_.clear();
            inTransaction_ = wroteInTransaction_ = false;
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            sqliteBusy(timeoutMs_);
            SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, SQL_IS_UINTEGER);
            if (how == SQL_COMMIT && report)
                throw ProviderError(*lost);
            return;
        }
        if (how == SQL_COMMIT && !keysAfter_.empty()) {
            // A key refused takes the transaction back, as a refused
            // commit does.
            try {
                keysNow();
            } catch (const ProviderError &) {
                endTransaction(SQL_ROLLBACK, false);
                if (report)
                    throw;
                return;
            }
        }
        keysAfter_.clear();
        if (how == SQL_ROLLBACK)
            dropInserts(); // the rows held go unsent
        forget();
        sqliteBusy(timeoutMs_);
        if (how == SQL_COMMIT && spillWaited_ >= 1 && tell_)
            tell_("The run waited " + std::to_string((long)(spillWaited_ + 0.5)) +
                  " s for another session of the data source, which held the table '" + WideToUtf8(spillTable_) +
                  "'.");
        dropped_.clear();
        inTransaction_ = wroteInTransaction_ = false;
        std::vector<bstr> written = std::move(written_);
        written_.clear();
        auto autocommit = [&] {
            return SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, SQL_IS_UINTEGER);
        };
        if (how == SQL_COMMIT) {
            auto commit = [&] {
                check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, utf8_);
                return 0L;
            };
            try {
                // SQLite's commit waits for the readers of the file (as
                // long as its driver's Timeout says): what held it is told
                // as any other wait is.
                if (engine() == SQLITE)
                    waitedOnce(written.size() == 1 ? written[0] : bstr(), u"COMMIT", commit);
                else
                    commit();
            } catch (const ProviderError &) {
                // A refused commit leaves SQLite's transaction open, with
                // the locks it took, which keep every other session from
                // reading the file (the one asking whether this commit
                // went through included), and its driver would try the
                // commit again, waiting anew, when autocommit is set: it
                // is taken back at once, as it is on the other engines.
                SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
                autocommit();
                if (report)
                    throw;
                return;
            }
        } else {
            SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
            if (report)
                check(rc, SQL_HANDLE_DBC, dbc_, utf8_);
        }
        SQLRETURN back = autocommit();
        if (report)
            check(back, SQL_HANDLE_DBC, dbc_, utf8_);
    }

    // A table the open transaction writes, for what its commit names.
    void written(const bstr &table) {
        if (inTransaction_ && std::find(written_.begin(), written_.end(), table) == written_.end())
            written_.push_back(table);
    }

    // The database the connection works in, where the driver knows
    // several (a statement may have changed it since the connection).
    bool currentCatalog(bstr &out) {
        out.clear();
        if (!catalogs_)
            return false;
        SQLWCHAR buf[256] = {0};
        SQLINTEGER len = 0;
        if (!SQL_SUCCEEDED(SQLGetConnectAttrW(dbc_, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf - sizeof buf[0], &len)))
            return false;
        out = bstr((const char16_t *)buf);
        return true;
    }

    bstr escapePattern(const bstr &name) const {
        if (escape_.empty())
            return name;
        bstr out;
        for (char16_t c : name) {
            if (c == u'_' || c == u'%' || bstr(1, c) == escape_)
                out += escape_;
            out += c;
        }
        return out;
    }

    bstr nameList(const std::vector<bstr> &names) {
        bstr out;
        for (size_t i = 0; i < names.size(); ++i)
            out += (i ? u", " : u"") + quoteName(names[i]);
        return out;
    }

    bstr typeInfoName(SQLSMALLINT sqlType, const bstr &fallback) {
        auto hit = typeNames_.find(sqlType);
        if (hit != typeNames_.end())
            return hit->second.empty() ? fallback : hit->second;
        bstr found;
        try {
            Stmt s(dbc_);
            if (SQL_SUCCEEDED(SQLGetTypeInfoW(s.h, sqlType)))
                while (s.fetch()) {
                    if (s.integer(2) == sqlType) {
                        s.text(1, found);
                        break;
                    }
                }
        } catch (const ProviderError &) {
        }
        typeNames_[sqlType] = found;
        return found.empty() ? fallback : found;
    }

    bstr columnClause(const ColumnDef &c) {
        bstr type;
        char size[32];
        snprintf(size, sizeof size, "(%ld)", c.definedSize > 0 ? c.definedSize : 255L);
        switch (c.type) {
        case adBoolean:
            type = u"BOOLEAN";
            break;
        case adTinyInt:
        case adUnsignedTinyInt: {
            // A column that holds 0 to 255, no more: MariaDB's TINYINT
            // is signed unless told; an engine without the type limits a
            // SMALLINT.
            if (engine() == MARIA)
                type = u"TINYINT UNSIGNED";
            else if (EqualNoCase(typeInfoName(SQL_TINYINT, u""), u"TINYINT"))
                type = u"TINYINT";
            else
                type = u"SMALLINT CHECK (" + quoteName(c.name) + u" BETWEEN 0 AND 255)";
            break;
        }
        case adSmallInt:
            type = u"SMALLINT";
            break;
        case adInteger:
            type = u"INTEGER";
            break;
        case adBigInt:
            type = u"BIGINT";
            break;
        case adSingle:
            type = u"REAL";
            break;
        case adDouble:
            type = u"DOUBLE PRECISION";
            break;
        case adCurrency:
            type = u"NUMERIC(19,4)";
            break;
        case adNumeric:
        case adDecimal:
            type = u"NUMERIC";
            break;
        case adDate:
        case adDBTimeStamp:
            // The engines of that family keep only 1970 to 2038 in a
            // TIMESTAMP; their DATETIME holds every date a field can.
            type = RenamesTablesTogether(dbmsName_) ? u"DATETIME" : u"TIMESTAMP";
            break;
        case adDBDate:
            type = u"DATE";
            break;
        case adDBTime:
            type = u"TIME";
            break;
        case adChar:
        case adWChar:
        case adVarChar:
        case adVarWChar:
            type = u"VARCHAR" + Utf8ToWide(size);
            break;
        case adLongVarChar:
        case adLongVarWChar:
            type = u"TEXT";
            break;
        case adBinary:
        case adVarBinary:
        case adLongVarBinary:
            type = typeInfoName(SQL_LONGVARBINARY, u"BLOB");
            break;
        default: {
            char t[64];
            snprintf(t, sizeof t, "[ODBC] no column type for data type %d", (int)c.type);
            raiseText((HRESULT)DB_E_CANTCONVERTVALUE, "HYC00", t);
        }
        }
        bstr out = quoteName(c.name) + u" " + type;
        if (!(c.attributes & adColNullable))
            out += u" NOT NULL";
        return out;
    }

    void readIndexes(TableDef &def, const bstr &schema) {
        std::vector<IndexDef> out;
        Arg inSchema = schema.empty() ? Arg() : Arg(schema);
        try {
            Stmt s(dbc_, utf8_);
            bstr catalog;
            bool one = currentCatalog(catalog);
            s.ok(s.statistics(one ? Arg(catalog) : Arg(), inSchema, Arg(def.name)));
            while (s.fetch()) {
                bstr tab, name, col;
                s.text(3, tab);
                if (tab != def.name)
                    continue;
                long type = s.integer(7);
                if (type == SQL_TABLE_STAT)
                    continue;
                long nonUnique = s.integer(4);
                s.text(6, name);
                s.text(9, col);
                IndexDef *ix = nullptr;
                for (auto &e : out)
                    if (e.name == name)
                        ix = &e;
                if (!ix) {
                    out.push_back(IndexDef{});
                    ix = &out.back();
                    ix->name = name;
                    ix->unique = nonUnique == SQL_FALSE;
                }
                ix->columns.push_back(col);
            }
        } catch (const ProviderError &) {
            // An engine without index information: no indexes.
        }
        std::vector<bstr> pk;
        bstr pkName;
        try {
            Stmt s(dbc_, utf8_);
            bstr catalog;
            bool one = currentCatalog(catalog);
            s.ok(s.primaryKeys(one ? Arg(catalog) : Arg(), inSchema, Arg(def.name)));
            std::vector<std::pair<long, bstr>> keyed;
            while (s.fetch()) {
                bstr tab, col;
                s.text(3, tab);
                if (tab != def.name)
                    continue;
                s.text(4, col);
                keyed.emplace_back(s.integer(5), col);
                s.text(6, pkName);
            }
            std::sort(keyed.begin(), keyed.end());
            for (auto &k : keyed)
                pk.push_back(k.second);
        } catch (const ProviderError &) {
        }
        auto later = keysAfter_.find(def.name);
        if (pk.empty() && later != keysAfter_.end()) {
            pk = later->second.index.columns;
            pkName = def.name + u"_pkey"; // (the name the server gives it)
        }
        if (!pk.empty()) {
            bool marked = false;
            for (auto &ix : out)
                if (ix.columns == pk) {
                    ix.primaryKey = ix.unique = true;
                    ix.indexNulls = adIndexNullsDisallow;
                    marked = true;
                    break;
                }
            if (!marked) {
                IndexDef ix;
                ix.name = pkName.empty() ? bstr(u"PrimaryKey") : pkName;
                ix.columns = pk;
                ix.primaryKey = ix.unique = true;
                ix.indexNulls = adIndexNullsDisallow;
                out.insert(out.begin(), ix);
            }
        }
        def.indexes = out;
    }

    bool isPostgres() const { return EqualNoCase(dbmsName_, u"PostgreSQL"); }
    bool isSqlite() const { return EqualNoCase(dbmsName_, u"SQLite"); }

    // The first column of a query's first row as a number; -1 for none or
    // NULL.
    long scalar(const bstr &sql) {
        sendHeld(0);
        Stmt s(dbc_, utf8_);
        s.run(sql);
        if (!s.fetch())
            return -1;
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        s.ok(SQLGetData(s.h, 1, SQL_C_SLONG, &v, 0, &ind));
        return ind == SQL_NULL_DATA ? -1 : (long)v;
    }

    // The schemas a bare name is looked up in, in order; empty where the
    // engine has none to choose from (or does not say).
    const std::vector<bstr> &searchPath() {
        if (pathRead_)
            return path_;
        pathRead_ = true;
        if (!isPostgres())
            return path_;
        try {
            Stmt s(dbc_, utf8_);
            s.ok(s.exec(u"SELECT unnest(current_schemas(false))"));
            bstr name;
            while (s.fetch())
                if (s.text(1, name))
                    path_.push_back(name);
        } catch (const ProviderError &) {
            path_.clear();
        }
        return path_;
    }

    // The schema of the search path whose table `table` a bare name
    // reaches; empty where there is no search path or none holds it.
    bstr pathSchemaOf(const bstr &table) {
        const std::vector<bstr> &path = searchPath();
        if (path.empty())
            return bstr();
        Stmt s(dbc_, utf8_);
        bstr catalog;
        bool one = currentCatalog(catalog);
        // Every schema asked for: without one, PostgreSQL's driver looks
        // for a bare name in the first schema of the path alone.
        s.ok(s.tables(one ? Arg(catalog) : Arg(), Arg(u"%"), Arg(escapePattern(table))));
        size_t best = path.size();
        while (s.fetch()) {
            bstr schema, name;
            s.text(2, schema);
            s.text(3, name);
            if (name != table)
                continue;
            best = std::min(best, (size_t)(std::find(path.begin(), path.end(), schema) - path.begin()));

        }
        return best < path.size() ? path[best] : bstr();
    }

    // A table the engine keeps for itself (SQLite's "sqlite_" tables,
    // whose prefix it refuses to user tables).
    bool enginesOwn(const bstr &name) const {
        return EqualNoCase(dbmsName_, u"SQLite") &&
               ((name.size() >= 7 && EqualNoCase(name.substr(0, 7), u"sqlite_")) || EqualNoCase(name, kRunsTable));
    }

    // The engine's lock key of a table, as an expression; empty for an
    // engine without such locks. The name enters as hexadecimal digits, so
    // no text of it reaches the statement.
    static bstr hexOf(const bstr &name) {
        std::string hex;
        char b[3];
        for (unsigned char c : WideToUtf8(name)) {
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        return Utf8ToWide(hex);
    }

    bstr lockKey(const bstr &table) {
        std::string hex = WideToUtf8(hexOf(table));
        if (isPostgres()) {
            // The schema the table is found in (the one a new table goes
            // to when there is none): every role's run writing that
            // table holds the same key, whatever its search path.
            bstr schema = schemaOf(table);
            bstr where = u"coalesce(current_schema(), '')";
            if (!schema.empty())
                where = u"convert_from(decode('" + hexOf(schema) + u"', 'hex'), 'UTF8')";
            return u"('x' || substr(md5('quorra/' || current_database() || '/' || " + where + u" || "
                   u"'/" + Utf8ToWide(hex) + u"'), 1, 16))::bit(64)::bigint";
        }
        if (RenamesTablesTogether(dbmsName_))
            return u"CONCAT('quorra:', SHA1(CONCAT(IFNULL(DATABASE(), ''), '/', '" + Utf8ToWide(hex) + u"')))";
        return bstr();
    }

    // The file of SQLite's main database ("" in memory), as the engine
    // opened it.
    std::string sqliteFile() {
        if (!sqliteFileRead_) {
            Stmt s(dbc_, utf8_);
            s.ok(s.exec(u"PRAGMA database_list"));
            while (s.fetch()) {
                bstr name, file;
                s.text(2, name);
                s.text(3, file);
                if (name == u"main")
                    sqliteFile_ = WideToUtf8(file);
            }
            sqliteFileRead_ = true;
        }
        return sqliteFile_;
    }

    SQLHDBC dbc_;
    bool utf8_ = false;
    std::vector<bstr> written_; // by the open transaction
    SqliteTableLocks sqliteLocks_;
    std::string sqliteFile_;
    bool sqliteFileRead_ = false;
    bstr namedFile_; // SQLite's file as the connection names it
    std::vector<bstr> path_;
    bool pathRead_ = false;
    size_t longestName_ = 0;
    bstr quote_ = u"\"";
    bstr escape_;
    std::map<bstr, std::pair<TableDef, std::vector<ColumnSql>>> described_;
    std::map<bstr, Insert> inserts_;
    std::map<bstr, bstr> homes_; // the schema each table was found in
    std::map<bstr, bstr> dropped_; // tables dropped and not yet made again, by their schema
    std::set<bstr> madeHere_;      // tables made by this session from its caller's columns
    std::map<bstr, KeyPrints> keysAfter_; // keys made once their tables' rows are in (see addIndex)
    long waitSeconds_ = 0;        // 0: waits are the engine's own
    static constexpr long kUnseenWait = 1; // seconds a wait goes untold (see waiting())
    static constexpr long kEndedRunWait = 60; // seconds, where the run's waits are the engine's own
    std::function<void(const std::string &)> tell_;
    std::map<SQLSMALLINT, bstr> typeNames_;
    bool inTransaction_ = false;
    bool wroteInTransaction_ = false;          // a statement of the open transaction has written
    // SQLite without its write-ahead log (see sentRows()): the driver's
    // Timeout, the busy wait set now, and the long statements' time.
    bool spills_ = false;
    long timeoutMs_ = 100000, busyMs_ = 100000;
    double spillWaited_ = 0;
    bool fileAlone_ = false; // the open transaction holds the file for itself
    bstr spillTable_;
    bool tentative_ = false;                   // a statement tried first, its failure taken back
    std::unique_ptr<ProviderError> lost_;      // the failure that ended the open transaction
    bool hold_ = false;          // rows may be held back until the transaction ends
    Insert *holding_ = nullptr;  // the INSERT whose rows are held
    // The batch on its way (of `flying_`, in its `away` places), until
    // land(): whether the courier is done with it, and how it went.
    Insert *flying_ = nullptr;
    size_t flyingRows_ = 0;
    bool flyingDone_ = false;
    SQLRETURN flyingRc_ = SQL_SUCCESS;
    Courier courier_;
    std::shared_ptr<char> alive_ = std::make_shared<char>(); // for the cursors' ready
    Insert *lastInsert_ = nullptr;
    std::string text_; // a value's text, on its way to its place
    SQLUSMALLINT txnCapable_ = SQL_TC_NONE;
    bstr dbmsName_;
    bool catalogs_ = false; // the driver names databases as catalogs
};

// The "Description" entry of the data source's section, user's sources
// first (the manager reads odbc.ini the same way); empty when it has none.
std::string sourceDescription(const std::string &dsn) {
    char text[512] = "";
    int n = SQLGetPrivateProfileString(dsn.c_str(), "Description", "", text, (int)sizeof text, "ODBC.INI");
    return n > 0 ? std::string(text, strnlen(text, sizeof text)) : std::string();
}

std::vector<DataSource> dataSources() {
    std::vector<DataSource> out;
    SQLHENV env = environment();
    SQLUSMALLINT dir = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[256], desc[512];
        SQLSMALLINT nl = 0, dl = 0;
        SQLRETURN rc = SQLDataSourcesW(env, dir, name, 256, &nl, desc, 512, &dl);
        if (!SQL_SUCCEEDED(rc))
            break;
        // The manager's own answer names the source's driver; the operator
        // knows a source by the description it was set up with.
        std::string dsn = ToNarrow(bstr((const char16_t *)name));
        std::string described = sourceDescription(dsn);
        out.push_back(DataSource{dsn, described.empty() ? ToNarrow(bstr((const char16_t *)desc)) : described});
        dir = SQL_FETCH_NEXT;
    }
    // Sources added since the manager first read odbc.ini are offered too.
    for (const std::string &name : DefinedSourceNames()) {
        bool listed = false;
        for (const DataSource &d : out)
            listed = listed || EqualNoCase(ToWide(d.name), Utf8ToWide(name));
        if (listed)
            continue;
        DefinedSource s = FindDefinedSource(name);
        if (s.found && !s.driver.empty())
            out.push_back(DataSource{ToNarrow(Utf8ToWide(name)),
                                     ToNarrow(Utf8ToWide(s.description.empty() ? s.driver : s.description))});
    }
    return out;
}

// PostgreSQL's driver fetches a whole result into memory before giving its
// first row, unless it reads through a server cursor: a table of any size
// is then read a block of rows at a time. (Its own connection settings,
// left as they are where the connection text chooses.)
void readThroughServerCursors(SQLHDBC dbc, const bstr &connectionString) {
    const SQLINTEGER kUseDeclareFetch = 65539, kFetchRows = 65541;
    SQLWCHAR name[64] = {0};
    SQLSMALLINT len = 0;
    bstr chosen;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DRIVER_NAME, name, sizeof name, &len)) ||
        bstr((const char16_t *)name).compare(0, 8, u"psqlodbc") != 0 ||
        ConnectionItem(connectionString, u"UseDeclareFetch", chosen) || ConnectionItem(connectionString, u"B6", chosen))
        return;
    SQLSetConnectAttrW(dbc, kUseDeclareFetch, (SQLPOINTER)1, SQL_IS_INTEGER);
    SQLSetConnectAttrW(dbc, kFetchRows, (SQLPOINTER)1000, SQL_IS_INTEGER);
}

// Whether a connection text reaches SQLite's driver, known before it
// connects: by its DRIVER, or its data source's Driver entry, naming the
// driver's library or a driver whose library it is (odbcinst.ini).
bool reachesSqliteDriver(const bstr &connectionString) {
    bstr item;
    std::string driver;
    if (ConnectionItem(connectionString, u"DRIVER", item))
        driver = WideToUtf8(item);
    else if (ConnectionItem(connectionString, u"DSN", item))
        driver = FindDefinedSource(WideToUtf8(item)).driver;
    if (driver.size() >= 2 && driver.front() == '{' && driver.back() == '}')
        driver = driver.substr(1, driver.size() - 2);
    if (driver.empty())
        return false;
    char library[1024] = "";
    if (SQLGetPrivateProfileString(driver.c_str(), "Driver", "", library, (int)sizeof library, "ODBCINST.INI") > 0 &&
        library[0])
        driver = std::string(library, strnlen(library, sizeof library));
    std::string file = driver.substr(driver.find_last_of('/') == std::string::npos ? 0 : driver.find_last_of('/') + 1);
    return file.compare(0, 14, "libsqlite3odbc") == 0;
}

// SQLite's driver gathers a whole result in its own memory when the
// statement runs, unless its connection says StepAPI=1: then it reads the
// result row by row, and the session's cursors keep the rows in a work
// file instead (OdbcCursor::keepAll()), the statement closed as soon as it
// is read. So a connection to that driver steps, unless its text chooses.
bstr withStepping(const bstr &connectionString, bool sqlite) {
    bstr chosen;
    if (ConnectionItem(connectionString, u"StepAPI", chosen) || !sqlite)
        return connectionString;
    bstr text = connectionString;
    if (!text.empty() && text.back() != u';')
        text += u';';
    return text + u"StepAPI=1;";
}

// SQLite counts the memory it holds, by default, under a lock that each
// of its allocations takes. Its driver makes each batch's statement anew at
// every execute, thousands of allocations a batch: the locks took a tenth
// of the connection thread's time, and a thirtieth without the count.
// Nothing in this process reads the counts or sets the limits they serve,
// so they are left off, before SQLite starts in this process (the setting
// is refused once it has started, by an earlier connection or another
// library: it then keeps counting, which costs only the time).
void sqliteUncounted() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

class OdbcProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &connectionString, long prompt) override {
        bstr cs = WithoutItem(connectionString, u"Provider");
        bstr dsn;
        bool named = ConnectionItem(cs, u"DSN", dsn) || ConnectionItem(cs, u"DRIVER", dsn) ||
                     ConnectionItem(cs, u"FILEDSN", dsn);
        if (prompt == adPromptAlways || ((prompt == adPromptComplete || prompt == adPromptCompleteRequired) && !named)) {
            const PromptHook &hook = GetPromptHook();
            std::string chosen;
            if (!hook || !hook(dataSources(), ToNarrow(cs), chosen))
                throw ProviderError{(HRESULT)DB_E_CANCELED,
                                    {record((HRESULT)DB_E_CANCELED, u"", u"Operation was canceled.")}};
            cs = ToWide(chosen);
        }
        bstr completed;
        auto connecting = std::chrono::steady_clock::now();
        bool sqlite = reachesSqliteDriver(cs);
        if (sqlite)
            sqliteUncounted();
        SQLHDBC dbc = connect(withStepping(cs, sqlite), false, &completed);
        bstr dbms = dbmsNameOf(dbc);
        // The MariaDB and MySQL drivers corrupt some characters in their
        // wide calls (Ø to Û, whose UTF-16 they take for halves of a pair):
        // their sessions talk UTF-8 through the narrow calls, with the
        // connection's character set made UTF-8 unless it was chosen. The
        // connection itself is made through the narrow call as well: after
        // a wide one the driver takes every narrow text for one of the
        // process's locale and converts it again (a name "Tàblé" reached
        // the server as "TÃ blÃ©" in a process of the C locale).
        bstr charset;
        bool chosen = ConnectionItem(cs, u"CHARSET", charset);
        if (RenamesTablesTogether(dbms)) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            bstr again = cs;
            if (!chosen) {
                if (!again.empty() && again.back() != u';')
                    again += u';';
                again += u"CHARSET=utf8mb4;";
                charset = u"utf8mb4";
            }
            dbc = connect(again, true);
            bool utf8 = EqualNoCase(charset, u"utf8mb4") || EqualNoCase(charset, u"utf8") ||
                        EqualNoCase(charset, u"utf8mb3");
            return std::make_unique<OdbcSession>(dbc, utf8);
        }
        // SQLite's driver has no wide calls: the driver manager would turn
        // each into an 8-bit text of the process's locale, names and
        // commands included. SQLite's own texts are UTF-8, which its
        // narrow calls take and give as they are.
        if (EqualNoCase(dbms, u"SQLite"))
            return std::make_unique<OdbcSession>(dbc, true, completed, connecting);
        return std::make_unique<OdbcSession>(dbc, false);
    }

    static bstr dbmsNameOf(SQLHDBC dbc) {
        SQLWCHAR text[128] = {0};
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_NAME, text, sizeof text, &len)))
            return bstr();
        return bstr((const char16_t *)text);
    }

    // `narrow`: through the narrow call, the text in UTF-8; `completed`:
    // the connection text the driver completed.
    static SQLHDBC connect(const bstr &cs, bool narrow = false, bstr *completed = nullptr) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHENV env = environment();
        check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env);
        SQLSMALLINT outLen = 0;
        SQLRETURN rc;
        if (narrow) {
            Arg text(cs);
            SQLCHAR out[2048];
            rc = SQLDriverConnect(dbc, nullptr, text.narrow(), SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
        } else {
            SQLWCHAR out[1024] = {0};
            rc = SQLDriverConnectW(dbc, nullptr, W(cs), SQL_NTS, out, 1024, &outLen, SQL_DRIVER_NOPROMPT);
            if (completed && SQL_SUCCEEDED(rc))
                *completed = bstr((const char16_t *)out);
        }
        if (!SQL_SUCCEEDED(rc)) {
            std::vector<ErrorRecord> recs = diagnostics(SQL_HANDLE_DBC, dbc, narrow);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            // The manager does not see a source added since it first read
            // odbc.ini: it is opened by its own settings then, and a source
            // that is truly missing is named with the files looked in.
            if (!recs.empty() && ToNarrow(recs[0].sqlState) == "IM002") {
                bstr direct;
                std::string why;
                if (ResolveUnfoundSource(cs, direct, why))
                    return connect(direct, false, completed);
                if (!why.empty())
                    recs[0].description += u": " + Utf8ToWide(why);
            }
            if (recs.empty())
                recs.push_back(record((HRESULT)E_FAIL_, u"08001", u"[ODBC] the data source cannot be reached"));
            throw ProviderError{recs[0].number, recs};
        }
        readThroughServerCursors(dbc, cs);
        return dbc;
    }

    void createDatabase(const bstr &) override {
        raiseText((HRESULT)E_FAIL_, "HYC00", "[ODBC] data sources cannot be created through this provider");
    }
};

} // namespace

bool RenamesTablesTogether(const bstr &dbmsName) {
    return EqualNoCase(dbmsName, u"MariaDB") || EqualNoCase(dbmsName, u"MySQL");
}

std::shared_ptr<Provider> MakeOdbcProvider() { return std::make_shared<OdbcProvider>(); }

void RegisterStandardProviders() {
    if (!FindProvider(u"MSDASQL"))
        RegisterProvider(u"MSDASQL", MakeOdbcProvider());
    RegisterFileProviders();
}

} // namespace ado
