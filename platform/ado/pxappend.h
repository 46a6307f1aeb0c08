// Adding records to a Paradox table file, and long memo texts to its memo
// file, with plain writes whose every result is checked.
//
// A record reaches the disk before the block chain and then the header
// count take it in, so the table is whole after every add: a write the disk
// refuses is cut away again, and the file keeps the records before it.  A
// failure sticks: every later add and the close report it again.  Nothing
// is held back, so the files are complete whenever an add returns; only a
// keyed table's records wait for the close, which writes the table anew in
// key order (pxkey.h).
#ifndef PLATFORM_ADO_PXAPPEND_H
#define PLATFORM_ADO_PXAPPEND_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ado {

// Where a table's header keeps its auto-increment counter.
constexpr unsigned kPxAutoIncrementAt = 0x49;

// The little-endian words of the files' heads and block heads.
inline unsigned PxGet16(const unsigned char *p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }
inline unsigned long PxGet32(const unsigned char *p) {
    return (unsigned long)PxGet16(p) | (unsigned long)PxGet16(p + 2) << 16;
}
inline void PxPut16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8 & 0xFF);
}
inline void PxPut32(unsigned char *p, unsigned long v) {
    PxPut16(p, (unsigned)(v & 0xFFFF));
    PxPut16(p + 2, (unsigned)(v >> 16 & 0xFFFF));
}

struct PxKeySpec;
class PxKeyed;

// A memo's place in a record: where its field starts and how long the
// field is (its leading bytes and the 10-byte reference).
struct PxMemo {
    size_t at;
    int length;
    std::string text; // longer than the leading bytes hold
};

class PxAppend {
public:
    // Opens the table file for adding: a file that may not be changed is
    // the engine's read-only error, any other failure its write error with
    // the system's reason.  The table's layout is checked by its reader.
    explicit PxAppend(const std::string &path);
    ~PxAppend();
    PxAppend(const PxAppend &) = delete;
    PxAppend &operator=(const PxAppend &) = delete;

    // Adds one record of the table's record size; `memos` go to the memo
    // file first and their references into the record.  `autoIncrement`
    // is the record's auto-increment value: the header's counter is
    // advanced to it once the record is taken.
    void add(std::vector<unsigned char> &record, const std::vector<PxMemo> &memos, long autoIncrement = 0);
    // The number a record without an auto-increment value gets.
    long nextAutoIncrement() const { return autoIncrement_ + 1; }
    // Closes the files; throws a failure met before or now.
    void close();
    // Opens the memo file beside the table, made when there is none; for a
    // table with memo columns, before the first add. `fields` are the
    // places of the record's fields that refer to the memo file (their
    // texts empty). Refused when the file does not hold together, ends
    // inside its head, or ends before or inside a text a record refers to
    // (also when it is missing or empty and records refer to texts in it).
    void openMemo(const std::vector<PxMemo> &fields);
    // Keeps the table keyed (pxkey.h): records are then refused when their
    // key is blank or taken, wait until the close, and the close writes the
    // table in key order with its primary index.  Before the first add.
    void keyOn(const PxKeySpec &spec);

private:
    [[noreturn]] void fail(const std::string &file, int err);
    // false with errno set when the memo file refuses the text
    bool writeMemo(std::vector<unsigned char> &record, const PxMemo &m);
    void writeHeader();
    // The furthest place of the memo file that a record of the table
    // refers to through one of `fields`, plus 1; 0 when none refers to it.
    unsigned long long furthestNamed(const std::vector<PxMemo> &fields) const;

    std::string path_, memoPath_;
    int fd_ = -1, memoFd_ = -1;
    unsigned long long size_ = 0, memoEnd_ = 0;
    unsigned recordSize_ = 0, headerSize_ = 0, blockSize_ = 0;
    unsigned long records_ = 0;
    unsigned fileBlocks_ = 0, firstBlock_ = 0, lastBlock_ = 0, lastCount_ = 0;
    long autoIncrement_ = 0; // the header's counter: the highest number handed out
    std::string failure_; // the text of the first failure
    unsigned long long memoOpened_ = 0; // the memo file's size when it was opened
    std::unique_ptr<PxKeyed> keyed_;
};

// Where the memo file of a table file goes when it has none: beside it,
// its ending in the case of the table's.  The same for its primary index.
std::string NewMemoPath(const std::string &tablePath);
std::string NewIndexPath(const std::string &tablePath);
// Makes an empty memo file; throws when it cannot be written whole.
void CreateMemoFile(const std::string &path);
// The engine's error for a write the disk refused, with the reason.
[[noreturn]] void PxWriteFailed(const std::string &file, int err);

} // namespace ado

#endif
