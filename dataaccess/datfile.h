// Pieces shared by the flat-file driver modules.
#ifndef DATFILE_H
#define DATFILE_H

#include "dataaccess/datint.h"

// Lists the single table of a one-file database, named after the file.
void datFileListTable(dbstate *st);
// 1 when the database file can be opened for reading, 0 when it does not
// exist; other failures raise failCode with the errno flag.  No path: 8.
int datFileExists(dbstate *st, uint32_t failCode);
// Getter/setter helpers for the usual property kinds.
int datPropPutInt(dbstate *st, char *buf, int len, long value);
int datPropPutBool(dbstate *st, char *buf, int len, int value);

#endif
