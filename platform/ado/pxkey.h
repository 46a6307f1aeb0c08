// Keyed Paradox tables: records in key order and the primary index.
//
// A keyed table holds its key's fields first in every record and its
// records in key order: within each data block, and the blocks chained in
// that order.  Its primary index (the ".px" beside it) has one entry per
// data block: the key of the block's first record, the block's number and
// how many records it holds.  When those entries fill more than one index
// block, a level above holds an entry per index block (its first key, its
// number and the records below it), up to a single root block.  Key bytes
// sort as the values do (numbers are stored so that they do); texts sort
// as their bytes, which is the table's order only under the "ascii" sort
// order.
//
// Records added to a keyed table wait in a work file until the table is
// closed; then the table file and its index are written anew in key order
// (the keys sorted through work files, in memory of a bounded size)
// beside the old ones, both put on disk, and put in their place one right
// after the other, the index first; when the table cannot follow, the old
// index goes back.  A failure leaves both as they were.  Only a stop in
// the moment between the two leaves the new index beside the old table:
// its count of records tells them apart at the next opening, and the next
// writer writes the index anew.
#ifndef PLATFORM_ADO_PXKEY_H
#define PLATFORM_ADO_PXKEY_H

#include "platform/ado/keysort.h"

#include <memory>
#include <string>
#include <vector>

namespace ado {

// The key of a table whose records are added.
struct PxKeySpec {
    std::vector<int> lengths;       // every field's bytes, in the records as added
    std::vector<int> order;         // the fields as the file is to hold them: the key's first
    int keyFields = 0;              // how many of `order` make the key
    std::vector<std::string> names; // the key's fields, for the messages
    bool makeKeyed = false;         // the file is not keyed yet (a new table): its header becomes so
    bool asciiOrder = false;        // the file's sort order becomes "ascii" (texts in the key)
    std::string indexPath;          // where the primary index goes
    bool rebuildIndex = false;      // the index does not serve the table: written anew at the close
};

// The records added to one keyed table and its rewriting.
class PxKeyed {
public:
    // `fd` is the table file, open for reading while this lives.  Reads
    // the keys of the records the table holds; throws when the table
    // cannot be read or no work file can be made.
    PxKeyed(const std::string &path, int fd, const PxKeySpec &spec);
    ~PxKeyed();
    PxKeyed(const PxKeyed &) = delete;
    PxKeyed &operator=(const PxKeyed &) = delete;

    // Refuses, with the engine's error, a record whose key has a blank
    // field or is the key of a record the table holds.
    void check(const std::vector<unsigned char> &record) const;
    // Keeps a checked record for the rewrite; false with errno set when
    // the work file refuses it.
    bool add(const std::vector<unsigned char> &record);
    // Writes the table and its index anew in key order, the header's
    // auto-increment counter at `autoIncrement`, and puts them in place;
    // throws what failed, the table and its index then as they were.  A
    // table that nothing was added to (and whose index serves it) is left
    // byte for byte as it was.
    void commit(long autoIncrement);

private:
    std::string keyOf(const unsigned char *record) const;
    // Whether a record added since the opening has this key: asked only
    // when the key's hash was met before.
    bool addedHolds(const std::string &key) const;
    // The record at `at` of the table file, or of the work file when
    // `added`, with its fields as the file is to hold them.
    void readRecord(unsigned long long at, bool added, unsigned char *out);
    // The next record in key order while the table is written anew: the
    // table's and those added, merged; false at their end.
    bool nextInOrder(unsigned char *entry);

    std::string path_;
    int fd_;
    PxKeySpec spec_;
    std::string header_; // the table file's header
    unsigned recordSize_ = 0, blockSize_ = 0;
    std::vector<std::pair<int, int>> keyParts_; // offset and length in the records as added
    std::vector<int> offsets_;                  // each field's offset in the records as added
    // A record's place in key order: its key, then where it lies (high
    // byte first; the top bit set for the work file).
    size_t keyLength_ = 0, entrySize_ = 0;
    std::unique_ptr<KeySet> held_;     // the table's records when it was opened, in key order
    KeyHashes addedKeys_;              // the keys added since
    std::unique_ptr<KeySort> addedOrder_; // and those records' places, sorted at the close
    int work_ = -1; // the work file of the records added
    unsigned long added_ = 0;
    unsigned long long workEnd_ = 0;
    std::unique_ptr<ChunkReader> tableIn_, workIn_;
    std::vector<unsigned char> raw_, heldNext_, addedNext_; // a record as added, while it is copied
    bool heldMore_ = false, addedMore_ = false;
};

// Why a table's primary index cannot serve it ("" when it can): the file
// is missing, is no index of this table's key, or its blocks do not hold
// together and count the table's records.  `keyInfo` holds the key fields'
// type and size bytes as the table's header gives them.
std::string PxIndexProblem(const std::string &indexPath, const std::string &keyInfo, unsigned long records);

// One secondary index of a table (".X??" with its ".Y??"): the table's
// field numbers it orders by (from 1), its name, and what is wrong with
// its files ("" when nothing).
struct PxSecondary {
    std::string file;
    std::vector<int> fields;
    std::string name;
    std::string problem;
};
// The secondary indexes beside a table file with `keyFields` key fields
// and `fields` fields.
std::vector<PxSecondary> PxSecondaryIndexes(const std::string &tablePath, int keyFields, int fields);

} // namespace ado

#endif
