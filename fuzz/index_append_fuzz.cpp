// One libFuzzer input is the index file beside a valid keyed table
// (FUZZ_TYPE, the table file FUZZ_TABLE): its first byte picks the index
// file's ending among FUZZ_INDEXES and the table (even: three records; odd:
// one large enough for trees of several levels), the rest is the index
// file's bytes.  A Paradox table's secondary index comes with its valid
// primary index.  A record with a new key is added through the data access
// interface and the table closed, which writes the index anew.  Then,
// whatever the bytes:
// - a record taken (the write and the close both succeed): the table opens
//   again without a warning and holds one more record, and a walk of the
//   index written, read from its bytes (indexwalk.h), finds every key of
//   the table in order, each leading to its record;
// - a record refused: the table and the index files are as they were (a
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

#include "fuzz/indexwalk.h"
#include "fuzz/keyedtable.h"
#include "fuzz/scratch.h"

namespace {

std::string g_folder; // the table and its index, written anew for each input
struct Table {
    std::string bytes, index; // the valid table's and its index file's
    long records;
};
Table g_tables[2]; // small and large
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
    const std::string tablePath = g_folder + "/" + FUZZ_TABLE;
    const long sizes[2] = {fuzz::kKeyedTableRecords, fuzz::kLargeKeyedTableRecords};
    for (int t = 0; t < 2; ++t) {
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(g_folder, ec))
            std::filesystem::remove(e.path(), ec);
        if (!fuzz::writeKeyedTable(FUZZ_TYPE, g_folder, sizes[t]))
            abort();
        g_tables[t].bytes = readAll(tablePath);
        g_tables[t].index = readAll(tablePath.substr(0, tablePath.rfind('.') + 1) + g_endings[0]);
        g_tables[t].records = sizes[t];
        if (g_tables[t].bytes.empty() || g_tables[t].index.empty())
            abort();
    }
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
    const size_t ending = data[0] % g_endings.size();
    const Table &table = g_tables[data[0] / g_endings.size() % 2];
    const std::string indexPath = stem + g_endings[ending];
    const std::string index(reinterpret_cast<const char *>(data + 1), size - 1);
    fuzz::writeFile(tablePath, table.bytes.data(), table.bytes.size());
    fuzz::writeFile(indexPath, index.data(), index.size());
    // A secondary index beside the table's valid primary index.
    const std::string primaryPath = stem + g_endings[0];
    const bool paired = !isDbase() && ending != 0;
    if (paired)
        fuzz::writeFile(primaryPath, table.index.data(), table.index.size());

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
        if (records != table.records + 1)
            fault("the table does not hold one more record", h);
        closeFolder(h);
        const std::string written = readAll(primaryPath), tableNow = readAll(tablePath);
        std::string wrong =
            isDbase() ? fuzz::MdxAgainstTable(tableNow, written) : fuzz::PxAgainstTable(tableNow, written);
        if (!wrong.empty()) {
            fprintf(stderr, "index_append_fuzz: the index written does not agree with the table: %s\n",
                    wrong.c_str());
            abort();
        }
    } else {
        if (comparable(readAll(tablePath)) != comparable(table.bytes))
            fault("a refused record changed the table", nullptr);
        if (readAll(indexPath) != index)
            fault("a refused record changed the index file", nullptr);
        if (paired && readAll(primaryPath) != table.index)
            fault("a refused record changed the primary index", nullptr);
    }
    return 0;
}
