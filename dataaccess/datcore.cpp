// Core of the data access library: status words and texts, the call frame,
// driver modules and database types, properties, databases and tables.
#include "dataaccess/adoutil.h"
#include "dataaccess/datado.h"
#include "dataaccess/datframe.h"
#include "dataaccess/datsys.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kErrorTexts[] = {
    "OK",
    "Operation not valid in current state",
    "Unknown database type",
    "Specified table does not exist",
    "Specified table number does not exist",
    "Not a valid access mode",
    "Access mode does not permit this operation",
    "Specified property does not exist",
    "The database name has not been set",
    "File not found",
    "A file read/write operation failed",
    "The file already exists",
    "A buffer was too small to hold the data",
    "End of file",
    "Specified field name does not exist",
    "Specified field number does not exist",
    "The field was too long",
    "Record length not set",
    "A memory allocation failed",
    "The property setting is not valid",
    "The database already exists",
    "This type of field is not supported",
    "The User cancelled the operation",
    "The database or table is read-only",
    "The table has no fields defined",
    "The table requires a primary key to be defined",
    "Permission denied for the requested action",
    "Database type doesn't support requested mode",
    "A MoveToRecord is not legal with non-random access",
    "The table already has fields defined",
    "The field has not been given a size",
    "The specified record does not exist",
    "The record size is not correct",
    "The request is not valid in the selected access mode",
    "There is more than one primary key defined",
    "The field definition could not be processed",
};

const char *const kWarningTexts[] = {
    "OK",
    "Record contains fewer fields than defined",
    "Record contains more fields than defined",
    "Unable to convert data to required format",
    "Table contains a field which cannot be handled",
    "The data is larger than the field can hold",
    "Composite table indexes are not currently supported",
    "Record is longer than defined",
    "A field read/write operation failed",
    "A record was written with embedded newline characters",
    "A value was written between quotes with a double quote that is not doubled: a spreadsheet reads it "
    "otherwise",
};

constexpr int kErrorCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
constexpr int kWarningCount = sizeof(kWarningTexts) / sizeof(kWarningTexts[0]);

// One per thread: a table may be read on one thread while another asks for
// the status of its own.
thread_local char g_statusText[512];

datmodule *g_modules = nullptr;

const char *const kProductName = "TWKDAT32";
const char *const kLibraryVersion = "1.31.2.0";

} // namespace

int32_t g_datRecordCap = 0;

// ---------------------------------------------------------------------------
// Small helpers

void datFormat(char *buf, size_t size, const char *fmt, ...) {
    if (!buf || size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, size, fmt, ap);
    va_end(ap);
}

void datCopy(char *buf, size_t size, const char *text) {
    if (!buf || size == 0)
        return;
    snprintf(buf, size, "%s", text ? text : "");
}

int datStrICmp(const char *a, const char *b) {
    for (;; ++a, ++b) {
        // Equal bytes are equal in any case, without asking the locale.
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x == y) {
            if (!x)
                return 0;
            continue;
        }
        int ca = toupper(x), cb = toupper(y);
        if (ca != cb)
            return ca - cb;
        if (!ca)
            return 0;
    }
}

extern "C" void DATUTIL_SetAssertBox(DATUTIL_AssertBox box) { DIAG_SetAssertBox(box); }

void datAssertFail(const char *module, int line, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    DIAG_Assert(nullptr, nullptr, 1, module, line, "%s", text);
    exit(1); // a fatal assertion does not come back
}

// ---------------------------------------------------------------------------
// Raising

void datRaise(dbstate *, uint32_t word) { throw DatRaise{word}; }

void datRaiseErrno(dbstate *st, uint32_t code) {
    st->savedErrno = errno;
    throw DatRaise{code | DAT_SF_ERRNO};
}

void datRaiseField(dbstate *st, uint32_t code, datfield *f) {
    st->fieldInError = f;
    throw DatRaise{code | DAT_SF_FIELD};
}

void datRaiseWarning(dbstate *, uint32_t code) { throw DatRaise{DAT_SF_WARNING | code}; }

void datSetExtra(dbstate *st, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(st->extraText, sizeof st->extraText, fmt, ap);
    va_end(ap);
}

void datRefuse(dbstate *st, uint32_t code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(st->extraText, sizeof st->extraText, fmt, ap);
    va_end(ap);
    st->ownWords = true;
    throw DatRaise{code};
}

void datRefuseUtf16(dbstate *st, const char *kind, const char *saveAs) {
    // The reason is the whole story: no read or write failed.
    datRefuse(st, 10,
              "'%s' is UTF-16 text (it starts with a UTF-16 byte-order mark). %s are read as 8-bit Windows-1252 "
              "text: save the file as %s, or convert it, for instance with iconv -f UTF-16 -t WINDOWS-1252.",
              st->path, kind, saveAs);
}

// ---------------------------------------------------------------------------
// The frame

