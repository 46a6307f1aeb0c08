// The field map: its fields from the loaded services, the passage of records
// through the services, and the mailing segment.
#include "tests/app/setup_fixture.h"

#include "core/convert.h"
#include "tests/core/testutil.h"

namespace {

const char kPeople[] = "Name,Postcode,Town\r\nAnn,ZZ1 1AA,Leeds\r\nBob,AA1 1AA,York\r\n";

} // namespace

class PSMapTest : public SetupModelTest {
protected:
    // Services 0 and 2 selected, 0 the main one, in the run mode, started
    // afresh; the map's "Name" and "Postcode" read from a table of people.
    DAT* MapPeople(PSMap& map, int runMode)
    {
        store.setBITS(0, false);
        store.setMain(0);
        store.setBITS(2, false);
        store.setRunMode(runMode);
        for (int i = 0; i < store.getNumLLPS(); ++i)
            store.getLLPS(i)->ReInit();
        map.RefreshFields();
        DAT* in = OpenInput(File("in.txt", kPeople));
        map.Map(in, in->FindField(1, "Name"), "Name");
        map.Map(in, in->FindField(1, "Postcode"), "Postcode");
        return in;
    }
};

// The first service fixes the order; a later service's new field goes in at
// its own index; names shared by services give one entry. Fields the
// selected services lack stay, mapping and all, but cannot be mapped; "ID"
// always can.
TEST_F(PSMapTest, SidesComeFromEveryServiceAndFollowTheSelection)
{
    PSMap map(store, params);
    map.RefreshFields();
    EXPECT_EQ(Targets(&map, 0), (std::vector<std::string>{"Name", "Address 1", "Postcode", "Town"}));
    EXPECT_EQ(Targets(&map, 1), (std::vector<std::string>{"ID", "Key", "Sort Key", "Tray", "Bag"}));
    EXPECT_EQ(Targets(&map, 0, true), (std::vector<std::string>{"Name", "Postcode", "Town"}));
    EXPECT_EQ(Targets(&map, 1, true), (std::vector<std::string>{"ID", "Sort Key", "Bag"}));
    EXPECT_TRUE(map.FindField(0, "Name")->IsOptional());
    EXPECT_FALSE(map.FindField(0, "Postcode")->IsOptional());
    EXPECT_EQ(map.FindField(1, "Sort Key")->GetLength(), 10);
    EXPECT_EQ(map.FindField(1, "ID")->GetLength(), 8);

    DAT* in = OpenInput(File("in.txt", kPeople));
    map.Map(in, in->FindField(1, "Town"), "Town");
    Field* oldTown = map.FindField(0, "Town");

    store.setBITS(0, false);
    store.setMain(1);
    map.RefreshFields();
    EXPECT_EQ(Targets(&map, 0, true), (std::vector<std::string>{"Name", "Address 1", "Postcode"}));
    EXPECT_EQ(Targets(&map, 1, true), (std::vector<std::string>{"ID", "Sort Key", "Tray"}));
    EXPECT_EQ(SourceOf(&map, "Town"), "Town");
    EXPECT_EQ(map.FindField(1, "Sort Key")->GetLength(), 12);
    // The refresh put a new field object in place; the old one still lives.
    EXPECT_NE(map.FindField(0, "Town"), oldTown);
    EXPECT_EQ(oldTown->GetName(), "Town");
}

// Records go to the main service alone, or in a normal run with several
// selected to every one of them; the output values are the main service's,
// "ID" first, found whatever the case of the name, by name or by the place
// found once for it, whichever service gave the record. The values taken
// by a plan where the record was read go the same way.
TEST_F(PSMapTest, RecordsPassThroughTheServicesAndComeBackSorted)
{
    struct Case {
        int runMode;
        bool secondFed;
        bool planned;
    } cases[] = {{0, true, false}, {1, false, false}, {0, true, true}, {1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runMode);
        SCOPED_TRACE(c.planned ? "planned" : "read by the map");
        PSMap map(store, params);
        DAT* in = MapPeople(map, c.runMode);
        InputValuePlan plan;
        ASSERT_TRUE(map.PlanInputValues(*in, plan));
        for (long n = 1; n <= 2; ++n) {
            in->Goto(DAT::GOTO_RECORD, n);
            if (c.planned) {
                RecordValues values;
                plan.Take(values);
                map.PassRecordValues(n, 100 + n, plan, values);
            } else {
                map.PassRecord(n, 100 + n);
            }
        }
        map.SortServices();

        const char* names[] = {"id", "Sort Key", "Bag", "Tray", "Key", "Nothing"};
        std::vector<int> slots;
        for (const char* name : names)
            slots.push_back(map.FindValueSlot(1, name));
        auto sameByPlace = [&] {
            for (size_t i = 0; i < slots.size(); ++i) {
                const char* byName = map.GetValue(1, names[i], 0);
                const char* byPlace = map.GetValueAtSlot(1, slots[i]);
                EXPECT_EQ(std::string(byPlace ? byPlace : "<null>"), std::string(byName ? byName : "<null>"))
                    << names[i];
            }
        };
        long record = 0;
        uint32_t user = 0;
        ASSERT_TRUE(map.FetchSortedRecord(record, user, true));
        sameByPlace();
        EXPECT_EQ(record, 2);
        EXPECT_EQ(user, 102u);
        ASSERT_EQ(map.GetOutputValues().count(), 3);
        EXPECT_EQ(map.GetOutputValues()[0].name, "ID");
        EXPECT_STREQ(map.GetValue(1, "id", 0), "2");
        EXPECT_STREQ(map.GetValue(1, "Sort Key", 0), "AA1 1AA");
        EXPECT_STREQ(map.GetValue(1, "Bag", 0), "B1");
        EXPECT_EQ(map.GetValue(1, "Tray", 0), nullptr);
        ASSERT_TRUE(map.FetchSortedRecord(record, user, false));
        EXPECT_EQ(record, 1);
        sameByPlace();
        EXPECT_FALSE(map.FetchSortedRecord(record, user, false));

        // The chained pass reads the second service on its own.
        EXPECT_EQ(map.FetchFromService(1, record, user, true), c.secondFed);
        if (c.secondFed) {
            EXPECT_STREQ(map.GetValue(1, "Tray", 0), "T1");
            sameByPlace();
        }
    }
}

