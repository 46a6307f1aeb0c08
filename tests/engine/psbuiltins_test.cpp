// The script builtins as a plug-in calls them: Lua code run inside the full
// test plug-in, real files in a temporary folder, real sort data.
#include "engine/psbuiltins.h"
#include "tests/engine/psengine_fixture.h"
#include "tests/sortdata/fixture.h"
#include "util/stagedfiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An engine on the full test plug-in with show(...), which lists a call's
// results as "count|first|second..." so that missing and nil results show.
class Plugin : public Engine {
public:
    Plugin()
    {
        if (!open("full.def"))
            return;
        std::string error = evaluate(
            "function show(...)\n"
            "  local s = arg.n\n"
            "  local i = 1\n"
            "  while i <= arg.n do s = s .. '|' .. tostring(arg[i]) i = i + 1 end\n"
            "  return s\n"
            "end");
        EXPECT_EQ(error, "");
    }

    // The results of a Lua call, or the script error it raised.
    std::string show(const std::string &call) { return value("show(" + call + ")"); }
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the host's progress callback was told, and what it answers.
struct Progress {
    struct Call {
        int zero;
        long number;
        std::string text;
    };
    std::vector<Call> calls;
    int answer = 0;

    static int record(void *user, int zero, long number, const char *text)
    {
        auto *self = static_cast<Progress *>(user);
        self->calls.push_back({zero, number, text});
        return self->answer;
    }

    bool saw(const std::string &text) const
    {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const Call &c) { return c.text == text; });
    }
};

