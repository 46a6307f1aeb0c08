// Keyed Paradox tables through the ADO driver: records added to a keyed
// table and a new keyed table end up in key order with a primary index that
// the library's own reader follows; keys refused; secondary indexes read
// into the fields' flags; tables whose index cannot be kept refused before
// anything is written; and a failure that leaves the table as it was.
#include "filedb.h"
#include "pxkeyed.h"
#include "tests/filesizelimit.h"

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

using namespace pxkeyed;

TEST(AdoParadoxKeys, RecordsAddedToAKeyedTableAreFoundThroughItsIndexInKeyOrder) {
    ScratchDir dir;
    std::vector<int> ids;
    for (int i = 1; i <= 200; ++i) // three data blocks
        ids.push_back(i * 10);
    ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, ids));
    dir.write("t.px", handIndex(readBytes(dir.file("t.db")), 4));
    ASSERT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(ids)); // the fixture holds

    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(1).flags, kKeyFlags);
    // Before the first, between, after the last, and in a full block.
    for (int id : {5, 2005, 15, 1000001, 995, 996, 997, 998, 999, -40}) {
        d.set(1, std::to_string(id));
        d.set(2, "new " + std::to_string(id));
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << id << ": " << DAT_GetStatusMessage(d.h);
        ids.push_back(id);
    }
    // A key the table holds, or one added just now: refused.
    for (const char *id : {"20", "995"}) {
        d.set(1, id);
        d.set(2, "refused");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0) << id;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "duplicate values in the index"), nullptr)
            << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);

    EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(ids));
    std::vector<std::string> ours = d.rows("t");
    ASSERT_EQ(ours.size(), ids.size());
    EXPECT_EQ(ours.front(), "-40|new -40");
    EXPECT_EQ(ours[1], "5|new 5");
    EXPECT_EQ(ours[2], "10|name 10");
    EXPECT_EQ(ours.back(), "1000001|new 1000001");
}

TEST(AdoParadoxKeys, ANewKeyedTableIsWrittenInKeyOrderWithItsIndex) {
    ScratchDir dir;
    const int n = 10000;
    auto key = [](int i) {
        char k[48];
        snprintf(k, sizeof k, "KEY-%05d-%s", i, std::string(28, 'x').c_str()); // 38 bytes: a two-level index
        return std::string(k);
    };
    auto start = std::chrono::steady_clock::now();
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("big", "WS"), 1) << DAT_GetStatusMessage(d.h);
        // The key is not the first field: it becomes so.
        d.define("Name", DAT_FT_STRING, 30);
        d.define("Code", DAT_FT_STRING, 40, kKeyed);
        d.define("N", DAT_FT_INT32, 4);
        for (int r = 0; r < n; ++r) {
            int i = (int)((r * 7919L) % n); // every key once, out of order
            d.set(1, "name " + std::to_string(i));
            d.set(2, key(i));
            d.set(3, std::to_string(i));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        }
        // A key already written, and a blank key: refused, the record not written.
        for (const std::string &taken : {key(1234), std::string()}) {
            d.set(1, "refused");
            d.set(2, taken);
            EXPECT_EQ(DAT_WriteRecord(d.h), 0);
            EXPECT_EQ(DAT_GetStatus(d.h), 10);
            EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), taken.empty() ? "Null value" : "duplicate values in the index"),
                      nullptr)
                << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        DAT_ClearFieldDefs(d.h);
        // Reopened on the handle that wrote it: what the file holds.
        ASSERT_EQ(d.openTable("big", "RS"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.info(1).flags, kKeyFlags);
        EXPECT_EQ(d.info(2).flags, 0);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0); // generous: a shared machine; it takes a fraction of a second alone

    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i)
        expected.push_back(key(i));
    EXPECT_EQ(throughIndex(dir.file("big.db"), dir.file("big.px")), expected);
    std::string px = readBytes(dir.file("big.px"));
    EXPECT_EQ((int)(unsigned char)px[0x20], 2); // levels

    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("big", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_STREQ(d.info(1).name, "Code");
    EXPECT_EQ(d.info(1).flags, kKeyFlags);
    EXPECT_EQ(d.info(2).flags, 0);
    std::vector<std::string> rows = d.records();
    ASSERT_EQ(rows.size(), (size_t)n);
    EXPECT_EQ(rows[4321], key(4321) + "|name 4321|4321");
}

