// Field records of a handle: definitions and values.
#include "dataaccess/datframe.h"
#include "util/shortcopy.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Per thread, as the status text: each thread may work on its own tables.
thread_local char g_normalName[65];
thread_local char g_typeText[32];

const char *orEmpty(const char *s) { return s ? s : ""; }
bool given(const char *name) { return name && *name; }

int maxNameLength(dbstate *st) {
    int n = 64;
    if (st->module && st->module->ops->MaxFieldNameLength)
        n = st->module->ops->MaxFieldNameLength(st);
    if (n < 1 || n > 64)
        n = 64;
    return n;
}

// Leading white space skipped, cut to the driver's limit, trailing white
// space removed (never the last remaining character).
const char *normalise(dbstate *st, const char *name) {
    // A name within the length with no blank at either end is its own
    // form, as the copy below would make it: the look-up of every value a
    // run copies by name takes it as it is.
    size_t most = (size_t)maxNameLength(st), length = strnlen(name, most + 1);
    if (length >= 1 && length <= most && !isspace((unsigned char)name[0]) &&
        !isspace((unsigned char)name[length - 1]))
        return name;
    while (*name && isspace((unsigned char)*name))
        ++name;
    size_t n = strnlen(name, (size_t)maxNameLength(st));
    memcpy(g_normalName, name, n);
    g_normalName[n] = '\0';
    while (n > 1 && isspace((unsigned char)g_normalName[n - 1]))
        g_normalName[--n] = '\0';
    return g_normalName;
}

} // namespace

const char *datNormaliseName(dbstate *st, const char *name) { return normalise(st, name); }

namespace {

int positionOf(dbstate *st, datfield *f) {
    for (size_t i = 0; i < st->fields.size(); ++i)
        if (st->fields[i] == f)
            return (int)i + 1;
    return 0;
}

} // namespace

void datFreeField(datfield *f) {
    if (!f)
        return;
    free(f->longText);
    if (f->variant)
        datFreeVariant(f);
    delete f;
}

void datClearFields(dbstate *st) {
    for (datfield *f : st->fields) {
        if (f == st->fieldInError)
            st->fieldInError = nullptr;
        datFreeField(f);
    }
    st->fields.clear();
    st->fixedFieldCount = 0;
}

datfield *datFindField(dbstate *st, int number, const char *name) {
    if (given(name)) {
        const char *n = normalise(st, name);
        for (datfield *f : st->fields)
            if (datStrICmp(f->desc.name, n) == 0)
                return f;
        return nullptr;
    }
    if (number < 1 || (size_t)number > st->fields.size())
        return nullptr;
    return st->fields[(size_t)number - 1];
}

datfield *datFindFieldByNameOrRaise(dbstate *st, int number, const char *name) {
    datfield *f = datFindField(st, number, name);
    if (!f)
        datRaise(st, given(name) ? 14 : 15);
    return f;
}

datfield *datCreateFieldRecord(dbstate *st, int number, const char *name) {
    if (!given(name)) {
        datSetExtra(st, "No name given");
        return nullptr;
    }
    if (strlen(name) > 64) {
        datSetExtra(st, "Length of name exceeds limit");
        return nullptr;
    }
    if (datFindField(st, 0, name)) {
        datSetExtra(st, "Field already exists: %-.32s", name);
        return nullptr;
    }
    int k = (int)st->fields.size();
    if (number == k + 1)
        number = 0;
    if (number > k + 1) {
        datSetExtra(st, "Illegal attempt to define field %d, only %d exist", number, k);
        return nullptr;
    }
    if (number < 0)
        datRaise(st, 15);
    datfield *f = new (std::nothrow) datfield();
    if (!f) {
        datSetExtra(st, "ALLOC for FIELD failed");
        return nullptr;
    }
    datCopy(f->desc.name, sizeof f->desc.name, normalise(st, name));
    f->number = number ? number : k + 1;
    if (number)
        st->fields.insert(st->fields.begin() + (number - 1), f);
    else
        st->fields.push_back(f);
    return f;
}

