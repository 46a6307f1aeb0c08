#include "core/debugtrace.h"

#include <cstdlib>
#include <fstream>

namespace {

// Plain bool: constant-initialised, so it is valid before any dynamic
// initialisation runs in other translation units.
bool g_traceOn = false;

std::ofstream& traceFile()
{
    static std::ofstream stream;
    return stream;
}

} // namespace

void OpenDebugTrace(const char* fileName)
{
    if (fileName == nullptr || g_traceOn)
        return;
    std::ofstream& f = traceFile();
    f.open(fileName, std::ios::out | std::ios::trunc);
    // Flush after every insertion so the file is complete up to the last
    // line even when the process ends abruptly.
    f.setf(std::ios::unitbuf);
    if (f.good()) {
        g_traceOn = true;
        f << "CPPINIT: Debugging initialised\n";
    }
}

bool DebugTraceOn()
{
    return g_traceOn;
}

std::ostream& DebugTraceStream()
{
    return traceFile();
}

void KPCheckAlloc(const void* p)
{
    if (p != nullptr)
        return;
    if (g_traceOn)
        traceFile() << "Error allocating memory.\n";
    std::exit(1);
}

DebugTraceInit::DebugTraceInit()
{
    OpenDebugTrace(std::getenv("RURUVAZERO"));
}

// Opens the trace before main() runs. It lives in the same file as the
// functions above, so any program that uses the core classes links it in.
static DebugTraceInit g_debugTraceInit;
