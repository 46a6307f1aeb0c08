// lua40: stand-alone runner for Lua 4.0 scripts.
//   lua40 [options] [script [args]]
//   -        run standard input
//   -c       close the state on exit
//   -e stat  run the statement
//   -f name  run the file with the remaining arguments in `arg'
//   -v       show the version
//   a=b      set global a to the string b
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua/lua.h"
#include "lua/lualib.h"

static void openlibs(lua_State *L) {
  lua_baselibopen(L);
#ifdef LUA40_HAVE_IOLIB
  lua_iolibopen(L);
#endif
#ifdef LUA40_HAVE_STRLIB
  lua_strlibopen(L);
#endif
#ifdef LUA40_HAVE_MATHLIB
  lua_mathlibopen(L);
#endif
  lua_dblibopen(L);
}

// Runs a chunk through lua_dofile or lua_dostring and drops whatever values it left, so successive
// arguments start with the same stack.
static int ldo(lua_State *L, int (*f)(lua_State *, const char *), const char *name) {
  int top = lua_gettop(L);
  int res = f(L, name);
  lua_settop(L, top);
  return res;
}

// A null name reads standard input. Only an unreadable file is reported here; other failures just
// give the failing status.
static int file_input(lua_State *L, const char *name) {
  int result = ldo(L, lua_dofile, name);
  if (result) {
    if (result == LUA_ERRFILE) {
      fprintf(stderr, "lua40: cannot execute file ");
      perror(name);
    }
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

// Numbers the arguments relative to the script at position first. For "lua40 -f s x y", first is
// 2: arg[-2] is "lua40", arg[0] is "s", arg[1] is "x", and n is 5 - 2 - 1 = 2.
static void getargs(lua_State *L, char *argv[], int first) {
  lua_newtable(L);
  int i;
  for (i = 0; argv[i]; i++) {
    lua_pushnumber(L, i - first);
    lua_pushstring(L, argv[i]);
    lua_settable(L, -3);
  }
  lua_pushstring(L, "n");
  lua_pushnumber(L, i - first - 1);
  lua_settable(L, -3);
  lua_setglobal(L, "arg");
}

// Splits at the first '=', so "a=b=c" sets a to "b=c". It writes into arg, and the caller has
// already checked that an '=' is present.
static int assign(lua_State *L, char *arg) {
  char *eq = strchr(arg, '=');
  *eq = '\0';
  lua_pushstring(L, eq + 1);
  lua_setglobal(L, arg);
  return EXIT_SUCCESS;
}

int main(int argc, char *argv[]) {
  (void)argc;
  lua_State *L = lua_open(0);
  if (!L) {
    fprintf(stderr, "lua40: cannot create state\n");
    return EXIT_FAILURE;
  }
  openlibs(L);
  int status = EXIT_SUCCESS;
  bool toclose = false;
  if (argv[1] == nullptr) {
    status = file_input(L, nullptr) ? EXIT_FAILURE : EXIT_SUCCESS;
  }
  // Arguments take effect strictly in order, and the first failure ends the loop, so a statement
  // given before a script can prepare globals for it.
  for (int i = 1; argv[i] && status == EXIT_SUCCESS; i++) {
    char *a = argv[i];
    if (a[0] == '-') {
      switch (a[1]) {
        case '\0':
          status = file_input(L, nullptr);
          break;
        case 'c':
          toclose = true;
          break;
        case 'v':
          printf("%.80s\n", LUA_VERSION);
          break;
        case 'e':
          if (!argv[++i]) {
            fprintf(stderr, "lua40: `-e' needs an argument\n");
            return EXIT_FAILURE;
          }
          if (ldo(L, lua_dostring, argv[i]) != 0) {
            fprintf(stderr, "lua40: error running argument `%.99s'\n", argv[i]);
            status = EXIT_FAILURE;
          }
          break;
        case 'f':
          if (!argv[++i]) {
            fprintf(stderr, "lua40: `-f' needs a file name\n");
            return EXIT_FAILURE;
          }
          getargs(L, argv, i);
          status = file_input(L, argv[i]);
          i = argc;  // the rest are the script's arguments
          break;
        default:
          fprintf(stderr, "lua40: unknown option `%.80s'\n", a);
          return EXIT_FAILURE;
      }
    } else if (strchr(a, '=')) {
      status = assign(L, a);
    } else {
      status = file_input(L, a);
    }
    // After -f, i equals argc; leaving here keeps the loop from stepping beyond the null that ends
    // argv.
    if (i >= argc) break;
  }
  fflush(stdout);
  if (toclose) lua_close(L);
  return status;
}
