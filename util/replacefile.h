// A file that replaces another as a whole: written to a new temporary file
// beside the target (without a name until then where the file system
// allows), and renamed over the target only once every byte is written and
// on disk. The temporary file is locked (flock) while it is open, so that a
// hidden one a killed writer left can be told from a living writer's. Until then the old file stays as it was. Through a
// symbolic link the file it names is replaced and the link stays, where the
// link is this user's or root's (util/ownedlink.h).
#ifndef TWK_CORE_UTIL_REPLACEFILE_H
#define TWK_CORE_UTIL_REPLACEFILE_H

#include <cstddef>
#include <string>

class ReplaceFile {
public:
    ReplaceFile();
    // Removes a temporary file that was never committed.
    ~ReplaceFile();

    // Creates the temporary file with the target's mode (a new target gets
    // 0666 less the umask). False with errno set when it cannot be made,
    // EACCES for a link of another user at the target.
    bool Open(const char* target);
    // Writes all n bytes; false with errno set on any failure.
    bool Write(const char* data, size_t n);
    // Flushes to disk, so that a Commit after it only renames: files that
    // are to replace others together are all on disk before the first of
    // them takes its place. False with errno set.
    bool Flush();
    // Flushes to disk and renames over the target; false with errno set.
    bool Commit();
    // Flushes to disk and gives the file the name `path` (a new name on
    // the target's file system) instead of renaming it over the target, for
    // a set of files that goes in place together; false with errno set.
    bool FinishAs(const std::string& path);
    // Removes the temporary file, leaving the target untouched.
    void Discard();
    // The file it replaces (through a link, the file the link names).
    const std::string& Target() const { return target_; }

    bool IsOpen() const { return fd_ >= 0; }
    // The temporary file's descriptor while open, else -1.
    int Fd() const { return fd_; }
    // The temporary file's path while open (in /proc when the file has no
    // name yet): another writer of this process may open the file by it and
    // write it until Commit.
    const std::string& TempPath() const { return temp_; }

private:
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    bool nameIt();

    int fd_;
    bool nameless_ = false;
    std::string target_;
    std::string temp_;
};

// Writes all n bytes to fd, going on after a partial write; false with
// errno set when the file refuses them.
bool WriteAll(int fd, const char* data, size_t n);
// Writes all of `n` bytes at offset `at` without moving the file position,
// going on after a short write; false with errno set (a write the disk takes
// nothing of is ENOSPC).
bool WriteAllAt(int fd, const void* data, size_t n, unsigned long long at);
// Reads exactly n bytes at offset `at` without moving the file position,
// going on after a short read; false with errno set (EIO when the file
// ends first).
bool ReadAllAt(int fd, void* out, size_t n, unsigned long long at);
// Copies what is left of `in` to `out`, going on after a short write; false
// with errno set when either refuses.
bool CopyAll(int in, int out);
// Makes the file `path` (mode 0666 less the umask) holding all n bytes: only
// where no file has that name, or over it when `replace` (a file with other
// names is not changed: this name gets a new one; a link is followed as
// ReplaceFile follows one). False with errno
// set when it cannot be made or written; a file it made is then removed, so
// no part of it stays. `made` tells whether the open went through, for
// callers that answer a refused creation apart from a failed write.
bool WriteNewFile(const std::string& path, const char* data, size_t n, bool replace = false, bool* made = nullptr);
// Copies the file `from` into a new file `to` (none may have that name),
// with `from`'s mode; false with errno set.
bool CopyFileTo(const std::string& from, const std::string& to);
// Puts the finished file `from` in place of `to` on the same file system:
// on disk first, with the mode of the file it replaces, then renamed over
// it. False with errno set.
bool PutInPlace(const std::string& from, const std::string& to);
// `path` from the current folder when it is relative.
std::string AbsolutePath(const std::string& path);
// The folder part of `path` ("." for a bare name, "/" for the root's files).
std::string FolderOfPath(const std::string& path);
// Flushes the file or folder `path` (opened with `flags`) to disk; false
// with errno set.
bool SyncPath(const std::string& path, int flags);
// The root of the user's settings: $XDG_CONFIG_HOME when it is a full
// path, else ".config" in the home folder ($HOME when it is a full path,
// else the account's own entry). "" when no home folder is known: never a
// folder at the file system's root.
std::string UserConfigHome();

#endif
