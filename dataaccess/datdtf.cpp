// Delimited text driver module "DTF".
#include "dataaccess/datfile.h"
#include "dataaccess/datsys.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct dtfstate {
    dbstate *owner = nullptr;
    void *control = nullptr;
    char delimiter = ',';
    uint8_t hasNameHeader = 0;
    uint8_t headerPending = 0;
    uint8_t quoted = 0;
    uint16_t fieldCount = 0;
    int indexPending = 0;
};

dtfstate *S(dbstate *st) { return static_cast<dtfstate *>(st->driver); }

int dtfAttach(dbstate *st) {
    dtfstate *s = new (std::nothrow) dtfstate();
    if (!s)
        return 0;
    s->owner = st;
    st->driver = s;
    st->driverKind = DAT_DK_DTF;
    return 1;
}

int dtfDetach(dbstate *st) {
    delete S(st);
    st->driver = nullptr;
    return 1;
}

int dtfOpenDatabase(dbstate *st) {
    datFileListTable(st);
    return 1;
}

int dtfNothing(dbstate *) { return 1; }

int dtfCheckDatabaseExists(dbstate *st) { return datFileExists(st, 9); }

int dtfNotYet(dbstate *st) { datRaise(st, 27); }
int dtfRawRead(dbstate *, char *, int) { return 0; }
int dtfWriteString(dbstate *, const char *) { return 0; }
int dtfMove(dbstate *st, long) { datRaise(st, 27); }
int dtfFieldOp(dbstate *, datfield *) { return 1; }
int dtfMaxName(dbstate *) { return 64; }
int dtfTrueCount(dbstate *, int32_t *count) {
    *count = 0;
    return 0;
}

const datmodops kOps = {
    dtfAttach,  dtfDetach,     dtfOpenDatabase, dtfNothing,  dtfNothing,     dtfCheckDatabaseExists,
    dtfNotYet,  dtfNothing,    dtfNotYet,       dtfRawRead,  dtfNotYet,      dtfWriteString,
    dtfMove,    dtfFieldOp,    dtfFieldOp,      dtfNothing,  dtfMaxName,     dtfTrueCount,
};

// ---- properties ----

int getDelimiter(dbstate *st, char *buf, int len) {
    if (len < 2) {
        st->status = 12;
        return 0;
    }
    buf[0] = S(st)->delimiter;
    buf[1] = '\0';
    return 1;
}

int setDelimiter(dbstate *st, const char *t) {
    if (strlen(t) > 1) {
        st->status = 12;
        return 0;
    }
    S(st)->delimiter = t[0];
    return 1;
}

int getHeader(dbstate *st, char *buf, int len) { return datPropPutBool(st, buf, len, S(st)->hasNameHeader); }
int setHeader(dbstate *st, const char *t) {
    int v = S(st)->hasNameHeader;
    UTIL_TextToBool(t, &v);
    S(st)->hasNameHeader = (uint8_t)(v != 0);
    return 1;
}
int getQuoted(dbstate *st, char *buf, int len) { return datPropPutBool(st, buf, len, S(st)->quoted); }
int setQuoted(dbstate *st, const char *t) {
    int v = S(st)->quoted;
    UTIL_TextToBool(t, &v);
    S(st)->quoted = (uint8_t)(v != 0);
    return 1;
}
int getPercent(dbstate *st, char *buf, int len) { return datPropPutInt(st, buf, len, 0); }
int setIgnored(dbstate *, const char *) { return 1; }
int getNothing(dbstate *, char *, int) { return 1; }
int getFieldCount(dbstate *st, char *buf, int len) { return datPropPutInt(st, buf, len, S(st)->fieldCount); }
int setFieldCount(dbstate *st, const char *t) {
    S(st)->fieldCount = (uint16_t)atoi(t);
    return 1;
}

const datprop kProps[] = {
    {"Delimiter", DAT_PK_TEXT, getDelimiter, setDelimiter},
    {"HasNameHeader", DAT_PK_BOOL, getHeader, setHeader},
    {"Quoted", DAT_PK_BOOL, getQuoted, setQuoted},
    {"PercentDone", DAT_PK_NUMBER, getPercent, setIgnored},
    {"LargeFile", DAT_PK_BOOL, getNothing, setIgnored},
    {"Flush", DAT_PK_BOOL, getNothing, setIgnored},
    {"FieldCount", DAT_PK_NUMBER, getFieldCount, setFieldCount},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kTypes[] = {
    {"Delimited Text File", "DTF", "*.*", 0},
    {"", "", "", 0},
};

datmodule g_module = {nullptr, "DTF", &kOps, kProps, kTypes, 0};

} // namespace

datmodule *DTF_RegisterModule() {
    g_module.initialised = 1;
    return &g_module;
}

void DTF_TerminateModule() {}
