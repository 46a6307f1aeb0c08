// The rows a record set has read from its provider's cursor, kept in a
// nameless work file so that a row already passed can be had again without
// reading the table from its start.  The file holds each row's values (and
// the provider's records for a value it could not deliver); memory holds
// only where each row starts, eight bytes a row; rows read back come
// through a map of the file, without a call each.
#ifndef PLATFORM_ADO_ROWSPOOL_H
#define PLATFORM_ADO_ROWSPOOL_H

#include "platform/ado/ado.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ado {

class RowSpool {
public:
    // A spool in the temporary folder; null when no work file can be made.
    static std::unique_ptr<RowSpool> Make();
    ~RowSpool();
    RowSpool(const RowSpool &) = delete;
    RowSpool &operator=(const RowSpool &) = delete;

    long Count() const { return (long)starts_.size(); }
    // Keeps the next row; `errors` gives the records behind a value that is
    // a Variant::Error.  False when the work file refuses it (the spool is
    // then of no further use).
    bool Append(const std::vector<Variant> &row, const std::function<std::vector<ErrorRecord>(size_t)> &errors);
    // Row `index` (0-based, below Count()) with the records behind its
    // undelivered values.  False when the work file cannot be read.
    bool Read(long index, std::vector<Variant> &row, std::vector<std::vector<ErrorRecord>> &errors);
    // The same for rows read one after another from the first: read from
    // the file a block at a time, never mapped (memory holds one block).
    bool ReadInOrder(long index, std::vector<Variant> &row, std::vector<std::vector<ErrorRecord>> &errors);

private:
    explicit RowSpool(int fd) : fd_(fd) {}
    bool flush();
    const char *mapped(uint64_t from, uint64_t to);
    bool decode(const char *bytes, size_t size, std::vector<Variant> &row,
                std::vector<std::vector<ErrorRecord>> &errors) const;
    int fd_;
    char *map_ = nullptr;          // the file's first mapped_ bytes, once rows are read back
    size_t mapped_ = 0;
    std::vector<uint64_t> starts_; // each row's first byte in the file
    uint64_t written_ = 0;         // bytes in the file
    std::string pending_;          // bytes after those, not yet written
    std::string in_;               // the row being read, where the file is not mapped
    std::string block_;            // ReadInOrder's bytes of the file from blockFrom_
    uint64_t blockFrom_ = 0;
};

} // namespace ado

#endif
