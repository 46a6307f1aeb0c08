// dBase and FoxPro tables through shapelib's DBF functions: a directory
// of .dbf files, one table each.  Records are read and written whole (the
// raw record), so each field's bytes are decoded and formatted here;
// memo and index files are not kept.
#include "platform/ado/files.h"

#include <shapefil.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace ado {

namespace {

struct DbfField {
    std::string name;
    char type; // 'C', 'N', 'F', 'L', 'D', 'M', ...
    int width;
    int decimals;
    int offset; // in the raw record, after the deletion flag
};

struct DbfFile {
    DBFHandle h = nullptr;
    std::vector<DbfField> fields;
    int recordLength = 1;
    ~DbfFile() {
        if (h)
            DBFClose(h);
    }
};

// The library's file hooks, with its complaints about a damaged file kept
// off the terminal: the failure itself becomes the engine's error.
SAHooks &quietHooks() {
    static SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);
        h.Error = [](const char *) {};
        return h;
    }();
    return hooks;
}

[[noreturn]] void badFile(const std::string &path) {
    JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'.");
}

// Opens a table file and reads its field list; a file whose header does
// not hold together is refused here rather than read past its end.
std::unique_ptr<DbfFile> openDbf(const std::string &path, bool write) {
    auto f = std::make_unique<DbfFile>();
    f->h = DBFOpenLL(path.c_str(), write ? "rb+" : "rb", &quietHooks());
    if (!f->h)
        badFile(path);
    int n = DBFGetFieldCount(f->h);
    if (n < 0 || DBFGetRecordCount(f->h) < 0)
        badFile(path);
    for (int i = 0; i < n; ++i) {
        char name[12] = "";
        int width = 0, dec = 0;
        DBFGetFieldInfo(f->h, i, name, &width, &dec);
        if (width <= 0)
            badFile(path);
        f->fields.push_back(DbfField{name, DBFGetNativeFieldType(f->h, i), width, dec, f->recordLength});
        f->recordLength += width;
    }
    return f;
}

DataType columnType(const DbfField &f) {
    switch (f.type) {
    case 'C':
        return adVarWChar;
    case 'L':
        return adBoolean;
    case 'D':
        return adDate;
    case 'N':
    case 'F':
        if (f.decimals == 0 && f.width <= 11)
            return adInteger;
        if (f.decimals == 0 && f.width <= 20)
            return adBigInt;
        return adDouble;
    case 'M':
        return adLongVarWChar;
    default:
        return adVarBinary;
    }
}

std::vector<PropertySpec> columnProperties() {
    return {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(false), false},
            PropertySpec{u"Nullable", adBoolean, Variant::Bool(true), false}};
}

std::string trimmed(const char *p, int n) {
    int b = 0, e = n;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\0'))
        --e;
    while (b < e && p[b] == ' ')
        ++b;
    return std::string(p + b, (size_t)(e - b));
}

Variant overflow() { return Variant::Error((int32_t)DB_E_DATAOVERFLOW); }

// One field's value from its bytes in the record.
Variant decode(const DbfField &f, const char *p) {
    switch (f.type) {
    case 'C': {
        int e = f.width;
        while (e > 0 && (p[e - 1] == ' ' || p[e - 1] == '\0'))
            --e;
        return Variant::Str(ToWide(std::string(p, (size_t)e)));
    }
    case 'L':
        switch (p[0]) {
        case 'T': case 't': case 'Y': case 'y':
            return Variant::Bool(true);
        case 'F': case 'f': case 'N': case 'n':
            return Variant::Bool(false);
        default:
            return Variant::Null();
        }
    case 'D': {
        std::string s = trimmed(p, f.width);
        int y, m, d;
        if (s.size() == 8 && sscanf(s.c_str(), "%4d%2d%2d", &y, &m, &d) == 3 && m >= 1 && m <= 12 && d >= 1 &&
            d <= 31)
            return Variant::Date(DateFromParts(y, m, d, 0, 0, 0));
        return Variant::Null();
    }
    case 'N':
    case 'F': {
        std::string s = trimmed(p, f.width);
        if (s.empty() || s.find_first_not_of('*') == std::string::npos) // '*' fill: no value
            return Variant::Null();
        DataType t = columnType(f);
        char *end = nullptr;
        if (t == adInteger || t == adBigInt) {
            errno = 0;
            long long n = strtoll(s.c_str(), &end, 10);
            if (*end || errno || (t == adInteger && (n < INT32_MIN || n > INT32_MAX)))
                return overflow();
            return t == adInteger ? Variant::I4((int32_t)n) : Variant::I8(n);
        }
        double d = strtod(s.c_str(), &end);
        if (*end || !std::isfinite(d))
            return overflow();
        return Variant::R8(d);
    }
    default:
        return Variant::Null(); // memo blocks live in a file this provider does not keep
    }
}

