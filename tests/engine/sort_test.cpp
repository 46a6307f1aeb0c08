// The merge sort's interface, input records, keys, output and duplicates.
#include "sort_fixture.h"

#include "engine/sortint.h"
#include "util/heldfolder.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the merge sort on small files and compares return codes, output bytes, progress texts and
// statistics; a few tests call its inner functions directly for key cutting, record cleaning and
// output names. Many tests go through Run, which writes the input, builds a fresh context with
// common settings, lets the test add its own, sorts, and checks that the work directory is empty.
// The context stays in sorter after Run so that statistics can still be read, until the next Run
// replaces it. Tests that need another input type or order of calls set up a Sorter themselves.
class SortTest : public SortFixture {
protected:
    // Sorts the text "in" into "out" with one key 'C' ascending over the
    // first `keyLen` bytes, after `setup` has added its own settings.
    int Run(const std::string &input, int keyLen = 4,
            const std::function<void(Sorter &)> &setup = nullptr, int nodes = 5)
    {
        Write("in", input);
        // The new context is built before reset destroys the old one, so two exist for a moment.
        // Statistics of the earlier run are gone after this line.
        sorter.reset(new Sorter());
        Sorter &s = *sorter;
        EXPECT_EQ(SORT_AddInput(s.c, Path("in").c_str(), SORT_TEXT, 0, 0), 0);
        // A length of 0 leaves the keys wholly to setup. A key added here would come first and
        // outrank those the test wants to try.
        if (keyLen > 0) {
            EXPECT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, static_cast<unsigned short>(keyLen), nullptr, 0), 0);
        }
        EXPECT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
        EXPECT_EQ(SORT_SetWorkFiles(s.c, 3, work.c_str(), nodes), 0);
        SORT_SetCallback(s.c, RecordProgress);
        // Called after the defaults, so that a SORT_SetOutput or SORT_SetCallback made in setup
        // takes the place of the one above.
        if (setup)
            setup(s);
        int rc = SORT_Run(s.c);
        // Checked whatever rc is, so a failing sort must clean up as well as a successful one.
        EXPECT_TRUE(WorkLeft().empty());
        return rc;
    }
    std::unique_ptr<Sorter> sorter;
};

