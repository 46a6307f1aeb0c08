// Several delimited files read as one input through the multi-table input.
#include "tests/core/runtab_fixture.h"

#include "core/multidat.h"
#include "core/warnings.h"

#include <unistd.h>

namespace {

// The three files hold three, two and one records, so merged numbers 1 to 3 come from the first, 4
// and 5 from the second, and 6 from the third once that one is open.
const char kA[] = "Name,Town\r\nA1,Leeds\r\nA2,York\r\nA3,Hull\r\n";
// The headings differ from those of the first file, so this member needs a map of its own. Place
// is left unmapped, and the towns of its records therefore read as empty.
const char kB[] = "Who,Place\r\nB1,Bath\r\nB2,Ely\r\n";
const char kC[] = "Name,Town\r\nC1,Ayr\r\n";

struct Seen {
    std::string label;
    std::string town;
    long number;
    std::string ref;
};

bool operator==(const Seen& a, const Seen& b)
{
    return a.label == b.label && a.town == b.town && a.number == b.number && a.ref == b.ref;
}

std::ostream& operator<<(std::ostream& o, const Seen& s)
{
    return o << s.label << "/" << s.town << "/" << s.number << "/" << s.ref;
}

// Takes a snapshot of the current record through the merged field list. A null Town becomes
// "(none)", which keeps a field that gives no pointer apart from one that gives an empty string.
// Label has no such guard and must give a value, because a std::string can't be built from a null
// pointer.
Seen here(MultiDAT* m)
{
    const char* town = m->GetValue(1, "Town", 0);
    return Seen{m->GetValue(1, "Label", 0), town != nullptr ? town : "(none)", m->GetRecordNumber(),
                m->GetRecordRef(m->GetRecordNumber()).c_str()};
}

// Reads from the start to the end of the merged input.
std::vector<Seen> readAll(MultiDAT* m)
{
    std::vector<Seen> out;
    // Goto already stands on the first record, so that one is taken before the loop; starting with
    // Read would step over it.
    m->Goto(DAT::GOTO_FIRST);
    out.push_back(here(m));
    for (;;) {
        try {
            // The end arrives as an exception, not as a return value. A TWKExDAT of another kind
            // fails the check but still leaves the loop, so a broken reader can't keep the test
            // running for ever.
            m->Read();
        } catch (TWKExDAT& e) {
            EXPECT_TRUE(e.IsEOF());
            break;
        }
        out.push_back(here(m));
    }
    return out;
}

} // namespace

class MultiTableTest : public RunTablesTest {
protected:
    // Members A and B open, C named but not open (so nothing of it can be
    // mapped); fields Label and Town; B has no town.
    MultiDAT* Make(const char* a = kA, const char* b = kB)
    {
        MultiDAT* m = Keep(CreateMultiDAT());
        OpenInputOn(m->GetMember(1), File("a.txt", a));
        OpenInputOn(m->GetMember(2), File("b.txt", b));
        // As this member stays closed, the merged input counts 3 + 2 = 5 records. Its own record
        // turns up as number 6 only after a save and load has opened it.
        DAT* c = m->GetMember(3);
        c->SetType("DTF", DAT::MODE_READ_RANDOM);
        c->SetOption("HasNameHeader", "true");
        c->OpenDB(File("c.txt", kC).c_str(), false, true);
        c->OpenTable("c", true);

        MField label("Label", 20, false, false);
        MField town("Town", 10, false, false);
        m->AddFieldDef(&label);
        m->AddFieldDef(&town);
        // Each member has its own map onto the shared Label and Town, so a member is made current
        // before its fields are mapped. The loop leaves member 3 current, and tests that depend on
        // the current member set it themselves.
        for (int n = 1; n <= 3; ++n) {
            m->SetCurrent(n);
            DAT* t = m->GetMember(n);
            m->Map(t, t->FindField(1, n == 2 ? "Who" : "Name"), "Label");
            if (n != 2)
                m->Map(t, t->FindField(1, "Town"), "Town");
        }
        return m;
    }
};

