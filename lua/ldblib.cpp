// The debug library: getinfo, getlocal, setlocal, setcallhook, setlinehook.
#include <cstdio>
#include <cstring>

#include "lua/lauxlib.h"
#include "lua/luadebug.h"
#include "lua/lualib.h"

// Lets scripts inspect running functions, read and change their local variables, and install call
// and line hooks. getinfo, getlocal and setlocal fill a lua_Debug record for a stack level, or for
// a given function in getinfo, and pass it to the debug API. For hooks, sethook keeps the script's
// function in the registry and installs callf or linef, which push the event name or line number
// for hookf to hand to that function.
static void settabss(lua_State *L, const char *i, const char *v) {
  lua_pushstring(L, i);
  lua_pushstring(L, v);
  lua_settable(L, -3);
}

static void settabsi(lua_State *L, const char *i, int v) {
  lua_pushstring(L, i);
  lua_pushnumber(L, v);
  lua_settable(L, -3);
}

static int getinfo(lua_State *L) {
  lua_Debug ar;
  const char *options = luaL_opt_string(L, 2, "flnSu");
  char buff[20];
  if (lua_isnumber(L, 1)) {
    if (!lua_getstack(L, (int)lua_tonumber(L, 1), &ar)) {
      lua_pushnil(L);  // level out of range
      return 1;
    }
  } else if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
    // The '>' tells lua_getinfo to take the function from the top of the stack instead of from a
    // level. The loop below has no case for it and passes over it.
    snprintf(buff, sizeof(buff), ">%.10s", options);
    options = buff;
  } else {
    luaL_argerror(L, 1, "function or level expected");
  }
  if (!lua_getinfo(L, options, &ar)) luaL_argerror(L, 2, "invalid option");
  lua_newtable(L);
  for (; *options; options++) {
    switch (*options) {
      case 'S':
        settabss(L, "source", ar.source);
        if (ar.source) settabss(L, "short_src", ar.short_src);
        settabsi(L, "linedefined", ar.linedefined);
        settabss(L, "what", ar.what);
        break;
      case 'l':
        settabsi(L, "currentline", ar.currentline);
        break;
      case 'u':
        settabsi(L, "nups", ar.nups);
        break;
      case 'n':
        settabss(L, "name", ar.name);
        settabss(L, "namewhat", ar.namewhat);
        break;
      case 'f':
        lua_pushstring(L, "func");
        // lua_getinfo pushed the function before the table was created, so it lies below the
        // table, at -3 once the key is pushed.
        lua_pushvalue(L, -3);
        lua_settable(L, -3);
        break;
    }
  }
  return 1;
}

static int getlocal(lua_State *L) {
  lua_Debug ar;
  if (!lua_getstack(L, luaL_check_int(L, 1), &ar)) luaL_argerror(L, 1, "level out of range");
  const char *name = lua_getlocal(L, &ar, luaL_check_int(L, 2));
  if (name) {
    lua_pushstring(L, name);
    // lua_getlocal leaves the value on the stack; it is copied above the name so that the results
    // are name, then value.
    lua_pushvalue(L, -2);
    return 2;
  }
  lua_pushnil(L);
  return 1;
}

static int setlocal(lua_State *L) {
  lua_Debug ar;
  if (!lua_getstack(L, luaL_check_int(L, 1), &ar)) luaL_argerror(L, 1, "level out of range");
  // lua_setlocal takes the new value from the top of the stack, so the third argument has to be
  // there.
  luaL_checkany(L, 3);
  lua_pushstring(L, lua_setlocal(L, &ar, luaL_check_int(L, 2)));
  return 1;
}

// the hook functions live in the registry under these (unique) keys
static char key1, key2;
#define KEY_CALLHOOK (&key1)
#define KEY_LINEHOOK (&key2)

static void hookf(lua_State *L, void *key) {
  lua_getregistry(L);
  lua_pushuserdata(L, key);
  lua_gettable(L, -2);
  if (lua_isfunction(L, -1)) {
    // Index 1 is the event name or line number that callf or linef pushed before calling.
    lua_pushvalue(L, 1);
    lua_rawcall(L, 1, 0);
  } else {
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

static void callf(lua_State *L, lua_Debug *ar) {
  lua_pushstring(L, ar->event);
  hookf(L, KEY_CALLHOOK);
}

static void linef(lua_State *L, lua_Debug *ar) {
  lua_pushnumber(L, ar->currentline);
  hookf(L, KEY_LINEHOOK);
}

// Installs or removes one hook and leaves the previous function on top as the result. Nil switches
// the C hook off and also clears the registry entry.
static void sethook(lua_State *L, void *key, lua_Hook hook, lua_Hook (*sethookf)(lua_State *L, lua_Hook h)) {
  // A missing argument becomes nil and so removes the hook; the fixed height also makes the
  // relative indices below valid.
  lua_settop(L, 1);
  if (lua_isnil(L, 1))
    (*sethookf)(L, nullptr);
  else if (lua_isfunction(L, 1))
    (*sethookf)(L, hook);
  else
    luaL_argerror(L, 1, "function expected");
  lua_getregistry(L);
  lua_pushuserdata(L, key);
  // The key is copied because lua_gettable consumes one, and the other is needed again for the
  // store.
  lua_pushvalue(L, -1);
  lua_gettable(L, -3);  // old hook
  lua_pushvalue(L, -2);
  lua_pushvalue(L, 1);
  lua_settable(L, -5);  // new hook
}

static int setcallhook(lua_State *L) {
  sethook(L, KEY_CALLHOOK, callf, lua_setcallhook);
  return 1;
}

static int setlinehook(lua_State *L) {
  sethook(L, KEY_LINEHOOK, linef, lua_setlinehook);
  return 1;
}

static const struct luaL_reg dblib[] = {
    {"getlocal", getlocal},
    {"getinfo", getinfo},
    {"setcallhook", setcallhook},
    {"setlinehook", setlinehook},
    {"setlocal", setlocal},
};

LUALIB_API void lua_dblibopen(lua_State *L) { luaL_openl(L, dblib); }
