// The program run as a batch job runs it: the example sort unattended, with
// its output, reports and submission file checked; runs that fail or are
// refused end with a non-zero status and say why in the trace file; the
// CRC guard; the follow-on tool started with its arguments; an unattended
// run never waits for a person, and a signal ends it with the reason.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/demo_order.h"

namespace {

const std::string kExamples = QUORRA_EXAMPLES;

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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

class RunE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(QUORRA_TEST_DIR) + "/" + info->name();
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/config'").c_str()), 0);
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

    // Starts quorrasort in the test's folder, its files limited to
    // fileSize bytes (a full disk). Standard error then goes through a pipe,
    // which no limit stops; Finish puts it in stderr.txt.
    pid_t Start(std::vector<std::string> args, const std::string& path = "/usr/bin:/bin",
                rlim_t fileSize = RLIM_INFINITY)
    {
        int errPipe[2] = {-1, -1};
        if (fileSize != RLIM_INFINITY && pipe(errPipe) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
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
            setenv("PATH", path.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(QUORRASORT)};
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(QUORRASORT, argv.data());
            _exit(127);
        }
        if (errPipe[1] >= 0)
            close(errPipe[1]);
        errPipe_ = errPipe[0];
        return pid;
    }

    // The exit status; a program still going after a minute waits for a
    // person, is killed and gives -1.
    int Finish(pid_t pid)
    {
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
            if (waited >= 60000) {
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

    std::vector<std::string> Unattended(const std::string& plugin, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"--nosplash", "-a", "-d", "-f", plugin};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("demo.twk");
        return args;
    }

    // A copy of the demo plug-in with one piece of it replaced, beside the
    // example sort data.
    std::string Plugin(const std::string& from, const std::string& to)
    {
        std::string path = dir + "/plugin/demo.def";
        std::system(("mkdir -p '" + dir + "/plugin' && ln -sfn '" + kExamples + "/db' '" + dir + "/plugin/db'").c_str());
        Write(path, Replaced(Contents(kExamples + "/demo.def"), from, to));
        return path;
    }

    std::string Trace() { return Contents(dir + "/quorrasort.log"); }
    std::string Stderr() { return Contents(dir + "/stderr.txt"); }

    std::string dir;
    int errPipe_ = -1;
};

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
    EXPECT_EQ(out[0], "ID,Name,Address 1,Town,Postcode,Selection,Bag,Barcode,Status");
    for (size_t i = 0; i < expected.size(); ++i) {
        std::vector<std::string> row = demo::Fields(out[i + 1]);
        ASSERT_EQ(row.at(0), std::to_string(expected[i].record)) << "record " << i + 1;
        EXPECT_EQ(row.at(5), expected[i].selection);
        EXPECT_EQ(out[i + 1].substr(row[0].size() + 1).rfind(input[static_cast<size_t>(expected[i].record)], 0), 0u);
    }
    std::string trace = Trace();
    EXPECT_EQ(trace.find("Error"), std::string::npos) << trace;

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
TEST_F(RunE2E, FailedAndRefusedRunsExitNonZeroWithTheReasonTraced)
{
    std::string failing = Plugin("function ps_sort()\n", "function ps_sort()\n  error(\"no sort today\")\n");
    for (const char* end : {"-d", "-k"}) {
        SCOPED_TRACE(end);
        std::vector<std::string> args{"--nosplash", "-a", end, "-f", failing, "demo.twk"};
        EXPECT_EQ(Run(args), 255);
        EXPECT_NE(Trace().find("no sort today"), std::string::npos) << Trace();
    }

    // The plug-in edits the customer file while it sorts: the record comes
    // back with the checksum of what was read, and the write stops there.
    std::string editing = Plugin("  remove(work_file)\n",
                                 "  remove(work_file)\n"
                                 "  local h = openfile(\"" + dir + "/customers.csv\", \"r+\")\n"
                                 "  seek(h, \"set\", 30)\n  write(h, \"X\")\n  closefile(h)\n");
    EXPECT_EQ(Run(Unattended(editing)), 255);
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

// The follow-on tool is found through the settings value the plug-in names
// and started with the output database, its delimiter and the submission
// file, unattended.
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
              (std::vector<std::string>{"-o", dir + "/sorted.csv", "-d", ",", "-t", dir + "/DEMO.zep", "-a", "-i"}));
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

// SIGTERM or SIGINT in the middle of a sort that never ends stops the
// plug-in and ends the unattended run with 255, the signal in the trace.
TEST_F(RunE2E, SignalEndsAnUnattendedRunWithTheReasonTraced)
{
    std::string looping = Plugin("function ps_sort()\n",
                                 "function ps_sort()\n"
                                 "  closefile(openfile(\"" + dir + "/sorting\", \"w\"))\n"
                                 "  while 1 do end\n");
    struct Case {
        int signal;
        const char* text;
    } cases[] = {{SIGTERM, "The run was ended by the signal SIGTERM."},
                 {SIGINT, "The run was ended by the signal SIGINT."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ::unlink((dir + "/sorting").c_str());
        pid_t pid = Start(Unattended(looping));
        for (int waited = 0; !Exists(dir + "/sorting") && waited < 30000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Exists(dir + "/sorting"));
        kill(pid, c.signal);
        EXPECT_EQ(Finish(pid), 255);
        EXPECT_NE(Trace().find(std::string("QuorraSort:\r\n    ") + c.text + "\r\nReturn: OK"), std::string::npos)
            << Trace();
        EXPECT_LE(demo::Lines(Contents(dir + "/sorted.csv")).size(), 1u);
    }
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
    EXPECT_NE(Trace().find("Error finding true record count: record 3, field 'Town' is too long"), std::string::npos)
        << Trace();
}
