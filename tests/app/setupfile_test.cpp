// The run configuration and the field map's section of a setup file:
// writing, reading back, the links between sections, and the failures.
#include "tests/app/setup_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/filesizelimit.h"

#include "app/setupmigration.h"
#include "core/convert.h"
#include "core/debugtrace.h"
#include "core/multidat.h"
#include "tests/core/testutil.h"

namespace {

const char kPeople[] = "Name,Postcode,Town\r\nAnn,ZZ1 1AA,Leeds\r\nBob,AA1 1AA,York\r\n";

std::vector<std::string> keysOf(const INISection* s)
{
    std::vector<std::string> out;
    for (int i = 0; i < s->GetCount(); ++i)
        out.push_back(std::string(s->GetKey(i).c_str()) + "=" + s->GetValueAt(i).c_str());
    return out;
}

} // namespace

class SetupFileTest : public SetupModelTest {
protected:
    // Input, output and map linked; two services selected, chained; a few
    // parameters set on the page.
    PSRun* Build()
    {
        PSRun* run = NewRun();
        OpenInputOn(run->GetInput(), File("in.txt", kPeople));
        NameOutputOn(run->GetOutput(), dir_ + "/out.txt");
        store.setBITS(0, false);
        store.setMain(0);
        store.setBITS(2, false);
        store.setRunMode(1);
        PSMap* map = run->GetMap();
        map->RefreshFields();
        DAT* in = run->GetInput();
        map->Map(in, in->FindField(1, "Name"), "Name");
        map->Map(in, in->FindField(1, "Postcode"), "Postcode");
        DAT* out = run->GetOutput();
        out->MapFieldByName(in, "Name", nullptr);
        out->MapFieldByName(map, "Sort Key", nullptr);
        out->MapFieldByName(map, "ID", "Seq");
        page->At("Item Format").value = "Mechanical";
        page->At("Presentation Type").unset = true;
        page->At("Customer ID").value = "C77";
        page->At("Mailing House ID (8 characters)").value = "M5";
        page->At("Handover Day").value = "12";
        page->At("Work Folder").value = "/somewhere";
        return run;
    }

    // A multi-table input of two members (a.txt, b.txt) whose fields the map
    // and the output link.
    PSRun* BuildMulti()
    {
        PSRun* run = NewRun();
        MultiDAT* multi = CreateMultiDAT();
        OpenInputOn(multi->GetMember(1), File("a.txt", "Name,Town\r\nAnn,Leeds\r\n"));
        OpenInputOn(multi->GetMember(2), File("b.txt", "Who,Place\r\nBob,York\r\n"));
        MField label("Label", 20, false, false);
        MField town("Town", 20, false, false);
        multi->AddFieldDef(&label);
        multi->AddFieldDef(&town);
        for (int n = 1; n <= 2; ++n) {
            multi->SetCurrent(n);
            DAT* t = multi->GetMember(n);
            multi->Map(t, t->FindField(1, n == 1 ? "Name" : "Who"), "Label");
            multi->Map(t, t->FindField(1, n == 1 ? "Town" : "Place"), "Town");
        }
        DAT* in = multi;
        run->ReplaceDatabase(PSRun::INPUT_SLOT, &in);
        NameOutputOn(run->GetOutput(), dir_ + "/out.txt");
        PSMap* map = run->GetMap();
        map->RefreshFields();
        map->Map(multi, multi->FindField(1, "Label"), "Name");
        map->Map(multi, multi->FindField(1, "Town"), "Town");
        DAT* out = run->GetOutput();
        out->MapFieldByName(multi, "Label", nullptr);
        out->MapFieldByName(map, "Sort Key", nullptr);
        out->MapFieldByName(map, "ID", "Seq");
        return run;
    }

    void ForgetSettings()
    {
        store.setBITS(0, false);
        store.setMain(2);
        store.setRunMode(0);
        store.setDefaults(true);
    }
};

