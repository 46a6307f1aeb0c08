/*
 * I/O and system library.
 *
 * File handles are userdata of the I/O tag holding a FileHandle. Closing a
 * handle re-tags that one userdata with the closed tag, so every copy of it
 * is closed. The current input and output files are the globals _INPUT and
 * _OUTPUT.
 *
 * Files opened in text mode (no "b" in the mode) behave as on the platform
 * the plug-ins were written for: a CR LF pair reads as LF and a LF is written
 * as CR LF. Positions (seek) are byte offsets in the file. Binary files and
 * the standard streams pass bytes through.
 *
 * `execute' starts a program directly (no shell) and `tmpname' creates a new
 * empty file in a private folder of the state under the temporary directory.
 *
 * Errors leave through lua_error, so objects with destructors are only alive
 * in stretches that make no call that can raise one.
 */
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdio_ext.h>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lua/lauxlib.h"
#include "lua/lobject.h"
#include "lua/lua.h"
#include "lua/luadebug.h"
#include "lua/lualib.h"
#include "util/closelater.h"
#include "util/heldfolder.h"
#include "util/programpath.h"
#include "util/stagedfiles.h"


namespace {

struct FileHandle {
  FILE *f;      // nullptr once closed
  bool text;    // translate line ends
  bool std;     // one of the standard streams: closing it does nothing
  int back;     // a character pushed back after reading, or -1
  int backraw;  // bytes of the file that character stands for
  int lastraw;  // bytes of the file the last character read stood for
  char *line;      // the "*l" reader's buffer, kept from line to line
  size_t linecap;
  char *buffer;    // the stream's buffer, for the files a script opens
};

// The files a script opens are read and written through buffers of this
// size: a plug-in passes every record through its work files, and a system
// call per few kilobytes cost more than the rest of the passage.
constexpr size_t kFileBuffer = 65536;

struct IoCtrl {
  int iotag;
  int closedtag;
  int ref_stdin;
  int ref_stdout;
  int ref_stderr;
};

constexpr const char *kInput = "_INPUT";
constexpr const char *kOutput = "_OUTPUT";

/* ---------------------------------------------------------------------------
 * Reading and writing with line-end translation
 * ------------------------------------------------------------------------- */

int fh_getc(FileHandle *h) {
  if (h->back >= 0) {
    int c = h->back;
    h->back = -1;
    h->lastraw = h->backraw;
    return c;
  }
  int c = getc(h->f);
  h->lastraw = 1;
  if (c == '\r' && h->text) {
    int c2 = getc(h->f);
    if (c2 == '\n') {
      h->lastraw = 2;
      return '\n';
    }
    if (c2 != EOF) ungetc(c2, h->f);
  }
  return c;
}

void fh_ungetc(FileHandle *h, int c) {
  if (c == EOF) return;
  h->back = c;
  h->backraw = h->lastraw;
}

// Gives a pushed-back character back to the file, so that the file's own
// position is the script's position again (before a write or a seek).
void fh_settle(FileHandle *h) {
  if (h->back >= 0) {
    fseek(h->f, -static_cast<long>(h->backraw), SEEK_CUR);
    h->back = -1;
  }
}

// Reads up to n characters into buf; returns how many were read.
size_t fh_read(FileHandle *h, char *buf, size_t n) {
  size_t got = 0;
  if (n > 0 && h->back >= 0) buf[got++] = static_cast<char>(fh_getc(h));
  if (!h->text) return got + fread(buf + got, 1, n - got, h->f);
  while (got < n) {
    int c = fh_getc(h);
    if (c == EOF) break;
    buf[got++] = static_cast<char>(c);
  }
  return got;
}

// The files a script opens are used by this thread alone (their streams
// take no lock), so their bytes can be taken from and put into the
// stream's buffer directly, as getc_unlocked and putc_unlocked do: a
// record's line costs no call into the stream while the buffer holds it.
// The standard streams always go through the stream's functions.
#ifdef __GLIBC__
inline size_t fh_room(const FileHandle *h) {
  return h->std ? 0 : static_cast<size_t>(h->f->_IO_write_end - h->f->_IO_write_ptr);
}
#endif

// Writes bytes as they are: the caller has translated their line ends.
bool fh_write(FileHandle *h, const char *s, size_t l) {
  fh_settle(h);
#ifdef __GLIBC__
  if (fh_room(h) >= l) {
    memcpy(h->f->_IO_write_ptr, s, l);
    h->f->_IO_write_ptr += l;
    return true;
  }
#endif
  return fwrite(s, 1, l, h->f) == l;
}

/* ---------------------------------------------------------------------------
 * Handles
 * ------------------------------------------------------------------------- */

// The I/O functions get the IoCtrl as their upvalue, after the arguments.
// Every call of the library reads these two, so they read the stack
// directly rather than through the API.
IoCtrl *take_ctrl(lua_State *L) {
  StkId o = --L->top;
  return ttype(o) == LUA_TUSERDATA ? static_cast<IoCtrl *>(uvalue(o)->value) : nullptr;
}

// The open file at index i, or nullptr when the value is no file handle.
FileHandle *handle_at(lua_State *L, IoCtrl *ctrl, int i) {
  StkId o = luaA_indexAcceptable(L, i);
  int tag = o ? luaT_tag(o) : LUA_NOTAG;
  if (tag == ctrl->closedtag) lua_error(L, "cannot access a closed file");
  if (tag != ctrl->iotag) return nullptr;
  return static_cast<FileHandle *>(uvalue(o)->value);  // only a user datum bears the file tag
}

FileHandle *check_handle(lua_State *L, IoCtrl *ctrl, int i) {
  FileHandle *h = handle_at(L, ctrl, i);
  luaL_arg_check(L, h != nullptr, i, "invalid file handle");
  return h;
}

// The current input or output file (the global `name').
FileHandle *current_file(lua_State *L, IoCtrl *ctrl, const char *name) {
  lua_getglobal(L, name);
  FileHandle *h = handle_at(L, ctrl, -1);
  lua_pop(L, 1);
  luaL_arg_check(L, h != nullptr, 1, "invalid file handle");
  return h;
}

void push_handle(lua_State *L, IoCtrl *ctrl, FILE *f, bool text, bool std) {
  FileHandle *h = static_cast<FileHandle *>(lua_newuserdata(L, sizeof(FileHandle)));
  h->f = f;
  h->text = text;
  h->std = std;
  h->back = -1;
  h->backraw = 0;
  h->lastraw = 1;
  h->line = nullptr;
  h->linecap = 0;
  h->buffer = nullptr;
  if (!std) {
    // Only this interpreter's thread uses the file: the stream need not
    // take its lock for every character.
    __fsetlocking(f, FSETLOCKING_BYCALLER);
    h->buffer = static_cast<char *>(malloc(kFileBuffer));
    if (h->buffer) setvbuf(f, h->buffer, _IOFBF, kFileBuffer);
  }
  lua_settag(L, ctrl->iotag);
}

// Closes the stream and frees what the handle holds; the standard streams
// stay open.
int release_handle(FileHandle *h) {
  int rc = 0;
  if (h->f && !h->std) {
    rc = fclose(h->f);
    h->f = nullptr;
  }
  free(h->buffer);
  h->buffer = nullptr;
  free(h->line);
  h->line = nullptr;
  h->linecap = 0;
  return rc;
}

// Success is a userdata holding NULL; failure nil, the error text and number.
int push_result(lua_State *L, bool ok) {
  if (ok) {
    lua_pushuserdata(L, nullptr);
    return 1;
  }
  int err = errno;
  lua_pushnil(L);
  lua_pushstring(L, strerror(err));
  lua_pushnumber(L, err);
  return 3;
}

// Closes the handle at index i (the standard streams stay open).
bool close_handle(lua_State *L, IoCtrl *ctrl, int i) {
  FileHandle *h = static_cast<FileHandle *>(lua_touserdata(L, i));
  if (h->std) return true;
  int rc = release_handle(h);
  lua_pushvalue(L, i);
  lua_settag(L, ctrl->closedtag);
  lua_pop(L, 1);
  return rc == 0;
}

bool text_mode(const char *mode) { return strchr(mode, 'b') == nullptr; }

// Opens a file of the script. While a run holds its report folder, a file
// there is opened on the run's stage (util/stagedfiles.h): what the script
// writes appears under its name only once the run went through, and what
// it reads back is what it wrote.
FILE *open_file(const char *name, const char *mode) {
  std::string where = StagedPath(name, StagedUseOfMode(mode));
  if (where.empty()) return nullptr;  // errno says why (and StagedRefusal)
  return fopen(where.c_str(), mode);
}

// A failed open: nil, the error text and number, the text saying what the
// run's set found at the name where it refused it (whose link or pipe).
int push_open_failure(lua_State *L) {
  int err = errno;
  std::string why = StagedRefusal();
  if (why.empty()) return push_result(L, false);
  lua_pushnil(L);
  lua_pushstring(L, (std::string(strerror(err)) + " (" + why + ")").c_str());
  lua_pushnumber(L, err);
  return 3;
}

// Opens name for readfrom/writeto/appendto. Names starting with '|' would
// start a command through a shell; that is not supported and fails.
FILE *open_named(const char *name, const char *mode) {
  if (*name == '|') {
    errno = ENOSYS;
    return nullptr;
  }
  return open_file(name, mode);
}

// Makes the handle on top of the stack the current file `global'; returns it.
int set_current(lua_State *L, const char *global) {
  lua_pushvalue(L, -1);
  lua_setglobal(L, global);
  return 1;
}

// Shared by readfrom and writeto: no argument closes the current file and
// goes back to the standard stream.
int redirect(lua_State *L, const char *global, const char *mode, bool is_input) {
  IoCtrl *ctrl = take_ctrl(L);
  if (lua_isnull(L, 1)) {
    lua_getglobal(L, global);
    FileHandle *cur = handle_at(L, ctrl, -1);
    if (cur) close_handle(L, ctrl, lua_gettop(L));
    lua_pop(L, 1);
    lua_getref(L, is_input ? ctrl->ref_stdin : ctrl->ref_stdout);
    return set_current(L, global);
  }
  if (lua_tag(L, 1) == ctrl->iotag) {
    lua_pushvalue(L, 1);
    return set_current(L, global);
  }
  const char *name = luaL_check_string(L, 1);
  FILE *f = open_named(name, mode);
  if (!f) return push_open_failure(L);
  push_handle(L, ctrl, f, true, false);
  return set_current(L, global);
}

int io_readfrom(lua_State *L) { return redirect(L, kInput, "r", true); }
int io_writeto(lua_State *L) { return redirect(L, kOutput, "w", false); }

int io_appendto(lua_State *L) {
  IoCtrl *ctrl = take_ctrl(L);
  const char *name = luaL_check_string(L, 1);
  FILE *f = open_named(name, "a");
  if (!f) return push_open_failure(L);
  push_handle(L, ctrl, f, true, false);
  return set_current(L, kOutput);
}

int io_openfile(lua_State *L) {
  IoCtrl *ctrl = take_ctrl(L);
  const char *name = luaL_check_string(L, 1);
  const char *mode = luaL_check_string(L, 2);
  FILE *f = open_file(name, mode);
  if (!f) return push_open_failure(L);
  push_handle(L, ctrl, f, text_mode(mode), false);
  return 1;
}

int io_closefile(lua_State *L) {
  IoCtrl *ctrl = take_ctrl(L);
  check_handle(L, ctrl, 1);
  return push_result(L, close_handle(L, ctrl, 1));
}

int io_flush(lua_State *L) {
  IoCtrl *ctrl = take_ctrl(L);
  FileHandle *h = handle_at(L, ctrl, 1);
  if (h) fh_settle(h);
  return push_result(L, fflush(h ? h->f : nullptr) == 0);
}

int io_seek(lua_State *L) {
  static const char *const names[] = {"set", "cur", "end", nullptr};
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  IoCtrl *ctrl = take_ctrl(L);
  FileHandle *h = check_handle(L, ctrl, 1);
  int op = luaL_findstring(luaL_opt_string(L, 2, "cur"), names);
  long offset = luaL_opt_long(L, 3, 0);
  luaL_arg_check(L, op != -1, 2, "invalid mode");
  fh_settle(h);
  if (fseek(h->f, offset, whence[op]) != 0) return push_result(L, false);
  lua_pushnumber(L, static_cast<double>(ftell(h->f)));
  return 1;
}

/* ---------------------------------------------------------------------------
 * read and write
 * ------------------------------------------------------------------------- */

// "*n": a decimal number (sign, digits, fraction, exponent) after blanks.
bool read_number(lua_State *L, FileHandle *h) {
  char buf[256];
  size_t n = 0;
  auto keep = [&](int ch) {
    if (n < sizeof buf - 1) buf[n++] = static_cast<char>(ch);
  };
  int c;
  do c = fh_getc(h);
  while (c != EOF && isspace(c));
  if (c == '+' || c == '-') {
    keep(c);
    c = fh_getc(h);
  }
  int digits = 0;
  while (c != EOF && isdigit(c)) {
    keep(c);
    digits++;
    c = fh_getc(h);
  }
  if (c == '.') {
    keep(c);
    c = fh_getc(h);
    while (c != EOF && isdigit(c)) {
      keep(c);
      digits++;
      c = fh_getc(h);
    }
  }
  if (digits > 0 && (c == 'e' || c == 'E')) {
    char exp[4] = {static_cast<char>(c), 0, 0, 0};
    c = fh_getc(h);
    if (c == '+' || c == '-') {
      exp[1] = static_cast<char>(c);
      c = fh_getc(h);
    }
    if (c != EOF && isdigit(c)) {
      for (const char *e = exp; *e; e++) keep(*e);
      while (c != EOF && isdigit(c)) {
        keep(c);
        c = fh_getc(h);
      }
    }
  }
  fh_ungetc(h, c);
  buf[n] = '\0';
  if (digits == 0) {
    lua_pushnil(L);
    return false;
  }
  // the runtime's own conversion: decimal and independent of the locale
  lua_pushstring(L, buf);
  double d = lua_tonumber(L, -1);
  lua_pop(L, 1);
  lua_pushnumber(L, d);
  return true;
}

// "*l": the next line without its end; the last line needs no end. The
// line is taken from the stream whole, up to its LF, not a character at a
// time; in a text file the CR of a CR LF pair goes with the LF.
bool read_line(lua_State *L, FileHandle *h) {
  char first = 0;
  bool any = false;
  if (h->back >= 0) {  // a character "*n" or "*w" gave back
    int c = fh_getc(h);
    if (c == '\n') {
      lua_pushstring(L, "");
      return true;
    }
    first = static_cast<char>(c);
    any = true;
  }
#ifdef __GLIBC__
  if (!any && !h->std) {
    // The whole line is in the stream's buffer: it is handed on from there.
    char *start = h->f->_IO_read_ptr;
    size_t avail = static_cast<size_t>(h->f->_IO_read_end - start);
    char *nl = avail > 0 ? static_cast<char *>(memchr(start, '\n', avail)) : nullptr;
    if (nl) {
      size_t n = static_cast<size_t>(nl - start);
      if (h->text && n > 0 && start[n - 1] == '\r') --n;
      h->f->_IO_read_ptr = nl + 1;
      lua_pushlstring(L, start, n);
      return true;
    }
  }
#endif
  ssize_t got = getdelim(&h->line, &h->linecap, '\n', h->f);
  size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  if (n > 0 && h->line[n - 1] == '\n') {
    --n;
    if (h->text && n > 0 && h->line[n - 1] == '\r') --n;
  }
  if (!any) {
    lua_pushlstring(L, n > 0 ? h->line : "", n);
  } else {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_putchar(&b, first);
    if (n > 0) luaL_addlstring(&b, h->line, n);
    luaL_pushresult(&b);
  }
  return got > 0 || any;
}

// "*w": the next word (characters up to a blank) after blanks.
bool read_word(lua_State *L, FileHandle *h) {
  int c;
  do c = fh_getc(h);
  while (c != EOF && isspace(c));
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  bool any = false;
  while (c != EOF && !isspace(c)) {
    luaL_putchar(&b, c);
    any = true;
    c = fh_getc(h);
  }
  fh_ungetc(h, c);
  luaL_pushresult(&b);
  return any;
}

// A count: up to n characters (nil at the end of the file, "" for 0).
bool read_chars(lua_State *L, FileHandle *h, size_t n) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  size_t total = 0;
  while (n > 0) {
    size_t want = n < LUAL_BUFFERSIZE ? n : LUAL_BUFFERSIZE;
    char *p = luaL_prepbuffer(&b);
    size_t got = fh_read(h, p, want);
    luaL_addsize(&b, got);
    total += got;
    n -= got;
    if (got < want) break;
  }
  luaL_pushresult(&b);
  return total > 0 || n == 0;
}

