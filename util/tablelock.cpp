#include "util/tablelock.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/heldfolder.h"

namespace {

// The lock files this process holds, so that a second writer of the
// process is told that it is this one.
struct Held {
    std::mutex lock;
    std::set<std::pair<dev_t, ino_t>> files;
    pid_t pid = 0; // the process the list is of: a child made by fork holds none of them
};

Held& held()
{
    static Held* all = new Held;
    if (all->pid != ::getpid()) {
        all->files.clear();
        all->pid = ::getpid();
    }
    return *all;
}

bool heldHere(const struct stat& st)
{
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.files.count({st.st_dev, st.st_ino}) > 0;
}

void noteHeld(const struct stat& st, bool holds)
{
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    if (holds)
        h.files.insert({st.st_dev, st.st_ino});
    else
        h.files.erase({st.st_dev, st.st_ino});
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

std::string lockFileOf(const std::string& file)
{
    return folderPart(file) + "." + namePart(file) + ".lock";
}

// Who holds the lock open as `fd`, which this process could not take.
std::string holderOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && heldHere(st))
        return "this process";
    return DescribeLockHolder(fd);
}

// The process's own files (a staged table's nameless file) are nobody
// else's to write.
bool isProcessFile(const std::string& file)
{
    return file.compare(0, 6, "/proc/") == 0;
}

} // namespace

bool TableLock::Take(const std::string& file, std::string* holder)
{
    Release();
    if (file.empty() || isProcessFile(file))
        return true;
    std::string lockPath = lockFileOf(file);
    for (int tries = 0; tries < 100; ++tries) {
        int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            int err = errno;
            if (err != EACCES && err != EPERM && err != EROFS) {
                errno = err;
                return false;
            }
            // A folder that takes no new file: the table's own file, where
            // there is one, is what can be held.
            fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                if (fd >= 0)
                    ::close(fd);
                return true;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                int lockErr = errno;
                if (holder != nullptr)
                    *holder = holderOf(fd);
                ::close(fd);
                errno = lockErr == EAGAIN ? EWOULDBLOCK : lockErr;
                return false;
            }
            noteHeld(st, true);
            fd_ = fd;
            lockPath_.clear();
            return true;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            if (holder != nullptr)
                *holder = holderOf(fd);
            ::close(fd);
            errno = err == EAGAIN ? EWOULDBLOCK : err;
            return false;
        }
        // The writer before may have removed the file between our open and
        // our lock: what is locked must be what the name names.
        struct stat mine, named;
        if (::fstat(fd, &mine) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            noteHeld(mine, true);
            fd_ = fd;
            lockPath_ = lockPath;
            return true;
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
    if (fd_ < 0)
        return;
    struct stat mine;
    bool known = ::fstat(fd_, &mine) == 0;
    // Removed while still held: the next writer makes a new one, and one
    // that opened this one finds it gone once it has it, and starts again.
    struct stat named;
    if (known && !lockPath_.empty() && ::lstat(lockPath_.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino)
        ::unlink(lockPath_.c_str());
    if (known)
        noteHeld(mine, false);
    ::close(fd_);
    fd_ = -1;
    lockPath_.clear();
}

std::string FolderTableFile(const std::string& folder, const std::string& table, const std::string& ending)
{
    std::string name = table + ending;
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (folder.empty() ? std::string(".") : folder) + "/" + name;
}

bool IsTableHeld(const std::string& file, std::string* holder)
{
    if (file.empty() || isProcessFile(file))
        return false;
    int fd = ::open(lockFileOf(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    long pid = LockHolderOf(fd);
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
        for (const std::string& path : left) {
            int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat mine, named;
            // Its writer locked it while it lived (util/replacefile.h).
            if (::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && mine.st_uid == ::geteuid() &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
                ::unlink(path.c_str());
            ::close(fd);
        }
    }
}
