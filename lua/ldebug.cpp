// Debug interface and the naming of values in run-time error messages.
#include <climits>
#include <cstring>

#include "lua/lobject.h"

// Names values for run-time error messages and answers the debug interface's questions about
// running functions. The table gives each opcode its argument form and the numbers of values it
// pushes and pops; VD marks counts that depend on the arguments. The symbolic replay uses these
// counts to find which instruction filled a stack slot, and that instruction's operand yields a
// variable name. Type errors and lua_getinfo both take this path, starting from a frame's saved
// pc. A lua_Debug record identifies its frame only by the stack position of the function, so the
// frame is looked up again on each query.
const OpProperties luaK_opproperties[NUM_OPCODES] = {
    {iO, 0, 0},   // END
    {iU, 0, 0},   // RETURN
    {iAB, 0, 0},  // CALL
    {iAB, 0, 0},  // TAILCALL
    {iU, VD, 0},  // PUSHNIL
    {iU, VD, 0},  // POP
    {iS, 1, 0},   // PUSHINT
    {iU, 1, 0},   // PUSHSTRING
    {iU, 1, 0},   // PUSHNUM
    {iU, 1, 0},   // PUSHNEGNUM
    {iU, 1, 0},   // PUSHUPVALUE
    {iU, 1, 0},   // GETLOCAL
    {iU, 1, 0},   // GETGLOBAL
    {iO, 1, 2},   // GETTABLE
    {iU, 1, 1},   // GETDOTTED
    {iU, 1, 1},   // GETINDEXED
    {iU, 2, 1},   // PUSHSELF
    {iU, 1, 0},   // CREATETABLE
    {iU, 0, 1},   // SETLOCAL
    {iU, 0, 1},   // SETGLOBAL
    {iAB, VD, 0}, // SETTABLE
    {iAB, VD, 0}, // SETLIST
    {iU, VD, 0},  // SETMAP
    {iO, 1, 2},   // ADD
    {iS, 1, 1},   // ADDI
    {iO, 1, 2},   // SUB
    {iO, 1, 2},   // MULT
    {iO, 1, 2},   // DIV
    {iO, 1, 2},   // POW
    {iU, VD, 0},  // CONCAT
    {iO, 1, 1},   // MINUS
    {iO, 1, 1},   // NOT
    {iS, 0, 2},   // JMPNE
    {iS, 0, 2},   // JMPEQ
    {iS, 0, 2},   // JMPLT
    {iS, 0, 2},   // JMPLE
    {iS, 0, 2},   // JMPGT
    {iS, 0, 2},   // JMPGE
    {iS, 0, 1},   // JMPT
    {iS, 0, 1},   // JMPF
    {iS, 0, 1},   // JMPONT
    {iS, 0, 1},   // JMPONF
    {iS, 0, 0},   // JMP
    {iO, 0, 0},   // PUSHNILJMP
    {iS, 0, 0},   // FORPREP
    {iS, 0, 3},   // FORLOOP
    {iS, 2, 0},   // LFORPREP
    {iS, 0, 3},   // LFORLOOP
    {iAB, VD, 0}, // CLOSURE
};

// savedpc already points past the instruction being run, hence the minus one: code + 5 means
// instruction 4. Frames without Lua code or a saved pc give -1, which the callers treat as
// unknown.
static int currentpc(const CallInfo *ci) {
  if (ci->cl == nullptr || ci->cl->isC || ci->savedpc == nullptr) return -1;
  return (int)(ci->savedpc - ci->cl->p->code.data()) - 1;
}

int luaG_getline(const Proto *f, int pc) {
  if (f->lineinfo.empty() || pc < 0) return -1;
  int line = 0;
  int pending = 0;
  for (int e : f->lineinfo) {
    if (e == MAX_INT) break;
    if (e < 0) {
      pending += -e;
    } else {
      if (e > pc) break;
      line += 1 + pending;
      pending = 0;
    }
  }
  return line;
}