TEST_F(SetupFileTest, SavedSetupLoadsBackToTheSameSettingsAndSavesAlike)
{
    PSRun* run = Build();
    std::string first = SaveSetup(run, "first.twk", page.get());
    EXPECT_FALSE(run->IsModified());

    INIFile root("", "");
    root.Read(first.c_str());
    ASSERT_EQ(root.GetSectionCount(), 3);
    EXPECT_EQ(root.GetSection(0)->Get("Run"), "In");
    EXPECT_EQ(root.GetSection(2)->Get("Run"), "Out");
    INISection* product = root.GetSection(1);
    EXPECT_EQ(product->GetName(), "QuorraSort");
    std::vector<std::string> expected = {
        "ID=" + std::to_string(run->GetMap()->GetID()),
        "MainSort=Quorra DSA 70",
        "NumberOfSorts=2",
        "RunMode=Chained",
        "Sort 0=Quorra DSA 70",
        "Sort 1=Quorra ZDA 70",
        "Item Format=Mechanical",
        "Product Type=Standard",
        "Mailing Type=N/A",
        "Presentation Type=not set",
        "Collection Depot=LONDON",
        "Customer ID=C77",
        "Mailing House ID=M5",
        "Minimum Container Items For Larger Items=20",
        "Leaf Post=N",
        "Tray Size=50",
        "Deferred Posting Date=",
        "Handover Day=12",
        "Output_0=ID",
        "Output_1=Sort Key",
        "Output_2=Tray",
        "Output_3=Bag",
        "Map_0=" + std::to_string(run->GetInput()->GetID()) + ",Name",
        "Map_2=" + std::to_string(run->GetInput()->GetID()) + ",Postcode",
        "Run=QuorraSort",
    };
    EXPECT_EQ(keysOf(product), expected);

    ForgetSettings();
    FakeControls fresh(params);
    PSRun* back = NewRun();
    ASSERT_EQ(LoadSetup(back, first, &fresh), PSRun::LOADED);
    EXPECT_FALSE(back->IsModified());
    EXPECT_EQ(store.getMainName(), "Quorra DSA 70");
    EXPECT_EQ(store.getBITS(), 3u);
    EXPECT_EQ(store.getRunMode(), 1);
    EXPECT_EQ(Param(0, "Item Format"), "Mechanical");
    EXPECT_EQ(Param(1, "Item Format"), "Letter");   // not in the second service's range
    EXPECT_EQ(Param(0, "Customer ID"), "C77");
    EXPECT_EQ(Param(0, "Mailing House ID (8 characters)"), "M5");
    EXPECT_EQ(Param(1, "Handover Day"), "12");
    EXPECT_EQ(fresh.At("Item Format").value, "Mechanical");
    EXPECT_GT(fresh.At("Item Format").propagated, 0);
    EXPECT_EQ(fresh.lastMain, "Quorra DSA 70");
    EXPECT_TRUE(fresh.At("Presentation Type").unset);
    EXPECT_EQ(fresh.At("Work Folder").value, "");

    PSMap* map = back->GetMap();
    DAT* in = back->GetInput();
    DAT* out = back->GetOutput();
    EXPECT_TRUE(map->IsTargetMappedFrom(in, map->FindField(0, "Name")));
    EXPECT_TRUE(map->IsTargetMappedFrom(in, map->FindField(0, "Postcode")));
    EXPECT_EQ(SourceOf(map, "Town"), "-");
    EXPECT_TRUE(out->IsTargetMappedFrom(in, out->FindField(0, "Name")));
    EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, "Sort Key")));
    EXPECT_TRUE(out->IsTargetMappedFrom(map, out->FindField(0, "Seq")));
    EXPECT_EQ(SourceOf(out, "Seq"), "ID");

    std::string second = SaveSetup(back, "second.twk", &fresh);
    EXPECT_EQ(Canonical(Contents(second)), Canonical(Contents(first)));
}

