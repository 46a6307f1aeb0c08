// Lexer, parser and code generator: Lua 4.0 source to Lua 4.0 instructions.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua/lobject.h"

// ===================================================================== lexer

enum RESERVED {
  // Single characters use their own code as the token, so named tokens start above that range. The
  // order must match token2string, and the reserved words must stay first and contiguous, because
  // luaX_init and luaX_lex convert between word index and token by plain arithmetic.
  FIRST_RESERVED = 257,
  TK_AND = FIRST_RESERVED, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FOR, TK_FUNCTION, TK_IF,
  TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN, TK_THEN, TK_UNTIL, TK_WHILE,
  TK_NAME, TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER, TK_STRING, TK_EOS
};
#define NUM_RESERVED ((int)(TK_WHILE - FIRST_RESERVED + 1))
#define EOZ (-1)
// Must exceed the longest spelling in token2string, since luaX_token2str copies without a length
// argument. The longest is "function", 8 characters plus the terminator.
#define TOKEN_LEN 15

// Indexed by token - FIRST_RESERVED. Names, numbers and strings have an empty spelling, which
// luaX_error takes as the sign to show the text held in buf instead.
static const char *const token2string[] = {
    "and", "break", "do", "else", "elseif", "end", "for", "function", "if", "local", "nil", "not", "or",
    "repeat", "return", "then", "until", "while", "", "..", "...", "==", ">=", "<=", "~=", "", "", "<eof>"};

const char *luaX_token2str(int token, char *s) {
  if (token < 256) {
    s[0] = (char)token;
    s[1] = '\0';
  } else {
    strcpy(s, token2string[token - FIRST_RESERVED]);
  }
  return s;
}

// Tags the reserved words in the string table. This relies on equal strings sharing one TString:
// when the lexer later reads the same word it gets the tagged object back and needs no keyword
// search.
void luaX_init(lua_State *L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString *ts = luaS_newfixed(L, token2string[i]);
    // Stored one-based so that zero can mean an ordinary name. "and" gets 1, and luaX_lex turns it
    // back with 1 - 1 + FIRST_RESERVED, which is TK_AND.
    ts->reserved = i + 1;
  }
}

struct SemInfo {
  Number r = 0;
  TString *ts = nullptr;
};

struct Token {
  int token = TK_EOS;
  SemInfo seminfo;
};

struct FuncState;

struct LexState {
  int current;
  Token t;
  // Holds one token read ahead, with TK_EOS meaning empty. A peeked end of file also looks empty,
  // which is harmless because luaX_lex returns TK_EOS again at the end of input.
  Token lookahead;
  FuncState *fs;
  lua_State *L;
  const char *p;
  const char *end;
  TString *source;
  int linenumber;
  // Line on which the last consumed token ended. Line info is recorded from this rather than from
  // linenumber, which has already moved on to the current token.
  int lastline;
  int nestlevel = 0;  // nesting of statements and expressions being parsed
  std::string buf;    // text of the last token read
};

[[noreturn]] static void luaX_syntaxerror(LexState *ls, const char *s, const char *token) {
  char buff[80];
  luaO_chunkid(buff, ls->source->str, sizeof(buff));
  luaO_verror(ls->L, "%.99s;\n  last token read: `%.30s' at line %d in %.80s", s, token, ls->linenumber, buff);
}

[[noreturn]] static void luaX_error(LexState *ls, const char *s, int token) {
  char buff[TOKEN_LEN];
  luaX_token2str(token, buff);
  if (buff[0] == '\0')
    luaX_syntaxerror(ls, s, ls->buf.c_str());
  else
    luaX_syntaxerror(ls, s, buff);
}

// The limit itself is allowed; the error is raised from limit + 1 upwards. Callers that are about
// to add an element therefore pass the count as it will be afterwards.
static void luaX_checklimit(LexState *ls, int val, int limit, const char *msg) {
  if (val > limit) {
    char buff[100];
    snprintf(buff, sizeof(buff), "too many %.50s (limit=%d)", msg, limit);
    luaX_error(ls, buff, ls->t.token);
  }
}

// The cast keeps bytes from 0x80 up non-negative, so byte 0xFF reads as 255 and cannot be confused
// with EOZ, and the value is a valid argument for isdigit and its relatives. At the end of input
// it keeps yielding EOZ.
static inline void nextc(LexState *ls) { ls->current = (ls->p < ls->end) ? (unsigned char)*ls->p++ : EOZ; }

static void inclinenumber(LexState *ls) {
  nextc(ls);
  ++ls->linenumber;
  luaX_checklimit(ls, ls->linenumber, MAX_INT, "lines in a chunk");
}

// Points the lexer at the caller's buffer without copying it, so the buffer must outlive the
// parse. It ends with one character in current, which is the state luaX_lex expects on entry. The
// skipped "#" line leaves its newline unread so that the line is still counted.
static void luaX_setinput(lua_State *L, LexState *ls, const char *buff, size_t size, TString *source) {
  ls->L = L;
  ls->lookahead.token = TK_EOS;
  ls->fs = nullptr;
  ls->p = buff;
  ls->end = buff + size;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  nextc(ls);
  if (ls->current == '#') {  // first line is a "#!" line
    while (ls->current != '\n' && ls->current != EOZ) nextc(ls);
  }
}

#define save(ls, c) ((ls)->buf.push_back((char)(c)))
#define save_and_next(ls) (save(ls, (ls)->current), nextc(ls))

// Collects the digits, fraction and exponent in buf and converts them at the end. When comma is
// set, luaX_lex has already consumed a leading dot, so it is put back into the text: ".5" arrives
// here with current at 5.
static void read_number(LexState *ls, int comma, SemInfo *seminfo) {
  ls->buf.clear();
  if (comma) save(ls, '.');
  while (isdigit(ls->current)) save_and_next(ls);
  if (ls->current == '.') {
    save_and_next(ls);
    // A second dot straight after the first could be meant as concatenation, as in 3..4, so it is
    // refused rather than guessed. Both dots are saved first so the message shows them.
    if (ls->current == '.') {
      save_and_next(ls);
      luaX_error(ls, "ambiguous syntax (decimal point x string concatenation)", TK_NUMBER);
    }
  }
  while (isdigit(ls->current)) save_and_next(ls);
  if (ls->current == 'e' || ls->current == 'E') {
    save_and_next(ls);
    if (ls->current == '+' || ls->current == '-') save_and_next(ls);
    while (isdigit(ls->current)) save_and_next(ls);
  }
  // The loops above also let through shapes such as an exponent with no digits; the conversion has
  // the last word on what is a number.
  if (!luaO_str2d(ls->buf.c_str(), &seminfo->r)) luaX_error(ls, "malformed number", TK_NUMBER);
}

// Entered with the first bracket consumed and current on the second. cont counts inner bracket
// pairs, so in [[a[[b]]c]] the first closing pair lowers cont from 1 to 0 and the second one ends
// the string. Backslashes have no special meaning here, and newlines are kept and counted.
static void read_long_string(LexState *ls, SemInfo *seminfo) {
  int cont = 0;
  ls->buf.clear();
  save(ls, '[');
  save_and_next(ls);  // second `['
  for (;;) {
    switch (ls->current) {
      case EOZ:
        luaX_error(ls, "unfinished long string", TK_STRING);
      case '[':
        save_and_next(ls);
        if (ls->current == '[') {
          cont++;
          save_and_next(ls);
        }
        continue;
      case ']':
        save_and_next(ls);
        if (ls->current == ']') {
          if (cont == 0) goto endloop;
          cont--;
          save_and_next(ls);
        }
        continue;
      case '\n':
        save(ls, '\n');
        inclinenumber(ls);
        continue;
      default:
        save_and_next(ls);
    }
  }
endloop:
  save_and_next(ls);  // second `]'
  // buf still holds both bracket pairs, so two characters are dropped at each end: [[ab]] has 6
  // characters and yields the 2 in the middle. The explicit length preserves embedded zero bytes.
  seminfo->ts = luaS_newlstr(ls->L, ls->buf.data() + 2, ls->buf.size() - 4);
}

