// Fixed-record files: the record library FRF_ and the driver module "FRF".
#include "dataaccess/datfixed.h"
#include "dataaccess/datsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Library

struct FRF_control {
    int file;  // -1 when none is open
    uint16_t recordSize;
    uint8_t append;
    char *record;
    char fill;
    uint8_t fillSet;
    uint8_t filled;
    int recordCount;
    // The failure that ended the writing: every later write and the close
    // report it, with its errno.
    int writeError;
    int writeErrno;
};

FRF_control *FRF_AllocateGDB() {
    FRF_control *c = (FRF_control *)calloc(1, sizeof(FRF_control));
    if (c) {
        c->file = -1;
        c->fill = ' ';
    }
    return c;
}

int FRF_ReleaseGDB(FRF_control *c) {
    if (c) {
        free(c->record);
        free(c);
    }
    return 0;
}

int FRF_Open(FRF_control *c, const char *path, uint16_t recordSize, char mode) {
    if (!c)
        return 112;
    c->recordSize = recordSize;
    if (!path || !*path)
        return 11;
    c->append = c->fillSet = c->filled = 0;
    c->fill = ' ';
    errno = 0;
    switch (mode) {
    case 'a':
        c->file = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (c->file < 0)
            return 17;
        if (lseek(c->file, 0, SEEK_END) < 0) {
            close(c->file);
            c->file = -1;
            return 17;
        }
        c->append = 1;
        return 0;
    case 'u':
        c->file = open(path, O_RDWR | O_CLOEXEC);
        return c->file < 0 ? 17 : 0;
    case 'w':
        c->file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return c->file < 0 ? 17 : 0;
    default:
        c->file = open(path, O_RDONLY | O_CLOEXEC);
        return c->file < 0 ? 15 : 0;
    }
}

int FRF_Close(FRF_control *c) {
    if (!c)
        return 112;
    errno = 0;
    int r = c->file >= 0 && close(c->file) != 0 ? 19 : 0;
    c->file = -1;
    c->append = c->fillSet = c->filled = 0;
    if (c->writeError) {
        r = c->writeError;
        errno = c->writeErrno;
        c->writeError = 0;
    }
    return r;
}

static int frfBuffer(FRF_control *c) {
    if (!c->record) {
        c->record = (char *)malloc(c->recordSize ? c->recordSize : 1);
        if (!c->record)
            return 30;
    }
    return 0;
}

