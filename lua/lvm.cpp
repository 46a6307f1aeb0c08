// The virtual machine.
#include <climits>
#include <cstring>

#include "lua/lobject.h"

// Converts a string to a number in place and returns 0 on success. 1 means the value was not a
// string, which includes one that is already a number; 2 means the text did not parse, and obj is
// then unchanged.
int luaV_tonumber(TObject *obj) {
  if (ttype(obj) != LUA_TSTRING) return 1;
  Number n;
  if (!luaO_str2d(tsvalue(obj)->str, &n)) return 2;
  setnum(obj, n);
  return 0;
}

// The mirror of luaV_tonumber: 0 means obj itself now holds the string, so the number in that slot
// is gone.
int luaV_tostring(lua_State *L, TObject *obj) {
  if (ttype(obj) != LUA_TNUMBER) return 1;
  char s[48];
  int len = luaO_num2str(nvalue(obj), s);
  setstr(obj, luaS_newlstr(L, s, len));
  return 0;
}

// Pops nelems values into a new closure as its upvalues and pushes the closure, so the stack
// changes by 1 - nelems. The order is kept: the deepest value becomes upvalue[0].
void luaV_Cclosure(lua_State *L, lua_CFunction c, int nelems) {
  Closure *cl = luaF_newclosure(L, nelems);
  L->top -= nelems;
  for (int i = 0; i < nelems; i++) cl->upvalue[i] = L->top[i];
  cl->f = c;
  cl->isC = 1;
  setcl(L->top, cl);
  L->top++;
}

static void luaV_Lclosure(lua_State *L, Proto *l, int nelems) {
  Closure *cl = luaF_newclosure(L, nelems);
  L->top -= nelems;
  for (int i = 0; i < nelems; i++) cl->upvalue[i] = L->top[i];
  cl->p = l;
  // isC tells which of f and p was set; luaV_Cclosure stores 1 here.
  cl->isC = 0;
  setcl(L->top, cl);
  L->top++;
}

// Calls the binary tag method of an event for top-2 and top-1; the result
// replaces both. Returns 0 when no method exists.
static int call_binTM(lua_State *L, StkId top, int event) {
  // The left operand's method wins, then the right one's, then the one registered for tag 0. The
  // caller must have both operands directly below top.
  Closure *tm = luaT_gettmbyObj(L, top - 2, event);
  L->top = top;
  if (tm == nullptr) {
    tm = luaT_gettmbyObj(L, top - 1, event);
    if (tm == nullptr) {
      tm = luaT_gettm(L, 0, event);
      if (tm == nullptr) return 0;
    }
  }
  // The operands already lie in place as the first two arguments, so only the event name is added
  // as the third. Afterwards the result is at top - 2 and L->top is top - 1.
  luaD_checkstack(L, 2);
  setstr(L->top, luaS_new(L, luaT_eventname[event]));
  L->top++;
  luaD_callTM(L, tm, 3, 1);
  return 1;
}

// Leaves the result in the left operand's slot, which is why the binary instructions lower their
// own top by one afterwards.
static void call_arith(lua_State *L, StkId top, int event) {
  if (!call_binTM(L, top, event)) luaG_binerror(L, top - 2, LUA_TNUMBER, "perform arithmetic on");
}

// Expects the key at L->top - 1. The returned pointer leads either into the table or to a stack
// slot that later pushes overwrite, so callers copy the value at once.
const TObject *luaV_gettable(lua_State *L, StkId t) {
  Closure *tm;
  int tg;
  if (ttype(t) == LUA_TTABLE &&
      ((tg = hvalue(t)->htag) == LUA_TTABLE || luaT_gettm(L, tg, TM_GETTABLE) == nullptr)) {
    const TObject *h = luaH_get(L, hvalue(t), L->top - 1);
    // A nil result is final only without an index method; otherwise tm is set here and the call
    // below is shared with the gettable case.
    if (ttype(h) != LUA_TNIL || (tm = luaT_gettm(L, tg, TM_INDEX)) == nullptr) return h;
  } else {
    tm = luaT_gettmbyObj(L, t, TM_GETTABLE);
  }
  if (tm != nullptr) {
    // The key's slot becomes the function's slot, so the key must be copied up before setcl
    // overwrites it. From [key] the stack becomes [method, table, key], and the single result
    // lands where the key was.
    luaD_checkstack(L, 2);
    *(L->top + 1) = *(L->top - 1);  // key
    *L->top = *t;                   // table
    setcl(L->top - 1, tm);
    L->top += 2;
    luaD_call(L, L->top - 3, 1);
    return L->top - 1;
  }
  luaG_typeerror(L, t, "index");
}

