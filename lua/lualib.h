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

#ifdef __cplusplus
}
#endif

#endif
