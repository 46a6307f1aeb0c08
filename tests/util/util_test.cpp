/*
 * Checks the general utility functions against real files, real environment variables and small
 * caller-owned buffers, mostly with expected results written out as literals. Two scope guards put
 * outside state back when a test ends: one removes a temporary directory, the other restores an
 * environment variable. A helper takes over strings that the library allocates, so they can be
 * compared without leaking. Many tests fill a buffer or result with a marker value before the
 * call, so that an untouched byte can be told from a written one. Wider behaviour is covered by
 * tables of cases run through one loop.
 */
#include "util/util.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A fresh directory under the build's temporary area, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/twkutilXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempFolder()
    {
        // The quotes keep the shell from splitting the path. The recursive removal also takes the
        // files that a test left behind.
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << path_;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Sets or unsets an environment variable for one scope.
class EnvVar {
public:
    // A null value unsets the variable for the scope. Guards for the same name must be nested,
    // because each one restores what it found when it was built.
    EnvVar(const char *name, const char *value) : name_(name)
    {
        // The old text is copied before the variable changes, since setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    // Tells a variable that was unset from one that was set to empty text; old_ is empty in both
    // cases.
    bool had_ = false;
};

// Takes ownership of p and releases it with the library's own free function. A null becomes the
// text "<null>", so a failed call shows up as a readable mismatch instead of building a string
// from null.
std::string Take(char *p)
{
    std::string s = p ? p : "<null>";
    UTIL_Free(p);
    return s;
}

}  // namespace

// Each call creates its file as well as naming it, which is why the next call with the same
// arguments moves on to the next number.
TEST(UtilTempFiles, NamesCountUpAndFilesAreCreatedPrivately)
{
    TempFolder dir;
    std::string first = Take(UTIL_TempFileName(nullptr, dir.path().c_str(), "wrk", "dat"));
    EXPECT_EQ(dir.path() + "/wrk0000.dat", first);
    struct stat st;
    ASSERT_EQ(0, stat(first.c_str(), &st));
    EXPECT_EQ(0, st.st_size);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    EXPECT_EQ(dir.path() + "/wrk0001.dat",
              Take(UTIL_TempFileName(nullptr, dir.path().c_str(), "wrk", "dat")));
    // A gap left by a deleted file is filled first.
    unlink(first.c_str());
    // The directory is given with a trailing slash this time, and the result must not contain a
    // second one.
    EXPECT_EQ(dir.path() + "/wrk0000.dat",
              Take(UTIL_TempFileName(nullptr, (dir.path() + "/").c_str(), "wrk", "dat")));
    // Default prefix, and no dot without an extension.
    EXPECT_EQ(dir.path() + "/tmp0000", Take(UTIL_TempFileName(nullptr, dir.path().c_str(), nullptr, nullptr)));
    // Empty prefix and extension act like null ones. The number is 0001 because the call before
    // left tmp0000 in place.
    EXPECT_EQ(dir.path() + "/tmp0001", Take(UTIL_TempFileName(nullptr, dir.path().c_str(), "", "")));
}

TEST(UtilTempFiles, DirectoryComesFromArgumentThenVariableThenSystem)
{
    // The two folders differ, so the start of each returned name shows which source supplied the
    // directory. They are declared before the variables and so are destroyed after them, which
    // means no variable names a removed folder.
    TempFolder a, b;
    EnvVar idx("IDXPATH", b.path().c_str());
    EnvVar tmpdir("TMPDIR", a.path().c_str());
    // The argument wins over the variable.
    EXPECT_EQ(a.path() + "/dtf0000.idx", Take(UTIL_TempFileName("IDXPATH", a.path().c_str(), "dtf", "idx")));
    // The named variable wins over the system's directory.
    EXPECT_EQ(b.path() + "/dtf0000.idx", Take(UTIL_TempFileName("IDXPATH", "", "dtf", "idx")));
    // Without a name or when it is unset, the system's directory ($TMPDIR).
    EXPECT_EQ(a.path() + "/lsq0000.IDX", Take(UTIL_TempFileName(nullptr, nullptr, "lsq", "IDX")));
    // Number 0001 shows that this call reached the same directory as the one before, whose file
    // still exists.
    EXPECT_EQ(a.path() + "/lsq0001.IDX", Take(UTIL_TempFileName("NO_SUCH_VARIABLE_HERE", "", "lsq", "IDX")));
}

TEST(UtilTempFiles, FailureOtherThanAnExistingFileGivesNull)
{
    TempFolder dir;
    // The parent directory does not exist, so no number could succeed. The call has to give up
    // with null instead of counting on.
    EXPECT_EQ(nullptr, UTIL_TempFileName(nullptr, (dir.path() + "/missing").c_str(), "x", "y"));
}

TEST(UtilTempFiles, TempDirHasNoTrailingSeparatorAndIsBounded)
{
    // The inner blocks end each override before the next one starts, so every case begins from the
    // outer value of TMPDIR.
    char buf[64];
    {
        EnvVar t("TMPDIR", "/var/tmp/");
        EXPECT_STREQ("/var/tmp", UTIL_TempDir(nullptr, buf, sizeof buf));
    }
    {
        EnvVar t("TMPDIR", nullptr);
        // With TMPDIR unset the result is /tmp, and the first argument does not show in it.
        EXPECT_STREQ("/tmp", UTIL_TempDir("ignored", buf, sizeof buf));
    }
    {
        // A variable that is set but empty counts as unset.
        EnvVar t("TMPDIR", "");
        EXPECT_STREQ("/tmp", UTIL_TempDir(nullptr, buf, sizeof buf));
    }
    EnvVar t("TMPDIR", "/a/rather/long/directory");
    char small[6];
    // With no zero byte in the buffer beforehand, the terminator must come from the call. Six
    // bytes hold the five characters "/a/ra" and that terminator.
    memset(small, 'x', sizeof small);
    EXPECT_STREQ("/a/ra", UTIL_TempDir(nullptr, small, sizeof small));
}

TEST(UtilFiles, FileSizeAndBaseName)
{
    TempFolder dir;
    std::string f = dir.path() + "/five";
    FILE *fp = fopen(f.c_str(), "wb");
    ASSERT_TRUE(fp);
    // Five bytes: a, b, carriage return, line feed and c. Binary mode and the line ending keep the
    // size a plain byte count.
    fputs("ab\r\nc", fp);
    fclose(fp);
    EXPECT_EQ(5, UTIL_FileSize(f.c_str()));
    EXPECT_EQ(-1, UTIL_FileSize((dir.path() + "/none").c_str()));
    // A directory exists but is no file with a size, so it gives the same -1 as a missing path.
    EXPECT_EQ(-1, UTIL_FileSize(dir.path().c_str()));

    struct Case { const char *path, *base; };
    // The base name runs from the last separator of either kind to the first dot after it:
    // "file.name.ext" gives "file", while the dot in "dir.x" plays no part. A name that starts
    // with a dot, or a path that ends in a separator, gives empty text.
    const Case cases[] = {
        {"c:\\dir\\file.name.ext", "file"},
        {"c:\\dir.x\\file", "file"},
        {"/home/u/data.csv", "data"},
        {"mixed/dir\\name.txt", "name"},
        {"abc", "abc"},
        {"dir/", ""},
        {".hidden", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.base, UTIL_BaseName(c.path)) << c.path;

    // A component longer than the buffer is cut, never overflows.
    std::string longPath = "/d/" + std::string(400, 'n') + ".ext";
    // The limit counts characters without the terminator, so exactly UTIL_MAX_BASENAME of the 400
    // letters remain.
    EXPECT_EQ(std::string(UTIL_MAX_BASENAME, 'n'), UTIL_BaseName(longPath.c_str()));
}

TEST(UtilBigEndian, RoundTrip)
{
    unsigned char b[4];
    UTIL_PutBE32(0x12345678u, b);
    // The most significant byte comes first in memory, whatever the byte order of the processor.
    EXPECT_EQ(0x12, b[0]);
    EXPECT_EQ(0x78, b[3]);
    EXPECT_EQ(0x12345678u, UTIL_GetBE32(b));
    // The value is wider than the field: the top byte FF is dropped and the low 24 bits are
    // stored. The 16-bit case below likewise keeps FEDC of 1FEDC.
    UTIL_PutBE24(0xFFABCDEFu, b);
    EXPECT_EQ(0xABCDEFu, UTIL_GetBE24(b));
    UTIL_PutBE16(0x1FEDCu, b);
    EXPECT_EQ(0xFEDCu, UTIL_GetBE16(b));
}

namespace {
struct Item {
    // Must stay the first member: the test casts a node pointer straight back to an Item, which
    // holds only while both share one address.
    UTIL_ListNode node;
    int value;
};
}  // namespace

TEST(UtilCountedList, InsertItemNextRemove)
{
    UTIL_List list{};
    Item items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 0}};
    EXPECT_EQ(nullptr, UTIL_ListItem(&list, 1));
    // The list's own head marks the end of a walk, so an empty list returns it at once where a
    // null might be expected.
    EXPECT_EQ(&list.head, UTIL_ListNext(&list, nullptr));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1, UTIL_ListInsert(&list, UTIL_LIST_APPEND, &items[i].node));
    EXPECT_EQ(3, list.count);
    // Positions count from 1, so 0 and count + 1 both lie outside and give null.
    EXPECT_EQ(nullptr, UTIL_ListItem(&list, 0));
    EXPECT_EQ(nullptr, UTIL_ListItem(&list, 4));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(i, reinterpret_cast<Item *>(UTIL_ListItem(&list, i))->value);

    // The head puts a node at the front; null puts it after the first.
    UTIL_ListRemove(&list, &items[2].node);
    // After the removal the list is 1, 2. Inserting at the head gives 3, 1, 2, and the null insert
    // then puts 0 behind the first node: 3, 0, 1, 2.
    UTIL_ListInsert(&list, &list.head, &items[2].node);
    UTIL_ListInsert(&list, nullptr, &items[3].node);
    std::vector<int> order;
    for (UTIL_ListNode *n = UTIL_ListNext(&list, nullptr); n != &list.head; n = UTIL_ListNext(&list, n))
        order.push_back(reinterpret_cast<Item *>(n)->value);
    EXPECT_EQ((std::vector<int>{3, 0, 1, 2}), order);

    for (Item &it : items)
        EXPECT_EQ(1, UTIL_ListRemove(&list, &it.node));
    EXPECT_EQ(0, list.count);
    // Removing a node that is no longer in the list is reported with 0 and is not an error.
    EXPECT_EQ(0, UTIL_ListRemove(&list, &items[0].node));
    EXPECT_EQ(&list.head, UTIL_ListNext(&list, nullptr));
}

