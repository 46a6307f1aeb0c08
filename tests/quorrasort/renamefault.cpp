// Preloaded into a program under test: makes the program's k-th rename
// that puts a file in place from its private folder (a source inside a
// ".quorra-run." folder, a target outside one) fail or end the process.
// QUORRA_RENAME_FAULT="kill:K" ends the process with SIGKILL at that
// rename; "EIO:K" and "EACCES:K" make it fail with that error; a "+" after
// K makes every rename from there on fail the same way, whatever it moves
// (a take-back too). Counting only these renames, not every rename the
// process makes, keeps the fault on the commit's rename it was aimed at,
// whatever the program saved before its commit.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct Fault {
    int error = 0;      // 0: SIGKILL
    long at = 0;        // the placing rename faulted, from 1; 0: none
    bool onward = false;
};

const Fault& TheFault()
{
    static const Fault fault = [] {
        Fault f;
        const char* text = std::getenv("QUORRA_RENAME_FAULT");
        if (text == nullptr)
            return f;
        const char* colon = std::strchr(text, ':');
        if (colon == nullptr)
            return f;
        std::string_view how(text, static_cast<size_t>(colon - text));
        f.error = how == "EIO" ? EIO : how == "EACCES" ? EACCES : how == "EROFS" ? EROFS : 0;
        char* end = nullptr;
        f.at = std::strtol(colon + 1, &end, 10);
        f.onward = end != nullptr && *end == '+';
        return f;
    }();
    return fault;
}

std::atomic<long> placing{0};
std::atomic<bool> faulting{false};

bool InStage(const char* path)
{
    return path != nullptr && std::strstr(path, "/.quorra-run.") != nullptr;
}

// Whether this rename is faulted; ends the process when that is the fault.
bool Faulted(const char* from, const char* to)
{
    const Fault& f = TheFault();
    if (f.at <= 0)
        return false;
    bool now = f.onward && faulting.load();
    if (!now && InStage(from) && !InStage(to)) {
        long n = ++placing;
        now = n == f.at || (f.onward && n > f.at);
    }
    if (!now)
        return false;
    faulting = true;
    if (f.error == 0) {
        ::kill(::getpid(), SIGKILL);
        ::pause();
    }
    errno = f.error;
    return true;
}

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    static auto real = Next<int (*)(const char*, const char*)>("rename");
    return Faulted(from, to) ? -1 : real(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return Faulted(from, to) ? -1 : real(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static auto real = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return Faulted(from, to) ? -1 : real(fromDir, from, toDir, to, flags);
}
