// The data-path search over real directory trees: what it finds and in what
// order, the date filters at their edges, stopping, and its failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guitoolkit/pathsearch.h"
#include "tests/core/testutil.h"

namespace {

typedef std::vector<std::string> Strings;

// Local times of the tests are those of a zone five hours behind UTC, so
// that a file's UTC date and local date can differ.
class LocalZone {
public:
    // Both the variable and the C library's zone data belong to the whole process, so the object
    // must be alive before any at() call whose result is to be in the test zone.
    LocalZone()
    {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        // In the POSIX notation the number counts hours west of UTC, and with no second zone name
        // there is no summer time to shift a date.
        setenv("TZ", "EST5", 1);
        tzset();
    }
    ~LocalZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Keeps an unset TZ apart from an empty one, so that the destructor removes the variable in
    // the first case and puts the old text back in the second.
    bool had_;
    std::string old_;
};

// Local time of year-month-day hh:00 in the test zone.
time_t at(int year, int month, int day, int hour = 12)
{
    // Zeroed first, because mktime also reads the minutes and seconds, which are not set below.
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so March 2027 is stored as 127 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = 0;
    return mktime(&t);
}

// The time testClock reports. The clock is handed over as a plain function that can carry no
// state, so the value sits here and must be set before the search runs.
time_t gNow;
time_t testClock()
{
    return gNow;
}

void mkdirs(const std::string& path)
{
    // The quotes keep a path with spaces one argument; -p creates missing parents and accepts a
    // directory that is already there.
    std::system(("mkdir -p '" + path + "'").c_str());
}

// The path needs a slash, since the part before the last one is created as the directory. An
// existing file keeps its contents, and a modified of 0 leaves the times alone.
void touch(const std::string& path, time_t modified = 0)
{
    const size_t slash = path.rfind('/');
    mkdirs(path.substr(0, slash));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    close(fd);
    if (modified) {
        // The first entry is the access time, the second the modification time.
        struct timeval tv[2] = {{modified, 0}, {modified, 0}};
        utimes(path.c_str(), tv);
    }
}

Strings relative(const Strings& paths, const std::string& root)
{
    Strings out;
    // Cuts root and the slash after it: with root "/t/p", "/t/p/a/z" becomes "a/z" and "/t/p"
    // itself becomes ".". Root must therefore come without a trailing slash.
    for (const std::string& p : paths)
        out.push_back(p.size() > root.size() ? p.substr(root.size() + 1) : ".");
    return out;
}

PathSearch searchFor(const std::string& module, const std::string& start)
{
    PathSearch s;
    // Search refuses a module that is not marked as in the application, so choosing it with
    // SetModule is not enough.
    s.SetInApplication(module.c_str(), true);
    s.SetModule(module.c_str());
    s.SetStartDirectory(start.c_str());
    return s;
}

// Logs what a search reports, in order. The search holds this object's address as a number and
// this object holds the search's, so neither may move or go away while a search can still run.
struct Recorder {
    Strings found;
    Strings entered;
    // Compared with the number of directories entered so far; -1 never matches, so the search is
    // not stopped.
    int stopAfterEntered = -1;
    PathSearch* search = nullptr;