// Keys of the product section as a load reads them, one case at a time on
// top of a section that names the first service.
TEST_F(SetupFileTest, ParameterValuesReachTheServicesAndTheControls)
{
    struct Case {
        const char* key;
        const char* value;
        const char* parameter;
        const char* inService;     // the first service's value afterwards
        const char* onControl;     // the control's value afterwards
        bool unset;
    } cases[] = {
        {"Item Format", "Parcel", "Item Format", "Parcel", "Parcel", false},
        {"Collection Depot", "leeds", "Collection Depot", "BOLTON", "BOLTON", false},
        {"Minimum Container Items For Larger Items", "5000", "Minimum Container Items For Larger Items",
         "20", "20", false},                                          // out of range: nothing changes
        {"Work Folder", "/x", "Work Folder", "", "", false},          // kept out of setup files
        {"Mailing House ID", "C9", "Mailing House ID (8 characters)", "C9", "C9", false},
        {"Mailing House ID (8 characters)", "C8", "Mailing House ID (8 characters)", "C8", "C8", false},
        {"Leaf Post", "not set", "Leaf Post", "N", "N", true},        // never handed to a service
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        store.setDefaults(true);
        FakeControls controls(params);
        // A choice that does not list the value gets the service's items first.
        controls.At("Item Format").items = {"Letter"};
        INIFile root(kProductName, kStamp);
        INISection* s = root.NewSection(kProductName);
        s->Set("ID", "9");
        s->Set("MainSort", "Quorra DSA 70");
        s->Set("RunMode", "chained");
        s->Set(c.key, c.value);
        root.AddSection(s);
        PSMap map(store, params);
        EXPECT_EQ(map.Load(&root, s, KPList<MapTranslate>(), &controls), 9);
        EXPECT_EQ(store.getRunMode(), 0);
        EXPECT_EQ(Param(0, c.parameter), c.inService);
        EXPECT_EQ(controls.At(c.parameter).value, c.onControl);
        EXPECT_EQ(controls.At(c.parameter).unset, c.unset);
    }
    EXPECT_EQ(FakeControls(params).At("Item Format").refilled, 0);
}

// "Map_<n>" = "<ID>,<source field>[,<target>]": entry n takes the source
// field of the object loaded from the section with that ID, unless a target
// name says otherwise.
TEST_F(SetupFileTest, MapKeysFindTheirSourceAndTarget)
{
    struct Case {
        const char* key;
        const char* value;          // %d: the input's ID in the file
        const char* target;         // the entry that gets mapped, or null
        const char* field;
        const char* why;            // the note of a line skipped, after its "was skipped: "
    } cases[] = {
        {"Map_2", "%d,town", "Postcode", "Town", nullptr},
        {"Map_3", "%d,Name,Na", "Name", "Name", nullptr},   // entry 3 is Town: the first "Na..." instead
        {"Map_9", "%d,Name", "Name", "Name", nullptr},      // beyond the entries: the first one
        {"Map_1", "%d,Name,Nobody", nullptr, nullptr, "the plug-in has no input 'Nobody'."},
        {"Map_1", "77,Name", nullptr, nullptr, "no section of the setup has ID 77."},
        {"Map_1", "%d", nullptr, nullptr, "it names no source (ID,field)."},
        {"Map_1", "%d,Nothing", nullptr, nullptr,
         "the table in has no field 'Nothing' (its fields: 'Name', 'Postcode', 'Town')."},
    };
    DAT* in = OpenInput(File("in.txt", kPeople));
    DAT* other = OpenInput(File("other.txt", kPeople));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        INIFile root(kProductName, kStamp);
        INISection* s = root.NewSection(kProductName);
        s->Set("ID", "1");
        s->Set("MainSort", "Quorra DSA 70");
        s->Set(c.key, KPString::format(c.value, 40).c_str());
        root.AddSection(s);
        // The later pair of one ID wins.
        KPList<MapTranslate> pairs;
        pairs.append(MapTranslate(other, 40));
        pairs.append(MapTranslate(in, 40));
        PSMap map(store, params);
        map.Load(&root, s, pairs, nullptr);
        for (const std::string& target : Targets(&map, 0)) {
            Field* t = map.FindField(0, target.c_str());
            bool expected = c.target != nullptr && target == c.target;
            EXPECT_EQ(map.IsTargetMappedFrom(in, t), expected) << target;
            EXPECT_FALSE(map.IsTargetMappedFrom(other, t)) << target;
            if (expected) {
                EXPECT_EQ(SourceOf(&map, target.c_str()), c.field);
            }
        }
        // A line skipped is told: which, why, and the input left unlinked.
        const KPList<KPString>& notes = map.GetSkippedMapNotes();
        ASSERT_EQ(notes.count(), c.why != nullptr ? 1 : 0);
        if (c.why != nullptr) {
            std::string value = KPString::format(c.value, 40).c_str();
            EXPECT_EQ(notes[0].c_str(), "The setup line " + std::string(c.key) + "=" + value +
                                            " in [QuorraSort] was skipped: " + c.why + " The plug-in's input " +
                                            Targets(&map, 0)[1] + " stays unlinked.");
        }
    }
}

