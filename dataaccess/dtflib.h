/* Delimited text record library: one file per control block. */
#ifndef DTFLIB_H
#define DTFLIB_H

#include "dataaccess/twkdat32.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PCACHE_control;

typedef struct DTF_control {
    int file;           /* -1 when none is open */
    int64_t fileSize;   /* size when opened (grows with writes) */
    char mode;          /* 'r', 'w' or 'a' */
    char path[4096];
    struct PCACHE_control *index; /* record offsets, in a nameless file */
    char delimiter;
    char quote;
    uint16_t fieldCount; /* 0: the first line decides */
    char lineEnd1, lineEnd2;
    uint8_t lineEndLength;
    uint32_t currentRecord; /* 0-based number of the next record to read */
    uint32_t recordLength, recordCapacity;
    char *record;
    int indexing;
    uint32_t indexCount;
    char *readAhead;
    uint32_t readAheadFill, readAheadPos;
    int needLineEnd; /* append: the file's last line has no line end yet */
    int endFound;    /* append: the file's end was found anew at the first write */
    int64_t blankEnd; /* a file of nothing but one line end (after its mark) is an empty
                       * one: its size, the line end dropped at the first write; else 0 */
    char *writeBuf;  /* records written but not yet handed to the file */
    uint32_t writeFill;
    int64_t writeAt; /* file offset of writeBuf[0] */
    int writeError;  /* a failed write-out: every later write and the close report it */
    int writeErrno;  /* and the system's reason for it */
    int64_t writebackTo; /* the file's bytes before this are on their way to the disk */
    /* Indexed reading of a file opened for reading: records read in order
     * come from a window of the file, filled by one read call for many
     * records; records reached out of order come from a read-only map of the
     * whole file when it is small enough to map, else by one read each. */
    char *window;
    uint32_t windowFill;
    int64_t windowAt;      /* file offset of window[0] */
    uint32_t nextInOrder;  /* the record after the last one read */
    const char *map;       /* made at the first read out of order; null when none */
    int64_t mapLength;
    int mapTried;
    /* The index's entries, straight from its file, once a file opened for
     * reading is indexed: a look-up is then one load.  Null when the index
     * may still change or could not be given so. */
    const unsigned char *indexEntries;
    /* The byte-order mark the file starts with (DTF_MARK_...).  A UTF-8 mark
     * is skipped: the first record starts after it.  A file with a UTF-16
     * mark is not examined further: its text is not 8-bit. */
    int textMark;
    /* An index built as the records are read in order (dtfIndexAsRead):
     * it holds the records whose ends were found so far and grows as far as
     * a read or a move needs; it is whole once the scan reaches its limit,
     * the file's size when the index began, and is then the index
     * DTF_Index would have built at that moment. */
    int indexGrowing;
    struct DTF_indexscan {
        int64_t at;     /* the next byte to scan */
        int64_t start;  /* where the record being scanned starts */
        int64_t limit;  /* where the scan ends */
        uint8_t inQuotes, quoteLast, fieldStart; /* inside the record being scanned */
        uint8_t pairOpen; /* the bytes scanned end with the first byte of the line-end pair */
        uint8_t ended;    /* the bytes scanned end with a line end */
        uint8_t any;      /* any byte was scanned */
        uint8_t tailIsRecord; /* a last line without a line end is a record */
        int failure, failureErrno; /* the scan failed: every later step fails so */
    } scan;
} DTF_control;

enum { DTF_MARK_NONE = 0, DTF_MARK_UTF8 = 1, DTF_MARK_UTF16LE = 2, DTF_MARK_UTF16BE = 3 };

/* Result codes shared by the record libraries */
enum {
    DTF_OK = 0,
    DTF_ENONAME = 11,
    DTF_EOPENREAD = 15,
    DTF_EFIELDSIZE = 16,
    DTF_EOPENWRITE = 17,
    DTF_ESHORTWRITE = 19,
    DTF_EOF = 20,
    DTF_EFIRST = 21,
    DTF_ESEEK = 25,
    DTF_ENOREAD = 27,
    DTF_ENOWRITE = 28,
    DTF_ENEEDINDEX = 29,
    DTF_ENOMEM = 30,
    DTF_ELINELONG = 35,
    DTF_EFEWFIELDS = 70,
    DTF_EIDXCREATE = 80,
    DTF_EIDXSTORE = 81,
    DTF_EIDXDAMAGED = 82,
    DTF_ENOFILE = 100,
    DTF_ENOBLOCK = 112,
    DTF_EHEADERSIZE = 130,
    DTF_ERANGE = 131,
    DTF_ENOINDEX = 170,
    DTF_EIDXNOTOPEN = 171,
    DTF_EIDXNOFILE = 172,
    DTF_EIDXREAD = 173,
    DTF_EIDXWRITE = 174,
    DTF_EDECODE = 200
};