// Points the temporary directory at a folder of the test's own.
class TempDirEnv {
public:
    explicit TempDirEnv(const std::string &dir)
    {
        if (const char *old = std::getenv("TMPDIR"))
            old_ = old, had_ = true;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirEnv()
    {
        if (had_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::string old_;
    bool had_ = false;
};

struct CallCase {
    const char *call;
    const char *expected;
};

void run_calls(Plugin &p, const std::vector<CallCase> &cases)
{
    for (const CallCase &c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(p.show(c.call), c.expected);
    }
}

TEST(PsBuiltins, ArgumentErrors)
{
    Plugin p;
    run_calls(p, {
        {"file_sort('a')", "incorrect number of arguments to function 'sort_file'"},
        {"file_sort('a', 'b', 'c')", "incorrect number of arguments to function 'sort_file'"},
        {"file_sort({}, 'b')", "incorrect argument 1 to function 'sort_file'"},
        {"file_sort('a', nil)", "incorrect argument 2 to function 'sort_file'"},
        {"write_pdf('a', 'b')", "incorrect number of arguments to function 'write_pdf'"},
        {"write_pdf(nil, 'b', 'c')", "incorrect argument 1 to function 'write_pdf'"},
        {"write_pdf('a', {}, 'c')", "incorrect argument 2 to function 'write_pdf'"},
        {"write_pdf('a', 'b', print)", "incorrect argument 3 to function 'write_pdf'"},
        {"split_string('a')", "incorrect number of arguments to function 'split_string'"},
        {"split_string({}, ',')", "incorrect argument 1 to function 'split_string'"},
        {"split_string('a', nil)", "incorrect argument 2 to function 'split_string'"},
        {"get_barcode()", "incorrect number of arguments to function 'get_barcode'"},
        {"get_barcode(nil, '1A')", "incorrect argument 1 to function 'get_barcode'"},
        {"get_barcode('AB1 2CD', {})", "incorrect argument 2 to function 'get_barcode'"},
        {"encode_mailmark_4state_L('a', 'b')",
         "incorrect number of arguments to function 'encode_mailmark_4state_L'"},
        {"encode_mailmark_4state_L({})",
         "incorrect argument 1 to function 'encode_mailmark_4state_L'"},
        {"db_open('d', 1)", "incorrect number of arguments to function 'db_open'"},
        {"db_open(nil, 1, 0)", "incorrect argument 1 to function 'db_open'"},
        {"db_open('d', 'one', 0)", "incorrect argument 2 to function 'db_open'"},
        {"db_open('d', 1, {})", "incorrect argument 3 to function 'db_open'"},
        {"db_open('d', 1e12, 0)", "incorrect argument 2 to function 'db_open'"},
        {"db_call(1, 7, 'a', 'b', 'c')", "incorrect number of arguments to function 'db_call'"},
        {"db_call('x', 7, 'a', 'b')", "incorrect argument 1 to function 'db_call'"},
        {"db_call(1, nil, 'a', 'b')", "incorrect argument 2 to function 'db_call'"},
        {"db_call(1, 7, {}, 'b')", "incorrect argument 3 to function 'db_call'"},
        {"db_call(1, 7, 'a', nil)", "incorrect argument 4 to function 'db_call'"},
        {"sort_call_back()", "Incorrect number of arguments to 'plugin_sort_call_back'"},
        {"sort_call_back('a', 'b')", "Incorrect number of arguments to 'plugin_sort_call_back'"},
        {"sort_call_back({})", "Incorrect argument to 'plugin_sort_call_back'"},
        // Numbers stand for texts, and texts that convert for numbers.
        {"split_string(12345, 3)", "3|2|12|45"},
        // db_close takes whatever it is given.
        {"db_close('anything')", "0"},
    });
}

TEST(PsBuiltins, SplitString)
{
    Plugin p;
    run_calls(p, {
        {"split_string('a,b,,c', ',;')", "5|4|a|b||c"},  // the separator's first character only
        {"split_string('', ',')", "2|1|"},
        {"split_string('a,b', '')", "2|1|a,b"},
        {"split_string(',', ',')", "3|2||"},
        {"split_string(strrep(',', 32), ',')", ("34|33" + std::string(33, '|')).c_str()},
        {"split_string(strrep(',', 33), ',')", "split_string: the text has more than 33 parts"},
        {"split_string(strrep('x', 1024), ',')",
         "split_string: the text is longer than 1023 characters"},
    });
    EXPECT_EQ(p.value("split_string(strrep('x', 1023), ',')"), "1");
    // Parts are bytes: a NUL inside one stays.
    EXPECT_EQ(p.evaluate("n, first, second = split_string('a\\0b,c', ',')"), "");
    EXPECT_EQ(p.value("n .. ' ' .. strlen(first) .. ' ' .. second"), "2 3 c");

    // Deep in a recursion the 34 results of 33 parts may not fit on the
    // interpreter's stack, where a builtin is sure of only 20 free slots:
    // the call must fail cleanly, never write past the stack.
    lua_State *L = p.ps->interpreter;
    for (int room : {22, 33, 34, 40}) {
        SCOPED_TRACE(room);
        int top = lua_gettop(L);
        while (lua_stackspace(L) > room + 3)
            lua_pushnumber(L, 0);
        lua_getglobal(L, "split_string");
        lua_pushstring(L, std::string(32, ',').c_str());
        lua_pushstring(L, ",");
        ASSERT_EQ(lua_stackspace(L), room);
        int status = lua_call(L, 2, LUA_MULTRET);
        int left = lua_stackspace(L);
        lua_getglobal(L, "ps_error");
        std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, top);
        if (room < 34) {
            EXPECT_NE(status, 0);
            // The interpreter's error handler itself needs room, so the
            // text may be its own.
            EXPECT_EQ(error.rfind("stack overflow", 0), 0u) << error;
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(left, room + 3 - 34);
        }
    }
    EXPECT_EQ(p.show("split_string('a;b', ';')"), "3|2|a|b");
}

TEST(PsBuiltins, GetBarcode)
{
    // Bars of the published examples.
    const std::string lu17 = "103301122321030303021013230033201203121120";
    const std::string ab12 = "12121203132103201310230123210212130120";
    Plugin p;
    run_calls(p, {
        {"get_barcode('LU178XE', '2B')", ("3|F|" + lu17 + "|(LU178XE2BF)").c_str()},
        // A postcode written with its blank keeps all of its characters.
        {"get_barcode('LU17 8XE', '2B')", ("3|F|" + lu17 + "|(LU17 8XE2BF)").c_str()},
        // Lower case gives the same check character as upper case.
        {"get_barcode('lu17 8xe', '2b')", ("3|F|" + lu17 + "|(lu17 8xe2bF)").c_str()},
        {"get_barcode('AB12CD', '1A')", ("3|D|" + ab12 + "|(AB12CD1AD)").c_str()},
        // A 3-character DPS carries its own check character.
        {"get_barcode('AB12CD', '1AD')", ("3||" + ab12 + "|(AB12CD1AD)").c_str()},
        // The DPS is kept to 15 characters and the encoder takes 3 of them.
        {"get_barcode('AB12CD', '1ADXXXXXXXXXXXXXXX')",
         ("3||" + ab12 + "|(AB12CD1ADXXXXXXXXXXXX)").c_str()},
        // Postcode and 2-character DPS longer than 11 characters: no values.
        // Blanks after the postcode are not encoded, but the last value
        // keeps them all, however many.
        {"get_barcode('AB12CD' .. strrep(' ', 70), '1AD')",
         ("3||" + ab12 + "|(AB12CD" + std::string(70, ' ') + "1AD)").c_str()},
        {"get_barcode('ABCDEFGHIJ', '1A')", "0"},
        {"get_barcode('AB1 2CD', '1')", "3|||"},
        {"get_barcode('AB-12CD', '1A')", "3|||"},
    });
    // Every letter and digit, in either case, to its row and column: each
    // postcode and DPS below gives the check character shown.
    ASSERT_EQ(p.evaluate("function check_of(postcode, dps)\n"
                         "  local check = get_barcode(postcode, dps)\n"
                         "  return check\n"
                         "end"),
              "");
    EXPECT_EQ(p.value("check_of('ABCDEF', '1A') .. check_of('GHIJKL', '2B') .."
                      " check_of('MNOPQR', '3C') .. check_of('STUVWX', '4D') .."
                      " check_of('YZ0123', '5E') .. check_of('456789', '6F') .."
                      " check_of('mnopqr', '7g') .. check_of('st uvw', '8h') .."
                      " check_of('yz 9ab', '0z')"),
              "3579BDFD2");
    // A caller that keeps the check and the bars, as a plug-in writing
    // records does, gets them as a caller of all three does.
    ASSERT_EQ(p.evaluate("function two_of(postcode, dps)\n"
                         "  local check, bars = get_barcode(postcode, dps)\n"
                         "  return check .. '|' .. bars\n"
                         "end"),
              "");
    EXPECT_EQ(p.value("two_of('LU17 8XE', '2B')"), "F|" + lu17);
    EXPECT_EQ(p.value("two_of('AB12CD', '1AD')"), "|" + ab12);
}

TEST(PsBuiltins, EncodeMailmark)
{
    Plugin p;
    run_calls(p, {
        {"encode_mailmark_4state_L('01000000000000000XY11     ')",
         "3|0|OK|TTDTTATDDTTATTDTAATTDTAATDDTTATTDTTATTDTAATDDTAATDDTTATTDTTATTDTAATDDTAATTDTTA"},
        {"encode_mailmark_4state_L('x')", "3|1|Message string has illegal character|"},
        {"encode_mailmark_4state_L('0100')", "3|3|Message string is wrong length|"},
    });
}

TEST(PsBuiltins, SortCallBack)
{
    Plugin p;
    // No engine has a callback.
    EXPECT_EQ(p.value("sort_call_back('step')"), "0");

    Progress progress;
    p(ops.PS_SetCallback, static_cast<void *>(&progress), &Progress::record);
    for (int answer : {0, 1, -2, -1}) {
        SCOPED_TRACE(answer);
        progress.answer = answer;
        progress.calls.clear();
        EXPECT_EQ(p.value("sort_call_back(42)"), answer == -1 ? "-1" : "0");
        ASSERT_EQ(progress.calls.size(), 1u);
        EXPECT_EQ(progress.calls[0].zero, 0);
        EXPECT_EQ(progress.calls[0].number, 0);
        EXPECT_EQ(progress.calls[0].text, "42");
    }

    // A plug-in that stops when asked: the host sees the sort cancelled.
    ASSERT_EQ(p.evaluate("function ps_sort()\n"
                         "  if sort_call_back('Sorting records') == -1 then return -1 end\n"
                         "  return 0\n"
                         "end"),
              "");
    EXPECT_EQ(p(ops.PS_Sort), PS_ERR_CANCELLED);
    progress.answer = 0;
    EXPECT_EQ(p(ops.PS_Sort), 0);
}

TEST(PsBuiltins, SortProgressText)
{
    struct Case {
        int kind;
        long number;
        const char *text;
        const char *shown; // null: not passed on
    };
    const Case cases[] = {
        {2, 0, "Reading /tmp/in.txt", "Sorting (Reading)"},
        {2, 0, "Writing /tmp/out.txt", "Sorting (Writing)"},
        {1, 7, "        100 records, total 100", "Sorting (100 records, total 100)"},
        {3, 0, "  Merge pass 1 of 3", "Sorting (Merge pass 1 of 3)"},
        {2, 0, "   ReadingX", "Sorting (Reading)"},
        {2, 0, "", ""},
        {0, 0, "Sort complete", nullptr},
        {4, 0, "Sort complete", nullptr},
    };
    Engine e;
    Progress progress;
    progress.answer = -1; // ignored: the sort always goes on
    e(ops.PS_SetCallback, static_cast<void *>(&progress), &Progress::record);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        progress.calls.clear();
        EXPECT_EQ(PS_SortProgress(nullptr, c.kind, c.number, c.text), 0);
        if (!c.shown) {
            EXPECT_TRUE(progress.calls.empty());
            continue;
        }
        ASSERT_EQ(progress.calls.size(), 1u);
        EXPECT_EQ(progress.calls[0].zero, 0);
        EXPECT_EQ(progress.calls[0].number, c.number);
        EXPECT_EQ(progress.calls[0].text, c.shown);
    }
}

TEST(PsBuiltins, FileSortFailuresReturnTheirText)
{
    fixture::TempDir dir;
    TempDirEnv tmp(dir.path());
    Plugin p;
    const std::string out = dir.file("out.txt");
    EXPECT_EQ(p.show("file_sort('" + dir.file("missing.txt") + "', '" + out + "')"),
              "1|File not found");
    EXPECT_FALSE(fs::exists(out));

    // A failure after the work files were made leaves none of them behind.
    write_file(dir.file("bad.txt"), "b\na\rc\n");
    EXPECT_EQ(p.show("file_sort('" + dir.file("bad.txt") + "', '" + out + "')"),
              "1|Bad end-of-line");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"bad.txt"});

    // A run's file that cannot be written is named where the script put
    // it, not in the run's hidden folder (where a folder takes its name).
    write_file(dir.file("in.txt"), "b\na\n");
    StagedFiles run;
    ASSERT_TRUE(run.Hold(dir.path()));
    run.MakeCurrent();
    fs::create_directory(run.StageOf(dir.path()) + "/out.txt");
    std::string said = p.show("file_sort('" + dir.file("in.txt") + "', '" + out + "')");
    EXPECT_EQ(said.rfind("1|File error 21 <" + out + ">", 0), 0u) << said;
}

