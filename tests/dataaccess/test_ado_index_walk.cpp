// The index files written when records are added to large keyed tables,
// checked by the index harnesses' walk of their trees (fuzz/indexwalk.h):
// the walk agrees with what this system writes, sees a damaged index as
// wrong, and the bounded-memory writer of an .mdx gives the bytes the
// in-memory one gives.
#include "filedb.h"
#include "fuzz/indexwalk.h"
#include "fuzz/keyedtable.h"
#include "platform/ado/dbfindex.h"
#include "platform/ado/keysort.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <unistd.h>

namespace {

// The casts to unsigned char matter: a plain char of 0x80 or more could sign-extend and fill the
// high bits. Low byte first, so bytes 0x10 0x02 read as 0x0210. There is no bounds check, so the
// caller must know the file reaches at + 1.
unsigned u16(const std::string &b, size_t at) { return (unsigned char)b[at] | (unsigned char)b[at + 1] << 8; }
uint32_t u32(const std::string &b, size_t at) { return u16(b, at) | (uint32_t)u16(b, at + 2) << 16; }
// Overwrites four bytes in place, low byte first, the reverse of u32; the string must already
// reach at + 3.
void put32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (char)(v >> (8 * i));
}

// The keyed table of the harnesses with `records` records and one added
// through the library, as the harnesses add it.
void tableWithOneAdded(const ScratchDir &dir, const char *type, long records) {
    // A failed ASSERT leaves only this helper, not the test that called it, which is why the
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    DAT_Initialise();
    ASSERT_TRUE(fuzz::writeKeyedTable(type, dir.path.string(), records));
    FileDb d(type, dir.path.string());
    ASSERT_EQ(d.openTable("T", "AS"), 1) << DAT_GetStatusMessage(d.h);
    d.set(1, "Z9");
    d.set(2, "New");
    d.set(3, "7");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
}

} // namespace

TEST(AdoIndexWalk, TheMdxWrittenForALargeTableAgreesWithItAndDamageIsSeen) {
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(tableWithOneAdded(dir, "XBS", fuzz::kLargeKeyedTableRecords));
    const std::string dbf = readBytes(dir.file("T.dbf")), mdx = readBytes(dir.file("T.mdx"));
    ASSERT_EQ(u16(mdx, 28), 3u); // ID, NAME and AMOUNT
    // The walk answers with an empty string when index and table agree, so each damage below is
    // expected to give a non-empty one.
    EXPECT_EQ(fuzz::MdxAgainstTable(dbf, mdx), "");
    // Trees of three levels: the root and the page below it are branches.
    const size_t tag = (size_t)u32(mdx, 544) * 512, root = (size_t)u32(mdx, tag) * 512;
    // A page holds its item count, then items of itemLength bytes from offset 8, each a four-byte
    // number followed by its key. A branch has one more number after the last item, at 8 + n *
    // itemLength. The two checks below want it non-zero, and the leaf search further down stops
    // where it is zero.
    const uint32_t n = u32(mdx, root), itemLength = u16(mdx, tag + 18);
    const size_t child = (size_t)u32(mdx, root + 8) * 512;
    EXPECT_NE(u32(mdx, root + 8 + n * itemLength), 0u);
    EXPECT_NE(u32(mdx, child + 8 + u32(mdx, child) * itemLength), 0u);

    struct Damage {
        const char *what;
        std::function<void(std::string &)> apply;
    } damages[] = {
        {"tag roots overwritten with 0xAA",
         [](std::string &m) {
             // Tag entries stand 32 bytes apart from 544, and each gives the 512-byte block of its
             // tag's header. The first four bytes there are the root's block number, which becomes
             // 0xAAAAAAAA, far past the end of the file.
             for (unsigned t = 0; t < u16(m, 28); ++t)
                 m.replace((size_t)u32(m, 544 + 32 * t) * 512, 4, 4, '\xAA');
         }},
        {"a leaf's record changed",
         [&](std::string &m) {
             size_t leaf = child;
             while (u32(m, leaf + 8 + u32(m, leaf) * itemLength) != 0) // down the left edge
                 leaf = (size_t)u32(m, leaf + 8) * 512;
             // In a leaf the item's number is a record number, so the first key now claims the
             // record after its own while the tree's shape stays intact.
             put32(m, leaf + 8, u32(m, leaf + 8) + 1);
         }},
        {"a branch key changed", [&](std::string &m) { m[root + 12] = '~'; }},
        {"the file cut short", [](std::string &m) { m.resize(m.size() - 1024); }},
    };
    for (auto &d : damages) {
        // Each damage works on a fresh copy, so one cannot hide another, and offsets taken from
        // the intact file still hold.
        std::string bad = mdx;
        d.apply(bad);
        EXPECT_NE(fuzz::MdxAgainstTable(dbf, bad), "") << d.what;
    }
    // The table changed under its index: a record's key differs.
    std::string other = dbf;
    // The word at 8 is the header's length, where the first record starts. The + 1 steps over that
    // record's deletion flag to the first byte of its first field.
    other[u16(dbf, 8) + 1] ^= 1;
    EXPECT_NE(fuzz::MdxAgainstTable(other, mdx), "");
}

