// The C API as the engine uses it: stack discipline of calls and chunks,
// status codes and the error handler, user data, C closures, references,
// garbage collection with "gc" tag methods, and the chunk loader.
#include <gtest/gtest.h>

#include <cstdint>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/luadebug.h"
#include "lua/lualib.h"

extern char **environ;

namespace {

std::vector<std::string> g_messages;  // what _ERRORMESSAGE received
int g_handler_depth = 0;              // call levels seen by the handler

int record_error(lua_State *L) {
  const char *m = lua_tostring(L, 1);
  g_messages.push_back(m ? m : "(null)");
  lua_Debug ar;
  g_handler_depth = 0;
  while (lua_getstack(L, g_handler_depth, &ar)) g_handler_depth++;
  return 0;
}

class LuaApi : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    L = lua_open(0);
    ASSERT_NE(L, nullptr);
    lua_baselibopen(L);
    lua_register(L, LUA_ERRORMESSAGE, record_error);
  }
  void TearDown() override {
    if (L) lua_close(L);
  }
  int dostring(const std::string &s, const char *name = "test") {
    return lua_dobuffer(L, s.data(), s.size(), name);
  }
  lua_State *L = nullptr;
};

TEST_F(LuaApi, CallsAndChunksLeaveTheirResultsOnTheStack) {
  ASSERT_EQ(dostring("function three() return 1, 2, 3 end"), 0);
  EXPECT_EQ(lua_gettop(L), 0);
  lua_pushstring(L, "below");
  struct {
    int nresults;
    int height;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}, {5, 6}, {LUA_MULTRET, 4}};
  for (auto &c : cases) {
    lua_getglobal(L, "three");
    ASSERT_EQ(lua_call(L, 0, c.nresults), 0);
    EXPECT_EQ(lua_gettop(L), c.height) << c.nresults;
    if (c.nresults == 5) {
      EXPECT_TRUE(lua_isnil(L, -1));
    }
    lua_settop(L, 1);
  }
  EXPECT_STREQ(lua_tostring(L, 1), "below");
  ASSERT_EQ(dostring("return 'a', 'b'"), 0);
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_STREQ(lua_tostring(L, 3), "b");
  lua_settop(L, 0);

  char path[] = "/tmp/luaapiXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "x = 1\r\nreturn x + 1, [[a\r\nb]]\r\n";
  ASSERT_EQ(write(fd, text, sizeof(text) - 1), (ssize_t)(sizeof(text) - 1));
  close(fd);
  ASSERT_EQ(lua_dofile(L, path), 0);
  unlink(path);
  ASSERT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_tonumber(L, 1), 2);
  EXPECT_STREQ(lua_tostring(L, 2), "a\nb");  // text files read CR LF as LF
}

TEST_F(LuaApi, StatusCodesAndTheErrorHandler) {
  lua_pushnumber(L, 7);
  EXPECT_EQ(dostring("local t = nil; t.x = 1"), LUA_ERRRUN);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "attempt to index local `t' (a nil value)");
  EXPECT_EQ(lua_gettop(L), 1);  // the stack below is untouched

  g_messages.clear();
  EXPECT_EQ(lua_dofile(L, "/nonexistent/dir/file.lua"), LUA_ERRFILE);
  EXPECT_TRUE(g_messages.empty());  // no handler call for a missing file

  EXPECT_EQ(dostring("x = = 1", "x = = 1"), LUA_ERRSYNTAX);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "<expression> expected;\n  last token read: `=' at line 1 in string \"x = = 1\"");

  // an error inside the handler recurses until the stack runs out
  ASSERT_EQ(dostring("_ERRORMESSAGE = function(m) error('again: ' .. m) end"), 0);
  EXPECT_EQ(dostring("error('first')"), LUA_ERRERR);
  lua_register(L, LUA_ERRORMESSAGE, record_error);

  // the state is still usable afterwards
  EXPECT_EQ(dostring("return 40 + 2"), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 42);
  lua_settop(L, 0);

  // error(): no message, no handler call; error(s) calls it before unwinding
  g_messages.clear();
  EXPECT_EQ(dostring("error()"), LUA_ERRRUN);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(dostring("function f() error('deep') end function g() f() end g()"), LUA_ERRRUN);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "deep");
  EXPECT_GE(g_handler_depth, 4);  // handler, error, f, g, main were all still on the stack
}

