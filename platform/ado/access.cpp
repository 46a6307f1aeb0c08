// Access databases (.mdb, .accdb: Jet 3, Jet 4 and ACE) through libmdb,
// read-only.  The catalog lists a table's columns by name while its
// records keep the design order; dates, money and floating numbers are
// decoded from the bytes the file stores, memo texts read whole through
// their chain of pages, the other values from libmdb's text of them.
//
// libmdb trusts the file: on a damaged one it can loop for ever, grow
// without end or read past its buffers.  So a file is first checked
// against its page size, then read once through in a child process under
// a limit of time and memory; only a file that reads through cleanly
// there is read here.  Nothing libmdb writes reaches the terminal: its
// warnings go to the diagnostic log, and the dumps of damaged structures
// it prints on standard output are dropped.
#include "platform/ado/files.h"

#include "util/diag.h"

#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The address sanitizer reserves far more address space than any limit
// here allows; gcc says it is on by __SANITIZE_ADDRESS__, clang by
// __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ACCESS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ACCESS_UNDER_ASAN)
#define ACCESS_UNDER_ASAN 1
#endif
#ifndef ACCESS_UNDER_ASAN
#define ACCESS_UNDER_ASAN 0
#endif
#if ACCESS_UNDER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace ado {

namespace {

// The most a bound text value holds; memo texts are read whole apart
// from it.
constexpr size_t kBindSize = 65536;

// Warnings libmdb writes that mean the file's bytes are not all there or
// not what its structures say: a file that gives them loses data.
const char *const kDamageWarnings[] = {"beyond EOF", "Unable to read page", "Invalid data location",
                                       "Unrecognized format", "Unknown row offset", "Could not read"};

// libmdb's warnings to standard error, lines of text, into the
// diagnostic log (at most a screenful of them per piece of work).
void logWarnings(const std::string &text) {
    size_t lines = 0, at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at && ++lines <= 40)
            DIAG_Printf(0, "libmdb: %s", text.substr(at, end - at).c_str());
        at = end + 1;
    }
    if (lines > 40)
        DIAG_Printf(0, "libmdb: %zu more lines of warnings", lines - 40);
}

// Points descriptor `fd` at /dev/null; false when it cannot.
bool toNowhere(int fd) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool ok = null >= 0 && dup2(null, fd) >= 0;
    if (null >= 0)
        close(null);
    return ok;
}

// While it lives, what is written to standard error goes to a memory file
// and from there to the diagnostic log, and what is written to standard
// output goes nowhere.
class QuietOutput {
public:
    QuietOutput() {
        fflush(stdout);
        fflush(stderr);
        savedOut_ = dup(1);
        if (savedOut_ >= 0 && !toNowhere(1)) {
            close(savedOut_);
            savedOut_ = -1;
        }
        fd_ = memfd_create("libmdb-warnings", MFD_CLOEXEC);
        savedErr_ = fd_ >= 0 ? dup(2) : -1;
        if (savedErr_ < 0 || dup2(fd_, 2) < 0)
            closeErr();
    }
    ~QuietOutput() {
        fflush(stdout);
        fflush(stderr);
        if (savedOut_ >= 0) {
            dup2(savedOut_, 1);
            close(savedOut_);
        }
        if (savedErr_ < 0)
            return;
        dup2(savedErr_, 2);
        std::string text;
        char buf[4096];
        lseek(fd_, 0, SEEK_SET);
        for (ssize_t n; text.size() < (1u << 20) && (n = read(fd_, buf, sizeof buf)) > 0;)
            text.append(buf, (size_t)n);
        closeErr();
        logWarnings(text);
    }
    QuietOutput(const QuietOutput &) = delete;
    QuietOutput &operator=(const QuietOutput &) = delete;

private:
    void closeErr() {
        if (savedErr_ >= 0)
            close(savedErr_);
        if (fd_ >= 0)
            close(fd_);
        savedErr_ = fd_ = -1;
    }
    int fd_ = -1, savedErr_ = -1, savedOut_ = -1;
};

struct MdbCloser {
    void operator()(MdbHandle *h) const {
        if (h)
            mdb_close(h);
    }
};
using MdbPtr = std::unique_ptr<MdbHandle, MdbCloser>;

