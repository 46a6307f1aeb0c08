// Excel 97 workbooks (.xls), read-only, by a reader of our own: the
// compound file's sector chains are followed only inside the file (each
// sector once), and every record is taken only within its stream, so a
// damaged workbook ends in an error, never a read outside the file's
// bytes.  BIFF8 (Excel 97 and later) and BIFF5/7 (Excel 5 and 95)
// workbooks are read.
//
// Every worksheet is a table named "<sheet>$"; its first row names the
// columns (an empty name becomes F<n>; a name is cut to the 64 characters
// a column name may hold).  A column whose values are all numbers reads as
// numbers (adDouble), one of dates only as dates, any other as texts.  A
// formula cell gives the result the workbook stores with it.
//
// Memory holds the workbook's globals (its shared texts among them) and
// one row of a sheet, whatever the workbook's size: its records are read
// from the file as they are asked for, a first pass over each sheet
// learning its rows and its columns' types.
#include "platform/ado/excelwrite.h"
#include "platform/ado/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

// The most rows and columns a worksheet of this format has.
constexpr uint32_t kMaxRows = 65536;
constexpr unsigned kMaxColumns = 256;
// The longest column name the driver takes.
constexpr size_t kMaxNameLength = 64;

uint16_t u16At(const std::string &b, size_t at) {
    return (uint16_t)((unsigned char)b[at] | (unsigned char)b[at + 1] << 8);
}
uint32_t u32At(const std::string &b, size_t at) { return (uint32_t)u16At(b, at) | (uint32_t)u16At(b, at + 2) << 16; }
double f64At(const std::string &b, size_t at) {
    uint64_t bits = (uint64_t)u32At(b, at) | (uint64_t)u32At(b, at + 4) << 32;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// Thrown by the readers below for anything that does not add up; the
// session turns it into the engine's "not in the expected format".
struct Damaged {};

// ---- the compound file ----

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kHeaderDifat = 109;
constexpr uint32_t kMiniCutoff = 4096;

// `n` bytes of the file at `at`, all of them or Damaged.
void readAt(int fd, uint64_t at, size_t n, char *out) {
    while (n > 0) {
        ssize_t got = pread(fd, out, n, (off_t)at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw Damaged{};
        out += got, at += (uint64_t)got, n -= (size_t)got;
    }
}

// A stream of the compound file. A large one is read from the file along
// its chain of sectors as its bytes are asked for, so that a workbook of
// any size is never held whole; a small one (of the mini stream) is held.
class Stream {
public:
    size_t size() const { return size_; }
    // Bytes [at, at + n) of the stream, which lie in it.
    void read(size_t at, size_t n, char *out) const {
        if (at + n > size_)
            throw Damaged{};
        if (!sectors_.size()) {
            memcpy(out, held_.data() + at, n);
            return;
        }
        while (n > 0) {
            size_t k = at / ss_, off = at % ss_;
            // Sectors that follow each other in the file are read at once.
            size_t run = ss_ - off;
            while (run < n && k + 1 < sectors_.size() && sectors_[k + 1] == sectors_[k] + 1)
                ++k, run += ss_;
            run = std::min(run, n);
            readAt(fd_, ((uint64_t)sectors_[at / ss_] + 1) * ss_ + off, run, out);
            out += run, at += run, n -= run;
        }
    }

private:
    friend class CompoundFile;
    int fd_ = -1;
    size_t ss_ = 512;
    size_t size_ = 0;
    std::vector<uint32_t> sectors_; // in the file, in the stream's order; none: held_
    std::string held_;
};

class CompoundFile {
public:
    // The file open on `fd`, of `size` bytes.
    CompoundFile(int fd, uint64_t size) : fd_(fd), fileSize_(size) {
        if (size < 512)
            throw Damaged{};
        h_.resize(512);
        readAt(fd_, 0, 512, &h_[0]);
        if (h_.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
            throw Damaged{};
        unsigned shift = u16At(h_, 30);
        if ((shift != 9 && shift != 12) || u16At(h_, 32) != 6 || u32At(h_, 56) != kMiniCutoff)
            throw Damaged{};
        ss_ = (size_t)1 << shift;
        if (fileSize_ < ss_)
            throw Damaged{};
        sectors_ = (uint32_t)std::min<uint64_t>((fileSize_ - ss_ + ss_ - 1) / ss_, UINT32_MAX); // a short last sector counts
        readFat();
        std::string dir = chainBytes(fat_, u32At(h_, 48), ss_, nullptr, (size_t)sectors_ * ss_, true);
        for (size_t at = 0; at + 128 <= dir.size(); at += 128)
            entries_.push_back(dir.substr(at, 128));
        if (entries_.empty() || entries_[0][66] != 5)
            throw Damaged{};
    }

    // The first stream of one of these names (without regard to case);
    // false when there is none.
    bool stream(const std::vector<std::u16string> &names, Stream &out) {
        for (auto &want : names)
            for (auto &e : entries_) {
                if (e[66] != 2 || !EqualNoCase(entryName(e), want))
                    continue;
                uint32_t start = u32At(e, 116), size = u32At(e, 120);
                out = Stream();
                out.size_ = size;
                if (size >= kMiniCutoff) {
                    out.fd_ = fd_;
                    out.ss_ = ss_;
                    out.sectors_ = chain(start, size);
                } else {
                    loadMini();
                    out.held_ = chainBytes(miniFat_, start, 64, &mini_, size, false);
                }
                return true;
            }
        return false;
    }

private:
    static std::u16string entryName(const std::string &e) {
        unsigned len = u16At(e, 64);
        if (len < 2 || len > 64)
            return u"";
        std::u16string n;
        for (unsigned i = 0; i + 2 < len + 0u && i < 62; i += 2)
            n += (char16_t)u16At(e, i);
        return n;
    }
    // Sector i of the file, which must hold all of it.
    std::string sector(uint32_t i) const {
        uint64_t at = ((uint64_t)i + 1) * ss_;
        if (i >= sectors_ || at + ss_ > fileSize_)
            throw Damaged{};
        std::string s(ss_, '\0');
        readAt(fd_, at, ss_, &s[0]);
        return s;
    }
    void readFat() {
        uint32_t count = u32At(h_, 44);
        if (count == 0 || count > sectors_)
            throw Damaged{};
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < kHeaderDifat && ids.size() < count; ++i)
            ids.push_back(u32At(h_, 76 + 4 * i));
        uint32_t next = u32At(h_, 68);
        std::vector<bool> seen(sectors_, false);
        while (ids.size() < count) {
            if (next >= sectors_ || seen[next])
                throw Damaged{};
            seen[next] = true;
            std::string s = sector(next);
            size_t per = ss_ / 4 - 1;
            for (size_t k = 0; k < per && ids.size() < count; ++k)
                ids.push_back(u32At(s, 4 * k));
            next = u32At(s, 4 * per);
        }
        for (uint32_t id : ids) {
            std::string s = sector(id);
            for (size_t k = 0; k < ss_; k += 4)
                fat_.push_back(u32At(s, k));
        }
    }
    void loadMini() {
        if (miniLoaded_)
            return;
        miniLoaded_ = true;
        uint32_t start = u32At(h_, 60);
        if (start != kEndOfChain) {
            std::string mf = chainBytes(fat_, start, ss_, nullptr, (size_t)sectors_ * ss_, true);
            for (size_t k = 0; k + 4 <= mf.size(); k += 4)
                miniFat_.push_back(u32At(mf, k));
        }
        const std::string &root = entries_[0];
        mini_ = chainBytes(fat_, u32At(root, 116), ss_, nullptr, u32At(root, 120), false);
    }
    // The sectors of a chain of the file holding `size` bytes: each sector
    // visited once, and every byte the stream takes in the file.
    std::vector<uint32_t> chain(uint32_t start, size_t size) const {
        std::vector<uint32_t> out;
        std::vector<bool> seen(fat_.size(), false);
        for (uint32_t s = start; out.size() * ss_ < size; s = fat_[s]) {
            if (s >= fat_.size() || seen[s])
                throw Damaged{};
            seen[s] = true;
            size_t need = std::min(ss_, size - out.size() * ss_);
            if (((uint64_t)s + 1) * ss_ + need > fileSize_)
                throw Damaged{}; // cut short
            out.push_back(s);
        }
        return out;
    }
    // `size` bytes along a chain of `unit`-byte sectors, taken from the
    // file (no `pool`) or from the mini stream; each sector is visited
    // once, and every byte taken must be in the file.  With `whole` the
    // chain is read to its end.
    std::string chainBytes(const std::vector<uint32_t> &table, uint32_t start, size_t unit, const std::string *pool,
                           size_t size, bool whole) const {
        std::string out;
        std::vector<bool> seen(table.size(), false);
        for (uint32_t s = start; whole ? s != kEndOfChain : out.size() < size; s = table[s]) {
            if (s >= table.size() || seen[s])
                throw Damaged{};
            seen[s] = true;
            size_t need = whole ? unit : std::min(unit, size - out.size());
            uint64_t at = pool ? (uint64_t)s * unit : ((uint64_t)s + 1) * unit;
            if (at + need > (pool ? pool->size() : fileSize_))
                throw Damaged{}; // cut short
            if (pool) {
                out.append(*pool, at, need);
            } else {
                size_t was = out.size();
                out.resize(was + need);
                readAt(fd_, at, need, &out[was]);
            }
        }
        return out;
    }

    int fd_;
    uint64_t fileSize_;
    std::string h_; // the header sector
    size_t ss_ = 512;
    uint32_t sectors_ = 0;
    std::vector<uint32_t> fat_, miniFat_;
    std::vector<std::string> entries_;
    std::string mini_;
    bool miniLoaded_ = false;
};

// ---- the workbook's records ----

struct Record {
    uint16_t type = 0;
    std::string body;
};

// The records of a stream from a place on, read through a window of the
// stream's bytes.
class Records {
public:
    Records(const Stream &stream, size_t at) : s_(stream), at_(at) {}
    bool next(Record &r) {
        if (at_ + 4 > s_.size())
            return false;
        window(at_, 4);
        r.type = u16At(w_, at_ - wAt_);
        size_t len = u16At(w_, at_ - wAt_ + 2);
        if (at_ + 4 + len > s_.size())
            throw Damaged{}; // cut short
        window(at_, 4 + len);
        r.body.assign(w_, at_ - wAt_ + 4, len);
        at_ += 4 + len;
        return true;
    }
    uint16_t peek() {
        if (at_ + 4 > s_.size())
            return 0;
        window(at_, 4);
        return u16At(w_, at_ - wAt_);
    }

private:
    // Bytes [at, at + n) of the stream in the window.
    void window(size_t at, size_t n) {
        if (at >= wAt_ && at + n <= wAt_ + w_.size())
            return;
        size_t len = std::min(std::max(n, kWindow), s_.size() - at);
        w_.resize(len);
        s_.read(at, len, &w_[0]);
        wAt_ = at;
    }
    static constexpr size_t kWindow = 64 * 1024;
    const Stream &s_;
    size_t at_;
    std::string w_;
    size_t wAt_ = 0;
};

enum : uint16_t {
    R_FORMULA = 0x0006, R_EOF = 0x000A, R_DATEMODE = 0x0022, R_FILEPASS = 0x002F, R_CONTINUE = 0x003C,
    R_CODEPAGE = 0x0042, R_BOUNDSHEET = 0x0085, R_MULRK = 0x00BD, R_RSTRING = 0x00D6, R_XF = 0x00E0,
    R_SST = 0x00FC, R_LABELSST = 0x00FD, R_NUMBER = 0x0203, R_LABEL = 0x0204, R_BOOLERR = 0x0205,
    R_STRING = 0x0207, R_ARRAY = 0x0221, R_TABLE = 0x0236, R_RK = 0x027E, R_FORMAT = 0x041E, R_SHRFMLA = 0x04BC,
    R_BOF = 0x0809, R_EXTERNSHEET = 0x0017, R_NAME = 0x0018, R_SUPBOOK = 0x01AE, R_DIMENSIONS = 0x0200,
};

// 1 January 1904, serial 0 of a workbook in the 1904 date system, as an
// OLE date.
constexpr long kDay1904 = 1462;

// Texts that may run on into CONTINUE records: a cursor over the pieces.
class Pieces {
public:
    explicit Pieces(std::vector<std::string> pieces) : p_(std::move(pieces)) {}
    bool atEnd() {
        skipEmpty();
        return i_ >= p_.size();
    }
    uint8_t byte() {
        skipEmpty();
        if (i_ >= p_.size())
            throw Damaged{};
        return (uint8_t)p_[i_][at_++];
    }
    // Low byte first: each read in its own statement, in the file's order.
    uint16_t u16() {
        unsigned low = byte();
        return (uint16_t)(low | (unsigned)byte() << 8);
    }
    uint32_t u32() {
        uint32_t low = u16();
        return low | (uint32_t)u16() << 16;
    }
    void skip(size_t n) {
        while (n > 0) {
            skipEmpty();
            if (i_ >= p_.size())
                throw Damaged{};
            size_t k = std::min(n, p_[i_].size() - at_);
            at_ += k;
            n -= k;
        }
    }
    // A BIFF8 text of `chars` characters after its flags byte; a piece
    // boundary inside the characters brings a new flags byte.
    std::u16string chars(size_t chars, bool wide) {
        std::u16string out;
        while (out.size() < chars) {
            if (i_ >= p_.size())
                throw Damaged{};
            if (at_ >= p_[i_].size()) {
                ++i_;
                at_ = 0;
                if (i_ >= p_.size() || p_[i_].empty())
                    throw Damaged{};
                wide = ((uint8_t)p_[i_][at_++] & 1) != 0;
                continue;
            }
            if (wide) {
                if (at_ + 2 > p_[i_].size())
                    throw Damaged{};
                out += (char16_t)((uint8_t)p_[i_][at_] | (uint8_t)p_[i_][at_ + 1] << 8);
                at_ += 2;
            } else {
                out += (char16_t)(uint8_t)p_[i_][at_++]; // the low bytes of UTF-16
            }
        }
        return out;
    }
    // A whole BIFF8 text: length (16 or 8 bits), flags, characters, and
    // the rich-text and phonetic extras passed over.
    std::u16string text(bool shortLength) {
        size_t n = shortLength ? byte() : u16();
        uint8_t flags = byte();
        size_t runs = (flags & 0x08) ? u16() : 0;
        size_t ext = (flags & 0x04) ? u32() : 0;
        std::u16string t = chars(n, flags & 1);
        skip(runs * 4);
        skip(ext);
        return t;
    }

private:
    void skipEmpty() {
        while (i_ < p_.size() && at_ >= p_[i_].size()) {
            ++i_;
            at_ = 0;
        }
    }
    std::vector<std::string> p_;
    size_t i_ = 0, at_ = 0;
};

// An RK number: a 30-bit integer or the high bits of a double, either of
// them possibly divided by 100.
double rkNumber(uint32_t rk) {
    double d;
    if (rk & 2) {
        d = (double)((int32_t)rk >> 2);
    } else {
        uint64_t bits = (uint64_t)(rk & 0xFFFFFFFC) << 32;
        memcpy(&d, &bits, sizeof d);
    }
    return (rk & 1) ? d / 100 : d;
}

// Whether a number format shows a date or a time: a date or time letter
// outside quoted text, escapes and bracketed colours or conditions.
bool dateFormat(const std::u16string &f) {
    bool inQuote = false;
    for (size_t i = 0; i < f.size(); ++i) {
        char16_t c = f[i];
        if (inQuote) {
            inQuote = c != u'"';
            continue;
        }
        if (c == u'"') {
            inQuote = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            size_t end = f.find(u']', i);
            if (end == std::u16string::npos)
                return false;
            std::u16string in = f.substr(i + 1, end - i - 1);
            // [h], [mm], [ss]: elapsed time
            if (!in.empty() && (in[0] == u'h' || in[0] == u'H' || in[0] == u'm' || in[0] == u'M' || in[0] == u's' ||
                                in[0] == u'S') &&
                in.find_first_not_of(in.substr(0, 1)) == std::u16string::npos)
                return true;
            i = end;
        } else if (c == u'y' || c == u'Y' || c == u'd' || c == u'D' || c == u'm' || c == u'M' || c == u'h' ||
                   c == u'H' || c == u's' || c == u'S') {
            return true;
        } else if (c == u';') {
            return false; // the first section decides
        }
    }
    return false;
}

bool builtinDate(unsigned format) {
    return (format >= 14 && format <= 22) || (format >= 45 && format <= 47) || (format >= 27 && format <= 36) ||
           (format >= 50 && format <= 58);
}

struct Cell {
    uint32_t row = 0;
    uint16_t col = 0;
    enum Kind : uint8_t { Number, Date, Text } kind = Number;
    double number = 0;
    std::u16string text;
    // A logical value or an error reads as the text the sheet shows and
    // is written again as what it is: its value (0, 1) or error code.
    enum Held : uint8_t { AsRead, Logical, Error } held = AsRead;
    uint8_t code = 0;
    // A formula a rewrite keeps: its record's body after the cell's place
    // and format, and the body of the STRING record of a text result.
    std::string formula, formulaText;
    uint16_t format = 0; // a number's or date's number format, by its number
};

// Whether a formula (a FORMULA record's body) stands on its own: its
// tokens name cells of its sheet, constants and functions, nothing the
// workbook's globals hold (names, other sheets, shared or array formulas),
// so that it means the same in the workbook written anew.
bool selfContained(const std::string &b) {
    if (b.size() < 22 || (u16At(b, 14) & 0x0008)) // a shared formula's part
        return false;
    size_t at = 22, end = at + u16At(b, 20);
    if (end > b.size())
        return false;
    while (at < end) {
        uint8_t t = (uint8_t)b[at++];
        size_t size;
        if (t >= 0x03 && t <= 0x16) { // operators and a missing argument
            size = 0;
        } else if (t == 0x17) { // a text: its length, then 8 or 16 bits a character
            if (at + 2 > end)
                return false;
            size = 2 + (size_t)(uint8_t)b[at] * ((b[at + 1] & 1) ? 2 : 1);
        } else if (t == 0x19) { // an attribute; CHOOSE's list of jumps
            if (at + 3 > end)
                return false;
            size = 3 + ((b[at] & 0x04) ? 2 * ((size_t)u16At(b, at + 1) + 1) : 0);
        } else if (t == 0x1C || t == 0x1D) {
            size = 1;
        } else if (t == 0x1E) {
            size = 2;
        } else if (t == 0x1F) {
            size = 8;
        } else {
            switch (t >= 0x20 ? (t & 0x1F) | 0x20 : 0) {
            case 0x20: size = 7; break; // an array, its values after the tokens
            case 0x21: size = 2; break; // a function
            case 0x22: // a function of several arguments; 255 is one the workbook names
                if (at + 3 > end || (u16At(b, at + 1) & 0x7FFF) == 255)
                    return false;
                size = 3;
                break;
            case 0x24: case 0x2A: case 0x2C: size = 4; break; // a cell
            case 0x25: case 0x2B: case 0x2D: size = 8; break; // an area
            case 0x26: case 0x27: case 0x28: size = 6; break; // a sub-expression
            case 0x29: size = 2; break;
            default: return false; // a name, another sheet, a shared formula, an unknown token
            }
        }
        at += size;
    }
    return at == end;
}

struct Sheet {
    bstr name;            // as listed: "<name>$"
    std::u16string own;   // as the workbook names it, which a rewrite keeps
    bool listed = true;   // false: its name as listed is another sheet's
    unsigned tab = 0;     // its place among the workbook's sheets of every kind
    uint32_t offset = 0;  // of its BOF record in the workbook stream
    unsigned rows = 0;    // the header row and the data rows, trailing empty rows left out
    // A sheet's cells are read from the file as its rows are asked for;
    // only a sheet whose records do not come row after row (no writer
    // known makes one) has its cells held, by row, then column.
    bool held = false;
    std::vector<Cell> cells;
    std::vector<size_t> rowStart; // of a held sheet: index of the first cell of each row, and the end
    std::vector<bstr> columns;
    std::vector<DataType> types;
};

// The workbook's shared texts, end to end in one buffer: a workbook's
// cells name them by number, so every one is kept, but not each in a
// string of its own.
class Texts {
public:
    size_t size() const { return ends_.size(); }
    void add(const std::u16string &t) {
        chars_ += t;
        ends_.push_back(chars_.size());
    }
    std::u16string operator[](size_t i) const {
        size_t from = i ? ends_[i - 1] : 0;
        return chars_.substr(from, ends_[i] - from);
    }

private:
    std::u16string chars_;
    std::vector<size_t> ends_;
};

// Cells of a row that came after those of a later row.
struct OutOfOrder {};

// Of the cells of one row in the order read: by column, of two at one
// place the later one, and no empty text.
void settle(std::vector<Cell> &cells) {
    std::stable_sort(cells.begin(), cells.end(), [](const Cell &a, const Cell &b) { return a.col < b.col; });
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && cells[i + 1].col == cells[i].col)
            continue;
        if (cells[i].kind == Cell::Text && cells[i].text.empty())
            continue;
        if (kept != i)
            cells[kept] = std::move(cells[i]);
        ++kept;
    }
    cells.resize(kept);
}

