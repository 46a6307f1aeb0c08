// One loaded service driven as the program drives it: through LLPS, over the
// engine's test plug-ins and plug-ins written for the case.
#include "engine/llps.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using servicetest::TempFolder;

std::string fixture(const std::string& name)
{
    return std::string(QUORRA_FIXTURES) + "/engine/" + name;
}

std::vector<std::string> texts(const KPList<KPString>& list)
{
    // Copies the list into a vector of strings, so that a test can compare all of it, order
    // included, in one expectation.
    std::vector<std::string> out;
    for (KPIterator<KPString> it(list); it; ++it)
        out.push_back(it.current().c_str());
    return out;
}

std::string value(const LLPS& service, const char* name)
{
    // The buffer has the size the class itself names for values. Index 0 goes along with the name;
    // when a name is given it is the name that picks the parameter.
    char buffer[LLPS::VALUE_SIZE];
    service.GetParamValue(buffer, 0, name);
    return buffer;
}

// The full test plug-in, loaded and initialised.
class FullService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Load comes before Init, and the path given to Init is what the plug-in later reports as
        // loaded_from.
        service.Load(fixture("full.def").c_str());
        service.Init("/data/sort");
    }

    // Runs Lua code in the plug-in (its "Evaluate" export).
    void evaluate(const std::string& code) { service.RunExport(1, 0, code.c_str()); }

    // The value of a Lua expression in the plug-in, as text.
    std::string lua(const std::string& expression)
    {
        // Code run by the export returns only a number, so the value is sent out as the text of a
        // raised error and read from the failure. The engine puts its prefix before the text and a
        // blank behind it: "Error run export. 1 " gives "1". tostring lets nil and numbers through
        // as well.
        std::string text = raisedText([&] { evaluate("error(tostring(" + expression + "))"); });
        const std::string prefix = "Error run export. ";
        EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
        return text.substr(prefix.size(), text.size() - prefix.size() - 1);
    }

    // The test framework makes a new fixture for each test, so parameters set and functions
    // replaced in one test do not reach the next.
    LLPS service;
};

TEST_F(FullService, IdentityVersionsAndLists)
{
    EXPECT_STREQ(service.GetName().c_str(), "Test Service");
    EXPECT_STREQ(service.GetVersion().c_str(), "Test Service Version 1.2.3 (2026-01-31)");
    EXPECT_STREQ(service.GetCostFileVersion().c_str(), "Costfile Version 7 (2026-02-01)");
    EXPECT_STREQ(LLPS::GetEngineVersion().c_str(), "ZOzod Engine Version 4.0.5");
    EXPECT_NE(LLPS::GetSortVersion().length(), 0);
    EXPECT_EQ(lua("loaded_from"), "/data/sort");

    KPList<KPString> versions;
    // The entry already in the list shows whether the call adds to it or starts it afresh.
    versions.append("kept");
    service.GetFileVersions(versions);   // appends, the second version is nil
    EXPECT_EQ(texts(versions), (std::vector<std::string>{"kept", "file version 0", ""}));

    KPList<PSfld> fields;
    fields.append(PSfld{"stale", 1, 1});
    service.GetInputFields(fields);      // replaces
    ASSERT_EQ(fields.count(), 3);
    // An entry is name, length and flags, in that order, as in the stale one above. Name carries
    // flag 1 and Key flag 2.
    EXPECT_STREQ(fields[0].name, "Name");
    EXPECT_EQ(fields[0].flags, 1);
    EXPECT_STREQ(fields[2].name, "Key");
    EXPECT_EQ(fields[2].flags, 2);
    // The same list is used again for the outputs. It still holds the three inputs, so a count of
    // three afterwards means they were replaced.
    service.GetOutputFields(fields);
    ASSERT_EQ(fields.count(), 3);
    EXPECT_STREQ(fields[1].name, "Seen");
    EXPECT_EQ(fields[1].length, 3);

    EXPECT_EQ(service.GetNumReports(), 2);
    EXPECT_STREQ(service.GetReportName(1).c_str(), "Empty");
    EXPECT_STREQ(service.GetPDFName(0).c_str(), "Labels");
    EXPECT_STREQ(service.GetToolName(0).c_str(), "Split");
    // Evaluate being number 1 matters beyond this test: the fixture's evaluate runs its code by
    // that index.
    EXPECT_EQ(texts(service.GetExportNames()), (std::vector<std::string>{"CSV", "Evaluate"}));
    EXPECT_EQ(texts(service.GetExportOptions(0)), (std::vector<std::string>{"Comma", "Tab"}));
    // Export 0 with option 1 is CSV with Tab, and the plug-in's note of the run shows that the
    // file name and the option's text both arrived.
    EXPECT_EQ(service.RunExport(0, 1, "out.csv"), 0);
    EXPECT_EQ(lua("export_done"), "out.csv:Tab");
    EXPECT_STREQ(service.GetRunInfoName(0).c_str(), "Records");
    EXPECT_STREQ(service.GetRunInfoValue(0).c_str(), "0");
    EXPECT_STREQ(service.GetStatusField().c_str(), "Seen");
    EXPECT_TRUE(service.IsStatusOK("+++"));
    EXPECT_FALSE(service.IsStatusOK("+-+"));
    EXPECT_EQ(service.GetMaxItemWeight("Letter", "Mailsort"), 100);
}