TEST_F(SortTest, WorkFileLimits)
{
    struct Case {
        int count, nodes, rc;
    };
    // Three to nine files are accepted; 2 gives code 8 and 10 gives 17. A node count of 0 is
    // accepted, while 4 is too few (code 9) and 5 is enough.
    const Case cases[] = {{3, 0, 0}, {9, 0, 0}, {2, 0, 8}, {10, 0, 17}, {5, 4, 9}, {5, 5, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.count);
        Sorter s;
        EXPECT_EQ(SORT_SetWorkFiles(s.c, k.count, work.c_str(), k.nodes), k.rc);
        // A refused call must leave the list empty, with no files from a partial setup.
        EXPECT_EQ(s.c->work.size(), k.rc == 0 ? static_cast<size_t>(k.count) : 0u);
        std::set<std::string> names;
        for (const twksort::WorkFile *w : s.c->work) {
            // Made in a private folder of the process, gone once all are open.
            ASSERT_EQ(w->path.size(), work.size() + 19 + 13) << w->path;
            EXPECT_EQ(w->path.substr(work.size(), 13), "/quorra-sort-") << w->path;
            // After the work directory come 19 characters for the private folder ("/quorra-sort-"
            // is 13, plus 6 that vary) and 13 for the file, such as "/tsrt0000.srt".
            std::string n = w->path.substr(work.size() + 19);
            EXPECT_EQ(n.substr(0, 5), "/tsrt") << n;
            // The first non-digit from position 5 on stands at 9, which means exactly four digits.
            EXPECT_EQ(n.find_first_not_of("0123456789", 5), 9u) << n;
            EXPECT_EQ(n.substr(9), ".srt") << n;
            EXPECT_TRUE(names.insert(n).second) << n;
            struct stat st;
            // Asked through the descriptor, because the path no longer leads to a file.
            ASSERT_EQ(fstat(w->fd, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        // Open, yet nameless: nothing to leave behind.
        EXPECT_TRUE(WorkLeft().empty());
        SORT_CloseWorkFiles(s.c);
        EXPECT_TRUE(s.c->work.empty());
    }
}

TEST_F(SortTest, WorkDirectoriesTakenInTurn)
{
    std::string second = Path("second");
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    Sorter s;
    // A plus sign separates the directories. The files are dealt out alternately: 0, 2 and 4 go to
    // work, 1 and 3 to second.
    ASSERT_EQ(SORT_SetWorkFiles(s.c, 5, (work + "+" + second).c_str(), 0), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.c->work[static_cast<size_t>(i)]->path.substr(0, (i % 2 ? second : work).size() + 1),
                  (i % 2 ? second : work) + "/")
            << i;
    // a directory that cannot take files leaves nothing behind
    Sorter t;
    // The first file can be made in work, but the second falls to the missing directory. The call
    // fails with 6 and has to take back what it had already made.
    EXPECT_EQ(SORT_SetWorkFiles(t.c, 5, (work + "+" + Path("missing")).c_str(), 0), 6);
    EXPECT_TRUE(t.c->work.empty());
    EXPECT_TRUE(WorkLeft().empty());
    // The five files of s are still open here, so this also shows that they have no names left in
    // second.
    EXPECT_TRUE(List(second).empty());
}

TEST_F(SortTest, ArgumentChecks)
{
    Write("in", "x\n");
    const std::string in = Path("in");
    // 260 characters with the slash, which is too long for an input, an output and a duplicates
    // file alike: each is refused with 11.
    const std::string longPath = "/" + std::string(259, 'p');
    Sorter s;
    // A bad key type gives 2, a bad order 3, and a search text of 34 characters 22.
    EXPECT_EQ(SORT_AddKey(s.c, 'Z', 'A', 0, 1, nullptr, 0), 2);
    EXPECT_EQ(SORT_AddKey(s.c, 'C', 'B', 0, 1, nullptr, 0), 3);
    EXPECT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, 1, std::string(34, 't').c_str(), 0), 22);
    EXPECT_EQ(SORT_AddInput(s.c, nullptr, 1, 0, 0), 11);
    EXPECT_EQ(SORT_AddInput(s.c, in.c_str(), 4, 0, 0), 18);
    // The file is looked for when it is added, not first when the sort runs.
    EXPECT_EQ(SORT_AddInput(s.c, Path("nope").c_str(), 1, 0, 0), 12);
    EXPECT_EQ(SORT_AddInput(s.c, longPath.c_str(), 1, 0, 0), 11);
    EXPECT_EQ(SORT_SetOutput(s.c, nullptr, 1, 0, 0, 0, 0), 11);
    EXPECT_EQ(SORT_SetOutput(s.c, Path("o").c_str(), 0, 0, 0, 0, 0), 18);
    EXPECT_EQ(SORT_SetOutput(s.c, longPath.c_str(), 1, 0, 0, 0, 0), 11);
    // Code 1 needs a name, and code 0 is refused even with one. A name of 16 characters or a text
    // of 256 is too long; both give 22.
    EXPECT_EQ(SORT_SetSortAction(s.c, 1, nullptr, ""), 11);
    EXPECT_EQ(SORT_SetSortAction(s.c, 0, "Filter", ""), 22);
    EXPECT_EQ(SORT_SetSortAction(s.c, 1, std::string(16, 'n').c_str(), ""), 22);
    EXPECT_EQ(SORT_SetSortAction(s.c, 1, "Filter", std::string(256, 't').c_str()), 22);
    EXPECT_EQ(SORT_SetSortAction(s.c, 1, "Filter", "text"), 0);
    EXPECT_EQ(SORT_SetDupeAction(s.c, 0, "Filter"), 22);
    EXPECT_EQ(SORT_SetDupeAction(s.c, -1, nullptr), 22);
    EXPECT_EQ(SORT_SetDupeAction(s.c, -1, std::string(19, 'n').c_str()), 22);
    // The missing folder is noticed in this call already, before a sort is run.
    EXPECT_EQ(SORT_SetDupeAction(s.c, -2, Path("missing/dupes").c_str()), 6);
    EXPECT_EQ(SORT_SetDupeAction(s.c, -2, longPath.c_str()), 11);

    // SORT_Run names the first thing it lacks: an input (15), an output (16), a key (1), then work
    // files (8). The steps below supply one at a time. Getting 15 here also shows that the refused
    // inputs above were not stored.
    EXPECT_EQ(SORT_Run(s.c), 15);
    // Each leading asterisk stands for one header record to drop and is taken off the path, so
    // "**" gives headers 2 and the bare name.
    ASSERT_EQ(SORT_AddInput(s.c, ("**" + in).c_str(), 1, 0, 0), 0);
    EXPECT_EQ(s.c->inputs.back().headers, 2);
    EXPECT_EQ(s.c->inputs.back().path, in);
    EXPECT_EQ(SORT_Run(s.c), 16);
    ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(SORT_Run(s.c), 1);
    // Keeping the input order makes a sort without keys valid, so the run gets as far as the check
    // for work files.
    s.Option(SORT_OPT_KEEP_ORDER, 1);
    EXPECT_EQ(SORT_Run(s.c), 8);  // no work files were set up

    int v = 0;
    EXPECT_EQ(SORT_GetStatistic(s.c, 8, &v), 13);
    EXPECT_EQ(SORT_GetStatistic(s.c, 0, &v), 13);
    // A valid kind can be read although no sort has succeeded; its value is then 0.
    EXPECT_EQ(SORT_GetStatistic(s.c, 5, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(SortTest, Options)
{
    Sorter s;
    struct Case {
        int kind, set, stored;
    };
    // Each row is kind, value set, value read back. Kinds 1, 5, 6 and 7 turn a nonzero value into
    // 1; kind 3 stores 1 for 1 but -1 for 0 and 5; kinds 4 and 8 return the number they were
    // given.
    const Case cases[] = {{1, 7, 1}, {2, 0, 0}, {3, 1, 1}, {3, 0, -1}, {3, 5, -1},
                          {4, 250, 250}, {5, 3, 1}, {6, 1, 1}, {7, 2, 1}, {8, 2, 2}};
    for (const Case &k : cases) {
        s.Option(k.kind, k.set);
        EXPECT_EQ(SORT_GetOption(s.c, k.kind), k.stored) << k.kind;
    }
    // An unknown kind is ignored when set and reads as 0.
    s.Option(9, 1);
    EXPECT_EQ(SORT_GetOption(s.c, 9), 0);
    EXPECT_EQ(SORT_GetOption(s.c, 0), 0);
}

TEST_F(SortTest, ErrorTextsAndVersion)
{
    // Numbers without a text of their own, above the list or below it, come out as "Error" and the
    // number.
    const std::pair<int, const char *> fixed[] = {
        {-1, "EOF"}, {0, "OK"}, {1, "No keys defined"}, {8, "Too few workfiles (min 3)"},
        {14, "Record too large"}, {17, "Too many workfiles (max 9)"}, {19, "Bad end-of-line"},
        {24, "Pending record blocked operation"}, {25, "Error 25"}, {-2, "Error -2"}};
    for (const auto &k : fixed)
        EXPECT_STREQ(SORT_GetErrorText(k.first), k.second);

    Sorter s;
    // A positive code takes a name that no action has without complaint, while code 0 is refused
    // at once.
    EXPECT_EQ(SORT_SetDupeAction(s.c, 3, "NoSuchAction"), 0);
    EXPECT_EQ(SORT_SetDupeAction(s.c, 0, "Named"), 22);
    // SORT_GetErrorText takes no context: the name in the text comes from the latest failure, so
    // it has to be read before another call fails.
    EXPECT_STREQ(SORT_GetErrorText(22), "Unknown sort action <Named>");
    std::string missing = Path("missing/dupes");
    EXPECT_EQ(SORT_SetDupeAction(s.c, -2, missing.c_str()), 6);
    // Error 2 is the system's "no such file or directory". The four numbers are zero here, where
    // no write was involved.
    EXPECT_EQ(std::string(SORT_GetErrorText(6)),
              "File error 2 <" + missing + ">\n       00000000, 00000000, 00000000, 00000000");

    char version[64];
    // Without a context the call returns 22, yet it still fills in the version text.
    EXPECT_EQ(SORT_GetVersion(nullptr, version), 22);
    EXPECT_STREQ(version, "TWKSort Version: 6.2.6");
}

// Text records: line ends, limits and the last line.
TEST_F(SortTest, TextInput)
{
    struct Case {
        std::string in;
        int rc;
        std::string out;
    };
    const std::string l4999(4999, 'q');
    // One or two carriage returns before a line feed belong to the line end. Three of them, or one
    // followed by something else or by the end of the file, give 19. A line may hold 4,999 bytes,
    // not 5,000, with or without a line end. Whatever the input used, the output ends its lines
    // with CR LF.
    const Case cases[] = {
        {"b\r\r\na\r\nc\n", 0, "a\r\nb\r\nc\r\n"},
        {"b\na", 0, "a\r\nb\r\n"},  // the last line has no line end
        {"b\n\n", 0, "\r\nb\r\n"},
        {"", 0, ""},
        {"a\rb\n", 19, ""},
        {"a\r\r\rb\n", 19, ""},
        {"a\r", 19, ""},
        {l4999 + "\n", 0, l4999 + "\r\n"},
        {l4999 + "\r\n", 0, l4999 + "\r\n"},
        {l4999 + "q\n", 14, ""},
        {l4999 + "q", 14, ""},
    };
    for (const Case &k : cases) {
        // Cut to 12 characters, because some inputs are about 5,000 bytes long.
        SCOPED_TRACE(k.in.substr(0, 12));
        EXPECT_EQ(Run(k.in), k.rc);
        if (k.rc == 0) {
            EXPECT_EQ(Read("out"), k.out);
        }
    }
}

// Lines that run over the end of one read of the input: a first line of one
// byte puts a carriage return last and its line feed first in the next read,
// one of three bytes puts the break inside a line.
TEST_F(SortTest, LinesAcrossReads)
{
    // The long lines are 4 + 4,090 + 2 = 4,096 bytes each. After a first line of 1 byte, each
    // offset that is a multiple of 4,096 falls between a CR and its LF; after 3 bytes it falls
    // just before a line's last letter. The 80 lines come to 327,680 bytes, so a read size that is
    // a multiple of 4,096 and smaller than the input meets such a break.
    for (const std::string &first : {std::string("\n"), std::string("ab\n")}) {
        SCOPED_TRACE(first.size());
        std::string in = first;
        std::vector<std::string> lines{first.substr(0, first.size() - 1)};
        for (int k = 80; k > 0; --k) {
            std::string line = std::to_string(1000 + k) + std::string(4090, static_cast<char>('a' + k % 26));
            in += line + "\r\n";
            lines.push_back(line);
        }
        // Comparing whole lines gives the same order as the sort's 135-byte key, because the
        // four-digit numbers in front are all different.
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string &line : lines)
            out += line + "\r\n";
        EXPECT_EQ(Run(in, 135, nullptr, 1000), 0);
        EXPECT_EQ(Read("out"), out);
    }
}

TEST_F(SortTest, HeaderRecordsDropped)
{
    Write("in", "h1\nh2\nh3\nzz\naa\n");
    Sorter s;
    // Three asterisks drop h1, h2 and h3, so that just zz and aa are sorted.
    ASSERT_EQ(SORT_AddInput(s.c, ("***" + Path("in")).c_str(), SORT_TEXT, 0, 0), 0);
    ASSERT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, 2, nullptr, 0), 0);
    ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
    ASSERT_EQ(SORT_SetWorkFiles(s.c, 3, work.c_str(), 5), 0);
    s.Option(SORT_OPT_DELETE_INPUT, 1);
    SORT_SetCallback(s.c, RecordProgress);
    ASSERT_EQ(SORT_Run(s.c), 0);
    EXPECT_EQ(Read("out"), "aa\r\nzz\r\n");
    // Dropped headers are not counted as read: 2, not 5.
    EXPECT_EQ(s.Stat(SORT_STAT_READ), 2);
    // The order matters: the input is deleted after it has been read and before the output is
    // written.
    const std::vector<std::string> expect = {
        "Reading " + Path("in"), "        Header dropped", "        Header dropped",
        "        Header dropped", "        2 records, total 2", "Deleting " + Path("in"),
        "Writing " + Path("out"), "Sort complete"};
    EXPECT_EQ(ProgressLog(), expect);
    EXPECT_FALSE(Exists("in"));
}

// Fixed-length and length-prefixed inputs, and records over the limit.
TEST_F(SortTest, FixedAndPackedInputs)
{
    struct Case {
        int type;
        int recordLength;
        bool pack;
        std::string bytes;
        int rc;
        std::string out;
    };
    // Two-byte length prefix, high byte first: 4999 becomes 0x13 0x87, since 19 * 256 + 135 =
    // 4999.
    auto be = [](int n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; };
    // Fixed records of 3 bytes do not fit 8 bytes, so the last is short (7). The size limit is
    // 5,000 for fixed records and 4,998 for prefixed ones; one byte more gives 14. A prefix that
    // promises 3 bytes with 1 left is short as well, but a prefix at the very end of the file just
    // ends the input. In the packed "a\x80\x02" the last two bytes stand for two spaces.
    const Case cases[] = {
        {SORT_FIXED, 3, false, "ccbbbaaa", 7, ""},
        {SORT_FIXED, 3, false, "cccbbbaaa", 0, "aaa\r\nbbb\r\nccc\r\n"},
        {SORT_FIXED, 5001, false, std::string(5001, 'x'), 14, ""},
        {SORT_FIXED, 5000, false, std::string(5000, 'x'), 0, std::string(5000, 'x') + "\r\n"},
        {SORT_PACKED, 0, false, be(2) + "zz" + be(1) + "a" + be(0), 0, "\r\na\r\nzz\r\n"},
        {SORT_PACKED, 0, false, be(2) + "zz" + be(3) + "a", 7, ""},
        {SORT_PACKED, 0, false, be(1), 0, ""},  // a length and nothing more
        {SORT_PACKED, 0, false, be(4999) + std::string(4999, 'x'), 14, ""},
        {SORT_PACKED, 0, false, be(4998) + std::string(4998, 'x'), 0, std::string(4998, 'x') + "\r\n"},
        {SORT_PACKED, 0, true, be(3) + "a\x80\x02", 0, "a  \r\n"},
        {SORT_PACKED, 0, true, be(2) + "a\x80", 7, ""},  // ends inside a run item
        {SORT_PACKED, 0, true, be(4) + "\x8F\xFF\x83\xFF", 14, ""},  // unpacks past 5,000
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.type << " " << k.bytes.size());
        Write("in", k.bytes);
        Sorter s;
        ASSERT_EQ(SORT_AddInput(s.c, Path("in").c_str(), k.type, k.recordLength, 0), 0);
        ASSERT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, 3, nullptr, 0), 0);
        ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
        ASSERT_EQ(SORT_SetWorkFiles(s.c, 3, work.c_str(), 5), 0);
        if (k.pack)
            s.Option(SORT_OPT_PACK, 1);
        EXPECT_EQ(SORT_Run(s.c), k.rc);
        if (k.rc == 0) {
            EXPECT_EQ(Read("out"), k.out);
        }
        if (k.rc == 7) {
            // The text for a short record names the input it was read from.
            EXPECT_STREQ(SORT_GetErrorText(7), ("Short record read <" + Path("in") + ">").c_str());
        }
        EXPECT_TRUE(WorkLeft().empty());
    }
}

TEST_F(SortTest, KeyCutting)
{
    struct Case {
        char type;
        short start;
        unsigned short length;
        const char *text;
        std::string record;
        std::string key;
    };
    // From a start of 0 up the key is cut there and padded. Type 'I' moves the digits right behind
    // zeros and stops at a non-digit: "9 87" cut to 3 gives "009". Start -1 takes the bytes after
    // a text, whatever its case. With -2 the length is a field number counted from 1 and the key
    // is 100 bytes wide; quotes protect a separator and are removed, so field 2 of a,"b,c",d is
    // b,c. With -3 the key is 297 bytes wide.
    const Case cases[] = {
        {'C', 2, 4, nullptr, "abcdefgh", "cdef"},
        {'C', 2, 4, nullptr, "abc", "c   "},
        {'C', 5, 4, nullptr, "abc", "    "},
        {'X', 0, 3, nullptr, "aBcd", "aBc"},
        {'I', 0, 5, nullptr, "12   ", "00012"},
        {'I', 1, 5, nullptr, "x123", "00123"},
        {'I', 0, 3, nullptr, "9 87", "009"},
        {'C', -1, 3, "id=", "xxID=123yy", "123"},
        {'C', -1, 3, "id=", "xxid=12", "   "},      // the whole key must fit
        {'C', -1, 3, "id=", "abcd", "abc"},         // shorter than text and key: from 0
        {'C', -1, 3, "id=", "abcdefgh", "   "},     // not found
        {'C', -2, 2, ",", "a,\"b,c\",d", "b,c" + std::string(97, ' ')},
        {'C', -2, 3, ",", "a,\"b,c\",d", "d" + std::string(99, ' ')},
        {'I', -2, 1, ";", "42;x", std::string(98, '0') + "42"},
        {'C', -3, 1, nullptr, "QZ02abcdefghi", "abcdef" + std::string(291, ' ')},
        {'C', -3, 1, nullptr, "QZ03ab d", "ab" + std::string(295, ' ')},
        {'C', -3, 1, nullptr, "QZ0", std::string(297, ' ')},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.record);
        Sorter s;
        ASSERT_EQ(SORT_AddKey(s.c, k.type, 'A', k.start, k.length, k.text, 0), 0);
        // Called by hand, as no SORT_Run takes place here to get the keys ready for CutKey.
        twksort::PrepareKeys(s.c);
        // Large enough for the widest key in the table, 297 bytes.
        std::vector<unsigned char> key(400);
        int w = twksort::CutKey(s.c, s.c->keys[0],
                                reinterpret_cast<const unsigned char *>(k.record.data()),
                                static_cast<int>(k.record.size()), key.data());
        // The returned width sets the length of the string; the key is not read as zero-terminated
        // text.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(key.data()), static_cast<size_t>(w)), k.key);
    }
}