TEST(AdoParadoxKeys, TheWritingHandleReportsWhatTheFileHolds) {
    // A field's own index is not made for a Paradox table; a key is, also
    // for a table whose only record was refused.
    for (int records : {0, 3}) {
        ScratchDir dir;
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Name", DAT_FT_STRING, 10, 0x0800);
        d.define("Code", DAT_FT_STRING, 4, kKeyed);
        if (records == 0) {
            d.set(1, "blank");
            d.set(2, "");
            EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        }
        for (int r = 0; r < records; ++r) {
            d.set(1, "n" + std::to_string(r));
            d.set(2, "c" + std::to_string(3 - r));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        DAT_ClearFieldDefs(d.h);
        ASSERT_EQ(d.openTable("t", "RS"), 1) << records << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_STREQ(d.info(1).name, "Code");
        EXPECT_EQ(d.info(1).flags, kKeyFlags) << records;
        EXPECT_EQ(d.info(2).flags, 0) << records;
        EXPECT_EQ(d.records(), records ? (std::vector<std::string>{"c1|n2", "c2|n1", "c3|n0"})
                                       : std::vector<std::string>{});
        EXPECT_TRUE(std::filesystem::exists(dir.file("t.px"))) << records;
    }
}

namespace {

// A secondary index's data file, by hand from the format: a table header
// whose fields are the index's fields, the table's key and "Hint", whose
// field names end with a word per field (the table's field numbers of the
// index's fields first), the sort order and the index's name.
std::string secondaryFile(const std::vector<std::pair<std::string, std::string>> &fields,
                          const std::vector<unsigned> &numbers, const std::string &indexName) {
    std::string h(0x800, '\0');
    unsigned recordSize = 0;
    for (auto &f : fields)
        recordSize += (unsigned char)f.second[1];
    put16(h, 0, recordSize);
    put16(h, 2, 0x800);
    h[4] = 3;
    h[5] = 2;
    put16(h, 0x21, (unsigned)fields.size());
    put16(h, 0x23, (unsigned)fields.size() - 1);
    h[0x39] = 12;
    size_t at = 0x78;
    for (auto &f : fields) {
        h.replace(at, 2, f.second);
        at += 2;
    }
    at += 4 + 4 * fields.size() + 261;
    std::string tail;
    for (auto &f : fields)
        tail += f.first + '\0';
    for (unsigned n : numbers)
        tail += std::string{(char)(n & 0xFF), (char)(n >> 8)};
    tail += std::string("ascii") + '\0' + indexName + '\0';
    h.replace(at, tail.size(), tail);
    return h;
}

const std::string kLong = {'\x04', '\x04'}, kName = {'\x01', '\x14'}, kHint = {'\x03', '\x02'};

} // namespace

TEST(AdoParadoxKeys, IndexesBecomeFlagsAndDamagedIndexFilesWarn) {
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {1, 2, 3}));
    const std::string db = readBytes(dir.file("t.db")), goodIndex = handIndex(db, 4);
    // Name's own index, and one over Name and Id.
    const std::string nameIndex = secondaryFile({{"Sec Key", kName}, {"Id", kLong}, {"Hint", kHint}}, {2, 1, 3}, "");
    const std::string bothIndex =
        secondaryFile({{"Name", kName}, {"Id", kLong}, {"Id", kLong}, {"Hint", kHint}}, {2, 1, 1, 4}, "ByName");
    // The top bit of the field's number: descending.
    const std::string descending =
        secondaryFile({{"Sec Key", kName}, {"Id", kLong}, {"Hint", kHint}}, {0x8002, 1, 3}, "");
    std::string countsWrong = goodIndex;
    countsWrong[0x800 + 6 + 4 + 3] = 9; // the block's count
    const struct {
        const char *what;
        std::vector<std::pair<const char *, std::string>> files;
        int status;       // of the opening
        const char *text; // in its message
        int idFlags, nameFlags;
    } cases[] = {
        {"key and a field's index", {{"t.px", goodIndex}, {"t.X02", nameIndex}, {"t.Y02", "y"}}, 1, "", kKeyFlags,
         0x0800},
        {"a two-field index", {{"t.px", goodIndex}, {"t.XG0", bothIndex}, {"t.YG0", "y"}}, 1006, "", kKeyFlags, 0},
        {"a field's descending index", {{"t.px", goodIndex}, {"t.X02", descending}, {"t.Y02", "y"}}, 1, "",
         kKeyFlags, 0x0800},
        {"no primary index", {}, 1006, "t.db' is missing", kKeyFlags, 0},
        {"an index of other records", {{"t.px", countsWrong}}, 1006, "counts 9 records where the table holds 3",
         kKeyFlags, 0},
        {"an index of another key", {{"t.px", handIndex(db, 2)}}, 1006, "is no index of this table's key", kKeyFlags,
         0},
        {"a field's index without its tree", {{"t.px", goodIndex}, {"t.X02", nameIndex}}, 1006,
         "t.X02' has no index file beside it", kKeyFlags, 0x0800},
        {"a tree without its data", {{"t.px", goodIndex}, {"t.Y03", "y"}}, 1006, "t.Y03' has no data file", kKeyFlags,
         0},
        {"a damaged data file", {{"t.px", goodIndex}, {"t.X02", "junk"}, {"t.Y02", "y"}}, 1006, "t.X02' cannot be read",
         kKeyFlags, 0},
    };
    for (const auto &c : cases) {
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            if (e.path().filename() != "t.db")
                std::filesystem::remove(e.path());
        for (auto &f : c.files)
            dir.write(f.first, f.second);
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.openTable("t", "RS"), c.status == 1 ? 1 : 0) << c.what;
        EXPECT_EQ(DAT_GetStatus(d.h), c.status == 1 ? 0 : c.status) << c.what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), c.text), nullptr) << c.what << ": " << DAT_GetStatusMessage(d.h);
        // Each kind of index left out is told in its own words.
        const std::map<std::string, std::string> leads = {
            {"a two-field index", "Composite table indexes are not currently supported:\n"},
            {"no primary index", "The table's index file cannot be used:\n"},
            {"an index of other records", "The table's index may lack the records added last:\n"},
            {"an index of another key", "The table's index file cannot be used:\n"},
            {"a field's index without its tree", "A secondary index of the table cannot be used:\n"},
            {"a tree without its data", "A secondary index of the table cannot be used:\n"},
            {"a damaged data file", "A secondary index of the table cannot be used:\n"}};
        if (leads.count(c.what)) {
            EXPECT_EQ(std::string(DAT_GetStatusMessage(d.h)).rfind(leads.at(c.what), 0), 0u)
                << c.what << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(d.info(1).flags, c.idFlags) << c.what;
        EXPECT_EQ(d.info(2).flags, c.nameFlags) << c.what;
        EXPECT_EQ(d.records().size(), 3u) << c.what; // the table reads whole
    }
}

