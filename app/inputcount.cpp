/*
 * Counts an input's records on a second thread and hands the total, or the exception that ended
 * the count, to the caller. The thread writes total_ and failure_ before it stores done_; they are
 * read only after the join.
 */
#include "app/inputcount.h"

#include <csignal>
#include <pthread.h>

InputCount::InputCount(DAT& input) : counting_(input.PrepareTrueRecordCount())
{
    // The ending signals are the run's thread's to take.
    sigset_t all, was;
    // A new thread inherits its creator's signal mask, so the mask is set before Start and
    // restored afterwards.
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &was);
    bool started = thread_.Start(body_);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (!started)
        count();
}

InputCount::~InputCount()
{
    Stop();
}

void InputCount::count()
{
    try {
        total_ = counting_->Count(stop_);
    } catch (...) {
        failure_ = std::current_exception();
    }
    done_.store(true, std::memory_order_release);
}

bool InputCount::Ready(long& total)
{
    if (!done_.load(std::memory_order_acquire))
        return false;
    total = Wait();
    return true;
}

long InputCount::Wait()
{
    thread_.Join();
    if (failure_)
        std::rethrow_exception(failure_);
    return total_;
}

void InputCount::Stop()
{
    stop_.store(true, std::memory_order_relaxed);
    thread_.Join();
}
