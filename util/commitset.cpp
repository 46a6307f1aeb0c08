#include "util/commitset.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/heldfolder.h"
#include "util/replacefile.h"

namespace {

constexpr const char kJournalName[] = "#quorra-journal";
constexpr const char kKeptPrefix[] = "#quorra-old.";
constexpr const char kJournalHead[] = "quorra-commit-1";
constexpr const char kJournalEnd[] = "end";

const char kFinished[] = "A run (%s) ended while it put its files in place; its commit was finished now: %s.";
const char kTakenBack[] = "A run (%s) ended while it put its files in place; its commit was taken back now, every "
                          "file is as before that run: %s.";

void (*g_note)(const std::string&) = nullptr;

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether the file or folder carries a flag that refuses every change of
// its name (immutable, append only).
bool fixedByFlags(const std::string& path, bool folder)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    int flags = 0;
    bool fixed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    ::close(fd);
    return fixed;
}

// Whether the name `to` can be replaced or removed: false with errno set
// where the rename would be refused.
bool canReplace(const std::string& to)
{
    std::string folder = FolderOfPath(to);
    struct stat fs, st;
    if (::stat(folder.c_str(), &fs) != 0)
        return false;
    if (fixedByFlags(folder, true)) {
        errno = EPERM;
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    if (::lstat(to.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    uid_t me = ::geteuid();
    // In a sticky folder only the file's or the folder's owner may replace it.
    if ((fs.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && fs.st_uid != me) {
        errno = EPERM;
        return false;
    }
    if (S_ISREG(st.st_mode) && fixedByFlags(to, false)) {
        errno = EPERM;
        return false;
    }
    return true;
}

// A second name for the file `path` in `stage`, as `kept`.
bool keep(const std::string& path, const std::string& kept)
{
    ::unlink(kept.c_str());
    if (::link(path.c_str(), kept.c_str()) == 0)
        return true;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && CopyFileTo(path, kept);
}

void joinName(std::string* list, const std::string& name)
{
    *list += (list->empty() ? "" : ", ") + name;
}

// ---- the journal: text fields, each ended by a NUL.

struct Journal {
    std::string holder;
    bool awaitsMore = false;
    struct Line {
        bool move;
        std::string stage, from, to, kept;
        dev_t dev;
        ino_t ino;
    };
    std::vector<Line> lines;
};

bool readJournal(const std::string& path, Journal* j)
{
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr)
        return false;
    std::vector<std::string> fields(1);
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\0')
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(c);
    }
    std::fclose(f);
    fields.pop_back();   // after the last NUL
    // A journal the process did not finish writing records no commit.
    if (fields.size() < 5 || fields[0] != kJournalHead || fields.back() != kJournalEnd)
        return false;
    j->holder = fields[1];
    j->awaitsMore = fields[2] == "1";
    size_t n = std::strtoul(fields[3].c_str(), nullptr, 10);
    if (fields.size() != 5 + n * 7)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const std::string* l = &fields[4 + i * 7];
        j->lines.push_back({l[0] == "M", l[1], l[2], l[3], l[4], static_cast<dev_t>(std::strtoull(l[5].c_str(), nullptr, 10)),
                            static_cast<ino_t>(std::strtoull(l[6].c_str(), nullptr, 10))});
    }
    return true;
}

} // namespace

CommitSet::~CommitSet()
{
    if (applied_)
        Finish();
}

void CommitSet::Move(const std::string& stage, const std::string& from, const std::string& to)
{
    Entry e;
    e.move = true;
    e.stage = stage;
    e.from = from;
    e.to = to;
    entries_.push_back(e);
}

void CommitSet::Remove(const std::string& stage, const std::string& to)
{
    Entry e;
    e.move = false;
    e.stage = stage;
    e.to = to;
    entries_.push_back(e);
}

