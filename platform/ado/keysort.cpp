// Sorting keys in bounded memory: see keysort.h.
#include "platform/ado/keysort.h"

#include "util/replacefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ado {

// Sorts fixed-size byte entries in bounded memory and answers membership questions about keys, by
// exact search on disk or by hash in memory. KeySort gathers entries through add, writes a sorted
// run to a work file whenever its buffer is full, and after finish hands the entries back in order
// through next. KeySet::build drains such a finished sort into a work file of its own, keeping a
// sparse sample of keys in memory to steer contains. KeyHashes stands apart and keeps 64-bit
// hashes only. The work files have no name, so closing the descriptor is all the cleanup they
// need.
int OpenWorkFile(const std::string &folder) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Not every file system supports O_TMPFILE, and the folder may not be writable, so a temporary
    // directory is tried next. An empty TMPDIR counts as unset.
    const char *tmp = getenv("TMPDIR");
    return open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool ChunkReader::read(unsigned long long at, void *out, size_t n) {
    if (at >= start_ && at + n <= start_ + buf_.size()) {
        memcpy(out, &buf_[(size_t)(at - start_)], n);
        next_ = at + n;
        return true;
    }
    // A read that does not follow the last one takes only its bytes: a
    // reader that jumps about would otherwise read a chunk for each.
    bool forward = at == next_;
    next_ = at + n;
    if (n > chunk_ || !forward)
        return ReadAllAt(fd_, out, n, at);
    buf_.resize(chunk_);
    ssize_t got = 0;
    size_t have = 0;
    // pread may return fewer bytes than asked for, so the loop goes on until the chunk is full or
    // the file ends (0).
    while (have < chunk_ && (got = pread(fd_, &buf_[have], chunk_ - have, (off_t)(at + have))) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            buf_.clear();
            return false;
        }
        have += (size_t)got;
    }
    buf_.resize(have);
    start_ = at;
    // Reaching the end of the file sets no errno, so a read that comes up short is given EIO for
    // the caller to report.
    if (have < n) {
        errno = EIO;
        return false;
    }
    memcpy(out, buf_.data(), n);
    return true;
}

// The budget is raised to hold at least 64 entries. It is computed from size_, so size_ has to be
// declared before budget_ in the class.
KeySort::KeySort(size_t entrySize, std::string folder, size_t budget)
    : size_(entrySize ? entrySize : 1), budget_(std::max(budget, 64 * size_)), folder_(std::move(folder)) {}

KeySort::~KeySort() {
    if (work_ >= 0)
        close(work_);
}

bool KeySort::fail() {
    failed_ = true;
    error_ = errno ? errno : EIO;
    errno = error_;
    return false;
}

bool KeySort::add(const void *entry) {
    if (mem_.size() + size_ > budget_ && !spill())
        return false;
    if (mem_.capacity() == 0)
        mem_.reserve(budget_); // grown no further: a run goes out first
    const auto *e = static_cast<const unsigned char *>(entry);
    mem_.insert(mem_.end(), e, e + size_);
    ++count_;
    return true;
}

// Sorts indexes rather than the entries themselves, which stay where they are in mem_. Order is by
// unsigned bytes over the whole entry: a number stored low byte first would put 256 (00 01) before
// 1 (01 00). Entries that compare equal are identical, so their relative order does not matter.
void KeySort::sortBuffer() {
    size_t n = mem_.size() / size_;
    order_.resize(n);
    for (size_t i = 0; i < n; ++i)
        order_[i] = (uint32_t)i;
    const unsigned char *m = mem_.data();
    const size_t s = size_;
    std::sort(order_.begin(), order_.end(),
              [m, s](uint32_t a, uint32_t b) { return memcmp(m + a * s, m + b * s, s) < 0; });
}

