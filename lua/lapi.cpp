// The C API: state, stack, values, calls, references and misc functions.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lua/lobject.h"
#include "util/stagedfiles.h"

// Lets the host create a state, move values over the Lua stack and run chunks and functions.
// L->top is the first free slot: pushes write there and then advance it, pops lower it, and
// indexes are resolved against it or against Cbase, the start of the current call's values.
// Operations that may raise an error mostly run through hostguard, which lets the error travel on
// when a protected region is active and otherwise catches it and repairs the stack. Globals have a
// shorter way through a cache of names, used when no tag method applies.
void luaX_init(lua_State *L);

// Index 1 is the slot at Cbase and -1 the one just below top. Nothing is checked, so the caller
// must name a slot that exists; functions that accept an absent slot use luaA_indexAcceptable and
// test for null.
static StkId Index(lua_State *L, int index) {
  return (index > 0) ? (L->Cbase + index - 1) : (L->top + index);
}

static void api_incr_top(lua_State *L) { L->top++; }

// At host level (no call active) an error must not escape: it is caught
// here after the error handler has reported it, and the stack is left as
// the function would have left it, with nils for its results.
template <class F> static void hostguard(lua_State *L, int delta, int nresults, F &&f) {
  // A protected region is already active: run f directly, so that an error reaches that region and
  // not this level.
  if (L->errorJmp > 0) {
    f();
    return;
  }
  ptrdiff_t oldtop = L->top - L->stack;
  int status = luaD_protected(L, f);
  if (status != 0) {
    // delta is the net change of the stack height and nresults the number of slots at its new top
    // to fill with nil. A call with 2 arguments and 1 result has delta -2: function and arguments
    // go, and the function's old slot holds the nil.
    StkId newtop = L->stack + oldtop + delta;
    if (newtop < L->stack) newtop = L->stack;
    for (StkId p = newtop - nresults; p < newtop; p++)
      if (p >= L->stack) setnil(p);
    L->top = newtop;
    luaD_restorestack(L);
  }
}

// ------------------------------------------------------------------ state

static int minimal_errormessage(lua_State *L) {
  const char *s = lua_tostring(L, 1);
  fputs("error: ", stderr);
  fputs(s ? s : "(error object is not a string)", stderr);
  fputc('\n', stderr);
  return 0;
}

LUA_API lua_State *lua_open(int stacksize) {
  lua_State *L = new (std::nothrow) lua_State();
  if (!L) return nullptr;
  // With the largest possible threshold the collector stays out of the way while the state is half
  // built; the real threshold is set once everything exists.
  L->GCthreshold = (size_t)-1;
  L->nblocks = sizeof(lua_State);
  L->allowhooks = 1;
  L->stepsleft = INT_MAX;
  L->refFree = NONEXT;
  try {
    luaD_init(L, (stacksize == 0 ? 1024 : stacksize) + LUA_MINSTACK);
    luaS_init(L);
    L->gt = luaH_new(L, 10);
    luaX_init(L);
    luaT_init(L);
    Ref reg;
    settab(&reg.o, luaH_new(L, 0));
    // Locked, and out of reach of lua_unref, which accepts only references above 0.
    reg.st = LOCK;
    L->refArray.push_back(reg);  // reference 0: the registry
    lua_register(L, LUA_ERRORMESSAGE, minimal_errormessage);
  } catch (...) {
    return nullptr;
  }
  L->GCthreshold = 2 * L->nblocks;
  return L;
}

// The order matters: the last collection can still run Lua functions, so it needs the strings and
// the stack, which are released after it.
LUA_API void lua_close(lua_State *L) {
  if (!L) return;
  luaC_collect(L, 1);  // runs the gc tag methods of every user datum
  luaIO_closestate(L);
  luaS_freeall(L);
  delete[] L->stack;
  delete[] L->base_ci;
  delete L;
}

// ------------------------------------------------------------------ stack

LUA_API int lua_gettop(lua_State *L) { return (int)(L->top - L->Cbase); }

LUA_API int lua_wantedresults(lua_State *L) { return L->ci->nresults; }

// A positive or zero index is the new number of values, with nil in the added slots. A negative
// one is counted from the top: -1 changes nothing, -2 drops one value. Room on the stack is not
// checked.
LUA_API void lua_settop(lua_State *L, int index) {
  if (index >= 0) {
    StkId newtop = L->Cbase + index;
    while (L->top < newtop) setnil(L->top++);
    L->top = newtop;
  } else {
    L->top += index + 1;
  }
}