// "*a": the rest of the file ("" at its end).
void read_all(lua_State *L, FileHandle *h) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (;;) {
    char *p = luaL_prepbuffer(&b);
    size_t got = fh_read(h, p, LUAL_BUFFERSIZE);
    luaL_addsize(&b, got);
    if (got < LUAL_BUFFERSIZE) break;
  }
  luaL_pushresult(&b);
}

int io_read(lua_State *L) {
  IoCtrl *ctrl = take_ctrl(L);
  int last = lua_gettop(L);
  int first = 1;
  FileHandle *h = handle_at(L, ctrl, 1);
  if (h)
    first++;
  else
    h = current_file(L, ctrl, kInput);
  if (first > last) {  // no format: one line
    lua_pushstring(L, "*l");
    last = first = lua_gettop(L);
  } else {
    luaL_checkstack(L, last - first + 1 + LUA_MINSTACK, "too many arguments");
    // One "*l" (how plug-ins read their work files): the line or nothing.
    StkId o = L->Cbase + (first - 1);
    if (first == last && ttype(o) == LUA_TSTRING && tsvalue(o)->str[0] == '*' &&
        tsvalue(o)->str[1] == 'l') {
      if (read_line(L, h)) return 1;
      lua_pop(L, 1);
      return 0;
    }
  }
  int n;
  for (n = first; n <= last; n++) {
    bool ok;
    // A format ("*l", "*n", ...) is never a count: no number conversion is
    // tried on it.
    StkId o = luaA_indexAcceptable(L, n);
    const char *text = ttype(o) == LUA_TSTRING ? tsvalue(o)->str : nullptr;
    if (!(text && text[0] == '*') && lua_isnumber(L, n)) {
      double k = lua_tonumber(L, n);
      if (!(k > 0)) k = 0;
      if (k > 1e15) k = 1e15;  // more than any file holds
      ok = read_chars(L, h, static_cast<size_t>(k));
    } else {
      const char *fmt = text ? text : luaL_check_string(L, n);
      if (fmt[0] != '*') lua_error(L, "read patterns are deprecated");
      switch (fmt[1]) {
        case 'n': ok = read_number(L, h); break;
        case 'l': ok = read_line(L, h); break;
        case 'a': read_all(L, h); ok = true; break;
        case 'w': ok = read_word(L, h); break;
        default:
          luaL_argerror(L, n, "invalid format");
          ok = false;
      }
    }
    if (!ok) {  // the failed result and the formats after it give nothing
      lua_pop(L, 1);
      break;
    }
  }
  return n - first;
}