int FRF_Read(FRF_control *c) {
    if (!c)
        return 112;
    if (c->file < 0)
        return 100;
    if (c->append)
        return 27;
    if (frfBuffer(c))
        return 30;
    size_t got = 0;
    while (got < c->recordSize) {
        errno = 0;
        ssize_t r = read(c->file, c->record + got, c->recordSize - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return 15; // a failing read, not the end of the file
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return got == 0 ? 20 : 0;
}

// A write that failed: the file is cut back to where the record began
// (never below its size before the write, so a record replaced in place
// and the records after it stay), so that no part of a record reads as
// one.  The failure sticks.
static int frfWriteFailed(FRF_control *c, off_t at, off_t sizeBefore) {
    int keep = errno ? errno : EIO;
    (void)!ftruncate(c->file, at > sizeBefore ? at : sizeBefore);
    lseek(c->file, at, SEEK_SET);
    c->writeError = 19;
    c->writeErrno = keep;
    errno = keep;
    return 19;
}

int FRF_Write(FRF_control *c) {
    if (!c)
        return 112;
    if (c->file < 0)
        return 100;
    if (c->writeError) {
        errno = c->writeErrno;
        return c->writeError;
    }
    if (frfBuffer(c))
        return 30;
    if (!c->filled)
        memset(c->record, c->fill, c->recordSize);
    struct stat sb;
    errno = 0;
    // An appended record goes where the file ends now: another writer of
    // this program may have added records since this one's open (it waited
    // for that one to close).
    off_t at = lseek(c->file, 0, c->append ? SEEK_END : SEEK_CUR);
    if (at < 0 || fstat(c->file, &sb) != 0)
        return 19;
    size_t done = 0;
    while (done < c->recordSize) {
        errno = 0;
        ssize_t w = write(c->file, c->record + done, c->recordSize - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return frfWriteFailed(c, at, sb.st_size);
        done += (size_t)w;
    }
    // Each record is committed to disk before the write returns; one the
    // disk did not take is not left behind as if it had been.
    errno = 0;
    if (fdatasync(c->file) != 0 && errno != EINVAL && errno != EROFS)
        return frfWriteFailed(c, at, sb.st_size);
    c->filled = 0;
    return 0;
}

static int frfRange(FRF_control *c, uint16_t start, uint16_t length) {
    if (start > c->recordSize || (uint32_t)start + length > c->recordSize)
        return 131;
    return 0;
}

int FRF_GetfieldPointer(FRF_control *c, const char **out, uint16_t start, uint16_t length) {
    if (!c)
        return 112;
    if (!c->record)
        return 100;
    if (int r = frfRange(c, start, length))
        return r;
    *out = c->record + start;
    return 0;
}

int FRF_Putfield(FRF_control *c, const char *src, uint16_t start, uint16_t length) {
    if (!c)
        return 112;
    if (frfBuffer(c))
        return 30;
    if (int r = frfRange(c, start, length))
        return r;
    if (!c->filled) {
        memset(c->record, c->fill, c->recordSize);
        c->filled = 1;
    }
    memcpy(c->record + start, src, length);
    return 0;
}

int FRF_MoveToRecord(FRF_control *c, int64_t n) {
    if (!c)
        return 112;
    if (c->file < 0)
        return 100;
    errno = 0;
    return lseek(c->file, (off_t)(n * c->recordSize), SEEK_SET) < 0 ? 20 : 0;
}

int FRF_MoveToEOF(FRF_control *c) {
    if (!c)
        return 112;
    if (c->file < 0)
        return 100;
    lseek(c->file, 0, SEEK_END);
    return 20;
}

int FRF_GetTrueRecordCount(FRF_control *c) {
    if (!c)
        return 112;
    if (c->file < 0)
        return 100;
    errno = 0;
    off_t end = lseek(c->file, 0, SEEK_END);
    if (end < 0)
        return 25;
    c->recordCount = c->recordSize ? (int)(end / c->recordSize) : 0;
    return 0;
}

void FRF_SetRecordSize(FRF_control *c, uint16_t size) {
    if (c && c->recordSize != size) {
        free(c->record);
        c->record = nullptr;
        c->recordSize = size;
        c->filled = 0;
    }
}

// ---------------------------------------------------------------------------
// Driver

namespace {

FRF_control *C(dbstate *st) { return fixedControl<FRF_control>(st); }

void frfDiscard(FRF_control *c) { c->filled = 0; }

// Records are found by their size: no work index.
const FixedLibrary<FRF_control> kLibrary = {
    "FRF",    true,      65535,          false,        FRF_AllocateGDB,     FRF_ReleaseGDB,
    FRF_Open, FRF_Close, FRF_Read,       FRF_GetfieldPointer, FRF_Putfield, FRF_Write,
    frfDiscard, FRF_SetRecordSize, nullptr, nullptr,      nullptr,
};

int frfAttach(dbstate *st) { return fixedAttach(st, DAT_DK_FRF, '|'); }

int frfDetach(dbstate *st) { return fixedDetachTable(st, kLibrary); }

int frfOpenTable(dbstate *st) {
    fixedOpenTable(st, kLibrary);
    return 1;
}

int frfCloseTable(dbstate *st) { return fixedCloseTable(st, kLibrary); }

void settle(dbstate *st) {
    int size = fixedSettle(st, kLibrary);
    // "RecordSize" is the user's to set: one too small for the fields is
    // refused, naming the first field it cuts.
    for (datfield *f : st->fields)
        if (f->desc.start < 1 || (int64_t)f->desc.start - 1 + f->desc.length > size)
            datRaiseField(st, 32, f);
    // A file cut inside a record is refused for adding too: a record
    // added after the cut piece would shift every later record.
    if (st->access == 'R' || st->access == 'U' || st->access == 'A') {
        struct stat sb;
        errno = 0;
        if (stat(st->path, &sb) == 0 && sb.st_size > 0) {
            if (st->access != 'A')
                st->recordCount = (int32_t)(sb.st_size / size);
            if (sb.st_size % size)
                datRaise(st, 32);
        }
    }
}

// Reads the record under the position; in update mode the position goes
// back to its start so that a write replaces it.
void readHere(dbstate *st, int64_t index) {
    fixedstate *s = FS(st);
    FRF_control *c = C(st);
    errno = 0;
    int r = FRF_Read(c);
    if (r == 20) {
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    if (r)
        datRaiseErrno(st, 10);
    fixedTakeFields(st, [&](const char **p, int start, int len) {
        return FRF_GetfieldPointer(c, p, (uint16_t)start, (uint16_t)len);
    });
    if (st->access == 'U') {
        errno = 0;
        int m = FRF_MoveToRecord(c, index);
        if (m == 20) {
            st->recordFlags |= DAT_RF_EOF;
            datRaise(st, 13);
        }
        if (m) {
            datSetExtra(st, "FRF_MoveToRecord returned %d moving to record %d-1", m, (int)(index + 1));
            datRaiseErrno(st, 10);
        }
        s->rereadPending = 1;
        s->lastRead = index;
    }
}

int frfReadRecord(dbstate *st) {
    fixedstate *s = FS(st);
    settle(st);
    if (s->rereadPending) {
        // Update mode without a write since the last read: go on to the
        // next record rather than reading the same one again.
        s->rereadPending = 0;
        errno = 0;
        if (FRF_MoveToRecord(C(st), s->lastRead + 1))
            datRaiseErrno(st, 10);
    }
    readHere(st, st->recordNumber);
    return 1;
}

int frfWriteRecord(dbstate *st) {
    fixedstate *s = FS(st);
    settle(st);
    fixedCheckLengths(st);
    fixedPutAndWrite(st, kLibrary);
    s->rereadPending = 0;
    return 1;
}

int frfMoveToRecord(dbstate *st, long n) {
    fixedstate *s = FS(st);
    settle(st);
    s->rereadPending = 0;
    if (n == DAT_MOVE_END) {
        FRF_MoveToEOF(C(st));
        st->recordNumber = st->recordCount;
        return 1;
    }
    n = fixedResolveMove(st, n, 1);
    errno = 0;
    int r = n < 1 ? 20 : FRF_MoveToRecord(C(st), (int64_t)n - 1);
    if (r == 20) {
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    if (r)
        datRaiseErrno(st, 10);
    st->recordNumber = (int32_t)n;
    readHere(st, (int64_t)n - 1);
    return 1;
}

int frfDefineField(dbstate *st, datfield *f) {
    fixedPlaceField(st, f, true, true);
    return 1;
}

int frfTrueCount(dbstate *st, int32_t *count) {
    FRF_control *c = C(st);
    errno = 0;
    int r = FRF_GetTrueRecordCount(c);
    if (r) {
        datSetExtra(st, "FRF_GetTrueRecordCount returned %d", r);
        datRaiseErrno(st, 10);
    }
    *count = c->recordCount;
    return 0;
}

const datmodops kOps = {
    frfAttach,       frfDetach,      fixedOpenDatabase, fixedNothing,   fixedNothing,   fixedCheckExists,
    frfOpenTable,    frfCloseTable,  frfReadRecord,     fixedRawRead,   frfWriteRecord, fixedWriteString,
    frfMoveToRecord, frfDefineField, fixedFieldNothing, fixedNothing,   fixedMaxName,   frfTrueCount,
};

const datprop kProps[] = {
    {"RecordSize", DAT_PK_NUMBER, fixedGetRecordSize, fixedSetRecordSize},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kTypes[] = {{"Fixed Record File", "FRF", "*.*", 0}, {"", "", "", 0}};

datmodule g_module = {nullptr, "FRF", &kOps, kProps, kTypes, 0};

} // namespace

datmodule *FRF_RegisterModule() {
    g_module.initialised = 1;
    return &g_module;
}

void FRF_TerminateModule() {}