void datApplyDesc(datfield *f, flddesc *d) {
    char name[sizeof f->desc.name];
    memcpy(name, f->desc.name, sizeof name);
    f->desc = *d;
    memcpy(f->desc.name, name, sizeof name);
    memcpy(d->name, name, sizeof name);
}

int datRenameField(dbstate *st, int number, const char *name, const char *newName) {
    newName = orEmpty(newName);
    if (strlen(newName) > 64) {
        datSetExtra(st, "Length of name exceeds limit");
        return 0;
    }
    datfield *f = datFindField(st, number, name);
    if (!f) {
        datSetExtra(st, "Field does not exist");
        return 0;
    }
    if (datStrICmp(f->desc.name, normalise(st, newName)) == 0)
        return 1;
    datfield *other = datFindField(st, 0, newName);
    if (other && other != f) {
        datSetExtra(st, "Field already exists: %-.32s", newName);
        return 0;
    }
    datCopy(f->desc.name, sizeof f->desc.name, normalise(st, newName));
    return 1;
}

// ---------------------------------------------------------------------------
// Values

// A text that needs (or replaces) the long-text buffer.
void datSetLongFieldText(dbstate *st, datfield *f, const char *text, size_t length, int quoted) {
    f->value.len = length;
    f->valueFlags &= (uint8_t)~DAT_VF_VARIANT;
    char *dest;
    if (length < sizeof f->inlineText) {
        if (f->longText) {
            free(f->longText);
            f->longText = nullptr;
            f->longCap = 0;
        }
        dest = f->inlineText;
    } else {
        if (!f->longText || f->longCap <= length) {
            free(f->longText);
            f->longText = nullptr;
            f->longCap = 0;
            if (length + 1 > UINT32_MAX)
                datRaise(st, 18);
            f->longText = (char *)malloc(length + 1);
            if (!f->longText)
                datRaise(st, 18);
            f->longCap = (uint32_t)(length + 1);
        }
        dest = f->longText;
    }
    if (length)
        memmove(dest, text, length);
    dest[length] = '\0';
    f->valueFlags = (uint8_t)((f->valueFlags & ~DAT_VF_QUOTED) | DAT_VF_TEXT | (quoted ? DAT_VF_QUOTED : 0));
    f->desc.valueLength = (int32_t)length;
}

// The text of a value that is not held as text: numbers in decimal.
bool datFieldNumberText(dbstate *, datfield *f, const char **text, size_t *length) {
    int n = -1;
    switch (f->desc.type) {
    case DAT_FT_BOOLEAN:
        n = snprintf(f->numberText, sizeof f->numberText, "%1.1u", (unsigned)f->value.u8);
        break;
    case DAT_FT_BYTE:
        n = snprintf(f->numberText, sizeof f->numberText, "%u", (unsigned)f->value.u8);
        break;
    case DAT_FT_INT16:
        n = snprintf(f->numberText, sizeof f->numberText, "%d", (int)f->value.i16);
        break;
    case DAT_FT_INT32:
        n = snprintf(f->numberText, sizeof f->numberText, "%ld", (long)f->value.i32);
        break;
    case DAT_FT_INT64:
        n = snprintf(f->numberText, sizeof f->numberText, "%" PRId64, f->value.i64);
        break;
    default:
        return false;
    }
    *text = f->numberText;
    *length = (size_t)n;
    return true;
}

