/*
 * Checks how a refresher and its observers stay linked, and how two lists of named settings store
 * and look up their entries. An observer joins the refresher it is built with and leaves it when
 * destroyed or attached elsewhere, while a refresher being destroyed clears the link in its
 * observers, so either may go first. Counter is the observer used here and counts the calls it
 * gets. The steps within a test build on each other, so its counts are running totals.
 */
#include <gtest/gtest.h>

#include "core/refresh.h"
#include "core/twkex.h"

namespace {

class Counter : public Refreshable {
public:
    explicit Counter(RefresherBase* r) : Refreshable(r) {}
    void Refresh() override { ++refreshes; }
    void Notify() override { ++notifies; }
    int refreshes = 0;
    int notifies = 0;
};

} // namespace

TEST(RefresherBase, RegistrationHoldAndDetach)
{
    RefresherBase hub;
    Counter a(&hub);
    // The constructor has already registered this observer, so this is its second time.
    hub.Register(&a);
    EXPECT_EQ(1, hub.GetObserverCount()) << "the same observer is kept once";
    hub.RefreshAll();
    EXPECT_EQ(1, a.refreshes);

    // Holds are counted: two on and one off leave one in force, and RefreshAll reaches nobody.
    hub.Hold(true);
    hub.Hold(true);
    hub.Hold(false);
    hub.RefreshAll();
    hub.NotifyAll();
    EXPECT_EQ(1, a.refreshes) << "still held";
    EXPECT_EQ(1, a.notifies) << "notify ignores the hold";
    // One hold is left and three are released. The count stops at 0; if it went below, a later
    // Hold(true) would have no effect.
    hub.Hold(false);
    hub.Hold(false);
    hub.Hold(false);
    EXPECT_EQ(0, hub.GetHoldCount());
    // The total goes from 1 to 2 by this call alone, so the refresh asked for during the hold was
    // dropped, not saved up.
    hub.RefreshAll();
    EXPECT_EQ(2, a.refreshes);

    {
        Counter b(&hub);
        EXPECT_EQ(2, hub.GetObserverCount());
    }
    EXPECT_EQ(1, hub.GetObserverCount()) << "a destroyed observer unregistered itself";
    hub.RefreshAll();
    EXPECT_EQ(3, a.refreshes);

    RefresherBase other;
    // Joining another refresher leaves the first, so an observer belongs to one at a time.
    a.Attach(&other);
    EXPECT_EQ(0, hub.GetObserverCount());
    EXPECT_EQ(&other, a.GetRefresher());
}

TEST(RefresherBase, DestroyedRefresherDetachesItsObservers)
{
    auto* hub = new RefresherBase;
    Counter a(hub);
    Counter b(hub);
    hub->DetachAll();
    EXPECT_EQ(nullptr, a.GetRefresher());
    // Both are attached again so that the delete below meets live links.
    a.Attach(hub);
    b.Attach(hub);
    delete hub;
    EXPECT_EQ(nullptr, a.GetRefresher());
    EXPECT_EQ(nullptr, b.GetRefresher());
    // a and b are destroyed after the hub: their Detach must not touch it.
}

TEST(RefreshDirList, PropertiesAndValues)
{
    RefreshDirList dirs;
    KPList<KPString> values;
    values.append("a");
    values.append("bb");
    values.append("cc");
    // The first of the values, "a", becomes the current one. A null description or path reads back
    // as empty text.
    dirs.AddProperty("Mode", nullptr, "/data", &values, true);
    dirs.AddProperty("Plain", "desc", nullptr, nullptr, false);

    EXPECT_EQ(2, dirs.GetPropertyCount());
    EXPECT_STREQ("a", dirs.GetValue("Mode").c_str());
    EXPECT_STREQ("", dirs.GetDescription("Mode").c_str());
    EXPECT_STREQ("", dirs.GetPathAt(1).c_str());
    // "bb" and "cc" are equally long, and the earlier one wins.
    EXPECT_STREQ("bb", dirs.GetLongestValue("Mode").c_str());
    EXPECT_STREQ("a,bb,cc", dirs.GetValuesCsv(0).c_str());
    EXPECT_TRUE(dirs.HasValueLists());
    EXPECT_TRUE(dirs.IsListProperty(0));
    EXPECT_FALSE(dirs.IsListProperty(5));
    EXPECT_EQ(nullptr, dirs.FindProperty("mode")) << "names compare exactly";

    dirs.SetValue("Mode", "cc");
    EXPECT_STREQ("cc", dirs.GetValueTextAt(0).c_str());
    try {
        // A property with a list takes no value from outside it, and a refused one leaves the
        // current value as it was.
        dirs.SetValue(0, "dd");
        ADD_FAILURE();
    } catch (TWKEx& e) {
        EXPECT_STREQ("RefreshDirList: Unable to set property <dd>", e.GetText());
    }
    EXPECT_STREQ("cc", dirs.GetValue("Mode").c_str());
    dirs.SelectValueN("Mode", 1);
    EXPECT_STREQ("bb", dirs.GetValue("Mode").c_str());
    dirs.SetValue("Absent", "x"); // left alone, no throw

    try {
        // The three values have the indexes 0 to 2, so 3 is the first one out of range.
        dirs.GetValueN(0, 3);
        ADD_FAILURE();
    } catch (TWKEx& e) {
        EXPECT_STREQ("KPList: operator[] - invalid index", e.GetText());
    }
    // Plain exists but has no list of values, which throws; an unknown name just gives empty text.
    EXPECT_THROW(dirs.GetLongestValue("Plain"), TWKEx);
    EXPECT_STREQ("", dirs.GetLongestValue("Absent").c_str());

    // This gives Plain its first value, which also becomes the current one.
    dirs.AddValue(1, "first");
    EXPECT_STREQ("first", dirs.GetValue("Plain").c_str());
    EXPECT_EQ(1, dirs.GetValueCount("Plain"));

    dirs.AddToPathList(1, "/x");
    dirs.AddToPathList(1, "/y");
    ASSERT_NE(nullptr, dirs.GetPathList(1));
    EXPECT_EQ(2, dirs.GetPathList(1)->count());
    // Clearing empties the path list but keeps it, so the pointer is still valid. Null means there
    // is no such property.
    dirs.ClearPathList(1);
    EXPECT_EQ(0, dirs.GetPathList(1)->count());
    EXPECT_EQ(nullptr, dirs.GetPathList(2));
}

TEST(AddressFieldList, IncludeChoices)
{
    AddressFieldList list;
    list.Add("Name", nullptr, true);
    list.Add("Town", "Post town", false);
    EXPECT_STREQ("Yes,No", AddressFieldList::GetIncludedChoices().c_str());
    EXPECT_STREQ("Yes", list.GetIncludedText(0).c_str());
    EXPECT_STREQ("", list.GetText(0).c_str());
    list.SetIncluded(1, "Yes");
    EXPECT_TRUE(list.IsIncluded("Town"));
    // The text has to be exactly "Yes". Lower case counts as no and takes away the flag set just
    // before.
    list.SetIncluded(1, "yes");
    EXPECT_FALSE(list.IsIncluded("Town"));
    list.MarkUsed(1);
    EXPECT_TRUE(list.IsUsed(1));
    EXPECT_FALSE(list.IsUsed(0));
    // An index out of range is ignored when setting and reads back as false or as empty text.
    list.MarkUsed(7);
    EXPECT_FALSE(list.IsUsed(7));
    EXPECT_STREQ("", list.GetName(7).c_str());
    list.Clear();
    EXPECT_EQ(0, list.GetCount());
}
