/*
 * Rows of Variants are turned into bytes and appended to a buffer, which goes to the work file in
 * large blocks. The start offset kept for each row marks where it begins, and the next row's
 * start, or the end of all the bytes, where it ends. Reading takes the bytes from the buffer, a
 * map of the file or a block read from it, and one decoder turns them back into values. The
 * writing and reading halves must agree on field order and types.
 */
#include "platform/ado/rowspool.h"

#include "util/replacefile.h"
#include "util/util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace ado {

namespace {

// Rows are written to the file in blocks of about this many bytes.
const size_t kBlock = 256 * 1024;

void putBytes(std::string &out, const void *p, size_t n) { out.append(static_cast<const char *>(p), n); }
template <class T> void put(std::string &out, T v) { putBytes(out, &v, sizeof v); }
void putText(std::string &out, const bstr &s) {
    put<uint32_t>(out, (uint32_t)s.size());
    putBytes(out, s.data(), s.size() * sizeof(char16_t));
}

void putErrors(std::string &out, const std::vector<ErrorRecord> &records) {
    put<uint32_t>(out, (uint32_t)records.size());
    for (const ErrorRecord &r : records) {
        put(out, r.number);
        put(out, r.nativeError);
        putText(out, r.sqlState);
        putText(out, r.source);
        putText(out, r.description);
        putText(out, r.helpFile);
        put(out, r.helpContext);
    }
}

// The type tag goes first, since it alone tells the reader what follows. Array elements are
// written by the same function, so an array may hold further arrays.
void putValue(std::string &out, const Variant &v) {
    put(out, v.vt);
    if (v.vt & VT_ARRAY) {
        put<int32_t>(out, (int32_t)v.lbound);
        // Keeps an array that is absent apart from one that is there with no elements.
        put<uint8_t>(out, v.array ? 1 : 0);
        if (v.array) {
            put<uint32_t>(out, (uint32_t)v.array->size());
            for (const Variant &e : *v.array)
                putValue(out, e);
        }
        return;
    }
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return;
    case VT_BSTR:
    case VT_DECIMAL:
        putText(out, v.str);
        return;
    default:
        // All of v.v is written whatever the kind, so neither side needs a width for each type.
        put(out, v.v);
    }
}

// Reads back what the put functions wrote; every read checks that the
// row holds it.
class Reader {
public:
    Reader(const char *p, size_t n) : p_(p), end_(p + n) {}
    bool bytes(void *to, size_t n) {
        if ((size_t)(end_ - p_) < n)
            return false;
        memcpy(to, p_, n);
        p_ += n;
        return true;
    }
    template <class T> bool get(T &v) { return bytes(&v, sizeof v); }
    bool text(bstr &s) {
        uint32_t n = 0;
        // Dividing the bytes left, rather than multiplying the count, cannot overflow: with 10
        // bytes left a count of 6 is refused, as only 5 units fit, before anything is allocated.
        if (!get(n) || (size_t)(end_ - p_) / sizeof(char16_t) < n)
            return false;
        s.assign(n, u'\0');
        return bytes(s.data(), n * sizeof(char16_t));
    }
    bool errors(std::vector<ErrorRecord> &out) {
        uint32_t n = 0;
        if (!get(n))
            return false;
        out.assign(n, ErrorRecord{});
        for (ErrorRecord &r : out)
            if (!get(r.number) || !get(r.nativeError) || !text(r.sqlState) || !text(r.source) ||
                !text(r.description) || !text(r.helpFile) || !get(r.helpContext))
                return false;
        return true;
    }
    bool value(Variant &v) {
        // Callers may pass the same row again, so text or an array from an earlier value must not
        // linger.
        v = Variant();
        if (!get(v.vt))
            return false;
        if (v.vt & VT_ARRAY) {
            int32_t lbound = 0;
            uint8_t has = 0;
            if (!get(lbound) || !get(has))
                return false;
            v.lbound = lbound;
            if (!has)
                return true;
            uint32_t n = 0;
            // Counts two bytes as the least an element can take, which bounds the allocation below
            // by what the row still holds.
            if (!get(n) || (size_t)(end_ - p_) / sizeof(uint16_t) < n)
                return false;
            v.array = std::make_shared<std::vector<Variant>>(n);
            for (Variant &e : *v.array)
                if (!value(e))
                    return false;
            return true;
        }
        switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_BSTR:
        case VT_DECIMAL:
            return text(v.str);
        default:
            return get(v.v);
        }
    }
    bool done() const { return p_ == end_; }

private:
    const char *p_, *end_;
};

} // namespace

std::unique_ptr<RowSpool> RowSpool::Make() {
    int fd = UTIL_OpenTempFile(nullptr, nullptr, "quorrarows");
    if (fd < 0)
        return nullptr;
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<RowSpool>(new RowSpool(fd));
}

RowSpool::~RowSpool() {
    if (map_)
        munmap(map_, mapped_);
    close(fd_);
}

