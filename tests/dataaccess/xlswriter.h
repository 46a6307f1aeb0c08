// A small writer of Excel workbook streams for the tests, in the
// product's compound file: worksheets of text, number, date, time, logical
// and error cells, enough for a reader to find the sheets, their cells and
// their types.
// It also writes Excel 5/95 workbooks (BIFF5: 8-bit texts in the
// workbook's code page, each character of a text taken as one byte).
#ifndef DATACCESS_XLSWRITER_H
#define DATACCESS_XLSWRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ado/excelwrite.h"

struct XlsCell {
    enum Kind { Text, Number, Date, Time, Logical, Error } kind;
    std::u16string text; // Text
    double number;       // Number; Date and Time as the workbook's day count;
                         // Logical 0 or 1, Error its code
};

struct XlsSheet {
    std::string name;
    std::vector<std::vector<XlsCell>> rows; // a Text cell with no text is left out
};

inline XlsCell xText(const std::u16string &t) { return XlsCell{XlsCell::Text, t, 0}; }
inline XlsCell xNum(double d) { return XlsCell{XlsCell::Number, u"", d}; }
inline XlsCell xDate(double d) { return XlsCell{XlsCell::Date, u"", d}; }
inline XlsCell xTime(double d) { return XlsCell{XlsCell::Time, u"", d}; }
inline XlsCell xLogical(bool b) { return XlsCell{XlsCell::Logical, u"", b ? 1.0 : 0.0}; }
inline XlsCell xError(uint8_t code) { return XlsCell{XlsCell::Error, u"", (double)code}; }

struct XlsOptions {
    bool biff5 = false;
    unsigned codePage = 1200; // the CODEPAGE record
    bool date1904 = false;
    bool lastRowFirst = false; // each sheet's cells from its last row to its first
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
        for (size_t k = 0; k < sh.rows.size(); ++k)
            for (size_t r = opt.lastRowFirst ? sh.rows.size() - 1 - k : k, c = 0; c < sh.rows[r].size(); ++c) {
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
                } else if (cell.kind == XlsCell::Logical || cell.kind == XlsCell::Error) {
                    u16(b, 16);
                    b += (char)(uint8_t)cell.number;
                    b += (char)(cell.kind == XlsCell::Error ? 1 : 0);
                    record(s, 0x0205, b); // BOOLERR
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
    auto globals = [&](const std::vector<uint32_t> &at) {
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
        record(g, 0x000A, "");
        return g;
    };
    std::string g = globals({});
    std::vector<uint32_t> at;
    uint32_t pos = (uint32_t)g.size();
    for (auto &b : bodies) {
        at.push_back(pos);
        pos += (uint32_t)b.size();
    }
    std::string out = globals(at);
    for (auto &b : bodies)
        out += b;
    return out;
}

} // namespace xlsw

// The workbook in a compound file, as the product's writer makes it.
inline std::string xlsFile(const std::vector<XlsSheet> &sheets, const XlsOptions &opt = {}) {
    return ado::xls::CompoundFileBytes(xlsw::workbook(sheets, opt), opt.biff5 ? u"Book" : u"Workbook");
}

#endif
