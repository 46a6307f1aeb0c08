// Another process reading an SQLite database file in an open read
// transaction (the sqlite3 shell), as a person or program looking at a
// run's output would, let go when the test says; and what SQLite's locks
// on the file show of the sessions waiting for it.
#ifndef TESTS_SQLITEREADER_H
#define TESTS_SQLITEREADER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Whether any session, of this process or another, holds SQLite's lock
// of `length` bytes at `offset` in `file` (asked through a lock of the
// open file, which conflicts even with this process's own).
// `writers`: a writer's lock only (one that keeps readers out).
inline bool SqliteLockHeld(const std::string& file, off_t offset, off_t length, bool writers = false)
{
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock fl = {};
    fl.l_type = writers ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// A writer's commit waiting for the file's readers holds SQLite's pending
// byte (1 GiB into the file) until they let go.
inline bool SqliteCommitWaits(const std::string& file)
{
    return SqliteLockHeld(file, 0x40000000, 1);
}

// Waits until `ready` holds, at most `seconds`.
template <class F>
bool WaitUntil(F&& ready, double seconds = 60)
{
    auto start = std::chrono::steady_clock::now();
    while (!ready()) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SqliteReader {
public:
    // Reads `table` of `file` in a transaction it keeps open; Reading()
    // is false when the shell is not installed or never came to read.
    // `alone`: the transaction holds the file for itself (BEGIN
    // EXCLUSIVE), so that no other session reads it either.
    SqliteReader(const std::string& file, const std::string& table, bool alone = false)
    {
        if (::access("/usr/bin/sqlite3", X_OK) != 0)
            return;
        // A socket rather than a pipe, so that a shell gone takes no signal
        // to this process.
        int in[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl("/usr/bin/sqlite3", "sqlite3", file.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        to_ = in[1];
        say(std::string(alone ? "BEGIN EXCLUSIVE;\n" : "BEGIN;\n") + "SELECT COUNT(*) FROM \"" + table + "\";\n");
        // Its read lock on the bytes readers share, past the pending and
        // reserved bytes (a writer's lock on them, held alone).
        reading_ = pid_ > 0 && WaitUntil([&] { return SqliteLockHeld(file, 0x40000002, 510, alone); });
    }
    bool Reading() const { return reading_; }
    // Ends the read transaction and the shell.
    void Release()
    {
        if (to_ >= 0) {
            say("COMMIT;\n.quit\n");
            ::close(to_);
            to_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    ~SqliteReader()
    {
        if (to_ >= 0)
            ::close(to_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    void say(const std::string& text)
    {
        if (::send(to_, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size())
            reading_ = false;
    }
    pid_t pid_ = -1;
    int to_ = -1;
    bool reading_ = false;
};

#endif