LUA_API void lua_remove(lua_State *L, int index) {
  StkId p = luaA_indexAcceptable(L, index);
  if (!p) return;
  while (++p < L->top) *(p - 1) = *p;
  L->top--;
}

LUA_API void lua_insert(lua_State *L, int index) {
  StkId p = luaA_indexAcceptable(L, index);
  if (!p) return;
  // The top value is saved first because the shift overwrites its slot. The loop runs from the top
  // down so that no value is lost: with a, b, c and index 1 the result is c, a, b.
  TObject v = *(L->top - 1);
  for (StkId q = L->top - 1; q > p; q--) *q = *(q - 1);
  *p = v;
}

LUA_API void lua_pushvalue(lua_State *L, int index) {
  *L->top = *Index(L, index);
  api_incr_top(L);
}

// The pushes here don't test for room themselves, so a host about to push many values can ask
// first.
LUA_API int lua_stackspace(lua_State *L) { return (int)(L->stack_last - L->top); }

// ---------------------------------------------------------------- queries

LUA_API int lua_type(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  return o ? ttype(o) : LUA_TNONE;
}

LUA_API const char *lua_typename(lua_State *, int t) {
  if (t == LUA_TNONE) return "no value";
  if (t < 0 || t > LUA_TFUNCTION) return "?";
  return luaO_typenames[t];
}

LUA_API int lua_iscfunction(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  return o && ttype(o) == LUA_TFUNCTION && clvalue(o)->isC;
}

// tonumber answers 0 on success, hence the negation. It leaves the number in the slot itself,
// which is why tonumber_convert can read nvalue right after it. Asking lua_isnumber about the
// string "10" therefore changes the value on the stack.
static __attribute__((noinline)) int isnumber_convert(StkId o) { return o != nullptr && !tonumber(o); }

LUA_API int lua_isnumber(lua_State *L, int index) {
  TObject *o = luaA_indexAcceptable(L, index);
  if (o == nullptr || ttype(o) != LUA_TNUMBER) return isnumber_convert(o);
  return 1;
}

LUA_API int lua_isstring(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  return o != nullptr && (ttype(o) == LUA_TSTRING || ttype(o) == LUA_TNUMBER);
}

LUA_API int lua_tag(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  return o ? luaT_tag(o) : LUA_NOTAG;
}

LUA_API int lua_equal(lua_State *L, int index1, int index2) {
  StkId o1 = luaA_indexAcceptable(L, index1);
  StkId o2 = luaA_indexAcceptable(L, index2);
  if (o1 == nullptr || o2 == nullptr) return 0;
  return luaO_equalObj(o1, o2);
}

LUA_API int lua_lessthan(lua_State *L, int index1, int index2) {
  StkId o1 = luaA_indexAcceptable(L, index1);
  StkId o2 = luaA_indexAcceptable(L, index2);
  if (o1 == nullptr || o2 == nullptr) return 0;
  int res = 0;
  // Comparing may run a tag method and so fail; res then keeps its 0. The height is put back by
  // hand, since the comparison works in the slots above top.
  hostguard(L, 0, 0, [&] {
    StkId top = L->top;
    res = luaV_lessthan(L, o1, o2, top);
    L->top = top;
  });
  return res;
}

static __attribute__((noinline)) double tonumber_convert(StkId o) {
  return (o == nullptr || tonumber(o)) ? 0 : nvalue(o);
}

LUA_API double lua_tonumber(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  if (o == nullptr || ttype(o) != LUA_TNUMBER) return tonumber_convert(o);
  return nvalue(o);
}

LUA_API const char *lua_tostring(lua_State *L, int index) { return luaA_tolstr(L, index, nullptr); }

// tostring answers nonzero on failure. On success a number has been replaced by its string in the
// stack slot, and the text returned belongs to that string: it is no copy, so the value must stay
// reachable while the text is in use.
static __attribute__((noinline)) const char *tolstr_convert(lua_State *L, StkId o, size_t *len) {
  if (o == nullptr || tostring(L, o)) return nullptr;
  if (len) *len = tsvalue(o)->len;
  return tsvalue(o)->str;
}