    static bool onFound(intptr_t value, const std::string& dir)
    {
        reinterpret_cast<Recorder*>(value)->found.push_back(dir);
        return true;
    }
    // Receives the value registered with the found callback, as attach gives none with this one;
    // both functions rely on it being the Recorder.
    static void onProgress(intptr_t value, const std::string& dir)
    {
        Recorder* r = reinterpret_cast<Recorder*>(value);
        r->entered.push_back(dir);
        // The directory is logged before the count is compared, so a limit of 3 stops the search
        // from inside the third call.
        if (static_cast<int>(r->entered.size()) == r->stopAfterEntered)
            r->search->Stop();
    }
    void attach(PathSearch& s)
    {
        search = &s;
        s.SetFoundCallback(reinterpret_cast<intptr_t>(this), onFound);
        s.SetProgressCallback(onProgress);
    }
};

TEST(PathSearch, FindsEachModulesLocationsDepthFirstInNameOrder)
{
    TempDir tmp("pathsearch");
    const std::string root = tmp.path;
    touch(root + "/twkms0.dat");                     // the start directory itself
    touch(root + "/b/twkms0.dat");
    touch(root + "/b/deeper/TwkMs0.DAT");            // any case
    touch(root + "/a/z/twkms0.dat");
    touch(root + "/a/twkms0.dat");
    touch(root + "/a/TWKMS0.DAT");                   // same directory, one location
    touch(root + "/c/msortb.dat");                   // another module
    touch(root + "/c/twkms0.dat.bak");               // not the signature file
    touch(root + "/.hidden/twkms0.dat");             // hidden directory
    touch(root + "/d/.twkms0.dat");                  // hidden name, not the file
    mkdirs(root + "/e/twkms0.dat");                  // a directory of that name
    touch(root + "/e/inside/x");
    // A relative link is resolved from the directory holding it, so from b/deeper this leads back
    // to root.
    symlink("../..", (root + "/b/deeper/up").c_str());                  // loop
    symlink(root.c_str(), (root + "/c/loop").c_str());                  // loop
    mkdirs(root + "/f");
    // Unlike the directory of that name in e, a link to a regular file makes f a location.
    symlink((root + "/b/twkms0.dat").c_str(), (root + "/f/twkms0.dat").c_str());
    symlink("/nonexistent/none", (root + "/g").c_str());                // dangling
    touch(root + "/locked/twkms0.dat");
    chmod((root + "/locked").c_str(), 0);
    // Permission bits do not hold back root, for whom the file in locked is found as well; the
    // expected list has to follow the user running the test.
    const bool lockedReadable = access((root + "/locked").c_str(), R_OK | X_OK) == 0;  // root

    PathSearch s = searchFor("OrvelSort Data Path", root);
    Recorder rec;
    rec.attach(s);
    s.Search();

    // A directory comes after the ones below it, so a/z precedes a and the start directory is
    // last. c, d and e hold no matching file of their own.
    Strings expected = {"a/z", "a", "b/deeper", "b", "f"};
    if (lockedReadable)
        expected.push_back("locked");
    expected.push_back(".");
    EXPECT_EQ(relative(s.GetResults(), root), expected);
    EXPECT_EQ(relative(rec.found, root), expected);
    // Each directory is entered once, loops included; hidden ones never.
    EXPECT_EQ(relative(rec.entered, root),
              (Strings{"a", "a/z", "b", "b/deeper", "c", "d", "e", "e/inside", "e/twkms0.dat",
                       "f", "locked"}));
    ASSERT_EQ(s.GetResultEntries().size(), expected.size());
    // Entry 1 is a, where two spellings of the file name must still count as one module.
    EXPECT_EQ(s.GetResultEntries()[1].modules.size(), 1u);

    // The same search again starts from empty results (the folder still
    // unreadable); another module finds its own file only.
    s.Search();
    EXPECT_EQ(s.GetResultEntries().size(), expected.size());
    EXPECT_EQ(relative(s.GetResults(), root), expected);
    chmod((root + "/locked").c_str(), 0755);
    // The extra slash must not reach the results: a path with a double slash would come out of
    // relative as "/c" instead of "c".
    PathSearch m = searchFor("Mailsort Path", root + "/");
    m.Search();
    EXPECT_EQ(relative(m.GetResults(), root), Strings{"c"});
}

TEST(PathSearch, MissingStartDirectoryFindsNothingWithoutError)
{
    PathSearch s = searchFor("TPG Path", "/nonexistent/start");
    s.Search();
    EXPECT_TRUE(s.GetResults().empty());
}

TEST(PathSearch, StopEndsTheWalkAndKeepsWhatWasFound)
{
    TempDir tmp("pathsearch");
    for (const char* d : {"a", "b", "c", "d"})
        touch(tmp.path + "/" + d + "/ctpg.dat");
    PathSearch s = searchFor("TPG Path", tmp.path);
    Recorder rec;
    rec.attach(s);
    // The third directory is reported before its file is looked at, so c yields no location and d
    // is not entered.
    rec.stopAfterEntered = 3;  // stopped on the way into c
    s.Search();
    EXPECT_EQ(relative(s.GetResults(), tmp.path), (Strings{"a", "b"}));
    EXPECT_EQ(rec.entered.size(), 3u);

    // The next search runs whole again.
    rec.stopAfterEntered = -1;
    s.Search();
    // Only the results are checked here, because the recorder's lists are not cleared and go on
    // growing from the first search.
    EXPECT_EQ(s.GetResults().size(), 4u);
}

TEST(PathSearch, FailuresSayWhatIsWrongAndChangeNothing)
{
    TempDir tmp("pathsearch");
    touch(tmp.path + "/x/vroll");
    PathSearch s = searchFor("Name List Path", tmp.path);
    s.Search();
    // This one location is the state that the failing calls below must leave untouched.
    ASSERT_EQ(s.GetResults().size(), 1u);

    EXPECT_EQ(raisedText([&] { s.SetModule(nullptr); }),
              "PathSearch:Bad value for module name <nil>");
    EXPECT_EQ(raisedText([&] { s.SetModule(""); }), "PathSearch:Bad value for module name <nil>");
    // Module names are matched with their case, unlike the signature file names.
    EXPECT_EQ(raisedText([&] { s.SetModule("name list path"); }),
              "PathSearch:<name list path> is not supported ");
    EXPECT_EQ(raisedText([&] { s.SetDateFilter("Today"); }),
              "PathSearch:<Today> date is not supported ");
    EXPECT_EQ(raisedText([&] { s.SetInApplication("Temp Directory 1", true); }),
              "PathSearch: module <Temp Directory 1> is not supported ");
    // The refused setters have left the earlier module and the default filter in place.
    EXPECT_EQ(s.GetModule(), "Name List Path");
    EXPECT_EQ(s.GetDateFilter(), "All Dates");

    s.SetModule("PIF Path");  // known, but not used by this application
    EXPECT_EQ(raisedText([&] { s.Search(); }),
              "PathSearch: module <PIF Path> is not in the application ");
    // A usable module is put back first, so that the next failure can only come from the missing
    // directory.
    s.SetModule("Name List Path");
    // Clearing the directory is accepted here; it is the search that complains.
    s.SetStartDirectory(nullptr);
    EXPECT_EQ(raisedText([&] { s.Search(); }),
              "PathSearch: directory to begin searching in is not set");
    // Both failed searches stopped before emptying the earlier results.
    EXPECT_EQ(s.GetResults().size(), 1u);
}

TEST(PathSearch, ModuleTableAndDefaults)
{
    PathSearch s;
    EXPECT_EQ(s.GetModuleCount(), 10);
    EXPECT_EQ(s.GetModule(), "TPG Path");
    EXPECT_EQ(s.GetDateFilter(), "All Dates");
    // Given a null buffer, getcwd allocates one of the needed size, which the caller has to free.
    char* cwd = getcwd(nullptr, 0);
    EXPECT_EQ(s.GetStartDirectory(), cwd);
    free(cwd);
    EXPECT_EQ(s.GetModuleNames(true).count(), 0);
    // Marked in the reverse of table order, to show that the names come back in the table's order
    // and not in that of the calls.
    s.SetInApplication("User Defined Status Codes Path", true);
    s.SetInApplication("Mailsort Path", true);
    KPList<const char*> used = s.GetModuleNames(true);
    ASSERT_EQ(used.count(), 2);
    EXPECT_STREQ(used[0], "Mailsort Path");
    EXPECT_STREQ(used[1], "User Defined Status Codes Path");
    // With false the list holds modules not in the application too, so the index is the position
    // in the whole table.
    EXPECT_STREQ(s.GetModuleNames(false)[7], "OrvelSort Data Path");
}

TEST(PathSearch, DateFiltersCountLocalCalendarDays)
{
    // Must precede the table, whose times are worked out by mktime in the zone then in force.
    LocalZone zone;
    // The oldest day still passing is 7 days back for a week (3 January takes 27 December, not
    // 26), the same day of the previous month for a month (15 March takes 15 February, not 14),
    // and the same date a year earlier for a year. Later days of the current year pass, but the
    // same day a year back fails the week and month filters.
    struct Case {
        const char* filter;
        time_t now;
        time_t file;
        bool passes;
    } cases[] = {
        {"Within the past week", at(2027, 1, 3), at(2026, 12, 29), true},
        {"Within the past week", at(2027, 1, 3), at(2026, 12, 27), true},
        {"Within the past week", at(2027, 1, 3), at(2026, 12, 26), false},
        {"Within the past week", at(2027, 1, 3), at(2026, 12, 20), false},
        {"Within the past week", at(2027, 3, 20), at(2027, 3, 13), true},
        {"Within the past week", at(2027, 3, 20), at(2027, 3, 12), false},
        {"Within the past week", at(2027, 3, 20), at(2027, 3, 28), true},   // later this year
        {"Within the past week", at(2027, 3, 20), at(2026, 3, 20), false},
        // 03:00 UTC on 13 March is still 12 March here.
        {"Within the past week", at(2027, 3, 20), at(2027, 3, 12, 22), false},
        {"Within the past month", at(2027, 3, 15), at(2027, 2, 15), true},
        {"Within the past month", at(2027, 3, 15), at(2027, 3, 31), true},
        {"Within the past month", at(2027, 3, 15), at(2027, 2, 14), false},
        {"Within the past month", at(2027, 3, 15), at(2027, 1, 20), false},
        {"Within the past month", at(2027, 1, 10), at(2026, 12, 10), true},
        {"Within the past month", at(2027, 1, 10), at(2026, 12, 9), false},
        {"Within the past month", at(2027, 3, 15), at(2026, 3, 15), false},
        {"Within the past year", at(2027, 3, 15), at(2027, 1, 1, 1), true},
        {"Within the past year", at(2027, 3, 15), at(2026, 3, 15), true},
        {"Within the past year", at(2027, 3, 15), at(2026, 3, 14), false},
        {"Within the past year", at(2027, 3, 15), at(2026, 4, 1), true},
        {"Within the past year", at(2027, 3, 15), at(2025, 12, 31), false},
        {"All Dates", at(2027, 3, 15), at(1990, 1, 1), true},
    };
    for (const Case& c : cases) {
        char when[64];
        // The broken-down times serve only the failure message; the filter is given the raw ones.
        struct tm tf, tn;
        localtime_r(&c.file, &tf);
        localtime_r(&c.now, &tn);
        strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tf);
        EXPECT_EQ(PathSearch::PassesDateFilter(c.filter, c.file, c.now), c.passes)
            << c.filter << ": file " << when << " on " << tn.tm_year + 1900 << "-"
            << tn.tm_mon + 1 << "-" << tn.tm_mday;
    }
}

