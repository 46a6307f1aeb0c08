// The base library.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lua/lauxlib.h"
#include "lua/lobject.h"
#include "lua/luadebug.h"
#include "lua/lualib.h"

// Provides the functions that scripts call as globals, from printing and conversion to table
// editing, protected calls and sorting. They find their arguments from stack index 1 up, leave
// results on top and return how many there are. lua_baselibopen registers them from base_funcs,
// then adds _VERSION and stubs for deprecated names. Some work together through Lua globals looked
// up at call time: the error handler fetches the alert function, print fetches tostring, and call
// replaces the handler for a while, so a script that redefines these globals changes the
// behaviour.
static int luaB__ALERT(lua_State *L) {
  fputs(luaL_check_string(L, 1), stderr);
  return 0;
}

// Default error handler: the message, with the position of the code that
// raised it when known, through _ALERT.
static int luaB__ERRORMESSAGE(lua_State *L) {
  luaL_checktype(L, 1, LUA_TSTRING);
  lua_getglobal(L, LUA_ALERT);
  if (lua_isfunction(L, -1)) {
    lua_Debug ar;
    lua_pushstring(L, "error: ");
    lua_pushvalue(L, 1);
    // Level 0 is this handler itself, so level 1 is the function that was running when the error
    // was raised.
    if (lua_getstack(L, 1, &ar)) {
      lua_getinfo(L, "Sl", &ar);
      if (ar.source && ar.currentline > 0) {
        char buff[100];
        snprintf(buff, sizeof(buff), "\n  <%.70s: line %d>", ar.short_src, ar.currentline);
        lua_pushstring(L, buff);
        // The position is joined to the message here so that the lua_concat below finds three
        // strings with or without a position.
        lua_concat(L, 2);
      }
    }
    lua_pushstring(L, "\n");
    lua_concat(L, 3);
    lua_rawcall(L, 1, 0);
  }
  return 0;
}

static int luaB_print(lua_State *L) {
  int n = lua_gettop(L);
  // The function stays on top of the stack between rounds, which is why each round can copy it
  // from index -1.
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_rawcall(L, 1, 1);
    const char *s = lua_tostring(L, -1);
    if (s == nullptr) lua_error(L, "`tostring' must return a string to `print'");
    if (i > 1) fputs("\t", stdout);
    fputs(s, stdout);
    // Popped only after printing, because s points into the string held by this slot.
    lua_pop(L, 1);
  }
  fputs("\n", stdout);
  return 0;
}

// strtoul of a 32-bit target: sign and "0x" accepted, overflow saturates
static bool str2ulong32(const char *s, int base, uint32_t *result, const char **endp) {
  const char *p = s;
  while (isspace((unsigned char)*p)) p++;
  bool neg = false;
  if (*p == '+' || *p == '-') {
    neg = (*p == '-');
    p++;
  }
  // The prefix is skipped only when a hex digit follows. A bare "0x" is read as 0 and stops at the
  // 'x', which luaB_tonumber then rejects.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit((unsigned char)p[2])) p += 2;
  uint64_t v = 0;
  bool overflow = false;
  const char *start = p;
  for (;; p++) {
    int c = (unsigned char)*p;
    int d;
    if (isdigit(c)) d = c - '0';
    else if (isalpha(c)) d = tolower(c) - 'a' + 10;
    else break;
    if (d >= base) break;
    v = v * base + d;
    // Clamping on every digit keeps v * base + d within 64 bits however long the input is, while
    // overflow remembers that the value was too large.
    if (v > 0xffffffffull) {
      overflow = true;
      v = 0xffffffffull;
    }
  }
  // Without a single digit the input counts as unread: endp goes back to the start and result is
  // left unset.
  if (p == start) {
    *endp = s;
    return false;
  }
  *endp = p;
  // A negative value wraps modulo 2^32, so "-1" in base 16 gives 4294967295. On overflow the sign
  // is ignored.
  if (overflow) *result = 0xffffffffu;
  else *result = neg ? (uint32_t)(0u - (uint32_t)v) : (uint32_t)v;
  return true;
}

