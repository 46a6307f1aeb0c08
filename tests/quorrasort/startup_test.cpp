// The program itself, started as a user starts it: the usage text, a
// refused command line, and a start-up that finds no sort service.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program in dir with PATH set to path and its settings in dir;
// without a display when display is false. Another program than quorrasort
// when one is named.
Outcome Start(const std::string& dir, const std::string& path, std::vector<std::string> args, bool display = true,
              const char* program = QUORRASORT)
{
    static int runs = 0;
    std::string err = dir + "/stderr" + std::to_string(++runs) + ".txt";
    std::string out = dir + "/stdout" + std::to_string(runs) + ".txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        FILE* f = freopen(err.c_str(), "w", stderr);
        f = freopen(out.c_str(), "w", stdout);
        (void)f;
        if (!display) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        }
        setenv("PATH", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    Outcome o;
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = Contents(err);
    o.out = Contents(out);
    return o;
}

// How many message boxes a trace holds.
int Entries(const std::string& trace)
{
    int n = 0;
    for (size_t at = trace.find("\r\nReturn: "); at != std::string::npos; at = trace.find("\r\nReturn: ", at + 1))
        ++n;
    return n;
}

std::string TempDir(const char* name)
{
    std::string dir = std::string(QUORRA_TEST_DIR) + "/" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

} // namespace

TEST(ProgramStartUp, CommandLines)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* says;
    };
    const Case cases[] = {
        {{"--bogus"}, false, "Unknown long option 'bogus'"},
        {{"one.twk", "two.twk"}, false, "Unexpected parameter 'two.twk'"},
    };
    std::string dir = TempDir("commandlines");
    // Answered before the display is opened: the same with one and without.
    for (bool display : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[0] + (display ? " with a display" : " without a display"));
            Outcome o = Start(dir, "/usr/bin:/bin", c.args, display);
            EXPECT_EQ(o.status, c.ok ? 0 : 255);
            EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("-h, --hide"), std::string::npos) << o.err;   // the usage follows
            EXPECT_EQ(o.err.find("guiversion"), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find("GTK"), std::string::npos) << o.err;
            EXPECT_EQ(o.out, "");
        }
    }
}

// An unattended start that fails says why on standard error too, with the
// system's reason, not only in the trace.
TEST(ProgramStartUp, UnattendedFailuresAreToldOnStandardError)
{
    std::string dir = TempDir("told");
    std::string services = std::string(QUORRA_FIXTURES) + "/app/services:/usr/bin:/bin";
    const struct {
        std::vector<std::string> args;
        std::string path;
        std::string says;
    } cases[] = {
        {{"--nosplash", "-a", "-d", "nosuch.twk"}, services,
         "QuorraSort: INI: Unable to open setup file 'nosuch.twk': No such file or directory\n"},
        {{"--nosplash", "-a", "-d", "-f", "nosuch.def"}, "/usr/bin:/bin",
         "'nosuch.def': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Outcome o = Start(dir, c.path, c.args);
        EXPECT_EQ(o.status, 255);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.err.rfind("QuorraSort: ", 0), 0u) << o.err;
        EXPECT_NE(Contents(dir + "/quorrasort.log").find(c.says.substr(c.says.find("'"), c.says.size() - 1 -
                                                                                        c.says.find("'"))),
                  std::string::npos);
    }
}

// The usage text is answered without a display, on standard output.
TEST(ProgramStartUp, HelpNeedsNoDisplay)
{
    std::string dir = TempDir("help");
    for (bool display : {false, true}) {
        SCOPED_TRACE(display ? "with a display" : "without a display");
        Outcome o = Start(dir, "/usr/bin:/bin", {"--help"}, display);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.rfind("OrvelSort help options", 0), 0u) << o.out;
        EXPECT_NE(o.out.find("-h, --hide"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("guiversion"), std::string::npos) << o.out;
        EXPECT_EQ(o.err, "");
    }
}

