// What the data access library takes from the utility library.
#ifndef DATSYS_H
#define DATSYS_H

extern "C" {
const char *UTIL_Version(void);
int UTIL_TextToBool(const char *text, int *out);
char *UTIL_BaseName(const char *path);
char *UTIL_TempFileName(const char *envName, const char *dir, const char *prefix, const char *ext);
void UTIL_Free(void *p);
int DIAG_Assert(int (*callback)(const char *, void *), void *user, int fatal, const char *file, int line,
                const char *fmt, ...);
}

#endif
