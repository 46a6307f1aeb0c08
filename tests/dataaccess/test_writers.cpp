// One writer per table: a table open for writing is held for its writer
// until it closes; a second writer, in this process or another, is refused
// at its open with a status naming the table and the holder, and readers
// are never refused. Two processes appending to one table at once keep
// every record each was told was written, and the table's index agrees.
#include "filedb.h"
#include "pxkeyed.h"
#include "readers.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A table of one kind: where its database is, and its name there.
struct WriterKind {
    const char *type;
    const char *file;  // the database (a file) in the scratch folder; null: the folder itself
    const char *table; // the table's name
};

const std::vector<WriterKind> kEveryKind = {
    {"DTF", "people.csv", "*"}, {"FRF", "people.dat", "*"},   {"XBS", nullptr, "people"},
    {"PDX", nullptr, "people"}, {"XLS", "book.xls", "people"}, {"HTM", "page.html", "people"},
};

std::string whereOf(const WriterKind &k, const ScratchDir &dir) {
    return k.file ? dir.file(k.file) : dir.path.string();
}

// A handle on the kind's database, its header setting in place.
std::unique_ptr<FileDb> openDb(const WriterKind &k, const std::string &where) {
    auto d = std::make_unique<FileDb>(k.type, where, false);
    if (std::string(k.type) == "DTF")
        DAT_SetProperty(d->h, "HasNameHeader", "1", 0);
    if (std::string(k.type) == "FRF")
        DAT_SetProperty(d->h, "RecordSize", "28", 0);
    if (DAT_CheckDatabaseExists(d->h) != 1)
        DAT_CreateDatabase(d->h);
    EXPECT_EQ(DAT_OpenDatabase(d->h), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
    return d;
}

// Defines the fields a kind does not read from its file.
void defineFields(FileDb &d, const WriterKind &k, bool fresh, bool keyed = true) {
    std::string type = k.type;
    if (fresh || type == "FRF") {
        // The key makes a dBase table's unique tag and keys a Paradox table.
        d.define("ID", DAT_FT_STRING, 8, keyed && (type == "XBS" || type == "PDX") ? 0x0C00 : 0);
        d.define("NAME", DAT_FT_STRING, 20);
    }
}

// Lays the table down with one record.
void seed(const WriterKind &k, const ScratchDir &dir, bool keyed = true) {
    auto d = openDb(k, whereOf(k, dir));
    ASSERT_EQ(d->openTable(k.table, "WS"), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
    defineFields(*d, k, true, keyed);
    d->set(1, "S0000");
    d->set(2, "seed");
    ASSERT_EQ(DAT_WriteRecord(d->h), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
    ASSERT_EQ(DAT_CloseTable(d->h), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
}

// Opens the table to add records.
int openForWriting(FileDb &d, const WriterKind &k) {
    int opened = d.openTable(k.table, "AS");
    if (opened == 1 && std::string(k.type) == "FRF")
        defineFields(d, k, true);
    return opened;
}

// What a child process reports on its pipe, read back by the parent.
std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

// Runs `work` in a child process; its text arrives through the pipe.
template <class Work>
std::string inChild(Work work) {
    int p[2];
    if (pipe(p) != 0)
        return "<no pipe>";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string text = work();
        (void)!write(p[1], text.data(), text.size());
        _exit(0);
    }
    close(p[1]);
    std::string text = readAll(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

} // namespace

TEST(OneWriter, ASecondWriterIsRefusedAtItsOpenNamingItsHolderAndReadersAreNot) {
    for (const WriterKind &k : kEveryKind) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        std::string where = whereOf(k, dir);
        auto first = openDb(k, where);
        ASSERT_EQ(openForWriting(*first, k), 1) << DAT_GetStatusMessage(first->h);

        // A second writer of this process (handles of one program that
        // both add to a table share it: see below).
        {
            auto second = openDb(k, where);
            EXPECT_EQ(second->openTable(k.table, "WS"), 0);
            EXPECT_EQ(DAT_GetStatus(second->h), 26);
            std::string text = DAT_GetStatusMessage(second->h);
            EXPECT_NE(text.find("is being written by this process"), std::string::npos) << text;
        }
        // One of another process, and a reader there.
        std::string parent = "process " + std::to_string(getpid());
        std::string seen = inChild([&] {
            auto d = openDb(k, where);
            std::ostringstream out;
            out << openForWriting(*d, k) << " " << DAT_GetStatus(d->h) << " " << DAT_GetStatusMessage(d->h) << "\n";
            DAT_CloseTable(d->h);
            auto r = openDb(k, where);
            out << "read " << r->openTable(k.table, "RS") << " " << DAT_GetStatus(r->h);
            return out.str();
        });
        EXPECT_EQ(seen.rfind("0 26 ", 0), 0u) << seen;
        EXPECT_NE(seen.find(parent), std::string::npos) << seen;
        EXPECT_NE(seen.find(std::string("<") + (std::string(k.table) == "*" ? "" : k.table)), std::string::npos)
            << seen;
        EXPECT_NE(seen.find("read 1 "), std::string::npos) << seen;

        // Closed, the table takes its next writer; no lock file stays.
        ASSERT_EQ(DAT_CloseTable(first->h), 1) << DAT_GetStatusMessage(first->h);
        std::string after = inChild([&] {
            auto d = openDb(k, where);
            int opened = openForWriting(*d, k);
            return std::to_string(opened) + " " + DAT_GetStatusMessage(d->h);
        });
        EXPECT_EQ(after.rfind("1 ", 0), 0u) << after;
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            EXPECT_NE(e.path().extension(), ".lock") << e.path();
    }
}

namespace {

// One process's additions: its open retried while the other holds the
// table (up to a bound), then `count` records with ids "<prefix>NNNN".
struct Additions {
    int refusals = 0, opened = 0, written = 0, closed = 0;
    std::string refusal;
};

std::string addRecords(const WriterKind &k, const std::string &where, char prefix, int count, int goFd) {
    char go;
    (void)!read(goFd, &go, 1);
    auto d = openDb(k, where);
    Additions a;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(a.opened = openForWriting(*d, k) == 1) && DAT_GetStatus(d->h) == 26 &&
           std::chrono::steady_clock::now() < until) {
        if (a.refusals++ == 0)
            a.refusal = DAT_GetStatusMessage(d->h);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!a.opened)
        a.refusal = DAT_GetStatusMessage(d->h);
    for (int i = 1; a.opened && i <= count; ++i) {
        char id[16];
        snprintf(id, sizeof id, "%c%04d", prefix, i);
        d->set(1, id);
        d->set(2, std::string("writer ") + prefix);
        a.written += DAT_WriteRecord(d->h) == 1;
    }
    a.closed = a.opened && DAT_CloseTable(d->h) == 1;
    std::ostringstream out;
    out << a.refusals << " " << a.opened << " " << a.written << " " << a.closed << "\n" << a.refusal;
    return out.str();
}

// The ids the library reads from the table, in its order.
std::vector<std::string> ids(const WriterKind &k, const std::string &where) {
    auto d = openDb(k, where);
    std::vector<std::string> out;
    for (const std::string &r : d->rows(k.table))
        out.push_back(r.substr(0, r.find('|')));
    return out;
}

// Two processes adding `each` records at once to one table, the first
// through `a` and the second through `b` (the same table under its names),
// each retrying its open while the other holds it: the ids each was told
// were written. Both must open, write and close.
std::set<std::string> addFromTwoProcesses(const WriterKind &a, const WriterKind &b, const std::string &where,
                                          int each) {
    std::set<std::string> told;
    int go[2];
    EXPECT_EQ(pipe(go), 0);
    int out[2][2];
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
        EXPECT_EQ(pipe(out[w]), 0);
        pids[w] = fork();
        if (pids[w] == 0) {
            close(go[1]);
            close(out[w][0]);
            std::string text = addRecords(w == 0 ? a : b, where, w == 0 ? 'A' : 'B', each, go[0]);
            (void)!write(out[w][1], text.data(), text.size());
            _exit(0);
        }
        close(out[w][1]);
    }
    close(go[0]);
    (void)!write(go[1], "gg", 2); // both start together
    close(go[1]);
    for (int w = 0; w < 2; ++w) {
        std::string text = readAll(out[w][0]);
        int status = 0;
        waitpid(pids[w], &status, 0);
        Additions r;
        std::istringstream in(text);
        in >> r.refusals >> r.opened >> r.written >> r.closed;
        r.refusal = text.substr(std::min(text.size(), text.find('\n') + 1));
        EXPECT_TRUE(r.opened) << text;
        EXPECT_EQ(r.written, each) << text;
        EXPECT_TRUE(r.closed) << text;
        if (r.refusals > 0) {
            EXPECT_NE(r.refusal.find("is being written by "), std::string::npos) << r.refusal;
        }
        if (r.closed) {
            for (int i = 1; i <= r.written; ++i) {
                char id[16];
                snprintf(id, sizeof id, "%c%04d", w == 0 ? 'A' : 'B', i);
                told.insert(id);
            }
        }
    }
    return told;
}

} // namespace

TEST(OneWriter, TwoProcessesAddingToOneTableAtOnceKeepEveryRecordTheyWereToldOf) {
    const int kEach = 2000;
    const std::vector<WriterKind> kinds = {
        {"XBS", nullptr, "people"}, {"PDX", nullptr, "people"}, {"DTF", "people.csv", "*"}};
    for (const WriterKind &k : kinds) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        std::string where = whereOf(k, dir);
        std::set<std::string> told = addFromTwoProcesses(k, k, where, kEach);
        int expected = 1 + (int)told.size();
        std::vector<std::string> got = ids(k, where);
        EXPECT_EQ((int)got.size(), expected);
        std::set<std::string> held(got.begin(), got.end());
        for (const std::string &id : told)
            ASSERT_TRUE(held.count(id)) << id << " was told as written and is not in the table";

        // The index agrees: every key once, in key order.
        std::string type = k.type;
        std::vector<std::string> sorted(held.begin(), held.end());
        if (type == "PDX") {
            EXPECT_EQ(pxkeyed::throughIndex(dir.file("people.db"), dir.file("people.px")), sorted);
        } else if (type == "XBS" && system("perl -MXBase::Index -e 1 2>/dev/null") == 0) {
            std::string cmd = "perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], tag => q(ID)) or die; "
                              "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print qq($k\\n) }' '" +
                              dir.file("people.mdx") + "' 2>&1";
            std::vector<std::string> keys;
            FILE *p = popen(cmd.c_str(), "r");
            char line[256];
            while (p && fgets(line, sizeof line, p)) {
                std::string l(line);
                while (!l.empty() && (l.back() == '\n' || l.back() == ' '))
                    l.pop_back();
                keys.push_back(l);
            }
            if (p)
                pclose(p);
            EXPECT_EQ(keys, sorted);
        }
        // Opened again, the table gives no warning of a writer that stopped.
        auto d = openDb(k, where);
        EXPECT_EQ(d->openTable(k.table, "RS"), 1) << DAT_GetStatusMessage(d->h);
    }
}

