// Tags and tag methods.
#include <cstring>

#include "lua/lobject.h"

const char *const luaT_eventname[] = {"gettable", "settable", "index", "getglobal", "setglobal", "add",
                                      "sub",      "mul",      "div",   "pow",       "unm",       "lt",
                                      "concat",   "gc",       "function", nullptr};

// Events that may be set for the built-in tags (user tags allow all)
static const char validevents[LUA_TFUNCTION + 1][TM_N] = {
    // gettable settable index getglobal setglobal add sub mul div pow unm lt concat gc function
    {1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1},  // userdata
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // nil
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // number
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},  // string
    {0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1},  // table
    {1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},  // function
};

int luaT_validevent(int t, int e) { return (t > LUA_TFUNCTION) ? 1 : validevents[t][e]; }

static void inittag(lua_State *L, int tag) {
  TMEntry e;
  for (int i = 0; i < TM_N; i++) e.method[i] = nullptr;
  if ((int)L->TMtable.size() <= tag) L->TMtable.resize(tag + 1);
  L->TMtable[tag] = e;
}

void luaT_init(lua_State *L) {
  L->TMtable.reserve(32);
  L->last_tag = LUA_TFUNCTION;
  for (int t = 0; t <= L->last_tag; t++) inittag(L, t);
}

int luaT_newtag(lua_State *L) {
  if (L->last_tag >= MAXARG_U) luaO_verror(L, "tag table overflow");
  ++L->last_tag;
  inittag(L, L->last_tag);
  return L->last_tag;
}

