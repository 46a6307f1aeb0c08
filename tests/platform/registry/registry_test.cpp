#include "platform/registry/registry.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using registry::Hive;
using registry::Value;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Both hives in a fresh temporary folder.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/regtestXXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_ + "/etc1:" + root_ + "/etc2").c_str(), 1);
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    // A machine store holding the text, in the second of the two folders.
    std::string makeMachineStore(const std::string& text)
    {
        std::string dir = root_ + "/etc2/quorra";
        std::system(("mkdir -p '" + dir + "'").c_str());
        writeFile(dir + "/registry.txt", text);
        return dir;
    }

    std::string root_;
};

std::string readText(Hive hive, const std::string& key, const std::string& name)
{
    Value v;
    if (!registry::ReadValue(hive, key, name, &v))
        return "<missing>";
    return v.type == Value::String ? v.text : "#" + std::to_string(v.number);
}

TEST_F(RegistryTest, ValuesComeBackByteForByteAndTheFileStaysReadable)
{
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    const Value cases[] = {
        Value::Str(""),
        Value::Str("/home/ann/setups"),
        Value::Str("Caf\xE9 \"quoted\" back\\slash\r\nnext line\ttab"),
        Value::Str("caf\xC3\xA9 \xE2\x82\xAC"),   // UTF-8 stays literal in the file
        Value::Str("\xC3"),                         // a cut UTF-8 sequence
        Value::Str("\xED\xA0\x80 \xC0\xAF"),        // surrogate and overlong forms
        Value::Str(allBytes),
        Value::Num(0),
        Value::Num(1),
        Value::Num(-20),
        Value::Num(LLONG_MIN),
        Value::Num(LLONG_MAX),
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", "v" + std::to_string(i),
                                         cases[i]));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Value back;
        ASSERT_TRUE(registry::ReadValue(Hive::User, "Software\\Tarnwicke", "v" + std::to_string(i), &back));
        EXPECT_TRUE(back == cases[i]) << "case " << i;
    }
    std::string file = readAll(registry::StorePath(Hive::User));
    EXPECT_NE(file.find("[Software\\Tarnwicke]\n\"v0\" = \"\"\n\"v1\" = \"/home/ann/setups\"\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("\"v3\" = \"caf\xC3\xA9 \xE2\x82\xAC\"\n"), std::string::npos);
    EXPECT_NE(file.find("\"v9\" = -20\n"), std::string::npos);
    EXPECT_NE(file.find("\"v4\" = \"\\xC3\"\n"), std::string::npos);
}

TEST_F(RegistryTest, KeysAndNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke\\Products\\OrvelSort", "Version",
                                     Value::Str("3.1")));
    EXPECT_EQ(readText(Hive::User, "SOFTWARE\\tarnwicke\\products\\ORVELSORT", "version"), "3.1");
    EXPECT_EQ(readText(Hive::User, "\\Software\\\\Tarnwicke\\Products\\OrvelSort\\", "Version"), "3.1");
    ASSERT_TRUE(registry::WriteValue(Hive::User, "SOFTWARE\\TARNWICKE", "VERSION", Value::Num(2)));
    ASSERT_TRUE(registry::WriteValue(Hive::User, "software\\tarnwicke", "version", Value::Num(3)));
    EXPECT_EQ(readText(Hive::User, "Software\\Tarnwicke", "Version"), "#3");
    EXPECT_EQ(registry::ListValues(Hive::User, "Software\\Tarnwicke"),
              std::vector<std::string>{"VERSION"});
    // Parents are made as the registry makes them.
    EXPECT_TRUE(registry::KeyExists(Hive::User, "Software\\Tarnwicke\\Products"));
    EXPECT_EQ(registry::ListSubKeys(Hive::User, "software"), std::vector<std::string>{"Tarnwicke"});
    EXPECT_EQ(registry::ListSubKeys(Hive::User, ""), std::vector<std::string>{"Software"});
    // A key name that the file could not hold is refused.
    EXPECT_FALSE(registry::WriteValue(Hive::User, "Software\\Bad]Key", "x", Value::Num(1)));
    EXPECT_FALSE(registry::WriteValue(Hive::User, "Software\\Bad\nKey", "x", Value::Num(1)));
    EXPECT_FALSE(registry::WriteValue(Hive::User, "", "x", Value::Num(1)));
}