TEST(PsBuiltins, FileSortSortsLinesOnTheirFirst135Characters)
{
    fixture::TempDir dir;
    TempDirEnv tmp(dir.path());

    // Lines of every length up to 200; many share their first 135
    // characters and differ only after them, and some are repeated.
    std::mt19937 random(17);
    std::vector<std::string> lines;
    const std::string shared(135, 'M');
    for (int i = 0; i < 100000; ++i) {
        std::string line;
        if (i % 10 == 0) {
            line = shared + std::to_string(random() % 1000);
        } else if (i % 10 == 1 && !lines.empty()) {
            line = lines[random() % lines.size()];
        } else {
            size_t length = random() % 201;
            for (size_t j = 0; j < length; ++j)
                line += static_cast<char>(' ' + random() % 95);
        }
        lines.push_back(line);
    }
    std::string input;
    for (const std::string &line : lines)
        input += line + "\n";
    write_file(dir.file("in.txt"), input);

    // Progress goes to the engine that registered the callback, whichever
    // engine's script sorts.
    Plugin sorter;
    Engine host;
    Progress progress;
    host(ops.PS_SetCallback, static_cast<void *>(&progress), &Progress::record);
    const std::string out = dir.file("out.txt");
    EXPECT_EQ(sorter.show("file_sort('" + dir.file("in.txt") + "', '" + out + "')"), "0");

    std::vector<std::string> sorted;
    std::istringstream text(read_file(out));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        sorted.push_back(line);
    }
    ASSERT_EQ(sorted.size(), lines.size());
    // Keys shorter than 135 characters are padded with blanks.
    auto key = [](const std::string &line) {
        std::string k = line.substr(0, 135);
        k.resize(135, ' ');
        return k;
    };
    for (size_t i = 1; i < sorted.size(); ++i)
        ASSERT_LE(key(sorted[i - 1]), key(sorted[i])) << "line " << i;
    std::vector<std::string> expected = lines;
    std::sort(expected.begin(), expected.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);

    EXPECT_TRUE(progress.saw("Sorting (Reading)"));
    EXPECT_TRUE(progress.saw("Sorting (100000 records, total 100000)"));
    EXPECT_TRUE(std::any_of(progress.calls.begin(), progress.calls.end(), [](const auto &c) {
        return c.text.rfind("Sorting (Merge pass 1 of ", 0) == 0;
    }));
    EXPECT_TRUE(progress.saw("Sorting (Writing)"));
    EXPECT_TRUE(progress.saw("Sorting (Sort complete)"));
    for (const Progress::Call &call : progress.calls) {
        EXPECT_EQ(call.zero, 0);
        EXPECT_EQ(call.number, 0);
    }
    // The work files are gone.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"in.txt", "out.txt"}));
}

