// String, maths and I/O libraries, driven through the C API the way the
// engine drives plug-ins: code runs with lua_dostring and its results are
// read back from the stack.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
#include "util/stagedfiles.h"

namespace {

std::string g_error;  // message seen by the error handler of the last run

int capture_error(lua_State *L) {
  const char *m = lua_tostring(L, 1);
  g_error = m ? m : "(no message)";
  return 0;
}

class LuaLibs : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_open(0);
    lua_baselibopen(L);
    lua_iolibopen(L);
    lua_strlibopen(L);
    lua_mathlibopen(L);
    lua_register(L, "_ERRORMESSAGE", capture_error);
  }
  void TearDown() override { lua_close(L); }

  // Runs code and gives its results joined with tabs (nil as "nil"), or
  // "ERR: " and the error message.
  std::string run(const std::string &code) {
    g_error.clear();
    int top = lua_gettop(L);
    int status = lua_dobuffer(L, code.data(), code.size(), "test");
    if (status != 0) {
      lua_settop(L, top);
      return "ERR: " + g_error;
    }
    std::string out;
    for (int i = top + 1; i <= lua_gettop(L); i++) {
      if (i > top + 1) out += '\t';
      if (lua_isnil(L, i)) {
        out += "nil";
      } else if (lua_isstring(L, i)) {
        out.append(lua_tostring(L, i), lua_strlen(L, i));
      } else {
        out += lua_typename(L, lua_type(L, i));
      }
    }
    lua_settop(L, top);
    return out;
  }

  struct Case {
    const char *code;
    std::string expected;  // may hold zeros
  };

  void check(const std::vector<Case> &cases) {
    for (const auto &c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
  }

  lua_State *L = nullptr;
};