uint32_t datUnexpected(dbstate *st, const char *what) {
    // A failed file operation is what the caller can act on: the table
    // was not read or written as asked.  The text tells what went wrong.
    datSetExtra(st, "%s failed unexpectedly: %s", st->actionName ? st->actionName : "The call",
                what && *what ? what : "an unknown failure");
    return 10; // "A file read/write operation failed"
}

void datFrameReleaseDropped(dbstate *st) {
    // The dropped field was readable as the field in error until now.
    datFreeField(st->dropped);
    st->dropped = nullptr;
}

bool datFrameRefuse(dbstate *st, const char *action) {
    st->actionPending = DAT_PA_NONE;
    datFormat(st->actionText, sizeof st->actionText, "Call to %s when in state %08X", action, (unsigned)st->stateBits);
    st->status = 1;
    return false;
}

void datAction(dbstate *st, const char *fmt, ...) {
    if (!fmt || !*fmt)
        return;
    st->actionPending = DAT_PA_NONE;
    // Most actions are fixed words, and some are set for every record read:
    // those are copied rather than formatted.
    if (!strchr(fmt, '%')) {
        size_t n = strnlen(fmt, sizeof st->actionText - 1);
        memcpy(st->actionText, fmt, n);
        st->actionText[n] = '\0';
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(st->actionText, sizeof st->actionText, fmt, ap);
    va_end(ap);
}

void datKeepActionField(dbstate *st, const char *fieldName) {
    // The caller's name may be gone by the time the text is wanted.
    size_t n = strnlen(fieldName, sizeof st->actionField - 1);
    memcpy(st->actionField, fieldName, n);
    st->actionField[n] = '\0';
}

void datCopyActionLater(dbstate *st, long number, const char *fieldName, const char *sourcePath) {
    datActionLater(st, DAT_PA_COPYFIELD, number, fieldName);
    size_t n = strnlen(sourcePath, sizeof st->actionSource - 1);
    memcpy(st->actionSource, sourcePath, n);
    st->actionSource[n] = '\0';
}

const char *datWhere(const dbstate *st) { return st->path[0] || st->source.empty() ? st->path : st->source.c_str(); }

// Formats a pending action text.
static void formatPendingAction(dbstate *st) {
    const char *where = datWhere(st);
    char *t = st->actionText;
    size_t size = sizeof st->actionText;
    int number = (int)st->actionNumber;
    switch (st->actionPending) {
    case DAT_PA_NONE:
        return;
    case DAT_PA_READRECORD:
        datFormat(t, size, "ReadRecord %d from <%s> in <%s>", number, st->tableName, where);
        break;
    case DAT_PA_RAWREADLASTRECORD:
        datFormat(t, size, "RawReadLastRecord %d from <%s> in <%s>", number, st->tableName, where);
        break;
    case DAT_PA_WRITERECORD:
        datFormat(t, size, "WriteRecord %d to <%s> in <%s>", number, st->tableName, where);
        break;
    case DAT_PA_WRITESTRING:
        datFormat(t, size, "WriteString %d to <%s> in <%s>", number, st->tableName, where);
        break;
    case DAT_PA_MOVETORECORD:
        datFormat(t, size, "MoveToRecord %ld from <%s> in <%s>", st->actionNumber, st->tableName, where);
        break;
    case DAT_PA_GETSTRINGFIELD:
        datFormat(t, size, "GetStringField '%s'/%d from <%s> in <%s>", st->actionField, number, st->tableName,
                  where);
        break;
    case DAT_PA_SETFIELDDATA:
        datFormat(t, size, "SetFieldData '%s'/%d in <%s> in <%s>", st->actionField, number, st->tableName, where);
        break;
    case DAT_PA_ISEOF:
        datFormat(t, size, "IsEOF in <%s> in <%s>", st->tableName, where);
        break;
    case DAT_PA_ISBOF:
        datFormat(t, size, "IsBOF in <%s> in <%s>", st->tableName, where);
        break;
    case DAT_PA_GETRECORDNUMBER:
        datCopy(t, size, "GetRecordNumber");
        break;
    case DAT_PA_COPYFIELD:
        datFormat(t, size, "CopyField '%s'/%d from <%s> to <%s>", st->actionField, number, st->actionSource, st->path);
        break;
    }
    st->actionPending = DAT_PA_NONE;
}

// The provider tests of the ADO utility layer (adoutil).
int ADOUTIL_JetErrorNumber(const char *source, const char *sqlState, long *out);
int ADOUTIL_OdbcErrorNumber(const char *source, int32_t code, long *out);

static uint32_t mapStatus(dbstate *st, uint32_t w) {
    if (w & DAT_SF_ADO) {
        long n = 0;
        if (ADOUTIL_JetErrorNumber(st->ado.source, st->ado.sqlState, &n)) {
            if (n == 3024 || n == 3044)
                return 9;
            if (n == 3027)
                return 23;
            if (n == 3059)
                return 22;
            return w;
        }
        if (ADOUTIL_OdbcErrorNumber(st->ado.source, st->ado.code, &n)) {
            if ((uint32_t)n == 0x80040E09u) {
                // The data source's text says which right was missing.
                st->engineTextLeads = st->ado.description[0] != '\0';
                return 23;
            }
            if ((uint32_t)n == 0x80040E4Eu)
                return 22;
        }
        return w;
    }
    auto sysRule = [&w](uint32_t flag, long saved) {
        if (!(w & flag))
            return;
        if (saved == 2)
            w = (w & ~flag & ~0x7FFFFFu) | 9;
        else if (saved == 13)
            w = (w & ~flag & ~0x7FFFFFu) | 26;
    };
    sysRule(DAT_SF_WINERR, (long)st->winError);
    sysRule(DAT_SF_ERRNO, st->savedErrno);
    return w;
}

void datSetRaisedStatus(dbstate *st, uint32_t word) {
    if (word & 0x0F800000u)
        word = mapStatus(st, word);
    st->status = word;
}

int datFailureExit(db *h) {
    dbstate *st = h->state;
    if (st->extraText[0])
        st->status |= DAT_SF_EXTRA;
    if (st->status & DAT_SF_WARNING)
        return 0;
    if (h->errJumpArmed)
        longjmp(h->errJump, 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Status functions

static size_t appendBounded(char *buf, size_t size, size_t used, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
static size_t appendBounded(char *buf, size_t size, size_t used, const char *fmt, ...) {
    if (used + 1 >= size)
        return used;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + used, size - used, fmt, ap);
    va_end(ap);
    if (n < 0)
        return used;
    return (used + (size_t)n < size) ? used + (size_t)n : size - 1;
}

extern "C" {

int DAT_GetStatus(db *h) {
    if (!h || !h->state)
        return 0;
    return (int)(h->state->status & 0x7FFFFFu);
}

int DAT_GetFullStatus(db *h) {
    if (!h || !h->state)
        return 0;
    return (int)h->state->status;
}

const char *DAT_GetStatusMessage(db *h) {
    g_statusText[0] = '\0';
    if (!h || !h->state)
        return g_statusText;
    dbstate *st = h->state;
    uint32_t w = st->status;
    int code = (int)(w & 0x7FFFFFu);
    // The text is cut at the shared buffer's end.
    size_t used = 0;
    auto append = [&used](const char *fmt, auto... args) {
        used = appendBounded(g_statusText, sizeof g_statusText, used, fmt, args...);
    };
    // A data source's own text (a login refused, a lock wait timed out)
    // says what happened: it leads, and the status and details follow.
    bool engineFirst = ((w & DAT_SF_ADO) || st->engineTextLeads) && st->ado.description[0] &&
                       strcmp(st->ado.source, "Microsoft OLE DB Provider for ODBC Drivers") == 0;
    if (engineFirst)
        append("%s\n", st->ado.description);
    if (st->ownWords && st->extraText[0] && !(w & DAT_SF_WARNING)) {
        append("%s", st->extraText);
        return g_statusText;
    }
    if (w & DAT_SF_WARNING) {
        int idx = code - 1000;
        if (st->warningText)
            append("%s", st->warningText);
        else if (idx >= 0 && idx < kWarningCount)
            append("%s", kWarningTexts[idx]);
        else
            append("Unknown status code %d", idx);
    } else {
        if (code >= 0 && code < kErrorCount)
            append("%s", kErrorTexts[code]);
        else
            append("Unknown status code %d", code);
    }
    if (w & DAT_SF_WINERR)
        append(": errinfo %08X", (unsigned)st->winError);
    if (w & DAT_SF_ERRNO) {
        append(": errno %d", (int)st->savedErrno);
        // The number alone tells a user nothing: the system's reason
        // follows it ("No space left on device").
        if (st->savedErrno != 0)
            append(" (%s)", strerror(st->savedErrno));
    }
    if (w & DAT_SF_ADO) {
        append(": ADO error:'0x%08lx', native error:'0x%08lx', sqlstate:'%s', source:'%s'",
               (unsigned long)(uint32_t)st->ado.code, (unsigned long)(uint32_t)st->ado.nativeError,
               st->ado.sqlState, st->ado.source);
        if (!engineFirst)
            append("\n%s", st->ado.description);
    }
    if (w & DAT_SF_FIELD)
        append(": field\n'%s'", st->fieldInError ? st->fieldInError->desc.name : "");
    if (w & DAT_SF_EXTRA)
        append(":\n%s", st->extraText);
    return g_statusText;
}

const char *DAT_GetAction(db *h) {
    if (!h || !h->state)
        return "";
    formatPendingAction(h->state);
    return h->state->actionText;
}

int DAT_GetRawSystemStatus(db *h) {
    if (!h || !h->state)
        return 0;
    dbstate *st = h->state;
    if (st->status & DAT_SF_WINERR)
        return (int)st->winError;
    if (st->status & DAT_SF_ERRNO)
        return st->savedErrno;
    return 0;
}

int DAT_GetDBState(db *h) {
    if (!h || !h->state)
        return 0;
    return (int)h->state->stateBits;
}

} // extern "C"

// ---------------------------------------------------------------------------
// Modules and types

static const char *const kGlobalProps[] = {"Mode", "Pathname", "Tablename"};

static int registerModule(datmodule *m) {
    if (!m)
        return 1;
    for (datmodule *r = g_modules; r; r = r->next)
        if (datStrICmp(r->name, m->name) == 0)
            return 0;
    for (const datprop *p = m->props; p && p->name; ++p)
        for (const char *g : kGlobalProps)
            if (datStrICmp(p->name, g) == 0)
                datAssertFail("datcore", 1654, "Module %s tried to register global property '%s'\n", m->name,
                              p->name);
    m->next = g_modules;
    g_modules = m;
    return 1;
}

static bool moduleAttached(const dbstate *st) {
    if (!st->module)
        return false;
    for (datmodule *m = g_modules; m; m = m->next)
        if (m == st->module)
            return true;
    return false;
}

static const dattype *findType(const char *text, datmodule **owner) {
    if (!text)
        return nullptr;
    for (datmodule *m = g_modules; m; m = m->next)
        for (const dattype *t = m->types; t && t->description[0]; ++t)
            if (datStrICmp(t->description, text) == 0 || datStrICmp(t->code, text) == 0) {
                *owner = m;
                return t;
            }
    return nullptr;
}

template <class Pick>
static int listTypes(const char **out, Pick pick) {
    int n = 0;
    for (datmodule *m = g_modules; m; m = m->next)
        for (const dattype *t = m->types; t && t->description[0]; ++t) {
            if (out)
                out[n] = pick(t);
            ++n;
        }
    return n;
}

extern "C" {

int DAT_Initialise(void) {
    registerModule(FRF_RegisterModule());
    registerModule(LSQ_RegisterModule());
    registerModule(DTF_RegisterModule());
    registerModule(ADO_RegisterModule());
    return 1;
}

int DAT_InitialiseExtra(void) {
    registerModule(RLE_RegisterModule());
    registerModule(DFR_RegisterModule());
    return 1;
}

void DAT_Terminate(void) {
    DTF_TerminateModule();
    FRF_TerminateModule();
    LSQ_TerminateModule();
    RLE_TerminateModule();
    DFR_TerminateModule();
    ADO_TerminateModule();
}

int DAT_GetDatabaseTypes(const char **out) {
    return listTypes(out, [](const dattype *t) { return (const char *)t->description; });
}

int DAT_GetDatabaseCodes(const char **out) {
    return listTypes(out, [](const dattype *t) { return (const char *)t->code; });
}

int DAT_GetDatabaseExtensions(const char **out) {
    return listTypes(out, [](const dattype *t) { return (const char *)t->pattern; });
}

int DAT_SetDBType(db *h, const char *text) {
    if (!h || !h->state)
        return 0;
    dbstate *st = h->state;
    st->status = 0;
    if (st->stateBits & DAT_ST_DBOPEN) {
        st->actionName = "SetDBType";
        st->actionPending = DAT_PA_NONE;
        datFormat(st->actionText, sizeof st->actionText, "Call to %s when in state %08X", "SetDBType",
                  (unsigned)st->stateBits);
        st->status = 1;
        return 0;
    }
    if (moduleAttached(st)) {
        try {
            st->module->ops->Detach(st);
        } catch (...) {
        }
        st->module = nullptr;
    }
    datmodule *owner = nullptr;
    const dattype *t = findType(text, &owner);
    if (!t) {
        st->module = nullptr;
        st->status = 2;
        return 0;
    }
    return (int)datFramed(h, "SetDBType", kAny, [&](dbstate *s) -> long {
        datAction(s, "SetDBType to %s", t->code);
        s->module = owner;
        s->type = t;
        int r = 0;
        try {
            r = owner->ops->Attach(s);
        } catch (...) {
            s->module = nullptr;
            throw;
        }
        if (!r)
            s->module = nullptr;
        return r;
    });
}

const char *DAT_GetDBType(db *h) {
    if (!h || !h->state || !moduleAttached(h->state) || !h->state->type)
        return nullptr;
    return h->state->type->code;
}

int DAT_IsDBType(db *h, const char *code) {
    const char *c = DAT_GetDBType(h);
    if (!c || !code)
        return 0;
    return datStrICmp(c, code) == 0 ? 1 : 0;
}

int DAT_IsSameDBType(db *a, db *b) {
    const dattype *ta = (a && a->state) ? a->state->type : nullptr;
    const dattype *tb = (b && b->state) ? b->state->type : nullptr;
    return ta == tb ? 1 : 0;
}

int DAT_GetDBDescription(db *h, char *buf, int len) {
    if (buf && len > 0)
        buf[0] = '\0';
    if (!h || !h->state || !moduleAttached(h->state) || !h->state->type || !buf || len <= 0)
        return 0;
    const char *d = h->state->type->description;
    size_t n = strnlen(d, sizeof h->state->type->description);
    if (n + 1 > (size_t)len)
        return 0;
    memcpy(buf, d, n);
    buf[n] = '\0';
    return 1;
}

static void libraryLine(char *work, size_t size) {
    datFormat(work, size, "%s %s (UTIL %s)", kProductName, kLibraryVersion, UTIL_Version());
    if (g_datRecordCap) {
        size_t n = strlen(work);
        datFormat(work + n, size - n, " (limit %d records)", (int)g_datRecordCap);
    }
}

static void copyOut(char *buf, int len, const char *work) {
    if (!buf || len <= 0)
        return;
    size_t n = strlen(work);
    if (n > (size_t)len - 1)
        n = (size_t)len - 1;
    memcpy(buf, work, n);
    buf[n] = '\0';
}

void DAT_GetVersionInfo(char *buf, int len) {
    char work[520];
    libraryLine(work, sizeof work);
    copyOut(buf, len, work);
}

void DAT_GetVersionInfoAll(char *buf, int len, const char *sep) {
    char work[520];
    libraryLine(work, sizeof work);
    const char *lines[] = {
        "ADO Module Version 1.0.4",
        "DTF Module Version 1.1.7 (DTF 1.1.9)",
        "FRF Module Version 1.0.3 (FRF 1.1.2)",
        "LSQ Module Version 1.0.2 (LSQ 1.0.1)",
        "DFR Module Version 1.0.0 (DFR 1.0.0)",
        "RLE Module Version 1.0.0 (RLE 1.0.0)",
    };
    for (const char *line : lines) {
        size_t n = strlen(work);
        datFormat(work + n, sizeof work - n, "%s%s", sep ? sep : "", line);
    }
    copyOut(buf, len, work);
}

} // extern "C"

// ---------------------------------------------------------------------------
// Properties

static int getMode(dbstate *st, char *buf, int len) {
    if (len < 3) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, st->modeText);
    return 1;
}

static int setMode(dbstate *st, const char *t) {
    int a = toupper((unsigned char)t[0]);
    if (a != 'A' && a != 'R' && a != 'U' && a != 'W')
        datRaise(st, 19);
    st->access = (char)a;
    int r = t[0] ? toupper((unsigned char)t[1]) : 0;
    if (r == 'S')
        st->randomAccess = 0;
    else if (r == 'R')
        st->randomAccess = 1;
    else
        datRaise(st, 19);
    if (moduleAttached(st))
        st->module->ops->ModeChanged(st);
    if (strlen(t) > 2) {
        st->status = 12;
        return 0;
    }
    datCopy(st->modeText, sizeof st->modeText, t);
    return 1;
}

static int getPath(dbstate *st, char *buf, int len) {
    // Paths may be as long as the system allows: a buffer need hold only
    // the one set.
    if (len < 0 || (size_t)len <= strlen(st->path)) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, st->path);
    return 1;
}

static int setPath(dbstate *st, const char *t) {
    if (strlen(t) > sizeof st->path - 1) {
        st->status = 12;
        return 0;
    }
    datCopy(st->path, sizeof st->path, t);
    return 1;
}

static int getTable(dbstate *st, char *buf, int len) {
    if (len < (int)sizeof st->tableName) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, st->tableName);
    return 1;
}

