#include "util/stagedfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/commitset.h"
#include "util/heldfolder.h"
#include "util/ownedlink.h"
#include "util/replacefile.h"

namespace {

StagedFiles* g_current = nullptr;

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The file a symbolic link leads to, through every link on the way, as
// its real folder and its name there (which need not exist yet); "" when
// the folder cannot be found.
std::string linkTarget(const std::string& link)
{
    std::string p = link;
    struct stat st;
    for (int depth = 0; depth < 40 && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++depth) {
        std::vector<char> buf(4096);
        ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0)
            return std::string();
        std::string to(buf.data(), static_cast<size_t>(n));
        p = to[0] == '/' ? to : FolderOfPath(p) + "/" + to;
    }
    char* dir = ::realpath(FolderOfPath(p).c_str(), nullptr);
    if (dir == nullptr)
        return std::string();
    std::string real = dir;
    std::free(dir);
    size_t slash = p.rfind('/');
    return (real == "/" ? "" : real) + "/" + (slash == std::string::npos ? p : p.substr(slash + 1));
}

} // namespace

StagedFiles::~StagedFiles()
{
    Discard();
    Release();
    if (g_current == this)
        g_current = nullptr;
}

StagedFiles* StagedFiles::Current()
{
    return g_current;
}

void StagedFiles::MakeCurrent()
{
    g_current = this;
}

bool StagedFiles::Hold(const std::string& folder, std::string* holder, bool staging)
{
    std::string path = AbsolutePath(folder);
    // Named without a closing separator: the files' names join it with one.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    for (Folder& f : folders_)
        if (f.dev == st.st_dev && f.ino == st.st_ino) {
            f.staging = f.staging || staging;
            return true;
        }
    // One process's work at a time in a folder.
    FolderLock lock;
    if (!lock.Take(path, holder))
        return false;
    locks_.push_back(std::move(lock));
    // What a killed run left here goes first (a commit it was killed in
    // finished, or taken back, and the private folders left), a living
    // one's stays. A folder whose left commit stays unsettled is neither
    // read nor written.
    std::string unsettled = SettleLeftCommits(path);
    if (!unsettled.empty()) {
        locks_.pop_back();
        if (holder != nullptr)
            *holder = unsettled;
        errno = ENOTRECOVERABLE;
        return false;
    }
    Folder f{path, st.st_dev, st.st_ino, std::string(), -1, {}, staging};
    if (!MakeHeldFolder(path, kRunFolderPrefix, &f.stage, &f.stageFd)) {
        // Without the user's key no file can wait here: the key is named,
        // not the folder.
        if (errno == ENOKEY) {
            if (holder != nullptr)
                *holder = "No file is written into the folder '" + path + "', and every file there is as it was. " +
                          KeyFault();
            errno = ENOTRECOVERABLE;
        }
        return false;
    }
    folders_.push_back(f);
    return true;
}

std::string StagedFiles::StageOf(const std::string& folder) const
{
    struct stat st;
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return std::string();
    for (const Folder& f : folders_)
        if (f.dev == st.st_dev && f.ino == st.st_ino)
            return f.stage;
    return std::string();
}

StagedFiles::Folder* StagedFiles::find(const std::string& path, std::string* name, int* error)
{
    *error = 0;
    if (folders_.empty() || path.empty())
        return nullptr;
    std::string p = path;
    struct stat st;
    auto heldFolder = [&](const std::string& dir) -> Folder* {
        struct stat ds;
        if (::stat(dir.c_str(), &ds) != 0)
            return nullptr;
        for (Folder& f : folders_)
            if (f.staging && f.dev == ds.st_dev && f.ino == ds.st_ino)
                return &f;
        return nullptr;
    };
    // Through a link of a held folder the file it names is written, as by
    // ReplaceFile: in a private folder of that file's folder until the
    // commit, never through the link in place.
    auto refuse = [&](const std::string& why) -> Folder* {
        *error = errno;
        refusal_ = why;
        return nullptr;
    };
    bool ours = false;
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ours = heldFolder(FolderOfPath(p)) != nullptr;
        // Another user's link in the work's folder is neither followed nor
        // used in place.
        std::string why;
        if (ours && !MayFollowLinkAt(p, &why))
            return refuse(why);
        p = linkTarget(p);
        if (p.empty())
            return nullptr;
        // (A device behind the link is used in place.)
        bool device = ::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        if (ours && !device && heldFolder(FolderOfPath(p)) == nullptr && !Hold(FolderOfPath(p)))
            return refuse(std::string());
    }
    size_t slash = p.rfind('/');
    std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == ".." || IsControlName(leaf))
        return nullptr;
    Folder* f = heldFolder(FolderOfPath(p));
    // A device, a folder or a pipe under that name is used as it is, where
    // the user (or root) put it there: another user's would take this
    // user's file, or keep the work waiting on that user's program.
    if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::string why;
        if ((f != nullptr || ours) && !MayWriteInPlace(st, &why))
            return refuse(why);
        return nullptr;
    }
    if (f == nullptr)
        return nullptr;
    *name = leaf;
    return f;
}

