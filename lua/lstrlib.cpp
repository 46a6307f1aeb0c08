/*
 * String library: strlen, strsub, strlower, strupper, strchar, strrep, strbyte
 * (alias ascii), format, strfind and gsub, with the 4.0 pattern language.
 *
 * Written against the public C API only. Errors leave through lua_error, so no
 * function here keeps objects with destructors alive across a call that may
 * raise one; temporary text is built in luaL_Buffer, which lives on the stack.
 */
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <ctype.h>
#include <locale.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

namespace {

// Position helpers: negative positions count from the end (-1 = last char).
long relative_pos(long pos, size_t len) {
  return pos >= 0 ? pos : static_cast<long>(len) + pos + 1;
}

// Words read and written through memcpy: any alignment, one instruction.
inline uint64_t load8(const char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

inline uint32_t load4(const char *p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

// The last word of a text of at least one byte: its last eight bytes, or
// for a shorter text its ends (two words that may overlap, or three bytes).
inline uint64_t tail_word(const char *p, size_t l) {
  if (l >= 8) return load8(p + l - 8);
  if (l >= 4) return load4(p) | static_cast<uint64_t>(load4(p + l - 4)) << 32;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return u[0] | static_cast<uint32_t>(u[l / 2]) << 8 | static_cast<uint32_t>(u[l - 1]) << 16;
}

inline void store8(char *d, uint64_t w) { memcpy(d, &w, 8); }
inline void store4(char *d, uint32_t w) { memcpy(d, &w, 4); }

// Copies l bytes from s to d, reading and writing those bytes only: a
// short text as two words that may overlap, without a call.
inline void copy_text(char *d, const char *s, size_t l) {
  if (l > 16) {
    memcpy(d, s, l);
  } else if (l >= 8) {
    uint64_t a = load8(s), z = load8(s + l - 8);
    store8(d, a);
    store8(d + l - 8, z);
  } else if (l >= 4) {
    uint32_t a = load4(s), z = load4(s + l - 4);
    store4(d, a);
    store4(d + l - 4, z);
  } else if (l > 0) {
    char a = s[0], m = s[l / 2], z = s[l - 1];
    d[0] = a;
    d[l / 2] = m;
    d[l - 1] = z;
  }
}

// Writes n copies of c at d, the same way.
inline void fill_text(char *d, char c, size_t n) {
  if (n >= 8) {
    uint64_t w = static_cast<unsigned char>(c) * 0x0101010101010101ull;
    for (size_t i = 0; i + 8 < n; i += 8) store8(d + i, w);
    store8(d + n - 8, w);
  } else if (n >= 4) {
    uint32_t w = static_cast<unsigned char>(c) * 0x01010101u;
    store4(d, w);
    store4(d + n - 4, w);
  } else if (n > 0) {
    d[0] = c;
    d[n / 2] = c;
    d[n - 1] = c;
  }
}

// Adds l bytes from s to b: a short text is copied here, without a call.
inline void add_text(luaL_Buffer *b, const char *s, size_t l) {
  if (l <= static_cast<size_t>(&b->buffer[LUAL_BUFFERSIZE] - b->p)) {
    copy_text(b->p, s, l);
    b->p += l;
    return;
  }
  luaL_addlstring(b, s, l);
}

int str_len(lua_State *L) {
  size_t l;
  luaL_check_lstr(L, 1, &l);
  lua_pushnumber(L, static_cast<double>(l));
  return 1;
}

int str_sub(lua_State *L) {
  size_t l;
  const char *s = luaL_check_lstr(L, 1, &l);
  long start = relative_pos(luaL_check_long(L, 2), l);
  long end = relative_pos(luaL_opt_long(L, 3, -1), l);
  if (start < 1) start = 1;
  if (end > static_cast<long>(l)) end = static_cast<long>(l);
  if (start <= end)
    lua_pushlstring(L, s + start - 1, static_cast<size_t>(end - start + 1));
  else
    lua_pushstring(L, "");
  return 1;
}

int map_case(lua_State *L, bool upper) {
  size_t l;
  const char *s = luaL_check_lstr(L, 1, &l);
  // The C library's own case tables, as toupper and tolower read them for
  // any character of the current locale.
  const int32_t *map = upper ? *__ctype_toupper_loc() : *__ctype_tolower_loc();
  size_t i = 0;
  while (i < l && map[static_cast<unsigned char>(s[i])] == static_cast<unsigned char>(s[i])) i++;
  if (i == l) {  // nothing changes: the result is the same string
    lua_pushvalue(L, 1);
    return 1;
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addlstring(&b, s, i);
  for (; i < l; i++) luaL_putchar(&b, map[static_cast<unsigned char>(s[i])]);
  luaL_pushresult(&b);
  return 1;
}

int str_lower(lua_State *L) { return map_case(L, false); }
int str_upper(lua_State *L) { return map_case(L, true); }

int str_rep(lua_State *L) {
  size_t l;
  const char *s = luaL_check_lstr(L, 1, &l);
  int n = luaL_check_int(L, 2);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (; n > 0; n--) luaL_addlstring(&b, s, l);  // counts down from n, never below its lowest
  luaL_pushresult(&b);
  return 1;
}

int str_byte(lua_State *L) {
  size_t l;
  const char *s = luaL_check_lstr(L, 1, &l);
  long pos = relative_pos(luaL_opt_long(L, 2, 1), l);
  luaL_arg_check(L, 0 < pos && static_cast<size_t>(pos) <= l, 2, "out of range");
  lua_pushnumber(L, static_cast<unsigned char>(s[pos - 1]));
  return 1;
}

int str_char(lua_State *L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; i++) {
    int c = luaL_check_int(L, i);
    luaL_arg_check(L, static_cast<unsigned char>(c) == c, i, "invalid value");
    luaL_putchar(&b, static_cast<unsigned char>(c));
  }
  luaL_pushresult(&b);
  return 1;
}

/* ---------------------------------------------------------------------------
 * Pattern matching.
 *
 * The pattern is a C string: matching stops at its first NUL. The subject is
 * counted (it may hold zeros). Captures record where they start and how long
 * they are; an open capture has length kOpen.
 * ------------------------------------------------------------------------- */

constexpr int kMaxCaptures = 32;
constexpr long kOpen = -1;
constexpr char kEsc = '%';
constexpr const char *kSpecials = "^$*+?.([%-";

struct MatchState {
  const char *src_init;
  const char *src_end;
  lua_State *L;
  int level;
  struct {
    const char *init;
    long len;
  } capture[kMaxCaptures];
};

int check_capture(MatchState *ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kOpen)
    lua_error(ms->L, "invalid capture index");
  return l;
}

int capture_to_close(MatchState *ms) {
  int level = ms->level;
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == kOpen) return level;
  lua_error(ms->L, "invalid pattern capture");
  return 0;  // not reached
}

// The closing ']' of the set whose '[' is at p; null when the pattern ends
// first.
inline const char *set_end(const char *p) {
  p++;
  if (*p == '^') p++;
  do {  // the first character of a set is taken literally, even ']'
    if (*p == '\0') return nullptr;
    if (*(p++) == kEsc && *p != '\0') p++;
  } while (*p != ']');
  return p;
}

// End of the single-character class starting at p.
inline __attribute__((always_inline)) const char *class_end(MatchState *ms, const char *p) {
  switch (*p) {
    case kEsc:
      if (p[1] == '\0') lua_error(ms->L, "malformed pattern (ends with `%')");
      return p + 2;
    case '[': {
      const char *e = set_end(p);
      if (!e) lua_error(ms->L, "malformed pattern (missing `]')");
      return e + 1;
    }
    default:
      return p + 1;
  }
}

// cl | 0x20 is tolower(cl) for the class letters, and a class letter is
// upper case (the complement) exactly when that bit is clear.
inline __attribute__((always_inline)) bool match_class(int c, int cl) {
  bool res;
  switch (cl | 0x20) {
    case 'a': res = isalpha(c) != 0; break;
    case 'c': res = iscntrl(c) != 0; break;
    case 'd': res = isdigit(c) != 0; break;
    case 'l': res = islower(c) != 0; break;
    case 'p': res = ispunct(c) != 0; break;
    case 's': res = isspace(c) != 0; break;
    case 'u': res = isupper(c) != 0; break;
    case 'w': res = isalnum(c) != 0; break;
    case 'x': res = isxdigit(c) != 0; break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
  }
  if ((cl & 0x20) == 0) res = !res;
  return res;
}

// p points at '[', ec at the closing ']'.
bool match_set(int c, const char *p, const char *ec) {
  bool found = true;
  if (*(p + 1) == '^') {
    found = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (match_class(c, static_cast<unsigned char>(*p))) return found;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      if (static_cast<unsigned char>(*p) <= c && c <= static_cast<unsigned char>(*(p + 2)))
        return found;
      p += 2;
    } else if (static_cast<unsigned char>(*p) == c) {
      return found;
    }
  }
  return !found;
}

