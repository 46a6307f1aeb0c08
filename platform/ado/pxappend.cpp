// Adding records and memo texts to Paradox tables: see pxappend.h.
#include "platform/ado/pxappend.h"

#include "platform/ado/files.h"
#include "platform/ado/pxkey.h"
#include "util/replacefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

// The engine's number for a write the disk refused (not a read-only file):
// the driver reports it as a failed file operation.
constexpr long kJetWriteFailed = 3026;

// Memo files are made of 4 KB chunks; a text of its own takes whole chunks
// after a 9-byte head (type 2, chunk count, length, change number).
constexpr unsigned long long kChunk = 4096;
constexpr size_t kMemoHead = 9;
// A memo's place names its chunk in 32 bits, its low byte 0xFF for a text
// that has the block to itself.
constexpr unsigned long long kLastMemoPlace = 0xFFFFFF00ull;

unsigned long long fileSize(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (unsigned long long)st.st_size : 0;
}

// The head of an empty memo file, byte for byte as the library that reads
// these files writes it; the rest of its chunk is zeros.
std::string memoFileHead() {
    static const unsigned char lead[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73, 0x02, 0x00, 0x29, 0x00,
                                         0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x40, 0x00, 0x00, 0x08, 0x00};
    std::string head(kChunk, '\0');
    head.replace(0, sizeof lead, reinterpret_cast<const char *>(lead), sizeof lead);
    return head;
}

// What a walk of a memo file of `size` bytes finds: its blocks, from the
// chunk after its head, each a whole number of chunks (a type and a chunk
// count first), the last one ending with its text. `why` is "" when they
// hold together; `cutAt` is the start of a last block the file ends inside
// (0 when none). One read of a few bytes a block.
struct MemoWalk {
    std::string why;
    unsigned long long cutAt = 0;
};

MemoWalk walkMemo(int fd, unsigned long long size) {
    MemoWalk w;
    unsigned char h[9];
    if (pread(fd, h, 3, 0) != 3 || h[0] != 0) {
        w.why = "has no head";
        return w;
    }
    unsigned long long at = (unsigned long long)std::max(1u, PxGet16(h + 1)) * kChunk;
    while (at < size) {
        unsigned chunks = 0;
        if (pread(fd, h, sizeof h, (off_t)at) == (ssize_t)sizeof h)
            chunks = PxGet16(h + 1);
        if (chunks == 0 || h[0] < 2 || h[0] > 4) {
            w.why = "does not hold together at byte " + std::to_string(at);
            return w;
        }
        // A text of its own ends within its chunks, and the file holds it;
        // so do the small texts of a shared block (a table of 64 places
        // after 12 bytes: the text's start and length in 16-byte steps, the
        // bytes of its last step).
        unsigned long long textEnd = 0;
        if (h[0] == 2) {
            textEnd = at + kMemoHead + PxGet32(h + 3);
            if (textEnd > at + chunks * kChunk) {
                w.why = "does not hold together at byte " + std::to_string(at);
                return w;
            }
        } else if (h[0] == 3) {
            unsigned char places[64 * 5];
            if (pread(fd, places, sizeof places, (off_t)(at + 12)) != (ssize_t)sizeof places)
                textEnd = size + 1;
            else
                for (const unsigned char *e = places; e < places + sizeof places; e += 5)
                    if (e[1] != 0)
                        textEnd = std::max(textEnd, at + 16ull * e[0] + 16ull * (e[1] - 1u) + e[4]);
        }
        if (textEnd > size) {
            w.why = "is cut short";
            w.cutAt = at;
            return w;
        }
        at += chunks * kChunk;
    }
    return w;
}

} // namespace

