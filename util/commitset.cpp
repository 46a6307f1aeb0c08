#include "util/commitset.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/heldfolder.h"
#include "util/replacefile.h"
#include "util/tablelock.h"

namespace {

constexpr const char kJournalName[] = "#quorra-journal";
constexpr const char kKeptPrefix[] = "#quorra-old.";
// Version 1 journals lack what each name held before, version 2 the data
// source's question; they are still read.
constexpr const char kJournalHead1[] = "quorra-commit-1";
constexpr const char kJournalHead2[] = "quorra-commit-2";
constexpr const char kJournalHead[] = "quorra-commit-3";
// The journal's flag: the set stands once its files are in place; a data
// source decides; it goes back whatever a source says.
constexpr char kForward = '0', kSourceDecides = '1', kBack = '2';
constexpr const char kJournalEnd[] = "end";

const char kFinished[] = "A run (%s) ended while it put its files in place; its commit was finished now: %s.";
const char kTakenBack[] = "A run (%s) ended while it put its files in place; its commit was taken back now, every "
                          "file is as before that run: %s.";
const char kReplacedSince[] = "A run (%s) ended while it put its files in place; a later run has replaced %s since: "
                              "its commit was taken back now, without touching the later files (%s put back).";
const char kNotTakenBack[] = "A run (%s) left a commit that is to be taken back; %s could not be put back: the "
                             "commit's journal and the earlier files stay for the next program in that folder.";
const char kUndecided[] = "A run (%s) ended between putting its files in place and the end of its data source's "
                          "commit, and whether that commit went through cannot be told now: %s. Its files stay as "
                          "it put them in place, with its journal: the next program in this folder that can ask the "
                          "data source finishes or takes back the commit (to keep the files as they are, remove "
                          "the folder '%s').";
const char kNotOnDisk[] = "A run (%s) ended while it put its files in place; its commit was %s now (%s), but the "
                          "folder '%s' could not put it on disk: %s. The commit's journal stays.";

void (*g_note)(const std::string&) = nullptr;
SourceDecider g_decider = nullptr;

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
    // The set is to be taken back (something outside decides, or a
    // take-back did not end); `decides`: a data source decides, asked by
    // `question`.
    bool back = false;
    bool decides = false;
    std::string question;
    bool hasOld = false;   // each line says what its name held before
    struct Line {
        char kind;
        std::string stage, from, to, kept;
        dev_t dev;
        ino_t ino;
        dev_t oldDev = 0;
        ino_t oldIno = 0;
        long long oldSize = 0, oldTime = 0;
    };
    std::vector<Line> lines;
};

unsigned long long number(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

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
    if (fields.size() < 5 ||
        (fields[0] != kJournalHead && fields[0] != kJournalHead2 && fields[0] != kJournalHead1) ||
        fields.back() != kJournalEnd)
        return false;
    j->hasOld = fields[0] != kJournalHead1;
    size_t width = j->hasOld ? 11 : 7;
    j->holder = fields[1];
    j->back = fields[2] != std::string(1, kForward);
    // From version 3 on the data source's question follows the flag.
    size_t at = 3;
    if (fields[0] == kJournalHead) {
        j->question = fields[at++];
        j->decides = fields[2] == std::string(1, kSourceDecides) && !j->question.empty();
    }
    if (fields.size() < at + 2)
        return false;
    size_t n = std::strtoul(fields[at].c_str(), nullptr, 10);
    if (fields.size() != at + 2 + n * width)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const std::string* l = &fields[at + 1 + i * width];
        Journal::Line line{l[0].empty() ? 'R' : l[0][0], l[1], l[2], l[3], l[4], static_cast<dev_t>(number(l[5])),
                           static_cast<ino_t>(number(l[6]))};
        if (j->hasOld) {
            line.oldDev = static_cast<dev_t>(number(l[7]));
            line.oldIno = static_cast<ino_t>(number(l[8]));
            line.oldSize = static_cast<long long>(number(l[9]));
            line.oldTime = static_cast<long long>(number(l[10]));
        }
        j->lines.push_back(line);
    }
    return true;
}

