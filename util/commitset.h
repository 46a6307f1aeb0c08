// The files of one piece of work put in place as one: every new file takes
// its name, and every name the work removed goes, or none of it happens.
//
// Each file is finished in a private folder (util/heldfolder.h) of the
// folder it belongs in. Before the first rename every name is checked (a
// folder in a file's place, a file that cannot be replaced or removed
// there), the files they replace are kept as second links in the private
// folders, and a journal of the whole set is written into each private
// folder and put on disk. A rename that still fails puts back every file
// already replaced. A process killed while renaming leaves its journal:
// the next process that holds one of those folders finishes the set (or,
// where a new file is lost, puts every old one back) before anything else,
// and says so through the notes hook.
#ifndef TWK_UTIL_COMMITSET_H
#define TWK_UTIL_COMMITSET_H

#include <string>
#include <sys/types.h>
#include <vector>

class CommitSet {
public:
    CommitSet() = default;
    // Drops its journals and kept files (Finish) when it was applied.
    ~CommitSet();

    // The finished file `from`, in the private folder `stage`, takes the
    // place of `to` (a file of the folder that holds `stage`).
    void Move(const std::string& stage, const std::string& from, const std::string& to);
    // The file `to` goes (`stage` is the private folder of its folder).
    void Remove(const std::string& stage, const std::string& to);
    bool IsEmpty() const { return entries_.empty(); }

    // Puts the set in place. False with errno set and the name that could
    // not be put in place (or removed) in *failed: every file is then as it
    // was, unless *unrestored names those that could not be put back.
    // `awaitsMore`: something outside the files (a data source's commit)
    // still decides; until Finish, a process killed in between has its
    // files taken back by the next.
    bool Apply(std::string* failed, std::string* unrestored = nullptr, bool awaitsMore = false);
    // After Apply: puts back every old file (what decided failed). The
    // names that could not be put back, "" when all were.
    std::string TakeBack();
    // After Apply (and whatever decided): the set stands; its journals and
    // kept files go.
    void Finish();

private:
    CommitSet(const CommitSet&) = delete;
    CommitSet& operator=(const CommitSet&) = delete;

    struct Entry {
        bool move;
        std::string stage, from, to, kept;
        dev_t dev = 0;
        ino_t ino = 0;
        bool done = false;
    };
    std::vector<std::string> stages() const;
    void dropJournals();

    std::vector<Entry> entries_;
    bool applied_ = false;
};

// Whether the left-over private folder `stage` holds the journal of a
// commit its process did not end.
bool HasCommitJournal(const std::string& stage);
// Finishes (or takes back) the commit whose journal `stage` holds, then
// removes the private folders of that set; the note says which. Nothing is
// done while a folder of the set is held by a living process.
void RecoverCommit(const std::string& stage);

// Where the notes of recovered commits go (a trace file); none by default.
void SetCommitNotes(void (*note)(const std::string& text));

#endif
