// The Lua 4.0 language and base library: values, operators, statements,
// scoping, tag-method quirks, and the exact texts of run-time and syntax errors.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "lua/lua.h"
#include "lua/lualib.h"

namespace {

// Holds the text most recently passed to capture_error. It sits at namespace scope because Lua
// calls that handler as a plain C function with nothing but the state, so the handler has no
// fixture object to store into.
std::string g_error;

// Takes the place of the base library's _ERRORMESSAGE, which Lua 4.0 calls with the message as its
// argument when a chunk fails to compile or run. Returning 0 says that no results were pushed.
int capture_error(lua_State *L) {
  const char *m = lua_tostring(L, 1);
  // lua_tostring gives null for a value that is neither string nor number, and a std::string must
  // not be built from null. The text is copied because the pointer belongs to Lua and may not
  // outlive the value.
  g_error = m ? m : "(no message)";
  return 0;
}

// Both texts are C strings, so a case cannot expect a result with a zero byte in it: the
// comparison would end at the zero. StringsAreEightBitClean reads the stack itself for that
// reason.
struct Case {
  const char *code;
  const char *expected;
};

// Each test gets its own fixture object and so a new state, but the cases within one test share
// that state and run in order. Globals and tag methods set by one case are still there for the
// next, which matters when cases are added or moved.
class LuaLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_open(0);
    lua_baselibopen(L);
    // Has to follow lua_baselibopen: the base library registers an _ERRORMESSAGE of its own and
    // would replace this one if it were opened later.
    lua_register(L, "_ERRORMESSAGE", capture_error);
  }
  void TearDown() override { lua_close(L); }

  // The chunk's results joined with tabs, or "ERR: " and the error message.
  std::string run(const std::string &code, const char *name = "t") {
    // Without this, a failure that never reached the handler would show the message of an earlier
    // chunk.
    g_error.clear();
    int top = lua_gettop(L);
    // The size is passed explicitly, so the chunk need not end at a zero byte. The name shows up
    // in syntax errors: the default "t" is reported as string "t".
    int status = lua_dobuffer(L, code.data(), code.size(), name);
    if (status != 0) {
      // A failed chunk must leave the stack as it found it, which is why this path has no
      // lua_settop. It is an EXPECT because gtest's ASSERT macros return without a value and
      // cannot be used in a function that returns a string.
      EXPECT_EQ(lua_gettop(L), top);
      return "ERR: " + g_error;
    }
    std::string out;
    // The results are whatever lies above the old top. A chunk that returns nothing skips the loop
    // and gives the empty string, which is what the tremove({}) case expects, while a returned nil
    // gives "nil".
    for (int i = top + 1; i <= lua_gettop(L); i++) {
      if (i > top + 1) out += '\t';
      // Strings and numbers are appended by length, so embedded zeros survive. Other values appear
      // only as their type name, so a returned table reads "table".
      if (lua_isnil(L, i)) out += "nil";
      else if (lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER)
        out.append(lua_tostring(L, i), lua_strlen(L, i));
      else out += lua_typename(L, lua_type(L, i));
    }
    // Drops the results so that the next chunk starts from the same top; the strings have already
    // been copied into out.
    lua_settop(L, top);
    return out;
  }

  // EXPECT_EQ lets the remaining cases run after a mismatch, and the code is printed because all
  // the cases of a test share one source line.
  void check(const std::vector<Case> &cases) {
    for (const auto &c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
  }

  lua_State *L = nullptr;
};

