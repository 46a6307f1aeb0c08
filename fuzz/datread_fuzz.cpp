// One libFuzzer input is one table file of one kind (FUZZ_TYPE), written as
// FUZZ_FILE into a private folder and read through the data access
// interface as a program reads it: open the database (the folder or the
// file), then every listed table in sequence and, for the kinds that keep
// a record index, by record number. Whatever the bytes, each call must
// return with a status; a crash, a hang or a runaway allocation is a fault.
//
// With FUZZ_MEMOS (the endings a table's memo file may have, such as
// "dbt fpt"), one input is a table and its memo file: its first byte picks
// the memo file's ending, the next four (low byte first) the table's
// length, the table's bytes follow and the rest is the memo file.
#include "dataaccess/twkdat32.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "fuzz/scratch.h"

namespace {

// Bounds on one input's work, so that a table of many records is not
// taken for a hang.
constexpr int kMaxTables = 4;
constexpr int kMaxRecords = 2000;

std::string g_folder;

#ifdef FUZZ_MEMOS
std::vector<std::string> memoEndings()
{
    std::istringstream in(FUZZ_MEMOS);
    std::vector<std::string> out;
    for (std::string e; in >> e;)
        out.push_back(e);
    return out;
}
#endif

bool isFixedLayout() { return strcmp(FUZZ_TYPE, "FRF") == 0 || strcmp(FUZZ_TYPE, "LSQ") == 0; }

// Fixed-layout files have no description of their own: the reader gets
// one as a program would, three fields over a 60-byte record.
void defineFixedFields(db *h)
{
    DAT_SetProperty(h, "RecordSize", "60", 0);
    const struct {
        const char *name;
        int start, length;
    } fields[] = {{"A", 1, 10}, {"B", 11, 20}, {"C", 31, 30}};
    for (const auto &f : fields) {
        DAT_CreateField(h, 0, f.name);
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.start = f.start;
        d.length = f.length;
        DAT_DefineField(h, 0, f.name, &d);
    }
}

void readValues(db *h)
{
    int n = DAT_GetTableFieldCount(h);
    for (int i = 1; i <= n; ++i) {
        const char *text = nullptr;
        if (DAT_GetStringField(h, i, nullptr, &text, -1) && text)
            (void)strlen(text);
    }
    (void)DAT_GetRecordCRC32(h);
}

void readTable(db *h, const char *name, const char *mode)
{
    if (DAT_SetProperty(h, "Tablename", name, 0) != 1)
        return;
    if (isFixedLayout())
        defineFixedFields(h);
    if (DAT_SetProperty(h, "Mode", mode, 0) != 1)
        return;
    int opened = DAT_OpenTable(h);
    if (!opened && !(DAT_GetDBState(h) & DAT_ST_TABLEOPEN))
        return;
    for (int i = 1; i <= DAT_GetTableFieldCount(h); ++i) {
        flddesc d{};
        DAT_GetFieldInfo(h, i, nullptr, &d);
    }
    if (mode[1] == 'R') {
        // Some records in order first: a delimited file learns its records
        // as they are read, and the moves after take it from there.
        for (int r = 0; r < 3 && DAT_ReadRecord(h); ++r)
            readValues(h);
        DAT_GetRecordCount(h, 0);
        int32_t count = 0;
        DAT_ObtainTrueRecordCount(h, &count);
        const long moves[] = {DAT_MOVE_LAST, DAT_MOVE_FIRST, 2, DAT_MOVE_NEXT, DAT_MOVE_PREV};
        for (long to : moves)
            if (DAT_MoveToRecord(h, to))
                readValues(h);
    } else {
        for (int r = 0; r < kMaxRecords; ++r) {
            int got = DAT_ReadRecord(h);
            if (!got && (DAT_IsEOF(h) || !(DAT_GetDBState(h) & DAT_ST_CURRENT)))
                break;
            readValues(h);
        }
    }
    DAT_CloseTable(h);
}

void readDatabase(const std::string &path, const char *mode)
{
    db *h = DAT_CreateDB();
    if (!h)
        return;
    DAT_SetDBType(h, FUZZ_TYPE);
    DAT_SetProperty(h, "Pathname", path.c_str(), 0);
    if (strcmp(FUZZ_TYPE, "DTF") == 0)
        DAT_SetProperty(h, "HasNameHeader", "1", 0);
    if (DAT_OpenDatabase(h) || (DAT_GetDBState(h) & DAT_ST_DBOPEN)) {
        int tables = DAT_GetTableCount(h);
        if (tables > kMaxTables)
            tables = kMaxTables;
        if (isFixedLayout() || tables == 0) {
            readTable(h, "*", mode);
        } else {
            for (int t = 1; t <= tables; ++t) {
                char name[256];
                if (DAT_GetTableName(h, t, name, sizeof name))
                    readTable(h, name, mode);
            }
        }
        DAT_CloseDatabase(h);
    }
    DAT_DeleteDB(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DAT_Initialise();
    DAT_InitialiseExtra();
    g_folder = fuzz::makeScratch("datfuzz");
    // Work indexes go beside the input, not among other programs' files.
    setenv("TMPDIR", g_folder.c_str(), 1);
    return 0;
}

// libmdb loses a copy of a property's name whenever a damaged catalog
// names a property twice (its table keeps the first copy, and the second
// is unreachable once the library returns): a leak of the library that no
// caller can free, which would stop the Access harness within minutes.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:mdb_kkd_to_props\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string file = g_folder + "/" + FUZZ_FILE;
#ifdef FUZZ_MEMOS
    static const std::vector<std::string> endings = memoEndings();
    const std::string stem = file.substr(0, file.rfind('.') + 1);
    for (const std::string &e : endings)
        unlink((stem + e).c_str());
    if (size < 5)
        return 0;
    size_t tableSize = (size_t)data[1] | (size_t)data[2] << 8 | (size_t)data[3] << 16 | (size_t)data[4] << 24;
    tableSize = std::min(tableSize, size - 5);
    fuzz::writeFile(file, data + 5, tableSize);
    fuzz::writeFile(stem + endings[data[0] % endings.size()], data + 5 + tableSize, size - 5 - tableSize);
#else
    fuzz::writeFile(file, data, size);
#endif
    const std::string path = FUZZ_FOLDER ? g_folder : file;
    readDatabase(path, "RS");
    readDatabase(path, "RR");
    return 0;
}
