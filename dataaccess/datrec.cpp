// Records: reading, moving, writing, counts and the record checksum.
#include "dataaccess/datcrc.h"
#include "dataaccess/datframe.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum AccessKind { ACCESS_MOVE = 'M', ACCESS_READ = 'R', ACCESS_WRITE = 'W' };

void checkValidAccess(dbstate *st, int kind, const char *action) {
    bool ok = false;
    switch (kind) {
    case ACCESS_MOVE:
        ok = true;
        break;
    case ACCESS_READ:
        ok = st->access == 'R' || st->access == 'U';
        break;
    case ACCESS_WRITE:
        ok = st->access == 'A' || st->access == 'U' || st->access == 'W';
        break;
    default:
        datAssertFail("datcore", 285, "CheckValidAccess called with 'access' %x", kind);
    }
    if (!ok) {
        datSetExtra(st, "Illegal attempt to %s for <%s> in mode %c", action, st->path, st->access);
        datRaise(st, 6);
    }
}

// The first record access fixes the set of fields.
void fixFieldSet(dbstate *st) {
    if (!(st->stateBits & DAT_ST_BEFOREFIRST))
        return;
    st->fixedFieldCount = (int32_t)st->fields.size();
    st->stateBits &= ~DAT_ST_DEFINABLE;
    if (st->fixedFieldCount == 0)
        datRaise(st, 24);
}

void gotRecord(dbstate *st) {
    st->stateBits |= DAT_ST_CURRENT;
    st->stateBits &= ~DAT_ST_BEFOREFIRST;
}

DatRaiseOutcome afterEndCheck(dbstate *st) {
    if (st->recordFlags & (DAT_RF_EOF | DAT_RF_BOF)) {
        st->stateBits &= ~DAT_ST_CURRENT;
        return DAT_RAISE_EOFJUMP;
    }
    return DAT_RAISE_NORMAL;
}

template <bool Raw>
int readRecord(db *h, char *buf, int len) {
    const char *action = Raw ? "RawReadLastRecord" : "ReadRecord";
    return (int)datFramed(
        h, action, reqSome(DAT_ST_TABLEOPEN),
        [&](dbstate *st) -> long {
            datActionLater(st, Raw ? DAT_PA_RAWREADLASTRECORD : DAT_PA_READRECORD, (long)st->recordNumber + 1);
            checkValidAccess(st, ACCESS_READ, action);
            fixFieldSet(st);
            if (st->recordFlags & DAT_RF_EOF)
                datRaise(st, 13);
            if (g_datRecordCap) {
                bool atCap = Raw ? st->recordNumber == g_datRecordCap : st->recordNumber >= g_datRecordCap - 1;
                if (atCap) {
                    st->recordFlags |= DAT_RF_EOF;
                    st->stateBits &= ~DAT_ST_CURRENT;
                }
            }
            if (Raw)
                st->module->ops->RawReadLastRecord(st, buf, len);
            else
                st->module->ops->ReadRecord(st);
            ++st->recordNumber;
            gotRecord(st);
            return 1;
        },
        [](dbstate *st, uint32_t &word) {
            if (word & DAT_SF_WARNING) {
                ++st->recordNumber;
                gotRecord(st);
            }
            return afterEndCheck(st);
        });
}

} // namespace

