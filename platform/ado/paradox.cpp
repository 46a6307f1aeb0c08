// Paradox tables through pxlib: a directory of .db files, one table each.
// Memo and picture blocks (their .mb files) and index files are not kept:
// such fields read as empty, and a table written here has no key.
#include "platform/ado/files.h"

extern "C" {
#include <paradox.h>
}

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

// Days between 1 January 0001 (day 1 of a Paradox date) and 30 December
// 1899 (day 0 of a variant date).
constexpr double kVariantEpoch = 693594.0;
// The serial day number of 1 January 0001 less one.
constexpr long kSdnOffset = 1721425;

// pxlib's messages go into the document's last error instead of the
// terminal; the caller turns them into the engine's error.
void keepError(pxdoc_t *, int, const char *msg, void *data) {
    if (data)
        *static_cast<std::string *>(data) = msg ? msg : "";
}
void *pxMalloc(pxdoc_t *, size_t size, const char *) { return calloc(1, size ? size : 1); }
void *pxRealloc(pxdoc_t *, void *mem, size_t size, const char *) { return realloc(mem, size ? size : 1); }
void pxFree(pxdoc_t *, void *mem) { free(mem); }

// One open table file.
struct PxFile {
    pxdoc_t *doc = nullptr;
    std::string error;
    std::string path;
    PxFile() { doc = PX_new3(keepError, pxMalloc, pxRealloc, pxFree, &error); }
    ~PxFile() {
        if (doc) {
            PX_close(doc);
            PX_delete(doc);
        }
    }
    [[noreturn]] void fail(long number, const std::string &what) const {
        JetFail(number, what + " '" + path + "'" + (error.empty() ? std::string() : ": " + error));
    }
    int fields() const { return PX_get_num_fields(doc); }
    pxfield_t *field(int i) const { return PX_get_field(doc, i); }
};

// The header's numbers that pxlib trusts when it reads records; a file
// whose header does not hold together is refused before pxlib reads it.
bool headerHoldsTogether(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char h[0x78];
    size_t got = fread(h, 1, sizeof h, f);
    struct stat sb;
    bool statOk = fstat(fileno(f), &sb) == 0;
    fclose(f);
    if (got < 0x58 || !statOk)
        return false;
    auto u16 = [&](int at) { return (unsigned)h[at] | (unsigned)h[at + 1] << 8; };
    auto u32 = [&](int at) { return u16(at) | (unsigned)u16(at + 2) << 16; };
    unsigned recordSize = u16(0), headerSize = u16(2), fileType = h[4], blockKb = h[5];
    unsigned records = u32(6), fileBlocks = u16(0x0C), fields = u16(0x21);
    if (recordSize == 0 || headerSize < 0x58 || (off_t)headerSize > sb.st_size || fields == 0 || fields > 255 ||
        (fileType != 0 && fileType != 2) || blockKb < 1 || blockKb > 32)
        return false;
    // every record lies in a block the file holds
    unsigned long long blockBytes = (unsigned long long)blockKb * 1024;
    if (recordSize > blockBytes - 6)
        return false;
    unsigned long long perBlock = (blockBytes - 6) / recordSize;
    if ((unsigned long long)records > perBlock * fileBlocks)
        return false;
    if ((unsigned long long)headerSize + (unsigned long long)fileBlocks * blockBytes > (unsigned long long)sb.st_size)
        return false;
    // the field descriptions (type and length) fit in the header
    if (0x78 + 2ull * fields > headerSize)
        return false;
    return true;
}

std::unique_ptr<PxFile> openPx(const std::string &path) {
    auto f = std::make_unique<PxFile>();
    f->path = path;
    if (!f->doc)
        f->fail(JET_BAD_FORMAT, "Cannot read");
    if (!headerHoldsTogether(path) || PX_open_file(f->doc, path.c_str()) < 0)
        f->fail(JET_BAD_FORMAT, "Unrecognized database format");
    int n = f->fields();
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        pxfield_t *fd = f->field(i);
        if (!fd || fd->px_flen <= 0 || !fd->px_fname)
            f->fail(JET_BAD_FORMAT, "Unrecognized database format");
        sum += fd->px_flen;
    }
    if (sum != PX_get_recordsize(f->doc))
        f->fail(JET_BAD_FORMAT, "Unrecognized database format");
    return f;
}