long long timeOf(const struct stat& st)
{
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Puts the names of `folder` on disk: false with errno set when the disk
// refuses. A folder this process may not open for reading (one it may only
// write into) and a file system that keeps no folder on disk of its own
// (fsync refused as not supported) are taken as they are.
bool folderOnDisk(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == EOPNOTSUPP;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Marks the journal `path` in place as one of a set to take back, whatever
// a data source says: its flag, the third field, becomes kBack. Written in
// place, so that it holds also where no rename goes through any more.
bool markBack(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[8192];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    const char* first = n > 0 ? static_cast<const char*>(std::memchr(head, '\0', static_cast<size_t>(n))) : nullptr;
    const char* second = first != nullptr ? static_cast<const char*>(
                                                std::memchr(first + 1, '\0', static_cast<size_t>(head + n - first - 1)))
                                          : nullptr;
    bool marked = second != nullptr && second + 1 < head + n &&
                  ::pwrite(fd, &kBack, 1, static_cast<off_t>(second + 1 - head)) == 1 && ::fsync(fd) == 0;
    ::close(fd);
    return marked;
}

// Whether `st` is the very file `dev`/`ino`, unchanged in size and time.
bool sameFile(const struct stat& st, dev_t dev, ino_t ino, long long size, long long time)
{
    return st.st_dev == dev && st.st_ino == ino && static_cast<long long>(st.st_size) == size && timeOf(st) == time;
}

} // namespace

CommitSet::~CommitSet()
{
    if (applied_)
        Finish();
}

void CommitSet::add(char kind, const std::string& stage, const std::string& from, const std::string& to)
{
    Entry e;
    e.kind = kind;
    e.stage = stage;
    e.from = from;
    e.to = to;
    entries_.push_back(e);
}

void CommitSet::Move(const std::string& stage, const std::string& from, const std::string& to)
{
    add('M', stage, from, to);
}

void CommitSet::Remove(const std::string& stage, const std::string& to)
{
    add('R', stage, std::string(), to);
}

void CommitSet::MovedFrom(const std::string& stage, const std::string& source)
{
    add('S', stage, std::string(), source);
}

std::vector<std::string> CommitSet::stages() const
{
    std::vector<std::string> all;
    for (const Entry& e : entries_)
        if (std::find(all.begin(), all.end(), e.stage) == all.end())
            all.push_back(e.stage);
    return all;
}

// The journal, whole and on disk in every private folder of the set; with
// `back` it says that the set is to be taken back unless it is finished.
bool CommitSet::writeJournals(bool back)
{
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
    field(std::string(1, back ? kSourceDecides : kForward));
    field(question_);
    field(std::to_string(entries_.size()));
    for (const Entry& e : entries_) {
        field(std::string(1, e.kind));
        field(e.stage);
        field(e.from);
        field(e.to);
        field(e.kept);
        field(std::to_string(e.dev));
        field(std::to_string(e.ino));
        field(std::to_string(e.oldDev));
        field(std::to_string(e.oldIno));
        field(std::to_string(e.oldSize));
        field(std::to_string(e.oldTime));
    }
    field(kJournalEnd);
    for (const std::string& stage : stages()) {
        bool made = false;
        std::string journal = stage + "/" + kJournalName;
        if (!WriteNewFile(journal, text.data(), text.size(), true, &made) || !SyncPath(journal, O_RDONLY) ||
            !SyncPath(stage, O_RDONLY | O_DIRECTORY))
            return false;
    }
    return true;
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
    unsynced_ = false;
    // Every name first: nothing moves while one of them cannot.
    for (Entry& e : entries_) {
        struct stat st;
        errno = 0;
        if (e.kind == 'S') {
            if (::lstat(e.to.c_str(), &st) == 0) {
                e.dev = st.st_dev;
                e.ino = st.st_ino;
                e.oldSize = st.st_size;
                e.oldTime = timeOf(st);
            }
            continue;
        }
        if (e.kind == 'M' && (::stat(e.from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            return fail(e.to);
        if (!canReplace(e.to))
            return fail(e.to);
        if (e.kind == 'M') {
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
        if (e.kind == 'S')
            continue;
        struct stat old;
        bool had = ::lstat(e.to.c_str(), &old) == 0;
        if (had) {
            e.kept = e.stage + "/" + kKeptPrefix + std::to_string(i);
            if (!keep(e.to, e.kept)) {
                e.kept.clear();
                return fail(e.to);
            }
            e.oldDev = old.st_dev;
            e.oldIno = old.st_ino;
            e.oldSize = old.st_size;
            e.oldTime = timeOf(old);
        }
        if (e.kind == 'M' && (!SyncPath(e.from, O_RDONLY) ||
                              (had && S_ISREG(old.st_mode) && ::chmod(e.from.c_str(), old.st_mode & 07777) != 0)))
            return fail(e.to);
    }
    if (entries_.empty())
        return true;
    // The journal, whole and on disk in every private folder of the set,
    // before the first rename.
    if (!writeJournals(awaitsMore))
        return fail(entries_.front().to);
    for (Entry& e : entries_) {
        if (e.kind == 'S')
            continue;
        if (e.kind == 'M' ? std::rename(e.from.c_str(), e.to.c_str()) != 0
                          : (::unlink(e.to.c_str()) != 0 && errno != ENOENT))
            return fail(e.to);
        e.done = true;
    }
    // The set stands only once the folders' new names are on disk: until
    // then the journal stays, and the next process finishes it.
    std::vector<std::string> folders;
    for (const Entry& e : entries_)
        if (e.kind != 'S' && std::find(folders.begin(), folders.end(), FolderOfPath(e.to)) == folders.end())
            folders.push_back(FolderOfPath(e.to));
    for (const std::string& folder : folders)
        if (!folderOnDisk(folder)) {
            int err = errno;
            if (failed != nullptr)
                *failed = folder;
            if (unrestored != nullptr)
                unrestored->clear();
            unsynced_ = true;
            applied_ = false;
            errno = err;
            return false;
        }
    return true;
}

std::string CommitSet::TakeBack()
{
    std::string unrestored;
    std::vector<std::string> folders;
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
        if (back) {
            e->done = false;
            if (std::find(folders.begin(), folders.end(), FolderOfPath(e->to)) == folders.end())
                folders.push_back(FolderOfPath(e->to));
        } else {
            joinName(&unrestored, e->to + (e->kept.empty() ? std::string(" (it had no earlier file)")
                                                           : " (its earlier file is kept as " + e->kept + ")"));
        }
    }
    for (const std::string& folder : folders)
        SyncPath(folder, O_RDONLY | O_DIRECTORY);
    if (unrestored.empty()) {
        Finish();
        return unrestored;
    }
    // What could not be put back waits, with the journal, for the next
    // process: it is marked as a commit to take back, never to finish.
    for (const std::string& stage : stages())
        markBack(stage + "/" + kJournalName);
    applied_ = false;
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

namespace {

// Where a name of a left commit stands: its new file in place (NEW), the
// file the journal found there (OLD), or another since (OTHER).
enum class Standing { NEW, OLD, OTHER };

Standing standingOf(const Journal& j, const Journal::Line& l)
{
    struct stat st;
    bool there = ::lstat(l.to.c_str(), &st) == 0;
    if (l.kind == 'M' && there && st.st_dev == l.dev && st.st_ino == l.ino)
        return Standing::NEW;
    if (l.kind == 'R' && !there)
        return Standing::NEW;
    if (l.kept.empty())
        return there ? Standing::OTHER : Standing::OLD;
    if (!there)
        return Standing::OTHER;
    if (j.hasOld)
        return sameFile(st, l.oldDev, l.oldIno, l.oldSize, l.oldTime) ? Standing::OLD : Standing::OTHER;
    // An older journal knows the old file only by its kept link.
    struct stat kept;
    return ::lstat(l.kept.c_str(), &kept) == 0 && kept.st_dev == st.st_dev && kept.st_ino == st.st_ino
               ? Standing::OLD
               : Standing::OTHER;
}

void note(const std::string& text, std::vector<std::string>* notes)
{
    if (g_note != nullptr)
        g_note(text);
    if (notes != nullptr)
        notes->push_back(text);
}

std::string formatted(const char* format, std::initializer_list<const char*> args)
{
    std::vector<const char*> a(args);
    a.resize(5, "");
    int n = std::snprintf(nullptr, 0, format, a[0], a[1], a[2], a[3], a[4]);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(&text[0], text.size() + 1, format, a[0], a[1], a[2], a[3], a[4]);
    return text;
}

void recoverCommit(const std::string& stage, std::vector<std::string>* notes)
{
    Journal j;
    if (!readJournal(stage + "/" + kJournalName, &j)) {
        // Written only in part: no rename was made yet.
        int fd = -1;
        if (IsLeftFolder(stage, &fd)) {
            ::unlinkat(fd, kJournalName, 0);
            RemoveHeldFolder(fd, stage);
        }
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
        if (l.kind == 'S')
            continue;
        FolderLock lock;
        if (!lock.Take(FolderOfPath(l.to))) {
            release();
            return;
        }
        locks.push_back(std::move(lock));
    }
    // Where the set stands: a new file is in place, still to go (in its
    // private folder), or lost; a name another run has replaced since is
    // that run's, and the set is never finished over it.
    bool lost = false;
    std::vector<Standing> standing(j.lines.size(), Standing::OLD);
    std::string replaced;
    for (size_t i = 0; i < j.lines.size(); ++i) {
        const Journal::Line& l = j.lines[i];
        if (l.kind == 'S')
            continue;
        standing[i] = standingOf(j, l);
        if (standing[i] == Standing::OTHER)
            joinName(&replaced, l.to);
        lost = lost || (l.kind == 'M' && standing[i] != Standing::NEW && !exists(l.from));
    }
    // A data source decides only a set whose files were all put in place
    // (it commits after them): whether it went through, the source says.
    bool back = j.back;
    bool allInPlace = true;
    for (size_t i = 0; i < j.lines.size(); ++i)
        allInPlace = allInPlace && (j.lines[i].kind == 'S' || standing[i] == Standing::NEW);
    if (j.decides && allInPlace) {
        std::string why = "no part of this program can ask a data source";
        SourceAnswer answer = g_decider != nullptr ? g_decider(j.question, &why) : SourceAnswer::CANNOT_TELL;
        if (answer == SourceAnswer::CANNOT_TELL) {
            release();
            note(formatted(kUndecided, {j.holder.c_str(), why.c_str(), stage.c_str()}), notes);
            return;
        }
        back = answer == SourceAnswer::NOT_COMMITTED;
    }
    bool forward = !lost && !back && replaced.empty();
    std::vector<std::string> folders;
    auto changed = [&](const std::string& to) {
        if (std::find(folders.begin(), folders.end(), FolderOfPath(to)) == folders.end())
            folders.push_back(FolderOfPath(to));
    };
    for (size_t i = 0; forward && i < j.lines.size(); ++i) {
        const Journal::Line& l = j.lines[i];
        if (l.kind == 'S' || standing[i] == Standing::NEW)
            continue;
        if (l.kind == 'M' ? std::rename(l.from.c_str(), l.to.c_str()) != 0
                          : (::unlink(l.to.c_str()) != 0 && errno != ENOENT)) {
            forward = false;
            break;
        }
        standing[i] = Standing::NEW;
        changed(l.to);
    }
    std::string names, unrestored;
    for (size_t i = j.lines.size(); i-- > 0;) {
        const Journal::Line& l = j.lines[i];
        if (l.kind == 'S')
            continue;
        if (forward) {
            joinName(&names, l.to);
            continue;
        }
        if (standing[i] != Standing::NEW)
            continue;
        changed(l.to);
        if (!l.kept.empty() ? std::rename(l.kept.c_str(), l.to.c_str()) == 0 : ::unlink(l.to.c_str()) == 0)
            joinName(&names, l.to);
        else
            joinName(&unrestored, l.to + (l.kept.empty() ? std::string() : " (its earlier file is kept as " + l.kept + ")"));
    }
    std::string unsynced;
    int syncError = 0;
    for (const std::string& folder : folders)
        if (!folderOnDisk(folder) && unsynced.empty()) {
            unsynced = folder;
            syncError = errno;
        }
    // The sources of the files moved in go as the moves end.
    if (forward && unsynced.empty())
        for (const Journal::Line& l : j.lines) {
            struct stat st;
            if (l.kind == 'S' && ::lstat(l.to.c_str(), &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino)
                ::unlink(l.to.c_str());
        }
    const char* holder = j.holder.c_str();
    if (!unrestored.empty()) {
        // The journal says from now on that the set goes back.
        if (!j.back || j.decides)
            for (const auto& s : left)
                markBack(s.first + "/" + kJournalName);
        release();
        note(formatted(kNotTakenBack, {holder, unrestored.c_str()}), notes);
        return;
    }
    if (!unsynced.empty()) {
        release();
        note(formatted(kNotOnDisk, {holder, forward ? "finished" : "taken back", names.empty() ? "no file" : names.c_str(),
                                    unsynced.c_str(), std::strerror(syncError)}),
             notes);
        return;
    }
    for (const auto& s : left) {
        ::unlinkat(s.second, kJournalName, 0);
        RemoveHeldFolder(s.second, s.first);
    }
    // The killed run's hold of its output table went with it; the lock
    // file it leaves goes with the rest of what it left.
    for (const Journal::Line& l : j.lines)
        if (l.kind != 'S')
            RemoveLeftLock(l.to);
    if (forward)
        note(formatted(kFinished, {holder, names.empty() ? "no file" : names.c_str()}), notes);
    else if (!replaced.empty())
        note(formatted(kReplacedSince, {holder, replaced.c_str(), names.empty() ? "no file" : names.c_str()}), notes);
    else
        note(formatted(kTakenBack, {holder, names.empty() ? "no file" : names.c_str()}), notes);
}

} // namespace

void RecoverCommit(const std::string& stage)
{
    recoverCommit(stage, nullptr);
}

std::vector<std::string> RecoverLeftCommits(const std::string& path)
{
    std::vector<std::string> notes;
    struct stat st;
    std::string folder = path.empty() ? "." : path;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        folder = FolderOfPath(folder);
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return notes;
    // A commit's journal lies in a hidden private folder of the folder.
    std::vector<std::string> journals;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.' || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)
            continue;
        std::string stage = folder + "/" + e->d_name;
        if (HasCommitJournal(stage))
            journals.push_back(stage);
    }
    ::closedir(d);
    for (const std::string& stage : journals) {
        int fd = -1;
        if (!IsLeftFolder(stage, &fd))
            continue;
        ::close(fd);
        recoverCommit(stage, &notes);
    }
    return notes;
}

void SetCommitNotes(void (*note)(const std::string& text))
{
    g_note = note;
}

void SetSourceDecider(SourceDecider decider)
{
    g_decider = decider;
}