// lua_tostring and lua_strlen with one look-up of the index. A string, the
// common case, is answered without a call.
const char *luaA_tolstr(lua_State *L, int index, size_t *len) {
  StkId o = luaA_indexAcceptable(L, index);
  if (o == nullptr || ttype(o) != LUA_TSTRING) return tolstr_convert(L, o, len);
  if (len) *len = tsvalue(o)->len;
  return tsvalue(o)->str;
}

LUA_API size_t lua_strlen(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  return (o == nullptr || tostring(L, o)) ? 0 : tsvalue(o)->len;
}

LUA_API lua_CFunction lua_tocfunction(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  return (o == nullptr || ttype(o) != LUA_TFUNCTION || !clvalue(o)->isC) ? nullptr : clvalue(o)->f;
}

LUA_API void *lua_touserdata(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  return (o == nullptr || ttype(o) != LUA_TUSERDATA) ? nullptr : uvalue(o)->value;
}

LUA_API const void *lua_topointer(lua_State *L, int index) {
  StkId o = luaA_indexAcceptable(L, index);
  if (o == nullptr) return nullptr;
  switch (ttype(o)) {
    case LUA_TTABLE:
    case LUA_TFUNCTION: return o->value.p;
    default: return nullptr;
  }
}

// ------------------------------------------------------------------ pushes

LUA_API void lua_pushnil(lua_State *L) {
  setnil(L->top);
  api_incr_top(L);
}

LUA_API void lua_pushnumber(lua_State *L, double n) {
  setnum(L->top, n);
  api_incr_top(L);
}

LUA_API void lua_pushlstring(lua_State *L, const char *s, size_t len) {
  setstr(L->top, luaS_newlstr(L, s, len));
  api_incr_top(L);
}

LUA_API void lua_pushstring(lua_State *L, const char *s) {
  if (s == nullptr) lua_pushnil(L);
  else lua_pushlstring(L, s, strlen(s));
}

LUA_API void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
  luaV_Cclosure(L, fn, n);
}

LUA_API void lua_pushusertag(lua_State *L, void *u, int tag) {
  // Accepted are LUA_ANYTAG, the default userdata tag and tags above LUA_TFUNCTION up to last_tag.
  // When a wrong tag is caught at host level, a nil is pushed, so the height is the same either
  // way.
  hostguard(L, 1, 1, [&] {
    if (tag != LUA_ANYTAG && tag != LUA_TUSERDATA && (tag <= LUA_TFUNCTION || tag > L->last_tag))
      luaO_verror(L, "invalid tag for a userdata (%d)", tag);
    setud(L->top, luaS_createudata(L, u, tag));
    api_incr_top(L);
  });
}

LUA_API void *lua_newuserdata(lua_State *L, size_t size) {
  Udata *u = luaS_newudata(L, size);
  setud(L->top, u);
  api_incr_top(L);
  return u->value;
}

// -------------------------------------------------------------------- gets

// The interned string of a global's name. The host names the same globals
// again and again, mostly from the same text in memory: a name met before at
// the same address, with the same characters, is the string found then.
static NameCacheEntry &nameentry(lua_State *L, const char *name) {
  // Each address has one possible entry, and names that fall on the same one displace each other.
  // Mixing in the address shifted by 5 lets higher bits take part in the choice.
  uintptr_t a = (uintptr_t)name;
  return L->names[(a ^ (a >> 5)) % kNameCache];
}

// The string a host's name was interned as, when the cache still holds it;
// finding it allocates nothing, so nothing can fail.
static TString *cachedname(lua_State *L, const char *name, size_t l) {
  // The address alone proves nothing, as the host may have put another name into the same buffer;
  // length and characters are compared as well.
  NameCacheEntry &e = nameentry(L, name);
  if (e.name == name && e.ts->len == l && luaS_sametext(e.ts->str, name, l)) return e.ts;
  return nullptr;
}

static TString *globalname(lua_State *L, const char *name) {
  size_t l = strlen(name);
  if (TString *ts = cachedname(L, name, l)) return ts;
  NameCacheEntry &e = nameentry(L, name);
  // The string is made before the entry is changed: if that raises an error, the entry still holds
  // its old, matching pair.
  e.ts = luaS_newlstr(L, name, l);
  e.name = name;
  return e.ts;
}