// Tables from older systems carry names in capitals, and callers name them
// as they please: a table is held as the file it is, whatever case its name
// or the caller's is in, so two writers reaching it by two names (its name
// in another case, a hard or symbolic link, a link named in capitals) are
// one at a time, in two processes as in one, and keep every record.
TEST(OneWriter, ATableNamedInCapitalsIsHeldAsItsFileUnderEveryName) {
    struct Case {
        const char *type, *ending; // the file's ending in capitals
        const char *file;          // the table's file name, without its ending
        const char *first, *second; // the names the two writers use
        const char *link;          // the second name's file, made as a link to the first's
        bool hard;
    };
    const std::vector<Case> cases = {
        {"XBS", ".DBF", "PEOPLE", "PEOPLE", "alias", "alias.dbf", true},
        {"XBS", ".DBF", "PEOPLE", "people", "alias", "alias.dbf", false},
        {"XBS", ".dbf", "people", "people", "ALIAS", "ALIAS.DBF", true},
        {"PDX", ".DB", "PEOPLE", "PEOPLE", "alias", "alias.db", true},
        {"PDX", ".DB", "PEOPLE", "people", "alias", "alias.db", false},
        {"PDX", ".db", "people", "people", "ALIAS", "ALIAS.DB", true},
    };
    const int kEach = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.file + c.ending + " as " + c.first + " and " + c.second);
        ScratchDir dir;
        std::string type = c.type, where = dir.path.string();
        seed({c.type, nullptr, "people"}, dir, false);
        std::string file = dir.file(std::string(c.file) + c.ending);
        std::string made = dir.file(type == "XBS" ? "people.dbf" : "people.db");
        ASSERT_EQ(rename(made.c_str(), file.c_str()), 0);
        ASSERT_EQ(c.hard ? link(file.c_str(), dir.file(c.link).c_str())
                         : symlink(file.c_str(), dir.file(c.link).c_str()),
                  0);
        const WriterKind first{c.type, nullptr, c.first}, second{c.type, nullptr, c.second};

        // Two handles of this process, one through each name: the second
        // to write is refused, and what the first wrote stays.
        std::set<std::string> told = {"S0000"};
        {
            auto a = openDb(first, where), b = openDb(second, where);
            ASSERT_EQ(openForWriting(*a, first), 1) << DAT_GetStatusMessage(a->h);
            ASSERT_EQ(openForWriting(*b, second), 1) << DAT_GetStatusMessage(b->h);
            for (auto [d, id] : {std::make_pair(a.get(), "H0001"), std::make_pair(b.get(), "I0001"),
                                 std::make_pair(a.get(), "H0002")}) {
                d->set(1, id);
                d->set(2, "handle");
                if (DAT_WriteRecord(d->h) == 1)
                    told.insert(id);
                else
                    EXPECT_EQ(DAT_GetStatus(d->h), 26) << DAT_GetStatusMessage(d->h);
            }
            EXPECT_EQ(DAT_CloseTable(a->h), 1) << DAT_GetStatusMessage(a->h);
            DAT_CloseTable(b->h);
        }
        EXPECT_EQ(told, (std::set<std::string>{"S0000", "H0001", "H0002"}));

        // Two processes at once.
        for (const std::string &id : addFromTwoProcesses(first, second, where, kEach))
            told.insert(id);
        ASSERT_EQ(told.size(), 3u + 2 * kEach);
        for (const WriterKind &by : {first, second}) {
            std::vector<std::string> got = ids(by, where);
            EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), told) << by.table;
            EXPECT_EQ(got.size(), told.size()) << by.table;
        }
        // As a reader of the format's own reads it.
        std::vector<std::string> rows;
        if (type == "PDX")
            rows = libraryRows(file, "");
        else if (!dbfreadRecords(file, rows))
            continue;
        std::set<std::string> other;
        for (const std::string &r : rows)
            other.insert(r.substr(0, r.find('|')));
        EXPECT_EQ(rows.size(), told.size());
        EXPECT_EQ(other, told);
    }
}