TEST(AdoParadoxKeys, TheIndexOfAFieldOfATableWithoutKeyBecomesItsFlag) {
    // Its entries: the field, then the record's number, block and place.
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {1, 2, 3}, false, nullptr, false));
    dir.write("t.X02", secondaryFile({{"Name", kName}, {"Tup No", kLong}, {"Blk Num", kHint}, {"Tup Offset", kHint}},
                                     {2, 0, 0, 0}, ""));
    dir.write("t.Y02", "y");
    FileDb d("PDX", dir.path.string());
    EXPECT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(1).flags, 0);
    EXPECT_EQ(d.info(2).flags, 0x0800);
    EXPECT_EQ(d.records().size(), 3u);
}

TEST(AdoParadoxKeys, AnIndexThatCannotBeKeptRefusesAdditionsBeforeAnythingIsWritten) {
    const std::string nameIndex = secondaryFile({{"Sec Key", kName}, {"Id", kLong}, {"Hint", kHint}}, {2, 1, 3}, "");
    const struct {
        const char *what;
        bool textKey;
        const char *sortOrder;
        bool secondary;
        const char *text;
    } cases[] = {
        {"a field's index", false, nullptr, true, "its secondary index '"},
        {"a text key in another sort order", true, nullptr, false, "sort order 'ANSIINTL'"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {1, 2, 3}, c.textKey, c.sortOrder));
        dir.write("t.px", handIndex(readBytes(dir.file("t.db")), c.textKey ? 8 : 4));
        if (c.secondary) {
            dir.write("t.X02", nameIndex);
            dir.write("t.Y02", "y");
        }
        const std::string before = readBytes(dir.file("t.db")), index = readBytes(dir.file("t.px"));
        FileDb d("PDX", dir.path.string());
        d.openTable("t", "AS");
        d.set(1, c.textKey ? "K00009" : "9");
        d.set(2, "new");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0) << c.what;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << c.what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), c.text), nullptr) << c.what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(strstr(DAT_GetStatusMessage(d.h), ": field"), nullptr) << c.what << ": " << DAT_GetStatusMessage(d.h);
        DAT_CloseTable(d.h);
        EXPECT_EQ(readBytes(dir.file("t.db")), before) << c.what;
        EXPECT_EQ(readBytes(dir.file("t.px")), index) << c.what;
    }
    // Under the "ascii" order texts sort as their bytes: the key is kept.
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {1, 3}, true, "ascii"));
    {
        FileDb d("PDX", dir.path.string());
        d.openTable("t", "AS");
        d.set(1, "K00002");
        d.set(2, "new");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")),
              (std::vector<std::string>{"K00001", "K00002", "K00003"}));
}

