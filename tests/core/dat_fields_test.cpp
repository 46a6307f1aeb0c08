// The table wrapper: field edits, maps, the table registry, fixed-record
// tables and resets.
#include <algorithm>

#include "tests/core/table_fixture.h"

namespace {

// A service-like field list: a source that is not a table.
class ServiceFields : public Mappable {
public:
    // Each entry has a target and no source, and the same field goes on both sides, so tests can
    // hand the returned pointer to a table as the source of a link. The pointer stays owned by
    // this object and must not be deleted by the caller.
    Field* Add(const char* name, int type, int length)
    {
        fields_.emplace_back(new MField(name, type, length, false, false));
        Side(0).append(MapFrom(nullptr, nullptr, fields_.back().get()));
        Side(1).append(MapFrom(nullptr, nullptr, fields_.back().get()));
        return fields_.back().get();
    }

private:
    // Held by pointer so that a field keeps its address when the vector grows; the entries on both
    // sides hold plain pointers to these fields.
    std::vector<std::unique_ptr<MField>> fields_;
};

// Asks the library itself through the table's handle, where Names asks the wrapper, so comparing
// the two shows whether both lists agree. Library fields count from 1; one whose description can't
// be read is left out, which makes the result shorter instead of failing here.
std::vector<std::string> libraryNames(DAT* t)
{
    std::vector<std::string> out;
    int n = DAT_GetTableFieldCount(t->GetHandle());
    for (int i = 1; i <= n; ++i) {
        flddesc d{};
        if (DAT_GetFieldInfo(t->GetHandle(), i, nullptr, &d))
            out.push_back(d.name);
    }
    return out;
}

} // namespace

TEST_F(TableTest, RenameModifyAndRemoveKeepListsInStep)
{
    std::string outPath = dir_ + "/edit.txt";
    DAT* out = OpenOutput(outPath, true);
    DAT* in = OpenInput(File("src.txt", kPeople), DAT::MODE_READ_RANDOM, true);
    out->AddFull("A", 0, 10, -1, 0);
    // The only field with a source. Its link to Town is what the rename and the removal below must
    // not lose.
    out->AddMappedField(in, in->FindField(1, "Town"), "B");
    out->AddFull("C", 0, 10, -1, 0);
    Field* b = out->FindField(0, "B");

    out->Rename(b, "b");  // same name: nothing
    EXPECT_EQ(out->FindField(0, "B"), b);
    // Names are compared without regard to case, so "a" clashes with the field A, while "b" for B
    // above is the field's own name and changes nothing.
    EXPECT_EQ(Error([&] { out->Rename(b, "a"); }), "DAT: Rename - Field already exists");
    // A rename puts a new Field object in the list. The pointer b no longer belongs to the table
    // afterwards, so the field has to be looked up again by its new name.
    out->Rename(b, "Bee");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"A", "Bee", "C"}));
    EXPECT_EQ(out->SourceOfTarget(out->FindField(0, "Bee")), in->FindField(1, "Town"));
    EXPECT_EQ(Error([&] { out->Rename(b, "Other"); }), "DAT: Rename - No such field");  // b is retired

    // The first name finds the field, again in any case; then come the new name, the start and the
    // length, as the checks on Cee show.
    out->ModifyFull("c", "Cee", 3, 12);
    Field* cee = out->FindField(0, "Cee");
    ASSERT_NE(cee, nullptr);
    EXPECT_EQ(cee->GetLength(), 12);
    EXPECT_EQ(cee->GetStart(), 3);
    EXPECT_EQ(Error([&] { out->ModifyFull("Zip", "Z", 1, 1); }), "DAT: ModifyFull - No such field");

    // Removing the first field moves the others up one place; Bee's link has to move with it and
    // not stay at the old position.
    out->RemoveField(out->FindField(0, "a"));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"Bee", "Cee"}));
    EXPECT_EQ(out->SourceOfTarget(out->FindField(0, "Bee")), in->FindField(1, "Town"));

    // Opening gives the table's own definitions to the library.
    out->OpenTable(nullptr, false);
    EXPECT_EQ(libraryNames(out), (std::vector<std::string>{"Bee", "Cee"}));
    in->Read();
    // Only Bee has a source, so this fills Bee with "Leeds" from the record just read. Cee is set
    // by hand on the next line, which gives the line "Leeds,z".
    out->CopyMappedValues(in);
    out->SetValue(0, "cee", "z");
    // The old name is gone for values too: writing under "B" is refused, not passed on to Bee.
    EXPECT_EQ(Error([&] { out->SetValue(0, "B", "x"); }), "DAT: No such field - B");
    out->Write();
    out->CloseTable();
    EXPECT_EQ(Contents(outPath), "Bee,Cee\r\nLeeds,z\r\n");
}

