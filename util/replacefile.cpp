/*
 * Replaces a file in one step: ReplaceFile gathers the new content in a temporary file in the
 * target's folder, and Commit syncs that and renames it over the target. Open comes first, then
 * Write and perhaps Flush, then Commit, FinishAs or Discard, which each close the descriptor. A
 * negative fd_ means nothing is open, and nameless_ tells that temp_ is no name to be unlinked.
 * The free functions write, read, copy and sync whole files or ranges and work out paths; where
 * cleanup follows a failure, the errno of the failure is saved and put back after it.
 */
#include "util/replacefile.h"
#include "util/ownedlink.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

ReplaceFile::ReplaceFile() : fd_(-1) {}

ReplaceFile::~ReplaceFile()
{
    Discard();
}

// The mode a file created with 0666 would get from the process's umask.
static mode_t newFileMode()
{
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool ReplaceFile::Open(const char* target)
{
    Discard();
    if (target == nullptr || *target == '\0') {
        errno = ENOENT;
        return false;
    }
    std::string path(target);
    if (!MayFollowLinkAt(path))
        return false;
    struct stat link;
    // The link is resolved so that the rename replaces the file it leads to and the link stays.
    // Where realpath fails, as for a dangling link, path remains the link's own name.
    if (::lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(target, nullptr)) {
            path = real;
            ::free(real);
        }
    }
    // dir keeps its slash, so a name can be put straight after it: "a/b.txt" gives "a/" and
    // "b.txt", and "b.txt" gives an empty dir.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = path.substr(dir.size());
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    struct stat st;
    mode_t mode = newFileMode();
    // An existing file passes its permission bits on to its replacement; the umask counts only for
    // a new one.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        mode = st.st_mode & 07777;
    }
    // Beside the target, so the rename stays on one file system. Where the
    // file system allows, the file has no name until Commit, so a process
    // that ends without committing (killed, crashed) leaves nothing; others
    // reach it through /proc. Else it has a hidden name.
    std::string temp;
    bool nameless = false;
    // A nameless file can be given a name later only through its /proc/self/fd entry, so it is not
    // tried where that folder can't be reached.
    int fd = ::access("/proc/self/fd", X_OK) == 0
                 ? ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                 : -1;
    if (fd >= 0) {
        nameless = true;
        temp = "/proc/self/fd/" + std::to_string(fd);
    } else {
        temp = dir + "." + base + ".XXXXXX";
        fd = ::mkostemp(&temp[0], O_CLOEXEC);
        if (fd < 0)
            return false;
    }
    // Locked while its writer lives: a hidden file a killed writer left is
    // one nobody holds, which the table's next writer removes
    // (util/tablelock.h).
    if (::fchmod(fd, mode) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (!nameless)
            ::unlink(temp.c_str());
        errno = err;
        return false;
    }
    // The members are set only once every step has succeeded, so a failed Open leaves the object
    // closed.
    fd_ = fd;
    nameless_ = nameless;
    target_ = path;
    temp_ = temp;
    return true;
}

