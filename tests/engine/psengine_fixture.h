// The sort service engine driven as the host drives it: one engine through
// its whole life, reached through the operation table, with the test
// plug-ins of the fixtures.
#ifndef TESTS_ENGINE_PSENGINE_FIXTURE_H
#define TESTS_ENGINE_PSENGINE_FIXTURE_H

#include "engine/psengine.h"
#include "lua/lua.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const PS_OPERATIONS &ops = PS_OperationTable;

inline std::string fixture(const std::string &name)
{
    return std::string(QUORRA_FIXTURES) + "/engine/" + name;
}

// One engine through its whole life; destroyed at the end of the test.
class Engine {
public:
    Engine() : ps(ops.PS_Create()) {}
    ~Engine()
    {
        if (ps)
            ops.PS_Destroy(ps);
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Calls one operation of the table and checks the stack height.
    template <class Fn, class... A>
    auto operator()(Fn fn, A... args)
    {
        struct Check {
            lua_State *L;
            int top;
            ~Check() { EXPECT_EQ(lua_gettop(L), top) << "stack height changed"; }
        } check{ps->interpreter, lua_gettop(ps->interpreter)};
        return fn(ps, args...);
    }

    std::string error() const
    {
        const char *text = ops.PS_GetError(ps);
        return text ? text : "";
    }

    // Loads and initialises a fixture; false with the error text reported.
    bool open(const std::string &name)
    {
        std::string path = fixture(name);
        if ((*this)(ops.PS_Load, path.c_str()) != 0) {
            ADD_FAILURE() << "load: " << error();
            return false;
        }
        if ((*this)(ops.PS_InitDataDir, "/data/sort") != 0) {
            ADD_FAILURE() << "init: " << error();
            return false;
        }
        return true;
    }

    // Runs Lua code in the full test plug-in (its "Evaluate" export); the
    // error text when the code raised one, else empty.
    std::string evaluate(const std::string &code)
    {
        int rc = (*this)(ops.PS_RunExport, 1, 0, code.c_str());
        return rc == 0 ? "" : error();
    }

    // The value of a Lua expression in the plug-in, as text.
    std::string value(const std::string &expression)
    {
        std::string text = evaluate("error(tostring(" + expression + "))");
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    std::string param(const char *name)
    {
        char buffer[PS_NAME_SIZE] = "?";
        int rc = (*this)(ops.PS_GetParamValue, buffer, 0, name);
        return rc == 0 ? buffer : "<" + std::to_string(rc) + ">";
    }

    int set(const char *name, const char *value)
    {
        return (*this)(ops.PS_SetParamValue, value, 0, name);
    }

    PSDEF *ps;
};

} // namespace

#endif
