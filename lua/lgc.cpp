// Memory accounting, function objects and the mark-and-sweep collector.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lua/lobject.h"

// Accounts for memory, creates function objects and reclaims unreachable ones by mark and sweep.
// Small blocks are cut from chunks that are released together here, while nblocks tracks the bytes
// in use and decides when to collect. A cycle marks from the roots, repairs dead table keys and
// drops stale references, and only then sweeps, because those steps still read the objects about
// to go. Dead userdata outlive the sweep of the other kinds so that their tag methods can run on
// them.
SmallBlocks::~SmallBlocks() {
  for (void *chunk : chunks) free(chunk);
}

// A new small block, cut from the current chunk: luaM_malloc has taken
// freed ones from their lists already.
static void *smallalloc(SmallBlocks &s, size_t n) {
  size_t size = luaM_sizeclass(n) * SmallBlocks::kGrain;
  // Whatever is left of the old chunk is simply passed over when the block does not fit.
  if ((size_t)(s.limit - s.next) < size) {
    // Room is made before the malloc so that push_back cannot throw and lose the new chunk. The
    // capacity grows from 0 to 8, then to 24.
    if (s.chunks.size() == s.chunks.capacity()) s.chunks.reserve(2 * s.chunks.size() + 8);
    char *chunk = (char *)malloc(SmallBlocks::kChunk);
    if (!chunk) return nullptr;
    s.chunks.push_back(chunk);
    s.next = chunk;
    s.limit = chunk + SmallBlocks::kChunk;
  }
  void *p = s.next;
  s.next += size;
  return p;
}

void *luaM_malloc_new(lua_State *L, size_t n) {
  // A request for 0 bytes asks malloc for 1, since malloc(0) may return null and would look like a
  // failure.
  void *p = (kSmallBlocks && n <= SmallBlocks::kMax) ? smallalloc(L->small, n) : malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  // Counts the bytes requested, not the rounded size, so the same n has to be given when the block
  // is freed.
  L->nblocks += n;
  return p;
}

static size_t protosize(const Proto *f) {
  return sizeof(Proto) + f->knum.size() * sizeof(Number) + f->kstr.size() * sizeof(TString *) +
         f->kproto.size() * sizeof(Proto *) + f->code.size() * sizeof(Instruction) +
         f->lineinfo.size() * sizeof(int) + f->locvars.size() * sizeof(LocVar);
}

// The prototype joins the collector's list at once, charged only for its bare size; luaF_protook
// adds the arrays once they are filled.
Proto *luaF_newproto(lua_State *L) {
  Proto *f = new Proto();
  f->marked = 0;
  f->next = L->rootproto;
  L->rootproto = f;
  f->gcsize = sizeof(Proto);
  L->nblocks += f->gcsize;
  return f;
}

void luaF_protook(lua_State *L, Proto *f) {
  size_t sz = protosize(f);
  // The difference is unsigned, yet a prototype that shrank is still accounted correctly because
  // the arithmetic wraps around.
  L->nblocks += sz - f->gcsize;
  f->gcsize = sz;
}

static void luaF_freeproto(lua_State *L, Proto *f) {
  L->nblocks -= f->gcsize;
  delete f;
}

// Closure already contains one upvalue, so 0 and 1 need the same size and 3 adds two more.
static size_t closuresize(int n) { return sizeof(Closure) + (n > 0 ? n - 1 : 0) * sizeof(TObject); }

// The upvalues are left unset, and so are f and p apart from null. The caller must fill them in
// before a collection can reach the closure, as traverseclosure reads them all.
Closure *luaF_newclosure(lua_State *L, int nelems) {
  Closure *c = (Closure *)luaM_malloc(L, closuresize(nelems));
  c->next = L->rootcl;
  L->rootcl = c;
  c->marked = 0;
  c->nupvalues = nelems;
  c->isC = 0;
  c->f = nullptr;
  c->p = nullptr;
  return c;
}

