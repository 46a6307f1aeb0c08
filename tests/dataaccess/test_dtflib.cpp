// The delimited text record library and its record-offset index.
#include "dataaccess/dtflib.h"
#include "dataaccess/filemap.h"
#include "dataaccess/pcache.h"
#include "testutil.h"
#include "tests/filesizelimit.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Block {
    DTF_control *c = DTF_AllocateGDB();
    ~Block() {
        DTF_Close(c);
        DTF_ReleaseGDB(c);
    }
};

std::vector<std::string> fieldsOf(DTF_control *c) {
    std::vector<std::string> out;
    char buf[256];
    for (unsigned long i = 0;; ++i) {
        int q = 0;
        if (DTF_GetField(c, i, buf, sizeof buf, &q) != 0)
            break;
        out.push_back(q ? "Q:" + std::string(buf) : std::string(buf));
        if (i == c->fieldCount)
            break;
    }
    return out;
}

std::vector<std::string> readAll(const std::string &path, bool indexing) {
    Block b;
    b.c->indexing = indexing;
    EXPECT_EQ(DTF_Open(b.c, path.c_str()), 0);
    std::vector<std::string> records;
    int r;
    while ((r = DTF_Read(b.c)) == 0)
        records.emplace_back(b.c->record, b.c->recordLength);
    EXPECT_EQ(r, DTF_EOF);
    return records;
}

// Reads record n (0-based) by number: the text, or "<code>" on failure.
std::string readAt(DTF_control *c, unsigned long n) {
    int r = DTF_MoveToRecord(c, n);
    if (r == 0)
        r = DTF_Read(c);
    return r == 0 ? std::string(c->record, c->recordLength) : "<" + std::to_string(r) + ">";
}

// The index: each record's start, and where the file ends for it.
std::vector<int64_t> entriesOf(DTF_control *c) {
    std::vector<int64_t> out;
    for (uint32_t k = 0; k < c->indexCount; ++k) {
        uint64_t v = 0;
        EXPECT_EQ(PCACHE_Get(c->index, k, &v), 0);
        out.push_back((int64_t)v - 1);
    }
    out.push_back(c->fileSize);
    return out;
}

// The index DTF_Index builds of the file as it is now.
std::vector<int64_t> freshIndex(const std::string &path, int readFirst = 0) {
    Block b;
    char header[64];
    EXPECT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), readFirst, readFirst ? header : nullptr, readFirst ? 64 : 0), 0);
    EXPECT_EQ(DTF_Index(b.c), 0);
    return entriesOf(b.c);
}

// Every record, read in order with the index built as they are read, the
// file changed by `change` after the first; the index must be whole at the
// end, and is given in *entries.
std::vector<std::string> readAllAsIndexed(const std::string &path, std::vector<int64_t> *entries,
                                          int readFirst = 0, const std::function<void()> &change = nullptr) {
    Block b;
    char header[64];
    EXPECT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), readFirst, readFirst ? header : nullptr, readFirst ? 64 : 0), 0);
    EXPECT_EQ(dtfIndexAsRead(b.c), 0);
    std::vector<std::string> records;
    int r;
    while ((r = DTF_Read(b.c)) == 0) {
        if (records.empty() && change)
            change();
        records.emplace_back(b.c->record, b.c->recordLength);
    }
    EXPECT_EQ(r, DTF_EOF);
    EXPECT_EQ(b.c->indexGrowing, 0);
    *entries = entriesOf(b.c);
    return records;
}

TEST(DtfLib, FieldRules) {
    using V = std::vector<std::string>;
    struct Case {
        const char *line;
        V fields;
    } cases[] = {
        {"a,\"b,c\",d", {"a", "Q:b,c", "d"}},
        {"a,\"b\"\"c\",d", {"a", "Q:b\"\"c", "d"}},
        {"a,\"open,x,y", {"a", "Q:open,x,y"}},
        {"a,x\"y,z", {"a", "x\"y", "z"}},
        {"\",x\",z", {"Q:,x", "z"}},
        {" a , b ", {" a ", " b "}},
        {"a,", {"a", ""}},
        {"a,\"b\"", {"a", "Q:b"}},
        // A doubled quote is data also before the delimiter: only a single
        // quote closes the field (a spreadsheet's "x ""y"",z" is one value).
        {"\"x \"\"y\"\",z\",w", {"Q:x \"\"y\"\",z", "w"}},
        {"\"a\"\"\",b", {"Q:a\"\"", "b"}},
        {"\"\",x", {"Q:", "x"}},
        {"\"\"\"\",x", {"Q:\"\"", "x"}},
        {"\"\"\",\",x", {"Q:\"\",", "x"}},
        {"\"Tom \"Tommy\" Reid\",x", {"Q:Tom \"Tommy\" Reid", "x"}},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        Block b;
        b.c->fieldCount = 9;
        ASSERT_EQ(DTF_Open(b.c, dir.write("f.csv", std::string(c.line) + "\r\n").c_str()), 0);
        ASSERT_EQ(DTF_Read(b.c), 0);
        EXPECT_EQ(fieldsOf(b.c), c.fields) << c.line;
    }
}

