// The close of a keyed Paradox table when the system fails it: this
// program's fsync and rename stand in front of the system's own and fail
// on demand, so that each step of putting the table and its index in place
// fails once.  The table and its index must then be as they were, and the
// Paradox library must read every record through the index.
#include "filedb.h"
#include "pxkeyed.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int g_syncsToFailure = 0; // the n-th fsync from now fails; 0: none do
int g_syncError = 0;
std::string g_renameFailsOnto; // a rename onto a path ending so fails
int g_renameError = 0;
std::string g_killedAtRenameOnto; // the process is killed at a rename onto a path ending so
bool g_markWriteFails = false;   // the next write of a dBase table's mark fails with ENOSPC
// Runs once, at the next rename onto a path ending in g_atRenameOnto.
std::string g_atRenameOnto;
std::function<void()> g_atRename;
// Runs once, at the next opening for reading of a path ending in g_atOpenOf.
std::string g_atOpenOf;
std::function<void()> g_atOpen;

bool endsWith(const std::string &s, const std::string &end) {
    return !end.empty() && s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

extern "C" int fsync(int fd) {
    if (g_syncsToFailure > 0 && --g_syncsToFailure == 0) {
        errno = g_syncError;
        return -1;
    }
    return (int)syscall(SYS_fsync, fd);
}

extern "C" int rename(const char *from, const char *to) noexcept {
    if (endsWith(to, g_killedAtRenameOnto))
        kill(getpid(), SIGKILL);
    if (g_atRename && endsWith(to, g_atRenameOnto)) {
        auto run = std::move(g_atRename);
        g_atRename = nullptr;
        run();
    }
    if (endsWith(to, g_renameFailsOnto)) {
        errno = g_renameError;
        return -1;
    }
    return (int)syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (g_atOpen && (flags & O_ACCMODE) == O_RDONLY && endsWith(path, g_atOpenOf)) {
        auto run = std::move(g_atOpen);
        g_atOpen = nullptr;
        run();
    }
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

// The mark a dBase table's header keeps while its index may lack records:
// one byte at offset 14.
extern "C" ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
    if (g_markWriteFails && n == 1 && at == 14 && *static_cast<const char *>(buf) == 1) {
        g_markWriteFails = false;
        errno = ENOSPC;
        return -1;
    }
    return (ssize_t)syscall(SYS_pwrite64, fd, buf, n, at);
}

using namespace pxkeyed;

TEST(AdoParadoxCommit, AFailureAtAnyStepOfTheCloseLeavesTableAndIndexAsTheyWere) {
    const struct {
        const char *what;
        int sync;           // which fsync fails (the table's is the first)
        const char *rename; // or which rename
        int error;
        const char *file; // named by the message
    } cases[] = {
        {"the table's sync", 1, "", EIO, "t.db"},
        {"the index's sync", 2, "", ENOSPC, "t.px"},
        {"the index's rename", 0, "/t.px", EIO, "t.px"},
        {"the table's rename", 0, "/t.db", EIO, "t.db"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        std::vector<int> ids;
        for (int i = 1; i <= 300; ++i)
            ids.push_back(2 * i);
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, ids));
        dir.write("t.px", handIndex(readBytes(dir.file("t.db")), 4));
        const std::string table = readBytes(dir.file("t.db")), index = readBytes(dir.file("t.px"));
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
        for (int id : {1, 3, 1001}) {
            d.set(1, std::to_string(id));
            d.set(2, "new");
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        g_syncsToFailure = c.sync;
        g_syncError = c.error;
        g_renameFailsOnto = c.rename;
        g_renameError = c.error;
        EXPECT_EQ(DAT_CloseTable(d.h), 0) << c.what;
        g_syncsToFailure = 0;
        g_renameFailsOnto.clear();
        std::string text = DAT_GetStatusMessage(d.h);
        EXPECT_NE(text.find(c.file), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(strerror(c.error)), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(readBytes(dir.file("t.db")), table) << c.what;
        EXPECT_EQ(readBytes(dir.file("t.px")), index) << c.what;
        EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(ids)) << c.what;
        // Nothing of the attempt stays beside them.
        std::vector<std::string> files;
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"t.db", "t.px"})) << c.what;
    }
}

