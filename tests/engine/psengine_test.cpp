// The sort service engine driven as the host drives it: through its
// operation table, with test plug-ins from the fixtures. Every call checks
// that the interpreter's stack is back at its height on entry.
#include "engine/psinternal.h"
#include "tests/engine/psengine_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Views the table as a plain row of function addresses and compares it slot by slot with a list
// written out by hand. An operation added to, removed from or moved within PS_OPERATIONS needs the
// same edit in expected, at the same position.
TEST(PsEngine, TableHoldsEveryOperationInOrder)
{
    // The host reaches the engine only by position in the table: two entries
    // of the same type swapped would still compile.
#define F(name) reinterpret_cast<const void *>(&name)
    // Function addresses of differing types are cast to one pointer type so that a single loop can
    // compare them. The list has 64 entries; the loop index named in a failure is the position
    // counted from 0, so PS_Create is entry 0 and PS_IsSscMappingAvailable entry 63.
    const void *const expected[] = {
        F(PS_Create), F(PS_Load), F(PS_Init),
        F(PS_InitDataDir), F(PS_SetDataDir), F(PS_GetDataDir),
        F(PS_GetEngineVersion), F(PS_GetSortVersion), F(PS_Term),
        F(PS_Destroy), F(PS_GetError), F(PS_GetCostVersion),
        F(PS_GetCostDate), F(PS_GetFileVersion), F(PS_GetNumFileVersions),
        F(PS_GetName), F(PS_GetNameVersion), F(PS_GetNumParamTables),
        F(PS_GetParamTable), F(PS_GetNumParameters), F(PS_GetParameter),
        F(PS_GetParamValue), F(PS_SetParamValue), F(PS_HasParameter),
        F(PS_IsParameterInRange), F(PS_GetNumInputs), F(PS_GetInput),
        F(PS_GetNumOutputs), F(PS_GetOutput), F(PS_GetNumReports),
        F(PS_GetReport), F(PS_Report), F(PS_AddRecord),
        F(PS_SetField), F(PS_Sort), F(PS_GetRecord),
        F(PS_GetField), F(PS_Pdf), F(PS_GetPdf),
        F(PS_GetNumPdfs), F(PS_Tool), F(PS_GetTool),
        F(PS_GetNumTools), F(PS_GetNumExports), F(PS_GetExport),
        F(PS_GetExportOptionCount), F(PS_GetExportOption), F(PS_RunExport),
        F(PS_GetNumRunInfo), F(PS_GetRunInfoName), F(PS_GetRunInfoValue),
        F(PS_GetCosts), F(PS_GetStatusField), F(PS_GetStatusOk),
        F(PS_GetLookupHandle), F(PS_SetLookupHandle), F(PS_GetNumDisabledParameters),
        F(PS_GetDisabledParameter), F(PS_SetUserData), F(PS_GetUserData),
        F(PS_SetCallback), F(PS_CheckForParameterErrors), F(PS_GetMaxItemWeight),
        F(PS_IsSscMappingAvailable),
    };
#undef F
    // This must stop the test, not just record a failure: the copy below takes as many bytes as
    // expected has, and from a smaller table it would read past the end. Equal sizes also mean
    // that no slot is left uncompared.
    ASSERT_EQ(sizeof(PS_OPERATIONS), sizeof expected);
    const void *entries[sizeof expected / sizeof expected[0]];
    // Copying the bytes avoids reading the members through a pointer of another type, which the
    // language's aliasing rules do not allow.
    std::memcpy(entries, &ops, sizeof entries);
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
        EXPECT_EQ(entries[i], expected[i]) << "entry " << i;

    // The two version calls take just a buffer and no engine, so they go straight through ops and
    // not through an Engine object, whose call operator passes its engine as the first argument.
    char buffer[PS_TEXT_SIZE];
    ops.PS_GetEngineVersion(buffer);
    EXPECT_STREQ(buffer, "ZOzod Engine Version 4.0.5");
    ops.PS_GetSortVersion(buffer);
    EXPECT_STREQ(buffer, "TWKSort Version: 6.2.6");
}

struct LoadCase {
    const char *file;
    // True when PS_Load itself must fail. False when the load must succeed and the following
    // PS_Init gives the error, which tells the two stages apart although both return -1.
    bool fails_at_load;
    const char *text; // %s stands for the plug-in path
};

// Each row gets its own engine, so no message or half-loaded plug-in from one row can colour the
// next. The full error text is compared, not a part of it, including whether it ends without a
// newline.
TEST(PsEngine, LoadAndInitFailures)
{
    const LoadCase cases[] = {
        // What the interpreter says: what it expected on which line, or the
        // error raised; a file that is not there says so.
        {"does_not_exist.def", true, "Cannot read the plug-in file '%s': No such file or directory"},
        {"syntax_error.def", true, "`end' expected;\n  last token read: `=' at line 13 in file `%s'"},
        {"top_level_error.def", true, "raised at the top level"},
        {"missing_functions.def", true, "Missing function (ps_sort)"},
        {"init_error.def", false, "Failed to initialise '%s': cannot read the sort data"},
        {"schema_decimal.def", false,
         "Failed to initialise '%s': The plugin schema is not compatible"},
        {"schema_missing.def", false,
         "Failed to initialise '%s': The plugin schema is not compatible"},
        {"missing_global.def", false, "Failed to initialise '%s': missing global (ps_date)"},
        {"missing_table.def", false,
         "Failed to initialise '%s': missing table (parameters_range)"},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = fixture(c.file);
        std::string expected = c.text;
        // Puts the real path in place of the two characters of the first %s. A row without the
        // placeholder, such as "Missing function (ps_sort)", is compared as it stands.
        size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, path);

        Engine e;
        ASSERT_NE(e.ps, nullptr);
        int rc = e(ops.PS_Load, path.c_str());
        if (!c.fails_at_load) {
            // A load that fails here would otherwise be taken for the expected init failure. Like
            // the other ASSERT macros it returns from the whole test, so the rows after it are not
            // run.
            ASSERT_EQ(rc, 0) << e.error();
            rc = e(ops.PS_Init);
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(e.error(), expected);
    }
}

// Plug-ins that leave out or vary part of what the failing fixtures get wrong, and must still
// initialise.
TEST(PsEngine, AcceptedVariants)
{
    {
        Engine e;
        ASSERT_TRUE(e.open("schema_number.def"));
        EXPECT_EQ(ops.PS_GetError(e.ps), nullptr); // cleared by a successful init
    }
    {
        // No input_count or output_count: no slots, so every field is out of bounds.
        Engine e;
        ASSERT_TRUE(e.open("no_registries.def"));
        EXPECT_EQ(e(ops.PS_GetNumInputs), 0);
        EXPECT_EQ(e.ps->input_count, 0);
        // With no slots even field 0 is refused with -4, since the valid indexes run from 0 to the
        // count less one.
        EXPECT_EQ(e(ops.PS_SetField, 1L, 0, "x"), -4);
        EXPECT_EQ(e.error(), "Field is out of bounds, maximum fields 0, field number 0\n");
        // Index -1 is no field but the mark that ends a record. It skips the bounds check that has
        // just refused field 0, so a plug-in without inputs can still be given records.
        EXPECT_EQ(e(ops.PS_SetField, 1L, -1, nullptr), 0);
    }
}

TEST(PsEngine, TooLongPathIsRefusedNotCut)
{
    Engine e;
    // The path comes to 5 + 600 + 4 = 609 characters, above the limit of 511 named in the message.
    std::string path = "/tmp/" + std::string(600, 'p') + ".def";
    EXPECT_EQ(e(ops.PS_Load, path.c_str()), -1);
    EXPECT_NE(e.error().find("longer than 511"), std::string::npos) << e.error();
    // The stored path must still be empty after the refusal: a shortened path could name some
    // other file.
    EXPECT_EQ(e.ps->path[0], '\0');
}

// When the plug-in's own termination raises an error, PS_Term returns -10 with the plug-in's text
// unchanged and leaves the output buffers allocated. Freeing them is then left to PS_Destroy.
TEST(PsEngine, TermFailureKeepsBuffersUntilDestroy)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    // The test steers the plug-in through an ordinary parameter. A name that was never declared is
    // accepted as a parameter too, as SettingValues shows with "Brand New".
    ASSERT_EQ(e.set("Term Result", "error"), 0);
    EXPECT_EQ(e(ops.PS_Term), -10);
    EXPECT_EQ(e.error(), "cannot close the sort data");
    EXPECT_NE(e.ps->outputs, nullptr);
    // The destructor's PS_Destroy frees the buffers; the leak checker of the
    // sanitizer build sees it.
}

// Initialises twice with no PS_Term in between, then terminates. The second init has to set up the
// field counts and buffers again over the existing ones, and the destructor's PS_Destroy then has
// to cope with an engine already terminated.
TEST(PsEngine, TermAndReinit)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    EXPECT_EQ(e.value("init_path"), fixture("full.def"));
    EXPECT_EQ(e.value("loaded_from"), "/data/sort");
    ASSERT_EQ(e(ops.PS_Init), 0);
    // The count is 2 because open() has already initialised once through PS_InitDataDir and
    // PS_Init has now done so again.
    EXPECT_EQ(e.value("init_count"), "2");
    EXPECT_EQ(e.ps->input_count, 3);
    EXPECT_EQ(e.ps->output_count, 3);
    // An output buffer is the declared length plus 10 bytes. Here 5 + 10 gives 15, of which one
    // byte is for the terminating zero, so at most 14 characters fit.
    EXPECT_EQ(e.ps->output_sizes[0], 15);
    EXPECT_EQ(e.ps->output_sizes[2], 10); // declared length 0
    EXPECT_EQ(e(ops.PS_Term), 0);
    EXPECT_EQ(e.ps->outputs, nullptr);
    EXPECT_EQ(e.ps->inputs, nullptr);
}