TEST_F(TableTest, NamesAreCutToTheTypeLimitAndUnhandledFieldsRefused)
{
    DAT* out = OpenOutput(dir_ + "/names.txt", false);
    EXPECT_EQ(out->GetMaxFieldNameLength(), 63);
    std::string longName(70, 'n');
    out->AddFull(longName.c_str(), 0, 5, -1, 0);
    EXPECT_EQ(Names(out)[0], std::string(63, 'n'));
    // A lookup cuts the name it is given in the same way: 70 characters become 63 and match.
    // Without that, a caller holding the full name could not find the field it had just added.
    EXPECT_TRUE(out->HasField(0, longName.c_str()));

    ServiceFields service;
    Field* photo = service.Add("Photo", FT_UNHANDLED, 10);
    Field* count = service.Add("Count", FT_INT32, 6);
    EXPECT_EQ(Error([&] { out->AddMappedField(&service, photo, nullptr); }),
              "DAT: Can't add field of unhandled type - Photo");
    // With no name given, the output field takes the source's name, as well as its type and
    // length.
    out->AddMappedField(&service, count, nullptr);
    Field* added = out->FindField(0, "Count");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetType(), FT_INT32);
    EXPECT_EQ(added->GetLength(), 6);
    EXPECT_EQ(out->SourceOfTarget(added), count);
}

TEST_F(TableTest, MoveFieldSwapsNeighboursAndKeepsMaps)
{
    DAT* in = OpenInput(File("src.txt", "A,B,C\r\n1,2,3\r\n"), DAT::MODE_READ_RANDOM, true);
    DAT* out = OpenOutput(dir_ + "/moved.txt", false);
    out->MapAll(in, false);  // no fields yet: nothing
    out->AddMappedField(in, in->FindField(1, "A"), nullptr);
    out->AddMappedField(in, in->FindField(1, "B"), nullptr);
    out->AddMappedField(in, in->FindField(1, "C"), nullptr);

    // True moves a field towards the front and false towards the end. A is already first and C
    // already last, so both calls leave the order alone without an error.
    out->MoveField(0, out->FindField(0, "A"), true);
    out->MoveField(0, out->FindField(0, "C"), false);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"A", "B", "C"}));
    // B changes places with A, so A, B, C becomes B, A, C, in the library's list as well.
    out->MoveField(0, out->FindField(0, "B"), true);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(libraryNames(out), (std::vector<std::string>{"B", "A", "C"}));
    // Checked by name because a swap that moved the fields but not their links would leave A fed
    // by B and B fed by A, with the names still in the right order.
    for (const char* name : {"A", "B", "C"})
        EXPECT_EQ(out->SourceOfTarget(out->FindField(0, name)), in->FindField(1, name)) << name;
    EXPECT_EQ(Error([&] { out->MoveField(1, out->FindField(0, "A"), true); }),
              "DAT: Can't move field on output list");
}

TEST_F(TableTest, FailedMoveRestoresFieldsAndMaps)
{
    // Once a record has been read the library's field set is fixed, so the
    // move cannot add its fields back.
    ServiceFields source;
    Field* s1 = source.Add("Name", FT_STRING, 10);
    Field* s2 = source.Add("Town", FT_STRING, 10);
    DAT* t = OpenInput(File("fixed.txt", kPeople), DAT::MODE_READ_RANDOM, true);
    // Links the table's own Name and Town to the service fields of the same names, so that the
    // failed move has links to restore.
    t->MapAll(&source, false);
    t->Read();
    // Keeps the pointers, not the names: after the failure the list must hold the very same Field
    // objects, since callers may still hold them.
    KPList<Field*> before = t->ListFields(0);

    EXPECT_EQ(Error([&] { t->MoveField(0, t->FindField(0, "Town"), true); }), "DAT: Unable to move field");

    KPList<Field*> after = t->ListFields(0);
    ASSERT_EQ(after.count(), before.count());
    for (int i = 0; i < before.count(); ++i)
        EXPECT_EQ(after[i], before[i]);
    EXPECT_EQ(t->SourceOfTarget(t->FindField(0, "Name")), s1);
    EXPECT_EQ(t->SourceOfTarget(t->FindField(0, "Town")), s2);
    EXPECT_EQ(libraryNames(t), (std::vector<std::string>{"Name", "Town"}));
    // The failed move must not disturb the current record either: its values can still be read,
    // and the next Read goes on to the second record.
    EXPECT_STREQ(t->GetValue(0, "Town", 0), "Leeds");
    t->Read();
    EXPECT_STREQ(t->GetValue(0, "Name", 0), "Bob");
}