namespace {

// The hidden files beside the tables of a folder.
std::vector<std::string> hiddenFiles(const ScratchDir &dir) {
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string()[0] == '.')
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A dBase table "people" with a unique tag on ID and `n` records.
void dbaseTable(const ScratchDir &dir, int n) {
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("people", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("ID", DAT_FT_STRING, 8, 0x0C00);
    d.define("NAME", DAT_FT_STRING, 20);
    for (int i = 1; i <= n; ++i) {
        d.set(1, "K" + std::to_string(1000 + i));
        d.set(2, "old");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
}

// The table a case works on: a keyed Paradox table "t" holding 2, 4 and 6,
// or a dBase table "people" of three records.
void keyedTable(const char *type, const ScratchDir &dir) {
    if (std::string(type) == "PDX") {
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {2, 4, 6}));
        dir.write("t.px", handIndex(readBytes(dir.file("t.db")), 4));
    } else {
        ASSERT_NO_FATAL_FAILURE(dbaseTable(dir, 3));
    }
}

// Adds records "K2001".. in this process, or killed at the rename onto
// `killedAt` in a child of its own.
void addAndClose(const char *type, const ScratchDir &dir, const char *table, int n, const char *killedAt = "") {
    auto add = [&] {
        FileDb d(type, dir.path.string());
        // An index the killed writer left behind the table opens with a
        // warning: this writer writes it anew.
        if (d.openTable(table, "AS") != 1 && DAT_GetFullStatus(d.h) >= 0)
            return false;
        for (int i = 1; i <= n; ++i) {
            d.set(1, std::string(type) == "PDX" ? std::to_string(2001 + i) : "K" + std::to_string(2000 + i));
            d.set(2, "new");
            DAT_WriteRecord(d.h);
        }
        return DAT_CloseTable(d.h) == 1;
    };
    if (!*killedAt) {
        EXPECT_TRUE(add());
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        g_killedAtRenameOnto = killedAt;
        add();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << killedAt;
}

} // namespace

TEST(AdoCloseKilled, TheNextWriterRemovesTheHiddenFilesAKilledCloseLeft) {
    const struct {
        const char *type, *table, *killedAt;
    } cases[] = {{"PDX", "t", "/t.db"}, {"PDX", "t", "/t.px"}, {"XBS", "people", "/people.mdx"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.killedAt);
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(keyedTable(c.type, dir));
        addAndClose(c.type, dir, c.table, 2, c.killedAt);
        ASSERT_FALSE(hiddenFiles(dir).empty()) << "the kill left nothing to remove";
        // A hidden file of that form that a living process holds stays, and
        // so does one of another form.
        std::string held = std::string(".") + (c.table + std::string(std::string(c.type) == "PDX" ? ".db" : ".dbf")) +
                           ".Held01";
        dir.write(held, "x");
        dir.write(".notes.txt", "x");
        int fd = open(dir.file(held).c_str(), O_RDONLY);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        addAndClose(c.type, dir, c.table, 1);
        EXPECT_EQ(hiddenFiles(dir), (std::vector<std::string>{".notes.txt", held}));
        close(fd);
        if (std::string(c.type) == "PDX") {
            std::vector<std::string> keys = throughIndex(dir.file("t.db"), dir.file("t.px"));
            EXPECT_EQ(keys.front(), "2");
            EXPECT_EQ(keys.back(), "2002");
        }
    }
}

// Adds one record and closes the table with its n-th sync failing (EIO):
// the close fails.
void addOneFailingSync(FileDb &d, const char *table, const char *id, int sync) {
    ASSERT_EQ(d.openTable(table, "AS"), 1) << DAT_GetStatusMessage(d.h);
    d.set(1, id);
    d.set(2, "new");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    g_syncsToFailure = sync;
    g_syncError = EIO;
    EXPECT_EQ(DAT_CloseTable(d.h), 0);
    g_syncsToFailure = 0;
}

TEST(AdoCloseSync, AFailedSyncOfTheClosedTableFailsTheClose) {
    // A keyed Paradox table: its folder is put on disk last (the fifth
    // sync of the close: each file's before and at its rename).
    {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, {2, 4, 6}));
        dir.write("t.px", handIndex(readBytes(dir.file("t.db")), 4));
        FileDb d("PDX", dir.path.string());
        ASSERT_NO_FATAL_FAILURE(addOneFailingSync(d, "t", "3", 5));
        std::string text = DAT_GetStatusMessage(d.h);
        EXPECT_NE(text.find(dir.path.string()), std::string::npos) << text;
        EXPECT_NE(text.find(strerror(EIO)), std::string::npos) << text;
    }
    // A dBase table: its records are on disk before its mark goes; when
    // they cannot be put there the close fails and the mark stays, which
    // its next opening tells.
    {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(dbaseTable(dir, 3));
        FileDb d("XBS", dir.path.string());
        ASSERT_NO_FATAL_FAILURE(addOneFailingSync(d, "people", "K3000", 1));
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(strerror(EIO)), std::string::npos)
            << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(readBytes(dir.file("people.dbf"))[14], 1);
        ASSERT_EQ(d.openTable("people", "RS"), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 1006);
        EXPECT_EQ(std::string(DAT_GetStatusMessage(d.h)).rfind("The table's index may lack the records added last:", 0),
                  0u)
            << DAT_GetStatusMessage(d.h);
    }
}

TEST(AdoCloseSync, AFullDiskAtTheMarksFirstWriteRefusesEveryLaterWriteAndTheClose) {
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(dbaseTable(dir, 3));
    const std::string table = readBytes(dir.file("people.dbf"));
    FileDb d("XBS", dir.path.string());
    ASSERT_EQ(d.openTable("people", "AS"), 1) << DAT_GetStatusMessage(d.h);
    g_markWriteFails = true;
    for (int i = 1; i <= 5; ++i) {
        d.set(1, "K" + std::to_string(3000 + i));
        d.set(2, "new");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0) << i;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << i;
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(strerror(ENOSPC)), std::string::npos)
            << i << ": " << DAT_GetStatusMessage(d.h);
    }
    g_markWriteFails = false;
    EXPECT_EQ(DAT_CloseTable(d.h), 0);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(strerror(ENOSPC)), std::string::npos)
        << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.rows("people").size(), 3u);
}

