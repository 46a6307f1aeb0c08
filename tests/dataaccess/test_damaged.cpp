// Damaged tables that a record added would make worse: a header, memo file
// or index that contradicts itself or the file's length. Reading such a
// table tells it (a warning or the read's own error status), and adding to
// it is refused before anything is written: its files stay byte for byte
// as they were, and no library prints on standard error.
#include "bounded.h"
#include "filedb.h"
#include "readers.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A kind of table: its type code, its database (a file in the scratch
// folder, or the folder itself) and its name there.
struct Kind {
    const char *type;
    const char *file;
    const char *table;
};

const Kind kDbase{"XBS", nullptr, "people"}, kParadox{"PDX", nullptr, "people"}, kFixed{"FRF", "people.dat", "*"},
    kExcel{"XLS", "book.xls", "people"}, kPage{"HTM", "page.html", "people"};

std::string whereOf(const Kind &k, const ScratchDir &dir) { return k.file ? dir.file(k.file) : dir.path.string(); }

// A handle on the kind's database; `opened` says whether its open went
// through (a workbook or a page is read there).
std::unique_ptr<FileDb> openDb(const Kind &k, const ScratchDir &dir, bool &opened) {
    auto d = std::make_unique<FileDb>(k.type, whereOf(k, dir), false);
    if (std::string(k.type) == "FRF")
        DAT_SetProperty(d->h, "RecordSize", "28", 0);
    if (DAT_CheckDatabaseExists(d->h) != 1)
        DAT_CreateDatabase(d->h);
    opened = DAT_OpenDatabase(d->h) == 1;
    return d;
}

// The table's fields: an id (the key or an indexed field when asked), a
// name, and a memo when asked (a text longer than a field holds).
enum Extra { kPlain = 0, kKeyed = 1, kMemo = 2, kTwoTags = 4 };

void defineFields(FileDb &d, int extra) {
    d.define("ID", DAT_FT_STRING, 8, extra & kKeyed ? 0x0C00 : 0);
    d.define("NAME", DAT_FT_STRING, 20, extra & kTwoTags ? 0x0800 : 0);
    if (extra & kMemo)
        defineMemoColumn(d);
}

std::string noteOf(int r) { return "note " + std::to_string(r) + ": " + std::string(600 + 97 * (size_t)r, 'n'); }

// Lays the table down with five records, or as many as asked.
void makeTable(const Kind &k, const ScratchDir &dir, int extra, int records = 5) {
    bool opened;
    auto d = openDb(k, dir, opened);
    ASSERT_TRUE(opened) << k.type << ": " << DAT_GetStatusMessage(d->h);
    ASSERT_EQ(d->openTable(k.table, "WS"), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
    defineFields(*d, extra);
    for (int r = 1; r <= records; ++r) {
        d->set(1, "R" + std::to_string(r));
        d->set(2, "name " + std::to_string(r));
        if (extra & kMemo)
            d->set(3, noteOf(r));
        ASSERT_EQ(DAT_WriteRecord(d->h), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
    }
    ASSERT_EQ(DAT_CloseTable(d->h), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
}

// Every file of the folder, by name, with its bytes.
std::map<std::string, std::string> filesOf(const ScratchDir &dir) {
    std::map<std::string, std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir.path))
        out[e.path().filename().string()] = readBytes(e.path().string());
    return out;
}

// Every file of the folder as it was, byte for byte, and no other.
void expectUnchanged(const ScratchDir &dir, const std::map<std::string, std::string> &before) {
    const auto after = filesOf(dir);
    for (auto &f : before)
        EXPECT_TRUE(after.count(f.first) && after.at(f.first) == f.second) << f.first << " changed";
    EXPECT_EQ(after.size(), before.size()) << "files were left beside the table";
}

// Changes a file of the folder.
void change(const ScratchDir &dir, const std::string &name, const std::function<void(std::string &)> &how) {
    std::string b = readBytes(dir.file(name));
    how(b);
    dir.write(name, b);
}

void putLow(std::string &b, size_t at, uint64_t v, int n) {
    ASSERT_LE(at + (size_t)n, b.size());
    for (int i = 0; i < n; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * i));
}

