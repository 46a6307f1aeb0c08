// Opening a file an operator names for reading, refusing what is not a
// regular file: a FIFO would hold the reader at its opening (or for good,
// when nothing writes to it), a folder or a device gives no lines. Header
// only, so that the sort-data library, which links nothing of ours, can use
// it too.
#ifndef UTIL_REGULARFILE_H
#define UTIL_REGULARFILE_H

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A descriptor open for reading, or -1 with errno set: the opening's own
// error, or EISDIR for a folder and EINVAL for any other file that is not a
// regular one (after symbolic links).
inline int OpenRegularFileForReading(const char *path)
{
    // Not blocking, so that a FIFO without a writer opens at once and can be
    // refused.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
            error = errno;
    }
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The reason OpenRegularFileForReading gives for errno, in words for the
// operator: "not a regular file" for EINVAL, the system's text otherwise.
inline const char *RegularFileErrorText(int error)
{
    return error == EINVAL ? "not a regular file" : std::strerror(error);
}

#endif