TEST(PathSearch, ChangingTheDateFilterRefiltersWithoutSearching)
{
    LocalZone zone;
    TempDir tmp("pathsearch");
    gNow = at(2027, 1, 3);
    // Seen from 3 January 2027 the files are 5 days, 29 days and over a year and a half old, so
    // each wider filter lets in one more.
    touch(tmp.path + "/new/udstc.dat", at(2026, 12, 29));
    touch(tmp.path + "/month/udstc.dat", at(2026, 12, 5));
    touch(tmp.path + "/old/udstc.dat", at(2025, 6, 1));
    PathSearch s = searchFor("User Defined Status Codes Path", tmp.path);
    s.SetClock(testClock);
    s.SetDateFilter("Within the past week");
    Recorder rec;
    rec.attach(s);
    s.Search();
    // The callback hears only of locations that pass the filter, yet month and old must be
    // remembered too, since the wider filters below bring them back.
    EXPECT_EQ(relative(rec.found, tmp.path), Strings{"new"});
    EXPECT_EQ(relative(s.GetResults(), tmp.path), Strings{"new"});

    // The files go; the results stay those of the search.
    std::system(("rm -rf '" + tmp.path + "'/*").c_str());
    s.SetDateFilter("Within the past year");
    EXPECT_EQ(relative(s.GetResults(), tmp.path), (Strings{"month", "new"}));
    s.SetDateFilter("All Dates");
    EXPECT_EQ(relative(s.GetResults(), tmp.path), (Strings{"month", "new", "old"}));
    // All Dates is still set, so an empty list now means the locations are gone and not merely
    // filtered out.
    s.ClearResults();
    EXPECT_TRUE(s.GetResults().empty());
}

} // namespace