TEST_F(TableTest, PrimaryKeyAndInsertedFields)
{
    // Fields added to an open table reach the library at once.
    DAT* out = OpenOutput(dir_ + "/key.txt", false);
    out->OpenTable(nullptr, false);
    out->AddFull("Id", 0, 8, -1, 0);
    out->AddFull("Name", 0, 20, -1, 0);
    out->SetPrimaryKey("id", true);
    EXPECT_TRUE(out->FindField(0, "Id")->GetFlags() & FIELD_FLAG_PRIMARY_KEY);
    // A table has one key at a time. Both requests are refused naming the holder, Id, even the one
    // that asks for Name; the flag has to be cleared before another field can take it.
    EXPECT_EQ(Error([&] { out->SetPrimaryKey("Id", true); }), "DAT: Already set as primary key - Id");
    EXPECT_EQ(Error([&] { out->SetPrimaryKey("Name", true); }), "DAT: Already set as primary key - Id");
    out->SetPrimaryKey("Id", false);
    EXPECT_FALSE(out->FindField(0, "Id")->GetFlags() & FIELD_FLAG_PRIMARY_KEY);
    flddesc d{};
    // The flag is kept in the wrapper's field and in the library's definition, so clearing it is
    // checked in both. Id was added first and is field 1 there.
    ASSERT_TRUE(DAT_GetFieldInfo(out->GetHandle(), 1, nullptr, &d));
    EXPECT_FALSE(d.flags & FIELD_FLAG_PRIMARY_KEY);
    out->SetPrimaryKey("Name", true);
    EXPECT_EQ(Error([&] { out->SetPrimaryKey("Zip", false); }), "DAT: No such field - Zip");

    // The object goes where asked; the library appends.
    out->InsertFull(0, "First", 1, 4, -1, 0);
    // From here the two lists differ in order: First is at index 0 in the wrapper and last in the
    // library. A position in one is therefore no index into the other.
    EXPECT_EQ(Names(out), (std::vector<std::string>{"First", "Id", "Name"}));
    EXPECT_EQ(libraryNames(out), (std::vector<std::string>{"Id", "Name", "First"}));
    EXPECT_EQ(out->FindField(0, "First")->GetStart(), 1);
}

// A fixed-record or line-sequential file a run wrote with no record size
// given, appended to by a setup that gives none either, or by the fields
// the output window rebuilds: the records added follow the file's own.
TEST_F(TableTest, AFixedRecordFileIsAppendedToWithTheSizeItWasWrittenWith)
{
    for (const char* type : {"FRF", "LSQ"}) {
        SCOPED_TRACE(type);
        const std::string path = dir_ + "/" + type + ".dat";
        // Sets no RecordSize, so each of the three runs depends on what the table works out from
        // its fields and the file. All three ask for creation, yet the appending runs must keep
        // the records already there.
        auto open = [&](int mode) {
            DAT* t = Table();
            t->SetType(type, mode);
            t->OpenDB(path.c_str(), true, true);
            t->OpenTable(t->GetTableName().c_str(), true);
            return t;
        };
        auto write = [&](DAT* t, const char* id) {
            t->SetValue(0, "Id", id);
            t->SetValue(0, "Name", "Ann");
            t->Write();
        };
        DAT* first = open(DAT::MODE_WRITE_SEQUENTIAL);
        first->AddFull("Id", 1, 4, -1, 0);
        first->AddFull("Name", 5, 6, -1, 0);
        first->OpenTable(nullptr, false);
        write(first, "1");
        first->CloseDB();
        // One whole record as the first run laid it out, with whatever the type puts around it. It
        // is the pattern for the two appended records, so the test needs no layout of its own for
        // either type.
        const std::string written = Contents(path);

        DAT* plain = open(DAT::MODE_APPEND_SEQUENTIAL);
        plain->AddFull("Id", 1, 4, -1, 0);
        plain->AddFull("Name", 5, 6, -1, 0);
        // Open, write and close are all inside the call, so a refusal at any of them shows up as
        // text compared with "" and not as an exception that ends the test.
        EXPECT_EQ(Error([&] {
                      plain->OpenTable(nullptr, false);
                      write(plain, "2");
                      plain->CloseDB();
                  }),
                  "");

        DAT* rebuilt = open(DAT::MODE_APPEND_SEQUENTIAL);
        MField id("Id", 4, false, false), name("Name", 6, false, false);
        // The starts are set by hand to match the first run: Id takes bytes 1 to 4 and Name bytes
        // 5 to 10. Other starts would shift the values within the record.
        id.SetStart(1);
        name.SetStart(5);
        KPList<MapFrom> list;
        list.append(MapFrom(nullptr, nullptr, &id));
        list.append(MapFrom(nullptr, nullptr, &name));
        rebuilt->RebuildFields(list);
        EXPECT_EQ(Error([&] {
                      rebuilt->OpenTable(nullptr, false);
                      write(rebuilt, "3");
                      rebuilt->CloseDB();
                  }),
                  "");
        // The Id leads each record.
        ASSERT_EQ(written[0], '1');
        // The three records differ only in the Id, "1", "2" and "3", so changing the first byte of
        // the pattern gives the expected records. The check above makes sure that byte really is
        // the Id.
        std::string second = written, third = written;
        second[0] = '2';
        third[0] = '3';
        EXPECT_EQ(Contents(path), written + second + third);
    }
}