// t[key] = L->top-1
void luaV_settable(lua_State *L, StkId t, StkId key) {
  // A table with the default tag skips the method lookup; a table with its own tag is written
  // directly only if that tag has no settable method.
  int tg;
  if (ttype(t) == LUA_TTABLE &&
      ((tg = hvalue(t)->htag) == LUA_TTABLE || luaT_gettm(L, tg, TM_SETTABLE) == nullptr)) {
    *luaH_set(L, hvalue(t), key) = *(L->top - 1);
  } else {
    Closure *tm = luaT_gettmbyObj(L, t, TM_SETTABLE);
    if (tm == nullptr) luaG_typeerror(L, t, "index");
    // The value at L->top - 1 gives up its slot to the method, so it moves first. The call sees
    // table, key and value, and returns nothing.
    luaD_checkstack(L, 3);
    *(L->top + 2) = *(L->top - 1);
    *(L->top + 1) = *key;
    *(L->top) = *t;
    setcl(L->top - 1, tm);
    L->top += 3;
    luaD_call(L, L->top - 4, 0);
  }
}

const TObject *luaV_getglobal(lua_State *L, TString *s) {
  const TObject *value = luaH_getstr(L->gt, s);
  // The tag of the global's current value selects the method, not its name. A zero L->globaltms
  // skips the lookup altogether.
  Closure *tm = L->globaltms ? luaT_gettmbyObj(L, value, TM_GETGLOBAL) : nullptr;
  if (tm == nullptr) return value;
  luaD_checkstack(L, 3);
  setcl(L->top, tm);
  setstr(L->top + 1, s);
  *(L->top + 2) = *value;
  L->top += 3;
  luaD_call(L, L->top - 3, 1);
  // The result sits in the slot that was L->top on entry, one above the caller's values, and
  // L->top stays raised by one.
  return L->top - 1;
}

// global s = L->top-1
void luaV_setglobal(lua_State *L, TString *s) {
  const TObject *oldvalue = luaH_getstr(L->gt, s);
  Closure *tm = L->globaltms ? luaT_gettmbyObj(L, oldvalue, TM_SETGLOBAL) : nullptr;
  if (tm == nullptr) {
    // The address, not the type, is compared: luaO_nilobject means the name has no entry yet. An
    // existing entry, even one holding nil, is overwritten through the pointer without a second
    // lookup.
    if (oldvalue != &luaO_nilobject) *(TObject *)oldvalue = *(L->top - 1);
    else *luaH_setstr(L, L->gt, s) = *(L->top - 1);
  } else {
    // The new value must leave L->top - 1 before the method is put there. The method receives the
    // name, the old value and the new value.
    luaD_checkstack(L, 3);
    *(L->top + 2) = *(L->top - 1);  // new value
    *(L->top + 1) = *oldvalue;
    setstr(L->top, s);
    setcl(L->top - 1, tm);
    L->top += 3;
    luaD_call(L, L->top - 4, 0);
  }
}