// One field's bytes (exactly its width) for a value.
std::string encode(const DbfField &f, const Variant &v) {
    std::string out;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        return std::string((size_t)f.width, ' ');
    switch (f.type) {
    case 'C': {
        out = VariantBytes(v);
        if ((int)out.size() > f.width)
            FieldTooSmall(f.name);
        break;
    }
    case 'L': {
        bool b;
        if (!VariantBool(v, b))
            TypeMismatch(f.name);
        out = b ? "T" : "F";
        break;
    }
    case 'D': {
        double d;
        if (!VariantDate(v, d))
            TypeMismatch(f.name);
        int y, m, dd, h, mi, s;
        DateToParts(d, y, m, dd, h, mi, s);
        char buf[16];
        snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
        out = buf;
        break;
    }
    case 'N':
    case 'F': {
        char buf[64];
        if (f.decimals == 0) {
            int64_t n;
            if (!VariantInteger(v, n))
                TypeMismatch(f.name);
            snprintf(buf, sizeof buf, "%*lld", f.width, (long long)n);
        } else {
            double d;
            if (!VariantNumber(v, d))
                TypeMismatch(f.name);
            snprintf(buf, sizeof buf, "%*.*f", f.width, f.decimals, d);
        }
        out = buf;
        if ((int)out.size() > f.width)
            JetFail(JET_OVERFLOW, "Numeric field overflow.");
        return out;
    }
    default:
        return std::string((size_t)f.width, ' ');
    }
    out.resize((size_t)f.width, ' ');
    return out;
}

// The field a new column makes.
void nativeType(const ColumnDef &c, char &type, int &width, int &dec) {
    dec = 0;
    if (IsTextType(c.type)) {
        type = 'C';
        width = c.definedSize > 0 && c.definedSize < 254 ? (int)c.definedSize : 254;
        return;
    }
    switch (c.type) {
    case adBoolean: type = 'L'; width = 1; return;
    case adTinyInt:
    case adUnsignedTinyInt: type = 'N'; width = 4; return;
    case adSmallInt: type = 'N'; width = 6; return;
    case adInteger: type = 'N'; width = 11; return;
    case adBigInt: type = 'N'; width = 20; return;
    case adSingle:
    case adDouble:
    case adNumeric: type = 'N'; width = 20; dec = 6; return;
    case adCurrency: type = 'N'; width = 20; dec = 4; return;
    case adDate:
    case adDBDate:
    case adDBTimeStamp: type = 'D'; width = 8; return;
    default:
        JetFail(JET_TYPE_MISMATCH, "Field '" + ToNarrow(c.name) + "' has a type dBase files cannot hold.");
    }
}

class DbfCursor : public RowCursor {
public:
    explicit DbfCursor(std::unique_ptr<DbfFile> f) : f_(std::move(f)), count_(DBFGetRecordCount(f_->h)) {}
    bool next(std::vector<Variant> &row) override {
        while (at_ < count_) {
            int i = at_++;
            if (DBFIsRecordDeleted(f_->h, i))
                continue;
            const char *rec = DBFReadTuple(f_->h, i);
            if (!rec)
                JetFail(JET_BAD_FORMAT, "The table's record " + std::to_string(i + 1) + " cannot be read.");
            row.clear();
            for (auto &fd : f_->fields)
                row.push_back(decode(fd, rec + fd.offset));
            return true;
        }
        return false;
    }
    std::vector<ErrorRecord> valueErrors(size_t) override {
        return {JetRecord(JET_OVERFLOW, "Numeric field overflow.")};
    }

private:
    std::unique_ptr<DbfFile> f_;
    int count_;
    int at_ = 0;
};