// Two output fields whose names a Paradox table keeps as one: said in words
// before the table is opened, nothing written.
TEST_F(TableTest, TwoFieldsOfOneKeptNameAreToldBeforeTheOpen)
{
    DAT* t = Table();
    t->SetType("PDX", DAT::MODE_WRITE_SEQUENTIAL);
    t->OpenDB(dir_.c_str(), true, true);
    t->OpenTable("people", true);
    t->AddFull("Address 1", 0, 20, -1, 0);
    // The first 8 characters of both names are "Address" and a space. The space at the end is not
    // kept, so both come out as the 'Address' of the message.
    t->AddFull("Address 2", 0, 20, -1, 0);
    EXPECT_EQ(Error([&] { t->OpenTable(nullptr, false); }),
              "Two output fields are both named 'Address' in a Paradox Database table, which keeps the first 8 "
              "characters of a name. Rename one of them in the output mappings so that they differ within those "
              "characters, or choose another kind of output.");
    t->CloseDB();
    EXPECT_FALSE(std::ifstream(dir_ + "/people.db").good());
}

// A field the library will not define on an open table (a fixed-record
// field without a size) stops its add in the library's words: the table
// neither lists it nor writes records without its values.
TEST_F(TableTest, AFieldTheLibraryWillNotDefineIsNotAdded)
{
    DAT* t = NameFixed(dir_ + "/fixed.dat", DAT::MODE_WRITE_SEQUENTIAL, true);
    t->AddFull("Name", 0, 5, -1, 0);
    t->OpenTable(nullptr, false);
    // A length of 0 is what the library refuses. The table is already open, so the definition goes
    // to it at once and the refusal comes from the add itself, not from a later open.
    MField sizeless("Town", 0, false, false);
    EXPECT_NE(Error([&] { t->AddFieldDef(&sizeless); }).find("The field has not been given a size"), std::string::npos);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Name"}));
    EXPECT_EQ(libraryNames(t), (std::vector<std::string>{"Name"}));
}