TEST(AdoIndexWalk, ThePxWrittenForALargeTableAgreesWithItAndDamageIsSeen) {
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(tableWithOneAdded(dir, "PDX", fuzz::kLargeKeyedTableRecords));
    const std::string db = readBytes(dir.file("T.db")), px = readBytes(dir.file("T.px"));
    EXPECT_EQ(fuzz::PxAgainstTable(db, px), "");
    // With a single level the root would itself be the first level, and setting the level byte to
    // 1 below would damage nothing.
    EXPECT_GE((int)(unsigned char)px[0x20], 2); // levels

    const unsigned headerSize = u16(px, 2), blockSize = (unsigned char)px[5] * 1024u, entrySize = u16(px, 0);
    // The first entry of the first block of the first level.
    auto firstLevelEntry = [&](const std::string &p) {
        // Blocks are numbered from 1, hence the - 1, and the 6 skips the block's own header to
        // reach its first entry.
        size_t at = headerSize + (size_t)(u16(p, 0x1E) - 1) * blockSize + 6;
        for (int level = (unsigned char)p[0x20]; level > 1; --level) {
            // An entry ends in six bytes that start with the block number, high byte first and
            // with its top bit flipped: 0x80 0x05 means block 5.
            unsigned child = ((unsigned)((unsigned char)p[at + entrySize - 6] ^ 0x80) << 8) |
                             (unsigned char)p[at + entrySize - 5];
            at = headerSize + (size_t)(child - 1) * blockSize + 6;
        }
        return at;
    };
    struct Damage {
        const char *what;
        std::function<void(std::string &)> apply;
    } damages[] = {
        {"an entry names a block the table does not have",
         [&](std::string &p) {
             size_t e = firstLevelEntry(p) + entrySize - 6;
             // The bytes become 0xFF 0xF0, which decode to block 0x7FF0, or 32752.
             p[e] = (char)(0x80 ^ 0x7F);
             p[e + 1] = (char)0xF0;
         }},
        {"an entry's count changed", [&](std::string &p) { p[firstLevelEntry(p) + entrySize - 3] ^= 1; }},
        {"an entry's key changed", [&](std::string &p) { p[firstLevelEntry(p)] ^= 1; }},
        {"the root names itself", [](std::string &p) { p[0x20] = 1; }},
    };
    for (auto &d : damages) {
        std::string bad = px;
        d.apply(bad);
        EXPECT_NE(fuzz::PxAgainstTable(db, bad), "") << d.what;
    }
}

TEST(AdoIndexWalk, TheSmallTablesIndexesAgreeWithThem) {
    for (const char *type : {"XBS", "PDX"}) {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(tableWithOneAdded(dir, type, fuzz::kKeyedTableRecords));
        std::string wrong = strcmp(type, "XBS") == 0
                                ? fuzz::MdxAgainstTable(readBytes(dir.file("T.dbf")), readBytes(dir.file("T.mdx")))
                                : fuzz::PxAgainstTable(readBytes(dir.file("T.db")), readBytes(dir.file("T.px")));
        EXPECT_EQ(wrong, "") << type;
    }
}

