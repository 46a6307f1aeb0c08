// The CRC-32 of zlib's crc32 (reflected, polynomial 0xEDB88320): the same
// values, for the short texts of one record at a time.
#ifndef DATAACCESS_DATCRC_H
#define DATAACCESS_DATCRC_H

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 to start) over n bytes, as crc32(crc, data, n) does.
uint32_t datCrc32(uint32_t crc, const void *data, size_t n);

#endif
