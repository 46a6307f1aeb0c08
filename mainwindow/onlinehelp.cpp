#include "mainwindow/onlinehelp.h"

#include <wx/window.h>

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

KPString OnlineHelpMap::TopicFor(wxWindow* window) const
{
    for (wxWindow* w = window; w != nullptr; w = w->GetParent())
        for (const HelpEntry& e : entries_)
            if (e.window == w)
                return e.anchor.length() > 0 ? e.page + "#" + e.anchor : e.page;
    return KPString();
}

OnlineHelpMap& GetOnlineHelpMap()
{
    static OnlineHelpMap map("Online Help");
    return map;
}

void AddHelpPage(wxWindow* window, const char* page)
{
    GetOnlineHelpMap().Add(window, page, "");
    window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == window)
            GetOnlineHelpMap().Remove(window);
        event.Skip();
    });
}