// Reads up to the delimiter del with escapes already translated in buf. The delimiters are stored
// as well, so an error message shows the text as it began, and they are cut off when the string is
// made.
static void read_string(LexState *ls, int del, SemInfo *seminfo) {
  ls->buf.clear();
  save_and_next(ls);
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ:
      case '\n':
        luaX_error(ls, "unfinished string", TK_STRING);
      case '\\':
        nextc(ls);  // the `\' is not kept
        switch (ls->current) {
          case 'a': save(ls, '\a'); nextc(ls); break;
          case 'b': save(ls, '\b'); nextc(ls); break;
          case 'f': save(ls, '\f'); nextc(ls); break;
          case 'n': save(ls, '\n'); nextc(ls); break;
          case 'r': save(ls, '\r'); nextc(ls); break;
          case 't': save(ls, '\t'); nextc(ls); break;
          case 'v': save(ls, '\v'); nextc(ls); break;
          case '\n':
            save(ls, '\n');
            inclinenumber(ls);
            break;
          case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9': {
            int c = 0;
            int i = 0;
            // Takes at most three decimal digits, so \0651 gives character 65 followed by the
            // digit 1. Three digits can reach 999, hence the range check before the value is
            // stored as one byte.
            do {
              c = 10 * c + (ls->current - '0');
              nextc(ls);
            } while (++i < 3 && isdigit(ls->current));
            if (c > 255) luaX_error(ls, "escape sequence too large", TK_STRING);
            save(ls, c);
            break;
          }
          case EOZ:
            break;  // reported as unfinished string next round
          default:
            // An unlisted escape stands for the character itself, which is how an escaped quote or
            // backslash gets into the string.
            save_and_next(ls);
        }
        break;
      default:
        save_and_next(ls);
    }
  }
  save_and_next(ls);  // closing delimiter
  seminfo->ts = luaS_newlstr(ls->L, ls->buf.data() + 1, ls->buf.size() - 2);
}

// Returns the next token, skipping blanks and comments. seminfo is written for names, numbers and
// strings and keeps its old content otherwise. current must already hold the first unread
// character, and on return it holds the one after the token.
static int luaX_lex(LexState *ls, SemInfo *seminfo) {
  for (;;) {
    switch (ls->current) {
      case ' ': case '\t': case '\r':
        nextc(ls);
        continue;
      case '\n':
        inclinenumber(ls);
        continue;
      case '$':
        luaX_error(ls, "unexpected `$' (pragmas are no longer supported)", ls->current);
      case '-':
        nextc(ls);
        if (ls->current != '-') return '-';
        // Stops on the newline instead of consuming it, so the main loop counts the line.
        do {
          nextc(ls);
        } while (ls->current != '\n' && ls->current != EOZ);
        continue;
      case '[':
        nextc(ls);
        if (ls->current != '[') return '[';
        read_long_string(ls, seminfo);
        return TK_STRING;
      case '=':
        nextc(ls);
        if (ls->current != '=') return '=';
        nextc(ls);
        return TK_EQ;
      case '<':
        nextc(ls);
        if (ls->current != '=') return '<';
        nextc(ls);
        return TK_LE;
      case '>':
        nextc(ls);
        if (ls->current != '=') return '>';
        nextc(ls);
        return TK_GE;
      case '~':
        nextc(ls);
        if (ls->current != '=') return '~';
        nextc(ls);
        return TK_NE;
      case '"':
      case '\'':
        read_string(ls, ls->current, seminfo);
        return TK_STRING;
      case '.':
        nextc(ls);
        if (ls->current == '.') {
          nextc(ls);
          if (ls->current == '.') {
            nextc(ls);
            return TK_DOTS;
          }
          return TK_CONCAT;
        }
        if (!isdigit(ls->current)) return '.';
        read_number(ls, 1, seminfo);
        return TK_NUMBER;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        read_number(ls, 0, seminfo);
        return TK_NUMBER;
      case EOZ:
        return TK_EOS;
      case '_':
        goto tname;
      default:
        // What is left is neither a letter, a digit nor a known operator. Control characters are
        // reported in hex because they cannot be shown; others become one-character tokens for the
        // parser to accept or refuse.
        if (!isalpha(ls->current)) {
          int c = ls->current;
          if (iscntrl(c)) {
            char buff[8];
            snprintf(buff, sizeof(buff), "0x%02X", c);
            luaX_syntaxerror(ls, "invalid control char", buff);
          }
          nextc(ls);
          return c;
        }
      tname : {
        ls->buf.clear();
        do {
          save_and_next(ls);
        } while (isalnum(ls->current) || ls->current == '_');
        TString *ts = luaS_newlstr(ls->L, ls->buf.data(), ls->buf.size());
        if (ts->reserved) return ts->reserved - 1 + FIRST_RESERVED;
        seminfo->ts = ts;
        return TK_NAME;
      }
    }
  }
}

// ============================================================ code generator

enum expkind { VGLOBAL, VLOCAL, VINDEXED, VEXP };

// Describes an expression whose code may not be finished. For VINDEXED the table and key are
// already on the stack and the access is not yet coded. VEXP means the code has been emitted,
// though it may end in a conditional jump or an open call. The lists t and f hold jumps still
// waiting for a target.
struct expdesc {
  expkind k;
  int index;  // VGLOBAL: string constant; VLOCAL: local slot
  int t;      // patch list of `exit when true'
  int f;      // patch list of `exit when false'
};

// One per enclosing loop, kept in the native frame of the function that parses the loop and linked
// from innermost to outermost. stacklevel is the depth at loop entry, to which break must return.
struct Breaklabel {
  Breaklabel *previous;
  int breaklist;
  int stacklevel;
};

// State of one function under construction. Instances live in native frames and are linked through
// prev to the enclosing function, so the chain follows the nesting of the source.
struct FuncState {
  Proto *f;
  FuncState *prev;
  LexState *ls;
  lua_State *L;
  int pc;
  // Position of the latest jump target. The instruction just before it must not be merged with a
  // later one, because a jump may land between the two.
  int lasttarget;
  // List of jumps that go to lasttarget but are not yet written. Holding them back lets luaK_jump
  // forward them if the code at that target turns out to be a jump.
  int jlt;
  // Number of values on the stack at this point, tracked while code is emitted. Active locals
  // occupy the lowest slots, so a local's index is also its stack position.
  int stacklevel;
  int nactloc;
  int nupvalues;
  int lastline;
  Breaklabel *bl;
  expdesc upvalues[MAXUPVALUES];
  // Maps a local slot to its entry in f->locvars. Slots are reused when a block ends, while the
  // debug entries stay.
  int actloc[MAXLOCALS];
};

// The order is used as an index into codes and priority, so all three must change together.
enum BinOpr {
  OPR_ADD, OPR_SUB, OPR_MULT, OPR_DIV, OPR_POW, OPR_CONCAT, OPR_NE, OPR_EQ, OPR_LT, OPR_LE, OPR_GT,
  OPR_GE, OPR_AND, OPR_OR, OPR_NOBINOPR
};
enum UnOpr { OPR_MINUS, OPR_NOT, OPR_NOUNOPR };

[[noreturn]] static void luaK_error(LexState *ls, const char *msg) { luaX_error(ls, msg, ls->t.token); }

static int luaK_code2(FuncState *fs, OpCode o, int arg1, int arg2);
static int luaK_code1(FuncState *fs, OpCode o, int arg1) { return luaK_code2(fs, o, arg1, 0); }
static int luaK_code0(FuncState *fs, OpCode o) { return luaK_code2(fs, o, 0, 0); }

static Instruction &codeat(FuncState *fs, int pc) { return fs->f->code[pc]; }

// Last instruction regardless of labels. It answers whether an expression ends in a jump, where a
// label in between does not matter; merging must use previous_instruction instead.
static Instruction rawprevious(FuncState *fs) {
  return fs->pc > 0 ? fs->f->code[fs->pc - 1] : CREATE_0(OP_END);
}

static Instruction previous_instruction(FuncState *fs) {
  if (fs->pc > fs->lasttarget) return fs->f->code[fs->pc - 1];
  return CREATE_0(OP_END);  // no optimisation across a jump target
}

// Offsets count from the instruction after the jump: a jump at 4 to 10 stores 5. NO_JUMP is stored
// unchanged and marks the end of a list, which luaK_getjump recognises.
static void luaK_fixjump(FuncState *fs, int pc, int dest) {
  Instruction &jmp = codeat(fs, pc);
  if (dest == NO_JUMP) {
    SETARG_S(jmp, NO_JUMP);
  } else {
    int offset = dest - (pc + 1);
    if (abs(offset) > MAXARG_S) luaK_error(fs->ls, "control structure too long");
    SETARG_S(jmp, offset);
  }
}

static int luaK_getjump(FuncState *fs, int pc) {
  int offset = GETARG_S(codeat(fs, pc));
  if (offset == NO_JUMP) return NO_JUMP;
  return (pc + 1) + offset;
}

// Appends list l2 to list *l1. A pending list needs no storage of its own: each jump's argument
// points to the next member until the real target is known. Joining a jump at 3 with one at 9
// stores 9 - 4 = 5 in instruction 3. An empty l2 leaves the list ended as before.
static void luaK_concat(FuncState *fs, int *l1, int l2) {
  if (*l1 == NO_JUMP) {
    *l1 = l2;
  } else {
    int list = *l1;
    for (;;) {
      int next = luaK_getjump(fs, list);
      if (next == NO_JUMP) {
        luaK_fixjump(fs, list, l2);
        return;
      }
      list = next;
    }
  }
}