TEST(UtilText, CompareAndTests)
{
    EXPECT_EQ(0, UTIL_StrNICmp("Hello", "hELLO world", 5));
    // The comparison stops at the common terminator, although the limit of 10 goes beyond both
    // texts.
    EXPECT_EQ(0, UTIL_StrNICmp("abc", "ABC", 10));
    EXPECT_LT(UTIL_StrNICmp("abc", "abd", 3), 0);
    EXPECT_GT(UTIL_StrNICmp("abc", "ab", 3), 0);
    EXPECT_EQ(0, UTIL_StrNICmp("x", "y", 0));
    // Empty text holds no character outside the set, so it passes.
    EXPECT_EQ(1, UTIL_AllCharsIn("", "abc"));
    EXPECT_EQ(1, UTIL_AllCharsIn("abba", "ab"));
    EXPECT_EQ(0, UTIL_AllCharsIn("abc", "ab"));
}

TEST(UtilText, CopiesAreBounded)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // The size includes the terminator: 4 leaves room for three characters. The marker behind them
    // shows that nothing is written past the size.
    EXPECT_STREQ("abc", UTIL_StrNCopy(buf, "abcdef", 4));
    EXPECT_EQ('x', buf[4]);
    EXPECT_STREQ("", UTIL_StrNCopy(buf, "abc", 1));
    // Size 0 has no room for a terminator: nothing is written.
    memset(buf, 'x', sizeof buf);
    UTIL_StrNCopy(buf, "abc", 0);
    EXPECT_EQ('x', buf[0]);

    char *end = nullptr;
    EXPECT_STREQ("hello", UTIL_StrCopyEnd(buf, "hello", &end));
    // The end pointer is left on the terminator, where a further copy could continue.
    EXPECT_EQ(buf + 5, end);

    char *dup = UTIL_StrDup("dup");
    EXPECT_STREQ("dup", dup);
    UTIL_Free(dup);
    EXPECT_EQ(nullptr, UTIL_StrDup(nullptr));

    char ap[10] = "";
    // No separator is written in front of the first entry. After "one,two" uses 7 of the 10 bytes,
    // the comma, one letter and the terminator fill the rest, so "three" is cut to "t".
    UTIL_AppendWithSep(ap, sizeof ap, "one", ',');
    UTIL_AppendWithSep(ap, sizeof ap, "two", ',');
    EXPECT_STREQ("one,two", ap);
    UTIL_AppendWithSep(ap, sizeof ap, "three", ',');
    EXPECT_STREQ("one,two,t", ap);
    char ap2[5] = "abc";
    // A separator of 0 means none, so z follows directly and fills the buffer.
    UTIL_AppendWithSep(ap2, sizeof ap2, "z", 0);
    EXPECT_STREQ("abcz", ap2);
    UTIL_AppendWithSep(ap2, sizeof ap2, "q", ';');  // full: nothing fits
    EXPECT_STREQ("abcz", ap2);
}