// Whether word w has a byte '\n'.
template <class W> inline bool word_has_line_end(W w) {
  const W ones = static_cast<W>(~W(0)) / 0xFF;  // 0x0101...
  W v = w ^ (ones * '\n');
  return ((v - ones) & ~v & (ones * 0x80)) != 0;
}

// Copies a piece of 1 to 16 bytes to d when it holds no line end, with two
// words that may overlap; false, having copied nothing, when it holds one.
template <class W> inline bool copy_plain_words(char *d, const char *s, size_t l) {
  W a, b;
  memcpy(&a, s, sizeof(W));
  memcpy(&b, s + l - sizeof(W), sizeof(W));
  if (word_has_line_end(a) || word_has_line_end(b)) return false;
  memcpy(d, &a, sizeof(W));
  memcpy(d + l - sizeof(W), &b, sizeof(W));
  return true;
}

inline bool short_copy_plain(char *d, const char *s, size_t l) {
  if (l >= 8) return copy_plain_words<uint64_t>(d, s, l);
  if (l >= 4) return copy_plain_words<uint32_t>(d, s, l);
  for (size_t i = 0; i < l; i++)
    if (s[i] == '\n') return false;
  for (size_t i = 0; i < l; i++) d[i] = s[i];
  return true;
}

// The pieces of one write() call, gathered with their line ends translated
// and handed to the stream together; a piece too long for the gathering
// goes on its own. After a failed write nothing more is written.
//
// The pieces are gathered where the room is: in the stream's own buffer
// while it has room for them (see fh_room), else in the gathering's buffer,
// which goes to the stream as one write.
struct Gather {
  explicit Gather(FileHandle *handle) : h(handle) {
#ifdef __GLIBC__
    // While a read has a character given back, the pieces are gathered in
    // buf: fh_write gives the character back to the file before writing.
    if (h->back < 0 && fh_room(h) >= kDirectRoom) {
      d = h->f->_IO_write_ptr;
      end = h->f->_IO_write_end;
      direct = true;
    }
#endif
  }
  // Less room than this in the stream's buffer is not worth taking.
  static constexpr size_t kDirectRoom = 64;
  FileHandle *h;
  bool ok = true;
  bool direct = false;  // d and end are in the stream's buffer
  char buf[4096];
  char *d = buf;        // where the next byte goes
  char *end = buf + sizeof buf;

