// Tables: one array of 2^k nodes with chained scatter (Brent's variation).
// The node layout decides the traversal order of `next', so the hash
// functions use 32-bit arithmetic as on the original platform.
#include <cstring>

#include "lua/lobject.h"


static inline uint32_t ptrhash(const void *p) { return (uint32_t)((uintptr_t)p >> 3); }

// A string met as a key for the first time gets its hash here; the look-ups
// themselves then stay free of calls.
static __attribute__((noinline)) Node *mainposition_newkey(const Hash *t, TString *key) {
  return &t->node[luaS_sethash(key) & (uint32_t)(t->size - 1)];
}

Node *luaH_mainposition(const Hash *t, const TObject *key) {
  uint32_t h;
  switch (ttype(key)) {
    case LUA_TNUMBER: h = luaH_numhash(nvalue(key)); break;
    case LUA_TSTRING:
      if (!tsvalue(key)->hashready) return mainposition_newkey(t, tsvalue(key));
      h = tsvalue(key)->hash;
      break;
    case LUA_TUSERDATA: h = uvalue(key)->hash; break;
    case LUA_TTABLE:
    case LUA_TFUNCTION: h = ptrhash(key->value.p); break;
    default: return nullptr;  // nil
  }
  return &t->node[h & (uint32_t)(t->size - 1)];
}


const TObject *luaH_getstr_newkey(const Hash *t, TString *key) {
  luaS_sethash(key);
  return luaH_getstr(t, key);
}

static const TObject *luaH_getany(lua_State *L, const Hash *t, const TObject *key) {
  (void)L;
  Node *n = luaH_mainposition(t, key);
  if (!n) return &luaO_nilobject;  // reading t[nil] gives nil
  do {
    if (ttype(&n->key) == ttype(key) && n->key.value.p == key->value.p) return &n->val;
    n = n->next;
  } while (n);
  return &luaO_nilobject;
}

const TObject *luaH_get(lua_State *L, const Hash *t, const TObject *key) {
  switch (ttype(key)) {
    case LUA_TNUMBER: return luaH_getnum(t, nvalue(key));
    case LUA_TSTRING: return luaH_getstr(t, tsvalue(key));
    default: return luaH_getany(L, t, key);
  }
}

Node *luaH_next(lua_State *L, const Hash *t, const TObject *key) {
  int i;
  if (ttype(key) == LUA_TNIL) {
    i = 0;
  } else {
    const TObject *v = luaH_get(L, t, key);
    if (v == &luaO_nilobject) luaO_verror(L, "invalid key for `next'");
    i = (int)(((const char *)v - (const char *)(&t->node[0].val)) / sizeof(Node)) + 1;
  }
  for (; i < t->size; i++) {
    Node *n = &t->node[i];
    if (ttype(&n->val) != LUA_TNIL) return n;
  }
  return nullptr;
}

// (int)n of the original platform: out-of-range values give INT_MIN
static int toint32(Number n) { return (n >= -2147483648.0 && n < 2147483648.0) ? (int)n : INT32_MIN; }

// `getn': field n when it is a number, else the largest numeric key with a value
int luaH_getn(lua_State *L, const Hash *t) {
  TString *nkey = luaS_new(L, "n");
  const TObject *value = luaH_getstr(t, nkey);
  if (ttype(value) == LUA_TNUMBER) return toint32(nvalue(value));
  Number max = 0;
  for (int i = 0; i < t->size; i++) {
    const Node *n = &t->node[i];
    if (ttype(&n->key) == LUA_TNUMBER && ttype(&n->val) != LUA_TNIL && nvalue(&n->key) > max) max = nvalue(&n->key);
  }
  return toint32(max);
}

static void setnodevector(lua_State *L, Hash *t, long size) {
  if (size > (1L << 26)) luaO_verror(L, "table overflow");
  t->node = (Node *)luaM_malloc(L, size * sizeof(Node));
  for (long i = 0; i < size; i++) {
    setnil(&t->node[i].key);
    setnil(&t->node[i].val);
    t->node[i].next = nullptr;
  }
  t->size = (int)size;
  t->firstfree = &t->node[size - 1];
}

static int power2(int n) {
  int p = MINPOWER2;
  while (p <= n) p <<= 1;
  return p;
}

Hash *luaH_new(lua_State *L, int size) {
  Hash *t = (Hash *)luaM_malloc(L, sizeof(Hash));
  t->htag = LUA_TTABLE;
  t->next = L->roottable;
  L->roottable = t;
  t->mark = nullptr;
  t->marked = 0;
  t->size = 0;
  t->node = nullptr;
  setnodevector(L, t, power2(size));
  return t;
}

void luaH_free(lua_State *L, Hash *t) {
  luaM_free(L, t->node, t->size * sizeof(Node));
  luaM_free(L, t, sizeof(Hash));
}

static int numuse(const Hash *t) {
  int realuse = 0;
  for (int i = 0; i < t->size; i++)
    if (ttype(&t->node[i].val) != LUA_TNIL) realuse++;
  return realuse;
}

static void rehash(lua_State *L, Hash *t) {
  int oldsize = t->size;
  Node *nold = t->node;
  int nelems = numuse(t);
  if (nelems >= oldsize - oldsize / 4)
    setnodevector(L, t, (long)oldsize * 2);
  else if (nelems <= oldsize / 4 && oldsize > MINPOWER2)
    setnodevector(L, t, oldsize / 2);
  else
    setnodevector(L, t, oldsize);
  for (int i = 0; i < oldsize; i++) {
    Node *old = nold + i;
    if (ttype(&old->val) != LUA_TNIL) *luaH_set(L, t, &old->key) = old->val;
  }
  luaM_free(L, nold, oldsize * sizeof(Node));
}

static inline bool samekey(const TObject *a, const TObject *b) {
  if (ttype(a) != ttype(b)) return false;
  if (ttype(a) == LUA_TNUMBER) return nvalue(a) == nvalue(b);
  return a->value.p == b->value.p;
}

// Returns the value slot for key, inserting the key when absent.
TObject *luaH_set(lua_State *L, Hash *t, const TObject *key) {
  Node *mp = luaH_mainposition(t, key);
  if (!mp) luaO_verror(L, "table index is nil");
  Node *n = mp;
  do {
    if (samekey(&n->key, key)) return &n->val;
    n = n->next;
  } while (n);
  if (ttype(&mp->key) != LUA_TNIL) {  // main position taken?
    Node *othern;
    n = t->firstfree;
    if (mp > n && (othern = luaH_mainposition(t, &mp->key)) != mp) {
      // the occupant is out of its main position: move it to the free node
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      *n = *mp;
      mp->next = nullptr;
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = *key;
  for (;;) {
    if (ttype(&t->firstfree->key) == LUA_TNIL) return &mp->val;
    if (t->firstfree == t->node) break;
    t->firstfree--;
  }
  rehash(L, t);
  return luaH_set(L, t, key);
}

TObject *luaH_setint(lua_State *L, Hash *t, int key) {
  TObject index;
  setnum(&index, key);
  return luaH_set(L, t, &index);
}

TObject *luaH_setstr(lua_State *L, Hash *t, TString *key) {
  TObject index;
  setstr(&index, key);
  return luaH_set(L, t, &index);
}
