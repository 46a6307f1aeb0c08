// The raw record reader: fixed blocks and text lines, the line index and its
// limit, pages beyond the first, and the record length taken from a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/dat.h"
#include "core/dbmanager.h"
#include "dbtools/rawrecord.h"

namespace {

// Reads raw records from small files written for each test, either as blocks of a fixed length or
// as text lines cut or padded to that length. The tests open a RawRecordFile by path and mode, or
// from a table that supplies the length and the mode, and then ask for records by number, counting
// from 1. The record length may change while a file is open, and the count and contents must
// follow it. Each test has its own folder, which is removed afterwards.
class RawRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/rawXXXXXX";
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The temporary stream closes at the end of its statement, so the file is complete before
    // anyone opens the returned path.
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Without finalEnd the last line has no line end, which the limit test needs as a case of its
    // own.
    static std::string lines(int n, bool finalEnd)
    {
        std::string text;
        for (int i = 1; i <= n; ++i)
            text += "line" + std::to_string(i) + (i < n || finalEnd ? "\n" : "");
        return text;
    }
    // Copies the full record length instead of stopping at a zero byte, so padding and binary
    // bytes can be compared. A null pointer becomes "<null>".
    static std::string record(RawRecordFile& f, int n)
    {
        const char* r = f.GetRecord(n);
        return r ? std::string(r, static_cast<size_t>(f.GetRecordLength())) : "<null>";
    }

    std::string dir_;
};

// The index holds 1000 lines. A last line without an end still counts, a final line end adds no
// record, and an empty file has one record.
TEST_F(RawRecordTest, LineFilesCountTheirLinesUpToTheIndexLimit)
{
    struct Case {
        const char* what;
        std::string text;
        int count;
        bool cut;
    } cases[] = {
        {"no line end", "abc", 1, false},
        {"final line end", "abc\n", 1, false},
        {"empty file", "", 1, false},
        {"1000 lines with final end", lines(1000, true), 1000, true},
        {"1000 lines without final end", lines(1000, false), 1000, false},
        {"1500 lines", lines(1500, true), 1000, true},
    };
    for (const Case& c : cases) {
        RawRecordFile f;
        ASSERT_TRUE(f.OpenFile(write("t.txt", c.text).c_str(), true)) << c.what;
        EXPECT_EQ(f.GetRecordCount(), c.count) << c.what;
        EXPECT_EQ(f.IsTruncated(), c.cut) << c.what;
        EXPECT_EQ(record(f, c.count + 1), "<null>") << c.what;
    }
    RawRecordFile f;
    f.OpenFile(write("abc.txt", "abc").c_str(), true);
    // No length was set, so the default of 1000 applies: 3 characters and 997 blanks.
    EXPECT_EQ(record(f, 1), "abc" + std::string(997, ' '));
}

TEST_F(RawRecordTest, LinesAreCutOrPaddedAndLoseTheirLineEnds)
{
    RawRecordFile f;
    f.SetRecordLength(10);
    // The third line is empty and becomes ten blanks; the first has 12 characters and loses its
    // last two.
    ASSERT_TRUE(f.OpenFile(write("t.txt", "123456789012\r\nshort\r\n\r\n0123456789\r\nlast").c_str(), true));
    EXPECT_EQ(f.GetRecordCount(), 5);
    EXPECT_EQ(record(f, 1), "1234567890");
    EXPECT_EQ(record(f, 2), "short     ");
    EXPECT_EQ(record(f, 3), "          ");
    EXPECT_EQ(record(f, 4), "0123456789");  // its '\r' is not a character of the record
    EXPECT_EQ(record(f, 5), "last      ");
    // In line mode a new length leaves the count alone, but record 1 must be read again to get
    // back the "12" that was cut.
    f.SetRecordLength(20);
    EXPECT_EQ(f.GetRecordCount(), 5);
    EXPECT_EQ(record(f, 1), "123456789012        ");
    EXPECT_EQ(record(f, 0), "<null>");
}

TEST_F(RawRecordTest, LaterPagesAreFoundThroughTheIndexAndAfterEndOfFile)
{
    RawRecordFile f;
    f.SetRecordLength(8);
    ASSERT_TRUE(f.OpenFile(write("t.txt", lines(200, false)).c_str(), true));
    // This read has to come first: it drives the stream to its end, and the earlier records asked
    // for next must still be found from there.
    EXPECT_EQ(record(f, 200), "line200 ");  // reads to the end of the file
    EXPECT_EQ(record(f, 65), "line65  ");   // page 1 after the stream hit its end
    EXPECT_EQ(record(f, 1), "line1   ");
    EXPECT_EQ(record(f, 129), "line129 ");
}