  // What was gathered goes to the stream; the gathering goes on in buf.
  void flush() {
    if (direct) {
#ifdef __GLIBC__
      h->f->_IO_write_ptr = d;
#endif
      direct = false;
    } else if (d > buf && ok) {
      ok = fh_write(h, buf, static_cast<size_t>(d - buf));
    }
    d = buf;
    end = buf + sizeof buf;
  }
  // Bytes without line ends, or already translated.
  void put(const char *s, size_t l) {
    if (l > static_cast<size_t>(end - d)) {
      flush();
      if (l > sizeof buf) {
        if (ok) ok = fh_write(h, s, l);
        return;
      }
    }
    memcpy(d, s, l);
    d += l;
  }
  // Any piece; write() places short ones of a text file itself.
  void add(const char *s, size_t l) {
    if (!h->text) {
      put(s, l);
      return;
    }
    while (l > 0) {
      const char *nl = static_cast<const char *>(memchr(s, '\n', l));
      size_t seg = nl ? static_cast<size_t>(nl - s) : l;
      put(s, seg);
      if (!nl) break;
      put("\r\n", 2);
      s += seg + 1;
      l -= seg + 1;
    }
  }
};

int io_write(lua_State *L) {
  IoCtrl *ctrl = take_ctrl(L);
  int last = lua_gettop(L);
  int arg = 1;
  FileHandle *h = handle_at(L, ctrl, 1);
  if (h)
    arg++;
  else
    h = current_file(L, ctrl, kOutput);
  // The pieces go to the stream together, their line ends translated: one
  // write a call, where a record's line has many pieces. A number is written
  // as the runtime writes it, without making a string of it. A short piece
  // with room for it is placed here, where the place and the end of the
  // room stay at hand; the gathering takes every other.
  Gather out(h);
  char *d = out.d;
  char *end = out.end;
  const bool text = h->text;
  for (StkId o = L->Cbase + (arg - 1), past = L->Cbase + last; o < past; ++o) {
    size_t l;
    const char *s;
    char digits[64];
    if (ttype(o) == LUA_TSTRING) {
      s = tsvalue(o)->str;
      l = tsvalue(o)->len;
    } else if (ttype(o) == LUA_TNUMBER) {
      l = static_cast<size_t>(luaO_num2str(nvalue(o), digits));
      s = digits;
    } else {
      // What came before the wrong piece is written, as it would be piece
      // by piece, before the error.
      out.d = d;
      out.flush();
      s = luaL_check_lstr(L, static_cast<int>(o - L->Cbase) + 1, &l);
      d = out.d;
      end = out.end;
    }
    if (text && l <= 16 && 2 * l <= static_cast<size_t>(end - d)) {
      if (l == 1) {  // a separator or the line end
        if (*s == '\n') *d++ = '\r';
        *d++ = *s;
        continue;
      }
      // A piece without a line end is copied a word at a time; one with
      // them byte by byte.
      if (short_copy_plain(d, s, l)) {
        d += l;
        continue;
      }
      for (size_t i = 0; i < l; i++) {
        if (s[i] == '\n') *d++ = '\r';
        *d++ = s[i];
      }
      continue;
    }
    out.d = d;
    out.add(s, l);
    d = out.d;
    end = out.end;
  }
  out.d = d;
  out.flush();
  bool ok = out.ok;
  // a failed write gives nil alone
  if (ok)
    lua_pushuserdata(L, nullptr);
  else
    lua_pushnil(L);
  return 1;
}

