// The ends of a table, for every kind the library reads: moving one step
// past the last record reports the end of the file, a further step stays
// there, and a step back lands on the last record; the same at the start.
#include "adotest.h"
#include "testutil.h"
#include "tests/fixturecache.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// How a table is laid down: as the bytes of a file made here, or written
// through the library itself.
enum class Made { Lines, Fixed, RunLength, Library };

struct Kind {
    const char *type;
    const char *header; // "HasNameHeader", or null where the kind has none
    Made made;
    const char *name;   // the file, or the table in a folder or data source
    std::vector<std::string> lineEnds; // the line ends its reader takes; none for records without lines
};

// A file of lines: the header line (if any) and the records, each ended by
// the next of `ends` in turn, the last line only when `finalEnd`.
std::string linesOf(const std::vector<std::string> &lines, const std::vector<std::string> &ends, bool finalEnd) {
    std::string bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        bytes += lines[i];
        if (i + 1 < lines.size() || finalEnd)
            bytes += ends[i % ends.size()];
    }
    return bytes;
}

// One table laid down: its handle opened for reading, and the records it
// must give in order (one field each).
struct Laid : TableHandle {
    std::vector<std::string> expected;
    bool opened = false;
};

void layDown(Laid &t, const Kind &k, const ScratchDir &dir, const std::vector<std::string> &records,
             const std::vector<std::string> &ends, bool finalEnd, const char *mode) {
    DAT_Initialise();
    DAT_InitialiseExtra();
    bool header = k.header && *k.header == '1';
    std::string path = dir.file(k.name), table = "*";
    std::string type = k.type;
    t.expected = records;
    std::vector<std::string> lines;
    std::string bytes;
    switch (k.made) {
    case Made::Lines:
        if (header)
            lines.push_back(type == "DTF" ? "V" : "|Header|x");
        for (const std::string &r : records)
            lines.push_back(type == "DFR" ? "02" + r : r);
        bytes = linesOf(lines, ends, finalEnd);
        break;
    case Made::Fixed:
        for (const std::string &r : records)
            bytes += r;
        break;
    case Made::RunLength:
        // Two bytes of length, then the record as it stands (too short
        // for a run).
        for (const std::string &r : records)
            bytes += std::string("\0\x02", 2) + r;
        break;
    case Made::Library:
        break;
    }
    if (k.made == Made::Library) {
        std::string where = type == "ODB" ? "DSN=QuorraLite;Database=" + dir.file(k.name) + ";" : path;
        if (type == "XBS" || type == "PDX")
            where = dir.path.string();
        table = type == "XBS" || type == "PDX" || type == "ODB" ? k.name : "T";
        {
            std::unique_ptr<DbHandle> d;
            if (type == "ODB")
                d.reset(new AdoDb(where, false));
            else
                d.reset(new FileDb(type.c_str(), where, false));
            if (DAT_CheckDatabaseExists(d->h) != 1) {
                ASSERT_EQ(DAT_CreateDatabase(d->h), 1) << type << ": " << DAT_GetStatusMessage(d->h);
            }
            ASSERT_EQ(DAT_OpenDatabase(d->h), 1) << type << ": " << DAT_GetStatusMessage(d->h);
            ASSERT_EQ(d->openTable(table.c_str(), "WS"), 1) << type << ": " << DAT_GetStatusMessage(d->h);
            // A table of a data source needs a key.
            d->define("V", DAT_FT_STRING, 40, type == "ODB" ? 0x0C00 : 0);
            for (const std::string &r : records) {
                d->set(1, r);
                ASSERT_EQ(DAT_WriteRecord(d->h), 1) << type << ": " << DAT_GetStatusMessage(d->h);
            }
            ASSERT_EQ(DAT_CloseTable(d->h), 1) << type << ": " << DAT_GetStatusMessage(d->h);
        }
        // A page's tables are read without a header: the names come first.
        if (type == "HTM")
            t.expected.insert(t.expected.begin(), "V");
        t.h = DAT_CreateDB();
        EXPECT_EQ(DAT_SetDBType(t.h, k.type), 1);
        if (type == "ODB")
            EXPECT_EQ(DAT_SetProperty(t.h, "ODBCConnect", where.c_str(), 0), 1);
        else
            EXPECT_EQ(DAT_SetProperty(t.h, "Pathname", where.c_str(), 0), 1);
    } else {
        dir.write(k.name, bytes);
        t.h = DAT_CreateDB();
        EXPECT_EQ(DAT_SetDBType(t.h, k.type), 1);
        EXPECT_EQ(DAT_SetProperty(t.h, "Pathname", path.c_str(), 0), 1);
        if (k.header) {
            EXPECT_EQ(DAT_SetProperty(t.h, "HasNameHeader", k.header, 0), 1);
        }
        if (type != "DTF") {
            EXPECT_EQ(DAT_SetProperty(t.h, "RecordSize", "2", 0), 1);
        }
    }
    ASSERT_EQ(DAT_OpenDatabase(t.h), 1) << DAT_GetStatusMessage(t.h);
    ASSERT_EQ(DAT_SetProperty(t.h, "Tablename", table.c_str(), 0), 1);
    if (k.made != Made::Library && type != "DTF") {
        ASSERT_EQ(DAT_CreateField(t.h, 0, "V"), 1);
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = 2;
        DAT_DefineField(t.h, 0, "V", &d);
    }
    t.opened = t.open(mode) == 1;
}