// Does the subject character c match the single-character class p..ep?
inline __attribute__((always_inline)) bool single_match(int c, const char *p, const char *ep) {
  switch (*p) {
    case '.': return true;
    case kEsc: return match_class(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return match_set(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
  }
}

const char *do_match(MatchState *ms, const char *s, const char *p);

const char *match_balance(MatchState *ms, const char *s, const char *p) {
  if (*p == '\0' || *(p + 1) == '\0') lua_error(ms->L, "unbalanced pattern");
  if (s >= ms->src_end || *s != *p) return nullptr;
  char open = *p, close = *(p + 1);
  int depth = 1;
  while (++s < ms->src_end) {
    if (*s == close) {
      if (--depth == 0) return s + 1;
    } else if (*s == open) {
      depth++;
    }
  }
  return nullptr;
}

// How many characters from s on match the single-character class p..ep:
// single_match for each, with the kind of class decided once.
inline __attribute__((always_inline)) long span(const MatchState *ms, const char *s, const char *p, const char *ep) {
  const unsigned char *r = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(ms->src_end);
  switch (*p) {
    case '.':
      r = end;
      break;
    case kEsc: {
      int cl = static_cast<unsigned char>(*(p + 1));
      switch (cl) {
        case 'd': while (r < end && isdigit(*r)) r++; break;
        case 'w': while (r < end && isalnum(*r)) r++; break;
        case 'a': while (r < end && isalpha(*r)) r++; break;
        case 's': while (r < end && isspace(*r)) r++; break;
        default: while (r < end && match_class(*r, cl)) r++; break;
      }
      break;
    }
    case '[':
      if (*(p + 1) == '^' && *(p + 2) != kEsc && ep - 1 == p + 3) {
        // "[^x]": anything but one character
        const void *hit = memchr(r, *(p + 2), static_cast<size_t>(end - r));
        r = hit ? static_cast<const unsigned char *>(hit) : end;
      } else {
        while (r < end && match_set(*r, p, ep - 1)) r++;
      }
      break;
    default: {
      unsigned char ch = static_cast<unsigned char>(*p);
      while (r < end && *r == ch) r++;
      break;
    }
  }
  return static_cast<long>(r - reinterpret_cast<const unsigned char *>(s));
}

const char *greedy_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
  long i = span(ms, s, p, ep);
  // try the longest run first, then give back one character at a time
  for (; i >= 0; i--) {
    const char *res = do_match(ms, s + i, ep + 1);
    if (res) return res;
  }
  return nullptr;
}

const char *lazy_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
  for (;;) {
    const char *res = do_match(ms, s, ep + 1);
    if (res) return res;
    if (s < ms->src_end && single_match(static_cast<unsigned char>(*s), p, ep))
      s++;
    else
      return nullptr;
  }
}