// Fields are searched for their delimiter several bytes at a time: every
// length around those steps, bytes with the high bit set and bytes that
// differ from the delimiter in one bit still split where the delimiter is.
TEST(DtfLib, DelimiterFoundAtEveryOffset) {
    const char fill[] = {'\x80', '\xff', (char)(',' ^ 0x80), ',' ^ 1, 'x', '\x01', '\x7f', '"'};
    for (char delim : {',', ';', '\xac'}) {
        for (size_t n = 0; n <= 25; ++n) {
            std::string first;
            for (size_t i = 0; i < n; ++i) {
                char ch = fill[(i * 5 + n) % sizeof fill];
                first += (ch == delim || (i == 0 && ch == '"')) ? 'z' : ch;
            }
            std::string record = first + delim + "y" + delim + std::string(n, 'w');
            Block b;
            b.c->delimiter = delim;
            b.c->fieldCount = 3;
            char buf[64];
            int q = 0;
            ASSERT_EQ(DTF_InterpretField(b.c, record.data(), (int)record.size(), 0, buf, sizeof buf, &q), 0);
            EXPECT_EQ(std::string(buf), first) << n;
            ASSERT_EQ(DTF_InterpretField(b.c, record.data(), (int)record.size(), 1, buf, sizeof buf, &q), 0);
            EXPECT_STREQ(buf, "y") << n;
            ASSERT_EQ(DTF_InterpretField(b.c, record.data(), (int)record.size(), 2, buf, sizeof buf, &q), 0);
            EXPECT_EQ(std::string(buf), std::string(n, 'w')) << n;
            EXPECT_EQ(DTF_InterpretField(b.c, record.data(), (int)record.size(), 3, buf, sizeof buf, &q), DTF_EFEWFIELDS);
        }
    }
}

// The writer's scan for bytes that need a look: found at every offset of
// values of every length around the sixteen-byte steps, never past the
// value's end, and not fooled by bytes one bit away from the ones sought.
TEST(DtfLib, SpecialBytesFoundAtEveryOffsetAndNeverPastTheEnd) {
    const char sought[] = {'\r', '\n', '"', '\xac'};
    const char near[] = {'\x8d', '\x0b', '#', '\xad', '\x80', 'a', '\0', '\xff'};
    for (size_t n = 0; n <= 40; ++n) {
        std::string value;
        for (size_t i = 0; i < n; ++i)
            value += near[(i * 3 + n) % sizeof near];
        // Past the end stands a sought byte, which must not count.
        std::string held = value + std::string(16, '"');
        // The copying scan of a padded text gives the same answers and the
        // text itself.
        auto copied = [&](const std::string &text) {
            std::string to(n + 16, '\0');
            bool found = dtf::copyAnyOfPadded(&to[0], text.data(), n, '\r', '\n', '"', '\xac');
            EXPECT_EQ(to.substr(0, n), text.substr(0, n)) << n;
            return found;
        };
        EXPECT_FALSE(dtf::anyOf(held.data(), n, '\r', '\n', '"', '\xac')) << n;
        EXPECT_FALSE(copied(held)) << n;
        for (size_t at = 0; at < n; ++at)
            for (char ch : sought) {
                std::string hit = held;
                hit[at] = ch;
                EXPECT_TRUE(dtf::anyOf(hit.data(), n, '\r', '\n', '"', '\xac')) << n << " at " << at;
                EXPECT_TRUE(copied(hit)) << n << " at " << at;
            }
    }
}

TEST(DtfLib, FieldCountAndBounds) {
    ScratchDir dir;
    Block b;
    ASSERT_EQ(DTF_Open(b.c, dir.write("f.csv", "\"x,y\",z\r\nlonger,by,one\r\n").c_str()), 0);
    EXPECT_EQ(b.c->fieldCount, 2);
    ASSERT_EQ(DTF_Read(b.c), 0);
    char buf[4];
    int q;
    EXPECT_EQ(DTF_GetField(b.c, 2, buf, sizeof buf, &q), DTF_EFEWFIELDS);
    EXPECT_EQ(DTF_GetField(b.c, 3, buf, sizeof buf, &q), DTF_ERANGE);
    EXPECT_EQ(DTF_GetField(b.c, 0, buf, 4, &q), 0); // "x,y": exactly 3
    EXPECT_EQ(DTF_GetField(b.c, 0, buf, 3, &q), DTF_EFIELDSIZE);
    ASSERT_EQ(DTF_Read(b.c), 0);
    EXPECT_EQ(DTF_GetField(b.c, 2, buf, sizeof buf, &q), 0);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(DTF_Write(b.c), DTF_ENOWRITE);

    Block preset;
    preset.c->fieldCount = 5;
    ASSERT_EQ(DTF_Open(preset.c, dir.file("f.csv").c_str()), 0);
    EXPECT_EQ(preset.c->fieldCount, 5);
}

