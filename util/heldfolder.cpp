#include "util/heldfolder.h"
#include "util/programpath.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "util/commitset.h"
#include "util/replacefile.h"

namespace {

constexpr size_t kUnique = 6;  // the characters mkdtemp puts in place of XXXXXX
constexpr const char kControlPrefix[] = "#quorra-";
constexpr const char kMarkName[] = "#quorra-folder";
// The mark's first line; the proof of the folder's name follows it, so that
// neither a mark copied into another folder nor one made elsewhere makes a
// folder the program's.
constexpr const char kMarkHead[] = "quorra private folder";
constexpr const char kMarkVersion[] = "2";
// The key of the proofs, in the user's settings folder (as the settings
// store finds it).
constexpr const char kSettingsFolder[] = "quorra";
constexpr const char kKeyName[] = "commit.key";
constexpr size_t kKeyBytes = 32;

std::string settingsFolder()
{
    std::string config = UserConfigHome();
    return config.empty() ? std::string() : config + "/" + kSettingsFolder;
}

// Why the key could not be had, the last time it could not ("" before).
std::string& keyFault()
{
    static std::string text;
    return text;
}

const char kKeyFault[] = "The key '%s' that proves this user's commits %s: %s";
const char kKeyMove[] = "move it away, and the next program makes a new one (a commit left under the old key is then "
                        "settled with: %s).";
const char kSplitProgram[] = "zepsplit";

std::string printed(const char* format, const std::string& a, const std::string& b, const std::string& c)
{
    int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str(), c.c_str());
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(&text[0], text.size() + 1, format, a.c_str(), b.c_str(), c.c_str());
    return text;
}

// The key in the file `path`: only one that is the user's own and that no
// one else may read or change. Else false, errno ENOENT where there is no
// file (one is to be made), else ENOKEY with keyFault() saying why.
bool readKey(const std::string& path, std::string* key)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // (Its folder not being one is told where the key is to be made.)
        if (err == ENOENT || err == ENOTDIR) {
            errno = ENOENT;
            return false;
        }
        keyFault() = printed(kKeyFault, path,
                             err == ELOOP ? std::string("is a symbolic link")
                                          : std::string("cannot be read (") + std::strerror(err) + ")",
                             printed(kKeyMove, SettleCommand(), "", ""));
        errno = ENOKEY;
        return false;
    }
    struct stat st;
    char buf[2 * kKeyBytes + 1];
    ssize_t n = -1;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot be read (") + std::strerror(errno) + ")";
    else if (S_ISDIR(st.st_mode))
        why = "is a folder";
    else if (!S_ISREG(st.st_mode))
        why = "is not a plain file";
    else if (st.st_uid != ::geteuid())
        why = "belongs to another user (" + UserName(st.st_uid) + ")";
    else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        keyFault() = printed(kKeyFault, path, std::string("may be read or changed by others (mode ") + mode + ")",
                             "make it this user's alone (chmod 600 '" + path + "').");
    } else if ((n = ::read(fd, buf, sizeof buf)) != static_cast<ssize_t>(2 * kKeyBytes))
        why = n < 0 ? std::string("cannot be read (") + std::strerror(errno) + ")"
                    : "holds no key (" + std::to_string(st.st_size) + " bytes)";
    ::close(fd);
    if (n != static_cast<ssize_t>(2 * kKeyBytes)) {
        if (!why.empty())
            keyFault() = printed(kKeyFault, path, why, printed(kKeyMove, SettleCommand(), "", ""));
        errno = ENOKEY;
        return false;
    }
    key->assign(buf, static_cast<size_t>(n));
    return true;
}

// Makes the key file: written whole under a name of its own, then linked
// to its name, so that two processes making it at once agree on one key.
// Only the settings folder and its parent are made, never a home folder.
bool makeKey(const std::string& folder, const std::string& path)
{
    std::string base = FolderOfPath(folder);
    std::string failed = base;
    int err = 0;
    bool ok = true;
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        ok = false;
        err = errno;
    } else if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ok = false;
        err = errno;
        failed = folder;
    }
    std::string text = ok ? RandomHex(kKeyBytes) : std::string();
    if (ok && text.empty()) {
        ok = false;
        err = errno;
    }
    std::string temp = path + ".XXXXXX";
    int fd = ok ? ::mkstemp(&temp[0]) : -1;
    if (ok && fd < 0) {
        ok = false;
        err = errno;
        failed = folder;
    }
    if (fd >= 0) {
        ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
        err = errno;
        ::close(fd);
        if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
            ok = false;
            err = errno;
        }
        ::unlink(temp.c_str());
        failed = folder;
    }
    if (!ok) {
        keyFault() = printed(kKeyFault, path, "cannot be made in '" + failed + "' (" + std::strerror(err) + ")",
                             "make that a folder this user may write, or set XDG_CONFIG_HOME to such a folder.");
        errno = ENOKEY;
    }
    return ok;
}

