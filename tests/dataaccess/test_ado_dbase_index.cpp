// The indexes of dBase and FoxPro tables through the ADO driver: a
// production index read into the fields' flags, kept when records are
// added, made for a new table; checked with an independent index reader
// (index_dump, of the XBase Perl modules) where it is installed.
#include "../filesizelimit.h"
#include "filedb.h"
#include "platform/ado/files.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- files made here from the formats' description ----

void put16(std::string &b, size_t at, unsigned v) {
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)(v >> 8 & 0xFF);
}
void put32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (char)(v >> (8 * i) & 0xFF);
}

struct DbfCol {
    const char *name;
    char type;
    int width;
};

// A table file: header (version byte, index mark), field descriptors,
// records of fixed-width texts, end mark.
std::string dbfBytes(unsigned char version, bool indexed, const std::vector<DbfCol> &cols,
                     const std::vector<std::vector<std::string>> &rows) {
    int recordLength = 1;
    for (auto &c : cols)
        recordLength += c.width;
    std::string b(32, '\0');
    b[0] = (char)version;
    b[1] = 126, b[2] = 12, b[3] = 15;
    put32(b, 4, (uint32_t)rows.size());
    put16(b, 8, (unsigned)(32 + 32 * cols.size() + 1));
    put16(b, 10, (unsigned)recordLength);
    b[28] = indexed ? 1 : 0;
    b[29] = 0x57;
    for (auto &c : cols) {
        std::string d(32, '\0');
        memcpy(&d[0], c.name, strlen(c.name));
        d[11] = c.type;
        d[16] = (char)c.width;
        d[31] = indexed ? 1 : 0;
        b += d;
    }
    b += '\x0d';
    for (auto &r : rows) {
        b += ' ';
        for (size_t i = 0; i < cols.size(); ++i) {
            std::string v = r[i];
            if (cols[i].type == 'N')
                v = std::string((size_t)cols[i].width - v.size(), ' ') + v; // numbers to the right
            v.resize((size_t)cols[i].width, ' ');
            b += v;
        }
    }
    return b + '\x1a';
}

struct MdxTagSpec {
    const char *name;
    const char *expression;
    char keyType;
    int keyLength;
    bool unique;
    std::vector<std::pair<std::string, uint32_t>> keys; // in key order: one leaf page
};

// A production index: the file header, the tag table, and per tag its
// header block and one leaf page (two blocks of 512 bytes), the first tag
// at block `firstBlock`.
std::string mdxBytes(const char *table, const std::vector<MdxTagSpec> &tags, uint32_t firstBlock = 4) {
    std::string b(firstBlock * 512, '\0');
    b[0] = 2;
    memcpy(&b[4], table, strlen(table));
    put16(b, 20, 2);
    put16(b, 22, 1024);
    b[24] = 1;
    b[25] = 48;
    b[26] = 32;
    put16(b, 28, (unsigned)tags.size());
    uint32_t next = firstBlock;
    for (size_t i = 0; i < tags.size(); ++i) {
        const MdxTagSpec &t = tags[i];
        size_t e = 544 + 32 * i;
        put32(b, e, next);
        memcpy(&b[e + 4], t.name, strlen(t.name));
        b[e + 15] = 0x10;
        b[e + 20] = t.keyType;
        unsigned item = (unsigned)(t.keyLength + 4 + 3) / 4 * 4;
        std::string head(1024, '\0'), leaf(1024, '\0');
        put32(head, 0, next + 2);
        head[8] = 0x10;
        head[9] = t.keyType;
        put16(head, 12, (unsigned)t.keyLength);
        put16(head, 14, (1024 - 12) / item);
        put16(head, 18, item);
        head[23] = t.unique ? 0x40 : 0;
        memcpy(&head[24], t.expression, strlen(t.expression));
        put32(leaf, 0, (uint32_t)t.keys.size());
        for (size_t k = 0; k < t.keys.size(); ++k) {
            put32(leaf, 8 + k * item, t.keys[k].second);
            memcpy(&leaf[8 + k * item + 4], t.keys[k].first.data(), t.keys[k].first.size());
        }
        b += head + leaf;
        next += 4;
    }
    put32(b, 32, next);
    return b;
}