class Workbook {
    struct Walk;

public:
    explicit Workbook(const std::string &path) : path_(path) {
        struct stat sb;
        if (stat(path.c_str(), &sb) != 0)
            JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
        if (!S_ISREG(sb.st_mode))
            JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
        // Held open while the workbook is: its sheets' rows are read from
        // it as they are asked for, and a workbook written meanwhile
        // replaces the file, not the bytes open here.
        fd_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_.fd < 0 || fstat(fd_.fd, &sb) != 0)
            bad();
        try {
            CompoundFile cf(fd_.fd, (uint64_t)sb.st_size);
            if (!cf.stream({u"Workbook", u"Book"}, stream_))
                bad();
            readGlobals();
            for (auto &s : sheets_)
                readSheet(s);
        } catch (const Damaged &) {
            bad();
        }
    }
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    const std::vector<Sheet> &sheets() const { return sheets_; }
    // The workbook counts its dates from 1 January 1904.
    bool date1904() const { return date1904_; }
    const Sheet &sheet(const bstr &name) const {
        long i = find(name);
        if (i >= 0)
            return sheets_[(size_t)i];
        JetFail(JET_NO_TABLE, "The Microsoft Jet database engine could not find the object '" + WideToUtf8(name) +
                                  "'.");
    }
    // The tables that are names defined over a sheet: the name and the
    // sheet's index.
    const std::vector<std::pair<bstr, size_t>> &names() const { return names_; }
    // The index of the sheet a table name stands for; -1 when none.
    long find(const bstr &name) const {
        // The driver names tables in Windows-1252: compare in that form.
        for (size_t i = 0; i < sheets_.size(); ++i)
            if (sheets_[i].listed && (sheets_[i].name == name || ToNarrow(sheets_[i].name) == ToNarrow(name)))
                return (long)i;
        for (auto &[n, i] : names_)
            if (n == name || ToNarrow(n) == ToNarrow(name))
                return (long)i;
        return -1;
    }
    // Whether the number format of that number shows a date or a time.
    bool isDateFormat(unsigned f) const {
        auto it = formats_.find(f);
        return it != formats_.end() ? it->second : builtinDate(f);
    }
    // Every sheet's cells, as the writer takes them to write the workbook
    // anew: a large sheet's rows in a work file, not in memory; false with
    // errno set when no work file takes them.
    bool contents(std::vector<xls::Sheet> &out) const {
        out.clear();
        for (size_t i = 0; i < sheets_.size(); ++i) {
            const Sheet &s = sheets_[i];
            xls::Sheet w;
            w.name = s.own;
            bool spill = (size_t)s.rows * std::max<size_t>(s.columns.size(), 1) > kHeldCells;
            if (spill && !(w.more = xls::RowFile::Make()))
                return false;
            RowReader rows(*this, s);
            std::vector<Cell> cells;
            std::vector<xls::Cell> row;
            std::set<uint16_t> used;
            for (unsigned r = 0; r < s.rows; ++r) {
                rows.row(r, cells);
                row.clear();
                for (const Cell &c : cells) {
                    if (row.size() <= c.col)
                        row.resize((size_t)c.col + 1);
                    row[c.col] = c.kind == Cell::Text     ? xls::TextCell(c.text)
                                 : c.kind == Cell::Number ? xls::NumberCell(c.number)
                                 : date1904_              ? xls::DateCell(c.number)
                                                          : xls::DateCell(xls::SerialFromOle(oleDate(c.number)));
                    if (c.held != Cell::AsRead)
                        row[c.col] = c.held == Cell::Logical ? xls::LogicalCell(c.code != 0) : xls::ErrorCell(c.code);
                    row[c.col].formula = c.formula;
                    row[c.col].formulaText = c.formulaText;
                    // Numbers and dates keep the number format they were
                    // read with (a time shown "hh:mm" stays so).
                    if (c.held == Cell::AsRead && c.kind != Cell::Text && c.format != 0) {
                        row[c.col].format = c.format;
                        used.insert(c.format);
                    }
                }
                if (!spill)
                    w.rows.push_back(std::move(row));
                else if (!w.more->Add(row))
                    return false;
            }
            for (uint16_t id : used) {
                auto text = formatTexts_.find(id);
                w.formats.push_back(xls::NumberFormat{id, text != formatTexts_.end() ? text->second : u""});
            }
            for (auto &[n, at] : names_)
                if (at == i)
                    w.names.push_back(n);
            out.push_back(std::move(w));
        }
        return true;
    }
    // The values of a data row of a sheet, of its cells.
    std::vector<Variant> values(const Sheet &s, const std::vector<Cell> &cells) const {
        std::vector<Variant> out(s.columns.size(), Variant::Null());
        for (const Cell &c : cells) {
            if (c.col >= out.size())
                continue;
            DataType t = s.types[c.col];
            // No number (infinite, NaN): read as none, and told.
            if (c.kind == Cell::Number && !std::isfinite(c.number))
                out[c.col] = Variant::Error((int32_t)DB_E_CANTCONVERTVALUE);
            else if (c.kind == Cell::Text)
                out[c.col] = c.text.empty() ? Variant::Null() : Variant::Str(c.text);
            else if (t == adDouble)
                out[c.col] = Variant::R8(c.number);
            else if (t == adDate && c.kind == Cell::Date)
                out[c.col] = c.number < 1 ? TimeOfDay(oleDate(c.number)) : Variant::Date(oleDate(c.number));
            else
                out[c.col] = Variant::Str(Utf8ToWide(cellText(c)));
        }
        return out;
    }

    // A sheet's rows from its first on, each with its cells, read from the
    // file as they are asked for.
    class RowReader {
    public:
        RowReader(const Workbook &wb, const Sheet &s) : wb_(wb), s_(s) {}
        // The cells of row r, by column (none for an empty row); rows are
        // asked in rising order.
        void row(unsigned r, std::vector<Cell> &cells) {
            cells.clear();
            if (s_.held) {
                if (r + 1 < s_.rowStart.size())
                    cells.assign(s_.cells.begin() + (long)s_.rowStart[r], s_.cells.begin() + (long)s_.rowStart[r + 1]);
                return;
            }
            try {
                if (!w_)
                    w_ = wb_.walk(s_);
                while (!done_ && (!has_ || at_ < r))
                    done_ = !(has_ = wb_.nextRow(*w_, at_, ahead_));
            } catch (const Damaged &) {
                wb_.bad();
            } catch (const OutOfOrder &) {
                wb_.bad(); // not as the file was when opened
            }
            if (has_ && at_ == r) {
                cells.swap(ahead_);
                has_ = false;
            }
        }

    private:
        const Workbook &wb_;
        const Sheet &s_;
        std::unique_ptr<Workbook::Walk> w_;
        uint32_t at_ = 0;          // the row of the cells ahead_
        std::vector<Cell> ahead_;  // read, not yet asked for
        bool has_ = false, done_ = false;
    };