std::vector<std::string> CommitSet::stages() const
{
    std::vector<std::string> all;
    for (const Entry& e : entries_)
        if (std::find(all.begin(), all.end(), e.stage) == all.end())
            all.push_back(e.stage);
    return all;
}

bool CommitSet::Apply(std::string* failed, std::string* unrestored, bool awaitsMore)
{
    auto fail = [&](const std::string& name) {
        int err = errno;
        if (failed != nullptr)
            *failed = name;
        std::string back = TakeBack();
        if (unrestored != nullptr)
            *unrestored = back;
        errno = err;
        return false;
    };
    applied_ = true;
    // Every name first: nothing moves while one of them cannot.
    for (Entry& e : entries_) {
        struct stat st;
        errno = 0;
        if (e.move && (::stat(e.from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            return fail(e.to);
        if (!canReplace(e.to))
            return fail(e.to);
        if (e.move) {
            e.dev = st.st_dev;
            e.ino = st.st_ino;
            struct stat folder;
            if (::stat(FolderOfPath(e.to).c_str(), &folder) == 0 && folder.st_dev != st.st_dev) {
                errno = EXDEV;
                return fail(e.to);
            }
        }
    }
    // The old files stay reachable until the set stands; the new ones are
    // on disk, each with the mode of the file it replaces.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        struct stat old;
        bool had = ::lstat(e.to.c_str(), &old) == 0;
        if (had) {
            e.kept = e.stage + "/" + kKeptPrefix + std::to_string(i);
            if (!keep(e.to, e.kept)) {
                e.kept.clear();
                return fail(e.to);
            }
        }
        if (e.move && (!SyncPath(e.from, O_RDONLY) ||
                       (had && S_ISREG(old.st_mode) && ::chmod(e.from.c_str(), old.st_mode & 07777) != 0)))
            return fail(e.to);
    }
    if (entries_.empty())
        return true;
    // The journal, whole and on disk in every private folder of the set,
    // before the first rename.
    std::string text;
    auto field = [&](const std::string& f) {
        text += f;
        text += '\0';
    };
    field(kJournalHead);
    std::string holder = HolderOfFolder(entries_.front().stage);
    while (!holder.empty() && holder.back() == '\n')
        holder.pop_back();
    field(holder);
    field(awaitsMore ? "1" : "0");
    field(std::to_string(entries_.size()));
    for (const Entry& e : entries_) {
        field(e.move ? "M" : "R");
        field(e.stage);
        field(e.from);
        field(e.to);
        field(e.kept);
        field(std::to_string(e.dev));
        field(std::to_string(e.ino));
    }
    field(kJournalEnd);
    for (const std::string& stage : stages()) {
        bool made = false;
        std::string journal = stage + "/" + kJournalName;
        if (!WriteNewFile(journal, text.data(), text.size(), true, &made) || !SyncPath(journal, O_RDONLY) ||
            !SyncPath(stage, O_RDONLY | O_DIRECTORY))
            return fail(entries_.front().to);
    }
    for (Entry& e : entries_) {
        if (e.move ? std::rename(e.from.c_str(), e.to.c_str()) != 0
                   : (::unlink(e.to.c_str()) != 0 && errno != ENOENT))
            return fail(e.to);
        e.done = true;
    }
    std::vector<std::string> folders;
    for (const Entry& e : entries_)
        if (std::find(folders.begin(), folders.end(), FolderOfPath(e.to)) == folders.end())
            folders.push_back(FolderOfPath(e.to));
    for (const std::string& folder : folders)
        SyncPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

std::string CommitSet::TakeBack()
{
    std::string unrestored;
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (!e->done)
            continue;
        bool back;
        if (!e->kept.empty()) {
            back = std::rename(e->kept.c_str(), e->to.c_str()) == 0;
        } else {
            // A name the set made new goes again, if it is still the set's.
            struct stat st;
            back = ::lstat(e->to.c_str(), &st) != 0 || st.st_ino != e->ino || ::unlink(e->to.c_str()) == 0;
        }
        if (back)
            e->done = false;
        else
            joinName(&unrestored, e->to);
    }
    Finish();
    return unrestored;
}

void CommitSet::dropJournals()
{
    for (const std::string& stage : stages())
        ::unlink((stage + "/" + kJournalName).c_str());
}

void CommitSet::Finish()
{
    if (!applied_)
        return;
    applied_ = false;
    dropJournals();
    for (const Entry& e : entries_)
        if (!e.kept.empty())
            ::unlink(e.kept.c_str());
}

bool HasCommitJournal(const std::string& stage)
{
    return exists(stage + "/" + kJournalName);
}

void RecoverCommit(const std::string& stage)
{
    Journal j;
    if (!readJournal(stage + "/" + kJournalName, &j)) {
        // Written only in part: no rename was made yet.
        int fd = -1;
        if (IsLeftFolder(stage, &fd))
            RemoveHeldFolder(fd, stage);
        return;
    }
    // Every private folder of the set must be left over, and every folder
    // it changes free of other processes' work.
    std::vector<std::string> stagesOf;
    std::vector<std::pair<std::string, int>> left;
    std::vector<FolderLock> locks;
    auto release = [&] {
        for (const auto& s : left)
            ::close(s.second);
    };
    for (const Journal::Line& l : j.lines) {
        if (std::find(stagesOf.begin(), stagesOf.end(), l.stage) == stagesOf.end()) {
            stagesOf.push_back(l.stage);
            int fd = -1;
            if (exists(l.stage)) {
                if (!IsLeftFolder(l.stage, &fd)) {
                    release();
                    return;
                }
                left.emplace_back(l.stage, fd);
            }
        }
        FolderLock lock;
        if (!lock.Take(FolderOfPath(l.to))) {
            release();
            return;
        }
        locks.push_back(std::move(lock));
    }
    // Where the set stands: a new file is in place (its own inode under
    // the name), still to go (in its private folder), or lost.
    bool lost = false;
    std::vector<bool> done(j.lines.size());
    for (size_t i = 0; i < j.lines.size(); ++i) {
        const Journal::Line& l = j.lines[i];
        struct stat st;
        bool there = ::lstat(l.to.c_str(), &st) == 0;
        if (l.move) {
            done[i] = there && st.st_dev == l.dev && st.st_ino == l.ino;
            lost = lost || (!done[i] && !exists(l.from));
        } else {
            done[i] = !there;
        }
    }
    std::string names;
    bool forward = !lost && !j.awaitsMore;
    if (forward) {
        for (size_t i = 0; i < j.lines.size() && forward; ++i) {
            const Journal::Line& l = j.lines[i];
            if (!done[i] && (l.move ? std::rename(l.from.c_str(), l.to.c_str()) != 0
                                    : (::unlink(l.to.c_str()) != 0 && errno != ENOENT)))
                forward = false;
            else
                done[i] = true;
        }
    }
    for (size_t i = j.lines.size(); i-- > 0;) {
        const Journal::Line& l = j.lines[i];
        if (forward) {
            joinName(&names, l.to);
            continue;
        }
        if (!done[i])
            continue;
        if (!l.kept.empty() ? std::rename(l.kept.c_str(), l.to.c_str()) == 0 : ::unlink(l.to.c_str()) == 0)
            joinName(&names, l.to);
    }
    for (const std::string& folder : stagesOf)
        SyncPath(FolderOfPath(folder), O_RDONLY | O_DIRECTORY);
    for (const auto& s : left)
        RemoveHeldFolder(s.second, s.first);
    if (g_note != nullptr) {
        char buf[8192];
        std::snprintf(buf, sizeof buf, forward ? kFinished : kTakenBack, j.holder.c_str(),
                      names.empty() ? "no file" : names.c_str());
        g_note(buf);
    }
}

void SetCommitNotes(void (*note)(const std::string& text))
{
    g_note = note;
}
