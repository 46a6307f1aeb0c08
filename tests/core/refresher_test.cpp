// The run's tables: slots, replacing a table, and saving and loading the
// run's input and output through a setup file.
#include "tests/core/runtab_fixture.h"

#include "core/multidat.h"
#include "core/refresher.h"
#include "core/warnings.h"

namespace {

const char kPeople[] = "Name,Town\r\nAnn,Leeds\r\nBob,York\r\nCid,Hull\r\n";
const char kMorePeople[] = "Name,Town\r\nDee,Bath\r\n";

// A run with an output and one input, and no field map of its own.
class TestRun : public Refresher {
public:
    // The count of 2 gives slot 0 for the output and slot 1 for the input.
    TestRun() : Refresher(2) {}
    // The run offers no map, so the maps looked at in these tests are those of the output table.
    Mappable* GetMappable() override { return nullptr; }
    Mappable* GetOwnMap() override { return nullptr; }
    const Mappable* GetMappableConst() const override { return nullptr; }
    void SetMap(Mappable**) override {}
};

class Counter : public Refreshable {
public:
    explicit Counter(RefresherBase* r) : Refreshable(r) {}
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
};

} // namespace

TEST_F(RunTablesTest, SlotsWarningsAndReservedOperations)
{
    TestRun run;
    ASSERT_NE(run.GetDAT(0), nullptr);
    ASSERT_NE(run.GetDAT(1), nullptr);
    // Slots beyond the two made here give null instead of raising an error, and so do negative
    // ones.
    EXPECT_EQ(run.GetDAT(2), nullptr);
    EXPECT_EQ(run.GetDAT(-1), nullptr);
    EXPECT_EQ(run.GetDAT(27), nullptr);
    EXPECT_EQ(run.ReplicateDAT(5), nullptr);
    EXPECT_EQ(run.GetDAT(0)->GetWarningsName(), "Output");
    EXPECT_EQ(run.GetDAT(1)->GetWarningsName(), "Input");
    EXPECT_EQ(run.GetDAT(1)->GetWarningsTarget(), run.GetWarnings());

    run.GetWarnings()->Add("Input", "short record", 4);
    EXPECT_EQ(run.GetWarningsConst()->GetCount(), 1);
    run.ClearWarnings();
    EXPECT_EQ(run.GetWarnings()->GetCount(), 0);

    // 5 is made of the bits 4 and 1. Clearing 4 takes away that bit alone and leaves 1.
    run.SetChangeBits(5);
    run.ClearChangeBits(4);
    EXPECT_EQ(run.GetChangeBits(), 1);
    EXPECT_FALSE(run.GetMark());
    run.SetMark(true);
    EXPECT_TRUE(run.GetMark());
    EXPECT_EQ(Error([&] { run.Reserved4(); }), "not implemented");
}

// Swaps the input under an output that is already mapped. The maps have to be found again by field
// name in the new table, and observers are to be told once.
TEST_F(RunTablesTest, ReplacingTheInputRepointsTheOutputsMaps)
{
    TestRun run;
    Counter view(&run);
    DAT* in = run.GetDAT(1);
    OpenInputOn(in, File("people.txt", kPeople));
    // Marked here to see whether the flag passes to the table that takes its place.
    in->SetInvalid();
    DAT* out = run.GetDAT(0);
    NameOutputOn(out, dir_ + "/out.txt");
    // With null as the target name, the output field gets the name of its source.
    out->MapFieldByName(in, "Name", nullptr);
    out->MapFieldByName(in, "Town", nullptr);

    // The new input has only one of the two fields.
    DAT* other = CreateDAT();
    OpenInputOn(other, File("names.txt", "Name\r\nDee\r\n"));
    DAT* given = other;
    // The run takes over the new table and sets the caller's pointer to null. From here on, in no
    // longer stands for the run's input and must not be used as such.
    run.ReplaceDAT(1, given);
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(run.GetDAT(1), other);
    EXPECT_TRUE(other->IsInvalid());
    EXPECT_EQ(other->GetWarningsTarget(), run.GetWarnings());
    EXPECT_TRUE(run.IsModified());
    EXPECT_EQ(view.refreshes, 1);
    EXPECT_EQ(out->SourceOfTarget(out->FindField(0, "Name")), other->FindField(1, "Name"));
    // Nothing in the new file feeds Town, so it has no source; a map kept as it was would lead
    // into the replaced table.
    EXPECT_EQ(out->SourceOfTarget(out->FindField(0, "Town")), nullptr);

    DAT* null = nullptr;
    // A null table and a slot out of range are both ignored, without a refresh. The caller keeps
    // the stray table, whose pointer is left alone, and has to release it.
    run.ReplaceDAT(1, null);
    DAT* stray = CreateDAT();
    run.ReplaceDAT(27, stray);
    EXPECT_NE(stray, nullptr);
    ReleaseDAT(stray);
    EXPECT_EQ(view.refreshes, 1);

    DAT* copy = Keep(run.ReplicateDAT(1));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsTableOpen());
    EXPECT_EQ(copy->GetPath(), other->GetPath());
}