// A global the host reads or writes again and again (the engine's names, a
// record's results) needs no protected region when its name is cached and
// no tag method is in the way: neither the look-up nor the store can fail.
// Anything else goes the general way below.
static inline __attribute__((always_inline)) const TObject *plainglobal(lua_State *L, TString *ts, int event) {
  // A name that is not in the table yields &luaO_nilobject, so a null result means only that a tag
  // method is in the way. While globaltms is false no look-up of tag methods is needed.
  const TObject *v = luaH_getstr(L->gt, ts);
  return (!L->globaltms || luaT_gettmbyObj(L, v, event) == nullptr) ? v : nullptr;
}

static const TObject *plainglobal(lua_State *L, const char *name, int event) {
  TString *ts = cachedname(L, name, strlen(name));
  return ts != nullptr ? plainglobal(L, ts, event) : nullptr;
}

LUA_API lua_Name lua_newname(lua_State *L, const char *name) {
  TString *ts = nullptr;
  // When making the string fails at host level, ts stays null; the caller must not pass that on as
  // a name.
  hostguard(L, 0, 0, [&] { ts = luaS_newfixed(L, name); });
  return ts;
}

// The general ways, kept apart so that the plain one needs no frame.
static __attribute__((noinline)) void getglobalguarded(lua_State *L, TString *ts) {
  hostguard(L, 1, 1, [&] {
    StkId top = L->top;
    *top = *luaV_getglobal(L, ts);
    L->top = top + 1;
  });
}

static __attribute__((noinline)) void setglobalguarded(lua_State *L, TString *ts) {
  hostguard(L, -1, 0, [&] {
    StkId top = L->top;
    luaV_setglobal(L, ts);
    L->top = top - 1;
  });
}

LUA_API void lua_getglobalname(lua_State *L, lua_Name ts) {
  if (const TObject *v = plainglobal(L, ts, TM_GETGLOBAL)) {
    *L->top = *v;
    L->top++;
    return;
  }
  getglobalguarded(L, ts);
}

LUA_API void lua_setglobalname(lua_State *L, lua_Name ts) {
  const TObject *v = plainglobal(L, ts, TM_SETGLOBAL);
  // luaO_nilobject is one shared constant standing for "not in the table" and must not be written
  // to. Such a global takes the guarded way, which can add an entry; an existing one is
  // overwritten where it lies.
  if (v != nullptr && v != &luaO_nilobject) {
    *(TObject *)v = *(L->top - 1);
    L->top--;
    return;
  }
  setglobalguarded(L, ts);
}

LUA_API void lua_getglobal(lua_State *L, const char *name) {
  if (const TObject *v = plainglobal(L, name, TM_GETGLOBAL)) {
    *L->top = *v;
    L->top++;
    return;
  }
  // Reached with an uncached name too; globalname then fills the cache, so the next call with the
  // same text at the same address can take the short way.
  hostguard(L, 1, 1, [&] {
    StkId top = L->top;
    *top = *luaV_getglobal(L, globalname(L, name));
    L->top = top + 1;
  });
}

LUA_API void lua_gettable(lua_State *L, int index) {
  // The key on top is replaced by the value found, so the height stays the same; after a caught
  // error a nil stands there.
  hostguard(L, 0, 1, [&] {
    StkId t = Index(L, index);
    StkId top = L->top;
    *(top - 1) = *luaV_gettable(L, t);
    L->top = top;
  });
}

LUA_API void lua_rawget(lua_State *L, int index) {
  // The slot must hold a table: hvalue doesn't check, and no tag method is asked.
  StkId t = Index(L, index);
  *(L->top - 1) = *luaH_get(L, hvalue(t), L->top - 1);
}

LUA_API void lua_rawgeti(lua_State *L, int index, int n) {
  StkId o = Index(L, index);
  *L->top = *luaH_getnum(hvalue(o), n);
  api_incr_top(L);
}

LUA_API void lua_getglobals(lua_State *L) {
  settab(L->top, L->gt);
  api_incr_top(L);
}

static int checkevent(lua_State *L, const char *name, int t) {
  static const char *const oldnames[] = {"le", "gt", "ge", nullptr};
  for (int i = 0; oldnames[i]; i++)
    if (strcmp(name, oldnames[i]) == 0) luaO_verror(L, "event `%.50s' is deprecated", name);
  int e = -1;
  for (int i = 0; i < TM_N; i++)
    if (strcmp(name, luaT_eventname[i]) == 0) e = i;
  // t is a tag, not a type, so only tables with the default tag are refused here; a tag from
  // lua_newtag passes.
  if (e == TM_GC && t == LUA_TTABLE) luaO_verror(L, "event `gc' for tables is deprecated");
  if (e < 0) luaO_verror(L, "`%.50s' is not a valid event name", name);
  return e;
}

