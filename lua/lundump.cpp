// Loading of precompiled chunks: the original platform's layout (4-byte int,
// size_t and Instruction) and the 8-byte layout, in either byte order. A bad
// chunk is refused with an error, never loaded half-way.
#include <cstring>
#include <string>
#include <vector>

#include "lua/lobject.h"

#define ID_CHUNK 27
#define SIGNATURE "Lua"
#define VERSION 0x40
#define TEST_NUMBER ((Number)3.14159265358979323846E8)

namespace {

struct Loader {
  lua_State *L;
  const unsigned char *p;
  const unsigned char *end;
  std::string name;
  bool swap = false;
  int sizeT = 4;
  int sizeInstr = 4;
  int depth = 0;  // nesting of functions; bounded so a crafted chunk cannot exhaust the native stack

  [[noreturn]] void eof() { luaO_verror(L, "unexpected end of file in `%.99s'", name.c_str()); }

  int getbyte() {
    if (p >= end) eof();
    return *p++;
  }

  void block(void *dst, size_t n) {
    if ((size_t)(end - p) < n) eof();
    memcpy(dst, p, n);
    p += n;
  }

  // an unsigned value of n bytes in the chunk's byte order
  uint64_t uval(int n) {
    unsigned char b[8];
    block(b, n);
    uint64_t v = 0;
    bool little = !swap;  // the host is little-endian; swap means the chunk is big-endian
    for (int i = 0; i < n; i++) {
      int k = little ? (n - 1 - i) : i;
      v = (v << 8) | b[k];
    }
    return v;
  }

  int loadint() { return (int)(int32_t)(uint32_t)uval(4); }

  size_t loadsize() {
    uint64_t v = uval(sizeT);
    if (v > (uint64_t)(end - p) + 1) eof();  // cannot be longer than what is left
    return (size_t)v;
  }

  // a count of items that take at least `minsize' bytes each
  int loadcount(size_t minsize) {
    int n = loadint();
    if (n < 0 || (size_t)n > (size_t)(end - p) / (minsize ? minsize : 1)) eof();
    return n;
  }

  Number loadnumber() {
    uint64_t v = uval(8);
    Number d;
    memcpy(&d, &v, 8);
    return d;
  }

  TString *loadstring() {
    size_t size = loadsize();
    if (size == 0) return nullptr;
    if ((size_t)(end - p) < size) eof();
    TString *s = luaS_newlstr(L, (const char *)p, size - 1);
    p += size;
    return s;
  }

  void testsize(int s, const char *what) {
    int r = getbyte();
    if (r != s)
      luaO_verror(L, "virtual machine mismatch in `%.99s':\n  %.20s is %d but read %d", name.c_str(), what, s, r);
  }

  void testsize2(int *dst, const char *what) {
    int r = getbyte();
    if (r != 4 && r != 8)
      luaO_verror(L, "virtual machine mismatch in `%.99s':\n  %.20s is %d but read %d", name.c_str(), what, 4, r);
    *dst = r;
  }

  void header() {
    const char *s = SIGNATURE;
    if (getbyte() != ID_CHUNK) luaO_verror(L, "bad signature in `%.99s'", name.c_str());
    while (*s != 0 && getbyte() == *s) ++s;
    if (*s != 0) luaO_verror(L, "bad signature in `%.99s'", name.c_str());
    int version = getbyte();
    if (version > VERSION)
      luaO_verror(L, "`%.99s' too new:\n  read version %d.%d; expected at most %d.%d", name.c_str(), version / 16,
                  version % 16, VERSION / 16, VERSION % 16);
    if (version < VERSION)
      luaO_verror(L, "`%.99s' too old:\n  read version %d.%d; expected at least %d.%d", name.c_str(), version / 16,
                  version % 16, VERSION / 16, VERSION % 16);
    swap = (getbyte() != 1);  // 1 = little-endian, as this host
    testsize(4, "sizeof(int)");
    testsize2(&sizeT, "sizeof(size_t)");
    testsize2(&sizeInstr, "sizeof(Instruction)");
    testsize(SIZE_INSTRUCTION, "SIZE_INSTRUCTION");
    testsize(SIZE_OP, "SIZE_OP");
    testsize(SIZE_B, "SIZE_B");
    testsize(8, "sizeof(Number)");
    Number f = loadnumber();
    Number tf = TEST_NUMBER;
    if (!(f > -9e18 && f < 9e18) || (long)f != (long)tf)  // also refuses NaN and infinities
      luaO_verror(L, "unknown number format in `%.99s':\n  read %.16g; expected %.16g", name.c_str(), f, tf);
  }