// Follows the one current engine kept by the process: PS_SetCallback makes its engine current,
// PS_Create clears it, and PS_Destroy clears it when the engine destroyed is the current one. Raw
// PSDEF pointers are used instead of Engine because the order of destruction is what matters here.
TEST(PsEngine, CurrentEngineFollowsCallbackCreateAndDestroy)
{
    // A lambda that captures nothing converts to the plain function pointer the callback parameter
    // takes.
    auto callback = [](void *, int, long, const char *) { return 0; };
    PSDEF *a = ops.PS_Create();
    ops.PS_SetCallback(a, nullptr, callback);
    EXPECT_EQ(PS_GetCurrentEngine(), a);
    PSDEF *b = ops.PS_Create();
    EXPECT_EQ(PS_GetCurrentEngine(), nullptr);
    ops.PS_SetCallback(b, nullptr, callback);
    // The current engine is b by now, so destroying a must leave it alone. Clearing it without
    // comparing would lose b's registration.
    ops.PS_Destroy(a);
    EXPECT_EQ(PS_GetCurrentEngine(), b);
    ops.PS_Destroy(b);
    EXPECT_EQ(PS_GetCurrentEngine(), nullptr);
    // Both calls accept a null engine: the first gives no text, the second reports success.
    EXPECT_EQ(ops.PS_GetError(nullptr), nullptr);
    EXPECT_EQ(ops.PS_Destroy(nullptr), 0);
}

// Checks that the functions the engine provides to plug-ins exist as Lua globals, and that the
// lookup handle set by the host is handed back unchanged.
TEST(PsEngine, BuiltinsAndLookupHandleAreRegistered)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    for (const char *name : {"file_sort", "write_pdf", "split_string", "get_barcode",
                             "encode_mailmark_4state_L", "db_open", "db_call", "db_close",
                             "sort_call_back"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(e.value(std::string("type(") + name + ")"), "function");
    }
    EXPECT_EQ(e.value("type(rvdb)"), "userdata");
    EXPECT_EQ(e(ops.PS_GetLookupHandle), nullptr);
    // The address of a local serves as a recognisable handle value; the test compares it and does
    // not use it as a real handle.
    int token = 0;
    RVDB_Handle *handle = reinterpret_cast<RVDB_Handle *>(&token);
    e(ops.PS_SetLookupHandle, handle);
    EXPECT_EQ(e(ops.PS_GetLookupHandle), handle);
    // Besides testing the reset, this drops the address of token, which goes out of scope before e
    // is destroyed because it was declared later.
    e(ops.PS_SetLookupHandle, static_cast<RVDB_Handle *>(nullptr));
    EXPECT_EQ(e(ops.PS_GetLookupHandle), nullptr);
}

// Reads global variables and calls helper functions of the support script through value(), which
// makes the plug-in raise the result as an error and takes it from the error text.
TEST(PsSupportScript, GlobalsAfterLoad)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    // The three values are joined with bars so that one comparison covers them: an empty output
    // directory, then 0, then 1.
    EXPECT_EQ(e.value("ps_outdir .. '|' .. ps_autorun_tool .. '|' .. ps_mailmark_item_id_special"),
              "|0|1");
    EXPECT_EQ(e.value("ps_get_version()"), "Test Service 1.2.3");
    // Two layers of escaping apply: the C++ literal yields a/b\\c.def in the Lua source, which Lua
    // reads as a/b\c.def. The result runs up to and including the last separator, and either slash
    // counts as one.
    EXPECT_EQ(e.value("ps_dir('a/b\\\\c.def')"), "a/b\\");
    EXPECT_EQ(e.value("ps_dir('c.def')"), "");
    EXPECT_EQ(e.value("get_dir_sep()"), "/");
    // A file that exists gives 1 and a missing one nil, the script's way of saying true and false.
    EXPECT_EQ(e.value("file_exists('" + fixture("full.def") + "')"), "1");
    EXPECT_EQ(e.value("file_exists('/nonexistent/x')"), "nil");
    // The normalised name loses the bracketed note and the blank before it. This is the reason a
    // parameter can be reached with or without such a note.
    EXPECT_EQ(e.value("ps_normalise_name('Mailing House ID (as supplied by ZEP Post)')"),
              "Mailing House ID");
}

struct RangeCase {
    const char *param;
    const char *value;
    int expected;
};

// Tries values against the ranges declared in the plug-in, without setting anything. The result is
// 0 for in range, -14 for out of range, and -2 when the question itself cannot be answered.
TEST(PsSupportScript, RangeGrammar)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    // Number ranges include both ends: 1 and 99 pass while 100 fails. Fractions such as 5.5 pass,
    // but an empty text or a leading blank does not. Listed values must match exactly, including
    // case. A range beginning with @ is a pattern: "@^[A-Z]" on Customer ID accepts AB and refuses
    // 1B.
    const RangeCase cases[] = {
        {"Percent", "1", 0},    {"Percent", "99", 0},    {"Percent", "100", -14},
        {"Percent", "-5", -14}, {"Percent", "", -14},    {"Percent", " 5", -14},
        {"Percent", "5.5", 0},  {"Flag", "Y", 0},        {"Flag", "y", -14},
        {"Flag", "YN", -14},    {"Anything", "", 0},     {"Anything", "what ever", 0},
        {"Single", "5", -14},   {"Customer ID", "AB", 0}, {"Customer ID", "1B", -14},
        {"Product Type", "Packets", 0}, {"Product Type", "Large Letters", 0},
        {"Product Type", "", -14},
        // The customer's postcode is checked as a postcode, blanks ignored.
        {"Customer Postcode", "ab1 2cd", 0}, {"Customer Postcode", "AB12CD", 0},
        {"Customer Postcode", "   ", 0},     {"Customer Postcode", "12345", -14},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " = '" + c.value + "'");
        EXPECT_EQ(e(ops.PS_IsParameterInRange, c.value, 0, c.param), c.expected);
    }
    // The fresh init clears the error text, as AcceptedVariants shows, so that the null check
    // below really speaks of the out-of-range call that follows.
    ASSERT_EQ(e(ops.PS_Init), 0);
    EXPECT_EQ(e(ops.PS_IsParameterInRange, "y", 0, "Flag"), -14);
    EXPECT_EQ(ops.PS_GetError(e.ps), nullptr); // out of range is no error
    EXPECT_EQ(e(ops.PS_IsParameterInRange, "1", 0, "Nope"), -2);
    EXPECT_EQ(e.error(), "Parameter 'Nope' does not exist\n");
    // The name "Flag" exists, so it is the missing value that gives -2 here and not -14.
    EXPECT_EQ(e(ops.PS_IsParameterInRange, static_cast<const char *>(nullptr), 0, "Flag"), -2);
    EXPECT_EQ(e.error(), "No value given for Flag.\n");
}

