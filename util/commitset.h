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
// and says so through the notes hook. A set whose end a data source's
// commit decides is finished or taken back as the source answers; while
// it cannot answer, the set stays as the killed process left it.
#ifndef TWK_UTIL_COMMITSET_H
#define TWK_UTIL_COMMITSET_H

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// The name of the private folders a run's files wait in, before the six
// characters that make each unique.
inline constexpr char kRunFolderPrefix[] = ".quorra-run.";
// The names a commit keeps the files it replaces under in a private
// folder, before a number.
inline constexpr char kKeptPrefix[] = "#quorra-old.";

// A commit's journal as a private folder holds it.
struct CommitJournal {
    std::string holder;     // who made the set (the mark's text)
    char flag = '0';
    std::string question;   // the data source's (CommitSet::AskSource)
    std::string run;        // the same in every private folder of the set
    struct Folder {
        std::string stage;  // the name of its private folder
        std::string path;   // where it was
        dev_t dev;          // its private folder's identity then
        ino_t ino;
    };
    std::vector<Folder> folders;
    size_t own = 0;         // the folder whose private folder holds this copy
    struct Line {
        char kind;          // 'M' a move, 'R' a removal, 'S' the source of a move in
        size_t folder;
        std::string from;   // in the folder's private folder
        std::string to;     // in the folder (S: the source's full name)
        std::string kept;   // its earlier file, in the private folder
        dev_t dev = 0;      // the new file (S: the source) as it was put in place
        ino_t ino = 0;
        long long size = 0, time = 0;
        dev_t oldDev = 0;   // the file the name had before (kept)
        ino_t oldIno = 0;
        long long oldSize = 0, oldTime = 0;
        // The contents of the new file and of the earlier one (SHA-256 in
        // hex), which any copy keeps: "" where the journal has none (one
        // written before journals carried them, or a file unread).
        std::string hash, oldHash;
    };
    std::vector<Line> lines;
};
// The text of a journal's copy for the private folder named `stageName`,
// with its proof; "" when no proof can be made (no key).
std::string JournalText(const CommitJournal& journal, const std::string& stageName);
// NONE: no journal; TORN: one not written whole (its process made no
// rename yet); NOT_OURS: no proof of this user's programs for this private
// folder, or not a journal; MOVED: a proven one in a folder copied since.
enum class JournalState { NONE, TORN, NOT_OURS, MOVED, PROVEN };
// Reads the text of a journal found in the private folder `stageName`.
JournalState ReadJournalText(const std::string& text, const std::string& stageName, CommitJournal* journal);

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

    // The file `source`, of a folder outside the set, was moved into it:
    // it goes once the set stands, also when another process finishes it.
    void MovedFrom(const std::string& stage, const std::string& source);

    // What a data source recorded of the run within its own commit, so
    // that the next process can ask it whether that commit went through
    // (see SetSourceDecider): kept in the journal of an Apply that awaits
    // more. It holds no secret.
    void AskSource(const std::string& question) { question_ = question; }

    // Puts the set in place. False with errno set and the name that could
    // not be put in place (or removed) in *failed: every file is then as it
    // was, unless *unrestored names those that could not be put back, each
    // with the name its earlier file is kept under (the journal then stays
    // for the next process to finish putting them back). False with
    // IsUnsynced(): every file is in place, but the folder named in
    // *failed could not put its names on disk; the journal stays.
    // `awaitsMore`: something outside the files (a data source's commit)
    // still decides; until Finish, a process killed in between has its
    // files taken back by the next.
    bool Apply(std::string* failed, std::string* unrestored = nullptr, bool awaitsMore = false);
    // After Apply: puts back every old file (what decided failed). The
    // names that could not be put back, each with the name its earlier
    // file is kept under, "" when all were.
    std::string TakeBack();
    // After a failed Apply: the files are all in place but not on disk.
    bool IsUnsynced() const { return unsynced_; }
    // After Apply (and whatever decided): the set stands; its journals and
    // kept files go.
    void Finish();
    // After Apply, when what decides cannot be told now: the set stays as
    // a killed process leaves it, its journals and kept files with it, for
    // the next process to finish or take back as the source answers then.
    void Leave() { applied_ = false; }