// Resolves a whole list, sending jumps with opcode special to special_target and the others to
// target. A value-keeping jump that goes to target loses its purpose there and becomes the plain
// form that discards the tested value.
static void luaK_patchlistaux(FuncState *fs, int list, int target, OpCode special, int special_target) {
  while (list != NO_JUMP) {
    // Must be read before the jump is fixed, since fixing overwrites the link.
    int next = luaK_getjump(fs, list);
    Instruction &i = codeat(fs, list);
    OpCode op = GET_OPCODE(i);
    if (op == special) {
      luaK_fixjump(fs, list, special_target);
    } else {
      luaK_fixjump(fs, list, target);
      if (op == OP_JMPONT) SET_OPCODE(codeat(fs, list), OP_JMPT);
      else if (op == OP_JMPONF) SET_OPCODE(codeat(fs, list), OP_JMPF);
    }
    list = next;
  }
}

// Sends a list to target. Jumps to the current label are queued in jlt and written when the next
// label is made. OP_END never appears in a jump list, so passing it as special sends every member
// to target.
static void luaK_patchlist(FuncState *fs, int list, int target) {
  if (target == fs->lasttarget)
    luaK_concat(fs, &fs->jlt, list);  // delay fixing
  else
    luaK_patchlistaux(fs, list, target, OP_END, 0);
}

// Declares the current position a jump target, which also stops merging across it. Asking again at
// the same position changes nothing.
static int luaK_getlabel(FuncState *fs) {
  if (fs->pc != fs->lasttarget) {
    int lasttarget = fs->lasttarget;
    // Has to be updated before the call below. Otherwise luaK_patchlist would see the old target
    // as still current and queue the list again instead of writing it.
    fs->lasttarget = fs->pc;
    luaK_patchlist(fs, fs->jlt, lasttarget);
    fs->jlt = NO_JUMP;
  }
  return fs->pc;
}

// Emits an unresolved jump and returns it as a list. If it sits right on a label, the jumps
// waiting for that label join its list and go directly to the final destination instead of hopping
// through this one.
static int luaK_jump(FuncState *fs) {
  int j = luaK_code1(fs, OP_JMP, NO_JUMP);
  if (j == fs->lasttarget) {  // jumps to this jump may as well go where it goes
    luaK_concat(fs, &j, fs->jlt);
    fs->jlt = NO_JUMP;
  }
  return j;
}

// Keeps the running depth and its high-water mark, which becomes the function's stack size. Code
// that leaves this count wrong gives locals and calls wrong positions.
static void luaK_deltastack(FuncState *fs, int delta) {
  fs->stacklevel += delta;
  if (fs->stacklevel > fs->f->maxstacksize) {
    if (fs->stacklevel > MAXSTACK) luaK_error(fs->ls, "function or expression too complex");
    fs->f->maxstacksize = fs->stacklevel;
  }
}

static void luaK_kstr(LexState *ls, int c) { luaK_code1(ls->fs, OP_PUSHSTRING, c); }

// Reuses a constant if it is among the last LOOKBACKNUMS entries. Limiting the search keeps large
// tables of numbers from costing quadratic time, at the price of some duplicates further back.
static int number_constant(FuncState *fs, Number r) {
  Proto *f = fs->f;
  int c = (int)f->knum.size();
  int lim = c < LOOKBACKNUMS ? 0 : c - LOOKBACKNUMS;
  while (--c >= lim)
    if (f->knum[c] == r) return c;
  if ((int)f->knum.size() >= MAXARG_U) luaK_error(fs->ls, "constant table overflow");
  f->knum.push_back(r);
  return (int)f->knum.size() - 1;
}

static void luaK_number(FuncState *fs, Number f) {
  // The range is tested before the cast because converting an out-of-range floating value to int
  // is undefined. A value such as 2.5 fails the round trip and goes to the constant table.
  if (f <= (Number)MAXARG_S && f >= -(Number)MAXARG_S && (Number)(int)f == f)
    luaK_code1(fs, OP_PUSHINT, (int)f);
  else
    luaK_code1(fs, OP_PUSHNUM, number_constant(fs, f));
}

// Positive n pops n values and negative n pushes -n nils. Zero reaches OP_PUSHNIL with count 0,
// which luaK_code2 drops without emitting anything.
static void luaK_adjuststack(FuncState *fs, int n) {
  if (n > 0)
    luaK_code1(fs, OP_POP, n);
  else
    luaK_code1(fs, OP_PUSHNIL, -n);
}

// True when the last instruction is a call whose result count is still undecided. Its results are
// not in stacklevel yet, so the caller has to settle the count or pass on all values. A label
// after the call makes this false.
static int luaK_lastisopen(FuncState *fs) {
  Instruction i = previous_instruction(fs);
  return GET_OPCODE(i) == OP_CALL && GETARG_B(i) == MULT_RET;
}

static void luaK_setcallreturns(FuncState *fs, int nresults) {
  if (fs->pc == 0) return;
  Instruction &i = codeat(fs, fs->pc - 1);
  if (GET_OPCODE(i) == OP_CALL) {
    SETARG_B(i, nresults);
    luaK_deltastack(fs, nresults);
  }
}

// Emits the load for a variable and turns it into VEXP, returning 1 if it did so. For something
// that is already VEXP it returns 0 and leaves the jump lists alone.
static int discharge(FuncState *fs, expdesc *var) {
  switch (var->k) {
    case VLOCAL: luaK_code1(fs, OP_GETLOCAL, var->index); break;
    case VGLOBAL: luaK_code1(fs, OP_GETGLOBAL, var->index); break;
    case VINDEXED: luaK_code0(fs, OP_GETTABLE); break;
    case VEXP: return 0;
  }
  var->k = VEXP;
  var->t = var->f = NO_JUMP;
  return 1;
}

static void discharge1(FuncState *fs, expdesc *var) {
  discharge(fs, var);
  if (var->t == NO_JUMP && var->f == NO_JUMP) luaK_setcallreturns(fs, 1);
}

static void luaK_storevar(LexState *ls, const expdesc *var) {
  FuncState *fs = ls->fs;
  switch (var->k) {
    case VLOCAL: luaK_code1(fs, OP_SETLOCAL, var->index); break;
    case VGLOBAL: luaK_code1(fs, OP_SETGLOBAL, var->index); break;
    case VINDEXED: luaK_code2(fs, OP_SETTABLE, 3, 3); break;
    default: break;
  }
}

// Gives the opposite test. The value-keeping forms map to plain jumps, since a negated value is no
// longer the one that was tested.
static OpCode invertjump(OpCode op) {
  switch (op) {
    case OP_JMPNE: return OP_JMPEQ;
    case OP_JMPEQ: return OP_JMPNE;
    case OP_JMPLT: return OP_JMPGE;
    case OP_JMPLE: return OP_JMPGT;
    case OP_JMPGT: return OP_JMPLE;
    case OP_JMPGE: return OP_JMPLT;
    case OP_JMPT: case OP_JMPONT: return OP_JMPF;
    case OP_JMPF: case OP_JMPONF: return OP_JMPT;
    default: return OP_END;
  }
}

// Reports whether some jump in the list arrives without leaving a value on the stack, in which
// case the expression must supply one.
static int need_value(FuncState *fs, int list, OpCode hasvalue) {
  for (; list != NO_JUMP; list = luaK_getjump(fs, list))
    if (GET_OPCODE(codeat(fs, list)) != hasvalue) return 1;
  return 0;
}

// Makes execution fall through for one outcome and jump away for the other. With invert set it
// continues on true, and the false exits gather in v->f; without it the roles swap. Exits stay
// pending for the caller, while jumps for the outcome that continues are directed to the next
// instruction.
static void luaK_testgo(FuncState *fs, expdesc *v, int invert, OpCode jump) {
  int *golist, *exitlist;
  if (!invert) {
    golist = &v->f;
    exitlist = &v->t;
  } else {
    golist = &v->t;
    exitlist = &v->f;
  }
  discharge1(fs, v);
  int prevpos = fs->pc - 1;
  Instruction prev = rawprevious(fs);
  // A comparison already ends in a conditional jump that is taken when it holds. That jump is
  // reused, reversed if needed, so that no value has to be built and tested.
  if (!ISJUMP(GET_OPCODE(prev))) {
    prevpos = luaK_code1(fs, jump, NO_JUMP);
  } else if (invert) {
    SET_OPCODE(codeat(fs, prevpos), invertjump(GET_OPCODE(prev)));
  }
  luaK_concat(fs, exitlist, prevpos);
  luaK_patchlist(fs, *golist, luaK_getlabel(fs));
  *golist = NO_JUMP;
}

static void luaK_goiftrue(FuncState *fs, expdesc *v, int keepvalue) {
  luaK_testgo(fs, v, 1, keepvalue ? OP_JMPONF : OP_JMPF);
}

static void luaK_goiffalse(FuncState *fs, expdesc *v, int keepvalue) {
  luaK_testgo(fs, v, 0, keepvalue ? OP_JMPONT : OP_JMPT);
}

static int code_label(FuncState *fs, OpCode op, int arg) {
  luaK_getlabel(fs);
  return luaK_code1(fs, op, arg);
}

// Makes sure the value of v is on the stack, with its jump lists resolved. If onlyone is zero, a
// trailing open call keeps its undecided result count. For x = a < b the code is load a, load b,
// JMPLT at 2, PUSHNILJMP at 3, PUSHINT 1 at 4; the jump goes to 4, and the false path pushes nil
// at 3 and skips the 1.
static void luaK_tostack(LexState *ls, expdesc *v, int onlyone) {
  FuncState *fs = ls->fs;
  if (discharge(fs, v)) return;
  OpCode previous = GET_OPCODE(rawprevious(fs));
  if (!ISJUMP(previous) && v->f == NO_JUMP && v->t == NO_JUMP) {
    if (onlyone) luaK_setcallreturns(fs, 1);
  } else {
    int final;
    int j = NO_JUMP;
    int p_nil = NO_JUMP;
    int p_1 = NO_JUMP;
    if (ISJUMP(previous) || need_value(fs, v->f, OP_JMPONF) || need_value(fs, v->t, OP_JMPONT)) {
      // the expression needs the values nil and 1
      if (ISJUMP(previous)) {
        // A final comparison jump is taken when true, so it belongs with the true exits and will
        // reach the push of 1. The false case falls straight into the push of nil.
        luaK_concat(fs, &v->t, fs->pc - 1);
      } else {
        j = code_label(fs, OP_JMP, NO_JUMP);
        luaK_adjuststack(fs, 1);  // keeps the compiler's stack count right
      }
      p_nil = code_label(fs, OP_PUSHNILJMP, 0);
      p_1 = code_label(fs, OP_PUSHINT, 1);
      luaK_patchlist(fs, j, luaK_getlabel(fs));
    }
    // Value-keeping jumps come here with their result already on the stack; the rest go through
    // one of the two pushes above.
    final = luaK_getlabel(fs);
    luaK_patchlistaux(fs, v->f, p_nil, OP_JMPONF, final);
    luaK_patchlistaux(fs, v->t, p_1, OP_JMPONT, final);
    v->f = v->t = NO_JUMP;
  }
}

static void luaK_prefix(LexState *ls, UnOpr op, expdesc *v) {
  FuncState *fs = ls->fs;
  if (op == OPR_MINUS) {
    luaK_tostack(ls, v, 1);
    luaK_code0(fs, OP_MINUS);
  } else {
    discharge1(fs, v);
    Instruction prev = rawprevious(fs);
    if (ISJUMP(GET_OPCODE(prev)))
      SET_OPCODE(codeat(fs, fs->pc - 1), invertjump(GET_OPCODE(prev)));
    else
      luaK_code0(fs, OP_NOT);
    // Negation swaps the meaning of the exits, so pending jumps need no change of their own.
    int temp = v->f;
    v->f = v->t;
    v->t = temp;
  }
}

// Runs between the two operands. For and/or it plants the short-circuit jump that keeps the first
// value; for the other operators the first operand must be on the stack before the second one is
// coded.
static void luaK_infix(LexState *ls, BinOpr op, expdesc *v) {
  FuncState *fs = ls->fs;
  switch (op) {
    case OPR_AND: luaK_goiftrue(fs, v, 1); break;
    case OPR_OR: luaK_goiffalse(fs, v, 1); break;
    default: luaK_tostack(ls, v, 1);
  }
}

static const struct {
  OpCode opcode;
  int arg;
} codes[] = {{OP_ADD, 0},         {OP_SUB, 0},         {OP_MULT, 0},        {OP_DIV, 0},
             {OP_POW, 0},         {OP_CONCAT, 2},      {OP_JMPNE, NO_JUMP}, {OP_JMPEQ, NO_JUMP},
             {OP_JMPLT, NO_JUMP}, {OP_JMPLE, NO_JUMP}, {OP_JMPGT, NO_JUMP}, {OP_JMPGE, NO_JUMP}};

// Finishes a binary operation after the second operand, leaving the result in v1. For "and",
// luaK_infix has already closed v1's true list, so v2's replaces it, while false exits of both
// sides are joined; "or" mirrors this. Comparisons are emitted as unresolved jumps, not as values.
static void luaK_posfix(LexState *ls, BinOpr op, expdesc *v1, expdesc *v2) {
  FuncState *fs = ls->fs;
  switch (op) {
    case OPR_AND:
      discharge1(fs, v2);
      v1->t = v2->t;
      luaK_concat(fs, &v1->f, v2->f);
      break;
    case OPR_OR:
      discharge1(fs, v2);
      v1->f = v2->f;
      luaK_concat(fs, &v1->t, v2->t);
      break;
    default:
      luaK_tostack(ls, v2, 1);
      luaK_code1(fs, codes[op].opcode, codes[op].arg);
  }
}

static void codelineinfo(FuncState *fs) {
  Proto *f = fs->f;
  LexState *ls = fs->ls;
  if (ls->lastline > fs->lastline) {
    if (ls->lastline > fs->lastline + 1) f->lineinfo.push_back(-(ls->lastline - (fs->lastline + 1)));
    f->lineinfo.push_back(fs->pc);
    fs->lastline = ls->lastline;
  }
}

// The single exit for all instructions. It updates the stack count and tries to merge the new
// instruction with the previous one. It returns the position of the instruction, or NO_JUMP if
// none was needed, which callers can treat as an empty jump list.
static int luaK_code2(FuncState *fs, OpCode o, int arg1, int arg2) {
  Instruction i = previous_instruction(fs);
  int delta = luaK_opproperties[o].push - luaK_opproperties[o].pop;
  int optm = 0;
  switch (o) {
    case OP_CLOSURE: delta = -arg2 + 1; break;
    case OP_SETTABLE: delta = -arg2; break;
    case OP_SETLIST:
      if (arg2 == 0) return NO_JUMP;
      delta = -arg2;
      break;
    case OP_SETMAP:
      if (arg1 == 0) return NO_JUMP;
      delta = -2 * arg1;
      break;
    case OP_RETURN:
      // A return straight after an open call becomes a tail call in place, with the return's
      // argument moved into the B field.
      if (GET_OPCODE(i) == OP_CALL && GETARG_B(i) == MULT_RET) {
        SET_OPCODE(i, OP_TAILCALL);
        SETARG_B(i, arg1);
        optm = 1;
      }
      break;
    case OP_PUSHNIL:
      if (arg1 == 0) return NO_JUMP;
      delta = arg1;
      if (GET_OPCODE(i) == OP_PUSHNIL) {
        SETARG_U(i, GETARG_U(i) + arg1);
        optm = 1;
      }
      break;
    case OP_POP:
      if (arg1 == 0) return NO_JUMP;
      delta = -arg1;
      // Popping after a table store is folded into the store's own pop count.
      if (GET_OPCODE(i) == OP_SETTABLE) {
        SETARG_B(i, GETARG_B(i) + arg1);
        optm = 1;
      }
      break;
    case OP_GETTABLE:
      if (GET_OPCODE(i) == OP_PUSHSTRING) {  // t.x
        SET_OPCODE(i, OP_GETDOTTED);
        optm = 1;
      } else if (GET_OPCODE(i) == OP_GETLOCAL) {  // t[i]
        SET_OPCODE(i, OP_GETINDEXED);
        optm = 1;
      }
      break;
    case OP_ADD:
      if (GET_OPCODE(i) == OP_PUSHINT) {  // a+k
        SET_OPCODE(i, OP_ADDI);
        optm = 1;
      }
      break;
    case OP_SUB:
      if (GET_OPCODE(i) == OP_PUSHINT) {  // a-k
        i = CREATE_S(OP_ADDI, -GETARG_S(i));
        optm = 1;
      }
      break;
    case OP_CONCAT:
      delta = -arg1 + 1;
      // Concatenation is right associative, so in a..b..c the inner pair is coded first as CONCAT
      // 2. The outer one then only raises the count to 3, joining all the pieces in one step.
      if (GET_OPCODE(i) == OP_CONCAT) {  // a..b..c
        SETARG_U(i, GETARG_U(i) + 1);
        optm = 1;
      }
      break;
    case OP_MINUS:
      if (GET_OPCODE(i) == OP_PUSHINT) {  // -k
        SETARG_S(i, -GETARG_S(i));
        optm = 1;
      } else if (GET_OPCODE(i) == OP_PUSHNUM) {
        SET_OPCODE(i, OP_PUSHNEGNUM);
        optm = 1;
      }
      break;
    case OP_JMPNE:
      if (i == CREATE_U(OP_PUSHNIL, 1)) {  // a~=nil
        i = CREATE_S(OP_JMPT, NO_JUMP);
        optm = 1;
      }
      break;
    case OP_JMPEQ:
      // Comparing with nil for equality is the same as negation. The nil push is replaced, so the
      // stack change is just the removal of that nil.
      if (i == CREATE_U(OP_PUSHNIL, 1)) {  // a==nil
        i = CREATE_0(OP_NOT);
        delta = -1;
        optm = 1;
      }
      break;
    case OP_JMPT:
    case OP_JMPONT:
      switch (GET_OPCODE(i)) {
        case OP_NOT:
          i = CREATE_S(OP_JMPF, NO_JUMP);
          optm = 1;
          break;
        case OP_PUSHINT:
          if (o == OP_JMPT) {
            i = CREATE_S(OP_JMP, NO_JUMP);
            optm = 1;
          }
          break;
        // A lone nil is never true, so the push is removed and no jump is made. Without the check
        // for count 1, nils belonging to other values merged into the same instruction would
        // vanish too.
        case OP_PUSHNIL:
          if (GETARG_U(i) == 1) {
            fs->pc--;
            luaK_deltastack(fs, -1);
            return NO_JUMP;
          }
          break;
        default: break;
      }
      break;
    case OP_JMPF:
    case OP_JMPONF:
      switch (GET_OPCODE(i)) {
        case OP_NOT:
          i = CREATE_S(OP_JMPT, NO_JUMP);
          optm = 1;
          break;
        case OP_PUSHINT:  // while 1 do ...
          fs->pc--;
          luaK_deltastack(fs, -1);
          return NO_JUMP;
        case OP_PUSHNIL:  // repeat ... until nil
          if (GETARG_U(i) == 1) {
            i = CREATE_S(OP_JMP, NO_JUMP);
            optm = 1;
          }
          break;
        default: break;
      }
      break;
    default: break;
  }
  luaK_deltastack(fs, delta);
  // A merged instruction overwrites the previous one, so pc does not move and no new line info is
  // recorded.
  if (optm) {
    codeat(fs, fs->pc - 1) = i;
    return fs->pc - 1;
  }
  switch ((OpMode)luaK_opproperties[o].mode) {
    case iO: i = CREATE_0(o); break;
    case iU: i = CREATE_U(o, arg1); break;
    case iS: i = CREATE_S(o, arg1); break;
    case iAB: i = CREATE_AB(o, arg1, arg2); break;
  }
  codelineinfo(fs);
  Proto *f = fs->f;
  // After a push was withdrawn by lowering pc, the vector is longer than the code, so the stale
  // slot is overwritten. The instruction count is fs->pc, not code.size(); close_func trims the
  // difference.
  if ((int)f->code.size() > fs->pc)
    f->code[fs->pc] = i;
  else
    f->code.push_back(i);
  return fs->pc++;
}

