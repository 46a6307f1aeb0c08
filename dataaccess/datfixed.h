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

// ---- work index: record offsets in a private temporary file ----
struct WorkIndex {
    FILE *file = nullptr;
    char name[4096] = {0};
    int kind = 0;   // 0 none, 1 temporary file
    int count = 0;  // records; entries are count + 1
};

// Creates the index file exclusively in the temporary directory; 0 or a
// negated library code.
int wixCreate(WorkIndex *w, const char *prefix);
int wixAppend(WorkIndex *w, int64_t offset); // 0 or -173
int wixFinish(WorkIndex *w);                 // flushes; 0 or -15
int wixEntry(WorkIndex *w, int k, int64_t *offset); // 0, -170, -171, -174
void wixClose(WorkIndex *w);                 // closes and deletes the file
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

// Warning 1005 with the field in error for the first value longer than its
// field; nothing is written then.
void fixedCheckLengths(dbstate *st);

// Standard positions of a move; returns the record number to go to, or
// raises 13 at the beginning (with `first` the number of the first record).
long fixedResolveMove(dbstate *st, long n, long first);

// The functions of a record library that give a table its control.
template <class Control>
struct FixedLibrary {
    const char *prefix; // "LSQ": names the library in failure texts
    bool update;        // the library can update in place
    Control *(*allocate)();
    int (*release)(Control *);
    int (*open)(Control *, const char *path, uint16_t recordSize, char mode);
    int (*close)(Control *); // 0, or the library's code when the file did not close cleanly
};

// Allocates the library's control and opens the table's file with it in the
// mode for the table's access (given back in `mode`, if asked); the control becomes
// the table's.  Raises 18 when there is no control, 27 for an access the
// library has no mode for, and 10 with errno when the file does not open;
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
    errno = 0;
    if (lib.open(c, st->path, recordSize, m)) {
        int keep = errno;
        lib.release(c);
        errno = keep;
        datRaiseErrno(st, 10);
    }
    FS(st)->control = c;
    if (mode)
        *mode = m;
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

// CloseTable: closes the control; a file that did not close cleanly (its
// last records may be lost) raises 10 with errno.
template <class Control>
int fixedCloseTable(dbstate *st, const FixedLibrary<Control> &lib) {
    if (int r = fixedCloseControl(st, lib)) {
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

// Builds the work index of an open table once, through the library's
// `create` (named `what` when it fails); the record count follows it.
template <class Control>
void fixedBuildIndex(dbstate *st, Control *c, int (*create)(Control *), const char *what) {
    fixedstate *s = FS(st);
    if (s->indexBuilt)
        return;
    errno = 0;
    if (int r = create(c)) {
        datSetExtra(st, "%s returned %d", what, r);
        datRaiseErrno(st, 10);
    }
    s->indexBuilt = 1;
    st->recordCount = c->index.count;
}

// Moves a table with a built work index to record n through the library's
// `moveTo`, or to its end through `moveToEnd`, and reads the record there
// with `readHere`; `first` is the number of the first record.
template <class Control>
int fixedMoveIndexed(dbstate *st, long n, long first, Control *c, int (*moveTo)(Control *, long),
                     int (*moveToEnd)(Control *), void (*readHere)(dbstate *)) {
    if (n == DAT_MOVE_END) {
        moveToEnd(c);
        st->recordNumber = st->recordCount + 1;
        return 1;
    }
    n = fixedResolveMove(st, n, first);
    if (c->index.count == 0 || n < 1) {
        // Nothing to move to in an empty file.
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    errno = 0;
    if (moveTo(c, n))
        datRaiseErrno(st, 10);
    st->recordNumber = (int32_t)n;
    readHere(st);
    return 1;
}

// Record size property
int fixedGetRecordSize(dbstate *st, char *buf, int len);
int fixedSetRecordSize(dbstate *st, const char *t);

#endif
