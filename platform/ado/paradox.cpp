// Paradox tables: a directory of .db files, one table each.  Tables are
// read here from their bytes: the header and the chain of data blocks are
// checked against the file before any record is read, and memo texts come
// from the table's .mb file.  pxlib gives the field names and makes the
// header of a new table; records and memos are added by pxappend.h's
// checked writes.  A keyed table keeps its records in key order with its
// primary index (pxkey.h); a new table gets its key that way.  Secondary
// indexes are read into the fields' flags but not kept: a table that has
// one is not written to, and a new table gets none.
#include "platform/ado/files.h"
#include "platform/ado/pxappend.h"
#include "platform/ado/pxkey.h"
#include "util/replacefile.h"

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

// Days between 1 January 0001 (day 1 of a Paradox date) and 30 December
// 1899 (day 0 of a variant date).
constexpr double kVariantEpoch = 693594.0;
// The amounts a currency reads as: whole ten-thousandths in 64 bits, kept
// below their end so that rounding never carries past it.
constexpr double kCurrencyLimit = 922337203685477.0;
// The last day a date can name: 31 December 9999.
constexpr double kLastDay = 3652059.0;

// pxlib's messages go into the document's last error instead of the
// terminal; the caller turns them into the engine's error.
void keepError(pxdoc_t *, int, const char *msg, void *data) {
    if (data)
        *static_cast<std::string *>(data) = msg ? msg : "";
}
void *pxMalloc(pxdoc_t *, size_t size, const char *) { return calloc(1, size ? size : 1); }
void *pxRealloc(pxdoc_t *, void *mem, size_t size, const char *) { return realloc(mem, size ? size : 1); }
void pxFree(pxdoc_t *, void *mem) { free(mem); }

// One field as the table's header describes it.
struct PxField {
    std::string name;
    int type = 0;
    int length = 0;   // bytes in the record
    int decimals = 0; // of a packed decimal
};

// A run of records: a data block's place in the file and how many it holds.
struct PxBlock {
    unsigned long long at;
    unsigned records;
};

// One open table file: pxlib's document for the names and for writing, and
// for reading the fields, the blocks and the memo file as checked here.
struct PxFile {
    pxdoc_t *doc = nullptr;
    std::string error;
    std::string path;
    ByteFile file;
    ByteFile memo; // not open when the table has no memo file
    std::vector<PxField> fields;
    std::vector<PxBlock> blocks;
    unsigned recordSize = 0;
    long records = 0;
    int keyFields = 0;
    bool keyedType = false; // the header's file type is that of a keyed table
    std::string sortOrder; // the name of the order its texts sort in
    unsigned sortOrderCode = 0;
    std::string charset; // of the table's texts, as iconv names it; "" is Windows-1252
    bool encrypted = false; // protected by a password: its blocks cannot be read
    std::unique_ptr<PxAppend> out; // a writer's: records and memos added
    // A writer's: which of the columns records were last added by gives
    // each field its value.
    std::vector<bstr> slotNames;
    std::vector<size_t> slots;
    // The stream the library reads the head from: a copy of it (head), so
    // that a table the user may only read still opens.
    FILE *stream = nullptr;
    std::string head;
    unsigned headerSize = 0;
    PxFile() { doc = PX_new3(keepError, pxMalloc, pxRealloc, pxFree, &error); }
    ~PxFile() {
        if (doc) {
            PX_close(doc);
            PX_delete(doc);
        }
        if (stream)
            fclose(stream);
    }
    [[noreturn]] void fail(long number, const std::string &what) const {
        JetFail(number, what + " '" + path + "'" + (error.empty() ? std::string() : ": " + error));
    }
    int fieldCount() const { return PX_get_num_fields(doc); }
    pxfield_t *field(int i) const { return PX_get_field(doc, i); }
};

// The bytes a field of a type takes in a record, given the header's
// length; 0 when the type does not allow that length (or is unknown).
int storedLength(int type, int length) {
    switch (type) {
    case pxfAlpha:
    case pxfBytes: return length >= 1 && length <= 255 ? length : 0;
    case pxfDate:
    case pxfLong:
    case pxfTime:
    case pxfAutoInc: return length == 4 ? 4 : 0;
    case pxfShort: return length == 2 ? 2 : 0;
    case pxfCurrency:
    case pxfNumber:
    case pxfTimestamp: return length == 8 ? 8 : 0;
    case pxfLogical: return length == 1 ? 1 : 0;
    case pxfMemoBLOb:
    case pxfBLOb:
    case pxfFmtMemoBLOb:
    case pxfOLE:
    case pxfGraphic: return length >= 10 && length <= 250 ? length : 0; // leading bytes and a 10-byte reference
    case pxfBCD: return length >= 0 && length <= 32 ? 17 : 0;          // the length is the count of decimals
    default: return 0;
    }
}

unsigned u16(const unsigned char *p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }
unsigned long u32(const unsigned char *p) { return (unsigned long)u16(p) | (unsigned long)u16(p + 2) << 16; }

// Header versions: 3 and 4 are the DOS versions without a code-page word,
// 5 to 11 keep it, 12 also takes longer table names.  There are no others:
// the library takes another version's header apart differently from the
// checks here.
constexpr unsigned kFirstVersion = 3;
constexpr unsigned kFirstWithCodePage = 5;
constexpr unsigned kFirstLongTableName = 12;
constexpr unsigned kLastVersion = 12;

// The character set a table's sort order implies, for tables whose header
// names no code page; "" when the name is not known.
std::string sortOrderCharset(std::string name) {
    for (char &c : name)
        c = (char)tolower((unsigned char)c);
    static const struct {
        const char *name;
        const char *charset;
    } kOrders[] = {
        {"ascii", "CP437"},    {"intl", "CP437"},     {"swedfin", "CP437"}, {"spanish", "CP437"},
        {"intl850", "CP850"},  {"nordan", "CP865"},   {"nordan40", "CP865"}, {"iceland", "CP861"},
        {"czech", "CP852"},    {"polish", "CP852"},   {"slovene", "CP852"}, {"hun852dc", "CP852"},
        {"cyrr", "CP866"},     {"turk", "CP857"},     {"hebrew", "CP862"},  {"ansiintl", ""},
        {"ansii850", ""},      {"ansispan", ""},      {"ansiswfn", ""},     {"ansinor4", ""},
        {"blrom800", "HP-ROMAN8"},
    };
    for (const auto &o : kOrders)
        if (name == o.name)
            return o.charset;
    // the engine's own drivers carry their code page in their name ("db437us0")
    if (name.size() == 8 && name.compare(0, 2, "db") == 0 && isdigit((unsigned char)name[2]) &&
        isdigit((unsigned char)name[3]) && isdigit((unsigned char)name[4]))
        return "CP" + name.substr(2, 3);
    return "";
}