// The write step holds each fetched record in a place of its own; the
// fetched record's values are still there for a reader while places are
// held, for a copy of the map, and once they are let go.
TEST_F(PSMapTest, HeldRecordsKeepTheValuesEachFetchGave)
{
    const char* names[] = {"id", "Sort Key", "Bag", "Tray"};
    auto feed = [&](PSMap& map) {
        DAT* in = MapPeople(map, 1);
        for (long n = 1; n <= 2; ++n) {
            in->Goto(DAT::GOTO_RECORD, n);
            map.PassRecord(n, 100 + n);
        }
        map.SortServices();
    };
    auto values = [&](PSMap& map) {
        std::vector<std::string> read;
        for (const char* name : names) {
            const char* byName = map.GetValue(1, name, 0);
            const char* byPlace = map.GetValueAtSlot(1, map.FindValueSlot(1, name));
            read.push_back(std::string(byName ? byName : "<null>") + "|" + (byPlace ? byPlace : "<null>"));
        }
        return read;
    };
    long record = 0;
    uint32_t user = 0;
    // What a reader of each fetch sees with nothing held.
    std::vector<std::vector<std::string>> expected;
    {
        PSMap map(store, params);
        feed(map);
        for (bool first = true; map.FetchSortedRecord(record, user, first); first = false)
            expected.push_back(values(map));
    }
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[0][1], "AA1 1AA|AA1 1AA");

    PSMap map(store, params);
    feed(map);
    map.HoldRecords(2);
    for (size_t place = 0; place < 2; ++place) {
        ASSERT_TRUE(map.FetchSortedRecord(record, user, place == 0));
        map.HoldFetched(place);
    }
    for (size_t place : {1, 0}) {
        map.ReadHeld(place);
        EXPECT_EQ(values(map), expected[place]);
    }
    PSMap copy(map);
    EXPECT_EQ(copy.GetValue(1, "Sort Key", 0), expected[1][1].substr(0, expected[1][1].find('|')));
    map.ReleaseHeld();
    EXPECT_EQ(values(map), expected[1]);
}

// The values handed over are read by the places of their fields, which are
// found again when the input table changes between records: here it is
// opened on another file, whose new first field moves every other one.
TEST_F(PSMapTest, ValuesFollowTheInputTableWhenItsFieldsChange)
{
    store.setBITS(0, false);
    store.setMain(0);
    store.setRunMode(1);
    store.getLLPS(0)->ReInit();
    PSMap map(store, params);
    map.RefreshFields();
    DAT* in = OpenInput(File("in.txt", kPeople));
    map.Map(in, in->FindField(1, "Postcode"), "Postcode");
    in->Goto(DAT::GOTO_RECORD, 1);
    map.PassRecord(1, 0);
    OpenInputOn(in, File("wider.txt", "Alpha,Name,Postcode,Town\r\n-,Cy,MM1 1AA,Hull\r\n"));
    in->Goto(DAT::GOTO_RECORD, 1);
    map.PassRecord(2, 0);
    map.SortServices();
    long record = 0;
    uint32_t user = 0;
    ASSERT_TRUE(map.FetchSortedRecord(record, user, true));
    EXPECT_EQ(record, 2);
    EXPECT_STREQ(map.GetValue(1, "Sort Key", 0), "MM1 1AA");
    ASSERT_TRUE(map.FetchSortedRecord(record, user, false));
    EXPECT_STREQ(map.GetValue(1, "Sort Key", 0), "ZZ1 1AA");
}

