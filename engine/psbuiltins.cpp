/* Sort service engine: the native functions every plug-in interpreter gets
 * as globals. Their bodies are not written yet: each raises a script error
 * saying so, which the plug-in sees like any other failing call. */
#include "engine/psinternal.h"

#include <cstdio>

namespace {

int not_available(lua_State *L, const char *name)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s: not available", name);
    lua_error(L, text);
    return 0;
}

int file_sort(lua_State *L) { return not_available(L, "file_sort"); }
int write_pdf(lua_State *L) { return not_available(L, "write_pdf"); }
int split_string(lua_State *L) { return not_available(L, "split_string"); }
int get_barcode(lua_State *L) { return not_available(L, "get_barcode"); }
int encode_mailmark_4state_L(lua_State *L) { return not_available(L, "encode_mailmark_4state_L"); }
int db_open(lua_State *L) { return not_available(L, "db_open"); }
int db_call(lua_State *L) { return not_available(L, "db_call"); }
int db_close(lua_State *L) { return not_available(L, "db_close"); }
int sort_call_back(lua_State *L) { return not_available(L, "sort_call_back"); }

const struct {
    const char *name;
    lua_CFunction function;
} builtins[] = {
    {"file_sort", file_sort},
    {"write_pdf", write_pdf},
    {"split_string", split_string},
    {"get_barcode", get_barcode},
    {"encode_mailmark_4state_L", encode_mailmark_4state_L},
    {"db_open", db_open},
    {"db_call", db_call},
    {"db_close", db_close},
    {"sort_call_back", sort_call_back},
};

} // namespace

void PS_RegisterBuiltins(lua_State *L)
{
    for (const auto &builtin : builtins) {
        lua_pushcclosure(L, builtin.function, 0);
        lua_setglobal(L, builtin.name);
    }
}
