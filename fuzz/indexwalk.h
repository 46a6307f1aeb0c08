// The index files this system writes, checked against their table from
// the files' bytes alone, without the library that wrote them: a walk of
// each tree from its root down to every leaf, every key compared with the
// table's records, their order, and the record each points at.
//
// - A dBase production index (.mdx): for each tag, the keys of the table's
//   records (a unique tag: the first record of each key) in the tag's
//   order, each leading to its record; every branch key the highest key
//   below it; every leaf at one depth; no page visited twice.
// - A Paradox primary index (.px): from its root down its levels, each
//   entry's key the first key below it and its count the records below
//   it; the first level names the table's data blocks in the order of
//   their chain, the table's records in key order.
//
// Each function returns what is wrong, or "" when nothing is.
#ifndef FUZZ_INDEXWALK_H
#define FUZZ_INDEXWALK_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace fuzz {

namespace walk {

// Low byte first: bytes 34 12 (hex) read as 0x1234. A read that would run past the end gives 0
// instead of failing, so a caller must treat 0 as possibly absent and check its ranges itself.
inline unsigned u16(const std::string &b, size_t at) {
    return at + 2 > b.size() ? 0 : (unsigned)(unsigned char)b[at] | (unsigned)(unsigned char)b[at + 1] << 8;
}
inline uint32_t u32(const std::string &b, size_t at) {
    return at + 4 > b.size() ? 0 : (uint32_t)u16(b, at) | (uint32_t)u16(b, at + 2) << 16;
}
// A word of a Paradox index entry: high byte first, its top bit inverted.
inline unsigned entryWord(const std::string &b, size_t at) {
    // Bytes 80 05 (hex) give 5. Unlike u16 there is no check of the end here: the caller must
    // already know that both bytes lie in the file, as walkBlock does by checking the whole block
    // first.
    return ((unsigned)((unsigned char)b[at] ^ 0x80) << 8) | (unsigned char)b[at + 1];
}
inline std::string trimmed(const std::string &s) {
    // Fixed-width names end at the first NUL, and bytes after it are ignored. Without a NUL, find
    // gives npos and substr keeps the whole string, so only trailing spaces are cut.
    size_t e = s.find('\0');
    std::string t = s.substr(0, e);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// A packed number key of an .mdx: its value.
inline double numberKeyValue(const std::string &k) {
    // The first byte places the decimal point, the top bit of the second is the sign, and the
    // digits follow two to a byte, high half first. Bytes 35 08 42 (hex) give exponent 1 and two
    // digits: 4 * 10^0 + 2 * 10^-1 = 4.2. The loop also stops at the end of the key, whatever
    // digit count the byte claims.
    int exponent = (int)(unsigned char)k[0] - 0x34;
    unsigned digits = (unsigned char)k[1] >> 2;
    double v = 0;
    for (unsigned i = 0; i < digits && 2 + i / 2 < k.size(); ++i) {
        unsigned char b = (unsigned char)k[2 + i / 2];
        v += (i % 2 ? b & 0x0F : b >> 4) * std::pow(10.0, exponent - 1 - (int)i);
    }
    return (unsigned char)k[1] & 0x80 ? -v : v;
}

// Used for both sides of the comparison: for the table's side the key is the field's bytes as they
// stand in the record, for the index's side the bytes stored in the leaf. Records are numbered
// from 1.
struct MdxItem {
    std::string key;
    uint32_t record;
};

} // namespace walk

// For each tag two lists are made, one from the table's records sorted as the tag asks and one
// from the tree's leaves from left to right, and then compared place by place. The order of the
// leaves is thus proved by the comparison and needs no check in the walk. The first disagreement
// ends the work and is returned with the tag's name.
inline std::string MdxAgainstTable(const std::string &dbf, const std::string &mdx) {
    using namespace walk;
    // The table: its fields and records.
    struct Field {
        std::string name;
        char type;
        unsigned offset, width;
    };
    std::vector<Field> fields;
    const uint32_t records = u32(dbf, 4);
    const unsigned headerLength = u16(dbf, 8), recordLength = u16(dbf, 10);
    // Fields start at 1 because the first byte of a record is its deletion mark. That mark is not
    // looked at below, so deleted records are expected in the index too.
    unsigned offset = 1;
    for (size_t at = 32; at + 32 <= headerLength && at < dbf.size() && dbf[at] != '\x0d'; at += 32) {
        Field f{trimmed(dbf.substr(at, 11)), dbf[at + 11], offset, (unsigned char)dbf[at + 16]};
        offset += f.width;
        fields.push_back(f);
    }
    // The sum is made in 64 bits because a 32-bit product of count and length could wrap and pass.
    // Once it holds, every record cut out below lies inside the file.
    if ((unsigned long long)headerLength + (unsigned long long)records * recordLength > dbf.size())
        return "the table is shorter than its records";
    if (mdx.size() < 2048)
        return "the index is shorter than its header";
    // The tag entries are 32 bytes each from offset 544, so 47 of them end at 544 + 47 * 32 =
    // 2048, the size checked just above. A larger count would run past the part known to exist.
    const unsigned tags = u16(mdx, 28);
    if (tags == 0 || tags > 47)
        return "the index counts " + std::to_string(tags) + " tags";
    const unsigned long long pages = mdx.size() / 512;
    for (unsigned t = 0; t < tags; ++t) {
        const size_t entry = 544 + 32 * (size_t)t;
        const std::string tagName = trimmed(mdx.substr(entry + 4, 11));
        const std::string where = "tag '" + tagName + "': ";
        const uint32_t headerBlock = u32(mdx, entry);
        // The first four pages of 512 bytes hold the file's header and the tag entries, so a tag's
        // header cannot start before page 4. It must have two whole pages, and the 2ull keeps a
        // block number near the 32-bit limit from wrapping.
        if (headerBlock < 4 || headerBlock + 2ull > pages)
            return where + "its header lies outside the file";
        const size_t h = (size_t)headerBlock * 512;
        const uint32_t root = u32(mdx, h);
        const unsigned keyLength = u16(mdx, h + 12), maxKeys = u16(mdx, h + 14), itemLength = u16(mdx, h + 18);
        const bool unique = mdx[h + 23] != 0, descending = (mdx[h + 8] & 0x08) != 0;
        const char keyType = mdx[h + 9];
        const std::string expression = trimmed(mdx.substr(h + 24, 220));
        // The 12 is the 8 bytes before a page's items plus the 4-byte number that follows the last
        // full item, which walkPage reads even on a full page. With 16-byte items and 63 keys that
        // is 12 + 1008 = 1020, which fits the 1024 of a page.
        if (keyLength == 0 || itemLength < keyLength + 4 || maxKeys == 0 || 12 + maxKeys * itemLength > 1024)
            return where + "its sizes do not hold together";
        const Field *field = nullptr;
        for (const Field &f : fields)
            if (strcasecmp(f.name.c_str(), expression.c_str()) == 0)
                field = &f;
        // Only a key that is a plain field name, in upper or lower case, can be recomputed from
        // the table, so a composed expression is reported here.
        if (!field)
            return where + "its key '" + expression + "' is no field of the table";

        // What the table says the tag holds, in the tag's order.
        std::vector<MdxItem> expected;
        std::set<std::string> seen;
        for (uint32_t r = 0; r < records; ++r) {
            std::string bytes = dbf.substr(headerLength + (size_t)r * recordLength + field->offset, field->width);
            // Numbers are compared by value when looking for duplicates: " 7" and "7.0" both
            // become "7.000000", and a unique tag keeps only the earlier record.
            std::string key = keyType == 'C' ? bytes : std::to_string(strtod(bytes.c_str(), nullptr));
            if (unique && !seen.insert(key).second)
                continue;
            expected.push_back(MdxItem{bytes, r + 1});
        }
        auto before = [&](const MdxItem &a, const MdxItem &b) {
            int c;
            if (keyType == 'C') {
                c = a.key.compare(b.key);
            } else {
                double x = strtod(a.key.c_str(), nullptr), y = strtod(b.key.c_str(), nullptr);
                c = x < y ? -1 : x > y ? 1 : 0;
            }
            // Only the key's order is turned round. Records with equal keys stay in rising record
            // number even in a descending tag, so records 1 and 4 with one key are expected as 1,
            // 4 either way.
            if (descending)
                c = -c;
            return c != 0 ? c < 0 : a.record < b.record;
        };
        std::stable_sort(expected.begin(), expected.end(), before);

        // The tree, down from its root.
        std::vector<MdxItem> leaves;
        std::set<uint32_t> visited;
        int leafDepth = -1;
        std::string fault;
        // The highest key below a page.
        auto walkPage = [&](auto &self, uint32_t block, int depth, std::string &last) -> bool {
            // The order matters: a block is entered in visited only after its range is known to be
            // good. A page that points back to one above it is caught on the second visit, so the
            // walk ends, and the depth limit bounds the recursion on a long chain of pages.
            if (block < 4 || block + 2ull > pages || !visited.insert(block).second || depth > 32) {
                fault = "page " + std::to_string(block) + " lies outside the file or is reached twice";
                return false;
            }
            const size_t p = (size_t)block * 512;
            const uint32_t n = u32(mdx, p);
            // This must come before the item past the last key is read: only with n at most
            // maxKeys does the size check on the tag's header keep that read within the page.
            if (n > maxKeys) {
                fault = "page " + std::to_string(block) + " holds " + std::to_string(n) + " keys";
                return false;
            }
            auto item = [&](uint32_t i) { return p + 8 + (size_t)i * itemLength; };
            // A branch with n keys has n + 1 children, so the number after its last key is a page;
            // on a leaf that place holds 0. This alone tells the two apart.
            const bool branch = u32(mdx, item(n)) != 0;
            if (!branch) {
                if (leafDepth >= 0 && leafDepth != depth) {
                    fault = "its leaves lie at different depths";
                    return false;
                }
                leafDepth = depth;
                for (uint32_t i = 0; i < n; ++i)
                    leaves.push_back(MdxItem{mdx.substr(item(i) + 4, keyLength), u32(mdx, item(i))});
                // An empty leaf gives an empty key. That passes for an empty tree's root, but
                // below a branch key it fails the comparison, as no stored key has length 0.
                last = n ? leaves.back().key : std::string();
                return true;
            }
            // The loop runs to n inclusive to take in the last child, which has no key of its own
            // in this page. Its highest key is left in last, so the page above checks it.
            for (uint32_t i = 0; i <= n; ++i) {
                std::string below;
                if (!self(self, u32(mdx, item(i)), depth + 1, below))
                    return false;
                if (i < n && below != mdx.substr(item(i) + 4, keyLength)) {
                    fault = "a key of branch page " + std::to_string(block) + " is not the highest key below it";
                    return false;
                }
                last = below;
            }
            return true;
        };
        std::string last;
        if (!walkPage(walkPage, root, 0, last))
            return where + fault;
        // Equal sizes are needed before the loop below, which indexes both lists with one counter.
        if (leaves.size() != expected.size())
            return where + "holds " + std::to_string(leaves.size()) + " keys where the table has " +
                   std::to_string(expected.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
            const MdxItem &got = leaves[i], &want = expected[i];
            bool same = got.record == want.record;
            if (keyType == 'C')
                same = same && got.key == want.key.substr(0, keyLength);
            else {
                double a = numberKeyValue(got.key), b = strtod(want.key.c_str(), nullptr);
                // A decimal key summed from powers of ten need not equal the parsed text to the
                // last bit. The tolerance is relative for large values, 0.00025 at 250000, and
                // 1e-9 for values up to 1.
                same = same && std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
            }
            if (!same)
                return where + "its key " + std::to_string(i + 1) + " (record " + std::to_string(got.record) +
                       ") is not the table's record " + std::to_string(want.record) + " in key order";
        }
    }
    return std::string();
}

// The table's own chain of blocks is read first and must hold together, since it is the measure
// for the index. The index is then walked down from its root, and its first-level entries must use
// up that chain exactly, block by block.
inline std::string PxAgainstTable(const std::string &db, const std::string &px) {
    using namespace walk;
    if (db.size() < 0x58 || px.size() < 0x58)
        return "a file is shorter than its header";
    const unsigned recordSize = u16(db, 0), headerSize = u16(db, 2), blockSize = (unsigned char)db[5] * 1024u;
    const uint32_t records = u32(db, 6);
    const unsigned fileBlocks = u16(db, 0x0C), fieldCount = u16(db, 0x21), keyFields = u16(db, 0x23);
    // Where the field descriptions start depends on the version byte at 0x39. Each takes two
    // bytes, and the second is the field's size, which is what the sum below adds up for the key
    // fields.
    const size_t info = (unsigned char)db[0x39] >= 5 ? 0x78 : 0x58;
    if (recordSize == 0 || blockSize == 0 || keyFields == 0 || keyFields > fieldCount ||
        info + 2 * fieldCount > headerSize)
        return "the table's header does not hold together";
    unsigned keyLength = 0;
    for (unsigned i = 0; i < keyFields; ++i)
        keyLength += (unsigned char)db[info + 2 * i + 1];

    // The table's data blocks along their chain: each one's number, first
    // key and records; every key above the one before it.
    struct Block {
        unsigned number;
        std::string first;
        unsigned count;
    };
    std::vector<Block> chain;
    // Block numbers start at 1, so one place more than the count lets a number be used as the
    // index directly.
    std::vector<bool> seen(fileBlocks + 1u, false);
    std::string previous;
    unsigned long counted = 0;
    // A block number of 0 ends the chain, and a table without records has none to follow. Seen
    // blocks are refused below, so a chain that loops cannot keep this running.
    for (unsigned b = records ? u16(db, 0x0E) : 0; b != 0;) {
        const size_t at = headerSize + (size_t)(b - 1) * blockSize;
        if (b > fileBlocks || seen[b] || at + blockSize > db.size())
            return "the table's chain of blocks does not hold together at block " + std::to_string(b);
        seen[b] = true;
        int lastOffset = (int16_t)u16(db, at + 4);
        // The block stores the offset of its last record, not a count: with 40-byte records an
        // offset of 80 means 80 / 40 + 1 = 3 records. A negative offset means an empty block,
        // which a chain may not contain here.
        unsigned n = lastOffset < 0 ? 0 : (unsigned)lastOffset / recordSize + 1;
        if (n == 0 || 6 + n * recordSize > blockSize)
            return "the table's block " + std::to_string(b) + " holds no whole records";
        for (unsigned k = 0; k < n; ++k) {
            std::string key = db.substr(at + 6 + (size_t)k * recordSize, keyLength);
            // The very first record has nothing before it to compare with. The previous key is
            // carried from block to block, and the strict comparison refuses equal keys as well as
            // falling ones.
            if (counted + k > 0 && !(previous < key))
                return "the table's records are not in key order at block " + std::to_string(b);
            previous = key;
        }
        chain.push_back(Block{b, db.substr(at + 6, keyLength), n});
        counted += n;
        b = u16(db, at);
    }
    if (counted != records)
        return "the table's chain holds " + std::to_string(counted) + " records where its header counts " +
               std::to_string(records);

    const unsigned entrySize = u16(px, 0), pxHeader = u16(px, 2), pxBlock = (unsigned char)px[5] * 1024u;
    const unsigned root = u16(px, 0x1E), levels = (unsigned char)px[0x20], pxBlocks = u16(px, 0x0C);
    // An index entry is the key and three two-byte words, hence the 6: a 4-byte key needs entries
    // of 10 bytes. The walk reads the first two words, the block number and the record count. The
    // level limit also bounds the recursion.
    if (entrySize != keyLength + 6 || pxBlock == 0 || pxHeader < 0x58 || levels < 1 || levels > 16)
        return "the index's header is not one of this table's key";
    if (records == 0)
        return std::string();
    std::vector<bool> visited(pxBlocks + 1u, false);
    // Shared by all calls of walkBlock and never set back, so entries met from left to right must
    // name the chain's blocks in order, with none left out or repeated.
    size_t nextData = 0; // the chain's block the next first-level entry names
    std::string fault;
    // The first key and the records below an index block.
    auto walkBlock = [&](auto &self, unsigned b, unsigned level, std::string &first, unsigned long &count) -> bool {
        const size_t at = pxHeader + (size_t)(b - 1) * pxBlock;
        // The number is tested before visited is indexed with it, and the whole block must be in
        // the file, which makes the unchecked reads of entryWord below possible.
        if (b < 1 || b > pxBlocks || visited[b] || at + pxBlock > px.size()) {
            fault = "index block " + std::to_string(b) + " lies outside the file or is reached twice";
            return false;
        }
        visited[b] = true;
        int lastOffset = (int16_t)u16(px, at + 4);
        unsigned n = lastOffset < 0 ? 0 : (unsigned)lastOffset / entrySize + 1;
        if (n == 0 || 6 + n * entrySize > pxBlock) {
            fault = "index block " + std::to_string(b) + " holds no whole entries";
            return false;
        }
        count = 0;
        for (unsigned k = 0; k < n; ++k) {
            const size_t e = at + 6 + (size_t)k * entrySize;
            const std::string key = px.substr(e, keyLength);
            const unsigned pointer = entryWord(px, e + keyLength), below = entryWord(px, e + keyLength + 2);
            std::string firstBelow;
            unsigned long countBelow = 0;
            if (level > 1) {
                if (!self(self, pointer, level - 1, firstBelow, countBelow))
                    return false;
            } else {
                if (nextData >= chain.size() || chain[nextData].number != pointer) {
                    fault = "an entry of index block " + std::to_string(b) + " names data block " +
                            std::to_string(pointer) + ", which is not the table's next";
                    return false;
                }
                firstBelow = chain[nextData].first;
                countBelow = chain[nextData].count;
                ++nextData;
            }
            // The count word holds 16 bits, so an entry with 70000 records below it must say
            // 65535. The sum passed upward keeps the full number.
            if (key != firstBelow || below != std::min<unsigned long>(countBelow, 0xFFFF)) {
                fault = "an entry of index block " + std::to_string(b) + " is not the first key and count below it";
                return false;
            }
            if (k == 0)
                first = key;
            count += countBelow;
        }
        return true;
    };
    std::string first;
    unsigned long total = 0;
    if (!walkBlock(walkBlock, root, levels, first, total))
        return fault;
    // The walk can agree at each entry and still stop early, so the cursor must also have reached
    // the end of the chain.
    if (nextData != chain.size() || total != records)
        return "the index names " + std::to_string(nextData) + " of the table's " + std::to_string(chain.size()) +
               " blocks";
    return std::string();
}

} // namespace fuzz

#endif
