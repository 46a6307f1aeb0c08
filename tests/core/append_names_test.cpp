// What an Append puts under each column of a table, by generated cases: for
// dBase, Paradox and delimited tables written by this program (as it writes
// them now and, for dBase, as earlier builds did with names cut to 9), and
// by other writers (Python for dBase and delimited files, pxlib for
// Paradox), with names at, under and over the kind's cut, names sharing
// their first characters, a blank at the cut, and a column more, fewer or
// renamed. Each table is read back by a reader other than ours: every
// appended record has every value under the column made of its field, or
// the Append is refused naming the field or column, the file byte for byte
// as it was.
//
// Which cases must be taken is known from how each table was made, not
// from the rule the wrapper follows: a column written from an output
// field's name (by this program, by the older cut, or by another writer at
// the kind's cut) takes that field; a column added, dropped, renamed or
// named beyond the kind's cut does not.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

extern "C" {
#include <paradox.h>
}

#include "tests/core/other_readers.h"
#include "tests/core/table_fixture.h"

namespace {

const int kWidth = 20;  // every column's width, in every writer

struct Kind {
    const char* type;
    int cut;  // how many characters of a name the kind keeps
};
const Kind kKinds[] = {{"XBS", 10}, {"PDX", 8}, {"DTF", 63}};

enum Writer { OWN, OWN_EARLIER, OTHER };
enum Change { NONE, BLANK_AT_CUT, EXTRA, MISSING, RENAMED, OVER_CUT };
const char* const kWriterNames[] = {"this program", "an earlier build", "another writer"};
const char* const kChangeNames[] = {"as made", "a blank at the cut", "a column more", "a column fewer",
                                    "a column renamed", "a name over the cut"};

// A name as the kind keeps it: white space at its start skipped, cut, white
// space at the cut dropped.
std::string Kept(const std::string& name, int cut)
{
    size_t from = name.find_first_not_of(' ');
    std::string n = from == std::string::npos ? std::string() : name.substr(from, static_cast<size_t>(cut));
    while (n.size() > 1 && n.back() == ' ')
        n.pop_back();
    return n;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool SameText(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

struct Case {
    Kind kind;
    Writer writer;
    Change change;
    std::vector<std::string> fields;   // the output's names, as a setup gives them
    std::vector<std::string> columns;  // the table's names, as its writer writes them
    std::vector<int> fieldOf;          // the field each column was made of, or -1
    std::string named;                 // what a refusal must name; empty: taken

    std::string Describe() const
    {
        std::string s = std::string(kind.type) + " by " + kWriterNames[writer] + ", " + kChangeNames[change] +
                        ": fields";
        for (const std::string& f : fields)
            s += " '" + f + "'";
        s += "; columns";
        for (const std::string& c : columns)
            s += " '" + c + "'";
        return s;
    }
};

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    Case Next()
    {
        Case c;
        c.kind = kKinds[pick(3)];
        bool dbase = std::string(c.kind.type) == "XBS";
        c.writer = static_cast<Writer>(dbase ? pick(3) : (pick(2) == 0 ? OWN : OTHER));
        c.change = static_cast<Change>(pick(5));
        // A name beyond the cut is one only Paradox tables of other writers
        // hold (a delimited header beyond 64 is no table the library opens,
        // and one of 64 it reads cut to 63).
        if (pick(6) == 0 && c.kind.cut == 8 && c.writer == OTHER)
            c.change = OVER_CUT;
        c.fields = names(c.kind, 2 + pick(4));
        if (c.change == BLANK_AT_CUT) {
            std::string blank = words(c.kind.cut - 1).substr(0, static_cast<size_t>(c.kind.cut - 1));
            if (blank.back() == ' ')
                blank.back() = 'x';
            size_t at = pick(static_cast<int>(c.fields.size()));
            c.fields[at] = blank + " " + word();
            if (!distinct(c.kind, c.fields))
                c.change = NONE, c.fields[at] = "Plain" + std::to_string(at);
        }
        for (size_t f = 0; f < c.fields.size(); ++f) {
            c.columns.push_back(written(c, c.fields[f]));
            c.fieldOf.push_back(static_cast<int>(f));
        }
        change(c);
        if (pick(2) == 0) {
            std::vector<size_t> order(c.columns.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), random_);
            Case s = c;
            for (size_t i = 0; i < order.size(); ++i) {
                s.columns[i] = c.columns[order[i]];
                s.fieldOf[i] = c.fieldOf[order[i]];
            }
            c = s;
        }
        return c;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::string word()
    {
        static const char* const kWords[] = {"Customer", "Name",   "Address", "Town",  "Postcode", "Area",   "Selection",
                                             "Bag",      "Number", "Code",    "Ref",   "Barcode",  "Status", "Item",
                                             "Sort",     "Route",  "Zone",    "Label", "Count",    "ID",     "1",
                                             "2",        "Line",   "Walk",    "Drop",  "Tray"};
        return kWords[pick(static_cast<int>(sizeof kWords / sizeof kWords[0]))];
    }
    // Words joined by blanks, at least `length` characters.
    std::string words(int length)
    {
        std::string s = word();
        while (static_cast<int>(s.size()) < length)
            s += " " + word();
        return s;
    }

    // Names that stay distinct as the kind keeps them (and as the earlier
    // dBase cut kept them, which could not have written them otherwise),
    // some of them longer than the kind keeps; Paradox names up to the 25
    // characters its files hold, delimited ones up to 64.
    std::vector<std::string> names(const Kind& k, int n)
    {
        std::vector<std::string> out;
        while (static_cast<int>(out.size()) < n) {
            int length = pick(4) == 0 ? k.cut + pick(4) : 1 + pick(k.cut + 6);
            std::string name = words(length);
            if (name.size() > (k.cut == 8 ? 25u : 64u))
                name.resize(k.cut == 8 ? 25 : 64);
            while (name.back() == ' ')
                name.pop_back();
            out.push_back(name);
            if (!distinct(k, out))
                out.pop_back();
        }
        return out;
    }
    static bool distinct(const Kind& k, const std::vector<std::string>& names)
    {
        std::set<std::string> kept, former;
        for (const std::string& n : names)
            if (!kept.insert(Upper(Kept(n, k.cut))).second || !former.insert(Upper(Kept(n, 9))).second)
                return false;
        return true;
    }

    // The column a writer makes of an output field's name.
    static std::string written(const Case& c, const std::string& name)
    {
        if (c.writer == OWN)
            return name;  // cut by this program
        if (c.writer == OWN_EARLIER)
            return Kept(name, 9);
        // Other writers cut at the kind's length, keeping a blank there;
        // dBase writers write names in capitals.
        std::string cut = name.substr(0, static_cast<size_t>(c.kind.cut));
        return std::string(c.kind.type) == "XBS" ? Upper(cut) : cut;
    }

    // Whether a column of this name would be made of any field: a renamed
    // or added column must be none.
    static bool anyFields(const Case& c, const std::string& column)
    {
        for (const std::string& f : c.fields)
            if (SameText(Kept(column, 64), Kept(f, c.kind.cut)) ||
                (std::string(c.kind.type) == "XBS" && SameText(Kept(column, 64), Kept(f, 9))))
                return true;
        return false;
    }

    void change(Case& c)
    {
        size_t at = pick(static_cast<int>(c.columns.size()));
        std::string kept = Kept(c.fields[at], c.kind.cut);
        switch (c.change) {
        case NONE:
        case BLANK_AT_CUT:
            return;
        case EXTRA: {
            std::string extra;
            // Within the kind's cut, so that every writer keeps it whole.
            do
                extra = word().substr(0, static_cast<size_t>(std::min(c.kind.cut - 1, 7))) +
                        std::string(1, static_cast<char>('A' + pick(26)));
            while (anyFields(c, extra));
            if (std::string(c.kind.type) == "XBS")
                extra = Upper(extra);
            c.columns.insert(c.columns.begin() + static_cast<long>(at), extra);
            c.fieldOf.insert(c.fieldOf.begin() + static_cast<long>(at), -1);
            c.named = extra;
            return;
        }
        case MISSING:
            c.columns.erase(c.columns.begin() + static_cast<long>(at));
            c.fieldOf.erase(c.fieldOf.begin() + static_cast<long>(at));
            c.named = kept;
            return;
        case RENAMED: {
            // Sharing its first characters with the field's name as kept:
            // one more character where the kind has room ("Selection" and
            // SELECTIONX), the last one other where it has not, or (beyond
            // Paradox's cut) the name's own end changed ("Address 1" and
            // "Address 2").
            std::string renamed;
            for (char other = 'X';; ++other) {
                std::string full = c.fields[at];
                if (c.writer == OTHER && c.kind.cut == 8 && full.size() > 8 && pick(2) == 0)
                    renamed = full.substr(0, full.size() - 1) + other;
                else if (static_cast<int>(kept.size()) < c.kind.cut)
                    renamed = kept + other;
                else
                    renamed = kept.substr(0, kept.size() - 1) + other;
                if (!anyFields(c, renamed) && (c.kind.cut != 8 || renamed.size() <= 25))
                    break;
            }
            if (std::string(c.kind.type) == "XBS")
                renamed = Upper(renamed);
            c.columns[at] = renamed;
            c.fieldOf[at] = -1;
            c.named = renamed;
            return;
        }
        case OVER_CUT:
            // The field's whole name, longer than the kind keeps.
            while (c.fields[at].size() <= 8)
                c.fields[at] += " Extra";
            c.fields[at].resize(std::min<size_t>(c.fields[at].size(), 25));
            if (!distinct(c.kind, c.fields)) {
                c.change = NONE;
                c.fields.erase(c.fields.begin() + static_cast<long>(at));
                c.columns.erase(c.columns.begin() + static_cast<long>(at));
                c.fieldOf.erase(c.fieldOf.begin() + static_cast<long>(at));
                for (size_t i = at; i < c.fieldOf.size(); ++i)
                    --c.fieldOf[i];
                return;
            }
            c.columns[at] = c.fields[at];
            c.fieldOf[at] = -1;
            c.named = c.fields[at];
            return;
        }
    }

    std::mt19937 random_;
};

std::string Trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

class AppendNamesTest : public TableTest {
protected:
    // Where the case's table is: its folder for dBase and Paradox, the file
    // for a delimited one; and the file that holds it.
    std::string location_, file_;

    void Place(const Case& c, int n)
    {
        std::string folder = dir_ + "/case" + std::to_string(n);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string type = c.kind.type;
        file_ = folder + (type == "XBS" ? "/people.dbf" : type == "PDX" ? "/people.db" : "/people.csv");
        location_ = type == "DTF" ? file_ : folder;
    }

    DAT* Open(const Case& c, int mode)
    {
        DAT* t = Table();
        t->SetType(c.kind.type, mode);
        if (std::string(c.kind.type) == "DTF")
            t->SetOption("HasNameHeader", "true");
        t->OpenDB(location_.c_str(), mode == DAT::MODE_WRITE_SEQUENTIAL, true);
        t->OpenTable("people", true);
        return t;
    }

    static std::vector<std::vector<std::string>> FirstRecords(const Case& c)
    {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < 2; ++r) {
            rows.emplace_back();
            for (size_t i = 0; i < c.columns.size(); ++i)
                rows.back().push_back("old" + std::to_string(r) + "c" + std::to_string(i));
        }
        return rows;
    }

    // The table of the case, as its writer writes it, with two records.
    void Write(const Case& c)
    {
        std::vector<std::vector<std::string>> rows = FirstRecords(c);
        std::string type = c.kind.type;
        if (c.writer == OTHER && type == "PDX") {
            std::vector<LibraryField> fields;
            for (const std::string& name : c.columns)
                fields.push_back({name.c_str(), pxfAlpha, kWidth});
            ASSERT_TRUE(WriteLibraryTable(file_, "", fields, rows));
            return;
        }
        if (c.writer == OTHER) {
            std::vector<std::vector<std::string>> lines = {c.columns};
            lines.insert(lines.end(), rows.begin(), rows.end());
            std::string said = RunScript(std::string(type == "XBS" ? "write-dbf" : "write-csv") + " '" + file_ + "'",
                                   Lines(lines));
            ASSERT_EQ(said, "");
            return;
        }
        DAT* t = Open(c, DAT::MODE_WRITE_SEQUENTIAL);
        int start = 1;
        for (const std::string& name : c.columns) {
            t->AddFull(name.c_str(), start, kWidth, -1, 0);
            start += kWidth;
        }
        t->OpenTable(nullptr, false);
        KPList<Field*> fields = t->ListFields(0);
        for (const auto& row : rows) {
            for (int i = 0; i < fields.count(); ++i)
                t->SetValue(0, fields[i]->GetName().c_str(), row[static_cast<size_t>(i)].c_str());
            t->Write();
        }
        t->CloseDB();
    }

    ReadTable Read(const Case& c)
    {
        std::string type = c.kind.type;
        if (type == "PDX")
            return ReadParadox(file_);
        return ParseLines(RunScript(std::string(type == "XBS" ? "read-dbf" : "read-csv") + " '" + file_ + "'", ""));
    }

    // The case appended to; "" when taken, else the refusal.
    std::string Append(const Case& c)
    {
        DAT* t = Open(c, DAT::MODE_APPEND_SEQUENTIAL);
        int start = 1;
        for (const std::string& name : c.fields) {
            t->AddFull(name.c_str(), start, kWidth, -1, 0);
            start += kWidth;
        }
        try {
            t->OpenTable(nullptr, false);
        } catch (const TWKEx& e) {
            t->CloseDB();
            return e.GetText();
        }
        for (int r = 0; r < 2; ++r) {
            for (size_t f = 0; f < c.fields.size(); ++f)
                t->SetValue(0, Kept(c.fields[f], c.kind.cut).c_str(),
                            ("v" + std::to_string(f) + "r" + std::to_string(r)).c_str());
            t->Write();
        }
        t->CloseDB();
        return "";
    }
};

} // namespace

