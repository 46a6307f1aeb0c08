// An X server for one test program alone, and the ending of the processes a
// test starts beside it.
#pragma once

#include <sys/types.h>

#include <string>

namespace guitest {

// Starts Xvfb on a display it picks itself (-displayfd, so programs started
// side by side never race for a number) and points DISPLAY at it. Answers
// the server's process id, or -1 when no server came up within a minute.
pid_t StartOwnXServer();
// Ends a server StartOwnXServer started (nothing for a pid <= 0).
void StopOwnXServer(pid_t pid);

// Ends a child process: SIGTERM, and SIGKILL when it has not ended within
// `graceSeconds`, so that no test waits for ever on a process stuck in its
// own ending. Answers true when it ended on SIGTERM; otherwise `state` (when
// given) says what it was doing (its state, kernel wait and signal masks)
// when SIGKILL went. Answers true for a pid <= 0.
bool EndProcess(pid_t pid, int graceSeconds, std::string* state = nullptr);

} // namespace guitest