bool KeySort::spill() {
    sortBuffer();
    const size_t n = order_.size(), s = size_;
    const unsigned char *m = mem_.data();
    if (n == 0)
        return true;
    if (work_ < 0 && (work_ = OpenWorkFile(folder_)) < 0)
        return fail();
    // The run in order, through a buffer of bounded size.
    std::vector<unsigned char> out;
    out.reserve(std::min<size_t>(mem_.size(), 1u << 20));
    Run run;
    run.at = workEnd_;
    for (size_t i = 0; i < n; ++i) {
        out.insert(out.end(), m + (size_t)order_[i] * s, m + (size_t)order_[i] * s + s);
        // Writes when one more entry would take the buffer past 1 MiB, and after the last entry so
        // that no tail is left behind.
        if (out.size() + s > (1u << 20) || i + 1 == n) {
            if (!WriteAllAt(work_, out.data(), out.size(), workEnd_))
                return fail();
            workEnd_ += out.size();
            out.clear();
        }
    }
    run.end = workEnd_;
    runs_.push_back(std::move(run));
    mem_.clear();
    order_.clear();
    return true;
}

bool KeySort::finish() {
    finished_ = true;
    // Nothing was spilled, so everything is still in mem_ and next simply walks order_.
    if (runs_.empty()) {
        sortBuffer();
        return true;
    }
    // The entries still in memory become the last run, which leaves the merge only runs on file to
    // read.
    if (!spill())
        return false;
    mem_.clear();
    mem_.shrink_to_fit();
    order_.shrink_to_fit();
    // Each run read through its share of the budget.
    size_t share = std::max<size_t>(16 * 1024, budget_ / runs_.size());
    // Rounded down to whole entries so that none straddles two fills: with 24-byte entries, 16384
    // becomes 682 * 24 = 16368. An entry larger than the share still gets room for one.
    share = std::max<size_t>(1, share / size_) * size_;
    for (Run &r : runs_) {
        r.buf.resize(share);
        if (!fill(r))
            return false;
    }
    // The standard heap keeps its greatest element in front, so the comparison is reversed to
    // bring the run with the smallest current entry there.
    auto after = [this](size_t a, size_t b) {
        return memcmp(&runs_[a].buf[runs_[a].pos], &runs_[b].buf[runs_[b].pos], size_) > 0;
    };
    for (size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].len > 0) {
            heap_.push_back(i);
            std::push_heap(heap_.begin(), heap_.end(), after);
        }
    return true;
}

bool KeySort::fill(Run &r) {
    r.pos = 0;
    r.len = (size_t)std::min<unsigned long long>(r.buf.size(), r.end - r.at);
    if (r.len && !ReadAllAt(work_, r.buf.data(), r.len, r.at))
        return fail();
    r.at += r.len;
    return true;
}

// False means either the end or a failure; the caller tells them apart with failed(), as
// KeySet::build does.
bool KeySort::next(unsigned char *out) {
    if (!finished_ || failed_)
        return false;
    if (runs_.empty()) {
        if (taken_ >= order_.size())
            return false;
        memcpy(out, &mem_[(size_t)order_[taken_++] * size_], size_);
        return true;
    }
    if (heap_.empty())
        return false;
    auto after = [this](size_t a, size_t b) {
        return memcmp(&runs_[a].buf[runs_[a].pos], &runs_[b].buf[runs_[b].pos], size_) > 0;
    };
    // The run leaves the heap before its position moves, because the comparison reads the current
    // entries and changing one inside the heap would break its order. It is pushed back only if it
    // has entries left.
    std::pop_heap(heap_.begin(), heap_.end(), after);
    Run &r = runs_[heap_.back()];
    memcpy(out, &r.buf[r.pos], size_);
    r.pos += size_;
    if (r.pos >= r.len && !fill(r))
        return false;
    if (r.len > 0)
        std::push_heap(heap_.begin(), heap_.end(), after);
    else
        heap_.pop_back();
    return true;
}

KeySet::~KeySet() {
    if (fd_ >= 0)
        close(fd_);
}

