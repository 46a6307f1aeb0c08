/* Process-wide diagnostics: level-filtered log lines, hex dumps, plain text,
 * the event log and internal-error reports.
 *
 * All writes are serialised by one mutex; the settings are plain globals
 * meant to be set once at start-up. */
#ifndef TWK_CORE_UTIL_DIAG_H
#define TWK_CORE_UTIL_DIAG_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DIAG_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define DIAG_PRINTF_LIKE(f, a)
#endif

/* DIAG_SetOutput argument that selects standard error. */
#define DIAG_STDERR ((const char *)-1)

typedef void (*DIAG_LogCallback)(int level, const char *text);
typedef void (*DIAG_PrintCallback)(const char *text);
/* Replaces the report box of DIAG_Assert / DIAG_AssertConsole. */
typedef int (*DIAG_AssertCallback)(const char *text, void *userData);

/* Lines of level L are written when L <= the threshold (initially 0). */
void DIAG_SetLevel(int level);
/* Non-zero makes DIAG_Assert ignore non-fatal assertions. */
void DIAG_SilenceAsserts(int flag);
/* null: standard output; DIAG_STDERR: standard error; otherwise a file name
 * (at most 255 characters); "!name" names a file in the temporary directory.
 * The next line written truncates the file, later lines append. */
void DIAG_SetOutput(const char *name);
int DIAG_SetLogCallback(DIAG_LogCallback callback);
int DIAG_SetPrintCallback(DIAG_PrintCallback callback);
int DIAG_WouldLog(int level);

/* Writes "<base name> /<line>(<level>): <message>"; returns 1 when the level
 * qualified, else 0. Lines are cut at 10,239 characters. */
int DIAG_Log(const char *sourceFile, int line, int level, const char *format, ...)
    DIAG_PRINTF_LIKE(4, 5);
/* Logs message (plain text) as a DIAG_Log line, then the block in hex. */
int DIAG_Dump(const char *sourceFile, int line, int level, const char *message,
              const void *block, int length);
/* Writes the text to the destination, ignoring the level and callbacks. */
void DIAG_Write(const char *text);
/* Formats (at most 1,023 characters) to the print callback or the log file. */
void DIAG_Printf(int ignoredLevel, const char *format, ...) DIAG_PRINTF_LIKE(2, 3);
/* Reports one error to the system log under the source "ORVEL". */
void DIAG_EventLogError(const char *text);

/* The report box of an assertion. Installed by a program with a window
 * system; without one the text goes to standard error and the non-fatal
 * report continues as if OK was pressed (nothing waits for input). */
#define DIAG_BOX_OK 1
#define DIAG_BOX_CANCEL 2
typedef int (*DIAG_AssertBox)(const char *title, const char *text, int fatal);
void DIAG_SetAssertBox(DIAG_AssertBox box);

/* Reports an internal error "<base name> /<line>: <message>". A fatal report
 * ends the process with exit status 1 (after the callback, when given, or
 * the box); a non-fatal one returns the callback's or the box's answer,
 * and Cancel ends the process with exit status 1. */
int DIAG_Assert(DIAG_AssertCallback callback, void *userData, int fatal,
                const char *sourceFile, int line, const char *format, ...)
    DIAG_PRINTF_LIKE(6, 7);
/* Console variant: the text goes to standard output; a non-fatal report
 * waits for one character from standard input and returns it. */
int DIAG_AssertConsole(DIAG_AssertCallback callback, void *userData, int fatal,
                       const char *text);

/* 1 when pointer is not null and length bytes there can be read, else 0. */
int UTIL_IsReadable(const void *pointer, long length);

#ifdef __cplusplus
}
#endif

#endif
