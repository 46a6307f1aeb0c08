// The table of help-book pages by window: panels record the page that
// documents them when they are built and remove the entry before they are
// destroyed. Help > Contents shows the topic named by the table's name.
// Windows are compared by identity and not owned. GUI thread only.
#ifndef MAINWINDOW_ONLINEHELP_H
#define MAINWINDOW_ONLINEHELP_H

#include <vector>

#include "core/kpstring.h"

class wxWindow;

class OnlineHelpMap {
public:
    struct HelpEntry {
        wxWindow* window = nullptr;
        KPString page;
        KPString anchor;
    };

    explicit OnlineHelpMap(const char* name);

    // The first registration of a window stays; a later one is ignored.
    void Add(wxWindow* window, const KPString& page, const KPString& anchor);
    // Removes the window's entry, keeping the others in order.
    void Remove(wxWindow* window);
    // The topic ("page.htm" or "page.htm#anchor") of the window or else of
    // the nearest window above it that has one; a top-level window leads on
    // to the window it was opened from. Empty when none has a page.
    KPString TopicFor(wxWindow* window) const;
    KPString GetName() const { return name_; }

    int GetCount() const { return static_cast<int>(entries_.size()); }
    const HelpEntry& GetEntry(int i) const { return entries_.at(static_cast<size_t>(i)); }
    // Slots before the table grows: it doubles as soon as one more entry
    // would fill its last slot.
    int GetCapacity() const { return capacity_; }

private:
    KPString name_;
    std::vector<HelpEntry> entries_;
    int capacity_;
};

// The program's table, named "Online Help".
OnlineHelpMap& GetOnlineHelpMap();

// Records the page of a window that registers none itself (a frame built
// round a panel); the entry goes when the window is destroyed.
void AddHelpPage(wxWindow* window, const char* page);

#endif
