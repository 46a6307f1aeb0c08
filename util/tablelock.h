// The hold of a table by its one writer, from its open to its close.
//
// A table's files are replaced by renames (a table written anew, an index
// written whole, a staged run's output), so none of them can carry the
// lock: a writer that locked a file about to be replaced would leave the
// next writer a new file nobody holds. The lock is a small file of its own
// beside the table, ".<file>.lock", which no writer replaces: locked
// (flock) while the table is open for writing, removed when it closes. It
// goes beside the file the table's name leads to (a symbolic link
// followed), and the table's file itself, where it exists, is locked as
// well, so that a table reached by two names is held as one. A child made
// by fork lets go of its copies of the parent's locks at once, and a close
// unlocks before it closes, so that no copy holds a table its holder let
// go of. A process that dies lets go of its lock with it; the file it leaves is
// taken by the next writer. After locking, the writer checks that the name
// still names the file it locked (another writer's close may have removed
// it in between) and starts again when not.
//
// A writer's own hidden files (util/replacefile.h: ".<file>.XXXXXX") are
// locked while it lives; what a dead one left beside the table, the next
// writer removes.
#ifndef TWK_UTIL_TABLELOCK_H
#define TWK_UTIL_TABLELOCK_H

#include <string>
#include <vector>

class TableLock {
public:
    TableLock() = default;
    ~TableLock() { Release(); }

    // Holds the table whose file is `file` (it need not exist yet), under
    // whatever name it is reached. False
    // with errno EWOULDBLOCK when another writer holds it, in this process
    // or another: *holder then says which ("process N (command line)", or
    // "this process"). False with another errno when no lock can be made
    // beside it (a folder that takes no new files): the table's file itself
    // is then locked where it exists, else nothing is held and true is
    // returned. A file that is no regular file (a device) holds nothing.
    // False with errno EPERM when the lock's name holds no lock file (a
    // FIFO, a device, a link, a file with other names or with data,
    // whoever put it there): *holder then says what is there, and nothing
    // is held. False with errno EACCES when it holds a lock file this user
    // may not open (another user's): *holder names it and its owner. For
    // any other errno *holder says why, where it can.
    // With `shared`, a hold of this process taken the same way is shared
    // (the objects of one program that stand for one table); a hold not
    // shared refuses every other.
    bool Take(const std::string& file, std::string* holder = nullptr, bool shared = false);
    // Lets go; the last hold of the table removes the lock file, where it
    // is of this user's own making (another user's stays as it was).
    void Release();
    bool IsHeld() const { return entry_ != nullptr; }
    // Among the shared holds of a table, the one that writes: each of them
    // keeps its own view of the table's end, so only one may add to it, and
    // only one that no other hold has written through since it was taken
    // (its view would miss those records). True for a hold that is not
    // shared, and for none.
    bool Claim() { return claimed_ || entry_ == nullptr || claim(); }

private:
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool claim();

    void* entry_ = nullptr; // the process's hold of the table
    unsigned long seen_ = 0; // the claims of the table when it was taken
    bool claimed_ = false;
};

// Removes the lock file a writer of the table whose file is `file` left
// when it was killed: only one of this user's own making (empty, of one
// name) that no living process holds.
void RemoveLeftLock(const std::string& file);

// Removes the lock files ".<file>.lock" of `folder`, beside their tables'
// files, that writers of this user left when they were killed (outside a
// commit, where no journal names their table): only one no living process
// holds.
void RemoveLeftLocks(const std::string& folder);

// The regular file `name` of the folder `folder` ("" for the current one)
// as the folder holds it: by that very name, else one whose name is that
// one without regard to case (tables from older systems carry names in
// capitals, and callers name them as they please): of several, the one
// whose name before its ending is exactly the one asked for, then the first
// in byte order. "" when there is none.
std::string FindFolderFile(const std::string& folder, const std::string& name);

// The table file that a file of the folder (a table's file, its memo or an
// index) is found as: the table named as the file is without its ending,
// with the table's ending `ending` (".db"), as FindFolderFile finds it; ""
// when there is none.
std::string OwnerTableFile(const std::string& folder, const std::string& name, const std::string& ending);
// Whether `file`, a file beside the table file `tableFile` whose name
// matches the table's without regard to case, is that table's: a table
// whose name is exactly the file's own ("people.mb" beside "people.db"
// and "PEOPLE.DB") owns it, not one named in another case.
bool BelongsToTable(const std::string& file, const std::string& tableFile);

// The file of table `table` in the folder `folder` with the ending
// `ending` (".dbf"), found as folder databases find it (FindFolderFile), so
// that the table is held as the file it is whatever case its name is given
// in; a table not made yet by the name its file will be made with.
std::string FolderTableFile(const std::string& folder, const std::string& table, const std::string& ending);

// The files of the table whose file is `file` that are there: the file
// and, for a dBase (".dbf") or Paradox (".db") table, its memo and index
// files beside it (found as FindFolderFile finds them).
std::vector<std::string> TableFiles(const std::string& file);

// The first of `files` that has other names (hard links), "" when none
// has; *names then says how many names it has. A writer that puts a new
// file in place of such a one would leave the other names with the old.
std::string FileWithOtherNames(const std::vector<std::string>& files, unsigned long* names = nullptr);

// Whether a writer of another process holds the table whose file is
// `file` at this moment; *holder says which. With `self`, a writer of
// this process counts too (a reader beside its own program's writer).
bool IsTableHeld(const std::string& file, std::string* holder = nullptr, bool self = false);

// Removes the hidden files ".<name>.XXXXXX" that writers of the table which
// died left beside its files `files` (full paths): only a regular file of
// that name form, owned by this user, that no living process holds locked.
// The caller holds the table (TableLock), so no living writer of it is
// still making one.
void RemoveLeftReplacements(const std::vector<std::string>& files);

#endif