TEST(AdoParadoxKeys, AFullDiskLeavesTheKeyedTableAsItWas) {
    // The records added fill the disk, or the table written anew does.
    for (int added : {2000, 300}) {
        ScratchDir dir;
        std::vector<int> ids;
        for (int i = 1; i <= 200; ++i)
            ids.push_back(2 * i);
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, ids));
        dir.write("t.px", handIndex(readBytes(dir.file("t.db")), 4));
        const std::string before = readBytes(dir.file("t.db")), index = readBytes(dir.file("t.px"));
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
        bool refused = false;
        {
            FileSizeLimit limit(before.size() + 1000);
            for (int r = 0; r < added && !refused; ++r) {
                d.set(1, std::to_string(2 * r + 1));
                d.set(2, "odd");
                refused = DAT_WriteRecord(d.h) != 1;
            }
            refused = DAT_CloseTable(d.h) != 1 || refused;
        }
        EXPECT_TRUE(refused) << added;
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), strerror(EFBIG)), nullptr) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(readBytes(dir.file("t.db")), before) << added;
        EXPECT_EQ(readBytes(dir.file("t.px")), index) << added;
        EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(ids)) << added;
    }
}

TEST(AdoParadoxKeys, MemosFollowTheirRecordsIntoKeyOrder) {
    ScratchDir dir;
    // A memo column comes from a table that has one.
    {
        pxdoc_t *doc = PX_new();
        auto *f = (pxfield_t *)doc->malloc(doc, 2 * sizeof(pxfield_t), "fields");
        f[0].px_fname = PX_strdup(doc, "Code");
        f[0].px_ftype = pxfAlpha;
        f[0].px_flen = 6;
        f[1].px_fname = PX_strdup(doc, "Notes");
        f[1].px_ftype = pxfMemoBLOb;
        f[1].px_flen = 20;
        f[0].px_fdc = f[1].px_fdc = 0;
        ASSERT_GE(PX_create_file(doc, f, 2, dir.file("src.db").c_str(), pxfFileTypNonIndexDB), 0);
        ASSERT_GE(PX_set_blob_file(doc, dir.file("src.mb").c_str()), 0);
        PX_close(doc);
        PX_delete(doc);
    }
    auto memo = [](int i) { return "memo " + std::to_string(i) + " " + std::string(100 + 37 * i, 'a' + i % 26); };
    {
        FileDb src("PDX", dir.path.string());
        ASSERT_EQ(src.openTable("src", "RS"), 1) << DAT_GetStatusMessage(src.h);
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("keyed", "WS"), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CopyFieldDef(d.h, 0, src.h, 2), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CopyFieldDef(d.h, 0, src.h, 1), 1) << DAT_GetStatusMessage(d.h);
        flddesc key = d.info(2);
        key.flags = (uint16_t)(key.flags | kKeyed);
        ASSERT_EQ(DAT_DefineField(d.h, 2, nullptr, &key), 1) << DAT_GetStatusMessage(d.h);
        for (int i : {5, 1, 4, 2, 3}) {
            d.set(1, memo(i));
            d.set(2, "c" + std::to_string(i));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    FileDb d("PDX", dir.path.string());
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i)
        expected.push_back("c" + std::to_string(i) + "|" + memo(i));
    EXPECT_EQ(d.rows("keyed"), expected);
    EXPECT_EQ(throughIndex(dir.file("keyed.db"), dir.file("keyed.px")),
              (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5"}));
}

TEST(AdoParadoxKeys, ASessionWhoseOnlyRecordWasRefusedLeavesTheFilesAsTheyWere) {
    // A key the table holds, and a blank key.
    for (const char *id : {"2", ""}) {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {1, 2, 3}));
        dir.write("t.px", handIndex(readBytes(dir.file("t.db")), 4));
        const std::string table = readBytes(dir.file("t.db")), index = readBytes(dir.file("t.px"));
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, id);
        d.set(2, "refused");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0) << id;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(readBytes(dir.file("t.db")), table) << id;
        EXPECT_EQ(readBytes(dir.file("t.px")), index) << id;
    }
}