TEST_F(FullService, ParametersAndTheirErrors)
{
    EXPECT_EQ(service.GetNumParameters(), 12);
    PSPARAM p;
    // Without a name the index alone picks the parameter; below, index 0 with the name "Percent"
    // gives Percent.
    service.GetParameter(p, 5);
    EXPECT_STREQ(p.name, "Customer ID (as supplied by ZEP Post)");
    service.GetParameter(p, 0, "Percent");
    EXPECT_STREQ(p.range, "1-99");

    // The parameter's own name goes on with words in brackets, as read just above, yet it is found
    // by the part before them.
    EXPECT_TRUE(service.HasParameter("Customer ID"));
    EXPECT_FALSE(service.HasParameter("No Such"));
    // The range is 1-99 with its upper end included: 99 passes and 100 does not.
    EXPECT_TRUE(service.IsParameterInRange("99", 0, "Percent"));
    EXPECT_FALSE(service.IsParameterInRange("100", 0, "Percent"));
    EXPECT_FALSE(service.IsParameterInRange("y", 9, nullptr));   // "Flag" by index

    service.SetParamValue("42", 0, "Percent");
    // Values are compared as text, so a blank at the end makes a different value.
    EXPECT_TRUE(service.IsParamValue("Percent", "42"));
    EXPECT_FALSE(service.IsParamValue("Percent", "42 "));
    EXPECT_EQ(raisedText([&] { service.SetParamValue("100", 0, "Percent"); }),
              "Error setting param \"Percent\" value. Percent is not in range. ");
    // Index 7 is Percent too. The prefix repeats the name the caller gave, which is empty here,
    // while the reason still names the parameter.
    EXPECT_EQ(raisedText([&] { service.SetParamValue("100", 7, nullptr); }),
              "Error setting param \"\" value. Percent is not in range. ");
    // Both refused settings must leave the earlier value in place.
    EXPECT_EQ(value(service, "Percent"), "42");

    EXPECT_STREQ(service.CheckForParameterErrors().c_str(), "");
    service.SetParamValue("N", 0, "Flag");
    // A parameter error found by the plug-in is returned as text and not raised, and an empty text
    // means there is none. The call fails only when the check itself fails.
    EXPECT_STREQ(service.CheckForParameterErrors().c_str(), "Flag is off");

    std::vector<KPString> disabled{"stale"};
    // The one entry must be Flag: the stale entry is dropped and not added to.
    service.GetDisabledParameters(disabled);
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_STREQ(disabled[0].c_str(), "Flag");
}

TEST_F(FullService, ReportsPdfsAndTools)
{
    EXPECT_STREQ(service.CreateReport("Summary", 0), "Records: 0");
    // Report 1 is called by index with no name and fails. The rfind with position 0 tests only how
    // the text begins, so the plug-in's own wording after the prefix is left open.
    EXPECT_EQ(raisedText([&] { service.CreateReport(nullptr, 1); }).rfind("Error creating report. ", 0),
              0u);
    // Replaces the plug-in's function, to show that an empty report counts as a failure and not as
    // a report without lines.
    evaluate("report_function[\"Summary\"] = function() return \"\" end");
    EXPECT_EQ(raisedText([&] { service.CreateReport("Summary", 0); }).rfind("Error creating report. ", 0),
              0u);

    EXPECT_TRUE(service.RunPDF("Labels", 0, "/tmp/l.pdf"));
    EXPECT_EQ(lua("pdf_file"), "/tmp/l.pdf");
    // Zero and a negative answer of the plug-in are both failures.
    for (const char* answer : {"0", "-2"}) {
        evaluate(std::string("pdf_function[\"Labels\"] = function(f) return ") + answer + " end");
        EXPECT_EQ(raisedText([&] { service.RunPDF("Labels", 0, "/tmp/l.pdf"); })
                      .rfind("Error running pdf. ", 0),
                  0u)
            << answer;
    }

    // With no name the tool is found by index 0, and the plug-in gets nil as its key.
    EXPECT_TRUE(service.RunTool(nullptr, 0));
    EXPECT_EQ(lua("tool_key"), "nil");
}

TEST_F(FullService, InitAgainRunsThePluginsInit)
{
    EXPECT_EQ(lua("init_count"), "1");
    service.ReInit();
    // The count reaches 2 because ReInit runs the function in the same plug-in state; in a freshly
    // loaded one it would be 1 again.
    EXPECT_EQ(lua("init_count"), "2");
    EXPECT_EQ(lua("init_path"), fixture("full.def"));
}

TEST_F(FullService, SortCancelledIsAResultAndOtherFailuresThrow)
{
    // The parameter tells the test plug-in how its sort is to end. A cancelled sort comes back as
    // a return code the caller must check, while an error is raised.
    service.SetParamValue("cancel", 0, "Sort Result");
    EXPECT_EQ(service.Sort(), PS_ERR_CANCELLED);
    service.SetParamValue("error", 0, "Sort Result");
    EXPECT_EQ(raisedText([&] { service.Sort(); }).rfind("Error return from ps_sort - ", 0), 0u);
}

// A whole run's exchange: every record goes in with its CRC-32 as the user
// value and comes back sorted with the same value, as the run's check expects.
TEST_F(FullService, RecordExchangeCarriesEachRecordsCrc)
{
    const long n = 10000;
    std::map<long, uint32_t> crcOf;
    for (long r = 0; r < n; ++r) {
        char key[8];
        // 7919 shares no factor with 10000, so the keys are 0 to 9999 once each in mixed order:
        // record 1 gets 07919 and record 2 gets 05838. Five digits with leading zeros make the
        // order as text the order by number.
        std::snprintf(key, sizeof key, "%05ld", (r * 7919) % n);
        std::string name = "Name " + std::to_string(r);
        std::string record = name + ";PC1;" + key;
        uint32_t crc = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(record.data()), static_cast<uInt>(record.size())));
        // Kept by record number, since the records come back in another order than they went in.
        crcOf[r] = crc;
        service.SetInputField(r, crc, 0, name.c_str());
        service.SetInputField(r, crc, 1, "PC1");
        service.SetInputField(r, crc, 2, key);
        // Field -1 sets nothing; it ends the record and hands it to the plug-in. Without it the
        // fields set above would not be sent as a record.
        service.SetInputField(r, crc, -1, nullptr);
    }
    ASSERT_EQ(service.Sort(), 0);

    long record = -1;
    uint32_t user = 0;
    KPString text;
    std::string lastKey;
    std::set<long> seen;
    bool first = true;
    // Asking for field 0 moves to the next sorted record and fills in its number and user value.
    // The other fields are then read from that same record.
    while (service.GetSortedField(record, user, text, 0, first)) {
        // Only the first call of a pass may have this true, as it starts the pass from the
        // beginning.
        first = false;
        ASSERT_EQ(user, crcOf.at(record)) << "record " << record;
        // Strictly greater is right because no two keys are equal, and the empty starting text
        // lets the first one through.
        EXPECT_GT(std::string(text.c_str()), lastKey);
        lastKey = text.c_str();
        for (int field = 1; field < 3; ++field) {
            uint32_t again = 0;
            // The user value is read into a second variable here, to show that every field of a
            // record gives the same one.
            ASSERT_TRUE(service.GetSortedField(record, again, text, field, false));
            EXPECT_EQ(again, user);
        }
        EXPECT_STREQ(text.c_str(), std::string(30, 'z').substr(0, 9).c_str())
            << "the last output is cut to its length (0) plus 9";
        // The insertion fails for a record returned twice. Together with the count after the loop,
        // this proves that each record came back exactly once.
        EXPECT_TRUE(seen.insert(record).second);
    }
    EXPECT_EQ(static_cast<long>(seen.size()), n);
    // Past the end the pass stays ended.
    EXPECT_FALSE(service.GetSortedField(record, user, text, 0, false));
}