TEST_F(RegistryTest, DeletingAndRenaming)
{
    const std::string key = "Software\\Tarnwicke\\History";
    ASSERT_TRUE(registry::WriteValue(Hive::User, key, "file1", Value::Str("a.twk")));
    ASSERT_TRUE(registry::WriteValue(Hive::User, key, "file2", Value::Str("b.twk")));
    ASSERT_TRUE(registry::WriteValue(Hive::User, key + "\\Sub", "x", Value::Num(1)));

    EXPECT_TRUE(registry::RenameValue(Hive::User, key, "file1", "first"));
    EXPECT_FALSE(registry::RenameValue(Hive::User, key, "first", "FILE2"));  // taken
    EXPECT_FALSE(registry::RenameValue(Hive::User, key, "nothing", "other"));
    EXPECT_EQ(readText(Hive::User, key, "first"), "a.twk");

    EXPECT_TRUE(registry::DeleteValue(Hive::User, key, "first", true));
    EXPECT_FALSE(registry::DeleteValue(Hive::User, key, "first", true));
    // Emptied of values but holding a subkey: the key stays.
    EXPECT_TRUE(registry::DeleteValue(Hive::User, key, "file2", true));
    EXPECT_TRUE(registry::KeyExists(Hive::User, key));
    // Emptied altogether: it goes, its parent stays.
    EXPECT_TRUE(registry::DeleteValue(Hive::User, key + "\\Sub", "x", true));
    EXPECT_FALSE(registry::KeyExists(Hive::User, key + "\\Sub"));
    EXPECT_TRUE(registry::KeyExists(Hive::User, key));

    ASSERT_TRUE(registry::WriteValue(Hive::User, key + "\\A\\B", "x", Value::Num(1)));
    EXPECT_TRUE(registry::RenameKey(Hive::User, key + "\\A", "Renamed"));
    EXPECT_EQ(readText(Hive::User, key + "\\Renamed\\B", "x"), "#1");
    EXPECT_FALSE(registry::KeyExists(Hive::User, key + "\\A"));

    EXPECT_TRUE(registry::DeleteKey(Hive::User, key));
    EXPECT_FALSE(registry::KeyExists(Hive::User, key + "\\Renamed\\B"));
    EXPECT_TRUE(registry::KeyExists(Hive::User, "Software\\Tarnwicke"));
    EXPECT_FALSE(registry::DeleteKey(Hive::User, key));
}

TEST_F(RegistryTest, MachineStoreIsFoundInTheConfigDirsAndNeverCreated)
{
    const std::string key = "SOFTWARE\\Tarnwicke\\Products\\OrvelSort";
    // Nothing there: the write creates no store, folder or key.
    EXPECT_FALSE(registry::WriteExistingValue(Hive::Machine, key, "Version", Value::Str("3.1")));
    struct stat st;
    EXPECT_NE(::stat((root_ + "/etc1").c_str(), &st), 0);
    EXPECT_NE(::stat((root_ + "/etc2").c_str(), &st), 0);

    // A store in the second folder of the list is the machine store.
    std::string dir = makeMachineStore(
        "# by hand\r\n[Software\\Tarnwicke\\Products\\Other]\r\n\"InstallDir\" = \"/opt/other\"\r\n");
    EXPECT_EQ(registry::StorePath(Hive::Machine), dir + "/registry.txt");
    EXPECT_EQ(readText(Hive::Machine, "Software\\Tarnwicke\\Products\\Other", "InstallDir"), "/opt/other");
    EXPECT_FALSE(registry::WriteExistingValue(Hive::Machine, key, "Version", Value::Str("3.1")));
    EXPECT_FALSE(registry::KeyExists(Hive::Machine, key));

    // Once the key exists the value is written, and only that.
    makeMachineStore("[Software\\Tarnwicke\\Products\\OrvelSort]\n\"InstallDir\" = \"/opt/q\"\n");
    EXPECT_TRUE(registry::WriteExistingValue(Hive::Machine, key, "Version", Value::Str("3.1")));
    EXPECT_EQ(readText(Hive::Machine, key, "Version"), "3.1");
    EXPECT_EQ(readText(Hive::Machine, key, "InstallDir"), "/opt/q");
    EXPECT_FALSE(registry::KeyExists(Hive::User, key));
}

