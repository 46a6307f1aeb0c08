// The program run as a batch job runs it: the example sort unattended, with
// its output, reports and submission file checked; runs that fail or are
// refused end with a non-zero status and say why in the trace file; the
// CRC guard; the follow-on tool started with its arguments; the example's
// whole chain through the split program and the bag-label model; an
// unattended run never waits for a person, and a signal ends it with the
// reason.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "baglabel/bagfile.h"
#include "baglabel/convert.h"
#include "baglabel/customer.h"
#include "tests/app/demo_order.h"
#include "tests/dataaccess/pgserver.h"
#include "tests/filesizelimit.h"
#include "tests/guitest/ownxserver.h"
#include "tests/leftcommit.h"
#include "tests/sqlitereader.h"
#include "tests/sqlitesource.h"

namespace {

const std::string kExamples = QUORRA_EXAMPLES;

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a shell command writes on its standard output.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            text.append(buf, n);
        pclose(p);
    }
    return text;
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// The records of a delimited file with a header: the value of one field.
std::vector<std::string> Column(const std::string& path, const std::string& field)
{
    std::vector<std::string> lines = demo::Lines(Contents(path));
    std::vector<std::string> values;
    if (lines.empty())
        return values;
    std::vector<std::string> names = demo::Fields(lines[0]);
    size_t at = 0;
    while (at < names.size() && names[at] != field)
        ++at;
    EXPECT_LT(at, names.size()) << field << " in " << path;
    for (size_t i = 1; i < lines.size(); ++i)
        values.push_back(demo::Fields(lines[i]).at(at));
    return values;
}

// Items per selection of a submission file's records (its header left out).
std::map<std::string, long> ZepItems(const std::string& path)
{
    std::map<std::string, long> items;
    std::vector<std::string> lines = demo::Lines(Contents(path));
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f = demo::Fields(lines[i]);
        EXPECT_EQ(f.at(1).front(), '"') << lines[i];
        items[f.at(1).substr(1, f.at(1).size() - 2)] += std::stol(f.at(2));
    }
    return items;
}

long Sum(const std::map<std::string, long>& counts)
{
    long n = 0;
    for (const auto& c : counts)
        n += c.second;
    return n;
}

// The running total (columns 39-47) of a production file's last line.
long LastTotal(const std::string& path)
{
    std::vector<std::string> lines = demo::Lines(Contents(path));
    return lines.empty() ? 0 : std::stol(lines.back().substr(38, 9));
}

// The files the example run writes into its report folder.
const char* const kRunFiles[] = {"DEMO.zep", "BDEMO.bag", "DEMO.prd", "DEMODemo SortManifest.txt",
                                 "DEMODemo SortLine Listing.txt"};

// Those files of a folder with their bytes ("<none>" for one that is not
// there).
std::map<std::string, std::string> RunFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const char* name : kRunFiles)
        files[name] = Exists(folder + "/" + name) ? Contents(folder + "/" + name) : "<none>";
    return files;
}

// A normal user's two folders of a group's (set-group-ID), p/job holding
// the table and p/rep the reports, with a run's files in them (kept in
// p.before); then a second run's, which changes every file, its renames
// counted by strace: what each folder then holds, and its commit's first
// and last rename.
struct TwoFolders {
    std::string p, job, rep;
    std::vector<std::string> args;   // the run, started in p/job
    std::string jobAfter, repAfter;  // MD5s (SetMd5s) after the second run
    std::pair<int, int> commit;
    std::string calls;               // its renames, as strace saw them
};

class RunE2E : public ::testing::Test {
protected:
    // The runs start one after another, each the display's only client: on
    // a shared server that resets when its last client goes, a run started
    // as the one before ended could find no display and end with the same
    // status as a failed run. They get a server of their own that never
    // resets.
    static void SetUpTestSuite() { xserver_ = guitest::StartOwnXServer(); }
    static void TearDownTestSuite()
    {
        guitest::StopOwnXServer(xserver_);
        xserver_ = -1;
    }

    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(QUORRA_TEST_DIR) + "/" + info->name();
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/config' '" + dir + "/tmp'").c_str()), 0);
        Write(dir + "/customers.csv", Contents(kExamples + "/customers.csv"));
        // The example's tables named by full paths, as the operator's
        // setups name them: the reports go beside the output by default.
        std::string setup = Replaced(Contents(kExamples + "/demo.twk"), "Path=customers.csv",
                                     "Path=" + dir + "/customers.csv");
        Write(dir + "/demo.twk", Replaced(setup, "Path=sorted.csv", "Path=" + dir + "/sorted.csv"));
    }

    // Runs quorrasort in the test's folder; its exit status.
    int Run(std::vector<std::string> args, const std::string& path = "/usr/bin:/bin")
    {
        return Finish(Start(std::move(args), path));
    }
    // A run's exit status and the seconds it took.
    std::pair<int, double> TimedRun(std::vector<std::string> args)
    {
        const auto start = std::chrono::steady_clock::now();
        int status = Run(std::move(args));
        return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    // Starts quorrasort in the test's folder, its files limited to
    // fileSize bytes (a full disk). Standard error then goes through a pipe,
    // which no limit stops; Finish puts it in stderr.txt.
    pid_t Start(std::vector<std::string> args, const std::string& path = "/usr/bin:/bin",
                rlim_t fileSize = RLIM_INFINITY)
    {
        // What an earlier run traced is never taken for this run's.
        if (!keepTrace)
            ::unlink(((cwd.empty() ? dir : cwd) + "/quorrasort.log").c_str());
        int errPipe[2] = {-1, -1};
        if (fileSize != RLIM_INFINITY && pipe(errPipe) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir((cwd.empty() ? dir : cwd).c_str()) != 0)
                _exit(126);
            if (errPipe[1] >= 0) {
                dup2(errPipe[1], 2);
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit{fileSize, fileSize};
                setrlimit(RLIMIT_FSIZE, &limit);
            } else {
                FILE* f = freopen((dir + "/stderr.txt").c_str(), "w", stderr);
                (void)f;
            }
            if (!stdoutFile.empty()) {
                FILE* f = freopen(stdoutFile.c_str(), "w", stdout);
                (void)f;
            }
            setenv("PATH", path.c_str(), 1);
            if (noLocale)
                for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE"})
                    unsetenv(name);
            setenv("XDG_CONFIG_HOME", (dir + (runAs != 0 ? "/config" + std::to_string(runAs) : "/config")).c_str(),
                   1);
            if (runAs != 0) {
                gid_t group = runGroup;
                umask(077);
                if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(runAs) != 0)
                    _exit(126);
            }
            // The desktop's own files (the recent files list among them).
            setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
            setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
            std::vector<char*> argv;
            for (std::string& w : wrapper)
                argv.push_back(&w[0]);
            argv.push_back(const_cast<char*>(program));
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (errPipe[1] >= 0)
            close(errPipe[1]);
        errPipe_ = errPipe[0];
        return pid;
    }

    // The exit status; a program still going after five minutes, far
    // longer than any of these runs takes on a busy machine, waits for a
    // person, is killed and gives -1.
    int Finish(pid_t pid)
    {
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
            if (waited >= 300000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (errPipe_ >= 0) {
            std::string text;
            char buf[4096];
            for (ssize_t n; (n = read(errPipe_, buf, sizeof buf)) > 0;)
                text.append(buf, static_cast<size_t>(n));
            close(errPipe_);
            errPipe_ = -1;
            Write(dir + "/stderr.txt", text);
        }
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // All an unattended run of demo.twk that went through traces: that the
    // next mailing segment was not kept in the setup file.
    std::string SegmentNote() const
    {
        return "QuorraSort:\r\n    This run used mailing segment 01. The next segment, 02, was not saved into the "
               "setup file " + dir + "/demo.twk: a later run of that file uses 01 again unless it is saved.\r\n\r\n";
    }

    // The plug-in's tool, the split program, is found where the build put
    // it, as the demo's settings say.
    void FindSplitBesideTheRun()
    {
        std::string tools = ZEPSPLIT;
        tools.erase(tools.rfind('/'));
        std::system(("mkdir -p '" + dir + "/config/quorra'").c_str());
        Write(dir + "/config/quorra/registry.txt", "[Software\\Quorra\\Demo]\n\"ToolDir\" = \"" + tools + "\"\n");
    }

    std::vector<std::string> Unattended(const std::string& plugin, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"--nosplash", "-a", "-d", "-f", plugin};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("demo.twk");
        return args;
    }

    // A copy of the demo plug-in with one piece of it replaced, beside the
    // example sort data.
    std::string Plugin(const std::string& from, const std::string& to, const std::string& name = "demo.def")
    {
        std::string path = dir + "/plugin/" + name;
        std::system(("mkdir -p '" + dir + "/plugin' && ln -sfn '" + kExamples + "/db' '" + dir + "/plugin/db'").c_str());
        Write(path, Replaced(Contents(kExamples + "/demo.def"), from, to));
        return path;
    }

    // Names in a folder, leaving out the given ones.
    std::vector<std::string> Listing(const std::string& folder, std::vector<std::string> besides = {})
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            std::string name = e.path().filename().string();
            if (std::find(besides.begin(), besides.end(), name) == besides.end())
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The SQLite driver as the data source "QuorraLite" of the test's own;
    // the environment is as it was once the test ends.
    void UseSqliteSource()
    {
        std::string drivers = dir + "/odbc";
        ASSERT_EQ(std::system(("mkdir -p '" + drivers + "'").c_str()), 0);
        ASSERT_TRUE(sqlite_.Use(drivers));
    }
    // The setup's output table as a table of that source, in the SQLite
    // database `database` (with the key such tables need).
    std::string SqliteOutput(const std::string& setup, const std::string& database)
    {
        return SourceOutput(setup, "DSN=QuorraLite;Database=" + database);
    }
    // The setup's output table as a table of the data source `connect`.
    std::string SourceOutput(std::string setup, const std::string& connect)
    {
        setup = Replaced(setup, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv",
                         "Type=ODBC Database\r\nNominated=0\r\nPath=" + connect);
        return Replaced(setup, "Field_0=1,8,5,0,ID", "Field_0=1,8,5,3072,ID");
    }

    // What the SQLite database holds, as SQL text (read by SQLite itself),
    // but for the program's own record of the run that wrote it last.
    std::string SqliteDump(const std::string& database)
    {
        return Output("python3 -c 'import sqlite3,sys; print(\"\\n\".join(l for l in "
                      "sqlite3.connect(sys.argv[1]).iterdump() if \"quorra$runs\" not in l))' '" +
                      database + "'");
    }

    std::string Trace() { return Contents(dir + "/quorrasort.log"); }
    std::string Stderr() { return Contents(dir + "/stderr.txt"); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // The output database and the files the example run writes beside it,
    // with their bytes: the run's whole set.
    std::map<std::string, std::string> Set()
    {
        std::map<std::string, std::string> set = RunFiles(dir);
        set["sorted.csv"] = Exists(Path("sorted.csv")) ? Contents(Path("sorted.csv")) : "<none>";
        return set;
    }
    void PutSet(const std::map<std::string, std::string>& set)
    {
        for (const auto& f : set)
            f.second == "<none>" ? (void)::unlink(Path(f.first).c_str()) : Write(Path(f.first), f.second);
    }
    // The private folders of runs left in the test's folder.
    std::vector<std::string> LeftFolders()
    {
        std::vector<std::string> left;
        for (const std::string& name : Listing(dir))
            if (name.rfind(".quorra-run.", 0) == 0 || name.rfind(".sorted.csv.", 0) == 0)
                left.push_back(name);
        return left;
    }

    // A run of the example that goes through, its unlinks traced: its
    // journal's removal, counted among the unlinks of the process that
    // made it (0: none).
    int JournalRemovedAt()
    {
        wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=unlink", "-o", Path("unlinks.txt")};
        EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
        wrapper.clear();
        std::istringstream lines(Contents(Path("unlinks.txt")));
        std::map<std::string, int> counts;
        for (std::string line; std::getline(lines, line);) {
            std::string pid = line.substr(0, line.find(' '));
            if (line.find("unlink(") == std::string::npos)
                continue;
            ++counts[pid];
            if (line.find("/#quorra-journal\")") != std::string::npos)
                return counts[pid];
        }
        ADD_FAILURE() << Contents(Path("unlinks.txt"));
        return 0;
    }
    // Whether a run left its journal in the test's folder.
    bool JournalLeft()
    {
        bool journal = false;
        for (const std::string& left : LeftFolders())
            journal = journal || Exists(Path(left) + "/#quorra-journal");
        return journal;
    }

    std::string dir;
    int errPipe_ = -1;
    // The program Start starts.
    const char* program = QUORRASORT;
    // A program the run is started under (strace), with its arguments.
    std::vector<std::string> wrapper;
    // Where the program's standard output goes (the test's own when empty).
    std::string stdoutFile;
    // The folder the run starts in (the test's own when empty), and whether
    // the trace there is left as it is for the run.
    std::string cwd;
    bool keepTrace = false;
    // The user and group the program runs as (root's own when 0), umask
    // 077, with settings of that user's own.
    uid_t runAs = 0;
    gid_t runGroup = 0;
    // The run starts with no locale set (no LANG, no LC_ variable), as under
    // cron or a login that sets none.
    bool noLocale = false;

    // A copy of the example plug-in that, its files written, waits until
    // tmp/go is there; WaitBusy waits until it does.
    std::string Pausing()
    {
        return Plugin("  write_operator_files()\n  return 0\n",
                      "  write_operator_files()\n  closefile(openfile(\"" + Path("tmp/busy") + "\", \"w\"))\n"
                      "  local h = openfile(\"" + Path("tmp/go") + "\", \"r\")\n"
                      "  while not h do h = openfile(\"" + Path("tmp/go") + "\", \"r\") end\n"
                      "  closefile(h)\n  return 0\n",
                      "pausing.def");
    }
    bool WaitBusy()
    {
        for (int waited = 0; !Exists(Path("tmp/busy")) && waited < 60000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Exists(Path("tmp/busy"));
    }
    static pid_t xserver_;
    // Makes the two folders and runs both runs as user 4341 of group 4242,
    // who runs what the test runs next.
    void SetUpTwoFolders(TwoFolders& t);
    // Runs the program stopped (SIGSTOP) at its `n`th call of `calls`
    // ("rename", "renameat,renameat2"), runs the shell's `command` then
    // (another user's mv), and lets it go on: its exit status.
    int RunStoppedFor(const std::vector<std::string>& args, const std::string& calls, int n,
                      const std::string& command);

private:
    SqliteSource sqlite_;
};

pid_t RunE2E::xserver_ = -1;

} // namespace

// The output database holds every customer once, in the order the sort
// data gives, with the customer's own values; the reports and the
// submission file are where the naming rule puts them for each combination
// of the report options.
TEST_F(RunE2E, ExampleRunsUnattendedIntoTheOutputDatabaseAndReports)
{
    ASSERT_EQ(std::system(("mkdir '" + dir + "/rep'").c_str()), 0);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir + "/rep"})), 0) << Trace();
    std::vector<std::string> input = demo::Lines(Contents(dir + "/customers.csv"));
    std::vector<demo::Expected> expected = demo::Order(Contents(dir + "/customers.csv"), kExamples + "/db");
    std::vector<std::string> out = demo::Lines(Contents(dir + "/sorted.csv"));
    ASSERT_EQ(out.size(), expected.size() + 1);
    EXPECT_EQ(out[0], "ID,Name,Address 1,Town,Postcode,Selection,Bag,Barcode,Status,Sortation");
    for (size_t i = 0; i < expected.size(); ++i) {
        std::vector<std::string> row = demo::Fields(out[i + 1]);
        ASSERT_EQ(row.at(0), std::to_string(expected[i].record)) << "record " << i + 1;
        EXPECT_EQ(row.at(5), expected[i].selection);
        EXPECT_EQ(out[i + 1].substr(row[0].size() + 1).rfind(input[static_cast<size_t>(expected[i].record)], 0), 0u);
    }
    // The setup was loaded and run, not changed: nothing asks to save it,
    // and the trace says once that the next mailing segment is not in it.
    EXPECT_EQ(Trace(), SegmentNote());
    // The program's own recent files name the setup; the desktop's list of
    // recent files, which no person at the desktop opened, is left alone.
    EXPECT_NE(Contents(dir + "/config/quorra/registry.txt").find(dir + "/demo.twk"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/data/recently-used.xbel"));

    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> files;   // relative to the test's folder
    } cases[] = {
        {{}, {"DEMO.zep", "DEMODemo SortManifest.txt", "DEMODemo SortLine Listing.txt"}},
        {{"--reportdir", "rep", "--reportprefix", "J7-"},
         {"rep/DEMO.zep", "rep/J7-DEMODemo SortManifest.txt", "rep/J7-DEMODemo SortLine Listing.txt"}},
        {{"--reportdir", "rep", "-r", "plan.txt", "-l", "lines.txt"}, {"rep/DEMO.zep", "plan.txt", "lines.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no options" : c.options[1]);
        std::system(("rm -rf '" + dir + "/rep' '" + dir + "'/*.txt '" + dir + "'/*.zep && mkdir '" + dir + "/rep'").c_str());
        std::vector<std::string> options;
        for (const std::string& o : c.options)
            options.push_back(o == "rep" || o.find(".txt") != std::string::npos ? dir + "/" + o : o);
        ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", options)), 0) << Trace();
        for (const std::string& f : c.files)
            EXPECT_TRUE(Exists(dir + "/" + f)) << f;
    }
    EXPECT_NE(Contents(dir + "/plan.txt").find("Demo Sort Manifest"), std::string::npos);
    EXPECT_NE(Contents(dir + "/lines.txt").find("Demo Sort Line Listing"), std::string::npos);
    EXPECT_EQ(Contents(dir + "/rep/DEMO.zep").rfind("H,DEMO01,3000,", 0), 0u);
}

// A plug-in that fails while sorting, a record changed between reading and
// writing, and a setup from another version all end an unattended job with
// a non-zero status, with -k as with -d, and the reason in the trace.
// Customers added to the CR LF example on other systems, with LF and lone
// CR line ends and a quoted value holding a line end, are each read as a
// record of their own and reach the output whole.
TEST_F(RunE2E, CustomersAddedWithOtherLineEndsAreReadWhole)
{
    Write(dir + "/customers.csv", Contents(kExamples + "/customers.csv") +
                                      "Ann Lee,1 Mill Lane,LEEDS,LS1 4AP\nTom Ray,2 Hill Road,YORK,YO1 7HH\n"
                                      "\"Jo\r\nSmith\",4 Top Road,BATH,BA1 1AA\rEd Cole,5 End Road,BURY,BL9 0AA\n");
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    std::string out = Contents(dir + "/sorted.csv");
    EXPECT_EQ(demo::Lines(out).size(), 1u + 3000 + 4 + 1) << "the quoted value's line end stays in it";
    for (const char* added : {",Ann Lee,1 Mill Lane,LEEDS,LS1 4AP,", ",Tom Ray,2 Hill Road,YORK,YO1 7HH,",
                              ",\"Jo\r\nSmith\",4 Top Road,BATH,BA1 1AA,", ",Ed Cole,5 End Road,BURY,BL9 0AA,"})
        EXPECT_NE(out.find(added), std::string::npos) << added;
}

// A customer file saved as a spreadsheet's "CSV UTF-8" (a byte-order mark
// before its header) is read with its header's own names, and the run says
// the file is UTF-8; a "Map_" line that names a field the input lacks is
// skipped as before, and the log says which line, why, and which output
// field stays empty.
TEST_F(RunE2E, AByteOrderMarkIsNoPartOfANameAndASkippedMapLineIsTold)
{
    Write(dir + "/customers.csv", "\xEF\xBB\xBF" + Contents(kExamples + "/customers.csv"));
    // The output's Town, misspelt.
    Write(dir + "/demo.twk", Replaced(Contents(dir + "/demo.twk"), "Map_3=2,Town", "Map_3=2,Twon"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    std::vector<std::string> names = Column(dir + "/sorted.csv", "Name");
    ASSERT_EQ(names.size(), 3000u);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 0);
    std::vector<std::string> towns = Column(dir + "/sorted.csv", "Town");
    EXPECT_EQ(std::count(towns.begin(), towns.end(), std::string()), 3000);
    std::string trace = Trace();
    EXPECT_NE(trace.find("The input database " + dir + "/customers.csv starts with a UTF-8 byte-order mark: its "
                         "texts are UTF-8, and this program reads every text as Windows-1252 bytes."),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("tail -c +4 FILE | iconv -f UTF-8 -t WINDOWS-1252 > NEWFILE"), std::string::npos) << trace;
    EXPECT_NE(trace.find("The setup line Map_3=2,Twon in [DAT_2] was skipped: the table customers has no field "
                         "'Twon' (its fields: 'Name', 'Address 1', 'Town', 'Postcode'). The output field Town "
                         "stays empty."),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("\xEF\xBB\xBF"), std::string::npos) << trace;
}

TEST_F(RunE2E, FailedAndRefusedRunsExitNonZeroWithTheReasonTraced)
{
    std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n");
    for (const char* end : {"-d", "-k"}) {
        SCOPED_TRACE(end);
        std::vector<std::string> args{"--nosplash", "-a", end, "-f", failing, "demo.twk"};
        EXPECT_EQ(Run(args), 255);
        EXPECT_NE(Trace().find("no sort today"), std::string::npos) << Trace();
        EXPECT_NE(Stderr().find("no sort today"), std::string::npos) << Stderr();
    }

    // The plug-in edits the customer file while it sorts: the record comes
    // back with the checksum of what was read, and the write stops there.
    std::string editing = Plugin("  remove(work_file)\n",
                                 "  remove(work_file)\n"
                                 "  local h = openfile(\"" + dir + "/customers.csv\", \"r+\")\n"
                                 "  seek(h, \"set\", 30)\n  write(h, \"X\")\n  closefile(h)\n");
    // Its reports go elsewhere: in the report folder the edit would be one
    // of the run's own files, put in place only once the run went through.
    std::system(("mkdir -p '" + dir + "/rep'").c_str());
    EXPECT_EQ(Run(Unattended(editing, {"--reportdir", dir + "/rep"})), 255);
    EXPECT_NE(Trace().find("CRC ERROR:Record ID '1' (CRC1 "), std::string::npos) << Trace();
    Write(dir + "/customers.csv", Contents(kExamples + "/customers.csv"));

    Write(dir + "/demo.twk", Replaced(Contents(dir + "/demo.twk"), "Setup Version=3.116.9", "Setup Version=3.115.0"));
    for (const char* end : {"-d", "-k"}) {
        SCOPED_TRACE(end);
        std::vector<std::string> args{"--nosplash", "-a", end, "-f", kExamples + "/demo.def", "demo.twk"};
        EXPECT_EQ(Run(args), 255);
        EXPECT_NE(Trace().find("QuorraSort - Please Check The Setting And Resave The Setup:"), std::string::npos)
            << Trace();
        EXPECT_NE(Trace().find("Return: Stop Run"), std::string::npos) << Trace();
        EXPECT_LE(demo::Lines(Contents(dir + "/sorted.csv")).size(), 1u);
    }
}

// Two output fields a Paradox output keeps under one name ("Address 1" and
// "Address 2"): an unattended run is refused in words, naming the name,
// with exit status 255, and nothing is written into the output's folder.
TEST_F(RunE2E, TwoOutputFieldsOfOneParadoxNameRefuseTheRunInWords)
{
    std::string setup = Contents(dir + "/demo.twk");
    setup = Replaced(setup, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv\r\n",
                     "Type=Paradox Database\r\nNominated=0\r\nPath=" + dir + "/px\r\n");
    setup = Replaced(setup, "Field_3=89,30,5,0,Town\r\n", "Field_3=89,30,5,0,Address 2\r\n");
    Write(dir + "/clash.twk", setup);
    std::system(("mkdir -p '" + dir + "/px'").c_str());
    std::vector<std::string> args{"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", "clash.twk"};
    EXPECT_EQ(Run(args), 255);
    const std::string said = "Two output fields are both named 'Address' in a Paradox Database table";
    EXPECT_NE(Trace().find(said), std::string::npos) << Trace();
    EXPECT_NE(Stderr().find(said), std::string::npos) << Stderr();
    EXPECT_EQ(Trace().find("AddInternal"), std::string::npos) << Trace();
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/px"));
}

// The follow-on tool is found through the settings value the plug-in names
// and started with the output database, its delimiter and the submission
// file, unattended; a tool that fails fails the run, and a signal that comes
// while it runs ends the program once the tool has ended.
TEST_F(RunE2E, ToolRunStartsTheSplitProgramWithItsArguments)
{
    std::string tools = dir + "/tools";
    std::system(("mkdir -p '" + tools + "' '" + dir + "/config/quorra'").c_str());
    Write(tools + "/zepsplit", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir + "/args.txt'\n");
    ::chmod((tools + "/zepsplit").c_str(), 0755);
    Write(dir + "/config/quorra/registry.txt",
          "[Software\\Quorra\\Demo]\n\"ToolDir\" = \"" + tools + "//\"\n");
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "--autoruntool", "QuorraSplit"})), 0)
        << Trace();
    EXPECT_EQ(demo::Lines(Contents(dir + "/args.txt")),
              (std::vector<std::string>{"-o", dir + "/sorted.csv", "-d", ",", "-t", dir + "/DEMO.zep", "-b",
                                        dir + "/BDEMO.bag", "-p", dir + "/DEMO.prd", "-q", "0", "-a", "-i"}));

    // A tool that fails: its own reason follows the run's message.
    Write(tools + "/zepsplit", "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "--autoruntool", "QuorraSplit"})), 255);
    std::string trace = Trace();
    size_t at = trace.find("Error running tool.");
    ASSERT_NE(at, std::string::npos) << trace << Stderr();
    EXPECT_NE(trace.find(tools + "/zepsplit ended with status 3", at), std::string::npos) << trace;
    EXPECT_NE(Stderr().find(tools + "/zepsplit ended with status 3"), std::string::npos) << Stderr();
    // It says where the split's own messages are, the unattended split's
    // trace beside the sorting program's.
    EXPECT_NE(trace.find("(its messages are in zepsplit.log in the folder QuorraSort was started from)", at),
              std::string::npos)
        << trace;

    // SIGTERM while the tool runs, after the run went through: the files
    // stay put in place, the tool ends its work, and the program then ends
    // as an ended run, saying that the run went through first.
    Write(tools + "/zepsplit", "#!/bin/sh\nkill -TERM $PPID\nsleep 1\n");
    ::unlink(Path("DEMO.zep").c_str());
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "--autoruntool", "QuorraSplit"})), 255);
    EXPECT_NE(Trace().find("The run went through; then the signal SIGTERM ended the program."), std::string::npos)
        << Trace();
    EXPECT_TRUE(Exists(Path("DEMO.zep")));

    // Fresh settings, no ToolDir: the split program installed beside the
    // sorting program is the one the tool starts.
    Write(dir + "/config/quorra/registry.txt", "");
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "--autoruntool", "QuorraSplit"})), 0)
        << Trace() << Stderr();
    EXPECT_GT(demo::Lines(Contents(dir + "/Direct_sorted.csv")).size(), 1u);
}