// A compact compound index: the tag list and one tag, each a header and
// a single leaf node whose keys are kept whole (no shared leading bytes),
// trailing blanks counted instead of kept.
std::string cdxLeaf(const std::vector<std::pair<std::string, uint32_t>> &keys, int keyLength) {
    std::string n(512, '\0');
    put16(n, 0, 3); // root and leaf
    put16(n, 2, (unsigned)keys.size());
    put32(n, 4, 0xFFFFFFFFu);
    put32(n, 8, 0xFFFFFFFFu);
    put32(n, 14, 0xFFFF);
    n[18] = (char)0xFF, n[19] = (char)0xFF;
    n[20] = 16, n[21] = 8, n[22] = 8, n[23] = 4; // record, duplicate and trail bits; bytes an entry
    size_t pos = 512;
    for (size_t k = 0; k < keys.size(); ++k) {
        std::string key = keys[k].first;
        key.resize((size_t)keyLength, ' ');
        size_t end = key.find_last_not_of(' ') + 1;
        unsigned trail = (unsigned)(keyLength - end);
        pos -= end;
        memcpy(&n[pos], key.data(), end);
        put32(n, 24 + 4 * k, keys[k].second | trail << 24);
    }
    put16(n, 12, (unsigned)(pos - 24 - 4 * keys.size()));
    return n;
}

std::string cdxHeader(uint32_t root, int keyLength, unsigned char options, const char *expression) {
    std::string h(1024, '\0');
    put32(h, 0, root);
    put32(h, 4, 0xFFFFFFFFu);
    put16(h, 12, (unsigned)keyLength);
    h[14] = (char)options;
    memcpy(&h[512], expression, strlen(expression));
    put16(h, 510, (unsigned)strlen(expression) + 1);
    return h;
}

// ---- the independent reader ----

bool haveIndexDump() { return system("perl -MXBase::Index -e 1 2>/dev/null") == 0; }

std::string fromHex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
    return out;
}

// What the independent reader (the module index_dump is made of) gives
// for one tag, walking its tree: each key's bytes and record number, in
// the index's order.
std::vector<std::pair<std::string, long>> indexDump(const std::string &file, const std::string &tag,
                                                    const char *type = nullptr) {
    const char *script = "my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], ($ARGV[2] ? (type => $ARGV[2]) : ()))"
                         " or die XBase::Index->errstr; $i->prepare_select;"
                         " while (my ($k, $v) = $i->fetch) { print unpack(q(H*), $k), q( ), $v, qq(\\n) }"
                         " die $i->errstr if $i->errstr;";
    std::string cmd = std::string("perl -MXBase::Index -e '") + script + "' '" + file + "' '" + tag + "' " +
                      (type ? type : "''") + " 2>&1";
    std::vector<std::pair<std::string, long>> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && l.back() == '\n')
            l.pop_back();
        size_t sp = l.rfind(' ');
        if (sp == std::string::npos)
            out.emplace_back(l, -1); // a complaint of the reader's
        else
            out.emplace_back(fromHex(l.substr(0, sp)), atol(l.c_str() + sp + 1));
    }
    pclose(p);
    return out;
}

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The table's values of one field by record number (1-based), deleted
// records counted.
std::map<long, std::string> byRecord(const std::string &dir, const char *table, int field) {
    FileDb d("XBS", dir);
    std::map<long, std::string> out;
    EXPECT_EQ(d.openTable(table, "RS"), 1) << DAT_GetStatusMessage(d.h);
    for (long r = 1; DAT_ReadRecord(d.h); ++r)
        out[r] = d.value(field);
    DAT_CloseTable(d.h);
    return out;
}

