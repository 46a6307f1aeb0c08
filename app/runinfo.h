// The statistics of one run as the run window shows them: titled sections of
// label and value rows, the input's record total and how far the run got.
// The run fills it; the window only reads it. GUI thread only.
#ifndef APP_RUNINFO_H
#define APP_RUNINFO_H

#include <memory>
#include <vector>

#include "core/kpstring.h"

struct RunItem {
    KPString name;
    KPString value;
    int id = 0;   // the window id of the label showing the value; 0 until shown
};

struct RunSection {
    KPString title;
    std::vector<RunItem> items;
};

class RunInfo {
public:
    std::shared_ptr<RunSection> AddSection(const char* title);
    // The first section with that title; empty when none.
    std::shared_ptr<RunSection> GetSection(const char* title) const;
    std::shared_ptr<RunSection> GetSectionAt(int index) const;

    std::vector<std::shared_ptr<RunSection>> sections;
    long RecordTotal = 0;   // the input's true record count; 0 until counted
    int RunStage = 0;       // 0 reading, 1 read all or writing, 2 written all
};

void AddRunItem(RunSection& section, const char* name, const char* value);
// Sets the first row of that name; no row, no change. A null section does nothing.
void SetRunItemValue(RunSection* section, const char* name, const char* value);

#endif
