/*
 * Tests the linked list, its iterator, the checked array and the pair type. Most of the weight
 * lies on the contract between list and iterator: while an iterator exists, the list refuses
 * changes that could remove or shift elements under it, and removal goes through the iterator
 * instead. Refusals are exceptions compared by their full text, after which the contents are
 * checked to be intact.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kplist.h"
#include "core/kpstring.h"
#include "core/twkex.h"
#include "tests/core/testutil.h"

namespace {

// Walks by index and creates no iterator, so it can be called while a test holds one without
// adding to the iterators the list counts.
std::vector<int> items(const KPList<int>& l)
{
    std::vector<int> out;
    for (int i = 0; i < l.count(); ++i)
        out.push_back(l[i]);
    return out;
}

KPList<int> listOf(std::initializer_list<int> v)
{
    KPList<int> l;
    for (int x : v)
        l.append(x);
    return l;
}

} // namespace

TEST(KPList, InsertRemoveAndIndexRules)
{
    KPList<int> l = listOf({1, 2, 3});
    // The first argument is the index, the second the value. Index 4 equals the count and appends,
    // and index 9 lies beyond the end and appends too. Finally 9 goes in at index 2, which gives
    // 0, 1, 9, 2, 3, 4, 5.
    l.insert(0, 0);
    l.insert(4, 4);
    l.insert(9, 5);
    l.insert(2, 9);
    EXPECT_EQ((std::vector<int>{0, 1, 9, 2, 3, 4, 5}), items(l));
    l.remove(2);
    l.remove(0);
    l.remove(l.count() - 1);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), items(l));
    l.prepend(7);
    l.remove_head();
    l.remove_tail();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), items(l));

    KPList<int> one = listOf({1});
    KPList<int> empty;
    struct Case {
        std::string text;
        const char* expect;
    };
    // The calls run while the table is being built, so the lists must already be in their final
    // state here.
    const Case cases[] = {
        {raisedText([&] { l[-1]; }), "KPList: operator[] - invalid index"},
        {raisedText([&] { l[3]; }), "KPList: operator[] - invalid index"},
        {raisedText([&] { empty[0]; }), "KPList: operator[] - invalid index"},
        {raisedText([&] { empty.remove(0); }), "KPList: remove() - list is empty"},
        {raisedText([&] { one.remove(1); }), "KPList: remove() - index out of bounds"},
        {raisedText([&] { one.remove(-1); }), "KPList: remove() - index out of bounds"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, c.text);
    // Unlike remove(0), taking the head or tail of an empty list does nothing.
    empty.remove_head();
    empty.remove_tail();
    EXPECT_EQ(0, empty.count());
}

TEST(KPList, IteratorGuardsTheList)
{
    KPList<int> l = listOf({1, 2, 3});
    {
        // Stands on the head, 1, from the start. Its block sets how long the list is guarded, so
        // the changes after the block are allowed again.
        KPIterator<int> it(l);
        EXPECT_EQ("KPList: clear() - cannot clear, iterators present", raisedText([&] { l.clear(); }));
        EXPECT_EQ("KPList: insert() - cannot insert, iterators present", raisedText([&] { l.insert(1, 5); }));
        EXPECT_EQ("KPList: remove() - cannot remove, iterators present", raisedText([&] { l.remove(0); }));
        EXPECT_EQ("KPList: remove_head() - cannot remove element, iterators present",
                  raisedText([&] { l.remove_head(); }));
        EXPECT_EQ("KPList: remove_tail() - cannot remove element, iterators present",
                  raisedText([&] { l.remove_tail(); }));
        KPList<int> other = listOf({8});
        EXPECT_EQ("KPList: operator=() - cannot reassign, iterators present",
                  raisedText([&] { l = other; }));
        KPList<int>& self = l;
        l = self; // self-assignment does nothing, even with an iterator
        // Adding at either end is allowed with an iterator present, and the iterator keeps its
        // place on 1 although 0 now comes before it.
        l.append(4);
        l.prepend(0);
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), items(l)) << "refusals left the list intact";

        it.remove_current(); // stands on 1: head at construction
        EXPECT_EQ("KPIterator: remove_current() - current element has already been removed",
                  raisedText([&] { it.remove_current(); }));
        // After a removal the iterator still knows its place: one step leads from the removed 1 to
        // 2, skipping nothing.
        ++it;
        EXPECT_EQ(2, it.current());
        {
            // A second iterator could be standing on the element, so removal is refused until this
            // block ends.
            KPIterator<int> second(l);
            EXPECT_EQ("KPIterator: remove_current() - cannot remove element, more than one iterator",
                      raisedText([&] { it.remove_current(); }));
        }
        it.remove_current();
        ++it;
        EXPECT_EQ(3, it.current());
        ++it;
        it.remove_current(); // the tail
        // The removed tail has no successor, so this step takes the iterator to the end, where it
        // tests false.
        ++it;
        EXPECT_FALSE(it);
        EXPECT_EQ("KPIterator: current() - no current element", raisedText([&] { it.current(); }));
        EXPECT_EQ("KPIterator: operator++() - no next element", raisedText([&] { ++it; }));
        EXPECT_EQ("KPIterator: remove_current() - no current element",
                  raisedText([&] { it.remove_current(); }));
    }
    // From 0, 1, 2, 3, 4 the iterator removed 1, 2 and 4.
    EXPECT_EQ((std::vector<int>{0, 3}), items(l));
    l.append(5);
    EXPECT_EQ((std::vector<int>{0, 3, 5}), items(l)) << "links stay consistent after iterator removals";
    l.clear();
    EXPECT_EQ(0, l.count());
}

TEST(KPList, DestroyingWithAnIteratorThrows)
{
    // The iterator is built in raw storage and abandoned: it must not touch
    // the list after the list's refused destruction.
    alignas(KPIterator<int>) unsigned char itStore[sizeof(KPIterator<int>)];
    std::string text = raisedText([&] {
        KPList<int> l; // empty, so the refused destruction leaks nothing
        // Placement new means no destructor runs for the iterator, so the list still counts it
        // when the lambda ends and its own destructor throws.
        new (itStore) KPIterator<int>(l);
    });
    EXPECT_EQ("KPList: ~KPList() - cannot destroy, iterators present", text);
}

TEST(KPList, CopiesAreDeepButPointersAreNotOwned)
{
    auto shared = std::make_shared<int>(42);
    {
        KPList<std::shared_ptr<int>*> ptrs;
        std::shared_ptr<int>* p = &shared;
        ptrs.append(p);
        // Clearing, and later destroying, a list of pointers must leave the targets alone. This
        // one is a local variable, which must not be deleted.
        ptrs.clear();
        ptrs.append(p);
    }
    EXPECT_EQ(42, *shared);

    KPList<KPString> a;
    a.append("x");
    KPList<KPString> b(a);
    // Writing to the copy shows that it has elements of its own.
    b[0] = "y";
    EXPECT_STREQ("x", a[0].c_str());
    EXPECT_STREQ("y", b[0].c_str());
}

TEST(KPArray, SizeAndIndexChecks)
{
    EXPECT_EQ("KPArray: KPArray() - size of KPArray must be non-negative",
              raisedText([] { KPArray<int> a(-1); }));
    // Size 0 is allowed, but then no index is valid.
    KPArray<int> none(0);
    EXPECT_EQ("KPArray: operator[] - invalid index", raisedText([&] { none[0]; }));
    KPArray<bool> flags(3);
    flags.fill(true);
    EXPECT_TRUE(flags[2]);
    EXPECT_EQ("KPArray: operator[] - invalid index", raisedText([&] { flags[3]; }));
    EXPECT_EQ("KPArray: operator[] - invalid index", raisedText([&] { flags[-1]; }));

    KPTuple<int, int> t(3, 4);
    KPTuple<int, int> u(t);
    EXPECT_EQ(3, u.first());
    EXPECT_EQ(4, u.second());
}