// ==================================================================== parser

#define check_condition(ls, c, msg) \
  if (!(c)) luaK_error(ls, msg)

// Moves to the next token, taking the peeked one first. lastline is saved before lexing because
// reading a token may cross newlines.
static void next(LexState *ls) {
  ls->lastline = ls->linenumber;
  if (ls->lookahead.token != TK_EOS) {
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  } else {
    ls->t.token = luaX_lex(ls, &ls->t.seminfo);
  }
}

static void lookahead(LexState *ls) { ls->lookahead.token = luaX_lex(ls, &ls->lookahead.seminfo); }

[[noreturn]] static void error_expected(LexState *ls, int token) {
  char buff[100], t[TOKEN_LEN];
  luaX_token2str(token, t);
  snprintf(buff, sizeof(buff), "`%.20s' expected", t);
  luaK_error(ls, buff);
}

static void check(LexState *ls, int c) {
  if (ls->t.token != c) error_expected(ls, c);
  next(ls);
}

static int optional(LexState *ls, int c) {
  if (ls->t.token == c) {
    next(ls);
    return 1;
  }
  return 0;
}

// Like check, but for a closing token: if the opening one was on another line, the message also
// names it and its line.
static void check_match(LexState *ls, int what, int who, int where) {
  if (ls->t.token != what) {
    if (where == ls->linenumber) {
      error_expected(ls, what);
    } else {
      char buff[100];
      char t_what[TOKEN_LEN], t_who[TOKEN_LEN];
      luaX_token2str(what, t_what);
      luaX_token2str(who, t_who);
      snprintf(buff, sizeof(buff), "`%.20s' expected (to close `%.20s' at line %d)", t_what, t_who, where);
      luaK_error(ls, buff);
    }
  }
  next(ls);
}

// Each string remembers the index it last had in a constant table. The entry is compared before
// use because the string is shared by all functions; on a mismatch the table is searched and the
// hint renewed.
static int string_constant(FuncState *fs, TString *s) {
  Proto *f = fs->f;
  int c = s->constindex;
  if (c >= (int)f->kstr.size() || f->kstr[c] != s) {
    for (c = 0; c < (int)f->kstr.size(); c++)  // the hint may belong to another function
      if (f->kstr[c] == s) {
        s->constindex = c;
        return c;
      }
    if ((int)f->kstr.size() >= MAXARG_U) luaK_error(fs->ls, "constant table overflow");
    f->kstr.push_back(s);
    c = (int)f->kstr.size() - 1;
    s->constindex = c;
  }
  return c;
}

static void code_string(LexState *ls, TString *s) { luaK_kstr(ls, string_constant(ls->fs, s)); }

static TString *str_checkname(LexState *ls) {
  check_condition(ls, (ls->t.token == TK_NAME), "<name> expected");
  TString *ts = ls->t.seminfo.ts;
  next(ls);
  return ts;
}

static int checkname(LexState *ls) { return string_constant(ls->fs, str_checkname(ls)); }

static int luaI_registerlocalvar(LexState *ls, TString *varname) {
  Proto *f = ls->fs->f;
  f->locvars.push_back(LocVar{varname, 0, 0});
  return (int)f->locvars.size() - 1;
}

// Reserves the n-th slot of a group being declared, without making the name visible.
// adjustlocalvars activates the group later, once the values have been coded.
static void new_localvar(LexState *ls, TString *name, int n) {
  FuncState *fs = ls->fs;
  luaX_checklimit(ls, fs->nactloc + n + 1, MAXLOCALS, "local variables");
  fs->actloc[fs->nactloc + n] = luaI_registerlocalvar(ls, name);
}

static void adjustlocalvars(LexState *ls, int nvars) {
  FuncState *fs = ls->fs;
  while (nvars--) fs->f->locvars[fs->actloc[fs->nactloc++]].startpc = fs->pc;
}

static void removelocalvars(LexState *ls, int nvars) {
  FuncState *fs = ls->fs;
  while (nvars--) fs->f->locvars[fs->actloc[--fs->nactloc]].endpc = fs->pc;
}

static void new_localvarstr(LexState *ls, const char *name, int n) {
  new_localvar(ls, luaS_newfixed(ls->L, name), n);
}

// Searches from the newest local down, so an inner declaration hides an outer one of the same
// name. Comparing pointers is enough because equal names share one TString.
static int aux_localname(FuncState *fs, TString *n) {
  for (int i = fs->nactloc - 1; i >= 0; i--)
    if (n == fs->f->locvars[fs->actloc[i]].varname) return i;
  return -1;
}

// Resolves a name as a local or a global, in the enclosing function when prev is set. A name that
// is local to a function further out is an error rather than a silent global, since a plain
// reference cannot reach it.
static void singlevar(LexState *ls, TString *n, expdesc *var, int prev) {
  FuncState *fs = prev ? ls->fs->prev : ls->fs;
  int i = aux_localname(fs, n);
  var->t = var->f = NO_JUMP;
  if (i >= 0) {
    var->k = VLOCAL;
    var->index = i;
  } else {
    FuncState *level = fs;
    while ((level = level->prev) != nullptr)
      if (aux_localname(level, n) >= 0) {
        if (prev)
          luaX_syntaxerror(ls, "upvalue must be global or local to immediately outer scope", n->str);
        luaX_syntaxerror(ls, "cannot access a variable in outer scope", n->str);
      }
    var->k = VGLOBAL;
    // The index belongs to the constant table of the function in which the name was resolved. For
    // an upvalue that is the enclosing one, which will emit the load.
    var->index = string_constant(fs, n);
  }
}

// Returns the upvalue's number, adding it on first use so that repeated mentions share one. The
// description is kept until pushclosure emits its load in the enclosing function.
static int indexupvalue(LexState *ls, expdesc *v) {
  FuncState *fs = ls->fs;
  for (int i = 0; i < fs->nupvalues; i++)
    if (fs->upvalues[i].k == v->k && fs->upvalues[i].index == v->index) return i;
  luaX_checklimit(ls, fs->nupvalues + 1, MAXUPVALUES, "upvalues");
  fs->upvalues[fs->nupvalues] = *v;
  return fs->nupvalues++;
}

