// Access databases (.mdb, .accdb: Jet 3, Jet 4 and ACE) through libmdb,
// read-only.  The catalog lists a table's columns by name while its
// records keep the design order; dates, money and floating numbers are
// decoded from the bytes the file stores, the other values from libmdb's
// text of them.
#include "platform/ado/files.h"

#include <mdbtools.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace ado {

namespace {

// The most a bound text value holds: a memo longer than this is cut.
constexpr size_t kBindSize = 65536;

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
    case MDB_DATETIME: return 8;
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

class AccessCursor : public RowCursor {
public:
    AccessCursor(MdbPtr h, TablePtr t) : h_(std::move(h)), t_(std::move(t)) {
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
        if (!mdb_fetch_row(t_.get()))
            return false;
        row.clear();
        for (unsigned i = 0; i < t_->num_cols; ++i)
            row.push_back(value(columnAt(t_.get(), i), i));
        return true;
    }

private:
    Variant value(const MdbColumn *c, unsigned i) {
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
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID:
            return Variant::Str(Utf8ToWide(text));
        case MDB_NUMERIC:
            return Variant::Decimal(Utf8ToWide(text));
        default:
            return Variant::Null(); // pictures and other binary data
        }
    }

    MdbPtr h_;
    TablePtr t_;
    std::vector<std::vector<char>> texts_;
    std::vector<int> lens_;
};

class AccessSession : public ReadOnlySession {
public:
    AccessSession(MdbPtr h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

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
        MdbPtr h(mdb_clone_handle(h_.get()));
        if (!h)
            fail();
        MdbCatalogEntry *e = entry(h.get(), name);
        TablePtr t(mdb_read_table(e));
        if (!t || !mdb_read_columns(t.get()))
            fail();
        return std::make_unique<AccessCursor>(std::move(h), std::move(t));
    }

    long countRows(const bstr &name) override { return (long)open(name)->num_rows; }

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
};

class AccessProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &cs, long) override {
        std::string path = DataSourceOf(cs);
        struct stat sb;
        if (stat(path.c_str(), &sb) != 0)
            JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
        if (!S_ISREG(sb.st_mode))
            JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
        MdbPtr h(mdb_open(path.c_str(), MDB_NOFLAGS));
        if (!h || !mdb_read_catalog(h.get(), MDB_ANY))
            JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'.");
        mdb_set_bind_size(h.get(), kBindSize);
        mdb_set_boolean_fmt_numbers(h.get());
        return std::make_unique<AccessSession>(std::move(h), path);
    }
    // No library on this system writes these files: a new database is
    // refused as every other change is.
    void createDatabase(const bstr &) override { ReadOnlySession::refuse(); }
};

} // namespace

std::shared_ptr<Provider> MakeAccessProvider() { return std::make_shared<AccessProvider>(); }

} // namespace ado
