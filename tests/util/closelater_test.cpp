// Closing a removed file on the helper thread: only a large file without a
// name is handed over; every other descriptor is closed before the call
// returns, and every one is closed once the wait returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/closelater.h"

namespace {

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(CloseLater, HandsOverOnlyTheLastHoldOfALargeRemovedFile)
{
    char name[] = "/tmp/closelaterXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const off_t large = UTIL_CLOSE_LATER_BYTES;
    struct Case {
        const char* what;
        off_t size;
        bool removed;
        bool handedOver;
    } cases[] = {
        {"large, removed", large, true, true},
        {"large, removed, through an O_PATH hold", large, true, true},
        {"one byte short, removed", large - 1, true, false},
        {"large, still named", large, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = dir + "/f" + std::to_string(n++);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(ftruncate(fd, c.size), 0) << c.what;
        if (std::string(c.what).find("O_PATH") != std::string::npos) {
            // How the interpreter's remove holds a file while its name goes.
            int hold = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            ASSERT_GE(hold, 0);
            close(fd);
            fd = hold;
        }
        if (c.removed) {
            ASSERT_EQ(unlink(path.c_str()), 0) << c.what;
        }
        errno = EXDEV;
        UTIL_CloseLater(fd);
        EXPECT_EQ(errno, EXDEV) << c.what << ": errno changed";
        if (!c.handedOver) {
            EXPECT_FALSE(IsOpen(fd)) << c.what << ": not closed at once";
        }
        UTIL_CloseLaterWait();
        EXPECT_FALSE(IsOpen(fd)) << c.what << ": still open after the wait";
        unlink(path.c_str());
    }
    UTIL_CloseLater(-1); // nothing to close, nothing done
    EXPECT_EQ(rmdir(name), 0);

    // A signal for the process never lands on the helper thread, where the
    // program's handlers and masks would not see it: it blocks them all.
    const long self = syscall(SYS_gettid);
    int helpers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == std::to_string(self))
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigBlk:", 0) == 0) {
                unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
                for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE})
                    EXPECT_NE(blocked & (1ull << (sig - 1)), 0u) << "signal " << sig << " reaches the helper";
                ++helpers;
            }
    }
    EXPECT_EQ(helpers, 1) << "the large removed files went to one helper thread";
}

} // namespace
