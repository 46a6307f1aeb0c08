/* TWKSort: the external merge sort.
 *
 * Sorts record files that need not fit in memory: replacement selection
 * forms ascending runs on 3 to 9 work files, and a polyphase merge combines
 * them pass by pass until the last pass writes the output.
 *
 * Plain functions over one context per sort. Every function returns 0 for
 * success or one of the error codes below; nothing throws. Two sorts must not
 * run at the same time: the error-text buffer and the record of the last
 * failing file operation are process-wide. */
#ifndef TWK_ENGINE_SORT_H
#define TWK_ENGINE_SORT_H

#include <cstdint>

struct SORT_Context;

/* Progress: called with kind 2, number 0 and a text; the result is ignored. */
typedef int (*SORT_ProgressFn)(SORT_Context *context, int kind, long number,
                               const char *text);

enum {
    SORT_EOF = -1,
    SORT_OK = 0,
    SORT_ERR_NO_KEYS = 1,
    SORT_ERR_KEY_TYPE = 2,
    SORT_ERR_KEY_ORDER = 3,
    SORT_ERR_KEY_START = 4,
    SORT_ERR_KEY_SIZE = 5,
    SORT_ERR_FILE = 6,
    SORT_ERR_SHORT_READ = 7,
    SORT_ERR_FEW_WORKFILES = 8,
    SORT_ERR_FEW_NODES = 9,
    SORT_ERR_SPARE1 = 10,
    SORT_ERR_FILENAME = 11,
    SORT_ERR_NOT_FOUND = 12,
    SORT_ERR_NOT_IMPLEMENTED = 13,
    SORT_ERR_TOO_LARGE = 14,
    SORT_ERR_NO_INPUT = 15,
    SORT_ERR_NO_OUTPUT = 16,
    SORT_ERR_MANY_WORKFILES = 17,
    SORT_ERR_FILE_TYPE = 18,
    SORT_ERR_EOL = 19,
    SORT_ERR_ILLEGAL_CHAR = 20,
    SORT_ERR_DUPE_CODE = 21,
    SORT_ERR_ACTION = 22,
    SORT_ERR_DEDUPE = 23,
    SORT_ERR_PENDING = 24
};

/* Record (file) types of inputs and outputs. */
enum { SORT_TEXT = 1, SORT_FIXED = 2, SORT_PACKED = 3 };

/* Options of SORT_SetOption / SORT_GetOption. */
enum {
    SORT_OPT_PACK = 1,        /* run-length pack records in memory and work files */
    SORT_OPT_DELETE_INPUT = 2,/* delete each input after reading it */
    SORT_OPT_FIRST_FIXED = 3, /* keep the first record read in front */
    SORT_OPT_MAX_RECORDS = 4, /* records to write at most; 0 = all */
    SORT_OPT_RESERVED = 5,
    SORT_OPT_CLEAN = 6,       /* clean records that cannot be packed */
    SORT_OPT_KEEP_ORDER = 7,  /* keep input order; keys only find duplicates */
    SORT_OPT_CHARMODE = 8     /* 0 none, 1 EBCDIC compare and output, 2 EBCDIC input */
};

/* Statistics of SORT_GetStatistic. */
enum {
    SORT_STAT_READ = 1,
    SORT_STAT_WRITTEN = 2,
    SORT_STAT_MEMORY = 3,
    SORT_STAT_WORKSPACE = 4,
    SORT_STAT_ZERO = 5,
    SORT_STAT_DROPPED = 6,
    SORT_STAT_CHANGED = 7
};

SORT_Context *SORT_Create(void);
void SORT_Free(SORT_Context *context);
int SORT_Init(SORT_Context *context, int value);
int SORT_Term(SORT_Context *context);

int SORT_AddKey(SORT_Context *context, char type, char order, short start,
                unsigned short length, const char *text, char keyOption);
/* Work files take a name of the form tsrtNNNN.srt in their folder only while
 * they are created: the sort reaches them through their open streams, so none
 * is left behind however the process ends. */
int SORT_SetWorkFiles(SORT_Context *context, int count, const char *directories,
                      int nodes);
int SORT_AddInput(SORT_Context *context, const char *path, int type,
                  int recordLength, int value);
int SORT_SetOutput(SORT_Context *context, const char *path, int type,
                   unsigned short recordLength, uint32_t maxBytes,
                   int startColumn, int length);
int SORT_SetOutputEx(SORT_Context *context, const char *path, int type,
                     unsigned short recordLength, uint32_t maxBytesLow,
                     uint32_t maxBytesHigh, int startColumn, int length,
                     int value);
int SORT_SetSortAction(SORT_Context *context, int code, const char *name,
                       const char *text);
int SORT_SetDupeAction(SORT_Context *context, int code, const char *name);
void SORT_SetCallback(SORT_Context *context, SORT_ProgressFn progress);
int SORT_SetOption(SORT_Context *context, int kind, const int *value);
int SORT_GetOption(SORT_Context *context, int kind);

int SORT_Run(SORT_Context *context);

int SORT_GetStatistic(SORT_Context *context, int kind, int *value);
const char *SORT_GetErrorText(int code);
int SORT_CloseWorkFiles(SORT_Context *context);

/* Writes "TWKSort Version: 6.2.6" into buffer (at least 32 bytes) and returns
 * its length. The context is not used and may be null. */
int SORT_GetVersion(SORT_Context *context, char *buffer);

#endif