// Expects a tag's dump to hold every record once, keys in order.
void expectWholeAndOrdered(const std::vector<std::pair<std::string, long>> &dump,
                           const std::map<long, std::string> &values, const char *what) {
    ASSERT_EQ(dump.size(), values.size()) << what << ": " << (dump.empty() ? "" : dump[0].first);
    std::vector<long> records;
    for (size_t i = 0; i < dump.size(); ++i) {
        auto v = values.find(dump[i].second);
        ASSERT_NE(v, values.end()) << what << ": record " << dump[i].second;
        EXPECT_EQ(trimRight(dump[i].first), v->second) << what << ": record " << dump[i].second;
        if (i > 0) {
            EXPECT_LE(dump[i - 1].first, dump[i].first) << what << " at " << i;
        }
        records.push_back(dump[i].second);
    }
    std::sort(records.begin(), records.end());
    EXPECT_EQ(std::adjacent_find(records.begin(), records.end()), records.end()) << what;
}

const std::vector<DbfCol> kPeople = {{"ID", 'C', 6}, {"NAME", 'C', 12}, {"AMOUNT", 'N', 6}};

std::string peopleMdx(const char *idTag = "ID", const char *idExpression = "ID") {
    return mdxBytes("PEOPLE", {{idTag, idExpression, 'C', 6, true, {{"A1    ", 2}, {"B2    ", 1}, {"C3    ", 3}}},
                               {"NAME", "NAME", 'C', 12, false,
                                {{"Ann         ", 2}, {"Bob         ", 3}, {"Cy          ", 1}}}});
}

// The people's index whose tag "ID" holds only the records that meet a
// condition: the mark and the condition's text in the tag's header.
std::string conditionedMdx(const char *condition) {
    std::string b = peopleMdx();
    const size_t tag = 4 * 512;
    b[tag + 245] = 1;
    memcpy(&b[tag + 762], condition, strlen(condition));
    return b;
}

// An index of 48 tags over "ID", more than the file's tag table is written with.
// The table's index with its count of tags in use (bytes 28-29) set to 0:
// a production index always holds a tag.
std::string noTagMdx() {
    std::string b = peopleMdx();
    put16(b, 28, 0);
    return b;
}

std::string mdx48Tags() {
    std::vector<MdxTagSpec> tags;
    static std::vector<std::string> names;
    names.clear();
    for (int i = 1; i <= 48; ++i)
        names.push_back("T" + std::to_string(i));
    for (auto &n : names)
        tags.push_back({n.c_str(), "ID", 'C', 6, false, {{"A1    ", 2}, {"B2    ", 1}, {"C3    ", 3}}});
    return mdxBytes("PEOPLE", tags, 6);
}

std::string peopleDbf(unsigned char version = 0x03) {
    return dbfBytes(version, true, kPeople, {{"B2", "Cy", "5"}, {"A1", "Ann", "12"}, {"C3", "Bob", "-4"}});
}

int appendRow(FileDb &d, const std::string &id, const std::string &name, const std::string &amount) {
    d.set(1, id);
    d.set(2, name);
    d.set(3, amount);
    return DAT_WriteRecord(d.h);
}

} // namespace