static void pushupvalue(LexState *ls, TString *n) {
  FuncState *fs = ls->fs;
  expdesc v;
  if (fs->prev == nullptr) luaX_syntaxerror(ls, "cannot access upvalue in main", n->str);
  if (aux_localname(ls->fs, n) >= 0) luaX_syntaxerror(ls, "cannot access an upvalue in current scope", n->str);
  singlevar(ls, n, &v, 1);
  luaK_code1(fs, OP_PUSHUPVALUE, indexupvalue(ls, &v));
}

// Matches the number of values to the number of variables. In a, b, c = 1, f() the difference is 2
// - 3 = -1, then -2 without the call, so f is asked for 2 results. In a = 1, 2, f() the call gives
// none and one surplus value is popped.
static void adjust_mult_assign(LexState *ls, int nvars, int nexps) {
  FuncState *fs = ls->fs;
  int diff = nexps - nvars;
  if (nexps > 0 && luaK_lastisopen(fs)) {
    diff--;  // the call itself is not a value
    if (diff <= 0) {
      luaK_setcallreturns(fs, -diff);
      diff = 0;
    } else {
      luaK_setcallreturns(fs, 0);
    }
  }
  luaK_adjuststack(fs, diff);
}

// Fixes the parameter count before adding "arg", so that the extra local is not counted as a
// parameter. The arguments are already on the stack at entry, so the depth is raised with no code;
// this includes a "self" activated by body.
static void code_params(LexState *ls, int nparams, int dots) {
  FuncState *fs = ls->fs;
  adjustlocalvars(ls, nparams);
  luaX_checklimit(ls, fs->nactloc, MAXPARAMS, "parameters");
  fs->f->numparams = fs->nactloc;
  fs->f->is_vararg = dots;
  if (dots) {
    new_localvarstr(ls, "arg", 0);
    adjustlocalvars(ls, 1);
  }
  luaK_deltastack(fs, fs->nactloc);
}

static void enterbreak(FuncState *fs, Breaklabel *bl) {
  bl->stacklevel = fs->stacklevel;
  bl->breaklist = NO_JUMP;
  bl->previous = fs->bl;
  fs->bl = bl;
}

static void leavebreak(FuncState *fs, Breaklabel *bl) {
  fs->bl = bl->previous;
  luaK_patchlist(fs, bl->breaklist, luaK_getlabel(fs));
}

// Runs in the enclosing function after the inner one is closed. The upvalue loads are emitted in
// numbering order and OP_CLOSURE consumes them, so each closure takes the values as they are when
// it is created.
static void pushclosure(LexState *ls, FuncState *func) {
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  for (int i = 0; i < func->nupvalues; i++) luaK_tostack(ls, &func->upvalues[i], 1);
  if ((int)f->kproto.size() >= MAXARG_A) luaK_error(ls, "constant table overflow");
  f->kproto.push_back(func->f);
  luaK_code2(fs, OP_CLOSURE, (int)f->kproto.size() - 1, func->nupvalues);
}

static void open_func(LexState *ls, FuncState *fs) {
  Proto *f = luaF_newproto(ls->L);
  fs->prev = ls->fs;
  fs->ls = ls;
  fs->L = ls->L;
  ls->fs = fs;
  fs->stacklevel = 0;
  fs->nactloc = 0;
  fs->nupvalues = 0;
  fs->bl = nullptr;
  fs->f = f;
  f->source = ls->source;
  fs->pc = 0;
  fs->lasttarget = 0;
  fs->lastline = 0;
  fs->jlt = NO_JUMP;
  f->maxstacksize = 0;
  f->numparams = 0;
  f->is_vararg = 0;
}

static void close_func(LexState *ls) {
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  luaK_code0(fs, OP_END);
  // The final OP_END lies before this label, so queued jumps have an instruction to land on. It
  // must come before the code is trimmed and handed over.
  luaK_getlabel(fs);  // close any list of pending jumps
  f->code.resize(fs->pc);
  removelocalvars(ls, fs->nactloc);
  f->lineinfo.push_back(MAX_INT);  // end mark
  f->code.shrink_to_fit();
  luaF_protook(ls->L, f);
  ls->fs = fs->prev;
}

static int explist1(LexState *ls);
static void expr(LexState *ls, expdesc *v);
static void exp1(LexState *ls);
static void body(LexState *ls, int needself, int line);
static void chunk(LexState *ls);
static void constructor(LexState *ls);
static void var_or_func(LexState *ls, expdesc *v);

// Compiles the arguments and the call. The function is already on the stack, with the object above
// it when slf is 1; at depth 5 with a method call it therefore sits at 5 - 1 - 1 = 3. The call is
// left open, and its results enter the stack count when the context decides how many it needs.
static void funcargs(LexState *ls, int slf) {
  FuncState *fs = ls->fs;
  int slevel = fs->stacklevel - slf - 1;  // where the function is
  switch (ls->t.token) {
    case '(': {
      int line = ls->linenumber;
      next(ls);
      if (ls->t.token != ')') explist1(ls);
      check_match(ls, ')', '(', line);
      break;
    }
    case '{':
      constructor(ls);
      break;
    case TK_STRING:
      code_string(ls, ls->t.seminfo.ts);
      next(ls);
      break;
    default:
      luaK_error(ls, "function arguments expected");
  }
  fs->stacklevel = slevel;  // the call removes function and arguments
  luaK_code2(fs, OP_CALL, slevel, MULT_RET);
}

// Handles any run of field accesses, indexes and calls. Each suffix first forces what precedes it
// onto the stack, but leaves its own access uncoded, so the last one can still become either a
// load or an assignment target.
static void var_or_func_tail(LexState *ls, expdesc *v) {
  for (;;) {
    switch (ls->t.token) {
      case '.':
        next(ls);
        luaK_tostack(ls, v, 1);
        luaK_kstr(ls, checkname(ls));
        v->k = VINDEXED;
        break;
      case '[':
        next(ls);
        luaK_tostack(ls, v, 1);
        v->k = VINDEXED;
        exp1(ls);
        check(ls, ']');
        break;
      case ':': {
        next(ls);
        int name = checkname(ls);
        luaK_tostack(ls, v, 1);
        luaK_code1(ls->fs, OP_PUSHSELF, name);
        funcargs(ls, 1);
        v->k = VEXP;
        v->t = v->f = NO_JUMP;
        break;
      }
      case '(':
      case TK_STRING:
      case '{':
        luaK_tostack(ls, v, 1);
        funcargs(ls, 0);
        v->k = VEXP;
        v->t = v->f = NO_JUMP;
        break;
      default:
        return;
    }
  }
}

static void var_or_func(LexState *ls, expdesc *v) {
  if (optional(ls, '%')) {
    pushupvalue(ls, str_checkname(ls));
    v->k = VEXP;
    v->t = v->f = NO_JUMP;
  } else {
    singlevar(ls, str_checkname(ls), v, 0);
  }
  var_or_func_tail(ls, v);
}

static void recfield(LexState *ls) {
  switch (ls->t.token) {
    case TK_NAME:
      luaK_kstr(ls, checkname(ls));
      break;
    case '[':
      next(ls);
      exp1(ls);
      check(ls, ']');
      break;
    default:
      luaK_error(ls, "<name> or `[' expected");
  }
  check(ls, '=');
  exp1(ls);
}

// Pairs pile up on the stack and are stored in batches, which bounds the stack a long constructor
// needs. The final batch holds the remainder and is dropped by luaK_code2 when that is zero.
static int recfields(LexState *ls) {
  FuncState *fs = ls->fs;
  int n = 1;
  recfield(ls);
  while (ls->t.token == ',') {
    next(ls);
    if (ls->t.token == ';' || ls->t.token == '}') break;
    recfield(ls);
    n++;
    if (n % RFIELDS_PER_FLUSH == 0) luaK_code1(fs, OP_SETMAP, RFIELDS_PER_FLUSH);
  }
  luaK_code1(fs, OP_SETMAP, n % RFIELDS_PER_FLUSH);
  return n;
}

static int listfields(LexState *ls) {
  FuncState *fs = ls->fs;
  int n = 1;
  exp1(ls);
  while (ls->t.token == ',') {
    next(ls);
    if (ls->t.token == ';' || ls->t.token == '}') break;
    exp1(ls);
    n++;
    luaX_checklimit(ls, n / LFIELDS_PER_FLUSH, MAXARG_A, "`item groups' in a list initializer");
    if (n % LFIELDS_PER_FLUSH == 0) luaK_code2(fs, OP_SETLIST, n / LFIELDS_PER_FLUSH - 1, LFIELDS_PER_FLUSH);
  }
  // The first argument is the number of full batches already stored, from which the position of
  // these items follows. With a batch size of 64, 70 items would give batch 0 with 64 items and
  // then batch 1 with 6.
  luaK_code2(fs, OP_SETLIST, n / LFIELDS_PER_FLUSH, n % LFIELDS_PER_FLUSH);
  return n;
}

