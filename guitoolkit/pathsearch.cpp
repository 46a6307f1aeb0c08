/*
 * Walks a directory tree for the file that marks the selected module's data and records each
 * directory holding it with that file's modification time. A caller flags the module through
 * SetInApplication, selects it and a start directory, and calls Search, which runs the walk to its
 * end or to a stop before returning. Walk passes its hits to found, which stores them and notifies
 * the callback. The date filter is applied only when a hit is announced or read back, so changing
 * it needs no new search. GetResults answers for the module selected at that moment.
 */
#include "guitoolkit/pathsearch.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/kpstring.h"
#include "core/twkex.h"

namespace {

// The modules and the one file name that only that module's data set holds.
// The module name is the name of the path setting it belongs to.
const struct {
    const char* name;
    // Compared without regard to case with the names in a directory.
    const char* signature;
} kModules[] = {
    {"TPG Path", "ctpg.dat"},
    {"Name List Path", "vroll"},
    {"PIF Path", "pifhouse"},
    {"Mailsort Path", "msortb.dat"},
    {"MPS Path", "cmps.dat"},
    {"TPS Path", "ctps.dat"},
    {"AddressPoint Path", "apntindx"},
    {"OrvelSort Data Path", "twkms0.dat"},
    {"DSA Data Path", "twkdsams0.dat"},
    {"User Defined Status Codes Path", "udstc.dat"},
};

// These texts are the filter values themselves: SetDateFilter accepts exactly them and
// PassesDateFilter compares against them.
const char kAllDates[] = "All Dates";
const char kPastWeek[] = "Within the past week";
const char kPastMonth[] = "Within the past month";
const char kPastYear[] = "Within the past year";

// Every failure carries its whole text as the exception's source.
[[noreturn]] void fail(const KPString& text)
{
    throw TWKEx(text.c_str());
}

time_t systemClock()
{
    return time(nullptr);
}

// Returns its own copy, so two broken-down times can be held side by side, as PassesDateFilter
// does. The fields stay zero if the conversion fails.
struct tm localTime(time_t t)
{
    struct tm out = {};
    localtime_r(&t, &out);
    return out;
}

} // namespace

// One search's walk. Each directory is read whole, its names sorted, and
// then its subdirectories walked before its own signature file is reported.
struct PathSearch::Walk {
    PathSearch& search;
    std::string module;
    std::string signature;
    // Device and inode of each directory entered. Unlike paths, they identify a directory reached
    // through different links, which keeps the walk from looping.
    std::set<std::pair<dev_t, ino_t> > entered;

    // False once the walk has been stopped.
    bool directory(const std::string& path)
    {
        DIR* dir = opendir(path.c_str());
        if (!dir)
            return true;  // unreadable: skipped
        struct stat st;
        if (fstat(dirfd(dir), &st) != 0 || !entered.insert({st.st_dev, st.st_ino}).second) {
            closedir(dir);
            return true;  // already walked: a link back into the tree
        }
        std::vector<std::string> subdirs;
        std::string match;
        // The root already ends in a slash, so "/" gives "/usr" and "/data" gives "/data/sub".
        const std::string prefix = path == "/" ? path : path + "/";
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;  // hidden, and "." and ".."
            bool isDir = e->d_type == DT_DIR;
            // Some file systems report no type, and a link's own type says nothing of its target;
            // stat follows the link and settles both.
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat target;
                isDir = stat((prefix + e->d_name).c_str(), &target) == 0 && S_ISDIR(target.st_mode);
                // A link to a directory already walked is left out before it
                // is announced as entered.
                if (isDir && entered.count({target.st_dev, target.st_ino}))
                    continue;
            }
            if (isDir)
                subdirs.emplace_back(e->d_name);
            else if (strcasecmp(e->d_name, signature.c_str()) == 0 &&
                     (match.empty() || match > e->d_name))
                match = e->d_name;
        }
        // Closed before descending, so the depth of the tree does not add up open descriptors.
        // Sorting then makes the order of callbacks and results independent of the order readdir
        // delivers. When spellings differ only in case, the bytewise smallest was kept for the
        // same reason: "CTPG.DAT" wins over "ctpg.dat".
        closedir(dir);
        std::sort(subdirs.begin(), subdirs.end());

        for (const std::string& name : subdirs) {
            const std::string sub = prefix + name;
            if (search.stop_)
                return false;
            if (search.progress_)
                search.progress_(search.callerValue_, sub);
            // Tested again because the stop may be raised during the progress callback. A false
            // from below unwinds every level, and directories still waiting to report their own
            // match do not.
            if (search.stop_ || !directory(sub))
                return false;
        }
        if (search.stop_)
            return false;
        struct stat file;
        // Drops a dangling link or a file that vanished during the descent, and supplies the time
        // the date filter works on.
        if (!match.empty() && stat((prefix + match).c_str(), &file) == 0 && !S_ISDIR(file.st_mode))
            search.found(path, static_cast<int64_t>(file.st_mtime));
        return !search.stop_;
    }
};