// Buffered bytes move to the file at the offsets they already had, so entries in starts_ stay
// valid. On failure neither written_ nor pending_ changes.
bool RowSpool::flush() {
    if (!WriteAllAt(fd_, pending_.data(), pending_.size(), written_))
        return false;
    written_ += pending_.size();
    pending_.clear();
    return true;
}

bool RowSpool::Append(const std::vector<Variant> &row,
                      const std::function<std::vector<ErrorRecord>(size_t)> &errors) {
    // Taken before the row's bytes are added: with 262200 bytes written and 100 pending, the row
    // starts at 262300.
    starts_.push_back(written_ + pending_.size());
    put<uint32_t>(pending_, (uint32_t)row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        putValue(pending_, row[i]);
        // Records follow only a value whose own tag is VT_ERROR, not error elements inside an
        // array; decode makes the same test.
        if (row[i].vt == VT_ERROR)
            putErrors(pending_, errors(i));
    }
    return pending_.size() < kBlock || flush();
}

// Bytes `from` to `to` of the written file, through a map of it that
// grows with the file: rows read back in any order cost no call each.
// Null where the file cannot be mapped.
const char *RowSpool::mapped(uint64_t from, uint64_t to) {
    // The map grows to all that is written, not just to this row, so later rows often need no new
    // call. Growing may move it, so a pointer from an earlier call must not be kept.
    if (to > mapped_) {
        if (sizeof(void *) < 8)
            return nullptr; // a file of any size would not fit
        void *m = map_ ? mremap(map_, mapped_, (size_t)written_, MREMAP_MAYMOVE)
                       : mmap(nullptr, (size_t)written_, PROT_READ, MAP_SHARED, fd_, 0);
        if (m == MAP_FAILED)
            return nullptr; // the old map, if any, stays as it was
        map_ = static_cast<char *>(m);
        mapped_ = (size_t)written_;
    }
    return map_ + from;
}

bool RowSpool::Read(long index, std::vector<Variant> &row, std::vector<std::vector<ErrorRecord>> &errors) {
    if (index < 0 || index >= Count())
        return false;
    uint64_t from = starts_[(size_t)index];
    uint64_t to = (size_t)index + 1 < starts_.size() ? starts_[(size_t)index + 1] : written_ + pending_.size();
    size_t size = (size_t)(to - from);
    const char *bytes;
    // Flushing takes the whole buffer, so a row lies entirely in the file or entirely in pending_,
    // never across both.
    if (from >= written_) {
        bytes = pending_.data() + (from - written_);
    } else if (!(bytes = mapped(from, to))) {
        in_.resize(size);
        if (!ReadAllAt(fd_, in_.data(), in_.size(), from))
            return false;
        bytes = in_.data();
    }
    return decode(bytes, size, row, errors);
}

bool RowSpool::ReadInOrder(long index, std::vector<Variant> &row, std::vector<std::vector<ErrorRecord>> &errors) {
    if (index < 0 || index >= Count())
        return false;
    uint64_t from = starts_[(size_t)index];
    uint64_t to = (size_t)index + 1 < starts_.size() ? starts_[(size_t)index + 1] : written_ + pending_.size();
    if (from >= written_)
        return decode(pending_.data() + (from - written_), (size_t)(to - from), row, errors);
    // True on the first call too, as block_ starts empty. A row that crosses the block's end
    // starts a new block: from 300000, with 1000000 bytes written and a short row, it runs to
    // 562144.
    if (from < blockFrom_ || to > blockFrom_ + block_.size()) {
        // The next block from this row on, or the whole row where it is
        // longer (a row is written whole: it ends by written_).
        uint64_t end = std::min<uint64_t>(written_, std::max<uint64_t>(to, from + kBlock));
        block_.resize((size_t)(end - from));
        blockFrom_ = from;
        if (!ReadAllAt(fd_, block_.data(), block_.size(), from)) {
            // Left filled, the block would pass for row bytes on the next call; empty, it forces
            // another read.
            block_.clear();
            return false;
        }
    }
    return decode(block_.data() + (from - blockFrom_), (size_t)(to - from), row, errors);
}

// On false, row and errors may be partly filled.
bool RowSpool::decode(const char *bytes, size_t size, std::vector<Variant> &row,
                      std::vector<std::vector<ErrorRecord>> &errors) const {
    Reader r(bytes, size);
    uint32_t n = 0;
    // A value takes at least one byte, so a count above the row's size is refused before the
    // vectors grow.
    if (!r.get(n) || n > size)
        return false;
    row.resize(n);
    errors.assign(n, {});
    for (uint32_t i = 0; i < n; ++i) {
        if (!r.value(row[i]))
            return false;
        if (row[i].vt == VT_ERROR && !r.errors(errors[i]))
            return false;
    }
    // Bytes left over mean the row was not read as it was written, which counts as failure.
    return r.done();
}

} // namespace ado
