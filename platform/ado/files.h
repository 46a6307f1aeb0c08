// Helpers shared by the providers of file databases (dBase and Paradox
// directories, Access, Excel and HTML files): the engine's error records,
// the data source of a connection string, table names kept inside their
// directory, and the conversions of values to stored forms.
#ifndef PLATFORM_ADO_FILES_H
#define PLATFORM_ADO_FILES_H

#include "platform/ado/provider.h"

#include <map>
#include <string>
#include <vector>

namespace ado {

// The source every file provider names in its error records; the error's
// number travels in the SQL state, as the driver's error tests expect.
extern const char16_t *const kJetSource;

ErrorRecord JetRecord(long number, const std::string &text);
[[noreturn]] void JetFail(long number, const std::string &text);
// A value that does not fit its field, or is of another kind.
[[noreturn]] void FieldTooSmall(const std::string &field);
[[noreturn]] void TypeMismatch(const std::string &field);
// A record whose key an index that takes each key once already holds.
[[noreturn]] void DuplicateKey();
// The column types that hold text.
bool IsTextType(DataType t);

// Jet numbers the file providers raise.
enum : long {
    JET_FILE_NOT_FOUND = 3024,
    JET_WRITE_FAILED = 3026, // the disk refused a write: its reason is in the text
    JET_READ_ONLY = 3027,
    JET_NOT_A_PASSWORD = 3031, // protected by a password not given, or encrypted beyond reading
    JET_TABLE_EXISTS = 3010,
    JET_DUPLICATE_KEY = 3022,
    JET_INVALID_PATH = 3044,
    JET_NO_TABLE = 3078,
    JET_BAD_NAME = 3125,
    JET_FIELD_TOO_SMALL = 3163,
    JET_BAD_FORMAT = 3343,
    JET_OVERFLOW = 3349,
    JET_TYPE_MISMATCH = 3464,
    JET_INDEX_UNUSABLE = 3800, // an index file that cannot be read or kept
    JET_INDEX_STALE = 3801,    // an index that may lack the records added last
    JET_SECONDARY_UNUSABLE = 3802, // a secondary index that cannot be read
    JET_INDEX_NOT_MADE = 3803, // an index asked of a new table that was not made
};

// File and table names cross as the bytes the driver holds: Windows-1252
// widened, so ToNarrow gives the file system's bytes back.
// The "Data Source" item of a connection string (a file or a directory).
std::string DataSourceOf(const bstr &connectionString);

// A table name that names a file: refused when it could leave the
// directory or name no file (empty, a separator, a NUL, "." or "..").
std::string CheckedTableName(const bstr &name);
// The file "<dir>/<name><ext>" as the directory holds it, matched
// literally and without regard to case; "" when there is none.
std::string FindTableFile(const std::string &dir, const std::string &name, const std::string &ext);
// The file beside a table file with the table's name and another ending
// ("<dir>/<table>.mb" beside "<dir>/<table>.db"), found as FindTableFile finds it.
std::string FindBesideTable(const std::string &tablePath, const std::string &ext);
// The error of a value whose memo the table's memo file does not give.
ErrorRecord MemoUnreadable(const std::string &field, unsigned long record, const std::string &tablePath);
// The error of a value that is none of its field's kind ("a date"): the
// bytes stored, when they are text, are named.
ErrorRecord NotAValueOfItsKind(const std::string &field, unsigned long record, const std::string &stored,
                               const char *kind);
// The names of the tables of a directory: its files ending in `ext`
// (without regard to case), without that ending, in name order.
std::vector<std::string> TablesIn(const std::string &dir, const std::string &ext);
// The endings of the files that make up one table ("?" stands for any
// character): its data, memo blocks, indexes and settings.
extern const std::vector<std::string> kDbaseFamily;
extern const std::vector<std::string> kParadoxFamily;
// Deletes the files of one table, whose file is (or was) `tableFile`:
// "<name>.<ext>" for the endings of its family, the name compared
// literally and without regard to case, so a name holding '*' or '?'
// reaches no other table's files, and other files of the same name (a
// "<name>.csv" beside it) stay; nor do those of a table whose name differs
// from it in case only (OwnerTableFile).
void RemoveTableFiles(const std::string &dir, const std::string &name, const std::string &tableFile,
                      const std::vector<std::string> &family);
// Fails with Jet 3044 unless `dir` is a directory.
void RequireDirectory(const std::string &dir);

// A value as the text a file stores: Windows-1252 bytes for texts, the
// shortest digits that read back as the same number (RealText), dates as
// their parts.
// `ok` false when the value is no number (for the numeric forms). A text
// is a number as PlainNumber reads it; one that reads as two numbers is
// refused naming `field` when one is given.
bool VariantNumber(const Variant &v, double &out, const std::string &field = "");
bool VariantInteger(const Variant &v, int64_t &out, const std::string &field = "");
// A number as the digits of a field with `decimals` places ("-1234.50"):
// every digit a text gives, the places beyond rounded half away from zero;
// false when it is no number, or has a fraction and the field none.
bool FixedDigits(const Variant &v, int decimals, std::string &out, const std::string &field);
// `dayGiven`: whether the value names a day (not a time alone).
bool VariantDate(const Variant &v, double &out, bool *dayGiven = nullptr);
// A logical: true, yes, on, T, Y and .T. (in either case) are true; false,
// no, off, F, N and .F. false; a number is true when it is not zero.
bool VariantBool(const Variant &v, bool &out);
// How a number's text reads in the user's form: a sign, digits, and an
// exponent; the locale's thousands separator between groups of three
// digits of the whole part, and one decimal point: the locale's or '.'.
// A comma the locale gives no part is either, where only one reading
// fits ("1,000,000", "12,5"). `plain` is then the number in the C form;
// a text that reads as two numbers ("1,000" as 1 or 1000) is Ambiguous.
// `point` and `thousands` stand for the locale's marks when given.
enum class NumberText { Plain, NotANumber, Ambiguous };
// A number as a file stores it, in the C form whatever the locale: digits,
// a sign, a point and an exponent, and nothing else (no hexadecimal, no
// "nan"); false when the text is no such number.
bool StoredDecimal(const std::string &text, double &out);
NumberText PlainNumber(const std::string &text, std::string &plain, const char *point = nullptr,
                       const char *thousands = nullptr);
std::string VariantBytes(const Variant &v);
// A value given to a date, time or time-stamp field: its day (days since
// 30 December 1899; a time alone has day 0) and the milliseconds of its
// time of day.  Refused, naming the field, when it is no date, lies
// outside the years 1 to 9999, or holds what the field would lose: a time
// of day where the field keeps days alone (`times` false), a day other
// than day 0 where it keeps times alone (`days` false).
struct FieldDate {
    long day;
    long ms;
    double date;   // the value as given
    bool dayGiven; // a day was named (30 December 1899 too), not a time alone
};
FieldDate DateForField(const Variant &v, const std::string &field, bool days, bool times);
// A worksheet's number as text: a whole number as its digits; any other
// the shortest text that reads back as the same double, without an
// exponent where the plain form has at most 15 digits or RealText is
// plain.
std::string WorksheetNumber(double d);

// A table file read by offset, its size known at opening, so that every
// place a header names can be checked against the file before it is read.
class ByteFile {
public:
    ByteFile() = default;
    ~ByteFile();
    ByteFile(const ByteFile &) = delete;
    ByteFile &operator=(const ByteFile &) = delete;
    bool open(const std::string &path); // false when it cannot be opened
    bool isOpen() const { return fd_ >= 0; }
    unsigned long long size() const { return size_; }
    // Exactly `n` bytes at `at`; false when the file holds fewer.
    bool read(unsigned long long at, void *out, size_t n) const;
    // Takes the file's size again: a writer adding records in place writes
    // them before the header counts them, so the size taken after the
    // header was read holds every record it counts.
    void refresh();

private:
    int fd_ = -1;
    unsigned long long size_ = 0;
};

// What a file is at one moment: which file the name leads to, its size
// and its last change. A session that keeps a file's contents in memory
// (a workbook, a page) compares it before it answers from them, and reads
// the file again when another writer has changed it since.
struct FileMark {
    unsigned long long dev = 0, ino = 0, size = 0;
    long long changed = 0; // nanoseconds
    bool exists = false;
    static FileMark of(const std::string &path);
    // Whether `path` now holds another file, or the file changed, since
    // this mark; a file that went counts as unchanged (the session writes
    // it anew from what it holds).
    bool replacedAt(const std::string &path) const {
        FileMark now = of(path);
        return now.exists && now != *this;
    }
    bool operator==(const FileMark &o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && changed == o.changed;
    }
    bool operator!=(const FileMark &o) const { return !(*this == o); }
};

// Whether a writer of another process holds the table whose file is
// `path` (a table of a folder database, its ending `ending`) at this moment;
// with `self`, a writer of this process counts too.
bool TableWrittenNow(const std::string &path, const std::string &ending, bool self = false);

// The bytes of a text in a Windows code page (437, 850, 866, 1250-1258,
// ...) as UTF-16; 0 and 1252 are Windows-1252 as ToWide reads it.
bstr FromCodePage(const std::string &bytes, int codePage);
// The code pages the system's converter lacks (620 Mazovia, 895
// Kamenicky, 10006 Macintosh Greek): true with the text converted.
bool OwnCodePage(int codePage, const std::string &bytes, bstr &out);
// A text as the bytes of a code page; false when a character has no
// place in it.
bool ToCodePage(const bstr &text, int codePage, std::string &out);
// The same for a character set by its converter's name; "" is
// Windows-1252, and so is a name the converter does not know (as
// FromCharset reads it).
bool ToCharset(const bstr &text, const std::string &name, std::string &out);
// Refuses a text with a letter the code page `codePage` (its number or
// name) has no place for, naming the field.
[[noreturn]] void NoPlaceInCodePage(const std::string &field, const std::string &codePage);
// The converter's name of a Windows code page number.
std::string IconvName(int codePage);
// The same for a character set by its iconv name; "" is Windows-1252.
bstr FromCharset(const std::string &bytes, const std::string &name);

// A session of a database that this system reads but does not write:
// every change is refused with the engine's read-only error.
class ReadOnlySession : public ProviderSession {
public:
    std::vector<PropertySpec> newColumnProperties() override { return {}; }
    void createTable(const TableDef &) override { refuse(); }
    void dropTable(const bstr &) override { refuse(); }
    void addColumn(const bstr &, const ColumnDef &) override { refuse(); }
    void addIndex(const bstr &, const IndexDef &) override { refuse(); }
    void insertRow(const bstr &, const std::vector<ColumnDef> &, const std::vector<Variant> &) override { refuse(); }
    long execute(const bstr &) override { refuse(); }
    bstr quoteName(const bstr &name) override { return u"[" + name + u"]"; }
    [[noreturn]] static void refuse();
};

// A database that is a directory holding one file per table (dBase,
// Paradox): the table list, the files' paths, dropping a table, and the
// file that records are added to, kept open between inserts and closed
// before anything else reads the directory, and when its table is closed.
template <class File>
class DirectorySession : public ProviderSession {
public:
    DirectorySession(std::string dir, std::string ext, std::string kind, const std::vector<std::string> &family)
        : dir_(std::move(dir)), ext_(std::move(ext)), kind_(std::move(kind)), family_(family) {}

