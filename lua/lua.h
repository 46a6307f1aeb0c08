/*
 * Lua 4.0 C API: the interface between the host program and the interpreter.
 */
#ifndef lua_h
#define lua_h

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUA_VERSION   "Lua 4.0.1"

#ifndef LUA_API
#define LUA_API extern
#endif

/* name of the global variable holding the error handler */
#define LUA_ERRORMESSAGE "_ERRORMESSAGE"

/* pre-defined references */
#define LUA_NOREF       (-2)
#define LUA_REFNIL      (-1)
#define LUA_REFREGISTRY 0

/* pre-defined tags */
#define LUA_ANYTAG (-1)
#define LUA_NOTAG  (-2)

/* option for multiple returns in lua_call */
#define LUA_MULTRET (-1)

/* minimum stack available for a C function */
#define LUA_MINSTACK 20

/* error codes for lua_do* and lua_call */
#define LUA_ERRRUN    1
#define LUA_ERRFILE   2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM    4
#define LUA_ERRERR    5

typedef struct lua_State lua_State;
/* A global's name kept interned (lua_newname). */
typedef struct TString *lua_Name;

typedef int (*lua_CFunction)(lua_State *L);

/* types returned by lua_type */
#define LUA_TUSERDATA 0
#define LUA_TNIL      1
#define LUA_TNUMBER   2
#define LUA_TSTRING   3
#define LUA_TTABLE    4
#define LUA_TFUNCTION 5
#define LUA_TNONE     (-1)

/* state manipulation */
LUA_API lua_State *lua_open(int stacksize);
LUA_API void lua_close(lua_State *L);

/* basic stack manipulation */
LUA_API int lua_gettop(lua_State *L);
LUA_API void lua_settop(lua_State *L, int index);
LUA_API void lua_pushvalue(lua_State *L, int index);
LUA_API void lua_remove(lua_State *L, int index);
LUA_API void lua_insert(lua_State *L, int index);
LUA_API int lua_stackspace(lua_State *L);
/* how many results the caller of the running C function keeps (LUA_MULTRET:
   all); a result past them need not be made */
LUA_API int lua_wantedresults(lua_State *L);

/* access functions */
LUA_API int lua_type(lua_State *L, int index);
LUA_API const char *lua_typename(lua_State *L, int t);
LUA_API int lua_isnumber(lua_State *L, int index);
LUA_API int lua_isstring(lua_State *L, int index);
LUA_API int lua_iscfunction(lua_State *L, int index);
LUA_API int lua_tag(lua_State *L, int index);

LUA_API int lua_equal(lua_State *L, int index1, int index2);
LUA_API int lua_lessthan(lua_State *L, int index1, int index2);

LUA_API double lua_tonumber(lua_State *L, int index);
LUA_API const char *lua_tostring(lua_State *L, int index);
LUA_API size_t lua_strlen(lua_State *L, int index);
LUA_API lua_CFunction lua_tocfunction(lua_State *L, int index);
LUA_API void *lua_touserdata(lua_State *L, int index);
LUA_API const void *lua_topointer(lua_State *L, int index);

/* push functions (C -> stack) */
LUA_API void lua_pushnil(lua_State *L);
LUA_API void lua_pushnumber(lua_State *L, double n);
LUA_API void lua_pushlstring(lua_State *L, const char *s, size_t len);
LUA_API void lua_pushstring(lua_State *L, const char *s);
LUA_API void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n);
LUA_API void lua_pushusertag(lua_State *L, void *u, int tag);

/* get functions (Lua -> stack) */
LUA_API void lua_getglobal(lua_State *L, const char *name);
LUA_API void lua_gettable(lua_State *L, int index);
LUA_API void lua_rawget(lua_State *L, int index);
LUA_API void lua_rawgeti(lua_State *L, int index, int n);
LUA_API void lua_getglobals(lua_State *L);
LUA_API void lua_gettagmethod(lua_State *L, int tag, const char *event);
LUA_API int lua_getref(lua_State *L, int ref);
/* The name of a global made once and kept for the state's life (null when
 * it could not be made), for a host that names the same global again and
 * again: lua_getglobalname and lua_setglobalname are lua_getglobal and
 * lua_setglobal of it. */
LUA_API lua_Name lua_newname(lua_State *L, const char *name);
LUA_API void lua_getglobalname(lua_State *L, lua_Name name);
LUA_API void lua_newtable(lua_State *L);

/* set functions (stack -> Lua) */
LUA_API void lua_setglobal(lua_State *L, const char *name);
LUA_API void lua_setglobalname(lua_State *L, lua_Name name);
LUA_API void lua_settable(lua_State *L, int index);
LUA_API void lua_rawset(lua_State *L, int index);
LUA_API void lua_rawseti(lua_State *L, int index, int n);
LUA_API void lua_setglobals(lua_State *L);
LUA_API void lua_settagmethod(lua_State *L, int tag, const char *event);
LUA_API int lua_ref(lua_State *L, int lock);

/* "do" functions (run Lua code) */
LUA_API int lua_call(lua_State *L, int nargs, int nresults);
LUA_API void lua_rawcall(lua_State *L, int nargs, int nresults);
LUA_API int lua_dofile(lua_State *L, const char *filename);
LUA_API int lua_dostring(lua_State *L, const char *str);
LUA_API int lua_dobuffer(lua_State *L, const char *buff, size_t size, const char *name);

/* garbage-collection functions */
LUA_API int lua_getgcthreshold(lua_State *L);
LUA_API int lua_getgccount(lua_State *L);
LUA_API void lua_setgcthreshold(lua_State *L, int newthreshold);

/* miscellaneous functions */
LUA_API int lua_newtag(lua_State *L);
LUA_API int lua_copytagmethods(lua_State *L, int tagto, int tagfrom);
LUA_API void lua_settag(lua_State *L, int tag);

/* Raises an error. Inside a call it does not return; with no call active
   the message is reported and the state is left usable. */
LUA_API void lua_error(lua_State *L, const char *s);

LUA_API void lua_unref(lua_State *L, int ref);

LUA_API int lua_next(lua_State *L, int index);
LUA_API int lua_getn(lua_State *L, int index);

LUA_API void lua_concat(lua_State *L, int n);

LUA_API void *lua_newuserdata(lua_State *L, size_t size);

/* useful macros */
#define lua_pop(L, n)          lua_settop(L, -(n) - 1)
#define lua_register(L, n, f)  (lua_pushcfunction(L, f), lua_setglobal(L, n))
#define lua_pushuserdata(L, u) lua_pushusertag(L, u, 0)
#define lua_pushcfunction(L, f) lua_pushcclosure(L, f, 0)
#define lua_clonetag(L, t)     lua_copytagmethods(L, lua_newtag(L), (t))

#define lua_isfunction(L, n) (lua_type(L, n) == LUA_TFUNCTION)
#define lua_istable(L, n)    (lua_type(L, n) == LUA_TTABLE)
#define lua_isuserdata(L, n) (lua_type(L, n) == LUA_TUSERDATA)
#define lua_isnil(L, n)      (lua_type(L, n) == LUA_TNIL)
#define lua_isnull(L, n)     (lua_type(L, n) == LUA_TNONE)

#define lua_getregistry(L) lua_getref(L, LUA_REFREGISTRY)

#ifdef __cplusplus
}
#endif

#endif
