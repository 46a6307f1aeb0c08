// Delimited fixed-record files: the record library DFR_ and the driver
// module "DFR".  A line holds the fields separated by the delimiter, each
// as its width in two digits followed by its text.
#include "dataaccess/datfixed.h"
#include "dataaccess/datsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

// ---------------------------------------------------------------------------
// Library

struct DFR_control : StreamControl {
    char *record = nullptr; // the decoded record, record size bytes
    std::string line;       // the line read, or the line being built
    char delimiter = '|';
    int firstField = 1;
};

DFR_control *DFR_AllocateGDB() { return new (std::nothrow) DFR_control(); }

int DFR_ReleaseGDB(DFR_control *c) {
    if (c) {
        free(c->record);
        delete c;
    }
    return 0;
}

int DFR_Open(DFR_control *c, const char *path, uint16_t recordSize, char mode) {
    return streamOpen(c, path, recordSize, mode, false, true);
}

// Drops a line partly built.
void DFR_Discard(DFR_control *c) {
    c->line.clear();
    c->firstField = 1;
}

int DFR_Close(DFR_control *c) {
    int r = streamClose(c);
    DFR_Discard(c);
    return r;
}

// The longest encoded line this library can write for the record size:
// every field costs its width digits and a delimiter besides its text.
static size_t dfrLineLimit(const DFR_control *c) { return (size_t)c->recordSize * 4 + 98; }

// Reads one line of at most `limit` characters into c->line (without its
// line end).  0, -20 at the end, -15 on a failing read, -35 when the line
// was longer (the rest is skipped).
static int dfrGetLine(DFR_control *c, size_t limit) {
    c->line.clear();
    int ch;
    bool any = false, cut = false;
    errno = 0;
    while ((ch = getc(c->file)) != EOF) {
        any = true;
        // CR LF, LF and a lone CR each end a line.
        if (ch == '\n')
            break;
        if (ch == '\r') {
            int next = getc(c->file);
            if (next != '\n' && next != EOF)
                ungetc(next, c->file);
            break;
        }
        if (c->line.size() < limit)
            c->line += (char)ch;
        else
            cut = true;
    }
    if (ch == EOF && ferror(c->file))
        return -15;
    if (!any)
        return -20;
    while (!c->line.empty() && (c->line.back() == '\r' || c->line.back() == '\n'))
        c->line.pop_back();
    return cut ? -35 : 0;
}

static int dfrDecode(DFR_control *c) {
    memset(c->record, ' ', c->recordSize);
    size_t pos = 0, at = 0;
    const std::string &l = c->line;
    for (;;) {
        size_t end = l.find(c->delimiter, pos);
        if (end == std::string::npos)
            end = l.size();
        if (end - pos < 2)
            return -200;
        char d0 = l[pos], d1 = l[pos + 1];
        if (!((d0 == ' ' || (d0 >= '0' && d0 <= '9')) && d1 >= '0' && d1 <= '9'))
            return -200;
        int width = (d0 == ' ' ? 0 : (d0 - '0') * 10) + (d1 - '0');
        if (width < 1)
            return -200;
        if (at + (size_t)width > c->recordSize)
            return -35;
        size_t textLen = end - pos - 2;
        if (textLen > (size_t)width)
            textLen = (size_t)width;
        memcpy(c->record + at, l.data() + pos + 2, textLen);
        at += (size_t)width;
        if (end == l.size())
            break;
        pos = end + 1;
    }
    return 0;
}

int DFR_Read(DFR_control *c) {
    if (!c->file)
        return -100;
    if (c->append)
        return -27;
    if (!c->record) {
        c->record = (char *)malloc(c->recordSize ? c->recordSize : 1);
        if (!c->record)
            return -30;
    }
    int r = dfrGetLine(c, dfrLineLimit(c));
    if (r == -20 || r == -15)
        return r;
    int d = dfrDecode(c);
    if (r == -35)
        return d == 0 ? -35 : d;
    return d;
}

// The header line: read bounded, only its first character matters.
int DFR_ReadRaw(DFR_control *c) {
    if (!c->file)
        return -100;
    return dfrGetLine(c, dfrLineLimit(c));
}

static int dfrPutLine(DFR_control *c, const char *text, size_t n) {
    int64_t start = 0;
    if (int r = streamRecordStart(c, &start))
        return r;
    errno = 0;
    if ((n && fwrite(text, 1, n, c->file) != n) || fwrite("\r\n", 1, 2, c->file) != 2 || fflush(c->file) != 0)
        return streamRecordFailed(c, start);
    return 0;
}

