// The files of a piece of work as one set: what is written into a held
// folder stays off it until the commit and is gone after a discard; reads,
// appends, renames and removals within the work see what the work wrote;
// what a killed process left goes with the next hold of the folder.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/leftcommit.h"
#include "util/commitset.h"
#include "util/heldfolder.h"
#include "util/replacefile.h"
#include "util/stagedfiles.h"
#include "util/tablelock.h"

// What another program does the moment after this process's next mkdtemp
// made a folder (given its name), once; nothing when empty.
std::function<void(const std::string&)> g_afterMkdtemp;

// The libraries' mkdtemp goes through here, so that a test can put another
// program's work in the moment between a folder's making and its use.
extern "C" char* mkdtemp(char* templ)
{
    static auto real = reinterpret_cast<char* (*)(char*)>(::dlsym(RTLD_NEXT, "mkdtemp"));
    char* made = real(templ);
    if (made != nullptr && g_afterMkdtemp) {
        auto other = std::move(g_afterMkdtemp);
        g_afterMkdtemp = nullptr;
        other(made);
    }
    return made;
}

// The renames of this process (rename, renameat and renameat2 alike),
// counted from 1 once a test arms them: before each, g_beforeRename may
// make it fail (the errno it answers, 0 to let it go); after each that went
// through, g_afterRename may do what another program does in that moment.
int g_renames = 0;
std::function<int(int)> g_beforeRename;
std::function<void(int)> g_afterRename;

namespace {

template <class Call>
int countedRename(Call call)
{
    if (!g_beforeRename && !g_afterRename)
        return call();
    int n = ++g_renames;
    if (int err = g_beforeRename ? g_beforeRename(n) : 0) {
        errno = err;
        return -1;
    }
    int done = call();
    if (done == 0 && g_afterRename) {
        int err = errno;
        g_afterRename(n);
        errno = err;
    }
    return done;
}

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    return countedRename([&] { return real(from, to); });
}

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept
{
    static auto real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(::dlsym(RTLD_NEXT, "renameat"));
    return countedRename([&] { return real(fromFd, from, toFd, to); });
}

extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept
{
    static auto real =
        reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(::dlsym(RTLD_NEXT, "renameat2"));
    return countedRename([&] { return real(fromFd, from, toFd, to, flags); });
}

namespace {

namespace fs = std::filesystem;

// Renames as another program does, never counted.
void MoveAside(const std::string& from, const std::string& to)
{
    auto before = std::move(g_beforeRename);
    auto after = std::move(g_afterRename);
    g_beforeRename = nullptr;
    g_afterRename = nullptr;
    EXPECT_EQ(::rename(from.c_str(), to.c_str()), 0) << from;
    g_beforeRename = std::move(before);
    g_afterRename = std::move(after);
}

void Disarm()
{
    g_beforeRename = nullptr;
    g_afterRename = nullptr;
    g_renames = 0;
}

constexpr auto Contents = leftcommit::Text;
using leftcommit::Put;

// Every entry of a folder with its bytes (a folder as "<folder>").
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = e.is_directory() ? "<folder>" : Contents(e.path().string());
    return files;
}

class StagedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/stagedfilesXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes through the set as a script's I/O does.
    void Write(StagedFiles& files, const std::string& path, const char* mode, const std::string& text)
    {
        std::string where = files.Where(path, StagedUseOfMode(mode));
        FILE* f = std::fopen(where.c_str(), mode);
        ASSERT_NE(f, nullptr) << path;
        std::fputs(text.c_str(), f);
        ASSERT_EQ(std::fclose(f), 0);
    }
    std::string Read(StagedFiles& files, const std::string& path)
    {
        std::string where = files.Where(path, StagedFiles::READ);
        return access(where.c_str(), F_OK) == 0 ? Contents(where) : "<none>";
    }

    std::string dir;
};

// A piece of work that writes, appends, makes, removes and renames files
// of the held folder, and reads them back; the folder holds only the
// earlier files until the commit, and after a discard exactly those.
TEST_F(StagedFilesTest, AHeldFolderChangesOnlyAtTheCommit)
{
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "discard");
        fs::remove_all(dir);
        fs::create_directory(dir);
        Put(dir + "/DEMO.zep", "old zep");
        Put(dir + "/log", "first\n");
        Put(dir + "/gone", "gone");
        Put(dir + "/renamed", "renamed");
        ::chmod((dir + "/DEMO.zep").c_str(), 0640);
        const auto before = Snapshot(dir);

        StagedFiles files;
        ASSERT_TRUE(files.Hold(dir));
        ASSERT_TRUE(files.Hold(dir + "/."));   // the same folder once
        Write(files, dir + "/DEMO.zep", "w", "new zep");
        Write(files, dir + "/log", "a", "second\n");
        Write(files, dir + "/BDEMO.bag", "w", "bag");
        EXPECT_TRUE(files.Remove(dir + "/gone"));
        EXPECT_FALSE(files.Remove(dir + "/gone"));
        EXPECT_TRUE(files.Rename(dir + "/renamed", dir + "/DEMO.prd"));
        EXPECT_TRUE(files.Rename(dir + "/BDEMO.bag", dir + "/bag2"));

        // The work sees what it wrote ...
        EXPECT_EQ(Read(files, dir + "/DEMO.zep"), "new zep");
        EXPECT_EQ(Read(files, dir + "/log"), "first\nsecond\n");
        EXPECT_EQ(Read(files, dir + "/gone"), "<none>");
        EXPECT_EQ(Read(files, dir + "/renamed"), "<none>");
        EXPECT_EQ(Read(files, dir + "/DEMO.prd"), "renamed");
        EXPECT_EQ(Read(files, dir + "/BDEMO.bag"), "<none>");
        EXPECT_EQ(Read(files, dir + "/bag2"), "bag");
        // ... the folder none of it, besides the hidden stage.
        auto now = Snapshot(dir);
        ASSERT_EQ(now.size(), before.size() + 1);
        for (const auto& f : before)
            EXPECT_EQ(now[f.first], f.second) << f.first;

        if (commit)
            ASSERT_TRUE(files.Commit());
        else
            files.Discard();
        auto after = Snapshot(dir);
        if (!commit) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(after, (std::map<std::string, std::string>{{"DEMO.zep", "new zep"},
                                                             {"log", "first\nsecond\n"},
                                                             {"DEMO.prd", "renamed"},
                                                             {"bag2", "bag"}}));
        struct stat st{};
        ASSERT_EQ(::stat((dir + "/DEMO.zep").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file it replaced";
    }
}

// Names the set leaves in place: files of other folders (a subfolder
// included), and names that are no regular file there (a device behind a
// link, a folder). A link to a file of the folder is written through.
TEST_F(StagedFilesTest, NamesOutsideTheFolderOrNoFilesAreUsedInPlace)
{
    fs::create_directory(dir + "/sub");
    Put(dir + "/target", "t");
    ASSERT_EQ(::symlink("/dev/null", (dir + "/null").c_str()), 0);
    ASSERT_EQ(::symlink("target", (dir + "/link").c_str()), 0);
    StagedFiles files;
    ASSERT_TRUE(files.Hold(dir));
    const struct {
        std::string path;
        bool inPlace;
    } cases[] = {
        {dir + "/sub/x", true},
        {"/tmp/other", true},
        {dir + "/null", true},
        {dir + "/sub", true},
        {dir + "/new", false},
        {dir + "/link", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files.Where(c.path, StagedFiles::WRITE) == c.path, c.inPlace) << c.path;

    Write(files, dir + "/link", "w", "through");
    EXPECT_EQ(Contents(dir + "/target"), "t");
    ASSERT_TRUE(files.Commit());
    EXPECT_EQ(Contents(dir + "/target"), "through");
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    StagedFiles none;
    EXPECT_FALSE(none.Hold(dir + "/missing"));
    EXPECT_FALSE(none.Hold(dir + "/target"));
}

// A process killed in the middle of its work leaves its stage and nothing
// else; the next hold of the folder removes it. While a living process
// holds the folder no other can, and is told which process holds it.
TEST_F(StagedFilesTest, WhatAKilledProcessLeftGoesWithTheNextHold)
{
    Put(dir + "/DEMO.zep", "old");
    // A folder of the user's named like a stage is never the program's.
    ASSERT_EQ(::mkdir((dir + "/.quorra-run.abc123").c_str(), 0700), 0);
    Put(dir + "/.quorra-run.abc123/mine", "the user's");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto worker = [&](bool hang) {
        pid_t pid = fork();
        if (pid == 0) {
            StagedFiles files;
            if (!files.Hold(dir))
                _exit(1);
            std::string where = files.Where(dir + "/DEMO.zep", StagedFiles::WRITE);
            Put(where, "half");
            if (write(ready[1], "x", 1) != 1)
                _exit(1);
            while (hang)
                pause();
            _exit(0);   // as killed: nothing discarded
        }
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        return pid;
    };
    pid_t ended = worker(false);
    waitpid(ended, nullptr, 0);
    EXPECT_EQ(Snapshot(dir).size(), 3u);
    pid_t living = worker(true);
    struct Reap {
        pid_t pid;
        void now()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = 0;
        }
        ~Reap() { now(); }
    } reap{living};
    auto left = Snapshot(dir);
    EXPECT_EQ(left.size(), 3u) << "the ended one's stage gone, the living one's there";
    EXPECT_EQ(left["DEMO.zep"], "old");

    StagedFiles next;
    std::string holder;
    EXPECT_FALSE(next.Hold(dir, &holder));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(holder.rfind("process " + std::to_string(living) + " (", 0), 0u) << holder;
    reap.now();
    ASSERT_TRUE(next.Hold(dir));
    // A program this one starts (a follow-on tool) works in its folder.
    pid_t tool = fork();
    if (tool == 0) {
        StagedFiles files;
        bool held = files.Hold(dir);
        files.Discard();
        _exit(held ? 0 : 1);
    }
    int status = -1;
    waitpid(tool, &status, 0);
    EXPECT_EQ(status, 0);
    next.Discard();
    next.Release();
    EXPECT_EQ(Snapshot(dir), (std::map<std::string, std::string>{{"DEMO.zep", "old"}, {".quorra-run.abc123", "<folder>"}}));
    EXPECT_EQ(Contents(dir + "/.quorra-run.abc123/mine"), "the user's");
    close(ready[0]);
    close(ready[1]);
}