// Both ways of reading give the same records, whatever the line ends and
// wherever the chunk and buffer boundaries fall. CR LF, LF and a lone CR
// each end a record wherever they come, also mixed in one file (a file
// written on one system and added to on another); inside a quoted field they
// are data.
TEST(DtfLib, IndexedAndReadAheadAgree) {
    using V = std::vector<std::string>;
    std::string pad1023(1023, 'p'), pad65535(65535, 'q');
    struct Case {
        std::string name, bytes;
        V records;
    } cases[] = {
        {"crlf", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
        {"no final", "a\r\nb\r\nc", {"a", "b", "c"}},
        {"empty last", "a\r\nb\r\nc\r\n\r\n", {"a", "b", "c", ""}},
        {"empty lines", "\r\na\r\n\r\nb", {"", "a", "", "b"}},
        {"lf", "a\nb\nc\n", {"a", "b", "c"}},
        {"cr only", "a\rb\rc", {"a", "b", "c"}},
        {"lfcr", "a\n\rb\n\r", {"a", "b"}},
        {"lf lines after crlf", "h\r\nr1\r\nr2\nr3\n", {"h", "r1", "r2", "r3"}},
        {"crlf lines after lf", "h\nr1\nr2\r\nr3\r\n", {"h", "r1", "r2", "r3"}},
        {"lone lf inside a crlf file", "a\r\nb\nc\r\n", {"a", "b", "c"}},
        {"lone cr inside a crlf file", "a\r\nb\rc\r\n", {"a", "b", "c"}},
        {"every kind in turn", "a\r\nb\nc\rd\r\ne", {"a", "b", "c", "d", "e"}},
        {"cr then crlf", "a\r\r\nb", {"a", "", "b"}},
        {"lf then cr", "a\r\nb\n\rc", {"a", "b", "", "c"}},
        {"ends with a lone cr", "a\nb\r", {"a", "b"}},
        {"ends with a lone lf in a crlf file", "a\r\nb\n", {"a", "b"}},
        {"quoted crlf", "a,\"b\r\nc\",d\r\ne\r\n", {"a,\"b\r\nc\",d", "e"}},
        {"quoted lf and cr", "\"x\ny\rz\"\n\"w\"\r", {"\"x\ny\rz\"", "\"w\""}},
        {"quote closed by a line end", "a,\"q\"\nz\n", {"a,\"q\"", "z"}},
        {"doubled quote inside", "\"a\"\"b\nc\",d\ne", {"\"a\"\"b\nc\",d", "e"}},
        // A spreadsheet's cell `leave at "door"`, a line end, `Ring bell`.
        {"doubled quote before a line end", "\"leave at \"\"door\"\"\nRing bell\",d\ne",
         {"\"leave at \"\"door\"\"\nRing bell\",d", "e"}},
        {"doubled quote before a line end, last field", "x,\"Z\"\"\r\nxx\"\r\ny", {"x,\"Z\"\"\r\nxx\"", "y"}},
        {"three quotes before a line end close", "x,\"Z\"\"\"\ny", {"x,\"Z\"\"\"", "y"}},
        {"doubled quote split by a block's end", "\"" + pad65535.substr(1) + "\"\"\nz\"\nw",
         {"\"" + pad65535.substr(1) + "\"\"\nz\"", "w"}},
        {"quote inside an unquoted field", "a\"b\nc\n", {"a\"b", "c"}},
        {"opening quote before a delimiter", "\",\nx\",y\nz", {"\",\nx\",y", "z"}},
        {"never closed", "a,\"open\r\nb\r\nc", {"a,\"open\r\nb\r\nc"}},
        // The line end that ends the file is no part of a quote never closed.
        {"never closed, crlf at the end", "h\r\na,\"open\r\nP\r\n", {"h", "a,\"open\r\nP"}},
        {"never closed, lf at the end", "h\na,\"P\n", {"h", "a,\"P"}},
        {"never closed, crlf at the end of an lf file", "h\na,\"P\r\n", {"h", "a,\"P"}},
        {"never closed, a lone cr at the end", "a,\"P\r", {"a,\"P"}},
        {"never closed, two line ends at the end", "a,\"P\r\n\r\n", {"a,\"P\r\n"}},
        {"never closed, crlf at the end across read-ahead", "\"" + pad65535.substr(1) + "\r\n",
         {"\"" + pad65535.substr(1)}},
        {"crlf across index chunk", pad1023 + "\r\nz\r\n", {pad1023, "z"}},
        {"crlf across read-ahead", pad65535 + "\r\nz\r\n", {pad65535, "z"}},
        {"lfcr across read-ahead", pad65535 + "\n\rz\n\r\r", {pad65535, "z", ""}},
        {"line end ends a block", pad65535.substr(1) + "\r\n\nz", {pad65535.substr(1), "", "z"}},
        {"lone cr ends a block", pad65535.substr(1) + "\rz", {pad65535.substr(1), "z"}},
        {"file ends with a block", pad65535.substr(1) + "\r\n", {pad65535.substr(1)}},
        {"quote across chunk", pad1023.substr(2) + ",\"q,\r\nx\"\r\n", {pad1023.substr(2) + ",\"q,\r\nx\""}},
        {"closing quote ends a block", "\"" + pad65535.substr(1) + "\"\nz",
         {"\"" + pad65535.substr(1) + "\"", "z"}},
        {"closing quote ends a block, delimiter after", "\"" + pad65535.substr(1) + "\",\"y\nz\"\nw",
         {"\"" + pad65535.substr(1) + "\",\"y\nz\"", "w"}},
        {"doubled quote across a block", "\"" + pad65535.substr(2) + "\"\"x\nz\"\nw",
         {"\"" + pad65535.substr(2) + "\"\"x\nz\"", "w"}},
        {"quote after a delimiter that ends a block", pad65535 + ",\"y\nz\"\nw", {pad65535 + ",\"y\nz\"", "w"}},
        {"long line", std::string(70000, 'L') + "\r\nend", {std::string(70000, 'L'), "end"}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string path = dir.write("f.txt", c.bytes);
        EXPECT_EQ(readAll(path, true), c.records) << c.name;
        EXPECT_EQ(readAll(path, false), c.records) << c.name;
        std::vector<int64_t> grown;
        EXPECT_EQ(readAllAsIndexed(path, &grown), c.records) << c.name;
        EXPECT_EQ(grown, freshIndex(path)) << c.name;
    }
}

// A file of records of every kind: quoted fields holding line ends, the
// three line ends mixed, a record longer than half a window and one longer
// than a window, after `shift` bytes of a first field, so that the pieces
// the file is read in end at every kind of place across the shifts.
std::string mixedRecords(size_t shift, int count) {
    std::string bytes = "h" + std::string(shift, 's') + ",x\r\n";
    uint32_t seed = 12345u + (uint32_t)shift;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const char *ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
    for (int i = 0; i < count; ++i) {
        for (uint32_t f = 0, fields = 1 + next(4); f < fields; ++f) {
            if (f)
                bytes += ',';
            size_t length = i == count / 3 ? 40000 : i == count / 2 ? 70000 : next(90);
            if (next(5) == 0) {
                std::string text(length, 'q');
                for (uint32_t k = 0, n = next(3); k < n && length; ++k)
                    text.replace(next((uint32_t)length), 1, ends[next(5)]);
                bytes += "\"" + text + "\"";
            } else {
                bytes += std::string(length, (char)('a' + i % 26));
            }
        }
        bytes += ends[next(5)];
    }
    return bytes;
}

// An index built as the records are read in order is the index of the
// file built in one pass, and the records are the same, wherever the pieces
// the file is read in end: in a quoted line end, between the two bytes of
// a line end, in a long record; with a name header too.
TEST(DtfLib, AnIndexBuiltAsTheRecordsAreReadIsTheWholeFilesIndex) {
    for (size_t shift = 0; shift < 48; ++shift) {
        ScratchDir dir;
        std::string path = dir.write("f.csv", mixedRecords(shift, 1200));
        for (int readFirst : {0, 1}) {
            std::vector<int64_t> grown;
            std::vector<std::string> records = readAllAsIndexed(path, &grown, readFirst);
            ASSERT_EQ(grown, freshIndex(path, readFirst)) << shift;
            Block b;
            char header[64];
            ASSERT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), readFirst, readFirst ? header : nullptr, readFirst ? 64 : 0),
                      0);
            ASSERT_EQ(DTF_Index(b.c), 0);
            std::vector<std::string> whole;
            while (DTF_Read(b.c) == 0)
                whole.emplace_back(b.c->record, b.c->recordLength);
            ASSERT_EQ(records, whole) << shift;
        }
    }
}

