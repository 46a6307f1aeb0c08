// Auxiliary functions for building libraries.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lua/lauxlib.h"
#include "lua/lobject.h"
#include "lua/luadebug.h"

// Gives C functions called from Lua checked access to their arguments, formatted errors and a
// string builder. The check functions report a bad argument through luaL_argerror, which names the
// running function and raises through luaL_verror, so control does not come back and callers need
// no failure test. The string builder collects text in a fixed array inside luaL_Buffer and spills
// it to the Lua stack as strings counted in level. From luaL_buffinit to luaL_pushresult those
// strings must stay on top of the stack; luaL_addvalue alone expects one more value above them.
LUALIB_API int luaL_findstring(const char *name, const char *const list[]) {
  // The list must end with a null pointer, the loop's only stop besides a match.
  for (int i = 0; list[i]; i++)
    if (strcmp(list[i], name) == 0) return i;
  return -1;
}

LUALIB_API void luaL_argerror(lua_State *L, int narg, const char *extramsg) {
  lua_Debug ar;
  // Cleared first because the name is tested below even when lua_getstack fails and nothing fills
  // the record.
  ar.name = nullptr;
  if (lua_getstack(L, 0, &ar)) lua_getinfo(L, "n", &ar);
  if (ar.name == nullptr) ar.name = "?";
  luaL_verror(L, "bad argument #%d to `%.50s' (%.100s)", narg, ar.name, extramsg);
}

static void type_error(lua_State *L, int narg, int t) {
  char buff[50];
  // Each type name is cut at 8 characters, so the text takes at most 31 characters plus the
  // terminator.
  snprintf(buff, sizeof(buff), "%.8s expected, got %.8s", lua_typename(L, t), lua_typename(L, lua_type(L, narg)));
  luaL_argerror(L, narg, buff);
}

LUALIB_API void luaL_checkstack(lua_State *L, int space, const char *mes) {
  if (space > lua_stackspace(L)) luaL_verror(L, "stack overflow (%.30s)", mes);
}

LUALIB_API void luaL_checktype(lua_State *L, int narg, int t) {
  if (lua_type(L, narg) != t) type_error(L, narg, t);
}

