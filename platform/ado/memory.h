// A provider that keeps its databases in memory, for tests: schemas are
// scripted (tables of any type text, columns with any provider properties,
// indexes), rows are plain values, and any operation can be made to fail
// with a chosen result code and error record (a Jet error number in the
// SQL state, an ODBC result code, ...).  Commands understood: the two key
// statements of the ADO driver, CREATE TABLE n (k CHAR(n) PRIMARY KEY) and
// ALTER TABLE n ADD k CHAR(n) DEFAULT '' PRIMARY KEY, with names quoted in
// double quotes; every command is recorded in `commands`.
#ifndef PLATFORM_ADO_MEMORY_H
#define PLATFORM_ADO_MEMORY_H

#include "platform/ado/provider.h"

#include <map>

namespace ado {

class MemoryProvider : public Provider {
public:
    struct Table {
        TableDef def;
        std::vector<std::vector<Variant>> rows;
    };
    struct Database {
        std::vector<Table> tables;
        Table *find(const bstr &name);
    };
    // Operations that can fail: "open", "create", "tables", "describe",
    // "createTable", "dropTable", "addColumn", "addIndex", "rows", "count",
    // "check" (a value set into `column`), "insert", "execute", "value"
    // (reading `column` of the row numbered `row`, 0-based).
    struct Fault {
        std::string op;
        HRESULT hr = (HRESULT)E_FAIL_;
        std::vector<ErrorRecord> records;
        bstr table;       // empty: any
        long column = -1; // "check" and "value"
        long row = -1;    // "value"
        int times = -1;   // -1: always
    };

    // Databases by the connection string's "Data Source" item (else "DSN").
    std::map<bstr, Database> databases;
    std::vector<Fault> faults;
    std::vector<bstr> commands;
    long lastPrompt = 0;
    // Rows its cursors have delivered, and cursors opened.
    long rowsRead = 0;
    long cursorsOpened = 0;
    // What its sessions tell of the database as connection properties.
    std::vector<PropertySpec> properties;

    Database &db(const bstr &name) { return databases[name]; }
    void fail(Fault f) { faults.push_back(std::move(f)); }
    // An error record as the Jet engine gives it: its number in SQLState.
    static ErrorRecord Jet(long number, const std::string &text = "Jet error");
    // An error record of the ODBC provider with the result code hr.
    static ErrorRecord Odbc(HRESULT hr, const std::string &text = "ODBC error");

    std::unique_ptr<ProviderSession> open(const bstr &connectionString, long prompt) override;
    void createDatabase(const bstr &connectionString) override;

    // Raises the first matching fault, if any (used by the sessions).
    void trip(const std::string &op, const bstr &table = bstr(), long column = -1, long row = -1);
};

} // namespace ado

#endif