int DFR_Write(DFR_control *c) {
    if (!c->file)
        return -100;
    int r = dfrPutLine(c, c->line.data(), c->line.size());
    c->line.clear();
    c->firstField = 1;
    return r;
}

int DFR_WriteRaw(DFR_control *c, const char *text, size_t n) {
    if (!c->file)
        return -100;
    return dfrPutLine(c, text, n);
}

int DFR_GetfieldPointer(DFR_control *c, const char **out, uint16_t start, uint16_t length) {
    if (!c->record)
        return -100;
    if (start == c->recordSize)
        return -30;
    if (int r = streamFieldRange(c, start, length))
        return r;
    *out = c->record + start;
    return 0;
}

int DFR_Putfield(DFR_control *c, const char *src, uint16_t start, uint16_t length) {
    if (streamFieldRange(c, start, length) || length > 99)
        return -131;
    if (c->firstField)
        c->line.clear();
    else
        c->line += c->delimiter;
    c->firstField = 0;
    char width[4];
    snprintf(width, sizeof width, "%2.2d", (int)length);
    c->line += width;
    c->line.append(src, strnlen(src, length));
    return 0;
}

int DFR_CreateIndexFile(DFR_control *c) {
    if (int r = wixBegin(&c->index, c->file, "dfr"))
        return r;
    if (!c->record) {
        c->record = (char *)malloc(c->recordSize ? c->recordSize : 1);
        if (!c->record)
            return -30;
    }
    for (;;) {
        int r = DFR_Read(c);
        if (r == -20)
            break;
        if (r != 0 && r != -35 && r != -200)
            return r;
        off_t at = ftello(c->file);
        if (at < 0 || wixAddRecord(&c->index, (int64_t)at))
            return -173;
    }
    c->recordCount = c->index.count;
    return wixEnd(&c->index, c->file);
}

int DFR_MoveToRecord(DFR_control *c, long n) { return streamMoveToRecord(c, n); }

int DFR_MoveToEOF(DFR_control *c) { return streamMoveToEOF(c); }

void DFR_SetRecordSize(DFR_control *c, uint16_t size) {
    if (c->recordSize != size) {
        free(c->record);
        c->record = nullptr;
        c->recordSize = size;
    }
}

// ---------------------------------------------------------------------------
// Driver

