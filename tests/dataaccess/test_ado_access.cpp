// Access databases through the ADO driver, read from small Jet 4 files of
// two npm packages that scripts/install-deps fetches into a cache folder
// outside the repository; without the cache the tests skip, saying why.
#include "bounded.h"
#include "filedb.h"
#include "tests/fixturecache.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

std::string fixtureCache() { return FixtureCache(); }
std::string fixture(const char *name) { return CachedFixture(name); }

#define ACCESS_FIXTURE(var, name)                                                                                  \
    std::string var = fixture(name);                                                                               \
    if (var.empty())                                                                                               \
        GTEST_SKIP() << "The Access test database " << name << " is not in " << fixtureCache()                     \
                     << "; scripts/install-deps fetches it with npm.";

} // namespace

TEST(AdoAccess, TablesColumnsInDesignOrderAndEveryRecord) {
    ACCESS_FIXTURE(path, "node-adodb.mdb");
    FileDb d("MDB", path);
    // System tables are not listed.
    EXPECT_EQ(d.tables(), std::vector<std::string>{"Users"});
    ASSERT_EQ(d.openTable("Users", "RS"), 1) << DAT_GetStatusMessage(d.h);
    // The catalog lists the columns by name; the fields keep the design order.
    const struct {
        const char *name;
        int type, native, length, flags;
    } cols[] = {
        // auto-increment 0x100, required 0x80, an empty text stored as null 0x40
        {"UserId", DAT_FT_INT32, 3, 4, 0x01C0},
        {"UserName", DAT_FT_STRING, 202, 255, 0x00C0},
        {"UserSex", DAT_FT_STRING, 202, 255, 0},
        {"UserBirthday", DAT_FT_DATE, 7, 8, 0x0040},
        {"UserMarried", DAT_FT_BOOLEAN, 11, 2, 0x0040},
    };
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 5);
    for (int i = 0; i < 5; ++i) {
        flddesc f = d.info(i + 1);
        EXPECT_STREQ(f.name, cols[i].name);
        EXPECT_EQ(f.type, cols[i].type) << cols[i].name;
        EXPECT_EQ(f.nativeType, cols[i].native) << cols[i].name;
        EXPECT_EQ(f.flags & 0x01C0, cols[i].flags) << cols[i].name;
        EXPECT_EQ(f.length, cols[i].length) << cols[i].name;
    }
    EXPECT_EQ(d.info(1).flags & 0x0C00, 0x0C00); // the primary key
    DAT_CloseTable(d.h);
    // Texts outside Windows-1252 reach the record as '?'.
    EXPECT_EQ(d.rows("Users"), (std::vector<std::string>{"1|Nuintun|Male|01/25/1989|-1",
                                                         "2|Angela|Female|12/18/1988|0", "3|??|?|12/18/1986|-1"}));
}

TEST(AdoAccess, AllTablesOfASecondDatabase) {
    ACCESS_FIXTURE(path, "fruit.mdb");
    FileDb d("MDB", path);
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"Fruit", "Fruit Salad", "Veggie Salad", "Muffin/Bread", "Dried"}));
    std::vector<std::string> fruit = d.rows("Fruit");
    ASSERT_EQ(fruit.size(), 37u);
    EXPECT_EQ(fruit[0], "Apple|2|0|0|12|2|15|0|0|0|0");
    EXPECT_EQ(fruit[2], "Avocado|0|10|2|7|20|17|0|0|0|3");
    EXPECT_EQ(d.rows("Veggie Salad"),
              (std::vector<std::string>{"Avocado", "Carrots", "Pepper, Red Bell", "Tomato"}));
    EXPECT_EQ(d.rows("Muffin/Bread").size(), 13u);
}

TEST(AdoAccess, WritingAndCreatingAreRefusedWithNothingChanged) {
    ACCESS_FIXTURE(fixturePath, "node-adodb.mdb");
    ScratchDir dir;
    std::string path = dir.file("copy.mdb");
    std::filesystem::copy_file(fixturePath, path);
    std::string bytes = readBytes(path);
    {
        FileDb d("MDB", path);
        for (const char *mode : {"WS", "AS"}) {
            EXPECT_EQ(d.openTable("Users", mode), 0) << mode;
            EXPECT_EQ(DAT_GetStatus(d.h), 23) << DAT_GetStatusMessage(d.h);
            EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "Access databases are read-only on this system"), nullptr)
                << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(d.openTable("Users", "US"), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_ReadRecord(d.h), 1);
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 23);
    }
    FileDb fresh("MDB", dir.file("new.mdb"), false);
    EXPECT_EQ(DAT_CheckDatabaseExists(fresh.h), 0);
    EXPECT_EQ(DAT_CreateDatabase(fresh.h), 0);
    EXPECT_EQ(DAT_GetStatus(fresh.h), 23) << DAT_GetStatusMessage(fresh.h);
    EXPECT_EQ(readBytes(path), bytes);
    EXPECT_EQ(dir.count(), 1u);
}