// A run that ends by itself starts no more of the window system than its
// windows need: no GL library is loaded (the dynamic loader's own account of
// every process of the run), no session bus is started for accessibility
// tools, and the tool it starts gets the environment the run was given (no
// theme named for the run's own plain look), a GL setting given to it kept.
TEST_F(RunE2E, AnUnattendedRunStartsNoGlNorAccessibilityBridge)
{
    std::string tools = dir + "/tools";
    std::system(("mkdir -p '" + tools + "' '" + dir + "/config/quorra' '" + dir + "/ld'").c_str());
    Write(tools + "/zepsplit", "#!/bin/sh\nenv > '" + dir + "/env.txt'\n");
    ::chmod((tools + "/zepsplit").c_str(), 0755);
    Write(dir + "/config/quorra/registry.txt",
          "[Software\\Quorra\\Demo]\n\"ToolDir\" = \"" + tools + "//\"\n");
    auto loaded = [&] {
        std::string all;
        for (auto& e : std::filesystem::directory_iterator(dir + "/ld"))
            all += Contents(e.path().string());
        std::filesystem::remove_all(dir + "/ld");
        std::filesystem::create_directory(dir + "/ld");
        return all;
    };
    ::setenv("LD_DEBUG", "files", 1);
    ::setenv("LD_DEBUG_OUTPUT", (dir + "/ld/run").c_str(), 1);
    int status = Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "--autoruntool", "QuorraSplit"}));
    ::unsetenv("LD_DEBUG");
    ::unsetenv("LD_DEBUG_OUTPUT");
    ASSERT_EQ(status, 0) << Trace();
    std::string libraries = loaded();
    EXPECT_NE(libraries.find("libgtk-3.so"), std::string::npos) << "no account of the loader";
    EXPECT_EQ(libraries.find("libGL"), std::string::npos);
    EXPECT_EQ(libraries.find("libEGL"), std::string::npos);
    EXPECT_EQ(libraries.find("dbus-launch"), std::string::npos);
    std::string env = Contents(dir + "/env.txt");
    EXPECT_EQ(env.find("GDK_GL="), std::string::npos) << env;
    EXPECT_EQ(env.find("NO_AT_BRIDGE="), std::string::npos) << env;
    EXPECT_EQ(env.find("GTK_THEME="), std::string::npos) << env;

    ::setenv("GDK_GL", "always", 1);
    status = Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "--autoruntool", "QuorraSplit"}));
    ::unsetenv("GDK_GL");
    ASSERT_EQ(status, 0) << Trace();
    EXPECT_NE(Contents(dir + "/env.txt").find("GDK_GL=always"), std::string::npos);
}

// The program changes its environment (its start's settings, the
// toolkit's own) only while no other of its threads reads it: a change then
// can move the list that thread walks, and the process dies (the fonts'
// thread, reading its configuration, did under load). With every read on
// another thread drawn out, so that a change made meanwhile is caught, a
// run makes none.
TEST_F(RunE2E, TheEnvironmentIsChangedOnlyWhileNoOtherThreadReadsIt)
{
    const std::string changes = Path("env-changes.txt");
    wrapper = {"/usr/bin/env", "LD_PRELOAD=" ENV_WATCH, "QUORRA_ENV_WATCH=" + changes};
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    wrapper.clear();
    EXPECT_FALSE(Exists(changes)) << Contents(changes);
    EXPECT_NE(Trace().find("mailing segment 01"), std::string::npos) << Trace();
}

// Files of the run that cannot be written fail it, naming the file and the
// system's reason: a report folder that does not exist or is no folder
// (refused before the run), the plug-in's submission file on a full disk,
// and a report whose name a folder takes. Each leaves the previous run's
// output database as it was, and nothing beside it.
TEST_F(RunE2E, FilesThatCannotBeWrittenFailTheRunNamingThem)
{
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const std::string previous = Contents(dir + "/sorted.csv");
    ASSERT_GT(demo::Lines(previous).size(), 3000u);
    const std::vector<std::string> files = Listing(dir, {"quorrasort.log", "stderr.txt"});

    std::system(("mkdir -p '" + dir + "/full' '" + dir + "/taken/DEMODemo SortManifest.txt'").c_str());
    ASSERT_EQ(symlink("/dev/full", (dir + "/full/DEMO.zep").c_str()), 0);
    Write(dir + "/afile", "");
    const struct {
        const char* folder;
        std::string says;
    } cases[] = {
        {"nosuchdir", "The report folder '" + dir + "/nosuchdir' cannot take the run's files: No such file or directory"},
        {"afile", "The report folder '" + dir + "/afile' cannot take the run's files: Not a directory"},
        {"full", "Unable to write '" + dir + "/full/DEMO.zep': No space left on device"},
        {"taken", "'Manifest' status '-6' to '" + dir + "/taken/DEMODemo SortManifest.txt'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir + "/" + c.folder})), 255);
        EXPECT_NE(Trace().find(c.says), std::string::npos) << Trace();
        EXPECT_TRUE(Contents(dir + "/sorted.csv") == previous) << "the previous output changed";
        EXPECT_EQ(Listing(dir, {"quorrasort.log", "stderr.txt", "full", "taken", "afile"}), files);
    }
    // The other report was made too, but goes with the run that failed.
    EXPECT_FALSE(Exists(dir + "/taken/DEMODemo SortLine Listing.txt"));
}

// In a folder others may write: a trace file that is a hard link to a file
// elsewhere leaves that file as it was and the run traces into a new one;
// another user's symbolic link at an output's name or a report's (to a file
// only root may write) fails the run naming it, and the file it names keeps its
// bytes. (The link is another user's through lchown to an id nobody has,
// which needs root.)
TEST_F(RunE2E, LinksOthersPutAtTheRunsNamesTakeNothing)
{
    std::system(("mkdir -p '" + dir + "/safe' && chmod 1777 '" + dir + "'").c_str());
    const std::string other = dir + "/safe/other";
    Write(other, "another file");
    ASSERT_EQ(::link(other.c_str(), (dir + "/quorrasort.log").c_str()), 0);
    keepTrace = true;
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    EXPECT_EQ(Contents(other), "another file");
    EXPECT_NE(Trace().find("mailing segment 01"), std::string::npos) << Trace();
    keepTrace = false;

    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root to make";
    const std::string secret = dir + "/safe/secret";
    Write(secret, "root only");
    ::chmod(secret.c_str(), 0600);
    for (const char* name : {"DEMO.zep", "sorted.csv", "DEMODemo SortManifest.txt"}) {
        SCOPED_TRACE(name);
        const std::string link = dir + "/" + name;
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), 12345, 12345), 0);
        EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
        EXPECT_NE(Trace().find(name), std::string::npos) << Trace();
        EXPECT_NE(Trace().find("Permission denied (it is a symbolic link of user uid 12345, which is not followed)"),
                  std::string::npos)
            << Trace();
        EXPECT_EQ(Trace().find("No such file or directory"), std::string::npos) << Trace();
        EXPECT_EQ(Contents(secret), "root only");
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        ::unlink(link.c_str());
    }
}

// Two users of one group share the job folder (set-group-ID). What user B
// puts at the hidden lock name of A's output table, or at the name of A's
// submission file or table (a FIFO that B reads), ends A's next run (umask
// 077) within seconds, the trace saying what is there and whose: the table
// is not written without its lock, and B's pipe gets none of A's bytes. A's
// own FIFO at the table's name is refused too, with the reason, as a
// table's writer reads back what it wrote. A's earlier files stay as they
// were.
TEST_F(RunE2E, WhatAnotherUserPutsAtTheRunsNamesEndsTheRunAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    const uid_t userA = 4331, userB = 4332;
    runAs = userA;
    runGroup = 4242;
    ASSERT_EQ(std::system(("chgrp -R 4242 '" + dir + "' && chmod 02775 '" + dir + "' && chmod 1777 '" + dir +
                           "/tmp' && mkdir -m 700 '" + dir + "/config4331' && chown 4331 '" + dir + "/config4331'")
                              .c_str()),
              0);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace() << Stderr();
    const auto before = Set();
    const struct {
        const char* name;
        const char* at;
        bool fifo;          // else a symbolic link
        std::string says;
        uid_t owner;
    } cases[] = {
        {"a FIFO at the lock's name", ".sorted.csv.lock", true,
         "its lock file '" + dir + "/.sorted.csv.lock' is a FIFO (named pipe) of user uid 4332", userB},
        {"a link at the lock's name", ".sorted.csv.lock", false,
         "its lock file '" + dir + "/.sorted.csv.lock' is a symbolic link of user uid 4332", userB},
        {"a FIFO at the submission file's name, with a reader", "DEMO.zep", true,
         "Permission denied (it is a FIFO (named pipe) of user uid 4332, which is not written)", userB},
        {"a FIFO at the table's name, with a reader", "sorted.csv", true,
         "The table '" + dir + "/sorted.csv' is not written: Permission denied (it is a FIFO (named pipe) of user "
         "uid 4332, which is not written)", userB},
        // A table's writer goes back into what it wrote: no pipe takes it.
        {"A's own FIFO at the table's name, with a reader", "sorted.csv", true,
         "The table '" + dir + "/sorted.csv' is not written: it is a FIFO (named pipe) of this user, which an output "
         "table is not written into", userA},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string name = Path(k.at);
        ::unlink(name.c_str());
        ASSERT_EQ(k.fifo ? ::mkfifo(name.c_str(), 0666) : ::symlink(Path("customers.csv").c_str(), name.c_str()), 0);
        ASSERT_EQ(::lchown(name.c_str(), k.owner, runGroup), 0);
        // B's reader is this process: what it gets is what went into the pipe.
        int reader = k.fifo ? ::open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const std::pair<int, double> run = TimedRun(Unattended(kExamples + "/demo.def"));
        EXPECT_EQ(run.first, 255) << Trace();
        EXPECT_LT(run.second, 30.0);
        EXPECT_NE(Trace().find(k.says), std::string::npos) << Trace();
        char buf[64];
        EXPECT_LE(reader >= 0 ? ::read(reader, buf, sizeof buf) : 0, 0);
        if (reader >= 0)
            ::close(reader);
        ::unlink(name.c_str());
        if (std::string(k.at) != ".sorted.csv.lock")
            Write(name, before.at(k.at));
        EXPECT_EQ(Set(), before);
    }
}

// What another user (B, of the same group) left at the lock's name of A's
// output table before A's run, the table not there yet: a file A may not
// open, one that holds data, one B holds, a second name of B's file, is
// refused at once, naming it and whose, and no table is written; B's empty
// lock file that A may open and nobody holds is A's lock while the run
// writes, held when the table goes in place and opened once, not at every
// record. B's file stays as it was in every case.
TEST_F(RunE2E, AnotherUsersFileAtTheLocksNameIsRefusedOrLeftAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    const uid_t userA = 4351, userB = 4352;
    const gid_t group = 4242;
    runAs = userA;
    runGroup = group;
    ASSERT_EQ(std::system(("chgrp -R 4242 '" + dir + "' && chmod 02775 '" + dir + "' && chmod 1777 '" + dir +
                           "/tmp' && mkdir -m 700 '" + dir + "/config4351' && chown 4351 '" + dir + "/config4351'")
                              .c_str()),
              0);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace() << Stderr();
    const std::string table = Contents(Path("sorted.csv"));
    const std::string lock = Path(".sorted.csv.lock"), theirs = Path("B's file");
    const std::string data(38, 'b');
    const std::string cannotOpen = "its lock file '" + lock + "' is a file of user uid 4352 (mode 0600) that this "
                                   "user may not open (Permission denied)";
    const std::string holdsData = "its lock file '" + lock + "' is a file of user uid 4352 that holds 38 bytes, not a "
                                  "lock this program made";
    const struct {
        const char* name;
        mode_t mode;
        std::string text;
        bool held;          // B holds it (flock)
        bool link;          // the lock's name is a second name of B's file
        std::string says;   // "" where the table is written
    } cases[] = {
        {"B's empty file of mode 0600", 0600, "", false, false, cannotOpen},
        {"B's empty file of mode 0600, held", 0600, "", true, false, cannotOpen},
        {"B's file of mode 0600 that holds data", 0600, data, false, false, holdsData},
        {"B's file of mode 0600 that holds data, held", 0600, data, true, false, holdsData},
        {"B's empty file of mode 0666", 0666, "", false, false, ""},
        {"B's empty file of mode 0666, held", 0666, "", true, false, "is being written by process "},
        {"B's file of mode 0666 that holds data", 0666, data, false, false, holdsData},
        {"B's file of mode 0666 that holds data, held", 0666, data, true, false, holdsData},
        {"a second name of B's empty file", 0666, "", false, true,
         "its lock file '" + lock + "' is a file of user uid 4352 with other names (hard links), not a lock this "
         "program made"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ::unlink(Path("sorted.csv").c_str());
        ::unlink(lock.c_str());
        ::unlink(theirs.c_str());
        const std::string file = k.link ? theirs : lock;
        Write(file, k.text);
        ASSERT_EQ(::chown(file.c_str(), userB, group), 0);
        ASSERT_EQ(::chmod(file.c_str(), k.mode), 0);
        if (k.link) {
            ASSERT_EQ(::link(theirs.c_str(), lock.c_str()), 0);
        }
        struct stat was;
        ASSERT_EQ(::stat(lock.c_str(), &was), 0);
        // B's program, holding the file locked until it is ended.
        pid_t holder = -1;
        if (k.held) {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            holder = ::fork();
            if (holder == 0) {
                gid_t g = group;
                int fd = -1;
                if (::setgroups(1, &g) == 0 && ::setgid(group) == 0 && ::setuid(userB) == 0)
                    fd = ::open(lock.c_str(), O_RDONLY);
                if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready[1], "x", 1) == 1)
                    ::pause();
                ::_exit(1);
            }
            ::close(ready[1]);
            char c;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ::close(ready[0]);
        }
        wrapper = {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=openat,flock,rename,close", "-o",
                   Path("tmp/calls.txt")};
        const std::pair<int, double> run = TimedRun(Unattended(kExamples + "/demo.def"));
        wrapper.clear();
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        const std::string calls = Contents(Path("tmp/calls.txt"));
        if (k.says.empty()) {
            EXPECT_EQ(run.first, 0) << Trace();
            EXPECT_EQ(Contents(Path("sorted.csv")), table);
            // The table went in place while the lock was held: locked before
            // the rename, let go of after it.
            std::istringstream lines(calls);
            int opens = 0;
            bool locked = false, heldAtRename = false;
            const std::string lockFd = "<" + lock + ">";
            for (std::string line; std::getline(lines, line);) {
                if (line.find("openat(") != std::string::npos && line.find("\"" + lock + "\"") != std::string::npos)
                    ++opens;
                if (line.find("flock(") != std::string::npos && line.find(lockFd) != std::string::npos)
                    locked = line.find("LOCK_EX") != std::string::npos && line.find(") = 0") != std::string::npos;
                if (line.find("close(") != std::string::npos && line.find(lockFd) != std::string::npos)
                    locked = false;
                if (line.find("rename(") != std::string::npos &&
                    line.find(", \"" + Path("sorted.csv") + "\") = 0") != std::string::npos)
                    heldAtRename = locked;
            }
            EXPECT_TRUE(heldAtRename) << calls;
            EXPECT_LE(opens, 5) << calls;
        } else {
            EXPECT_EQ(run.first, 255) << Trace();
            EXPECT_NE(Trace().find(k.says), std::string::npos) << Trace();
            EXPECT_FALSE(Exists(Path("sorted.csv")));
        }
        EXPECT_LT(run.second, 30.0);
        // B's file: where it was, as it was.
        struct stat now;
        ASSERT_EQ(::stat(lock.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_uid, userB);
        EXPECT_EQ(now.st_mode & 07777, k.mode);
        EXPECT_EQ(Contents(file), k.text);
        if (HasFailure())
            return;
    }
    ::unlink(lock.c_str());
    ::unlink(theirs.c_str());
}