/* ---------------------------------------------------------------------------
 * System functions
 * ------------------------------------------------------------------------- */

// A removed file is released by the last close of it: for a large work
// file, a good part of a second of the kernel's time. The file is held
// while its name goes, and the hold handed to the helper thread that closes
// such files beside the script.
int io_remove(lua_State *L) {
  const char *path = luaL_check_string(L, 1);
  int held = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  bool removed = StagedRemove(path) == 0;
  UTIL_CloseLater(held);
  return push_result(L, removed);
}

int io_rename(lua_State *L) {
  const char *from = luaL_check_string(L, 1);
  const char *to = luaL_check_string(L, 2);
  return push_result(L, StagedRename(from, to) == 0);
}

// The temporary directory: $TMPDIR, else /tmp, without a trailing '/'.
std::string temp_dir() {
  const char *env = getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

/* tmpname's files live in a folder of their own, made on the first call
 * with a name nobody can guess and mode 0700, and removed with all it holds
 * when the state is closed. So the numbered names inside cannot be taken or
 * foreseen by anyone else. A process that is killed cannot remove its
 * folder; it holds a lock on it while it lives, and the next state that
 * makes a folder removes those whose lock nobody holds.
 *
 * The folders are kept here by state rather than in a user datum: a tag of
 * their own would shift the tags that scripts see. */
struct TempFolder {
  int fd;            // the folder, locked
  std::string path;  // its full name
  pid_t owner;       // the process that made it; a forked child leaves it alone
};

// Made on first use and never destroyed: a state may be closed while the
// program's statics are made or go.
struct Folders {
  std::mutex lock;
  std::map<lua_State *, TempFolder> of;
};
Folders &folders() {
  static Folders *all = new Folders;
  return *all;
}

constexpr const char kFolderPrefix[] = "luatmp-";  // then mkdtemp's six characters

// Makes and locks a folder, after removing those that ended processes left;
// false with errno set when it cannot.
bool make_folder(TempFolder *t) {
  std::string dir = temp_dir();
  RemoveLeftFolders(dir, kFolderPrefix);
  if (!MakeHeldFolder(dir, kFolderPrefix, &t->path, &t->fd)) return false;
  t->owner = getpid();
  return true;
}

void remove_folder(const TempFolder &t) {
  if (t.owner == getpid())
    RemoveHeldFolder(t.fd, t.path);
  else
    close(t.fd);
}

// A process that ends without closing its states (exit from a script, a
// runner that leaves the state open) removes their folders too.
void remove_all_folders() {
  Folders &all = folders();
  std::lock_guard<std::mutex> hold(all.lock);
  for (const auto &f : all.of) remove_folder(f.second);
  all.of.clear();
}

// Creates the first free luatmpNNNN.tmp in the state's folder.
int io_tmpname(lua_State *L) {
  std::string dir;
  {
    Folders &all = folders();
    std::lock_guard<std::mutex> hold(all.lock);
    auto at = all.of.find(L);
    if (at == all.of.end()) {
      static const bool at_exit = atexit(remove_all_folders) == 0;
      (void)at_exit;
      TempFolder made;
      errno = 0;
      if (!make_folder(&made)) return push_result(L, false);
      at = all.of.emplace(L, made).first;
    }
    dir = at->second.path + '/';
  }
  errno = 0;
  for (int i = 0; i <= 9999; i++) {
    char leaf[20];
    snprintf(leaf, sizeof leaf, "luatmp%04d.tmp", i);
    std::string name = dir + leaf;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      lua_pushstring(L, name.c_str());
      return 1;
    }
    if (errno != EEXIST) break;
  }
  return push_result(L, false);
}

