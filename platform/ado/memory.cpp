// The in-memory provider for tests.
#include "platform/ado/memory.h"

#include <cstdlib>

namespace ado {

// Keeps whole databases as vectors of tables and rows and serves them through the provider
// interface, so that callers run without a real engine. open() looks a database up by its
// connection string and returns a session that holds references to the provider and that database,
// so both must outlive it. The session's operations first call trip(), which throws a scripted
// fault when one matches, and then read or change the tables directly, without transactions.
// Cursors copy rows out one at a time and report faults on single values beside the row. Commands
// go through a small parser that accepts two key statements and refuses the rest.
MemoryProvider::Table *MemoryProvider::Database::find(const bstr &name) {
    for (auto &t : tables)
        if (t.def.name == name)
            return &t;
    return nullptr;
}

// The number goes in twice: as text in the SQL state and negated in the native error, so 3024
// gives "3024" and -3024. The result code is E_FAIL_ whatever the number.
ErrorRecord MemoryProvider::Jet(long number, const std::string &text) {
    ErrorRecord r;
    r.number = (int32_t)E_FAIL_;
    r.sqlState = Utf8ToWide(std::to_string(number));
    r.source = u"Microsoft JET Database Engine";
    r.description = Utf8ToWide(text);
    r.nativeError = -(int32_t)number;
    return r;
}

// The SQL state is HY000 whatever `hr` is; a test that needs another state changes the returned
// record.
ErrorRecord MemoryProvider::Odbc(HRESULT hr, const std::string &text) {
    ErrorRecord r;
    r.number = hr;
    r.sqlState = u"HY000";
    r.source = u"Microsoft OLE DB Provider for ODBC Drivers";
    r.description = Utf8ToWide(text);
    return r;
}

// Only the first match in the order of `faults` is thrown. An operation that passes no table,
// column or row leaves the defaults, so a fault that names one of these never matches it:
// "execute" passes no table, for example.
void MemoryProvider::trip(const std::string &op, const bstr &table, long column, long row) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        Fault &f = *it;
        if (f.op != op || (!f.table.empty() && f.table != table) || (f.column >= 0 && f.column != column) ||
            (f.row >= 0 && f.row != row) || f.times == 0)
            continue;
        // Copied first, because the erase below destroys the fault that `f` refers to.
        Fault copy = f;
        // A fault with `times` 2 goes to 1 at its first match, then to 0 and out of the list at
        // its second. A negative count is never lowered, so that fault stays.
        if (f.times > 0 && --f.times == 0)
            faults.erase(it);
        throw ProviderError{copy.hr, copy.records};
    }
}

namespace {

[[noreturn]] void refuse(HRESULT hr, const char16_t *state, const bstr &text) {
    ErrorRecord r;
    r.number = hr;
    r.sqlState = state;
    r.source = u"Memory";
    r.description = text;
    throw ProviderError{hr, {r}};
}

[[noreturn]] void noTable(const bstr &name) { refuse((HRESULT)DB_E_NOTABLE, u"42S02", u"no such table: " + name); }

[[noreturn]] void badCommand(const bstr &cmd) {
    refuse((HRESULT)DB_E_ERRORSINCOMMAND, u"42000", u"cannot run: " + cmd);
}

// A tiny reader of the two key statements.
struct Reader {
    const bstr &s;
    size_t i = 0;
    void blanks() {
        while (i < s.size() && s[i] == u' ')
            ++i;
    }
    // Skips blanks, then compares exactly, case included. On a mismatch only the blanks are
    // consumed, and a text with fewer characters left than `w` does not match.
    bool word(const char16_t *w) {
        blanks();
        size_t n = bstr(w).size();
        if (s.compare(i, n, w) != 0)
            return false;
        i += n;
        return true;
    }
    // Undoes quoteName(): a doubled quote inside the name gives one quote, so "a""b" reads as a"b.
    // False without an opening quote or when the closing one is absent.
    bool name(bstr &out) {
        blanks();
        out.clear();
        if (i >= s.size() || s[i] != u'"')
            return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] == u'"' && i + 1 < s.size() && s[i + 1] == u'"') {
                out += u'"';
                ++i;
            } else if (s[i] == u'"') {
                ++i;
                return true;
            } else {
                out += s[i];
            }
        }
        return false;
    }
    // False when no digit stands at the position; `n` is then 0.
    bool number(long &n) {
        blanks();
        size_t st = i;
        n = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9')
            n = n * 10 + (s[i++] - u'0');
        return i > st;
    }
    bool end() {
        blanks();
        return i == s.size();
    }
};