// Gives the nameless file a hidden name beside the target, one nobody
// guesses; false with errno set.
bool ReplaceFile::nameIt()
{
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string base = target_.substr(dir.size());
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = dir + "." + base + ".";
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        // AT_SYMLINK_FOLLOW makes linkat go through the /proc entry to the open file itself.
        // linkat never replaces an existing name, so a taken one gives EEXIST and another is
        // tried. From here on temp_ is a real name that has to be unlinked on failure.
        if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            nameless_ = false;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

namespace {

// Hands all n bytes to `put` (one write call), going on after a short
// write; a call that takes nothing is a full disk.
template <class Put>
bool putAll(const char* p, size_t n, Put put)
{
    // If 4 of 10 bytes are taken, p moves on by 4 and the next call gets the other 6. With n at 0
    // nothing is called and the result is true.
    while (n > 0) {
        ssize_t w = put(p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

bool WriteAll(int fd, const char* data, size_t n)
{
    return putAll(data, n, [fd](const char* p, size_t k) { return ::write(fd, p, k); });
}

bool WriteAllAt(int fd, const void* data, size_t n, unsigned long long at)
{
    const char* start = static_cast<const char*>(data);
    return putAll(start, n, [fd, start, at](const char* p, size_t k) {
        // The offset follows from how far p has moved, so a short write goes on in the right
        // place: with at 100 and 4 bytes taken, the next call writes at 104.
        return ::pwrite(fd, p, k, static_cast<off_t>(at + static_cast<unsigned long long>(p - start)));
    });
}

// Uses pread, so the descriptor's own position does not move. On failure, out may already hold the
// first part of the range.
bool ReadAllAt(int fd, void* out, size_t n, unsigned long long at)
{
    char* p = static_cast<char*>(out);
    while (n > 0) {
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the file ends before
            return false;
        }
        p += got;
        at += static_cast<unsigned long long>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Copies from the current position of in to its end. A read of 0 bytes is that end and the only
// way to succeed.
bool CopyAll(int in, int out)
{
    char block[65536];
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!WriteAll(out, block, static_cast<size_t>(n)))
            return false;
    }
}

// Without replace, an existing name fails with EEXIST and keeps its content. *made tells whether
// the opening succeeded, and stays true when the writing then fails and the name is removed.
bool WriteNewFile(const std::string& path, const char* data, size_t n, bool replace, bool* made)
{
    if (made)
        *made = false;
    if (replace && !MayFollowLinkAt(path))
        return false;
    // A file that has other names would change under those too: the name
    // gets a new file, and the others keep theirs.
    struct stat st;
    if (replace && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0666);
    if (made)
        *made = fd >= 0;
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data, n);
    int err = errno;
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        ::unlink(path.c_str());
    errno = err;
    return ok;
}

bool CopyFileTo(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        int err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    // The copy starts as 0600 and gets the source's bits through fchmod, which the umask does not
    // reduce. An existing file at `to` fails the opening and is left alone.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0 && ::fchmod(out, st.st_mode & 07777) == 0 && CopyAll(in, out);
    int err = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    errno = err;
    return ok;
}

// fsync covers the whole file, not just what this descriptor wrote, so a file written and closed
// earlier can be synced by its path.
bool SyncPath(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// The content is synced before the rename, so that after a crash the name does not lead to data
// that never reached the disk. If `to` is a regular file, its permission bits carry over;
// otherwise `from` keeps its own.
bool PutInPlace(const std::string& from, const std::string& to)
{
    struct stat old;
    bool ok = SyncPath(from, O_RDONLY);
    if (ok && ::stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ok = ::chmod(from.c_str(), old.st_mode & 07777) == 0;
    return ok && std::rename(from.c_str(), to.c_str()) == 0;
}

bool ReplaceFile::Write(const char* data, size_t n)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return WriteAll(fd_, data, n);
}

bool ReplaceFile::Flush()
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // After a successful Flush the file has a hidden name, and Commit then goes straight on to the
    // rename.
    return ::fsync(fd_) == 0 && (!nameless_ || nameIt());
}

bool ReplaceFile::Commit()
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // Each step runs only if those before it succeeded, apart from the close, so the target is
    // untouched until the synced file is renamed over it.
    bool ok = ::fsync(fd_) == 0;
    int err = errno;
    if (ok && nameless_ && !nameIt()) {
        ok = false;
        err = errno;
    }
    if (::close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Cleared even when close failed: Linux has released the descriptor by then, and closing the
    // number again could hit another file.
    fd_ = -1;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (!nameless_)
            ::unlink(temp_.c_str());
        errno = err;
    }
    temp_.clear();
    nameless_ = false;
    return ok;
}

// Puts the content at `path` instead of the target given to Open. The old name is removed first
// because linkat, unlike rename, refuses one that exists.
bool ReplaceFile::FinishAs(const std::string& path)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    ::unlink(path.c_str());
    bool ok = ::fsync(fd_) == 0 &&
              (nameless_ ? ::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0
                         : std::rename(temp_.c_str(), path.c_str()) == 0);
    int err = errno;
    if (ok) {
        nameless_ = true;   // nothing of it is left under the temporary name
        temp_ = path;
    }
    Discard();
    errno = err;
    return ok;
}

// Does nothing when no file is open, so Open and the destructor can call it in any state. A
// nameless file vanishes with its last descriptor; a hidden one must be unlinked.
void ReplaceFile::Discard()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    if (!nameless_)
        ::unlink(temp_.c_str());
    temp_.clear();
    nameless_ = false;
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    // Given a null buffer, getcwd allocates one of the size needed, which is freed below.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return path;
    std::string full = cwd;
    ::free(cwd);
    return path.empty() || path == "." ? full : full + "/" + path;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string FolderOfPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Relative values in the environment are passed over, and the password entry is asked only when
// HOME is of no use. A home of "/" counts as none and gives "".
std::string UserConfigHome()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return config;
    std::string home;
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') {
        home = env;
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                                            pw->pw_dir[0] == '/') {
        home = pw->pw_dir;
    }
    // "/home/u//" becomes "/home/u"; a lone "/" is kept for the test below.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (home.empty() || home == "/")
        return std::string();
    return home + "/.config";
}
