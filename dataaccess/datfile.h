// Pieces shared by the flat-file driver modules.
#ifndef DATFILE_H
#define DATFILE_H

#include "dataaccess/datint.h"

#include <sys/types.h>

#include <string>

// Lists the single table of a one-file database, named after the file.
void datFileListTable(dbstate *st);
// 1 when the database file can be opened for reading, 0 when it does not
// exist; other failures raise failCode with the errno flag.  No path: 8.
int datFileExists(dbstate *st, uint32_t failCode);
// A one-file table whose file did not open (errno `err`): one that is not
// there, opened for reading, is missing as every other kind's table is (3),
// its file named; one opened for writing in a folder that is not there
// names the folder (9); any other failure raises 10 with the errno flag.
[[noreturn]] void datRaiseNotOpened(dbstate *st, int err);
// The folder a path names its file in: "." for a bare name, "/" at the root.
std::string datFolderOf(const std::string &path);
// Raises "File not found" (9) naming the folder when it is not there; a
// folder that is there, or cannot be looked at, raises nothing.
void datRefuseMissingFolder(dbstate *st, const std::string &folder);
// Getter/setter helpers for the usual property kinds.
int datPropPutInt(dbstate *st, char *buf, int len, long value);
int datPropPutBool(dbstate *st, char *buf, int len, int value);

// The file a table opened for writing made, if it made one.  A close that
// reports writes the disk refused takes such a file away again when the
// disk took none of it, so a disk full from the start leaves no empty file
// behind; a file that was there before the open always stays.
struct DatMadeFile {
    bool made = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
// Before the open: notes whether `path` names no file yet.
void datMadeFileBefore(DatMadeFile *m, const char *path);
// After the open went through: notes which file it made.
void datMadeFileOpened(DatMadeFile *m, const char *path);
// After a close that reported failed writes: removes the file the open made
// when it is still that file and holds nothing.  errno is kept.
void datMadeFileDropIfEmpty(DatMadeFile *m, const char *path);

#endif
