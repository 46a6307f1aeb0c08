// The run's output table, when it is one file, written whole under a
// temporary name beside that file and put in its place only once the run
// went through: a run that fails or is stopped leaves the previous output
// as it was. Other kinds of table (folders of tables, pages of several
// tables, ODBC sources) are written in place.
#ifndef APP_STAGEDOUTPUT_H
#define APP_STAGEDOUTPUT_H

#include <string>

#include "core/kpstring.h"
#include "util/replacefile.h"

class DAT;

// Whether the table is one file of its own (delimited, fixed-record,
// line-sequential), its path that file's.
bool IsOneFileTable(DAT& table);

class StagedOutput {
public:
    StagedOutput() = default;
    // A staged file never put in place is removed; the table is not
    // touched (it may be gone already).
    ~StagedOutput() = default;

    // While the output table is closed and before it is opened for
    // writing: points a one-file table at a new file beside its own. Throws
    // TWKEx naming the folder and the system's reason when none can be made.
    void Begin(DAT& output);
    // Once the table is open on the new file: the table names its own file
    // again, so that what is said about it names that file.
    void Opened(DAT& output);
    bool IsStaged() const { return file_.IsOpen(); }
    // The file the table names outside the run.
    const KPString& Target() const { return target_; }

    // Closes the table and puts the new file in place of the old; the table
    // names its own file again. Throws TWKEx naming the file and the reason.
    void Commit(DAT& output);
    // Closes the table and removes the new file; the table names its own
    // file again and the old one stays as it was. Never throws.
    void Drop(DAT& output);

private:
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    void restore(DAT& output);

    ReplaceFile file_;
    KPString target_;
};

#endif
