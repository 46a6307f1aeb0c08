/* Sort service engine: one Lua 4.0 interpreter hosting one sort plug-in.
 *
 * Plain functions over one PSDEF per engine. Every operation returns 0 (or a
 * count) for success and a negative code with the engine's error text set for
 * failure; nothing throws. The host reaches them through PS_OperationTable.
 *
 * Texts are 8-bit and NUL-terminated; every buffer belongs to the caller. */
#ifndef TWK_ENGINE_PSENGINE_H
#define TWK_ENGINE_PSENGINE_H

#include <cstddef>
#include <cstdint>

struct lua_State;
struct TString;
typedef struct RVDB_Handle RVDB_Handle;

/* The host's progress function: user value, always 0, a count (or 0) and a
 * text. A result of -1 asks the plug-in to stop. */
typedef int (*PS_ProgressCallback)(void *user, int zero, long number, const char *text);

enum {
    PS_ERROR_SIZE = 256,     /* error text, at most 255 characters */
    PS_PATH_SIZE = 512,      /* plug-in path, at most 511 characters */
    PS_TEXT_SIZE = 512,      /* version, cost, data-directory and parameter-check buffers */
    PS_NAME_SIZE = 65,       /* names and values, at most 64 characters */
    PS_OUTPUT_SLACK = 10     /* output buffers hold the declared length plus this */
};

/* Where one input slot's values are copied: a record's slots are emptied
 * once it is sent, but their buffers are kept for the next record, so that
 * handing a value over costs no allocation. */
struct PSInputBuffer {
    char *text;
    size_t capacity;
    size_t length; /* of the value it holds, so that the send need not measure it */
};

/* One engine instance. Allocated zeroed by PS_Create; only the engine's
 * operations read or write it. */
struct PSDEF {
    lua_State *interpreter;
    char error[PS_ERROR_SIZE];
    char path[PS_PATH_SIZE];
    char **inputs;              /* input_count slots: the value set for this record or null */
    int32_t input_count;
    PSInputBuffer *input_buffers; /* input_count buffers the slots' values are copied into */
    char **outputs;             /* output_count buffers */
    int32_t output_count;
    PS_ProgressCallback callback;
    void *user;
    int32_t *output_sizes;      /* size in bytes of each output buffer */
    int32_t *output_lengths;    /* length of the text each output buffer holds */
    char *report;               /* the last report template, owned */
    /* The names cleared or called for every record (ps_error,
     * ps_add_record, ps_get_record), interned once. */
    TString *record_names[3];
};

/* One parameter as the host sees it. */
struct PSPARAM {
    char name[128];
    char table[128];
    char def[65];
    char range[512];
    char description[512];
    int32_t flags;
    int32_t length;
};

/* One parameter table. layout: 0 "grid", 1 "layout", -1 anything else. */
struct PSPARAMTABLE {
    char name[128];
    int32_t layout;
    int32_t flags;
    int32_t count;
};

/* One input or output field. */
struct PSfld {
    char name[65];
    int32_t length;
    int32_t flags;
};

/* One costing of PS_GetCostingByUdx. */
struct PSCOSTING {
    int32_t first;
    int32_t second;
    char name[65];
    char text[128];
};

/* Result codes. */
enum {
    PS_OK = 0,
    PS_ERR_LOAD = -1,         /* PS_Load, PS_Init, PS_Pdf, PS_Tool, PS_GetFileVersion */
    PS_ERR_PARAM = -2,        /* parameter, status, cost and weight operations */
    PS_ERR_QUERY = -3,        /* input, output, report, PDF, tool, run information */
    PS_ERR_FIELD = -4,        /* input field out of bounds or no memory for it */
    PS_ERR_ADDRECORD = -5,
    PS_ERR_OUTFIELD = -6,
    PS_ERR_GETRECORD = -7,
    PS_ERR_SORT = -8,
    PS_ERR_NOMORE = -9,
    PS_ERR_TERM = -10,
    PS_ERR_RANGE = -14,
    PS_ERR_EXPORT = -15,
    PS_ERR_CANCELLED = -17
};

