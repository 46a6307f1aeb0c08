// Private folders that a process holds while it lives: made with a name
// nobody can guess and mode 0700, marked as this program's by a file made
// with them, and locked (flock) until the process closes them or ends. A
// process that is killed cannot remove its folders; its lock goes with it,
// and so the next process that makes a folder of the same kind can tell
// which ones are left over and remove them. A folder of that name that the
// program did not make (a mark this user's key does not prove, a journal
// without a mark, or anything but files in it) is never touched. A folder
// is emptied with its mark last, so that one whose removal was killed is
// still known as left over.
//
// And the hold of a folder a piece of work writes into (FolderLock): one
// process at a time, for as long as its work lasts.
#ifndef TWK_UTIL_HELDFOLDER_H
#define TWK_UTIL_HELDFOLDER_H

#include <string>
#include <sys/types.h>
#include <vector>

// What the marks of this process's folders say of the work that made them
// (the program and process are said anyway): a run's setup, say.
void SetHolderText(const std::string& text);
// The mark's text of a folder this program made ("" when it has none).
std::string HolderOfFolder(const std::string& folder);

// The proof that `text` was written by this user's programs, which a file
// from elsewhere cannot forge: a keyed hash (HMAC-SHA-256, in hex) whose key
// lies in the user's own settings folder, readable by that user alone, made
// there the first time it is needed. "" with errno set when the key can be
// neither read nor made (ENOKEY when the file there is not the user's own).
std::string ProofOf(const std::string& text);
// Whether `proof` is ProofOf(text).
bool IsProofOf(const std::string& proof, const std::string& text);
// `bytes` random bytes from the system, in hex; "" when it gives none.
std::string RandomHex(size_t bytes);
// `n` bytes in lower-case hex.
std::string HexText(const unsigned char* bytes, size_t n);
// Why the key cannot be had, naming its file, the reason and what to do;
// "" when it can. (ProofOf and MakeHeldFolder fail with ENOKEY then.) The
// key is never looked for at the file system's root: with no home folder
// known there is none.
std::string KeyFault();
// Where the key is looked for ("" when no home folder is known).
std::string KeyFilePath();
// The command that settles, keeping every file, the commits left in
// `folder` ("FOLDER" when none is named), as the user types it: the split
// program by the path it has beside the running program (its bare name
// when it lies elsewhere), the folder in full.
std::string SettleCommand(const std::string& folder = std::string());
// The account name of `uid` ("uid N" when it has none).
std::string UserName(uid_t uid);

// The names this program keeps in its private folders beside the files of
// the work (the mark, a commit's journal and kept files): never taken for
// the work's own files.
bool IsControlName(const std::string& name);

// Makes "<in>/<prefix>XXXXXX" (in "." when `in` is empty), marks it and
// locks it: its full name in *path and its open, locked descriptor in *fd
// (close-on-exec). The mark carries the proof (ProofOf) of the folder's
// name, so that only a folder this user's programs made counts as theirs.
// False with errno set when it cannot be made.
bool MakeHeldFolder(const std::string& in, const std::string& prefix, std::string* path, int* fd);

// Removes the files of the folder open as `fd` (not its subfolders), then
// the folder itself if it is empty (where it is now, `path` or wherever it
// was moved since), and closes `fd`. A folder that holds a commit's
// journal keeps every file.
void RemoveHeldFolder(int fd, const std::string& path);
// Where the folder or file open as `fd` is now: `was` while that name
// still leads to it, else the name it has now (a folder above it renamed);
// "" when it has no name that leads to it.
std::string PathNow(int fd, const std::string& was);

// Removes the left-over folders "<prefix>XXXXXX" of `in` that are this
// user's alone (IsOwnFolder) and that no living process holds locked: one
// that holds nothing (its maker was killed before it marked it), one
// marked as made by this program for this user, and one that has neither a
// mark nor a journal any more but a commit's kept files (a removal killed
// after its mark went, in programs that removed it first). One
// that holds the journal of an interrupted commit has that commit finished
// or taken back first (util/commitset.h).
void RemoveLeftFolders(const std::string& in, const std::string& prefix);

// Whether `path` is a real folder (not a link) of this user's alone: owned
// by the user, and not writable by group or others (its exact mode may
// differ: a set-group-ID folder's are 02700, a copy's that set its modes
// anew 0755), holding nothing but files,
// and no living process holds it; it is then locked on *fd (the caller
// closes it). Else *why (when given) says why not: ENOENT there is none,
// EWOULDBLOCK a living process holds it, EPERM it is not such a folder.
bool IsOwnFolder(const std::string& path, int* fd, int* why = nullptr);
// The same, and marked by this program for this user (its mark proven).
bool IsLeftFolder(const std::string& path, int* fd, int* why = nullptr);
// Marks the folder open as `fd` (named `path`) anew with the proof of the
// user's key as it is now, keeping what its mark says of its maker: for a
// folder of the user's own that the user declares the program's. False
// with errno set.
bool MarkAnew(int fd, const std::string& path);

// The names of the regular files in `folder` (not its links or subfolders,
// nor this program's own control files).
std::vector<std::string> FilesInFolder(const std::string& folder);

// The process that holds the file or folder open as `fd` locked (this
// process too, with `self`); 0 when none is found.
long LockHolderOf(int fd, bool self = false);
// Who holds the file or folder open as `fd` locked: "process N (its
// command line)", or "another process" when that cannot be found.
std::string DescribeLockHolder(int fd);

// A folder held by this process for a piece of work: while any FolderLock
// of the process holds it, no other process's can, but for a program it
// started (or one that program started), which shares the hold while it
// is waited for: a run's follow-on tool writes where the run does.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(FolderLock&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    FolderLock& operator=(FolderLock&& other) noexcept;

    // False with errno set when the folder cannot be opened, EWOULDBLOCK
    // when another process holds it: *holder then says which.
    bool Take(const std::string& folder, std::string* holder = nullptr);
    void Release();
    bool IsHeld() const { return key_ != nullptr; }

private:
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    void* key_ = nullptr;
};

#endif