TEST_F(RawRecordTest, FixedFilesAreBlocksOfTheRecordLength)
{
    // 1000 bytes of 'a', 1000 of 'b' and 500 tabs, so the default length of 1000 gives two records
    // and a remainder.
    std::string bytes;
    for (int i = 0; i < 2500; ++i)
        bytes += static_cast<char>(i < 2000 ? 'a' + (i / 1000) : '\t');
    RawRecordFile f;
    ASSERT_TRUE(f.OpenFile(write("f.dat", bytes).c_str(), false));
    EXPECT_EQ(f.GetRecordCount(), 2);  // the last 500 bytes are no record
    EXPECT_EQ(record(f, 2), std::string(1000, 'b'));
    EXPECT_EQ(record(f, 3), "<null>");

    std::string many;
    // 100 blocks of 30 bytes make 3000 in all: 3 records at the default length of 1000, 100 at
    // length 30 and 10 at length 300.
    for (int i = 0; i < 100; ++i)
        many += std::string(1, static_cast<char>('A' + i % 26)) + std::string(29, '\0');
    // Opening a second file on the same reader replaces the first one's count and contents.
    ASSERT_TRUE(f.OpenFile(write("g.dat", many).c_str(), false));
    EXPECT_EQ(f.GetRecordCount(), 3);
    f.SetRecordLength(30);
    EXPECT_EQ(f.GetRecordCount(), 100);
    // Record 70 is block 69 counted from 0, and 69 % 26 is 17, the letter R. The zero bytes must
    // come back as they are, not as blanks.
    EXPECT_EQ(record(f, 70), std::string(1, 'R') + std::string(29, '\0'));  // page 1, bytes kept
    f.SetRecordLength(300);
    EXPECT_EQ(f.GetRecordCount(), 10);
    // Lengths of 0 or less are ignored, and the reader keeps the 300 it had.
    f.SetRecordLength(-5);
    f.SetRecordLength(0);
    EXPECT_EQ(f.GetRecordLength(), 300);
}

TEST_F(RawRecordTest, MissingFileGivesNoRecords)
{
    RawRecordFile f;
    EXPECT_FALSE(f.OpenFile((dir_ + "/none").c_str(), true));
    // A count of -1 means no file is open, as distinct from 0 for an open file shorter than one
    // record.
    EXPECT_EQ(f.GetRecordCount(), -1);
    EXPECT_EQ(record(f, 1), "<null>");
}

// The table's "RecordSize" becomes the length only when above 0: the
// library keeps a negative size (the sum of unplaced fields, negated) and 0
// for none; both leave the length the reader had.
TEST_F(RawRecordTest, TableRecordSizeAndTypeChooseLengthAndMode)
{
    // 120 + 1 + 119 makes 240 bytes. As blocks that is 4 records of 60 and none of 1000; as text
    // it is 2 lines whatever the length.
    std::string path = write("t.frf", std::string(120, 'x') + "\n" + std::string(119, 'y'));
    struct Case {
        const char* type;
        const char* size;
        int length;
        bool lineMode;
        int count;
    } cases[] = {
        {"FRF", "60", 60, false, 4},
        {"FRF", "0", 1000, false, 0},
        {"FRF", "-30", 1000, false, 0},
        {"LSQ", "120", 120, true, 2},
        {"LSQ", "-7", 1000, true, 2},
    };
    for (const Case& c : cases) {
        DAT* t = CreateDAT();
        t->SetType(c.type, DAT::MODE_READ_RANDOM);
        t->SetOption("RecordSize", c.size);
        t->OpenDB(path.c_str(), false, true);
        // A new reader for each case, so that 1000, the starting length, is what remains when the
        // table's size is not used.
        RawRecordFile f;
        EXPECT_TRUE(f.Open(t)) << c.type << " " << c.size;
        EXPECT_EQ(f.GetRecordLength(), c.length) << c.type << " " << c.size;
        EXPECT_EQ(f.IsLineMode(), c.lineMode) << c.type;
        EXPECT_EQ(f.GetRecordCount(), c.count) << c.type << " " << c.size;
        ReleaseDAT(t);
    }
}

} // namespace
