// Pieces shared by the drivers of fixed-layout records (fixed-record,
// line-sequential, delimited fixed-record and run-length files): field
// placement, the record size, taking and checking field values, and the
// work index of record offsets.
#ifndef DATFIXED_H
#define DATFIXED_H

#include "dataaccess/datfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// ---- work index: record offsets in a private temporary file ----
struct WorkIndex {
    FILE *file = nullptr;
    int kind = 0;   // 0 none, 1 temporary file
    int count = 0;  // records; entries are count + 1
};

// Creates the index as a nameless file in the temporary directory; 0 or a
// negated library code.
int wixCreate(WorkIndex *w, const char *prefix);
int wixAppend(WorkIndex *w, int64_t offset); // 0 or -173
int wixFinish(WorkIndex *w);                 // flushes; 0 or -15
int wixEntry(WorkIndex *w, int k, int64_t *offset); // 0, -170, -171, -174
void wixClose(WorkIndex *w);                 // closes (and so deletes) the file
const char *wixTempDir(char *buf, int size);

// Starts indexing `file` from its top: 0, -172 without a file, a code of
// wixCreate, or -25 when the file cannot be rewound.
int wixBegin(WorkIndex *w, FILE *file, const char *prefix);
// Counts one more record, ending at `end`; 0 or -173.
int wixAddRecord(WorkIndex *w, int64_t end);
// Ends indexing: flushes the index and rewinds `file`; 0, -15 or -25.
int wixEnd(WorkIndex *w, FILE *file);
// Moves `file` to the start of record n (1-based); a number past the last
// record goes to the last.  0, -25 or a code of wixEntry.
int wixSeek(WorkIndex *w, FILE *file, long n);

// ---- record libraries over a buffered stream (line-sequential, delimited
// fixed-record and run-length files) ----
struct StreamControl {
    FILE *file = nullptr;
    uint16_t recordSize = 0;
    uint8_t append = 0;
    char fill = ' ';
    uint8_t fillSet = 0, filled = 0;
    int recordCount = 0;
    WorkIndex index;
    // The failure that ended record-by-record writing (streamRecordFailed):
    // every later write and the close report it, with its errno.
    int writeFailure = 0;
    int writeFailureErrno = 0;
};

// Opens the data file: 'a' for reading and writing at the end (created when
// missing; the append flag set when `markAppend`), 'u' for update when the
// library can (`update`), 'w' created or truncated, any other letter for
// reading.  0, -11 for an empty path, -17 or -15.
int streamOpen(StreamControl *c, const char *path, uint16_t recordSize, char mode, bool update, bool markAppend);
// Closes the data file and the work index (deleting its file) and clears
// the flags; 0, or -19 when buffered records could not be written or a
// record failed before (errno tells why).
int streamClose(StreamControl *c);
// For libraries that flush every record: the file's size before the
// record about to be written, which a failure cuts the file back to (a
// record replaced in place leaves it as it is), or the failure that ended
// the writing (its errno restored).
int streamRecordStart(StreamControl *c, int64_t *start);
// A record the disk refused: what the stream still holds is dropped and the
// file cut back to where the record began, so that no part of it reads as
// a record; the failure sticks.  Returns -19 with errno kept.
int streamRecordFailed(StreamControl *c, int64_t start);
// Positions at record n (1-based) through the work index, as wixSeek.
int streamMoveToRecord(StreamControl *c, long n);
// Positions at the end of the data file; always -20.
int streamMoveToEOF(StreamControl *c);
// Whether a field of `length` bytes from `start` lies within the record:
// 0 or -131.
int streamFieldRange(const StreamControl *c, uint16_t start, uint16_t length);
// Copies a field into a record buffer of the record size, which is first
// filled with the fill character when this is the record's first field.
int streamPutField(StreamControl *c, char *record, const char *src, uint16_t start, uint16_t length);

// ---- driver side ----
struct fixedstate {
    dbstate *owner = nullptr;
    void *control = nullptr;
    int recordSize = 0;
    char delimiter = '|';
    uint8_t hasNameHeader = 0;
    uint8_t headerPending = 0;
    uint8_t indexBuilt = 0;
    uint8_t rereadPending = 0; // update mode: the record read last is still under the position
    int64_t lastRead = -1;     // 0-based record read last (update mode)
    DatMadeFile made;          // the file the open made, if it made one
};

