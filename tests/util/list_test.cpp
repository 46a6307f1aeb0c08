#include "util/list.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Small integers carried in the data pointers.
void *I(intptr_t v) { return reinterpret_cast<void *>(v); }

int CompareInt(const void *a, const void *b)
{
    intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

LIST_Node *Ints(std::initializer_list<intptr_t> values)
{
    LIST_Node *head = nullptr;
    for (intptr_t v : values)
        head = LIST_Append(head, I(v));
    return head;
}

// The list read forwards, checking the back links on the way.
std::vector<intptr_t> Values(LIST_Node *head)
{
    std::vector<intptr_t> out;
    LIST_Node *prev = nullptr;
    for (LIST_Node *n = head; n != nullptr; prev = n, n = n->next) {
        EXPECT_EQ(prev, n->prev);
        out.push_back(reinterpret_cast<intptr_t>(n->data));
    }
    return out;
}

std::vector<std::string> Texts(LIST_Node *head)
{
    std::vector<std::string> out;
    for (LIST_Node *n = head; n != nullptr; n = n->next)
        out.emplace_back(static_cast<const char *>(n->data));
    return out;
}

using V = std::vector<intptr_t>;
using T = std::vector<std::string>;

}  // namespace

TEST(List, InsertPositions)
{
    LIST_Node *l = Ints({2, 4});
    l = LIST_Prepend(l, I(1));
    l = LIST_InsertAt(l, 2, I(3));
    EXPECT_EQ((V{1, 2, 3, 4}), Values(l));
    EXPECT_EQ(nullptr, LIST_InsertAt(l, 4, I(9)));  // past the end
    l = LIST_InsertAt(l, 0, I(0));
    l = LIST_InsertBefore(l, l, I(-1));
    l = LIST_InsertAfter(l, LIST_Last(l), I(5));
    l = LIST_InsertAfter(l, nullptr, I(6));
    l = LIST_InsertBefore(l, LIST_Nth(l, 2), I(99));
    EXPECT_EQ((V{-1, 0, 99, 1, 2, 3, 4, 5, 6}), Values(l));
    EXPECT_EQ(9, LIST_Count(l));
    EXPECT_EQ(nullptr, LIST_Nth(l, 9));

    l = LIST_Reverse(l);
    EXPECT_EQ((V{6, 5, 4, 3, 2, 1, 99, 0, -1}), Values(l));

    l = LIST_Remove(l, l);                       // the head
    l = LIST_Remove(l, LIST_FindData(l, I(99)));
    LIST_Node *last = LIST_Last(l);
    l = LIST_Unlink(l, last);
    free(last);
    EXPECT_EQ((V{5, 4, 3, 2, 1, 0}), Values(l));
    EXPECT_EQ(nullptr, LIST_FindData(l, I(42)));
    EXPECT_EQ(nullptr, LIST_Free(l));
    EXPECT_EQ(0, LIST_Count(nullptr));
}

TEST(List, InsertSorted)
{
    LIST_Node *l = Ints({1, 3});
    int inserted = -1;
    l = LIST_InsertSorted(l, I(2), 1, &inserted, CompareInt);
    EXPECT_EQ(1, inserted);
    EXPECT_EQ((V{1, 2, 3}), Values(l));
    LIST_Node *oldThree = LIST_Nth(l, 2);
    l = LIST_InsertSorted(l, I(3), 1, &inserted, CompareInt);
    EXPECT_EQ(0, inserted);
    EXPECT_EQ((V{1, 2, 3}), Values(l));
    l = LIST_InsertSorted(l, I(3), 0, &inserted, CompareInt);
    EXPECT_EQ(1, inserted);
    EXPECT_EQ((V{1, 2, 3, 3}), Values(l));
    EXPECT_EQ(oldThree, LIST_Nth(l, 3));  // the new 3 went before the old one
    l = LIST_InsertSorted(l, I(0), 0, &inserted, CompareInt);
    l = LIST_InsertSorted(l, I(7), 0, &inserted, CompareInt);
    EXPECT_EQ((V{0, 1, 2, 3, 3, 7}), Values(l));
    LIST_Free(l);
}

