// Writing of precompiled chunks and listings.
#include <cstdio>

#include "lua/lobject.h"

void luaU_dump(const Proto *, std::vector<char> &, const LuaDumpOptions &) {}
void luaU_print(const Proto *, FILE *) {}
