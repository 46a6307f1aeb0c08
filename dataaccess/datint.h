// Private structures of the data access library, shared by the core and
// the driver modules.  Nothing here crosses the library's interface.
#ifndef DATINT_H
#define DATINT_H

#include "dataaccess/twkdat32.h"
#include "util/tablelock.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct dbstate;
struct datfield;
namespace ado {
class Variant;
}

// A driver reports a failure by throwing this; each exported function
// catches it and turns it into the handle's status.
struct DatRaise {
    uint32_t word;
};

struct adoerror {
    int32_t code;
    int32_t nativeError;
    char sqlState[6];
    char source[256];
    char description[512];
    char helpFile[256];
    int32_t helpContext;
};

struct dattable {
    char name[256];
    uint8_t flags; // DAT_TF_CREATE
};
constexpr uint8_t DAT_TF_CREATE = 0x80;

// Value flags of a field record
constexpr uint8_t DAT_VF_QUOTED = 0x01;
constexpr uint8_t DAT_VF_TEXT = 0x02; // the value was set as text
constexpr uint8_t DAT_VF_VARIANT = 0x80;

struct datfield {
    flddesc desc{};
    int32_t number = 0;
    union {
        uint8_t u8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        uint64_t len;
    } value{};
    char inlineText[256]{};
    char *longText = nullptr;
    uint32_t longCap = 0;
    uint8_t valueFlags = 0;
    char numberText[24]{}; // the text of a number value, per field
    ado::Variant *variant = nullptr; // the value as the ADO driver read it
    // The text of the variant, made when asked for.  Each field has its
    // own, so the text handed out for one field stays while others are
    // asked for; it is made anew (in place when unchanged) at each request.
    std::string variantText;
    // The column's name as the table holds it, where the field's name had to
    // be cut or changed from it (a Paradox column's 25 characters, a "~2"
    // given to a repeated cut); empty when the two are the same.
    std::string columnName;
};

struct datmodops {
    int (*Attach)(dbstate *);
    int (*Detach)(dbstate *);
    int (*OpenDatabase)(dbstate *);
    int (*CloseDatabase)(dbstate *);
    int (*CreateDatabase)(dbstate *);
    int (*CheckDatabaseExists)(dbstate *);
    int (*OpenTable)(dbstate *);
    int (*CloseTable)(dbstate *);
    int (*ReadRecord)(dbstate *);
    int (*RawReadLastRecord)(dbstate *, char *, int);
    int (*WriteRecord)(dbstate *);
    int (*WriteString)(dbstate *, const char *);
    int (*MoveToRecord)(dbstate *, long);
    int (*DefineField)(dbstate *, datfield *);
    int (*RemoveField)(dbstate *, datfield *);
    int (*ModeChanged)(dbstate *);
    int (*MaxFieldNameLength)(dbstate *);
    int (*ObtainTrueRecordCount)(dbstate *, int32_t *);
    // A hint that record n (as MoveToRecord numbers it) is read soon; none
    // where reading ahead of the move gains nothing.
    void (*PrefetchRecord)(dbstate *, long) = nullptr;
    // A hint that PrefetchRecord(n) follows: the record's place is asked
    // of memory ahead; none where the place is at hand.
    void (*PrefetchPlace)(dbstate *, long) = nullptr;
    // Brings recordCount up to date before it is given, where the module
    // learns it only as it reads; none where it is always up to date.
    void (*UpdateRecordCount)(dbstate *) = nullptr;
};

enum { DAT_PK_TEXT = 1, DAT_PK_NUMBER = 2, DAT_PK_BOOL = 3 };

struct datprop {
    const char *name; // null ends a table
    int kind;
    int (*get)(dbstate *, char *, int);
    int (*set)(dbstate *, const char *);
};

struct dattype {
    char description[24];
    char code[8];
    char pattern[8];
    int32_t kind;
};

struct datmodule {
    datmodule *next;
    char name[12];
    const datmodops *ops;
    const datprop *props;
    const dattype *types; // ended by an empty description
    uint8_t initialised;
};

// Driver kinds (dbstate::driverKind)
enum { DAT_DK_DTF = 1, DAT_DK_FRF = 2, DAT_DK_LSQ = 4, DAT_DK_RLE = 5, DAT_DK_DFR = 6, DAT_DK_ADO = 7 };

// Record flags
constexpr uint32_t DAT_RF_EOF = 0x80000000u;
constexpr uint32_t DAT_RF_BOF = 0x40000000u;
constexpr uint32_t DAT_RF_NEWTABLE = 0x20000000u;

