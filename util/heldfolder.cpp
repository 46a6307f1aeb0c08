#include "util/heldfolder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "util/commitset.h"
#include "util/replacefile.h"

namespace {

constexpr size_t kUnique = 6;  // the characters mkdtemp puts in place of XXXXXX
constexpr const char kControlPrefix[] = "#quorra-";
constexpr const char kMarkName[] = "#quorra-folder";
// The mark's first line; the folder's device and inode follow it, so that a
// mark copied into another folder does not make that one the program's.
constexpr const char kMarkHead[] = "quorra private folder";

std::string& holderText()
{
    static std::string text;
    return text;
}

bool isFolderName(const char* name, const std::string& prefix)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || std::strlen(name) != prefix.size() + kUnique)
        return false;
    for (const char* p = name + prefix.size(); *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// A listing of the folder open as `fd` from its start, on a descriptor of
// its own; null when it cannot be read.
DIR* listFolder(int fd)
{
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (d == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return nullptr;
    }
    // The copy shares its reading position with `fd`.
    ::rewinddir(d);
    return d;
}

// Removes what the open folder holds (its subfolders stay, and with them
// the folder).
void emptyFolder(int fd)
{
    DIR* d = listFolder(fd);
    if (d == nullptr)
        return;
    while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ::unlinkat(fd, e->d_name, 0);
    ::closedir(d);
}

std::string identityOf(const struct stat& folder)
{
    return std::to_string(static_cast<unsigned long long>(folder.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(folder.st_ino));
}

// The whole text of the mark of the folder open as `fd`; false when there
// is none.
bool markText(int fd, std::string* text)
{
    int m = ::openat(fd, kMarkName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m < 0)
        return false;
    char buf[4096];
    ssize_t n = ::read(m, buf, sizeof buf);
    ::close(m);
    *text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return true;
}

// The text of a mark after its first line, read from the folder open as
// `fd`; "" when there is none or it is not this program's.
std::string readMark(int fd)
{
    std::string text;
    if (!markText(fd, &text) || text.compare(0, sizeof kMarkHead - 1, kMarkHead) != 0)
        return std::string();
    size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// Whether the folder open as `fd` holds a mark made with it: one that names
// another folder was copied in. (An empty mark is one a full disk took no
// text of; a mark of an earlier version names no folder.)
bool hasMark(int fd)
{
    struct stat st, folder;
    std::string text;
    if (::fstatat(fd, kMarkName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || ::fstat(fd, &folder) != 0 ||
        !markText(fd, &text))
        return false;
    if (text.empty())
        return true;
    std::string head = text.substr(0, text.find('\n'));
    return head == kMarkHead || head == std::string(kMarkHead) + " " + identityOf(folder);
}

// Whether the folder open as `fd` holds the mark and nothing but files.
bool onlyOurFiles(int fd)
{
    DIR* d = listFolder(fd);
    if (d == nullptr)
        return false;
    bool marked = false, files = true;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            files = false;
        marked = marked || std::strcmp(e->d_name, kMarkName) == 0;
    }
    ::closedir(d);
    return marked && files && hasMark(fd);
}

struct Held {
    int fd;
    int count;
};

struct Holds {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, Held> of;
};

Holds& holds()
{
    static Holds* all = new Holds;
    return *all;
}

} // namespace

void SetHolderText(const std::string& text)
{
    holderText() = text;
}

std::string HolderOfFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text = readMark(fd);
    ::close(fd);
    return text;
}

bool IsControlName(const std::string& name)
{
    return name.compare(0, sizeof kControlPrefix - 1, kControlPrefix) == 0;
}

bool MakeHeldFolder(const std::string& in, const std::string& prefix, std::string* path, int* fd)
{
    // The mark says who made the folder, for the run that finds it left.
    char program[256] = "";
    ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    program[n > 0 ? n : 0] = '\0';
    std::string about = "process " + std::to_string(::getpid()) +
                       (program[0] ? std::string(" (") + program + ")" : std::string()) +
                       (holderText().empty() ? std::string() : ", " + holderText()) + "\n";
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = (in.empty() ? std::string(".") : in) + "/" + prefix + "XXXXXX";
        if (::mkdtemp(&name[0]) == nullptr)
            return false;
        int f = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (f < 0 || ::flock(f, LOCK_EX) != 0) {
            int err = errno;
            if (f >= 0)
                ::close(f);
            ::rmdir(name.c_str());
            errno = err;
            return false;
        }
        // Another process's clean-up may have met the folder before it was
        // locked and removed it: then it has no name left, and a new one is
        // made.
        struct stat st;
        if (::fstat(f, &st) != 0 || st.st_nlink == 0) {
            ::close(f);
            continue;
        }
        // The mark is the file; what it says of its maker is for people
        // and is left out where the file takes nothing (a full disk).
        int m = ::openat(f, kMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m < 0) {
            int err = errno;
            RemoveHeldFolder(f, name);
            errno = err;
            return false;
        }
        std::string mark = std::string(kMarkHead) + " " + identityOf(st) + "\n" + about;
        if (!WriteAll(m, mark.data(), mark.size())) {
            // A cut text says nothing; the empty file is still the mark.
            int emptied = ::ftruncate(m, 0);
            (void)emptied;
        }
        ::close(m);
        *path = name;
        *fd = f;
        return true;
    }
    errno = EEXIST;
    return false;
}