// A record handed on at once reaches the plug-in as it does field by field,
// its user value with it; a sorted record's fields taken at once are the
// ones taken one by one, pass for pass. A field the engine does not have
// fails with the engine's words either way.
TEST_F(FullService, RecordsAtOnceAreTheFieldsOneByOne)
{
    for (long r = 0; r < 50; ++r) {
        // 17 and 50 share no factor, so the 50 keys differ. They have no leading zeros, but the
        // order does not matter here: both passes only have to agree.
        std::string key = std::to_string((r * 17) % 50);
        std::string name = "Name " + key;
        const char* values[] = {name.c_str(), "PC1", key.c_str()};
        uint32_t user = static_cast<uint32_t>(r * 3);
        // Even records go in whole and odd ones field by field, so both ways are mixed in one sort
        // and must give the same kind of result.
        if (r % 2 == 0) {
            service.AddRecord(r, user, values, 3);
            continue;
        }
        for (int field = 0; field < 3; ++field)
            service.SetInputField(r, user, field, values[field]);
        service.SetInputField(r, user, -1, nullptr);
    }
    const char* four[] = {"a", "b", "c", "d"};
    // Fields count from 0, so the fourth value is field number 3. The refused record must leave
    // nothing behind, as the passes below expect 50 rows and not 51.
    EXPECT_EQ(raisedText([&] { service.AddRecord(99, 0, four, 4); }),
              "Field is out of bounds, maximum fields 3, field number 3 ");
    ASSERT_EQ(service.Sort(), 0);
    using Row = std::vector<std::string>;
    std::vector<Row> byField, atOnce;
    long record = 0;
    uint32_t user = 0;
    KPString text;
    // The row is record, user value and then the three outputs, so row[2] is output 0 and row[3]
    // is output 1, Seen.
    for (bool first = true; service.GetSortedField(record, user, text, 0, first); first = false) {
        Row row = {std::to_string(record), std::to_string(user), text.c_str()};
        for (int field = 1; field < 3; ++field) {
            ASSERT_TRUE(service.GetSortedField(record, user, text, field, false));
            row.push_back(text.c_str());
        }
        // The record number leads back to what was sent: record 3 went in with user value 9 and
        // key 51 % 50 = 1.
        EXPECT_EQ(row[1], std::to_string(record * 3));
        // Seen holds a plus for each of the three input fields, for records sent either way.
        EXPECT_EQ(row[3], "+++") << "every field reached the plug-in";
        EXPECT_EQ(row[2], std::to_string((record * 17) % 50));
        byField.push_back(row);
    }
    const char* values[3];
    size_t lengths[3];
    // Starting with first true again reads the same sorted records a second time, without another
    // sort.
    for (bool first = true; service.GetSortedValues(record, user, first, 3, values, lengths); first = false) {
        Row row = {std::to_string(record), std::to_string(user)};
        for (int field = 0; field < 3; ++field) {
            EXPECT_EQ(std::strlen(values[field]), lengths[field]);
            // The text is copied into the row before the next call is made, so the comparison
            // after the loop does not depend on how long the returned pointers stay good.
            row.push_back(values[field]);
        }
        atOnce.push_back(row);
    }
    EXPECT_EQ(byField.size(), 50u);
    EXPECT_EQ(atOnce, byField);
    const char* more[4];
    size_t moreLengths[4];
    // The service has three outputs, 0 to 2, so asking for four values fails at number 3, in the
    // words used for a single field.
    EXPECT_EQ(raisedText([&] { service.GetSortedValues(record, user, true, 4, more, moreLengths); }),
              "Field number <3> is out of range ");
}

TEST_F(FullService, InputFieldOutOfBoundsThrowsTheEngineText)
{
    // 3 is the first number past the three fields, the nearest one that must fail. Input and
    // output fields have different wording.
    EXPECT_EQ(raisedText([&] { service.SetInputField(1, 0, 3, "x"); }),
              "Field is out of bounds, maximum fields 3, field number 3 ");
    long record;
    uint32_t user;
    KPString text;
    EXPECT_EQ(raisedText([&] { service.GetSortedField(record, user, text, 3, true); }),
              "Field number <3> is out of range ");
}

