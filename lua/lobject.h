// Internal data structures of the Lua 4.0 runtime: values, strings, tables,
// functions, the interpreter state and the instruction encoding.
#ifndef lobject_h
#define lobject_h

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lua/lua.h"
#include "lua/luadebug.h"

typedef double Number;
typedef uint32_t Instruction;

struct TString;
struct Udata;
struct Hash;
struct Closure;
struct Proto;

// Internal type codes are the public ones; both function kinds share
// LUA_TFUNCTION and are told apart by Closure::isC.
struct lua_TObject {
  int ttype;
  union {
    TString *ts;
    Udata *u;
    Hash *h;
    Closure *cl;
    Number n;
    void *p;
  } value;
};
typedef lua_TObject TObject;
typedef TObject *StkId;

#define ttype(o) ((o)->ttype)
#define nvalue(o) ((o)->value.n)
#define tsvalue(o) ((o)->value.ts)
#define uvalue(o) ((o)->value.u)
#define hvalue(o) ((o)->value.h)
#define clvalue(o) ((o)->value.cl)

inline void setnil(TObject *o) { o->ttype = LUA_TNIL; }
inline void setnum(TObject *o, Number n) { o->ttype = LUA_TNUMBER; o->value.n = n; }
inline void setstr(TObject *o, TString *s) { o->ttype = LUA_TSTRING; o->value.ts = s; }
inline void settab(TObject *o, Hash *h) { o->ttype = LUA_TTABLE; o->value.h = h; }
inline void setcl(TObject *o, Closure *c) { o->ttype = LUA_TFUNCTION; o->value.cl = c; }
inline void setud(TObject *o, Udata *u) { o->ttype = LUA_TUSERDATA; o->value.u = u; }

extern const TObject luaO_nilobject;
extern const char *const luaO_typenames[];

struct TString {
  TString *nexthash;
  uint32_t hash;   // the table hash (luaS_hash); valid once hashready is set
  uint32_t ihash;  // the string table's own hash, set when the string is made
  int constindex;          // parser hint: index in the current function's string constants
  short reserved;          // token number + 1 for reserved words, else 0
  unsigned char marked;    // 0 unmarked, 1 marked, 2 never collected
  unsigned char hashready;
  size_t len;
  char str[1];
};

struct Udata {
  Udata *nexthash;
  uint32_t hash;
  int tag;
  int marked;
  void *value;
  size_t size;  // bytes owned by the runtime after this header (lua_newuserdata)
};

struct Node {
  TObject key;
  TObject val;
  Node *next;
};

struct Hash {
  Node *node;
  int size;
  int htag;
  Node *firstfree;
  Hash *next;
  Hash *mark;  // gray list link during collection
  int marked;
};

struct LocVar {
  TString *varname;
  int startpc;
  int endpc;
};

struct Proto {
  Proto *next;
  int marked;
  std::vector<Number> knum;
  std::vector<TString *> kstr;
  std::vector<Proto *> kproto;
  std::vector<Instruction> code;
  std::vector<int> lineinfo;
  // The line of each instruction, built from lineinfo when the line hook
  // first runs the function, so the hook costs one lookup a step.
  mutable std::vector<int> pclines;
  std::vector<LocVar> locvars;
  int numparams = 0;
  int is_vararg = 0;
  int maxstacksize = 0;
  int lineDefined = 0;
  TString *source = nullptr;
  size_t gcsize = 0;  // bytes accounted to the collector
};

struct Closure {
  Closure *next;
  int marked;
  int isC;
  lua_CFunction f;
  Proto *p;
  int nupvalues;
  TObject upvalue[1];
};

// Tag methods
enum TMS {
  TM_GETTABLE = 0, TM_SETTABLE, TM_INDEX, TM_GETGLOBAL, TM_SETGLOBAL,
  TM_ADD, TM_SUB, TM_MUL, TM_DIV, TM_POW, TM_UNM, TM_LT, TM_CONCAT,
  TM_GC, TM_FUNCTION, TM_N
};
extern const char *const luaT_eventname[];

struct TMEntry {
  Closure *method[TM_N];
};

struct Ref {
  TObject o;
  int st;  // LOCK, HOLD, COLLECTED or the next free slot
};
#define LOCK (-4)
#define HOLD (-3)
#define COLLECTED (-2)
#define NONEXT (-1)

