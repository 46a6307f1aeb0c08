// One writer per table: a table open for writing is held for its writer
// until it closes; a second writer, in this process or another, is refused
// at its open with a status naming the table and the holder, and readers
// are never refused. Two processes appending to one table at once keep
// every record each was told was written, and the table's index agrees.
#include "filedb.h"
#include "pxkeyed.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
void defineFields(FileDb &d, const WriterKind &k, bool fresh) {
    std::string type = k.type;
    if (fresh || type == "FRF") {
        // The key makes a dBase table's unique tag and keys a Paradox table.
        d.define("ID", DAT_FT_STRING, 8, type == "XBS" || type == "PDX" ? 0x0C00 : 0);
        d.define("NAME", DAT_FT_STRING, 20);
    }
}

// Lays the table down with one record.
void seed(const WriterKind &k, const ScratchDir &dir) {
    auto d = openDb(k, whereOf(k, dir));
    ASSERT_EQ(d->openTable(k.table, "WS"), 1) << k.type << ": " << DAT_GetStatusMessage(d->h);
    defineFields(*d, k, true);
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
    const std::vector<WriterKind> kinds = {
        {"DTF", "people.csv", "*"}, {"FRF", "people.dat", "*"},   {"XBS", nullptr, "people"},
        {"PDX", nullptr, "people"}, {"XLS", "book.xls", "people"}, {"HTM", "page.html", "people"},
    };
    for (const WriterKind &k : kinds) {
        SCOPED_TRACE(k.type);
        ScratchDir dir;
        seed(k, dir);
        std::string where = whereOf(k, dir);
        auto first = openDb(k, where);
        ASSERT_EQ(openForWriting(*first, k), 1) << DAT_GetStatusMessage(first->h);

        // A second writer of this process (handles of one program that
        // both add to a table share it).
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
    while (!(a.opened = d->openTable(k.table, "AS") == 1) && DAT_GetStatus(d->h) == 26 &&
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
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        int out[2][2];
        pid_t pids[2];
        for (int w = 0; w < 2; ++w) {
            ASSERT_EQ(pipe(out[w]), 0);
            pids[w] = fork();
            if (pids[w] == 0) {
                close(go[1]);
                close(out[w][0]);
                std::string text = addRecords(k, where, w == 0 ? 'A' : 'B', kEach, go[0]);
                (void)!write(out[w][1], text.data(), text.size());
                _exit(0);
            }
            close(out[w][1]);
        }
        close(go[0]);
        (void)!write(go[1], "gg", 2); // both start together
        close(go[1]);
        int expected = 1;
        std::set<std::string> told;
        for (int w = 0; w < 2; ++w) {
            std::string text = readAll(out[w][0]);
            int status = 0;
            waitpid(pids[w], &status, 0);
            Additions a;
            std::istringstream in(text);
            in >> a.refusals >> a.opened >> a.written >> a.closed;
            a.refusal = text.substr(std::min(text.size(), text.find('\n') + 1));
            EXPECT_TRUE(a.opened) << text;
            EXPECT_EQ(a.written, kEach) << text;
            EXPECT_TRUE(a.closed) << text;
            if (a.refusals > 0) {
                EXPECT_NE(a.refusal.find("is being written by "), std::string::npos) << a.refusal;
            }
            if (a.closed) {
                expected += a.written;
                for (int i = 1; i <= a.written; ++i) {
                    char id[16];
                    snprintf(id, sizeof id, "%c%04d", w == 0 ? 'A' : 'B', i);
                    told.insert(id);
                }
            }
        }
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
}
