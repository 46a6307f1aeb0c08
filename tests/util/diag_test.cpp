#include "util/diag.h"
#include "util/util.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The logging settings are process-wide; each test sets what it relies on.
class DiagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DIAG_SetLogCallback(nullptr);
        DIAG_SetPrintCallback(nullptr);
        DIAG_SetAssertBox(nullptr);
        DIAG_SilenceAsserts(0);
    }
    void TearDown() override
    {
        DIAG_SetOutput(DIAG_STDERR);
        DIAG_SetLevel(0);
        DIAG_SetLogCallback(nullptr);
        DIAG_SetPrintCallback(nullptr);
        DIAG_SetAssertBox(nullptr);
        if (dir_.empty())
            return;
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir_;
    }
    // Made on first use: a death test's child process, which ends without
    // its TearDown, makes none.
    const std::string &Dir()
    {
        if (dir_.empty()) {
            const char *base = getenv("TMPDIR");
            std::string tmpl = std::string(base && *base ? base : "/tmp") + "/twkdiagXXXXXX";
            if (mkdtemp(&tmpl[0]) != nullptr)
                dir_ = tmpl;
        }
        return dir_;
    }
    std::string Path(const char *name) { return Dir() + "/" + name; }
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

std::vector<std::pair<int, std::string>> g_logged;
void CollectLog(int level, const char *text)
{
    g_logged.emplace_back(level, text);
}

std::vector<std::string> g_printed;
void CollectPrint(const char *text)
{
    g_printed.emplace_back(text);
}

}  // namespace