private:
    [[noreturn]] void bad() const {
        JetFail(JET_BAD_FORMAT, "External table '" + path_ + "' is not in the expected format.");
    }
    // A workbook's date serial as an OLE date: serials before 1 March 1900
    // count the day the 1900 system wrongly takes for 29 February 1900.
    // A serial below 1 is a time of day alone, whatever the date system.
    double oleDate(double serial) const {
        if (serial < 1)
            return serial;
        if (date1904_)
            return serial + kDay1904;
        return serial < 61 ? serial + 1 : serial;
    }
    std::string cellText(const Cell &c) const {
        if (c.kind == Cell::Text)
            return WideToUtf8(c.text);
        if (c.kind == Cell::Date) {
            std::string t;
            if (FormatDate(oleDate(c.number), t, c.number < 1)) // a serial below 1: a time alone, midnight too
                return t;
        }
        return WorksheetNumber(c.number);
    }
    // An 8-bit text of an Excel 5/95 workbook, in the workbook's code page.
    std::u16string narrowText(const std::string &bytes) const {
        switch (codePage_) {
        case 0x8000: return FromCharset(bytes, "MACINTOSH");
        case 0x8001:  // Windows-1252 under another number
        case 367:     // ASCII
        case 1200:    // UTF-16, which 8-bit texts cannot be
            return ToWide(bytes);
        default: return FromCodePage(bytes, codePage_);
        }
    }
    // A text of a record body: BIFF8's with flags, BIFF5's 8-bit.
    std::u16string bodyText(const std::string &body, size_t at, bool shortLength) const {
        if (biff8_) {
            Pieces p({body.substr(std::min(at, body.size()))});
            return p.text(shortLength);
        }
        size_t head = shortLength ? 1 : 2;
        if (at + head > body.size())
            throw Damaged{};
        size_t n = shortLength ? (uint8_t)body[at] : u16At(body, at);
        if (at + head + n > body.size())
            throw Damaged{};
        return narrowText(body.substr(at + head, n));
    }

    void readGlobals() {
        Records rs(stream_, 0);
        Record r;
        if (!rs.next(r) || r.type != R_BOF || r.body.size() < 4)
            throw Damaged{};
        unsigned version = u16At(r.body, 0);
        if (version != 0x0600 && version != 0x0500)
            throw Damaged{};
        biff8_ = version == 0x0600;
        std::vector<std::string> sst;
        std::set<bstr> listed;
        unsigned tabs = 0;
        std::vector<bool> ownBook; // of each SUPBOOK: this workbook itself
        std::vector<int> refs;     // of each EXTERNSHEET entry: one sheet of this workbook, or -1
        while (rs.next(r) && r.type != R_EOF) {
            const std::string &b = r.body;
            switch (r.type) {
            case R_FILEPASS:
                JetFail(JET_BAD_FORMAT, "Could not decrypt file '" + path_ + "'.");
            case R_DATEMODE:
                if (b.size() >= 2)
                    date1904_ = u16At(b, 0) == 1;
                break;
            case R_CODEPAGE:
                if (b.size() >= 2)
                    codePage_ = u16At(b, 0);
                break;
            case R_FORMAT:
                if (b.size() >= 3) {
                    std::u16string text = bodyText(b, 2, !biff8_);
                    formats_[u16At(b, 0)] = dateFormat(text);
                    formatTexts_[u16At(b, 0)] = text;
                }
                break;
            case R_XF:
                if (b.size() >= 4)
                    xfFormats_.push_back(u16At(b, 2));
                break;
            case R_BOUNDSHEET:
                if (b.size() >= 7 && b[5] == 0) { // a worksheet, not a chart or module
                    Sheet s;
                    s.tab = tabs;
                    s.offset = u32At(b, 0);
                    s.own = bodyText(b, 6, true);
                    s.name = s.own + u"$";
                    sheets_.push_back(std::move(s));
                }
                ++tabs;
                break;
            case R_SUPBOOK:
                ownBook.push_back(b.size() == 4 && u16At(b, 2) == 0x0401);
                break;
            case R_EXTERNSHEET:
                if (biff8_ && b.size() >= 2)
                    for (size_t at = 2, n = u16At(b, 0); n > 0 && at + 6 <= b.size(); --n, at += 6)
                        refs.push_back(u16At(b, at) < ownBook.size() && ownBook[u16At(b, at)] &&
                                               u16At(b, at + 2) == u16At(b, at + 4)
                                           ? (int)u16At(b, at + 2)
                                           : -1);
                break;
            case R_NAME:
                if (biff8_)
                    definedName(b, refs);
                break;
            case R_SST:
                sst.push_back(b);
                while (rs.peek() == R_CONTINUE && rs.next(r))
                    sst.push_back(r.body);
                readSst(std::move(sst));
                sst.clear();
                break;
            default:
                break;
            }
        }
        // Names as the driver will hold them: in Windows-1252, one table
        // per name.
        std::set<std::string> used;
        for (size_t i = 0; i < sheets_.size(); ++i) {
            bstr &n = sheets_[i].name;
            if (ToWide(ToNarrow(n)) != n)
                n = ToWide(ToNarrow(n));
            if (!used.insert(ToNarrow(n)).second) {
                n = Utf8ToWide("Sheet" + std::to_string(i + 1) + "$");
                // Not a table, but a sheet a rewrite keeps all the same.
                if (!used.insert(ToNarrow(n)).second)
                    sheets_[i].listed = false;
            }
        }
        // A name defined over a sheet's cells is a table of that sheet as
        // well, unless its name is taken.
        for (auto &[name, tab] : definedNames_) {
            bstr n = ToWide(ToNarrow(name));
            for (size_t i = 0; i < sheets_.size(); ++i)
                if (sheets_[i].listed && sheets_[i].tab == tab && used.insert(ToNarrow(n)).second)
                    names_.emplace_back(n, i);
        }
    }
    // A name of the whole workbook that stands for an area of one of its
    // sheets; names of one sheet, hidden and built-in names are not tables.
    void definedName(const std::string &b, const std::vector<int> &refs) {
        if (b.size() < 15 || (u16At(b, 0) & 0x0021) || u16At(b, 8) != 0)
            return;
        size_t chars = (uint8_t)b[3], formula = u16At(b, 4);
        bool wide = (b[14] & 1) != 0;
        size_t at = 15 + (wide ? 2 * chars : chars);
        if (at + formula > b.size() || formula != 11)
            return;
        uint8_t ptg = (uint8_t)b[at];
        if (ptg != 0x3B && ptg != 0x5B && ptg != 0x7B)
            return;
        unsigned ixti = u16At(b, at + 1);
        if (ixti >= refs.size() || refs[ixti] < 0)
            return;
        std::u16string name;
        for (size_t i = 0; i < chars; ++i)
            name += wide ? (char16_t)u16At(b, 15 + 2 * i) : (char16_t)(uint8_t)b[15 + i];
        if (!name.empty())
            definedNames_.emplace_back(name, (unsigned)refs[ixti]);
    }
    void readSst(std::vector<std::string> pieces) {
        if (pieces[0].size() < 8)
            throw Damaged{};
        uint32_t count = u32At(pieces[0], 4);
        pieces[0].erase(0, 8);
        Pieces p(std::move(pieces));
        // The count is a claim: the texts end with the records' bytes.
        for (uint32_t i = 0; i < count && !p.atEnd(); ++i)
            sst_.add(p.text(false));
    }

    bool isDateXf(unsigned xf) const { return xf < xfFormats_.size() && isDateFormat(xfFormats_[xf]); }
    // A walk over a sheet's cells in the order of its records.
    struct Walk {
        Walk(const Stream &s, size_t at) : rs(s, at) {}
        Records rs;
        int depth = 1;              // 0 once past the sheet's end; more inside an embedded chart
        std::vector<Cell> queue;    // the cells of the record read last
        size_t next = 0;
        // The rows and columns the sheet says its cells lie in (the last
        // ones past its end), and those they do lie in.
        uint32_t rowFirst = 0, rowEnd = kMaxRows;
        unsigned colFirst = 0, colEnd = kMaxColumns;
        bool any = false;
        uint32_t rowLow = 0, rowHigh = 0;
        unsigned colLow = 0, colHigh = 0;
        // nextRow's: the first cell of the row after the one given, and
        // the last row given.
        Cell ahead;
        bool hasAhead = false, started = false;
        uint32_t lastRow = 0;
    };
    std::unique_ptr<Walk> walk(const Sheet &s) const {
        if (s.offset >= stream_.size())
            throw Damaged{};
        auto w = std::make_unique<Walk>(stream_, s.offset);
        Record r;
        if (!w->rs.next(r) || r.type != R_BOF)
            throw Damaged{};
        return w;
    }
    static void add(Walk &w, uint32_t row, unsigned col, Cell c) {
        if (col >= kMaxColumns || row >= kMaxRows)
            throw Damaged{};
        c.row = row;
        c.col = (uint16_t)col;
        if (!w.any) {
            w.any = true;
            w.rowLow = w.rowHigh = row;
            w.colLow = w.colHigh = col;
        }
        w.rowLow = std::min(w.rowLow, row), w.rowHigh = std::max(w.rowHigh, row);
        w.colLow = std::min(w.colLow, col), w.colHigh = std::max(w.colHigh, col);
        w.queue.push_back(std::move(c));
    }
    // A cell outside the rows and columns the sheet says is a damaged one
    // (a row number changed), not a record far down the sheet.
    static void checkBounds(const Walk &w) {
        if (w.any && (w.rowLow < w.rowFirst || w.rowHigh >= w.rowEnd || w.colLow < w.colFirst || w.colHigh >= w.colEnd))
            throw Damaged{};
    }
    Cell number(double d, unsigned xf) const {
        Cell c;
        c.number = d;
        c.kind = isDateXf(xf) && std::isfinite(d) && d >= 0 && d < 2958466 ? Cell::Date : Cell::Number;
        c.format = xf < xfFormats_.size() ? (uint16_t)xfFormats_[xf] : 0;
        return c;
    }
    // Logical values and errors read as the sheet shows them.
    static Cell logical(bool b) {
        Cell c = text(b ? u"TRUE" : u"FALSE");
        c.held = Cell::Logical;
        c.code = b ? 1 : 0;
        return c;
    }
    static Cell error(uint8_t code) {
        const char16_t *shown;
        switch (code) {
        case 0x00: shown = u"#NULL!"; break;
        case 0x07: shown = u"#DIV/0!"; break;
        case 0x0F: shown = u"#VALUE!"; break;
        case 0x17: shown = u"#REF!"; break;
        case 0x1D: shown = u"#NAME?"; break;
        case 0x24: shown = u"#NUM!"; break;
        default: shown = u"#N/A"; code = 0x2A; break;
        }
        Cell c = text(shown);
        c.held = Cell::Error;
        c.code = code;
        return c;
    }
    static Cell text(std::u16string t) {
        Cell c;
        c.kind = Cell::Text;
        c.text = std::move(t);
        return c;
    }

    // The next cell of a walk; false after the sheet's last.
    bool nextCell(Walk &w, Cell &out) const {
        while (w.next >= w.queue.size()) {
            w.queue.clear();
            w.next = 0;
            Record r;
            if (w.depth == 0 || !w.rs.next(r)) {
                w.depth = 0;
                return false;
            }
            const std::string &b = r.body;
            if (r.type == R_BOF) {
                ++w.depth; // an embedded chart's records
                continue;
            }
            if (r.type == R_EOF) {
                --w.depth;
                continue;
            }
            if (w.depth > 1)
                continue;
            switch (r.type) {
            case R_DIMENSIONS:
                // Rows in 32 bits since Excel 97 (14 bytes), 16 before (10).
                if (b.size() == 14) {
                    w.rowFirst = u32At(b, 0), w.rowEnd = u32At(b, 4), w.colFirst = u16At(b, 8), w.colEnd = u16At(b, 10);
                } else if (b.size() == 10) {
                    w.rowFirst = u16At(b, 0), w.rowEnd = u16At(b, 2), w.colFirst = u16At(b, 4), w.colEnd = u16At(b, 6);
                }
                break;
            case R_NUMBER:
                if (b.size() >= 14)
                    add(w, u16At(b, 0), u16At(b, 2), number(f64At(b, 6), u16At(b, 4)));
                break;
            case R_RK:
                if (b.size() >= 10)
                    add(w, u16At(b, 0), u16At(b, 2), number(rkNumber(u32At(b, 6)), u16At(b, 4)));
                break;
            case R_MULRK:
                if (b.size() >= 6) {
                    unsigned col = u16At(b, 2);
                    for (size_t at = 4; at + 6 <= b.size() - 2; at += 6, ++col)
                        add(w, u16At(b, 0), col, number(rkNumber(u32At(b, at + 2)), u16At(b, at)));
                }
                break;
            case R_LABELSST:
                if (b.size() >= 10) {
                    // A cell of a text the table of texts lacks is damaged,
                    // not empty.
                    uint32_t i = u32At(b, 6);
                    if (i >= sst_.size())
                        throw Damaged{};
                    add(w, u16At(b, 0), u16At(b, 2), text(sst_[i]));
                }
                break;
            case R_LABEL:
            case R_RSTRING:
                if (b.size() >= 8)
                    add(w, u16At(b, 0), u16At(b, 2), text(bodyText(b, 6, false)));
                break;
            case R_BOOLERR:
                if (b.size() >= 8)
                    add(w, u16At(b, 0), u16At(b, 2), b[7] ? error((uint8_t)b[6]) : logical(b[6] != 0));
                break;
            case R_FORMULA:
                if (b.size() >= 20)
                    formula(w, b);
                break;
            default:
                break;
            }
        }
        out = std::move(w.queue[w.next++]);
        return true;
    }
    // The next row of a walk that has cells, settled; false after the
    // last. OutOfOrder when a row's cells come after a later row's.
    bool nextRow(Walk &w, uint32_t &row, std::vector<Cell> &cells) const {
        for (;;) {
            cells.clear();
            Cell c;
            if (w.hasAhead) {
                c = std::move(w.ahead);
                w.hasAhead = false;
            } else if (!nextCell(w, c)) {
                return false;
            }
            row = c.row;
            if (w.started && row <= w.lastRow)
                throw OutOfOrder{};
            cells.push_back(std::move(c));
            while (nextCell(w, c)) {
                if (c.row != row) {
                    if (c.row < row)
                        throw OutOfOrder{};
                    w.ahead = std::move(c);
                    w.hasAhead = true;
                    break;
                }
                cells.push_back(std::move(c));
            }
            w.started = true;
            w.lastRow = row;
            settle(cells);
            if (!cells.empty())
                return true;
        }
    }

    // What a sheet's first pass learns: its rows, its header, and what
    // kinds of value each column holds.
    struct Tally {
        unsigned rows = 0;
        std::vector<int> numbers, dates, others;
        std::vector<bstr> header;
    };
    void tally(Tally &t, uint32_t row, const std::vector<Cell> &cells) const {
        for (const Cell &c : cells) {
            if (c.col >= t.header.size()) {
                size_t n = (size_t)c.col + 1;
                t.numbers.resize(n), t.dates.resize(n), t.others.resize(n), t.header.resize(n);
            }
            if (row == 0)
                t.header[c.col] = Utf8ToWide(cellText(c));
            else
                (c.kind == Cell::Number ? t.numbers : c.kind == Cell::Date ? t.dates : t.others)[c.col]++;
        }
        if (!cells.empty())
            t.rows = row + 1;
    }

    // A first pass over the sheet's rows, holding none of them unless its
    // records do not come row after row.
    void readSheet(Sheet &s) {
        Tally t;
        try {
            auto w = walk(s);
            uint32_t row;
            std::vector<Cell> cells;
            while (nextRow(*w, row, cells))
                tally(t, row, cells);
            checkBounds(*w);
        } catch (const OutOfOrder &) {
            t = Tally();
            hold(s, t);
        }
        finish(s, t);
    }
    // Every cell of the sheet, by position.
    void hold(Sheet &s, Tally &t) const {
        auto w = walk(s);
        std::vector<Cell> cells;
        Cell c;
        while (nextCell(*w, c))
            cells.push_back(std::move(c));
        checkBounds(*w);
        std::stable_sort(cells.begin(), cells.end(), [](const Cell &a, const Cell &b) { return a.row < b.row; });
        std::vector<Cell> row;
        for (size_t i = 0; i < cells.size();) {
            size_t end = i;
            row.clear();
            while (end < cells.size() && cells[end].row == cells[i].row)
                row.push_back(std::move(cells[end++]));
            settle(row);
            tally(t, cells[i].row, row);
            for (auto &k : row)
                s.cells.push_back(std::move(k));
            i = end;
        }
        s.held = true;
        s.rowStart.assign(t.rows + 1, s.cells.size());
        for (size_t i = s.cells.size(); i-- > 0;)
            s.rowStart[s.cells[i].row] = i;
        for (size_t r = t.rows; r-- > 0;)
            if (s.rowStart[r] > s.rowStart[r + 1])
                s.rowStart[r] = s.rowStart[r + 1];
    }
    // The result stored with a formula: a number, or in its type byte a
    // text (in the STRING record after it), a logical value, an error or
    // an empty text.
    // A formula standing on its own in a workbook of this format is kept
    // with its result for a rewrite.
    void formula(Walk &w, const std::string &b) const {
        uint32_t row = u16At(b, 0);
        unsigned col = u16At(b, 2), xf = u16At(b, 4);
        bool keep = biff8_ && selfContained(b);
        auto kept = [&](Cell c, const std::string &text = std::string()) {
            if (keep) {
                c.formula = b.substr(6);
                c.formulaText = text;
            }
            add(w, row, col, std::move(c));
        };
        if (u16At(b, 12) != 0xFFFF) {
            kept(number(f64At(b, 6), xf));
            return;
        }
        switch ((uint8_t)b[6]) {
        case 0: {
            Record r;
            while (w.rs.peek() == R_SHRFMLA || w.rs.peek() == R_ARRAY || w.rs.peek() == R_TABLE)
                w.rs.next(r);
            if (w.rs.peek() == R_STRING && w.rs.next(r)) {
                // A text whose record holds it alone, in 8 or 16 bits a
                // character, is written again as it stands.
                const std::string &t = r.body;
                keep = keep && t.size() >= 3 && (t[2] & ~1) == 0 &&
                       t.size() == 3 + (size_t)u16At(t, 0) * ((t[2] & 1) ? 2 : 1);
                kept(text(bodyText(t, 0, false)), t);
            }
            break;
        }
        case 1:
            kept(logical(b[8] != 0));
            break;
        case 2:
            kept(error((uint8_t)b[8]));
            break;
        default: // an empty text
            break;
        }
    }
    void finish(Sheet &s, const Tally &t) {
        s.rows = t.rows;
        unsigned cols = (unsigned)t.header.size();
        const auto &header = t.header;
        const auto &numbers = t.numbers, &dates = t.dates, &others = t.others;
        std::set<bstr> used;
        for (unsigned c = 0; c < cols; ++c) {
            bstr name = header[c].substr(0, kMaxNameLength);
            if (name.empty() || used.count(name))
                name = Utf8ToWide("F" + std::to_string(c + 1));
            used.insert(name);
            s.columns.push_back(name);
            bool onlyNumbers = numbers[c] > 0 && dates[c] == 0 && others[c] == 0;
            bool onlyDates = dates[c] > 0 && numbers[c] == 0 && others[c] == 0;
            s.types.push_back(onlyNumbers ? adDouble : onlyDates ? adDate : adVarWChar);
        }
    }

    // The workbook's file, open while it is read.
    struct Fd {
        int fd = -1;
        ~Fd() {
            if (fd >= 0)
                close(fd);
        }
    };
    // Sheets of more cells than this are written anew from a work file.
    static constexpr size_t kHeldCells = 20000;

    std::string path_;
    Fd fd_;
    Stream stream_;
    bool biff8_ = true;
    bool date1904_ = false;
    unsigned codePage_ = 1252;
    std::map<unsigned, bool> formats_; // number formats the workbook defines: a date or not
    std::map<unsigned, std::u16string> formatTexts_; // and their texts
    std::vector<unsigned> xfFormats_;
    Texts sst_;
    std::vector<Sheet> sheets_;
    std::vector<std::pair<bstr, unsigned>> definedNames_; // as read: the name and its sheet's place
    std::vector<std::pair<bstr, size_t>> names_;          // tables by name: the name and its sheet
};