// Lua 4.0 has no booleans: a true comparison gives 1 and a false one nil, and 0 counts as true, so
// "not 0" is nil. Arithmetic converts numeric strings but equality does not, hence 10 == '10' is
// nil while '10' + 1 is 11.
TEST_F(LuaLanguage, ValuesAndOperators) {
  // Numbers are expected with up to 16 significant digits: 1e15 is written out in full, 1e16 would
  // need 17 digits and becomes 1e+16, and 1/3 shows sixteen threes. With a base, tonumber wraps
  // negatives to 32 bits: '-10' in base 16 is 4294967296 - 16 = 4294967280, and 'zz' in base 36 is
  // 35 * 36 + 35 = 1295.
  check({
      {"return 1 < 2, 2 < 1, not nil, not 0", "1\tnil\t1\tnil"},
      {"return nil or 'd', 1 and 2, nil and 1", "d\t2\tnil"},
      {"return 1 or nil and nil", "1"},
      {"return 10 == '10', '10' + 1, ' 5 ' * 2, 7 - '2'", "nil\t11\t10\t5"},
      {"return 1 .. 2, 2 .. 3 .. 4, 1.5 .. ''", "12\t234\t1.5"},
      {"return 1e15, 1e16, 0.1, 1/3, -0.5", "1000000000000000\t1e+16\t0.1\t0.3333333333333333\t-0.5"},
      {"return 1 + 2 * 3 - 4 / 2, 2 * 3 .. ''", "5\t6"},
      {"return 0 / -1, 123456789012345, -5, 999999999999999 + 1, -1e15 - 1",
       "-0\t123456789012345\t-5\t1000000000000000\t-1000000000000001"},
      // whole numbers, with blanks and signs, and what is only almost one
      {"return tonumber('-0'), tonumber('007'), tonumber(' +42\\t'), tonumber('123456789012345'), "
       "tonumber('1234567890123456789')",
       "-0\t7\t42\t123456789012345\t1.234567890123457e+18"},
      // digits past what the plain digit reader takes (15), one past them,
      // far past them, and what is no text at all
      {"return tonumber('1234567890123456'), tonumber('123456789012345678901234567890'), "
       "tonumber('00000000000000000000042'), tonumber(nil), tonumber({}), tonumber(-3)",
       "1234567890123456\t1.234567890123457e+29\t42\tnil\tnil\t-3"},
      {"return tonumber('12e'), tonumber('12.'), tonumber('1 2'), tonumber('12x'), '10' + 1, tonumber('1e2'), tonumber('-')",
       "nil\t12\tnil\tnil\t11\t100\tnil"},
      {"return tonumber('0x1F'), tonumber(' 12 '), tonumber('1e'), tonumber('inf'), tonumber('nan')",
       "nil\t12\tnil\tnil\tnil"},
      {"return tonumber('10', 16), tonumber('-10', 16), tonumber('zz', 36), tonumber('8', 8)",
       "16\t4294967280\t1295\tnil"},
      {"return tonumber('1e2'), tonumber('.5'), tonumber('5.'), tonumber('')", "100\t0.5\t5\tnil"},
      {"return '\\65\\066\\t' == 'AB\t', 'a\\\nb', [[a[[b]]c]]", "1\ta\nb\ta[[b]]c"},
      {"return [[\nx]]", "\nx"},
      {"return tostring(nil), tostring(12), type(print), type(nil), type({})", "nil\t12\tfunction\tnil\ttable"},
      {"return tag(nil), tag(1), tag('s'), tag({}), tag(print)", "1\t2\t3\t4\t5"},
      {"#!/usr/bin/lua40\nreturn 1 -- comment", "1"},
  });
}

TEST_F(LuaLanguage, StatementsAndScoping) {
  // In the second case the index in a[i] is evaluated before anything is assigned, so with i = 1
  // the 20 goes to a[1] although i becomes 2.
  check({
      {"local a, b = 1; return a, b", "1\tnil"},
      {"i = 1; local a = {}; i, a[i] = i + 1, 20; return i, a[1], a[2]", "2\t20\tnil"},
  });
  // Assigning to a numeric loop's variable moves the loop: 1 becomes 4 and steps to 5, then 8 to
  // 9, then 12 to 13, past the limit, giving "1,5,9,". An upvalue %x is a copy made when the
  // closure is created, so a later x = 2 is not seen, whereas %t copies a reference and a change
  // inside the table is. Parentheses do not cut a call to one result, but a table constructor
  // does: {f(), f()} holds two values, not three.
  check({
      {"local s = '' for i = 1, 10 do s = s .. i .. ',' i = i + 3 end return s", "1,5,9,"},
      {"local n = 0 for i = 3, 1, -1 do n = n + i end for i = 1, 0 do n = 99 end return n", "6"},
      {"local n = 0 for i = 1, 3, 0.5 do n = n + 1 end return n", "5"},
      {"function f(a, ...) return a, arg.n, arg[1], arg[2] end return f(1, 2, 3)", "1\t2\t2\t3"},
      {"function f(a, ...) return arg.n, a end return f()", "0\tnil"},
      {"local x = 1 local f = function() return %x end x = 2 return f()", "1"},
      {"local t = {1} local f = function() return %t[1] end t[1] = 5 return f()", "5"},
      {"function f() return 1, 2 end return (f())", "1\t2"},
      {"function f() return 1, 2 end local t = {f(), f()} return getn(t), t[2]", "2\t1"},
      {"local i = 0 while 1 do i = i + 1 if i > 4 then break end end return i", "5"},
      {"local i = 0 repeat local j = i i = i + 1 until i >= 3 return i", "3"},
      {"local t = {10, 20, 30} local s = 0 for k, v in t do s = s + k * v end return s", "140"},
      {"local t = {} for k, v in {} do t = nil end return type(t)", "table"},
      {"if nil then return 1 elseif 0 then return 2 else return 3 end", "2"},
      {"local x = 1 do local x = 2 end return x", "1"},
      {"local t = {1, 2; x = 3} local u = {y = 1; 'a'} return t[2], t.x, u[1], u.y", "2\t3\ta\t1"},
      {"local t = {[1] = 'a', ['k'] = 'b',} return t[1] .. t.k", "ab"},
      {"t = {} function t.m(a) return a end function t:n(a) return self == t, a end return t.m(4), t:n(5)",
       "4\t1\t5"},
      {"local In = 1 in = 2 return In + in", "3"},
  });
}