struct TableCloser {
    void operator()(MdbTableDef *t) const {
        if (t)
            mdb_free_tabledef(t);
    }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableCloser>;

MdbColumn *columnAt(MdbTableDef *t, unsigned i) { return (MdbColumn *)g_ptr_array_index(t->columns, i); }

bool jet3(MdbHandle *h) { return h->f->jet_version == MDB_VER_JET3; }

// The "Large Number" column of later Access versions, which libmdb does
// not name: a signed 64-bit integer of 8 bytes, low byte first.
constexpr int kLargeNumber = 0x13;

DataType columnType(const MdbColumn &c) {
    switch (c.col_type) {
    case MDB_BOOL: return adBoolean;
    case MDB_BYTE: return adUnsignedTinyInt;
    case MDB_INT: return adSmallInt;
    case MDB_LONGINT: return adInteger;
    case MDB_MONEY: return adCurrency;
    case MDB_FLOAT: return adSingle;
    case MDB_DOUBLE: return adDouble;
    case MDB_DATETIME: return adDate;
    case MDB_BINARY: return adVarBinary;
    case MDB_TEXT: return adVarWChar;
    case MDB_OLE: return adLongVarBinary;
    case MDB_MEMO: return adLongVarWChar;
    case MDB_REPID: return adGUID;
    case MDB_NUMERIC: return adNumeric;
    case kLargeNumber: return adBigInt;
    default: return adVariant;
    }
}

// A column's size as the catalog gives it: the value's bytes for fixed
// types, the characters of a text.
long fixedSize(int type, int textSize) {
    switch (type) {
    case MDB_BOOL: return 2;
    case MDB_BYTE: return 1;
    case MDB_INT: return 2;
    case MDB_LONGINT: return 4;
    case MDB_FLOAT: return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case kLargeNumber: return 8;
    case MDB_REPID: return 16;
    default: return textSize;
    }
}

bool propIs(const MdbColumn *c, const char *key, bool fallback) {
    const char *v = c->props ? mdb_col_get_prop(c, key) : nullptr;
    if (!v)
        return fallback;
    return strcasecmp(v, "yes") == 0 || strcasecmp(v, "true") == 0 || strcmp(v, "1") == 0;
}

// A value from its bytes in the page that libmdb read the row from.
template <class T>
bool raw(MdbHandle *h, const MdbColumn *c, T &out) {
    if (c->cur_value_len != (int)sizeof(T) || c->cur_value_start < 0 ||
        (size_t)c->cur_value_start + sizeof(T) > sizeof h->pg_buf)
        return false;
    memcpy(&out, h->pg_buf + c->cur_value_start, sizeof(T)); // little-endian, as the file
    return true;
}

// Money as its text ("-12.3400") read exactly into ten-thousandths.
bool moneyText(const char *s, int64_t &out) {
    bool neg = *s == '-';
    if (neg || *s == '+')
        ++s;
    int64_t whole = 0, frac = 0;
    int digits = 0, fd = 0;
    for (; *s >= '0' && *s <= '9'; ++s, ++digits)
        whole = whole * 10 + (*s - '0');
    if (*s == '.')
        for (++s; *s >= '0' && *s <= '9'; ++s)
            if (fd < 4) {
                frac = frac * 10 + (*s - '0');
                ++fd;
            }
    if (*s || digits == 0 || digits > 15)
        return false;
    while (fd++ < 4)
        frac *= 10;
    out = (whole * 10000 + frac) * (neg ? -1 : 1);
    return true;
}

// A memo's whole text: its bytes from the row's page, or along its chain
// of pages, converted as libmdb converts texts.  The chain is followed no
// further than the file is long.  False when it cannot be read.
bool memoText(MdbHandle *h, MdbColumn *c, off_t fileSize, std::string &out) {
    if (c->cur_value_len < MDB_MEMO_OVERHEAD || c->cur_value_start < 0 ||
        (size_t)c->cur_value_start + (size_t)c->cur_value_len > sizeof h->pg_buf)
        return false;
    std::vector<char> field(h->pg_buf + c->cur_value_start, h->pg_buf + c->cur_value_start + c->cur_value_len);
    std::vector<char> chunk(MDB_PGSIZE);
    std::string bytes;
    void *bound = c->bind_ptr;
    int *boundLen = c->len_ptr;
    c->bind_ptr = chunk.data();
    c->len_ptr = nullptr;
    bool ok = true;
    for (size_t n = mdb_ole_read(h, c, field.data(), chunk.size()); n > 0; n = mdb_ole_read_next(h, c, field.data())) {
        if (n > chunk.size() || bytes.size() + n > (size_t)fileSize) {
            ok = false;
            break;
        }
        bytes.append(chunk.data(), n);
    }
    c->bind_ptr = bound;
    c->len_ptr = boundLen;
    if (!ok)
        return false;
    std::vector<char> text(bytes.size() * 4 + 16);
    int len = mdb_unicode2ascii(h, bytes.data(), bytes.size(), text.data(), text.size());
    out.assign(text.data(), len > 0 ? (size_t)len : 0);
    return true;
}

class AccessCursor : public RowCursor {
public:
    AccessCursor(MdbPtr h, TablePtr t, off_t fileSize) : h_(std::move(h)), t_(std::move(t)), fileSize_(fileSize) {
        unsigned n = t_->num_cols;
        texts_.assign(n, std::vector<char>(kBindSize + 1, '\0'));
        lens_.assign(n, 0);
        for (unsigned i = 0; i < n; ++i)
            mdb_bind_column(t_.get(), (int)i + 1, texts_[i].data(), &lens_[i]);
        mdb_rewind_table(t_.get());
    }
    ~AccessCursor() override {
        t_.reset(); // before the handle it reads through
    }
    bool next(std::vector<Variant> &row) override {
        for (auto &l : lens_)
            l = 0;
        QuietOutput quiet;
        if (!mdb_fetch_row(t_.get()))
            return false;
        row.clear();
        for (unsigned i = 0; i < t_->num_cols; ++i)
            row.push_back(value(columnAt(t_.get(), i), i));
        return true;
    }

private:
    Variant value(MdbColumn *c, unsigned i) {
        const char *text = texts_[i].data();
        texts_[i][kBindSize] = '\0';
        if (c->col_type == MDB_BOOL) // kept in the row's null mask: never null
            return Variant::Bool(text[0] == '1' || text[0] == 'T' || text[0] == 't');
        if (lens_[i] <= 0 && c->cur_value_len <= 0)
            return Variant::Null();
        switch (c->col_type) {
        case MDB_BYTE:
            return Variant::UI1((uint8_t)strtol(text, nullptr, 10));
        case MDB_INT:
            return Variant::I2((int16_t)strtol(text, nullptr, 10));
        case MDB_LONGINT:
            return Variant::I4((int32_t)strtol(text, nullptr, 10));
        case MDB_MONEY: {
            int64_t cy;
            if (raw(h_.get(), c, cy) || moneyText(text, cy))
                return Variant::Currency(cy);
            return Variant::Null();
        }
        case MDB_FLOAT: {
            float f;
            if (raw(h_.get(), c, f))
                return Variant::R4(f);
            return Variant::R4(strtof(text, nullptr));
        }
        case MDB_DOUBLE: {
            double d;
            if (raw(h_.get(), c, d))
                return Variant::R8(d);
            return Variant::R8(strtod(text, nullptr));
        }
        case MDB_DATETIME: {
            double d;
            if (raw(h_.get(), c, d) && std::isfinite(d) && std::fabs(d) < 3e6)
                return Variant::Date(d);
            return Variant::Null();
        }
        case MDB_MEMO: {
            std::string whole;
            if (memoText(h_.get(), c, fileSize_, whole))
                return Variant::Str(Utf8ToWide(whole));
            return Variant::Str(Utf8ToWide(text));
        }
        case MDB_TEXT:
        case MDB_REPID:
            return Variant::Str(Utf8ToWide(text));
        case MDB_NUMERIC:
            return Variant::Decimal(Utf8ToWide(text));
        case kLargeNumber: {
            int64_t n;
            if (raw(h_.get(), c, n))
                return Variant::I8(n);
            return Variant::Null();
        }
        default:
            return Variant::Null(); // pictures and other binary data
        }
    }