static int luaB_tonumber(lua_State *L) {
  if (lua_gettop(L) == 1) {  // the usual call: base 10, said by leaving it out
    // Called for every record by the plug-ins: the argument is read where
    // it lies and converted without going through the API. What the call
    // answers is all that is seen; its argument is its own copy.
    const TObject *o = L->Cbase;
    Number d;
    if (ttype(o) == LUA_TNUMBER) d = nvalue(o);
    else if (ttype(o) != LUA_TSTRING || !luaO_str2d(tsvalue(o)->str, &d)) {
      lua_pushnil(L);
      return 1;
    }
    lua_pushnumber(L, d);
    return 1;
  }
  // A call with no arguments also arrives here, gets base 10 from the default and is refused by
  // luaL_checkany.
  int base = luaL_opt_int(L, 2, 10);
  if (base == 10) {
    luaL_checkany(L, 1);
    if (lua_isnumber(L, 1)) {
      lua_pushnumber(L, lua_tonumber(L, 1));
      return 1;
    }
  } else {
    const char *s1 = luaL_check_string(L, 1);
    luaL_arg_check(L, 2 <= base && base <= 36, 2, "base out of range");
    uint32_t n;
    const char *s2;
    if (str2ulong32(s1, base, &n, &s2)) {
      while (isspace((unsigned char)*s2)) s2++;
      // Only white space may follow the digits. In base 8, "19" stops at the 9, so the answer is
      // nil.
      if (*s2 == '\0') {
        lua_pushnumber(L, n);
        return 1;
      }
    }
  }
  lua_pushnil(L);
  return 1;
}

static int luaB_error(lua_State *L) {
  lua_error(L, luaL_opt_string(L, 1, nullptr));
  return 0;
}

static int luaB_setglobal(lua_State *L) {
  luaL_checkany(L, 2);
  lua_setglobal(L, luaL_check_string(L, 1));
  return 0;
}

static int luaB_getglobal(lua_State *L) {
  lua_getglobal(L, luaL_check_string(L, 1));
  return 1;
}

static int luaB_tag(lua_State *L) {
  luaL_checkany(L, 1);
  lua_pushnumber(L, lua_tag(L, 1));
  return 1;
}

static int luaB_settag(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, 1);
  lua_settag(L, luaL_check_int(L, 2));
  return 1;
}

static int luaB_newtag(lua_State *L) {
  lua_pushnumber(L, lua_newtag(L));
  return 1;
}

static int luaB_copytagmethods(lua_State *L) {
  lua_pushnumber(L, lua_copytagmethods(L, luaL_check_int(L, 1), luaL_check_int(L, 2)));
  return 1;
}

static int luaB_globals(lua_State *L) {
  // The current table is pushed before any replacement, so it is the result in both cases;
  // lua_setglobals removes only the copy pushed above it.
  lua_getglobals(L);
  if (!lua_isnull(L, 1)) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, 1);
    lua_setglobals(L);
  }
  return 1;
}

static int luaB_rawget(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  lua_rawget(L, 1);
  return 1;
}

static int luaB_rawset(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  lua_rawset(L, 1);
  return 1;
}

static int luaB_settagmethod(lua_State *L) {
  int tag = luaL_check_int(L, 1);
  const char *event = luaL_check_string(L, 2);
  luaL_arg_check(L, lua_isfunction(L, 3) || lua_isnil(L, 3), 3, "function or nil expected");
  if (strcmp(event, "gc") == 0) lua_error(L, "deprecated use: cannot set the `gc' tag method from Lua");
  // The old method is fetched before the new one is set and stays on the stack as the result.
  lua_gettagmethod(L, tag, event);
  lua_pushvalue(L, 3);
  lua_settagmethod(L, tag, event);
  return 1;
}

static int luaB_gettagmethod(lua_State *L) {
  int tag = luaL_check_int(L, 1);
  const char *event = luaL_check_string(L, 2);
  if (strcmp(event, "gc") == 0) lua_error(L, "deprecated use: cannot get the `gc' tag method from Lua");
  lua_gettagmethod(L, tag, event);
  return 1;
}

