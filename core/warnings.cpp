/*
 * Merges equal warnings into one counted entry and logs each occurrence as an index into that
 * list, so name and text are stored once. The indices stay valid because entries are only appended
 * until Clear() empties both lists together. A full occurrence list does not stop the counting.
 */
#include "core/warnings.h"

#include "core/twkex.h"

Warnings::Warnings(int capacity) : capacity_(capacity), overflowed_(false) {}

void Warnings::Add(const char* name, const char* text, int record)
{
    if (text == nullptr || *text == '\0')
        return;
    KPString n(name);
    int index = -1;
    for (int i = 0; i < warnings_.count(); ++i) {
        Warn& w = warnings_[i];
        if (w.name == n && w.text == text) {
            ++w.count;
            index = i;
            break;
        }
    }
    if (index < 0) {
        warnings_.append(Warn(n, KPString(text)));
        index = warnings_.count() - 1;
    }
    // With capacity 2, three Adds of one warning leave a count of 3, two occurrences and the
    // overflow flag set.
    if (occurrences_.count() < capacity_)
        occurrences_.append(WarnPtr(index, record));
    else
        overflowed_ = true;
}

void Warnings::Clear()
{
    warnings_.clear();
    occurrences_.clear();
    overflowed_ = false;
}

void Warnings::Get(int i, KPString& name, KPString& text, int& count) const
{
    if (i < 0 || i >= warnings_.count())
        throw TWKEx("Warnings", "No such warning");
    const Warn& w = warnings_[i];
    name = w.name;
    text = w.text;
    count = w.count;
}

void Warnings::GetOccurrence(int i, KPString& name, KPString& text, int& record) const
{
    if (i < 0 || i >= occurrences_.count())
        throw TWKEx("Warnings", "No such warning");
    const WarnPtr& o = occurrences_[i];
    const Warn& w = warnings_[o.warning];
    name = w.name;
    text = w.text;
    record = o.record;
}