// Every kind of output database the run can write keeps the previous run's
// output, every file of it, and the run's files beside it (submission, bag
// and production files, reports), when a run fails after the output was
// written (a report that cannot be written); a run that goes through
// replaces it and leaves nothing beside it. The dBase table has a memo file
// (a value longer than a character field); the Paradox table is keyed,
// with its primary index; the page keeps its other table; the ODBC table
// (SQLite, with the key such tables need) lies in a database file of its
// own.
TEST_F(RunE2E, EveryKindOfOutputStaysUntilTheRunWentThrough)
{
    std::system(("mkdir -p '" + dir + "/taken/DEMODemo SortManifest.txt'").c_str());
    const std::string other = "<html><body><table><caption>other</caption><tr><td>kept</td></tr></table>"
                              "</body></html>\n";
    UseSqliteSource();
    const struct {
        const char* type;
        const char* path; // in the kind's folder; empty: the folder
        const char* memo; // a file the first output must have
    } kinds[] = {
        {"Fox/dBase Database", "", "sorted.dbt"},
        {"Paradox Database", "", "sorted.px"},
        {"HTML Table", "out.html", nullptr},
        {"Excel Worksheet", "out.xls", nullptr},
        {"ODBC Database", "out.sqlite", "out.sqlite"},
    };
    // Every entry of a folder, hidden ones included, with its bytes.
    auto snapshot = [](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            files[e.path().filename().string()] = e.is_regular_file() ? Contents(e.path().string()) : "<folder>";
        return files;
    };
    std::string base = Contents(dir + "/demo.twk");
    base = Replaced(base, "Field_1=9,40,5,0,Name", "Field_1=9,300,5,0,Name");
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        std::string folder = dir + "/" + std::to_string(&k - kinds);
        std::string path = *k.path ? folder + "/" + k.path : folder;
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        if (std::string(k.type) == "HTML Table")
            Write(path, other);
        std::string setup = std::string(k.type) == "ODBC Database"
                                ? SqliteOutput(base, path)
                                : Replaced(base, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv",
                                           std::string("Type=") + k.type + "\r\nNominated=0\r\nPath=" + path);
        if (std::string(k.type) == "Paradox Database")
            setup = Replaced(setup, "Field_0=1,8,5,0,ID", "Field_0=1,8,5,3072,ID");
        Write(dir + "/demo.twk", setup);
        ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir})), 0) << Trace();
        const std::map<std::string, std::string> previous = snapshot(folder);
        const std::map<std::string, std::string> previousFiles = RunFiles(dir);
        if (k.memo != nullptr) {
            EXPECT_EQ(previous.count(k.memo), 1u) << k.memo;
        }

        // Bags of 40 would change every file of the run; the Manifest's
        // file is a folder.
        Write(dir + "/demo.twk", Replaced(setup, "Bag Size=50", "Bag Size=40"));
        EXPECT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "-r", dir + "/taken"})), 255);
        EXPECT_NE(Trace().find("Error exporting 'Manifest'"), std::string::npos) << Trace();
        EXPECT_TRUE(snapshot(folder) == previous) << "the previous output changed";
        EXPECT_TRUE(RunFiles(dir) == previousFiles) << "the previous run's files changed";

        // A second good run with a field renamed writes other bytes, under
        // the same names.
        Write(dir + "/demo.twk", Replaced(setup, "Field_4=119,10,5,0,Postcode", "Field_4=119,10,5,0,Zip"));
        ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir})), 0) << Trace();
        std::map<std::string, std::string> replaced = snapshot(folder);
        EXPECT_FALSE(replaced == previous);
        std::vector<std::string> before, after;
        for (const auto& f : previous)
            before.push_back(f.first);
        for (const auto& f : replaced)
            after.push_back(f.first);
        EXPECT_EQ(after, before);
        if (std::string(k.type) == "HTML Table") {
            EXPECT_NE(replaced.begin()->second.find("<td>kept</td>"), std::string::npos);
        }
    }
}

// A first run into an output that does not exist yet, failing late, leaves
// no table of any kind behind: neither a page or workbook nor a table's
// files, and no file the load of the setup made.
TEST_F(RunE2E, AFailedFirstRunLeavesNoNewOutput)
{
    std::system(("mkdir -p '" + dir + "/taken/DEMODemo SortManifest.txt'").c_str());
    const std::string base = Contents(dir + "/demo.twk");
    const struct {
        const char* type;
        const char* path; // in the kind's folder; empty: the folder
    } kinds[] = {
        {"Fox/dBase Database", ""}, {"Paradox Database", ""}, {"HTML Table", "out.html"},
        {"Excel Worksheet", "out.xls"}, {"Delimited Text File", "out.csv"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        std::string folder = dir + "/new" + std::to_string(&k - kinds);
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::string path = *k.path ? folder + "/" + k.path : folder;
        Write(dir + "/demo.twk", Replaced(base, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv",
                                          std::string("Type=") + k.type + "\r\nNominated=0\r\nPath=" + path));
        EXPECT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir, "-r", dir + "/taken"})), 255);
        EXPECT_NE(Trace().find("Error exporting 'Manifest'"), std::string::npos) << Trace();
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// After a good run, a run that fails late, whose plug-in cannot write its
// work file or cancels its sort, is ended by SIGTERM or is killed (in the
// middle of the sort, once the plug-in has written its files, and in the
// middle of the reports) leaves the submission, bag and production
// files, both reports and the output table byte for byte as they were, and
// nothing new under their names; the next good run replaces them all. With
// the files beside the output and in a report folder; an Excel output that
// fails on its row limit the same.
TEST_F(RunE2E, AFailedOrEndedRunLeavesEveryFileOfTheLastRun)
{
    // The plug-in says where it is through a file outside the report
    // folder, then works on until it is ended.
    const std::string busy = Path("tmp/busy");
    const std::string hang = "  closefile(openfile(\"" + busy + "\", \"w\"))\n  while 1 do end\n";
    const std::string sorting =
        Plugin("  write_operator_files()\n  return 0\n", "  write_operator_files()\n" + hang, "sorting.def");
    const std::string reporting =
        Plugin("ps_add_report(\"Line Listing\", function()\n", "ps_add_report(\"Line Listing\", function()\n" + hang,
               "reporting.def");
    // The merge sort cannot write its output: the plug-in cancels its sort.
    const std::string cancelling =
        Plugin("  sorted_file = tmpname()\n", "  sorted_file = \"" + Path("none/sorted.tmp") + "\"\n", "cancelling.def");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/taken' '" + dir + "/rep'").c_str()), 0);
    const std::string base = Contents(Path("demo.twk"));
    // Bags of 40 change every file of the run.
    const std::string other = Replaced(base, "Bag Size=50", "Bag Size=40");
    const struct {
        const char* name;
        std::string plugin;
        std::vector<std::string> more;
        int signal;   // 0: none
        int status;
        const char* says;   // null: no trace
        rlim_t fileSize = RLIM_INFINITY;
    } cases[] = {
        {"a report that cannot be written", kExamples + "/demo.def", {"-r", Path("taken")}, 0, 255,
         "Error exporting 'Manifest' status '-6'"},
        {"SIGTERM while sorting", sorting, {}, SIGTERM, 255, "The run was ended by the signal SIGTERM."},
        {"SIGTERM in the reports", reporting, {}, SIGTERM, 255, "The run was ended by the signal SIGTERM."},
        {"SIGKILL while sorting", sorting, {}, SIGKILL, -1, nullptr},
        {"SIGKILL in the reports", reporting, {}, SIGKILL, -1, nullptr},
        // A full temporary folder: the plug-in's work file takes no more.
        {"a work file that cannot be written", kExamples + "/demo.def", {}, 0, 255,
         "Unable to write the work file '", 65536},
        {"a sort the plug-in cancels", cancelling, {}, 0, 255, "Demo Sort cancelled its sort: The file sort failed: "},
    };
    const std::vector<std::string> besides = {"quorrasort.log", "stderr.txt"};
    // The folder's names but the stage a killed run leaves (the next run
    // removes it), and the hidden lock file of the output table it was
    // writing (the next writer takes it).
    auto visible = [&](const std::string& folder) {
        std::vector<std::string> names = Listing(folder, besides);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) {
                                       return n.rfind(".quorra-run.", 0) == 0 || n == ".sorted.csv.lock";
                                   }),
                    names.end());
        return names;
    };
    for (std::string reports : {dir, Path("rep")}) {
        SCOPED_TRACE(reports == dir ? "beside the output" : "--reportdir");
        std::vector<std::string> folder = {"--reportdir", reports};
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.end(), folder.begin(), folder.end());
            return more;
        };
        Write(Path("demo.twk"), base);
        ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", with({}))), 0) << Trace();
        const std::map<std::string, std::string> previous = RunFiles(reports);
        const std::string output = Contents(Path("sorted.csv"));
        for (const auto& f : previous)
            ASSERT_NE(f.second, "<none>") << f.first;
        const std::vector<std::string> names = Listing(dir, besides), reportNames = Listing(reports, besides);

        Write(Path("demo.twk"), other);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ::unlink(busy.c_str());
            pid_t pid = Start(Unattended(c.plugin, with(c.more)), "/usr/bin:/bin", c.fileSize);
            if (c.signal != 0) {
                for (int waited = 0; !Exists(busy) && waited < 120000; waited += 20)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ASSERT_TRUE(Exists(busy));
                kill(pid, c.signal);
            }
            EXPECT_EQ(Finish(pid), c.status);
            if (c.says != nullptr) {
                EXPECT_NE(Trace().find(c.says), std::string::npos) << Trace();
                EXPECT_NE(Stderr().find(c.says), std::string::npos) << Stderr();
            }
            EXPECT_TRUE(RunFiles(reports) == previous) << "a file of the previous run changed";
            EXPECT_TRUE(Contents(Path("sorted.csv")) == output) << "the previous output changed";
            EXPECT_EQ(visible(dir), names);
            EXPECT_EQ(visible(reports), reportNames);
        }

        ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", with({}))), 0) << Trace();
        std::map<std::string, std::string> replaced = RunFiles(reports);
        for (const auto& f : previous)
            EXPECT_NE(replaced[f.first], f.second) << f.first << " was not replaced";
        EXPECT_NE(Contents(Path("sorted.csv")), output);
        // Nothing a killed run left stays.
        EXPECT_EQ(Listing(dir, besides), names);
        EXPECT_EQ(Listing(reports, besides), reportNames);
    }

    // An Excel output of 3,000 records, then one the sheet cannot hold.
    std::string excel = Replaced(base, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv",
                                 "Type=Excel Worksheet\r\nNominated=0\r\nPath=" + dir + "/out.xls");
    Write(Path("demo.twk"), excel);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const std::map<std::string, std::string> previous = RunFiles(dir);
    const std::string workbook = Contents(Path("out.xls"));
    std::vector<std::string> rows = demo::Lines(Contents(kExamples + "/customers.csv"));
    std::string many = rows[0] + "\r\n";
    for (size_t i = 0; i < 66000; ++i)
        many += rows[1 + i % (rows.size() - 1)] + "\r\n";
    Write(Path("customers.csv"), many);
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
    EXPECT_NE(Trace().find("holds no more rows"), std::string::npos) << Trace();
    EXPECT_TRUE(RunFiles(dir) == previous) << "a file of the previous run changed";
    EXPECT_TRUE(Contents(Path("out.xls")) == workbook) << "the previous workbook changed";
}

// An output table in a data source has no folder: without --reportdir the
// reports and the plug-in's files go into the current folder, none into the
// root folder (where they went before, and where a normal user cannot write).
TEST_F(RunE2E, DataSourceOutputPutsTheRunsFilesInTheCurrentFolder)
{
    UseSqliteSource();
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/db'").c_str()), 0);
    Write(Path("demo.twk"), SqliteOutput(Contents(Path("demo.twk")), Path("db/out.sqlite")));
    auto inRoot = [] {
        std::map<std::string, std::string> seen;
        for (const char* name : kRunFiles) {
            struct stat st{};
            seen[name] = ::stat((std::string("/") + name).c_str(), &st) == 0 ? std::to_string(st.st_mtime) : "<none>";
        }
        return seen;
    };
    const std::map<std::string, std::string> root = inRoot();
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    EXPECT_EQ(inRoot(), root);
    for (const auto& f : RunFiles(dir))
        EXPECT_NE(f.second, "<none>") << f.first;
    EXPECT_EQ(Listing(Path("db")), std::vector<std::string>{"out.sqlite"});
    EXPECT_EQ(Contents(Path("DEMO.zep")).rfind("H,DEMO01,3000,", 0), 0u);
}

// A workbook that holds another sheet beside the output's cannot have the
// output's sheet written anew: the run is refused at once, the trace and
// standard error saying why (the library's own status and text) and naming
// the workbook and the sheet, and the workbook stays as it was.
TEST_F(RunE2E, AWorkbookHoldingAnotherSheetRefusesTheRunSayingWhy)
{
    const std::string book = dir + "/out.xls";
    std::string setup = Replaced(Contents(dir + "/demo.twk"),
                                 "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv",
                                 "Type=Excel Worksheet\r\nNominated=0\r\nPath=" + book);
    Write(dir + "/demo.twk", setup);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir})), 0) << Trace();
    Write(dir + "/demo.twk", Replaced(setup, "Table=sorted", "Table=more"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir})), 0) << Trace();
    const std::string before = Contents(book);

    Write(dir + "/demo.twk", setup);
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir})), 255);
    for (const std::string& said : {Trace(), Stderr()}) {
        size_t at = said.find("DAT: " + book + "::sorted (OpenTable) - The request is not valid in the selected "
                              "access mode:");
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_NE(said.find("Cannot open an existing multi-table DAT of type XLS in write mode. File must be deleted.",
                            at),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("AddInternal"), std::string::npos) << said;
    }
    EXPECT_TRUE(Contents(book) == before) << "the workbook changed";
}

// A one-file output of every kind the program offers, on a disk that fills
// while it is written, fails the run with the system's reason in the trace
// and on standard error, and leaves no file under the output's name.
TEST_F(RunE2E, AOneFileOutputOnAFullDiskFailsWithTheReasonAndLeavesNoFile)
{
    const std::string setup = Contents(dir + "/demo.twk");
    for (const char* type : {"Delimited Text File", "Fixed Record File", "Line Sequential File"}) {
        SCOPED_TRACE(type);
        const std::string out = dir + "/out.dat";
        Write(dir + "/demo.twk", Replaced(setup, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv",
                                          std::string("Type=") + type + "\r\nNominated=0\r\nPath=" + out));
        // Room for the plug-in's work files, not for the output.
        EXPECT_EQ(Finish(Start(Unattended(kExamples + "/demo.def", {"--reportdir", dir}), "/usr/bin:/bin", 250000)),
                  255);
        for (const std::string& said : {Trace(), Stderr()}) {
            EXPECT_NE(said.find("DAT: " + out + " (Write) - A file read/write operation failed: errno 27 (File too large)"),
                      std::string::npos)
                << said;
        }
        EXPECT_FALSE(Exists(out));
    }
}

// A customer whose address holds a line end (a quoted value over two
// lines) cannot be a record of a line-sequential output, where each line is
// one: the run stops naming the field and why, and puts no output in place.
// The plug-in counted the customer, so a run that left the record out would
// hand over a submission counting an item the output lacks.
TEST_F(RunE2E, ALineEndInAValueNeverSplitsALineSequentialOutputsRecord)
{
    Write(dir + "/customers.csv",
          Contents(kExamples + "/customers.csv") + "Ann Lowe,\"12 High\nStreet\",LEEDS,LS1 1AA\r\n");
    const std::string out = dir + "/out.txt";
    Write(dir + "/demo.twk", Replaced(Contents(dir + "/demo.twk"),
                                      "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/sorted.csv",
                                      "Type=Line Sequential File\r\nNominated=0\r\nPath=" + out));
    EXPECT_NE(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir})), 0);
    EXPECT_NE(Trace().find("field 'Address 1'"), std::string::npos) << Trace();
    EXPECT_NE(Trace().find("line end"), std::string::npos) << Trace();
    EXPECT_FALSE(Exists(out));
}

// A plug-in that does not load is refused with what the interpreter says
// (its line), and a plug-in file that is not there says so.
TEST_F(RunE2E, PluginsThatDoNotLoadAreRefusedWithTheReason)
{
    std::string broken = Plugin("-- Demo sort service:", "ps_schema = = \"4\" -- Demo sort service:");
    EXPECT_NE(Run(Unattended(broken)), 0);
    EXPECT_NE(Trace().find("Error loading " + broken), std::string::npos) << Trace();
    EXPECT_NE(Trace().find("line 1"), std::string::npos) << Trace();

    EXPECT_NE(Run(Unattended(dir + "/none.def")), 0);
    EXPECT_NE(Trace().find("'" + dir + "/none.def': No such file or directory"), std::string::npos) << Trace();
}

// The example as a new user runs it through the whole chain: the setup as it
// is shipped (tables named relative to the folder it runs in, no report
// folder given), the sort unattended, the split program started by the
// plug-in's tool, and the bag file read into labels by the bag-label model.
TEST_F(RunE2E, ExampleChainSortSplitAndBagLabelsAddUp)
{
    Write(dir + "/demo.twk", Contents(kExamples + "/demo.twk"));
    FindSplitBesideTheRun();
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--autoruntool", "QuorraSplit"})), 0)
        << Trace() << Contents(Path("zepsplit.log"));

    // Every file the run and the split write lies beside the output
    // database, and no line of any of them ends twice.
    const char* const files[] = {"sorted.csv", "DEMO.zep", "BDEMO.bag", "DEMO.prd",
                                 "DEMODemo SortManifest.txt", "DEMODemo SortLine Listing.txt",
                                 "Direct_sorted.csv", "Residue_sorted.csv", "Direct_DEMO.zep", "Residue_DEMO.zep",
                                 "DDEMO.bag", "RDEMO.bag", "Direct_DEMO.prd", "Residue_DEMO.prd"};
    for (const char* name : files) {
        std::string text = Contents(Path(name));
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.find("\r\r"), std::string::npos) << name;
        size_t ends = 0, lineFeeds = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            lineFeeds += text[i] == '\n';
            ends += text[i] == '\n' && i > 0 && text[i - 1] == '\r';
        }
        EXPECT_EQ(ends, lineFeeds) << name << ": every line ends in CR LF";
    }

    // The output database: every customer once, split by its sortation.
    std::vector<demo::Expected> order = demo::Order(Contents(Path("customers.csv")), kExamples + "/db");
    std::map<std::string, long> perSelection;
    for (const demo::Expected& e : order)
        ++perSelection[e.selection];
    const long residue = perSelection["99900"];
    const long total = static_cast<long>(order.size());
    ASSERT_GT(residue, 0);
    ASSERT_LT(residue, total);
    EXPECT_EQ(Column(Path("sorted.csv"), "Sortation").size(), static_cast<size_t>(total));
    std::vector<std::string> direct = Column(Path("Direct_sorted.csv"), "Sortation");
    std::vector<std::string> rest = Column(Path("Residue_sorted.csv"), "Sortation");
    EXPECT_EQ(static_cast<long>(direct.size()), total - residue);
    EXPECT_EQ(static_cast<long>(rest.size()), residue);
    for (const std::string& s : direct)
        ASSERT_EQ(s, "P");
    for (const std::string& s : Column(Path("Residue_sorted.csv"), "Selection"))
        ASSERT_EQ(s, "99900");

    // The submission file: the header in both parts, the selections' items
    // those of the database.
    EXPECT_EQ(demo::Lines(Contents(Path("DEMO.zep"))).at(0), "H,DEMO01," + std::to_string(total) + "," +
                                                                 std::to_string(demo::Lines(Contents(Path("BDEMO.bag"))).size()));
    EXPECT_EQ(ZepItems(Path("DEMO.zep")), perSelection);
    EXPECT_EQ(Sum(ZepItems(Path("Direct_DEMO.zep"))), total - residue);
    EXPECT_EQ(ZepItems(Path("Residue_DEMO.zep")), (std::map<std::string, long>{{"99900", residue}}));

    // The bag file: full bags of 50 and the rest, each selection's bags in
    // the part of its selection.
    std::vector<std::string> bags = demo::Lines(Contents(Path("BDEMO.bag")));
    std::map<std::string, long> bagsPerSelection;
    for (const std::string& line : bags)
        ++bagsPerSelection[demo::Fields(line, '\t').at(1)];
    for (const auto& s : perSelection)
        EXPECT_EQ(bagsPerSelection[s.first], (s.second + 49) / 50) << s.first;
    std::vector<std::string> residueBags = demo::Lines(Contents(Path("RDEMO.bag")));
    EXPECT_EQ(static_cast<long>(residueBags.size()), bagsPerSelection["99900"]);
    EXPECT_EQ(demo::Lines(Contents(Path("DDEMO.bag"))).size() + residueBags.size(), bags.size());

    // The production file: each part's running total ends at its records.
    EXPECT_EQ(LastTotal(Path("DEMO.prd")), total);
    EXPECT_EQ(LastTotal(Path("Direct_DEMO.prd")), total - residue);
    EXPECT_EQ(LastTotal(Path("Residue_DEMO.prd")), residue);

    // The bag-label program's model reads the bag file: a label for every
    // bag between the run's start and end labels; the known selections'
    // labels find their sort data, the unsorted ones cannot be processed.
    std::vector<std::string> messages;
    UiHooks ui;
    ui.message = [&messages](const std::string& text) { messages.push_back(text); };
    SortData data(RVDB32_DIR);
    CustomerFile customers;
    ASSERT_TRUE(VizOdaverur_OpenDataFiles(data, customers, kExamples + "/db", ui)) << messages.front();
    std::string date = "20261214";
    LabelConverter convert(data, customers, date, ui);
    BagFile labels;
    ASSERT_TRUE(labels.load(Path("BDEMO.bag"), convert, ui)) << (messages.empty() ? "" : messages.back());
    EXPECT_EQ(labels.recordCount(), static_cast<long>(bags.size()));
    EXPECT_EQ(labels.labelCount(false), static_cast<long>(bags.size()) + 2);
    long bag = 0;
    for (long i = 1; i + 1 < labels.labelCount(false); ++i) {
        const LabelRecord& l = labels.label(i, false);
        std::vector<std::string> record = demo::Fields(bags.at(static_cast<size_t>(bag++)), '\t');
        EXPECT_EQ(l.bagId, record.at(0));
        EXPECT_EQ(l.kind, record.at(1) == "99900" ? LabelInvalid : LabelNormal) << record.at(0) << " " << record.at(1);
    }
}

// Nothing of an unattended run waits for a person: a trace file that cannot
// be written (a full disk) and a setup whose input cannot be opened (its
// path 5,000 characters long) each end the program by itself with 255, the
// reason on standard error, where it used to wait on a window.
TEST_F(RunE2E, UnattendedRunsEndWhereTheyWouldWaitForAPerson)
{
    // The setup from another version asks a question before the run; its
    // answer cannot be traced.
    Write(dir + "/old.twk", Replaced(Contents(dir + "/demo.twk"), "Setup Version=3.116.9", "Setup Version=3.115.0"));
    for (const char* end : {"-d", "-k"}) {
        SCOPED_TRACE(end);
        std::vector<std::string> args{"--nosplash", "-a", end, "-f", kExamples + "/demo.def", "old.twk"};
        EXPECT_EQ(Finish(Start(args, "/usr/bin:/bin", 0)), 255);
        // The reason, then the box that could not be traced.
        std::string said = Stderr();
        size_t reason = said.find("QuorraSort: the unattended run ends: unable to write trace file quorrasort.log");
        ASSERT_NE(reason, std::string::npos) << said;
        EXPECT_NE(said.find("\nReturn: ", reason), std::string::npos) << said;
    }

    std::string far = dir + "/" + std::string(5000 - dir.size() - 15, 'n') + "/customers.csv";
    Write(dir + "/demo.twk", Replaced(Contents(dir + "/demo.twk"), "Path=" + dir + "/customers.csv", "Path=" + far));
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
    EXPECT_NE(Stderr().find("would wait for a person; the unattended run ends"), std::string::npos) << Stderr();
    EXPECT_EQ(demo::Lines(Contents(dir + "/sorted.csv")).size(), 0u);
}

