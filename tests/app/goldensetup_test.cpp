// Setup files as earlier versions of the program wrote them (CRLF, their key
// order, identity numbers that were addresses): each loads to the expected
// settings, and what this program saves of it loads back and saves alike.
#include "tests/app/setup_fixture.h"

#include <fstream>

namespace {

const char kPeople[] = "Name,Street,Town,Postcode\r\nAnn,1 High St,Leeds,ZZ1 1AA\r\n";

} // namespace

class GoldenSetupTest : public SetupModelTest {
protected:
    // The fixture with its table paths pointed at the temporary folder,
    // which holds the input table.
    std::string Golden(const std::string& name)
    {
        std::string text = Contents(std::string(QUORRA_FIXTURES) + "/app/setups/" + name);
        EXPECT_NE(text.find("\r\n"), std::string::npos);
        for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
            text.replace(at, 5, dir_);
        File("in.txt", kPeople);
        return File(name, text);
    }

    // Saves run, loads that into a new run with new controls, saves again:
    // both files must say the same, and the second load is no migration.
    void ExpectStableRoundTrip(PSRun* run)
    {
        std::string first = SaveSetup(run, "first.twk", page.get());
        FakeControls again(params);
        PSRun* back = NewRun();
        ASSERT_EQ(LoadSetup(back, first, &again), PSRun::LOADED);
        EXPECT_FALSE(back->GetMap()->IsMigrated());
        std::string second = SaveSetup(back, "second.twk", &again);
        std::string text = Canonical(Contents(first));
        EXPECT_NE(text.find("\nMap_2=#"), std::string::npos) << text;
        EXPECT_EQ(Canonical(Contents(second)), text);
    }

    std::vector<std::string> warnings;
};

TEST_F(GoldenSetupTest, LargeLettersBefore3088)
{
    std::string path = Golden("large_letters_3087.twk");
    PSRun* run = NewRun();
    run->SetWarningHandler([this](const char* t) { warnings.push_back(t); });
    ASSERT_EQ(LoadSetup(run, path, page.get()), PSRun::LOADED);

    EXPECT_EQ(store.getMainName(), "Quorra DSA 70");
    EXPECT_EQ(store.getBITS(), 1u);
    EXPECT_EQ(store.getRunMode(), 0);
    EXPECT_TRUE(run->GetMap()->IsMigrated());
    const std::pair<const char*, const char*> expected[] = {
        {"Item Format", "Large Letter"},   // rebuilt with Admail
        {"Product Type", "Admail"},
        {"Mailing Type", "N/A"},           // large letters win over CBC
        {"Collection Depot", "BOLTON"},
        {"Customer ID", "C123"},           // older keys
        {"Minimum Container Items For Larger Items", "30"},
        {"Leaf Post", "Y"},
        {"Handover Day", "7"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Param(0, e.first), e.second) << e.first;
        EXPECT_EQ(page->At(e.first).value, e.second) << e.first;
    }
    EXPECT_TRUE(warnings.empty());

    PSMap* map = run->GetMap();
    DAT* in = run->GetInput();
    DAT* out = run->GetOutput();
    EXPECT_TRUE(map->IsTargetMappedFrom(in, map->FindField(0, "Name")));
    EXPECT_EQ(SourceOf(map, "Postcode"), "Postcode");
    EXPECT_TRUE(out->IsTargetMappedFrom(in, out->FindField(0, "Name")));
    EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, "Sort Key")));
    EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, "Seq")));
    ExpectStableRoundTrip(run);
}

TEST_F(GoldenSetupTest, ItemsRebuiltBefore3106AndObsoleteCBCRemoved)
{
    std::string path = Golden("item_rebuild_3105.twk");
    PSRun* run = NewRun();
    run->SetWarningHandler([this](const char* t) { warnings.push_back(t); });
    ASSERT_EQ(LoadSetup(run, path, page.get()), PSRun::LOADED);

    EXPECT_EQ(store.getMainName(), "Quorra ZDA 70");
    EXPECT_EQ(store.getBITS(), 3u);
    EXPECT_EQ(store.getRunMode(), 0);
    EXPECT_TRUE(run->GetMap()->IsMigrated());
    EXPECT_EQ(Param(0, "Item Format"), "Letter");
    EXPECT_EQ(Param(1, "Item Format"), "Letter");
    EXPECT_EQ(Param(0, "Product Type"), "Standard");   // no Admail
    EXPECT_EQ(Param(1, "Mailing Type"), "N/A");        // the emptied value is taken by none
    EXPECT_EQ(Param(1, "Tray Size"), "40");
    EXPECT_EQ(Param(0, "Handover Day"), "3");
    EXPECT_EQ(Param(1, "Handover Day"), "3");
    EXPECT_EQ(warnings, std::vector<std::string>{"The CBC option is now obsolete and has been removed.\n"
                                                 "Please set the Mailing Type to a valid option before "
                                                 "starting a run."});
    PSMap* map = run->GetMap();
    EXPECT_EQ(SourceOf(map, "Address 1"), "Street");
    EXPECT_EQ(SourceOf(map, "Postcode"), "Postcode");
    ExpectStableRoundTrip(run);
}

