// The run's input read on a thread of its own, a bounded number of records
// ahead of the services: the table's parsing, each record's checksum and the
// copy of the values the services take go on while the plug-in works on the
// records before.
//
// The thread owns the input from the first Take until Stop (or the end):
// nobody else may touch the table in between. Everything that reaches the
// caller is the reading's as it would have been had the caller read the
// record itself: the records in order, each with its number and checksum,
// the table's warnings handed to its warnings target as the caller takes
// the record they came with, and a read that failed (the end of the table
// too) thrown by Take with the library's own failure, after every record
// before it and for none after it. The thread stops reading at a failure.
//
// An input read through other objects (a multi-table input, whose members
// trace as they change, or a map entry reading another table) is not read
// ahead: Reads() is false and the caller reads it as before.
#ifndef APP_READAHEAD_H
#define APP_READAHEAD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "app/psmap.h"
#include "core/warnings.h"

class InputReadAhead {
public:
    // One record as read: its number, checksum and the values of the plan.
    struct Record {
        long number = 0;
        uint32_t crc = 0;
        RecordValues values;
        // Every field of the record is empty: the caller skips it, and the
        // warnings of its read (a line with fewer fields) are not handed on.
        bool empty = false;
        // The field whose value the read cut (DAT::GetLastWarningField)
        // and the read's warning; empty for none.
        KPString cutField;
        KPString cutText;
    };

    // Plans the values from the map; starts nothing yet. The input stands
    // at the first record to be taken.
    InputReadAhead(DAT& input, PSMap& map);
    // Stops the thread as Stop does.
    ~InputReadAhead();
    InputReadAhead(const InputReadAhead&) = delete;
    InputReadAhead& operator=(const InputReadAhead&) = delete;

    bool Reads() const { return reads_; }
    const InputValuePlan& Plan() const { return plan_; }

    // The next record, the first one the record the input stood at; the
    // thread starts at the first call. Throws the read's failure. The record
    // stays the caller's until the next Take or Stop.
    const Record& Take();

    // The records the thread has read so far, taken or not (a read that
    // failed counts too).
    size_t RecordsRead() const { return filledCount_.load(); }

    // Ends the thread. The input is the caller's again, at the last record
    // taken (or where the failure taken left it), its warnings target as it
    // was. Never throws.
    void Stop();

private:
    // A warning the table gave while reading a record, to be handed on.
    struct Warning {
        std::string name;
        std::string text;
        int record;
    };
    struct Slot {
        Record record;
        std::vector<Warning> warnings;
        std::exception_ptr failure; // the read failed: no record
    };

    // Enough records that the thread reads in long bursts while the
    // services work, few enough that memory does not grow with the input:
    // each wake of a sleeping thread costs both threads a switch, which on
    // a shared or virtual machine outweighs reading dozens of records.
    static const size_t kSlots = 1024;
    // A thread that waits for slots goes on once no more than this many
    // records wait to be taken: woken once a burst, not once a record, and
    // early enough that the caller seldom waits for it.
    static const size_t kRefillAt = kSlots / 2;
    // The caller looks whether the thread waits once this many records
    // taken, not for each: the thread waits for hundreds.
    static const size_t kLookForReader = 32;

    // Starts the thread; without one (none could be made) the records are
    // read in Take.
    void start();
    void read();
    // Wakes the other thread waiting on `waiting`.
    void wake(std::condition_variable& waiting);
    // The caller's: wakes the thread if it waits for slots and no more than
    // waitingAtMost records are left to take.
    void wakeReader(size_t waitingAtMost);
    // Fills the slot from the record the input stands at (after reading
    // the next one unless first); false when the reading must end.
    bool fill(Slot& slot, bool first);

    DAT& input_;
    InputValuePlan plan_;
    bool reads_ = false;
    bool started_ = false;
    bool stopped_ = false;
    // The table's warnings target while the thread reads: the thread's own
    // collector, emptied into each record's slot.
    KPString warningsName_;
    Warnings* warningsTarget_ = nullptr;
    // Emptied by the thread for every record read: its lines are its own,
    // so that the caller's look at the members beside it, for every record
    // taken, does not pull them from the thread's processor.
    alignas(64) Warnings collected_;

    alignas(64) std::vector<Slot> slots_;
    pthread_t thread_{};
    void* stack_ = nullptr; // the thread's stack while it runs
    std::mutex mutex_;
    std::condition_variable space_; // the thread waits for slots taken
    std::condition_variable filled_; // the caller waits for slots filled
    // Counts of slots filled by the thread and given back by the caller;
    // each side keeps its own view of the other's count and asks again
    // only when that view says it must wait.
    alignas(64) std::atomic<size_t> filledCount_{0};
    alignas(64) std::atomic<size_t> givenBack_{0};
    alignas(64) std::atomic<bool> readerWaits_{false};
    std::atomic<bool> takerWaits_{false};
    std::atomic<bool> stop_{false};
    alignas(64) size_t taken_ = 0;   // the caller's: slots taken
    size_t seenFilled_ = 0;          // the caller's view of filledCount_
    long lastTaken_ = 0;             // the number of the last record taken
    alignas(64) size_t seenGivenBack_ = 0; // the thread's view of givenBack_
};

#endif