// strcoll stops at a '\0', but these strings may contain some, so they are compared piece by piece
// in the locale's order. For "a\0b" and "a\0c" the first pieces are equal, both sides skip 2
// bytes, and "b" against "c" decides.
static int luaV_strcomp(const TString *ls, const TString *rs) {
  const char *l = ls->str;
  size_t ll = ls->len;
  const char *r = rs->str;
  size_t lr = rs->len;
  for (;;) {
    int temp = strcoll(l, r);
    if (temp != 0) return temp;
    size_t len = strlen(l);  // both parts are equal up to a '\0'
    // The right string ends here: equal if the left one ends too, otherwise the left is longer and
    // greater. With "a" against "a\0b" the next test returns -1.
    if (len == lr) return (len == ll) ? 0 : 1;
    if (len == ll) return -1;
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

// top must be the first free slot; l and r may lie anywhere below it and in either order, which
// lets the jump instructions swap them. Mixed types, such as a number and a string, go to the tag
// method rather than being converted.
int luaV_lessthan(lua_State *L, const TObject *l, const TObject *r, StkId top) {
  if (ttype(l) == LUA_TNUMBER && ttype(r) == LUA_TNUMBER) return nvalue(l) < nvalue(r);
  if (ttype(l) == LUA_TSTRING && ttype(r) == LUA_TSTRING) return luaV_strcomp(tsvalue(l), tsvalue(r)) < 0;
  // the operands are copied above `top' for the tag method
  L->top = top;
  luaD_checkstack(L, 2);
  *top++ = *l;
  *top++ = *r;
  if (!call_binTM(L, top, TM_LT)) luaG_ordererror(L, top);
  // Pops the method's result; anything but nil counts as true.
  L->top--;
  return ttype(L->top) != LUA_TNIL;
}

// Joins from the right and leaves the result in the lowest operand's slot. total must be at least
// 2, because each round takes at least two values and the first is unconditional.
void luaV_strconc(lua_State *L, int total, StkId top) {
  do {
    int n = 2;
    // tostring returns nonzero for a value that is neither a string nor a number. Numbers are
    // turned into strings in their stack slots.
    if (tostring(L, top - 2) || tostring(L, top - 1)) {
      if (!call_binTM(L, top, TM_CONCAT)) luaG_binerror(L, top - 2, LUA_TSTRING, "concat");
    } else if (tsvalue(top - 1)->len > 0) {
      size_t tl = tsvalue(top - 1)->len + tsvalue(top - 2)->len;
      // Takes in as many convertible operands as possible to copy them once. For t, "b", "c" with
      // t a table, it stops at t, joins "bc", and the next round passes t and "bc" to the tag
      // method.
      while (n < total && !tostring(L, top - n - 1)) {
        tl += tsvalue(top - n - 1)->len;
        n++;
      }
      if (tl > (size_t)0x7fffffff) luaO_verror(L, "string size overflow");
      char *buffer = luaO_openspace(L, tl);
      tl = 0;
      // i is the distance below top, so counting down copies from the deepest operand upwards and
      // keeps the source order.
      for (int i = n; i > 0; i--) {
        size_t l = tsvalue(top - i)->len;
        memcpy(buffer + tl, tsvalue(top - i)->str, l);
        tl += l;
      }
      setstr(top - n, luaS_newlstr(L, buffer, tl));
    }
    // n values became one, so n - 1 operands are done; the new string is at top - 1 for the next
    // round.
    total -= n - 1;
    top -= n - 1;
  } while (total > 1);
}

// Stores the values under 1 to nvararg and their count under "n", hence the one extra entry in the
// size. With no values the table holds just n = 0.
void luaV_pack(lua_State *L, StkId firstelem, int nvararg, TObject *tab) {
  Hash *htab = luaH_new(L, nvararg + 1);
  settab(tab, htab);
  for (int i = 0; i < nvararg; i++) *luaH_setint(L, htab, i + 1) = *(firstelem + i);
  TObject *n = luaH_setstr(L, htab, luaS_new(L, "n"));
  setnum(n, nvararg);
}

// With 2 fixed parameters and 5 arguments, the last 3 go into a table at base + 2 and L->top
// becomes base + 3. With 1 argument, the count is -1, so the missing parameter is filled in first
// and the table is empty.
static void adjust_varargs(lua_State *L, StkId base, int nfixargs) {
  int nvararg = (int)(L->top - base) - nfixargs;
  if (nvararg < 0) {
    luaD_adjusttop(L, base, nfixargs);
    nvararg = 0;
  }
  TObject tab;
  luaV_pack(L, base + nfixargs, nvararg, &tab);
  *(base + nfixargs) = tab;
  L->top = base + nfixargs + 1;
}

// execute keeps pc in a local, so it must be stored before anything that may raise an error, call
// out or run a hook. By then pc is already past the current instruction.
#define SAVEPC (ci->savedpc = pc)

// The step hook's turn: its count is run down at every step and set again
// here, so that without a hook a step costs one decrement.
static void stepexec(lua_State *L, CallInfo *ci, StkId top) {
  // The count is reset before the hook is tested, so a disallowed hook also waits a full period
  // before the next try.
  L->stepsleft = L->stephook ? L->stepperiod : INT_MAX;
  if (!L->stephook || !L->allowhooks) return;
  L->top = top;
  lua_Debug ar;
  ar._func = ci->func;
  ar.event = "step";
  ar.currentline = -1;
  luaD_dohook(L, &ar, L->stephook);
}

#define STEP() \
  if (--L->stepsleft <= 0) { \
    SAVEPC; \
    stepexec(L, ci, top); \
  }

// A jump back is a step.
#define dojump(pc, i) \
  do { \
    int offset_ = GETARG_S(i); \
    (pc) += offset_; \
    if (offset_ < 0) STEP(); \
  } while (0)

// Line hook: called when the line changes or the code jumps back.
static void traceexec(lua_State *L, CallInfo *ci, StkId top, lua_Hook linehook) {
  const Proto *p = ci->cl->p;
  // savedpc points to the following instruction, so the current one is one less.
  int pc = (int)(ci->savedpc - p->code.data()) - 1;
  if (pc == 0) {  // first instruction: always report
    // -2 matches no line and lastpc lies ahead of pc, so the test below succeeds whatever an
    // earlier run left in ci.
    ci->line = -2;
    ci->lastpc = pc + 1;
  }
  int newline = (size_t)pc < p->pclines.size() ? p->pclines[pc] : luaG_getlinefast(p, pc);
  // The second test catches loops written on one line: going from instruction 9 back to 3 reports
  // the line again although its number is the same.
  if (newline != ci->line || pc <= ci->lastpc) {
    ci->line = newline;
    L->top = top;
    lua_Debug ar;
    ar._func = ci->func;
    ar.event = "line";
    ar.currentline = newline;
    luaD_dohook(L, &ar, linehook);
  }
  ci->lastpc = pc;
}

template <bool HOOKED> static StkId execute(lua_State *L, const Closure *cl, StkId base);

StkId luaV_execute(lua_State *L, const Closure *cl, StkId base) {
  // The choice is made once per function entry. A line hook set while the unhooked version runs is
  // not seen by that activation, whereas the hooked version rereads L->linehook at each
  // instruction.
  if (L->linehook) return execute<true>(L, cl, base);
  return execute<false>(L, cl, base);
}

template <bool HOOKED> static StkId execute(lua_State *L, const Closure *cl, StkId base) {
  const Proto *const tf = cl->p;
  CallInfo *const ci = L->ci;
  const Instruction *pc = tf->code.data();
  TString *const *const kstr = tf->kstr.data();
  const Number *const knum = tf->knum.data();
  // Points to the field, not to the table, so a replacement of L->gt during a call is seen by the
  // next global access.
  Hash *const *const gtp = &L->gt;
  const TMEntry *tmtable;
  ci->savedpc = pc;
  // Room for the function's deepest stack is reserved once here; the push instructions below do
  // not check it themselves.
  luaD_checkstack(L, tf->maxstacksize + EXTRA_STACK);
  if (tf->is_vararg) adjust_varargs(L, base, tf->numparams);
  else luaD_adjusttop(L, base, tf->numparams);
  // From here on top is a local copy. Code that calls out, raises an error or may collect needs
  // L->top set from it first, and must reload top if the callee leaves a variable number of
  // values.
  StkId top = L->top;
  // Entering a function is a step too, so recursion without any backward jump still runs the count
  // down.
  STEP();
  // Each instruction jumps to the next one's code through this table, from
  // the end of its own code: one indirect jump an instruction, each with a
  // history of its own for the processor's prediction. The six bits of an
  // opcode index it; values past the last opcode are bad code.
  static const void *const dispatch[64] = {
      &&L_OP_END, &&L_OP_RETURN, &&L_OP_CALL, &&L_OP_TAILCALL, &&L_OP_PUSHNIL, &&L_OP_POP,
      &&L_OP_PUSHINT, &&L_OP_PUSHSTRING, &&L_OP_PUSHNUM, &&L_OP_PUSHNEGNUM, &&L_OP_PUSHUPVALUE,
      &&L_OP_GETLOCAL, &&L_OP_GETGLOBAL, &&L_OP_GETTABLE, &&L_OP_GETDOTTED, &&L_OP_GETINDEXED,
      &&L_OP_PUSHSELF, &&L_OP_CREATETABLE, &&L_OP_SETLOCAL, &&L_OP_SETGLOBAL, &&L_OP_SETTABLE,
      &&L_OP_SETLIST, &&L_OP_SETMAP, &&L_OP_ADD, &&L_OP_ADDI, &&L_OP_SUB, &&L_OP_MULT, &&L_OP_DIV,
      &&L_OP_POW, &&L_OP_CONCAT, &&L_OP_MINUS, &&L_OP_NOT, &&L_OP_JMPNE, &&L_OP_JMPEQ, &&L_OP_JMPLT,
      &&L_OP_JMPLE, &&L_OP_JMPGT, &&L_OP_JMPGE, &&L_OP_JMPT, &&L_OP_JMPF, &&L_OP_JMPONT,
      &&L_OP_JMPONF, &&L_OP_JMP, &&L_OP_PUSHNILJMP, &&L_OP_FORPREP, &&L_OP_FORLOOP, &&L_OP_LFORPREP,
      &&L_OP_LFORLOOP, &&L_OP_CLOSURE,
      &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD,
      &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD, &&L_BAD};
  // 49 opcodes and 15 L_BAD entries fill the 64 slots. Only the number is checked here: a new
  // opcode's label must also stand at the position of its value.
  static_assert(NUM_OPCODES == 49, "the dispatch table lists every opcode");
  Instruction i;
// pc advances before the hook runs, which is what traceexec's subtraction relies on. HOOKED is a
// compile-time constant, so the unhooked version carries no hook test.
#define NEXT() \
  do { \
    i = *pc++; \
    if (HOOKED) { \
      lua_Hook linehook = L->linehook; \
      if (linehook && L->allowhooks) { \
        SAVEPC; \
        traceexec(L, ci, top, linehook); \
      } \
    } \
    goto *dispatch[GET_OPCODE(i)]; \
  } while (0)
  NEXT();
  {
      L_OP_END:
        L->top = top;
        return top;
      // The returned pointer marks the first result and L->top the end of the results; OP_END
      // returns top itself, meaning none.
      L_OP_RETURN:
        L->top = top;
        return base + GETARG_U(i);
      L_OP_CALL: {
        int nres = GETARG_B(i);
        if (nres == MULT_RET) nres = LUA_MULTRET;
        SAVEPC;
        L->top = top;
        // The function lies at base + A with its arguments above it up to top. top is reloaded
        // because the number of results may vary.
        luaD_docall(L, base + GETARG_A(i), nres);
        top = L->top;
        NEXT();
      }
      L_OP_TAILCALL:
        SAVEPC;
        L->top = top;
        luaD_call(L, base + GETARG_A(i), LUA_MULTRET);
        // The callee's results end at L->top, and B tells where this function's own results begin,
        // so nothing is moved here.
        return base + GETARG_B(i);
      L_OP_PUSHNIL: {
        int n = GETARG_U(i);
        // The loop body runs before the test, so an operand of 0 still pushes one nil.
        do {
          setnil(top++);
        } while (--n > 0);
        NEXT();
      }
      L_OP_POP:
        top -= GETARG_U(i);
        NEXT();
      L_OP_PUSHINT:
        setnum(top, (Number)GETARG_S(i));
        top++;
        NEXT();
      L_OP_PUSHSTRING:
        setstr(top, kstr[GETARG_U(i)]);
        top++;
        NEXT();
      L_OP_PUSHNUM:
        setnum(top, knum[GETARG_U(i)]);
        top++;
        NEXT();
      L_OP_PUSHNEGNUM:
        setnum(top, -knum[GETARG_U(i)]);
        top++;
        NEXT();
      L_OP_PUSHUPVALUE:
        *top++ = cl->upvalue[GETARG_U(i)];
        NEXT();
      L_OP_GETLOCAL:
        *top++ = *(base + GETARG_U(i));
        NEXT();
      L_OP_GETGLOBAL: {
        TString *s = kstr[GETARG_U(i)];
        const TObject *v = luaH_getstr(*gtp, s);
        tmtable = L->TMtable.data();
        // The method table is indexed by the tag of the value just read, the same rule
        // luaV_getglobal applies on the slower path.
        if (!L->globaltms || tmtable[luaT_tag(v)].method[TM_GETGLOBAL] == nullptr) {
          *top++ = *v;
        } else {
          SAVEPC;
          L->top = top;
          *top = *luaV_getglobal(L, s);
          top++;
        }
        NEXT();
      }
      L_OP_GETTABLE: {
        StkId t = top - 2;
        // The fast path is for tables with the default tag. A nil that an index method could
        // replace falls through, and luaV_gettable repeats the lookup with the key still at top -
        // 1.
        if (ttype(t) == LUA_TTABLE && hvalue(t)->htag == LUA_TTABLE) {
          const TObject *v = luaH_get(L, hvalue(t), top - 1);
          if (ttype(v) != LUA_TNIL || L->TMtable[LUA_TTABLE].method[TM_INDEX] == nullptr) {
            *t = *v;
            top--;
            NEXT();
          }
        }
        SAVEPC;
        L->top = top;
        *t = *luaV_gettable(L, t);
        top--;
        NEXT();
      }
      L_OP_GETDOTTED: {
        StkId t = top - 1;
        TString *k = kstr[GETARG_U(i)];
        if (ttype(t) == LUA_TTABLE && hvalue(t)->htag == LUA_TTABLE) {
          const TObject *v = luaH_getstr(hvalue(t), k);
          if (ttype(v) != LUA_TNIL || L->TMtable[LUA_TTABLE].method[TM_INDEX] == nullptr) {
            *t = *v;
            NEXT();
          }
        }
        SAVEPC;
        // The key is a constant and not on the stack, so it goes into the free slot where
        // luaV_gettable expects it. top is unchanged, as the result replaces the table.
        setstr(top, k);
        L->top = top + 1;
        *t = *luaV_gettable(L, t);
        NEXT();
      }
      L_OP_GETINDEXED: {
        StkId t = top - 1;
        StkId k = base + GETARG_U(i);
        if (ttype(t) == LUA_TTABLE && hvalue(t)->htag == LUA_TTABLE) {
          const TObject *v = luaH_get(L, hvalue(t), k);
          if (ttype(v) != LUA_TNIL || L->TMtable[LUA_TTABLE].method[TM_INDEX] == nullptr) {
            *t = *v;
            NEXT();
          }
        }
        SAVEPC;
        *top = *k;
        L->top = top + 1;
        *t = *luaV_gettable(L, t);
        NEXT();
      }
      L_OP_PUSHSELF: {
        // The receiver is saved because the method overwrites its slot: [object] becomes [method,
        // object], ready for a call with the object as first argument.
        TObject receiver = *(top - 1);
        SAVEPC;
        setstr(top, kstr[GETARG_U(i)]);
        L->top = top + 1;
        *(top - 1) = *luaV_gettable(L, top - 1);
        *top++ = receiver;
        NEXT();
      }
      L_OP_CREATETABLE:
        SAVEPC;
        L->top = top;
        // Collects before the new table exists. The closure and concatenation instructions collect
        // afterwards, with their result already below L->top.
        luaC_checkGC(L);
        settab(top, luaH_new(L, GETARG_U(i)));
        top++;
        NEXT();
      L_OP_SETLOCAL:
        *(base + GETARG_U(i)) = *(--top);
        NEXT();
      L_OP_SETGLOBAL: {
        TString *s = kstr[GETARG_U(i)];
        const TObject *oldvalue = luaH_getstr(*gtp, s);
        tmtable = L->TMtable.data();
        // A name without an entry takes the slow path, since it must be inserted.
        if (oldvalue != &luaO_nilobject &&
            (!L->globaltms || tmtable[luaT_tag(oldvalue)].method[TM_SETGLOBAL] == nullptr)) {
          *(TObject *)oldvalue = *(top - 1);
        } else {
          SAVEPC;
          L->top = top;
          luaV_setglobal(L, s);
        }
        top--;
        NEXT();
      }
      L_OP_SETTABLE: {
        // A locates the table, with its key just above, and B says how much to pop. With A = 5 and
        // B = 1 the table is at top - 5, the key at top - 4, and only the value is removed,
        // leaving the rest for further assignments.
        StkId t = top - GETARG_A(i);
        SAVEPC;
        L->top = top;
        if (ttype(t) == LUA_TTABLE && hvalue(t)->htag == LUA_TTABLE)
          *luaH_set(L, hvalue(t), t + 1) = *(top - 1);
        else
          luaV_settable(L, t, t + 1);
        top -= GETARG_B(i);
        NEXT();
      }
      L_OP_SETLIST: {
        int aux = GETARG_A(i) * LFIELDS_PER_FLUSH;
        int n = GETARG_B(i);
        SAVEPC;
        // the loader's check follows stack depths, not types: a precompiled
        // chunk can put any value where the compiler puts the new table
        if (ttype(top - n - 1) != LUA_TTABLE) {
          L->top = top;
          luaO_verror(L, "bad code");
        }
        Hash *arr = hvalue(top - n - 1);
        L->top = top - n;
        // Values come off the stack last first, so counting n down pairs each with its index. With
        // A = 1 and n = 3 the indices are LFIELDS_PER_FLUSH + 3 down to + 1.
        for (; n; n--) *luaH_setint(L, arr, n + aux) = *(--top);
        NEXT();
      }
      L_OP_SETMAP: {
        int n = GETARG_U(i);
        StkId finaltop = top - 2 * n;
        SAVEPC;
        if (ttype(finaltop - 1) != LUA_TTABLE) {
          L->top = top;
          luaO_verror(L, "bad code");
        }
        Hash *arr = hvalue(finaltop - 1);
        L->top = finaltop;
        // Pairs are stored from the last to the first, so if a key occurs twice the earlier pair's
        // value remains.
        for (; n; n--) {
          top -= 2;
          *luaH_set(L, arr, top) = *(top + 1);
        }
        NEXT();
      }
      L_OP_ADD:
        if (ttype(top - 2) == LUA_TNUMBER && ttype(top - 1) == LUA_TNUMBER) {
          nvalue(top - 2) += nvalue(top - 1);
        } else {
          SAVEPC;
          // tonumber converts numeric strings in place. If the left operand converts and the right
          // does not, the tag method receives the left one already as a number.
          if (tonumber(top - 2) || tonumber(top - 1)) call_arith(L, top, TM_ADD);
          else nvalue(top - 2) += nvalue(top - 1);
        }
        top--;
        NEXT();
      L_OP_ADDI:
        if (ttype(top - 1) == LUA_TNUMBER) {
          nvalue(top - 1) += (Number)GETARG_S(i);
        } else {
          SAVEPC;
          if (tonumber(top - 1)) {
            // The constant is written to the stack just for the tag method, which needs two
            // operands. The result lands at top - 1, so top does not move.
            setnum(top, (Number)GETARG_S(i));
            call_arith(L, top + 1, TM_ADD);
          } else {
            nvalue(top - 1) += (Number)GETARG_S(i);
          }
        }
        NEXT();
      L_OP_SUB:
        if (ttype(top - 2) == LUA_TNUMBER && ttype(top - 1) == LUA_TNUMBER) {
          nvalue(top - 2) -= nvalue(top - 1);
        } else {
          SAVEPC;
          if (tonumber(top - 2) || tonumber(top - 1)) call_arith(L, top, TM_SUB);
          else nvalue(top - 2) -= nvalue(top - 1);
        }
        top--;
        NEXT();
      L_OP_MULT:
        if (ttype(top - 2) == LUA_TNUMBER && ttype(top - 1) == LUA_TNUMBER) {
          nvalue(top - 2) *= nvalue(top - 1);
        } else {
          SAVEPC;
          if (tonumber(top - 2) || tonumber(top - 1)) call_arith(L, top, TM_MUL);
          else nvalue(top - 2) *= nvalue(top - 1);
        }
        top--;
        NEXT();
      L_OP_DIV:
        if (ttype(top - 2) == LUA_TNUMBER && ttype(top - 1) == LUA_TNUMBER) {
          nvalue(top - 2) /= nvalue(top - 1);
        } else {
          SAVEPC;
          if (tonumber(top - 2) || tonumber(top - 1)) call_arith(L, top, TM_DIV);
          else nvalue(top - 2) /= nvalue(top - 1);
        }
        top--;
        NEXT();
      L_OP_POW:
        // There is no built-in power: even two numbers go through the tag method.
        SAVEPC;
        if (!call_binTM(L, top, TM_POW)) luaO_verror(L, "undefined operation");
        top--;
        NEXT();
      L_OP_CONCAT: {
        int n = GETARG_U(i);
        SAVEPC;
        luaV_strconc(L, n, top);
        top -= n - 1;
        L->top = top;
        luaC_checkGC(L);
        NEXT();
      }
      L_OP_MINUS:
        if (ttype(top - 1) == LUA_TNUMBER) {
          nvalue(top - 1) = -nvalue(top - 1);
        } else {
          SAVEPC;
          if (tonumber(top - 1)) {
            // Negation has one operand, so a nil fills the second place that call_binTM expects.
            setnil(top);
            call_arith(L, top + 1, TM_UNM);
          } else {
            nvalue(top - 1) = -nvalue(top - 1);
          }
        }
        NEXT();
      L_OP_NOT:
        // Truth is represented by the number 1 and falsehood by nil.
        if (ttype(top - 1) == LUA_TNIL) setnum(top - 1, 1);
        else setnil(top - 1);
        NEXT();
      L_OP_JMPNE:
        top -= 2;
        if (!luaO_equalObj(top, top + 1)) dojump(pc, i);
        NEXT();
      L_OP_JMPEQ:
        top -= 2;
        if (luaO_equalObj(top, top + 1)) dojump(pc, i);
        NEXT();
      L_OP_JMPLT:
        top -= 2;
        if (ttype(top) == LUA_TNUMBER && ttype(top + 1) == LUA_TNUMBER) {
          if (nvalue(top) < nvalue(top + 1)) dojump(pc, i);
        } else {
          SAVEPC;
          // The operands still occupy top and top + 1 although top was lowered, so top + 2 is
          // passed as the first free slot.
          if (luaV_lessthan(L, top, top + 1, top + 2)) dojump(pc, i);
        }
        NEXT();
      L_OP_JMPLE:  // a <= b  ===  !(b < a)
        top -= 2;
        if (ttype(top) == LUA_TNUMBER && ttype(top + 1) == LUA_TNUMBER) {
          if (!(nvalue(top + 1) < nvalue(top))) dojump(pc, i);
        } else {
          SAVEPC;
          if (!luaV_lessthan(L, top + 1, top, top + 2)) dojump(pc, i);
        }
        NEXT();
      L_OP_JMPGT:  // a > b  ===  b < a
        top -= 2;
        if (ttype(top) == LUA_TNUMBER && ttype(top + 1) == LUA_TNUMBER) {
          if (nvalue(top + 1) < nvalue(top)) dojump(pc, i);
        } else {
          SAVEPC;
          if (luaV_lessthan(L, top + 1, top, top + 2)) dojump(pc, i);
        }
        NEXT();
      L_OP_JMPGE:  // a >= b  ===  !(a < b)
        top -= 2;
        if (ttype(top) == LUA_TNUMBER && ttype(top + 1) == LUA_TNUMBER) {
          if (!(nvalue(top) < nvalue(top + 1))) dojump(pc, i);
        } else {
          SAVEPC;
          if (!luaV_lessthan(L, top, top + 1, top + 2)) dojump(pc, i);
        }
        NEXT();
      L_OP_JMPT:
        if (ttype(--top) != LUA_TNIL) dojump(pc, i);
        NEXT();
      L_OP_JMPF:
        if (ttype(--top) == LUA_TNIL) dojump(pc, i);
        NEXT();
      L_OP_JMPONT:
        // The value is kept when the jump is taken and popped otherwise, so in "x or y" a non-nil
        // x stays as the result. OP_JMPONF does the opposite for "and".
        if (ttype(top - 1) == LUA_TNIL) top--;
        else dojump(pc, i);
        NEXT();
      L_OP_JMPONF:
        if (ttype(top - 1) != LUA_TNIL) top--;
        else dojump(pc, i);
        NEXT();
      L_OP_JMP:
        dojump(pc, i);
        NEXT();
      L_OP_PUSHNILJMP:
        setnil(top++);
        // Skips the following instruction, so a nil and an alternative value can be produced by
        // two adjacent instructions.
        pc++;
        NEXT();
      L_OP_FORPREP:
        SAVEPC;
        L->top = top;
        // The stack holds index, limit and step, with the step on top. Converting them in place
        // lets OP_FORLOOP read the limit and step without checks.
        if (tonumber(top - 1)) luaO_verror(L, "`for' step must be a number");
        if (tonumber(top - 2)) luaO_verror(L, "`for' limit must be a number");
        if (tonumber(top - 3)) luaO_verror(L, "`for' initial value must be a number");
        // Skips a loop whose start is already past the limit. A step of 0 is treated like a
        // negative one, so 1 to 10 by 0 never runs its body.
        if (nvalue(top - 1) > 0 ? nvalue(top - 3) > nvalue(top - 2) : nvalue(top - 3) < nvalue(top - 2)) {
          top -= 3;
          dojump(pc, i);
        }
        NEXT();
      L_OP_FORLOOP: {
        // The index is checked on each round because the body can assign to it.
        if (ttype(top - 3) != LUA_TNUMBER) {
          SAVEPC;
          L->top = top;
          luaO_verror(L, "`for' index must be a number");
        }
        Number step = nvalue(top - 1);
        Number v = (nvalue(top - 3) += step);
        // For 1 to 3 by 1 the index becomes 2 and 3 and jumps back, then 4 exceeds the limit and
        // all three control values are dropped.
        if (step > 0 ? v > nvalue(top - 2) : v < nvalue(top - 2)) top -= 3;
        else dojump(pc, i);
        NEXT();
      }
      L_OP_LFORPREP: {
        SAVEPC;
        L->top = top;
        if (ttype(top - 1) != LUA_TTABLE) luaO_verror(L, "`for' table must be a table");
        // The nil object asks for the first entry. An empty table is popped and its body jumped
        // over; otherwise key and value are pushed above the table.
        Node *node = luaH_next(L, hvalue(top - 1), &luaO_nilobject);
        if (node == nullptr) {
          top--;
          dojump(pc, i);
        } else {
          top += 2;
          *(top - 2) = node->key;
          *(top - 1) = node->val;
        }
        NEXT();
      }
      L_OP_LFORLOOP: {
        SAVEPC;
        L->top = top;
        if (ttype(top - 3) != LUA_TTABLE) luaO_verror(L, "bad code");  // reached without LFORPREP
        // The traversal has no position other than the key in its stack slot.
        Node *node = luaH_next(L, hvalue(top - 3), top - 2);
        if (node == nullptr) {
          top -= 3;
        } else {
          *(top - 2) = node->key;
          *(top - 1) = node->val;
          dojump(pc, i);
        }
        NEXT();
      }
      L_OP_CLOSURE:
        SAVEPC;
        L->top = top;
        luaV_Lclosure(L, tf->kproto[GETARG_A(i)], GETARG_B(i));
        // B upvalues were replaced by one closure, so top is read back before collecting.
        top = L->top;
        luaC_checkGC(L);
        NEXT();
      L_BAD:
        SAVEPC;
        L->top = top;
        luaO_verror(L, "bad code");
  }
#undef NEXT
}
