// The data-object model over providers.
#include "platform/ado/ado.h"
#include "platform/ado/provider.h"
#include "platform/ado/rowspool.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <map>
#include <mutex>

namespace ado {

namespace {

// The flag after the code tells ComError whether a text comes with the failure. A call with a code
// alone passes false and an empty text, so the reader depends on ErrorMessage, which works from
// the code.
[[noreturn]] void fail(HRESULT hr, const char *what = nullptr) {
    throw ComError(hr, what != nullptr, u"ADODB", what ? Utf8ToWide(what) : bstr());
}

// The providers and the prompt hook live as long as the process, never
// destroyed: an object the exit's own clean-up destroys (a table written to
// a staged copy and put in place as it closes) may open a connection then,
// after records made later than it would have gone.
std::map<bstr, std::shared_ptr<Provider>> &registry() {
    static auto &r = *new std::map<bstr, std::shared_ptr<Provider>>();
    return r;
}

PromptHook &promptHook() {
    static auto &h = *new PromptHook();
    return h;
}

// One flag for each class, indexed by the integer value of ClassId and read by CreateInstance. Its
// length must keep step with kClassIds.
bool g_failCreation[6];

// Item i of a collection; a number outside it is the caller's error.
template <class T>
const T &itemAt(const std::vector<T> &items, long i) {
    // The size is cast to long so that the comparison stays signed. The index becomes a size_t
    // only after negative numbers are ruled out.
    if (i < 0 || i >= (long)items.size())
        fail((HRESULT)ADO_E_ITEMNOTFOUND);
    return items[(size_t)i];
}

// Runs a provider call for `conn`: a ProviderError fills its Errors.
template <class F>
auto withProvider(Connection &conn, F &&f) -> decltype(f()) {
    // Only a ProviderError is translated here; a ComError thrown inside the call passes through
    // untouched. Fail ends in a throw, so the catch needs no return value.
    try {
        return f();
    } catch (const ProviderError &e) {
        conn.Fail(e.hr, e.records, e.rowsBack);
    }
}

// A change to the catalog: the errors of an earlier call are cleared first.
template <class F>
void changeCatalog(Connection &conn, F &&f) {
    // Clearing must come before the call, because Fail fills the same collection when the provider
    // refuses. A closed connection is noticed only inside the call, by Session(), when the earlier
    // errors are already gone.
    conn.Errors()->Clear();
    withProvider(conn, [&] {
        f(conn.Session());
        return 0;
    });
}

} // namespace

// ---------------------------------------------------------------------------
// Result texts

std::string ResultMessage(HRESULT hr) {
    // HRESULT is signed while the codes are written as unsigned numbers, hence the cast. An
    // unlisted code gives an empty text, which tells ErrorMessage to build one from the number.
    switch ((uint32_t)hr) {
    case E_FAIL_:
        return "Unspecified error";
    case E_OUTOFMEMORY_:
        return "Not enough memory resources are available to complete this operation.";
    case DB_SEC_E_PERMISSIONDENIED:
        return "Permission denied.";
    case DB_E_CANCELED:
        return "Operation was canceled.";
    case ADO_E_ITEMNOTFOUND:
        return "Item cannot be found in the collection corresponding to the requested name or ordinal.";
    case ADO_E_OBJECTCLOSED:
        return "Operation is not allowed when the object is closed.";
    case ADO_E_OBJECTOPEN:
        return "Operation is not allowed when the object is open.";
    case ADO_E_PROVIDERNOTFOUND:
        return "Provider cannot be found. It may not be properly installed.";
    case ADO_E_ILLEGALOPERATION:
        return "Operation is not allowed in this context.";
    case ADO_E_NOCURRENTRECORD:
        return "Either BOF or EOF is True, or the current record has been deleted.";
    default:
        return std::string();
    }
}

std::string ComError::ErrorMessage() const {
    std::string m = ResultMessage(hr_);
    if (!m.empty())
        return m;
    char buf[64];
    uint32_t u = (uint32_t)hr_;
    // Codes in this range are shown by their distance from 0x80040200: 0x80040E14 gives 0xC14, so
    // the text is "IDispatch error #3092". A code outside it, such as 0x80070057, is printed in
    // hexadecimal as unknown.
    if (u >= 0x80040200u && u <= 0x8004FFFFu)
        snprintf(buf, sizeof buf, "IDispatch error #%d", (int)(u - 0x80040200u));
    else
        snprintf(buf, sizeof buf, "Unknown error 0x%0lX", (unsigned long)u);
    return buf;
}

// ---------------------------------------------------------------------------
// Providers and connection strings

void RegisterProvider(const bstr &name, std::shared_ptr<Provider> p) { registry()[name] = std::move(p); }
// Erases by the exact name, whereas FindProvider ignores case. Whoever still holds the shared
// pointer keeps the provider alive.
void UnregisterProvider(const bstr &name) { registry().erase(name); }

// The map is ordered by exact spelling, so a lookup that ignores case has to walk it. If two names
// differ only in case, the first in map order is found; null means none, and the callers turn that
// into ADO_E_PROVIDERNOTFOUND.
std::shared_ptr<Provider> FindProvider(const bstr &name) {
    for (auto &e : registry())
        if (EqualNoCase(e.first, name))
            return e.second;
    return nullptr;
}

void SetPromptHook(PromptHook hook) { promptHook() = std::move(hook); }
const PromptHook &GetPromptHook() { return promptHook(); }

namespace {

// Items split at ';'; each "key=value" with blanks around the key ignored.
// A value in double or single quotes (the quote doubled inside) may hold
// ';' and is given without its quotes. A value in braces (ODBC's form,
// "}}" a brace inside) may hold ';' too and is given as written.
template <class Visit>
void forEachItem(const bstr &s, Visit visit) {
    size_t start = 0;
    // The test is <= so that an empty item at the end is visited too: "a=1;" gives the ranges 0 to
    // 3 and 4 to 4. An end at the size of the string then sets start one past it and stops the
    // loop.
    while (start <= s.size()) {
        size_t eq = s.find(u'=', start);
        size_t end = s.find(u';', start);
        if (end == bstr::npos)
            end = s.size();
        // An '=' found behind the ';' belongs to a later item. In "A;B=1" the first item has its
        // end at 1 and finds '=' at 3, so its key is "A" and it has no value.
        if (eq != bstr::npos && eq > end)
            eq = bstr::npos;
        bstr key = s.substr(start, (eq == bstr::npos ? end : eq) - start);
        while (!key.empty() && key.front() == u' ')
            key.erase(0, 1);
        while (!key.empty() && key.back() == u' ')
            key.pop_back();
        bstr value;
        if (eq != bstr::npos) {
            size_t at = eq + 1;
            while (at < s.size() && s[at] == u' ')
                ++at;
            // The first character after the blanks decides the form of the value. Nothing after
            // the '=' gives a null character, which falls to the plain form with an empty value.
            char16_t q = at < s.size() ? s[at] : u'\0';
            if (q == u'{') {
                size_t j = at + 1;
                // Finds the closing brace, stepping over doubled ones. In "P={a;b}}c};Q=1" the
                // pair at 6 and 7 is skipped and the scan stops at 9.
                for (; j < s.size(); ++j) {
                    if (s[j] == u'}' && j + 1 < s.size() && s[j + 1] == u'}')
                        ++j;
                    else if (s[j] == u'}')
                        break;
                }
                // The ';' found earlier may lie inside the braces, so the search starts again at
                // the closing one. With no closing brace the item runs to the end of the string.
                end = s.find(u';', j < s.size() ? j : s.size());
                if (end == bstr::npos)
                    end = s.size();
                value = s.substr(eq + 1, end - eq - 1);
            } else if (q == u'"' || q == u'\'') {
                size_t j = at + 1;
                // A doubled quote adds one quote, and the two increments together step over the
                // pair: "a""b;c" within its quotes gives a"b;c. A single quote ends the value, and
                // what stands between it and the next ';' is dropped.
                for (; j < s.size(); ++j) {
                    if (s[j] != q)
                        value += s[j];
                    else if (j + 1 < s.size() && s[j + 1] == q)
                        value += s[j++];
                    else
                        break;
                }
                end = s.find(u';', j < s.size() ? j : s.size());
                if (end == bstr::npos)
                    end = s.size();
            } else {
                // A plain value keeps its blanks, so "A= 1" gives " 1"; only keys are trimmed.
                value = s.substr(eq + 1, end - eq - 1);
            }
        }
        // The visitor also gets the item's range in the string, so that WithoutItem can copy an
        // item with its quotes as written.
        visit(start, end, key, value);
        start = end + 1;
    }
}

} // namespace

// The first item with the key wins and later duplicates are ignored. An item without '=' still
// counts as found, with an empty value. When nothing matches, the caller's value is left as it
// was.
bool ConnectionItem(const bstr &s, const bstr &key, bstr &value) {
    bool found = false;
    forEachItem(s, [&](size_t, size_t, const bstr &k, const bstr &v) {
        if (!found && EqualNoCase(k, key)) {
            value = v;
            found = true;
        }
    });
    return found;
}

bstr WithoutItem(const bstr &s, const bstr &key) {
    bstr out;
    forEachItem(s, [&](size_t a, size_t b, const bstr &k, const bstr &) {
        // Drops every item with the key, duplicates included, and empty items as well. Removing C
        // from "A=1;;B='x;y';C=2" leaves "A=1;B='x;y'".
        if (EqualNoCase(k, key) || a == b)
            return;
        if (!out.empty())
            out += u';';
        out += s.substr(a, b - a);
    });
    return out;
}

// Copies the command in one pass, replacing each bracketed name by what quote makes of it. Text in
// single quotes is copied untouched, so a bracket inside a literal is not taken for a name; [a]]b]
// reaches quote as a]b.
bstr TranslateBrackets(const bstr &cmd, const std::function<bstr(const bstr &)> &quote) {
    bstr out;
    for (size_t i = 0; i < cmd.size();) {
        char16_t c = cmd[i];
        if (c == u'\'') {
            size_t j = i + 1;
            while (j < cmd.size()) {
                if (cmd[j] == u'\'' && j + 1 < cmd.size() && cmd[j + 1] == u'\'')
                    j += 2;
                else if (cmd[j] == u'\'')
                    break;
                else
                    ++j;
            }
            // For a literal that is never closed j is the size of the command: append stops at the
            // end of the text by itself, and i lands one past it, which ends the loop.
            out.append(cmd, i, j + 1 - i);
            i = j + 1;
        } else if (c == u'[') {
            bstr name;
            size_t j = i + 1;
            bool closed = false;
            while (j < cmd.size()) {
                if (cmd[j] == u']' && j + 1 < cmd.size() && cmd[j + 1] == u']') {
                    name += u']';
                    j += 2;
                } else if (cmd[j] == u']') {
                    closed = true;
                    break;
                } else {
                    name += cmd[j++];
                }
            }
            // A ProviderError and not a ComError, so a caller has to run this inside withProvider,
            // as Connection::Execute does, for the failure to reach Errors.
            if (!closed)
                throw ProviderError{(HRESULT)DB_E_ERRORSINCOMMAND, {}};
            out += quote(name);
            i = j + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bstr UnbracketName(const bstr &name) {
    // Only a name with both outer brackets is changed; anything else comes back as given. The size
    // test keeps a lone "[" from being cut, while "[]" gives an empty name.
    if (name.size() < 2 || name.front() != u'[' || name.back() != u']')
        return name;
    bstr inner = name.substr(1, name.size() - 2), out;
    // Copies the first ']' of a doubled pair and skips the second, so "[a]]b]" becomes "a]b". A
    // single ']' inside is kept.
    for (size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == u']' && i + 1 < inner.size() && inner[i + 1] == u']')
            ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Collections of errors and properties

ErrorPtr Errors::Item(long i) const { return itemAt(items_, i); }

void Property::put_Value(const Variant &v) {
    if (refusesSet_)
        throw ComError((HRESULT)DB_E_ERRORSINCOMMAND, true, u"Provider", u"Property value refused: " + name_);
    value_ = v;
}

PropertyPtr Properties::Item(long i) const { return itemAt(items_, i); }

// Gives null for an unknown name, where Item by name fails instead; Connection::Open relies on the
// null for an absent property.
PropertyPtr Properties::Find(const bstr &name) const {
    for (auto &p : items_)
        if (EqualNoCase(p->Name(), name))
            return p;
    return nullptr;
}

// A property of the same name, case ignored, is replaced at its place in the list. Opening a
// connection again therefore renews what the provider told instead of listing it twice.
void Properties::Put(PropertyPtr p) {
    for (auto &e : items_)
        if (EqualNoCase(e->Name(), p->Name())) {
            e = std::move(p);
            return;
        }
    items_.push_back(std::move(p));
}

PropertyPtr Properties::Item(const bstr &name) const {
    PropertyPtr p = Find(name);
    if (!p)
        fail((HRESULT)ADO_E_ITEMNOTFOUND);
    return p;
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection() : properties_(std::make_shared<ado::Properties>()), errors_(std::make_shared<ado::Errors>()) {
    // Open reads this property back and hands it to the provider, so a caller who wants a prompt
    // has to change it before opening.
    properties_->Add(std::make_shared<Property>(u"Prompt", adInteger, Variant::I4(adPromptNever)));
}

Connection::~Connection() = default;

// Puts all the records into Errors, while the exception carries the source and description of the
// first one only. With no records the exception says that it has no text.
void Connection::Fail(HRESULT hr, const std::vector<ErrorRecord> &records, long rowsBack) {
    rowsAfterRefused_ = rowsBack;
    errors_->Clear();
    for (auto &r : records)
        errors_->Add(r);
    bstr src, desc;
    if (!records.empty()) {
        src = records[0].source;
        desc = records[0].description;
    }
    throw ComError(hr, !records.empty(), src, desc);
}

void Connection::Open(const bstr &cs, const bstr &, const bstr &, long) {
    if (session_)
        fail((HRESULT)ADO_E_OBJECTOPEN);
    // An empty argument keeps the string set earlier, so a closed connection can be opened again
    // without repeating it.
    if (!cs.empty())
        connectionString_ = cs;
    errors_->Clear();
    std::shared_ptr<ado::Provider> p = FindProvider(provider_);
    // Goes through Fail rather than the plain fail, so that the missing provider also appears as a
    // record in Errors.
    if (!p)
        Fail((HRESULT)ADO_E_PROVIDERNOTFOUND,
             {ErrorRecord{(int32_t)ADO_E_PROVIDERNOTFOUND, 0, u"", u"ADODB.Connection",
                          u"Provider cannot be found. It may not be properly installed.", u"", 0}});
    long prompt = adPromptNever;
    PropertyPtr pp = properties_->Find(u"Prompt");
    // Only a 32-bit integer is accepted as the prompt mode; a value of another type leaves it at
    // adPromptNever.
    if (pp && pp->Value().vt == VT_I4)
        prompt = pp->Value().v.i4;
    // The assignment happens only when the provider returns, so a refused open leaves the
    // connection closed.
    session_ = withProvider(*this, [&] { return p->open(connectionString_, prompt); });
    // What the provider tells of the database, read-only.
    std::vector<PropertySpec> told;
    // The session already exists here. If asking for its properties fails, it is dropped before
    // the error goes on, so that a failed Open does not leave the connection open.
    try {
        told = withProvider(*this, [&] { return session_->connectionProperties(); });
    } catch (...) {
        session_.reset();
        throw;
    }
    for (auto &spec : told)
        properties_->Put(std::make_shared<Property>(spec.name, spec.type, spec.value, true));
}

void Connection::Close() {
    if (!session_)
        fail((HRESULT)ADO_E_OBJECTCLOSED);
    session_.reset();
}

ProviderSession &Connection::Session() {
    if (!session_)
        fail((HRESULT)ADO_E_OBJECTCLOSED);
    return *session_;
}

RecordsetPtr Connection::Execute(const bstr &command, long *affected, long) {
    ProviderSession &s = Session();
    errors_->Clear();
    // The brackets are translated inside withProvider because TranslateBrackets can throw a
    // ProviderError of its own. The count reaches the caller only on success, and no recordset is
    // ever returned.
    long n = withProvider(*this, [&] {
        bstr text = TranslateBrackets(command, [&](const bstr &name) { return s.quoteName(name); });
        return s.execute(text);
    });
    if (affected)
        *affected = n;
    return nullptr;
}

void Connection::BeginTrans() {
    changeCatalog(*this, [](ProviderSession &s) { s.beginTransaction(); });
}

void Connection::CommitTrans() {
    changeCatalog(*this, [](ProviderSession &s) { s.commitTransaction(); });
}

void Connection::RollbackTrans() {
    changeCatalog(*this, [](ProviderSession &s) { s.rollbackTransaction(); });
}

// A call of the open session beyond ADO's own, its failure in Errors.
template <class F>
auto sessionCall(Connection &conn, F &&f) -> decltype(f(conn.Session())) {
    // The session is taken before the errors are cleared, so a call on a closed connection fails
    // with the earlier errors still listed; changeCatalog does it the other way round.
    ProviderSession &s = conn.Session();
    conn.Errors()->Clear();
    return withProvider(conn, [&] { return f(s); });
}

bool Connection::LockTable(const bstr &table) {
    return sessionCall(*this, [&](ProviderSession &s) { return s.lockTable(table); });
}

void Connection::UnlockTable(const bstr &table) {
    sessionCall(*this, [&](ProviderSession &s) {
        s.unlockTable(table);
        return 0;
    });
}

std::vector<bstr> Connection::ReferencingTables(const bstr &table) {
    return sessionCall(*this, [&](ProviderSession &s) { return s.referencingTables(table); });
}

bstr Connection::EngineWithoutTransactions(const bstr &table) {
    return sessionCall(*this, [&](ProviderSession &s) { return s.engineWithoutTransactions(table); });
}

void Connection::BoundWaits(long seconds, std::function<void(const std::string &)> tell) {
    sessionCall(*this, [&](ProviderSession &s) {
        // The function is moved out of the captured parameter, which holds because sessionCall
        // runs this lambda once and before it returns.
        s.boundWaits(seconds, std::move(tell));
        return 0;
    });
}

bstr Connection::TableNote(const bstr &table) {
    return sessionCall(*this, [&](ProviderSession &s) { return s.tableNote(table); });
}

bool Connection::MarkTable(const bstr &table, const bstr &note) {
    return sessionCall(*this, [&](ProviderSession &s) { return s.markTable(table, note); });
}

bstr Connection::SchemaOf(const bstr &table) {
    return sessionCall(*this, [&](ProviderSession &s) { return s.schemaOf(table); });
}

long Connection::CountRows(const bstr &table) {
    return sessionCall(*this, [&](ProviderSession &s) { return s.countRows(table); });
}

void Connection::HoldInserts() {
    sessionCall(*this, [&](ProviderSession &s) {
        s.holdInserts();
        return 0;
    });
}

void ProviderSession::noTransactions() {
    // Thrown as a ProviderError with one record, so that withProvider hands the caller the text
    // and the state HYC00 through Errors.
    throw ProviderError{(HRESULT)E_FAIL_,
                        {ErrorRecord{(int32_t)E_FAIL_, 0, u"HYC00", u"", u"Transactions are not kept here.", u"", 0}}};
}

// ---------------------------------------------------------------------------
// Recordset

Recordset::Recordset() : fields_(std::shared_ptr<Fields>(new Fields(this))) {}
Recordset::~Recordset() = default;

void Recordset::requireOpen() const {
    if (!open_)
        fail((HRESULT)ADO_E_OBJECTCLOSED);
}

void Recordset::Open(const bstr &source, const ConnectionPtr &conn, CursorType cursor, LockType, long options) {
    if (open_)
        fail((HRESULT)ADO_E_OBJECTOPEN);
    // The source is a table's name, never a command: only adCmdTable or the unspecified -1 is
    // taken.
    if (!conn || (options != adCmdTable && options != -1))
        fail((HRESULT)ADO_E_ILLEGALOPERATION);
    ProviderSession &s = conn->Session();
    conn->Errors()->Clear();
    bstr table = UnbracketName(source);
    // The three steps fill members directly, but open_ is set only after all have succeeded, so a
    // failure leaves the set closed. The rows are counted before the cursor opens, so the count
    // can prove too high; currentRow corrects it.
    withProvider(*conn, [&] {
        TableDef def = s.describeTable(table);
        columns_ = def.columns;
        count_ = s.countRows(table);
        rows_ = s.openRows(table);
        // Added after the clearing above, so the warnings stay in Errors although the open
        // succeeds.
        for (auto &w : def.warnings)
            conn->Errors()->Add(w);
        return 0;
    });
    conn_ = conn;
    table_ = table;
    // Every kind but static becomes forward-only. Moving treats both alike, since currentRow never
    // asks for the kind; ColumnsInfo does.
    cursor_ = cursor == adOpenStatic ? adOpenStatic : adOpenForwardOnly;
    open_ = true;
    pos_ = 0; // the first record; with none, BOF and EOF together
    // cursorPos_ is the number of the last row read from the provider, -1 before the first.
    // Reading forward from it is cheap; going behind it needs the spool or a new cursor.
    cursorPos_ = -1;
    adding_ = false;
    row_.clear();
    // rowPos_ names the row held in row_. The mark for none is -2 because pos_ itself can be -1,
    // before the first record, and must not match it.
    rowPos_ = -2;
    spool_.reset();
}

void Recordset::Close() {
    requireOpen();
    // All of the set's own state is cleared before the provider is called, so the set is closed
    // even when closeTable fails.
    open_ = false;
    adding_ = false;
    rows_.reset();
    row_.clear();
    rowPos_ = -2;
    spool_.reset();
    // Closed whatever the provider says; a failure to complete the
    // table's files is still the caller's to hear.
    ConnectionPtr conn = std::move(conn_);
    // The set has already let go of its connection here, and one closed in the meantime is passed
    // over without an error.
    if (conn && conn->State())
        withProvider(*conn, [&] {
            conn->Session().closeTable(table_);
            return 0;
        });
}

bool Recordset::EOF_() const {
    requireOpen();
    return pos_ >= count_;
}

bool Recordset::BOF() const {
    requireOpen();
    // An empty set stands at 0 with a count of 0, so this is true together with EOF_.
    return pos_ < 0 || count_ == 0;
}

long Recordset::RecordCount() const {
    requireOpen();
    return count_;
}

// The row held is kept while the set stands on it; once the set leaves
// it, coming back reads it again.
void Recordset::moved() {
    if (pos_ != rowPos_)
        rowPos_ = -2;
}

void Recordset::MoveFirst() {
    requireOpen();
    adding_ = false;
    pos_ = 0;
    moved();
}

void Recordset::MoveLast() {
    requireOpen();
    adding_ = false;
    pos_ = count_ > 0 ? count_ - 1 : 0;
    moved();
}

void Recordset::MoveNext() {
    requireOpen();
    // From the last record the step to count_ is allowed and makes EOF true; only a further step
    // fails. From -1 it leads to the first record.
    if (pos_ >= count_)
        fail((HRESULT)ADO_E_NOCURRENTRECORD);
    adding_ = false;
    ++pos_;
    moved();
}

void Recordset::MovePrevious() {
    requireOpen();
    if (pos_ < 0)
        fail((HRESULT)ADO_E_NOCURRENTRECORD);
    adding_ = false;
    --pos_;
    moved();
}

void Recordset::Move(long n) {
    requireOpen();
    adding_ = false;
    long to = pos_ + n;
    // A jump too far stops just outside the records instead of failing: among 10 rows, Move(5)
    // from 8 ends at 10, which is EOF, and Move(-20) ends at -1, which is BOF.
    if (to < -1)
        to = -1;
    if (to > count_)
        to = count_;
    pos_ = to;
    moved();
}

void Recordset::reopenCursor() {
    ProviderSession &s = conn_->Session();
    // The old cursor is replaced only when the new one has been made. If openRows fails, rows_ and
    // cursorPos_ still belong together.
    withProvider(*conn_, [&] {
        rows_ = s.openRows(table_);
        return 0;
    });
    cursorPos_ = -1;
}

// Gives the row at pos_ from the cheapest source that has it: the row already held, the spool, or
// the provider's cursor read forward. Moving never reads anything, so the cost and errors of
// reading show up here.
const std::vector<Variant> &Recordset::currentRow() {
    if (pos_ < 0 || pos_ >= count_)
        fail((HRESULT)ADO_E_NOCURRENTRECORD);
    if (rowPos_ == pos_)
        return row_;
    // row_ is about to be overwritten. Forgetting its number first keeps a failure halfway from
    // passing off a half-read row as the current one.
    rowPos_ = -2;
    // A spool is started together with a cursor at the table's start, so it holds each row from 0
    // to cursorPos_.
    if (spool_ && pos_ <= cursorPos_) {
        if (spool_->Read(pos_, row_, rowErrors_)) {
            rowPos_ = pos_;
            rowSpooled_ = true;
            // Every row is kept: the provider's cursor, and what its driver
            // holds for it, can go.
            if (rows_ && cursorPos_ == count_ - 1)
                rows_.reset();
            return row_;
        }
        spool_.reset(); // the work file failed: the provider reads again
    }
    // A first pass forward keeps no rows. After reading 0 to 4, a step back to 2 reads 0, 1 and 2
    // again into a spool, and a further step back to 1 comes from that spool, so the table is not
    // read again for each step.
    if (pos_ <= cursorPos_ || !rows_) {
        // Back: the table from its start again, as it is now, keeping
        // every row it reads for the next step back.
        reopenCursor();
        spool_ = RowSpool::Make();
    }
    rowSpooled_ = false;
    // The cursor only goes forward, so the rows between are read into the same row_ and
    // overwritten. They must still pass through the spool, whose rows have to be complete and in
    // order.
    while (cursorPos_ < pos_) {
        bool got = withProvider(*conn_, [&] { return rows_->next(row_); });
        // With 10 rows counted and the cursor ending after row 6, count_ becomes 7 and pos_ 7: the
        // set stands at EOF and the caller is told there is no current record.
        if (!got) {
            // The table lost rows since it was counted.
            count_ = cursorPos_ + 1;
            pos_ = count_;
            fail((HRESULT)ADO_E_NOCURRENTRECORD);
        }
        ++cursorPos_;
        // The errors of single values are stored with the row, since the cursor will have moved on
        // when the row is read back.
        if (spool_ && !spool_->Append(row_, [&](size_t column) { return rows_->valueErrors(column); }))
            spool_.reset(); // no room: a later step back reads the table again
    }
    rowPos_ = pos_;
    return row_;
}

std::vector<ErrorRecord> Recordset::valueErrors(size_t column) const {
    // For a row from the spool the cursor stands elsewhere or is gone, so the errors saved with
    // the row are used. Only a row just read may ask rows_.
    if (rowSpooled_)
        return column < rowErrors_.size() ? rowErrors_[column] : std::vector<ErrorRecord>();
    return rows_->valueErrors(column);
}

// A value made empty (as Variant() is) with its text's room kept.
static void clearKeepingRoom(Variant &v) {
    // Each member is reset by hand because assigning a fresh Variant could give up the string's
    // buffer, which clear() leaves in place for the next text.
    v.vt = VT_EMPTY;
    v.v = {};
    v.str.clear();
    v.array.reset();
    v.lbound = 0;
}

void Recordset::AddNew() {
    requireOpen();
    // pos_ is left alone, so CancelUpdate has only to drop this flag to stand on the former record
    // again.
    adding_ = true;
    // No values, each text's room kept for the next record's (PutText).
    if (newRow_.size() != columns_.size())
        newRow_.assign(columns_.size(), Variant());
    for (Variant &v : newRow_)
        clearKeepingRoom(v);
    // Marks the columns that get a value. Update needs it to tell a column never set from one set
    // to an empty value.
    given_.assign(columns_.size(), false);
}

void Recordset::Update() {
    requireOpen();
    if (!adding_)
        return;
    ProviderSession &s = conn_->Session();
    conn_->Errors()->Clear();
    withProvider(*conn_, [&] {
        // A provider that can leaves the columns no value was set for to
        // the table's own defaults (a sequence, a generated value).
        size_t given = (size_t)std::count(given_.begin(), given_.end(), true);
        // The whole row is sent when no column or every column was set, or when the provider
        // cannot take a part. With columns 0 and 2 of three set, a provider that can is given just
        // those two and fills in the third itself.
        if (given == 0 || given == columns_.size() || !s.takesSomeColumns()) {
            s.insertRow(table_, columns_, newRow_);
            return 0;
        }
        // (The columns of one record are those of the next, as a rule.)
        if (someOf_ != given_) {
            // The chosen column definitions are kept from record to record and copied again only
            // when another set of columns is filled. The values are collected anew each time, in
            // the same column order, so that both lists pair up.
            someOf_ = given_;
            someColumns_.clear();
            for (size_t i = 0; i < columns_.size(); ++i)
                if (given_[i])
                    someColumns_.push_back(columns_[i]);
        }
        someValues_.clear();
        for (size_t i = 0; i < columns_.size(); ++i)
            if (given_[i])
                someValues_.push_back(std::move(newRow_[i]));
        s.insertRow(table_, someColumns_, someValues_);
        return 0;
    });
    // A refused insert throws before this point: the set is then still adding, and its count and
    // position are unchanged.
    adding_ = false;
    // The new record is the last one; the cursor will find it when asked.
    ++count_;
    pos_ = count_ - 1;
    moved();
}

void Recordset::CancelUpdate() {
    requireOpen();
    adding_ = false;
}

EditMode Recordset::GetEditMode() const {
    requireOpen();
    return adding_ ? adEditAdd : adEditNone;
}

std::vector<RowsetColumn> Recordset::ColumnsInfo() const {
    requireOpen();
    std::vector<RowsetColumn> out;
    // A static cursor shows an unnamed 4-byte binary column ahead of the table's own, so there the
    // first field has index 1 and not 0.
    if (cursor_ == adOpenStatic)
        out.push_back(RowsetColumn{bstr(), adBinary, 4});
    for (auto &c : columns_)
        out.push_back(RowsetColumn{c.name, c.type, c.definedSize});
    return out;
}

long Fields::Count() const {
    rs_->requireOpen();
    return (long)rs_->columns_.size();
}

FieldPtr Fields::Item(long i) const {
    rs_->requireOpen();
    if (i < 0 || i >= (long)rs_->columns_.size())
        fail((HRESULT)ADO_E_ITEMNOTFOUND);
    return FieldPtr(new Field(rs_, i));
}

bstr Field::Name() const { return rs_->columns_[(size_t)index_].name; }
DataType Field::Type() const { return rs_->columns_[(size_t)index_].type; }
long Field::DefinedSize() const { return rs_->columns_[(size_t)index_].definedSize; }

Variant Field::Value() const {
    rs_->requireOpen();
    // While a record is being added, the fields show its values so far and not those of the record
    // the set stands on.
    if (rs_->adding_)
        return rs_->newRow_[(size_t)index_];
    const std::vector<Variant> &row = rs_->currentRow();
    const Variant &v = row[(size_t)index_];
    // A value the provider could not deliver is held in the row as an error code. It fails only
    // when this field is asked for, so the other fields of the row stay readable.
    if (v.vt == VT_ERROR)
        rs_->conn_->Fail(v.v.scode, rs_->valueErrors((size_t)index_));
    return v;
}

// Looks only at the row already held: it reads nothing and does not fail on a closed set. For a
// row not yet read the answer is false, so it means something only after a value of that row was
// asked for.
bool Field::Undelivered() const {
    const Recordset &r = *rs_;
    return r.open_ && !r.adding_ && r.pos_ >= 0 && r.pos_ < r.count_ && r.rowPos_ == r.pos_ &&
           (size_t)index_ < r.row_.size() && r.row_[(size_t)index_].vt == VT_ERROR;
}

void Field::put_Value(const Variant &value) { rs_->PutValue(index_, value); }

void Recordset::PutValue(long index, Variant value) {
    requireOpen();
    if (index < 0 || index >= (long)columns_.size())
        fail((HRESULT)ADO_E_ITEMNOTFOUND);
    if (!adding_)
        fail((HRESULT)ADO_E_ILLEGALOPERATION);
    ProviderSession &s = conn_->Session();
    conn_->Errors()->Clear();
    // The provider judges the value before it is stored, so a refusal leaves the column's earlier
    // value and its mark in given_ as they were.
    withProvider(*conn_, [&] {
        s.checkValue(table_, columns_, (size_t)index, value);
        return 0;
    });
    newRow_[(size_t)index] = std::move(value);
    given_[(size_t)index] = true;
}

void Recordset::PutText(long index, std::string_view cp1252) {
    requireOpen();
    if (index < 0 || index >= (long)columns_.size())
        fail((HRESULT)ADO_E_ITEMNOTFOUND);
    if (!adding_)
        fail((HRESULT)ADO_E_ILLEGALOPERATION);
    // Made in the room of a text given before (a text and nothing else);
    // the value it replaces leaves its own text's room for the next.
    Variant &v = spareText_;
    v.vt = VT_BSTR;
    AssignWide(v.str, cp1252);
    ProviderSession &s = conn_->Session();
    conn_->Errors()->Clear();
    withProvider(*conn_, [&] {
        s.checkValue(table_, columns_, (size_t)index, v);
        return 0;
    });
    Variant &to = newRow_[(size_t)index];
    // The column's old text is emptied first and then swapped with the new one, so spareText_ ends
    // up with an empty string and the old buffer. This comes after the check, so a refused text
    // changes nothing in the record.
    clearKeepingRoom(to);
    to.vt = VT_BSTR;
    to.str.swap(v.str);
    given_[(size_t)index] = true;
}

// ---------------------------------------------------------------------------
// Catalog

Connection &Catalog::Conn() const {
    if (!conn_)
        fail((HRESULT)ADO_E_OBJECTCLOSED);
    return *conn_;
}

void Catalog::put_ActiveConnection(const ConnectionPtr &conn) {
    // Null is allowed and detaches the catalog; a connection that is given must be open.
    if (conn && !conn->State())
        fail((HRESULT)ADO_E_OBJECTCLOSED);
    conn_ = conn;
    // The cached list was read through the former connection, so the next GetTables has to ask
    // again.
    tables_.reset();
}

TablesPtr Catalog::GetTables() {
    Connection &c = Conn();
    if (tables_)
        return tables_;
    auto t = std::make_shared<Tables>();
    t->catalog_ = shared_from_this();
    std::vector<TableEntry> list = withProvider(c, [&] { return c.Session().listTables(); });
    for (auto &e : list) {
        auto tab = std::make_shared<Table>();
        tab->name_ = e.name;
        tab->type_ = e.type;
        tab->catalog_ = shared_from_this();
        // Marks the table as one the database has, so that its columns and indexes are fetched by
        // load() when first asked for. Listing the tables thus describes none of them.
        tab->stored_ = true;
        t->items_.push_back(tab);
    }
    tables_ = t;
    return t;
}

ConnectionPtr Catalog::Create(const bstr &cs) {
    auto conn = std::make_shared<Connection>();
    bstr prov;
    // JetProviderFor may choose another provider for this string; its empty answer means that the
    // name in the string stands.
    if (ConnectionItem(cs, u"Provider", prov))
        conn->put_Provider(JetProviderFor(cs).empty() ? prov : JetProviderFor(cs));
    std::shared_ptr<Provider> p = FindProvider(conn->Provider());
    if (!p)
        conn->Fail((HRESULT)ADO_E_PROVIDERNOTFOUND, {});
    // The database must exist before the connection opens it, and the connection must be open
    // before put_ActiveConnection accepts it.
    withProvider(*conn, [&] {
        p->createDatabase(cs);
        return 0;
    });
    conn->Open(cs);
    put_ActiveConnection(conn);
    return conn;
}

long Tables::Count() const { return (long)items_.size(); }

TablePtr Tables::Item(long i) const { return itemAt(items_, i); }

// Table names are compared exactly, while Columns::Item ignores case.
TablePtr Tables::Item(const bstr &name) const {
    for (auto &t : items_)
        if (t->name_ == name)
            return t;
    fail((HRESULT)ADO_E_ITEMNOTFOUND);
}

void Tables::Append(const TablePtr &table) {
    CatalogPtr cat = catalog_.lock();
    Connection &c = cat->Conn();
    TableDef def;
    def.name = table->name_;
    def.note = table->note_;
    // A table not yet stored is not loaded from the provider, so these are the columns and indexes
    // the caller appended.
    for (auto &col : table->GetColumns()->items_)
        def.columns.push_back(col->Definition());
    for (auto &ix : table->GetIndexes()->items_)
        def.indexes.push_back(ix->Definition());
    changeCatalog(c, [&](ProviderSession &s) { s.createTable(def); });
    // The warnings are fetched after changeCatalog, which cleared Errors on its way in, and so
    // remain for the caller to read.
    for (ErrorRecord &w : c.Session().takeCreationWarnings())
        c.Errors()->Add(w);
    table->stored_ = true;
    // What the provider made of it (the indexes it keeps) is read back
    // when next asked for, not taken from what was asked.
    table->loaded_ = false;
    table->catalog_ = cat;
    items_.push_back(table);
}

void Tables::Delete(const bstr &name) {
    CatalogPtr cat = catalog_.lock();
    Connection &c = cat->Conn();
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->name_ == name) {
            // The provider drops the table first. If it refuses, the exception leaves the table in
            // the list.
            changeCatalog(c, [&](ProviderSession &s) { s.dropTable(name); });
            items_.erase(items_.begin() + (long)i);
            return;
        }
    fail((HRESULT)ADO_E_ITEMNOTFOUND);
}

Table::Table() : columns_(std::make_shared<Columns>()), indexes_(std::make_shared<Indexes>()) {
    // The lists point back at their table so that an Append to a stored table can reach the
    // database. An index's own column list gets no owner, so appending there only records a name.
    columns_->owner_ = this;
    indexes_->owner_ = this;
}

Connection &Table::conn() const {
    // The table does not keep its catalog alive; once that is gone, calls that need the database
    // fail as on a closed object.
    CatalogPtr cat = catalog_.lock();
    if (!cat)
        fail((HRESULT)ADO_E_OBJECTCLOSED);
    return cat->Conn();
}

void Table::load() {
    // Does nothing for a table still being put together, whose columns exist only here, nor for
    // one already read. Clearing loaded_, as Tables::Append does, makes the next access read it
    // again.
    if (!stored_ || loaded_)
        return;
    Connection &c = conn();
    TableDef def = withProvider(c, [&] { return c.Session().describeTable(name_); });
    // For providers whose catalog goes by name the columns are sorted without regard to case.
    // Indexes refer to columns by name, so the new order does not disturb them.
    if (def.catalogByName)
        std::stable_sort(def.columns.begin(), def.columns.end(), [](const ColumnDef &a, const ColumnDef &b) {
            std::string x = ToNarrow(a.name), y = ToNarrow(b.name);
            return strcasecmp(x.c_str(), y.c_str()) < 0;
        });
    // The existing lists are emptied and refilled rather than replaced, so a caller who holds one
    // sees the new content. The definition has arrived by now, so a failed call loses nothing.
    columns_->items_.clear();
    for (auto &cd : def.columns) {
        auto col = std::make_shared<Column>();
        col->def_ = cd;
        col->props_ = std::make_shared<Properties>();
        for (auto &p : cd.properties)
            col->props_->Add(std::make_shared<Property>(p.name, p.type, p.value, p.refusesSet));
        columns_->items_.push_back(col);
    }
    indexes_->items_.clear();
    for (auto &id : def.indexes) {
        auto ix = std::make_shared<Index>();
        ix->put_Name(id.name);
        ix->put_PrimaryKey(id.primaryKey);
        ix->put_Unique(id.unique);
        ix->put_IndexNulls(id.indexNulls);
        // An index's columns carry a name and nothing else; type and size are found in the table's
        // own columns.
        for (auto &cn : id.columns) {
            auto col = std::make_shared<Column>();
            col->def_.name = cn;
            ix->GetColumns()->items_.push_back(col);
        }
        indexes_->items_.push_back(ix);
    }
    // Set last, so that a load that failed is tried again at the next access.
    loaded_ = true;
}

ColumnsPtr Table::GetColumns() {
    load();
    return columns_;
}

IndexesPtr Table::GetIndexes() {
    load();
    return indexes_;
}

PropertiesPtr Column::GetProperties() {
    if (!props_)
        fail((HRESULT)ADO_E_ILLEGALOPERATION); // no provider yet
    return props_;
}

void Column::put_ParentCatalog(const CatalogPtr &cat) {
    if (!cat)
        return;
    Connection &c = cat->Conn();
    // A new column has no properties until a catalog is given, because the open session supplies
    // them. Giving a catalog again replaces the set and any values put into it.
    std::vector<PropertySpec> specs = withProvider(c, [&] { return c.Session().newColumnProperties(); });
    props_ = std::make_shared<Properties>();
    for (auto &p : specs)
        props_->Add(std::make_shared<Property>(p.name, p.type, p.value, p.refusesSet));
}

ColumnDef Column::Definition() const {
    ColumnDef d = def_;
    // The properties are taken from props_, where the caller's changes are, and not from the copy
    // in def_.
    d.properties.clear();
    if (props_)
        for (long i = 0; i < props_->Count(); ++i) {
            PropertyPtr p = props_->Item(i);
            d.properties.push_back(PropertySpec{p->Name(), p->Type(), p->Value(), false});
        }
    return d;
}

ColumnPtr Columns::Item(long i) const { return itemAt(items_, i); }

ColumnPtr Columns::Item(const bstr &name) const {
    for (auto &c : items_)
        if (EqualNoCase(c->Name(), name))
            return c;
    fail((HRESULT)ADO_E_ITEMNOTFOUND);
}

void Columns::Append(const ColumnPtr &column, DataType type, long size) {
    // Type and size go into the column before Definition() copies them for the provider. On a
    // stored table the provider adds the column first, and it is listed only if that succeeds; on
    // a new one it waits for Tables::Append.
    column->def_.type = type;
    column->def_.definedSize = size;
    if (owner_ && owner_->stored_)
        changeCatalog(owner_->conn(), [&](ProviderSession &s) { s.addColumn(owner_->name_, column->Definition()); });
    items_.push_back(column);
}

void Columns::Append(const bstr &name, DataType type, long size) {
    auto col = std::make_shared<Column>();
    col->def_.name = name;
    Append(col, type, size);
}

Index::Index() : columns_(std::make_shared<Columns>()) {}

IndexDef Index::Definition() const {
    IndexDef d;
    d.name = name_;
    for (long i = 0; i < columns_->Count(); ++i)
        d.columns.push_back(columns_->Item(i)->Name());
    d.primaryKey = primaryKey_;
    d.unique = unique_;
    d.indexNulls = indexNulls_;
    return d;
}

IndexPtr Indexes::Item(long i) const { return itemAt(items_, i); }

void Indexes::Append(const IndexPtr &index) {
    // As with columns, a stored table's index is made in the database before it is listed, while a
    // new table's index is only listed until the table is created.
    if (owner_ && owner_->stored_)
        changeCatalog(owner_->conn(), [&](ProviderSession &s) { s.addIndex(owner_->name_, index->Definition()); });
    items_.push_back(index);
}

// ---------------------------------------------------------------------------
// The factory

namespace {

// The order must follow the integer values of ClassId, as ClassIdText picks the entry by them.
const char *const kClassIds[6] = {
    "{6E1B7A40-2C55-4B0E-9A51-0C3D8F21A001}", "{6E1B7A40-2C55-4B0E-9A51-0C3D8F21A002}",
    "{6E1B7A40-2C55-4B0E-9A51-0C3D8F21A003}", "{6E1B7A40-2C55-4B0E-9A51-0C3D8F21A004}",
    "{6E1B7A40-2C55-4B0E-9A51-0C3D8F21A005}", "{6E1B7A40-2C55-4B0E-9A51-0C3D8F21A006}",
};

} // namespace

const char *ClassIdText(ClassId id) { return kClassIds[(int)id]; }

void FailCreation(ClassId id, bool f) { g_failCreation[(int)id] = f; }

// The shared_ptr<void> remembers how to destroy the real object, but its type is lost to the
// caller, who must cast back to exactly the class the id names. A null result stands for a class
// that cannot be created.
std::shared_ptr<void> CreateInstance(ClassId id) {
    if (g_failCreation[(int)id])
        return nullptr;
    switch (id) {
    case ClassId::Connection:
        return std::make_shared<Connection>();
    case ClassId::Recordset:
        return std::make_shared<Recordset>();
    case ClassId::Catalog:
        return std::make_shared<Catalog>();
    case ClassId::Table:
        return std::make_shared<Table>();
    case ClassId::Column:
        return std::make_shared<Column>();
    case ClassId::Index:
        return std::make_shared<Index>();
    }
    return nullptr;
}

} // namespace ado
