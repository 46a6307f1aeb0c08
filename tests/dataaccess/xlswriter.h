// A small writer of Excel 97 workbooks (BIFF8 records in a compound
// file) for the tests: worksheets of text, number, date and time cells,
// enough for a reader to find the sheets, their cells and their types.
// It also writes Excel 5/95 workbooks (BIFF5: 8-bit texts in the
// workbook's code page, each character of a text taken as one byte).
#ifndef DATACCESS_XLSWRITER_H
#define DATACCESS_XLSWRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct XlsCell {
    enum Kind { Text, Number, Date, Time } kind;
    std::u16string text; // Text
    double number;       // Number; Date and Time as the workbook's day count
};

struct XlsSheet {
    std::string name;
    std::vector<std::vector<XlsCell>> rows; // a Text cell with no text is left out
};

inline XlsCell xText(const std::u16string &t) { return XlsCell{XlsCell::Text, t, 0}; }
inline XlsCell xNum(double d) { return XlsCell{XlsCell::Number, u"", d}; }
inline XlsCell xDate(double d) { return XlsCell{XlsCell::Date, u"", d}; }
inline XlsCell xTime(double d) { return XlsCell{XlsCell::Time, u"", d}; }

struct XlsOptions {
    bool biff5 = false;
    unsigned codePage = 1200; // the CODEPAGE record
    bool date1904 = false;
};

namespace xlsw {

inline void u16(std::string &b, unsigned v) {
    b += (char)(v & 0xFF);
    b += (char)((v >> 8) & 0xFF);
}
inline void u32(std::string &b, uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}
inline void record(std::string &out, unsigned type, const std::string &body) {
    u16(out, type);
    u16(out, (unsigned)body.size());
    out += body;
}
inline std::string bof(unsigned kind, bool biff5 = false) {
    std::string b;
    u16(b, biff5 ? 0x0500 : 0x0600);
    u16(b, kind);
    u16(b, 0x0DBB);
    u16(b, 0x07CC);
    u32(b, 0);
    u32(b, 6);
    return b;
}
inline std::string xf(unsigned format) {
    std::string b;
    u16(b, 0);      // font
    u16(b, format); // number format
    u16(b, 0x0001); // locked, a cell format
    b.append(14, '\0');
    return b;
}

// The workbook stream.
inline std::string narrow(const std::u16string &t) {
    std::string b;
    for (char16_t c : t)
        b += (char)c;
    return b;
}

inline std::string workbook(const std::vector<XlsSheet> &sheets, const XlsOptions &opt = {}) {
    std::vector<std::u16string> strings;
    auto sst = [&](const std::u16string &s) {
        for (size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == s)
                return (uint32_t)i;
        strings.push_back(s);
        return (uint32_t)strings.size() - 1;
    };
    std::vector<std::string> bodies;
    for (auto &sh : sheets) {
        std::string s;
        record(s, 0x0809, bof(0x0010, opt.biff5));
        size_t cols = 0;
        for (auto &r : sh.rows)
            cols = std::max(cols, r.size());
        std::string dim;
        u32(dim, 0);
        u32(dim, (uint32_t)sh.rows.size());
        u16(dim, 0);
        u16(dim, (unsigned)cols);
        u16(dim, 0);
        record(s, 0x0200, dim);
        for (size_t r = 0; r < sh.rows.size(); ++r)
            for (size_t c = 0; c < sh.rows[r].size(); ++c) {
                const XlsCell &cell = sh.rows[r][c];
                std::string b;
                u16(b, (unsigned)r);
                u16(b, (unsigned)c);
                if (cell.kind == XlsCell::Text) {
                    if (cell.text.empty())
                        continue;
                    u16(b, 0);
                    if (opt.biff5) {
                        u16(b, (unsigned)cell.text.size());
                        record(s, 0x0204, b + narrow(cell.text));
                        continue;
                    }
                    u32(b, sst(cell.text));
                    record(s, 0x00FD, b);
                } else {
                    // the cell formats after the styles
                    u16(b, cell.kind == XlsCell::Date ? 17 : cell.kind == XlsCell::Time ? 18 : 16);
                    char d[8];
                    memcpy(d, &cell.number, 8);
                    b.append(d, 8);
                    record(s, 0x0203, b);
                }
            }
        record(s, 0x000A, "");
        bodies.push_back(s);
    }
    // The globals, whose sheet entries point at the sheets after them.
    auto globals = [&](const std::vector<uint32_t> &at, size_t fill) {
        std::string g;
        record(g, 0x0809, bof(0x0005, opt.biff5));
        std::string cp;
        u16(cp, opt.codePage);
        record(g, 0x0042, cp);
        std::string dm;
        u16(dm, opt.date1904 ? 1 : 0);
        record(g, 0x0022, dm);
        std::string fmt; // number format 164: a time of day
        u16(fmt, 164);
        if (opt.biff5) {
            fmt += (char)7;
        } else {
            u16(fmt, 7);
            fmt += '\0';
        }
        record(g, 0x041E, fmt + "h:mm:ss");
        for (int i = 0; i < 16; ++i)
            record(g, 0x00E0, xf(0)); // the style formats
        record(g, 0x00E0, xf(0));     // cells: general
        record(g, 0x00E0, xf(14));    // cells: a date
        record(g, 0x00E0, xf(164));   // cells: a time
        for (size_t i = 0; i < sheets.size(); ++i) {
            std::string b;
            u32(b, at.empty() ? 0 : at[i]);
            b += '\0';
            b += '\0';
            b += (char)sheets[i].name.size();
            if (!opt.biff5)
                b += '\0';
            b += sheets[i].name;
            record(g, 0x0085, b);
        }
        if (!opt.biff5) { // the shared texts
            std::string s;
            u32(s, (uint32_t)strings.size());
            u32(s, (uint32_t)strings.size());
            for (auto &t : strings) {
                u16(s, (unsigned)t.size());
                s += '\x01'; // two bytes a character
                for (char16_t ch : t)
                    u16(s, ch);
            }
            record(g, 0x00FC, s);
        }
        if (fill)
            record(g, 0x0868, std::string(fill, '\0')); // a record readers pass over
        record(g, 0x000A, "");
        return g;
    };
    // The stream must reach 4096 bytes to live in ordinary sectors.
    size_t total = globals({}, 0).size();
    for (auto &b : bodies)
        total += b.size();
    size_t fill = total < 4096 ? 4096 - total : 0;
    std::string g = globals({}, fill);
    std::vector<uint32_t> at;
    uint32_t pos = (uint32_t)g.size();
    for (auto &b : bodies) {
        at.push_back(pos);
        pos += (uint32_t)b.size();
    }
    std::string out = globals(at, fill);
    for (auto &b : bodies)
        out += b;
    return out;
}

} // namespace xlsw

