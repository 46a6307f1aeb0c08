// Single records of the merge sort: reading the three input kinds, cutting
// and comparing keys, writing the output and handling duplicates.
#include "engine/sortint.h"
#include "engine/sortpack.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twksort {

// With SORT_OPT_CHARMODE at 1, CompareKeys maps its cut keys through this table and WriteHeld maps
// the output bytes; the records in memory stay untranslated.
const unsigned char kAsciiToEbcdic[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x9F,
    0x10, 0x11, 0x12, 0x13, 0xB6, 0xB5, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
    0x68, 0xDC, 0x51, 0x42, 0x43, 0x44, 0x47, 0x48, 0x52, 0x53, 0x54, 0x57, 0x56, 0x58, 0x63, 0x67,
    0x71, 0x9C, 0x9E, 0xCB, 0xCC, 0xCD, 0xDB, 0xDD, 0xDF, 0xEC, 0xFC, 0xB0, 0xB1, 0xB2, 0x3E, 0xB4,
    0x45, 0x55, 0xCE, 0xDE, 0x49, 0x69, 0x9A, 0x9B, 0xAB, 0x0F, 0xBA, 0xB8, 0xB7, 0xAA, 0x8A, 0x8B,
    0x3C, 0x3D, 0x62, 0x4F, 0x64, 0x65, 0x66, 0x20, 0x21, 0x22, 0x70, 0x23, 0x72, 0x73, 0x74, 0xBE,
    0x76, 0x77, 0x78, 0x80, 0x24, 0x15, 0x8C, 0x8D, 0x8E, 0x41, 0x06, 0x17, 0x28, 0x29, 0x9D, 0x2A,
    0x2B, 0x2C, 0x09, 0x0A, 0xAC, 0x4A, 0xAE, 0xAF, 0x1B, 0x30, 0x31, 0xFA, 0x1A, 0x33, 0x34, 0x35,
    0x36, 0x59, 0x08, 0x38, 0xBC, 0x39, 0xA0, 0xBF, 0xCA, 0x3A, 0xFE, 0x3B, 0x04, 0xCF, 0xDA, 0x14,
    0xE1, 0x8F, 0x46, 0x75, 0xFD, 0xEB, 0xEE, 0xED, 0x90, 0xEF, 0xB3, 0xFB, 0xB9, 0xEA, 0xBB, 0xFF,
};

const unsigned char kEbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0xEC, 0x09, 0xCA, 0x7F, 0xE2, 0xD2, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xA9,
    0x10, 0x11, 0x12, 0x13, 0xEF, 0xC5, 0x08, 0xCB, 0x18, 0x19, 0xDC, 0xD8, 0x1C, 0x1D, 0x1E, 0x1F,
    0xB7, 0xB8, 0xB9, 0xBB, 0xC4, 0x0A, 0x17, 0x1B, 0xCC, 0xCD, 0xCF, 0xD0, 0xD1, 0x05, 0x06, 0x07,
    0xD9, 0xDA, 0x16, 0xDD, 0xDE, 0xDF, 0xE0, 0x04, 0xE3, 0xE5, 0xE9, 0xEB, 0xB0, 0xB1, 0x9E, 0x1A,
    0x20, 0xC9, 0x83, 0x84, 0x85, 0xA0, 0xF2, 0x86, 0x87, 0xA4, 0xD5, 0x2E, 0x3C, 0x28, 0x2B, 0xB3,
    0x26, 0x82, 0x88, 0x89, 0x8A, 0xA1, 0x8C, 0x8B, 0x8D, 0xE1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xB2, 0x8E, 0xB4, 0xB5, 0xB6, 0x8F, 0x80, 0xA5, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0x90, 0xBC, 0xBD, 0xBE, 0xF3, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAE, 0xAF, 0xC6, 0xC7, 0xC8, 0xF1,
    0xF8, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xA6, 0xA7, 0x91, 0xCE, 0x92, 0x0F,
    0xE6, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xAD, 0xA8, 0xD4, 0x5B, 0xD6, 0xD7,
    0x9B, 0x9C, 0x9D, 0xFA, 0x9F, 0x15, 0x14, 0xAC, 0xAB, 0xFC, 0xAA, 0xFE, 0xE4, 0x5D, 0xBF, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0x93, 0x94, 0x95, 0xA2, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0x96, 0x81, 0x97, 0xA3, 0x98,
    0x5C, 0xF0, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xFD, 0xF5, 0x99, 0xF7, 0xF6, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xDB, 0xFB, 0x9A, 0xF4, 0xEA, 0xFF,
};