  Proto *function() {
    if (++depth > 1000) luaO_verror(L, "bad code in `%.99s'", name.c_str());
    Proto *f = luaF_newproto(L);
    f->source = loadstring();
    f->lineDefined = loadint();
    f->numparams = loadint();
    f->is_vararg = getbyte();
    f->maxstacksize = loadint();
    int n = loadcount(sizeT + 8);
    f->locvars.resize(n);
    for (int i = 0; i < n; i++) {
      f->locvars[i].varname = loadstring();
      f->locvars[i].startpc = loadint();
      f->locvars[i].endpc = loadint();
    }
    n = loadcount(4);
    f->lineinfo.resize(n);
    for (int i = 0; i < n; i++) f->lineinfo[i] = loadint();
    n = loadcount(sizeT);
    f->kstr.resize(n);
    for (int i = 0; i < n; i++) {
      f->kstr[i] = loadstring();
      if (f->kstr[i] == nullptr) f->kstr[i] = luaS_newlstr(L, "", 0);
    }
    n = loadcount(8);
    f->knum.resize(n);
    for (int i = 0; i < n; i++) f->knum[i] = loadnumber();
    n = loadcount(1);
    f->kproto.resize(n);
    for (int i = 0; i < n; i++) f->kproto[i] = function();
    n = loadcount(sizeInstr);
    f->code.resize(n);
    for (int i = 0; i < n; i++) f->code[i] = (Instruction)uval(sizeInstr);
    if (n == 0 || f->code[n - 1] != CREATE_0(OP_END)) luaO_verror(L, "bad code in `%.99s'", name.c_str());
    if (f->source == nullptr) f->source = luaS_new(L, "=?");
    luaF_protook(L, f);
    depth--;
    return f;
  }
};

}  // namespace

void luaU_checkcode(lua_State *L, const Proto *f, const char *name);

Proto *luaU_undump(lua_State *L, const char *buff, size_t size, const char *name) {
  Loader ld;
  ld.L = L;
  ld.p = (const unsigned char *)buff;
  ld.end = ld.p + size;
  ld.name = (name && *name == '@') ? name + 1 : (name ? name : "?");
  ld.header();
  Proto *f = ld.function();
  if (ld.p != ld.end) luaO_verror(L, "`%.99s' apparently contains more than one chunk", ld.name.c_str());
  luaU_checkcode(L, f, ld.name.c_str());
  return f;
}

// Line information: line skips (negative) and the pcs where a line starts,
// ended by MAX_INT. The lines it adds up to must fit an int, or reading a
// line for an error message would overflow.
static bool checklines(const Proto *f) {
  const size_t n = f->lineinfo.size();
  long long lines = 0;
  for (size_t i = 0; i < n; i++) {
    int e = f->lineinfo[i];
    if (e == MAX_INT) return i + 1 == n;
    lines += e < 0 ? -(long long)e : 1;
    if (lines > MAX_INT) return false;
  }
  return n == 0;
}

