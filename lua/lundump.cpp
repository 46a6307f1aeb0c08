// Loading of precompiled chunks.
#include "lua/lobject.h"

Proto *luaU_undump(lua_State *L, const char *, size_t, const char *name) {
  luaO_verror(L, "bad signature in `%.99s'", name);
}