DATAPI DTF_control *DTF_AllocateGDB(void);
DATAPI void DTF_ReleaseGDB(DTF_control *c);
DATAPI int DTF_OpenNoIndex(DTF_control *c, const char *path, int readFirst, char *header, int headerLength);
DATAPI int DTF_Open(DTF_control *c, const char *path);
DATAPI int DTF_Index(DTF_control *c);
/* Closes the file and resets the block; 0, or 19 when records could not all
 * be written out (then or earlier): the file then ends at its last whole
 * record. */
DATAPI int DTF_Close(DTF_control *c);
DATAPI int DTF_Read(DTF_control *c);
DATAPI int DTF_Write(DTF_control *c);
DATAPI int DTF_GetField(DTF_control *c, unsigned long n, char *buf, int len, int *quoted);
DATAPI int DTF_InterpretField(DTF_control *c, const char *record, int recordLength, unsigned long n, char *buf,
                              int len, int *quoted);
DATAPI void DTF_DeleteFields(DTF_control *c);
DATAPI int DTF_PutField(DTF_control *c, const char *text, unsigned long len);
DATAPI int DTF_MoveToRecord(DTF_control *c, unsigned long n);
DATAPI int DTF_RecordNumber(DTF_control *c, int64_t *out);
DATAPI int DTF_SeekPrevRecord(DTF_control *c);
DATAPI int DTF_MoveToEOF(DTF_control *c);
DATAPI char *DTF_Version(char *buf);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dtf {

// Field walking by the format's rules.  Gives the text of the field that
// starts at pos, and where the next field starts (npos when none).
struct FieldSpan {
    size_t start, length, next;
    bool quoted;
};
constexpr size_t npos = (size_t)-1;

__attribute__((always_inline)) inline FieldSpan spanAt(const char *rec, size_t len, size_t pos, char delim, char quote) {
    FieldSpan f{pos, 0, npos, false};
    if (pos < len && rec[pos] == quote) {
        f.quoted = true;
        f.start = pos + 1;
        for (size_t j = pos + 1; j < len; ++j) {
            if (rec[j] != quote)
                continue;
            // A doubled quote is data, also before the delimiter: only a
            // single one closes the field.
            if (j + 1 < len && rec[j + 1] == quote) {
                ++j;
                continue;
            }
            if (j + 1 == len) {
                f.length = j - f.start;
                return f;
            }
            if (rec[j + 1] == delim) {
                f.length = j - f.start;
                f.next = j + 2;
                return f;
            }
        }
        f.length = len - f.start; // never closed: runs to the end
        return f;
    }
    // Fields are short, so a library search costs more than it saves; the
    // text is searched eight bytes at a time, the rest byte by byte.
    size_t j = pos;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t pattern = ones * (unsigned char)delim;
    while (j + 8 <= len) {
        uint64_t w;
        memcpy(&w, rec + j, 8);
        uint64_t x = w ^ pattern; // a zero byte where the delimiter is
        uint64_t hit = (x - ones) & ~x & highs;
        if (hit) {
            j += (size_t)__builtin_ctzll(hit) >> 3; // the lowest marked byte is it
            break;
        }
        j += 8;
    }
#endif
    while (j < len && rec[j] != delim)
        ++j;
    f.length = j - pos;
    if (j < len)
        f.next = j + 1;
    return f;
}

// How a text reads back when it is written between quotes as it stands.
// Whole: every quote in it is one of a doubled pair, so this library reads
// the text back and a spreadsheet reads it with each pair as one quote, as
// it reads any file it wrote itself.  Stray: a single quote stands before
// other text; this library keeps it as data, a spreadsheet ends the quoted
// part there.  Breaks: a single quote before the delimiter, a CR or an LF,
// or at the text's end (where it pairs with the closing quote) ends the
// field or the record early, or lets it run on.
enum class QuotedFit { Whole, Stray, Breaks };
struct QuotedCheck {
    QuotedFit fit;
    bool beforeLineEnd; // Breaks: a single quote stands before a CR or LF
};
inline QuotedCheck quotedFit(const char *text, size_t n, char delim, char quote) {
    QuotedCheck r{QuotedFit::Whole, false};
    for (size_t k = 0; k < n; ++k) {
        if (text[k] != quote)
            continue;
        if (k + 1 < n && text[k + 1] == quote) {
            ++k;
            continue;
        }
        char next = k + 1 < n ? text[k + 1] : delim;
        if (next == delim || next == '\r' || next == '\n') {
            r.fit = QuotedFit::Breaks;
            r.beforeLineEnd = next != delim;
            return r;
        }
        r.fit = QuotedFit::Stray;
    }
    return r;
}

// A record without a quote or a NUL, of at most kPlainMax bytes, splits at
// every delimiter: one wide pass marks them all (bit i of masks[i / 64] for
// byte i), so that each field's end is then found without looking at its
// bytes again.  False for any other record, which is walked by spanAt.  The
// pass reads whole 64-byte blocks: `capacity` is the record buffer's size,
// and the bytes after the record are masked off.
constexpr size_t kPlainMax = 256;
inline bool plainDelimiters(const char *rec, size_t len, size_t capacity, char delim, char quote,
                            uint64_t masks[kPlainMax / 64]) {
#if defined(__SSE2__)
    size_t blocks = (len + 63) / 64;
    if (len > kPlainMax || blocks * 64 > capacity || delim == quote || delim == '\0')
        return false;
    const __m128i vd = _mm_set1_epi8(delim), vq = _mm_set1_epi8(quote), vz = _mm_setzero_si128();
    for (size_t b = 0; b < blocks; ++b) {
        uint64_t d = 0, other = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i w = _mm_loadu_si128((const __m128i *)(rec + b * 64 + (size_t)k * 16));
            d |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(w, vd)) << (k * 16);
            other |= (uint64_t)(unsigned)_mm_movemask_epi8(
                         _mm_or_si128(_mm_cmpeq_epi8(w, vq), _mm_cmpeq_epi8(w, vz)))
                     << (k * 16);
        }
        size_t rest = len - b * 64;
        if (rest < 64) {
            uint64_t keep = ((uint64_t)1 << rest) - 1;
            d &= keep;
            other &= keep;
        }
        if (other)
            return false;
        masks[b] = d;
    }
    return true;