TEST(List, SplitJoinAndTexts)
{
    LIST_Node *l = LIST_Split("a,,b,", ',');
    EXPECT_EQ((T{"a", "", "b", ""}), Texts(l));
    char *joined = LIST_Join(l, ';');
    EXPECT_STREQ("a;;b;", joined);
    free(joined);
    LIST_FreeWithData(l);

    l = LIST_SplitTrimmed(" a , ,b ", ',');
    EXPECT_EQ((T{"a", "b"}), Texts(l));
    LIST_FreeWithData(l);
    EXPECT_EQ(nullptr, LIST_Split(nullptr, ','));
    l = LIST_Split("", ',');
    EXPECT_EQ((T{""}), Texts(l));
    LIST_FreeWithData(l);

    l = LIST_Split("a b c", ' ');
    joined = LIST_Join(l, 0);
    EXPECT_STREQ("abc", joined);
    free(joined);
    l = LIST_InsertBetween(l, "+");
    EXPECT_EQ((T{"a", "+", "b", "+", "c"}), Texts(l));
    EXPECT_EQ(LIST_Nth(l, 2), LIST_FindText(l, "B", 1));
    EXPECT_EQ(nullptr, LIST_FindText(l, "B", 0));
    l = LIST_RemoveWithData(l, LIST_FindText(l, "a", 0));
    EXPECT_EQ((T{"+", "b", "+", "c"}), Texts(l));
    LIST_FreeWithData(l);

    char *empty = LIST_Join(nullptr, ',');
    EXPECT_STREQ("", empty);
    free(empty);
}

TEST(List, SetOperations)
{
    LIST_Node *a = Ints({5, 1, 3, 1});
    LIST_Node *b = Ints({4, 3, 5});
    struct Case {
        const char *name;
        LIST_Node *(*op)(LIST_Node *, LIST_Node *, int, LIST_Compare);
        int sorted;
        V expected;
    };
    const Case cases[] = {
        {"intersection", LIST_Intersection, 0, {5, 3}},
        {"intersection sorted", LIST_Intersection, 1, {3, 5}},
        {"difference", LIST_Difference, 0, {1, 1, 4}},
        {"difference sorted", LIST_Difference, 1, {1, 1, 4}},
        {"union", LIST_Union, 0, {1, 3, 5, 4, 3, 5}},
        {"union sorted", LIST_Union, 1, {1, 3, 4, 5}},
        {"concat", LIST_Concat, 0, {5, 1, 3, 1, 4, 3, 5}},
        {"concat sorted", LIST_Concat, 1, {1, 1, 3, 3, 4, 5, 5}},
    };
    for (const Case &c : cases) {
        LIST_Node *r = c.op(a, b, c.sorted, CompareInt);
        EXPECT_EQ(c.expected, Values(r)) << c.name;
        LIST_Free(r);
    }
    LIST_Node *copy = LIST_Copy(a, nullptr);
    EXPECT_EQ((V{5, 1, 3, 1}), Values(copy));
    LIST_Free(copy);
    copy = LIST_Copy(a, CompareInt);
    EXPECT_EQ((V{1, 1, 3, 5}), Values(copy));
    copy = LIST_AppendAll(copy, b);
    EXPECT_EQ((V{1, 1, 3, 5, 4, 3, 5}), Values(copy));
    EXPECT_EQ(3, LIST_Count(b));
    std::vector<LIST_Node *> nodes;
    for (LIST_Node *n = copy; n != nullptr; n = n->next)
        nodes.push_back(n);
    EXPECT_EQ(nullptr, LIST_UnlinkAll(copy));
    for (LIST_Node *n : nodes) {
        EXPECT_EQ(nullptr, n->prev);
        EXPECT_EQ(nullptr, n->next);
        free(n);
    }
    LIST_Free(a);
    LIST_Free(b);
}
