// Preloaded into a program under test: tells whether the program changes
// its environment while another of its threads reads it, which can move the
// list that thread walks and end the process. A read of the environment on
// any thread but the first lasts 20 ms longer than it would, so that a
// change made while one goes on is caught; each change made then is written
// as a line ("setenv NAME", "unsetenv NAME", "putenv TEXT") to the file
// QUORRA_ENV_WATCH names.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::atomic<int> reading{0};

template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using GetEnv = char* (*)(const char*);

char* RealGetenv(const char* name)
{
    static GetEnv real = Next<GetEnv>("getenv");
    return real(name);
}

bool OnFirstThread()
{
    return ::syscall(SYS_gettid) == ::getpid();
}

void Tell(const char* what, const char* name)
{
    if (reading.load() == 0)
        return;
    const char* file = RealGetenv("QUORRA_ENV_WATCH");
    if (file == nullptr)
        return;
    std::string line = std::string(what) + " " + (name != nullptr ? name : "") + "\n";
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

} // namespace

extern "C" {

char* getenv(const char* name)
{
    if (OnFirstThread())
        return RealGetenv(name);
    ++reading;
    ::usleep(20000);
    char* value = RealGetenv(name);
    --reading;
    return value;
}

int setenv(const char* name, const char* value, int overwrite)
{
    Tell("setenv", name);
    using F = int (*)(const char*, const char*, int);
    static F real = Next<F>("setenv");
    return real(name, value, overwrite);
}

int unsetenv(const char* name)
{
    Tell("unsetenv", name);
    using F = int (*)(const char*);
    static F real = Next<F>("unsetenv");
    return real(name);
}

int putenv(char* text)
{
    Tell("putenv", text);
    using F = int (*)(char*);
    static F real = Next<F>("putenv");
    return real(text);
}

} // extern "C"