TEST_F(LuaLanguage, BaseLibrary) {
  // getn trusts a numeric n field, otherwise takes the largest numeric key with a value, so keys 1
  // and 10 give 10 and the string n = '3' gives 0. The traversal case visits 20 string keys and 20
  // table keys, hence 40. In the last case the fourth round clears every fifth slot, so 300 - 60 =
  // 240 strings are kept and t.h[1] is 4.
  check({
      {"return getn({n = 5}), getn({[1] = 1, [10] = 10}), getn({1, 2, nil, 4}), getn({n = '3'})", "5\t10\t4\t0"},
      {"local t = {} tinsert(t, 'a') tinsert(t, 1, 'b') return t[1], t[2], t.n, tremove(t), t.n, t[2]",
       "b\ta\t2\ta\t1\tnil"},
      {"return tremove({})", ""},
      {"local t = {5, 2, 8, 1, 9, 3} sort(t) return t[1] .. t[2] .. t[3] .. t[4] .. t[5] .. t[6]", "123589"},
      {"local t = {5, 2, 8, 1} sort(t, function(a, b) return a > b end) return t[1] .. t[4]", "81"},
      {"return foreachi({'a', 'b'}, function(i, v) if v == 'b' then return i end end)", "2"},
      {"return foreach({x = 1}, function(k, v) return k .. v end)", "x1"},
      {"return next({}), rawget({5}, 1), next({7})", "nil\t5\t1\t7"},
      {"return dostring('return 1, 2')", "1\t2"},
      {"return type(dostring('x = 1')), x", "userdata\t1"},
      {"return dostring('x = ')", "nil\tsyntax error"},
      {"return dostring('error(\"e\")')", "nil\trun-time error"},
      {"return call(error, {'m'}, 'x')", "nil"},
      {"return call(function(a, b) return b, a end, {1, 2})", "2\t1"},
      {"local g = globals local t = g() local old = g({}) g(t) return old == t, t.print == print", "1\t1"},
      {"setglobal('g1', 4) return getglobal('g1')", "4"},
      {"local t = rawset({}, 'a', 1) return t.a", "1"},
      {"local T = newtag() return copytagmethods(T, tag({})) == T", "1"},
      {"local a, b = gcinfo() collectgarbage() return type(a), type(b)", "number\tnumber"},
      {"return _VERSION", "Lua 4.0.1"},
      // a chain of closures, each holding the previous one, is collected without deep recursion
      {"local f = function() return 0 end "
       "for i = 1, 200000 do local g = f f = function() return %g() end end collectgarbage() return 1",
       "1"},
      // clearing entries during a traversal, with collections in between
      {"local t = {} for i = 1, 20 do t['key number ' .. i .. ' long enough to be a long string'] = i t[{}] = i end "
       "local n = 0 for k, v in t do t[k] = nil collectgarbage() n = n + 1 end return n, next(t)",
       "40\tnil"},
      // blocks of every size, freed by collections and taken again, keep
      // what is written in them
      {"rep = function(c, n) local s = '' for j = 1, n do s = s .. c end return s end "
       "local letters, t, w = {'a', 'b', 'c', 'd', 'e'}, {}, {} "
       "for round = 1, 4 do "
       "  local k = 0 "
       "  for i = 1, 300 do "
       "    k = k + 1 "
       "    if k > round then k = 0 t[i] = nil else w[i] = letters[k] t[i] = rep(w[i], i) end "
       "  end "
       "  t.f = function() return 1 end t.h = {round} collectgarbage() "
       "end "
       "local kept = 0 "
       "for i = 1, 300 do if t[i] then if t[i] ~= rep(w[i], i) then return 'bad', i end kept = kept + 1 end end "
       "return kept, t.f(), t.h[1]",
       "240\t1\t4"},
  });
}