static dattable *findTable(dbstate *st, const char *name) {
    for (dattable *t : st->tables)
        if (datStrICmp(t->name, name) == 0)
            return t;
    return nullptr;
}

static int setTable(dbstate *st, const char *t) {
    if (strcmp(t, "*") == 0) {
        if (st->tables.empty())
            datRaise(st, 3);
        t = st->tables.front()->name;
    } else if (!findTable(st, t)) {
        datAppendTable(st, t)->flags = DAT_TF_CREATE;
    }
    if (strlen(t) > sizeof st->tableName - 1) {
        st->status = 12;
        return 0;
    }
    datCopy(st->tableName, sizeof st->tableName, t);
    st->stateBits |= DAT_ST_TABLENAMED | DAT_ST_DEFINABLE;
    DAT_ClearFieldDefs(st->owner);
    return 1;
}

static const datprop kGlobalPropTable[] = {
    {"Mode", DAT_PK_TEXT, getMode, setMode},
    {"Pathname", DAT_PK_TEXT, getPath, setPath},
    {"Tablename", DAT_PK_TEXT, getTable, setTable},
};

static const datprop *findProperty(dbstate *st, const char *name) {
    if (!name)
        return nullptr;
    for (const datprop &p : kGlobalPropTable)
        if (datStrICmp(p.name, name) == 0)
            return &p;
    if (moduleAttached(st))
        for (const datprop *p = st->module->props; p && p->name; ++p)
            if (datStrICmp(p->name, name) == 0)
                return p;
    return nullptr;
}