DataType columnType(const pxfield_t &f) {
    switch (f.px_ftype) {
    case pxfAlpha: return adVarWChar;
    case pxfDate:
    case pxfTime:
    case pxfTimestamp: return adDate;
    case pxfShort: return adSmallInt;
    case pxfLong:
    case pxfAutoInc: return adInteger;
    case pxfCurrency: return adCurrency;
    case pxfNumber: return adDouble;
    case pxfLogical: return adBoolean;
    case pxfBCD: return adNumeric;
    case pxfMemoBLOb:
    case pxfFmtMemoBLOb: return adLongVarWChar;
    default: return adLongVarBinary;
    }
}

std::vector<PropertySpec> columnProperties(bool autoIncrement) {
    return {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(autoIncrement), false},
            PropertySpec{u"Nullable", adBoolean, Variant::Bool(!autoIncrement), false}};
}

Variant decode(pxdoc_t *doc, const pxfield_t &f, char *p) {
    switch (f.px_ftype) {
    case pxfAlpha: {
        char *s = nullptr;
        if (PX_get_data_alpha(doc, p, f.px_flen, &s) <= 0 || !s)
            return Variant::Null();
        Variant v = Variant::Str(ToWide(s));
        doc->free(doc, s);
        return v;
    }
    case pxfShort: {
        short n;
        return PX_get_data_short(doc, p, f.px_flen, &n) > 0 ? Variant::I2(n) : Variant::Null();
    }
    case pxfLong:
    case pxfAutoInc: {
        long n;
        return PX_get_data_long(doc, p, f.px_flen, &n) > 0 ? Variant::I4((int32_t)n) : Variant::Null();
    }
    case pxfLogical: {
        char c;
        return PX_get_data_byte(doc, p, f.px_flen, &c) > 0 ? Variant::Bool(c != 0) : Variant::Null();
    }
    case pxfNumber: {
        double d;
        return PX_get_data_double(doc, p, f.px_flen, &d) > 0 ? Variant::R8(d) : Variant::Null();
    }
    case pxfCurrency: {
        double d;
        return PX_get_data_double(doc, p, f.px_flen, &d) > 0 ? Variant::Currency(llround(d * 10000.0))
                                                              : Variant::Null();
    }
    case pxfDate: {
        long n;
        if (PX_get_data_long(doc, p, f.px_flen, &n) <= 0 || n <= 0 || n > 3652059)
            return Variant::Null();
        return Variant::Date((double)n - kVariantEpoch - 1);
    }
    case pxfTime: {
        long ms;
        if (PX_get_data_long(doc, p, f.px_flen, &ms) <= 0 || ms < 0 || ms >= 86400000L)
            return Variant::Null();
        return Variant::Date(ms / 86400000.0);
    }
    case pxfTimestamp: {
        double ms;
        if (PX_get_data_double(doc, p, f.px_flen, &ms) <= 0 || !(ms > 0) || ms > 3652059.0 * 86400000.0)
            return Variant::Null();
        double days = ms / 86400000.0;
        // whole milliseconds: the stored value is a count of them
        return Variant::Date(days - kVariantEpoch - 1);
    }
    case pxfBCD: {
        char *s = nullptr;
        if (f.px_fdc < 0 || f.px_fdc > 32 || PX_get_data_bcd(doc, (unsigned char *)p, f.px_fdc, &s) <= 0 || !s)
            return Variant::Null();
        Variant v = Variant::Decimal(ToWide(s));
        doc->free(doc, s);
        return v;
    }
    default:
        return Variant::Null();
    }
}