TEST(AdoDbaseIndex, AnExistingTablesIndexesBecomeItsFieldsFlags) {
    // A unique tag, a plain one, one of a computed key; then an index file
    // that is missing or damaged: the table opens, with a warning naming it.
    // Each warning says in its own words which index is left out and why.
    struct Case {
        const char *what;
        std::string mdx; // "" none
        int status;
        uint16_t id, name;
        const char *text;
    } cases[] = {
        {"tags", peopleMdx(), 1, 0x0A00, 0x0800, ""},
        {"computed key", peopleMdx("UPID", "UPPER(ID)"), 1006, 0, 0x0800,
         "Composite table indexes are not currently supported:\nThe index 'UPID' is of a computed key"},
        {"missing", "", 1006, 0, 0,
         "The table's index file cannot be used:\nThe index file 'people.mdx' of table 'people.dbf' cannot be used: it "
         "is missing"},
        {"cut short", peopleMdx().substr(0, 600), 1006, 0, 0,
         "The table's index file cannot be used:\nThe index file 'people.mdx' of table 'people.dbf' cannot be used"},
        {"tag outside", peopleMdx().substr(0, 2100), 1006, 0, 0, "'people.mdx' of table 'people.dbf' cannot be used"},
        {"counting no tag", noTagMdx(), 1006, 0, 0,
         "The index file 'people.mdx' of table 'people.dbf' cannot be used: it counts no tag in its tag table"},
        // The index of another table, copied beside this one under its name.
        {"another table's", mdxBytes("ORDERS", {{"T01", "CODE", 'C', 6, false, {{"A1    ", 1}}}}), 1006, 0, 0,
         "The table's index file cannot be used:\nThe index file 'people.mdx' of table 'people.dbf' cannot be used: it "
         "is the index of another table ('ORDERS')"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        dir.write("people.dbf", peopleDbf());
        if (!c.mdx.empty())
            dir.write("people.mdx", c.mdx);
        FileDb d("XBS", dir.path.string());
        int opened = d.openTable("people", "RS");
        EXPECT_EQ(c.status == 1 ? 1 : DAT_GetStatus(d.h), c.status) << c.what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(opened, c.status == 1 ? 1 : 0) << c.what;
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(c.text), std::string::npos)
            << c.what << ": " << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.info(1).flags & 0x0F80, c.id) << c.what;
        EXPECT_EQ(d.info(2).flags & 0x0F80, c.name) << c.what;
        EXPECT_EQ(d.info(3).flags & 0x0F80, 0) << c.what;
        EXPECT_EQ(d.records().size(), 3u) << c.what;
    }
}

TEST(AdoDbaseIndex, ADamagedIndexFileNeverRefusesItsTable) {
    // Copies of an .mdx and a .cdx cut short or with bytes overwritten:
    // the table opens (at most with the warning) and reads whole.
    std::string cdx = cdxHeader(1024, 10, 0xE0, "") + cdxLeaf({{"ID", 1536}}, 10) + cdxHeader(2560, 6, 0x61, "ID") +
                      cdxLeaf({{"A1", 2}, {"B2", 1}, {"C3", 3}}, 6);
    const std::vector<std::pair<const char *, std::string>> kinds = {{"people.mdx", peopleMdx()}, {"people.cdx", cdx}};
    for (auto &kind : kinds)
        for (const std::string &junk : damagedCopies(kind.second)) {
            ScratchDir dir;
            dir.write("people.dbf", peopleDbf());
            dir.write(kind.first, junk);
            FileDb d("XBS", dir.path.string());
            if (d.openTable("people", "RS") != 1) {
                ASSERT_EQ(DAT_GetStatus(d.h), 1006) << kind.first << ": " << DAT_GetStatusMessage(d.h);
            }
            EXPECT_EQ(d.records().size(), 3u) << kind.first;
        }
}

