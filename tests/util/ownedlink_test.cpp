// Names a program writes in a folder others may write: another user's link
// at such a name is refused by every writer (the staged set, the file that
// replaces another, the new file written whole), and a file made afresh
// takes the name from a link or a hard link without touching what that
// named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/leftcommit.h"
#include "util/ownedlink.h"
#include "util/replacefile.h"
#include "util/stagedfiles.h"

namespace {

namespace fs = std::filesystem;

constexpr auto Contents = leftcommit::Text;
using leftcommit::Put;

// A user id nobody on the machine has: a link chowned to it is "another
// user's" without making a user.
const uid_t kOtherUser = 12345;

class OwnedLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/ownedlinkXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        job = root + "/job";
        safe = root + "/safe";
        fs::create_directory(job);
        fs::create_directory(safe);
        secret = safe + "/secret";
        Put(secret, "root only");
        ::chmod(secret.c_str(), 0600);
    }
    void TearDown() override { fs::remove_all(root); }

    // A link at `name` in the job folder to `to`, owned by `uid`.
    std::string Link(const std::string& name, const std::string& to, uid_t uid)
    {
        std::string link = job + "/" + name;
        EXPECT_EQ(::symlink(to.c_str(), link.c_str()), 0);
        if (uid != ::geteuid()) {
            EXPECT_EQ(::lchown(link.c_str(), uid, uid), 0) << link;
        }
        return link;
    }

    std::string root, job, safe, secret;
};

// Every writer of an output's name refuses a link another user put there,
// also one reached through a link of the user's own, and one on the way of
// the user's own link (a folder of its path, named in full or relative to
// the link), and follows the
// user's own and root's; the file behind a refused link keeps its bytes.
TEST_F(OwnedLinkTest, AnotherUsersLinkAtAnOutputNameIsRefusedByEveryWriter)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root to make";
    std::string theirs = Link("DEMO.zep", secret, kOtherUser);
    std::string chained = Link("DEMO.prd", theirs, ::geteuid());
    Link("via", safe, kOtherUser);
    std::string through = Link("DEMO.lst", job + "/via/secret", ::geteuid());
    std::string relative = Link("DEMO.txt", "./sub/../via/secret", ::geteuid());
    fs::create_directory(job + "/sub");
    Put(safe + "/bag", "old bag");
    std::string rootOwn = Link("BDEMO.bag", safe + "/bag", 0);

    for (const std::string& link : {theirs, chained, through, relative}) {
        errno = 0;
        EXPECT_FALSE(MayFollowLinkAt(link)) << link;
        EXPECT_EQ(errno, EACCES) << link;

        ReplaceFile replace;
        errno = 0;
        EXPECT_FALSE(replace.Open(link.c_str())) << link;
        EXPECT_EQ(errno, EACCES) << link;
        EXPECT_FALSE(WriteNewFile(link, "x", 1, true)) << link;

        StagedFiles files;
        ASSERT_TRUE(files.Hold(job));
        errno = 0;
        EXPECT_EQ(files.Where(link, StagedFiles::WRITE), "") << link;
        EXPECT_EQ(errno, EACCES) << link;
        EXPECT_EQ(files.Where(link, StagedFiles::READ), "") << link;
        EXPECT_FALSE(files.Remove(link)) << link;
        EXPECT_FALSE(files.Rename(link, job + "/moved")) << link;
        ASSERT_TRUE(files.Commit());
    }
    EXPECT_EQ(Contents(secret), "root only");
    EXPECT_TRUE(fs::is_symlink(theirs));
    EXPECT_EQ(std::distance(fs::directory_iterator(safe), fs::directory_iterator()), 2);   // nothing staged there

    EXPECT_TRUE(MayFollowLinkAt(rootOwn));
    ReplaceFile replace;
    ASSERT_TRUE(replace.Open(rootOwn.c_str()));
    ASSERT_TRUE(replace.Write("bag", 3));
    ASSERT_TRUE(replace.Commit());
    EXPECT_EQ(Contents(safe + "/bag"), "bag");
}

// A file made afresh takes the name from whatever has it: a link (to a
// file that stays as it was), a hard link (whose other name keeps its
// bytes), a file; a new file written whole over a hard link leaves the
// other name alike.
TEST_F(OwnedLinkTest, AFreshFileTakesOnlyTheName)
{
    std::string other = safe + "/other";
    Put(other, "other name");
    ASSERT_EQ(::symlink(secret.c_str(), (job + "/link.log").c_str()), 0);
    ASSERT_EQ(::link(other.c_str(), (job + "/hard.log").c_str()), 0);
    Put(job + "/plain.log", "earlier run");
    for (const char* name : {"link.log", "hard.log", "plain.log", "new.log"}) {
        std::string path = job + "/" + name;
        int fd = MakeFreshFile(path);
        ASSERT_GE(fd, 0) << name;
        ASSERT_TRUE(WriteAll(fd, "fresh", 5));
        ::close(fd);
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_nlink, 1u) << name;
        EXPECT_EQ(Contents(path), "fresh") << name;
    }
    EXPECT_EQ(Contents(secret), "root only");
    EXPECT_EQ(Contents(other), "other name");

    ASSERT_EQ(::link(other.c_str(), (job + "/table.dbf").c_str()), 0);
    ASSERT_TRUE(WriteNewFile(job + "/table.dbf", "new table", 9, true));
    EXPECT_EQ(Contents(job + "/table.dbf"), "new table");
    EXPECT_EQ(Contents(other), "other name");
}

} // namespace
