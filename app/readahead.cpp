#include "app/readahead.h"

#include <csignal>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/dat.h"

namespace {

// More than any one record gives: a read gives a warning at most.
const int kWarningsOfARecord = 1024;

// As much as a thread gets by default: the drivers of data sources call
// deep into their libraries. Only the pages used take memory.
const size_t kStackBytes = 8u << 20;

// The values of a usual record, together.
const size_t kValueBytes = 256;

} // namespace

InputReadAhead::InputReadAhead(DAT& input, PSMap& map) : input_(input), collected_(kWarningsOfARecord)
{
    // A multi-table input reads its members by name, switches their maps
    // and traces as it goes: it stays where the services are.
    reads_ = !input.IsMultiDAT() && map.PlanInputValues(input, plan_);
}

InputReadAhead::~InputReadAhead()
{
    Stop();
}

void InputReadAhead::start()
{
    started_ = true;
    // The slots' room for a usual record's values is made here, so that
    // the thread seldom needs memory of its own: what it takes stays with
    // the process after the step, what is made here serves the next steps.
    slots_.resize(kSlots);
    for (Slot& slot : slots_) {
        slot.record.values.text.reserve(kValueBytes);
        slot.record.values.starts.reserve(plan_.Size());
    }
    warningsName_ = input_.GetWarningsName();
    warningsTarget_ = input_.GetWarningsTarget();
    input_.SetWarningsTarget(warningsName_.c_str(), &collected_);
    // The thread's stack is mapped here and unmapped at its end: the C
    // library would keep a stack of its own making for a later thread, and
    // the pages the reading used with it, for the rest of the run. Its
    // lowest page stays unmapped, so that an overflow faults.
    void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED)
        return;
    size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_t attributes;
    bool made = mprotect(stack, guard, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0;
    if (made) {
        // The ending signals are the main thread's to take; a fault of a
        // mapped file must reach the reading thread, whose copy it ends.
        sigset_t all, was;
        sigfillset(&all);
        for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL})
            sigdelset(&all, fault);
        pthread_sigmask(SIG_SETMASK, &all, &was);
        auto body = [](void* self) -> void* {
            static_cast<InputReadAhead*>(self)->read();
            return nullptr;
        };
        made = pthread_attr_setstack(&attributes, stack, kStackBytes) == 0 &&
               pthread_create(&thread_, &attributes, body, this) == 0;
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        pthread_attr_destroy(&attributes);
    }
    if (!made) {
        munmap(stack, kStackBytes);
        return;
    }
    stack_ = stack;
}

void InputReadAhead::wake(std::condition_variable& waiting)
{
    // The lock is taken so that a thread between its look and its wait has
    // begun to wait, and let go before the wake, so that the thread woken
    // does not at once wait for the lock instead.
    { std::lock_guard<std::mutex> hold(mutex_); }
    waiting.notify_one();
}

void InputReadAhead::wakeReader(size_t waitingAtMost)
{
    // The fence orders the count given back before the look at the flag,
    // as the thread sets its flag before it reads the count: either it saw
    // the count or this thread sees the flag.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (readerWaits_.load() && filledCount_.load() - taken_ <= waitingAtMost && readerWaits_.exchange(false))
        wake(space_);
}

