// Writing and reading the same records through libTWKDAT32's exported
// functions, for each database named on the command line:
//
//   adobench records DTF:<file>  ODB:<ODBC connection text>  ...
//
// Each table has a key and nine text fields (about 11 characters each, as
// in dtfbench).  The ODBC set-up (data sources, a private PostgreSQL
// server) is made by the script `run` beside this file.
#include "bench/benchrecords.h"
#include "dataaccess/twkdat32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::closeDb;
using bench::die;
using bench::kFields;
using bench::seconds;

// Sets the type first, then the location under the property that suits the kind, and only then
// opens the database. Any step that returns zero ends the program through die, so callers always
// get an open handle, which they release with closeDb.
db *openDb(const std::string &kind, const std::string &where) {
    db *h = DAT_CreateDB();
    if (!h || !DAT_SetDBType(h, kind.c_str()))
        die(h, "type");
    if (kind == "DTF") {
        if (!DAT_SetProperty(h, "Pathname", where.c_str(), 0) || !DAT_SetProperty(h, "HasNameHeader", "1", 0))
            die(h, "path");
    } else if (!DAT_SetProperty(h, "ODBCConnect", where.c_str(), 0)) {
        die(h, "connection");
    }
    if (!DAT_OpenDatabase(h))
        die(h, "open");
    return h;
}

// The time covers opening, defining the fields, writing and closing, not the record writes alone.
double writeAll(const std::string &kind, const std::string &where, long records) {
    auto t0 = Clock::now();
    db *h = openDb(kind, where);
    if (!DAT_SetProperty(h, "Tablename", kind == "DTF" ? "*" : "Bench", 0) || !DAT_SetProperty(h, "Mode", "WS", 0) ||
        !DAT_OpenTable(h))
        die(h, "open table");
    // Counting from 1 names the fields F1 to F10, matching the numbers writeRecord uses when it
    // sets them. F1 therefore receives the unique eight-digit text.
    for (int i = 1; i <= kFields; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%d", i);
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = 80;
        d.flags = i == 1 ? 0x0C00 : 0; // the key
        if (!DAT_CreateField(h, 0, name) || !DAT_DefineField(h, 0, name, &d))
            die(h, "field");
    }
    // Kept outside the loop so that the strings are reused from record to record and stay alive
    // until each write is done.
    std::vector<std::string> values;
    for (long r = 0; r < records; ++r)
        if (!bench::writeRecord(h, r, values))
            die(h, "write");
    closeDb(h);
    return seconds(t0, Clock::now());
}

double readAll(const std::string &kind, const std::string &where, long records) {
    auto t0 = Clock::now();
    db *h = openDb(kind, where);
    if (!DAT_SetProperty(h, "Tablename", kind == "DTF" ? "*" : "Bench", 0) || !DAT_SetProperty(h, "Mode", "RS", 0) ||
        !DAT_OpenTable(h))
        die(h, "open table");
    size_t check = 0;
    long n = bench::readEveryValue(h, check);
    // The read loop stops at any zero result, so the status has to be checked before the handle is
    // closed: anything but 13 is treated as a failed read.
    if (DAT_GetStatus(h) != 13)
        die(h, "read");
    closeDb(h);
    // A wrong count is only reported; the time is still returned and printed.
    if (n != records)
        fprintf(stderr, "read %ld records, expected %ld (check %zu)\n", n, records, check);
    return seconds(t0, Clock::now());
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: adobench records DTF:<file> | ODB:<connection> ...\n");
        return 2;
    }
    long records = atol(argv[1]);
    DAT_Initialise();
    printf("%ld records of %d fields\n", records, kFields);
    for (int a = 2; a < argc; ++a) {
        std::string arg = argv[a];
        size_t colon = arg.find(':');
        if (colon == std::string::npos)
            continue;
        // Splits at the first colon only, so later colons stay in the file name or connection
        // text.
        std::string kind = arg.substr(0, colon), where = arg.substr(colon + 1);
        // Writing comes first because the read expects to find exactly these records.
        double w = writeAll(kind, where, records);
        double r = readAll(kind, where, records);
        // The label stops at the first semicolon: "DSN=bench;UID=me" shows as "DSN=bench". Without
        // a semicolon the whole text is used.
        std::string label = kind == "DTF" ? "delimited text" : where.substr(0, where.find(';'));
        printf("%-24s write %8.3f s %9.0f rec/s   read %8.3f s %9.0f rec/s\n", label.c_str(), w, records / w, r,
               records / r);
    }
    DAT_Terminate();
    return 0;
}