void RemoveHeldFolder(int fd, const std::string& path)
{
    if (fd < 0)
        return;
    // A commit's journal (and the earlier files it keeps) stays for the
    // next process to finish what this one could not.
    if (HasCommitJournal(path)) {
        ::close(fd);
        return;
    }
    emptyFolder(fd);
    ::rmdir(path.c_str());
    ::close(fd);
}

bool IsLeftFolder(const std::string& path, int* fd)
{
    int f = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0)
        return false;
    struct stat st;
    if (::fstat(f, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700 &&
        ::flock(f, LOCK_EX | LOCK_NB) == 0 && onlyOurFiles(f)) {
        *fd = f;
        return true;
    }
    ::close(f);
    return false;
}

void RemoveLeftFolders(const std::string& in, const std::string& prefix)
{
    std::string parent = in.empty() ? "." : in;
    DIR* d = ::opendir(parent.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> left;
    while (struct dirent* e = ::readdir(d))
        if (isFolderName(e->d_name, prefix))
            left.push_back(parent + "/" + e->d_name);
    ::closedir(d);
    for (const std::string& path : left) {
        int fd = -1;
        if (!IsLeftFolder(path, &fd))
            continue;
        // A commit the process was killed in goes first to its end (or
        // back); its folders go with it.
        if (HasCommitJournal(path)) {
            ::close(fd);
            RecoverCommit(path);
            continue;
        }
        RemoveHeldFolder(fd, path);
    }
}

std::vector<std::string> FilesInFolder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent* e = ::readdir(d)) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            !IsControlName(e->d_name))
            names.push_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

long LockHolderOf(int fd, bool self)
{
    struct stat st;
    FILE* locks = ::fstat(fd, &st) == 0 ? std::fopen("/proc/locks", "re") : nullptr;
    if (locks == nullptr)
        return 0;
    long pid = 0;
    char line[512];
    while (pid == 0 && std::fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:5316891 0 EOF"; a waiter's
        // line has "->" after the number.
        char kind[16], how[16], mode[16];
        long who = 0;
        unsigned major = 0, minor = 0;
        unsigned long ino = 0;
        const char* p = std::strchr(line, ':');
        if (p == nullptr || std::strstr(line, "->") != nullptr)
            continue;
        if (std::sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%lu", kind, how, mode, &who, &major, &minor, &ino) == 7 &&
            major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && ino == st.st_ino &&
            (self || who != ::getpid()))
            pid = who;
    }
    std::fclose(locks);
    return pid;
}

namespace {

// Whether `pid` started this process, or one of the processes that did.
bool isAncestor(long pid)
{
    for (long p = ::getppid(); p > 1;) {
        if (p == pid)
            return true;
        FILE* f = std::fopen(("/proc/" + std::to_string(p) + "/stat").c_str(), "re");
        if (f == nullptr)
            return false;
        // "pid (name) state ppid ...": the name may hold anything but ends
        // at the last ')'.
        char buf[1024];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        const char* close = std::strrchr(buf, ')');
        char state;
        long parent = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2)
            return false;
        p = parent;
    }
    return false;
}

} // namespace

std::string DescribeLockHolder(int fd)
{
    long pid = LockHolderOf(fd);
    if (pid == 0)
        return "another process";
    std::string command;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "re")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            command += c == '\0' ? ' ' : static_cast<char>(c);
        std::fclose(f);
    }
    while (!command.empty() && command.back() == ' ')
        command.pop_back();
    return "process " + std::to_string(pid) + (command.empty() ? std::string() : " (" + command + ")");
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        Release();
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

bool FolderLock::Take(const std::string& folder, std::string* holder)
{
    Release();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    Holds& all = holds();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.of.find({st.st_dev, st.st_ino});
    if (found != all.of.end()) {
        ::close(fd);
        ++found->second.count;
        key_ = &found->second;
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        // A program the holder started (a run's follow-on tool) works in
        // its folders while the holder waits for it: the hold is shared.
        long pid = err == EWOULDBLOCK ? LockHolderOf(fd) : 0;
        if (pid == 0 || !isAncestor(pid)) {
            if (holder != nullptr)
                *holder = DescribeLockHolder(fd);
            ::close(fd);
            errno = err == EAGAIN ? EWOULDBLOCK : err;
            return false;
        }
    }
    key_ = &all.of.emplace(std::make_pair(st.st_dev, st.st_ino), Held{fd, 1}).first->second;
    return true;
}

void FolderLock::Release()
{
    if (key_ == nullptr)
        return;
    Holds& all = holds();
    std::lock_guard<std::mutex> guard(all.lock);
    Held* held = static_cast<Held*>(key_);
    key_ = nullptr;
    if (--held->count > 0)
        return;
    for (auto it = all.of.begin(); it != all.of.end(); ++it)
        if (&it->second == held) {
            ::close(held->fd);
            all.of.erase(it);
            break;
        }
}
