// Delimited text record library.
#include "dataaccess/dtflib.h"
#include "dataaccess/datsys.h"
#include "dataaccess/filemap.h"
#include "dataaccess/pcache.h"
#include "util/bytesearch.h"
#include "util/regularfile.h"
#include "util/tablelock.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using dtf::FieldSpan;
using dtf::npos;
using dtf::spanAt;

namespace {

constexpr size_t kChunk = 1024;
constexpr size_t kIndexChunk = 65536;
constexpr size_t kReadAhead = 65536;
constexpr size_t kWriteBuffer = 65536;
// Records read in order come through a window of this size: one read call
// brings in many records, where a call per record costs more than the rest
// of reading it.
constexpr size_t kWindow = 65536;
// Records reached out of order (the re-read of each sorted record by its
// number) come from a read-only map of the whole file, so that no record costs
// a system call however large the input.  The map's pages are the file's own
// pages in the page cache, not memory of this process: the kernel drops them
// when memory is short and reads them in again when touched.  Only where the
// address space is small is a large file read record by record instead.
constexpr int64_t kMapLimit = sizeof(void *) >= 8 ? INT64_MAX : (int64_t)256 << 20;

// Where records end. Files come from every system and are added to by
// others, so one file may mix line ends: CR LF (or LF CR, in a file whose
// first line ends so), a lone LF and a lone CR each end a record. Inside a
// quoted field a line end is data. A field is quoted when it starts with the
// quote, and its text ends at a single quote that the delimiter or a line
// end follows, the rule by which spanAt later takes the record apart; a
// doubled quote is data wherever it stands, as spreadsheets write a quote
// inside a quoted value. A file is scanned in pieces; the state carries from
// one piece to the next.
struct RecordScan {
    char delimiter, quote;
    bool inQuotes = false;
    bool quoteLast = false; // in quotes, the last piece ended with a quote: the next byte decides
    bool fieldStart = true; // the next byte scanned starts a field

