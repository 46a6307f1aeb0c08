// The search for data-module locations: every directory below a start
// directory that holds a module's signature file, with the file's
// modification time so that the results can be filtered by age.
//
// Plain code without the window toolkit: WPathSearch drives it and shows
// what it finds through the two callbacks, which are free to run the event
// loop (and to call Stop) while the walk is under way.
//
// The walk, on this platform:
//  - depth first; in each directory the subdirectories (each fully) come
//    before the directory's own signature file, and names are taken in byte
//    order, so the order of the results does not depend on the file system;
//  - names beginning with "." are hidden and skipped, files and directories
//    alike;
//  - a signature file matches without regard to case; a directory counts
//    once however many spellings of the name it holds;
//  - symbolic links are followed, but a directory already walked in this
//    search (by device and inode) is never entered again, so a link back up
//    the tree cannot loop;
//  - directories that cannot be opened are skipped silently, and a start
//    directory that is missing yields no results and no error.
// Paths are UTF-8 and carry no trailing '/' (except the root itself).
#ifndef GUITOOLKIT_PATHSEARCH_H
#define GUITOOLKIT_PATHSEARCH_H

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/kplist.h"

class PathSearch {
public:
    // value is the caller's own, given back on every call.
    typedef bool (*FoundCallback)(intptr_t value, const std::string& dir);
    typedef void (*ProgressCallback)(intptr_t value, const std::string& dir);
    // The present moment; tests set their own.
    typedef time_t (*Clock)();

    struct ModuleTime {
        std::string module;
        int64_t modified;  // seconds since 1970
    };
    struct PathInfo {
        std::string path;
        std::vector<ModuleTime> modules;
    };

    // Module = the first of the table, start directory = the current working
    // directory, date filter "All Dates".
    PathSearch();

    // Throws TWKEx for a null or empty name or one that is not a module.
    void SetModule(const char* name);
    const std::string& GetModule() const { return module_; }

    // Null gives the empty string; trailing '/' are dropped.
    void SetStartDirectory(const char* dir);
    const std::string& GetStartDirectory() const { return startDir_; }

    // One of DateFilterNames(); throws TWKEx for anything else.
    void SetDateFilter(const char* filter);
    const std::string& GetDateFilter() const { return dateFilter_; }
    static const std::vector<std::string>& DateFilterNames();

    // Throws TWKEx for a name that is not a module.
    void SetInApplication(const char* name, bool flag);
    // Module names in table order; all, or only those in the application.
    // The pointers stay valid while this object lives.
    KPList<const char*> GetModuleNames(bool onlyInApplication) const;
    int GetModuleCount() const;

    void SetSelectedLocation(const char* dir) { selected_ = dir ? dir : ""; }
    const std::string& GetSelectedLocation() const { return selected_; }

    void SetFoundCallback(intptr_t value, FoundCallback callback);
    void SetProgressCallback(ProgressCallback callback) { progress_ = callback; }
    // Null restores the system clock.
    void SetClock(Clock clock);

    // Walks the start directory for the current module's signature file.
    // Throws TWKEx, before touching the results, when the start directory
    // or the module is not set, or the module is not in the application.
    void Search();
    // Ends a running walk at its next step; the results found so far stay.
    void Stop() { stop_ = true; }
    void ClearResults();

    // Result directories, in the order found, that hold the current module's
    // signature file with a time that passes the current date filter.
    std::vector<std::string> GetResults() const;
    const std::vector<PathInfo>& GetResultEntries() const { return results_; }

    // Whether a file modified at fileTime passes the filter at the moment
    // now, both taken in local time. Unknown filters pass nothing.
    static bool PassesDateFilter(const std::string& filter, time_t fileTime, time_t now);

private:
    struct Module {
        const char* name;
        const char* signature;
        bool inApplication;
    };
    struct Walk;

    const Module* findModule(const std::string& name) const;
    Module* findModule(const std::string& name);
    void found(const std::string& dir, int64_t modified);

    std::vector<Module> modules_;
    std::string module_;
    std::string startDir_;
    std::string selected_;
    std::string dateFilter_;
    std::vector<PathInfo> results_;
    std::unordered_map<std::string, size_t> resultIndex_;  // path -> results_ index
    bool stop_;
    intptr_t callerValue_;
    FoundCallback found_;
    ProgressCallback progress_;
    Clock clock_;
};

#endif