TEST_F(AppendNamesTest, EveryValueGoesUnderItsOwnColumnOrTheAppendIsRefusedNamingIt)
{
    Generator generator(20261218);
    int taken = 0, refused = 0;
    for (int n = 0; n < 100; ++n) {
        Case c = generator.Next();
        SCOPED_TRACE("case " + std::to_string(n) + ": " + c.Describe());
        ASSERT_NO_FATAL_FAILURE(Place(c, n));
        ASSERT_NO_FATAL_FAILURE(Write(c));
        const std::string before = Contents(file_);
        ReadTable first = Read(c);
        ASSERT_EQ(first.failure, "");
        ASSERT_EQ(first.rows.size(), 2u);

        std::string said;
        try {
            said = Append(c);
        } catch (const TWKEx& e) {
            said = std::string("failed: ") + e.GetText();
        }
        if (!c.named.empty()) {
            ++refused;
            EXPECT_NE(said, "") << "appended";
            // Named as the table holds it, or as the output keeps it.
            std::string shown = "'" + Trimmed(c.named) + "'";
            EXPECT_NE(Upper(said).find(Upper(shown)), std::string::npos) << said;
            EXPECT_EQ(said.find("~"), std::string::npos) << said;
            EXPECT_TRUE(Contents(file_) == before) << "the table was written";
            continue;
        }
        ++taken;
        ASSERT_EQ(said, "");
        ReadTable both = Read(c);
        ASSERT_EQ(both.failure, "");
        ASSERT_EQ(both.columns.size(), c.columns.size());
        ASSERT_EQ(both.rows.size(), 4u);
        EXPECT_TRUE(std::equal(first.rows.begin(), first.rows.end(), both.rows.begin())) << "the first records";
        for (size_t r = 2; r < 4; ++r)
            for (size_t col = 0; col < c.columns.size(); ++col) {
                int f = c.fieldOf[col];
                ASSERT_GE(f, 0);
                EXPECT_EQ(Trimmed(both.rows[r][col]), "v" + std::to_string(f) + "r" + std::to_string(r - 2))
                    << "column '" << both.columns[col] << "', record " << r;
            }
    }
    // The seed gives both outcomes plenty of times.
    EXPECT_GT(taken, 25);
    EXPECT_GT(refused, 25);
}

