// The example setup's output, in every kind a run writes, appended to as an
// operator does it: from the load's question about the existing output and
// from the output window ("Table exists", Append). The output's field names
// are longer than the kinds keep (8 characters for Paradox, 10 for dBase,
// 63 for the others), some cut right before a blank. Each table is
// read back by a reader other than ours: every appended record has every
// value under its own column, or the Append is refused (or not offered) and
// the table is as it was, byte for byte.
#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/filedlg.h>
#include <wx/generic/filectrlg.h>
#include <wx/testing.h>

extern "C" {
#include <paradox.h>
}
#include "tests/dataaccess/pxlibtable.h"

#include "app/psrun.h"
#include "core/dat.h"
#include "core/dbinfo.h"
#include "core/dbmanager.h"
#include "core/runmode.h"
#include "engine/llpsstore.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/twkdialog.h"
#include "guitoolkit/stringpopup.h"
#include "mainwindow/dbselect.h"
#include "mainwindow/outputmap.h"
#include "mainwindow/wunset.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/choosefile.h"
#include "tests/mainwindow/odbcfixture.h"
#include "tests/mainwindow/windowevents.h"

namespace {

namespace fs = std::filesystem;

const std::string kExamples = QUORRA_EXAMPLES;
const int kOverwrite = TWKDialog::ButtonBase, kAppend = TWKDialog::ButtonBase + 1;

// The output's names, as the setup gives them: "Address 1" keeps 8 as
// "Address " and "Selection Code" 10 as "Selection ", a blank at the cut;
// the last is cut at 63 right after a blank.
const char kLongName[] = "Sortation code that the sort of the mailing gives to each item of the run, as written";
const std::vector<std::string> kNames = {"ID",     "Name",          "Address 1",           "Town",   "Postcode Area",
                                         "Selection Code", "Bag",   "Barcode of the item", "Status", kLongName};
// The fields that take the customer's own values, by their place.
const std::vector<size_t> kCustomerFields = {1, 2, 3, 4};

// A table as another reader takes it: its column names and records.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string failure;  // why it could not be read
};

Table Split(const std::string& bytes)
{
    Table t;
    std::vector<std::string> line;
    std::string value;
    bool first = true;
    for (char c : bytes) {
        if (c == '\x1f') {
            line.push_back(value);
            value.clear();
        } else if (c == '\x1e') {
            if (first)
                t.columns = line;
            else
                t.rows.push_back(line);
            first = false;
            line.clear();
        } else {
            value += c;
        }
    }
    return t;
}

Table ReadWithPython(const std::vector<std::string>& args)
{
    std::string cmd = "/usr/bin/python3 '" QUORRA_TEST_SOURCE "/read_table.py'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    std::string bytes;
    char buf[4096];
    for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        bytes.append(buf, n);
    int rc = p != nullptr ? ::pclose(p) : -1;
    if (rc != 0) {
        Table t;
        t.failure = cmd + ": " + bytes;
        return t;
    }
    return Split(bytes);
}

// A Paradox table through pxlib.
Table ReadParadox(const std::string& path)
{
    Table t;
    if (!ReadLibraryTable(path, t.columns, t.rows))
        t.failure = "pxlib did not read " + path;
    return t;
}

// The file chooser's filter of delimited files, as the output window lists
// the kinds.
int DelimitedFilter()
{
    KPList<DBInfo> types = GetDBTypeList(true);
    for (int i = 0; i < types.count(); ++i)
        if (types[i].GetName() == "Delimited Text File")
            return i + 1;
    return -1;
}

// A kind of output: the setup's lines for it, where its table is, how
// another reader reads it, and whether it can be appended to.
struct Kind {
    const char* name;
    std::string lines;  // the output section's lines from Type= to its fields
    std::string file;   // the file that holds the table
    std::function<Table()> read;
    bool appendable;
    int cut;  // how many characters of a name the kind keeps
};

// The setup's names cut as the kind cuts them, blanks at the ends dropped.
std::string Stored(const std::string& name, int cut)
{
    std::string n = name.substr(0, static_cast<size_t>(cut));
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    return n;
}

class AppendTest : public OdbcSourceTest {
protected:
    // The example setup over the first customers of the example, its
    // output section of the kind, with the long names.
    std::string ExampleSetup(const Kind& k)
    {
        std::string setup = Contents(kExamples + "/demo.twk");
        WriteInput(0);
        auto replace = [&](const std::string& from, const std::string& to) {
            size_t at = setup.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                setup.replace(at, from.size(), to);
        };
        replace("Path=customers.csv", "Path=" + Path("in.csv"));
        size_t out = setup.find("[DAT_2]");
        size_t from = setup.find("Type=", out), to = setup.find("Map_0=", out);
        std::string fields;
        // The example's own lengths.
        const int lengths[] = {8, 40, 40, 30, 10, 5, 6, 80, 2, 1};
        int start = 1;
        for (size_t i = 0; i < kNames.size(); ++i) {
            fields += "Field_" + std::to_string(i) + "=" + std::to_string(start) + "," + std::to_string(lengths[i]) +
                      ",5," + (i == 2 && k.lines.find("ODBC") != std::string::npos ? "3072" : "0") + "," +
                      kNames[i] + "\r\n";
            start += lengths[i];
        }
        setup.replace(from, to - from, k.lines + fields);
        return File("example.twk", setup);
    }