// Two programs of a user starting at once in one folder: the one that
// removes what killed processes left there (RemoveLeftFolders) meets the
// other's folder just made, empty and not yet locked, and removes it. The
// other makes a new one and goes on, and that one, held, stays while a
// later clean-up runs.
TEST_F(StagedFilesTest, AFolderCleanedAwayBeforeItWasHeldIsMadeAnew)
{
    const std::string prefix = "quorra-sort-";
    auto cleanUp = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            RemoveLeftFolders(dir, prefix);
            _exit(0);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    };
    std::string removed;
    g_afterMkdtemp = [&](const std::string& made) {
        removed = made;
        cleanUp();
    };
    std::string path;
    int fd = -1;
    ASSERT_TRUE(MakeHeldFolder(dir, prefix, &path, &fd)) << std::strerror(errno);
    g_afterMkdtemp = nullptr;
    ASSERT_NE(removed, "");
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_NE(path, removed);
    cleanUp();
    EXPECT_TRUE(fs::exists(path + "/#quorra-folder"));
    EXPECT_EQ(HolderOfFolder(path).rfind("process " + std::to_string(getpid()) + " (", 0), 0u);
    RemoveHeldFolder(fd, path);
    EXPECT_FALSE(fs::exists(path));
}

// The set goes in place all or none: a name that cannot be replaced at the
// commit (a folder put in a file's place) leaves every file as it was; a
// file renamed in from another folder stays there until the commit; a link
// of the folder to a file elsewhere has that file written only at the
// commit, the link kept.
TEST_F(StagedFilesTest, TheSetGoesInPlaceAllOrNone)
{
    fs::create_directory(dir + "/held");
    fs::create_directory(dir + "/elsewhere");
    const std::string held = dir + "/held";
    Put(held + "/a", "old a");
    Put(held + "/b", "old b");
    Put(dir + "/elsewhere/target", "old target");
    ASSERT_EQ(::symlink("../elsewhere/target", (held + "/link").c_str()), 0);
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "refused");
        Put(dir + "/outside", "outside");
        const auto before = Snapshot(held);
        StagedFiles files;
        ASSERT_TRUE(files.Hold(held));
        Write(files, held + "/a", "w", "new a");
        Write(files, held + "/b", "w", "new b");
        Write(files, held + "/link", "w", "new target");
        EXPECT_TRUE(files.Rename(dir + "/outside", held + "/in"));
        EXPECT_EQ(Read(files, held + "/in"), "outside");
        EXPECT_EQ(Contents(dir + "/outside"), "outside");
        EXPECT_EQ(Contents(dir + "/elsewhere/target"), "old target");
        if (!commit) {
            fs::remove(held + "/b");
            fs::create_directory(held + "/b");
            std::string failed;
            EXPECT_FALSE(files.Commit(&failed));
            EXPECT_EQ(errno, EISDIR);
            EXPECT_EQ(failed, held + "/b");
            fs::remove(held + "/b");
            Put(held + "/b", "old b");
            EXPECT_EQ(Snapshot(held), before);
            EXPECT_EQ(Contents(dir + "/outside"), "outside");
            EXPECT_EQ(Contents(dir + "/elsewhere/target"), "old target");
            EXPECT_EQ(fs::directory_iterator(dir + "/elsewhere")->path().filename(), "target");
            continue;
        }
        ASSERT_TRUE(files.Commit());
        EXPECT_EQ(Contents(held + "/a"), "new a");
        EXPECT_EQ(Contents(held + "/b"), "new b");
        EXPECT_EQ(Contents(held + "/in"), "outside");
        EXPECT_FALSE(fs::exists(dir + "/outside"));
        EXPECT_TRUE(fs::is_symlink(held + "/link"));
        EXPECT_EQ(Contents(dir + "/elsewhere/target"), "new target");
        EXPECT_EQ(Snapshot(dir + "/elsewhere").size(), 1u);
    }
}

std::string g_note;

// Lays a commit of two folders (a into one, b and new c into two) in place
// in a child process that ends before the commit is finished, as a killed
// run does: its journal and kept files left. `moved` is renamed into one
// from outside the folders as a plug-in moves a file in.
void LeaveCommit(const std::string& dir, const std::string& moved = std::string())
{
    pid_t pid = fork();
    if (pid == 0) {
        StagedFiles files;
        if (!files.Hold(dir + "/one") || !files.Hold(dir + "/two"))
            _exit(1);
        Put(files.Where(dir + "/one/a", StagedFiles::WRITE), "new a");
        Put(files.Where(dir + "/two/b", StagedFiles::WRITE), "new b");
        Put(files.Where(dir + "/two/c", StagedFiles::WRITE), "new c");
        if (!moved.empty() && !files.Rename(moved, dir + "/one/in"))
            _exit(1);
        CommitSet set;
        files.Plan(set);
        _exit(set.Apply(nullptr) ? 0 : 1);   // ended before Finish
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);
}

// A commit whose process ended before it finished (its journal left in the
// private folders of both folders of the set) is finished by the next hold
// of either folder, which says so; where a new file of the set is lost, every
// old file is put back instead.
TEST_F(StagedFilesTest, ACommitLeftByAnEndedProcessIsFinishedOrTakenBack)
{
    SetCommitNotes([](const std::string& text) { g_note = text; });
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "a new file lost" : "all new files there");
        fs::remove_all(dir);
        fs::create_directories(dir + "/one");
        fs::create_directories(dir + "/two");
        Put(dir + "/one/a", "old a");
        Put(dir + "/two/b", "old b");
        LeaveCommit(dir);
        EXPECT_EQ(Contents(dir + "/two/b"), "new b");
        if (lost) {
            // The old b back under its name, the new one gone with it.
            for (const auto& e : fs::directory_iterator(dir + "/two"))
                if (e.is_directory())
                    for (const auto& f : fs::directory_iterator(e.path()))
                        if (f.path().filename().string().rfind("#quorra-old.", 0) == 0)
                            fs::rename(f.path(), dir + "/two/b");
        }
        g_note.clear();
        StagedFiles next;
        ASSERT_TRUE(next.Hold(dir + "/one"));
        next.Discard();
        next.Release();
        if (lost) {
            EXPECT_EQ(Snapshot(dir + "/one"), (std::map<std::string, std::string>{{"a", "old a"}}));
            EXPECT_EQ(Snapshot(dir + "/two"), (std::map<std::string, std::string>{{"b", "old b"}}));
            EXPECT_NE(g_note.find("its commit was taken back now"), std::string::npos) << g_note;
        } else {
            EXPECT_EQ(Snapshot(dir + "/one"), (std::map<std::string, std::string>{{"a", "new a"}}));
            EXPECT_EQ(Snapshot(dir + "/two"), (std::map<std::string, std::string>{{"b", "new b"}, {"c", "new c"}}));
            EXPECT_NE(g_note.find("its commit was finished now: "), std::string::npos) << g_note;
        }
    }
    SetCommitNotes(nullptr);
}

std::vector<std::string> Notes(const std::string& folder)
{
    g_note.clear();
    return RecoverLeftCommits(folder);
}

// A left commit whose names another has replaced since is neither finished
// nor taken back over them: nothing moves, the note says where each file
// is, and once the name is cleared the next program takes it back. A file moved
// in from outside is named by no journal (a journal names nothing outside
// the set's folders): a commit the next program finishes leaves it where
// it was as well.
TEST_F(StagedFilesTest, ALeftCommitIsCheckedAgainstTheFilesThere)
{
    SetCommitNotes([](const std::string& text) { g_note = text; });
    const struct {
        const char* name;
        bool replaced;
    } cases[] = {{"nothing replaced since", false}, {"b replaced by a later run", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(dir);
        fs::create_directories(dir + "/one");
        fs::create_directories(dir + "/two");
        Put(dir + "/one/a", "old a");
        Put(dir + "/two/b", "old b");
        Put(dir + "/outside", "moved");
        LeaveCommit(dir, dir + "/outside");
        EXPECT_EQ(Contents(dir + "/outside"), "moved");
        for (const char* folder : {"/one", "/two"}) {
            std::string journal = leftcommit::Text(leftcommit::StageIn(dir + folder) + "/#quorra-journal");
            EXPECT_NE(journal, "");
            EXPECT_EQ(journal.find("outside"), std::string::npos) << folder;
        }
        if (k.replaced) {
            Put(dir + "/later", "later b");
            fs::rename(dir + "/later", dir + "/two/b");
        }
        const auto before = leftcommit::Tree(dir);
        auto notes = Notes(dir + "/one/a");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], g_note);
        if (k.replaced) {
            EXPECT_EQ(leftcommit::Tree(dir), before);
            const std::string two = leftcommit::StageIn(dir + "/two");
            EXPECT_NE(notes[0].find(dir + "/two/b changed since (an edit, or a copy whose files cannot be told for "
                                    "the run's): neither the run's set nor the earlier one can be made whole "
                                    "without it, so no file was moved or removed."),
                      std::string::npos)
                << notes[0];
            EXPECT_NE(notes[0].find("'" + dir + "/two/b' holds another file, the run's file went in place and is "
                                    "not kept apart, its earlier file is '" + two + "/#quorra-old."),
                      std::string::npos)
                << notes[0];
            // The later file moved away: the name is empty, and its earlier
            // file goes back with the rest.
            fs::rename(dir + "/two/b", dir + "/later");
            notes = Notes(dir + "/one/a");
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("its commit was taken back now"), std::string::npos) << notes[0];
            EXPECT_EQ(Snapshot(dir + "/one"), (std::map<std::string, std::string>{{"a", "old a"}}));
            EXPECT_EQ(Snapshot(dir + "/two"), (std::map<std::string, std::string>{{"b", "old b"}}));
            EXPECT_EQ(Contents(dir + "/later"), "later b");
            EXPECT_EQ(Contents(dir + "/outside"), "moved");
        } else {
            EXPECT_EQ(Snapshot(dir + "/one"), (std::map<std::string, std::string>{{"a", "new a"}, {"in", "moved"}}));
            EXPECT_EQ(Snapshot(dir + "/two"), (std::map<std::string, std::string>{{"b", "new b"}, {"c", "new c"}}));
            EXPECT_EQ(Contents(dir + "/outside"), "moved");
            EXPECT_NE(notes[0].find("its commit was finished now: "), std::string::npos) << notes[0];
        }
        EXPECT_TRUE(Notes(dir + "/two").empty()) << "recovered once";
    }
    SetCommitNotes(nullptr);
}