struct CallInfo {
  StkId func;
  StkId base;
  Closure *cl;
  const Instruction *savedpc;
  // A call sets nresults; a Lua function's line hook takes the place over,
  // setting line at the function's first instruction.
  union {
    int line;      // a Lua function's: the line hook's last line reported
    int nresults;  // a C function's: the results its caller keeps, LUA_MULTRET for all
  };
  int lastpc;  // a Lua function's: the last pc the line hook saw
};

struct StrTable {
  int size = 0;
  int nuse = 0;
  void **hash = nullptr;
};

#define EXTRA_STACK 32

// Small blocks (strings, closures, table headers) are kept by size class on
// free lists of their own, carved from chunks that live as long as the
// state: the collector frees thousands of short strings a pass, and the
// next records ask for as many again.
struct SmallBlocks {
  static constexpr size_t kGrain = 16;
  static constexpr size_t kMax = 256;        // larger blocks come from malloc
  static constexpr size_t kChunk = 64 * 1024;
  void *lists[kMax / kGrain + 1] = {};       // by size in grains
  char *next = nullptr;                      // unused rest of the newest chunk
  char *limit = nullptr;
  std::vector<void *> chunks;
  SmallBlocks() = default;
  SmallBlocks(const SmallBlocks &) = delete;
  SmallBlocks &operator=(const SmallBlocks &) = delete;
  ~SmallBlocks();
};

// Global names the host passes as C strings, with the strings they were
// interned as.
struct NameCacheEntry {
  const char *name;
  TString *ts;
};
constexpr int kNameCache = 32;

struct lua_State {
  StkId top;
  StkId stack;
  StkId stack_last;
  int stacksize;
  StkId Cbase;  // base of the running C function
  int errorJmp; // number of active protected regions
  CallInfo *base_ci;
  CallInfo *ci;
  CallInfo *end_ci;
  std::vector<char> Mbuffer;
  Proto *rootproto;
  Closure *rootcl;
  Hash *roottable;
  StrTable strt;
  StrTable udt;
  Hash *gt;
  std::vector<TMEntry> TMtable;
  int last_tag;
  // Whether a getglobal or setglobal tag method was ever set: until one is,
  // a global is read and written without asking for the tag of its value.
  bool globaltms = false;
  std::vector<Ref> refArray;
  int refFree;
  size_t GCthreshold;
  size_t nblocks;
  lua_Hook callhook;
  lua_Hook linehook;
  lua_Hook stephook;
  int stepperiod;
  int stepsleft;  // steps until the step hook runs again
  int allowhooks;
  int inGC;
  int nCcalls;
  SmallBlocks small;
  NameCacheEntry names[kNameCache] = {};  // emptied by every collection
};

// Instructions
enum OpCode {
  OP_END, OP_RETURN, OP_CALL, OP_TAILCALL, OP_PUSHNIL, OP_POP, OP_PUSHINT,
  OP_PUSHSTRING, OP_PUSHNUM, OP_PUSHNEGNUM, OP_PUSHUPVALUE, OP_GETLOCAL,
  OP_GETGLOBAL, OP_GETTABLE, OP_GETDOTTED, OP_GETINDEXED, OP_PUSHSELF,
  OP_CREATETABLE, OP_SETLOCAL, OP_SETGLOBAL, OP_SETTABLE, OP_SETLIST, OP_SETMAP,
  OP_ADD, OP_ADDI, OP_SUB, OP_MULT, OP_DIV, OP_POW, OP_CONCAT, OP_MINUS, OP_NOT,
  OP_JMPNE, OP_JMPEQ, OP_JMPLT, OP_JMPLE, OP_JMPGT, OP_JMPGE, OP_JMPT, OP_JMPF,
  OP_JMPONT, OP_JMPONF, OP_JMP, OP_PUSHNILJMP, OP_FORPREP, OP_FORLOOP,
  OP_LFORPREP, OP_LFORLOOP, OP_CLOSURE, NUM_OPCODES
};

#define SIZE_INSTRUCTION 32
#define SIZE_OP 6
#define SIZE_B 9
#define SIZE_U (SIZE_INSTRUCTION - SIZE_OP)
#define POS_U SIZE_OP
#define POS_B SIZE_OP
#define SIZE_A (SIZE_INSTRUCTION - (SIZE_OP + SIZE_B))
#define POS_A (SIZE_OP + SIZE_B)
#define MAXARG_U ((1 << SIZE_U) - 1)
#define MAXARG_S (MAXARG_U >> 1)
#define MAXARG_A ((1 << SIZE_A) - 1)
#define MAXARG_B ((1 << SIZE_B) - 1)
#define MULT_RET 255
#define NO_JUMP (-1)