static void checktag(lua_State *L, int tag) {
  if (!(L->last_tag >= tag && tag >= 0)) luaO_verror(L, "%d is not a valid tag", tag);
}

LUA_API void lua_gettagmethod(lua_State *L, int tag, const char *event) {
  hostguard(L, 1, 1, [&] {
    int e = checkevent(L, event, tag);
    checktag(L, tag);
    // An event that can't be set for this tag gives nil here, whereas lua_settagmethod raises an
    // error for it.
    Closure *tm = luaT_validevent(tag, e) ? luaT_gettm(L, tag, e) : nullptr;
    if (tm) setcl(L->top, tm);
    else setnil(L->top);
    api_incr_top(L);
  });
}

// Returns 0 and pushes nothing when the reference is no longer held, so the caller must test the
// result before it pops a value.
LUA_API int lua_getref(lua_State *L, int ref) {
  if (ref == LUA_REFNIL) {
    setnil(L->top);
  } else if (ref >= 0 && ref < (int)L->refArray.size() &&
             (L->refArray[ref].st == LOCK || L->refArray[ref].st == HOLD)) {
    *L->top = L->refArray[ref].o;
  } else {
    return 0;
  }
  api_incr_top(L);
  return 1;
}

LUA_API void lua_newtable(lua_State *L) {
  settab(L->top, luaH_new(L, 0));
  api_incr_top(L);
}

// -------------------------------------------------------------------- sets

LUA_API void lua_setglobal(lua_State *L, const char *name) {
  // A global that exists takes the value in place; a new one needs room in
  // the table, which can fail.
  const TObject *v = plainglobal(L, name, TM_SETGLOBAL);
  if (v != nullptr && v != &luaO_nilobject) {
    *(TObject *)v = *(L->top - 1);
    L->top--;
    return;
  }
  hostguard(L, -1, 0, [&] {
    StkId top = L->top;
    luaV_setglobal(L, globalname(L, name));
    L->top = top - 1;
  });
}

LUA_API void lua_settable(lua_State *L, int index) {
  hostguard(L, -2, 0, [&] {
    StkId t = Index(L, index);
    StkId top = L->top;
    luaV_settable(L, t, top - 2);
    L->top = top - 2;
  });
}

LUA_API void lua_rawset(lua_State *L, int index) {
  hostguard(L, -2, 0, [&] {
    StkId t = Index(L, index);
    *luaH_set(L, hvalue(t), L->top - 2) = *(L->top - 1);
    L->top -= 2;
  });
}

LUA_API void lua_rawseti(lua_State *L, int index, int n) {
  StkId o = Index(L, index);
  *luaH_setint(L, hvalue(o), n) = *(L->top - 1);
  L->top--;
}

LUA_API void lua_setglobals(lua_State *L) {
  // The value is popped in any case; if it is no table, the current globals stay.
  StkId newtable = --L->top;
  if (ttype(newtable) == LUA_TTABLE) L->gt = hvalue(newtable);
}

LUA_API void lua_settagmethod(lua_State *L, int tag, const char *event) {
  hostguard(L, -1, 0, [&] {
    int e = checkevent(L, event, tag);
    checktag(L, tag);
    if (!luaT_validevent(tag, e))
      luaO_verror(L, "cannot change `%.20s' tag method for type `%.20s'%.20s", luaT_eventname[e],
                  luaO_typenames[tag], (tag == LUA_TTABLE || tag == LUA_TUSERDATA) ? " with default tag" : "");
    switch (ttype(L->top - 1)) {
      case LUA_TNIL: L->TMtable[tag].method[e] = nullptr; break;
      case LUA_TFUNCTION:
        L->TMtable[tag].method[e] = clvalue(L->top - 1);
        // From now on plainglobal must look for tag methods. Setting a method back to nil leaves
        // the flag on, which costs a look-up but changes no result.
        if (e == TM_GETGLOBAL || e == TM_SETGLOBAL) L->globaltms = true;
        break;
      default: luaO_verror(L, "tag method must be a function (or nil)");
    }
    L->top--;
  });
}

