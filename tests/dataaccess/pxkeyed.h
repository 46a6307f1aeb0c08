// Keyed Paradox tables for the tests: one made by the Paradox library
// itself, its primary index written by hand from the format, and the
// records as the library reads them through that index.
#ifndef DATACCESS_PXKEYED_H
#define DATACCESS_PXKEYED_H

#include "filedb.h"

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace pxkeyed {

constexpr int kKeyed = 0x0400 | 0x0800;   // a primary key as a field asks for it
constexpr int kKeyFlags = 0x0E80;         // and as an existing key reads: indexed, key, unique, no nulls

inline unsigned u16(const std::string &b, size_t at) { return (unsigned char)b[at] | (unsigned char)b[at + 1] << 8; }
inline void put16(std::string &b, size_t at, unsigned v) {
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)(v >> 8);
}
inline void put32(std::string &b, size_t at, unsigned long v) {
    put16(b, at, (unsigned)(v & 0xFFFF));
    put16(b, at + 2, (unsigned)(v >> 16));
}
// A word of an index entry: high byte first, its top bit inverted.
inline std::string entryWord(unsigned v) { return {(char)((v >> 8) ^ 0x80), (char)(v & 0xFF)}; }

// A keyed table "t" made by the library: a long integer key "Id" and a
// text "Name" (its sort order named `sortOrder`), records in key order;
// without `keyed`, the same fields and records without a key; with
// `autoIncrement`, "Id" an auto-increment field.
inline void libraryKeyedTable(const ScratchDir &dir, const std::vector<int> &ids, bool textKey = false,
                              const char *sortOrder = nullptr, bool keyed = true, bool autoIncrement = false) {
    pxdoc_t *doc = PX_new();
    auto *f = (pxfield_t *)doc->malloc(doc, 2 * sizeof(pxfield_t), "fields");
    f[0].px_fname = PX_strdup(doc, "Id");
    f[0].px_ftype = textKey ? pxfAlpha : autoIncrement ? pxfAutoInc : pxfLong;
    f[0].px_flen = textKey ? 8 : 4;
    f[1].px_fname = PX_strdup(doc, "Name");
    f[1].px_ftype = pxfAlpha;
    f[1].px_flen = 20;
    f[0].px_fdc = f[1].px_fdc = 0;
    ASSERT_GE(PX_create_file(doc, f, 2, dir.file("t.db").c_str(), keyed ? pxfFileTypIndexDB : pxfFileTypNonIndexDB),
              0);
    if (keyed) {
        ASSERT_GE(PX_set_value(doc, "numprimkeys", 1), 0);
    }
    std::vector<char> rec((size_t)PX_get_recordsize(doc));
    for (int id : ids) {
        std::fill(rec.begin(), rec.end(), 0);
        if (textKey) {
            char key[16];
            snprintf(key, sizeof key, "K%05d", id);
            PX_put_data_alpha(doc, rec.data(), 8, key);
        } else {
            PX_put_data_long(doc, rec.data(), 4, id);
        }
        std::string name = "name " + std::to_string(id);
        PX_put_data_alpha(doc, rec.data() + f[0].px_flen, 20, const_cast<char *>(name.c_str()));
        ASSERT_GE(PX_put_record(doc, rec.data()), 0);
    }
    PX_close(doc);
    PX_delete(doc);
    if (sortOrder) {
        // The library names the order "ANSIINTL", in the last 8 bytes it writes.
        std::string b = readBytes(dir.file("t.db"));
        size_t at = b.find("ANSIINTL");
        ASSERT_NE(at, std::string::npos);
        b.replace(at, 8, std::string(sortOrder) + std::string(8 - strlen(sortOrder), '\0'));
        dir.write("t.db", b);
    }
}

// The primary index of a table file, by hand from the format: one level,
// an entry per data block along the chain: its first record's key (the
// first `keyLength` bytes), the block's number, its records and a 0 word.
// The key field's type and size lie at `infoAt` in the table's header
// (0x58 in Paradox 3 tables, which have no second part).
inline std::string handIndex(const std::string &db, unsigned keyLength, size_t infoAt = 0x78) {
    unsigned recordSize = u16(db, 0), headerSize = u16(db, 2), blockSize = (unsigned char)db[5] * 1024u;
    std::string entries;
    unsigned n = 0;
    for (unsigned b = u16(db, 0x0E); b != 0; b = u16(db, headerSize + (b - 1) * blockSize)) {
        size_t at = headerSize + (size_t)(b - 1) * blockSize;
        unsigned count = (unsigned)((int16_t)u16(db, at + 4) / (int)recordSize + 1);
        entries += db.substr(at + 6, keyLength) + entryWord(b) + entryWord(count) + entryWord(0);
        ++n;
    }
    const unsigned entrySize = keyLength + 6;
    std::string h(0x800, '\0');
    put16(h, 0, entrySize);
    put16(h, 2, 0x800);
    h[4] = 1;
    h[5] = db[5];
    put32(h, 6, n);
    for (size_t at : {0x0A, 0x0C, 0x0E, 0x10, 0x1E, 0x3A})
        put16(h, at, 1);
    h[0x20] = 1;      // one level
    put16(h, 0x21, 1); // one key field
    h[0x39] = db[0x39];
    h[0x58] = db[infoAt];     // the key field's type
    h[0x59] = db[infoAt + 1]; // and size
    std::string block(blockSize, '\0');
    put16(block, 4, (n - 1) * entrySize);
    block.replace(6, entries.size(), entries);
    return h + block;
}