const char *open_capture(MatchState *ms, const char *s, const char *p) {
  if (ms->level >= kMaxCaptures) lua_error(ms->L, "too many captures");
  int l = ms->level;
  ms->capture[l].init = s;
  ms->capture[l].len = kOpen;
  ms->level = l + 1;
  const char *res = do_match(ms, s, p);
  if (!res) ms->level--;  // undo the capture
  return res;
}

const char *close_capture(MatchState *ms, const char *s, const char *p) {
  int l = capture_to_close(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char *res = do_match(ms, s, p);
  if (!res) ms->capture[l].len = kOpen;  // undo the close
  return res;
}

const char *match_backref(MatchState *ms, const char *s, int l) {
  l = check_capture(ms, l);
  size_t len = static_cast<size_t>(ms->capture[l].len);
  if (static_cast<size_t>(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0)
    return s + len;
  return nullptr;
}

const char *do_match(MatchState *ms, const char *s, const char *p) {
  for (;;) {
    switch (*p) {
      case '(':
        return open_capture(ms, s, p + 1);
      case ')':
        return close_capture(ms, s, p + 1);
      case '\0':
        return s;  // end of pattern
      case kEsc:
        if (isdigit(static_cast<unsigned char>(*(p + 1)))) {
          s = match_backref(ms, s, static_cast<unsigned char>(*(p + 1)));
          if (!s) return nullptr;
          p += 2;
          continue;
        }
        if (*(p + 1) == 'b') {
          s = match_balance(ms, s, p + 2);
          if (!s) return nullptr;
          p += 4;
          continue;
        }
        break;  // any other escape is a single-character class
      case '$':
        if (*(p + 1) == '\0') return (s == ms->src_end) ? s : nullptr;
        break;  // '$' elsewhere is an ordinary character
      default:
        break;
    }
    const char *ep = class_end(ms, p);
    bool m = s < ms->src_end && single_match(static_cast<unsigned char>(*s), p, ep);
    switch (*ep) {
      case '?': {
        if (m) {
          const char *res = do_match(ms, s + 1, ep + 1);
          if (res) return res;
        }
        p = ep + 1;
        continue;
      }
      case '*':
        return greedy_expand(ms, s, p, ep);
      case '+':
        return m ? greedy_expand(ms, s + 1, p, ep) : nullptr;
      case '-':
        return lazy_expand(ms, s, p, ep);
      default:
        if (!m) return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

/* ---------------------------------------------------------------------------
 * The single-pass matcher.
 *
 * Most patterns a plug-in uses per record never backtrack: plain characters
 * and classes, alone or repeated with '*' or '+', where a repeated item is
 * followed (past any capture marks) by a plain character it does not take,
 * or by the pattern's end. Such a run ends where the class stops matching,
 * since any shorter run would leave a character of the class where the
 * plain character must stand; do_match, trying the longest run first, finds
 * the same match. A pattern of that form is read once into a list of
 * operations, kept in a small cache keyed by its text, and matched by one
 * loop. Whether a run's class takes the next character is known when the
 * pattern is read for a plain character, an excluded one and a set without
 * classes; for a class it is asked at each match (classes follow the
 * locale, which a script may change), and where the class takes it the
 * match is left to do_match. A pattern with anything else (an optional or
 * lazy item, a back reference, a balance, a malformed part, a capture
 * closed that was never opened) is never read into operations, so every
 * error is raised by do_match as before.
 * ------------------------------------------------------------------------- */

// One item of a single-pass pattern. The single-character kinds and their
// runs are in the same order, a run's code being its kind's plus kRun.
enum OpCode : unsigned char {
  kOpEnd,
  kOpEndAnchor,
  kOpOpen,
  kOpClose,
  kOpChar,     // c
  kOpAny,      // .
  kOpDigit,    // %d, or %D with neg
  kOpClass,    // a class the C library's table answers: mask, neg
  kOpOther,    // %z and %Z: match_class with the letter c
  kOpNotChar,  // [^c]
  kOpSet,      // any other set: the text from set to setend
  kOpRunChar,
  kOpRunAny,
  kOpRunDigit,
  kOpRunClass,
  kOpRunOther,
  kOpRunNotChar,
  kOpRunSet,
};
constexpr int kRun = kOpRunChar - kOpChar;

struct PatternOp {
  OpCode code;
  unsigned char c;     // the character, excluded character or class letter; kOpClose: the capture
  bool neg;            // kOpDigit, kOpClass: the complement
  unsigned char min;   // a run: 0 for '*', 1 for '+'
  bool ask;            // a run: whether the class takes `next` is asked at each match
  unsigned char next;  // the plain character after the run
  unsigned short mask;          // kOpClass
  unsigned short set, setend;   // kOpSet: offsets of its '[' and ']' in the text
};

constexpr size_t kMaxCompiled = 64;  // longest pattern text kept

struct CompiledPattern {
  size_t len;      // 0: an empty slot
  bool special;    // holds one of kSpecials (before any zero): not plain text
  bool straight;   // whether the operations below were read (after an anchoring '^')
  bool classes;    // whether they ask the C library's class table
  char text[kMaxCompiled + 1];  // the text and a zero
  PatternOp ops[kMaxCompiled + 1];
};

inline bool is_repeat(char c) { return c == '*' || c == '+' || c == '-' || c == '?'; }

// The bit of the C library's class table that isalpha, iscntrl, islower,
// ispunct, isspace, isupper, isalnum and isxdigit test; 0 for the other
// letters.
unsigned short class_mask(int lower) {
  switch (lower) {
    case 'a': return _ISalpha;
    case 'c': return _IScntrl;
    case 'l': return _ISlower;
    case 'p': return _ISpunct;
    case 's': return _ISspace;
    case 'u': return _ISupper;
    case 'w': return _ISalnum;
    case 'x': return _ISxdigit;
    default: return 0;
  }
}

// Whether match_class takes cl as a class letter rather than a character.
inline bool is_class_letter(int cl) {
  int lower = cl | 0x20;
  return lower == 'd' || lower == 'z' || class_mask(lower) != 0;
}

// The operation of the escape "%l": a class, or the character l itself.
void set_escape(PatternOp &op, unsigned char l) {
  int lower = l | 0x20;
  op.neg = (l & 0x20) == 0;
  op.c = l;
  if (lower == 'd') {
    op.code = kOpDigit;
  } else if (lower == 'z') {
    op.code = kOpOther;
  } else if ((op.mask = class_mask(lower)) != 0) {
    op.code = kOpClass;
  } else {
    op.code = kOpChar;
    op.neg = false;
  }
}

// Does the single-character operation op (or a run of it) take c? tab is
// the C library's class table where op is a class.
inline __attribute__((always_inline)) bool op_takes(const CompiledPattern &cp, const PatternOp &op,
                                                    const unsigned short *tab, int c) {
  switch (op.code) {
    case kOpChar:
    case kOpRunChar: return c == op.c;
    case kOpAny:
    case kOpRunAny: return true;
    case kOpDigit:
    case kOpRunDigit: return (isdigit(c) != 0) != op.neg;
    case kOpClass:
    case kOpRunClass: return ((tab[c] & op.mask) != 0) != op.neg;
    case kOpOther:
    case kOpRunOther: return match_class(c, op.c);
    case kOpNotChar:
    case kOpRunNotChar: return c != op.c;
    default: return match_set(c, cp.text + op.set, cp.text + op.setend);
  }
}

// Reads the pattern in cp.text, from q on (past an anchoring '^'), into
// operations; false for a pattern the single-pass matcher does not take.
bool compile_pattern(CompiledPattern &cp, const char *q) {
  const char *t = cp.text;
  int n = 0, opened = 0, stack[kMaxCaptures], depth = 0;
  cp.classes = false;
  for (;;) {
    PatternOp op{};
    switch (*q) {
      case '\0':
        op.code = kOpEnd;
        cp.ops[n] = op;
        return true;
      case '(':
        if (opened == kMaxCaptures) return false;
        op.code = kOpOpen;
        stack[depth++] = opened++;
        cp.ops[n++] = op;
        q++;
        continue;
      case ')':
        if (depth == 0) return false;
        op.code = kOpClose;
        op.c = static_cast<unsigned char>(stack[--depth]);
        cp.ops[n++] = op;
        q++;
        continue;
      case '$':
        if (q[1] == '\0') {
          op.code = kOpEndAnchor;
          cp.ops[n] = op;
          return true;
        }
        break;
      default:
        break;
    }
    const char *ep;
    switch (*q) {
      case '.':
        op.code = kOpAny;
        ep = q + 1;
        break;
      case kEsc:
        if (q[1] == '\0' || q[1] == 'b' || isdigit(static_cast<unsigned char>(q[1]))) return false;
        set_escape(op, static_cast<unsigned char>(q[1]));
        ep = q + 2;
        break;
      case '[': {
        const char *r = set_end(q);
        if (!r) return false;
        ep = r + 1;
        if (q[1] == '^' && q[2] != kEsc && q + 3 == r) {
          op.code = kOpNotChar;
          op.c = static_cast<unsigned char>(q[2]);
        } else {
          op.code = kOpSet;
          op.set = static_cast<unsigned short>(q - t);
          op.setend = static_cast<unsigned short>(r - t);
        }
        break;
      }
      default:
        op.code = kOpChar;
        op.c = static_cast<unsigned char>(*q);
        ep = q + 1;
        break;
    }
    if (op.code == kOpClass) cp.classes = true;
    if (*ep == '-' || *ep == '?') return false;
    if (*ep == '*' || *ep == '+') {
      op.code = static_cast<OpCode>(op.code + kRun);
      op.min = *ep == '+';
      const char *f = ep + 1;
      while (*f == '(' || *f == ')') f++;
      if (*f != '\0' && !(*f == '$' && f[1] == '\0')) {
        // The plain character that must stand where the run ends.
        const char *after;
        if (*f == kEsc) {
          unsigned char l = static_cast<unsigned char>(f[1]);
          if (l == '\0' || l == 'b' || isdigit(l) || is_class_letter(l)) return false;
          op.next = l;
          after = f + 2;
        } else {
          if (*f == '[' || *f == '.' || is_repeat(*f)) return false;
          op.next = static_cast<unsigned char>(*f);
          after = f + 1;
        }
        if (is_repeat(*after)) return false;
        switch (op.code) {
          case kOpRunChar:
          case kOpRunAny:
          case kOpRunNotChar:
          case kOpRunDigit:  // the digits are the same in every locale
            if (op_takes(cp, op, nullptr, op.next)) return false;
            break;
          case kOpRunSet:
            if (memchr(t + op.set, kEsc, static_cast<size_t>(op.setend - op.set)) != nullptr)
              op.ask = true;  // a class in the set
            else if (op_takes(cp, op, nullptr, op.next))
              return false;
            break;
          default:
            op.ask = true;
            break;
        }
      }
      ep++;
    }
    cp.ops[n++] = op;
    q = ep;
  }
}

// Picks the pair of cache slots of a text: its length and its first and
// last words, enough to tell apart the few patterns a plug-in uses.
inline size_t text_hash(const char *p, size_t l) {
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t first = l >= 8 ? load8(p) : 0;
  uint64_t h = ((first * k) ^ tail_word(p, l) ^ l) * k;
  return static_cast<size_t>(h >> 40);
}

// Texts a and b, both of length l, are the same: neither is read past l.
inline bool same_text(const char *a, const char *b, size_t l) {
  for (size_t i = 0; i + 8 < l; i += 8)
    if (load8(a + i) != load8(b + i)) return false;
  return tail_word(a, l) == tail_word(b, l);
}

// Patterns kept: two for each hash, the one used last and the other.
constexpr size_t kPatternSets = 16;
CompiledPattern g_patterns[kPatternSets][2];
unsigned char g_recent[kPatternSets];

// The other slot of p's pair: p itself, or p read into it in place of the
// pattern used less recently.
__attribute__((noinline)) const CompiledPattern *pattern_miss(const char *p, size_t l, size_t set) {
  unsigned char other = g_recent[set] ^ 1;
  g_recent[set] = other;
  CompiledPattern &cp = g_patterns[set][other];
  if (cp.len == l && same_text(p, cp.text, l)) return &cp;
  memcpy(cp.text, p, l);
  cp.text[l] = '\0';
  cp.len = l;
  cp.special = strpbrk(cp.text, kSpecials) != nullptr;
  // A pattern with a zero in it ends there for the matchers; the operations
  // would not: it is left to do_match.
  cp.straight = memchr(p, '\0', l) == nullptr && compile_pattern(cp, cp.text + (cp.text[0] == '^'));
  return &cp;
}

// What is known of pattern p (length l): whether it is plain text, and its
// operations where the single-pass matcher takes it. Null for an empty
// pattern or one too long to keep. The entry stays valid until the next
// call. The cache is the process's: what it holds depends on the text
// alone, and the interpreters all run on the program's one thread.
inline __attribute__((always_inline)) const CompiledPattern *pattern_entry(const char *p, size_t l) {
  if (l == 0 || l > kMaxCompiled) return nullptr;
  size_t set = text_hash(p, l) & (kPatternSets - 1);
  const CompiledPattern &cp = g_patterns[set][g_recent[set]];
  if (cp.len == l && same_text(p, cp.text, l)) return &cp;
  return pattern_miss(p, l, set);
}

// The single-pass match of cp at s, with the capture level 0; sets *done to
// false, having decided nothing, where the match must be left to do_match.
// The subject ends at ms->src_end with the zero every Lua string has after
// its text, which stops a run of a class that does not take it. Each
// operation jumps to the next one's code through a table, as the
// interpreter's instructions do.
const char *straight_match(MatchState *ms, const CompiledPattern &cp, const char *s, bool *done) {
  static const void *const dispatch[] = {
      &&L_END,      &&L_END_ANCHOR, &&L_OPEN,      &&L_CLOSE,     &&L_CHAR,          &&L_ANY,
      &&L_DIGIT,    &&L_CLASS,      &&L_ONE,       &&L_ONE,       &&L_ONE,           &&L_RUN_CHAR,
      &&L_RUN_ANY,  &&L_RUN_DIGIT,  &&L_RUN_CLASS, &&L_RUN_OTHER, &&L_RUN_NOT_CHAR,  &&L_RUN_OTHER};
  static_assert(sizeof dispatch / sizeof dispatch[0] == kOpRunSet + 1, "the table lists every operation");
  const unsigned char *r = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *const end = reinterpret_cast<const unsigned char *>(ms->src_end);
  const unsigned short *const tab = cp.classes ? *__ctype_b_loc() : nullptr;
  auto *const capture = ms->capture;
  const unsigned char *from;
  size_t level = 0;
  const PatternOp *op = cp.ops;
#define NEXT_OP() goto *dispatch[(++op)->code]
  goto *dispatch[op->code];
L_END:
  ms->level = static_cast<int>(level);
  return reinterpret_cast<const char *>(r);
L_END_ANCHOR:
  ms->level = static_cast<int>(level);
  return r == end ? reinterpret_cast<const char *>(r) : nullptr;
L_OPEN:
  capture[level].init = reinterpret_cast<const char *>(r);
  capture[level].len = kOpen;
  level++;
  NEXT_OP();
L_CLOSE:
  capture[op->c].len = reinterpret_cast<const char *>(r) - capture[op->c].init;
  NEXT_OP();
L_CHAR:
  if (r == end || *r != op->c) return nullptr;
  r++;
  NEXT_OP();
L_ANY:
  if (r == end) return nullptr;
  r++;
  NEXT_OP();
L_DIGIT:
  if (r == end || (isdigit(*r) != 0) == op->neg) return nullptr;
  r++;
  NEXT_OP();
L_CLASS:
  if (r == end || ((tab[*r] & op->mask) != 0) == op->neg) return nullptr;
  r++;
  NEXT_OP();
L_ONE:
  if (r == end || !op_takes(cp, *op, tab, *r)) return nullptr;
  r++;
  NEXT_OP();
L_RUN_CHAR:
  from = r;
  while (r < end && *r == op->c) r++;
  goto L_RUN_END;
L_RUN_ANY:
  from = r;
  r = end;
  goto L_RUN_END;
L_RUN_DIGIT:
  from = r;
  if (op->neg)
    while (r < end && !isdigit(*r)) r++;
  else
    while (isdigit(*r)) r++;  // stops at the zero after the text
  goto L_RUN_END;
L_RUN_CLASS: {
  // A class follows the locale: whether it takes the character after the
  // run is asked here.
  if (op->ask && op_takes(cp, *op, tab, op->next)) goto L_UNDECIDED;
  from = r;
  const unsigned short mask = op->mask;
  if (op->neg)
    while (r < end && (tab[*r] & mask) == 0) r++;
  else if ((tab[0] & mask) == 0)
    while (tab[*r] & mask) r++;  // stops at the zero after the text
  else
    while (r < end && (tab[*r] & mask) != 0) r++;
  goto L_RUN_END;
}
L_RUN_NOT_CHAR: {
  from = r;
  const void *hit = memchr(r, op->c, static_cast<size_t>(end - r));
  r = hit ? static_cast<const unsigned char *>(hit) : end;
  goto L_RUN_END;
}
L_RUN_OTHER:
  if (op->ask && op_takes(cp, *op, tab, op->next)) goto L_UNDECIDED;
  from = r;
  while (r < end && op_takes(cp, *op, tab, *r)) r++;
L_RUN_END:
  if (r - from < op->min) return nullptr;
  NEXT_OP();
L_UNDECIDED:
  *done = false;
  return nullptr;
#undef NEXT_OP
}

// One match attempt of pattern p at s, with the capture level 0: in a
// single pass where cp (p's items, or null) allows, else with backtracking.
const char *match_at(MatchState *ms, const CompiledPattern *cp, const char *s, const char *p) {
  if (cp) {
    bool done = true;
    const char *e = straight_match(ms, *cp, s, &done);
    if (done) return e;
    ms->level = 0;
  }
  return do_match(ms, s, p);
}

void push_capture(MatchState *ms, int i) {
  long l = ms->capture[i].len;
  if (l == kOpen) lua_error(ms->L, "unfinished capture");
  lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int push_captures(MatchState *ms) {
  luaL_checkstack(ms->L, ms->level, "too many captures");
  for (int i = 0; i < ms->level; i++) push_capture(ms, i);
  return ms->level;
}

// Searches s (length ls) for p, of 2 to ls bytes.
const char *find_text(const char *s, size_t ls, const char *p, size_t lp) {
  const char *last = s + (ls - lp);
  for (const char *q = s; q <= last; q++) {
    q = static_cast<const char *>(memchr(q, *p, static_cast<size_t>(last - q) + 1));
    if (!q) return nullptr;
    if (memcmp(q + 1, p + 1, lp - 1) == 0) return q;
  }
  return nullptr;
}

// Plain search for p (length lp) in s (length ls).
inline const char *find_plain(const char *s, size_t ls, const char *p, size_t lp) {
  if (lp == 1) return static_cast<const char *>(memchr(s, *p, ls));
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  return find_text(s, ls, p, lp);
}

int str_find(lua_State *L) {
  size_t ls, lp;
  const char *s = luaL_check_lstr(L, 1, &ls);
  const char *p = luaL_check_lstr(L, 2, &lp);
  long init = relative_pos(luaL_opt_long(L, 3, 1), ls) - 1;
  luaL_arg_check(L, 0 <= init && static_cast<size_t>(init) <= ls, 3, "out of range");
  // A fourth argument, whatever its value, asks for a plain search.
  bool plain = lua_gettop(L) > 3;
  const CompiledPattern *pe = nullptr;
  if (!plain) {
    pe = pattern_entry(p, lp);
    plain = pe ? !pe->special : strpbrk(p, kSpecials) == nullptr;
  }
  if (plain) {
    const char *s2 = find_plain(s + init, ls - static_cast<size_t>(init), p, lp);
    if (s2) {
      lua_pushnumber(L, static_cast<double>(s2 - s + 1));
      lua_pushnumber(L, static_cast<double>(s2 - s + static_cast<long>(lp)));
      return 2;
    }
  } else {
    MatchState ms;
    bool anchor = (*p == '^');
    if (anchor) p++;
    const CompiledPattern *cp = pe && pe->straight ? pe : nullptr;
    const char *s1 = s + init;
    ms.L = L;
    ms.src_init = s;
    ms.src_end = s + ls;
    do {
      ms.level = 0;
      const char *e = match_at(&ms, cp, s1, p);
      if (e) {
        lua_pushnumber(L, static_cast<double>(s1 - s + 1));
        lua_pushnumber(L, static_cast<double>(e - s));
        return push_captures(&ms) + 2;
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

// Appends the replacement for one match of gsub.
void add_replacement(MatchState *ms, luaL_Buffer *b) {
  lua_State *L = ms->L;
  if (lua_isstring(L, 3)) {
    const char *news = lua_tostring(L, 3);
    size_t l = lua_strlen(L, 3);
    for (size_t i = 0; i < l; i++) {
      if (news[i] != kEsc) {
        luaL_putchar(b, news[i]);
      } else {
        i++;  // the character after '%' (the string's terminating zero at the very end)
        if (!isdigit(static_cast<unsigned char>(news[i]))) {
          luaL_putchar(b, news[i]);
        } else {
          int level = check_capture(ms, static_cast<unsigned char>(news[i]));
          push_capture(ms, level);
          luaL_addvalue(b);
        }
      }
    }
  } else {
    lua_pushvalue(L, 3);
    int n = push_captures(ms);
    lua_rawcall(L, n, 1);
    if (lua_isstring(L, -1))
      luaL_addvalue(b);  // the result replaces the match
    else
      lua_pop(L, 1);  // anything else deletes it
  }
}

int str_gsub(lua_State *L) {
  size_t srcl;
  const char *src = luaL_check_lstr(L, 1, &srcl);
  const char *p = luaL_check_string(L, 2);
  int max_s = luaL_opt_int(L, 4, static_cast<double>(srcl) + 1);
  size_t lp = strlen(p);
  // One plain character needs no entry in the pattern cache.
  bool one_char = lp == 1 && strchr(kSpecials, *p) == nullptr;
  const CompiledPattern *pe = one_char ? nullptr : pattern_entry(p, lp);
  bool anchor = (*p == '^');
  if (anchor) {
    p++;
    lp--;
  }
  luaL_arg_check(L, lua_gettop(L) >= 3 && (lua_isstring(L, 3) || lua_isfunction(L, 3)), 3,
                 "string or function expected");
  int n = 0;
  luaL_Buffer b;
  size_t newl;
  const char *news;
  if (!anchor && lp > 0 && (one_char || !(pe ? pe->special : strpbrk(p, kSpecials) != nullptr)) &&
      lua_isstring(L, 3) && (news = luaL_check_lstr(L, 3, &newl), memchr(news, kEsc, newl) == nullptr)) {
    // Text for text: the matches are the places a plain search finds, and
    // the replacement goes in as it is.
    const char *end = src + srcl;
    const char *q = n < max_s ? find_plain(src, srcl, p, lp) : nullptr;
    if (!q) {
      lua_pushvalue(L, 1);  // the subject itself, already a string
      lua_pushnumber(L, 0);
      return 2;
    }
    luaL_buffinit(L, &b);
    while (q) {
      add_text(&b, src, static_cast<size_t>(q - src));
      add_text(&b, news, newl);
      src = q + lp;
      q = ++n < max_s ? find_plain(src, static_cast<size_t>(end - src), p, lp) : nullptr;
    }
    add_text(&b, src, static_cast<size_t>(end - src));
    luaL_pushresult(&b);
    lua_pushnumber(L, n);
    return 2;
  }
  MatchState ms;
  ms.L = L;
  ms.src_init = src;
  ms.src_end = src + srcl;
  // A function as the replacement runs script code between matches, which
  // may read other patterns into the cache: it keeps to do_match.
  const CompiledPattern *cp = pe && pe->straight && lua_isstring(L, 3) ? pe : nullptr;
  luaL_buffinit(L, &b);
  while (n < max_s) {
    ms.level = 0;
    const char *e = match_at(&ms, cp, src, p);
    if (e) {
      n++;
      add_replacement(&ms, &b);
    }
    if (e && e > src)
      src = e;
    else if (src < ms.src_end)
      luaL_putchar(&b, *src++);
    else
      break;
    if (anchor) break;
  }
  luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
  luaL_pushresult(&b);
  lua_pushnumber(L, n);
  return 2;
}

/* ---------------------------------------------------------------------------
 * format
 * ------------------------------------------------------------------------- */

constexpr size_t kMaxItem = 512;   // room for the widest conversion (%99.99f of 1e308)
constexpr size_t kMaxFormat = 20;  // longest single conversion specification

// Double to int as the 32-bit x86 conversion does: out of range gives INT_MIN.
int to_int(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int>(d);
}

// Double to unsigned int through a 64-bit integer, so -1 gives 0xffffffff.
unsigned int to_uint(double d) {
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<unsigned int>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

// Numbers are formatted as in the C locale whatever locale the host set
// (a GUI takes LC_NUMERIC from the environment): plug-ins write files whose
// layout must not change with the user's language settings.
int format_number(char *buff, size_t size, const char *form, double d) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  locale_t old = c_locale ? uselocale(c_locale) : static_cast<locale_t>(0);
  int n = snprintf(buff, size, form, d);
  if (c_locale) uselocale(old);
  return n;
}

// One of the flags of a conversion: - + blank # 0.
inline bool is_flag(char c) {
  // Each flag is between ' ' and '0': one bit of a mask for each.
  constexpr uint32_t flags = 1u << (' ' - ' ') | 1u << ('#' - ' ') | 1u << ('+' - ' ') | 1u << ('-' - ' ') |
                             1u << ('0' - ' ');
  unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>(' ');
  return d < 32 && ((flags >> d) & 1) != 0;
}

inline bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// One conversion's flags, width and precision, read once by format.
struct ItemSpec {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool other = false;  // '+', ' ' or '#': only the C library writes those
  int width = 0;
  int precision = -1;  // none
};

// The digits of v, written so that they end at end; returns their start.
template <class Unsigned>
inline char *put_digits(char *end, Unsigned v) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (v >= 100) {
    Unsigned q = v / 100;
    unsigned r = static_cast<unsigned>(v - q * 100);
    end -= 2;
    memcpy(end, pairs + 2 * r, 2);
    v = q;
  }
  if (v >= 10) {
    end -= 2;
    memcpy(end, pairs + 2 * v, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

// The longest item add_direct writes: a width or a precision of 99, or the
// digits of a number.
constexpr size_t kMaxDirect = 128;

// An item as add_direct lays it out: a sign, fill characters, the text,
// then blanks.
struct ItemLayout {
  size_t sign;     // 1: a '-' before the fill
  char fill;       // ' ' or '0'
  size_t lead;     // fill characters before the text
  const char *text;
  size_t len;
  size_t trail;    // blanks after it
};

void put_layout(char *d, const ItemLayout &it) {
  if (it.sign) *d = '-';
  d += it.sign;
  fill_text(d, it.fill, it.lead);
  d += it.lead;
  copy_text(d, it.text, it.len);
  fill_text(d + it.len, ' ', it.trail);
}

// An item that does not fit in b's storage with room to spare: from a copy,
// added as luaL_addlstring adds any text (filling the storage up before it
// is emptied), as the pieces of the item always were.
__attribute__((noinline)) void add_layout_slow(luaL_Buffer *b, const ItemLayout &it, size_t total) {
  if (total <= static_cast<size_t>(&b->buffer[LUAL_BUFFERSIZE] - b->p)) {
    put_layout(b->p, it);
    b->p += total;
    return;
  }
  char local[kMaxDirect];
  put_layout(local, it);
  luaL_addlstring(b, local, total);
}

// Writes n copies of c at d eight at a time: up to seven more may follow.
inline void fill_over(char *d, char c, size_t n) {
  uint64_t w = static_cast<unsigned char>(c) * 0x0101010101010101ull;
  for (size_t i = 0; i < n; i += 8) store8(d + i, w);
}

// Adds an item to b, straight into its storage where it fits there with
// room to spare: the fills are written a word at a time, the words past
// their end overwritten by what follows or left past the item.
inline __attribute__((always_inline)) void add_layout(luaL_Buffer *b, const ItemLayout &it) {
  size_t total = it.sign + it.lead + it.len + it.trail;
  if (total + 8 > static_cast<size_t>(&b->buffer[LUAL_BUFFERSIZE] - b->p)) {
    add_layout_slow(b, it, total);
    return;
  }
  char *d = b->p;
  *d = '-';  // overwritten where there is no sign
  d += it.sign;
  fill_over(d, it.fill, it.lead);
  d += it.lead;
  copy_text(d, it.text, it.len);
  d += it.len;
  fill_over(d, ' ', it.trail);
  b->p = d + it.trail;
}

// The layout of text of length len padded with blanks to width on its
// left, or on its right for a left-justified item.
inline ItemLayout padded(const char *text, size_t len, int width, bool left) {
  size_t fill = static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  return ItemLayout{0, ' ', left ? 0 : fill, text, len, left ? fill : 0};
}

// The conversions plug-ins write for every record, done here rather than
// by snprintf: %d and %i without precision or sign flags, %s with no flag
// but '-', and %.0f of a whole number. Each adds exactly what snprintf
// gives for the same specification; any other item is left to snprintf,
// and the function then returns false having added nothing.
bool add_direct(lua_State *L, luaL_Buffer *b, char conversion, const ItemSpec &spec, int arg) {
  if (spec.other) return false;
  const bool left = spec.left, zero = spec.zero;
  const int width = spec.width, precision = spec.precision;
  char digits[24];
  char *const end = digits + sizeof digits;
  switch (conversion) {
    case 'd':
    case 'i': {
      if (precision >= 0) return false;
      int v = to_int(luaL_check_number(L, arg));
      // The digits of the magnitude, the sign before them.
      char *d = put_digits(end, v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v));
      size_t len = static_cast<size_t>(end - d);
      if (zero && !left) {
        // The sign, then zeros up to the width, then the digits.
        size_t sign = v < 0;
        size_t need = sign + len;
        size_t lead = static_cast<size_t>(width) > need ? static_cast<size_t>(width) - need : 0;
        add_layout(b, ItemLayout{sign, '0', lead, d, len, 0});
        return true;
      }
      if (v < 0) *--d = '-';
      add_layout(b, padded(d, static_cast<size_t>(end - d), width, left));
      return true;
    }
    case 's': {
      if (zero) return false;
      size_t l;
      const char *s = luaL_check_lstr(L, arg, &l);
      if (precision < 0 && l >= 100) return false;  // kept whole: below
      size_t n = strnlen(s, l);
      if (precision >= 0 && n > static_cast<size_t>(precision)) n = static_cast<size_t>(precision);
      add_layout(b, padded(s, n, width, left));
      return true;
    }
    case 'f': {
      if (precision != 0 || left || zero || width != 0) return false;
      double v = luaL_check_number(L, arg);
      if (!(v == std::floor(v) && std::fabs(v) < 1e15) || (v == 0 && std::signbit(v))) return false;
      double m = std::fabs(v);
      char *d = m < 4294967296.0 ? put_digits(end, static_cast<uint32_t>(m)) : put_digits(end, static_cast<uint64_t>(m));
      if (v < 0) *--d = '-';
      add_layout(b, ItemLayout{0, ' ', 0, d, static_cast<size_t>(end - d), 0});
      return true;
    }
    default:
      return false;
  }
}

void add_quoted(lua_State *L, luaL_Buffer *b, int arg) {
  size_t l;
  const char *s = luaL_check_lstr(L, arg, &l);
  luaL_putchar(b, '"');
  while (l--) {
    switch (*s) {
      case '"':
      case '\\':
      case '\n':
        luaL_putchar(b, '\\');
        luaL_putchar(b, *s);
        break;
      case '\0':
        luaL_addlstring(b, "\\000", 4);
        break;
      default:
        luaL_putchar(b, *s);
    }
    s++;
  }
  luaL_putchar(b, '"');
}

int str_format(lua_State *L) {
  int arg = 1;
  const char *strfrmt = luaL_check_string(L, arg);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (*strfrmt) {
    if (*strfrmt != '%') {
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    if (*++strfrmt == '%') {
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    // positional argument: "%n$" with one digit
    if (is_digit(*strfrmt) && *(strfrmt + 1) == '$') {
      arg = *strfrmt - '0';
      strfrmt += 2;
    }
    arg++;
    const char *start = strfrmt;
    ItemSpec spec;
    for (; is_flag(*strfrmt); strfrmt++) {
      if (*strfrmt == '-')
        spec.left = true;
      else if (*strfrmt == '0')
        spec.zero = true;
      else
        spec.other = true;
    }
    for (int k = 0; k < 2 && is_digit(*strfrmt); k++) spec.width = spec.width * 10 + (*strfrmt++ - '0');  // two digits at most
    bool has_precision = false;
    if (*strfrmt == '.') {
      has_precision = true;
      strfrmt++;
      spec.precision = 0;
      for (int k = 0; k < 2 && is_digit(*strfrmt); k++) spec.precision = spec.precision * 10 + (*strfrmt++ - '0');
    }
    if (is_digit(*strfrmt)) lua_error(L, "invalid format (width or precision too long)");
    size_t speclen = static_cast<size_t>(strfrmt - start) + 1;  // including the conversion
    if (speclen + 1 > kMaxFormat) lua_error(L, "invalid format (too long)");
    if (add_direct(L, &b, *strfrmt, spec, arg)) {
      strfrmt++;
      continue;
    }
    char form[kMaxFormat + 1];
    form[0] = '%';
    memcpy(form + 1, start, speclen);
    form[speclen + 1] = '\0';
    char buff[kMaxItem];
    buff[0] = '\0';
    switch (*strfrmt++) {
      case 'c':
      case 'd':
      case 'i':
        snprintf(buff, sizeof buff, form, to_int(luaL_check_number(L, arg)));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        snprintf(buff, sizeof buff, form, to_uint(luaL_check_number(L, arg)));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        format_number(buff, sizeof buff, form, luaL_check_number(L, arg));
        break;
      case 'q':
        add_quoted(L, &b, arg);
        continue;
      case 's': {
        size_t l;
        const char *s = luaL_check_lstr(L, arg, &l);
        if (!has_precision && l >= 100) {
          // too long to format; keep the whole string as it is
          lua_pushvalue(L, arg);
          luaL_addvalue(&b);
          continue;
        }
        snprintf(buff, sizeof buff, form, s);
        break;
      }
      default:
        lua_error(L, "invalid option in `format'");
    }
    luaL_addlstring(&b, buff, strlen(buff));
  }
  luaL_pushresult(&b);
  return 1;
}

const luaL_reg strlib[] = {
    {"strlen", str_len},     {"strsub", str_sub},   {"strlower", str_lower},
    {"strupper", str_upper}, {"strchar", str_char}, {"strrep", str_rep},
    {"ascii", str_byte},     {"strbyte", str_byte}, {"format", str_format},
    {"strfind", str_find},   {"gsub", str_gsub},
};

}  // namespace

void lua_strlibopen(lua_State *L) { luaL_openl(L, strlib); }