// The user's key, made the first time. It is read from its file at every
// use, never kept: a key moved away and made anew (as a refused key's
// message advises) or opened to others while a program stays open is seen
// at once, so the commits it makes from then on are ones the other programs
// can prove, and a key no longer this user's alone is refused. (A commit
// asks for it a few times; the file is 64 bytes.)
bool userKey(std::string* key)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::string folder = settingsFolder();
    if (folder.empty()) {
        keyFault() = "The key that proves this user's commits has no place: HOME is not set and the account names "
                     "no home folder; set HOME or XDG_CONFIG_HOME to a folder of this user's.";
        errno = ENOKEY;
        return false;
    }
    std::string path = folder + "/" + kKeyName;
    if (!readKey(path, key) && (errno != ENOENT || !makeKey(folder, path) || !readKey(path, key))) {
        errno = ENOKEY;
        return false;
    }
    return true;
}

std::string nameOfFolder(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The mark's first line. Its proof is the first half of the keyed hash
// (128 bits, still past any guess), so that the line fits where a file may
// take no more than 64 bytes.
constexpr size_t kMarkProof = 32;
std::string markLine(const std::string& name)
{
    std::string proof = ProofOf("folder\n" + name);
    return proof.empty() ? std::string()
                         : std::string(kMarkHead) + " " + kMarkVersion + " " + proof.substr(0, kMarkProof);
}

std::string& holderText()
{
    static std::string text;
    return text;
}

bool isFolderName(const char* name, const std::string& prefix)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || std::strlen(name) != prefix.size() + kUnique)
        return false;
    for (const char* p = name + prefix.size(); *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// A listing of the folder open as `fd` from its start, on a descriptor of
// its own; null when it cannot be read.
DIR* listFolder(int fd)
{
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (d == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return nullptr;
    }
    // The copy shares its reading position with `fd`.
    ::rewinddir(d);
    return d;
}

// Removes what the open folder holds (its subfolders stay, and with them
// the folder), its mark last: a process killed on the way leaves a marked
// folder, which the next process of the user removes as a left one.
void emptyFolder(int fd)
{
    DIR* d = listFolder(fd);
    if (d == nullptr)
        return;
    while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            std::strcmp(e->d_name, kMarkName) != 0)
            ::unlinkat(fd, e->d_name, 0);
    ::closedir(d);
    ::unlinkat(fd, kMarkName, 0);
}

// The whole text of the mark of the folder open as `fd`; false when there
// is none.
bool markText(int fd, std::string* text)
{
    int m = ::openat(fd, kMarkName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m < 0)
        return false;
    char buf[4096];
    ssize_t n = ::read(m, buf, sizeof buf);
    ::close(m);
    *text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return true;
}

// The text of a mark after its first line, read from the folder open as
// `fd`; "" when there is none or it is not this program's.
std::string readMark(int fd)
{
    std::string text;
    if (!markText(fd, &text) || text.compare(0, sizeof kMarkHead - 1, kMarkHead) != 0)
        return std::string();
    size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// Whether the folder open as `fd`, named `name`, holds the mark this user's
// programs made with it. An empty mark, one of an earlier version and one
// whose proof is not of this name (copied in from another folder, or made
// elsewhere) make no folder the program's.
bool hasMark(int fd, const std::string& name)
{
    struct stat st;
    std::string text;
    if (::fstatat(fd, kMarkName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || !markText(fd, &text))
        return false;
    std::string head = text.substr(0, text.find('\n'));
    std::string prefix = std::string(kMarkHead) + " " + kMarkVersion + " ";
    std::string proof = ProofOf("folder\n" + name);
    return head.compare(0, prefix.size(), prefix) == 0 && head.size() == prefix.size() + kMarkProof &&
           proof.size() > kMarkProof && memeql_sec(head.data() + prefix.size(), proof.data(), kMarkProof);
}

// Whether every entry of the folder open as `fd` (of none, too) is as `ok`
// wants it, by its name and its own status (a link not followed); false
// when the folder cannot be read.
template <class Ok>
bool everyEntry(int fd, Ok ok)
{
    DIR* d = listFolder(fd);
    if (d == nullptr)
        return false;
    bool all = true;
    while (struct dirent* e = all ? ::readdir(d) : nullptr) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        all = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && ok(e->d_name, st);
    }
    ::closedir(d);
    return all;
}

// Whether the folder open as `fd` holds nothing but files.
bool onlyFiles(int fd)
{
    return everyEntry(fd, [](const char*, const struct stat& st) { return S_ISREG(st.st_mode); });
}

// Whether the folder open as `fd` holds nothing, or only an empty mark.
bool holdsNothing(int fd)
{
    return everyEntry(fd, [](const char* name, const struct stat& st) {
        return std::strcmp(name, kMarkName) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    });
}

struct Held {
    int fd;
    int count;
};

struct Holds {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, Held> of;
};

Holds& holds()
{
    static Holds* all = new Holds;
    return *all;
}

} // namespace