// Puts `mark` where record `record`'s deletion mark is in a dBase table.
void markRecord(const ScratchDir &dir, unsigned record, char mark) {
    change(dir, "people.dbf", [&](std::string &b) {
        ASSERT_GT(b.size(), 12u);
        auto low16 = [&b](size_t at) { return (size_t)(unsigned char)b[at] | (size_t)(unsigned char)b[at + 1] << 8; };
        size_t at = low16(8) + (record - 1) * low16(10);
        ASSERT_LT(at, b.size());
        b[at] = mark;
    });
}

// What reading the table whole said: "" when it read to its end without a
// word, else the status and its text, of a warning or of the error the
// read stopped with.
std::string readTold(const Kind &k, const ScratchDir &dir) {
    bool opened;
    auto d = openDb(k, dir, opened);
    std::string told;
    auto tell = [&] {
        told += (told.empty() ? "" : "; ") + std::to_string(DAT_GetStatus(d->h)) + " " + DAT_GetStatusMessage(d->h);
    };
    if (!opened) {
        tell();
        return told;
    }
    if (d->openTable(k.table, "RS") != 1) {
        tell();
        if (DAT_GetFullStatus(d->h) >= 0)
            return told;
    }
    if (std::string(k.type) == "FRF")
        defineFields(*d, kPlain);
    for (int n = 0; n < 100; ++n) {
        if (DAT_ReadRecord(d->h) == 1)
            continue;
        if (DAT_GetStatus(d->h) == 13)
            break;
        tell();
        if (DAT_GetFullStatus(d->h) >= 0)
            break;
    }
    DAT_CloseTable(d->h);
    return told;
}

// Adds one record and closes the table: "" when that went through, else
// the error status and its text of the step that refused it.
std::string appendRefusal(const Kind &k, const ScratchDir &dir, int extra) {
    bool opened;
    auto d = openDb(k, dir, opened);
    auto refused = [&] { return std::to_string(DAT_GetStatus(d->h)) + " " + DAT_GetStatusMessage(d->h); };
    if (!opened)
        return refused();
    if (d->openTable(k.table, "AS") != 1 && DAT_GetFullStatus(d->h) >= 0)
        return refused();
    if (std::string(k.type) == "FRF")
        defineFields(*d, extra);
    d->set(1, "NEW");
    d->set(2, "added");
    if (extra & kMemo)
        d->set(3, noteOf(9));
    if (DAT_WriteRecord(d->h) != 1 && DAT_GetFullStatus(d->h) >= 0)
        return refused();
    if (DAT_CloseTable(d->h) != 1 && DAT_GetFullStatus(d->h) >= 0)
        return refused();
    return "";
}

// A page of five rows in a character set, the second row holding a byte
// sequence the set has no character for.
std::string pageIn(const std::string &charset, const std::string &bad) {
    std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
                       "\"></head><body>\n<table><caption>people</caption>\n<tr><th>ID</th><th>NAME</th></tr>\n";
    for (int r = 1; r <= 5; ++r)
        page += "<tr><td>R" + std::to_string(r) + "</td><td>name " + (r == 2 ? bad : std::to_string(r)) +
                "</td></tr>\n";
    return page + "</table>\n</body></html>\n";
}

struct Case {
    const char *what;
    Kind kind;
    int extra;
    std::function<void(const ScratchDir &)> damage; // of a good table of five records
    const char *told;                                // part of what the read says
    const char *refusal;                             // part of what the append says
};

} // namespace

