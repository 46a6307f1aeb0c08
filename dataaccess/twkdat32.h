/* TWKDAT32: record-database access through plain functions.
 *
 * A caller creates a handle, selects a database type, sets "Pathname",
 * opens the database, names a table ("Tablename"), sets "Mode", defines or
 * reads the fields, opens the table and reads or writes records.  Every
 * failure is a status on the handle; nothing is thrown across this
 * interface.  Texts handed out belong to the library.
 */
#ifndef TWKDAT32_H
#define TWKDAT32_H

#include <setjmp.h>
#include <stdint.h>

#if defined(TWKDAT32_BUILD)
#define DATAPI __attribute__((visibility("default")))
#else
#define DATAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct dbstate;

/* The public handle.  The two jump points belong to the caller: when it
 * arms one (non-zero flag), failures (or end of file) are delivered there
 * after the status has been recorded.  The library only reads the flags. */
typedef struct db {
    struct dbstate *state;
    jmp_buf errJump;
    int32_t errJumpSpare;
    int32_t errJumpArmed;
    jmp_buf eofJump;
    int32_t eofJumpSpare;
    int32_t eofJumpArmed;
} db;

/* Field description; the caller owns it. */
typedef struct flddesc {
    char name[64];
    uint8_t type;       /* DAT_FT_* */
    uint8_t nativeType; /* the database's own type code (ADO) */
    uint16_t flags;
    int32_t length;
    int32_t start;      /* 1-based position in a fixed-length record */
    int32_t valueLength;
} flddesc;

/* Field type codes */
enum {
    DAT_FT_BOOLEAN = 1,
    DAT_FT_BYTE = 2,
    DAT_FT_INT16 = 3,
    DAT_FT_INT32 = 4,
    DAT_FT_STRING = 5,
    DAT_FT_SINGLE = 6,
    DAT_FT_DOUBLE = 7,
    DAT_FT_DATE = 8,
    DAT_FT_INT64 = 9,
    DAT_FT_MEMO = 254,
    DAT_FT_UNHANDLED = 255
};

/* Warning 1010: a delimited value written between quotes holds a quote that
 * is not doubled (and cannot go without quotes): this library reads it back
 * whole, a spreadsheet does not. */
enum { DAT_W_SPREADSHEET_READS_OTHERWISE = 1010 };

/* Status word flags */
#define DAT_SF_ADO      0x00800000u
#define DAT_SF_FIELD    0x01000000u
#define DAT_SF_ERRNO    0x04000000u
#define DAT_SF_WINERR   0x08000000u
#define DAT_SF_EXTRA    0x10000000u
#define DAT_SF_WARNING  0x80000000u

/* State bits */
#define DAT_ST_DBOPEN       0x0001
#define DAT_ST_TABLENAMED   0x0002
#define DAT_ST_TABLEOPEN    0x0004
#define DAT_ST_CURRENT      0x0100
#define DAT_ST_BEFOREFIRST  0x0200
#define DAT_ST_DEFINABLE    0x0400

/* Position codes of DAT_MoveToRecord */
#define DAT_MOVE_FIRST (-1)
#define DAT_MOVE_LAST  (-2)
#define DAT_MOVE_NEXT  (-3)
#define DAT_MOVE_PREV  (-4)
#define DAT_MOVE_END   (-5)

/* Status */
DATAPI int DAT_GetStatus(db *h);
DATAPI int DAT_GetFullStatus(db *h);
DATAPI const char *DAT_GetStatusMessage(db *h);
DATAPI const char *DAT_GetAction(db *h);
DATAPI int DAT_GetRawSystemStatus(db *h);
DATAPI int DAT_GetDBState(db *h);

/* Modules, types, initialisation */
DATAPI int DAT_Initialise(void);
DATAPI int DAT_InitialiseExtra(void);
DATAPI void DAT_Terminate(void);
DATAPI int DAT_GetDatabaseTypes(const char **out);
DATAPI int DAT_GetDatabaseCodes(const char **out);
DATAPI int DAT_GetDatabaseExtensions(const char **out);
DATAPI int DAT_SetDBType(db *h, const char *type);
DATAPI const char *DAT_GetDBType(db *h);
DATAPI int DAT_IsDBType(db *h, const char *code);
DATAPI int DAT_IsSameDBType(db *a, db *b);
DATAPI int DAT_GetDBDescription(db *h, char *buf, int len);
DATAPI void DAT_GetVersionInfo(char *buf, int len);
DATAPI void DAT_GetVersionInfoAll(char *buf, int len, const char *sep);