// A value the input cannot give fails the passage with the input's words,
// where the map reading it itself would fail; an entry read from another
// table than the input leaves no plan.
TEST_F(PSMapTest, AValueThatCannotBeReadFailsThePlannedPassageAsTheMapsOwn)
{
    PSMap map(store, params);
    DAT* in = MapPeople(map, 0);
    InputValuePlan plan;
    ASSERT_TRUE(map.PlanInputValues(*in, plan));
    OpenInputOn(in, File("narrow.txt", "Name,Town\r\nCy,Hull\r\n"));
    in->Goto(DAT::GOTO_RECORD, 1);
    RecordValues values;
    plan.Take(values);
    EXPECT_TRUE(values.failure);
    std::string planned = raisedText([&] { map.PassRecordValues(1, 0, plan, values); });
    EXPECT_EQ(planned, raisedText([&] { map.PassRecord(1, 0); }));
    EXPECT_NE(planned.find("Postcode"), std::string::npos) << planned;

    DAT* other = OpenInput(File("other.txt", kPeople));
    map.Map(other, other->FindField(1, "Postcode"), "Postcode");
    EXPECT_FALSE(map.PlanInputValues(*in, plan));
}

TEST_F(PSMapTest, ValuesCannotBeCopiedInAndOnlyTwoSidesExist)
{
    PSMap map(store, params);
    map.RefreshFields();
    DAT* in = OpenInput(File("in.txt", kPeople));
    in->Goto(DAT::GOTO_FIRST);
    map.CopyFieldFrom(in, "Name", "Sort Key");
    EXPECT_EQ(map.GetValue(1, "Sort Key", 0), nullptr);
    EXPECT_EQ(map.GetValue(0, "Name", 0), nullptr);
    EXPECT_EQ(raisedText([&] { map.GetValue(2, "ID", 0); }), "OrvelSort: No such list");
}

TEST(MailingSegmentTest, CodesAreCheckedAndStoredUpperCased)
{
    const char* length = "Mailing Segment should be 2 characters.";
    const char* chars = "Mailing Segment should contain only alphanumeric characters.";
    struct Case {
        const char* code;
        const char* message;   // null: accepted
    } cases[] = {{"a1", nullptr}, {"Z9", nullptr}, {"A", chars}, {"", chars},
                 {"ABC", length}, {"A-", chars}, {"-ABC", chars}, {"A\xe9", chars}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        KPString message;
        EXPECT_EQ(PSMap::CheckMailingSegment(c.code, message), c.message == nullptr);
        EXPECT_EQ(message, c.message != nullptr ? c.message : "");
    }

    LLPSStore store;
    PManager params;
    PSMap map(store, params);
    map.SetMailingSegment("a1");
    EXPECT_EQ(map.GetMailingSegment(), "A1");
    EXPECT_EQ(raisedText([&] { map.SetMailingSegmentLow("ABC"); }), length);
    EXPECT_EQ(map.GetMailingSegmentLow(), "00");
    EXPECT_EQ(map.GetMailingSegmentHigh(), "ZZ");
}

TEST(MailingSegmentTest, NextCodeStepsDigitsThenLettersWithCarryAndWraps)
{
    struct Case {
        const char* low;
        const char* high;
        const char* current;
        const char* next;
    } cases[] = {
        {"00", "ZZ", "00", "01"},
        {"00", "ZZ", "09", "0A"},   // 9 -> A
        {"00", "ZZ", "0Y", "0Z"},
        {"00", "ZZ", "0Z", "10"},   // Z -> 0, carry
        {"00", "ZZ", "9Z", "A0"},   // the carry steps 9 -> A too
        {"00", "ZZ", "ZZ", "00"},   // the highest wraps to the lowest
        {"10", "1C", "19", "1A"},
        {"10", "1C", "1C", "10"},
        {"10", "1C", "0Z", "10"},
        {"10", "1C", "05", "10"},   // below the lowest
        {"10", "1C", "1B", "1C"},
        {"00", "00", "5K", "5K"},   // no range: never changes
    };
    LLPSStore store;
    PManager params;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.low) + ".." + c.high + " " + c.current);
        PSMap map(store, params);
        map.SetMailingSegmentLow(c.low);
        map.SetMailingSegmentHigh(c.high);
        map.SetMailingSegment(c.current);
        map.NextMailingSegment();
        EXPECT_EQ(map.GetMailingSegment(), c.next);
    }

    // Through a whole range: every code once, then back to the start.
    PSMap map(store, params);
    map.SetMailingSegmentLow("A0");
    map.SetMailingSegmentHigh("B1");
    map.SetMailingSegment("A0");
    std::string seen;
    for (int i = 0; i < 40; ++i) {
        map.NextMailingSegment();
        seen += map.GetMailingSegment().c_str();
        seen += ' ';
    }
    EXPECT_EQ(seen.substr(0, 3 * 38), std::string("A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF AG AH AI AJ AK "
                                                  "AL AM AN AO AP AQ AR AS AT AU AV AW AX AY AZ B0 B1 A0 "));
}