extern "C" {

int DAT_ReadRecord(db *h) { return readRecord<false>(h, nullptr, 0); }

int DAT_RawReadLastRecord(db *h, char *buf, int len) { return readRecord<true>(h, buf, len); }

// The operations of the module of an open table, for a hint; null when the
// table is not open. A hint has no frame, no status and raises nothing.
static const datmodops *hintOps(db *h) {
    if (!h || !h->state || !(h->state->stateBits & DAT_ST_TABLEOPEN) || !h->state->module)
        return nullptr;
    return h->state->module->ops;
}

void DAT_PrefetchRecord(db *h, long n) {
    const datmodops *ops = hintOps(h);
    if (ops && ops->PrefetchRecord)
        ops->PrefetchRecord(h->state, n);
}

void DAT_PrefetchPlace(db *h, long n) {
    const datmodops *ops = hintOps(h);
    if (ops && ops->PrefetchPlace)
        ops->PrefetchPlace(h->state, n);
}

int DAT_MoveToRecord(db *h, long n) {
    return (int)datFramed(
        h, "MoveToRecord", reqSome(DAT_ST_TABLEOPEN),
        [&](dbstate *st) -> long {
            datActionLater(st, DAT_PA_MOVETORECORD, n);
            checkValidAccess(st, ACCESS_MOVE, "MoveToRecord");
            fixFieldSet(st);
            // Past either end a step further stays there, and a step back
            // lands on the record at that end, whatever the kind of table.
            uint32_t atEnd = st->recordFlags & (DAT_RF_EOF | DAT_RF_BOF);
            if (atEnd && (n == DAT_MOVE_NEXT || n == DAT_MOVE_PREV)) {
                bool further = (n == DAT_MOVE_NEXT) == ((atEnd & DAT_RF_EOF) != 0);
                if (further)
                    datRaise(st, 13);
                n = n == DAT_MOVE_NEXT ? DAT_MOVE_FIRST : DAT_MOVE_LAST;
            }
            st->recordFlags &= ~(DAT_RF_EOF | DAT_RF_BOF);
            int32_t k = g_datRecordCap;
            if (k && n == DAT_MOVE_NEXT && st->recordNumber == k) {
                st->recordFlags |= DAT_RF_EOF;
                st->stateBits &= ~DAT_ST_CURRENT;
            }
            st->module->ops->MoveToRecord(st, n);
            if (k && n == DAT_MOVE_LAST && st->recordNumber > k)
                st->module->ops->MoveToRecord(st, k);
            if (k && n == DAT_MOVE_END && st->recordNumber > k + 1) {
                st->module->ops->MoveToRecord(st, k + 1);
                st->recordFlags |= DAT_RF_EOF;
                st->stateBits &= ~DAT_ST_CURRENT;
                return 1;
            }
            gotRecord(st);
            return 1;
        },
        [](dbstate *st, uint32_t &word) {
            if (word & DAT_SF_WARNING) {
                gotRecord(st);
                if (strcmp(st->ado.sqlState, "3349") == 0)
                    ++st->recordNumber;
            }
            return afterEndCheck(st);
        });
}

int DAT_IsEOF(db *h) {
    return (int)datFramed(h, "IsEOF", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datActionLater(st, DAT_PA_ISEOF, 0);
        return (st->recordFlags & DAT_RF_EOF) ? 1 : 0;
    });
}

int DAT_IsBOF(db *h) {
    return (int)datFramed(h, "IsBOF", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datActionLater(st, DAT_PA_ISBOF, 0);
        return (st->recordFlags & DAT_RF_BOF) ? 1 : 0;
    });
}

} // extern "C"

// Warnings after which the record has been written all the same.
static bool writtenAnyway(uint32_t word) {
    uint32_t code = word & 0x7FFFFFu;
    return (word & DAT_SF_WARNING) && (code == 1003 || code == 1009);
}

template <class Op>
static int writeRecord(db *h, const char *action, DatPendingAction pending, Op op) {
    return (int)datFramed(
        h, action, reqSome(DAT_ST_TABLEOPEN),
        [&](dbstate *st) -> long {
            datActionLater(st, pending, (long)st->recordNumber + 1);
            checkValidAccess(st, ACCESS_WRITE, action);
            datClaimForWriting(st);
            fixFieldSet(st);
            op(st);
            if (st->access != 'U')
                ++st->recordNumber;
            gotRecord(st);
            return 1;
        },
        [](dbstate *st, uint32_t &word) {
            if (writtenAnyway(word)) {
                if (st->access != 'U')
                    ++st->recordNumber;
                gotRecord(st);
            }
            return DAT_RAISE_NORMAL;
        });
}