#define GET_OPCODE(i) ((OpCode)((i) & 0x3F))
#define GETARG_U(i) ((int)((i) >> POS_U))
#define GETARG_S(i) ((int)((i) >> POS_U) - MAXARG_S)
#define GETARG_A(i) ((int)((i) >> POS_A))
#define GETARG_B(i) ((int)(((i) >> POS_B) & 0x1FF))

#define CREATE_0(o) ((Instruction)(o))
#define CREATE_U(o, u) ((Instruction)(o) | ((Instruction)(u) << POS_U))
#define CREATE_S(o, s) CREATE_U((o), (s) + MAXARG_S)
#define CREATE_AB(o, a, b) ((Instruction)(o) | ((Instruction)(a) << POS_A) | ((Instruction)(b) << POS_B))

#define SET_OPCODE(i, o) ((i) = (((i) & ~(Instruction)0x3F) | (Instruction)(o)))
#define SETARG_U(i, u) ((i) = (((i) & 0x3F) | ((Instruction)(u) << POS_U)))
#define SETARG_S(i, s) SETARG_U((i), (s) + MAXARG_S)
#define SETARG_B(i, b) ((i) = (((i) & ~((Instruction)0x1FF << POS_B)) | ((Instruction)(b) << POS_B)))

#define ISJUMP(o) (OP_JMPNE <= (o) && (o) <= OP_JMP)

#define MAXSTACK 250
#define MAXLOCALS 200
#define MAXPARAMS 100
#define MAXUPVALUES 32
#define MAXVARSLH 100
#define LFIELDS_PER_FLUSH 62
#define RFIELDS_PER_FLUSH (LFIELDS_PER_FLUSH / 2)
#define LOOKBACKNUMS 20
#define MAX_INT (2147483647 - 2)
#define MINPOWER2 4

// Opcode properties: mode, values pushed, values popped (VD = variable).
enum OpMode { iO, iU, iS, iAB };
#define VD 100
struct OpProperties {
  char mode;
  unsigned char push;
  unsigned char pop;
};
extern const OpProperties luaK_opproperties[NUM_OPCODES];

// ---- object helpers (lobject.cpp)
int luaO_str2d(const char *s, Number *result);
int luaO_num2str(Number n, char *buf);  // "%.16g" into 48 bytes; returns length
void luaO_chunkid(char *out, const char *source, int len);
// Inline: the machine compares for every == and ~= a script makes.
inline int luaO_equalObj(const TObject *t1, const TObject *t2) {
  if (ttype(t1) != ttype(t2)) return 0;
  switch (ttype(t1)) {
    case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
    case LUA_TNIL: return 1;
    default: return t1->value.p == t2->value.p;
  }
}
[[noreturn]] void luaO_verror(lua_State *L, const char *fmt, ...);
char *luaO_openspace(lua_State *L, size_t n);

// ---- memory (lgc.cpp)
// The address sanitizer sees use after free only in blocks malloc hands out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSmallBlocks = false;
#else
constexpr bool kSmallBlocks = true;
#endif
inline size_t luaM_sizeclass(size_t n) { return n == 0 ? 1 : (n + SmallBlocks::kGrain - 1) / SmallBlocks::kGrain; }
void *luaM_malloc_new(lua_State *L, size_t n);  // as luaM_malloc, past its free lists
// The count of bytes in use (gcinfo, the collector's threshold) is the sum
// of the sizes asked for, however the blocks are kept. A small block comes
// from its free list inline: the string table makes one for every new text.
inline void *luaM_malloc(lua_State *L, size_t n) {
  if (kSmallBlocks && n <= SmallBlocks::kMax) {
    size_t c = luaM_sizeclass(n);
    if (void *p = L->small.lists[c]) {
      void *next = *(void **)p;
      L->small.lists[c] = next;
      // The next block of the list is asked for now: the collector freed
      // it long ago, and the next block of this size would wait for it.
      __builtin_prefetch(next, 1);
      L->nblocks += n;
      return p;
    }
  }
  return luaM_malloc_new(L, n);
}
// A small block goes back on its list inline: a collection frees
// thousands of short strings, one call each otherwise.
inline void luaM_free(lua_State *L, void *p, size_t n) {
  if (!p) return;
  L->nblocks -= n;
  if (kSmallBlocks && n <= SmallBlocks::kMax) {
    size_t c = luaM_sizeclass(n);
    *(void **)p = L->small.lists[c];
    L->small.lists[c] = p;
  } else {
    free(p);
  }
}