// A take-back that cannot put an old file back keeps the journal and that
// file, names where it is kept, and the next program that opens a file of
// the set's folders puts it back; the set is never finished after that.
TEST_F(StagedFilesTest, AFailedTakeBackIsEndedByTheNextProgram)
{
    SetCommitNotes([](const std::string& text) { g_note = text; });
    fs::create_directories(dir + "/one");
    fs::create_directories(dir + "/two");
    Put(dir + "/one/a", "old a");
    Put(dir + "/two/b", "old b");
    std::string unrestored;
    {
        StagedFiles files;
        ASSERT_TRUE(files.Hold(dir + "/one"));
        ASSERT_TRUE(files.Hold(dir + "/two"));
        Put(files.Where(dir + "/one/a", StagedFiles::WRITE), "new a");
        Put(files.Where(dir + "/two/b", StagedFiles::WRITE), "new b");
        CommitSet set;
        files.Plan(set);
        ASSERT_TRUE(set.Apply(nullptr));
        // What decided failed, and a at that moment cannot be replaced (a
        // folder where it was).
        ASSERT_EQ(::link((dir + "/one/a").c_str(), (dir + "/new-a").c_str()), 0);
        fs::remove(dir + "/one/a");
        fs::create_directories(dir + "/one/a/x");
        unrestored = set.TakeBack();
        files.Discard();
    }
    EXPECT_EQ(Contents(dir + "/two/b"), "old b");
    ASSERT_EQ(unrestored.rfind(dir + "/one/a (its earlier file is kept as " + dir + "/one/.quorra-run.", 0), 0u)
        << unrestored;
    std::string kept = unrestored.substr(unrestored.find(" as ") + 4);
    kept.pop_back();
    EXPECT_EQ(Contents(kept), "old a");
    // Then a is the new file again: the next program to open a file of
    // either folder puts the old one back, though every new file is there.
    fs::remove_all(dir + "/one/a");
    ASSERT_EQ(::rename((dir + "/new-a").c_str(), (dir + "/one/a").c_str()), 0);
    auto notes = Notes(dir + "/two/b");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("its commit was taken back now"), std::string::npos) << notes[0];
    EXPECT_EQ(Snapshot(dir + "/one"), (std::map<std::string, std::string>{{"a", "old a"}}));
    EXPECT_EQ(Snapshot(dir + "/two"), (std::map<std::string, std::string>{{"b", "old b"}}));
    SetCommitNotes(nullptr);
}

// A folder the user made to look like a private one by copying a mark into
// it is not taken for one: it stays with the user's files.
TEST_F(StagedFilesTest, ACopiedMarkMakesNoFolderTheProgramsOwn)
{
    {
        StagedFiles files;
        ASSERT_TRUE(files.Hold(dir));
        std::string stage = files.StageOf(dir);
        ASSERT_EQ(::mkdir((dir + "/.quorra-run.Abc123").c_str(), 0700), 0);
        fs::copy_file(stage + "/#quorra-folder", dir + "/.quorra-run.Abc123/#quorra-folder");
        Put(dir + "/.quorra-run.Abc123/mine", "the user's");
    }
    StagedFiles next;
    ASSERT_TRUE(next.Hold(dir));
    next.Discard();
    next.Release();
    EXPECT_EQ(Contents(dir + "/.quorra-run.Abc123/mine"), "the user's");
}


// A job folder brought from elsewhere with a private folder whose journal
// names files outside it (by "..", by a full name, by a removal): no journal
// that this user's programs did not write as it is, and no name that leads
// out of its folder, is acted on. The folder is told, left as it is, and
// refused to every reader; nothing outside it changes.
TEST_F(StagedFilesTest, AJournalFromElsewhereIsToldAndLeft)
{
    using leftcommit::OldLine;
    fs::create_directories(dir + "/outside");
    const std::string victim = dir + "/outside/victim.txt";
    Put(victim, "the operator's");
    std::string genuineMark;
    {
        // A mark this user's program made, for another folder.
        std::string stage;
        int fd = -1;
        ASSERT_TRUE(MakeHeldFolder(dir + "/outside", ".quorra-run.", &stage, &fd));
        genuineMark = Contents(stage + "/#quorra-folder");
        RemoveHeldFolder(fd, stage);
    }
    const std::string job = dir + "/job";
    const std::string stage = job + "/.quorra-run.Zq81xw";
    const std::string oldMark = "quorra private folder 2049:1234\nprocess 1\n";
    const struct {
        const char* name;
        std::string mark;
        std::vector<OldLine> lines;
    } cases[] = {
        {"an empty mark, a name with ..", "", {{"M", stage, stage + "/payload", "../outside/victim.txt", ""}}},
        {"a mark of an older version, a full name", oldMark, {{"M", stage, stage + "/payload", victim, ""}}},
        {"a copied mark, a removal", genuineMark, {{"R", stage, "", victim, ""}}},
        {"a made-up stage", "", {{"M", dir + "/nowhere", stage + "/payload", victim, ""}}},
        {"kept equal to its name", "", {{"M", stage, stage + "/payload", victim, victim}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(job);
        fs::create_directories(job);
        Put(job + "/DEMO.zep", "the job's");
        leftcommit::MakeStage(stage, {{"#quorra-folder", k.mark},
                                      {"#quorra-journal", leftcommit::OldJournal(k.lines)},
                                      {"payload", "the hidden payload"}});
        const auto before = leftcommit::Tree(dir);
        std::vector<std::string> notes;
        std::string refused = SettleLeftCommits(job + "/DEMO.zep", &notes);
        EXPECT_NE(refused.find("The folder '" + job + "' holds a commit a run left unsettled"), std::string::npos)
            << refused;
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("The folder '" + job + "' holds a commit's journal '" + stage +
                                "/#quorra-journal' that no program of this user wrote"),
                  std::string::npos)
            << notes[0];
        StagedFiles files;
        std::string why;
        EXPECT_FALSE(files.Hold(job, &why));
        EXPECT_EQ(errno, ENOTRECOVERABLE);
        EXPECT_EQ(why, refused);
        EXPECT_EQ(leftcommit::Tree(dir), before) << "nothing read or written";
    }
    // A journal that is this user's (its proof made with the user's key)
    // still reaches no name outside its folder.
    fs::remove_all(job);
    fs::create_directories(job);
    std::string own;
    int fd = -1;
    ASSERT_TRUE(MakeHeldFolder(job, ".quorra-run.", &own, &fd));
    ::close(fd);
    const std::string ownName = fs::path(own).filename().string();
    for (const std::string& to : {std::string("../outside/victim.txt"), victim, std::string("..")}) {
        CommitJournal j;
        j.run = "r";
        j.folders.push_back({ownName, job, 0, 0});
        CommitJournal::Line l{};
        l.kind = 'M';
        l.from = "payload";
        l.to = to;
        j.lines.push_back(l);
        std::string text = JournalText(j, ownName);
        ASSERT_FALSE(text.empty());
        CommitJournal read;
        EXPECT_EQ(ReadJournalText(text, ownName, &read), JournalState::NOT_OURS) << to;
        l.to = "DEMO.zep";
        j.lines[0] = l;
        EXPECT_EQ(ReadJournalText(JournalText(j, ownName), ownName, &read), JournalState::PROVEN);
        // Proven for its own private folder only.
        EXPECT_EQ(ReadJournalText(JournalText(j, ownName), ".quorra-run.other1", &read), JournalState::NOT_OURS);
        Put(own + "/#quorra-journal", text);
        Put(own + "/payload", "the hidden payload");
        EXPECT_FALSE(SettleLeftCommits(job).empty());
        EXPECT_EQ(Contents(victim), "the operator's");
    }
    EXPECT_EQ(Contents(victim), "the operator's");
}

// A commit left half done (killed between its renames) in a tree of two
// folders that was moved as a whole is finished where the folders are now;
// one whose other folder cannot be found, and one copied (its files are no
// longer the run's by identity), are told and refused, left as they are.
TEST_F(StagedFilesTest, ALeftCommitBelongsToTheFolderThatHoldsIt)
{
    const char* kinds[] = {"moved", "copied", "other folder gone"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        fs::remove_all(dir);
        const std::string was = dir + "/was", is = dir + "/is";
        fs::create_directories(was + "/one");
        fs::create_directories(was + "/two");
        Put(was + "/one/a", "old a");
        Put(was + "/two/b", "old b");
        ASSERT_TRUE(leftcommit::LeaveCommit({{was + "/one/a", "new a"}, {was + "/two/b", "new b"}}));
        ASSERT_TRUE(leftcommit::UndoRename(was + "/two", "b", "old b"));
        if (std::string(kind) == "copied")
            ASSERT_EQ(std::system(("cp -a '" + was + "' '" + is + "'").c_str()), 0);
        else
            fs::rename(was, is);
        if (std::string(kind) == "other folder gone")
            fs::rename(is + "/two", dir + "/elsewhere");
        const auto before = leftcommit::Tree(dir);
        std::vector<std::string> notes;
        std::string refused = SettleLeftCommits(is + "/one", &notes);
        ASSERT_EQ(notes.size(), 1u);
        if (std::string(kind) == "moved") {
            EXPECT_EQ(refused, "");
            EXPECT_NE(notes[0].find("its commit was finished now: " + is + "/two/b, " + is + "/one/a"),
                      std::string::npos)
                << notes[0];
            EXPECT_EQ(Snapshot(is + "/one"), (std::map<std::string, std::string>{{"a", "new a"}}));
            EXPECT_EQ(Snapshot(is + "/two"), (std::map<std::string, std::string>{{"b", "new b"}}));
            continue;
        }
        EXPECT_NE(refused, "");
        EXPECT_NE(notes[0].find(std::string(kind) == "copied" ? "which was copied or moved to another file system"
                                                               : "also changed the folder '" + was + "/two'"),
                  std::string::npos)
            << notes[0];
        EXPECT_EQ(leftcommit::Tree(dir), before);
    }
}

// A journal as the build before wrote it names the report folder through
// the table's folder ("p/job/../rep", the run started in p/job with its
// reports in ../rep). It is read as "p/rep": the set is finished once p/job
// moved into a subfolder since, and a copy of the whole tree settles its
// own two folders and changes no file of the tree it was copied from.
TEST_F(StagedFilesTest, AJournalNamingAFolderThroughAnotherIsReadAsTheUserLaidThemOut)
{
    for (const char* kind : {"the table's folder moved into a subfolder", "the whole tree copied"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(dir);
        const std::string p = dir + "/p", job = p + "/job", rep = p + "/rep";
        fs::create_directories(job);
        fs::create_directories(rep);
        Put(job + "/a", "old a");
        Put(rep + "/b", "old b");
        ASSERT_TRUE(leftcommit::LeaveCommit({{job + "/a", "new a"}, {job + "/../rep/b", "new b"}}));
        ASSERT_TRUE(leftcommit::UndoRename(rep, "b", "old b"));   // killed before b went in place
        int named = 0;
        for (const std::string& folder : {job, rep}) {
            const std::string stage = leftcommit::StageIn(folder);
            const std::string name = fs::path(stage).filename().string();
            CommitJournal j;
            ASSERT_EQ(ReadJournalText(leftcommit::Text(stage + "/#quorra-journal"), name, &j), JournalState::PROVEN);
            for (CommitJournal::Folder& f : j.folders)
                if (f.path == rep) {
                    f.path = job + "/../rep";
                    ++named;
                }
            leftcommit::Put(stage + "/#quorra-journal", JournalText(j, name));
        }
        ASSERT_EQ(named, 2);
        std::vector<std::string> notes;
        if (std::string(kind) == "the whole tree copied") {
            const std::string p2 = dir + "/p2";
            ASSERT_EQ(std::system(("cp -a '" + p + "' '" + p2 + "'").c_str()), 0);
            const auto original = leftcommit::Tree(p);
            EXPECT_EQ(SettleLeftCommitsAsOwn(p2 + "/job", &notes), "");
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("its commit was finished now: " + p2 + "/job/a, " + p2 + "/rep/b."),
                      std::string::npos)
                << notes[0];
            EXPECT_EQ(notes[0].find("is a copy"), std::string::npos) << notes[0];
            EXPECT_EQ(Snapshot(p2 + "/job"), (std::map<std::string, std::string>{{"a", "new a"}}));
            EXPECT_EQ(Snapshot(p2 + "/rep"), (std::map<std::string, std::string>{{"b", "new b"}}));
            EXPECT_EQ(leftcommit::Tree(p), original);
            continue;
        }
        fs::create_directories(p + "/old");
        fs::rename(job, p + "/old/job");
        EXPECT_EQ(SettleLeftCommits(p + "/old/job", &notes), "");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("its commit was finished now: " + p + "/old/job/a, " + rep + "/b."), std::string::npos)
            << notes[0];
        EXPECT_EQ(Snapshot(p + "/old/job"), (std::map<std::string, std::string>{{"a", "new a"}}));
        EXPECT_EQ(Snapshot(rep), (std::map<std::string, std::string>{{"b", "new b"}}));
    }
}