// Methods set here on the default tags of tables and nil stay in force for the cases after them.
// Once the 'setglobal' method on nil is set, each newly created global gets a '?' appended, so the
// later cases keep to locals.
TEST_F(LuaLanguage, TagMethodQuirks) {
  // The method for nil sees only the first write to gv: it stores '1?', and the second write finds
  // a string there and stores plain 2. With only 'lt' defined, a <= b is computed as not (b < a),
  // so a method that returns 1 makes both < and > true and both <= and >= nil.
  check({
      // x - 5 and x + 5 compile to one add with a signed constant
      {"local T = newtag() "
       "settagmethod(T, 'add', function(a, b, e) return e .. b end) "
       "settagmethod(T, 'sub', function(a, b, e) return e end) "
       "local t = settag({}, T) return t - 5, t + 1, t - {}",
       "add-5\tadd1\tsub"},
      {"local T = newtag() settagmethod(T, 'unm', function(a, b, e) return e end) return -settag({}, T)", "unm"},
      {"settagmethod(tag({}), 'index', function(t, k) return k .. '!' end) local e = {} return e.zz, rawget(e, 'zz')",
       "zz!\tnil"},
      {"local old = settagmethod(tag(nil), 'getglobal', function(n, v) return n end) return undefined_x", "undefined_x"},
      {"local T = newtag() settagmethod(T, 'settable', function(t, k, v) rawset(t, k, v * 2) end) "
       "local t = settag({}, T) t.a = 2 return t.a",
       "4"},
      {"settagmethod(tag(nil), 'setglobal', function(n, o, v) rawset(globals(), n, v .. '?') end) gv = 1 "
       "local first = gv gv = 2 return first, gv",
       "1?\t2"},
      {"local T = newtag() settagmethod(T, 'function', function(self, a) return a * 2 end) "
       "return settag({}, T)(21)",
       "42"},
      {"local T = newtag() settagmethod(T, 'lt', function(a, b) return 1 end) "
       "local a, b = settag({}, T), settag({}, T) return a < b, a <= b, a > b, a >= b",
       "1\tnil\t1\tnil"},
  });
}

// Global tag methods set while a script runs take effect at the very next
// read or write, at code that has already read and written without them.
TEST_F(LuaLanguage, GlobalTagMethodsSetLateStillApply) {
  // get and put each run once before the methods exist, so the same compiled code must notice the
  // change. gx is still nil, so the second get() yields 'gx?'. gy is given a value of tag T before
  // T has its 'setglobal' method; put(2) then finds that old value and stores 2 * 10 = 20.
  EXPECT_EQ(run("local get = function() return gx end "
                "local put = function(v) gy = v end "
                "gy = 0 local before = get() put(1) "
                "settagmethod(tag(nil), 'getglobal', function(n) return n .. '?' end) "
                "local T = newtag() gy = settag({}, T) "
                "settagmethod(T, 'setglobal', function(n, old, new) rawset(globals(), n, new * 10) end) "
                "put(2) return before, get(), gy"),
            "nil\tgx?\t20");
}