struct dbstate {
    db *owner = nullptr;
    uint32_t stateBits = 0;
    char path[4096]{}; // the system's longest path and its NUL
    // The database as action texts name it where it has no path (an ODBC
    // data source: its connection text, passwords masked).
    std::string source;
    char tableName[256]{};
    char modeText[3]{};
    char access = 0;
    uint8_t driverKind = 0;
    uint8_t randomAccess = 0;
    int32_t fixedFieldCount = 0;
    uint32_t recordFlags = 0;
    int32_t recordCount = 0;
    int32_t recordNumber = 0;
    int32_t fieldsInRecord = 0;
    uint32_t status = 0;
    uint32_t winError = 0;
    int32_t savedErrno = 0;
    datfield *fieldInError = nullptr;
    const char *actionName = nullptr;
    char actionText[2048]{};
    // The calls made once per record or per value leave their action text
    // to be formatted when someone asks for it (DAT_GetAction): formatting
    // it on every call cost more than the rest of the call.  Their texts
    // name only the table and path, which change only in calls that write
    // an action text of their own first.
    uint8_t actionPending = 0; // a DatPendingAction; 0: actionText is current
    long actionNumber = 0;
    char actionField[2048]{}; // the field name of a pending field action
    // The source table's path of a pending copy: the source may be
    // reopened elsewhere before the text is asked for.
    char actionSource[4096]{};
    char extraText[2048]{};
    // The text of the warning in the status word where its cause is not
    // the one the warnings' table names (an index that cannot be used for
    // another reason than its being composite); null for the table's text.
    const char *warningText = nullptr;
    // Whose words the status text leads with: a data source's refusal that
    // the error mapping turned into a bare status (its details dropped with
    // the flags) leads with the engine's text; a refusal raised with
    // datRefuse is told in its own words alone.
    bool engineTextLeads = false;
    bool ownWords = false;
    std::vector<dattable *> tables;
    std::vector<datfield *> fields;
    datmodule *module = nullptr;
    const dattype *type = nullptr;
    void *driver = nullptr;
    uint32_t raised = 0;
    int32_t jumpArmed = 0;
    adoerror ado{};
    // The table open for writing is held for this handle alone
    // (util/tablelock.h), from its open to its close.
    TableLock writeLock;
    // A field that a refused definition took out of the list: readable as
    // the field in error until the next framed call, then released.
    datfield *dropped = nullptr;
};

