#include "tests/guitest/ownxserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace guitest {

namespace {

// The lines of /proc/PID/status that say why a process does not end, with
// its kernel wait.
std::string ProcessState(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string out;
    for (std::string line; std::getline(status, line);)
        for (const char* key : {"Name:", "State:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigCgt:"})
            if (line.rfind(key, 0) == 0)
                out += line + "\n";
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::ostringstream w;
    w << wchan.rdbuf();
    return out + "wchan: " + w.str() + "\n";
}

} // namespace

bool EndProcess(pid_t pid, int graceSeconds, std::string* state)
{
    if (pid <= 0)
        return true;
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(graceSeconds);
    do {
        pid_t got = ::waitpid(pid, nullptr, WNOHANG);
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    if (state != nullptr)
        *state = ProcessState(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

pid_t StartOwnXServer()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Nothing of the test's own output goes to the server: a server left
    // behind by a test that died must not hold the test's output open, which
    // makes a runner wait for it as for a test that hangs.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(fds[1]);
    // -noreset: the server stays as it is when its last client goes, so a
    // program started right after another one ended finds it up, not in the
    // middle of a reset that refuses the connection.
    const char* args[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(args), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The server writes its display's number once it takes connections; one
    // that has said nothing in a minute is taken for stuck.
    std::string number;
    bool told = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (pid > 0 && !told) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        char c;
        if (ready <= 0 || ::read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n')
            told = true;
        else
            number += c;
    }
    ::close(fds[0]);
    if (pid > 0 && (!told || number.empty())) {
        EndProcess(pid, 10);
        return -1;
    }
    if (pid > 0)
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

void StopOwnXServer(pid_t pid)
{
    EndProcess(pid, 10);
}

} // namespace guitest
