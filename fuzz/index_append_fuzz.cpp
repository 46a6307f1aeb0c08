// One libFuzzer input is the index file beside a valid keyed table
// (FUZZ_TYPE, the table file FUZZ_TABLE): its first byte picks the index
// file's ending among FUZZ_INDEXES, the rest is its bytes.  A record with a
// new key is added through the data access interface and the table closed,
// which writes the index anew.  Then, whatever the bytes:
// - a record taken (the write and the close both succeed): the table opens
//   again without a warning and holds one more record;
// - a record refused: the table and the index file are as they were (a
//   dBase table's date of last change aside).
// Anything else, like a crash, a hang or a runaway allocation, is a fault.
#include "dataaccess/twkdat32.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/keyedtable.h"
#include "fuzz/scratch.h"

namespace {

std::string g_folder; // the table and its index, written anew for each input
std::string g_table;  // the valid table's bytes
std::vector<std::string> g_endings;

bool isDbase() { return strcmp(FUZZ_TYPE, "XBS") == 0; }

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

db *openFolder(const std::string &folder)
{
    db *h = DAT_CreateDB();
    if (!h)
        abort();
    DAT_SetDBType(h, FUZZ_TYPE);
    DAT_SetProperty(h, "Pathname", folder.c_str(), 0);
    if (!DAT_OpenDatabase(h) && !(DAT_GetDBState(h) & DAT_ST_DBOPEN))
        abort();
    return h;
}

void closeFolder(db *h)
{
    DAT_CloseTable(h);
    DAT_CloseDatabase(h);
    DAT_DeleteDB(h);
}

void setText(db *h, int field, const char *text)
{
    DAT_SetStringField(h, field, nullptr, text, (int)strlen(text), 0);
}

// The table file's bytes as they matter here: a dBase header's date of
// the last change (bytes 1 to 3) is set by every writer that opens it.
std::string comparable(std::string bytes)
{
    if (isDbase() && bytes.size() >= 4)
        bytes.replace(1, 3, 3, '\0');
    return bytes;
}

[[noreturn]] void fault(const char *what, db *h)
{
    fprintf(stderr, "index_append_fuzz: %s: %s\n", what, h ? DAT_GetStatusMessage(h) : "");
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DAT_Initialise();
    g_folder = fuzz::makeScratch("idxfuzz");
    setenv("TMPDIR", g_folder.c_str(), 1);
    std::istringstream in(FUZZ_INDEXES);
    for (std::string e; in >> e;)
        g_endings.push_back(e);
    if (!fuzz::writeKeyedTable(FUZZ_TYPE, g_folder))
        abort();
    g_table = readAll(g_folder + "/" + FUZZ_TABLE);
    if (g_table.empty())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(g_folder, ec))
        std::filesystem::remove(e.path(), ec);
    const std::string tablePath = g_folder + "/" + FUZZ_TABLE;
    const std::string stem = tablePath.substr(0, tablePath.rfind('.') + 1);
    const std::string indexPath = stem + g_endings[data[0] % g_endings.size()];
    const std::string index(reinterpret_cast<const char *>(data + 1), size - 1);
    fuzz::writeFile(tablePath, g_table.data(), g_table.size());
    fuzz::writeFile(indexPath, index.data(), index.size());

    db *h = openFolder(g_folder);
    DAT_SetProperty(h, "Tablename", "T", 0);
    DAT_SetProperty(h, "Mode", "AS", 0);
    int wrote = 0, closed = 0;
    if (DAT_OpenTable(h) || (DAT_GetDBState(h) & DAT_ST_TABLEOPEN)) {
        setText(h, 1, "Z9");
        setText(h, 2, "New");
        setText(h, 3, "7");
        wrote = DAT_WriteRecord(h);
        closed = DAT_CloseTable(h);
    }
    closeFolder(h);

    if (wrote == 1 && closed == 1) {
        h = openFolder(g_folder);
        DAT_SetProperty(h, "Tablename", "T", 0);
        DAT_SetProperty(h, "Mode", "RS", 0);
        if (DAT_OpenTable(h) != 1)
            fault("the table takes the record, then opens with a warning", h);
        long records = 0;
        while (DAT_ReadRecord(h))
            ++records;
        if (records != fuzz::kKeyedTableRecords + 1)
            fault("the table does not hold one more record", h);
        closeFolder(h);
    } else {
        if (comparable(readAll(tablePath)) != comparable(g_table))
            fault("a refused record changed the table", nullptr);
        if (readAll(indexPath) != index)
            fault("a refused record changed the index file", nullptr);
    }
    return 0;
}