// A take-back keeps what the user did since the kill: a new file edited in
// place is the user's, and the set stays unsettled with every file kept (a
// take-back around it would leave a mix, and lose its earlier file); a new
// file deleted has its earlier one put back. (The set goes back because
// another of its new files is lost.)
TEST_F(StagedFilesTest, ATakeBackKeepsTheUsersEditAndPutsBackWhatTheUserDeleted)
{
    const struct {
        const char* name;
        bool edit;
        const char* b;   // what b holds after
    } cases[] = {{"b edited in place", true, "new b, edited"}, {"b deleted", false, "old b"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(dir);
        fs::create_directories(dir + "/one");
        Put(dir + "/one/a", "old a");
        Put(dir + "/one/b", "old b");
        ASSERT_TRUE(leftcommit::LeaveCommit({{dir + "/one/a", "new a"}, {dir + "/one/b", "new b"},
                                             {dir + "/one/c", "new c"}}));
        ::unlink((dir + "/one/c").c_str());   // lost: the set goes back
        if (k.edit) {
            std::ofstream(dir + "/one/b", std::ios::binary | std::ios::app) << ", edited";
        } else {
            ::unlink((dir + "/one/b").c_str());
        }
        std::vector<std::string> notes;
        const auto before = leftcommit::Tree(dir);
        std::string refused = SettleLeftCommits(dir + "/one", &notes);
        ASSERT_EQ(notes.size(), 1u);
        if (k.edit) {
            EXPECT_NE(refused, "");
            EXPECT_EQ(leftcommit::Tree(dir), before);
            EXPECT_NE(notes[0].find(dir + "/one/b changed since (an edit"), std::string::npos) << notes[0];
            EXPECT_NE(notes[0].find("'" + dir + "/one/c' has no file (nor had one before the run), the run's file "
                                    "went in place and is not kept apart"),
                      std::string::npos)
                << notes[0];
            continue;
        }
        EXPECT_EQ(refused, "");
        EXPECT_EQ(Snapshot(dir + "/one"), (std::map<std::string, std::string>{{"a", "old a"}, {"b", k.b}}));
        EXPECT_NE(notes[0].find("its commit was taken back now"), std::string::npos) << notes[0];
    }
}


// Two programs meeting one journal: while one process holds the commit (it
// is putting it in place, or settling it), another is refused the folder,
// told which process holds it; once that one is gone, the next settles it.
TEST_F(StagedFilesTest, ACommitInAnotherProcesssHandsRefusesTheFolder)
{
    fs::create_directories(dir + "/one");
    Put(dir + "/one/a", "old a");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        StagedFiles files;
        if (!files.Hold(dir + "/one"))
            _exit(1);
        Put(files.Where(dir + "/one/a", StagedFiles::WRITE), "new a");
        CommitSet set;
        files.Plan(set);
        if (!set.Apply(nullptr, nullptr, true) || write(ready[1], "x", 1) != 1)
            _exit(1);
        pause();   // a data source's commit that takes its time
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::vector<std::string> notes;
    std::string refused = SettleLeftCommits(dir + "/one/a", &notes);
    EXPECT_NE(refused.find("holds a commit that process " + std::to_string(pid) + " ("), std::string::npos) << refused;
    EXPECT_NE(refused.find("is putting in place or settling now"), std::string::npos) << refused;
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(Contents(dir + "/one/a"), "new a");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Killed before what it waited for decided (nothing to ask): the
    // next takes it back.
    EXPECT_EQ(SettleLeftCommits(dir + "/one/a", &notes), "");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("its commit was taken back now"), std::string::npos) << notes[0];
    EXPECT_EQ(Contents(dir + "/one/a"), "old a");
    close(ready[0]);
    close(ready[1]);
}

// The settings folder of a test's own for the key, put back afterwards.
class ConfigHome {
public:
    explicit ConfigHome(const std::string& folder)
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        saved_ = had_ ? old : "";
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ConfigHome() { had_ ? ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }

private:
    bool had_;
    std::string saved_;
};

// A shared job folder with the set-group-ID bit gives every hidden folder
// made in it mode 02700: the user's own commit left there is settled all
// the same, and folders a kill left empty (or with an empty mark) before
// they were marked go with the next hold; a folder of the user's own
// holding the user's files stays.
TEST_F(StagedFilesTest, ASetGroupIdFolderIsServedAsAnyOther)
{
    ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
    Put(dir + "/a", "old a");
    Put(dir + "/b", "old b");
    ASSERT_TRUE(leftcommit::LeaveCommit({{dir + "/a", "new a"}, {dir + "/b", "new b"}}));
    ASSERT_TRUE(leftcommit::UndoRename(dir, "b", "old b"));
    struct stat st;
    ASSERT_EQ(::stat(leftcommit::StageIn(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02700u);
    std::vector<std::string> notes;
    EXPECT_EQ(SettleLeftCommits(dir, &notes), "");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("its commit was finished now"), std::string::npos) << notes[0];
    EXPECT_EQ(Snapshot(dir), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}}));

    ASSERT_EQ(::mkdir((dir + "/.quorra-run.Empty1").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/.quorra-run.Empty2").c_str(), 0700), 0);
    Put(dir + "/.quorra-run.Empty2/#quorra-folder", "");
    ASSERT_EQ(::mkdir((dir + "/.quorra-run.Mine12").c_str(), 0700), 0);
    Put(dir + "/.quorra-run.Mine12/mine", "the user's");
    {
        StagedFiles next;
        ASSERT_TRUE(next.Hold(dir));
    }
    EXPECT_EQ(Snapshot(dir), (std::map<std::string, std::string>{
                                 {"a", "new a"}, {"b", "new b"}, {".quorra-run.Mine12", "<folder>"}}));
}

// A commit of the user's own left in a folder of the user's alone, that
// the key no longer proves (deleted or changed since, or the programs run
// with another settings folder) or whose folder was copied since, is
// refused and left as it is: the note names each file it keeps and where
// it belongs, and the way to settle it on purpose, never the folder's
// removal. Settled so, the set is whole and nothing is lost.
TEST_F(StagedFilesTest, AUsersCommitTheProgramsCannotProveIsSettledOnPurpose)
{
    const char* kinds[] = {"key deleted", "key changed", "another settings folder", "folder copied"};
    int n = 0;
    for (const std::string kind : kinds) {
        SCOPED_TRACE(kind);
        const std::string settings = dir + "/settings" + std::to_string(++n);
        ConfigHome home(settings);
        std::string job = dir + "/job" + std::to_string(n);
        fs::create_directories(job);
        Put(job + "/a", "old a");
        Put(job + "/b", "old b");
        ASSERT_TRUE(leftcommit::LeaveCommit({{job + "/a", "new a"}, {job + "/b", "new b"}}));
        ASSERT_TRUE(leftcommit::UndoRename(job, "b", "old b"));
        const std::string key = settings + "/quorra/commit.key";
        std::string keyNow = key;
        if (kind == "key deleted") {
            ASSERT_EQ(::unlink(key.c_str()), 0);
        } else if (kind == "key changed") {
            Put(key, std::string(64, 'e'));
        } else if (kind == "another settings folder") {
            keyNow = dir + "/other" + std::to_string(n) + "/quorra/commit.key";
            ::setenv("XDG_CONFIG_HOME", (dir + "/other" + std::to_string(n)).c_str(), 1);
        } else {
            ASSERT_EQ(std::system(("cp -a '" + job + "' '" + job + "copy'").c_str()), 0);
            job += "copy";
        }
        const std::string stage = leftcommit::StageIn(job);
        const auto before = leftcommit::Tree(job);
        std::vector<std::string> notes;
        EXPECT_NE(SettleLeftCommits(job, &notes), "");
        ASSERT_EQ(notes.size(), 1u);
        if (kind == "folder copied")
            EXPECT_NE(notes[0].find("which was copied or moved to another file system since"), std::string::npos)
                << notes[0];
        else
            EXPECT_NE(notes[0].find("The folder '" + job + "' holds a commit's journal '" + stage +
                                    "/#quorra-journal', in a folder of this user's, that the key '" + keyNow +
                                    "' does not prove"),
                      std::string::npos)
                << notes[0];
        if (kind != "folder copied") {
            for (const std::string& kept : {" (the earlier " + job + "/a)", " (the earlier " + job + "/b)",
                                            stage + "/b (the run's new " + job + "/b)"})
                EXPECT_NE(notes[0].find(kept), std::string::npos) << kept << "\n" << notes[0];
        }
        EXPECT_NE(notes[0].find("settle it where it is now, keeping every file: zepsplit --settle '" + job + "'"),
                  std::string::npos)
            << notes[0];
        EXPECT_EQ(notes[0].find("remove the folder"), std::string::npos) << notes[0];
        EXPECT_EQ(leftcommit::Tree(job), before) << "nothing read or written";

        notes.clear();
        EXPECT_EQ(SettleLeftCommitsAsOwn(job, &notes), "");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("its commit was finished now"), std::string::npos) << notes[0];
        EXPECT_EQ(Snapshot(job), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}}));
    }
}

