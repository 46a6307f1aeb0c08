// Conformance scripts: each one, run by the stand-alone runner from inside
// the fixture folder, must print its .expected byte for byte - as source, as
// a precompiled chunk of the original platform's layout, as an 8-byte-layout
// chunk, and stripped of debug information.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const std::string kDir = QUORRA_FIXTURES "/lua40";

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs prog with args in the fixture folder, with TMPDIR set to tmp.
RunResult run_program(std::string prog, std::vector<std::string> args, const std::string &tmp) {
  RunResult r;
  std::string out = tmp + "/stdout", err = tmp + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, kDir.c_str());
  std::vector<std::string> env;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  env.push_back("TMPDIR=" + tmp);
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char *> argv = {prog.data()};
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    int st;
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Runs the runner on file in the fixture folder, closing the state at the
// end (gc methods, leak checks).
RunResult run_script(const std::string &file, const std::string &tmp) {
  return run_program(LUA40_RUNNER, {"-c", file}, tmp);
}

struct Form {
  const char *suffix;       // file that is run
  const char *expected;     // its expected output
  bool checks_stderr;       // tracebacks need the line information
};

const Form kForms[] = {
    {".lua", ".expected", true},
    {".luac", ".expected", true},
    {".luac64", ".expected", true},
    {".s.luac", ".s.expected", false},  // stripped: locals are named (null)
};

const char *const kScripts[] = {"basics", "control", "errors", "funcs",
                                "mathio", "strings", "tables", "tags"};

struct Case {
  const char *script;
  Form form;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.script << c.form.suffix; }

std::string case_name(const ::testing::TestParamInfo<Case> &info) {
  std::string n = std::string(info.param.script) + info.param.form.suffix;
  for (char &c : n)
    if (c == '.') c = '_';
  return n;
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (const char *s : kScripts)
    for (const Form &f : kForms) v.push_back({s, f});
  return v;
}

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, PrintsExpectedOutput) {
  std::string name = GetParam().script;
  const Form &f = GetParam().form;
  if (!exists(kDir + "/" + name + ".lua")) GTEST_SKIP() << name << " not in the fixtures";
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/conf.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  std::string tmp = buf.data();
  std::string expected_file = kDir + "/" + name + f.expected;
  if (!exists(expected_file)) expected_file = kDir + "/" + name + ".expected";
  RunResult r = run_script(name + f.suffix, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, slurp(expected_file));
  std::string stderr_file = kDir + "/" + name + ".stderr";
  if (!exists(stderr_file)) {
    EXPECT_EQ(r.err, "");
  } else if (f.checks_stderr) {
    EXPECT_EQ(r.err, slurp(stderr_file));
  }
  // the scripts remove the files they make; this clears the runner's output
  if (DIR *d = opendir(tmp.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") unlink((tmp + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(tmp.c_str());
}

INSTANTIATE_TEST_SUITE_P(Lua40, Conformance, ::testing::ValuesIn(all_cases()), case_name);

// Failures of the programs: the runner names the argument that failed; the
// compiler's only output after a bad source is the error (the sanitizer
// build would add a leak report had the state been left open).
TEST(Programs, FailuresSayWhatFailed) {
  char dir[] = "/tmp/luaprogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  RunResult r = run_program(LUA40_RUNNER, {"-c", "-e", "x = = 1"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: <expression> expected;\n  last token read: `=' at line 1 in string \"x = = 1\"\n"
            "lua40: error running argument `x = = 1'\n");
  std::string bad = std::string(dir) + "/bad.lua";
  std::ofstream(bad) << "x = = 1\n";
  r = run_program(LUA40_COMPILER, {"-o", std::string(dir) + "/bad.out", bad}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "luac40: <expression> expected;\n  last token read: `=' at line 1 in file `" + bad + "'\n");
  std::system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace
