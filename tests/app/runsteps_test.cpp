// The run's working steps without windows: the demo plug-in over the example
// customers, the CRC guard, stopping, failed writes, a chained run, the
// statistics and the report names.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/psrun.h"
#include "app/readahead.h"
#include "app/runsteps.h"
#include "app/stagedoutput.h"
#include "bench/rundemo/customers.h"
#include "core/dbmanager.h"
#include "core/inisection.h"
#include "core/runmode.h"
#include "dataaccess/twkdat32.h"
#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "engine/pmanager.h"
#include "engine/psengine.h"
#include "tests/app/demo_order.h"
#include "tests/core/runtab_fixture.h"
#include "tests/dataaccess/pggate.h"
#include "tests/dataaccess/pgserver.h"
#include "tests/fixturecache.h"

namespace {

const std::string kExamples = QUORRA_EXAMPLES;

using demo::Fields;
using demo::Lines;

// A chained run of the two chain fixtures over a table of postcodes.
const char kChainSetup[] =
    "[TWKGeneral]\r\nProduct=QuorraSort\r\nSetup Version=3.116.9 (quorrasort-cd-20190410-1705)\r\n\r\n"
    "[DAT]\r\nID=1\r\nMode=1\r\nType=Delimited Text File\r\nPath=customers.csv\r\nTable=in\r\nDelimiter=44\r\n"
    "HasNameHeader=1\r\nQuoted=0\r\nField_0=1,10,5,0,Postcode\r\nRun=In\r\n\r\n"
    "[QuorraSort]\r\nID=2\r\nMainSort=First\r\nNumberOfSorts=2\r\nRunMode=Chained\r\nSort 0=First\r\n"
    "Sort 1=Second\r\nMap_0=1,Postcode\r\nRun=QuorraSort\r\n\r\n"
    "[DAT_2]\r\nID=3\r\nMode=4\r\nType=Delimited Text File\r\nPath=sorted.csv\r\nTable=out\r\nDelimiter=44\r\n"
    "HasNameHeader=1\r\nQuoted=0\r\nField_0=1,8,5,0,ID\r\nField_1=9,10,5,0,Postcode\r\n"
    "Field_2=19,4,5,0,Walkcode\r\nField_3=23,2,5,0,Status\r\nMap_0=2,ID\r\nMap_1=1,Postcode\r\n"
    "Map_2=2,Walkcode\r\nMap_3=2,Status\r\nRun=Out\r\n";

// A run of the arrival fixture, which gives the records back in the order
// it got them, over a table of names and postcodes.
const char kArrivalSetup[] =
    "[TWKGeneral]\r\nProduct=QuorraSort\r\nSetup Version=3.116.9 (quorrasort-cd-20190410-1705)\r\n\r\n"
    "[DAT]\r\nID=1\r\nMode=1\r\nType=Delimited Text File\r\nPath=customers.csv\r\nTable=in\r\nDelimiter=44\r\n"
    "HasNameHeader=1\r\nQuoted=0\r\nField_0=1,10,5,0,Name\r\nField_1=11,10,5,0,Postcode\r\nRun=In\r\n\r\n"
    "[QuorraSort]\r\nID=2\r\nMainSort=Arrival\r\nNumberOfSorts=1\r\nRunMode=Normal\r\nSort 0=Arrival\r\n"
    "Map_0=1,Postcode\r\nRun=QuorraSort\r\n\r\n"
    "[DAT_2]\r\nID=3\r\nMode=4\r\nType=Delimited Text File\r\nPath=sorted.csv\r\nTable=out\r\nDelimiter=44\r\n"
    "HasNameHeader=1\r\nQuoted=0\r\nField_0=1,8,5,0,ID\r\nField_1=9,10,5,0,Postcode\r\n"
    "Field_2=19,12,5,0,Got\r\nField_3=31,8,5,0,Seen\r\nMap_0=2,ID\r\nMap_1=1,Postcode\r\n"
    "Map_2=2,Got\r\nMap_3=2,Seen\r\nRun=Out\r\n";

const std::string kArrival = std::string(QUORRA_FIXTURES) + "/app/arrival/arrival.def";

// The arrival fixture's input: record i is "N<i>,P<i>" unless `odd` gives
// it another line.
std::string ArrivalInput(int count, const std::map<int, std::string>& odd = {})
{
    std::string text = "Name,Postcode\r\n";
    for (int i = 1; i <= count; ++i) {
        auto it = odd.find(i);
        text += (it != odd.end() ? it->second : "N" + std::to_string(i) + ",P" + std::to_string(i)) + "\r\n";
    }
    return text;
}

// The output of the arrival fixture for records 1 to count taken in order:
// the record's number, its postcode as the output reads it, the postcode
// the service got and the place the record reached it in.
std::vector<std::vector<std::string>> ArrivedInOrder(int count, const std::map<int, std::string>& postcodes = {})
{
    std::vector<std::vector<std::string>> rows = {{"ID", "Postcode", "Got", "Seen"}};
    for (int i = 1; i <= count; ++i) {
        auto it = postcodes.find(i);
        std::string postcode = it != postcodes.end() ? it->second : "P" + std::to_string(i);
        rows.push_back({std::to_string(i), postcode, postcode, std::to_string(i)});
    }
    return rows;
}

class Panel : public RunPanel {
public:
    void SetProgress(int percent) override
    {
        ++progressCalls;
        if (progress.empty() || progress.back() != percent)
            progress.push_back(percent);
    }
    void SetStatusText(const char* text) override { statuses.push_back(text); }
    void UpdateValues() override { ++updates; }
    std::vector<int> progress;
    std::vector<std::string> statuses;
    int updates = 0;
    int progressCalls = 0;
};

class Host : public RunHost {
public:
    void DispatchPending() override
    {
        ++pumps;
        if (onPump)
            onPump(pumps);
    }
    RunPanel* GetRunPanel() override { return withPanel ? &panel : nullptr; }
    void SetStatus(const char* text) override { statuses.push_back(text); }
    void EndRunDisplay() override { ++ended; }
    WriteResult WriteRecord(DAT& output, KPString& failure) override
    {
        ++writes;
        writeThreads.insert(std::this_thread::get_id());
        if (writeResult) {
            WriteResult r = writeResult(writes, failure);
            if (r != WRITTEN)
                return r;
        }
        return RunHost::WriteRecord(output, failure);
    }
    bool WritesOffThread() const override { return offThread; }
    WriteResult FinishWrite(DAT& output, const DATWriteAttempt& attempt, KPString& failure) override
    {
        writeThreads.insert(std::this_thread::get_id());
        ++finished;
        if (finishWrite)
            return finishWrite(output, attempt, failure);
        return RunHost::FinishWrite(output, attempt, failure);
    }
    void ShowError(const char* text) override { errors.push_back(text); }

    // Off: every record comes to WriteRecord, as the tests above count them.
    bool offThread = false;
    std::function<WriteResult(DAT&, const DATWriteAttempt&, KPString&)> finishWrite;
    // The threads WriteRecord and FinishWrite were called on.
    std::set<std::thread::id> writeThreads;
    int finished = 0;
    bool withPanel = true;
    Panel panel;
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
    std::function<void(int)> onPump;
    std::function<WriteResult(int, KPString&)> writeResult;
    int pumps = 0;
    int writes = 0;
    int ended = 0;
};

// Customers (the example file's lines, its header first) written anew into
// the table "customers" of an ODBC data source, with the key such a table
// needs ("CustKey", the record's number) ahead of them; the record numbered
// `changed` gets another name.
void WriteOdbcCustomers(const std::string& connect, const std::vector<std::string>& lines, long changed = 0)
{
    DAT_Initialise();
    db* h = DAT_CreateDB();
    ASSERT_TRUE(DAT_SetDBType(h, "ODB") && DAT_SetProperty(h, "ODBCConnect", connect.c_str(), 0) &&
                DAT_OpenDatabase(h) && DAT_SetProperty(h, "Tablename", "customers", 0) &&
                DAT_SetProperty(h, "Mode", "WS", 0) && DAT_OpenTable(h))
        << DAT_GetStatusMessage(h);
    std::vector<std::string> names = Fields(lines[0]);
    names.insert(names.begin(), "CustKey");
    for (size_t i = 0; i < names.size(); ++i) {
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = i == 0 ? 8 : 40;
        d.flags = i == 0 ? 0x0C00 : 0;
        ASSERT_TRUE(DAT_CreateField(h, 0, names[i].c_str()) && DAT_DefineField(h, 0, names[i].c_str(), &d));
    }
    for (size_t r = 1; r < lines.size(); ++r) {
        std::vector<std::string> values = Fields(lines[r]);
        values.insert(values.begin(), std::to_string(r));
        if (static_cast<long>(r) == changed)
            values[1] = "Someone Else";
        for (size_t i = 0; i < values.size(); ++i)
            DAT_SetStringField(h, static_cast<int>(i) + 1, nullptr, values[i].data(),
                               static_cast<int>(values[i].size()), 0);
        ASSERT_EQ(DAT_WriteRecord(h), 1) << DAT_GetStatusMessage(h);
    }
    EXPECT_EQ(DAT_CloseTable(h), 1) << DAT_GetStatusMessage(h);
    DAT_CloseDatabase(h);
    DAT_DeleteDB(h);
}

// While it stands, the calling thread (and any thread it starts) runs on
// the first processor it may use alone, when `one`.
class ProcessorsFor {
public:
    explicit ProcessorsFor(bool one)
    {
        CPU_ZERO(&before_);
        if (!one || sched_getaffinity(0, sizeof before_, &before_) != 0)
            return;
        cpu_set_t single;
        CPU_ZERO(&single);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &single);
                break;
            }
        pinned_ = sched_setaffinity(0, sizeof single, &single) == 0;
    }
    ~ProcessorsFor()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof before_, &before_);
    }

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

class RunStepsTest : public RunTablesTest {
protected:
    ~RunStepsTest() noexcept override {}

    void TearDown() override
    {
        run.reset();
        store.unloadAll();
        RunTablesTest::TearDown();
    }

    // Services from defFile (a file: that plug-in alone; empty: the folder
    // of chain fixtures); the setup text with its paths put in the folder.
    void Load(const std::string& defFile, std::string setup, const std::string& input)
    {
        auto replace = [&](const std::string& from, const std::string& to) {
            size_t at = setup.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            setup.replace(at, from.size(), to);
        };
        File("in.csv", input);
        replace("Path=customers.csv", "Path=" + dir_ + "/in.csv");
        LoadSetup(defFile, setup);
    }

    // Services as Load takes them, and the setup text with the output put
    // in the folder.
    void LoadSetup(const std::string& defFile, std::string setup)
    {
        // (An output of a data source is named by its connection.)
        size_t at = setup.find("Path=sorted.csv");
        if (at != std::string::npos)
            setup.replace(at, std::strlen("Path=sorted.csv"), "Path=" + dir_ + "/out.csv");
        std::string setupPath = File("run.twk", setup);
        if (defFile.empty())
            store.load(nullptr, {std::string(QUORRA_FIXTURES) + "/app/chain"});
        else
            store.load(defFile.c_str());
        for (int i = 0; i < store.getNumLLPS(); ++i) {
            store.getLLPS(i)->Init(store.getDataDir().c_str());
            params.addLLPS(*store.getLLPS(i), i);
        }
        run.reset(new PSRun(mode, store, params));
        INIFile root("", "");
        root.Read(setupPath.c_str());
        for (int part : {PSRun::LOAD_INPUT, PSRun::LOAD_MAP, PSRun::LOAD_OUTPUT})
            run->Load(part, &root, nullptr, KPString(), 1);
    }

    // Nothing of an earlier case's run is left: its steps, its run, its
    // services and its state.
    void Afresh()
    {
        steps.reset();
        run.reset();
        store.unloadAll();
        mode.ClearState();
    }

    void LoadDemo(const std::string& input) { LoadDemoFrom(kExamples + "/demo.def", input); }
    void LoadDemoFrom(const std::string& plugin, const std::string& input)
    {
        Load(plugin, Contents(kExamples + "/demo.twk"), input);
    }

    RunSteps& Steps()
    {
        if (!steps)
            steps.reset(new RunSteps(*run, mode, store, host, options));
        return *steps;
    }

    // The run up to the reports, as the program drives it.
    void Prepare(StagedOutput* staged = nullptr)
    {
        for (int i = 0; i < store.getNumLLPS(); ++i)
            store.getLLPS(i)->ReInit();
        Steps().PrepareRunDatabases(staged);
        mode.Start();
        Steps().NewRunInfo();
        Steps().StartClock();
        Steps().SetOutputSpecials();
    }

    // The read, stopped by the tenth pump: nine records read.
    void ReadStoppedAtTheTenthPump()
    {
        host.onPump = [&](int pumps) {
            if (pumps == 10)
                mode.Interrupt();
        };
        Steps().ReadInput();
        host.onPump = nullptr;
    }

    void Work()
    {
        Steps().ReadInput();
        Steps().SortRecords();
        Steps().WriteOutput();
        run->GetOutput()->CloseTable();
    }

    // The demo run over the input, its reports into the test's folder: it
    // goes through without an error.
    void RunDemoWithReports(const std::string& input)
    {
        LoadDemo(input);
        options.reportdir = dir_.c_str();
        Prepare();
        Work();
        EXPECT_EQ(mode.state, Runmode::COMPLETE);
        Steps().ProduceReports();
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }

    std::vector<std::vector<std::string>> Output()
    {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : Lines(Contents(dir_ + "/out.csv")))
            rows.push_back(Fields(line));
        return rows;
    }

    // The example customers' first 1200 lines, header first, with one
    // customer four times more.
    static std::vector<std::string> OdbcCustomerLines()
    {
        std::vector<std::string> lines = Lines(Contents(kExamples + "/customers.csv"));
        lines.resize(1201);
        for (int i = 0; i < 4; ++i)
            lines.push_back(lines[10]);
        return lines;
    }

    // The demo run over the lines put in the table "customers" of the data
    // source: the customers come out in the order the same file gives
    // (`expected`), each record read again by its number, with its values.
    void RunDemoOverOdbcCustomers(const std::string& connect, const std::vector<std::string>& lines,
                                  std::vector<demo::Expected>& expected)
    {
        std::string input;
        for (const std::string& line : lines)
            input += line + "\r\n";
        WriteOdbcCustomers(connect, lines);
        std::string setup = Contents(kExamples + "/demo.twk");
        const std::string file = "Type=Delimited Text File\r\nNominated=0\r\nPath=customers.csv\r\nTable=customers\r\n"
                                 "Delimiter=44\r\nHasNameHeader=1\r\nQuoted=0\r\nFlush=\r\n";
        ASSERT_NE(setup.find(file), std::string::npos);
        setup.replace(setup.find(file), file.size(),
                      "Type=ODBC Database\r\nNominated=0\r\nPath=" + connect + "\r\nTable=customers\r\n");
        LoadSetup(kExamples + "/demo.def", setup);
        options.reportdir = dir_.c_str();
        Prepare();
        Work();
        EXPECT_EQ(mode.state, Runmode::COMPLETE);
        expected = demo::Order(input, kExamples + "/db");
        std::vector<std::vector<std::string>> out = Output();
        ASSERT_EQ(out.size(), lines.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::vector<std::string>& row = out[i + 1];
            long recno = expected[i].record;
            ASSERT_EQ(row.at(0), std::to_string(recno)) << "output record " << i + 1;
            EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 5),
                      Fields(lines[static_cast<size_t>(recno)]));
        }
    }

    std::string Row(const char* title, const char* name)
    {
        for (const RunItem& item : Steps().GetRunInfo()->GetSection(title)->items)
            if (item.name == name)
                return item.value.c_str();
        return "<no row>";
    }

    LLPSStore store;
    PManager params;
    Runmode mode;
    std::unique_ptr<PSRun> run;
    Host host;
    RunOptions options;
    std::unique_ptr<RunSteps> steps;
};

} // namespace

// The example customers come out ordered by selection, postcode and input
// order, every record once, with its own input values; the run information
// counts every record and the gauge fills each half in turn.
TEST_F(RunStepsTest, DemoRunWritesEveryRecordInSelectionOrder)
{
    std::string input = Contents(kExamples + "/customers.csv");
    LoadDemo(input);
    options.reportdir = dir_.c_str();
    Prepare();
    Work();
    EXPECT_EQ(mode.state, Runmode::COMPLETE);

    std::vector<demo::Expected> expected = demo::Order(input, kExamples + "/db");
    ASSERT_EQ(expected.size(), 3000u);
    std::vector<std::string> lines = Lines(input);

    std::vector<std::vector<std::string>> out = Output();
    ASSERT_EQ(out.size(), expected.size() + 1);
    EXPECT_EQ(out[0], (std::vector<std::string>{"ID", "Name", "Address 1", "Town", "Postcode", "Selection", "Bag",
                                                "Barcode", "Status", "Sortation"}));
    std::map<std::string, int> perBag;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::vector<std::string>& row = out[i + 1];
        long recno = expected[i].record;
        ASSERT_EQ(row.at(0), std::to_string(recno)) << "output record " << i + 1;
        EXPECT_EQ(row.at(5), expected[i].selection);
        std::vector<std::string> in = Fields(lines[static_cast<size_t>(recno)]);
        EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 5), in);
        EXPECT_EQ(row.at(8), row.at(5) == "99900" ? "NF" : "OK");
        EXPECT_EQ(row.at(9), row.at(5) == "99900" ? "R" : "P");
        ++perBag[row.at(6)];
    }
    for (const auto& bag : perBag)
        EXPECT_LE(bag.second, 50) << bag.first;

    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Read"), "3000");
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Written"), "3000");
    EXPECT_EQ(Row(kSortingSection, "Records Added"), "3000");
    // The service's counts as they stand after the sort and the write.
    Steps().StopClock();
    std::set<std::string> selections;
    for (const demo::Expected& e : expected)
        selections.insert(e.selection);
    EXPECT_EQ(Row(kSortingSection, "Selections"), std::to_string(selections.size()));
    EXPECT_EQ(Row(kSortingSection, "Bags"), std::to_string(perBag.size()));
    EXPECT_EQ(Steps().GetRunInfo()->RunStage, 2);
    const std::vector<int>& gauge = host.panel.progress;
    EXPECT_TRUE(std::is_sorted(gauge.begin(), gauge.end()));
    EXPECT_NE(std::find(gauge.begin(), gauge.end(), 50), gauge.end());
    EXPECT_EQ(gauge.back(), 100);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Reading", "Sorting", "Writing"}));
    // A window refresh per thousand records and at each phase's end, not per record.
    EXPECT_LT(host.panel.updates, 20);
}

// While records go through, the run window's figures follow the clock, not
// the record count: a run slowed by its window (a millisecond every tenth
// record) shows the gauge moving through each half, and the gauge and the
// values are set about as often as the interval allows, whatever the count;
// the last figures are the exact ones.
TEST_F(RunStepsTest, TheFiguresMoveWithTheClock)
{
    LoadDemo(Contents(kExamples + "/customers.csv"));
    Prepare();
    host.onPump = [](int pumps) {
        if (pumps % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    int updates = host.panel.updates;
    int progressCalls = host.panel.progressCalls;
    auto start = std::chrono::steady_clock::now();
    Work();
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(mode.state, Runmode::COMPLETE);
    const std::vector<int>& gauge = host.panel.progress;
    EXPECT_TRUE(std::is_sorted(gauge.begin(), gauge.end()));
    auto within = [&](int low, int high) {
        return std::count_if(gauge.begin(), gauge.end(), [&](int p) { return p > low && p < high; });
    };
    EXPECT_GT(within(0, 50), 0) << "the gauge while reading";
    EXPECT_GT(within(50, 100), 0) << "the gauge while writing";
    EXPECT_EQ(gauge.back(), 100);
    // Each half and the sort's messages show once more than the clock asks.
    auto shows = elapsed / RunSteps::ShowInterval + 12;
    EXPECT_LE(host.panel.updates - updates, shows);
    EXPECT_LE(host.panel.progressCalls - progressCalls, shows);
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Read"), "3000");
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Written"), "3000");
}

// The write step writes a run's first record itself and hands the rest to
// its worker: runs of one, two and three customers are written whole, in
// selection order.
class ShortRunTest : public RunStepsTest, public testing::WithParamInterface<int> {};

TEST_P(ShortRunTest, EveryRecordOfAShortRunIsWritten)
{
    std::vector<std::string> lines = Lines(Contents(kExamples + "/customers.csv"));
    std::string input;
    for (int i = 0; i <= GetParam(); ++i)
        input += lines.at(static_cast<size_t>(i)) + "\r\n";
    LoadDemo(input);
    Prepare();
    Work();
    EXPECT_EQ(mode.state, Runmode::COMPLETE);
    std::vector<demo::Expected> expected = demo::Order(input, kExamples + "/db");
    ASSERT_EQ(expected.size(), static_cast<size_t>(GetParam()));
    std::vector<std::vector<std::string>> out = Output();
    ASSERT_EQ(out.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(out[i + 1].at(0), std::to_string(expected[i].record)) << "output record " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Customers, ShortRunTest, testing::Values(1, 2, 3));

// No library here writes Access databases: a setup naming one as its
// output still loads, and the run is refused before it starts with the
// read-only message.
// The demo run over a fixed input gives, byte for byte, the output table,
// the plug-in's files and the reports stored with it (made by an earlier
// build): how the input is read, the plug-in's files are read and the
// output is filled may change, what the run writes may not.
TEST_F(RunStepsTest, DemoRunWritesTheStoredFilesByteForByte)
{
    const std::string stored = std::string(QUORRA_FIXTURES) + "/app/demorun";
    RunDemoWithReports(Contents(stored + "/customers.csv"));
    struct File {
        const char* written;
        const char* expected;
    } files[] = {{"out.csv", "sorted.csv"},
                 {"DEMO.zep", "DEMO.zep"},
                 {"BDEMO.bag", "BDEMO.bag"},
                 {"DEMO.prd", "DEMO.prd"},
                 {"DEMODemo SortManifest.txt", "manifest.txt"},
                 {"DEMODemo SortLine Listing.txt", "linelisting.txt"}};
    for (const File& f : files) {
        std::string written = Contents(dir_ + "/" + f.written);
        std::string expected = Contents(stored + "/" + f.expected);
        EXPECT_GT(expected.size(), 0u) << f.expected;
        EXPECT_TRUE(written == expected) << f.written << ": " << written.size() << " bytes, stored "
                                         << expected.size();
    }
}

// 64-bit FNV-1a of a file's bytes: a sum to store for a file too large to
// keep as a fixture.
uint64_t Fnv1a(const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Over enough customers for the file sort to merge in passes (its tree holds
// 1,000 records, so 20,000 make some ten runs), the run writes the same
// files, byte for byte, as the build that stored their sizes and sums: how
// the records are read, sorted, read again and written may change, what the
// run writes may not.
TEST_F(RunStepsTest, DemoRunOverManyCustomersWritesTheStoredSums)
{
    const std::string customers = dir_ + "/many.csv";
    ASSERT_TRUE(bench::WriteCustomers(customers, 20000));
    RunDemoWithReports(Contents(customers));
    struct File {
        const char* name;
        size_t size;
        uint64_t sum;
    } files[] = {{"out.csv", 2126978, 18091281612000863213ull},
                 {"DEMO.zep", 578, 3493267918388358377ull},
                 {"BDEMO.bag", 16730, 15484908432093649077ull},
                 {"DEMO.prd", 1705, 2773996605977514442ull},
                 {"DEMODemo SortManifest.txt", 1705, 13893579982260318278ull},
                 {"DEMODemo SortLine Listing.txt", 2961, 14850482590033682344ull}};
    for (const File& f : files) {
        std::string written = Contents(dir_ + "/" + f.name);
        EXPECT_EQ(written.size(), f.size) << f.name;
        EXPECT_EQ(Fnv1a(written), f.sum) << f.name;
    }
}

// While records are read the service's run information is fetched when the
// shown duration changes, at most once a second: in the run's first second
// too, when the duration is still 0, rather than for every record.
TEST_F(RunStepsTest, RunInformationIsFetchedOnceASecondFromTheFirstSecond)
{
    std::string plugin = Contents(kExamples + "/demo.def") +
                         "\nasked = 0\nps_add_runinfo(\"Asked\", function() asked = asked + 1 return asked end)\n";
    std::string def = File("asking.def", plugin);
    ASSERT_EQ(symlink((kExamples + "/db").c_str(), (dir_ + "/db").c_str()), 0);
    std::string input = "Name,Address 1,Town,Postcode\r\n";
    for (int i = 0; i < 30; ++i)
        input += "N" + std::to_string(i) + ",Road,LEEDS,B1 1AA\r\n";
    LoadDemoFrom(def, input);
    Prepare();
    Steps().now = [] { return std::time_t(1000); };
    Steps().startTime = 1000;
    Steps().ReadInput();
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Read"), "30");
    EXPECT_EQ(Row(kSortingSection, "Asked"), "2") << "the first record's fetch and the final one";
}

TEST_F(RunStepsTest, AnAccessOutputLoadsAndIsRefusedBeforeTheRun)
{
    std::string mdb = CachedFixture("node-adodb.mdb");
    if (mdb.empty())
        GTEST_SKIP() << "The Access test database is not in " << FixtureCache() << "; run scripts/install-deps";
    // The setup's output path becomes out.csv in the folder: an existing
    // Access database there.
    File("out.csv", Contents(mdb));
    std::string setup = Contents(kExamples + "/demo.twk");
    const std::string from = "Type=Delimited Text File\r\nNominated=0\r\nPath=sorted.csv";
    size_t at = setup.find(from);
    ASSERT_NE(at, std::string::npos);
    setup.replace(at, from.size(), "Type=Access Database\r\nNominated=0\r\nPath=sorted.csv");
    try {
        Load(kExamples + "/demo.def", setup, Contents(kExamples + "/customers.csv"));
    } catch (const TWKEx& e) {
        FAIL() << e.GetText();
    }
    EXPECT_EQ(KPString(run->GetOutput()->GetTypeName()), "Access Database");
    try {
        Steps().PrepareRunDatabases();
        ADD_FAILURE() << "the run was not refused";
    } catch (const TWKEx& e) {
        EXPECT_NE(std::string(e.GetText()).find(
                      "Access databases are read-only on this system: they can be read but not written."),
                  std::string::npos)
            << e.GetText();
    }
    EXPECT_EQ(Contents(dir_ + "/out.csv"), Contents(mdb));
}

// A record changed between reading and writing stops the write at that
// record; what was written before it stays.
TEST_F(RunStepsTest, RecordChangedAfterReadingStopsTheRunWithTheCrcMessage)
{
    LoadDemo("Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\nBob,2 Road,LONDON,EC1A 2AA\r\n");
    Prepare();
    Steps().ReadInput();
    Steps().SortRecords();
    run->GetInput()->Goto(DAT::GOTO_RECORD, 2);
    unsigned long before = run->GetInput()->GetRecordCRC32();
    File("in.csv", "Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\nBox,2 Road,LONDON,EC1A 2AA\r\n");
    run->GetInput()->Goto(DAT::GOTO_RECORD, 2);
    unsigned long after = run->GetInput()->GetRecordCRC32();
    ASSERT_NE(before, after);
    try {
        Steps().WriteOutput();
        FAIL() << "no CRC error";
    } catch (TWKEx& e) {
        EXPECT_EQ(std::string(e.GetText()),
                  "CRC ERROR:Record ID '2' (CRC1 " + std::to_string(before) + " CRC2 " + std::to_string(after) + ")");
    }
    EXPECT_EQ(mode.state, Runmode::RUNNING);
    run->GetOutput()->CloseTable();
    EXPECT_EQ(Output().size(), 2u);
}

// A run whose output is a table of PostgreSQL, whose session the server
// ends once the table's commit went through and before the run confirmed
// it: asked again on a session of its own, the source answers by the
// table's mark, and the run's files stay in place beside the table they
// belong with, none put back and no journal left.
TEST_F(RunStepsTest, FilesStayBesideATableCommittedBeforeItsSessionWasLost)
{
    if (!PgServer::installed())
        GTEST_SKIP() << "PostgreSQL is not installed here";
    PgServer pg;
    ASSERT_TRUE(pg.start());
    odbcSetup();
    PgGate gate(pg.connect());
    std::string setup = Contents(kExamples + "/demo.twk");
    const std::string file = "Type=Delimited Text File\r\nNominated=0\r\nPath=sorted.csv";
    ASSERT_NE(setup.find(file), std::string::npos);
    setup.replace(setup.find(file), file.size(), "Type=ODBC Database\r\nNominated=0\r\nPath=" + gate.connect());
    setup.replace(setup.find("Field_0=1,8,5,0,ID"), std::strlen("Field_0=1,8,5,0,ID"), "Field_0=1,8,5,3072,ID");
    Load(kExamples + "/demo.def", setup, Contents(kExamples + "/customers.csv"));
    options.reportdir = dir_.c_str();
    auto inode = [&] {
        struct stat st{};
        EXPECT_EQ(::stat((dir_ + "/BDEMO.bag").c_str(), &st), 0);
        return st.st_ino;
    };
    auto left = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind(".quorra-run.", 0) == 0)
                found.push_back(e.path().filename().string());
        return found;
    };
    {
        StagedOutput staged;
        Prepare(&staged);
        Work();
        staged.Commit(*run->GetOutput());
    }
    const ino_t before = inode();
    steps.reset();
    StagedOutput staged;
    Prepare(&staged);
    Work();
    // The run's session is held once the table's commit went through,
    // another session takes the new table so that the run's count of it
    // waits, and the server ends the run's session there.
    gate.holdAfterCommit();
    std::thread other(
        [&] { endOnceItWaitsAfterCommit(gate, pg.connect(), "LOCK TABLE sorted IN ACCESS EXCLUSIVE MODE", "sorted"); });
    try {
        staged.Commit(*run->GetOutput());
    } catch (const TWKEx& e) {
        ADD_FAILURE() << e.GetText();
    }
    other.join();
    EXPECT_NE(inode(), before);
    EXPECT_EQ(left(), std::vector<std::string>{});
    EXPECT_EQ(queryColumn(pg.connect(), "SELECT COUNT(*) FROM sorted"), std::vector<std::string>{"3000"});
}

// A table of PostgreSQL as the input, its rows fetched in blocks by the
// driver: the same customers in the same order.
TEST_F(RunStepsTest, PostgresInputIsWrittenInSortedOrder)
{
    if (!PgServer::installed())
        GTEST_SKIP() << "PostgreSQL is not installed here";
    PgServer pg;
    ASSERT_TRUE(pg.start());
    odbcSetup();
    std::vector<demo::Expected> expected;
    RunDemoOverOdbcCustomers(pg.connect(), OdbcCustomerLines(), expected);
}

// Customers from a table of an ODBC data source (SQLite here) come out as
// the same customers from the file do: each record read again by its
// number in the sorted order, equal customers each once. A record changed
// in the table between the reading and the writing stops the write there
// with the CRC message; what was written before it stays. (The source is
// the one the PostgreSQL tests' drivers are named beside: the driver
// manager keeps the first driver list it read for the rest of the process,
// whatever order the tests run in.)
TEST_F(RunStepsTest, OdbcInputIsWrittenInSortedOrderAndGuardedByTheChecksum)
{
    ASSERT_FALSE(firstMatch("/usr/lib/*/odbc/libsqlite3odbc.so").empty()) << "the SQLite ODBC driver is not installed";
    odbcSetup();
    const std::vector<std::string> lines = OdbcCustomerLines();
    const std::string connect = "DSN=QuorraLite;Database=" + dir_ + "/in.sqlite";
    std::vector<demo::Expected> expected;
    RunDemoOverOdbcCustomers(connect, lines, expected);
    ASSERT_GT(expected.size(), 4u);

    Prepare();
    Steps().ReadInput();
    Steps().SortRecords();
    const long changed = expected[4].record;
    WriteOdbcCustomers(connect, lines, changed);
    try {
        Steps().WriteOutput();
        FAIL() << "no CRC error";
    } catch (TWKEx& e) {
        EXPECT_EQ(std::string(e.GetText()).rfind("CRC ERROR:Record ID '" + std::to_string(changed) + "' (CRC1 ", 0),
                  0u)
            << e.GetText();
    }
    run->GetOutput()->CloseTable();
    EXPECT_EQ(Output().size(), 5u);
}

// Stop during reading ends the read before the next record; a cancelled
// write interrupts quietly with "Stopped"; a write that fails for another
// reason ends the run as a failure, never as done.
TEST_F(RunStepsTest, StopCancelAndFailedWrites)
{
    std::string input = "Name,Address 1,Town,Postcode\r\n";
    for (int i = 0; i < 30; ++i)
        input += "N" + std::to_string(i) + ",Road,LEEDS,B1 1AA\r\n";
    LoadDemo(input);

    Prepare();
    ReadStoppedAtTheTenthPump();
    EXPECT_EQ(run->GetInput()->GetRecordNumber(), 9);
    EXPECT_EQ(mode.state, Runmode::INTERRUPTED);
    host.onPump = nullptr;

    struct Case {
        RunHost::WriteResult result;
        int state;
        bool throws;
    } cases[] = {{RunHost::CANCELLED, Runmode::INTERRUPTED, false}, {RunHost::FAILED, Runmode::RUNNING, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        steps.reset();
        host.panel.statuses.clear();
        host.writes = 0;
        host.writeResult = [&](int n, KPString& failure) {
            failure = "disk full";
            // The second try of a truncation is the one that counts.
            return n == 3 ? RunHost::TRUNCATE_AND_RETRY : n == 4 ? c.result : RunHost::WRITTEN;
        };
        Prepare();
        Steps().ReadInput();
        Steps().SortRecords();
        std::string thrown;
        try {
            Steps().WriteOutput();
        } catch (TWKEx& e) {
            thrown = e.GetText();
        }
        EXPECT_EQ(thrown, c.throws ? "disk full" : "");
        EXPECT_EQ(mode.state, c.state);
        EXPECT_EQ(host.writes, 4);
        if (!c.throws) {
            EXPECT_EQ(host.panel.statuses.back(), "Stopped");
        }
    }
}

// The write step's endings, with the host's writes made on the step's
// worker, with every write made through the host, and on one processor
// (where the step has no worker): the output holds the
// records in sorted order up to where the step ended; a stop or a plug-in
// failing writes every record the plug-in gave (the failure then passing),
// a record failing its check or its write ends the output before it with
// the failure's text. A write that warned (a value too long for a
// fixed-record output) comes back to the host's thread, which asks there;
// the default host leaves that record out, as its plain write does. The
// input is longer than the records the step keeps between its threads.
TEST_F(RunStepsTest, EveryEndingOfTheWriteStepKeepsTheSortedOrder)
{
    ASSERT_EQ(symlink((kExamples + "/db").c_str(), (dir_ + "/db").c_str()), 0);
    const std::string givenLog = dir_ + "/given.txt";
    // Each record the plug-in gives, by number, in a file of its own.
    const std::string plugin = Contents(kExamples + "/demo.def") + R"(
demo_get_record = ps_get_record
fetched = 0
function ps_get_record(first)
  if first then fetched = 0 end
  fetched = fetched + 1
  if fetched == fail_at then local t return t.y end
  local a, b, c, d, e, recno = demo_get_record(first)
  if recno then
    local h = openfile(given_log, "a")
    write(h, recno, "\n")
    closefile(h)
  end
  return a, b, c, d, e, recno
end
given_log = ")" + givenLog + "\"\n";
    const int kRecords = 120;
    const std::string kLongName(45, 'L'); // the output's Name takes 40
    auto inputWith = [&](int longAt, int changedAt) {
        std::string input = "Name,Address 1,Town,Postcode\r\n";
        for (int i = 1; i <= kRecords; ++i)
            input += (i == longAt ? kLongName : (i == changedAt ? "X" : "N") + std::to_string(1000 + i)) +
                     ",Road,LEEDS,LS1 1AA\r\n";
        return input;
    };
    const std::string input = inputWith(0, 0);
    std::vector<demo::Expected> order = demo::Order(input, kExamples + "/db");
    ASSERT_EQ(order.size(), static_cast<size_t>(kRecords));
    const long atFifty = order[49].record;

    enum Ending { STOP, PLUGIN_FAILS, CRC_CHANGES, WRITE_CUT, WRITE_FAILS, WRITE_CANCELLED, WRITE_WARNED };
    struct Case {
        const char* name;
        Ending ending;
        size_t rows;         // output records
        std::string failure; // the step's failure; "" none
    } cases[] = {
        {"stop", STOP, 40, ""},
        {"plug-in fails", PLUGIN_FAILS, 69,
         "Demo Sort: ps_get_record failed on sorted record 70: attempt to index local `t' (a nil value)"},
        {"record changed", CRC_CHANGES, 49, "CRC ERROR:Record ID '" + std::to_string(atFifty) + "'"},
        {"value cut", WRITE_CUT, kRecords, ""},
        {"record dropped", WRITE_FAILS, 49, "Record dropped"},
        {"run cancelled", WRITE_CANCELLED, 49, ""},
        {"record left out", WRITE_WARNED, kRecords - 1, ""},
    };
    for (const Case& c : cases) {
        for (int way : {0, 1, 2}) {
            bool offThread = way != 1;
            SCOPED_TRACE(std::string(c.name) + (way == 0   ? " off thread"
                                                : way == 1 ? " on the host's thread"
                                                           : " on one processor"));
            // On one processor the step writes each record as it is given,
            // on the one thread.
            ProcessorsFor pinned(way == 2);
            Afresh();
            host = Host();
            host.offThread = offThread;
            std::remove(givenLog.c_str());
            std::string extra = c.ending == PLUGIN_FAILS ? "fail_at = 70\n" : "";
            bool tooLongAtFifty = c.ending >= WRITE_CUT;
            // A fixed-record output refuses a value longer than its field.
            std::string setup = Contents(kExamples + "/demo.twk");
            if (tooLongAtFifty)
                setup.replace(setup.rfind("Type=Delimited Text File"), std::strlen("Type=Delimited Text File"),
                              "Type=Fixed Record File");
            Load(File("given.def", plugin + extra), setup, inputWith(tooLongAtFifty ? atFifty : 0, 0));
            if (c.ending != WRITE_WARNED && tooLongAtFifty) {
                // A host that answers for the long value as the operator
                // would: cut it and write the record again, drop the
                // record (failing the run) or cancel the run.
                auto answer = [&](DAT& output, KPString& failure) {
                    if (c.ending == WRITE_FAILS)
                        failure = "Record dropped";
                    if (c.ending != WRITE_CUT)
                        return c.ending == WRITE_FAILS ? RunHost::FAILED : RunHost::CANCELLED;
                    output.SetValue(0, "Name", kLongName.substr(0, 40).c_str());
                    return RunHost::TRUNCATE_AND_RETRY;
                };
                host.finishWrite = [answer](DAT& output, const DATWriteAttempt& attempt, KPString& failure) {
                    EXPECT_FALSE(attempt.raised);
                    const TWKExDAT* warning = output.GetLastWriteWarning();
                    EXPECT_TRUE(warning != nullptr && warning->GetKind() == TWKExDAT::KIND_FIELD_TOO_LONG);
                    return answer(output, failure);
                };
                host.writeResult = [this, answer](int, KPString& failure) {
                    std::string name = run->GetOutput()->GetValue(0, "Name", 0);
                    return name.size() > 40 ? answer(*run->GetOutput(), failure) : RunHost::WRITTEN;
                };
            }
            std::string failure;
            try {
                Prepare();
                Steps().ReadInput();
                Steps().SortRecords();
                if (c.ending == CRC_CHANGES)
                    File("in.csv", inputWith(0, static_cast<int>(atFifty)));
                int base = host.pumps;
                if (c.ending == STOP)
                    host.onPump = [&](int pumps) {
                        if (pumps == base + 1 + 40)
                            mode.Interrupt();
                    };
                Steps().WriteOutput();
            } catch (TWKEx& e) {
                failure = e.GetText();
            }
            run->GetOutput()->CloseTable();
            std::vector<std::vector<std::string>> out;
            if (tooLongAtFifty) {
                // Records of the fields' 222 bytes and one more, without a
                // header: ID 8, Name 40.
                std::string all = Contents(dir_ + "/out.csv");
                auto trim = [](std::string t) {
                    t.erase(t.find_last_not_of(' ') + 1);
                    return t.erase(0, t.find_first_not_of(' '));
                };
                out.push_back({});
                for (size_t at = 0; at + 223 <= all.size(); at += 223)
                    out.push_back({trim(all.substr(at, 8)), trim(all.substr(at + 8, 40))});
            } else {
                out = Output();
            }
            ASSERT_EQ(out.size(), c.rows + 1) << failure;
            for (size_t i = 0, at = 0; i < c.rows; ++i, ++at) {
                if (c.ending == WRITE_WARNED && at == 49)
                    ++at;
                ASSERT_EQ(out[i + 1].at(0), std::to_string(order[at].record)) << "output record " << i + 1;
            }
            if (c.ending == WRITE_CUT) {
                EXPECT_EQ(out[50].at(1), kLongName.substr(0, 40));
            }
            // Every record the plug-in gave is written, unless a record failed.
            std::vector<std::string> given = Lines(Contents(givenLog));
            if (c.ending == STOP || c.ending == PLUGIN_FAILS || c.ending == WRITE_CUT) {
                EXPECT_EQ(given.size(), c.rows);
            }
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
            EXPECT_EQ(failure.empty(), c.failure.empty()) << failure;
            int state = c.ending == STOP || c.ending == WRITE_CANCELLED ? Runmode::INTERRUPTED
                        : c.failure.empty()                             ? Runmode::COMPLETE
                                                                        : Runmode::RUNNING;
            EXPECT_EQ(mode.state, state);
            // A stop shows the records written up to it, not the last count
            // shown while they went.
            if (c.ending == STOP) {
                EXPECT_EQ(Row(kGeneralSection, "Number Of Records Written"), std::to_string(c.rows));
            }
            // Only the host's own thread writes through it.
            EXPECT_LE(host.writeThreads.size(), 1u);
            if (!host.writeThreads.empty()) {
                EXPECT_EQ(*host.writeThreads.begin(), std::this_thread::get_id());
            }
            // Off the thread, only the record that warned came back, and
            // only a retry went through WriteRecord.
            if (offThread) {
                EXPECT_EQ(host.finished, tooLongAtFifty ? 1 : 0);
                EXPECT_EQ(host.writes, c.ending == WRITE_CUT ? 1 : 0);
            }
        }
    }
}

// Stop served while the sort reports its progress (the callback pumps the
// window's events before it shows the message): the sort is told to stop
// and "Stopped" stays the window's last word; no step's name follows it.
TEST_F(RunStepsTest, LateProgressNeverStandsOverStopped)
{
    LoadDemo("Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\n");
    Prepare();
    Steps().ReadInput();
    host.onPump = [&](int) {
        if (!mode.IsRunning())
            return;
        host.panel.SetStatusText("Stopped");
        mode.Interrupt();
    };
    host.panel.statuses.clear();
    host.statuses.clear();
    EXPECT_EQ(RunSteps::SortProgress(&Steps(), 0, 0, "Sorting (Merge pass 2 of 10)"), -1);
    EXPECT_EQ(host.panel.statuses, std::vector<std::string>{"Stopped"});
    // A step begun after the stop names itself nowhere.
    try {
        Steps().SortRecords();
    } catch (TWKEx&) {
        // The plug-in may report the stopped sort as its failure.
    }
    EXPECT_EQ(host.panel.statuses, std::vector<std::string>{"Stopped"});
    EXPECT_TRUE(host.statuses.empty());
}

// The work files this process holds open: the plug-in's (named by tmpname)
// and the file sort's (nameless once open).
std::vector<std::string> OpenWorkFiles()
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        std::string file = std::filesystem::read_symlink(e.path(), ignored).string();
        if (file.find("/luatmp-") != std::string::npos ? file.find(".tmp") != std::string::npos
                                                          : file.find("/tsrt") != std::string::npos)
            files.push_back(file);
    }
    return files;
}

// Stopped in any phase (reading, a merge pass of the file sort, its output,
// writing), the run leaves no work file open once the services start
// afresh, as the program has them do after a stop: not even one a plug-in's
// function had open in a local when the stop ended it.
TEST_F(RunStepsTest, AStopInAnyPhaseLeavesNoWorkFileOpen)
{
    ASSERT_EQ(symlink((kExamples + "/db").c_str(), (dir_ + "/db").c_str()), 0);
    // Enough customers for the file sort to merge in passes.
    std::string input = "Name,Address 1,Town,Postcode\r\n";
    std::vector<std::string> customers = Lines(Contents(kExamples + "/customers.csv"));
    for (int copy = 0; copy < 8; ++copy)
        for (size_t i = 1; i < customers.size(); ++i)
            input += std::to_string(copy) + customers[i] + "\r\n";
    // The plug-in's stop check, as the program installs it.
    PS_SetStopCheck([](void* m) { return static_cast<Runmode*>(m)->state == Runmode::INTERRUPTED ? 1 : 0; }, &mode);
    // The step is what the main window's status says, the sort's phase
    // what the run window's says.
    auto step = [&] { return host.statuses.empty() ? std::string() : host.statuses.back(); };
    auto sorting = [&] { return host.panel.statuses.empty() ? std::string() : host.panel.statuses.back(); };
    const struct {
        const char* phase;
        std::function<bool()> now;
    } phases[] = {
        {"reading", [&] { return step() == "Reading"; }},
        {"merge pass", [&] { return sorting().rfind("Sorting (Merge pass", 0) == 0; }},
        {"sort output", [&] { return sorting() == "Sorting (Writing)"; }},
        {"writing", [&] { return step() == "Writing"; }},
    };
    for (const auto& p : phases) {
        SCOPED_TRACE(p.phase);
        Afresh();
        host.statuses.clear();
        host.panel.statuses.clear();
        LoadDemo(input);
        Prepare();
        std::vector<std::string> heldAtTheStop;
        int pumpsInThePhase = 0;
        host.onPump = [&](int) {
            if (!mode.IsRunning() || !p.now())
                return;
            // Well into reading and writing, at once in the sort's phases.
            if (++pumpsInThePhase < (p.phase[0] == 'r' || p.phase[0] == 'w' ? 50 : 1))
                return;
            heldAtTheStop = OpenWorkFiles();
            mode.Interrupt();
        };
        try {
            Work();
        } catch (TWKEx&) {
            // A plug-in stopped in the middle of its work fails its call.
        }
        host.onPump = nullptr;
        EXPECT_EQ(mode.state, Runmode::INTERRUPTED);
        EXPECT_FALSE(heldAtTheStop.empty()) << "the stop came while the phase had its work files";
        for (int i = 0; i < store.getNumLLPS(); ++i)
            store.getLLPS(i)->ReInit();
        EXPECT_EQ(OpenWorkFiles(), std::vector<std::string>{});
    }
    PS_SetStopCheck(nullptr, nullptr);
}

// The sort's progress on the run window's status line: the engine's own
// "Sorting (...)" as it stands, another text after "Sorting - ".
TEST_F(RunStepsTest, SortProgressNamesSortingOnce)
{
    LoadDemo("Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\n");
    Prepare();
    Steps().ReadInput();
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {{"Sorting (Merge pass 2 of 10)", "Sorting (Merge pass 2 of 10)"},
                 {"Sorting (Reading)", "Sorting (Reading)"},
                 {"merging runs", "Sorting - merging runs"}};
    for (const auto& c : cases) {
        host.panel.statuses.clear();
        EXPECT_EQ(RunSteps::SortProgress(&Steps(), 0, 0, c.text), 0);
        EXPECT_EQ(host.panel.statuses, std::vector<std::string>{c.shown}) << c.text;
    }
}

// A chained run: records whose status the first service finds good are
// written in its pass; the others go to the chained service, which is told
// it is second, gets the first one's last bag number, and writes after.
TEST_F(RunStepsTest, ChainedRunPassesRecordsWithABadStatusToTheSecondService)
{
    try {
        Load("", kChainSetup, "Postcode\r\nB2\r\nA2\r\nC1\r\nA1\r\n");
    } catch (TWKEx& e) {
        FAIL() << e.GetText();
    }
    ASSERT_EQ(store.getRunMode(), 1);
    ASSERT_EQ(store.getNumSelected(), 2);
    try {
        Prepare();
        Work();
    } catch (TWKEx& e) {
        FAIL() << e.GetText();
    }
    EXPECT_EQ(mode.state, Runmode::COMPLETE);
    std::vector<std::vector<std::string>> out = Output();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1], (std::vector<std::string>{"4", "A1", "W1", "OK"}));
    EXPECT_EQ(out[2], (std::vector<std::string>{"2", "A2", "W1", "OK"}));
    EXPECT_EQ(out[3], (std::vector<std::string>{"3", "C1", "W412", "2"}));
    EXPECT_EQ(out[4], (std::vector<std::string>{"1", "B2", "W412", "2"}));
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Reading First", "Sorting First", "Writing First",
                                                       "Sorting Second", "Writing Second"}));
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Written"), "4");
}

// The records reach the service in the order of the input, each once with
// its own values and checksum (the write step checks it against the input),
// over many more records than the reading keeps ahead; the table's
// warnings are the run's, each with its record.
TEST_F(RunStepsTest, EveryRecordIsPassedInOrderWithItsValuesAndWarnings)
{
    Load(kArrival, kArrivalSetup, ArrivalInput(2500, {{40, "N40"}, {300, "N300,P300,x"}, {2100, "N2100"}}));
    Prepare();
    Steps().ReadInput();
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Read"), "2500");
    const Warnings& warnings = *run->GetWarnings();
    ASSERT_EQ(warnings.GetOccurrenceCount(), 3);
    const struct {
        const char* text;
        int record;
    } expected[] = {{"Record contains fewer fields than defined", 40},
                    {"Record contains more fields than defined", 300},
                    {"Record contains fewer fields than defined", 2100}};
    for (int i = 0; i < 3; ++i) {
        KPString name, text;
        int record = 0;
        warnings.GetOccurrence(i, name, text, record);
        EXPECT_EQ(std::string(name.c_str()), "Input");
        EXPECT_EQ(std::string(text.c_str()), expected[i].text);
        EXPECT_EQ(record, expected[i].record);
    }
    Steps().SortRecords();
    Steps().WriteOutput();
    EXPECT_EQ(mode.state, Runmode::COMPLETE);
    run->GetOutput()->CloseTable();
    EXPECT_EQ(Output(), ArrivedInOrder(2500, {{40, ""}, {2100, ""}}));
    // The write step reads the records again: their warnings are told once.
    EXPECT_EQ(warnings.GetOccurrenceCount(), 3);
}

// A record whose every field is empty (an empty line, a line of delimiters,
// the empty lines a spreadsheet leaves at a file's end) is no mail item: the
// run skips it and tells it with its number, without the "fewer fields" of
// its read; the other records go through in order.
TEST_F(RunStepsTest, EmptyRecordsAreSkippedAndTold)
{
    for (bool offThread : {false, true}) {
        SCOPED_TRACE(offThread ? "written off the thread" : "written on the thread");
        Afresh();
        host.offThread = offThread;
        Load(kArrival, kArrivalSetup, ArrivalInput(7, {{3, ""}, {5, ","}, {7, ""}}) + "\r\n");
        Prepare();
        Work();
        EXPECT_EQ(mode.state, Runmode::COMPLETE);
        std::vector<std::vector<std::string>> expected = {{"ID", "Postcode", "Got", "Seen"}};
        int seen = 0;
        for (int record : {1, 2, 4, 6})
            expected.push_back({std::to_string(record), "P" + std::to_string(record), "P" + std::to_string(record),
                                std::to_string(++seen)});
        EXPECT_EQ(Output(), expected);
        const Warnings& warnings = *run->GetWarnings();
        ASSERT_EQ(warnings.GetCount(), 1);
        std::vector<int> told;
        for (int i = 0; i < warnings.GetOccurrenceCount(); ++i) {
            KPString name, text;
            int record = 0;
            warnings.GetOccurrence(i, name, text, record);
            EXPECT_STREQ(name.c_str(), "Input");
            EXPECT_STREQ(text.c_str(),
                         "Every field of the record is empty or blank: it was skipped and is not counted as a mail item");
            told.push_back(record);
        }
        EXPECT_EQ(told, (std::vector<int>{3, 5, 7, 8}));
    }
}

// A value longer than a delimited file's value may be (4,095 bytes) is cut:
// in a field nothing links (Name) the run goes through, every record
// whole but that value, and tells the cut with its record and field; in a
// field the plug-in and the output take (Postcode) the run stops at that
// record, naming it, the field and the limit, with the records before it
// given to the plug-in and none after it.
TEST_F(RunStepsTest, ALongValueIsCutAndStopsTheRunOnlyWhereItIsUsed)
{
    const std::string longValue(5000, 'x');
    for (bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "counted" : "not counted");
        Afresh();
        Load(kArrival, kArrivalSetup, ArrivalInput(120, {{75, longValue + ",P75"}}));
        if (counted) {
            Prepare();
        } else {
            Steps().PrepareRunDatabases();
            mode.Start();
        }
        try {
            Work();
        } catch (TWKEx& e) {
            FAIL() << e.GetText();
        }
        EXPECT_EQ(mode.state, Runmode::COMPLETE);
        EXPECT_EQ(Output(), ArrivedInOrder(120));
        const Warnings& warnings = *run->GetWarnings();
        ASSERT_EQ(warnings.GetOccurrenceCount(), 1);
        KPString name, text;
        int record = 0;
        warnings.GetOccurrence(0, name, text, record);
        EXPECT_EQ(record, 75);
        std::string said = text.c_str();
        EXPECT_NE(said.find("4,095 bytes"), std::string::npos) << said;
        EXPECT_NE(said.find("'Name'"), std::string::npos) << said;
    }
    for (int bad : {2, 75})
        for (bool counted : {false, true}) {
            SCOPED_TRACE(std::to_string(bad) + (counted ? " counted" : ""));
            Afresh();
            Load(kArrival, kArrivalSetup, ArrivalInput(120, {{bad, "N,P" + longValue}}));
            if (counted) {
                Prepare();
            } else {
                Steps().PrepareRunDatabases();
                mode.Start();
            }
            std::string failure;
            try {
                Steps().ReadInput();
            } catch (TWKEx& e) {
                failure = e.GetText();
            }
            EXPECT_EQ(failure.rfind("Record " + std::to_string(bad) + " of the input " + dir_ + "/in.csv: the "
                                    "value of field 'Postcode' is longer than the input can hold",
                                    0),
                      0u)
                << failure;
            EXPECT_NE(failure.find("4,095 bytes"), std::string::npos) << failure;
            EXPECT_NE(failure.find("shorten the value in the file"), std::string::npos) << failure;
            Steps().SortRecords();
            Steps().WriteOutput();
            run->GetOutput()->CloseTable();
            EXPECT_EQ(Output(), ArrivedInOrder(bad - 1));
        }
}

// A value that holds a double quote directly followed by the output's
// delimiter cannot be written into a delimited output so
// that it reads back whole (the reader ends a quoted value at such a quote):
// the run stops at its record, naming the record, the field and the value.
// The same values go through whole where the output's delimiter is another,
// and a doubled quote that no delimiter follows goes through as it stands.
TEST_F(RunStepsTest, AValueTheOutputCannotReadBackStopsTheRun)
{
    // The input is separated by semicolons, so that each value reads whole.
    auto setupWith = [](char outputDelimiter) {
        std::string setup = kArrivalSetup;
        setup.replace(setup.find("Delimiter=44"), 12, "Delimiter=59");
        if (outputDelimiter != ',')
            setup.replace(setup.rfind("Delimiter=44"), 12, "Delimiter=" + std::to_string(int(outputDelimiter)));
        return setup;
    };
    const struct {
        const char* line;   // record 2 of the input
        const char* value;  // its postcode as the run holds it
        char delimiter;     // the output's
        const char* refusal;
    } cases[] = {
        {"N2;Ann \"Nan\", Lowe", "Ann \"Nan\", Lowe", ',', "a double quote directly followed by the delimiter ','"},
        // A doubled quote before the delimiter is data: written as read, it
        // reads back whole.
        {"N2;\"Smith \"\"Smithy\"\", John\"", "Smith \"\"Smithy\"\", John", ',', nullptr},
        {"N2;Ann \"Nan\", Lowe", "Ann \"Nan\", Lowe", ';', nullptr},
        {"N2;\"Smith \"\"Smithy\"\", John\"", "Smith \"\"Smithy\"\", John", '\t', nullptr},
        {"N2;\"Smith \"\"Smithy\"\" John\"", "Smith \"\"Smithy\"\" John", ',', nullptr},
    };
    for (const auto& c : cases)
        for (bool offThread : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + " to '" + c.delimiter + "'" + (offThread ? ", off the thread" : ""));
            Afresh();
            host.offThread = offThread;
            Load(kArrival, setupWith(c.delimiter), std::string("Name;Postcode\r\nN1;P1\r\n") + c.line +
                                                       "\r\nN3;P3\r\n");
            Prepare();
            std::string failure;
            try {
                Work();
            } catch (TWKEx& e) {
                failure = e.GetText();
            }
            if (c.refusal == nullptr) {
                EXPECT_EQ(failure, "");
                // Read back by the program's own reader, every value whole.
                DAT* back = CreateDAT();
                back->SetType("DTF", DAT::MODE_READ_RANDOM);
                back->SetOption("Delimiter", std::string(1, c.delimiter).c_str());
                back->SetOption("HasNameHeader", "1");
                back->OpenDB((dir_ + "/out.csv").c_str(), false, true);
                back->OpenTable(back->GetTableName().c_str(), false);
                std::vector<std::string> postcodes;
                for (back->Goto(DAT::GOTO_FIRST);; back->Read()) {
                    EXPECT_EQ(back->GetLastWarningText(), "") << back->GetRecordNumber();
                    postcodes.push_back(back->GetValue(0, "Postcode", 0));
                    if (back->GetRecordNumber() == 3)
                        break;
                }
                ReleaseDAT(back);
                EXPECT_EQ(postcodes, (std::vector<std::string>{"P1", c.value, "P3"}));
                continue;
            }
            EXPECT_EQ(failure.rfind("Record 2 of the input (record 2 of the output ", 0), 0u) << failure;
            EXPECT_NE(failure.find("the value of field 'Postcode' cannot be written"), std::string::npos) << failure;
            EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
            EXPECT_NE(failure.find(std::string("The value is \"") + c.value + "\"."), std::string::npos) << failure;
        }
}