TEST(UtilText, Conversions)
{
    // One expected output serves both functions, while strict is the return code of the strict
    // one. The lenient one returns 1 even for text it does not recognise.
    struct BoolCase { const char *text; int strict; int out; };
    const BoolCase cases[] = {
        {"Yes", 0, 1}, {"true", 0, 1}, {"1", 0, 1}, {"no", 0, 0},
        {"F", 0, 0}, {"0", 0, 0}, {"maybe", -6, 7}, {"", -6, 7},
    };
    for (const BoolCase &c : cases) {
        // 7 is neither of the two truth values, so finding it afterwards proves that the output
        // was left alone.
        int out = 7;
        EXPECT_EQ(1, UTIL_TextToBool(c.text, &out));
        EXPECT_EQ(c.out, out) << c.text;
        out = 7;
        EXPECT_EQ(c.strict, UTIL_TextToBoolStrict(c.text, &out)) << c.text;
        EXPECT_EQ(c.out, out) << c.text;
    }
    EXPECT_EQ(-2, UTIL_TextToBoolStrict(nullptr, nullptr));

    int v = 5;
    // Conversion stops at the first character that is no digit and still counts as success, unlike
    // the digits-only function below, which rejects "12a".
    EXPECT_EQ(1, UTIL_TextToInt("42x", &v));
    EXPECT_EQ(42, v);
    // A leading zero does not switch to octal, which would give 83.
    EXPECT_EQ(0, UTIL_DigitsToInt("0123", &v));
    EXPECT_EQ(123, v);
    v = 5;
    // Empty text is accepted as zero; the 5 set before shows that the output really is written.
    EXPECT_EQ(0, UTIL_DigitsToInt("", &v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(-7, UTIL_DigitsToInt("12a", &v));
    EXPECT_EQ(-7, UTIL_DigitsToInt("-1", &v));
    EXPECT_EQ(-2, UTIL_DigitsToInt(nullptr, &v));

    char buf[16];
    // The lowest int is written as a subtraction because 2147483648 does not fit an int. Its text
    // needs 12 bytes with the terminator.
    EXPECT_STREQ("-2147483648", UTIL_IntToText(-2147483647 - 1, buf));
    // Without a caller's buffer the function still returns the text.
    EXPECT_STREQ("17", UTIL_IntToText(17, nullptr));
}

TEST(UtilText, InPlaceEdits)
{
    char t[] = "abc   ";
    int len = -1;
    // With a length pointer only the trimmed length is reported and the text stays as it is. With
    // null the text itself is cut.
    UTIL_TrimRight(t, 6, &len);
    EXPECT_EQ(3, len);
    EXPECT_STREQ("abc   ", t);
    UTIL_TrimRight(t, 6, nullptr);
    EXPECT_STREQ("abc", t);
    char t2[] = "ab cd";
    UTIL_TrimRight(t2, 3, nullptr);  // only the first three count
    EXPECT_STREQ("ab", t2);
    UTIL_TrimRight(t2, -4, &len);
    EXPECT_EQ(0, len);

    char u[] = "MiXeD 1";
    EXPECT_STREQ("MIXED 1", UTIL_Upper(u));
    EXPECT_STREQ("mixed 1", UTIL_Lower(u));
    EXPECT_EQ(nullptr, UTIL_Upper(nullptr));

    char line[] = "text\r\nmore";
    EXPECT_STREQ("text", UTIL_StripLineEnd(line));
    // Index 4 held the carriage return and index 5 the line feed; both are cleared, not just the
    // first.
    EXPECT_EQ('\0', line[5]);
}

TEST(UtilText, CollapseSpaces)
{
    struct Case { const char *in; int size; const char *out; };
    // A run of blanks shrinks to its first character, so two tabs leave one tab and space,
    // newline, space leaves a space. Leading and trailing runs disappear, and size includes the
    // terminator.
    const Case cases[] = {
        {"  a  b\t\tc ", 32, "a b\tc"},
        {"a \n b", 32, "a b"},
        {"abcdef", 4, "abc"},
        {"ab  cd", 4, "ab"},   // cut after "ab ", then the trailing blank goes
        {"   ", 32, ""},
        {nullptr, 32, ""},
    };
    for (const Case &c : cases) {
        char out[32];
        memset(out, 'x', sizeof out);
        char *end = UTIL_CollapseSpaces(out, c.in, c.size);
        EXPECT_STREQ(c.out, out) << (c.in ? c.in : "null");
        // The returned pointer is the terminator's position, which gives the length without
        // another scan.
        EXPECT_EQ(out + strlen(c.out), end);
    }
}

TEST(UtilText, ShortenMiddle)
{
    struct Case { const char *in; int width; const char *out; };
    // Three of the width's characters go to the dots and the tail gets the larger share of the
    // rest: width 10 keeps 3 and 4, width 11 keeps 3 and 5, width 4 keeps 0 and 1.
    const Case cases[] = {
        {"abcdefghijklmnopqrst", 10, "abc...qrst"},
        {"abcdefghijklmnopqrst", 11, "abc...pqrst"},
        {"abcdefghij", 4, "...j"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abc", 20, "abc"},
        // Too narrow for an ellipsis: the text is cut to the width.
        {"abcdef", 3, "abc"},
        {"abcdef", 1, "a"},
        {"abcdef", 0, ""},
        {"abcdef", -5, ""},
    };
    for (const Case &c : cases) {
        char out[32];
        EXPECT_STREQ(c.out, UTIL_ShortenMiddle(out, c.in, c.width)) << c.in << " " << c.width;
    }
    char same[] = "abcdefghijklmnopqrst";
    // Source and destination may be the same buffer.
    EXPECT_STREQ("abc...qrst", UTIL_ShortenMiddle(same, same, 10));
    EXPECT_EQ(nullptr, UTIL_ShortenMiddle(nullptr, "abc", 2));
}

TEST(UtilWildMatch, Patterns)
{
    struct Case { const char *text, *pattern; int exact, noCase; };
    // A bracket that is never closed stands for itself, and so does a dash at the end of a class.
    // "abcabd" against "*abd" needs the star to try again further on, after its first attempt
    // fails at c.
    const Case cases[] = {
        {"ABC", "a*", 0, 1},
        {"ABC", "A*", 1, 1},
        {"a", "**a", 1, 1},
        {"a", "*", 1, 1},
        {"", "*", 1, 1},
        {"", "", 1, 1},
        {"a", "", 0, 0},
        {"ab", "*?c", 0, 0},
        {"abc", "*?c", 1, 1},
        {"abc", "a?c", 1, 1},
        {"ac", "a?c", 0, 0},
        {"[", "[", 1, 1},
        {"x[y", "x[y", 1, 1},
        {"b", "[!a]", 1, 1},
        {"a", "[!a]", 0, 0},
        {"b", "[^a]", 1, 1},
        {"m", "[a-z]", 1, 1},
        {"M", "[a-z]", 0, 0},        // classes keep case in both variants
        {"-", "[a-]", 1, 1},
        {"]", "[\\]]", 1, 1},
        {"", "[a]", 0, 0},
        {"file.txt", "*.txt", 1, 1},
        {"file.TXT", "*.txt", 0, 1},
        {"a.b.c", "*.c", 1, 1},
        {"abcabd", "*abd", 1, 1},
        {"*", "\\*", 1, 1},
        {"a", "\\*", 0, 0},
        {"A", "\\a", 0, 0},          // escapes compare exactly
        {"a", "\\a", 1, 1},
        {"x\\", "x\\", 1, 1},        // a trailing backslash stands for itself
        {"zz", "*[a-z]", 1, 1},
        {"ab", "*[!b]", 0, 0},
        {"abc", "*??", 1, 1},
        {"a", "*??", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.exact, UTIL_WildMatch(c.text, c.pattern)) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(c.noCase, UTIL_WildMatchNoCase(c.text, c.pattern)) << c.text << " ~i " << c.pattern;
    }
}

TEST(UtilCheckCharacter, Table)
{
    struct Case { const char *a, *b, *c; int result; };
    // The three parts may hold nine characters together: "123", "456", "789" is accepted, while 5
    // + 4 + 1 = 10 gives -1. A lower-case letter or a dash gives 0, and a null part is accepted.
    const Case cases[] = {
        {"", "", "", 'Z'},
        {"0", "", "", '0'},
        {"0", "U", "", '1'},
        {"", "", "Z", 'Z'},
        {"LU17", "8ZQ", "", '8'},     // rows 4+6+1+2+2+6+5 = 26, cols 4+1+2+2+3+6+3 = 21
        {"123", "456", "789", '5'},
        {"a", "", "", 0},
        {"AB-", "", "", 0},
        {"12345", "6789", "0", -1},
        {nullptr, "0", nullptr, '0'},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, UTIL_CheckCharacter(c.a, c.b, c.c))
            << (c.a ? c.a : "") << "|" << (c.b ? c.b : "") << "|" << (c.c ? c.c : "");
}

TEST(UtilScramble, RoundTripForEveryKey)
{
    const char *texts[] = {"", "abc", "DSN=orders;PWD=s3cret", "\xff\x80 high bytes"};
    for (const char *text : texts) {
        // The step visits the keys 0, 51, 102, 153, 204 and 255, so both ends of the byte range
        // are included.
        for (int key = 0; key < 256; key += 51) {
            char enc[64];
            int n = UTIL_Scramble(text, enc, key);
            // The count is one more than the text length, and each counted byte takes two letters:
            // "abc" gives 4 and eight letters. The buffer needs one more byte for the terminator.
            ASSERT_EQ(static_cast<int>(strlen(text)) + 1, n);
            ASSERT_EQ(2u * n, strlen(enc));
            for (const char *p = enc; *p; ++p)
                ASSERT_TRUE(*p >= 'A' && *p <= 'P') << enc;
            char dec[32];
            EXPECT_EQ(static_cast<int>(strlen(text)), UTIL_Unscramble(enc, dec));
            EXPECT_STREQ(text, dec);
        }
    }
    char enc[16];
    EXPECT_EQ(4, UTIL_Scramble("abc", enc, 7));
    EXPECT_EQ(8u, strlen(enc));
}

TEST(UtilScramble, MalformedTextIsAnError)
{
    // Empty text, odd lengths, a letter beyond P, lower case and a blank. "ABZA" starts with a
    // valid pair, yet the first output byte must stay untouched.
    const char *bad[] = {"", "A", "ABC", "ABZA", "abcd", "AB A"};
    for (const char *text : bad) {
        char out[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(-1, UTIL_Unscramble(text, out)) << text;
        EXPECT_EQ('x', out[0]) << text;
    }
    EXPECT_EQ(-1, UTIL_Unscramble(nullptr, nullptr));
}

TEST(UtilMisc, AdministratorAndVersion)
{
    EXPECT_EQ(geteuid() == 0 ? 1 : 0, UTIL_IsAdministrator());
    // Compares the nine characters up to the opening parenthesis; what stands inside the
    // parentheses may vary.
    EXPECT_EQ(0, strncmp(UTIL_Version(), "2.0.6.7 (", 9));
    EXPECT_EQ(')', UTIL_Version()[strlen(UTIL_Version()) - 1]);
}
