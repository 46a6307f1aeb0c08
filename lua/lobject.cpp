// Value helpers: number conversion, chunk ids, equality, error formatting.
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cmath>

#include "lua/lobject.h"

const TObject luaO_nilobject = {LUA_TNIL, {nullptr}};

const char *const luaO_typenames[] = {"userdata", "nil", "number", "string", "table", "function"};

// Decimal only and independent of the locale: optional blanks, sign, digits
// with an optional fraction and exponent, optional trailing blanks.
static __attribute__((noinline)) int str2d_general(const char *s, Number *result) {
  const char *p = s;
  // A text that starts with a digit has no blanks to skip (the usual case:
  // numbers read from files and records)
  if ((unsigned)(*p - '0') > 9) while (isspace((unsigned char)*p)) p++;
  bool neg = false;
  if (*p == '+' || *p == '-') {
    neg = (*p == '-');
    p++;
  }
  const char *numstart = p;
  int digits = 0;
  uint64_t whole = 0;  // the digits before any point, while they are few
  while (*p >= '0' && *p <= '9') {
    if (digits < 15) whole = whole * 10 + (uint64_t)(*p - '0');
    p++;
    digits++;
  }
  if (digits > 0 && digits <= 15 && *p != '.' && *p != 'e' && *p != 'E') {
    // a whole number below 10^15 is exactly a double: no conversion needed
    const char *q = p;
    if (*q != '\0') {
      while (isspace((unsigned char)*q)) q++;
      if (*q != '\0') return 0;
    }
    double v = (double)whole;
    *result = neg ? -v : v;
    return 1;
  }
  if (*p == '.') {
    p++;
    while (isdigit((unsigned char)*p)) { p++; digits++; }
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    if (*q == '+' || *q == '-') q++;
    if (isdigit((unsigned char)*q)) {
      while (isdigit((unsigned char)*q)) q++;
      p = q;
    }
  }
  const char *end = p;
  while (isspace((unsigned char)*p)) p++;
  if (*p != '\0') return 0;
  double v = 0;
  // from_chars does not take a leading '+'; a trailing "e" without digits was cut off above
  auto r = std::from_chars(numstart, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // overflow -> HUGE_VAL, underflow -> 0 as strtod would give
    bool bigexp = false;
    const char *e = numstart;
    while (e < end && *e != 'e' && *e != 'E') e++;
    if (e < end) bigexp = (e[1] != '-');
    else bigexp = true;
    v = bigexp ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != end) {
    return 0;
  }
  *result = neg ? -v : v;
  return 1;
}

// Most texts converted are bare digits (record numbers, counts, a
// parameter): up to 15 of them are exactly the double of their value, so
// they take no look at signs, blanks, points or exponents. The sum may wrap
// on a long run of digits; it is used only when the run is short.
int luaO_str2d(const char *s, Number *result) {
  const char *p = s;
  uint64_t whole = 0;
  unsigned d;
  while ((d = (unsigned)(unsigned char)*p - '0') <= 9) {
    whole = whole * 10 + d;
    p++;
  }
  if (*p == '\0' && p != s && p - s <= 15) {
    *result = (Number)whole;
    return 1;
  }
  return str2d_general(s, result);
}

int luaO_num2str(Number n, char *buf) {
  // same text as printf("%.16g") in the C locale; integers take a short cut.
  // The text is at most 24 characters: the conversion is given 47, so that
  // the end of the text lands inside the caller's 48 bytes whatever happens.
  if (n > -1e15 && n < 1e15 && n == (Number)(long long)n && !(n == 0 && std::signbit(n))) {
    auto r = std::to_chars(buf, buf + 47, (long long)n);
    *r.ptr = '\0';
    return (int)(r.ptr - buf);
  }
  auto r = std::to_chars(buf, buf + 47, n, std::chars_format::general, 16);
  *r.ptr = '\0';
  return (int)(r.ptr - buf);
}

void luaO_chunkid(char *out, const char *source, int bufflen) {
  if (*source == '=') {
    strncpy(out, source + 1, bufflen);
    out[bufflen - 1] = '\0';
  } else if (*source == '@') {
    source++;
    bufflen -= (int)sizeof("file `...%s'");
    int l = (int)strlen(source);
    if (l > bufflen) {
      source += (l - bufflen);
      snprintf(out, bufflen + sizeof("file `...%s'"), "file `...%.99s'", source);
    } else {
      snprintf(out, bufflen + sizeof("file `...%s'"), "file `%.99s'", source);
    }
  } else {
    int total = bufflen;
    int len = (int)strcspn(source, "\n");
    bufflen -= (int)sizeof("string \"%.*s...\"");
    if (len > bufflen) len = bufflen;
    if (source[len] != '\0') {
      snprintf(out, total, "string \"%.*s...\"", len, source);
    } else {
      snprintf(out, total, "string \"%.99s\"", source);
    }
  }
}

char *luaO_openspace(lua_State *L, size_t n) {
  (void)L;
  if (L->Mbuffer.size() < n) L->Mbuffer.resize(n);
  return L->Mbuffer.data();
}

void luaO_verror(lua_State *L, const char *fmt, ...) {
  char buff[500];
  va_list argp;
  va_start(argp, fmt);
  vsnprintf(buff, sizeof(buff), fmt, argp);
  va_end(argp);
  luaD_raise(L, buff);
}