// The process id of a child of `parent` running `program`, or 0.
pid_t ChildRunning(pid_t parent, const std::string& program)
{
    std::istringstream children(Contents("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                                         "/children"));
    for (pid_t child; children >> child;)
        if (Contents("/proc/" + std::to_string(child) + "/comm") == program + "\n")
            return child;
    return 0;
}

// SIGTERM or SIGINT to the sorting program while the split program it
// started splits: the split is ended too and waited for, so that no split
// goes on, or puts its parts in place, after the sorting program ended. The
// run's own files are in place, no part of the split is, nothing private is
// left behind, and each program's trace says which signal ended it.
TEST_F(RunE2E, ASignalWhileTheSplitRunsEndsTheSplitFirst)
{
    FindSplitBesideTheRun();
    // The split is handed a large output database: it still goes on when
    // the signal comes.
    std::string big = "Name,Sortation\r\n";
    for (int i = 0; i < 300000; ++i)
        big += i % 2 ? "Ann,P\r\n" : "Bob,R\r\n";
    Write(Path("big.csv"), big);
    const std::string plugin = Plugin("ps_output_database_filename .. '\" -d", "\"" + Path("big.csv") + "\" .. '\" -d");
    auto staged = [&] {
        std::vector<std::string> names = Listing(dir);
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& n) { return n.rfind(".quorra-run.", 0) == 0; });
    };
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        ::unlink(Path("zepsplit.log").c_str());
        pid_t pid = Start(Unattended(plugin, {"--autoruntool", "QuorraSplit"}));
        pid_t split = 0;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             std::chrono::steady_clock::now() < end;) {
            split = ChildRunning(pid, "zepsplit");
            if (split != 0 && Exists(Path("zepsplit.log")) && staged())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(split, 0);
        kill(pid, signal);
        EXPECT_EQ(Finish(pid), 255);
        // Gone, not left running on its own.
        EXPECT_EQ(kill(split, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_NE(Trace().find("The run went through; then the signal " + name + " ended the program."),
                  std::string::npos)
            << Trace();
        EXPECT_NE(Contents(Path("zepsplit.log")).find("The split was ended by the signal " + name + "."),
                  std::string::npos)
            << Contents(Path("zepsplit.log"));
        EXPECT_TRUE(Exists(Path("DEMO.zep")));
        EXPECT_EQ(Listing(dir), (std::vector<std::string>{"BDEMO.bag", "DEMO.prd", "DEMO.zep",
                                                          "DEMODemo SortLine Listing.txt", "DEMODemo SortManifest.txt",
                                                          "big.csv", "config", "customers.csv", "demo.twk", "plugin",
                                                          "quorrasort.log", "sorted.csv", "stderr.txt", "tmp",
                                                          "zepsplit.log"}));
    }
}

// SIGTERM or SIGINT in the middle of a sort that never ends stops the
// plug-in and ends the unattended run with 255, the signal in the trace.
TEST_F(RunE2E, SignalEndsAnUnattendedRunWithTheReasonTraced)
{
    // The plug-in says it is sorting through a file outside the report
    // folder (where it would wait for the run's end).
    const std::string sorting = dir + "/config/sorting";
    std::string looping = Plugin("function ps_sort()\n",
                                 "function ps_sort()\n"
                                 "  tmpname()\n"
                                 "  closefile(openfile(\"" + sorting + "\", \"w\"))\n"
                                 "  while 1 do end\n");
    // The previous run's output stays as it was, and the run leaves no
    // temporary file behind, also when it is killed outright: only the
    // folder of the files the plug-in named itself (tmpname) outlives a
    // kill, until the next run that names one.
    const std::string previous = "ID,Name\r\n1,kept\r\n";
    Write(dir + "/sorted.csv", previous);
    struct Case {
        int signal;
        const char* text;   // null: no trace
    } cases[] = {{SIGTERM, "The run was ended by the signal SIGTERM."},
                 {SIGINT, "The run was ended by the signal SIGINT."},
                 {SIGHUP, "The run was ended by the signal SIGHUP."},
                 {SIGKILL, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        ::unlink(sorting.c_str());
        pid_t pid = Start(Unattended(looping));
        for (int waited = 0; !Exists(sorting) && waited < 30000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Exists(sorting));
        kill(pid, c.signal);
        if (c.text != nullptr) {
            EXPECT_EQ(Finish(pid), 255);
            EXPECT_NE(Trace().find(std::string("QuorraSort:\r\n    ") + c.text + "\r\nReturn: OK"),
                      std::string::npos)
                << Trace();
            EXPECT_EQ(Contents(dir + "/sorted.csv"), previous);
        } else {
            EXPECT_EQ(Finish(pid), -1);
        }
        std::vector<std::string> left = Listing(dir + "/tmp");
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const std::string& n) { return !c.text && n.rfind("luatmp", 0) == 0; }),
                   left.end());
        EXPECT_TRUE(left.empty()) << left.front();
        for (const std::string& name : Listing(dir))
            EXPECT_NE(name.rfind(".sorted.csv", 0), 0u) << name;
        std::system(("rm -rf '" + dir + "'/tmp/*").c_str());
    }
}

namespace {

// Every rename of a run that strace saw, in order, as its source and
// target; a line of a call strace did not show whole gives two empty paths.
std::vector<std::pair<std::string, std::string>> TracedRenames(const std::string& traceFile)
{
    std::vector<std::pair<std::string, std::string>> renames;
    std::istringstream lines(Contents(traceFile));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("rename(");
        if (at == std::string::npos)
            continue;
        // rename("from", "to") = 0
        size_t to = line.find("\", \"");
        if (to == std::string::npos || line.compare(at + 7, 1, "\"") != 0) {
            renames.emplace_back();
            continue;
        }
        std::string target = line.substr(to + 4);
        renames.emplace_back(line.substr(at + 8, to - at - 8), target.substr(0, target.find('"')));
    }
    return renames;
}

// Whether a rename puts a file in place from a run's private folder.
bool PutsInPlace(const std::string& from, const std::string& target)
{
    return from.find("/.quorra-run.") != std::string::npos && target.find("/.quorra-run.") == std::string::npos;
}

// The renames (counted from 1) of a run that strace saw whose source and
// target `counts(from, to)` takes: the first and the last; all the run's
// renames in `renames` when given.
template <class Counts>
std::pair<int, int> RenamesWhere(const std::string& traceFile, Counts counts, int* renames = nullptr)
{
    const auto traced = TracedRenames(traceFile);
    std::pair<int, int> commit{0, 0};
    for (int n = 1; n <= static_cast<int>(traced.size()); ++n) {
        const auto& r = traced[n - 1];
        if (!r.second.empty() && counts(r.first, r.second)) {
            commit.first = commit.first != 0 ? commit.first : n;
            commit.second = n;
        }
    }
    if (renames != nullptr)
        *renames = static_cast<int>(traced.size());
    return commit;
}

// The renames that put a file in place in `folder`.
std::pair<int, int> CommitRenames(const std::string& traceFile, const std::string& folder, int* renames = nullptr)
{
    return RenamesWhere(
        traceFile,
        [&](const std::string&, const std::string& target) {
            return target.rfind(folder + "/", 0) == 0 && target.find('/', folder.size() + 1) == std::string::npos;
        },
        renames);
}

// What to run the program under so that the rename numbered `n` in the run
// traced in `traceFile` fails (`how`: "kill", "EIO", "EACCES"), and with
// `onward` every rename after it too. A rename that puts a file in place
// from the run's private folder is aimed at by its place among those alone
// (a preloaded library counts them), not among every rename the run makes:
// what a run saves before its commit (the settings, a desktop's cache) is
// not the same in every run and would move the fault off the commit.
std::vector<std::string> FaultAtRename(const std::string& traceFile, int n, const std::string& how,
                                       bool onward = false)
{
    const auto traced = TracedRenames(traceFile);
    int placed = 0;
    for (int i = 0; i < n && i < static_cast<int>(traced.size()); ++i)
        placed += PutsInPlace(traced[i].first, traced[i].second);
    const bool aimed = n >= 1 && n <= static_cast<int>(traced.size()) &&
                       PutsInPlace(traced[n - 1].first, traced[n - 1].second);
    if (aimed)
        return {"/usr/bin/env", "LD_PRELOAD=" RENAME_FAULT,
                "QUORRA_RENAME_FAULT=" + how + ":" + std::to_string(placed) + (onward ? "+" : "")};
    const std::string inject = how == "kill" ? "signal=KILL" : "error=" + how;
    return {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
            "inject=rename:" + inject + ":when=" + std::to_string(n) + (onward ? "+" : "")};
}

} // namespace