inline fixedstate *FS(dbstate *st) { return static_cast<fixedstate *>(st->driver); }

int fixedAttach(dbstate *st, int kind, char delimiter);
int fixedDetach(dbstate *st);
int fixedOpenDatabase(dbstate *st);
int fixedNothing(dbstate *st);
int fixedCheckExists(dbstate *st);
int fixedRawRead(dbstate *, char *, int);
int fixedWriteString(dbstate *, const char *);
int fixedMaxName(dbstate *);
int fixedNoTrueCount(dbstate *, int32_t *count);
int fixedFieldNothing(dbstate *, datfield *);

// The library's open mode for the table's access: 'a', 'r', 'w', and 'u'
// when the library can update in place (`update`); 0 for any other access.
char fixedOpenMode(const dbstate *st, bool update);

// Places a field without a start after the others and keeps the running
// total of the record size.  `afterPrevious` places it after the field
// before it (fixed-record, line-sequential); otherwise after the sum of all
// fields before it.  A length of 0 raises 30 with the field in error.
void fixedPlaceField(dbstate *st, datfield *f, bool afterPrevious, bool endSetsSize);

// The record size made positive; 0 raises 17.
int fixedSettleSize(dbstate *st);

// Takes each defined field from a record through `getPointer`; a field
// outside the record ends the walk and it and later fields are empty.
template <class GetPointer>
void fixedTakeFields(dbstate *st, GetPointer getPointer) {
    bool outside = false;
    for (datfield *f : st->fields) {
        const char *p = nullptr;
        int len = f->desc.length;
        if (!outside && (f->desc.start < 1 || getPointer(&p, f->desc.start - 1, len) != 0 || !p))
            outside = true;
        if (outside) {
            datSetFieldText(st, f, "", 0, 0);
            continue;
        }
        while (len > 0 && p[len - 1] == ' ')
            --len;
        datSetFieldText(st, f, p, (size_t)len, 0);
    }
    st->fieldsInRecord = (int32_t)st->fields.size();
}

// The value text of a field (empty when it has none).
const char *fixedValue(dbstate *st, datfield *f, size_t *len);

// Warning `code` with the field in error for the first field whose value
// `refused(f, text, length)` holds for; nothing is written then.
template <class Refused>
void fixedRefuseValues(dbstate *st, uint32_t code, Refused refused) {
    for (datfield *f : st->fields) {
        size_t n = 0;
        const char *v = fixedValue(st, f, &n);
        if (refused(f, v, n)) {
            st->fieldInError = f;
            datRaise(st, DAT_SF_WARNING | DAT_SF_FIELD | code);
        }
    }
}

// A value holding a line end (CR or LF), which would end the record where
// every line is one: refused with warning 1003 and the field in error, so
// that one record is never written as two.
inline void fixedRefuseLineEnds(dbstate *st) {
    fixedRefuseValues(st, 1003, [](datfield *, const char *v, size_t n) {
        return memchr(v, '\n', n) != nullptr || memchr(v, '\r', n) != nullptr;
    });
}

// Warning 1005 with the field in error for the first value longer than its
// field; nothing is written then.
void fixedCheckLengths(dbstate *st);

// Standard positions of a move; returns the record number to go to, or
// raises 13 at the beginning (with `first` the number of the first record).
long fixedResolveMove(dbstate *st, long n, long first);

// The functions of a record library that the driver calls; what differs
// between the kinds of file is said here as data.
template <class Control>
struct FixedLibrary {
    const char *prefix; // "LSQ": names the library in failure texts
    bool update;        // the library can update in place
    int maxRecordSize;  // a larger record size is refused with 32
    bool putsWidth;     // a field is put with its defined width, not its value's length
    Control *(*allocate)();
    int (*release)(Control *);
    int (*open)(Control *, const char *path, uint16_t recordSize, char mode);
    int (*close)(Control *); // 0, or the library's code when the file did not close cleanly
    int (*read)(Control *);
    int (*getPointer)(Control *, const char **out, uint16_t start, uint16_t length);
    int (*putField)(Control *, const char *src, uint16_t start, uint16_t length);
    int (*write)(Control *);
    void (*discard)(Control *); // drops a record partly built
    void (*setRecordSize)(Control *, uint16_t);
    int (*createIndex)(Control *); // null: records are found by their size
    int (*moveTo)(Control *, long n);
    int (*moveToEnd)(Control *);
};

template <class Control>
Control *fixedControl(dbstate *st) {
    return static_cast<Control *>(FS(st)->control);
}

// Allocates the library's control and opens the table's file with it in the
// mode for the table's access (given back in `mode`, if asked); the control becomes
// the table's.  Raises 18 when there is no control, 27 for an access the
// library has no mode for, 3 for a file to read that is not there, and 10
// with errno when the file does not open otherwise;
// nothing is left allocated then.
template <class Control>
Control *fixedOpenControl(dbstate *st, const FixedLibrary<Control> &lib, uint16_t recordSize,
                          char *mode = nullptr) {
    Control *c = lib.allocate();
    if (!c) {
        datSetExtra(st, "%s_AllocateGDB failed", lib.prefix);
        datRaise(st, 18);
    }
    char m = fixedOpenMode(st, lib.update);
    if (!m) {
        lib.release(c);
        datRaise(st, 27);
    }
    fixedstate *s = FS(st);
    s->made = DatMadeFile();
    if (m == 'w' || m == 'a')
        datMadeFileBefore(&s->made, st->path);
    errno = 0;
    if (lib.open(c, st->path, recordSize, m)) {
        int keep = errno;
        lib.release(c);
        datRaiseNotOpened(st, keep);
    }
    datMadeFileOpened(&s->made, st->path);
    s->control = c;
    if (mode)
        *mode = m;
    return c;
}

// OpenTable: the control opened on the table's file (a record size the
// libraries cannot hold opens with none, to be refused when settled); the
// work index is built again when first needed.
template <class Control>
Control *fixedOpenTable(dbstate *st, const FixedLibrary<Control> &lib, char *mode = nullptr) {
    fixedstate *s = FS(st);
    Control *c = fixedOpenControl(st, lib, (uint16_t)(s->recordSize > 0 && s->recordSize < 65536 ? s->recordSize : 0),
                                  mode);
    s->indexBuilt = 0;
    s->rereadPending = 0;
    return c;
}

// Closes and releases the table's control, if it has one: 0, or the
// library's code when the file did not close cleanly (errno tells why); the
// control is released either way.
template <class Control>
int fixedCloseControl(dbstate *st, const FixedLibrary<Control> &lib) {
    fixedstate *s = FS(st);
    int r = 0;
    if (s && s->control) {
        Control *c = static_cast<Control *>(s->control);
        r = lib.close(c);
        int keep = errno;
        lib.release(c);
        s->control = nullptr;
        errno = keep;
    }
    return r;
}

// Detach: the control (if any) and the driver's state go.
template <class Control>
int fixedDetachTable(dbstate *st, const FixedLibrary<Control> &lib) {
    fixedCloseControl(st, lib);
    return fixedDetach(st);
}

// CloseTable: closes the control; a file that did not close cleanly (its
// last records may be lost) raises 10 with errno, and a file the open made
// that the disk took nothing of goes.
template <class Control>
int fixedCloseTable(dbstate *st, const FixedLibrary<Control> &lib) {
    if (int r = fixedCloseControl(st, lib)) {
        datMadeFileDropIfEmpty(&FS(st)->made, st->path);
        datSetExtra(st, "%s_Close returned %d", lib.prefix, r);
        datRaiseErrno(st, 10);
    }
    return 1;
}

