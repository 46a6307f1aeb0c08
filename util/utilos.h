/* The few operating-system services the utility library needs, kept apart so
 * the rest reads the same on every system. Internal to twkutil. */
#ifndef TWK_CORE_UTIL_UTILOS_H
#define TWK_CORE_UTIL_UTILOS_H

#include <stddef.h>

namespace twkutil {

/* The system's temporary directory: $TMPDIR when set and not empty, else
 * /tmp. Writes at most size bytes (terminated); returns the full length. */
size_t OsTempPath(char *buffer, size_t size);

/* One error entry in the system log under the given source name. */
void OsEventLogError(const char *source, const char *text);

/* 1 when the effective user is root. */
int OsIsAdministrator();

/* 1 when length bytes at pointer can be read without a fault. */
int OsIsReadable(const void *pointer, size_t length);

/* Copies the last component of path (split on '/' and '\'), cut at its
 * first '.', into out (at most size - 1 characters, terminated). */
void BaseNameInto(const char *path, char *out, size_t size);

}  // namespace twkutil

#endif