    // The example's customers of distinct addresses (the key of the
    // SQLite table), each a line: the first run reads the first kCustomers,
    // the one that appends the next kCustomers.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        std::set<std::string> addresses;
        std::string text = Contents(kExamples + "/customers.csv"), line;
        for (char c : text) {
            if (c == '\n') {
                std::vector<std::string> values = Values(line);
                if (lines.empty() || addresses.insert(values[1]).second)
                    lines.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        return lines;
    }
    static std::vector<std::string> Values(const std::string& line)
    {
        std::vector<std::string> values;
        size_t at = 0;
        for (size_t next; (next = line.find(',', at)) != std::string::npos; at = next + 1)
            values.push_back(line.substr(at, next - at));
        values.push_back(line.substr(at));
        return values;
    }
    void WriteInput(int part)
    {
        std::vector<std::string> lines = Lines();
        std::string text = lines[0] + "\r\n";
        for (int i = 1 + part * kCustomers; i <= (part + 1) * kCustomers; ++i)
            text += lines[static_cast<size_t>(i)] + "\r\n";
        File("in.csv", text);
    }
    // The customers of both inputs: the values of the customer fields.
    std::set<std::vector<std::string>> Customers()
    {
        std::vector<std::string> lines = Lines();
        std::set<std::vector<std::string>> out;
        for (int i = 1; i <= 2 * kCustomers; ++i)
            out.insert(Values(lines[static_cast<size_t>(i)]));
        return out;
    }

    // A run started as F5 starts it, unattended so that nothing waits.
    bool Run()
    {
        GetLLPSStore().setRunMode(0);
        Hub().options.autorun = true;
        Hub().StartRun();
        bool complete = Hub().GetRunmode().state == Runmode::COMPLETE;
        window->CloseRunWindow();
        CloseOtherWindows();
        Hub().options.autorun = false;
        return complete;
    }

    // Every record from `from` on has each customer's values under the
    // columns of their fields, and a value in every column the first
    // records fill.
    void ExpectValuesUnderTheirColumns(const Kind& k, const Table& t, size_t from)
    {
        std::set<std::vector<std::string>> customers = Customers();
        std::vector<int> place(kNames.size(), -1);
        for (size_t f = 0; f < kNames.size(); ++f)
            for (size_t c = 0; c < t.columns.size(); ++c)
                if (strcasecmp(t.columns[c].c_str(), Stored(kNames[f], k.cut).c_str()) == 0)
                    place[f] = static_cast<int>(c);
        if (t.columns.empty())  // no names: the output's order
            for (size_t f = 0; f < kNames.size(); ++f)
                place[f] = static_cast<int>(f);
        for (size_t f = 0; f < kNames.size(); ++f)
            ASSERT_GE(place[f], 0) << "no column for " << kNames[f];
        size_t checked = 0;
        for (size_t r = from; r < t.rows.size(); ++r) {
            const std::vector<std::string>& row = t.rows[r];
            ASSERT_EQ(row.size(), t.columns.empty() ? kNames.size() : t.columns.size()) << "record " << r;
            std::vector<std::string> customer;
            std::string shown;
            for (size_t f : kCustomerFields) {
                customer.push_back(row[static_cast<size_t>(place[f])]);
                shown += kNames[f] + "='" + customer.back() + "' ";
            }
            EXPECT_EQ(customers.count(customer), 1u) << "record " << r << " is no customer: " << shown;
            for (size_t f = 0; f < kNames.size(); ++f)
                if (!t.rows[0][static_cast<size_t>(place[f])].empty()) {
                    EXPECT_FALSE(row[static_cast<size_t>(place[f])].empty()) << "record " << r << ", " << kNames[f];
                }
            ++checked;
        }
        EXPECT_EQ(checked, t.rows.size() - from);
    }

    // The "Map_" lines of a setup's output section.
    static std::string OutputLinks(const std::string& setup)
    {
        size_t out = setup.find("[DAT_2]");
        std::string links;
        for (size_t at = setup.find("\nMap_", out); at != std::string::npos && setup.find("\n[", out) > at;
             at = setup.find("\nMap_", at + 1))
            links += setup.substr(at + 1, setup.find('\n', at + 1) - at);
        return links;
    }

    std::vector<Kind> Kinds()
    {
        fs::create_directories(Path("px"));
        fs::create_directories(Path("dbf"));
        return {
            {"delimited, with a header", "Type=Delimited Text File\r\nPath=" + Path("out.csv") +
                 "\r\nTable=out\r\nDelimiter=44\r\nHasNameHeader=1\r\nQuoted=0\r\n",
             Path("out.csv"), [this] { return ReadWithPython({"csv", Path("out.csv")}); }, true, 63},
            {"delimited, no header", "Type=Delimited Text File\r\nPath=" + Path("plain.csv") +
                 "\r\nTable=plain\r\nDelimiter=44\r\nHasNameHeader=0\r\nQuoted=0\r\n",
             Path("plain.csv"), [this] { return ReadWithPython({"csv-noheader", Path("plain.csv")}); }, true, 63},
            {"dBase", "Type=Fox/dBase Database\r\nPath=" + Path("dbf") + "\r\nTable=sorted\r\n",
             Path("dbf/sorted.dbf"), [this] { return ReadWithPython({"dbf", Path("dbf/sorted.dbf")}); }, true, 10},
            {"Paradox", "Type=Paradox Database\r\nPath=" + Path("px") + "\r\nTable=sorted\r\n",
             Path("px/sorted.db"), [this] { return ReadParadox(Path("px/sorted.db")); }, true, 8},
            {"Excel", "Type=Excel Worksheet\r\nPath=" + Path("out.xls") + "\r\nTable=sorted\r\n", Path("out.xls"),
             [this] { return ReadWithPython({"xls", Path("out.xls"), "sorted"}); }, false, 63},
            {"HTML", "Type=HTML Table\r\nPath=" + Path("out.html") + "\r\nTable=sorted\r\n", Path("out.html"),
             [this] { return ReadWithPython({"html", Path("out.html")}); }, false, 63},
            {"SQLite", "Type=ODBC Database\r\nNominated=0\r\nPath=ODBC;DSN=QuorraTowns;\r\nTable=sorted\r\n",
             Path("towns.db"), [this] { return ReadWithPython({"sqlite", Path("towns.db"), "sorted"}); }, true, 63},
        };
    }

    static const int kCustomers = 30;
};

} // namespace