// ---- write_pdf ---------------------------------------------------------------

// A small, well-formed PDF whose page shows the given text.
std::string make_pdf(const std::string &shown)
{
    std::string stream = "BT /F1 12 Tf 72 720 Td (" + shown + ") Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The Lua text of a key table: entries joined by 0x17, key and value by 0x08.
std::string table(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::string lua;
    for (size_t i = 0; i < entries.size(); ++i)
        lua += (i ? "\\023" : "") + entries[i].first + "\\008" + entries[i].second;
    return lua;
}

class WritePdf : public ::testing::Test {
protected:
    std::string call(const std::string &templ, const std::string &out, const std::string &keys)
    {
        return plugin.show("write_pdf('" + templ + "', '" + out + "', '" + keys + "')");
    }

    fixture::TempDir dir;
    Plugin plugin;
};

TEST_F(WritePdf, ReplacesKeysAndCopiesEveryOtherByte)
{
    const std::string templ = dir.file("template.pdf");
    const std::string pdf = make_pdf("%NAME% of %ID% at %TOWN%, %NAME%; %UNKNOWN% 50% %NAM");
    write_file(templ, pdf);

    // %I comes before %ID% in the table, so it takes %ID% apart.
    std::string keys = table({{"%NAME%", "Ann Smith"}, {"%I", "12"}, {"%ID%", "never"},
                              {"%TOWN%", ""}, {"NAME", "not a key"}});
    EXPECT_EQ(call(templ, dir.file("out.pdf"), keys), "0");
    std::string expected = replace_all(pdf, "%NAME%", "Ann Smith");
    expected = replace_all(expected, "%ID%", "12D%");
    expected = replace_all(expected, "%TOWN%", "");
    EXPECT_EQ(read_file(dir.file("out.pdf")), expected);
    EXPECT_EQ(read_file(templ), pdf);

    // A key at the very end, and a value holding the separator 0x08.
    write_file(templ, "x%END");
    EXPECT_EQ(call(templ, dir.file("end.pdf"), table({{"%END", "a\\008b"}})), "0");
    EXPECT_EQ(read_file(dir.file("end.pdf")), "xa\bb");
}

TEST_F(WritePdf, FailuresLeaveTheFilesAsTheyWere)
{
    const std::string templ = dir.file("template.pdf");
    const std::string out = dir.file("out.pdf");
    const std::string pdf = make_pdf("%NAME%");
    write_file(templ, pdf);
    write_file(out, "earlier output");

    const struct {
        std::string templ, out, keys, error;
    } cases[] = {
        {templ, out, "", "unable to create pdf table"},
        {templ, out, table({{"%A", "1"}}) + "\\023", "malformed table string"},
        {templ, out, "%A", "malformed table string"},
        {templ, out, table({{"", "1"}}), "malformed table string"},
        {templ, out, table({{"%A", "1"}}) + "\\023\\023" + table({{"%B", "2"}}),
         "malformed table string"},
        {dir.file("missing.pdf"), out, table({{"%A", "1"}}), "unable to open " + dir.file("missing.pdf")},
        {templ, templ, table({{"%NAME%", "x"}}), "unable to open " + templ},
        {templ, dir.path() + "/./template.pdf", table({{"%NAME%", "x"}}),
         "unable to open " + dir.path() + "/./template.pdf"},
        {templ, dir.file("none/out.pdf"), table({{"%NAME%", "x"}}),
         "unable to open " + dir.file("none/out.pdf")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys + " " + c.out);
        EXPECT_EQ(call(c.templ, c.out, c.keys), c.error);
        EXPECT_EQ(read_file(templ), pdf);
        EXPECT_EQ(read_file(out), "earlier output");
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"out.pdf", "template.pdf"}));
    }

    // A successful fill replaces the earlier output and keeps its mode.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(call(templ, out, table({{"%NAME%", "x"}})), "0");
    EXPECT_EQ(read_file(out), replace_all(pdf, "%NAME%", "x"));
    EXPECT_EQ(fs::status(out).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(WritePdf, WriteFailuresLeaveNoPartialOutput)
{
    // Writes past a file-size limit fail as on a full disk.
    struct FileSizeLimit {
        explicit FileSizeLimit(rlim_t bytes)
        {
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit limit = old;
            limit.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
        rlimit old;
    };
    const std::string templ = dir.file("template.pdf");
    const std::string out = dir.file("out.pdf");
    const std::string big(20000, 'x');
    const struct {
        std::string bytes, value, error;
    } cases[] = {
        {big + "%V", "1", "Error writing char\n"},                  // the bytes before a key
        {"%V" + big, big, "Error writing key <%V> value <" + big + ">\n"},
        {"%V", std::string(100, 'v'), "Error writing char\n"},      // only when flushed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.substr(0, 20));
        write_file(templ, c.bytes);
        write_file(out, "earlier output");
        {
            FileSizeLimit limit(50);
            // The host keeps 255 characters of an error text.
            EXPECT_EQ(call(templ, out, "%V\\008" + c.value).substr(0, 200), c.error.substr(0, 200));
        }
        EXPECT_EQ(read_file(out), "earlier output");
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"out.pdf", "template.pdf"}));
    }
}