// Each failing answer of the plug-in, through LLPS: the operation's prefix
// and the engine's text, line feeds folded to blanks.
TEST(LLPSFailures, PrefixAndEngineText)
{
    LLPS s;
    s.Load(fixture("faults.def").c_str());
    s.Init("");
    // This parameter chooses how the plug-in's functions answer from here on. It is set after Load
    // and Init, which have to succeed first.
    s.SetParamValue("error", 0, "fault");

    PSPARAM p;
    PSfld f;
    KPString name;
    char buffer[LLPS::VALUE_SIZE];
    long record;
    uint32_t user;
    // The calls are stored and run one by one in the loop below, all on the same service and the
    // same local variables. Sending a record and reading a sorted one are worded differently from
    // the rest: their texts start with "Faults: " and end without the blank that most of the
    // others have.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    } const cases[] = {
        {"GetParameter", [&] { s.GetParameter(p, 4); },
         "Error parameter. Error return from ps_get_parameter (4) "},
        {"GetParamValue", [&] { s.GetParamValue(buffer, 2); },
         "Error param value. Error getting value for 2 "},
        {"HasParameter", [&] { s.HasParameter("Depth"); },
         "Error in LLPS::HasParameter. fault raised "},
        {"IsParameterInRange", [&] { s.IsParameterInRange("1", 0, "Depth"); },
         "Error is parameter in range. fault raised "},
        {"GetNumDisabledParameters", [&] { s.GetNumDisabledParameters(); },
         "Error disable parameter. Error return from get_disabled_parameter_count "},
        {"GetDisabledParameter", [&] { s.GetDisabledParameter(3, name); },
         "Error disabled parameter. Error return from ps_get_disabled_parameter (3) "},
        {"CheckForParameterErrors", [&] { s.CheckForParameterErrors(); },
         "Error checking parameters. Error return from ps_checkforparametererrors: fault raised"},
        {"GetInputField", [&] { s.GetInputField(f, 0); },
         "Error input field. Error return from ps_get_input "},
        {"GetOutputField", [&] { s.GetOutputField(f, 0); },
         "Error output field. Error return from ps_get_output "},
        {"SendRecord", [&] { s.SetInputField(1, 0, -1, nullptr); },
         "Faults: ps_add_record failed on input record 1: fault raised"},
        {"Sort", [&] { s.Sort(); }, "Error return from ps_sort - fault raised "},
        {"GetSortedField", [&] { s.GetSortedField(record, user, name, 0, true); },
         "Faults: ps_get_record failed on sorted record 1: fault raised"},
        {"GetStatusField", [&] { s.GetStatusField(); }, "Error getting status field. fault raised "},
        {"IsStatusOK", [&] { s.IsStatusOK("x"); }, "Error getting status. fault raised "},
        {"GetReportName", [&] { s.GetReportName(0); },
         "Error getting report. Error return from ps_get_report "},
        {"CreateReport", [&] { s.CreateReport("R", 0); }, "Error creating report. fault raised "},
        {"RunPDF", [&] { s.RunPDF("P", 0, "f.pdf"); }, "Error running pdf. !fault raised "},
        {"GetToolName", [&] { s.GetToolName(0); }, "Error tools. Error return from ps_get_tool "},
        {"RunTool", [&] { s.RunTool("T", 0); }, "Error running tool. fault raised "},
        {"GetExportName", [&] { s.GetExportName(0); },
         "Error tools. Error return from ps_get_export "},
        {"GetExportOptions", [&] { s.GetExportOptions(0); },
         "Error export option count. Error return from ps_get_export_option_count "},
        {"RunExport", [&] { s.RunExport(0, 0, "f"); }, "Error run export. fault raised "},
        {"GetRunInfoName", [&] { s.GetRunInfoName(0); },
         "Error RunningInfo. Error return from ps_get_runinfo_name "},
        {"GetRunInfoValue", [&] { s.GetRunInfoValue(0); },
         "Error RunningInfo. Error return from ps_get_runinfo_value "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raisedText(c.call), c.text) << c.what;

    // A tool that answers a failure without raising one: its own reason
    // follows, not an earlier call's text.
    s.SetParamValue("refuse", 0, "fault");
    // The call before this one failed with "fault raised", so that text would show up here if the
    // old reason were kept.
    EXPECT_EQ(raisedText([&] { s.RunTool("T", 0); }), "Error running tool. the split program ended with status 3");
}

