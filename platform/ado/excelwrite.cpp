#include "platform/ado/excelwrite.h"

#include "util/replacefile.h"
#include "util/util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <unistd.h>

namespace ado {
namespace xls {

namespace {

void put16(std::string &b, unsigned v) {
    b += (char)(v & 0xFF);
    b += (char)((v >> 8) & 0xFF);
}
void put32(std::string &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putF64(std::string &b, double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    put32(b, (uint32_t)bits);
    put32(b, (uint32_t)(bits >> 32));
}
void set32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * i));
}

// The longest record body; longer data runs on in CONTINUE records.
constexpr size_t kMaxBody = 8224;

enum : uint16_t {
    R_EXTERNSHEET = 0x0017, R_NAME = 0x0018, R_SUPBOOK = 0x01AE, R_EOF = 0x000A, R_DATEMODE = 0x0022, R_FONT = 0x0031, R_WINDOW1 = 0x003D, R_CONTINUE = 0x003C,
    R_CODEPAGE = 0x0042, R_BOUNDSHEET = 0x0085, R_XF = 0x00E0, R_SST = 0x00FC, R_LABELSST = 0x00FD,
    R_DIMENSIONS = 0x0200, R_NUMBER = 0x0203, R_BOOLERR = 0x0205, R_STRING = 0x0207, R_WINDOW2 = 0x023E,
    R_FORMULA = 0x0006, R_STYLE = 0x0293, R_BOF = 0x0809, R_FORMAT = 0x041E,
};

void record(std::string &out, unsigned type, const std::string &body) {
    put16(out, type);
    put16(out, (unsigned)body.size());
    out += body;
}

// Bytes are handed on in blocks of about this size.
constexpr size_t kBlock = 256 * 1024;

// Where a workbook's bytes go: only counted, kept in memory, or written to
// a file in blocks. A write that fails keeps its errno for the end.
class Out {
public:
    Out() = default;
    explicit Out(std::string *to) : to_(to) {}
    explicit Out(ReplaceFile *file) : file_(file) {}
    void put(const char *p, size_t n) {
        size_ += n;
        if (to_) {
            to_->append(p, n);
        } else if (file_ && ok_) {
            block_.append(p, n);
            if (block_.size() >= kBlock)
                drain();
        }
    }
    void put(const std::string &b) { put(b.data(), b.size()); }
    // Writes what waits; false with errno set when a write failed.
    bool drain() {
        if (file_ && ok_ && !block_.empty() && !file_->Write(block_.data(), block_.size())) {
            ok_ = false;
            error_ = errno;
        }
        block_.clear();
        if (!ok_)
            errno = error_;
        return ok_;
    }
    uint64_t size() const { return size_; }

private:
    std::string *to_ = nullptr;
    ReplaceFile *file_ = nullptr;
    std::string block_;
    uint64_t size_ = 0;
    bool ok_ = true;
    int error_ = 0;
};

void record(Out &out, unsigned type, const std::string &body) {
    std::string head;
    put16(head, type);
    put16(head, (unsigned)body.size());
    out.put(head);
    out.put(body);
}

std::string bof(unsigned kind) {
    std::string b;
    put16(b, 0x0600); // BIFF8
    put16(b, kind);
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    put32(b, 0);
    put32(b, 6);
    return b;
}

// The cell formats: 15 style formats the format requires, then ours.
enum : unsigned { XF_GENERAL = 15, XF_DATE = 16, XF_DATETIME = 17, XF_TIME = 18 };
// Built-in number formats: a short date, a date with its time, and a time.
enum : unsigned { FMT_DATE = 14, FMT_DATETIME = 22, FMT_TIME = 21 };

// The format of a date cell: a time of day alone (a serial below 1, in
// either date system) shows as a time, not as a day of January 1900; a
// whole day as a date; any other with its time.
unsigned dateFormat(double serial) {
    if (serial >= 0 && serial < 1)
        return XF_TIME;
    return serial == (double)(int64_t)serial ? XF_DATE : XF_DATETIME;
}

std::string xf(unsigned format, bool style) {
    std::string b;
    put16(b, 0);                        // font
    put16(b, format);                   // number format
    put16(b, style ? 0xFFF5 : 0x0001);  // locked; a style has no parent
    b += (char)0x20;                    // aligned at the bottom
    b += (char)0;
    b += (char)0;
    b += (char)(style || format == 0 ? 0 : 0x04); // a cell format's own number format
    put32(b, 0);                        // no borders
    put32(b, 0);
    put16(b, 0x20C0);                   // the window's colours
    return b;
}

std::string font() {
    std::string b;
    put16(b, 200); // 10 points
    put16(b, 0);
    put16(b, 0x7FFF);
    put16(b, 400);
    put16(b, 0);
    b.append(4, '\0');
    const char name[] = "Arial";
    b += (char)(sizeof name - 1);
    b += (char)0;
    b += name;
    return b;
}

// The shared string table: each text once, in order of first use. The
// texts lie end to end in one buffer, found again through a table of their
// numbers by hash: a sheet's many texts cost their characters and a few
// bytes each. Once sealed, the table only finds the texts it has.
class Strings {
public:
    uint32_t index(const std::u16string &t) {
        if (!sealed_)
            ++uses_;
        if ((size_t)count() * 2 + 2 > slots_.size())
            grow();
        size_t mask = slots_.size() - 1;
        for (size_t at = hash(t) & mask;; at = (at + 1) & mask) {
            uint32_t s = slots_[at];
            if (s == 0) {
                uint32_t i = count();
                pool_.append(t);
                starts_.push_back(pool_.size());
                slots_[at] = i + 1;
                return i;
            }
            if (text(s - 1) == t)
                return s - 1;
        }
    }
    void seal() { sealed_ = true; }
    // The SST record and its CONTINUE records.  A text never starts in
    // a record too short for its head and one character; characters that
    // run on start their record with the flags byte again.
    void write(Out &out) const {
        std::string body;
        bool first = true;
        auto next = [&](std::string start) {
            record(out, first ? R_SST : R_CONTINUE, body);
            first = false;
            body = std::move(start);
        };
        put32(body, uses_);
        put32(body, count());
        for (uint32_t k = 0; k < count(); ++k) {
            std::u16string_view t = text(k);
            if (body.size() + 5 > kMaxBody)
                next(std::string());
            put16(body, (unsigned)t.size());
            body += (char)0x01; // two bytes a character
            size_t i = 0;
            while (i < t.size()) {
                size_t room = (kMaxBody - body.size()) / 2;
                if (room == 0) {
                    next(std::string(1, (char)0x01));
                    continue;
                }
                size_t n = std::min(room, t.size() - i);
                for (size_t c = 0; c < n; ++c)
                    put16(body, t[i + c]);
                i += n;
            }
        }
        record(out, first ? R_SST : R_CONTINUE, body);
    }

private:
    uint32_t count() const { return (uint32_t)(starts_.size() - 1); }
    std::u16string_view text(uint32_t i) const {
        return std::u16string_view(pool_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    static size_t hash(std::u16string_view t) { return std::hash<std::u16string_view>()(t); }
    void grow() {
        slots_.assign(std::max<size_t>(1024, slots_.size() * 2), 0);
        size_t mask = slots_.size() - 1;
        for (uint32_t i = 0; i < count(); ++i) {
            size_t at = hash(text(i)) & mask;
            while (slots_[at] != 0)
                at = (at + 1) & mask;
            slots_[at] = i + 1;
        }
    }

    std::u16string pool_;
    std::vector<uint64_t> starts_{0}; // where each text starts, and the end
    std::vector<uint32_t> slots_;     // text number + 1 by hash; 0 free
    uint32_t uses_ = 0;
    bool sealed_ = false;
};

uint32_t rowCount(const Sheet &sh) {
    return (uint32_t)sh.rows.size() + (sh.more ? sh.more->Rows() : 0);
}

size_t columnCount(const Sheet &sh) {
    size_t cols = sh.more ? sh.more->Columns() : 0;
    for (auto &r : sh.rows)
        cols = std::max(cols, r.size());
    return cols;
}

// A sheet's records, its rows held and then those of its work file; false
// with errno set when the work file cannot be read back.
// The cell format of each number format the sheets name (after ours).
using FormatXfs = std::map<uint16_t, unsigned>;

FormatXfs formatXfs(const std::vector<Sheet> &sheets) {
    FormatXfs out;
    for (auto &sh : sheets)
        for (auto &f : sh.formats)
            if (f.id != 0)
                out[f.id] = 0;
    unsigned next = XF_TIME + 1; // in the order of the formats' numbers
    for (auto &entry : out)
        entry.second = next++;
    return out;
}

// The cell format of a number or date cell: the one of its own number
// format when it names one the sheets list, else ours.
unsigned cellXf(const Cell &cell, const FormatXfs &xfs) {
    if (cell.format != 0) {
        auto it = xfs.find(cell.format);
        if (it != xfs.end())
            return it->second;
    }
    return cell.kind == Cell::Date ? dateFormat(cell.number) : XF_GENERAL;
}

bool sheetRecords(const Sheet &sh, bool first, Strings &strings, const FormatXfs &xfs, Out &out) {
    std::string s;
    record(s, R_BOF, bof(0x0010));
    size_t cols = columnCount(sh);
    std::string dim;
    put32(dim, 0);
    put32(dim, rowCount(sh));
    put16(dim, 0);
    put16(dim, (unsigned)cols);
    put16(dim, 0);
    record(s, R_DIMENSIONS, dim);
    size_t r = 0;
    auto row = [&](const std::vector<Cell> &cells) {
        for (size_t c = 0; c < cells.size(); ++c) {
            const Cell &cell = cells[c];
            if (cell.kind == Cell::Empty || (cell.kind == Cell::Text && cell.text.empty()))
                continue;
            std::string b;
            put16(b, (unsigned)r);
            put16(b, (unsigned)c);
            if (!cell.formula.empty()) {
                put16(b, cell.kind == Cell::Number || cell.kind == Cell::Date ? cellXf(cell, xfs) : XF_GENERAL);
                std::string rest = cell.formula;
                set32(rest, 10, 0); // no place of a shared formula's part
                record(s, R_FORMULA, b + rest);
                if (!cell.formulaText.empty())
                    record(s, R_STRING, cell.formulaText);
            } else if (cell.kind == Cell::Text) {
                put16(b, XF_GENERAL);
                put32(b, strings.index(cell.text));
                record(s, R_LABELSST, b);
            } else if (cell.kind == Cell::Logical || cell.kind == Cell::Error) {
                put16(b, XF_GENERAL);
                b += (char)(uint8_t)cell.number;
                b += (char)(cell.kind == Cell::Error ? 1 : 0);
                record(s, R_BOOLERR, b);
            } else {
                put16(b, cellXf(cell, xfs));
                putF64(b, cell.number);
                record(s, R_NUMBER, b);
            }
        }
        ++r;
        if (s.size() >= kBlock) {
            out.put(s);
            s.clear();
        }
    };
    for (auto &cells : sh.rows)
        row(cells);
    if (sh.more && !sh.more->ForEach(row))
        return false;
    std::string w;
    put16(w, first ? 0x06B6 : 0x00B6); // grid, headers, zeros; the first sheet selected
    put16(w, 0);
    put16(w, 0);
    put16(w, 64);
    put16(w, 0);
    put16(w, 0);
    put16(w, 0);
    put32(w, 0);
    record(s, R_WINDOW2, w);
    record(s, R_EOF, "");
    out.put(s);
    return true;
}

// A row's cells as the work file holds them.
void putCell(std::string &b, const Cell &c) {
    b += (char)c.kind;
    putF64(b, c.number);
    put32(b, (uint32_t)c.text.size());
    b.append(reinterpret_cast<const char *>(c.text.data()), c.text.size() * sizeof(char16_t));
    put32(b, (uint32_t)c.formula.size());
    b += c.formula;
    put32(b, (uint32_t)c.formulaText.size());
    b += c.formulaText;
    put16(b, c.format);
}

// Reads a work file from its start, a block at a time.
class Back {
public:
    Back(int fd, uint64_t size) : fd_(fd), left_(size) {}
    bool bytes(void *to, size_t n) {
        char *p = static_cast<char *>(to);
        while (n > 0) {
            if (at_ == block_.size() && !fill())
                return false;
            size_t k = std::min(n, block_.size() - at_);
            memcpy(p, block_.data() + at_, k);
            p += k;
            at_ += k;
            n -= k;
        }
        return true;
    }
    bool u32(uint32_t &v) {
        unsigned char b[4];
        if (!bytes(b, 4))
            return false;
        v = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
        return true;
    }
    bool cell(Cell &c) {
        unsigned char kind;
        uint64_t bits = 0;
        unsigned char f[8];
        uint32_t n;
        if (!bytes(&kind, 1) || !bytes(f, 8))
            return false;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | f[i];
        c.kind = (Cell::Kind)kind;
        memcpy(&c.number, &bits, sizeof bits);
        if (!u32(n))
            return false;
        c.text.resize(n);
        if (!bytes(c.text.data(), (size_t)n * sizeof(char16_t)) || !u32(n))
            return false;
        c.formula.resize(n);
        if (!bytes(c.formula.data(), n) || !u32(n))
            return false;
        c.formulaText.resize(n);
        unsigned char format[2];
        if (!bytes(c.formulaText.data(), n) || !bytes(format, 2))
            return false;
        c.format = (uint16_t)(format[0] | format[1] << 8);
        return true;
    }

private:
    bool fill() {
        if (left_ == 0) {
            errno = EIO;
            return false;
        }
        block_.resize((size_t)std::min<uint64_t>(left_, kBlock));
        if (!ReadAllAt(fd_, block_.data(), block_.size(), read_))
            return false;
        read_ += block_.size();
        left_ -= block_.size();
        at_ = 0;
        return true;
    }
    int fd_;
    uint64_t left_, read_ = 0;
    std::string block_;
    size_t at_ = 0;
};

// Declared here, defined with the compound file's layout below.
std::string compoundHead(uint32_t size, const std::u16string &name, size_t &whole);

} // namespace

double SerialFromOle(double ole) {
    if (ole < 1)
        return ole; // a time of day alone
    return ole < 61 ? ole - 1 : ole;
}

namespace {

// The workbook stream, in a compound file or alone. The sheets' records
// are made twice: once to learn their sizes and the shared strings that
// the globals before them hold, then again to be written.
bool writeWorkbook(const std::vector<Sheet> &sheets, bool date1904, Out &out, bool compound) {
    const FormatXfs xfs = formatXfs(sheets);
    Strings strings;
    std::vector<uint64_t> sizes;
    for (size_t i = 0; i < sheets.size(); ++i) {
        Out counted;
        if (!sheetRecords(sheets[i], i == 0, strings, xfs, counted))
            return false;
        sizes.push_back(counted.size());
    }
    strings.seal();

    std::string g;
    record(g, R_BOF, bof(0x0005));
    std::string v;
    put16(v, 1200); // texts are UTF-16
    record(g, R_CODEPAGE, v);
    std::string win;
    put16(win, 0);
    put16(win, 0);
    put16(win, 0x4000);
    put16(win, 0x2000);
    put16(win, 0x0038); // scroll bars and sheet tabs shown
    put16(win, 0);
    put16(win, 0);
    put16(win, 1);
    put16(win, 0x0258);
    record(g, R_WINDOW1, win);
    v.clear();
    put16(v, date1904 ? 1 : 0);
    record(g, R_DATEMODE, v);
    for (int i = 0; i < 4; ++i) // font 4 is never used: four make a complete set
        record(g, R_FONT, font());
    // The number formats of the workbook's own making, with their numbers.
    std::map<uint16_t, const std::u16string *> texts;
    for (auto &sh : sheets)
        for (auto &f : sh.formats)
            if (xfs.count(f.id) && !f.text.empty())
                texts.emplace(f.id, &f.text);
    for (auto &[id, text] : texts) {
        std::string b;
        put16(b, id);
        put16(b, (unsigned)text->size());
        b += (char)0x01;
        for (char16_t c : *text)
            put16(b, c);
        record(g, R_FORMAT, b);
    }
    for (int i = 0; i < 15; ++i)
        record(g, R_XF, xf(0, true));
    record(g, R_XF, xf(0, false));
    record(g, R_XF, xf(FMT_DATE, false));
    record(g, R_XF, xf(FMT_DATETIME, false));
    record(g, R_XF, xf(FMT_TIME, false));
    for (auto &entry : xfs) // (numbered in this order)
        record(g, R_XF, xf(entry.first, false));
    std::string style;
    put16(style, 0x8000); // the built-in style "Normal" on the first format
    style += (char)0;
    style += (char)0xFF;
    record(g, R_STYLE, style);
    std::vector<size_t> offsetAt;
    for (auto &sh : sheets) {
        std::string b;
        put32(b, 0); // set below, once the sheets' places are known
        b += (char)0; // visible
        b += (char)0; // a worksheet
        b += (char)sh.name.size();
        b += (char)0x01;
        for (char16_t c : sh.name)
            put16(b, c);
        offsetAt.push_back(g.size() + 4);
        record(g, R_BOUNDSHEET, b);
    }
    // The defined names: each refers to its sheet's cells through the
    // sheet's entry in the list of sheets that formulas reach.
    bool anyName = false;
    for (auto &sh : sheets)
        anyName = anyName || !sh.names.empty();
    if (anyName) {
        std::string sup;
        put16(sup, (unsigned)sheets.size());
        put16(sup, 0x0401); // this workbook itself
        record(g, R_SUPBOOK, sup);
        std::string ext;
        put16(ext, (unsigned)sheets.size());
        for (size_t i = 0; i < sheets.size(); ++i) {
            put16(ext, 0);
            put16(ext, (unsigned)i);
            put16(ext, (unsigned)i);
        }
        record(g, R_EXTERNSHEET, ext);
        for (size_t i = 0; i < sheets.size(); ++i) {
            size_t cols = std::max<size_t>(columnCount(sheets[i]), 1);
            size_t rows = std::max<size_t>(rowCount(sheets[i]), 1);
            for (auto &n : sheets[i].names) {
                std::string b;
                put16(b, 0);
                b += (char)0;
                b += (char)n.size();
                put16(b, 11); // the formula's size
                put16(b, 0);
                put16(b, 0); // a name of the whole workbook
                b.append(4, '\0');
                b += (char)0x01;
                for (char16_t c : n)
                    put16(b, c);
                b += (char)0x3B; // an area of one sheet, absolute
                put16(b, (unsigned)i);
                put16(b, 0);
                put16(b, (unsigned)(rows - 1));
                put16(b, 0);
                put16(b, (unsigned)(cols - 1));
                record(g, R_NAME, b);
            }
        }
    }
    Out sst;
    strings.write(sst);
    std::string end;
    record(end, R_EOF, "");
    uint32_t at = (uint32_t)(g.size() + sst.size() + end.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        set32(g, offsetAt[i], at);
        at += (uint32_t)sizes[i];
    }
    size_t whole = 0;
    if (compound)
        out.put(compoundHead(at, u"Workbook", whole));
    out.put(g);
    strings.write(out);
    out.put(end);
    for (size_t i = 0; i < sheets.size(); ++i)
        if (!sheetRecords(sheets[i], i == 0, strings, xfs, out))
            return false;
    if (compound)
        out.put(std::string(whole - (size_t)out.size(), '\0'));
    return true;
}

} // namespace

std::string WorkbookStream(const std::vector<Sheet> &sheets, bool date1904) {
    std::string bytes;
    Out out(&bytes);
    if (!writeWorkbook(sheets, date1904, out, false))
        return std::string();
    return bytes;
}

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kSector = 512, kMini = 64, kMiniCutoff = 4096;
constexpr uint32_t kPerSector = kSector / 4;
constexpr uint32_t kHeaderDifat = 109;

std::string entry(const std::u16string &name, int type, uint32_t child, uint32_t start, uint32_t size) {
    std::string e;
    for (char16_t c : name)
        put16(e, c);
    e.resize(64, '\0');
    put16(e, name.empty() ? 0 : (unsigned)(name.size() + 1) * 2);
    e += (char)type;
    e += (char)1; // black
    put32(e, kFree);
    put32(e, kFree);
    put32(e, child);
    e.append(16 + 4 + 16, '\0'); // class, state bits, times
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
}

// A compound file's bytes before a stream of `size` bytes: its header,
// allocation tables, directory and mini table; `whole` is the size of the
// file, the stream and the end of its last sector included.
std::string compoundHead(uint32_t size, const std::u16string &name, size_t &whole) {
    const bool mini = size < kMiniCutoff;
    const uint32_t miniSectors = mini ? (size + kMini - 1) / kMini : 0;
    const uint32_t miniFatSectors = (miniSectors + kPerSector - 1) / kPerSector;
    const uint32_t dataSectors = mini ? (miniSectors * kMini + kSector - 1) / kSector : (size + kSector - 1) / kSector;
    const uint32_t content = 1 + miniFatSectors + dataSectors; // the directory, the mini FAT, the data
    // The allocation table covers its own sectors and those of its list.
    uint32_t fat = 1, difat = 0;
    for (;;) {
        uint32_t total = fat + difat + content;
        uint32_t needFat = (total + kPerSector - 1) / kPerSector;
        uint32_t needDifat = needFat > kHeaderDifat ? (needFat - kHeaderDifat + kPerSector - 2) / (kPerSector - 1) : 0;
        if (needFat <= fat && needDifat <= difat)
            break;
        fat = std::max(fat, needFat);
        difat = std::max(difat, needDifat);
    }
    const uint32_t dirAt = fat + difat, miniFatAt = dirAt + 1, dataAt = miniFatAt + miniFatSectors;

    std::vector<uint32_t> table((size_t)fat * kPerSector, kFree);
    for (uint32_t i = 0; i < fat; ++i)
        table[i] = kFatSector;
    for (uint32_t i = 0; i < difat; ++i)
        table[fat + i] = kDifatSector;
    table[dirAt] = kEnd;
    auto chain = [&](uint32_t from, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            table[from + i] = i + 1 < count ? from + i + 1 : kEnd;
    };
    chain(miniFatAt, miniFatSectors);
    chain(dataAt, dataSectors);

    std::string h("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    h.append(16, '\0');
    put16(h, 0x003E);
    put16(h, 0x0003);
    put16(h, 0xFFFE);
    put16(h, 9); // 512-byte sectors
    put16(h, 6); // 64-byte mini sectors
    h.append(6, '\0');
    put32(h, 0); // directory sectors: not counted in version 3
    put32(h, fat);
    put32(h, dirAt);
    put32(h, 0);
    put32(h, kMiniCutoff);
    put32(h, miniFatSectors ? miniFatAt : kEnd);
    put32(h, miniFatSectors);
    put32(h, difat ? fat : kEnd);
    put32(h, difat);
    for (uint32_t i = 0; i < kHeaderDifat; ++i)
        put32(h, i < fat ? i : kFree);

    std::string out = h;
    out.reserve((size_t)dataAt * kSector + kSector);
    for (uint32_t v : table)
        put32(out, v);
    // The list of allocation-table sectors beyond the header's.
    for (uint32_t d = 0; d < difat; ++d) {
        for (uint32_t k = 0; k < kPerSector - 1; ++k) {
            uint32_t id = kHeaderDifat + d * (kPerSector - 1) + k;
            put32(out, id < fat ? id : kFree);
        }
        put32(out, d + 1 < difat ? fat + d + 1 : kEnd);
    }
    out += entry(u"Root Entry", 5, 1, mini ? dataAt : kEnd, miniSectors * kMini);
    out += entry(name, 2, kFree, mini ? 0 : dataAt, size);
    out += entry(u"", 0, kFree, 0, 0);
    out += entry(u"", 0, kFree, 0, 0);
    if (miniFatSectors) {
        std::vector<uint32_t> miniTable((size_t)miniFatSectors * kPerSector, kFree);
        for (uint32_t i = 0; i < miniSectors; ++i)
            miniTable[i] = i + 1 < miniSectors ? i + 1 : kEnd;
        for (uint32_t v : miniTable)
            put32(out, v);
    }
    whole = (size_t)(dataAt + dataSectors + 1) * kSector;
    return out;
}

} // namespace

std::string CompoundFileBytes(const std::string &stream, const std::u16string &name) {
    size_t whole = 0;
    std::string out = compoundHead((uint32_t)stream.size(), name, whole);
    out += stream;
    out.resize(whole, '\0');
    return out;
}

std::shared_ptr<RowFile> RowFile::Make() {
    int fd = UTIL_OpenTempFile(nullptr, nullptr, "quorrasheet");
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<RowFile>(new RowFile(fd));
}

RowFile::~RowFile() { close(fd_); }

bool RowFile::flush() {
    if (!WriteAllAt(fd_, pending_.data(), pending_.size(), written_)) {
        failed_ = true;
        error_ = errno;
        return false;
    }
    written_ += pending_.size();
    pending_.clear();
    return true;
}

bool RowFile::Add(const std::vector<Cell> &row) {
    if (failed_) {
        errno = error_;
        return false;
    }
    put32(pending_, (uint32_t)row.size());
    for (const Cell &c : row)
        putCell(pending_, c);
    ++rows_;
    columns_ = std::max(columns_, row.size());
    return pending_.size() < kBlock || flush();
}

bool RowFile::ForEach(const std::function<void(const std::vector<Cell> &)> &each) {
    if (failed_ || !flush()) {
        errno = error_;
        return false;
    }
    Back in(fd_, written_);
    std::vector<Cell> row;
    for (uint32_t r = 0; r < rows_; ++r) {
        uint32_t n;
        if (!in.u32(n))
            return false;
        row.resize(n);
        for (Cell &c : row)
            if (!in.cell(c))
                return false;
        each(row);
    }
    return true;
}

bool SaveWorkbook(const std::string &path, const std::vector<Sheet> &sheets, bool date1904) {
    ReplaceFile f;
    if (f.Open(path.c_str())) {
        Out out(&f);
        if (writeWorkbook(sheets, date1904, out, true) && out.drain() && f.Commit())
            return true;
    }
    int e = errno;
    f.Discard();
    errno = e;
    return false;
}

} // namespace xls
} // namespace ado