// A set passes several checks in turn: a value must be given, it must be a number where the type
// asks for one, and it must lie in range. Each refusal has its own text, and the value held before
// stays in place.
TEST(PsSupportScript, SettingValues)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    EXPECT_EQ(e.set("Percent", "42"), 0);
    EXPECT_EQ(e.param("Percent"), "42");
    // An empty text is refused by the number check before the range is looked at, hence "not a
    // number" and not "not in range".
    EXPECT_EQ(e.set("Percent", ""), -2);
    EXPECT_EQ(e.error(), "Value for Percent is not a number.\n");
    EXPECT_EQ(e.set("Percent", "abc"), -2);
    EXPECT_EQ(e.error(), "Value for Percent is not a number.\n");
    EXPECT_EQ(e.set("Percent", "100"), -2);
    EXPECT_EQ(e.error(), "Percent is not in range.\n");
    EXPECT_EQ(e.set("Percent", nullptr), -2);
    EXPECT_EQ(e.error(), "No value given for Percent.\n");
    // With a null name the parameter is found by its index, counted from 0. Index 99 is beyond the
    // list, so there is no parameter to set, although a value was given.
    EXPECT_EQ(e(ops.PS_SetParamValue, "1", 99, static_cast<const char *>(nullptr)), -2);
    EXPECT_EQ(e.error(), "No parameter ID given.\n");
    // Five sets of Percent and one with a bad index have failed since 42 was stored; none of them
    // may have touched it.
    EXPECT_EQ(e.param("Percent"), "42");
    // By index: the eighth parameter.
    EXPECT_EQ(e(ops.PS_SetParamValue, "7", 7, static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(e.param("Percent"), "7");
    // An unknown name has no type and no range.
    EXPECT_EQ(e.set("Brand New", "anything"), 0);
    EXPECT_EQ(e.param("Brand New"), "anything");
    EXPECT_EQ(e.param("Never Set"), "<-2>");
    EXPECT_EQ(e.error(), "Nil value returned for (Never Set)\n");
    char buffer[PS_NAME_SIZE];
    // When the parameter was asked for by index, the message shows the index in place of the name.
    EXPECT_EQ(e(ops.PS_GetParamValue, buffer, 50, static_cast<const char *>(nullptr)), -2);
    EXPECT_EQ(e.error(), "Nil value returned for (50)\n");
}

// Covers the ways to reach a parameter or table: by index when the name is null, by name
// otherwise, and by names that have since changed. The host may still hold old names, so these
// must go on finding the present parameter.
TEST(PsSupportScript, NamesOldNamesAndLookups)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    EXPECT_EQ(e(ops.PS_GetNumParameters), 12);
    EXPECT_EQ(e(ops.PS_GetNumParamTables), 2);

    PSPARAM p;
    // The index is 0 here as elsewhere, but the name decides when one is given.
    ASSERT_EQ(e(ops.PS_GetParameter, &p, 0, "Customer ID"), 0);
    EXPECT_STREQ(p.name, "Customer ID");
    EXPECT_STREQ(p.table, "General");
    EXPECT_STREQ(p.def, "C1");
    EXPECT_STREQ(p.range, "@^[A-Z]");
    EXPECT_STREQ(p.description, "Customer");
    EXPECT_EQ(p.flags, 1);
    EXPECT_EQ(p.length, 8);
    ASSERT_EQ(e(ops.PS_GetParameter, &p, 5, static_cast<const char *>(nullptr)), 0);
    EXPECT_STREQ(p.name, "Customer ID (as supplied by ZEP Post)");
    ASSERT_EQ(e(ops.PS_GetParameter, &p, 3, static_cast<const char *>(nullptr)), 0);
    EXPECT_STREQ(p.name, "Minimum Tray Items");
    EXPECT_STREQ(p.description, "");
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.length, 0);
    // The 12 parameters have the indexes 0 to 11, so 12 is the first one past the end.
    EXPECT_EQ(e(ops.PS_GetParameter, &p, 12, static_cast<const char *>(nullptr)), -2);
    EXPECT_EQ(e.error(), "Nil returned from ps_get_parameter (12)\n");

    // The name with its bracketed note leads to the same value as plain "Customer ID", the default
    // C1 seen above.
    EXPECT_EQ(e.param("Customer ID (as supplied by ZEP Post)"), "C1");
    // Written under the old name and read under the new one, which shows that both lead to one
    // stored value and not to two.
    EXPECT_EQ(e.set("ZEP Handover Day", "12"), 0);
    EXPECT_EQ(e.param("Handover Day"), "12");
    EXPECT_EQ(e(ops.PS_HasParameter, "ZEP Handover Day"), 1);
    EXPECT_EQ(e(ops.PS_HasParameter, "Minimum Bag Items"), 1); // renamed
    EXPECT_EQ(e(ops.PS_HasParameter, "Percent (old label)"), 1);
    EXPECT_EQ(e(ops.PS_HasParameter, "Nope"), 0);

    PSPARAMTABLE t;
    ASSERT_EQ(e(ops.PS_GetParamTable, &t, 1, static_cast<const char *>(nullptr)), 0);
    EXPECT_STREQ(t.name, "Layout");
    EXPECT_EQ(t.layout, 1);
    EXPECT_EQ(t.flags, 1);
    EXPECT_EQ(t.count, 6);
    ASSERT_EQ(e(ops.PS_GetParamTable, &t, 0, "General"), 0);
    EXPECT_EQ(t.layout, 0);
    EXPECT_EQ(t.count, 6);
    // An index past the end sets an error text, while an unknown name further down returns the
    // same -2 with none. The init between the two clears this message so that the difference can
    // be seen.
    EXPECT_EQ(e(ops.PS_GetParamTable, &t, 2, static_cast<const char *>(nullptr)), -2);
    EXPECT_EQ(e.error(), "Nil return from ps_get_paramtable\n");
    // An unknown name comes back with no type: layout -1, no text.
    ASSERT_EQ(e(ops.PS_Init), 0);
    EXPECT_EQ(e(ops.PS_GetParamTable, &t, 0, "Elsewhere"), -2);
    EXPECT_EQ(t.layout, -1);
    EXPECT_EQ(ops.PS_GetError(e.ps), nullptr);
    // Changes the stored type behind the script's back to one that is neither known layout. The
    // table still exists, yet the query answers as for an unknown name: -2, layout -1 and no text.
    ASSERT_EQ(e.evaluate("paramtable_type['General'] = 'list'"), "");
    EXPECT_EQ(e(ops.PS_GetParamTable, &t, 0, "General"), -2);
    EXPECT_EQ(t.layout, -1);
    EXPECT_EQ(ops.PS_GetError(e.ps), nullptr);
}

// Some parameter names are answered by variables of the support script and not by the parameter
// registry. Setting and reading are handled separately, so a name may be special for one and not
// for the other.
TEST(PsSupportScript, Specials)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    EXPECT_EQ(e.set("Output Directory", "C:\\out"), 0);
    // A directory that does not end in a separator gets the platform's one added, here a slash
    // even after C:\out. The next set ends in a backslash already and is kept as it is.
    EXPECT_EQ(e.value("ps_outdir"), "C:\\out/");
    EXPECT_EQ(e.set("Output Directory", "C:\\out\\"), 0);
    EXPECT_EQ(e.value("ps_outdir"), "C:\\out\\");
    EXPECT_EQ(e.param("Output Directory"), "<-2>"); // no special for reading it

    EXPECT_EQ(e.set("LastBagIDNumber", "123"), 0);
    // The value arrives as text and is stored as a number; joining the type name with the value
    // gives "number123".
    EXPECT_EQ(e.value("type(ps_last_bagid_number) .. ps_last_bagid_number"), "number123");
    EXPECT_EQ(e.param("LastBagIDNumber"), "123");
    EXPECT_EQ(e.set("Output Prefix", "job7_"), 0);
    EXPECT_EQ(e.set("Tool Path", "/opt/tools"), 0);
    EXPECT_EQ(e.set("Autorun Tool", "1"), 0);
    // Unlike the bag number, the autorun setting stays a string after it is set, although 1 looks
    // like a number.
    EXPECT_EQ(e.value("ps_outpfx .. ps_tool_path .. type(ps_autorun_tool)"),
              "job7_/opt/toolsstring");
    EXPECT_EQ(e.param("Autorun Tool"), "1");
    EXPECT_EQ(e.param("ZEP .zep Filename"), "run.zep");
    EXPECT_EQ(e.param(".zep Filename"), "run.zep");

    // A set falls through to the registry; the read is answered by the special.
    EXPECT_EQ(e.set("Tool Registry Path", "Software\\Elsewhere"), 0);
    EXPECT_EQ(e.param("Tool Registry Path"), "");
    EXPECT_EQ(e.value("parameters_value['Tool Registry Path']"), "Software\\Elsewhere");
}

// Setting Product Type or Presentation recalculates the defaults of other parameters. A parameter
// whose value still equals its old default moves to the new one; a value the user has changed is
// kept.
TEST(PsSupportScript, DefaultsFollowProductAndPresentation)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    EXPECT_EQ(e.param("Minimum Container Items"), "50");
    EXPECT_EQ(e.set("Minimum Tray Items", "120"), 0); // the user's own choice

    EXPECT_EQ(e.set("Product Type", "Packets"), 0);
    EXPECT_EQ(e.param("Minimum Container Items"), "20"); // still at its default: follows
    EXPECT_EQ(e.param("Minimum Tray Items"), "120");     // changed: kept
    PSPARAM p;
    ASSERT_EQ(e(ops.PS_GetParameter, &p, 0, "Minimum Tray Items"), 0);
    // The default itself has moved to 80 even though the value stayed at 120. The two are kept
    // apart, and a later return to defaults would use the new figure.
    EXPECT_STREQ(p.def, "80");

    EXPECT_EQ(e.param("Maximum Bag Weight"), "11");
    // The default of the bag weight depends on the presentation as well: with Packets chosen it
    // was 11, and changing to Trays brings it to 15.
    EXPECT_EQ(e.set("Presentation", "Trays"), 0);
    EXPECT_EQ(e.param("Maximum Bag Weight"), "15");
    EXPECT_EQ(e.value("last_debug"), "update_defaults");

    EXPECT_EQ(e.evaluate("change_param_default(nil, 1)"),
              "Nil value passed to change_param_default: <unknown>\n");
}

