// Reading delimited text records by number in random order, as a run's
// write step re-reads its input, through libTWKDAT32's exported functions.
//
//   dtfrandom [directory] [records...]      (default: 100000 1000000)
//
// For each size: makes a file of 10 fields a record, opens it for random
// access and moves to the first record (building the record-offset index,
// timed apart), then
// moves to every record once in shuffled order and reads its first value.
// Prints the time per record (wall, user and system) and the peak memory.
#include "dataaccess/twkdat32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Cpu {
    double user, sys;
};

Cpu cpuNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6, u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6};
}

void makeFile(const std::string &path, long records) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    fputs("Id,Name,Street,Town,County,Post,A,B,C,D\r\n", f);
    for (long r = 0; r < records; ++r)
        fprintf(f, "%08ld,Name %ld,%ld Station Road,Leeds,West Yorks,LS%ld %ldAB,x,y,%ld,z\r\n", r, r % 9973, r % 211,
                r % 29 + 1, r % 9, r * 7 % 100000);
    fclose(f);
}

db *openRandom(const std::string &path) {
    db *h = DAT_CreateDB();
    if (!h || !DAT_SetDBType(h, "DTF") || !DAT_SetProperty(h, "Pathname", path.c_str(), 0) ||
        !DAT_SetProperty(h, "HasNameHeader", "1", 0) || !DAT_OpenDatabase(h) ||
        !DAT_SetProperty(h, "Tablename", "*", 0) || !DAT_SetProperty(h, "Mode", "RR", 0) || !DAT_OpenTable(h)) {
        fprintf(stderr, "cannot open %s: %s\n", path.c_str(), h ? DAT_GetStatusMessage(h) : "no memory");
        exit(1);
    }
    return h;
}

void run(const std::string &dir, long records) {
    std::string path = dir + "/dtfrandom.csv";
    makeFile(path, records);
    auto t0 = Clock::now();
    db *h = openRandom(path);
    if (!DAT_MoveToRecord(h, 1)) {
        fprintf(stderr, "first move failed: %s\n", DAT_GetStatusMessage(h));
        exit(1);
    }
    double build = since(t0);

    std::vector<long> order((size_t)records);
    std::iota(order.begin(), order.end(), 1L);
    std::shuffle(order.begin(), order.end(), std::mt19937(2024));
    size_t check = 0;
    Cpu c0 = cpuNow();
    t0 = Clock::now();
    for (long k : order) {
        if (!DAT_MoveToRecord(h, k)) {
            fprintf(stderr, "move to %ld failed: %s\n", k, DAT_GetStatusMessage(h));
            exit(1);
        }
        const char *p = nullptr;
        DAT_GetStringField(h, 1, nullptr, &p, -1);
        check += p ? (unsigned char)p[7] : 0;
    }
    double wall = since(t0);
    Cpu c1 = cpuNow();
    DAT_CloseTable(h);
    DAT_CloseDatabase(h);
    DAT_DeleteDB(h);
    unlink(path.c_str());
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    printf("%9ld records: index %6.3f s; random read %6.2f us/record (user %5.2f, system %5.2f); peak %ld MB"
           " (check %zu)\n",
           records, build, wall * 1e6 / records, (c1.user - c0.user) * 1e6 / records,
           (c1.sys - c0.sys) * 1e6 / records, u.ru_maxrss / 1024, check);
}

} // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    DAT_Initialise();
    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(atol(argv[i]));
    if (sizes.empty())
        sizes = {100000, 1000000};
    for (long n : sizes)
        run(dir, n);
    return 0;
}
