// Delimited text throughput through libTWKDAT32's exported functions.
//
//   dtfbench [directory] [records]
//
// Makes a file of 10 fields per record (1,000,000 records, about 120 MB, by
// default) and times: reading every value in sequence, writing the same
// records, and reading every record again by number in shuffled order.
// The sequential read is also compared with `wc -l` on the same file.
#include "bench/benchrecords.h"
#include "dataaccess/twkdat32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::closeDb;
using bench::fieldText;
using bench::kFields;
using bench::seconds;

// Sets up a handle for one file and opens its table in the given mode, ending the program if the
// handle, a property or an opening fails. The caller owns the handle and releases it with closeDb.
db *openTable(const std::string &path, const char *mode) {
    db *h = DAT_CreateDB();
    if (!h || !DAT_SetDBType(h, "DTF") || !DAT_SetProperty(h, "Pathname", path.c_str(), 0) ||
        !DAT_SetProperty(h, "HasNameHeader", "1", 0) || !DAT_OpenDatabase(h) ||
        !DAT_SetProperty(h, "Tablename", "*", 0)) {
        fprintf(stderr, "cannot set up %s: %s\n", path.c_str(), h ? DAT_GetStatusMessage(h) : "no memory");
        exit(1);
    }
    // Modes beginning with W, such as "WS", need the columns described before the table is opened;
    // the names match the header line main writes into the input file.
    if (mode[0] == 'W') {
        for (int i = 1; i <= kFields; ++i) {
            char name[16];
            snprintf(name, sizeof name, "F%d", i);
            flddesc d{};
            d.type = DAT_FT_STRING;
            d.length = 80;
            DAT_CreateField(h, 0, name);
            DAT_DefineField(h, 0, name, &d);
        }
    }
    if (!DAT_SetProperty(h, "Mode", mode, 0) || !DAT_OpenTable(h)) {
        fprintf(stderr, "cannot open %s: %s\n", path.c_str(), DAT_GetStatusMessage(h));
        exit(1);
    }
    return h;
}

// Measures the whole life of the child process, so starting wc is part of the time.
double timeWc(const std::string &path) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        // Sends the line count to /dev/null, keeping it out of the benchmark's own results.
        if (null >= 0)
            dup2(null, 1);
        execlp("wc", "wc", "-l", path.c_str(), (char *)nullptr);
        // Reached only when wc cannot be started. _exit skips the stdio clean-up, so output
        // buffered before the fork is not written a second time by the child.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds(t0, Clock::now());
}

} // namespace

int main(int argc, char **argv) {
    // The directory comes from the first argument, then TMPDIR, then /tmp.
    std::string dir = argc > 1 ? argv[1] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    long records = argc > 2 ? atol(argv[2]) : 1000000;
    std::string input = dir + "/dtfbench-in.csv", output = dir + "/dtfbench-out.csv";
    DAT_Initialise();

    // The input file, written directly.
    {
        FILE *f = fopen(input.c_str(), "wb");
        if (!f) {
            perror(input.c_str());
            return 1;
        }
        for (int i = 1; i <= kFields; ++i)
            fprintf(f, "F%d%s", i, i < kFields ? "," : "\r\n");
        // Values go out without quotes, which works because fieldText never produces a comma,
        // quote or line break.
        for (long r = 0; r < records; ++r)
            for (int i = 0; i < kFields; ++i)
                fprintf(f, "%s%s", fieldText(r, i).c_str(), i + 1 < kFields ? "," : "\r\n");
        fclose(f);
    }
    long bytes = 0;
    if (FILE *f = fopen(input.c_str(), "rb")) {
        fseek(f, 0, SEEK_END);
        bytes = ftell(f);
        fclose(f);
    }
    printf("file: %ld records of %d fields, %.1f MB\n", records, kFields, bytes / 1e6);

    timeWc(input); // warm the cache
    // This second run, with the file already cached, is the one reported.
    double wc = timeWc(input);

    // 1. Every value in sequence.
    size_t checksum = 0;
    // Opening and closing the table fall inside the timed span, as they do in the two later tests.
    auto t0 = Clock::now();
    db *h = openTable(input, "RS");
    long n = bench::readEveryValue(h, checksum);
    closeDb(h);
    double seqRead = seconds(t0, Clock::now());
    if (n != records)
        fprintf(stderr, "read %ld records, expected %ld\n", n, records);

    // 2. The same records written.
    std::vector<std::string> values;
    t0 = Clock::now();
    h = openTable(output, "WS");
    for (long r = 0; r < records; ++r) {
        if (!bench::writeRecord(h, r, values)) {
            fprintf(stderr, "write failed: %s\n", DAT_GetStatusMessage(h));
            return 1;
        }
    }
    // Closed before the clock is read, so work the library leaves until closing counts as writing
    // time.
    closeDb(h);
    double write = seconds(t0, Clock::now());

    // 3. Every record by number, shuffled (index built on the first move).
    std::vector<long> order((size_t)records);
    // Record numbers start at 1: three records give 1, 2, 3 before shuffling, and each record is
    // visited exactly once.
    std::iota(order.begin(), order.end(), 1L);
    // The fixed seed repeats the same order on each run with the same standard library, which
    // keeps timings comparable.
    std::shuffle(order.begin(), order.end(), std::mt19937(2024));
    t0 = Clock::now();
    h = openTable(input, "RR");
    unsigned long crcs = 0;
    for (long k : order) {
        if (!DAT_MoveToRecord(h, k)) {
            fprintf(stderr, "move to %ld failed: %s\n", k, DAT_GetStatusMessage(h));
            return 1;
        }
        // XOR does not depend on order, so the combined value is the same however the records are
        // shuffled.
        crcs ^= DAT_GetRecordCRC32(h);
    }
    closeDb(h);
    double shuffled = seconds(t0, Clock::now());

    printf("sequential read : %8.3f s  %10.0f records/s\n", seqRead, records / seqRead);
    printf("write           : %8.3f s  %10.0f records/s\n", write, records / write);
    printf("shuffled re-read: %8.3f s  %10.0f records/s\n", shuffled, records / shuffled);
    // The ratio says how many times longer the library takes than wc: 3.0 s against 0.5 s prints
    // 6.0.
    printf("wc -l           : %8.3f s  (sequential read / wc -l = %.1f)\n", wc, seqRead / wc);
    // Printing both values gives the reads a visible result that can be compared between runs with
    // the same record count.
    printf("(check %zu %lx)\n", checksum, crcs);
    unlink(input.c_str());
    unlink(output.c_str());
    return 0;
}