struct Constdesc {
  int n;
  int k;  // 0 list, 1 record, or the token that ended an empty part
};

static void constructor_part(LexState *ls, Constdesc *cd) {
  switch (ls->t.token) {
    case ';':
    case '}':
      cd->n = 0;
      cd->k = ls->t.token;
      break;
    case TK_NAME:
      // A leading name may start a record field or a list expression; one token of lookahead
      // settles it.
      lookahead(ls);
      if (ls->lookahead.token != '=') goto case_default;
      [[fallthrough]];  // a record part
    case '[':
      cd->n = recfields(ls);
      cd->k = 1;
      break;
    default:
    case_default:
      cd->n = listfields(ls);
      cd->k = 0;
      break;
  }
}

// The table is created before its size is known, and the count is filled in at the end through pc.
// The two parts around ";" must differ in kind. An empty part records its closing token as its
// kind, so {;} passes with ';' and '}'.
static void constructor(LexState *ls) {
  FuncState *fs = ls->fs;
  int line = ls->linenumber;
  int pc = luaK_code1(fs, OP_CREATETABLE, 0);
  Constdesc cd;
  check(ls, '{');
  constructor_part(ls, &cd);
  int nelems = cd.n;
  if (optional(ls, ';')) {
    Constdesc other_cd;
    constructor_part(ls, &other_cd);
    check_condition(ls, (cd.k != other_cd.k), "invalid constructor syntax");
    nelems += other_cd.n;
  }
  check_match(ls, '}', '{', line);
  luaX_checklimit(ls, nelems, MAXARG_U, "elements in a table constructor");
  SETARG_U(codeat(fs, pc), nelems);
}

static void simpleexp(LexState *ls, expdesc *v) {
  FuncState *fs = ls->fs;
  switch (ls->t.token) {
    case TK_NUMBER: {
      Number r = ls->t.seminfo.r;
      next(ls);
      luaK_number(fs, r);
      break;
    }
    case TK_STRING:
      code_string(ls, ls->t.seminfo.ts);
      next(ls);
      break;
    case TK_NIL:
      luaK_adjuststack(fs, -1);
      next(ls);
      break;
    case '{':
      constructor(ls);
      break;
    case TK_FUNCTION:
      next(ls);
      body(ls, 0, ls->linenumber);
      break;
    // Parentheses leave the descriptor as it is, so pending jumps and an open call inside them
    // remain available to the surrounding expression.
    case '(':
      next(ls);
      expr(ls, v);
      check(ls, ')');
      return;
    case TK_NAME:
    case '%':
      var_or_func(ls, v);
      return;
    default:
      luaK_error(ls, "<expression> expected");
  }
  v->k = VEXP;
  v->t = v->f = NO_JUMP;
}

static void exp1(LexState *ls) {
  expdesc v;
  expr(ls, &v);
  luaK_tostack(ls, &v, 1);
}

static UnOpr getunopr(int op) {
  switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    default: return OPR_NOUNOPR;
  }
}

static BinOpr getbinopr(int op) {
  switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MULT;
    case '/': return OPR_DIV;
    case '^': return OPR_POW;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
  }
}

// An operator is taken when its left value exceeds the current limit, and its right value becomes
// the limit for its second operand. Equal values group to the left: in a - b - c, 6 > 6 fails
// inside. For a ^ b ^ c, 10 > 9 holds, so it groups to the right.
static const struct {
  char left;
  char right;
} priority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7},  // + - * /
    {10, 9}, {5, 4},                 // ^ and .. (right associative)
    {3, 3}, {3, 3},                  // ~= ==
    {3, 3}, {3, 3}, {3, 3}, {3, 3},  // < <= > >=
    {2, 2}, {1, 1},                  // and, or
};
// Lies between * and ^, so -a^2 negates the power, while -a*b negates a first.
#define UNARY_PRIORITY 8

// Nesting costs native stack: deep nesting is refused instead of crashing.
#define MAXNESTING 1000
struct NestGuard {
  LexState *ls;
  explicit NestGuard(LexState *l) : ls(l) {
    if (++ls->nestlevel > MAXNESTING) luaX_checklimit(ls, ls->nestlevel, MAXNESTING, "syntax levels");
  }
  ~NestGuard() { ls->nestlevel--; }
};

// Parses operators that bind tighter than limit and returns the first one it did not take, so the
// caller can continue with it without reading the token again.
static BinOpr subexpr(LexState *ls, expdesc *v, int limit) {
  NestGuard guard(ls);
  UnOpr uop = getunopr(ls->t.token);
  if (uop != OPR_NOUNOPR) {
    next(ls);
    subexpr(ls, v, UNARY_PRIORITY);
    luaK_prefix(ls, uop, v);
  } else {
    simpleexp(ls, v);
  }
  BinOpr op = getbinopr(ls->t.token);
  while (op != OPR_NOBINOPR && priority[op].left > limit) {
    expdesc v2;
    next(ls);
    luaK_infix(ls, op, v);
    BinOpr nextop = subexpr(ls, &v2, priority[op].right);
    luaK_posfix(ls, op, v, &v2);
    op = nextop;
  }
  return op;
}

static void expr(LexState *ls, expdesc *v) { subexpr(ls, v, -1); }

static int explist1(LexState *ls) {
  int n = 1;
  expdesc v;
  expr(ls, &v);
  while (ls->t.token == ',') {
    luaK_tostack(ls, &v, 1);
    next(ls);
    expr(ls, &v);
    n++;
  }
  luaK_tostack(ls, &v, 0);  // the last expression keeps all its values
  return n;
}

// ---------------------------------------------------------------- statements

static int block_follow(int token) {
  switch (token) {
    case TK_ELSE: case TK_ELSEIF: case TK_END: case TK_UNTIL: case TK_EOS: return 1;
    default: return 0;
  }
}

// Locals declared inside are popped and end their scope here. After a return the pop cannot be
// reached, but it still brings the stack count back to the level outside the block.
static void block(LexState *ls) {
  FuncState *fs = ls->fs;
  int nactloc = fs->nactloc;
  chunk(ls);
  luaK_adjuststack(fs, fs->nactloc - nactloc);
  removelocalvars(ls, fs->nactloc - nactloc);
}

static int assignment(LexState *ls, expdesc *v, int nvars) {
  int left = 0;
  luaX_checklimit(ls, nvars, MAXVARSLH, "variables in a multiple assignment");
  if (ls->t.token == ',') {
    expdesc nv;
    next(ls);
    var_or_func(ls, &nv);
    check_condition(ls, (nv.k != VEXP), "syntax error");
    left = assignment(ls, &nv, nvars + 1);
  } else {
    check(ls, '=');
    int nexps = explist1(ls);
    adjust_mult_assign(ls, nvars, nexps);
  }
  if (v->k != VINDEXED || left + (nvars - 1) == 0) {
    luaK_storevar(ls, v);
  } else {
    // table and key lie below other values: store in place, pop them later
    luaK_code2(ls->fs, OP_SETTABLE, left + nvars + 2, 1);
    left += 2;
  }
  return left;
}

static void cond(LexState *ls, expdesc *v) {
  expr(ls, v);
  luaK_goiftrue(ls->fs, v, 0);
}

static void whilestat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  int while_init = luaK_getlabel(fs);
  expdesc v;
  Breaklabel bl;
  enterbreak(fs, &bl);
  next(ls);
  cond(ls, &v);
  check(ls, TK_DO);
  block(ls);
  // The jump back has to be emitted before the label for the false exits, or those would run the
  // loop again.
  luaK_patchlist(fs, luaK_jump(fs), while_init);
  luaK_patchlist(fs, v.f, luaK_getlabel(fs));
  check_match(ls, TK_END, TK_WHILE, line);
  leavebreak(fs, &bl);
}

// The body is closed before the condition is parsed, so its locals are not visible there. A false
// condition jumps back, and a true one falls out of the loop.
static void repeatstat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  int repeat_init = luaK_getlabel(fs);
  expdesc v;
  Breaklabel bl;
  enterbreak(fs, &bl);
  next(ls);
  block(ls);
  check_match(ls, TK_UNTIL, TK_REPEAT, line);
  cond(ls, &v);
  luaK_patchlist(fs, v.f, repeat_init);
  leavebreak(fs, &bl);
}

// The prepare instruction jumps past the loop when there is nothing to do, and the loop
// instruction jumps back to the start of the body. The control variables become active after the
// prepare step and outside the body's block, so they survive from one round to the next.
static void forbody(LexState *ls, int nvar, OpCode prepfor, OpCode loopfor) {
  FuncState *fs = ls->fs;
  int prep = luaK_code1(fs, prepfor, NO_JUMP);
  int blockinit = luaK_getlabel(fs);
  check(ls, TK_DO);
  adjustlocalvars(ls, nvar);
  block(ls);
  luaK_patchlist(fs, luaK_code1(fs, loopfor, NO_JUMP), blockinit);
  luaK_patchlist(fs, prep, luaK_getlabel(fs));
  removelocalvars(ls, nvar);
}

