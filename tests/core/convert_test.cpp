/*
 * Checks the conversion, trimming, comparing, path and file helpers against fixed inputs and
 * literal results, most of them edge cases. Failure shows up in two ways: the number parsers raise
 * an error whose exact text is compared through raisedText, while helpers such as CopyFile and
 * RenameFile return false. The text and path tests need no set-up. The file test works in a
 * temporary directory, and its steps build on each other, since later ones read or overwrite files
 * made earlier.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/convert.h"
#include "core/kplist.h"
#include "core/twkex.h"
#include "tests/core/testutil.h"

namespace {

} // namespace

TEST(Convert, NumberParsersAndTheirFailureTexts)
{
    EXPECT_EQ(12, StringToInt("12"));
    EXPECT_EQ(12, StringToInt(" 12"));
    EXPECT_EQ(-7, StringToInt("-7"));
    // A blank is accepted before the number but not after it. The two ten-digit values lie one
    // beyond either end of the 32-bit range, and the last one does not fit 64 bits either.
    for (const char* bad : {"12 ", "", "1x", "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_EQ("Error converting int from string", raisedText([&] { StringToInt(bad); })) << bad;
    // The C library's strtoul accepts a minus sign and wraps the value round, so a parser built on
    // it must refuse the sign itself.
    EXPECT_EQ("Error converting unsigned int from string", raisedText([] { StringToUInt("-1"); }));
    EXPECT_EQ("Error converting unsigned int from string", raisedText([] { StringToUInt("4294967296"); }));
    EXPECT_EQ(4294967295u, StringToUInt("4294967295"));
    EXPECT_EQ(255, StringToLong("ff", 16));
    EXPECT_EQ("Error converting long from string", raisedText([] { StringToLong("9223372036854775808", 10); }));
    EXPECT_EQ("Error converting unsigned long from string", raisedText([] { StringToULong("-3", 10); }));
    EXPECT_EQ(2.5, StringToDouble("2.5"));
    EXPECT_EQ("Error converting to double from string", raisedText([] { StringToDouble("1e999"); }));
    EXPECT_EQ("Error converting to double from string", raisedText([] { StringToDouble(""); }));

    // Text that is neither a true word nor a number gives false instead of raising, and so does a
    // null pointer.
    EXPECT_TRUE(StringToBool("TRUE"));
    EXPECT_TRUE(StringToBool("2"));
    EXPECT_FALSE(StringToBool("yes"));
    EXPECT_FALSE(StringToBool(nullptr));
}

TEST(Convert, NumbersToText)
{
    EXPECT_STREQ("true", BoolToString(true).c_str());
    EXPECT_STREQ("-5", IntToString(-5).c_str());
    EXPECT_STREQ("4294967295", UIntToString(4294967295u).c_str());
    EXPECT_STREQ("-9000000000", LongToString(-9000000000L).c_str());
    KPString big = DoubleToString(1e30, 2);
    // 31 digits, the point and 2 decimals make 34 characters. The digits are the exact value of
    // the double nearest to 1e30.
    EXPECT_EQ(34, big.length());
    EXPECT_STREQ("1000000000000000019884624838656.00", big.c_str());
}

TEST(Convert, TrimmingAndComparing)
{
    EXPECT_STREQ("ab", TrimmedString("ab  ", 4).c_str());
    // Text of blanks only keeps one blank here, whereas TrimLeadingBlanks below leaves nothing.
    EXPECT_STREQ(" ", TrimmedString("   ", 3).c_str());
    EXPECT_STREQ("", TrimmedString("abc", 0).c_str());
    EXPECT_STREQ("a", TrimmedString("abc", 1).c_str());
    EXPECT_STREQ("", TrimLeadingBlanks("   ").c_str());
    EXPECT_STREQ("\tx ", TrimLeadingBlanks(KPString("  \tx ")).c_str());
    EXPECT_STREQ(" x", TrimTrailingBlanks(" x  ").c_str());
    EXPECT_STREQ("1.5", TrimTrailingChar(KPString("1.500"), '0').c_str());

    EXPECT_EQ(0, CompareNoCase("Hello", "hELLO"));
    EXPECT_EQ(0, CompareNoCase("abcX", "ABCy", 3));
    EXPECT_LT(CompareNoCase("abc", "abd"), 0);
    EXPECT_GT(CompareNoCase("abcd", "abc"), 0);

    const char* upperEntry = "ABC";
    const char* exactEntry = "abc";
    const char* list[] = {upperEntry, exactEntry, nullptr};
    // An array has its own address, so a match with it must come from comparing characters; a
    // literal could share its address with exactEntry.
    char text[] = "abc";
    EXPECT_EQ(upperEntry, MatchOneOf(text, list)) << "the first entry equal ignoring case wins";
    // "ABC" comes first and is equal ignoring case, so the pointer has to be looked for in the
    // whole list before texts are compared.
    EXPECT_EQ(exactEntry, MatchOneOf(exactEntry, list)) << "the same pointer wins";
    EXPECT_EQ(nullptr, MatchOneOf("abd", list));

    KPList<const char*> names;
    names.append(upperEntry);
    names.append(exactEntry);
    EXPECT_TRUE(ListContainsNoCase(names, "Abc"));
    EXPECT_FALSE(ListContainsNoCase(names, "x"));
    EXPECT_EQ(exactEntry, FindInList(text, names)) << "exact comparison, not ignoring case";
    EXPECT_EQ(nullptr, FindInList("aBc", names));

    char buf[6];
    CopyTextLimited(buf, "abcdefgh", sizeof buf);
    EXPECT_STREQ("abcde", buf);
    CopyTextPadded(buf, "ab", sizeof buf, 4);
    EXPECT_STREQ("ab  ", buf);
    // The width of 20 is limited to the buffer: five characters and the terminating zero.
    CopyTextPadded(buf, "ab", sizeof buf, 20);
    EXPECT_STREQ("ab   ", buf);

    char* copy = NewTextCopyN("abcdef", 3);
    EXPECT_STREQ("abc", copy);
    FreeTextCopy(copy);
}

TEST(Convert, PathHelpersSplitOnBothSeparators)
{
    EXPECT_STREQ("c:\\a", PathDirectory("c:\\a\\b.txt").c_str());
    EXPECT_STREQ("/home/a", PathDirectory("/home/a/b.txt").c_str());
    EXPECT_STREQ("", PathDirectory("b.txt").c_str());
    EXPECT_STREQ("", PathFileName("c:\\a\\").c_str());
    EXPECT_STREQ("b.txt", PathFileName("b.txt").c_str());
    EXPECT_STREQ("c.txt", PathFileName("/x\\y/c.txt").c_str());
    EXPECT_STREQ("/", PathSeparatorText().c_str());
}

TEST(Convert, FileHelpers)
{
    TempDir dir;
    std::string longFile = dir.path + "/long.txt";
    std::string shortFile = dir.path + "/short.txt";
    ASSERT_TRUE(WriteBufferToFile(longFile.c_str(), "0123456789", 10));
    ASSERT_TRUE(WriteBufferToFile(shortFile.c_str(), "abc", 3));
    EXPECT_EQ(10, FileSize(longFile.c_str()));

    // Without truncation the longer file would end up as "abc3456789".
    ASSERT_TRUE(CopyFile(shortFile.c_str(), longFile.c_str()));
    EXPECT_EQ("abc", readAll(longFile)) << "the destination is truncated";

    std::string big(2000, 'z');
    ASSERT_TRUE(WriteBufferToFile(longFile.c_str(), big.data(), static_cast<int>(big.size())));
    std::string copyFile = dir.path + "/copy.txt";
    ASSERT_TRUE(CopyFile(longFile.c_str(), copyFile.c_str()));
    EXPECT_EQ(big, readAll(copyFile));
    ASSERT_TRUE(WriteBufferToFile(longFile.c_str(), "x", 1));
    EXPECT_EQ("x", readAll(longFile));

    // Onto itself, also by another spelling of the path: the content survives.
    ASSERT_TRUE(CopyFile(copyFile.c_str(), copyFile.c_str()));
    // Comparing the two path strings would not show that they are one file, and truncating the
    // destination first would empty the source.
    ASSERT_TRUE(CopyFile(copyFile.c_str(), (dir.path + "/./copy.txt").c_str()));
    EXPECT_EQ(big, readAll(copyFile));

    EXPECT_FALSE(CopyFile((dir.path + "/missing").c_str(), copyFile.c_str()));
    EXPECT_FALSE(CopyFile(shortFile.c_str(), (dir.path + "/no/such/dir").c_str()));
    EXPECT_FALSE(WriteBufferToFile((dir.path + "/no/such/dir").c_str(), "x", 1));
    // -1 sets a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(-1, FileSize((dir.path + "/missing").c_str()));

    KPString temp = MakeTempFileName(nullptr, dir.path.c_str(), "wrk", "dat");
    EXPECT_EQ(dir.path + "/wrk0000.dat", temp.c_str());
    // The name comes with an empty file already created, which is why the next call moves on to
    // 0001.
    EXPECT_EQ(0, FileSize(temp.c_str()));
    EXPECT_STREQ("wrk0001.dat", PathFileName(MakeTempFileName(nullptr, dir.path.c_str(), "wrk", "dat").c_str()).c_str());
    EXPECT_EQ("Unable to create temporary file",
              raisedText([&] { MakeTempFileName(nullptr, (dir.path + "/none").c_str(), "x", "y"); }));
    // The name is cut at its first dot, not its last.
    EXPECT_STREQ("file", BaseNameString("c:\\dir\\file.name.ext").c_str());
    EXPECT_TRUE(WildMatchText("abc", "a*"));
    EXPECT_FALSE(WildMatchText("ABC", "a*"));
    EXPECT_TRUE(AllCharsInSet("0110", "01"));
    EXPECT_FALSE(AllCharsInSet("012", "01"));
    char line[] = "text\r\n";
    StripLineEnd(line);
    EXPECT_STREQ("text", line);

    std::string renamed = dir.path + "/renamed.txt";
    EXPECT_TRUE(RenameFile(shortFile.c_str(), renamed.c_str()));
    // The first rename took the source away, so this must come after the last use of shortFile.
    EXPECT_FALSE(RenameFile(shortFile.c_str(), renamed.c_str()));
}
