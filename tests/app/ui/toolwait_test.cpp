// A tool's program is waited for while the windows' events are served: an
// event queued before the wait runs during it, and the program's exit code
// comes back as waitpid gives it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include "app/ui/orvsort.h"
#include "tests/guitest/guitest.h"

TEST(ToolWait, WindowsAreServedUntilTheProgramEnds)
{
    std::string flag = guitest::OutputDir() + "/served";
    std::remove(flag.c_str());
    // Ends with 4 once the flag exists; gives up with 9 after about ten
    // seconds, so a wait that serves nothing fails instead of hanging.
    std::string script = "i=0; while [ ! -e '" + flag + "' ]; do i=$((i+1)); [ $i -gt 500 ] && exit 9; "
                         "sleep 0.02; done; exit 4";
    char sh[] = "/bin/sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, script.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    wxTheApp->CallAfter([flag] { std::fclose(std::fopen(flag.c_str(), "w")); });
    int status = 0;
    // The program serves events inside its main loop.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    EXPECT_EQ(Orvsort::WaitServingWindows(pid, &status), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    std::remove(flag.c_str());
}