TEST_F(TableTest, RebuildFieldsSetsFixedRecordSize)
{
    DAT* t = NameFixed(dir_ + "/fixed.dat", DAT::MODE_WRITE_SEQUENTIAL, true);
    t->AddFull("Old", 0, 5, -1, 0);

    MField a("A", 10, false, false), b("B", 20, false, false);
    ServiceFields source;
    Field* s = source.Add("A", FT_STRING, 10);
    KPList<MapFrom> list;
    list.append(MapFrom(&source, s, &a));
    list.append(MapFrom(nullptr, nullptr, &b));
    // The new list replaces Old altogether. The entries are taken out of the caller's list, which
    // is empty afterwards, so a caller who needs them again must copy them first.
    EXPECT_NE(t->RebuildFields(list), 0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(libraryNames(t), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(t->SourceOfTarget(t->FindField(0, "A")), s);
    // The size a new table of these fields is written with.
    EXPECT_EQ(t->GetOption("RecordSize"), "31");

    KPList<MapFrom> copy;
    // The count takes in every field, also B, which has no source; only A's entry carries one.
    EXPECT_EQ(t->CopyMapListTo(copy), 2);
    EXPECT_EQ(copy[0].sourceField, s);

    // A refused "Flush" is only reported.
    EXPECT_EQ(t->SetOption("Flush", "true"), 0);
}

TEST_F(TableTest, RegistrySharesReadRandomInputs)
{
    std::string path = File("shared.txt", kPeople);
    DAT* in = OpenInput(path, DAT::MODE_READ_RANDOM, true);
    in->SetOption("Delimiter", ",");

    bool shared = false;
    // The reference count starts at 1 for the table's creation. Sharing adds one each time, 2 here
    // and 3 below, and hands back the same object, so each share needs its own ReleaseDAT.
    EXPECT_EQ(ShareOrReplicateDAT(in, DAT::MODE_KEEP, true, shared), in);
    EXPECT_TRUE(shared);
    EXPECT_EQ(FindDATEntry(in)->GetCount(), 2);
    EXPECT_EQ(ShareOrReplicateDAT(in, DAT::MODE_READ_RANDOM, true, shared), in);
    EXPECT_EQ(FindDATEntry(in)->GetCount(), 3);
    ReleaseDAT(in);
    ReleaseDAT(in);
    // Two releases undo the two shares and leave the first reference. The table must still be
    // registered and readable; freeing it here would pull it from under its first user.
    ASSERT_NE(FindDATEntry(in), nullptr);
    in->Read();
    EXPECT_STREQ(in->GetValue(0, "Name", 0), "Ann");

    // A sequential request gets its own replica, named but not yet open.
    DAT* seq = ShareOrReplicateDAT(in, DAT::MODE_READ_SEQUENTIAL, false, shared);
    tables_.push_back(seq);
    EXPECT_FALSE(shared);
    EXPECT_NE(seq, in);
    EXPECT_EQ(FindDATEntry(seq)->GetCount(), 1);
    EXPECT_EQ(seq->GetMode(), DAT::MODE_READ_SEQUENTIAL);
    EXPECT_EQ(seq->GetPath(), path.c_str());
    EXPECT_EQ(seq->GetTableName(), "shared");
    EXPECT_EQ(seq->GetOption("HasNameHeader"), "1");
    EXPECT_FALSE(seq->IsTableOpen());
    // Compares what the tables read, not the objects or their modes: the sequential replica counts
    // as the same source as the random original, a table with nothing opened does not.
    EXPECT_TRUE(seq->IsSameSource(in));
    EXPECT_FALSE(seq->IsSameSource(nullptr));
    EXPECT_FALSE(seq->IsSameSource(Table()));
    seq->OpenTable(nullptr, false);
    seq->Read();
    // The original has already read its first record, yet the replica starts at that record too:
    // each keeps its own place in the file.
    EXPECT_STREQ(seq->GetValue(0, "Town", 0), "Leeds");

    DAT* opened = in->Replicate(DAT::MODE_KEEP, true);
    tables_.push_back(opened);
    EXPECT_TRUE(opened->IsTableOpen());
    EXPECT_EQ(Names(opened), (std::vector<std::string>{"Name", "Town"}));
    EXPECT_EQ(opened->GetMode(), DAT::MODE_READ_RANDOM);
}

TEST_F(TableTest, RegistryReplicatesOutputsWithTheirFields)
{
    DAT* in = OpenInput(File("src.txt", kPeople), DAT::MODE_READ_RANDOM, true);
    DAT* out = OpenOutput(dir_ + "/o.txt", true);
    out->SetRefName("Q");
    Warnings warnings(10);
    out->SetWarningsTarget("Output", &warnings);
    out->AddMappedField(in, in->FindField(1, "Name"), nullptr);
    out->AddFull("Extra", 0, 4, -1, 0);

    // Starts as true so that the false below proves the call has set it.
    bool shared = true;
    // The request to keep the mode shares an input read at random but not an output: this one
    // writes through a table of its own.
    DAT* copy = ShareOrReplicateDAT(out, DAT::MODE_KEEP, true, shared);
    tables_.push_back(copy);
    EXPECT_FALSE(shared);
    EXPECT_EQ(copy->GetMode(), DAT::MODE_WRITE_SEQUENTIAL);
    EXPECT_EQ(copy->GetRefName(), "Q");
    EXPECT_EQ(copy->GetWarningsTarget(), &warnings);
    EXPECT_EQ(copy->GetWarningsName(), "Output");
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"Name", "Extra"}));
    // The copy's link leads to the same source field of the same input, while its own Name is a
    // new object. Editing the copy's fields therefore leaves the original's alone.
    EXPECT_EQ(copy->SourceOfTarget(copy->FindField(0, "Name")), in->FindField(1, "Name"));
    EXPECT_NE(copy->FindField(0, "Name"), out->FindField(0, "Name"));

    bool ignored;
    EXPECT_EQ(ShareOrReplicateDAT(nullptr, 1, true, ignored), nullptr);
}

TEST_F(TableTest, ReleasingUnregisteredTablesLeavesThemAlone)
{
    // Built directly and not by CreateDAT, so the registry has no entry for it and the unique_ptr
    // stays the owner. If ReleaseDAT deleted such a table, it would be freed twice.
    std::unique_ptr<DAT> loose(new DAT(true));
    ReleaseDAT(loose.get());
    ReleaseDAT(nullptr);
    EXPECT_EQ(FindDATEntry(loose.get()), nullptr);
    loose->SetType("DTF", DAT::MODE_READ_SEQUENTIAL);  // still usable
    EXPECT_EQ(loose->GetMode(), DAT::MODE_READ_SEQUENTIAL);

    // Counts are compared with this one and not with fixed numbers, because the registry serves
    // the whole process and may hold other tables. A new entry goes to the front of the list.
    int before = GetDATEntryList().count();
    DAT* t = CreateDAT();
    EXPECT_EQ(GetDATEntryList().count(), before + 1);
    EXPECT_EQ(GetDATEntryList()[0]->GetDAT(), t);
    ReleaseDAT(t);
    EXPECT_EQ(GetDATEntryList().count(), before);
    EXPECT_EQ(FindDATEntry(t), nullptr);
}

