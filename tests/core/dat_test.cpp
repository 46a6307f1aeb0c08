// The table wrapper over the real data access library, on delimited files
// in a temporary folder: opening, reading, writing and positions.
#include "tests/core/table_fixture.h"
#include "tests/filesizelimit.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

TEST_F(TableTest, NewTableDefaultsAndType)
{
    DAT* t = Table();
    EXPECT_EQ(t->GetMode(), DAT::MODE_READ_RANDOM);
    EXPECT_STREQ(t->GetTypeName(), "Delimited Text File");
    EXPECT_STREQ(t->GetTypeHandle(), "DTF");
    EXPECT_STREQ(t->GetTypeExtension(), "*.*");
    EXPECT_EQ(t->GetRefName(), "A");
    EXPECT_EQ(t->GetDisplayPath(false), "<none>");
    EXPECT_FALSE(t->IsDatabase());
    EXPECT_FALSE(t->IsTableOpen());
    EXPECT_EQ(t->GetRecordNumber(), 0);
    EXPECT_EQ(t->GetRecordCount(), 0);
    EXPECT_EQ(t->GetRecordCRC32(), 0u);

    KPList<KPString> version = t->GetVersionInfo();
    ASSERT_EQ(version.count(), 1);
    EXPECT_GT(version[0].length(), 0);
    EXPECT_EQ(version[0].index_of('^'), -1);

    std::string err = Error([&] { t->SetType(nullptr, 7); });
    EXPECT_NE(err.find("(SetType)"), std::string::npos) << err;
    t->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
    t->SetType("DTF", DAT::MODE_KEEP);
    EXPECT_EQ(t->GetMode(), DAT::MODE_WRITE_SEQUENTIAL);
    EXPECT_NE(Error([&] { t->SetType("NoSuchType", 0); }).find("(SetType)"), std::string::npos);
    t->SetType("DTF", DAT::MODE_READ_SEQUENTIAL);

    KPList<const char*> options = t->ListSupportedOptions();
    ASSERT_GE(options.count(), 3);
    EXPECT_STREQ(options[0], "Delimiter");
    EXPECT_STREQ(options[1], "HasNameHeader");
    EXPECT_STREQ(options[2], "Quoted");

    EXPECT_EQ(t->GetRecordRef(0), "         ");
    t->SetRefName("K");
    EXPECT_EQ(t->GetRecordRef(42), "K00000042");

    EXPECT_NE(Error([&] { t->GetOption("NoSuchOption"); }).find("(GetOption)"), std::string::npos);
    EXPECT_NE(Error([&] { t->SetOption("NoSuchOption", "1"); }).find("(SetOption [NoSuchOption])"),
              std::string::npos);
    EXPECT_EQ(t->SetOption("Flush", "true"), 1);
}