// Answers of nil: a name query that has no failure case gives an empty name;
// a PDF or a parameter check without an answer is a failure.
TEST(LLPSFailures, NilAnswers)
{
    LLPS s;
    s.Load(fixture("faults.def").c_str());
    s.Init("");
    s.SetParamValue("nil", 0, "fault");
    EXPECT_STREQ(s.GetPDFName(0).c_str(), "");
    // Only the beginning is compared, as the point is that a missing answer counts as a failure at
    // all.
    EXPECT_EQ(raisedText([&] { s.RunPDF("P", 0, "f.pdf"); }).rfind("Error running pdf. ", 0), 0u);
    EXPECT_EQ(raisedText([&] { s.CheckForParameterErrors(); }),
              "Error checking parameters. Nil returned from ps_checkforparametererrors ");
    EXPECT_EQ(raisedText([&] { s.GetExportOptions(0); }),
              "Error export option count. Nil return from ps_get_export_option_count ");
    long record = 0;
    uint32_t user = 0;
    KPString text;
    // A nil record number is the regular end of the sorted records, so the call answers false and
    // does not raise.
    EXPECT_FALSE(s.GetSortedField(record, user, text, 0, true)) << "nil record number ends the pass";
}

// Gives each test a folder of its own, in which it writes the plug-ins it needs.
class LLPSPlugins : public TempFolder {};

TEST_F(LLPSPlugins, LoadAndInitFailures)
{
    std::string missing = root + "/none.def";
    // The text names the path twice, once from the loading step and once from the read, and ends
    // with the system's reason.
    EXPECT_EQ(raisedText([&] { LLPS().Load(missing.c_str()); }),
              "Error loading " + missing + " Cannot read the plug-in file '" + missing + "': No such file or directory");
    std::string minimal = fixture("minimal.def");
    // The file can be read but is refused all the same: a plug-in has to declare at least one
    // output field.
    EXPECT_EQ(raisedText([&] { LLPS().Load(minimal.c_str()); }),
              "Error loading " + minimal + " The plug-in declares no output fields.");

    // The plug-in is complete except that its ps_init raises, so Load succeeds and the failure
    // belongs to Init. The line feed in its message must arrive as a blank: "no data here".
    std::string failing = plugin(root + "/init.def", "Init Fails", "ps_add_output(\"Out\", 4)\n",
                                 "function ps_init(path) error(\"no data\\nhere\") end\n");
    LLPS s;
    s.Load(failing.c_str());
    EXPECT_EQ(raisedText([&] { s.Init(root.c_str()); }),
              "Error initialising. Failed to initialise '" + failing + "': no data here");
    // The failed Init leaves the service loaded, so ReInit runs the function again and fails in
    // the same way.
    EXPECT_EQ(raisedText([&] { s.ReInit(); }).rfind("Error initialising. Failed to initialise", 0),
              0u);
}

// Only a kept handle reaches the plug-in's ps_term: every other end of an
// engine (a second Load, Unload, the destructor) clears it first.
TEST_F(LLPSPlugins, LookupHandleIsClearedBeforeTermUnlessKept)
{
    // Both plug-ins write a line here from ps_term with the handle they see at that moment, so the
    // log tells how each engine ended and in what order.
    std::string log = root + "/term.log";
    std::string a = plugin(root + "/a.def", "A");
    std::string b = plugin(root + "/b.def", "B");
    // Just a recognisable number: the test passes it along and compares it, and the plug-in prints
    // it.
    RVDB_Handle* fake = reinterpret_cast<RVDB_Handle*>(0x1234);
    {
        LLPS s;
        s.Load(a.c_str());
        s.SetParamValue(log.c_str(), 0, "Term Log");
        s.SetLookupHandle(fake);
        // Loading B ends A's engine first, which gives the log's first line, with the handle
        // cleared. Log and handle are then set anew for B.
        s.Load(b.c_str());
        s.SetParamValue(log.c_str(), 0, "Term Log");
        s.SetLookupHandle(fake);
        EXPECT_EQ(s.GetLookupHandle(), fake);
        // True keeps the handle, so B's line is the one that shows 0x1234.
        s.Unload(true);
        EXPECT_FALSE(s.IsLoaded());
        s.Unload(true);   // nothing left to end
        s.Load(a.c_str());
        s.SetParamValue(log.c_str(), 0, "Term Log");
        // The closing brace destroys the service with this handle still set, and the destructor
        // must clear it before A's second line is written.
        s.SetLookupHandle(fake);
    }
    // Three ends, three lines: the second Unload found nothing loaded and so added none.
    EXPECT_EQ(readFile(log), "A userdata(0): (nil)\r\nB userdata(0): 0x1234\r\nA userdata(0): (nil)\r\n");
}

