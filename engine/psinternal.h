/* Helpers shared by the engine's operations: error texts, copies into the
 * host's buffers, checked number conversions and calls into the script. */
#ifndef TWK_ENGINE_PSINTERNAL_H
#define TWK_ENGINE_PSINTERNAL_H

#include "engine/psengine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "lua/lua.h"

namespace psengine {

/* Sets the engine's error text from a format (cut at 255 characters). */
void set_error(PSDEF *ps, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Copies a text into the error text as it is, never as a format. */
void set_error_text(PSDEF *ps, const char *text);
void clear_error(PSDEF *ps);

/* Copies at most max characters of src (null reads as empty) and a NUL;
 * answers the characters copied. Every field of every record the host
 * takes passes here: it is written where it is called. */
inline size_t copy_text(char *dst, const char *src, size_t max)
{
    if (!dst)
        return 0;
    size_t n = 0;
    if (src) {
        n = strnlen(src, max);
        std::memcpy(dst, src, n);
    }
    dst[n] = '\0';
    return n;
}

/* Integer conversions of script numbers: false for NaN and values outside the
 * target's range (the fraction is dropped). */
bool to_int32(double value, int32_t *out);
bool to_long(double value, long *out);

/* The text of the script global ps_error, empty when it is not text. */
std::string script_error(lua_State *L);

/* Clears ps_error and pushes the named global, ready for its arguments. */
void prepare_call(lua_State *L, const char *function);
/* The same for the functions called for every record, by the place of their
 * name in PSDEF::record_names. */
enum RecordName { NAME_ERROR, NAME_ADD_RECORD, NAME_GET_RECORD };
void prepare_call(lua_State *L, const PSDEF *ps, RecordName function);

/* Text of a stack value, or null when it is neither a string nor a number
 * (lua_tostring answers null itself for such a value). */
inline const char *value_text(lua_State *L, int index)
{
    return lua_tostring(L, index);
}

/* Puts the interpreter's stack back to its height on entry. */
class StackGuard {
public:
    explicit StackGuard(lua_State *L) : L_(L), top_(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(L_, top_); }
    StackGuard(const StackGuard &) = delete;
    StackGuard &operator=(const StackGuard &) = delete;

private:
    lua_State *L_;
    int top_;
};

/* Runs one operation's body with the stack restored afterwards and no
 * exception escaping: a failure inside the interpreter that is not a script
 * error (memory, mostly) becomes the operation's failure result. */
template <class Body>
std::invoke_result_t<Body, lua_State *> guarded(PSDEF *ps,
                                               std::invoke_result_t<Body, lua_State *> failure,
                                               Body body)
{
    if (!ps || !ps->interpreter)
        return failure;
    try {
        StackGuard guard(ps->interpreter);
        return body(ps->interpreter);
    } catch (const std::bad_alloc &) {
        set_error(ps, "Out of memory in the script interpreter\n");
    } catch (...) {
        set_error(ps, "Unexpected failure in the script interpreter\n");
    }
    return failure;
}

} // namespace psengine

/* The built-in support script, as embedded at build time. */
extern const unsigned char ps_builtin_chunk[];
extern const size_t ps_builtin_chunk_size;

/* Registers the script builtins as global functions. */
void PS_RegisterBuiltins(lua_State *L);

#endif
