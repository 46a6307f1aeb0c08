#include "util/contenthash.h"

#include <cerrno>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <time.h>
#include <unistd.h>

#include "util/heldfolder.h"

namespace {

// Hashes the file open as `fd` from its start to its end; false when it
// cannot be read whole, or `stop` is set meanwhile.
bool hashAll(int fd, uint8_t (&digest)[SHA256_DIGEST_SIZE], const std::atomic<bool>* stop)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    // On the stack: a buffer kept for the next commit would stay in the
    // process's memory to its end. A thread's stack grows by it while the
    // run's other memory is at its most: 16 kB reads cost 4% more time
    // than 32 kB ones, 8 kB ones 12%.
    uint8_t buf[16 << 10];
    for (off_t at = 0;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return false;
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sha256_update(&ctx, static_cast<size_t>(n), buf);
        at += n;
    }
    sha256_digest(&ctx, sizeof digest, digest);
    return true;
}

long long nanosOf(const struct timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The coarsest step a file system may cut its times to that `t` allows:
// the digits it leaves zero (a whole second: two, as FAT keeps its times).
long long stepOf(const struct timespec& t)
{
    if (t.tv_nsec == 0)
        return 2000000000LL;
    long long step = 1;
    while (t.tv_nsec % (step * 10) == 0)
        step *= 10;
    return step;
}

// The same file, and the same in size and mtime: what a change of its name
// leaves as it was.
bool sameContents(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// ... and unchanged in any way since.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return sameContents(a, b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// How long the hash waits for the clock to pass a file's ctime at most (a
// file system that keeps times to two seconds).
constexpr int kMostNaps = 3000;
constexpr long kNap = 1000000;   // ns
// How much longer it waits once a commit waits for it (some ticks of the
// clock).
constexpr long long kLongestWanted = 20000000;   // ns

} // namespace

std::string ContentHash(int dirFd, const std::string& name)
{
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    uint8_t digest[SHA256_DIGEST_SIZE];
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && hashAll(fd, digest, nullptr);
    ::close(fd);
    return ok ? HexText(digest, sizeof digest) : std::string();
}

HashAhead::~HashAhead()
{
    stop_ = true;
    thread_.Join();
    if (fd_ >= 0)
        ::close(fd_);
}

bool HashAhead::Start(int fd)
{
    if (begun_ || ::fstat(fd, &started_) != 0 || !S_ISREG(started_.st_mode))
        return false;
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    begun_ = fd_ >= 0 && thread_.Start(body_);
    if (!begun_ && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return begun_;
}

bool HashAhead::StartedOn(const struct stat& st) const
{
    return begun_ && sameFile(started_, st);
}

void HashAhead::Renaming(const struct stat& before)
{
    before_ = before;
    renamed_ = true;
}

std::string HashAhead::DigestFor(const struct stat& now)
{
    wanted_ = true;
    thread_.Join();
    // Unchanged from the look before the hash to its end, and to now; a
    // name given meanwhile changed the ctime only.
    bool same = renamed_ ? sameFile(hashed_, before_) && sameContents(before_, read_) && sameContents(before_, now)
                         : sameFile(hashed_, read_) && sameFile(hashed_, now);
    return valid_ && same ? HexText(digest_, sizeof digest_) : std::string();
}

void HashAhead::run()
{
    struct stat st;
    bool settled = false;
    // Until the clock the kernel stamps files with has passed the file's
    // ctime by a step of its file system, a change could leave that ctime
    // as it is: the clock is read before the file, so that every change
    // after this look gets a later one.
    for (int naps = 0; !settled && naps <= kMostNaps && !stop_; ++naps) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            break;
        long long left = nanosOf(st.st_ctim) + stepOf(st.st_ctim) - nanosOf(now);
        settled = left <= 0;
        // A file system whose times go in whole seconds would keep a
        // commit that waits for the digest longer than its own hash.
        if (!settled && wanted_ && left > kLongestWanted)
            break;
        if (!settled) {
            struct timespec nap = {0, kNap};
            ::nanosleep(&nap, nullptr);
        }
    }
    if (settled) {
        // The thread allocates nothing: its first allocation would take an
        // arena that the process keeps to its end.
        valid_ = hashAll(fd_, digest_, &stop_) && ::fstat(fd_, &read_) == 0;
        hashed_ = st;
    }
    ::close(fd_);
    fd_ = -1;
}