bool KeySet::build(KeySort &sorted, size_t keyLength, const std::string &folder) {
    size_ = sorted.entrySize();
    keyLength_ = std::min(keyLength, size_);
    if ((fd_ = OpenWorkFile(folder)) < 0)
        return false;
    std::vector<unsigned char> e(size_), out;
    out.reserve(1u << 20);
    unsigned long long at = 0;
    while (sorted.next(e.data())) {
        if (count_ % kSample == 0)
            samples_.append(reinterpret_cast<const char *>(e.data()), keyLength_);
        ++count_;
        out.insert(out.end(), e.begin(), e.end());
        if (out.size() + size_ > (1u << 20)) {
            if (!WriteAllAt(fd_, out.data(), out.size(), at))
                return false;
            at += out.size();
            out.clear();
        }
    }
    if (sorted.failed()) {
        errno = sorted.error();
        return false;
    }
    if (!out.empty() && !WriteAllAt(fd_, out.data(), out.size(), at))
        return false;
    reader_ = std::make_unique<ChunkReader>(fd_);
    return true;
}

// Finds the stretch through the samples in memory, then reads just that stretch and searches it.
// With three samples and a key between the second and third, lo goes 0, 1 and stops there, so the
// search starts at entry kSample. A false result with failed_ set means the read failed, not that
// the key is absent.
bool KeySet::contains(const void *key) const {
    if (count_ == 0)
        return false;
    // The last sample not above the key: its stretch holds the key if any does.
    size_t lo = 0, hi = samples_.size() / keyLength_;
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (memcmp(&samples_[mid * keyLength_], key, keyLength_) <= 0)
            lo = mid;
        else
            hi = mid;
    }
    unsigned long long first = (unsigned long long)lo * kSample;
    size_t n = (size_t)std::min<unsigned long long>(kSample, count_ - first);
    std::vector<unsigned char> stretch(n * size_);
    if (!ReadAllAt(fd_, stretch.data(), stretch.size(), first * size_)) {
        failed_ = true;
        return false;
    }
    size_t a = 0, b = n;
    while (a < b) {
        size_t mid = (a + b) / 2;
        int c = memcmp(&stretch[mid * size_], key, keyLength_);
        if (c == 0)
            return true;
        if (c < 0)
            a = mid + 1;
        else
            b = mid;
    }
    return false;
}

void KeySet::rewind() {
    read_ = 0;
    failed_ = false;
}

// Needs a build that returned true, since reader_ is created in its last step.
bool KeySet::next(unsigned char *out) {
    if (read_ >= count_ || failed_)
        return false;
    if (!reader_->read(read_ * size_, out, size_)) {
        failed_ = true;
        return false;
    }
    ++read_;
    return true;
}

uint64_t KeyHashes::hash(const void *key, size_t n) {
    // FNV-1a, then mixed so that the low bits spread.
    uint64_t h = 1469598103934665603ull;
    const auto *p = static_cast<const unsigned char *>(key);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h | 1; // 0 marks an empty slot
}

// Compares hashes, not keys: an inserted key is always found, but another key with the same hash
// is reported as seen too.
bool KeyHashes::seen(const void *key, size_t n) const {
    if (slots_.empty())
        return false;
    uint64_t h = hash(key, n);
    for (size_t i = (size_t)h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == 0)
            return false;
        if (slots_[i] == h)
            return true;
    }
}

void KeyHashes::insert(const void *key, size_t n) {
    // Keeps the table at most half full, so a probe always meets an empty slot and ends. With 64
    // slots, the 33rd hash makes 66 > 64 and the table grows to 128. Sizes stay powers of two,
    // which the index masks rely on, and stored hashes are placed anew because their slots depend
    // on the size.
    if (2 * (used_ + 1) > slots_.size()) {
        std::vector<uint64_t> old;
        old.swap(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
        for (uint64_t h : old)
            if (h)
                for (size_t i = (size_t)h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1))
                    if (slots_[i] == 0) {
                        slots_[i] = h;
                        break;
                    }
    }
    uint64_t h = hash(key, n);
    for (size_t i = (size_t)h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == h)
            return;
        if (slots_[i] == 0) {
            slots_[i] = h;
            ++used_;
            return;
        }
    }
}

} // namespace ado