unsigned long long PxAppend::furthestNamed(const std::vector<PxMemo> &fields) const {
    const unsigned long long worst = ~0ull;
    unsigned long long furthest = 0;
    std::vector<unsigned char> block(blockSize_);
    unsigned b = records_ > 0 ? firstBlock_ : 0;
    for (unsigned steps = 0; b != 0 && steps <= fileBlocks_; ++steps) {
        unsigned long long where = headerSize_ + (unsigned long long)(b - 1) * blockSize_;
        if (pread(fd_, block.data(), blockSize_, (off_t)where) < 6)
            return worst; // unreadable: taken as the worst
        int last = (int16_t)PxGet16(&block[4]);
        unsigned n = last < 0 ? 0 : (unsigned)last / recordSize_ + 1;
        for (unsigned i = 0; i < n && 6 + (i + 1ull) * recordSize_ <= blockSize_; ++i)
            for (const PxMemo &m : fields) {
                const unsigned char *ref = &block[6 + i * recordSize_ + m.at + (size_t)m.length - 10];
                if (PxGet32(ref + 4) > (unsigned long)m.length - 10)
                    furthest = std::max(furthest, (unsigned long long)(PxGet32(ref) & 0xFFFFFF00ul) + 1);
            }
        b = PxGet16(block.data());
    }
    return furthest;
}

void PxWriteFailed(const std::string &file, int err) {
    JetFail(kJetWriteFailed, "Cannot write '" + file + "': " + strerror(err) + ".");
}

namespace {

std::string besidePath(const std::string &tablePath, const std::string &lower, const std::string &upper) {
    size_t slash = tablePath.rfind('/');
    size_t dot = tablePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return tablePath + lower;
    bool isUpper = dot + 1 < tablePath.size() && tablePath[dot + 1] == 'D';
    return tablePath.substr(0, dot) + (isUpper ? upper : lower);
}

} // namespace

std::string NewMemoPath(const std::string &tablePath) { return besidePath(tablePath, ".mb", ".MB"); }
std::string NewIndexPath(const std::string &tablePath) { return besidePath(tablePath, ".px", ".PX"); }

void CreateMemoFile(const std::string &path) {
    std::string head = memoFileHead();
    if (!WriteNewFile(path, head.data(), head.size()))
        PxWriteFailed(path, errno);
}

PxAppend::PxAppend(const std::string &path) : path_(path) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        int e = errno;
        if (e == EACCES || e == EPERM || e == EROFS)
            JetFail(JET_READ_ONLY, "Cannot add a record to '" + path + "': " + strerror(e) + ".");
        PxWriteFailed(path, e);
    }
    size_ = fileSize(fd_);
    unsigned char h[0x58];
    if (pread(fd_, h, sizeof h, 0) != (ssize_t)sizeof h)
        JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'");
    recordSize_ = PxGet16(h);
    headerSize_ = PxGet16(h + 2);
    blockSize_ = h[5] * 1024u;
    records_ = PxGet32(h + 6);
    fileBlocks_ = PxGet16(h + 0x0C);
    firstBlock_ = PxGet16(h + 0x0E);
    autoIncrement_ = (long)(int32_t)PxGet32(h + kPxAutoIncrementAt);
    // The chain's last block takes the next record while it has room; the
    // chain was checked when the table was opened, and is walked here no
    // further than the file's blocks.
    if (records_ > 0) {
        unsigned b = firstBlock_;
        for (unsigned steps = 0; b != 0 && steps <= fileBlocks_; ++steps) {
            unsigned char bh[6];
            if (pread(fd_, bh, sizeof bh, (off_t)(headerSize_ + (unsigned long long)(b - 1) * blockSize_)) !=
                (ssize_t)sizeof bh)
                JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'");
            lastBlock_ = b;
            lastCount_ = (unsigned)((int16_t)PxGet16(bh + 4) / (int)recordSize_ + 1);
            b = PxGet16(bh);
        }
    }
}

PxAppend::~PxAppend() {
    if (fd_ >= 0)
        ::close(fd_);
    if (memoFd_ >= 0)
        ::close(memoFd_);
}