TEST_F(SortTest, KeyOrderAndModes)
{
    struct Case {
        std::string in;
        std::function<void(Sorter &)> setup;
        std::string out;
    };
    // Returns a setup function. It captures the four values by copy, because they are gone by the
    // time Run calls it.
    auto key = [](char type, char order, short start, unsigned short len) {
        return [=](Sorter &s) { SORT_AddKey(s.c, type, order, start, len, nullptr, 0); };
    };
    // With 'D' on the letter and 'A' on the digit, a1 b2 a2 b1 becomes b1 b2 a1 a2. Type 'I'
    // compares 009, 010 and 100, so 9 comes before 10. Plain byte order would put B before a; type
    // 'X' does not. Setting SORT_OPT_FIRST_FIXED to 0 holds the first record in front too, just as
    // 1 does. Bytes compare as unsigned, so 0xE9 follows 'A', and a short key is filled with
    // spaces, so "abcdefgh" comes before "abcdefgh x".
    const Case cases[] = {
        // descending first key, ascending second
        {"a1\nb2\na2\nb1\n",
         [&](Sorter &s) { key('C', 'D', 0, 1)(s); key('C', 'A', 1, 1)(s); }, "b1\r\nb2\r\na1\r\na2\r\n"},
        {"b\nB\na\n", key('X', 'A', 0, 1), "a\r\nb\r\nB\r\n"},
        {"10\n9\n100\n", key('I', 'A', 0, 3), "9\r\n10\r\n100\r\n"},
        // EBCDIC order puts letters before digits
        {"1\nb\nA\n", [&](Sorter &s) { key('C', 'A', 0, 1)(s); s.Option(SORT_OPT_CHARMODE, 1); },
         "\x82\r\n\xC1\r\n\xF1\r\n"},
        // EBCDIC input: upper-cased, then translated
        {"\xC1\xF1\nb\n", [&](Sorter &s) { key('C', 'A', 0, 2)(s); s.Option(SORT_OPT_CHARMODE, 2); },
         "A1\r\n\x83\r\n"},
        // the first record stays in front
        {"m\nz\na\n", [&](Sorter &s) { key('C', 'A', 0, 1)(s); s.Option(SORT_OPT_FIRST_FIXED, 0); },
         "m\r\na\r\nz\r\n"},
        {"c\na\nb\n", [&](Sorter &s) { key('C', 'A', 0, 1)(s); s.Option(SORT_OPT_KEEP_ORDER, 1); },
         "c\r\na\r\nb\r\n"},
        // keys that differ only after their first eight bytes: by a byte
        // above 0x7F, by the spaces that stand for a short record's end
        {"abcdefgh\xE9x\nabcdefghAx\nabcdefgh x\nabcdefgh\n", key('C', 'A', 0, 10),
         "abcdefgh\r\nabcdefgh x\r\nabcdefghAx\r\nabcdefgh\xE9x\r\n"},
        // the first byte of a key outweighs its last; equal keys keep their order
        {"xxacdefghz1\nxxbcdefgha1\nxxacdefghz2\nxxbcdefgha2\n", key('C', 'D', 2, 8),
         "xxbcdefgha1\r\nxxbcdefgha2\r\nxxacdefghz1\r\nxxacdefghz2\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.out);
        // Key length 0, so the keys are those that the case's own setup adds.
        EXPECT_EQ(Run(k.in, 0, k.setup), 0);
        EXPECT_EQ(Read("out"), k.out);
    }
}

TEST_F(SortTest, CleaningRecordsThatCannotBePacked)
{
    struct Case {
        std::string in, out;
    };
    // Cleaning swaps byte for byte, so the length stays the same. Some accented letters become
    // plain lower-case ones, while 0xE9 turns into a space, and "Hello" comes out in capitals.
    const Case cases[] = {
        {"caf\xE9", "caf "},
        {"\xC0\xC7\xC8\xCC\xD1\xD2\xD9\xDD\x91", "aceinouy'"},
        {"Hello", "HELLO"},
        {"\xC9tat", "etat"},
        {"abc", "abc"},
    };
    for (const Case &k : cases) {
        // A copy, because CleanRecord changes the bytes in place.
        std::string r = k.in;
        twksort::CleanRecord(reinterpret_cast<unsigned char *>(&r[0]), static_cast<int>(r.size()));
        EXPECT_EQ(r, k.out) << k.in;
    }
    auto pack = [](Sorter &s) { s.Option(SORT_OPT_PACK, 1); };
    auto packClean = [](Sorter &s) {
        s.Option(SORT_OPT_PACK, 1);
        s.Option(SORT_OPT_CLEAN, 1);
    };
    // The sort prints a record it cannot pack to standard output, so capturing has to begin before
    // the run.
    testing::internal::CaptureStdout();
    // With packing on and cleaning off, the byte 0xEF stops the sort with code 20.
    EXPECT_EQ(Run("ok\nna\xEFve\n", 4, pack), 20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "na\xEFve\n");
    EXPECT_EQ(Run("ok\nna\xEFve    0000\n", 4, packClean), 0);
    // With cleaning on the same byte becomes a space and the sort succeeds. The letters before it
    // keep their case, those after it become capitals.
    EXPECT_EQ(Read("out"), "na VE    0000\r\nok\r\n");
}

TEST_F(SortTest, OutputColumnsTypesAndLimits)
{
    // start column and length, trailing spaces removed
    EXPECT_EQ(Run("abcdefghij  \nab\n", 3, [this](Sorter &s) {
                  // Columns count from 1: column 10 of "abcdefghij  " is j, and the spaces after
                  // it are trimmed. "ab" has no column 10 and gives an empty line, which comes
                  // first because "ab" sorts before "abc".
                  SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 10, 5);
              }), 0);
    EXPECT_EQ(Read("out"), "\r\nj\r\n");
    // fixed-length output cuts and pads
    EXPECT_EQ(Run("abcdef\nab\n", 3, [this](Sorter &s) {
                  // Records of 4 bytes with no line ends between them: "ab" is padded with two
                  // spaces, "abcdef" is cut to "abcd".
                  SORT_SetOutput(s.c, Path("out").c_str(), SORT_FIXED, 4, 0, 0, 0);
              }), 0);
    EXPECT_EQ(Read("out"), "ab  abcd");
    // a packed output cannot be written
    EXPECT_EQ(Run("a\n", 1, [this](Sorter &s) {
                  // The result of this call is dropped, so the 6 that is compared comes from
                  // SORT_Run.
                  SORT_SetOutput(s.c, Path("out").c_str(), SORT_PACKED, 0, 0, 0, 0);
              }), 6);
    // the record limit, with and without the first record kept in front
    EXPECT_EQ(Run("e\nd\nc\nb\na\n", 1, [](Sorter &s) { s.Option(SORT_OPT_MAX_RECORDS, 2); }), 0);
    // The limit applies after sorting: the two lowest records are kept, not the first two read.
    EXPECT_EQ(Read("out"), "a\r\nb\r\n");
    EXPECT_EQ(sorter->Stat(SORT_STAT_WRITTEN), 2);
    EXPECT_EQ(Run("e\nd\nc\nb\na\n", 1, [](Sorter &s) {
                  s.Option(SORT_OPT_MAX_RECORDS, 2);
                  s.Option(SORT_OPT_FIRST_FIXED, 1);
              }), 0);
    // The record held in front does not count towards the limit, so three are written with a limit
    // of 2.
    EXPECT_EQ(Read("out"), "e\r\na\r\nb\r\n");
}

