// The run input's true record count, which the run window's gauge is drawn
// against, counted on a thread of its own while the run reads: counting a
// large delimited input takes as long as a few percent of the run, which
// the plug-in's thread would otherwise wait for before its first record.
//
// The counting reads a table of its own, opened on the input's data here:
// the input itself stays the run's. What the count needs of the input is
// taken in the constructor, on the run's thread, whose failures it throws;
// a count that fails later throws its failure from Ready or Wait, as the
// count would have failed before the run began.
#ifndef APP_INPUTCOUNT_H
#define APP_INPUTCOUNT_H

#include <atomic>
#include <exception>
#include <memory>

#include "core/dat.h"
#include "util/quietthread.h"

class InputCount {
public:
    // Starts the count of the input; without a thread it is counted here.
    explicit InputCount(DAT& input);
    // Stops the count as Stop does.
    ~InputCount();
    InputCount(const InputCount&) = delete;
    InputCount& operator=(const InputCount&) = delete;

    // Whether the count is done, without waiting: then total is set, or the
    // count's failure thrown.
    bool Ready(long& total);
    // Waits for the count; throws its failure.
    long Wait();
    // Ends the count at its next record and waits for the thread. Never
    // throws; the count's result is then undefined.
    void Stop();

private:
    void count();

    std::unique_ptr<DAT::TrueCount> counting_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    long total_ = 0;
    std::exception_ptr failure_;
    // The thread's body, which must stay put while it runs.
    struct Body {
        InputCount* self;
        void operator()() { self->count(); }
    } body_{this};
    QuietThread thread_;
};

#endif