namespace {

const size_t kReadBuffer = 256 * 1024;
const size_t kOutStreamBuffer = 64 * 1024;

// While this is true, a record's data holds the packed bytes and plain the unpacked ones;
// otherwise data is the record itself.
inline bool Packing(const SORT_Context *c) { return c->options[SORT_OPT_PACK] != 0; }

inline unsigned char Upper(unsigned char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<unsigned char>(ch - 32) : ch;
}

// Makes room for n bytes and keeps what the buffer held. Callers pass at least 1, so the buffer
// exists even for an empty record. If realloc fails, buf and cap still describe the old block,
// which the record goes on owning.
void Grow(unsigned char *&buf, uint32_t &cap, size_t n)
{
    if (n <= cap && buf != nullptr)
        return;
    // Rounded up to a multiple of 32: 33 gives (33 + 31) & ~31 = 64.
    size_t want = (n + 31) & ~static_cast<size_t>(31);
    void *p = realloc(buf, want);
    if (p == nullptr)
        throw std::bad_alloc();
    buf = static_cast<unsigned char *>(p);
    cap = static_cast<uint32_t>(want);
}

// Compares a key in place, the shorter side padded with spaces.
int DirectCompare(const Key &k, const unsigned char *a, int na,
                  const unsigned char *b, int nb)
{
    // Serves keys that PrepareKeys marked direct, so start is 0 or more and the type is not 'I'.
    // Types other than 'C' are compared with letters folded to upper case.
    int s = k.start;
    int n = k.length;
    int la = na - s;
    // The part of the key the record really holds. With start 10 and length 5, a record of 12
    // bytes gives 2 and one of 8 bytes gives 0.
    la = la < 0 ? 0 : la > n ? n : la;
    int lb = nb - s;
    lb = lb < 0 ? 0 : lb > n ? n : lb;
    int m = la < lb ? la : lb;
    const unsigned char *pa = a + s;
    const unsigned char *pb = b + s;
    if (k.type == 'C')
        return CompareChars(pa, la, pb, lb, m);
    for (int i = 0; i < m; ++i) {
        unsigned char x = Upper(pa[i]);
        unsigned char y = Upper(pb[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // The common bytes matched, so the longer side's rest is weighed against the spaces that pad
    // the other. "AB" followed by a tab sorts before "AB", since a tab is below a space.
    for (int i = m; i < la; ++i) {
        unsigned char x = Upper(pa[i]);
        if (x != ' ')
            return x < ' ' ? -1 : 1;
    }
    for (int i = m; i < lb; ++i) {
        unsigned char y = Upper(pb[i]);
        if (y != ' ')
            return y < ' ' ? 1 : -1;
    }
    return 0;
}

// Places k bytes into a key of the given width: at the left for character
// keys, at the right for integer keys.
void Place(const Key &k, unsigned char *key, int width, const unsigned char *from,
           int count)
{
    // CutKey has filled the key beforehand, so a zero or negative count leaves just the fill.
    // CutAt relies on this when a record ends before the key starts.
    if (count <= 0)
        return;
    if (count > width)
        count = width;
    // Right alignment over a fill of '0' makes byte order agree with number order: in width 5, 42
    // becomes 00042 and sorts before 00107.
    if (k.type == 'I')
        memcpy(key + width - count, from, static_cast<size_t>(count));
    else
        memcpy(key, from, static_cast<size_t>(count));
}

int CutAt(const Key &k, int s, int n, const unsigned char *rec, int r,
          unsigned char *key)
{
    if (r >= s + n) {
        int count = n;
        // An integer key ends at its first space, so "42" and three spaces in a field of five
        // count as two digits and Place gives 00042.
        if (k.type == 'I') {
            const void *sp = memchr(rec + s, ' ', static_cast<size_t>(n));
            if (sp != nullptr)
                count = static_cast<int>(static_cast<const unsigned char *>(sp) - (rec + s));
        }
        Place(k, key, n, rec + s, count);
    } else {
        Place(k, key, n, rec + s, r - s);
    }
    return n;
}

void WriteLine(SORT_Context *c, const char *text, size_t n)
{
    if (c->dupeFile != nullptr && n > 0)
        fwrite(text, 1, n, c->dupeFile);
}

}  // namespace

// ---- records ---------------------------------------------------------------

void RecInit(Record &r)
{
    // Drops pointers without freeing them, so it suits a record that owns no buffers yet or, as in
    // RecFree, one whose buffers were just freed.
    memset(&r, 0, sizeof r);
}

void RecFree(Record &r)
{
    free(r.data);
    free(r.plain);
    RecInit(r);
}

// Marks the unpacked copy stale, so RecSetPlain has to come after this call, not before it. bytes
// must not lie in r.data, which Grow may move, and n must fit the 16-bit length. seq is left
// alone.
void RecSet(Record &r, const unsigned char *bytes, size_t n)
{
    Grow(r.data, r.cap, n == 0 ? 1 : n);
    if (n > 0)
        memcpy(r.data, bytes, n);
    r.len = static_cast<uint16_t>(n);
    r.plainCurrent = false;
}

void RecSetPlain(Record &r, const unsigned char *bytes, size_t n)
{
    Grow(r.plain, r.plainCap, n == 0 ? 1 : n);
    if (n > 0)
        memcpy(r.plain, bytes, n);
    r.plainLen = static_cast<uint16_t>(n);
    r.plainCurrent = true;
}

// Leaves len as it was: the caller fills the bytes and sets the length.
void RecReserve(Record &r, size_t n)
{
    Grow(r.data, r.cap, n == 0 ? 1 : n);
    r.plainCurrent = false;
}

// Copies into buffers that to owns, so both records can change or be freed apart. RecSet clears
// plainCurrent, hence the unpacked copy goes over second.
void RecCopy(Record &to, const Record &from)
{
    RecSet(to, from.data, from.len);
    to.seq = from.seq;
    if (from.plainCurrent)
        RecSetPlain(to, from.plain, from.plainLen);
}

// Unpacks on first use and keeps the result in the record for later calls. The returned pointer is
// the record's own buffer and holds until the record is next changed or freed.
const unsigned char *UnpackedPlain(Record &r, int &n)
{
    if (!r.plainCurrent) {
        unsigned char tmp[kMaxRecord];
        int len = UTIL_UnpackRecord(r.data, r.len, tmp, kMaxRecord);
        // Every packed record was checked when it was read.
        RecSetPlain(r, tmp, static_cast<size_t>(len < 0 ? 0 : len));
    }
    n = r.plainLen;
    return r.plain;
}

// ---- the input reader ------------------------------------------------------

bool Reader::Open(const char *path)
{
    // Close first, so opening a reader that is still open leaks neither its descriptor nor its
    // buffer. On failure errno tells the caller why.
    Close();
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (buf == nullptr) {
        buf = static_cast<unsigned char *>(malloc(kReadBuffer));
        if (buf == nullptr) {
            ::close(fd);
            fd = -1;
            // Set after ::close, which may change errno.
            errno = ENOMEM;
            return false;
        }
    }
    pos = end = 0;
    eof = false;
    error = 0;
    return true;
}

// May be called on a reader that is not open. Pointers that ReadRaw returned into buf die here,
// while eof and error are left standing.
void Reader::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    free(buf);
    buf = nullptr;
    pos = end = 0;
}

// Overwrites buf from its start, so call it when pos has reached end. False means end of input or
// failure, and error tells which. A failure sets eof too, so no further read is tried.
bool Reader::Fill()
{
    if (eof || fd < 0)
        return false;
    for (;;) {
        ssize_t got = ::read(fd, buf, kReadBuffer);
        if (got > 0) {
            pos = 0;
            end = static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        eof = true;
        return false;
    }
}

// Joins pieces across refills, so a record may straddle two buffers. Fewer than n bytes come back
// just when the input ended or failed, so callers look at error before judging the count.
size_t Reader::Read(unsigned char *to, size_t n)
{
    size_t done = 0;
    while (done < n) {
        if (pos >= end && !Fill())
            break;
        size_t take = end - pos;
        if (take > n - done)
            take = n - done;
        memcpy(to + done, buf + pos, take);
        pos += take;
        done += take;
    }
    return done;
}

// ---- keys ------------------------------------------------------------------

void PrepareKeys(SORT_Context *c)
{
    size_t widest = 0;
    c->directKeys = true;
    for (Key &k : c->keys) {
        // start picks the kind of key, and the widths match CutKey's limits: 100 bytes for a
        // separated field, 99 triples or 297 bytes for counted text.
        if (k.start >= 0 || k.start == -1)
            k.width = k.length;
        else if (k.start == -2)
            k.width = 100;
        else
            k.width = 297;
        // Direct keys are compared inside the records. Keys that must be searched for, aligned as
        // integers or translated go through CutKey.
        k.direct = k.start >= 0 && k.type != 'I' && c->options[SORT_OPT_CHARMODE] != 1;
        if (!k.direct)
            c->directKeys = false;
        if (static_cast<size_t>(k.width) > widest)
            widest = static_cast<size_t>(k.width);
    }
    // KeyWordPadded's word can stand in for the first key if that key is compared as it lies in
    // the record. The two options rule this out, because CompareKeys may then answer from sequence
    // numbers, which no key prefix shows.
    c->usePrefix = !c->keys.empty() && c->keys[0].direct && c->keys[0].type == 'C' &&
                   c->options[SORT_OPT_FIRST_FIXED] == 0 &&
                   c->options[SORT_OPT_KEEP_ORDER] == 0;
    c->prefixDescending = !c->keys.empty() && c->keys[0].order == 'D';
    c->simpleKey = c->usePrefix && c->keys.size() == 1 && !Packing(c);
    c->keyBufA.assign(widest + 1, 0);
    c->keyBufB.assign(widest + 1, 0);
}

// Writes k.width bytes and returns that width, so two cut keys can be compared with one length. A
// start of 0 or more is a fixed position, -1 text to search for, -2 a separated field, anything
// else counted text. Paths that find nothing leave the key at its fill.
int CutKey(SORT_Context * /*c*/, const Key &k, const unsigned char *rec, int r,
           unsigned char *key)
{
    int width = k.width;
    memset(key, k.type == 'I' ? '0' : ' ', static_cast<size_t>(width));
    if (k.start >= 0)
        return CutAt(k, k.start, k.length, rec, r, key);

    if (k.start == -1) {
        int t = static_cast<int>(k.text.size());
        int n = k.length;
        if (r < t + n - 1)
            return CutAt(k, 0, n, rec, r, key);
        // The first match wins, letter case ignored, and the bound keeps the whole key inside the
        // record. With text "ID=" and length 4, "xxID=0042" matches at i = 2 (2 + 3 + 4 = 9) and
        // gives 0042.
        for (int i = 0; i + t + n <= r; ++i) {
            if (t == 0 || strncasecmp(reinterpret_cast<const char *>(rec + i),
                                      k.text.c_str(), static_cast<size_t>(t)) == 0) {
                Place(k, key, width, rec + i + t, n);
                break;
            }
        }
        return width;
    }

    // Here k.length is a field number counted from 1. Quotes are dropped and a separator between
    // them is data: with ',' and field 2, the record "a,b",c gives c.
    if (k.start == -2) {
        char sep = k.text.empty() ? '\0' : k.text[0];
        int field = 1;
        bool quoted = false;
        unsigned char got[100];
        int count = 0;
        for (int i = 0; i < r; ++i) {
            unsigned char ch = rec[i];
            if (ch == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && ch == static_cast<unsigned char>(sep)) {
                if (field == k.length)
                    break;
                ++field;
                continue;
            }
            if (field == k.length && count < 100)
                got[count++] = ch;
        }
        Place(k, key, width, got, count);
        return width;
    }

    // Counted text: two digits at n+1 and n+2 give the number of triples
    // that follow at n+3.
    int n = k.length;
    if (r < n + 3)
        return width;
    int count = 0;
    if (isdigit(rec[n + 1])) {
        count = rec[n + 1] - '0';
        if (isdigit(rec[n + 2]))
            count = count * 10 + (rec[n + 2] - '0');
    }
    int p = n + 3;
    // The count, the key width and the bytes left in the record all limit the text. With n = 4, a
    // count of 2 and 10 bytes in the record, p is 7, so 6 becomes 3.
    int limit = 3 * count;
    if (limit > 297)
        limit = 297;
    if (limit > r - p)
        limit = r - p;
    int k2 = 0;
    while (k2 < limit && rec[p + k2] != ' ' && rec[p + k2] != '\0')
        ++k2;
    Place(k, key, width, rec + p, k2);
    return width;
}

// Puts the first of eight key bytes highest, so comparing two words as unsigned numbers orders
// them like their bytes. A key of length 2 holding AB gives 0x4142000000000000 when from is 0. The
// first key needs a start of 0 or more, as usePrefix ensures.
uint64_t KeyWordPadded(SORT_Context *c, Record &r, int from)
{
    const Key &k = c->keys[0];
    int n;
    const unsigned char *p = Plain(c, r, n);
    uint64_t v = 0;
    for (int i = from; i < from + 8; ++i) {
        unsigned char b = 0;  // past the key: equal for every record
        if (i < k.length)
            b = k.start + i < n ? p[k.start + i] : ' ';
        v = (v << 8) | b;
    }
    return v;
}

// The first key that differs decides. With equalIsZero, equal keys give 0, which Emit uses to find
// duplicates; without it, sequence numbers settle ties.
int CompareKeys(SORT_Context *c, Record &a, Record &b, bool equalIsZero)
{
    // ReadRecord numbers records from 1, so this keeps the first record read in front, whatever
    // its key holds.
    if (c->options[SORT_OPT_FIRST_FIXED] != 0 && (a.seq == 1 || b.seq == 1))
        return SeqDiff(a, b);
    int na, nb;
    const unsigned char *pa = Plain(c, a, na);
    const unsigned char *pb = Plain(c, b, nb);
    int r = 0;
    for (const Key &k : c->keys) {
        if (k.direct) {
            r = DirectCompare(k, pa, na, pb, nb);
        } else {
            unsigned char *ka = c->keyBufA.data();
            unsigned char *kb = c->keyBufB.data();
            int w = CutKey(c, k, pa, na, ka);
            CutKey(c, k, pb, nb, kb);
            if (c->options[SORT_OPT_CHARMODE] == 1) {
                for (int i = 0; i < w; ++i) {
                    ka[i] = kAsciiToEbcdic[ka[i]];
                    kb[i] = kAsciiToEbcdic[kb[i]];
                }
            }
            r = 0;
            if (k.type == 'X') {
                for (int i = 0; i < w && r == 0; ++i) {
                    unsigned char x = Upper(ka[i]);
                    unsigned char y = Upper(kb[i]);
                    if (x != y)
                        r = x < y ? -1 : 1;
                }
            } else if (w > 0) {
                r = Sign(memcmp(ka, kb, static_cast<size_t>(w)));
            }
        }
        if (r != 0) {
            if (k.order == 'D')
                r = -r;
            break;
        }
    }
    // With SORT_OPT_KEEP_ORDER, unequal records stay in reading order, but equal keys still reach
    // the line below, so neighbouring duplicates can be found.
    if (r != 0)
        return c->options[SORT_OPT_KEEP_ORDER] != 0 ? SeqDiff(a, b) : r;
    return equalIsZero ? 0 : SeqDiff(a, b);
}

// ---- reading ---------------------------------------------------------------

void CleanRecord(unsigned char *rec, int n)
{
    // Each byte of 0x80 or more is replaced by one below it, so the length stays and
    // UTIL_PackRecord accepts the result.
    for (int i = 0; i < n; ++i) {
        unsigned char ch = rec[i];
        if (ch >= 0x80) {
            if (ch == 0x91)
                ch = '\'';
            else if (ch == 0xA8 || (ch >= 0xC0 && ch <= 0xC5) || ch == 0xE2)
                ch = 'a';
            else if (ch == 0xC7)
                ch = 'c';
            else if ((ch >= 0xC8 && ch <= 0xCB) || ch == 0xE3 || ch == 0xE8)
                ch = 'e';
            else if (ch >= 0xCC && ch <= 0xCF)
                ch = 'i';
            else if (ch == 0xD1)
                ch = 'n';
            else if ((ch >= 0xD2 && ch <= 0xD8) || ch == 0xF2)
                ch = 'o';
            else if (ch >= 0xD9 && ch <= 0xDC)
                ch = 'u';
            else if (ch == 0xDD)
                ch = 'y';
            else
                ch = ' ';
        }
        // The byte before, already cleaned, decides the case: "JOS" plus 0xC9 becomes JOSE and
        // "jos" plus 0xC9 becomes jose. Letters that were not replaced follow the same rule, and
        // the first byte keeps its case.
        if (i > 0 && !(rec[i - 1] >= 'a' && rec[i - 1] <= 'z'))
            ch = Upper(ch);
        rec[i] = ch;
    }
}

namespace {

// One raw record of the open input into c->scratch: 0 with its length,
// SORT_EOF at the end of the input, or an error code.
// Reads one raw record into c->scratch, or for a text line that lies whole
// in the read buffer with a plain line end ("\n" or "\r\n"), points rec at
// it there (the next read may overwrite it).
int ReadRaw(SORT_Context *c, Input &in, int &n, const unsigned char *&rec)
{
    Reader &rd = c->reader;
    unsigned char *out = c->scratch;
    rec = out;
    if (in.type == SORT_TEXT) {
        // Nothing is copied when a whole line is already in the buffer. Other lines, such as one
        // with a carriage return inside, fall through without moving pos, and the loop below deals
        // with them.
        if (rd.pos < rd.end) {
            const unsigned char *from = rd.buf + rd.pos;
            size_t avail = rd.end - rd.pos;
            const void *lf = memchr(from, '\n', avail);
            if (lf != nullptr) {
                size_t take = static_cast<size_t>(static_cast<const unsigned char *>(lf) - from);
                size_t line = take > 0 && from[take - 1] == '\r' ? take - 1 : take;
                if (line <= static_cast<size_t>(kMaxLine) && memchr(from, '\r', line) == nullptr) {
                    rd.pos += take + 1;
                    rec = from;
                    n = static_cast<int>(line);
                    return SORT_OK;
                }
            }
        }
        int len = 0;
        for (;;) {
            if (rd.pos >= rd.end && !rd.Fill()) {
                if (rd.error != 0)
                    return FileError(c, rd.error, in.path);
                // Nothing was gathered since the last line end, so an input that ends with one
                // yields no extra empty record.
                if (len == 0)
                    return SORT_EOF;
                break;  // a last line without its line end is still a record
            }
            // The characters up to the first line feed or carriage return
            // in the buffer go over at once.
            const unsigned char *from = rd.buf + rd.pos;
            size_t avail = rd.end - rd.pos;
            const void *lf = memchr(from, '\n', avail);
            size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - from) : avail;
            if (const void *cr = memchr(from, '\r', take))
                take = static_cast<size_t>(static_cast<const unsigned char *>(cr) - from);
            // Checked before the copy, so a long line cannot run past kMaxLine in scratch.
            if (static_cast<size_t>(len) + take > static_cast<size_t>(kMaxLine))
                return SORT_ERR_TOO_LARGE;
            memcpy(out + len, from, take);
            len += static_cast<int>(take);
            rd.pos += take;
            if (rd.pos == rd.end)
                continue;
            int ch = rd.buf[rd.pos++];
            if (ch == '\n')
                break;
            // One or two carriage returns before the line feed are accepted. A read error can also
            // cut the sequence short, so it is checked before the line end is blamed.
            if (ch == '\r') {
                int ch2 = rd.Get();
                if (ch2 == '\n')
                    break;
                if (ch2 == '\r' && rd.Get() == '\n')
                    break;
                if (rd.error != 0)
                    return FileError(c, rd.error, in.path);
                return SORT_ERR_EOL;
            }
        }
        n = len;
        return SORT_OK;
    }
    if (in.type == SORT_FIXED) {
        if (in.recordLength < 0 || in.recordLength > kMaxRecord)
            return SORT_ERR_TOO_LARGE;
        size_t want = static_cast<size_t>(in.recordLength);
        size_t got = rd.Read(out, want);
        // An error shortens the count just as the end of the input does, so it is looked at first.
        // Zero bytes is a proper end; part of a record is an error.
        if (rd.error != 0)
            return FileError(c, rd.error, in.path);
        if (got == 0)
            return SORT_EOF;
        if (got < want)
            return NameError(c, SORT_ERR_SHORT_READ, in.path);
        n = static_cast<int>(want);
        return SORT_OK;
    }
    // Packed records with a two-byte length (high byte first) in front; each
    // read takes the record and the length of the next one.
    if (c->packedNextLen < 0)
        return SORT_EOF;
    // For the bytes 00 03 A B C 00 02 D E, ReadRecord reads the 3 on opening. The first call here
    // reads five bytes, returns ABC and keeps 2; the second gets two of four bytes, returns DE and
    // sets packedNextLen to -1; the third reports the end.
    int len = c->packedNextLen;
    if (len + 2 > kMaxRecord)
        return SORT_ERR_TOO_LARGE;
    size_t got = rd.Read(out, static_cast<size_t>(len) + 2);
    if (rd.error != 0)
        return FileError(c, rd.error, in.path);
    if (got == 0 && len > 0)
        return SORT_EOF;
    if (got < static_cast<size_t>(len))
        return NameError(c, SORT_ERR_SHORT_READ, in.path);
    if (got < static_cast<size_t>(len) + 2)
        c->packedNextLen = -1;
    else
        c->packedNextLen = (out[len] << 8) | out[len + 1];
    n = len;
    return SORT_OK;
}

// Whether a packed record's last byte starts a run item.
bool EndsInsideItem(const unsigned char *rec, int n)
{
    // UTIL_UnpackRecord answers -1 for two reasons; walking the items the same way lets ReadRecord
    // tell a cut-off record from one that unpacks to too many bytes.
    for (int i = 0; i < n; ++i)
        if (rec[i] & 0x80) {
            if (i + 1 >= n)
                return true;
            // The second byte of an item may have its high bit set, so it must not be taken for a
            // new item.
            ++i;
        }
    return false;
}

// Runs when an input has been read to its end. The file is closed before it is deleted, a failed
// delete is reported without stopping the sort, and moving inputIndex on makes ReadRecord open the
// next input.
void EndInput(SORT_Context *c, Input &in)
{
    CloseInput(c);
    Report(c, "        %lu records, total %lu", static_cast<unsigned long>(in.count),
           static_cast<unsigned long>(c->read));
    if (c->options[SORT_OPT_DELETE_INPUT] != 0) {
        Report(c, "Deleting %s", FullPath(in.path).c_str());
        if (unlink(in.path.c_str()) != 0)
            Report(c, "   error %u", static_cast<unsigned>(errno));
    }
    ++c->inputIndex;
}

}  // namespace

// Leaves inputIndex alone, so ReadRecord would open the same input again unless the caller moves
// on, as EndInput does.
void CloseInput(SORT_Context *c)
{
    c->reader.Close();
    c->inputOpen = false;
}

// Delivers the next data record from the inputs in turn. The loop goes round again after the end
// of an input and after a dropped header, and SORT_EOF comes back once the last input is used up.
int ReadRecord(SORT_Context *c, Record &r)
{
    for (;;) {
        if (!c->inputOpen) {
            if (c->inputIndex >= c->inputs.size())
                return SORT_EOF;
            Input &in = c->inputs[c->inputIndex];
            if (!c->reader.Open(in.path.c_str()))
                return FileError(c, errno, in.path);
            c->inputOpen = true;
            Report(c, "Reading %s", FullPath(in.path).c_str());
            if (in.type == SORT_PACKED) {
                // ReadRaw expects the first length to be known already. A file of fewer than two
                // bytes counts as having no records.
                unsigned char len[2];
                if (c->reader.Read(len, 2) == 2)
                    c->packedNextLen = (len[0] << 8) | len[1];
                else
                    c->packedNextLen = -1;
                if (c->reader.error != 0)
                    return FileError(c, c->reader.error, in.path);
            }
        }
        Input &in = c->inputs[c->inputIndex];
        int n = 0;
        const unsigned char *raw;
        int rc = ReadRaw(c, in, n, raw);
        if (rc == SORT_EOF) {
            EndInput(c, in);
            continue;
        }
        if (rc != SORT_OK)
            return rc;
        const unsigned char *rec = raw;
        if (in.type != SORT_PACKED) {
            if (c->options[SORT_OPT_CHARMODE] == 2) {
                // rec may point into the read buffer, so the translated bytes go to scratch; if
                // rec is scratch already, this works in place.
                unsigned char *to = c->scratch;
                for (int i = 0; i < n; ++i)
                    to[i] = kEbcdicToAscii[Upper(rec[i])];
                rec = to;
            }
            // The named actions ("Filter" among them) keep every record
            // unchanged on reading, as does a name that is not known.
        }
        // Headers are dropped before counting, so sequence numbers and totals cover data records
        // alone.
        if (in.headers > 0) {
            --in.headers;
            Report(c, "        Header dropped");
            continue;
        }
        ++in.count;
        ++c->read;
        uint32_t seq = static_cast<uint32_t>(c->read);

        if (Packing(c) && in.type != SORT_PACKED) {
            int packed = UTIL_PackRecord(rec, n, c->packBuf);
            // Cleaning is tried after packing has failed, so a record that packs is stored
            // unchanged. CleanRecord edits in place, hence the copy out of the read buffer.
            if (packed < 0 && c->options[SORT_OPT_CLEAN] != 0) {
                if (rec != c->scratch)
                    memcpy(c->scratch, rec, static_cast<size_t>(n));
                rec = c->scratch;
                CleanRecord(c->scratch, n);
                packed = UTIL_PackRecord(rec, n, c->packBuf);
            }
            if (packed < 0) {
                fwrite(rec, 1, static_cast<size_t>(n), stdout);
                fputc('\n', stdout);
                fflush(stdout);
                return SORT_ERR_ILLEGAL_CHAR;
            }
            // RecSet marks the unpacked copy stale; in the other order, the plain bytes would have
            // to be unpacked again later.
            RecSet(r, c->packBuf, static_cast<size_t>(packed));
            RecSetPlain(r, rec, static_cast<size_t>(n));
        } else if (Packing(c)) {
            // A packed input must unpack within the record limit.
            int len = UTIL_UnpackRecord(rec, n, c->packBuf, kMaxRecord);
            if (len < 0)
                return EndsInsideItem(rec, n) ? NameError(c, SORT_ERR_SHORT_READ, in.path)
                                              : SORT_ERR_TOO_LARGE;
            RecSet(r, rec, static_cast<size_t>(n));
            RecSetPlain(r, c->packBuf, static_cast<size_t>(len));
        } else {
            RecSet(r, rec, static_cast<size_t>(n));
        }
        r.seq = seq;
        return SORT_OK;
    }
}

// ---- output ----------------------------------------------------------------

std::string NextOutputName(const std::string &path)
{
    // Counts trailing digits up with a carry: out19 becomes out20 and out99 becomes out100. A name
    // without them has its last character raised, so out becomes ouu, while outz becomes out1.
    std::string p = path;
    size_t e = p.size();
    size_t b = e;
    while (b > 0 && isdigit(static_cast<unsigned char>(p[b - 1])))
        --b;
    if (b < e) {
        size_t i = e;
        while (i > b) {
            --i;
            if (p[i] != '9') {
                ++p[i];
                return p;
            }
            p[i] = '0';
        }
        p.insert(b, "1");  // 99 becomes 100
        return p;
    }
    if (p.empty())
        return "1";
    char &last = p[e - 1];
    if (last == 'z' || last == 'Z' || static_cast<unsigned char>(last) == 0xFF)
        last = '1';
    else
        ++last;
    return p;
}

namespace {

// A regular file's full buffers are written beside the sort, as the work
// files' are; anything else (a device, a pipe) through a stream of its own.
int OpenOutputFile(SORT_Context *c, const std::string &name)
{
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    struct stat st;
    FILE *f = nullptr;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        f = S_ISREG(st.st_mode) ? OpenWorkStream(fd, c->writer.get()) : fdopen(fd, "wb");
        // Remembered for a regular file alone, as CloseOutput must close that one itself; a stream
        // from fdopen closes its own descriptor.
        c->outFd = f != nullptr && S_ISREG(st.st_mode) ? fd : -1;
    }
    if (f == nullptr) {
        int e = errno;
        if (fd >= 0)
            close(fd);
        return FileError(c, e, name);
    }
    // The buffer outlives the stream and serves the next output file. If malloc fails, the stream
    // keeps the buffering it has. setvbuf must come before anything is written to f.
    if (c->outStreamBuf == nullptr)
        c->outStreamBuf = static_cast<char *>(malloc(kOutStreamBuffer));
    if (c->outStreamBuf != nullptr)
        setvbuf(f, c->outStreamBuf, _IOFBF, kOutStreamBuffer);
    c->out = f;
    c->outCurrent = name;
    c->outBytes = 0;
    Report(c, "Writing %s", FullPath(name).c_str());
    return SORT_OK;
}

// Writes the held record in the output's form, changing files first if the present one would pass
// its limit. haveHeld is left to the callers: Hold fills the place again and FinishOutput clears
// it.
int WriteHeld(SORT_Context *c)
{
    int n;
    const unsigned char *rec = Plain(c, c->held, n);
    size_t size;
    const unsigned char *bytes = rec;
    size_t count;
    if (c->outType == SORT_TEXT) {
        size_t from = 0;
        count = static_cast<size_t>(n);
        // outStart counts from 1. With outStart 3 and outLength 4, a record of 10 bytes gives its
        // bytes at index 2 to 5, less trailing spaces; one shorter than outStart gives an empty
        // line.
        if (c->outStart > 0) {
            if (n < c->outStart) {
                count = 0;
            } else {
                from = static_cast<size_t>(c->outStart - 1);
                count = static_cast<size_t>(n) - from;
                size_t want = c->outLength > 0 ? static_cast<size_t>(c->outLength) : 0;
                if (count > want)
                    count = want;
                while (count > 0 && rec[from + count - 1] == ' ')
                    --count;
            }
        }
        bytes = rec + from;
        size = count + 2;
    } else if (c->outType == SORT_FIXED) {
        count = c->outRecordLength;
        size = count;
    } else {
        return FileError(c, EINVAL, c->outCurrent);
    }

    // Decided before writing, so a record is not split between two files.
    if (c->outMaxBytes != 0 && c->outBytes + size > c->outMaxBytes) {
        if (int rc = CloseOutput(c))
            return rc;
        std::string next = NextOutputName(c->outPath);
        if (next.size() > kMaxPath)
            return NameError(c, SORT_ERR_FILENAME, next);
        c->outPath = next;
        int rc = OpenOutputFile(c, next);
        if (rc != SORT_OK)
            return rc;
    }

    // The bytes go straight into the stream's buffer while it has room,
    // else through a buffer of our own and fwrite.
    size_t total = c->outType == SORT_TEXT ? count + 2 : count;
    unsigned char *ob = StreamRoom(c->out, total);
    const bool direct = ob != nullptr;
    if (!direct) {
        if (c->outBuf == nullptr) {
            // Enough for a text line: at most 65,535 bytes, the most a 16-bit length holds, plus
            // two for its end.
            c->outBuf = static_cast<unsigned char *>(malloc(65536 + 8));
            if (c->outBuf == nullptr)
                throw std::bad_alloc();
        }
        ob = c->outBuf;
    }
    if (c->outType == SORT_TEXT) {
        memcpy(ob, bytes, count);
        ob[count] = '\r';
        ob[count + 1] = '\n';
    } else {
        size_t have = static_cast<size_t>(n) < count ? static_cast<size_t>(n) : count;
        memcpy(ob, rec, have);
        memset(ob + have, ' ', count - have);
    }
    // Translates count bytes, which leaves out a text line's end but takes in the padding of a
    // fixed record.
    if (c->options[SORT_OPT_CHARMODE] == 1)
        for (size_t i = 0; i < count; ++i)
            ob[i] = kAsciiToEbcdic[ob[i]];
    if (!direct && total > 0 && fwrite_unlocked(ob, 1, total, c->out) != total)
        return FileError(c, errno, c->outCurrent, ob, 1, total, c->out);
    c->outBytes += size;
    ++c->written;
    return SORT_OK;
}

// Makes the record's current bytes (its unpacked copy when packing) at least
// min bytes long, padding with spaces, and returns them.
unsigned char *Mutable(SORT_Context *c, Record &r, int min, int &n)
{
    // With packing, changes go to the unpacked copy and data is out of date until Repack runs.
    const unsigned char *p = Plain(c, r, n);
    if (n < min) {
        // Built apart, because p points into the buffer that RecSet or RecSetPlain may move. min
        // must not exceed kMaxRecord.
        unsigned char tmp[kMaxRecord];
        memcpy(tmp, p, static_cast<size_t>(n));
        memset(tmp + n, ' ', static_cast<size_t>(min - n));
        uint32_t seq = r.seq;
        if (Packing(c)) {
            RecSetPlain(r, tmp, static_cast<size_t>(min));
        } else {
            RecSet(r, tmp, static_cast<size_t>(min));
        }
        r.seq = seq;
        n = min;
    }
    return Packing(c) ? r.plain : r.data;
}

int Repack(SORT_Context *c, Record &r)
{
    // Brings data back in line with an edited unpacked copy. RecSet is avoided, since it would
    // mark that copy stale. A byte of 0x80 or more makes this fail with data untouched.
    if (!Packing(c))
        return SORT_OK;
    int packed = UTIL_PackRecord(r.plain, r.plainLen, c->packBuf);
    if (packed < 0)
        return SORT_ERR_ILLEGAL_CHAR;
    Grow(r.data, r.cap, static_cast<size_t>(packed == 0 ? 1 : packed));
    memcpy(r.data, c->packBuf, static_cast<size_t>(packed));
    r.len = static_cast<uint16_t>(packed);
    return SORT_OK;
}

// Differs from the codes in Duplicate's switch and from the positive error codes it passes back.
const int kUnknownAction = INT_MIN;

int NamedAction(SORT_Context *c, Record &dupe, Record &earlier)
{
    const char *name = c->dupeName.c_str();
    if (strcasecmp(name, "Filter") == 0)
        return 0;
    if (strcasecmp(name, "UKPCIXflag") == 0) {
        const int at = 57;
        int nd, ne;
        const unsigned char *d = Plain(c, dupe, nd);
        const unsigned char *e = Plain(c, earlier, ne);
        // A record too short to hold the flag byte reads as a space there.
        unsigned char bd = nd > at ? d[at] : ' ';
        unsigned char be = ne > at ? e[at] : ' ';
        // Equal flags drop the duplicate. Different ones, say A and B, mark it M and let it take
        // the held record's place.
        if (bd == be)
            return -2;
        // Mutable pads a short record to 58 bytes, so index 57 exists. It may move the buffer d
        // points into, so d is not used afterwards.
        unsigned char *m = Mutable(c, dupe, at + 1, nd);
        m[at] = 'M';
        return -4;
    }
    return kUnknownAction;
}

// Heads a dupes-file line with the record's sequence number in eight places.
void WriteSeq(SORT_Context *c, const Record &r)
{
    char head[32];
    int hn = snprintf(head, sizeof head, "%8lu", static_cast<unsigned long>(r.seq));
    WriteLine(c, head, static_cast<size_t>(hn));
}

// A dupes-file line showing a whole record: after its sequence number and a
// three-character mark, between angle brackets.
void WriteMarked(SORT_Context *c, const Record &r, const char *mark, const unsigned char *rec, int n)
{
    WriteSeq(c, r);
    WriteLine(c, mark, 3);
    WriteLine(c, reinterpret_cast<const char *>(rec), static_cast<size_t>(n));
    WriteLine(c, ">\r\n", 3);
}

// A dupes-file line that is the record alone.
void WriteBare(SORT_Context *c, const unsigned char *rec, int n)
{
    WriteLine(c, reinterpret_cast<const char *>(rec), static_cast<size_t>(n));
    WriteLine(c, "\r\n", 2);
}

// Duplicate calls this once for a group, ahead of its first duplicate's line. Codes -2 and -4 list
// the keys, -3 and -5 show the record, and other codes write nothing.
void KeptLine(SORT_Context *c, Record &kept)
{
    if (c->dupeFile == nullptr)
        return;
    int code = c->dupeCode;
    int n;
    const unsigned char *rec = Plain(c, kept, n);
    if (code == -2 || code == -4) {
        WriteSeq(c, kept);
        WriteLine(c, ": ", 2);
        for (const Key &k : c->keys) {
            std::vector<unsigned char> key(static_cast<size_t>(k.width) + 1);
            int w = CutKey(c, k, rec, n, key.data());
            int first = k.length < w ? k.length : w;
            WriteLine(c, "<", 1);
            WriteLine(c, reinterpret_cast<const char *>(key.data()), static_cast<size_t>(first));
            WriteLine(c, "> ", 2);
        }
        WriteLine(c, "\r\n", 2);
    } else if (code == -3) {
        WriteMarked(c, kept, "= <", rec, n);
    } else if (code == -5) {
        WriteBare(c, rec, n);
    }
}

// Code -2 needs just the number and a plus sign, since KeptLine has shown the keys already.
void DupeLine(SORT_Context *c, Record &dupe)
{
    if (c->dupeFile == nullptr)
        return;
    int code = c->dupeCode;
    int n;
    const unsigned char *rec = Plain(c, dupe, n);
    if (code == -2) {
        WriteSeq(c, dupe);
        WriteLine(c, "+\r\n", 3);
    } else if (code == -3 || code == -4) {
        WriteMarked(c, dupe, "- <", rec, n);
    } else if (code == -5) {
        WriteBare(c, rec, n);
    }
}

// Hands a record to the writer: the record held back is written and this
// one is held in its place.
int Hold(SORT_Context *c, Record &r)
{
    // Staying one record behind lets Duplicate still replace or discard the last record passed on.
    if (c->haveHeld) {
        int rc = WriteHeld(c);
        if (rc != SORT_OK)
            return rc;
    }
    RecCopy(c->held, r);
    c->haveHeld = true;
    return SORT_OK;
}

int Duplicate(SORT_Context *c, Record &dupe)
{
    int res;
    if (c->dupeCode == -1 || c->dupeCode > 0) {
        res = NamedAction(c, dupe, c->base);
        if (res == kUnknownAction)
            return NameError(c, SORT_ERR_ACTION, c->dupeName);
    } else {
        // With '-' no record of a group survives: the first duplicate gives -1, which also
        // discards the held first record, and later ones give -2. Three equal records add 2 and
        // then 1 to dropped. Otherwise the first stays and the rest go.
        res = (c->keyOption == '-' && !c->groupHasDupe) ? -1 : -2;
    }
    // groupHasDupe is set after these uses, so the kept record is logged once and -1 is chosen for
    // the first duplicate alone.
    if (!c->groupHasDupe)
        KeptLine(c, c->base);
    DupeLine(c, dupe);
    c->groupHasDupe = true;

    int rc = SORT_OK;
    switch (res) {
    case -99:
        rc = Hold(c, dupe);
        break;
    case -5:
        rc = Repack(c, dupe);
        ++c->changed;
        if (rc == SORT_OK)
            rc = Hold(c, dupe);
        break;
    case -4:
        rc = Repack(c, dupe);
        ++c->changed;
        if (rc == SORT_OK) {
            // Overwrites the held record without writing it, so the group still yields one record
            // and one counts as dropped.
            RecCopy(c->held, dupe);
            c->haveHeld = true;
            ++c->dropped;
        }
        break;
    case -3:
        rc = Repack(c, c->base);
        ++c->changed;
        if (rc == SORT_OK) {
            RecCopy(c->held, c->base);
            c->haveHeld = true;
            rc = Hold(c, dupe);
        }
        break;
    case -2:
        ++c->dropped;
        break;
    case -1:
        // The held record is still the group's first one, not yet written, so clearing the flag is
        // enough to discard it.
        c->haveHeld = false;
        c->dropped += 2;
        break;
    default:
        if (res > 0)
            return res;
        char text[32];
        snprintf(text, sizeof text, "%d", res);
        return NameError(c, SORT_ERR_ACTION, text);
    }
    return rc;
}

}  // namespace

int OpenOutput(SORT_Context *c)
{
    std::string first = c->outPath;
    if (!first.empty() && first[0] == '#')
        first.erase(0, 1);
    // A new output starts with nothing held and no group open; the buffers of held and base are
    // kept for reuse.
    c->haveHeld = false;
    c->haveBase = false;
    c->groupHasDupe = false;
    c->stopped = false;
    return OpenOutputFile(c, first);
}

// Takes records in sorted order, so comparing with the first record of the current group is enough
// to find duplicates. base is a copy apart from held, since held may be replaced or discarded
// while the group goes on.
int Emit(SORT_Context *c, Record &r)
{
    if (c->dupeCode != 0 && c->haveBase && Compare(c, r, c->base, true) == 0) {
        int rc = Duplicate(c, r);
        if (rc != SORT_OK)
            return rc;
    } else {
        int rc = Hold(c, r);
        if (rc != SORT_OK)
            return rc;
        if (c->dupeCode != 0) {
            RecCopy(c->base, r);
            c->haveBase = true;
            c->groupHasDupe = false;
        }
    }
    // The held record counts as written, and the fixed first record does not count: with a limit
    // of 10 and SORT_OPT_FIRST_FIXED at 1, stopped is set once 11 are written or held. This sets a
    // flag and refuses nothing itself.
    long limit = c->options[SORT_OPT_MAX_RECORDS];
    if (limit != 0 &&
        static_cast<long long>(c->written) + (c->haveHeld ? 1 : 0) -
                c->options[SORT_OPT_FIRST_FIXED] >= limit)
        c->stopped = true;
    return SORT_OK;
}

// Writes the last record, which Hold left waiting, so it has to run before CloseOutput. The flag
// is cleared first, so a repeated call writes nothing.
int FinishOutput(SORT_Context *c)
{
    if (!c->haveHeld)
        return SORT_OK;
    c->haveHeld = false;
    return WriteHeld(c);
}

// WriteHeld also uses this between files. fclose writes out what is still buffered, so a write
// error can show up here. out is cleared before closing, so a second call returns SORT_OK.
int CloseOutput(SORT_Context *c)
{
    if (c->out == nullptr)
        return SORT_OK;
    FILE *f = c->out;
    c->out = nullptr;
    int fd = c->outFd;  // the stream's file, when the stream leaves it open
    c->outFd = -1;
    int failed = fclose(f);
    // Kept before close can change errno; the first failure is the one reported.
    int e = errno;
    if (fd >= 0 && close(fd) != 0 && failed == 0) {
        failed = -1;
        e = errno;
    }
    if (failed != 0)
        return FileError(c, e, c->outCurrent);
    return SORT_OK;
}

}  // namespace twksort