// A process killed in the middle of writing the output (here by the signal
// of a file-size limit, which it cannot catch) leaves nothing beside it.
TEST_F(WritePdf, KilledWriteLeavesNothingBehind)
{
    const std::string templ = dir.file("template.pdf");
    const std::string out = dir.file("out.pdf");
    write_file(templ, std::string(100000, 'x') + "%V");
    write_file(out, "earlier output");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit = {50000, 50000};
        setrlimit(RLIMIT_FSIZE, &limit);
        call(templ, out, "%V\\0081");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(read_file(out), "earlier output");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"out.pdf", "template.pdf"}));
}

// ---- Sort-data lookups ---------------------------------------------------------

class Lookups : public ::testing::Test {
protected:
    void SetUp() override { fixture::write_standard(data); }

    std::string open_call(int dbtype)
    {
        return "db_open('" + data.path() + "', " + std::to_string(dbtype) + ", 1)";
    }

    fixture::TempDir data;
};

TEST_F(Lookups, OpenCallAndClose)
{
    Plugin p;
    EXPECT_EQ(p.show("db_call(1, 7, '12345', '')"),
              "db_call: no sort data is open (db_open has not been called)");
    EXPECT_EQ(p.show(open_call(1)), "3|1|twkms0.dat;MS-DATA-1;MS-BUILD-2;20190101|MS-DATA-1");
    ASSERT_NE(p(ops.PS_GetLookupHandle), nullptr);
    run_calls(p, {
        {"db_call(1, 7, '12345', '')", "2|LABEL 12345|0"},
        {"db_call(1.9, 13.2, '12345', 'B')", "2|BB|0"}, // numbers truncated; arg2 passed
        {"db_call('1', '7', 12345, '')", "2|LABEL 12345|0"},
        {"db_call(1, 7, '1234', '')", "2||1"},
        {"db_call(3, 1, '', '')", "2||-1"},
    });
    // Failing to load raises the library's text and keeps the handle.
    RVDB_Handle *handle = p(ops.PS_GetLookupHandle);
    EXPECT_EQ(p.show("db_open('" + data.file("none") + "', 2, 1)"),
              "Error opening '" + data.file("none") + "/twkwsa.dat'");
    EXPECT_EQ(p(ops.PS_GetLookupHandle), handle);

    EXPECT_EQ(p.show("db_close()"), "0");
    EXPECT_EQ(p(ops.PS_GetLookupHandle), nullptr);
    EXPECT_EQ(p.value("type(rvdb)"), "userdata");
    EXPECT_EQ(p.show("db_close()"), "0");
    EXPECT_EQ(p.show("db_call(1, 7, '12345', '')"),
              "db_call: no sort data is open (db_open has not been called)");

    // Only a user data of tag 0 is taken for a handle.
    EXPECT_EQ(p.evaluate("rvdb = _STDERR"), "");
    EXPECT_EQ(p.show("db_call(1, 7, '12345', '')"),
              "db_call: no sort data is open (db_open has not been called)");
}

TEST_F(Lookups, ServicesSharingTheHandleLoadEachSubDatabaseOnce)
{
    Plugin first;
    Plugin second;
    EXPECT_EQ(first.value(open_call(1)), "1");
    second(ops.PS_SetLookupHandle, first(ops.PS_GetLookupHandle));

    // The mailsort files are gone: a second load of them would fail.
    for (int i = 0; i < 8; ++i)
        data.remove("twkms" + std::to_string(i) + ".dat");
    EXPECT_EQ(second.show(open_call(1 | 2)), "3|1||");
    EXPECT_EQ(second.show("db_call(1, 7, '12345', '')"), "2|LABEL 12345|0");
    EXPECT_EQ(first.show("db_call(2, 4, 'AB1 1AB', '')"), "2|12345002|0");

    // The host clears the handle before one service's own db_close.
    second(ops.PS_SetLookupHandle, static_cast<RVDB_Handle *>(nullptr));
    EXPECT_EQ(second.show("db_close()"), "0");
    EXPECT_EQ(first.show("db_call(1, 7, '12345', '')"), "2|LABEL 12345|0");
    EXPECT_EQ(first.show("db_close()"), "0");
}

} // namespace
