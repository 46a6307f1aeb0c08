// The contents of a file as a commit's journal records them: SHA-256, in
// hex. A commit tells by them the files its run left from a user's later
// edit, and a copy of a folder from its original (util/commitset.h).
//
// A large file can be hashed ahead (HashAhead), on a thread of its own,
// from the moment it is written to the commit that records it: the run's
// output table once its writer closed it, the file it replaces from the
// run's start. The commit takes such a digest only for the very file that
// was hashed, unchanged since: the same device and inode, size, and times
// of its last change and of its last change of any kind (mtime and ctime,
// to the nanosecond). Nobody can set a ctime back, and the hash begins only
// once the clock has passed the file's ctime by more than its file system
// can tell apart, so any change from then on shows in that ctime.
#ifndef TWK_UTIL_CONTENTHASH_H
#define TWK_UTIL_CONTENTHASH_H

#include <atomic>
#include <string>
#include <sys/stat.h>

#include "util/quietthread.h"

// The contents of the regular file `name` of the folder open as `dirFd`
// (AT_FDCWD: of a full name); "" when it cannot be read whole.
std::string ContentHash(int dirFd, const std::string& name);

class HashAhead {
public:
    HashAhead() = default;
    // A hash still going is stopped and waited for.
    ~HashAhead();

    // Hashes the regular file open as `fd` on a thread of its own, through
    // a descriptor of its own (`fd` stays the caller's). False when it is
    // no regular file or no thread can be had: nothing is known then.
    bool Start(int fd);
    // Whether it was started on the file as `st` shows it now: a second
    // start would hash the same.
    bool StartedOn(const struct stat& st) const;
    // The work gives the file another name (a link, a rename), which
    // changes its ctime: `before` is the file just before. From then on a
    // file that was the one hashed as `before` showed it, and is still
    // that file in size and mtime, is the one hashed.
    void Renaming(const struct stat& before);
    // Waits for the hash to end: its digest when `now` shows the very file
    // it hashed, unchanged since; "" else.
    std::string DigestFor(const struct stat& now);

private:
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;
    void run();

    struct Body {
        HashAhead* self;
        void operator()() { self->run(); }
    } body_{this};
    QuietThread thread_;
    int fd_ = -1;
    struct stat started_ {};   // at Start, on the caller's thread
    struct stat hashed_ {};    // the file as the hash began
    struct stat read_ {};      // and as it ended
    struct stat before_ {};    // Renaming's
    bool renamed_ = false;
    bool begun_ = false;       // on the caller's thread
    bool valid_ = false;       // the thread's, read once it has ended
    std::atomic<bool> wanted_{false};
    std::atomic<bool> stop_{false};
    unsigned char digest_[32] = {};
};

#endif
