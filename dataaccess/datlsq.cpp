// Line-sequential files: the record library LSQ_ and the driver module "LSQ".
#include "dataaccess/datfixed.h"
#include "dataaccess/datsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Library

struct LSQ_control : StreamControl {
    char *record = nullptr;
    uint32_t recordCap = 0;
    char lineEnd1 = '\r', lineEnd2 = '\n';
    uint8_t lineEndLength = 2;
    // Writing: where the records of this opening begin in the file, and
    // the failure that ended the writing (every later write and the close
    // report it, with its errno).
    uint8_t writing = 0;
    int64_t writeStart = 0;
    int writeError = 0;
    int writeErrno = 0;
};

LSQ_control *LSQ_AllocateGDB() { return new (std::nothrow) LSQ_control(); }

int LSQ_ReleaseGDB(LSQ_control *c) {
    if (c) {
        free(c->record);
        delete c;
    }
    return 0;
}

// The append flag is not set: appending only positions at the end.
int LSQ_Open(LSQ_control *c, const char *path, uint16_t recordSize, char mode) {
    if (!c)
        return -112;
    return streamOpen(c, path, recordSize, mode, false, false);
}

// A write that failed: what the stream still holds is dropped, and the
// file is cut back to the end of its last whole record of this opening, so
// that no part of a record reads as one.  The failure sticks.
static int lsqWriteFailed(LSQ_control *c) {
    int keep = errno ? errno : EIO;
    __fpurge(c->file);
    int fd = fileno(c->file);
    struct stat sb;
    int64_t cut = c->writeStart;
    if (fstat(fd, &sb) == 0) {
        char buf[4096];
        int64_t end = (int64_t)sb.st_size;
        bool found = false;
        while (!found && end > c->writeStart) {
            int64_t from = end - (int64_t)sizeof buf > c->writeStart ? end - (int64_t)sizeof buf : c->writeStart;
            ssize_t got = pread(fd, buf, (size_t)(end - from), (off_t)from);
            if (got != (ssize_t)(end - from))
                break;
            for (int64_t i = end - from; i > 0; --i) {
                if (buf[i - 1] == c->lineEnd2) {
                    cut = from + i;
                    found = true;
                    break;
                }
            }
            end = from;
        }
    }
    if (ftruncate(fd, (off_t)cut) == 0)
        fseeko(c->file, cut, SEEK_SET);
    c->writeError = -19;
    c->writeErrno = keep;
    errno = keep;
    return -19;
}

int LSQ_Close(LSQ_control *c) {
    if (!c)
        return -112;
    // Records still buffered reach the file only now: a full disk shows here.
    errno = 0;
    if (c->file && c->writing && !c->writeError && fflush(c->file) != 0)
        lsqWriteFailed(c);
    int r = streamClose(c);
    c->writing = 0;
    if (c->writeError) {
        r = c->writeError;
        errno = c->writeErrno;
        c->writeError = 0;
    }
    return r;
}

static int lsqBuffer(LSQ_control *c, uint32_t need) {
    if (c->recordCap < need) {
        char *p = (char *)realloc(c->record, need);
        if (!p)
            return -30;
        c->record = p;
        c->recordCap = need;
    }
    return 0;
}

int LSQ_Read(LSQ_control *c) {
    if (!c)
        return -112;
    if (!c->file)
        return -100;
    if (c->append)
        return -27;
    uint32_t size = c->recordSize;
    if (lsqBuffer(c, size + 3))
        return -30;
    memset(c->record, ' ', size + 3);
    uint32_t got = 0;
    bool lf = false;
    int ch = 0;
    errno = 0;
    while (got < size + 2 && (ch = getc(c->file)) != EOF) {
        c->record[got++] = (char)ch;
        if (ch == '\n') {
            lf = true;
            break;
        }
    }
    if (ch == EOF && ferror(c->file))
        return -15; // a failing read, not the end of the file
    if (got == 0)
        return -20;
    int result = 0;
    if (!lf && got == size + 2) {
        // Longer than the record: the rest of the line is skipped.
        while ((ch = getc(c->file)) != EOF && ch != '\n') {
        }
        if (ch == EOF && ferror(c->file))
            return -15;
        result = -35;
    }
    // Line ends, blanks and NULs at the end are padding.
    uint32_t end = got;
    while (end > 0) {
        char b = c->record[end - 1];
        if (b != ' ' && b != '\0' && b != '\r' && b != '\n')
            break;
        --end;
    }
    memset(c->record + end, ' ', size + 3 - end);
    return result;
}

int LSQ_Write(LSQ_control *c) {
    if (!c)
        return -112;
    if (!c->file)
        return -100;
    size_t n = 0;
    if (c->record && c->filled) {
        n = c->recordSize;
        while (n > 0 && c->record[n - 1] == ' ')
            --n;
    }
    if (c->writeError) {
        errno = c->writeErrno;
        return c->writeError;
    }
    if (!c->writing) {
        // Nothing of this opening is buffered yet: the file's size is where
        // its records begin.
        struct stat sb;
        c->writeStart = fstat(fileno(c->file), &sb) == 0 ? (int64_t)sb.st_size : 0;
        c->writing = 1;
    }
    errno = 0;
    if ((n && fwrite(c->record, 1, n, c->file) != n) ||
        fwrite("\r\n", 1, c->lineEndLength, c->file) != c->lineEndLength || ferror(c->file))
        return lsqWriteFailed(c);
    c->filled = 0;
    return 0;
}

int LSQ_GetfieldPointer(LSQ_control *c, const char **out, uint16_t start, uint16_t length) {
    if (!c)
        return -112;
    if (!c->record)
        return -100;
    if (start == c->recordSize)
        return -30;
    if (int r = streamFieldRange(c, start, length))
        return r;
    *out = c->record + start;
    return 0;
}