TEST_F(LuaApi, ErrorsWithNoCallActiveAreReportedAndTheStateStaysUsable) {
  lua_pushnil(L);
  lua_pushstring(L, "k");
  lua_gettable(L, 1);  // indexing nil outside any call
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "attempt to index a nil value");
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_TRUE(lua_isnil(L, 2));
  lua_error(L, "host error");
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[1], "host error");
  lua_settop(L, 0);
  ASSERT_EQ(dostring("return 'alive'"), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "alive");
}

TEST_F(LuaApi, UserdataAreInternedByPointerAndTag) {
  int a = 0;
  int tag = lua_newtag(L);
  lua_pushusertag(L, &a, 0);
  lua_pushusertag(L, &a, 0);
  lua_pushusertag(L, &a, tag);
  lua_pushusertag(L, &a, LUA_ANYTAG);
  EXPECT_TRUE(lua_equal(L, 1, 2));
  EXPECT_FALSE(lua_equal(L, 1, 3));
  EXPECT_TRUE(lua_equal(L, 1, 4) || lua_equal(L, 3, 4));
  EXPECT_EQ(lua_tag(L, 3), tag);
  EXPECT_EQ(lua_touserdata(L, 3), &a);
  lua_settop(L, 0);

  lua_pushuserdata(L, nullptr);  // a null handle is a value, not nil
  lua_setglobal(L, "rvdb");
  ASSERT_EQ(dostring("return type(rvdb), tag(rvdb), rvdb ~= nil"), 0);
  EXPECT_STREQ(lua_tostring(L, 1), "userdata");
  EXPECT_EQ(lua_tonumber(L, 2), 0);
  EXPECT_EQ(lua_tonumber(L, 3), 1);
  lua_settop(L, 0);
  lua_getglobal(L, "rvdb");
  EXPECT_EQ(lua_type(L, 1), LUA_TUSERDATA);
  EXPECT_EQ(lua_touserdata(L, 1), nullptr);
  lua_settop(L, 0);

  lua_pushusertag(L, &a, 3);  // a built-in tag other than 0
  EXPECT_EQ(g_messages.back(), "invalid tag for a userdata (3)");
}

int show_args(lua_State *L) {
  std::string s;
  for (int i = 1; i <= lua_gettop(L); i++) {
    if (i > 1) s += ",";
    s += lua_tostring(L, i);
  }
  lua_pushstring(L, s.c_str());
  return 1;
}

TEST_F(LuaApi, CClosureUpvaluesFollowTheArguments) {
  lua_pushstring(L, "up1");
  lua_pushstring(L, "up2");
  lua_pushcclosure(L, show_args, 2);
  lua_setglobal(L, "f");
  ASSERT_EQ(dostring("return f('a', 'b')"), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "a,b,up1,up2");
}

std::vector<int> g_wanted;  // what lua_wantedresults said, call by call

int three_wanted(lua_State *L) {
  g_wanted.push_back(lua_wantedresults(L));
  for (int i = 1; i <= 3; i++) lua_pushnumber(L, i);
  return 3;
}

// Calls three_wanted for one result, then says what its own caller keeps.
int outer_wanted(lua_State *L) {
  lua_getglobal(L, "three");
  lua_call(L, 0, 1);
  g_wanted.push_back(lua_wantedresults(L));
  return 1;
}

void ignore_call(lua_State *, lua_Debug *) {}