PathSearch::PathSearch()
    : dateFilter_(kAllDates), stop_(false), callerValue_(0), found_(nullptr),
      progress_(nullptr), clock_(systemClock)
{
    // Every module starts outside the application, and Search refuses it until SetInApplication
    // sets its flag.
    for (const auto& m : kModules)
        modules_.push_back({m.name, m.signature, false});
    module_ = modules_.front().name;
    // With a null buffer getcwd allocates the text itself, hence the free. On failure the start
    // directory stays empty, which Search rejects.
    char* cwd = getcwd(nullptr, 0);
    if (cwd) {
        startDir_ = cwd;
        free(cwd);
    }
}

const PathSearch::Module* PathSearch::findModule(const std::string& name) const
{
    for (const Module& m : modules_)
        if (name == m.name)
            return &m;
    return nullptr;
}

PathSearch::Module* PathSearch::findModule(const std::string& name)
{
    return const_cast<Module*>(static_cast<const PathSearch*>(this)->findModule(name));
}

void PathSearch::SetModule(const char* name)
{
    if (!name || !*name)
        fail("PathSearch:Bad value for module name <nil>");
    if (!findModule(name))
        fail(KPString::format("PathSearch:<%s> is not supported\n", name));
    module_ = name;
}

// Trailing slashes go because the walk adds its own separator: "/data//" becomes "/data", while
// "/" stays. Null clears the directory. Whether it exists is not checked here; one that cannot be
// opened yields no results.
void PathSearch::SetStartDirectory(const char* dir)
{
    startDir_ = dir ? dir : "";
    while (startDir_.size() > 1 && startDir_.back() == '/')
        startDir_.pop_back();
}

const std::vector<std::string>& PathSearch::DateFilterNames()
{
    static const std::vector<std::string> names = {kAllDates, kPastWeek, kPastMonth, kPastYear};
    return names;
}

// Null counts as empty text and is rejected like any unknown name; the previous filter then stays
// in force.
void PathSearch::SetDateFilter(const char* filter)
{
    const std::vector<std::string>& names = DateFilterNames();
    const std::string f = filter ? filter : "";
    if (std::find(names.begin(), names.end(), f) == names.end())
        fail(KPString::format("PathSearch:<%s> date is not supported\n", f.c_str()));
    dateFilter_ = f;
}

void PathSearch::SetInApplication(const char* name, bool flag)
{
    Module* m = findModule(name ? name : "");
    if (!m)
        fail(KPString::format("PathSearch: module <%s> is not supported\n", name ? name : ""));
    m->inApplication = flag;
}

// The pointers refer to the literals in kModules, so they remain valid for the whole run.
KPList<const char*> PathSearch::GetModuleNames(bool onlyInApplication) const
{
    KPList<const char*> names;
    for (const Module& m : modules_)
        if (!onlyInApplication || m.inApplication)
            names.append(m.name);
    return names;
}

int PathSearch::GetModuleCount() const
{
    return static_cast<int>(modules_.size());
}

void PathSearch::SetFoundCallback(intptr_t value, FoundCallback callback)
{
    // The progress callback receives this same value.
    callerValue_ = value;
    found_ = callback;
}

