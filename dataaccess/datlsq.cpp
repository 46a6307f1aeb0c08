// Line-sequential files: the record library LSQ_ and the driver module "LSQ".
#include "dataaccess/datfixed.h"
#include "dataaccess/datsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// Library

struct LSQ_control {
    FILE *file;
    uint16_t recordSize;
    uint8_t append;
    char *record;
    uint32_t recordCap;
    char fill;
    uint8_t fillSet, filled;
    WorkIndex index;
    int recordCount;
    char lineEnd1, lineEnd2;
    uint8_t lineEndLength;
};

LSQ_control *LSQ_AllocateGDB() {
    LSQ_control *c = new (std::nothrow) LSQ_control();
    if (c) {
        c->file = nullptr;
        c->fill = ' ';
        c->lineEnd1 = '\r';
        c->lineEnd2 = '\n';
        c->lineEndLength = 2;
    }
    return c;
}

int LSQ_ReleaseGDB(LSQ_control *c) {
    if (c) {
        free(c->record);
        delete c;
    }
    return 0;
}

int LSQ_Open(LSQ_control *c, const char *path, uint16_t recordSize, char mode) {
    if (!c)
        return -112;
    c->recordSize = recordSize;
    if (!path || !*path)
        return -11;
    c->fillSet = c->filled = 0;
    errno = 0;
    switch (mode) {
    case 'a':
        c->file = fopen(path, "a+b");
        return c->file ? 0 : -17;
    case 'w':
        c->file = fopen(path, "w+b");
        return c->file ? 0 : -17;
    default:
        c->file = fopen(path, "rb");
        return c->file ? 0 : -15;
    }
}

int LSQ_Close(LSQ_control *c) {
    if (!c)
        return -112;
    // Buffered records reach the file only now: a full disk shows here.
    errno = 0;
    int r = c->file && fclose(c->file) != 0 ? -19 : 0;
    c->file = nullptr;
    wixClose(&c->index);
    c->append = c->fillSet = c->filled = 0;    return r;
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
    errno = 0;
    if ((n && fwrite(c->record, 1, n, c->file) != n) ||
        fwrite("\r\n", 1, c->lineEndLength, c->file) != c->lineEndLength)
        return -19;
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
    if (start > c->recordSize || (uint32_t)start + length > c->recordSize)
        return -131;
    *out = c->record + start;
    return 0;
}

int LSQ_Putfield(LSQ_control *c, const char *src, uint16_t start, uint16_t length) {
    if (!c)
        return -112;
    if (lsqBuffer(c, c->recordSize ? c->recordSize : 1))
        return -30;
    if (start > c->recordSize || (uint32_t)start + length > c->recordSize)
        return -131;
    if (!c->filled) {
        memset(c->record, c->fill, c->recordSize);
        c->filled = 1;
    }
    memcpy(c->record + start, src, length);
    return 0;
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

int LSQ_MoveToRecord(LSQ_control *c, long n) { return wixSeek(&c->index, c->file, n); }

int LSQ_MoveToEOF(LSQ_control *c) {
    if (c->file)
        fseeko(c->file, 0, SEEK_END);
    return -20;
}

void LSQ_SetRecordSize(LSQ_control *c, uint16_t size) {
    if (c->recordSize != size) {
        c->recordSize = size;
        c->filled = 0;
    }
}

// ---------------------------------------------------------------------------
// Driver

namespace {

LSQ_control *C(dbstate *st) { return static_cast<LSQ_control *>(FS(st)->control); }

const FixedLibrary<LSQ_control> kLibrary = {"LSQ", false, LSQ_AllocateGDB, LSQ_ReleaseGDB, LSQ_Open, LSQ_Close};

int lsqAttach(dbstate *st) { return fixedAttach(st, DAT_DK_LSQ, '|'); }

int lsqDetach(dbstate *st) {
    fixedCloseControl(st, kLibrary);
    return fixedDetach(st);
}

int lsqOpenTable(dbstate *st) {
    fixedstate *s = FS(st);
    fixedOpenControl(st, kLibrary, (uint16_t)(s->recordSize > 0 ? s->recordSize : 0));
    s->indexBuilt = 0;
    return 1;
}

int lsqCloseTable(dbstate *st) { return fixedCloseTable(st, kLibrary); }

void buildIndex(dbstate *st) { fixedBuildIndex(st, C(st), LSQ_CreateIndexFile, "LSQ_CreateIndexFile"); }

void settle(dbstate *st) {
    int size = fixedSettleSize(st);
    if (size > 65535)
        datRaise(st, 32);
    LSQ_SetRecordSize(C(st), (uint16_t)size);
}

void readHere(dbstate *st) {
    LSQ_control *c = C(st);
    errno = 0;
    int r = LSQ_Read(c);
    fixedTakeRead(st, r, [c](const char **p, int start, int len) {
        return LSQ_GetfieldPointer(c, p, (uint16_t)start, (uint16_t)len);
    });
}

int lsqReadRecord(dbstate *st) {
    if (st->randomAccess)
        buildIndex(st);
    settle(st);
    readHere(st);
    return 1;
}

int lsqMoveToRecord(dbstate *st, long n) {
    buildIndex(st);
    settle(st);
    return fixedMoveIndexed(st, n, 1, C(st), LSQ_MoveToRecord, LSQ_MoveToEOF, readHere);
}

int lsqWriteRecord(dbstate *st) {
    settle(st);
    fixedCheckLengths(st);
    LSQ_control *c = C(st);
    for (datfield *f : st->fields) {
        size_t n = 0;
        const char *v = fixedValue(st, f, &n);
        if (f->desc.start < 1 || LSQ_Putfield(c, v, (uint16_t)(f->desc.start - 1), (uint16_t)n))
            datRaiseField(st, 32, f);
    }
    errno = 0;
    if (LSQ_Write(c))
        datRaiseErrno(st, 10);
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