// Walks the merged input to its end, then jumps about in it. The steps share one position, so each
// check depends on the move before it.
TEST_F(MultiTableTest, MembersReadAsOne)
{
    MultiDAT* m = Make();
    // Record numbers run on across the members, while a reference is the member's letter and its
    // own record number in eight digits. B's first record is thus number 4 with the reference
    // B00000001.
    std::vector<Seen> expected = {
        {"A1", "Leeds", 1, "A00000001"}, {"A2", "York", 2, "A00000002"}, {"A3", "Hull", 3, "A00000003"},
        {"B1", "", 4, "B00000001"},      {"B2", "", 5, "B00000002"},
    };
    EXPECT_EQ(readAll(m), expected);
    EXPECT_TRUE(m->IsEOF());
    EXPECT_EQ(m->GetRecordCount(), 5);
    EXPECT_EQ(m->GetTrueRecordCount(), 5);
    // The Read that ended readAll threw; a further one at the end is expected to return quietly.
    m->Read();  // nothing more at the end
    EXPECT_TRUE(m->IsEOF());
    // At the end the input still answers for the last record it read: B's second, which is merged
    // record 5.
    EXPECT_EQ(m->GetRefName(), "B");
    EXPECT_EQ(m->GetRefRecordNumber(), 2);

    // Record 0 gives a string of blanks, while a number past the last record, here 6 of 5, gives
    // an empty string.
    EXPECT_EQ(m->GetRecordRef(0), "         ");
    EXPECT_EQ(m->GetRecordRef(4), "B00000001");
    EXPECT_EQ(m->GetRecordRef(6), "");

    // Moves: past the end, back in, previous at the start, last.
    try {
        // Going past the last record throws and also leaves the input at its end. The next move to
        // a real record has to clear that state again.
        m->Goto(DAT::GOTO_RECORD, 6);
        ADD_FAILURE() << "no end of table";
    } catch (TWKExDAT& e) {
        EXPECT_TRUE(e.IsEOF());
    }
    EXPECT_TRUE(m->IsEOF());
    m->Goto(DAT::GOTO_RECORD, 2);
    EXPECT_FALSE(m->IsEOF());
    EXPECT_EQ(here(m), (Seen{"A2", "York", 2, "A00000002"}));
    m->Goto(DAT::GOTO_FIRST);
    // A step back from the first record stays where it is and does not throw.
    m->Goto(DAT::GOTO_PREVIOUS);
    EXPECT_EQ(m->GetRecordNumber(), 1);
    m->Goto(DAT::GOTO_LAST);
    EXPECT_EQ(here(m), (Seen{"B2", "", 5, "B00000002"}));
    // This goes from record 5 to record 4, so member 2 is current for the flag checks that follow.
    m->Goto(DAT::GOTO_PREVIOUS);
    EXPECT_EQ(here(m), (Seen{"B1", "", 4, "B00000001"}));

    // The current member answers for the flags.
    m->SetNominated(true);
    // The position is on B's first record, so the flag belongs to member 2 and member 1 keeps its
    // own.
    EXPECT_TRUE(m->GetMember(2)->IsNominated());
    EXPECT_FALSE(m->GetMember(1)->IsNominated());
    m->MarkCurrent();
    EXPECT_TRUE(m->GetMember(2)->IsMarked());
    m->UnmarkCurrent();
    EXPECT_FALSE(m->GetMember(2)->IsMarked());
}

// A member's warnings (a record with a field more or less than its header)
// are told where the input's own go, numbered as the input numbers its
// records, as one delimited input with those records would tell them.
TEST_F(MultiTableTest, MembersWarningsAreToldAsTheInputsOwn)
{
    // The odd records are the second of A (three values under two headings), the first of B (three
    // values) and the second of B (one value). A has 3 records, so in merged numbers these are 2,
    // 3 + 1 = 4 and 3 + 2 = 5.
    MultiDAT* m = Make("Name,Town\r\nA1,Leeds\r\nA2,York,extra\r\nA3,Hull\r\n",
                       "Who,Place\r\nB1,Bath,extra\r\nB2\r\nB3,Ely\r\n");
    Warnings told(100);
    m->SetWarningsTarget("Input", &told);
    // The warnings arise while the records are read, so the whole input has to be read before they
    // are counted.
    EXPECT_EQ(readAll(m).size(), 6u);
    ASSERT_EQ(told.GetOccurrenceCount(), 3);
    const int records[] = {2, 4, 5};
    const char* texts[] = {"Record contains more fields than defined", "Record contains more fields than defined",
                           "Record contains fewer fields than defined"};
    for (int i = 0; i < 3; ++i) {
        KPString name, text;
        int record = 0;
        told.GetOccurrence(i, name, text, record);
        EXPECT_EQ(name, "Input");
        EXPECT_EQ(record, records[i]);
        // Finding the text at position 0 makes this a test of the beginning only; the message may
        // go on after it.
        EXPECT_EQ(std::string(text.c_str()).rfind(texts[i], 0), 0u) << text.c_str();
    }
    // Silenced (the write step reads the records again), it tells nothing.
    m->SetWarningsTarget("Input", nullptr);
    readAll(m);
    EXPECT_EQ(told.GetOccurrenceCount(), 3);
}

