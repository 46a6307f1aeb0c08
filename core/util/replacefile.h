// A file replaced as a whole: the new text goes to a temporary file beside
// the old one and is renamed over it only once it is all on disk, so a full
// disk or a failure half-way leaves the old file as it was.
#ifndef TWK_CORE_UTIL_REPLACEFILE_H
#define TWK_CORE_UTIL_REPLACEFILE_H

#include <cstddef>
#include <string>

class ReplaceFile
{
public:
    // Creates the temporary file; ok() tells whether that worked (errno
    // says why not).
    explicit ReplaceFile(const char* path);
    // Removes the temporary file unless it was committed.
    ~ReplaceFile();

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Writes all n bytes; false (and the file is doomed) when any is refused.
    bool write(const void* data, size_t n);
    // Flushes the file to disk, gives it the old file's mode (a new file:
    // 0666 less the umask) and renames it over the target. False when any
    // step or an earlier write failed; the target is then untouched.
    bool commit();

    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

private:
    std::string path_, temp_;
    int fd_ = -1;
    bool failed_ = false;
};

#endif