extern "C" {

// ---------------------------------------------------------------------------
// Field descriptions

int DAT_CreateField(db *h, int number, const char *name) {
    return (int)datFramed(h, "CreateField", reqSome(DAT_ST_DEFINABLE), [&](dbstate *st) -> long {
        datAction(st, "CreateField '%s'/%d", orEmpty(name), number);
        if (!datCreateFieldRecord(st, number, name))
            datRaise(st, 35);
        return 1;
    });
}

int DAT_DefineField(db *h, int number, const char *name, flddesc *desc) {
    return (int)datFramed(h, "DefineField", reqSome(DAT_ST_DEFINABLE), [&](dbstate *st) -> long {
        datAction(st, "DefineField '%s'/%d", orEmpty(name), number);
        datfield *f = datFindFieldOrRaise(st, number, name);
        if (given(name)) {
            char spelled[64];
            datCopy(spelled, sizeof spelled, name);
            datCopy(f->desc.name, sizeof f->desc.name, spelled);
        }
        if (desc) {
            desc->nativeType = 0;
            datApplyDesc(f, desc);
        }
        try {
            st->module->ops->DefineField(st, f);
        } catch (const DatRaise &) {
            // The refused field leaves the list; it stays readable as the
            // field in error until the next call on the handle.
            int pos = positionOf(st, f);
            if (pos)
                st->fields.erase(st->fields.begin() + (pos - 1));
            st->dropped = f;
            throw;
        }
        return 1;
    });
}

int DAT_SetFieldName(db *h, int number, const char *name, const char *newName) {
    return (int)datFramed(h, "SetFieldName", reqSome(DAT_ST_DEFINABLE), [&](dbstate *st) -> long {
        datAction(st, "SetFieldName '%s'/%d = '%s'", orEmpty(name), number, orEmpty(newName));
        if (!datRenameField(st, number, name, newName)) {
            st->status = 35;
            return datFailureExit(st->owner);
        }
        return 1;
    });
}

int DAT_CopyFieldDef(db *h, int number, db *src, int srcNumber) {
    return (int)datFramed(h, "CopyFieldDef", reqSome(DAT_ST_DEFINABLE), [&](dbstate *st) -> long {
        datAction(st, "CopyFieldDef '%s'/%d->'%s'/%d", (src && src->state) ? src->state->tableName : "", srcNumber,
                  st->tableName, number);
        datfield *sf = (src && src->state) ? datFindField(src->state, srcNumber, nullptr) : nullptr;
        if (!sf) {
            st->status = 15;
            return datFailureExit(st->owner);
        }
        datfield *f = datCreateFieldRecord(st, number, sf->desc.name);
        if (!f)
            datRaise(st, 35);
        // Work on a copy so that the source keeps its own name.
        flddesc d = sf->desc;
        datApplyDesc(f, &d);
        st->module->ops->DefineField(st, f);
        return 1;
    });
}

int DAT_RemoveField(db *h, int number, const char *name) {
    return (int)datFramed(h, "RemoveField", reqSome(DAT_ST_DEFINABLE), [&](dbstate *st) -> long {
        datAction(st, "RemoveField '%s'/%d", orEmpty(name), number);
        datfield *f = datFindFieldOrRaise(st, number, name);
        st->module->ops->RemoveField(st, f);
        int pos = positionOf(st, f);
        if (!pos)
            datAssertFail("datfld", 79, "RemoveItem failed");
        st->fields.erase(st->fields.begin() + (pos - 1));
        if (st->fieldInError == f)
            st->fieldInError = nullptr;
        datFreeField(f);
        return 1;
    });
}

int DAT_ClearFieldDefs(db *h) {
    return (int)datFramed(h, "ClearFieldDefs", reqSome(DAT_ST_DEFINABLE), [&](dbstate *st) -> long {
        datClearFields(st);
        return 1;
    });
}

int DAT_GetFieldInfo(db *h, int number, const char *name, flddesc *desc) {
    return (int)datFramed(h, "GetFieldInfo", reqSome(DAT_ST_TABLENAMED), [&](dbstate *st) -> long {
        datAction(st, "GetFieldInfo '%s'/%d from <%s> in <%s>", orEmpty(name), number, st->tableName, st->path);
        datfield *f = datFindFieldOrRaise(st, number, name);
        if (desc)
            *desc = f->desc;
        return 1;
    });
}

int DAT_GetColumnName(db *h, int number, const char *name, char *buf, int len) {
    return (int)datFramed(h, "GetColumnName", reqSome(DAT_ST_TABLENAMED), [&](dbstate *st) -> long {
        datAction(st, "GetColumnName '%s'/%d from <%s> in <%s>", orEmpty(name), number, st->tableName, st->path);
        datfield *f = datFindFieldOrRaise(st, number, name);
        std::string held = f->columnName.empty() ? std::string(f->desc.name) : f->columnName;
        size_t first = 0, last = held.size();
        while (first < last && isspace((unsigned char)held[first]))
            ++first;
        while (last > first + 1 && isspace((unsigned char)held[last - 1]))
            --last;
        held = held.substr(first, last - first);
        if (!buf || len <= 0 || held.size() >= (size_t)len)
            datRaise(st, 12);
        std::memcpy(buf, held.c_str(), held.size() + 1);
        return 1;
    });
}

int DAT_CheckFieldExists(db *h, int number, const char *name) {
    return (int)datFramed(h, "CheckFieldExists", reqSome(DAT_ST_TABLENAMED), [&](dbstate *st) -> long {
        datAction(st, "CheckFieldExists '%s'/%d from <%s> in <%s>", orEmpty(name), number, st->tableName,
                  st->path);
        return datFindField(st, number, name) ? 1 : 0;
    });
}

int DAT_GetFieldInError(db *h, flddesc *desc) {
    if (!h || !h->state)
        return 0;
    // Taken before the frame clears the status of the previous call.
    dbstate *s0 = h->state;
    bool had = (s0->status & DAT_SF_FIELD) && s0->fieldInError;
    flddesc copy{};
    if (had)
        copy = s0->fieldInError->desc;
    return (int)datFramed(h, "GetFieldInError", reqSome(DAT_ST_DBOPEN), [&](dbstate *st) -> long {
        datAction(st, "GetFieldInError from <%s> in <%s>", st->tableName, st->path);
        if (desc)
            *desc = copy;
        return had ? 1 : 0;
    });
}

int DAT_GetTableFieldCount(db *h) {
    return (int)datFramed(h, "GetTableFieldCount", reqSome(DAT_ST_TABLENAMED), [&](dbstate *st) -> long {
        datAction(st, "GetTableFieldCount");
        return (st->stateBits & DAT_ST_DEFINABLE) ? (long)st->fields.size() : (long)st->fixedFieldCount;
    });
}

int DAT_GetRecordFieldCount(db *h) {
    return (int)datFramed(h, "GetRecordFieldCount", reqSome(DAT_ST_CURRENT), [&](dbstate *st) -> long {
        datAction(st, "GetRecordFieldCount");
        return st->fieldsInRecord;
    });
}

const char *DAT_FieldTypeText(unsigned char type) {
    switch (type) {
    case 1:
        return "Boolean";
    case 2:
        return "Byte";
    case 3:
        return "16-bit integer";
    case 4:
        return "32-bit integer";
    case 5:
        return "String";
    case 254:
        return "Memo";
    case 255:
        return "Unhandled type";
    default:
        snprintf(g_typeText, sizeof g_typeText, "Unknown type: %02d", (int)type);
        return g_typeText;
    }
}

// ---------------------------------------------------------------------------
// Field values

int DAT_GetStringField(db *h, int number, const char *name, void *buf, intptr_t len) {
    return (int)datFramed(h, "GetStringField", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datActionLater(st, DAT_PA_GETSTRINGFIELD, number, name);
        datfield *f = datFindFieldOrRaise(st, number, name);
        const char *text = nullptr;
        size_t n = 0;
        if (!datFieldText(st, f, &text, &n))
            return 0;
        if (len < 0) {
            if (buf)
                *(const char **)buf = text;
            return 1;
        }
        if (!buf) {
            if (len)
                *(int *)len = (int)n;
            return 1;
        }
        if ((uintptr_t)len <= n) {
            st->status = 12;
            return 0;
        }
        memcpy(buf, text, n);
        ((char *)buf)[n] = '\0';
        return 1;
    });
}