static int luaB_next(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  // A missing key becomes nil, which starts the traversal, and extra arguments are dropped so that
  // the key is on top for lua_next.
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

static int luaB_gcinfo(lua_State *L) {
  lua_pushnumber(L, lua_getgccount(L));
  lua_pushnumber(L, lua_getgcthreshold(L));
  return 2;
}

static int luaB_collectgarbage(lua_State *L) {
  // Without an argument the threshold becomes 0, which is below the memory in use and so makes Lua
  // collect at once.
  lua_setgcthreshold(L, luaL_opt_int(L, 1, 0));
  return 0;
}

static int luaB_type(lua_State *L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
  return 1;
}

static int luaB_tostring(lua_State *L) {
  char buff[64];
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      lua_pushstring(L, lua_tostring(L, 1));
      return 1;
    case LUA_TSTRING:
      lua_pushvalue(L, 1);
      return 1;
    case LUA_TTABLE:
      snprintf(buff, sizeof(buff), "table: %p", lua_topointer(L, 1));
      break;
    case LUA_TFUNCTION:
      snprintf(buff, sizeof(buff), "function: %p", lua_topointer(L, 1));
      break;
    case LUA_TUSERDATA:
      snprintf(buff, sizeof(buff), "userdata(%d): %p", lua_tag(L, 1), lua_touserdata(L, 1));
      break;
    case LUA_TNIL:
      lua_pushstring(L, "nil");
      return 1;
    default:
      // Does not return, so buff has been filled whenever the push below is reached.
      luaL_argerror(L, 1, "value expected");
  }
  lua_pushstring(L, buff);
  return 1;
}

// Turns the status of a chunk run into Lua results. oldtop is the stack height before the run, so
// whatever lies above it was returned by the chunk. A failure gives nil and a message, and status
// must be a valid index into errornames.
static int passresults(lua_State *L, int status, int oldtop) {
  static const char *const errornames[] = {"ok", "run-time error", "file error", "syntax error", "memory error",
                                           "error in error handling"};
  if (status == 0) {
    int nresults = lua_gettop(L) - oldtop;
    if (nresults > 0) return nresults;
    lua_pushuserdata(L, nullptr);  // a true value: no errors
    return 1;
  }
  lua_pushnil(L);
  lua_pushstring(L, errornames[status]);
  return 2;
}

static int luaB_dostring(lua_State *L) {
  int oldtop = lua_gettop(L);
  size_t l;
  const char *s = luaL_check_lstr(L, 1, &l);
  // The escape character is the first byte of a pre-compiled chunk, so testing one byte is enough
  // to refuse it.
  if (*s == '\33') lua_error(L, "`dostring' cannot run pre-compiled code");
  return passresults(L, lua_dobuffer(L, s, l, luaL_opt_string(L, 2, s)), oldtop);
}

static int luaB_dofile(lua_State *L) {
  int oldtop = lua_gettop(L);
  const char *fname = luaL_opt_string(L, 1, nullptr);
  return passresults(L, lua_dofile(L, fname), oldtop);
}

// Calls argument 1 with the elements of the table in argument 2, in protected mode. Option 'x'
// turns an error into a nil result; otherwise the error is raised again.
static int luaB_call(lua_State *L) {
  const char *options = luaL_opt_string(L, 3, "");
  int err = 0;
  luaL_checktype(L, 2, LUA_TTABLE);
  int n = lua_getn(L, 2);
  if (!lua_isnull(L, 4)) {  // a handler for this call only
    lua_getglobal(L, LUA_ERRORMESSAGE);
    // Remembers where the old handler lies on the stack. Index 0 is never a valid slot, so err ==
    // 0 means that no handler was replaced.
    err = lua_gettop(L);
    lua_pushvalue(L, 4);
    lua_setglobal(L, LUA_ERRORMESSAGE);
  }
  // Taken after the old handler was pushed, so that the handler is not counted among the results.
  int oldtop = lua_gettop(L);
  lua_pushvalue(L, 1);
  luaL_checkstack(L, n, "too many arguments");
  for (int i = 0; i < n; i++) lua_rawgeti(L, 2, i + 1);
  int status = lua_call(L, n, LUA_MULTRET);
  // The handler is restored before the status is looked at, because the error path below leaves
  // the function through lua_error.
  if (err != 0) {
    lua_pushvalue(L, err);
    lua_setglobal(L, LUA_ERRORMESSAGE);
  }
  if (status != 0) {
    if (strchr(options, 'x'))
      lua_pushnil(L);
    else
      lua_error(L, nullptr);  // propagate without a second message
    return 1;
  }
  if (strchr(options, 'p')) lua_error(L, "deprecated option `p' in `call'");
  return lua_gettop(L) - oldtop;
}

static int luaB_assert(lua_State *L) {
  luaL_checkany(L, 1);
  if (lua_isnil(L, 1)) luaL_verror(L, "assertion failed!  %.90s", luaL_opt_string(L, 2, ""));
  return 0;
}