// Runs faulty declarations in a plug-in that is already open and compares the message of each.
// Where the name itself is nil the message says <unknown>, so that building the text does not fail
// in turn.
TEST(PsSupportScript, DeclarationChecks)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    const struct {
        const char *code;
        const char *message;
    } cases[] = {
        {"ps_add_parameter('Too Big', 'General', 'number', '200', '1-99')",
         "Attempt to add out of range parameter: Too Big"},
        {"ps_add_parameter('Percent', 'General', 'number', '5', '1-99')",
         "Attempt to add duplicate parameter: Percent"},
        {"ps_add_parameter('Percent (again)', 'General', 'number', '5', '1-99')",
         "Attempt to add duplicate parameter: Percent (again)"},
        {"ps_add_parameter('When', 'General', 'date', '5', '')", "Invalid parameter type (date): When"},
        {"ps_add_parameter('Where', 'Nope', 'string', '5', '')",
         "No such parameter table (Nope): Where"},
        {"ps_add_parameter('Half', 'General', 'string', '5')",
         "Nil value passed to ps_add_parameter: Half"},
        {"ps_add_parameter(nil, 'General', 'string', '5', '')",
         "Nil value passed to ps_add_parameter: <unknown>"},
        {"ps_add_paramtable('T', 'grid')", "Nil value passed to ps_add_paramtable: T"},
        {"ps_add_paramtable('General', 'grid', 0)", "Attempt to add duplicate paramtable: General"},
        {"ps_add_paramtable('T', 'list', 0)", "Invalid paramtable type (list): T"},
        {"ps_add_paramtable('T', 'grid', 2)", "Invalid paramtable flags (2): T"},
        {"ps_add_paramtable('T', 'grid', -1)", "Invalid paramtable flags (-1): T"},
        {"ps_add_input(nil, 1)", "Nil value passed to ps_add_input: <unknown>"},
        {"ps_add_output('Out', nil)", "Nil value passed to ps_add_output: Out"},
        {"ps_add_output('Out', 'wide')", "ps_add_output: Invalid length for Out"},
        {"ps_add_report('R', nil)", "Nil value passed to ps_add_report: R"},
        {"ps_add_pdf(nil, print)", "Nil value passed to ps_add_pdf: <unknown>"},
        {"ps_add_tool('T', nil)", "Nil value passed to ps_add_tool: T"},
        {"ps_add_export('E', nil, print)", "Nil value passed to ps_add_export: E"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // evaluate() returns the error text as it is, with the newline that ends it; value() would
        // have removed it.
        EXPECT_EQ(e.evaluate(c.code), std::string(c.message) + "\n");
    }
    // Nothing of the refused declarations was stored.
    EXPECT_EQ(e(ops.PS_GetNumParameters), 12);
    // The counts are those of the fixture before the refused calls: 12 parameters, 2 tables and 3
    // outputs. A declaration stored before its checks had finished would raise one of them.
    EXPECT_EQ(e(ops.PS_HasParameter, "Too Big"), 0);
    EXPECT_EQ(e(ops.PS_GetNumParamTables), 2);
    EXPECT_EQ(e(ops.PS_GetNumOutputs), 3);
}

// Walks through each list the plug-in offers, counting first and then asking by index from 0, as a
// host filling its menus would. It also runs an entry of most lists and checks how an unknown name
// or index is reported.
TEST(PsBridge, ListsReportsPdfsToolsExportsAndRunInfo)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    char buffer[PS_TEXT_SIZE];
    PSfld f;
    ASSERT_EQ(e(ops.PS_GetNumInputs), 3);
    ASSERT_EQ(e(ops.PS_GetInput, &f, 0), 0);
    EXPECT_STREQ(f.name, "Name");
    EXPECT_EQ(f.flags, 1);
    EXPECT_EQ(f.length, 0);
    ASSERT_EQ(e(ops.PS_GetInput, &f, 1), 0);
    EXPECT_EQ(f.flags, 0);
    // The three inputs have the indexes 0 to 2. Index 3 makes the plug-in answer nil, which the
    // bridge turns into -3 and a text.
    EXPECT_EQ(e(ops.PS_GetInput, &f, 3), -3);
    EXPECT_EQ(e.error(), "Nil return from ps_get_input\n");
    ASSERT_EQ(e(ops.PS_GetOutput, &f, 1), 0);
    EXPECT_STREQ(f.name, "Seen");
    EXPECT_EQ(f.length, 3);

    EXPECT_EQ(e(ops.PS_GetNumReports), 2);
    ASSERT_EQ(e(ops.PS_GetReport, buffer, 1), 0);
    EXPECT_STREQ(buffer, "Empty");
    EXPECT_STREQ(e(ops.PS_Report, "Summary", 0), "Records: 0");
    // A null name selects the report by its index, and report 0 is Summary. The count is 0 because
    // no record has been sent yet.
    EXPECT_STREQ(e(ops.PS_Report, static_cast<const char *>(nullptr), 0), "Records: 0");
    // PS_Report returns text and has no return code, so a failure is reported in the text itself,
    // marked by the leading exclamation mark. An empty report and an unknown one look the same to
    // the caller.
    EXPECT_STREQ(e(ops.PS_Report, "Empty", 0), "!Error empty return from ps_report");
    EXPECT_STREQ(e(ops.PS_Report, "Unknown", 0), "!Error empty return from ps_report");

    EXPECT_EQ(e(ops.PS_GetNumPdfs), 1);
    ASSERT_EQ(e(ops.PS_GetPdf, buffer, 0), 0);
    EXPECT_STREQ(buffer, "Labels");
    // On success the plug-in's own number is passed through, here 3, and likewise 7 for the tool
    // further down.
    EXPECT_EQ(e(ops.PS_Pdf, "Labels", 0, "/tmp/out.pdf"), 3);
    EXPECT_EQ(e.value("pdf_file"), "/tmp/out.pdf");
    EXPECT_EQ(e(ops.PS_Pdf, "Unknown", 0, "/tmp/out.pdf"), -1);

    EXPECT_EQ(e(ops.PS_GetNumTools), 1);
    ASSERT_EQ(e(ops.PS_GetTool, buffer, 0), 0);
    EXPECT_STREQ(buffer, "Split");
    EXPECT_EQ(e(ops.PS_Tool, static_cast<const char *>(nullptr), 0), 7);
    // The null name given to PS_Tool reaches the plug-in as nil, not as an empty string.
    EXPECT_EQ(e.value("tool_key"), "nil");
    EXPECT_EQ(e(ops.PS_Tool, "Unknown", 0), -1);
    EXPECT_EQ(e.error(), "Error running the tool");

    // The second export, index 1, is the "Evaluate" entry that evaluate() runs its code through,
    // so the helpers of this fixture depend on the order of the exports.
    EXPECT_EQ(e(ops.PS_GetNumExports), 2);
    ASSERT_EQ(e(ops.PS_GetExport, buffer, 0), 0);
    EXPECT_STREQ(buffer, "CSV");
    EXPECT_EQ(e(ops.PS_GetExportOptionCount, 0), 2);
    ASSERT_EQ(e(ops.PS_GetExportOption, buffer, 0, 0), 0);
    EXPECT_STREQ(buffer, "Comma");
    ASSERT_EQ(e(ops.PS_GetExportOption, buffer, 0, 1), 0);
    EXPECT_STREQ(buffer, "Tab");
    EXPECT_EQ(e(ops.PS_GetExportOption, buffer, 0, 2), -15);
    EXPECT_EQ(e.error(), "Nil return from ps_get_export_option\n");
    // The arguments are export 0, option 1 and the file; option 1 is Tab, which the plug-in
    // confirms on the next line. In PS_GetExportOption the buffer comes before the export and the
    // option.
    EXPECT_EQ(e(ops.PS_RunExport, 0, 1, "/tmp/x.csv"), 0);
    EXPECT_EQ(e.value("export_done"), "/tmp/x.csv:Tab");
    EXPECT_EQ(e(ops.PS_GetExportOptionCount, 5), -15);
    EXPECT_EQ(e.error(), "Nil return from ps_get_export_option_count\n");

    EXPECT_EQ(e(ops.PS_GetNumRunInfo), 1);
    ASSERT_EQ(e(ops.PS_GetRunInfoName, buffer, 0), 0);
    EXPECT_STREQ(buffer, "Records");
    ASSERT_EQ(e(ops.PS_GetRunInfoValue, buffer, 0), 0);
    EXPECT_STREQ(buffer, "0");
}