TEST(AdoParadoxKeys, AnIndexThatNoLongerCountsTheTablesRecordsIsToldAndWrittenAnew) {
    // What a writer stopped between putting the two files in place leaves:
    // the index of one table beside another.  Here the index of the old
    // table beside the new, and the other way round.
    for (bool newIndex : {false, true}) {
        ScratchDir dir;
        std::vector<int> few = {2, 4}, more = {1, 2, 3, 4};
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, newIndex ? more : few));
        const std::string index = handIndex(readBytes(dir.file("t.db")), 4);
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, newIndex ? few : more));
        dir.write("t.px", index);
        const std::vector<int> &held = newIndex ? few : more;
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.openTable("t", "RS"), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 1006);
        std::string text = DAT_GetStatusMessage(d.h);
        EXPECT_NE(text.find("t.px' of '"), std::string::npos) << text;
        EXPECT_NE(text.find("where the table holds " + std::to_string(held.size())), std::string::npos) << text;
        EXPECT_EQ(d.records().size(), held.size());
        // The next writer (told again) writes the index anew: every record through it.
        EXPECT_EQ(d.openTable("t", "AS"), 0);
        d.set(1, "9");
        d.set(2, "new");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        std::vector<int> all = held;
        all.push_back(9);
        EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(all)) << newIndex;
        EXPECT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
    }
}

namespace {

// A table made by the library whose first field "Id" is auto-increment
// (keyed on it or not), holding 1, 2, 3, its header's counter at 3.
void autoIncrementTable(const ScratchDir &dir, bool keyed) {
    ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {1, 2, 3}, false, nullptr, keyed, true));
    std::string b = readBytes(dir.file("t.db"));
    put32(b, 0x49, 3);
    dir.write("t.db", b);
    if (keyed)
        dir.write("t.px", handIndex(b, 4));
}

} // namespace