TEST_F(AppendTest, EveryKindTakesAnAppendWithEveryValueUnderItsColumn)
{
    for (const Kind& k : Kinds())
    for (bool inWindow : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + (inWindow ? ", from the output window" : ", from the load's question"));
        fs::remove(k.file);
        if (k.lines.find("ODBC") != std::string::npos) {
            ASSERT_NO_FATAL_FAILURE(addTable("Towns", {"Town"}));
        }
        std::string setup = ExampleSetup(k);
        // The table made by a first run, no question asked.
        ASSERT_TRUE(Hub().LoadSetup(setup.c_str())) << TakeTrace();
        TakeTrace();
        ASSERT_TRUE(Run()) << TakeTrace();
        Table first = k.read();
        ASSERT_EQ(first.failure, "");
        ASSERT_EQ(first.rows.size(), static_cast<size_t>(kCustomers));
        ExpectValuesUnderTheirColumns(k, first, 0);
        const std::string before = Contents(k.file);

        // Loaded again over it: Append at the question, or Overwrite there
        // and Append in the output window.
        TraceFilePath.clear();  // the questions are answered by hand here
        wxString second;
        bool loaded = false;
        int atLoad = inWindow || !k.appendable ? kOverwrite : kAppend;
        if (!k.appendable && !inWindow)
            atLoad = TWKDialog::ButtonBase + 2;  // Cancel: the table stays
        wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()),
                      guitest::ExpectPress<TWKDialog>(atLoad, [&](TWKDialog* d) {
                          second = wxStripMenuCodes(d->FindWindow(TWKDialog::ButtonBase + 1)->GetLabel());
                      }));
        EXPECT_EQ(second, wxASCII_STR(k.appendable ? "Append" : "Select Different File"));
        EXPECT_TRUE(loaded);
        if (inWindow) {
            command(window, OrvSortBase::SelectOutput);
            RefreshableFrame* select = frameTitled("Configure Output Database");
            ASSERT_NE(select, nullptr);
            wxString offered;
            // The second button: Append, or Cancel where Append is not offered.
            wxTEST_DIALOG(press(select, RefreshableFrame::OkId),
                          guitest::ExpectPress<TWKDialog>(kAppend, [&](TWKDialog* d) {
                              offered = wxStripMenuCodes(d->FindWindow(kAppend)->GetLabel());
                          }));
            guitest::ProcessEvents();
            CloseOtherWindows();
            EXPECT_EQ(offered, wxASCII_STR(k.appendable ? "Append" : "Cancel"));
        }
        TraceFilePath = trace_;
        TakeTrace();
        if (!k.appendable) {
            EXPECT_TRUE(Contents(k.file) == before) << "the table was written";
            continue;
        }
        ASSERT_EQ(Hub().GetRun()->GetOutput()->GetMode(), DAT::MODE_APPEND_SEQUENTIAL);
        WriteInput(1);
        ASSERT_TRUE(Run()) << TakeTrace();
        Table both = k.read();
        ASSERT_EQ(both.failure, "");
        EXPECT_EQ(both.columns, first.columns);
        ASSERT_EQ(both.rows.size(), 2u * kCustomers);
        EXPECT_TRUE(std::equal(first.rows.begin(), first.rows.end(), both.rows.begin())) << "the first records";
        ExpectValuesUnderTheirColumns(k, both, kCustomers);

        // Saved: the setup keeps its links, so that the next Append is as
        // good.
        Hub().SaveSetup(Path("saved.twk").c_str());
        EXPECT_EQ(OutputLinks(Contents(Path("saved.twk"))), OutputLinks(Contents(setup)))
            << Contents(Path("saved.twk"));
        TakeTrace();
        if (inWindow || k.lines.find("HasNameHeader=0") != std::string::npos)
            continue;

        // An output field the table has no column for: the Append is
        // refused at the load, naming it, and the table stays as it was.
        std::string other = Contents(setup);
        other.replace(other.find(",Town\r\n", other.find("[DAT_2]")), 7, ",Street\r\n");
        File("other.twk", other);
        const std::string appended = Contents(k.file);
        TraceFilePath.clear();
        wxString said;
        wxTEST_DIALOG(loaded = Hub().LoadSetup(Path("other.twk").c_str()), guitest::ExpectPress<TWKDialog>(kAppend),
                      guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase,
                                                      [&](TWKDialog* d) { said = d->GetMessageText(); }));
        TraceFilePath = trace_;
        EXPECT_NE(said.Find(wxASCII_STR("no column for 'Street'")), wxNOT_FOUND) << said;
        EXPECT_TRUE(Contents(k.file) == appended) << "the table was written";
        TakeTrace();
    }
}