TEST_F(RegistryTest, UnwritableMachineStoreIsLeftAlone)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file modes do not bind the superuser";
    std::string dir = makeMachineStore("[Software\\Tarnwicke\\Products\\Q]\n");
    ::chmod((dir + "/registry.txt").c_str(), 0444);
    ::chmod(dir.c_str(), 0555);
    EXPECT_FALSE(registry::WriteExistingValue(Hive::Machine, "Software\\Tarnwicke\\Products\\Q",
                                              "Version", Value::Str("1")));
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(readAll(dir + "/registry.txt"), "[Software\\Tarnwicke\\Products\\Q]\n");
}

TEST_F(RegistryTest, HandWrittenLinesThatCannotBeReadAreSkipped)
{
    std::string dir = root_ + "/home/quorra";
    std::system(("mkdir -p '" + dir + "'").c_str());
    writeFile(dir + "/registry.txt",
              "\"orphan\" = 1\n"
              "[Software\\T]\n"
              "  \"a\" = \"one\"   \n"
              "\"b\" = \"unterminated\n"
              "\"c\" = 12x\n"
              "\"d\" = \"\\x4\"\n"
              "junk\n"
              "\"e\"=7\n"
              "[\n"
              "\"f\" = 1\n");
    EXPECT_EQ(registry::ListValues(Hive::User, "Software\\T"), (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(readText(Hive::User, "Software\\T", "a"), "one");
    EXPECT_EQ(readText(Hive::User, "Software\\T", "e"), "#7");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    const int kWriters = 6, kEach = 25;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = ::fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            bool ok = true;
            for (int i = 0; i < kEach; ++i)
                ok = registry::WriteValue(Hive::User, "Software\\Tarnwicke\\W" + std::to_string(w % 2),
                                          std::to_string(w) + "." + std::to_string(i),
                                          Value::Num(w * 1000 + i)) && ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    for (int w = 0; w < kWriters; ++w) {
        int status = 0;
        ::waitpid(pids[w], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(readText(Hive::User, "Software\\Tarnwicke\\W" + std::to_string(w % 2),
                               std::to_string(w) + "." + std::to_string(i)),
                      "#" + std::to_string(w * 1000 + i));
}

void killSelf()
{
    ::raise(SIGKILL);
}

TEST_F(RegistryTest, AKilledWriterLeavesThePreviousStore)
{
    ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", "kept", Value::Str("old")));
    std::string before = readAll(registry::StorePath(Hive::User));

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        registry::testing::SetBeforeReplaceHook(killSelf);
        registry::WriteValue(Hive::User, "Software\\Tarnwicke", "kept", Value::Str("new"));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(readAll(registry::StorePath(Hive::User)), before);
    EXPECT_EQ(readText(Hive::User, "Software\\Tarnwicke", "kept"), "old");
    // The next writer is not blocked and sweeps the dead writer's file.
    ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", "kept", Value::Str("next")));
    EXPECT_EQ(readText(Hive::User, "Software\\Tarnwicke", "kept"), "next");
    std::string dir = root_ + "/home/quorra";
    EXPECT_EQ(std::system(("test -z \"$(ls '" + dir + "' | grep registry.txt.new)\"").c_str()), 0);
}

TEST_F(RegistryTest, StoreFilesKeepTheirMode)
{
    ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", "a", Value::Num(1)));
    std::string path = registry::StorePath(Hive::User);
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", "b", Value::Num(2)));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A value saved again as it stands leaves the store file as it is (the same
// file, not a copy put in its place); anything that changes its text
// replaces it.
TEST_F(RegistryTest, AValueSavedAsItStandsLeavesTheStoreAlone)
{
    ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", "Width", Value::Num(640)));
    ASSERT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", "Last", Value::Str("demo.twk")));
    std::string path = registry::StorePath(Hive::User);
    struct Case {
        const char* name;
        Value value;
        bool replaced;
    } cases[] = {
        {"Width", Value::Num(640), false},
        {"LAST", Value::Str("demo.twk"), false},   // the name's first spelling stays
        {"Last", Value::Str("demo.twk "), true},
        {"Width", Value::Str("640"), true},         // a text is not the number
        {"Width", Value::Num(640), true},
    };
    for (const Case& c : cases) {
        struct stat before, after;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        std::string text = readAll(path);
        EXPECT_TRUE(registry::WriteValue(Hive::User, "Software\\Tarnwicke", c.name, c.value)) << c.name;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced) << c.name;
        if (!c.replaced) {
            EXPECT_EQ(readAll(path), text) << c.name;
        }
    }
    EXPECT_EQ(registry::ListValues(Hive::User, "Software\\Tarnwicke"), (std::vector<std::string>{"Width", "Last"}));
    EXPECT_EQ(readText(Hive::User, "Software\\Tarnwicke", "Last"), "demo.twk ");
}

int g_replacements = 0;
void countReplacement()
{
    ++g_replacements;
}

// Values written together make one replacement of the store, whose text is
// the one the same values written one by one make; a batch that changes
// nothing replaces nothing, and a batch with a key that cannot be written
// writes none of its values.
TEST_F(RegistryTest, ValuesWrittenTogetherReplaceTheStoreOnce)
{
    const std::string key = "Software\\Tarnwicke\\Products\\OrvelSort";
    std::vector<registry::Write> recent;
    for (int i = 1; i <= 4; ++i)
        recent.push_back({key, "file" + std::to_string(i), Value::Str("/jobs/" + std::to_string(i) + "/demo.twk")});
    recent.push_back({"Software\\Tarnwicke", "Width", Value::Num(640)});
    recent.push_back({key, "FILE1", Value::Str("/jobs/5/demo.twk")});  // the later write of a name stands

    for (const registry::Write& w : recent)
        ASSERT_TRUE(registry::WriteValue(Hive::User, w.key, w.name, w.value));
    std::string path = registry::StorePath(Hive::User);
    std::string oneByOne = readAll(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);

    registry::testing::SetBeforeReplaceHook(countReplacement);
    struct Case {
        const char* what;
        std::vector<registry::Write> writes;
        bool ok;
        int replacements;
    } cases[] = {
        {"a new store", recent, true, 1},
        {"the same values again", recent, true, 0},
        {"nothing", {}, true, 0},
        {"one key refused", {{key, "file1", Value::Str("/x.twk")}, {"", "file2", Value::Str("/y.twk")}}, false, 0},
    };
    for (const Case& c : cases) {
        g_replacements = 0;
        EXPECT_EQ(registry::WriteValues(Hive::User, c.writes), c.ok) << c.what;
        EXPECT_EQ(g_replacements, c.replacements) << c.what;
        EXPECT_EQ(readAll(path), oneByOne) << c.what;
    }
    registry::testing::SetBeforeReplaceHook(nullptr);
    EXPECT_EQ(readText(Hive::User, key, "file1"), "/jobs/5/demo.twk");
    EXPECT_EQ(readText(Hive::User, "Software\\Tarnwicke", "Width"), "#640");
}

} // namespace

namespace {

// With neither XDG_CONFIG_HOME nor HOME (a service's environment) the user's
// store lies in the home folder the account names, never at the file
// system's root.
TEST_F(RegistryTest, WithoutHomeTheAccountsHomeFolderHoldsTheStore)
{
    const char* home = std::getenv("HOME");
    const std::string saved = home != nullptr ? home : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(registry::StorePath(Hive::User), std::string(pw->pw_dir) + "/.config/quorra/registry.txt");
    if (home != nullptr)
        ::setenv("HOME", saved.c_str(), 1);
}

} // namespace