TEST_F(DiagTest, NothingIsLoggedWithoutDestination)
{
    // Run in a fresh process, where no destination has been set yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DIAG_SetLevel(9);
            int r = DIAG_WouldLog(1) + DIAG_Log("x.c", 1, 1, "dropped");
            exit(r == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DiagTest, LevelsPrefixAndFileModes)
{
    std::string log = Path("x.log");
    { std::ofstream(log) << "old content\n"; }
    DIAG_SetOutput(log.c_str());
    DIAG_SetLevel(3);
    EXPECT_EQ(0, DIAG_WouldLog(4));
    EXPECT_EQ(0, DIAG_Log("c:\\src\\datcore", 285, 4, "dropped"));
    EXPECT_EQ("old content\n", Read(log));  // a dropped line does not truncate
    // The caller's base-name result survives a log line.
    const char *base = UTIL_BaseName("/in/mine.txt");
    EXPECT_EQ(1, DIAG_Log("c:\\src\\datcore", 285, 1, "first %d", 1));
    EXPECT_STREQ("mine", base);
    EXPECT_EQ(1, DIAG_Log("/src/dataaccess/datdtf.cpp", 12345, 3, "second"));
    EXPECT_EQ(1, DIAG_Log("averylongname.cpp", 7, -2, "third"));
    EXPECT_EQ("datcore  / 285( 1): first 1\n"
              "datdtf   /12345( 3): second\n"
              "averylon /   7(-2): third\n",
              Read(log));

    // Selecting the file again starts it afresh.
    DIAG_SetOutput(log.c_str());
    DIAG_Write("plain");
    DIAG_Write(" text\n");
    EXPECT_EQ("plain text\n", Read(log));

    // A file that cannot be opened drops the line; the level still counts.
    DIAG_SetOutput(Path("no/such/dir.log").c_str());
    EXPECT_EQ(1, DIAG_Log("a.c", 1, 1, "lost"));
}

TEST_F(DiagTest, BangNamesAFileInTheTemporaryDirectory)
{
    const char *old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", Dir().c_str(), 1);
    DIAG_SetOutput("!\\bang.log");
    DIAG_Write("one\n");
    DIAG_SetOutput("!bare.log");
    DIAG_Write("two\n");
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ("one\n", Read(Path("bang.log")));
    EXPECT_EQ("two\n", Read(Path("bare.log")));
}

TEST_F(DiagTest, LongLinesAreCut)
{
    std::string log = Path("long.log");
    DIAG_SetOutput(log.c_str());
    DIAG_SetLevel(1);
    std::string big(20000, 'x');
    DIAG_Log("f", 1, 1, "%s", big.c_str());
    std::string got = Read(log);
    EXPECT_EQ(10239u, got.size());
    EXPECT_EQ('\n', got.back());

    DIAG_SetOutput(log.c_str());
    DIAG_Printf(0, "%s", big.c_str());
    got = Read(log);
    EXPECT_EQ(1023u, got.size());
    EXPECT_EQ('\n', got.back());
}

TEST_F(DiagTest, DumpLayout)
{
    std::string log = Path("dump.log");
    DIAG_SetOutput(log.c_str());
    DIAG_SetLevel(2);
    unsigned char block[20];
    for (int i = 0; i < 20; ++i)
        block[i] = static_cast<unsigned char>(i * 13);
    EXPECT_EQ(1, DIAG_Dump("dtf.cpp", 40, 2, "100% header", block, 20));
    char addr[32];
    snprintf(addr, sizeof addr, "%08" PRIXPTR ": ", reinterpret_cast<uintptr_t>(block));
    std::string expected = std::string("dtf      /  40( 2): 100% header\n") + addr +
                           "00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3 \n"
                           "          D0 DD EA F7 \n";
    EXPECT_EQ(expected, Read(log));
    EXPECT_EQ(0, DIAG_Dump("dtf.cpp", 40, 3, "too verbose", block, 20));
}

TEST_F(DiagTest, CallbacksReplaceTheDestination)
{
    std::string log = Path("cb.log");
    DIAG_SetOutput(log.c_str());
    DIAG_SetLevel(5);
    g_logged.clear();
    g_printed.clear();
    EXPECT_EQ(1, DIAG_SetLogCallback(CollectLog));
    EXPECT_EQ(1, DIAG_SetPrintCallback(CollectPrint));
    DIAG_Log("m.c", 9, 4, "to callback");
    unsigned char b[3] = {1, 2, 3};
    DIAG_Dump("m.c", 10, 4, "dump", b, 3);
    DIAG_Printf(9, "printed %s", "text");
    ASSERT_EQ(2u, g_logged.size());
    EXPECT_EQ(4, g_logged[0].first);
    EXPECT_EQ("m        /   9( 4): to callback", g_logged[0].second);
    EXPECT_EQ("m        /  10( 4): dump", g_logged[1].second);
    EXPECT_EQ(std::vector<std::string>{"printed text"}, g_printed);
    EXPECT_EQ("", Read(log));

    // Without callbacks, DIAG_Printf goes to the log file only.
    DIAG_SetLogCallback(nullptr);
    DIAG_SetPrintCallback(nullptr);
    DIAG_Printf(0, "to file");
    EXPECT_EQ("to file\n", Read(log));
    DIAG_SetOutput(DIAG_STDERR);
    testing::internal::CaptureStderr();
    DIAG_Printf(0, "not to stderr");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

namespace {
std::string g_assertText;
void *g_assertUser;
int AssertCallback(const char *text, void *user)
{
    g_assertText = text;
    g_assertUser = user;
    return 42;
}

std::string g_boxText;
int g_boxAnswer;
int Box(const char *title, const char *text, int /*fatal*/)
{
    g_boxText = std::string(title) + "|" + text;
    return g_boxAnswer;
}
}  // namespace

TEST_F(DiagTest, AssertReportsThroughCallbackAndDestination)
{
    std::string log = Path("assert.log");
    DIAG_SetOutput(log.c_str());
    int user = 0;
    EXPECT_EQ(42, DIAG_Assert(AssertCallback, &user, 1, "c:\\src\\datcore.cpp", 285,
                              "CheckValidAccess called with 'access' %x", 0x1f));
    EXPECT_EQ("datcore  / 285: CheckValidAccess called with 'access' 1f", g_assertText);
    EXPECT_EQ(&user, g_assertUser);
    EXPECT_EQ(g_assertText + "\n", Read(log));

    // Silenced non-fatal assertions do nothing at all.
    g_assertText.clear();
    DIAG_SilenceAsserts(1);
    EXPECT_EQ(0, DIAG_Assert(AssertCallback, nullptr, 0, "x.c", 1, "quiet"));
    EXPECT_EQ("", g_assertText);
}

TEST_F(DiagTest, NonFatalAssertAsksTheBox)
{
    DIAG_SetAssertBox(Box);
    g_boxAnswer = DIAG_BOX_OK;
    EXPECT_EQ(DIAG_BOX_OK, DIAG_Assert(nullptr, nullptr, 0, "datfld", 79, "RemoveItem failed"));
    EXPECT_EQ("ASSERT|datfld   /  79: RemoveItem failed\n\nClick OK to continue or CANCEL to exit",
              g_boxText);
    g_boxAnswer = DIAG_BOX_CANCEL;
    EXPECT_EXIT(DIAG_Assert(nullptr, nullptr, 0, "datfld", 79, "RemoveItem failed"),
                ::testing::ExitedWithCode(1), "");

    // Without a box the report goes to standard error and carries on.
    DIAG_SetAssertBox(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DIAG_BOX_OK, DIAG_Assert(nullptr, nullptr, 0, "datfld", 80, "go on"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("datfld   /  80: go on"));
}

TEST_F(DiagTest, FatalAssertEndsTheProcess)
{
    EXPECT_EXIT(DIAG_Assert(nullptr, nullptr, 1, "utilmem", 146, "fatal %s", "finding"),
                ::testing::ExitedWithCode(1), "utilmem  / 146: fatal finding");
    DIAG_SetAssertBox(Box);
    g_boxAnswer = DIAG_BOX_OK;
    EXPECT_EXIT(DIAG_Assert(nullptr, nullptr, 1, "utilmem", 146, "fatal"),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(DIAG_AssertConsole(nullptr, nullptr, 1, "console fatal"),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(42, DIAG_AssertConsole(AssertCallback, nullptr, 1, "console"));
}

TEST(DiagReadable, DetectsUnreadableMemory)
{
    char buf[10000] = {};
    EXPECT_EQ(1, UTIL_IsReadable(buf, sizeof buf));
    EXPECT_EQ(0, UTIL_IsReadable(nullptr, 1));
    long page = sysconf(_SC_PAGESIZE);
    void *m = mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, m);
    char *p = static_cast<char *>(m);
    ASSERT_EQ(0, mprotect(p + page, static_cast<size_t>(page), PROT_NONE));
    EXPECT_EQ(1, UTIL_IsReadable(p, page));
    EXPECT_EQ(0, UTIL_IsReadable(p, page + 1));
    EXPECT_EQ(0, UTIL_IsReadable(p + page, 1));
    munmap(m, static_cast<size_t>(page) * 2);
}