// A C function learns how many of its results its caller keeps, whatever
// the call's place, the results it then gives are kept as before, and a
// call it makes itself does not change its own count.
TEST_F(LuaApi, CFunctionsLearnHowManyResultsTheirCallerKeeps) {
  lua_register(L, "three", three_wanted);
  lua_register(L, "outer", outer_wanted);
  ASSERT_EQ(dostring("function tail() return three() end\n"
                     "function count(...) return arg.n end"),
            0);
  struct Case {
    const char *script;
    std::vector<int> wanted;
    const char *result;  // the global r afterwards, as text
  };
  const Case cases[] = {
      {"three() r = 'none'", {0}, "none"},
      {"r = three()", {1}, "1"},
      {"local a, b = three() r = a .. b", {2}, "12"},
      {"local a, b, c, d = three() r = a .. b .. c .. tostring(d)", {4}, "123nil"},
      {"r = three() + 10", {1}, "11"},
      {"local t = {three()} r = getn(t)", {1}, "1"},
      {"r = count(0, three())", {LUA_MULTRET}, "4"},
      {"r = count(three(), 0)", {1}, "2"},
      {"r = count(tail())", {LUA_MULTRET}, "3"},
      {"local a, b = outer() r = a .. tostring(b)", {1, 2}, "1nil"},
  };
  for (const Case &c : cases) {
    struct Hooks {
      const char *name;
      lua_Hook call, line;
    };
    for (const Hooks &hooks : {Hooks{"", nullptr, nullptr}, Hooks{" (call hook)", ignore_call, nullptr},
                               Hooks{" (line hook)", nullptr, ignore_call}}) {
      SCOPED_TRACE(std::string(c.script) + hooks.name);
      g_wanted.clear();
      lua_setcallhook(L, hooks.call);
      lua_setlinehook(L, hooks.line);
      ASSERT_EQ(dostring(c.script), 0);
      lua_setcallhook(L, nullptr);
      lua_setlinehook(L, nullptr);
      EXPECT_EQ(g_wanted, c.wanted);
      lua_getglobal(L, "r");
      EXPECT_STREQ(lua_tostring(L, -1), c.result);
      lua_settop(L, 0);
    }
  }
  // The host's own calls.
  for (int n : {0, 2, LUA_MULTRET}) {
    g_wanted.clear();
    lua_getglobal(L, "three");
    ASSERT_EQ(lua_call(L, 0, n), 0);
    EXPECT_EQ(g_wanted, std::vector<int>{n});
    EXPECT_EQ(lua_gettop(L), n == LUA_MULTRET ? 3 : n);
    lua_settop(L, 0);
  }
}

TEST_F(LuaApi, ReferencesAreReusedAndWeakOnesDie) {
  lua_pushstring(L, "kept");
  int r1 = lua_ref(L, 1);
  lua_newtable(L);
  int r2 = lua_ref(L, 0);  // weak
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(r2, 2);
  lua_pushnil(L);
  EXPECT_EQ(lua_ref(L, 1), LUA_REFNIL);
  ASSERT_TRUE(lua_getref(L, r1));
  EXPECT_STREQ(lua_tostring(L, -1), "kept");
  lua_settop(L, 0);
  lua_setgcthreshold(L, 0);
  EXPECT_FALSE(lua_getref(L, r2));  // collected
  EXPECT_EQ(lua_gettop(L), 0);
  ASSERT_TRUE(lua_getref(L, r1));
  lua_settop(L, 0);
  lua_unref(L, r1);
  EXPECT_FALSE(lua_getref(L, r1));
  lua_pushnumber(L, 5);
  EXPECT_EQ(lua_ref(L, 1), r1);  // freed numbers come back first
  ASSERT_TRUE(lua_getref(L, LUA_REFREGISTRY));
  EXPECT_TRUE(lua_istable(L, -1));
}

// The host may name globals from one buffer it rewrites, and a name's
// string may be collected between two uses of the same text.
TEST_F(LuaApi, GlobalsNamedFromAReusedBuffer) {
  char name[16];
  strcpy(name, "alpha");
  lua_pushnumber(L, 1);
  lua_setglobal(L, name);
  strcpy(name, "beta");
  lua_pushnumber(L, 2);
  lua_setglobal(L, name);
  strcpy(name, "alpha");
  lua_getglobal(L, name);
  strcpy(name, "alphb");
  lua_getglobal(L, name);
  EXPECT_EQ(lua_tonumber(L, -2), 1);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);

  strcpy(name, "gamma");
  lua_getglobal(L, name);
  lua_settop(L, 0);
  lua_setgcthreshold(L, 0);  // collects the unused string "gamma"
  lua_pushnumber(L, 3);
  lua_setglobal(L, name);
  lua_pushstring(L, "delta");  // a new string of the same size
  ASSERT_EQ(dostring("return gamma, beta"), 0);
  EXPECT_EQ(lua_tonumber(L, -2), 3);
  EXPECT_EQ(lua_tonumber(L, -1), 2);
}