class SheetCursor : public RowCursor {
public:
    SheetCursor(const Workbook &wb, const Sheet &s) : wb_(wb), s_(s), rows_(wb, s) {}
    bool next(std::vector<Variant> &row) override {
        if (at_ >= s_.rows)
            return false;
        rows_.row(at_++, cells_);
        row = wb_.values(s_, cells_);
        return true;
    }
    std::vector<ErrorRecord> valueErrors(size_t column) override {
        return {NotAValueOfItsKind(column < s_.columns.size() ? ToNarrow(s_.columns[column]) : std::string(),
                                   at_ - 1, "", "a number")};
    }

private:
    const Workbook &wb_;
    const Sheet &s_;
    Workbook::RowReader rows_;
    std::vector<Cell> cells_;
    unsigned at_ = 1; // below the header
};

constexpr long kJetWriteFailed = 3026;

[[noreturn]] void writeFailed(const std::string &path, int err) {
    JetFail(kJetWriteFailed, "Cannot write the workbook '" + path + "': " + strerror(err) + ".");
}

// A sheet name the format takes: 1 to 31 characters, none of []:*?/\.
bool goodSheetName(const bstr &n) {
    return !n.empty() && n.size() <= 31 && n.find_first_of(u"[]:*?/\\") == bstr::npos;
}

