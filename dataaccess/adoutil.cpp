// The ADO driver's utility layer.
#include "dataaccess/adoutil.h"
#include "dataaccess/datsys.h"
#include "platform/ado/provider.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using ado::bstr;
using ado::ToNarrow;
using ado::ToWide;

namespace {

// These are compared exactly with an error's source text to decide whose numbering the error
// follows, so a changed letter here would make the number tests below fail to match.
const char *const kJetSource = "Microsoft JET Database Engine";
const char *const kOdbcSource = "Microsoft OLE DB Provider for ODBC Drivers";

void errText(char *err, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void errText(char *err, size_t size, const char *fmt, ...) {
    // Callers that want no message may pass a null buffer or size 0. Otherwise a long message is
    // cut to fit and still ends in a NUL.
    if (!err || !size)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

// The connection a capture reads: the driver's, else the catalog's.
ado::ConnectionPtr driverConnection(dbstate *st, bool *catalogOnly) {
    *catalogOnly = false;
    adostate *a = st ? adoState(st) : nullptr;
    if (!a)
        return nullptr;
    if (a->connection)
        return a->connection;
    // Without a connection of its own the state may still have a catalog, whose active connection
    // is used instead. That one can be null too, so callers test the result.
    if (a->catalog) {
        *catalogOnly = true;
        return a->catalog->ActiveConnection();
    }
    return nullptr;
}

// Gives null both for a missing connection and for an empty error list, so callers need a single
// test. Further errors in the list are not looked at.
ado::ErrorPtr firstError(const ado::ConnectionPtr &conn) {
    if (!conn)
        return nullptr;
    ado::ErrorsPtr errs = conn->Errors();
    if (!errs || errs->Count() == 0)
        return nullptr;
    return errs->Item(0);
}

} // namespace

// ---------------------------------------------------------------------------
// Error capture

void ADOUTIL_StoreErrorFields(const ado::ErrorPtr &err, dbstate *st) {
    st->ado.code = err->Number();
    st->ado.nativeError = err->NativeError();
    datCopy(st->ado.source, sizeof st->ado.source, ToNarrow(err->Source()).c_str());
    std::string state = ToNarrow(err->SQLState());
    // A provider may give no SQLSTATE; the field then gets five zeros, so readers find a code of
    // the usual length instead of an empty text.
    if (state.empty())
        state = "00000";
    datCopy(st->ado.sqlState, sizeof st->ado.sqlState, state.c_str());
}

void ADOUTIL_GetErrorDescription(const ado::ErrorPtr &err, std::string &out) { out = ToNarrow(err->Description()); }

void ADOUTIL_StoreErrorDescription(const ado::ErrorPtr &err, dbstate *st) {
    std::string d;
    ADOUTIL_GetErrorDescription(err, d);
    ADOUTIL_SetDescription(st, d.c_str());
}

void ADOUTIL_StoreErrorHelp(const ado::ErrorPtr &err, dbstate *st) {
    // Both help fields are cleared first, so an error without a help file does not keep the file
    // and context of an earlier one.
    st->ado.helpFile[0] = '\0';
    st->ado.helpContext = 0;
    std::string file = ToNarrow(err->HelpFile());
    if (!file.empty()) {
        datCopy(st->ado.helpFile, sizeof st->ado.helpFile, file.c_str());
        st->ado.helpContext = err->HelpContext();
    }
}

void ADOUTIL_SetDescription(dbstate *st, const char *text) {
    // A table written under a working name while it is replaced is told
    // by the name its user knows it by.
    std::string told = text;
    // Each pair in aside holds the user's name first and the working name second. With the pair
    // (Cars, tmp1), "cannot open tmp1" is stored as "cannot open Cars". An empty working name is
    // skipped because find() would match it at once every time and the loop would not end. States
    // of another driver kind keep the text as given.
    adostate *a = st->driverKind == DAT_DK_ADO ? adoState(st) : nullptr;
    for (size_t i = 0; a && i < a->aside.size(); ++i)
        for (size_t at; !a->aside[i].second.empty() && (at = told.find(a->aside[i].second)) != std::string::npos;)
            told.replace(at, a->aside[i].second.size(), a->aside[i].first);
    datCopy(st->ado.description, sizeof st->ado.description, told.c_str());
}

void ADOUTIL_FormatComError(const ado::ComError &e, std::string &out) {
    char buf[2048];
    // Without error info there is no source or description to ask for, so "(null)" stands in and
    // the four-line layout stays the same.
    std::string src = e.HasInfo() ? ToNarrow(e.Source()) : "(null)";
    std::string desc = e.HasInfo() ? ToNarrow(e.Description()) : "(null)";
    // The cast through uint32_t keeps a negative code at eight hex digits: 0x80004005 would
    // otherwise print as 0xffffffff80004005 where long has 64 bits.
    snprintf(buf, sizeof buf, "Code: 0x%08lx\nMeaning: '%s'\nSource: '%s'\nDesc: '%s'",
             (unsigned long)(uint32_t)e.Error(), e.ErrorMessage().c_str(), src.c_str(), desc.c_str());
    out = buf;
}

void ADOUTIL_LogComError(const ado::ComError &e) {
    std::string text;
    ADOUTIL_FormatComError(e, text);
    // The text is masked before it reaches the log, since an engine's message can quote parts of
    // the connection text, a password among them.
    DIAG_Printf(0, "DATADO COM Error:\n%s", ADOUTIL_MaskSecrets(text).c_str());
}

void ADOUTIL_LogErrors(const ado::ErrorsPtr &errors) {
    // A null collection is logged like an empty one, so callers need not test it first.
    long n = errors ? errors->Count() : 0;
    if (n == 0) {
        DIAG_Write("No DATADO Errors");
        return;
    }
    DIAG_Printf(0, "Total DATADO Errors: %ld", n);
    for (long i = 0; i < n; ++i) {
        std::string d;
        ADOUTIL_GetErrorDescription(errors->Item(i), d);
        DIAG_Printf(0, "Error %ld:\n%s", i + 1, ADOUTIL_MaskSecrets(d).c_str());
    }
}

// Prefers the first error the connection lists over the exception itself, because it carries the
// native error and SQLSTATE. With an empty list the formatted exception becomes the description,
// and the code, source, state and help fields keep their former values.
void ADOUTIL_CaptureFromConnection(const ado::ComError &e, dbstate *st, const ado::ConnectionPtr &conn) {
    try {
        ado::ErrorsPtr errs = conn->Errors();
        ADOUTIL_LogErrors(errs);
        if (errs->Count() == 0) {
            std::string text;
            ADOUTIL_FormatComError(e, text);
            ADOUTIL_SetDescription(st, text.c_str());
            return;
        }
        ado::ErrorPtr first = errs->Item(0);
        ADOUTIL_StoreErrorFields(first, st);
        ADOUTIL_StoreErrorDescription(first, st);
        ADOUTIL_StoreErrorHelp(first, st);
    } catch (const ado::ComError &) {
        // What was stored stays.
    }
}

// Stores nothing when the state has neither a connection nor a catalog. A catalog without an
// active connection has no error list to read, so the formatted exception is all that is kept.
void ADOUTIL_CaptureComError(const ado::ComError &e, dbstate *st) {
    bool catalogOnly = false;
    adostate *a = adoState(st);
    if (!a || (!a->connection && !a->catalog))
        return;
    ado::ConnectionPtr conn = driverConnection(st, &catalogOnly);
    if (!conn) {
        std::string text;
        ADOUTIL_FormatComError(e, text);
        ADOUTIL_SetDescription(st, text.c_str());
        return;
    }
    ADOUTIL_CaptureFromConnection(e, st, conn);
}

// For callers that have no exception at hand: the connection's error list is the single source
// here. An empty list leaves the state as it was, the catalog is not tried, and the help fields
// are not touched.
void ADOUTIL_CaptureConnectionError(dbstate *st) {
    bool catalogOnly = false;
    adostate *a = adoState(st);
    if (!a || !a->connection)
        return;
    (void)catalogOnly;
    try {
        ado::ErrorPtr first = firstError(a->connection);
        if (!first)
            return;
        ADOUTIL_StoreErrorFields(first, st);
        ADOUTIL_StoreErrorDescription(first, st);
    } catch (const ado::ComError &) {
    }
}

// Replaces the description alone, so a code and SQLSTATE stored earlier survive.
void ADOUTIL_CaptureConnectionDescription(dbstate *st) {
    adostate *a = adoState(st);
    if (!a || !a->connection)
        return;
    try {
        ado::ErrorPtr first = firstError(a->connection);
        if (first)
            ADOUTIL_StoreErrorDescription(first, st);
    } catch (const ado::ComError &) {
    }
}

// Jet errors carry their number as decimal text in the SQLSTATE, so "3024" gives 3024. The whole
// text has to be a number in the 32-bit range: "42S02" stops at the S and is refused. On a 0
// result *out is left as it was.
int ADOUTIL_JetErrorNumber(const char *source, const char *sqlState, long *out) {
    if (!source || strcmp(source, kJetSource) != 0 || !sqlState)
        return 0;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(sqlState, &end, 10);
    if (end == sqlState || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return 0;
    *out = (long)v;
    return 1;
}

// Here the number is the error's own code, not its SQLSTATE, so no parsing is needed and the
// source text alone decides.
int ADOUTIL_OdbcErrorNumber(const char *source, int32_t code, long *out) {
    if (!source || strcmp(source, kOdbcSource) != 0)
        return 0;
    *out = code;
    return 1;
}

// Shared frame of the two getters below: *out starts at 0, and a missing connection, an empty
// error list or a COM error while reading all count as "not this kind of error". The test sees
// just the first error.
template <class Test>
static int firstErrorTest(ado::ConnectionPtr conn, long *out, Test test) {
    *out = 0;
    try {
        ado::ErrorPtr e = firstError(conn);
        if (!e)
            return 0;
        return test(e, out);
    } catch (const ado::ComError &) {
        return 0;
    }
}

int ADOUTIL_GetJetError(ado::ConnectionPtr conn, long *out) {
    return firstErrorTest(conn, out, [](const ado::ErrorPtr &e, long *o) {
        return ADOUTIL_JetErrorNumber(ToNarrow(e->Source()).c_str(), ToNarrow(e->SQLState()).c_str(), o);
    });
}

int ADOUTIL_GetOdbcError(ado::ConnectionPtr conn, long *out) {
    return firstErrorTest(conn, out, [](const ado::ErrorPtr &e, long *o) {
        return ADOUTIL_OdbcErrorNumber(ToNarrow(e->Source()).c_str(), e->Number(), o);
    });
}

// The number is compared only after the error has proved to be Jet's, so asking for 0 does not
// match an error from elsewhere.
int ADOUTIL_IsJetError(ado::ConnectionPtr conn, long number) {
    long n = 0;
    return ADOUTIL_GetJetError(std::move(conn), &n) && n == number;
}

int ADOUTIL_IsOdbcError(ado::ConnectionPtr conn, long number) {
    long n = 0;
    // Both sides are cut to 32 bits because a long can hold the same code signed or unsigned:
    // -2147467259 and 2147500037 are both 0x80004005 and have to match.
    return ADOUTIL_GetOdbcError(std::move(conn), &n) && (uint32_t)n == (uint32_t)number;
}

int ADOUTIL_IsFileNotFound(ado::ConnectionPtr conn) {
    // conn is copied into the first test rather than moved, because the second one still needs it.
    return ADOUTIL_IsJetError(conn, 3024) || ADOUTIL_IsJetError(conn, 3044);
}

int ADOUTIL_IsCancelled(ado::ConnectionPtr conn) {
    return ADOUTIL_IsJetError(conn, 3059) || ADOUTIL_IsOdbcError(conn, (long)(int32_t)ado::DB_E_CANCELED);
}

int ADOUTIL_IsFieldTooSmall(ado::ConnectionPtr conn) { return ADOUTIL_IsJetError(std::move(conn), 3163); }

int ADOUTIL_IsNumericOverflow(ado::ConnectionPtr conn) { return ADOUTIL_IsJetError(std::move(conn), 3349); }

// ---------------------------------------------------------------------------
// Objects

namespace {

// create() indexes this with the class id cast to int, so the order has to follow the values of
// ado::ClassId.
const char *const kDisplayNames[] = {"ADO Connection", "ADO Recordset", "ADOX Catalog",
                                     "ADOX Table",     "ADOX Column",   "ADOX Index"};

// Drops what the caller held before making the new object, so a failure does not leave the old one
// in place. The pointer cast is unchecked: T must be the class that the id stands for, and the
// wrappers below fix those pairs.
template <class T>
void create(ado::ClassId id, std::shared_ptr<T> &out) {
    out.reset();
    out = std::static_pointer_cast<T>(ado::CreateInstance(id));
    if (!out)
        datAssertFail("adoutil", 313, "Failed to create %s instance using GUID %s", kDisplayNames[(int)id],
                      ado::ClassIdText(id));
}

} // namespace

void ADOUTIL_CreateConnection(ado::ConnectionPtr &out) { create(ado::ClassId::Connection, out); }
void ADOUTIL_CreateRecordset(ado::RecordsetPtr &out) { create(ado::ClassId::Recordset, out); }
void ADOUTIL_CreateCatalog(ado::CatalogPtr &out) { create(ado::ClassId::Catalog, out); }
void ADOUTIL_CreateTable(ado::TablePtr &out) { create(ado::ClassId::Table, out); }
void ADOUTIL_CreateColumn(ado::ColumnPtr &out) { create(ado::ClassId::Column, out); }
void ADOUTIL_CreateIndex(ado::IndexPtr &out) { create(ado::ClassId::Index, out); }

// A nonzero random asks for a static cursor, which can move in both directions; otherwise a
// forward-only one is opened. adCmdTable makes the source a table name and not an SQL text. The
// result is 1 whenever the call returns.
int ADOUTIL_OpenTableRecordset(ado::ConnectionPtr conn, const char *table, int random, ado::RecordsetPtr &out) {
    std::string source = ADOUTIL_QuoteName(table);
    ADOUTIL_CreateRecordset(out);
    out->Open(ToWide(source), conn, random ? ado::adOpenStatic : ado::adOpenForwardOnly, ado::adLockOptimistic,
              ado::adCmdTable);
    return 1;
}

// A closing bracket inside the name is doubled so that it does not end the quoting early: a]b
// becomes [a]]b].
std::string ADOUTIL_QuoteIdentifier(const char *name) {
    std::string out = "[";
    for (const char *p = name; *p; ++p) {
        out += *p;
        if (*p == ']')
            out += ']';
    }
    return out + "]";
}

// Quotes on the first character that is not a letter, digit or underscore: Sales_2 stays as it is,
// while "Sales 2" becomes [Sales 2]. An empty name comes back empty. The cast to unsigned char is
// needed because isalnum is undefined for negative values, which bytes above 127 can be.
std::string ADOUTIL_QuoteName(const char *name) {
    for (const char *p = name; *p; ++p)
        if (!isalnum((unsigned char)*p) && *p != '_')
            return ADOUTIL_QuoteIdentifier(name);
    return name;
}

// Walks the whole list and compares with ==, not with EqualNoCase as the property lookup below
// does.
int ADOUTIL_TableExists(ado::TablesPtr tables, const char *name) {
    bstr w = ToWide(name);
    for (long i = 0; i < tables->Count(); ++i)
        if (tables->Item(i)->Name() == w)
            return 1;
    return 0;
}

// An Excel source lists a worksheet with a trailing $, so that form counts as the same table. For
// Data, the list Data, Data$ gives 1 and Data, Other$ gives 0. An empty list also gives 1.
int ADOUTIL_IsOnlyTable(ado::TablesPtr tables, const char *name) {
    bstr w = ToWide(name), sheet = w + u"$";
    for (long i = 0; i < tables->Count(); ++i) {
        bstr n = tables->Item(i)->Name();
        if (n != w && n != sheet)
            return 0;
    }
    return 1;
}

std::string ADOUTIL_DirectoryOf(const char *path, const char *ext) {
    std::string p = path, e = ext;
    if (p.size() >= e.size() && strcasecmp(p.c_str() + p.size() - e.size(), e.c_str()) == 0) {
        size_t cut = p.find_last_of("/\\", p.size() - e.size());
        return cut == std::string::npos ? std::string() : p.substr(0, cut);
    }
    return p;
}

// The order decides: a connection text that JetProviderFor recognises wins over its own Provider
// item, and a text with neither goes to MSDASQL, the OLE DB provider for ODBC. An empty Provider
// item counts as none.
std::string ADOUTIL_ProviderFor(const std::string &cs) {
    ado::bstr jet = ado::JetProviderFor(ado::ToWide(cs));
    if (!jet.empty())
        return ado::ToNarrow(jet);
    char name[256];
    if (DATUTIL_ParseODBC(cs.c_str(), "Provider", name, sizeof name) == 1 && name[0])
        return name;
    return "MSDASQL";
}

std::string ADOUTIL_MaskSecrets(const std::string &text) { return datMaskSecrets(text); }

// ---------------------------------------------------------------------------
// Type maps and variants

uint8_t ADOUTIL_FieldTypeFromAdo(int32_t t) {
    using namespace ado;
    // Several ADO types share one field type, so mapping there and back need not return the first
    // type: adCurrency becomes DAT_FT_STRING, which goes back as adVarWChar, and adNumeric returns
    // as adDouble.
    switch (t) {
    case adBoolean:
        return DAT_FT_BOOLEAN;
    case adTinyInt:
        return DAT_FT_BYTE;
    case adSmallInt:
        return DAT_FT_INT16;
    case adInteger:
        return DAT_FT_INT32;
    case adBigInt:
        return DAT_FT_INT64;
    case adVarChar:
    case adVarWChar:
    case adLongVarWChar:
    case adCurrency:
    case adBinary:
    case adVarBinary:
        return DAT_FT_STRING;
    case adSingle:
        return DAT_FT_SINGLE;
    case adDouble:
    case adNumeric:
        return DAT_FT_DOUBLE;
    case adDate:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
        return DAT_FT_DATE;
    // Types not listed, such as adUnsignedTinyInt, end here, so callers have to be ready for
    // DAT_FT_UNHANDLED.
    default:
        return DAT_FT_UNHANDLED;
    }
}

int32_t ADOUTIL_AdoTypeFromField(uint8_t t) {
    using namespace ado;
    switch (t) {
    case DAT_FT_BOOLEAN:
        return adBoolean;
    case DAT_FT_BYTE:
        return adTinyInt;
    case DAT_FT_INT16:
        return adSmallInt;
    case DAT_FT_INT32:
        return adInteger;
    case DAT_FT_STRING:
        return adVarWChar;
    case DAT_FT_SINGLE:
        return adSingle;
    case DAT_FT_DOUBLE:
        return adDouble;
    case DAT_FT_DATE:
        return adDate;
    case DAT_FT_INT64:
        return adBigInt;
    // A field type without an ADO counterpart, DAT_FT_UNHANDLED among them, gives adEmpty.
    default:
        return adEmpty;
    }
}

// The three tables cover the codes 0 to 14, 16 to 31 and 64 to 72; the gaps between them give
// "Unknown". An entry's place is its code less the table's first code, so entries must not be
// moved or left out.
const char *ADOUTIL_VariantTypeName(uint16_t vt) {
    static const char *const low[] = {"VT_EMPTY", "VT_NULL",  "VT_I2",    "VT_I4",      "VT_R4",
                                      "VT_R8",    "VT_CY",    "VT_DATE",  "VT_BSTR",    "VT_DISPATCH",
                                      "VT_ERROR", "VT_BOOL",  "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL"};
    static const char *const mid[] = {"VT_I1",      "VT_UI1",  "VT_UI2",   "VT_UI4",      "VT_I8",
                                      "VT_UI8",     "VT_INT",  "VT_UINT",  "VT_VOID",     "VT_HRESULT",
                                      "VT_PTR",     "VT_SAFEARRAY", "VT_CARRAY", "VT_USERDEFINED", "VT_LPSTR",
                                      "VT_LPWSTR"};
    static const char *const high[] = {"VT_FILETIME", "VT_BLOB",           "VT_STREAM", "VT_STORAGE",
                                       "VT_STREAMED_OBJECT", "VT_STORED_OBJECT", "VT_BLOB_OBJECT", "VT_CF",
                                       "VT_CLSID"};
    // The result points into this buffer, so the next call on the same thread overwrites it. Copy
    // it before asking for a second name.
    thread_local char text[64];
    text[0] = '\0';
    if (vt & ado::VT_ARRAY) {
        // The array flag has to go before the lookup, or the code would fall outside all three
        // tables: VT_ARRAY with 3 gives "Array of VT_I4". Other flags are not removed and lead to
        // "Unknown".
        vt = (uint16_t)(vt & ~ado::VT_ARRAY);
        strcpy(text, "Array of ");
    }
    const char *name = "Unknown";
    if (vt <= 14)
        name = low[vt];
    else if (vt >= 16 && vt <= 31)
        name = mid[vt - 16];
    else if (vt >= 64 && vt <= 72)
        name = high[vt - 64];
    strcat(text, name);
    return text;
}

// The declared ADO type t, not v.vt, chooses which member of the value is read; v.vt is tested for
// NULL alone. The caller must therefore pass a type that belongs to the value. On a 0 result *out
// is unchanged.
int ADOUTIL_VariantToInt(char *err, size_t errSize, int32_t t, const ado::Variant &v, int *out) {
    using namespace ado;
    if (v.vt == VT_NULL) {
        errText(err, errSize, "variant is NULL and may not equate to int");
        return 0;
    }
    switch (t) {
    case adUnsignedTinyInt:
        *out = (int)v.v.ui1;
        return 1;
    case adTinyInt:
        *out = (int)(int8_t)v.v.ui1; // a signed byte
        return 1;
    case adSmallInt:
        *out = (int)v.v.i2;
        return 1;
    // The cast through uint16_t undoes the sign of the shared 16-bit member: stored bits 0xFFFF
    // give 65535 here and -1 under adSmallInt.
    case adUnsignedSmallInt:
        *out = (int)(uint16_t)v.v.i2;
        return 1;
    case adInteger:
    case adUnsignedInt:
        *out = (int)v.v.i4;
        return 1;
    // The low 32 bits are kept: 4294967297 gives 1.
    case adBigInt:
    case adUnsignedBigInt:
        *out = (int)(uint32_t)(v.v.ui8 & 0xFFFFFFFFu);
        return 1;
    default:
        errText(err, errSize, "variant type %d is not compatible with int", (int)v.vt);
        return 0;
    }
}

int ADOUTIL_VariantToBool(char *err, size_t errSize, int32_t t, const ado::Variant &v, int *out) {
    // The type is tested before the value is touched, since boolVal is meaningful for a boolean
    // alone.
    if (t != ado::adBoolean) {
        errText(err, errSize, "type (%d) is not compatible with boolean", (int)t);
        return 0;
    }
    if (v.vt == ado::VT_NULL) {
        errText(err, errSize, "variant is NULL and may not equate to boolean");
        return 0;
    }
    *out = v.v.boolVal ? 1 : 0;
    return 1;
}

// A variant's true is -1, all sixteen bits set, and not 1. The way back accepts every nonzero
// value as true.
int16_t ADOUTIL_ToVariantBool(int b) { return b ? -1 : 0; }
int ADOUTIL_FromVariantBool(int16_t b) { return b ? 1 : 0; }

// ---------------------------------------------------------------------------
// Properties and column attributes

namespace {

// The names are alternative spellings, ended by a null pointer, so three slots hold at most two
// names. The kind chooses between the int and the bool accessors.
struct NameSet {
    const char *label;
    const char16_t *names[3];
    int32_t kind;
};

// AccessProperty indexes this table with the AdoPropertySet value, so the rows have to keep the
// order of that enum.
const NameSet kNameSets[] = {
    {"autoincrement", {u"ISAUTOINCREMENT", u"AUTOINCREMENT", nullptr}, ado::adBoolean},
    {"nullable", {u"ISNULLABLE", u"NULLABLE", nullptr}, ado::adBoolean},
    {"allowzerolength", {u"Jet OLEDB:Allow Zero Length", nullptr, nullptr}, ado::adBoolean},
    {"seed", {u"Seed", nullptr, nullptr}, ado::adInteger},
    {"increment", {u"Increment", nullptr, nullptr}, ado::adInteger},
};

} // namespace

namespace {

// Reads a property's value and type and converts them; a COM error gives
// `failed` filled with the property's name and the formatted error.
template <class Convert>
int getProperty(char *err, size_t errSize, const ado::PropertyPtr &p, int *out, const char *failed, Convert convert) {
    // The failed text needs two %s, first for the property's name and then for the formatted
    // error. The conversion runs after the try block and writes its own message when type or value
    // does not suit.
    ado::Variant v;
    int32_t type = 0;
    try {
        v = p->Value();
        type = p->Type();
    } catch (const ado::ComError &e) {
        std::string f;
        ADOUTIL_FormatComError(e, f);
        errText(err, errSize, failed, ToNarrow(p->Name()).c_str(), f.c_str());
        return 0;
    }
    return convert(err, errSize, type, v, out);
}

// Takes the same two-part failed text as getProperty. No type test is made here; a value the
// property refuses shows up as a COM error.
int setProperty(char *err, size_t errSize, const ado::PropertyPtr &p, const ado::Variant &v, const char *failed) {
    try {
        p->put_Value(v);
    } catch (const ado::ComError &e) {
        std::string f;
        ADOUTIL_FormatComError(e, f);
        errText(err, errSize, failed, ToNarrow(p->Name()).c_str(), f.c_str());
        return 0;
    }
    return 1;
}

} // namespace

int ADOUTIL_GetBoolProperty(char *err, size_t errSize, ado::PropertyPtr p, int *out) {
    return getProperty(err, errSize, p, out, "Getting bool value for property '%s' failed (%s)",
                       ADOUTIL_VariantToBool);
}

int ADOUTIL_SetBoolProperty(char *err, size_t errSize, ado::PropertyPtr p, int value) {
    return setProperty(err, errSize, p, ado::Variant::Bool(value != 0),
                       "Setting bool value for property '%s' failed (%s))");
}

int ADOUTIL_GetIntProperty(char *err, size_t errSize, ado::PropertyPtr p, int *out) {
    return getProperty(err, errSize, p, out, "Getting int value for property '%s' failed (%s)",
                       ADOUTIL_VariantToInt);
}

int ADOUTIL_SetIntProperty(char *err, size_t errSize, ado::PropertyPtr p, int32_t value) {
    return setProperty(err, errSize, p, ado::Variant::I4(value), "Setting int value for property '%s' failed (%s))");
}

// The first property whose name matches one of the set's spellings, case ignored, is used and the
// search ends, even if the access then fails. *value is read when doSet is nonzero and written
// otherwise. Errors while walking the list are not caught here; the helpers guard just the access
// to the value.
int ADOUTIL_AccessProperty(char *err, size_t errSize, ado::PropertiesPtr props, AdoPropertySet set, int doSet,
                           int *value) {
    const NameSet &ns = kNameSets[set];
    for (long i = 0; i < props->Count(); ++i) {
        ado::PropertyPtr p = props->Item(i);
        bstr name = p->Name();
        for (const char16_t *const *n = ns.names; *n; ++n) {
            if (!ado::EqualNoCase(name, *n))
                continue;
            if (ns.kind == ado::adInteger)
                return doSet ? ADOUTIL_SetIntProperty(err, errSize, p, *value)
                             : ADOUTIL_GetIntProperty(err, errSize, p, value);
            return doSet ? ADOUTIL_SetBoolProperty(err, errSize, p, *value)
                         : ADOUTIL_GetBoolProperty(err, errSize, p, value);
        }
    }
    // Providers differ in the properties they offer, so a missing one is reported as a failure
    // with the set's label and not passed over.
    errText(err, errSize, "failed to find '%s' property", ns.label);
    return 0;
}

static int columnProperty(char *err, size_t errSize, const ado::ColumnPtr &c, AdoPropertySet set, int doSet,
                          int *value) {
    return ADOUTIL_AccessProperty(err, errSize, c->GetProperties(), set, doSet, value);
}

int ADOUTIL_GetColumnAutoIncrement(char *err, size_t errSize, ado::ColumnPtr c, int *out) {
    return columnProperty(err, errSize, c, ADO_PS_AUTOINCREMENT, 0, out);
}

// The column's required state follows the same value: 1 also makes it required, and 0 also makes
// it nullable. If the second step fails, the first has already been done and is not taken back.
int ADOUTIL_SetColumnAutoIncrement(char *err, size_t errSize, ado::ColumnPtr c, int value) {
    if (!columnProperty(err, errSize, c, ADO_PS_AUTOINCREMENT, 1, &value))
        return 0;
    return ADOUTIL_SetColumnRequired(err, errSize, c, value);
}

// Asks the property list, so it fails where the provider offers no such property.
// ADOUTIL_GetColumnRequired reads the column's attribute bits instead and does not depend on that
// list.
int ADOUTIL_GetColumnNullable(char *err, size_t errSize, ado::ColumnPtr c, int *out) {
    return columnProperty(err, errSize, c, ADO_PS_NULLABLE, 0, out);
}

int ADOUTIL_GetColumnAllowZeroLength(char *err, size_t errSize, ado::ColumnPtr c, int *out) {
    return columnProperty(err, errSize, c, ADO_PS_ALLOWZEROLENGTH, 0, out);
}

int ADOUTIL_SetColumnAllowZeroLength(char *err, size_t errSize, ado::ColumnPtr c, int value) {
    // The address of the parameter is passed because the shared accessor takes a pointer for both
    // directions; when setting, it just reads it.
    return columnProperty(err, errSize, c, ADO_PS_ALLOWZEROLENGTH, 1, &value);
}

int ADOUTIL_SetColumnSeed(char *err, size_t errSize, ado::ColumnPtr c, int value) {
    return columnProperty(err, errSize, c, ADO_PS_SEED, 1, &value);
}

int ADOUTIL_SetColumnIncrement(char *err, size_t errSize, ado::ColumnPtr c, int value) {
    return columnProperty(err, errSize, c, ADO_PS_INCREMENT, 1, &value);
}

// Required is the inverse of the nullable bit, so a set bit gives 0. On a COM error *out keeps its
// old value and the message names the column.
int ADOUTIL_GetColumnRequired(char *err, size_t errSize, ado::ColumnPtr c, int *out) {
    try {
        *out = (c->Attributes() & ado::adColNullable) ? 0 : 1;
    } catch (const ado::ComError &e) {
        std::string f;
        ADOUTIL_FormatComError(e, f);
        errText(err, errSize, "Getting required attribute for column '%s' failed (%s)", ToNarrow(c->Name()).c_str(),
                f.c_str());
        return 0;
    }
    return 1;
}

int ADOUTIL_SetColumnRequired(char *err, size_t errSize, ado::ColumnPtr c, int value) {
    try {
        long a = c->Attributes();
        // Just the nullable bit changes and the others are written back as read, so a fixed-length
        // column made required stays fixed-length. Writing a fresh value instead would lose them.
        a = value ? (a & ~(long)ado::adColNullable) : (a | ado::adColNullable);
        c->put_Attributes(a);
    } catch (const ado::ComError &e) {
        std::string f;
        ADOUTIL_FormatComError(e, f);
        errText(err, errSize, "Setting required attribute for column '%s' failed (%s)", ToNarrow(c->Name()).c_str(),
                f.c_str());
        return 0;
    }
    return 1;
}
