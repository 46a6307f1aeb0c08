// Module records of the fixed-record, line-sequential, delimited
// fixed-record and run-length drivers, and of the ADO driver.
//
// The record operations of the four flat-file kinds are not built yet:
// their modules register with their types and properties, and every table
// operation is refused with "Database type doesn't support requested mode".
// The ADO module registers nothing until an engine stands behind it.
#include "dataaccess/datfile.h"
#include "dataaccess/datsys.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct flatstate {
    dbstate *owner = nullptr;
    int recordSize = 0;
    char delimiter = ',';
    uint8_t hasNameHeader = 0;
};

flatstate *S(dbstate *st) { return static_cast<flatstate *>(st->driver); }

template <int Kind>
int flatAttach(dbstate *st) {
    flatstate *s = new (std::nothrow) flatstate();
    if (!s)
        return 0;
    s->owner = st;
    st->driver = s;
    st->driverKind = Kind;
    return 1;
}

int flatDetach(dbstate *st) {
    delete S(st);
    st->driver = nullptr;
    return 1;
}

int flatOpenDatabase(dbstate *st) {
    datFileListTable(st);
    return 1;
}
int flatNothing(dbstate *) { return 1; }
int flatCheckExists(dbstate *st) { return datFileExists(st, 10); }
int flatRefuse(dbstate *st) { datRaise(st, 27); }
int flatRawRead(dbstate *, char *, int) { return 0; }
int flatWriteString(dbstate *st, const char *) { datRaise(st, 27); }
int flatMove(dbstate *st, long) { datRaise(st, 27); }
int flatFieldOp(dbstate *, datfield *) { return 1; }
int flatMaxName(dbstate *) { return 64; }
int flatTrueCount(dbstate *st, int32_t *) { datRaise(st, 27); }

template <int Kind>
constexpr datmodops flatOps() {
    return datmodops{flatAttach<Kind>, flatDetach,  flatOpenDatabase, flatNothing, flatNothing,     flatCheckExists,
                     flatRefuse,       flatNothing, flatRefuse,       flatRawRead, flatRefuse,      flatWriteString,
                     flatMove,         flatFieldOp, flatFieldOp,      flatNothing, flatMaxName,     flatTrueCount};
}

const datmodops kFrfOps = flatOps<DAT_DK_FRF>();
const datmodops kLsqOps = flatOps<DAT_DK_LSQ>();
const datmodops kDfrOps = flatOps<DAT_DK_DFR>();
const datmodops kRleOps = flatOps<DAT_DK_RLE>();

int getRecordSize(dbstate *st, char *buf, int len) { return datPropPutInt(st, buf, len, S(st)->recordSize); }
int setRecordSize(dbstate *st, const char *t) {
    S(st)->recordSize = atoi(t);
    return 1;
}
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

const datprop kSizeProps[] = {
    {"RecordSize", DAT_PK_NUMBER, getRecordSize, setRecordSize},
    {nullptr, 0, nullptr, nullptr},
};
const datprop kDfrProps[] = {
    {"RecordSize", DAT_PK_NUMBER, getRecordSize, setRecordSize},
    {"Delimiter", DAT_PK_TEXT, getDelimiter, setDelimiter},
    {"HasNameHeader", DAT_PK_BOOL, getHeader, setHeader},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kFrfTypes[] = {{"Fixed Record File", "FRF", "*.*", 0}, {"", "", "", 0}};
const dattype kLsqTypes[] = {{"Line Sequential File", "LSQ", "*.*", 0}, {"", "", "", 0}};
const dattype kDfrTypes[] = {{"Delimited Fixed Record", "DFR", "*.dfr", 0}, {"", "", "", 0}};
const dattype kRleTypes[] = {{"RLE Record File", "RLE", "*.rle", 0}, {"", "", "", 0}};

datmodule g_frf = {nullptr, "FRF", &kFrfOps, kSizeProps, kFrfTypes, 0};
datmodule g_lsq = {nullptr, "LSQ", &kLsqOps, kSizeProps, kLsqTypes, 0};
datmodule g_dfr = {nullptr, "DFR", &kDfrOps, kDfrProps, kDfrTypes, 0};
datmodule g_rle = {nullptr, "RLE", &kRleOps, kSizeProps, kRleTypes, 0};

} // namespace

datmodule *FRF_RegisterModule() {
    g_frf.initialised = 1;
    return &g_frf;
}
datmodule *LSQ_RegisterModule() {
    g_lsq.initialised = 1;
    return &g_lsq;
}
datmodule *DFR_RegisterModule() {
    g_dfr.initialised = 1;
    return &g_dfr;
}
datmodule *RLE_RegisterModule() {
    g_rle.initialised = 1;
    return &g_rle;
}
// No ADO engine yet: the module does not start, so its types are absent.
datmodule *ADO_RegisterModule() { return nullptr; }

void FRF_TerminateModule() {}
void LSQ_TerminateModule() {}
void DFR_TerminateModule() {}
void RLE_TerminateModule() {}
void ADO_TerminateModule() {}