// An empty delimited file as the output, Header Record on: Append from the
// load's question, or from the output window after Esc at the question,
// gives it the header and the run's records; the next Append adds records
// under that header. A file of nothing but one line end is such a file.
TEST_F(AppendTest, AnEmptyFileGetsTheHeaderAndTheRecords)
{
    const Kind k = Kinds()[0];
    for (const char* empty : {"", "\n", "\r\n", "\r"})
    for (bool inWindow : {false, true}) {
        SCOPED_TRACE(testing::PrintToString(std::string(empty)) +
                     (inWindow ? " from the output window" : " from the load's question"));
        std::string setup = ExampleSetup(k);
        File("out.csv", empty);
        TraceFilePath.clear();  // the questions are answered by hand here
        bool loaded = false;
        if (inWindow) {
            wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()), guitest::ExpectEscape<TWKDialog>());
            command(window, OrvSortBase::SelectOutput);
            RefreshableFrame* select = frameTitled("Configure Output Database");
            ASSERT_NE(select, nullptr);
            wxTEST_DIALOG(press(select, RefreshableFrame::OkId), guitest::ExpectPress<TWKDialog>(kAppend));
            guitest::ProcessEvents();
            CloseOtherWindows();
        } else {
            wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()), guitest::ExpectPress<TWKDialog>(kAppend));
        }
        TraceFilePath = trace_;
        EXPECT_TRUE(loaded);
        EXPECT_EQ(TakeTrace(), "");
        ASSERT_EQ(Hub().GetRun()->GetOutput()->GetMode(), DAT::MODE_APPEND_SEQUENTIAL);
        ASSERT_TRUE(Run()) << TakeTrace();
        Table first = k.read();
        ASSERT_EQ(first.failure, "");
        std::vector<std::string> header;
        for (const std::string& name : kNames)
            header.push_back(Stored(name, k.cut));
        EXPECT_EQ(first.columns, header);
        ASSERT_EQ(first.rows.size(), static_cast<size_t>(kCustomers));
        ExpectValuesUnderTheirColumns(k, first, 0);

        TraceFilePath.clear();
        wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()), guitest::ExpectPress<TWKDialog>(kAppend));
        TraceFilePath = trace_;
        TakeTrace();
        WriteInput(1);
        ASSERT_TRUE(Run()) << TakeTrace();
        Table both = k.read();
        EXPECT_EQ(both.columns, header);
        ASSERT_EQ(both.rows.size(), 2u * kCustomers);
        ExpectValuesUnderTheirColumns(k, both, 0);
        TakeTrace();
    }
}