static int luaB_getn(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushnumber(L, lua_getn(L, 1));
  return 1;
}

// Calls the function with index and value for 1 to n and stops at the first non-nil result, which
// becomes the result of the loop. n is read once, so elements appended by the function are not
// visited.
static int luaB_foreachi(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  int n = lua_getn(L, 1);
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, 2);
    lua_pushnumber(L, i);
    lua_rawgeti(L, 1, i);
    lua_rawcall(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  return 0;
}

static int luaB_foreach(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushnil(L);
  for (;;) {
    if (lua_next(L, 1) == 0) return 0;
    // The stack holds key and value here. Once the function is pushed the key is at -3, and once
    // the key is copied the value is at -3, so both copies use the same index.
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    lua_rawcall(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    // Drops the result and the value but keeps the key, which lua_next needs to find the following
    // pair.
    lua_pop(L, 2);
  }
}

static int luaB_tinsert(lua_State *L) {
  int v = lua_gettop(L);  // the value to insert is the last argument
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = lua_getn(L, 1);
  int pos;
  if (v == 2)
    pos = n + 1;
  else
    pos = luaL_check_int(L, 2);
  lua_pushstring(L, "n");
  lua_pushnumber(L, n + 1);
  lua_rawset(L, 1);
  // Moves elements up from the end so that none is overwritten before it is copied. With n = 3 and
  // pos = 2, element 3 goes to 4, then 2 to 3, and slot 2 is free. When appending, pos is n + 1
  // and nothing moves.
  for (; n >= pos; n--) {
    lua_rawgeti(L, 1, n);
    lua_rawseti(L, 1, n + 1);
  }
  lua_pushvalue(L, v);
  lua_rawseti(L, 1, pos);
  return 0;
}

static int luaB_tremove(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = lua_getn(L, 1);
  int pos = luaL_opt_int(L, 2, n);
  if (n <= 0) return 0;
  // The removed element stays on the stack as the result, since the steps below pop whatever they
  // push.
  lua_rawgeti(L, 1, pos);
  // Moves the later elements down: with n = 3 and pos = 1, 2 goes to 1 and 3 to 2. Slot 3 is
  // cleared at the end and "n" becomes 2.
  for (; pos < n; pos++) {
    lua_rawgeti(L, 1, pos + 1);
    lua_rawseti(L, 1, pos);
  }
  lua_pushstring(L, "n");
  lua_pushnumber(L, n - 1);
  lua_rawset(L, 1);
  lua_pushnil(L);
  lua_rawseti(L, 1, n);
  return 1;
}

// ----------------------------------------------------------------- sort

static void set2(lua_State *L, int i, int j) {
  lua_rawseti(L, 1, i);
  lua_rawseti(L, 1, j);
}

// Tells whether the value at a sorts before the one at b, through the function at index 2 or Lua's
// own order if that is nil. Both indices must be negative: each push moves the values one slot
// further down, hence a - 1 and b - 2.
static int sort_comp(lua_State *L, int a, int b) {
  if (!lua_isnil(L, 2)) {
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);
    lua_pushvalue(L, b - 2);
    lua_rawcall(L, 2, 1);
    int res = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return res;
  }
  return lua_lessthan(L, a, b);
}

// lua_rawgeti(L, 1, n) for the table being sorted, the sort's most frequent
// step, written where it is used so that it is never a call.
static inline void sort_get(lua_State *L, int n) {
  *L->top = *luaH_getnum(hvalue(L->Cbase), n);
  L->top++;
}