// One value set into the current record (by name when one is given, else by
// number): a null text or a length below 1 sets the empty text.
static inline void setStringField(dbstate *st, int number, const char *name, const char *text, int len,
                                  int quoted) {
    datActionLater(st, DAT_PA_SETFIELDDATA, number, name);
    datfield *f = datFindFieldOrRaise(st, number, name);
    datSetFieldText(st, f, text ? text : "", (text && len > 0) ? (size_t)len : 0, quoted);
}

int DAT_SetStringField(db *h, int number, const char *name, const char *text, int len, int quoted) {
    return (int)datFramed(h, "SetFieldData", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        setStringField(st, number, name, text, len, quoted);
        return 1;
    });
}

int DAT_SetStringFields(db *h, int count, const int *numbers, const char *const *texts, const int *lengths,
                        const int *quoted) {
    // A whole record's values under one frame rather than a frame a value:
    // the write step sets every field of every record.
    return (int)datFramed(h, "SetFieldData", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        for (int i = 0; i < count; ++i)
            setStringField(st, numbers[i], nullptr, texts[i], lengths[i], quoted ? quoted[i] : 0);
        return 1;
    });
}

int DAT_GetStringFields(db *h, int count, const int *numbers, const char **texts, int *lengths) {
    // The write step reads every mapped value of every record: one frame
    // for the record's values, not one a value.
    return (int)datFramed(h, "GetStringField", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        for (int i = 0; i < count; ++i) {
            datActionLater(st, DAT_PA_GETSTRINGFIELD, numbers[i], nullptr);
            datfield *f = datFindFieldOrRaise(st, numbers[i], nullptr);
            const char *text = nullptr;
            size_t n = 0;
            if (!datFieldText(st, f, &text, &n))
                return 0;
            texts[i] = text;
            lengths[i] = (int)n;
        }
        return 1;
    });
}