// A value a table output refuses (no number for a number field, no date for
// a date field) stops the run naming the input record, the field and the
// value, as a delimited output's refusal does, whichever thread writes.
TEST_F(RunStepsTest, AValueATableOutputRefusesStopsTheRunNamingItsRecord)
{
    // The run of three records into a dBase output whose Postcode is of
    // `type`, record 2 giving `value`: what stopped it.
    auto refusal = [&](const std::string& type, const std::string& good, const std::string& value) {
        std::string setup = kArrivalSetup;
        auto replace = [&](const std::string& from, const std::string& to) {
            setup.replace(setup.find(from), from.size(), to);
        };
        replace("Type=Delimited Text File\r\nPath=sorted.csv", "Type=Fox/dBase Database\r\nPath=" + dir_);
        replace("Field_1=9,10,5,0,Postcode", "Field_1=9,10," + type + ",0,Postcode");
        Load(kArrival, setup, "Name,Postcode\r\nN1," + good + "\r\nN2," + value + "\r\nN3," + good + "\r\n");
        Prepare();
        try {
            Work();
        } catch (TWKEx& e) {
            return std::string(e.GetText());
        }
        return std::string();
    };
    auto expectNamed = [](const std::string& failure, const std::string& value) {
        EXPECT_EQ(failure.rfind("Record 2 of the input (record 2 of the output ", 0), 0u) << failure;
        EXPECT_NE(failure.find("the value \"" + value + "\" of field 'Postcode' cannot be written: "), std::string::npos)
            << failure;
        EXPECT_EQ(failure.find("ADO error"), std::string::npos) << failure;
    };
    const struct {
        const char* type;
        const char* good;
        const char* value;
    } cases[] = {
        {"7", "12.5", "0x10"}, {"7", "12.5", "--1"},                 // a double field: no number
        {"8", "2023-12-25", "10:00:-1"}, {"8", "2023-12-25", "12:00"}, // a date field: no time, a time alone
    };
    for (const auto& c : cases)
        for (bool offThread : {false, true}) {
            SCOPED_TRACE(std::string(c.value) + (offThread ? ", off the thread" : ""));
            Afresh();
            host.offThread = offThread;
            expectNamed(refusal(c.type, c.good, c.value), c.value);
        }
    // The program sets no locale: the user's numbers are read as the
    // environment's locale writes them, as the library reads them for a
    // caller that set it. Under German settings "1.000" is a thousand or
    // one: refused, not stored as 1.
    std::string locales = dir_ + "/locales";
    ASSERT_EQ(std::system(("mkdir -p '" + locales + "' && localedef -i de_DE -f UTF-8 '" + locales +
                           "/de_DE.UTF-8' >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string lang = getenv("LANG") ? getenv("LANG") : "", locpath = getenv("LOCPATH") ? getenv("LOCPATH") : "";
    setenv("LOCPATH", locales.c_str(), 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    Afresh();
    std::string failure = refusal("7", "12", "1.000");
    setenv("LANG", lang.c_str(), 1);
    setenv("LOCPATH", locpath.c_str(), 1);
    expectNamed(failure, "1.000");
}

// A stop served between records ends the read there: the service has the
// records before it and no other, the input stands at the last of them and
// the run counts them; a record read ahead of the stop gives no warning.
// Going on from there, the service gives back exactly those records.
TEST_F(RunStepsTest, AStopPassesNoRecordAfterIt)
{
    Load(kArrival, kArrivalSetup, ArrivalInput(200, {{12, "N12"}}));
    Prepare();
    ReadStoppedAtTheTenthPump();
    EXPECT_EQ(mode.state, Runmode::INTERRUPTED);
    EXPECT_EQ(run->GetInput()->GetRecordNumber(), 9);
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Read"), "9");
    EXPECT_EQ(run->GetWarnings()->GetOccurrenceCount(), 0);
    mode.Start();
    Steps().SortRecords();
    Steps().WriteOutput();
    run->GetOutput()->CloseTable();
    EXPECT_EQ(Output(), ArrivedInOrder(9));
}

// The input is counted for the gauge beside the read: a run stopped while
// the count goes on is not kept waiting for it, the gauge left at the start
// and the count ended with the steps.
TEST_F(RunStepsTest, AStopDuringTheCountLeavesTheGaugeAtTheStart)
{
    Load(kArrival, kArrivalSetup, ArrivalInput(300000));
    Prepare();
    ReadStoppedAtTheTenthPump();
    EXPECT_EQ(Row(kGeneralSection, "Number Of Records Read"), "9");
    EXPECT_EQ(Steps().GetRunInfo()->RunStage, 0);
    EXPECT_EQ(host.panel.progress, std::vector<int>{0});
    steps.reset();
}

// The reading thread gets ahead of the records taken; stopped, it leaves
// the input at the last record taken, gives no warning of a record it read
// past it and gives the table its warnings target back. An input whose
// values come from another table is not read ahead.
TEST_F(RunStepsTest, TheReadingAheadIsUndoneAtTheStop)
{
    Load(kArrival, kArrivalSetup, ArrivalInput(100, {{12, "N12"}}));
    Prepare();
    DAT& in = *run->GetInput();
    {
        InputReadAhead ahead(in, *run->GetMap());
        ASSERT_TRUE(ahead.Reads());
        for (long n = 1; n <= 5; ++n) {
            const InputReadAhead::Record& record = ahead.Take();
            EXPECT_EQ(record.number, n);
            ASSERT_EQ(record.values.starts.size(), 1u);
            EXPECT_STREQ(record.values.text.data(), ("P" + std::to_string(n)).c_str());
        }
        while (ahead.RecordsRead() <= 12)
            std::this_thread::yield();
        ahead.Stop();
    }
    EXPECT_EQ(in.GetRecordNumber(), 5);
    EXPECT_EQ(run->GetWarnings()->GetOccurrenceCount(), 0);
    for (int i = 6; i <= 12; ++i)
        in.Read();
    EXPECT_EQ(run->GetWarnings()->GetOccurrenceCount(), 1);

    DAT& out = *run->GetOutput();
    run->GetMap()->Map(&out, out.FindField(1, "Postcode"), "Postcode");
    EXPECT_FALSE(InputReadAhead(in, *run->GetMap()).Reads());
}

// The reading thread fills its slots and sleeps while the caller dwells on
// a record, never more than its 1,024 slots ahead, and is woken as the
// caller takes the records after it, burst after burst, at pauses that fall
// on different places of the slots: each record comes once, in order, with
// its own values, and none is lost at a wake.
TEST_F(RunStepsTest, TheReadingAheadSleepsAndWakesOverManyBursts)
{
    const int count = 5000;
    Load(kArrival, kArrivalSetup, ArrivalInput(count));
    Prepare();
    DAT& in = *run->GetInput();
    InputReadAhead ahead(in, *run->GetMap());
    ASSERT_TRUE(ahead.Reads());
    const std::set<long> pauses = {1, 2, 700, 1024, 1025, 2049, 3333, 4999};
    for (long n = 1; n <= count; ++n) {
        const InputReadAhead::Record& record = ahead.Take();
        ASSERT_EQ(record.number, n);
        ASSERT_EQ(record.values.starts.size(), 1u);
        ASSERT_STREQ(record.values.text.data(), ("P" + std::to_string(n)).c_str());
        if (pauses.count(n) != 0) {
            // The thread reads on while more than half its slots are free,
            // then sleeps with them full.
            size_t most = static_cast<size_t>(n) - 1 + 1024;
            size_t least = std::min<size_t>(count, static_cast<size_t>(n) + 512 - 32);
            for (int i = 0; i < 2000 && ahead.RecordsRead() < least; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GE(ahead.RecordsRead(), least) << n;
            EXPECT_LE(ahead.RecordsRead(), most) << n;
        }
    }
    // Past the last record the table's end is thrown.
    EXPECT_ANY_THROW(ahead.Take());
    ahead.Stop();
}

// A sort that a service cancels or that gives no result ends the run with
// the service's name and reason, the first service's as the chained one's;
// nothing after it is written and the run does not complete.
struct SortEnd {
    const char* postcode;
    const char* says;
    size_t lines;   // of the output: its header and the first pass's records
};

// A case is shown by its postcode, not by its bytes.
void PrintTo(const SortEnd& c, std::ostream* os)
{
    *os << c.postcode;
}

class SortEndsTheRun : public RunStepsTest, public ::testing::WithParamInterface<SortEnd> {
protected:
    ~SortEndsTheRun() noexcept override {}
};

TEST_P(SortEndsTheRun, WithTheServicesReason)
{
    const SortEnd& c = GetParam();
    ASSERT_NO_THROW(Load("", kChainSetup, std::string("Postcode\r\nA1\r\n") + c.postcode + "\r\n"));
    Prepare();
    std::string thrown;
    try {
        Work();
    } catch (TWKEx& e) {
        thrown = e.GetText();
    }
    EXPECT_EQ(thrown, c.says);
    EXPECT_EQ(mode.state, Runmode::RUNNING);
    run->GetOutput()->CloseTable();
    EXPECT_EQ(Output().size(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(MainAndChained, SortEndsTheRun,
                         ::testing::Values(SortEnd{"CANCEL1", "First cancelled its sort: First gave up", 0},
                                           SortEnd{"CANCEL2", "Second cancelled its sort: Second gave up", 2},
                                           SortEnd{"NIL2", "Second could not sort the records", 2}),
                         [](const ::testing::TestParamInfo<SortEnd>& info) { return std::string(info.param.postcode); });

TEST(RunGaugeTest, HalvesOfTheGaugeWithoutDivisionByZeroOrOverflow)
{
    struct Case {
        long long n, total;
        int half, percent;
    } cases[] = {
        {0, 2500, 0, 0},          {1250, 2500, 0, 25},       {2500, 2500, 0, 50},
        {1250, 2500, 1, 75},      {2500, 2500, 1, 100},      {3000, 2500, 1, 100},
        {10, 0, 0, 0},            {10, 0, 1, 50},            {22000000, 30000000, 0, 36},
        {30000000000, 30000000000, 1, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunSteps::GaugePercent(c.n, c.total, c.half), c.percent) << c.n << "/" << c.total;
    EXPECT_EQ(RunSteps::FormatElapsed(0), "00:00:00");
    EXPECT_EQ(RunSteps::FormatElapsed(90061), "25:01:01");
}

// Report files: the report directory or the output's, the prefix, the job
// name and the service name without its product words; the Manifest and the
// Line Listing can be sent to files of their own. Names from the plug-in
// cannot leave the directory.
TEST_F(RunStepsTest, ReportFilesFollowTheNamingRule)
{
    LoadDemo("Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\n");
    struct Case {
        const char* reportdir;
        const char* prefix;
        const char* repfile;
        const char* linelisting;
        std::vector<std::string> files;
    } cases[] = {
        {"", "", "", "", {"BDEMO.bag", "DEMO.prd", "DEMO.zep", "DEMODemo SortLine Listing.txt", "DEMODemo SortManifest.txt"}},
        {"rep", "P-", "", "", {"rep/BDEMO.bag", "rep/DEMO.prd", "rep/DEMO.zep", "rep/P-DEMODemo SortLine Listing.txt",
                               "rep/P-DEMODemo SortManifest.txt"}},
        {"rep", "", "plan.txt", "", {"plan.txt", "rep/BDEMO.bag", "rep/DEMO.prd", "rep/DEMO.zep",
                                     "rep/DEMODemo SortLine Listing.txt"}},
        {"rep", "", "plan.txt", "lines.txt", {"lines.txt", "plan.txt", "rep/BDEMO.bag", "rep/DEMO.prd", "rep/DEMO.zep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reportdir) + "|" + c.prefix + "|" + c.repfile + "|" + c.linelisting);
        std::system(("rm -rf '" + dir_ + "/rep' '" + dir_ + "'/*.txt '" + dir_ + "'/*.zep '" + dir_ + "'/*.bag '" +
                     dir_ + "'/*.prd").c_str());
        std::system(("mkdir '" + dir_ + "/rep'").c_str());
        auto at = [&](const char* name) { return *name != '\0' ? dir_ + "/" + name : std::string(); };
        options = RunOptions();
        options.reportdir = at(c.reportdir).c_str();
        options.reportprefix = c.prefix;
        options.repfile = at(c.repfile).c_str();
        options.linelisting = at(c.linelisting).c_str();
        steps.reset();
        Prepare();
        Work();
        Steps().ProduceReports();
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
        std::vector<std::string> files;
        for (const char* sub : {"", "/rep"}) {
            std::string list = dir_ + "/list.out";
            std::system(("cd '" + dir_ + sub + "' && ls -p | grep -v / | grep -v -e '^in.csv$' -e '^out.csv$' "
                         "-e '^run.twk$' -e '^list.out$' > '" + list + "'").c_str());
            for (const std::string& name : Lines(Contents(list)))
                files.push_back(std::string(*sub ? "rep/" : "") + name);
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
    }
    std::string manifest = Contents(dir_ + "/plan.txt");
    EXPECT_NE(manifest.find("Demo Sort Manifest"), std::string::npos);
    EXPECT_NE(manifest.find("78911"), std::string::npos);
}

// A job name from the plug-in loses its separators; the service name loses
// the product words wherever they stand. A plug-in without the job name's
// global fails the run after its output is written, with a message naming
// the global once for each report.
TEST_F(RunStepsTest, PluginNamesStayInTheReportDirectory)
{
    std::string plugin = Contents(kExamples + "/demo.def");
    const std::string global = "ps_zep_global_zep_filename = JOB";
    ASSERT_NE(plugin.find(global), std::string::npos);
    std::string climbing = plugin;
    climbing.replace(climbing.find(global), global.size(), "ps_zep_global_zep_filename = \"../../etc/JOB1\"");
    ASSERT_EQ(symlink((kExamples + "/db").c_str(), (dir_ + "/db").c_str()), 0);
    LoadDemoFrom(File("climbing.def", climbing), "Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\n");
    options.reportdir = "/out";
    EXPECT_EQ(Steps().MakeTextReportName("Quorra DSA 70", "Mani/fest"), "/out/....etcJOB170Manifest.txt");
    EXPECT_EQ(Steps().MakePdfReportName("Quorra ZDA Quorra DSA 7", "a\\b"), "/out/....etcJOB17ab.pdf");
}

// A plug-in that fails on a record is told with the service, the function
// and the record it was working on, before the interpreter's own text.
TEST_F(RunStepsTest, PluginFailureNamesTheFunctionAndTheRecord)
{
    const std::string failing = R"(
demo_add_record = ps_add_record
function ps_add_record(recno, name, address, town, postcode)
  if name == "Fails" then local t return t.x end
  return demo_add_record(recno, name, address, town, postcode)
end
demo_get_record = ps_get_record
fetched = 0
function ps_get_record(first)
  if first then fetched = 0 end
  fetched = fetched + 1
  if fetched == 2 and fail_on_second then local t return t.y end
  return demo_get_record(first)
end
)";
    ASSERT_EQ(symlink((kExamples + "/db").c_str(), (dir_ + "/db").c_str()), 0);
    const std::string header = "Name,Address 1,Town,Postcode\r\n";
    const std::string ann = "Ann,1 Road,LONDON,EC1A 1AA\r\n", bob = "Bob,2 Road,LONDON,EC1A 2AA\r\n";
    // The records sorted before the failing one stay in the output, under
    // its header (none before the first record).
    struct Case {
        const char* name;
        std::string plugin, input, failure;
        size_t rows;
    } cases[] = {
        {"add", failing, header + ann + bob + "Fails,3 Road,LONDON,EC1A 3AA\r\n",
         "Demo Sort: ps_add_record failed on input record 3: attempt to index local `t' (a nil value)", 0},
        {"get", failing + "fail_on_second = 1\n", header + ann + bob,
         "Demo Sort: ps_get_record failed on sorted record 2: attempt to index local `t' (a nil value)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Afresh();
        LoadDemoFrom(File(std::string(c.name) + ".def", Contents(kExamples + "/demo.def") + c.plugin), c.input);
        std::string failure;
        try {
            Prepare();
            Work();
        } catch (TWKEx& e) {
            failure = e.GetText();
        }
        EXPECT_EQ(failure, c.failure);
        run->GetOutput()->CloseTable();
        EXPECT_EQ(Output().size(), c.rows);
    }
}

TEST_F(RunStepsTest, MissingJobNameFailsTheReportsAfterTheOutput)
{
    std::string plugin = Contents(kExamples + "/demo.def");
    const std::string global = "ps_zep_global_zep_filename = JOB";
    std::string without = plugin;
    without.replace(without.find(global), global.size(), "");
    ASSERT_EQ(symlink((kExamples + "/db").c_str(), (dir_ + "/db").c_str()), 0);
    LoadDemoFrom(File("without.def", without), "Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\n");
    options.reportdir = dir_.c_str();
    try {
        Prepare();
        Work();
    } catch (TWKEx& e) {
        FAIL() << e.GetText();
    }
    EXPECT_EQ(mode.state, Runmode::COMPLETE);
    std::string failure;
    try {
        Steps().ProduceReports();
    } catch (TWKEx& e) {
        failure = e.GetText();
    }
    std::vector<std::string> lines = Lines(failure);
    ASSERT_EQ(lines.size(), 2u) << failure;
    EXPECT_NE(lines[0].find("ps_zep_global_zep_filename"), std::string::npos) << failure;
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(Output().size(), 2u);
}

// The run writes its output beside the previous one, which it replaces
// (keeping its mode) only when the run went through, together with the
// plug-in's files; a run that fails or is stopped leaves it as it was, and
// nothing beside it. The folders the run writes into are checked before the
// output is touched.
TEST_F(RunStepsTest, PreviousOutputStaysUntilTheRunWentThrough)
{
    ASSERT_EQ(symlink((kExamples + "/db").c_str(), (dir_ + "/db").c_str()), 0);
    // Loading the setup, which opens its output to be written anew, leaves
    // it as it was too.
    const std::string previous = "ID\r\nkept\r\n";
    std::string out = File("out.csv", previous);
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    LoadDemo("Name,Address 1,Town,Postcode\r\nAnn,1 Road,LONDON,EC1A 1AA\r\nBob,2 Road,LEEDS,LS1 1AA\r\n");
    EXPECT_EQ(Contents(out), previous);
    // Files beside the output other than the plug-in's own.
    auto beside = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind(".out.csv", 0) == 0 ||
                e.path().filename().string().rfind(".quorra-run.", 0) == 0)
                found.push_back(e.path().filename().string());
        return found;
    };

    options.reportdir = (dir_ + "/missing").c_str();
    try {
        Prepare();
        ADD_FAILURE() << "a missing report folder was taken";
    } catch (TWKEx& e) {
        EXPECT_EQ(std::string(e.GetText()),
                  "The report folder '" + dir_ + "/missing' cannot take the run's files: No such file or directory");
    }
    EXPECT_EQ(Contents(out), previous);
    options.reportdir = "";

    for (bool wentThrough : {false, true}) {
        SCOPED_TRACE(wentThrough);
        steps.reset();
        StagedOutput staged;
        Prepare(&staged);
        Work();
        EXPECT_EQ(Steps().GetOutputDirectory(), dir_.c_str());
        EXPECT_EQ(Contents(out), previous);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/DEMO.zep"));
        if (wentThrough)
            staged.Commit(*run->GetOutput());
        else
            staged.Drop(*run->GetOutput());
        EXPECT_EQ(run->GetOutput()->GetPath(), out.c_str());
        EXPECT_TRUE(beside().empty());
        EXPECT_EQ(Output().size(), wentThrough ? 3u : 2u);
        EXPECT_EQ(std::filesystem::exists(dir_ + "/DEMO.zep"), wentThrough);
        struct stat st{};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}