// A delimited file whose first line holds the output's names in another
// order, chosen in the output window (Header Record left unticked, as the
// chooser leaves it) and appended to: the Append is refused with the
// reason, and the file is as it was.
TEST_F(AppendTest, AFirstLineOfTheOutputsNamesIsNotAppendedToByPlace)
{
    const Kind k = Kinds()[0];
    std::string setup = ExampleSetup(k);
    std::string names;
    for (size_t i = kNames.size(); i-- > 0;)
        names += Stored(kNames[i], k.cut) + (i > 0 ? "," : "\r\n");
    const std::string text = names + "1,2,3,4,5,6,7,8,9,10\r\n";
    File("named.csv", text);
    ASSERT_TRUE(Hub().LoadSetup(setup.c_str())) << TakeTrace();
    TakeTrace();
    const int filter = DelimitedFilter();
    command(window, OrvSortBase::SelectOutput);
    RefreshableFrame* select = frameTitled("Configure Output Database");
    ASSERT_NE(select, nullptr);
    wxWindow* panel = select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent();
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), ChooseFile(Path("named.csv"), filter));
    guitest::SaveScreenshot(select, "named_file_chosen");
    TraceFilePath.clear();
    wxString said;
    wxTEST_DIALOG(press(select, RefreshableFrame::OkId), guitest::ExpectPress<TWKDialog>(kAppend),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase,
                                                  [&](TWKDialog* d) { said = d->GetMessageText(); }));
    TraceFilePath = trace_;
    guitest::ProcessEvents();
    EXPECT_NE(said.Find(wxASCII_STR("its first line holds the output's field names")), wxNOT_FOUND) << said;
    CloseOtherWindows();
    TakeTrace();
    // Whatever the run does next, the file is not appended to by place.
    Run();
    TakeTrace();
    EXPECT_TRUE(Contents(Path("named.csv")) == text) << Contents(Path("named.csv"));
}

// A setup saved with output fields "Field1" to "Field10" and no "Map_"
// lines: the run is refused before it writes, saying so, and the output
// mappings open where the fields are linked; the output is as it was.
TEST_F(AppendTest, OutputFieldsLinkedToNothingAreToldBeforeTheRun)
{
    const Kind k = Kinds()[0];
    std::string setup = Contents(ExampleSetup(k));
    size_t out = setup.find("[DAT_2]");
    for (size_t at = setup.find("\r\nMap_", out); at != std::string::npos; at = setup.find("\r\nMap_", out))
        setup.erase(at, setup.find("\r\n", at + 2) - at);
    for (size_t i = 0; i < kNames.size(); ++i) {
        size_t at = setup.find("," + kNames[i] + "\r\n", out);
        setup.replace(at + 1, kNames[i].size(), "Field" + std::to_string(i + 1));
    }
    setup.replace(setup.find("Mode=4", out), 6, "Mode=6");
    const std::string old = "Field1\r\n1\r\n";
    File("out.csv", old);
    TraceFilePath.clear();
    wxTEST_DIALOG(Hub().LoadSetup(File("unlinked.twk", setup).c_str()), guitest::ExpectPress<TWKDialog>(kOverwrite));
    TraceFilePath = trace_;
    TakeTrace();
    GetLLPSStore().setRunMode(0);
    Hub().options.autorun = true;
    Hub().StartRun();
    Hub().options.autorun = false;
    EXPECT_NE(Hub().GetRunmode().state, Runmode::COMPLETE);
    std::string said = TakeTrace();
    EXPECT_NE(said.find("No field of the output database is linked"), std::string::npos) << said;
    EXPECT_NE(frameTitled("Output Mappings"), nullptr);
    guitest::SaveScreenshot(frameTitled("Output Mappings"), "unlinked_output_fields");
    CloseOtherWindows();
    EXPECT_EQ(Contents(Path("out.csv")), old);
}

