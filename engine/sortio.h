// The merge sort's work files as streams whose full buffers are written by a
// thread of their own. The kernel's share of a write (copying the bytes into
// the file's pages, taking and dirtying them) was a quarter of a sort's time
// on the sorting thread; handed over, that thread only copies each full
// buffer into a free block and goes on while the block is written.
//
// A write that fails is reported by the stream's next write, flush, seek or
// read, with the errno it failed with, so that the caller's check of the
// stream fails as it would have for the write itself. Reading or moving in
// a file first waits for its own blocks to be written; the blocks of other
// files go on being written meanwhile.
#ifndef ENGINE_SORTIO_H
#define ENGINE_SORTIO_H

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <sys/types.h>

#include "util/quietthread.h"

namespace twksort {

struct WorkStreamState;

// The thread that writes the blocks of one sort's work files, started with
// the first block and ended by Stop (or the destructor).
class WorkWriter {
public:
    WorkWriter() = default;
    WorkWriter(const WorkWriter &) = delete;
    WorkWriter &operator=(const WorkWriter &) = delete;
    ~WorkWriter() { Stop(); }

    // Waits for every block, ends the thread and frees the blocks.
    void Stop();

private:
    friend struct WorkStreamState;
    struct Block {
        char *data;
        size_t size;
        off_t at;
        WorkStreamState *owner;
    };
    static constexpr int kBlocks = 4;

    // A copy of n bytes (at most the block size) to go to owner's file at
    // offset at; false (errno set) when the thread or a block cannot be had.
    bool put(WorkStreamState *owner, const char *bytes, size_t n, off_t at);
    // Returns once owner has no block waiting or being written.
    void drain(WorkStreamState *owner);
    void run();
    struct Body {
        WorkWriter *writer;
        void operator()() { writer->run(); }
    } body_{this};

    std::mutex mutex_;
    std::condition_variable changed_;  // a block queued, written, or the end asked for
    // The blocks waiting, oldest first from queuedFrom_: a ring, since a
    // container that gives back memory on the thread would give that thread
    // an arena of the allocator's, kept to the end of the process.
    Block queued_[kBlocks] = {};
    int queuedFrom_ = 0;
    int queuedCount_ = 0;
    char *free_[kBlocks] = {};
    int freeCount_ = 0;
    int made_ = 0;
    bool stopping_ = false;
    QuietThread thread_;
};

// A read-and-write stream over the open file fd, positioned at its start.
// With a writer its full buffers go to the writer's thread, without one
// they are written at once. The stream never closes fd: the caller does,
// after fclose. Null (errno set) when no stream could be made.
FILE *OpenWorkStream(int fd, WorkWriter *writer);

}  // namespace twksort

#endif