// ---- strings (lstring.cpp)
void luaS_init(lua_State *L);
void luaS_freeall(lua_State *L);
TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
TString *luaS_new(lua_State *L, const char *str);
TString *luaS_newfixed(lua_State *L, const char *str);
Udata *luaS_createudata(lua_State *L, void *udata, int tag);
Udata *luaS_newudata(lua_State *L, size_t size);
uint32_t luaS_hash(const char *s, size_t l);
// The hash that places a string key in a table, worked out the first time
// the string is a key: most strings (lines read, pieces of text) never are.
uint32_t luaS_sethash(TString *ts);
inline uint32_t luaS_keyhash(TString *ts) {
  if (__builtin_expect(ts->hashready, 1)) return ts->hash;
  return luaS_sethash(ts);
}
void luaS_resize(lua_State *L, StrTable *tb, int newsize);
// Equal first and last words of two texts of length l (at least a word):
// the whole texts when l is at most two words.
template <class W> inline bool luaS_sameends(const char *a, const char *b, size_t l) {
  W x, y, u, v;
  memcpy(&x, a, sizeof(W));
  memcpy(&y, b, sizeof(W));
  memcpy(&u, a + l - sizeof(W), sizeof(W));
  memcpy(&v, b + l - sizeof(W), sizeof(W));
  return ((x ^ y) | (u ^ v)) == 0;
}
// Equal texts of length l: the short ones (most strings a script makes or a
// host names) compared a word at a time without a call.
inline bool luaS_sametext(const char *a, const char *b, size_t l) {
  if (l > 16) return memcmp(a, b, l) == 0;
  if (l >= 8) return luaS_sameends<uint64_t>(a, b, l);
  if (l >= 4) return luaS_sameends<uint32_t>(a, b, l);
  for (size_t i = 0; i < l; i++)
    if (a[i] != b[i]) return false;
  return true;
}

// ---- tables (ltable.cpp)
Hash *luaH_new(lua_State *L, int nhash);
void luaH_free(lua_State *L, Hash *t);
const TObject *luaH_get(lua_State *L, const Hash *t, const TObject *key);
// A string key's look-up, inline: the machine does one for every global it
// reads. A string not yet used as a key gets its hash first, out of line.
const TObject *luaH_getstr_newkey(const Hash *t, TString *key);
inline __attribute__((always_inline)) const TObject *luaH_getstr(const Hash *t, TString *key) {
  if (__builtin_expect(!key->hashready, 0)) return luaH_getstr_newkey(t, key);
  Node *n = &t->node[key->hash & (uint32_t)(t->size - 1)];
  do {
    if (ttype(&n->key) == LUA_TSTRING && tsvalue(&n->key) == key) return &n->val;
    n = n->next;
  } while (n);
  return &luaO_nilobject;
}
TObject *luaH_set(lua_State *L, Hash *t, const TObject *key);
TObject *luaH_setint(lua_State *L, Hash *t, int key);
TObject *luaH_setstr(lua_State *L, Hash *t, TString *key);
Node *luaH_next(lua_State *L, const Hash *t, const TObject *r);
Node *luaH_mainposition(const Hash *t, const TObject *key);
int luaH_getn(lua_State *L, const Hash *t);  // as `getn'
// (long)n on a 32-bit target: out-of-range values give LONG_MIN
inline uint32_t luaH_numhash(Number n) {
  if (n >= -2147483648.0 && n < 2147483648.0) return (uint32_t)(int32_t)n;
  return 0x80000000u;
}
inline const TObject *luaH_getnum(const Hash *t, Number key) {
  Node *n = &t->node[luaH_numhash(key) & (uint32_t)(t->size - 1)];
  do {
    if (ttype(&n->key) == LUA_TNUMBER && nvalue(&n->key) == key) return &n->val;
    n = n->next;
  } while (n);
  return &luaO_nilobject;
}

// ---- functions (lgc.cpp)
Proto *luaF_newproto(lua_State *L);
Closure *luaF_newclosure(lua_State *L, int nelems);
void luaF_protook(lua_State *L, Proto *f);
const char *luaF_getlocalname(const Proto *f, int local_number, int pc);

// ---- tag methods (ltm.cpp)
void luaT_init(lua_State *L);
// Inline: the machine asks for a tag at every global it reads or writes.
inline int luaT_tag(const TObject *o) {
  switch (ttype(o)) {
    case LUA_TUSERDATA: return uvalue(o)->tag;
    case LUA_TTABLE: return hvalue(o)->htag;
    default: return ttype(o);
  }
}
inline Closure *luaT_gettm(lua_State *L, int tag, int event) { return L->TMtable[tag].method[event]; }
inline Closure *luaT_gettmbyObj(lua_State *L, const TObject *o, int event) {
  return L->TMtable[luaT_tag(o)].method[event];
}
int luaT_validevent(int t, int e);
int luaT_newtag(lua_State *L);

// ---- garbage collection (lgc.cpp)
void luaC_collect(lua_State *L, int all);
void luaC_collectgarbage(lua_State *L);
inline void luaC_checkGC(lua_State *L) {
  if (L->nblocks >= L->GCthreshold) luaC_collectgarbage(L);
}

// ---- I/O library (liolib.cpp)
void luaIO_closestate(lua_State *L);  // removes tmpname's folder

// ---- calls and errors (ldo.cpp)
struct LuaError {
  int status;
};
void luaD_init(lua_State *L, int stacksize);
void luaD_checkstack_slow(lua_State *L, int n);
inline void luaD_checkstack(lua_State *L, int n) {
  if (L->stack_last - L->top <= n) luaD_checkstack_slow(L, n);
}
void luaD_adjusttop_slow(lua_State *L, StkId base, int extra);
inline void luaD_adjusttop(lua_State *L, StkId base, int extra) {
  StkId newtop = base + extra;
  if (newtop <= L->top) L->top = newtop;
  else luaD_adjusttop_slow(L, base, extra);
}
void luaD_dohook(lua_State *L, lua_Debug *ar, lua_Hook hook);
void luaD_call(lua_State *L, StkId func, int nResults);
void luaD_callTM(lua_State *L, Closure *f, int nParams, int nResults);
[[noreturn]] void luaD_breakrun(lua_State *L, int errcode);
[[noreturn]] void luaD_raise(lua_State *L, const char *msg);  // calls the handler, then unwinds
int luaD_protectedparser(lua_State *L, const char *buff, size_t size, const char *name, bool binary);
template <class F> int luaD_protected(lua_State *L, F &&f);

// ---- VM (lvm.cpp)
StkId luaV_execute(lua_State *L, const Closure *cl, StkId base);
int luaV_tonumber(TObject *obj);
int luaV_tostring(lua_State *L, TObject *obj);
const TObject *luaV_gettable(lua_State *L, StkId t);
void luaV_settable(lua_State *L, StkId t, StkId key);
const TObject *luaV_getglobal(lua_State *L, TString *s);
void luaV_setglobal(lua_State *L, TString *s);
int luaV_lessthan(lua_State *L, const TObject *l, const TObject *r, StkId top);
void luaV_strconc(lua_State *L, int total, StkId top);
void luaV_Cclosure(lua_State *L, lua_CFunction c, int nelems);
void luaV_pack(lua_State *L, StkId firstelem, int nvararg, TObject *tab);