// Checks the informational calls, most of which fill a buffer supplied by the caller, then the
// functions that are not in the table and are called directly with e.ps.
TEST(PsBridge, VersionsStatusCostsAndWeights)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    char buffer[PS_TEXT_SIZE];
    EXPECT_EQ(e(ops.PS_GetName, buffer), 0);
    EXPECT_STREQ(buffer, "Test Service");
    EXPECT_EQ(e(ops.PS_GetNameVersion, buffer), 0);
    EXPECT_STREQ(buffer, "Test Service Version 1.2.3 (2026-01-31)");
    // Makes the parts too long and removes the date. The name is cut from 50 to 40 characters, the
    // version from 13 digits to 9, and the bracketed date disappears altogether.
    ASSERT_EQ(e.evaluate("ps_name = strrep('n', 50) ps_version = 1234567890123 ps_date = nil"), "");
    e(ops.PS_GetNameVersion, buffer);
    EXPECT_EQ(std::string(buffer), std::string(40, 'n') + " Version 123456789");
    // A missing name and a version that is a table and not text both show as <null> in the
    // combined text, whereas PS_GetName alone gives an empty string.
    ASSERT_EQ(e.evaluate("ps_name = nil ps_version = {}"), "");
    e(ops.PS_GetNameVersion, buffer);
    EXPECT_STREQ(buffer, "<null> Version <null>");
    e(ops.PS_GetName, buffer);
    EXPECT_STREQ(buffer, "");

    e(ops.PS_GetCostVersion, buffer);
    EXPECT_STREQ(buffer, "7");
    e(ops.PS_GetCostDate, buffer);
    EXPECT_STREQ(buffer, "2026-02-01");
    EXPECT_EQ(e(ops.PS_GetNumFileVersions), 2);
    EXPECT_EQ(e(ops.PS_GetFileVersion, 0, buffer), 1);
    EXPECT_STREQ(buffer, "file version 0");
    // Success is 1 here, not 0, and an empty version text is still a success.
    EXPECT_EQ(e(ops.PS_GetFileVersion, 1, buffer), 1);
    EXPECT_STREQ(buffer, "");
    e(ops.PS_GetDataDir, buffer);
    EXPECT_STREQ(buffer, "/data/sort");

    // The size counts the terminating zero, so 3 leaves room for two characters.
    EXPECT_EQ(e(ops.PS_GetStatusField, buffer, 3), 1);
    EXPECT_STREQ(buffer, "Se");
    EXPECT_EQ(e(ops.PS_GetStatusOk, "+++"), 1);
    EXPECT_EQ(e(ops.PS_GetStatusOk, "+-+"), 0);
    EXPECT_EQ(e(ops.PS_CheckForParameterErrors, buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(e.set("Flag", "N"), 0);
    // The return value is 0 both with and without parameter errors; the host has to look at the
    // text to tell them apart.
    EXPECT_EQ(e(ops.PS_CheckForParameterErrors, buffer), 0);
    EXPECT_STREQ(buffer, "Flag is off");
    EXPECT_EQ(e(ops.PS_GetNumDisabledParameters), 1);
    EXPECT_EQ(e(ops.PS_GetDisabledParameter, 0, buffer), 0);
    EXPECT_STREQ(buffer, "Flag");
    EXPECT_EQ(e(ops.PS_GetMaxItemWeight, "Letter", "Mailsort"), 100);
    EXPECT_EQ(e(ops.PS_GetMaxItemWeight, "Parcel", "Mailsort"), 2000);
    EXPECT_EQ(e(ops.PS_IsSscMappingAvailable), 1);

    double a = 0, b = 0, c = 0;
    e(ops.PS_GetCosts, &a, &b, &c, buffer);
    // Exact comparison is sound here because 1.5 and 3 have exact binary forms.
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(c, 3);
    EXPECT_STREQ(buffer, "costs");

    // Beside the table.
    EXPECT_EQ(PS_GetNumCostings(e.ps, "normal"), 2);
    EXPECT_EQ(PS_GetNumCostings(e.ps, "odd"), -2);
    EXPECT_EQ(e.error(), "PS_GetCostingByUdx - unknown flag\n");
    PSCOSTING costing;
    EXPECT_EQ(PS_GetCostingByUdx(e.ps, 1, &costing, "spreadsheet"), 0);
    EXPECT_EQ(costing.first, 11);
    EXPECT_EQ(costing.second, 21);
    EXPECT_STREQ(costing.name, "Cost 1");
    EXPECT_STREQ(costing.text, "spreadsheet");
    EXPECT_EQ(PS_GetNumCostStrings(e.ps), 1);
    EXPECT_EQ(PS_GetCostStrings(e.ps, buffer, 4), 0);
    EXPECT_STREQ(buffer, "cost string 4");
    EXPECT_EQ(PS_CheckCostStringIsSet(e.ps, "set"), 1);
    EXPECT_EQ(PS_GetMaxRecordCount(e.ps), 1000);
    PS_GetCostFileVersion(e.ps, buffer);
    EXPECT_STREQ(buffer, "costs.csv Version 7 (2026-02-01)");
    // Each buffer has 16 bytes, and the fourth text, at 15 characters and the terminating zero,
    // fills its own exactly.
    char t1[16], t2[16], t3[16], t4[16];
    EXPECT_EQ(PS_GetCostsText(e.ps, t1, t2, t3, t4), 0);
    EXPECT_STREQ(t4, "0123456789abcde");
    EXPECT_EQ(PS_InitRun(e.ps), 0);
    int enabled = 0;
    EXPECT_EQ(PS_IsParameterEnabled(e.ps, &enabled, 0, "Flag"), 0);
    EXPECT_EQ(enabled, 1);

    // Defaults again: the flagged parameter (0x10) only when forced.
    EXPECT_EQ(e.set("Minimum Container Items", "7"), 0);
    EXPECT_EQ(e.set("Percent", "9"), 0);
    // "Single" refuses its own default; the others are still set.
    EXPECT_EQ(PS_ApplyDefaults(e.ps, 0), -2);
    EXPECT_EQ(e.param("Percent"), "50");
    EXPECT_EQ(e.param("Minimum Container Items"), "7");
    EXPECT_EQ(PS_ApplyDefaults(e.ps, 1), -2);
    EXPECT_EQ(e.param("Minimum Container Items"), "50");
}

// Sends one record as the host does: user value, fields, then -1.
void send(Engine &e, long recno, uint32_t user, const std::vector<const char *> &fields)
{
    // The user value goes first because the plug-in takes the record when field -1 is sent; set
    // later, it would belong to the next record.
    e(ops.PS_SetUserData, user);
    for (size_t i = 0; i < fields.size(); ++i) {
        // A null entry leaves the field unset, which the plug-in can tell from an empty text.
        if (fields[i]) {
            ASSERT_EQ(e(ops.PS_SetField, recno, static_cast<int>(i), fields[i]), 0);
        }
    }
    // Ends the record and hands the collected fields to the plug-in. A failed ASSERT here leaves
    // send() only, so the calling test goes on.
    ASSERT_EQ(e(ops.PS_SetField, recno, -1, static_cast<const char *>(nullptr)), 0) << e.error();
}

struct Sorted {
    long recno;
    // The three output fields in index order 0, 1 and 2. seen holds one sign for each input, plus
    // for a field that was set and minus for one that was not.
    std::string key, seen, zero;
    uint32_t user;
};

// Reads the sorted records back as the host does, until -9.
std::vector<Sorted> fetch(Engine &e)
{
    std::vector<Sorted> out;
    // first is 1 for the opening call and 0 afterwards, which is how the host restarts a pass.
    for (int first = 1;; first = 0) {
        Sorted s;
        char buffer[1023];
        // Reading field 0 fetches the next record; the reads of fields 1 and 2 below take their
        // values from the record already fetched. Field 0 must therefore be read first, and just
        // once for each record.
        int rc = e(ops.PS_GetField, &s.recno, buffer, 1023, 0, first);
        if (rc == -9)
            break;
        // EXPECT and a break are used because an ASSERT cannot return from a function that has a
        // result. Without the break a lasting error would loop for ever.
        EXPECT_EQ(rc, 0) << e.error();
        if (rc != 0)
            break;
        s.key = buffer;
        EXPECT_EQ(e(ops.PS_GetField, &s.recno, buffer, 1023, 1, 0), 0);
        s.seen = buffer;
        EXPECT_EQ(e(ops.PS_GetField, &s.recno, buffer, 1023, 2, 0), 0);
        s.zero = buffer;
        // The user value belongs to the record fetched last, so it is read before the next turn of
        // the loop moves on.
        s.user = e(ops.PS_GetUserData);
        out.push_back(s);
    }
    return out;
}

// Takes four records through the whole path: fields in, sort, fields out. The third field is the
// sort key, and values are cut to the output buffers on the way back.
TEST(PsBridge, RecordExchange)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    // The filler text shows that the call below really writes an empty string and does not just
    // leave the buffer alone.
    char buffer[64] = "untouched";
    long recno = -1;
    // Before any fetch the buffers are empty.
    EXPECT_EQ(e(ops.PS_GetField, &recno, buffer, 64, 1, 0), 0);
    EXPECT_STREQ(buffer, "");

    send(e, 1, 11, {"Ann", "AB1 2CD", "c"});
    // The largest 32-bit user value is used to show that it comes back from the plug-in whole,
    // neither negative nor rounded.
    send(e, 2, 0xFFFFFFFFu, {"Bob", nullptr, "a"}); // postcode never set
    send(e, 3, 0, {nullptr, nullptr, "ABCDEFGHIJKLMNOPQRST"});
    // A value set again replaces the first, also when it is much longer.
    ASSERT_EQ(e(ops.PS_SetField, 4L, 2, "zz"), 0);
    // The temporary string lives until the end of the full statement, so the pointer in the vector
    // stays valid throughout send().
    send(e, 4, 4, {nullptr, nullptr, ("b" + std::string(300, 'y')).c_str()});
    EXPECT_EQ(e(ops.PS_SetField, 4L, -2, "x"), -4);
    EXPECT_EQ(e.error(), "Field is out of bounds, maximum fields 3, field number -2\n");
    EXPECT_EQ(e(ops.PS_SetField, 4L, 3, "x"), -4);
    EXPECT_EQ(e.error(), "Field is out of bounds, maximum fields 3, field number 3\n");

    // The keys sort as plain characters, capitals before small letters: "ABC..." of record 3, "a"
    // of record 2, "byy..." of record 4 and "c" of record 1.
    ASSERT_EQ(e(ops.PS_Sort), 0);
    std::vector<Sorted> sorted = fetch(e);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0].recno, 3);
    EXPECT_EQ(sorted[0].key, "ABCDEFGHIJKLMN"); // declared 5, cut at 5 + 9
    EXPECT_EQ(sorted[0].seen, "--+");
    EXPECT_EQ(sorted[0].zero, "zzzzzzzzz");     // declared 0, cut at 9
    EXPECT_EQ(sorted[0].user, 0u);
    EXPECT_EQ(sorted[1].recno, 2);
    EXPECT_EQ(sorted[1].seen, "+-+");
    EXPECT_EQ(sorted[1].user, 0xFFFFFFFFu);
    EXPECT_EQ(sorted[2].recno, 4);
    EXPECT_EQ(sorted[2].key, "b" + std::string(13, 'y'));
    // Record 4 was sent without the first two fields and shows them as unset, so nothing of the
    // earlier records' values was left standing in the slots.
    EXPECT_EQ(sorted[2].seen, "--+");
    EXPECT_EQ(sorted[3].recno, 1);
    EXPECT_EQ(sorted[3].key, "c");
    EXPECT_EQ(sorted[3].seen, "+++");
    EXPECT_EQ(sorted[3].user, 11u);
    EXPECT_STREQ(e(ops.PS_Report, "Summary", 0), "Records: 4");

    // A second pass starts again with first set.
    EXPECT_EQ(fetch(e).size(), 4u);
    // A buffer smaller than the value gets it cut to fit, the first record
    // and a field read after it alike.
    ASSERT_EQ(e(ops.PS_GetField, &recno, buffer, 4, 0, 1), 0);
    EXPECT_STREQ(buffer, "ABC");
    EXPECT_EQ(e(ops.PS_GetField, &recno, buffer, 3, 2, 0), 0);
    EXPECT_STREQ(buffer, "zz");
    // The outputs have the indexes 0 to 2. Index -1, which ends a record in PS_SetField, has no
    // meaning for reading and is refused as well.
    EXPECT_EQ(e(ops.PS_GetField, &recno, buffer, 64, 3, 0), -6);
    EXPECT_EQ(e.error(), "Field number <3> is out of range\n");
    EXPECT_EQ(e(ops.PS_GetField, &recno, buffer, 64, -1, 0), -6);

    // Only the record number: every output is empty.
    ASSERT_EQ(e.set("Record Shape", "number only"), 0);
    // Fetching with first set starts the pass again, so record 3 comes back. Its values are
    // missing this time, and the buffers must not still show those of the fetch before.
    ASSERT_EQ(e(ops.PS_GetField, &recno, buffer, 64, 0, 1), 0);
    EXPECT_EQ(recno, 3);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(e(ops.PS_GetField, &recno, buffer, 64, 1, 0), 0);
    EXPECT_STREQ(buffer, "");
    // Nothing at all ends the pass.
    ASSERT_EQ(e.set("Record Shape", "nothing"), 0);
    EXPECT_EQ(e(ops.PS_GetField, &recno, buffer, 64, 0, 1), -9);
}