// Quicksort of elements l to u of the table at index 1, with the median of three elements as
// pivot. Ranges of two or three elements are fully sorted by the opening comparisons and leave
// through the breaks.
static void auxsort(lua_State *L, int l, int u) {
  while (l < u) {
    int i, j;
    // order a[l], a[(l+u)/2] and a[u]
    sort_get(L, l);
    sort_get(L, u);
    if (sort_comp(L, -1, -2))  // a[u] < a[l]?
      set2(L, l, u);
    else
      lua_pop(L, 2);
    if (u - l == 1) break;
    i = (l + u) / 2;
    sort_get(L, i);
    sort_get(L, l);
    if (sort_comp(L, -2, -1)) {  // a[i] < a[l]?
      set2(L, i, l);
    } else {
      lua_pop(L, 1);
      sort_get(L, u);
      if (sort_comp(L, -1, -2))  // a[u] < a[i]?
        set2(L, i, u);
      else
        lua_pop(L, 2);
    }
    if (u - l == 2) break;
    // One copy of the pivot stays on the stack for the comparisons; the other is stored at u - 1
    // by the swap, out of the way of the partition.
    sort_get(L, i);  // pivot
    lua_pushvalue(L, -1);
    sort_get(L, u - 1);
    set2(L, i, u - 1);
    // a[l] <= P == a[u-1] <= a[u]; sort l+1 .. u-2
    i = l;
    j = u - 1;
    for (;;) {
      while (sort_get(L, ++i), sort_comp(L, -1, -2)) {
        // With a consistent order the scan stops at u - 1 at the latest, because the pivot is not
        // less than itself. Passing u shows that the comparison function contradicts itself, and
        // without this test the scan could run on past the range.
        if (i > u) lua_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      while (sort_get(L, --j), sort_comp(L, -3, -1)) {
        // Likewise a[l] is not greater than the pivot and stops the downward scan, unless the
        // order function is inconsistent.
        if (j < l) lua_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      // The scans have crossed: the pivot, a[i] and a[j] are dropped, and i is where the pivot
      // belongs.
      if (j < i) {
        lua_pop(L, 3);
        break;
      }
      set2(L, i, j);
    }
    sort_get(L, u - 1);
    sort_get(L, i);
    set2(L, u - 1, i);
    // recurse into the smaller half, loop on the larger one
    if (i - l < u - i) {
      j = l;
      i = i - 1;
      l = i + 2;
    } else {
      j = i + 1;
      i = u;
      u = j - 2;
    }
    auxsort(L, j, i);
  }
}

static int luaB_sort(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = lua_getn(L, 1);
  if (!lua_isnull(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  // Fixes the layout the sort relies on: the table at 1 and the comparison function, or nil if
  // absent, at 2.
  lua_settop(L, 2);
  auxsort(L, 1, n);
  return 0;
}

// --------------------------------------------------------------- opening

static int deprecated_func(lua_State *L) {
  // The closure's single upvalue, the function's name, is pushed after the call's arguments and so
  // is found on top.
  luaL_verror(L, "function `%.20s' is deprecated", lua_tostring(L, -1));
  return 0;
}

static const struct luaL_reg base_funcs[] = {
    {LUA_ALERT, luaB__ALERT},
    {LUA_ERRORMESSAGE, luaB__ERRORMESSAGE},
    {"call", luaB_call},
    {"collectgarbage", luaB_collectgarbage},
    {"copytagmethods", luaB_copytagmethods},
    {"dofile", luaB_dofile},
    {"dostring", luaB_dostring},
    {"error", luaB_error},
    {"foreach", luaB_foreach},
    {"foreachi", luaB_foreachi},
    {"gcinfo", luaB_gcinfo},
    {"getglobal", luaB_getglobal},
    {"gettagmethod", luaB_gettagmethod},
    {"globals", luaB_globals},
    {"newtag", luaB_newtag},
    {"next", luaB_next},
    {"print", luaB_print},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"rawgettable", luaB_rawget},
    {"rawsettable", luaB_rawset},
    {"setglobal", luaB_setglobal},
    {"settag", luaB_settag},
    {"settagmethod", luaB_settagmethod},
    {"tag", luaB_tag},
    {"tonumber", luaB_tonumber},
    {"tostring", luaB_tostring},
    {"type", luaB_type},
    {"assert", luaB_assert},
    {"getn", luaB_getn},
    {"sort", luaB_sort},
    {"tinsert", luaB_tinsert},
    {"tremove", luaB_tremove},
};

LUALIB_API void lua_baselibopen(lua_State *L) {
  luaL_openl(L, base_funcs);
  lua_pushstring(L, LUA_VERSION);
  lua_setglobal(L, "_VERSION");
  static const char *const deprecated[] = {"foreachvar", "nextvar", "rawgetglobal", "rawsetglobal", nullptr};
  // The stubs share one C function, each with its own name as upvalue, so an old script gets a
  // clear error rather than a call to nil.
  for (int i = 0; deprecated[i]; i++) {
    lua_pushstring(L, deprecated[i]);
    lua_pushcclosure(L, deprecated_func, 1);
    lua_setglobal(L, deprecated[i]);
  }
}