namespace {

// The files of a folder, by name, with their bytes.
std::map<std::string, std::string> folderFiles(const ScratchDir &dir) {
    std::map<std::string, std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir.path))
        out[e.path().filename().string()] = readBytes(e.path().string());
    return out;
}

// Lays a keyed table "people" down in `dir`, its notes in its memo file:
// each record "<id>|<name>|<note>".
void notedTable(const char *type, const ScratchDir &dir, const std::vector<std::string> &ids) {
    FileDb d(type, dir.path.string());
    ASSERT_EQ(d.openTable("people", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("ID", DAT_FT_STRING, 8, 0x0C00);
    d.define("NAME", DAT_FT_STRING, 20);
    ASSERT_NO_FATAL_FAILURE(defineMemoColumn(d));
    for (const std::string &id : ids) {
        d.set(1, id);
        d.set(2, "name " + id);
        d.set(3, "note " + id + std::string(300, 'n'));
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
}

std::vector<std::string> notedRows(const std::vector<std::string> &ids) {
    std::vector<std::string> out;
    for (const std::string &id : ids)
        out.push_back(id + "|name " + id + "|note " + id + std::string(300, 'n'));
    return out;
}

} // namespace

// Two tables whose names differ in case only, "PEOPLE" (its files named in
// capitals) and "people", each with its memo file and index: each name
// reaches its own table and files, whatever order the folder lists them
// in; a record added to one, or the table made anew, leaves the other's
// files as they were; a name in neither case reaches the first in byte
// order ("PEOPLE").
TEST(OneWriter, TablesWhoseNamesDifferInCaseOnlyKeepToTheirOwnFiles) {
    const std::vector<std::string> upper = {"U1", "U2"}, lower = {"L1", "L2", "L3"};
    for (const char *type : {"XBS", "PDX"}) {
        SCOPED_TRACE(type);
        ScratchDir dir, lowerDir, upperDir;
        notedTable(type, upperDir, upper);
        notedTable(type, lowerDir, lower);
        std::map<std::string, std::string> lowerFiles = folderFiles(lowerDir);
        for (auto &f : folderFiles(upperDir)) {
            std::string name = f.first;
            for (char &ch : name)
                ch = (char)toupper((unsigned char)ch);
            dir.write(name, f.second);
        }
        for (auto &f : lowerFiles)
            dir.write(f.first, f.second);
        auto lowerAsItWas = [&] {
            for (auto &f : lowerFiles) {
                EXPECT_TRUE(readBytes(dir.file(f.first)) == f.second) << f.first << " changed";
            }
        };
        {
            FileDb d(type, dir.path.string());
            for (auto [name, rows] : {std::make_pair("PEOPLE", upper), std::make_pair("people", lower),
                                      std::make_pair("People", upper)}) {
                ToldRead read = readTold(d, name);
                EXPECT_EQ(read.rows, notedRows(rows)) << name;
                EXPECT_EQ(read.warnings, std::vector<std::string>()) << name;
            }
            ASSERT_EQ(d.openTable("PEOPLE", "AS"), 1) << DAT_GetStatusMessage(d.h);
            d.set(1, "U3");
            d.set(2, "name U3");
            d.set(3, "note U3" + std::string(300, 'n'));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
            lowerAsItWas();
            ToldRead read = readTold(d, "PEOPLE");
            EXPECT_EQ(read.rows, notedRows({"U1", "U2", "U3"}));
            EXPECT_EQ(read.warnings, std::vector<std::string>());
            EXPECT_EQ(readTold(d, "people").rows, notedRows(lower));
        }
        {
            FileDb d(type, dir.path.string());
            ASSERT_EQ(d.openTable("PEOPLE", "WS"), 1) << DAT_GetStatusMessage(d.h);
            d.define("ID", DAT_FT_STRING, 8);
            d.set(1, "anew");
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
            lowerAsItWas();
            EXPECT_EQ(d.rows("PEOPLE"), std::vector<std::string>{"anew"});
            EXPECT_EQ(readTold(d, "people").rows, notedRows(lower));
        }
    }
}

TEST(MissingTable, ATableThatIsNotThereIsNotOpenedForReadingNorMade) {
    const std::vector<WriterKind> kinds = {
        {"XBS", nullptr, "people"}, {"PDX", nullptr, "people"}, {"XLS", "book.xls", "people"},
        {"HTM", "page.html", "people"}};
    for (const WriterKind &k : kinds) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        auto files = [&] {
            std::vector<std::string> out;
            for (auto &e : std::filesystem::directory_iterator(dir.path))
                out.push_back(e.path().filename().string() + ":" + readBytes(e.path().string()));
            std::sort(out.begin(), out.end());
            return out;
        };
        const std::vector<std::string> before = files();
        auto d = openDb(k, whereOf(k, dir));
        EXPECT_EQ(d->openTable("absent", "RS"), 0);
        EXPECT_EQ(DAT_GetStatus(d->h), 3);
        std::string text = DAT_GetStatusMessage(d->h);
        EXPECT_EQ(text.rfind("Specified table does not exist", 0), 0u) << text;
        EXPECT_NE(text.find("<absent>"), std::string::npos) << text;
        EXPECT_FALSE(DAT_GetDBState(d->h) & DAT_ST_TABLEOPEN);
        DAT_CloseDatabase(d->h);
        EXPECT_EQ(files(), before);
    }
    // Text tables and workbooks are their files (a page that is not there
    // is a database that is not there: its open fails).
    for (auto [type, file] : std::vector<std::pair<const char *, const char *>>{
             {"DTF", "absent.csv"}, {"FRF", "absent.dat"}, {"LSQ", "absent.txt"}, {"XLS", "absent.xls"}}) {
        SCOPED_TRACE(type);
        ScratchDir dir;
        FileDb d(type, dir.file(file), false);
        if (std::string(type) == "FRF")
            DAT_SetProperty(d.h, "RecordSize", "28", 0);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.openTable(std::string(type) == "XLS" ? "absent" : "*", "RS"), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 3) << DAT_GetStatusMessage(d.h);
        // Said to be missing, by its path: the table is not the fault.
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("File <" + dir.file(file) + "> is missing"),
                  std::string::npos)
            << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(dir.count(), 0u);
    }
}