int LSQ_Putfield(LSQ_control *c, const char *src, uint16_t start, uint16_t length) {
    if (!c)
        return -112;
    if (lsqBuffer(c, c->recordSize ? c->recordSize : 1))
        return -30;
    return streamPutField(c, c->record, src, start, length);
}

// Records are counted by their LF alone, as sequential reading does; a
// last line without a line end is a record too.
int LSQ_CreateIndexFile(LSQ_control *c) {
    if (int r = wixBegin(&c->index, c->file, "lsq"))
        return r;
    char buf[4096];
    int64_t offset = 0;
    bool partial = false;
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, c->file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (buf[i] == '\n') {
                if (int r = wixAddRecord(&c->index, offset + (int64_t)i + 1))
                    return r;
                partial = false;
            } else {
                partial = true;
            }
        }
        offset += (int64_t)got;
    }
    if (ferror(c->file))
        return -15;
    if (partial) {
        if (int r = wixAddRecord(&c->index, offset))
            return r;
    }
    c->recordCount = c->index.count;
    return wixEnd(&c->index, c->file);
}

int LSQ_GetTrueRecordCount(LSQ_control *c) {
    if (!c->file)
        return -100;
    errno = 0;
    if (fseeko(c->file, 0, SEEK_SET) != 0)
        return -25;
    int count = 0, ch, last = '\n';
    while ((ch = getc(c->file)) != EOF) {
        if (ch == '\n')
            ++count;
        last = ch;
    }
    if (ferror(c->file))
        return -15;
    if (last != '\n')
        ++count;
    c->recordCount = count;
    return 0;
}

int LSQ_MoveToRecord(LSQ_control *c, long n) { return streamMoveToRecord(c, n); }

int LSQ_MoveToEOF(LSQ_control *c) { return streamMoveToEOF(c); }

void LSQ_Discard(LSQ_control *c) { c->filled = 0; }

void LSQ_SetRecordSize(LSQ_control *c, uint16_t size) {
    if (c->recordSize != size) {
        c->recordSize = size;
        c->filled = 0;
    }
}

// ---------------------------------------------------------------------------
// Driver

namespace {

LSQ_control *C(dbstate *st) { return fixedControl<LSQ_control>(st); }

const FixedLibrary<LSQ_control> kLibrary = {
    "LSQ",          false,           65535,         false,          LSQ_AllocateGDB,     LSQ_ReleaseGDB,
    LSQ_Open,       LSQ_Close,       LSQ_Read,      LSQ_GetfieldPointer, LSQ_Putfield,   LSQ_Write,
    LSQ_Discard,    LSQ_SetRecordSize, LSQ_CreateIndexFile, LSQ_MoveToRecord, LSQ_MoveToEOF,
};

int lsqAttach(dbstate *st) { return fixedAttach(st, DAT_DK_LSQ, '|'); }

int lsqDetach(dbstate *st) { return fixedDetachTable(st, kLibrary); }

int lsqOpenTable(dbstate *st) {
    char mode = 0;
    LSQ_control *c = fixedOpenTable(st, kLibrary, &mode);
    if (mode != 'w') {
        // A file saved as UTF-16 ("Unicode" text) would be read as names
        // cut at the NUL of every other byte, and go through as such.
        unsigned char head[2] = {0, 0};
        ssize_t got = pread(fileno(c->file), head, sizeof head, 0);
        if (got == (ssize_t)sizeof head && datIsUtf16Mark(head, sizeof head)) {
            fixedCloseControl(st, kLibrary);
            datRefuseUtf16(st, "Line-sequential files", "plain text (one record a line)");
        }
    }
    return 1;
}

int lsqCloseTable(dbstate *st) { return fixedCloseTable(st, kLibrary); }

int lsqReadRecord(dbstate *st) { return fixedReadRecord(st, kLibrary); }

int lsqMoveToRecord(dbstate *st, long n) { return fixedMoveToRecord(st, n, 1, kLibrary); }

int lsqWriteRecord(dbstate *st) {
    fixedSettle(st, kLibrary);
    fixedCheckLengths(st);
    fixedRefuseLineEnds(st);
    fixedPutAndWrite(st, kLibrary);
    return 1;
}

int lsqDefineField(dbstate *st, datfield *f) {
    fixedPlaceField(st, f, true, true);
    return 1;
}

int lsqTrueCount(dbstate *st, int32_t *count) {
    errno = 0;
    if (int r = LSQ_GetTrueRecordCount(C(st))) {
        datSetExtra(st, "LSQ_GetTrueRecordCount returned %d", r);
        datRaiseErrno(st, 10);
    }
    *count = C(st)->recordCount;
    return 0;
}

const datmodops kOps = {
    lsqAttach,       lsqDetach,      fixedOpenDatabase, fixedNothing, fixedNothing,   fixedCheckExists,
    lsqOpenTable,    lsqCloseTable,  lsqReadRecord,     fixedRawRead, lsqWriteRecord, fixedWriteString,
    lsqMoveToRecord, lsqDefineField, fixedFieldNothing, fixedNothing, fixedMaxName,   lsqTrueCount,
};

const datprop kProps[] = {
    {"RecordSize", DAT_PK_NUMBER, fixedGetRecordSize, fixedSetRecordSize},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kTypes[] = {{"Line Sequential File", "LSQ", "*.*", 0}, {"", "", "", 0}};

datmodule g_module = {nullptr, "LSQ", &kOps, kProps, kTypes, 0};

} // namespace

datmodule *LSQ_RegisterModule() {
    g_module.initialised = 1;
    return &g_module;
}

void LSQ_TerminateModule() {}