TEST(AdoIndexWalk, TheBoundedWriterGivesTheBytesOfTheInMemoryOne) {
    // Texts, numbers and dates, ascending and descending, unique with
    // repeated keys; enough keys for three levels, sorted through many runs.
    std::mt19937 random(7);
    const int records = 9000;
    std::vector<ado::DbfIndexTag> tags(4);
    tags[0] = {"CODE", "CODE", 'C', 6, true, false, false, ""};
    tags[1] = {"NAME", "NAME", 'C', 10, false, true, false, ""};
    tags[2] = {"AMOUNT", "AMOUNT", 'N', 12, false, false, false, ""};
    tags[3] = {"BORN", "BORN", 'D', 8, true, true, false, ""};
    std::vector<std::vector<ado::MdxKey>> keys(tags.size());
    for (int r = 1; r <= records; ++r) {
        char code[8], name[12], amount[16], born[10];
        // With 9000 records and only 6000 possible codes, repeats are certain whatever the
        // generator gives.
        snprintf(code, sizeof code, "C%05u", (unsigned)(random() % 6000)); // repeats
        snprintf(name, sizeof name, "%-10s", std::to_string(random() % 500).c_str());
        // The cast to int comes before the subtraction, since the generator's type is unsigned and
        // would wrap below zero. A draw of 12345 gives -87655 and so -876.55.
        snprintf(amount, sizeof amount, "%10.2f", (double)((int)(random() % 200000) - 100000) / 100);
        // Days stop at 28, so every month makes a valid date.
        snprintf(born, sizeof born, "19%02u%02u%02u", (unsigned)(random() % 100), (unsigned)(random() % 12 + 1),
                 (unsigned)(random() % 28 + 1));
        const char *values[] = {code, name, amount, born};
        const char types[] = {'C', 'C', 'N', 'D'};
        for (size_t t = 0; t < tags.size(); ++t) {
            ado::MdxKey k;
            ASSERT_TRUE(ado::MdxKeyOf(types[t], values[t], (int)strlen(values[t]), tags[t].keyType, k));
            k.record = (uint32_t)r;
            keys[t].push_back(k);
        }
    }
    // The in-memory writer takes the keys a unique tag holds: each key's first record.
    std::vector<ado::MdxTag> whole;
    for (size_t t = 0; t < tags.size(); ++t) {
        ado::MdxTag m{tags[t], {}};
        std::set<std::string> seen;
        // Keys are visited in rising record order, so the first insert of a repeated key keeps its
        // lowest record.
        for (const ado::MdxKey &k : keys[t])
            if (!tags[t].unique || seen.insert(k.bytes).second)
                m.keys.push_back(k);
        whole.push_back(m);
    }
    const std::string expected = ado::MdxFileBytes("T", whole);

    ScratchDir dir;
    int fd = open(dir.file("T.mdx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<unsigned long> counts;
    // Keys given in reverse, so that the sort has work.
    bool written = ado::WriteMdxFile(
        fd, "T", tags,
        [&](size_t t, const std::function<bool(const ado::MdxKey &)> &add) {
            // The bounded writer gets the repeats too, highest record first. To match the expected
            // bytes it must drop them itself and still keep the lowest record in a unique tag.
            for (auto k = keys[t].rbegin(); k != keys[t].rend(); ++k)
                if (!add(*k))
                    return false;
            return true;
        },
        dir.path.string(), &counts, 16 * 1024);
    // Closed before the assertion, so a failed write does not leak the descriptor.
    close(fd);
    ASSERT_TRUE(written);
    std::string got = readBytes(dir.file("T.mdx"));
    ASSERT_EQ(got.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files.
    EXPECT_TRUE(got == expected);
    // The counts are of keys kept, after a unique tag has dropped its repeats.
    for (size_t t = 0; t < tags.size(); ++t)
        EXPECT_EQ(counts[t], whole[t].keys.size()) << t;
    EXPECT_EQ(dir.count(), 1u); // the work files have no names
}

TEST(AdoIndexWalk, KeysSortedThroughRunsComeOutInOrderAndAreFound) {
    ScratchDir dir;
    std::mt19937 random(3);
    std::vector<std::string> entries;
    ado::KeySort sort(12, dir.path.string(), 12 * 100); // a run every hundred keys
    for (int i = 0; i < 5000; ++i) {
        std::string e(12, '\0');
        for (char &c : e)
            c = (char)(random() % 7); // repeats
        entries.push_back(e);
        ASSERT_TRUE(sort.add(e.data()));
    }
    ASSERT_TRUE(sort.finish());
    ado::KeySet set;
    // The 5 is the length of the prefix that contains() looks up below, while next() still yields
    // whole 12-byte entries.
    ASSERT_TRUE(set.build(sort, 5, dir.path.string()));
    // Sorting keeps duplicates, so the comparison below also fails if the runs lose or double an
    // entry.
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> out;
    std::string e(12, '\0');
    set.rewind();
    while (set.next(reinterpret_cast<unsigned char *>(&e[0])))
        out.push_back(e);
    // The loop ends on any false from next(), so this check keeps a read failure from passing as
    // the end of the keys.
    EXPECT_FALSE(set.failed());
    EXPECT_TRUE(out == entries);
    for (int i = 0; i < 300; ++i) {
        std::string key(5, '\0');
        for (char &c : key)
            c = (char)(random() % 8);
        // A plain scan of the prefixes serves as the reference answer. Lookup bytes run to 7 but
        // stored ones only to 6, so a key holding a 7 is surely absent and both outcomes get
        // tried.
        bool there = std::any_of(entries.begin(), entries.end(),
                                 [&](const std::string &x) { return x.compare(0, 5, key) == 0; });
        EXPECT_EQ(set.contains(key.data()), there) << i;
    }
    // Checked while the sort and the set are still alive, so their work files must have no names
    // even during use.
    EXPECT_EQ(dir.count(), 0u);
}