    MdbPtr h_;
    TablePtr t_;
    off_t fileSize_;
    std::vector<std::vector<char>> texts_;
    std::vector<int> lens_;
};

class AccessSession : public ReadOnlySession {
public:
    AccessSession(MdbPtr h, std::string path, off_t size) : h_(std::move(h)), path_(std::move(path)), size_(size) {}

    std::vector<TableEntry> listTables() override {
        std::vector<TableEntry> out;
        for (MdbCatalogEntry *e : entries()) {
            if (e->object_type == MDB_TABLE)
                out.push_back(TableEntry{Utf8ToWide(e->object_name),
                                         mdb_is_system_table(e) ? u"SYSTEM TABLE" : u"TABLE"});
            else if (e->object_type == MDB_QUERY)
                out.push_back(TableEntry{Utf8ToWide(e->object_name), u"VIEW"});
        }
        return out;
    }

    TableDef describeTable(const bstr &name) override {
        QuietOutput quiet;
        TablePtr t = open(name);
        TableDef def;
        def.name = name;
        def.catalogByName = true;
        std::vector<bstr> names;
        for (unsigned i = 0; i < t->num_cols; ++i) {
            MdbColumn *c = columnAt(t.get(), i);
            ColumnDef col;
            col.name = Utf8ToWide(c->name);
            col.type = columnType(*c);
            int size = c->col_size;
            if (c->col_type == MDB_TEXT && !jet3(h_.get()))
                size /= 2; // two bytes a character from Jet 4 on
            col.definedSize = fixedSize(c->col_type, size);
            bool autoInc = c->is_long_auto != 0;
            bool required = autoInc || propIs(c, "Required", false);
            col.attributes = required ? 0 : adColNullable;
            bool zeroLength = propIs(c, "AllowZeroLength", false);
            col.properties = {
                PropertySpec{u"ISAUTOINCREMENT", adBoolean, Variant::Bool(autoInc), false},
                PropertySpec{u"ISNULLABLE", adBoolean, Variant::Bool(!required), false},
                PropertySpec{u"Jet OLEDB:Allow Zero Length", adBoolean, Variant::Bool(zeroLength), false},
            };
            names.push_back(col.name);
            def.columns.push_back(col);
        }
        mdb_read_indices(t.get());
        for (unsigned i = 0; t->indices && i < t->indices->len; ++i) {
            MdbIndex *ix = (MdbIndex *)g_ptr_array_index(t->indices, i);
            if (ix->index_type == 2) // a relationship's foreign key, not an index of its own
                continue;
            IndexDef d;
            d.name = Utf8ToWide(ix->name);
            bool ok = true;
            for (unsigned k = 0; k < ix->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
                int n = ix->key_col_num[k];
                if (n < 1 || n > (int)names.size())
                    ok = false;
                else
                    d.columns.push_back(names[(size_t)n - 1]);
            }
            if (!ok)
                continue;
            d.primaryKey = ix->index_type == 1;
            d.unique = d.primaryKey || (ix->flags & MDB_IDX_UNIQUE);
            d.indexNulls = (d.primaryKey || (ix->flags & MDB_IDX_REQUIRED)) ? adIndexNullsDisallow : adIndexNullsAllow;
            def.indexes.push_back(d);
        }
        return def;
    }