// Also when the table's records are marked live with a NUL, as some
// writers mark them: their keys are the index's as well.
TEST(AdoDbaseIndex, AppendingKeepsTheProductionIndexAndRefusesADuplicateKey) {
    for (char mark : {' ', '\0'}) {
        SCOPED_TRACE(mark == ' ' ? "records marked with a blank" : "records marked with a NUL");
        ScratchDir dir;
        std::string table = peopleDbf();
        const size_t first = 32 + 32 * kPeople.size() + 1, length = 1 + 6 + 12 + 6;
        for (size_t r = 0; r < 3; ++r)
            table[first + r * length] = mark;
        dir.write("people.dbf", table);
        dir.write("people.mdx", peopleMdx());
        {
            FileDb d("XBS", dir.path.string());
            ASSERT_EQ(d.openTable("people", "AS"), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(appendRow(d, "E5", "Eve", "7"), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(appendRow(d, "0", "Al", "0"), 1) << DAT_GetStatusMessage(d.h);
            // A key the unique tag holds, from the table and from this session.
            for (const char *dup : {"A1", "E5"}) {
                EXPECT_EQ(appendRow(d, dup, "Dup", "1"), 0) << dup;
                EXPECT_EQ(DAT_GetStatus(d.h), 10) << dup;
                EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("duplicate values in the index"),
                          std::string::npos)
                    << DAT_GetStatusMessage(d.h);
            }
            EXPECT_EQ(appendRow(d, "D4", "Bob", "3"), 1) << DAT_GetStatusMessage(d.h); // a plain tag takes a second Bob
            EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        FileDb d("XBS", dir.path.string());
        EXPECT_EQ(d.rows("people").size(), 6u); // the duplicates were not written
        ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.info(1).flags & 0x0F80, 0x0A00);
        DAT_CloseTable(d.h);
        if (!haveIndexDump())
            continue; // the index is not read independently
        expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "ID"), byRecord(dir.path.string(), "people", 1), "ID");
        expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "NAME"), byRecord(dir.path.string(), "people", 2),
                              "NAME");
    }
    if (!haveIndexDump())
        GTEST_SKIP() << "libdbd-xbase-perl is not installed: the index is not read independently";
}

