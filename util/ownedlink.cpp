#include "util/ownedlink.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/replacefile.h"

bool MayFollowLinkAt(const std::string& path)
{
    std::string p = path;
    struct stat st;
    // As many links as the kernel itself follows; a longer chain fails at
    // the opening anyway.
    for (int depth = 0; depth < 40 && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++depth) {
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            errno = EACCES;
            return false;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
        ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size())
            return true;   // changed under us: the opening decides
        std::string to(buf.data(), static_cast<size_t>(n));
        p = to[0] == '/' ? to : FolderOfPath(p) + "/" + to;
    }
    return true;
}

int MakeFreshFile(const std::string& path)
{
    // Another process may make the name again between the removal and the
    // creation; a few tries outlast an accident, not one who keeps at it.
    for (int tries = 0; tries < 8; ++tries) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return -1;
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}
