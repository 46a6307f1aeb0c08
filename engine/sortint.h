/* Internals of the merge sort, shared by its source files only. */
#ifndef TWK_ENGINE_SORTINT_H
#define TWK_ENGINE_SORTINT_H

#include "engine/sort.h"
#include "engine/sortio.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace twksort {

const int kMaxRecord = 5000;     // bytes of one record, whatever its type
const int kMaxLine = 4999;       // characters of a text line before its end
const size_t kMaxPath = 259;     // characters of a path or directory
const size_t kMaxKeyText = 33;
const size_t kMaxActionName = 15;
const size_t kMaxActionText = 255;
const size_t kMaxDupeName = 18;
const int kMaxWorkFiles = 9;
const int kMinWorkFiles = 3;
const int kMinNodes = 5;

/* One record in memory. Its bytes are packed when the packing option is on;
 * the unpacked copy is then made the first time a comparison needs it and
 * stays with the record. Plain data: copies share buffers, so records are
 * moved by swapping and duplicated only through RecCopy. */
struct Record {
    unsigned char *data;
    uint32_t cap;
    uint16_t len;
    unsigned char *plain;
    uint32_t plainCap;
    uint16_t plainLen;
    bool plainCurrent;
    uint32_t seq;
};

void RecInit(Record &r);
void RecFree(Record &r);
void RecSet(Record &r, const unsigned char *bytes, size_t n);
void RecCopy(Record &to, const Record &from);
void RecSetPlain(Record &r, const unsigned char *bytes, size_t n);
void RecReserve(Record &r, size_t n);  // room for n bytes; contents undefined

struct Key {
    char type;    // 'C', 'I' or 'X'
    char order;   // 'A' or 'D'
    short start;  // column from 0, or -1 marker, -2 field, -3 counted
    unsigned short length;
    std::string text;
    int width;    // bytes of the cut key
    bool direct;  // compared in place, without cutting
};

struct Input {
    int type;
    int recordLength;
    int headers;  // header records still to drop
    std::string path;
    uint64_t count;
};

/* Buffered reading of an input file. */
struct Reader {
    int fd = -1;
    unsigned char *buf = nullptr;
    size_t pos = 0;
    size_t end = 0;
    bool eof = false;
    int error = 0;  // errno of a failed read

    bool Open(const char *path);
    void Close();
    bool Fill();
    int Get()
    {
        if (pos < end || Fill())
            return buf[pos++];
        return -1;
    }
    size_t Read(unsigned char *to, size_t n);
    ~Reader() { Close(); }
};

/* The first sixteen bytes of the first key as one number that orders as the
 * key does (most significant byte first, inverted for a descending key), so
 * that records whose heads differ are ordered without the records; equal
 * heads say nothing. Zero for every record when the first key cannot be
 * compared that way (usePrefix false). */
__extension__ typedef unsigned __int128 KeyHead;

struct WorkFile {
    FILE *stream = nullptr;  // over fd (OpenWorkStream), which it leaves open
    int fd = -1;
    std::string path;
    Record current;       // last record read in the merge
    Record last;          // last record written in the distribution
    uint64_t size = 0;    // bytes written since the file was emptied
    long dummy = 0;       // D: dummy runs still assigned
    long ideal = 0;       // A: runs this file should hold at the level
    bool exhausted = false;
    bool runEnded = false;
    bool hasLast = false;
    bool output = false;  // the slot holds the final output instead
    unsigned char *iobuf = nullptr;
    KeyHead head = 0;      // of the current record in the merge
    KeyHead lastHead = 0;  // of the last record in the distribution
};

/* A node of the selection tree: its loser, with what the tree compares
 * first, so that a walk up the tree reads the nodes on its path and nothing
 * else: the run number, whether a record is held, and the record's key head,
 * which decides nearly every comparison without the records. The walk
 * carries the winner the same way. */
struct TreeNode {
    KeyHead head;
    uint32_t run;
    int entry;  // the loser's record in treeRecs
    bool valid;
};

}  // namespace twksort

struct SORT_Context {
    // settings
    int initValue = 0;
    int options[9] = {0};

    // keys
    std::vector<twksort::Key> keys;
    char keyOption = 0;
    bool directKeys = true;
    // The first sixteen bytes of a plain character key decide most
    // comparisons in the selection tree and the merge without touching the
    // records (KeyHead).
    bool usePrefix = false;
    bool prefixDescending = false;
    // One plain character key over records that are not packed: compared
    // in place, with none of the other keys' and options' steps.
    bool simpleKey = false;

