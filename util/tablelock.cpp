#include "util/tablelock.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <iterator>
#include <map>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/heldfolder.h"
#include "util/ownedlink.h"

namespace {

// The tables this process holds, by their lock file: a second writer of the
// process is told that it is this one, and holds that are shared are one
// lock.
struct Entry {
    int fd = -1;
    int count = 0;
    bool shared = false;
    std::string lockPath; // "" when the table's file itself is locked
    int fileFd = -1;      // the table's file, locked too where it exists
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    const void* writer = nullptr; // the shared hold that writes (TableLock::Claim)
    unsigned long claims = 0;     // how many holds have written
};

struct Held {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, Entry> of;
    pid_t pid = 0; // the process the list is of: a child made by fork holds none of them
};

Held& allHeld();

// A child made by fork shares its parent's open lock files, and a lock of
// flock lives as long as any of them is open: the child would go on holding
// the tables after its parent closed them, and writers would be refused
// naming the child. The child lets go of its copies at once (its parent's
// hold stays), and holds nothing of its parent's.
void forgetInChild()
{
    Held& h = allHeld();
    for (auto& e : h.of) {
        ::close(e.second.fd);
        if (e.second.fileFd >= 0)
            ::close(e.second.fileFd);
    }
    h.of.clear();
    h.pid = ::getpid();
    h.lock.unlock();
}

Held& allHeld()
{
    static Held* all = [] {
        Held* h = new Held;
        h->pid = ::getpid();
        // The list's lock is held across the fork, so that the child finds
        // the list whole.
        ::pthread_atfork([] { allHeld().lock.lock(); }, [] { allHeld().lock.unlock(); }, forgetInChild);
        return h;
    }();
    return *all;
}

Held& held()
{
    Held& all = allHeld();
    // A child made without the handler above (a bare clone) holds none of
    // its parent's tables either.
    if (all.pid != ::getpid()) {
        all.of.clear();
        all.pid = ::getpid();
    }
    return all;
}

// Closes a lock file this process holds: let go of first, so that a copy
// a child process still has open (one made by a fork the handler above
// did not see) keeps nothing held.
void closeHeld(int fd)
{
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

std::string folderPart(const std::string& file)
{
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string namePart(const std::string& file)
{
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The name a table is held by: what the name leads to, so that a table
// reached through a symbolic link, or through another path of its folder,
// is held as one. A file not made yet is named by its folder's resolved
// path (and a link to it by the link's target).
std::string resolvedFile(const std::string& file)
{
    std::string name = file;
    for (int hops = 0; hops < 40; ++hops) {
        if (char* real = ::realpath(name.c_str(), nullptr)) {
            std::string out = real;
            std::free(real);
            return out;
        }
        struct stat st;
        if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
            if (n <= 0)
                break;
            std::string to(target, static_cast<size_t>(n));
            name = to[0] == '/' ? to : folderPart(name) + to;
            continue;
        }
        std::string folder = folderPart(name);
        char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
        if (real == nullptr)
            break;
        std::string out = real;
        std::free(real);
        return (out == "/" ? out : out + "/") + namePart(name);
    }
    return file;
}

std::string lockFileOf(const std::string& file)
{
    return folderPart(file) + "." + namePart(file) + ".lock";
}

// Whether `st` is a lock file of this user's own making: a writer of this
// program makes it empty, of one name, and never writes into it. Only such
// a one goes when its table is let go of, or when the writer that held it
// was killed; another user's lock file, or one with data, stays as it is.
bool isOwnLockFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0 && st.st_uid == ::geteuid();
}

// Closes a lock this process took, removing its file while it is still the
// one named and of this user's own making (what Release does at a close).
void dropLock(int fd, const std::string& lockPath)
{
    // Where it is now: the folder may have been renamed while it was held.
    struct stat mine;
    std::string now = lockPath.empty() ? std::string() : PathNow(fd, lockPath);
    if (!now.empty() && ::fstat(fd, &mine) == 0 && isOwnLockFile(mine))
        ::unlink(now.c_str());
    closeHeld(fd);
}

// Who holds the lock open as `fd`, which this process could not take
// (the list's lock is held).
std::string holderOf(Held& h, int fd)
{
    // The program and the library it loads each keep a list of their own:
    // the system's list of locks tells this process too.
    struct stat st;
    if ((::fstat(fd, &st) == 0 && h.of.count({st.st_dev, st.st_ino}) > 0) || LockHolderOf(fd, true) == ::getpid())
        return "this process";
    return DescribeLockHolder(fd);
}

// The process's own files (a staged table's nameless file) are nobody
// else's to write.
bool isProcessFile(const std::string& file)
{
    return file.compare(0, 6, "/proc/") == 0;
}

// Whether `st`, found at a lock's name, is a lock file: an empty plain file
// of one name (of this user's programs, or of another user's that share the
// folder). Anything else there (a FIFO, whose open would wait for a writer;
// a device; a link that leads elsewhere; a second name of another file; a
// file that holds data) is none of this program's, and is neither taken
// for one nor removed.
bool isLockFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0;
}

// Why the name `lockPath`, which holds `st`, is no lock.
std::string notALock(const std::string& lockPath, const struct stat& st)
{
    std::string what = DescribeNode(st);
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        what += " with other names (hard links)";
    else if (S_ISREG(st.st_mode))
        what += " that holds " + std::to_string(static_cast<long long>(st.st_size)) + " bytes";
    return "its lock file '" + lockPath + "' is " + what +
           ", not a lock this program made: the table is not written without its lock (once it is checked, remove "
           "it)";
}

// Why the lock file `lockPath` (`st`), another user's, cannot be taken.
std::string unopenedLock(const std::string& lockPath, const struct stat& st, int err)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "its lock file '" + lockPath + "' is " + DescribeNode(st) + " (mode " + mode +
           ") that this user may not open (" + std::strerror(err) +
           "): the table is not written without its lock (once that user's program is done with the table, the "
           "user may remove it)";
}