class DbaseSession : public DirectorySession<DbfFile> {
public:
    explicit DbaseSession(std::string dir) : DirectorySession(std::move(dir), ".dbf", "dBase", kDbaseFamily) {}

    TableDef describeTable(const bstr &table) override {
        auto f = reader(table);
        TableDef def;
        def.name = table;
        for (auto &fd : f->fields) {
            ColumnDef c;
            c.name = ToWide(fd.name);
            c.type = columnType(fd);
            c.definedSize = fd.type == 'C' ? fd.width : 0;
            c.properties = columnProperties();
            def.columns.push_back(c);
        }
        return def;
    }

    std::vector<PropertySpec> newColumnProperties() override { return columnProperties(); }

    void createTable(const TableDef &def) override {
        std::string path = newPath(def.name);
        DBFHandle h = DBFCreateLL(path.c_str(), "LDID/87", &quietHooks()); // Windows-1252
        if (!h)
            JetFail(JET_INVALID_PATH, "Cannot create '" + path + "'.");
        std::string failed;
        try {
            for (auto &c : def.columns) {
                char type;
                int width, dec;
                nativeType(c, type, width, dec);
                if (DBFAddNativeFieldType(h, ToNarrow(c.name).c_str(), type, width, dec) < 0) {
                    failed = ToNarrow(c.name);
                    break;
                }
            }
        } catch (...) {
            DBFClose(h);
            unlink(path.c_str());
            throw;
        }
        DBFClose(h);
        if (!failed.empty()) {
            unlink(path.c_str());
            JetFail(JET_BAD_NAME, "Field '" + failed + "' cannot be added to table '" + ToNarrow(def.name) + "'.");
        }
    }

    void addColumn(const bstr &table, const ColumnDef &c) override {
        flush();
        auto f = openFile(pathOf(table), true);
        char type;
        int width, dec;
        nativeType(c, type, width, dec);
        if (DBFAddNativeFieldType(f->h, ToNarrow(c.name).c_str(), type, width, dec) < 0)
            JetFail(JET_BAD_NAME, "Field '" + ToNarrow(c.name) + "' cannot be added.");
    }

    std::unique_ptr<RowCursor> openRows(const bstr &table) override {
        return std::make_unique<DbfCursor>(reader(table));
    }

    long countRows(const bstr &table) override {
        auto f = reader(table);
        long n = 0;
        for (int i = 0, c = DBFGetRecordCount(f->h); i < c; ++i)
            if (!DBFIsRecordDeleted(f->h, i))
                ++n;
        return n;
    }

    void checkValue(const bstr &table, const ColumnDef &column, const Variant &value) override {
        DbfFile &f = writer(table);
        for (auto &fd : f.fields)
            if (EqualNoCase(ToWide(fd.name), column.name))
                encode(fd, value);
    }

    void insertRow(const bstr &table, const std::vector<ColumnDef> &, const std::vector<Variant> &values) override {
        DbfFile &f = writer(table);
        std::string rec((size_t)f.recordLength, ' ');
        for (size_t i = 0; i < f.fields.size(); ++i) {
            const DbfField &fd = f.fields[i];
            std::string bytes = encode(fd, i < values.size() ? values[i] : Variant());
            rec.replace((size_t)fd.offset, (size_t)fd.width, bytes);
        }
        if (!DBFWriteTuple(f.h, DBFGetRecordCount(f.h), rec.data()))
            JetFail(JET_READ_ONLY, "Cannot write to table '" + ToNarrow(table) + "'.");
    }

protected:
    std::unique_ptr<DbfFile> openFile(const std::string &path, bool write) override { return openDbf(path, write); }
};

using DbaseProvider = DirectoryProvider<DbaseSession>;

} // namespace

std::shared_ptr<Provider> MakeDbaseProvider() { return std::make_shared<DbaseProvider>(); }

} // namespace ado
