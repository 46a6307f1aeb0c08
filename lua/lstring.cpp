// Interned strings and user data.
#include <cstring>

#include "lua/lobject.h"
#include "util/shortcopy.h"

// The hash mixes one character per step of (l >> 5) | 1, but takes the
// characters from the start of the string one after another: it reads the
// first l / step of them. Table layout and so traversal order depend on it.
uint32_t luaS_hash(const char *s, size_t l) {
  uint32_t h = (uint32_t)l;
  size_t n = l / ((l >> 5) | 1);
  const unsigned char *p = (const unsigned char *)s;
  const unsigned char *end = p + n;
  for (; end - p >= 4; p += 4) {
    h ^= (h << 5) + (h >> 2) + p[0];
    h ^= (h << 5) + (h >> 2) + p[1];
    h ^= (h << 5) + (h >> 2) + p[2];
    h ^= (h << 5) + (h >> 2) + p[3];
  }
  for (; p < end; p++) h ^= (h << 5) + (h >> 2) + *p;
  return h;
}

__attribute__((noinline)) uint32_t luaS_sethash(TString *ts) {
  ts->hash = luaS_hash(ts->str, ts->len);
  ts->hashready = 1;
  return ts->hash;
}

// The string table's hash: every byte, eight at a time. It only picks a
// bucket, so it may differ from the table hash above, which costs a few
// instructions a byte and is worked out only for strings used as keys.
static inline __attribute__((always_inline)) uint32_t internhash(const char *s, size_t l) {
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = (uint64_t)l * k;
  const char *end = s + l;
  for (; end - s >= 8; s += 8) {
    uint64_t w;
    memcpy(&w, s, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  size_t n = (size_t)(end - s);
  uint64_t w = 0;
  if (n >= 4) {  // the last bytes as two words that may overlap
    uint32_t a, b;
    memcpy(&a, s, 4);
    memcpy(&b, end - 4, 4);
    w = a | (uint64_t)b << 32;
  } else if (n > 0) {
    const unsigned char *u = (const unsigned char *)s;
    w = u[0] | (uint32_t)u[n / 2] << 8 | (uint32_t)u[n - 1] << 16;
  }
  // A product's low bits see only the factor's low bits: the bytes of the
  // last word, which sit in its high half, must be mixed down again before
  // the low bits pick the bucket, or texts that differ only there (numbers
  // of the same width, codes with a counter at the end) share a few buckets.
  h = (h ^ w) * k;
  h ^= h >> 29;
  h *= k;
  h ^= h >> 32;
  return (uint32_t)h;
}

void luaS_init(lua_State *L) {
  luaS_resize(L, &L->strt, 32);
  luaS_resize(L, &L->udt, 32);
}

void luaS_resize(lua_State *L, StrTable *tb, int newsize) {
  void **newhash = (void **)luaM_malloc(L, newsize * sizeof(void *));
  for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
  bool isstr = (tb == &L->strt);
  for (int i = 0; i < tb->size; i++) {
    void *p = tb->hash[i];
    while (p) {
      if (isstr) {
        TString *ts = (TString *)p;
        TString *next = ts->nexthash;
        int h1 = ts->ihash & (newsize - 1);
        ts->nexthash = (TString *)newhash[h1];
        newhash[h1] = ts;
        p = next;
      } else {
        Udata *u = (Udata *)p;
        Udata *next = u->nexthash;
        int h1 = u->hash & (newsize - 1);
        u->nexthash = (Udata *)newhash[h1];
        newhash[h1] = u;
        p = next;
      }
    }
  }
  if (tb->hash) luaM_free(L, tb->hash, tb->size * sizeof(void *));
  tb->size = newsize;
  tb->hash = newhash;
}

// counts a new entry; the table doubles when it holds more entries than buckets
static inline __attribute__((always_inline)) void newentry(lua_State *L, StrTable *tb) {
  tb->nuse++;
  if (tb->nuse > tb->size && tb->size < (1 << 29)) luaS_resize(L, tb, tb->size * 2);
}

// Copies l bytes; a short text (most strings a script makes) without a
// call.
static inline void copytext(char *d, const char *s, size_t l) {
  if (l > 32)
    memcpy(d, s, l);
  else
    CopyShort(d, s, l);
}

// A text not in the table yet: its string is made and put at the head of
// its bucket.
static __attribute__((noinline)) TString *newstring(lua_State *L, const char *str, size_t l,
                                                     uint32_t h) {
  int h1 = h & (L->strt.size - 1);
  size_t sz = sizeof(TString) + l;
  TString *ts = (TString *)luaM_malloc(L, sz);
  ts->marked = 0;
  ts->nexthash = (TString *)L->strt.hash[h1];
  ts->len = l;
  ts->hash = 0;
  ts->hashready = 0;
  ts->ihash = h;
  ts->constindex = 0;
  ts->reserved = 0;
  copytext(ts->str, str, l);
  ts->str[l] = 0;
  L->strt.hash[h1] = ts;
  newentry(L, &L->strt);
  return ts;
}

// Equal texts of length l, at most kShortText: a word at a time, no call.
static constexpr size_t kShortText = 64;
static inline bool sameshorttext(const char *a, const char *b, size_t l) {
  if (l <= 16) return luaS_sametext(a, b, l);
  for (size_t i = 0; i < l - 8; i += 8)
    if (!luaS_sameends<uint64_t>(a + i, b + i, 8)) return false;
  return luaS_sameends<uint64_t>(a + l - 8, b + l - 8, 8);
}

// The string of a text: the one in the table, else a new one. A short text
// is looked up without any call, so that finding it (most strings a script
// makes are there already) saves no registers; making one is a tail call.
template <bool kShort> static inline TString *intern(lua_State *L, const char *str, size_t l) {
  uint32_t h = internhash(str, l);
  for (TString *ts = (TString *)L->strt.hash[h & (L->strt.size - 1)]; ts; ts = ts->nexthash) {
    if (ts->ihash == h && ts->len == l &&
        (kShort ? sameshorttext(str, ts->str, l) : luaS_sametext(str, ts->str, l)))
      return ts;
  }
  return newstring(L, str, l, h);
}

static __attribute__((noinline)) TString *internlong(lua_State *L, const char *str, size_t l) {
  return intern<false>(L, str, l);
}

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
  if (l > kShortText) return internlong(L, str, l);
  return intern<true>(L, str, l);
}

TString *luaS_new(lua_State *L, const char *str) { return luaS_newlstr(L, str, strlen(str)); }

TString *luaS_newfixed(lua_State *L, const char *str) {
  TString *ts = luaS_new(L, str);
  if (ts->marked == 0) ts->marked = 2;  // never collected
  return ts;
}

static uint32_t udhash(void *p) { return (uint32_t)((uintptr_t)p >> 3); }

Udata *luaS_createudata(lua_State *L, void *udata, int tag) {
  uint32_t h = udhash(udata);
  int h1 = h & (L->udt.size - 1);
  for (Udata *u = (Udata *)L->udt.hash[h1]; u; u = u->nexthash) {
    if (udata == u->value && (tag == u->tag || tag == LUA_ANYTAG)) return u;
  }
  Udata *u = (Udata *)luaM_malloc(L, sizeof(Udata));
  u->marked = 0;
  u->value = udata;
  u->size = 0;
  u->hash = h;
  u->tag = (tag == LUA_ANYTAG) ? 0 : tag;
  u->nexthash = (Udata *)L->udt.hash[h1];
  L->udt.hash[h1] = u;
  newentry(L, &L->udt);
  return u;
}

Udata *luaS_newudata(lua_State *L, size_t size) {
  if (size == 0) size = 1;
  Udata *u = (Udata *)luaM_malloc(L, sizeof(Udata) + size);
  u->marked = 0;
  u->value = (char *)u + sizeof(Udata);
  u->size = size;
  u->tag = 0;
  u->hash = udhash(u->value);
  int h1 = u->hash & (L->udt.size - 1);
  u->nexthash = (Udata *)L->udt.hash[h1];
  L->udt.hash[h1] = u;
  newentry(L, &L->udt);
  return u;
}

void luaS_freeall(lua_State *L) {
  for (int i = 0; i < L->strt.size; i++) {
    TString *ts = (TString *)L->strt.hash[i];
    while (ts) {
      TString *n = ts->nexthash;
      luaM_free(L, ts, sizeof(TString) + ts->len);
      ts = n;
    }
  }
  for (int i = 0; i < L->udt.size; i++) {
    Udata *u = (Udata *)L->udt.hash[i];
    while (u) {
      Udata *n = u->nexthash;
      luaM_free(L, u, sizeof(Udata) + u->size);
      u = n;
    }
  }
  luaM_free(L, L->strt.hash, L->strt.size * sizeof(void *));
  luaM_free(L, L->udt.hash, L->udt.size * sizeof(void *));
  L->strt.hash = nullptr;
  L->udt.hash = nullptr;
}