extern "C" {

int DAT_WriteRecord(db *h) {
    return writeRecord(h, "WriteRecord", DAT_PA_WRITERECORD,
                       [](dbstate *st) { st->module->ops->WriteRecord(st); });
}

int DAT_WriteString(db *h, const char *text) {
    return writeRecord(h, "WriteString", DAT_PA_WRITESTRING,
                       [text](dbstate *st) { st->module->ops->WriteString(st, text ? text : ""); });
}

long DAT_GetRecordNumber(db *h) {
    // Asked for every record read and written: the action's text is made
    // only when wanted.
    return datFramed(h, "GetRecordNumber", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datActionLater(st, DAT_PA_GETRECORDNUMBER, 0);
        return st->recordNumber;
    });
}

int DAT_SetRecordNumber(db *h, long n) {
    return (int)datFramed(h, "SetRecordNumber", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datAction(st, "SetRecordNumber");
        st->recordNumber = (int32_t)n;
        return 1;
    });
}

long DAT_GetRecordNumberRegardless(db *h) {
    if (!h || !h->state)
        return 0;
    return h->state->recordNumber;
}

long DAT_GetRecordCount(db *h, int) {
    return datFramed(h, "GetRecordCount", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datAction(st, "GetRecordCount");
        if (st->module->ops->UpdateRecordCount)
            st->module->ops->UpdateRecordCount(st);
        if (g_datRecordCap && st->recordCount > g_datRecordCap)
            return g_datRecordCap;
        return st->recordCount;
    });
}

int DAT_ObtainTrueRecordCount(db *h, int32_t *count) {
    return (int)datFramed(h, "ObtainTrueRecordCount", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        datAction(st, "ObtainTrueRecordCount");
        int32_t dummy = 0;
        int r = st->module->ops->ObtainTrueRecordCount(st, count ? count : &dummy);
        if (g_datRecordCap && (uint32_t)r > (uint32_t)g_datRecordCap)
            r = g_datRecordCap;
        return r;
    });
}

unsigned long DAT_GetRecordCRC32(db *h) {
    return (unsigned long)datFramed(h, "GetRecordCRC32", reqSome(DAT_ST_TABLEOPEN), [&](dbstate *st) -> long {
        uint32_t crc = 0;
        // The checksum runs over the texts joined, so short texts are
        // gathered and summed in one go rather than one call per field.
        unsigned char joined[4096];
        size_t fill = 0;
        for (datfield *f : st->fields) {
            const char *text = nullptr;
            size_t n = 0;
            try {
                if (!datFieldText(st, f, &text, &n) || !text)
                    continue;
            } catch (const DatRaise &) {
                continue; // a variant without a text adds nothing
            }
#if defined(__SSE2__)
            // A short text lies in the field's own buffer, which can be read
            // whole: it is copied sixteen bytes at a time and looked at for
            // a NUL on the way, without a call for either.
            if (text == f->inlineText && n < sizeof f->inlineText) {
                size_t whole = (n + 15) & ~(size_t)15;
                if (fill + whole > sizeof joined) {
                    crc = datCrc32(crc, joined, fill);
                    fill = 0;
                }
                const __m128i zero = _mm_setzero_si128();
                size_t k = 0;
                for (; k < whole; k += 16) {
                    __m128i w = _mm_loadu_si128((const __m128i *)(text + k));
                    _mm_storeu_si128((__m128i *)(joined + fill + k), w);
                    if (unsigned z = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(w, zero))) {
                        k += (size_t)__builtin_ctz(z);
                        break;
                    }
                }
                fill += k < n ? k : n;
                continue;
            }
#endif
            n = strnlen(text, n); // a text ends at a NUL, as a copied one would
            if (fill + n > sizeof joined) {
                crc = datCrc32(crc, joined, fill);
                fill = 0;
            }
            if (n <= sizeof joined) {
                memcpy(joined + fill, text, n);
                fill += n;
            } else {
                crc = datCrc32(crc, text, n);
            }
        }
        if (fill)
            crc = datCrc32(crc, joined, fill);
        return (long)crc;
    });
}

void DAT_SetLimitDat(long cap) { g_datRecordCap = (int32_t)cap; }

} // extern "C"