LUA_API int lua_ref(lua_State *L, int lock) {
  int ref;
  if (ttype(L->top - 1) == LUA_TNIL) {
    ref = LUA_REFNIL;
  } else {
    // Free entries form a list linked through st, with refFree as its head. After references 3 and
    // then 5 are released, refFree is 5 and entry 5 holds 3; the next lua_ref returns 5 and makes
    // 3 the head. The link has to be read before st is overwritten below.
    if (L->refFree != NONEXT) {
      ref = L->refFree;
      L->refFree = L->refArray[ref].st;
    } else {
      L->refArray.push_back(Ref());
      L->nblocks += sizeof(Ref);
      ref = (int)L->refArray.size() - 1;
    }
    L->refArray[ref].o = *(L->top - 1);
    L->refArray[ref].st = lock ? LOCK : HOLD;
  }
  L->top--;
  return ref;
}

LUA_API void lua_unref(lua_State *L, int ref) {
  // Entries in use have a negative st, while a free one holds the index of the next free entry or
  // NONEXT. Releasing a reference twice is therefore ignored and can't tie the list into a loop.
  if (ref > 0 && ref < (int)L->refArray.size() && L->refArray[ref].st < 0 && L->refArray[ref].st != NONEXT) {
    L->refArray[ref].st = L->refFree;
    L->refFree = ref;
  }
}

// ------------------------------------------------------------------- calls

LUA_API void lua_rawcall(lua_State *L, int nargs, int nresults) {
  StkId func = L->top - (nargs + 1);
  if (L->errorJmp > 0) {
    luaD_call(L, func, nresults);
    return;
  }
  // Function and arguments leave, the results arrive. With LUA_MULTRET the number of results is
  // unknown, so a failed call counts as having none.
  int delta = -(nargs + 1) + (nresults == LUA_MULTRET ? 0 : nresults);
  hostguard(L, delta, nresults == LUA_MULTRET ? 0 : nresults, [&] { luaD_call(L, func, nresults); });
}

// Protected even when another call is active, so the error ends here and comes back as a status.
// On failure the function and its arguments are removed and no result is left.
LUA_API int lua_call(lua_State *L, int nargs, int nresults) {
  StkId func = L->top - (nargs + 1);
  int status = luaD_protected(L, [&] { luaD_call(L, func, nresults); });
  if (status != 0) {
    L->top = func;
    luaD_restorestack(L);
  }
  return status;
}

static int aux_do(lua_State *L, int status) {
  // The chunk runs only if parsing succeeded, without arguments, and all its results stay on the
  // stack.
  if (status == 0) status = lua_call(L, 0, LUA_MULTRET);
  return status;
}

#define ID_CHUNK 27

LUA_API int lua_dobuffer(lua_State *L, const char *buff, size_t size, const char *name) {
  if (!name) name = "?";
  bool binary = (size > 0 && buff[0] == ID_CHUNK);
  return aux_do(L, luaD_protectedparser(L, buff, size, name, binary));
}

LUA_API int lua_dostring(lua_State *L, const char *str) { return lua_dobuffer(L, str, strlen(str), str); }

LUA_API int lua_dofile(lua_State *L, const char *filename) {
  // A file the current run has written but not yet put in place is read
  // as the run wrote it.
  FILE *f = (filename == nullptr) ? stdin : fopen(StagedPath(filename, StagedFiles::READ).c_str(), "rb");
  if (f == nullptr) return LUA_ERRFILE;
  std::vector<char> data;
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) data.insert(data.end(), chunk, chunk + n);
  bool readerr = ferror(f) != 0;
  if (f != stdin) fclose(f);
  if (readerr) return LUA_ERRFILE;
  bool binary = !data.empty() && data[0] == ID_CHUNK;
  if (!binary) {
    // source files are text: CR LF line ends read as LF, as on the original platform
    size_t w = 0;
    // Works in place, as w never passes r. "a\r\nb" becomes "a\nb", while a CR without a following
    // LF is kept. Precompiled chunks are left alone because the same two bytes may be data in
    // them.
    for (size_t r = 0; r < data.size(); r++) {
      if (data[r] == '\r' && r + 1 < data.size() && data[r + 1] == '\n') continue;
      data[w++] = data[r];
    }
    data.resize(w);
  }
  std::string source = std::string("@") + (filename ? filename : "(stdin)");
  return aux_do(L, luaD_protectedparser(L, data.data(), data.size(), source.c_str(), binary));
}

// --------------------------------------------------------------------- GC

