/*
 * Supports record files in three layers: a temporary index of record offsets, a buffered stream
 * that moves by that index, and driver functions working on a dbstate. An index is built by
 * wixBegin, one wixAddRecord per record and wixEnd; after that wixSeek turns a record number into
 * a file position. The two lower layers return negative codes, while the driver layer mostly
 * returns 1 or 0 and raises its errors. A failed record write stays in the StreamControl until
 * streamClose reports it.
 */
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
// Work index

const char *wixTempDir(char *buf, int size) { return UTIL_TempDir(nullptr, buf, size); }

int wixCreate(WorkIndex *w, const char *prefix) {
    wixClose(w);
    char dir[4096];
    wixTempDir(dir, sizeof dir);
    errno = 0;
    // A nameless file: gone with the table, or with the process however it
    // ends.
    int fd = UTIL_OpenTempFile(nullptr, dir, prefix);
    if (fd < 0)
        return -172;
    w->kind = 1;
    w->file = fdopen(fd, "w+b");
    // Only a successful fdopen takes over the descriptor, so here it must be closed by hand.
    if (!w->file) {
        close(fd);
        w->kind = 0;
        return -17;
    }
    w->count = 0;
    // The first entry is where record 1 starts. It is not counted, so the index holds count + 1
    // entries.
    return wixAppend(w, 0) ? -173 : 0;
}

int wixAppend(WorkIndex *w, int64_t offset) {
    unsigned char b[8];
    // Lowest byte first, whatever the host's order: 258 is stored as 2, 1 and six zeros. wixEntry
    // rebuilds it from the highest byte down.
    for (int i = 0; i < 8; ++i)
        b[i] = (unsigned char)((uint64_t)offset >> (8 * i));
    errno = 0;
    // The seek puts the entry at the end even after a lookup moved the position, and stdio needs
    // one between a read and a write.
    if (fseeko(w->file, 0, SEEK_END) != 0 || fwrite(b, 1, 8, w->file) != 8)
        return -173;
    return 0;
}

int wixFinish(WorkIndex *w) {
    errno = 0;
    if (fflush(w->file) != 0)
        return -15;
    return 0;
}

int wixEntry(WorkIndex *w, int k, int64_t *offset) {
    if (!w->kind)
        return -170;
    if (!w->file)
        return -171;
    unsigned char b[8];
    errno = 0;
    // Entries count from 0 and take 8 bytes, so entry 3 is at byte 24. Past the last entry the
    // read comes up short and gives -174.
    if (k < 0 || fseeko(w->file, (off_t)k * 8, SEEK_SET) != 0 || fread(b, 1, 8, w->file) != 8)
        return -174;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    *offset = (int64_t)v;
    return 0;
}

// May be called again on a closed index. wixCreate calls it first, so file must be null or a live
// stream by then.
void wixClose(WorkIndex *w) {
    if (w->file) {
        fclose(w->file);
        w->file = nullptr;
    }
    w->kind = 0;
    w->count = 0;
}

int wixBegin(WorkIndex *w, FILE *file, const char *prefix) {
    if (!file)
        return -172;
    if (int r = wixCreate(w, prefix))
        return r;
    errno = 0;
    return fseeko(file, 0, SEEK_SET) == 0 ? 0 : -25;
}

// The end of one record is the start of the next, which is what lets wixSeek use these entries as
// starts.
int wixAddRecord(WorkIndex *w, int64_t end) {
    if (wixAppend(w, end))
        return -173;
    ++w->count;
    return 0;
}

int wixEnd(WorkIndex *w, FILE *file) {
    if (wixFinish(w))
        return -15;
    return fseeko(file, 0, SEEK_SET) == 0 ? 0 : -25;
}

int wixSeek(WorkIndex *w, FILE *file, long n) {
    if (!w->kind)
        return -170;
    if (!w->file)
        return -171;
    // Three records of 10 bytes give entries 0, 10, 20, 30 and count 3. Record 2 uses entry 1,
    // byte 10; record 9 is cut to 3 and uses entry 2, byte 20. With n = 0 or an empty index k is
    // -1, which wixEntry refuses.
    long k = (n < w->count ? n : w->count) - 1;
    int64_t at = 0;
    if (int r = wixEntry(w, (int)k, &at))
        return r;
    errno = 0;
    return fseeko(file, (off_t)at, SEEK_SET) == 0 ? 0 : -25;
}