    std::vector<TableEntry> listTables() override {
        flush();
        std::vector<TableEntry> out;
        for (auto &n : TablesIn(dir_, ext_))
            out.push_back(TableEntry{ToWide(n), u"TABLE"});
        return out;
    }
    void dropTable(const bstr &table) override {
        flush();
        std::string name = CheckedTableName(table);
        std::string path = pathOf(table); // a missing table is an error
        RemoveTableFiles(dir_, name, path, family_);
        dropped()[dir_] = path;
    }
    void addIndex(const bstr &, const IndexDef &) override {} // no index files are kept
    void closeTable(const bstr &table) override {
        if (writer_ && writerTable_ == table)
            flush();
    }
    long execute(const bstr &) override { JetFail(JET_BAD_NAME, "Commands are not understood by " + kind_ + " tables."); }
    bstr quoteName(const bstr &name) override { return u"[" + name + u"]"; }

protected:
    virtual std::unique_ptr<File> openFile(const std::string &path, bool write) = 0;

    std::string pathOf(const bstr &table) {
        std::string name = CheckedTableName(table);
        std::string p = FindTableFile(dir_, name, ext_);
        if (p.empty())
            JetFail(JET_NO_TABLE, "The Microsoft Jet database engine could not find the object '" + name + "'.");
        return p;
    }
    // Where a new table's file goes; refused when the table exists. A
    // table whose name differs from this one in case only is this one,
    // unless the table of this very name was dropped last in the folder (a
    // table made anew is dropped first, also by another session of the
    // folder): the other then stays, and the new file takes the dropped
    // one's name.
    std::string newPath(const bstr &table) {
        flush();
        std::string name = CheckedTableName(table);
        std::string found = FindTableFile(dir_, name, ext_), last;
        auto it = dropped().find(dir_);
        if (it != dropped().end()) {
            last = it->second;
            dropped().erase(it);
        }
        if (!found.empty()) {
            if (last.empty() || stemOf(last) != name || stemOf(found) == name)
                JetFail(JET_TABLE_EXISTS, "Table '" + name + "' already exists.");
            return last;
        }
        return dir_ + "/" + name + ext_;
    }
    std::unique_ptr<File> reader(const bstr &table) {
        flush();
        return openFile(pathOf(table), false);
    }
    File &writer(const bstr &table) {
        if (!writer_ || writerTable_ != table) {
            flush();
            writer_ = openFile(pathOf(table), true);
            writerTable_ = table;
        }
        return *writer_;
    }
    // Ends the writes of the open writer; what its files could not take is
    // thrown here, once.
    void flush() {
        std::unique_ptr<File> w = std::move(writer_);
        if (w)
            finish(*w);
    }
    // Completes a writer's files before it goes (a kind that writes through
    // at every insert has nothing left to do); throws what failed.
    virtual void finish(File &) {}

