// A read-only map of a whole file, and copies out of it that survive the
// file being cut short while it is mapped.
//
// Touching a page of a map that lies beyond the file's current end raises
// SIGBUS: another program that truncates an input while this one reads it
// would otherwise end this one.  fileMapCopy sets a jump-back point for the
// length of one copy; the handler that the first map installs for the whole
// process jumps back to it when the fault is that copy's, and otherwise puts
// the handler it replaced back in place and lets the signal reach it.
#ifndef DATAACCESS_FILEMAP_H
#define DATAACCESS_FILEMAP_H

#include <cstddef>

// Maps the first `length` bytes of an open file for reading; null when the
// file cannot be mapped (not a regular file, no address space, length 0).
const char *fileMapOpen(int fd, size_t length);
void fileMapClose(const char *map, size_t length);

// Copies n bytes from `from`, which lies inside a map, to `to`: false when
// the file no longer holds them all (what reached `to` is then undefined).
bool fileMapCopy(char *to, const char *from, size_t n);

#endif