// A slot's buffer still holds the tail of a longer earlier value: each value
// must reach the plug-in at its own length, an empty one as empty.
TEST(PsBridge, ValuesReachThePluginAtTheirOwnLength)
{
    // The three keys are 17, 1 and 0 characters long and all go through the same slot. If the
    // length were not taken anew, record 2 would arrive as "k" with the rest of the long key
    // behind it.
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    send(e, 1, 0, {"Ann", "AB1 2CD", "a much longer key"});
    send(e, 2, 0, {"Bo", nullptr, "k"});
    send(e, 3, 0, {nullptr, nullptr, ""});
    // The long key arrives whole: the cut to the declared length applies to the outputs, not to
    // the inputs.
    EXPECT_EQ(e.value("records[1].key .. '|' .. records[2].key .. '|' .. records[3].key"),
              "a much longer key|k|");
    EXPECT_EQ(e.value("strlen(records[2].key) .. ',' .. strlen(records[3].key)"), "1,0");
    // Record 3 sent an empty key and still shows a plus in third place, so an empty text counts as
    // set.
    EXPECT_EQ(e.value("records[2].seen .. ',' .. records[3].seen"), "+-+,--+");
}

// Drives the plug-in's sort through its possible outcomes with the "Sort Result" parameter.
// Cancelling gives -17, nil or a raised error gives -8, and a number such as 2 is passed on as it
// is.
TEST(PsBridge, SortResults)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    ASSERT_EQ(e.set("Sort Result", "cancel"), 0);
    EXPECT_EQ(e(ops.PS_Sort), -17);
    ASSERT_EQ(e(ops.PS_Init), 0);
    // A sort that does not go through gives the plug-in's reason, and never
    // an earlier one.
    ASSERT_EQ(e.set("Sort Result", "cancel saying"), 0);
    EXPECT_EQ(e(ops.PS_Sort), -17);
    EXPECT_EQ(e.error(), "work file full");
    ASSERT_EQ(e.set("Sort Result", "two saying"), 0);
    EXPECT_EQ(e(ops.PS_Sort), 2);
    EXPECT_EQ(e.error(), "no sort data");
    ASSERT_EQ(e.set("Sort Result", "cancel"), 0);
    EXPECT_EQ(e(ops.PS_Sort), -17);
    // The sort before this one left "no sort data". A cancel without a reason must clear that
    // text, or the host would show it as the cause of this one.
    EXPECT_EQ(ops.PS_GetError(e.ps), nullptr);
    ASSERT_EQ(e.set("Sort Result", "nil"), 0);
    EXPECT_EQ(e(ops.PS_Sort), -8);
    EXPECT_EQ(ops.PS_GetError(e.ps), nullptr);
    ASSERT_EQ(e.set("Sort Result", "error"), 0);
    EXPECT_EQ(e(ops.PS_Sort), -8);
    // The text of a raised error gets a prefix naming ps_sort, while a reason the plug-in gives by
    // itself is passed on unchanged.
    EXPECT_EQ(e.error(), "Error return from ps_sort - sort failed\n");
    ASSERT_EQ(e.set("Sort Result", "ok"), 0);
    EXPECT_EQ(e(ops.PS_Sort), 0);
}

// Sends bare end marks with chosen record numbers and has the plug-in note the numbers at which a
// collection took place.
TEST(PsBridge, GarbageCollectedAtEveryFiveThousandthRecord)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    ASSERT_EQ(e.set("GC Probe", "on"), 0);
    // The record number decides, not how many records were sent: eleven calls give collections at
    // 0, 5000 and 10000, which divide evenly by 5000, and none at their neighbours 4999, 5001,
    // 9999 and 10001.
    for (long recno : {1L, 2L, 0L, 3L, 4998L, 4999L, 5000L, 5001L, 9999L, 10000L, 10001L})
        ASSERT_EQ(e(ops.PS_SetField, recno, -1, static_cast<const char *>(nullptr)), 0)
            << e.error();
    EXPECT_EQ(e.value("collections"), "0,5000,10000,");
}

// Error texts can contain whatever the plug-in or the data holds. They have to fit a fixed buffer,
// and percent signs in them must come through as plain characters.
TEST(PsBridge, ErrorTextsAreCutAndNeverFormats)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    // Of the 400 characters 255 are kept, and the newline that normally ends the text is cut off
    // with the rest.
    EXPECT_EQ(e.evaluate("error(strrep('e', 400))"), std::string(255, 'e'));
    EXPECT_EQ(e.evaluate("error('100%s %d %n done')"), "100%s %d %n done\n");
    EXPECT_EQ(e(ops.PS_SetField, 0L, 0, "%s%s%s%n"), 0);
    // The replacement raises its second argument, the value of field 0, as the error. In this way
    // text from a record becomes the error text and would be expanded if it were ever used as a
    // format.
    ASSERT_EQ(e.evaluate("function ps_add_record(r, a) error(a) end"), "");
    EXPECT_EQ(e(ops.PS_SetField, 0L, -1, static_cast<const char *>(nullptr)), -5);
    EXPECT_EQ(e.error(), "%s%s%s%n");
}

// Plants a message from a refused set before each failing call, then lets the call fail without a
// text of its own. The host must see an empty reason, not the planted one.
TEST(PsBridge, FailureNeverReportsAnEarlierError)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    EXPECT_EQ(e.set("Percent", "100"), -2); // leaves its message in ps_error
    // error() without an argument fails with no message, and ps_add_record answers nil without
    // raising anything.
    ASSERT_EQ(e.evaluate("function ps_sort() error() end "
                         "function ps_get_record() error() end "
                         "function ps_add_record() return nil end"),
              "");
    EXPECT_EQ(e(ops.PS_Sort), -8);
    EXPECT_EQ(e.error(), "Error return from ps_sort - \n");
    // The message is planted again because the failed call before has replaced it.
    EXPECT_EQ(e.set("Percent", "100"), -2);
    EXPECT_EQ(e(ops.PS_GetField, nullptr, static_cast<char *>(nullptr), 0, 0, 1), -7);
    // error() turns a null text into an empty string, so this accepts both but not the range
    // message.
    EXPECT_EQ(e.error(), "");
    EXPECT_EQ(e.set("Percent", "100"), -2);
    EXPECT_EQ(e(ops.PS_SetField, 1L, -1, static_cast<const char *>(nullptr)), -5);
    EXPECT_EQ(e.error(), "");
}