/* Properties */
DATAPI int DAT_GetProperty(db *h, const char *name, char *buf, int len, int ignoreUnknown);
DATAPI int DAT_SetProperty(db *h, const char *name, const char *value, int ignoreUnknown);
DATAPI int DAT_IsPropertySupported(db *h, const char *name);

/* Handles, databases and tables */
DATAPI db *DAT_CreateDB(void);
DATAPI int DAT_DeleteDB(db *h);
DATAPI int DAT_OpenDatabase(db *h);
DATAPI int DAT_CloseDatabase(db *h);
DATAPI int DAT_CreateDatabase(db *h);
DATAPI int DAT_CheckDatabaseExists(db *h);
DATAPI int DAT_GetTableCount(db *h);
DATAPI int DAT_GetTableName(db *h, int index, char *buf, int len);
DATAPI int DAT_CheckTableExists(db *h, const char *name);
DATAPI int DAT_OpenTable(db *h);
DATAPI int DAT_CloseTable(db *h);

/* Field descriptions; a given name decides, else the 1-based number */
DATAPI int DAT_CreateField(db *h, int number, const char *name);
DATAPI int DAT_DefineField(db *h, int number, const char *name, flddesc *desc);
DATAPI int DAT_SetFieldName(db *h, int number, const char *name, const char *newName);
DATAPI int DAT_CopyFieldDef(db *h, int number, db *src, int srcNumber);
DATAPI int DAT_RemoveField(db *h, int number, const char *name);
DATAPI int DAT_ClearFieldDefs(db *h);
DATAPI int DAT_GetFieldInfo(db *h, int number, const char *name, flddesc *desc);
/* The name of the field's column as the table holds it, which may be longer
   than a field's name is kept (leading and trailing white space dropped);
   1, or 0 when there is no such field or the buffer is too small. */
DATAPI int DAT_GetColumnName(db *h, int number, const char *name, char *buf, int len);
DATAPI int DAT_CheckFieldExists(db *h, int number, const char *name);
DATAPI int DAT_GetFieldInError(db *h, flddesc *desc);
DATAPI int DAT_GetTableFieldCount(db *h);
DATAPI int DAT_GetRecordFieldCount(db *h);
DATAPI const char *DAT_FieldTypeText(unsigned char type);

/* Records */
DATAPI int DAT_ReadRecord(db *h);
DATAPI int DAT_RawReadLastRecord(db *h, char *buf, int len);
DATAPI int DAT_MoveToRecord(db *h, long n);
/* A hint that record n is moved to and read soon: its bytes are asked of
 * memory ahead where the table's kind gains by it.  Reports nothing. */
DATAPI void DAT_PrefetchRecord(db *h, long n);
/* A hint that DAT_PrefetchRecord follows for record n a little later: where
 * the table's kind finds a record's place in an index, the index entry is
 * asked of memory now, so that the later hint does not wait for it.
 * Reports nothing. */
DATAPI void DAT_PrefetchPlace(db *h, long n);
DATAPI int DAT_IsEOF(db *h);
DATAPI int DAT_IsBOF(db *h);
DATAPI int DAT_WriteRecord(db *h);
DATAPI int DAT_WriteString(db *h, const char *text);
DATAPI long DAT_GetRecordNumber(db *h);
DATAPI int DAT_SetRecordNumber(db *h, long n);
DATAPI long DAT_GetRecordNumberRegardless(db *h);
DATAPI long DAT_GetRecordCount(db *h, int flag);
DATAPI int DAT_ObtainTrueRecordCount(db *h, int32_t *count);
DATAPI unsigned long DAT_GetRecordCRC32(db *h);
DATAPI void DAT_SetLimitDat(long cap);

/* Field values.  DAT_GetStringField: with len >= 0, buf is a text buffer
 * of len bytes; with len < 0, buf is a (const char **) that receives the
 * place of the value's text; with buf null, len is an (int *) that
 * receives the text's length.  The place is the field's own: it stays
 * valid, holding that field's text, while other fields and other handles
 * are read, until the next read or move of the field's table, a new value
 * set into the field, or the table's close. */
