/* Utility library core: temporary names, base names, big-endian fields,
 * the counted list, text helpers, wildcard matching, the postal check
 * character, scrambling and the version text.
 *
 * Plain functions with C linkage; none throws. The only state kept between
 * calls is the static result of UTIL_BaseName and of UTIL_IntToText without
 * a buffer (neither is reentrant). */
#ifndef TWK_CORE_UTIL_UTIL_H
#define TWK_CORE_UTIL_UTIL_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Files and names ---------------------------------------------------- */

/* The system's temporary directory ($TMPDIR, else /tmp) without a trailing
 * separator, written into buffer (at most size bytes, always terminated when
 * size >= 1). The first argument is not used. Returns buffer. */
char *UTIL_TempDir(const char *ignored, char *buffer, int size);

/* Creates a new empty file dir/prefixNNNN[.ext] (NNNN from 0000 to 9999,
 * the first that does not exist, created exclusively with mode 0600) and
 * returns its name, to be released with UTIL_Free; null when no file could
 * be created. An empty directory falls back to the environment variable
 * named by envName, then the system's temporary directory, then TMPDIR,
 * TMP and TEMP. The prefix defaults to "tmp". */
char *UTIL_TempFileName(const char *envName, const char *directory,
                        const char *prefix, const char *extension);

/* Opens a new file for reading and writing that no other process can find
 * and that is gone once it is closed, however the process ends: nameless
 * where the file system allows, else named at random and unlinked at once.
 * The folder is chosen as UTIL_TempFileName chooses it; the prefix names a
 * file that must be named for a moment. The descriptor, or -1 with errno
 * set. */
int UTIL_OpenTempFile(const char *envName, const char *directory, const char *prefix);

/* Frees memory returned by the library. */
void UTIL_Free(void *pointer);

/* Size of the file in bytes; -1 when it cannot be opened or is 2 GB or more. */
long UTIL_FileSize(const char *path);

/* The last component of the path (split on '/' and '\'), cut at its first
 * '.', at most UTIL_MAX_BASENAME characters, in a static buffer that the
 * next call overwrites. */
#define UTIL_MAX_BASENAME 259
char *UTIL_BaseName(const char *path);

/* ---- Big-endian fields ---------------------------------------------------- */

unsigned int UTIL_GetBE16(const unsigned char *bytes);
unsigned int UTIL_GetBE24(const unsigned char *bytes);
unsigned int UTIL_GetBE32(const unsigned char *bytes);
void UTIL_PutBE16(unsigned int value, unsigned char *bytes);
void UTIL_PutBE24(unsigned int value, unsigned char *bytes);
void UTIL_PutBE32(unsigned int value, unsigned char *bytes);

/* ---- Counted list ----------------------------------------------------------
 * A circular doubly linked list whose head is itself a node. Every element
 * kept in such a list starts with a UTIL_ListNode; the list links elements in
 * place and never allocates or frees them. An empty list's first and last
 * nodes are the head; a zero-filled UTIL_List is also an empty list. */
typedef struct UTIL_ListNode {
    void *owner;                 /* the owning UTIL_List */
    struct UTIL_ListNode *next;  /* for the head: the first node */
    struct UTIL_ListNode *prev;  /* for the head: the last node */
} UTIL_ListNode;

typedef struct UTIL_List {
    UTIL_ListNode head;          /* owner is the list itself */
    int count;
} UTIL_List;

/* Value of "after" for UTIL_ListInsert that appends. */
#define UTIL_LIST_APPEND ((UTIL_ListNode *)-1)

/* Links node after "after": a node of the list, or &list->head to insert at
 * the front; null inserts after the first element (at the front of an empty
 * list); UTIL_LIST_APPEND appends. Returns 1. */
int UTIL_ListInsert(UTIL_List *list, UTIL_ListNode *after, UTIL_ListNode *node);
/* The n-th node counting from 1; null for 0 or beyond the end. */
UTIL_ListNode *UTIL_ListItem(UTIL_List *list, int n);
/* The node after the given one (the first node for null); &list->head marks
 * the end. */
UTIL_ListNode *UTIL_ListNext(UTIL_List *list, UTIL_ListNode *node);
/* Unlinks the node; 0 (nothing changed) when the list is empty, else 1. */
int UTIL_ListRemove(UTIL_List *list, UTIL_ListNode *node);

/* ---- Texts ------------------------------------------------------------------ */

int UTIL_StrNICmp(const char *a, const char *b, int n);
int UTIL_AllCharsIn(const char *text, const char *set);
char *UTIL_StrDup(const char *text);
char *UTIL_StrCopyEnd(char *destination, const char *source, char **end);
/* Copies at most size - 1 characters and terminates; size < 1 writes nothing. */
char *UTIL_StrNCopy(char *buffer, const char *source, int size);
int UTIL_TextToBool(const char *text, int *out);
int UTIL_TextToBoolStrict(const char *text, int *out);
int UTIL_TextToInt(const char *text, int *out);
int UTIL_DigitsToInt(const char *text, int *out);
/* The value in "%d" in buffer, or in a static 32-byte buffer when null. */
char *UTIL_IntToText(int value, char *buffer);
char *UTIL_TrimRight(char *text, int length, int *out);
char *UTIL_Upper(char *text);
char *UTIL_Lower(char *text);
char *UTIL_StripLineEnd(char *text);
/* Returns the position of the output's terminator. */
char *UTIL_CollapseSpaces(char *output, const char *text, int size);
/* buffer must hold max(width, 0) + 1 bytes when the text is longer than
 * width, else the whole text. Returns buffer. */
char *UTIL_ShortenMiddle(char *buffer, const char *text, int width);
char *UTIL_AppendWithSep(char *buffer, int size, const char *text, int separator);
int UTIL_WildMatch(const char *text, const char *pattern);
int UTIL_WildMatchNoCase(const char *text, const char *pattern);

/* ---- Codes and checks ------------------------------------------------------- */

/* Check character of the 4-state customer code for the three texts joined;
 * -1 when they hold more than 9 characters together, 0 when a character is
 * not 0-9 or A-Z. Null texts count as empty. */
int UTIL_CheckCharacter(const char *first, const char *second, const char *third);
/* 1 when the process runs with administrator rights (effective user root). */
int UTIL_IsAdministrator(void);
/* Writes 2 * (strlen(text) + 1) letters A-P and a terminator into output
 * (2 * length + 4 bytes suffice); returns length + 1. */
int UTIL_Scramble(const char *text, char *output, int key);
/* Inverse of UTIL_Scramble; output holds strlen(text) / 2 bytes. Returns the
 * length of the recovered text, or -1 (output untouched) for malformed text:
 * null, empty, odd length or letters outside A-P. */
int UTIL_Unscramble(const char *text, char *output);
const char *UTIL_Version(void);

#ifdef __cplusplus
}
#endif

#endif