// The functions called for every record are found anew at each call: one
// that replaces itself, is removed or is handed out by a tag method is
// called as the plug-in left it.
TEST(PsBridge, RecordFunctionsAreFoundAtEachCall)
{
    Engine e;
    ASSERT_TRUE(e.open("full.def"));
    auto add = [&](long recno) {
        return e(ops.PS_SetField, recno, -1, static_cast<const char *>(nullptr));
    };
    // Gives the record number on success and the negative return code otherwise; the record
    // numbers used here are positive, so the two cannot be confused.
    auto get = [&](int first) {
        long recno = -1;
        char buffer[16];
        int rc = e(ops.PS_GetField, &recno, buffer, 16, 0, first);
        return rc == 0 ? recno : rc;
    };
    // The first ps_add_record replaces itself while handling record 2, and the first ps_get_record
    // does so at its first call. A bridge holding on to the function it found earlier would go on
    // calling the old one.
    ASSERT_EQ(e.evaluate("calls = '' "
                         "function ps_add_record(r) calls = calls .. r "
                         "  if r == 2 then ps_add_record = function(r) calls = calls .. '!' .. r return 1 end end "
                         "  return 1 "
                         "end "
                         "function ps_get_record() "
                         "  ps_get_record = function() return 'b', 7 end return 'a', 5 "
                         "end"),
              "");
    for (long recno : {1L, 2L, 3L, 4L})
        ASSERT_EQ(add(recno), 0) << e.error();
    // Records 1 and 2 go through the first function and add "1" and "2"; records 3 and 4 go
    // through its replacement and add "!3" and "!4".
    EXPECT_EQ(e.value("calls"), "12!3!4");
    EXPECT_EQ(get(1), 5);
    EXPECT_EQ(get(0), 7);
    EXPECT_EQ(get(0), 7);

    ASSERT_EQ(e.evaluate("ps_add_record = nil ps_get_record = nil"), "");
    EXPECT_EQ(add(5), -5);
    EXPECT_EQ(e.error(), "attempt to call a nil value");
    EXPECT_EQ(get(0), -7);
    EXPECT_EQ(e.error(), "attempt to call a nil value");

    // In this Lua the getglobal tag method for nil is asked when a global without a value is read.
    // It supplies a function for ps_add_record, so the bridge must look the name up in the way Lua
    // code would and not straight in the table of globals.
    ASSERT_EQ(e.evaluate("settagmethod(tag(nil), 'getglobal', function(name) "
                         "  if name == 'ps_add_record' then return function(r) calls = calls .. 't' .. r return 1 end end "
                         "end)"),
              "");
    ASSERT_EQ(add(6), 0) << e.error();
    EXPECT_EQ(e.value("calls"), "12!3!4t6");
    // Once the global has a value again the tag method no longer applies, and record 7 is marked
    // "n" and not "t".
    ASSERT_EQ(e.evaluate("function ps_add_record(r) calls = calls .. 'n' .. r return 1 end"), "");
    ASSERT_EQ(add(7), 0) << e.error();
    EXPECT_EQ(e.value("calls"), "12!3!4t6n7");
}

// The failure rows of the bridge: each operation once with the plug-in
// answering nil and once with it raising an error.
struct FaultCase {
    const char *name;
    // Runs one operation and gives its code as an int. The operations that return something else
    // are adapted inside their lambda.
    std::function<int(Engine &)> call;
    int nil_code;
    const char *nil_text; // null: the text is left as it was
    int error_code;
    const char *error_text;
};