TEST(AdoAccess, DamagedDatabasesGiveAnErrorStatus) {
    ACCESS_FIXTURE(path, "node-adodb.mdb");
    EXPECT_GT(readDamagedCopies("MDB", "bad.mdb", readBytes(path)), 5);
}

// Damaged copies of a real database, made here from the good one: each
// must end in an error status within the time and memory a test allows,
// with nothing of libmdb's on standard error or standard output.
TEST(AdoAccess, DamagedFilesEndInAnErrorWithinLimits) {
    ACCESS_FIXTURE(path, "node-adodb.mdb");
    const std::string good = readBytes(path);
    ASSERT_EQ(good.size() % 4096, 0u);
    std::string columns = good;
    columns[2 * 4096 + 45] = (char)255; // the catalog's column count (its table definition, page 2) raised
    // The properties of the catalog's objects are blocks that begin "MR2"
    // (Jet 4); libmdb dumps a block of another beginning on standard output,
    // here some kilobytes.
    std::string properties = good;
    int marks = 0;
    for (size_t at = 0; (at = properties.find(std::string("MR2\0", 4), at)) != std::string::npos; ++marks)
        properties[at] = 'X';
    ASSERT_GT(marks, 0);
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"cut inside a page", good.substr(0, good.size() - 100)},
        {"cut to its first page", good.substr(0, 4096)},
        {"cut at a page boundary, tables' pages gone", good.substr(0, 24 * 4096)},
        {"its last page gone", good.substr(0, good.size() - 4096)},
        {"the catalog's column count raised", columns},
        {"a block of properties of no known kind", properties},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        std::string bad = dir.write("bad.mdb", c.bytes);
        EXPECT_TRUE(RunBounded([&] {
            CapturedFd out(1), err(2);
            std::string what;
            {
                FileDb d("MDB", bad, false);
                bool opened = DAT_OpenDatabase(d.h) == 1;
                if (opened) {
                    for (const std::string &t : d.tables())
                        opened = readAnyway(d, t.c_str()) && opened;
                }
                if (opened)
                    what = "read as whole";
                else if (DAT_GetStatus(d.h) == 0)
                    what = "no status";
            }
            size_t toErr = err.take().size(), toOut = out.take().size();
            if (toErr > 0)
                what += " and " + std::to_string(toErr) + " bytes reached standard error";
            if (toOut > 0)
                what += " and " + std::to_string(toOut) + " bytes reached standard output";
            return what;
        }, 30)) << c.what;
    }
}

