// Paradox tables written through the ADO driver and read back by our reader
// and by the library's own: memos in the memo file, the files complete when
// the table is closed, and a disk that fills.
#include "bounded.h"
#include "filedb.h"
#include "pxlibtable.h"
#include "readers.h"
#include "tests/filesizelimit.h"

extern "C" {
#include <paradox.h>
}

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// A table "lib" made by the library itself, with its memo file "lib.mb"
// and the given records.
void libraryTable(const ScratchDir &dir, const std::vector<std::pair<std::string, std::string>> &rows) {
    ASSERT_TRUE(WriteLibraryParadoxTable(dir.file("lib.db"), dir.file("lib.mb"), rows));
}

// A memo as long as `n`, with line ends and bytes above 127 in it.
std::string memoOf(size_t n, int seed) {
    std::string s = "Memo " + std::to_string(seed) + ":\r\n";
    while (s.size() < n)
        s += (char)(s.size() % 61 == 0 ? '\n' : s.size() % 7 == 0 ? '\xe9' : 'a' + (s.size() + seed) % 26);
    return s.substr(0, n);
}

} // namespace

TEST(AdoParadoxWrite, MemosAppendedOrInANewTableReadBackExactly) {
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> old = {{"old one", memoOf(3000, 1)},
                                                                 {"old two", "short"}};
    ASSERT_NO_FATAL_FAILURE(libraryTable(dir, old));
    // every length around the record's leading bytes and the memo file's chunks
    const size_t lengths[] = {0, 1, 10, 11, 200, 4087, 4088, 9000};
    std::vector<std::string> expected = {"old one|" + old[0].second, "old two|short"};
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("lib", "AS"), 1) << DAT_GetStatusMessage(d.h);
        for (size_t n : lengths) {
            std::string name = "new " + std::to_string(n);
            d.set(1, name);
            d.set(2, memoOf(n, (int)n));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << n << ": " << DAT_GetStatusMessage(d.h);
            expected.push_back(name + "|" + memoOf(n, (int)n));
        }
        // A formatted memo is not written here: refused, naming the field.
        d.set(1, "styled");
        d.set(3, "bold");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "Styled"), nullptr) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);

        // A new table with the memo column of that one gets memos as well.
        FileDb src("PDX", dir.path.string());
        ASSERT_EQ(src.openTable("lib", "RS"), 1) << DAT_GetStatusMessage(src.h);
        ASSERT_EQ(d.openTable("copy", "WS"), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CopyFieldDef(d.h, 0, src.h, 1), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CopyFieldDef(d.h, 0, src.h, 2), 1) << DAT_GetStatusMessage(d.h);
        for (size_t n : lengths) {
            d.set(1, std::to_string(n));
            d.set(2, memoOf(n, (int)n));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << n << ": " << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    std::vector<std::string> copied;
    for (size_t n : lengths)
        copied.push_back(std::to_string(n) + "|" + memoOf(n, (int)n));
    FileDb d("PDX", dir.path.string());
    std::vector<std::string> ours = d.rows("lib");
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ours[i], expected[i] + "|") << i; // the formatted memos are empty
    EXPECT_EQ(d.rows("copy"), copied);
    std::vector<std::string> theirs = libraryRows(dir.file("lib.db"), dir.file("lib.mb"));
    ASSERT_EQ(theirs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(theirs[i], expected[i] + "|") << i;
    EXPECT_EQ(libraryRows(dir.file("copy.db"), dir.file("copy.mb")), copied);
}

TEST(AdoParadoxWrite, TheFilesAreCompleteWhenTheTableIsClosed) {
    ScratchDir dir;
    // The process ends without closing the database.
    ASSERT_TRUE(RunBounded([&]() -> std::string {
        auto *d = new FileDb("PDX", dir.path.string());
        if (d->openTable("t", "WS") != 1)
            return DAT_GetStatusMessage(d->h);
        d->define("Text", DAT_FT_STRING, 20);
        d->define("N", DAT_FT_INT32, 4);
        for (int r = 0; r < 500; ++r) {
            d->set(1, "row " + std::to_string(r));
            d->set(2, std::to_string(r * 7));
            if (DAT_WriteRecord(d->h) != 1)
                return DAT_GetStatusMessage(d->h);
        }
        if (DAT_CloseTable(d->h) != 1)
            return DAT_GetStatusMessage(d->h);
        _exit(0);
    }));
    std::vector<std::string> expected;
    for (int r = 0; r < 500; ++r)
        expected.push_back("row " + std::to_string(r) + "|" + std::to_string(r * 7));
    EXPECT_EQ(libraryRows(dir.file("t.db"), ""), expected);
    FileDb d("PDX", dir.path.string());
    EXPECT_EQ(d.rows("t"), expected);
}

