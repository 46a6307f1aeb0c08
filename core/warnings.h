// Collector of run warnings: each distinct warning once with a count, and
// the records at which warnings occurred up to a fixed capacity.
#ifndef CORE_WARNINGS_H
#define CORE_WARNINGS_H

#include "core/kplist.h"
#include "core/kpstring.h"

class Warnings {
public:
    struct Warn {
        Warn() : count(0) {}
        Warn(const KPString& n, const KPString& t) : name(n), text(t), count(1) {}
        KPString name;
        KPString text;
        int count;
    };
    struct WarnPtr {
        WarnPtr() : warning(-1), record(-1) {}
        WarnPtr(int w, int r) : warning(w), record(r) {}
        int warning;
        int record;
    };

    explicit Warnings(int capacity);

    void Add(const char* name, const char* text, int record);
    void Clear();
    int GetCount() const { return warnings_.count(); }
    void Get(int i, KPString& name, KPString& text, int& count) const;
    int GetOccurrenceCount() const { return occurrences_.count(); }
    void GetOccurrence(int i, KPString& name, KPString& text, int& record) const;
    bool HasOverflowed() const { return overflowed_; }

private:
    KPList<Warn> warnings_;
    KPList<WarnPtr> occurrences_;
    int capacity_;
    bool overflowed_;
};

#endif
