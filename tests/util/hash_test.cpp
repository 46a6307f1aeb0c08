#include "util/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

int Add(HASH_Table *t, const std::string &key, const std::string &value)
{
    return HASH_Add(t, key.data(), static_cast<int>(key.size()), value.data(),
                    static_cast<int>(value.size()));
}

std::string Lookup(HASH_Table *t, const std::string &key)
{
    const char *v = static_cast<const char *>(HASH_Lookup(t, key.data(), static_cast<int>(key.size()), nullptr));
    return v ? std::string(v, static_cast<size_t>(HASH_ValueLength(t, key.data(), static_cast<int>(key.size()))))
             : "<absent>";
}

}  // namespace

TEST(Hash, VersionText)
{
    char buf[8];
    EXPECT_STREQ("HashTable 1.0.3", HASH_Version(buf, sizeof buf));
    EXPECT_STREQ("HashTab", buf);
    EXPECT_STREQ("HashTable 1.0.3", HASH_Version(nullptr, 0));
}

TEST(Hash, ResultCodes)
{
    HASH_Table *t = HASH_Create(0, 0);
    ASSERT_NE(nullptr, t);
    struct Case { const char *key; int keyLen; const char *value; int valueLen; int result; };
    const Case cases[] = {
        {"AB1 2CD", 7, "route 7", 7, 0},
        {"AB1 2CD", 7, "again", 5, HASH_EXISTS},
        {"ab1 2cd", 7, "lower", 5, 0},          // case matters here
        {nullptr, 3, "v", 1, HASH_BADARG},
        {"k", 1, nullptr, 1, HASH_BADARG},
        {"k", 0, "v", 1, HASH_BADARG},
        {"k", 1, "v", 0, HASH_BADARG},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, HASH_Add(t, c.key, c.keyLen, c.value, c.valueLen)) << (c.key ? c.key : "null");
    EXPECT_EQ("route 7", Lookup(t, "AB1 2CD"));
    EXPECT_EQ("lower", Lookup(t, "ab1 2cd"));
    EXPECT_EQ(0, HASH_Remove(t, "AB1 2CD", 7));
    EXPECT_EQ(HASH_NOTFOUND, HASH_Remove(t, "AB1 2CD", 7));
    EXPECT_EQ("<absent>", Lookup(t, "AB1 2CD"));
    EXPECT_EQ(0, HASH_ValueLength(t, "AB1 2CD", 7));
    EXPECT_EQ(HASH_BADARG, HASH_Add(nullptr, "k", 1, "v", 1));
    HASH_Destroy(t);
    HASH_Destroy(nullptr);
}

TEST(Hash, IgnoreCaseAndCopies)
{
    HASH_Table *t = HASH_Create(7, 1);
    std::string key = "Abc", value = "xyz";
    EXPECT_EQ(0, Add(t, key, value));
    key[0] = 'Q';  // the table keeps its own copies
    value[0] = 'Q';
    EXPECT_EQ(HASH_EXISTS, Add(t, "ABC", "other"));
    EXPECT_EQ("xyz", Lookup(t, "abc"));
    const char *stored = static_cast<const char *>(HASH_FindKey(t, "aBC", 3));
    ASSERT_NE(nullptr, stored);
    EXPECT_STREQ("Abc", stored);  // stored with a terminating NUL
    char buf[4] = {};
    HASH_Lookup(t, "ABC", 3, buf);
    EXPECT_STREQ("xyz", buf);
    HASH_Destroy(t);
}

TEST(Hash, LongKeysSharingTheirHashedPrefix)
{
    // Only the first ten bytes choose the bucket; length and bytes tell
    // the keys apart.
    HASH_Table *t = HASH_Create(1, 0);
    const std::string keys[] = {"0123456789", "0123456789A", "0123456789B", "0123456789AB"};
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(0, Add(t, keys[i], std::to_string(i)));  // also grows past 4 entries
    ASSERT_EQ(0, Add(t, "x", "4"));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::to_string(i), Lookup(t, keys[i]));
    EXPECT_EQ("<absent>", Lookup(t, "0123456789C"));
    HASH_Destroy(t);
}

TEST(Hash, IterationAndBorrowedKeys)
{
    HASH_Table *t = HASH_Create(13, 0);
    static const char k1[] = "north", k2[] = "south", v1[] = "N", v2[] = "S";
    ASSERT_EQ(0, HASH_AddBorrowed(t, k1, 5, v1, 1));
    ASSERT_EQ(0, HASH_AddBorrowed(t, k2, 5, v2, 1));
    ASSERT_EQ(0, Add(t, "east", "E"));
    std::map<std::string, std::string> seen;
    const void *key;
    void *value;
    int keyLen, valueLen;
    for (int more = HASH_First(t, &key, &keyLen, &value, &valueLen); more;
         more = HASH_Next(t, &key, &keyLen, &value, &valueLen))
        seen[std::string(static_cast<const char *>(key), static_cast<size_t>(keyLen))] =
            std::string(static_cast<const char *>(value), static_cast<size_t>(valueLen));
    EXPECT_EQ((std::map<std::string, std::string>{{"east", "E"}, {"north", "N"}, {"south", "S"}}), seen);
    EXPECT_EQ(0, HASH_Next(t, nullptr, nullptr, nullptr, nullptr));

    EXPECT_EQ(k2, HASH_FindKey(t, "south", 5));  // borrowed: the caller's own pointer
    EXPECT_EQ(1, HASH_FindStoredKey(t, k2, &key, &keyLen));
    EXPECT_EQ(k2, key);
    EXPECT_EQ(5, keyLen);
    char buf[8] = {};
    EXPECT_EQ(k1, HASH_CopyStoredKey(t, k1, buf));
    EXPECT_STREQ("north", buf);
    EXPECT_EQ(5, HASH_StoredKeyLength(t, k1));
    static const char other[] = "north";
    EXPECT_EQ(0, HASH_StoredKeyLength(t, other));  // equal text, other pointer
    EXPECT_EQ(0, HASH_FindStoredKey(t, other, &key, &keyLen));
    EXPECT_EQ(nullptr, HASH_CopyStoredKey(t, other, nullptr));
    EXPECT_EQ(0, HASH_Remove(t, "north", 5));
    HASH_Destroy(t);
}