TEST(AdoParadoxWrite, AFullDiskIsReportedAndTheTableKeepsItsWholeRecords) {
    const std::string tooLarge = strerror(EFBIG);
    // Without memos the table file fills; with them the memo file does.
    for (bool memos : {false, true}) {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(libraryTable(dir, {{"first", memoOf(3000, 0)}}));
        int written = 0;
        {
            FileDb d("PDX", dir.path.string());
            ASSERT_EQ(d.openTable("lib", "AS"), 1) << DAT_GetStatusMessage(d.h);
            FileSizeLimit limit(60000);
            bool failed = false;
            for (int r = 0; r < 3000 && !failed; ++r) {
                d.set(1, "row " + std::to_string(r));
                d.set(2, memos ? memoOf(3000, r) : "");
                if (DAT_WriteRecord(d.h) == 1) {
                    ++written;
                    continue;
                }
                failed = true;
                EXPECT_EQ(DAT_GetStatus(d.h), 10) << memos;
                EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), tooLarge.c_str()), nullptr) << DAT_GetStatusMessage(d.h);
            }
            ASSERT_TRUE(failed) << memos;
            // The failure sticks: a later record and the close report it too.
            EXPECT_EQ(DAT_WriteRecord(d.h), 0) << memos;
            EXPECT_EQ(DAT_CloseTable(d.h), 0) << memos;
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << memos;
            EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), tooLarge.c_str()), nullptr) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_GT(written, 5) << memos;
        std::vector<std::string> expected = {"first|" + memoOf(3000, 0) + "|"};
        for (int r = 0; r < written; ++r)
            expected.push_back("row " + std::to_string(r) + "|" + (memos ? memoOf(3000, r) : "") + "|");
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.rows("lib"), expected) << memos;
        EXPECT_EQ(libraryRows(dir.file("lib.db"), dir.file("lib.mb")), expected) << memos;
    }
}

// A new table of each file-database kind that the disk refuses from the
// start: the write, every later one (also once there is room again) and
// the close report the failure with its reason, and no file is left.
TEST(AdoNewTable, ATableThatCouldNotBeMadeFailsItsClose) {
    for (const char *kind : {"XBS", "PDX", "XLS"}) {
        ScratchDir dir;
        bool book = std::string(kind) == "XLS";
        std::string failure;
        {
            FileDb d(kind, book ? dir.file("out.xls") : dir.path.string());
            ASSERT_EQ(d.openTable("t", "WS"), 1) << kind << ": " << DAT_GetStatusMessage(d.h);
            d.define("Text", DAT_FT_STRING, 20);
            d.set(1, "one");
            {
                FileSizeLimit limit(0);
                EXPECT_EQ(DAT_WriteRecord(d.h), 0) << kind;
            }
            failure = DAT_GetStatusMessage(d.h);
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << kind << ": " << failure;
            EXPECT_NE(failure.find(strerror(EFBIG)), std::string::npos) << kind << ": " << failure;
            d.set(1, "two");
            EXPECT_EQ(DAT_WriteRecord(d.h), 0) << kind;
            EXPECT_EQ(DAT_GetStatusMessage(d.h), failure) << kind;
            EXPECT_EQ(DAT_CloseTable(d.h), 0) << kind;
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << kind;
            EXPECT_EQ(DAT_GetStatusMessage(d.h), failure) << kind;
            // The table was closed all the same; it can be written anew.
            EXPECT_EQ(DAT_CloseTable(d.h), 1) << kind;
        }
        EXPECT_EQ(dir.count(), 0u) << kind;
    }
}

TEST(AdoParadoxWrite, ADiskFullFromTheStartIsReportedWithItsReason) {
    ScratchDir dir;
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Text", DAT_FT_STRING, 20);
        d.set(1, "one");
        FileSizeLimit limit(100);
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), strerror(EFBIG)), nullptr) << DAT_GetStatusMessage(d.h);
    }
    // No table is left half made.
    EXPECT_EQ(dir.count(), 0u);
}