namespace {

// A writer of `table` in a child process: adds records and stops, telling
// the parent so, at the rename onto a path ending in `pauseAt` (its close
// between putting the index in place and the table), or before its close
// when `pauseAt` is empty; goes on at the parent's word.
struct ChildWriter {
    pid_t pid = -1;
    int word = -1, told = -1;

    ChildWriter(const char *type, const ScratchDir &dir, const char *table, const std::string &pauseAt) {
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(toChild[1]);
            close(toParent[0]);
            auto pause = [&] {
                char c = 'p';
                if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1)
                    _exit(3);
            };
            FileDb d(type, dir.path.string());
            if (d.openTable(table, "AS") != 1)
                _exit(2);
            for (int i = 1; i <= 3; ++i) {
                d.set(1, std::string(type) == "PDX" ? std::to_string(2001 + 2 * i) : "K" + std::to_string(2000 + i));
                d.set(2, "new");
                if (DAT_WriteRecord(d.h) != 1)
                    _exit(2);
            }
            if (pauseAt.empty())
                pause();
            else {
                g_atRenameOnto = pauseAt;
                g_atRename = pause;
            }
            _exit(DAT_CloseTable(d.h) == 1 ? 0 : 1);
        }
        close(toChild[0]);
        close(toParent[1]);
        word = toChild[1];
        told = toParent[0];
    }
    // Waits until the writer has stopped where it was to.
    bool stopped() {
        char c;
        return pid > 0 && read(told, &c, 1) == 1;
    }
    // Lets it go on and waits for its end: whether it closed the table.
    bool finish() {
        char c = 'g';
        int status = -1;
        return pid > 0 && write(word, &c, 1) == 1 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    ~ChildWriter() {
        if (word >= 0)
            close(word);
        if (told >= 0)
            close(told);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

// Opens the table for reading and reads it whole: its records' first
// values, and the opening's warning (none: "").
std::pair<std::vector<std::string>, std::string> readWarned(FileDb &d, const char *table) {
    std::string warned;
    if (d.openTable(table, "RS") != 1)
        warned = std::to_string(DAT_GetStatus(d.h)) + " " + DAT_GetStatusMessage(d.h);
    std::vector<std::string> ids;
    for (const std::string &r : d.records())
        ids.push_back(r.substr(0, r.find('|')));
    return {ids, warned};
}

} // namespace

// A reader that opens a table while its writer closes it is not told of an
// index left behind by a writer that stopped: neither between the writer's
// two files put in place (a keyed Paradox table's index, then the table),
// nor when the writer ends its close after the reader read the table's
// header and before it looks at the index.
TEST(AdoCloseBeside, AReaderOpeningATableAsItsWriterClosesItIsNotWarned) {
    const std::vector<std::string> paradoxOld = {"2", "4", "6"}, paradoxNew = {"2", "4", "6", "2003", "2005", "2007"};
    const std::vector<std::string> dbaseOld = {"K1001", "K1002", "K1003"};
    const std::vector<std::string> dbaseNew = {"K1001", "K1002", "K1003", "K2001", "K2002", "K2003"};
    const struct {
        const char *what, *type, *table;
        std::string pauseAt, openOf; // where the writer stops; which opening of the reader ends it
        std::vector<std::string> whileClosing, after;
    } cases[] = {
        {"Paradox, between its two files", "PDX", "t", "/t.db", "", paradoxOld, paradoxNew},
        {"Paradox, closed after the table was read", "PDX", "t", "", "/t.px", paradoxNew, paradoxNew},
        {"dBase, closed after the header was read", "XBS", "people", "", "/people.mdx", dbaseNew, dbaseNew},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(keyedTable(c.type, dir));
        // A reader that has read the table before.
        FileDb d(c.type, dir.path.string());
        ASSERT_EQ(d.openTable(c.table, "RS"), 1) << DAT_GetStatusMessage(d.h);
        DAT_CloseTable(d.h);
        ChildWriter writer(c.type, dir, c.table, c.pauseAt);
        ASSERT_TRUE(writer.stopped());
        bool finished = false;
        if (!c.openOf.empty()) { // the writer ends its close as the reader first looks at the index
            g_atOpenOf = c.openOf;
            g_atOpen = [&] { finished = writer.finish(); };
        }
        auto [ids, warned] = readWarned(d, c.table);
        g_atOpen = nullptr;
        g_atOpenOf.clear();
        EXPECT_EQ(warned, "");
        EXPECT_EQ(ids, c.whileClosing);
        if (c.openOf.empty())
            finished = writer.finish();
        EXPECT_TRUE(finished);
        auto [idsAfter, warnedAfter] = readWarned(d, c.table);
        EXPECT_EQ(warnedAfter, "");
        EXPECT_EQ(idsAfter, c.after);
    }
}