// A dBase table another program wrote in code page 850, a column STRAßE
// (its ß the byte 0xE1 there): its names are read in that code page, so
// the output's field "STRAßE" goes under that column; the values are
// stored in it too, as dbfread, taking the same code page, reads them.
TEST_F(AppendNamesTest, ATableInCodePage850TakesTheFieldsOfItsNames)
{
    std::string folder = dir_ + "/cp850";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string file = folder + "/people.dbf";
    ASSERT_EQ(RunScript("write-dbf850 '" + file + "'", Lines({{"ID", "STRA\xe1" "E"}, {"1", "Hauptstra\xe1" "e"}})),
              "");
    const std::string street = "STRA\xdf" "E";
    DAT* t = Table();
    t->SetType("XBS", DAT::MODE_APPEND_SEQUENTIAL);
    t->OpenDB(folder.c_str(), false, true);
    t->OpenTable("people", true);
    t->AddFull("ID", 1, 20, -1, 0);
    t->AddFull(street.c_str(), 21, 20, -1, 0);
    try {
        t->OpenTable(nullptr, false);
    } catch (const TWKEx& e) {
        FAIL() << e.GetText();
    }
    t->SetValue(0, "ID", "2");
    t->SetValue(0, street.c_str(), "Gro\xdf" "e Stra\xdf" "e");
    t->Write();
    t->CloseDB();
    ReadTable read = ParseLines(RunScript("read-dbf-own '" + file + "'", ""));
    ASSERT_EQ(read.failure, "");
    EXPECT_EQ(read.columns, (std::vector<std::string>{"ID", street}));
    EXPECT_EQ(read.rows, (std::vector<std::vector<std::string>>{{"1", "Hauptstra\xdf" "e"},
                                                                 {"2", "Gro\xdf" "e Stra\xdf" "e"}}));
}