TEST_F(SortTest, OutputSplitting)
{
    // A number at the end goes up by one, keeps its leading zeros and grows a digit when needed:
    // 009 to 010, 99 to 100. Without a number the last letter moves on, and z or Z turns into 1.
    const std::pair<const char *, const char *> names[] = {
        {"out009", "out010"}, {"x99", "x100"}, {"part9", "part10"}, {"a", "b"},
        {"list.z", "list.1"}, {"LIST.Z", "LIST.1"}, {"f0", "f1"}};
    for (const auto &n : names)
        EXPECT_EQ(twksort::NextOutputName(n.first), n.second);

    // a limit too small for one record moves on before every record; the
    // first name drops its leading '#', the following ones keep it
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and restored
    // straight after the run, before the results are checked.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The output name has to be relative here, since its '#' must be the very first character.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int rc = Run("b\na\n", 1, [](Sorter &s) {
        SORT_SetOutput(s.c, "#out1", SORT_TEXT, 0, 2, 0, 0);
    });
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    // Each record takes 3 bytes with its CR LF, more than the limit of 2. The sort therefore
    // leaves the first file empty and puts a and b in files of their own.
    EXPECT_EQ(Read("out1"), "");
    EXPECT_EQ(Read("#out2"), "a\r\n");
    EXPECT_EQ(Read("#out3"), "b\r\n");
    std::vector<std::string> writing;
    for (const std::string &p : ProgressLog())
        if (p.rfind("Writing ", 0) == 0)
            writing.push_back(p);
    // The messages carry full paths although the name was given without a folder.
    EXPECT_EQ(writing, (std::vector<std::string>{"Writing " + Path("out1"),
                                                 "Writing " + Path("#out2"),
                                                 "Writing " + Path("#out3")}));
    // a limit that holds two records
    EXPECT_EQ(Run("c\nb\na\n", 1, [this](Sorter &s) {
                  // Line ends count: two records fill 6 bytes exactly, and the third would make 9,
                  // so it opens o2.
                  SORT_SetOutput(s.c, Path("o1").c_str(), SORT_TEXT, 0, 6, 0, 0);
              }), 0);
    EXPECT_EQ(Read("o1"), "a\r\nb\r\n");
    EXPECT_EQ(Read("o2"), "c\r\n");
}