std::string ProofOf(const std::string& text)
{
    std::string key;
    if (!userKey(&key))
        return std::string();
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t out[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof out, out);
    return HexText(out, sizeof out);
}

bool IsProofOf(const std::string& proof, const std::string& text)
{
    std::string expected = ProofOf(text);
    return !expected.empty() && proof.size() == expected.size() &&
           memeql_sec(proof.data(), expected.data(), proof.size());
}

std::string HexText(const unsigned char* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    if (::getrandom(random.data(), bytes, 0) != static_cast<ssize_t>(bytes))
        return std::string();
    return HexText(random.data(), bytes);
}

std::string KeyFault()
{
    std::string key;
    return userKey(&key) ? std::string() : keyFault();
}

std::string KeyFilePath()
{
    std::string folder = settingsFolder();
    return folder.empty() ? std::string() : folder + "/" + kKeyName;
}

std::string SettleCommand(const std::string& folder)
{
    return ShellWord(ProgramBeside(kSplitProgram)) + " --settle " +
           (folder.empty() ? std::string("FOLDER") : ShellQuoted(folder));
}

std::string UserName(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

void SetHolderText(const std::string& text)
{
    holderText() = text;
}

std::string HolderOfFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text = readMark(fd);
    ::close(fd);
    return text;
}

bool IsControlName(const std::string& name)
{
    return name.compare(0, sizeof kControlPrefix - 1, kControlPrefix) == 0;
}

bool MakeHeldFolder(const std::string& in, const std::string& prefix, std::string* path, int* fd)
{
    // The mark says who made the folder, for the run that finds it left.
    char program[256] = "";
    ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    program[n > 0 ? n : 0] = '\0';
    std::string about = "process " + std::to_string(::getpid()) +
                       (program[0] ? std::string(" (") + program + ")" : std::string()) +
                       (holderText().empty() ? std::string() : ", " + holderText()) + "\n";
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = (in.empty() ? std::string(".") : in) + "/" + prefix + "XXXXXX";
        if (::mkdtemp(&name[0]) == nullptr)
            return false;
        // Until it is locked the new folder is, to another program of the
        // user's that cleans up in `in` (RemoveLeftFolders), one that a
        // killed process left empty, and that program may remove it, before
        // our open (which then finds no folder) or before our lock (which
        // then holds one that has no name left): either way a new one is
        // made.
        int f = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (f < 0 && errno == ENOENT)
            continue;
        if (f < 0 || ::flock(f, LOCK_EX) != 0) {
            int err = errno;
            if (f >= 0)
                ::close(f);
            ::rmdir(name.c_str());
            errno = err;
            return false;
        }
        struct stat st;
        if (::fstat(f, &st) != 0 || st.st_nlink == 0) {
            ::close(f);
            continue;
        }
        // The user's alone, whatever a default ACL of the folder gave it (a
        // set-group-ID bit stays: it harms nothing here).
        if ((st.st_mode & 0777) != 0700 && ::fchmod(f, (st.st_mode & S_ISGID) | 0700) != 0) {
            int err = errno;
            ::close(f);
            ::rmdir(name.c_str());
            errno = err;
            return false;
        }
        int m = ::openat(f, kMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m < 0) {
            int err = errno;
            RemoveHeldFolder(f, name);
            errno = err;
            return false;
        }
        // The mark is the file; its first line, with the proof, is what
        // makes the folder the program's for a later process, and what it
        // says of its maker is for people. Where the disk takes less (a
        // full disk), what it took is cut away: the folder still serves
        // this process, and a later one leaves it alone.
        std::string head = markLine(nameOfFolder(name));
        if (head.empty()) {
            int err = errno;
            ::close(m);
            RemoveHeldFolder(f, name);
            errno = err;
            return false;
        }
        std::string mark = head + "\n" + about;
        if (!WriteAll(m, mark.data(), mark.size()) &&
            (::ftruncate(m, 0) != 0 || !WriteAllAt(m, head.data(), head.size(), 0))) {
            int emptied = ::ftruncate(m, 0);
            (void)emptied;
        }
        ::close(m);
        *path = name;
        *fd = f;
        return true;
    }
    errno = EEXIST;
    return false;
}

