/*
 * Lua standard libraries.
 */
#ifndef lualib_h
#define lualib_h

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LUALIB_API
#define LUALIB_API extern
#endif

/* name of the global that prints error texts */
#define LUA_ALERT "_ALERT"

LUALIB_API void lua_baselibopen(lua_State *L);
LUALIB_API void lua_iolibopen(lua_State *L);
LUALIB_API void lua_strlibopen(lua_State *L);
LUALIB_API void lua_mathlibopen(lua_State *L);
LUALIB_API void lua_dblibopen(lua_State *L);

/* How `execute' waits for the program it started: a function with
   waitpid's contract for one child (the result, status filled in), or
   NULL for a plain blocking waitpid. Process-wide; a host that must keep
   its windows alive while a program runs installs its own. */
typedef int (*lua_ChildWait)(int pid, int *status);
LUALIB_API void lua_setchildwait(lua_ChildWait wait);

#ifdef __cplusplus
}
#endif

#endif