/* Life cycle. */
PSDEF *PS_Create(void);
int PS_Load(PSDEF *ps, const char *path);
int PS_Init(PSDEF *ps);
int PS_InitDataDir(PSDEF *ps, const char *dir);
void PS_SetDataDir(PSDEF *ps, const char *dir);
void PS_GetDataDir(PSDEF *ps, char *buffer);             /* PS_TEXT_SIZE bytes */
void PS_GetEngineVersion(char *buffer);                  /* PS_TEXT_SIZE bytes */
void PS_GetSortVersion(char *buffer);                    /* PS_TEXT_SIZE bytes */
int PS_Term(PSDEF *ps);
int PS_Destroy(PSDEF *ps);
const char *PS_GetError(PSDEF *ps);

/* Versions and names (PS_TEXT_SIZE buffers). */
void PS_GetCostVersion(PSDEF *ps, char *buffer);
void PS_GetCostDate(PSDEF *ps, char *buffer);
int PS_GetFileVersion(PSDEF *ps, int i, char *buffer);
int PS_GetNumFileVersions(PSDEF *ps);
int PS_GetName(PSDEF *ps, char *buffer);
int PS_GetNameVersion(PSDEF *ps, char *buffer);

/* Parameters. Ids are the name when given, else the 0-based index. */
int PS_GetNumParamTables(PSDEF *ps);
int PS_GetParamTable(PSDEF *ps, PSPARAMTABLE *table, int index, const char *name);
int PS_GetNumParameters(PSDEF *ps);
int PS_GetParameter(PSDEF *ps, PSPARAM *param, int index, const char *name);
int PS_GetParamValue(PSDEF *ps, char *buffer, int index, const char *name); /* PS_NAME_SIZE */
int PS_SetParamValue(PSDEF *ps, const char *value, int index, const char *name);
int PS_HasParameter(PSDEF *ps, const char *name);
int PS_IsParameterInRange(PSDEF *ps, const char *value, int index, const char *name);

/* Inputs, outputs and the named lists (names in PS_NAME_SIZE buffers). */
int PS_GetNumInputs(PSDEF *ps);
int PS_GetInput(PSDEF *ps, PSfld *field, int index);
int PS_GetNumOutputs(PSDEF *ps);
int PS_GetOutput(PSDEF *ps, PSfld *field, int index);
int PS_GetNumReports(PSDEF *ps);
int PS_GetReport(PSDEF *ps, char *buffer, int index);
const char *PS_Report(PSDEF *ps, const char *name, int index);

/* The record exchange. */
int PS_AddRecord(PSDEF *ps, long record, char **values, int count);
int PS_SetField(PSDEF *ps, long record, int field, const char *value);
int PS_Sort(PSDEF *ps);
int PS_GetRecord(PSDEF *ps, long *record, char **buffers, int count, int first);
int PS_GetField(PSDEF *ps, long *record, char *buffer, int capacity, int field, int first);

int PS_Pdf(PSDEF *ps, const char *name, int index, const char *file);
int PS_GetPdf(PSDEF *ps, char *buffer, int index);
int PS_GetNumPdfs(PSDEF *ps);
int PS_Tool(PSDEF *ps, const char *name, int index);
int PS_GetTool(PSDEF *ps, char *buffer, int index);
int PS_GetNumTools(PSDEF *ps);

int PS_GetNumExports(PSDEF *ps);
int PS_GetExport(PSDEF *ps, char *buffer, int index);
int PS_GetExportOptionCount(PSDEF *ps, int index);
int PS_GetExportOption(PSDEF *ps, char *buffer, int index, int option);
int PS_RunExport(PSDEF *ps, int index, int option, const char *file);

