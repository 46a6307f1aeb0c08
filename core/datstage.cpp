#include "core/datstage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/heldfolder.h"
#include "util/replacefile.h"

namespace {

// The regular files of a folder, by name.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        if (name != "." && name != ".." && ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(d);
    return names;
}

bool endingMatches(const std::string& ending, const std::string& pattern)
{
    if (ending.size() != pattern.size())
        return false;
    for (size_t i = 0; i < ending.size(); ++i)
        if (pattern[i] != '?' && std::tolower(static_cast<unsigned char>(ending[i])) !=
                                     std::tolower(static_cast<unsigned char>(pattern[i])))
            return false;
    return true;
}

// Whether `name` is "<table>.<ending>" with an ending of the family, the
// table's name compared without regard to case (as the drivers find them).
bool ofTable(const std::string& name, const std::string& table, const std::vector<std::string>& family)
{
    if (name.size() <= table.size() + 1 || name[table.size()] != '.' ||
        strncasecmp(name.c_str(), table.c_str(), table.size()) != 0)
        return false;
    std::string ending = name.substr(table.size() + 1);
    for (const std::string& f : family)
        if (endingMatches(ending, f))
            return true;
    return false;
}

bool syncPath(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Copies a file's bytes into a new file with its mode.
bool copyFile(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        int err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0 && ::fchmod(out, st.st_mode & 07777) == 0 && CopyAll(in, out);
    int err = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    errno = err;
    return ok;
}

} // namespace

TableStage::TableStage() = default;

TableStage::~TableStage()
{
    Discard();
}

bool TableStage::IsOpen() const
{
    if (shape_ == IN_SOURCE)
        return inSource_;
    return shape_ == ONE_FILE ? file_ && file_->IsOpen() : !private_.empty();
}

void TableStage::BeginInSource()
{
    Discard();
    shape_ = IN_SOURCE;
    inSource_ = true;
}

bool TableStage::makeFolder(const std::string& in, const std::string& name)
{
    // A stage of this table that a killed process left behind goes first;
    // one a living process holds stays.
    std::string prefix = "." + name + ".";
    RemoveLeftFolders(in, prefix);
    return MakeHeldFolder(in, prefix, &private_, &privateFd_);
}

bool TableStage::BeginFile(const std::string& file)
{
    Discard();
    shape_ = ONE_FILE;
    file_ = std::make_unique<ReplaceFile>();
    if (!file_->Open(file.c_str()))
        return false;
    where_ = file_->TempPath();
    return true;
}

bool TableStage::BeginFolder(const std::string& folder, const std::string& table,
                             const std::vector<std::string>& family, const std::string& tableEnding)
{
    Discard();
    shape_ = FOLDER;
    folder_ = folder.empty() ? "." : folder;
    table_ = table;
    family_ = family;
    tableEnding_ = tableEnding;
    if (!makeFolder(folder_, table))
        return false;
    where_ = private_;
    return true;
}

bool TableStage::BeginPage(const std::string& page)
{
    Discard();
    shape_ = PAGE;
    std::string path = page;
    struct stat st;
    // Through a symbolic link the page it names is replaced.
    if (::lstat(page.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(page.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    table_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (table_.empty()) {
        errno = EISDIR;
        return false;
    }
    if (!makeFolder(folder_, table_))
        return false;
    where_ = private_ + "/" + table_;
    if (::stat(path.c_str(), &st) == 0 && !copyFile(path, where_)) {
        int err = errno;
        Discard();
        errno = err;
        return false;
    }
    return true;
}

bool TableStage::Commit()
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (shape_ == IN_SOURCE) {
        inSource_ = false;
        return true;
    }
    if (shape_ == ONE_FILE) {
        bool ok = file_->Commit();
        int err = errno;
        file_.reset();
        errno = err;
        return ok;
    }
    std::vector<std::string> made = filesIn(private_);
    if (shape_ == FOLDER) {
        // The memo and index files first: until the table file follows,
        // the old one is still the table.
        std::stable_partition(made.begin(), made.end(), [&](const std::string& n) {
            return !(n.size() > tableEnding_.size() &&
                     strcasecmp(n.c_str() + n.size() - tableEnding_.size(), tableEnding_.c_str()) == 0);
        });
    }
    for (const std::string& name : made) {
        std::string from = private_ + "/" + name;
        std::string to = folder_ + "/" + name;
        struct stat old;
        bool ok = syncPath(from, O_RDONLY);
        // The new file keeps the mode of the one it replaces.
        if (ok && ::stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode))
            ok = ::chmod(from.c_str(), old.st_mode & 07777) == 0;
        if (!ok || std::rename(from.c_str(), to.c_str()) != 0) {
            int err = errno;
            Discard();
            errno = err;
            return false;
        }
    }
    if (shape_ == FOLDER) {
        for (const std::string& name : filesIn(folder_)) {
            bool madeNow = false;
            for (const std::string& m : made)
                madeNow = madeNow || m == name;
            if (!madeNow && ofTable(name, table_, family_))
                ::unlink((folder_ + "/" + name).c_str());
        }
    }
    syncPath(folder_, O_RDONLY | O_DIRECTORY);
    Discard();
    return true;
}

void TableStage::Discard()
{
    inSource_ = false;
    if (file_) {
        file_->Discard();
        file_.reset();
    }
    if (!private_.empty()) {
        RemoveHeldFolder(privateFd_, private_);
        privateFd_ = -1;
        private_.clear();
    }
    where_.clear();
}
