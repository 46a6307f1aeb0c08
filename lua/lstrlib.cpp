/*
 * String library: strlen, strsub, strlower, strupper, strchar, strrep, strbyte
 * (alias ascii), format, strfind and gsub, with the 4.0 pattern language.
 *
 * Written against the public C API only. Errors leave through lua_error, so no
 * function here keeps objects with destructors alive across a call that may
 * raise one; temporary text is built in luaL_Buffer, which lives on the stack.
 */
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <locale.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

namespace {

// Position helpers: negative positions count from the end (-1 = last char).
long relative_pos(long pos, size_t len) {
  return pos >= 0 ? pos : static_cast<long>(len) + pos + 1;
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
 * the same match. A pattern of that form is read once into a list of items,
 * kept in a small cache keyed by its text, and matched by one loop. Whether
 * the run's class takes the next character is asked at each match (classes
 * follow the locale, which a script may change); where it does, the match
 * is left to do_match. A pattern with anything else (an optional or lazy
 * item, a back reference, a balance, a malformed part, a capture closed
 * that was never opened) is never read into items, so every error is raised
 * by do_match as before.
 * ------------------------------------------------------------------------- */

enum ItemKind : unsigned char { kChar, kAny, kClass, kNotChar, kSet, kOpenCap, kCloseCap, kEnd, kEndAnchor };

struct PatternItem {
  ItemKind kind;
  unsigned char c;      // the character, class letter or excluded character
  unsigned char rep;    // 0, '*' or '+'
  unsigned char until;  // for a run: 1 when a plain character follows it
  unsigned char next;   // that character
  unsigned char cap;    // the capture a kCloseCap closes
  unsigned short set;   // a kSet: offset of its '[' in the pattern's text
  unsigned short setend;  // ... and of its ']'
};

constexpr size_t kMaxCompiled = 64;  // longest pattern text kept

struct CompiledPattern {
  size_t len = 0;         // 0: an empty slot
  bool special = false;   // holds one of kSpecials (before any zero): not plain text
  bool straight = false;  // whether the items below were read (after an anchoring '^')
  char text[kMaxCompiled + 1];
  int nitems;
  PatternItem items[kMaxCompiled + 1];
};

inline bool is_repeat(char c) { return c == '*' || c == '+' || c == '-' || c == '?'; }

// Reads the pattern in cp.text, from q on (past an anchoring '^'), into
// items; false for a pattern the single-pass matcher does not take.
bool compile_pattern(CompiledPattern &cp, const char *q) {
  const char *t = cp.text;
  int n = 0, opened = 0, stack[kMaxCaptures], depth = 0;
  for (;;) {
    PatternItem it{};
    switch (*q) {
      case '\0':
        it.kind = kEnd;
        cp.items[n++] = it;
        cp.nitems = n;
        return true;
      case '(':
        if (opened == kMaxCaptures) return false;
        it.kind = kOpenCap;
        stack[depth++] = opened++;
        cp.items[n++] = it;
        q++;
        continue;
      case ')':
        if (depth == 0) return false;
        it.kind = kCloseCap;
        it.cap = static_cast<unsigned char>(stack[--depth]);
        cp.items[n++] = it;
        q++;
        continue;
      case '$':
        if (q[1] == '\0') {
          it.kind = kEndAnchor;
          cp.items[n++] = it;
          cp.nitems = n;
          return true;
        }
        break;
      default:
        break;
    }
    const char *ep;
    switch (*q) {
      case '.':
        it.kind = kAny;
        ep = q + 1;
        break;
      case kEsc:
        if (q[1] == '\0' || q[1] == 'b' || isdigit(static_cast<unsigned char>(q[1]))) return false;
        it.kind = kClass;
        it.c = static_cast<unsigned char>(q[1]);
        ep = q + 2;
        break;
      case '[': {
        const char *r = set_end(q);
        if (!r) return false;
        ep = r + 1;
        if (q[1] == '^' && q[2] != kEsc && q + 3 == r) {
          it.kind = kNotChar;
          it.c = static_cast<unsigned char>(q[2]);
        } else {
          it.kind = kSet;
          it.set = static_cast<unsigned short>(q - t);
          it.setend = static_cast<unsigned short>(r - t);
        }
        break;
      }
      default:
        it.kind = kChar;
        it.c = static_cast<unsigned char>(*q);
        ep = q + 1;
        break;
    }
    if (*ep == '-' || *ep == '?') return false;
    if (*ep == '*' || *ep == '+') {
      it.rep = static_cast<unsigned char>(*ep);
      const char *f = ep + 1;
      while (*f == '(' || *f == ')') f++;
      if (*f == '\0' || (*f == '$' && f[1] == '\0')) {
        it.until = 0;
      } else {
        if (strchr("%[.", *f) != nullptr || is_repeat(*f) || is_repeat(f[1])) return false;
        it.until = 1;
        it.next = static_cast<unsigned char>(*f);
      }
      ep++;
    }
    cp.items[n++] = it;
    q = ep;
  }
}

// What is known of pattern p (length l): whether it is plain text, and its
// items where the single-pass matcher takes it. Null for an empty pattern
// or one too long to keep. The entry stays valid until the next call. The
// cache is the process's: what it holds depends on the text alone, and the
// interpreters all run on the program's one thread.
const CompiledPattern *pattern_entry(const char *p, size_t l) {
  static CompiledPattern cache[8];
  if (l == 0 || l > kMaxCompiled) return nullptr;
  size_t slot = (l * 31 + static_cast<unsigned char>(p[0]) * 7 + static_cast<unsigned char>(p[l - 1])) & 7;
  CompiledPattern &cp = cache[slot];
  if (cp.len != l || memcmp(cp.text, p, l) != 0) {
    memcpy(cp.text, p, l);
    cp.text[l] = '\0';
    cp.len = l;
    cp.special = strpbrk(cp.text, kSpecials) != nullptr;
    // A pattern with a zero in it ends there for the matchers; the items
    // would not: it is left to do_match.
    cp.straight = memchr(p, '\0', l) == nullptr && compile_pattern(cp, cp.text + (cp.text[0] == '^'));
  }
  return &cp;
}

inline __attribute__((always_inline)) bool item_takes(const CompiledPattern &cp, const PatternItem &it, int c) {
  switch (it.kind) {
    case kChar: return c == it.c;
    case kAny: return true;
    case kClass: return match_class(c, it.c);
    case kNotChar: return c != it.c;
    default: return match_set(c, cp.text + it.set, cp.text + it.setend);
  }
}

// The single-pass match of cp at s; sets *done to false, having decided
// nothing, where the match must be left to do_match.
const char *straight_match(MatchState *ms, const CompiledPattern &cp, const char *s, bool *done) {
  const unsigned char *r = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(ms->src_end);
  for (const PatternItem *it = cp.items;; it++) {
    switch (it->kind) {
      case kEnd:
        return reinterpret_cast<const char *>(r);
      case kEndAnchor:
        return r == end ? reinterpret_cast<const char *>(r) : nullptr;
      case kOpenCap:
        ms->capture[ms->level].init = reinterpret_cast<const char *>(r);
        ms->capture[ms->level].len = kOpen;
        ms->level++;
        continue;
      case kCloseCap:
        ms->capture[it->cap].len = reinterpret_cast<const char *>(r) - ms->capture[it->cap].init;
        continue;
      default:
        break;
    }
    if (it->rep == 0) {
      if (r >= end || !item_takes(cp, *it, *r)) return nullptr;
      r++;
      continue;
    }
    if (it->until && item_takes(cp, *it, it->next)) {
      *done = false;
      return nullptr;
    }
    const unsigned char *from = r;
    switch (it->kind) {
      case kAny:
        r = end;
        break;
      case kNotChar: {
        const void *hit = memchr(r, it->c, static_cast<size_t>(end - r));
        r = hit ? static_cast<const unsigned char *>(hit) : end;
        break;
      }
      case kClass:
        if (it->c == 'd')
          while (r < end && isdigit(*r)) r++;
        else
          while (r < end && match_class(*r, it->c)) r++;
        break;
      default:
        while (r < end && item_takes(cp, *it, *r)) r++;
        break;
    }
    if (it->rep == '+' && r == from) return nullptr;
  }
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

// Plain search for p (length lp) in s (length ls).
const char *find_plain(const char *s, size_t ls, const char *p, size_t lp) {
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  const char *last = s + (ls - lp);
  for (const char *q = s; q <= last; q++) {
    q = static_cast<const char *>(memchr(q, *p, static_cast<size_t>(last - q) + 1));
    if (!q) return nullptr;
    if (memcmp(q + 1, p + 1, lp - 1) == 0) return q;
  }
  return nullptr;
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
  const CompiledPattern *pe = pattern_entry(p, lp);
  bool anchor = (*p == '^');
  if (anchor) {
    p++;
    lp--;
  }
  luaL_arg_check(L, lua_gettop(L) >= 3 && (lua_isstring(L, 3) || lua_isfunction(L, 3)), 3,
                 "string or function expected");
  int n = 0;
  luaL_Buffer b;
  if (!anchor && lp > 0 && !(pe ? pe->special : strpbrk(p, kSpecials) != nullptr) && lua_isstring(L, 3) &&
      memchr(lua_tostring(L, 3), kEsc, lua_strlen(L, 3)) == nullptr) {
    // Text for text: the matches are the places a plain search finds, and
    // the replacement goes in as it is.
    const char *end = src + srcl;
    const char *q = n < max_s ? find_plain(src, srcl, p, lp) : nullptr;
    if (!q) {
      lua_pushvalue(L, 1);  // the subject itself, already a string
      lua_pushnumber(L, 0);
      return 2;
    }
    const char *news = lua_tostring(L, 3);
    size_t newl = lua_strlen(L, 3);
    luaL_buffinit(L, &b);
    while (q) {
      luaL_addlstring(&b, src, static_cast<size_t>(q - src));
      luaL_addlstring(&b, news, newl);
      src = q + lp;
      q = ++n < max_s ? find_plain(src, static_cast<size_t>(end - src), p, lp) : nullptr;
    }
    luaL_addlstring(&b, src, static_cast<size_t>(end - src));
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
inline bool is_flag(char c) { return c == '-' || c == '0' || c == ' ' || c == '+' || c == '#'; }

inline bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// One conversion's flags, width and precision, read once by format.
struct ItemSpec {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool other = false;  // '+', ' ' or '#': only the C library writes those
  int width = 0;
  int precision = -1;  // none
};

// Adds n copies of c to b.
void add_fill(luaL_Buffer *b, char c, size_t n) {
  if (n <= static_cast<size_t>(&b->buffer[LUAL_BUFFERSIZE] - b->p)) {
    char *p = b->p;  // a few characters: no call to memset
    for (char *e = p + n; p < e; p++) *p = c;
    b->p = p;
    return;
  }
  while (n-- > 0) luaL_putchar(b, c);
}

// Adds a piece of a formatted item: a short one that fits is copied here,
// without a call.
inline void add_piece(luaL_Buffer *b, const char *s, size_t l) {
  if (l <= 16 && l <= static_cast<size_t>(&b->buffer[LUAL_BUFFERSIZE] - b->p)) {
    char *p = b->p;
    for (size_t i = 0; i < l; i++) p[i] = s[i];
    b->p = p + l;
    return;
  }
  luaL_addlstring(b, s, l);
}

// Adds text of length len to b, padded with blanks to width on its left,
// or on its right for a left-justified item.
void add_padded(luaL_Buffer *b, const char *text, size_t len, int width, bool left) {
  size_t fill = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  if (!left) add_fill(b, ' ', fill);
  add_piece(b, text, len);
  if (left) add_fill(b, ' ', fill);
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
  char digits[32];
  switch (conversion) {
    case 'd':
    case 'i': {
      if (precision >= 0) return false;
      long long v = to_int(luaL_check_number(L, arg));
      // The sign first, then the digits of the magnitude.
      digits[0] = '-';
      char *d = v < 0 ? digits + 1 : digits;
      unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      char *e = std::to_chars(d, digits + sizeof digits, u).ptr;
      if (zero && !left) {
        // The sign, then zeros up to the width, then the digits.
        size_t need = static_cast<size_t>(e - digits);
        if (v < 0) luaL_putchar(b, '-');
        if (static_cast<size_t>(width) > need) add_fill(b, '0', static_cast<size_t>(width) - need);
        add_piece(b, d, static_cast<size_t>(e - d));
        return true;
      }
      add_padded(b, digits, static_cast<size_t>(e - digits), width, left);
      return true;
    }
    case 's': {
      if (zero) return false;
      size_t l;
      const char *s = luaL_check_lstr(L, arg, &l);
      if (precision < 0 && l >= 100) return false;  // kept whole: below
      size_t n = strnlen(s, l);
      if (precision >= 0 && n > static_cast<size_t>(precision)) n = static_cast<size_t>(precision);
      add_padded(b, s, n, width, left);
      return true;
    }
    case 'f': {
      if (precision != 0 || left || zero || width != 0) return false;
      double v = luaL_check_number(L, arg);
      if (!(v == std::floor(v) && std::fabs(v) < 1e15) || (v == 0 && std::signbit(v))) return false;
      char *e = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(v)).ptr;
      add_piece(b, digits, static_cast<size_t>(e - digits));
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
