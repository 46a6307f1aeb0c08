/*
 * Builds a table's new files apart from the old ones and swaps them in at the end. Each Begin
 * method discards an earlier stage and fixes the shape; except for a data source it also sets
 * where_, at which the caller writes, and named_. Then comes Commit, or Plan followed by Discard.
 * Plan turns the stage into moves and removals in a CommitSet; Commit uses it for folders and
 * pages, while a one-file table commits through its ReplaceFile. Errors travel in errno, so
 * cleanup saves and restores it.
 */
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

#include "util/commitset.h"
#include "util/heldfolder.h"
#include "util/replacefile.h"
#include "util/tablelock.h"

namespace {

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

// Whether `name`, a file of `folder`, is "<table>.<ending>" with an ending
// of the family, the table's name compared without regard to case (as the
// drivers find them), and the file is the table's: not one of a table whose
// name differs from it in case only (OwnerTableFile).
bool ofTable(const std::string& folder, const std::string& name, const std::string& table,
             const std::vector<std::string>& family, const std::string& tableEnding)
{
    // The size test demands at least one character after the dot and keeps the index in range: for
    // "orders", "orders.dbf" passes, while "orders." with its 7 characters fails.
    if (name.size() <= table.size() + 1 || name[table.size()] != '.' ||
        strncasecmp(name.c_str(), table.c_str(), table.size()) != 0)
        return false;
    // The ending is taken without its dot, so family entries carry none, whereas tableEnding is
    // appended directly to a table name and must include it.
    std::string ending = name.substr(table.size() + 1);
    bool inFamily = false;
    for (const std::string& f : family)
        inFamily = inFamily || endingMatches(ending, f);
    if (!inFamily)
        return false;
    // With no owner found the name match is enough; otherwise the owner must be the very table
    // file that this table's name resolves to.
    std::string owner = OwnerTableFile(folder, name, tableEnding);
    return owner.empty() || owner == FindFolderFile(folder, table + tableEnding);
}

} // namespace

TableStage::TableStage() = default;

TableStage::~TableStage()
{
    Discard();
}

bool TableStage::IsOpen() const
{
    // A folder or page stage is open exactly while private_ holds a path, which is why Discard
    // clears it.
    if (shape_ == IN_SOURCE)
        return inSource_;
    return shape_ == ONE_FILE ? file_ && file_->IsOpen() : !private_.empty();
}

void TableStage::BeginInSource()
{
    Discard();
    // No file is staged here: where_ and named_ stay empty after Discard, and only the flag
    // records the open transaction.
    shape_ = IN_SOURCE;
    inSource_ = true;
}

bool TableStage::makeFolder(const std::string& in, const std::string& name)
{
    // A stage of this table that a killed process left behind goes first;
    // one a living process holds stays.
    std::string prefix = "." + name + ".";
    RemoveLeftFolders(in, prefix);
    // Fills the path and the descriptor together; Discard hands both back to remove the folder.
    return MakeHeldFolder(in, prefix, &private_, &privateFd_);
}

bool TableStage::BeginFile(const std::string& file, bool withOld)
{
    Discard();
    shape_ = ONE_FILE;
    file_ = std::make_unique<ReplaceFile>();
    if (!file_->Open(file.c_str()))
        return false;
    if (withOld) {
        int old = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // An old file that does not exist counts as an empty table, so appending to it succeeds;
        // another open error fails the stage.
        bool copied = old < 0 ? errno == ENOENT : CopyAll(old, file_->Fd());
        // Kept before close and Discard, either of which may overwrite errno.
        int err = errno;
        if (old >= 0)
            ::close(old);
        if (!copied) {
            Discard();
            errno = err;
            return false;
        }
    }
    where_ = file_->TempPath();
    named_ = file;
    return true;
}