namespace {

// addRecords at once, in this process.
Additions addNow(const WriterKind &k, const std::string &where, char prefix, int count) {
    int go[2];
    Additions a;
    if (pipe(go) != 0)
        return a;
    (void)!write(go[1], "g", 1);
    close(go[1]);
    std::istringstream in(addRecords(k, where, prefix, count, go[0]));
    close(go[0]);
    in >> a.refusals >> a.opened >> a.written >> a.closed;
    return a;
}

// The ids "<prefix>0001" .. "<prefix><count>".
std::vector<std::string> idsOf(char prefix, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        char id[16];
        snprintf(id, sizeof id, "%c%04d", prefix, i);
        out.push_back(id);
    }
    return out;
}

} // namespace

// A workbook or a page is read when its database opens, but held only
// from its table's open: what another writer added in between is kept.
TEST(OneWriter, AWriterWhoseDatabaseWasOpenedEarlyKeepsWhatAnotherWriterAddedMeanwhile) {
    const std::vector<WriterKind> kinds = {{"XLS", "book.xls", "people"}, {"HTM", "page.html", "people"}};
    for (const WriterKind &k : kinds) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        std::string where = whereOf(k, dir);
        auto early = openDb(k, where);
        std::string other = inChild([&] {
            Additions a = addNow(k, where, 'A', 300);
            return std::to_string(a.opened) + " " + std::to_string(a.written) + " " + std::to_string(a.closed);
        });
        ASSERT_EQ(other, "1 300 1");
        ASSERT_EQ(early->openTable(k.table, "AS"), 1) << DAT_GetStatusMessage(early->h);
        for (const std::string &id : idsOf('B', 300)) {
            early->set(1, id);
            early->set(2, "writer B");
            ASSERT_EQ(DAT_WriteRecord(early->h), 1) << DAT_GetStatusMessage(early->h);
        }
        ASSERT_EQ(DAT_CloseTable(early->h), 1) << DAT_GetStatusMessage(early->h);
        // A page is read without a header row here: its names come first.
        std::vector<std::string> expected = {"S0000"};
        if (std::string(k.type) == "HTM")
            expected.insert(expected.begin(), "ID");
        for (char prefix : {'A', 'B'})
            for (const std::string &id : idsOf(prefix, 300))
                expected.push_back(id);
        EXPECT_EQ(ids(k, where), expected);
    }
}

