/*
 * Tests the shared-buffer string class: copying, editing, searching, splitting, formatting and
 * stream input. Copies hold one buffer until one of them is written to, which the tests prove by
 * comparing c_str() addresses, not text. Edits that get bad arguments throw and must leave both
 * the text and the sharing as they were. Helper functions turn results into standard strings, so
 * values and error texts can be compared in the same way.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/kplist.h"
#include "core/kpstring.h"
#include "core/twkex.h"
#include "tests/core/testutil.h"

namespace {

// Builds the text from length(), so a stored length that disagrees with the characters shows up as
// a difference.
std::string textOf(const KPString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

std::vector<std::string> pieces(const KPList<KPString>& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i)
        out.push_back(list[i].c_str());
    return out;
}

} // namespace

TEST(KPString, CopiesShareUntilOneIsWritten)
{
    KPString a("hello");
    KPString b(a);
    // Compares the two pointers, so it passes only if both strings hold the same buffer.
    EXPECT_EQ(a.c_str(), b.c_str());

    // The write must first give b a buffer of its own, or a would change too.
    b[0] = 'j';
    EXPECT_STREQ("hello", a.c_str());
    EXPECT_STREQ("jello", b.c_str());

    // Reading through the non-const index operator unshares as well.
    KPString c(a);
    char first = c[0];
    EXPECT_EQ('h', first);
    EXPECT_NE(a.c_str(), c.c_str());

    KPString d(a);
    d.upper();
    EXPECT_STREQ("HELLO", d.c_str());
    EXPECT_STREQ("hello", a.c_str());
}

TEST(KPString, SelfAssignmentAndEmptyStrings)
{
    KPString a("abc");
    const KPString& alias = a;
    // Here a is the only holder of its text, so an assignment that released the old buffer before
    // taking the new one would read freed memory.
    a = alias;
    EXPECT_STREQ("abc", a.c_str());
    KPString b(a);
    a = b;
    b = a;
    EXPECT_STREQ("abc", a.c_str());
    EXPECT_STREQ("abc", b.c_str());

    KPString empty;
    // The cast picks the constructor for text. Null counts as empty, and all the empty strings
    // below point to one shared text.
    KPString fromNull(static_cast<const char*>(nullptr));
    KPString fromEmpty("");
    KPString fromZero('x', 0);
    EXPECT_STREQ("", empty.c_str());
    EXPECT_EQ(empty.c_str(), fromNull.c_str());
    EXPECT_EQ(empty.c_str(), fromEmpty.c_str());
    EXPECT_EQ(empty.c_str(), fromZero.c_str());

    KPString cut("abc");
    cut.cut(0, -1);
    EXPECT_EQ(empty.c_str(), cut.c_str()) << "an empty result uses the shared empty text";
    EXPECT_STREQ("xxx", KPString('x', 3).c_str());
}

TEST(KPString, ArgumentTable)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each row builds
        // its own string when called, so rows cannot affect each other.
        std::string (*run)();
        const char* expect;
    };
    // The numbers are a start and a count. A negative start counts from the end, and a count of -1
    // means the rest: substr(-2, -1) on "abc" starts at 1 and gives "bc". Start plus count may not
    // pass the end, so cut(1, 1) gives "ac" but cut(2, 2) throws. A cut of 0 characters does
    // nothing even with start 5, while substr and replace_substr still reject start 3. Insert goes
    // before the given character, so index 3 is refused and text cannot be appended that way.
    static const Case cases[] = {
        {"substr -2,-1", [] { return textOf(KPString("abc").substr(-2, -1)); }, "bc"},
        {"substr 3,0", [] { return raisedText([] { KPString("abc").substr(3, 0); }); },
         "KPString:: substr() - invalid arguments"},
        {"substr 1,3", [] { return raisedText([] { KPString("abc").substr(1, 3); }); },
         "KPString:: substr() - invalid arguments"},
        {"substr 0,-2", [] { return raisedText([] { KPString("abc").substr(0, -2); }); },
         "KPString:: substr() - invalid arguments"},
        {"substr empty", [] { return raisedText([] { KPString().substr(0, -1); }); },
         "KPString:: substr() - invalid arguments"},
        {"cut 5,0", [] { KPString s("abc"); s.cut(5, 0); return textOf(s); }, "abc"},
        {"cut 1,1", [] { KPString s("abc"); s.cut(1, 1); return textOf(s); }, "ac"},
        {"cut 2,2", [] { return raisedText([] { KPString s("abc"); s.cut(2, 2); }); },
         "KPString:: cut() - invalid arguments"},
        {"replace same length", [] { KPString s("abc"); s.replace_substr("XY", 1, 2); return textOf(s); }, "aXY"},
        {"replace longer", [] { KPString s("abc"); s.replace_substr(KPString("XYZ"), 0, 1); return textOf(s); }, "XYZbc"},
        {"replace bad", [] { return raisedText([] { KPString s("abc"); s.replace_substr("x", 3, 0); }); },
         "KPString:: replace_substr() - invalid arguments"},
        {"insert -1", [] { KPString s("abc"); s.insert("x", -1); return textOf(s); }, "abxc"},
        {"insert 0", [] { KPString s("abc"); s.insert(KPString("xy"), 0); return textOf(s); }, "xyabc"},
        {"insert 3", [] { return raisedText([] { KPString s("abc"); s.insert("x", 3); }); },
         "KPString:: insert() -  - invalid index"},
        {"insert empty", [] { return raisedText([] { KPString s; s.insert("x", 0); }); },
         "KPString:: insert() -  - invalid index"},
        {"index_of NUL", [] { return std::to_string(KPString("abc").index_of('\0', 0)); }, "-1"},
        {"index_of c,2", [] { return std::to_string(KPString("abc").index_of('c', 2)); }, "2"},
        {"index_of a,1", [] { return std::to_string(KPString("abc").index_of('a', 1)); }, "-1"},
        {"index_of text", [] { return std::to_string(KPString("abcbc").index_of("bc", 2)); }, "3"},
        {"index_of empty", [] { return raisedText([] { KPString().index_of('a', 0); }); },
         "KPString:: index_of() -  - invalid index"},
        {"operator[] 3", [] { return raisedText([] { KPString s("abc"); s[3]; }); },
         "KPString:: operator[] -  - invalid index"},
        {"operator[] -1", [] { KPString s("abc"); return std::string(1, s[-1]); }, "c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, c.run()) << c.what;
}

TEST(KPString, RefusedEditLeavesTheStringUnchanged)
{
    KPString s("abc");
    KPString copy(s);
    EXPECT_THROW(s.cut(1, 5), TWKEx);
    EXPECT_THROW(s.replace_substr("zz", 2, 2), TWKEx);
    EXPECT_STREQ("abc", s.c_str());
    // The same address shows that the arguments were checked before the buffer was unshared.
    EXPECT_EQ(copy.c_str(), s.c_str());
}

TEST(KPString, ComparisonConcatenationAndBlank)
{
    KPString a("ab");
    EXPECT_TRUE(a == "ab");
    EXPECT_TRUE(a == KPString("ab"));
    EXPECT_TRUE(a != "abc");
    EXPECT_TRUE(a != KPString("aB"));
    EXPECT_TRUE(KPString("xaby").contains("ab"));
    // An empty string contains nothing, not even empty text, and unlike index_of it gives false
    // here instead of throwing.
    EXPECT_FALSE(KPString().contains(""));

    KPString empty;
    // Joining with an empty side makes no new buffer; the result shares the one that holds text.
    EXPECT_EQ(a.c_str(), (empty + a).c_str()) << "an empty side shares the other";
    EXPECT_EQ(a.c_str(), (a + "").c_str());
    EXPECT_EQ(a.c_str(), ("" + a).c_str());
    EXPECT_STREQ("xab", ("x" + a).c_str());
    a += "cd";
    a += KPString("e");
    EXPECT_STREQ("abcde", a.c_str());

    // An empty string does not count as blank, so callers that mean both have to test for both.
    EXPECT_FALSE(KPString().is_blank());
    EXPECT_TRUE(KPString(" \t").is_blank());
    EXPECT_FALSE(KPString(" a").is_blank());
    EXPECT_FALSE(KPString("\xa0").is_blank()) << "high bytes are not white space";
}

TEST(KPString, SplitVersusSplitAll)
{
    KPString s(",a;;b,");
    // split takes a set of delimiters and drops empty pieces. split_all takes one character and
    // keeps them, so the two commas in ",a;;b," give three pieces, the outer ones empty.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), pieces(s.split(",;")));
    EXPECT_EQ((std::vector<std::string>{"", "a;;b", ""}), pieces(s.split_all(',')));
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), pieces(KPString("a,,b").split_all(',')));
    EXPECT_EQ((std::vector<std::string>{"a", ""}), pieces(KPString("a,").split_all(',')));
    EXPECT_EQ((std::vector<std::string>{"abc"}), pieces(KPString("abc").split_all(',')));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), pieces(KPString("%a%%b").split('%')));
    // With no delimiters to look for, the whole text is the single piece.
    EXPECT_EQ((std::vector<std::string>{"a,b"}), pieces(KPString("a,b").split("")));
    EXPECT_EQ(0, KPString().split(',').count());
    // The exception to keeping empty pieces: an empty string gives no pieces, not one empty piece.
    EXPECT_EQ(0, KPString().split_all(',').count());
}

TEST(KPString, FormattingGrowsBeyondTheFirstBuffer)
{
    KPString s;
    std::string long200(200, 'q');
    EXPECT_EQ(200, s.printf("%s", long200.c_str()));
    EXPECT_EQ(long200, textOf(s));
    EXPECT_STREQ("7-x", KPString::format("%d-%s", 7, "x").c_str());
    // With its terminator this needs 65 bytes, one more than a buffer of 64 holds, which tests the
    // edge where growth has to start.
    std::string exact64(64, 'z');
    EXPECT_EQ(exact64, textOf(KPString::format("%s", exact64.c_str())));
    EXPECT_EQ(0, s.printf("%s", ""));
    // A conversion the C library refuses (a wide character the C locale cannot
    // encode) is an error, not an endless growth of the buffer.
    EXPECT_THROW(s.printf("%ls", L"\u20ac"), TWKEx);
}

TEST(KPString, ReadUntilAndToken)
{
    std::istringstream in(",, alpha,beta");
    KPString t;
    // Leading delimiters are skipped first, so ",, " yields no empty tokens. The comma left in the
    // stream is skipped in the same way by the next call.
    t.read_token(in, ", ");
    EXPECT_STREQ("alpha", t.c_str());
    EXPECT_EQ(',', in.peek()) << "the delimiter that ended the read is put back";
    t.read_token(in, ", ");
    EXPECT_STREQ("beta", t.c_str());
    // At the end of the input the string is emptied, so the earlier "beta" does not remain.
    t.read_token(in, ", ");
    EXPECT_STREQ("", t.c_str());

    // Long enough to show that reading is not held to a short fixed buffer.
    std::string big(600, 'k');
    std::istringstream in2(big + ";rest");
    KPString u;
    u.read_until(in2, ";");
    EXPECT_EQ(big, textOf(u));

    std::ostringstream out;
    out << KPString("shown");
    EXPECT_EQ("shown", out.str());
}

TEST(KPString, SetLengthKeepsAnUnsharedBufferOfThatLength)
{
    KPString s("abcd");
    const char* before = s.c_str();
    // The buffer has one holder and already fits, so neither address nor text changes.
    s.set_length(4);
    EXPECT_EQ(before, s.c_str());
    EXPECT_STREQ("abcd", s.c_str());
    KPString shared(s);
    // The length is the same as before, but the buffer now has two holders, so s must move to its
    // own before a caller writes into it.
    s.set_length(4);
    EXPECT_NE(shared.c_str(), s.c_str());
    EXPECT_STREQ("abcd", shared.c_str());
    s.set_length(0);
    EXPECT_EQ(0, s.length());
}