    std::unique_ptr<RowCursor> openRows(const bstr &name) override {
        QuietOutput quiet;
        MdbPtr h(mdb_clone_handle(h_.get()));
        if (!h)
            fail();
        MdbCatalogEntry *e = entry(h.get(), name);
        TablePtr t(mdb_read_table(e));
        if (!t || !mdb_read_columns(t.get()))
            fail();
        return std::make_unique<AccessCursor>(std::move(h), std::move(t), size_);
    }

    long countRows(const bstr &name) override {
        QuietOutput quiet;
        return (long)open(name)->num_rows;
    }

private:
    [[noreturn]] void fail() const {
        JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path_ + "'.");
    }
    std::vector<MdbCatalogEntry *> entries() const {
        std::vector<MdbCatalogEntry *> out;
        for (unsigned i = 0; h_->catalog && i < h_->catalog->len; ++i)
            out.push_back((MdbCatalogEntry *)g_ptr_array_index(h_->catalog, i));
        return out;
    }
    MdbCatalogEntry *entry(MdbHandle *h, const bstr &name) const {
        std::string n = WideToUtf8(name);
        for (unsigned i = 0; h->catalog && i < h->catalog->len; ++i) {
            auto *e = (MdbCatalogEntry *)g_ptr_array_index(h->catalog, i);
            if (e->object_type == MDB_TABLE && n == e->object_name)
                return e;
        }
        JetFail(JET_NO_TABLE, "The Microsoft Jet database engine cannot find the input table or query '" + n + "'.");
    }
    TablePtr open(const bstr &name) {
        TablePtr t(mdb_read_table(entry(h_.get(), name)));
        if (!t || !mdb_read_columns(t.get()))
            fail();
        return t;
    }

    MdbPtr h_;
    std::string path_;
    off_t size_;
};

[[noreturn]] void damaged(const std::string &path, const std::string &why) {
    JetFail(JET_BAD_FORMAT, "The database '" + path + "' could not be read whole: " + why + ".");
}