// Every state of the key and its folder that leaves no key to use is told
// by the key's own name, its reason and what to do; nothing is made in the
// job folder and its files stay as they were. With neither XDG_CONFIG_HOME
// nor HOME the settings lie in the home folder the account names, never at
// the file system's root.
TEST_F(StagedFilesTest, KeyFaultsNameTheKeyAndKeepEveryFile)
{
    const std::string valid(64, 'a');
    enum Kind { FILE_, LINK, FOLDER, SETTINGS_A_FILE };
    const struct {
        const char* name;
        Kind kind;
        std::string bytes;
        mode_t mode;
        uid_t owner;          // 0: this user
        std::string reason;   // after the key's name
    } cases[] = {
        {"readable by others", FILE_, valid, 0644, 0,
         "may be read or changed by others (mode 0644): make it this user's alone (chmod 600 '"},
        {"readable by the group", FILE_, valid, 0640, 0, "may be read or changed by others (mode 0640)"},
        {"a symbolic link", LINK, valid, 0600, 0, "is a symbolic link: move it away"},
        {"a folder", FOLDER, "", 0700, 0, "is a folder"},
        {"three bytes", FILE_, "abc", 0600, 0, "holds no key (3 bytes)"},
        {"another user's", FILE_, valid, 0600, 65534, "belongs to another user (" + UserName(65534) + ")"},
        {"the settings folder a file", SETTINGS_A_FILE, "x", 0600, 0, "cannot be made in '"},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.owner != 0 && ::geteuid() != 0)
            continue;
        const std::string settings = dir + "/k" + std::to_string(++n);
        const std::string quorra = settings + "/quorra";
        const std::string key = quorra + "/commit.key";
        fs::create_directories(quorra);
        const std::string file = k.kind == LINK ? quorra + "/real" : k.kind == SETTINGS_A_FILE ? quorra : key;
        if (k.kind == SETTINGS_A_FILE)
            fs::remove(quorra);
        if (k.kind == FOLDER) {
            ASSERT_EQ(::mkdir(key.c_str(), k.mode), 0);
        } else {
            Put(file, k.bytes);
            ASSERT_EQ(::chmod(file.c_str(), k.mode), 0);
        }
        if (k.kind == LINK) {
            ASSERT_EQ(::symlink("real", key.c_str()), 0);
        }
        if (k.owner != 0) {
            ASSERT_EQ(::chown(file.c_str(), k.owner, k.owner), 0);
        }
        ConfigHome home(settings);
        const std::string job = dir + "/job" + std::to_string(n);
        fs::create_directories(job);
        Put(job + "/DEMO.zep", "the earlier");
        std::string said = KeyFault();
        EXPECT_EQ(said.rfind("The key '" + key + "' that proves this user's commits " + k.reason, 0), 0u) << said;
        StagedFiles files;
        std::string why;
        EXPECT_FALSE(files.Hold(job, &why));
        EXPECT_EQ(errno, ENOTRECOVERABLE);
        EXPECT_NE(why.find(said), std::string::npos) << why;
        EXPECT_EQ(Snapshot(job), (std::map<std::string, std::string>{{"DEMO.zep", "the earlier"}}));
    }

    const char* savedHome = std::getenv("HOME");
    std::string keptHome = savedHome != nullptr ? savedHome : "";
    ConfigHome none(dir);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(UserConfigHome(), std::string(pw->pw_dir) + "/.config");
    EXPECT_EQ(KeyFilePath(), std::string(pw->pw_dir) + "/.config/quorra/commit.key");
    if (savedHome != nullptr)
        ::setenv("HOME", keptHome.c_str(), 1);
}

// A program that stays open uses the key as the settings folder holds it
// now: the key moved away and made anew by another program (as a refused
// key's message advises), rewritten, deleted or opened to others after the
// program first used it. Else the open program goes on proving its commits
// with a key no other program has, and they cannot be settled.
TEST_F(StagedFilesTest, AKeyChangedWhileAProgramIsOpenIsTheOneItUsesFromThen)
{
    // The proof as an independent reader computes it: HMAC-SHA256 keyed by
    // the key file's text.
    auto reference = [](const std::string& keyFile, const std::string& text) {
        std::string cmd = "python3 -c 'import hmac,hashlib,sys; "
                          "print(hmac.new(open(sys.argv[1],\"rb\").read(), sys.argv[2].encode(), "
                          "hashlib.sha256).hexdigest())' '" +
                          keyFile + "' '" + text + "'";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[128];
            while (std::fgets(buf, sizeof buf, p) != nullptr)
                out += buf;
            ::pclose(p);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    };
    const std::string other(64, 'b');
    struct Case {
        const char* name;
        std::function<void(const std::string& key)> change;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const std::string&) {}, false},
        {"moved away, another made anew",
         [&](const std::string& key) {
             ASSERT_EQ(::rename(key.c_str(), (key + ".old").c_str()), 0);
             Put(key + ".new", other);
             ASSERT_EQ(::chmod((key + ".new").c_str(), 0600), 0);
             ASSERT_EQ(::rename((key + ".new").c_str(), key.c_str()), 0);
         },
         false},
        {"rewritten in place",
         [&](const std::string& key) {
             int fd = ::open(key.c_str(), O_WRONLY | O_TRUNC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
             ::close(fd);
         },
         false},
        {"deleted (a new one is made)", [](const std::string& key) { ASSERT_EQ(::unlink(key.c_str()), 0); },
         false},
        {"opened to others", [](const std::string& key) { ASSERT_EQ(::chmod(key.c_str(), 0644), 0); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = dir + "/open" + std::to_string(++n);
        ConfigHome home(settings);
        const std::string key = settings + "/quorra/commit.key";
        const std::string first = ProofOf("folder\njob");
        ASSERT_EQ(first, reference(key, "folder\njob"));
        c.change(key);
        const std::string now = ProofOf("folder\njob");
        if (c.refused) {
            EXPECT_EQ(now, "");
            EXPECT_NE(KeyFault().find("may be read or changed by others (mode 0644)"), std::string::npos)
                << KeyFault();
            continue;
        }
        EXPECT_EQ(now, reference(key, "folder\njob"));
        EXPECT_EQ(now == first, std::string(c.name) == "unchanged");
        EXPECT_TRUE(IsProofOf(now, "folder\njob"));
    }
}

// A hidden folder of a run of another user (a job folder a group shares)
// may hold that user's commit left half done: every reader refuses the
// folder, names that folder and its owner and who settles it, and reads
// and writes nothing there.
TEST_F(StagedFilesTest, AnotherUsersLeftFolderIsRefusedNamingItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    Put(dir + "/DEMO.zep", "the earlier");
    const std::string stage = dir + "/.quorra-run.Xy12ab";
    ASSERT_EQ(::mkdir(stage.c_str(), 0700), 0);
    Put(stage + "/#quorra-journal", "another user's");
    ASSERT_EQ(::chown(stage.c_str(), 65534, 65534), 0);
    const auto before = leftcommit::Tree(dir);
    const std::string user = UserName(65534);
    std::vector<std::string> notes;
    std::string refused = SettleLeftCommits(dir + "/DEMO.zep", &notes);
    EXPECT_EQ(refused, "The folder '" + dir + "' holds '" + stage + "', a folder of the runs of user " + user +
                           ", which only that user's programs may settle: it may hold a commit that run left half "
                           "done, and no file of that folder is read or written. User " +
                           user + "'s next program in this folder settles it.");
    StagedFiles files;
    std::string why;
    EXPECT_FALSE(files.Hold(dir, &why));
    EXPECT_EQ(errno, ENOTRECOVERABLE);
    EXPECT_EQ(why, refused);
    EXPECT_EQ(leftcommit::Tree(dir), before);
}

// A program killed after it settled a left commit and before it said so
// leaves the journal marked settled: the next program says how it was
// settled, and removes what is left.
TEST_F(StagedFilesTest, ASettledCommitNotYetToldIsToldByTheNext)
{
    for (char flag : {'3', '4'}) {
        SCOPED_TRACE(flag);
        Put(dir + "/a", "old a");
        ASSERT_TRUE(leftcommit::LeaveCommit({{dir + "/a", "new a"}}));
        const std::string stage = leftcommit::StageIn(dir);
        const std::string name = fs::path(stage).filename().string();
        CommitJournal j;
        ASSERT_EQ(ReadJournalText(leftcommit::Text(stage + "/#quorra-journal"), name, &j), JournalState::PROVEN);
        j.flag = flag;
        Put(stage + "/#quorra-journal", JournalText(j, name));
        std::vector<std::string> notes;
        EXPECT_EQ(SettleLeftCommits(dir, &notes), "");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(std::string("its commit was ") + (flag == '3' ? "finished" : "taken back") +
                                " by a program that ended before it could say so: " + dir + "/a."),
                  std::string::npos)
            << notes[0];
        EXPECT_EQ(leftcommit::StageIn(dir), "");
    }
}