// Walks the table from its first record to its last and past both ends.
void walk(db *h, const std::vector<std::string> &records, const std::string &what) {
    auto value = [h] {
        const char *p = nullptr;
        return DAT_GetStringField(h, 1, nullptr, &p, -1) && p ? std::string(p) : std::string("<none>");
    };
    auto atEnd = [&](long move, const char *step) {
        EXPECT_EQ(DAT_MoveToRecord(h, move), 0) << what << ": " << step;
        EXPECT_EQ(DAT_GetStatus(h), 13) << what << ": " << step << ": " << DAT_GetStatusMessage(h);
        EXPECT_EQ(DAT_IsEOF(h), 1) << what << ": " << step;
        EXPECT_EQ(DAT_IsBOF(h), 0) << what << ": " << step;
    };
    if (records.empty()) {
        atEnd(DAT_MOVE_FIRST, "first of none");
        atEnd(DAT_MOVE_NEXT, "next of none");
        atEnd(DAT_MOVE_LAST, "last of none");
        return;
    }
    ASSERT_EQ(DAT_MoveToRecord(h, DAT_MOVE_FIRST), 1) << what << ": " << DAT_GetStatusMessage(h);
    long first = DAT_GetRecordNumber(h);
    std::vector<std::string> seen{value()};
    int r = 1;
    // Bounded: a table that never ends must fail here, not hang.
    while (seen.size() <= records.size() + 1 && (r = DAT_MoveToRecord(h, DAT_MOVE_NEXT)) == 1)
        seen.push_back(value());
    EXPECT_EQ(seen, records) << what;
    EXPECT_EQ(r, 0) << what << ": the step past the last record";
    EXPECT_EQ(DAT_GetStatus(h), 13) << what << ": " << DAT_GetStatusMessage(h);
    EXPECT_EQ(DAT_IsEOF(h), 1) << what;
    // The count is the number of the last record.
    long last = first + (long)records.size() - 1;
    EXPECT_EQ(DAT_GetRecordCount(h, 0), last) << what;
    atEnd(DAT_MOVE_NEXT, "a second step past the end");
    EXPECT_EQ(DAT_ReadRecord(h), 0) << what;
    EXPECT_EQ(DAT_GetStatus(h), 13) << what;

    ASSERT_EQ(DAT_MoveToRecord(h, DAT_MOVE_PREV), 1) << what << ": back from the end: " << DAT_GetStatusMessage(h);
    EXPECT_EQ(value(), records.back()) << what;
    EXPECT_EQ(DAT_GetRecordNumber(h), last) << what;
    EXPECT_EQ(DAT_IsEOF(h), 0) << what;

    // The start, likewise.
    ASSERT_EQ(DAT_MoveToRecord(h, DAT_MOVE_FIRST), 1) << what;
    for (const char *step : {"the step before the first record", "a second step before the start"}) {
        EXPECT_EQ(DAT_MoveToRecord(h, DAT_MOVE_PREV), 0) << what << ": " << step;
        EXPECT_EQ(DAT_GetStatus(h), 13) << what << ": " << step;
        EXPECT_EQ(DAT_IsBOF(h), 1) << what << ": " << step;
    }
    ASSERT_EQ(DAT_MoveToRecord(h, DAT_MOVE_NEXT), 1) << what << ": on from the start: " << DAT_GetStatusMessage(h);
    EXPECT_EQ(value(), records.front()) << what;
    EXPECT_EQ(DAT_GetRecordNumber(h), first) << what;
    EXPECT_EQ(DAT_IsBOF(h), 0) << what;
}

} // namespace