TEST_F(TableTest, FixedRecordOutputSizesAndTooLongValues)
{
    std::string path = dir_ + "/out.dat";
    DAT* out = NameFixed(path, DAT::MODE_WRITE_SEQUENTIAL, true);
    // With a size of 0 the record is as long as its fields, 10 + 20 = 30 bytes. The starts of 0
    // place the fields one after another: Code in bytes 1 to 10, Town in 11 to 30.
    out->SetOption("RecordSize", "0");
    out->AddFull("Code", 0, 10, -1, 0);
    out->AddFull("Town", 0, 20, -1, 0);
    Warnings warnings(10);
    out->SetWarningsTarget("Output", &warnings);
    out->OpenTable(nullptr, false);
    EXPECT_EQ(libraryNames(out), (std::vector<std::string>{"Code", "Town"}));

    out->SetValue(0, "Code", "a,b");
    out->SetValue(0, "Town", "Leeds");
    out->Write();
    EXPECT_EQ(out->GetLastWarningText(), "");
    EXPECT_FALSE(out->IsFieldQuoted("Code"));  // only delimited text quotes

    // A value too long for its field is a warning: the record is not
    // written, the caller hears of it and goes on.
    out->SetValue(0, "Code", "ABCDEFGHIJKL");
    out->Write();
    EXPECT_EQ(out->GetLastWarningKind(), DAT::WARN_DATA_TOO_LONG);
    EXPECT_EQ(out->GetLastWarningText().index_of("The data is larger than the field can hold"), 0);
    ASSERT_EQ(warnings.GetOccurrenceCount(), 1);

    // The exception built for it names the field and the value.
    ASSERT_EQ(DAT_WriteRecord(out->GetHandle()), 0);
    TWKExDAT e = MakeDATException(out->GetHandle(), "Write");
    EXPECT_EQ(e.GetStatus(), 1005);
    EXPECT_EQ(e.GetKind(), TWKExDAT::KIND_FIELD_TOO_LONG);
    EXPECT_EQ(e.GetFieldName(), "Code");
    EXPECT_EQ(e.GetFieldValue(), "ABCDEFGHIJKL");
    EXPECT_EQ(std::string(e.GetText()).find("DAT: " + path + " (Write) - The data is larger than the field can hold"),
              0u);

    out->SetValue(0, "Code", "Z");
    out->SetValue(0, "Town", "");
    out->Write();
    out->CloseTable();
    std::string content = Contents(path);
    // The record was refused twice and must have left no bytes, not even a part of it: the file
    // holds the first record and the "Z" record, 60 bytes.
    ASSERT_EQ(content.size() % 30, 0u) << content;
    EXPECT_EQ(content.substr(0, 30), "a,b       Leeds               ");
    EXPECT_EQ(content.substr(30), std::string("Z") + std::string(29, ' '));
}

TEST_F(TableTest, FixedRecordTablesRefuseEditsOnceTheyHoldData)
{
    std::string path = File("upd.dat", "AAAAA11111BBBBB22222");
    DAT* t = NameFixed(path, DAT::MODE_UPDATE_RANDOM, false);
    t->SetOption("RecordSize", "10");
    // Fields may be added here because the table is not yet open; they describe the data. Once it
    // is open on a file with records, the same call is refused below.
    t->AddFull("Key", 1, 5, -1, 0);
    t->AddFull("Num", 6, 5, -1, 0);
    t->OpenTable(nullptr, false);
    t->Read();
    EXPECT_STREQ(t->GetValue(0, "Num", 0), "11111");
    EXPECT_EQ(t->GetRecordCount(), 2);
    EXPECT_EQ(t->GetTrueRecordCount(), 2);

    const char* refused = "DAT: Operation not permitted - table contains data";
    Field* key = t->FindField(0, "Key");
    EXPECT_EQ(Error([&] { t->RemoveField(key); }), refused);
    EXPECT_EQ(Error([&] { t->Rename(key, "K"); }), refused);
    EXPECT_EQ(Error([&] { t->AddFull("More", 11, 2, -1, 0); }), refused);
    EXPECT_EQ(Error([&] { t->SetPrimaryKey("Key", true); }), refused);
    // A move gives its own message and not the shared refusal, so callers can't recognise this
    // case by one text alone.
    EXPECT_EQ(Error([&] { t->MoveField(0, key, false); }), "DAT: Unable to move field");
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Key", "Num"}));

    // The write goes over the record just read. "99" is padded to the field's 5 bytes, so the old
    // "11111" leaves nothing behind and the second record stays where it was.
    t->SetValue(0, "Num", "99");
    t->Write();
    t->CloseTable();
    EXPECT_EQ(Contents(path), "AAAAA99   BBBBB22222");
}