// Fills the cache pclines on first use. Equal sizes of pclines and code are the only sign that it
// is valid, so replacing instructions or lineinfo without a change in size would leave old lines
// in it.
int luaG_getlinefast(const Proto *f, int pc) {
  if (f->pclines.size() != f->code.size()) {
    // One walk over lineinfo gives every instruction's line, as
    // luaG_getline would for each.
    f->pclines.assign(f->code.size(), f->lineinfo.empty() ? -1 : 0);
    if (!f->lineinfo.empty()) {
      int line = 0;
      int pending = 0;
      size_t k = 0;
      for (size_t at = 0; at < f->code.size(); at++) {
        while (k < f->lineinfo.size()) {
          int e = f->lineinfo[k];
          if (e == MAX_INT) break;
          if (e < 0) {
            pending += -e;
          } else {
            // The entry is not consumed here: k stays put, so the same entry is tested again for
            // the next instruction.
            if (e > (int)at) break;
            line += 1 + pending;
            pending = 0;
          }
          k++;
        }
        f->pclines[at] = line;
      }
    }
  }
  // A pc outside the code still gets luaG_getline's answer: -1 when negative, otherwise the line
  // reached by the entries up to that pc.
  if (pc < 0 || (size_t)pc >= f->pclines.size()) return luaG_getline(f, pc);
  return f->pclines[pc];
}

// Follows the code up to lastpc and returns the instruction that last
// produced stack slot `stackpos' (or -1 when unknown).
static int symbexec(const Proto *pt, int lastpc, int stackpos) {
  int stack[MAXSTACK + 10];
  // -1 stands for "no known producer". Parameters keep it, since no instruction pushed them.
  for (int &s : stack) s = -1;
  const Instruction *code = pt->code.data();
  int ncode = (int)pt->code.size();
  // Parameters fill the first slots, with one more slot taken in a vararg function.
  int top = pt->numparams;
  if (pt->is_vararg) top++;
  int pc = 0;
  auto pushpc = [&](int n) {
    // pc has already moved on, so pc - 1 is the instruction now being replayed.
    for (; n > 0 && top < MAXSTACK + 10; n--) stack[top++] = pc - 1;
  };
  if (lastpc > ncode) lastpc = ncode;
  while (pc < lastpc) {
    const Instruction i = code[pc++];
    OpCode op = GET_OPCODE(i);
    if (op >= NUM_OPCODES) return -1;
    switch (op) {
      case OP_RETURN: top = GETARG_U(i); break;
      case OP_TAILCALL: top = GETARG_B(i); break;
      case OP_CALL: {
        int nresults = GETARG_B(i);
        // The real number of results is unknown here; one slot is enough to record the call as the
        // producer.
        if (nresults == MULT_RET) nresults = 1;
        top = GETARG_A(i);
        pushpc(nresults);
        break;
      }
      case OP_PUSHNIL: pushpc(GETARG_U(i)); break;
      case OP_POP: top -= GETARG_U(i); break;
      case OP_SETTABLE:
      case OP_SETLIST: top -= GETARG_B(i); break;
      // Each map item is a key and a value, so an argument of 3 removes 6 slots.
      case OP_SETMAP: top -= 2 * GETARG_U(i); break;
      case OP_CONCAT:
        top -= GETARG_U(i);
        pushpc(1);
        break;
      case OP_CLOSURE:
        top -= GETARG_B(i);
        pushpc(1);
        break;
      case OP_JMPONT:
      case OP_JMPONF: {
        // These jumps keep the tested value when taken and drop it otherwise. If the target is not
        // past lastpc the jump is followed, and the jump itself is recorded as the producer, for
        // which getobjname has no name.
        int newpc = pc + GETARG_S(i);
        if (pc < newpc && newpc <= lastpc) {
          if (top > 0) stack[top - 1] = pc - 1;
          pc = newpc;
        } else {
          top--;
        }
        break;
      }
      default: {
        top -= luaK_opproperties[op].pop;
        pushpc(luaK_opproperties[op].push);
        if (ISJUMP(op)) {
          int newpc = pc + GETARG_S(i);
          // Only forward jumps that land no later than lastpc are followed. A jump at pc 4 with
          // argument 3 goes on at 8 if lastpc is 10, but falls through to 5 if lastpc is 6.
          // Backward jumps are ignored, so pc always grows and the replay ends.
          if (pc < newpc && newpc <= lastpc) pc = newpc;
        }
      }
    }
    if (top < 0 || top > MAXSTACK + 9) return -1;
  }
  if (stackpos < 0 || stackpos >= MAXSTACK + 10) return -1;
  return stack[stackpos];
}

// Searches from the newest frame down for the first whose function lies below obj. The comparison
// is strict, so a value being called belongs to its caller's frame and not to its own.
static CallInfo *frameof(lua_State *L, StkId obj) {
  for (CallInfo *ci = L->ci; ci > L->base_ci; ci--)
    if (ci->func < obj) return ci;
  return nullptr;
}