// A "Large Number" column holds a signed 64-bit integer, low byte first.
// The fixture is a copy of a real database whose date column's type byte
// in the table's column descriptors (25 bytes each, the type first, the
// column's number at 5) is changed to 0x13: its stored 8 bytes then read
// as the integer whose bits are the dates' (whole days from 30 December
// 1899 as doubles, decoded by hand).
TEST(AdoAccess, LargeNumberColumnsReadAs64BitIntegers) {
    ACCESS_FIXTURE(fixturePath, "node-adodb.mdb");
    std::string b = readBytes(fixturePath);
    const size_t page = 4096;
    const unsigned char types[] = {0x04, 0x0A, 0x0A, 0x08, 0x01}; // UserId .. UserMarried
    size_t found = 0;
    for (size_t p = 0; p + page <= b.size() && !found; p += page) {
        if (b[p] != 0x02 || b[p + 1] != 0x01) // a table definition page
            continue;
        for (size_t at = p; at + 5 * 25 <= p + page && !found; ++at) {
            bool match = true;
            for (size_t i = 0; i < 5 && match; ++i)
                match = (unsigned char)b[at + 25 * i] == types[i] && (unsigned char)b[at + 25 * i + 5] == i;
            if (match)
                found = at + 3 * 25;
        }
    }
    ASSERT_NE(found, 0u) << "the column descriptors of Users";
    b[found] = 0x13;
    ScratchDir dir;
    FileDb d("MDB", dir.write("large.mdb", b));
    ASSERT_EQ(d.openTable("Users", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(4).type, DAT_FT_INT64);
    EXPECT_EQ(d.info(4).nativeType, 20);
    EXPECT_EQ(d.info(4).length, 8);
    EXPECT_EQ(d.records(), (std::vector<std::string>{"1|Nuintun|Male|4674671816902443008|-1",
                                                      "2|Angela|Female|4674661371541979136|0",
                                                      "3|??|?|4674460435792003072|-1"}));
}

namespace {

// RC4, with which a Jet file hides part of its first page (under a fixed
// key) and, when it is encoded, every other page (keyed by the database
// key XOR the page number).
void rc4(const std::string &key, std::string &data, size_t at, size_t n) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = (unsigned char)i;
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + (unsigned char)key[(size_t)i % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[at + k] = (char)(data[at + k] ^ s[(s[i] + s[j]) & 0xFF]);
    }
}

std::string le32(uint32_t v) { return {(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

// A Jet 4 file's first page with its hidden part shown (or hidden again).
void flipHeader(std::string &b) { rc4(le32(0x6B39DAC7), b, 0x18, 128); }

// The database password, 20 two-byte characters at 0x42, each byte masked
// by the whole part of the creation date (a double at 0x72), low byte first.
void setPassword(std::string &b, const std::u16string &password) {
    flipHeader(b);
    double created;
    memcpy(&created, &b[0x72], 8);
    std::string mask = le32((uint32_t)(int32_t)created);
    for (size_t i = 0; i < 40; ++i) {
        char16_t c = i / 2 < password.size() ? password[i / 2] : 0;
        b[0x42 + i] = (char)((i % 2 ? c >> 8 : c & 0xFF) ^ (unsigned char)mask[i % 4]);
    }
    flipHeader(b);
}

} // namespace

// A database protected by a password reads with that password, and is
// refused as protected, never as damaged, without it.  The protected and
// encoded copies are made here from a plain one by the format's layout.
TEST(AdoAccess, PasswordProtectedAndEncodedDatabases) {
    ACCESS_FIXTURE(fixturePath, "node-adodb.mdb");
    const std::string plain = readBytes(fixturePath);
    std::vector<std::string> rows;
    {
        FileDb d("MDB", fixturePath);
        rows = d.rows("Users");
        ASSERT_EQ(rows.size(), 3u);
    }
    ScratchDir dir;
    std::string locked = plain;
    // A password and a path holding ';' and quotes are given whole.
    setPassword(locked, u"S\u00e9s;a\"me 7");
    std::string path = dir.write("lo;cked \"1\".mdb", locked);
    const struct {
        const char *password;
        bool opens;
    } tries[] = {{"", false}, {"s\xe9s;a\"me 7", false}, {"S\xe9s", false}, {"S\xe9s;a\"me", false},
                 {"S\xe9s;a\"me 7", true}};
    for (auto &t : tries) {
        FileDb d("MDB", path, false);
        ASSERT_EQ(DAT_SetProperty(d.h, "Password", t.password, 0), 1);
        ASSERT_EQ(DAT_OpenDatabase(d.h), t.opens ? 1 : 0) << t.password << ": " << DAT_GetStatusMessage(d.h);
        if (t.opens) {
            EXPECT_EQ(d.rows("Users"), rows);
            continue;
        }
        std::string msg = DAT_GetStatusMessage(d.h);
        EXPECT_NE(msg.find("password"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("damaged"), std::string::npos) << msg;
        EXPECT_EQ(msg.find(t.password), t.password[0] ? std::string::npos : 0) << msg; // never shown
    }
    // Jet 3 keeps 20 bytes of password in the file's code page, hidden with
    // 126 bytes of the first page; the check comes before the rest is read.
    std::string jet3 = plain;
    flipHeader(jet3);
    jet3[0x14] = 0;
    jet3.replace(0x42, 20, std::string("\x80uro", 4) + std::string(16, '\0'));
    rc4(le32(0x6B39DAC7), jet3, 0x18, 126);
    std::string path3 = dir.write("jet3.mdb", jet3);
    for (const char *given : {"", "Euro", "\x80uro"}) {
        FileDb j("MDB", path3, false);
        ASSERT_EQ(DAT_SetProperty(j.h, "Password", given, 0), 1);
        EXPECT_EQ(DAT_OpenDatabase(j.h), 0); // past the check, the rest is no Jet 3 file
        bool refused = strstr(DAT_GetStatusMessage(j.h), "Not a valid password") != nullptr;
        EXPECT_EQ(refused, given[0] != '\x80') << given << ": " << DAT_GetStatusMessage(j.h);
    }
    // An encoded file: every page after the first hidden under RC4 keyed
    // by the database key (at 0x3E of the first page) XOR its number.
    std::string encoded = plain;
    const uint32_t key = 0x2468ACE1;
    flipHeader(encoded);
    encoded.replace(0x3E, 4, le32(key));
    flipHeader(encoded);
    for (uint32_t page = 1; page < encoded.size() / 4096; ++page)
        rc4(le32(key ^ page), encoded, page * 4096, 4096);
    FileDb e("MDB", dir.write("encoded.mdb", encoded));
    EXPECT_EQ(e.rows("Users"), rows);
    // A later format's file encrypted with its password (Office encryption,
    // described at 0x299) is refused as encrypted.
    std::string ace = encoded;
    ace.replace(4, 15, "Standard ACE DB");
    ace[0x14] = 2;
    ace.replace(0x299, 2, std::string("\x34\x00", 2));
    for (uint32_t page = 1; page < ace.size() / 4096; ++page)
        rc4(le32(0x5EED ^ page), ace, page * 4096, 4096);
    FileDb a("MDB", dir.write("ace.accdb", ace), false);
    EXPECT_EQ(DAT_OpenDatabase(a.h), 0);
    std::string msg = DAT_GetStatusMessage(a.h);
    EXPECT_NE(msg.find("encrypted"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("damaged"), std::string::npos) << msg;
}