std::string StagedFiles::Where(const std::string& path, Use use)
{
    std::string name;
    int error;
    refusal_.clear();
    Folder* f = find(path, &name, &error);
    if (f == nullptr) {
        if (error == 0 && use != READ && !pipeHasReader(path))
            error = errno;
        if (error == 0)
            return path;
        errno = error;
        return std::string();
    }
    std::string staged = f->stage + "/" + name;
    bool removed = f->removed.count(name) != 0;
    if (exists(staged))
        return staged;
    if (use == READ)
        return removed ? staged : f->path + "/" + name;
    if (use == UPDATE && !removed && exists(f->path + "/" + name) && !CopyFileTo(f->path + "/" + name, staged)) {
        int err = errno;
        ::unlink(staged.c_str());
        errno = err;
        return std::string();
    }
    return staged;
}

bool StagedFiles::pipeHasReader(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return true;
    // A pipe's open for writing waits until a program reads it: without
    // one, the work would wait for ever. The look keeps its end open for
    // as long as the set lasts, so that the reader it found sees no end of
    // the pipe between this look and the work's own open.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENXIO)
            refusal_ = "it is a FIFO (named pipe) that no program reads, which is not waited on";
        errno = err;
        return false;
    }
    pipes_.push_back(fd);
    return true;
}

bool StagedFiles::Remove(const std::string& path)
{
    std::string name;
    int error;
    Folder* f = find(path, &name, &error);
    if (f == nullptr) {
        if (error != 0) {
            errno = error;
            return false;
        }
        return ::remove(path.c_str()) == 0;
    }
    std::string staged = f->stage + "/" + name;
    bool had = false;
    if (exists(staged)) {
        if (::unlink(staged.c_str()) != 0)
            return false;
        had = true;
    }
    if (f->removed.count(name) == 0 && exists(f->path + "/" + name)) {
        f->removed.insert(name);
        had = true;
    }
    if (!had)
        errno = ENOENT;
    return had;
}

bool StagedFiles::Rename(const std::string& from, const std::string& to)
{
    std::string fromName, toName;
    int fromError, toError;
    Folder* fromFolder = find(from, &fromName, &fromError);
    Folder* toFolder = find(to, &toName, &toError);
    if (fromError != 0 || toError != 0) {
        errno = fromError != 0 ? fromError : toError;
        return false;
    }
    if (fromFolder == nullptr && toFolder == nullptr)
        return std::rename(from.c_str(), to.c_str()) == 0;
    std::string source = from;
    bool copied = false;
    // The file in place, or one of another folder, moves only at the
    // commit: its staged name is a second link to it (or a copy) until then.
    std::string real = fromFolder != nullptr ? fromFolder->path + "/" + fromName : from;
    if (fromFolder != nullptr)
        source = fromFolder->stage + "/" + fromName;
    std::string target = toFolder != nullptr ? toFolder->stage + "/" + toName : to;
    bool fromStage = fromFolder != nullptr && exists(source);
    if (!fromStage && (fromFolder == nullptr || fromFolder->removed.count(fromName) == 0) && toFolder != nullptr) {
        struct stat st;
        if (::stat(real.c_str(), &st) != 0)
            return false;
        if (!S_ISREG(st.st_mode)) {
            errno = EXDEV;
            return false;
        }
        ::unlink(target.c_str());
        if (::link(real.c_str(), target.c_str()) != 0 && !CopyFileTo(real, target))
            return false;
        copied = true;
    } else if (!fromStage && fromFolder != nullptr && fromFolder->removed.count(fromName) == 0 && exists(real)) {
        // Out of the folder: the file in place goes with the commit.
        if (::link(real.c_str(), source.c_str()) != 0 && !CopyFileTo(real, source))
            return false;
        fromStage = true;
        if (std::rename(source.c_str(), target.c_str()) != 0) {
            int err = errno;
            ::unlink(source.c_str());
            errno = err;
            return false;
        }
        copied = true;
    }
    if (!copied && std::rename(source.c_str(), target.c_str()) != 0)
        return false;
    if (fromFolder != nullptr && exists(real))
        fromFolder->removed.insert(fromName);
    if (fromFolder == nullptr)
        movedIn_.push_back({toFolder->stage, from});
    return true;
}