// The host's reads and writes of a global whose name it has used before
// still go through the global's tag methods, and a new global is made.
TEST_F(LuaApi, HostGlobalsHonourTagMethodsEveryTime) {
  ASSERT_EQ(dostring("log = ''\n"
                     "settagmethod(tag(nil), 'getglobal', function(n) log = log .. 'get ' .. n .. ';' return 'tm' end)\n"
                     "local t = {} settag(t, newtag()) watched = t\n"
                     "settagmethod(tag(t), 'setglobal', function(n, old, new) log = log .. 'set ' .. n .. new .. ';' end)\n"
                     "settagmethod(tag(t), 'getglobal', function(n, v) log = log .. 'read ' .. n .. ';' return 7 end)\n"),
            0);
  for (int round = 0; round < 2; ++round) {
    lua_getglobal(L, "missing");
    EXPECT_STREQ(lua_tostring(L, -1), "tm");
    lua_getglobal(L, "watched");
    EXPECT_EQ(lua_tonumber(L, -1), 7);
    lua_pushnumber(L, round);
    lua_setglobal(L, "watched");
    lua_pushnumber(L, 10 + round);
    lua_setglobal(L, "fresh");
    lua_settop(L, 0);
  }
  ASSERT_EQ(dostring("return log, rawget(globals(), 'fresh'), type(rawget(globals(), 'watched'))"), 0);
  EXPECT_STREQ(lua_tostring(L, -3),
               "get missing;read watched;set watched0;get missing;read watched;set watched1;");
  EXPECT_EQ(lua_tonumber(L, -2), 11);
  EXPECT_STREQ(lua_tostring(L, -1), "table");
}

TEST_F(LuaApi, ConversionsHappenInPlace) {
  lua_pushstring(L, " 007 ");
  EXPECT_TRUE(lua_isnumber(L, 1));
  EXPECT_EQ(lua_type(L, 1), LUA_TNUMBER);
  EXPECT_STREQ(lua_tostring(L, 1), "7");
  EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);
  lua_pushstring(L, "0x10");
  EXPECT_FALSE(lua_isnumber(L, 2));
  EXPECT_EQ(lua_tonumber(L, 2), 0);
  EXPECT_EQ(lua_type(L, 5), LUA_TNONE);
  EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
  EXPECT_EQ(lua_tostring(L, 5), nullptr);
}

std::vector<std::string> g_collected;

int on_gc(lua_State *L) {
  const char *name = static_cast<const char *>(lua_touserdata(L, 1));
  g_collected.push_back(name ? name : "nil");
  return 0;
}

TEST(LuaGc, GcTagMethodsRunOnCollectionAndAtClose) {
  g_collected.clear();
  lua_State *L = lua_open(0);
  lua_baselibopen(L);
  int t1 = lua_newtag(L);
  int t2 = lua_newtag(L);
  lua_pushcfunction(L, on_gc);
  lua_settagmethod(L, t1, "gc");
  lua_pushcfunction(L, on_gc);
  lua_settagmethod(L, t2, "gc");
  static char a[] = "a", b[] = "b", c[] = "c";
  lua_pushusertag(L, a, t1);
  lua_pushusertag(L, b, t2);
  lua_settop(L, 0);  // both unreachable now
  lua_pushusertag(L, c, t1);
  lua_setglobal(L, "keep");
  lua_setgcthreshold(L, 0);
  ASSERT_EQ(g_collected.size(), 2u);
  EXPECT_EQ(g_collected[0], "b");  // newer tags first
  EXPECT_EQ(g_collected[1], "a");
  // a gc method of tag nil is called with nil once at the end of each cycle
  lua_pushcfunction(L, on_gc);
  lua_settagmethod(L, LUA_TNIL, "gc");
  lua_setgcthreshold(L, 0);
  ASSERT_EQ(g_collected.size(), 3u);
  EXPECT_EQ(g_collected[2], "nil");
  lua_pushnil(L);
  lua_settagmethod(L, LUA_TNIL, "gc");
  lua_close(L);
  ASSERT_EQ(g_collected.size(), 4u);
  EXPECT_EQ(g_collected[3], "c");
}

int g_gc_count = 0;

int count_gc(lua_State *L) {
  EXPECT_EQ(lua_type(L, 1), LUA_TUSERDATA);
  g_gc_count++;
  return 0;
}

