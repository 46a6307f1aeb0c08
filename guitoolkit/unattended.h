// A process that must end by itself (an unattended run told to end after
// it): nothing may wait for a person. While the end is set, a modal window
// is refused before it shows, and a message box whose trace entry cannot be
// written is refused instead of turning the process interactive; each
// refusal writes its reason to standard error and calls the end, which
// ends the process with a non-zero status.
#ifndef GUITOOLKIT_UNATTENDED_H
#define GUITOOLKIT_UNATTENDED_H

#include <functional>
#include <string>

// Sets what ends the process; an empty function turns the mode off. The
// application sets it once, from its command line.
void SetUnattendedEnd(std::function<void()> end);
bool IsUnattendedEnd();

// Writes "<AppName>: <reason>" and a line end to standard error, then calls
// the end. It returns only where the end did not end the process (tests);
// the caller then carries on as if the window had been cancelled.
void RefuseUnattended(const std::string& reason);

#endif