// A fresh, empty directory for files a test makes.
std::string make_temp_dir() {
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/lualibs.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

void remove_tree(const std::string &dir) {
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") unlink((dir + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(LuaLibs, PatternsMatchAs4_0Does) {
  check({
      {"return strfind('hello', 'l+')", "3\t4"},
      {"return strfind('abc', '()b')", "2\t2\t"},  // () captures the empty string
      {"return strfind('<a><b>', '<(.-)>')", "1\t3\ta"},
      {"return strfind('<a><b>', '<(.*)>')", "1\t6\ta><b"},
      {"return strfind('x = 10', '^(%w+)%s*=%s*(%d+)$')", "1\t6\tx\t10"},
      {"return strfind('say \"hi\" now', '([\"\\'])(.-)%1')", "5\t8\t\"\thi"},
      {"return strfind('a]b', '[]]')", "2\t2"},
      {"return strfind('ab-c', '[%-]')", "3\t3"},
      {"return strfind('a1_', '[^%a%d]')", "3\t3"},
      {"return strfind('a\\0b', '%z')", "2\t2"},
      {"return strfind('a$b', '$b')", "2\t3"},  // '$' not at the end is literal
      {"return strfind('abc', 'b?c')", "2\t3"},
      {"return strfind('f(a(b)c)d', '%b()')", "2\t8"},
      {"return strfind('a.b', '.', 1, nil)", "2\t2"},  // a 4th argument means plain
      {"return strfind('abc', 'c', -1)", "3\t3"},
      {"return strfind('abc', '^b', 2)", "2\t2"},  // ^ anchors at init
      {"return strfind('abc', 'x')", "nil"},
      {"return gsub('hello world', '(o)', '[%1]')", "hell[o] w[o]rld\t2"},
      {"return gsub('abc', '%w', '%%')", "%%%\t3"},
      {"return gsub('aaa', '^a', 'b')", "baa\t1"},
      {"return gsub('aaa', 'a', 'b', 2)", "bba\t2"},
      {"return gsub('x(a(b)c)y(z)', '%b()', '')", "xy\t2"},
      {"return gsub('abc', '%w', function(...) return arg.n end)", "000\t3"},
      {"return gsub('a b', '(%w)', function(w) if w == 'a' then return nil end return {} end)",
       " \t2"},
      {"return gsub('ab', '(a)(b)', function(x, y) return y .. x end)", "ba\t1"},
      {"return gsub('a1', '%d', 7)", "a7\t1"},
  });
}

// A pattern without special characters and a replacement without '%' take a
// plain search: the same matches, counts and limits as the pattern search.
TEST_F(LuaLibs, PlainTextGsubAgreesWithThePatternSearch) {
  check({
      {"return gsub('A1 2BC', ' ', '')", "A12BC\t1"},
      {"return gsub(' a b  c ', ' ', '_')", "_a_b__c_\t5"},
      {"return gsub('aaaaa', 'aa', 'b')", "bba\t2"},  // matches do not overlap
      {"return gsub('abab', 'ab', 'x', 1)", "xab\t1"},
      {"return gsub('abab', 'ab', 'x', 0)", "abab\t0"},
      {"return gsub('abc', 'x', 'y')", "abc\t0"},
      {"return gsub('abc', 'abcd', 'y')", "abc\t0"},
      {"return gsub(12345, '3', '')", "1245\t1"},
      {"return gsub('a b', ' ', 7)", "a7b\t1"},
      {"return gsub('a^a', '^a', '-')", "-^a\t1"},  // '^' still anchors
      {"return gsub('a.b', '.', '')", "\t3"},        // '.' is still any character
      {"return gsub('a b', ' ', '%%')", "a%b\t1"},   // '%' in the replacement still escapes
      {"local s = strrep('ab ', 3000) return strlen(gsub(s, ' ', '--')), strsub(gsub(s, ' ', '--'), -8)",
       "12000\tab--ab--"},
  });
}

// Each class, its upper-case complement, a set, '.', an escaped and a plain
// character: repeated they run exactly as far as a single one matches.
TEST_F(LuaLibs, RepeatedClassesStopAtTheFirstMismatch) {
  const struct {
    const char *subject, *pattern, *found;
  } cases[] = {
      {"abZ1", "^%a*", "1\t3"},      {"1 .a", "^%A*", "1\t3"},
      {"\\1\\31a", "^%c*", "1\t2"}, {"ab\\127", "^%C*", "1\t2"},
      {"123x", "^%d+", "1\t3"},      {"ab1", "^%D+", "1\t2"},
      {"abC", "^%l*", "1\t2"},       {"AB c", "^%L*", "1\t3"},
      {".,a", "^%p*", "1\t2"},       {"a1.", "^%P*", "1\t2"},
      {" \\t\\nx", "^%s*", "1\t3"}, {"ab c", "^%S*", "1\t2"},
      {"ABc", "^%u*", "1\t2"},       {"ab C", "^%U*", "1\t3"},
      {"a1_", "^%w*", "1\t2"},       {" .a", "^%W*", "1\t2"},
      {"aF9g", "^%x*", "1\t3"},      {"gh1", "^%X*", "1\t2"},
      {"\\0\\0a", "^%z*", "1\t2"}, {"ab\\0", "^%Z*", "1\t2"},
      {"ab\\tc", "^[^\\t]*", "1\t2"}, {"..a", "^%.*", "1\t2"},
      {"aab", "^a*", "1\t2"},        {"ab\\0", "^.*$", "1\t3"},
      {"x12y", "%d+", "2\t3"},       {"ab", "^%d*", "1\t0"},
      {"12ab", "^%d*%a%a$", "1\t4"}, {"a\\200", "^%w*$", "nil"},
      {"ab]c", "^[^]]*", "1\t2"},     {"ab%c", "^[^%%]*", "1\t2"},
      {"1.2a", "^[%d.]*", "1\t3"},    {"a-b", "^[^-]*", "1\t1"},
  };
  for (const auto &c : cases) {
    std::string code = std::string("return strfind('") + c.subject + "', '" + c.pattern + "')";
    EXPECT_EQ(run(code), c.found) << code;
  }
}

// A run is given back only when what follows it needs a character of the
// run: then the longest run fails and a shorter one matches. Captures around
// and between runs, an error past a failing item, and a gsub whose function
// searches with other patterns between its matches.
TEST_F(LuaLibs, RunsGiveBackWhatTheNextItemNeeds) {
  check({
      {"return strfind('aaa', '^(a*)a$')", "1\t3\taa"},
      {"return strfind('12345', '^(%d+)5$')", "1\t5\t1234"},
      {"return strfind('a,b,c', '^(.*),')", "1\t4\ta,b"},
      {"return strfind('aab', '^([ab]+)b$')", "1\t3\taa"},
      {"return strfind('AB1 2CD', '^(%w+) (%d)%w%w$')", "1\t7\tAB1\t2"},
      {"return strfind('ab,cd', '^([^,]*),(.*)$')", "1\t5\tab\tcd"},
      {"return strfind('x12y', '(%d*)y')", "2\t4\t12"},
      {"return strfind('abc', '^(%d+)')", "nil"},
      {"return strfind('', '^(%d*)$')", "1\t0\t"},
      {"return strfind('k=v', '^(%w+)()=(%w*)$')", "1\t3\tk\t\tv"},
      {"return strfind('x', '^y[a')", "nil"},  // fails before the malformed set
      {"return strfind('12', '%d+)')", "ERR: invalid pattern capture"},
      {"return gsub('a1b22c333', '(%d+)', '<%1>')", "a<1>b<22>c<333>\t3"},
      {"return gsub('abc', '%w*', '-')", "--\t2"},
      {"return gsub('a1b2', '(%d)', function(d) return strfind('xyz', '^(%a+)$') and d .. d end)",
       "a11b22\t2"},
  });
}

// Patterns matched in one pass: a run before an escaped character, runs
// that reach the zero after the text or one inside it, a class that takes
// the character after its run (matched by backtracking), failures at each
// kind of item, gsub of one character, and three patterns that share a
// place in the pattern cache, used in turn.
TEST_F(LuaLibs, SinglePassPatternsMatchAsBacktrackingDoes) {
  check({
      {"return strfind('12-ab', '^(%d+)%-(.*)$')", "1\t5\t12\tab"},
      {"return strfind('1.5.', '^(%d+)%.')", "1\t2\t1"},
      {"return strfind('a%b', '^(%a+)%%(%a)$')", "1\t3\ta\tb"},
      {"return strfind('ab.c', '^(%w+)%.$')", "nil"},
      {"return strfind('abca', '^(%w+)a$')", "1\t4\tabc"},
      {"return strfind('12\\0', '^%d+')", "1\t2"},
      {"return strfind('1\\0002', '^(%d+)')", "1\t1\t1"},
      {"return strfind('ab', '^(%a+)$')", "1\t2\tab"},
      {"return strfind('\\1\\0\\2x', '^(%c*)x')", std::string("1\t4\t\1", 5) + std::string("\0\2", 2)},
      {"return strfind(' .\\0a', '^%W+')", "1\t3"},
      {"return strfind('ab12', '^%D*(%d+)$')", "1\t4\t12"},
      {"return strfind('x: 12', '(%d+)$')", "4\t5\t12"},
      {"return strfind('', '^%d*$')", "1\t0"},
      {"return strfind('', '^%d+$')", "nil"},
      {"return strfind('a\\tb\\t', '^[^\\t]*\\t([^\\t]*)\\t(.*)$')", "1\t4\tb\t"},
      {"return strfind('AB1 2C', '^(%w+) (%d)%w%w$')", "nil"},
      {"return strfind('ab1x', '^%l+%d$')", "nil"},
      {"return gsub('a b c', ' ', '_', 1)", "a_b c\t1"},
      {"return gsub('a b', ' ', '\\0')", std::string("a\0b\t1", 5)},
      {"return gsub(' ', ' ', ''), gsub('', ' ', 'x')", "\t\t0"},  // the first gives one result
      {"return gsub('12-34-5', '(%d+)%-', '<%1>')", "<12><34>5\t2"},
      {"local r, i = '', 1 "
       "while i <= 30 do "
       "  local k = mod(i, 3) "
       "  local s = i .. (k == 0 and ' A ' or k == 1 and ' B ' or ' C ') .. 'w' .. i "
       "  local p = k == 0 and '^(%d+)%s+A%s+(%w+)$' or k == 1 and '^(%d+)%s+B%s+(%w+)$' or '^(%d+)%s+C%s+(%w+)$' "
       "  local _, _, n, w = strfind(s, p) "
       "  if n .. w ~= i .. 'w' .. i then r = r .. i .. ' ' end "
       "  i = i + 1 "
       "end "
       "return r",
       ""},
  });
}

// The items format writes itself, where the text before them nearly fills
// the buffer: each comes out whole wherever the buffer is emptied.
TEST_F(LuaLibs, FormatItemsAtTheBuffersEnd) {
  check({
      {"local s = format(strrep('x', 8190) .. '%5d', 42) return strlen(s), strsub(s, -6)", "8195\tx   42"},
      {"return strsub(format(strrep('x', 8191) .. '%05d|%-8.8s|', -42, 'abcdefghij'), -16)", "x-0042|abcdefgh|"},
      {"return strsub(format(strrep('x', 8185) .. '%s%.0f', 'abcdefghijklmnopq', -4294967296), -30)",
       "xxabcdefghijklmnopq-4294967296"},
  });
}

TEST_F(LuaLibs, PatternErrors) {
  check({
      {"return strfind('a', '%')", "ERR: malformed pattern (ends with `%')"},
      {"return strfind('a', '[a')", "ERR: malformed pattern (missing `]')"},
      {"return strfind('a', '.)')", "ERR: invalid pattern capture"},
      {"return strfind('a)', 'a)')", "1\t2"},  // no special character: a plain search
      {"return strfind('a', '(a')", "ERR: unfinished capture"},
      {"return strfind('a', '%b(')", "ERR: unbalanced pattern"},
      {"return strfind('a', '%1')", "ERR: invalid capture index"},
      {"return gsub('abc', 'b', '%0')", "ERR: invalid capture index"},  // there is no %0
      {"return gsub('abc', 'b', '%1')", "ERR: invalid capture index"},
      {"return strfind('a', strrep('(', 33))", "ERR: too many captures"},
      {"return gsub('abc', 'b', {})",
       "ERR: bad argument #3 to `gsub' (string or function expected)"},
      {"return strfind('abc', 'a', 0)", "ERR: bad argument #3 to `strfind' (out of range)"},
      {"return strfind('abc', 'a', 5)", "ERR: bad argument #3 to `strfind' (out of range)"},
  });
}

TEST_F(LuaLibs, StringFunctions) {
  check({
      {"return strsub('hello', 2, -2), strsub('hello', -10, 2), strsub('hello', 4, 2)",
       "ell\the\t"},
      {"return strlen('a\\0b'), strbyte('a\\0b', 2), strbyte('abc', -1), ascii('A')",
       "3\t0\t99\t65"},
      {"return strbyte('abc', 4)", "ERR: bad argument #2 to `strbyte' (out of range)"},
      {"return strchar(), strchar(97, 0, 98) == 'a\\0b'", "\t1"},
      {"return strchar(256)", "ERR: bad argument #1 to `strchar' (invalid value)"},
      {"return strrep('ab', 3), strrep('ab', -1), strrep('x', -2147483648), strupper('a\\233z'), strlower('A-Z')",
       "ababab\t\t\tA\xe9Z\ta-z"},
      // the unchanged text, the first change after an embedded zero, a number
      {"local s = strlower('a\\0bC') return strupper('AB-1'), strlen(s), strbyte(s, 2), strbyte(s, 4), type(strupper(12)), strlower('')",
       "AB-1\t4\t0\t99\tstring\t"},
  });
}

TEST_F(LuaLibs, Format) {
  check({
      {"return format('%5.2s|%-3d|%+.1f|%#o', 'abc', 7, 2.25, 8)", "   ab|7  |+2.2|010"},
      {"return format('%x %X %u', -1, 255, 3.9)", "ffffffff FF 3"},
      {"return format('[%c]', 0)", "[]"},  // %c of 0 adds nothing
      {"return format('%q', 'a\\0b\"\\\\\\n')", "\"a\\000b\\\"\\\\\\\n\""},
      {"return format('%2$s%1$s', 'a', 'b')", "ba"},
      {"return strlen(format('%s', strrep('x', 150) .. '\\0y'))", "152"},  // long: whole
      {"return format('%s', 'ab\\0cd')", "ab"},  // short: C semantics
      {"return format('%.3s', strrep('x', 150))", "xxx"},
      {"return format('%99.99f', 1e308) ~= nil", "1"},
      {"return format('%100d', 1)", "ERR: invalid format (width or precision too long)"},
      {"return format('%.100f', 1)", "ERR: invalid format (width or precision too long)"},
      {"return format('%y', 1)", "ERR: invalid option in `format'"},
      {"return format('%d')", "ERR: bad argument #2 to `format' (number expected, got no value)"},
      {"return format('%s %s', 'a')",
       "ERR: bad argument #3 to `format' (string expected, got no value)"},
  });
}

// The items format writes itself, not through the C library, come out as
// the C library writes them: integers with widths, zeros and left
// justification, texts with widths and precisions, whole numbers as %.0f,
// and the items next to them that still go to the C library.
TEST_F(LuaLibs, FormatAgreesWithTheCLibrary) {
  auto c = [](const char *spec, auto value) {
    char buf[128];
    snprintf(buf, sizeof buf, spec, value);
    return std::string(buf);
  };
  auto lua = [](double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  for (const char *spec : {"%d", "%i", "%5d", "%-5d", "%05d", "%-05d", "%0d", "%1d", "%12i", "%+d", "%.3d"}) {
    for (double v : {0.0, 7.0, -7.0, 42.9, -42.9, 123456.0, 2147483647.0, -2147483648.0}) {
      std::string code = std::string("return format('") + spec + "', " + lua(v) + ")";
      EXPECT_EQ(run(code), c(spec, static_cast<int>(v))) << code;
    }
  }
  for (const char *spec : {"%s", "%5s", "%-5s", "%.2s", "%-8.8s", "%5.2s", "%.0s", "%-12s", "%12.20s"}) {
    for (const char *v : {"", "ab", "abcdefghij", "Station Road"}) {
      std::string code = std::string("return format('") + spec + "', '" + v + "')";
      EXPECT_EQ(run(code), c(spec, v)) << code;
    }
  }
  for (const char *spec : {"%.0f", "%5.0f", "%.1f", "%f"}) {
    for (double v : {0.0, 5.0, -5.0, 4294967295.0, 4294967296.0, -123456789012345.0, 2.5, 3.5, -0.5, 1e15,
                     123456789012345.0, 0.1}) {
      std::string code = std::string("return format('") + spec + "', " + lua(v) + ")";
      EXPECT_EQ(run(code), c(spec, v)) << code;
    }
  }
}

TEST_F(LuaLibs, MathInDegreesAndPow) {
  check({
      {"return sin(90), cos(180), atan2(1, 1), asin(1), deg(PI), rad(180)",
       "1\t-1\t45\t90\t180\t3.141592653589793"},
      {"return 2^10, 2^'3', '2'^3, -2^2", "1024\t8\t8\t-4"},
      {"return '2'^'3'", "ERR: undefined operation"},
      {"return min(4, -1, 7), max(4, -1, 7), mod(-7, 3), ldexp(1, 3), frexp(8)",
       "-1\t7\t-1\t8\t0.5\t4"},
      {"return random(1, 1), random(5) >= 1, random(5) <= 5, random() < 1", "1\t1\t1\t1"},
      {"return random(0)", "ERR: bad argument #1 to `random' (interval is empty)"},
      {"return random(3, 2)", "ERR: bad argument #2 to `random' (interval is empty)"},
      {"return random(1, 2, 3)", "ERR: wrong number of arguments"},
      {"return pow, huge", "nil\tnil"},
  });
}

TEST_F(LuaLibs, RandomSeedRepeatsTheSequence) {
  EXPECT_EQ(run("randomseed(7) local a = random(1000) randomseed(7) return a == random(1000)"),
            "1");
}

class LuaIo : public LuaLibs {
 protected:
  void SetUp() override {
    LuaLibs::SetUp();
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    lua_pushstring(L, dir.c_str());
    lua_setglobal(L, "DIR");
  }
  void TearDown() override {
    LuaLibs::TearDown();
    remove_tree(dir);
  }
  std::string dir;
};

// A short piece is copied a word at a time unless it holds a line end: a
// line end at any place of a piece of any short length is still translated.
TEST_F(LuaIo, ShortPiecesTranslateALineEndWhereverItIs) {
  for (int len = 1; len <= 17; ++len) {
    for (int at = -1; at < len; ++at) {
      std::string piece, source, expected;
      for (int i = 0; i < len; ++i) piece += static_cast<char>('a' + i);
      if (at >= 0) piece[at] = '\n';
      for (char c : piece) {
        source += c == '\n' ? std::string("\\n") : std::string(1, c);
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      ASSERT_EQ(run("local h = openfile(DIR .. '/s', 'w') write(h, '" + source + "', '" + source +
                    "') closefile(h)"),
                "");
      EXPECT_EQ(slurp(dir + "/s"), expected + expected) << "length " << len << ", line end at " << at;
    }
  }
}

TEST_F(LuaIo, TextModeTranslatesLineEndsBinaryModeDoesNot) {
  EXPECT_EQ(run("local h = openfile(DIR .. '/t', 'w') write(h, 'a\\nb\\rc\\n', 12) closefile(h)"),
            "");
  EXPECT_EQ(slurp(dir + "/t"), "a\r\nb\rc\r\n12");
  // text read: CR LF -> LF, a lone CR stays; positions are bytes of the file
  EXPECT_EQ(run("local h = openfile(DIR .. '/t', 'r') "
                "local a, b = read(h, '*l', '*l') local p = seek(h) "
                "local r = read(h, '*a') closefile(h) return a, b, p, r"),
            "a\tb\rc\t8\t12");
  EXPECT_EQ(run("local h = openfile(DIR .. '/t', 'rb') local s = read(h, '*a') closefile(h) "
                "return strlen(s), strfind(s, '\\r\\n')"),
            "10\t2\t3");
  EXPECT_EQ(run("local h = openfile(DIR .. '/b', 'wb') write(h, 'x\\ny') closefile(h)"), "");
  EXPECT_EQ(slurp(dir + "/b"), "x\ny");
  // Numbers go out as tostring gives them; a piece that is neither a string
  // nor a number fails the call, after the pieces before it are written.
  EXPECT_EQ(run("h = openfile(DIR .. '/p', 'w') write(h, 1.5, ' ', -7, ' ', 1e20, ' ', 2^53, '\\n', -0.25) "
                "return tostring(1e20)"),
            "1e+20");
  EXPECT_EQ(run("write(h, 'a\\n', 3, {}, 'b')"), "ERR: bad argument #4 to `write' (string expected, got table)");
  EXPECT_EQ(run("closefile(h)"), "");
  EXPECT_EQ(slurp(dir + "/p"), "1.5 -7 1e+20 9007199254740992\r\n-0.25a\r\n3");
  // Pieces longer than what one call gathers, around short ones.
  EXPECT_EQ(run("local h = openfile(DIR .. '/long', 'w') "
                "write(h, '<', strrep('ab\\n', 3000), 7, strrep('c', 5000), '\\n>') closefile(h)"),
            "");
  std::string lines;
  for (int i = 0; i < 3000; ++i)
    lines += "ab\r\n";
  EXPECT_EQ(slurp(dir + "/long"), "<" + lines + "7" + std::string(5000, 'c') + "\r\n>");
  // a number read stops before the line end; seek gives the byte offset after it
  std::ofstream(dir + "/n", std::ios::binary) << "42\r\n0x10 7";
  EXPECT_EQ(run("local h = openfile(DIR .. '/n', 'r') local n = read(h, '*n') "
                "local p = seek(h) local rest = read(h, '*l') local m = read(h, '*n') "
                "local w = read(h, '*w') closefile(h) return n, p, rest, m, w"),
            "42\t2\t\t0\tx10");
}

TEST_F(LuaIo, ReadFormatsAndFailures) {
  std::ofstream(dir + "/r", std::ios::binary) << "abc\n  word  \n";
  check({
      {"local h = openfile(DIR .. '/r', 'r') "
       "local a, b, c = read(h, 2, 0, '*w') local d, e = read(h, '*l', '*l') "
       "local f, g = read(h, 1, '*l') closefile(h) return a, b, c, d, e, f, g",
       "ab\t\tc\t\t  word  \tnil\tnil"},
      {"local h = openfile(DIR .. '/r', 'r') local x = {read(h, '*n', '*l')} closefile(h) "
       "return getn(x)", "0"},
      {"local h = openfile(DIR .. '/r', 'r') local s = read(h, '2') closefile(h) return s",
       "ab"},  // a numeric string is a count
      {"read('x')", "ERR: read patterns are deprecated"},
      {"read('*x')", "ERR: bad argument #1 to `read' (invalid format)"},
      {"local h = openfile(DIR .. '/r', 'r') closefile(h) return read(h)",
       "ERR: cannot access a closed file"},
      {"local h = openfile(DIR .. '/r', 'r') return seek(h, 'top')",
       "ERR: bad argument #2 to `seek' (invalid mode)"},
      {"return write({})", "ERR: bad argument #1 to `write' (string expected, got table)"},
      {"local h = openfile(DIR .. '/r', 'r') return write(h, 'x')", "nil"},  // nil alone
      {"return openfile(DIR .. '/none/x', 'r')", "nil\tNo such file or directory\t2"},
      {"return readfrom('|ls')", "nil\tFunction not implemented\t38"},
      {"return tag(_STDIN) == tag(_INPUT), tag(_STDOUT) == tag(_OUTPUT), newtag()",
       "1\t1\t8"},
      {"return type(closefile(_STDOUT)), type(write(_STDERR, ''))", "userdata\tuserdata"},
  });
}

// A file written by many calls: the pieces go into the stream's buffer while
// it has room, and calls meet its end with pieces of every short length, line
// ends anywhere in them, numbers and long pieces. Read back by lines, text and
// binary, lines and line ends fall on both sides of the reading buffer's end.
TEST_F(LuaIo, ManyWritesAndLinesAcrossTheStreamsBuffers) {
  std::string pieces = "P = {";
  std::vector<std::string> piece;
  for (int len = 1; len <= 40; ++len) {
    for (int at : {-1, 0, len / 2, len - 1}) {
      std::string p(static_cast<size_t>(len), static_cast<char>('a' + len % 26));
      if (at >= 0) p[static_cast<size_t>(at)] = '\n';
      piece.push_back(p);
      std::string quoted;
      for (char c : p) quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
      pieces += "'" + quoted + "', ";
    }
  }
  pieces += "} N = " + std::to_string(piece.size());
  ASSERT_EQ(run(pieces), "");
  for (const char *mode : {"w", "wb"}) {
    bool text = mode[1] == '\0';
    ASSERT_EQ(run(std::string("local h = openfile(DIR .. '/m', '") + mode +
                  "') local k, i = 1, 1 "
                  "while i <= 6000 do "
                  "  if not write(h, P[k], i, '\\t', P[N + 1 - k], '\\n') then return 'failed' end "
                  "  if i == 3000 then write(h, strrep('x\\n', 40000)) end "
                  "  k = k + 1 if k > N then k = 1 end i = i + 1 "
                  "end closefile(h)"),
              "")
        << mode;
    std::string logical;
    for (size_t k = 0, i = 1; i <= 6000; ++i) {
      logical += piece[k] + std::to_string(i) + "\t" + piece[piece.size() - 1 - k] + "\n";
      if (i == 3000)
        for (int x = 0; x < 40000; ++x) logical += "x\n";
      if (++k == piece.size()) k = 0;
    }
    std::string bytes;
    for (char c : logical) bytes += text && c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Compared by their first difference: a diff of texts this long is too
    // large to print.
    auto first_difference = [](const std::string &a, const std::string &b) {
      return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    };
    std::string written = slurp(dir + "/m");
    ASSERT_EQ(first_difference(written, bytes), static_cast<long>(bytes.size())) << mode;
    ASSERT_EQ(written.size(), bytes.size()) << mode;
    // The lines read back are the lines written.
    ASSERT_EQ(run(std::string("local h = openfile(DIR .. '/m', '") + (text ? "r" : "rb") +
                  "') local o = openfile(DIR .. '/back', 'wb') local l = read(h, '*l') "
                  "while l do write(o, l, '|') l = read(h, '*l') end closefile(h) closefile(o)"),
              "")
        << mode;
    std::string expected = logical;
    std::replace(expected.begin(), expected.end(), '\n', '|');
    std::string back = slurp(dir + "/back");
    EXPECT_EQ(first_difference(back, expected), static_cast<long>(expected.size())) << mode;
    EXPECT_EQ(back.size(), expected.size()) << mode;
  }
}

// "*l" takes whole lines: the line ends of text and binary files, lines
// longer than the file's buffer, a last line without its end, a NUL inside a
// line, and a character that "*w" gave back before the line.
TEST_F(LuaIo, LinesReadWhole) {
  const std::string lines =
      "local h = openfile(DIR .. '/l', MODE) local out = '' local l = read(h, '*l') "
      "while l do out = out .. '[' .. strlen(l) .. ':' .. strsub(l, 1, 6) .. ']' l = read(h, '*l') end "
      "closefile(h) return out";
  struct Case {
    const char *name;
    std::string bytes;
    const char *mode;
    std::string expected;
  } cases[] = {
      {"crlf", "ab\r\ncd\r\n", "r", "[2:ab][2:cd]"},
      {"crlf binary", "ab\r\ncd\r\n", "rb", "[3:ab\r][3:cd\r]"},
      {"lone cr stays", "a\rb\nc\r", "r", "[3:a\rb][2:c\r]"},
      {"cr cr lf", "x\r\r\n\r\n", "r", "[2:x\r][0:]"},
      {"empty lines, no end", "\n\nz", "r", "[0:][0:][1:z]"},
      {"empty file", "", "r", ""},
      {"long line", std::string(200000, 'L') + "\r\nshort", "r", "[200000:LLLLLL][5:short]"},
      {"nul inside", std::string("a\0b\r\n", 5), "r", std::string("[3:a\0b]", 7)},
  };
  for (const Case &c : cases) {
    std::ofstream(dir + "/l", std::ios::binary) << c.bytes;
    std::string code = lines;
    code.replace(code.find("MODE"), 4, std::string("'") + c.mode + "'");
    EXPECT_EQ(run(code), c.expected) << c.name;
  }
  std::ofstream(dir + "/w", std::ios::binary) << "word\r\nnext\r\n  x\ny";
  EXPECT_EQ(run("local h = openfile(DIR .. '/w', 'r') local w = read(h, '*w') local a = read(h, '*l') "
                "local b = read(h, '*l') local c = read(h, '*w') local d = read(h, '*l') "
                "local e = read(h, '*l') local p = seek(h) closefile(h) return w, a, b, c, d, e, p"),
            "word\t\tnext\tx\t\ty\t17");
}

TEST_F(LuaIo, RedirectionAndClosingEveryCopy) {
  EXPECT_EQ(run("local h = writeto(DIR .. '/w') local same = (_OUTPUT == h) write('one\\n') "
                "writeto() appendto(DIR .. '/w') write('two\\n') writeto() "
                "return same, _OUTPUT == _STDOUT, tag(h) ~= tag(_STDOUT)"),
            "1\t1\t1");
  EXPECT_EQ(slurp(dir + "/w"), "one\r\ntwo\r\n");
  EXPECT_EQ(run("local h = readfrom(DIR .. '/w') local copy = h local l = read() readfrom() "
                "return l, _INPUT == _STDIN, write(copy, 'x')"),
            "ERR: cannot access a closed file");
}

TEST_F(LuaIo, ExecuteStartsTheProgramWithoutAShell) {
  // a script that records its arguments, one per line
  std::ofstream(dir + "/args.sh") << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT\"\n"
                                     "exit 3\n";
  setenv("OUT", (dir + "/out").c_str(), 1);
  EXPECT_EQ(run("return execute('/bin/sh', DIR .. '/args.sh', '\"two words\"', "
                "'a;b', '$(id)', '`id`|cat', '>' .. DIR .. '/z', 'p q', '&&', "
                "'x\\\\\"y', '\"c d\\\\\\\\\"')"),
            "3");
  // quotes group and are removed; blanks outside quotes split; backslashes
  // escape quotes only; nothing is interpreted
  EXPECT_EQ(slurp(dir + "/out"),
            "two words\na;b\n$(id)\n`id`|cat\n>" + dir + "/z\np\nq\n&&\nx\"y\nc d\\\n");
  EXPECT_NE(access((dir + "/z").c_str(), F_OK), 0);
  check({
      {"return execute('/bin/true')", "0"},
      {"return execute('false')", "1"},  // found on the PATH
      {"return execute('/bin/sh', '-c', '\"exit 7\"')", "7"},
      {"return execute(DIR .. '/no-such-program')", "-1"},
      {"return execute('no-such-program-anywhere', 'x')", "-1"},
      {"return execute('/bin/true', {})",
       "ERR: bad argument #2 to `execute' (string expected, got table)"},
  });
}

// A program named without a folder is the one beside the running program
// before one along PATH: a plug-in finds a follow-on program installed with
// the sorting program without a setting that names its folder.
TEST_F(LuaIo, ExecuteFindsABareNameBesideTheProgramFirst) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string beside(self, static_cast<size_t>(n));
  beside.erase(beside.rfind('/') + 1);
  std::string name = "beside-probe-" + std::to_string(getpid());
  std::ofstream(beside + name) << "#!/bin/sh\nexit 42\n";
  std::ofstream(dir + "/" + name) << "#!/bin/sh\nexit 7\n";
  chmod((beside + name).c_str(), 0755);
  chmod((dir + "/" + name).c_str(), 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir + ":" + path).c_str(), 1);
  std::string besideFirst = run("return execute('" + name + "')");
  unlink((beside + name).c_str());
  std::string alongPath = run("return execute('" + name + "')");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(besideFirst, "42");
  EXPECT_EQ(alongPath, "7");
}

// A host's own wait is asked for the child execute started, and its answer
// is what the script sees.
TEST_F(LuaIo, ExecuteWaitsThroughTheHostsWait) {
  static std::vector<int> asked;
  asked.clear();
  lua_setchildwait([](int pid, int *status) {
    asked.push_back(pid);
    return static_cast<int>(waitpid(pid, status, 0));
  });
  std::string result = run("return execute('/bin/sh', '-c', '\"exit 5\"')");
  std::string missing = run("return execute(DIR .. '/no-such-program')");
  lua_setchildwait(nullptr);
  EXPECT_EQ(result, "5");
  EXPECT_EQ(missing, "-1");
  ASSERT_EQ(asked.size(), 1u) << "a program that never started is not waited for";
  EXPECT_GT(asked[0], 0);
}

TEST_F(LuaIo, TmpnameReportsAnUnusableDirectory) {
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", (dir + "/missing").c_str(), 1);
  std::string r = run("return tmpname()");
  if (old.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", old.c_str(), 1);
  EXPECT_EQ(r, "nil\tNo such file or directory\t2");
}

std::string parent_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// While a run holds the folder, what the script writes there stays off it:
// the script's own reads, an append, dofile and a program it starts see
// what it wrote, a removed file is gone for it, and a work file renamed
// into the folder is the run's; the commit puts all of it in place at once,
// a discard leaves the folder as it was.
TEST_F(LuaIo, WritesIntoAHeldFolderWaitForTheRunsCommit) {
  const std::string script =
      "local h = openfile(DIR .. '/DEMO.zep', 'w') write(h, 'new') closefile(h) "
      "appendto(DIR .. '/log') write('second\\n') writeto() "
      "writeto(DIR .. '/made.lua') write('made = 7') writeto() dofile(DIR .. '/made.lua') "
      "remove(DIR .. '/gone') "
      "local t = tmpname() local w = openfile(t, 'w') write(w, 'moved') closefile(w) "
      "rename(t, DIR .. '/DEMO.prd') "
      "local r = openfile(DIR .. '/DEMO.zep', 'r') local zep = read(r, '*a') closefile(r) "
      "return zep, made, openfile(DIR .. '/gone', 'r') == nil, "
      "execute('cmp', '-s', DIR .. '/log', OUTSIDE .. '/expected-log')";
  const std::string outside = make_temp_dir();
  std::ofstream(outside + "/expected-log", std::ios::binary) << "first\nsecond\r\n";
  lua_pushstring(L, outside.c_str());
  lua_setglobal(L, "OUTSIDE");
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "discard");
    for (const std::string &name : listing(dir)) unlink((dir + "/" + name).c_str());
    std::ofstream(dir + "/DEMO.zep", std::ios::binary) << "old";
    std::ofstream(dir + "/log", std::ios::binary) << "first\n";
    std::ofstream(dir + "/gone", std::ios::binary) << "gone";
    const std::vector<std::string> before = listing(dir);
    {
      StagedFiles files;
      ASSERT_TRUE(files.Hold(dir));
      files.MakeCurrent();
      EXPECT_EQ(run(script), "new\t7\t1\t0");
      std::vector<std::string> now = listing(dir);
      ASSERT_EQ(now.size(), before.size() + 1) << "only the hidden stage is new";
      EXPECT_EQ(slurp(dir + "/DEMO.zep"), "old");
      EXPECT_EQ(slurp(dir + "/log"), "first\n");
      if (commit) {
        ASSERT_TRUE(files.Commit());
      }
    }
    if (!commit) {
      EXPECT_EQ(listing(dir), before);
      EXPECT_EQ(slurp(dir + "/DEMO.zep"), "old");
      continue;
    }
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"DEMO.prd", "DEMO.zep", "log", "made.lua"}));
    EXPECT_EQ(slurp(dir + "/DEMO.zep"), "new");
    EXPECT_EQ(slurp(dir + "/DEMO.prd"), "moved");
    EXPECT_EQ(slurp(dir + "/log"), "first\nsecond\r\n");
  }
  remove_tree(outside);
}