// Removes the file `path` that a writer which died left: only while it
// `fits` (as opened, never followed or waited on), no living process holds
// it locked, and the name still names it.
template <class Fits>
void removeUnheld(const std::string& path, Fits fits)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && fits(mine) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
        ::unlink(path.c_str());
    ::close(fd);
}

} // namespace

bool TableLock::Take(const std::string& name, std::string* holder, bool shared)
{
    Release();
    if (name.empty() || isProcessFile(name))
        return true;
    // A device or a pipe is no table of a folder: nothing beside it is
    // made for it.
    struct stat target;
    bool exists = ::stat(name.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode))
        return true;
    // The table is held by what it is: its lock goes beside the file the
    // name leads to, and the file itself is locked too, so that a second
    // name of it (a hard link) finds it held.
    std::string file = resolvedFile(name);
    std::string lockPath = lockFileOf(file);
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    auto refuse = [&](int fd, int err) {
        if (holder != nullptr)
            *holder = fd >= 0 ? holderOf(h, fd) : std::string("this process");
        if (fd >= 0)
            ::close(fd);
        errno = err == EAGAIN ? EWOULDBLOCK : err;
        return false;
    };
    // The table's own file, locked where it is there; -1 when it is not.
    // False when another writer has it locked (*fd then open for the
    // refusal).
    auto lockFile = [&](int* fd) {
        *fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (*fd >= 0 && (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(*fd);
            *fd = -1;
        }
        return *fd < 0 || ::flock(*fd, LOCK_EX | LOCK_NB) == 0;
    };
    auto keep = [&](int fd, const struct stat& st, const std::string& path, int fileFd) {
        Entry& e = h.of[{st.st_dev, st.st_ino}];
        e = Entry{fd, 1, shared, path, fileFd, 0, 0, nullptr, 0};
        seen_ = 0;
        struct stat of;
        if (fileFd >= 0 && ::fstat(fileFd, &of) == 0) {
            e.fileDev = of.st_dev;
            e.fileIno = of.st_ino;
        }
        entry_ = &e;
        return true;
    };
    // This process holds it already, by this name or another: shared by
    // those that share, else refused.
    struct stat known;
    auto found = h.of.end();
    if (::stat(lockPath.c_str(), &known) == 0)
        found = h.of.find({known.st_dev, known.st_ino});
    if (found == h.of.end() && exists)
        for (auto it = h.of.begin(); it != h.of.end(); ++it)
            if ((it->second.fileFd >= 0 && it->second.fileDev == target.st_dev && it->second.fileIno == target.st_ino) ||
                it->first == std::make_pair(target.st_dev, target.st_ino))
                found = it;
    if (found != h.of.end()) {
        if (!shared || !found->second.shared)
            return refuse(-1, EWOULDBLOCK);
        ++found->second.count;
        entry_ = &found->second;
        seen_ = found->second.claims;
        return true;
    }
    // A lock name that holds no lock file is refused with its reason and
    // never opened in a way that waits.
    auto odd = [&](const struct stat& st) {
        if (holder != nullptr)
            *holder = notALock(lockPath, st);
        errno = EPERM;
        return false;
    };
    for (int tries = 0; tries < 100; ++tries) {
        struct stat at;
        if (::lstat(lockPath.c_str(), &at) == 0 && !isLockFile(at))
            return odd(at);
        int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0 && (::fstat(fd, &at) != 0 || !isLockFile(at))) {
            ::close(fd);
            return odd(at);
        }
        if (fd < 0) {
            int err = errno;
            // Made between the look and the open.
            bool there = ::lstat(lockPath.c_str(), &at) == 0;
            if (there && !isLockFile(at))
                return odd(at);
            // A lock file this user may not open (another user's, of mode
            // 0600): the table is that user's writer's, or nobody's.
            if (there && (err == EACCES || err == EPERM)) {
                if (holder != nullptr)
                    *holder = unopenedLock(lockPath, at, err);
                errno = EACCES;
                return false;
            }
            if (err != EACCES && err != EPERM && err != EROFS) {
                if (holder != nullptr)
                    *holder = "its lock file '" + lockPath + "' cannot be made: " + std::strerror(err);
                errno = err;
                return false;
            }
            // A folder that takes no new file: the table's own file, where
            // there is one, is what can be held.
            int own = -1;
            if (!lockFile(&own))
                return refuse(own, errno);
            struct stat st;
            if (own < 0 || ::fstat(own, &st) != 0)
                return true;
            return keep(own, st, std::string(), -1);
        }
        // One that cleans up (RemoveLeftLock) holds it for a moment only.
        int locked = -1;
        for (int wait = 0; wait < 5 && (locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK; ++wait)
            ::usleep(2000);
        if (locked != 0)
            return refuse(fd, errno);
        // The writer before may have removed the file between our open and
        // our lock: what is locked must be what the name names.
        struct stat mine, named;
        if (::fstat(fd, &mine) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            int own = -1;
            if (!lockFile(&own)) {
                int err = errno;
                dropLock(fd, lockPath);
                return refuse(own, err);
            }
            return keep(fd, mine, lockPath, own);
        }
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    if (holder != nullptr)
        *holder = "another process";
    return false;
}

void TableLock::Release()
{
    if (entry_ == nullptr)
        return;
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    Entry* e = static_cast<Entry*>(entry_);
    entry_ = nullptr;
    if (e->writer == this)
        e->writer = nullptr;
    claimed_ = false;
    if (--e->count > 0)
        return;
    // Removed while still held: the next writer makes a new one, and one
    // that opened this one finds it gone once it has it, and starts again.
    dropLock(e->fd, e->lockPath);
    if (e->fileFd >= 0)
        closeHeld(e->fileFd);
    for (auto it = h.of.begin(); it != h.of.end(); ++it)
        if (&it->second == e) {
            h.of.erase(it);
            break;
        }
}

bool TableLock::claim()
{
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    Entry* e = static_cast<Entry*>(entry_);
    if (!e->shared) {
        claimed_ = true;
        return true;
    }
    if (e->writer != nullptr || e->claims != seen_)
        return false;
    e->writer = this;
    seen_ = ++e->claims;
    claimed_ = true;
    return true;
}

void RemoveLeftLock(const std::string& file)
{
    if (file.empty() || isProcessFile(file))
        return;
    removeUnheld(lockFileOf(resolvedFile(file)), isOwnLockFile);
}

void RemoveLeftLocks(const std::string& folder)
{
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> left;
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        size_t len = std::strlen(n);
        struct stat table;
        // ".<name>.lock" beside its table's file.
        if (len > 6 && n[0] == '.' && std::strcmp(n + len - 5, ".lock") == 0 &&
            ::fstatat(::dirfd(d), std::string(n + 1, len - 6).c_str(), &table, AT_SYMLINK_NOFOLLOW) == 0)
            left.push_back(folder + "/" + n);
    }
    ::closedir(d);
    for (const std::string& path : left)
        removeUnheld(path, isOwnLockFile);
}