TEST_F(LLPSPlugins, DefaultsAndCostsReset)
{
    // The parameters differ in table and flags. Kept has 4 and Rate has 5, which includes 4, while
    // Plain and Other have no flags. Their defaults are a, k, r and o.
    std::string path = plugin(root + "/p.def", "Params",
                              "ps_add_paramtable(\"General\", \"grid\", 0)\n"
                              "ps_add_paramtable(\"Postal Costs and Discounts\", \"grid\", 0)\n"
                              "ps_add_paramtable(\"Costs And More\", \"grid\", 0)\n"
                              "ps_add_parameter(\"Plain\", \"General\", \"string\", \"a\", \"\")\n"
                              "ps_add_parameter(\"Kept\", \"General\", \"string\", \"k\", \"\", \"\", 4)\n"
                              "ps_add_parameter(\"Rate\", \"Postal Costs and Discounts\", \"string\", "
                              "\"r\", \"\", \"\", 5)\n"
                              "ps_add_parameter(\"Other\", \"Costs And More\", \"string\", \"o\", \"\")\n"
                              "ps_add_output(\"Out\", 4)\n");
    LLPS s;
    s.Load(path.c_str());
    s.Init("");
    const char* names[] = {"Plain", "Kept", "Rate", "Other"};
    // Joins the four values in the order of the names, so one comparison shows which were reset
    // and which still hold the changed "z".
    auto values = [&] {
        std::string all;
        for (const char* n : names)
            all += value(s, n) + ",";
        return all;
    };
    auto change = [&] {
        for (const char* n : names)
            s.SetParamValue("z", 0, n);
    };

    change();
    s.ResetCosts();   // only the table named with "Costs and", whatever its flags
    // Other stays changed because its table says "Costs And", and the match depends on the small
    // letter. Rate goes back to r although it carries the keep-value flag.
    EXPECT_EQ(values(), "z,z,r,z,");
    // Sets all four to "z" again; otherwise the r left by the costs reset could be taken for one
    // restored by the next call.
    change();
    s.SetDefaults(false);   // keep-value parameters (4) stay
    // Plain and Other return to their defaults, while Kept and Rate stay at "z", Rate because its
    // 5 contains the 4.
    EXPECT_EQ(values(), "a,z,z,o,");
    // True resets the keep-value parameters as well, so all four defaults are back.
    s.SetDefaults(true);
    EXPECT_EQ(values(), "a,k,r,o,");
}

// Optional parts of the plug-in contract and the user value of a service
// that takes no input fields.
TEST_F(LLPSPlugins, ServiceWithoutInputsOrDisabledParameters)
{
    std::string path = plugin(root + "/p.def", "Bare");
    LLPS s;
    s.Load(path.c_str());
    s.Init("");
    // A plug-in without the functions for disabled parameters counts as having none; only one
    // whose function fails raises an error.
    EXPECT_EQ(s.GetNumDisabledParameters(), 0);
    std::vector<KPString> disabled{"stale"};
    s.GetDisabledParameters(disabled);
    // The list is emptied even though there is nothing to put into it.
    EXPECT_TRUE(disabled.empty());

    // With no input fields, the closing call alone makes a record. The user values have their top
    // bit set, so one passed through a signed 32-bit number would be likely to come back changed.
    for (long r = 0; r < 50; ++r)
        s.SetInputField(r, 0x80000000u + static_cast<uint32_t>(r) * 3u, -1, nullptr);
    ASSERT_EQ(s.Sort(), 0);
    long record = -1;
    uint32_t user = 0;
    KPString text;
    long count = 0;
    for (bool first = true; s.GetSortedField(record, user, text, 0, first); first = false) {
        // The record number leads back to the value sent with it: record 2 must return 0x80000006.
        EXPECT_EQ(user, 0x80000000u + static_cast<uint32_t>(record) * 3u);
        ++count;
    }
    // Without the count, a pass that ended at once would go unnoticed, since the loop would have
    // compared nothing.
    EXPECT_EQ(count, 50);
}

} // namespace