    // inputs
    std::vector<twksort::Input> inputs;
    size_t inputIndex = 0;
    bool inputOpen = false;
    twksort::Reader reader;
    int packedNextLen = -1;  // type 3: length of the next record, -1 none

    // output
    std::string outPath;
    int outType = 0;
    unsigned short outRecordLength = 0;
    uint64_t outMaxBytes = 0;
    int outStart = 0;
    int outLength = 0;
    FILE *out = nullptr;
    int outFd = -1;           // out's file when out leaves it open (OpenWorkStream)
    std::string outCurrent;   // name of the file being written
    uint64_t outBytes = 0;    // bytes in the current output file
    unsigned char *outBuf = nullptr;
    // The output stream's own buffer: a system call per 64 KB written rather
    // than per 4 KB.  It outlives every output stream of the sort.
    char *outStreamBuf = nullptr;

    // work files
    int workCount = 5;
    int nodes = 100000;
    std::vector<twksort::WorkFile *> work;
    int level = 0;
    // Writes the work files' full buffers beside the sort; null when the
    // process may use one processor only, where the two would take turns.
    std::unique_ptr<twksort::WorkWriter> writer;

    // actions
    int sortCode = 0;
    std::string sortName;
    std::string sortText;
    int dupeCode = 0;
    std::string dupeName;
    std::string dupePath;
    FILE *dupeFile = nullptr;

    SORT_ProgressFn progress = nullptr;

    // counters
    uint64_t read = 0;
    uint64_t written = 0;
    uint64_t dropped = 0;
    uint64_t changed = 0;
    uint64_t peakWork = 0;
    uint64_t memory = 0;
    uint64_t treeMemory = 0;

    // error
    int err = 0;
    std::string errName;

    // scratch and the held-back output record
    unsigned char scratch[twksort::kMaxRecord + 8];
    unsigned char packBuf[twksort::kMaxRecord + 8];
    std::vector<unsigned char> keyBufA;
    std::vector<unsigned char> keyBufB;
    twksort::Record held;
    twksort::Record base;   // earlier record of the current duplicate group
    bool haveHeld = false;
    bool haveBase = false;
    bool groupHasDupe = false;
    bool stopped = false;   // the record limit was reached

    // the selection tree
    std::vector<twksort::TreeNode> tree;
    std::vector<twksort::Record> treeRecs;  // the record of each entry
    twksort::TreeNode winner = {};
    uint32_t runMax = 0;
    uint32_t runCurrent = 0;
    twksort::Record lastKey;
    twksort::KeyHead lastKeyHead = 0;
    twksort::Record lastOut;  // record last handed on in the merge

    SORT_Context();
    ~SORT_Context();
};

