// TEMPORARY until the utility library lands; removed then.
#include "dataaccess/datsys.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
extern "C" {
const char *UTIL_Version(void) { return "2.0.6.7 (shim)"; }
int UTIL_TextToBool(const char *t, int *out) {
    int c = toupper((unsigned char)t[0]);
    if (c == 'Y' || c == 'T' || c == '1') *out = 1;
    else if (c == 'N' || c == 'F' || c == '0') *out = 0;
    return 1;
}
char *UTIL_BaseName(const char *path) {
    static char buf[260];
    const char *p = path;
    for (const char *q = path; *q; ++q) if (*q == '/' || *q == '\\') p = q + 1;
    size_t n = strcspn(p, ".");
    if (n > 259) n = 259;
    memcpy(buf, p, n); buf[n] = 0;
    return buf;
}
char *UTIL_TempFileName(const char *env, const char *dir, const char *prefix, const char *ext) {
    const char *d = (dir && *dir) ? dir : nullptr;
    if (!d && env) { const char *e = getenv(env); if (e && *e) d = e; }
    if (!d) { const char *e = getenv("TMPDIR"); d = (e && *e) ? e : "/tmp"; }
    if (!prefix || !*prefix) prefix = "tmp";
    for (int i = 0; i < 10000; ++i) {
        char name[4096];
        snprintf(name, sizeof name, "%s/%s%04d%s%s", d, prefix, i, (ext && *ext) ? "." : "", (ext && *ext) ? ext : "");
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) { close(fd); return strdup(name); }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
void UTIL_Free(void *p) { free(p); }
int DIAG_Assert(int (*)(const char *, void *), void *, int, const char *file, int line, const char *fmt, ...) {
    va_list ap; va_start(ap, fmt);
    fprintf(stderr, "%-8.8s /%4d: ", file, line); vfprintf(stderr, fmt, ap); fputc('\n', stderr);
    va_end(ap); exit(1);
}
}
