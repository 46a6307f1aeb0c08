// A file's contents as a commit records them, and the same hashed ahead on
// a thread of its own: a digest taken ahead is given only for the very file
// it read, unchanged since, so that no digest ever stands for other bytes
// than the file's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "tests/leftcommit.h"
#include "util/contenthash.h"

namespace {

using leftcommit::Put;
using leftcommit::Sha256sum;

class ContentHashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = std::filesystem::temp_directory_path().string() + "/contenthash.XXXXXX";
        ASSERT_NE(::mkdtemp(&templ[0]), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static struct stat Stat(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    // A file of `size` bytes that no other test makes alike.
    std::string Make(const std::string& name, size_t size)
    {
        std::string text(size, '\0');
        std::mt19937 random(static_cast<unsigned>(size) * 7 + static_cast<unsigned>(name.size()));
        for (char& c : text)
            c = static_cast<char>('a' + random() % 26);
        std::string path = dir_ + "/" + name;
        Put(path, text);
        return path;
    }

    // Starts hashing the file `path` ahead.
    static void Start(HashAhead& ahead, const std::string& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(ahead.Start(fd));
        ::close(fd);
    }

    std::string dir_;
};

} // namespace

TEST_F(ContentHashTest, ContentsAreTheirSha256)
{
    Put(dir_ + "/abc", "abc");
    EXPECT_EQ(ContentHash(AT_FDCWD, dir_ + "/abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Put(dir_ + "/empty", "");
    EXPECT_EQ(ContentHash(AT_FDCWD, dir_ + "/empty"), Sha256sum(dir_ + "/empty"));
    // Several reads' worth.
    std::string large = Make("large", (1 << 20) + 17);
    EXPECT_EQ(ContentHash(AT_FDCWD, large), Sha256sum(large));
    // No file, a folder, a link: nothing is read.
    EXPECT_EQ(ContentHash(AT_FDCWD, dir_ + "/none"), "");
    EXPECT_EQ(ContentHash(AT_FDCWD, dir_), "");
    ASSERT_EQ(::symlink("abc", (dir_ + "/link").c_str()), 0);
    EXPECT_EQ(ContentHash(AT_FDCWD, dir_ + "/link"), "");
}

// Once the hash ahead has ended, any change of the file makes its digest
// stand for nothing: the commit then reads the file itself.
TEST_F(ContentHashTest, AFileChangedSinceItsHashAheadHasNoDigest)
{
    const struct {
        const char* name;
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"unchanged", nullptr},
        {"the same size, other bytes",
         [](const std::string& path) {
             int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::pwrite(fd, "0123", 4, 1000), 4);
             ::close(fd);
         }},
        {"touched", [](const std::string& path) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); }},
        {"other bytes, its times put back",
         [](const std::string& path) {
             struct stat st = Stat(path);
             int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::pwrite(fd, "0123", 4, 0), 4);
             ::close(fd);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"replaced by a copy with its times",
         [](const std::string& path) {
             struct stat st = Stat(path);
             ASSERT_EQ(std::system(("cp -p '" + path + "' '" + path + ".copy'").c_str()), 0);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, (path + ".copy").c_str(), times, 0), 0);
             ASSERT_EQ(::rename((path + ".copy").c_str(), path.c_str()), 0);
         }},
        {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 100), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Make(c.name, 300000);
        std::string expected = Sha256sum(path);
        HashAhead ahead;
        Start(ahead, path);
        // Asked for the file as it is: the hash's end is waited for.
        EXPECT_EQ(ahead.DigestFor(Stat(path)), expected);
        if (!c.change)
            continue;
        c.change(path);
        EXPECT_EQ(ahead.DigestFor(Stat(path)), "");
    }
}

// A file changed the moment its writer is done, while its hash ahead waits
// for the clock or reads: the digest given, if any, is that of the bytes
// the file holds.
TEST_F(ContentHashTest, AFileChangedWhileItIsHashedAheadIsNeverTakenForItsFormerBytes)
{
    std::string path = dir_ + "/racing";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Large enough for a change to come while it is read, now and then.
        Put(path, std::string(4 << 20, static_cast<char>('a' + round % 26)));
        std::string before = Sha256sum(path);
        HashAhead ahead;
        Start(ahead, path);
        if (round % 2 == 1)
            ::usleep(static_cast<useconds_t>(round * 300));
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, "changed", 7, (1 << 20) * (round % 4)), 7);
        ::close(fd);
        std::string digest = ahead.DigestFor(Stat(path));
        EXPECT_NE(digest, before);
        if (!digest.empty()) {
            EXPECT_EQ(digest, Sha256sum(path));
        }
    }
}

// A name the work gives the file (a link into its private folder, a
// rename) changes only its ctime: the digest still holds for the file as
// it was just before, and for nothing changed after.
TEST_F(ContentHashTest, ANameTheWorkGivesTheFileKeepsItsDigest)
{
    for (bool changedBefore : {false, true}) {
        for (bool changedAfter : {false, true}) {
            SCOPED_TRACE(std::string(changedBefore ? "changed before" : "") + (changedAfter ? " changed after" : ""));
            std::string path = Make("named" + std::to_string(changedBefore) + std::to_string(changedAfter), 100000);
            std::string expected = Sha256sum(path);
            HashAhead ahead;
            Start(ahead, path);
            EXPECT_EQ(ahead.DigestFor(Stat(path)), expected);
            if (changedBefore) {
                ASSERT_EQ(::truncate(path.c_str(), 99999), 0);
            }
            ahead.Renaming(Stat(path));
            ASSERT_EQ(::link(path.c_str(), (path + ".kept").c_str()), 0);
            if (changedAfter) {
                int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_EQ(::pwrite(fd, "0123", 4, 0), 4);
                ::close(fd);
            }
            EXPECT_EQ(ahead.DigestFor(Stat(path + ".kept")), changedBefore || changedAfter ? "" : expected);
        }
    }
}
