/*
 * Helpers for the file side of a table: probing a path, turning an errno into the database's own
 * errors, and formatting property values. Three of them pass one DatMadeFile along, before the
 * open, after it and after a failed close, so that an empty leftover is removed only where the
 * path was free beforehand. Those three put errno back, because the caller may still have to
 * report it.
 */
#include "dataaccess/datfile.h"
#include "dataaccess/datsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void datFileListTable(dbstate *st) { datAppendTable(st, UTIL_BaseName(st->path)); }

int datFileExists(dbstate *st, uint32_t failCode) {
    if (!st->path[0])
        datRaise(st, 8);
    errno = 0;
    // Not blocking: a FIFO without a writer would hold the probe for good.
    int fd = open(st->path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    if (errno == ENOENT)
        return 0;
    datRaiseErrno(st, failCode);
}

void datRaiseNotOpened(dbstate *st, int err) {
    if (st->access == 'R' && err == ENOENT) {
        // The table is the file: say that the file is missing.
        datSetExtra(st, "File <%s> is missing", st->path);
        datRaise(st, 3);
    }
    if (err == ENOENT)
        datRefuseMissingFolder(st, datFolderOf(st->path));
    // The stat in datRefuseMissingFolder may have changed errno, so the open's own error goes back
    // first.
    errno = err;
    datRaiseErrno(st, 10);
}

std::string datFolderOf(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : path.substr(0, cut);
}

void datRefuseMissingFolder(dbstate *st, const std::string &folder) {
    struct stat sb;
    if (folder.empty() || stat(folder.c_str(), &sb) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return;
    datSetExtra(st, "Folder <%s> is missing", folder.c_str());
    datRaise(st, 9);
}

int datPropPutInt(dbstate *st, char *buf, int len, long value) {
    char text[32];
    int n = snprintf(text, sizeof text, "%ld", value);
    // n leaves out the terminator: 1234 gives n = 4 and needs len 5. A short buffer is left
    // untouched.
    if (n + 1 > len) {
        st->status = 12;
        return 0;
    }
    memcpy(buf, text, (size_t)n + 1);
    return 1;
}

int datPropPutBool(dbstate *st, char *buf, int len, int value) {
    if (len < 2) {
        st->status = 12;
        return 0;
    }
    buf[0] = value ? '1' : '0';
    buf[1] = '\0';
    return 1;
}

void datMadeFileBefore(DatMadeFile *m, const char *path) {
    int keep = errno;
    struct stat sb;
    *m = DatMadeFile();
    // lstat, not stat: a symlink whose target is gone still counts as a file that was there.
    m->made = lstat(path, &sb) != 0 && errno == ENOENT;
    errno = keep;
}

void datMadeFileOpened(DatMadeFile *m, const char *path) {
    int keep = errno;
    struct stat sb;
    if (m->made && stat(path, &sb) == 0 && S_ISREG(sb.st_mode)) {
        m->dev = sb.st_dev;
        m->ino = sb.st_ino;
    } else {
        m->made = false;
    }
    errno = keep;
}

void datMadeFileDropIfEmpty(DatMadeFile *m, const char *path) {
    int keep = errno;
    struct stat sb;
    // Device and inode must still match, or a file put at this path since the open would be
    // removed instead.
    if (m->made && stat(path, &sb) == 0 && sb.st_dev == m->dev && sb.st_ino == m->ino && sb.st_size == 0)
        unlink(path);
    m->made = false;
    errno = keep;
}