extern "C" {

int DAT_GetProperty(db *h, const char *name, char *buf, int len, int ignoreUnknown) {
    return (int)datFramed(h, "GetProperty", kAny, [&](dbstate *st) -> long {
        datAction(st, "GetProperty %s", name ? name : "");
        if (buf && len > 0)
            buf[0] = '\0';
        const datprop *p = findProperty(st, name);
        if (!p) {
            if (ignoreUnknown)
                return 1;
            datRaise(st, 7);
        }
        if (!buf || len <= 0) {
            st->status = 12;
            return datFailureExit(st->owner);
        }
        if (!p->get(st, buf, len))
            return datFailureExit(st->owner);
        return 1;
    });
}

int DAT_SetProperty(db *h, const char *name, const char *value, int ignoreUnknown) {
    return (int)datFramed(h, "SetProperty", kAny, [&](dbstate *st) -> long {
        // A password is never shown: neither the property nor the one
        // inside an ODBC connection text.
        std::string shown = value ? value : "";
        if (name && datStrICmp(name, "Password") == 0 && !shown.empty())
            shown = "****";
        else if (name && datStrICmp(name, "ODBCConnect") == 0)
            shown = datMaskSecrets(shown);
        datAction(st, "SetProperty <%s> = <%s>", name ? name : "", shown.c_str());
        const datprop *p = findProperty(st, name);
        if (!p) {
            if (ignoreUnknown)
                return 1;
            datRaise(st, 7);
        }
        if (!p->set(st, value ? value : ""))
            return datFailureExit(st->owner);
        return 1;
    });
}

int DAT_IsPropertySupported(db *h, const char *name) {
    return (int)datFramed(h, "IsPropertySupported", kAny, [&](dbstate *st) -> long {
        datAction(st, "IsPropertySuported <%s>", name ? name : "");
        return findProperty(st, name) ? 1 : 0;
    });
}

} // extern "C"