#else
    (void)rec, (void)len, (void)capacity, (void)delim, (void)quote, (void)masks;
    return false;
#endif
}

// Whether any of the four bytes a, b, c, d is among the n bytes at text.
// Values are written by the million and almost never hold a delimiter,
// quote or line end: sixteen bytes are compared with all four at once,
// where a search per byte value would walk the text four times.
__attribute__((always_inline)) inline bool anyOf(const char *text, size_t n, char a, char b, char c, char d) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    auto hits = [&](__m128i w) {
        __m128i x = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                                 _mm_or_si128(_mm_cmpeq_epi8(w, vc), _mm_cmpeq_epi8(w, vd)));
        return (unsigned)_mm_movemask_epi8(x);
    };
    if (n < 16) {
        // Copied, so that nothing past the value is read; the bytes after
        // it are masked off.
        char part[16] = {};
        memcpy(part, text, n);
        return (hits(_mm_loadu_si128((const __m128i *)part)) & ((1u << n) - 1)) != 0;
    }
    size_t j = 0;
    for (; j + 16 <= n; j += 16)
        if (hits(_mm_loadu_si128((const __m128i *)(text + j))))
            return true;
    // The last bytes as the sixteen that end the value.
    return j < n && hits(_mm_loadu_si128((const __m128i *)(text + n - 16))) != 0;
#else
    for (size_t j = 0; j < n; ++j) {
        char ch = text[j];
        if (ch == a || ch == b || ch == c || ch == d)
            return true;
    }
    return false;
#endif
}

