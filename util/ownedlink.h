// Names a program writes in a folder that other users may write too. A
// symbolic link there is followed only where it is the running user's own
// or root's: another user's link would steer this user's file (root's,
// when root runs) into a file of that user's choosing. This is the rule the
// kernel keeps for links in sticky folders, kept here in every folder, and
// at every link on the way. Files a program makes afresh are made without
// following any link at all.
#ifndef TWK_UTIL_OWNEDLINK_H
#define TWK_UTIL_OWNEDLINK_H

#include <string>
#include <sys/stat.h>

// True when `path` is no symbolic link, or when it and every link met on
// the way to the file it names (in the folders of its own path and of the
// paths the links lead to) belong to the user running the program or to
// root, as they stand now: a link changed after the check is the opening's
// to meet. False with
// errno EACCES (the kernel's answer to such a link) when one belongs to
// another user; *why (when given) then says whose link it is, and where
// when it is on the way ("it is a symbolic link of user bob, ..."): the
// caller names `path`.
bool MayFollowLinkAt(const std::string& path, std::string* why = nullptr);

// What the file `st` is and whose, for a message: "a FIFO (named pipe) of
// user bob".
std::string DescribeNode(const struct stat& st);

// Whether a program may use in place `st`, found at a name where it writes
// one of its files, that is no regular file (a folder fails as it opens):
// a FIFO or a device the
// running user (or root) made is the user's own choice of where the file
// goes; another user's would hand this user's file to that user, or keep
// it waiting on that user's program. False with errno EACCES, and *why
// saying what it is and whose, for another user's.
bool MayWriteInPlace(const struct stat& st, std::string* why);

// Makes a new empty file `path` (0666 less the umask) for writing, in place
// of whatever has the name: a link, a file with other names or another
// process's file lose only that name here, and nothing is written through
// it. The descriptor (appending, close-on-exec), or -1 with errno set.
int MakeFreshFile(const std::string& path);

#endif