// Tables this program did not make as it makes them now, appended to from
// the load's question and from the output window: a dBase table of an
// earlier build (names cut to 9), dBase tables of another program (names
// in capitals at the 10 characters dBase keeps, one of them SELECTIONX
// where the output's "Selection Code" is kept as SELECTION), Paradox
// tables of pxlib (names at the 8 characters kept, one of them the whole
// "Address 2" where the output's "Address 1" is kept as "Address"). Each
// record appended has its customer's values under their columns, or the
// Append is refused naming the column, the table as it was and the setup
// still loaded.
TEST_F(AppendTest, TablesOfOtherWritersAndEarlierBuildsTakeAnAppendByWholeNames)
{
    const std::vector<Kind> kinds = Kinds();
    const int lengths[] = {8, 40, 40, 30, 10, 5, 6, 80, 2, 1};
    auto upper = [](std::string n) {
        for (char& c : n)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    };
    struct Variant {
        const char* name;
        size_t kind;                       // in Kinds()
        std::function<std::string(size_t)> column;  // the column made of output field i
        std::string refused;               // the column a refusal names; empty: taken
    };
    const std::vector<Variant> variants = {
        {"dBase of an earlier build", 2, [](size_t i) { return Stored(kNames[i], 9); }, ""},
        {"dBase of another program", 2, [&](size_t i) { return upper(kNames[i].substr(0, 10)); }, ""},
        {"dBase of another program with SELECTIONX", 2,
         [&](size_t i) { return i == 5 ? std::string("SELECTIONX") : upper(kNames[i].substr(0, 10)); }, "SELECTIONX"},
        {"Paradox of pxlib", 3, [](size_t i) { return kNames[i].substr(0, 8); }, ""},
        {"Paradox of pxlib with Address 2", 3,
         [](size_t i) { return i == 2 ? std::string("Address 2") : kNames[i].substr(0, 8); }, "Address 2"},
    };
    for (const Variant& v : variants)
    for (bool inWindow : {false, true}) {
        const Kind& k = kinds[v.kind];
        SCOPED_TRACE(std::string(v.name) + (inWindow ? ", from the output window" : ", from the load's question"));
        fs::remove(k.file);
        std::vector<std::string> columns;
        for (size_t i = 0; i < kNames.size(); ++i)
            columns.push_back(v.column(i));
        size_t existing = 0;  // records the table holds before the Append
        if (v.kind == 3) {
            std::vector<LibraryField> fields;
            for (size_t i = 0; i < columns.size(); ++i)
                fields.push_back({columns[i].c_str(), pxfAlpha, lengths[i]});
            ASSERT_TRUE(WriteLibraryTable(k.file, "", fields, {}));
        } else if (std::string(v.name).find("earlier") != std::string::npos) {
            DAT* t = CreateDAT();
            t->SetType("XBS", DAT::MODE_WRITE_SEQUENTIAL);
            t->OpenDB(Path("dbf").c_str(), true, true);
            t->OpenTable("sorted", true);
            for (size_t i = 0; i < columns.size(); ++i)
                t->AddFull(columns[i].c_str(), 0, lengths[i], -1, 0);
            t->OpenTable(nullptr, false);
            // A table is made with its first record.
            t->SetValue(0, columns[0].c_str(), "0");
            t->Write();
            t->CloseDB();
            ReleaseDAT(t);
            existing = 1;
        } else {
            std::string names;
            for (size_t i = 0; i < columns.size(); ++i)
                names += columns[i] + ":" + std::to_string(lengths[i]) + "\x1f";
            FILE* p = ::popen(("/usr/bin/python3 '" QUORRA_TEST_SOURCE "/../core/other_writers.py' write-dbf '" +
                               k.file + "'").c_str(), "w");
            ASSERT_NE(p, nullptr);
            std::fputs((names + "\n").c_str(), p);
            ASSERT_EQ(::pclose(p), 0);
        }
        const std::string before = Contents(k.file);
        std::string setup = ExampleSetup(k);

        TraceFilePath.clear();  // the questions are answered by hand here
        wxString said;
        bool loaded = false;
        auto refusal = guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase,
                                                       [&](TWKDialog* d) { said = d->GetMessageText(); });
        if (inWindow) {
            wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()), guitest::ExpectPress<TWKDialog>(kOverwrite));
            command(window, OrvSortBase::SelectOutput);
            RefreshableFrame* select = frameTitled("Configure Output Database");
            ASSERT_NE(select, nullptr);
            if (v.refused.empty()) {
                wxTEST_DIALOG(press(select, RefreshableFrame::OkId), guitest::ExpectPress<TWKDialog>(kAppend));
            } else {
                wxTEST_DIALOG(press(select, RefreshableFrame::OkId), guitest::ExpectPress<TWKDialog>(kAppend),
                              refusal);
            }
            guitest::ProcessEvents();
            CloseOtherWindows();
        } else if (v.refused.empty()) {
            wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()), guitest::ExpectPress<TWKDialog>(kAppend));
        } else {
            wxTEST_DIALOG(loaded = Hub().LoadSetup(setup.c_str()), guitest::ExpectPress<TWKDialog>(kAppend), refusal);
        }
        TraceFilePath = trace_;
        EXPECT_TRUE(loaded) << "the setup was dropped";
        TakeTrace();
        if (!v.refused.empty()) {
            EXPECT_NE(said.Find(wxASCII_STR(("'" + v.refused + "'").c_str())), wxNOT_FOUND) << said;
            EXPECT_TRUE(Contents(k.file) == before) << "the table was written";
            ASSERT_NE(Hub().GetRun()->GetOutput(), nullptr);
            EXPECT_EQ(Hub().GetRun()->GetOutput()->GetTypeName(), std::string(k.lines.substr(5, k.lines.find('\r') - 5)));
            continue;
        }
        ASSERT_EQ(Hub().GetRun()->GetOutput()->GetMode(), DAT::MODE_APPEND_SEQUENTIAL);
        ASSERT_TRUE(Run()) << TakeTrace();
        Table t = k.read();
        ASSERT_EQ(t.failure, "");
        ASSERT_EQ(t.rows.size(), existing + kCustomers);
        std::set<std::vector<std::string>> customers = Customers();
        for (size_t r = existing; r < t.rows.size(); ++r) {
            std::vector<std::string> customer;
            for (size_t f : kCustomerFields)
                customer.push_back(t.rows[r][f]);
            EXPECT_EQ(customers.count(customer), 1u) << "record " << r << " is no customer: " << customer[0] << "/"
                                                     << customer[1] << "/" << customer[2] << "/" << customer[3];
            EXPECT_FALSE(t.rows[r][0].empty()) << "record " << r << ": no ID";
        }
        TakeTrace();
    }
}