// Replays the function up to the current pc, then reads the name from the instruction that
// produced the slot. The result is the kind of variable, or nullptr when nothing suitable is
// known; only use *name when the result is not null.
static const char *getobjname(lua_State *, CallInfo *ci, StkId obj, const char **name) {
  if (ci == nullptr || ci->cl == nullptr || ci->cl->isC) return nullptr;
  const Proto *p = ci->cl->p;
  int pc = currentpc(ci);
  if (pc < 0) return nullptr;
  int stackpos = (int)(obj - ci->base);
  int ipc = symbexec(p, pc, stackpos);
  if (ipc < 0) return nullptr;
  Instruction i = p->code[ipc];
  switch (GET_OPCODE(i)) {
    case OP_GETGLOBAL:
      *name = p->kstr[GETARG_U(i)]->str;
      return "global";
    // GETLOCAL counts slots from 0 while luaF_getlocalname counts active variables from 1, hence
    // the + 1.
    case OP_GETLOCAL:
      *name = luaF_getlocalname(p, GETARG_U(i) + 1, pc);
      if (*name == nullptr) *name = "(null)";
      return "local";
    case OP_PUSHSELF:
    case OP_GETDOTTED:
      *name = p->kstr[GETARG_U(i)]->str;
      return "field";
    default:
      return nullptr;
  }
}

// With a name found, the message reads like "attempt to call global `f' (a nil value)". The
// precisions in the formats bound the length of every inserted piece.
void luaG_typeerror(lua_State *L, StkId o, const char *op) {
  const char *name = nullptr;
  const char *kind = getobjname(L, frameof(L, o), o, &name);
  const char *t = luaO_typenames[ttype(o)];
  if (kind)
    luaO_verror(L, "attempt to %.30s %.20s `%.40s' (a %.10s value)", op, kind, name, t);
  else
    luaO_verror(L, "attempt to %.30s a %.10s value", op, t);
}

// The operands are p1 and p1 + 1, and t is the type the operation wanted. If the first has that
// type, the second must be the culprit.
void luaG_binerror(lua_State *L, StkId p1, int t, const char *op) {
  if (ttype(p1) == t) p1++;
  luaG_typeerror(L, p1, op);
}

void luaG_ordererror(lua_State *L, StkId top) {
  const char *t1 = luaO_typenames[ttype(top - 2)];
  const char *t2 = luaO_typenames[ttype(top - 1)];
  // The third letter is enough to tell Lua's type names apart, as with the m of number and the r
  // of string.
  if (t1[2] == t2[2])
    luaO_verror(L, "attempt to compare two %.10s values", t1);
  else
    luaO_verror(L, "attempt to compare %.10s with %.10s", t1, t2);
}

void luaG_callerror(lua_State *L, StkId func) { luaG_typeerror(L, func, "call"); }

// ------------------------------------------------------------ public API

LUA_API int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
  if (level < 0) return 0;
  // Frames lie side by side, so level 0 is the running function and level 1 its caller. The base
  // frame is no function call and counts as out of range.
  CallInfo *ci = L->ci - level;
  if (ci <= L->base_ci) return 0;
  ar->_func = ci->func;
  return 1;
}

static CallInfo *findci(lua_State *L, StkId func) {
  for (CallInfo *ci = L->ci; ci > L->base_ci; ci--)
    if (ci->func == func) return ci;
  return nullptr;
}

// A linear search by value through all globals. If several names hold the same object, the first
// in node order is returned.
static const char *travglobals(lua_State *L, const TObject *o) {
  Hash *g = L->gt;
  for (int i = 0; i < g->size; i++) {
    Node *n = &g->node[i];
    if (luaO_equalObj(o, &n->val) && ttype(&n->key) == LUA_TSTRING) return tsvalue(&n->key)->str;
  }
  return nullptr;
}

// Goes event by event and compares closure pointers, so a function serving several events is
// reported under the first of them.
static const char *travtagmethods(lua_State *L, const TObject *o) {
  if (ttype(o) != LUA_TFUNCTION) return nullptr;
  for (int e = 0; e < TM_N; e++)
    for (int t = 0; t <= L->last_tag; t++)
      if (L->TMtable[t].method[e] == clvalue(o)) return luaT_eventname[e];
  return nullptr;
}

