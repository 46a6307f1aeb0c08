// Values copied from a table of one kind into a table of another by the
// write step's fill (MappedValueCopy) and by the copy of each value by its
// name (CopyMappedValues): generated records, some with a value the output
// cannot take, each output read back by a reader other than ours. Every
// record either lands with its own values or is refused naming its field;
// no record goes on with a value an earlier record left.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "tests/core/other_readers.h"
#include "tests/core/table_fixture.h"

namespace {

struct Kind {
    const char* type;
    const char* name; // the table's file, in the case's folder ("": the folder is the table's)
};
const Kind kSources[] = {{"XBS", ""}, {"PDX", ""}, {"XLS", "people.xls"}, {"DTF", "people.csv"},
                         {"FRF", "people.dat"}};
const Kind kOutputs[] = {{"XBS", ""}, {"PDX", ""}, {"XLS", "out.xls"}, {"FRF", "out.dat"}};

// Id, Name and Amount of 6, 20 and 12 bytes: the fixed-record layout.
const char* const kFields[] = {"Id", "Name", "Amount"};
const int kStarts[] = {1, 7, 27}, kLengths[] = {6, 20, 12};
const char kRecordSize[] = "38";

bool IsFile(const Kind& k) { return *k.name != '\0'; }

// The same amount in both texts, as numbers ("" only as "").
bool SameAmount(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return a == b;
    char* ea = nullptr;
    char* eb = nullptr;
    double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
    return *ea == '\0' && *eb == '\0' && std::fabs(x - y) < 1e-9;
}

class CopyKindsTest : public TableTest {
protected:
    // The table of kind k in the folder of case n, named and given the
    // three fields (Amount of `amountType`), opened.
    DAT* Open(const Kind& k, const std::string& where, int mode, bool create, int amountType)
    {
        DAT* t = Table();
        t->SetType(k.type, mode);
        if (std::string(k.type) == "DTF")
            t->SetOption("HasNameHeader", "true");
        if (std::string(k.type) == "FRF")
            t->SetOption("RecordSize", kRecordSize);
        std::string path = IsFile(k) ? where + "/" + k.name : where;
        t->OpenDB(path.c_str(), create, true);
        t->OpenTable(IsFile(k) && std::string(k.type) != "XLS" ? t->GetTableName().c_str() : "people", true);
        bool described = std::string(k.type) == "FRF" || create;
        if (described)
            for (int i = 0; i < 3; ++i)
                t->AddFull(kFields[i], kStarts[i], kLengths[i], i == 2 ? amountType : 5, 0);
        t->OpenTable(nullptr, false);
        return t;
    }

    // The output as another reader reads it: its records' Id, Name, Amount.
    std::vector<std::vector<std::string>> ReadBack(const Kind& k, const std::string& where)
    {
        std::string type = k.type;
        ReadTable read;
        if (type == "FRF") {
            std::string bytes = Contents(where + "/" + k.name);
            EXPECT_EQ(bytes.size() % 38, 0u);
            for (size_t at = 0; at + 38 <= bytes.size(); at += 38) {
                read.rows.emplace_back();
                for (int i = 0; i < 3; ++i) {
                    std::string v = bytes.substr(at + kStarts[i] - 1, static_cast<size_t>(kLengths[i]));
                    while (!v.empty() && v.back() == ' ')
                        v.pop_back();
                    read.rows.back().push_back(v);
                }
            }
            return read.rows;
        }
        if (type == "PDX")
            read = ReadParadox(where + "/people.db", true);
        else
            read = ParseLines(RunScript(std::string(type == "XBS" ? "read-dbf" : "read-xls") + " '" + where +
                                            (type == "XBS" ? "/people.dbf" : std::string("/") + k.name) + "'",
                                        ""));
        EXPECT_EQ(read.failure, "");
        for (auto& row : read.rows)
            for (auto& v : row)
                while (!v.empty() && v.back() == ' ')
                    v.pop_back();
        return read.rows;
    }
};

} // namespace