TEST_F(SortTest, DuplicateActions)
{
    // The duplicates file refers to records by their place in the input: k1 stands at 1, 3 and 5,
    // k2 at 2 and 6, k3 at 4.
    const std::string in = "k1 one\nk2 two\nk1 three\nk3 four\nk1 five\nk2 six\n";
    struct Case {
        int code;
        const char *name;  // null: the duplicates file
        char keyOption;
        int rc;
        std::string out;
        std::string dupes;
        int dropped;
    };
    // Two k1 records and one k2 record are surplus, so 3 are dropped; with '-' the first of both
    // groups goes too, which makes 5. The codes differ in what they list: -2 the key and numbers,
    // -3 the kept and dropped records, -4 the key and dropped records, -5 the bare records of each
    // group, -9 nothing.
    const Case cases[] = {
        {-2, nullptr, 0, 0, "k1 one\r\nk2 two\r\nk3 four\r\n",
         "       1: <k1> \r\n       3+\r\n       5+\r\n       2: <k2> \r\n       6+\r\n", 3},
        // with the key option '-' every record of a group with duplicates goes
        {-2, nullptr, '-', 0, "k3 four\r\n",
         "       1: <k1> \r\n       3+\r\n       5+\r\n       2: <k2> \r\n       6+\r\n", 5},
        {-3, nullptr, 0, 0, "k1 one\r\nk2 two\r\nk3 four\r\n",
         "       1= <k1 one>\r\n       3- <k1 three>\r\n       5- <k1 five>\r\n"
         "       2= <k2 two>\r\n       6- <k2 six>\r\n", 3},
        {-4, nullptr, 0, 0, "k1 one\r\nk2 two\r\nk3 four\r\n",
         "       1: <k1> \r\n       3- <k1 three>\r\n       5- <k1 five>\r\n"
         "       2: <k2> \r\n       6- <k2 six>\r\n", 3},
        {-5, nullptr, 0, 0, "k1 one\r\nk2 two\r\nk3 four\r\n",
         "k1 one\r\nk1 three\r\nk1 five\r\nk2 two\r\nk2 six\r\n", 3},
        {-9, nullptr, 0, 0, "k1 one\r\nk2 two\r\nk3 four\r\n", "", 3},
        {-1, "filter", 0, 22, "", "", 0},
        {-1, "Nonesuch", 0, 22, "", "", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        std::string dupes = Path("dupes");
        // Key length 0, because the key needs the case's option, which Run's own key does not set.
        int rc = Run(in, 0, [&](Sorter &s) {
            SORT_AddKey(s.c, 'C', 'A', 0, 2, nullptr, k.keyOption);
            ASSERT_EQ(SORT_SetDupeAction(s.c, k.code, k.name ? k.name : dupes.c_str()), 0);
        });
        EXPECT_EQ(rc, k.rc);
        if (rc != 0) {
            // Just the two named cases fail, so k.name is not null here. SORT_SetDupeAction had
            // accepted both names; the 22 comes from SORT_Run.
            EXPECT_STREQ(SORT_GetErrorText(rc),
                         k.name[0] == 'f' ? "Unknown sort action <0>" : "Unknown sort action <Nonesuch>");
            continue;
        }
        EXPECT_EQ(Read("out"), k.out);
        if (k.name == nullptr) {
            EXPECT_EQ(Read("dupes"), k.dupes);
        }
        EXPECT_EQ(sorter->Stat(SORT_STAT_DROPPED), k.dropped);
    }
}

TEST_F(SortTest, FlagActionMarksDuplicates)
{
    // Key of 2 bytes plus 55 dots puts the flag at offset 57, with one more byte behind it.
    auto rec = [](const char *key, char flag) {
        std::string r = std::string(key) + std::string(55, '.') + flag + "x";
        return r;
    };
    // same flag byte: the duplicate goes; another flag: the duplicate, marked
    // "M", takes the earlier record's place
    std::string in = rec("aa", 'Y') + "\n" + rec("aa", 'Y') + "\n" + rec("bb", 'Y') + "\n" +
                     rec("bb", 'N') + "\n" + "cc\n" + "cc short\n";
    // Packing must not change the result, so both rounds expect the same output and counts.
    for (int pack : {0, 1}) {
        EXPECT_EQ(Run(in, 2, [&](Sorter &s) {
                      s.Option(SORT_OPT_PACK, pack);
                      SORT_SetDupeAction(s.c, -1, "UKPCIXflag");
                  }), 0);
        std::string marked = rec("bb", 'M');
        // "cc" and "cc short" end before offset 57 and so have no flag byte; the later one is
        // simply dropped. With one each from aa and bb that makes 3 dropped, and the marked bb is
        // the one changed.
        EXPECT_EQ(Read("out"), rec("aa", 'Y') + "\r\n" + marked + "\r\n" + "cc\r\n");
        EXPECT_EQ(sorter->Stat(SORT_STAT_DROPPED), 3);
        EXPECT_EQ(sorter->Stat(SORT_STAT_CHANGED), 1);
    }
}

TEST_F(SortTest, KeepOrderStillFindsDuplicates)
{
    EXPECT_EQ(Run("b1\nb2\na1\nc1\n", 1, [this](Sorter &s) {
                  s.Option(SORT_OPT_KEEP_ORDER, 1);
                  SORT_SetDupeAction(s.c, -9, Path("dupes").c_str());
              }), 0);
    // b1 and b2 share the one-byte key, so b2 goes, while the rest stays in input order with b
    // ahead of a.
    EXPECT_EQ(Read("out"), "b1\r\na1\r\nc1\r\n");
}

// Whatever fails, the work files go.
TEST_F(SortTest, FailuresLeaveNoWorkFiles)
{
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += std::to_string(1000 - i) + "\n";
    // The bad line stands last, so the sort has taken in 300 good records, far more than its 5
    // nodes, before it fails.
    EXPECT_EQ(Run(many + "bad\rline\n"), 19);
    EXPECT_EQ(Run(many, 4, [this](Sorter &s) {
                  SORT_SetOutput(s.c, Path("no/such/dir/out").c_str(), SORT_TEXT, 0, 0, 0, 0);
              }), 6);
    // The numbers start at 1000, so the added line is a duplicate for the action to deal with.
    EXPECT_EQ(Run(many + "1000\n", 4, [](Sorter &s) { SORT_SetDupeAction(s.c, -1, "Filter"); }), 22);
    // The input was accepted while readable and loses its permissions just before the run. Root
    // may read it all the same, hence the 0. This has to be the last run of the test: other users
    // could not write "in" again.
    EXPECT_EQ(Run(many, 4, [this](Sorter &) { chmod(Path("in").c_str(), 0); }), geteuid() == 0 ? 0 : 6);
    EXPECT_TRUE(WorkLeft().empty());
}

// A work file that cannot take a record's head: the sort stops with the
// file's error and the write's item size and count.
TEST_F(SortTest, WorkFileWriteFails)
{
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += std::to_string(100 - i) + "\n";
    std::string path;
    EXPECT_EQ(Run(many, 4,
                  [&](Sorter &s) {
                      twksort::WorkFile *w = s.c->work[0];
                      // Kept for the message that is compared after the run.
                      path = w->path;
                      fclose(w->stream);
                      // On Linux, writes to /dev/full fail with error 28, no space left on the
                      // device.
                      w->stream = fopen("/dev/full", "wb");
                      ASSERT_NE(w->stream, nullptr);
                      // Without a buffer the write itself fails, rather than a later flush of the
                      // stream.
                      setvbuf(w->stream, nullptr, _IONBF, 0);
                  }),
              6);
    std::string text = SORT_GetErrorText(6);
    // "File error 28 <" has 15 characters and the closing ">" is one more, so the first part is 16
    // plus the length of the path.
    EXPECT_EQ(text.substr(0, 16 + path.size()), "File error 28 <" + path + ">") << text;
    // The sizes written, never where the buffer or the stream lay.
    EXPECT_EQ(text.substr(16 + path.size()), "\n       00000000, 00000001, 00000006, 00000000") << text;
}

// Puts /dev/full in place of the file open as fd: its writes fail for want
// of room.
void FillUp(int fd)
{
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // dup2 keeps the number fd but changes the file behind it, so code that holds the number
    // writes to /dev/full without noticing.
    ASSERT_EQ(dup2(full, fd), fd);
    // The copy at fd stays open; this closes just the extra descriptor.
    close(full);
}

// The output's file fills up as soon as the sort begins writing it.
int FillOutput(SORT_Context *c, int, long, const char *text)
{
    // By this message c->outFd holds the output's descriptor, so it can be swapped before the
    // records go out.
    if (strncmp(text, "Writing ", 8) == 0)
        FillUp(c->outFd);
    return 0;
}

// The full buffers of the work files and of the output are written beside
// the sort (on one processor at once): a write that fails there, in the
// distribution, at the last buffer of a pass or in the output, fails the
// sort with the system's reason and the file's name, as a write made by the
// sort itself does, and leaves no work file.
TEST_F(SortTest, AWriteThatFailsBesideTheSortFailsIt)
{
    // Saved to undo the one-processor cases, and to tell whether the machine grants just one
    // processor anyway.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // Short and long inputs, one or several processors, a work file or the output: eight
    // combinations. 40,000 lines of 7 bytes make 280,000 bytes of input, against 140 for 20 lines.
    const struct Case {
        int lines;
        bool oneProcessor, output;
    } cases[] = {{20, false, false},    {20, true, false},    {40000, false, false}, {40000, true, false},
                 {20, false, true},     {20, true, true},     {40000, false, true},  {40000, true, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.lines << " lines" << (k.oneProcessor ? ", one processor" : "")
                                        << (k.output ? ", the output" : ""));
        if (k.oneProcessor) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            // Has to happen before Run builds the context, which has no writer when a single
            // processor is available.
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        }
        std::string lines;
        // The numbers run from 100001 to at most 140000, so each has six digits and fits the
        // 6-byte key, and they arrive in descending order.
        for (int i = k.lines; i > 0; --i)
            lines += std::to_string(100000 + i) + "\n";
        // The file expected in the message: the output, unless the setup below picks a work file.
        std::string path = Path("out");
        int rc = Run(lines, 6, [&](Sorter &s) {
            ASSERT_EQ(s.c->writer == nullptr, k.oneProcessor || CPU_COUNT(&all) == 1);
            if (k.output) {
                // Takes the place of RecordProgress, so this run leaves no texts in the log.
                SORT_SetCallback(s.c, FillOutput);
                return;
            }
            path = s.c->work[0]->path;
            FillUp(s.c->work[0]->fd);
        });
        // Restored right after the run, so that the next case starts with the full set again.
        sched_setaffinity(0, sizeof all, &all);
        EXPECT_EQ(rc, 6);
        std::string text = SORT_GetErrorText(6);
        EXPECT_EQ(text.substr(0, 16 + path.size()), "File error 28 <" + path + ">") << text;
    }
}