// The name comes from the call site: the caller's current instruction must be a call, and its A
// argument gives the slot of the called function. Calls from C or from the base frame have no such
// instruction.
static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
  if (ci == nullptr) return nullptr;
  CallInfo *caller = ci - 1;
  if (caller <= L->base_ci || caller->cl == nullptr || caller->cl->isC) return nullptr;
  int pc = currentpc(caller);
  if (pc < 0) return nullptr;
  Instruction i = caller->cl->p->code[pc];
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
      return getobjname(L, caller, caller->base + GETARG_A(i), name);
    default:
      return nullptr;
  }
}

// Each letter in what fills one group of fields. A leading '>' takes the function from the stack
// instead of from ar; there is then no frame, so the current line is -1. An unknown letter returns
// 0 but leaves the fields and pushes of earlier letters in place.
LUA_API int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
  StkId func;
  CallInfo *ci = nullptr;
  TObject fobj;
  if (*what == '>') {
    // The function is copied because its slot is given up at once and a later 'f' may write there.
    fobj = *(L->top - 1);
    L->top--;
    func = &fobj;
    what++;
  } else {
    func = ar->_func;
    ci = findci(L, func);
  }
  if (ttype(func) != LUA_TFUNCTION) return 0;
  Closure *cl = clvalue(func);
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        if (cl->isC) {
          ar->source = "=C";
          ar->linedefined = -1;
          ar->what = "C";
        } else {
          ar->source = cl->p->source ? cl->p->source->str : "=?";
          ar->linedefined = cl->p->lineDefined;
          ar->what = (ar->linedefined == 0) ? "main" : "Lua";
        }
        luaO_chunkid(ar->short_src, ar->source, (int)sizeof(ar->short_src));
        break;
      case 'l':
        ar->currentline = (ci && !cl->isC) ? luaG_getline(cl->p, currentpc(ci)) : -1;
        break;
      case 'u':
        ar->nups = cl->nupvalues;
        break;
      case 'n':
        ar->name = nullptr;
        // The call site is asked first because it is the most specific; the searches through
        // globals and tag methods only run when it gives nothing.
        ar->namewhat = getfuncname(L, ci, &ar->name);
        if (ar->namewhat == nullptr) {
          if ((ar->name = travglobals(L, func)) != nullptr)
            ar->namewhat = "global";
          else if ((ar->name = travtagmethods(L, func)) != nullptr)
            ar->namewhat = "tag-method";
          else
            ar->namewhat = "";
        }
        break;
      case 'f':
        setcl(L->top, cl);
        L->top++;
        break;
      default:
        return 0;
    }
  }
  return 1;
}

// localnum starts at 1 and counts the variables active at the current pc. The value is pushed only
// when a name is returned.
LUA_API const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int localnum) {
  CallInfo *ci = findci(L, ar->_func);
  if (!ci || ci->cl->isC) return nullptr;
  const char *name = luaF_getlocalname(ci->cl->p, localnum, currentpc(ci));
  if (name) {
    *L->top = *(ci->base + (localnum - 1));
    L->top++;
  }
  return name;
}

LUA_API const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int localnum) {
  CallInfo *ci = findci(L, ar->_func);
  if (!ci || ci->cl->isC) return nullptr;
  const char *name = luaF_getlocalname(ci->cl->p, localnum, currentpc(ci));
  // In a Lua frame the value is popped even if no such variable exists; without one the function
  // has returned above with the stack untouched.
  L->top--;
  if (name) *(ci->base + (localnum - 1)) = *L->top;
  return name;
}

LUA_API lua_Hook lua_setcallhook(lua_State *L, lua_Hook func) {
  lua_Hook old = L->callhook;
  L->callhook = func;
  return old;
}

LUA_API lua_Hook lua_setlinehook(lua_State *L, lua_Hook func) {
  lua_Hook old = L->linehook;
  L->linehook = func;
  return old;
}

LUA_API lua_Hook lua_setstephook(lua_State *L, lua_Hook func, int period) {
  lua_Hook old = L->stephook;
  // A period below 1 turns the hook off, and the countdown is then parked at INT_MAX. With a hook
  // and period 100, the first countdown starts at 100.
  if (period < 1) func = nullptr;
  L->stephook = func;
  L->stepperiod = func ? period : 0;
  L->stepsleft = func ? period : INT_MAX;
  return old;
}
