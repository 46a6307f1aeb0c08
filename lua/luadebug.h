/*
 * Debugging interface of the Lua 4.0 runtime (used by error handlers).
 */
#ifndef luadebug_h
#define luadebug_h

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lua_Debug lua_Debug; /* activation record */
typedef struct lua_Localvar lua_Localvar;

typedef void (*lua_Hook)(lua_State *L, lua_Debug *ar);

LUA_API int lua_getstack(lua_State *L, int level, lua_Debug *ar);
LUA_API int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar);
LUA_API const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n);
LUA_API const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n);

LUA_API lua_Hook lua_setcallhook(lua_State *L, lua_Hook func);
LUA_API lua_Hook lua_setlinehook(lua_State *L, lua_Hook func);
/* Runs func once every `period` steps of the interpreter, a step being the
 * start of a Lua function or a jump back (a loop's next turn): a script that
 * runs on is seen at little cost, where a line hook costs every instruction.
 * The hook gets the event "step"; a null func or a period below 1 ends it. */
LUA_API lua_Hook lua_setstephook(lua_State *L, lua_Hook func, int period);

#define LUA_IDSIZE 60

struct lua_Debug {
  const char *event;     /* "call", "return" */
  int currentline;       /* (l) */
  const char *name;      /* (n) */
  const char *namewhat;  /* (n) "global", "tag method", "local", "field" */
  int nups;              /* (u) number of upvalues */
  int linedefined;       /* (S) */
  const char *what;      /* (S) "Lua" function, "C" function, Lua "main" */
  const char *source;    /* (S) */
  char short_src[LUA_IDSIZE]; /* (S) */
  /* private part */
  struct lua_TObject *_func; /* active function */
};

#ifdef __cplusplus
}
#endif

#endif