TEST_F(GoldenSetupTest, CurrentFrom3106)
{
    std::string path = Golden("current_3106.twk");
    PSRun* run = NewRun();
    ASSERT_EQ(LoadSetup(run, path, page.get()), PSRun::LOADED);
    EXPECT_FALSE(run->GetMap()->IsMigrated());
    EXPECT_EQ(Param(0, "Item Format"), "Parcel");
    EXPECT_EQ(Param(0, "Product Type"), "Parcel");
    EXPECT_EQ(Param(0, "Mailing Type"), "Standard");
    EXPECT_EQ(Param(0, "Collection Depot"), "BOLTON");
    EXPECT_EQ(SourceOf(run->GetMap(), "Postcode"), "Postcode");
    EXPECT_EQ(SourceOf(run->GetMap(), "Name"), "-");
    ExpectStableRoundTrip(run);
}

// An older setup holds one section per sort: the caller chooses one (an
// unattended run takes the "PluginSelected" value as it is written).
TEST_F(GoldenSetupTest, OlderSetupOfSeveralSorts)
{
    std::string path = Golden("several_sorts_v2.twk");
    INIFile root("", "");
    root.Read(path.c_str());
    PSRun* run = NewRun();
    ASSERT_EQ(run->Load(PSRun::LOAD_INPUT, &root, page.get(), KPString(), 0), PSRun::LOADED);
    EXPECT_EQ(run->Load(PSRun::LOAD_MAP, &root, page.get(), KPString(), 0), PSRun::SEVERAL_SORTS);
    KPList<KPString> sorts = run->GetMap()->ListAvailableSorts(&root);
    ASSERT_EQ(sorts.count(), 3);
    EXPECT_EQ(sorts[0], "Quorra DSA 70");
    EXPECT_EQ(sorts[1], "Quorra ZDA 70");
    EXPECT_EQ(PSMap::GetSelectedPlugin(&root), "ZEP ZDA 120");

    ASSERT_EQ(run->Load(PSRun::LOAD_MAP, &root, page.get(), PSMap::GetSelectedPlugin(&root), 0),
              PSRun::LOADED);
    ASSERT_EQ(run->Load(PSRun::LOAD_OUTPUT, &root, page.get(), KPString(), 1), PSRun::LOADED);
    EXPECT_EQ(store.getMainName(), "Quorra ZDA 70");
    EXPECT_EQ(store.getBITS(), 2u);
    EXPECT_TRUE(run->GetMap()->IsMigrated());
    EXPECT_EQ(Param(1, "Item Format"), "Parcel");
    EXPECT_EQ(Param(1, "Tray Size"), "20");
    PSMap* map = run->GetMap();
    EXPECT_EQ(SourceOf(map, "Name"), "-");
    EXPECT_EQ(SourceOf(map, "Address 1"), "Street");
    EXPECT_EQ(SourceOf(map, "Postcode"), "Postcode");
    DAT* out = run->GetOutput();
    EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, "Sort Key")));
    ExpectStableRoundTrip(run);

    // The same file with the other sort chosen by its current name.
    PSRun* other = NewRun();
    other->Load(PSRun::LOAD_INPUT, &root, page.get(), KPString(), 0);
    ASSERT_EQ(other->Load(PSRun::LOAD_MAP, &root, page.get(), "Quorra DSA 70", 0), PSRun::LOADED);
    EXPECT_EQ(store.getMainName(), "Quorra DSA 70");
    EXPECT_EQ(Param(0, "Item Format"), "Mechanical");
    EXPECT_EQ(Param(0, "Product Type"), "Standard");   // the section has no such key: kept
}

TEST_F(GoldenSetupTest, ChainedRun)
{
    std::string path = Golden("chained.twk");
    PSRun* run = NewRun();
    ASSERT_EQ(LoadSetup(run, path, page.get()), PSRun::LOADED);
    EXPECT_EQ(store.getBITS(), 3u);
    EXPECT_EQ(store.getRunMode(), 1);
    EXPECT_EQ(Param(0, "Handover Day"), "21");
    EXPECT_EQ(Param(1, "Handover Day"), "21");
    PSMap* map = run->GetMap();
    EXPECT_EQ(Targets(map, 1, true), (std::vector<std::string>{"ID", "Sort Key", "Tray", "Bag"}));
    DAT* out = run->GetOutput();
    for (const char* f : {"Sort Key", "Bag", "Tray"})
        EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, f))) << f;
    ExpectStableRoundTrip(run);
}

TEST_F(GoldenSetupTest, EveryMappingKind)
{
    std::string path = Golden("every_mapping.twk");
    PSRun* run = NewRun();
    ASSERT_EQ(LoadSetup(run, path, page.get()), PSRun::LOADED);
    PSMap* map = run->GetMap();
    DAT* in = run->GetInput();
    EXPECT_EQ(Targets(map, 0), (std::vector<std::string>{"Name", "Address 1", "Postcode", "Town"}));
    EXPECT_EQ(SourceOf(map, "Name"), "Name");          // ID and field
    EXPECT_EQ(SourceOf(map, "Address 1"), "Street");   // with a target name
    EXPECT_EQ(SourceOf(map, "Postcode"), "Postcode");  // field named in another case
    EXPECT_EQ(SourceOf(map, "Town"), "Town");          // beyond the entries, found by its target
    for (const std::string& t : Targets(map, 0))
        EXPECT_TRUE(map->IsTargetMappedFrom(in, map->FindField(0, t.c_str()))) << t;

    DAT* out = run->GetOutput();
    EXPECT_TRUE(out->IsTargetMappedFrom(in, out->FindField(0, "Name")));
    EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, "Sort Key")));
    EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, "Seq")));
    EXPECT_EQ(SourceOf(out, "Seq"), "ID");
    EXPECT_EQ(SourceOf(out, "Bag"), "Bag");
    EXPECT_EQ(SourceOf(out, "Note"), "-");             // its source is in no section
    ExpectStableRoundTrip(run);
}