// ---------------------------------------------------------------------------
// Record libraries over a buffered stream

int streamOpen(StreamControl *c, const char *path, uint16_t recordSize, char mode, bool update, bool markAppend) {
    c->recordSize = recordSize;
    if (!path || !*path)
        return -11;
    c->append = c->fillSet = c->filled = 0;
    c->fill = ' ';
    errno = 0;
    switch (mode) {
    case 'a':
        c->file = fopen(path, "a+b");
        if (!c->file)
            return -17;
        c->append = markAppend ? 1 : 0;
        return 0;
    case 'u':
        if (update) {
            c->file = fopen(path, "r+b");
            return c->file ? 0 : -17;
        }
        // Without update, 'u' ends in the read-only open below, as an unlisted mode does.
        break;
    case 'w':
        c->file = fopen(path, "w+b");
        return c->file ? 0 : -17;
    default:
        break;
    }
    c->file = fopen(path, "rb");
    return c->file ? 0 : -15;
}

int streamClose(StreamControl *c) {
    // Buffered records reach the file only now: a full disk shows here.
    errno = 0;
    int r = c->file && fclose(c->file) != 0 ? -19 : 0;
    // Saved before wixClose, whose fclose may change errno.
    int keep = errno;
    c->file = nullptr;
    wixClose(&c->index);
    c->append = c->fillSet = c->filled = 0;
    // An earlier write failure outranks the result of fclose, which can succeed because
    // streamRecordFailed threw the buffer away. It is cleared here, so it is reported once.
    if (c->writeFailure) {
        r = c->writeFailure;
        keep = c->writeFailureErrno;
        c->writeFailure = 0;
    }
    errno = keep;
    return r;
}

int streamRecordStart(StreamControl *c, int64_t *start) {
    // After one failed write, later records are refused with the same code and errno until
    // streamClose.
    if (c->writeFailure) {
        errno = c->writeFailureErrno;
        return c->writeFailure;
    }
    // Every record before was flushed: the file's size is where this one
    // adds to it.
    struct stat sb;
    errno = 0;
    if (fstat(fileno(c->file), &sb) != 0)
        return -19;
    *start = (int64_t)sb.st_size;
    return 0;
}

int streamRecordFailed(StreamControl *c, int64_t start) {
    // Taken before the calls below can change errno; EIO stands in when none was set.
    int keep = errno ? errno : EIO;
    // The buffered rest of the record must go before the file is cut back to start, or the seek or
    // the close would write it out after all.
    __fpurge(c->file);
    if (ftruncate(fileno(c->file), (off_t)start) == 0)
        fseeko(c->file, (off_t)start, SEEK_SET);
    c->writeFailure = -19;
    c->writeFailureErrno = keep;
    errno = keep;
    return -19;
}

int streamMoveToRecord(StreamControl *c, long n) { return wixSeek(&c->index, c->file, n); }

int streamMoveToEOF(StreamControl *c) {
    if (c->file)
        fseeko(c->file, 0, SEEK_END);
    return -20;
}

int streamFieldRange(const StreamControl *c, uint16_t start, uint16_t length) {
    // start counts from 0 here: in a record of 10, start 8 with length 2 fits, while start 9 with
    // length 2 reaches 11 and gives -131.
    return start > c->recordSize || (uint32_t)start + length > c->recordSize ? -131 : 0;
}

int streamPutField(StreamControl *c, char *record, const char *src, uint16_t start, uint16_t length) {
    if (int r = streamFieldRange(c, start, length))
        return r;
    // The first field put into a record fills all recordSize bytes, so gaps between fields hold
    // the fill character. Later fields must not repeat this, or they would wipe the earlier ones.
    if (!c->filled) {
        memset(record, c->fill, c->recordSize);
        c->filled = 1;
    }
    memcpy(record + start, src, length);
    return 0;
}

// ---------------------------------------------------------------------------
// Driver side

int fixedAttach(dbstate *st, int kind, char delimiter) {
    fixedstate *s = new (std::nothrow) fixedstate();
    if (!s)
        return 0;
    s->owner = st;
    s->delimiter = delimiter;
    st->driver = s;
    st->driverKind = (uint8_t)kind;
    return 1;
}

int fixedDetach(dbstate *st) {
    delete FS(st);
    st->driver = nullptr;
    return 1;
}

int fixedOpenDatabase(dbstate *st) {
    datFileListTable(st);
    return 1;
}