TEST(AdoDbaseIndex, AnIndexThatCannotBeKeptRefusesTheAdditionBeforeAnythingIsWritten) {
    // The file named, and why; the table and its index stay as they were.
    // The tag list (header, leaf) at 0, the tag "ID" (header, leaf) at 1536.
    std::string cdx = cdxHeader(1024, 10, 0xE0, "") + cdxLeaf({{"ID", 1536}}, 10) + cdxHeader(2560, 6, 0x61, "ID") +
                      cdxLeaf({{"A1", 2}, {"B2", 1}, {"C3", 3}}, 6);
    struct Case {
        const char *what;
        unsigned char version;
        const char *indexFile;
        std::string index;
        const char *why;
    } cases[] = {
        {"FoxPro compound index", 0x30, "people.cdx", cdx, "compound index"},
        {"computed key", 0x03, "people.mdx", peopleMdx("UPID", "UPPER(ID)"), "UPPER(ID)"},
        {"missing", 0x03, nullptr, "", "cannot be used: it is missing"},
        {"damaged", 0x03, "people.mdx", peopleMdx().substr(0, 700), "cannot be used"},
        {"a tag with a condition", 0x03, "people.mdx", conditionedMdx("AMOUNT > 0"),
         "tag 'ID', which holds only the records that meet its condition 'AMOUNT > 0'"},
        {"48 tags", 0x03, "people.mdx", mdx48Tags(), "has 48 tags"},
        // A key the table holds: with the index whole, a duplicate.
        {"counting no tag", 0x03, "people.mdx", noTagMdx(), "counts no tag"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string table = peopleDbf(c.version);
        if (c.version == 0x30) { // a Visual FoxPro header has room for its database's name
            table.insert(table.find('\x0d') + 1, std::string(263, '\0'));
            put16(table, 8, (unsigned)(32 + 32 * kPeople.size() + 1 + 263));
        }
        dir.write("people.dbf", table);
        if (c.indexFile)
            dir.write(c.indexFile, c.index);
        FileDb d("XBS", dir.path.string());
        if (c.version == 0x30) { // the compound index's tag reads as a flag
            ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(d.info(1).flags & 0x0F80, 0x0A00) << c.what;
            DAT_CloseTable(d.h);
        }
        // It opens (an index it cannot read is a warning), and refuses the record.
        if (d.openTable("people", "AS") != 1) {
            ASSERT_EQ(DAT_GetStatus(d.h), 1006) << c.what << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(appendRow(d, "A1", "Eve", "7"), 0) << c.what;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << c.what;
        std::string text = DAT_GetStatusMessage(d.h);
        EXPECT_NE(text.find(c.indexFile ? c.indexFile : "people.mdx"), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << c.what << ": " << text;
        // The index is the cause, not the field whose value was being set.
        EXPECT_EQ(text.find(": field"), std::string::npos) << c.what << ": " << text;
        DAT_CloseTable(d.h);
        EXPECT_EQ(readBytes(dir.file("people.dbf")), table) << c.what;
        if (c.indexFile) {
            EXPECT_EQ(readBytes(dir.file(c.indexFile)), c.index) << c.what;
        }
        if (c.version == 0x30 && haveIndexDump()) { // the fixture is a compound index another reader reads
            auto dump = indexDump(dir.file("people.cdx"), "ID", "C");
            ASSERT_EQ(dump.size(), 3u) << (dump.empty() ? "" : dump[0].first);
            EXPECT_EQ(dump[0], std::make_pair(std::string("A1"), 2L));
        }
    }
}

TEST(AdoDbaseIndex, ANewTableGetsAProductionIndexOfItsKeyAndIndexedFields) {
    // 10,000 records out of key order; the key and a plain index of a
    // number, a unique index of a date.
    const int n = 10000;
    auto key = [](int r) {
        char k[16];
        snprintf(k, sizeof k, "K%06d", (r * 7919) % n);
        return std::string(k);
    };
    ScratchDir dir;
    {
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("people", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Key", DAT_FT_STRING, 8, 0x0C80);
        d.define("Name", DAT_FT_STRING, 20, 0);
        d.define("Amount", DAT_FT_INT32, 4, 0x0800);
        d.define("Born", DAT_FT_DATE, 10, 0x0A00);
        for (int r = 0; r < n; ++r) {
            char born[16];
            snprintf(born, sizeof born, "%02d/%02d/%04d", r % 12 + 1, r / 12 % 28 + 1, 1900 + r / 336);
            d.set(1, key(r));
            d.set(2, "name " + std::to_string(r));
            d.set(3, std::to_string(r % 97 - 40));
            d.set(4, born);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        }
        // A duplicate in the key, then in the unique date.
        d.set(1, key(5));
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("duplicate values in the index"), std::string::npos)
            << DAT_GetStatusMessage(d.h);
        d.set(1, "NEWKEY");
        d.set(4, "01/01/1900");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10);
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        // The same handle reads back what the files hold: the key is a
        // unique index (a dBase table keeps no primary key as such).
        ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.info(1).flags & 0x0F80, 0x0A00);
        DAT_CloseTable(d.h);
    }
    EXPECT_EQ(readBytes(dir.file("people.dbf"))[28], 1); // the header names its production index
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
    const uint16_t flags[] = {0x0A00, 0, 0x0800, 0x0A00};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.info(i + 1).flags & 0x0F80, flags[i]) << i;
    DAT_CloseTable(d.h);
    if (!haveIndexDump())
        GTEST_SKIP() << "libdbd-xbase-perl is not installed: the index is not read independently";
    std::map<long, std::string> keys = byRecord(dir.path.string(), "people", 1);
    ASSERT_EQ(keys.size(), (size_t)n);
    expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "KEY"), keys, "KEY");
    // The number's tag: every record, in the order of the amounts.
    std::map<long, std::string> amounts = byRecord(dir.path.string(), "people", 3);
    auto dump = indexDump(dir.file("people.mdx"), "AMOUNT");
    ASSERT_EQ(dump.size(), (size_t)n);
    for (size_t i = 1; i < dump.size(); ++i)
        ASSERT_LE(atoi(amounts[dump[i - 1].second].c_str()), atoi(amounts[dump[i].second].c_str())) << i;
    // The date's tag: day numbers, every record, each its record's date.
    std::map<long, std::string> born = byRecord(dir.path.string(), "people", 4);
    dump = indexDump(dir.file("people.mdx"), "BORN");
    ASSERT_EQ(dump.size(), (size_t)n);
    double last = 0;
    for (auto &e : dump) {
        ASSERT_EQ(e.first.size(), 8u);
        double day;
        memcpy(&day, e.first.data(), 8);
        int m, dd, y;
        ASSERT_EQ(sscanf(born[e.second].c_str(), "%d/%d/%d", &m, &dd, &y), 3) << born[e.second];
        int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
        EXPECT_EQ(day, dd + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045) << born[e.second];
        EXPECT_LT(last, day);
        last = day;
    }
}

