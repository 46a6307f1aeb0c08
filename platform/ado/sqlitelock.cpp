#include "platform/ado/sqlitelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace ado {

namespace {

// Descriptors let go of, by the file they are of (see the header: one is
// closed only once its file is gone).
struct Spare {
    dev_t dev;
    ino_t ino;
    int fd;
};
std::mutex g_spareLock;
std::vector<Spare> g_spare;

int descriptorOf(const std::string &file) {
    struct stat named;
    if (::stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return -1;
    {
        std::lock_guard<std::mutex> hold(g_spareLock);
        for (size_t i = 0; i < g_spare.size();) {
            // A file removed since is no session's any more: its
            // descriptor goes (it holds the inode, so the number names no
            // other file meanwhile).
            struct stat kept;
            if (::fstat(g_spare[i].fd, &kept) != 0 || kept.st_nlink == 0) {
                ::close(g_spare[i].fd);
                g_spare.erase(g_spare.begin() + (long)i);
                continue;
            }
            if (g_spare[i].dev == named.st_dev && g_spare[i].ino == named.st_ino) {
                int fd = g_spare[i].fd;
                g_spare.erase(g_spare.begin() + (long)i);
                return fd;
            }
            ++i;
        }
    }
    // A byte is locked for writing only through a descriptor that writes.
    return ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
}

// SQLite compares table names with ASCII letters in either case alike.
std::string asCompared(const std::string &table) {
    std::string out = table;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return out;
}

// Past every byte SQLite locks (its locks lie at 1 GiB), one of 2^40 by
// the name's FNV-1a hash.
off_t byteOf(const std::string &name) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return (off_t)((1ull << 62) + (h & ((1ull << 40) - 1)));
}

bool lockByte(int fd, off_t at, short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

} // namespace

bool SqliteTableLocks::Hold(const std::string &file, const std::string &table) {
    std::string name = asCompared(table);
    if (std::find(held_.begin(), held_.end(), name) != held_.end())
        return true;
    if (fd_ < 0)
        fd_ = descriptorOf(file);
    if (fd_ < 0)
        return true;
    if (!lockByte(fd_, byteOf(name), F_WRLCK))
        return errno != EAGAIN && errno != EACCES;
    held_.push_back(name);
    return true;
}

void SqliteTableLocks::Release(const std::string &table) {
    std::string name = asCompared(table);
    auto at = std::find(held_.begin(), held_.end(), name);
    if (at == held_.end())
        return;
    lockByte(fd_, byteOf(name), F_UNLCK);
    held_.erase(at);
}

namespace {

// SQLite's locks: its pending byte at 1 GiB, the reserved byte after it
// and the 510 bytes readers share, which a writer takes whole before it
// writes into the file.
constexpr unsigned long long kPendingByte = 0x40000000ull, kSharedFirst = kPendingByte + 2,
                             kSharedLast = kSharedFirst + 510 - 1;

// Calls each(mine, write, first, last) for every lock of a process's own
// (POSIX) held on `file` now: mine, one of this process.
template <class F> void eachLock(const std::string &file, F each) {
    struct stat named;
    if (file.empty() || ::stat(file.c_str(), &named) != 0)
        return;
    char device[64];
    snprintf(device, sizeof device, "%02x:%02x:%llu", major(named.st_dev), minor(named.st_dev),
             (unsigned long long)named.st_ino);
    const std::string self = std::to_string(::getpid());
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, on, from, to;
        words >> number >> kind;
        if (kind == "->") // one waiting for a lock holds none
            continue;
        words >> advisory >> access >> pid >> on >> from >> to;
        if (kind != "POSIX" || on != device)
            continue;
        unsigned long long first = std::strtoull(from.c_str(), nullptr, 10);
        unsigned long long last = to == "EOF" ? ~0ull : std::strtoull(to.c_str(), nullptr, 10);
        each(pid == self, access == "WRITE", first, last);
    }
}

} // namespace

bool OthersLockSqliteFile(const std::string &file) {
    bool held = false;
    eachLock(file, [&](bool mine, bool, unsigned long long first, unsigned long long last) {
        held = held || (!mine && first <= kSharedLast && last >= kPendingByte);
    });
    return held;
}

bool OthersKeepSqliteReadersOut(const std::string &file) {
    bool out = false;
    eachLock(file, [&](bool mine, bool write, unsigned long long first, unsigned long long last) {
        out = out || (!mine && write && first <= kSharedLast && last >= kSharedFirst);
    });
    return out;
}

bool HoldsSqliteFileAlone(const std::string &file) {
    bool alone = false;
    eachLock(file, [&](bool mine, bool write, unsigned long long first, unsigned long long last) {
        alone = alone || (mine && write && first <= kSharedFirst && last >= kSharedLast);
    });
    return alone;
}

SqliteTableLocks::~SqliteTableLocks() {
    if (fd_ < 0)
        return;
    for (auto &name : held_)
        lockByte(fd_, byteOf(name), F_UNLCK);
    struct stat mine;
    if (::fstat(fd_, &mine) != 0)
        return; // kept open all the same: closing it is what must not happen
    std::lock_guard<std::mutex> hold(g_spareLock);
    g_spare.push_back(Spare{mine.st_dev, mine.st_ino, fd_});
}

} // namespace ado