int PS_GetNumRunInfo(PSDEF *ps);
int PS_GetRunInfoName(PSDEF *ps, char *buffer, int index);
int PS_GetRunInfoValue(PSDEF *ps, char *buffer, int index);

/* Costs, status, lookups and weights. */
void PS_GetCosts(PSDEF *ps, double *first, double *second, double *third, char *text); /* PS_TEXT_SIZE */
int PS_GetStatusField(PSDEF *ps, char *buffer, int capacity);
int PS_GetStatusOk(PSDEF *ps, const char *value);
RVDB_Handle *PS_GetLookupHandle(PSDEF *ps);
void PS_SetLookupHandle(PSDEF *ps, RVDB_Handle *handle);
int PS_GetNumDisabledParameters(PSDEF *ps);
int PS_GetDisabledParameter(PSDEF *ps, int i, char *buffer);
void PS_SetUserData(PSDEF *ps, uint32_t value);
uint32_t PS_GetUserData(PSDEF *ps);
void PS_SetCallback(PSDEF *ps, void *user, PS_ProgressCallback callback);
int PS_CheckForParameterErrors(PSDEF *ps, char *buffer); /* PS_TEXT_SIZE */
int PS_GetMaxItemWeight(PSDEF *ps, const char *format, const char *product);
int PS_IsSscMappingAvailable(PSDEF *ps);

/* Offered beside the table; the host does not use them. */
int PS_InitRun(PSDEF *ps);
void PS_GetCostFileName(PSDEF *ps, char *buffer);        /* PS_TEXT_SIZE */
void PS_GetCostFileVersion(PSDEF *ps, char *buffer);     /* PS_TEXT_SIZE */
int PS_ApplyDefaults(PSDEF *ps, int force);
int PS_IsParameterEnabled(PSDEF *ps, int *enabled, int index, const char *name);
int PS_GetNumCostings(PSDEF *ps, const char *flag);
int PS_GetCostingByUdx(PSDEF *ps, int i, PSCOSTING *costing, const char *flag);
int PS_GetNumCostStrings(PSDEF *ps);
int PS_GetCostStrings(PSDEF *ps, char *buffer, int i);   /* 128 bytes */
int PS_CheckCostStringIsSet(PSDEF *ps, const char *text);
int PS_GetMaxRecordCount(PSDEF *ps);
int PS_GetCostsText(PSDEF *ps, char *first, char *second, char *third, char *fourth); /* 16 bytes each */

/* The engine that receives merge-sort progress and sort_call_back: the last
 * one that registered a callback. PS_Create clears it. */
PSDEF *PS_GetCurrentEngine(void);

/* The host's check while a plug-in's script runs: every engine calls it
 * every PS_STEPS_PER_CHECK steps of script (a function's start or a loop's
 * turn), so it may serve pending window
 * events even while a plug-in never returns. A non-zero answer ends the
 * script's current call with the error text "Stopped"; the operation then
 * fails as for any script error. One check for the whole process; none
 * (null) by default. */
typedef int (*PS_StopCheck)(void *user);
enum { PS_STEPS_PER_CHECK = 4096 };
void PS_SetStopCheck(PS_StopCheck check, void *user);