// The sort order's name, which follows the field names and their numbers
// in the header; "" when the header holds none.
std::string sortOrderName(const PxFile &f, unsigned headerSize, unsigned fieldInfo, unsigned fields,
                          unsigned version) {
    std::string h(headerSize, '\0');
    if (!f.file.read(0, &h[0], h.size()))
        return "";
    size_t at = fieldInfo + 2ull * fields + 4 + 4ull * fields + (version >= kFirstLongTableName ? 261 : 79);
    for (unsigned i = 0; i < fields; ++i) {
        at = at < h.size() ? h.find('\0', at) : std::string::npos;
        if (at == std::string::npos)
            return "";
        ++at;
    }
    at += 2ull * fields;
    if (at >= h.size())
        return "";
    return h.substr(at, std::min(h.find('\0', at), h.size()) - at);
}

// Reads and checks a table file's header, its fields and its chain of data
// blocks; false when they do not hold together.  A chain that loops or
// leaves the file, a block that claims more records than it can hold or
// the file holds, or a field whose length its type does not allow all
// refuse the table.  A last block cut short is taken as long as its
// records are whole.  Beside a writer that adds records now (`beside`),
// whose records reach the blocks before the header counts them, the
// records are those both the count and the blocks the file holds give.
bool readLayout(PxFile &f, bool beside) {
    unsigned char h[0x78];
    if (!f.file.read(0, h, 0x58))
        return false;
    unsigned recordSize = u16(h), headerSize = u16(h + 2), fileType = h[4], blockKb = h[5];
    unsigned long records = u32(h + 6);
    unsigned fileBlocks = u16(h + 0x0C), firstBlock = u16(h + 0x0E), fields = u16(h + 0x21);
    unsigned version = h[0x39];
    if (version < kFirstVersion || version > kLastVersion)
        return false;
    // An encrypted table cannot be read without its password, and the
    // library searches for one at length before it fails: refused at once.
    // Tables of version 4 and later keep the word at 0x5C and the marker
    // 0xFF00FF00 where older ones keep it; the marker in an older header
    // points to a word it does not have.
    unsigned long encryption = u32(h + 0x25);
    if (encryption == 0xFF00FF00ul) {
        if (version < kFirstWithCodePage)
            return false;
        encryption = 0;
    }
    if (version >= kFirstWithCodePage) {
        if (!f.file.read(0x58, h + 0x58, 0x20))
            return false;
        encryption |= u32(h + 0x5C);
    }
    if (encryption != 0) {
        f.encrypted = true;
        return false;
    }
    if (recordSize == 0 || headerSize < 0x58 || headerSize > f.file.size() || fields == 0 || fields > 255 ||
        (fileType != pxfFileTypIndexDB && fileType != pxfFileTypNonIndexDB) || blockKb < 1 || blockKb > 32)
        return false;
    unsigned long long blockSize = blockKb * 1024ull;
    if (recordSize > blockSize - 6)
        return false;
    // tables of version 4 and later have a longer header before the fields
    unsigned fieldInfo = version >= kFirstWithCodePage ? 0x78 : 0x58;
    std::vector<unsigned char> info(2 * fields);
    if (fieldInfo + info.size() > headerSize || !f.file.read(fieldInfo, info.data(), info.size()))
        return false;
    unsigned sum = 0;
    for (unsigned i = 0; i < fields; ++i) {
        PxField fd;
        fd.type = info[2 * i];
        int len = storedLength(fd.type, info[2 * i + 1]);
        if (len == 0)
            return false;
        fd.length = len;
        fd.decimals = fd.type == pxfBCD ? info[2 * i + 1] : 0;
        sum += (unsigned)len;
        f.fields.push_back(fd);
    }
    if (sum != recordSize)
        return false;
    f.recordSize = recordSize;
    f.keyedType = fileType == pxfFileTypIndexDB;
    f.keyFields = f.keyedType ? (int)u16(h + 0x23) : 0;
    // The data blocks, each visited once, whatever the count says: the
    // library follows the chain to its end when it opens the table.
    unsigned long long perBlock = (blockSize - 6) / recordSize, found = 0;
    // A writer links a new block and counts its records before the header
    // counts the block itself, and the header and the blocks are not read
    // in one piece: beside it, a block the file holds is one of the table's,
    // and the records end where the file as it was opened ends.
    unsigned long long lastBlock = fileBlocks;
    if (beside && f.file.size() > headerSize)
        lastBlock = std::max(lastBlock, std::min<unsigned long long>(
                                            (f.file.size() - headerSize + blockSize - 1) / blockSize, 0xFFFF));
    std::vector<bool> seen(lastBlock + 1u, false);
    for (unsigned b = firstBlock; b != 0;) {
        if (beside && found == records)
            break;
        unsigned long long at = headerSize + (unsigned long long)(b - 1) * blockSize;
        if (beside && b > lastBlock && at + 6 > f.file.size())
            break;
        if (b > lastBlock || seen[b])
            return false;
        seen[b] = true;
        if (beside && at + 6 > f.file.size())
            break;
        unsigned char bh[6];
        if (!f.file.read(at, bh, sizeof bh))
            return false;
        int lastOffset = (int16_t)u16(bh + 4);
        if (lastOffset % (int)recordSize != 0 || lastOffset < -(int)recordSize)
            return false;
        unsigned long long n = (unsigned long long)(lastOffset / (int)recordSize + 1);
        if (beside && n <= perBlock) {
            n = std::min<unsigned long long>(n, records - found);
            if (at + 6 + n * recordSize > f.file.size())
                n = at + 6 > f.file.size() ? 0 : (f.file.size() - at - 6) / recordSize;
        }
        if (n > perBlock || at + 6 + n * recordSize > f.file.size())
            return false;
        if (n)
            f.blocks.push_back(PxBlock{at + 6, (unsigned)n});
        found += n;
        if (found > records)
            return false;
        b = u16(bh);
    }
    if (found != records && !beside)
        return false;
    f.records = (long)found;
    f.headerSize = headerSize;
    // The DOS versions wrote their code page's bytes; later ones name the
    // code page, or only the sort order when the code page word is 0.
    f.sortOrder = sortOrderName(f, headerSize, fieldInfo, fields, version);
    f.sortOrderCode = h[0x29];
    if (version < kFirstWithCodePage) {
        f.charset = "CP437";
    } else if (unsigned cp = u16(h + 0x6A)) {
        f.charset = cp == 1252 ? "" : "CP" + std::to_string(cp);
    } else {
        f.charset = sortOrderCharset(f.sortOrder);
    }
    return true;
}