// A table is held by what it is, whatever name its writer reached it by:
// a symbolic link to its file or its folder, or a second (hard) link.
TEST(OneWriter, ATableReachedByAnotherNameIsHeldAsOne) {
    struct Case {
        const char *how;
        WriterKind kind;
        std::string (*alias)(const ScratchDir &); // makes the other name; the database it gives
    };
    const std::vector<Case> cases = {
        {"symbolic link", {"DTF", "people.csv", "*"},
         [](const ScratchDir &d) {
             EXPECT_EQ(symlink("people.csv", d.file("alias.csv").c_str()), 0);
             return d.file("alias.csv");
         }},
        {"hard link", {"DTF", "people.csv", "*"},
         [](const ScratchDir &d) {
             EXPECT_EQ(link(d.file("people.csv").c_str(), d.file("alias.csv").c_str()), 0);
             return d.file("alias.csv");
         }},
        {"hard link", {"FRF", "people.dat", "*"},
         [](const ScratchDir &d) {
             EXPECT_EQ(link(d.file("people.dat").c_str(), d.file("alias.dat").c_str()), 0);
             return d.file("alias.dat");
         }},
        {"linked folder", {"XBS", nullptr, "people"},
         [](const ScratchDir &d) {
             EXPECT_EQ(symlink(d.path.c_str(), d.file("linked").c_str()), 0);
             return d.file("linked");
         }},
        {"linked folder", {"PDX", nullptr, "people"},
         [](const ScratchDir &d) {
             EXPECT_EQ(symlink(d.path.c_str(), d.file("linked").c_str()), 0);
             return d.file("linked");
         }},
    };
    for (const Case &c : cases) {
        const WriterKind &k = c.kind;
        SCOPED_TRACE(std::string(k.type) + " by a " + c.how);
        ScratchDir dir;
        seed(k, dir);
        std::string alias = c.alias(dir);
        auto holder = openDb(k, whereOf(k, dir));
        ASSERT_EQ(openForWriting(*holder, k), 1) << DAT_GetStatusMessage(holder->h);
        {
            auto second = openDb(k, alias);
            EXPECT_EQ(second->openTable(k.table, "WS"), 0);
            EXPECT_NE(std::string(DAT_GetStatusMessage(second->h)).find("is being written by this process"),
                      std::string::npos)
                << DAT_GetStatusMessage(second->h);
        }
        std::string seen = inChild([&] {
            auto d = openDb(k, alias);
            int opened = openForWriting(*d, k);
            return std::to_string(opened) + " " + std::to_string(DAT_GetStatus(d->h)) + " " +
                   DAT_GetStatusMessage(d->h);
        });
        EXPECT_EQ(seen.rfind("0 26 ", 0), 0u) << seen;
        EXPECT_NE(seen.find("process " + std::to_string(getpid())), std::string::npos) << seen;
        ASSERT_EQ(DAT_CloseTable(holder->h), 1) << DAT_GetStatusMessage(holder->h);
        std::string after = inChild([&] { return std::to_string(addNow(k, alias, 'L', 5).closed); });
        EXPECT_EQ(after, "1");
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            EXPECT_NE(e.path().extension(), ".lock") << e.path();
    }
}

