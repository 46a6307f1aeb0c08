#include "platform/ado/excelwrite.h"

#include "util/replacefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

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
    R_FORMULA = 0x0006, R_STYLE = 0x0293, R_BOF = 0x0809,
};

void record(std::string &out, unsigned type, const std::string &body) {
    put16(out, type);
    put16(out, (unsigned)body.size());
    out += body;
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

// The shared string table: each text once, in order of first use.
class Strings {
public:
    uint32_t index(const std::u16string &t) {
        ++uses_;
        auto ins = known_.emplace(t, (uint32_t)texts_.size());
        if (ins.second)
            texts_.push_back(t);
        return ins.first->second;
    }
    // The SST record and its CONTINUE records.  A text never starts in
    // a record too short for its head and one character; characters that
    // run on start their record with the flags byte again.
    void write(std::string &out) const {
        std::vector<std::string> bodies(1);
        put32(bodies[0], uses_);
        put32(bodies[0], (uint32_t)texts_.size());
        for (const auto &t : texts_) {
            if (bodies.back().size() + 5 > kMaxBody)
                bodies.emplace_back();
            put16(bodies.back(), (unsigned)t.size());
            bodies.back() += (char)0x01; // two bytes a character
            size_t i = 0;
            while (i < t.size()) {
                size_t room = (kMaxBody - bodies.back().size()) / 2;
                if (room == 0) {
                    bodies.emplace_back(1, (char)0x01);
                    continue;
                }
                size_t n = std::min(room, t.size() - i);
                for (size_t k = 0; k < n; ++k)
                    put16(bodies.back(), t[i + k]);
                i += n;
            }
        }
        for (size_t i = 0; i < bodies.size(); ++i)
            record(out, i == 0 ? R_SST : R_CONTINUE, bodies[i]);
    }

private:
    std::vector<std::u16string> texts_;
    std::map<std::u16string, uint32_t> known_;
    uint32_t uses_ = 0;
};

std::string sheetRecords(const Sheet &sh, bool first, Strings &strings) {
    std::string s;
    record(s, R_BOF, bof(0x0010));
    size_t cols = 0;
    for (auto &r : sh.rows)
        cols = std::max(cols, r.size());
    std::string dim;
    put32(dim, 0);
    put32(dim, (uint32_t)sh.rows.size());
    put16(dim, 0);
    put16(dim, (unsigned)cols);
    put16(dim, 0);
    record(s, R_DIMENSIONS, dim);
    for (size_t r = 0; r < sh.rows.size(); ++r)
        for (size_t c = 0; c < sh.rows[r].size(); ++c) {
            const Cell &cell = sh.rows[r][c];
            if (cell.kind == Cell::Empty || (cell.kind == Cell::Text && cell.text.empty()))
                continue;
            std::string b;
            put16(b, (unsigned)r);
            put16(b, (unsigned)c);
            if (!cell.formula.empty()) {
                unsigned format = XF_GENERAL;
                if (cell.kind == Cell::Date)
                    format = dateFormat(cell.number);
                put16(b, format);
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
                unsigned format = XF_GENERAL;
                if (cell.kind == Cell::Date)
                    format = dateFormat(cell.number);
                put16(b, format);
                putF64(b, cell.number);
                record(s, R_NUMBER, b);
            }
        }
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
    return s;
}

} // namespace

double SerialFromOle(double ole) {
    if (ole < 1)
        return ole; // a time of day alone
    return ole < 61 ? ole - 1 : ole;
}

std::string WorkbookStream(const std::vector<Sheet> &sheets, bool date1904) {
    Strings strings;
    std::vector<std::string> bodies;
    for (size_t i = 0; i < sheets.size(); ++i)
        bodies.push_back(sheetRecords(sheets[i], i == 0, strings));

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
    for (int i = 0; i < 15; ++i)
        record(g, R_XF, xf(0, true));
    record(g, R_XF, xf(0, false));
    record(g, R_XF, xf(FMT_DATE, false));
    record(g, R_XF, xf(FMT_DATETIME, false));
    record(g, R_XF, xf(FMT_TIME, false));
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
            size_t cols = 1;
            for (auto &r : sheets[i].rows)
                cols = std::max(cols, r.size());
            size_t rows = std::max<size_t>(sheets[i].rows.size(), 1);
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
    strings.write(g);
    record(g, R_EOF, "");
    uint32_t at = (uint32_t)g.size();
    for (size_t i = 0; i < bodies.size(); ++i) {
        set32(g, offsetAt[i], at);
        at += (uint32_t)bodies[i].size();
    }
    for (auto &b : bodies)
        g += b;
    return g;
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

} // namespace

std::string CompoundFileBytes(const std::string &stream, const std::u16string &name) {
    const uint32_t size = (uint32_t)stream.size();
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
    out.reserve((size_t)(fat + difat + content + 1) * kSector);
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
    out += stream;
    out.resize((size_t)(dataAt + dataSectors + 1) * kSector, '\0');
    return out;
}

bool SaveWorkbook(const std::string &path, const std::vector<Sheet> &sheets, bool date1904) {
    std::string bytes = WorkbookFile(sheets, date1904);
    ReplaceFile f;
    if (f.Open(path.c_str()) && f.Write(bytes.data(), bytes.size()) && f.Commit())
        return true;
    int e = errno;
    f.Discard();
    errno = e;
    return false;
}

} // namespace xls
} // namespace ado