TEST(TableEnds, EveryKindReportsItsEndsAndStaysThere) {
    const std::vector<std::string> anyEnd = {"\r\n", "\n", "\r"}, lfEnd = {"\r\n", "\n"};
    const Kind kinds[] = {
        {"DTF", "0", Made::Lines, "t.csv", anyEnd},       {"DTF", "1", Made::Lines, "t.csv", anyEnd},
        {"LSQ", nullptr, Made::Lines, "t.txt", lfEnd},    {"DFR", "0", Made::Lines, "t.dfr", anyEnd},
        {"DFR", "1", Made::Lines, "t.dfr", anyEnd},       {"FRF", nullptr, Made::Fixed, "t.dat", {}},
        {"RLE", nullptr, Made::RunLength, "t.rle", {}},   {"XBS", nullptr, Made::Library, "people", {}},
        {"PDX", nullptr, Made::Library, "people", {}},    {"HTM", nullptr, Made::Library, "t.html", {}},
        {"XLS", nullptr, Made::Library, "t.xls", {}},     {"ODB", nullptr, Made::Library, "people", {}},
    };
    const std::vector<std::string> all = {"r1", "r2", "r3", "r4", "r5"};
    for (const Kind &k : kinds) {
        bool lines = !k.lineEnds.empty();
        // Each line end alone, then all of them mixed.
        std::vector<std::vector<std::string>> endings;
        for (const std::string &e : k.lineEnds)
            endings.push_back({e});
        endings.push_back(k.lineEnds);
        for (size_t count : {0, 1, 5}) {
            std::vector<std::string> records(all.begin(), all.begin() + (long)count);
            // An empty file without a header has nothing to take fields
            // from, and a database table is made with its first record.
            if (count == 0 && ((std::string(k.type) == "DTF" && *k.header == '0') || k.made == Made::Library))
                continue;
            for (const auto &ends : endings) {
                // Without records the only line is the header, if any.
                if (count == 0 && &ends != &endings.front())
                    break;
                for (bool finalEnd : {true, false}) {
                    if (!finalEnd && !lines)
                        continue;
                    std::string what = std::string(k.type) + (k.header ? std::string(" header ") + k.header : "") +
                                       ", " + std::to_string(count) + " records";
                    if (lines) {
                        what += ", ends";
                        for (const std::string &e : ends)
                            what += e == "\r\n" ? " CRLF" : e == "\n" ? " LF" : " CR";
                        what += finalEnd ? ", final end" : ", no final end";
                    }
                    ScratchDir dir, again;
                    Laid t, s;
                    layDown(t, k, dir, records, ends, finalEnd, "RR");
                    ASSERT_TRUE(t.opened) << what << ": " << DAT_GetStatusMessage(t.h);
                    walk(t.h, t.expected, what);
                    // Read in order: the same records, then the end.
                    layDown(s, k, again, records, ends, finalEnd, "RS");
                    ASSERT_TRUE(s.opened) << what << ": " << DAT_GetStatusMessage(s.h);
                    std::vector<std::string> read;
                    while (read.size() <= s.expected.size() && DAT_ReadRecord(s.h) == 1)
                        read.push_back(s.value(1));
                    EXPECT_EQ(read, s.expected) << what;
                    EXPECT_EQ(DAT_GetStatus(s.h), 13) << what << ": " << DAT_GetStatusMessage(s.h);
                    EXPECT_EQ(DAT_IsEOF(s.h), 1) << what;
                }
            }
        }
    }
}

// Access databases are only read: a small one that scripts/install-deps
// fetches, when it is there.
TEST(TableEnds, AnAccessTableReportsItsEnds) {
    std::string path = CachedFixture("node-adodb.mdb");
    if (path.empty())
        GTEST_SKIP() << "The Access test database is not in " << FixtureCache() << "; scripts/install-deps fetches it.";
    FileDb d("MDB", path);
    ASSERT_EQ(d.openTable("Users", "RR"), 1) << DAT_GetStatusMessage(d.h);
    walk(d.h, {"1", "2", "3"}, "MDB");
}