// Without a display the window system cannot start: each program ends as a
// start that does not go through, saying how to run it without one, in its
// own words alone (the toolkit's complaint would only come before them).
TEST(ProgramStartUp, NoDisplayEndsWithHowToRunWithoutOne)
{
    const struct {
        const char* program;
        const char* name;
        std::vector<std::string> args;
        int status;
    } programs[] = {
        {QUORRASORT, "quorrasort", {"--nosplash", "-a", "-d", "job.twk"}, 255},
        {ZEPSPLIT, "zepsplit", {"-o", "out.csv", "-a", "-i"}, 1},
        {QUORRABAGLABEL, "quorrabaglabel", {"job.bag"}, 255},
    };
    std::string dir = TempDir("nodisplay");
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        Outcome o = Start(dir, "/usr/bin:/bin", p.args, false, p.program);
        EXPECT_EQ(o.status, p.status);
        EXPECT_EQ(o.err, std::string(p.name) +
                             ": the window system could not be started: no display could be opened.\n"
                             "Where there is no display, run it under a virtual one: xvfb-run -a " +
                             p.name + " ...\n");
    }
}

TEST(ProgramStartUp, NoServiceEndsUnattendedStartWithTheMessageTraced)
{
    std::string dir = TempDir("nodef");
    std::ofstream(dir + "/quorrasort.log") << "an earlier run\n";
    Outcome o = Start(dir, dir + ":/usr/bin:/bin", {"--nosplash", "-a"});
    EXPECT_NE(o.status, 0);
    std::string trace = Contents(dir + "/quorrasort.log");
    EXPECT_EQ(trace.find("an earlier run"), std::string::npos);
    EXPECT_NE(trace.find("QuorraSort:\r\n    Could not find any def files.\r\nReturn: OK\r\n"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("Failed getting helpfile"), std::string::npos) << trace;
}

TEST(ProgramStartUp, SetupThatDoesNotLoadEndsTheProgram)
{
    std::string dir = TempDir("badsetup");
    std::ofstream(dir + "/other.twk") << "[TWKGeneral]\r\nProduct=OrvelSort\r\nSetup Version=3.116.9\r\n";
    Outcome o = Start(dir, std::string(QUORRA_FIXTURES) + "/app/services:/usr/bin:/bin",
                    {"--nosplash", "-a", "other.twk"});
    EXPECT_NE(o.status, 0);
    std::string trace = Contents(dir + "/quorrasort.log");
    EXPECT_NE(trace.find("This setup file does not belong to QuorraSort\r\n    It requires OrvelSort."),
              std::string::npos)
        << trace;
    EXPECT_EQ(Entries(trace), 1) << trace;   // no run follows
}

TEST(ProgramStartUp, SortDataThatCannotBeOpenedEndsAnUnattendedStart)
{
    // Interactively the operator is sent to the preferences to correct the
    // data directories; unattended nobody can, and a run with services left
    // uninitialised must not start.
    std::string dir = TempDir("dataerror");
    setenv("RURUVAZERO", (dir + "/debug.txt").c_str(), 1);
    Outcome o = Start(dir, "/usr/bin:/bin",
                      {"--nosplash", "-a", "-f", std::string(QUORRA_FIXTURES) + "/app/dataerror/dataerror.def"});
    unsetenv("RURUVAZERO");
    EXPECT_NE(o.status, 0);
    std::string trace = Contents(dir + "/quorrasort.log");
    EXPECT_NE(trace.find("Error opening mailsort.dat"), std::string::npos) << trace;
    EXPECT_EQ(Entries(trace), 1) << trace;   // no run follows

    // The static tear-down ends the data access library last of all.
    std::string debug = Contents(dir + "/debug.txt");
    EXPECT_EQ(debug.rfind("CPPINIT: Debugging initialised", 0), 0u) << debug;
    size_t end = debug.find("DATINIT: Terminating\n");
    ASSERT_NE(end, std::string::npos) << debug;
    EXPECT_EQ(debug.substr(end), "DATINIT: Terminating\nDATINIT: End debug\n");
}