std::unique_ptr<PxFile> openPx(const std::string &path) {
    std::unique_ptr<PxFile> f;
    auto laidOut = [&](bool beside) {
        f = std::make_unique<PxFile>();
        f->path = path;
        if (!f->doc)
            f->fail(JET_BAD_FORMAT, "Cannot read");
        return f->file.open(path) && readLayout(*f, beside);
    };
    // A table whose count and blocks differ is damaged, unless a writer is
    // adding records to it now (or has just ended: then it is whole again).
    // A writer adding in short sessions may end one and begin the next
    // between the reader's looks: while the file changes under them, it is
    // looked at again; one that stays as it is and differs is damaged.
    bool read = laidOut(false);
    for (int look = 0; !read && !f->encrypted && look < 100; ++look) {
        FileMark before = FileMark::of(path);
        bool written = TableWrittenNow(path, ".db");
        read = laidOut(written);
        if (read || written || FileMark::of(path) == before)
            break;
    }
    if (!read && f->encrypted)
        JetFail(JET_NOT_A_PASSWORD, "The table '" + path +
                                        "' is encrypted with its password in a form this system cannot read.");
    // The library takes the names from the header alone, given as a copy
    // without blocks: it would count the blocks again and print on the
    // program's standard error where they differ from the count (beside a
    // writer), and nothing else of the blocks is asked of it.
    if (read) {
        // Some writers leave the names after the header's end: what the
        // library may read after it goes with it (blocks it never reads).
        const unsigned long long kNamesRoom = 0x4000;
        f->head.resize((size_t)std::min<unsigned long long>(f->file.size(), f->headerSize + kNamesRoom));
        read = f->file.read(0, &f->head[0], f->head.size());
    }
    if (read) {
        memset(&f->head[6], 0, 4);     // no records
        memset(&f->head[0x0E], 0, 2);  // no first block
        f->stream = fmemopen(&f->head[0], f->head.size(), "rb");
    }
    if (!read || !f->stream || PX_open_fp(f->doc, f->stream) < 0)
        f->fail(JET_BAD_FORMAT, "Unrecognized database format");
    int n = f->fieldCount();
    if (n != (int)f->fields.size())
        f->fail(JET_BAD_FORMAT, "Unrecognized database format");
    for (int i = 0; i < n; ++i) {
        pxfield_t *fd = f->field(i);
        if (!fd || !fd->px_fname)
            f->fail(JET_BAD_FORMAT, "Unrecognized database format");
        f->fields[(size_t)i].name = fd->px_fname;
    }
    std::string mb = FindBesideTable(path, ".mb");
    if (!mb.empty())
        f->memo.open(mb);
    return f;
}

DataType columnType(const PxFile &file, const PxField &f) {
    switch (f.type) {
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
    case pxfFmtMemoBLOb:
        // without its memo file a memo's text cannot be read
        return file.memo.isOpen() ? adLongVarWChar : adLongVarBinary;
    default: return adLongVarBinary; // pictures, OLE objects and bytes have no text form
    }
}

std::vector<PropertySpec> columnProperties(bool autoIncrement) {
    return {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(autoIncrement), false},
            PropertySpec{u"Nullable", adBoolean, Variant::Bool(!autoIncrement), false}};
}

// Numbers are stored high byte first with the sign bit inverted, so that
// their bytes sort as the numbers do; all bytes zero is "no value".
bool storedBits(const unsigned char *p, int n, uint64_t &bits) {
    bits = 0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        bits = bits << 8 | p[i];
        any = any || p[i];
    }
    return any;
}
bool storedInteger(const unsigned char *p, int n, int64_t &out) {
    uint64_t bits;
    if (!storedBits(p, n, bits))
        return false;
    uint64_t sign = 1ull << (8 * n - 1);
    bits ^= sign;
    out = (bits & sign) ? (int64_t)(bits | ~((sign << 1) - 1)) : (int64_t)bits;
    return true;
}
// False for no value; a value stored may be no number (infinite, NaN).
bool storedDouble(const unsigned char *p, double &out) {
    uint64_t bits;
    if (!storedBits(p, 8, bits))
        return false;
    bits = (bits & (1ull << 63)) ? bits & ~(1ull << 63) : ~bits;
    memcpy(&out, &bits, sizeof out);
    return true;
}

// A field holding what is no value of its kind (a logical byte that is
// neither, a day before the first, a time past midnight): read as none,
// and told.
Variant notAValue() { return Variant::Error((int32_t)DB_E_CANTCONVERTVALUE); }

