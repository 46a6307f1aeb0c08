// The stage a table is written on before it replaces the previous one: a
// folder table's files put in place under their own names, the previous
// table's files the new one lacks removed and other tables' files kept; a
// page copied so its other tables stay; a discarded stage leaves the
// folder as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/datstage.h"
#include "core/dbmanager.h"
#include "tests/core/table_folder_fixture.h"

namespace {

class TableStageTest : public TableFolderTest {
protected:
    TableStageTest() : TableFolderTest("datstage") {}

    // Every entry of the folder, hidden ones included, with its bytes.
    std::map<std::string, std::string> Entries()
    {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            out[e.path().filename().string()] = e.is_regular_file() ? Contents(e.path().string()) : "<folder>";
        return out;
    }
};

const std::vector<std::string> kFamily = {"dbf", "dbt", "fpt", "x??"};

} // namespace

TEST_F(TableStageTest, FolderTableReplacesTheOldFilesOrLeavesThem)
{
    const std::map<std::string, std::string> before = {
        {"SORTED.DBF", "old table"}, {"sorted.dbt", "old memo"}, {"Sorted.x01", "old index"},
        {"sorted.csv", "not of the table"}, {"sortedx.dbf", "another table"}};
    const struct {
        const char* name;
        bool commit;
        std::map<std::string, std::string> written;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"discarded", false, {{"sorted.dbf", "new"}, {"sorted.dbt", "new memo"}}, before},
        {"with a memo", true, {{"sorted.dbf", "new"}, {"sorted.dbt", "new memo"}},
         {{"sorted.dbf", "new"}, {"sorted.dbt", "new memo"}, {"sorted.csv", "not of the table"},
          {"sortedx.dbf", "another table"}}},
        {"without one", true, {{"sorted.dbf", "new"}},
         {{"sorted.dbf", "new"}, {"sorted.csv", "not of the table"}, {"sortedx.dbf", "another table"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + dir_ + "'/* '" + dir_ + "'/.[!.]*").c_str());
        for (const auto& f : before)
            File(f.first, f.second);
        ASSERT_EQ(::chmod((dir_ + "/sorted.dbt").c_str(), 0640), 0);
        TableStage stage;
        ASSERT_TRUE(stage.BeginFolder(dir_, "sorted", kFamily, ".dbf"));
        EXPECT_EQ(std::filesystem::path(stage.Where()).parent_path().string(), dir_);
        for (const auto& f : c.written)
            std::ofstream(stage.Where() + "/" + f.first, std::ios::binary) << f.second;
        if (c.commit)
            EXPECT_TRUE(stage.Commit());
        else
            stage.Discard();
        EXPECT_EQ(Entries(), c.after);
        struct stat st{};
        if (c.after.count("sorted.dbt") && ::stat((dir_ + "/sorted.dbt").c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0640u) << "the new memo keeps the old one's mode";
        }
    }
}

// Beside a table whose name differs from it in case only, a folder table
// takes in and replaces only its own files: the other keeps every one.
TEST_F(TableStageTest, FolderTableLeavesATableNamedInAnotherCaseAsItWas)
{
    const std::map<std::string, std::string> other = {{"sorted.dbf", "other table"}, {"sorted.dbt", "other memo"},
                                                       {"sorted.x01", "other index"}};
    for (const auto& f : other)
        File(f.first, f.second);
    File("SORTED.DBF", "old table");
    File("SORTED.DBT", "old memo");
    TableStage stage;
    ASSERT_TRUE(stage.BeginFolder(dir_, "SORTED", kFamily, ".dbf", true));
    std::map<std::string, std::string> staged;
    for (const auto& e : std::filesystem::directory_iterator(stage.Where()))
        if (e.path().filename().string()[0] != '#') // the folder's own mark
            staged[e.path().filename().string()] = Contents(e.path().string());
    EXPECT_EQ(staged, (std::map<std::string, std::string>{{"SORTED.DBF", "old table"}, {"SORTED.DBT", "old memo"}}));
    std::filesystem::remove(stage.Where() + "/SORTED.DBT");
    std::ofstream(stage.Where() + "/SORTED.DBF", std::ios::binary) << "new";
    EXPECT_TRUE(stage.Commit());
    std::map<std::string, std::string> after = other;
    after["SORTED.DBF"] = "new";
    EXPECT_EQ(Entries(), after);
}

TEST_F(TableStageTest, PageIsCopiedSoItsOtherTablesStay)
{
    std::string page = File("out.html", "<table>other</table>");
    {
        TableStage stage;
        ASSERT_TRUE(stage.BeginPage(page));
        EXPECT_EQ(Contents(stage.Where()), "<table>other</table>");
        std::ofstream(stage.Where(), std::ios::app) << "<table>new</table>";
        EXPECT_EQ(Contents(page), "<table>other</table>");
        // A stage that goes without a commit leaves the page.
    }
    EXPECT_EQ(Entries(), (std::map<std::string, std::string>{{"out.html", "<table>other</table>"}}));

    TableStage stage;
    ASSERT_TRUE(stage.BeginPage(page));
    std::ofstream(stage.Where(), std::ios::app) << "<table>new</table>";
    EXPECT_TRUE(stage.Commit());
    EXPECT_EQ(Entries(), (std::map<std::string, std::string>{{"out.html", "<table>other</table><table>new</table>"}}));

    // A folder that takes no files says why.
    TableStage none;
    EXPECT_FALSE(none.BeginPage(dir_ + "/missing/out.html"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(TableStageTest, StageAKilledProcessLeftGoesWithTheTablesNextStage)
{
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TableStage killed;
        if (!killed.BeginFolder(dir_, "sorted", kFamily, ".dbf"))
            _exit(1);
        std::ofstream(killed.Where() + "/sorted.dbf") << "half";
        ::raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(Entries().size(), 1u);

    const std::string left = Entries().begin()->first;

    // What is not a left stage of this table stays.
    const struct {
        const char* name;
        mode_t mode;
    } others[] = {
        {".other.Ab12Cd", 0700},  // another table's
        {".sorted.Ab12C", 0700},  // not the name form
        {".sorted.Ab12Cde", 0700},
        {".sorted.Ab-2Cd", 0700},
        {".sorted.Zz0000", 0755},  // not private
    };
    std::map<std::string, std::string> kept = {{".sorted.Qq1111", "a file, not a folder"}};
    File(".sorted.Qq1111", "a file, not a folder");
    for (const auto& o : others) {
        ASSERT_EQ(::mkdir((dir_ + "/" + o.name).c_str(), o.mode), 0) << o.name;
        ASSERT_EQ(::chmod((dir_ + "/" + o.name).c_str(), o.mode), 0) << o.name;
        kept[o.name] = "<folder>";
    }

    TableStage living;
    ASSERT_TRUE(living.BeginFolder(dir_, "sorted", kFamily, ".dbf"));
    EXPECT_EQ(Entries().count(left), 0u) << "the killed process's stage goes";
    TableStage next;  // a page's stage has the same name form
    ASSERT_TRUE(next.BeginPage(dir_ + "/sorted"));
    EXPECT_TRUE(std::filesystem::is_directory(living.Where())) << "a living process's stage stays";
    next.Discard();
    living.Discard();
    EXPECT_EQ(Entries(), kept);
}