// Takes the record that a library read returned `r` for: 13 at the end of
// the file, 10 on a failure.  A line cut short (-35) is taken and then
// warned of (1007).
template <class GetPointer>
void fixedTakeRead(dbstate *st, int r, GetPointer getPointer) {
    if (r == -20) {
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    if (r && r != -35)
        datRaiseErrno(st, 10);
    fixedTakeFields(st, getPointer);
    if (r == -35)
        datRaiseWarning(st, 1007);
}

// Settles the record size (fixedSettleSize), refuses one beyond the
// library's largest with 32, and hands it to the library.
template <class Control>
int fixedSettle(dbstate *st, const FixedLibrary<Control> &lib) {
    int size = fixedSettleSize(st);
    if (size > lib.maxRecordSize)
        datRaise(st, 32);
    lib.setRecordSize(fixedControl<Control>(st), (uint16_t)size);
    return size;
}

// Builds the work index of an open table once; the record count follows it.
template <class Control>
void fixedBuildIndex(dbstate *st, const FixedLibrary<Control> &lib) {
    fixedstate *s = FS(st);
    if (s->indexBuilt)
        return;
    Control *c = fixedControl<Control>(st);
    errno = 0;
    if (int r = lib.createIndex(c)) {
        datSetExtra(st, "%s_CreateIndexFile returned %d", lib.prefix, r);
        datRaiseErrno(st, 10);
    }
    s->indexBuilt = 1;
    st->recordCount = c->index.count;
}

// Reads the record under the position and takes its fields.
template <class Control>
void fixedReadHere(dbstate *st, const FixedLibrary<Control> &lib) {
    Control *c = fixedControl<Control>(st);
    errno = 0;
    int r = lib.read(c);
    fixedTakeRead(st, r, [&](const char **p, int start, int len) {
        return lib.getPointer(c, p, (uint16_t)start, (uint16_t)len);
    });
}

// ReadRecord: the work index when the table is read at random, the record
// size, then the record.
template <class Control>
int fixedReadRecord(dbstate *st, const FixedLibrary<Control> &lib) {
    if (st->randomAccess)
        fixedBuildIndex(st, lib);
    fixedSettle(st, lib);
    fixedReadHere(st, lib);
    return 1;
}

// MoveToRecord through the work index; `first` is the number of the first
// record.
template <class Control>
int fixedMoveToRecord(dbstate *st, long n, long first, const FixedLibrary<Control> &lib) {
    fixedBuildIndex(st, lib);
    fixedSettle(st, lib);
    Control *c = fixedControl<Control>(st);
    if (n == DAT_MOVE_END) {
        lib.moveToEnd(c);
        st->recordNumber = st->recordCount + 1;
        return 1;
    }
    long request = n;
    n = fixedResolveMove(st, n, first);
    // The library positions a number past the last record at the last one,
    // so the step past it is the end here; it stays on the last record, as
    // a read past it does.  A table without records (a header line alone)
    // has nothing to move to.
    long last = st->recordCount;
    if (last < first || n < 1 || (request == DAT_MOVE_NEXT && n > last)) {
        if (request == DAT_MOVE_NEXT && last >= first)
            st->recordNumber = (int32_t)last;
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    errno = 0;
    if (lib.moveTo(c, n))
        datRaiseErrno(st, 10);
    st->recordNumber = (int32_t)n;
    fixedReadHere(st, lib);
    return 1;
}

// Puts every field's value into the record and writes it; a field outside
// the record drops the record and raises 32 naming the field, a failed
// write raises 10 with errno.
template <class Control>
void fixedPutAndWrite(dbstate *st, const FixedLibrary<Control> &lib) {
    Control *c = fixedControl<Control>(st);
    std::string text;
    for (datfield *f : st->fields) {
        size_t n = 0;
        const char *v = fixedValue(st, f, &n);
        int length = (int)n;
        if (lib.putsWidth) {
            // The text follows its width as it is, up to its end.
            text.assign(v, n);
            v = text.c_str();
            length = f->desc.length;
        }
        if (f->desc.start < 1 || lib.putField(c, v, (uint16_t)(f->desc.start - 1), (uint16_t)length)) {
            lib.discard(c);
            datRaiseField(st, 32, f);
        }
    }
    errno = 0;
    if (lib.write(c))
        datRaiseErrno(st, 10);
}

// Record size property
int fixedGetRecordSize(dbstate *st, char *buf, int len);
int fixedSetRecordSize(dbstate *st, const char *t);

#endif