namespace twksort {

// sort.cpp
void Report(SORT_Context *c, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
std::string FullPath(const std::string &path);
int FileError(SORT_Context *c, int errnoValue, const std::string &path,
              const void *buffer = nullptr, size_t size = 0, size_t count = 0,
              const void *stream = nullptr);
int NameError(SORT_Context *c, int code, const std::string &name);
void CloseAndRemoveWork(SORT_Context *c);
// Closes the stream of a work file that is done with (its name is gone):
// what its buffer holds is dropped, and the release of what the file holds
// is left to the helper thread of UTIL_CloseLater.
void DropWorkStream(WorkFile *w);
void MeasureWorkSpace(SORT_Context *c);
uint64_t ContextMemory(SORT_Context *c);

// Room for n bytes straight in a fully buffered output stream's buffer, or
// null when the buffer cannot take them (then write through the stream).
// Bytes put there are the stream's as if fwrite had put them, as
// putc_unlocked puts a byte: only a write that fills the buffer, and so may
// fail, goes through the stream.
inline unsigned char *StreamRoom(FILE *f, size_t n)
{
#ifdef __GLIBC__
    // A line-buffered or unbuffered stream keeps its end at or before the
    // write position: no room there, every write goes through the stream.
    if (f->_IO_write_ptr != nullptr && f->_IO_write_end - f->_IO_write_ptr >= static_cast<ptrdiff_t>(n)) {
        unsigned char *at = reinterpret_cast<unsigned char *>(f->_IO_write_ptr);
        f->_IO_write_ptr += n;
        return at;
    }
#else
    (void)f;
    (void)n;
#endif
    return nullptr;
}

// sortrec.cpp
extern const unsigned char kAsciiToEbcdic[256];
extern const unsigned char kEbcdicToAscii[256];
void PrepareKeys(SORT_Context *c);
int ReadRecord(SORT_Context *c, Record &r);  // 0 record, SORT_EOF, or error
void CloseInput(SORT_Context *c);
const unsigned char *UnpackedPlain(Record &r, int &n);
// The record's unpacked bytes: the record itself unless records are packed.
inline const unsigned char *Plain(SORT_Context *c, Record &r, int &n)
{
    if (c->options[SORT_OPT_PACK] == 0) {
        n = r.len;
        return r.data;
    }
    return UnpackedPlain(r, n);
}
int CompareKeys(SORT_Context *c, Record &a, Record &b, bool equalIsZero);

inline int Sign(int v) { return (v > 0) - (v < 0); }

inline int SeqDiff(const Record &a, const Record &b)
{
    return a.seq < b.seq ? -1 : a.seq > b.seq ? 1 : 0;
}

// Compares character keys in place: the first m bytes of both, then the
// rest of the longer one against the spaces that pad the shorter.
inline __attribute__((always_inline)) int CompareChars(const unsigned char *pa, int la,
                                                       const unsigned char *pb, int lb, int m)
{
    // Keys mostly differ within their first words: those are compared
    // here, without a call, most significant byte first.
    int i = 0;
    for (; i + 8 <= m; i += 8) {
        uint64_t x, y;
        memcpy(&x, pa + i, 8);
        memcpy(&y, pb + i, 8);
        if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
#endif
            return x < y ? -1 : 1;
        }
    }
    if (i < m) {
        int r = memcmp(pa + i, pb + i, static_cast<size_t>(m - i));
        if (r != 0)
            return Sign(r);
    }
    for (int j = m; j < la; ++j)
        if (pa[j] != ' ')
            return pa[j] < ' ' ? -1 : 1;
    for (int j = m; j < lb; ++j)
        if (pb[j] != ' ')
            return pb[j] < ' ' ? 1 : -1;
    return 0;
}

// Compare for one plain character key over records that are not packed;
// inline, since the selection tree and the merge ask it for every step.
// The first `known` bytes of both keys may be given as equal: they are
// skipped where both records hold them.
inline int CompareSimple(const SORT_Context *c, const Record &a, const Record &b, bool equalIsZero,
                         int known = 0)
{
    const Key &k = c->keys[0];
    int s = k.start;
    int n = k.length;
    int la = a.len - s;
    la = la < 0 ? 0 : la > n ? n : la;
    int lb = b.len - s;
    lb = lb < 0 ? 0 : lb > n ? n : lb;
    if (la < known || lb < known)
        known = 0;
    s += known;
    la -= known;
    lb -= known;
    int r = CompareChars(a.data + s, la, b.data + s, lb, la < lb ? la : lb);
    if (r != 0)
        return k.order == 'D' ? -r : r;
    return equalIsZero ? 0 : SeqDiff(a, b);
}

inline int Compare(SORT_Context *c, Record &a, Record &b, bool equalIsZero)
{
    return c->simpleKey ? CompareSimple(c, a, b, equalIsZero) : CompareKeys(c, a, b, equalIsZero);
}
// Eight bytes of the first key from its byte `from` on, as a number, most
// significant first: bytes past the record are spaces, past the key zeros.
uint64_t KeyWordPadded(SORT_Context *c, Record &r, int from);
// The record's key head (see KeyHead).
inline KeyHead HeadOf(SORT_Context *c, Record &r)
{
    if (!c->usePrefix)
        return 0;
    // Most keys hold sixteen bytes of the record: two loads.
    const Key &k = c->keys[0];
    uint64_t v, w;
    if (c->options[SORT_OPT_PACK] == 0 && k.length >= 16 && k.start >= 0 && r.len >= k.start + 16) {
        memcpy(&v, r.data + k.start, 8);
        memcpy(&w, r.data + k.start + 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
        w = __builtin_bswap64(w);
#endif
    } else {
        v = KeyWordPadded(c, r, 0);
        w = KeyWordPadded(c, r, 8);
    }
    KeyHead h = (static_cast<KeyHead>(v) << 64) | w;
    return c->prefixDescending ? ~h : h;
}
int CutKey(SORT_Context *c, const Key &k, const unsigned char *rec, int n,
           unsigned char *key);
void CleanRecord(unsigned char *rec, int n);
std::string NextOutputName(const std::string &path);
int OpenOutput(SORT_Context *c);
int Emit(SORT_Context *c, Record &r);
int FinishOutput(SORT_Context *c);
int CloseOutput(SORT_Context *c);

// sortmerge.cpp
int Distribute(SORT_Context *c);
int Merge(SORT_Context *c);
void FreeTree(SORT_Context *c);

}  // namespace twksort

#endif
