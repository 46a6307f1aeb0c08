// Finding the suite's programs beside the running one, and naming them in
// a command the user can type.
#include "util/heldfolder.h"
#include "util/programpath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

TEST(ProgramPath, AProgramIsNamedByItsPathBesideTheRunningOneElseByItsName)
{
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string path(self, static_cast<size_t>(n));
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(ProgramFolder(), folder);
    // This test's program lies beside itself; no program of that name does.
    EXPECT_EQ(ProgramBeside(name), path);
    EXPECT_EQ(ProgramBeside("no-such-program-here"), "no-such-program-here");
    // A name with a folder is the user's own choice.
    EXPECT_EQ(ProgramBeside("./" + name), "./" + name);
    EXPECT_EQ(ProgramBeside(""), "");
    // The split does not lie beside a test's program: its bare name, the
    // folder in full and quoted so that the command runs as it is shown.
    EXPECT_EQ(SettleCommand("/jobs/it's here"), "zepsplit --settle '/jobs/it'\\''s here'");
    EXPECT_EQ(SettleCommand(), "zepsplit --settle FOLDER");
}

TEST(ProgramPath, AWordIsQuotedOnlyWhereTheShellWouldReadItOtherwise)
{
    const struct {
        const char* text;
        const char* word;
    } cases[] = {
        {"/work/build/bin/zepsplit", "/work/build/bin/zepsplit"},
        {"zepsplit", "zepsplit"},
        {"/my jobs/zepsplit", "'/my jobs/zepsplit'"},
        {"/a/$HOME", "'/a/$HOME'"},
        {"/a/it's", "'/a/it'\\''s'"},
        {"a*b", "'a*b'"},
        {"", "''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellWord(c.text), c.word) << c.text;
    EXPECT_EQ(ShellQuoted("/jobs/a"), "'/jobs/a'");
}