// ---- raising (drivers and core) ----
[[noreturn]] void datRaise(dbstate *st, uint32_t word);
[[noreturn]] void datRaiseErrno(dbstate *st, uint32_t code); // saves errno, sets bit 26
[[noreturn]] void datRaiseField(dbstate *st, uint32_t code, datfield *f);
[[noreturn]] void datRaiseWarning(dbstate *st, uint32_t code);
// Actions whose text is formatted only when asked for.
enum DatPendingAction : uint8_t {
    DAT_PA_NONE,
    DAT_PA_READRECORD,
    DAT_PA_RAWREADLASTRECORD,
    DAT_PA_WRITERECORD,
    DAT_PA_WRITESTRING,
    DAT_PA_MOVETORECORD,
    DAT_PA_GETSTRINGFIELD,
    DAT_PA_SETFIELDDATA,
    DAT_PA_ISEOF,
    DAT_PA_ISBOF,
    DAT_PA_GETRECORDNUMBER,
    DAT_PA_COPYFIELD,
};
// Records the action with its number (and field name for the field
// actions); the text is the one datAction would have written then.
void datKeepActionField(dbstate *st, const char *fieldName);
// A field copy's action: the field's name and number and the source's path
// (empty for no source); the target's path is the table's own.
void datCopyActionLater(dbstate *st, long number, const char *fieldName, const char *sourcePath);
inline void datActionLater(dbstate *st, DatPendingAction kind, long number, const char *fieldName = nullptr);
void datSetExtra(dbstate *st, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Raises `code` as a refusal whose text is the whole status text: the
// status keeps its number, and the code's fixed text, which would not
// fit the cause, is left out.
[[noreturn]] void datRefuse(dbstate *st, uint32_t code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Refuses a text file that starts with a UTF-16 byte-order mark, which read
// as 8-bit text would give a NUL every other byte: `kind` names the file's
// kind ("Delimited text files") and `saveAs` the form to save it in.
[[noreturn]] void datRefuseUtf16(dbstate *st, const char *kind, const char *saveAs);
// Whether the bytes at the start of a file are a UTF-16 byte-order mark.
inline bool datIsUtf16Mark(const unsigned char *p, size_t n) {
    return n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
}

// A text with the values of its password items ("PWD=", "Password=")
// replaced by "****", for texts that are shown or logged.
std::string datMaskSecrets(const std::string &text);
// The database as action texts name it: its path, or its source.
const char *datWhere(const dbstate *st);

// Formats into a fixed buffer, always terminated, never beyond it.
void datFormat(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void datCopy(char *buf, size_t size, const char *text);

// Internal consistency failure: reports and ends the process.
[[noreturn]] void datAssertFail(const char *module, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// ---- core services for drivers ----
dattable *datAppendTable(dbstate *st, const char *name);
// Makes a handle adding to a table its writer at its first record; refused
// (status 26) when another handle of this process writes it, or has since
// this one opened it.
void datClaimForWriting(dbstate *st);
int datStrICmp(const char *a, const char *b);

// Process-wide record cap (0: none)
extern int32_t g_datRecordCap;

// Module records of the drivers
datmodule *DTF_RegisterModule();
datmodule *FRF_RegisterModule();
datmodule *LSQ_RegisterModule();
datmodule *DFR_RegisterModule();
datmodule *RLE_RegisterModule();
datmodule *ADO_RegisterModule();
void DTF_TerminateModule();
void FRF_TerminateModule();
void LSQ_TerminateModule();
void DFR_TerminateModule();
void RLE_TerminateModule();
void ADO_TerminateModule();

// Fields
void datFreeField(datfield *f);
void datClearFields(dbstate *st);
datfield *datFindField(dbstate *st, int number, const char *name);
datfield *datFindFieldByNameOrRaise(dbstate *st, int number, const char *name);
// By name when one is given, else by number; raises 14 or 15 when missing.
inline datfield *datFindFieldOrRaise(dbstate *st, int number, const char *name) {
    if ((!name || !*name) && number >= 1 && (size_t)number <= st->fields.size())
        return st->fields[(size_t)number - 1];
    return datFindFieldByNameOrRaise(st, number, name);
}
datfield *datCreateFieldRecord(dbstate *st, int number, const char *name); // null: reason in extra text
void datApplyDesc(datfield *f, flddesc *d);
// The name as stored: trimmed and cut to the driver's limit (shared buffer).
const char *datNormaliseName(dbstate *st, const char *name);
int datRenameField(dbstate *st, int number, const char *name, const char *newName);
// Values
void datSetLongFieldText(dbstate *st, datfield *f, const char *text, size_t length, int quoted);
bool datFieldNumberText(dbstate *st, datfield *f, const char **text, size_t *length);

// The per-value services are inline for the common case (a short text),
// since they run for every value of every record.
// Makes the first `length` bytes of inlineText the value (length below its
// size, and no long text held).
inline void datTakeInlineText(datfield *f, size_t length, int quoted) {
    f->value.len = length;
    f->inlineText[length] = '\0';
    f->valueFlags =
        (uint8_t)((f->valueFlags & ~(DAT_VF_VARIANT | DAT_VF_QUOTED)) | DAT_VF_TEXT | (quoted ? DAT_VF_QUOTED : 0));
    f->desc.valueLength = (int32_t)length;
}

inline void datSetFieldText(dbstate *st, datfield *f, const char *text, size_t length, int quoted) {
    if (length >= sizeof f->inlineText || f->longText) {
        datSetLongFieldText(st, f, text, length, quoted);
        return;
    }
    if (length)
        memmove(f->inlineText, text, length);
    datTakeInlineText(f, length, quoted);
}

// Copies n bytes in whole sixteen-byte steps, without a call: both sides
// must be readable and writable up to the step that holds the last byte.
inline void datCopySteps(char *to, const char *from, size_t n) {
    for (size_t k = 0; k < n; k += 16)
        memcpy(to + k, from + k, 16);
}

// datSetFieldText for a text that may be read in whole sixteen-byte steps
// (the bytes past its length up to the next step are readable and not in
// inlineText): a short one is copied without a call.
inline void datSetFieldTextPadded(dbstate *st, datfield *f, const char *text, size_t length, int quoted) {
    if (length >= sizeof f->inlineText || f->longText) {
        datSetLongFieldText(st, f, text, length, quoted);
        return;
    }
    datCopySteps(f->inlineText, text, length);
    datTakeInlineText(f, length, quoted);
}

// The ADO driver's side of field values (datado): the text of a variant
// (raises warning 1003 when it has none), copying and freeing one.
bool datVariantText(dbstate *st, datfield *f, const char **text, size_t *length);
void datCopyVariant(dbstate *src, datfield *to, const datfield *from);
void datFreeVariant(datfield *f);

// The text of a field's value; false when it has none.
inline bool datFieldText(dbstate *st, datfield *f, const char **text, size_t *length) {
    if (f->valueFlags & DAT_VF_VARIANT)
        return datVariantText(st, f, text, length);
    // A value set as text reads back as that text whatever the field's
    // type: a number field holds its text until the record is written.
    if ((f->valueFlags & DAT_VF_TEXT) || f->desc.type == DAT_FT_STRING || f->desc.type == DAT_FT_DATE) {
        *length = (size_t)f->value.len;
        *text = f->value.len >= sizeof f->inlineText && f->longText ? f->longText : f->inlineText;
        return true;
    }
    return datFieldNumberText(st, f, text, length);
}

inline void datActionLater(dbstate *st, DatPendingAction kind, long number, const char *fieldName) {
    st->actionPending = kind;
    st->actionNumber = number;
    if (fieldName)
        datKeepActionField(st, fieldName);
    else
        st->actionField[0] = '\0';
}

#endif