// A setup saved in UTF-8 names a header "Straße" of a Windows-1252 file by
// other bytes: the line is skipped, and the note shows the setup's name in
// the input's character set, as the table's names are shown, and says why.
TEST_F(SetupFileTest, ANameTheSetupHoldsInUtf8IsToldInOneCharacterSet)
{
    DAT* in = OpenInput(File("in.txt", "Name,Stra\xDF" "e\r\nAnn,Hauptstra\xDF" "e\r\n"));
    INIFile root(kProductName, kStamp);
    INISection* s = root.NewSection(kProductName);
    s->Set("ID", "1");
    s->Set("MainSort", "Quorra DSA 70");
    s->Set("Map_1", "40,Stra\xC3\x9F" "e");
    root.AddSection(s);
    KPList<MapTranslate> pairs;
    pairs.append(MapTranslate(in, 40));
    PSMap map(store, params);
    map.Load(&root, s, pairs, nullptr);
    const KPList<KPString>& notes = map.GetSkippedMapNotes();
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes[0].c_str(), "The setup line Map_1=40,Stra\xDF" "e in [QuorraSort] was skipped: the table in has "
                                "no field 'Stra\xDF" "e' (its fields: 'Name', 'Stra\xDF" "e'); the setup file holds "
                                "the name in UTF-8 and is read as Windows-1252: save the setup file in "
                                "Windows-1252, as its input file is. The plug-in's input " +
                                    Targets(&map, 0)[1] + " stays unlinked.");
}

// A setup whose map and output name fields the input lacks loads without
// them and says so, in one message for each section, to the handler the
// program shows in a box (and an unattended run writes to its log).
TEST_F(SetupFileTest, MapLinesThatNameNoFieldAreTold)
{
    PSRun* run = Build();
    std::string path = SaveSetup(run, "setup.twk", page.get());
    std::string text = Contents(path);
    // The output's Name and the plug-in's Postcode, misspelt.
    size_t at = text.find(",Name\r\n", text.find("Map_", text.find("[DAT_2]")));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, ",Nmae\r\n");
    at = text.find(",Postcode\r\n", text.find("Map_", text.find("[QuorraSort]")));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 10, ",Postcod\r\n");
    File("setup.twk", text);

    std::vector<std::string> told;
    PSRun* back = NewRun();
    back->SetWarningHandler([&told](const char* message) { told.push_back(message); });
    ASSERT_EQ(LoadSetup(back, path, page.get()), PSRun::LOADED);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("Postcod in [QuorraSort] was skipped: the table in has no field 'Postcod' (its fields: "
                           "'Name', 'Postcode', 'Town'). The plug-in's input Postcode stays unlinked."),
              std::string::npos)
        << told[0];
    EXPECT_NE(told[1].find("Nmae in [DAT_2] was skipped: the table in has no field 'Nmae' (its fields: 'Name', "
                           "'Postcode', 'Town'). The output field Name stays empty."),
              std::string::npos)
        << told[1];
    // The other links hold.
    EXPECT_EQ(SourceOf(back->GetMap(), "Name"), "Name");
    EXPECT_EQ(SourceOf(back->GetOutput(), "Seq"), "ID");
    EXPECT_EQ(SourceOf(back->GetOutput(), "Name"), "-");

    // The setup as saved tells nothing.
    told.clear();
    PSRun* again = NewRun();
    again->SetWarningHandler([&told](const char* message) { told.push_back(message); });
    ASSERT_EQ(LoadSetup(again, SaveSetup(run, "clean.twk", page.get()), page.get()), PSRun::LOADED);
    EXPECT_TRUE(told.empty()) << told.front();
}

