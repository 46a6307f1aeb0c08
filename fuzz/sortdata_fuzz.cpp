// One libFuzzer input is one sort-data file in place of its example: the
// first byte picks the file among the example data folder's files (in name
// order), the rest is its contents. The sub-database that reads it is loaded
// from the folder and asked every lookup with a few keys, some
// of them taken from the input. Whatever the bytes, a load must end with
// data or an error text; a crash, a hang or a runaway allocation is a fault.
#include "sortdata/rvdb_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string g_folder;
std::vector<std::string> g_names;  // the example files, in name order
std::vector<std::string> g_originals;

std::string readWhole(const fs::path &path)
{
    std::string text;
    FILE *in = fopen(path.c_str(), "rb");
    if (!in)
        abort();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        text.append(buf, n);
    fclose(in);
    return text;
}

// Keys for the lookups: fixed ones of each shape the sub-databases take,
// and the starts of the input's first lines.
std::vector<std::string> keysOf(const uint8_t *data, size_t size)
{
    std::vector<std::string> keys = {"",         "1",     "123",    "12311",  "12345", "99900",
                                     "AB1 2",    "AB10 2", "20000101", "0",   "DEMO",  "A"};
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    for (int line = 0; line < 4 && at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, std::min<size_t>(end == std::string::npos ? text.size() - at : end - at, 12));
        for (size_t n : {3, 5, 8})
            if (l.size() >= n)
                keys.push_back(l.substr(0, n));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return keys;
}

void lookups(RVDB_Handle *h, int type, const std::vector<std::string> &keys)
{
    char out[1024];
    {
        RVDB_GetDBVersionString(h, type, out);
        RVDB_GetDBVersion(h, type, out);
        RVDB_GetDBBuildVersion(h, type, out);
        RVDB_GetDBBuildDate(h, type, out);
        for (int code = 0; code <= 33; ++code)
            for (size_t k = 0; k < keys.size(); k += 2)
                RVDB_Lookup(h, type, code, keys[k].c_str(), keys[(k + 1) % keys.size()].c_str(), out);
        for (int code : {100, 101, 300})
            for (const std::string &k : keys)
                RVDB_Lookup(h, type, code, k.c_str(), "", out);
        RVDB_Error(h, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_folder = fuzz::makeScratch("sortfuzz");
    for (const auto &e : fs::directory_iterator(FUZZ_EXAMPLES))
        if (e.is_regular_file() && e.path().extension() != ".csv")
            g_names.push_back(e.path().filename());
    std::sort(g_names.begin(), g_names.end());
    for (const std::string &n : g_names) {
        g_originals.push_back(readWhole(fs::path(FUZZ_EXAMPLES) / n));
        fuzz::writeFile(g_folder + "/" + n, g_originals.back().data(), g_originals.back().size());
    }
    if (g_names.empty())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t pick = data[0] % g_names.size();
    const std::string path = g_folder + "/" + g_names[pick];
    fuzz::writeFile(path, data + 1, size - 1);

    RVDB_Handle *h = RVDB_Allocate();
    if (!h)
        abort();
    // Only the sub-database that reads the file: the walk sort ones alone
    // reserve tens of megabytes, which would slow every input down.
    const std::string &name = g_names[pick];
    auto starts = [&](const char *prefix) { return name.rfind(prefix, 0) == 0; };
    unsigned type = starts("twkms")     ? RVDB_MSDB
                    : starts("twkws")   ? RVDB_WSDB
                    : starts("twkfl")   ? RVDB_FLDB
                    : starts("twkdsms") ? RVDB_DSAMSDB
                    : starts("twkdsws") ? RVDB_DSAWSDB
                    : starts("twkdsa")  ? RVDB_DSAFLDB
                    : starts("dhl")     ? 0
                                        : RVDB_ZEPDB;
    char out[1024];
    if (type) {
        RVDB_Load(h, type, g_folder.c_str(), data[0] >= 128);
    } else {
        RVDB_Lookup(h, RVDB_DHLDB, 50, "20200101", nullptr, out);
        rvdb::DHLDB_Load(*h->dhldb, g_folder);
        type = RVDB_DHLDB;
    }
    lookups(h, static_cast<int>(type), keysOf(data + 1, size - 1));
    RVDB_Release(&h);

    fuzz::writeFile(path, g_originals[pick].data(), g_originals[pick].size());
    return 0;
}
