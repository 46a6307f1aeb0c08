// Runs a piece of work in a child process under a limit of time and of
// memory, for the checks that a damaged file ends in an error status
// rather than a hang or runaway memory.
#ifndef DATACCESS_BOUNDED_H
#define DATACCESS_BOUNDED_H

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `work` in a child process (limited to `seconds` of time and
// `megabytes` of address space) and gives back the text it returned, in
// `text`; the child's wait status, or -1 when none could be made. The
// address-space limit is left out where a sanitizer reserves its own
// large shadow regions.
inline int RunInChild(const std::function<std::string()> &work, std::string &text, unsigned seconds = 10,
                      unsigned long megabytes = 500) {
    text.clear();
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
        rlimit lim{megabytes << 20, megabytes << 20};
        setrlimit(RLIMIT_AS, &lim);
#else
        (void)megabytes;
#endif
        alarm(seconds);
        std::string what = work();
        (void)!write(fds[1], what.data(), what.size());
        _exit(0);
    }
    close(fds[1]);
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// `work` runs in a child limited to `seconds` of time and `megabytes` of
// address space; it returns an empty text when all went as expected, else
// what did not.
inline ::testing::AssertionResult RunBounded(const std::function<std::string()> &work, unsigned seconds = 10,
                                             unsigned long megabytes = 500) {
    std::string what;
    int status = RunInChild(work, what, seconds, megabytes);
    if (status == -1)
        return ::testing::AssertionFailure() << "no pipe";
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status)
                                             << (WTERMSIG(status) == SIGALRM ? " (out of time)" : "");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !what.empty())
        return ::testing::AssertionFailure() << (what.empty() ? "failed" : what);
    return ::testing::AssertionSuccess();
}

// The address space the process holds now, MB: the base of a child's
// limit.
inline unsigned long addressSpaceMb() {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    unsigned long kb = 0;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmSize:", 7) == 0)
            kb = strtoul(line + 7, nullptr, 10);
    if (f)
        fclose(f);
    return kb / 1024;
}

// The first line where two texts of lines differ, or "" when none does.
inline std::string firstDifference(const std::string &got, const std::string &wanted) {
    size_t a = 0, b = 0, line = 1;
    while (a < got.size() || b < wanted.size()) {
        size_t ea = got.find('\n', a), eb = wanted.find('\n', b);
        std::string x = got.substr(a, ea == std::string::npos ? std::string::npos : ea - a);
        std::string y = wanted.substr(b, eb == std::string::npos ? std::string::npos : eb - b);
        if (x != y)
            return "line " + std::to_string(line) + ": got \"" + x + "\", wanted \"" + y + "\"";
        if (ea == std::string::npos || eb == std::string::npos)
            return ea == eb ? "" : "line " + std::to_string(line) + ": one text ends";
        a = ea + 1, b = eb + 1, ++line;
    }
    return "";
}

// What is written to one of the process's descriptors (1 or 2) while it
// lives goes to a file of its own; take() gives it back and restores the
// descriptor.
class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd) {
        fflush(nullptr);
        saved_ = dup(fd);
        file_ = tmpfile();
        if (file_)
            dup2(fileno(file_), fd);
    }
    ~CapturedFd() { take(); }
    CapturedFd(const CapturedFd &) = delete;
    CapturedFd &operator=(const CapturedFd &) = delete;
    std::string take() {
        std::string text;
        if (!file_)
            return text;
        fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        rewind(file_);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;)
            text.append(buf, n);
        fclose(file_);
        file_ = nullptr;
        return text;
    }

private:
    int fd_, saved_ = -1;
    FILE *file_ = nullptr;
};

#endif