// The files of a run go in place all or none: a file that cannot be
// replaced (immutable, or a folder put in its place while the run writes),
// and a rename refused or the program killed at each rename it makes. A
// refused commit names the file and says that every earlier file is as it
// was; a killed one is finished (or taken back) by the next run in that
// folder, whose trace says so.
TEST_F(RunE2E, ARunsFilesGoInPlaceAllOrNone)
{
    const std::string base = Contents(Path("demo.twk"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = Set();
    // Bags of 40 change every file of the run.
    Write(Path("demo.twk"), Replaced(base, "Bag Size=50", "Bag Size=40"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto after = Set();
    for (const auto& f : after)
        ASSERT_NE(f.second, before.at(f.first)) << f.first;
    PutSet(before);

    const std::string refused = "could not be put in place: ";
    const std::string kept = "No file of the run was put in place; every earlier file is as it was.";
    if (geteuid() == 0 && std::system(("chattr +i '" + Path("DEMO.prd") + "' 2>/dev/null").c_str()) == 0) {
        int status = Run(Unattended(kExamples + "/demo.def"));
        std::system(("chattr -i '" + Path("DEMO.prd") + "'").c_str());
        EXPECT_EQ(status, 255);
        EXPECT_EQ(Set(), before);
        EXPECT_NE(Trace().find("The run's file '" + Path("DEMO.prd") + "' " + refused + "Operation not permitted. " +
                               kept),
                  std::string::npos)
            << Trace();
    }

    // A folder in the submission file's place once the plug-in wrote it.
    pid_t pid = Start(Unattended(Pausing()));
    ASSERT_TRUE(WaitBusy());
    ASSERT_EQ(::unlink(Path("DEMO.zep").c_str()), 0);
    ASSERT_EQ(::mkdir(Path("DEMO.zep").c_str(), 0755), 0);
    Write(Path("tmp/go"), "");
    EXPECT_EQ(Finish(pid), 255);
    EXPECT_NE(Trace().find("The run's file '" + Path("DEMO.zep") + "' " + refused + "Is a directory. " + kept),
              std::string::npos)
        << Trace();
    ASSERT_EQ(::rmdir(Path("DEMO.zep").c_str()), 0);
    auto now = Set();
    EXPECT_EQ(now.at("DEMO.zep"), "<none>");
    now["DEMO.zep"] = before.at("DEMO.zep");
    EXPECT_EQ(now, before);
    PutSet(before);

    // Every rename the run makes, refused or ended by SIGKILL in turn.
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename", "-o", Path("renames.txt")};
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    ASSERT_EQ(Set(), after);
    int renames = 0;
    const std::pair<int, int> commit = CommitRenames(Path("renames.txt"), dir, &renames);
    ASSERT_EQ(commit.second - commit.first + 1, 6) << Contents(Path("renames.txt"));
    const std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n",
                                       "failing.def");
    // The count of renames before the commit varies a little from run to
    // run (the settings saved, only those that changed): a fault at a
    // rename of the commit is aimed among the commit's own renames, one
    // before or after it among all, and where that one came shows in the
    // folder.
    int refusals = 0, interrupted = 0;
    for (int n = std::max(1, commit.first - 3); n <= std::min(commit.second + 3, renames); ++n) {
        for (const char* how : {"error=EACCES", "signal=KILL"}) {
            SCOPED_TRACE(std::string(how) + " at rename " + std::to_string(n));
            PutSet(before);
            wrapper = FaultAtRename(Path("renames.txt"), n, std::string(how) == "signal=KILL" ? "kill" : "EACCES");
            int status = Run(Unattended(kExamples + "/demo.def"));
            wrapper.clear();
            bool journal = false;
            for (const std::string& left : LeftFolders())
                journal = journal || Exists(Path(left) + "/#quorra-journal");
            if (std::string(how) == "signal=KILL") {
                EXPECT_NE(status, 0);
                // The next run in the folder, failing itself, finishes the
                // commit the killed one began.
                EXPECT_EQ(Run(Unattended(failing)), 255);
                bool finished = Trace().find("ended while it put its files in place; its commit was finished "
                                             "now: ") != std::string::npos;
                EXPECT_EQ(finished, journal) << Trace();
                if (journal) {
                    EXPECT_EQ(Set(), after);
                }
                interrupted += journal;
            } else {
                EXPECT_EQ(status == 0, Set() == after);
                bool notInPlace = Trace().find(refused) != std::string::npos;
                if (notInPlace) {
                    EXPECT_EQ(status, 255);
                    EXPECT_NE(Trace().find(kept), std::string::npos) << Trace();
                }
                refusals += notInPlace;
            }
            auto set = Set();
            EXPECT_TRUE(set == before || set == after) << Trace();
            EXPECT_TRUE(LeftFolders().empty()) << LeftFolders().front();
        }
    }
    EXPECT_GE(refusals, 6);
    EXPECT_GE(interrupted, 6);
}

namespace {

// The items of a submission file's parts together, and its header.
std::map<std::string, long> PartsItems(const std::string& direct, const std::string& residue)
{
    std::map<std::string, long> items = ZepItems(direct);
    for (const auto& i : ZepItems(residue))
        items[i.first] += i.second;
    return items;
}

} // namespace

// A run killed at each rename of its commit leaves its journal; the next
// program to read that folder, before it opens any file there, finishes
// the commit and says so: the split program (whose parts, all of one set,
// then hold everything the killed run made, though it deletes its inputs),
// the bag-label program opening the bag file. A take-back whose renames
// fail keeps the journal and the earlier files, names where each is kept,
// and the next program puts back the whole earlier set; a folder whose new
// names do not reach the disk fails the run, and the next finishes it.
TEST_F(RunE2E, ALeftCommitIsEndedBeforeAnotherProgramReadsTheFolder)
{
    const std::string base = Contents(Path("demo.twk"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = Set();
    Write(Path("demo.twk"), Replaced(base, "Bag Size=50", "Bag Size=40"));
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename,fsync", "-o", Path("calls.txt")};
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    wrapper.clear();
    const auto after = Set();
    ASSERT_NE(after.at("DEMO.zep"), before.at("DEMO.zep"));
    const std::pair<int, int> commit = CommitRenames(Path("calls.txt"), dir);
    ASSERT_EQ(commit.second - commit.first + 1, 6) << Contents(Path("calls.txt"));
    Write(Path("after.zep"), after.at("DEMO.zep"));
    const long afterRows = static_cast<long>(Column(Path("sorted.csv"), "Sortation").size());
    const std::vector<std::string> afterBags = demo::Lines(after.at("BDEMO.bag"));
    const std::string finished = "ended while it put its files in place; its commit was finished now: ";
    auto journalLeft = [this] {
        for (const std::string& left : LeftFolders())
            if (Exists(Path(left) + "/#quorra-journal"))
                return true;
        return false;
    };
    const std::vector<std::string> split{"-o", "sorted.csv", "-d", ",", "-q", "false", "-t", "DEMO.zep", "-b",
                                         "BDEMO.bag", "-p", "DEMO.prd", "-x", "true", "-a", "-i"};
    const char* const parts[] = {"Direct_DEMO.zep", "Residue_DEMO.zep", "DDEMO.bag", "RDEMO.bag", "Direct_DEMO.prd",
                                 "Residue_DEMO.prd", "Direct_sorted.csv", "Residue_sorted.csv"};
    for (int n = commit.first; n <= commit.second; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        PutSet(before);
        for (const char* part : parts)
            ::unlink(Path(part).c_str());
        wrapper = FaultAtRename(Path("calls.txt"), n, "kill");
        EXPECT_NE(Run(Unattended(kExamples + "/demo.def")), 0);
        wrapper.clear();
        ASSERT_TRUE(journalLeft());
        if (n % 2 == 0) {
            // The bag-label program runs here in the test, as the same user
            // with the same settings folder as the run.
            struct Settings {
                std::string saved;
                bool had;
                explicit Settings(const std::string& folder)
                {
                    const char* old = std::getenv("XDG_CONFIG_HOME");
                    had = old != nullptr;
                    saved = had ? old : "";
                    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
                }
                ~Settings() { had ? setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : unsetenv("XDG_CONFIG_HOME"); }
            } settings(dir + "/config");
            std::vector<std::string> messages;
            UiHooks ui;
            ui.message = [&messages](const std::string& text) { messages.push_back(text); };
            SortData data(RVDB32_DIR);
            CustomerFile customers;
            ASSERT_TRUE(VizOdaverur_OpenDataFiles(data, customers, kExamples + "/db", ui));
            std::string date = "20261214";
            LabelConverter convert(data, customers, date, ui);
            BagFile labels;
            ASSERT_TRUE(labels.load(Path("BDEMO.bag"), convert, ui));
            EXPECT_EQ(labels.recordCount(), static_cast<long>(afterBags.size()));
            EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                    [&](const std::string& m) { return m.find(finished) != std::string::npos; }),
                      1);
            EXPECT_EQ(Set(), after);
            EXPECT_TRUE(LeftFolders().empty());
            continue;
        }
        program = ZEPSPLIT;
        int status = Run(split);
        program = QUORRASORT;
        EXPECT_EQ(status, 0) << Contents(Path("zepsplit.log")) << Stderr();
        EXPECT_NE(Contents(Path("zepsplit.log")).find(finished), std::string::npos) << Contents(Path("zepsplit.log"));
        EXPECT_NE(Stderr().find("zepsplit: A run (process "), std::string::npos) << Stderr();
        EXPECT_NE(Stderr().find(finished), std::string::npos) << Stderr();
        // The parts are those of the killed run's set, whose inputs went.
        EXPECT_EQ(PartsItems(Path("Direct_DEMO.zep"), Path("Residue_DEMO.zep")), ZepItems(Path("after.zep")));
        EXPECT_EQ(demo::Lines(Contents(Path("Direct_DEMO.zep"))).at(0), demo::Lines(after.at("DEMO.zep")).at(0));
        EXPECT_EQ(demo::Lines(Contents(Path("DDEMO.bag"))).size() + demo::Lines(Contents(Path("RDEMO.bag"))).size(),
                  afterBags.size());
        EXPECT_EQ(static_cast<long>(Column(Path("Direct_sorted.csv"), "Sortation").size() +
                                    Column(Path("Residue_sorted.csv"), "Sortation").size()),
                  afterRows);
        for (const char* input : {"DEMO.zep", "BDEMO.bag", "DEMO.prd"})
            EXPECT_FALSE(Exists(Path(input))) << input;
        EXPECT_TRUE(LeftFolders().empty());
    }
    for (const char* part : parts)
        ::unlink(Path(part).c_str());
    // An unattended split that fails says why on the terminal too.
    ::unlink(Path("DEMO.zep").c_str());
    program = ZEPSPLIT;
    EXPECT_EQ(Run(split), 1);
    program = QUORRASORT;
    EXPECT_NE(Stderr().find("zepsplit: Unable to open 'DEMO.zep': No such file or directory"), std::string::npos)
        << Stderr();

    // Every rename from the commit's third on fails: nothing can be put back.
    const std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n",
                                       "failing.def");
    PutSet(before);
    wrapper = FaultAtRename(Path("calls.txt"), commit.first + 2, "EIO", true);
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
    wrapper.clear();
    EXPECT_NE(Trace().find("could not be put back as they were: "), std::string::npos) << Trace();
    EXPECT_NE(Trace().find(" (its earlier file is kept as " + dir + "/.quorra-run."), std::string::npos) << Trace();
    EXPECT_NE(Trace().find("The commit's journal stays"), std::string::npos) << Trace();
    EXPECT_NE(Stderr().find("could not be put back as they were: "), std::string::npos) << Stderr();
    ASSERT_TRUE(journalLeft());
    EXPECT_NE(Set(), before);
    EXPECT_EQ(Run(Unattended(failing)), 255);
    EXPECT_NE(Trace().find("its commit was taken back now, every file is as before that run: "), std::string::npos)
        << Trace();
    EXPECT_EQ(Set(), before);
    EXPECT_TRUE(LeftFolders().empty());

    // The folder's sync after the last rename fails: the run fails, the
    // files in place, the journal kept; the next run ends the commit. The
    // tracer counts each thread's calls apart: the sync is found among the
    // calls of the thread that renames, the program's first (the new files
    // are flushed on another, which may make as many calls, so only the
    // first thread is traced when the call fails).
    const std::string recorded = Contents(Path("calls.txt"));
    auto threadOf = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    std::string renamer;
    {
        std::istringstream calls(recorded);
        for (std::string line; renamer.empty() && std::getline(calls, line);)
            if (line.find("rename(") != std::string::npos)
                renamer = threadOf(line);
    }
    std::istringstream calls(recorded);
    int renames = 0, fsyncs = 0, sync = 0;
    for (std::string line; sync == 0 && std::getline(calls, line);) {
        if (threadOf(line) != renamer)
            continue;
        renames += line.find("rename(") != std::string::npos;
        fsyncs += line.find("fsync(") != std::string::npos;
        if (renames >= commit.second && line.find("fsync(") != std::string::npos)
            sync = fsyncs;
    }
    ASSERT_GT(sync, 0);
    PutSet(before);
    wrapper = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e",
               "inject=fsync:error=EIO:when=" + std::to_string(sync)};
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
    wrapper.clear();
    EXPECT_NE(Trace().find("could not put them on disk: Input/output error"), std::string::npos) << Trace();
    EXPECT_NE(Stderr().find("could not put them on disk"), std::string::npos) << Stderr();
    EXPECT_EQ(Set(), after);
    ASSERT_TRUE(journalLeft());
    EXPECT_EQ(Run(Unattended(failing)), 255);
    EXPECT_NE(Trace().find(finished), std::string::npos) << Trace();
    EXPECT_EQ(Set(), after);
    EXPECT_TRUE(LeftFolders().empty());
}

// A run killed in its commit over an earlier run, two of its six files in
// place, and its job folder copied as operators copy folders between
// machines: by `cp -r` (new times), by GNU tar's default format (times to
// the second), and by a copy in which one file is then edited. The split
// refuses each copy; `zepsplit --settle` tells the run's files by their
// contents and finishes a plain copy's set, which the split then divides
// whole; an edited copy is refused with every file of both runs still in
// it and the edit untouched, and no split goes through over it.
TEST_F(RunE2E, AKilledRunsCopiedFolderIsSettledWholeOrNotAtAll)
{
    const std::string base = Contents(Path("demo.twk"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = Set();
    Write(Path("demo.twk"), Replaced(base, "Bag Size=50", "Bag Size=40"));
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename", "-o", Path("calls.txt")};
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    wrapper.clear();
    const auto after = Set();
    Write(Path("after.zep"), after.at("DEMO.zep"));
    const std::pair<int, int> commit = CommitRenames(Path("calls.txt"), dir);
    ASSERT_EQ(commit.second - commit.first + 1, 6) << Contents(Path("calls.txt"));
    PutSet(before);
    wrapper = FaultAtRename(Path("calls.txt"), commit.first + 2, "kill");
    EXPECT_NE(Run(Unattended(kExamples + "/demo.def")), 0);
    wrapper.clear();
    ASSERT_TRUE(JournalLeft());
    const std::vector<std::string> split{"-o", "sorted.csv", "-d", ",", "-q", "false", "-t", "DEMO.zep", "-b",
                                         "BDEMO.bag", "-p", "DEMO.prd", "-a", "-i"};
    const std::string copy = dir + "/copy";
    const std::string edited = "edited by hand\r\n";
    const struct {
        const char* name;
        const char* copy;   // run in the test's folder, into copy/
        bool edit;          // DEMO.prd changed after
    } cases[] = {
        {"cp -r", "find . -mindepth 1 -maxdepth 1 ! -name copy -exec cp -r {} copy/ ';'", false},
        {"GNU tar's default format", "tar --exclude=./copy -cf - . | tar -C copy -xpf -", false},
        {"tar's POSIX format", "tar --format=posix --exclude=./copy -cf - . | tar -C copy -xpf -", false},
        {"cp -a", "find . -mindepth 1 -maxdepth 1 ! -name copy -exec cp -a {} copy/ ';'", false},
        {"cp -r, then an edit", "find . -mindepth 1 -maxdepth 1 ! -name copy -exec cp -r {} copy/ ';'", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(copy);
        ASSERT_EQ(std::system(("cd '" + dir + "' && mkdir copy && " + k.copy).c_str()), 0);
        if (k.edit)
            Write(copy + "/DEMO.prd", edited);
        cwd = copy;
        program = ZEPSPLIT;
        EXPECT_EQ(Run(split), 1);
        EXPECT_NE(Stderr().find(std::string(ZEPSPLIT) + " --settle '" + copy + "'"), std::string::npos) << Stderr();
        int settled = Run({"--settle", copy});
        program = QUORRASORT;
        std::map<std::string, std::string> now = RunFiles(copy);
        now["sorted.csv"] = Contents(copy + "/sorted.csv");
        if (!k.edit) {
            EXPECT_EQ(settled, 0) << Stderr();
            EXPECT_EQ(now, after);
            program = ZEPSPLIT;
            EXPECT_EQ(Run(split), 0) << Stderr();
            program = QUORRASORT;
            // The killed run's whole set is split.
            EXPECT_EQ(PartsItems(copy + "/Direct_DEMO.zep", copy + "/Residue_DEMO.zep"), ZepItems(Path("after.zep")));
            cwd.clear();
            continue;
        }
        EXPECT_EQ(settled, 1);
        EXPECT_NE(Stderr().find("holds a commit a run left unsettled"), std::string::npos) << Stderr();
        // Every file of both runs is in the copy, but for the one whose
        // place the edit took, which stays as the user left it.
        std::vector<std::string> all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(copy))
            if (e.is_regular_file())
                all.push_back(Contents(e.path().string()));
        auto holds = [&](const std::string& text) { return std::find(all.begin(), all.end(), text) != all.end(); };
        EXPECT_EQ(Contents(copy + "/DEMO.prd"), edited);
        for (const auto& f : before) {
            SCOPED_TRACE(f.first);
            if (f.first == "DEMO.prd") {
                EXPECT_TRUE(holds(f.second) || holds(after.at(f.first)));
                continue;
            }
            EXPECT_TRUE(f.second == "<none>" || holds(f.second));
            EXPECT_TRUE(holds(after.at(f.first)));
        }
        program = ZEPSPLIT;
        EXPECT_EQ(Run(split), 1);
        program = QUORRASORT;
        EXPECT_FALSE(Exists(copy + "/Direct_DEMO.zep"));
        cwd.clear();
    }
}

namespace {

// Every file under `folder`, hidden ones too, with the MD5 of its bytes,
// one a line in name order.
std::string Md5s(const std::string& folder)
{
    return Output("cd '" + folder + "' && find . -type f -print0 | sort -z | xargs -0r md5sum");
}

} // namespace

// A run whose table lies in job/ and whose reports go to rep/, killed at
// its commit's first rename, and job/ then copied by `cp -r` to job2/: the
// two folders holding the commit (job/ and job2/) share rep/. Whichever of
// them is settled first, that settle ends the set in rep/ too, and the
// other one follows by the files it finds there: each of job/, job2/ and
// rep/ ends with the killed run's whole set, every file by its MD5, and
// nothing else (no hidden folder, no lock file).
TEST_F(RunE2E, ACopyOfOneFolderOfASetSettlesWithTheFolderItWasCopiedFrom)
{
    const std::string job = Path("job"), job2 = Path("job2"), rep = Path("rep");
    const std::string base = Replaced(Contents(Path("demo.twk")), "Path=" + dir + "/sorted.csv",
                                      "Path=" + job + "/sorted.csv");
    Write(Path("demo.twk"), base);
    const std::vector<std::string> args = Unattended(kExamples + "/demo.def", {"--reportdir", rep});
    ASSERT_EQ(std::system(("mkdir '" + job + "' '" + rep + "'").c_str()), 0);
    ASSERT_EQ(Run(args), 0) << Trace();
    ASSERT_EQ(std::system(("cp -a '" + job + "' '" + Path("job.before") + "' && cp -a '" + rep + "' '" +
                           Path("rep.before") + "'").c_str()),
              0);
    const std::string jobBefore = Md5s(job), repBefore = Md5s(rep);
    Write(Path("demo.twk"), Replaced(base, "Bag Size=50", "Bag Size=40"));
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename", "-o", Path("calls.txt")};
    ASSERT_EQ(Run(args), 0) << Trace();
    wrapper.clear();
    const std::string jobAfter = Md5s(job), repAfter = Md5s(rep);
    ASSERT_NE(jobAfter, jobBefore);
    ASSERT_NE(repAfter, repBefore);
    const std::pair<int, int> inJob = CommitRenames(Path("calls.txt"), job), inRep = CommitRenames(Path("calls.txt"), rep);
    ASSERT_GT(inJob.first, 0);
    ASSERT_GT(inRep.first, 0);

    const struct {
        const char* name;
        std::string first, second;   // the folders settled, in turn
    } orders[] = {{"the copy first", job2, job}, {"the folder copied first", job, job2}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        ASSERT_EQ(std::system(("rm -rf '" + job + "' '" + rep + "' '" + job2 + "' && cp -a '" + Path("job.before") +
                               "' '" + job + "' && cp -a '" + Path("rep.before") + "' '" + rep + "'").c_str()),
                  0);
        wrapper = FaultAtRename(Path("calls.txt"), std::min(inJob.first, inRep.first), "kill");
        EXPECT_NE(Run(args), 0);
        wrapper.clear();
        ASSERT_NE(leftcommit::StageIn(job), "");
        ASSERT_NE(leftcommit::StageIn(rep), "");
        ASSERT_EQ(std::system(("cp -r '" + job + "' '" + job2 + "'").c_str()), 0);

        program = ZEPSPLIT;
        EXPECT_EQ(Run({"--settle", order.first}), 0) << Stderr();
        EXPECT_EQ(Md5s(order.first), jobAfter);
        EXPECT_EQ(Md5s(rep), repAfter);
        EXPECT_EQ(Run({"--settle", order.second}), 0) << Stderr();
        program = QUORRASORT;
        EXPECT_EQ(Md5s(job), jobAfter);
        EXPECT_EQ(Md5s(job2), jobAfter);
        EXPECT_EQ(Md5s(rep), repAfter);
        if (HasFailure())
            return;
    }
}

namespace {

// The MD5s of a folder's files (Md5s), but the trace a run started there
// writes: each run writes its own.
std::string SetMd5s(const std::string& folder)
{
    return Output("cd '" + folder + "' && find . -type f ! -path ./quorrasort.log -print0 | sort -z | xargs -0r md5sum");
}

// The first and the last rename of a traced run that put a file in place
// from a private folder: where its commit begins and ends.
std::pair<int, int> StagedRenames(const std::string& traceFile)
{
    return RenamesWhere(traceFile, PutsInPlace);
}

// Whether the process `pid` stays stopped (a signal's stop, or its tracer's
// hold of it after that signal) for a quarter of a second: a traced
// program passes through the tracer's stops at each call, but only a
// stopped one stays.
bool StaysStopped(pid_t pid)
{
    int still = 0;
    for (int waited = 0; waited < 60000 && still < 6; waited += 50) {
        std::string status = Contents("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("State:\t");
        char state = at == std::string::npos ? '?' : status[at + 7];
        still = state == 'T' || state == 't' ? still + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return still >= 6;
}

// (The fixture's, for the tests below.)
void RunE2E::SetUpTwoFolders(TwoFolders& t)
{
    t.p = Path("p");
    t.job = t.p + "/job";
    t.rep = t.p + "/rep";
    ASSERT_EQ(std::system(("mkdir -p '" + t.job + "' '" + t.rep + "' && chgrp -R 4242 '" + dir + "' && chmod 02775 '" +
                           dir + "' '" + t.p + "' '" + t.job + "' '" + t.rep + "' && chmod 1777 '" + dir +
                           "/tmp' && mkdir -m 700 '" + dir + "/config4341' && chown 4341 '" + dir + "/config4341'")
                              .c_str()),
              0);
    runAs = 4341;
    runGroup = 4242;
    const std::string base = Replaced(Contents(Path("demo.twk")), "Path=" + dir + "/sorted.csv",
                                      "Path=" + t.job + "/sorted.csv");
    Write(Path("demo.twk"), base);
    t.args = {"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", "--reportdir", "../rep", Path("demo.twk")};
    cwd = t.job;
    ASSERT_EQ(Run(t.args), 0) << Contents(t.job + "/quorrasort.log");
    ASSERT_EQ(std::system(("cp -a '" + t.p + "' '" + Path("p.before") + "'").c_str()), 0);
    Write(Path("demo.twk"), Replaced(base, "Bag Size=50", "Bag Size=40"));
    t.calls = Path("tmp/calls.txt");
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename", "-o", t.calls};
    ASSERT_EQ(Run(t.args), 0) << Contents(t.job + "/quorrasort.log");
    wrapper.clear();
    cwd.clear();
    t.jobAfter = SetMd5s(t.job);
    t.repAfter = SetMd5s(t.rep);
    t.commit = StagedRenames(t.calls);
    ASSERT_GT(t.commit.second, t.commit.first) << Contents(t.calls);
}

int RunE2E::RunStoppedFor(const std::vector<std::string>& args, const std::string& calls, int n,
                          const std::string& command)
{
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
               "inject=" + calls + ":signal=STOP:when=" + std::to_string(n)};
    pid_t tracer = Start(args);
    wrapper.clear();
    const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
    pid_t child = 0;
    for (int waited = 0; child == 0 && waited < 60000; waited += 20) {
        child = ChildRunning(tracer, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool stopped = child != 0 && StaysStopped(child);
    EXPECT_TRUE(stopped) << name << " never stopped at call " << n << " of " << calls;
    if (stopped) {
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    if (child != 0)
        ::kill(child, SIGCONT);
    return Finish(tracer);
}

// A file system mounted for one test, taken away when the test ends.
struct Mount {
    std::string at;
    bool made = false;
    ~Mount()
    {
        if (made)
            umount2(at.c_str(), MNT_DETACH);
    }
};

} // namespace

// A normal user's run whose table lies in p/job/, started there with its
// reports going to ../rep (folders of a group's, set-group-ID), killed at
// its commit's first rename, or at its last. Then job/ is moved within p/, into a subfolder
// of p/, to another file system, or copied there and removed; or all of p/
// is copied to p2/. The two folders of the set are settled in both orders:
// a settle that cannot find the other folder says which, where it looked
// and what to do, and changes nothing; in the end every file of both is
// the killed run's by its MD5, with nothing left beside them, and no file
// of another tree changed (a copied tree's original stays as the kill left
// it).
TEST_F(RunE2E, ATwoFolderSetSettlesFromWhereverItsTableFolderWent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a normal user";
    const uid_t userA = 4341;
    const std::string p = Path("p"), job = p + "/job", rep = p + "/rep", mnt = Path("mnt");
    ASSERT_EQ(std::system(("mkdir -p '" + job + "' '" + rep + "' '" + mnt + "' && chgrp -R 4242 '" + dir +
                           "' && chmod 02775 '" + dir + "' '" + p + "' '" + job + "' '" + rep + "' '" + mnt +
                           "' && chmod 1777 '" + dir + "/tmp' && mkdir -m 700 '" + dir + "/config4341' && chown 4341 '" +
                           dir + "/config4341'")
                              .c_str()),
              0);
    Mount other{mnt, mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64m,mode=02775,gid=4242") == 0};
    runAs = userA;
    runGroup = 4242;
    const std::string base = Replaced(Contents(Path("demo.twk")), "Path=" + dir + "/sorted.csv",
                                      "Path=" + job + "/sorted.csv");
    Write(Path("demo.twk"), base);
    const std::vector<std::string> args = {"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def",
                                           "--reportdir", "../rep", Path("demo.twk")};
    cwd = job;
    ASSERT_EQ(Run(args), 0) << Contents(job + "/quorrasort.log");
    ASSERT_EQ(std::system(("cp -a '" + p + "' '" + Path("p.before") + "'").c_str()), 0);
    Write(Path("demo.twk"), Replaced(base, "Bag Size=50", "Bag Size=40"));
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename", "-o", Path("tmp/calls.txt")};
    ASSERT_EQ(Run(args), 0) << Contents(job + "/quorrasort.log");
    wrapper.clear();
    const std::string jobAfter = SetMd5s(job), repAfter = SetMd5s(rep);
    const std::pair<int, int> commit = StagedRenames(Path("tmp/calls.txt"));
    ASSERT_GT(commit.second, commit.first) << Contents(Path("tmp/calls.txt"));

    const std::string tree2 = Path("p2");
    const struct {
        const char* name;
        std::string move;       // the shell's commands, after the kill
        std::string job, rep;   // where the set's folders are then
        bool otherDisk;
    } cases[] = {
        {"moved within its parent", "mv '" + job + "' '" + p + "/job.old'", p + "/job.old", rep, false},
        {"moved into a subfolder", "mkdir '" + p + "/old' && mv '" + job + "' '" + p + "/old/job'", p + "/old/job", rep,
         false},
        {"moved to another file system", "mv '" + job + "' '" + mnt + "/job'", mnt + "/job", rep, true},
        {"copied to another file system, the original removed",
         "cp -a '" + job + "' '" + mnt + "/job' && rm -rf '" + job + "'", mnt + "/job", rep, true},
        {"the whole tree copied", "cp -a '" + p + "' '" + tree2 + "'", tree2 + "/job", tree2 + "/rep", false},
    };
    const struct {
        const char* name;
        int kill;       // the rename the run is killed at
        bool jobFirst;  // the table's folder settled first, else the report folder
    } ways[] = {
        {"killed at the first rename, the table's folder settled first", commit.first, true},
        {"killed at the first rename, the report folder settled first", commit.first, false},
        {"killed at the last rename, the table's folder settled first", commit.second, true},
        {"killed at the last rename, the report folder settled first", commit.second, false},
    };
    for (const auto& k : cases) {
        for (const auto& w : ways) {
            SCOPED_TRACE(std::string(k.name) + ", " + w.name);
            const int kill = w.kill;
            const bool jobFirst = w.jobFirst;
            if (k.otherDisk && !other.made) {
                std::cout << "[ SKIPPED  ] " << k.name << ": no file system of its own can be mounted here\n";
                continue;
            }
            ASSERT_EQ(std::system(("rm -rf '" + p + "' '" + tree2 + "' '" + mnt + "/job' && cp -a '" +
                                   Path("p.before") + "' '" + p + "'")
                                      .c_str()),
                      0);
            cwd = job;
            wrapper = FaultAtRename(Path("tmp/calls.txt"), kill, "kill");
            EXPECT_NE(Run(args), 0);
            wrapper.clear();
            cwd.clear();
            ASSERT_NE(leftcommit::StageIn(job), "") << Contents(job + "/quorrasort.log") << Stderr();
            ASSERT_NE(leftcommit::StageIn(rep), "");
            const std::string killedJob = SetMd5s(job), killedRep = SetMd5s(rep);
            ASSERT_EQ(std::system(k.move.c_str()), 0);
            program = ZEPSPLIT;
            stdoutFile = Path("tmp/notes.txt");
            const std::string one = jobFirst ? k.job : k.rep, two = jobFirst ? k.rep : k.job;
            const int said = Run({"--settle", one});
            if (said != 0) {
                // The other folder cannot be found from this one: the
                // settle names it and where it looked, and what to do.
                const std::string notes = Contents(stdoutFile);
                EXPECT_EQ(said, 1);
                EXPECT_NE(notes.find("also changed the folder '" + job + "' as it lay then, which cannot be found "
                                     "now: it was looked for at '" + job + "'"),
                          std::string::npos)
                    << notes;
                EXPECT_NE(notes.find("settle it where it stands now"), std::string::npos) << notes;
                EXPECT_EQ(SetMd5s(k.job), killedJob);
            }
            EXPECT_EQ(Run({"--settle", two}), 0) << Stderr();
            EXPECT_EQ(Run({"--settle", one}), 0) << Stderr();
            program = QUORRASORT;
            stdoutFile.clear();
            EXPECT_EQ(SetMd5s(k.job), jobAfter);
            EXPECT_EQ(SetMd5s(k.rep), repAfter);
            if (k.job.rfind(tree2, 0) == 0) {
                // The tree it was copied from is as the kill left it.
                EXPECT_EQ(SetMd5s(job), killedJob);
                EXPECT_EQ(SetMd5s(rep), killedRep);
                EXPECT_NE(leftcommit::StageIn(job), "");
                EXPECT_NE(leftcommit::StageIn(rep), "");
            }
            if (HasFailure())
                return;
        }
    }
}


// A normal user's run of two folders (p/job its table's, p/rep its
// reports'), stopped after each rename of its commit while either folder is
// renamed by its user (mv job job.x), then let go on; and the same run
// killed at its commit's first rename, its settle (zepsplit --settle job)
// stopped after each of its renames the same way. The run or the settle
// goes through, and both folders, where they are now, hold every file of
// the run, by its MD5 the uninterrupted run's, with nothing left beside
// them (no hidden folder, no lock file).
TEST_F(RunE2E, AFolderRenamedAtEachRenameOfTheCommitOrTheSettleLosesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a normal user";
    TwoFolders t;
    SetUpTwoFolders(t);
    if (HasFatalFailure())
        return;
    const int renames = t.commit.second - t.commit.first + 1;
    for (bool settle : {false, true}) {
        for (const char* moved : {"job", "rep"}) {
            for (int n = 1; n <= renames; ++n) {
                SCOPED_TRACE(std::string(moved) + " renamed after rename " + std::to_string(n) + " of the " +
                             (settle ? "settle" : "commit"));
                ASSERT_EQ(
                    std::system(("rm -rf '" + t.p + "' && cp -a '" + Path("p.before") + "' '" + t.p + "'").c_str()), 0);
                const std::string move = "mv '" + t.p + "/" + moved + "' '" + t.p + "/" + moved + ".x'";
                const std::string job = t.p + (std::string(moved) == "job" ? "/job.x" : "/job");
                const std::string rep = t.p + (std::string(moved) == "rep" ? "/rep.x" : "/rep");
                cwd = t.job;
                if (!settle) {
                    // The renames before the commit vary a little from run
                    // to run (the settings and the desktop's caches saved
                    // only when changed): a stop that came before the
                    // commit began (the run failed at the move, both
                    // folders as they were) is tried again.
                    int status = 0;
                    for (int attempt = 0; attempt < 3; ++attempt) {
                        if (attempt > 0) {
                            ASSERT_EQ(std::system(("rm -rf '" + t.p + "' && cp -a '" + Path("p.before") + "' '" +
                                                   t.p + "'")
                                                      .c_str()),
                                      0);
                        }
                        status = RunStoppedFor(t.args, "rename", t.commit.first + n - 1, move);
                        if (status == 0 || SetMd5s(job) != SetMd5s(Path("p.before") + "/job") ||
                            SetMd5s(rep) != SetMd5s(Path("p.before") + "/rep"))
                            break;
                    }
                    EXPECT_EQ(status, 0) << Contents(job + "/quorrasort.log");
                } else {
                    wrapper = FaultAtRename(t.calls, t.commit.first, "kill");
                    EXPECT_NE(Run(t.args), 0);
                    wrapper.clear();
                    ASSERT_NE(leftcommit::StageIn(t.rep), "") << Contents(t.job + "/quorrasort.log") << Stderr();
                    cwd.clear();
                    program = ZEPSPLIT;
                    stdoutFile = Path("tmp/notes.txt");
                    EXPECT_EQ(RunStoppedFor({"--settle", t.job}, "renameat,renameat2", n, move), 0)
                        << Contents(stdoutFile) << Stderr();
                    program = QUORRASORT;
                    stdoutFile.clear();
                }
                cwd.clear();
                EXPECT_EQ(SetMd5s(job), t.jobAfter);
                EXPECT_EQ(SetMd5s(rep), t.repAfter);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A normal user's run of two folders killed at its commit's first rename,
// or once its table went in place; then the settle cannot rename: the
// folders are not the user's to write into (chmod g-w), the tree is mounted
// read-only, or the settle's 1st, 3rd or 6th rename meets an I/O error.
// The settle fails (status 1) saying the commit cannot be finished now and
// the folders are unsettled, and every file of both folders is as the kill
// left it (nothing taken back, nothing removed); once the renames go
// through, the next settle finishes the commit whole, every file by its MD5
// the run's.
TEST_F(RunE2E, ASettleThatCannotRenameLeavesTheCommitWholeForLater)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a normal user";
    TwoFolders t;
    SetUpTwoFolders(t);
    if (HasFatalFailure())
        return;
    const std::string &p = t.p, &job = t.job, &rep = t.rep, &jobAfter = t.jobAfter, &repAfter = t.repAfter;
    const std::vector<std::string>& args = t.args;
    const std::pair<int, int> commit = t.commit;
    const std::pair<int, int> inJob = CommitRenames(t.calls, job);
    ASSERT_GT(inJob.first, 0);

    enum How { NO_WRITE, READ_ONLY, EIO_AT };
    const struct {
        const char* name;
        How how;
        int at;   // the settle's rename that fails (EIO_AT)
    } faults[] = {{"the folders not writable", NO_WRITE, 0},
                  {"the tree mounted read-only", READ_ONLY, 0},
                  {"an I/O error at the settle's 1st rename", EIO_AT, 1},
                  {"an I/O error at the settle's 3rd rename", EIO_AT, 3},
                  {"an I/O error at the settle's 6th rename", EIO_AT, 6}};
    const struct {
        const char* name;
        int kill;
    } kills[] = {{"killed at the first rename", commit.first}, {"killed once the table went in place", inJob.first + 1}};
    for (const auto& k : kills) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(k.name) + ", " + f.name);
            ASSERT_EQ(std::system(("rm -rf '" + p + "' && cp -a '" + Path("p.before") + "' '" + p + "'").c_str()), 0);
            cwd = job;
            wrapper = FaultAtRename(t.calls, k.kill, "kill");
            EXPECT_NE(Run(args), 0);
            wrapper.clear();
            cwd.clear();
            ASSERT_NE(leftcommit::StageIn(job), "");
            const std::string killedJob = SetMd5s(job), killedRep = SetMd5s(rep);
            Mount readOnly{p};
            if (f.how == NO_WRITE) {
                ASSERT_EQ(std::system(("chmod g-w '" + job + "' '" + rep + "'").c_str()), 0);
            } else if (f.how == READ_ONLY) {
                if (mount(p.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    std::cout << "[ SKIPPED  ] " << f.name << ": no mount can be made here\n";
                    continue;
                }
                readOnly.made = true;
                ASSERT_EQ(mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
            } else {
                wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat,renameat2", "-e",
                           "inject=renameat,renameat2:error=EIO:when=" + std::to_string(f.at)};
            }
            program = ZEPSPLIT;
            stdoutFile = Path("tmp/notes.txt");
            const int said = Run({"--settle", job});
            wrapper.clear();
            if (said == 0) {
                // Fewer renames than that were left to make: settled.
                EXPECT_EQ(f.how, EIO_AT);
            } else {
                EXPECT_EQ(said, 1);
                EXPECT_NE(Contents(stdoutFile).find("its commit cannot be finished now: '"), std::string::npos)
                    << Contents(stdoutFile);
                EXPECT_NE(Stderr().find("holds a commit a run left unsettled"), std::string::npos) << Stderr();
                if (f.how != EIO_AT || f.at == 1) {
                    EXPECT_EQ(SetMd5s(job), killedJob);
                    EXPECT_EQ(SetMd5s(rep), killedRep);
                }
                EXPECT_NE(leftcommit::StageIn(job), "");
                // Writable again: the next settle finishes it.
                if (readOnly.made) {
                    umount2(p.c_str(), MNT_DETACH);
                    readOnly.made = false;
                }
                ASSERT_EQ(std::system(("chmod g+w '" + job + "' '" + rep + "'").c_str()), 0);
                EXPECT_EQ(Run({"--settle", job}), 0) << Stderr();
                EXPECT_NE(Contents(stdoutFile).find("its commit was finished now"), std::string::npos)
                    << Contents(stdoutFile);
            }
            program = QUORRASORT;
            stdoutFile.clear();
            EXPECT_EQ(SetMd5s(job), jobAfter);
            EXPECT_EQ(SetMd5s(rep), repAfter);
            if (HasFailure())
                return;
        }
    }
}

// A normal user's run of two folders (p/job its table's, p/rep its
// reports'), killed in its commit; then p/job is renamed (mv job job-b) or
// moved into a subfolder. The split started in the moved folder meets the
// report folder's journal first, finds the set's other half where it
// stands, the folder it was started in, settles both and splits the run's
// files. Then another user of the group holds the lock of a part table the
// split replaces (.Direct_sorted.csv.lock beside it): the split is refused
// naming that writer, and every part stays as it was.
TEST_F(RunE2E, TheSplitSettlesFromItsMovedFolderAndHoldsThePartsItReplaces)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two normal users";
    TwoFolders t;
    SetUpTwoFolders(t);
    if (HasFatalFailure())
        return;
    const std::string &p = t.p, &job = t.job, &rep = t.rep;
    const std::vector<std::string>& args = t.args;
    const std::pair<int, int> commit = t.commit;
    const std::string tableAfter = Contents(job + "/sorted.csv");
    const auto repAfter = RunFiles(rep);
    const std::vector<std::string> split{"-o", "sorted.csv", "-d", ",", "-q", "false", "-t", rep + "/DEMO.zep",
                                         "-b", rep + "/BDEMO.bag", "-p", rep + "/DEMO.prd", "-a", "-i"};
    const struct {
        const char* name;
        std::string move, to;
    } moves[] = {{"renamed", "mv '" + job + "' '" + p + "/job-b'", p + "/job-b"},
                 {"moved into a subfolder", "mkdir -p '" + p + "/old' && mv '" + job + "' '" + p + "/old/job'",
                  p + "/old/job"}};
    for (const auto& m : moves) {
        for (int kill : {commit.first, commit.second}) {
            SCOPED_TRACE(std::string(m.name) + ", killed at rename " + std::to_string(kill));
            ASSERT_EQ(std::system(("rm -rf '" + p + "' && cp -a '" + Path("p.before") + "' '" + p + "'").c_str()), 0);
            cwd = job;
            wrapper = FaultAtRename(t.calls, kill, "kill");
            EXPECT_NE(Run(args), 0);
            wrapper.clear();
            ASSERT_NE(leftcommit::StageIn(rep), "");
            ASSERT_EQ(std::system(m.move.c_str()), 0);
            cwd = m.to;
            program = ZEPSPLIT;
            EXPECT_EQ(Run(split), 0) << Contents(m.to + "/zepsplit.log") << Stderr();
            program = QUORRASORT;
            cwd.clear();
            EXPECT_EQ(Contents(m.to + "/sorted.csv"), tableAfter);
            EXPECT_EQ(RunFiles(rep), repAfter);
            EXPECT_EQ(leftcommit::StageIn(m.to), "");
            EXPECT_EQ(leftcommit::StageIn(rep), "");
            EXPECT_TRUE(Exists(m.to + "/Direct_sorted.csv"));
            if (HasFailure())
                return;
        }
    }

    // Another user's writer holds a part table: the split leaves it.
    const std::string table = p + "/job-b";
    ASSERT_EQ(std::system(("rm -rf '" + p + "' && cp -a '" + Path("p.before") + "' '" + p + "' && mv '" + job +
                           "' '" + table + "' && cp '" + Path("p.before/job/sorted.csv") + "' '" + table +
                           "/Direct_sorted.csv' && chown 4341:4242 '" + table + "/Direct_sorted.csv'")
                              .c_str()),
              0);
    const std::string partBefore = Contents(table + "/Direct_sorted.csv");
    pid_t writer = leftcommit::HoldLock(table + "/.Direct_sorted.csv.lock", [] {
        gid_t group = 4242;
        return setgroups(1, &group) == 0 && setgid(group) == 0 && setuid(4342) == 0;
    });
    ASSERT_GT(writer, 0);
    cwd = table;
    program = ZEPSPLIT;
    EXPECT_EQ(Run(split), 1);
    program = QUORRASORT;
    cwd.clear();
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Named as the split was given it, with its writer.
    EXPECT_NE(Stderr().find("zepsplit: The table 'Direct_sorted.csv' is being written by process " +
                            std::to_string(writer) + " ("),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(Contents(table + "/Direct_sorted.csv"), partBefore);
    EXPECT_FALSE(Exists(table + "/Residue_sorted.csv"));
}

// A file the plug-in moves into the report folder from elsewhere, the run
// killed at the last rename of its commit: the next run finishes the
// commit, the file in place. Its old place, outside the set's folders, is
// named by no journal: there it stays (a run that goes through takes it
// away itself).
TEST_F(RunE2E, APluginsMoveIsFinishedByTheNextRun)
{
    const std::string moving =
        Plugin("  write_operator_files()\n  return 0\n",
               "  write_operator_files()\n  local h = openfile(\"" + Path("tmp/outside.txt") + "\", \"w\")\n"
               "  write(h, \"moved\")\n  closefile(h)\n  rename(\"" + Path("tmp/outside.txt") + "\", \"" +
                   Path("moved.txt") + "\")\n  return 0\n",
               "moving.def");
    // The first run in a fresh home saves the program's settings; the runs
    // after it, saving the same, write none, so that the renames counted
    // below are those of the run that is killed.
    ASSERT_EQ(Run(Unattended(moving)), 0) << Trace();
    ::unlink(Path("moved.txt").c_str());
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename", "-o", Path("renames.txt")};
    ASSERT_EQ(Run(Unattended(moving)), 0) << Trace();
    EXPECT_EQ(Contents(Path("moved.txt")), "moved");
    EXPECT_FALSE(Exists(Path("tmp/outside.txt")));
    const std::pair<int, int> commit = CommitRenames(Path("renames.txt"), dir);
    ASSERT_EQ(commit.second - commit.first + 1, 7) << Contents(Path("renames.txt"));
    ::unlink(Path("moved.txt").c_str());
    wrapper = FaultAtRename(Path("renames.txt"), commit.second, "kill");
    EXPECT_NE(Run(Unattended(moving)), 0);
    wrapper.clear();
    ASSERT_TRUE(Exists(Path("tmp/outside.txt")));
    const std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n",
                                       "failing.def");
    EXPECT_EQ(Run(Unattended(failing)), 255);
    EXPECT_NE(Trace().find("its commit was finished now: "), std::string::npos) << Trace();
    EXPECT_EQ(Contents(Path("moved.txt")), "moved");
    EXPECT_EQ(Contents(Path("tmp/outside.txt")), "moved");
}

// A run killed while the sort makes its work files leaves them in the
// sort's private folder in TMPDIR; the next run removes that folder.
TEST_F(RunE2E, WorkFilesOfASortKilledWhileMakingThemGoWithTheNextRun)
{
    // (A first run opens more: the files it makes.)
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=openat", "-o", Path("opens.txt")};
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    wrapper.clear();
    // The second work file's making, counted in its own thread's opens.
    std::istringstream lines(Contents(Path("opens.txt")));
    std::map<std::string, int> opens;
    int second = 0, made = 0;
    for (std::string line; second == 0 && std::getline(lines, line);) {
        std::string tid = line.substr(0, line.find(' '));
        if (line.find("openat(") == std::string::npos)
            continue;
        ++opens[tid];
        if (line.find("/quorra-sort-") != std::string::npos && line.find("O_CREAT|O_EXCL") != std::string::npos &&
            line.find(" = -1 ") == std::string::npos && ++made == 2)
            second = opens[tid];
    }
    ASSERT_GT(second, 0) << Contents(Path("opens.txt"));
    auto sortFolders = [this] {
        std::vector<std::string> left = Listing(Path("tmp"));
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& n) { return n.rfind("quorra-sort-", 0) != 0; }),
                   left.end());
        return left;
    };
    // The count of opens before varies a little from run to run: the kill
    // is tried about there until it meets the making of the work files.
    for (int n = second; n <= second + 12 && sortFolders().empty(); ++n) {
        // What an earlier try left would change the count.
        std::system(("rm -rf '" + dir + "'/.quorra-run.* '" + dir + "'/tmp/*").c_str());
        wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                   "inject=openat:signal=KILL:when=" + std::to_string(n)};
        Run(Unattended(kExamples + "/demo.def"));
        wrapper.clear();
    }
    ASSERT_EQ(sortFolders().size(), 1u) << "killed while making its work files";
    const std::vector<std::string> work = Listing(Path("tmp/" + sortFolders().front()), {"#quorra-folder"});
    EXPECT_FALSE(work.empty());
    for (const std::string& name : work)
        EXPECT_EQ(name.rfind("tsrt", 0), 0u) << name;
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    EXPECT_TRUE(sortFolders().empty()) << sortFolders().front();
}

// Two runs into one folder at once: the second is refused at once, naming
// the run that holds the folder, also when it starts elsewhere (its own
// trace there) or in the same folder (whose trace is the first run's, left
// as it is); the first puts its whole set in place.
TEST_F(RunE2E, ASecondRunIntoTheSameFolderIsRefusedNamingTheFirst)
{
    const std::string setup = Contents(Path("demo.twk"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = Set();
    Write(Path("demo.twk"), Replaced(setup, "Bag Size=50", "Bag Size=40"));
    pid_t first = Start(Unattended(Pausing()));
    ASSERT_TRUE(WaitBusy());
    const std::string holder = "is in use by another run, process " + std::to_string(first) + " (";

    cwd = Path("second");
    ASSERT_EQ(::mkdir(cwd.c_str(), 0755), 0);
    Write(cwd + "/demo.twk", Contents(Path("demo.twk")));
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
    const std::string secondTrace = Contents(cwd + "/quorrasort.log");
    EXPECT_NE(secondTrace.find("The folder '" + dir + "' " + holder), std::string::npos) << secondTrace;
    cwd.clear();

    keepTrace = true;
    const std::string firstTrace = Trace();
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
    EXPECT_NE(Stderr().find("The trace file 'quorrasort.log' " + holder), std::string::npos) << Stderr();
    EXPECT_EQ(Trace(), firstTrace);
    keepTrace = false;

    Write(Path("tmp/go"), "");
    EXPECT_EQ(Finish(first), 0) << Trace();
    for (const auto& f : Set())
        EXPECT_NE(f.second, before.at(f.first)) << f.first;
    EXPECT_TRUE(LeftFolders().empty());
}

// What the run did not make stays as it was: a folder of the user's named
// like the run's private folders, a file a plug-in renames in from another
// folder (until the run goes through), and the file a symbolic link of the
// run's folder names (written only once the run went through).
TEST_F(RunE2E, WhatTheRunDidNotMakeStaysAsItWas)
{
    for (const char* name : {".quorra-run.abc123", ".quorra-run.before"}) {
        ASSERT_EQ(::mkdir(Path(name).c_str(), 0700), 0);
        Write(Path(name) + "/mine", "the user's");
    }
    const std::string outside = Path("tmp/precious.txt");
    ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0755), 0);
    Write(Path("elsewhere/real.zep"), "the linked file");
    ASSERT_EQ(::symlink("elsewhere/real.zep", Path("DEMO.zep").c_str()), 0);
    const std::string renaming = "  rename(\"" + outside + "\", ps_outdir .. \"moved-in.txt\")\n";
    const std::string failing = Plugin("  write_operator_files()\n  return 0\n",
                                       "  write_operator_files()\n" + renaming + "  error(\"no run today\")\n",
                                       "failing.def");
    const std::string moving = Plugin("  write_operator_files()\n  return 0\n",
                                      "  write_operator_files()\n" + renaming + "  return 0\n", "moving.def");
    for (bool through : {false, true}) {
        SCOPED_TRACE(through ? "a run that goes through" : "a failed run");
        Write(outside, "precious");
        EXPECT_EQ(Run(Unattended(through ? moving : failing)), through ? 0 : 255) << Trace();
        for (const char* name : {".quorra-run.abc123", ".quorra-run.before"})
            EXPECT_EQ(Contents(Path(name) + "/mine"), "the user's") << name;
        EXPECT_EQ(Exists(outside), !through);
        EXPECT_EQ(Contents(through ? Path("moved-in.txt") : outside), "precious");
        EXPECT_TRUE(std::filesystem::is_symlink(Path("DEMO.zep")));
        std::string zep = Contents(Path("elsewhere/real.zep"));
        EXPECT_EQ(through ? zep.rfind("H,DEMO01,3000,", 0) : zep.find("the linked file"), 0u) << zep;
        EXPECT_EQ(Listing(Path("elsewhere")), std::vector<std::string>{"real.zep"});
    }
}

// A job folder brought with a private folder whose journal (not written by
// this user's programs) names a file outside it: the run refuses the
// folder, tells it, and leaves both the folder and the file as they were.
TEST_F(RunE2E, AJournalFromElsewhereIsRefusedAndLeft)
{
    const std::string victim = Path("tmp/victim.txt");
    Write(victim, "the operator's");
    const std::string stage = Path(".quorra-run.Zq81xw");
    leftcommit::MakeStage(stage, {{"#quorra-folder", ""},
                                  {"#quorra-journal", leftcommit::OldJournal({{"M", stage, stage + "/payload",
                                                                               "../tmp/victim.txt", ""}})},
                                  {"payload", "the hidden payload"}});
    const auto before = leftcommit::Tree(stage);
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255) << Trace();
    EXPECT_NE(Trace().find("holds a commit a run left unsettled"), std::string::npos) << Trace();
    EXPECT_NE(Trace().find(stage + "/#quorra-journal' that no program of this user wrote"), std::string::npos)
        << Trace();
    EXPECT_EQ(Contents(victim), "the operator's");
    EXPECT_EQ(leftcommit::Tree(stage), before);
    EXPECT_FALSE(Exists(Path("sorted.csv")));
}

// A signal that ends an unattended program is told in its trace, with the
// ended-run status, also one that comes as soon as the program can take it
// (before its window, its plug-ins or its trace exist): the trace of an
// earlier run is not left for it.
TEST_F(RunE2E, ASignalAsTheProgramStartsIsTold)
{
    keepTrace = true;
    // Whether the process catches the signal yet (its handler is there).
    auto catches = [](pid_t pid, int signal) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
        return false;
    };
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        Write(Path("quorrasort.log"), "an earlier run's trace\r\n");
        pid_t pid = Start(Unattended(kExamples + "/demo.def"));
        for (int waited = 0; !catches(pid, signal) && waited < 30000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, signal);
        EXPECT_EQ(Finish(pid), 255);
        const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
        EXPECT_NE(Trace().find(std::string("QuorraSort:\r\n    The run was ended by the signal ") + name +
                               ".\r\nReturn: OK"),
                  std::string::npos)
            << Trace();
        EXPECT_EQ(Trace().find("an earlier run's trace"), std::string::npos);
    }
}

// The same for an output table in a data source (SQLite), whose commit
// comes after the files are in place: a file that cannot be replaced leaves
// the table and every file as they were, and a run killed at a rename of
// its files has them put back by the next run (its table's transaction
// died with it), which says so.
TEST_F(RunE2E, ADataSourceRunsFilesGoInPlaceAllOrNone)
{
    UseSqliteSource();
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/db'").c_str()), 0);
    const std::string setup = SqliteOutput(Contents(Path("demo.twk")), Path("db/out.sqlite"));
    Write(Path("demo.twk"), setup);
    auto table = [&] { return SqliteDump(Path("db/out.sqlite")); };
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = RunFiles(dir);
    const std::string tableBefore = table(), bytesBefore = Contents(Path("db/out.sqlite"));
    ASSERT_NE(tableBefore.find("INSERT"), std::string::npos);
    Write(Path("demo.twk"), Replaced(setup, "Bag Size=50", "Bag Size=40"));
    auto old = [&] { return RunFiles(dir) == before && table() == tableBefore; };
    if (geteuid() == 0 && std::system(("chattr +i '" + Path("DEMO.prd") + "' 2>/dev/null").c_str()) == 0) {
        int status = Run(Unattended(kExamples + "/demo.def"));
        std::system(("chattr -i '" + Path("DEMO.prd") + "'").c_str());
        EXPECT_EQ(status, 255);
        EXPECT_NE(Trace().find("The run's file '" + Path("DEMO.prd") + "' could not be put in place"),
                  std::string::npos)
            << Trace();
        EXPECT_TRUE(old());
        EXPECT_TRUE(LeftFolders().empty());
    }
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename", "-o", Path("renames.txt")};
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    wrapper.clear();
    const auto after = RunFiles(dir);
    const std::string tableAfter = table();
    ASSERT_NE(tableAfter, tableBefore);
    int renames = 0;
    const std::pair<int, int> commit = CommitRenames(Path("renames.txt"), dir, &renames);
    ASSERT_EQ(commit.second - commit.first + 1, 5) << Contents(Path("renames.txt"));
    const std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n",
                                       "failing.def");
    int interrupted = 0;
    for (int n = std::max(1, commit.first - 2); n <= std::min(commit.second + 2, renames); ++n) {
        SCOPED_TRACE("SIGKILL at rename " + std::to_string(n));
        PutSet(before);
        Write(Path("db/out.sqlite"), bytesBefore);
        wrapper = FaultAtRename(Path("renames.txt"), n, "kill");
        int status = Run(Unattended(kExamples + "/demo.def"));
        wrapper.clear();
        bool journal = JournalLeft();
        interrupted += journal;
        EXPECT_EQ(Run(Unattended(failing)), 255);
        EXPECT_EQ(Trace().find("its commit was taken back now, every file is as before that run") !=
                      std::string::npos,
                  journal)
            << Trace();
        // Killed before or in its commit the earlier set stays; after it
        // (the table's commit made), the new one.
        EXPECT_TRUE(old() || (status != 0 && !journal && RunFiles(dir) == after && table() == tableAfter));
        if (journal) {
            EXPECT_TRUE(old());
        }
        EXPECT_TRUE(LeftFolders().empty());
    }
    EXPECT_GE(interrupted, 5);
}