TEST(AdoParadoxKeys, TheAutoIncrementCounterFollowsEveryNumberWritten) {
    for (bool keyed : {true, false}) {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(autoIncrementTable(dir, keyed));
        {
            FileDb d("PDX", dir.path.string());
            ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
            // A number given, one past it, then none: the next number.
            for (const char *id : {"4", "10", ""}) {
                d.set(1, id);
                d.set(2, std::string("new") + id);
                ASSERT_EQ(DAT_WriteRecord(d.h), 1) << keyed << " " << id << ": " << DAT_GetStatusMessage(d.h);
            }
            ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(u16(readBytes(dir.file("t.db")), 0x49), 11u) << keyed;
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.rows("t"), (std::vector<std::string>{"1|name 1", "2|name 2", "3|name 3", "4|new4", "10|new10", "11|new"}))
            << keyed;
        if (keyed) {
            EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")),
                      (std::vector<std::string>{"1", "2", "3", "4", "10", "11"}));
        }
    }
}

TEST(AdoParadoxKeys, AUniqueIndexAskedOfANewTableIsToldAsNotMade) {
    ScratchDir dir;
    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("Name", DAT_FT_STRING, 10, 0x0800);
    d.define("Code", DAT_FT_STRING, 4, 0x0A00);
    d.set(1, "a");
    d.set(2, "c1");
    // The record is written; the warning names the field.
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1006);
    std::string text = DAT_GetStatusMessage(d.h);
    EXPECT_NE(text.find("unique index of field 'Code'"), std::string::npos) << text;
    EXPECT_EQ(text.find("'Name'"), std::string::npos) << text; // a plain index is not missed
    EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h); // told once
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.rows("t"), (std::vector<std::string>{"a|c1", "a|c1"}));
}

TEST(AdoParadoxKeys, AKeyedTableWhoseHeaderEndsAfterItsFieldsRefusesAdditionsWithAStatus) {
    // Some writers end the header right after the field descriptions and
    // leave the names after it: the table reads, but cannot be written anew.
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {}));
    std::string b = readBytes(dir.file("t.db"));
    put16(b, 2, 0x80);
    dir.write("t.db", b);
    FileDb d("PDX", dir.path.string());
    EXPECT_EQ(d.openTable("t", "RS"), 0); // no primary index
    EXPECT_EQ(d.records().size(), 0u);
    d.openTable("t", "AS");
    d.set(1, "9");
    d.set(2, "new");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 10);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("header ends before the names of its fields"),
              std::string::npos)
        << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(readBytes(dir.file("t.db")), b);
}

TEST(AdoParadoxKeys, AParadox3KeyedTableWhoseNamesEndItsHeaderTakesRecordsInKeyOrder) {
    ScratchDir dir;
    std::vector<int> ids;
    for (int i = 1; i <= 20; ++i) // three blocks
        ids.push_back(i * 10);
    ASSERT_NO_FATAL_FAILURE(paradox3KeyedTable(dir, ids));
    ASSERT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(ids)); // the fixture holds
    const std::string before = readBytes(dir.file("t.db"));

    FileDb d("PDX", dir.path.string());
    ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(1).flags, kKeyFlags);
    for (int id : {5, 105, 1000, -3}) {
        d.set(1, std::to_string(id));
        d.set(2, "New" + std::to_string(id));
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << id << ": " << DAT_GetStatusMessage(d.h);
        ids.push_back(id);
    }
    d.set(1, "20");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0); // a key the table holds
    EXPECT_EQ(DAT_GetStatus(d.h), 10);
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);

    // The table written anew keeps its header, counts aside; the library
    // reads it through the new index in key order.
    std::string after = readBytes(dir.file("t.db"));
    ASSERT_EQ(u16(after, 2), kParadox3Header);
    EXPECT_EQ(after.substr(0x58, kParadox3Header - 0x58), before.substr(0x58, kParadox3Header - 0x58));
    EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(ids));
    std::vector<std::string> rows = d.rows("t");
    ASSERT_EQ(rows.size(), ids.size());
    EXPECT_EQ(rows.front().substr(0, rows.front().find('|', 3)), "-3|New-3");
    EXPECT_EQ(rows[3].substr(0, rows[3].find('|', 4)), "20|Name20");
}