// The output window of a dBase output, Select Different to a new delimited
// file: the window grows to show the delimiter row, Header Record and Quote
// all fields whole, and Header Record is ticked for the new file.
TEST_F(AppendTest, ANewDelimitedFileChosenAfterADBaseTableShowsEveryRowAndItsHeader)
{
    const Kind k = Kinds()[2];
    ASSERT_TRUE(Hub().LoadSetup(ExampleSetup(k).c_str())) << TakeTrace();
    TakeTrace();
    const int filter = DelimitedFilter();
    command(window, OrvSortBase::SelectOutput);
    RefreshableFrame* select = frameTitled("Configure Output Database");
    ASSERT_NE(select, nullptr);
    guitest::ProcessEvents();
    guitest::SaveScreenshot(select, "dbase_output_window");
    wxWindow* panel = select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent();
    const wxSize before = select->GetSize();
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), ChooseFile(Path("new.csv"), filter));
    guitest::SettleInput();
    guitest::SaveScreenshot(select, "new_delimited_file_after_dbase");
    EXPECT_GT(select->GetSize().y, before.y) << "the window did not grow";
    const wxRect inside(select->GetClientAreaOrigin(), select->GetClientSize());
    for (long id : {WDBSelectEx::HeaderId, WDBSelectEx::QuotedId, WDBSelectEx::OtherTextId}) {
        wxWindow* w = select->FindWindow(id);
        ASSERT_NE(w, nullptr) << id;
        EXPECT_TRUE(w->IsShown()) << id;
        wxRect at(select->ScreenToClient(w->GetScreenPosition()), w->GetSize());
        EXPECT_TRUE(inside.Contains(at)) << id << ": " << at.x << "," << at.y << " " << at.width << "x" << at.height
                                         << " in " << inside.width << "x" << inside.height;
    }
    wxCheckBox* header = dynamic_cast<wxCheckBox*>(select->FindWindow(WDBSelectEx::HeaderId));
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->GetValue()) << "a new file starts without its header";
    CloseOtherWindows();
}

namespace {

// The name prompt of the output mappings answered with a name.
class AnswerName : public wxExpectModalBase<GetStringPopup, AnswerName> {
public:
    explicit AnswerName(const char* name) : name_(name) {}

protected:
    int OnInvoked(GetStringPopup* popup) const override
    {
        for (wxWindow* c : popup->GetChildren())
            if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(c))
                t->SetValue(wxASCII_STR(name_));
        return wxID_OK;
    }

private:
    const char* name_;
};

} // namespace