namespace {

// A file name without its ending ("PEOPLE" of "PEOPLE.DB").
std::string stemOf(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

std::string FindFolderFile(const std::string& folder, const std::string& name)
{
    std::string dir = folder.empty() ? std::string(".") : folder;
    auto regular = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    if (name.empty())
        return std::string();
    if (regular(dir + "/" + name))
        return dir + "/" + name;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return std::string();
    // Of the names that differ in case only, the one whose name before its
    // ending is the one asked for ("PEOPLE.DB" for "PEOPLE.db" beside
    // "people.db"), then the first in byte order: never the one the folder
    // happens to list first.
    const std::string stem = stemOf(name);
    std::string found;
    bool foundStem = false;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strlen(e->d_name) != name.size() || strcasecmp(e->d_name, name.c_str()) != 0 ||
            !regular(dir + "/" + e->d_name))
            continue;
        bool sameStem = std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0;
        if (found.empty() || (sameStem && !foundStem) || (sameStem == foundStem && e->d_name < found)) {
            found = e->d_name;
            foundStem = sameStem;
        }
    }
    ::closedir(d);
    return found.empty() ? found : dir + "/" + found;
}

std::string OwnerTableFile(const std::string& folder, const std::string& name, const std::string& ending)
{
    return FindFolderFile(folder, stemOf(namePart(name)) + ending);
}