// A reader of a table that another process adds records to in place (a
// dBase table without an index, a Paradox table without a key, a delimited
// text table handed to its file in blocks) reads the whole records written
// so far: it never fails for the writer's unfinished tail, nor takes a
// record cut short for one, counts never go down, and no library prints on
// standard error. Also beside a writer that adds in many short sessions.
TEST(OneWriter, AReaderBesideAWriterReadsTheRecordsWrittenSoFar) {
    struct Case {
        WriterKind kind;
        int sessions, each;
    };
    const std::vector<Case> cases = {{{"XBS", nullptr, "people"}, 1, 3000},
                                     {{"PDX", nullptr, "people"}, 1, 3000},
                                     {{"PDX", nullptr, "people"}, 40, 5},
                                     {{"DTF", "people.csv", "*"}, 1, 50000}};
    for (const Case &c : cases) {
        const WriterKind &k = c.kind;
        SCOPED_TRACE(std::string(k.type) + " in " + std::to_string(c.sessions) + " sessions");
        ScratchDir dir;
        seed(k, dir, false);
        std::string where = whereOf(k, dir);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t writer = fork();
        if (writer == 0) {
            close(go[1]);
            char g;
            (void)!read(go[0], &g, 1);
            bool ok = true;
            for (int session = 0; session < c.sessions; ++session) {
                Additions a = addNow(k, where, 'W', c.each);
                ok = ok && a.opened && a.written == c.each && a.closed;
            }
            _exit(ok ? 0 : 1);
        }
        close(go[0]);
        fflush(stderr);
        int saved = dup(2);
        int err = open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(err, 0);
        dup2(err, 2);
        close(err);
        (void)!write(go[1], "g", 1);
        close(go[1]);
        int passes = 0, status = 0;
        size_t last = 0;
        std::vector<std::string> failures;
        for (bool done = false; !done;) {
            done = waitpid(writer, &status, WNOHANG) == writer;
            auto d = std::make_unique<FileDb>(k.type, where, false);
            if (std::string(k.type) == "DTF")
                DAT_SetProperty(d->h, "HasNameHeader", "1", 0);
            if (DAT_OpenDatabase(d->h) != 1 || d->openTable(k.table, "RS") != 1) {
                failures.push_back(std::string("open: ") + DAT_GetStatusMessage(d->h));
                continue;
            }
            size_t n = 0;
            while (DAT_ReadRecord(d->h)) {
                ++n;
                std::string name = d->value(2);
                if (name != "seed" && name != "writer W")
                    failures.push_back("record " + std::to_string(n) + ": " + d->value(1) + "|" + name);
            }
            if (DAT_GetStatus(d->h) != 13)
                failures.push_back(std::string("read: ") + DAT_GetStatusMessage(d->h));
            if (n < last)
                failures.push_back("count " + std::to_string(n) + " after " + std::to_string(last));
            last = n;
            ++passes;
        }
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_GT(passes, 1);
        EXPECT_TRUE(failures.empty()) << failures.size() << " failures in " << passes << " passes; first: "
                                      << failures.front();
        EXPECT_EQ(last, 1u + (size_t)(c.sessions * c.each));
        EXPECT_EQ(readBytes(dir.file("stderr.txt")), "");
    }
}

namespace {

// Adds one record to an open table: DAT_WriteRecord's result.
int addOne(FileDb &d, const char *id) {
    d.set(1, id);
    d.set(2, "name");
    return DAT_WriteRecord(d.h);
}

// The ids a table holds, in sorted order (a keyed table is read in key
// order): a fixed-record file's by its records' size, its reader's own
// fields aside; a page's with the "ID" of its names, read as a row here.
std::vector<std::string> sortedIds(const WriterKind &k, const std::string &where) {
    std::vector<std::string> got;
    if (std::string(k.type) == "FRF") {
        std::string bytes = readBytes(where);
        EXPECT_EQ(bytes.size() % 28, 0u);
        for (size_t at = 0; at + 28 <= bytes.size(); at += 28)
            got.push_back(bytes.substr(at, 5));
    } else {
        got = ids(k, where);
    }
    std::sort(got.begin(), got.end());
    return got;
}

// `expected` as sortedIds gives it for a table of kind `k`.
std::vector<std::string> asSortedIds(const WriterKind &k, std::vector<std::string> expected) {
    if (std::string(k.type) == "HTM")
        expected.push_back("ID");
    std::sort(expected.begin(), expected.end());
    return expected;
}

} // namespace