TEST(LuaGc, LongRunAllocatesAndCollects) {
  lua_State *L = lua_open(0);
  lua_baselibopen(L);
  int tag = lua_newtag(L);
  lua_pushcfunction(L, count_gc);
  lua_settagmethod(L, tag, "gc");
  const char *script =
      "local keep = {}\n"
      "for i = 1, 20000 do\n"
      "  local t = {i, 'k' .. i; f = function() return %i end}\n"
      "  t[t] = t\n"
      "  if i - (i / 100) * 100 == 0 then keep[i] = t end\n"
      "  mark = t\n"
      "end\n"
      "return getn(keep)\n";
  int peak = 0;
  g_gc_count = 0;
  for (int round = 0; round < 5; round++) {
    ASSERT_EQ(lua_dostring(L, script), 0);
    lua_settop(L, 0);
    for (int i = 0; i < 200; i++) {
      lua_newuserdata(L, 64);
      lua_settag(L, tag);
      lua_pop(L, 1);
    }
    if (lua_getgccount(L) > peak) peak = lua_getgccount(L);
  }
  int before = lua_getgccount(L);
  lua_setgcthreshold(L, 0);
  EXPECT_LT(lua_getgccount(L), before);
  EXPECT_EQ(g_gc_count, 1000);
  EXPECT_LT(peak, 20000);  // KB: memory is reclaimed along the way
  lua_close(L);
}

std::vector<int> g_lines;

void record_line(lua_State *, lua_Debug *ar) { g_lines.push_back(ar->currentline); }

std::string g_where;

int where(lua_State *L) {
  lua_Debug self, caller;
  lua_getstack(L, 0, &self);
  lua_getinfo(L, "n", &self);
  lua_getstack(L, 1, &caller);
  lua_getinfo(L, "Sl", &caller);
  g_where = std::string(self.namewhat) + " " + self.name + " from " + caller.what + " " + caller.short_src + ":" +
            std::to_string(caller.currentline);
  return 0;
}

TEST_F(LuaApi, DebugInterfaceGivesLinesAndNames) {
  lua_register(L, "where", where);
  ASSERT_EQ(dostring("t = {w = where}\nfunction f()\n  t.w()\nend\nf()", "@chunk.lua"), 0);
  EXPECT_EQ(g_where, "field w from Lua file `chunk.lua':3");
  ASSERT_EQ(dostring("\nwhere()", "=probe"), 0);
  EXPECT_EQ(g_where, "global where from main probe:2");

  ASSERT_EQ(dostring("function g(n)\n  local s = 0\n  for i = 1, n do\n    s = s + i\n  end\n  return s\nend"), 0);
  lua_setlinehook(L, record_line);
  lua_getglobal(L, "g");
  lua_pushnumber(L, 2);
  ASSERT_EQ(lua_call(L, 1, 1), 0);
  lua_setlinehook(L, nullptr);
  EXPECT_EQ(lua_tonumber(L, -1), 3);
  EXPECT_EQ(g_lines, (std::vector<int>{2, 3, 4, 4, 6}));  // the loop test sits on the body's last line
}

std::vector<std::string> g_calls;

// Records each event with the called function's name, and takes itself off
// at the call of `stop'.
void record_call(lua_State *L, lua_Debug *ar) {
  lua_getinfo(L, "n", ar);
  g_calls.push_back(std::string(ar->event) + " " + (ar->name ? ar->name : "?"));
  if (g_calls.back() == "call stop") lua_setcallhook(L, nullptr);
}

int stop(lua_State *) { return 0; }

int three(lua_State *L) {
  lua_pushnumber(L, 3);
  return 1;
}

// The call hook hears every call and return, of Lua and C functions alike;
// the hook in place at a call also hears its return, even when it was taken
// off in between, and hooks run without hooks of their own.
TEST_F(LuaApi, CallHookHearsCallsAndReturns) {
  lua_register(L, "stop", stop);
  lua_register(L, "three", three);
  ASSERT_EQ(dostring("function f(x) return three(x) end\n"
                     "function g(x) return f(x) * 2 end"),
            0);
  g_calls.clear();
  lua_setcallhook(L, record_call);
  ASSERT_EQ(dostring("r = g('abc') stop() f('x')"), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"call ?", "call g", "call f", "call three", "return three",
                                               "return f", "return g", "call stop", "return stop",
                                               "return ?"}));
  lua_getglobal(L, "r");
  EXPECT_EQ(lua_tonumber(L, -1), 6);
}

int g_steps = 0;
int g_steps_allowed = 0;