TEST(AdoDbaseIndex, AnIndexThatCannotBeWrittenTakesTheAddedRecordsBack) {
    // The disk fills when the index is written at the close, or at the
    // first record: the table keeps only the records its index holds, and
    // no mark of records the index lacks.
    for (size_t room : {2000, 0}) {
        ScratchDir dir;
        std::string table = peopleDbf();
        dir.write("people.dbf", table);
        dir.write("people.mdx", peopleMdx());
        {
            FileDb d("XBS", dir.path.string());
            ASSERT_EQ(d.openTable("people", "AS"), 1) << DAT_GetStatusMessage(d.h);
            FileSizeLimit full(table.size() + room);
            int written = 0;
            while (written < 20 && appendRow(d, "N" + std::to_string(written), "x", "1") == 1)
                ++written;
            EXPECT_EQ(written, room ? 20 : 0);
            EXPECT_EQ(DAT_CloseTable(d.h), 0);
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(room ? "people.mdx" : "people.dbf"),
                      std::string::npos)
                << DAT_GetStatusMessage(d.h);
        }
        // (The header's date of the last change aside.)
        EXPECT_EQ(readBytes(dir.file("people.dbf")).substr(4), table.substr(4)) << room;
        EXPECT_EQ(readBytes(dir.file("people.mdx")), peopleMdx()) << room;
    }
}

TEST(AdoDbaseIndex, AnIndexAddedToAnExistingTableHoldsItsRecords) {
    // Added through the provider, as a catalog's Indexes.Append adds one:
    // the production index is made and marked; a unique index of a field
    // holding a value twice is refused and leaves the index as it was.
    ScratchDir dir;
    dir.write("people.dbf", dbfBytes(0x03, false, kPeople,
                                     {{"B2", "Cy", "5"}, {"A1", "Bob", "12"}, {"C3", "Bob", "-4"}}));
    auto session = ado::MakeDbaseProvider()->open(u"Data Source=" + ado::ToWide(dir.path.string()), 0);
    ado::IndexDef byName{u"name", {u"NAME"}, false, false, ado::adIndexNullsAllow};
    session->addIndex(u"people", byName);
    EXPECT_EQ(readBytes(dir.file("people.dbf"))[28], 1);
    std::string made = readBytes(dir.file("people.mdx"));
    ado::IndexDef uniqueName{u"uname", {u"NAME"}, false, true, ado::adIndexNullsAllow};
    try {
        session->addIndex(u"people", uniqueName);
        ADD_FAILURE() << "a unique index of a field holding Bob twice";
    } catch (const ado::ProviderError &e) {
        ASSERT_FALSE(e.records.empty());
        EXPECT_EQ(e.records[0].sqlState, u"3022");
    }
    EXPECT_EQ(readBytes(dir.file("people.mdx")), made);
    session->addIndex(u"people", ado::IndexDef{u"id", {u"ID"}, false, true, ado::adIndexNullsAllow});
    session.reset();
    {
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("people", "AS"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.info(1).flags & 0x0F80, 0x0A00);
        EXPECT_EQ(d.info(2).flags & 0x0F80, 0x0800);
        EXPECT_EQ(appendRow(d, "A0", "Al", "1"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    if (!haveIndexDump())
        GTEST_SKIP() << "libdbd-xbase-perl is not installed: the index is not read independently";
    expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "NAME"), byRecord(dir.path.string(), "people", 2),
                          "NAME");
    expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "ID"), byRecord(dir.path.string(), "people", 1), "ID");
}