// A run killed in the moment after its data source (SQLite) committed the
// table and before its journal went: the next program in its folder, the
// sorting program or the split program, learns from the source that the
// commit went through and finishes it, so that the files and the table are
// both the killed run's.
TEST_F(RunE2E, ARunKilledAfterItsSourcesCommitIsFinishedByTheNextProgram)
{
    UseSqliteSource();
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/db'").c_str()), 0);
    const std::string setup = SqliteOutput(Contents(Path("demo.twk")), Path("db/out.sqlite"));
    Write(Path("demo.twk"), setup);
    auto rows = [&] { return SqliteDump(Path("db/out.sqlite")); };
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = RunFiles(dir);
    const std::string rowsBefore = rows(), bytesBefore = Contents(Path("db/out.sqlite"));
    Write(Path("demo.twk"), Replaced(setup, "Bag Size=50", "Bag Size=40"));
    const int journalAt = JournalRemovedAt();
    ASSERT_GT(journalAt, 0);
    const auto after = RunFiles(dir);
    const std::string rowsAfter = rows();
    ASSERT_NE(after.at("DEMO.zep"), before.at("DEMO.zep"));
    const std::string finished = "ended while it put its files in place; its commit was finished now: ";
    const std::vector<std::string> split{"-o", "sorted.csv", "-d", ",", "-q", "false", "-t", "DEMO.zep", "-b",
                                         "BDEMO.bag", "-p", "DEMO.prd", "-a", "-i"};
    const std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n",
                                       "failing.def");
    for (const char* next : {"quorrasort", "zepsplit"}) {
        SCOPED_TRACE(next);
        PutSet(before);
        Write(Path("db/out.sqlite"), bytesBefore);
        wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                   "inject=unlink:signal=KILL:when=" + std::to_string(journalAt)};
        EXPECT_NE(Run(Unattended(kExamples + "/demo.def")), 0);
        wrapper.clear();
        bool journal = JournalLeft();
        ASSERT_TRUE(journal);
        ASSERT_EQ(rows(), rowsAfter);
        if (std::string(next) == "quorrasort") {
            EXPECT_EQ(Run(Unattended(failing)), 255);
            EXPECT_NE(Trace().find(finished), std::string::npos) << Trace();
            EXPECT_TRUE(RunFiles(dir) == after);
        } else {
            // (The split itself fails then: the output is no file.)
            program = ZEPSPLIT;
            Run(split);
            program = QUORRASORT;
            EXPECT_NE(Contents(Path("zepsplit.log")).find(finished), std::string::npos)
                << Contents(Path("zepsplit.log"));
            EXPECT_EQ(Contents(Path("zepsplit.log")).find("cannot be told"), std::string::npos)
                << Contents(Path("zepsplit.log"));
            EXPECT_TRUE(RunFiles(dir) == after);
        }
        EXPECT_EQ(rows(), rowsAfter);
        EXPECT_TRUE(LeftFolders().empty());
    }
    EXPECT_NE(rowsBefore, rowsAfter);
}