bool BelongsToTable(const std::string& file, const std::string& tableFile)
{
    std::string table = namePart(tableFile);
    size_t dot = table.rfind('.');
    if (dot == std::string::npos)
        return true;
    std::string folder = folderPart(file);
    std::string owner = OwnerTableFile(folder.empty() ? "." : folder.substr(0, folder.size() - 1), file,
                                       table.substr(dot));
    return namePart(owner) == table;
}

std::string FolderTableFile(const std::string& folder, const std::string& table, const std::string& ending)
{
    std::string found = FindFolderFile(folder, table + ending);
    return !found.empty() ? found : (folder.empty() ? std::string(".") : folder) + "/" + table + ending;
}

std::vector<std::string> TableFiles(const std::string& file)
{
    std::vector<std::string> out = {file};
    size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot < file.size() - 4 || file.find('/', dot) != std::string::npos)
        return out;
    std::string ending = file.substr(dot);
    static const char* const dbase[] = {".dbt", ".mdx", ".fpt", ".cdx"};
    static const char* const paradox[] = {".px", ".mb"};
    std::vector<const char*> beside;
    if (strcasecmp(ending.c_str(), ".dbf") == 0)
        beside.assign(std::begin(dbase), std::end(dbase));
    else if (strcasecmp(ending.c_str(), ".db") == 0)
        beside.assign(std::begin(paradox), std::end(paradox));
    std::string folder = folderPart(file), stem = namePart(file.substr(0, dot));
    for (const char* other : beside) {
        std::string found = FindFolderFile(folder.empty() ? "." : folder.substr(0, folder.size() - 1), stem + other);
        if (!found.empty() && BelongsToTable(found, file))
            out.push_back(found);
    }
    return out;
}

std::string FileWithOtherNames(const std::vector<std::string>& files, unsigned long* names)
{
    for (const std::string& f : files) {
        struct stat st;
        if (f.empty() || ::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2)
            continue;
        // The hidden names this program gives a table's file beside it
        // (".<name>.was", kept by a close that was interrupted and is
        // finished or taken back by the next writer) are no other names.
        unsigned long count = static_cast<unsigned long>(st.st_nlink);
        std::string folder = folderPart(f), hidden = "." + namePart(f) + ".";
        if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
            while (struct dirent* e = ::readdir(d)) {
                struct stat other;
                if (std::strncmp(e->d_name, hidden.c_str(), hidden.size()) == 0 &&
                    ::lstat((folder + e->d_name).c_str(), &other) == 0 && other.st_dev == st.st_dev &&
                    other.st_ino == st.st_ino && count > 1)
                    --count;
            }
            ::closedir(d);
        }
        if (count < 2)
            continue;
        if (names != nullptr)
            *names = count;
        return f;
    }
    return std::string();
}

bool IsTableHeld(const std::string& file, std::string* holder, bool self)
{
    if (file.empty() || isProcessFile(file))
        return false;
    int fd = ::open(lockFileOf(resolvedFile(file)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    long pid = LockHolderOf(fd, self);
    if (pid != 0 && holder != nullptr)
        *holder = DescribeLockHolder(fd);
    ::close(fd);
    return pid != 0;
}

void RemoveLeftReplacements(const std::vector<std::string>& files)
{
    const size_t kUnique = 6; // the characters in place of XXXXXX
    for (const std::string& file : files) {
        std::string folder = folderPart(file), base = namePart(file);
        if (base.empty() || isProcessFile(file))
            continue;
        DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
        if (d == nullptr)
            continue;
        std::vector<std::string> left;
        while (struct dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            size_t len = std::strlen(n);
            if (len != base.size() + 2 + kUnique || n[0] != '.' || n[1 + base.size()] != '.' ||
                strncasecmp(n + 1, base.c_str(), base.size()) != 0)
                continue;
            bool unique = true;
            for (const char* p = n + len - kUnique; *p; ++p)
                unique = unique && std::isalnum(static_cast<unsigned char>(*p));
            if (unique)
                left.push_back(folder + n);
        }
        ::closedir(d);
        // Its writer locked it while it lived (util/replacefile.h).
        for (const std::string& path : left)
            removeUnheld(path, [](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); });
    }
}
