#include "util/ownedlink.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/heldfolder.h"
#include "util/replacefile.h"

bool MayFollowLinkAt(const std::string& path, std::string* why)
{
    struct stat st;
    // A name that is no link is opened as it is named: only the links a
    // program follows to reach a file are its own concern here.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return true;
    // Every link on the way, at the name and in the folders of the names it
    // leads to, one step of the path at a time, as the kernel walks it: the
    // path walked so far has no link left in it. As many links as the
    // kernel itself follows; a longer chain fails at the opening anyway.
    std::string done = path[0] == '/' ? "/" : ".";
    std::deque<std::string> rest;
    auto split = [](const std::string& p, std::deque<std::string>* into) {
        std::deque<std::string> parts;
        for (size_t at = 0; at <= p.size();) {
            size_t slash = p.find('/', at);
            if (slash == std::string::npos)
                slash = p.size();
            if (slash > at)
                parts.push_back(p.substr(at, slash - at));
            at = slash + 1;
        }
        into->insert(into->begin(), parts.begin(), parts.end());
    };
    split(path, &rest);
    for (int links = 0; !rest.empty();) {
        std::string step = rest.front();
        rest.pop_front();
        if (step == ".")
            continue;
        std::string next = done == "/" ? "/" + step : done + "/" + step;
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // Nothing there (the opening decides), or a real folder or file.
            done = next;
            continue;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            if (why != nullptr)
                *why = (next == path ? std::string("it is ") : "on its way '" + next + "' is ") + DescribeNode(st) +
                       ", which is not followed";
            errno = EACCES;
            return false;
        }
        if (++links > 40)
            return true;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
        ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size())
            return true;   // changed under us: the opening decides
        std::string to(buf.data(), static_cast<size_t>(n));
        if (to[0] == '/')
            done = "/";
        split(to, &rest);
    }
    return true;
}

std::string DescribeNode(const struct stat& st)
{
    const char* kind = S_ISLNK(st.st_mode)    ? "a symbolic link"
                       : S_ISFIFO(st.st_mode) ? "a FIFO (named pipe)"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISDIR(st.st_mode)  ? "a folder"
                                              : "a file";
    return std::string(kind) + " of " +
           (st.st_uid == ::geteuid() ? std::string("this user") : "user " + UserName(st.st_uid));
}

bool MayWriteInPlace(const struct stat& st, std::string* why)
{
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || st.st_uid == ::geteuid() || st.st_uid == 0)
        return true;
    if (why != nullptr)
        *why = "it is " + DescribeNode(st) + ", which is not written";
    errno = EACCES;
    return false;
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