// A reader of the output's SQLite file in an open transaction holds off
// the run's commit: the run waits as long as the data source's Timeout
// says, then fails saying what held the table, with its own files put back
// and the table as it was; nothing is left for the next program to settle.
TEST_F(RunE2E, ARunWhoseSqliteCommitAReaderHoldsOffPutsItsFilesBack)
{
    UseSqliteSource();
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/db'").c_str()), 0);
    const std::string connect = "DSN=QuorraLite;Database=" + Path("db/out.sqlite") + ";Timeout=1000";
    const std::string setup = SourceOutput(Contents(Path("demo.twk")), connect);
    Write(Path("demo.twk"), setup);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = RunFiles(dir);
    const std::string tableBefore = SqliteDump(Path("db/out.sqlite"));
    Write(Path("demo.twk"), Replaced(setup, "Bag Size=50", "Bag Size=40"));
    {
        Holder reading(connect, {"SELECT * FROM sorted"});
        const auto [status, took] = TimedRun(Unattended(kExamples + "/demo.def"));
        EXPECT_EQ(status, 255);
        // (Loading, sorting and writing the example take a few seconds of it.)
        EXPECT_LT(took, 15) << Trace();
    }
    EXPECT_NE(Trace().find("Another session of the data source held the table 'sorted' for longer than the data "
                           "source's Timeout: the run ends, and the table is as it was."),
              std::string::npos)
        << Trace();
    EXPECT_NE(Trace().find("The run's files that were put in place before were put back as they were."),
              std::string::npos)
        << Trace();
    EXPECT_EQ(Trace().find("holds neither"), std::string::npos) << Trace();
    EXPECT_TRUE(RunFiles(dir) == before);
    EXPECT_EQ(SqliteDump(Path("db/out.sqlite")), tableBefore);
    EXPECT_FALSE(JournalLeft());
    EXPECT_TRUE(LeftFolders().empty());
}

// Another program holds the output's SQLite file for itself (BEGIN
// EXCLUSIVE in the sqlite3 shell) while an unattended run loads its setup,
// whose output table exists. Held for longer than the data source's
// Timeout (throughout, or letting go before the run would write): the run
// is refused, saying the file is in use, and the table is as it was (the
// file's table is never taken for missing and replaced unasked). Let go within the Timeout: the run asks about the table that
// exists, as it always does, and goes through.
TEST_F(RunE2E, AnSqliteOutputAnotherProgramHoldsIsInUseNeverMissing)
{
    UseSqliteSource();
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/db'").c_str()), 0);
    const std::string file = Path("db/out.sqlite");
    const std::string setup = SourceOutput(Contents(Path("demo.twk")), "DSN=QuorraLite;Database=" + file + ";Timeout=2000");
    Write(Path("demo.twk"), setup);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    Write(Path("demo.twk"), Replaced(setup, "Bag Size=50", "Bag Size=40"));
    // (3 s: let go after the Timeout, before the run would write.)
    for (int holdMs : {0, 3000, 700}) {
        SCOPED_TRACE(holdMs == 0 ? "held throughout" : holdMs > 2000 ? "held past the Timeout" : "let go within the Timeout");
        const std::string tableBefore = SqliteDump(file);
        SqliteReader holder(file, "sorted", true);
        if (!holder.Reading())
            GTEST_SKIP() << "the sqlite3 shell is not installed here";
        pid_t pid = Start(Unattended(kExamples + "/demo.def"));
        if (holdMs > 2000) {
            // Counted from the program's first open of the file, where its
            // wait begins: a start slowed by a busy machine must not make
            // the holder let go within the program's Timeout.
            const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
            auto opened = [&] {
                std::error_code ec;
                for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
                    std::error_code lc;
                    if (std::filesystem::read_symlink(fd.path(), lc) == file)
                        return true;
                }
                return false;
            };
            for (int i = 0; i < 1500 && !opened(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (holdMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            holder.Release();
        }
        if (holdMs && holdMs < 2000) {
            EXPECT_EQ(Finish(pid), 0) << Trace();
            EXPECT_NE(Trace().find("already exists"), std::string::npos) << Trace();
            EXPECT_NE(SqliteDump(file), tableBefore);
            continue;
        }
        EXPECT_EQ(Finish(pid), 255) << Trace();
        holder.Release();
        EXPECT_NE(Trace().find("The database file '" + file +
                               "' is in use by another program, which held it for longer than the data source's "
                               "Timeout"),
                  std::string::npos)
            << Trace();
        EXPECT_EQ(SqliteDump(file), tableBefore);
    }
}

// A reader of the output's SQLite file (the sqlite3 shell) in an open
// transaction that lets go while the run's commit waits for it, well
// within the data source's Timeout: the run goes through, and its trace
// tells how long it waited and on what.
TEST_F(RunE2E, ARunWhoseSqliteCommitWaitedTracesTheWait)
{
    UseSqliteSource();
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/db'").c_str()), 0);
    const std::string file = Path("db/out.sqlite");
    const std::string setup = SourceOutput(Contents(Path("demo.twk")), "DSN=QuorraLite;Database=" + file + ";Timeout=60000");
    Write(Path("demo.twk"), setup);
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    EXPECT_EQ(Trace().find("The run waited"), std::string::npos) << Trace();
    Write(Path("demo.twk"), Replaced(setup, "Bag Size=50", "Bag Size=40"));
    const std::string tableBefore = SqliteDump(file);
    SqliteReader reader(file, "sorted");
    if (!reader.Reading())
        GTEST_SKIP() << "the sqlite3 shell is not installed here";
    pid_t pid = Start(Unattended(kExamples + "/demo.def"));
    // Let go once the commit has waited longer than a wait the run tells.
    ASSERT_TRUE(WaitUntil([&] { return SqliteCommitWaits(file); }, 120));
    const auto seen = std::chrono::steady_clock::now();
    WaitUntil([&] { return std::chrono::steady_clock::now() - seen > std::chrono::milliseconds(1500); });
    reader.Release();
    EXPECT_EQ(Finish(pid), 0) << Trace();
    std::smatch m;
    const std::string trace = Trace();
    ASSERT_TRUE(std::regex_search(trace, m,
                                  std::regex("The run waited ([0-9]+) s for another session of the data source, "
                                             "which held (the table 'sorted'|what the statement COMMIT needs)\\.")))
        << trace;
    EXPECT_GE(std::stoi(m[1]), 2);
    EXPECT_NE(SqliteDump(file), tableBefore);
}

// A run whose output does not fit on the SQLite database's disk (a file
// system of its own, where the test may mount one; else files that may
// not grow): the run fails naming the disk, never a key; the old table
// (of a run of fewer customers) is there row for row and the run's files
// are put back.
TEST_F(RunE2E, ARunThatDoesNotFitItsSqliteDiskKeepsTheOldTableAndFiles)
{
    UseSqliteSource();
    const std::string db = Path("db");
    ASSERT_EQ(std::system(("mkdir -p '" + db + "'").c_str()), 0);
    Mount disk{db, geteuid() == 0 && mount("tmpfs", db.c_str(), "tmpfs", 0, "size=64m") == 0};
    const std::string customers = Contents(Path("customers.csv"));
    size_t at = 0;
    for (int line = 0; line < 301 && at != std::string::npos; ++line)
        at = customers.find('\n', at + 1);
    ASSERT_NE(at, std::string::npos);
    Write(Path("customers.csv"), customers.substr(0, at + 1));
    Write(Path("demo.twk"), SqliteOutput(Contents(Path("demo.twk")), Path("db/out.sqlite")));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = RunFiles(dir);
    const std::string tableBefore = SqliteDump(Path("db/out.sqlite"));
    // Ten times the customers, on a disk of twice the database.
    const auto held = std::filesystem::file_size(Path("db/out.sqlite"));
    Write(Path("customers.csv"), customers);
    int status = 0;
    if (disk.made) {
        const std::string size = "size=" + std::to_string(held * 2);
        ASSERT_EQ(mount("tmpfs", db.c_str(), "tmpfs", MS_REMOUNT, size.c_str()), 0);
        status = Run(Unattended(kExamples + "/demo.def"));
    } else {
        // The limit binds every file of the run, the plug-in's work files
        // among them, which at ten times the customers outgrow twice the
        // small table: six times it still keeps the new table (about ten
        // times) from fitting, and lets the work files through.
        FileSizeLimit limit(held * 6);
        status = Run(Unattended(kExamples + "/demo.def"));
    }
    EXPECT_EQ(status, 255) << Trace();
    EXPECT_NE(Trace().find(disk.made ? "database or disk is full" : "disk I/O error"), std::string::npos) << Trace();
    EXPECT_EQ(Trace().find("UNIQUE"), std::string::npos) << Trace();
    EXPECT_TRUE(RunFiles(dir) == before);
    EXPECT_EQ(SqliteDump(Path("db/out.sqlite")), tableBefore);
    EXPECT_FALSE(JournalLeft());
}

// A run whose output table of PostgreSQL another session reads in an open
// transaction waits for it no longer than the setting "ODBC Lock Wait"
// says, from its first wait on, and ends saying so with the table as it
// was.
TEST_F(RunE2E, ARunWaitsOnAnotherSessionAsLongAsTheSettingSays)
{
    if (!PgServer::installed())
        GTEST_SKIP() << "PostgreSQL is not installed here";
    PgServer pg;
    ASSERT_TRUE(pg.start());
    odbcSetup();
    Write(Path("demo.twk"), SourceOutput(Contents(Path("demo.twk")), pg.connect()));
    ASSERT_EQ(std::system(("mkdir -p '" + Path("config/quorra") + "'").c_str()), 0);
    Write(Path("config/quorra/registry.txt"), "[Software\\Tarnwicke]\n\"ODBC Lock Wait\" = 2\n");
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const std::vector<std::string> rows = queryColumn(pg.connect(), "SELECT COUNT(*) FROM sorted");
    ASSERT_EQ(rows, std::vector<std::string>{"3000"});
    Holder reading(pg.connect(), {"SELECT * FROM sorted"});
    const auto [status, took] = TimedRun(Unattended(kExamples + "/demo.def"));
    EXPECT_EQ(status, 255);
    // (Loading, sorting and writing the example take a few seconds of it.)
    EXPECT_LT(took, 40) << Trace();
    EXPECT_NE(Trace().find("The run waits for another session of the data source, which holds the table 'sorted', "
                           "for at most 2 s."),
              std::string::npos)
        << Trace();
    EXPECT_NE(Trace().find("Another session of the data source held the table 'sorted' for longer than 2 s, the "
                           "longest the run waits: it ends, and the table is as it was."),
              std::string::npos)
        << Trace();
    EXPECT_EQ(Trace().find("60 s"), std::string::npos) << Trace();
    EXPECT_EQ(queryColumn(pg.connect(), "SELECT COUNT(*) FROM sorted"), rows);
}

// A run into PostgreSQL killed after the source committed, whose setup's
// connection holds the password (which the journal does not keep): the
// next run of that setup asks the source with the setup's text before it
// opens its input in that folder, and finishes the commit.
TEST_F(RunE2E, ARunKilledAfterPostgresCommittedIsFinishedByTheNextRun)
{
    if (!PgServer::installed())
        GTEST_SKIP() << "PostgreSQL is not installed here";
    PgServer pg;
    ASSERT_TRUE(pg.start());
    odbcSetup();
    // A role that logs in with its password only.
    const std::string hba = queryColumn(pg.connect(), "SHOW hba_file").at(0);
    Write(hba, "local all ann scram-sha-256\n" + Contents(hba));
    Holder roles(pg.connect(), {"CREATE ROLE ann LOGIN PASSWORD 'secret'", "GRANT ALL ON SCHEMA public TO ann",
                                "SELECT pg_reload_conf()", "COMMIT"});
    std::string ann = Replaced(pg.connect(), "Username=quorra;", "Username=ann;Password=secret;");
    const std::string setup = SourceOutput(Contents(Path("demo.twk")), ann);
    Write(Path("demo.twk"), setup);
    auto marks = [&] { return queryColumn(pg.connect(), "SELECT obj_description('sorted'::regclass, 'pg_class')"); };
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    const auto before = RunFiles(dir);
    Write(Path("demo.twk"), Replaced(setup, "Bag Size=50", "Bag Size=40"));
    const int journalAt = JournalRemovedAt();
    ASSERT_GT(journalAt, 0);
    const auto after = RunFiles(dir);
    ASSERT_NE(after.at("DEMO.zep"), before.at("DEMO.zep"));
    PutSet(before);
    const std::vector<std::string> marked = marks();
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
               "inject=unlink:signal=KILL:when=" + std::to_string(journalAt)};
    EXPECT_NE(Run(Unattended(kExamples + "/demo.def")), 0);
    wrapper.clear();
    ASSERT_TRUE(JournalLeft());
    // The killed run's table is in place, with its own mark.
    ASSERT_NE(marks(), marked);
    const std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n",
                                       "failing.def");
    EXPECT_EQ(Run(Unattended(failing)), 255);
    EXPECT_NE(Trace().find("ended while it put its files in place; its commit was finished now: "), std::string::npos)
        << Trace();
    EXPECT_EQ(Trace().find("cannot be told"), std::string::npos) << Trace();
    EXPECT_TRUE(RunFiles(dir) == after);
    EXPECT_TRUE(LeftFolders().empty());
}