void StagedFiles::Plan(CommitSet& set)
{
    for (Folder& f : folders_) {
        std::vector<std::string> made = FilesInFolder(f.stage);
        for (const std::string& name : made)
            set.Move(f.stage, f.stage + "/" + name, f.path + "/" + name);
        for (const std::string& name : f.removed)
            if (std::find(made.begin(), made.end(), name) == made.end())
                set.Remove(f.stage, f.path + "/" + name);
    }
    for (const auto& moved : movedIn_)
        set.MovedFrom(moved.first, moved.second);
}

void StagedFiles::Done()
{
    // What was renamed in from elsewhere now has its new name only.
    for (const auto& moved : movedIn_)
        ::unlink(moved.second.c_str());
    movedIn_.clear();
    Discard();
}

bool StagedFiles::Commit(std::string* failed, std::string* unrestored)
{
    CommitSet set;
    Plan(set);
    unsynced_ = false;
    if (!set.Apply(failed, unrestored)) {
        int err = errno;
        // Files in place but not on disk: the journal stays with them for
        // the next process, and so do the files moved in from elsewhere.
        unsynced_ = set.IsUnsynced();
        Discard();
        errno = err;
        return false;
    }
    set.Finish();
    Done();
    return true;
}

void StagedFiles::Discard()
{
    for (Folder& f : folders_)
        RemoveHeldFolder(f.stageFd, f.stage);
    folders_.clear();
    movedIn_.clear();
}

void StagedFiles::Release()
{
    locks_.clear();
    for (int fd : pipes_)
        ::close(fd);
    pipes_.clear();
}

std::string StagedPath(const char* path, StagedFiles::Use use)
{
    StagedFiles* set = StagedFiles::Current();
    return set != nullptr ? set->Where(path, use) : std::string(path);
}

std::string StagedRefusal()
{
    StagedFiles* set = StagedFiles::Current();
    return set != nullptr ? set->Refusal() : std::string();
}

int StagedRemove(const char* path)
{
    StagedFiles* set = StagedFiles::Current();
    return (set != nullptr ? set->Remove(path) : std::remove(path) == 0) ? 0 : -1;
}

int StagedRename(const char* from, const char* to)
{
    StagedFiles* set = StagedFiles::Current();
    return (set != nullptr ? set->Rename(from, to) : std::rename(from, to) == 0) ? 0 : -1;
}

StagedFiles::Use StagedUseOfMode(const char* mode)
{
    if (std::strchr(mode, 'w') != nullptr)
        return StagedFiles::WRITE;
    if (std::strchr(mode, 'a') != nullptr || std::strchr(mode, '+') != nullptr)
        return StagedFiles::UPDATE;
    return StagedFiles::READ;
}

std::string NamedInPlace(std::string text, const std::string& staged, const std::string& path)
{
    if (staged.empty() || staged == path)
        return text;
    for (size_t at = text.find(staged); at != std::string::npos; at = text.find(staged, at + path.size()))
        text.replace(at, staged.size(), path);
    return text;
}