// A compound file holding the workbook stream: a FAT sector, a directory
// sector and the stream's sectors (at least 4096 bytes, so it lives in
// ordinary sectors).
inline std::string xlsFile(const std::vector<XlsSheet> &sheets, const XlsOptions &opt = {}) {
    using namespace xlsw;
    std::string wb = workbook(sheets, opt);
    std::string stream = wb;
    stream.resize((stream.size() + 511) / 512 * 512, '\0');
    uint32_t n = (uint32_t)(stream.size() / 512);
    std::string h;
    h += "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    h.append(16, '\0');
    u16(h, 0x003E);
    u16(h, 0x0003);
    u16(h, 0xFFFE);
    u16(h, 9);
    u16(h, 6);
    h.append(6, '\0');
    u32(h, 0);          // directory sectors (none counted in version 3)
    u32(h, 1);          // FAT sectors
    u32(h, 1);          // first directory sector
    u32(h, 0);
    u32(h, 4096);       // mini stream cut-off
    u32(h, 0xFFFFFFFE); // no mini FAT
    u32(h, 0);
    u32(h, 0xFFFFFFFE); // no DIFAT sectors
    u32(h, 0);
    u32(h, 0); // the FAT is sector 0
    for (int i = 1; i < 109; ++i)
        u32(h, 0xFFFFFFFF);
    std::string fat;
    u32(fat, 0xFFFFFFFD);
    u32(fat, 0xFFFFFFFE);
    for (uint32_t i = 0; i < n; ++i)
        u32(fat, i + 1 < n ? 3 + i : 0xFFFFFFFE);
    while (fat.size() < 512)
        u32(fat, 0xFFFFFFFF);
    auto entry = [](const std::u16string &name, int type, uint32_t child, uint32_t start, uint32_t size) {
        std::string e;
        for (char16_t c : name)
            u16(e, c);
        e.resize(64, '\0');
        u16(e, name.empty() ? 0 : (unsigned)(name.size() + 1) * 2);
        e += (char)type;
        e += (char)1;
        u32(e, 0xFFFFFFFF);
        u32(e, 0xFFFFFFFF);
        u32(e, child);
        e.append(16 + 4 + 16, '\0');
        u32(e, start);
        u32(e, size);
        u32(e, 0);
        return e;
    };
    std::string dir = entry(u"Root Entry", 5, 1, 0xFFFFFFFE, 0) +
                      entry(opt.biff5 ? u"Book" : u"Workbook", 2, 0xFFFFFFFF, 2, (uint32_t)wb.size());
    dir += entry(u"", 0, 0xFFFFFFFF, 0, 0) + entry(u"", 0, 0xFFFFFFFF, 0, 0);
    return h + fat + dir + stream;
}

#endif