// The run's output in PostgreSQL, its key made CHAR(8): every record reads
// back through the library as the delimited run wrote it, the key without
// the blanks that pad it to its width.
TEST_F(RunE2E, APostgresOutputReadsBackAsTheFileRunWroteIt)
{
    if (!PgServer::installed())
        GTEST_SKIP() << "PostgreSQL is not installed here";
    PgServer pg;
    ASSERT_TRUE(pg.start());
    odbcSetup();
    const std::string setup = Contents(Path("demo.twk"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    std::vector<std::string> written = demo::Lines(Contents(Path("sorted.csv")));
    ASSERT_GT(written.size(), 1u);
    written.erase(written.begin()); // the names' line
    Write(Path("demo.twk"), SourceOutput(setup, pg.connect()));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    AdoDb d(pg.connect());
    ASSERT_EQ(d.openTable("sorted", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<std::string> read;
    while (DAT_ReadRecord(d.h) == 1) {
        std::string line;
        for (int i = 1; i <= DAT_GetTableFieldCount(d.h); ++i)
            line += (i > 1 ? "," : "") + d.value(i);
        read.push_back(line);
    }
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    std::sort(written.begin(), written.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, written);
}

// A value too long for the reader (1 MB) ends the run naming its record and
// field.
TEST_F(RunE2E, OverlongValueNamesItsRecordAndField)
{
    std::vector<std::string> rows = demo::Lines(Contents(kExamples + "/customers.csv"));
    std::string text = rows[0] + "\r\n" + rows[1] + "\r\n" + rows[2] + "\r\nAnn Lee,1 Long Road," +
                       std::string(1 << 20, 'T') + ",B1 2WP\r\n" + rows[4] + "\r\n";
    Write(dir + "/customers.csv", text);
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def")), 255);
    EXPECT_NE(Trace().find("Record 3 of the input " + dir + "/customers.csv: the value of field 'Town' is longer "
                           "than the input can hold"),
              std::string::npos)
        << Trace();
    EXPECT_NE(Trace().find("4,095 bytes"), std::string::npos) << Trace();
    EXPECT_FALSE(Exists(Path("sorted.csv")));
}

// A file of the kind a spreadsheet writes (a doubled quote inside a quoted
// value, a long notes column no link uses, empty lines at its end) goes
// through the sort and the split whole: every customer once, in the part of
// its sortation, each value as Python's csv reader reads it from the input
// and from each part; the empty lines are no items, and every warning of
// the run is in its log with its count and records. A value the output
// cannot hold so that it reads back whole (a quote before the output's
// delimiter) refuses the run, naming the record and the field, with no file
// put in place.
TEST_F(RunE2E, ASpreadsheetExportGoesThroughWholeOrIsRefusedNamingTheRecord)
{
    std::vector<std::string> rows = demo::Lines(Contents(kExamples + "/customers.csv"));
    std::string text = rows[0] + ",Notes\r\n";
    for (size_t i = 1; i <= 12; ++i)
        text += rows[i] + "," + (i == 5 ? std::string(5000, 'n') : "note " + std::to_string(i)) + "\r\n";
    text += "\"Smith \"\"Smithy\"\" John\",4 Quay Street,MANCHESTER,M1 3HU,\"said \"\"hi\"\"\"\r\n\r\n\r\n";
    Write(Path("customers.csv"), text);
    FindSplitBesideTheRun();
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--autoruntool", "QuorraSplit"})), 0)
        << Trace() << Contents(Path("zepsplit.log"));
    // Python's reading of the input (its empty rows left out) against its
    // reading of the two parts, and each part's sortation.
    Write(Path("compare.py"),
          "import csv, sys\n"
          "def rows(p):\n"
          "    with open(p, newline='', encoding='cp1252') as f:\n"
          "        return [r for r in csv.DictReader(f)]\n"
          "keys = ['Name', 'Address 1', 'Town', 'Postcode']\n"
          "given = sorted(tuple(r[k] for k in keys) for r in rows('customers.csv') if any(r.values()))\n"
          "direct, residue = rows('Direct_sorted.csv'), rows('Residue_sorted.csv')\n"
          "got = sorted(tuple(r[k] for k in keys) for r in direct + residue)\n"
          "print(len(given), len(direct), len(residue), given == got,\n"
          "      all(r['Sortation'] == 'P' for r in direct), all(r['Selection'] == '99900' for r in residue),\n"
          "      all(None not in r for r in direct + residue))\n");
    std::string compared = Output("cd '" + dir + "' && python3 compare.py");
    std::istringstream said(compared);
    size_t given = 0, direct = 0, residue = 0;
    std::string whole, sorted, unsorted, noExtra;
    said >> given >> direct >> residue >> whole >> sorted >> unsorted >> noExtra;
    EXPECT_EQ(given, 13u) << compared;
    EXPECT_EQ(direct + residue, 13u) << compared;
    EXPECT_GT(direct, 0u) << compared;
    EXPECT_EQ(whole + sorted + unsorted + noExtra, "TrueTrueTrueTrue") << compared;
    EXPECT_EQ(ZepItems(Path("Direct_DEMO.zep")).size() + ZepItems(Path("Residue_DEMO.zep")).size(),
              ZepItems(Path("DEMO.zep")).size());
    EXPECT_EQ(Sum(ZepItems(Path("DEMO.zep"))), 13);
    EXPECT_EQ(Sum(ZepItems(Path("Direct_DEMO.zep"))), static_cast<long>(direct));
    std::string trace = Trace();
    for (const char* told :
         {"The run's warnings: 3 warnings in 2 kinds.",
          "Input, 1 time: A value longer than 4,095 bytes, the most a value of a delimited text file holds, was "
          "cut to its first 4,095 bytes: field 'Notes'. Record 5.",
          "Input, 2 times: Every field of the record is empty or blank: it was skipped and is not counted as a mail item. "
          "Records 14, 15."})
        EXPECT_NE(trace.find(told), std::string::npos) << told << "\n" << trace;

    // Semicolons in, commas out: the nickname's quote comes before a comma.
    std::system(("rm -f '" + dir + "'/*.csv '" + dir + "'/*.zep '" + dir + "'/*.bag '" + dir + "'/*.prd").c_str());
    Write(Path("customers.csv"), "Name;Address 1;Town;Postcode\r\nAnn Lee;1 Mill Lane;LEEDS;LS1 4AP\r\n"
                                 "Ann \"Nan\", Lowe;4 Quay Street;MANCHESTER;M1 3HU\r\n");
    Write(Path("demo.twk"), Replaced(Contents(Path("demo.twk")), "Delimiter=44", "Delimiter=59"));
    EXPECT_EQ(Run(Unattended(kExamples + "/demo.def", {"--autoruntool", "QuorraSplit"})), 255) << Trace();
    EXPECT_NE(Trace().find("Record 2 of the input (record "), std::string::npos) << Trace();
    EXPECT_NE(Trace().find("the value of field 'Name' cannot be written so that the file reads it back whole: it "
                           "holds a double quote directly followed by the delimiter ','"),
              std::string::npos)
        << Trace();
    EXPECT_NE(Stderr().find("the value of field 'Name' cannot be written"), std::string::npos) << Stderr();
    for (const char* name : {"sorted.csv", "DEMO.zep", "BDEMO.bag", "Direct_sorted.csv"})
        EXPECT_FALSE(Exists(Path(name))) << name;
}

// Customer files as a spreadsheet exports them, made by Python's csv writer
// in each dialect and quoting mode with every line end (a fixed seed):
// values holding quotes, doubled quotes, the delimiters, CR, LF, CR LF and
// tabs at every place, blanks alone and letters outside ASCII, a quote right
// before a line end inside a quoted value (in a middle column and in the
// last). Every record goes through the sort and the split whole, as
// Python's csv reader reads the input and the parts; a record blank in
// every field is no item and is named among the warnings.
TEST_F(RunE2E, SpreadsheetExportsOfEveryDialectGoThroughTheSortAndTheSplitWhole)
{
    const std::string script = std::string(QUORRA_FIXTURES) + "/quorrasort/spreadsheet_export.py";
    FindSplitBesideTheRun();
    const std::string base = Contents(Path("demo.twk"));
    const size_t out = base.find("[DAT_2]");
    ASSERT_NE(out, std::string::npos);
    const struct {
        const char* dialect;
        const char* quoting;
        const char* lineEnd;
        int delimiter;
        bool quoteAllOut;
    } cases[] = {{"excel", "minimal", "crlf", 44, false},    {"excel", "all", "lf", 44, true},
                 {"excel-tab", "minimal", "cr", 9, false},   {"excel-tab", "all", "crlf", 9, false},
                 {"semicolon", "minimal", "lf", 59, true},   {"semicolon", "all", "cr", 59, false}};
    int seed = 1124;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dialect) + " " + c.quoting + " " + c.lineEnd);
        std::system(("rm -f '" + dir + "'/*.csv '" + dir + "'/*.zep '" + dir + "'/*.bag '" + dir + "'/*.prd").c_str());
        ASSERT_EQ(std::system(("python3 '" + script + "' make '" + Path("customers.csv") + "' " + c.dialect + " " +
                               c.quoting + " " + c.lineEnd + " " + std::to_string(seed++) + " 150")
                                  .c_str()),
                  0);
        std::string input = Replaced(base.substr(0, out), "Delimiter=44", "Delimiter=" + std::to_string(c.delimiter));
        std::string output = Replaced(base.substr(out), "Map_9=3,Sortation\r\n",
                                      "Map_9=3,Sortation\r\nMap_10=2,Notes\r\n");
        output = Replaced(output, "Field_9=222,1,5,0,Sortation\r\n",
                          "Field_9=222,1,5,0,Sortation\r\nField_10=223,80,5,0,Notes\r\n");
        if (c.quoteAllOut)
            output = Replaced(output, "Quoted=0", "Quoted=1");
        Write(Path("demo.twk"), input + output);
        ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--autoruntool", "QuorraSplit"})), 0)
            << Trace() << Contents(Path("zepsplit.log"));
        const std::string compared = Output("cd '" + dir + "' && python3 '" + script + "' compare customers.csv " +
                                            c.dialect + " Direct_sorted.csv Residue_sorted.csv");
        EXPECT_EQ(compared.substr(0, 5), "same ") << compared;
        const std::string sorted = Output("cd '" + dir + "' && python3 '" + script + "' compare customers.csv " +
                                          c.dialect + " sorted.csv");
        EXPECT_EQ(sorted, compared) << sorted;
        // Every item is counted once in the submission file.
        EXPECT_EQ(std::to_string(Sum(ZepItems(Path("DEMO.zep")))), compared.substr(5, compared.find('\n') - 5));
        EXPECT_EQ(Trace().find("more fields than defined"), std::string::npos) << Trace();
        EXPECT_EQ(Trace().find("fewer fields than defined"), std::string::npos) << Trace();
        EXPECT_NE(Trace().find("Every field of the record is empty or blank: it was skipped"), std::string::npos)
            << Trace();
    }
}

// With no locale set (no LANG: cron, many logins) the command line's names
// are taken as the file system holds them: a setup, an input, an output and
// a report named in é, ü and 漢字 are found and written under those names,
// and the split writes its parts beside the output.
TEST_F(RunE2E, NamesOnTheCommandLineAreTheFileSystemsWithNoLocaleSet)
{
    noLocale = true;
    FindSplitBesideTheRun();
    const std::string setupName = "m\xC3\xBCller \xE6\xBC\xA2\xE5\xAD\x97.twk";
    const std::string input = "kunden-\xC3\xA9.csv", output = "ausgabe-\xC3\xBC.csv";
    const std::string report = "bericht-\xC3\xBC \xE6\xBC\xA2\xE5\xAD\x97.txt";
    Write(Path(input), Contents(kExamples + "/customers.csv"));
    Write(Path(setupName), Replaced(Replaced(Contents(Path("demo.twk")), "/customers.csv", "/" + input),
                                    "/sorted.csv", "/" + output));
    ASSERT_EQ(Run({"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", "-r", report, "--autoruntool",
                   "QuorraSplit", setupName}),
              0)
        << Trace() << Stderr();
    for (const std::string& name : {output, report, "Direct_" + output, "Residue_" + output})
        EXPECT_TRUE(Exists(Path(name))) << name;
    for (const std::string& name : Listing(dir))
        EXPECT_EQ(name.find("\xC3\x83"), std::string::npos) << "a name taken as Latin-1: " << name;
    EXPECT_NE(Trace().find("setup file " + Path(setupName)), std::string::npos) << Trace();
}

// Every stop of a run says what and where: the input record and field
// where there is one, what was wrong and what to do; none names an errno
// that no call set or leaves its sentence unfinished.
TEST_F(RunE2E, EveryStopNamesWhatWasWrongWhereAndWhatToDo)
{
    const std::string setup = Contents(Path("demo.twk"));
    const std::string customers = Contents(kExamples + "/customers.csv");
    const long records = static_cast<long>(demo::Lines(customers).size()) - 1;
    // The input section as a kind other than delimited text.
    auto inputOf = [&](const std::string& type, const std::string& path, const std::string& table) {
        return Replaced(setup, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/customers.csv\r\nTable=customers",
                        "Type=" + type + "\r\nNominated=0\r\nPath=" + path + "\r\nTable=" + table);
    };
    std::string header = "Name,Address 1,Town,Postcode";
    for (int i = 5; i <= 144; ++i)
        header += ",A column of the customer's file named " + std::to_string(i);
    const struct Case {
        const char* name;
        std::function<std::vector<std::string>()> prepare; // the plug-in and more arguments
        std::vector<std::string> told;
    } cases[] = {
        {"a line end in a postcode",
         [&] {
             Write(Path("customers.csv"), customers + "Ann Lowe,1 Mill Lane,BIRMINGHAM,\"B2\n1AB\"\r\n");
             return std::vector<std::string>{};
         },
         {"ps_get_record failed on sorted record",
          "(a value the plug-in was given holds a line end or a tab, which a plug-in's own files of lines may not "
          "take: record " + std::to_string(records + 1) + " of the input, field 'Postcode'): "}},
        // A tab and a carriage return break no line of the plug-in's work
        // file by themselves, but the operator is told of them beside the
        // line end that does: the value holding it may be any of them.
        {"a tab in a name and a carriage return in an address before a line end in a postcode",
         [&] {
             Write(Path("customers.csv"), customers + "Bo\tLowe,2 Mill Lane,BIRMINGHAM,B2 1AB\r\n" +
                                              "Cy Roe,\"3 Mill\rLane\",BIRMINGHAM,B2 1AB\r\n" +
                                              "Ann Lowe,1 Mill Lane,BIRMINGHAM,\"B2\n1AB\"\r\n");
             return std::vector<std::string>{};
         },
         {"take: record " + std::to_string(records + 1) + " of the input, field 'Name'; record " +
          std::to_string(records + 2) + " of the input, field 'Address 1'; record " + std::to_string(records + 3) +
          " of the input, field 'Postcode'): "}},
        {"a workbook of the newer kind",
         [&] {
             EXPECT_EQ(std::system(("python3 -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    z.writestr('xl/workbook.xml', '<workbook/>')\" '" + Path("book.xlsx") + "'")
                                       .c_str()),
                       0);
             Write(Path("demo.twk"), inputOf("Excel Worksheet", Path("book.xlsx"), "Sheet1$"));
             return std::vector<std::string>{};
         },
         {"'" + Path("book.xlsx") + "' is a workbook of the newer kind (.xlsx",
          "save the workbook as an .xls workbook"}},
        {"a workbook cell longer than the output holds",
         [&] {
             EXPECT_EQ(std::system(("perl -MSpreadsheet::WriteExcel -e '"
                                    "my $b = Spreadsheet::WriteExcel->new($ARGV[0]); my $s = $b->add_worksheet(\"C\");"
                                    "$s->write_row(0, 0, [\"Name\", \"Address 1\", \"Town\", \"Postcode\", \"Comment\"]);"
                                    "$s->write_row(1, 0, [\"Ann Lee\", \"1 Mill Lane\", \"LEEDS\", \"LS1 4AP\", \"c\"]);"
                                    "$s->write_row(2, 0, [\"Bob Roe\", \"2 Quay Street\", \"MANCHESTER\", \"M1 3HU\","
                                    " \"x\" x 5000]); $b->close()' '" + Path("book.xls") + "'")
                                       .c_str()),
                       0);
             std::string withComment = Replaced(inputOf("Excel Worksheet", Path("book.xls"), "C$"),
                                                "Field_9=222,1,5,0,Sortation\r\n",
                                                "Field_9=222,1,5,0,Sortation\r\nField_10=223,80,5,0,Comment\r\n");
             Write(Path("demo.twk"), Replaced(withComment, "Map_9=3,Sortation\r\n",
                                              "Map_9=3,Sortation\r\nMap_10=2,Comment\r\n"));
             return std::vector<std::string>{};
         },
         {"Record 2 of the input (record ", "the value of field 'Comment' is 5000 bytes long, longer than a value of "
          "a delimited text file holds (4,095 bytes)", "shorten the value in the input"}},
        {"a setup without its first section",
         [&] {
             size_t at = setup.find("[TWKGeneral]");
             Write(Path("demo.twk"), setup.substr(0, at) + setup.substr(setup.find("[DAT]")));
             return std::vector<std::string>{};
         },
         {"Unrecognised setup file 'demo.twk': it has no [TWKGeneral] section", "Setup Version="}},
        {"a setup without its version",
         [&] {
             size_t at = setup.find("Setup Version=");
             Write(Path("demo.twk"), setup.substr(0, at) + setup.substr(setup.find("\r\n", at) + 2));
             return std::vector<std::string>{};
         },
         {"Setup file requires a line 'Setup Version=' in its [TWKGeneral] section"}},
        {"a first line longer than the limit",
         [&] {
             Write(Path("customers.csv"), header + "\r\n" + customers.substr(customers.find('\n') + 1));
             return std::vector<std::string>{};
         },
         {"The first line of '" + Path("customers.csv") + "' is " + std::to_string(header.size()) +
              " bytes long; the first line of a delimited text file may be at most 4096 bytes",
          "leave out the columns"}},
        {"a line-sequential input saved as UTF-16",
         [&] {
             std::string text = std::string("\xFF\xFE", 2);
             for (char c : std::string("Ann Lee   1 Mill Lane  LEEDS  LS1 4AP\r\n")) {
                 text += c;
                 text += '\0';
             }
             Write(Path("customers.txt"), text);
             Write(Path("demo.twk"), inputOf("Line Sequential File", Path("customers.txt"), "customers"));
             return std::vector<std::string>{};
         },
         {"'" + Path("customers.txt") + "' is UTF-16 text", "Line-sequential files are read as 8-bit",
          "iconv -f UTF-16 -t WINDOWS-1252"}},
        {"a report template that cannot be laid out",
         [&] {
             return std::vector<std::string>{
                 Plugin("return 'WRITE \"Demo Sort Manifest\"",
                        "return 'WRITE \"Demo Sort Manifest\" WRITEAT 0 \"Overwritten\"")};
         },
         {"Error exporting 'Manifest'", "the sort service's report template cannot be laid out: the text "
                                        "\"Overwritten\" would be written over other text at column 1 of line 4"}},
        {"a report template with a text longer than a template holds",
         [&] {
             return std::vector<std::string>{Plugin("return 'WRITE \"Demo Sort Manifest\"",
                                                    "return 'WRITE \"" + std::string(300, 'W') + "\"")};
         },
         {"Error exporting 'Manifest'", "the sort service's report template cannot be laid out: line 1 - a text "
                                        "longer than 254 characters, the most one text of a template holds"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(Path("demo.twk"), setup);
        Write(Path("customers.csv"), customers);
        std::vector<std::string> plugin = c.prepare();
        const int status = Run(Unattended(plugin.empty() ? kExamples + "/demo.def" : plugin[0]));
        const std::string trace = Trace();
        EXPECT_NE(status, 0) << trace;
        for (const std::string& told : c.told)
            EXPECT_NE(trace.find(told), std::string::npos) << told << "\n" << trace;
        EXPECT_EQ(trace.find("errno 0"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("No such file or directory"), std::string::npos) << trace;
    }
}

// A dBase input's amounts (N(12,2)) and codes (N(11,0), wider than 32 bits
// hold) reach the output database as the table holds them. The input is
// written here from the format's description.
TEST_F(RunE2E, ADbaseInputsNumbersReachTheOutputUnchanged)
{
    const std::vector<std::string> amounts = {"12345.67", "51.50", "0.01", "-7.25", "99999999.99", "1000000.00"};
    const std::vector<std::string> codes = {"36007000100", "99999999999", "1", "-9999999999", "2147483648", "0"};
    const std::vector<std::string> amountTexts = {"12345.67", "51.5", "0.01", "-7.25", "99999999.99", "1000000"};
    const struct {
        const char* name;
        char type;
        int width, decimals;
    } fields[] = {{"Name", 'C', 40, 0}, {"Address 1", 'C', 40, 0}, {"Town", 'C', 30, 0},
                  {"Postcode", 'C', 10, 0}, {"Amount", 'N', 12, 2}, {"Code", 'N', 11, 0}};
    std::vector<std::string> customers = demo::Lines(Contents(dir + "/customers.csv"));
    const size_t count = 60;
    std::string records;
    for (size_t r = 1; r <= count; ++r) {
        std::vector<std::string> v = demo::Fields(customers.at(r));
        v.push_back(amounts[r % amounts.size()]);
        v.push_back(codes[r % codes.size()]);
        records += ' ';
        for (size_t i = 0; i < 6; ++i) {
            std::string pad(static_cast<size_t>(fields[i].width) - v[i].size(), ' ');
            records += fields[i].type == 'C' ? v[i] + pad : pad + v[i];
        }
    }
    std::string head(32, '\0');
    head[0] = 3;
    for (int i = 0; i < 4; ++i)
        head[4 + i] = static_cast<char>(count >> (8 * i));
    const unsigned headLength = 32 + 32 * 6 + 1, recordLength = 1 + 40 + 40 + 30 + 10 + 12 + 11;
    head[8] = static_cast<char>(headLength & 0xFF), head[9] = static_cast<char>(headLength >> 8);
    head[10] = static_cast<char>(recordLength & 0xFF), head[11] = static_cast<char>(recordLength >> 8);
    for (const auto& f : fields) {
        std::string d(32, '\0');
        d.replace(0, strlen(f.name), f.name);
        d[11] = f.type;
        d[16] = static_cast<char>(f.width);
        d[17] = static_cast<char>(f.decimals);
        head += d;
    }
    Write(dir + "/cust.dbf", head + "\r" + records + "\x1a");
    std::string setup = Replaced(Contents(dir + "/demo.twk"),
                                 "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir + "/customers.csv\r\n"
                                 "Table=customers\r\n",
                                 "Type=Fox/dBase Database\r\nNominated=0\r\nPath=" + dir + "/cust.dbf\r\nTable=cust\r\n");
    setup = Replaced(setup, "Field_9=222,1,5,0,Sortation\r\n",
                     "Field_9=222,1,5,0,Sortation\r\nField_10=223,14,5,0,Amount\r\nField_11=237,12,5,0,Code\r\n");
    Write(dir + "/demo.twk",
          Replaced(setup, "Map_9=3,Sortation\r\n", "Map_9=3,Sortation\r\nMap_10=2,Amount\r\nMap_11=2,Code\r\n"));
    ASSERT_EQ(Run(Unattended(kExamples + "/demo.def")), 0) << Trace();
    EXPECT_EQ(Trace(), SegmentNote());
    std::vector<std::string> ids = Column(dir + "/sorted.csv", "ID"), gotAmounts = Column(dir + "/sorted.csv", "Amount"),
                             gotCodes = Column(dir + "/sorted.csv", "Code");
    ASSERT_EQ(ids.size(), count);
    for (size_t i = 0; i < count; ++i) {
        size_t r = std::stoul(ids[i]);
        EXPECT_EQ(gotAmounts[i], amountTexts[r % amounts.size()]) << "record " << r;
        EXPECT_EQ(gotCodes[i], codes[r % codes.size()]) << "record " << r;
    }
}

// A value longer than its column of a database output (a data source, a
// dBase or a Paradox table) is put as the question every output asks; the
// unattended run tells it, and its answer, in the trace.
TEST_F(RunE2E, AValueLongerThanItsColumnIsToldOnEveryDatabaseOutput)
{
    UseSqliteSource();
    const std::string base = Replaced(Contents(dir + "/demo.twk"), "Field_1=9,40,5,0,Name", "Field_1=9,6,5,0,Name");
    const std::string question = "The length of field 'Name', is too long to fit into the output database "
                                 "field.\r\n\r\nReturn: Truncate Record";
    for (const char* type : {"ODBC Database", "Fox/dBase Database", "Paradox Database"}) {
        SCOPED_TRACE(type);
        std::string folder = dir + "/" + std::to_string(type[0]);
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::string setup = std::string(type) == "ODBC Database"
                                ? SqliteOutput(base, folder + "/out.sqlite")
                                : Replaced(Replaced(base, "Type=Delimited Text File\r\nNominated=0\r\nPath=" + dir +
                                                              "/sorted.csv",
                                                    std::string("Type=") + type + "\r\nNominated=0\r\nPath=" + folder),
                                           "Field_0=1,8,5,0,ID", "Field_0=1,8,5,3072,ID");
        Write(dir + "/demo.twk", setup);
        ASSERT_EQ(Run(Unattended(kExamples + "/demo.def", {"--reportdir", dir})), 0) << Trace();
        EXPECT_NE(Trace().find(question), std::string::npos) << Trace().substr(0, 2000);
    }
}

// Unattended runs that would write what nobody wants, or ask what nobody
// answers, end with the reason: a setup whose output fields are linked to
// nothing (an older setup of "Field1" to "Field10" and no "Map_" lines),
// and an input that is missing while the output exists. The output stays
// as it was. Every name in the trace is written as the file system holds
// it, in UTF-8, whatever line names it.
TEST_F(RunE2E, UnattendedRunsSayWhyTheyEndAndNameFilesInUtf8)
{
    const std::string old = "ID,Name\r\n1,Ann\r\n";
    Write(dir + "/sorted.csv", old);
    std::string setup = Contents(dir + "/demo.twk");
    size_t out = setup.find("[DAT_2]");
    std::string unlinked = setup.substr(0, out);
    std::istringstream lines(setup.substr(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Map_", 0) == 0)
            continue;
        if (line.rfind("Mode=", 0) == 0)
            line = "Mode=6\r";
        if (line.rfind("Field_", 0) == 0)
            line = line.substr(0, line.rfind(',') + 1) + "Field" +
                   std::to_string(std::stoi(line.substr(6, line.find('=') - 6)) + 1) + "\r";
        unlinked += line + "\n";
    }
    Write(dir + "/unlinked.twk", unlinked);
    EXPECT_EQ(Run({"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", "unlinked.twk"}), 255);
    EXPECT_NE(Trace().find("No field of the output database is linked"), std::string::npos) << Trace();
    EXPECT_NE(Stderr().find("No field of the output database is linked"), std::string::npos) << Stderr();
    EXPECT_EQ(Contents(dir + "/sorted.csv"), old);

    std::rename((dir + "/customers.csv").c_str(), (dir + "/away.csv").c_str());
    EXPECT_EQ(Run({"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", "demo.twk"}), 255);
    EXPECT_NE(Stderr().find("customers.csv> is missing"), std::string::npos) << Stderr();
    EXPECT_EQ(Stderr().find("already exists"), std::string::npos) << Stderr();
    // Nobody is there to select another database: the reason alone.
    EXPECT_EQ(Trace().find("select another database"), std::string::npos) << Trace();
    EXPECT_EQ(Contents(dir + "/sorted.csv"), old);
    // An input saved as UTF-16 likewise ends on its own reason.
    Write(dir + "/customers.csv", std::string("\xFF\xFE", 2) + std::string("N\0a\0m\0e\0\r\0\n\0", 12));
    EXPECT_EQ(Run({"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", "demo.twk"}), 255);
    EXPECT_NE(Trace().find("is UTF-16 text"), std::string::npos) << Trace();
    EXPECT_EQ(Trace().find("select another database"), std::string::npos) << Trace();
    EXPECT_EQ(Trace().find("read/write operation failed"), std::string::npos) << Trace();
    EXPECT_EQ(Contents(dir + "/sorted.csv"), old);
    std::rename((dir + "/away.csv").c_str(), (dir + "/customers.csv").c_str());

    // Setup and output named in letters Windows-1252 has and has not; the
    // second run is asked about the output the first wrote.
    const std::string named = "ausgab\xC3\xA9 \xC3\x9F \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80";
    Write(dir + "/" + named + ".twk", Replaced(setup, "/sorted.csv", "/" + named + ".csv"));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(Run({"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", named + ".twk"}), 0) << Trace();
        const std::string trace = Trace();
        EXPECT_NE(trace.find("setup file " + dir + "/" + named + ".twk"), std::string::npos) << trace;
        if (run == 2) {
            EXPECT_NE(trace.find(named + ".csv already exists"), std::string::npos) << trace;
        }
        EXPECT_EQ(trace.find('?'), run == 1 ? std::string::npos : trace.find("file?") + 4) << trace;
    }
    // A missing input of such a name: its line names it in UTF-8 too.
    Write(dir + "/" + named + ".twk",
          Replaced(Contents(dir + "/" + named + ".twk"), "/customers.csv", "/" + named + " in.csv"));
    EXPECT_EQ(Run({"--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", named + ".twk"}), 255);
    EXPECT_NE(Trace().find("File <" + dir + "/" + named + " in.csv> is missing"), std::string::npos) << Trace();
    EXPECT_NE(Stderr().find("File <" + dir + "/" + named + " in.csv> is missing"), std::string::npos) << Stderr();
}
