// Stack, calls and error unwinding.
#include <cstring>

#include "lua/lobject.h"

// Sets up the value stack and the frame array, runs calls through them and turns errors into C++
// exceptions. Arguments sit directly above the function they belong to, so calling a tag method
// means shifting values up to make room for it. The slots beyond stacksize are held back for error
// handling. Errors end in luaD_breakrun, whose status code comes back from luaD_protected, as the
// parser entry shows.
void luaD_init(lua_State *L, int stacksize) {
  int total = stacksize + EXTRA_STACK;
  L->stack = new TObject[total];
  for (int i = 0; i < total; i++) setnil(&L->stack[i]);
  L->stacksize = stacksize;
  L->stack_last = L->stack + (stacksize - 1);
  L->top = L->stack;
  L->Cbase = L->stack;
  int ncis = total + 8;
  L->base_ci = new CallInfo[ncis];
  L->ci = L->base_ci;
  L->ci->func = nullptr;
  L->ci->base = L->stack;
  L->ci->cl = nullptr;
  L->ci->savedpc = nullptr;
  L->ci->nresults = LUA_MULTRET;
  L->end_ci = L->base_ci + ncis - 1;
}

void luaD_checkstack_slow(lua_State *L, int n) {
  if (L->stack_last - L->top > n) return;
  // The limit normally lies stacksize - 1 slots above the bottom. Being higher means the reserve
  // was already handed out, so this second overflow skips the message and breaks off directly.
  if (L->stack_last - L->stack > (L->stacksize - 1)) {
    // overflow while handling an overflow
    luaD_breakrun(L, LUA_ERRERR);
  }
  L->stack_last += EXTRA_STACK;  // room for the error handler
  luaO_verror(L, "stack overflow");
}

// Makes exactly extra values follow base: surplus ones are cut off, missing ones become nil. With
// one value present and extra 3, diff is 2 and two nils are added.
void luaD_adjusttop_slow(lua_State *L, StkId base, int extra) {
  int diff = extra - (int)(L->top - base);
  if (diff <= 0) {
    L->top = base + extra;
  } else {
    luaD_checkstack(L, diff);
    while (diff--) setnil(L->top++);
  }
}

// Hooks run with a frame of their own and cannot trigger further hooks.
void luaD_dohook(lua_State *L, lua_Debug *ar, lua_Hook hook) {
  StkId old_Cbase = L->Cbase;
  // Cbase moves to the top so that the hook starts with an empty frame above the interrupted
  // function's values.
  StkId old_top = L->Cbase = L->top;
  luaD_checkstack(L, LUA_MINSTACK);
  L->allowhooks = 0;
  (*hook)(L, ar);
  L->allowhooks = 1;
  L->top = old_top;
  L->Cbase = old_Cbase;
}

static void callhook(lua_State *L, StkId func, lua_Hook hook, const char *event) {
  lua_Debug ar;
  ar._func = func;
  ar.event = event;
  luaD_dohook(L, &ar, hook);
}

// Not a function: the "function" tag method is called with the object as
// its first argument.
__attribute__((noinline)) void luaD_calltagmethod(lua_State *L, StkId func) {
  Closure *tm = luaT_gettmbyObj(L, func, TM_FUNCTION);
  // luaG_callerror raises an error, so tm is not null below.
  if (tm == nullptr) luaG_callerror(L, func);
  luaD_checkstack(L, 1);
  for (StkId p = L->top; p > func; p--) *p = *(p - 1);
  L->top++;
  setcl(func, tm);
}

// The call with a call hook set: the hook hears of the call and of its
// return (the same hook, even when the function changes it).
__attribute__((noinline)) StkId luaD_hookedcall(lua_State *L, StkId func, const Closure *cl,
                                                lua_Hook hook) {
  if (L->allowhooks) callhook(L, func, hook, "call");
  StkId firstResult =
      cl->isC ? luaD_callCclosure(L, cl, func + 1) : luaV_execute(L, cl, func + 1);
  if (L->allowhooks) callhook(L, func, hook, "return");
  return firstResult;
}

void luaD_call(lua_State *L, StkId func, int nResults) { luaD_docall(L, func, nResults); }

// Expects nParams arguments on top of the stack and slides them up one slot to put f beneath them,
// the layout luaD_call needs.
void luaD_callTM(lua_State *L, Closure *f, int nParams, int nResults) {
  StkId base = L->top - nParams;
  luaD_checkstack(L, 1);
  for (StkId p = L->top; p > base; p--) *p = *(p - 1);
  setcl(base, f);
  L->top++;
  luaD_call(L, base, nResults);
}

void luaD_breakrun(lua_State *L, int errcode) {
  (void)L;
  throw LuaError{errcode};
}

// Calls the global error message function with msg, if there is one, before unwinding. A null msg
// skips that call.
void luaD_raise(lua_State *L, const char *msg) {
  if (msg) {
    TString *name = luaS_new(L, LUA_ERRORMESSAGE);
    const TObject *em = luaH_getstr(L->gt, name);
    if (ttype(em) == LUA_TFUNCTION) {
      TObject f = *em;
      luaD_checkstack(L, 2);
      StkId top = L->top;
      *top = f;
      setstr(top + 1, luaS_new(L, msg));
      L->top = top + 2;
      luaD_call(L, top, 0);
    }
  }
  luaD_breakrun(L, LUA_ERRRUN);
}

int luaD_protectedparser(lua_State *L, const char *buff, size_t size, const char *name, bool binary) {
  StkId oldtop = L->top;
  // A quarter is added as headroom for the parse: 800 blocks against a threshold of 1000 already
  // triggers a collection.
  if (L->nblocks + L->nblocks / 4 >= L->GCthreshold) luaC_collectgarbage(L);
  int status = luaD_protected(L, [&] {
    Proto *p = binary ? luaU_undump(L, buff, size, name) : luaY_parser(L, buff, size, name);
    Closure *cl = luaF_newclosure(L, 0);
    cl->p = p;
    luaD_checkstack(L, 1);
    setcl(L->top, cl);
    L->top++;
  });
  if (status != 0) {
    L->top = oldtop;
    luaD_restorestack(L);
    // Run-time errors raised while loading are reported as syntax errors; other codes pass
    // unchanged.
    if (status == LUA_ERRRUN) status = LUA_ERRSYNTAX;
  }
  return status;
}
