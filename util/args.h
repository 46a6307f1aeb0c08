/* Finding, taking and removing command-line switches and options.
 *
 * argc is passed by pointer and lowered when entries are removed; argv[0] is
 * the program. A form is a switch text beginning with '-' in its short or
 * long spelling; a null form never matches. */
#ifndef TWK_CORE_UTIL_ARGS_H
#define TWK_CORE_UTIL_ARGS_H

#ifdef __cplusplus
extern "C" {
#endif

#define UTIL_ARG_BADFORM (-2)   /* a form does not begin with '-' or is "-" */
#define UTIL_ARG_ABSENT (-8)    /* the switch or option is not there */
#define UTIL_ARG_NOVALUE (-9)   /* an option value is missing */

/* Index of the first entry equal to either form in [max(start, 1), end)
 * (end <= 0: up to argc). */
int UTIL_ArgFind(int *argc, char **argv, int start, int end,
                 const char *shortForm, const char *longForm);
/* Removes n entries at index, shifting the rest down and clearing the freed
 * tail; nothing when the range does not lie within [1, argc). */
void UTIL_ArgRemove(int *argc, char **argv, int index, int n);
/* Removes every occurrence; 0 when present. */
int UTIL_ArgTakeSwitch(int *argc, char **argv, const char *shortForm,
                       const char *longForm);
int UTIL_ArgTakeSwitchInRange(int *argc, char **argv, int start, int *end,
                              const char *shortForm, const char *longForm);
/* Hands back the n entries after the option in values (null when missing:
 * the vector ends or the entry begins with '-') and removes the option and
 * those n entries (nothing when fewer than n follow). Returns the option's
 * index, UTIL_ARG_NOVALUE when a value is missing. */
int UTIL_ArgTakeValues(int *argc, char **argv, const char *shortForm,
                       const char *longForm, char **values, int n);
int UTIL_ArgTakeValuesInRange(int *argc, char **argv, int start, int *end,
                              const char *shortForm, const char *longForm,
                              char **values, int n);
/* Number of entries (argv[0] included) that begin with '-'. */
int UTIL_ArgCountOptions(int *argc, char **argv);
/* The n-th (0-based) entry that begins with '-', or null. */
char *UTIL_ArgNthOption(int *argc, char **argv, int n);

#ifdef __cplusplus
}
#endif

#endif