// ---------------------------------------------------------------------------
// Handles, databases and tables

dattable *datAppendTable(dbstate *st, const char *name) {
    dattable *t = new dattable();
    datCopy(t->name, sizeof t->name, name);
    st->tables.push_back(t);
    return t;
}

static void clearTables(dbstate *st) {
    for (dattable *t : st->tables)
        delete t;
    st->tables.clear();
}

static void requireModule(dbstate *st) {
    if (!moduleAttached(st))
        datRaise(st, 2);
}

namespace {

// The file the lock of the handle's table goes with: a one-file table's
// file, a page's or workbook's file, a folder database's table file; none
// for data sources (which hold their tables with their own locks) and for
// databases written nowhere.
std::string tableFileOf(dbstate *st) {
    if (st->driverKind != DAT_DK_ADO)
        return st->path;
    switch (st->type ? st->type->kind : 0) {
    case ADO_KIND_EXCEL:
    case ADO_KIND_HTML:
        return st->path;
    case ADO_KIND_DBASE:
        return FolderTableFile(ADOUTIL_DirectoryOf(st->path, ".DBF"), st->tableName, ".dbf");
    case ADO_KIND_PARADOX:
        return FolderTableFile(ADOUTIL_DirectoryOf(st->path, ".DB"), st->tableName, ".db");
    default:
        return std::string();
    }
}

// What writers of the table that were killed while they closed it left
// beside it: hidden files of its table, memo and index files that were to
// take their places. Only the table's writer, holding it, removes them.
void removeLeftovers(dbstate *st, const std::string &file) {
    std::vector<std::string> files = {file};
    int kind = st->driverKind == DAT_DK_ADO && st->type ? st->type->kind : 0;
    const std::vector<const char *> dbase = {".mdx", ".dbt", ".fpt", ".cdx"}, paradox = {".px", ".mb"};
    if (kind == ADO_KIND_DBASE || kind == ADO_KIND_PARADOX) {
        std::string stem = file.substr(0, file.rfind('.'));
        for (const char *ending : kind == ADO_KIND_DBASE ? dbase : paradox)
            files.push_back(stem + ending);
    }
    RemoveLeftReplacements(files);
}

[[noreturn]] void refuseHeld(dbstate *st, const std::string &holder) {
    datSetExtra(st,
                "Table <%s> in <%s> is being written by %s: a table takes one writer at a time, and this one "
                "is refused until that writer has closed it",
                st->tableName, datWhere(st), holder.c_str());
    datRaise(st, 26);
}

// The files of the table that its writer puts in place whole (a new file
// renamed over the old), for the access it is opened with: a workbook
// or a page at every write, a keyed Paradox table and its index, a dBase
// table's production index, and every file of a table written anew.
std::vector<std::string> filesReplaced(dbstate *st, const std::string &file) {
    int kind = st->driverKind == DAT_DK_ADO && st->type ? st->type->kind : 0;
    if (kind == ADO_KIND_EXCEL || kind == ADO_KIND_HTML)
        return {file};
    if (kind != ADO_KIND_DBASE && kind != ADO_KIND_PARADOX)
        return {};
    std::vector<std::string> all = TableFiles(file);
    if (st->access == 'W')
        return all;
    auto ending = [](const std::string &f, const char *e) {
        return f.size() > strlen(e) && datStrICmp(f.c_str() + f.size() - strlen(e), e) == 0;
    };
    std::vector<std::string> out;
    for (const std::string &f : all)
        if (kind == ADO_KIND_DBASE ? ending(f, ".mdx") : ending(f, ".px"))
            out.push_back(f);
    // A keyed Paradox table is written anew with its index at its close.
    if (kind == ADO_KIND_PARADOX && !out.empty())
        out.push_back(file);
    return out;
}

// A table whose file has other names (hard links) is not written where its
// writer would put a new file in place of the old: the other names would go
// on naming the old table (and a dBase table reached by another name would
// keep an index that lacks the new records). It is refused, naming it.
void refuseOtherNames(dbstate *st, const std::string &file) {
    unsigned long names = 0;
    std::string linked = FileWithOtherNames(filesReplaced(st, file), &names);
    if (linked.empty())
        return;
    datSetExtra(st,
                "Table <%s> in <%s> has other names: its file <%s> has %lu names (hard links), which would go on "
                "naming the table as it was; it is not written while it has them",
                st->tableName, st->path, linked.c_str(), names);
    datRaise(st, 26);
}

// A table opened to be written is held for its writer until it closes: a
// second writer, of another process (or of this one, unless both add to
// it), is refused at its open, naming the one that holds it. Readers are
// never held back.
void holdForWriting(dbstate *st) {
    if (st->access != 'A' && st->access != 'U' && st->access != 'W')
        return;
    std::string file = tableFileOf(st);
    std::string holder;
    errno = 0;
    // Within one program, the handles that add to a table share its hold
    // (a program keeps several objects standing for its output), and the
    // first of them to write is its writer (datClaimForWriting); a table
    // written anew or updated is one handle's alone.
    if (st->writeLock.Take(file, &holder, st->access == 'A')) {
        if (st->writeLock.IsHeld())
            removeLeftovers(st, file);
        try {
            refuseOtherNames(st, file);
        } catch (...) {
            st->writeLock.Release();
            throw;
        }
        return;
    }
    if (errno == EWOULDBLOCK)
        refuseHeld(st, holder);
    // A folder that is not there: the driver says so its own way.
    if (errno == ENOENT || errno == ENOTDIR)
        return;
    if (!holder.empty()) {
        datSetExtra(st, "Table <%s> in <%s> cannot be held for its writer: %s", st->tableName, datWhere(st),
                    holder.c_str());
        datRaise(st, 26);
    }
    datSetExtra(st, "Table <%s> in <%s> cannot be held for its writer", st->tableName, datWhere(st));
    datRaiseErrno(st, 10);
}

} // namespace

