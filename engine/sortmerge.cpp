// Runs and the polyphase merge: replacement selection over a tree of losers
// spreads ascending runs over the work files in a Fibonacci distribution
// (with dummy runs), and the merge combines them pass by pass.
#include "engine/sortint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace twksort {

namespace {

// Work-file record: length (2 bytes, high first), sequence number (4 bytes,
// low first), then the record's bytes.
inline void PutHead(unsigned char *head, const Record &r)
{
    head[0] = static_cast<unsigned char>(r.len >> 8);
    head[1] = static_cast<unsigned char>(r.len & 0xFF);
    head[2] = static_cast<unsigned char>(r.seq & 0xFF);
    head[3] = static_cast<unsigned char>((r.seq >> 8) & 0xFF);
    head[4] = static_cast<unsigned char>((r.seq >> 16) & 0xFF);
    head[5] = static_cast<unsigned char>((r.seq >> 24) & 0xFF);
}

// A work-file record through the stream's calls, when its buffer has no
// room for it.
__attribute__((noinline)) int WriteWorkThrough(SORT_Context *c, WorkFile *w, const Record &r)
{
    size_t len = r.len;
    // The head and the bytes in one write; a failure is reported for the
    // part it stopped in, as two writes would report it.
    unsigned char item[6 + kMaxRecord];
    unsigned char *head = item;
    PutHead(head, r);
    size_t with = len <= static_cast<size_t>(kMaxRecord) ? len : 0;  // a longer one follows on its own
    if (with > 0)
        memcpy(item + 6, r.data, with);
    size_t put = fwrite_unlocked(item, 1, 6 + with, w->stream);
    if (put < 6)
        return FileError(c, errno, w->path, head, 1, 6, w->stream);
    if (put != 6 + with || (with < len && fwrite_unlocked(r.data, 1, len, w->stream) != len))
        return FileError(c, errno, w->path, r.data, 1, r.len, w->stream);
    w->size += 6u + r.len;
    return SORT_OK;
}

// Inline for the records that go straight into the stream's buffer, as
// nearly all do: the other way keeps a record-sized item on its stack.
inline int WriteWork(SORT_Context *c, WorkFile *w, const Record &r)
{
    size_t len = r.len;
    if (unsigned char *at = StreamRoom(w->stream, 6 + len)) {
        PutHead(at, r);
        memcpy(at + 6, r.data, len);
        w->size += 6u + len;
        return SORT_OK;
    }
    return WriteWorkThrough(c, w, r);
}

inline uint32_t GetSeq(const unsigned char *head)
{
    return static_cast<uint32_t>(head[2]) | (static_cast<uint32_t>(head[3]) << 8) |
           (static_cast<uint32_t>(head[4]) << 16) | (static_cast<uint32_t>(head[5]) << 24);
}

// A work-file record through the stream's calls: one that is not whole in
// its buffer.
__attribute__((noinline)) int ReadWorkThrough(SORT_Context *c, WorkFile *w, Record &r)
{
    // The head byte by byte from the stream's buffer: a call through the
    // stream for six bytes costs more than the bytes themselves.
    unsigned char head[6];
    size_t got = 0;
    for (int ch; got < 6 && (ch = getc_unlocked(w->stream)) != EOF; ++got)
        head[got] = static_cast<unsigned char>(ch);
    if (got == 0) {
        if (ferror(w->stream))
            return FileError(c, errno, w->path);
        return SORT_EOF;
    }
    size_t len = (static_cast<size_t>(head[0]) << 8) | head[1];
    if (got < 6 || len > static_cast<size_t>(kMaxRecord))
        return NameError(c, SORT_ERR_SHORT_READ, w->path);
    RecReserve(r, len);
    if (len > 0 && fread_unlocked(r.data, 1, len, w->stream) != len) {
        if (ferror(w->stream))
            return FileError(c, errno, w->path);
        return NameError(c, SORT_ERR_SHORT_READ, w->path);
    }
    r.len = static_cast<uint16_t>(len);
    r.seq = GetSeq(head);
    return SORT_OK;
}

// Inline for the records whole in the stream's buffer, as nearly all are.
inline int ReadWork(SORT_Context *c, WorkFile *w, Record &r)
{
#ifdef __GLIBC__
    // A whole item in the stream's buffer is taken from there, as
    // getc_unlocked takes a byte; the stream is called only to refill it.
    FILE *f = w->stream;
    const unsigned char *at = reinterpret_cast<const unsigned char *>(f->_IO_read_ptr);
    size_t have = static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr);
    if (have >= 6) {
        size_t n = (static_cast<size_t>(at[0]) << 8) | at[1];
        if (have >= 6 + n && n <= static_cast<size_t>(kMaxRecord)) {
            if (r.data == nullptr || n > r.cap)
                RecReserve(r, n);
            r.plainCurrent = false;
            memcpy(r.data, at + 6, n);
            r.len = static_cast<uint16_t>(n);
            r.seq = GetSeq(at);
            f->_IO_read_ptr += 6 + n;
            return SORT_OK;
        }
    }
#endif
    return ReadWorkThrough(c, w, r);
}