class MemorySession : public ProviderSession {
public:
    MemorySession(MemoryProvider &p, MemoryProvider::Database &db) : p_(p), db_(db) {}

    // Quotes inside the name are doubled, which Reader::name() reads back when the name returns in
    // a command.
    bstr quoteName(const bstr &name) override {
        bstr out = u"\"";
        for (char16_t c : name) {
            out += c;
            if (c == u'"')
                out += c;
        }
        return out + u"\"";
    }

    std::vector<PropertySpec> connectionProperties() override { return p_.properties; }

    std::vector<TableEntry> listTables() override {
        p_.trip("tables");
        std::vector<TableEntry> out;
        for (auto &t : db_.tables)
            out.push_back(TableEntry{t.def.name, t.def.type});
        return out;
    }

    MemoryProvider::Table &table(const bstr &name) {
        MemoryProvider::Table *t = db_.find(name);
        if (!t)
            noTable(name);
        return *t;
    }

    TableDef describeTable(const bstr &name) override {
        p_.trip("describe", name);
        return table(name).def;
    }

    std::vector<PropertySpec> newColumnProperties() override {
        return {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(false), false},
                PropertySpec{u"Nullable", adBoolean, Variant::Bool(true), false},
                PropertySpec{u"Jet OLEDB:Allow Zero Length", adBoolean, Variant::Bool(false), false},
                PropertySpec{u"Seed", adInteger, Variant::I4(1), false},
                PropertySpec{u"Increment", adInteger, Variant::I4(1), false}};
    }

    // The fault is tried before anything changes, so a scripted failure leaves the database as it
    // was. A name already present is refused as a bad command.
    void createTable(const TableDef &def) override {
        p_.trip("createTable", def.name);
        if (db_.find(def.name))
            badCommand(u"table exists: " + def.name);
        db_.tables.push_back(MemoryProvider::Table{def, {}});
    }

    void dropTable(const bstr &name) override {
        p_.trip("dropTable", name);
        for (auto it = db_.tables.begin(); it != db_.tables.end(); ++it)
            if (it->def.name == name) {
                db_.tables.erase(it);
                // Leaves at once, since the erase has made the iterator invalid.
                return;
            }
        noTable(name);
    }

    void addColumn(const bstr &name, const ColumnDef &c) override {
        p_.trip("addColumn", name);
        MemoryProvider::Table &t = table(name);
        t.def.columns.push_back(c);
        // Rows already stored get a Null for the new column, so that each keeps one value more, in
        // step with the definition.
        for (auto &r : t.rows)
            r.push_back(Variant::Null());
    }

    void addIndex(const bstr &name, const IndexDef &ix) override {
        p_.trip("addIndex", name);
        table(name).def.indexes.push_back(ix);
    }

    class Cursor : public RowCursor {
    public:
        Cursor(MemoryProvider &p, MemoryProvider::Table &t) : p_(p), t_(t) {}
        bool next(std::vector<Variant> &row) override {
            // `at_` is the row last given, -1 before the first. With two rows the calls give rows
            // 0 and 1, and the third finds 2 >= 2 and ends. The size is read at each call, so rows
            // inserted meanwhile are delivered too.
            if (at_ + 1 >= (long)t_.rows.size())
                return false;
            ++at_;
            ++p_.rowsRead;
            row = t_.rows[(size_t)at_];
            // Clears the previous row's errors, so valueErrors() speaks only of the row last
            // delivered.
            errors_.assign(row.size(), {});
            for (size_t c = 0; c < row.size(); ++c) {
                try {
                    // A fault on one value is caught here and does not end the read: that value
                    // becomes an error variant in the caller's copy, its records wait for
                    // valueErrors(), and the stored row is untouched.
                    p_.trip("value", t_.def.name, (long)c, at_);
                } catch (const ProviderError &e) {
                    row[c] = Variant::Error(e.hr);
                    errors_[c] = e.records;
                }
            }
            return true;
        }
        std::vector<ErrorRecord> valueErrors(size_t c) override {
            return c < errors_.size() ? errors_[c] : std::vector<ErrorRecord>();
        }

    private:
        MemoryProvider &p_;
        MemoryProvider::Table &t_;
        long at_ = -1;
        std::vector<std::vector<ErrorRecord>> errors_;
    };

    std::unique_ptr<RowCursor> openRows(const bstr &name) override {
        p_.trip("rows", name);
        ++p_.cursorsOpened;
        return std::make_unique<Cursor>(p_, table(name));
    }

    long countRows(const bstr &name) override {
        p_.trip("count", name);
        return (long)table(name).rows.size();
    }

    // The table is looked up before the fault is tried, so an unknown table is refused without
    // using up one of the fault's times.
    void checkValue(const bstr &name, const std::vector<ColumnDef> &, size_t column, const Variant &) override {
        table(name);
        p_.trip("check", name, (long)column);
    }

    // The values are stored as given; neither the column list nor the table's indexes are
    // consulted.
    void insertRow(const bstr &name, const std::vector<ColumnDef> &, const std::vector<Variant> &values) override {
        p_.trip("insert", name);
        table(name).rows.push_back(values);
    }

    long execute(const bstr &cmd) override {
        // Recorded before the fault and the parsing, so that commands that fail appear in the list
        // too.
        p_.commands.push_back(cmd);
        p_.trip("execute");
        Reader r{cmd};
        bstr tname, cname;
        long size = 0;
        if (r.word(u"CREATE TABLE ") && r.name(tname) && r.word(u"(") && r.name(cname) && r.word(u"CHAR(") &&
            r.number(size) && r.word(u")") && r.word(u"PRIMARY KEY") && r.word(u")") && r.end()) {
            if (db_.find(tname))
                badCommand(cmd);
            TableDef def;
            def.name = tname;
            def.columns.push_back(ColumnDef{cname, adVarChar, size, 0, {}});
            def.indexes.push_back(IndexDef{u"PrimaryKey", {cname}, true, true, adIndexNullsDisallow});
            db_.tables.push_back(MemoryProvider::Table{def, {}});
            return 0;
        }
        // A second reader starts again from the beginning, as the first stopped wherever its
        // pattern broke off. name() and number() reset their outputs, so nothing of the first
        // attempt remains.
        Reader a{cmd};
        if (a.word(u"ALTER TABLE ") && a.name(tname) && a.word(u"ADD ") && a.name(cname) && a.word(u"CHAR(") &&
            a.number(size) && a.word(u")") && a.word(u"DEFAULT ''") && a.word(u"PRIMARY KEY") && a.end()) {
            MemoryProvider::Table &t = table(tname);
            t.def.columns.push_back(ColumnDef{cname, adVarChar, size, 0, {}});
            t.def.indexes.push_back(IndexDef{u"PrimaryKey", {cname}, true, true, adIndexNullsDisallow});
            // Existing rows take the empty text that the statement's DEFAULT '' asks for, not the
            // Null that addColumn() gives.
            for (auto &row : t.rows)
                row.push_back(Variant::Str(u""));
            return 0;
        }
        badCommand(cmd);
    }

private:
    MemoryProvider &p_;
    MemoryProvider::Database &db_;
};

bstr databaseName(const bstr &cs) {
    bstr name;
    if (!ConnectionItem(cs, u"Data Source", name))
        ConnectionItem(cs, u"DSN", name);
    return name;
}

} // namespace

std::unique_ptr<ProviderSession> MemoryProvider::open(const bstr &cs, long prompt) {
    // Set before the fault is tried, so a test sees the prompt mode of a failed open as well.
    lastPrompt = prompt;
    trip("open");
    bstr name = databaseName(cs);
    // Uses find() rather than an index into the map, which would create the missing database
    // instead of refusing it.
    auto it = databases.find(name);
    if (it == databases.end()) {
        ErrorRecord r = Jet(3024, "Could not find file '" + WideToUtf8(name) + "'.");
        throw ProviderError{(HRESULT)E_FAIL_, {r}};
    }
    // The session keeps a reference to the map's element, which stays valid while other databases
    // are added.
    return std::make_unique<MemorySession>(*this, it->second);
}

void MemoryProvider::createDatabase(const bstr &cs) {
    trip("create");
    // Indexing the map makes an empty database where there is none; one that exists keeps its
    // tables.
    databases[databaseName(cs)];
}

} // namespace ado