// anyOf for a text whose buffer can be read in whole sixteen-byte steps
// past its n bytes (a field's own buffer), which also copies the text to
// `to` on the way, in the same steps: `to` must be writable up to the step
// that holds the last byte.  No call, and each byte is loaded once.
__attribute__((always_inline)) inline bool copyAnyOfPadded(char *to, const char *text, size_t n, char a, char b,
                                                           char c, char d) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    unsigned any = 0;
    for (size_t j = 0; j < n; j += 16) {
        __m128i w = _mm_loadu_si128((const __m128i *)(text + j));
        _mm_storeu_si128((__m128i *)(to + j), w);
        __m128i x = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                                 _mm_or_si128(_mm_cmpeq_epi8(w, vc), _mm_cmpeq_epi8(w, vd)));
        unsigned hit = (unsigned)_mm_movemask_epi8(x);
        if (n - j < 16)
            hit &= (1u << (n - j)) - 1;
        any |= hit;
    }
    return any != 0;
#else
    for (size_t k = 0; k < n; k += 16)
        memcpy(to + k, text + k, 16);
    return anyOf(text, n, a, b, c, d);
#endif
}

} // namespace dtf

// Walks the fields of the current record in order, with the results that
// DTF_GetField would give for field 0, 1, 2, ... but in one pass over the
// record: text points into the record buffer (not terminated), *length is
// the whole field's length.  Returns 0, DTF_ERANGE, DTF_EFEWFIELDS or
// DTF_ENOFILE as DTF_GetField does.
struct DtfFieldWalk {
    unsigned long index = 0; // the field the next call gives
    size_t next = 0;         // where it starts; dtf::npos when the record ended
};

__attribute__((always_inline)) inline int dtfNextField(const DTF_control *c, DtfFieldWalk *w, const char **text, size_t *length, int *quoted) {
    if (!c->record)
        return DTF_ENOFILE;
    unsigned long n = w->index++;
    if (n > c->fieldCount)
        return DTF_ERANGE;
    if (w->next == dtf::npos)
        return DTF_EFEWFIELDS;
    dtf::FieldSpan f = dtf::spanAt(c->record, c->recordLength, w->next, c->delimiter, c->quote);
    w->next = f.next;
    *text = c->record + f.start;
    *length = f.length;
    *quoted = f.quoted ? 1 : 0;
    return 0;
}

// Building a record without giving back its buffer each time: begin, then
// make room and place each field (the first without a delimiter before it),
// optionally enclosed in double quotes, and set the record's length: what
// DTF_DeleteFields and DTF_PutField would build.
void dtfBeginRecord(DTF_control *c);
// Room for a record of n characters and the line end after them: 0 or
// DTF_ENOMEM.
int dtfReserveRecord(DTF_control *c, size_t n);
// DTF_MoveToRecord for a move that a DTF_Read follows at once: with the
// index, the file position is left alone (reads go by the record's offset).
int dtfMoveForRead(DTF_control *c, unsigned long n);

// Begins the index of a file opened for reading without scanning it: the
// scan goes on as reads and moves reach further, record by record in the
// reads' own window of the file, so that a file read in order is read once.
// What it indexes is the file as it is now. A file not opened for reading,
// or not indexed, is indexed as DTF_Index does. 0 or DTF_Index's failures.
int dtfIndexAsRead(DTF_control *c);
// Makes an index begun by dtfIndexAsRead whole; nothing for any other.
int dtfIndexWhole(DTF_control *c);

// A hint that record n is read out of order soon: its text is asked of the
// memory ahead, so that the read finds it at hand.  Does nothing when the
// record is not reached through the map.
void dtfPrefetchRecord(DTF_control *c, unsigned long n);

// Whether the open file's last record opens a quote it never closes, so
// that a record added after it would be read as part of it: 0 with
// *inside set, or DTF_EOPENREAD when the file cannot be read.  The file
// position stays where it was.
int dtfEndsInsideQuotes(DTF_control *c, int *inside);

// A hint that dtfPrefetchRecord(c, n) follows a little later: the index
// entries that give record n's place are asked of the memory ahead, so that
// it finds them at hand rather than waiting for them.
void dtfPrefetchEntry(DTF_control *c, unsigned long n);

// Hands records still held in the write buffer to the file: 0, or 19 when
// the file refused them (errno tells why).  A refusal is kept: the file is
// cut back to the records it held before the buffer, those records leave the
// index, and every later write and the close fail with 19.
int dtfFlushWrites(DTF_control *c);
#endif

#endif