// Moves and reads out of order while the index grows: a move reaches as far
// into the file as its record, a read in order goes on from there, and the
// moves that need the whole file (to its end, one back from the start of
// what is indexed) make the index whole first.
TEST(DtfLib, MovesWhileTheIndexGrows) {
    ScratchDir dir;
    std::string path = dir.write("f.csv", mixedRecords(7, 3000));
    std::vector<std::string> records = readAll(path, true);
    ASSERT_GT(records.size(), 2500u);
    const unsigned long n = records.size();
    Block b;
    ASSERT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), 0, nullptr, 0), 0);
    ASSERT_EQ(dtfIndexAsRead(b.c), 0);
    auto readNext = [&]() {
        return DTF_Read(b.c) == 0 ? std::string(b.c->record, b.c->recordLength) : std::string("<end>");
    };
    EXPECT_EQ(readNext(), records[0]);
    EXPECT_EQ(readAt(b.c, 2000), records[2000]);
    EXPECT_EQ(b.c->indexGrowing, 1) << "a move reads no further than its record needs";
    EXPECT_EQ(readNext(), records[2001]);
    EXPECT_EQ(readAt(b.c, 1), records[1]);
    EXPECT_EQ(readNext(), records[2]);
    ASSERT_EQ(DTF_MoveToRecord(b.c, 2002), 0);
    ASSERT_EQ(DTF_SeekPrevRecord(b.c), 0);
    EXPECT_EQ(readNext(), records[2001]);
    EXPECT_EQ(readAt(b.c, n), "<" + std::to_string(DTF_ERANGE) + ">");
    EXPECT_EQ(b.c->indexGrowing, 0);
    EXPECT_EQ(b.c->indexCount, n);

    Block e;
    ASSERT_EQ(DTF_OpenNoIndex(e.c, path.c_str(), 0, nullptr, 0), 0);
    ASSERT_EQ(dtfIndexAsRead(e.c), 0);
    ASSERT_EQ(DTF_Read(e.c), 0);
    ASSERT_EQ(DTF_MoveToEOF(e.c), 0);
    EXPECT_EQ(e.c->indexCount, n);
    EXPECT_EQ(DTF_Read(e.c), DTF_EOF);
    ASSERT_EQ(DTF_SeekPrevRecord(e.c), 0);
    ASSERT_EQ(DTF_Read(e.c), 0);
    EXPECT_EQ(std::string(e.c->record, e.c->recordLength), records[n - 1]);
}