// The call itself, shared by luaD_call and the machine's CALL, which has it
// inline: most calls a script makes are of library functions, whose whole
// call then costs no call of its own. A non-function (through its tag
// method) and a call with a call hook leave this path.
void luaD_calltagmethod(lua_State *L, StkId func);
StkId luaD_hookedcall(lua_State *L, StkId func, const Closure *cl, lua_Hook hook);
inline __attribute__((always_inline)) StkId luaD_callCclosure(lua_State *L, const Closure *cl,
                                                             StkId base) {
  int nup = cl->nupvalues;
  StkId oldCbase = L->Cbase;
  L->Cbase = base;
  luaD_checkstack(L, nup + LUA_MINSTACK);
  for (int n = 0; n < nup; n++) *(L->top++) = cl->upvalue[n];
  int n = (*cl->f)(L);
  L->Cbase = oldCbase;
  return L->top - n;
}
inline __attribute__((always_inline)) void luaD_docall(lua_State *L, StkId func, int nResults) {
  if (ttype(func) != LUA_TFUNCTION) luaD_calltagmethod(L, func);
  Closure *cl = clvalue(func);
  CallInfo *ci = L->ci + 1;
  if (ci >= L->end_ci) luaO_verror(L, "stack overflow");
  ci->func = func;
  ci->base = func + 1;
  ci->cl = cl;
  ci->savedpc = nullptr;
  ci->nresults = nResults;
  L->ci = ci;
  StkId firstResult;
  if (lua_Hook hook = L->callhook) firstResult = luaD_hookedcall(L, func, cl, hook);
  else firstResult = cl->isC ? luaD_callCclosure(L, cl, func + 1) : luaV_execute(L, cl, func + 1);
  L->ci = ci - 1;
  // move the results into place of the function and its arguments
  StkId res = func;
  if (nResults == LUA_MULTRET) {
    while (firstResult < L->top) *res++ = *firstResult++;
  } else if (nResults == 1) {  // the usual `x = f()'
    if (firstResult < L->top) *res = *firstResult;
    else setnil(res);
    res++;
  } else {
    StkId top = L->top;
    for (int i = 0; i < nResults; i++) {
      if (firstResult < top) *res++ = *firstResult++;
      else setnil(res++);
    }
  }
  L->top = res;
  luaC_checkGC(L);
}

// tonumber in place: returns true when the value is NOT a number
#define tonumber(o) (ttype(o) != LUA_TNUMBER && luaV_tonumber(o) != 0)
#define tostring(L, o) (ttype(o) != LUA_TSTRING && luaV_tostring(L, o) != 0)

// ---- debug (ldebug.cpp)
[[noreturn]] void luaG_typeerror(lua_State *L, StkId o, const char *op);
[[noreturn]] void luaG_binerror(lua_State *L, StkId p1, int t, const char *op);
[[noreturn]] void luaG_ordererror(lua_State *L, StkId top);
int luaG_getline(const Proto *f, int pc);
int luaG_getlinefast(const Proto *f, int pc);  // as luaG_getline, through pclines
[[noreturn]] void luaG_callerror(lua_State *L, StkId func);

// ---- compiler (lparser.cpp) and chunks (lundump.cpp, ldump.cpp)
Proto *luaY_parser(lua_State *L, const char *buff, size_t size, const char *source);
Proto *luaU_undump(lua_State *L, const char *buff, size_t size, const char *name);
struct LuaDumpOptions {
  bool strip = false;
  int sizeT = 4;      // bytes of size_t in the written chunk
  int sizeInstr = 4;  // bytes of Instruction
};
void luaU_dump(const Proto *f, std::vector<char> &out, const LuaDumpOptions &opt);
void luaU_print(const Proto *f, FILE *out);  // listing
const char *luaX_token2str(int token, char *s);

// ---- C API helpers (lapi.cpp)
// The value at an acceptable index of the running C function's frame: a
// positive index counts from its base, a negative one from the top; null
// for an index beyond the top (or 0), which the API takes as "none".
inline StkId luaA_indexAcceptable(lua_State *L, int index) {
  if (index > 0) {
    StkId o = L->Cbase + (index - 1);
    return o < L->top ? o : nullptr;
  }
  return index == 0 ? nullptr : L->top + index;
}
// The string at index (a number converted in place) and its length; null
// when the value is neither.
const char *luaA_tolstr(lua_State *L, int index, size_t *len);


#include <new>

inline void luaD_restorestack(lua_State *L) {
  if (L->top - L->stack < L->stacksize - 1) L->stack_last = L->stack + (L->stacksize - 1);
}

// Runs f with errors caught; on error the call-info chain and C base are
// restored and the status is returned (the caller fixes the stack top).
template <class F> int luaD_protected(lua_State *L, F &&f) {
  CallInfo *oldci = L->ci;
  StkId oldCbase = L->Cbase;
  int oldnC = L->nCcalls;
  int oldhooks = L->allowhooks;
  int status = 0;
  L->errorJmp++;
  try {
    f();
  } catch (LuaError &e) {
    status = e.status;
  } catch (std::bad_alloc &) {
    status = LUA_ERRMEM;
  }
  L->errorJmp--;
  if (status != 0) {
    L->ci = oldci;
    L->Cbase = oldCbase;
    L->nCcalls = oldnC;
    L->allowhooks = oldhooks;
  }
  return status;
}
#endif