// Reads a work file's next record in the merge, with its key head.
inline int ReadCurrent(SORT_Context *c, WorkFile *w)
{
    int rc = ReadWork(c, w, w->current);
    if (rc == SORT_OK)
        w->head = HeadOf(c, w->current);
    return rc;
}

// Whether record a, with key head ha, comes before record b.
inline bool RecordBefore(SORT_Context *c, Record &a, KeyHead ha, Record &b, KeyHead hb)
{
    if (ha != hb)
        return ha < hb;
    if (!c->simpleKey)
        return CompareKeys(c, a, b, false) < 0;
    // Equal heads of a plain key: its first sixteen bytes are the same. In
    // the merge, records of one run follow each other with their heads
    // often equal (the same leading fields); the key's next eight bytes,
    // compared here without a call, decide most of those.
    const Key &k = c->keys[0];
    const int through = k.start + 24;
    if (k.length >= 24 && a.len >= through && b.len >= through) {
        uint64_t x, y;
        memcpy(&x, a.data + k.start + 16, 8);
        memcpy(&y, b.data + k.start + 16, 8);
        if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
#endif
            return (x < y) != c->prefixDescending;
        }
        return CompareSimple(c, a, b, false, 24) < 0;
    }
    return CompareSimple(c, a, b, false, sizeof(KeyHead)) < 0;
}

// Whether slot a's current record comes before slot b's.
inline bool CurrentBefore(SORT_Context *c, WorkFile *a, WorkFile *b)
{
    return RecordBefore(c, a->current, a->head, b->current, b->head);
}

// Whether the record last taken out of the tree comes before the last one
// written to a work file.
inline bool LastKeyBefore(SORT_Context *c, WorkFile *w)
{
    return RecordBefore(c, c->lastKey, c->lastKeyHead, w->last, w->lastHead);
}

// Rewinds a work file and reads its first record. A file emptied for a
// pass was written over, not cut (see Empty): what lies past the records
// of that pass goes here, once they are all written, before it is read.
int Rewind(SORT_Context *c, WorkFile *w)
{
    if (fseeko(w->stream, 0, SEEK_SET) != 0 || ftruncate(w->fd, static_cast<off_t>(w->size)) != 0)
        return FileError(c, errno, w->path);
    int rc = ReadCurrent(c, w);
    if (rc == SORT_EOF) {
        w->exhausted = true;
        w->runEnded = true;
        return SORT_OK;
    }
    w->exhausted = false;
    w->runEnded = false;
    return rc;
}

// Empties a work file for reuse as the output of the next pass. The pass
// writes over the records read in the last one rather than into a file cut
// to nothing: the kernel then finds the file's pages in its cache instead of
// freeing them all here and taking new ones for every page written. The
// file is cut to what the pass wrote when it is rewound to be read.
int Empty(SORT_Context *c, WorkFile *w)
{
    if (fseeko(w->stream, 0, SEEK_SET) != 0)
        return FileError(c, errno, w->path);
    w->size = 0;
    return SORT_OK;
}

// Puts the final output in a slot in place of its work file.
int OpenOutputIn(SORT_Context *c, WorkFile *w)
{
    MeasureWorkSpace(c);
    DropWorkStream(w);
    w->output = true;
    w->size = 0;
    return OpenOutput(c);
}