    std::string dir_, ext_, kind_;
    const std::vector<std::string> &family_;

private:
    // A file's name without its folder and ending.
    static std::string stemOf(const std::string &path) {
        std::string n = path.substr(path.rfind('/') + 1);
        return n.substr(0, n.rfind('.'));
    }

    // The file of the table dropped last in each folder, until a table is
    // made there.
    static std::map<std::string, std::string> &dropped() {
        // Kept to the process's end: a table may close as the process exits.
        static auto &files = *new std::map<std::string, std::string>();
        return files;
    }

    std::unique_ptr<File> writer_;
    bstr writerTable_;
};

// The provider of such directories: the data source must be a directory.
template <class Session>
class DirectoryProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &cs, long) override {
        std::string dir = DataSourceOf(cs);
        RequireDirectory(dir);
        return std::make_unique<Session>(dir.empty() ? "." : dir);
    }
    void createDatabase(const bstr &) override { ReadOnlySession::refuse(); }
};

// A cursor over rows already read into memory.
class VectorCursor : public RowCursor {
public:
    explicit VectorCursor(std::vector<std::vector<Variant>> rows) : rows_(std::move(rows)) {}
    bool next(std::vector<Variant> &row) override {
        if (at_ >= rows_.size())
            return false;
        row = rows_[at_++];
        return true;
    }

private:
    std::vector<std::vector<Variant>> rows_;
    size_t at_ = 0;
};

// The provider names the driver's connection strings select.
std::shared_ptr<Provider> MakeDbaseProvider();
std::shared_ptr<Provider> MakeParadoxProvider();
std::shared_ptr<Provider> MakeHtmlProvider();
std::shared_ptr<Provider> MakeExcelProvider();
std::shared_ptr<Provider> MakeAccessProvider();

} // namespace ado

#endif