// A packed decimal: a sign bit, then 32 digits of four bits each, the last
// `decimals` of them after the point; a negative number's digits are
// stored inverted.  Writers keep the value's digits from the first nibble
// down and may leave what they did not need as they found it: the value's
// digits end at the first nibble that is no digit, and the places after
// it are zeros.  A value whose first nibble is no digit cannot be read.
Variant storedDecimal(const unsigned char *p, int decimals) {
    bool any = false;
    for (int i = 0; i < 17; ++i)
        any = any || p[i];
    if (!any)
        return Variant::Null();
    bool negative = !(p[0] & 0x80);
    std::string digits; // all 32 places, from the first
    for (int i = 2; i < 34; ++i) {
        int d = (p[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
        if (negative)
            d = 0x0F - d;
        if (d > 9)
            break;
        digits.push_back((char)('0' + d));
    }
    if (digits.empty())
        return Variant::Error((int32_t)DB_E_DATAOVERFLOW);
    digits.resize(32, '0');
    size_t point = 32 - (size_t)std::min(std::max(decimals, 0), 32);
    std::string whole = digits.substr(0, point), part = digits.substr(point);
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    while (!part.empty() && part.back() == '0')
        part.pop_back();
    std::string text = whole + (part.empty() ? "" : "." + part);
    if (negative && text != "0")
        text = "-" + text;
    return Variant::Decimal(ToWide(text));
}

// The text of a memo whose reference (its last 10 bytes) names a place in
// the memo file; the leading bytes hold the text's beginning, and all of it
// when it is short.  False when the memo file does not hold the text.
bool memoText(const PxFile &file, const unsigned char *p, int length, std::string &out) {
    const unsigned char *ref = p + length - 10;
    unsigned long place = u32(ref), size = u32(ref + 4);
    size_t lead = (size_t)length - 10;
    if (size <= lead) {
        out.assign(reinterpret_cast<const char *>(p), size);
        return true;
    }
    if (!file.memo.isOpen())
        return false;
    unsigned long long block = place & 0xFFFFFF00ul;
    unsigned index = place & 0xFF;
    unsigned char bh[12];
    unsigned long long at;
    if (index == 0xFF) { // a block of its own: type 2, then the text's length
        if (!file.memo.read(block, bh, 9) || bh[0] != 2 || u32(bh + 3) != size)
            return false;
        at = block + 9;
    } else { // a block shared by small texts: type 3 and a table of places
        unsigned char e[5];
        if (index > 63 || !file.memo.read(block, bh, 12) || bh[0] != 3 ||
            !file.memo.read(block + 12 + 5ull * index, e, sizeof e) || e[1] == 0 ||
            (unsigned long)(e[1] - 1) * 16 + e[4] != size)
            return false;
        at = block + 16ull * e[0];
    }
    if (size > file.memo.size())
        return false;
    out.resize(size);
    return file.memo.read(at, &out[0], size);
}

// The text of a formatted memo: the memo holds a head of 44 bytes whose
// second 4-byte word is the text's length with the NUL that ends it, the
// plain text, then the fonts and runs that format it.  The text ends
// before its NUL.  False when the memo holds no such text.
bool formattedText(std::string &memo) {
    const size_t head = 44;
    if (memo.size() < head)
        return false;
    unsigned long length = u32(reinterpret_cast<const unsigned char *>(memo.data()) + 4);
    if (length > memo.size() - head)
        return false;
    memo = memo.substr(head, length);
    size_t end = memo.find('\0');
    if (end != std::string::npos)
        memo.resize(end);
    return true;
}

Variant decode(const PxFile &file, const PxField &f, const unsigned char *p, bool &unreadable) {
    int64_t n;
    double d;
    switch (f.type) {
    case pxfAlpha: {
        size_t len = strnlen(reinterpret_cast<const char *>(p), (size_t)f.length);
        if (len == 0)
            return Variant::Null();
        return Variant::Str(FromCharset(std::string(reinterpret_cast<const char *>(p), len), file.charset));
    }
    case pxfShort:
        return storedInteger(p, 2, n) ? Variant::I2((int16_t)n) : Variant::Null();
    case pxfLong:
    case pxfAutoInc:
        return storedInteger(p, 4, n) ? Variant::I4((int32_t)n) : Variant::Null();
    case pxfLogical:
        return p[0] == 0 ? Variant::Null() : p[0] == 0x80 || p[0] == 0x81 ? Variant::Bool(p[0] == 0x81) : notAValue();
    case pxfNumber:
        if (!storedDouble(p, d))
            return Variant::Null();
        return std::isfinite(d) ? Variant::R8(d) : notAValue();
    case pxfCurrency:
        if (!storedDouble(p, d))
            return Variant::Null();
        if (!std::isfinite(d))
            return notAValue();
        if (std::fabs(d) >= kCurrencyLimit)
            return Variant::Error((int32_t)DB_E_DATAOVERFLOW);
        return Variant::Currency(llround(d * 10000.0));
    case pxfDate:
        if (!storedInteger(p, 4, n))
            return Variant::Null();
        if (n <= 0 || n > (int64_t)kLastDay)
            return notAValue();
        return DayOrDate((double)n - kVariantEpoch);
    case pxfTime:
        if (!storedInteger(p, 4, n))
            return Variant::Null();
        if (n < 0 || n >= 86400000L)
            return notAValue();
        return TimeOfDay((double)n / 86400000.0);
    case pxfTimestamp: {
        // milliseconds since the start of day 1
        if (!storedDouble(p, d))
            return Variant::Null();
        if (!(d > 0) || d >= (kLastDay + 1) * 86400000.0)
            return notAValue();
        double days = std::floor(d / 86400000.0), ms = d - days * 86400000.0;
        return DayOrDate(DateFromDayCount(days - kVariantEpoch + ms / 86400000.0));
    }
    case pxfBCD:
        return storedDecimal(p, f.decimals);
    case pxfMemoBLOb:
    case pxfFmtMemoBLOb: {
        if (!file.memo.isOpen())
            return Variant::Null(); // the column says it cannot be read
        std::string text;
        if (u32(p + f.length - 6) == 0)
            return Variant::Null();
        if (!memoText(file, p, f.length, text) || (f.type == pxfFmtMemoBLOb && !formattedText(text))) {
            unreadable = true;
            return Variant::Error((int32_t)E_FAIL_);
        }
        return Variant::Str(FromCharset(text, file.charset));
    }
    default:
        return Variant::Null();
    }
}

// A field's name for a message: its header's bytes in the table's code page.
std::string fieldName(const PxFile &file, const pxfield_t &f) {
    return ToNarrow(FromCharset(f.px_fname, file.charset));
}

// A text's bytes in the table's code page, as the reader converts them
// back; refused when a letter has no place in it.
std::string tableText(const PxFile &file, const pxfield_t &f, const Variant &v) {
    std::string out;
    if (v.vt != VT_BSTR || file.charset.empty())
        return VariantBytes(v);
    // "CP850" is code page 850
    const std::string &cs = file.charset;
    if (!ToCharset(v.str, cs, out))
        NoPlaceInCodePage(fieldName(file, f), cs.compare(0, 2, "CP") == 0 ? cs.substr(2) : cs);
    return out;
}

// A text's bytes as tableText gives them, refused when they hold a NUL:
// the table's texts and memos end at the first one.
std::string textWithoutNul(const PxFile &file, const pxfield_t &f, const Variant &v) {
    std::string out = tableText(file, f, v);
    if (out.find('\0') != std::string::npos)
        JetFail(JET_TYPE_MISMATCH, "The value of field '" + fieldName(file, f) +
                                       "' holds the character 0x00, which a Paradox table's texts end at.");
    return out;
}

// Leading bytes of a memo column of a new table: a short memo lives in
// the record alone.
constexpr int kMemoLead = 10;

// Stores one value into its place in the record; an empty value leaves
// the place zeroed, which is Paradox's "no value".  A memo's text longer
// than the record holds goes to `memo` for the memo file; without `memo`
// the value is only checked.
void encode(const PxFile &file, const pxfield_t &f, char *p, const Variant &v, std::string *memo = nullptr) {
    pxdoc_t *doc = file.doc;
    memset(p, 0, (size_t)f.px_flen);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        return;
    switch (f.px_ftype) {
    case pxfAlpha: {
        std::string s = textWithoutNul(file, f, v);
        if ((int)s.size() > f.px_flen)
            FieldTooSmall(fieldName(file, f));
        if (!s.empty())
            PX_put_data_alpha(doc, p, f.px_flen, s.data());
        return;
    }
    case pxfMemoBLOb: {
        // the text's beginning in the record, then a reference: its place
        // in the memo file (set when it is written there), its length and
        // a change number
        std::string s = textWithoutNul(file, f, v);
        if (s.empty())
            return;
        size_t lead = (size_t)f.px_flen - 10;
        if (s.size() > 0x7FFFFFFFul)
            FieldTooSmall(fieldName(file, f));
        memcpy(p, s.data(), std::min(lead, s.size()));
        unsigned char *ref = reinterpret_cast<unsigned char *>(p) + lead;
        for (int i = 0; i < 4; ++i)
            ref[4 + i] = (unsigned char)(s.size() >> (8 * i));
        ref[8] = 1;
        if (s.size() > lead && memo)
            *memo = std::move(s);
        return;
    }
    case pxfShort:
    case pxfLong:
    case pxfAutoInc: {
        int64_t n;
        if (!VariantInteger(v, n, fieldName(file, f)))
            TypeMismatch(fieldName(file, f));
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
            TypeMismatch(fieldName(file, f));
        PX_put_data_byte(doc, p, f.px_flen, b ? 1 : 0);
        return;
    }
    case pxfNumber:
    case pxfCurrency: {
        double d;
        if (!VariantNumber(v, d, fieldName(file, f)))
            TypeMismatch(fieldName(file, f));
        // A currency reads as whole ten-thousandths in 64 bits: a larger
        // amount would be stored and never read back.
        if (f.px_ftype == pxfCurrency && !(std::fabs(d) < kCurrencyLimit))
            JetFail(JET_OVERFLOW, "The amount of field '" + fieldName(file, f) +
                                      "' lies outside the amounts a currency field holds (less than "
                                      "922337203685477 either side of zero).");
        PX_put_data_double(doc, p, f.px_flen, d);
        return;
    }
    case pxfDate:
    case pxfTime:
    case pxfTimestamp: {
        // days since 1 January 0001 (day 1) and milliseconds since midnight
        FieldDate d = DateForField(v, fieldName(file, f), f.px_ftype != pxfTime, f.px_ftype != pxfDate);
        double day = (double)d.day + kVariantEpoch;
        if (f.px_ftype == pxfTime)
            PX_put_data_long(doc, p, f.px_flen, (int)d.ms);
        else if (f.px_ftype == pxfDate)
            PX_put_data_long(doc, p, f.px_flen, (int)day);
        else
            PX_put_data_double(doc, p, f.px_flen, day * 86400000.0 + (double)d.ms);
        return;
    }
    default:
        // Formatted memos, packed decimals, pictures and other binary
        // values are not written here: refused rather than stored empty.
        if (v.vt == VT_BSTR && VariantBytes(v).empty())
            return;
        JetFail(JET_TYPE_MISMATCH,
                "The field '" + fieldName(file, f) + "' is of a type that is not written to Paradox tables.");
    }
}

void nativeType(const ColumnDef &c, char &type, int &len, int &dec) {
    dec = 0;
    // A long text, or one longer than an alpha field's 255 characters, is
    // a memo: a field made narrower than asked would refuse or cut values
    // the caller was told fit.
    if (c.type == adLongVarWChar || c.type == adLongVarChar || (IsTextType(c.type) && c.definedSize > 255)) {
        type = pxfMemoBLOb;
        len = kMemoLead + 10;
        return;
    }
    if (IsTextType(c.type)) {
        type = pxfAlpha;
        len = c.definedSize > 0 ? (int)c.definedSize : 255;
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

// A stream into memory for the library to write a file's header to.
struct MemoryStream {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    MemoryStream() = default;
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    ~MemoryStream() {
        if (fp)
            fclose(fp);
        free(buf);
    }
    // The bytes written; empty when the stream failed.
    std::string take() {
        if (!fp)
            return std::string();
        bool ok = fclose(fp) == 0;
        fp = nullptr;
        return ok && buf ? std::string(buf, len) : std::string();
    }
};

// The type and size bytes of a table's first `keys` fields, as its header
// and its primary index's describe them.
std::string keyInfo(const PxFile &f, int keys) {
    std::string info;
    for (int i = 0; i < keys; ++i) {
        const PxField &fd = f.fields[(size_t)i];
        info += (char)fd.type;
        info += (char)(fd.type == pxfBCD ? fd.decimals : fd.length);
    }
    return info;
}

class PxCursor : public RowCursor {
public:
    explicit PxCursor(std::unique_ptr<PxFile> f) : f_(std::move(f)), rec_(f_->recordSize) {}
    bool next(std::vector<Variant> &row) override {
        while (block_ < f_->blocks.size() && inBlock_ >= f_->blocks[block_].records)
            ++block_, inBlock_ = 0;
        if (block_ >= f_->blocks.size())
            return false;
        if (!f_->file.read(f_->blocks[block_].at + (unsigned long long)inBlock_ * rec_.size(), rec_.data(),
                           rec_.size()))
            f_->fail(JET_BAD_FORMAT, "Record " + std::to_string(at_ + 1) + " cannot be read from");
        ++inBlock_;
        ++at_;
        row.clear();
        unreadable_.assign(f_->fields.size(), false);
        notValues_.assign(f_->fields.size(), false);
        const unsigned char *p = rec_.data();
        for (size_t i = 0; i < f_->fields.size(); ++i) {
            bool bad = false;
            row.push_back(decode(*f_, f_->fields[i], p, bad));
            unreadable_[i] = bad;
            notValues_[i] = row.back().vt == VT_ERROR && (uint32_t)row.back().v.scode == DB_E_CANTCONVERTVALUE;
            p += f_->fields[i].length;
        }
        return true;
    }
    std::vector<ErrorRecord> valueErrors(size_t column) override {
        if (column < unreadable_.size() && unreadable_[column])
            return {MemoUnreadable(f_->fields[column].name, at_, f_->path)};
        if (column < notValues_.size() && notValues_[column]) {
            int t = f_->fields[column].type;
            const char *kind = t == pxfLogical ? "a logical value" : t == pxfDate ? "a date" : t == pxfTime ? "a time"
                               : t == pxfTimestamp ? "a date and time" : "a number";
            return {NotAValueOfItsKind(f_->fields[column].name, (unsigned long)at_, "", kind)};
        }
        return {JetRecord(JET_OVERFLOW, "Numeric field overflow.")};
    }

private:
    std::unique_ptr<PxFile> f_;
    size_t block_ = 0;
    unsigned inBlock_ = 0;
    long at_ = 0;
    std::vector<unsigned char> rec_;
    std::vector<bool> unreadable_, notValues_;
};

// A table whose header's file type is a keyed table's counts 1 key field
// or more, and no more than its fields; one that counts otherwise
// contradicts itself, and its records cannot be kept in key order.
bool keyCountHolds(const PxFile &f) {
    return !f.keyedType || (f.keyFields > 0 && f.keyFields <= (int)f.fields.size());
}
std::string keyCountProblem(const PxFile &f) {
    return "cannot be used: the table's header marks it keyed but counts " + std::to_string(f.keyFields) +
           " key fields of its " + std::to_string(f.fields.size());
}

// Whether an index problem is a count of other records than the table's.
bool countsOthers(const std::string &problem) { return problem.compare(0, 7, "counts ") == 0; }

// What is wrong with the primary index `index` of the keyed table `f`
// (keyed by its first `keys` fields); "" when nothing. An index counting
// other records than the table's was left behind by a writer that stopped
// between the two files; a writer of another process at work now, or one
// that closed since the table was opened here (it puts the index in place
// first, then the table), has not stopped: the table and its index are
// looked at again once that writer is no longer at work, and agree. (This
// process's own writers close whole before anything else of it reads.)
std::string indexProblemNow(const PxFile &f, int keys, std::string &index) {
    std::string problem = PxIndexProblem(index, keyInfo(f, keys), (unsigned long)f.records);
    if (!countsOthers(problem))
        return problem;
    if (TableWrittenNow(f.path, ".db"))
        return std::string();
    try {
        std::unique_ptr<PxFile> again = openPx(f.path);
        index = FindBesideTable(again->path, ".px");
        problem = PxIndexProblem(index, keyInfo(*again, keys), (unsigned long)again->records);
    } catch (const ProviderError &) {
        return problem; // the table as it was first read tells
    }
    // A writer that began since, and has its records in neither yet.
    return countsOthers(problem) && TableWrittenNow(f.path, ".db") ? std::string() : problem;
}

class ParadoxSession : public DirectorySession<PxFile> {
public:
    explicit ParadoxSession(std::string dir) : DirectorySession(std::move(dir), ".db", "Paradox", kParadoxFamily) {}

    TableDef describeTable(const bstr &table) override {
        auto f = reader(table);
        TableDef def;
        def.name = table;
        for (const PxField &fd : f->fields) {
            ColumnDef c;
            c.name = FromCharset(fd.name, f->charset);
            c.type = columnType(*f, fd);
            c.definedSize = fd.type == pxfAlpha ? fd.length : 0;
            bool autoInc = fd.type == pxfAutoInc;
            c.attributes = autoInc ? 0 : adColNullable;
            c.properties = columnProperties(autoInc);
            def.columns.push_back(c);
        }
        // A keyed table: its first fields make the key, named after the table.
        int keys = f->keyFields;
        if (!keyCountHolds(*f))
            def.warnings.push_back(JetRecord(JET_INDEX_UNUSABLE, "The primary index of '" + f->path + "' " +
                                                                     keyCountProblem(*f) + "."));
        if (keys > 0 && keys <= (int)f->fields.size()) {
            IndexDef ix;
            ix.name = table;
            for (int i = 0; i < keys; ++i)
                ix.columns.push_back(FromCharset(f->fields[(size_t)i].name, f->charset));
            ix.primaryKey = ix.unique = true;
            ix.indexNulls = adIndexNullsDisallow;
            def.indexes.push_back(ix);
            std::string index = FindBesideTable(f->path, ".px");
            std::string problem = indexProblemNow(*f, keys, index);
            if (!problem.empty())
                def.warnings.push_back(JetRecord(countsOthers(problem) ? JET_INDEX_STALE : JET_INDEX_UNUSABLE,
                                                 "The primary index " +
                                                     (index.empty() ? std::string() : "'" + index + "' ") + "of '" +
                                                     f->path + "' " + problem + "."));
        }
        // Secondary indexes: a field's own, or over several fields.
        for (const PxSecondary &s : PxSecondaryIndexes(f->path, keys, (int)f->fields.size())) {
            if (!s.problem.empty())
                def.warnings.push_back(
                    JetRecord(JET_SECONDARY_UNUSABLE, "The secondary index '" + s.file + "' " + s.problem + "."));
            if (s.fields.empty())
                continue;
            IndexDef ix;
            for (int n : s.fields)
                ix.columns.push_back(FromCharset(f->fields[(size_t)n - 1].name, f->charset));
            ix.name = s.name.empty() ? ix.columns[0] : FromCharset(s.name, f->charset);
            def.indexes.push_back(ix);
        }
        return def;
    }

    std::vector<PropertySpec> newColumnProperties() override { return columnProperties(false); }

    void createTable(const TableDef &def) override {
        std::string path = newPath(def.name);
        if (def.columns.empty())
            JetFail(JET_BAD_NAME, "Table '" + ToNarrow(def.name) + "' has no fields.");
        std::vector<int> key = keyColumns(def);
        // The library makes the file's header in memory; it reaches the
        // disk through writes whose results are checked, so that a full
        // disk is reported with its reason and leaves no table behind.
        MemoryStream head;
        bool memo = false;
        std::set<int> whole;
        {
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
                if (c.type == adBigInt)
                    whole.insert(i);
                memo = memo || fields[i].px_ftype == pxfMemoBLOb;
            }
            if (!head.fp || PX_create_fp(f.doc, fields, n, head.fp, pxfFileTypNonIndexDB) < 0)
                f.fail(JET_INVALID_PATH, "Cannot create");
            PX_set_tablename(f.doc, ToNarrow(def.name).c_str());
        } // the header is complete once the document is closed
        std::string bytes = head.take();
        bool made = false;
        if (!WriteNewFile(path, bytes.data(), bytes.size(), false, &made)) {
            int e = errno;
            if (!made && (e == EACCES || e == EPERM || e == EROFS))
                JetFail(JET_READ_ONLY, "Cannot create '" + path + "': " + strerror(e) + ".");
            PxWriteFailed(path, e);
        }
        if (bytes.empty()) {  // the library gave no header: not a table
            unlink(path.c_str());
            PxWriteFailed(path, EIO);
        }
        if (memo && FindBesideTable(path, ".mb").empty()) {
            try {
                CreateMemoFile(NewMemoPath(path));
            } catch (...) {
                unlink(path.c_str());
                throw;
            }
        }
        // The file holds the fields in their given order while records are
        // added by place; it becomes keyed, its key's fields first, when the
        // records are written in key order.
        if (!key.empty())
            pendingKeys_[path] = key;
        wholeTexts_[path] = whole;
        // A field's own index is not made (see the file's head): one that
        // was to keep the field's values unique is told, since duplicates
        // then go in.
        for (const IndexDef &ix : def.indexes)
            if (ix.unique && !ix.primaryKey)
                creationWarnings_.push_back(JetRecord(
                    JET_INDEX_NOT_MADE, "The unique index of field '" +
                                            (ix.columns.empty() ? ToNarrow(ix.name) : ToNarrow(ix.columns[0])) +
                                            "' of table '" + ToNarrow(def.name) +
                                            "' was not made: a Paradox table gets no index of its own fields here, "
                                            "and the field's values are not kept unique."));
    }

    void dropTable(const bstr &table) override {
        std::string path = FindTableFile(dir_, CheckedTableName(table), ext_);
        DirectorySession::dropTable(table);
        pendingKeys_.erase(path);
        wholeTexts_.erase(path);
    }

    void closeTable(const bstr &table) override {
        DirectorySession::closeTable(table);
        // A new keyed table that got no record is keyed all the same.
        std::string path = FindTableFile(dir_, CheckedTableName(table), ext_);
        if (!path.empty() && pendingKeys_.count(path)) {
            writer(table);
            flush();
        }
    }

    ~ParadoxSession() override {
        // A table left open still gets its records in key order; a failure
        // here has no one left to hear it.
        try {
            flush();
        } catch (...) {
        }
    }

    void addColumn(const bstr &, const ColumnDef &) override {
        JetFail(JET_READ_ONLY, "Fields cannot be added to an existing Paradox table.");
    }

    // A new table gets its key with its definition; an existing one would
    // have to be written anew.
    void addIndex(const bstr &, const IndexDef &) override {
        JetFail(JET_READ_ONLY, "Indexes cannot be added to an existing Paradox table.");
    }

    std::unique_ptr<RowCursor> openRows(const bstr &table) override {
        return std::make_unique<PxCursor>(reader(table));
    }

    long countRows(const bstr &table) override { return reader(table)->records; }

    // The field the value goes to as insertRow places it.
    void checkValue(const bstr &table, const std::vector<ColumnDef> &columns, size_t column,
                    const Variant &value) override {
        PxFile &f = writer(table);
        const std::vector<size_t> &slot = slotsOf(f, columns);
        std::vector<char> scratch(300);
        for (int i = 0; i < f.fieldCount(); ++i)
            if (slot[(size_t)i] == column)
                encode(f, *f.field(i), scratch.data(), wholeNumber(f, i, value));
    }

    void insertRow(const bstr &table, const std::vector<ColumnDef> &columns,
                   const std::vector<Variant> &values) override {
        PxFile &f = writer(table);
        const std::vector<size_t> &slot = slotsOf(f, columns);
        std::vector<unsigned char> rec(f.recordSize, 0);
        std::vector<PxMemo> memos;
        size_t at = 0;
        long autoIncrement = 0;
        for (int i = 0; i < f.fieldCount(); ++i) {
            std::string memo;
            size_t v = slot[(size_t)i];
            Variant value = wholeNumber(f, i, v < values.size() ? values[v] : Variant());
            // An auto-increment field without a value takes the next number;
            // the header's counter follows every number the table holds.
            int64_t n = 0;
            if (f.fields[(size_t)i].type == pxfAutoInc) {
                if (value.vt == VT_EMPTY || value.vt == VT_NULL ||
                    (value.vt == VT_BSTR && VariantBytes(value).empty()))
                    value = Variant::I4((int32_t)f.out->nextAutoIncrement());
                if (VariantInteger(value, n))
                    autoIncrement = std::max(autoIncrement, (long)n);
            }
            encode(f, *f.field(i), reinterpret_cast<char *>(&rec[at]), value, &memo);
            int length = f.fields[(size_t)i].length;
            if (!memo.empty())
                memos.push_back(PxMemo{at, length, std::move(memo)});
            at += (size_t)length;
        }
        f.out->add(rec, memos, autoIncrement);
    }

protected:
    std::unique_ptr<PxFile> openFile(const std::string &path, bool write) override {
        // A writer opens the file for writing first, so that a table the
        // user may not change is reported as read-only, not as unreadable.
        std::unique_ptr<PxAppend> out = write ? std::make_unique<PxAppend>(path) : nullptr;
        std::unique_ptr<PxFile> f = openPx(path);
        if (out) {
            keepIndexes(*f, *out);
            std::vector<PxMemo> blobs;
            bool memo = false;
            size_t at = 0;
            for (const PxField &fd : f->fields) {
                if ((fd.type == pxfMemoBLOb || fd.type == pxfFmtMemoBLOb || fd.type == pxfBLOb ||
                     fd.type == pxfOLE || fd.type == pxfGraphic) &&
                    fd.length >= 10)
                    blobs.push_back(PxMemo{at, fd.length, std::string()});
                memo = memo || fd.type == pxfMemoBLOb;
                at += (size_t)fd.length;
            }
            if (memo)
                out->openMemo(blobs);
            f->out = std::move(out);
        }
        return f;
    }
    void finish(PxFile &f) override {
        if (f.out) {
            f.out->close();
            pendingKeys_.erase(f.path);
        }
    }

private:
    // The fields of a new table's key, by their place in its definition;
    // refused when the key is no set of its fields or holds a memo.
    static std::vector<int> keyColumns(const TableDef &def) {
        std::vector<int> key;
        for (const IndexDef &ix : def.indexes) {
            if (!ix.primaryKey)
                continue; // a field's own index is not made (see the file's head)
            for (const bstr &name : ix.columns) {
                auto c = std::find_if(def.columns.begin(), def.columns.end(),
                                      [&](const ColumnDef &col) { return EqualNoCase(col.name, name); });
                if (c == def.columns.end())
                    JetFail(JET_BAD_NAME, "The key field '" + ToNarrow(name) + "' is no field of table '" +
                                              ToNarrow(def.name) + "'.");
                if (c->type == adLongVarWChar || c->type == adLongVarChar)
                    JetFail(JET_TYPE_MISMATCH, "The memo field '" + ToNarrow(name) +
                                                   "' cannot be part of a Paradox table's key.");
                int i = (int)(c - def.columns.begin());
                if (std::find(key.begin(), key.end(), i) == key.end())
                    key.push_back(i);
            }
        }
        return key;
    }

    // Before anything is written: refuses to add to a table whose index
    // would go stale, and keeps a keyed table (or a new one that is to be
    // keyed) in key order with its primary index.
    void keepIndexes(const PxFile &f, PxAppend &out) {
        for (const PxSecondary &s : PxSecondaryIndexes(f.path, f.keyFields, (int)f.fields.size()))
            JetFail(JET_INDEX_UNUSABLE, "Records cannot be added to '" + f.path + "': its secondary index '" +
                                            s.file + "' is not kept up to date on this system and would no longer "
                                            "hold every record.");
        auto pending = pendingKeys_.find(f.path);
        PxKeySpec spec;
        std::vector<int> key;
        if (pending != pendingKeys_.end()) {
            key = pending->second;
            spec.makeKeyed = true;
        } else if (!keyCountHolds(f)) {
            JetFail(JET_INDEX_UNUSABLE, "Records cannot be added to '" + f.path + "': its primary index " +
                                            keyCountProblem(f) + ", and the table's order and index would be lost.");
        } else if (f.keyFields > 0) {
            for (int i = 0; i < f.keyFields; ++i)
                key.push_back(i);
        } else {
            return;
        }
        bool texts = false;
        for (int k : key)
            texts = texts || f.fields[(size_t)k].type == pxfAlpha || f.fields[(size_t)k].type == pxfBytes;
        std::string order = f.sortOrder;
        for (char &c : order)
            c = (char)tolower((unsigned char)c);
        // Texts in the key sort by the table's sort order; bytes sort as
        // they do only under "ascii".
        if (!spec.makeKeyed && texts && order != "ascii" && !(order.empty() && f.sortOrderCode == 0))
            JetFail(JET_INDEX_UNUSABLE, "Records cannot be added to '" + f.path +
                                            "': its primary index sorts texts by the sort order '" + f.sortOrder +
                                            "', which is not kept on this system.");
        spec.asciiOrder = spec.makeKeyed && texts;
        for (const PxField &fd : f.fields)
            spec.lengths.push_back(fd.length);
        spec.order = key;
        for (int i = 0; i < (int)f.fields.size(); ++i)
            if (std::find(key.begin(), key.end(), i) == key.end())
                spec.order.push_back(i);
        spec.keyFields = (int)key.size();
        for (int k : key)
            spec.names.push_back(f.fields[(size_t)k].name);
        std::string index = FindBesideTable(f.path, ".px");
        spec.indexPath = index.empty() ? NewIndexPath(f.path) : index;
        // An index that does not serve the table as it is (missing, damaged,
        // or left counting other records by a writer that stopped between
        // the two files) is written anew at the close.
        spec.rebuildIndex =
            !spec.makeKeyed && !PxIndexProblem(index, keyInfo(f, f.keyFields), (unsigned long)f.records).empty();
        out.keyOn(spec);
    }

    // Which value goes to each field of the file: by name, since a table
    // written in key order has its key's fields first; by place when the
    // names do not tell.
    static const std::vector<size_t> &slotsOf(PxFile &f, const std::vector<ColumnDef> &columns) {
        bool same = !f.slots.empty() && f.slotNames.size() == columns.size();
        for (size_t j = 0; same && j < columns.size(); ++j)
            same = f.slotNames[j] == columns[j].name;
        if (same)
            return f.slots;
        f.slotNames.clear();
        for (const ColumnDef &c : columns)
            f.slotNames.push_back(c.name);
        f.slots.assign(f.fields.size(), std::string::npos);
        bool all = true;
        // Each column goes to one field: of two fields of one name, the
        // first takes the first such column and the second the next.
        std::vector<bool> taken(columns.size(), false);
        for (size_t i = 0; i < f.fields.size(); ++i) {
            bstr name = FromCharset(f.fields[i].name, f.charset);
            for (size_t j = 0; j < columns.size() && f.slots[i] == std::string::npos; ++j)
                if (!taken[j] && EqualNoCase(name, columns[j].name)) {
                    f.slots[i] = j;
                    taken[j] = true;
                }
            all = all && f.slots[i] != std::string::npos;
        }
        if (!all)
            for (size_t i = 0; i < f.slots.size(); ++i)
                f.slots[i] = i;
        return f.slots;
    }

    // The value a field made here for 64-bit whole numbers takes: Paradox
    // has none, so the field keeps the number's digits as text, and takes
    // nothing else.
    Variant wholeNumber(const PxFile &f, int i, const Variant &value) {
        auto it = wholeTexts_.find(f.path);
        if (it == wholeTexts_.end() || !it->second.count(i) || value.vt == VT_EMPTY || value.vt == VT_NULL ||
            (value.vt == VT_BSTR && VariantBytes(value).empty()))
            return value;
        int64_t n;
        std::string name = fieldName(f, *f.field(i));
        if (!VariantInteger(value, n, name))
            TypeMismatch(name);
        return Variant::Str(ToWide(std::to_string(n)));
    }

    // The key each new table is to get, by its file's path.
    std::map<std::string, std::vector<int>> pendingKeys_;
    // The fields of the tables made here that hold 64-bit whole numbers.
    std::map<std::string, std::set<int>> wholeTexts_;
};

class ParadoxProvider : public DirectoryProvider<ParadoxSession> {
public:
    ParadoxProvider() { PX_boot(); }
};

} // namespace

std::shared_ptr<Provider> MakeParadoxProvider() { return std::make_shared<ParadoxProvider>(); }

} // namespace ado