// The records of a table as the library reads them through its primary
// index, each as its first field's value; the library's complaints in
// place of the records when the index does not serve.
inline std::vector<std::string> throughIndex(const std::string &dbPath, const std::string &pxPath) {
    std::string complaints;
    auto keep = [](pxdoc_t *, int, const char *msg, void *data) { *static_cast<std::string *>(data) += msg; };
    pxdoc_t *db = PX_new3(keep, nullptr, nullptr, nullptr, &complaints);
    pxdoc_t *px = PX_new3(keep, nullptr, nullptr, nullptr, &complaints);
    std::vector<std::string> out;
    if (PX_open_file(db, dbPath.c_str()) < 0 || PX_open_file(px, pxPath.c_str()) < 0 ||
        PX_read_primary_index(px) < 0 || PX_add_primary_index(db, px) < 0) {
        out.push_back("<" + complaints + ">");
    } else {
        pxfield_t *key = PX_get_field(db, 0);
        std::vector<char> rec((size_t)PX_get_recordsize(db));
        for (int r = 0; r < PX_get_num_records(db); ++r) {
            if (!PX_get_record(db, r, rec.data())) {
                out.push_back("<record " + std::to_string(r) + " not read>");
                break;
            }
            char *s = nullptr;
            long n = 0;
            short sh = 0;
            if (key->px_ftype == pxfAlpha && PX_get_data_alpha(db, rec.data(), key->px_flen, &s) > 0 && s) {
                out.push_back(s);
                db->free(db, s);
            } else if (key->px_ftype == pxfShort && PX_get_data_short(db, rec.data(), 2, &sh) > 0) {
                out.push_back(std::to_string(sh));
            } else if ((key->px_ftype == pxfLong || key->px_ftype == pxfAutoInc) && PX_get_data_long(db, rec.data(), 4, &n) > 0) {
                out.push_back(std::to_string(n));
            } else {
                out.push_back("<blank>");
            }
        }
        if (!complaints.empty())
            out.push_back("<" + complaints + ">");
        // The index stays the index document's, deleted below.
        db->px_pindex = nullptr;
        db->px_indexdata = nullptr;
    }
    PX_close(db);
    PX_delete(db);
    PX_close(px);
    PX_delete(px);
    return out;
}

// A keyed table "t" as Paradox 3.0 writes one, byte for byte from the
// format: ten fields, a short integer key "Account Number", 1 KB blocks
// of eight records, records in key order, and a header of 348 bytes that
// ends right after the last field's name (this version keeps no field
// numbers or sort order after the names).  Its primary index beside it.
inline constexpr unsigned kParadox3Header = 348;
inline void paradox3KeyedTable(const ScratchDir &dir, std::vector<int> ids) {
    std::sort(ids.begin(), ids.end());
    const struct {
        const char *name;
        unsigned char type, size;
    } fields[] = {{"Account Number", 0x03, 2},   {"Customer Last Name", 0x01, 20}, {"Customer First", 0x01, 15},
                  {"Street Address", 0x01, 25}, {"Town", 0x01, 15},               {"County", 0x01, 12},
                  {"Postcode", 0x01, 8},        {"Balance Owing", 0x05, 8},       {"Opened", 0x02, 4},
                  {"Remarks To", 0x01, 10}};
    const unsigned n = sizeof fields / sizeof fields[0];
    unsigned recordSize = 0;
    for (auto &f : fields)
        recordSize += f.size;
    std::string h(0x58, '\0');
    for (unsigned i = 0; i < n; ++i)
        h += std::string{(char)fields[i].type, (char)fields[i].size};
    h += std::string(4 + 4 * n, '\0'); // pointers the engine sets in memory
    std::string name = "t.db";
    h += name + std::string(79 - name.size(), '\0');
    for (auto &f : fields)
        h += std::string(f.name) + '\0';
    ASSERT_EQ(h.size(), kParadox3Header);
    const unsigned blockSize = 1024, perBlock = (blockSize - 6) / recordSize;
    const unsigned blocks = (unsigned)((ids.size() + perBlock - 1) / perBlock);
    put16(h, 0, recordSize);
    put16(h, 2, kParadox3Header);
    h[4] = 0; // a keyed table
    h[5] = 1; // 1 KB blocks
    put32(h, 6, (unsigned long)ids.size());
    put16(h, 0x0A, blocks);
    put16(h, 0x0C, blocks);
    put16(h, 0x0E, blocks ? 1 : 0);
    put16(h, 0x10, blocks);
    put16(h, 0x21, n);
    put16(h, 0x23, 1); // one key field
    h[0x39] = 3;      // Paradox 3.0
    put16(h, 0x3A, blocks);
    std::string file = h;
    for (unsigned b = 0; b < blocks; ++b) {
        std::string block(blockSize, '\0');
        unsigned count = std::min<unsigned>(perBlock, (unsigned)ids.size() - b * perBlock);
        put16(block, 0, b + 1 < blocks ? b + 2 : 0);
        put16(block, 2, b);
        put16(block, 4, (count - 1) * recordSize);
        for (unsigned k = 0; k < count; ++k) {
            int id = ids[b * perBlock + k];
            std::string r(recordSize, '\0');
            r[0] = (char)(((unsigned)id >> 8 & 0xFF) ^ 0x80); // high byte first, the sign bit inverted
            r[1] = (char)(id & 0xFF);
            std::string last = "Name" + std::to_string(id);
            r.replace(2, last.size(), last);
            r.replace(22, 3, "Ann");
            block.replace(6 + k * recordSize, recordSize, r);
        }
        file += block;
    }
    dir.write("t.db", file);
    dir.write("t.px", handIndex(file, 2, 0x58));
}

inline std::vector<std::string> numbersAsTexts(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    std::vector<std::string> out;
    for (int n : v)
        out.push_back(std::to_string(n));
    return out;
}

} // namespace pxkeyed

#endif
