#include "util/utilos.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

namespace twkutil {

size_t OsTempPath(char *buffer, size_t size)
{
    const char *dir = getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    size_t len = strlen(dir);
    if (buffer != nullptr && size > 0) {
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(buffer, dir, n);
        buffer[n] = '\0';
    }
    return len;
}

void OsEventLogError(const char *source, const char *text)
{
    openlog(source, LOG_PID | LOG_NDELAY, LOG_USER);
    syslog(LOG_ERR, "%s", text != nullptr ? text : "");
    closelog();
}

int OsIsAdministrator()
{
    return geteuid() == 0 ? 1 : 0;
}

int OsIsReadable(const void *pointer, size_t length)
{
    // Reading our own memory through the kernel reports EFAULT instead of
    // faulting, so unreadable ranges are found without signal handlers.
    char scratch[4096];
    const char *p = static_cast<const char *>(pointer);
    pid_t self = getpid();
    while (length > 0) {
        size_t n = length < sizeof scratch ? length : sizeof scratch;
        struct iovec local = {scratch, n};
        struct iovec remote = {const_cast<char *>(p), n};
        errno = 0;
        ssize_t got = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
            // Without that call, a pipe write copies from the memory with the
            // same fault check.
            int fds[2];
            if (pipe(fds) != 0)
                return 0;
            errno = 0;
            ssize_t w = write(fds[1], p, n);
            close(fds[0]);
            close(fds[1]);
            if (w <= 0)
                return 0;
            got = w;
        }
        if (got <= 0)
            return 0;
        p += got;
        length -= static_cast<size_t>(got);
    }
    return 1;
}

void BaseNameInto(const char *path, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    out[0] = '\0';
    if (path == nullptr)
        return;
    const char *start = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            start = p + 1;
    size_t n = 0;
    while (start[n] != '\0' && start[n] != '.' && n < size - 1) {
        out[n] = start[n];
        ++n;
    }
    out[n] = '\0';
}

}  // namespace twkutil