// Splits a command line into arguments as programs on the original platform
// do: blanks separate arguments, double quotes group blanks into one argument
// and are removed, 2n backslashes before a quote give n backslashes and the
// quote still groups, 2n+1 give n backslashes and a literal quote.
std::vector<std::string> split_command_line(const std::string &line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if ((c == ' ' || c == '\t') && !quoted) break;
      if (c == '\\') {
        size_t k = 0;
        while (i < n && line[i] == '\\') {
          k++;
          i++;
        }
        if (i < n && line[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg += '"';
            i++;
          }
        } else {
          arg.append(k, '\\');
        }
      } else if (c == '"') {
        quoted = !quoted;
        i++;
      } else {
        arg += c;
        i++;
      }
    }
    args.push_back(arg);
  }
  return args;
}

constexpr int kMaxExecArgs = 511;  // the program included

lua_ChildWait childWait = nullptr;

// The file a program name starts: a name with a folder as it is, a bare
// name along PATH (the system's default folders without one); empty when
// none is there to run.
std::string program_file(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *env = getenv("PATH");
  std::string path = env != nullptr ? env : "/bin:/usr/bin";
  size_t begin = 0;
  for (;;) {
    size_t end = path.find(':', begin);
    std::string dir = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return file;
    if (end == std::string::npos) return std::string();
    begin = end + 1;
  }
}