// A workbook read here and written whole.  Records added to a sheet are
// kept until the table is closed (or anything else is asked of the
// workbook), then the workbook is written anew with them; a new table or
// a dropped one is written at once.  After every write the file is read
// again, so what is read is always what the file holds.
class ExcelSession : public ProviderSession {
public:
    explicit ExcelSession(std::string path) : path_(std::move(path)) { load(); }
    ~ExcelSession() override {
        // Only the removal of a workbook's last sheet can wait here: there
        // is no workbook left to write, and the file goes.
        if (edit_ && edit_->empty())
            unlink(path_.c_str());
    }

    std::vector<TableEntry> listTables() override {
        flush();
        current();
        std::vector<TableEntry> out;
        if (wb_) {
            for (auto &s : wb_->sheets())
                if (s.listed)
                    out.push_back(TableEntry{s.name, u"TABLE"});
            for (auto &n : wb_->names())
                out.push_back(TableEntry{n.first, u"TABLE"});
        }
        return out;
    }

    TableDef describeTable(const bstr &name) override {
        flush();
        current();
        const Sheet &s = workbook().sheet(name);
        // The types a table was made with here, while its cells cannot
        // tell them.
        auto declared = declared_.find(s.name);
        TableDef def;
        def.name = s.name;
        for (size_t c = 0; c < s.columns.size(); ++c) {
            ColumnDef col;
            col.name = s.columns[c];
            col.type = s.types[c];
            if (declared != declared_.end() && declared->second.size() == s.columns.size())
                col.type = declared->second[c];
            col.definedSize = col.type == adVarWChar ? 255 : 0;
            col.properties = {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(false), false},
                              PropertySpec{u"Nullable", adBoolean, Variant::Bool(true), false}};
            def.columns.push_back(col);
        }
        return def;
    }
    std::vector<PropertySpec> newColumnProperties() override { return {}; }

    // A new sheet of the table's name holding the header row, and a name
    // over its cells.
    void createTable(const TableDef &def) override {
        flush();
        current();
        bstr name = def.name;
        if (!name.empty() && name.back() == u'$')
            name.pop_back();
        if (!goodSheetName(name))
            JetFail(JET_BAD_NAME, "'" + WideToUtf8(def.name) + "' is not a valid name for a worksheet.");
        std::vector<xls::Sheet> book = edit_ ? std::move(*edit_) : contents();
        edit_.reset();
        // Sheet names and defined names are one of a kind without regard
        // to case.
        auto same = [&](const bstr &n) { return EqualNoCase(ToWide(ToNarrow(n)), ToWide(ToNarrow(name))); };
        for (auto &sh : book)
            if (same(sh.name) || std::any_of(sh.names.begin(), sh.names.end(), same))
                JetFail(JET_TABLE_EXISTS, "Table '" + WideToUtf8(name) + "' already exists.");
        if (def.columns.empty() || def.columns.size() > xls::kMaxColumns)
            JetFail(JET_BAD_NAME, "A worksheet holds 1 to 256 columns.");
        xls::Sheet sh;
        sh.name = name;
        sh.names = {name};
        sh.rows.emplace_back();
        std::vector<DataType> types;
        for (auto &c : def.columns) {
            sh.rows[0].push_back(xls::TextCell(c.name));
            types.push_back(c.type);
        }
        book.push_back(std::move(sh));
        save(book);
        declared_[name + u"$"] = types;
    }
    void dropTable(const bstr &table) override {
        flush();
        current();
        long i = workbook().find(table);
        if (i < 0)
            workbook().sheet(table); // the engine's error for a missing table
        std::vector<xls::Sheet> book = contents();
        declared_.erase(wb_->sheets()[(size_t)i].name);
        book.erase(book.begin() + i);
        if (book.empty()) {
            // No workbook is written without a sheet: the file goes when a
            // new sheet replaces it, or when the session ends without one.
            wb_.reset();
            edit_ = std::make_unique<std::vector<xls::Sheet>>();
            return;
        }
        save(book);
    }
    void addColumn(const bstr &, const ColumnDef &) override { ReadOnlySession::refuse(); }
    void addIndex(const bstr &, const IndexDef &) override {} // a worksheet keeps no index

    std::unique_ptr<RowCursor> openRows(const bstr &name) override {
        flush();
        current();
        return std::make_unique<SheetCursor>(workbook(), workbook().sheet(name));
    }
    long countRows(const bstr &name) override {
        flush();
        current();
        const Sheet &s = workbook().sheet(name);
        return s.rows > 1 ? (long)s.rows - 1 : 0;
    }
    void checkValue(const bstr &table, const std::vector<ColumnDef> &columns, size_t column,
                    const Variant &value) override {
        cell(columns[column], value, typedByCells(table));
    }
    void insertRow(const bstr &table, const std::vector<ColumnDef> &columns,
                   const std::vector<Variant> &values) override {
        current();
        long i = workbook().find(table);
        if (i < 0)
            workbook().sheet(table);
        std::vector<xls::Cell> row;
        bool byCells = typedByCells(table);
        for (size_t c = 0; c < columns.size() && c < values.size(); ++c)
            row.push_back(cell(columns[c], values[c], byCells));
        // The workbook is written at the close only when a record was
        // added: one refused leaves the file as it was.
        std::unique_ptr<std::vector<xls::Sheet>> made;
        if (!edit_)
            made = std::make_unique<std::vector<xls::Sheet>>(contents());
        xls::Sheet &sheet = (edit_ ? *edit_ : *made)[(size_t)i];
        size_t held = sheet.rows.size() + (sheet.more ? sheet.more->Rows() : 0);
        if (held >= xls::kMaxRows)
            JetFail(kJetWriteFailed, "The worksheet '" + WideToUtf8(table) + "' holds no more rows.");
        if (held == 0)
            sheet.rows.emplace_back(); // no header: the record still goes below the first row
        // A number or date added under a column of numbers or dates another
        // program formatted takes that format ("hh:mm", "0.00"), as one
        // typed there would.
        const std::vector<uint16_t> &formats = columnFormats(i, sheet);
        for (size_t c = 0; c < row.size() && c < formats.size(); ++c) {
            xls::Cell &cell = row[c];
            bool date = cell.kind == xls::Cell::Date;
            if ((date || cell.kind == xls::Cell::Number) && cell.format == 0 && formats[c] != 0 &&
                cell.formula.empty() && date == wb_->isDateFormat(formats[c]))
                cell.format = formats[c];
        }
        // The records added wait in a work file, not in memory.
        if (!sheet.more && !(sheet.more = xls::RowFile::Make()))
            writeFailed(path_, errno);
        if (!sheet.more->Add(row))
            writeFailed(path_, errno);
        if (made)
            edit_ = std::move(made);
    }
    void closeTable(const bstr &) override { flush(); }
    long execute(const bstr &) override {
        JetFail(JET_BAD_NAME, "Commands are not understood by Excel worksheets.");
    }
    // The number format of each column's numbers and dates in sheet `i`
    // as read: the one its last number or date below the header has.
    const std::vector<uint16_t> &columnFormats(long i, const xls::Sheet &sheet) {
        auto found = columnFormats_.find(i);
        if (found != columnFormats_.end())
            return found->second;
        std::vector<uint16_t> &out = columnFormats_[i];
        if (!wb_)
            return out;
        for (size_t r = 1; r < sheet.rows.size(); ++r)
            for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const xls::Cell &cell = sheet.rows[r][c];
                if (cell.format == 0 || (cell.kind != xls::Cell::Number && cell.kind != xls::Cell::Date))
                    continue;
                if (out.size() <= c)
                    out.resize(c + 1);
                out[c] = cell.format;
            }
        return out;
    }
    bstr quoteName(const bstr &name) override { return u"[" + name + u"]"; }