static void fornum(LexState *ls, TString *varname) {
  FuncState *fs = ls->fs;
  check(ls, '=');
  exp1(ls);
  check(ls, ',');
  exp1(ls);
  if (optional(ls, ','))
    exp1(ls);
  else
    luaK_code1(fs, OP_PUSHINT, 1);
  new_localvar(ls, varname, 0);
  // The parentheses make the name impossible to write in a script, so the slot is reserved without
  // hiding a user variable.
  new_localvarstr(ls, "(limit)", 1);
  new_localvarstr(ls, "(step)", 2);
  forbody(ls, 3, OP_FORPREP, OP_FORLOOP);
}

static void forlist(LexState *ls, TString *indexname) {
  check(ls, ',');
  TString *valname = str_checkname(ls);
  // `in' is not a reserved word
  check_condition(ls, (ls->t.token == TK_NAME && ls->t.seminfo.ts == luaS_new(ls->L, "in")), "`in' expected");
  next(ls);
  exp1(ls);
  new_localvarstr(ls, "(table)", 0);
  new_localvar(ls, indexname, 1);
  new_localvar(ls, valname, 2);
  forbody(ls, 3, OP_LFORPREP, OP_LFORLOOP);
}

static void forstat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  Breaklabel bl;
  enterbreak(fs, &bl);
  next(ls);
  TString *varname = str_checkname(ls);
  switch (ls->t.token) {
    case '=': fornum(ls, varname); break;
    case ',': forlist(ls, varname); break;
    default: luaK_error(ls, "`=' or `,' expected");
  }
  check_match(ls, TK_END, TK_FOR, line);
  leavebreak(fs, &bl);
}

static void test_then_block(LexState *ls, expdesc *v) {
  next(ls);
  cond(ls, v);
  check(ls, TK_THEN);
  block(ls);
}

// Each branch but the last ends in a jump to the common exit, kept in escapelist. That jump is
// emitted before the label of the next test, so a failed condition lands behind it. With no else
// part, the last condition's false exits leave with the same list.
static void ifstat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  expdesc v;
  int escapelist = NO_JUMP;
  test_then_block(ls, &v);
  while (ls->t.token == TK_ELSEIF) {
    luaK_concat(fs, &escapelist, luaK_jump(fs));
    luaK_patchlist(fs, v.f, luaK_getlabel(fs));
    test_then_block(ls, &v);
  }
  if (ls->t.token == TK_ELSE) {
    luaK_concat(fs, &escapelist, luaK_jump(fs));
    luaK_patchlist(fs, v.f, luaK_getlabel(fs));
    next(ls);
    block(ls);
  } else {
    luaK_concat(fs, &escapelist, v.f);
  }
  luaK_patchlist(fs, escapelist, luaK_getlabel(fs));
  check_match(ls, TK_END, TK_IF, line);
}

static void localstat(LexState *ls) {
  int nvars = 0;
  int nexps;
  do {
    next(ls);  // LOCAL or `,'
    new_localvar(ls, str_checkname(ls), nvars++);
  } while (ls->t.token == ',');
  if (optional(ls, '='))
    nexps = explist1(ls);
  else
    nexps = 0;
  adjust_mult_assign(ls, nvars, nexps);
  // Activation waits until the values are coded, so in local x = x the right-hand x is still the
  // outer one.
  adjustlocalvars(ls, nvars);
}

static int funcname(LexState *ls, expdesc *v) {
  int needself = 0;
  singlevar(ls, str_checkname(ls), v, 0);
  if (ls->t.token == '.' || ls->t.token == ':') {
    needself = (ls->t.token == ':');
    next(ls);
    luaK_tostack(ls, v, 1);
    luaK_kstr(ls, checkname(ls));
    v->k = VINDEXED;
  }
  return needself;
}

static void funcstat(LexState *ls, int line) {
  expdesc v;
  next(ls);
  int needself = funcname(ls, &v);
  body(ls, needself, line);
  luaK_storevar(ls, &v);
}

// A statement that starts with a variable is either a call or an assignment. A finished value that
// is not an open call has no effect and is refused; a call's results are discarded by asking for
// none.
static void namestat(LexState *ls) {
  FuncState *fs = ls->fs;
  expdesc v;
  var_or_func(ls, &v);
  if (v.k == VEXP) {  // a call statement
    check_condition(ls, luaK_lastisopen(fs), "syntax error");
    luaK_setcallreturns(fs, 0);
  } else {
    int left = assignment(ls, &v, 1);
    luaK_adjuststack(fs, left);
  }
}

// The list is coded without fixing a trailing call, so return f() passes on all its results and
// can become a tail call.
static void retstat(LexState *ls) {
  FuncState *fs = ls->fs;
  next(ls);
  if (!block_follow(ls->t.token) && ls->t.token != ';') explist1(ls);
  luaK_code1(fs, OP_RETURN, ls->fs->nactloc);
  fs->stacklevel = fs->nactloc;  // drops all temporaries
}

// Drops what was pushed since loop entry, including loop locals and control values, before jumping
// out. The jump waits in breaklist until leavebreak. The nils pushed afterwards are never
// executed, but keep the depth right for the code that closes the block.
static void breakstat(LexState *ls) {
  FuncState *fs = ls->fs;
  int currentlevel = fs->stacklevel;
  Breaklabel *bl = fs->bl;
  if (!bl) luaK_error(ls, "no loop to break");
  next(ls);
  luaK_adjuststack(fs, currentlevel - bl->stacklevel);
  luaK_concat(fs, &bl->breaklist, luaK_jump(fs));
  luaK_adjuststack(fs, bl->stacklevel - currentlevel);  // for the compiler's count only
}

// Returns 1 for return and break, which must be the last statement of a block; chunk stops on
// that.
static int stat(LexState *ls) {
  NestGuard guard(ls);
  int line = ls->linenumber;
  switch (ls->t.token) {
    case TK_IF: ifstat(ls, line); return 0;
    case TK_WHILE: whilestat(ls, line); return 0;
    case TK_DO:
      next(ls);
      block(ls);
      check_match(ls, TK_END, TK_DO, line);
      return 0;
    case TK_FOR: forstat(ls, line); return 0;
    case TK_REPEAT: repeatstat(ls, line); return 0;
    case TK_FUNCTION: funcstat(ls, line); return 0;
    case TK_LOCAL: localstat(ls); return 0;
    case TK_NAME:
    case '%': namestat(ls); return 0;
    case TK_RETURN: retstat(ls); return 1;
    case TK_BREAK: breakstat(ls); return 1;
    default: luaK_error(ls, "<statement> expected");
  }
}

static void parlist(LexState *ls) {
  int nparams = 0;
  int dots = 0;
  if (ls->t.token != ')') {
    do {
      switch (ls->t.token) {
        case TK_DOTS:
          next(ls);
          dots = 1;
          break;
        case TK_NAME:
          new_localvar(ls, str_checkname(ls), nparams++);
          break;
        default:
          luaK_error(ls, "<name> or `...' expected");
      }
    } while (!dots && optional(ls, ','));
  }
  code_params(ls, nparams, dots);
}

// Compiles a nested function in its own FuncState and then emits the closure in the enclosing one.
// close_func has to run first, because it makes the enclosing function current again and
// pushclosure codes there.
static void body(LexState *ls, int needself, int line) {
  FuncState new_fs;
  open_func(ls, &new_fs);
  new_fs.f->lineDefined = line;
  check(ls, '(');
  if (needself) {
    new_localvarstr(ls, "self", 0);
    adjustlocalvars(ls, 1);
  }
  parlist(ls);
  check(ls, ')');
  chunk(ls);
  check_match(ls, TK_END, TK_FUNCTION, line);
  close_func(ls);
  pushclosure(ls, &new_fs);
}

// A block ends at a token that could follow it, and the caller checks whether it is the right one.
// For the main chunk a stray "end" also stops the loop and is caught by luaY_parser.
static void chunk(LexState *ls) {
  int islast = 0;
  while (!islast && !block_follow(ls->t.token)) {
    islast = stat(ls);
    optional(ls, ';');
  }
}

// Compiles a whole source buffer as a main function without parameters and returns its prototype.
// Nothing is executed here. open_func must come before the first next, since it sets the current
// function that later steps write to.
Proto *luaY_parser(lua_State *L, const char *buff, size_t size, const char *source) {
  LexState lexstate;
  FuncState funcstate;
  luaX_setinput(L, &lexstate, buff, size, luaS_new(L, source));
  open_func(&lexstate, &funcstate);
  next(&lexstate);
  chunk(&lexstate);
  check_condition(&lexstate, (lexstate.t.token == TK_EOS), "<eof> expected");
  close_func(&lexstate);
  return funcstate.f;
}