DATAPI int DAT_GetStringField(db *h, int number, const char *name, void *buf, intptr_t len);
DATAPI int DAT_SetStringField(db *h, int number, const char *name, const char *text, int len, int quoted);
/* The values of several fields of the current record at once, as that many
 * DAT_SetStringField calls by number would set them in turn: numbers[i]
 * (from 1), texts[i] of lengths[i] bytes (null: empty), quoted[i] (quoted
 * null: none).  A failure stops at its field, whose status is reported. */
DATAPI int DAT_SetStringFields(db *h, int count, const int *numbers, const char *const *texts, const int *lengths,
                               const int *quoted);
/* The places and lengths of several fields' texts of the current record at
 * once, as DAT_GetStringField with len < 0 gives each: texts[i] and
 * lengths[i] for field numbers[i] (from 1).  A failure stops at its field,
 * whose status is reported. */
DATAPI int DAT_GetStringFields(db *h, int count, const int *numbers, const char **texts, int *lengths);
/* DAT_SetStringFields for texts as a C string is taken: texts[i] ends at
 * its first NUL, or after lengths[i] bytes when lengths[i] >= 0.  With
 * delimiter >= 0 a text is set quoted when DATFLD_NeedsQuoting(text,
 * delimiter) would say so; else none is. */
DATAPI int DAT_SetStringTexts(db *h, int count, const int *numbers, const char *const *texts, const int *lengths,
                              int delimiter);
/* Sets fields numbers[i] of h to the texts of fields srcNumbers[i] of the
 * current record of src, as DAT_GetStringFields from src and then
 * DAT_SetStringTexts into h would: 1, or 0 for a failure of h's as those
 * calls report it.  -1, with the values of h perhaps partly set, where
 * those calls must be made instead: src is h, or not open, or a value of
 * src is not a text held by its field. */
DATAPI int DAT_CopyStringTexts(db *h, int count, const int *numbers, db *src, const int *srcNumbers, int delimiter);
DATAPI int DAT_CanGetStringField(db *h, int number, const char *name);
DATAPI int DAT_IsFieldQuoted(db *h, const char *name);
DATAPI int DAT_CopyField(db *h, int number, const char *name, db *src, int srcNumber, const char *srcName);
DATAPI int DATFLD_NeedsQuoting(const char *text, char delimiter);

/* Connection texts */
DATAPI int DATUTIL_ParseODBC(const char *conn, const char *key, char *out, int len);

/* The question put to the user when an ODBC connection asks for a data
 * source ("ODBCConnect" of exactly "ODBC;").  Gets the data sources (names
 * and descriptions, count of each) and the connection text so far; writes
 * the chosen connection text into `chosen` (at most chosenSize bytes with
 * its terminator) and returns 1, or returns 0 when the user cancelled.
 * A program with windows installs one; without one the question is
 * refused as in an unattended run, and opening fails with status 22. */
typedef int (*DATUTIL_PromptHook)(const char *const *names, const char *const *descriptions, int count,
                                  const char *current, char *chosen, int chosenSize);
DATAPI void DATUTIL_SetPromptHook(DATUTIL_PromptHook hook);

/* Where the library tells what it does to a data source beyond the caller's
 * request, as it happens (a table a killed run left that it removed, a
 * wait on another session's lock): one text a call, Windows-1252.  Null
 * (the default) tells nobody. */
typedef void (*DATUTIL_NoteHook)(const char *text);
DATAPI void DATUTIL_SetNoteHook(DATUTIL_NoteHook hook);

/* Whether a data source's commit went through, asked with the question an
 * ODBC handle gave for it ("CommitQuestion") before the commit: 1 it went
 * through, 0 it did not, -1 the source cannot tell now (it cannot be
 * reached, its password is not found where the run found it, another
 * session holds the table, or the table was changed since), with why,
 * naming the source, in `why`.  The source is asked afresh, read only. */
DATAPI int DATUTIL_CommitWentThrough(const char *question, char *why, int whySize);

/* The box that reports the library's internal errors before the process
 * ends (title "ASSERT"; fatal non-zero when the process ends after it;
 * answers 1 for OK, 2 for Cancel).  The library keeps its own diagnostics,
 * so a program with windows installs its box here as well as in its own;
 * without one the report goes to standard error only.  Null removes it. */
typedef int (*DATUTIL_AssertBox)(const char *title, const char *text, int fatal);
DATAPI void DATUTIL_SetAssertBox(DATUTIL_AssertBox box);

#ifdef __cplusplus
}
#endif

#endif
