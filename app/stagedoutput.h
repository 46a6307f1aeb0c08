// The run's hold on its output table: the table is written on a stage
// (core/datstage.h) and takes the place of the previous output only once
// the run went through; a run that fails or is stopped leaves the previous
// output as it was. Kinds that are no files (ODBC data sources) are
// written in place.
#ifndef APP_STAGEDOUTPUT_H
#define APP_STAGEDOUTPUT_H

#include "core/kpstring.h"

class DAT;

// Whether the table is one file of its own (delimited, fixed-record,
// line-sequential), its path that file's.
bool IsOneFileTable(DAT& table);

class StagedOutput {
public:
    StagedOutput() = default;
    // The table is not touched (it may be gone already): a stage never put
    // in place goes with the table or its next open.
    ~StagedOutput() = default;

    // While the output table is closed and before it is opened for
    // writing: its open writes it on a stage. That open throws TWKEx
    // naming the folder and the system's reason when none can be made.
    void Begin(DAT& output);
    // Once the table is open on its stage.
    void Opened(DAT& output);
    bool IsStaged() const { return staged_; }

    // Closes the table and puts it in place of the old. Throws TWKEx
    // naming the table and the reason.
    void Commit(DAT& output);
    // Closes the table and removes its stage; the old one stays as it
    // was. Never throws.
    void Drop(DAT& output);

private:
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    bool staged_ = false;
};

#endif