namespace {

// Whether a byte makes a delimited value need quotes: a double quote, a
// line end or the delimiter (a negative delimiter: no byte does).
inline bool quotable(char ch, int delimiter) {
    return delimiter >= 0 && (ch == '"' || ch == '\r' || ch == '\n' || ch == (char)delimiter);
}

inline bool needsQuotes(const char *text, size_t n, int delimiter) {
    for (size_t j = 0; j < n; ++j)
        if (quotable(text[j], delimiter))
            return true;
    return false;
}

// Makes the first `limit` bytes of the field's own buffer its value, cut
// at a NUL, and quoted when they need it; the buffer is read in whole
// sixteen-byte steps (limit below its size, no long text held).
inline void takeMeasuredText(datfield *f, size_t limit, int delimiter) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), dq = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n'), dl = _mm_set1_epi8((char)delimiter);
    size_t n = limit;
    unsigned hits = 0;
    for (size_t j = 0; j < limit; j += 16) {
        __m128i w = _mm_loadu_si128((const __m128i *)(f->inlineText + j));
        unsigned keep = limit - j < 16 ? (1u << (limit - j)) - 1 : 0xFFFFu;
        unsigned nul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(w, zero)) & keep;
        unsigned hit = 0;
        if (delimiter >= 0)
            hit = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, dq), _mm_cmpeq_epi8(w, cr)),
                                                           _mm_or_si128(_mm_cmpeq_epi8(w, lf), _mm_cmpeq_epi8(w, dl))));
        if (nul) {
            // The value ends at its first NUL, as a copied text would.
            hits |= hit & ((nul & (0u - nul)) - 1);
            n = j + (size_t)__builtin_ctz(nul);
            break;
        }
        hits |= hit & keep;
    }
    datTakeInlineText(f, n, hits != 0);
#else
    size_t n = strnlen(f->inlineText, limit);
    datTakeInlineText(f, n, needsQuotes(f->inlineText, n, delimiter) ? 1 : 0);
#endif
}

// Sets a value given as a C string of at most `limit` bytes, and whether
// it needs quotes, into the field.  A short value is copied into the
// field's own buffer first and looked at there: the buffer can be read
// whole, the caller's text perhaps not past its end.
inline void setMeasuredText(dbstate *st, datfield *f, const char *text, size_t limit, int delimiter) {
    if (limit < sizeof f->inlineText && !f->longText) {
        if (limit <= 32)
            CopyShort(f->inlineText, text, limit);
        else
            memmove(f->inlineText, text, limit);
        takeMeasuredText(f, limit, delimiter);
        return;
    }
    size_t n = strnlen(text, limit);
    datSetFieldText(st, f, text, n, needsQuotes(text, n, delimiter) ? 1 : 0);
}

} // namespace

int DAT_SetStringTexts(db *h, int count, const int *numbers, const char *const *texts, const int *lengths,
                       int delimiter) {
    return (int)datFramed(h, "SetFieldData", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        for (int i = 0; i < count; ++i) {
            const char *text = texts[i] ? texts[i] : "";
            size_t limit = lengths[i] < 0 ? strlen(text) : (size_t)lengths[i];
            datActionLater(st, DAT_PA_SETFIELDDATA, numbers[i], nullptr);
            setMeasuredText(st, datFindFieldOrRaise(st, numbers[i], nullptr), text, limit, delimiter);
        }
        return 1;
    });
}

int DAT_CopyStringTexts(db *h, int count, const int *numbers, db *src, const int *srcNumbers, int delimiter) {
    dbstate *ss = src && src->state ? src->state : nullptr;
    if (!ss || ss == (h ? h->state : nullptr))
        return -1;
    return (int)datFramed(h, "SetFieldData", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        if (!(ss->stateBits & DAT_ST_TABLEOPEN))
            return -1;
        for (int i = 0; i < count; ++i) {
            int from = srcNumbers[i];
            if (from < 1 || (size_t)from > ss->fields.size())
                return -1;
            datfield *sf = ss->fields[(size_t)from - 1];
            // Only a text of the field's own: a number's or a variant's text
            // is read, with its failures, the caller's way.
            if ((sf->valueFlags & DAT_VF_VARIANT) ||
                !((sf->valueFlags & DAT_VF_TEXT) || sf->desc.type == DAT_FT_STRING || sf->desc.type == DAT_FT_DATE))
                return -1;
            size_t n = (size_t)sf->value.len;
            datActionLater(st, DAT_PA_SETFIELDDATA, numbers[i], nullptr);
            datfield *f = datFindFieldOrRaise(st, numbers[i], nullptr);
            if (n < sizeof sf->inlineText && !f->longText) {
                // Both buffers are read and written in whole sixteen-byte
                // steps: no call for a short value.
                datCopySteps(f->inlineText, sf->inlineText, n);
                takeMeasuredText(f, n, delimiter);
            } else {
                const char *text = n < sizeof sf->inlineText || !sf->longText ? sf->inlineText : sf->longText;
                setMeasuredText(st, f, text, n, delimiter);
            }
        }
        return 1;
    });
}

int DAT_CanGetStringField(db *h, int number, const char *name) {
    return (int)datFramed(h, "CanGetStringField", reqSome(DAT_ST_TABLENAMED), [&](dbstate *st) -> long {
        datAction(st, "CanGetStringField '%s'/%d from <%s> in <%s>", orEmpty(name), number, st->tableName,
                  st->path);
        datfield *f = datFindFieldOrRaise(st, number, name);
        switch (f->desc.type) {
        case DAT_FT_BOOLEAN:
            return 1;
        case DAT_FT_BYTE:
            return 4;
        case DAT_FT_INT16:
            return 6;
        case DAT_FT_INT32:
            return 11;
        case DAT_FT_INT64:
            return 21;
        case DAT_FT_STRING:
        case DAT_FT_DATE:
            return -1;
        default:
            return 0;
        }
    });
}

