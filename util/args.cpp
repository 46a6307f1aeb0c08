/*
 * Searches and edits an argument vector in place. The public functions check the forms and then
 * share one search and one removal routine, so the argument count, the shifted entries and a
 * caller's range end stay in step. Values handed back are the vector's own pointers, not copies.
 */
#include "util/args.h"

#include <string.h>

namespace {

// A null form is acceptable here because it just never matches; a lone "-" is not.
bool BadForm(const char *form)
{
    return form != nullptr && (form[0] != '-' || form[1] == '\0');
}

bool IsForm(const char *entry, const char *shortForm, const char *longForm)
{
    if (entry == nullptr)
        return false;
    return (shortForm != nullptr && strcmp(entry, shortForm) == 0) ||
           (longForm != nullptr && strcmp(entry, longForm) == 0);
}

// The effective end of a range: end <= 0 (or beyond the vector) means argc.
int RangeEnd(int argc, int end)
{
    return (end <= 0 || end > argc) ? argc : end;
}

int FindFrom(int argc, char **argv, int start, int end, const char *shortForm,
             const char *longForm)
{
    int last = RangeEnd(argc, end);
    // A start below 1 is raised so that the program name is never matched. Failure is negative,
    // which callers can tell from any index.
    for (int i = start < 1 ? 1 : start; i < last; ++i)
        if (IsForm(argv[i], shortForm, longForm))
            return i;
    return UTIL_ARG_ABSENT;
}

bool IsOption(const char *entry)
{
    return entry != nullptr && entry[0] == '-';
}

int TakeSwitch(int *argc, char **argv, int start, int *end, const char *shortForm,
               const char *longForm)
{
    if (BadForm(shortForm) || BadForm(longForm))
        return UTIL_ARG_BADFORM;
    int limit = end != nullptr ? *end : 0;
    bool found = false;
    int i = start;
    // The search resumes at the same index because removal moves the next entry there: of two
    // adjacent switches at 1 and 2, the second is found at 1 again.
    while ((i = FindFrom(*argc, argv, i, limit, shortForm, longForm)) > 0) {
        UTIL_ArgRemove(argc, argv, i, 1);
        found = true;
        // The range shrinks with the vector. A match lies at 1 or above and below the limit, so
        // the limit stays at least 1 and cannot turn into 0, which would mean up to argc.
        if (limit > 0)
            --limit;
    }
    if (end != nullptr && *end > 0)
        *end = limit;
    return found ? 0 : UTIL_ARG_ABSENT;
}

int TakeValues(int *argc, char **argv, int start, int *end, const char *shortForm,
               const char *longForm, char **values, int n)
{
    if (BadForm(shortForm) || BadForm(longForm))
        return UTIL_ARG_BADFORM;
    int limit = end != nullptr ? *end : 0;
    // Only the first occurrence is taken; a repeated option needs another call.
    int index = FindFrom(*argc, argv, start, limit, shortForm, longForm);
    if (index < 0)
        return index;
    if (n < 0)
        n = 0;
    int last = RangeEnd(*argc, limit);
    bool missing = false;
    for (int k = 0; k < n; ++k) {
        int j = index + 1 + k;
        // An entry beginning with '-' counts as missing, and that includes negative numbers.
        char *value = (j < last && !IsOption(argv[j])) ? argv[j] : nullptr;
        if (value == nullptr)
            missing = true;
        if (values != nullptr)
            values[k] = value;
    }
    // The option and its n entries go, values or not, when they are there.
    if (index + 1 + n <= last) {
        // With n = 1, {prog, -o, a, b} becomes {prog, b}. With n = 2, {prog, -o, a} stays whole
        // and yields a and null. An option-like entry in a value's place is removed too.
        UTIL_ArgRemove(argc, argv, index, n + 1);
        if (end != nullptr && *end > 0)
            *end -= n + 1;
    }
    return missing ? UTIL_ARG_NOVALUE : index;
}

}  // namespace

extern "C" {

int UTIL_ArgFind(int *argc, char **argv, int start, int end, const char *shortForm,
                 const char *longForm)
{
    if (BadForm(shortForm) || BadForm(longForm))
        return UTIL_ARG_BADFORM;
    return FindFrom(*argc, argv, start, end, shortForm, longForm);
}

void UTIL_ArgRemove(int *argc, char **argv, int index, int n)
{
    int count = *argc;
    // Comparing n with count - index avoids the sum index + n, which could overflow.
    if (index < 1 || index >= count || n < 1 || n > count - index)
        return;
    // The two ranges can overlap, which memmove allows and memcpy does not.
    memmove(&argv[index], &argv[index + n], static_cast<size_t>(count - index - n) * sizeof(char *));
    for (int i = count - n; i < count; ++i)
        argv[i] = nullptr;
    *argc = count - n;
}

int UTIL_ArgTakeSwitch(int *argc, char **argv, const char *shortForm, const char *longForm)
{
    return TakeSwitch(argc, argv, 1, nullptr, shortForm, longForm);
}

int UTIL_ArgTakeSwitchInRange(int *argc, char **argv, int start, int *end,
                              const char *shortForm, const char *longForm)
{
    return TakeSwitch(argc, argv, start, end, shortForm, longForm);
}

int UTIL_ArgTakeValues(int *argc, char **argv, const char *shortForm, const char *longForm,
                       char **values, int n)
{
    return TakeValues(argc, argv, 1, nullptr, shortForm, longForm, values, n);
}

int UTIL_ArgTakeValuesInRange(int *argc, char **argv, int start, int *end,
                              const char *shortForm, const char *longForm, char **values,
                              int n)
{
    return TakeValues(argc, argv, start, end, shortForm, longForm, values, n);
}

int UTIL_ArgCountOptions(int *argc, char **argv)
{
    int count = 0;
    for (int i = 0; i < *argc; ++i)
        if (IsOption(argv[i]))
            ++count;
    return count;
}

char *UTIL_ArgNthOption(int *argc, char **argv, int n)
{
    for (int i = 0; i < *argc; ++i)
        if (IsOption(argv[i]) && n-- == 0)
            return argv[i];
    return nullptr;
}

}  // extern "C"