// A file that changes while it is read with its index growing is read as
// it was when the index began, as DTF_Index would have indexed it then:
// records added later are not read, a last line without a line end that
// went on is the line it was. A file cut short while it is read ends where
// it now ends.
TEST(DtfLib, AnIndexBuiltAsReadIsTheFileAsItWasWhenItBegan) {
    std::string body;
    for (int i = 0; body.size() < 3 * 65536; ++i)
        body += "r" + std::to_string(i) + ",\"v\r\n" + std::to_string(i) + "\"\r\n";
    struct Case {
        const char *name;
        std::string before, added;
    } cases[] = {
        {"records added", body, "x,1\r\ny,2\r\n"},
        {"a last line without a line end goes on", body + "last,3", "more\r\nz,4\r\n"},
        {"a quote never closed goes on", body + "last,\"3\r\n", "more\"\r\nz,4\r\n"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string path = dir.write("f.csv", c.before);
        std::string then = dir.write("then.csv", c.before);
        std::vector<int64_t> grown;
        std::vector<std::string> records = readAllAsIndexed(path, &grown, 0, [&]() {
            std::ofstream(path, std::ios::binary | std::ios::app) << c.added;
        });
        EXPECT_EQ(records, readAll(then, true)) << c.name;
        EXPECT_EQ(grown, freshIndex(then)) << c.name;
    }

    ScratchDir dir;
    std::string path = dir.write("f.csv", body);
    const size_t cut = 2 * 65536 + 7;
    std::string now = dir.write("now.csv", body.substr(0, cut));
    std::vector<int64_t> starts;
    std::vector<std::string> records =
        readAllAsIndexed(path, &starts, 0, [&]() { ASSERT_EQ(truncate(path.c_str(), (off_t)cut), 0); });
    EXPECT_EQ(records, readAll(now, true));
    // The starts of the records; the file's size stays the one it had when
    // it was opened, as it does for an index built in one pass.
    std::vector<int64_t> fresh = freshIndex(now);
    starts.pop_back();
    fresh.pop_back();
    EXPECT_EQ(starts, fresh);
}

// An index that cannot grow fails the read that needs it, and every read
// after it, with the system's reason; the records before it were read.
TEST(DtfLib, AnIndexThatCannotGrowAsItIsReadFailsEveryLaterRead) {
    ScratchDir dir, idx;
    std::string text;
    for (int i = 0; i < 300000; ++i)
        text += "1\r\n";
    std::string path = dir.write("long.csv", text);
    setenv("IDXPATH", idx.path.c_str(), 1);
    Block b;
    int r = 0, again = 0, reason = 0, againReason = 0;
    long read = 0;
    {
        FileSizeLimit full(64 * 1024);
        ASSERT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), 0, nullptr, 0), 0);
        ASSERT_EQ(dtfIndexAsRead(b.c), 0);
        while ((r = DTF_Read(b.c)) == 0)
            ++read;
        reason = errno;
        errno = 0;
        again = DTF_Read(b.c);
        againReason = errno;
    }
    unsetenv("IDXPATH");
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 300000);
    EXPECT_NE(r, DTF_EOF);
    EXPECT_EQ(reason, EFBIG);
    EXPECT_EQ(again, r);
    EXPECT_EQ(againReason, EFBIG);
}

// The first record decides the field count and the header, also when its
// quoted names hold line ends, and a name header is skipped by its own line
// end whatever the others are.
TEST(DtfLib, FirstRecordWithQuotedLineEnds) {
    ScratchDir dir;
    std::string path = dir.write("f.csv", "\"Na\r\nme\",Town\nAnn,Leeds\r\nBob,\"York\nCity\"\r");
    Block b;
    b.c->indexing = 0;
    char header[64];
    ASSERT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), 1, header, sizeof header), 0);
    EXPECT_EQ(b.c->fieldCount, 2);
    EXPECT_STREQ(header, "\"Na\r\nme\",Town");
    ASSERT_EQ(DTF_Read(b.c), 0);
    EXPECT_EQ((std::vector<std::string>{"Ann", "Leeds"}), fieldsOf(b.c));
    ASSERT_EQ(DTF_Read(b.c), 0);
    EXPECT_EQ((std::vector<std::string>{"Bob", "Q:York\nCity"}), fieldsOf(b.c));
    EXPECT_EQ(DTF_Read(b.c), DTF_EOF);
}

TEST(DtfLib, ReadFirstHeaderAndMoves) {
    ScratchDir dir;
    std::string path = dir.write("f.csv", "Name,Town\r\nAnn,Leeds\r\nBob,York\r\n");
    for (int indexing : {1, 0}) {
        Block b;
        b.c->indexing = indexing;
        char header[10];
        EXPECT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), 1, header, 9), DTF_EHEADERSIZE);
        EXPECT_EQ(b.c->file, -1);
        ASSERT_EQ(DTF_OpenNoIndex(b.c, path.c_str(), 1, header, 10), 0);
        EXPECT_STREQ(header, "Name,Town");
        ASSERT_EQ(DTF_Index(b.c), 0);
        ASSERT_EQ(DTF_Read(b.c), 0);
        EXPECT_STREQ(b.c->record, "Ann,Leeds");
        EXPECT_EQ(DTF_MoveToRecord(b.c, 2), indexing ? 0 : DTF_ENEEDINDEX);
        ASSERT_EQ(DTF_MoveToRecord(b.c, 1), 0);
        ASSERT_EQ(DTF_Read(b.c), 0);
        EXPECT_STREQ(b.c->record, "Ann,Leeds");
        if (indexing) {
            EXPECT_EQ(DTF_MoveToRecord(b.c, 3), DTF_ERANGE);
            ASSERT_EQ(DTF_SeekPrevRecord(b.c), 0);
            ASSERT_EQ(DTF_Read(b.c), 0);
            EXPECT_STREQ(b.c->record, "Ann,Leeds");
        }
    }
}

