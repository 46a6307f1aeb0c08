// A folder on a file system too small for what a test writes into it: a
// tmpfs of its own, mounted there while the test runs, where the test may
// mount one (root); else the process's files may not grow past that size
// (RLIMIT_FSIZE), so that a write beyond fails all the same (EFBIG, which
// SQLite takes for an I/O error, where the file system says ENOSPC).
#ifndef DATACCESS_SMALLDISK_H
#define DATACCESS_SMALLDISK_H

#include "testutil.h"
#include "tests/filesizelimit.h"

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class SmallDisk {
public:
    explicit SmallDisk(size_t bytes) : bytes_(bytes) {
        std::string options = "size=" + std::to_string(bytes);
        mounted_ = geteuid() == 0 && mount("tmpfs", dir_.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        limit_.reset();
        if (mounted_)
            umount2(dir_.path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    std::string file(const std::string &name) const { return dir_.file(name); }
    // The file system fills (ENOSPC) rather than a file reaching its limit.
    bool full() const { return mounted_; }
    // From now on, until the object goes, writes stop at the size (the
    // mount's bound holds from the start).
    void fill() {
        if (!mounted_ && !limit_)
            limit_ = std::make_unique<FileSizeLimit>(bytes_);
    }

private:
    ScratchDir dir_;
    size_t bytes_;
    bool mounted_ = false;
    std::unique_ptr<FileSizeLimit> limit_;
};

// The temporary folder (TMPDIR) for a while, as it was again after it.
struct TempFolderAs {
    const char *had = getenv("TMPDIR");
    std::string before = had ? had : "";
    explicit TempFolderAs(const std::filesystem::path &p) { setenv("TMPDIR", p.c_str(), 1); }
    ~TempFolderAs() { had ? setenv("TMPDIR", before.c_str(), 1) : unsetenv("TMPDIR"); }
};

#endif
