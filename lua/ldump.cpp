// Writing of precompiled chunks (little-endian, 4- or 8-byte size_t and
// Instruction) and the instruction listing of `luac40 -l'.
#include <cstdio>
#include <cstring>

#include "lua/lobject.h"

namespace {

// Writes a function prototype as a precompiled chunk or prints it as a readable listing. Both walk
// the tree of nested prototypes recursively, but a dump places nested functions inside their
// parent, before its code, while a listing prints them after it. The dump appends bytes to the
// caller's vector, with the widths of sizes and instructions taken from the options. The listing
// shares the opcode table and line lookup of the debug code.
struct Dumper {
  std::vector<char> &out;
  const LuaDumpOptions &opt;

  void byte(int b) { out.push_back((char)b); }
  // Lowest byte first, whatever the host's order: 0x0102 in 4 bytes becomes 02 01 00 00.
  void value(uint64_t v, int n) {
    for (int i = 0; i < n; i++) byte((int)((v >> (8 * i)) & 0xff));
  }
  void integer(int v) { value((uint32_t)v, 4); }
  void number(Number d) {
    uint64_t v;
    memcpy(&v, &d, 8);
    value(v, 8);
  }
  // The stored size counts the closing zero byte, so "ab" is written as 3, a, b, 0.
  void string(const char *s, size_t len) {
    value(len + 1, opt.sizeT);
    out.insert(out.end(), s, s + len);
    byte(0);
  }
  void string(const TString *s) {
    // Size 0 stands for no string at all; an empty string has size 1 because of its zero byte.
    if (s == nullptr) value(0, opt.sizeT);
    else string(s->str, s->len);
  }

  // Records the byte order, type sizes and instruction layout, so that a loader can tell whether
  // the chunk fits it.
  void header() {
    byte(27);
    out.insert(out.end(), {'L', 'u', 'a'});
    byte(0x40);
    byte(1);  // little-endian
    byte(4);
    byte(opt.sizeT);
    byte(opt.sizeInstr);
    byte(SIZE_INSTRUCTION);
    byte(SIZE_OP);
    byte(SIZE_B);
    byte(8);
    // A known number lets a loader compare number formats by value.
    number(3.14159265358979323846E8);
  }