LUALIB_API void luaL_checkany(lua_State *L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

// The checks below answer the common case (the argument already has the
// type asked for) straight from the stack; anything else, a conversion or
// an error, goes through the general API.
static __attribute__((noinline)) const char *check_lstr_convert(lua_State *L, int narg, size_t *len) {
  const char *s = luaA_tolstr(L, narg, len);
  if (!s) type_error(L, narg, LUA_TSTRING);
  return s;
}

LUALIB_API const char *luaL_check_lstr(lua_State *L, int narg, size_t *len) {
  StkId o = luaA_indexAcceptable(L, narg);
  if (o == nullptr || ttype(o) != LUA_TSTRING) return check_lstr_convert(L, narg, len);
  if (len) *len = tsvalue(o)->len;
  return tsvalue(o)->str;
}

LUALIB_API const char *luaL_opt_lstr(lua_State *L, int narg, const char *def, size_t *len) {
  if (lua_isnull(L, narg)) {
    // A null default counts as length 0, so strlen never sees a null pointer.
    if (len) *len = (def ? strlen(def) : 0);
    return def;
  }
  return luaL_check_lstr(L, narg, len);
}

static __attribute__((noinline)) double check_number_convert(lua_State *L, int narg) {
  double d = lua_tonumber(L, narg);
  // lua_tonumber also answers 0 for a value it cannot convert, so only a 0 needs the second test
  // to tell "0" from a failure.
  if (d == 0 && !lua_isnumber(L, narg)) type_error(L, narg, LUA_TNUMBER);
  return d;
}

LUALIB_API double luaL_check_number(lua_State *L, int narg) {
  StkId o = luaA_indexAcceptable(L, narg);
  if (o == nullptr || ttype(o) != LUA_TNUMBER) return check_number_convert(L, narg);
  return nvalue(o);
}

// An absent argument (none, not nil) takes the default.
LUALIB_API double luaL_opt_number(lua_State *L, int narg, double def) {
  StkId o = luaA_indexAcceptable(L, narg);
  if (o == nullptr) return def;
  if (ttype(o) != LUA_TNUMBER) return check_number_convert(L, narg);
  return nvalue(o);
}

LUALIB_API void luaL_openlib(lua_State *L, const struct luaL_reg *l, int n) {
  for (int i = 0; i < n; i++) lua_register(L, l[i].name, l[i].func);
}

LUALIB_API void luaL_verror(lua_State *L, const char *fmt, ...) {
  char buff[500];
  va_list argp;
  va_start(argp, fmt);
  // Messages longer than the array are cut to 499 characters rather than overrunning it.
  vsnprintf(buff, sizeof(buff), fmt, argp);
  va_end(argp);
  lua_error(L, buff);
}

void luaO_chunkid(char *out, const char *source, int len);

LUALIB_API void luaL_chunkid(char *out, const char *source, int len) { luaO_chunkid(out, source, len); }

LUALIB_API void luaL_filesource(char *out, const char *filename, int len) {
  if (filename == nullptr) filename = "(stdin)";
  // The precision len - 2 leaves room for the '@' and the terminator: with len 10, at most 8
  // characters of the name are kept.
  snprintf(out, len, "@%.*s", len - 2, filename);
}

// ---------------------------------------------------------- string buffers

#define buffempty(B) ((B)->p == (B)->buffer)
#define bufflen(B) ((size_t)((B)->p - (B)->buffer))
#define bufffree(B) ((size_t)(LUAL_BUFFERSIZE - bufflen(B)))
#define LIMIT (LUA_MINSTACK / 2)

// Moves the pending text to the stack as one more counted string and rewinds p; returns 0, pushing
// nothing, when there is no text.
static int emptybuffer(luaL_Buffer *B) {
  size_t l = bufflen(B);
  if (l == 0) return 0;
  lua_pushlstring(B->L, B->buffer, l);
  B->p = B->buffer;
  B->level++;
  return 1;
}

// Joins the top strings while the joined length exceeds that of the string below, which keeps both
// the copying and the number of stack slots low. Below LIMIT, lengths 400, 100, 200 (top last)
// become 400, 300: 200 exceeds 100, but 300 does not exceed 400.
static void adjuststack(luaL_Buffer *B) {
  if (B->level > 1) {
    lua_State *L = B->L;
    int toget = 1;  // number of levels to concat
    size_t toplen = lua_strlen(L, -1);
    do {
      size_t l = lua_strlen(L, -(toget + 1));
      // Near LIMIT the lengths no longer matter: strings are joined until the count is back under
      // it.
      if (B->level - toget + 1 >= LIMIT || toplen > l) {
        toplen += l;
        toget++;
      } else {
        break;
      }
    } while (toget < B->level);
    if (toget >= 2) {
      lua_concat(L, toget);
      B->level = B->level - toget + 1;
    }
  }
}

LUALIB_API char *luaL_prepbuffer(luaL_Buffer *B) {
  if (emptybuffer(B)) adjuststack(B);
  return B->buffer;
}

LUALIB_API void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l) {
  if (l <= bufffree(B)) {  // the usual case: it fits
    memcpy(B->p, s, l);
    B->p += l;
    return;
  }
  while (l > 0) {
    size_t n = bufffree(B);
    if (n == 0) {
      // The array is full here, so this call empties it and the next pass finds room.
      luaL_prepbuffer(B);
      continue;
    }
    if (n > l) n = l;
    memcpy(B->p, s, n);
    B->p += n;
    s += n;
    l -= n;
  }
}

LUALIB_API void luaL_addstring(luaL_Buffer *B, const char *s) { luaL_addlstring(B, s, strlen(s)); }

LUALIB_API void luaL_pushresult(luaL_Buffer *B) {
  emptybuffer(B);
  // A result is pushed even when nothing was added, so the caller can count on one string on top.
  if (B->level == 0) lua_pushlstring(B->L, "", 0);
  else if (B->level > 1) lua_concat(B->L, B->level);
  B->level = 1;
}

LUALIB_API void luaL_addvalue(luaL_Buffer *B) {
  lua_State *L = B->L;
  size_t vl = lua_strlen(L, -1);
  if (vl <= bufffree(B)) {  // fits into the buffer?
    // The bytes are copied before the pop, while the stack still holds the string.
    memcpy(B->p, lua_tostring(L, -1), vl);
    B->p += vl;
    lua_pop(L, 1);
  } else {
    // The pending text was added earlier but is pushed above the value, so the two are swapped to
    // keep the pieces in order.
    if (emptybuffer(B)) lua_insert(L, -2);  // buffer before the new value
    B->level++;
    adjuststack(B);
  }
}

LUALIB_API void luaL_buffinit(lua_State *L, luaL_Buffer *B) {
  B->L = L;
  B->p = B->buffer;
  B->level = 0;
}
