#include "util/commitset.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <set>
#include <linux/fs.h>
#include <nettle/sha2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/heldfolder.h"
#include "util/quietthread.h"
#include "util/replacefile.h"
#include "util/tablelock.h"

namespace {

constexpr const char kJournalName[] = "#quorra-journal";
constexpr const char kMarkName[] = "#quorra-folder";
// The journal names every file by its name within a folder of the set, and
// each folder by the private folder it holds: a folder moved as a whole is
// recovered where it is now, and no name in it leads anywhere else. Each
// copy ends with the proof (ProofOf) of its text and of the name of the
// private folder that holds it. Journals of earlier versions carry no
// proof, and so are never acted on. Since version 5 each line also records
// the contents of its files, by which a copy of the folder (whose files
// have other identities, and times cut to the second or set anew) is told
// from an edit; a version 4 journal, which programs still in use may have
// left, is read as one that records no contents.
constexpr const char kJournalHead[] = "quorra-commit-5";
constexpr const char kJournalHeadNoContents[] = "quorra-commit-4";
constexpr size_t kHashSize = 64;               // SHA-256 in hex
// The journal's flag: the set stands once its files are in place; a data
// source decides; it goes back whatever a source says; it was settled,
// finished or taken back (only its private folders are left to go, and the
// note of it, should the program that settled it have ended before it
// said so).
constexpr char kForward = '0', kSourceDecides = '1', kBack = '2', kSettled = '3', kSettledBack = '4';
constexpr const char kJournalEnd[] = "end";
constexpr size_t kProofSize = 64;              // HMAC-SHA-256 in hex
constexpr size_t kJournalLimit = 64 << 20;     // far above any set's journal

const char kFinished[] = "A run (%s) ended while it put its files in place; its commit was finished now: %s.";
const char kTakenBack[] = "A run (%s) ended while it put its files in place; its commit was taken back now, every "
                          "file is as before that run: %s.";
const char kChangedSince[] = "A run (%s) ended while it put its files in place; %s changed since (an edit, or a "
                             "copy whose files cannot be told for the run's): neither the run's set nor the earlier "
                             "one can be made whole without it, so no file was moved or removed. Where each file is: "
                             "%s. Once each of those names holds the run's file or its earlier one again, the next "
                             "program in this folder settles the commit; to keep the files as they are instead, "
                             "remove %s.";
const char kSettledUntold[] = "A run (%s) ended while it put its files in place; its commit was %s by a program that "
                              "ended before it could say so: %s.";
const char kNotFinishedNow[] = "A run (%s) ended while it put its files in place; its commit cannot be finished now: "
                               "'%s' cannot be put in place (%s). No file was taken back or removed: the run's files "
                               "not yet in place and the earlier files stay in its hidden folders, with the commit's "
                               "journal '%s', for the next program in this folder to finish once that name can be "
                               "replaced.";
const char kNotTakenBack[] = "A run (%s) left a commit that is to be taken back; %s could not be put back: the "
                             "commit's journal and the earlier files stay for the next program in that folder.";
const char kUndecided[] = "A run (%s) ended between putting its files in place and the end of its data source's "
                          "commit, and whether that commit went through cannot be told now: %s. Its files stay as "
                          "it put them in place, with its journal: the next program in this folder that can ask the "
                          "data source finishes or takes back the commit (to keep the files as they are, remove "
                          "the folder '%s').";
const char kNotOnDisk[] = "A run (%s) ended while it put its files in place; its commit was %s now (%s), but the "
                          "folder '%s' could not put it on disk: %s. The commit's journal stays.";
const char kNotOurs[] = "The folder '%s' holds a commit's journal '%s' that no program of this user wrote as it is "
                        "now: nothing of that folder is read or changed (once its files are checked, remove the "
                        "folder '%s').";
const char kNotOursKeeps[] = "The folder '%s' holds a commit's journal '%s' that no program of this user wrote as it "
                            "is now: nothing of that folder is read or changed. It keeps %s. Its earlier files are "
                            "the set before that run, its new ones the run's: once one whole set is in place, remove "
                            "the folder '%s'.";
const char kOpenToOthers[] = "The folder '%s' holds a commit's journal '%s' in a hidden folder of this user's that "
                             "others may write into (mode %s, as a copy that sets modes anew leaves it): nothing of "
                             "that folder is read or changed, as its files may not be the run's. It keeps %s. Once "
                             "its files are checked, make it writable by this user alone and settle it where it is "
                             "now, keeping every file: chmod go-w '%s";
// How a user settles a commit of the user's own that the programs cannot
// prove or place on their own: on purpose, with every file kept.
const char kSettleWay[] = "If it is this user's commit, settle it where it is now, keeping every file: %s";
const char kUnproven[] = "The folder '%s' holds a commit's journal '%s', in a folder of this user's, that the key "
                         "'%s' does not prove (the key was made anew since, or is another settings folder's): nothing "
                         "of that folder is read or changed. It keeps %s. %s.";
const char kMovedAway[] = "A run (%s) left a commit in the folder '%s', which was copied or moved to another file "
                          "system since: which of its files are the run's cannot be told, and the folder is left as "
                          "it is (the commit's journal '%s' stays). %s.";
const char kPeerMissing[] = "A run (%s) left a commit that also changed the folder '%s' as it lay then, which cannot "
                            "be found now: it was looked for at %s. The commit is left as it is (its journal '%s' "
                            "stays). %s";
const char kPeerNotOurs[] = "A run (%s) left a commit that also changed the folder '%s', whose journal '%s' is not "
                            "as its run wrote it (changed since, or proven by no key of this user's): the commit is "
                            "left as it is (its journal '%s' stays), and no file of either folder is moved or "
                            "removed.";
const char kPeerMoved[] = "If that folder was moved or copied since, settle it where it stands now (%s, with that "
                          "folder): that settles this folder too. Else put it back where it was, or beside this one "
                          "as they lay then, and start the program again.";
const char kPeerOfOriginal[] = "This folder is a copy of '%s', which still holds the same commit: the folders of the "
                               "set where the run left them are that folder's, and no file of them is changed from "
                               "here. To settle this copy, copy the folder '%s' to '%s' as well, as they lay then, "
                               "and run: %s.";
const char kPeerEnded[] = "A run (%s) left a commit whose folder '%s' was finished since, by a settle of another "
                         "copy of this folder (its hidden folder is gone, its files are the run's): this folder's "
                         "files cannot be finished too, so no file was moved or removed. Where each file is: %s.";
const char kCopyToo[] = " The folder '%s', of which '%s' is a copy, holds a commit of the same run: its next program "
                        "ends it the same way, as the files of the folders this one shares with it now are.";
const char kForeign[] = "The folder '%s' holds '%s', a folder of the runs of user %s, which only that user's "
                        "programs may settle: it may hold a commit that run left half done, and no file of that "
                        "folder is read or written. User %s's next program in this folder settles it.";
const char kForeignEmpty[] = "The folder '%s' holds '%s', an empty folder of user %s under the name of a hidden folder "
                             "of runs: it holds no commit and no file, and no file of that folder is read or written "
                             "while it is there. It may be removed: rmdir '%s'";
const char kForeignLink[] = "The folder '%s' holds '%s', a symbolic link of user %s (to '%s') where the programs keep "
                            "a hidden folder of their runs: it is not followed, and no file of that folder is read or "
                            "written while it is there (once checked, remove the link '%s').";
const char kForeignBusy[] = "The folder '%s' holds '%s', a folder of a run of user %s, which %s is working in "
                            "now: no file of that folder is read or written until it is done.";
const char kKeyMissing[] = "The folder '%s' holds a commit left unsettled (its journal '%s'), which cannot be proven "
                           "this user's: nothing of that folder is read or written. %s";
const char kBeingSettled[] = "The folder '%s' holds a commit that %s is putting in place or settling now (its "
                             "journal '%s'): no file of that folder is read or written until it is done.";
const char kUnsettled[] = "The folder '%s' holds a commit a run left unsettled (its journal '%s'): no file of that "
                          "folder is read or written until that commit is settled.";

void (*g_note)(const std::string&) = nullptr;
SourceDecider g_decider = nullptr;

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool existsAt(int fd, const std::string& name)
{
    struct stat st;
    return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string leafOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder's full name as the user laid the folders out: "job/../rep" is
// "rep" whatever "job" is, or wherever it went since. A journal names each
// folder of its set so (journals of earlier versions may name one through
// another, and are read so too), and the folders of a set stand to each
// other as those names do.
std::string normalFolder(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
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

long long timeOf(const struct stat& st)
{
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The SHA-256 (in hex) of the regular file `name` of the folder open as
// `dirFd` (AT_FDCWD: of a full name); "" when it cannot be read whole.
std::string contentHash(int dirFd, const std::string& name)
{
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    sha256_ctx ctx;
    sha256_init(&ctx);
    // On the stack: a buffer kept for the next commit would stay in the
    // process's memory to its end.
    uint8_t buf[32 << 10];
    for (ssize_t n; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n > 0)
            sha256_update(&ctx, static_cast<size_t>(n), buf);
        else
            ok = errno == EINTR;
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    ::close(fd);
    return ok ? HexText(digest, sizeof digest) : std::string();
}

} // namespace

// ---- the journal: text fields, each ended by a NUL, then the proof.

std::string JournalText(const CommitJournal& j, const std::string& stageName)
{
    std::string text;
    auto field = [&](const std::string& f) {
        text += f;
        text += '\0';
    };
    auto number = [&](unsigned long long n) { field(std::to_string(n)); };
    field(kJournalHead);
    field(j.holder);
    field(std::string(1, j.flag));
    field(j.question);
    field(j.run);
    number(j.folders.size());
    for (const CommitJournal::Folder& f : j.folders) {
        field(f.stage);
        field(f.path);
        number(f.dev);
        number(f.ino);
    }
    number(j.lines.size());
    for (const CommitJournal::Line& l : j.lines) {
        field(std::string(1, l.kind));
        number(l.folder);
        field(l.from);
        field(l.to);
        field(l.kept);
        number(l.dev);
        number(l.ino);
        number(static_cast<unsigned long long>(l.size));
        number(static_cast<unsigned long long>(l.time));
        number(l.oldDev);
        number(l.oldIno);
        number(static_cast<unsigned long long>(l.oldSize));
        number(static_cast<unsigned long long>(l.oldTime));
        field(l.hash);
        field(l.oldHash);
    }
    field(kJournalEnd);
    std::string proof = ProofOf("journal\n" + stageName + "\n" + text);
    if (proof.empty())
        return std::string();
    field(proof);
    return text;
}

namespace {

// A name within one folder: no way out of it.
bool isLeaf(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A content hash as a journal records it: none, or SHA-256 in hex.
bool isHash(const std::string& text)
{
    return text.empty() ||
           (text.size() == kHashSize && text.find_first_not_of("0123456789abcdef") == std::string::npos);
}

bool toNumber(const std::string& text, unsigned long long* n)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    *n = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

} // namespace

namespace {

// Reads a journal's text, its proof checked when `proven` (else taken as
// it is: for a folder of the user's own that the user declares the
// program's).
JournalState parseJournal(const std::string& text, const std::string& stageName, CommitJournal* j, bool proven)
{
    // A journal the process did not finish writing lacks its end and proof
    // (it is written whole before the first rename).
    const std::string tail = std::string(kJournalEnd) + '\0';
    if (text.size() < tail.size() + kProofSize + 1 || text.back() != '\0' ||
        text.compare(text.size() - kProofSize - 1 - tail.size(), tail.size(), tail) != 0 ||
        (text.size() > tail.size() + kProofSize + 1 && text[text.size() - kProofSize - 2 - tail.size()] != '\0'))
        return JournalState::TORN;
    std::string body = text.substr(0, text.size() - kProofSize - 1);
    if (proven && !IsProofOf(text.substr(body.size(), kProofSize), "journal\n" + stageName + "\n" + body))
        return JournalState::NOT_OURS;
    std::vector<std::string> f(1);
    for (char c : body) {
        if (c == '\0')
            f.emplace_back();
        else
            f.back() += c;
    }
    f.pop_back();
    size_t at = 0;
    auto next = [&](std::string* out) {
        if (at >= f.size())
            return false;
        *out = f[at++];
        return true;
    };
    auto num = [&](unsigned long long* n) { return at < f.size() && toNumber(f[at++], n); };
    std::string head, flag, kind, end;
    unsigned long long folders = 0, lines = 0, n[10];
    CommitJournal out;
    if (!next(&head) || (head != kJournalHead && head != kJournalHeadNoContents) || !next(&out.holder) ||
        !next(&flag) || flag.size() != 1 || std::strchr("01234", flag[0]) == nullptr || !next(&out.question) ||
        !next(&out.run) || !num(&folders) || folders == 0 || folders > f.size())
        return JournalState::NOT_OURS;
    out.flag = flag[0];
    for (unsigned long long i = 0; i < folders; ++i) {
        CommitJournal::Folder folder;
        if (!next(&folder.stage) || !next(&folder.path) || !num(&n[0]) || !num(&n[1]) || !isLeaf(folder.stage) ||
            folder.stage[0] != '.' || folder.path.empty() || folder.path[0] != '/')
            return JournalState::NOT_OURS;
        folder.path = normalFolder(folder.path);
        folder.dev = static_cast<dev_t>(n[0]);
        folder.ino = static_cast<ino_t>(n[1]);
        out.folders.push_back(folder);
    }
    if (!num(&lines) || lines > f.size())
        return JournalState::NOT_OURS;
    for (unsigned long long i = 0; i < lines; ++i) {
        CommitJournal::Line l;
        if (!next(&kind) || kind.size() != 1 || !num(&n[0]) || n[0] >= folders || !next(&l.from) || !next(&l.to) ||
            !next(&l.kept))
            return JournalState::NOT_OURS;
        for (int k = 1; k < 9; ++k)
            if (!num(&n[k]))
                return JournalState::NOT_OURS;
        if (head == kJournalHead && (!next(&l.hash) || !next(&l.oldHash) || !isHash(l.hash) || !isHash(l.oldHash)))
            return JournalState::NOT_OURS;
        l.kind = kind[0];
        l.folder = static_cast<size_t>(n[0]);
        l.dev = static_cast<dev_t>(n[1]);
        l.ino = static_cast<ino_t>(n[2]);
        l.size = static_cast<long long>(n[3]);
        l.time = static_cast<long long>(n[4]);
        l.oldDev = static_cast<dev_t>(n[5]);
        l.oldIno = static_cast<ino_t>(n[6]);
        l.oldSize = static_cast<long long>(n[7]);
        l.oldTime = static_cast<long long>(n[8]);
        // Each name within its folder (a moved-in file's old place is
        // outside the set, and only ever removed where it is still the
        // very file that was moved); a kept file only under its own name.
        bool named = l.kind == 'S' ? !l.to.empty() && l.to[0] == '/' && isLeaf(leafOf(l.to))
                                   : isLeaf(l.to) && !IsControlName(l.to) &&
                                         (l.kept.empty() || (isLeaf(l.kept) && l.kept.compare(0, sizeof kKeptPrefix - 1,
                                                                                               kKeptPrefix) == 0));
        if (l.kind == 'M')
            named = named && isLeaf(l.from) && l.from != kJournalName && l.from != kMarkName &&
                    l.from.compare(0, sizeof kKeptPrefix - 1, kKeptPrefix) != 0;
        if ((l.kind != 'M' && l.kind != 'R' && l.kind != 'S') || !named)
            return JournalState::NOT_OURS;
        out.lines.push_back(l);
    }
    if (!next(&end) || end != kJournalEnd || at != f.size())
        return JournalState::NOT_OURS;
    // The copy names the private folder that holds it.
    out.own = folders;
    for (size_t i = 0; i < out.folders.size(); ++i)
        if (out.folders[i].stage == stageName)
            out.own = i;
    if (out.own == folders)
        return JournalState::NOT_OURS;
    *j = out;
    return JournalState::PROVEN;
}

} // namespace

JournalState ReadJournalText(const std::string& text, const std::string& stageName, CommitJournal* j)
{
    return parseJournal(text, stageName, j, true);
}

namespace {

// Reads the journal of the private folder open as `stageFd`, named
// `stageName` (its proof checked when `proven`).
JournalState readJournal(int stageFd, const std::string& stageName, CommitJournal* j, bool proven = true)
{
    int fd = ::openat(stageFd, kJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return JournalState::NONE;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kJournalLimit) {
        ::close(fd);
        return JournalState::NOT_OURS;
    }
    text.resize(static_cast<size_t>(st.st_size));
    bool read = text.empty() || ReadAllAt(fd, &text[0], text.size(), 0);
    ::close(fd);
    return read ? parseJournal(text, stageName, j, proven) : JournalState::NOT_OURS;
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

bool fdOnDisk(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == EOPNOTSUPP;
}

// Rewrites the journal of the private folder open as `stageFd` in place
// with the flag `flag` (and the proof that goes with it): in place, so that
// it holds also where no rename goes through any more. The text keeps its
// length, so no byte of the old one is left after it.
bool rewriteJournal(int stageFd, const std::string& stageName, CommitJournal j, char flag)
{
    j.flag = flag;
    std::string text = JournalText(j, stageName);
    int fd = text.empty() ? -1 : ::openat(stageFd, kJournalName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAllAt(fd, text.data(), text.size(), 0) && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

CommitSet::~CommitSet()
{
    if (applied_)
        Finish();
    for (const auto& h : held_)
        ::close(h.second);
}

void CommitSet::holdFolders()
{
    auto hold = [this](const std::string& folder) {
        if (held_.count(folder) != 0)
            return;
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            held_[folder] = fd;
    };
    for (const Entry& e : entries_)
        if (e.kind != 'S') {
            hold(e.stage);
            hold(FolderOfPath(e.to));
        }
}

std::string CommitSet::nowFolder(const std::string& folder) const
{
    auto h = held_.find(folder);
    if (h == held_.end())
        return folder;
    std::string now = PathNow(h->second, folder);
    return now.empty() ? folder : now;
}

std::string CommitSet::now(const std::string& file) const
{
    if (file.empty())
        return file;
    return nowFolder(FolderOfPath(file)) + "/" + leafOf(file);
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

// The journal of the set as it stands; false with errno set where a folder
// of the set is not the one that holds its private folder.
bool CommitSet::makeJournal(char flag)
{
    CommitJournal& j = journal_;
    j = CommitJournal();
    j.holder = HolderOfFolder(entries_.front().stage);
    while (!j.holder.empty() && j.holder.back() == '\n')
        j.holder.pop_back();
    j.flag = flag;
    j.question = question_;
    j.run = RandomHex(16);
    if (j.run.empty())
        return false;
    std::vector<std::string> all = stages();
    for (const std::string& stage : all) {
        struct stat st;
        std::string path = AbsolutePath(stage);
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        // Named as the user laid it out, where that is the folder; else
        // (a folder reached through a link and "..") as the system finds it.
        std::string where = normalFolder(FolderOfPath(path));
        struct stat named;
        if (::lstat((where + "/" + leafOf(path)).c_str(), &named) != 0 || named.st_dev != st.st_dev ||
            named.st_ino != st.st_ino) {
            char* real = ::realpath(FolderOfPath(path).c_str(), nullptr);
            if (real == nullptr)
                return false;
            where = real;
            std::free(real);
        }
        j.folders.push_back({leafOf(path), where, st.st_dev, st.st_ino});
    }
    for (const Entry& e : entries_) {
        // A file moved in from a folder outside the set is not named: the
        // journal names nothing outside the set's folders. Its old name
        // goes once this process ends the set; a set another process ends
        // leaves it there.
        if (e.kind == 'S')
            continue;
        size_t folder = static_cast<size_t>(std::find(all.begin(), all.end(), e.stage) - all.begin());
        CommitJournal::Line l;
        l.kind = e.kind;
        l.folder = folder;
        l.from = leafOf(e.from);
        l.to = leafOf(e.to);
        l.kept = leafOf(e.kept);
        l.dev = e.dev;
        l.ino = e.ino;
        l.size = e.size;
        l.time = e.time;
        l.oldDev = e.oldDev;
        l.oldIno = e.oldIno;
        l.oldSize = e.oldSize;
        l.oldTime = e.oldTime;
        l.hash = e.hash;
        l.oldHash = e.oldHash;
        // Every name of the set lies in the folder that holds its private
        // folder, the file to move in that private folder.
        struct stat folder_, named;
        if (::stat(FolderOfPath(e.to).c_str(), &named) != 0 ||
            ::stat(j.folders[folder].path.c_str(), &folder_) != 0 || named.st_dev != folder_.st_dev ||
            named.st_ino != folder_.st_ino ||
            (e.kind == 'M' && (::stat(FolderOfPath(e.from).c_str(), &named) != 0 ||
                               named.st_ino != j.folders[folder].ino || named.st_dev != j.folders[folder].dev))) {
            errno = EXDEV;
            return false;
        }
        j.lines.push_back(l);
    }
    return true;
}

// The journal, whole and on disk in every private folder of the set, each
// copy with the proof of its own folder's name.
bool CommitSet::writeJournals()
{
    for (const std::string& stage : stages()) {
        bool made = false;
        std::string journal = stage + "/" + kJournalName;
        std::string text = JournalText(journal_, leafOf(AbsolutePath(stage)));
        if (text.empty() || !WriteNewFile(journal, text.data(), text.size(), true, &made) ||
            !SyncPath(journal, O_RDONLY) || !SyncPath(stage, O_RDONLY | O_DIRECTORY))
            return false;
    }
    return true;
}

// Every copy of the journal flagged `flag`, in place.
bool CommitSet::flagJournals(char flag)
{
    bool all = true;
    for (const std::string& stage : stages()) {
        int fd = ::open(nowFolder(stage).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (existsAt(fd, kJournalName) && !rewriteJournal(fd, leafOf(AbsolutePath(stage)), journal_, flag))
            all = false;
        ::close(fd);
    }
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
    unsynced_ = false;
    // Every name first: nothing moves while one of them cannot.
    for (Entry& e : entries_) {
        struct stat st;
        errno = 0;
        if (e.kind == 'S') {
            if (::lstat(e.to.c_str(), &st) == 0) {
                e.dev = st.st_dev;
                e.ino = st.st_ino;
                e.size = st.st_size;
                e.time = timeOf(st);
            }
            continue;
        }
        if (e.kind == 'M' && (::stat(e.from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            return fail(e.to);
        if (!canReplace(e.to))
            return fail(e.to);
        if (e.kind == 'M') {
            struct stat folder;
            if (::stat(FolderOfPath(e.to).c_str(), &folder) == 0 && folder.st_dev != st.st_dev) {
                errno = EXDEV;
                return fail(e.to);
            }
        }
    }
    // From here on each folder of the set is followed wherever its user
    // moves it (a folder renamed while the files go in place): no file is
    // put in place, kept or put back by a name the folder has left.
    holdFolders();
    // The new files are flushed to disk on a thread of their own, in order,
    // while each one's contents are hashed here: the flush of a large output
    // waits for the disk, the hash for the processor. Each file's outcome
    // (0, or its errno) is taken at its own turn below, as if it had been
    // flushed there.
    std::vector<std::promise<int>> flushes(entries_.size());
    std::vector<std::future<int>> flushed(entries_.size());
    std::vector<std::pair<size_t, std::string>> news; // the thread's own copy of the names
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].kind == 'M') {
            flushed[i] = flushes[i].get_future();
            news.emplace_back(i, entries_[i].from);
        }
    auto flushAll = [&flushes, &news] {
        for (const auto& n : news)
            flushes[n.first].set_value(SyncPath(n.second, O_RDONLY) ? 0 : (errno != 0 ? errno : EIO));
    };
    QuietThread flusher;
    if (!news.empty() && !flusher.Start(flushAll))
        flushAll(); // no thread to be had: flushed here, first
    auto flushOf = [&](size_t i) {
        int err = flushed[i].get();
        errno = err;
        return err == 0;
    };
    // The old files stay reachable until the set stands; the new ones are
    // on disk, each with the mode of the file it replaces.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.kind == 'S')
            continue;
        struct stat old;
        bool had = ::lstat(now(e.to).c_str(), &old) == 0;
        if (had) {
            e.kept = e.stage + "/" + kKeptPrefix + std::to_string(i);
            if (!keep(now(e.to), now(e.kept))) {
                e.kept.clear();
                return fail(e.to);
            }
            e.oldDev = old.st_dev;
            e.oldIno = old.st_ino;
            e.oldSize = old.st_size;
            e.oldTime = timeOf(old);
            if (S_ISREG(old.st_mode))
                e.oldHash = contentHash(AT_FDCWD, now(e.kept));
        }
        // The new file as the run leaves it: one that differs later is
        // another's (a user's edit), never the run's to take back.
        std::string hash;
        if (e.kind == 'M')
            hash = contentHash(AT_FDCWD, now(e.from));
        struct stat made;
        if (e.kind == 'M' && (!flushOf(i) ||
                              (had && S_ISREG(old.st_mode) && ::chmod(now(e.from).c_str(), old.st_mode & 07777) != 0) ||
                              ::stat(now(e.from).c_str(), &made) != 0))
            return fail(e.to);
        if (e.kind == 'M') {
            e.dev = made.st_dev;
            e.ino = made.st_ino;
            e.size = made.st_size;
            e.time = timeOf(made);
            e.hash = hash;
        }
    }
    if (entries_.empty())
        return true;
    // The journal, whole and on disk in every private folder of the set,
    // before the first rename.
    if (!makeJournal(awaitsMore ? kSourceDecides : kForward) || !writeJournals())
        return fail(entries_.front().to);
    for (Entry& e : entries_) {
        if (e.kind == 'S')
            continue;
        if (e.kind == 'M' ? std::rename(now(e.from).c_str(), now(e.to).c_str()) != 0
                          : (::unlink(now(e.to).c_str()) != 0 && errno != ENOENT))
            return fail(now(e.to));
        e.done = true;
    }
    // The set stands only once the folders' new names are on disk: until
    // then the journal stays, and the next process finishes it.
    std::vector<std::string> folders;
    for (const Entry& e : entries_)
        if (e.kind != 'S' && std::find(folders.begin(), folders.end(), FolderOfPath(e.to)) == folders.end())
            folders.push_back(FolderOfPath(e.to));
    for (const std::string& folder : folders)
        if (!folderOnDisk(nowFolder(folder))) {
            int err = errno;
            if (failed != nullptr)
                *failed = nowFolder(folder);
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
        const std::string to = now(e->to);
        if (!e->kept.empty()) {
            back = std::rename(now(e->kept).c_str(), to.c_str()) == 0;
        } else {
            // A name the set made new goes again, if it is still the set's.
            struct stat st;
            back = ::lstat(to.c_str(), &st) != 0 || st.st_ino != e->ino || ::unlink(to.c_str()) == 0;
        }
        if (back) {
            e->done = false;
            if (std::find(folders.begin(), folders.end(), FolderOfPath(e->to)) == folders.end())
                folders.push_back(FolderOfPath(e->to));
        } else {
            joinName(&unrestored, to + (e->kept.empty() ? std::string(" (it had no earlier file)")
                                                        : " (its earlier file is kept as " + now(e->kept) + ")"));
        }
    }
    // A take-back that is not on disk is not ended: the journal stays for
    // the next process, to take it back again.
    std::string unsynced;
    for (const std::string& folder : folders)
        if (!folderOnDisk(nowFolder(folder)))
            joinName(&unsynced, nowFolder(folder) + " (" + std::strerror(errno) + ")");
    if (unrestored.empty() && unsynced.empty()) {
        Finish();
        return unrestored;
    }
    // What could not be put back waits, with the journal, for the next
    // process: it is marked as a commit to take back, never to finish.
    if (!journal_.lines.empty())
        flagJournals(kBack);
    applied_ = false;
    if (unrestored.empty())
        unrestored = "the names of " + unsynced + ", which could not be put on disk";
    return unrestored;
}

void CommitSet::Finish()
{
    if (!applied_)
        return;
    applied_ = false;
    // Settled first in every copy of a set of several folders, so that a
    // process killed while the copies go leaves none that waits for a
    // folder whose copy is gone (one folder's copy goes in one step).
    if (!journal_.lines.empty() && stages().size() > 1)
        flagJournals(kSettled);
    for (const std::string& stage : stages())
        ::unlink((nowFolder(stage) + "/" + kJournalName).c_str());
    for (const Entry& e : entries_)
        if (!e.kept.empty())
            ::unlink(now(e.kept).c_str());
}

bool HasCommitJournal(const std::string& stage)
{
    return exists(stage + "/" + kJournalName);
}

bool HasCommitJournalIn(int stageFd)
{
    return existsAt(stageFd, kJournalName);
}

namespace {

// Where a name of a left commit stands: its new file in place, unchanged
// (NEW), the file the journal found there (OLD), another since (OTHER: a
// later run's file, or the run's own that a user changed), or nothing where
// an earlier file was (GONE: it is put back).
enum class Standing { NEW, OLD, OTHER, GONE };

// One folder of a left set as it is found now.
struct Found {
    std::string path;        // the folder, where it is now
    int fd = -1;             // the folder
    int stageFd = -1;        // its private folder, locked
    CommitJournal journal;   // that folder's copy
    dev_t devNow = 0;        // its device now (another mount of the same disk)
    void close()
    {
        if (stageFd >= 0)
            ::close(stageFd);
        if (fd >= 0)
            ::close(fd);
        stageFd = fd = -1;
    }
    std::string stagePath() const { return path + "/" + journal.folders[journal.own].stage; }
};

// Whether `st` is the file `dev`/`ino` the journal recorded in the folder
// `f` (whose device may have another number now).
bool isFile(const Found& f, const struct stat& st, dev_t dev, ino_t ino)
{
    dev_t recorded = f.journal.folders[f.journal.own].dev;
    return st.st_ino == ino && st.st_dev == (dev == recorded ? f.devNow : dev);
}

Standing standingOf(const Found& f, const CommitJournal::Line& l)
{
    struct stat st;
    bool there = ::fstatat(f.fd, l.to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The file the journal recorded: by its contents where it recorded them
    // (a copy keeps those, whatever its identity and times), else the very
    // file, unchanged in size and time.
    auto is = [&](dev_t dev, ino_t ino, long long size, long long time, const std::string& hash) {
        if (static_cast<long long>(st.st_size) != size)
            return false;
        return hash.empty() ? isFile(f, st, dev, ino) && timeOf(st) == time : contentHash(f.fd, l.to) == hash;
    };
    if (l.kind == 'M' && there && is(l.dev, l.ino, l.size, l.time, l.hash))
        return Standing::NEW;
    if (l.kind == 'R' && !there)
        return Standing::NEW;
    if (l.kept.empty())
        return there ? Standing::OTHER : Standing::OLD;
    if (!there)
        return Standing::GONE;
    return is(l.oldDev, l.oldIno, l.oldSize, l.oldTime, l.oldHash) ? Standing::OLD : Standing::OTHER;
}

// For the folder `k` of the left set `j` whose private folder is gone
// (another copy's settle ended the set there, and removed it): which way
// it went, as its files at `place` tell. 'F' when every name of that
// folder holds the run's file, 'B' when every one holds its earlier file
// (or none, as before), and at least one holds a file known as the run's
// or the earlier one: the folder then joins the set in *found. 0 else.
char endedByContents(const CommitJournal& j, size_t k, const std::string& place, Found* found)
{
    Found f;
    f.path = place;
    f.fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || existsAt(f.fd, j.folders[k].stage)) {
        f.close();
        return 0;
    }
    f.journal = j;
    f.journal.own = k;
    f.devNow = st.st_dev;
    bool allNew = true, allOld = true, told = false;
    for (const CommitJournal::Line& l : j.lines) {
        if (l.kind == 'S' || l.folder != k)
            continue;
        Standing s = standingOf(f, l);
        allNew = allNew && s == Standing::NEW;
        allOld = allOld && s == Standing::OLD;
        told = told || ((s == Standing::NEW || s == Standing::OLD) && existsAt(f.fd, l.to));
    }
    if (!told || allNew == allOld) {
        f.close();
        return 0;
    }
    *found = f;
    return allNew ? 'F' : 'B';
}

// Whether the folder where the journal `j` found its own folder still holds
// a private folder of that name other than `stage` (the one being settled,
// which is then a copy of it): the folders of the set where the journal
// found them are that folder's, not the copy's.
bool originalStands(const CommitJournal& j, const struct stat& stage)
{
    const CommitJournal::Folder& own = j.folders[j.own];
    struct stat st;
    return ::lstat((own.path + "/" + own.stage).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_dev != stage.st_dev || st.st_ino != stage.st_ino);
}

// Where the folder `k` of the set `j` is looked for from its own folder,
// which stands at `here` now: beside it as the two lay then (a tree moved
// or copied whole), then where the journal found it (the folder at `here`
// alone moved, or copied and the one it was copied from removed). A copy
// whose original still stands looks only beside itself: the folder where
// the journal found it belongs to that original, in another tree. Beside
// itself is where it really lies: a copy named through a link
// ("p/job2" leading to "../p2/job") has its folders in its own tree
// ("p2/rep"), never beside the link in the original's ("p/rep").
std::vector<std::string> placesOf(const CommitJournal& j, size_t k, const std::string& here, bool ownStands)
{
    const std::string& was = j.folders[k].path;
    std::vector<std::string> places;
    std::string base = AbsolutePath(here);
    if (ownStands) {
        if (char* real = ::realpath(base.c_str(), nullptr)) {
            base = real;
            std::free(real);
        }
    }
    std::filesystem::path relative = std::filesystem::path(was).lexically_relative(j.folders[j.own].path);
    if (!relative.empty())
        places.push_back(normalFolder((std::filesystem::path(base) / relative).string()));
    if (!ownStands && std::find(places.begin(), places.end(), was) == places.end())
        places.push_back(was);
    return places;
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

// What became of a left commit: settled; left unsettled; being put in place
// or settled by another process now (its folder or private folder held);
// this very process's own, still in its hands.
enum class Outcome { SETTLED, LEFT, BUSY, OWN };

// Who holds the private folder `path` locked: OWN for this process, else
// BUSY with *holder saying which process.
Outcome heldBy(const std::string& path, std::string* holder)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Outcome::BUSY;
    bool own = LockHolderOf(fd, true) == static_cast<long>(::getpid());
    if (!own && holder != nullptr)
        *holder = DescribeLockHolder(fd);
    ::close(fd);
    return own ? Outcome::OWN : Outcome::BUSY;
}

// Opens the private folder `stageName` of `folder`: a left one of this
// program's, its journal proven. *found holds it then; BUSY where a living
// process holds it.
Outcome openLeft(const std::string& folder, const std::string& stageName, Found* found, JournalState* state)
{
    *state = JournalState::NONE;
    found->path = folder;
    found->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (found->fd < 0)
        return Outcome::LEFT;
    int why = 0;
    int stageFd = -1;
    if (!IsLeftFolder(folder + "/" + stageName, &stageFd, &why)) {
        found->close();
        // One gone meanwhile was settled with the rest of its set.
        *state = why == ENOENT ? JournalState::NONE : JournalState::NOT_OURS;
        if (why == EWOULDBLOCK)
            return heldBy(folder + "/" + stageName, nullptr);
        return why == ENOENT ? Outcome::SETTLED : Outcome::LEFT;
    }
    found->stageFd = stageFd;
    struct stat here, st;
    // The private folder is the one of that name in the folder (no link).
    if (::fstat(stageFd, &st) != 0 || ::fstatat(found->fd, stageName.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 ||
        here.st_dev != st.st_dev || here.st_ino != st.st_ino) {
        found->close();
        *state = JournalState::NOT_OURS;
        return Outcome::LEFT;
    }
    *state = readJournal(stageFd, stageName, &found->journal);
    if (*state == JournalState::PROVEN) {
        const CommitJournal::Folder& own = found->journal.folders[found->journal.own];
        // A folder moved within its file system keeps its private folder's
        // inode, and one on another mount of the same disk too (with another
        // device number); a copy has another.
        if (own.ino != st.st_ino) {
            *state = JournalState::MOVED;
            return Outcome::LEFT;
        }
        found->devNow = st.st_dev;
    }
    return Outcome::SETTLED;
}

// For a private folder `stageName` of `folder` whose journal the key does
// not prove: what it keeps, each file with the name it belongs to, by a
// journal this program wrote (*own: the folder is the user's alone,
// IsOwnFolder). False when it holds no journal this program can read.
bool keptIn(const std::string& folder, const std::string& stageName, std::string* kept, bool* own)
{
    std::string stagePath = folder + "/" + stageName;
    int fd = -1;
    *own = IsOwnFolder(stagePath, &fd);
    if (!*own)
        fd = ::open(stagePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    CommitJournal j;
    // Only a journal this program can read: no other is settled.
    bool readable = readJournal(fd, stageName, &j, false) == JournalState::PROVEN;
    std::string list;
    for (const CommitJournal::Line& l : j.lines) {
        if (l.kind == 'S' || l.folder != j.own)
            continue;
        std::string name = folder + "/" + l.to;
        if (!l.kept.empty() && existsAt(fd, l.kept))
            joinName(&list, stagePath + "/" + l.kept + " (the earlier " + name + ")");
        if (l.kind == 'M' && existsAt(fd, l.from))
            joinName(&list, stagePath + "/" + l.from + " (the run's new " + name + ")");
    }
    ::close(fd);
    *kept = list.empty() ? "no file of the run" : list;
    return readable;
}

// Finishes or takes back the commit whose journal the private folder
// `stageName` of `folder` holds.
Outcome recoverCommit(const std::string& folder, const std::string& stageName, std::vector<std::string>* notes)
{
    std::vector<Found> found(1);
    std::vector<FolderLock> locks;
    auto release = [&](Outcome outcome) {
        for (Found& f : found)
            f.close();
        return outcome;
    };
    JournalState state;
    std::string stagePath = folder + "/" + stageName;
    std::string journalPath = stagePath + "/" + kJournalName;
    Outcome opened = openLeft(folder, stageName, &found[0], &state);
    if (opened == Outcome::BUSY || opened == Outcome::OWN)
        return release(opened);
    if (state == JournalState::NONE && opened == Outcome::SETTLED)
        return release(Outcome::SETTLED);
    if (state == JournalState::TORN) {
        // Written only in part: no rename was made yet.
        ::unlinkat(found[0].stageFd, kJournalName, 0);
        RemoveHeldFolder(found[0].stageFd, stagePath);
        found[0].stageFd = -1;
        return release(Outcome::SETTLED);
    }
    std::string settleWay = formatted(kSettleWay, {SettleCommand(folder).c_str()});
    if (state != JournalState::PROVEN && state != JournalState::MOVED) {
        std::string kept;
        bool own = false;
        bool readable = keptIn(folder, stageName, &kept, &own);
        struct stat st;
        char mode[8] = "";
        // The user's own hidden folder that others may write into (a copy
        // that set its modes anew): no file of it is trusted as it is.
        bool open = ::lstat(stagePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & 022) != 0;
        std::snprintf(mode, sizeof mode, "%04o", open ? static_cast<unsigned>(st.st_mode & 07777) : 0u);
        if (readable && own)
            note(formatted(kUnproven, {folder.c_str(), journalPath.c_str(), KeyFilePath().c_str(), kept.c_str(),
                                       settleWay.c_str()}),
                 notes);
        else if (readable && open)
            note(formatted(kOpenToOthers, {folder.c_str(), journalPath.c_str(), mode, kept.c_str(),
                                           (stagePath + "' && " + SettleCommand(folder)).c_str()}),
                 notes);
        else if (readable)
            note(formatted(kNotOursKeeps, {folder.c_str(), journalPath.c_str(), kept.c_str(), stagePath.c_str()}),
                 notes);
        else
            note(formatted(kNotOurs, {folder.c_str(), journalPath.c_str(), stagePath.c_str()}), notes);
        return release(Outcome::LEFT);
    }
    // (A copy: the other folders join `found`.)
    const CommitJournal j = found[0].journal;
    const char* holder = j.holder.c_str();
    if (state == JournalState::MOVED) {
        note(formatted(kMovedAway, {holder, folder.c_str(), journalPath.c_str(), settleWay.c_str()}), notes);
        return release(Outcome::LEFT);
    }
    auto drop = [&]() {
        for (Found& f : found) {
            ::unlinkat(f.stageFd, kJournalName, 0);
            RemoveHeldFolder(f.stageFd, f.stagePath());
            f.stageFd = -1;
        }
    };
    bool settled = j.flag == kSettled || j.flag == kSettledBack;
    bool settledBack = j.flag == kSettledBack;
    // The other folders of the set, beside this one as they lay then or
    // where the journal found them (placesOf): each the folder of that name
    // that holds a private folder of this very run.
    const CommitJournal::Folder own = j.folders[j.own];
    struct stat ownStage;
    const bool ownStands = ::fstat(found[0].stageFd, &ownStage) == 0 && originalStands(j, ownStage);
    std::vector<size_t> at(j.folders.size(), 0);
    // A folder whose private folder another copy's settle removed: which
    // way its files went ('F' finished, 'B' taken back), and which one.
    char peerWay = 0;
    size_t endedPeer = 0;
    for (size_t k = 0; k < j.folders.size(); ++k) {
        if (k == j.own)
            continue;
        const CommitJournal::Folder& other = j.folders[k];
        const std::vector<std::string> places = placesOf(j, k, folder, ownStands);
        // And the folder the program was started in, where it is not one
        // of those: a folder of the set moved on its own (renamed, into a
        // subfolder) and a program started in it that meets the set's
        // other folder first settles the set from there, as that folder's
        // own settle would. A copy whose original stands looks beside
        // itself alone.
        std::vector<std::string> tries = places;
        if (!ownStands) {
            std::string cwd = AbsolutePath(".");
            if (std::find(tries.begin(), tries.end(), cwd) == tries.end() && cwd != folder)
                tries.push_back(cwd);
        }
        bool located = false;
        std::string unproven;
        for (const std::string& place : tries) {
            Found f;
            JournalState its;
            Outcome o = openLeft(place, other.stage, &f, &its);
            if (o == Outcome::BUSY || o == Outcome::OWN) {
                f.close();
                return release(o);
            }
            // Its private folder is there, its journal not as the run wrote
            // it (changed by hand since, or not this user's key's).
            if (o == Outcome::SETTLED && its == JournalState::NOT_OURS && unproven.empty())
                unproven = place + "/" + other.stage + "/" + kJournalName;
            if (its == JournalState::PROVEN && f.journal.run == j.run && f.journal.folders.size() == j.folders.size()) {
                settledBack = settledBack || f.journal.flag == kSettledBack;
                settled = settled || f.journal.flag == kSettled || f.journal.flag == kSettledBack;
                at[k] = found.size();
                found.push_back(f);
                located = true;
                break;
            }
            f.close();
        }
        if (!located && !settled) {
            // Its private folder gone while this one's stays: a settle of
            // another copy of this folder (sharing that one) ended the set
            // there. This folder follows the way its files went.
            char way = 0;
            for (const std::string& place : places) {
                Found f;
                way = endedByContents(j, k, place, &f);
                if (way != 0) {
                    at[k] = found.size();
                    found.push_back(f);
                    endedPeer = k;
                    break;
                }
            }
            if (way == 0 && !unproven.empty()) {
                note(formatted(kPeerNotOurs, {holder, other.path.c_str(), unproven.c_str(), journalPath.c_str()}),
                     notes);
                return release(Outcome::LEFT);
            }
            if (way == 0 || (peerWay != 0 && way != peerWay)) {
                std::string looked;
                for (size_t p = 0; p < places.size(); ++p)
                    looked += (p == 0 ? "'" : " and '") + places[p] + "'";
                std::string advice =
                    ownStands ? formatted(kPeerOfOriginal, {own.path.c_str(), other.path.c_str(), places[0].c_str(),
                                                            SettleCommand(folder).c_str()})
                              : formatted(kPeerMoved, {SettleCommand().c_str()});
                note(formatted(kPeerMissing, {holder, other.path.c_str(), looked.empty() ? "no place" : looked.c_str(),
                                              journalPath.c_str(), advice.c_str()}),
                     notes);
                return release(Outcome::LEFT);
            }
            peerWay = way;
        }
    }
    if (settled) {
        // Settled by a program that may have ended before it told of it.
        // Only the lock files of the folders found here go: a folder
        // not found is named as the journal found it, and left as it is.
        std::vector<std::string> named;
        std::string names;
        for (const CommitJournal::Line& l : j.lines)
            if (l.kind != 'S') {
                bool here = l.folder == j.own || at[l.folder] != 0;
                joinName(&names, (here ? found[at[l.folder]].path : j.folders[l.folder].path) + "/" + l.to);
                if (here)
                    named.push_back(found[at[l.folder]].path + "/" + l.to);
            }
        note(formatted(kSettledUntold, {holder, settledBack ? "taken back" : "finished", names.c_str()}), notes);
        // The killed run's lock files go before the journals do: a program
        // killed in between leaves the journals, and the next one, which
        // finds them settled, removes what is left of both.
        for (const std::string& name : named)
            RemoveLeftLock(name);
        drop();
        return release(Outcome::SETTLED);
    }
    // No other process works in the set's folders meanwhile.
    for (const Found& f : found) {
        FolderLock lock;
        if (!lock.Take(f.path))
            return release(Outcome::BUSY);
        locks.push_back(std::move(lock));
    }
    auto folderOf = [&](const CommitJournal::Line& l) -> Found& { return found[at[l.folder]]; };
    auto named = [&](const CommitJournal::Line& l) { return folderOf(l).path + "/" + l.to; };
    // Where the set stands: a new file is in place, still to go (in its
    // private folder), or lost; a name another has changed since is
    // theirs, and the set is neither finished nor taken back over it; a new
    // file gone has its earlier one put back.
    bool lost = false, gone = false;
    std::vector<Standing> standing(j.lines.size(), Standing::OLD);
    std::string replaced;
    for (size_t i = 0; i < j.lines.size(); ++i) {
        const CommitJournal::Line& l = j.lines[i];
        if (l.kind == 'S')
            continue;
        standing[i] = standingOf(folderOf(l), l);
        if (standing[i] == Standing::OTHER)
            joinName(&replaced, named(l));
        gone = gone || standing[i] == Standing::GONE;
        lost = lost || (l.kind == 'M' && standing[i] != Standing::NEW && !existsAt(folderOf(l).stageFd, l.from));
    }
    // A name that holds neither of its two files (an edit, or a copy whose
    // files cannot be told): whichever way the set went, that name would
    // stay apart from it, and the file it would lose is kept in the
    // private folder. Nothing moves; the user is told where each file is.
    auto whereEach = [&]() {
        std::string where;
        for (size_t i = 0; i < j.lines.size(); ++i) {
            const CommitJournal::Line& l = j.lines[i];
            if (l.kind == 'S')
                continue;
            const Found& f = folderOf(l);
            const Standing s = standing[i];
            std::string text = "'" + named(l) + "' ";
            if (s == Standing::OTHER)
                text += "holds another file";
            else if (s == Standing::NEW)
                text += l.kind == 'M' ? "holds the run's file" : "has no file (the run removed it)";
            else if (s == Standing::OLD)
                text += l.kept.empty() ? "has no file (nor had one before the run)" : "holds its earlier file";
            else
                text += "has no file";
            if (l.kind == 'M' && s != Standing::NEW)
                text += existsAt(f.stageFd, l.from) ? ", the run's file is '" + f.stagePath() + "/" + l.from + "'"
                                                    : ", the run's file went in place and is not kept apart";
            if (!l.kept.empty() && s != Standing::OLD && existsAt(f.stageFd, l.kept))
                text += ", its earlier file is '" + f.stagePath() + "/" + l.kept + "'";
            where += (where.empty() ? "" : "; ") + text;
        }
        return where;
    };
    if (!replaced.empty()) {
        std::string stages;
        for (const Found& f : found)
            if (f.stageFd >= 0)
                stages += (stages.empty() ? "'" : " and '") + f.stagePath() + "'";
        note(formatted(kChangedSince, {holder, replaced.c_str(), whereEach().c_str(), stages.c_str()}), notes);
        return release(Outcome::LEFT);
    }
    // A data source decides only a set whose files were all put in place
    // (it commits after them): whether it went through, the source says.
    bool back = j.flag != kForward;
    bool allInPlace = true;
    for (size_t i = 0; i < j.lines.size(); ++i)
        allInPlace = allInPlace && (j.lines[i].kind == 'S' || standing[i] == Standing::NEW);
    bool decides = j.flag == kSourceDecides && !j.question.empty();
    if (decides && allInPlace) {
        std::string why = "no part of this program can ask a data source";
        SourceAnswer answer = g_decider != nullptr ? g_decider(j.question, &why) : SourceAnswer::CANNOT_TELL;
        if (answer == SourceAnswer::CANNOT_TELL) {
            note(formatted(kUndecided, {holder, why.c_str(), stagePath.c_str()}), notes);
            return release(Outcome::LEFT);
        }
        back = answer == SourceAnswer::NOT_COMMITTED;
    }
    bool forward = !lost && !back && !gone && replaced.empty();
    // A folder of the set that another copy's settle ended sets the way:
    // the rest follows it, or nothing moves.
    if (peerWay == 'B') {
        forward = false;
    } else if (peerWay == 'F' && !forward) {
        note(formatted(kPeerEnded, {holder, found[at[endedPeer]].path.c_str(), whereEach().c_str()}), notes);
        return release(Outcome::LEFT);
    }
    std::vector<size_t> changedFolders;
    auto changed = [&](const CommitJournal::Line& l) {
        if (std::find(changedFolders.begin(), changedFolders.end(), at[l.folder]) == changedFolders.end())
            changedFolders.push_back(at[l.folder]);
    };
    for (size_t i = 0; forward && i < j.lines.size(); ++i) {
        const CommitJournal::Line& l = j.lines[i];
        if (l.kind == 'S' || standing[i] == Standing::NEW)
            continue;
        Found& f = folderOf(l);
        if (l.kind == 'M' ? ::renameat(f.stageFd, l.from.c_str(), f.fd, l.to.c_str()) != 0
                          : (::unlinkat(f.fd, l.to.c_str(), 0) != 0 && errno != ENOENT)) {
            // Every file of the set is there, so the set is finished, not
            // taken back: a rename the folder refuses now (no leave to
            // write there, a file system mounted read-only, an I/O error)
            // leaves the commit as it stands, its files and journal kept,
            // for a later program to finish once the folder takes it.
            int err = errno;
            std::string name = named(l);
            for (size_t k : changedFolders)
                fdOnDisk(found[k].fd);
            note(formatted(kNotFinishedNow, {holder, name.c_str(), std::strerror(err), journalPath.c_str()}), notes);
            return release(Outcome::LEFT);
        }
        standing[i] = Standing::NEW;
        changed(l);
    }
    std::string names, unrestored;
    for (size_t i = j.lines.size(); i-- > 0;) {
        const CommitJournal::Line& l = j.lines[i];
        if (l.kind == 'S')
            continue;
        if (forward) {
            joinName(&names, named(l));
            continue;
        }
        if (standing[i] != Standing::NEW && standing[i] != Standing::GONE)
            continue;
        Found& f = folderOf(l);
        changed(l);
        // A name left empty since gets its earlier file only while nothing
        // else has taken it.
        bool put = !l.kept.empty()
                       ? (standing[i] == Standing::GONE
                              ? ::renameat2(f.stageFd, l.kept.c_str(), f.fd, l.to.c_str(), RENAME_NOREPLACE) == 0
                              : ::renameat(f.stageFd, l.kept.c_str(), f.fd, l.to.c_str()) == 0)
                       : ::unlinkat(f.fd, l.to.c_str(), 0) == 0;
        if (put)
            joinName(&names, named(l));
        else
            joinName(&unrestored, named(l) + (l.kept.empty() ? std::string()
                                                             : " (its earlier file is kept as " + f.stagePath() + "/" +
                                                                   l.kept + ")"));
    }
    std::string unsynced;
    int syncError = 0;
    for (size_t k : changedFolders)
        if (!fdOnDisk(found[k].fd) && unsynced.empty()) {
            unsynced = found[k].path;
            syncError = errno;
        }
    if (!unrestored.empty()) {
        // The journal says from now on that the set goes back.
        if (j.flag != kBack)
            for (Found& f : found)
                rewriteJournal(f.stageFd, f.journal.folders[f.journal.own].stage, f.journal, kBack);
        note(formatted(kNotTakenBack, {holder, unrestored.c_str()}), notes);
        return release(Outcome::LEFT);
    }
    if (!unsynced.empty()) {
        note(formatted(kNotOnDisk, {holder, forward ? "finished" : "taken back", names.empty() ? "no file" : names.c_str(),
                                    unsynced.c_str(), std::strerror(syncError)}),
             notes);
        return release(Outcome::LEFT);
    }
    // Settled, in every copy: a program killed from here on leaves the
    // next one only its folders to remove and this to tell.
    for (Found& f : found)
        if (f.stageFd >= 0)
            rewriteJournal(f.stageFd, f.journal.folders[f.journal.own].stage, f.journal,
                           forward ? kSettled : kSettledBack);
    // A copy that shares another folder with the folder it was copied
    // from changed that folder too: the one it was copied from, still
    // holding this run's commit, is named, as the way it ends.
    std::string copyToo;
    bool shares = false;
    for (size_t k = 0; k < j.folders.size(); ++k)
        shares = shares || (k != j.own && at[k] != 0 && found[at[k]].path == j.folders[k].path);
    if (ownStands && shares)
        copyToo = formatted(kCopyToo, {own.path.c_str(), folder.c_str()});
    note(formatted(forward ? kFinished : kTakenBack, {holder, names.empty() ? "no file" : names.c_str()}) + copyToo,
         notes);
    // The killed run's hold of its output table went with it; the lock
    // file it leaves goes with the rest of what it left, before the
    // journals (which a program killed in between leaves settled, for the
    // next to end).
    // (Where each folder is now: one renamed meanwhile keeps no lock.)
    for (const CommitJournal::Line& l : j.lines)
        if (l.kind != 'S') {
            const Found& f = folderOf(l);
            std::string now = PathNow(f.fd, f.path);
            RemoveLeftLock((now.empty() ? f.path : now) + "/" + l.to);
        }
    drop();
    return release(Outcome::SETTLED);
}

// The hidden entries of `folder` that hold a commit's journal, and the
// private folders of runs (by their name) that this user may not look
// into or that are another user's.
std::vector<std::string> journalsIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return names;
    const size_t prefix = sizeof kRunFolderPrefix - 1;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.' || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        // Through a link too: a link in a private folder's place is told,
        // never followed.
        if (::fstatat(::dirfd(d), (std::string(e->d_name) + "/" + kJournalName).c_str(), &st, 0) == 0 ||
            (std::strncmp(e->d_name, kRunFolderPrefix, prefix) == 0 && std::strlen(e->d_name) == prefix + 6 &&
             ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
             (st.st_uid != ::geteuid() || ::faccessat(::dirfd(d), e->d_name, R_OK | X_OK, AT_EACCESS) != 0)))
            names.push_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// For the private folder `name` of `folder` that is another user's: why
// the folder is refused ("" when it is not another's).
std::string foreignFolder(const std::string& folder, const std::string& name)
{
    struct stat st;
    std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid())
        return std::string();
    std::string user = UserName(st.st_uid);
    // A link is never followed, whatever it leads to: it is named as what
    // it is.
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
        to[n > 0 ? n : 0] = '\0';
        return formatted(kForeignLink, {folder.c_str(), path.c_str(), user.c_str(), to, path.c_str()});
    }
    if (!S_ISDIR(st.st_mode))
        return std::string();
    // One that user's living program holds is in its hands now.
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string holder = fd >= 0 && LockHolderOf(fd) != 0 ? DescribeLockHolder(fd) : std::string();
    if (fd >= 0)
        ::close(fd);
    if (!holder.empty())
        return formatted(kForeignBusy, {folder.c_str(), path.c_str(), user.c_str(), holder.c_str()});
    // One that holds nothing (its maker killed before it marked it, or one
    // made by hand) is no commit: that user's programs do not take it for
    // theirs, and it stays until someone removes it.
    bool empty = false;
    if (DIR* d = ::opendir(path.c_str())) {
        empty = true;
        while (struct dirent* e = ::readdir(d))
            empty = empty && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
        ::closedir(d);
    }
    if (empty)
        return formatted(kForeignEmpty, {folder.c_str(), path.c_str(), user.c_str(), path.c_str()});
    return formatted(kForeign, {folder.c_str(), path.c_str(), user.c_str(), user.c_str()});
}

// Marks and proves anew, as this user's, the private folder `stageName` of
// `folder` (SettleLeftCommitsAsOwn); `run`, when given, is the run its
// journal must be of. The other folders of its set follow.
void adopt(const std::string& folder, const std::string& stageName, const std::string& run,
           std::set<std::pair<dev_t, ino_t>>* done, bool follow = true)
{
    std::string stagePath = folder + "/" + stageName;
    int fd = -1;
    if (!IsOwnFolder(stagePath, &fd))
        return;
    struct stat now;
    if (::fstat(fd, &now) != 0 || !done->insert({now.st_dev, now.st_ino}).second) {
        ::close(fd);
        return;
    }
    CommitJournal j;
    JournalState state = readJournal(fd, stageName, &j, false);
    if (state != JournalState::PROVEN || (!run.empty() && j.run != run)) {
        // No journal, or one not written whole: no file was put in place,
        // and the folder goes once it is marked.
        if (state == JournalState::NONE || state == JournalState::TORN)
            MarkAnew(fd, stagePath);
        ::close(fd);
        return;
    }
    CommitJournal::Folder& own = j.folders[j.own];
    const bool ownStands = originalStands(j, now);
    auto others = [&]() {
        // The folders of its own tree only (placesOf): a copy's adoption
        // never reaches the folders of the tree it was copied from, nor
        // goes on from the folders it shares with it.
        for (size_t k = 0; follow && k < j.folders.size(); ++k) {
            if (k == j.own)
                continue;
            for (const std::string& place : placesOf(j, k, folder, ownStands))
                adopt(place, j.folders[k].stage, j.run, done, !ownStands);
        }
    };
    CommitJournal proven;
    if (own.ino == now.st_ino && own.dev == now.st_dev &&
        readJournal(fd, stageName, &proven, true) == JournalState::PROVEN && !HolderOfFolder(stagePath).empty()) {
        // Proven as it is, where its run left it: nothing of it is
        // written anew (its files keep their modes and times).
        ::close(fd);
        others();
        return;
    }
    if (own.ino != now.st_ino || own.dev != now.st_dev) {
        // A copy: its files are the run's, or the earlier ones, by the
        // contents the journal records (standingOf). A journal that records
        // none learns them from the files the private folder keeps (an
        // earlier file kept, a new one not yet in place); a file that went
        // in place is known by its name, size and time, which only a copy
        // that keeps times to the nanosecond keeps.
        int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (CommitJournal::Line& l : j.lines) {
            if (l.kind == 'S' || l.folder != j.own)
                continue;
            if (l.oldHash.empty() && !l.kept.empty())
                l.oldHash = contentHash(fd, l.kept);
            if (l.hash.empty() && l.kind == 'M')
                l.hash = contentHash(fd, l.from);
            struct stat st;
            if (parent < 0 || ::fstatat(parent, l.to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (l.kind == 'M' && static_cast<long long>(st.st_size) == l.size && timeOf(st) == l.time) {
                l.dev = st.st_dev;
                l.ino = st.st_ino;
            } else if (!l.kept.empty() && static_cast<long long>(st.st_size) == l.oldSize && timeOf(st) == l.oldTime) {
                l.oldDev = st.st_dev;
                l.oldIno = st.st_ino;
            }
        }
        if (parent >= 0)
            ::close(parent);
        own.dev = now.st_dev;
        own.ino = now.st_ino;
    }
    std::string text = JournalText(j, stageName);
    std::string temp = std::string(kJournalName) + ".new";
    int out = text.empty() ? -1
                           : ::openat(fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = out >= 0 && WriteAll(out, text.data(), text.size()) && ::fsync(out) == 0;
    if (out >= 0)
        ::close(out);
    if (!written || !MarkAnew(fd, stagePath) || ::renameat(fd, temp.c_str(), fd, kJournalName) != 0) {
        ::unlinkat(fd, temp.c_str(), 0);
        ::close(fd);
        return;
    }
    fdOnDisk(fd);
    ::close(fd);
    others();
}

std::string folderOf(const std::string& path)
{
    struct stat st;
    std::string folder = path.empty() ? "." : path;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        folder = FolderOfPath(folder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Named in full in what the programs say, whatever folder they run in.
    return AbsolutePath(folder);
}

} // namespace

void RecoverCommit(const std::string& stage)
{
    std::string path = AbsolutePath(stage);
    recoverCommit(FolderOfPath(path), leafOf(path), nullptr);
}

std::vector<std::string> RecoverLeftCommits(const std::string& path)
{
    std::vector<std::string> notes;
    SettleLeftCommits(path, &notes);
    return notes;
}

std::string SettleLeftCommits(const std::string& path, std::vector<std::string>* notes)
{
    std::string folder = folderOf(path);
    std::string unsettled;
    std::vector<std::string> names = journalsIn(folder);
    // Another user's left commit is that user's to settle; none of this
    // user's is proven without the key.
    for (const std::string& name : names) {
        std::string foreign = foreignFolder(folder, name);
        if (!foreign.empty())
            return foreign;
    }
    std::string keyFault = names.empty() ? std::string() : KeyFault();
    if (!keyFault.empty())
        return formatted(kKeyMissing, {folder.c_str(), (folder + "/" + names.front() + "/" + kJournalName).c_str(),
                                       keyFault.c_str()});
    for (const std::string& name : names) {
        std::string journal = folder + "/" + name + "/" + kJournalName;
        Outcome outcome = recoverCommit(folder, name, notes);
        std::string holder = "another process";
        if (outcome == Outcome::BUSY && heldBy(folder + "/" + name, &holder) == Outcome::OWN)
            outcome = Outcome::OWN;
        if (!unsettled.empty())
            continue;
        if (outcome == Outcome::LEFT)
            unsettled = formatted(kUnsettled, {folder.c_str(), journal.c_str()});
        else if (outcome == Outcome::BUSY)
            unsettled = formatted(kBeingSettled, {folder.c_str(), holder.c_str(), journal.c_str()});
    }
    // What a settle (or a run) left of its private folders goes too, by
    // whichever of the user's programs comes next, also one that only
    // reads: such a folder shuts the others out while it is there.
    // And so do the lock files of tables there whose writers were killed.
    if (unsettled.empty()) {
        RemoveLeftFolders(folder, kRunFolderPrefix);
        RemoveLeftLocks(folder);
    }
    return unsettled;
}

std::string SettleLeftCommitsAsOwn(const std::string& path, std::vector<std::string>* notes)
{
    std::string folder = folderOf(path);
    std::set<std::pair<dev_t, ino_t>> done;
    if (KeyFault().empty())
        for (const std::string& name : journalsIn(folder))
            adopt(folder, name, std::string(), &done);
    return SettleLeftCommits(path, notes);
}

void SetCommitNotes(void (*note)(const std::string& text))
{
    g_note = note;
}

void SetSourceDecider(SourceDecider decider)
{
    g_decider = decider;
}