int fixedNothing(dbstate *) { return 1; }
int fixedCheckExists(dbstate *st) { return datFileExists(st, 10); }
int fixedRawRead(dbstate *, char *, int) { return 0; }
int fixedWriteString(dbstate *, const char *) { return 0; }
int fixedMaxName(dbstate *) { return 64; }
int fixedNoTrueCount(dbstate *, int32_t *count) {
    *count = 0;
    return 0;
}

int fixedFieldNothing(dbstate *, datfield *) { return 1; }

// The letters are the modes streamOpen takes; 0 means the access cannot be served, such as 'U'
// without update.
char fixedOpenMode(const dbstate *st, bool update) {
    switch (st->access) {
    case 'A': return 'a';
    case 'R': return 'r';
    case 'U': return update ? 'u' : 0;
    case 'W': return 'w';
    default: return 0;
    }
}

void fixedPlaceField(dbstate *st, datfield *f, bool afterPrevious, bool endSetsSize) {
    fixedstate *s = FS(st);
    if (f->desc.length <= 0)
        datRaiseField(st, 30, f);
    if (f->desc.start >= 1)
        return;
    size_t pos = 0;
    while (pos < st->fields.size() && st->fields[pos] != f)
        ++pos;
    if (pos == st->fields.size())
        datAssertFail("datfixed", __LINE__, "DefineField failed to find the field just added!");
    // Here the new field must be the last in the list. It follows its neighbour's real position: a
    // neighbour at 10 with length 5 gives 15, where the sum of lengths in the other branch would
    // give 6 if it were the only one before.
    if (afterPrevious) {
        size_t count = st->fields.size();
        if (count <= 1) {
            f->desc.start = 1;
        } else {
            datfield *prev = st->fields[count - 2];
            f->desc.start = prev->desc.start + prev->desc.length;
        }
    } else {
        int32_t start = 1;
        for (size_t i = 0; i < pos; ++i)
            start += st->fields[i]->desc.length;
        f->desc.start = start;
    }
    // While no size is declared, recordSize runs below zero as a total: lengths 5 and 3 take it
    // from 0 to -5 to -8, and fixedSettleSize makes that 8. The sign tells a running total from a
    // declared size.
    if (s->recordSize <= 0)
        s->recordSize -= f->desc.length;
    else if (endSetsSize)
        s->recordSize = f->desc.start + f->desc.length - 1;
}

int fixedSettleSize(dbstate *st) {
    fixedstate *s = FS(st);
    if (s->recordSize < 0)
        s->recordSize = -s->recordSize;
    if (s->recordSize == 0)
        datRaise(st, 17);
    return s->recordSize;
}

const char *fixedValue(dbstate *st, datfield *f, size_t *len) {
    const char *text = nullptr;
    // A field without text becomes an empty string of length 0, so callers need no null test.
    if (!datFieldText(st, f, &text, len) || !text) {
        *len = 0;
        return "";
    }
    return text;
}

void fixedCheckLengths(dbstate *st) {
    fixedRefuseValues(st, 1005, [](datfield *f, const char *, size_t n) {
        // A negative length is raised to 0 before the cast, which would otherwise make it a huge
        // limit.
        return n > (size_t)(f->desc.length > 0 ? f->desc.length : 0);
    });
}

long fixedResolveMove(dbstate *st, long n, long first) {
    switch (n) {
    case DAT_MOVE_FIRST:
        return first;
    // With a header line first is 2: from record 0 the next would be 1, so 2 is returned.
    case DAT_MOVE_NEXT:
        // From before the first record (a header line counts) to the first.
        return st->recordNumber + 1L < first ? first : st->recordNumber + 1L;
    case DAT_MOVE_LAST:
        return st->recordCount;
    case DAT_MOVE_PREV:
        n = (long)st->recordNumber - 1;
        if (n < first) {
            // The position is set before the raise, so a later DAT_MOVE_NEXT starts again at
            // first.
            st->recordNumber = 0;
            st->recordFlags |= DAT_RF_BOF;
            datRaise(st, 13);
        }
        return n;
    default:
        return n;
    }
}

int fixedGetRecordSize(dbstate *st, char *buf, int len) { return datPropPutInt(st, buf, len, FS(st)->recordSize); }

int fixedSetRecordSize(dbstate *st, const char *t) {
    // Text that is no number gives 0, which leaves the size to be added up from the fields.
    FS(st)->recordSize = atoi(t);
    return 1;
}