  void function(const Proto *f) {
    if (opt.strip) string("=(none)", 7);
    else string(f->source);
    integer(f->lineDefined);
    integer(f->numparams);
    byte(f->is_vararg);
    integer(f->maxstacksize);
    if (opt.strip) {
      // Stripping still writes both counts, as zeros, so the layout stays the same.
      integer(0);
      integer(0);
    } else {
      integer((int)f->locvars.size());
      for (const LocVar &v : f->locvars) {
        string(v.varname);
        integer(v.startpc);
        integer(v.endpc);
      }
      integer((int)f->lineinfo.size());
      for (int l : f->lineinfo) integer(l);
    }
    integer((int)f->kstr.size());
    for (const TString *s : f->kstr) string(s);
    integer((int)f->knum.size());
    for (Number n : f->knum) number(n);
    integer((int)f->kproto.size());
    for (const Proto *p : f->kproto) function(p);
    integer((int)f->code.size());
    for (Instruction i : f->code) value(i, opt.sizeInstr);
  }
};

// Indexed by opcode, so the order must match luaK_opproperties entry for entry.
const char *const opnames[NUM_OPCODES] = {
    "END",       "RETURN",     "CALL",     "TAILCALL",  "PUSHNIL",  "POP",       "PUSHINT",     "PUSHSTRING",
    "PUSHNUM",   "PUSHNEGNUM", "PUSHUPVALUE", "GETLOCAL", "GETGLOBAL", "GETTABLE", "GETDOTTED", "GETINDEXED",
    "PUSHSELF",  "CREATETABLE", "SETLOCAL", "SETGLOBAL", "SETTABLE", "SETLIST",   "SETMAP",      "ADD",
    "ADDI",      "SUB",        "MULT",     "DIV",       "POW",      "CONCAT",    "MINUS",       "NOT",
    "JMPNE",     "JMPEQ",      "JMPLT",    "JMPLE",     "JMPGT",    "JMPGE",     "JMPT",        "JMPF",
    "JMPONT",    "JMPONF",     "JMP",      "PUSHNILJMP", "FORPREP", "FORLOOP",   "LFORPREP",    "LFORLOOP",
    "CLOSURE"};

// Expands to two printf arguments, the count and its plural ending, and evaluates x more than
// once.
#define S(x) (x), ((x) == 1 ? "" : "s")

// main is the root of the listing and is handed down unchanged; it only decides whether a heading
// says "main" or "function".
void printfunction(const Proto *f, const Proto *main, FILE *out) {
  char src[LUA_IDSIZE];
  const char *source = f->source ? f->source->str : "=?";
  luaO_chunkid(src, source, sizeof(src));
  int n = (int)f->code.size();
  fprintf(out, "\n%s <%d:%s> (%d instruction%s/%d bytes at %p)\n", f == main ? "main" : "function",
          f->lineDefined, src, S(n), n * (int)sizeof(Instruction), (const void *)f);
  // The last lineinfo entry is the end mark and is not counted.
  int nlines = f->lineinfo.empty() ? 0 : (int)f->lineinfo.size() - 1;
  fprintf(out, "%d%s param%s, %d stack%s, ", f->numparams, f->is_vararg ? "+" : "",
          f->numparams == 1 ? "" : "s", S(f->maxstacksize));
  fprintf(out, "%d local%s, %d string%s, %d number%s, %d function%s, %d line%s\n", S((int)f->locvars.size()),
          S((int)f->kstr.size()), S((int)f->knum.size()), S((int)f->kproto.size()), S(nlines));
  for (int pc = 0; pc < n; pc++) {
    Instruction i = f->code[pc];
    OpCode o = GET_OPCODE(i);
    int line = luaG_getline(f, pc);
    fprintf(out, "%6d\t", pc + 1);
    if (line >= 0) fprintf(out, "[%d]\t", line);
    else fprintf(out, "[-]\t");
    // Must come before the table lookups below, which such an opcode would index out of range.
    if (o >= NUM_OPCODES) {
      fprintf(out, "?? %08X\n", (unsigned)i);
      continue;
    }
    fprintf(out, "%-11s\t", opnames[o]);
    switch ((OpMode)luaK_opproperties[o].mode) {
      case iO: break;
      case iU: fprintf(out, "%d", GETARG_U(i)); break;
      case iS: fprintf(out, "%d", GETARG_S(i)); break;
      case iAB: fprintf(out, "%d %d", GETARG_A(i), GETARG_B(i)); break;
    }
    switch (o) {
      case OP_PUSHSTRING:
      case OP_GETDOTTED:
      case OP_PUSHSELF:
        // The index is checked first, so an instruction naming an absent constant is still listed,
        // just without its note.
        if (GETARG_U(i) < (int)f->kstr.size()) fprintf(out, "\t; \"%s\"", f->kstr[GETARG_U(i)]->str);
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        if (GETARG_U(i) < (int)f->kstr.size()) fprintf(out, "\t; %s", f->kstr[GETARG_U(i)]->str);
        break;
      case OP_GETLOCAL:
      case OP_SETLOCAL: {
        const char *name = luaF_getlocalname(f, GETARG_U(i) + 1, pc);
        if (name) fprintf(out, "\t; %s", name);
        break;
      }
      case OP_PUSHNUM:
      // The constant is stored without its sign; the opcode supplies the minus.
      case OP_PUSHNEGNUM:
        if (GETARG_U(i) < (int)f->knum.size()) {
          char b[48];
          luaO_num2str(f->knum[GETARG_U(i)], b);
          fprintf(out, "\t; %s%s", o == OP_PUSHNEGNUM ? "-" : "", b);
        }
        break;
      case OP_CLOSURE:
        if (GETARG_A(i) < (int)f->kproto.size()) fprintf(out, "\t; %p", (const void *)f->kproto[GETARG_A(i)]);
        break;
      default:
        // Jumps count from the next instruction and the listing numbers from 1, which makes + 2.
        // At pc 4 with argument 3 the target is index 8, shown as 9.
        if (ISJUMP(o) || o == OP_FORPREP || o == OP_FORLOOP || o == OP_LFORPREP || o == OP_LFORLOOP)
          fprintf(out, "\t; to %d", GETARG_S(i) + pc + 2);
        break;
    }
    fprintf(out, "\n");
  }
  for (const Proto *p : f->kproto) printfunction(p, main, out);
}

}  // namespace

// Appends to out without clearing it, so earlier contents stay in front of the chunk.
void luaU_dump(const Proto *f, std::vector<char> &out, const LuaDumpOptions &opt) {
  Dumper d{out, opt};
  d.header();
  d.function(f);
}

void luaU_print(const Proto *f, FILE *out) { printfunction(f, f, out); }