void count_step(lua_State *L, lua_Debug *ar) {
  EXPECT_STREQ(ar->event, "step");
  if (++g_steps > g_steps_allowed) lua_error(L, "Stopped");
}

// The step hook sees every function start and every loop turn (a jump back),
// however the loop is written, once a period; its error ends a script that
// would loop for ever, and the state goes on working.
TEST_F(LuaApi, StepHookRunsEveryPeriodOfStepsAndCanEndALoop) {
  ASSERT_EQ(dostring("function f() end\n"
                     "function run()\n"
                     "  for i = 1, 30 do f() end\n"
                     "  local n = 0 while n < 30 do n = n + 1 end\n"
                     "  n = 0 repeat n = n + 1 until n >= 30\n"
                     "  for k, v in {1, 2, 3} do end\n"
                     "end"),
            0);
  g_steps = 0;
  g_steps_allowed = 1000;
  lua_setstephook(L, count_step, 1);
  lua_getglobal(L, "run");
  ASSERT_EQ(lua_call(L, 0, 0), 0);
  // run and 30 calls of f; 29 + 30 + 29 turns back and about 3 of the table
  // loop: each counted once.
  EXPECT_GE(g_steps, 1 + 30 + 29 + 29 + 29);
  EXPECT_LE(g_steps, 1 + 30 + 30 + 30 + 30 + 4);
  int every = g_steps;

  g_steps = 0;
  lua_setstephook(L, count_step, 10);
  lua_getglobal(L, "run");
  ASSERT_EQ(lua_call(L, 0, 0), 0);
  EXPECT_EQ(g_steps, every / 10);

  g_messages.clear();
  g_steps = 0;
  g_steps_allowed = 3;
  EXPECT_EQ(dostring("while 1 do end"), LUA_ERRRUN);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Stopped");
  EXPECT_EQ(g_steps, 4);

  lua_setstephook(L, nullptr, 0);
  g_steps = 0;
  EXPECT_EQ(dostring("local n = 0 while n < 100 do n = n + 1 end return n"), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 100);
  EXPECT_EQ(g_steps, 0);
}

// ------------------------------------------------------------ chunks

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kFixtures = QUORRA_FIXTURES "/lua40";

