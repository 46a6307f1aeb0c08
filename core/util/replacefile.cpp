/*
 * Creates a uniquely named file next to the target, collects the writes in it and swaps it in with
 * a rename, which works because both names lie in one directory. A refused write sets a flag that
 * makes commit() fail. The order is constructor, writes, one commit; the destructor unlinks a
 * temporary name that is still set.
 */
#include "core/util/replacefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

ReplaceFile::ReplaceFile(const char* path) : path_(path ? path : "")
{
    if (path_.empty()) {
        errno = ENOENT;
        return;
    }
    // Through a link the file it names is replaced, and the link stays.
    struct stat sb;
    if (::lstat(path_.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
        if (char* real = ::realpath(path_.c_str(), nullptr)) {
            path_ = real;
            std::free(real);
        }
    }
    std::vector<char> name(path_.begin(), path_.end());
    static const char kSuffix[] = ".tmpXXXXXX";
    // sizeof counts the closing NUL too, which mkostemp needs because it edits the name in place.
    name.insert(name.end(), kSuffix, kSuffix + sizeof kSuffix);
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0)
        temp_ = name.data();
}

ReplaceFile::~ReplaceFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

bool ReplaceFile::write(const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (!failed_ && fd_ >= 0 && n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            failed_ = true;
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return !failed_ && fd_ >= 0;
}

bool ReplaceFile::commit()
{
    if (fd_ < 0 || failed_)
        return false;
    struct stat old;
    mode_t mode;
    if (::stat(path_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so the old one is put back at once.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool done = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    // Later calls may overwrite errno; the caller gets that of the first failure.
    int keep = errno;
    if (::close(fd_) != 0 && done) {
        done = false;
        keep = errno;
    }
    fd_ = -1;
    if (done && ::rename(temp_.c_str(), path_.c_str()) != 0) {
        done = false;
        keep = errno;
    }
    if (done)
        temp_.clear();
    errno = keep;
    return done;
}
