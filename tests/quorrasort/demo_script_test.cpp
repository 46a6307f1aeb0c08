// scripts/demo deletes only what an earlier demo wrote: a folder holding
// anything else is refused before anything is installed, built or deleted.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Folder {
    Folder()
    {
        std::string tmpl = (fs::temp_directory_path() / "demotestXXXXXX").string();
        path = mkdtemp(&tmpl[0]);
    }
    ~Folder() { fs::remove_all(path); }
    void Put(const std::string& name, const std::string& text = "kept\n") const
    {
        fs::create_directories((fs::path(path) / name).parent_path());
        std::ofstream(fs::path(path) / name) << text;
    }
    std::string path;
};

int Demo(const std::string& folder)
{
    std::string command = "'" QUORRA_DEMO "' '" + folder + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(DemoScript, RefusesAFolderHoldingWhatItDidNotWrite)
{
    // Each case: the folder's files, with the demo's list of its own files
    // (.demo-files) among them or not.
    const struct {
        const char* what;
        const char* list;  // null: no list
        const char* foreign;
    } cases[] = {
        {"a file of the user's", nullptr, "notes.txt"},
        {"a folder of the user's", nullptr, "mine/notes.txt"},
        {"a file beside an earlier demo's output", ".demo-files\nsorted.csv\n", "notes.txt"},
        {"a file inside the demo's own folder", ".demo-files\nsettings\n", "settings/notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        if (c.list != nullptr) {
            folder.Put(".demo-files", c.list);
            folder.Put("sorted.csv", "ID\r\n");
            fs::create_directories(fs::path(folder.path) / "settings");
        }
        folder.Put(c.foreign);
        EXPECT_EQ(Demo(folder.path), 2);
        EXPECT_TRUE(fs::exists(fs::path(folder.path) / c.foreign));
        if (c.list != nullptr) {
            EXPECT_TRUE(fs::exists(fs::path(folder.path) / "sorted.csv"));
        }
    }
}

// A path that is a file, not a folder, is refused and kept.
TEST(DemoScript, RefusesAFile)
{
    Folder folder;
    folder.Put("a.txt");
    std::string file = folder.path + "/a.txt";
    EXPECT_EQ(Demo(file), 2);
    EXPECT_TRUE(fs::exists(file));
}