// A process killed while it made its work files leaves them in its private
// folder; the next sort that makes work files there removes that folder,
// and leaves a folder of that name that is not the program's.
TEST_F(SortTest, WorkFilesAKilledSortLeftGoWithTheNextSort)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Killed (ended without a word) while its second file was made.
        std::string folder;
        int fd = -1;
        // The child ends without closing fd or removing the folder; the end of the process closes
        // the descriptor, while the folder stays on disk.
        if (!MakeHeldFolder(work, "quorra-sort-", &folder, &fd))
            _exit(1);
        std::ofstream(folder + "/tsrt0000.srt") << "";
        std::ofstream(folder + "/tsrt0001.srt") << "";
        // _exit skips destructors and exit handlers, so the child does not run TearDown on the
        // folder it shares with the parent.
        _exit(0);
    }
    int status = -1;
    // Waiting makes sure the child is gone before the next sort looks at its folder. A nonzero
    // status would mean that the folder was not made.
    waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(WorkLeft().size(), 1u);
    // The folder's name and the file's name both fit the program's pattern, so names alone must
    // not decide what is removed.
    ASSERT_EQ(mkdir((work + "/quorra-sort-Mine00").c_str(), 0700), 0);
    std::ofstream(work + "/quorra-sort-Mine00/tsrt0000.srt") << "the user's";
    {
        Sorter s;
        // The old folder is cleared away while the work files are set up; no sort has to run. The
        // block ends the context before the directory is listed.
        EXPECT_EQ(SORT_SetWorkFiles(s.c, 3, work.c_str(), 0), 0);
    }
    EXPECT_EQ(WorkLeft(), std::vector<std::string>{"quorra-sort-Mine00"});
}