bool TableStage::BeginFolder(const std::string& folder, const std::string& table,
                             const std::vector<std::string>& family, const std::string& tableEnding, bool withOld)
{
    Discard();
    shape_ = FOLDER;
    folder_ = folder.empty() ? "." : folder;
    table_ = table;
    family_ = family;
    tableEnding_ = tableEnding;
    if (!makeFolder(folder_, table))
        return false;
    if (withOld) {
        // Only files of this table are copied, under their own names, so that the library finds
        // the old table in the private folder.
        for (const std::string& name : FilesInFolder(folder_)) {
            if (ofTable(folder_, name, table_, family_, tableEnding_) &&
                !CopyFileTo(folder_ + "/" + name, private_ + "/" + name)) {
                int err = errno;
                Discard();
                errno = err;
                return false;
            }
        }
    }
    where_ = private_;
    named_ = folder_;
    // Drops trailing slashes but keeps a lone root: "/data/db//" becomes "/data/db", and "/"
    // stays.
    while (named_.size() > 1 && named_.back() == '/')
        named_.pop_back();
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
    // Splits at the last slash: "/a/b.xls" gives "/a" and "b.xls", "/b.xls" gives "/" and "b.xls",
    // and a bare "b.xls" gives "." as its folder.
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    table_ = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash names a folder, not a page.
    if (table_.empty()) {
        errno = EISDIR;
        return false;
    }
    if (!makeFolder(folder_, table_))
        return false;
    where_ = private_ + "/" + table_;
    named_ = page;
    // A page that does not exist yet is no error; its stage simply starts without a copy.
    if (::stat(path.c_str(), &st) == 0 && !CopyFileTo(path, where_)) {
        int err = errno;
        Discard();
        errno = err;
        return false;
    }
    return true;
}

bool TableStage::Plan(CommitSet& set, const StageFor& stageFor)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (shape_ == IN_SOURCE)
        return true;
    if (shape_ == ONE_FILE) {
        std::string target = AbsolutePath(file_->Target());
        // The callback is asked by the target's folder, so that tables of one folder can share a
        // stage folder. An empty answer, or no callback, fails the plan.
        std::string stage = stageFor ? stageFor(FolderOfPath(target)) : std::string();
        if (stage.empty()) {
            errno = errno != 0 ? errno : EINVAL;
            return false;
        }
        std::string made = AbsolutePath(stage) + "/#quorra-table";
        if (!file_->FinishAs(made))
            return false;
        set.Move(AbsolutePath(stage), made, target);
        return true;
    }
    std::string folder = AbsolutePath(folder_);
    std::string stage = AbsolutePath(private_);
    std::vector<std::string> made = FilesInFolder(private_);
    if (shape_ == FOLDER) {
        // The memo and index files first: until the table file follows,
        // the old one is still the table.
        std::stable_partition(made.begin(), made.end(), [&](const std::string& n) {
            // Ordering example with ".dbf" as the table ending: "a.dbf", "a.dbt" becomes "a.dbt",
            // "a.dbf". The moves below are added in this order.
            return !(n.size() > tableEnding_.size() &&
                     strcasecmp(n.c_str() + n.size() - tableEnding_.size(), tableEnding_.c_str()) == 0);
        });
    }
    for (const std::string& name : made)
        set.Move(stage, stage + "/" + name, folder + "/" + name);
    if (shape_ == FOLDER) {
        // Old files without a successor are removed: if the old table had "a.dbt" and the new one
        // has only "a.dbf", the memo file goes. A page stage skips this, since its folder holds
        // other files.
        for (const std::string& name : FilesInFolder(folder_))
            if (std::find(made.begin(), made.end(), name) == made.end() &&
                ofTable(folder_, name, table_, family_, tableEnding_))
                set.Remove(stage, folder + "/" + name);
    }
    return true;
}

bool TableStage::Commit()
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    // The owner ends the transaction itself; here the stage is only marked closed.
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
    CommitSet set;
    // The empty callback is enough because one-file tables, the only shape that calls it, have
    // returned above.
    bool ok = Plan(set, StageFor()) && set.Apply(nullptr);
    int err = errno;
    set.Finish();
    // Must follow Apply, which moves the files out of the private folder that this removes.
    Discard();
    errno = err;
    return ok;
}

void TableStage::Discard()
{
    inSource_ = false;
    if (file_) {
        file_->Discard();
        file_.reset();
    }
    // Clearing the path makes a second call harmless, as happens when the destructor runs after
    // Commit.
    if (!private_.empty()) {
        RemoveHeldFolder(privateFd_, private_);
        privateFd_ = -1;
        private_.clear();
    }
    where_.clear();
    named_.clear();
}