// A private folder whose removal was killed part way goes with the user's
// next program, also one that only reads (it settles the folder first):
// killed after the journal went, the mark is still there; a folder that
// programs which removed the mark early left with kept files only goes as
// well. One that may still be needed (a journal without its mark) stays.
TEST_F(StagedFilesTest, AFolderWhoseRemovalWasKilledGoesWithTheNextProgram)
{
    const struct {
        const char* name;
        std::vector<const char*> removed;   // from the private folder
        bool stays;
    } cases[] = {
        {"killed after the journal", {"#quorra-journal"}, false},
        {"killed after the journal and the new file", {"#quorra-journal", "b"}, false},
        {"killed after the mark, as earlier programs could be", {"#quorra-journal", "#quorra-folder", "b"}, false},
        {"a journal whose mark is gone", {"#quorra-folder"}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        Put(dir + "/a", "old a");
        Put(dir + "/b", "old b");
        ASSERT_TRUE(leftcommit::LeaveCommit({{dir + "/a", "new a"}, {dir + "/b", "new b"}}));
        ASSERT_TRUE(leftcommit::UndoRename(dir, "b", "old b"));
        const std::string stage = leftcommit::StageIn(dir);
        for (const char* name : k.removed)
            ASSERT_EQ(::unlink((stage + "/" + name).c_str()), 0) << name;
        const auto before = leftcommit::Tree(dir);
        std::vector<std::string> notes;
        std::string refused = SettleLeftCommits(dir + "/a", &notes);
        if (k.stays) {
            EXPECT_NE(refused, "");
            EXPECT_EQ(leftcommit::Tree(dir), before);
        } else {
            EXPECT_EQ(refused, "");
            EXPECT_TRUE(notes.empty());
            EXPECT_EQ(leftcommit::StageIn(dir), "");
        }
    }
}

// A journal as the programs before this one wrote it (version 4: no
// record of the files' contents), proven with the user's key as they
// proved it.
std::string JournalWithoutContents(const CommitJournal& j, const std::string& stageName)
{
    std::string text;
    auto field = [&](const std::string& f) {
        text += f;
        text += '\0';
    };
    auto number = [&](long long n) { field(std::to_string(n)); };
    field("quorra-commit-4");
    field(j.holder);
    field(std::string(1, j.flag));
    field(j.question);
    field(j.run);
    number(static_cast<long long>(j.folders.size()));
    for (const CommitJournal::Folder& f : j.folders) {
        field(f.stage);
        field(f.path);
        number(static_cast<long long>(f.dev));
        number(static_cast<long long>(f.ino));
    }
    number(static_cast<long long>(j.lines.size()));
    for (const CommitJournal::Line& l : j.lines) {
        field(std::string(1, l.kind));
        number(static_cast<long long>(l.folder));
        field(l.from);
        field(l.to);
        field(l.kept);
        for (long long n : {static_cast<long long>(l.dev), static_cast<long long>(l.ino), l.size, l.time,
                            static_cast<long long>(l.oldDev), static_cast<long long>(l.oldIno), l.oldSize, l.oldTime})
            number(n);
    }
    field("end");
    field(ProofOf("journal\n" + stageName + "\n" + text));
    return text;
}

// A commit left with a journal of the programs before this one is settled
// as they settled it: in place by its files' identities, in a copy that
// kept their times to the nanosecond by their sizes and times, and in any
// copy by the contents of the files its private folder keeps; a file that
// went in place and cannot be told is refused with every file kept, saying
// where each is, until the user puts its earlier file back. The journals
// this program writes settle any such copy by the contents.
TEST_F(StagedFilesTest, AJournalWithoutContentsIsSettledWhereItCanBeTold)
{
    const struct {
        const char* name;
        const char* copy;   // "": in place
        bool withoutContents;
        bool settles;
    } cases[] = {
        {"earlier journal, in place", "", true, true},
        {"earlier journal, cp -a", "cp -a", true, true},
        {"earlier journal, cp -r", "cp -r", true, false},
        {"this program's journal, cp -r", "cp -r", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(dir);
        fs::create_directories(dir + "/job");
        const std::string job = dir + "/job";
        Put(job + "/a", "old a");
        Put(job + "/b", "old b");
        ASSERT_TRUE(leftcommit::LeaveCommit({{job + "/a", "new a"}, {job + "/b", "new b"}}));
        ASSERT_TRUE(leftcommit::UndoRename(job, "b", "old b"));
        const std::string stage = leftcommit::StageIn(job);
        const std::string name = fs::path(stage).filename().string();
        if (k.withoutContents) {
            CommitJournal j;
            ASSERT_EQ(ReadJournalText(Contents(stage + "/#quorra-journal"), name, &j), JournalState::PROVEN);
            Put(stage + "/#quorra-journal", JournalWithoutContents(j, name));
        }
        std::string folder = job;
        if (k.copy[0] != '\0') {
            folder = dir + "/copy";
            ASSERT_EQ(std::system((std::string(k.copy) + " '" + job + "' '" + folder + "'").c_str()), 0);
        }
        const auto before = leftcommit::Tree(folder);
        std::vector<std::string> notes;
        std::string refused = SettleLeftCommitsAsOwn(folder, &notes);
        ASSERT_EQ(notes.size(), 1u);
        if (k.settles) {
            EXPECT_EQ(refused, "") << notes[0];
            EXPECT_NE(notes[0].find("its commit was finished now"), std::string::npos) << notes[0];
            EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}}));
            continue;
        }
        EXPECT_NE(refused, "");
        EXPECT_EQ(leftcommit::Tree(folder).size(), before.size());
        const std::string copyStage = leftcommit::StageIn(folder);
        EXPECT_NE(notes[0].find("'" + folder + "/a' holds another file, the run's file went in place and is not kept "
                                "apart, its earlier file is '" + copyStage + "/#quorra-old."),
                  std::string::npos)
            << notes[0];
        EXPECT_NE(notes[0].find("'" + folder + "/b' holds its earlier file"), std::string::npos) << notes[0];
        // The earlier file put back by hand, as the note tells: the set goes
        // back whole.
        for (const auto& e : fs::directory_iterator(copyStage)) {
            if (Contents(e.path().string()) == "old a") {
                ASSERT_EQ(::rename(e.path().c_str(), (folder + "/a").c_str()), 0);
            }
        }
        notes.clear();
        EXPECT_EQ(SettleLeftCommitsAsOwn(folder, &notes), "");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("its commit was taken back now"), std::string::npos) << notes[0];
        EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"a", "old a"}, {"b", "old b"}}));
    }
}

} // namespace

namespace {

// What `work` says, run in a child process as the user `uid` of the group
// `gid` (umask 077, settings of its own in `settings`): "hung" when it is
// still going after ten seconds.
std::string AsUser(uid_t uid, gid_t gid, const std::string& settings, const std::function<std::string()>& work)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::alarm(10);
        ::umask(077);
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
            ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1) != 0)
            ::_exit(1);
        std::string said = work();
        ssize_t n = ::write(out[1], said.data(), said.size());
        ::_exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? "hung" : said;
}

} // namespace

