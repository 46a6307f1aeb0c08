// Sorting the keys of a table too large to hold in memory, and finding a
// key among them, for the writers of index files.
//
// Keys are fixed-size entries compared as bytes (memcmp): a caller that
// orders otherwise (numbers, a descending index, ties by record) encodes
// its entries so that their bytes sort as it wants.  Entries gather in a
// buffer of bounded size; a full buffer is sorted and written to a work
// file without a name as one run, and the runs are merged when read back.
// The memory a sort holds is the buffer, whatever the number of keys.
#ifndef PLATFORM_ADO_KEYSORT_H
#define PLATFORM_ADO_KEYSORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ado {

// A file without a name for a writer's work: in `folder` (the table's, so
// that it lies on the table's disk) where that folder allows it, else in
// $TMPDIR or /tmp.  -1 with errno set when none can be made.
int OpenWorkFile(const std::string &folder);

// Reads a file in large pieces while its reader goes forward, and only
// what is asked where it jumps.
class ChunkReader {
public:
    explicit ChunkReader(int fd, size_t chunk = 64 * 1024) : fd_(fd), chunk_(chunk) {}
    // false with errno set (EIO when the file ends first)
    bool read(unsigned long long at, void *out, size_t n);

private:
    int fd_;
    size_t chunk_;
    std::vector<unsigned char> buf_;
    unsigned long long start_ = 0, next_ = 0;
};

class KeySort {
public:
    // `budget`: the bytes of entries held in memory before a run is
    // written out.
    KeySort(size_t entrySize, std::string folder, size_t budget = 8u << 20);
    ~KeySort();
    KeySort(const KeySort &) = delete;
    KeySort &operator=(const KeySort &) = delete;

    // false with errno set when a run cannot be written
    bool add(const void *entry);
    // Ends the adding; the entries are then read in order by next().
    // false with errno set.
    bool finish();
    // The next entry in order into `out`; false at the end, or with
    // failed() true when a run cannot be read.
    bool next(unsigned char *out);
    bool failed() const { return failed_; }
    int error() const { return error_; }
    unsigned long long count() const { return count_; }
    size_t entrySize() const { return size_; }

private:
    void sortBuffer(); // the buffer's entries in order in order_
    bool spill();
    bool fail();
    struct Run {
        unsigned long long at, end; // in the work file
        std::vector<unsigned char> buf;
        size_t pos = 0, len = 0;
    };
    bool fill(Run &r);

    size_t size_, budget_;
    std::string folder_;
    std::vector<unsigned char> mem_;
    std::vector<uint32_t> order_; // the buffer's entries, in order once sorted
    size_t taken_ = 0;            // entries of the buffer read, when no run was written
    int work_ = -1;
    unsigned long long workEnd_ = 0, count_ = 0;
    std::vector<Run> runs_;
    std::vector<size_t> heap_; // runs by their next entry
    bool finished_ = false, failed_ = false;
    int error_ = 0;
};

// A set of sorted entries kept in a work file, with every 256th entry's
// key in memory, for finding a key with one read.  Entries are compared
// by their first `keyLength` bytes.
class KeySet {
public:
    // Takes the entries of a finished sort, in its order; false with errno
    // set when they cannot be read or written.
    bool build(KeySort &sorted, size_t keyLength, const std::string &folder);
    ~KeySet();
    // Whether an entry has this key; false with failed() when the work
    // file cannot be read.
    bool contains(const void *key) const;
    // The entries in order, from the first, through next(); false at the
    // end or with failed() when the file cannot be read.
    void rewind();
    bool next(unsigned char *out);
    bool failed() const { return failed_; }
    unsigned long long count() const { return count_; }

private:
    static constexpr size_t kSample = 256;
    size_t size_ = 0, keyLength_ = 0;
    int fd_ = -1;
    unsigned long long count_ = 0, read_ = 0;
    std::string samples_; // the key of entries 0, 256, 512, ...
    std::unique_ptr<ChunkReader> reader_;
    mutable bool failed_ = false;
};

// The hashes of the keys added to a table in one session, to tell a key
// added twice.  A hash met again is only a likely duplicate: the caller
// confirms it against the records themselves.  Eight bytes a key, at most
// twice that in room.
class KeyHashes {
public:
    static uint64_t hash(const void *key, size_t n);
    // true when the key's hash was inserted before
    bool seen(const void *key, size_t n) const;
    void insert(const void *key, size_t n);

private:
    std::vector<uint64_t> slots_;
    size_t used_ = 0;
};

} // namespace ado

#endif
