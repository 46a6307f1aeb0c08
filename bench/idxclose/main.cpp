// The close of an indexed table after one record is added, through
// libTWKDAT32's exported functions:
//
//   idxclose make   XBS|PDX <folder> <records>   writes table "Bench"
//   idxclose append XBS|PDX <folder>             adds one record and closes
//
// The table has the ten fields of the other benchmarks (bench/benchrecords.h),
// 18 characters each; field 1 is its key, and fields 2, 3 and 10 are indexed
// as well: a dBase table gets a production index of four tags, a Paradox
// table its primary index (the other indexes of a field are not written for
// Paradox).  `make` writes the records with their keys out of order.  Each
// step prints its times; the script `run` beside this file measures the
// append step's peak memory.
#include "bench/benchrecords.h"
#include "dataaccess/twkdat32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::die;
using bench::kFields;
using bench::seconds;

db *openTable(const std::string &kind, const std::string &folder, const char *mode) {
    db *h = DAT_CreateDB();
    if (!h || !DAT_SetDBType(h, kind.c_str()))
        die(h, "type");
    if (!DAT_SetProperty(h, "Pathname", folder.c_str(), 0) || !DAT_OpenDatabase(h))
        die(h, "open folder");
    if (!DAT_SetProperty(h, "Tablename", "Bench", 0) || !DAT_SetProperty(h, "Mode", mode, 0))
        die(h, "table");
    return h;
}

void defineFields(db *h) {
    for (int i = 1; i <= kFields; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%d", i);
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = 18;
        d.flags = i == 1 ? 0x0C80 : (i == 2 || i == 3 || i == 10) ? 0x0800 : 0;
        if (!DAT_CreateField(h, 0, name) || !DAT_DefineField(h, 0, name, &d))
            die(h, "field");
    }
}

int make(const std::string &kind, const std::string &folder, long records) {
    auto t0 = Clock::now();
    db *h = openTable(kind, folder, "WS");
    defineFields(h);
    if (!DAT_OpenTable(h))
        die(h, "open table");
    std::vector<std::string> values;
    for (long r = 0; r < records; ++r)
        if (!bench::writeRecord(h, (r * 7919L) % records, values)) // every key once, out of order
            die(h, "write");
    auto t1 = Clock::now();
    if (!DAT_CloseTable(h))
        die(h, "close");
    auto t2 = Clock::now();
    bench::closeDb(h);
    printf("%s make %ld records: write %.3f s, close %.3f s\n", kind.c_str(), records, seconds(t0, t1),
           seconds(t1, t2));
    return 0;
}

int append(const std::string &kind, const std::string &folder) {
    auto t0 = Clock::now();
    db *h = openTable(kind, folder, "AS");
    if (!DAT_OpenTable(h))
        die(h, "open table");
    auto t1 = Clock::now();
    std::vector<std::string> values;
    if (!bench::writeRecord(h, 99999999L, values))
        die(h, "write");
    auto t2 = Clock::now();
    if (!DAT_CloseTable(h))
        die(h, "close");
    auto t3 = Clock::now();
    bench::closeDb(h);
    printf("%s append one record: open %.3f s, write %.3f s, close %.3f s, all %.3f s\n", kind.c_str(),
           seconds(t0, t1), seconds(t1, t2), seconds(t2, t3), seconds(t0, t3));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || (strcmp(argv[1], "make") == 0 && argc < 5)) {
        fprintf(stderr, "usage: idxclose make XBS|PDX <folder> <records> | idxclose append XBS|PDX <folder>\n");
        return 2;
    }
    DAT_Initialise();
    int rc = strcmp(argv[1], "make") == 0 ? make(argv[2], argv[3], atol(argv[4])) : append(argv[2], argv[3]);
    DAT_Terminate();
    return rc;
}
