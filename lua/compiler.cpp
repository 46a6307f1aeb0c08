// luac40: compiles Lua 4.0 source files into a precompiled chunk.
//   luac40 [-l] [-o output] [-p] [-s] [-v] files...
//   -l  list the instructions       -o  output file (default luac.out)
//   -p  parse only                  -s  strip debug information
//   -v  show the version
// Several files are combined into one main function that runs them in order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lua/lobject.h"

// Parses the named inputs in one Lua state, joins their prototypes and writes the dump. main takes
// the options first, then reads and parses file after file, leaving the closures on the Lua stack
// until combine has linked their prototypes. Listing and dumping both work on the joined result.
static const char *progname = "luac40";

static int usage(const char *message) {
  if (message) fprintf(stderr, "%s: %s\n", progname, message);
  fprintf(stderr,
          "usage: %s [options] [filenames].  Available options are:\n"
          "  -l        list\n"
          "  -o file   output file (default is \"luac.out\")\n"
          "  -p        parse only\n"
          "  -s        strip debug information\n"
          "  -v        show version information\n",
          progname);
  return EXIT_FAILURE;
}

static int report(lua_State *L) {
  const char *s = lua_tostring(L, 1);
  fprintf(stderr, "%s: %s\n", progname, s ? s : "(error)");
  return 0;
}

// Appends to data. An empty file succeeds and leaves data as it was; false means that the open or
// a read failed.
static bool readfile(const char *name, std::vector<char> &data) {
  FILE *f = fopen(name, "rb");
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

static Proto *combine(lua_State *L, const std::vector<Proto *> &parts) {
  if (parts.size() == 1) return parts[0];
  Proto *f = luaF_newproto(L);
  f->source = luaS_new(L, "=(luac40)");
  // One slot is enough: each closure is loaded into it and called with no results kept, which
  // frees it for the next. Two parts give CLOSURE 0, CALL, CLOSURE 1, CALL, END.
  f->maxstacksize = 1;
  for (size_t i = 0; i < parts.size(); i++) {
    f->kproto.push_back(parts[i]);
    f->code.push_back(CREATE_AB(OP_CLOSURE, (int)i, 0));
    f->code.push_back(CREATE_AB(OP_CALL, 0, 0));
  }
  f->code.push_back(CREATE_0(OP_END));
  luaF_protook(L, f);
  return f;
}

int main(int argc, char *argv[]) {
  bool listing = false, parseonly = false;
  LuaDumpOptions opt;
  const char *output = "luac.out";
  int i = 1;
  for (; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') break;
    if (strcmp(a, "-") == 0) break;
    if (strcmp(a, "--") == 0) {
      i++;
      break;
    }
    if (strcmp(a, "-l") == 0) listing = true;
    else if (strcmp(a, "-p") == 0) parseonly = true;
    else if (strcmp(a, "-s") == 0) opt.strip = true;
    else if (strcmp(a, "-v") == 0) printf("%s\n", LUA_VERSION);
    else if (strcmp(a, "-o") == 0) {
      if (++i >= argc) return usage("`-o' needs argument");
      output = argv[i];
    } else {
      std::string m = std::string("unrecognized option `") + a + "'";
      return usage(m.c_str());
    }
  }
  if (i >= argc) return usage("no input files given");
  // The state is closed on every way out, a failed compile included.
  std::unique_ptr<lua_State, void (*)(lua_State *)> state(lua_open(0), lua_close);
  lua_State *L = state.get();
  if (!L) {
    fprintf(stderr, "%s: cannot create state\n", progname);
    return EXIT_FAILURE;
  }
  // Takes the place of the handler lua_open registered, so that messages raised while parsing
  // carry the program name. It has to be set before the first parse.
  lua_register(L, LUA_ERRORMESSAGE, report);
  std::vector<Proto *> parts;
  for (; i < argc; i++) {
    std::vector<char> data;
    if (!readfile(argv[i], data)) {
      fprintf(stderr, "%s: cannot open %s\n", progname, argv[i]);
      return EXIT_FAILURE;
    }
    // A first byte of 27 marks a precompiled chunk, so such files can be combined with sources.
    // The size is tested first because an empty file has no byte to look at.
    bool binary = !data.empty() && data[0] == 27;
    std::string name = std::string("@") + argv[i];
    if (luaD_protectedparser(L, data.data(), data.size(), name.c_str(), binary) != 0) return EXIT_FAILURE;
    parts.push_back(clvalue(L->top - 1)->p);  // stays on the stack, safe from the collector
  }
  Proto *f = combine(L, parts);
  if (listing) luaU_print(f, stdout);
  if (!parseonly) {
    // The dump is built in memory before the output is opened, so a failed compile leaves an older
    // output file untouched.
    std::vector<char> out;
    luaU_dump(f, out, opt);
    FILE *o = fopen(output, "wb");
    if (!o) {
      fprintf(stderr, "%s: cannot open %s\n", progname, output);
      return EXIT_FAILURE;
    }
    bool ok = fwrite(out.data(), 1, out.size(), o) == out.size();
    // Buffered bytes may be written only at fclose, so its result counts too. It stands before &&
    // so that the file is closed even after a short write.
    ok = (fclose(o) == 0) && ok;
    if (!ok) {
      fprintf(stderr, "%s: cannot write %s\n", progname, output);
      return EXIT_FAILURE;
    }
  }
  return EXIT_SUCCESS;
}