// RC4, which hides part of the first page of every file and the pages of
// an encoded one.
void rc4(const unsigned char *key, size_t keyLength, unsigned char *data, size_t n) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = (unsigned char)i;
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[(size_t)i % keyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[k] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

// What the first page says of the file's protection.  Its bytes from 0x18
// on (126 of them in a Jet 3 file, 128 later) are hidden by RC4 under a
// fixed key; they hold the key that encodes the other pages (0 when they
// are plain, which libmdb reads either way) and the database password:
// 20 bytes in Jet 3, 20 two-byte characters in Jet 4, those masked
// further by the whole part of the creation date (a double at 0x72).  A
// later file encrypted with its password (Office encryption, which libmdb
// cannot read) gives the length of its description at 0x299.
struct Protection {
    bstr password;        // empty: none
    bool encoded = false; // the pages are encoded
    bool encrypted = false;
};

Protection protectionOf(const unsigned char *page, size_t n) {
    Protection p;
    bool jet3 = page[0x14] == 0;
    unsigned char h[0x100];
    memcpy(h, page, sizeof h);
    const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    rc4(key, sizeof key, h + 0x18, jet3 ? 126 : 128);
    p.encoded = (h[0x3E] | h[0x3F] | h[0x40] | h[0x41]) != 0;
    if (page[0x14] >= 2) { // its password is its encryption's
        p.encrypted = n >= 0x29B && (page[0x299] | page[0x29A]) != 0;
    } else if (jet3) {
        std::string bytes; // in the file's code page, taken as Windows-1252
        for (int i = 0; i < 20 && h[0x42 + i]; ++i)
            bytes += (char)h[0x42 + i];
        p.password = ToWide(bytes);
    } else {
        double created;
        memcpy(&created, h + 0x72, sizeof created);
        int32_t whole = std::isfinite(created) && std::fabs(created) < 2e9 ? (int32_t)created : 0;
        unsigned char mask[4];
        memcpy(mask, &whole, sizeof mask); // little-endian, as the file
        for (int i = 0; i < 20; ++i) {
            char16_t c = (char16_t)((h[0x42 + 2 * i] ^ mask[(2 * i) % 4]) |
                                    (h[0x43 + 2 * i] ^ mask[(2 * i + 1) % 4]) << 8);
            if (!c)
                break;
            p.password += c;
        }
    }
    return p;
}

// The file's first page names the engine and so the page size; the file
// must be whole pages, at least up to the catalog's (page 2).  Gives what
// the page says of the file's protection.
Protection checkPages(const std::string &path, off_t size) {
    unsigned char head[0x800] = {0};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
    ssize_t n = pread(fd, head, sizeof head, 0);
    close(fd);
    if (n < 0x20 || head[0] != 0 || head[1] != 1 ||
        (memcmp(head + 4, "Standard Jet DB", 15) != 0 && memcmp(head + 4, "Standard ACE DB", 15) != 0))
        JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'.");
    off_t page = head[0x14] == 0 ? 2048 : 4096;
    if (size % page != 0)
        damaged(path, "it ends inside a page (cut short)");
    if (size < 3 * page)
        damaged(path, "it is too short to hold its catalog");
    return protectionOf(head, (size_t)n); // three pages at least: the whole head was read
}

// A database protected by a password opens only with it: the "Password"
// of the connection, compared exactly.
void checkPassword(const std::string &path, const Protection &p, const bstr &given) {
    if (!p.password.empty() && given != p.password)
        JetFail(JET_NOT_A_PASSWORD, "Not a valid password: the database '" + path + "' is protected by a password" +
                                        (given.empty() ? ", and none was given." : " other than the one given."));
}

MdbPtr openHandle(const std::string &path) {
    MdbPtr h(mdb_open(path.c_str(), MDB_NOFLAGS));
    if (!h || !mdb_read_catalog(h.get(), MDB_ANY))
        JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'.");
    mdb_set_bind_size(h.get(), kBindSize);
    mdb_set_boolean_fmt_numbers(h.get());
    return h;
}

// Reads every table of the database through as a session does: its
// catalog, columns, indexes and every value.  A table that cannot be
// opened is passed over here as the session would refuse it alone.
void readThrough(const std::string &path, off_t size) {
    AccessSession s(openHandle(path), path, size);
    for (auto &t : s.listTables()) {
        if (t.type != u"TABLE")
            continue;
        try {
            s.describeTable(t.name);
            std::unique_ptr<RowCursor> rows = s.openRows(t.name);
            std::vector<Variant> row;
            while (rows->next(row)) {
            }
        } catch (const ProviderError &) {
        }
    }
}

// The time and memory the read-through may take: generous for a sound
// file of that size, small beside a runaway.
std::chrono::milliseconds timeLimit(off_t size) { return std::chrono::milliseconds(5000 + size / 2000); }
size_t memoryLimit(off_t size) { return ((size_t)512 << 20) + (size_t)size * 4; }

size_t residentBytes(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", (int)pid);
    FILE *f = fopen(path, "r");
    unsigned long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%lu %lu", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return (size_t)resident * (size_t)sysconf(_SC_PAGESIZE);
}

#if ACCESS_UNDER_ASAN
// The exit status of a reading child whose sanitizer found a memory error
// or undefined behaviour.
constexpr int kSanitizerFound = 86;
#endif

// The read-through in a child process; refuses the file when the child
// does not end cleanly within the limits or libmdb reports damage.
void probe(const std::string &path, off_t size, const Protection &protection) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "': " + strerror(errno) + ".");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "': " + strerror(errno) + ".");
    }
    if (pid == 0) {
#if ACCESS_UNDER_ASAN
        // A sanitizer's finding is a fault of this program or the library,
        // not a sign of a damaged file: its report goes where this
        // process's own errors go, and the parent fails on it.
        __sanitizer_set_report_fd(reinterpret_cast<void *>((intptr_t)dup(2)));
        __sanitizer_set_death_callback([] { _exit(kSanitizerFound); });
#endif
        dup2(out[1], 2);
        toNowhere(1);
#if !ACCESS_UNDER_ASAN
        rlimit lim{memoryLimit(size) * 2, memoryLimit(size) * 2};
        setrlimit(RLIMIT_AS, &lim);
#endif
        int code = 0;
        try {
            readThrough(path, size);
        } catch (...) {
            code = 3;
        }
        fflush(stderr);
        _exit(code);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string warnings;
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    const char *over = nullptr;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        poll(&p, 1, 10);
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            if (warnings.size() < (1u << 16))
                warnings.append(buf, (size_t)n);
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() - start > timeLimit(size))
            over = "reading it does not end";
        else if (residentBytes(pid) > memoryLimit(size))
            over = "reading it takes memory without end";
        if (over) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    close(out[0]);
    logWarnings(warnings);