TEST(DamagedTables, AreToldWhenReadAndTakeNoRecord) {
    std::vector<Case> cases = {
        {"dBase: the record count cut to 0", kDbase, kPlain,
         [](const ScratchDir &d) { change(d, "people.dbf", [](std::string &b) { putLow(b, 4, 0, 4); }); },
         "Unrecognized database format", "Unrecognized database format"},
        {"dBase: the record count one short of two records more", kDbase, kPlain,
         [](const ScratchDir &d) { change(d, "people.dbf", [](std::string &b) { putLow(b, 4, 3, 4); }); },
         "Unrecognized database format", "Unrecognized database format"},
        {"dBase: the header length short of the fields' end mark", kDbase, kPlain,
         [](const ScratchDir &d) { change(d, "people.dbf", [](std::string &b) { putLow(b, 8, 32 + 32 * 2, 2); }); },
         "Unrecognized database format", "Unrecognized database format"},
        {"dBase: the memo file's next free block far beyond its end", kDbase, kMemo,
         [](const ScratchDir &d) { change(d, "people.dbt", [](std::string &b) { b[3] = (char)0xFF; }); },
         "", "next free block"},
        // Inside its last block, which the header counts: a dBase III text
        // reads as far as the file's end, but would read on into the text
        // added after it. (The last text, 1,087 bytes with its end marks,
        // ends 449 bytes before the end of its blocks.)
        {"dBase: the memo file cut inside its last text", kDbase, kMemo,
         [](const ScratchDir &d) { change(d, "people.dbt", [](std::string &b) { b.resize(b.size() - 480); }); },
         "", "does not hold the text of record 5 (block"},
        {"dBase: a record's deletion mark changed, with its index", kDbase, kKeyed,
         [](const ScratchDir &d) { change(d, "people.dbf", [](std::string &b) { b[b.size() - 1 - 3 * 29] = 'X'; }); },
         "Record 3 of table 'people.dbf' is damaged", "Record 3 of table 'people.dbf' is damaged"},
        {"dBase: a record's deletion mark changed, with neither index nor memo file", kDbase, kPlain,
         [](const ScratchDir &d) { markRecord(d, 3, 'X'); }, "Record 3 of table 'people.dbf' is damaged",
         "Record 3 of table 'people.dbf' is damaged"},
        {"dBase: the first record's deletion mark changed, with a memo file", kDbase, kMemo,
         [](const ScratchDir &d) { markRecord(d, 1, '#'); }, "Record 1 of table 'people.dbf' is damaged",
         "Record 1 of table 'people.dbf' is damaged"},
        {"dBase: the index no longer marked the production index", kDbase, kKeyed,
         [](const ScratchDir &d) { change(d, "people.mdx", [](std::string &b) { b[24] = 0; }); },
         "not marked as a table's production index", "not marked as a table's production index"},
        {"dBase: a tag's name changed to no name", kDbase, kKeyed,
         [](const ScratchDir &d) { change(d, "people.mdx", [](std::string &b) { b[544 + 4] = '#'; }); },
         "the name of tag 1 is no name", "the name of tag 1 is no name"},
        {"dBase: a tag's name changed out of its tree's order", kDbase, kKeyed | kTwoTags,
         [](const ScratchDir &d) { change(d, "people.mdx", [](std::string &b) { b[544 + 4] = 'Z'; }); },
         "not in the order its threads give", "not in the order its threads give"},
        {"fixed-record: the file cut inside its last record", kFixed, kPlain,
         [](const ScratchDir &d) { change(d, "people.dat", [](std::string &b) { b.resize(b.size() - 10); }); },
         "32 The record size is not correct", "32 The record size is not correct"},
        {"Paradox: the memo file cut short", kParadox, kMemo,
         [](const ScratchDir &d) {
             change(d, "people.mb", [](std::string &b) { b.resize(b.size() - 300); });
         },
         "1004", "memo file"},
        {"Paradox: a keyed table counting no key field", kParadox, kKeyed,
         [](const ScratchDir &d) { change(d, "people.db", [](std::string &b) { b[0x23] = 0; }); },
         "counts 0 key fields", "counts 0 key fields"},
        {"Excel: a cell of a text beyond the table of texts", kExcel, kPlain,
         [](const ScratchDir &d) {
             change(d, "book.xls", [](std::string &b) {
                 // The shared text of the last record's second cell: its
                 // index, after row, column and format.
                 const std::string cell("\xFD\x00\x0A\x00\x05\x00\x01\x00", 8);
                 size_t n = 0;
                 for (size_t at = b.find(cell); at != std::string::npos; at = b.find(cell, at + 1), ++n)
                     putLow(b, at + 4 + 6, 0xFFFF, 4);
                 ASSERT_GT(n, 0u);
             });
         },
         "not in the expected format", "not in the expected format"},
    };
    for (const char *charset : {"gb2312", "big5", "euc-jp", "iso-2022-jp"})
        cases.push_back({charset, kPage, kPlain,
                         [charset](const ScratchDir &d) { d.write("page.html", pageIn(charset, "\xFF\xFE\x80")); },
                         "could not be read whole", "could not be read whole"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (std::string(c.kind.type) != "HTM") // the page is the test's own
            makeTable(c.kind, dir, c.extra);
        c.damage(dir);
        const auto before = filesOf(dir);
        CapturedFd err(2);
        std::string told = readTold(c.kind, dir);
        std::string refused = appendRefusal(c.kind, dir, c.extra);
        std::string printed = err.take();
        if (*c.told)
            EXPECT_NE(told.find(c.told), std::string::npos) << told;
        else
            EXPECT_EQ(told, "");
        EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
        expectUnchanged(dir, before);
        EXPECT_EQ(printed, "");
    }
}

// Its neighbour: a memo file that ends inside a text no record refers to,
// as a writer stopped between a record's memo and the record leaves it,
// takes records after that text, and every memo reads whole.
TEST(DamagedTables, AMemoFileEndingInsideATextNoRecordRefersToTakesRecords) {
    ScratchDir dir;
    makeTable(kParadox, dir, kMemo);
    change(dir, "people.mb", [](std::string &b) {
        b.resize((b.size() + 4095) / 4096 * 4096, '\0');
        std::string head("\x02\x02\x00\x88\x13\x00\x00\x01\x00", 9); // two chunks, 5000 bytes
        b += head + std::string(100, 'x');
    });
    EXPECT_EQ(appendRefusal(kParadox, dir, kMemo), "");
    std::vector<std::string> expected;
    for (int r = 1; r <= 5; ++r)
        expected.push_back("R" + std::to_string(r) + "|name " + std::to_string(r) + "|" + noteOf(r));
    expected.push_back("NEW|added|" + noteOf(9));
    FileDb d(kParadox.type, dir.path.string());
    EXPECT_EQ(d.rows(kParadox.table), expected);
}

// A Paradox memo file that ends before a block its head or a record names
// (cut inside its head, or inside a block past the texts it holds, or at a
// block's start) is damaged: its records' lost texts are told, and no record
// is taken, for the new text would go where a lost text's record points and
// read as that record's. Every earlier text stays where its record finds it.
TEST(DamagedTables, AParadoxMemoFileShorterThanABlockNamedTakesNoRecord) {
    // Eight records, each text in a block of its own from byte 4096 on.
    const int kRecords = 8;
    std::vector<std::string> whole;
    for (int r = 1; r <= kRecords; ++r)
        whole.push_back("R" + std::to_string(r) + "|name " + std::to_string(r) + "|" + noteOf(r));
    struct Cut {
        const char *what;
        long size; // -1: the memo file removed
        bool taken;
    } cuts[] = {
        {"missing", -1, false},
        {"empty", 0, false},
        {"inside its head", 100, false},
        {"inside its head, later", 3712, false},
        {"a byte short of its head", 4095, false},
        {"its head alone", 4096, false},
        {"inside the first block, past its text", 6000, false},
        {"at the third block's start", 3 * 4096, false},
        {"inside the fifth block, past its text", 24000, false},
        {"whole", 1L << 30, true},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        makeTable(kParadox, dir, kMemo, kRecords);
        if (c.size < 0)
            std::filesystem::remove(dir.file("people.mb"));
        else
            change(dir, "people.mb", [&](std::string &b) {
                ASSERT_TRUE(c.taken || (size_t)c.size < b.size());
                b.resize(std::min(b.size(), (size_t)c.size));
            });
        const auto before = filesOf(dir);
        CapturedFd err(2);
        std::string told = readTold(kParadox, dir);
        std::string refused = appendRefusal(kParadox, dir, kMemo);
        EXPECT_EQ(err.take(), "");
        if (c.taken) {
            EXPECT_EQ(told, "");
            EXPECT_EQ(refused, "");
            std::vector<std::string> expected = whole;
            expected.push_back("NEW|added|" + noteOf(9));
            EXPECT_EQ(libraryRows(dir.file("people.db"), dir.file("people.mb")), expected);
            continue;
        }
        EXPECT_NE(told.find("1004"), std::string::npos) << told;
        EXPECT_NE(refused.find("memo file"), std::string::npos) << refused;
        EXPECT_NE(refused.find("is damaged"), std::string::npos) << refused;
        expectUnchanged(dir, before);
    }
}