namespace {

DFR_control *C(dbstate *st) { return fixedControl<DFR_control>(st); }

// A field is written with its width, the width of its definition.
const FixedLibrary<DFR_control> kLibrary = {
    "DFR",       false,         65535,         true,           DFR_AllocateGDB,     DFR_ReleaseGDB,
    DFR_Open,    DFR_Close,     DFR_Read,      DFR_GetfieldPointer, DFR_Putfield,   DFR_Write,
    DFR_Discard, DFR_SetRecordSize, DFR_CreateIndexFile, DFR_MoveToRecord, DFR_MoveToEOF,
};

int dfrAttach(dbstate *st) { return fixedAttach(st, DAT_DK_DFR, '|'); }

int dfrDetach(dbstate *st) { return fixedDetachTable(st, kLibrary); }

int dfrOpenTable(dbstate *st) {
    fixedstate *s = FS(st);
    char mode;
    DFR_control *c = fixedOpenTable(st, kLibrary, &mode);
    s->headerPending = 0;
    if (mode == 'r') {
        if (s->hasNameHeader) {
            errno = 0;
            int r = DFR_ReadRaw(c);
            if (r && r != -35 && r != -20) {
                int keep = errno;
                DFR_Close(c);
                DFR_ReleaseGDB(c);
                s->control = nullptr;
                errno = keep;
                datRaiseErrno(st, 10);
            }
            if (!c->line.empty())
                s->delimiter = c->line[0];
            fseeko(c->file, 0, SEEK_SET);
        }
        c->delimiter = s->delimiter;
    } else {
        c->delimiter = s->delimiter;
        s->headerPending = s->hasNameHeader;
        // Appending to a file that has lines already: its header, if any, is
        // at the top; a second one in the middle would read as a bad record.
        if (mode == 'a' && fseeko(c->file, 0, SEEK_END) == 0 && ftello(c->file) > 0)
            s->headerPending = 0;
    }
    return 1;
}

void writeHeaderIfPending(dbstate *st) {
    fixedstate *s = FS(st);
    if (!s->headerPending)
        return;
    fixedCheckLengths(st);
    std::string h(1, s->delimiter);
    h += "Header";
    for (datfield *f : st->fields) {
        size_t n = 0;
        const char *v = fixedValue(st, f, &n);
        h += s->delimiter;
        // The header is one line: a value left by a record refused for its
        // line end (the header then waits for the close) ends at it.
        std::string value(v, n);
        h.append(value, 0, value.find_first_of("\r\n"));
    }
    errno = 0;
    if (DFR_WriteRaw(C(st), h.data(), h.size()))
        datRaiseErrno(st, 10);
    s->headerPending = 0;
}

int dfrCloseTable(dbstate *st) {
    fixedstate *s = FS(st);
    if (!s->control)
        return 1;
    // The file is closed also when its header cannot be written; that
    // failure is then reported, before one of the close.
    std::exception_ptr header;
    try {
        writeHeaderIfPending(st);
    } catch (const DatRaise &) {
        header = std::current_exception();
    }
    s->headerPending = 0;
    if (header) {
        int keep = errno;
        fixedCloseControl(st, kLibrary);
        datMadeFileDropIfEmpty(&s->made, st->path);
        errno = keep;
        std::rethrow_exception(header);
    }
    return fixedCloseTable(st, kLibrary);
}

int dfrReadRecord(dbstate *st) {
    fixedstate *s = FS(st);
    DFR_control *c = C(st);
    if (st->randomAccess)
        fixedBuildIndex(st, kLibrary);
    fixedSettle(st, kLibrary);
    if (s->hasNameHeader && ftello(c->file) == 0) {
        errno = 0;
        int r = DFR_ReadRaw(c);
        if (r == -20) {
            st->recordFlags |= DAT_RF_EOF;
            datRaise(st, 13);
        }
        if (r && r != -35)
            datRaiseErrno(st, 10);
    }
    fixedReadHere(st, kLibrary);
    return 1;
}

// Record numbers count the header line: with one, the first data record is 2.
int dfrMoveToRecord(dbstate *st, long n) { return fixedMoveToRecord(st, n, FS(st)->hasNameHeader ? 2 : 1, kLibrary); }

int dfrWriteRecord(dbstate *st) {
    fixedstate *s = FS(st);
    // Before the header, which holds the record's values too.
    fixedRefuseLineEnds(st);
    writeHeaderIfPending(st);
    fixedSettle(st, kLibrary);
    fixedCheckLengths(st);
    // A value holding the delimiter could not be read back, nor one holding
    // a NUL, at which the file's reader ends the value: refused.
    fixedRefuseValues(st, 1003, [s](datfield *, const char *v, size_t n) {
        return memchr(v, s->delimiter, n) != nullptr || memchr(v, '\0', n) != nullptr;
    });
    fixedPutAndWrite(st, kLibrary);
    return 1;
}

int dfrDefineField(dbstate *st, datfield *f) {
    // Widths are written in two digits.
    if (f->desc.length >= 100)
        datRaiseField(st, 30, f);
    fixedPlaceField(st, f, false, false);
    return 1;
}

int getDelimiter(dbstate *st, char *buf, int len) {
    if (len < 2) {
        st->status = 12;
        return 0;
    }
    buf[0] = FS(st)->delimiter;
    buf[1] = '\0';
    return 1;
}

int setDelimiter(dbstate *st, const char *t) {
    if (FS(st)->hasNameHeader)
        return 0; // the header line decides the delimiter
    if (strlen(t) > 1) {
        st->status = 12;
        return 0;
    }
    FS(st)->delimiter = t[0];
    return 1;
}

int getHeader(dbstate *st, char *buf, int len) { return datPropPutBool(st, buf, len, FS(st)->hasNameHeader); }

int setHeader(dbstate *st, const char *t) {
    int v = FS(st)->hasNameHeader;
    UTIL_TextToBool(t, &v);
    FS(st)->hasNameHeader = (uint8_t)(v != 0);
    return 1;
}

const datmodops kOps = {
    dfrAttach,       dfrDetach,      fixedOpenDatabase, fixedNothing, fixedNothing,   fixedCheckExists,
    dfrOpenTable,    dfrCloseTable,  dfrReadRecord,     fixedRawRead, dfrWriteRecord, fixedWriteString,
    dfrMoveToRecord, dfrDefineField, fixedFieldNothing, fixedNothing, fixedMaxName,   fixedNoTrueCount,
};

const datprop kProps[] = {
    {"RecordSize", DAT_PK_NUMBER, fixedGetRecordSize, fixedSetRecordSize},
    {"Delimiter", DAT_PK_TEXT, getDelimiter, setDelimiter},
    {"HasNameHeader", DAT_PK_BOOL, getHeader, setHeader},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kTypes[] = {{"Delimited Fixed Record", "DFR", "*.dfr", 0}, {"", "", "", 0}};

datmodule g_module = {nullptr, "DFR", &kOps, kProps, kTypes, 0};

} // namespace

datmodule *DFR_RegisterModule() {
    g_module.initialised = 1;
    return &g_module;
}

void DFR_TerminateModule() {}