// A precompiled chunk comes from outside: before it runs, every operand is
// checked against its function (constants, locals, upvalues, jump targets)
// and the stack depth is followed through the code so that no instruction
// can reach outside the function's frame.
static bool checkproto(const Proto *f, int nups) {
  const int ncode = (int)f->code.size();
  const int nk = (int)f->kstr.size(), nn = (int)f->knum.size(), np = (int)f->kproto.size();
  if (!checklines(f)) return false;
  if (f->maxstacksize < 0 || f->maxstacksize > MAXSTACK) return false;
  // Compared without a sum, which a count near INT_MAX would overflow.
  if (f->numparams < 0 || f->numparams > f->maxstacksize - (f->is_vararg ? 1 : 0)) return false;
  std::vector<int> level(ncode + 1, -1);
  int top = f->numparams + (f->is_vararg ? 1 : 0);
  auto reach = [&](int target, int t) {
    if (target < 0 || target >= ncode || t < 0 || t > f->maxstacksize) return false;
    if (level[target] == -1) level[target] = t;
    return level[target] == t;
  };
  bool live = true;  // false after an instruction that never falls through
  for (int pc = 0; pc < ncode; pc++) {
    if (!live) {
      if (level[pc] == -1) level[pc] = top;  // dead code: keep the count the compiler kept
      top = level[pc];
    } else if (level[pc] != -1 && level[pc] != top) {
      return false;
    } else {
      level[pc] = top;
    }
    live = true;
    const Instruction i = f->code[pc];
    const OpCode op = GET_OPCODE(i);
    if (op >= NUM_OPCODES) return false;
    const int U = GETARG_U(i), S = GETARG_S(i), A = GETARG_A(i), B = GETARG_B(i);
    int pop = luaK_opproperties[op].pop, push = luaK_opproperties[op].push;
    switch (op) {
      case OP_END: live = false; push = 0; break;
      case OP_RETURN:
        if (U > top) return false;
        live = false;
        break;
      case OP_CALL:
        if (A >= top) return false;
        pop = top - A;
        push = (B == MULT_RET) ? 1 : B;
        break;
      case OP_TAILCALL:
        if (A >= top || B > A) return false;
        live = false;
        break;
      case OP_PUSHNIL: pop = 0; push = U; break;
      case OP_POP: pop = U; push = 0; break;
      case OP_PUSHSTRING: case OP_GETGLOBAL: case OP_SETGLOBAL: case OP_GETDOTTED: case OP_PUSHSELF:
        if (U >= nk) return false;
        break;
      case OP_PUSHNUM: case OP_PUSHNEGNUM:
        if (U >= nn) return false;
        break;
      case OP_PUSHUPVALUE:
        if (U >= nups) return false;
        break;
      case OP_GETLOCAL: case OP_SETLOCAL: case OP_GETINDEXED:
        if (U >= f->maxstacksize || U >= top) return false;
        break;
      case OP_SETTABLE:
        if (A < 3 || A > top || B > top) return false;
        pop = B;
        push = 0;
        break;
      case OP_SETLIST:
        if (B + 1 > top) return false;
        pop = B;
        push = 0;
        break;
      case OP_SETMAP:
        if (2 * U + 1 > top) return false;
        pop = 2 * U;
        push = 0;
        break;
      case OP_CONCAT:
        if (U < 1 || U > top) return false;
        pop = U;
        push = 1;
        break;
      case OP_CLOSURE:
        if (A >= np || B > top) return false;
        if (!checkproto(f->kproto[A], B)) return false;
        pop = B;
        push = 1;
        break;
      case OP_PUSHNILJMP:
        if (pc + 2 > ncode || !reach(pc + 2, top + 1)) return false;
        break;
      case OP_MINUS: case OP_ADDI:
        if (top + 1 > f->maxstacksize + EXTRA_STACK / 2) return false;
        break;
      default: break;
    }
    if (pop > top) return false;
    int after = top - pop + push;
    if (op == OP_RETURN) after = U;  // code after a return counts from the locals
    if (op == OP_TAILCALL) after = B;
    if (after > f->maxstacksize) return false;
    if (ISJUMP(op) || op == OP_FORPREP || op == OP_FORLOOP || op == OP_LFORPREP || op == OP_LFORLOOP) {
      int target = pc + 1 + S;
      int t;
      switch (op) {
        case OP_JMPONT: case OP_JMPONF: t = after + 1; break;  // the value stays on a jump
        case OP_FORPREP: t = top - 3; if (top < 3) return false; break;
        case OP_FORLOOP: t = top; break;
        case OP_LFORPREP: t = top - 1; if (top < 1) return false; break;
        case OP_LFORLOOP: t = top; break;
        default: t = after;
      }
      if (!reach(target, t)) return false;
      if (op == OP_JMP) live = false;
    }
    top = after;
  }
  return true;
}

void luaU_checkcode(lua_State *L, const Proto *f, const char *name) {
  if (!checkproto(f, 0)) luaO_verror(L, "bad code in `%.99s'", name);
}
