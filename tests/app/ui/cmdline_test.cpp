// The command line as the toolkit's parser reads it with the program's
// option table.
#include "app/ui/cmdline.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "tests/leftcommit.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/cmdline.h>
#include <wx/init.h>
#include <wx/msgout.h>

namespace {

std::string S(const wxString& text) { return text.utf8_string(); }

constexpr auto Contents = leftcommit::Text;

// Collects what the parser reports instead of printing it.
class Capture : public wxMessageOutput {
public:
    void Output(const wxString& str) override { text += str; }
    wxString text;
};

struct Parsed {
    int result;
    CmdLineOptions options;
    long guiVersion;
    std::string messages;
};

Parsed Parse(std::vector<const char*> args)
{
    static wxInitializer init;
    Capture* capture = new Capture;
    delete wxMessageOutput::Set(capture);
    args.insert(args.begin(), "/opt/quorra/quorrasort");
    wxCmdLineParser parser(static_cast<int>(args.size()), const_cast<char**>(args.data()));
    DescribeCommandLine(parser);
    Parsed p;
    p.result = parser.Parse(false);
    p.guiVersion = -1;
    if (p.result == 0)
        p.options = ReadCommandLine(parser, &p.guiVersion);
    p.messages = S(capture->text);
    return p;
}

} // namespace

TEST(CommandLine, EachSwitchAndOption)
{
    struct Case {
        std::vector<const char*> args;
        const char* what;   // the field that must change
    };
    const Case cases[] = {
        {{"--nosplash"}, "nosplash"},
        {{"--twk-debug"}, "debug"},
        {{"--advanced"}, "none"},
        {{"-a"}, "autorun"},
        {{"--autorun"}, "autorun"},
        {{"--autoruntool=Split"}, "tool"},
        {{"-h"}, "hide"},
        {{"--hide"}, "hide"},
        {{"-d"}, "die"},
        {{"-k"}, "kill"},
        {{"-f", "x.def"}, "deffile"},
        {{"--deffile=x.def"}, "deffile"},
        {{"--reportdir", "/tmp/r"}, "reportdir"},
        {{"--reportprefix=J1_"}, "prefix"},
        {{"-r", "plan.txt"}, "repfile"},
        {{"-l", "lines.txt"}, "linelisting"},
        {{"--guiversion=2"}, "gui"},
        {{"job.twk"}, "positional"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.args);
        std::string what = c.what;
        SCOPED_TRACE(what);
        ASSERT_EQ(p.result, 0) << p.messages;
        const CmdLineOptions& o = p.options;
        EXPECT_EQ(o.showSplash, what != "nosplash");
        EXPECT_TRUE(o.showAdvanced);
        EXPECT_EQ(o.debugLogging, what == "debug");
        EXPECT_EQ(o.autorun, what == "autorun");
        EXPECT_EQ(o.autorunToolGiven, what == "tool");
        EXPECT_EQ(S(o.autorunTool), what == "tool" ? "Split" : "");
        EXPECT_EQ(o.hide, what == "hide");
        EXPECT_EQ(o.die, what == "die");
        EXPECT_EQ(o.kill, what == "kill");
        EXPECT_EQ(S(o.defFile), what == "deffile" ? "x.def" : "");
        EXPECT_EQ(S(o.reportDir), what == "reportdir" ? "/tmp/r" : "");
        EXPECT_EQ(S(o.reportPrefix), what == "prefix" ? "J1_" : "");
        EXPECT_EQ(S(o.repFile), what == "repfile" ? "plan.txt" : "");
        EXPECT_EQ(S(o.lineListing), what == "linelisting" ? "lines.txt" : "");
        EXPECT_EQ(p.guiVersion, what == "gui" ? 2 : 0);
        ASSERT_EQ(o.positional.size(), what == "positional" ? 1u : 0u);
        if (what == "positional") {
            EXPECT_EQ(S(o.positional[0]), "job.twk");
        }
    }
}

TEST(CommandLine, RefusedLines)
{
    struct Case {
        std::vector<const char*> args;
        int result;        // -1 help, otherwise an error
        const char* says;  // in the parser's report
    };
    const Case cases[] = {
        {{"--help"}, -1, ""},
        {{"--bogus"}, 1, "bogus"},
        {{"one.twk", "two.twk"}, 1, "two.twk"},
        {{"--guiversion=three"}, 1, "three"},
        {{"-f"}, 1, "requires a value"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.args);
        SCOPED_TRACE(c.args[0]);
        if (c.result < 0) {
            EXPECT_EQ(p.result, -1);
        } else {
            EXPECT_GT(p.result, 0);
        }
        EXPECT_NE(p.messages.find(c.says), std::string::npos) << p.messages;
    }
}

TEST(CommandLine, UsageLeavesOutTheGuiVersion)
{
    static wxInitializer init;
    const char* args[] = {"quorrasort"};
    wxCmdLineParser parser(1, const_cast<char**>(args));
    DescribeCommandLine(parser);
    wxString full = parser.GetUsageString();
    ASSERT_NE(S(full).find("--guiversion"), std::string::npos);
    std::string usage = S(UsageWithoutGuiVersion(full));
    EXPECT_EQ(usage.find("guiversion"), std::string::npos);
    EXPECT_EQ(usage.rfind("OrvelSort help options", 0), 0u);
    for (const char* kept : {"--help", "-h, --hide", "-a, --autorun", "--autoruntool", "-l, --linelisting",
                             "Usage: quorrasort [--help]", "[setup file (.twk)]"})
        EXPECT_NE(usage.find(kept), std::string::npos) << kept;
    EXPECT_EQ(usage.back(), '\n');
}

TEST(CommandLine, TraceFileIsNamedAfterTheProgramAndStartsAfresh)
{
    std::string name = PrepareTraceFile("/opt/quorra/qs_trace_probe.bin");
    EXPECT_EQ(name, "qs_trace_probe.log");
    { std::ofstream(name) << "old run\n"; }
    EXPECT_EQ(PrepareTraceFile("qs_trace_probe"), name);
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
    std::remove(name.c_str());
}

// A trace name that is a link, or a file with other names, is not emptied:
// the file it named keeps its bytes, and the name gets a new file that the
// boxes write into.
TEST(CommandLine, TraceFileWithAnotherNameIsNotEmptied)
{
    static wxInitializer init;
    std::string other = "qs_trace_other.txt";
    std::string name = "qs_trace_links.log";
    for (bool symbolic : {false, true}) {
        { std::ofstream(other) << "another file"; }
        std::remove(name.c_str());
        ASSERT_EQ(symbolic ? ::symlink(other.c_str(), name.c_str()) : ::link(other.c_str(), name.c_str()), 0);
        ASSERT_EQ(PrepareTraceFile("qs_trace_links"), name);
        struct stat st;
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_size, 0);
        AppName = wxASCII_STR("OrvelSort");
        TraceFilePath = name;
        ShowErrorBox(nullptr, wxASCII_STR("Traced"));
        TraceFilePath.clear();
        EXPECT_EQ(Contents(name), "OrvelSort:\r\n    Traced\r\nReturn: OK\r\n\r\n");
        EXPECT_EQ(Contents(other), "another file") << (symbolic ? "symbolic" : "hard") << " link";
    }
    std::remove(name.c_str());
    std::remove(other.c_str());
}