TEST(DtfLib, AFailingReadIsNotEndOfFile) {
    ScratchDir dir;
    Block b;
    b.c->indexing = 0;
    ASSERT_EQ(DTF_OpenNoIndex(b.c, dir.write("f.csv", "a\r\n").c_str(), 0, nullptr, 0), 0);
    close(b.c->file);
    b.c->file = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY); // reading a directory fails
    ASSERT_GE(b.c->file, 0);
    EXPECT_EQ(DTF_Read(b.c), DTF_EOPENREAD);
}

// Records read in order and records read again by number, as a run reads
// each sorted record, give the text the file holds when they are read:
// across window boundaries, for a record longer than a window, for the last
// record without a line end, and after the file was changed in place.
TEST(DtfLib, ReadsInAndOutOfOrderSeeTheFileAsItIsNow) {
    ScratchDir dir;
    std::vector<std::string> lines;
    std::string bytes;
    std::vector<size_t> starts;
    for (int i = 0; i < 4000; ++i) {
        lines.push_back(std::to_string(i) + "," + std::string(i % 97, (char)('a' + i % 26)));
        if (i == 1234)
            lines.back() += std::string(70000, 'L');
        starts.push_back(bytes.size());
        bytes += lines.back() + "\r\n";
    }
    lines.push_back("last,no line end");
    starts.push_back(bytes.size());
    bytes += lines.back();
    std::string path = dir.write("f.csv", bytes);

    Block b;
    ASSERT_EQ(DTF_Open(b.c, path.c_str()), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(DTF_Read(b.c), 0) << i;
        ASSERT_EQ(std::string(b.c->record, b.c->recordLength), lines[i]) << i;
    }
    EXPECT_EQ(DTF_Read(b.c), DTF_EOF);
    for (size_t k = 0, i = 7; k < lines.size(); ++k, i = (i + 1009) % lines.size())
        ASSERT_EQ(readAt(b.c, i), lines[i]) << i;

    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "X", 1, (off_t)starts[2000]), 1);
    ASSERT_EQ(pwrite(fd, "Y", 1, (off_t)starts[3001]), 1);
    close(fd);
    std::string x = "X" + lines[2000].substr(1), y = "Y" + lines[3001].substr(1);
    EXPECT_EQ(readAt(b.c, 2000), x);
    EXPECT_EQ(readAt(b.c, 3000), lines[3000]);
    ASSERT_EQ(DTF_Read(b.c), 0) << "the record after, in order";
    EXPECT_EQ(std::string(b.c->record, b.c->recordLength), y);
}

// A file cut short while it is read: a record it no longer holds ends the
// file, one it holds in part comes back cut, as the file now is; the reader
// lives on, also where its map of the file has lost whole pages.
TEST(DtfLib, AFileCutShortUnderTheReaderIsReadAsItNowIs) {
    ScratchDir dir;
    const std::string line(60, 'r');
    std::string bytes;
    for (int i = 0; i < 2000; ++i)
        bytes += line + "\r\n";
    std::string path = dir.write("f.csv", bytes);
    Block b;
    ASSERT_EQ(DTF_Open(b.c, path.c_str()), 0);
    while (DTF_Read(b.c) == 0) {
    }
    ASSERT_EQ(readAt(b.c, 3), line) << "read out of order before the cut";
    const off_t cut = 10030; // inside record 161, inside the third page
    ASSERT_EQ(truncate(path.c_str(), cut), 0);
    // Each read out of order, none the one after the last read.
    struct Case {
        unsigned long record;
        std::string text;
    } cases[] = {
        {161, std::string(cut - 161 * 62, 'r')},
        {0, line},
        {1500, "<20>"}, // on a page the file no longer has
        {160, line},
        {162, "<20>"},  // starts beyond the end, on the file's last page
        {1999, "<20>"}, // the last record
    };
    // Asking ahead for a record, even on a page the file no longer has or
    // past the last one, changes nothing that is read.
    for (const Case &c : cases) {
        dtfPrefetchEntry(b.c, c.record);
        dtfPrefetchEntry(b.c, 5000);
        dtfPrefetchRecord(b.c, c.record);
        dtfPrefetchRecord(b.c, c.record + 1);
        dtfPrefetchRecord(b.c, 5000);
        EXPECT_EQ(readAt(b.c, c.record), c.text) << c.record;
    }
}