TEST_F(TableTest, FixedRecordInputCountsWithoutLosingItsPlace)
{
    std::string path = File("in.dat", "AAAAA11111BBBBB22222CCCCC33333");
    for (int mode : {DAT::MODE_READ_SEQUENTIAL, DAT::MODE_READ_RANDOM}) {
        SCOPED_TRACE(mode);
        DAT* t = NameFixed(path, mode, false);
        t->SetOption("RecordSize", "10");
        t->AddFull("Key", 1, 5, -1, 0);
        t->AddFull("Num", 6, 5, -1, 0);
        t->OpenTable(nullptr, false);
        EXPECT_EQ(libraryNames(t), (std::vector<std::string>{"Key", "Num"}));
        // Counted once before the first read and once between two reads. 30 bytes make 3 records
        // of 10; a count that moved the place would make the next Read skip or repeat a record.
        EXPECT_EQ(t->GetTrueRecordCount(), 3);
        t->Read();
        EXPECT_STREQ(t->GetValue(0, "Key", 0), "AAAAA");
        EXPECT_EQ(t->GetTrueRecordCount(), 3);
        t->Read();
        EXPECT_STREQ(t->GetValue(0, "Num", 0), "22222");
    }
}

TEST_F(TableTest, AppendingKeepsTheFileAndItsFields)
{
    std::string path = File("app.txt", kPeople);
    DAT* t = Table();
    t->SetType("DTF", DAT::MODE_APPEND_SEQUENTIAL);
    t->SetOption("HasNameHeader", "true");
    t->OpenDB(path.c_str(), true, true);
    t->OpenTable(t->GetTableName().c_str(), false);
    // No field was added by hand: the names come from the header of the file being appended to.
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Name", "Town"}));
    t->SetValue(0, "Name", "Dee");
    t->SetValue(0, "Town", "Ely");
    t->Write();
    t->CloseTable();
    EXPECT_EQ(Contents(path), std::string(kPeople) + "Dee,Ely\r\n");
    EXPECT_EQ(GetDBTypeListFor(t).count(), GetDBTypeList(true).count());
}