// Handles of one program that add to one table share its hold (a program
// keeps several objects standing for its output), but only one of them
// writes: each keeps its own view of the table's end, and two writing
// would each write over the other's records. The first to write is the
// writer; another is refused, also after the writer closed, since its view
// misses what the writer added. A handle opened after that writes.
TEST(OneWriter, OfTwoHandlesOfOneProcessAddingToATableOnlyOneWrites) {
    for (const WriterKind &k : kEveryKind) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        std::string where = whereOf(k, dir);
        auto add = addOne;
        auto first = openDb(k, where), second = openDb(k, where);
        ASSERT_EQ(openForWriting(*first, k), 1) << DAT_GetStatusMessage(first->h);
        ASSERT_EQ(openForWriting(*second, k), 1) << DAT_GetStatusMessage(second->h);
        EXPECT_EQ(add(*first, "F0001"), 1) << DAT_GetStatusMessage(first->h);
        for (bool firstOpen : {true, false}) {
            EXPECT_EQ(add(*second, "X0001"), 0) << firstOpen;
            EXPECT_EQ(DAT_GetStatus(second->h), 26) << firstOpen;
            EXPECT_NE(std::string(DAT_GetStatusMessage(second->h)).find("is being written by this process"),
                      std::string::npos)
                << DAT_GetStatusMessage(second->h);
            if (firstOpen) {
                EXPECT_EQ(add(*first, "F0002"), 1) << DAT_GetStatusMessage(first->h);
                ASSERT_EQ(DAT_CloseTable(first->h), 1) << DAT_GetStatusMessage(first->h);
            }
        }
        DAT_CloseTable(second->h);
        auto third = openDb(k, where);
        ASSERT_EQ(openForWriting(*third, k), 1) << DAT_GetStatusMessage(third->h);
        EXPECT_EQ(add(*third, "T0001"), 1) << DAT_GetStatusMessage(third->h);
        ASSERT_EQ(DAT_CloseTable(third->h), 1) << DAT_GetStatusMessage(third->h);
        EXPECT_EQ(sortedIds(k, where), asSortedIds(k, {"F0001", "F0002", "S0000", "T0001"}));
    }
}

// A handle that opened to add to a table after another of this program
// had written to it, and writes once that one has closed, writes where the
// table ends then: every record the first added stays.
TEST(OneWriter, AHandleThatWaitedForTheWriterAddsAfterWhatThatOneAdded) {
    for (const WriterKind &k : kEveryKind) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        std::string where = whereOf(k, dir);
        auto add = [&](FileDb &d, const char *id) { EXPECT_EQ(addOne(d, id), 1) << id << ": " << DAT_GetStatusMessage(d.h); };
        auto first = openDb(k, where);
        ASSERT_EQ(openForWriting(*first, k), 1) << DAT_GetStatusMessage(first->h);
        add(*first, "H0001");
        auto second = openDb(k, where);
        ASSERT_EQ(openForWriting(*second, k), 1) << DAT_GetStatusMessage(second->h);
        add(*first, "H0002");
        add(*first, "H0003");
        ASSERT_EQ(DAT_CloseTable(first->h), 1) << DAT_GetStatusMessage(first->h);
        add(*second, "I0001");
        add(*second, "I0002");
        ASSERT_EQ(DAT_CloseTable(second->h), 1) << DAT_GetStatusMessage(second->h);
        EXPECT_EQ(sortedIds(k, where), asSortedIds(k, {"S0000", "H0001", "H0002", "H0003", "I0001", "I0002"}));
    }
}

// A child made by fork without exec holds none of its parent's tables:
// once the parent has closed the table, the next writer is let in, not
// refused in the child's name.
TEST(OneWriter, AChildMadeByForkKeepsNoneOfItsParentsTables) {
    const std::vector<WriterKind> kinds = {{"XBS", nullptr, "people"}, {"DTF", "people.csv", "*"}};
    for (const WriterKind &k : kinds) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        std::string where = whereOf(k, dir);
        auto d = openDb(k, where);
        ASSERT_EQ(openForWriting(*d, k), 1) << DAT_GetStatusMessage(d->h);
        int wait[2];
        ASSERT_EQ(pipe(wait), 0);
        pid_t child = fork();
        if (child == 0) {
            close(wait[1]);
            char c;
            (void)!read(wait[0], &c, 1);
            _exit(0);
        }
        close(wait[0]);
        ASSERT_EQ(DAT_CloseTable(d->h), 1) << DAT_GetStatusMessage(d->h);
        std::string after = inChild([&] {
            auto w = openDb(k, where);
            return std::to_string(openForWriting(*w, k)) + " " + DAT_GetStatusMessage(w->h);
        });
        close(wait[1]);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(after.rfind("1 ", 0), 0u) << after;
    }
}

// A reader beside a writer of its own program is told nothing of a
// writer that stopped: the writer is there.
TEST(OneWriter, AReaderBesideItsOwnProgramsWriterIsNotWarned) {
    const WriterKind k{"XBS", nullptr, "people"};
    ScratchDir dir;
    seed(k, dir);
    auto w = openDb(k, dir.path.string());
    ASSERT_EQ(openForWriting(*w, k), 1) << DAT_GetStatusMessage(w->h);
    w->set(1, "W0001");
    w->set(2, "writer");
    ASSERT_EQ(DAT_WriteRecord(w->h), 1) << DAT_GetStatusMessage(w->h);
    FileDb r("XBS", dir.path.string());
    EXPECT_EQ(r.openTable("people", "RS"), 1) << DAT_GetStatusMessage(r.h);
    EXPECT_EQ(DAT_CloseTable(w->h), 1) << DAT_GetStatusMessage(w->h);
}