private:
    CommitSet(const CommitSet&) = delete;
    CommitSet& operator=(const CommitSet&) = delete;

    struct Entry {
        char kind;   // 'M' a move, 'R' a removal, 'S' the source of a move in
        std::string stage, from, to, kept;
        dev_t dev = 0;
        ino_t ino = 0;
        long long size = 0, time = 0;
        // The file the name had before (ino 0: none).
        dev_t oldDev = 0;
        ino_t oldIno = 0;
        long long oldSize = 0, oldTime = 0;
        std::string hash, oldHash;
        bool done = false;
    };
    void add(char kind, const std::string& stage, const std::string& from, const std::string& to);
    std::vector<std::string> stages() const;
    bool makeJournal(char flag);
    bool writeJournals();
    bool flagJournals(char flag);

    // The folders of the set (each private folder, and the folder it lies
    // in) from Apply on, open, by the names they were given: a name is
    // taken where the folder it lies in is now (now, nowFolder).
    void holdFolders();
    std::string nowFolder(const std::string& folder) const;
    std::string now(const std::string& file) const;

    std::vector<Entry> entries_;
    std::map<std::string, int> held_;
    CommitJournal journal_;
    std::string question_;
    bool applied_ = false;
    bool unsynced_ = false;
};

// Whether the left-over private folder `stage` holds the journal of a
// commit its process did not end.
bool HasCommitJournal(const std::string& stage);
// The same for the private folder open as `stageFd`, wherever it is now.
bool HasCommitJournalIn(int stageFd);
// Finishes (or takes back) the commit whose journal `stage` holds, then
// removes the private folders of that set; the note says which. Nothing is
// done while a folder of the set is held by a living process.
void RecoverCommit(const std::string& stage);
// Finishes or takes back every commit a process that ended left in the
// folder `path` (or in the folder of the file `path`). The notes, one a
// commit (also handed to the notes hook).
std::vector<std::string> RecoverLeftCommits(const std::string& path);
// The same, before a program reads or writes a file there: "" when no
// left commit stays in the folder; else why none of its files may be read
// (a commit that could not be settled, or a journal not proven this user's:
// the notes say which). Every reader of such a folder refuses it. When
// none stays, the private folders runs left there go as well
// (RemoveLeftFolders), and the lock files of killed writers
// (RemoveLeftLocks). A folder of a set whose private folder is gone since
// (another copy of this folder, sharing that one, was settled) follows
// the way that folder's files went, told by their contents.
std::string SettleLeftCommits(const std::string& path, std::vector<std::string>* notes = nullptr);

// SettleLeftCommits for a user who declares the commits left in the folder
// of `path` this user's own, once the programs refused them: each private
// folder there that is the user's alone (IsOwnFolder) and holds a journal
// the key does not prove (made before the key was made anew, or under
// another settings folder), or one proven but copied or moved to another
// file system since, is marked and proven anew with the key, as it is now,
// and so are the other folders of its set; a copy's files are then known
// by their contents (by their sizes and times to the nanosecond, for a
// journal that records no contents). Then each is settled as usual: a name
// that holds neither the run's file nor its earlier one leaves the commit
// unsettled, every file kept, and the note says where each one is.
std::string SettleLeftCommitsAsOwn(const std::string& path, std::vector<std::string>* notes = nullptr);

// Where the notes of recovered commits go (a trace file); none by default.
void SetCommitNotes(void (*note)(const std::string& text));

// Whether a data source's commit went through, as the source answers the
// question a set was applied with (CommitSet::AskSource).
enum class SourceAnswer { COMMITTED, NOT_COMMITTED, CANNOT_TELL };
// Asks the data source; for CANNOT_TELL, *why says why, naming the source.
using SourceDecider = SourceAnswer (*)(const std::string& question, std::string* why);
// The decider of the process (the data-access library's); without one a
// commit that waits on a data source's answer cannot be told, and stays.
void SetSourceDecider(SourceDecider decider);

#endif