TEST_F(SetupFileTest, LoadFailuresAndOutcomes)
{
    const std::string missing = dir_ + "/ODBC;DSN=Shop;PWD=s3cret/gone.txt";
    struct Case {
        const char* name;
        int flags;
        std::vector<std::vector<std::string>> sections;   // name, then key=value pairs
        const char* version;
        const char* service;
        std::string error;     // empty: none
        int result;            // -1: the load throws
    } cases[] = {
        {"no input section", PSRun::LOAD_INPUT, {}, kStamp, "", "", 0},
        {"input ID 0", PSRun::LOAD_INPUT,
         {{"DAT", "ID=0", "Mode=1", "Type=Delimited Text File", "Path=" + dir_ + "/in.txt", "Table=in.txt",
           "Run=In"}},
         kStamp, "", "", -1},
        {"unusable input keeps its password hidden", PSRun::LOAD_INPUT,
         {{"DAT", "ID=3", "Mode=1", "Type=Delimited Text File",
           "PathODBC=" + std::string(EncodeConnectString(missing.c_str(), 7).c_str()), "Table=gone.txt",
           "Run=In"}},
         kStamp, "", "Please select another database.", -1},
        {"no sort named", PSRun::LOAD_MAP, {{"QuorraSort", "ID=4", "NumberOfSorts=0", "Run=QuorraSort"}},
         kStamp, "", "Setup file is corrupt",-1},
        {"sort not loaded", PSRun::LOAD_MAP,
         {{"QuorraSort", "ID=4", "NumberOfSorts=1", "Sort 0=Elsewhere", "PluginSelected=Elsewhere",
           "Run=QuorraSort"}},
         kStamp, "", "Setup file requires Elsewhere",-1},
        {"one of the sorts not loaded", PSRun::LOAD_MAP,
         {{"QuorraSort", "ID=4", "MainSort=ZEP DSA 120", "NumberOfSorts=2", "Sort 0=ZEP DSA 120",
           "Sort 1=Elsewhere", "Run=QuorraSort"}},
         kStamp, "", "This setup file requires Quorra DSA 70.",-1},
        {"map without ID", PSRun::LOAD_MAP,
         {{"QuorraSort", "MainSort=Royal Test", "NumberOfSorts=1", "Sort 0=Royal Test", "Run=QuorraSort"}},
         kStamp, "", "Run: Could not load PSMap",-1},
        {"older setup of two sorts", PSRun::LOAD_MAP,
         {{"S1", "ID=5", "Run=Royal Test"}, {"S2", "ID=6", "Run=ZEP DSA 700"}}, "2.1", "", "", 2},
        {"older setup, one of two chosen", PSRun::LOAD_MAP,
         {{"S1", "ID=5", "Run=Royal Test"}, {"S2", "ID=6", "Run=ZEP ZDA 120"}}, "2.1", "Quorra ZDA 70", "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File("in.txt", kPeople);
        INIFile root(kProductName, c.version);
        for (const auto& section : c.sections) {
            INISection* s = root.NewSection(section[0].c_str());
            for (size_t i = 1; i < section.size(); ++i) {
                size_t eq = section[i].find('=');
                s->Set(section[i].substr(0, eq).c_str(), section[i].substr(eq + 1).c_str());
            }
            root.AddSection(s);
        }
        PSRun* run = NewRun();
        DAT* before = run->GetInput();
        int result = -1;
        bool badInput = false;
        std::string text;
        try {
            result = run->Load(c.flags, &root, nullptr, c.service, 0);
        } catch (TWKExBadInDB& e) {
            badInput = true;
            text = e.GetText();
        } catch (TWKEx& e) {
            text = e.GetText();
        }
        if (c.result >= 0) {
            EXPECT_EQ(result, c.result);
        }
        if (c.error.empty())
            EXPECT_EQ(text, "");
        else
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        if (c.flags == PSRun::LOAD_INPUT) {
            EXPECT_EQ(badInput, c.result < 0);
            EXPECT_EQ(run->GetInput()->IsInvalid(), c.result < 0);
        }
        if (std::string(c.name) == "no input section") {
            EXPECT_EQ(run->GetInput(), before);
        }
        if (std::string(c.name) == "older setup, one of two chosen") {
            EXPECT_EQ(store.getMainName(), "Quorra ZDA 70");
        }
    }
}

TEST_F(SetupFileTest, ExistingOutputIsDeclinedUnderPolicyZero)
{
    PSRun* run = Build();
    std::string path = SaveSetup(run, "setup.twk", page.get());
    File("out.txt", "Name,Sort Key,Seq\r\nAnn,X,1\r\n");
    PSRun* back = NewRun();
    EXPECT_EQ(LoadSetup(back, path, page.get(), 0), PSRun::OUTPUT_DECLINED);
    EXPECT_EQ(Contents(dir_ + "/out.txt"), "Name,Sort Key,Seq\r\nAnn,X,1\r\n");
    EXPECT_EQ(LoadSetup(back, path, page.get(), 1), PSRun::LOADED);
}

TEST_F(SetupFileTest, NoInputTableWritesNoInputSection)
{
    PSRun* run = NewRun();
    INIFile root(kProductName, kStamp);
    run->Save(&root, nullptr);
    ASSERT_EQ(root.GetSectionCount(), 1);
    EXPECT_EQ(root.GetSection(0)->Get("Run"), "QuorraSort");
    EXPECT_EQ(root.FindSectionByValue("Run", "In"), nullptr);
}

// A new map or input table takes over the links to the old one, by name;
// an input marked unusable passes the mark on.
TEST_F(SetupFileTest, ReplacingTheMapOrTheInputKeepsTheLinks)
{
    PSRun* run = Build();
    DAT* out = run->GetOutput();

    PSMap* copy = run->CopyMap();
    run->ReplaceMap(&copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(run->IsModified());
    EXPECT_TRUE(out->IsTargetMappedFrom(run->GetMap(), out->FindField(0, "Sort Key")));
    EXPECT_EQ(out->SourceOfTarget(out->FindField(0, "Sort Key")), run->GetMap()->FindField(1, "Sort Key"));

    // A map of services without "Sort Key" leaves that output unmapped.
    LLPSStore royal;
    royal.load((std::string(QUORRA_FIXTURES) + "/app/services/c_royal.def").c_str());
    PManager royalParams;
    PSMap* other = new PSMap(royal, royalParams);
    other->RefreshFields();
    Mappable* m = other;
    run->SetMap(&m);
    EXPECT_EQ(SourceOf(out, "Sort Key"), "-");
    EXPECT_EQ(SourceOf(out, "Seq"), "ID");
    EXPECT_EQ(SourceOf(out, "Name"), "Name");

    PSMap* blank = run->GetMap()->CopyWithoutMapping();
    for (const std::string& t : Targets(blank, 0))
        EXPECT_EQ(SourceOf(blank, t.c_str()), "-");
    delete blank;

    run->GetInput()->SetInvalid();
    DAT* fresh = CreateDAT();
    OpenInputOn(fresh, File("in2.txt", kPeople));
    run->ReplaceDatabase(PSRun::INPUT_SLOT, &fresh);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_TRUE(run->GetInput()->IsInvalid());
    EXPECT_TRUE(out->IsTargetMappedFrom(run->GetInput(), out->FindField(0, "Name")));
    run->SetMap(&m);   // already taken: nothing happens
}

TEST_F(SetupFileTest, ModifiedStateMovesTheRunState)
{
    PSRun* run = NewRun();
    run->MarkChanged(6);
    EXPECT_EQ(run->GetChangeBits(), 6);
    EXPECT_TRUE(run->IsModified());
    EXPECT_EQ(mode.state, Runmode::IDLE);
    EXPECT_EQ(mode.changeMode, 2);
    run->SetModified(false);
    EXPECT_EQ(mode.changeMode, 0);
    mode.Start();
    EXPECT_EQ(raisedText([&] { run->SetModified(true); }), "Runmode cannot change settings whilst running.");
    mode.Complete();
}

// A multi-table input takes the "ID" of its section when it is loaded. That
// number may be the identity of another object of this process (identities
// are a small counter): here the file is made so that the input's ID is the
// map's own identity. The input then goes back to an identity of its own,
// so the next save names every object apart and every link survives.
TEST_F(SetupFileTest, MultiTableInputKeepsEveryLinkThroughSaveAndLoad)
{
    PSRun* run = BuildMulti();
    MultiDAT* multi = run->GetInput()->AsMultiDAT();
    std::string first = SaveSetup(run, "multi.twk", nullptr);

    PSRun* second = NewRun();
    ASSERT_EQ(LoadSetup(second, first, nullptr), PSRun::LOADED);
    int mapIdentity = second->GetMap()->GetID();
    std::string text = Contents(first);
    std::string old = std::to_string(multi->GetID());
    std::string now = std::to_string(mapIdentity);
    for (const char* lead : {"ID=", "=", "_"}) {
        std::string from = std::string(lead) + old + (lead[0] == 'I' ? "\r\n" : ",");
        std::string to = std::string(lead) + now + (lead[0] == 'I' ? "\r\n" : ",");
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    ASSERT_NE(text.find("ID=" + now + "\r\nRun=In"), std::string::npos);
    std::string clashing = File("clash.twk", text);
    ASSERT_EQ(LoadSetup(second, clashing, nullptr), PSRun::LOADED);
    ASSERT_TRUE(second->GetInput()->IsMultiDAT());
    EXPECT_NE(second->GetInput()->GetID(), second->GetMap()->GetID());
    EXPECT_NE(second->GetInput()->GetID(), second->GetOutput()->GetID());

    std::string third = SaveSetup(second, "again.twk", nullptr);
    PSRun* last = NewRun();
    ASSERT_EQ(LoadSetup(last, third, nullptr), PSRun::LOADED);
    MultiDAT* back = last->GetInput()->AsMultiDAT();
    ASSERT_NE(back, nullptr);
    PSMap* backMap = last->GetMap();
    DAT* backOut = last->GetOutput();
    EXPECT_TRUE(backMap->IsTargetMappedFrom(back, backMap->FindField(0, "Name")));
    EXPECT_TRUE(backMap->IsTargetMappedFrom(back, backMap->FindField(0, "Town")));
    EXPECT_TRUE(backOut->IsTargetMappedFrom(back, backOut->FindField(0, "Label")));
    EXPECT_TRUE(backOut->IsTargetMappedFrom(backMap, backOut->FindField(0, "Sort Key")));
    EXPECT_TRUE(backOut->IsTargetMappedFrom(backMap, backOut->FindField(0, "Seq")));
    back->SetCurrent(2);
    EXPECT_NE(back->SourceOfTarget(back->FindField(0, "Label")), nullptr);
    EXPECT_EQ(back->SourceOfTarget(back->FindField(0, "Label"))->GetName(), "Who");
    EXPECT_EQ(Canonical(Contents(SaveSetup(last, "fourth.twk", nullptr))), Canonical(Contents(third)));
}

// An input whose file is gone, plain or a member of a multi-table input,
// stops the input's load but not the rest: the map and the output keep their
// links to the fields the setup records for it, a save writes the setup as
// it was read, and the next setup's input is opened afresh.
TEST_F(SetupFileTest, AnInputThatCannotBeOpenedKeepsItsLinksAndIsSavedAsRead)
{
    struct Case {
        const char* name;
        bool multi;
        const char* gone;
        const char* linked; // an input field the output links
    } cases[] = {
        {"plain input", false, "in.txt", "Name"},
        {"member of a multi-table input", true, "b.txt", "Label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PSRun* built = c.multi ? BuildMulti() : Build();
        std::string first = SaveSetup(built, "first.twk", nullptr);
        ASSERT_EQ(std::remove((dir_ + "/" + c.gone).c_str()), 0);
        PSRun* run = NewRun();
        INIFile root("", "");
        root.Read(first.c_str());
        EXPECT_THROW(run->Load(PSRun::LOAD_INPUT, &root, nullptr, KPString(), 1), TWKExBadInDB);
        EXPECT_EQ(run->Load(PSRun::LOAD_MAP | PSRun::LOAD_OUTPUT, &root, nullptr, KPString(), 1), PSRun::LOADED);
        DAT* in = run->GetInput();
        EXPECT_EQ(in->IsMultiDAT(), c.multi);
        EXPECT_TRUE(run->IsInputUnusable());
        DAT* out = run->GetOutput();
        EXPECT_TRUE(out->IsTargetMappedFrom(in, out->FindField(0, c.linked)));
        EXPECT_TRUE(out->IsTargetMappedFrom(run->GetMap(), out->FindField(0, "Sort Key")));
        std::string again = SaveSetup(run, "again.twk", nullptr);
        EXPECT_EQ(Canonical(Contents(again)), Canonical(Contents(first)));

        // The file back, the same setup loads whole.
        File(c.gone, c.multi ? "Who,Place\r\nBob,York\r\n" : kPeople);
        EXPECT_EQ(LoadSetup(run, first, nullptr), PSRun::LOADED);
        EXPECT_FALSE(run->IsInputUnusable());
        EXPECT_FALSE(run->GetInput()->IsInvalid());
    }
}

// Saving a setup writes a new file beside the old one and renames it only
// when complete: a save that cannot finish reports it and leaves the old
// file as it was, with no half-written file beside it.
TEST_F(SetupFileTest, FailedSaveLeavesTheOldFileAndSaysSo)
{
    PSRun* run = Build();
    std::string folder = dir_ + "/jobs";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string path = SaveSetup(run, "jobs/job.twk", page.get());
    std::string before = Contents(path);
    ASSERT_GT(before.size(), 1000u);
    page->At("Customer ID").value = std::string(60, 'C');

    struct Case {
        const char* what;
        std::function<void()> fail;     // sets up the failure
        std::function<void()> restore;
    } cases[] = {
        {"read-only folder", [&] { chmod(folder.c_str(), 0500); }, [&] { chmod(folder.c_str(), 0700); }},
        {"full disk", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fail != nullptr && geteuid() == 0)
            continue;   // a read-only folder does not stop the superuser
        INIFile root(kProductName, kStamp);
        run->Save(&root, page.get());
        std::string text;
        {
            std::unique_ptr<FileSizeLimit> disk;
            if (c.fail)
                c.fail();
            else
                disk.reset(new FileSizeLimit(before.size() / 2));
            text = raisedText([&] { root.Write(path.c_str()); });
            if (c.restore)
                c.restore();
        }
        EXPECT_EQ(text, "INI: Error writing to the setup file");
        EXPECT_EQ(Contents(path), before);
        DIR* d = opendir(folder.c_str());
        int entries = 0;
        while (dirent* e = readdir(d))
            entries += e->d_name[0] != '.';
        closedir(d);
        EXPECT_EQ(entries, 1);
    }
}

// A table path that reads as an ODBC connection keeps its password out of
// the setup file's plain text and out of the debug trace, and loads back
// whole. (No ODBC source can be reached here; a folder of that name below
// the current one stands in.)
TEST_F(SetupFileTest, ConnectionPasswordStaysScrambledInTheSetupFile)
{
    std::string trace = dir_ + "/trace.txt";
    OpenDebugTrace(trace.c_str());
    if (!DebugTraceOn())
        GTEST_SKIP() << "the trace was already opened elsewhere";
    const std::string folder = "ODBC;DSN=Shop;UID=ann;PWD=s3cret";
    ASSERT_EQ(mkdir((dir_ + "/" + folder).c_str(), 0700), 0);
    File(folder + "/people.txt", kPeople);
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);

    PSRun* run = NewRun();
    OpenInputOn(run->GetInput(), folder + "/people.txt");
    run->GetMap()->RefreshFields();
    run->GetMap()->Map(run->GetInput(), run->GetInput()->FindField(1, "Name"), "Name");
    std::string path = SaveSetup(run, "odbc.twk", page.get());
    PSRun* back = NewRun();
    ASSERT_EQ(LoadSetup(back, path, page.get()), PSRun::LOADED);
    EXPECT_EQ(back->GetInput()->GetPath(), (folder + "/people.txt").c_str());
    EXPECT_EQ(SourceOf(back->GetMap(), "Name"), "Name");

    EXPECT_EQ(chdir(cwd), 0);
    std::free(cwd);
    DebugTraceStream().flush();
    std::string saved = Contents(path);
    EXPECT_NE(saved.find("PathODBC="), std::string::npos);
    EXPECT_NE(saved.find("\r\nPath=ODBC;DSN=Shop;UID=ann"), std::string::npos);
    EXPECT_EQ(saved.find("s3cret"), std::string::npos);
    EXPECT_EQ(Contents(trace).find("s3cret"), std::string::npos);
}