// The map's handler takes only the faults of its own copies: any other
// access beyond the end of a mapped file still ends the process.
TEST(FileMap, OnlyACopysFaultIsCaught) {
    ScratchDir dir;
    std::string path = dir.write("f.bin", std::string(3 * 4096, 'm'));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const char *map = fileMapOpen(fd, 3 * 4096);
    ASSERT_NE(map, nullptr);
    char buf[16];
    EXPECT_TRUE(fileMapCopy(buf, map + 8192, sizeof buf));
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    EXPECT_FALSE(fileMapCopy(buf, map + 8192, sizeof buf));
    EXPECT_FALSE(fileMapCopy(buf, map + 8192, sizeof buf)) << "and again";
    EXPECT_DEATH(
        {
            volatile char ch = map[8192];
            (void)ch;
        },
        "");
    fileMapClose(map, 3 * 4096);
    close(fd);
}

// The index is a file in IDXPATH that has no name there, so nothing is left
// behind however the process ends; it is gone with the close.
TEST(DtfLib, IndexIsANamelessFileInIdxPath) {
    ScratchDir data, idx;
    std::string path = data.write("f.csv", "a\r\nb\r\n");
    setenv("IDXPATH", idx.path.c_str(), 1);
    {
        Block b;
        ASSERT_EQ(DTF_Open(b.c, path.c_str()), 0);
        ASSERT_NE(b.c->index, nullptr);
        EXPECT_EQ(openFilesIn(idx), 1u);
        EXPECT_EQ(idx.count(), 0u);
        DTF_Close(b.c);
        EXPECT_EQ(openFilesIn(idx), 0u);
    }
    unsetenv("IDXPATH");
}

TEST(PageCache, EvictionWritesBackAndReloads) {
    ScratchDir dir;
    PCACHE_control *c = PCACHE_Open(dir.file("cache").c_str(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->entriesPerPage, 2048);
    EXPECT_EQ(c->entryCapacity, 262144);
    uint64_t v = 1;
    PCACHE_Get(c, 5, &v);
    EXPECT_EQ(v, 0u); // never written
    PCACHE_Put(c, 0, 111);
    for (uint32_t i = 1; i < 262144; i += 2048)
        PCACHE_Put(c, i, i);
    EXPECT_EQ(c->tags[0], 1u);
    PCACHE_Put(c, 262144, 777); // the 129th page replaces the first loaded
    EXPECT_EQ(c->tags[0], 129u);
    PCACHE_Get(c, 0, &v);
    EXPECT_EQ(v, 111u);
    EXPECT_EQ(c->tags[0], 129u) << "a page read where the file is mapped replaces none held";
    PCACHE_Get(c, 262144, &v);
    EXPECT_EQ(v, 777u);
    PCACHE_Close(c);

    // A small cache over a growing file: entries not held are read where
    // the file is mapped, the map growing with the file, each value as put.
    PCACHE_control *small = PCACHE_Open(dir.file("small").c_str(), 1024);
    ASSERT_NE(small, nullptr);
    const uint32_t n = 200000; // 1.6 MB of entries: the map must grow
    for (uint32_t i = 0; i < n; ++i) {
        PCACHE_Put(small, i, (uint64_t)i * 3 + 1);
        if (i % 1000 == 999) {
            PCACHE_Get(small, i / 2, &v);
            ASSERT_EQ(v, (uint64_t)(i / 2) * 3 + 1) << i;
        }
    }
    for (uint32_t i = 0; i < n; i += 7) {
        PCACHE_Get(small, i, &v);
        ASSERT_EQ(v, (uint64_t)i * 3 + 1) << i;
    }
    PCACHE_Get(small, n + 5, &v);
    EXPECT_EQ(v, 0u) << "beyond the file";
    PCACHE_Close(small);

    // Stores and look-ups in random order over a cache of 128 pages of 8
    // entries: every value reads back as from a plain array, whether its
    // page is held, was replaced, or was never stored.
    PCACHE_control *mixed = PCACHE_Open(dir.file("mixed").c_str(), 8192);
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->entriesPerPage, 8);
    std::vector<uint64_t> plain(40000, 0);
    uint64_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        uint32_t entry = (uint32_t)((x >> 33) % plain.size());
        if ((x >> 20) % 3 == 0) {
            plain[entry] = x | 1;
            PCACHE_Put(mixed, entry, plain[entry]);
        } else {
            PCACHE_Get(mixed, entry, &v);
            ASSERT_EQ(v, plain[entry]) << "step " << i << ", entry " << entry;
        }
    }
    // The entries as one view: pages held and dirty are written back first,
    // pages replaced earlier are already in the file, and the view shows a
    // store made after it once it is asked for again.  Look-ups still answer.
    auto viewed = [&](const unsigned char *view, uint32_t entry) {
        uint64_t e = 0;
        for (int i = 7; i >= 0; --i)
            e = (e << 8) | view[(size_t)entry * 8 + (size_t)i];
        return e;
    };
    const unsigned char *view = PCACHE_Entries(mixed, (uint32_t)plain.size());
    ASSERT_NE(view, nullptr);
    for (uint32_t entry = 0; entry < plain.size(); ++entry) {
        ASSERT_EQ(viewed(view, entry), plain[entry]) << "entry " << entry;
        PCACHE_Get(mixed, entry, &v);
        ASSERT_EQ(v, plain[entry]) << "entry " << entry;
    }
    PCACHE_Put(mixed, 17, 4242);
    view = PCACHE_Entries(mixed, (uint32_t)plain.size());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(viewed(view, 17), 4242u);
    EXPECT_EQ(PCACHE_Entries(mixed, (uint32_t)plain.size() + 100), nullptr) << "past what the file holds";
    PCACHE_Close(mixed);

    PCACHE_control *tiny = PCACHE_Open(dir.file("tiny").c_str(), 100);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->entriesPerPage, 1);
    EXPECT_EQ(tiny->entryCapacity, 128);
    PCACHE_Close(tiny);
    EXPECT_EQ(PCACHE_Open(nullptr, 0), nullptr);
}

} // namespace

