// A thread that takes no memory of the C library's own. A std::thread frees
// the state it started from on the new thread, as that thread ends, and the
// allocator gives a thread's first allocation or release an arena of its
// own, which the process keeps to its end: tens of kilobytes for a thread
// that itself allocates nothing. This one starts from a function object that
// stays the caller's, and its stack is the C library's.
#ifndef UTIL_QUIETTHREAD_H
#define UTIL_QUIETTHREAD_H

#include <pthread.h>
#include <sched.h>

// Whether the process may run on more than one processor: on one, two
// threads would only take turns, each turn costing a switch.
inline bool SeveralProcessors()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

class QuietThread {
public:
    QuietThread() = default;
    QuietThread(const QuietThread&) = delete;
    QuietThread& operator=(const QuietThread&) = delete;
    // A thread still running is waited for.
    ~QuietThread() { Join(); }

    // Runs body() on a new thread; body must outlive it (until Join). False
    // when no thread could be made: nothing runs then.
    template <class Body>
    bool Start(Body& body)
    {
        if (running_)
            return false;
        auto run = [](void* p) -> void* {
            (*static_cast<Body*>(p))();
            return nullptr;
        };
        running_ = pthread_create(&thread_, nullptr, run, &body) == 0;
        return running_;
    }

    bool Running() const { return running_; }

    // Waits for the thread's end; nothing when none runs.
    void Join()
    {
        if (running_)
            pthread_join(thread_, nullptr);
        running_ = false;
    }

private:
    pthread_t thread_{};
    bool running_ = false;
};

#endif