/* The host's table of entry points, in fixed order. */
struct PS_OPERATIONS {
    PSDEF *(*PS_Create)(void);
    int (*PS_Load)(PSDEF *, const char *);
    int (*PS_Init)(PSDEF *);
    int (*PS_InitDataDir)(PSDEF *, const char *);
    void (*PS_SetDataDir)(PSDEF *, const char *);
    void (*PS_GetDataDir)(PSDEF *, char *);
    void (*PS_GetEngineVersion)(char *);
    void (*PS_GetSortVersion)(char *);
    int (*PS_Term)(PSDEF *);
    int (*PS_Destroy)(PSDEF *);
    const char *(*PS_GetError)(PSDEF *);
    void (*PS_GetCostVersion)(PSDEF *, char *);
    void (*PS_GetCostDate)(PSDEF *, char *);
    int (*PS_GetFileVersion)(PSDEF *, int, char *);
    int (*PS_GetNumFileVersions)(PSDEF *);
    int (*PS_GetName)(PSDEF *, char *);
    int (*PS_GetNameVersion)(PSDEF *, char *);
    int (*PS_GetNumParamTables)(PSDEF *);
    int (*PS_GetParamTable)(PSDEF *, PSPARAMTABLE *, int, const char *);
    int (*PS_GetNumParameters)(PSDEF *);
    int (*PS_GetParameter)(PSDEF *, PSPARAM *, int, const char *);
    int (*PS_GetParamValue)(PSDEF *, char *, int, const char *);
    int (*PS_SetParamValue)(PSDEF *, const char *, int, const char *);
    int (*PS_HasParameter)(PSDEF *, const char *);
    int (*PS_IsParameterInRange)(PSDEF *, const char *, int, const char *);
    int (*PS_GetNumInputs)(PSDEF *);
    int (*PS_GetInput)(PSDEF *, PSfld *, int);
    int (*PS_GetNumOutputs)(PSDEF *);
    int (*PS_GetOutput)(PSDEF *, PSfld *, int);
    int (*PS_GetNumReports)(PSDEF *);
    int (*PS_GetReport)(PSDEF *, char *, int);
    const char *(*PS_Report)(PSDEF *, const char *, int);
    int (*PS_AddRecord)(PSDEF *, long, char **, int);
    int (*PS_SetField)(PSDEF *, long, int, const char *);
    int (*PS_Sort)(PSDEF *);
    int (*PS_GetRecord)(PSDEF *, long *, char **, int, int);
    int (*PS_GetField)(PSDEF *, long *, char *, int, int, int);
    int (*PS_Pdf)(PSDEF *, const char *, int, const char *);
    int (*PS_GetPdf)(PSDEF *, char *, int);
    int (*PS_GetNumPdfs)(PSDEF *);
    int (*PS_Tool)(PSDEF *, const char *, int);
    int (*PS_GetTool)(PSDEF *, char *, int);
    int (*PS_GetNumTools)(PSDEF *);
    int (*PS_GetNumExports)(PSDEF *);
    int (*PS_GetExport)(PSDEF *, char *, int);
    int (*PS_GetExportOptionCount)(PSDEF *, int);
    int (*PS_GetExportOption)(PSDEF *, char *, int, int);
    int (*PS_RunExport)(PSDEF *, int, int, const char *);
    int (*PS_GetNumRunInfo)(PSDEF *);
    int (*PS_GetRunInfoName)(PSDEF *, char *, int);
    int (*PS_GetRunInfoValue)(PSDEF *, char *, int);
    void (*PS_GetCosts)(PSDEF *, double *, double *, double *, char *);
    int (*PS_GetStatusField)(PSDEF *, char *, int);
    int (*PS_GetStatusOk)(PSDEF *, const char *);
    RVDB_Handle *(*PS_GetLookupHandle)(PSDEF *);
    void (*PS_SetLookupHandle)(PSDEF *, RVDB_Handle *);
    int (*PS_GetNumDisabledParameters)(PSDEF *);
    int (*PS_GetDisabledParameter)(PSDEF *, int, char *);
    void (*PS_SetUserData)(PSDEF *, uint32_t);
    uint32_t (*PS_GetUserData)(PSDEF *);
    void (*PS_SetCallback)(PSDEF *, void *, PS_ProgressCallback);
    int (*PS_CheckForParameterErrors)(PSDEF *, char *);
    int (*PS_GetMaxItemWeight)(PSDEF *, const char *, const char *);
    int (*PS_IsSscMappingAvailable)(PSDEF *);
};

extern const PS_OPERATIONS PS_OperationTable;

#endif
