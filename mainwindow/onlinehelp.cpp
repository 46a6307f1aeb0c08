#include "mainwindow/onlinehelp.h"

namespace {
enum { FIRST_CAPACITY = 16 };
}

OnlineHelpMap::OnlineHelpMap(const char* name)
    : name_(name), capacity_(FIRST_CAPACITY)
{
    entries_.reserve(FIRST_CAPACITY);
}

void OnlineHelpMap::Add(wxWindow* window, const KPString& page, const KPString& anchor)
{
    for (const HelpEntry& e : entries_)
        if (e.window == window)
            return;
    if (GetCount() + 1 >= capacity_) {
        capacity_ *= 2;
        entries_.reserve(static_cast<size_t>(capacity_));
    }
    HelpEntry entry;
    entry.window = window;
    entry.page = page;
    entry.anchor = anchor;
    entries_.push_back(entry);
}

void OnlineHelpMap::Remove(wxWindow* window)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->window == window) {
            entries_.erase(it);
            return;
        }
}

OnlineHelpMap& GetOnlineHelpMap()
{
    static OnlineHelpMap map("Online Help");
    return map;
}
