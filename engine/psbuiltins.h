/* Sort service engine: what the script builtins share between their files,
 * and the merge-sort progress function that file_sort registers. */
#ifndef TWK_ENGINE_PSBUILTINS_H
#define TWK_ENGINE_PSBUILTINS_H

#include <cstddef>

struct lua_State;
struct SORT_Context;

namespace psbuiltins {

/* What one argument of a builtin must be: a text (a string or a number) or
 * a number (a number or a text that converts to one). */
enum class Kind { Text, Number };

struct Argument {
    Kind kind;
    const char *error; /* raised as it stands when the argument is wrong */
};

/* Raises count_error unless the call has exactly as many arguments as
 * arguments lists, then the first wrong argument's own text. */
void check_arguments(lua_State *L, const char *count_error, const Argument *arguments,
                     size_t count);

template <size_t N>
void check_arguments(lua_State *L, const char *count_error, const Argument (&arguments)[N])
{
    check_arguments(L, count_error, arguments, N);
}

/* Raises a script error with the text (never returns). */
[[noreturn]] void raise(lua_State *L, const char *text);

/* The builtin write_pdf, kept in its own file. */
int write_pdf(lua_State *L);

} // namespace psbuiltins

/* Progress of the merge sort behind file_sort, passed on as "Sorting (...)"
 * to the current engine's callback for kinds 1 to 3. Always returns 0: the
 * merge sort goes on whatever the host answers. */
int PS_SortProgress(SORT_Context *context, int kind, long number, const char *text);

#endif