// Relies on locvars being sorted by startpc, and counts only variables whose range covers pc. With
// a in [0,10), b in [2,5) and c in [6,10), number 2 at pc 7 is c, because b has ended.
const char *luaF_getlocalname(const Proto *f, int local_number, int pc) {
  for (size_t i = 0; i < f->locvars.size() && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {
      local_number--;
      if (local_number == 0) return f->locvars[i].varname ? f->locvars[i].varname->str : nullptr;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- marking

struct GCState {
  Hash *tmark = nullptr;              // tables marked but not yet traversed
  std::vector<Closure *> cmark;       // closures likewise: chains of closures need no recursion
};

static void markobject(GCState *st, const TObject *o);

static void strmark(TString *s) {
  // Only 0 becomes 1: a string with mark 2 is kept by every ordinary sweep and must not be lowered
  // to a normal mark.
  if (s && s->marked == 0) s->marked = 1;
}

static void protomark(Proto *f) {
  if (f->marked) return;
  f->marked = 1;
  strmark(f->source);
  for (TString *s : f->kstr) strmark(s);
  for (Proto *p : f->kproto) protomark(p);
  for (LocVar &v : f->locvars) strmark(v.varname);
}

static void closuremark(GCState *st, Closure *cl) {
  if (cl->marked) return;
  cl->marked = 1;
  st->cmark.push_back(cl);
}

static void traverseclosure(GCState *st, Closure *cl) {
  if (!cl->isC) protomark(cl->p);
  for (int i = 0; i < cl->nupvalues; i++) markobject(st, &cl->upvalue[i]);
}

// Strings and userdata refer to nothing further and are finished here. Tables and closures are
// only queued, which keeps deep structures from using up the C stack.
static void markobject(GCState *st, const TObject *o) {
  switch (ttype(o)) {
    case LUA_TUSERDATA: uvalue(o)->marked = 1; break;
    case LUA_TSTRING: strmark(tsvalue(o)); break;
    case LUA_TFUNCTION: closuremark(st, clvalue(o)); break;
    case LUA_TTABLE: {
      Hash *h = hvalue(o);
      if (!h->marked) {
        h->marked = 1;
        // The queue runs through the tables' own mark fields, so queuing a table needs no memory.
        h->mark = st->tmark;
        st->tmark = h;
      }
      break;
    }
    default: break;
  }
}

static bool iscollectable(const TObject *o) {
  return ttype(o) == LUA_TSTRING || ttype(o) == LUA_TUSERDATA || ttype(o) == LUA_TTABLE ||
         ttype(o) == LUA_TFUNCTION;
}

static uint32_t keyhash(const TObject *o) {
  switch (ttype(o)) {
    case LUA_TSTRING: return luaS_keyhash(tsvalue(o));
    case LUA_TUSERDATA: return uvalue(o)->hash;
    default: return (uint32_t)((uintptr_t)o->value.p >> 3);
  }
}

static void traversetable(GCState *st, Hash *h) {
  for (int i = 0; i < h->size; i++) {
    Node *n = &h->node[i];
    if (ttype(&n->val) == LUA_TNIL) {
      // dead entry: the node keeps its place; a short string key lives on with it
      if (ttype(&n->key) == LUA_TSTRING && tsvalue(&n->key)->len <= 30) strmark(tsvalue(&n->key));
    } else {
      markobject(st, &n->key);
      markobject(st, &n->val);
    }
  }
}

static bool ismarked(const TObject *o);

// Dead entries whose key object is about to be freed get a number key with
// the same hash, so the node stays where it is. A key still reachable
// elsewhere (say the key variable of a running traversal) is left alone.
static void cleardeadkeys(lua_State *L) {
  for (Hash *h = L->roottable; h; h = h->next) {
    // Unmarked tables are about to be freed themselves and need no repair.
    if (!h->marked) continue;
    for (int i = 0; i < h->size; i++) {
      Node *n = &h->node[i];
      if (ttype(&n->val) == LUA_TNIL && iscollectable(&n->key) && !ismarked(&n->key)) {
        uint32_t hh = keyhash(&n->key);
        setnum(&n->key, (Number)(hh & 0x3fffffffu));
      }
    }
  }
}

// The roots are the live part of the stack, the globals, the tag methods and the locked
// references. Traversal may queue more of either kind, so the loop runs until both queues are
// empty.
static void markall(lua_State *L) {
  GCState st;
  for (StkId o = L->stack; o < L->top; o++) markobject(&st, o);
  TObject g;
  settab(&g, L->gt);
  markobject(&st, &g);
  for (auto &e : L->TMtable)
    for (int i = 0; i < TM_N; i++)
      if (e.method[i]) closuremark(&st, e.method[i]);
  for (auto &r : L->refArray)
    if (r.st == LOCK) markobject(&st, &r.o);
  while (st.tmark || !st.cmark.empty()) {
    if (st.tmark) {
      Hash *h = st.tmark;
      // The table leaves the queue before it is traversed, since that may put new tables at the
      // head.
      st.tmark = h->mark;
      traversetable(&st, h);
    } else {
      Closure *cl = st.cmark.back();
      st.cmark.pop_back();
      traverseclosure(&st, cl);
    }
  }
  cleardeadkeys(L);
}

static bool ismarked(const TObject *o) {
  switch (ttype(o)) {
    case LUA_TSTRING: return tsvalue(o)->marked != 0;
    case LUA_TUSERDATA: return uvalue(o)->marked != 0;
    case LUA_TTABLE: return hvalue(o)->marked != 0;
    case LUA_TFUNCTION: return clvalue(o)->marked != 0;
    // Numbers, nil and the like are never collected and so count as marked.
    default: return true;
  }
}

// HOLD references do not keep their object alive, unlike LOCK ones. This must run before the
// sweep, which frees the objects and clears the marks read here.
static void invalidaterefs(lua_State *L) {
  for (auto &r : L->refArray)
    if (r.st == HOLD && !ismarked(&r.o)) r.st = COLLECTED;
}

// ---------------------------------------------------------------- sweeping

static void collectstrings(lua_State *L, int all) {
  for (NameCacheEntry &e : L->names) e = NameCacheEntry{};  // its strings may go now
  for (int i = 0; i < L->strt.size; i++) {
    TString **p = (TString **)&L->strt.hash[i];
    while (*p) {
      TString *ts = *p;
      // Mark 2 is left as it is, so the string survives until a sweep with all set; mark 1 is
      // cleared for the next cycle.
      if (ts->marked == 2 && !all) {
        p = &ts->nexthash;
      } else if (ts->marked == 1 && !all) {
        ts->marked = 0;
        p = &ts->nexthash;
      } else {
        *p = ts->nexthash;
        L->strt.nuse--;
        luaM_free(L, ts, sizeof(TString) + ts->len);
      }
    }
  }
  // The table keeps the size it grew to: the strings of the next records
  // fill it again before the next collection, and halving it here only to
  // double it again would rehash every string twice a cycle.
}

// Unlinks the dead userdata without freeing them and chains them through nexthash, for
// callgcTMudata to finish.
static Udata *collectudata(lua_State *L, int all) {
  Udata *dead = nullptr;
  for (int i = 0; i < L->udt.size; i++) {
    Udata **p = (Udata **)&L->udt.hash[i];
    while (*p) {
      Udata *u = *p;
      if (u->marked && !all) {
        u->marked = 0;
        p = &u->nexthash;
      } else {
        *p = u->nexthash;
        L->udt.nuse--;
        u->nexthash = dead;
        dead = u;
      }
    }
  }
  return dead;
}

static void collecttables(lua_State *L, int all) {
  Hash **p = &L->roottable;
  while (*p) {
    Hash *h = *p;
    if (h->marked && !all) {
      h->marked = 0;
      p = &h->next;
    } else {
      *p = h->next;
      luaH_free(L, h);
    }
  }
}

static void collectclosures(lua_State *L, int all) {
  Closure **p = &L->rootcl;
  while (*p) {
    Closure *c = *p;
    if (c->marked && !all) {
      c->marked = 0;
      p = &c->next;
    } else {
      *p = c->next;
      luaM_free(L, c, closuresize(c->nupvalues));
    }
  }
}

static void collectprotos(lua_State *L, int all) {
  Proto **p = &L->rootproto;
  while (*p) {
    Proto *f = *p;
    if (f->marked && !all) {
      f->marked = 0;
      p = &f->next;
    } else {
      *p = f->next;
      luaF_freeproto(L, f);
    }
  }
}

static void callgcTM(lua_State *L, Closure *tm, const TObject *o) {
  int oldhooks = L->allowhooks;
  L->allowhooks = 0;
  StkId oldtop = L->top;
  luaD_checkstack(L, 2);
  setcl(L->top, tm);
  L->top++;
  *L->top = *o;
  L->top++;
  StkId func = L->top - 2;
  // The status is ignored, so an error in a tag method ends that call only; the stack top and hook
  // flag are restored either way.
  luaD_protected(L, [&] { luaD_call(L, func, 0); });
  L->top = oldtop;
  L->allowhooks = oldhooks;
}

static void freeudata(lua_State *L, Udata *u) { luaM_free(L, u, sizeof(Udata) + u->size); }

static void callgcTMudata(lua_State *L, Udata *dead) {
  // tag methods are called tag by tag, from the newest tag down
  for (int tag = L->last_tag; tag >= 0; tag--) {
    Closure *tm = L->TMtable[tag].method[TM_GC];
    if (!tm) continue;
    for (Udata *u = dead; u; u = u->nexthash) {
      if (u->tag != tag) continue;
      TObject o;
      setud(&o, u);
      callgcTM(L, tm, &o);
    }
  }
  // Freed only after the last tag method has run, because the list is walked again for every tag.
  while (dead) {
    Udata *n = dead->nexthash;
    freeudata(L, dead);
    dead = n;
  }
}

// With all set, marks are ignored and everything goes, so the tag methods must run first, while
// strings, tables and closures still exist. In a normal cycle they run after the sweep.
void luaC_collect(lua_State *L, int all) {
  Udata *dead = collectudata(L, all);
  if (all) {
    // at close: every user datum dies while the rest is still intact
    L->inGC++;
    callgcTMudata(L, dead);
    L->inGC--;
  }
  collectstrings(L, all);
  collecttables(L, all);
  collectprotos(L, all);
  collectclosures(L, all);
  if (!all) {
    L->inGC++;
    size_t savedthreshold = L->GCthreshold;
    // The highest threshold keeps allocations in tag methods from asking for a collection, and
    // inGC turns away explicit ones.
    L->GCthreshold = (size_t)-1;
    callgcTMudata(L, dead);
    // The gc tag method of nil is called once at the end of each normal cycle.
    if (Closure *tm = L->TMtable[LUA_TNIL].method[TM_GC]) callgcTM(L, tm, &luaO_nilobject);
    L->GCthreshold = savedthreshold;
    L->inGC--;
  }
}

void luaC_collectgarbage(lua_State *L) {
  // A tag method may get here during a collection; starting another would disturb the one in
  // progress.
  if (L->inGC) return;
  markall(L);
  invalidaterefs(L);
  L->GCthreshold = (size_t)-1;
  luaC_collect(L, 0);
  if (L->Mbuffer.size() > 4096 * 4) {
    // Swapping with an empty vector gives the memory back, which clear() would not. This applies
    // above 16384 bytes.
    std::vector<char>().swap(L->Mbuffer);
  }
  // The next collection is due when memory has doubled: with 300000 bytes in use, at 600000.
  L->GCthreshold = 2 * L->nblocks;
}
