// The files one piece of work writes (a run: its reports, its PDFs, the
// plug-in's submission, bag and production files; an export) as one set:
// none of them appears under its name until the work went through, and a
// piece of work that fails, is stopped or is killed leaves every earlier
// file as it was.
//
// The set holds folders. What is written into a held folder goes into a
// private folder inside it (util/heldfolder.h) under the file's own name;
// Commit renames each into place, Discard removes them. Within the work the
// staged file is the file: a read of its name, an append to it, a rename or
// removal of it see what was written, not what lies in the folder. Files of
// other folders, and names that are no regular files (a device, a folder, a
// link out of the folder), are used in place. A link, FIFO or device of
// another user in a held folder is refused (util/ownedlink.h), and so is a
// FIFO no program reads, whose open would wait for ever.
//
// A killed process leaves its private folders (".quorra-run.XXXXXX")
// behind and nothing else; the next set that holds the same folder (or the
// next reader that settles it first) removes them, once it has finished or
// taken back a commit left in them.
//
// One set at a time is current for the process: the script runtime's I/O
// library and the builtins ask it (StagedPath and its neighbours) where a
// name is to be opened.
#ifndef TWK_UTIL_STAGEDFILES_H
#define TWK_UTIL_STAGEDFILES_H

#include <deque>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "util/heldfolder.h"

class CommitSet;

class StagedFiles {
public:
    StagedFiles() = default;
    // Discards what was never committed; stops being current.
    ~StagedFiles();

    // Holds `folder` (the current one when empty); holding it twice is
    // once. False with errno set when its private folder cannot be made,
    // EWOULDBLOCK when another process holds the folder: *holder then
    // says which; ENOTRECOVERABLE when a commit left there stays
    // unsettled: *holder then says why (SettleLeftCommits).
    // With `staging` false the folder is held for the set's own files
    // only (a table's new file): names the work opens there are used in
    // place.
    bool Hold(const std::string& folder, std::string* holder = nullptr, bool staging = true);
    // The private folder of the held folder `folder` ("" when it is not
    // held).
    std::string StageOf(const std::string& folder) const;
    bool IsHolding() const { return !folders_.empty(); }

    // How a name is opened.
    enum Use { READ, WRITE, UPDATE };
    // The name to open instead of `path` for `use`: a held folder's file
    // is its staged copy (for UPDATE made from the file in place first);
    // any other is `path` itself. "" with errno set for a name that is
    // refused: another user's link, FIFO or device in a held folder
    // (EACCES), a FIFO no program reads (ENXIO), whose open would wait;
    // Refusal() then says what is there and whose.
    std::string Where(const std::string& path, Use use);
    // Why the last Where refused its name ("" when it gave no reason).
    const std::string& Refusal() const { return refusal_; }
    // As remove(3) and rename(2), on the staged files.
    bool Remove(const std::string& path);
    bool Rename(const std::string& from, const std::string& to);

    // Puts every staged file in place of its name (keeping the mode of the
    // file it replaces) and removes the names the work removed, all or
    // none. False with errno set and the failing name in *failed (and in
    // *unrestored those that could not be put back, with the names their
    // earlier files are kept under); what is left is discarded. False with
    // CommitUnsynced(): every file is in place, but the folder in *failed
    // could not put their names on disk.
    bool Commit(std::string* failed = nullptr, std::string* unrestored = nullptr);
    bool CommitUnsynced() const { return unsynced_; }
    // The same in steps, for work whose set holds more (a table): adds the
    // files to `set`; once the set went through, Done takes the files
    // renamed in from other folders away from there and ends the stages.
    void Plan(CommitSet& set);
    void Done();
    // Removes every staged file; the folders stay as they were, and held.
    void Discard();
    // Lets go of the folders for other processes (also at the end).
    void Release();

    // The set the I/O of this process goes through; null for none.
    static StagedFiles* Current();
    void MakeCurrent();

private:
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    struct Folder {
        std::string path;
        dev_t dev;
        ino_t ino;
        std::string stage;   // the private folder
        int stageFd;         // it, open and locked
        std::set<std::string> removed;
        bool staging;        // the work's names there are staged
    };
    // The held folder of `path` and the file's name in it; null when the
    // name is used in place, or with *error set (errno) when it can be
    // neither.
    Folder* find(const std::string& path, std::string* name, int* error);
    // False with errno set where `path` is a FIFO that no program reads.
    bool pipeHasReader(const std::string& path);

    std::deque<Folder> folders_;
    std::vector<FolderLock> locks_;
    // Files renamed in from other folders (the stage they went to, the
    // file): they go from there at the commit.
    std::vector<std::pair<std::string, std::string>> movedIn_;
    bool unsynced_ = false;
    std::string refusal_;
    std::vector<int> pipes_;   // the pipes written in place, open until the end
};

// Through the current set, or in place when there is none.
std::string StagedPath(const char* path, StagedFiles::Use use);
// Why the current set refused the name its last StagedPath asked for.
std::string StagedRefusal();
int StagedRemove(const char* path);
int StagedRename(const char* from, const char* to);
// The use a stdio open mode makes of a file.
StagedFiles::Use StagedUseOfMode(const char* mode);
// `text` (a library's message) with each mention of the staged file
// `staged` naming `path`, the file the user knows, instead: the private
// folder is no place of the user's.
std::string NamedInPlace(std::string text, const std::string& staged, const std::string& path);

#endif