// Two output fields that a Paradox table keeps under one name ("Address 1"
// and "Address 2" both "Address"): the setup loads and stays usable, the
// clash is told in words at the load, before anything is written; a run is
// refused in those words, writing nothing; a rename in the output mappings
// mends it, and the run then writes every value under its own column.
TEST_F(AppendTest, TwoFieldsOfOneParadoxNameLoadAndAreMendedInTheOutputMappings)
{
    const Kind k = Kinds()[3];
    ASSERT_EQ(std::string(k.name), "Paradox");
    fs::remove(k.file);
    std::string setup = Contents(ExampleSetup(k));
    setup.replace(setup.find(",Town\r\n", setup.find("[DAT_2]")), 7, ",Address 2\r\n");
    File("clash.twk", setup);
    const std::string clash =
        "Two output fields are both named 'Address' in a Paradox Database table, which keeps the first 8 characters "
        "of a name.";
    EXPECT_TRUE(Hub().LoadSetup(Path("clash.twk").c_str()));
    std::string told = TakeTrace();
    EXPECT_NE(told.find(clash), std::string::npos) << told;
    EXPECT_EQ(told.find("AddInternal"), std::string::npos) << told;
    DAT* out = Hub().GetRun()->GetOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out->GetTypeName()), "Paradox Database");

    // Run as F5 runs it, unattended: refused in the same words, nothing
    // written.
    EXPECT_FALSE(Run());
    told = TakeTrace();
    EXPECT_NE(told.find(clash), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(k.file));

    // The output mappings: the second "Address" renamed "Town" again.
    command(window, OrvSortBase::OutputMappings);
    guitest::ProcessEvents();
    told = TakeTrace();
    EXPECT_EQ(told, "");
    RefreshableFrame* frame = frameTitled("Output Mappings");
    ASSERT_NE(frame, nullptr);
    wxListBox* list = dynamic_cast<wxListBox*>(frame->FindWindow(OutputMappingPanel::OutputListId));
    ASSERT_NE(list, nullptr);
    int second = wxNOT_FOUND;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        if (list->GetString(i).StartsWith(wxASCII_STR("Address")))
            second = static_cast<int>(i);
    std::string shown;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        shown += std::string(list->GetString(i).utf8_str()) + "|";
    guitest::SaveScreenshot(frame, "two_fields_of_one_paradox_name");
    ASSERT_NE(second, wxNOT_FOUND) << shown;
    list->SetSelection(second);
    wxCommandEvent selected(wxEVT_LISTBOX, OutputMappingPanel::OutputListId);
    list->GetEventHandler()->ProcessEvent(selected);
    wxTEST_DIALOG(press(frame->FindWindow(OutputMappingPanel::RenameId)->GetParent(), OutputMappingPanel::RenameId),
                  AnswerName("Town"));
    guitest::SaveScreenshot(frame, "two_fields_of_one_paradox_name_renamed");
    press(frame, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    CloseOtherWindows();
    // (The output the window handed back is another object.)
    EXPECT_EQ(std::string(Hub().GetRun()->GetOutput()->SameKeptName().c_str()), "");
    TakeTrace();

    ASSERT_TRUE(Run()) << TakeTrace();
    Table written = k.read();
    ASSERT_EQ(written.failure, "");
    ASSERT_EQ(written.rows.size(), static_cast<size_t>(kCustomers));
    ExpectValuesUnderTheirColumns(k, written, 0);

    // The same setup over the table it now has: Append at the load's
    // question, and the clash is told; the program, the setup and the
    // table stay as they were.
    const std::string before = Contents(k.file);
    TraceFilePath.clear();
    wxString said;
    bool loaded = false;
    wxTEST_DIALOG(loaded = Hub().LoadSetup(Path("clash.twk").c_str()), guitest::ExpectPress<TWKDialog>(kAppend),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase,
                                                  [&](TWKDialog* d) { said = d->GetMessageText(); }));
    TraceFilePath = trace_;
    EXPECT_TRUE(loaded);
    EXPECT_NE(said.Find(wxASCII_STR(clash.c_str())), wxNOT_FOUND) << said;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Contents(k.file) == before) << "the table was written";
    TakeTrace();
}

// The output window: a delimited output whose "Postcode Area" and
// "Postcode Area 2" differ, changed there to a dBase table, which keeps both
// as "Postcode A": the clash is told in words, nothing is written, and the
// setup stays usable.
TEST_F(AppendTest, TwoFieldsOfOneDBaseNameChosenInTheOutputWindowAreTold)
{
    std::string setup = Contents(ExampleSetup(Kinds()[0]));
    setup.replace(setup.find(",Town\r\n", setup.find("[DAT_2]")), 7, ",Postcode Area 2\r\n");
    ASSERT_TRUE(Hub().LoadSetup(File("clash.twk", setup).c_str())) << TakeTrace();
    TakeTrace();
    int filter = -1;
    KPList<DBInfo> types = GetDBTypeList(true);
    for (int i = 0; i < types.count(); ++i)
        if (types[i].GetName() == "Fox/dBase Database")
            filter = i + 1;
    ASSERT_GT(filter, 0);
    fs::create_directories(Path("dbf"));
    command(window, OrvSortBase::SelectOutput);
    RefreshableFrame* select = frameTitled("Configure Output Database");
    ASSERT_NE(select, nullptr);
    wxWindow* panel = select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent();
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), ChooseFile(Path("dbf/sorted.dbf"), filter));
    guitest::ProcessEvents();
    press(select, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    const std::string clash = "Two output fields are both named 'Postcode A' in a Fox/dBase Database table, which "
                              "keeps the first 10 characters of a name.";
    std::string told = TakeTrace();
    EXPECT_NE(told.find(clash), std::string::npos) << told;
    CloseOtherWindows();
    DAT* out = Hub().GetRun()->GetOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out->GetTypeName()), "Fox/dBase Database");
    EXPECT_FALSE(Run());
    told = TakeTrace();
    EXPECT_NE(told.find(clash), std::string::npos) << told;
    EXPECT_TRUE(fs::is_empty(Path("dbf")));
}