TEST_F(TableTest, ReadToEndThenPosition)
{
    std::string path = File("people.txt", kPeople);
    DAT* t = OpenInput(path, DAT::MODE_READ_RANDOM, true);
    EXPECT_TRUE(t->IsBeforeFirstRecord());
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Name", "Town"}));
    EXPECT_EQ(t->GetDisplayPath(false), path.c_str());
    EXPECT_EQ(t->GetTableName(), "people");
    EXPECT_EQ(t->GetFileDirectory(), dir_.c_str());
    EXPECT_TRUE(t->TableExists(nullptr));

    std::vector<std::string> seen;
    for (;;) {
        try {
            t->Read();
        } catch (TWKExDAT& e) {
            EXPECT_TRUE(e.IsEOF());
            EXPECT_EQ(std::string(e.GetText()), "DAT: " + path + " (Read) - End of file");
            break;
        }
        seen.push_back(std::string(t->GetValue(0, "name", 0)) + "/" + t->GetValue(1, "TOWN", 0));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Ann/Leeds", "Bob/York", "Cid/Hull"}));
    EXPECT_EQ(t->GetRecordNumber(), 3);
    EXPECT_EQ(t->GetRecordCount(), 3);
    EXPECT_TRUE(t->IsEOF());

    // Positioned again after the end: the table goes back to its start first.
    t->Goto(DAT::GOTO_RECORD, 2);
    EXPECT_STREQ(t->GetValue(0, "Name", 0), "Bob");
    EXPECT_EQ(t->GetRecordNumber(), 2);
    EXPECT_STREQ(t->GetValueAt(2), "York");

    struct Move {
        int position;
        const char* name;
    } moves[] = {{DAT::GOTO_FIRST, "Ann"}, {DAT::GOTO_NEXT, "Bob"},     {DAT::GOTO_LAST, "Cid"},
                 {DAT::GOTO_PREVIOUS, "Bob"}, {DAT::GOTO_RECORD, "Cid"}};
    for (const Move& m : moves) {
        t->Goto(m.position, 3);
        EXPECT_STREQ(t->GetValue(0, "Name", 0), m.name) << m.position;
    }
    t->Goto(DAT::GOTO_END);
    EXPECT_EQ(t->GetRecordNumber(), 4);
    t->Goto(DAT::GOTO_FIRST);
    EXPECT_STREQ(t->GetValue(0, "Name", 0), "Ann");

    EXPECT_EQ(Error([&] { t->Goto(DAT::GOTO_RECORD, -1); }), "DAT: Goto - Invalid recno");
    EXPECT_STREQ(t->GetValue(0, "Name", 0), "Ann");  // nothing moved
    EXPECT_EQ(Error([&] { t->GetValue(0, "Zip", 0); }), "DAT: No such field - Zip");
    EXPECT_EQ(Error([&] { t->GetValueAt(3); }), "DAT: No such field - 3");

    // The record checksum is the CRC-32 of the field texts joined.
    t->Goto(DAT::GOTO_RECORD, 1);
    DAT* again = OpenInput(path, DAT::MODE_READ_RANDOM, true);
    again->Goto(DAT::GOTO_RECORD, 1);
    EXPECT_EQ(t->GetRecordCRC32(), again->GetRecordCRC32());
    again->Goto(DAT::GOTO_RECORD, 2);
    EXPECT_NE(t->GetRecordCRC32(), again->GetRecordCRC32());
}

TEST_F(TableTest, SequentialReadingRewindsButDoesNotJump)
{
    DAT* t = OpenInput(File("seq.txt", kPeople), DAT::MODE_READ_SEQUENTIAL, true);
    t->Read();
    t->Read();
    EXPECT_STREQ(t->GetValue(0, "Name", 0), "Bob");
    try {
        t->Goto(DAT::GOTO_RECORD, 3);
        FAIL() << "a jump in sequential access";
    } catch (TWKExDAT& e) {
        EXPECT_FALSE(e.IsEOF());
        EXPECT_EQ(e.GetStatus(), 28);
    }
    t->Goto(DAT::GOTO_FIRST);
    EXPECT_STREQ(t->GetValue(0, "Name", 0), "Ann");
}

TEST_F(TableTest, HeaderlessFilesNameTheirFields)
{
    DAT* t = OpenInput(File("plain.txt", kPeople), DAT::MODE_READ_RANDOM, false);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Field1", "Field2"}));
    t->Read();
    EXPECT_STREQ(t->GetValue(0, "Field1", 0), "Name");
}

TEST_F(TableTest, TrueRecordCount)
{
    struct Case {
        const char* name;
        std::string content;
        bool header;
        int mode;
        long count;
    } cases[] = {
        {"h10.txt", lines(10, true), true, DAT::MODE_READ_RANDOM, 10},
        {"n10.txt", lines(10, false), false, DAT::MODE_READ_RANDOM, 10},
        {"s7.txt", lines(7, true), true, DAT::MODE_READ_SEQUENTIAL, 7},
        {"h0.txt", lines(0, true), true, DAT::MODE_READ_RANDOM, 0},
        {"empty.txt", "", false, DAT::MODE_READ_RANDOM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAT* t = OpenInput(File(c.name, c.content), c.mode, c.header);
        EXPECT_EQ(t->GetTrueRecordCount(), c.count);
        if (c.count > 2) {
            // The count leaves the table where it was.
            t->Read();
            t->Read();
            EXPECT_EQ(t->GetTrueRecordCount(), c.count);
            EXPECT_EQ(t->GetRecordNumber(), 2);
            EXPECT_STREQ(t->GetValueAt(1), "2");
        }
    }
    EXPECT_EQ(Table()->GetTrueRecordCount(), 0);  // not open
}

// A value longer than the reader takes (a 1 MB field) does not stop the
// count, whichever record holds it; its read cuts it to 4,095 bytes and
// warns, naming the field as the table names it, and collects the warning
// with the record's number.
TEST_F(TableTest, AnOverlongValueIsCountedAndCutNamingItsRecordAndField)
{
    const std::string huge(1 << 20, 'x');
    struct Case {
        const char* name;
        std::string content;
        bool header;
        long record;
        const char* field;
        long count;
    } cases[] = {
        {"late.txt", "Name,Town\r\nAnn,Leeds\r\nBob," + huge + "\r\nCid,Hull\r\n", true, 2, "Town", 3},
        {"first.txt", "Name,Town\r\n" + huge + ",Leeds\r\nBob,York\r\n", true, 1, "Name", 2},
        {"plain.txt", "Ann,Leeds\r\nBob,York\r\nCid," + huge + "\r\n", false, 3, "Field2", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAT* t = OpenInput(File(c.name, c.content), DAT::MODE_READ_RANDOM, c.header);
        EXPECT_EQ(t->GetTrueRecordCount(), c.count);
        Warnings warnings(300);
        t->SetWarningsTarget("Input", &warnings);
        t->Goto(DAT::GOTO_RECORD, c.record);
        EXPECT_EQ(t->GetLastWarningKind(), DAT::WARN_DATA_TOO_LONG);
        EXPECT_STREQ(t->GetLastWarningField().c_str(), c.field);
        EXPECT_EQ(std::strlen(t->GetValue(0, c.field, 0)), 4095u);
        ASSERT_EQ(warnings.GetOccurrenceCount(), 1);
        KPString name, text;
        int record = 0;
        warnings.GetOccurrence(0, name, text, record);
        EXPECT_EQ(record, c.record);
        EXPECT_NE(std::string(text.c_str()).find("'" + std::string(c.field) + "'"), std::string::npos) << text.c_str();
        // The next read has no such warning.
        t->Goto(DAT::GOTO_RECORD, c.record == 1 ? 2 : 1);
        EXPECT_STREQ(t->GetLastWarningField().c_str(), "");
    }
}

TEST_F(TableTest, ReadWarningsAreCollectedWithRecordNumbers)
{
    std::string path = File("ragged.txt", "A,B,C\r\n1,2,3\r\n4,5\r\n6,7,8,9\r\n");
    DAT* t = OpenInput(path, DAT::MODE_READ_RANDOM, true);
    Warnings warnings(300);
    t->SetWarningsTarget("Input", &warnings);

    t->Read();
    EXPECT_EQ(t->GetLastWarningKind(), DAT::WARN_NONE);
    EXPECT_EQ(t->GetLastWarningText(), "");
    t->Read();
    EXPECT_EQ(t->GetLastWarningKind(), DAT::WARN_FEWER_FIELDS);
    EXPECT_EQ(t->GetLastWarningText(), "Record contains fewer fields than defined");
    EXPECT_STREQ(t->GetValue(0, "C", 0), "");
    t->Read();
    EXPECT_EQ(t->GetLastWarningKind(), DAT::WARN_MORE_FIELDS);
    EXPECT_STREQ(t->GetValue(0, "C", 0), "8");
    t->Goto(DAT::GOTO_RECORD, 2);
    EXPECT_EQ(t->GetLastWarningKind(), DAT::WARN_FEWER_FIELDS);

    ASSERT_EQ(warnings.GetOccurrenceCount(), 3);
    KPString name, text;
    int record = 0;
    warnings.GetOccurrence(0, name, text, record);
    EXPECT_EQ(name, "Input");
    EXPECT_EQ(text, "Record contains fewer fields than defined");
    EXPECT_EQ(record, 2);
    warnings.GetOccurrence(1, name, text, record);
    EXPECT_EQ(record, 3);
    warnings.GetOccurrence(2, name, text, record);
    EXPECT_EQ(record, 2);
    EXPECT_EQ(warnings.GetCount(), 2);
}

TEST_F(TableTest, WrongDelimiterExplainsLongHeaderName)
{
    std::string header(70, 'x');
    std::string path = File("semi.txt", header + ";b\r\n1;2\r\n");
    DAT* t = Table();
    t->SetType("DTF", DAT::MODE_READ_RANDOM);
    t->SetOption("HasNameHeader", "true");
    t->OpenDB(path.c_str(), false, true);
    try {
        t->OpenTable(t->GetTableName().c_str(), false);
        FAIL() << "opened";
    } catch (TWKExDAT& e) {
        EXPECT_EQ(e.GetStatus(), 35);
        EXPECT_EQ(e.GetStatusText(), "Field name too long - are you using the correct delimiter?");
        EXPECT_NE(std::string(e.GetText()).find("(OpenTable)"), std::string::npos);
    }
}

TEST_F(TableTest, CopyRecordsThroughMaps)
{
    DAT* in = OpenInput(File("in.txt", "Name,Town,Note\r\nAnn,Leeds,\"a,b\"\r\nBob,York,plain\r\n"),
                        DAT::MODE_READ_RANDOM, true);
    std::string outPath = dir_ + "/out.txt";
    DAT* out = OpenOutput(outPath, true);
    out->AddMappedField(in, in->FindField(1, "Town"), nullptr);
    out->AddMappedField(in, in->FindField(1, "Note"), "Remark");
    out->AddMappedField(in, in->FindField(1, "Name"), nullptr);
    out->OpenTable(nullptr, false);
    EXPECT_TRUE(out->IsTableOpenedByRequest());
    EXPECT_EQ(Names(out), (std::vector<std::string>{"Town", "Remark", "Name"}));
    EXPECT_EQ(out->GetMode(), DAT::MODE_WRITE_SEQUENTIAL);

    for (;;) {
        try {
            in->Read();
        } catch (TWKExDAT& e) {
            ASSERT_TRUE(e.IsEOF());
            break;
        }
        EXPECT_EQ(out->CopyMappedValues(in), 3);
        out->Write();
        EXPECT_EQ(out->GetLastWarningText(), "");
    }
    out->CloseTable();
    EXPECT_EQ(Contents(outPath), "Town,Remark,Name\r\nLeeds,\"a,b\",Ann\r\nYork,plain,Bob\r\n");
}

namespace {

// Every record of `in` read and one of `out` filled by `fill` (which gives
// `count` values) and written for it.
void CopyEach(DAT* in, DAT* out, const std::function<int()>& fill, int count)
{
    for (;;) {
        try {
            in->Read();
        } catch (TWKExDAT& e) {
            ASSERT_TRUE(e.IsEOF()) << e.GetText();
            return;
        }
        EXPECT_EQ(fill(), count);
        out->Write();
    }
}

// Values asked for by name only, as an object without places gives them.
class NamedValues : public Mappable {
public:
    const char* GetValue(int, const char* name, int) override
    {
        std::string n = name;
        return n == "Code" ? "x,y" : n == "Empty" ? nullptr : "plain";
    }
};

} // namespace

// A record filled by the places found once holds what the names would give:
// values from a table and from an object without places, a value that needs
// quotes, a missing value, the same source field twice; the entries of the
// moment it was made, in the table's field order.
TEST_F(TableTest, RecordFilledByPlacesFoundOnce)
{
    DAT* in = OpenInput(File("in.txt", "Name,Town,Note\r\nAnn,Leeds,\"a,b\"\r\nBob,York,plain\r\n"),
                        DAT::MODE_READ_RANDOM, true);
    NamedValues named;
    MField code("Code", 10, false, false), empty("Empty", 10, false, false);
    std::string outPath = dir_ + "/out.txt";
    DAT* out = OpenOutput(outPath, true);
    out->AddMappedField(in, in->FindField(1, "Note"), "Remark");
    out->AddMappedField(&named, &code, nullptr);
    out->AddMappedField(in, in->FindField(1, "name"), nullptr);
    out->AddMappedField(&named, &empty, nullptr);
    out->AddMappedField(in, in->FindField(1, "Name"), "Again");
    out->OpenTable(nullptr, false);
    MappedValueCopy fill(*out);
    CopyEach(in, out, [&] { return fill.Copy(); }, 5);
    out->CloseTable();
    EXPECT_EQ(Contents(outPath), "Remark,Code,Name,Empty,Again\r\n"
                                 "\"a,b\",\"x,y\",Ann,,Ann\r\n"
                                 "plain,\"x,y\",Bob,,Bob\r\n");
}

// A fixed-layout output filled by the places found once holds, byte for
// byte, what the library's copy of each value by its name writes.
TEST_F(TableTest, AFixedLayoutOutputFilledByPlacesIsTheCopyByName)
{
    std::string input = File("in.txt", "Name,Town,Note\r\nAnn,Leeds,\"a,b\"\r\nBob,,\"say \"\"hi\"\"\"\r\n"
                                        "Cid,Hull,plain\r\n");
    for (const char* kind : {"FRF", "LSQ"}) {
        SCOPED_TRACE(kind);
        std::string written[2];
        for (int way = 0; way < 2; ++way) {
            DAT* in = OpenInput(input, DAT::MODE_READ_RANDOM, true);
            std::string path = dir_ + "/out" + std::to_string(way) + "." + kind;
            DAT* out = Table();
            out->SetType(kind, DAT::MODE_WRITE_SEQUENTIAL);
            out->OpenDB(path.c_str(), true, true);
            out->OpenTable(out->GetTableName().c_str(), true);
            out->AddFull("Town", 0, 6, -1, 0);
            out->AddFull("Note", 0, 12, -1, 0);
            out->AddFull("Name", 0, 4, -1, 0);
            for (const char* name : {"Town", "Note", "Name"})
                out->Map(in, in->FindField(1, name), name);
            out->OpenTable(nullptr, false);
            MappedValueCopy fill(*out);
            CopyEach(in, out, [&] { return way == 0 ? out->CopyMappedValues(nullptr) : fill.Copy(); }, 3);
            out->CloseTable();
            written[way] = Contents(path);
        }
        EXPECT_NE(written[0].find("say \"\"hi\"\""), std::string::npos) << written[0];
        EXPECT_EQ(written[1], written[0]);
    }
}

// Values the library copies from a fixed-record table, among values given
// by name, reach the output as the copy of each value by its name puts them:
// the output holds, byte for byte, the same records.
TEST_F(TableTest, LibraryCopiesAmongGatheredValuesLandAsTheCopyByName)
{
    // (A failure of the library is told with its text.)
    EXPECT_EQ(Error([&] {
        // Records of eighteen bytes: Town, Note, Name.
        std::string records;
        for (const char* r : {"Leeds a,b     Ann ", "      plain   Bob ", "Hull          Cid "})
            records += r;
        std::string input = File("in.dat", records);
        auto layout = [](DAT* t) {
            t->SetOption("RecordSize", "18");
            t->AddFull("Town", 1, 6, -1, 0);
            t->AddFull("Note", 7, 8, -1, 0);
            t->AddFull("Name", 15, 4, -1, 0);
        };
        NamedValues named;
        MField code("Code", 10, false, false), empty("Empty", 10, false, false);
        {
            std::string written[2];
            for (int way = 0; way < 2; ++way) {
                DAT* in = NameFixed(input, DAT::MODE_READ_SEQUENTIAL, false);
                layout(in);
                in->OpenTable(nullptr, false);
                std::string path = dir_ + "/out" + std::to_string(way) + ".LSQ";
                DAT* out = Table();
                out->SetType("LSQ", DAT::MODE_WRITE_SEQUENTIAL);
                out->OpenDB(path.c_str(), true, true);
                out->OpenTable(out->GetTableName().c_str(), true);
                for (const char* name : {"Town", "Code", "Note", "Empty", "Name"})
                    out->AddFull(name, 0, 8, -1, 0);
                out->Map(in, in->FindField(1, "Town"), "Town");
                out->Map(&named, &code, "Code");
                out->Map(in, in->FindField(1, "Note"), "Note");
                out->Map(&named, &empty, "Empty");
                out->Map(in, in->FindField(1, "Name"), "Name");
                out->OpenTable(nullptr, false);
                MappedValueCopy fill(*out);
                int records = 0;
                CopyEach(in, out, [&] { ++records; return way == 0 ? out->CopyMappedValues(nullptr) : fill.Copy(); }, 5);
                EXPECT_EQ(records, 3);
                out->CloseTable();
                written[way] = Contents(path);
            }
            EXPECT_NE(written[0].find("Leeds"), std::string::npos) << written[0];
            EXPECT_NE(written[0].find("Cid"), std::string::npos) << written[0];
            EXPECT_EQ(written[1], written[0]);
        }
    }), "");
}

TEST_F(TableTest, ValuesAreQuotedOnlyWhenTheyNeedIt)
{
    std::string outPath = dir_ + "/q.txt";
    DAT* out = OpenOutput(outPath, false);
    out->AddFull("A", 0, 20, -1, 0);
    out->AddFull("B", 0, 20, -1, 0);
    out->OpenTable(nullptr, false);
    out->SetValue(0, "A", "a,b");
    out->SetValue(0, "b", nullptr);
    out->Write();
    out->SetValue(0, "A", "say \"hi\"");
    out->SetValueQuoted(0, "B", "x", true);
    out->Write();
    EXPECT_TRUE(out->IsFieldQuoted("A"));
    EXPECT_EQ(Error([&] { out->SetValue(0, "C", "x"); }), "DAT: No such field - C");
    out->CloseTable();
    // A quote that is not doubled, in a value with no delimiter or line end,
    // goes without quotes: quoted as it stands a spreadsheet would end the
    // value at it.
    EXPECT_EQ(Contents(outPath), "\"a,b\",\r\nsay \"hi\",\"x\"\r\n");

    DAT* back = OpenInput(outPath, DAT::MODE_READ_RANDOM, false);
    back->Read();
    EXPECT_TRUE(back->IsFieldQuoted("Field1"));
    EXPECT_FALSE(back->IsFieldQuoted("Field2"));
}

TEST_F(TableTest, HardWriteFailureThrows)
{
    // Every write to /dev/full fails with "no space left"; that must reach
    // the caller rather than pass as a warning.
    DAT* out = Table();
    out->SetType("DTF", DAT::MODE_WRITE_SEQUENTIAL);
    out->OpenDB("/dev/full", false, true);
    out->OpenTable(out->GetTableName().c_str(), true);
    out->AddFull("A", 0, 10, -1, 0);
    out->OpenTable(nullptr, false);
    std::string big(4000, 'x');
    bool thrown = false;
    for (int i = 0; i < 200 && !thrown; ++i) {
        out->SetValue(0, "A", big.c_str());
        try {
            out->Write();
        } catch (TWKExDAT& e) {
            thrown = true;
            EXPECT_EQ(e.GetStatus(), 10);
            EXPECT_NE(std::string(e.GetText()).find("(Write)"), std::string::npos);
        }
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(out->GetLastWarningText(), "");
    // The failure is kept and the close reports it too, yet the database
    // is closed, so that the handle can go.
    EXPECT_THROW(out->CloseDB(), TWKEx);
    EXPECT_EQ(DAT_GetDBState(out->GetHandle()) & DAT_ST_DBOPEN, 0);
}

// A file written anew in a folder that takes no new files cannot be
// written beside itself: its open is refused, and the file keeps what it
// holds (opened in place it would be emptied before a record is written).
TEST_F(TableTest, OutputFileThatCannotBeReplacedIsNotEmptiedByItsOpen)
{
    const std::string folder = dir_ + "/kept";
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const struct {
        const char* type;
        const char* file;
    } kinds[] = {{"DTF", "out.csv"}, {"FRF", "out.dat"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        const std::string path = folder + "/" + k.file;
        const std::string previous = "A\r\nkept      \r\n";
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        std::ofstream(path, std::ios::binary) << previous;
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The folder's mode binds only a user other than root.
            if (::geteuid() == 0 && ::setuid(65534) != 0)
                _exit(3);
            int code = 2;
            try {
                DAT* t = CreateDAT();
                t->SetType(k.type, DAT::MODE_WRITE_SEQUENTIAL);
                t->OpenDB(path.c_str(), true, true);
                t->OpenTable(t->GetTableName().c_str(), true);
                t->AddFull("A", 0, 10, -1, 0);
                t->OpenTable(nullptr, false);
            } catch (TWKExDAT& e) {
                code = std::string(e.GetText()).find("cannot be written in its folder: Permission denied") !=
                               std::string::npos
                           ? 0
                           : 1;
            } catch (...) {
                code = 4;
            }
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Contents(path), previous);
    }
}

// A one-file table opened to be written anew (as loading a setup opens
// its output) makes its file only when a record is written: closed without
// one, a file that was not there is still not there, and one that was
// keeps what it holds.
TEST_F(TableTest, ANewOutputFileIsMadeOnlyWhenARecordIsWritten)
{
    for (const char* type : {"DTF", "FRF", "LSQ"}) {
        SCOPED_TRACE(type);
        const std::string path = dir_ + "/out." + type;
        for (bool record : {false, true}) {
            DAT* t = Table();
            t->SetType(type, DAT::MODE_WRITE_SEQUENTIAL);
            t->OpenDB(path.c_str(), true, true);
            t->OpenTable(t->GetTableName().c_str(), true);
            t->AddFull("A", 0, 10, -1, 0);
            t->OpenTable(nullptr, false);
            if (record) {
                t->SetValue(0, "A", "x");
                t->Write();
            }
            t->CloseTable();
            EXPECT_EQ(::access(path.c_str(), F_OK) == 0, record) << record;
        }
        const std::string written = Contents(path);
        DAT* t = Table();
        t->SetType(type, DAT::MODE_WRITE_SEQUENTIAL);
        t->OpenDB(path.c_str(), true, true);
        t->OpenTable(t->GetTableName().c_str(), false);
        t->CloseTable();
        EXPECT_EQ(Contents(path), written);
    }
}

// A sheet cannot be written anew while its workbook holds other sheets:
// the open says why, with the library's own status and text, naming the
// workbook and the sheet (not the field definitions that cannot follow a
// failed open), and the workbook stays as it was.
TEST_F(TableTest, AWorkbookSheetThatCannotBeReplacedSaysWhy)
{
    const std::string book = dir_ + "/out.xls";
    auto write = [&](const char* sheet) {
        DAT* t = Table();
        t->SetType("XLS", DAT::MODE_WRITE_SEQUENTIAL);
        t->OpenDB(book.c_str(), true, true);
        t->OpenTable(sheet, true);
        t->AddFull("A", 0, 10, -1, 0);
        t->OpenTable(nullptr, false);
        t->SetValue(0, "A", sheet);
        t->Write();
        t->CloseTable();
    };
    write("first");
    EXPECT_EQ(Error([&] { write("first"); }), "") << "a workbook of one sheet is replaced";
    write("second");
    const std::string before = Contents(book);
    TWKExDAT failure;
    try {
        write("first");
        ADD_FAILURE() << "the sheet was replaced";
    } catch (TWKExDAT& e) {
        failure = e;
    }
    const std::string text = failure.GetText();
    EXPECT_EQ(failure.GetStatus(), 33) << text;
    EXPECT_NE(text.find(book + "::first (OpenTable) - The request is not valid in the selected access mode"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Cannot open an existing multi-table DAT of type XLS in write mode. File must be deleted."),
              std::string::npos)
        << text;
    EXPECT_EQ(Contents(book), before);
}

TEST_F(TableTest, DeferredOpenAndTypeListFor)
{
    std::string path = File("d.txt", kPeople);
    DAT* t = Table();
    t->SetOption("HasNameHeader", "1");
    t->OpenDB(path.c_str(), false, true);
    t->OpenTable("d", true);
    EXPECT_FALSE(t->IsTableOpen());
    EXPECT_FALSE(t->IsTableOpenedByRequest());
    t->OpenTable(nullptr, false);
    EXPECT_TRUE(t->IsTableOpen());
    EXPECT_TRUE(t->IsTableOpenedByRequest());
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Name", "Town"}));

    EXPECT_EQ(GetDBTypeListFor(t).count(), GetDBTypeList(false).count());
    EXPECT_EQ(GetDBTypeListFor(nullptr).count(), GetDBTypeList(false).count());
    DAT* out = Table();
    out->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
    KPList<DBInfo> outTypes = GetDBTypeListFor(out);
    KPList<DBInfo> expected = GetDBTypeList(true);
    ASSERT_EQ(outTypes.count(), expected.count());
    for (int i = 0; i < expected.count(); ++i)
        EXPECT_EQ(outTypes[i].GetName(), expected[i].GetName());
}

TEST_F(TableTest, ReopenKeepsMapsOnlyWherePositionAndNameAgree)
{
    std::string path = File("src.txt", "Name,Town\r\nAnn,Leeds\r\n");
    DAT* src = OpenInput(path, DAT::MODE_READ_RANDOM, true);
    DAT* t = OpenInput(File("t.txt", "Name,Town\r\nx,y\r\n"), DAT::MODE_READ_RANDOM, true);
    t->MapAll(src, false);
    ASSERT_NE(t->SourceOfTarget(t->FindField(0, "Town")), nullptr);

    t->CloseTable();
    File("t.txt", "Name,County\r\nx,y\r\n");
    t->OpenTable(t->GetTableName().c_str(), false);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Name", "County"}));
    EXPECT_NE(t->SourceOfTarget(t->FindField(0, "Name")), nullptr);
    EXPECT_EQ(t->SourceOfTarget(t->FindField(0, "County")), nullptr);
}

// A path as long as the system allows (here well past 512 characters) is
// kept whole from the setting to the file.
TEST_F(TableTest, PathsLongerThanTheOldLimitWork)
{
    std::string deep = dir_;
    while (deep.size() < 700) {
        deep += "/" + std::string(120, 'd');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    }
    std::string path = deep + "/people.txt";
    std::ofstream(path, std::ios::binary) << kPeople;
    DAT* t = OpenInput(path, DAT::MODE_READ_SEQUENTIAL, true);
    EXPECT_EQ(t->GetPath(), path.c_str());
    t->Read();
    EXPECT_STREQ(t->GetValue(0, "Name", 0), "Ann");
}

// A table opened once and read again later sees its file or source as it
// stands then: records added in place, and a file replaced under its name
// (as every writer of these kinds puts a whole table in place), in every
// kind a run reads that can be written here (Access files are only read).
// A field that has gone refuses the table by name; a fixed-record file's
// fields are the operator's definitions and stay.
TEST_F(TableTest, ReadAnewSeesTheTableAsItStandsNow)
{
    // The SQLite driver as a data source of the test's own.
    std::string drivers = dir_ + "/odbc";
    ASSERT_EQ(::mkdir(drivers.c_str(), 0755), 0);
    glob_t found{};
    bool odbc = glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &found) == 0;
    if (odbc) {
        File("odbc/odbcinst.ini", std::string("[ReadAnewSQLite]\nDriver=") + found.gl_pathv[0] + "\n");
        File("odbc/odbc.ini", "[ReadAnewLite]\nDriver=ReadAnewSQLite\n");
        setenv("ODBCSYSINI", drivers.c_str(), 1);
        setenv("ODBCINI", (drivers + "/odbc.ini").c_str(), 1);
    }
    globfree(&found);

    // n records "1".."n" in field Id (and Town, unless without), written
    // through the table writer as a run writes its output.
    auto write = [&](const char* type, const std::string& path, int n, bool withTown) {
        DAT* w = Table();
        w->SetType(type, DAT::MODE_WRITE_SEQUENTIAL);
        if (std::string(type) == "DTF")
            w->SetOption("HasNameHeader", "true");
        w->OpenDB(path.c_str(), true, true);
        w->OpenTable("people", true);
        w->AddFull("Id", 1, 8, -1, std::string(type) == "ODB" ? 3072 : 0);
        if (withTown)
            w->AddFull("Town", 9, 10, -1, 0);
        w->OpenTable(nullptr, false);
        for (int i = 1; i <= n; ++i) {
            w->SetValue(0, "Id", std::to_string(i).c_str());
            if (withTown)
                w->SetValue(0, "Town", "Leeds");
            w->Write();
        }
        bool fixedKind = std::string(type) == "FRF" || std::string(type) == "LSQ";
        std::string size = fixedKind ? w->GetOption("RecordSize").c_str() : "";
        w->CloseDB();
        return size;
    };
    auto count = [](DAT* t) {
        int n = 0;
        try {
            t->Goto(DAT::GOTO_FIRST);
            for (n = 1;; ++n)
                t->Read();
        } catch (TWKExDAT& e) {
            if (!e.IsEOF())
                throw;
        }
        return n;
    };
    const struct {
        const char* type;
        const char* path;  // in the test's folder; empty: the folder
        int namesRow;      // read as a record: a page's tables are read without a header
        const char* town;  // the name the second field is read by
    } kinds[] = {
        {"DTF", "people.csv", 0, "Town"}, {"FRF", "people.dat", 0, "Town"}, {"LSQ", "people.txt", 0, "Town"},
        {"XBS", "", 0, "Town"}, {"PDX", "", 0, "Town"},
        {"HTM", "people.html", 1, "F2"}, {"XLS", "people.xls", 0, "Town"}, {"ODB", "people.sqlite", 0, "Town"},
    };
    for (const auto& k : kinds) {
        try {
            SCOPED_TRACE(k.type);
            bool isOdbc = std::string(k.type) == "ODB";
            if (isOdbc && !odbc)
                continue;
            std::string folder = dir_ + "/" + k.type;
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            std::string file = *k.path ? folder + "/" + k.path : folder;
            std::string path = isOdbc ? "DSN=ReadAnewLite;Database=" + file : file;
            std::string recordSize = write(k.type, path, 2, true);
            DAT* in = Table();
            in->SetType(k.type, DAT::MODE_READ_RANDOM);
            if (std::string(k.type) == "DTF")
                in->SetOption("HasNameHeader", "1");
            in->OpenDB(path.c_str(), false, true);
            // A fixed-record file's fields are the operator's, not the file's.
            bool fixed = std::string(k.type) == "FRF" || std::string(k.type) == "LSQ";
            in->OpenTable("people", fixed);
            if (fixed) {
                in->SetOption("RecordSize", recordSize.c_str());
                in->AddFull("Id", 1, 8, -1, 0);
                in->AddFull("Town", 9, 10, -1, 0);
                in->OpenTable(nullptr, false);
            }
            ASSERT_EQ(count(in), 2 + k.namesRow);

            // Replaced under its name by a table of five records.
            write(k.type, path, 5, true);
            in->ReadAnew();
            EXPECT_EQ(count(in), 5 + k.namesRow);
            EXPECT_EQ(Names(in).at(1), k.town);

            // Gone for a while (its folder moved away: a data source cannot
            // be reached): refused as often as asked, then read once it is
            // back.
            auto away = [&](bool gone) {
                if (gone)
                    EXPECT_EQ(std::rename(folder.c_str(), (folder + ".aside").c_str()), 0);
                else
                    EXPECT_EQ(std::rename((folder + ".aside").c_str(), folder.c_str()), 0);
            };
            // Back through the next ReadAnew (a run's start), or through an
            // open of the table (the viewer's).
            for (bool byRun : {true, false}) {
                SCOPED_TRACE(byRun ? "read anew" : "opened");
                away(true);
                EXPECT_NE(Error([&] { in->ReadAnew(); }), "");
                EXPECT_NE(Error([&] { in->ReadAnew(); }), "");
                EXPECT_STREQ(in->GetTableName().c_str(), "people");
                away(false);
                EXPECT_EQ(Error([&] { byRun ? in->ReadAnew() : in->OpenTable(nullptr, false); }), "");
                EXPECT_TRUE(in->IsTableOpen());
                EXPECT_EQ(count(in), 5 + k.namesRow);
            }

            // Grown where it lies.
            if (std::string(k.type) == "DTF") {
                std::ofstream(file, std::ios::binary | std::ios::app) << "6,f\r\n7,g\r\n";
                in->ReadAnew();
                EXPECT_EQ(count(in), 7);
            }

            if (fixed)
                continue;
            // Without a field the setup links.
            write(k.type, path, 1, false);
            std::string refused = Error([&] { in->ReadAnew(); });
            EXPECT_NE(refused.find(std::string("has changed since it was chosen: it no longer has the field(s) '") +
                                   k.town + "'"),
                      std::string::npos)
                << refused;
            // The refused table keeps the fields the links name, and is read
            // once it has them again.
            EXPECT_EQ(Names(in).at(1), k.town);
            EXPECT_NE(Error([&] { in->ReadAnew(); }), "");
            write(k.type, path, 3, true);
            EXPECT_EQ(Error([&] { in->ReadAnew(); }), "");
            EXPECT_EQ(Names(in).at(1), k.town);
            EXPECT_EQ(count(in), 3 + k.namesRow);
        } catch (TWKEx& e) {
            ADD_FAILURE() << k.type << ": " << e.GetText();
        }
    }
    unsetenv("ODBCSYSINI");
    unsetenv("ODBCINI");
}

// A table opened to be appended to while a run holds its replacement keeps
// every record it had and takes the new ones after them, in every kind that
// can be appended to; a dropped replacement leaves the old records alone,
// whatever was appended. A kind that cannot be appended to says so.
// A workbook another program wrote (Perl's Spreadsheet::WriteExcel), whose
// sheet has no name defined over its cells: written again, it is replaced
// when that sheet is all it holds, and refused as a workbook of several
// sheets when it holds another, the file as it was.
TEST_F(TableTest, AWorkbookAnotherProgramWroteIsReplacedOrRefusedAsOurOwn)
{
    const std::string book = dir_ + "/other.xls";
    auto other = [&](const std::vector<std::string>& sheets) {
        std::string script = "use Spreadsheet::WriteExcel; my $b = Spreadsheet::WriteExcel->new($ARGV[0]) or die;";
        for (const std::string& sheet : sheets)
            script += " my $" + sheet + " = $b->add_worksheet(q{" + sheet + "}); $" + sheet +
                      "->write_row(0, 0, [q{A}]); $" + sheet + "->write_row(1, 0, [q{old}]);";
        script += " $b->close() or die;";
        return std::system(("/usr/bin/perl -e '" + script + "' '" + book + "'").c_str()) == 0;
    };
    auto write = [&] {
        DAT* t = Table();
        t->SetType("XLS", DAT::MODE_WRITE_SEQUENTIAL);
        t->OpenDB(book.c_str(), true, true);
        t->OpenTable("sorted", true);
        t->AddFull("A", 0, 10, -1, 0);
        t->OpenTable(nullptr, false);
        t->SetValue(0, "A", "new");
        t->Write();
        t->CloseDB();
    };
    auto cells = [&] {
        std::string cmd = "/usr/bin/python3 -c \"import sys, xlrd; b = xlrd.open_workbook(sys.argv[1]); "
                          "print(';'.join(s.name + ':' + ','.join(str(v) for r in range(s.nrows) for v in "
                          "s.row_values(r)) for s in b.sheets()))\" '" + book + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[512] = "";
        if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr)
            line[0] = '\0';
        if (p != nullptr)
            ::pclose(p);
        return std::string(line);
    };
    ASSERT_TRUE(other({"sorted"}));
    ASSERT_EQ(cells(), "sorted:A,old\n");
    EXPECT_EQ(Error(write), "");
    EXPECT_EQ(cells(), "sorted:A,new\n");

    ASSERT_TRUE(other({"sorted", "kept"}));
    const std::string before = Contents(book);
    std::string refused = Error(write);
    EXPECT_NE(refused.find("Cannot open an existing multi-table DAT of type XLS in write mode. File must be deleted."),
              std::string::npos)
        << refused;
    EXPECT_TRUE(Contents(book) == before);
}

TEST_F(TableTest, AnAppendedTableKeepsItsRecordsAndTakesTheNewOnesOnlyOnCommit)
{
    // The SQLite driver named by its library, so that no data source file
    // (read once per process by the driver manager) is needed.
    glob_t found{};
    std::string driver;
    if (glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &found) == 0)
        driver = found.gl_pathv[0];
    globfree(&found);

    const struct {
        const char* type;
        const char* path;  // in the kind's folder; empty: the folder
        bool appendable;
    } kinds[] = {
        {"DTF", "people.csv", true}, {"FRF", "people.dat", true}, {"LSQ", "people.txt", true},
        {"XBS", "", true},           {"PDX", "", true},           {"ODB", "people.sqlite", true},
        {"HTM", "people.html", false},   {"XLS", "people.xls", false},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        const std::string type = k.type;
        bool fixed = type == "FRF" || type == "LSQ";
        if (type == "ODB" && driver.empty())
            continue;
        std::string folder = dir_ + "/" + type;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string file = *k.path ? folder + "/" + k.path : folder;
        std::string path = type == "ODB" ? "DRIVER=" + driver + ";Database=" + file : file;
        // A table of `type` opened in `mode`, records Id `from`..`to` written.
        // An output's own field (Id, or another name) in every mode that
        // writes: an append puts it under the table's column of its name.
        auto open = [&](int mode, const char* field = "Id") {
            DAT* w = Table();
            w->SetType(k.type, mode);
            if (type == "DTF")
                w->SetOption("HasNameHeader", "true");
            if (fixed)
                w->SetOption("RecordSize", "9");
            w->OpenDB(path.c_str(), true, true);
            w->OpenTable("people", true);
            if (mode != DAT::MODE_READ_RANDOM || fixed)
                w->AddFull(field, 1, 8, -1, type == "ODB" ? 3072 : 0);
            return w;
        };
        auto write = [&](DAT* w, int from, int to) {
            for (int i = from; i <= to; ++i) {
                w->SetValue(0, "Id", std::to_string(i).c_str());
                w->Write();
            }
        };
        auto ids = [&] {
            DAT* r = open(DAT::MODE_READ_RANDOM);
            r->OpenTable(nullptr, false);
            std::string seen;
            try {
                r->Goto(DAT::GOTO_FIRST);
                for (;;) {
                    seen += std::string(r->GetValue(0, "Id", 0)) + " ";
                    r->Read();
                }
            } catch (TWKExDAT& e) {
                if (!e.IsEOF())
                    throw;
            }
            r->CloseDB();
            return seen;
        };
        try {
            if (!k.appendable) {
                EXPECT_FALSE(open(DAT::MODE_APPEND_SEQUENTIAL)->CanAppend());
                continue;
            }
            DAT* first = open(DAT::MODE_WRITE_SEQUENTIAL);
            first->OpenTable(nullptr, false);
            write(first, 1, 2);
            first->CloseDB();
            std::string before = ids();
            ASSERT_NE(before.find("1 2 "), std::string::npos) << before;

            if (!fixed) {
                // An output whose field has no column of its name is
                // refused, and nothing is added.
                DAT* other = open(DAT::MODE_APPEND_SEQUENTIAL, "Code");
                other->HoldReplacement(true);
                std::string refused;
                try {
                    other->OpenTable(nullptr, false);
                } catch (const TWKEx& e) {
                    refused = e.GetText();
                }
                EXPECT_NE(refused.find("no column for 'Code'"), std::string::npos) << refused;
                other->HoldReplacement(false);
                other->CloseDB();
                EXPECT_EQ(ids(), before);
            }
            for (bool commit : {false, true}) {
                SCOPED_TRACE(commit ? "committed" : "dropped");
                DAT* w = open(DAT::MODE_APPEND_SEQUENTIAL);
                EXPECT_TRUE(w->CanAppend());
                w->HoldReplacement(true);
                w->OpenTable(nullptr, false);
                EXPECT_TRUE(w->HasPendingReplacement());
                write(w, 3, 4);
                if (commit)
                    w->CommitReplacement();
                else
                    w->DropReplacement();
                w->HoldReplacement(false);
                w->CloseDB();
                EXPECT_EQ(ids(), commit ? before + "3 4 " : before);
            }
        } catch (TWKEx& e) {
            ADD_FAILURE() << e.GetText();
        }
    }
}

namespace {

// Opens the delimited table `path` to be written anew on a stage, with the
// value "new" in its one field "A", ready to be written.
void writeOnAStage(DAT* t, const std::string& path)
{
    t->SetType("DTF", DAT::MODE_WRITE_SEQUENTIAL);
    t->OpenDB(path.c_str(), true, true);
    t->OpenTable(t->GetTableName().c_str(), true);
    t->AddFull("A", 0, 10, -1, 0);
    t->OpenTable(nullptr, false);
    EXPECT_TRUE(t->HasPendingReplacement());
    t->SetValue(0, "A", "new");
}

} // namespace

// A stage takes its table's place by renames: a table whose file has other
// names (a hard link) is refused at the first record, naming the file, and
// stays as it was under both names.
TEST_F(TableTest, ATableWithOtherNamesIsNotWrittenOnAStage)
{
    const std::string path = File("out.txt", "A\r\nold\r\n");
    const std::string other = path.substr(0, path.rfind('/') + 1) + "other.txt";
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    DAT* t = Table();
    writeOnAStage(t, path);
    std::string err = Error([&] { t->Write(); });
    EXPECT_NE(err.find("has other names"), std::string::npos) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    t->CloseTable();
    EXPECT_EQ(Contents(path), "A\r\nold\r\n");
    EXPECT_EQ(Contents(other), "A\r\nold\r\n");
}

// A table written on a stage that does not fit its disk fails naming the
// table where the user looks for it, never the stage it was written on
// (a hidden name in the table's folder), whatever the shape of the stage.
TEST_F(TableTest, AFailureOnAStageNamesTheTableNotItsStage)
{
    const struct {
        const char* type;
        const char* name;  // in the kind's folder; empty: the folder
    } kinds[] = {{"DTF", "people.csv"}, {"XBS", ""}, {"PDX", ""}, {"HTM", "people.html"}, {"XLS", "people.xls"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        std::string folder = dir_ + "/" + k.type;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string path = *k.name ? folder + "/" + k.name : folder;
        std::string err;
        {
            FileSizeLimit full(4096);
            err = Error([&] {
                DAT* t = Table();
                t->SetType(k.type, DAT::MODE_WRITE_SEQUENTIAL);
                t->OpenDB(path.c_str(), true, true);
                t->OpenTable("people", true);
                t->AddFull("Name", 1, 200, -1, 0);
                t->OpenTable(nullptr, false);
                for (int i = 0; i < 1000; ++i) {
                    t->SetValue(0, "Name", (std::string(150, 'n') + std::to_string(i)).c_str());
                    t->Write();
                }
                t->CloseTable();
            });
        }
        ASSERT_NE(err, "");
        EXPECT_EQ(err.find(folder + "/."), std::string::npos) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
        // With the system's reason.
        EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
    }
}

// A table written anew on a stage is held for its writer from its first
// record, though the library writes only the stage: a writer of the table
// itself is refused, and one that holds the table refuses the staged
// writer's first record (the old table stays as it was).
TEST_F(TableTest, ATableWrittenOnAStageIsHeldForItsWriter)
{
    const std::string path = File("out.txt", "A\r\nold\r\n");
    auto openForAdding = [&](db* h) {
        DAT_SetDBType(h, "DTF");
        DAT_SetProperty(h, "Pathname", path.c_str(), 0);
        DAT_OpenDatabase(h);
        DAT_SetProperty(h, "Tablename", "*", 0);
        DAT_SetProperty(h, "Mode", "AS", 0);
        return DAT_OpenTable(h);
    };
    auto staged = [&] {
        DAT* t = Table();
        writeOnAStage(t, path);
        return t;
    };
    {
        DAT* t = staged();
        t->Write();
        db* other = DAT_CreateDB();
        EXPECT_EQ(openForAdding(other), 0);
        EXPECT_EQ(DAT_GetStatus(other), 26);
        EXPECT_NE(std::string(DAT_GetStatusMessage(other)).find("is being written by this process"),
                  std::string::npos)
            << DAT_GetStatusMessage(other);
        DAT_CloseDatabase(other);
        DAT_DeleteDB(other);
        t->CloseTable();
    }
    const std::string written = Contents(path);
    EXPECT_NE(written.find("new"), std::string::npos) << written;
    db* holder = DAT_CreateDB();
    ASSERT_EQ(openForAdding(holder), 1) << DAT_GetStatusMessage(holder);
    DAT* t = staged();
    std::string err = Error([&] { t->Write(); });
    EXPECT_NE(err.find("is being written by this process"), std::string::npos) << err;
    DAT_CloseTable(holder);
    DAT_CloseDatabase(holder);
    DAT_DeleteDB(holder);
    EXPECT_EQ(Contents(path), written);
}