int DAT_IsFieldQuoted(db *h, const char *name) {
    return (int)datFramed(h, "IsFieldQuoted", reqSome(DAT_ST_CURRENT), [&](dbstate *st) -> long {
        datfield *f = given(name) ? datFindField(st, 0, name) : nullptr;
        if (!f)
            datRaise(st, 14);
        return (f->valueFlags & DAT_VF_QUOTED) ? 1 : 0;
    });
}

// Copies the source field's value and its flags into the destination
// field: 1, or a raise.
static long copyValue(dbstate *st, datfield *f, dbstate *ss, datfield *sf) {
    if (sf->valueFlags & DAT_VF_VARIANT) {
        if (st->driverKind == DAT_DK_ADO || st->driverKind == 3) {
            // Another ADO table takes the variant itself.
            datCopyVariant(ss, f, sf);
            f->valueFlags = sf->valueFlags;
            f->desc.valueLength = -1;
            return 1;
        }
        const char *text = nullptr;
        size_t n = 0;
        datVariantText(ss, sf, &text, &n);
        datSetFieldText(st, f, text, n, 0);
        return 1;
    }
    // A number set as text is copied as its text.
    int type = (sf->valueFlags & DAT_VF_TEXT) ? (int)DAT_FT_STRING : (int)sf->desc.type;
    switch (type) {
    case DAT_FT_BOOLEAN:
    case DAT_FT_BYTE:
    case DAT_FT_INT16:
    case DAT_FT_INT32:
    case DAT_FT_INT64:
        f->valueFlags = sf->valueFlags;
        f->value = sf->value;
        return 1;
    case DAT_FT_STRING:
    case DAT_FT_DATE: {
        const char *text = nullptr;
        size_t n = 0;
        datFieldText(ss, sf, &text, &n);
        datSetFieldText(st, f, text, n, sf->valueFlags & DAT_VF_QUOTED);
        f->valueFlags = sf->valueFlags;
        return 1;
    }
    default:
        // Numbers of types 6 and 7 exist only as variants; a value of any
        // other kind cannot be copied.
        datRaise(st, 21);
    }
    return 0;
}

int DAT_CopyField(db *h, int number, const char *name, db *src, int srcNumber, const char *srcName) {
    return (int)datFramed(h, "CopyField", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        dbstate *ss = (src && src->state) ? src->state : nullptr;
        datCopyActionLater(st, number, orEmpty(name), ss ? ss->path : "");
        datfield *sf = ss ? datFindField(ss, srcNumber, srcName) : nullptr;
        if (!sf) {
            // A copy that fails takes the destination's value away: what the
            // record before left in it is another record's.
            if (datfield *f = datFindField(st, number, name))
                datSetFieldText(st, f, "", 0, 0);
            st->status = given(srcName) ? 14 : 15;
            return datFailureExit(st->owner);
        }
        datfield *f = datFindFieldOrRaise(st, number, name);
        try {
            return copyValue(st, f, ss, sf);
        } catch (...) {
            datSetFieldText(st, f, "", 0, 0);
            throw;
        }
    });
}

// A line end is data only inside quotes: a value holding one is quoted so
// that it reads back whole rather than ending its record there.
int DATFLD_NeedsQuoting(const char *text, char delimiter) {
    if (!text)
        return 0;
    // One scan for any of them (a NUL delimiter ends the set: it is never
    // inside a value).
    const char any[] = {'"', '\r', '\n', delimiter, '\0'};
    return text[strcspn(text, any)] != '\0' ? 1 : 0;
}

} // extern "C"
