// The stage a table is written on before it replaces the previous one: a
// folder table's files put in place under their own names, the previous
// table's files the new one lacks removed and other tables' files kept; a
// page copied so its other tables stay; a discarded stage leaves the
// folder as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
