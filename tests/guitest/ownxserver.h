// An X server for one test program alone.
#pragma once

#include <sys/types.h>

namespace guitest {

// Starts Xvfb on a display it picks itself (-displayfd, so programs started
// side by side never race for a number) and points DISPLAY at it. Answers
// the server's process id, or -1 when no server came up.
pid_t StartOwnXServer();
// Ends a server StartOwnXServer started (nothing for a pid <= 0).
void StopOwnXServer(pid_t pid);

} // namespace guitest
