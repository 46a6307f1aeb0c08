// Test plug-ins written on the fly into a temporary folder, for the tests of
// the loaded services, their store and the parameter registry. Each plug-in
// is a small complete service: its declarations are given as Lua lines, and
// it hands every record back in the order received, with the record's
// ps_userdata. Its ps_term appends "<name> <tostring(rvdb)>" to the file
// named by the parameter "Term Log", when that is set.
#ifndef TESTS_ENGINE_SERVICE_FIXTURE_H
#define TESTS_ENGINE_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "core/twkex.h"
#include "tests/core/testutil.h"

namespace servicetest {

// A folder of its own under the temporary directory, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/llpsXXXXXX";
        char* made = mkdtemp(&pattern[0]);
        ASSERT_NE(made, nullptr);
        root = made;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string folder(const std::string& name)
    {
        std::string path = root + "/" + name;
        mkdir(path.c_str(), 0700);
        return path;
    }

    // Writes a plug-in named name with the given declarations; overrides come
    // last and may replace any of its functions.
    std::string plugin(const std::string& path, const std::string& name,
                       const std::string& declarations = "ps_add_output(\"Out\", 4)\n",
                       const std::string& overrides = "")
    {
        std::ofstream out(path);
        out << "ps_schema = \"4\"\n"
               "ps_name = \"" << name << "\"\n"
               "ps_version = \"1\"\n"
               "ps_date = \"2026-03-01\"\n"
               "function UTIL_Debug() end\n"
               "ps_init_parameters()\n"
            << declarations
            << "records = {}\n"
               "count = 0\n"
               "function ps_init(path) end\n"
               "function ps_init_run() end\n"
               "function ps_add_record(recno, ...)\n"
               "  count = count + 1\n"
               "  records[count] = {recno = recno, userdata = ps_userdata}\n"
               "  return 1\n"
               "end\n"
               "function ps_sort() cursor = 0 return 0 end\n"
               "function ps_get_record(first)\n"
               "  if first then cursor = 0 end\n"
               "  cursor = cursor + 1\n"
               "  local r = records[cursor]\n"
               "  if r == nil then return end\n"
               "  ps_userdata = r.userdata\n"
               "  return \"out\", r.recno\n"
               "end\n"
               "function ps_getstatusfield() return \"Out\" end\n"
               "function ps_getstatusok(value) return 1 end\n"
               "function ps_checkforparametererrors() return \"\" end\n"
               "function ps_getnumcostings(flag) return 0 end\n"
               "function ps_getcostingbyidx(i, flag) return end\n"
               "function ps_get_num_cost_strings_for_currrent_settings() return 0 end\n"
               "function ps_get_cost_strings_for_currrent_settings(i) return end\n"
               "function ps_check_cost_string_is_set(text) return 0 end\n"
               "function ps_term()\n"
               "  local log = parameters_value[\"Term Log\"]\n"
               "  if log then\n"
               "    local f = openfile(log, \"a\")\n"
               "    write(f, ps_name .. \" \" .. tostring(rvdb) .. \"\\n\")\n"
               "    closefile(f)\n"
               "  end\n"
               "end\n"
            << overrides;
        return path;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root;
};

} // namespace servicetest

#endif