private:
    // The workbook as read; a missing file is a workbook without sheets.
    const Workbook &workbook() {
        if (!wb_)
            JetFail(JET_NO_TABLE, "The workbook '" + path_ + "' holds no worksheet.");
        return *wb_;
    }
    std::vector<xls::Sheet> contents() const {
        std::vector<xls::Sheet> book;
        if (wb_ && !wb_->contents(book))
            writeFailed(path_, errno);
        return book;
    }
    void load() {
        written_ = false;
        columnFormats_.clear();
        // Taken before the file is read: a change while it is read makes
        // the next look read it again.
        mark_ = FileMark::of(path_);
        struct stat sb;
        if (stat(path_.c_str(), &sb) != 0 && errno == ENOENT) {
            // A new workbook: written with its first sheet, in a folder
            // that must exist now.
            std::string dir = path_.substr(0, path_.find_last_of('/') + 1);
            RequireDirectory(dir.empty() ? "." : dir);
            wb_.reset();
            return;
        }
        wb_ = std::make_unique<Workbook>(path_);
    }
    // The workbook as the file holds it now. It is read when the database
    // is opened, but its writer holds it only from the table's open: what
    // another writer wrote between is read again, and records are added to
    // that, not to the copy read before. Records kept for the close (edit_)
    // are this session's, made while it held the table.
    void current() {
        if (!edit_ && (written_ || mark_.replacedAt(path_)))
            load();
    }
    // The workbook keeps its date system: the results its formulas hold
    // are dates of it.
    bool date1904() const { return wb_ && wb_->date1904(); }
    // The file written is read again when next looked at, not at once: a
    // workbook written at a table's close may not be looked at again.
    void save(const std::vector<xls::Sheet> &book) {
        if (!xls::SaveWorkbook(path_, book, date1904()))
            writeFailed(path_, errno);
        wb_.reset();
        written_ = true;
    }
    // Writes the records kept; thrown once when that fails, and they are
    // then given up.
    void flush() {
        std::unique_ptr<std::vector<xls::Sheet>> book = std::move(edit_);
        if (!book)
            return;
        if (book->empty()) {
            edit_ = std::move(book); // still without a sheet
            return;
        }
        save(*book);
    }
    // Whether the table's column types are those its cells give (a sheet
    // this session did not make), not those it was made with.
    bool typedByCells(const bstr &table) {
        long i = workbook().find(table);
        return i < 0 || declared_.find(wb_->sheets()[(size_t)i].name) == declared_.end();
    }
    // A value as the cell its column takes; `byCells`: the column's type is
    // what its cells held.
    xls::Cell cell(const ColumnDef &column, const Variant &v, bool byCells) const {
        if (v.vt == VT_NULL || v.vt == VT_EMPTY)
            return xls::Cell();
        std::string field = WideToUtf8(column.name);
        // A column of numbers another program wrote is a field of texts to
        // the caller (a number's digits read as its text): a text given it
        // is kept as that text ("007" is no 7), and is a number only where
        // the number's cell reads back as the same text.
        if (byCells && column.type == adDouble && v.vt == VT_BSTR && !v.str.empty()) {
            std::string text = ToNarrow(v.str);
            char *end = nullptr;
            double d = CDouble(text.c_str(), &end);
            if (*end == '\0' && std::isfinite(d) && WorksheetNumber(d) == text)
                return xls::NumberCell(d);
            if (v.str.size() > xls::kMaxText)
                FieldTooSmall(field);
            return xls::TextCell(v.str);
        }
        if (IsTextType(column.type)) {
            bstr t = v.vt == VT_BSTR ? v.str : ToWide(VariantBytes(v));
            if (t.size() > xls::kMaxText)
                FieldTooSmall(field);
            return t.empty() ? xls::Cell() : xls::TextCell(t);
        }
        if (v.vt == VT_BSTR && v.str.empty())
            return xls::Cell();
        if (column.type == adDate || column.type == adDBDate || column.type == adDBTimeStamp) {
            // A worksheet's dates start on 1 January 1900; a serial below
            // 1 is a time of day alone. A workbook in the 1904 system
            // counts from 1 January 1904, whose serial 0 would read as a
            // time alone: its first day a date can be is the day after.
            FieldDate d = DateForField(v, field, true, true);
            if (date1904() && (d.day < 0 || (d.day > 0 && d.day <= kDay1904)))
                JetFail(JET_OVERFLOW, "The date of field '" + field + "' lies before 2 January 1904, the first day "
                                      "this workbook's dates hold.");
            if (d.day == 1 || d.day < 0 || (d.day == 0 && d.dayGiven))
                JetFail(JET_OVERFLOW, "The date of field '" + field + "' lies before 1 January 1900, the first day a "
                                      "worksheet's dates hold.");
            double ole = DayCountFromDate(d.date);
            return xls::DateCell(date1904() && d.day > 0 ? ole - kDay1904 : xls::SerialFromOle(ole));
        }
        if (column.type == adBoolean) {
            bool b;
            if (!VariantBool(v, b))
                TypeMismatch(field);
            return xls::LogicalCell(b);
        }
        // A whole number's column takes whole numbers its type holds; a
        // cell's double holds every one up to 2^53 exactly.
        int64_t low, high;
        if (wholeRange(column.type, low, high)) {
            int64_t n;
            if (!VariantInteger(v, n, field))
                TypeMismatch(field);
            if (n < low || n > high)
                JetFail(JET_OVERFLOW, "The value of field '" + field + "' lies outside the numbers the field holds (" +
                                          std::to_string(low) + " to " + std::to_string(high) + ").");
            return xls::NumberCell((double)n);
        }
        double d;
        if (!VariantNumber(v, d, field) || !std::isfinite(d))
            TypeMismatch(field);
        return xls::NumberCell(d);
    }
    // The whole numbers a column of an integer type holds in a cell; false
    // for the other types.
    static bool wholeRange(DataType t, int64_t &low, int64_t &high) {
        const int64_t exact = (int64_t)1 << 53;
        switch (t) {
        case adTinyInt:
        case adUnsignedTinyInt: low = 0, high = 255; return true; // the library's bytes
        case adSmallInt: low = INT16_MIN, high = INT16_MAX; return true;
        case adUnsignedSmallInt: low = 0, high = UINT16_MAX; return true;
        case adInteger: low = INT32_MIN, high = INT32_MAX; return true;
        case adUnsignedInt: low = 0, high = UINT32_MAX; return true;
        case adBigInt: low = -exact, high = exact; return true;
        case adUnsignedBigInt: low = 0, high = exact; return true;
        default: return false;
        }
    }

    std::string path_;
    FileMark mark_;                                        // the file wb_ was read from
    std::unique_ptr<Workbook> wb_;                         // none while the file does not exist
    bool written_ = false;                                 // wb_ is to be read again from the file written
    std::unique_ptr<std::vector<xls::Sheet>> edit_;        // the workbook with records not yet written
    std::map<long, std::vector<uint16_t>> columnFormats_;  // by sheet: see columnFormats
    std::map<bstr, std::vector<DataType>> declared_;      // by sheet name: the types a table was made with
};

class ExcelProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &cs, long) override {
        return std::make_unique<ExcelSession>(DataSourceOf(cs));
    }
    // A workbook is made with its first sheet.
    void createDatabase(const bstr &) override { ReadOnlySession::refuse(); }
};

} // namespace

std::shared_ptr<Provider> MakeExcelProvider() { return std::make_shared<ExcelProvider>(); }

} // namespace ado