TEST_F(LuaLanguage, RunTimeErrorTexts) {
  // The wording depends on where the bad value came from: a global, local or field is named, a
  // temporary such as {} only has its type given. 2 ^ 2 fails because the maths library, which
  // supplies the 'pow' tag method, is not opened by this fixture. A table loop looks up its next
  // entry from the loop variable, so overwriting k with 'zz' breaks the traversal.
  check({
      {"x()", "ERR: attempt to call global `x' (a nil value)"},
      {"local a; a()", "ERR: attempt to call local `a' (a nil value)"},
      {"local t = {} t.f()", "ERR: attempt to call field `f' (a nil value)"},
      {"local t = {} t:m()", "ERR: attempt to call field `m' (a nil value)"},
      {"local t = {} local x = t.b.c", "ERR: attempt to index field `b' (a nil value)"},
      {"local t; t.x = 1", "ERR: attempt to index local `t' (a nil value)"},
      {"return g + 1", "ERR: attempt to perform arithmetic on global `g' (a nil value)"},
      {"return {} + 1", "ERR: attempt to perform arithmetic on a table value"},
      {"return -{}", "ERR: attempt to perform arithmetic on a table value"},
      {"local a; return a .. 'x'", "ERR: attempt to concat local `a' (a nil value)"},
      {"return {} < {}", "ERR: attempt to compare two table values"},
      {"return {} < 1", "ERR: attempt to compare table with number"},
      {"return 'a' < 1", "ERR: attempt to compare string with number"},
      {"local t = {} t[nil] = 1", "ERR: table index is nil"},
      {"next({}, 'zz')", "ERR: invalid key for `next'"},
      {"local t = {a = 1} for k, v in t do k = 'zz' end", "ERR: invalid key for `next'"},
      {"for i = 'a', 2 do end", "ERR: `for' initial value must be a number"},
      {"for i = 1, {} do end", "ERR: `for' limit must be a number"},
      {"for i = 1, 2, nil do end", "ERR: `for' step must be a number"},
      {"for i = 1, 2 do i = 'x' end", "ERR: `for' index must be a number"},
      {"for k, v in 5 do end", "ERR: `for' table must be a table"},
      {"return 2 ^ 2", "ERR: undefined operation"},
      {"setglobal('x')", "ERR: bad argument #2 to `setglobal' (value expected)"},
      {"return tostring()", "ERR: bad argument #1 to `tostring' (value expected)"},
      {"error(nil)", "ERR: bad argument #1 to `error' (string expected, got nil)"},
      {"local f = getn f(1)", "ERR: bad argument #1 to `f' (table expected, got number)"},
      {"assert(nil, 'boom')", "ERR: assertion failed!  boom"},
      {"settag({}, 99)", "ERR: tag 99 was not created by `newtag'"},
      {"settagmethod(tag({}), 'le', print)", "ERR: event `le' is deprecated"},
      {"settagmethod(tag({}), 'foo', print)", "ERR: `foo' is not a valid event name"},
      {"settagmethod(tag(1), 'add', print)", "ERR: cannot change `add' tag method for type `number'"},
      {"settagmethod(tag({}), 'gettable', print)",
       "ERR: cannot change `gettable' tag method for type `table' with default tag"},
      {"settagmethod(tag({}), 'gc', print)", "ERR: deprecated use: cannot set the `gc' tag method from Lua"},
      {"gettagmethod(tag({}), 'gc')", "ERR: deprecated use: cannot get the `gc' tag method from Lua"},
      {"settagmethod(100, 'add', print)", "ERR: 100 is not a valid tag"},
      {"rawgetglobal('x')", "ERR: function `rawgetglobal' is deprecated"},
      {"sort({3, 1, 2, 5, 4}, function(a, b) return 1 end)", "ERR: invalid order function for sorting"},
      {"function f() return f() end f()", "ERR: stack overflow"},
      {"dostring('\\27Lua')", "ERR: `dostring' cannot run pre-compiled code"},
  });
}

TEST_F(LuaLanguage, SyntaxErrorTexts) {
  auto msg = [](const char *m, const char *tok, int line, const char *chunk = "string \"t\"") {
    return std::string("ERR: ") + m + ";\n  last token read: `" + tok + "' at line " + std::to_string(line) +
           " in " + chunk;
  };
  // The expected text is an owning std::string, unlike in Case, because msg returns a temporary
  // and a pointer into it would dangle once the array is built.
  struct S {
    const char *code;
    std::string expected;
  } cases[] = {
      {"x = ", msg("<expression> expected", "<eof>", 1)},
      {"local function f() end", msg("<name> expected", "function", 1)},
      {"function a.b.c() end", msg("`(' expected", ".", 1)},
      {"if x then", msg("`end' expected", "<eof>", 1)},
      {"function f()\n\n\nx = 1", msg("`end' expected (to close `function' at line 1)", "<eof>", 4)},
      {"x = 1..2", msg("ambiguous syntax (decimal point x string concatenation)", "1..", 1)},
      {"x = 1e", msg("malformed number", "1e", 1)},
      {"x = 'abc", msg("unfinished string", "'abc", 1)},
      {"x = 'abc\ny'", msg("unfinished string", "'abc", 1)},
      {"x = [[abc", msg("unfinished long string", "[[abc", 1)},
      {"x = '\\300'", msg("escape sequence too large", "'", 1)},
      {"x = $", msg("unexpected `$' (pragmas are no longer supported)", "$", 1)},
      {"break", msg("no loop to break", "break", 1)},
      {"x = {1, y = 2}", msg("`}' expected", "=", 1)},
      {"x = {y = 1; z = 2}", msg("invalid constructor syntax", "}", 1)},
      {"return %x", msg("cannot access upvalue in main", "x", 1)},
      {"local a; f = function() return a end", msg("cannot access a variable in outer scope", "a", 1)},
      {"for k in t do end", msg("`=' or `,' expected", "in", 1)},
      {"for k, v on t do end", msg("`in' expected", "on", 1)},
      {"x = 1;;", msg("<statement> expected", ";", 1)},
      {"a.b:c 1", msg("function arguments expected", "1", 1)},
      {"x = \x01", msg("invalid control char", "0x01", 1)},
      {"x = 0x10", msg("`=' expected", "<eof>", 1)},
      {"return 1 x = 2", msg("<eof> expected", "x", 1)},
      {"%x = 1", msg("cannot access upvalue in main", "x", 1)},
      {"f = function() %x = 1 end", msg("syntax error", "=", 1)},
  };
  for (const auto &c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
  // nesting deep enough to exhaust the native stack is refused
  std::string deep = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
  // 5000 open parentheses are far past the limit of 1000, so the parser stops while still reading
  // them; that is why the last token is "(" and not the 1 or a closing parenthesis.
  EXPECT_EQ(run(deep), msg("too many syntax levels (limit=1000)", "(", 1));
  // long or multi-line buffer names are cut in the message
  EXPECT_EQ(run("x = = 1", "first line\nsecond"), msg("<expression> expected", "=", 1, "string \"first line...\""));
  std::string longname(100, 'n');
  // The 100-character name is expected as its first 63 characters followed by "...". The temporary
  // behind c_str() lives until the end of the full expression, long enough for msg to copy it.
  EXPECT_EQ(run("x = = 1", longname.c_str()),
            msg("<expression> expected", "=", 1, ("string \"" + std::string(63, 'n') + "...\"").c_str()));
}

TEST_F(LuaLanguage, StringsAreEightBitClean) {
  // Runs the chunk directly instead of through check, whose expected texts end at the first zero.
  // The assertions here and on the length stop the test before it reads results that are not
  // there.
  ASSERT_EQ(lua_dostring(L, "return '\\0a\\255' .. 'z', '\\0a' == '\\0b', '\\0a' < '\\0b'"), 0);
  ASSERT_EQ(lua_strlen(L, 1), 4u);
  // Both strings are built with an explicit length of 4: made from the pointer alone they would
  // end at the leading zero, and two empty strings would compare equal whatever followed.
  EXPECT_EQ(std::string(lua_tostring(L, 1), 4), std::string("\0a\xff" "z", 4));
  // The two operands differ only after a zero byte. Compared as C strings both would be empty,
  // making them equal and neither less; the right answers are nil for == and a true value for <.
  EXPECT_TRUE(lua_isnil(L, 2));
  EXPECT_FALSE(lua_isnil(L, 3));
}

TEST_F(LuaLanguage, NumbersIgnoreTheLocale) {
  const char *locales[] = {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  const char *set = nullptr;
  // setlocale returns null for a locale that is not installed, so the loop stops at the first that
  // takes effect, and set stays null if none does.
  for (const char *l : locales)
    if ((set = setlocale(LC_NUMERIC, l)) != nullptr) break;
  // A comma locale makes C library functions such as strtod and printf use ',' as the decimal
  // mark. Lua must still read and write '.', and '2,5' must not become a number.
  EXPECT_EQ(run("return 1.5 .. '', tonumber('2.25'), '0.5' + 1, tonumber('2,5')"), "1.5\t2.25\t1.5\tnil");
  // The locale belongs to the whole process, so it is put back before other tests run. The check
  // above is an EXPECT, so this line is reached even when that check fails.
  setlocale(LC_NUMERIC, "C");
  if (!set) GTEST_LOG_(INFO) << "no comma locale installed; checked in the C locale only";
}

}  // namespace