// Stores one value into its place in the record; an empty value leaves
// the place zeroed, which is Paradox's "no value".
void encode(pxdoc_t *doc, const pxfield_t &f, char *p, const Variant &v) {
    memset(p, 0, (size_t)f.px_flen);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        return;
    switch (f.px_ftype) {
    case pxfAlpha: {
        std::string s = VariantBytes(v);
        if ((int)s.size() > f.px_flen)
            FieldTooSmall(f.px_fname);
        if (!s.empty())
            PX_put_data_alpha(doc, p, f.px_flen, s.data());
        return;
    }
    case pxfShort:
    case pxfLong:
    case pxfAutoInc: {
        int64_t n;
        if (!VariantInteger(v, n))
            TypeMismatch(f.px_fname);
        bool isShort = f.px_ftype == pxfShort;
        // the lowest value of each width marks "no value" in the file
        if ((isShort && (n <= INT16_MIN || n > INT16_MAX)) || (!isShort && (n <= INT32_MIN || n > INT32_MAX)))
            JetFail(JET_OVERFLOW, "Numeric field overflow.");
        if (isShort)
            PX_put_data_short(doc, p, f.px_flen, (short)n);
        else
            PX_put_data_long(doc, p, f.px_flen, (int)n);
        return;
    }
    case pxfLogical: {
        bool b;
        if (!VariantBool(v, b))
            TypeMismatch(f.px_fname);
        PX_put_data_byte(doc, p, f.px_flen, b ? 1 : 0);
        return;
    }
    case pxfNumber:
    case pxfCurrency: {
        double d;
        if (!VariantNumber(v, d))
            TypeMismatch(f.px_fname);
        PX_put_data_double(doc, p, f.px_flen, d);
        return;
    }
    case pxfDate:
    case pxfTimestamp: {
        double d;
        if (!VariantDate(v, d))
            TypeMismatch(f.px_fname);
        double days = d + kVariantEpoch + 1;
        if (!(days >= 1) || days > 3652059)
            JetFail(JET_OVERFLOW, "Date out of range.");
        if (f.px_ftype == pxfDate)
            PX_put_data_long(doc, p, f.px_flen, (int)std::floor(days));
        else
            PX_put_data_double(doc, p, f.px_flen, std::round(days * 86400000.0));
        return;
    }
    default:
        return;
    }
}

void nativeType(const ColumnDef &c, char &type, int &len, int &dec) {
    dec = 0;
    if (IsTextType(c.type)) {
        type = pxfAlpha;
        len = c.definedSize > 0 && c.definedSize < 255 ? (int)c.definedSize : 255;
        return;
    }
    switch (c.type) {
    case adBoolean: type = pxfLogical; len = 1; return;
    case adTinyInt:
    case adUnsignedTinyInt:
    case adSmallInt: type = pxfShort; len = 2; return;
    case adInteger: type = pxfLong; len = 4; return;
    // Paradox has no 64-bit integer, and its packed decimals are not
    // written faithfully by the library: the digits are kept as text.
    case adBigInt: type = pxfAlpha; len = 20; return;
    case adSingle:
    case adDouble:
    case adNumeric: type = pxfNumber; len = 8; return;
    case adCurrency: type = pxfCurrency; len = 8; return;
    case adDate:
    case adDBDate:
    case adDBTimeStamp: type = pxfTimestamp; len = 8; return;
    default:
        JetFail(JET_TYPE_MISMATCH, "Field '" + ToNarrow(c.name) + "' has a type Paradox tables cannot hold.");
    }
}

class PxCursor : public RowCursor {
public:
    explicit PxCursor(std::unique_ptr<PxFile> f)
        : f_(std::move(f)), count_(PX_get_num_records(f_->doc)), rec_((size_t)PX_get_recordsize(f_->doc) + 1) {}
    bool next(std::vector<Variant> &row) override {
        if (at_ >= count_)
            return false;
        if (!PX_get_record(f_->doc, at_, rec_.data()))
            f_->fail(JET_BAD_FORMAT, "Record " + std::to_string(at_ + 1) + " cannot be read from");
        ++at_;
        row.clear();
        char *p = rec_.data();
        for (int i = 0; i < f_->fields(); ++i) {
            pxfield_t *fd = f_->field(i);
            row.push_back(decode(f_->doc, *fd, p));
            p += fd->px_flen;
        }
        return true;
    }

private:
    std::unique_ptr<PxFile> f_;
    int count_;
    int at_ = 0;
    std::vector<char> rec_;
};

class ParadoxSession : public DirectorySession<PxFile> {
public:
    explicit ParadoxSession(std::string dir) : DirectorySession(std::move(dir), ".db", "Paradox", kParadoxFamily) {}