// A state with the I/O library, whose tmpname answers are read back.
struct IoState {
  lua_State *L = lua_open(0);
  IoState() { lua_iolibopen(L); }
  ~IoState() { close(); }
  void close() {
    if (L) lua_close(L);
    L = nullptr;
  }
  std::string tmpname() {
    lua_getglobal(L, "tmpname");
    if (lua_call(L, 0, 1) != 0 || !lua_isstring(L, -1)) return "";
    std::string name = lua_tostring(L, -1);
    lua_settop(L, 0);
    return name;
  }
};

class LuaTmpname : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const char *old = getenv("TMPDIR");
    had = old != nullptr;
    if (had) saved = old;
    setenv("TMPDIR", (dir + "/").c_str(), 1);  // one trailing '/' is dropped
  }
  void TearDown() override {
    if (had)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
    remove_tree(dir);
  }
  std::string dir, saved;
  bool had = false;
};

// The names lie in a folder of the state's own that nobody else can enter,
// each created anew, and the folder goes with all it holds when the state
// is closed.
TEST_F(LuaTmpname, FilesLiveInAPrivateFolderOfTheState) {
  IoState a, b;
  std::string first = a.tmpname(), second = a.tmpname(), other = b.tmpname();
  std::string folder = parent_of(first);
  EXPECT_EQ(parent_of(folder), dir);
  EXPECT_EQ(folder.size(), dir.size() + 14) << folder;
  EXPECT_EQ(folder.substr(dir.size(), 8), "/luatmp-") << folder;
  EXPECT_EQ(first, folder + "/luatmp0000.tmp");
  EXPECT_EQ(second, folder + "/luatmp0001.tmp");
  EXPECT_NE(parent_of(other), folder);
  EXPECT_EQ(other.substr(parent_of(other).size()), "/luatmp0000.tmp");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string &n : {first, second}) {
    ASSERT_EQ(stat(n.c_str(), &st), 0) << n;
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // a name that is taken is never given out; one removed is free again
  std::ofstream(folder + "/luatmp0002.tmp") << "kept";
  EXPECT_EQ(a.tmpname(), folder + "/luatmp0003.tmp");
  EXPECT_EQ(slurp(folder + "/luatmp0002.tmp"), "kept");
  ASSERT_EQ(unlink(first.c_str()), 0);
  EXPECT_EQ(a.tmpname(), first);

  // closing one state removes its folder, also with a file still open
  lua_dostring(a.L, ("h = openfile('" + second + "', 'w') write(h, 'data')").c_str());
  a.close();
  EXPECT_EQ(listing(dir), std::vector<std::string>{parent_of(other).substr(dir.size() + 1)});
  b.close();
  EXPECT_TRUE(listing(dir).empty());
}