TEST_F(SortTest, StatisticsAfterRun)
{
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += std::to_string(5000 - i) + std::string(40, ' ') + "\n";
    EXPECT_EQ(Run(many, 4, nullptr, 5), 0);
    EXPECT_EQ(sorter->Stat(SORT_STAT_READ), 200);
    EXPECT_EQ(sorter->Stat(SORT_STAT_WRITTEN), 200);
    // The 200 records hold 44 bytes each, 8,800 in all. The bound of 10,000 therefore expects the
    // work files to have taken more than the bare text.
    EXPECT_GT(sorter->Stat(SORT_STAT_WORKSPACE), 200 * 50);
    // Copied, because the next Run replaces the context it comes from.
    int memory = sorter->Stat(SORT_STAT_MEMORY);
    EXPECT_GT(memory, static_cast<int>(sizeof(SORT_Context)));
    // a larger tree shows in the memory estimate
    EXPECT_EQ(Run(many, 4, nullptr, 1000), 0);
    // 1,000 nodes instead of 5 must add more than 8,000 bytes to the estimate.
    EXPECT_GT(sorter->Stat(SORT_STAT_MEMORY), memory + 1000 * 8);
    // counters beyond an int saturate
    sorter->c->peakWork = 5000000000ull;
    // The counter is set by hand to 5,000,000,000, beyond what an int can hold, and must read as
    // the largest int instead of wrapping round.
    EXPECT_EQ(sorter->Stat(SORT_STAT_WORKSPACE), 2147483647);
}

}  // namespace
