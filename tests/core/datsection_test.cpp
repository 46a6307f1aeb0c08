// A table's section of a setup file: written, put through the file, and
// loaded back into another table over the real data access library.
#include "tests/core/runtab_fixture.h"

#include "core/datsection.h"
#include "core/debugtrace.h"

#include <sys/stat.h>
#include "core/maptranslate.h"

namespace {

// Three records under a header row, with CRLF line ends. The header supplies the field names Name
// and Town that the map and connect-string tests look up, so changing it breaks them.
const char kPeople[] = "Name,Town\r\nAnn,Leeds\r\nBob,York\r\nCid,Hull\r\n";

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

} // namespace

TEST(TablePathKeys, ShortLongAndConnectStringsReadBack)
{
    const std::string odbc = "ODBC;DSN=Shop;UID=ann;PWD=s3cret;APP=x";
    // With the password part taken out, the text is 14 + 1100 = 1114 characters, still long enough
    // to be split: 512, 512 and 90.
    const std::string longOdbc = "ODBC;DSN=Shop;PWD=s3cret;" + repeat('q', 1100);
    struct Case {
        std::string path;
        // A path of up to 1023 characters stays whole under "Path". From 1024 it is cut into
        // pieces of 512, and an exact multiple of 512 still gets a closing empty piece, so 1024
        // characters give a count of 3, not 2.
        int pieces;  // 0: a single "Path"
        // What the clear keys must hold. It differs from path only for connect strings, which lose
        // their PWD part.
        std::string shown;
    } cases[] = {
        {"/data/in.txt", 0, "/data/in.txt"},
        {"/d/" + repeat('a', 1020), 0, "/d/" + repeat('a', 1020)},  // 1023 characters
        {"/" + repeat('b', 1023), 3, "/" + repeat('b', 1023)},      // 1024: pieces 512, 512, ""
        {"/" + repeat('c', 1099), 3, "/" + repeat('c', 1099)},      // 1100: 512, 512, 76
        {odbc, 0, "ODBC;DSN=Shop;UID=ann;APP=x"},
        {longOdbc, 3, "ODBC;DSN=Shop;" + repeat('q', 1100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        INISection s("DAT");
        WriteTablePath(&s, c.path.c_str(), 0x5A);
        bool connect = c.path.compare(0, 4, "ODBC") == 0;
        // The extra key is written for connect strings only; a plain file path must not gain one.
        EXPECT_EQ(s.Has("PathODBC"), connect);
        if (c.pieces == 0) {
            EXPECT_EQ(s.Get("Path"), c.shown.c_str());
            EXPECT_FALSE(s.Has("PathCount"));
        } else {
            EXPECT_FALSE(s.Has("Path"));
            EXPECT_EQ(s.GetInt("PathCount"), c.pieces);
            std::string joined;
            for (int i = 0; i < c.pieces; ++i) {
                // Get returns an empty string for the empty last piece, so joining by count still
                // gives the exact text for the 1024-character case.
                std::string piece = s.Get(("Path" + std::to_string(i)).c_str()).c_str();
                EXPECT_LE(piece.size(), 512u);
                joined += piece;
            }
            EXPECT_EQ(joined, c.shown);
        }
        // The password is in no key in clear.
        for (int i = 0; i < s.GetCount(); ++i)
            EXPECT_EQ(std::string(s.GetValueAt(i).c_str()).find("s3cret"), std::string::npos);
        // The whole path returns, password included, although the clear keys lack it.
        // ReadTablePath gets nothing but the section, so everything it needs to restore the
        // password has to be stored there.
        EXPECT_EQ(ReadTablePath(&s), c.path.c_str());
    }

    INISection s("DAT");
    WriteTablePath(&s, ("/" + repeat('c', 1099)).c_str(), 1);
    EXPECT_EQ(s.Get("Path0").length(), 512);
    EXPECT_EQ(s.Get("Path1").length(), 512);
    EXPECT_EQ(s.Get("Path2").length(), 76);
    // A damaged count reads the pieces there are, at once.
    INISection damaged("DAT");
    // This count does not fit in a 32-bit int. The read has to stop at the first absent piece,
    // here Path2, instead of trusting the number and looping over it.
    damaged.Set("PathCount", "99999999999");
    damaged.Set("Path0", "/a");
    damaged.Set("Path1", "/b");
    EXPECT_EQ(ReadTablePath(&damaged), "/a/b");

    // The test for a connect string needs the semicolon and is case sensitive, so a file merely
    // called "ODBC" counts as an ordinary path.
    EXPECT_TRUE(IsODBCConnectString("ODBC;"));
    EXPECT_FALSE(IsODBCConnectString("ODBC"));
    EXPECT_FALSE(IsODBCConnectString("odbc;DSN=x"));
}

TEST_F(RunTablesTest, OutputSectionRoundTripWithTabDelimiterAndRunningColumns)
{
    std::string outPath = dir_ + "/out.txt";
    DAT* out = NameOutput(outPath, "\t");
    // Both fields are added with start 0. The section gets running columns instead: Name starts at
    // 1 with width 10, so Town starts at 1 + 10 = 11, as the Field_ keys below show.
    out->AddFull("Name", 0, 10, 5, 0);
    out->AddFull("Town", 0, 20, 5, 0);
    out->SetNominated(true);

    INIFile root("Quorra", "3.0");
    INISection* s = out->SaveSettings(&root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(root.GetSectionCount(), 1);
    EXPECT_EQ(s->GetName(), "DAT");
    EXPECT_EQ(s->GetInt("ID"), out->GetID());
    EXPECT_EQ(Key(s, "Mode"), "4");
    EXPECT_EQ(Key(s, "Type"), "Delimited Text File");
    EXPECT_EQ(Key(s, "Nominated"), "1");
    EXPECT_EQ(Key(s, "Path"), outPath);
    EXPECT_EQ(Key(s, "Table"), "out");
    // The delimiter is stored as its decimal character code, tab being 9, so the key holds plain
    // digits. Loading turns the number back into the character.
    EXPECT_EQ(Key(s, "Delimiter"), "9");
    EXPECT_EQ(Key(s, "HasNameHeader"), out->GetOption("HasNameHeader").c_str());
    EXPECT_EQ(Key(s, "Field_0"), "1,10,5,0,Name");
    EXPECT_EQ(Key(s, "Field_1"), "11,20,5,0,Town");
    EXPECT_FALSE(s->Has("Map_0"));

    // A table with no table named writes nothing.
    EXPECT_EQ(Table()->SaveSettings(&root), nullptr);
    // The refused save must leave no empty section behind, since the sections are picked by index
    // after the reread.
    EXPECT_EQ(root.GetSectionCount(), 1);

    INIFile fresh("", "");
    Reread(root, fresh);
    ASSERT_EQ(fresh.GetSectionCount(), 1);
    DAT* back = Table();
    // LoadSettings returns the ID stored in the section, not one of the loading table. Callers use
    // it to pair the saved ID with the live table.
    EXPECT_EQ(back->LoadSettings(fresh.GetSection(0), nullptr, 1, DAT::MODE_KEEP), out->GetID());
    EXPECT_EQ(back->GetOption("Delimiter"), "\t");
    EXPECT_TRUE(back->IsNominated());
    EXPECT_EQ(back->GetPath(), outPath.c_str());
    EXPECT_EQ(back->GetMode(), DAT::MODE_WRITE_SEQUENTIAL);
    EXPECT_TRUE(back->IsTableOpen());
    EXPECT_FALSE(back->TableExistedOnLoad());
    EXPECT_EQ(Names(back), (std::vector<std::string>{"Name", "Town"}));
    back->SetValue(0, "Name", "Ann");
    back->SetValue(0, "Town", "Leeds");
    back->Write();
    // The table is closed before the file is compared, so the check does not depend on what the
    // open table may still hold back.
    back->CloseDB();
    EXPECT_EQ(Contents(outPath), "Name\tTown\r\nAnn\tLeeds\r\n");
}

// What loading an output section does with a table that is, or is not,
// already there.
TEST_F(RunTablesTest, ExistingOutputPolicies)
{
    struct Case {
        bool exists;
        // The policy matters only when the table is already there: 0 declines the load, 1 replaces
        // the table, 2 appends to it. With no table present, 0 and 2 both end in a plain
        // sequential write; the round trip test above covers 1.
        int policy;
        int result;  // 0 declined, 1 the section's ID
        int mode;
    } cases[] = {
        {true, 0, 0, DAT::MODE_WRITE_SEQUENTIAL},   {true, 1, 1, DAT::MODE_WRITE_SEQUENTIAL},
        {true, 2, 1, DAT::MODE_APPEND_SEQUENTIAL},  {false, 0, 1, DAT::MODE_WRITE_SEQUENTIAL},
        {false, 2, 1, DAT::MODE_WRITE_SEQUENTIAL},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.exists) + " policy " + std::to_string(c.policy));
        // Each case gets its own file name, so output left by one case cannot pass for an existing
        // table in the next.
        std::string path = dir_ + "/out" + std::to_string(++n) + ".txt";
        DAT* out = NameOutput(path);
        out->AddFull("Name", 0, 10, 5, 0);
        INIFile root("Quorra", "3.0");
        INISection* s = out->SaveSettings(&root);
        ASSERT_NE(s, nullptr);
        // A fixed ID shows that the result comes from the section, and it cannot be mistaken for
        // the 0 that means declined.
        s->SetInt("ID", 77);
        // The old file is put in place after the save and before the load, because it is the load
        // that looks for an existing table.
        if (c.exists)
            File("out" + std::to_string(n) + ".txt", "Name\r\nOld\r\n");

        DAT* back = Table();
        int r = back->LoadSettings(s, nullptr, c.policy, DAT::MODE_KEEP);
        EXPECT_EQ(r, c.result ? 77 : 0);
        // This flag is set even when the load is declined, so a caller can tell why it got 0 and
        // ask before trying another policy.
        EXPECT_EQ(back->TableExistedOnLoad(), c.exists);
        EXPECT_EQ(back->GetMode(), c.mode);
        EXPECT_EQ(back->GetPath(), path.c_str());
        EXPECT_EQ(back->GetTableName(), ("out" + std::to_string(n)).c_str());
        if (c.result == 0) {
            // Declined: typed, database open, table named but not open, no
            // fields.
            EXPECT_STREQ(back->GetTypeName(), "Delimited Text File");
            EXPECT_FALSE(back->IsTableOpen());
            EXPECT_TRUE(Names(back).empty());
            // Declining must not touch the existing file, not even to truncate it.
            EXPECT_EQ(Contents(path), "Name\r\nOld\r\n");
            continue;
        }
        EXPECT_TRUE(back->IsTableOpen());
        EXPECT_EQ(Names(back), (std::vector<std::string>{"Name"}));
        back->SetValue(0, "Name", "New");
        back->Write();
        back->CloseDB();
        // Appending adds a row under the header already there and writes no second one. Replacing
        // drops the old row and writes the header anew.
        EXPECT_EQ(Contents(path), c.mode == DAT::MODE_APPEND_SEQUENTIAL ? "Name\r\nOld\r\nNew\r\n" : "Name\r\nNew\r\n");
    }
}

TEST_F(RunTablesTest, MapsResolveThroughTranslationsAndUnresolvedOnesAreDropped)
{
    DAT* in = OpenInput(File("people.txt", kPeople));
    DAT* out = NameOutput(dir_ + "/out.txt");
    out->MapFieldByName(in, "Name", "Who");
    // With no target name given, the new field takes the source field's name, Town.
    out->MapFieldByName(in, "Town", nullptr);
    out->AddFull("Spare", 0, 5, 5, 0);

    INIFile root("Quorra", "3.0");
    // The input is saved first so that it becomes section 0 and the output section 1. The loads
    // below rely on that order.
    INISection* inSection = in->SaveSettings(&root);
    INISection* outSection = out->SaveSettings(&root);
    ASSERT_NE(inSection, nullptr);
    ASSERT_NE(outSection, nullptr);
    // The number in the key is the position of the target field, and the value is the source
    // table's ID and field name. Spare, at position 2, has no source and therefore no key.
    EXPECT_EQ(Key(outSection, "Map_0"), std::to_string(in->GetID()) + ",Name");
    EXPECT_EQ(Key(outSection, "Map_1"), std::to_string(in->GetID()) + ",Town");
    EXPECT_FALSE(outSection->Has("Map_2"));
    // Entry 2 names an ID nobody has; a fourth key names a missing field
    // and a fifth a position beyond the fields.
    outSection->Set("Map_2", "999,Name");
    outSection->Set("Map_3", (std::to_string(in->GetID()) + ",NoSuchField").c_str());
    outSection->Set("Map_9", (std::to_string(in->GetID()) + ",Name").c_str());

    INIFile fresh("", "");
    Reread(root, fresh);
    KPList<MapTranslate> pairs;
    DAT* in2 = Table();
    int inId = in2->LoadSettings(fresh.GetSection(0), &pairs, 0, DAT::MODE_READ_RANDOM);
    EXPECT_EQ(inId, in->GetID());
    EXPECT_EQ(Names(in2), (std::vector<std::string>{"Name", "Town"}));
    // Maps refer to the saved ID, which need not be the ID of the newly made table. This pair has
    // to be in the list before the output is loaded, or its maps would find no source and be
    // dropped.
    pairs.append(MapTranslate(in2, inId));

    DAT* out2 = Table();
    EXPECT_EQ(out2->LoadSettings(fresh.GetSection(1), &pairs, 1, DAT::MODE_KEEP), out->GetID());
    EXPECT_EQ(Names(out2), (std::vector<std::string>{"Who", "Town", "Spare"}));
    EXPECT_EQ(out2->SourceOfTarget(out2->FindField(0, "Who")), in2->FindField(1, "Name"));
    EXPECT_EQ(out2->SourceOfTarget(out2->FindField(0, "Town")), in2->FindField(1, "Town"));
    EXPECT_EQ(out2->SourceOfTarget(out2->FindField(0, "Spare")), nullptr);

    in2->Goto(DAT::GOTO_FIRST);
    // Who and Town are copied, which makes 2; Spare has no source and is not counted.
    EXPECT_EQ(out2->CopyMappedValues(in2), 2);
    EXPECT_STREQ(out2->GetValue(0, "Who", 0), "Ann");
}

// The last open of a load fails: the failure comes after the table is typed
// and pointed at its database, and after its maps are restored.
TEST_F(RunTablesTest, FailedFinalOpenIsThrownAfterTheLoad)
{
    // The first line serves as the header, so its 100 characters become a field name that is too
    // long. That shows only when the table is opened and the header read, after the other settings
    // have been applied.
    std::string path = File("wide.txt", repeat('x', 100) + "\r\n1\r\n");
    INIFile root("Quorra", "3.0");
    INISection* s = root.NewSection("DAT");
    s->Set("ID", "12");
    s->Set("Mode", "1");
    s->Set("Type", "Delimited Text File");
    s->Set("Path", path.c_str());
    s->Set("Table", "wide");
    s->Set("Delimiter", "44");
    s->Set("HasNameHeader", "true");

    DAT* t = Table();
    std::string err = Error([&] { t->LoadSettings(s, nullptr, 0, DAT::MODE_KEEP); });
    EXPECT_NE(err.find("Field name too long"), std::string::npos) << err;
    EXPECT_STREQ(t->GetTypeName(), "Delimited Text File");
    EXPECT_EQ(t->GetPath(), path.c_str());
    EXPECT_EQ(t->GetTableName(), "wide");

    // A table marked invalid keeps what it has; only maps are restored.
    DAT* in = OpenInput(File("people.txt", kPeople));
    DAT* out = NameOutput(dir_ + "/out.txt");
    out->AddFull("Name", 0, 10, 5, 0);
    out->SetInvalid();
    INISection* m = root.NewSection("DAT");
    m->Set("ID", "5");
    // Applying this type would fail, so a load that succeeds shows that the section's type was
    // skipped for the invalid table.
    m->Set("Type", "no such type");
    m->Set("Map_0", "3,Name");
    KPList<MapTranslate> pairs;
    // The map is resolved by the 3 in this pair, whatever ID the input table has itself.
    pairs.append(MapTranslate(in, 3));
    EXPECT_EQ(out->LoadSettings(m, &pairs, 0, DAT::MODE_KEEP), 5);
    EXPECT_EQ(out->GetMode(), DAT::MODE_WRITE_SEQUENTIAL);
    EXPECT_EQ(out->SourceOfTarget(out->FindField(0, "Name")), in->FindField(1, "Name"));

    // A missing type fails at once.
    INISection* bad = root.NewSection("DAT");
    bad->Set("ID", "6");
    // Unlike the invalid table above, a fresh table does need its type, so a section without one
    // cannot be loaded.
    EXPECT_NE(Error([&] { Table()->LoadSettings(bad, nullptr, 0, DAT::MODE_KEEP); }).find("SetType"),
              std::string::npos);
}

// No ODBC source can be reached here, but any table path that reads as a
// connection string goes the same way: this one names a file below the
// current folder. Its password must reach neither "Path", the setup file in
// clear, nor the debug trace.
TEST_F(RunTablesTest, ConnectStringPathKeepsItsPasswordOutOfPathAndTrace)
{
    std::string trace = dir_ + "/trace.txt";
    // Tracing starts before any table is made, so that the opening, saving and loading below all
    // pass through it.
    OpenDebugTrace(trace.c_str());
    ASSERT_TRUE(DebugTraceOn());
    const std::string folder = "ODBC;DSN=Shop;PWD=s3cret;UID=ann";
    ASSERT_EQ(mkdir((dir_ + "/" + folder).c_str(), 0700), 0);
    const std::string name = folder + "/people.txt";
    File(name, kPeople);
    char* cwd = getcwd(nullptr, 0);
    // The path reads as a connect string only if it begins with "ODBC;". It must therefore be
    // relative, which works only with the test folder as the current one.
    ASSERT_EQ(chdir(dir_.c_str()), 0);

    DAT* in = OpenInput(name);
    INIFile root("Quorra", "3.0");
    INISection* s = in->SaveSettings(&root);
    ASSERT_NE(s, nullptr);
    // Only the PWD part is cut out, together with its semicolon; what follows it stays, including
    // the file name.
    EXPECT_EQ(Key(s, "Path"), "ODBC;DSN=Shop;UID=ann/people.txt");
    EXPECT_NE(Key(s, "PathODBC"), "");
    INIFile fresh("", "");
    Reread(root, fresh);
    DAT* back = Table();
    EXPECT_EQ(back->LoadSettings(fresh.GetSection(0), nullptr, 0, DAT::MODE_KEEP), in->GetID());
    EXPECT_EQ(back->GetPath(), name.c_str());
    back->Goto(DAT::GOTO_FIRST);
    EXPECT_STREQ(back->GetValue(0, "Name", 0), "Ann");

    // The current folder belongs to the whole process, so it is put back for the tests that run
    // later.
    EXPECT_EQ(chdir(cwd), 0);
    std::free(cwd);
    DebugTraceStream().flush();
    std::string traced = Contents(trace);
    // Finding an expected entry proves that the trace was really written. Without it, the search
    // for the password would also pass on an empty file.
    EXPECT_NE(traced.find("create table list"), std::string::npos);
    EXPECT_EQ(traced.find("s3cret"), std::string::npos);
    EXPECT_EQ(Contents(dir_ + "/setup1.twk").find("s3cret"), std::string::npos);
}

// A fixed-record table always takes its fields from the section; files
// written with columns counted from 0 are read with them counted from 1.
TEST_F(RunTablesTest, FixedRecordFieldsComeFromTheSection)
{
    // Two records of 10 bytes with no line ends between them; RecordSize alone tells where the
    // second begins.
    std::string path = File("fixed.dat", "AAAAA11111BBBBB22222");
    INIFile root("Quorra", "3.0");
    INISection* s = root.NewSection("DAT");
    s->Set("ID", "4");
    s->Set("Mode", "1");
    s->Set("Type", "Fixed Record File");
    s->Set("Path", path.c_str());
    s->Set("Table", "fixed");
    s->Set("RecordSize", "10");
    s->Set("Field_0", "0,5,5,0,Key");
    s->Set("Field_1", "5,5,5,0,Num");
    // An entry that cannot be parsed is passed over without failing the load, and the fields
    // before it are kept.
    s->Set("Field_2", "bad value");

    DAT* t = Table();
    ASSERT_EQ(t->LoadSettings(s, nullptr, 0, DAT::MODE_KEEP), 4);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Key", "Num"}));
    // The stored start of 5, counted from 0, becomes 6. Key moves from 0 to 1 in the same way.
    EXPECT_EQ(t->FindField(0, "Num")->GetStart(), 6);
    // Record numbers count from 1, so 2 is the last record, BBBBB22222: columns 1 to 5 are Key and
    // 6 to 10 are Num.
    t->Goto(DAT::GOTO_RECORD, 2);
    EXPECT_STREQ(t->GetValue(0, "Key", 0), "BBBBB");
    EXPECT_STREQ(t->GetValue(0, "Num", 0), "22222");

    // Saved again, the fields keep their own columns and the record size
    // is written as a number.
    INISection* again = t->SaveSettings(&root);
    ASSERT_NE(again, nullptr);
    // The save writes the shifted start, 1 where the section that was loaded had 0.
    EXPECT_EQ(Key(again, "Field_0"), "1,5,5,0,Key");
    EXPECT_EQ(Key(again, "Field_1"), "6,5,5,0,Num");
    EXPECT_EQ(Key(again, "RecordSize"), "10");
    EXPECT_EQ(Key(again, "Type"), "Fixed Record File");
}