void PxAppend::openMemo(const std::vector<PxMemo> &fields) {
    // Texts added go after the file's end: a file that ends before a block
    // its head or a record names would have them written where a text a
    // record refers to belongs, which would read them as its own.
    const unsigned long long named = furthestNamed(fields);
    memoPath_ = FindBesideTable(path_, ".mb");
    auto damaged = [this](const std::string &why) {
        JetFail(JET_BAD_FORMAT, "Records cannot be added to '" + path_ + "': its memo file '" + memoPath_ +
                                    "' is damaged: " + why + ".");
    };
    if (memoPath_.empty()) {
        memoPath_ = NewMemoPath(path_);
        if (named)
            damaged("it is missing, and records refer to texts in it");
        CreateMemoFile(memoPath_);
    }
    memoFd_ = open(memoPath_.c_str(), O_RDWR | O_CLOEXEC);
    if (memoFd_ < 0)
        PxWriteFailed(memoPath_, errno);
    unsigned long long size = fileSize(memoFd_);
    if (size == 0 && named)
        damaged("it is empty, and records refer to texts in it");
    if (size == 0) {
        std::string head = memoFileHead();
        if (!WriteAllAt(memoFd_, head.data(), head.size(), 0)) {
            int e = errno;
            if (ftruncate(memoFd_, 0) != 0) {
                // the empty file stays empty
            }
            PxWriteFailed(memoPath_, e);
        }
        size = head.size();
    }
    unsigned char h[3];
    if (pread(memoFd_, h, sizeof h, 0) == (ssize_t)sizeof h && h[0] == 0) {
        unsigned long long headEnd = (unsigned long long)std::max(1u, PxGet16(h + 1)) * kChunk;
        if (size < headEnd)
            damaged("it ends at byte " + std::to_string(size) + ", inside its head of " + std::to_string(headEnd) +
                    " bytes");
    }
    if (named > size)
        damaged("it ends at byte " + std::to_string(size) + ", before the text at byte " + std::to_string(named - 1) +
                " that a record refers to");
    // A last text cut short that no record refers to is one a writer that
    // was stopped left before its record: the texts added go after it. One
    // that a record refers to would read the texts added as its own.
    MemoWalk walk = walkMemo(memoFd_, size);
    if (!walk.why.empty() && (walk.cutAt == 0 || named > walk.cutAt))
        JetFail(JET_BAD_FORMAT, "Records cannot be added to '" + path_ + "': its memo file '" + memoPath_ + "' " +
                                    walk.why + ", and texts added after its end would be read as those it lost.");
    memoEnd_ = memoOpened_ = size;
}

void PxAppend::keyOn(const PxKeySpec &spec) { keyed_ = std::make_unique<PxKeyed>(path_, fd_, spec); }

void PxAppend::fail(const std::string &file, int err) {
    try {
        PxWriteFailed(file, err);
    } catch (const ProviderError &e) {
        if (failure_.empty() && !e.records.empty())
            failure_ = WideToUtf8(e.records[0].description);
        throw;
    }
}

bool PxAppend::writeMemo(std::vector<unsigned char> &record, const PxMemo &m) {
    size_t len = m.text.size();
    unsigned long long chunks = (kMemoHead + len + kChunk - 1) / kChunk;
    unsigned long long at = (memoEnd_ + kChunk - 1) / kChunk * kChunk;
    if (chunks > 0xFFFF || at + chunks * kChunk > kLastMemoPlace) {
        errno = EFBIG;
        return false;
    }
    // The last block ends with its text, as the library leaves it: the
    // library's reader takes a memo file only when its size is no multiple
    // of the chunks.  The next block starts at the next chunk.
    std::vector<unsigned char> block(kMemoHead + len, 0);
    block[0] = 2;
    PxPut16(&block[1], (unsigned)chunks);
    PxPut32(&block[3], (unsigned long)len);
    PxPut16(&block[7], 1);
    memcpy(&block[kMemoHead], m.text.data(), len);
    if (!WriteAllAt(memoFd_, block.data(), block.size(), at))
        return false;
    unsigned char *ref = &record[m.at + (size_t)m.length - 10];
    PxPut32(ref, (unsigned long)(at | 0xFF));
    PxPut32(ref + 4, (unsigned long)len);
    PxPut16(ref + 8, 1);
    memoEnd_ = at + block.size();
    return true;
}

void PxAppend::writeHeader() {
    unsigned char count[4], blocks[6], used[2], counter[4];
    PxPut32(count, records_);
    PxPut16(blocks, fileBlocks_);
    PxPut16(blocks + 2, firstBlock_);
    PxPut16(blocks + 4, lastBlock_);
    PxPut16(used, fileBlocks_);
    PxPut32(counter, (unsigned long)autoIncrement_);
    if (!WriteAllAt(fd_, count, sizeof count, 6) || !WriteAllAt(fd_, blocks, sizeof blocks, 0x0C) ||
        !WriteAllAt(fd_, used, sizeof used, 0x3A) || !WriteAllAt(fd_, counter, sizeof counter, kPxAutoIncrementAt))
        fail(path_, errno);
}

