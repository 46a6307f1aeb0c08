#include "engine/sortio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "util/replacefile.h"

namespace twksort {

namespace {

// A block holds what the stream hands over at once: its buffer, which the
// sort makes this size.
constexpr size_t kBlockSize = 64 * 1024;

// Writes all n bytes at offset at; 0, or the errno of the failure.
int WriteAt(int fd, const char *bytes, size_t n, off_t at)
{
    return WriteAllAt(fd, bytes, n, static_cast<unsigned long long>(at)) ? 0 : errno;
}

}  // namespace

// What a work stream keeps: its file, where it stands in it, and what its
// writer did with its blocks. error and pending are the writer's, under its
// lock.
struct WorkStreamState {
    int fd = -1;
    off64_t pos = 0;
    WorkWriter *writer = nullptr;
    int error = 0;    // errno of the first block that failed
    int pending = 0;  // blocks queued or being written

    // The errno a write of the stream's blocks failed with, once every
    // block is written; 0 when all went well.
    int settle()
    {
        if (writer == nullptr)
            return error;
        writer->drain(this);
        std::lock_guard<std::mutex> hold(writer->mutex_);
        return error;
    }

    static ssize_t write(void *cookie, const char *bytes, size_t n)
    {
        auto *s = static_cast<WorkStreamState *>(cookie);
        size_t done = 0;
        while (done < n) {
            size_t piece = n - done < kBlockSize ? n - done : kBlockSize;
            int e = 0;
            if (s->writer == nullptr) {
                e = s->error != 0 ? s->error : WriteAt(s->fd, bytes + done, piece, s->pos);
                if (e != 0)
                    s->error = e;
            } else if (!s->writer->put(s, bytes + done, piece, s->pos)) {
                e = errno;
            }
            if (e != 0) {
                errno = e;
                return 0;
            }
            s->pos += static_cast<off64_t>(piece);
            done += piece;
        }
        return static_cast<ssize_t>(n);
    }

    static ssize_t read(void *cookie, char *bytes, size_t n)
    {
        auto *s = static_cast<WorkStreamState *>(cookie);
        if (int e = s->settle()) {
            errno = e;
            return -1;
        }
        ssize_t got;
        do
            got = pread(s->fd, bytes, n, s->pos);
        while (got < 0 && errno == EINTR);
        if (got > 0)
            s->pos += got;
        return got;
    }

    static int seek(void *cookie, off64_t *offset, int whence)
    {
        auto *s = static_cast<WorkStreamState *>(cookie);
        if (int e = s->settle()) {
            errno = e;
            return -1;
        }
        off64_t base = 0;
        if (whence == SEEK_CUR) {
            base = s->pos;
        } else if (whence == SEEK_END) {
            base = lseek64(s->fd, 0, SEEK_END);
            if (base < 0)
                return -1;
        } else if (whence != SEEK_SET) {
            errno = EINVAL;
            return -1;
        }
        if (base + *offset < 0) {
            errno = EINVAL;
            return -1;
        }
        s->pos = base + *offset;
        *offset = s->pos;
        return 0;
    }

    // The file stays open: its owner closes it. The blocks still waiting
    // are written first, so that nothing writes to it once it is closed.
    static int close(void *cookie)
    {
        auto *s = static_cast<WorkStreamState *>(cookie);
        int e = s->settle();
        delete s;
        if (e != 0) {
            errno = e;
            return -1;
        }
        return 0;
    }
};

bool WorkWriter::put(WorkStreamState *owner, const char *bytes, size_t n, off_t at)
{
    std::unique_lock<std::mutex> hold(mutex_);
    if (owner->error != 0) {
        errno = owner->error;
        return false;
    }
    if (!thread_.Running()) {
        stopping_ = false;
        if (!thread_.Start(body_)) {
            errno = EAGAIN;
            return false;
        }
    }
    if (freeCount_ == 0 && made_ < kBlocks) {
        char *block = static_cast<char *>(malloc(kBlockSize));
        if (block == nullptr) {
            errno = ENOMEM;
            return false;
        }
        free_[freeCount_++] = block;
        ++made_;
    }
    changed_.wait(hold, [this] { return freeCount_ > 0; });
    char *block = free_[--freeCount_];
    ++owner->pending;
    hold.unlock();
    // The copy is made outside the lock: the thread writes other blocks
    // meanwhile.
    memcpy(block, bytes, n);
    hold.lock();
    queued_[(queuedFrom_ + queuedCount_++) % kBlocks] = Block{block, n, at, owner};
    hold.unlock();
    changed_.notify_all();
    return true;
}

void WorkWriter::drain(WorkStreamState *owner)
{
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [owner] { return owner->pending == 0; });
}

void WorkWriter::run()
{
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return queuedCount_ > 0 || stopping_; });
        if (queuedCount_ == 0)
            return;
        Block b = queued_[queuedFrom_];
        queuedFrom_ = (queuedFrom_ + 1) % kBlocks;
        --queuedCount_;
        int e = b.owner->error;
        hold.unlock();
        // A stream whose block failed writes no more: what follows would
        // leave a hole where the failed block belongs.
        if (e == 0)
            e = WriteAt(b.owner->fd, b.data, b.size, b.at);
        hold.lock();
        if (e != 0 && b.owner->error == 0)
            b.owner->error = e;
        --b.owner->pending;
        free_[freeCount_++] = b.data;
        changed_.notify_all();
    }
}

void WorkWriter::Stop()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.Join();
    std::lock_guard<std::mutex> hold(mutex_);
    for (int i = 0; i < freeCount_; ++i)
        free(free_[i]);
    freeCount_ = 0;
    made_ = 0;
}

FILE *OpenWorkStream(int fd, WorkWriter *writer)
{
    auto *s = new WorkStreamState;
    s->fd = fd;
    s->writer = writer;
    cookie_io_functions_t io = {WorkStreamState::read, WorkStreamState::write, WorkStreamState::seek,
                                WorkStreamState::close};
    FILE *f = fopencookie(s, "w+", io);
    if (f == nullptr)
        delete s;
    return f;
}

}  // namespace twksort