LUA_API int lua_getgcthreshold(lua_State *L) {
  // Both thresholds are in units of 1024 bytes for the host. The limit is needed because the
  // largest size_t, still huge after the shift, doesn't fit an int.
  size_t t = L->GCthreshold >> 10;
  return t > 0x7fffffff ? 0x7fffffff : (int)t;
}

LUA_API int lua_getgccount(lua_State *L) { return (int)(L->nblocks >> 10); }

LUA_API void lua_setgcthreshold(lua_State *L, int newthreshold) {
  if (newthreshold < 0) newthreshold = 0;
  L->GCthreshold = (size_t)newthreshold << 10;
  // The new threshold is applied at once, so one below the memory in use can start a collection
  // here.
  hostguard(L, 0, 0, [&] { luaC_checkGC(L); });
}

// ------------------------------------------------------------------- misc

LUA_API int lua_newtag(lua_State *L) {
  int tag = 0;
  hostguard(L, 0, 0, [&] { tag = luaT_newtag(L); });
  return tag;
}

LUA_API int lua_copytagmethods(lua_State *L, int tagto, int tagfrom) {
  hostguard(L, 0, 0, [&] {
    checktag(L, tagto);
    checktag(L, tagfrom);
    // Events that tagto can't have are skipped; the others are overwritten, and a method missing
    // in tagfrom is cleared in tagto.
    for (int e = 0; e < TM_N; e++)
      if (luaT_validevent(tagto, e)) L->TMtable[tagto].method[e] = L->TMtable[tagfrom].method[e];
  });
  return tagto;
}

LUA_API void lua_settag(lua_State *L, int tag) {
  hostguard(L, 0, 0, [&] {
    if (!(L->last_tag >= tag && tag > LUA_TFUNCTION))
      luaO_verror(L, "tag %d was not created by `newtag'", tag);
    // The tag is stored in the table or userdata itself, so every reference to that object sees
    // the change. The value stays on the stack.
    switch (ttype(L->top - 1)) {
      case LUA_TTABLE: hvalue(L->top - 1)->htag = tag; break;
      case LUA_TUSERDATA: uvalue(L->top - 1)->tag = tag; break;
      default: luaO_verror(L, "cannot change the tag of a %.20s", luaO_typenames[ttype(L->top - 1)]);
    }
  });
}

LUA_API void lua_error(lua_State *L, const char *s) {
  // With a protected region active, control leaves for that region and the caller's next line
  // isn't reached. At host level the function does return, so the caller must be ready to go on.
  if (L->errorJmp > 0) {
    if (s) luaD_raise(L, s);
    luaD_breakrun(L, LUA_ERRRUN);
  }
  // no call is active: report the message and carry on
  StkId oldtop = L->top;
  luaD_protected(L, [&] {
    if (s) luaD_raise(L, s);
  });
  L->top = oldtop;
  luaD_restorestack(L);
}

LUA_API int lua_next(lua_State *L, int index) {
  int more = 0;
  // The key on top is replaced by the next key with its value above it; at the end the key is
  // popped and 0 returned. Start with nil as the key, and pop only the value before the next call.
  // Don't use lua_tostring on a numeric key itself: it turns the slot into a string, and the walk
  // can't go on from there. Use a copy.
  hostguard(L, -1, 0, [&] {
    StkId t = Index(L, index);
    Node *n = luaH_next(L, hvalue(t), L->top - 1);
    if (n) {
      *(L->top - 1) = n->key;
      *L->top = n->val;
      api_incr_top(L);
      more = 1;
    } else {
      L->top -= 1;
    }
  });
  return more;
}

LUA_API int lua_getn(lua_State *L, int index) {
  StkId t = Index(L, index);
  if (ttype(t) != LUA_TTABLE) return 0;
  return luaH_getn(L, hvalue(t));
}

LUA_API void lua_concat(lua_State *L, int n) {
  if (n == 0) {
    lua_pushlstring(L, "", 0);
    return;
  }
  if (n == 1) return;
  // Joining 3 values lowers the height by 2: the result takes the slot of the first.
  hostguard(L, -(n - 1), 1, [&] {
    StkId top = L->top;
    luaV_strconc(L, n, top);
    L->top = top - (n - 1);
    // Checked only after top has been lowered, so that the result is on the stack, and thus kept,
    // when the collector runs.
    luaC_checkGC(L);
  });
}