// Hundreds of records from every kind into every kind, a seventh of them
// with an amount that is no number (a table output refuses it, a
// fixed-record output takes its text): each record is refused naming
// Amount, or read back with its own three values.
TEST_F(CopyKindsTest, EveryRecordLandsWithItsOwnValuesOrIsRefused)
{
    std::mt19937 random(129);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int made = 0, refusedInAll = 0;
    for (const Kind& from : kSources)
        for (const Kind& to : kOutputs)
            for (int way = 0; way < 2; ++way) {
                SCOPED_TRACE(std::string(from.type) + " to " + to.type + (way == 0 ? " by the fill" : " by name"));
                std::string where = dir_ + "/case" + std::to_string(++made);
                ASSERT_EQ(::mkdir(where.c_str(), 0755), 0);
                std::string in = where + "/in", out = where + "/out";
                ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
                ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
                std::vector<std::vector<std::string>> records;
                for (int r = 0; r < 12; ++r) {
                    std::string name;
                    for (int n = pick(16); n > 0; --n)
                        name += static_cast<char>('a' + pick(26));
                    bool bad = pick(7) == 0;
                    std::string amount = bad ? "x" + std::to_string(pick(1000))
                                             : std::to_string(pick(200000) - 100000) + "." +
                                                   std::to_string(10 + pick(90));
                    records.push_back({std::to_string(made * 100 + r), name, amount});
                }
                DAT* w = Open(from, in, DAT::MODE_WRITE_SEQUENTIAL, true, 5);
                for (const auto& rec : records) {
                    for (int i = 0; i < 3; ++i)
                        w->SetValue(0, kFields[i], rec[static_cast<size_t>(i)].c_str());
                    w->Write();
                }
                w->CloseDB();

                DAT* source = Open(from, in, DAT::MODE_READ_SEQUENTIAL, false, 5);
                DAT* target = Open(to, out, DAT::MODE_WRITE_SEQUENTIAL, true, 7);
                for (const char* name : kFields)
                    target->Map(source, source->FindField(1, name), name);
                MappedValueCopy fill(*target);
                bool takesText = std::string(to.type) == "FRF";
                std::vector<std::vector<std::string>> expected;
                for (const auto& rec : records) {
                    source->Read();
                    way == 0 ? fill.Copy() : target->CopyMappedValues(nullptr);
                    bool bad = rec[2][0] == 'x';
                    try {
                        target->Write();
                        EXPECT_TRUE(!bad || takesText) << rec[0] << " " << rec[2] << " was written";
                        expected.push_back(rec);
                    } catch (TWKExDAT& e) {
                        EXPECT_TRUE(bad && !takesText) << rec[0] << ": " << e.GetText();
                        EXPECT_EQ(std::string(e.GetFieldName().c_str()), "Amount") << e.GetText();
                        ++refusedInAll;
                    }
                }
                target->CloseDB();
                std::vector<std::vector<std::string>> got = ReadBack(to, out);
                ASSERT_EQ(got.size(), expected.size());
                for (size_t r = 0; r < got.size(); ++r) {
                    ASSERT_EQ(got[r].size(), 3u);
                    EXPECT_EQ(got[r][0], expected[r][0]);
                    EXPECT_EQ(got[r][1], expected[r][1]) << expected[r][0];
                    EXPECT_TRUE(takesText ? got[r][2] == expected[r][2] : SameAmount(got[r][2], expected[r][2]))
                        << expected[r][0] << ": " << got[r][2] << " for " << expected[r][2];
                }
            }
    EXPECT_GT(refusedInAll, 20);
}

// A value the library will not copy (a number field of the source that
// holds no value, as before its table's first record) stops the copy naming
// the output's field, by the fill and by name alike, and the field holds
// nothing of what the record before left in it.
TEST_F(CopyKindsTest, AValueTheLibraryWillNotCopyStopsTheCopyNamingItsField)
{
    std::string records = "000001Ann                 12.5        ";
    File("in.dat", records);
    for (const char* kind : {"FRF", "XBS"})
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(std::string(kind) + (way == 0 ? " by the fill" : " by name"));
            DAT* source = Table();
            source->SetType("FRF", DAT::MODE_READ_SEQUENTIAL);
            source->SetOption("RecordSize", kRecordSize);
            source->OpenDB((dir_ + "/in.dat").c_str(), false, true);
            source->OpenTable(source->GetTableName().c_str(), true);
            for (int i = 0; i < 3; ++i)
                source->AddFull(kFields[i], kStarts[i], kLengths[i], i == 2 ? 7 : 5, 0);
            source->OpenTable(nullptr, false);
            std::string out = dir_ + "/" + kind + std::to_string(way);
            ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
            DAT* target = Open(Kind{kind, std::string(kind) == "FRF" ? "out.dat" : ""}, out,
                               DAT::MODE_WRITE_SEQUENTIAL, true, 5);
            target->Map(source, source->FindField(1, "Amount"), "Amount");
            MappedValueCopy fill(*target);
            target->SetValue(0, "Amount", "99.5");
            try {
                way == 0 ? fill.Copy() : target->CopyMappedValues(nullptr);
                ADD_FAILURE() << "copied";
            } catch (TWKExDATCopy& e) {
                EXPECT_EQ(std::string(e.GetFieldName().c_str()), "Amount");
                EXPECT_EQ(e.GetStatus(), 21) << e.GetText();
                EXPECT_NE(std::string(e.GetText()).find("(Copy)"), std::string::npos) << e.GetText();
            }
            EXPECT_EQ(std::string(target->GetValue(0, "Amount", 0)), "");
        }
}