// Covers what the merged input says about itself, what it refuses, and how its field list stays in
// step with the members' maps. The later steps build on the field order and names left by the
// earlier ones.
TEST_F(MultiTableTest, FieldsMapsAndRefusals)
{
    MultiDAT* m = Make();
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Label", "Town"}));
    // Field names match whatever their case. That is also why adding "label" or renaming a field
    // to "LABEL" is refused below.
    EXPECT_TRUE(m->HasField(1, "label"));
    EXPECT_EQ(m->GetPath(), "MultiDAT");
    EXPECT_EQ(m->GetDisplayPath(true), "Processing Fields");
    EXPECT_EQ(m->GetTableName(), "MultiDAT");
    EXPECT_EQ(m->GetMode(), DAT::MODE_READ_RANDOM);
    EXPECT_EQ(m->GetTypeName(), nullptr);
    EXPECT_FALSE(m->IsTableOpen());
    // Slot 0 is the merged input itself and the members follow from 1. Member 26 has the letter Z,
    // and slot 27 gives null.
    EXPECT_EQ(m->GetDAT(0), m);
    EXPECT_EQ(m->GetDAT(2), m->GetMember(2));
    EXPECT_EQ(m->GetDAT(27), nullptr);
    EXPECT_EQ(m->GetMember(26)->GetRefName(), "Z");
    // An unknown field gives null, unlike a field that exists but has no source in the current
    // member, such as Town in B, which gives an empty string.
    EXPECT_EQ(m->GetValue(0, "NoSuchField", 0), nullptr);

    // Each entry pairs a call that must fail with the exact text of its error. The calls are
    // lambdas, so none of them runs until the loop below reaches it.
    struct Refusal {
        std::function<void()> call;
        std::string text;
    } refusals[] = {
        {[&] { m->Write(); }, "Can't write MultiDAT"},
        {[&] { m->SetType("DTF", 1); }, "MultiDAT: Can't set type"},
        {[&] { m->GetOption("Delimiter"); }, "MultiDAT: Bad option - Delimiter"},
        {[&] { m->SetOption("Quoted", "1"); }, "MultiDAT: Bad option - Quoted"},
        {[&] {
             MField again("label", 5, false, false);
             m->AddFieldDef(&again);
         },
         "MultiDAT: Field already exists - label"},
        {[&] { m->Rename(m->FindField(0, "Town"), "LABEL"); }, "MultiDAT: Field already exists - LABEL"},
        {[&] { m->Map(m->GetMember(1), m->GetMember(1)->FindField(1, "Name"), "Nope"); },
         "Mappable: No such field - Nope"},
        {[&] {
             MField number("Amount", FT_DOUBLE, 8, false, false);
             m->Map(m->GetMember(1), &number, "Label");
         },
         "Mappable: Can't map from Amount to Label - can't convert"},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(Error(r.call), r.text);

    // Mapping a longer source widens the field, a shorter one leaves it.
    int length = m->GetMember(1)->FindField(1, "Name")->GetLength();
    // Make declares Label with a length of 20. Unless the Name field of the file is longer than
    // that, the check for widening below would prove nothing.
    ASSERT_GT(length, 20);
    EXPECT_EQ(m->FindField(0, "Label")->GetLength(), length);
    MField wide("Wide", length + 40, false, false);
    m->Map(m->GetMember(1), &wide, "Label");
    EXPECT_EQ(m->FindField(0, "Label")->GetLength(), length + 40);
    MField narrow("Narrow", 5, false, false);
    m->Map(m->GetMember(1), &narrow, "Label");
    EXPECT_EQ(m->FindField(0, "Label")->GetLength(), length + 40);

    // A move keeps every member's map.
    m->SetCurrent(2);
    // With true the field moves towards the front, with false towards the end. The move is made
    // while member 2 is current and looked at again under member 1, because the order is shared
    // but each member has its own sources.
    m->MoveField(0, m->FindField(0, "Town"), true);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Town", "Label"}));
    EXPECT_EQ(m->SourceOfTarget(m->FindField(0, "Label")), m->GetMember(2)->FindField(1, "Who"));
    m->SetCurrent(1);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Town", "Label"}));
    EXPECT_EQ(m->SourceOfTarget(m->FindField(0, "Town")), m->GetMember(1)->FindField(1, "Town"));
    m->MoveField(0, m->FindField(0, "Town"), false);
    m->MoveField(0, m->FindField(0, "Town"), false);  // already last
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Label", "Town"}));
    // Asking for list 1 is refused even though the field itself comes from list 0.
    EXPECT_EQ(Error([&] { m->MoveField(1, m->FindField(0, "Town"), true); }),
              "DAT: Can't move field on output list");

    // Renames are seen by every member's map; removal drops the entry from
    // each of them.
    m->Rename(m->FindField(0, "Town"), "Place");
    m->SetCurrent(1);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Label", "Place"}));
    // The rename changes the merged field only; its source in the file is still called Town.
    EXPECT_EQ(m->SourceOfTarget(m->FindField(0, "Place")), m->GetMember(1)->FindField(1, "Town"));
    m->RemoveField(m->FindField(0, "label"));
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Place"}));
    // The field was removed while member 1 was current, so member 2 shows whether the removal
    // reached the other maps too.
    m->SetCurrent(2);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Place"}));
}

// Saves the merged input, passes the settings through Reread into a fresh INIFile and loads them
// into a new input, which must give the same fields, paths and records.
TEST_F(MultiTableTest, SavedAndLoadedAgain)
{
    MultiDAT* m = Make();
    // The saved section must carry the ID that the input has after the save, and loading returns
    // that same number. A load that finds nothing returns 0.
    m->SetID(0);
    INIFile root("Quorra", "3.0");
    m->SaveMultiSettings(&root, "In");
    // One section for each of the three members given a file, then one for the merged input itself
    // at index 3. The unused members write none.
    ASSERT_EQ(root.GetSectionCount(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Key(root.GetSection(i), "Run"), "In");
        EXPECT_EQ(root.GetSection(i)->GetInt("MultiDAT"), i + 1);
    }
    INISection* own = root.GetSection(3);
    EXPECT_EQ(own->GetName(), "MultiDAT");
    EXPECT_EQ(own->GetInt("ID"), m->GetID());
    // The length saved is the one after mapping, which may be more than the 20 that Make gave.
    EXPECT_EQ(Key(own, "Field_0"), KPString::format("0,%d,5,0,Label", m->FindField(0, "Label")->GetLength()).c_str());
    // The key holds the member's number and the place of the entry in its map; the value holds the
    // ID of the source table and the name of the source field. Member 2 maps Label alone, so it
    // has an entry 0 and no entry 1.
    EXPECT_EQ(Key(own, "Map_2_0"), std::to_string(m->GetMember(2)->GetID()) + ",Who");
    EXPECT_FALSE(own->Has("Map_2_1"));

    INIFile fresh("", "");
    Reread(root, fresh);
    MultiDAT* back = Keep(CreateMultiDAT());
    EXPECT_EQ(back->LoadMultiSettings(&fresh, "In"), m->GetID());
    EXPECT_EQ(back->GetID(), m->GetID());
    EXPECT_EQ(Names(back), (std::vector<std::string>{"Label", "Town"}));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(back->GetMember(n)->GetPath(), m->GetMember(n)->GetPath());
    // A member that had no table when the input was saved comes back without a name.
    EXPECT_EQ(back->GetMember(4)->GetTableName(), "");
    // Loading opens the member that was only named when saved; it had no
    // maps.
    std::vector<Seen> expected = {
        {"A1", "Leeds", 1, "A00000001"}, {"A2", "York", 2, "A00000002"}, {"A3", "Hull", 3, "A00000003"},
        {"B1", "", 4, "B00000001"},      {"B2", "", 5, "B00000002"},     {"", "", 6, "C00000001"},
    };
    EXPECT_EQ(readAll(back), expected);

    // Another run's name finds nothing; a member that fails stops the load.
    MultiDAT* other = Keep(CreateMultiDAT());
    EXPECT_EQ(other->LoadMultiSettings(&fresh, "Out"), 0);
    EXPECT_TRUE(Names(other).empty());
    // Section 1 belongs to member 2, and an ID of 0 reads as a failed load. Members load in order,
    // so member 1 is open by then and stays open after the error.
    fresh.GetSection(1)->Set("ID", "0");
    EXPECT_EQ(Error([&] { other->LoadMultiSettings(&fresh, "In"); }), "Run: Could not load input database");
    EXPECT_TRUE(other->GetMember(1)->IsTableOpen());
}

TEST_F(MultiTableTest, SharingReplicasAndReplacedMembers)
{
    MultiDAT* m = Make();
    bool shared = false;
    // With sharing asked for, the same object comes back and has to be handed back with
    // ReleaseDAT. The test goes on using m after that.
    EXPECT_EQ(ShareOrReplicateDAT(m, DAT::MODE_KEEP, true, shared), m);
    EXPECT_TRUE(shared);
    ReleaseDAT(m);

    // Without sharing the caller gets a table of its own. It reads at random although sequential
    // reading was asked for.
    DAT* copy = Keep(ShareOrReplicateDAT(m, DAT::MODE_READ_SEQUENTIAL, false, shared));
    EXPECT_FALSE(shared);
    ASSERT_TRUE(copy->IsMultiDAT());
    EXPECT_EQ(copy->GetMode(), DAT::MODE_READ_RANDOM);

    MultiDAT* r = Keep(m->ReplicateDAT(0))->AsMultiDAT();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"Label", "Town"}));
    // Member 3 is left out, as it is not open and has nothing mapped.
    for (int n = 1; n <= 2; ++n) {
        EXPECT_NE(r->GetMember(n), m->GetMember(n));
        r->SetCurrent(n);
        // The maps of a replica have to lead to the fields of its own members. If they still led
        // to those of m, the replica would show values from whatever record m stands on.
        Field* source = r->SourceOfTarget(r->FindField(0, "Label"));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source, r->GetMember(n)->FindField(1, n == 2 ? "Who" : "Name"));
    }
    EXPECT_EQ(readAll(r).size(), 5u);

    // Replacing a member that is not current: its map follows to the new
    // table and it becomes current.
    m->SetCurrent(1);
    DAT* other = CreateDAT();
    OpenInputOn(other, File("b2.txt", "Who,Place\r\nB9,Rye\r\n"));
    DAT* given = other;
    // The call takes over the table and sets the caller's pointer to null to show it. The test
    // keeps a second pointer, other, just to compare and inspect the table afterwards.
    m->ReplaceDAT(2, given);
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(m->GetMember(2), other);
    EXPECT_EQ(m->GetCurrent(), 2);
    EXPECT_EQ(other->GetWarningsName(), "Input");
    // A still gives records 1 to 3, so the single record of the new file is number 4. Its label is
    // filled because the map found Who in the new table.
    EXPECT_EQ(readAll(m).back(), (Seen{"B9", "", 4, "B00000001"}));
}