std::string PathNow(int fd, const std::string& was)
{
    struct stat held, named;
    if (::fstat(fd, &held) != 0)
        return std::string();
    auto same = [&](const std::string& path) {
        return !path.empty() && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
               named.st_ino == held.st_ino;
    };
    if (same(was))
        return was;
    // The kernel knows where the open folder is now; the name it gives is
    // taken only where it still leads to that very folder.
    char link[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    std::string now = n > 0 && static_cast<size_t>(n) < sizeof link ? std::string(link, static_cast<size_t>(n))
                                                                      : std::string();
    return now.size() > 1 && now[0] == '/' && same(now) ? now : std::string();
}

void RemoveHeldFolder(int fd, const std::string& path)
{
    if (fd < 0)
        return;
    // A commit's journal (and the earlier files it keeps) stays for the
    // next process to finish what this one could not. It is looked for in
    // the folder held, not by its name: a folder renamed meanwhile (the
    // folder it lies in moved by its user) keeps them too.
    if (HasCommitJournalIn(fd)) {
        ::close(fd);
        return;
    }
    emptyFolder(fd);
    std::string now = PathNow(fd, path);
    if (!now.empty())
        ::rmdir(now.c_str());
    ::close(fd);
}

bool IsOwnFolder(const std::string& path, int* fd, int* why)
{
    int reason = EPERM;
    int f = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) {
        if (why != nullptr)
            *why = errno == ENOENT ? ENOENT : EPERM;
        return false;
    }
    struct stat st;
    // What makes it the user's alone: its owner, and no one else who may
    // write into it; not its exact mode (a set-group-ID folder's are 02700,
    // a copy that sets modes anew leaves 0755).
    if (::fstat(f, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0) {
        if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
            reason = EWOULDBLOCK;
        } else if (onlyFiles(f)) {
            *fd = f;
            return true;
        }
    }
    if (why != nullptr)
        *why = reason;
    ::close(f);
    return false;
}

bool IsLeftFolder(const std::string& path, int* fd, int* why)
{
    int f = -1;
    if (!IsOwnFolder(path, &f, why))
        return false;
    if (!hasMark(f, nameOfFolder(path))) {
        ::close(f);
        if (why != nullptr)
            *why = EPERM;
        return false;
    }
    *fd = f;
    return true;
}

bool MarkAnew(int fd, const std::string& path)
{
    std::string head = markLine(nameOfFolder(path));
    if (head.empty())
        return false;
    std::string text, rest;
    if (markText(fd, &text) && text.find('\n') != std::string::npos)
        rest = text.substr(text.find('\n') + 1);
    std::string mark = head + "\n" + rest;
    int m = ::openat(fd, kMarkName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m < 0)
        return false;
    bool ok = WriteAll(m, mark.data(), mark.size()) && ::fsync(m) == 0;
    int err = errno;
    ::close(m);
    errno = err;
    return ok;
}

void RemoveLeftFolders(const std::string& in, const std::string& prefix)
{
    std::string parent = in.empty() ? "." : in;
    DIR* d = ::opendir(parent.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> left;
    while (struct dirent* e = ::readdir(d))
        if (isFolderName(e->d_name, prefix))
            left.push_back(parent + "/" + e->d_name);
    ::closedir(d);
    for (const std::string& path : left) {
        int fd = -1;
        if (!IsOwnFolder(path, &fd))
            continue;
        // Nothing but a mark proves a folder this program's: one without
        // goes only as the program makes its folders, open to no one else.
        struct stat st;
        if ((::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) && !hasMark(fd, nameOfFolder(path))) {
            ::close(fd);
            continue;
        }
        // A process killed between making its folder and marking it left
        // it empty (or with an empty mark): no one holds it, and nothing is
        // lost with it.
        if (holdsNothing(fd)) {
            ::unlinkat(fd, kMarkName, 0);
            ::rmdir(path.c_str());
            ::close(fd);
            continue;
        }
        if (!hasMark(fd, nameOfFolder(path))) {
            // No mark at all and no journal, but a commit's kept files: a
            // removal killed after it took the mark (as programs before this
            // one took it in no fixed order; a journal always went first).
            // Those files belonged to a commit settled before, and nothing
            // there is needed; left, the folder would shut the others out
            // for good. A mark this user's key does not prove, and a folder
            // of the user's own files, are another matter: they stay.
            struct stat mark;
            bool kept = !everyEntry(fd, [](const char* name, const struct stat&) {
                return std::strncmp(name, kKeptPrefix, sizeof kKeptPrefix - 1) != 0;
            });
            if (kept && ::fstatat(fd, kMarkName, &mark, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
                !HasCommitJournalIn(fd)) {
                RemoveHeldFolder(fd, path);
                continue;
            }
            ::close(fd);
            continue;
        }
        // A commit the process was killed in goes first to its end (or
        // back); its folders go with it.
        if (HasCommitJournal(path)) {
            ::close(fd);
            RecoverCommit(path);
            continue;
        }
        RemoveHeldFolder(fd, path);
    }
}

std::vector<std::string> FilesInFolder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent* e = ::readdir(d)) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            !IsControlName(e->d_name))
            names.push_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

