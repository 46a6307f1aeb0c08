// INI text files held wholly in memory: load, look up, change, save.
// Plain functions; results are return values plus a per-file last error.
// Section names and keys compare ignoring letter case; lookups take the
// first match.
#ifndef CORE_INI_H
#define CORE_INI_H

#include <vector>

enum {
    INI_OK = 0,
    INI_ERR_NOTFOUND = 1,   // the section or key looked up does not exist
    INI_ERR_CREATE = 2,     // a section or entry was not created
    INI_ERR_TOOLONG = 3,    // name or key of 128 characters or more, or value not stored
    INI_ERR_UNREADABLE = 4  // name, key or value would not read back as written
};

enum { INI_MAX_NAME = 127, INI_MAX_FILENAME = 4095, INI_MAX_COMMENT = 127 };

struct INI_Entry {
    char key[INI_MAX_NAME + 1];
    char* value;  // heap text owned by the entry
};

struct INI_Section {
    char name[INI_MAX_NAME + 1];
    std::vector<INI_Entry*> entries;
};

struct INI_File {
    char fileName[INI_MAX_FILENAME + 1];
    int lastError;
    std::vector<INI_Section*> sections;
    char comment[INI_MAX_COMMENT + 1];
};

INI_File* INI_Create(const char* fileName);
INI_File* INI_Load(const char* fileName);
int INI_Save(INI_File* ini);
void INI_Free(INI_File* ini);

const char* INI_GetString(INI_File* ini, const char* section, const char* key);
int INI_GetInt(INI_File* ini, const char* section, const char* key);
int INI_GetBool(INI_File* ini, const char* section, const char* key);
int INI_SetString(INI_File* ini, const char* section, const char* key, const char* value);
int INI_SetInt(INI_File* ini, const char* section, const char* key, int value);
int INI_SetBool(INI_File* ini, const char* section, const char* key, int flag);

INI_Section* INI_AddSection(INI_File* ini, const char* name);
int INI_AddEntry(INI_File* ini, INI_Section* section, const char* key, const char* value);
INI_Section* INI_FindSection(INI_File* ini, const char* name);
const char* INI_GetSectionString(INI_File* ini, INI_Section* section, const char* key);
void INI_DeleteKey(INI_File* ini, const char* section, const char* key);
void INI_DeleteSection(INI_File* ini, const char* name);
int INI_SetComment(INI_File* ini, const char* text);
void INI_Dump(INI_File* ini);

// The per-user application data directory: $XDG_CONFIG_HOME, else
// $HOME/.config. Results are malloc'd (release with free); null when
// neither variable is set.
char* AppDataPath(const char* folder);
char* AppDataFilePath(const char* folder, const char* file);
INI_File* INI_CreateInAppData(const char* folder, const char* file);
INI_File* INI_LoadFromAppData(const char* folder, const char* file);

#endif
