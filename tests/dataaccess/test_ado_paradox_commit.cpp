// The close of a keyed Paradox table when the system fails it: this
// program's fsync and rename stand in front of the system's own and fail
// on demand, so that each step of putting the table and its index in place
// fails once.  The table and its index must then be as they were, and the
// Paradox library must read every record through the index.
#include "filedb.h"
#include "pxkeyed.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int g_syncsToFailure = 0; // the n-th fsync from now fails; 0: none do
int g_syncError = 0;
std::string g_renameFailsOnto; // a rename onto a path ending so fails
int g_renameError = 0;

bool endsWith(const std::string &s, const std::string &end) {
    return !end.empty() && s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

extern "C" int fsync(int fd) {
    if (g_syncsToFailure > 0 && --g_syncsToFailure == 0) {
        errno = g_syncError;
        return -1;
    }
    return (int)syscall(SYS_fsync, fd);
}

extern "C" int rename(const char *from, const char *to) noexcept {
    if (endsWith(to, g_renameFailsOnto)) {
        errno = g_renameError;
        return -1;
    }
    return (int)syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
}

using namespace pxkeyed;

TEST(AdoParadoxCommit, AFailureAtAnyStepOfTheCloseLeavesTableAndIndexAsTheyWere) {
    const struct {
        const char *what;
        int sync;           // which fsync fails (the table's is the first)
        const char *rename; // or which rename
        int error;
        const char *file; // named by the message
    } cases[] = {
        {"the table's sync", 1, "", EIO, "t.db"},
        {"the index's sync", 2, "", ENOSPC, "t.px"},
        {"the index's rename", 0, "/t.px", EIO, "t.px"},
        {"the table's rename", 0, "/t.db", EIO, "t.db"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        std::vector<int> ids;
        for (int i = 1; i <= 300; ++i)
            ids.push_back(2 * i);
        ASSERT_NO_FATAL_FAILURE(libraryKeyedTable(dir, ids));
        dir.write("t.px", handIndex(readBytes(dir.file("t.db")), 4));
        const std::string table = readBytes(dir.file("t.db")), index = readBytes(dir.file("t.px"));
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "AS"), 1) << DAT_GetStatusMessage(d.h);
        for (int id : {1, 3, 1001}) {
            d.set(1, std::to_string(id));
            d.set(2, "new");
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        g_syncsToFailure = c.sync;
        g_syncError = c.error;
        g_renameFailsOnto = c.rename;
        g_renameError = c.error;
        EXPECT_EQ(DAT_CloseTable(d.h), 0) << c.what;
        g_syncsToFailure = 0;
        g_renameFailsOnto.clear();
        std::string text = DAT_GetStatusMessage(d.h);
        EXPECT_NE(text.find(c.file), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(strerror(c.error)), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(readBytes(dir.file("t.db")), table) << c.what;
        EXPECT_EQ(readBytes(dir.file("t.px")), index) << c.what;
        EXPECT_EQ(throughIndex(dir.file("t.db"), dir.file("t.px")), numbersAsTexts(ids)) << c.what;
        // Nothing of the attempt stays beside them.
        std::vector<std::string> files;
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"t.db", "t.px"})) << c.what;
    }
}