void PathSearch::SetClock(Clock clock)
{
    // Null restores the system clock.
    clock_ = clock ? clock : systemClock;
}

void PathSearch::ClearResults()
{
    // Cleared together, since the index holds positions in the result list.
    results_.clear();
    resultIndex_.clear();
}

void PathSearch::Search()
{
    if (startDir_.empty())
        fail("PathSearch: directory to begin searching in is not set");
    if (module_.empty())
        fail("PathSearch: the module to search is not set");
    const Module* m = findModule(module_);
    if (!m)
        fail(KPString::format("PathSearch: module <%s> is not supported\n", module_.c_str()));
    if (!m->inApplication)
        fail(KPString::format("PathSearch: module <%s> is not in the application\n", m->name));

    // Reached only after all checks have passed, so a refused search leaves the earlier results in
    // place. The stop flag is reset here, or a previous stop would end this walk at once.
    ClearResults();
    stop_ = false;
    Walk walk{*this, m->name, m->signature, {}};
    walk.directory(startDir_);
}

void PathSearch::found(const std::string& dir, int64_t modified)
{
    std::unordered_map<std::string, size_t>::iterator at = resultIndex_.find(dir);
    if (at == resultIndex_.end()) {
        at = resultIndex_.emplace(dir, results_.size()).first;
        results_.push_back({dir, {}});
    }
    // Stored whatever its date; the filter decides only whether the callback hears of it.
    results_[at->second].modules.push_back({module_, modified});
    if (found_ && PassesDateFilter(dateFilter_, static_cast<time_t>(modified), clock_()))
        found_(callerValue_, dir);
}

std::vector<std::string> PathSearch::GetResults() const
{
    std::vector<std::string> out;
    if (module_.empty())
        return out;
    // Read once, so all entries are judged against the same moment. Directories come out in walk
    // order, subdirectories before their parent.
    const time_t now = clock_();
    for (const PathInfo& entry : results_) {
        for (const ModuleTime& mt : entry.modules) {
            if (mt.module == module_) {
                if (PassesDateFilter(dateFilter_, static_cast<time_t>(mt.modified), now))
                    out.push_back(entry.path);
                break;
            }
        }
    }
    return out;
}

// The filters count calendar days, months and years in local time, not
// elapsed seconds: "the past week" on 3 January reaches back to 27
// December.
bool PathSearch::PassesDateFilter(const std::string& filter, time_t fileTime, time_t now)
{
    if (filter == kAllDates)
        return true;
    const struct tm f = localTime(fileTime);
    const struct tm t = localTime(now);
    const bool thisYear = f.tm_year == t.tm_year;
    const bool lastYear = f.tm_year + 1 == t.tm_year;
    if (filter == kPastWeek) {
        // Day numbers compare directly within one year. Up to 8 January the bound is zero or less,
        // so any date of this year passes.
        if (thisYear)
            return f.tm_yday >= t.tm_yday - 7;
        // Across New Year the days left in December are added to those gone in January: on 4
        // January, 28 December gives 3 + 4 = 7 and passes, 27 December gives 8 and does not.
        return lastYear && f.tm_mon == 11 && t.tm_mon == 0 &&
               (31 - f.tm_mday) + t.tm_mday <= 7;
    }
    if (filter == kPastMonth) {
        if (thisYear && f.tm_mon == t.tm_mon)
            return true;
        // The previous month counts from the same day on: on 15 May, 15 April passes and 14 April
        // does not. January needs the separate case below, because December is month 11 of the
        // year before.
        if (thisYear && f.tm_mon + 1 == t.tm_mon)
            return f.tm_mday >= t.tm_mday;
        return lastYear && t.tm_mon == 0 && f.tm_mon == 11 && f.tm_mday >= t.tm_mday;
    }
    if (filter == kPastYear) {
        if (thisYear)
            return true;
        // On 10 May, last year's dates pass from 10 May onward. Anything from two or more years
        // back fails.
        return lastYear && (f.tm_mon > t.tm_mon || (f.tm_mon == t.tm_mon && f.tm_mday >= t.tm_mday));
    }
    // Reached only with a filter text that is none of the four.
    return false;
}
