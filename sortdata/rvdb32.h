// Sort-data lookup library: the exported interface.
//
// One handle holds every sub-database. Lookups answer 0 (found, result in out),
// 1 (not found, out empty) or -1 (error, text through RVDB_Error). Output buffers
// belong to the caller: lookup results stay under 100 characters, the error text
// under 1024, version texts under 512.
#ifndef RVDB32_H
#define RVDB32_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RVDB_API __attribute__((visibility("default")))
#else
#define RVDB_API
#endif

typedef struct RVDB_Handle RVDB_Handle;

// dbtype bits
enum {
    RVDB_MSDB = 1,
    RVDB_WSDB = 2,
    RVDB_DSAMSDB = 4,
    RVDB_DSAWSDB = 8,
    RVDB_FLDB = 16,
    RVDB_DSAFLDB = 32,
    RVDB_NONE64 = 64,
    RVDB_ZEPDB = 256,
    RVDB_DHLDB = 512
};

RVDB_API RVDB_Handle* RVDB_Allocate(void);
RVDB_API void RVDB_Release(RVDB_Handle** handle);
RVDB_API int RVDB_Load(RVDB_Handle* handle, unsigned int flags, const char* dataDir, int zonalRequired);
RVDB_API void RVDB_Unload(RVDB_Handle* handle);
RVDB_API int RVDB_Lookup(RVDB_Handle* handle, int dbtype, int code, const char* arg1, const char* arg2,
                         char* out);
RVDB_API char* RVDB_Error(RVDB_Handle* handle, char* out);
RVDB_API char* RVDB_PSGetVersion(char* out);
RVDB_API char* RVDB_GetVersion(int dbtype, char* out);
RVDB_API char* RVDB_GetDBVersionString(RVDB_Handle* handle, int dbtype, char* out);
RVDB_API char* RVDB_GetDBVersion(RVDB_Handle* handle, int dbtype, char* out);
RVDB_API char* RVDB_GetDBBuildVersion(RVDB_Handle* handle, int dbtype, char* out);
RVDB_API char* RVDB_GetDBBuildDate(RVDB_Handle* handle, int dbtype, char* out);

#ifdef __cplusplus
}
#endif

#endif