TEST_F(LuaApi, LoaderRefusesBadChunks) {
  const std::string good = slurp(kFixtures + "/tags.luac");
  ASSERT_GT(good.size(), 40u);
  auto with = [&](size_t pos, char c) {
    std::string s = good;
    s[pos] = c;
    return s;
  };
  std::string twochunks = good + good;
  std::string badend = good;
  badend[badend.size() - 4] = 1;  // last instruction RETURN instead of END
  std::string badtest = good;
  badtest[20] = 0x42;  // high byte of the test number
  std::string inftest = good;  // the test number becomes infinite
  for (int k = 13; k < 19; k++) inftest[k] = 0;
  inftest[19] = (char)0xF0;
  inftest[20] = 0x7F;
  struct {
    std::string chunk;
    const char *message;
  } cases[] = {
      {good.substr(0, good.size() / 2), "unexpected end of file in `chunk'"},
      {good.substr(0, 3), "unexpected end of file in `chunk'"},
      {with(2, 'x'), "bad signature in `chunk'"},
      {with(4, 0x41), "`chunk' too new:\n  read version 4.1; expected at most 4.0"},
      {with(4, 0x31), "`chunk' too old:\n  read version 3.1; expected at least 4.0"},
      {with(6, 8), "virtual machine mismatch in `chunk':\n  sizeof(int) is 4 but read 8"},
      {with(7, 2), "virtual machine mismatch in `chunk':\n  sizeof(size_t) is 4 but read 2"},
      {with(10, 7), "virtual machine mismatch in `chunk':\n  SIZE_OP is 6 but read 7"},
      {badtest, "unknown number format in `chunk':\n  read 314159265.3589795; expected 314159265.3589793"},
      {inftest, "unknown number format in `chunk':\n  read inf; expected 314159265.3589793"},
      {twochunks, "`chunk' apparently contains more than one chunk"},
      {badend, "bad code in `chunk'"},
  };
  for (auto &c : cases) {
    g_messages.clear();
    EXPECT_EQ(lua_dobuffer(L, c.chunk.data(), c.chunk.size(), "@chunk"), LUA_ERRSYNTAX) << c.message;
    ASSERT_EQ(g_messages.size(), 1u) << c.message;
    if (c.chunk != badtest) EXPECT_EQ(g_messages[0], c.message);
    else EXPECT_EQ(g_messages[0].rfind("unknown number format in `chunk'", 0), 0u) << g_messages[0];
    EXPECT_EQ(lua_gettop(L), 0);
  }
  // every truncation is refused cleanly
  for (size_t n = 1; n < good.size(); n += 7) {
    EXPECT_EQ(lua_dobuffer(L, good.data(), n, "cut"), LUA_ERRSYNTAX) << n;
  }
  // a constant index out of range is caught before anything runs
  std::string badindex = good;
  bool patched = false;
  for (size_t i = good.size() - 8; i > 40 && !patched; i -= 4) {
    uint32_t ins;
    memcpy(&ins, &good[i], 4);
    if ((ins & 0x3F) == 12) {  // GETGLOBAL
      ins = 12 | (0x3FFFFFu << 6);
      memcpy(&badindex[i], &ins, 4);
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  g_messages.clear();
  EXPECT_EQ(lua_dobuffer(L, badindex.data(), badindex.size(), "@chunk"), LUA_ERRSYNTAX);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "bad code in `chunk'");
}

int run(const std::vector<std::string> &args, const char *dir = nullptr) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (dir) posix_spawn_file_actions_addchdir_np(&fa, dir);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

TEST_F(LuaApi, ChunkWrittenByTheCompilerLoadsWithDobuffer) {
  char dir[] = "/tmp/luacXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string src = std::string(dir) + "/m.lua", out = std::string(dir) + "/m.out";
  // constructs whose stack use the loader's code check has to follow
  const char *program =
      "local t = {}\n"
      "for i = 1, 3 do t[i] = i * 2 end\n"
      "local big = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,\n"
      "  31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,\n"
      "  61,62,63,64,65,66,67,68,69,70; x = 1, y = 2}\n"
      "local n = 0\n"
      "while 1 do local a = n n = n + 1 if a > 5 then break end end\n"
      "repeat local b = n n = b - 1 until n < 3\n"
      "for k, v in {a = 1} do local c = k .. v if c then break end end\n"
      "local function_ = function(x) local y = %t if x then return y[1] end return nil end\n"
      "local p, q = 1, 2\n"
      "local s = (p == q) or (p < q and 'lt') or 'ge'\n"
      "t.a, t[2], p = 7, 8, 9\n"
      "do local z = 1 return big[70] + big.y + n + function_(1) + t[2], s end\n";
  {
    std::ofstream f(src);
    f << program;
  }
  ASSERT_EQ(dostring(program), 0);
  ASSERT_EQ(lua_gettop(L), 2);
  const double expected_sum = lua_tonumber(L, 1);
  EXPECT_STREQ(lua_tostring(L, 2), "lt");
  lua_settop(L, 0);
  for (bool strip : {false, true}) {
    std::vector<std::string> args = {LUA40_COMPILER, "-o", out, src};
    if (strip) args.insert(args.begin() + 1, "-s");
    ASSERT_EQ(run(args), 0);
    std::string chunk = slurp(out);
    ASSERT_EQ(chunk[0], '\033');
    ASSERT_EQ(lua_dobuffer(L, chunk.data(), chunk.size(), "m"), 0) << (g_messages.empty() ? "" : g_messages[0]);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_tonumber(L, 1), expected_sum);
    EXPECT_STREQ(lua_tostring(L, 2), "lt");
    lua_settop(L, 0);
  }
  // the compiler's own output for a conformance script equals the reference chunk
  std::string tags = std::string(dir) + "/tags.luac";
  ASSERT_EQ(run({LUA40_COMPILER, "-o", tags, "tags.lua"}, kFixtures.c_str()), 0);
  EXPECT_EQ(slurp(tags), slurp(kFixtures + "/tags.luac"));
  unlink(src.c_str());
  unlink(out.c_str());
  unlink(tags.c_str());
  rmdir(dir);
}