    TableDef describeTable(const bstr &table) override {
        auto f = reader(table);
        TableDef def;
        def.name = table;
        for (int i = 0; i < f->fields(); ++i) {
            pxfield_t *fd = f->field(i);
            ColumnDef c;
            c.name = ToWide(fd->px_fname);
            c.type = columnType(*fd);
            c.definedSize = fd->px_ftype == pxfAlpha ? fd->px_flen : 0;
            bool autoInc = fd->px_ftype == pxfAutoInc;
            c.attributes = autoInc ? 0 : adColNullable;
            c.properties = columnProperties(autoInc);
            def.columns.push_back(c);
        }
        // A keyed table: its first fields make the key, named after the table.
        int keys = f->doc->px_head ? f->doc->px_head->px_primarykeyfields : 0;
        if (keys > 0 && keys <= f->fields()) {
            IndexDef ix;
            ix.name = table;
            for (int i = 0; i < keys; ++i)
                ix.columns.push_back(ToWide(f->field(i)->px_fname));
            ix.primaryKey = ix.unique = true;
            ix.indexNulls = adIndexNullsDisallow;
            def.indexes.push_back(ix);
        }
        return def;
    }

    std::vector<PropertySpec> newColumnProperties() override { return columnProperties(false); }

    void createTable(const TableDef &def) override {
        std::string path = newPath(def.name);
        if (def.columns.empty())
            JetFail(JET_BAD_NAME, "Table '" + ToNarrow(def.name) + "' has no fields.");
        PxFile f;
        f.path = path;
        int n = (int)def.columns.size();
        auto *fields = (pxfield_t *)f.doc->malloc(f.doc, sizeof(pxfield_t) * (size_t)n, "fields");
        for (int i = 0; i < n; ++i) {
            const ColumnDef &c = def.columns[(size_t)i];
            int len, dec;
            try {
                nativeType(c, fields[i].px_ftype, len, dec);
            } catch (...) {
                for (int k = 0; k < i; ++k)
                    f.doc->free(f.doc, fields[k].px_fname);
                f.doc->free(f.doc, fields);
                throw;
            }
            fields[i].px_flen = len;
            fields[i].px_fdc = dec;
            fields[i].px_fname = PX_strdup(f.doc, ToNarrow(c.name).c_str());
        }
        if (PX_create_file(f.doc, fields, n, f.path.c_str(), pxfFileTypNonIndexDB) < 0) {
            unlink(f.path.c_str());
            f.fail(JET_INVALID_PATH, "Cannot create");
        }
        PX_set_tablename(f.doc, ToNarrow(def.name).c_str());
    }

    void addColumn(const bstr &, const ColumnDef &) override {
        JetFail(JET_READ_ONLY, "Fields cannot be added to an existing Paradox table.");
    }

    std::unique_ptr<RowCursor> openRows(const bstr &table) override {
        return std::make_unique<PxCursor>(reader(table));
    }

    long countRows(const bstr &table) override { return PX_get_num_records(reader(table)->doc); }

    void checkValue(const bstr &table, const ColumnDef &column, const Variant &value) override {
        PxFile &f = writer(table);
        std::vector<char> scratch(300);
        for (int i = 0; i < f.fields(); ++i)
            if (EqualNoCase(ToWide(f.field(i)->px_fname), column.name))
                encode(f.doc, *f.field(i), scratch.data(), value);
    }

    void insertRow(const bstr &table, const std::vector<ColumnDef> &, const std::vector<Variant> &values) override {
        PxFile &f = writer(table);
        std::vector<char> rec((size_t)PX_get_recordsize(f.doc) + 1, 0);
        char *p = rec.data();
        for (int i = 0; i < f.fields(); ++i) {
            pxfield_t *fd = f.field(i);
            encode(f.doc, *fd, p, (size_t)i < values.size() ? values[(size_t)i] : Variant());
            p += fd->px_flen;
        }
        if (PX_put_record(f.doc, rec.data()) < 0)
            f.fail(JET_READ_ONLY, "Cannot add a record to");
    }

protected:
    std::unique_ptr<PxFile> openFile(const std::string &path, bool) override { return openPx(path); }
};

class ParadoxProvider : public DirectoryProvider<ParadoxSession> {
public:
    ParadoxProvider() { PX_boot(); }
};

} // namespace

std::shared_ptr<Provider> MakeParadoxProvider() { return std::make_shared<ParadoxProvider>(); }

} // namespace ado