TEST_F(TableTest, RegistryTracesItsReferenceCounts)
{
    // The trace is process-wide: once opened it stays on for later tests.
    std::string trace = dir_ + "/trace.txt";
    OpenDebugTrace(trace.c_str());
    if (!DebugTraceOn())
        GTEST_SKIP() << "the trace was already opened elsewhere";
    DAT* t = CreateDAT();
    bool shared = false;
    // Creation and this share make two references. The first two releases use them up and delete
    // the table; the third finds no entry and only leaves the "not found" line in the trace.
    ShareOrReplicateDAT(t, DAT::MODE_KEEP, true, shared);
    ReleaseDAT(t);
    ReleaseDAT(t);
    ReleaseDAT(t);
    std::ostringstream addr;
    // The table is deleted by now. Only its address is used, as text to search for, and the
    // pointer must not be followed.
    addr << static_cast<const void*>(t);
    std::string text = Contents(trace);
    for (const std::string& line :
         {"NewDAT " + addr.str(), "RemoveDATEntry " + addr.str() + " has 1 references",
          "DeleteDAT " + addr.str() + " ", "DAT " + addr.str() + " not found in CDBManager", std::string("Delete DB")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(TableTest, ResetStartsAgainWithTheSameModeAndNames)
{
    DAT* t = OpenInput(File("r.txt", kPeople), DAT::MODE_READ_SEQUENTIAL, true);
    Warnings warnings(5);
    t->SetWarningsTarget("Input", &warnings);
    t->SetRefName("B");
    t->SetNominated(true);
    t->SetInvalid();
    t->Read();
    // Drops what belongs to the opened table: its fields, table list and path. What the owner of
    // the table has set stays, even the invalid mark, so a caller can't count on Reset to clear
    // that.
    t->Reset();
    EXPECT_EQ(t->GetMode(), DAT::MODE_READ_SEQUENTIAL);
    EXPECT_STREQ(t->GetTypeHandle(), "DTF");
    EXPECT_FALSE(t->IsTableOpen());
    EXPECT_EQ(t->ListFields(0).count(), 0);
    EXPECT_EQ(t->GetTableList().count(), 0);
    EXPECT_EQ(t->GetDisplayPath(true), "<none>");
    EXPECT_EQ(t->GetRefName(), "B");
    EXPECT_TRUE(t->IsNominated());
    EXPECT_TRUE(t->IsInvalid());
    EXPECT_EQ(t->GetWarningsTarget(), &warnings);
}

// An append writes the output's records under the table's columns: each
// output field, with its link, under the column of its name, or in a file
// without a header record under the column at its place; an empty file
// gets the header the output asks for. A table whose columns are not the
// output's is refused with the reason, nothing written, and the output
// keeps its fields and links; so does its replica. So is a file without a
// header record whose first line holds the output's names: by place, its
// records would go under those names in another order.
TEST_F(TableTest, AnAppendPutsTheOutputsFieldsAndLinksUnderTheTablesColumns)
{
    // Gives the links their source fields and is never read; the values written below are set by
    // hand.
    DAT* in = OpenInput(File("in.csv", kPeople), DAT::MODE_READ_SEQUENTIAL, true);
    const struct {
        const char* file;
        bool header;
        const char* written;  // the file after one record appended; null: refused
        const char* refusal;  // a part of the refusal's text
    } cases[] = {
        {"a,b\r\n", false, "a,b\r\nDee,Ely\r\n", nullptr},
        {"Town,Name\r\nx,y\r\n", true, "Town,Name\r\nx,y\r\nEly,Dee\r\n", nullptr},
        {"NAME,town\r\n", true, "NAME,town\r\nDee,Ely\r\n", nullptr},
        {"", false, "Dee,Ely\r\n", nullptr},
        {"", true, "Name,Town\r\nDee,Ely\r\n", nullptr},
        {"Town,Name\r\nx,y\r\n", false, nullptr, "its first line holds the output's field names"},
        {"Name,Town\r\n", false, nullptr, "its first line holds the output's field names"},
        {"\"town\",NAME\r\n", false, nullptr, "its first line holds the output's field names"},
        {"Town,Zip\r\n", false, "Town,Zip\r\nDee,Ely\r\n", nullptr},
        {"a,b,c\r\n", false, nullptr, "it has 3 columns and the output has 2 fields"},
        {"a\r\n", false, nullptr, "it has 1 columns and the output has 2 fields"},
        {"Name,Zip\r\n", true, nullptr, "(no column for 'Town'; columns 'Zip' are no output field)"},
        {"Name,Town,Zip\r\n", true, nullptr, "(columns 'Zip' are no output field)"},
        {"a,b\r\n", true, nullptr, "(no column for 'Name', 'Town'; columns 'a', 'b' are no output field)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = File("out" + std::to_string(++n) + ".csv", c.file);
        DAT* out = OpenOutput(path, c.header);
        for (const char* name : {"Name", "Town"}) {
            out->AddFull(name, -1, 80, FT_STRING, 0);
            out->MapFromField(in, in->FindField(1, name), out->FindField(0, name));
        }
        // With no type given only the mode changes. The fields and links added above have to
        // survive this, as they are what the open compares with the file.
        out->SetType(nullptr, DAT::MODE_APPEND_SEQUENTIAL);
        bool shared = false;
        for (int replica = 0; replica < 2; ++replica) {
            // The replica is made after the output's own pass, so it finds the file as that pass
            // left it. In the case of an empty file with a header, it is checked against the
            // header and record just written.
            DAT* t = replica == 0 ? out : ShareOrReplicateDAT(out, DAT::MODE_KEEP, false, shared);
            std::string refused;
            try {
                t->OpenTable(nullptr, false);
            } catch (const TWKEx& e) {
                refused = e.GetText();
            }
            KPList<MapFrom> links;
            t->CopyMapListTo(links);
            std::vector<std::string> linked;
            for (KPIterator<MapFrom> it(links); it; ++it)
                linked.push_back(std::string(it.current().target->GetName().c_str()) + "<" +
                                 (it.current().IsComplete() ? it.current().sourceField->GetName().c_str() : ""));
            // Opening may put the fields in the order of the table's columns, such as Town before
            // Name, so the links are compared without regard to order.
            std::sort(linked.begin(), linked.end());
            EXPECT_EQ(linked, (std::vector<std::string>{"Name<Name", "Town<Town"}));
            if (c.written == nullptr) {
                EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
                EXPECT_FALSE(t->IsTableOpen());
                EXPECT_EQ(Contents(path), c.file);
            } else if (replica == 0) {
                ASSERT_EQ(refused, "");
                // Values are set under the output's names whatever the columns are called. With
                // the header "Town,Name" they land as "Ely,Dee"; in the file "a,b" without a
                // header, Name goes to the first column.
                t->SetValue(0, "Name", "Dee");
                t->SetValue(0, "Town", "Ely");
                t->Write();
                t->CloseTable();
                EXPECT_EQ(Contents(path), c.written);
            } else {
                // The replica is only opened, not written to, so the file's contents are checked
                // in the first pass alone.
                EXPECT_EQ(refused, "");
            }
            // The replica is not put in tables_ as in the tests above, so the reference is given
            // back here.
            if (replica == 1)
                ReleaseDAT(t);
        }
    }
}
