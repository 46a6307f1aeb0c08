#include "util/closelater.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The helper thread and its queue. Made on first use and never destroyed:
// the thread may still wait on them while the process's statics go at exit.
struct Closer {
    std::mutex lock;
    std::condition_variable work; // a descriptor was queued
    std::condition_variable done; // the queue ran empty with nothing closing
    std::deque<int> queue;
    bool closing = false;
    bool started = false;

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            work.wait(held, [this] { return !queue.empty(); });
            int fd = queue.front();
            queue.pop_front();
            closing = true;
            held.unlock();
            ::close(fd);
            held.lock();
            closing = false;
            if (queue.empty())
                done.notify_all();
        }
    }
};

Closer& closer()
{
    static Closer* c = new Closer;
    return *c;
}

bool worthHandingOver(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 &&
           st.st_size >= static_cast<off_t>(UTIL_CLOSE_LATER_BYTES);
}

} // namespace

void UTIL_CloseLater(int fd)
{
    if (fd < 0)
        return;
    int saved = errno;
    Closer& c = closer();
    if (worthHandingOver(fd)) {
        std::lock_guard<std::mutex> held(c.lock);
        if (!c.started) {
            // The thread takes no signal: a signal for the process goes to
            // a thread of the program, whose handlers and masks decide.
            sigset_t all, was;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &was);
            try {
                std::thread([&c] { c.run(); }).detach();
                c.started = true;
            } catch (const std::system_error&) {
                // No thread to be had: the caller closes it.
            }
            pthread_sigmask(SIG_SETMASK, &was, nullptr);
        }
        if (c.started) {
            c.queue.push_back(fd);
            c.work.notify_one();
            errno = saved;
            return;
        }
    }
    ::close(fd);
    errno = saved;
}

void UTIL_CloseLaterWait(void)
{
    Closer& c = closer();
    std::unique_lock<std::mutex> held(c.lock);
    c.done.wait(held, [&c] { return c.queue.empty() && !c.closing; });
}
