// A stand-in for the database selection panel that records, in order, the
// calls the import and the field definer make back on it: U UpdateControls,
// a/A Apply (not final/final), T SelectCurrentDBType, M SetModified.
#ifndef TESTS_DBTOOLS_TOOL_OWNER_H
#define TESTS_DBTOOLS_TOOL_OWNER_H

#include <string>

#include "dbtools/dbtoolowner.h"

struct RecordingOwner : DBToolOwner {
    wxWindow* GetToolParent() override { return nullptr; }
    bool IsInputPanel() const override { return input; }
    void UpdateControls() override { calls += "U"; }
    void Apply(bool final) override { calls += final ? "A" : "a"; }
    void SelectCurrentDBType() override { calls += "T"; }
    void SetModified() override { calls += "M"; }
    bool input = true;
    std::string calls;
};

#endif
