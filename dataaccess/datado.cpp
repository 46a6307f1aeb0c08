// The ADO driver: databases reached through our data-object model
// (platform/ado) and its providers.  Every failure of an object arrives as
// ado::ComError; it is caught at the operation's boundary, copied into the
// handle's ADO error details and raised as a status word.
#include "dataaccess/adoutil.h"
#include "dataaccess/datcrc.h"
#include "dataaccess/datfile.h"
#include "dataaccess/datsys.h"
#include "platform/ado/excelwrite.h"
#include "platform/ado/files.h"
#include "platform/ado/provider.h"
#include "util/tablelock.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <string>
#include <unistd.h>
#include <random>
#include <deque>
#include <unordered_map>
#include <unordered_set>

using ado::bstr;
using ado::ToNarrow;
using ado::ToWide;
using ado::Variant;

namespace {

// ---------------------------------------------------------------------------
// Raising

[[noreturn]] void raiseAdo(dbstate *st, uint32_t code, datfield *field = nullptr) {
    if (field) {
        st->fieldInError = field;
        datRaise(st, code | DAT_SF_ADO | DAT_SF_FIELD);
    }
    datRaise(st, code | DAT_SF_ADO);
}

// The usual handling of a COM error: capture, log, raise 10.
[[noreturn]] void failCom(dbstate *st, const ado::ComError &e) {
    ADOUTIL_CaptureComError(e, st);
    ADOUTIL_LogComError(e);
    raiseAdo(st, 10);
}

// ---------------------------------------------------------------------------
// Kinds this system reads but cannot write

bool readOnlyKind(int kind) { return kind == ADO_KIND_ACCESS; }

const char *kindName(int) { return "Access databases"; }

// Refuses a change to a database of a read-only kind before anything is
// touched: the engine's read-only error, which the core reports as the
// read-only status.
void refuseReadOnly(dbstate *st, const adostate *a) {
    if (!readOnlyKind(a->kind))
        return;
    char text[256];
    snprintf(text, sizeof text, "%s are read-only on this system: they can be read but not written.",
             kindName(a->kind));
    st->ado.code = (int32_t)ado::E_FAIL_;
    st->ado.nativeError = -3027;
    snprintf(st->ado.sqlState, sizeof st->ado.sqlState, "%s", "3027");
    snprintf(st->ado.source, sizeof st->ado.source, "%s", "Microsoft JET Database Engine");
    snprintf(st->ado.description, sizeof st->ado.description, "%s", text);
    datSetExtra(st, "%s", text);
    raiseAdo(st, 10);
}

// A database's folder must be there: a dBase or Paradox database is the
// folder itself, and a database file (a workbook, a page, an Access file)
// lives in one. A missing folder, or a missing file that is read, is named
// as such rather than left to the engine's words for it ("Bad DTD_", "not a
// valid path").
void refuseMissingPlace(dbstate *st, const adostate *a, bool fileWanted) {
    std::string place = st->path;
    bool folderKind = a->kind == ADO_KIND_DBASE || a->kind == ADO_KIND_PARADOX;
    if (a->kind == ADO_KIND_DBASE)
        place = ADOUTIL_DirectoryOf(st->path, ".DBF");
    else if (a->kind == ADO_KIND_PARADOX)
        place = ADOUTIL_DirectoryOf(st->path, ".DB");
    else if (a->kind == ADO_KIND_ODBC || !st->path[0])
        return;
    datRefuseMissingFolder(st, folderKind ? place : datFolderOf(place));
    struct stat sb;
    if (fileWanted && !folderKind && stat(place.c_str(), &sb) != 0 && errno == ENOENT) {
        datSetExtra(st, "File <%s> is missing", place.c_str());
        datRaise(st, 9);
    }
}

// A workbook of the newer kind (.xlsx) is a zip package, which the engine
// only calls "not in the expected format": the file is named for what it is,
// with what to do about it.
void refuseNewerWorkbook(dbstate *st, const adostate *a) {
    if (a->kind != ADO_KIND_EXCEL || !st->path[0])
        return;
    unsigned char head[4] = {0, 0, 0, 0};
    int fd = open(st->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t got = pread(fd, head, sizeof head, 0);
    close(fd);
    if (got == (ssize_t)sizeof head && memcmp(head, "PK\x03\x04", 4) == 0)
        datRefuse(st, 10,
                  "'%s' is a workbook of the newer kind (.xlsx, a zipped package of XML files). An Excel Worksheet "
                  "database reads workbooks of the older .xls kind only: save the workbook as an .xls workbook and "
                  "choose that file, or save the sheet as CSV and choose it as a Delimited Text File.",
                  st->path);
}

// A table that is not there to be read. A workbook or page whose file has
// gone since it was opened (or was never there) is named as missing: the
// table is not the fault.
[[noreturn]] void raiseTableNotFound(dbstate *st, const adostate *a) {
    struct stat sb;
    bool fileKind = a->kind == ADO_KIND_EXCEL || a->kind == ADO_KIND_HTML || a->kind == ADO_KIND_ACCESS;
    if (fileKind && st->path[0] && stat(st->path, &sb) != 0 && errno == ENOENT)
        datSetExtra(st, "File <%s> is missing", st->path);
    else
        datSetExtra(st, "Table <%s> not found in <%s>", st->tableName, datWhere(st));
    datRaise(st, 3);
}

// ---------------------------------------------------------------------------
// Connection strings

// A value as a connection string item carries it: a path, user name or
// password holding ';' or a quote, or with blanks at an end, is quoted
// (a quote inside doubled), so that it cannot end its item early or add
// items of its own; any other value stands as it is.
std::string item(const std::string &value) {
    bool plain = value.find_first_of(";\"'") == std::string::npos && (value.empty() || (value.front() != ' ' &&
                                                                                        value.back() != ' '));
    if (plain)
        return value;
    std::string quoted = "\"";
    for (char c : value)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string userOr(const adostate *a, const char *fallback) {
    return item(a->userName[0] ? a->userName : fallback);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // Every byte: a path cut short would name another file.
    std::string out(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(&out[0], out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

std::string buildConnectionString(dbstate *st, adostate *a) {
    const std::string path = item(st->path);
    switch (a->kind) {
    case ADO_KIND_ACCESS:
        return format("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%s;User Id=%s;Password=%s;", path.c_str(),
                      userOr(a, "admin").c_str(), item(a->password).c_str());
    case ADO_KIND_ODBC:
        // "ODBC;" leads a connection text as setups keep it; the driver
        // manager takes only the items after it.
        return strncasecmp(a->odbcConnect, "ODBC;", 5) == 0 ? std::string(a->odbcConnect + 5) : a->odbcConnect;
    case ADO_KIND_EXCEL:
        return format("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%s;Extended Properties=\"%s\"", path.c_str(),
                      "Excel 8.0;");
    case ADO_KIND_DBASE:
        return format("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%s;Extended Properties=dBASE IV;User Id=%s;"
                      "Password=%s;",
                      item(ADOUTIL_DirectoryOf(st->path, ".DBF")).c_str(), userOr(a, "Admin").c_str(),
                      item(a->password).c_str());
    case ADO_KIND_PARADOX:
        return format("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%s;Extended Properties=Paradox 5.x;",
                      item(ADOUTIL_DirectoryOf(st->path, ".DB")).c_str());
    case ADO_KIND_HTML:
        return format("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%s;Extended Properties=\"HTML Import;HDR=%s;"
                      "IMEX=1\";",
                      path.c_str(), "NO");
    default:
        return std::string();
    }
}

// ---------------------------------------------------------------------------
// Connecting

dattable *listed(dbstate *st, const char *name) {
    for (dattable *t : st->tables)
        if (strcmp(t->name, name) == 0)
            return t;
    return nullptr;
}

// The named table now exists in the database: it is no longer one to be
// created when it is opened next.
void nowStored(dbstate *st, const char *name) {
    if (dattable *t = listed(st, name))
        t->flags &= (uint8_t)~DAT_TF_CREATE;
}

// Opens the connection and the catalog and lists the tables; with
// checkOnly, only tells whether the database can be opened.
// The connection text of the data source the operator chose at the last
// question ("DSN=<name>;"); empty when none was asked or it was cancelled.
std::string &promptedConnection() {
    static auto &chosen = *new std::string();  // kept to the process's end
    return chosen;
}

bool isWorkingName(const std::string &name, const std::string &table);
void tell(const std::string &text);
void tellLossyRecords(dbstate *st, adostate *a);

// The waits of the data source on other sessions' locks, bounded and told.
void boundWaits(adostate *a) {
    a->connection->BoundWaits(a->lockWait,
                              [](const std::string &text) { tell(ToNarrow(ado::Utf8ToWide(text))); });
}

int adoConnect(dbstate *st, bool checkOnly) {
    adostate *a = adoState(st);
    // A check made while the database is open must not take its
    // connection away: it tries one of its own.
    ado::ConnectionPtr probe;
    ado::ConnectionPtr &conn = checkOnly && a->connectionOpen ? probe : a->connection;
    try {
        std::string cs = buildConnectionString(st, a);
        long prompt = (a->kind == ADO_KIND_ODBC && strcmp(a->odbcConnect, "ODBC;") == 0) ? ado::adPromptAlways
                                                                                         : ado::adPromptNever;
        ADOUTIL_CreateConnection(conn);
        if (&conn == &a->connection)
            a->connectionOpen = 0;
        conn->put_Provider(ToWide(ADOUTIL_ProviderFor(cs)));
        conn->put_ConnectionString(ToWide(cs));
        conn->Properties()->Item(u"Prompt")->put_Value(Variant::I4((int32_t)prompt));
        promptedConnection().clear();
        conn->Open(bstr(), bstr(), bstr(), -1);
        // The source chosen is the database from now on: it is shown, saved
        // with the setup, and not asked for again at the next connection.
        std::string completed = "ODBC;" + promptedConnection();
        if (prompt == ado::adPromptAlways && !promptedConnection().empty() && completed.size() < sizeof a->odbcConnect)
            datCopy(a->odbcConnect, sizeof a->odbcConnect, completed.c_str());
        st->source = datMaskSecrets(a->odbcConnect);
        if (checkOnly) {
            conn->Close();
            return 1;
        }
        if (a->kind == ADO_KIND_ODBC) {
            AdoConnectedWith(buildConnectionString(st, a));
            boundWaits(a);
        }
        ADOUTIL_CreateCatalog(a->catalog);
        a->catalog->put_ActiveConnection(a->connection);
        a->connectionOpen = 1;
        a->inTransaction = 0;
        a->sourceTransaction = 0;
        a->aside.clear();
        a->made.clear();
        a->catalogAttached = 1;
        ado::TablesPtr tables = a->catalog->GetTables();
        for (long i = 0; i < tables->Count(); ++i) {
            ado::TablePtr t = tables->Item(i);
            if (t->Type() != u"TABLE")
                continue;
            std::string name = ToNarrow(t->Name());
            // A table written aside is no table of the data source's.
            if (isWorkingName(name, std::string()))
                continue;
            if (name.size() > 255)
                name.resize(255);
            // Connecting again keeps the list, and the entry of a table
            // that is about to be created.
            if (dattable *known = listed(st, name.c_str()))
                known->flags &= (uint8_t)~DAT_TF_CREATE;
            else
                datAppendTable(st, name.c_str());
        }
        return 1;
    } catch (const ado::ComError &e) {
        if (checkOnly && ADOUTIL_IsFileNotFound(conn))
            return 0;
        if (ADOUTIL_IsFileNotFound(conn))
            refuseMissingPlace(st, a, true);
        if (!checkOnly)
            refuseNewerWorkbook(st, a);
        if (&conn == &a->connection)
            ADOUTIL_CaptureComError(e, st);
        else
            ADOUTIL_CaptureFromConnection(e, st, conn);
        ADOUTIL_LogComError(e);
        if (ADOUTIL_IsCancelled(conn))
            ADOUTIL_SetDescription(st, "The User cancelled the operation");
        raiseAdo(st, 10);
    }
}

void detachCatalog(adostate *a) {
    if (!a->catalogAttached)
        return;
    a->catalogAttached = 0;
    try {
        a->catalog->put_ActiveConnection(nullptr);
    } catch (const ado::ComError &) {
    }
}

// ---------------------------------------------------------------------------
// Replacing a table inside a transaction
//
// A table opened for writing between "Transaction" Begin and Commit takes
// the old one's place only at Commit. A data source whose transactions take
// back the tables dropped and made in them replaces it inside its own
// transaction. One that commits at each change of a table (MariaDB, MySQL)
// gets the new table under another name, and Commit puts it in place with
// the engine's rename of several tables in one step: a run that fails, is
// stopped or killed leaves the old table whole, and at most the new one
// under its other name, which the next replacement of that table removes.
// Where neither can be had, an existing table is not replaced at all.
//
// The table is held with the engine's lock (where it has one) from its
// open until the transaction ends, so a second writer is refused at once;
// a view, or a table other tables refer to by foreign keys, is refused
// before anything changes; and Commit counts on statements of their own
// the records the engine holds, before and after, so that a commit the
// engine never made is not taken for one.

enum { ADO_REPLACE_IN_TRANSACTION = 1, ADO_REPLACE_ASIDE = 2, ADO_REPLACE_REFUSED = 3 };

long transactionDdl(const adostate *a) {
    ado::PropertyPtr p = a->connection->Properties()->Find(u"Transaction DDL");
    // A provider that does not say keeps whatever its transactions hold.
    return p && p->Value().vt == ado::VT_I4 ? p->Value().v.i4 : ado::DBPROPVAL_TC_ALL;
}

bstr dbmsName(const adostate *a) {
    ado::PropertyPtr p = a->connection->Properties()->Find(u"DBMS Name");
    return p && p->Value().vt == ado::VT_BSTR ? p->Value().str : bstr();
}

int replaceWayOf(const adostate *a) {
    if (transactionDdl(a) == ado::DBPROPVAL_TC_ALL)
        return ADO_REPLACE_IN_TRANSACTION;
    return ado::RenamesTablesTogether(dbmsName(a)) ? ADO_REPLACE_ASIDE : ADO_REPLACE_REFUSED;
}

// The name of a table set aside while it is replaced: the new table is
// "<table>$unfinished$<token>" until it takes the place of "<table>", which
// is "<table>$replaced$<token>" for the moment between; the token (eight
// hexadecimal digits) is the transaction's own, so the names are no other
// run's nor a user's. Both stay within the engine's 64 characters: a long
// name is cut and kept apart from others cut the same by its checksum.
const size_t kTokenLength = 8;

std::string asideName(const std::string &table, const char *what, const std::string &token) {
    const size_t limit = 64;
    std::string suffix = std::string("$") + what + "$" + token;
    if (table.size() + suffix.size() <= limit)
        return table + suffix;
    char sum[16];
    snprintf(sum, sizeof sum, "~%08lx", (unsigned long)datCrc32(0, table.data(), table.size()));
    return table.substr(0, limit - suffix.size() - strlen(sum)) + sum + suffix;
}

const char *const kUnfinished = "unfinished";
const char *const kReplaced = "replaced";

bool isToken(const std::string &name, size_t at) {
    if (name.size() != at + kTokenLength)
        return false;
    for (size_t i = at; i < name.size(); ++i)
        if (!isxdigit((unsigned char)name[i]) || isupper((unsigned char)name[i]))
            return false;
    return true;
}

// Whether `name` is one this driver works under while `table` (or, with
// an empty `table`, any table) is replaced.
bool isWorkingName(const std::string &name, const std::string &table) {
    for (const char *what : {kUnfinished, kReplaced}) {
        if (!table.empty()) {
            std::string pattern = asideName(table, what, std::string(kTokenLength, '0'));
            size_t stem = pattern.size() - kTokenLength;
            if (name.compare(0, stem, pattern, 0, stem) == 0 && isToken(name, stem))
                return true;
            continue;
        }
        std::string marker = std::string("$") + what + "$";
        size_t at = name.size() >= marker.size() + kTokenLength ? name.size() - kTokenLength - marker.size()
                                                                 : std::string::npos;
        if (at != std::string::npos && at > 0 && name.compare(at, marker.size(), marker) == 0 &&
            isToken(name, at + marker.size()))
            return true;
    }
    return false;
}

// Where the driver tells what it does beyond its caller's request.
DATUTIL_NoteHook g_noteHook = nullptr;

void tell(const std::string &text) {
    if (g_noteHook)
        g_noteHook(text.c_str());
}

// The note (table comment) a table written aside carries from its
// creation: the run that made it, so that only a table a run made is ever
// removed as one it left, and so that whether that run's commit went
// through can be told from the table in place.
std::string runMark(const std::string &token) { return AdoRunMark(token); }

std::string newToken() {
    std::random_device random;
    char text[16];
    snprintf(text, sizeof text, "%08x", (unsigned)random());
    return text;
}

void runStatement(adostate *a, const std::string &sql) {
    a->connection->Execute(ToWide(sql), nullptr, ado::adExecuteNoRecords);
}

std::string quoted(const std::string &name) { return ADOUTIL_QuoteIdentifier(name.c_str()); }

// The catalog reads the tables as the data source holds them now.
void relist(adostate *a) {
    if (a->catalogAttached)
        a->catalog->put_ActiveConnection(a->connection);
}

// A table that is gone leaves the handle's list.
void forgetTable(dbstate *st, const std::string &name) {
    for (size_t i = 0; i < st->tables.size(); ++i)
        if (name == st->tables[i]->name && name != st->tableName) {
            delete st->tables[i];
            st->tables.erase(st->tables.begin() + (long)i);
            return;
        }
}

// The name the open table is written and read under.
std::string storedName(dbstate *st, const adostate *a) {
    for (auto &e : a->aside)
        if (e.first == st->tableName)
            return e.second;
    // A table is named without regard to case (a folder database's
    // PEOPLE.DBF is the table "people"): the database's own spelling is
    // the one its catalog knows, the name as given where it has it.
    const char *sameButCase = nullptr;
    for (const dattable *t : st->tables) {
        if (strcmp(t->name, st->tableName) == 0)
            return st->tableName;
        if (!sameButCase && datStrICmp(t->name, st->tableName) == 0)
            sameButCase = t->name;
    }
    return sameButCase ? sameButCase : st->tableName;
}

// Refuses a table opened for writing that is not to be written: one that
// another run holds, a view or another object of that name, and a table
// that other tables refer to by foreign keys (the engine would refuse its
// drop, or keep the keys on the old table, after the new one was
// written). Nothing is changed before. The status stays the one callers
// know; the text is the refusal's own.
[[noreturn]] void refuseReplacement(dbstate *st, const std::string &why) { datRefuse(st, 27, "%s", why.c_str()); }

long longestTableName(const adostate *a) {
    ado::PropertyPtr p = a->connection->Properties()->Find(u"Maximum Table Name Length");
    return p && p->Value().vt == ado::VT_I4 ? p->Value().v.i4 : 0;
}

void checkReplaceable(dbstate *st, adostate *a) {
    std::string table = st->tableName;
    // A name the engine would cut names another table than the one asked
    // for. PostgreSQL counts the bytes of its UTF-8, the others characters.
    long longest = longestTableName(a);
    // MariaDB's driver says more than its tables' names hold: 64 characters.
    if ((longest <= 0 || longest > 64) && ado::RenamesTablesTogether(dbmsName(a)))
        longest = 64;
    bool inBytes = ado::EqualNoCase(dbmsName(a), u"PostgreSQL");
    long length = (long)(inBytes ? ado::WideToUtf8(ToWide(table)).size() : ToWide(table).size());
    if (longest > 0 && length > longest) {
        std::string engine = ToNarrow(dbmsName(a));
        refuseReplacement(st, format("The table name '%s' is too long: %s keeps table names of at most %ld %s; "
                                     "this one has %ld",
                                     table.c_str(), engine.empty() ? "the data source" : engine.c_str(), longest,
                                     inBytes ? "bytes" : "characters", length));
    }
    if (a->inTransaction && std::find(a->locked.begin(), a->locked.end(), table) == a->locked.end()) {
        if (!a->connection->LockTable(ToWide(table)))
            refuseReplacement(st, format("The table '%s' is being written by another run at this moment: it is not "
                                         "written until that run has ended",
                                         table.c_str()));
        a->locked.push_back(table);
        a->lockedIn = buildConnectionString(st, a);
        AdoHeldHere(a->lockedIn, table, true);
    }
    ado::TablesPtr tables = a->catalog->GetTables();
    bool isTable = false;
    for (long i = 0; i < tables->Count(); ++i) {
        ado::TablePtr t = tables->Item(i);
        if (ToNarrow(t->Name()) != table)
            continue;
        if (t->Type() != u"TABLE") {
            std::string type = ToNarrow(t->Type());
            for (char &c : type)
                c = (char)tolower((unsigned char)c);
            refuseReplacement(st, format("'%s' is a %s of the data source, not a table: it is not replaced by the "
                                         "output",
                                         table.c_str(), type.c_str()));
        }
        isTable = true;
    }
    if (!isTable)
        return;
    std::vector<bstr> referring = a->connection->ReferencingTables(ToWide(table));
    if (!referring.empty()) {
        std::string names;
        for (auto &n : referring)
            names += (names.empty() ? "'" : ", '") + ToNarrow(n) + "'";
        refuseReplacement(st, format("The table '%s' is not replaced: the table %s refers to it by a foreign key",
                                     table.c_str(), names.c_str()));
    }
}

// Refuses a table records cannot be appended to as a run appends them,
// before anything is written: a view (the engine takes no records into
// most, and its columns are not a table's), and inside a transaction a
// table whose engine keeps no transactions (MariaDB's MyISAM), where a
// run that fails would leave the records written before the failure.
void checkAppendable(dbstate *st, adostate *a) {
    // (The name as given first: a view is no table of the handle's list,
    // where a table of the name in another case may be.)
    std::string table = st->tableName;
    ado::TablesPtr tables = a->catalog->GetTables();
    if (!ADOUTIL_TableExists(tables, table.c_str()))
        table = storedName(st, a);
    for (long i = 0; i < tables->Count(); ++i) {
        ado::TablePtr t = tables->Item(i);
        if (ToNarrow(t->Name()) != table || t->Type() == u"TABLE")
            continue;
        std::string type = ToNarrow(t->Type());
        for (char &c : type)
            c = (char)tolower((unsigned char)c);
        refuseReplacement(st, format("'%s' is a %s of the data source, not a table: records are not appended to it",
                                     table.c_str(), type.c_str()));
    }
    if (!a->inTransaction)
        return;
    std::string engine = ToNarrow(a->connection->EngineWithoutTransactions(ToWide(table)));
    if (!engine.empty())
        refuseReplacement(st, format("The table '%s' is kept by the engine %s, which cannot take back the records it "
                                     "was given: records are not appended to it inside a transaction, so that a run "
                                     "that fails leaves it as it was",
                                     table.c_str(), engine.c_str()));
}

// Lets go of the engine's locks on the transaction's tables (the end of
// the connection would, too).
void releaseLocks(adostate *a) {
    std::vector<std::string> locked = std::move(a->locked);
    a->locked.clear();
    for (auto &name : locked) {
        AdoHeldHere(a->lockedIn, name, false);
        try {
            a->connection->UnlockTable(ToWide(name));
        } catch (const ado::ComError &) {
        }
    }
}

// The table opened for writing is written aside; what killed replacements
// of it left goes first (the lock keeps every other run of this program
// off the table, so none of them is writing it).
void setAside(dbstate *st, adostate *a) {
    std::string table = st->tableName;
    std::string fresh = asideName(table, kUnfinished, a->token);
    relist(a);
    std::vector<std::string> leftovers;
    ado::TablesPtr tables = a->catalog->GetTables();
    for (long i = 0; i < tables->Count(); ++i) {
        std::string name = ToNarrow(tables->Item(i)->Name());
        if (isWorkingName(name, table))
            leftovers.push_back(name);
    }
    // Only what a run is proven to have left goes: a new table that
    // carries its own run's mark, and an old one set aside by the run
    // whose table now stands in its place. A table of a working name
    // that no run made (a user's) stays.
    std::string inPlace = ToNarrow(a->connection->TableNote(ToWide(table)));
    for (auto &name : leftovers) {
        std::string token = name.substr(name.size() - kTokenLength);
        bool unfinished = name.compare(name.size() - kTokenLength - strlen(kUnfinished) - 1, strlen(kUnfinished),
                                       kUnfinished) == 0;
        bool proven = unfinished ? ToNarrow(a->connection->TableNote(ToWide(name))) == runMark(token)
                                 : inPlace == runMark(token);
        if (!proven) {
            tell(format("The table '%s' is named as a table a run works under, but no run of this program made "
                        "it: it is kept.",
                        name.c_str()));
            continue;
        }
        runStatement(a, "DROP TABLE IF EXISTS " + quoted(name));
        forgetTable(st, name);
        tell(format(unfinished ? "The table '%s', which a run that did not end left unfinished, was removed."
                               : "The table '%s', the old table a run replaced and did not remove before it ended, "
                                 "was removed.",
                    name.c_str()));
    }
    if (!leftovers.empty())
        relist(a);
    a->aside.erase(std::remove_if(a->aside.begin(), a->aside.end(),
                                  [&](const std::pair<std::string, std::string> &e) { return e.first == table; }),
                   a->aside.end());
    a->aside.emplace_back(table, fresh);
}

// At Commit: the tables written aside take the old ones' places, all in
// one step; the old ones go. A table opened but never written is gone
// afterwards, as where a transaction keeps the table's drop.
void putAsideInPlace(dbstate *st, adostate *a) {
    if (a->aside.empty())
        return;
    relist(a);
    ado::TablesPtr tables = a->catalog->GetTables();
    std::string renames;
    std::vector<std::string> retired, unwritten;
    for (auto &e : a->aside) {
        bool written = ADOUTIL_TableExists(tables, e.second.c_str());
        bool had = ADOUTIL_TableExists(tables, e.first.c_str());
        if (had && written) {
            retired.push_back(asideName(e.first, kReplaced, a->token));
            renames += (renames.empty() ? "" : ", ") + quoted(e.first) + " TO " + quoted(retired.back());
        } else if (had) {
            unwritten.push_back(e.first);
        }
        if (written)
            renames += (renames.empty() ? "" : ", ") + quoted(e.second) + " TO " + quoted(e.first);
    }
    if (!renames.empty())
        runStatement(a, "RENAME TABLE " + renames);
    a->aside.clear();
    for (auto &name : unwritten)
        runStatement(a, "DROP TABLE " + quoted(name));
    // The new tables are in place: an old one that cannot go now goes
    // with the next replacement.
    for (auto &name : retired) {
        try {
            runStatement(a, "DROP TABLE " + quoted(name));
        } catch (const ado::ComError &) {
        }
    }
    for (auto &name : unwritten)
        forgetTable(st, name);
    relist(a);
}

// Takes back what the transaction did: the data source's own transaction,
// the tables written aside, and the new tables a data source keeps
// whatever becomes of its transaction. Nothing here fails: what cannot be
// removed now, the next replacement of the table removes.
void takeBack(dbstate *st, adostate *a) {
    a->written.clear();
    a->counted = nullptr;
    if (a->sourceTransaction) {
        a->sourceTransaction = 0;
        try {
            a->connection->RollbackTrans();
        } catch (const ado::ComError &) {
        }
    }
    std::vector<std::pair<std::string, std::string>> aside = std::move(a->aside);
    std::vector<std::string> made = std::move(a->made);
    a->aside.clear();
    a->made.clear();
    try {
        for (auto &e : aside)
            runStatement(a, "DROP TABLE IF EXISTS " + quoted(e.second));
    } catch (const ado::ComError &) {
    }
    for (auto &name : made) {
        try {
            if (a->catalogAttached)
                a->catalog->GetTables()->Delete(ToWide(name));
            forgetTable(st, name);
        } catch (const ado::ComError &) {
        }
    }
    try {
        relist(a);
    } catch (const ado::ComError &) {
    }
    releaseLocks(a);
}

// What the engine holds of a table written anew in the transaction: its
// name while written, its name once committed, the records written.
struct WrittenTable {
    std::string stored, final;
    long records;
};

std::vector<WrittenTable> writtenTables(const adostate *a) {
    std::vector<WrittenTable> out;
    for (auto &w : a->written) {
        std::string final = w.first;
        for (auto &e : a->aside)
            if (e.second == w.first)
                final = e.first;
        out.push_back({w.first, final, w.second});
    }
    return out;
}

// Raises 10 (with the engine's failure, when it gave one) unless every
// table written holds its records, counted on a statement of its own,
// under the name it has before the commit or, `committed`, after it.
void confirmRecords(dbstate *st, adostate *a, const std::vector<WrittenTable> &tables, bool committed) {
    for (auto &t : tables) {
        const std::string &name = committed ? t.final : t.stored;
        long held = -1;
        try {
            held = a->connection->CountRows(ToWide(name));
        } catch (const ado::ComError &e) {
            ADOUTIL_CaptureComError(e, st);
            ADOUTIL_LogComError(e);
            datSetExtra(st, committed ? "The data source did not confirm the commit of the table '%s'"
                                      : "The table '%s' was not committed: the data source no longer holds the "
                                        "records written",
                        t.final.c_str());
            datRaise(st, 10 | DAT_SF_ADO);
        }
        if (held != t.records) {
            datSetExtra(st, "The table '%s' %s %ld records where %ld were written", t.final.c_str(),
                        committed ? "was committed holding" : "was not committed: it holds", held, t.records);
            datRaise(st, 10);
        }
    }
}

// A table made inside the transaction, before its first record: where the
// data source did not make it inside its own transaction, that begins now,
// for the records.
void madeInTransaction(dbstate *st, adostate *a) {
    if (!a->inTransaction || a->replaceWay == ADO_REPLACE_IN_TRANSACTION)
        return;
    if (a->replaceWay == ADO_REPLACE_REFUSED)
        a->made.push_back(st->tableName);
    if (!a->sourceTransaction && transactionDdl(a) != ado::DBPROPVAL_TC_NONE) {
        a->connection->BeginTrans();
        a->sourceTransaction = 1;
    }
}

// The table opened for writing (`anew`) or appending to inside the
// transaction is recorded as one whose commit records the run, with what
// it held before (under the engine's lock, taken first): where the engine
// keeps the record in that very commit. Replacing, PostgreSQL's table
// comment is set in the transaction that swaps the table, and MariaDB's
// new table carries its comment into the rename that puts it in place;
// SQLite keeps its own record in the transaction, also of the records
// appended. An append elsewhere is not recorded: a table's comment is its
// users' own, and MariaDB changes one only by a statement that commits at
// once.
void noteMark(dbstate *st, adostate *a, bool anew) {
    if (!a->inTransaction)
        return;
    std::string table = st->tableName;
    for (auto &m : a->marks)
        if (m.name == table)
            return;
    bstr engine = dbmsName(a);
    bool sqlite = ado::EqualNoCase(engine, u"SQLite");
    bool keepsMarks = sqlite || ado::EqualNoCase(engine, u"PostgreSQL") || ado::RenamesTablesTogether(engine);
    if (!keepsMarks || (!anew && !sqlite) || a->replaceWay == ADO_REPLACE_REFUSED) {
        a->unmarked = 1;
        return;
    }
    AdoMarkedTable m;
    m.name = table;
    relist(a);
    m.present = ADOUTIL_TableExists(a->catalog->GetTables(), table.c_str()) != 0;
    if (m.present)
        m.prior = ToNarrow(a->connection->TableNote(ToWide(table)));
    a->marks.push_back(m);
}

// Whether every table of the transaction's marks will carry the run's mark
// once committed: the table (or the new one set aside) is there.
bool marksHold(adostate *a) {
    if (a->unmarked || a->marks.empty())
        return false;
    relist(a);
    ado::TablesPtr tables = a->catalog->GetTables();
    for (auto &m : a->marks) {
        std::string stored = m.name;
        for (auto &e : a->aside)
            if (e.first == m.name)
                stored = e.second;
        if (!ADOUTIL_TableExists(tables, stored.c_str()))
            return false;
    }
    return true;
}

// Just before the data source's commit: each table records the run, so
// that it stands or goes with the commit. The new tables set aside carry
// it from their creation already.
void markTables(adostate *a) {
    if (a->replaceWay == ADO_REPLACE_ASIDE || !marksHold(a))
        return;
    for (auto &m : a->marks)
        a->connection->MarkTable(ToWide(m.name), ToWide(runMark(a->token)));
}

// Refuses to replace an existing table where the old one could not be
// kept until Commit, before anything is dropped.
void refuseUnsafeReplacement(dbstate *st, adostate *a) {
    if (a->kind != ADO_KIND_ODBC || !a->inTransaction || a->replaceWay != ADO_REPLACE_REFUSED)
        return;
    std::string name = ToNarrow(dbmsName(a));
    refuseReplacement(st, format("The table '%s' is not replaced: %s cannot take back a table dropped inside a "
                                 "transaction, nor rename tables in one step, so a run that did not go through "
                                 "would lose the old table",
                                 st->tableName, name.empty() ? "the data source" : name.c_str()));
}

void closeConnection(adostate *a) {
    // The engine lets go with the connection.
    for (auto &name : a->locked)
        AdoHeldHere(a->lockedIn, name, false);
    a->locked.clear();
    if (!a->connectionOpen)
        return;
    // A transaction still open is taken back with the connection.
    if (a->inTransaction)
        takeBack(a->owner, a);
    a->connectionOpen = 0;
    a->inTransaction = 0;
    try {
        a->connection->Close();
    } catch (const ado::ComError &) {
    }
}

// Closes the recordset (counted as closed whatever happens); false when
// the table's files could not be completed, the failure captured into the
// handle's error details.
bool closeRecordset(dbstate *st, adostate *a) {
    a->counted = nullptr;
    if (!a->recordsetOpen)
        return true;
    a->recordsetOpen = 0;
    try {
        int mode = ado::adEditNone;
        try {
            mode = a->recordset->GetEditMode();
        } catch (const ado::ComError &) {
        }
        if (mode == ado::adEditAdd)
            a->recordset->CancelUpdate();
        a->recordset->Close();
    } catch (const ado::ComError &e) {
        ADOUTIL_CaptureComError(e, st);
        ADOUTIL_LogComError(e);
        // The records held back went at the close: one refused is told as
        // the write of that record.
        if (a->batchWrites) {
            datActionLater(st, DAT_PA_WRITERECORD, (long)st->recordNumber - a->connection->RowsAfterRefused());
            if (a->inTransaction && !a->refused) {
                a->refused = 2; // told now
                a->refusal = st->ado;
            }
        }
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Module operations

int adoAttach(dbstate *st) {
    adostate *a = new (std::nothrow) adostate();
    if (!a)
        return 0;
    a->owner = st;
    a->kind = st->type ? st->type->kind : 0;
    st->driver = a;
    st->driverKind = DAT_DK_ADO;
    return 1;
}

int adoDetach(dbstate *st) {
    adostate *a = adoState(st);
    if (!a)
        return 1;
    // A transaction still open is taken back, what it set aside included;
    // the records go before the connection they were read through.
    closeRecordset(st, a);
    detachCatalog(a);
    closeConnection(a);
    delete a; // releases the table, recordset, catalog and connection
    st->driver = nullptr;
    return 1;
}

int adoOpenDatabase(dbstate *st) { return adoConnect(st, false); }

int adoCheckDatabaseExists(dbstate *st) { return adoConnect(st, true); }

int adoCloseDatabase(dbstate *st) {
    adostate *a = adoState(st);
    bool complete = closeRecordset(st, a);
    detachCatalog(a);
    closeConnection(a);
    if (!complete)
        raiseAdo(st, 10);
    return 1;
}

int adoCreateDatabase(dbstate *st) {
    adostate *a = adoState(st);
    if (a->kind == ADO_KIND_ODBC) {
        datSetExtra(st, "Can't create ODBC databases");
        datRaise(st, 27);
    }
    refuseReadOnly(st, a);
    refuseMissingPlace(st, a, false);
    // A page of HTML tables starts as an empty page.
    if (a->kind != ADO_KIND_ACCESS && a->kind != ADO_KIND_HTML) {
        datSetExtra(st, "Bad DTD_");
        datRaise(st, 27);
    }
    try {
        std::string cs = buildConnectionString(st, a);
        // The closed connection of an existence check is not the one that
        // creates: its errors must not stand for this one's.
        if (!a->connectionOpen)
            a->connection = nullptr;
        ADOUTIL_CreateCatalog(a->catalog);
        a->catalog->Create(ToWide(cs));
        a->catalog->put_ActiveConnection(nullptr);
    } catch (const ado::ComError &e) {
        failCom(st, e);
    }
    return 1;
}

int adoMaxFieldNameLength(dbstate *st) {
    adostate *a = adoState(st);
    int kind = a ? a->kind : 0;
    return kind == ADO_KIND_DBASE ? 10 : kind == ADO_KIND_PARADOX ? 8 : 64;
}

int noDefineField(dbstate *, datfield *) { return 0; }
int noRemoveField(dbstate *, datfield *) { return 1; }
int noModeChanged(dbstate *) { return 1; }
int noRawRead(dbstate *, char *, int) { return 0; }
int noWriteString(dbstate *, const char *) { return 0; }

// ---------------------------------------------------------------------------
// Tables

// Deletes the files of a Paradox table whose file was `tableFile`,
// "<table>.<ext>" for the endings its table family uses: the name is
// matched literally, so it never reaches another table's files or leaves
// the directory, and a file of another kind that shares the name stays.
void removeTableFiles(const std::string &dir, const char *table, const std::string &tableFile) {
    try {
        ado::RemoveTableFiles(dir.empty() ? "." : dir, ado::CheckedTableName(ToWide(table)), tableFile,
                              ado::kParadoxFamily);
    } catch (const ado::ProviderError &) {
    }
}

// What the provider says of an index it could not read, keep or make, by
// the state of its record: each kind of trouble has a warning text of its
// own, so that only an index over several fields (or none) is told as a
// composite one.
enum IndexTrouble { IX_COMPOSITE = 1, IX_UNUSABLE = 2, IX_STALE = 4, IX_SECONDARY = 8, IX_NOT_MADE = 16 };

int indexTroubleOf(const std::u16string &state) {
    if (state == u"3800")
        return IX_UNUSABLE;
    if (state == u"3801")
        return IX_STALE;
    if (state == u"3802")
        return IX_SECONDARY;
    if (state == u"3803")
        return IX_NOT_MADE;
    return 0;
}

// The text of warning 1006 for the troubles found; null for the warnings'
// own text (indexes over several fields).
const char *indexWarningText(int troubles) {
    switch (troubles) {
    case 0:
    case IX_COMPOSITE:
        return nullptr;
    case IX_UNUSABLE:
        return "The table's index file cannot be used";
    case IX_STALE:
        return "The table's index may lack the records added last";
    case IX_SECONDARY:
        return "A secondary index of the table cannot be used";
    case IX_NOT_MADE:
        return "An index asked of the new table was not made";
    default:
        return "Some of the table's indexes cannot be used";
    }
}

// What the provider said of indexes it could not read or make, each once,
// a line each ("" when nothing); the kinds of trouble are added to
// *troubles.
std::string indexWarnings(adostate *a, int *troubles) {
    std::string out;
    for (long e = 0; e < a->connection->Errors()->Count(); ++e) {
        ado::ErrorPtr err = a->connection->Errors()->Item(e);
        int trouble = indexTroubleOf(err->SQLState());
        if (!trouble)
            continue;
        *troubles |= trouble;
        std::string text = ToNarrow(err->Description());
        if (("\n" + out + "\n").find("\n" + text + "\n") == std::string::npos)
            out += (out.empty() ? "" : "\n") + text;
    }
    return out;
}

void openRecordset(dbstate *st, adostate *a) {
    ADOUTIL_OpenTableRecordset(a->connection, storedName(st, a).c_str(), st->randomAccess, a->recordset);
    a->recordsetOpen = 1;
    if (a->inTransaction && a->batchWrites)
        a->connection->HoldInserts();
    st->fieldsInRecord = (int32_t)st->fields.size();
}

// The name a column of an existing table gets as a field: its name cut to
// the driver's limit.  Long names that agree in their first characters cut
// to the same name; the first keeps it, and each later one gets its first
// characters and "~2", "~3", ... within the limit, so that the table can
// still be read.  Names that stay distinct are left as they are.
// A name as field names are told apart: without regard to case.
std::string nameKey(const std::string &name) {
    std::string key = name;
    for (char &c : key)
        c = (char)toupper((unsigned char)c);
    return key;
}

// The field names a table's columns have taken, so that each new name is
// checked in constant time however many columns the table has.
struct TakenNames {
    std::unordered_set<std::string> names;        // by nameKey
    std::unordered_map<std::string, int> suffixes; // the next "~k" to try after a cut name
};

std::string distinctFieldName(dbstate *st, const std::string &name, TakenNames &taken) {
    std::string cut = datNormaliseName(st, name.c_str());
    if (cut.empty() || taken.names.insert(nameKey(cut)).second)
        return cut;
    size_t limit = (size_t)adoMaxFieldNameLength(st);
    int &k = taken.suffixes.emplace(nameKey(cut), 2).first->second;
    for (;; ++k) {
        std::string suffix = "~" + std::to_string(k);
        if (suffix.size() >= limit)
            return cut; // no room for a distinct name: refused as a clash
        std::string candidate = cut.substr(0, limit - suffix.size()) + suffix;
        if (taken.names.insert(nameKey(candidate)).second)
            return candidate;
    }
}

void describeColumns(dbstate *st, adostate *a, uint32_t &warning) {
    std::string stored = storedName(st, a);
    a->table = a->catalog->GetTables()->Item(ToWide(stored));
    ado::ColumnsPtr cols = a->table->GetColumns();
    long n = cols->Count();
    // The provider may deliver the columns in another order than the
    // catalog lists them: the rowset's order decides.
    std::vector<long> order((size_t)n, -1);
    // A table whose values will not all read as stored (texts in a code
    // page not known here) opens with a warning saying so.
    std::string valueWarning, indexWarning;
    int troubles = 0;
    {
        ado::RecordsetPtr rs;
        ADOUTIL_OpenTableRecordset(a->connection, stored.c_str(), st->randomAccess, rs);
        // An index file the table's indexes cannot be read from is an
        // index left unused, as a composite one is.
        indexWarning = indexWarnings(a, &troubles);
        for (long e = 0; e < a->connection->Errors()->Count(); ++e) {
            ado::ErrorPtr err = a->connection->Errors()->Item(e);
            if (!indexTroubleOf(err->SQLState()) && valueWarning.empty())
                valueWarning = ToNarrow(err->Description());
        }
        std::vector<ado::RowsetColumn> info = rs->ColumnsInfo();
        rs->Close();
        size_t skip = (!info.empty() && info[0].name.empty()) ? 1 : 0;
        // Where a name repeats, its columns pair up in their order: the
        // first of the catalog with the first of the rowset, and so on.
        // Looked up by name, so that a table of many columns is described
        // in time that grows with their number alone.
        std::unordered_map<std::string, std::deque<long>> positions;
        for (size_t k = skip; k < info.size() && (long)(k - skip) < n; ++k)
            positions[nameKey(ToNarrow(info[k].name))].push_back((long)(k - skip));
        std::vector<bool> placed((size_t)n, false);
        for (long c = 0; c < n; ++c) {
            auto it = positions.find(nameKey(ToNarrow(cols->Item(c)->Name())));
            if (it == positions.end() || it->second.empty())
                continue;
            order[(size_t)it->second.front()] = c;
            it->second.pop_front();
            placed[(size_t)c] = true;
        }
        // A catalog column the rowset does not name takes the first free
        // position, so that every position has a column.
        size_t free = 0;
        for (long c = 0; c < n; ++c) {
            if (placed[(size_t)c])
                continue;
            while (order[free] >= 0)
                ++free;
            order[free] = c;
        }
    }
    TakenNames taken;
    for (datfield *f : st->fields)
        taken.names.insert(nameKey(f->desc.name));
    for (long k = 0; k < n; ++k) {
        ado::ColumnPtr col = cols->Item(order[(size_t)k]);
        int required = 0, autoInc = 0, zeroLength = 0;
        if (!ADOUTIL_GetColumnRequired(st->extraText, sizeof st->extraText, col, &required))
            datRaise(st, 10);
        if (!ADOUTIL_GetColumnAutoIncrement(st->extraText, sizeof st->extraText, col, &autoInc))
            autoInc = 0;
        if (!ADOUTIL_GetColumnAllowZeroLength(st->extraText, sizeof st->extraText, col, &zeroLength))
            zeroLength = 0;
        st->extraText[0] = '\0'; // a missing property is no failure
        std::string name = ToNarrow(col->Name());
        long size = col->DefinedSize();
        int32_t adoType = col->Type();
        uint16_t flags = 0;
        if (required)
            flags |= ADO_FF_REQUIRED;
        if (autoInc)
            flags |= ADO_FF_AUTOINC;
        if (a->kind == ADO_KIND_ACCESS && (!zeroLength || adoType == ado::adSingle || adoType == ado::adDouble))
            flags |= ADO_FF_EMPTYNULL;
        datfield *f = datCreateFieldRecord(st, (int)k + 1, distinctFieldName(st, name, taken).c_str());
        if (!f)
            datRaise(st, 35);
        if (name != f->desc.name)
            f->columnName = name;
        uint8_t type = ADOUTIL_FieldTypeFromAdo(adoType);
        if (a->kind == ADO_KIND_EXCEL && type == DAT_FT_DOUBLE) {
            type = DAT_FT_STRING;
            adoType = ado::adVarWChar;
            size = 255;
        }
        if (type == DAT_FT_UNHANDLED && warning == 0)
            warning = 1004;
        if ((a->kind == ADO_KIND_ACCESS || a->kind == ADO_KIND_EXCEL) && size == 0) {
            switch (type) {
            case DAT_FT_INT16:
                size = 2;
                break;
            case DAT_FT_INT32:
                size = 4;
                break;
            case DAT_FT_STRING:
                size = 255;
                break;
            case DAT_FT_DOUBLE:
            case DAT_FT_DATE:
                size = 8;
                break;
            default:
                break;
            }
        }
        f->desc.type = type;
        f->desc.nativeType = (uint8_t)adoType;
        f->desc.flags = flags;
        f->desc.length = (int32_t)size;
        f->desc.start = -1;
    }
    ado::IndexesPtr indexes = a->table->GetIndexes();
    for (long i = 0; i < indexes->Count(); ++i) {
        ado::IndexPtr ix = indexes->Item(i);
        long ncols = 0;
        try {
            ncols = ix->GetColumns()->Count();
        } catch (const ado::ComError &) {
            continue;
        }
        if (ncols != 1) {
            // Each index left out is named, with why.
            std::string name = ToNarrow(ix->Name());
            indexWarning += (indexWarning.empty() ? "" : "\n") +
                            (ncols == 0 ? "The index '" + name + "' is of a computed key, not of a field; it is not used."
                                        : "The index '" + name + "' is over " + std::to_string(ncols) +
                                              " fields; it is not used.");
            troubles |= IX_COMPOSITE;
            warning = 1006;
            continue;
        }
        uint16_t bits = ADO_FF_INDEXED;
        try {
            if (ix->PrimaryKey())
                bits |= ADO_FF_PRIMARY;
        } catch (const ado::ComError &) {
        }
        try {
            if (ix->IndexNulls() & 1)
                bits |= ADO_FF_REQUIRED;
        } catch (const ado::ComError &) {
        }
        try {
            if (ix->Unique())
                bits |= ADO_FF_UNIQUE;
        } catch (const ado::ComError &) {
        }
        std::string colName = ToNarrow(ix->GetColumns()->Item(0)->Name());
        datfield *f = datFindField(st, 0, colName.c_str());
        if (!f)
            datRaise(st, 14);
        f->desc.flags |= bits;
    }
    if (!valueWarning.empty() && warning == 0) {
        datSetExtra(st, "%s", valueWarning.c_str());
        warning = 1003;
    }
    if (!indexWarning.empty()) {
        datSetExtra(st, "%s", indexWarning.c_str());
        st->warningText = indexWarningText(troubles);
        warning = 1006;
    }
}

// Whether the database holds the handle's table at this moment (any
// object a record set can be opened on; file kinds find their tables
// without regard to case).
bool heldNow(dbstate *st, adostate *a) {
    try {
        relist(a);
        ado::TablesPtr tables = a->catalog->GetTables();
        for (long i = 0; i < tables->Count(); ++i) {
            std::string name = ToNarrow(tables->Item(i)->Name());
            if (name == st->tableName || (a->kind != ADO_KIND_ODBC && datStrICmp(name.c_str(), st->tableName) == 0))
                return true;
        }
    } catch (const ado::ComError &e) {
        failCom(st, e);
    }
    return false;
}

int adoOpenTable(dbstate *st) {
    adostate *a = adoState(st);
    a->unmade = 0;
    a->creationNote.clear();
    // A table can be named while the database failed to open (or was
    // never opened): there is then no connection nor catalog to reach it.
    if (!a->connectionOpen || !a->catalogAttached)
        datRaise(st, 1);
    bool isNew = st->recordFlags & DAT_RF_NEWTABLE;
    // A table named that the database did not list when it was opened is
    // read only when the database holds it now: one that is not there is
    // not read (nor made by a read).
    if (isNew && st->access == 'R') {
        if (!heldNow(st, a)) {
            raiseTableNotFound(st, a);
        }
        nowStored(st, st->tableName);
        st->recordFlags &= ~DAT_RF_NEWTABLE;
        isNew = false;
    }
    if (!isNew && !st->fields.empty())
        datRaise(st, 29);
    a->position = -3;
    if (st->access == 'W' || st->access == 'A')
        refuseReadOnly(st, a);
    // A database read here but never written cannot make a table it does
    // not hold, nor can a workbook opened for reading: such a name is
    // refused now, not at the first read.
    if (isNew && (readOnlyKind(a->kind) || (a->kind == ADO_KIND_EXCEL && st->access == 'R'))) {
        raiseTableNotFound(st, a);
    }
    uint32_t warning = 0;
    try {
        // (A view is no table of the database's list: it would be taken
        // for a new table.)
        if ((st->access == 'A' || st->access == 'U') && a->kind == ADO_KIND_ODBC)
            checkAppendable(st, a);
        if (st->access == 'A' && a->kind == ADO_KIND_ODBC && !isNew) {
            noteMark(st, a, false);
            // Records appended inside the transaction go with it, also
            // where the engine commits each change of a table at once
            // (MariaDB): its transactions still keep records.
            if (a->inTransaction && !a->sourceTransaction && transactionDdl(a) != ado::DBPROPVAL_TC_NONE) {
                a->connection->BeginTrans();
                a->sourceTransaction = 1;
            }
        }
        if (st->access == 'W') {
            st->recordFlags |= DAT_RF_NEWTABLE;
            if (a->kind == ADO_KIND_ODBC) {
                checkReplaceable(st, a);
                a->written.erase(storedName(st, a));
                noteMark(st, a, true);
            }
            if (a->kind == ADO_KIND_ODBC && a->inTransaction && a->replaceWay == ADO_REPLACE_ASIDE) {
                setAside(st, a);
                return 1;
            }
            // SQLite knows a table by its name in any case: the one that
            // holds the name in another case is the one replaced.
            if (a->kind == ADO_KIND_ODBC && ado::EqualNoCase(dbmsName(a), u"SQLite") &&
                !ADOUTIL_TableExists(a->catalog->GetTables(), st->tableName)) {
                ado::TablesPtr tables = a->catalog->GetTables();
                for (long i = 0; i < tables->Count(); ++i) {
                    bstr name = tables->Item(i)->Name();
                    if (ado::EqualNoCase(name, ToWide(st->tableName))) {
                        refuseUnsafeReplacement(st, a);
                        tables->Delete(name);
                        forgetTable(st, ToNarrow(name));
                        break;
                    }
                }
            }
            // A workbook another program wrote lists its sheet only as
            // "sorted$", without the name over its cells that this
            // program's sheets also have: the sheet is the table all the same.
            std::string sheet = std::string(st->tableName) + "$";
            bool sheetOnly = a->kind == ADO_KIND_EXCEL && !ADOUTIL_TableExists(a->catalog->GetTables(), st->tableName) &&
                             ADOUTIL_TableExists(a->catalog->GetTables(), sheet.c_str());
            if (sheetOnly || ADOUTIL_TableExists(a->catalog->GetTables(), st->tableName)) {
                refuseUnsafeReplacement(st, a);
                if (a->kind == ADO_KIND_EXCEL) {
                    if (!ADOUTIL_IsOnlyTable(a->catalog->GetTables(), st->tableName)) {
                        datSetExtra(st,
                                    "Cannot open an existing multi-table DAT of type %s in write mode. File must be "
                                    "deleted.",
                                    "XLS");
                        datRaise(st, 33);
                    }
                    // The workbook gives up its only sheet; the file is
                    // replaced whole when the new sheet is written, and
                    // stays as it was until then.
                    a->catalog->GetTables()->Delete(ToWide(sheetOnly ? sheet.c_str() : st->tableName));
                } else if (a->kind == ADO_KIND_PARADOX) {
                    long nIndexes = a->catalog->GetTables()->Item(ToWide(st->tableName))->GetIndexes()->Count();
                    const std::string dir = ADOUTIL_DirectoryOf(st->path, ".DB");
                    const std::string tableFile = FolderTableFile(dir, st->tableName, ".db");
                    a->catalog->GetTables()->Delete(ToWide(st->tableName));
                    if (nIndexes > 0) {
                        detachCatalog(a);
                        closeConnection(a);
                        removeTableFiles(dir, st->tableName, tableFile);
                        adoConnect(st, false);
                    }
                } else {
                    a->catalog->GetTables()->Delete(ToWide(st->tableName));
                }
            }
            return 1;
        }
        if (isNew)
            return 1;
        describeColumns(st, a, warning);
    } catch (const ado::ComError &e) {
        failCom(st, e);
    }
    // The field that cannot be handled is named, so that its caller can
    // tell which of the table's columns it is.
    for (datfield *f : st->fields)
        if (warning == 1004 && f->desc.type == DAT_FT_UNHANDLED)
            datRaiseField(st, DAT_SF_WARNING | warning, f);
    if (warning)
        datRaiseWarning(st, warning);
    return 1;
}

// Whether the records of the transaction's table are complete: a record
// the data source refused is told (once) as the failure it was.
bool noRecordRefused(dbstate *st, adostate *a) {
    // The records held back with a refused one were never sent: such a
    // transaction is not committed, told or not.
    if (a->refused == 2 && a->batchWrites) {
        st->ado = a->refusal;
        return false;
    }
    if (a->refused != 1)
        return true;
    a->refused = 2;
    st->ado = a->refusal;
    return false;
}

// Raises again the failure that stopped a new table from being made, if
// there was one; `forget` ends it (the table is closed).
void raiseUnmade(dbstate *st, adostate *a, bool forget) {
    uint32_t word = a->unmade;
    if (!word)
        return;
    st->ado = a->unmadeError;
    st->fieldInError = a->unmadeField;
    datCopy(st->extraText, sizeof st->extraText, a->unmadeExtra.c_str());
    if (forget)
        a->unmade = 0;
    datRaise(st, word);
}

int adoCloseTable(dbstate *st) {
    adostate *a = adoState(st);
    tellLossyRecords(st, a);
    if (!closeRecordset(st, a) || !noRecordRefused(st, a))
        raiseAdo(st, 10);
    // A table that could not be written does not close as if it had been.
    raiseUnmade(st, a, true);
    return 1;
}

int memoColumnType(const adostate *a) {
    if (a->kind == ADO_KIND_ACCESS)
        return a->access97 ? ado::adLongVarChar : ado::adLongVarWChar;
    return ado::adVarWChar;
}

void createColumns(dbstate *st, adostate *a, const std::string &stored, bool whole, std::string &madeAs);

// Creates a new table from the field definitions, before its first record.
void createTable(dbstate *st, adostate *a) {
    if (a->kind == ADO_KIND_ODBC) {
        // One key at most, told before anything is made: a second key
        // column would fail in the engine's words, with part of the table
        // made.
        datfield *key = nullptr;
        for (datfield *f : st->fields)
            if (f->desc.flags & ADO_FF_PRIMARY) {
                if (key)
                    datRaiseField(st, 34, f);
                key = f;
            }
        if (!key)
            datRaise(st, 25);
    }
    // A field no column takes is refused before anything is made: a table
    // without its column would take the records as if it had it.
    for (datfield *f : st->fields)
        if (f->desc.nativeType == 0 && !(f->desc.flags & ADO_FF_LONGTEXT) &&
            ADOUTIL_AdoTypeFromField(f->desc.type) == ado::adEmpty)
            datRaiseField(st, 21, f);
    std::string stored = storedName(st, a);
    // A table written aside, on an engine that commits every change of a
    // table at once, is made by one statement, its key and its run's mark
    // included: no moment passes in which a run's table stands unmarked,
    // which no later run could tell from a user's and remove.
    // SQLite cannot add a key column to a table: its table is made whole
    // too, the key where its field stands.
    bool markInside = a->kind == ADO_KIND_ODBC && a->inTransaction && a->replaceWay == ADO_REPLACE_ASIDE;
    bool whole = markInside || (a->kind == ADO_KIND_ODBC && ado::EqualNoCase(dbmsName(a), u"SQLite"));
    // A table made in steps (its key column first, or added) that fails
    // at a later step goes again: no half-made table is left.
    std::string madeAs;
    try {
        createColumns(st, a, stored, whole, madeAs);
    } catch (...) {
        if (!madeAs.empty()) {
            try {
                a->connection->Execute(ToWide("DROP TABLE " + madeAs), nullptr, ado::adExecuteNoRecords);
            } catch (const ado::ComError &) {
                // (a transaction the failure ended takes the table with it)
            }
        }
        throw;
    }
    st->fieldInError = nullptr;
    if (markInside)
        a->table->put_Note(ToWide(runMark(a->token)));
    if (a->kind != ADO_KIND_ODBC || whole) {
        a->catalog->GetTables()->Append(a->table);
        a->creationTroubles = 0;
        a->creationNote = indexWarnings(a, &a->creationTroubles);
    }
    nowStored(st, st->tableName);
    madeInTransaction(st, a);
    openRecordset(st, a);
}

// The new table's columns and indexes, each field's column where it stands:
// `whole`, all in the table's one CREATE; otherwise the key's column made
// (or added) by a statement of its own, the table then named in `madeAs`.
void createColumns(dbstate *st, adostate *a, const std::string &stored, bool whole, std::string &madeAs) {
    char *err = st->extraText;
    size_t errSize = sizeof st->extraText;
    ADOUTIL_CreateTable(a->table);
    a->table->put_Name(ToWide(stored));
    a->table->put_ParentCatalog(a->catalog);
    for (size_t i = 1; i <= st->fields.size(); ++i) {
        datfield *f = st->fields[i - 1];
        st->fieldInError = f;
        int32_t adoType = f->desc.nativeType;
        if (adoType == 0) {
            adoType = (f->desc.flags & ADO_FF_LONGTEXT) ? memoColumnType(a) : ADOUTIL_AdoTypeFromField(f->desc.type);
            if (adoType == ado::adEmpty)
                datRaiseField(st, 21, f);
        }
        f->desc.nativeType = (uint8_t)adoType;
        long size = f->desc.length;
        if (size == 0 && adoType == ado::adVarWChar && a->kind != ADO_KIND_ACCESS)
            size = 254;
        if (a->kind == ADO_KIND_ODBC && (f->desc.flags & ADO_FF_PRIMARY) && !whole) {
            // In the schema the old table was found in, where the engine
            // has schemas: a replacement does not move the table.
            std::string schema = ToNarrow(a->connection->SchemaOf(ToWide(stored)));
            std::string table = (schema.empty() ? "" : quoted(schema) + ".") + quoted(stored);
            std::string column = ADOUTIL_QuoteIdentifier(f->desc.name);
            // A table a PostgreSQL transaction fills with batches gets its
            // key apart from its column, which the data source makes once
            // the rows are in (one sort instead of a search of the key for
            // every row), before anything sees the table; a record repeating
            // a key is still told as that record's write. The column refuses
            // a missing key at once, as the key would.
            bool keyLater = a->inTransaction && a->batchWrites && a->replaceWay == ADO_REPLACE_IN_TRANSACTION &&
                            ado::EqualNoCase(dbmsName(a), u"PostgreSQL");
            const char *keyClause = keyLater ? "NOT NULL" : "PRIMARY KEY";
            std::string sql;
            if (i == 1) {
                sql = format("CREATE TABLE %s (%s CHAR(%d) %s)", table.c_str(), column.c_str(), (int)f->desc.length,
                             keyClause);
            } else {
                a->catalog->GetTables()->Append(a->table);
                sql = format("ALTER TABLE %s ADD %s CHAR(%d) DEFAULT '' %s", table.c_str(), column.c_str(),
                             (int)f->desc.length, keyClause);
            }
            if (i > 1)
                madeAs = table;
            a->connection->Execute(ToWide(sql), nullptr, ado::adExecuteNoRecords);
            madeAs = table;
            if (a->inTransaction) {
                // A new connection would take the transaction back: the
                // catalog reads the table list anew instead.
                a->catalog->put_ActiveConnection(a->connection);
            } else {
                detachCatalog(a);
                closeConnection(a);
                adoConnect(st, false);
            }
            a->table = a->catalog->GetTables()->Item(ToWide(stored));
            if (keyLater) {
                ado::IndexPtr key;
                ADOUTIL_CreateIndex(key);
                key->put_Name(ToWide(f->desc.name));
                key->GetColumns()->Append(ToWide(f->desc.name), (ado::DataType)adoType, f->desc.length);
                key->put_PrimaryKey(true);
                key->put_Unique(true);
                key->put_IndexNulls(ado::adIndexNullsDisallow);
                a->table->GetIndexes()->Append(key);
            }
            f->number = (int32_t)i;
            continue;
        }
        ado::ColumnPtr col;
        ADOUTIL_CreateColumn(col);
        col->put_Name(ToWide(f->desc.name));
        col->put_ParentCatalog(a->catalog);
        col->put_Type((ado::DataType)adoType);
        col->put_DefinedSize(size);
        if (a->kind == ADO_KIND_ODBC && (f->desc.flags & ADO_FF_PRIMARY))
            col->put_EngineType(ToWide(format("CHAR(%d) PRIMARY KEY", (int)f->desc.length)));
        bool ok = true;
        if (a->kind == ADO_KIND_ACCESS) {
            if (!(f->desc.flags & ADO_FF_EMPTYNULL) && adoType != ado::adSingle && adoType != ado::adDouble)
                ok = ok && ADOUTIL_SetColumnAllowZeroLength(err, errSize, col, 1);
            if (f->desc.flags & ADO_FF_AUTOINC)
                ok = ok && ADOUTIL_SetColumnAutoIncrement(err, errSize, col, 1) &&
                     ADOUTIL_SetColumnSeed(err, errSize, col, 1) && ADOUTIL_SetColumnIncrement(err, errSize, col, 1);
        }
        if (ok && (f->desc.flags & ADO_FF_REQUIRED))
            ok = ADOUTIL_SetColumnRequired(err, errSize, col, 1);
        if (!ok)
            datRaiseField(st, 10, f);
        a->table->GetColumns()->Append(col, (ado::DataType)adoType, size);
        f->number = (int32_t)i;
    }
    if (a->kind != ADO_KIND_EXCEL) {
        bool primarySeen = false;
        for (datfield *f : st->fields) {
            if (!(f->desc.flags & ADO_FF_INDEXED))
                continue;
            bool primary = f->desc.flags & ADO_FF_PRIMARY;
            if (a->kind == ADO_KIND_ODBC && primary)
                continue;
            st->fieldInError = f;
            if (primary) {
                if (primarySeen)
                    datRaise(st, 34);
                primarySeen = true;
            }
            std::string colName = f->desc.name;
            if (a->kind == ADO_KIND_DBASE && colName.size() > 10)
                colName.resize(10);
            ado::IndexPtr ix;
            ADOUTIL_CreateIndex(ix);
            ix->put_Name(ToWide(primary && a->kind == ADO_KIND_PARADOX ? std::string(st->tableName) : colName));
            ix->GetColumns()->Append(ToWide(colName), (ado::DataType)f->desc.nativeType, f->desc.length);
            if (primary) {
                try {
                    ix->put_PrimaryKey(true);
                } catch (const ado::ComError &) {
                }
                ix->put_Unique(true);
                ix->put_IndexNulls(ado::adIndexNullsDisallow);
            } else {
                try {
                    ix->put_PrimaryKey(false);
                } catch (const ado::ComError &) {
                }
                ix->put_IndexNulls((f->desc.flags & ADO_FF_REQUIRED) ? ado::adIndexNullsDisallow
                                                                     : ado::adIndexNullsAllow);
                ix->put_Unique((f->desc.flags & ADO_FF_UNIQUE) != 0);
            }
            a->table->GetIndexes()->Append(ix);
        }
    }
}

// ---------------------------------------------------------------------------
// Records

// Opens the recordset for reading and stands before the first record.
void openForRead(dbstate *st, adostate *a) {
    openRecordset(st, a);
    a->lossCounted.clear();
    a->lossWarned.clear();
    ado::RecordsetPtr &rs = a->recordset;
    if (rs->EOF_()) {
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    rs->MoveLast();
    rs->MoveFirst();
    st->recordCount = rs->RecordCount();
    rs->MovePrevious();
}

// The characters of a text that Windows-1252 has no letter for (each
// reads as '?').
size_t unmappedCharacters(const bstr &text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
            continue;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            ++i;
            ++n;
        } else if (ToNarrow(bstr(1, c)) == "?") {
            ++n;
        }
    }
    return n;
}

// Counts the current record of a table being read when the value of `f`,
// taken from it, lost such characters.
void countLoss(dbstate *st, const datfield *f) {
    adostate *a = adoState(st);
    if (a && st->access == 'R' && f->variant && f->variant->vt == ado::VT_BSTR &&
        unmappedCharacters(f->variant->str) > 0)
        a->lossCounted.insert(st->recordNumber);
}

// Tells how many records of the table read held such characters.
void tellLossyRecords(dbstate *st, adostate *a) {
    size_t n = a->lossCounted.size();
    if (n > 0)
        tell(format("%zu record%s read from the table '%s' held characters that Windows-1252 has no letter for: "
                    "they were read as '?'.",
                    n, n == 1 ? "" : "s", st->tableName));
    a->lossCounted.clear();
    a->lossWarned.clear();
}

// Reads the record the position request names. A text that lost
// characters is warned of only where `warnLoss` (a read in order).
int readRecord(dbstate *st, bool warnLoss) {
    adostate *a = adoState(st);
    datfield *overflowed = nullptr;
    int warning = 0;
    try {
        st->fieldInError = nullptr;
        if (!a->recordsetOpen)
            openForRead(st, a);
        ado::RecordsetPtr &rs = a->recordset;
        long request = a->position;
        a->position = -3;
        switch (request) {
        case -1:
            rs->MoveFirst();
            if (!rs->BOF())
                st->recordNumber = 1;
            break;
        case -2:
            rs->MoveLast();
            if (!rs->EOF_())
                st->recordNumber = st->recordCount;
            break;
        case -3:
            rs->MoveNext();
            if (!rs->EOF_())
                ++st->recordNumber;
            break;
        case -4:
            rs->MovePrevious();
            if (!rs->BOF())
                --st->recordNumber;
            break;
        case -5:
            datRaise(st, 31);
        default: {
            // Past either end the set stands beyond the record whose
            // number the handle keeps: the move counts from where it stands.
            long from = rs->EOF_() ? rs->RecordCount() + 1 : rs->BOF() ? 0 : st->recordNumber;
            rs->Move(request - from);
            st->recordNumber = (int32_t)request;
            break;
        }
        }
        if (rs->BOF()) {
            st->recordFlags |= DAT_RF_BOF;
            datRaise(st, 13);
        }
        if (rs->EOF_()) {
            st->recordFlags |= DAT_RF_EOF;
            datRaise(st, 13);
        }
        ado::FieldsPtr fields = rs->GetFields();
        for (size_t i = 0; i < st->fields.size(); ++i) {
            datfield *f = st->fields[i];
            st->fieldInError = f;
            if (!f->variant)
                f->variant = new Variant();
            ado::FieldPtr item = fields->Item((long)i);
            try {
                *f->variant = item->Value();
            } catch (const ado::ComError &) {
                // A value the record holds but cannot give (a number too
                // large, a memo its memo file lacks, a value of a data
                // source beyond its field): the field reads as empty and
                // the record and the rest of the table still read. Each
                // record read with such a value says so, naming its first
                // such field: a value read as empty is never taken for an
                // empty one.
                if (!item->Undelivered())
                    throw;
                *f->variant = Variant::Str(bstr());
                if (!overflowed) {
                    ADOUTIL_CaptureConnectionError(st);
                    overflowed = f;
                    warning = ADOUTIL_IsJetError(a->connection, 3343) ? 1004 : 1008;
                }
            }
            f->valueFlags = (uint8_t)((f->valueFlags & ~DAT_VF_TEXT) | DAT_VF_VARIANT);
        }
    } catch (const ado::ComError &e) {
        failCom(st, e);
    }
    st->fieldInError = nullptr;
    // A text of a data source with characters the code page has no letter
    // for is read with '?' in their places, and the record's first such
    // field is told.
    datfield *lossy = nullptr;
    size_t lost = 0;
    for (datfield *f : st->fields)
        if (f->variant && f->variant->vt == ado::VT_BSTR && (lost = unmappedCharacters(f->variant->str)) > 0) {
            lossy = f;
            break;
        }
    bool newLoss = lossy && warnLoss && a->lossWarned.insert(st->recordNumber).second;
    --st->recordNumber; // the core counts the record
    if (overflowed && strcmp(st->ado.sqlState, "3464") == 0) {
        // A value of another kind than its field's: the file's engine says
        // what it holds.
        datSetExtra(st, "%s", st->ado.description);
        datRaiseField(st, DAT_SF_WARNING | warning, overflowed);
    } else if (overflowed) {
        datSetExtra(st, "The value of field '%s' in record %ld cannot be read.", overflowed->desc.name,
                    (long)st->recordNumber + 1);
        datRaiseField(st, DAT_SF_WARNING | warning, overflowed);
    }
    if (newLoss) {
        datSetExtra(st, "The value of field '%s' in record %ld holds %zu character%s that Windows-1252 has no letter "
                        "for; %s read as '?'.",
                    lossy->desc.name, (long)st->recordNumber + 1, lost, lost == 1 ? "" : "s",
                    lost == 1 ? "it is" : "they are");
        datRaiseField(st, DAT_SF_WARNING | 1003, lossy);
    }
    return 1;
}

int adoReadRecord(dbstate *st) { return readRecord(st, true); }

int adoMoveToRecord(dbstate *st, long n) {
    adostate *a = adoState(st);
    a->position = (int32_t)n;
    int r;
    try {
        r = readRecord(st, false);
    } catch (const DatRaise &w) {
        // A record read with an unreadable value is the current one; the
        // core counts it itself only after a numeric overflow.
        if ((w.word & DAT_SF_WARNING) && strcmp(st->ado.sqlState, "3349") != 0)
            ++st->recordNumber;
        throw;
    }
    ++st->recordNumber;
    return r;
}

int adoObtainTrueRecordCount(dbstate *st, int32_t *count) {
    adostate *a = adoState(st);
    // A text read with '?' is told when the record is read for its values,
    // not by the count.
    readRecord(st, false);
    try {
        *count = a->recordset->RecordCount();
        a->recordset->MoveFirst();
        a->recordset->MovePrevious();
        st->recordNumber = 0; // the recordset stands before the first record again
    } catch (const ado::ComError &) {
    }
    return 0;
}

// A text to its column.  An empty one is no value in a column that holds
// no texts (a number, a date, money), and where an Access column keeps
// empty texts as none.
void putText(adostate *a, datfield *f, long ordinal, const char *text, size_t length) {
    bool textColumn = ado::IsTextType((ado::DataType)f->desc.nativeType);
    if (length == 0 &&
        (!textColumn || (!(f->desc.flags & ADO_FF_REQUIRED) && (f->desc.flags & ADO_FF_EMPTYNULL))))
        a->recordset->PutValue(ordinal, Variant());
    else
        a->recordset->PutText(ordinal, std::string_view(text, length));
}

// Whether a text is UTF-8 with characters of several bytes (a file of
// UTF-8 read as it is). Other texts are bytes of Windows-1252, one
// character each.
bool severalByteUtf8(const char *text, size_t length) {
    bool several = false;
    for (size_t i = 0; i < length;) {
        unsigned char b = (unsigned char)text[i];
        size_t n = b < 0x80                             ? 1
                   : (b & 0xE0) == 0xC0 && b >= 0xC2    ? 2
                   : (b & 0xF0) == 0xE0                 ? 3
                   : (b & 0xF8) == 0xF0 && b <= 0xF4    ? 4
                                                        : 0;
        if (n == 0 || i + n > length)
            return false;
        for (size_t k = 1; k < n; ++k)
            if (((unsigned char)text[i + k] & 0xC0) != 0x80)
                return false;
        several = several || n > 1;
        i += n;
    }
    return several;
}

// Where a text cut to at most `room` bytes ends: at `room`, or before it
// where that would split a character of several bytes (`utf8`: the text
// is such UTF-8), so that those stay whole or go whole.
size_t wholeCharacterCut(const char *text, size_t length, size_t room, bool utf8) {
    if (room >= length)
        return length;
    while (utf8 && room > 0 && ((unsigned char)text[room] & 0xC0) == 0x80)
        --room;
    return room;
}

size_t wholeCharacterCut(const char *text, size_t length, size_t room) {
    return wholeCharacterCut(text, length, room, room < length && severalByteUtf8(text, length));
}

// A text to its column, cut when the table refuses it as too long for the
// field: a text that fits the field in characters may not in the bytes of
// the table's code page. It is then cut to the longest beginning, of whole
// characters, that the table takes. Returns the length put (`length` when
// the text was not cut).
size_t putTextCut(adostate *a, datfield *f, long ordinal, const char *text, size_t length) {
    try {
        putText(a, f, ordinal, text, length);
        return length;
    } catch (const ado::ComError &) {
        if (length == 0 || !ADOUTIL_IsFieldTooSmall(a->connection))
            throw;
    }
    // The lengths of whole characters below `length`, longest first; the
    // longest taken is found by halving, a beginning being taken when a
    // longer one is. The empty text, last, is taken.
    bool utf8 = severalByteUtf8(text, length);
    std::vector<size_t> ends;
    for (size_t n = length; n > 0;) {
        n = wholeCharacterCut(text, length, n - 1, utf8);
        ends.push_back(n);
    }
    size_t lo = 0, hi = ends.size() - 1;
    bool holdsHi = false; // whether the recordset holds ends[hi]
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        try {
            putText(a, f, ordinal, text, ends[mid]);
            hi = mid;
            holdsHi = true;
        } catch (const ado::ComError &) {
            if (!ADOUTIL_IsFieldTooSmall(a->connection))
                throw;
            lo = mid + 1; // (a text refused leaves the one held before)
        }
    }
    if (!holdsHi)
        putText(a, f, ordinal, text, ends[hi]);
    return ends[hi];
}

int writeRecord(dbstate *st, adostate *a);

int adoWriteRecord(dbstate *st) {
    adostate *a = adoState(st);
    raiseUnmade(st, a, false);
    bool making = (st->recordFlags & DAT_RF_NEWTABLE) && !a->recordsetOpen;
    try {
        return writeRecord(st, a);
    } catch (const DatRaise &r) {
        // The new table's file could not be made or written: nothing of the
        // table is there, so later records cannot follow on, and the close
        // reports it (as a table whose rows the disk refused does).
        uint32_t status = r.word & 0x7FFFFFu;
        if (making && !a->recordsetOpen && (status == 10 || status == 21) && !(r.word & DAT_SF_WARNING)) {
            // Nor does the transaction commit without it.
            if (a->inTransaction)
                a->unmadeInTransaction = r.word;
            a->unmade = r.word;
            a->unmadeError = st->ado;
            a->unmadeField = st->fieldInError;
            a->unmadeExtra = st->extraText;
        }
        throw;
    }
}

// The longest text a field's column takes: the field's length, and no more
// than a worksheet's cell holds (a worksheet's column has no length of its
// own), so that a longer text is cut with warning 1005 and its record
// written, as in every other kind, not refused by the cell.
int64_t textRoom(const adostate *a, const datfield *f) {
    int64_t room = f->desc.length;
    if (a->kind == ADO_KIND_EXCEL && (room <= 0 || room > (int64_t)ado::xls::kMaxText))
        room = (int64_t)ado::xls::kMaxText;
    return room;
}

int writeRecord(dbstate *st, adostate *a) {
    refuseReadOnly(st, a);
    datfield *cut = nullptr;
    bool updating = false;
    try {
        if ((st->recordFlags & DAT_RF_NEWTABLE) && !a->recordsetOpen)
            createTable(st, a);
        st->fieldInError = nullptr;
        if (!a->recordsetOpen)
            openRecordset(st, a);
        ado::RecordsetPtr &rs = a->recordset;
        rs->AddNew();
        for (datfield *f : st->fields) {
            long ordinal = f->number - 1;
            bool isText = (f->valueFlags & DAT_VF_TEXT) && !(f->valueFlags & DAT_VF_VARIANT);
            const char *held = f->longText ? f->longText : f->inlineText;
            const int64_t room = textRoom(a, f);
            if (isText && f->desc.type == DAT_FT_STRING && room > 0 && (int64_t)f->value.len > room) {
                size_t at = wholeCharacterCut(held, (size_t)f->value.len, (size_t)room);
                f->value.len = (uint64_t)at;
                f->desc.valueLength = (int32_t)at;
                cut = f;
            }
            // A field never given a value leaves an ODBC table's column to
            // its own default (a key's sequence, a generated value), as
            // the table's owner declared it; the engine fills it.
            if (a->kind == ADO_KIND_ODBC && !(f->valueFlags & (DAT_VF_TEXT | DAT_VF_VARIANT)) && !*held)
                continue;
            st->fieldInError = f;
            if (f->valueFlags & DAT_VF_VARIANT) {
                if (f->desc.type == DAT_FT_STRING) {
                    size_t n = 0;
                    const char *t = ADO_VariantToText(st, f, &n);
                    // A text read from another table is cut as one set.
                    if (room > 0 && (int64_t)n > room) {
                        n = wholeCharacterCut(t, n, (size_t)room);
                        cut = f;
                    }
                    if (putTextCut(a, f, ordinal, t, n) != n)
                        cut = f;
                } else {
                    rs->GetFields()->Item(ordinal)->put_Value(*f->variant);
                }
                continue;
            }
            // A value the caller set as text goes as text whatever the
            // field's type: the provider converts it to the column's type.
            if (isText || f->desc.type == DAT_FT_STRING || f->desc.type == DAT_FT_DATE) {
                size_t n = isText ? (size_t)f->value.len : strlen(held);
                size_t put = f->desc.type == DAT_FT_STRING ? putTextCut(a, f, ordinal, held, n)
                                                          : (putText(a, f, ordinal, held, n), n);
                if (put != n) {
                    if (isText) {
                        f->value.len = (uint64_t)put;
                        f->desc.valueLength = (int32_t)put;
                    }
                    cut = f;
                }
                continue;
            }
            // A field that holds neither a text nor a variant was never
            // given a value: it is stored empty, whatever its type.
            switch (f->desc.type) {
            case DAT_FT_BOOLEAN:
            case DAT_FT_BYTE:
            case DAT_FT_INT16:
            case DAT_FT_INT32:
            case DAT_FT_INT64:
            case DAT_FT_SINGLE:
            case DAT_FT_DOUBLE:
            case DAT_FT_MEMO:
            case DAT_FT_UNHANDLED:
                break;
            default:
                rs->CancelUpdate();
                datSetExtra(st, "Unknown field type found in ADO_WriteRecord: %x", (unsigned)f->desc.type);
                datRaiseField(st, 21, f);
            }
            rs->GetFields()->Item(ordinal)->put_Value(Variant());
        }
        st->fieldInError = nullptr;
        updating = true;
        rs->Update();
        if (a->inTransaction && (st->recordFlags & DAT_RF_NEWTABLE)) {
            if (!a->counted)
                a->counted = &a->written[storedName(st, a)];
            ++*a->counted;
        }
    } catch (const ado::ComError &e) {
        // Records held back go with a later one: a refused one is told as
        // the write of that record, and cannot be written again with its
        // text cut (this record's would be).
        long earlier = updating && a->batchWrites ? a->connection->RowsAfterRefused() : 0;
        st->actionNumber -= earlier;
        if (earlier == 0 && ADOUTIL_IsFieldTooSmall(a->connection)) {
            if (st->fieldInError)
                datRaiseField(st, DAT_SF_WARNING | 1005, st->fieldInError);
            datRaise(st, DAT_SF_WARNING | 1005);
        }
        // A failure of our own objects (a table the catalogue no longer
        // finds) leaves no error of the data source: the COM error's text
        // is told then, never an empty one.
        if (a->connection && a->connection->Errors()->Count() > 0)
            ADOUTIL_CaptureConnectionError(st);
        else
            ADOUTIL_CaptureComError(e, st);
        ADOUTIL_LogComError(e);
        if (a->inTransaction && !a->refused) {
            a->refused = 1;
            a->refusal = st->ado;
        }
        // A table whose index cannot be kept refuses the record whichever
        // field was being set when that came out: no field is the cause.
        if (strcmp(st->ado.sqlState, "3800") == 0)
            st->fieldInError = nullptr;
        raiseAdo(st, 10, st->fieldInError);
    }
    if (cut) {
        a->creationNote.clear();
        ++st->recordNumber;
        datRaiseField(st, DAT_SF_WARNING | 1005, cut);
    }
    if (!a->creationNote.empty()) {
        // The record is written; the new table lacks what was asked of it.
        datSetExtra(st, "%s", a->creationNote.c_str());
        st->warningText = indexWarningText(a->creationTroubles);
        a->creationNote.clear();
        ++st->recordNumber;
        datRaise(st, DAT_SF_WARNING | 1006);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Properties

int setText(dbstate *st, char *dest, const char *value) {
    if (strlen(value) > 255) {
        st->status = 12;
        return 0;
    }
    datCopy(dest, 256, value);
    return 1;
}

int getText(dbstate *st, const char *src, char *buf, int len) {
    if (len < 256) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, src);
    return 1;
}

int getAccess97(dbstate *st, char *buf, int len) {
    if (len < 2) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, adoState(st)->access97 ? "1" : "0");
    return 1;
}

int setAccess97(dbstate *st, const char *v) {
    int b = adoState(st)->access97; // an unknown word leaves it as it was
    UTIL_TextToBool(v, &b);
    adoState(st)->access97 = b ? 1 : 0;
    return 1;
}

int getUser(dbstate *st, char *buf, int len) { return getText(st, adoState(st)->userName, buf, len); }
int setUser(dbstate *st, const char *v) { return setText(st, adoState(st)->userName, v); }
int getPassword(dbstate *st, char *buf, int len) { return getText(st, adoState(st)->password, buf, len); }
int setPassword(dbstate *st, const char *v) { return setText(st, adoState(st)->password, v); }
int getOdbc(dbstate *st, char *buf, int len) { return getText(st, adoState(st)->odbcConnect, buf, len); }

int setOdbc(dbstate *st, const char *v) {
    adostate *a = adoState(st);
    if (!setText(st, a->odbcConnect, v))
        return 0;
    st->source = datMaskSecrets(a->odbcConnect);
    // A commit a killed run of this source left is asked with the text as
    // given, password included, even before it is connected (the folder
    // of a setup's input is settled before its output is opened).
    std::string given = a->kind == ADO_KIND_ODBC ? buildConnectionString(st, a) : std::string();
    if (!given.empty())
        AdoConnectedWith(given);
    if (!st->path[0]) {
        char dsn[sizeof st->path];
        if (DATUTIL_ParseODBC(v, "DSN", dsn, sizeof dsn) == 1)
            datCopy(st->path, sizeof st->path, dsn);
    }
    return 1;
}

int getLockWait(dbstate *st, char *buf, int len) {
    return getText(st, std::to_string(adoState(st)->lockWait).c_str(), buf, len);
}

int setLockWait(dbstate *st, const char *v) {
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || *end || n < 0 || n > 86400)
        datRaise(st, 19);
    adostate *a = adoState(st);
    a->lockWait = (int32_t)n;
    if (a->kind == ADO_KIND_ODBC && a->connectionOpen) {
        try {
            boundWaits(a);
        } catch (const ado::ComError &e) {
            failCom(st, e);
        }
    }
    return 1;
}

int getPercentDone(dbstate *st, char *buf, int len) {
    unsigned v = 0;
    if (st->recordCount > 0) {
        double p = std::trunc((double)st->recordNumber / (double)st->recordCount * 1000.0);
        v = p > 999 ? 999u : p < 0 ? 0u : (unsigned)p;
    }
    char text[16];
    int n = snprintf(text, sizeof text, "%u", v);
    if (len < n + 1) {
        st->status = 12;
        return 0;
    }
    memcpy(buf, text, (size_t)n + 1);
    return 1;
}

int setPercentDone(dbstate *, const char *) { return 1; }

// "Transaction" of an open ODBC data source: "Begin", then "Commit" or
// "Rollback"; reads "1" while one is open. A table replaced inside one is
// kept or taken back whole (see "Replacing a table inside a transaction").
// A Commit while the open table lacks a record its data source refused
// takes everything back and fails; after CloseTable has said so, the
// caller who commits all the same keeps what was written.
int getTransaction(dbstate *st, char *buf, int len) {
    if (len < 2) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, adoState(st)->inTransaction ? "1" : "0");
    return 1;
}

int setTransaction(dbstate *st, const char *v) {
    adostate *a = adoState(st);
    if (a->kind != ADO_KIND_ODBC) {
        datSetExtra(st, "Transactions are kept by ODBC data sources only");
        datRaise(st, 27);
    }
    bool begin = strcmp(v, "Begin") == 0, commit = strcmp(v, "Commit") == 0;
    if (!begin && !commit && strcmp(v, "Rollback") != 0)
        datRaise(st, 19);
    if (!a->connectionOpen || (begin == (a->inTransaction != 0)))
        datRaise(st, 1);
    try {
        if (begin) {
            a->replaceWay = replaceWayOf(a);
            a->refused = 0;
            a->unmadeInTransaction = 0;
            a->batchWrites = 0;
            a->token = newToken();
            a->written.clear();
            a->marks.clear();
            a->unmarked = 0;
            a->counted = nullptr;
            if (a->replaceWay == ADO_REPLACE_IN_TRANSACTION) {
                a->connection->BeginTrans();
                a->sourceTransaction = 1;
            }
            a->inTransaction = 1;
            return 1;
        }
    } catch (const ado::ComError &e) {
        failCom(st, e);
    }
    // Records still pending go first; after a failure nothing is kept,
    // nor after a refused record the caller was not told of at the close.
    bool complete = closeRecordset(st, a) && noRecordRefused(st, a);
    uint32_t unmade = a->unmadeInTransaction;
    a->inTransaction = 0;
    a->refused = 0;
    a->batchWrites = 0;
    a->unmadeInTransaction = 0;
    if (!commit || !complete || unmade) {
        takeBack(st, a);
        if (commit && complete) {
            // A table opened for writing in it was never made.
            a->unmade = unmade;
            a->unmadeField = nullptr;
            raiseUnmade(st, a, true);
        }
        if (commit)
            raiseAdo(st, 10);
        return 1;
    }
    // The commit is the engine's only once it says so and holds what was
    // written: a session lost since the last record (an idle timeout, a
    // server stopped) may let the commit answer success for nothing.
    std::vector<WrittenTable> tables = writtenTables(a);
    try {
        confirmRecords(st, a, tables, false);
        if (a->sourceTransaction) {
            markTables(a);
            a->sourceTransaction = 0;
            a->connection->CommitTrans();
        }
        putAsideInPlace(st, a);
        a->made.clear();
        relist(a);
    } catch (const ado::ComError &e) {
        ADOUTIL_CaptureComError(e, st);
        ADOUTIL_LogComError(e);
        takeBack(st, a);
        raiseAdo(st, 10);
    } catch (const DatRaise &) {
        takeBack(st, a);
        throw;
    }
    a->written.clear();
    try {
        confirmRecords(st, a, tables, true);
    } catch (const DatRaise &) {
        releaseLocks(a);
        throw;
    }
    releaseLocks(a);
    return 1;
}

// "CommitQuestion" while a transaction is open (its tables closed): what the
// next process asks the data source, should this one end between its files'
// commit and the source's, to learn whether the source's went through; ""
// where this commit cannot record the run.
int getCommitQuestion(dbstate *st, char *buf, int len) {
    adostate *a = adoState(st);
    std::string question;
    try {
        if (a->kind == ADO_KIND_ODBC && a->inTransaction && marksHold(a))
            question = AdoCommitQuestion(buildConnectionString(st, a), a->token, a->marks);
    } catch (const ado::ComError &e) {
        failCom(st, e);
    }
    if (len < (int)question.size() + 1) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, question.c_str());
    return 1;
}

int setCommitQuestion(dbstate *st, const char *) { datRaise(st, 19); }

// "BatchWrites" while a transaction is open, before its table's first
// record: the records may go to the data source several at a time. Ends
// with the transaction.
int getBatchWrites(dbstate *st, char *buf, int len) {
    return getText(st, adoState(st)->batchWrites ? "1" : "0", buf, len);
}

int setBatchWrites(dbstate *st, const char *v) {
    adostate *a = adoState(st);
    int b = 0;
    if (!UTIL_TextToBool(v, &b))
        datRaise(st, 19);
    if (b && !a->inTransaction)
        datRaise(st, 1);
    a->batchWrites = b ? 1 : 0;
    return 1;
}

const datprop kProps[] = {
    {"Access97Compat", DAT_PK_BOOL, getAccess97, setAccess97},
    {"Username", DAT_PK_TEXT, getUser, setUser},
    {"Password", DAT_PK_TEXT, getPassword, setPassword},
    {"ODBCConnect", DAT_PK_TEXT, getOdbc, setOdbc},
    {"PercentDone", DAT_PK_NUMBER, getPercentDone, setPercentDone},
    {"LockWait", DAT_PK_NUMBER, getLockWait, setLockWait},
    {"Transaction", DAT_PK_TEXT, getTransaction, setTransaction},
    {"CommitQuestion", DAT_PK_TEXT, getCommitQuestion, setCommitQuestion},
    {"BatchWrites", DAT_PK_BOOL, getBatchWrites, setBatchWrites},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kTypes[] = {
    {"Access Database", "MDB", "*.mdb", ADO_KIND_ACCESS},
    {"ODBC Database", "ODB", "*.odbc", ADO_KIND_ODBC},
    {"Excel Worksheet", "XLS", "*.xls", ADO_KIND_EXCEL},
    {"Fox/dBase Database", "XBS", "*.dbf", ADO_KIND_DBASE},
    {"Paradox Database", "PDX", "*.db", ADO_KIND_PARADOX},
    {"HTML Table", "HTM", "*.html", ADO_KIND_HTML},
    {"", "", "", 0},
};

const datmodops kOps = {
    adoAttach,      adoDetach,       adoOpenDatabase, adoCloseDatabase, adoCreateDatabase,     adoCheckDatabaseExists,
    adoOpenTable,   adoCloseTable,   adoReadRecord,   noRawRead,        adoWriteRecord,        noWriteString,
    adoMoveToRecord, noDefineField,  noRemoveField,   noModeChanged,    adoMaxFieldNameLength, adoObtainTrueRecordCount,
};

datmodule g_module = {nullptr, "ADO", &kOps, kProps, kTypes, 0};

} // namespace

// ---------------------------------------------------------------------------
// Variant conversion and the field values' variants

const char *ADO_VariantToText(dbstate *st, datfield *f, size_t *length) {
    std::string text;
    const Variant &v = *f->variant;
    auto refuse = [&](const char *fmt, uint16_t vt) {
        datFormat(st->actionText, sizeof st->actionText, fmt, f->desc.name, ADOUTIL_VariantTypeName(vt));
        st->actionPending = DAT_PA_NONE;
        datRaiseWarning(st, 1003);
    };
    if (v.vt & ado::VT_ARRAY) {
        uint16_t elem = (uint16_t)(v.vt & ~ado::VT_ARRAY);
        switch (elem) {
        case ado::VT_I2:
        case ado::VT_I4:
        case ado::VT_R4:
        case ado::VT_R8:
        case ado::VT_BSTR:
        case ado::VT_BOOL:
        case ado::VT_DECIMAL:
        case ado::VT_UI1:
            break;
        default:
            refuse("Converting field '%s' from data type %s", v.vt);
        }
        if (!v.array)
            refuse("Accessing variant array data in field '%s' (data type: %s)", v.vt);
        for (const Variant &e : *v.array) {
            std::string t;
            ado::VariantText(e, t);
            if (!text.empty())
                text += ',';
            text += t;
        }
    } else if (v.vt == ado::VT_DATE && v.v.date == 0 && !(adoState(st) && adoState(st)->kind == ADO_KIND_ODBC)) {
        // a null date (a data source gives no value as null: its dates of
        // 0 are 30 December 1899)
    } else if (v.vt == ado::VT_R8 && adoState(st) && adoState(st)->kind == ADO_KIND_EXCEL) {
        // A worksheet's number is read into a text field: all its digits
        // must reach the text, so 1234567 stays 1234567 and 160 is not
        // 1.6e+02.
        text = ado::WorksheetNumber(v.v.r8);
    } else if (!ado::VariantText(v, text)) {
        refuse("Converting field '%s' from data type %s", v.vt);
    }
    countLoss(st, f);
    // The field keeps its text: a caller may hold the text of one field
    // while it asks for another's, and asking for the same one again
    // leaves the text where it was.
    if (f->variantText != text)
        f->variantText.assign(text);
    if (length)
        *length = f->variantText.size();
    return f->variantText.c_str();
}

bool datVariantText(dbstate *st, datfield *f, const char **text, size_t *length) {
    *text = ADO_VariantToText(st, f, length);
    return true;
}

void datCopyVariant(dbstate *src, datfield *to, const datfield *from) {
    if (src && src->driverKind == DAT_DK_ADO)
        countLoss(src, from);
    if (!to->variant)
        to->variant = new Variant();
    *to->variant = *from->variant;
}

void datFreeVariant(datfield *f) {
    delete f->variant;
    f->variant = nullptr;
}

extern "C" void DATUTIL_SetNoteHook(DATUTIL_NoteHook hook) { g_noteHook = hook; }

extern "C" void DATUTIL_SetPromptHook(DATUTIL_PromptHook hook) {
    if (!hook) {
        ado::SetPromptHook(nullptr);
        return;
    }
    ado::SetPromptHook([hook](const std::vector<ado::DataSource> &sources, const std::string &current,
                              std::string &chosen) {
        std::vector<const char *> names, descriptions;
        for (auto &s : sources) {
            names.push_back(s.name.c_str());
            descriptions.push_back(s.description.c_str());
        }
        char out[1024] = "";
        if (!hook(names.data(), descriptions.data(), (int)sources.size(), current.c_str(), out, (int)sizeof out))
            return false;
        out[sizeof out - 1] = '\0';
        chosen = out;
        promptedConnection() = chosen;
        return true;
    });
}

datmodule *ADO_RegisterModule() {
    ado::RegisterStandardProviders();
    g_module.initialised = 1;
    return &g_module;
}

void ADO_TerminateModule() {}