TEST_F(MultiTableTest, SameSourceLooksAtEveryMember)
{
    MultiDAT* m = Make();
    std::string late = File("t.txt", kC);
    // Members 4 to 19 are unused, so a search that stopped at the first empty one would miss this
    // file.
    OpenInputOn(m->GetMember(20), late);
    DAT* out = NameOutput(late);
    DAT* elsewhere = NameOutput(dir_ + "/elsewhere.txt");
    EXPECT_TRUE(out->IsSameSource(m));
    EXPECT_TRUE(NameOutput(dir_ + "/b.txt")->IsSameSource(m));
    EXPECT_FALSE(elsewhere->IsSameSource(m));
    EXPECT_FALSE(elsewhere->IsSameSource(nullptr));

    // Other spellings of an input file are that file: an output opened on
    // one of them would truncate the customer's input.
    ASSERT_EQ(0, symlink((dir_ + "/b.txt").c_str(), (dir_ + "/link.txt").c_str()));
    // A dot step, a doubled slash and a symbolic link all lead to b.txt. Comparing the paths as
    // text would miss each of them.
    for (const char* spelling : {"/./b.txt", "//b.txt", "/link.txt"})
        EXPECT_TRUE(NameOutput(dir_ + spelling)->IsSameSource(m)) << spelling;
    File("other.txt", kC);
    EXPECT_FALSE(NameOutput(dir_ + "/other.txt")->IsSameSource(m)) << "another file of the same text";
}

// The first member has a heading line but no records. Both the move to the start and the numbering
// must pass over it, so merged record 1 is B's first.
TEST_F(MultiTableTest, EmptyMemberIsSkipped)
{
    MultiDAT* m = Keep(CreateMultiDAT());
    OpenInputOn(m->GetMember(1), File("empty.txt", "Name,Town\r\n"));
    OpenInputOn(m->GetMember(2), File("b.txt", kB));
    MField label("Label", 20, false, false);
    m->AddFieldDef(&label);
    m->SetCurrent(1);
    m->Map(m->GetMember(1), m->GetMember(1)->FindField(1, "Name"), "Label");
    m->SetCurrent(2);
    m->Map(m->GetMember(2), m->GetMember(2)->FindField(1, "Who"), "Label");
    std::vector<std::string> labels;
    m->Goto(DAT::GOTO_FIRST);
    labels.push_back(m->GetValue(1, "Label", 0));
    while (true) {
        try {
            m->Read();
        } catch (TWKExDAT& e) {
            EXPECT_TRUE(e.IsEOF());
            break;
        }
        labels.push_back(m->GetValue(1, "Label", 0));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"B1", "B2"}));
    EXPECT_EQ(m->GetRecordRef(1), "B00000001");
}
