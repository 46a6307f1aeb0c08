// Helper process for the debug trace tests: the trace opens before main()
// from RURUVAZERO; "alloc" then reports a failed allocation.
#include <cstring>

#include "core/debugtrace.h"

int main(int argc, char** argv)
{
    if (DebugTraceOn())
        DebugTraceStream() << "probe line\n";
    if (argc > 1 && std::strcmp(argv[1], "alloc") == 0)
        KPCheckAlloc(nullptr);
    return DebugTraceOn() ? 0 : 3;
}