// Replacement selection: the next record out of the tree into c->lastKey.
// prev is the record taken out before (null for the first), with its key
// head: a new record smaller than it starts the next run.
int TreeNext(SORT_Context *c, Record *prev, KeyHead prevHead)
{
    const int P = c->nodes;
    TreeNode *nodes = c->tree.data();
    Record *recs = c->treeRecs.data();
    for (;;) {
        TreeNode cur = c->winner;
        Record &qr = recs[cur.entry];
        int rc = ReadRecord(c, qr);
        if (rc == SORT_OK) {
            cur.head = HeadOf(c, qr);
            uint32_t run = c->runCurrent;
            if (prev == nullptr || RecordBefore(c, qr, cur.head, *prev, prevHead))
                ++run;
            cur.run = run;
            cur.valid = true;
            if (run > c->runMax)
                c->runMax = run;
        } else if (rc == SORT_EOF) {
            cur.run = c->runMax + 1;
            cur.valid = false;
        } else {
            return rc;
        }

        for (int t = (P + cur.entry) / 2; t >= 1; t /= 2) {
            TreeNode &n = nodes[t];
            bool loserWins;
            if (n.run != cur.run)
                loserWins = n.run < cur.run;
            else if (!n.valid || !cur.valid)
                loserWins = true;
            else if (n.head != cur.head)
                loserWins = n.head < cur.head;
            else
                loserWins = Compare(c, recs[n.entry], recs[cur.entry], false) < 0;
            if (loserWins)
                std::swap(n, cur);
        }
        c->winner = cur;

        const TreeNode &win = c->winner;
        if (win.run != c->runCurrent) {
            if (win.run > c->runMax)
                return SORT_EOF;
            c->runCurrent = win.run;
        }
        if (win.run == 0)
            continue;  // an empty start node
        std::swap(recs[win.entry], c->lastKey);
        c->lastKeyHead = win.head;
        return SORT_OK;
    }
}

void RecordTreeMemory(SORT_Context *c)
{
    uint64_t m = c->tree.size() * sizeof(TreeNode) + c->treeRecs.size() * sizeof(Record);
    for (const Record &r : c->treeRecs) {
        if (r.data != nullptr)
            m += r.cap + sizeof(Record);
        if (r.plain != nullptr)
            m += r.plainCap;
    }
    c->treeMemory = m;
}

}  // namespace

void FreeTree(SORT_Context *c)
{
    for (Record &r : c->treeRecs)
        RecFree(r);
    c->treeRecs.clear();
    c->treeRecs.shrink_to_fit();
    c->tree.clear();
    c->tree.shrink_to_fit();
    RecFree(c->lastKey);
}

int Distribute(SORT_Context *c)
{
    const int T = static_cast<int>(c->work.size());
    const int P = c->nodes;
    // Every node's loser is its own entry, run 0 and empty; the winner is
    // entry 0.
    c->tree.assign(static_cast<size_t>(P), TreeNode());
    c->treeRecs.assign(static_cast<size_t>(P), Record());
    for (int j = 0; j < P; ++j) {
        c->tree[static_cast<size_t>(j)].entry = j;
        RecInit(c->treeRecs[static_cast<size_t>(j)]);
    }
    c->winner = c->tree[0];
    c->runMax = 0;
    c->runCurrent = 0;
    c->inputIndex = 0;
    c->inputOpen = false;

    for (int i = 0; i < T; ++i) {
        WorkFile *w = c->work[static_cast<size_t>(i)];
        w->ideal = i < T - 1 ? 1 : 0;
        w->dummy = i < T - 1 ? 1 : 0;
        w->hasLast = false;
        w->output = false;
        w->exhausted = false;
        w->runEnded = false;
    }
    c->level = 1;

    int rc = TreeNext(c, nullptr, 0);
    while (rc == SORT_OK) {
        bool wrote = false;
        for (int i = 0; i < T - 1 && rc == SORT_OK; ++i) {
            WorkFile *w = c->work[static_cast<size_t>(i)];
            if (w->hasLast) {
                if (LastKeyBefore(c, w)) {
                    // a new run on this file takes the place of a dummy run
                    if (w->dummy == 0)
                        continue;
                    --w->dummy;
                }
            } else {
                --w->dummy;
            }
            wrote = true;
            for (;;) {
                rc = WriteWork(c, w, c->lastKey);
                if (rc != SORT_OK)
                    break;
                // The file keeps the record written as its last one; the
                // tree refills the buffer it gives back.
                std::swap(w->last, c->lastKey);
                w->lastHead = c->lastKeyHead;
                w->hasLast = true;
                rc = TreeNext(c, &w->last, w->lastHead);
                if (rc != SORT_OK || LastKeyBefore(c, w))
                    break;
            }
        }
        if (rc == SORT_OK && !wrote) {
            // Next level of the Fibonacci distribution.
            ++c->level;
            long a = c->work[0]->ideal;
            for (int i = 0; i < T - 1; ++i) {
                WorkFile *w = c->work[static_cast<size_t>(i)];
                long next = c->work[static_cast<size_t>(i) + 1]->ideal;
                w->dummy = a + next - w->ideal;
                w->ideal = a + next;
            }
        }
    }
    RecordTreeMemory(c);
    FreeTree(c);
    return rc == SORT_EOF ? SORT_OK : rc;
}