namespace {

// A disk that fills while records sit in the write buffer: the failure is
// reported from then on (every later write and the close), and the file ends
// at its last whole record, each of which reads back.
TEST(DtfLib, FullDiskFailureIsStickyAndCutsToWholeRecords) {
    ScratchDir dir;
    const std::string value(97, 'v');
    for (int indexing : {1, 0}) {
        SCOPED_TRACE(indexing ? "indexed" : "not indexed");
        std::string path = dir.file("full" + std::to_string(indexing) + ".csv");
        int ok = 0, failedAt = -1;
        {
            FileSizeLimit limit(200000);
            Block b;
            b.c->mode = 'w';
            b.c->indexing = indexing;
            ASSERT_EQ(DTF_Open(b.c, path.c_str()), 0);
            for (int i = 0; i < 5000; ++i) {
                DTF_DeleteFields(b.c);
                std::string n = std::to_string(i);
                ASSERT_EQ(DTF_PutField(b.c, n.data(), n.size()), 0);
                ASSERT_EQ(DTF_PutField(b.c, value.data(), value.size()), 0);
                int r = DTF_Write(b.c);
                if (r == 0 && failedAt < 0) {
                    ++ok;
                } else if (failedAt < 0) {
                    EXPECT_EQ(r, DTF_ESHORTWRITE);
                    failedAt = i;
                } else {
                    ASSERT_EQ(r, DTF_ESHORTWRITE) << "a write after the failure, record " << i;
                }
            }
            ASSERT_GE(failedAt, 0) << "the limit was never reached";
            if (indexing) {
                EXPECT_LE(b.c->indexCount, (uint32_t)ok) << "the records cut leave the index";
            }
            EXPECT_EQ(DTF_Close(b.c), DTF_ESHORTWRITE);
            EXPECT_EQ(DTF_Close(b.c), 0) << "a second close has nothing left to report";
        }
        std::vector<std::string> back = readAll(path, true);
        ASSERT_FALSE(back.empty());
        EXPECT_LE(back.size(), (size_t)ok);
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_EQ(back[i], std::to_string(i) + "," + value) << "record " << i;
        std::string bytes = readBytes(path);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "no fragment after the last record";
        EXPECT_GT(bytes.size(), 200000u - 2 * 104) << "the records the file took whole are kept";
    }

    // A close that cannot write out what is buffered says so.
    Block full;
    full.c->mode = 'w';
    full.c->indexing = 0; // an index would read the endless device
    ASSERT_EQ(DTF_OpenNoIndex(full.c, "/dev/full", 0, nullptr, 0), 0);
    ASSERT_EQ(DTF_PutField(full.c, "x", 1), 0);
    EXPECT_EQ(DTF_Write(full.c), 0);
    EXPECT_EQ(DTF_Close(full.c), DTF_ESHORTWRITE);
}

} // namespace

// A page that cannot be written back loses its entries: from then on every
// store and look-up fails with the system's reason, never reads a lost
// entry as "not stored", and nothing is printed.
TEST(PageCache, APageThatCannotBeWrittenBackFailsWithTheReason) {
    ScratchDir dir;
    int fd = open(dir.write("ro", "").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PCACHE_control *c = PCACHE_OpenFile(fd, 1024); // 128 pages of one entry
    ASSERT_NE(c, nullptr);
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(PCACHE_Put(c, i, i + 1), 0) << i;
    errno = 0;
    EXPECT_EQ(PCACHE_Put(c, 128, 129), -1) << "the first page goes back to a file that refuses it";
    EXPECT_EQ(errno, EBADF);
    uint64_t v = 0;
    errno = 0;
    EXPECT_EQ(PCACHE_Get(c, 5, &v), -1);
    EXPECT_EQ(errno, EBADF);
    PCACHE_Close(c);
}

// The index of a file too long for the space its index may take: the open
// (which indexes the file) fails with the system's reason.
TEST(DtfLib, AnIndexThatCannotGrowFailsWithTheReason) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 300000; ++i)
        text += "1\r\n";
    std::string path = dir.write("long.csv", text);
    ScratchDir idx;
    setenv("IDXPATH", idx.path.c_str(), 1);
    Block b;
    int r;
    int reason;
    {
        FileSizeLimit full(64 * 1024);
        errno = 0;
        r = DTF_Open(b.c, path.c_str());
        while (r == 0 && (r = DTF_Read(b.c)) == 0) {
        }
        reason = errno;
    }
    unsetenv("IDXPATH");
    EXPECT_NE(r, 0);
    EXPECT_NE(r, DTF_EOF);
    EXPECT_EQ(reason, EFBIG);
}
