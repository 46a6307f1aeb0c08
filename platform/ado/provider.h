// The interface between the data-object model (ado.h) and an engine.
//
// A Provider opens sessions from connection strings.  A session answers
// for one open database: its tables, each table's columns and indexes, and
// the rows of a table through a forward-only cursor.  The model builds
// everything else on that: record sets move backward by reopening the
// cursor and skipping, count records with countRows, add records with
// insertRow, and create or change tables through createTable, addColumn,
// addIndex and dropTable.
//
// Names handed to a session are bare (never quoted); the session quotes
// them its own way.  Values arrive as Variants; a session converts them to
// its column types (a text to a date in the locale's form, for instance).
//
// Every failure is a ProviderError: the result code and the provider's
// error records (number, native error, SQL state, source, description),
// which the model copies into the connection's Errors collection before it
// throws ComError to its caller.  A cursor that cannot deliver one value of
// a row puts Variant::Error(code) in its place and keeps the records in
// valueErrors(); reading that value then fails alone.
#ifndef PLATFORM_ADO_PROVIDER_H
#define PLATFORM_ADO_PROVIDER_H

#include "platform/ado/ado.h"

#include <functional>
#include <map>

namespace ado {

struct ProviderError {
    HRESULT hr;
    std::vector<ErrorRecord> records;
    // For a row held back (ProviderSession::holdInserts) and refused when
    // it was sent: how many rows were added after it.
    long rowsBack = 0;
};

struct TableEntry {
    bstr name;
    bstr type; // "TABLE", "VIEW", "SYSTEM TABLE", ...
};

class RowCursor {
public:
    virtual ~RowCursor() = default;
    // The next row's values in table column order; false after the last.
    virtual bool next(std::vector<Variant> &row) = 0;
    // The records behind a Variant::Error value of the last row.
    virtual std::vector<ErrorRecord> valueErrors(size_t /*column*/) { return {}; }
};

class ProviderSession {
public:
    virtual ~ProviderSession() = default;
    // The tables of the database the session is connected to (not those of
    // other databases the same server holds).
    virtual std::vector<TableEntry> listTables() = 0;
    // Columns in the table's own order, with their provider properties,
    // and its indexes.  A missing table is a ProviderError.
    virtual TableDef describeTable(const bstr &table) = 0;
    // The properties a new column of this provider offers, with defaults.
    virtual std::vector<PropertySpec> newColumnProperties() = 0;
    virtual void createTable(const TableDef &def) = 0;
    // What createTable made otherwise than asked (an index it could not
    // make): warnings the caller hears with the new table; taken once.
    std::vector<ErrorRecord> takeCreationWarnings() { return std::move(creationWarnings_); }
    virtual void dropTable(const bstr &table) = 0;
    virtual void addColumn(const bstr &table, const ColumnDef &column) = 0;
    virtual void addIndex(const bstr &table, const IndexDef &index) = 0;
    virtual std::unique_ptr<RowCursor> openRows(const bstr &table) = 0;
    virtual long countRows(const bstr &table) = 0;
    // Checks one value before it is stored (a provider may refuse it): the
    // value of columns[column], the columns as insertRow gets them (their
    // place tells two columns of one name apart).
    virtual void checkValue(const bstr & /*table*/, const std::vector<ColumnDef> & /*columns*/, size_t /*column*/,
                            const Variant & /*value*/) {}
    virtual void insertRow(const bstr &table, const std::vector<ColumnDef> &columns,
                           const std::vector<Variant> &values) = 0;
    // Whether insertRow takes some of the table's columns only (the others
    // get the column's default); otherwise it gets them all, in order.
    virtual bool takesSomeColumns() const { return false; }
    // Inside the open transaction, lets insertRow hold rows back and send
    // them several at a time, until the transaction ends: a row is then
    // refused by a later insertRow, by closeTable, or by any other call
    // that reaches the engine (each sends the rows held first), with
    // ProviderError::rowsBack saying which row it was. A rollback drops
    // them. Providers that send every row at once ignore it.
    virtual void holdInserts() {}
    // Ends the additions to a table: when it returns, the table's files
    // hold every row added.  A failure to get them there, or an earlier
    // insert that failed, is thrown here as well.
    virtual void closeTable(const bstr & /*table*/) {}
    // A command in the provider's own language, names already quoted.
    // Returns the number of rows affected (-1 unknown).
    virtual long execute(const bstr &command) = 0;
    // Quotes a bare name for the provider's commands; throws for a name
    // it cannot quote.
    virtual bstr quoteName(const bstr &name) = 0;
    // A transaction: the changes after beginTransaction (tables dropped and
    // made included) are kept only by commitTransaction; rollbackTransaction,
    // or a session that ends first, takes them back. Refused by providers
    // that keep no transactions.
    // What the provider tells of the open database, as the connection's
    // properties: "Transaction DDL" (the DBPROPVAL_TC_* value: whether a
    // transaction takes back the tables it made and dropped) and "DBMS
    // Name" where it knows them.
    virtual std::vector<PropertySpec> connectionProperties() { return {}; }
    // Holds `table` against every other session of the engine until
    // unlockTable or the session's end: false when another holds it.
    // Engines that keep no such locks hold nothing and answer true.
    virtual bool lockTable(const bstr & /*table*/) { return true; }
    // Bounds every wait on another session's lock to `seconds` (0: the
    // engine's own bound); a statement that has to wait is first told
    // through `tell` (what it waits on), and one whose wait runs out
    // fails, naming what it waited on. Engines without such waits ignore it.
    virtual void boundWaits(long /*seconds*/, std::function<void(const std::string &)> /*tell*/) {}
    virtual void unlockTable(const bstr & /*table*/) {}
    // The schema `table` is found in (or was, before this session dropped
    // it), where commands must name it so; "" where a bare name does.
    virtual bstr schemaOf(const bstr & /*table*/) { return bstr(); }
    // The note a table carries (a table comment), "" where it has none
    // or the engine keeps none; and a note set on it, where it keeps them.
    virtual bstr tableNote(const bstr & /*table*/) { return bstr(); }
    // Records `note` as the table's note inside the open transaction, so
    // that it stands or goes with that transaction's commit; false where
    // the engine keeps no such note.
    virtual bool markTable(const bstr & /*table*/, const bstr & /*note*/) { return false; }
    // The name of the engine that keeps `table` without transactions, so
    // that a rollback leaves the records it was given (MariaDB's MyISAM);
    // "" where the table's changes go with its transactions.
    virtual bstr engineWithoutTransactions(const bstr & /*table*/) { return bstr(); }
    // The other tables whose foreign keys refer to `table`.
    virtual std::vector<bstr> referencingTables(const bstr & /*table*/) { return {}; }
    virtual void beginTransaction() { noTransactions(); }
    virtual void commitTransaction() { noTransactions(); }
    virtual void rollbackTransaction() { noTransactions(); }

private:
    [[noreturn]] static void noTransactions();

protected:
    std::vector<ErrorRecord> creationWarnings_;
};

class Provider {
public:
    virtual ~Provider() = default;
    // prompt: adPromptNever .. adPromptAlways.
    virtual std::unique_ptr<ProviderSession> open(const bstr &connectionString, long prompt) = 0;
    // Makes a new, empty database; refused by providers that cannot.
    virtual void createDatabase(const bstr &connectionString) = 0;
};

// Providers are found by the name a Connection's Provider property holds.
void RegisterProvider(const bstr &name, std::shared_ptr<Provider> provider);
void UnregisterProvider(const bstr &name);
std::shared_ptr<Provider> FindProvider(const bstr &name);

// The item "key=value" of a connection string (keys without regard to
// case); false when absent.  And the string without that item.
bool ConnectionItem(const bstr &connectionString, const bstr &key, bstr &value);
bstr WithoutItem(const bstr &connectionString, const bstr &key);

// Turns the "[name]" forms of a command into the provider's quoting
// ("]]" stands for "]"); text between single quotes is left alone.
bstr TranslateBrackets(const bstr &command, const std::function<bstr(const bstr &)> &quote);
// A table name as a record set's source: brackets removed, "]]" undone.
bstr UnbracketName(const bstr &name);

// ---- the interactive connection prompt ----
// Asked when a connection wants the user to choose a data source.  Gets
// the data sources (name, description) and the connection string so far;
// returns true with the chosen connection string, false when the user
// cancelled.  Without a hook the prompt is refused, as in an unattended run.
struct DataSource {
    std::string name;
    std::string description;
};
using PromptHook = std::function<bool(const std::vector<DataSource> &sources, const std::string &current,
                                      std::string &chosen)>;
void SetPromptHook(PromptHook hook);
const PromptHook &GetPromptHook();

// Whether an engine, by its "DBMS Name", is of the family whose index names
// belong to their table and whose RENAME TABLE renames several tables in
// one step (MariaDB, MySQL).
bool RenamesTablesTogether(const bstr &dbmsName);

// ---- the providers of this layer ----
// "MSDASQL": ODBC data sources through unixODBC.
std::shared_ptr<Provider> MakeOdbcProvider();
// The providers of file databases, by the names ProviderForKind gives.
void RegisterFileProviders();
void RegisterStandardProviders();

// The provider a Jet-style connection string asks for: the file kind
// comes from its "Extended Properties" ("dBASE IV", "Paradox 5.x",
// "Excel 8.0", "HTML Import;..."), none meaning an Access database.
// Empty when the string names no Jet provider.
bstr JetProviderFor(const bstr &connectionString);

} // namespace ado

#endif