    RecordScan(const DTF_control *c) : delimiter(c->delimiter), quote(c->quote) {}
    // A scan that goes on where one kept in `s` stopped.
    RecordScan(const DTF_control *c, const DTF_control::DTF_indexscan &s)
        : delimiter(c->delimiter), quote(c->quote), inQuotes(s.inQuotes), quoteLast(s.quoteLast),
          fieldStart(s.fieldStart) {}
    void keep(DTF_control::DTF_indexscan &s) const {
        s.inQuotes = inQuotes;
        s.quoteLast = quoteLast;
        s.fieldStart = fieldStart;
    }
    void startRecord() {
        inQuotes = quoteLast = false;
        fieldStart = true;
    }
    // The offset of the line end that ends the record in p[from, n), or
    // npos when the record goes on beyond n.
    size_t findEnd(const char *p, size_t from, size_t n);
};

size_t RecordScan::findEnd(const char *p, size_t from, size_t n) {
    size_t i = from;
    if (quoteLast) {
        if (i >= n)
            return npos;
        quoteLast = false;
        char ch = p[i];
        if (ch == quote) {
            ++i; // the second of a doubled quote
        } else if (ch == delimiter) {
            inQuotes = false;
            fieldStart = true;
            ++i;
        } else if (ch == '\r' || ch == '\n') {
            inQuotes = false;
            return i;
        }
    }
    for (;;) {
        if (inQuotes) {
            const char *q = i < n ? (const char *)memchr(p + i, quote, n - i) : nullptr;
            if (!q)
                return npos;
            size_t k = (size_t)(q - p);
            if (k + 1 == n) {
                quoteLast = true;
                return npos;
            }
            char ch = p[k + 1];
            if (ch == quote) {
                i = k + 2; // a doubled quote: data
                continue;
            }
            if (ch == '\r' || ch == '\n') {
                inQuotes = false;
                return k + 1;
            }
            if (ch == delimiter) {
                inQuotes = false;
                fieldStart = true;
                i = k + 2;
            } else {
                i = k + 1; // a quote inside the text (the next may close it)
            }
            continue;
        }
        size_t k = FindFirstOf(p, i, n, '\r', '\n', quote);
        if (k == n) {
            if (n > i)
                fieldStart = p[n - 1] == delimiter;
            return npos;
        }
        if (p[k] != quote)
            return k;
        // A quote opens a quoted field only at the field's start; the
        // opening quote never closes it.
        inQuotes = k == i ? fieldStart : p[k - 1] == delimiter;
        fieldStart = false;
        i = k + 1;
    }
}

// The buffer a pass over the whole file reads it through: large chunks,
// or small ones when the memory is not there.
struct PassBuffer {
    char small[kChunk];
    char *data;
    size_t size = kIndexChunk;
    PassBuffer() : data((char *)malloc(kIndexChunk)) {
        if (!data) {
            data = small;
            size = sizeof small;
        }
    }
    ~PassBuffer() {
        if (data != small)
            free(data);
    }
    PassBuffer(const PassBuffer &) = delete;
    PassBuffer &operator=(const PassBuffer &) = delete;
};

// The two-byte line end of the file: its first line's pair, else CR LF.
inline char pairFirst(const DTF_control *c) { return c->lineEndLength == 2 ? c->lineEnd1 : '\r'; }
inline char pairSecond(const DTF_control *c) { return c->lineEndLength == 2 ? c->lineEnd2 : '\n'; }

// The length of the text of a record read with its line end: one line end
// at its end is dropped (the text itself never ends in a CR or LF outside
// quotes, so nothing of it goes).
size_t withoutLineEnd(const DTF_control *c, const char *rec, size_t n) {
    if (n >= 2 && rec[n - 2] == pairFirst(c) && rec[n - 1] == pairSecond(c))
        return n - 2;
    if (n >= 1 && (rec[n - 1] == '\r' || rec[n - 1] == '\n'))
        return n - 1;
    return n;
}

void setDefaults(DTF_control *c) {
    c->file = -1;
    c->fileSize = 0;
    c->mode = 'r';
    c->path[0] = '\0';
    c->index = nullptr;
    c->delimiter = ',';
    c->quote = '"';
    c->fieldCount = 0;
    c->lineEnd1 = '\r';
    c->lineEnd2 = '\n';
    c->lineEndLength = 2;
    c->currentRecord = 0;
    c->recordLength = 0;
    c->recordCapacity = 0;
    c->record = nullptr;
    c->indexing = 1;
    c->indexCount = 0;
    c->readAhead = nullptr;
    c->readAheadFill = 0;
    c->readAheadPos = 0;
    c->needLineEnd = 0;
    c->endFound = 0;
    c->writeBuf = nullptr;
    c->writeFill = 0;
    c->writeAt = 0;
    c->writeError = 0;
    c->writeErrno = 0;
    c->window = nullptr;
    c->windowFill = 0;
    c->windowAt = 0;
    c->nextInOrder = 0;
    c->map = nullptr;
    c->mapLength = 0;
    c->mapTried = 0;
    c->indexEntries = nullptr;
    c->textMark = DTF_MARK_NONE;
    c->indexGrowing = 0;
    c->scan = DTF_control::DTF_indexscan{};
}

// Where the first record starts: after a UTF-8 byte-order mark, which is
// no part of any record.
int64_t dataStart(const DTF_control *c) { return c->textMark == DTF_MARK_UTF8 ? 3 : 0; }

// The window and the map belong to one opening of the file.
void dropReadCopies(DTF_control *c) {
    free(c->window);
    c->window = nullptr;
    c->windowFill = 0;
    c->windowAt = 0;
    fileMapClose(c->map, (size_t)c->mapLength);
    c->map = nullptr;
    c->mapLength = 0;
    c->mapTried = 0;
}

void dropIndex(DTF_control *c) {
    c->indexEntries = nullptr;
    if (c->index) {
        PCACHE_Close(c->index);
        c->index = nullptr;
    }
    c->indexCount = 0;
    c->indexGrowing = 0;
}

int addEntry(DTF_control *c, int64_t offset) {
    c->indexEntries = nullptr;
    if (!c->index) {
        // The index lives only as long as the open file: it has no name,
        // so a run that fails or is killed leaves nothing behind.
        int fd = UTIL_OpenTempFile("IDXPATH", nullptr, "dtf");
        if (fd < 0)
            return DTF_EIDXCREATE;
        c->index = PCACHE_OpenFile(fd, 0);
        if (!c->index) {
            close(fd);
            return DTF_EIDXCREATE;
        }
    }
    if (PCACHE_Put(c->index, c->indexCount, (uint64_t)offset + 1) != 0)
        return DTF_EIDXSTORE;
    ++c->indexCount;
    return 0;
}

// Start offset of record k from the index; -1 when missing.
inline int64_t entryOf(DTF_control *c, uint32_t k) {
    uint64_t v = 0;
    if (c->indexEntries) {
        // Records are re-read in sorted order, several look-ups each: the
        // cache's bookkeeping would cost more than the read itself.
        if (k >= c->indexCount)
            return -1;
        memcpy(&v, c->indexEntries + (size_t)k * 8, 8);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
    } else if (!c->index || k >= c->indexCount || PCACHE_Get(c->index, k, &v) != 0) {
        return -1;
    }
    return v == 0 ? -1 : (int64_t)v - 1;
}

// Makes room for a record of n characters (n + 3 bytes, at least 128).
int reserve(DTF_control *c, size_t n) {
    size_t need = n + 3;
    if (need < 128)
        need = 128;
    if (need > UINT32_MAX)
        return DTF_ENOMEM;
    if (c->record && c->recordCapacity >= need)
        return 0;
    size_t cap = c->recordCapacity ? c->recordCapacity : 128;
    while (cap < need)
        cap *= 2;
    if (cap > UINT32_MAX)
        cap = need;
    char *p = (char *)realloc(c->record, cap);
    if (!p)
        return DTF_ENOMEM;
    if (!c->record)
        p[0] = '\0';
    c->record = p;
    c->recordCapacity = (uint32_t)cap;
    return 0;
}

bool seekTo(DTF_control *c, int64_t at) {
    errno = 0;
    return lseek(c->file, (off_t)at, SEEK_SET) == (off_t)at;
}

// Reads exactly n bytes at the current position; returns bytes read or -1.
ssize_t readFully(int fd, char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        errno = 0;
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

// Reads n bytes at the given offset without moving the file position.
ssize_t preadFully(int fd, char *buf, size_t n, int64_t at) {
    size_t got = 0;
    while (got < n) {
        errno = 0;
        ssize_t r = pread(fd, buf + got, n - got, (off_t)(at + (int64_t)got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

// Reads up to n bytes of the current record's text at offset `at` into
// `to`: the count read (fewer at the end of the file), or -1.
ssize_t fetchRecord(DTF_control *c, char *to, size_t n, int64_t at) {
    if (c->mode != 'r')
        return preadFully(c->file, to, n, at);
    if (c->currentRecord == c->nextInOrder) {
        if (n > kWindow)
            return preadFully(c->file, to, n, at);
        if (!c->window || at < c->windowAt || at + (int64_t)n > c->windowAt + (int64_t)c->windowFill) {
            if (!c->window && !(c->window = (char *)malloc(kWindow)))
                return preadFully(c->file, to, n, at);
            ssize_t got = preadFully(c->file, c->window, kWindow, at);
            c->windowFill = got < 0 ? 0 : (uint32_t)got;
            c->windowAt = at;
            if (got < 0)
                return -1;
        }
        size_t from = (size_t)(at - c->windowAt);
        size_t have = c->windowFill - from;
        size_t k = n < have ? n : have;
        memcpy(to, c->window + from, k);
        return (ssize_t)k;
    }
    // Out of order, as when a record is read again to check it: what the
    // window holds was read earlier, so it is no longer used.
    c->windowFill = 0;
    if (!c->mapTried) {
        c->mapTried = 1;
        if (c->fileSize > 0 && c->fileSize <= kMapLimit) {
            c->map = fileMapOpen(c->file, (size_t)c->fileSize);
            c->mapLength = c->map ? c->fileSize : 0;
        }
    }
    // A file cut short under the map reads as zeros up to the end of its
    // last page, and NUL is never record data: a record with one is read
    // from the file, which tells where the file now ends.
    if (c->map && at >= 0 && at + (int64_t)n <= c->mapLength && fileMapCopy(to, c->map + at, n) &&
        !memchr(to, '\0', n))
        return (ssize_t)n;
    return preadFully(c->file, to, n, at);
}

// Writes n bytes at the given offset; *written says how many got there.
bool writeFully(int fd, const char *buf, size_t n, int64_t at, size_t *written) {
    size_t done = 0;
    bool ok = true;
    while (done < n) {
        errno = 0;
        ssize_t w = pwrite(fd, buf + done, n - done, (off_t)(at + (int64_t)done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            ok = false;
            break;
        }
        done += (size_t)w;
    }
    *written = done;
    return ok;
}

// Records are collected and handed to the file in blocks, since one system
// call per record costs more than the rest of writing it.
bool emit(DTF_control *c, const char *p, size_t n, int64_t at) {
    if (c->writeFill && (c->writeAt + (int64_t)c->writeFill != at || c->writeFill + n > kWriteBuffer)) {
        if (dtfFlushWrites(c))
            return false;
    }
    if (!c->writeBuf && n < kWriteBuffer)
        c->writeBuf = (char *)malloc(kWriteBuffer);
    if (n >= kWriteBuffer || !c->writeBuf) {
        // Written at once, through the buffer's path so that a failure is
        // handled alike.
        char *keep = c->writeBuf;
        c->writeBuf = const_cast<char *>(p);
        c->writeFill = (uint32_t)n;
        c->writeAt = at;
        int r = dtfFlushWrites(c);
        c->writeBuf = keep;
        return r == 0;
    }
    if (!c->writeFill)
        c->writeAt = at;
    memcpy(c->writeBuf + c->writeFill, p, n);
    c->writeFill += (uint32_t)n;
    return true;
}

int extract(DTF_control *c, const char *rec, size_t len, unsigned long n, char *buf, int blen, int *quoted) {
    if (n > c->fieldCount)
        return DTF_ERANGE;
    size_t pos = 0;
    FieldSpan f = spanAt(rec, len, pos, c->delimiter, c->quote);
    for (unsigned long i = 0; i < n; ++i) {
        if (f.next == npos) {
            buf[0] = '\0';
            return DTF_EFEWFIELDS;
        }
        f = spanAt(rec, len, f.next, c->delimiter, c->quote);
    }
    if (blen <= 0 || f.length > (size_t)blen - 1)
        return DTF_EFIELDSIZE;
    memcpy(buf, rec + f.start, f.length);
    buf[f.length] = '\0';
    if (quoted)
        *quoted = f.quoted ? 1 : 0;
    return 0;
}

// Refills the read-ahead buffer; returns false at end of file, sets *err on failure.
bool refill(DTF_control *c, int *err) {
    errno = 0;
    ssize_t r;
    do {
        r = read(c->file, c->readAhead, kReadAhead);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        *err = DTF_EOPENREAD;
        return false;
    }
    c->readAheadFill = (uint32_t)r;
    c->readAheadPos = 0;
    return r > 0;
}

int appendRecord(DTF_control *c, const char *p, size_t n) {
    if (int r = reserve(c, (size_t)c->recordLength + n))
        return r;
    memcpy(c->record + c->recordLength, p, n);
    c->recordLength += (uint32_t)n;
    return 0;
}

// What the last line of a file being read, which has no line end, is:
// the file's last record, a record a writer is adding now (its block cut
// it short: the writer ends every record with a line end), or one that goes
// on in bytes that came after `readTo`, where the reader stopped.
enum class Tail { Record, Unfinished, GoesOn };
Tail lastLine(DTF_control *c, int64_t readTo) {
    if (c->mode != 'r')
        return Tail::Record;
    // Asked in this order: a writer that ends after the question has made
    // the file longer by then.
    bool written = IsTableHeld(c->path, nullptr, true);
    struct stat sb;
    if (fstat(c->file, &sb) == 0 && (int64_t)sb.st_size > readTo)
        return Tail::GoesOn;
    return written ? Tail::Unfinished : Tail::Record;
}

// The index's scan, from the first record's start.
void startScan(DTF_control *c) {
    c->scan = DTF_control::DTF_indexscan{};
    c->scan.at = c->scan.start = dataStart(c);
    c->scan.fieldStart = 1;
}

// Scans the n bytes at chunk, the file's bytes at scan.at, for the records
// they end: each record ended gets its entry. The scan's state carries
// from one piece of the file to the next, also the first byte of a
// line-end pair that ends a piece.
int scanForIndex(DTF_control *c, const char *chunk, size_t n) {
    DTF_control::DTF_indexscan &s = c->scan;
    if (n == 0)
        return 0;
    RecordScan scan(c, s);
    const char first = pairFirst(c), second = pairSecond(c);
    const int64_t offset = s.at;
    size_t i = 0;
    int result = 0;
    s.any = 1;
    if (s.pairOpen && chunk[0] == second) {
        i = 1;
        s.start = offset + 1;
    }
    s.pairOpen = 0;
    if (i < n)
        s.ended = 0;
    while (i < n) {
        size_t end = scan.findEnd(chunk, i, n);
        if (end == npos)
            break;
        if ((result = addEntry(c, s.start)) != 0)
            break;
        scan.startRecord();
        i = end + 1;
        if (chunk[end] == first) {
            if (i == n)
                s.pairOpen = 1;
            else if (chunk[i] == second)
                ++i;
        }
        s.start = offset + (int64_t)i;
        s.ended = i == n;
    }
    scan.keep(s);
    if (!result)
        s.at = offset + (int64_t)n;
    return result;
}

// Ends the scan where it stands, at the end of the file. A last line
// without a line end is a record or, when a writer is still adding it or
// it went on after the scan read the file, no record yet: the file then
// ends, for the index, where that line starts. An index built as records
// are read asked that when it began.
int endScan(DTF_control *c) {
    DTF_control::DTF_indexscan &s = c->scan;
    int result = 0;
    bool unfinished = false;
    if (s.any && !s.ended) {
        unfinished = !(c->indexGrowing ? s.tailIsRecord : lastLine(c, s.at) == Tail::Record);
        if (!unfinished)
            result = addEntry(c, s.start);
    }
    c->indexGrowing = 0;
    if (!result && c->mode == 'r' && c->index)
        c->indexEntries = PCACHE_Entries(c->index, c->indexCount);
    c->fileSize = unfinished ? s.start : s.at > c->fileSize ? s.at : c->fileSize;
    return result;
}

// Grows an index built as records are read until it holds record n or is
// whole. The file is read into the window that records read in order are
// taken from; the bytes from the record to be read next on, which the scan
// passed already, are kept at the window's start, so that the record is
// found there and the file is read once.
int growIndex(DTF_control *c, uint32_t n) {
    DTF_control::DTF_indexscan &s = c->scan;
    while (c->indexGrowing && c->indexCount <= n) {
        if (s.failure) {
            errno = s.failureErrno;
            return s.failure;
        }
        if (!c->window && !(c->window = (char *)malloc(kWindow)))
            return DTF_ENOMEM;
        const int64_t windowEnd = c->windowAt + (int64_t)c->windowFill;
        size_t from, got;
        if (c->windowFill && s.at >= c->windowAt && s.at < windowEnd && s.at < s.limit) {
            // A record read again put bytes not scanned yet in the window.
            from = (size_t)(s.at - c->windowAt);
            got = (size_t)((windowEnd < s.limit ? windowEnd : s.limit) - s.at);
        } else {
            if (s.at >= s.limit)
                return endScan(c);
            int64_t keepFrom = c->currentRecord < c->indexCount ? entryOf(c, c->currentRecord) : s.start;
            size_t keep = 0;
            if (c->windowFill && windowEnd == s.at && keepFrom >= c->windowAt &&
                s.at - keepFrom <= (int64_t)kWindow / 2) {
                keep = (size_t)(s.at - keepFrom);
                memmove(c->window, c->window + (keepFrom - c->windowAt), keep);
                c->windowAt = keepFrom;
            } else {
                c->windowAt = s.at;
            }
            c->windowFill = (uint32_t)keep;
            int64_t left = s.limit - s.at;
            size_t want = kWindow - keep < (uint64_t)left ? kWindow - keep : (size_t)left;
            ssize_t r = preadFully(c->file, c->window + keep, want, s.at);
            if (r < 0) {
                s.failure = DTF_EOPENREAD;
                s.failureErrno = errno;
                continue;
            }
            if (r == 0) {
                // The file was cut short while it was read: it ends here.
                s.limit = s.at;
                s.tailIsRecord = lastLine(c, s.at) == Tail::Record;
                continue;
            }
            c->windowFill = (uint32_t)(keep + (size_t)r);
            from = keep;
            got = (size_t)r;
        }
        if (int r = scanForIndex(c, c->window + from, got)) {
            s.failure = r;
            s.failureErrno = errno;
        }
    }
    return 0;
}

// Front-to-back reading through the read-ahead buffer.
int readSequential(DTF_control *c) {
    if (!c->readAhead) {
        c->readAhead = (char *)malloc(kReadAhead);
        if (!c->readAhead)
            return DTF_ENOMEM;
        c->readAheadFill = c->readAheadPos = 0;
    }
    if (int r = reserve(c, 0))
        return r;
    c->recordLength = 0;
    RecordScan scan(c);
    bool any = false;
    int err = 0;
    for (;;) {
        if (c->readAheadPos >= c->readAheadFill && !refill(c, &err)) {
            if (err)
                return err;
            if (!any)
                return DTF_EOF;
            off_t at = lseek(c->file, 0, SEEK_CUR);
            Tail tail = at < 0 ? Tail::Record : lastLine(c, (int64_t)at);
            if (tail == Tail::GoesOn)
                continue;
            if (tail == Tail::Unfinished) {
                // Not a record yet: read again from its start next time.
                if (lseek(c->file, at - (off_t)c->recordLength, SEEK_SET) < 0)
                    return DTF_ESEEK;
                c->recordLength = 0;
                return DTF_EOF;
            }
            // The last record, without a line end of its own; one that
            // ends inside a quote never closed holds the line end that ends
            // the file, which is no part of its text (as read by number).
            c->recordLength = (uint32_t)withoutLineEnd(c, c->record, c->recordLength);
            break;
        }
        const char *base = c->readAhead + c->readAheadPos;
        size_t avail = c->readAheadFill - c->readAheadPos;
        size_t end = scan.findEnd(base, 0, avail);
        any = true;
        if (end == npos) {
            if (int r = appendRecord(c, base, avail))
                return r;
            c->readAheadPos = c->readAheadFill;
            continue;
        }
        if (int r = appendRecord(c, base, end))
            return r;
        char ch = base[end];
        c->readAheadPos += (uint32_t)end + 1;
        if (ch == pairFirst(c)) {
            // The pair's second byte may start the next block.
            if (c->readAheadPos >= c->readAheadFill && !refill(c, &err)) {
                if (err)
                    return err;
                break;
            }
            if (c->readAhead[c->readAheadPos] == pairSecond(c))
                ++c->readAheadPos;
        }
        break;
    }
    c->record[c->recordLength] = '\0';
    ++c->currentRecord;
    return 0;
}

int readIndexed(DTF_control *c) {
    // A record's end is the start of the record after it.
    if (c->indexGrowing && c->currentRecord + 1 >= c->indexCount)
        if (int r = growIndex(c, c->currentRecord + 1))
            return r;
    if (c->currentRecord >= c->indexCount)
        return DTF_EOF;
    int64_t start = entryOf(c, c->currentRecord);
    if (start < 0)
        return DTF_EIDXDAMAGED;
    // The record is read with its line end, whose length tells only its
    // last byte or two.
    int64_t length;
    bool last = c->currentRecord + 1 >= c->indexCount;
    if (!last) {
        int64_t next = entryOf(c, c->currentRecord + 1);
        if (next < 0 || next < start)
            return DTF_EIDXDAMAGED;
        length = next - start;
    } else {
        length = c->fileSize - start;
        if (length < 0)
            length = 0;
    }
    if (reserve(c, (size_t)length))
        return DTF_ENOMEM;
    ssize_t got = fetchRecord(c, c->record, (size_t)length, start);
    if (got < 0)
        return DTF_EOPENREAD; // a failing read is not the end of the file
    if (got == 0 && length > 0)
        return DTF_EOF;
    size_t n = withoutLineEnd(c, c->record, (size_t)got);
    c->record[n] = '\0';
    c->recordLength = (uint32_t)n;
    c->nextInOrder = ++c->currentRecord;
    return 0;
}

} // namespace

void dtfBeginRecord(DTF_control *c) {
    c->recordLength = 0;
    if (c->record)
        c->record[0] = '\0';
}

int dtfReserveRecord(DTF_control *c, size_t n) { return reserve(c, n); }

int dtfEndsInsideQuotes(DTF_control *c, int *inside) {
    *inside = 0;
    PassBuffer chunk;
    RecordScan scan(c);
    for (int64_t at = dataStart(c);;) {
        ssize_t got = preadFully(c->file, chunk.data, chunk.size, at);
        if (got < 0)
            return DTF_EOPENREAD;
        if (got == 0)
            break;
        for (size_t i = 0, n = (size_t)got; i < n;) {
            size_t end = scan.findEnd(chunk.data, i, n);
            if (end == npos)
                break;
            scan.startRecord();
            i = end + 1;
        }
        at += got;
    }
    // A quote that is the file's last byte closes its field.
    *inside = scan.inQuotes && !scan.quoteLast;
    return 0;
}

// Where a file whose write-out stopped after `written` bytes of the buffer
// must end so that it holds whole records only: after the last line end
// that reached it, or where the buffer began (a record boundary).  Records
// that start beyond it leave the index.
static int64_t lastWholeRecord(DTF_control *c, size_t written) {
    const int64_t reached = c->writeAt + (int64_t)written;
    if (c->indexing) {
        // The index knows where each record in the buffer starts.
        while (c->indexCount > 0) {
            int64_t start = entryOf(c, c->indexCount - 1);
            if (start < c->writeAt)
                break;
            --c->indexCount; // this record is cut, or was never written
            if (start <= reached)
                return start;
        }
        return c->writeAt;
    }
    const char *b = c->writeBuf;
    for (size_t i = written; i > 0; --i) {
        bool end = c->lineEndLength == 1 ? b[i - 1] == c->lineEnd1
                                         : i >= 2 && b[i - 2] == c->lineEnd1 && b[i - 1] == c->lineEnd2;
        if (end)
            return c->writeAt + (int64_t)i;
    }
    return c->writeAt;
}

// The file's new bytes are sent on to the disk every few megabytes while
// the table is written, without waiting: the flush that makes the table
// safe at its end then waits only for the last of them, not for all.
static void startWriteback(DTF_control *c, int64_t end) {
    const int64_t kWritebackStep = 8 << 20;
    if (end < c->writebackTo)
        c->writebackTo = 0;
    if (end - c->writebackTo < kWritebackStep)
        return;
    (void)sync_file_range(c->file, (off_t)c->writebackTo, (off_t)(end - c->writebackTo), SYNC_FILE_RANGE_WRITE);
    c->writebackTo = end;
}

int dtfFlushWrites(DTF_control *c) {
    if (!c || !c->writeFill)
        return 0;
    size_t written = 0;
    bool ok = c->file >= 0 && writeFully(c->file, c->writeBuf, c->writeFill, c->writeAt, &written);
    if (ok) {
        startWriteback(c, c->writeAt + (int64_t)written);
        c->writeFill = 0;
        return 0;
    }
    int keep = errno;
    // The records the file took whole stay; a fragment after them goes, so
    // that nothing reads as a record that was not written as one.
    int64_t cut = c->file >= 0 ? lastWholeRecord(c, written) : c->writeAt;
    c->writeFill = 0;
    if (c->file >= 0 && ftruncate(c->file, (off_t)cut) == 0) {
        c->fileSize = cut;
        if (c->currentRecord > c->indexCount)
            c->currentRecord = c->indexCount;
    }
    c->writeError = DTF_ESHORTWRITE;
    c->writeErrno = keep;
    errno = keep;
    return DTF_ESHORTWRITE;
}

static int examine(DTF_control *c, int readFirst, char *header, int headerLength);

// A block opened to add records may have waited for the table: another
// writer of this program, holding it then, added records and closed before
// this block's first record. That record goes where the table ends now, not
// where it ended at the open, or it would write over those records.
static int findEndAnew(DTF_control *c) {
    errno = 0;
    off_t size = lseek(c->file, 0, SEEK_END);
    if (size < 0)
        return DTF_ESEEK;
    if (c->blankEnd && (int64_t)size == c->blankEnd) {
        // The lone line end of a file read as empty goes: the first record
        // starts the file, as in an empty one.
        if (ftruncate(c->file, (off_t)dataStart(c)) != 0)
            return DTF_ESHORTWRITE;
        c->fileSize = dataStart(c);
        c->blankEnd = 0;
        return 0;
    }
    c->blankEnd = 0;
    if ((int64_t)size == c->fileSize)
        return 0;
    char last = 0;
    if (size > 0 && pread(c->file, &last, 1, size - 1) != 1)
        return DTF_EOPENREAD;
    c->fileSize = (int64_t)size;
    c->needLineEnd = size > 0 && last != '\r' && last != '\n';
    // The index takes the other writer's records too.
    if (c->indexing && c->index)
        return DTF_Index(c);
    return 0;
}

extern "C" {

DTF_control *DTF_AllocateGDB(void) {
    DTF_control *c = (DTF_control *)calloc(1, sizeof(DTF_control));
    if (c)
        setDefaults(c);
    return c;
}

void DTF_ReleaseGDB(DTF_control *c) {
    if (!c)
        return;
    dtfFlushWrites(c);
    free(c->writeBuf);
    free(c->record);
    free(c->readAhead);
    dropReadCopies(c);
    dropIndex(c);
    free(c);
}

int DTF_OpenNoIndex(DTF_control *c, const char *path, int readFirst, char *header, int headerLength) {
    if (!c)
        return DTF_ENOBLOCK;
    if (!path || !*path)
        return DTF_ENONAME;
    snprintf(c->path, sizeof c->path, "%s", path);
    errno = 0;
    if (c->mode == 'a') {
        // Append never truncates: an existing file is opened as it is.
        c->file = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (c->file < 0)
            return DTF_EOPENWRITE;
    } else if (c->mode == 'w') {
        c->file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (c->file < 0)
            return DTF_EOPENWRITE;
    } else {
        // The reader seeks, so only a regular file can be read; a FIFO
        // would also hold the opening until something writes to it.
        c->file = OpenRegularFileForReading(path);
        if (c->file < 0)
            return DTF_EOPENREAD;
    }
    int r = examine(c, readFirst, header, headerLength);
    if (r) {
        // A failed open leaves no file open.
        int keep = errno;
        close(c->file);
        c->file = -1;
        errno = keep;
    }
    return r;
}

} // extern "C"

static int examine(DTF_control *c, int readFirst, char *header, int headerLength) {
    errno = 0;
    off_t size = lseek(c->file, 0, SEEK_END);
    if (size < 0)
        return DTF_ESEEK;
    c->fileSize = (int64_t)size;
    c->readAheadFill = c->readAheadPos = 0;
    c->currentRecord = 0;
    c->nextInOrder = 0;
    dropReadCopies(c);
    if (c->indexing)
        dropIndex(c);
    c->textMark = DTF_MARK_NONE;
    unsigned char mark[3] = {0, 0, 0};
    ssize_t marked = size > 0 ? preadFully(c->file, (char *)mark, size < 3 ? (size_t)size : 3, 0) : 0;
    if (marked < 0)
        return DTF_EOPENREAD;
    if (marked == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        c->textMark = DTF_MARK_UTF8;
    else if (marked >= 2 && mark[0] == 0xFF && mark[1] == 0xFE)
        c->textMark = DTF_MARK_UTF16LE;
    else if (marked >= 2 && mark[0] == 0xFE && mark[1] == 0xFF)
        c->textMark = DTF_MARK_UTF16BE;
    const int64_t start = dataStart(c);
    // A file of nothing but one line end holds no header and no record: it
    // is an empty one, which an editor saving an empty text leaves so.
    c->blankEnd = 0;
    bool eightBit = c->textMark == DTF_MARK_NONE || c->textMark == DTF_MARK_UTF8;
    if (eightBit && size > start && size - start <= 2) {
        char text[2] = {0, 0};
        if (preadFully(c->file, text, (size_t)(size - start), start) != size - start)
            return DTF_EOPENREAD;
        bool lone = size - start == 1 ? text[0] == '\n' || text[0] == '\r' : text[0] == '\r' && text[1] == '\n';
        if (lone) {
            c->blankEnd = (int64_t)size;
            c->fileSize = start;
        }
    }
    // A file of nothing but a mark is an empty one; a UTF-16 file has no
    // 8-bit records to find.
    if (size == start || c->blankEnd || c->textMark == DTF_MARK_UTF16LE || c->textMark == DTF_MARK_UTF16BE) {
        if (header && headerLength > 0)
            memset(header, 0, (size_t)headerLength);
        return seekTo(c, start) ? 0 : DTF_ESEEK;
    }
    // Scan the first record: where it ends and with which line end.
    if (!seekTo(c, start))
        return DTF_ESEEK;
    char chunk[kChunk];
    RecordScan scan(c);
    int64_t lineLength = -1; // bytes of the first record
    int64_t offset = 0;
    char endChar = 0, afterEnd = 0;
    bool haveAfter = false;
    for (;;) {
        ssize_t got = readFully(c->file, chunk, sizeof chunk);
        if (got < 0)
            return DTF_EOPENREAD;
        if (got == 0)
            break;
        if (lineLength >= 0) {
            // The line end was the last byte of the previous chunk.
            afterEnd = chunk[0];
            haveAfter = true;
            break;
        }
        size_t end = scan.findEnd(chunk, 0, (size_t)got);
        if (end != npos) {
            lineLength = offset + (int64_t)end;
            endChar = chunk[end];
            if ((ssize_t)end + 1 < got) {
                afterEnd = chunk[end + 1];
                haveAfter = true;
                break;
            }
        }
        offset += got;
    }
    if (lineLength < 0)
        lineLength = c->fileSize - start;
    uint8_t firstEndLength = 0;
    if (endChar) {
        // The first line's own line end is the one records are written with.
        c->lineEnd1 = endChar;
        char other = endChar == '\r' ? '\n' : '\r';
        if (haveAfter && afterEnd == other) {
            c->lineEnd2 = other;
            c->lineEndLength = 2;
        } else {
            c->lineEnd2 = 0;
            c->lineEndLength = 1;
        }
        firstEndLength = c->lineEndLength;
    }
    if (header && lineLength >= headerLength)
        return DTF_EHEADERSIZE;
    if (header || c->fieldCount == 0) {
        // The first record's text: the header, and the fields counted by
        // the rules they are read by.
        char *text = header;
        if (!header && !(text = (char *)malloc((size_t)lineLength + 1)))
            return DTF_ENOMEM;
        if (header)
            memset(header, 0, (size_t)headerLength);
        bool ok = seekTo(c, start) && readFully(c->file, text, (size_t)lineLength) == (ssize_t)lineLength;
        if (ok && c->fieldCount == 0) {
            unsigned count = 1;
            for (FieldSpan f = spanAt(text, (size_t)lineLength, 0, c->delimiter, c->quote); f.next != npos;
                 f = spanAt(text, (size_t)lineLength, f.next, c->delimiter, c->quote))
                ++count;
            c->fieldCount = (uint16_t)count;
        }
        if (!header)
            free(text);
        if (!ok)
            return DTF_EOPENREAD;
    }
    if (c->mode == 'a') {
        // Does the last line end with the line end?
        char last = 0;
        if (!seekTo(c, c->fileSize - 1) || readFully(c->file, &last, 1) != 1)
            return DTF_EOPENREAD;
        c->needLineEnd = last != '\r' && last != '\n';
    }
    int64_t pos = start;
    if (readFirst && endChar) {
        pos = start + lineLength + firstEndLength;
        c->currentRecord = 1;
    } else if (readFirst) {
        pos = c->fileSize;
        c->currentRecord = 1;
    }
    c->nextInOrder = c->currentRecord;
    if (!seekTo(c, pos))
        return DTF_ESEEK;
    return 0;
}

extern "C" {

int DTF_Open(DTF_control *c, const char *path) {
    int r = DTF_OpenNoIndex(c, path, 0, nullptr, 0);
    if (r)
        return r;
    return DTF_Index(c);
}

int DTF_Index(DTF_control *c) {
    if (!c)
        return DTF_ENOBLOCK;
    if (!c->indexing)
        return 0;
    if (c->file < 0)
        return DTF_ENOFILE;
    if (dtfFlushWrites(c))
        return DTF_ESHORTWRITE;
    errno = 0;
    off_t here = lseek(c->file, 0, SEEK_CUR);
    if (here < 0 || !seekTo(c, dataStart(c)))
        return DTF_ESEEK;
    dropIndex(c);
    dropReadCopies(c);
    // Large chunks and a search for the bytes that end records or quote
    // fields: the build reads the whole file, so its cost per byte counts.
    PassBuffer buffer;
    startScan(c);
    int result = 0;
    // (A file of only a line end has no record to index.)
    for (; !c->blankEnd;) {
        ssize_t got = readFully(c->file, buffer.data, buffer.size);
        if (got < 0) {
            result = DTF_EOPENREAD;
            break;
        }
        if (got == 0)
            break;
        if ((result = scanForIndex(c, buffer.data, (size_t)got)) != 0)
            break;
    }
    if (!result)
        result = endScan(c);
    else if (c->scan.at > c->fileSize)
        c->fileSize = c->scan.at;
    if (lseek(c->file, here, SEEK_SET) < 0 && !result)
        result = DTF_ESEEK;
    return result;
}

} // extern "C"

int dtfIndexAsRead(DTF_control *c) {
    if (!c)
        return DTF_ENOBLOCK;
    struct stat sb;
    if (!c->indexing || c->file < 0 || c->mode != 'r' || fstat(c->file, &sb) != 0)
        return DTF_Index(c);
    dropIndex(c);
    dropReadCopies(c);
    startScan(c);
    c->scan.limit = c->blankEnd ? dataStart(c) : (int64_t)sb.st_size;
    c->scan.tailIsRecord = lastLine(c, c->scan.limit) == Tail::Record;
    c->indexGrowing = 1;
    return 0;
}

int dtfIndexWhole(DTF_control *c) { return c && c->indexGrowing ? growIndex(c, UINT32_MAX) : 0; }

extern "C" {

int DTF_Close(DTF_control *c) {
    if (!c)
        return DTF_ENOBLOCK;
    int result = dtfFlushWrites(c) ? DTF_ESHORTWRITE : c->writeError;
    int keep = result ? c->writeErrno : errno;
    free(c->writeBuf);
    if (c->file >= 0 && close(c->file) != 0 && !result && c->mode != 'r') {
        result = DTF_ESHORTWRITE;
        keep = errno;
    }
    free(c->record);
    free(c->readAhead);
    dropReadCopies(c);
    dropIndex(c);
    setDefaults(c);
    errno = keep;
    return result;
}

int DTF_Read(DTF_control *c) {
    if (!c)
        return DTF_ENOBLOCK;
    if (c->file < 0)
        return DTF_ENOFILE;
    if (dtfFlushWrites(c))
        return DTF_ESHORTWRITE;
    return c->indexing ? readIndexed(c) : readSequential(c);
}

int DTF_Write(DTF_control *c) {
    if (!c)
        return DTF_ENOBLOCK;
    if (c->file < 0)
        return DTF_ENOFILE;
    if (c->mode == 'r')
        return DTF_ENOWRITE;
    if (c->writeError) {
        errno = c->writeErrno;
        return c->writeError;
    }
    if (!c->record) {
        if (int r = reserve(c, 0))
            return r;
        c->recordLength = 0;
    }
    if (c->mode == 'a' && !c->endFound) {
        if (int r = findEndAnew(c))
            return r;
        c->endFound = 1;
    }
    // Records go at the end of the file, which this block alone extends.
    int64_t end = c->fileSize;
    char lineEnd[2] = {c->lineEnd1, c->lineEnd2};
    if (c->needLineEnd) {
        // The old last line had no line end: finish it before appending.
        if (!emit(c, lineEnd, c->lineEndLength, end))
            return DTF_ESHORTWRITE;
        end += c->lineEndLength;
        c->fileSize = end;
        c->needLineEnd = 0;
    }
    // The record buffer always has room for the line end after the text.
    size_t n = c->recordLength;
    memcpy(c->record + n, lineEnd, c->lineEndLength);
    bool ok = emit(c, c->record, n + c->lineEndLength, end);
    c->record[n] = '\0';
    if (!ok)
        return DTF_ESHORTWRITE;
    c->fileSize = (int64_t)end + (int64_t)(n + c->lineEndLength);
    if (c->indexing) {
        if (int r = addEntry(c, (int64_t)end))
            return r;
        c->currentRecord = c->indexCount;
    }
    return 0;
}

int DTF_GetField(DTF_control *c, unsigned long n, char *buf, int len, int *quoted) {
    if (!c)
        return DTF_ENOBLOCK;
    if (!c->record || !buf)
        return DTF_ENOFILE;
    return extract(c, c->record, c->recordLength, n, buf, len, quoted);
}

int DTF_InterpretField(DTF_control *c, const char *record, int recordLength, unsigned long n, char *buf, int len,
                       int *quoted) {
    if (!c)
        return DTF_ENOBLOCK;
    if (!record || !buf || recordLength < 0)
        return DTF_ENOFILE;
    return extract(c, record, (size_t)recordLength, n, buf, len, quoted);
}

void DTF_DeleteFields(DTF_control *c) {
    if (!c)
        return;
    free(c->record);
    c->record = nullptr;
    c->recordLength = c->recordCapacity = 0;
}

int DTF_PutField(DTF_control *c, const char *text, unsigned long len) {
    if (!c)
        return DTF_ENOBLOCK;
    bool first = c->record == nullptr;
    if (first)
        c->recordLength = 0;
    if (reserve(c, (size_t)c->recordLength + len + 1))
        return DTF_ENOMEM;
    if (!first)
        c->record[c->recordLength++] = c->delimiter;
    if (len)
        memcpy(c->record + c->recordLength, text, len);
    c->recordLength += (uint32_t)len;
    c->record[c->recordLength] = '\0';
    return 0;
}

} // extern "C"

// position: whether an indexed move also puts the file position at the
// record, which the library's own reads (by offset) do not need.
static int moveToRecord(DTF_control *c, unsigned long n, bool position) {
    if (!c)
        return DTF_ENOBLOCK;
    if (c->file < 0)
        return DTF_ENOFILE;
    if (dtfFlushWrites(c))
        return DTF_ESHORTWRITE;
    if (c->indexing) {
        if (c->indexGrowing && n >= c->indexCount)
            if (int r = growIndex(c, n < UINT32_MAX ? (uint32_t)n : UINT32_MAX))
                return r;
        if (c->indexCount == 0 || n > (unsigned long)c->indexCount - 1)
            return DTF_ERANGE;
        int64_t at = entryOf(c, (uint32_t)n);
        if (at < 0)
            return DTF_EIDXDAMAGED;
        if (position && !seekTo(c, at))
            return DTF_ESEEK;
        c->currentRecord = (uint32_t)n;
        return 0;
    }
    if (n > 1)
        return DTF_ENEEDINDEX;
    if (!seekTo(c, dataStart(c)))
        return DTF_ESEEK;
    c->readAheadFill = c->readAheadPos = 0;
    c->currentRecord = 0;
    if (n == 1)
        return DTF_Read(c);
    return 0;
}

int dtfMoveForRead(DTF_control *c, unsigned long n) { return moveToRecord(c, n, false); }

void dtfPrefetchRecord(DTF_control *c, unsigned long n) {
    if (!c || c->mode != 'r' || !c->map || !c->indexing || n + 1 >= (unsigned long)c->indexCount)
        return;
    int64_t start = entryOf(c, (uint32_t)n);
    int64_t end = entryOf(c, (uint32_t)n + 1);
    if (start < 0 || end < start || end > c->mapLength)
        return;
    // A prefetch never faults, even past the end of a file cut short; a
    // long record is left to the hardware's own prefetch after its start.
    const int64_t line = 64;
    for (int64_t at = start & ~(line - 1); at < end && at < start + 4 * line; at += line)
        __builtin_prefetch(c->map + at);
}

void dtfPrefetchEntry(DTF_control *c, unsigned long n) {
    if (!c || c->mode != 'r' || !c->indexEntries || n + 1 >= (unsigned long)c->indexCount)
        return;
    // The record's entry and the next one, which gives its end: one line,
    // or two when the pair straddles a line.
    const unsigned char *at = c->indexEntries + (size_t)n * 8;
    __builtin_prefetch(at);
    __builtin_prefetch(at + 15);
}

extern "C" {

int DTF_MoveToRecord(DTF_control *c, unsigned long n) { return moveToRecord(c, n, true); }

int DTF_RecordNumber(DTF_control *c, int64_t *out) {
    if (!c)
        return DTF_ENOBLOCK;
    if (c->file < 0)
        return DTF_ENOFILE;
    if (out)
        *out = c->currentRecord;
    return 0;
}

int DTF_SeekPrevRecord(DTF_control *c) {
    if (!c)
        return DTF_ENOBLOCK;
    if (c->file < 0)
        return DTF_ENOFILE;
    if (dtfFlushWrites(c))
        return DTF_ESHORTWRITE;
    if (!c->indexing)
        return DTF_ENEEDINDEX;
    if (c->currentRecord == 0)
        return DTF_EFIRST;
    if (c->indexGrowing && c->currentRecord - 1 >= c->indexCount)
        if (int r = growIndex(c, c->currentRecord - 1))
            return r;
    int64_t at = entryOf(c, c->currentRecord - 1);
    if (at < 0)
        return DTF_EIDXDAMAGED;
    if (!seekTo(c, at))
        return DTF_ESEEK;
    --c->currentRecord;
    return 0;
}

int DTF_MoveToEOF(DTF_control *c) {
    if (!c)
        return DTF_ENOBLOCK;
    if (c->file < 0)
        return DTF_ENOFILE;
    if (dtfFlushWrites(c))
        return DTF_ESHORTWRITE;
    if (int r = dtfIndexWhole(c))
        return r;
    errno = 0;
    if (lseek(c->file, 0, SEEK_END) < 0)
        return DTF_ESEEK;
    c->currentRecord = c->indexCount;
    if (!c->indexing)
        c->readAheadFill = c->readAheadPos = 0;
    return 0;
}

char *DTF_Version(char *buf) {
    if (buf)
        memcpy(buf, "1.1.9", 6);
    return buf;
}

} // extern "C"