#if ACCESS_UNDER_ASAN
    if (!over && WIFEXITED(status) && WEXITSTATUS(status) == kSanitizerFound) {
        fprintf(stderr, "The sanitizer found a fault while reading '%s' (report above).\n", path.c_str());
        abort();
    }
#endif
    bool failed = over || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    // An encoded or encrypted file that does not read is taken for one
    // protected in a way libmdb does not know, not for a damaged one.
    if (failed && (protection.encoded || protection.encrypted))
        JetFail(JET_NOT_A_PASSWORD, "The database '" + path +
                                        "' is encrypted with its password in a form this system cannot read.");
    if (over)
        damaged(path, over);
    if (failed)
        damaged(path, "its structures are damaged");
    for (const char *w : kDamageWarnings)
        if (warnings.find(w) != std::string::npos)
            damaged(path, "pages it refers to are missing or damaged");
}

class AccessProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &cs, long) override {
        std::string path = DataSourceOf(cs);
        struct stat sb;
        if (stat(path.c_str(), &sb) != 0)
            JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
        if (!S_ISREG(sb.st_mode))
            JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
        Protection protection = checkPages(path, sb.st_size);
        bstr password;
        ConnectionItem(cs, u"Password", password);
        checkPassword(path, protection, password);
        // One read-through per file as it stands: the driver connects
        // again for a check or a table, and the file has not changed.
        std::string id = path + '\n' + std::to_string(sb.st_dev) + ':' + std::to_string(sb.st_ino) + ':' +
                         std::to_string(sb.st_size) + ':' + std::to_string(sb.st_mtim.tv_sec) + '.' +
                         std::to_string(sb.st_mtim.tv_nsec);
        if (!readThroughOk_.count(id)) {
            probe(path, sb.st_size, protection);
            readThroughOk_.insert(id);
        }
        QuietOutput quiet;
        return std::make_unique<AccessSession>(openHandle(path), path, sb.st_size);
    }
    // No library on this system writes these files: a new database is
    // refused as every other change is.
    void createDatabase(const bstr &) override { ReadOnlySession::refuse(); }

private:
    std::set<std::string> readThroughOk_; // files (path, identity, size, time) that read through cleanly
};

} // namespace

std::shared_ptr<Provider> MakeAccessProvider() { return std::make_shared<AccessProvider>(); }

} // namespace ado