// Starts the program with its argument vector; its process id, or -1 when
// it could not be started. The program ends (SIGTERM) when the process that
// started it ends, however that ends: a program a run waits for must not go
// on writing its files after the run is gone.
pid_t start_program(const std::string &name, char *const argv[]) {
  std::string file = program_file(name);
  if (file.empty()) return -1;
  int report[2];  // the child's exec error, if any
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe in the child of a program with threads.
    close(report[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the starter already went
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(file.c_str(), argv);
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return -1;
  }
  int err = 0;
  ssize_t n;
  do n = read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {  // the program did not start
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

// Starts the program without a shell, waits, and returns its exit code
// (-1 when it could not be started).
int io_execute(lua_State *L) {
  int n = lua_gettop(L);
  const char *program = luaL_check_string(L, 1);
  for (int i = 2; i <= n; i++) luaL_check_string(L, i);
  if (n > kMaxExecArgs) n = kMaxExecArgs;
  int result = -1;
  {
    std::string prog = program;
    size_t cut = prog.rfind('\\');
    if (cut == std::string::npos) cut = prog.rfind('/');
    std::string line;
    for (int i = 2; i <= n; i++) {
      if (i > 2) line += ' ';
      line += lua_tostring(L, i);
    }
    std::vector<std::string> args;
    args.push_back(cut == std::string::npos ? prog : prog.substr(cut + 1));
    for (auto &a : split_command_line(line)) args.push_back(std::move(a));
    // A file the run has written but not yet put in place is handed to the
    // program as the run sees it.
    if (StagedFiles::Current() != nullptr) {
      prog = StagedPath(prog.c_str(), StagedFiles::READ);
      for (size_t i = 1; i < args.size(); i++) args[i] = StagedPath(args[i].c_str(), StagedFiles::READ);
    }
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A program named without a folder is looked for first beside the
    // program that runs the script, as the platform the plug-ins were
    // written for starts it, then along PATH; so a plug-in's follow-on
    // program installed with ours is found without a setting naming its
    // folder.
    pid_t pid = start_program(ProgramBeside(prog), argv.data());
    if (pid > 0) {
      int status;
      pid_t w;
      if (childWait != nullptr) {
        w = childWait(pid, &status);
      } else {
        do w = waitpid(pid, &status, 0);
        while (w < 0 && errno == EINTR);
      }
      if (w == pid) {
        if (WIFEXITED(status))
          result = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
          result = 128 + WTERMSIG(status);
      }
    }
  }
  lua_pushnumber(L, result);
  return 1;
}

int io_exit(lua_State *L) { exit(luaL_opt_int(L, 1, EXIT_SUCCESS)); }

int io_getenv(lua_State *L) {
  lua_pushstring(L, getenv(luaL_check_string(L, 1)));  // nil when unset
  return 1;
}

int io_clock(lua_State *L) {
  lua_pushnumber(L, static_cast<double>(clock()) / CLOCKS_PER_SEC);
  return 1;
}

int io_date(lua_State *L) {
  const char *fmt = luaL_opt_string(L, 1, "%c");
  char buf[256];
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  if (strftime(buf, sizeof buf, fmt, &tmv) == 0) lua_error(L, "invalid `date' format");
  lua_pushstring(L, buf);
  return 1;
}

int io_setlocale(lua_State *L) {
  static const int cats[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
  static const char *const names[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
  const char *loc = luaL_opt_string(L, 1, nullptr);
  int op = luaL_findstring(luaL_opt_string(L, 2, "all"), names);
  luaL_arg_check(L, op != -1, 2, "invalid option");
  lua_pushstring(L, setlocale(cats[op], loc));
  return 1;
}

// An interactive prompt on stdin until "cont".
int io_debug(lua_State *L) {
  for (;;) {
    char line[250];
    fputs("lua_debug> ", stderr);
    fflush(stderr);
    if (fgets(line, sizeof line, stdin) == nullptr || strcmp(line, "cont\n") == 0) return 0;
    int top = lua_gettop(L);
    lua_dostring(L, line);
    lua_settop(L, top);
  }
}

/* ---------------------------------------------------------------------------
 * Error handler: message and stack traceback to _ALERT
 * ------------------------------------------------------------------------- */

constexpr int kHeadLevels = 11;  // levels shown before an ellipsis
constexpr int kTailLevels = 10;  // levels shown after it

void describe_level(lua_State *L, luaL_Buffer *b, int level) {
  lua_Debug ar;
  lua_getstack(L, level, &ar);
  lua_getinfo(L, "Snl", &ar);
  char buff[200];
  snprintf(buff, sizeof buff, "%4d:  ", level);
  luaL_addstring(b, buff);
  bool show_source = true;
  const char *nw = ar.namewhat ? ar.namewhat : "";
  const char *name = ar.name ? ar.name : "?";
  switch (*nw) {
    case 'g':
    case 'l':
      snprintf(buff, sizeof buff, "function `%.50s'", name);
      break;
    case 'f':
      snprintf(buff, sizeof buff, "method `%.50s'", name);
      break;
    case 't':
      snprintf(buff, sizeof buff, "`%.50s' tag method", name);
      break;
    default:
      if (ar.what && *ar.what == 'm')
        snprintf(buff, sizeof buff, "main of %.70s", ar.short_src);
      else if (ar.what && *ar.what == 'C')
        snprintf(buff, sizeof buff, "%.70s", ar.short_src);
      else
        snprintf(buff, sizeof buff, "function <%d:%.70s>", ar.linedefined, ar.short_src);
      show_source = false;
  }
  luaL_addstring(b, buff);
  if (ar.currentline > 0) {
    snprintf(buff, sizeof buff, " at line %d", ar.currentline);
    luaL_addstring(b, buff);
  }
  if (show_source && ar.source) {
    snprintf(buff, sizeof buff, " [%.70s]", ar.short_src);
    luaL_addstring(b, buff);
  }
  luaL_addstring(b, "\n");
}

int io_errormessage(lua_State *L) {
  const char *msg = luaL_check_string(L, 1);
  lua_Debug ar;
  int deepest = 0;  // level 0 is this handler
  while (lua_getstack(L, deepest + 1, &ar)) deepest++;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, "error: ");
  luaL_addstring(&b, msg);
  luaL_addstring(&b, "\n");
  if (deepest > 0) luaL_addstring(&b, "stack traceback:\n");
  bool elide = deepest > kHeadLevels + 1 + kTailLevels;
  for (int level = 1; level <= deepest; level++) {
    if (elide && level == kHeadLevels + 1) {
      luaL_addstring(&b, "       ...\n");
      level = deepest - kTailLevels;
      continue;
    }
    describe_level(L, &b, level);
  }
  luaL_pushresult(&b);
  lua_getglobal(L, LUA_ALERT);
  if (lua_isfunction(L, -1)) {
    lua_pushvalue(L, -2);
    lua_rawcall(L, 1, 0);
  }
  return 0;
}

// Files a script leaves open are closed when their handle is collected.
int io_collect(lua_State *L) {
  FileHandle *h = static_cast<FileHandle *>(lua_touserdata(L, 1));
  if (h) release_handle(h);
  return 0;
}

const luaL_reg iolib[] = {
    {LUA_ERRORMESSAGE, io_errormessage},
    {"clock", io_clock},
    {"date", io_date},
    {"debug", io_debug},
    {"execute", io_execute},
    {"exit", io_exit},
    {"getenv", io_getenv},
    {"remove", io_remove},
    {"rename", io_rename},
    {"setlocale", io_setlocale},
    {"tmpname", io_tmpname},
};

// These get the IoCtrl as an upvalue.
const luaL_reg iolib_files[] = {
    {"appendto", io_appendto}, {"closefile", io_closefile}, {"flush", io_flush},
    {"openfile", io_openfile}, {"read", io_read},           {"readfrom", io_readfrom},
    {"seek", io_seek},         {"write", io_write},         {"writeto", io_writeto},
};

int std_handle_ref(lua_State *L, IoCtrl *ctrl, FILE *f, const char *global) {
  push_handle(L, ctrl, f, false, true);
  lua_pushvalue(L, -1);
  lua_setglobal(L, global);
  return lua_ref(L, 1);
}

}  // namespace

void lua_iolibopen(lua_State *L) {
  IoCtrl *ctrl = static_cast<IoCtrl *>(lua_newuserdata(L, sizeof(IoCtrl)));
  int ctrl_index = lua_gettop(L);
  ctrl->iotag = lua_newtag(L);
  ctrl->closedtag = lua_newtag(L);
  luaL_openl(L, iolib);
  for (const auto &r : iolib_files) {
    lua_pushvalue(L, ctrl_index);
    lua_pushcclosure(L, r.func, 1);
    lua_setglobal(L, r.name);
  }
  ctrl->ref_stdin = std_handle_ref(L, ctrl, stdin, "_STDIN");
  ctrl->ref_stdout = std_handle_ref(L, ctrl, stdout, "_STDOUT");
  ctrl->ref_stderr = std_handle_ref(L, ctrl, stderr, "_STDERR");
  lua_getref(L, ctrl->ref_stdin);
  lua_setglobal(L, kInput);
  lua_getref(L, ctrl->ref_stdout);
  lua_setglobal(L, kOutput);
  lua_pushcfunction(L, io_collect);
  lua_settagmethod(L, ctrl->iotag, "gc");
  lua_settop(L, ctrl_index - 1);
}

void luaIO_closestate(lua_State *L) {
  TempFolder t;
  {
    Folders &all = folders();
    std::lock_guard<std::mutex> hold(all.lock);
    auto at = all.of.find(L);
    if (at == all.of.end()) return;
    t = at->second;
    all.of.erase(at);
  }
  remove_folder(t);
}

void lua_setchildwait(lua_ChildWait wait) { childWait = wait; }