// A process that ends without closing its states removes their folders as
// it exits. One killed outright cannot: the next state that makes a folder
// removes it, and leaves the folders of living states alone, also those a
// child inherited.
TEST_F(LuaTmpname, FolderOfAnEndedProcessGoes) {
  IoState living;
  const std::string kept = parent_of(living.tmpname()).substr(dir.size() + 1);
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "exit");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      IoState ending;
      if (ending.tmpname().empty()) _exit(1);
      if (killed) raise(SIGKILL);
      lua_dostring(ending.L, "exit(3)");
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (killed) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(listing(dir).size(), 2u);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
      EXPECT_EQ(listing(dir), std::vector<std::string>{kept});
    }
  }
  IoState next;
  std::vector<std::string> expect = {kept, parent_of(next.tmpname()).substr(dir.size() + 1)};
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(listing(dir), expect);
}

TEST(LuaIoErrors, ErrorHandlerWritesATracebackToAlert) {
  lua_State *L = lua_open(0);
  lua_baselibopen(L);
  lua_iolibopen(L);
  const char *code =
      "out = ''\n"
      "_ALERT = function(s) out = out .. s end\n"
      "function fail() error('boom') end\n"
      "call(fail, {}, 'x')\n";
  ASSERT_EQ(lua_dobuffer(L, code, strlen(code), "test"), 0);
  lua_getglobal(L, "out");
  EXPECT_STREQ(lua_tostring(L, -1),
               "error: boom\nstack traceback:\n"
               "   1:  function `error' [C]\n"
               "   2:  function `fail' at line 3 [string \"test\"]\n"
               "   3:  function `call' [C]\n"
               "   4:  main of string \"test\" at line 4\n");
  lua_close(L);
}

}  // namespace