TEST(AdoDbaseIndex, ATagKeyedByAFieldsWholeLongNameIsThatFieldsIndex) {
    // The table keeps the name's first ten characters; the tag the whole.
    ScratchDir dir;
    dir.write("people.dbf", dbfBytes(0x03, true, {{"ID", 'C', 6}, {"CUSTOMERNA", 'C', 12}},
                                     {{"B2", "Cy"}, {"A1", "Ann"}}));
    dir.write("people.mdx", mdxBytes("PEOPLE", {{"CUSTNAME", "CUSTOMERNAME", 'C', 12, false,
                                                 {{"Ann         ", 2}, {"Cy          ", 1}}}}));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(2).flags & 0x0F80, 0x0800);
    EXPECT_EQ(d.records().size(), 2u);
    // Kept when a record is added.
    ASSERT_EQ(d.openTable("people", "AS"), 1) << DAT_GetStatusMessage(d.h);
    d.set(1, "C3");
    d.set(2, "Bob");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    if (!haveIndexDump())
        GTEST_SKIP() << "libdbd-xbase-perl is not installed: the index is not read independently";
    expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "CUSTNAME"), byRecord(dir.path.string(), "people", 2),
                          "CUSTNAME");
}

TEST(AdoDbaseIndex, AWriterStoppedBeforeItsCloseLeavesTheTableMarkedUntilTheNextWriter) {
    // Killed after two records: the table holds them, its index does not.
    ScratchDir dir;
    const std::string table = peopleDbf();
    dir.write("people.dbf", table);
    dir.write("people.mdx", peopleMdx());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileDb d("XBS", dir.path.string());
        if (d.openTable("people", "AS") == 1 && appendRow(d, "E5", "Eve", "7") == 1 &&
            appendRow(d, "F6", "Flo", "8") == 1)
            kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(readBytes(dir.file("people.mdx")), peopleMdx());
    {
        // Every opening tells, naming the index; the table reads whole.
        FileDb d("XBS", dir.path.string());
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(d.openTable("people", "RS"), 0);
            EXPECT_EQ(DAT_GetStatus(d.h), 1006);
            std::string text = DAT_GetStatusMessage(d.h);
            EXPECT_NE(text.find("'people.mdx' of table 'people.dbf' may lack the records added last"),
                      std::string::npos)
                << text;
            EXPECT_EQ(d.records().size(), 5u);
        }
        // The next writer writes the index anew; the mark goes.
        d.openTable("people", "AS");
        EXPECT_EQ(appendRow(d, "G7", "Gus", "9"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(appendRow(d, "E5", "Dup", "1"), 0); // the unique tag guards the records added before
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.records().size(), 6u);
    }
    EXPECT_EQ(readBytes(dir.file("people.dbf"))[14], 0);
    if (!haveIndexDump())
        GTEST_SKIP() << "libdbd-xbase-perl is not installed: the index is not read independently";
    expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "ID"), byRecord(dir.path.string(), "people", 1), "ID");
    expectWholeAndOrdered(indexDump(dir.file("people.mdx"), "NAME"), byRecord(dir.path.string(), "people", 2),
                          "NAME");
}

TEST(AdoDbaseIndex, ACompoundIndexListingMoreTagsThanItHoldsIsRefusedAsDamaged) {
    // The list names the one tag 80 times: more tags than the file has
    // room for, so it is not read (nor its names held many times over).
    std::vector<std::pair<std::string, uint32_t>> names(80, {"ID", 1536});
    std::string cdx = cdxHeader(1024, 10, 0xE0, "") + cdxLeaf(names, 10) + cdxHeader(2560, 6, 0x61, "ID") +
                      cdxLeaf({{"A1", 2}, {"B2", 1}, {"C3", 3}}, 6);
    ScratchDir dir;
    dir.write("people.dbf", peopleDbf());
    dir.write("people.cdx", cdx);
    FileDb d("XBS", dir.path.string());
    EXPECT_EQ(d.openTable("people", "RS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1006);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("people.cdx' of table 'people.dbf' cannot be used: its list "
                                                          "of tags does not hold together"),
              std::string::npos)
        << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(1).flags & 0x0F80, 0);
    EXPECT_EQ(d.records().size(), 3u);
}
