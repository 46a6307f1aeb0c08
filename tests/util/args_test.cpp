/*
 * Tests the UTIL_Arg functions, which search and edit a main-style argument vector in place. Each
 * test builds an Argv, passes its argc by address with its pointer array, then checks the returned
 * code and the texts left over. In these cases -8 comes back when nothing matches, -2 for an
 * option name without a proper dash form, and -9 when a value is missing.
 */
#include "util/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An argument vector built from texts, with the trailing null of main's.
class Argv {
public:
    Argv(std::initializer_list<const char *> items) : store_(items.begin(), items.end())
    {
        // Pointers are taken only once store_ is complete, since a string that moved while the
        // vector grew could leave its pointer dangling.
        for (std::string &s : store_)
            ptrs_.push_back(&s[0]);
        ptrs_.push_back(nullptr);
        argc = static_cast<int>(store_.size());
    }
    char **argv() { return ptrs_.data(); }
    // Reads through ptrs_ up to the current argc, so it shows what a call removed, and also checks
    // that the null still sits right after the last entry.
    std::vector<std::string> Left() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i)
            out.emplace_back(ptrs_[i]);
        EXPECT_EQ(nullptr, ptrs_[argc]);
        return out;
    }
    int argc;

private:
    std::vector<std::string> store_;
    std::vector<char *> ptrs_;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST(UtilArgs, Find)
{
    Argv a{"prog", "-a", "--all", "x", "-a"};
    // `end` is exclusive and 0 means no limit: with start 3 and end 4 only "x" is searched, so the
    // "-a" at index 4 gives -8.
    struct Case { int start, end; const char *s, *l; int result; };
    const Case cases[] = {
        {0, 0, "-a", nullptr, 1},
        {2, 0, "-a", "--all", 2},
        {3, 0, "-a", nullptr, 4},
        {3, 4, "-a", nullptr, -8},
        {0, 0, nullptr, "--all", 2},
        {0, 0, nullptr, nullptr, -8},
        {0, 0, "o", nullptr, -2},
        {0, 0, "-a", "-", -2},
        {0, 0, "prog", nullptr, -2},
        {0, 0, "-b", "--bee", -8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, UTIL_ArgFind(&a.argc, a.argv(), c.start, c.end, c.s, c.l))
            << c.start << " " << c.end << " " << (c.s ? c.s : "null");
}

TEST(UtilArgs, RemoveShiftsAndClearsTail)
{
    Argv a{"prog", "a", "b", "c", "d"};
    UTIL_ArgRemove(&a.argc, a.argv(), 1, 2);
    EXPECT_EQ((Texts{"prog", "c", "d"}), a.Left());
    EXPECT_EQ(nullptr, a.argv()[3]);
    EXPECT_EQ(nullptr, a.argv()[4]);
    // Out-of-range requests change nothing.
    UTIL_ArgRemove(&a.argc, a.argv(), 0, 1);
    // After the first removal argc is 3, so index 3 is already past the last entry, and below, two
    // entries from index 2 would overrun it.
    UTIL_ArgRemove(&a.argc, a.argv(), 3, 1);
    UTIL_ArgRemove(&a.argc, a.argv(), 1, 0);
    UTIL_ArgRemove(&a.argc, a.argv(), 2, 2);
    EXPECT_EQ((Texts{"prog", "c", "d"}), a.Left());
}

TEST(UtilArgs, TakeSwitch)
{
    Argv a{"prog", "-v", "in.csv", "--verbose", "-v"};
    EXPECT_EQ(0, UTIL_ArgTakeSwitch(&a.argc, a.argv(), "-v", "--verbose"));
    EXPECT_EQ((Texts{"prog", "in.csv"}), a.Left());
    EXPECT_EQ(-8, UTIL_ArgTakeSwitch(&a.argc, a.argv(), "-v", "--verbose"));
    EXPECT_EQ(-2, UTIL_ArgTakeSwitch(&a.argc, a.argv(), "v", nullptr));

    // The range covers indexes 1 to 3, so two of the three "-q" go, `end` drops from 4 to 2, and
    // the one at index 5 stays.
    Argv b{"prog", "-q", "-x", "-q", "-y", "-q"};
    int end = 4;
    EXPECT_EQ(0, UTIL_ArgTakeSwitchInRange(&b.argc, b.argv(), 1, &end, "-q", nullptr));
    EXPECT_EQ(2, end);
    EXPECT_EQ((Texts{"prog", "-x", "-y", "-q"}), b.Left());
}

TEST(UtilArgs, TakeValues)
{
    struct Case {
        std::initializer_list<const char *> argv;
        int n;
        int result;
        Texts values;  // "<null>" for a missing value
        Texts left;
    };
    // A dashed text is refused as a value yet removed along with the option, whereas an option at
    // the very end stays in place.
    const Case cases[] = {
        {{"prog", "-o", "out.csv", "-x"}, 1, 1, {"out.csv"}, {"prog", "-x"}},
        {{"prog", "-o", "-x"}, 1, -9, {"<null>"}, {"prog"}},
        {{"prog", "-o"}, 1, -9, {"<null>"}, {"prog", "-o"}},
        {{"prog", "a", "--out", "1", "2", "b"}, 2, 2, {"1", "2"}, {"prog", "a", "b"}},
        {{"prog", "-o", "1", "-2"}, 2, -9, {"1", "<null>"}, {"prog"}},
        {{"prog", "x"}, 1, -8, {"<untouched>"}, {"prog", "x"}},
    };
    for (const Case &c : cases) {
        Argv a(c.argv);
        char untouched[] = "<untouched>";
        std::vector<char *> values(c.values.size(), untouched);
        EXPECT_EQ(c.result, UTIL_ArgTakeValues(&a.argc, a.argv(), "-o", "--out", values.data(), c.n));
        Texts got;
        for (char *v : values)
            got.emplace_back(v ? v : "<null>");
        EXPECT_EQ(c.values, got);
        EXPECT_EQ(c.left, a.Left());
    }

    // Within a range, a value past the range end is missing, and the end
    // follows the entries removed.
    Argv r{"prog", "-o", "a", "-o", "b", "c"};
    // Taking "-o a" moves the end from 4 to 2, which leaves "b" at index 2 outside the range: the
    // second call nulls `v` and removes nothing.
    int end = 4;
    char *v = nullptr;
    EXPECT_EQ(1, UTIL_ArgTakeValuesInRange(&r.argc, r.argv(), 1, &end, "-o", nullptr, &v, 1));
    EXPECT_STREQ("a", v);
    EXPECT_EQ(2, end);
    EXPECT_EQ(-9, UTIL_ArgTakeValuesInRange(&r.argc, r.argv(), 1, &end, "-o", nullptr, &v, 1));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ((Texts{"prog", "-o", "b", "c"}), r.Left());
}

TEST(UtilArgs, CountAndNthOption)
{
    // The entry at index 0 counts as well when it starts with a dash, and options are numbered
    // from 0.
    Argv a{"-prog", "x", "-a", "y", "--b"};
    EXPECT_EQ(3, UTIL_ArgCountOptions(&a.argc, a.argv()));
    EXPECT_STREQ("-prog", UTIL_ArgNthOption(&a.argc, a.argv(), 0));
    EXPECT_STREQ("--b", UTIL_ArgNthOption(&a.argc, a.argv(), 2));
    EXPECT_EQ(nullptr, UTIL_ArgNthOption(&a.argc, a.argv(), 3));
}
