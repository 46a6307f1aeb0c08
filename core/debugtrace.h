// Process-wide plain-text debug trace, switched on by the RURUVAZERO
// environment variable, and the last-words check for failed allocations.
#ifndef CORE_DEBUGTRACE_H
#define CORE_DEBUGTRACE_H

#include <ostream>

// Opens the trace on the named file unless the name is null or the trace is
// already open. Writes "CPPINIT: Debugging initialised" once it is open.
void OpenDebugTrace(const char* fileName);

// True once the trace file has been opened successfully.
bool DebugTraceOn();

// The trace stream; write to it only when DebugTraceOn() is true.
std::ostream& DebugTraceStream();

// Returns at once for a non-null pointer. For null, notes the failure in the
// trace (when open) and ends the process with exit status 1.
void KPCheckAlloc(const void* p);

// The static object that opens the trace at program start.
class DebugTraceInit {
public:
    DebugTraceInit();
    ~DebugTraceInit() {}
};

#endif