const InputReadAhead::Record& InputReadAhead::Take()
{
    if (!started_)
        start();
    if (stack_ == nullptr) {
        // No thread could be started: the caller reads the record itself.
        fill(slots_[0], taken_ == 0);
        filledCount_.store(taken_ + 1);
        seenFilled_ = taken_ + 1;
    } else if (taken_ > 0) {
        // The record taken before is done with: its slot is the thread's
        // again. The count is published without a fence: a fence for every
        // record would wait each time for the values just written to leave
        // for the other processor. The thread, when it waits, is woken once
        // few records are left to take, looked for every kLookForReader records
        // (its flag first: the count it moves while it reads would be
        // pulled from its processor) and before this thread waits.
        givenBack_.store(taken_, std::memory_order_release);
        if (taken_ % kLookForReader == 0)
            wakeReader(kRefillAt);
    }
    if (seenFilled_ <= taken_) {
        seenFilled_ = filledCount_.load();
        if (seenFilled_ <= taken_) {
            // The thread may have read the count given back before its
            // latest move, and be asleep with nothing left here to take.
            wakeReader(kSlots);
            std::unique_lock<std::mutex> hold(mutex_);
            takerWaits_.store(true);
            filled_.wait(hold, [this] { return (seenFilled_ = filledCount_.load()) > taken_; });
            takerWaits_.store(false);
        }
    }
    Slot& slot = slots_[stack_ != nullptr ? taken_ % kSlots : 0];
    ++taken_;
    // The next record, when it is read already, is asked of memory now:
    // the thread wrote it on its own processor, and the services' work on
    // this one hides the wait for it.
    if (stack_ != nullptr && seenFilled_ > taken_) {
        const Slot& next = slots_[taken_ % kSlots];
        __builtin_prefetch(&next);
        __builtin_prefetch(reinterpret_cast<const char*>(&next) + 64);
        if (!next.record.values.text.empty())
            __builtin_prefetch(next.record.values.text.data());
        if (!next.record.values.starts.empty())
            __builtin_prefetch(next.record.values.starts.data());
    }
    if (warningsTarget_ != nullptr && !(slot.record.empty && !slot.failure))
        for (const Warning& w : slot.warnings)
            warningsTarget_->Add(w.name.c_str(), w.text.c_str(), w.record);
    if (slot.failure)
        std::rethrow_exception(slot.failure);
    lastTaken_ = slot.record.number;
    return slot.record;
}

void InputReadAhead::read()
{
    size_t filled = 0;
    for (bool first = true;; first = false) {
        if (stop_.load())
            return;
        if (filled - seenGivenBack_ >= kSlots) {
            seenGivenBack_ = givenBack_.load();
            if (filled - seenGivenBack_ >= kSlots) {
                // The caller wakes the thread once, and takes the flag down
                // as it does.
                std::unique_lock<std::mutex> hold(mutex_);
                for (;;) {
                    readerWaits_.store(true);
                    seenGivenBack_ = givenBack_.load();
                    if (stop_.load() || filled - seenGivenBack_ <= kRefillAt)
                        break;
                    space_.wait(hold);
                }
                readerWaits_.store(false);
                if (stop_.load())
                    return;
            }
        }
        bool more = fill(slots_[filled % kSlots], first);
        filledCount_.store(++filled);
        if (takerWaits_.load())
            wake(filled_);
        if (!more)
            return;
    }
}

bool InputReadAhead::fill(Slot& slot, bool first)
{
    slot.warnings.clear();
    slot.failure = nullptr;
    slot.record.empty = false;
    if (slot.record.cutField.length() != 0) {
        slot.record.cutField = KPString();
        slot.record.cutText = KPString();
    }
    bool more = true;
    try {
        if (!first)
            input_.Read();
        slot.record.crc = static_cast<uint32_t>(input_.GetRecordCRC32());
        slot.record.number = input_.GetRecordNumber();
        if (input_.GetLastWarningKind() == DAT::WARN_DATA_TOO_LONG) {
            slot.record.cutField = input_.GetLastWarningField();
            slot.record.cutText = input_.GetLastWarningText();
        }
        slot.record.empty = input_.IsRecordEmpty();
        plan_.Take(slot.record.values);
        more = !slot.record.values.failure;
    } catch (...) {
        slot.failure = std::current_exception();
        more = false;
    }
    try {
        for (int i = 0, n = collected_.GetOccurrenceCount(); i < n; ++i) {
            KPString name, text;
            int record = 0;
            collected_.GetOccurrence(i, name, text, record);
            slot.warnings.push_back(Warning{name.c_str(), text.c_str(), record});
        }
        collected_.Clear();
    } catch (...) {
        if (!slot.failure)
            slot.failure = std::current_exception();
        more = false;
    }
    return more;
}

void InputReadAhead::Stop()
{
    if (!started_ || stopped_)
        return;
    stopped_ = true;
    if (stack_ != nullptr) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_.store(true);
            space_.notify_one();
        }
        pthread_join(thread_, nullptr);
        munmap(stack_, kStackBytes);
        stack_ = nullptr;
    }
    // Records read past the last one taken were never the caller's: the
    // input goes back to that one, as if the reading had stopped there. A
    // warning of the way back belongs to no record.
    if (filledCount_.load() > taken_ && taken_ > 0) {
        try {
            input_.Goto(DAT::GOTO_RECORD, lastTaken_);
        } catch (...) {
        }
    }
    collected_.Clear();
    input_.SetWarningsTarget(warningsName_.c_str(), warningsTarget_);
}