namespace {

// The holder of the lock on the file `st` that one read of the system's
// list of locks finds; 0 when that read finds none.
long lockHolderIn(const struct stat& st, bool self)
{
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return 0;
    long pid = 0;
    char line[512];
    while (pid == 0 && std::fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:5316891 0 EOF"; a waiter's
        // line has "->" after the number.
        char kind[16], how[16], mode[16];
        long who = 0;
        unsigned major = 0, minor = 0;
        unsigned long ino = 0;
        const char* p = std::strchr(line, ':');
        if (p == nullptr || std::strstr(line, "->") != nullptr)
            continue;
        if (std::sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%lu", kind, how, mode, &who, &major, &minor, &ino) == 7 &&
            major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && ino == st.st_ino &&
            (self || who != ::getpid()))
            pid = who;
    }
    std::fclose(locks);
    return pid;
}

} // namespace

long LockHolderOf(int fd, bool self)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    // The kernel makes the list a page at a time, each page from the locks
    // of that moment: a lock that others take or let go meanwhile shifts
    // the lines, and a line can slip between two pages (with other programs
    // locking and unlocking at full speed, one read in six missed a lock
    // held all along). Nobody is the answer only after several reads agree.
    long pid = 0;
    for (int read = 0; pid == 0 && read < 8; ++read)
        pid = lockHolderIn(st, self);
    return pid;
}

namespace {

// Whether `pid` started this process, or one of the processes that did.
bool isAncestor(long pid)
{
    for (long p = ::getppid(); p > 1;) {
        if (p == pid)
            return true;
        FILE* f = std::fopen(("/proc/" + std::to_string(p) + "/stat").c_str(), "re");
        if (f == nullptr)
            return false;
        // "pid (name) state ppid ...": the name may hold anything but ends
        // at the last ')'.
        char buf[1024];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        const char* close = std::strrchr(buf, ')');
        char state;
        long parent = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2)
            return false;
        p = parent;
    }
    return false;
}

} // namespace

std::string DescribeLockHolder(int fd)
{
    long pid = LockHolderOf(fd);
    if (pid == 0)
        return "another process";
    std::string command;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "re")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            command += c == '\0' ? ' ' : static_cast<char>(c);
        std::fclose(f);
    }
    while (!command.empty() && command.back() == ' ')
        command.pop_back();
    return "process " + std::to_string(pid) + (command.empty() ? std::string() : " (" + command + ")");
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        Release();
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

bool FolderLock::Take(const std::string& folder, std::string* holder)
{
    Release();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    Holds& all = holds();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.of.find({st.st_dev, st.st_ino});
    if (found != all.of.end()) {
        ::close(fd);
        ++found->second.count;
        key_ = &found->second;
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        // A program the holder started (a run's follow-on tool) works in
        // its folders while the holder waits for it: the hold is shared.
        long pid = err == EWOULDBLOCK ? LockHolderOf(fd) : 0;
        if (pid == 0 || !isAncestor(pid)) {
            if (holder != nullptr)
                *holder = DescribeLockHolder(fd);
            ::close(fd);
            errno = err == EAGAIN ? EWOULDBLOCK : err;
            return false;
        }
    }
    key_ = &all.of.emplace(std::make_pair(st.st_dev, st.st_ino), Held{fd, 1}).first->second;
    return true;
}

void FolderLock::Release()
{
    if (key_ == nullptr)
        return;
    Holds& all = holds();
    std::lock_guard<std::mutex> guard(all.lock);
    Held* held = static_cast<Held*>(key_);
    key_ = nullptr;
    if (--held->count > 0)
        return;
    for (auto it = all.of.begin(); it != all.of.end(); ++it)
        if (&it->second == held) {
            ::close(held->fd);
            all.of.erase(it);
            break;
        }
}