int Merge(SORT_Context *c)
{
    const int T = static_cast<int>(c->work.size());
    std::vector<WorkFile *> &slot = c->work;
    int rc;
    for (int i = 0; i < T - 1; ++i)
        if ((rc = Rewind(c, slot[static_cast<size_t>(i)])) != SORT_OK)
            return rc;
    const int firstLevel = c->level;
    int pass = 1;
    if (c->level == 1) {
        if ((rc = OpenOutputIn(c, slot[static_cast<size_t>(T) - 1])) != SORT_OK)
            return rc;
    } else {
        if ((rc = Empty(c, slot[static_cast<size_t>(T) - 1])) != SORT_OK)
            return rc;
        Report(c, "Merge pass %d of %d", pass, firstLevel - 1);
    }

    while (!c->stopped) {
        WorkFile *out = slot[static_cast<size_t>(T) - 1];
        bool real = false;
        for (int i = 0; i < T - 1; ++i)
            if (slot[static_cast<size_t>(i)]->dummy == 0 && !slot[static_cast<size_t>(i)]->exhausted)
                real = true;
        if (real) {
            // The slots that take part in this run's merge; a slot leaves
            // when its run ends. The smallest record is unique (sequence
            // numbers differ), so the order of the slots does not matter.
            WorkFile *live[kMaxWorkFiles];
            int nLive = 0;
            for (int i = 0; i < T - 1; ++i) {
                WorkFile *w = slot[static_cast<size_t>(i)];
                if (w->dummy == 0 && !w->runEnded)
                    live[nLive++] = w;
            }
            while (nLive > 0) {
                int at = 0;
                for (int i = 1; i < nLive; ++i)
                    if (CurrentBefore(c, live[i], live[at]))
                        at = i;
                WorkFile *best = live[at];
                if (c->level == 1) {
                    if ((rc = Emit(c, best->current)) != SORT_OK)
                        return rc;
                } else {
                    if ((rc = WriteWork(c, out, best->current)) != SORT_OK)
                        return rc;
                }
                std::swap(best->current, c->lastOut);
                KeyHead outHead = best->head;
                rc = ReadCurrent(c, best);
                if (rc == SORT_EOF) {
                    best->exhausted = true;
                    best->runEnded = true;
                } else if (rc != SORT_OK) {
                    return rc;
                } else if (RecordBefore(c, best->current, best->head, c->lastOut, outHead)) {
                    best->runEnded = true;
                }
                if (best->runEnded)
                    live[at] = live[--nLive];
                if (c->stopped)
                    break;
            }
            if (c->stopped)
                break;
            for (int i = 0; i < T - 1; ++i) {
                WorkFile *w = slot[static_cast<size_t>(i)];
                if (w->dummy > 0)
                    --w->dummy;
                if (!w->exhausted)
                    w->runEnded = false;
            }
        } else {
            // Only dummy runs (or empty files) meet: the result is a dummy.
            for (int i = 0; i < T - 1; ++i)
                if (slot[static_cast<size_t>(i)]->dummy > 0)
                    --slot[static_cast<size_t>(i)]->dummy;
            ++out->dummy;
        }

        WorkFile *low = slot[static_cast<size_t>(T) - 2];
        if (low->exhausted && low->dummy == 0) {
            if (c->level == 1)
                break;
            --c->level;
            if (c->level == 1) {
                rc = OpenOutputIn(c, low);
            } else {
                MeasureWorkSpace(c);
                rc = Empty(c, low);
            }
            if (rc != SORT_OK)
                return rc;
            if ((rc = Rewind(c, out)) != SORT_OK)
                return rc;
            std::rotate(slot.begin(), slot.end() - 1, slot.end());
            for (WorkFile *w : slot)
                if (!w->exhausted)
                    w->runEnded = false;
            if (c->level > 1)
                Report(c, "Merge pass %d of %d", ++pass, firstLevel - 1);
        }
    }
    rc = FinishOutput(c);
    if (rc != SORT_OK)
        return rc;
    Report(c, "Sort complete");
    return SORT_OK;
}

}  // namespace twksort
