/* Closing a removed file away from the thread that is done with it.
 *
 * The last close of a file that no longer has a name frees its pages and
 * blocks in the kernel, a few microseconds a page: for a work file of a
 * hundred megabytes that is a good part of a second, which the caller would
 * otherwise wait for. Such a descriptor is handed to a helper thread, whose
 * close runs beside the caller (on another processor where there is one). */
#ifndef UTIL_CLOSELATER_H
#define UTIL_CLOSELATER_H

/* Closes fd: on the helper thread when it is a regular file that has no name
 * left and holds at least UTIL_CLOSE_LATER_BYTES, at once otherwise (a small
 * file's release costs less than handing it over, and closing a file that
 * still has a name releases nothing). For a file whose contents nobody reads
 * or writes again: the close's result is not reported. errno is left as it
 * was. */
void UTIL_CloseLater(int fd);

/* Returns once every descriptor handed to the helper thread is closed. */
void UTIL_CloseLaterWait(void);

enum { UTIL_CLOSE_LATER_BYTES = 4 << 20 };

#endif