TEST(PsBridge, FailureTables)
{
    char b[PS_TEXT_SIZE];
    PSfld f;
    PSPARAM p;
    PSPARAMTABLE t;
    // A typed null for the name argument, which makes the operations go by index.
    const char *none = nullptr;
    const FaultCase cases[] = {
        {"GetParamTable", [&](Engine &e) { return e(ops.PS_GetParamTable, &t, 0, none); }, -2,
         "Nil return from ps_get_paramtable\n", -2, "Error return from ps_get_paramtable\n"},
        {"GetParameter", [&](Engine &e) { return e(ops.PS_GetParameter, &p, 4, none); }, -2,
         "Nil returned from ps_get_parameter (4)\n", -2,
         "Error return from ps_get_parameter (4)\n"},
        {"GetParameterByName", [&](Engine &e) { return e(ops.PS_GetParameter, &p, 4, "Depth"); },
         -2, "Nil returned from ps_get_parameter (Depth)\n", -2,
         "Error return from ps_get_parameter (Depth)\n"},
        {"GetParamValue", [&](Engine &e) { return e(ops.PS_GetParamValue, b, 2, none); }, -2,
         "Nil value returned for (2)\n", -2, "Error getting value for 2\n"},
        {"HasParameter", [&](Engine &e) { return e(ops.PS_HasParameter, "Depth"); }, -2,
         "Nil value returned for (Depth)\n", -2, "fault raised\n"},
        {"IsParameterInRange",
         [&](Engine &e) { return e(ops.PS_IsParameterInRange, "1", 0, "Depth"); }, -2,
         "Nil value returned for (Depth)\n", -2, "fault raised\n"},
        {"GetNumDisabledParameters", [&](Engine &e) { return e(ops.PS_GetNumDisabledParameters); },
         -2, "Nil returned from get_disabled_parameter_count\n", -2,
         "Error return from get_disabled_parameter_count\n"},
        {"GetDisabledParameter", [&](Engine &e) { return e(ops.PS_GetDisabledParameter, 3, b); },
         -2, "Nil returned from ps_get_disabled_parameter (3)\n", -2,
         "Error return from ps_get_disabled_parameter (3)\n"},
        {"CheckForParameterErrors", [&](Engine &e) { return e(ops.PS_CheckForParameterErrors, b); },
         -2, "Nil returned from ps_checkforparametererrors\n", -2,
         "Error return from ps_checkforparametererrors: fault raised"},
        {"GetInput", [&](Engine &e) { return e(ops.PS_GetInput, &f, 0); }, -3,
         "Nil return from ps_get_input\n", -3, "Error return from ps_get_input\n"},
        {"GetOutput", [&](Engine &e) { return e(ops.PS_GetOutput, &f, 0); }, -3,
         "Nil return from ps_get_output\n", -3, "Error return from ps_get_output\n"},
        {"GetReport", [&](Engine &e) { return e(ops.PS_GetReport, b, 0); }, -3,
         "Nil return from ps_get_report\n", -3, "Error return from ps_get_report\n"},
        {"GetPdf", [&](Engine &e) { return e(ops.PS_GetPdf, b, 0); }, -3,
         "Nil return from ps_get_pdf\n", -3, "Error return from ps_get_pdf\n"},
        {"GetTool", [&](Engine &e) { return e(ops.PS_GetTool, b, 0); }, -3,
         "Nil return from ps_get_tool\n", -3, "Error return from ps_get_tool\n"},
        {"GetExport", [&](Engine &e) { return e(ops.PS_GetExport, b, 0); }, -15,
         "Nil return from ps_get_export\n", -15, "Error return from ps_get_export\n"},
        {"GetRunInfoName", [&](Engine &e) { return e(ops.PS_GetRunInfoName, b, 0); }, -3,
         "Nil return from ps_get_runinfo_name\n", -3, "Error return from ps_get_runinfo_name\n"},
        {"GetRunInfoValue", [&](Engine &e) { return e(ops.PS_GetRunInfoValue, b, 0); }, -3,
         "Nil return from ps_get_runinfo_value\n", -3, "Error return from ps_get_runinfo_value\n"},
        {"GetExportOptionCount", [&](Engine &e) { return e(ops.PS_GetExportOptionCount, 0); }, -15,
         "Nil return from ps_get_export_option_count\n", -15,
         "Error return from ps_get_export_option_count\n"},
        {"GetExportOption", [&](Engine &e) { return e(ops.PS_GetExportOption, b, 0, 0); }, -15,
         "Nil return from ps_get_export_option\n", -15, "Error return from ps_get_export_option\n"},
        {"RunExport", [&](Engine &e) { return e(ops.PS_RunExport, 0, 0, "f"); }, -15,
         "Nil return from ps_run_export\n", -15, "fault raised\n"},
        {"Pdf", [&](Engine &e) { return e(ops.PS_Pdf, "P", 0, "f.pdf"); }, -1, nullptr, -1,
         "!fault raised\n"},
        {"Tool", [&](Engine &e) { return e(ops.PS_Tool, "T", 0); }, -1, "Error running the tool",
         -1, "fault raised\n"},
        {"GetStatusField", [&](Engine &e) { return e(ops.PS_GetStatusField, b, 64); }, -2, nullptr,
         -2, "fault raised\n"},
        {"GetStatusOk", [&](Engine &e) { return e(ops.PS_GetStatusOk, "x"); }, -2, nullptr, -2,
         "fault raised\n"},
        {"GetMaxItemWeight", [&](Engine &e) { return e(ops.PS_GetMaxItemWeight, "a", "b"); }, -2,
         "Nil return from ps_get_max_item_weight\n", -2,
         "Error return from ps_get_max_item_weight\n"},
        {"IsSscMappingAvailable", [&](Engine &e) { return e(ops.PS_IsSscMappingAvailable); }, -2,
         "Nil return from ps_is_ssc_mapping_available\n", -2,
         "Error return from ps_is_ssc_mapping_available\n"},
        {"GetFileVersion", [&](Engine &e) { return e(ops.PS_GetFileVersion, 0, b); }, 1, nullptr,
         -1, "fault raised"},
        {"AddRecord", [&](Engine &e) { return e(ops.PS_SetField, 7L, -1, none); }, -5, "", -5,
         "fault raised"},
        {"GetRecord", [&](Engine &e) { return e(ops.PS_GetField, nullptr, b, 64, 0, 1); }, -9,
         nullptr, -7, "fault raised"},
        {"Sort", [&](Engine &e) { return e(ops.PS_Sort); }, -8, nullptr, -8,
         "Error return from ps_sort - fault raised\n"},
        {"Report",
         [&](Engine &e) {
             // PS_Report gives text and no code, so the two failure texts are mapped to 1 and 2; 0
             // stands for a text that is neither and matches no expected value.
             const char *r = e(ops.PS_Report, "R", 0);
             return std::strcmp(r, "!Error empty return from ps_report") == 0 ? 1
                    : std::strcmp(r, "!Error return from ps_report") == 0 ? 2 : 0;
         },
         1, nullptr, 2, "fault raised\n"},
        {"GetNumCostings", [&](Engine &e) { return PS_GetNumCostings(e.ps, "normal"); }, -2,
         "Nil returned from ps_getnumcostings\n", -2, "Error return from ps_getnumcostings"},
        {"GetCostingByUdx",
         [&](Engine &e) {
             PSCOSTING c;
             return PS_GetCostingByUdx(e.ps, 0, &c, "normal");
         },
         -2, "Nil returned from ps_getcostingbyidx\n", -2, "Error return from ps_getcostingbyidx"},
        {"GetNumCostStrings", [&](Engine &e) { return PS_GetNumCostStrings(e.ps); }, -2,
         "Nil return from ps_get_num_cost_strings_for_currrent_settings\n", -2,
         "Error return from ps_get_num_cost_strings_for_currrent_settings\n"},
        {"GetCostStrings", [&](Engine &e) { return PS_GetCostStrings(e.ps, b, 0); }, -2,
         "Nil return from ps_get_num_cost_strings_for_currrent_settings\n", -2,
         "Error return from ps_get_num_cost_strings_for_currrent_settings\n"},
        {"CheckCostStringIsSet", [&](Engine &e) { return PS_CheckCostStringIsSet(e.ps, "x"); }, -2,
         "Nil return from ps_check_cost_string_is_set\n", -2,
         "Error return from ps_check_cost_string_is_set\n"},
        {"GetCostsText", [&](Engine &e) { return PS_GetCostsText(e.ps, b, b, b, b); }, -2,
         "Nil return from ps_costs\n", -2, "Error return from ps_costs\n"},
        {"IsParameterEnabled",
         [&](Engine &e) {
             int n;
             return PS_IsParameterEnabled(e.ps, &n, 1, none);
         },
         -2, "Nil value returned for (1)\n", -2, "Error getting value for 1\n"},
        {"InitRun", [&](Engine &e) { return PS_InitRun(e.ps); }, 0, nullptr, -1, "fault raised"},
        {"GetCosts",
         [&](Engine &e) {
             double x, y, z;
             // PS_GetCosts returns nothing, so the row always yields 0 and the error text alone is
             // judged.
             e(ops.PS_GetCosts, &x, &y, &z, b);
             return 0;
         },
         0, nullptr, 0, "fault raised\n"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row means that a null nil_text can be checked as no text at all,
        // since a successful init has left none.
        Engine e;
        ASSERT_TRUE(e.open("faults.def"));
        ASSERT_EQ(e.set("fault", "nil"), 0);
        EXPECT_EQ(c.call(e), c.nil_code);
        if (c.nil_text) {
            EXPECT_EQ(e.error(), c.nil_text);
        } else {
            EXPECT_EQ(ops.PS_GetError(e.ps), nullptr) << e.error();
        }
        // The same engine goes on, so the text of the raised error also has to replace whatever
        // the nil answer left. Where both codes are equal, as with -2 for GetParamTable, the text
        // is what tells the two failures apart.
        ASSERT_EQ(e.set("fault", "error"), 0);
        EXPECT_EQ(c.call(e), c.error_code);
        EXPECT_EQ(e.error(), c.error_text);
    }
}

// A number from the plug-in that does not fit the type the engine needs must be reported as an
// error, not converted: in C++ converting NaN or too large a value to an integer is undefined.
TEST(PsBridge, NumbersOutOfRangeAreErrors)
{
    Engine e;
    ASSERT_TRUE(e.open("faults.def"));
    char b[PS_TEXT_SIZE];
    PSfld f;
    for (const char *fault : {"nan", "huge"}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(e.set("fault", fault), 0);
        EXPECT_EQ(e(ops.PS_GetStatusOk, "x"), -2);
        EXPECT_EQ(e.error(), "Invalid number returned from ps_getstatusok\n");
        EXPECT_EQ(e(ops.PS_Sort), -8);
        EXPECT_EQ(e(ops.PS_GetMaxItemWeight, "a", "b"), -2);
        EXPECT_EQ(e(ops.PS_GetExportOptionCount, 0), -15);
        EXPECT_EQ(e(ops.PS_GetField, nullptr, b, 64, 0, 1), -7);
        EXPECT_EQ(e.error(), "Invalid record number returned from ps_get_record\n");
    }
    // The fault is still "huge" from the last turn of the loop. An unsigned value leaves no room
    // for an error code, so the call gives 0 and the host must look at the text.
    EXPECT_EQ(e(ops.PS_GetUserData), 0u);
    EXPECT_EQ(e.error(), "Invalid number in ps_userdata\n");

    // A length no buffer can hold fails the output query, and the init
    // without touching the buffers it already has.
    ASSERT_EQ(e.set("fault", "negative"), 0);
    // The buffer size is the length plus 10, which for -20 would be -10.
    EXPECT_EQ(e(ops.PS_GetOutput, &f, 0), -3);
    EXPECT_EQ(e.error(), "Invalid length -20 returned from ps_get_output\n");
    ASSERT_EQ(e.set("fault", "long"), 0);
    EXPECT_EQ(e(ops.PS_GetOutput, &f, 0), -3);
    EXPECT_EQ(e.error(), "Invalid number returned from ps_get_output\n");
    // Kept to show that the failed init below neither frees nor replaces the buffer: the pointer
    // must be the same and the size still 14, from the declared length 4 plus 10.
    char *before = e.ps->outputs[0];
    EXPECT_EQ(e(ops.PS_Init), -1);
    EXPECT_EQ(e.error(), "Failed to initialise '" + fixture("faults.def") +
                             "': Invalid number returned from ps_get_output\n");
    EXPECT_EQ(e.ps->outputs[0], before);
    EXPECT_EQ(e.ps->output_sizes[0], 14);
}

// A record of what the host sees of a plug-in over a short life: names,
// parameters, defaults, ranges, records, reports and error texts.
std::vector<std::string> transcript(const std::string &path)
{
    std::vector<std::string> seen;
    Engine e;
    // PS_Init runs only if the load succeeded. A failure gives a transcript of one line, which the
    // caller recognises by its length.
    if (e(ops.PS_Load, path.c_str()) != 0 || e(ops.PS_Init) != 0) {
        seen.push_back("failed: " + e.error());
        return seen;
    }
    char buffer[PS_TEXT_SIZE];
    e(ops.PS_GetNameVersion, buffer);
    seen.push_back(buffer);
    // A negative count from a failed call simply means that the loop does not run.
    int count = e(ops.PS_GetNumParameters);
    for (int i = 0; i < count; ++i) {
        PSPARAM p;
        e(ops.PS_GetParameter, &p, i, static_cast<const char *>(nullptr));
        seen.push_back(std::string(p.name) + "|" + p.table + "|" + p.def + "|" + p.range + "|" +
                       std::to_string(p.flags) + "|" + e.param(p.name));
    }
    // Code and value are joined in one line: a successful set and the new default give "080". A
    // difference in either shows up in the comparison.
    seen.push_back(std::to_string(e.set("Product Type", "Packets")) + e.param("Minimum Tray Items"));
    seen.push_back(std::to_string(e.set("Percent", "100")) + e.error());
    seen.push_back(std::to_string(e(ops.PS_IsParameterInRange, "ab1 2cd", 0, "Customer Postcode")));
    seen.push_back(e.evaluate("ps_add_paramtable('T', 'grid', 2)"));
    // Indexing nil makes the interpreter itself raise the error, unlike the line above, where the
    // support script does.
    seen.push_back(e.evaluate("local t = nil; t.x = 1"));
    send(e, 5, 50, {"x", nullptr, "b"});
    send(e, 6, 60, {"y", "z", "a"});
    // The three failing sorts come before the good one, so the transcript also shows that the
    // records sent are still there after a failure.
    for (const char *result : {"cancel", "nil", "error"}) {
        e.set("Sort Result", result);
        seen.push_back(std::to_string(e(ops.PS_Sort)) + e.error());
    }
    e.set("Sort Result", "ok");
    seen.push_back(std::to_string(e(ops.PS_Sort)));
    for (const Sorted &s : fetch(e))
        seen.push_back(std::to_string(s.recno) + s.key + s.seen + s.zero + std::to_string(s.user));
    seen.push_back(e(ops.PS_Report, "Summary", 0));
    e(ops.PS_GetRunInfoValue, buffer, 0);
    seen.push_back(buffer);
    return seen;
}

// Plays the same short life with the plug-in as source and as precompiled chunk and expects equal
// transcripts.
TEST(PsEngine, PrecompiledPluginBehavesAsItsSource)
{
    FILE *f = std::fopen(PS_PRECOMPILED_FIXTURE, "rb");
    ASSERT_NE(f, nullptr);
    char head[4] = {};
    ASSERT_EQ(std::fread(head, 1, 4, f), 4u);
    std::fclose(f);
    // Lua begins a precompiled chunk with the escape character and its name. The check makes sure
    // that the fixture really is compiled; a source file in its place would make the comparison
    // below prove nothing. The hex escape ends before the L, which is not a hex digit.
    EXPECT_EQ(std::string(head, 4), "\x1bLua");

    // The support script itself is embedded precompiled.
    EXPECT_EQ(ps_builtin_chunk[0], 0x1b);

    std::vector<std::string> source = transcript(fixture("full.def"));
    std::vector<std::string> compiled = transcript(PS_PRECOMPILED_FIXTURE);
    // A complete run gives 26 lines: the name, 12 parameters, 5 checks, 4 sorts, 2 records, the
    // report and the run info. A failed one gives a single line, which is shown here; it exists in
    // either case, so reading element 0 is valid.
    ASSERT_GT(source.size(), 20u) << source[0];
    EXPECT_EQ(source, compiled);
}

} // namespace