void datClaimForWriting(dbstate *st) {
    // Two handles adding to one table would each keep their own view of its
    // end (a text table's buffer, an index, a page's or workbook's copy),
    // and one would write over the other's records: the first to write
    // is the table's writer until it closes, and a handle opened before
    // that writer wrote never writes.
    if (st->access == 'A' && !st->writeLock.Claim())
        refuseHeld(st, "this process");
}

extern "C" {

db *DAT_CreateDB(void) {
    db *h = (db *)calloc(1, sizeof(db));
    if (!h)
        return nullptr;
    dbstate *st = new (std::nothrow) dbstate();
    if (!st) {
        free(h);
        return nullptr;
    }
    st->owner = h;
    h->state = st;
    return h;
}

int DAT_DeleteDB(db *h) {
    if (!h)
        return 1;
    dbstate *st = h->state;
    if (st) {
        if (st->stateBits & DAT_ST_DBOPEN) {
            st->status = 1;
            return 0;
        }
        if (moduleAttached(st)) {
            int r = 0;
            try {
                r = st->module->ops->Detach(st);
            } catch (...) {
                r = 0;
            }
            if (!r)
                return 0;
        }
        datClearFields(st);
        if (st->dropped)
            datFreeField(st->dropped);
        clearTables(st);
        delete st;
    }
    free(h);
    return 1;
}

int DAT_OpenDatabase(db *h) {
    return (int)datFramed(h, "OpenDatabase", reqNot(DAT_ST_DBOPEN), [&](dbstate *st) -> long {
        datAction(st, "OpenDatabase <%s>", datWhere(st));
        requireModule(st);
        clearTables(st);
        datClearFields(st);
        st->access = '?';
        try {
            st->module->ops->OpenDatabase(st);
        } catch (const DatRaise &r) {
            if (r.word & DAT_SF_WARNING) {
                st->tableName[0] = '\0';
                st->stateBits = DAT_ST_DBOPEN;
            } else {
                clearTables(st);
                datClearFields(st);
            }
            throw;
        }
        st->tableName[0] = '\0';
        st->stateBits |= DAT_ST_DBOPEN;
        return 1;
    });
}

int DAT_CloseDatabase(db *h) {
    if (!h || !h->state || !(h->state->stateBits & DAT_ST_DBOPEN))
        return 1;
    return (int)datFramed(h, "CloseDatabase", reqSome(DAT_ST_DBOPEN), [&](dbstate *st) -> long {
        datAction(st, "CloseDatabase <%s>", datWhere(st));
        // The database counts as closed even when the driver reports that
        // it could not complete a table's files: the report is the result.
        auto closed = [&] {
            st->access = '?';
            datClearFields(st);
            clearTables(st);
            st->stateBits = 0;
            st->writeLock.Release();
        };
        if (st->stateBits & DAT_ST_TABLEOPEN) {
            // Close the table first, so that a driver can finish the file
            // (pending header, work index) before the database goes.
            try {
                st->module->ops->CloseTable(st);
            } catch (...) {
                try {
                    st->module->ops->CloseDatabase(st);
                } catch (...) {
                    // the table's failure is the one reported
                }
                closed();
                throw;
            }
        }
        try {
            st->module->ops->CloseDatabase(st);
        } catch (...) {
            closed();
            throw;
        }
        closed();
        return 1;
    });
}

int DAT_CreateDatabase(db *h) {
    return (int)datFramed(h, "CreateDatabase", reqNot(DAT_ST_DBOPEN), [&](dbstate *st) -> long {
        datAction(st, "CreateDatabase <%s>", datWhere(st));
        requireModule(st);
        if (st->module->ops->CheckDatabaseExists(st))
            datRaise(st, 20);
        st->module->ops->CreateDatabase(st);
        return 1;
    });
}

int DAT_CheckDatabaseExists(db *h) {
    return (int)datFramed(h, "CheckDatabaseExists", kAny, [&](dbstate *st) -> long {
        datAction(st, "CheckDatabaseExists <%s>", datWhere(st));
        requireModule(st);
        return st->module->ops->CheckDatabaseExists(st);
    });
}

int DAT_GetTableCount(db *h) {
    if (!h || !h->state)
        return 0;
    h->state->status = 0;
    return (int)h->state->tables.size();
}

int DAT_GetTableName(db *h, int index, char *buf, int len) {
    return (int)datFramed(h, "GetTableName", reqSome(DAT_ST_DBOPEN), [&](dbstate *st) -> long {
        datAction(st, "GetTableName %d in <%s>", index, datWhere(st));
        if (index < 1 || (size_t)index > st->tables.size()) {
            st->status = 4;
            return datFailureExit(st->owner);
        }
        const char *name = st->tables[(size_t)index - 1]->name;
        size_t n = strlen(name);
        if (!buf || len <= 0 || n + 1 > (size_t)len) {
            st->status = 12;
            return 0;
        }
        memcpy(buf, name, n + 1);
        return 1;
    });
}

int DAT_CheckTableExists(db *h, const char *name) {
    return (int)datFramed(h, "CheckTableExists", reqSome(DAT_ST_DBOPEN), [&](dbstate *st) -> long {
        datAction(st, "CheckTableExists <%s> in <%s>", name ? name : "", datWhere(st));
        return (name && findTable(st, name)) ? 1 : 0;
    });
}

int DAT_OpenTable(db *h) {
    return (int)datFramed(
        h, "OpenTable", reqSome(DAT_ST_TABLENAMED),
        [&](dbstate *st) -> long {
            datAction(st, "OpenTable <%s> in <%s>, mode=%c", st->tableName, datWhere(st),
                      st->access ? st->access : ' ');
            if (st->access == '?' || st->access == 0) {
                datSetExtra(st, "Open mode not set for OpenTable <%s> in <%s>", st->tableName, datWhere(st));
                st->status = 5;
                return datFailureExit(st->owner);
            }
            dattable *t = findTable(st, st->tableName);
            if (!t)
                datRaise(st, 3);
            st->recordFlags = (t->flags & DAT_TF_CREATE) ? DAT_RF_NEWTABLE : 0;
            st->recordNumber = 0;
            st->recordCount = -1;
            holdForWriting(st);
            try {
                st->module->ops->OpenTable(st);
            } catch (const DatRaise &r) {
                if (!(r.word & DAT_SF_WARNING))
                    st->writeLock.Release();
                throw;
            }
            st->stateBits |= DAT_ST_TABLEOPEN | DAT_ST_BEFOREFIRST;
            if (g_datRecordCap && st->recordCount > g_datRecordCap)
                st->recordCount = g_datRecordCap;
            return 1;
        },
        [](dbstate *st, uint32_t &word) {
            if (word & DAT_SF_WARNING)
                st->stateBits |= DAT_ST_TABLEOPEN | DAT_ST_BEFOREFIRST;
            return DAT_RAISE_NORMAL;
        });
}

int DAT_CloseTable(db *h) {
    if (!h || !h->state || !(h->state->stateBits & DAT_ST_TABLEOPEN))
        return 1;
    return (int)datFramed(h, "CloseTable", reqSome(DAT_ST_TABLENAMED | DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datAction(st, "CloseTable <%s> in <%s>", st->tableName, datWhere(st));
        // Closed even when the driver reports that the table's files could
        // not be completed.
        auto closed = [&] {
            st->access = '?';
            st->stateBits &= ~(DAT_ST_TABLEOPEN | DAT_ST_CURRENT | DAT_ST_BEFOREFIRST);
            st->stateBits |= DAT_ST_DEFINABLE;
            st->writeLock.Release();
        };
        try {
            st->module->ops->CloseTable(st);
        } catch (...) {
            closed();
            throw;
        }
        closed();
        return 1;
    });
}

} // extern "C"