void PxAppend::add(std::vector<unsigned char> &record, const std::vector<PxMemo> &memos, long autoIncrement) {
    if (!failure_.empty())
        JetFail(kJetWriteFailed, failure_);
    if (keyed_)
        keyed_->check(record); // before anything is written
    const unsigned long long memoStart = memoEnd_, sizeBefore = size_;
    // A refused write is cut away again, so that the files end with the
    // last whole record and its memos.
    auto cutBack = [&](const std::string &file) {
        int e = errno;
        if (!memos.empty() && ftruncate(memoFd_, (off_t)memoStart) == 0)
            memoEnd_ = memoStart;
        if (ftruncate(fd_, (off_t)sizeBefore) == 0)
            size_ = sizeBefore;
        fail(file, e);
    };
    for (const PxMemo &m : memos)
        if (!writeMemo(record, m))
            cutBack(memoPath_);
    if (keyed_) {
        if (!keyed_->add(record))
            cutBack(path_);
        autoIncrement_ = std::max(autoIncrement_, autoIncrement);
        return;
    }
    auto blockAt = [&](unsigned b) { return headerSize_ + (unsigned long long)(b - 1) * blockSize_; };
    unsigned perBlock = (blockSize_ - 6) / recordSize_;
    if (lastBlock_ != 0 && lastCount_ < perBlock) {
        unsigned long long at = blockAt(lastBlock_) + 6 + (unsigned long long)lastCount_ * recordSize_;
        if (!WriteAllAt(fd_, record.data(), recordSize_, at))
            cutBack(path_);
        unsigned char last[2];
        PxPut16(last, lastCount_ * recordSize_);
        if (!WriteAllAt(fd_, last, sizeof last, blockAt(lastBlock_) + 4))
            cutBack(path_);
        ++lastCount_;
        if (at + recordSize_ > size_)
            size_ = at + recordSize_;
    } else {
        if (fileBlocks_ >= 0xFFFF) {
            errno = EFBIG; // the file holds as many blocks as it can number
            cutBack(path_);
        }
        unsigned b = fileBlocks_ + 1;
        std::vector<unsigned char> block(blockSize_, 0);
        PxPut16(&block[2], lastBlock_);
        memcpy(&block[6], record.data(), recordSize_);
        unsigned long long at = blockAt(b);
        if (!WriteAllAt(fd_, block.data(), block.size(), at))
            cutBack(path_);
        if (lastBlock_ != 0) {
            unsigned char next[2];
            PxPut16(next, b);
            if (!WriteAllAt(fd_, next, sizeof next, blockAt(lastBlock_)))
                cutBack(path_);
        } else {
            firstBlock_ = b;
        }
        lastBlock_ = b;
        lastCount_ = 1;
        fileBlocks_ = b;
        if (at + blockSize_ > size_)
            size_ = at + blockSize_;
    }
    ++records_;
    autoIncrement_ = std::max(autoIncrement_, autoIncrement);
    writeHeader();
}

void PxAppend::close() {
    if (keyed_) {
        // The records of a keyed table reach it here, or not at all; then
        // their memos go as well.
        auto dropMemos = [this] {
            if (memoFd_ >= 0 && ftruncate(memoFd_, (off_t)memoOpened_) != 0) {
                // they stay, unreferenced
            }
        };
        try {
            if (failure_.empty())
                keyed_->commit(autoIncrement_);
            else
                dropMemos();
        } catch (...) {
            dropMemos();
            keyed_.reset();
            throw;
        }
        keyed_.reset();
    }
    int e = 0;
    if (fd_ >= 0 && ::close(fd_) != 0)
        e = errno;
    fd_ = -1;
    if (memoFd_ >= 0 && ::close(memoFd_) != 0 && !e)
        e = errno;
    memoFd_ = -1;
    if (!failure_.empty())
        JetFail(kJetWriteFailed, failure_);
    if (e)
        fail(path_, e);
}

} // namespace ado