// The loader follows stack depths, not the types of values: a chunk may put a
// number where the compiler puts a table. Running it must give an error, not
// a crash.
TEST_F(LuaApi, CraftedChunkWithANumberForATableFailsCleanly) {
  char dir[] = "/tmp/luacXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string src = std::string(dir) + "/m.lua", out = std::string(dir) + "/m.out";
  const uint32_t kCreateTable0 = 0x11, kCreateTable1 = 0x51;  // CREATETABLE 0 / 1
  const uint32_t kPushInt1 = 0x80000006;                       // PUSHINT 1
  const uint32_t kLForPrep = 0x8000002e, kPushNil2 = 0x84;     // LFORPREP +1, PUSHNIL 2
  struct {
    const char *source;
    std::vector<std::pair<uint32_t, uint32_t>> patches;
  } cases[] = {
      {"local t = {1}\n", {{kCreateTable1, kPushInt1}}},      // SETLIST on a number
      {"local t = {x = 1}\n", {{kCreateTable1, kPushInt1}}},  // SETMAP on a number
      // LFORLOOP reached without LFORPREP, a number in the table's slot
      {"for k, v in {} do end\n", {{kCreateTable0, kPushInt1}, {kLForPrep, kPushNil2}}},
  };
  for (auto &c : cases) {
    {
      std::ofstream f(src);
      f << c.source;
    }
    ASSERT_EQ(run({LUA40_COMPILER, "-o", out, src}), 0);
    std::string chunk = slurp(out);
    for (auto &p : c.patches) {
      bool patched = false;
      for (size_t i = chunk.size() - 4; i > 40 && !patched; i--) {
        uint32_t ins;
        memcpy(&ins, &chunk[i], 4);
        if (ins == p.first) {
          memcpy(&chunk[i], &p.second, 4);
          patched = true;
        }
      }
      ASSERT_TRUE(patched) << c.source;
    }
    g_messages.clear();
    EXPECT_EQ(lua_dobuffer(L, chunk.data(), chunk.size(), "m"), LUA_ERRRUN) << c.source;
    ASSERT_EQ(g_messages.size(), 1u) << c.source;
    EXPECT_EQ(g_messages[0], "bad code") << c.source;
    EXPECT_EQ(lua_gettop(L), 0);
  }
  ASSERT_EQ(dostring("return 1"), 0);  // the state stays usable
  unlink(src.c_str());
  unlink(out.c_str());
  rmdir(dir);
}

// Counts at the ends of the int range, refused by the loader rather than
// summed or negated past them later.
TEST_F(LuaApi, LoaderRefusesCountsThatWouldOverflow) {
  char dir[] = "/tmp/luacXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string src = std::string(dir) + "/m.lua", out = std::string(dir) + "/m.out";
  std::ofstream(src) << "local a = 1\nreturn a\n";
  ASSERT_EQ(run({LUA40_COMPILER, "-o", out, src}), 0);
  const std::string good = slurp(out);
  auto put = [](std::string &chunk, size_t at, int32_t v) { memcpy(&chunk[at], &v, 4); };
  auto get = [&](size_t at) {
    int32_t v;
    memcpy(&v, &good[at], 4);
    return v;
  };
  // After the 21-byte header: the source's length and text, the line
  // defined, the parameter count, the vararg flag and the stack size.
  const size_t params = 21 + 4 + get(21) + 4, vararg = params + 4, locals = vararg + 5;
  ASSERT_EQ(get(locals), 1) << "one local, a";
  size_t lines = locals + 4 + 4 + get(locals + 4) + 8;  // its name, start and end
  ASSERT_GT(get(lines), 1) << "line information";
  std::string manyParams = good, badLine = good;
  put(manyParams, params, INT32_MAX);
  manyParams[vararg] = 1;
  put(badLine, lines + 4, INT32_MIN);
  for (const std::string *chunk : {&manyParams, &badLine}) {
    g_messages.clear();
    EXPECT_EQ(lua_dobuffer(L, chunk->data(), chunk->size(), "@chunk"), LUA_ERRSYNTAX);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "bad code in `chunk'");
  }
  EXPECT_EQ(lua_dobuffer(L, good.data(), good.size(), "@chunk"), 0) << "the chunk as written loads";
  unlink(src.c_str());
  unlink(out.c_str());
  rmdir(dir);
}

TEST_F(LuaApi, EightByteLayoutLoads) {
  std::string chunk = slurp(kFixtures + "/tags.luac64");
  ASSERT_EQ(lua_dobuffer(L, chunk.data(), chunk.size(), "tags"), 0);
}

}  // namespace
