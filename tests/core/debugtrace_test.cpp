/*
 * Starts the probe program as a child process and checks the debug trace it writes when RURUVAZERO
 * names a file. runProbe builds the child's environment and returns its exit status, which the
 * test reads together with the file's contents. The runs share one trace file, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/core/testutil.h"

extern char** environ;

namespace {

// Runs the probe with RURUVAZERO set to the given value (or unset for null);
// returns its exit status.
int runProbe(const char* traceFile, const char* arg)
{
    std::vector<std::string> env;
    // An inherited RURUVAZERO is dropped first; otherwise a null traceFile would not mean unset.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("RURUVAZERO=", 0) != 0)
            env.push_back(*e);
    if (traceFile)
        env.push_back(std::string("RURUVAZERO=") + traceFile);
    // envp points into the strings of env, so env must not grow from here on.
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string prog = CORE_TRACE_PROBE;
    std::vector<char*> argv{&prog[0]};
    std::string a = arg ? arg : "";
    if (arg)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(DebugTrace, OpensFromTheEnvironment)
{
    TempDir tmp("coretrace");
    std::string dir = tmp.path;
    std::string file = dir + "/trace.txt";
    {
        std::ofstream old(file);
        old << "stale content that must go\n";
    }
    EXPECT_EQ(0, runProbe(file.c_str(), nullptr));
    EXPECT_EQ("CPPINIT: Debugging initialised\nprobe line\n", readAll(file));

    EXPECT_EQ(3, runProbe(nullptr, nullptr)) << "unset: trace off";
    EXPECT_EQ(3, runProbe((dir + "/missing/trace.txt").c_str(), nullptr)) << "unopenable: trace off";
    EXPECT_NE(0, access((dir + "/missing").c_str(), F_OK));

    // The header is expected once although the file still holds the first run's text, so opening
    // must empty it.
    EXPECT_EQ(1, runProbe(file.c_str(), "alloc"));
    EXPECT_EQ("CPPINIT: Debugging initialised\nprobe line\nError allocating memory.\n", readAll(file));
}