// Two users of one group share a job folder with the set-group-ID bit.
// What user B puts at a name user A's work writes (a lock's hidden name or
// an output's) that is no file of A's own is refused at once, with what it
// is and whose: B's FIFO, symbolic link or device at the lock's name holds
// no lock, and the table is not written without one; B's FIFO (with a
// reader), device or link at an output's name takes none of A's bytes. A's
// own FIFO is written in place while a program reads it, and refused, not
// waited on, while none does.
TEST_F(StagedFilesTest, WhatAnotherUserPutsAtTheWorksNamesIsRefusedAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    const gid_t group = 4242;
    const uid_t userA = 4321, userB = 4322;
    ASSERT_EQ(::chown(dir.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
    const std::string settings = dir + "/settingsA";
    ASSERT_EQ(::mkdir(settings.c_str(), 0700), 0);
    ASSERT_EQ(::chown(settings.c_str(), userA, group), 0);
    enum Kind { FIFO, LINK, DEVICE };
    const struct {
        const char* name;
        Kind kind;
        uid_t owner;
        bool lock;          // at the lock's name of table.csv, else at DEMO.zep
        bool read;          // a FIFO this process reads
        std::string says;   // "" where the name is written
    } cases[] = {
        {"B's FIFO at a lock's name", FIFO, userB, true, false, "is a FIFO (named pipe) of user uid 4322"},
        {"B's link at a lock's name", LINK, userB, true, false, "is a symbolic link of user uid 4322"},
        {"B's device at a lock's name", DEVICE, userB, true, false, "is a character device of user uid 4322"},
        {"B's FIFO at an output's name", FIFO, userB, false, true, "is a FIFO (named pipe) of user uid 4322"},
        {"B's device at an output's name", DEVICE, userB, false, false, "is a character device of user uid 4322"},
        {"B's link at an output's name", LINK, userB, false, false,
         "it is a symbolic link of user uid 4322, which is not followed"},
        {"A's FIFO that nobody reads", FIFO, userA, false, false, "is a FIFO (named pipe) that no program reads"},
        {"A's FIFO with a reader", FIFO, userA, false, true, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string name = dir + (k.lock ? "/.table.csv.lock" : "/DEMO.zep");
        const std::string target = dir + "/B's file";
        Put(target, "B's");
        ASSERT_EQ(::chown(target.c_str(), userB, group), 0);
        if (k.kind == FIFO) {
            ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
        } else if (k.kind == LINK) {
            ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
        } else {
            ASSERT_EQ(::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        }
        ASSERT_EQ(::lchown(name.c_str(), k.owner, group), 0);
        // The reader, where there is one, is this process: what it gets
        // is what was written into the pipe.
        int reader = k.read ? ::open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const auto start = std::chrono::steady_clock::now();
        std::string said = AsUser(userA, group, settings, [&]() -> std::string {
            if (k.lock) {
                TableLock lock;
                std::string holder;
                errno = 0;
                bool held = lock.Take(dir + "/table.csv", &holder);
                return held ? "held" : std::to_string(errno) + " " + holder;
            }
            StagedFiles files;
            if (!files.Hold(dir))
                return "not held";
            std::string where = files.Where(dir + "/DEMO.zep", StagedFiles::WRITE);
            if (where.empty())
                return std::to_string(errno) + " " + files.Refusal();
            FILE* f = std::fopen(where.c_str(), "w");
            bool written = f != nullptr && std::fputs("A's", f) >= 0 && std::fclose(f) == 0;
            return written ? "written" : "not written";
        });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        std::string got;
        char buf[64];
        for (ssize_t n; reader >= 0 && (n = ::read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        if (k.says.empty()) {
            EXPECT_EQ(said, "written");
            EXPECT_EQ(got, "A's");
        } else {
            EXPECT_EQ(said.rfind(std::to_string(k.owner == userA ? ENXIO : k.lock ? EPERM : EACCES) + " ", 0), 0u)
                << said;
            EXPECT_NE(said.find(k.says), std::string::npos) << said;
            EXPECT_EQ(got, "");
        }
        EXPECT_EQ(Contents(target), "B's");
        if (reader >= 0)
            ::close(reader);
        ::unlink(name.c_str());
        ::unlink(target.c_str());
    }
}

// A writer killed while it holds a table (outside any commit, so no
// journal names the table) leaves the table's lock file: the next program
// that settles the folder removes it, as it removes the run's hidden
// folders, but not a lock a living writer holds, nor a file of that form
// that no writer of this program made.
TEST_F(StagedFilesTest, ALockAKilledWriterLeftGoesWithTheNextProgram)
{
    for (const char* table : {"killed.csv", "held.csv", "other.csv"})
        Put(dir + "/" + table, "a,b\r\n");
    pid_t pid = ::fork();
    if (pid == 0) {
        TableLock lock;
        ::_exit(lock.Take(dir + "/killed.csv") ? 0 : 1);   // ended without letting go
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TableLock held;
    ASSERT_TRUE(held.Take(dir + "/held.csv"));
    Put(dir + "/.other.csv.lock", "another program's");
    Put(dir + "/.gone.csv.lock", "");
    ASSERT_TRUE(fs::exists(dir + "/.killed.csv.lock"));
    EXPECT_EQ(SettleLeftCommits(dir), "");
    EXPECT_FALSE(fs::exists(dir + "/.killed.csv.lock"));
    EXPECT_TRUE(fs::exists(dir + "/.held.csv.lock"));
    EXPECT_TRUE(fs::exists(dir + "/.other.csv.lock"));
    EXPECT_TRUE(fs::exists(dir + "/.gone.csv.lock"));
}

namespace {

// The two folders of a set (a table's and its reports'), either of them
// renamed by its user in the moment after each rename of the commit: the
// set goes in place whole where the folder is now, nothing left beside
// it. And where the next rename then fails, every file already replaced
// is put back where the folder is now: the earlier set whole, nothing
// lost and nothing left.
TEST_F(StagedFilesTest, AFolderRenamedWhileItsSetGoesInPlaceLosesNothing)
{
    const std::string p = dir + "/p";
    const std::map<std::string, std::string> jobBefore{{"sorted.csv", "old table"}};
    const std::map<std::string, std::string> repBefore{{"DEMO.zep", "old zep"}, {"Manifest.txt", "old manifest"}};
    const std::map<std::string, std::string> jobAfter{{"sorted.csv", "new table"}};
    const std::map<std::string, std::string> repAfter{
        {"DEMO.zep", "new zep"}, {"Manifest.txt", "new manifest"}, {"DEMO.prd", "new prd"}};
    int cases = 0;
    for (const char* moved : {"job", "rep"}) {
        for (bool nextFails : {false, true}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(moved) + " renamed after rename " + std::to_string(n) +
                             (nextFails ? ", the next rename failing" : ""));
                fs::remove_all(p);
                fs::create_directories(p + "/job");
                fs::create_directories(p + "/rep");
                for (const auto& f : jobBefore)
                    Put(p + "/job/" + f.first, f.second);
                for (const auto& f : repBefore)
                    Put(p + "/rep/" + f.first, f.second);
                StagedFiles files;
                ASSERT_TRUE(files.Hold(p + "/job"));
                ASSERT_TRUE(files.Hold(p + "/rep"));
                for (const auto& f : jobAfter)
                    Put(files.Where(p + "/job/" + f.first, StagedFiles::WRITE), f.second);
                for (const auto& f : repAfter)
                    Put(files.Where(p + "/rep/" + f.first, StagedFiles::WRITE), f.second);
                const std::string from = p + "/" + moved, to = from + ".x";
                g_afterRename = [&](int at) {
                    if (at == n)
                        MoveAside(from, to);
                };
                g_beforeRename = [&](int at) { return nextFails && at == n + 1 ? EIO : 0; };
                std::string failed, unrestored;
                bool put = files.Commit(&failed, &unrestored);
                int renames = g_renames;
                Disarm();
                files.Release();
                if (renames < n)
                    break;   // no rename left to move the folder after
                ++cases;
                const std::string job = p + (std::string(moved) == "job" ? "/job.x" : "/job");
                const std::string rep = p + (std::string(moved) == "rep" ? "/rep.x" : "/rep");
                if (!nextFails || renames == n) {
                    EXPECT_TRUE(put) << failed << ": " << std::strerror(errno);
                    EXPECT_EQ(Snapshot(job), jobAfter);
                    EXPECT_EQ(Snapshot(rep), repAfter);
                } else {
                    EXPECT_FALSE(put);
                    EXPECT_EQ(unrestored, "");
                    EXPECT_EQ(Snapshot(job), jobBefore);
                    EXPECT_EQ(Snapshot(rep), repBefore);
                }
                EXPECT_EQ(Snapshot(p).size(), 2u);
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GE(cases, 12);
}

// Generated sets (fixed seed): one to three folders, each with one to four
// files, new or replacing an earlier one; one folder renamed by its user
// after a rename of the commit chosen at random, and sometimes a later
// rename failing. Each folder, where it is now, holds exactly the new set
// when the commit went through, exactly the earlier one when it did not
// (a model of the files, not the code's own account), and nothing beside.
TEST_F(StagedFilesTest, GeneratedSetsWithAFolderRenamedMidCommitLoseNothing)
{
    std::mt19937 random(127);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int through = 0, back = 0;
    for (int c = 0; c < 300; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const std::string p = dir + "/g";
        fs::remove_all(p);
        const int folders = 1 + below(3);
        std::vector<std::map<std::string, std::string>> before(folders), after(folders);
        int files = 0;
        for (int f = 0; f < folders; ++f) {
            fs::create_directories(p + "/f" + std::to_string(f));
            for (int i = 0, n = 1 + below(4); i < n; ++i, ++files) {
                std::string name = "file" + std::to_string(i);
                if (below(3) != 0)
                    before[f][name] = "earlier " + std::to_string(c) + "/" + std::to_string(f) + "/" + name;
                after[f][name] = "new " + std::to_string(c) + "/" + std::to_string(f) + "/" + name;
            }
            for (const auto& e : before[f])
                Put(p + "/f" + std::to_string(f) + "/" + e.first, e.second);
        }
        StagedFiles set;
        for (int f = 0; f < folders; ++f)
            ASSERT_TRUE(set.Hold(p + "/f" + std::to_string(f)));
        for (int f = 0; f < folders; ++f)
            for (const auto& e : after[f])
                Put(set.Where(p + "/f" + std::to_string(f) + "/" + e.first, StagedFiles::WRITE), e.second);
        const int moved = below(folders), at = 1 + below(files), fails = below(2) != 0 ? at + 1 + below(files) : 0;
        const std::string from = p + "/f" + std::to_string(moved), to = p + "/moved";
        g_afterRename = [&](int n) {
            if (n == at)
                MoveAside(from, to);
        };
        g_beforeRename = [&](int n) { return n == fails ? EIO : 0; };
        bool put = set.Commit();
        const bool wasMoved = g_renames >= at;
        Disarm();
        set.Release();
        for (int f = 0; f < folders; ++f) {
            std::string now = f == moved && wasMoved ? to : p + "/f" + std::to_string(f);
            EXPECT_EQ(Snapshot(now), put ? after[f] : before[f]) << now;
        }
        (put ? through : back) += 1;
        if (HasFailure())
            break;
    }
    // Both ends were met many times.
    EXPECT_GT(through, 30);
    EXPECT_GT(back, 30);
}

// A left commit (its table in place, two report files still to go) whose
// settle cannot rename (an I/O error, a folder it may not write into, a
// file system mounted read-only) at its first or second finishing rename:
// the commit is left as it stands, refused and told, never taken back, so
// that every file of the run stays; the next settle, once the folder takes
// renames, finishes it whole.
TEST_F(StagedFilesTest, ASettleWhoseRenameFailsLeavesTheCommitForLater)
{
    SetCommitNotes([](const std::string& text) { g_note = text; });
    const struct {
        int at;
        int error;
    } cases[] = {{1, EIO}, {2, EIO}, {1, EACCES}, {2, EACCES}, {1, EROFS}, {2, EROFS}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rename " + std::to_string(c.at) + " of the settle fails: " + std::strerror(c.error));
        fs::remove_all(dir);
        fs::create_directories(dir + "/one");
        fs::create_directories(dir + "/two");
        Put(dir + "/one/a", "old a");
        Put(dir + "/two/b", "old b");
        Put(dir + "/two/c", "old c");
        LeaveCommit(dir);
        // Killed once a (the table) went in place.
        ASSERT_TRUE(leftcommit::UndoRename(dir + "/two", "b", "old b"));
        ASSERT_TRUE(leftcommit::UndoRename(dir + "/two", "c", "old c"));
        const auto before = leftcommit::Tree(dir);
        g_note.clear();
        g_beforeRename = [&](int n) { return n == c.at ? c.error : 0; };
        std::string refused = SettleLeftCommits(dir + "/one");
        Disarm();
        EXPECT_NE(refused.find("holds a commit a run left unsettled"), std::string::npos) << refused;
        const std::string failed = dir + "/two/" + (c.at == 1 ? "b" : "c");
        EXPECT_NE(g_note.find("its commit cannot be finished now: '" + failed + "' cannot be put in place (" +
                              std::strerror(c.error) + "). No file was taken back or removed"),
                  std::string::npos)
            << g_note;
        EXPECT_EQ(Contents(dir + "/one/a"), "new a");
        if (c.at == 1) {
            EXPECT_EQ(leftcommit::Tree(dir), before);
        }
        // Then the folder takes renames again: settled whole, by a program
        // of either folder.
        g_note.clear();
        EXPECT_EQ(SettleLeftCommits(dir + "/two"), "");
        EXPECT_NE(g_note.find("its commit was finished now: "), std::string::npos) << g_note;
        EXPECT_EQ(Snapshot(dir + "/one"), (std::map<std::string, std::string>{{"a", "new a"}}));
        EXPECT_EQ(Snapshot(dir + "/two"), (std::map<std::string, std::string>{{"b", "new b"}, {"c", "new c"}}));
        if (HasFailure())
            break;
    }
    SetCommitNotes(nullptr);
}

// Every entry under `folder`, hidden ones too, with its mode, size, time
// to the nanosecond and bytes: what a program that changes nothing there
// leaves exactly as it was.
std::map<std::string, std::string> Stats(const std::string& folder)
{
    std::map<std::string, std::string> all;
    for (const auto& f : leftcommit::Tree(folder)) {
        struct stat st{};
        ::lstat((folder + "/" + f.first).c_str(), &st);
        all[f.first] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                       (S_ISDIR(st.st_mode) ? std::string() : f.second);
    }
    return all;
}

// A set of two folders, p/job (its table) and p/rep (its reports), left by
// a process killed once the table went in place, its report still to go.
void LeaveTwoFolderSet(const std::string& p)
{
    fs::create_directories(p + "/job");
    fs::create_directories(p + "/rep");
    Put(p + "/job/sorted.csv", "old table");
    Put(p + "/rep/DEMO.zep", "old zep");
    ASSERT_TRUE(leftcommit::LeaveCommit({{p + "/job/sorted.csv", "new table"}, {p + "/rep/DEMO.zep", "new zep"}}));
    ASSERT_TRUE(leftcommit::UndoRename(p + "/rep", "DEMO.zep", "old zep"));
}

// A copy settles its own tree and changes nothing of the one it was copied
// from while that one still holds the commit: a copy of the table's folder
// beside it (sharing the report folder) leaves the original table folder's
// files, hidden ones and their modes and times as they were; a copy of the
// whole tree settled through a link beside the original ("p/job2" leading
// to "../p2/job") finishes its own tree and leaves the original tree as it
// was.
TEST_F(StagedFilesTest, ACopysSettleChangesNothingOfTheTreeItWasCopiedFrom)
{
    const std::string p = dir + "/p", p2 = dir + "/p2";
    const std::map<std::string, std::string> jobAfter{{"sorted.csv", "new table"}},
        repAfter{{"DEMO.zep", "new zep"}};
    {
        SCOPED_TRACE("the table's folder copied beside it");
        LeaveTwoFolderSet(p);
        ASSERT_EQ(std::system(("cp -a '" + p + "/job' '" + p + "/job2'").c_str()), 0);
        const auto original = Stats(p + "/job");
        std::vector<std::string> notes;
        EXPECT_EQ(SettleLeftCommitsAsOwn(p + "/job2", &notes), "");
        EXPECT_EQ(Snapshot(p + "/job2"), jobAfter);
        EXPECT_EQ(Snapshot(p + "/rep"), repAfter);
        EXPECT_EQ(Stats(p + "/job"), original);
        // The original follows the way its report folder went.
        EXPECT_EQ(SettleLeftCommits(p + "/job"), "");
        EXPECT_EQ(Snapshot(p + "/job"), jobAfter);
    }
    {
        SCOPED_TRACE("the whole tree copied, settled through a link");
        fs::remove_all(p);
        LeaveTwoFolderSet(p);
        ASSERT_EQ(std::system(("cp -a '" + p + "' '" + p2 + "'").c_str()), 0);
        ASSERT_EQ(::symlink("../p2/job", (p + "/job2").c_str()), 0);
        const auto original = Stats(p);
        std::vector<std::string> notes;
        EXPECT_EQ(SettleLeftCommitsAsOwn(p + "/job2", &notes), "") << (notes.empty() ? "" : notes[0]);
        EXPECT_EQ(Stats(p), original);
        EXPECT_EQ(Snapshot(p2 + "/job"), jobAfter);
        EXPECT_EQ(Snapshot(p2 + "/rep"), repAfter);
        // And the copy's report folder, settled on its own, reaches no
        // file of the original either.
        EXPECT_EQ(SettleLeftCommitsAsOwn(p2 + "/rep", &notes), "");
        EXPECT_EQ(Stats(p), original);
    }
}

// A set whose table folder was moved on its own (renamed, or into a
// subfolder) after the kill, and a program started in that folder that
// meets the report folder first (the split reads its report files before
// its table): it settles the set from there, both folders whole. From
// elsewhere the report folder is refused, naming where it looked.
TEST_F(StagedFilesTest, ASetIsSettledFromTheMovedFolderAProgramStandsIn)
{
    const std::string p = dir + "/p";
    const struct {
        const char* name;
        std::string moveTo;
    } cases[] = {{"renamed", p + "/job-b"}, {"moved into a subfolder", p + "/old/job"}};
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(p);
        LeaveTwoFolderSet(p);
        fs::create_directories(fs::path(c.moveTo).parent_path());
        fs::rename(p + "/job", c.moveTo);
        const auto before = leftcommit::Tree(p);
        std::vector<std::string> notes;
        EXPECT_NE(SettleLeftCommits(p + "/rep", &notes), "");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("which cannot be found now: it was looked for at '" + p + "/job'"), std::string::npos)
            << notes[0];
        EXPECT_EQ(leftcommit::Tree(p), before);
        ASSERT_EQ(::chdir(c.moveTo.c_str()), 0);
        notes.clear();
        std::string refused = SettleLeftCommits(p + "/rep", &notes);
        ASSERT_EQ(::chdir(here), 0);
        EXPECT_EQ(refused, "");
        EXPECT_EQ(Snapshot(c.moveTo), (std::map<std::string, std::string>{{"sorted.csv", "new table"}}));
        EXPECT_EQ(Snapshot(p + "/rep"), (std::map<std::string, std::string>{{"DEMO.zep", "new zep"}}));
    }
}

// A journal changed by hand in one folder of a set: a program of the other
// folder says that journal is not as its run wrote it (not that the folder
// cannot be found), and moves nothing.
TEST_F(StagedFilesTest, AJournalChangedByHandIsToldSoFromTheOtherFolder)
{
    const std::string p = dir + "/p";
    LeaveTwoFolderSet(p);
    const std::string journal = leftcommit::StageIn(p + "/job") + "/#quorra-journal";
    std::string text = Contents(journal);
    size_t at = text.find("sorted.csv");
    ASSERT_NE(at, std::string::npos);
    text[at] = 'S';
    Put(journal, text);
    const auto before = leftcommit::Tree(p);
    std::vector<std::string> notes;
    EXPECT_NE(SettleLeftCommits(p + "/rep", &notes), "");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("also changed the folder '" + p + "/job', whose journal '" + journal +
                            "' is not as its run wrote it"),
              std::string::npos)
        << notes[0];
    EXPECT_EQ(notes[0].find("cannot be found"), std::string::npos) << notes[0];
    EXPECT_EQ(leftcommit::Tree(p), before);
}

// What another user left under the name of a hidden folder of runs is
// named as what it is: an empty folder as empty, which may be removed; a
// link as a link, never followed. Every program refuses the folder and
// changes nothing there.
TEST_F(StagedFilesTest, AnotherUsersEmptyFolderOrLinkAtARunFoldersNameIsNamedSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder and a link of another user";
    const std::string user = UserName(65534);
    const std::string stage = dir + "/.quorra-run.abcdef";
    fs::create_directories(dir + "/elsewhere/.quorra-run.abcdef");
    Put(dir + "/elsewhere/.quorra-run.abcdef/#quorra-journal", "another user's");
    const struct {
        const char* name;
        bool link;
        std::string said;
    } cases[] = {
        {"an empty folder", false,
         "The folder '" + dir + "' holds '" + stage + "', an empty folder of user " + user +
             " under the name of a hidden folder of runs: it holds no commit and no file, and no file of that folder "
             "is read or written while it is there. It may be removed: rmdir '" + stage + "'"},
        {"a link", true,
         "The folder '" + dir + "' holds '" + stage + "', a symbolic link of user " + user +
             " (to 'elsewhere/.quorra-run.abcdef') where the programs keep a hidden folder of their runs: it is not "
             "followed, and no file of that folder is read or written while it is there (once checked, remove the "
             "link '" + stage + "')."},
    };
    Put(dir + "/DEMO.zep", "the earlier");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stage);
        if (c.link) {
            ASSERT_EQ(::symlink("elsewhere/.quorra-run.abcdef", stage.c_str()), 0);
            ASSERT_EQ(::lchown(stage.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(::mkdir(stage.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(stage.c_str(), 0755), 0);
            ASSERT_EQ(::chown(stage.c_str(), 65534, 65534), 0);
        }
        const auto before = leftcommit::Tree(dir);
        EXPECT_EQ(SettleLeftCommits(dir + "/DEMO.zep"), c.said);
        StagedFiles files;
        std::string why;
        EXPECT_FALSE(files.Hold(dir, &why));
        EXPECT_EQ(why, c.said);
        EXPECT_EQ(leftcommit::Tree(dir), before);
    }
}

// A lock held all along is found while other programs lock and unlock at
// full speed: the system's list of locks, made a page at a time, can lose
// a line between two pages in one read.
TEST_F(StagedFilesTest, AHeldLockIsFoundWhileOthersLockAndUnlock)
{
    std::string held = dir + "/held";
    int fd = ::open(held.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The names are made before the programs start: a child of a process
    // with threads does only what is safe there.
    constexpr int kPrograms = 4, kLocks = 40;
    std::vector<std::string> names;
    for (int i = 0; i < kPrograms * kLocks; ++i)
        names.push_back(dir + "/other" + std::to_string(i));
    std::vector<pid_t> others;
    for (int p = 0; p < kPrograms; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fds[kLocks];
            for (;;) {
                for (int i = 0; i < kLocks; ++i) {
                    fds[i] = ::open(names[static_cast<size_t>(p * kLocks + i)].c_str(), O_RDONLY | O_CREAT, 0600);
                    ::flock(fds[i], LOCK_EX);
                }
                for (int i = 0; i < kLocks; ++i)
                    ::close(fds[i]);
            }
        }
        others.push_back(pid);
    }
    int missed = 0;
    for (int i = 0; i < 1000; ++i)
        if (LockHolderOf(fd, true) != static_cast<long>(::getpid()))
            ++missed;
    for (pid_t pid : others) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fd);
    EXPECT_EQ(missed, 0);
}

} // namespace