// A writer puts some files of a table in place whole (a new file renamed
// over the old): a workbook, a page, a keyed Paradox table, a dBase
// table's index, every file of a table written anew. A table whose such
// file has other names (hard links) is refused, naming it, and nothing of
// it changes; the other names would go on naming the old table. Text
// tables written anew are written in their own file, which every name sees.
TEST(OneWriter, ATableWithOtherNamesIsNotWrittenWhereItsFilesWouldBeReplaced) {
    struct Case {
        WriterKind kind;
        bool keyed;
        const char *mode;
        std::vector<std::pair<const char *, const char *>> links; // file, other name
        const char *named;                                       // the file the refusal names; null: written
    };
    const std::vector<Case> cases = {
        {{"XLS", "book.xls", "people"}, true, "AS", {{"book.xls", "other.xls"}}, "book.xls"},
        {{"HTM", "page.html", "people"}, true, "AS", {{"page.html", "other.html"}}, "page.html"},
        {{"PDX", nullptr, "people"}, true, "AS", {{"people.db", "alias.db"}}, "people.db"},
        {{"XBS", nullptr, "people"}, true, "AS", {{"people.dbf", "alias.dbf"}, {"people.mdx", "alias.mdx"}},
         "people.mdx"},
        {{"XBS", nullptr, "people"}, false, "WS", {{"people.dbf", "alias.dbf"}}, "people.dbf"},
        {{"PDX", nullptr, "people"}, false, "WS", {{"people.db", "alias.db"}}, "people.db"},
        {{"DTF", "people.csv", "*"}, true, "WS", {{"people.csv", "alias.csv"}}, nullptr},
        {{"FRF", "people.dat", "*"}, true, "WS", {{"people.dat", "alias.dat"}}, nullptr},
    };
    for (const Case &c : cases) {
        const WriterKind &k = c.kind;
        SCOPED_TRACE(std::string(k.type) + " " + c.mode + (c.keyed ? " keyed" : ""));
        ScratchDir dir;
        seed(k, dir, c.keyed);
        for (auto [file, other] : c.links)
            ASSERT_EQ(link(dir.file(file).c_str(), dir.file(other).c_str()), 0);
        auto files = [&] {
            std::map<std::string, std::string> out;
            for (auto &e : std::filesystem::directory_iterator(dir.path))
                out[e.path().filename().string()] = readBytes(e.path().string());
            return out;
        };
        const auto before = files();
        auto d = openDb(k, whereOf(k, dir));
        int opened = d->openTable(k.table, c.mode);
        if (c.named) {
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(DAT_GetStatus(d->h), 26) << DAT_GetStatusMessage(d->h);
            std::string text = DAT_GetStatusMessage(d->h);
            EXPECT_NE(text.find("has other names"), std::string::npos) << text;
            EXPECT_NE(text.find(dir.file(c.named)), std::string::npos) << text;
            d.reset();
            EXPECT_EQ(files(), before);
            // Without the other names it is written, in this process or another.
            for (auto [file, other] : c.links)
                ASSERT_EQ(unlink(dir.file(other).c_str()), 0);
            std::string after = inChild([&] { return std::to_string(addNow(k, whereOf(k, dir), 'L', 3).closed); });
            EXPECT_EQ(after, "1");
            continue;
        }
        ASSERT_EQ(opened, 1) << DAT_GetStatusMessage(d->h);
        defineFields(*d, k, true);
        d->set(1, "N0001");
        d->set(2, "anew");
        ASSERT_EQ(DAT_WriteRecord(d->h), 1) << DAT_GetStatusMessage(d->h);
        ASSERT_EQ(DAT_CloseTable(d->h), 1) << DAT_GetStatusMessage(d->h);
        auto now = files();
        for (auto [file, other] : c.links) {
            EXPECT_EQ(now[other], now[file]) << other;
            EXPECT_NE(now[file].find("N0001"), std::string::npos);
        }
    }
}

// A database whose folder is not there is refused with words that say so
// and name it, whether it is made for output or opened: a folder database
// (dBase, Paradox), the folder of a database file, the folder a text table
// is written into. A page whose file is
// gone is named as missing when it is opened. (A text table's or a
// workbook's missing file: above.)
TEST(MissingPlaces, AreNamedAsMissing) {
    for (const WriterKind &k : kEveryKind) {
        std::string type = k.type;
        if (type == "DTF" || type == "FRF") {
            // A text table is made when it is opened for writing.
            ScratchDir dir;
            std::string gone = dir.file("gone");
            FileDb d(k.type, gone + "/" + k.file, false);
            if (type == "FRF")
                DAT_SetProperty(d.h, "RecordSize", "28", 0);
            ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(d.openTable(k.table, "WS"), 0) << type;
            EXPECT_EQ(DAT_GetStatus(d.h), 9) << type;
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("Folder <" + gone + "> is missing"),
                      std::string::npos)
                << type << ": " << DAT_GetStatusMessage(d.h);
            continue;
        }
        for (bool folderGone : {true, false}) {
            if (!folderGone && (!k.file || type == "XLS"))
                continue;  // a workbook not yet there is opened to be written
            SCOPED_TRACE(type + (folderGone ? " in a missing folder" : " missing"));
            ScratchDir dir;
            std::string gone = dir.file("gone");
            std::string where = !k.file ? gone : folderGone ? gone + "/" + k.file : dir.file(k.file);
            std::string told = folderGone ? "Folder <" + gone + "> is missing" : "File <" + where + "> is missing";
            FileDb d(k.type, where, false);
            EXPECT_EQ(DAT_CheckDatabaseExists(d.h), 0);
            if (folderGone) {
                EXPECT_EQ(DAT_CreateDatabase(d.h), 0);
                EXPECT_EQ(DAT_GetStatus(d.h), 9);
                EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(told), std::string::npos)
                    << DAT_GetStatusMessage(d.h);
            }
            EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
            EXPECT_EQ(DAT_GetStatus(d.h), 9);
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(told), std::string::npos)
                << DAT_GetStatusMessage(d.h);
        }
    }
}