TEST_F(RunTablesTest, RunDatabasesSavedAndLoadedAgain)
{
    std::string outPath = dir_ + "/out.txt";
    INIFile root("Quorra", "3.0");
    {
        // This run ends with the block, so the one loaded later has nothing but the saved settings
        // to go by.
        TestRun run;
        DAT* in = run.GetDAT(1);
        OpenInputOn(in, File("people.txt", kPeople));
        DAT* out = run.GetDAT(0);
        NameOutputOn(out, outPath);
        // The two names differ, so the reload has to bring back the map itself and can't get by
        // with matching equal names.
        out->MapFieldByName(in, "Town", "Place");
        run.SetModified(true);
        run.SaveRunDatabases(&root);
        EXPECT_FALSE(run.IsModified());
    }
    ASSERT_EQ(root.GetSectionCount(), 2);
    EXPECT_EQ(Key(root.GetSection(0), "Run"), "In");
    EXPECT_EQ(Key(root.GetSection(1), "Run"), "Out");
    // The Run key stands last, after the settings of the table.
    EXPECT_EQ(root.GetSection(1)->GetKey(root.GetSection(1)->GetCount() - 1), "Run");

    INIFile fresh("", "");
    Reread(root, fresh);
    TestRun run;
    Counter view(&run);
    // The result is the ID of the output, not of the input, and the two loads together cause a
    // single refresh.
    int id = run.LoadRunDatabases(&fresh, 1);
    EXPECT_EQ(id, fresh.GetSection(1)->GetInt("ID"));
    EXPECT_EQ(view.refreshes, 1);
    DAT* in = run.GetDAT(1);
    DAT* out = run.GetDAT(0);
    EXPECT_EQ(in->GetMode(), DAT::MODE_READ_RANDOM);
    EXPECT_TRUE(in->IsTableOpen());
    EXPECT_EQ(Names(out), (std::vector<std::string>{"Place"}));
    EXPECT_EQ(out->SourceOfTarget(out->FindField(0, "Place")), in->FindField(1, "Town"));

    // Record 2 is Bob from York, and the map carries his Town into Place. The output is closed
    // before its contents are compared, so that the heading and the record have reached the file.
    in->Goto(DAT::GOTO_RECORD, 2);
    out->CopyMappedValues(in);
    out->Write();
    out->CloseDB();
    EXPECT_EQ(Contents(outPath), "Place\r\nYork\r\n");

    // The output now exists: policy 0 declines it, without a refresh.
    TestRun again;
    Counter seen(&again);
    // The input is loaded before the output is declined, so it is open although the result is 0.
    EXPECT_EQ(again.LoadRunDatabases(&fresh, 0), 0);
    EXPECT_EQ(seen.refreshes, 0);
    EXPECT_TRUE(again.GetDAT(1)->IsTableOpen());
    EXPECT_FALSE(again.GetDAT(0)->IsTableOpen());

    // A setup without run sections loads nothing.
    INIFile empty("Quorra", "3.0");
    TestRun none;
    EXPECT_EQ(none.LoadRunDatabases(&empty, 1), 0);
    EXPECT_FALSE(none.GetDAT(1)->IsTableOpen());
}

// Spoils one saved setting after another and loads into a new run each time. What is open
// afterwards shows how far the load got: the input comes first, then the output.
TEST_F(RunTablesTest, LoadingRunDatabasesWhereTheOutputFails)
{
    INIFile root("Quorra", "3.0");
    {
        TestRun run;
        OpenInputOn(run.GetDAT(1), File("people.txt", kPeople));
        NameOutputOn(run.GetDAT(0), dir_ + "/out.txt");
        run.GetDAT(0)->AddFull("Name", 0, 10, 5, 0);
        run.SaveRunDatabases(&root);
    }
    INISection* out = root.FindSectionByValue("Run", "Out");
    ASSERT_NE(out, nullptr);

    // An output section without an ID reads as a failed load.
    out->Set("ID", "0");
    TestRun run;
    EXPECT_EQ(Error([&] { run.LoadRunDatabases(&root, 1); }), "Run: Could not load output database");
    EXPECT_TRUE(run.GetDAT(1)->IsTableOpen());

    // A failure inside the output's load comes through as it is.
    out->Set("ID", "8");
    out->Set("Type", "no such type");
    TestRun second;
    // The error from deeper down names SetType, where an ID of 0 gives the general message about
    // the output database.
    EXPECT_NE(Error([&] { second.LoadRunDatabases(&root, 1); }).find("SetType"), std::string::npos);
    EXPECT_TRUE(second.GetDAT(1)->IsTableOpen());

    // So does an input that fails, before the output is looked at.
    INISection* in = root.FindSectionByValue("Run", "In");
    // The output section is still spoiled here, so the message about the input proves that the
    // input is tried first.
    in->Set("ID", "0");
    TestRun third;
    EXPECT_EQ(Error([&] { third.LoadRunDatabases(&root, 1); }), "Run: Could not load input database");
}

TEST_F(RunTablesTest, RunReleasesAMultiTableInputWithItsObservers)
{
    Counter* view = nullptr;
    {
        TestRun run;
        MultiDAT* multi = CreateMultiDAT();
        // The observer watches the input, not the run, and lives on the heap so that it outlasts
        // both.
        view = new Counter(multi);
        DAT* given = multi;
        run.ReplaceDAT(1, given);
        EXPECT_EQ(run.GetDAT(1), multi);
    }
    // The run released its input, which has to clear this link. Otherwise the delete below would
    // try to unregister from a table that is gone.
    EXPECT_EQ(view->GetRefresher(), nullptr);
    delete view;
}
