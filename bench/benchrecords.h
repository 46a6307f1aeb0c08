// The records the benchmark programs write and read: 10 fields, about 11
// characters each, field 0 a unique eight-digit key; and the timing, writing
// and reading steps they share through libTWKDAT32's exported functions.
#ifndef BENCH_BENCHRECORDS_H
#define BENCH_BENCHRECORDS_H

#include "dataaccess/twkdat32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

const int kFields = 10;

// Field i of record r: deterministic.
inline std::string fieldText(long r, int i) {
    char buf[32];
    static const char *const words[] = {"Ann", "Bob", "Leeds", "York", "Station Road", "Flat 2", "GB", "Mill Lane"};
    switch (i) {
    case 0:
        snprintf(buf, sizeof buf, "%08ld", r);
        break;
    case 9:
        snprintf(buf, sizeof buf, "LS%ld %ldAB", r % 29 + 1, r % 9);
        break;
    default:
        snprintf(buf, sizeof buf, "%s %ld", words[(r * 7 + i) % 8], (r * 31 + i * 17) % 100000);
    }
    return buf;
}

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Sets record r's fields on h's open table and writes it; values holds the
// texts until the write.  False when the write fails.
inline bool writeRecord(db *h, long r, std::vector<std::string> &values) {
    values.resize(kFields);
    for (int i = 0; i < kFields; ++i) {
        values[(size_t)i] = fieldText(r, i);
        DAT_SetStringField(h, i + 1, nullptr, values[(size_t)i].data(), (int)values[(size_t)i].size(), 0);
    }
    return DAT_WriteRecord(h) != 0;
}

// Reads the rest of h's open table, fetching every value; returns how many
// records were read and adds each value's first byte to check, so that the
// work cannot be skipped.
inline long readEveryValue(db *h, size_t &check) {
    long n = 0;
    while (DAT_ReadRecord(h)) {
        for (int i = 1; i <= kFields; ++i) {
            const char *p = nullptr;
            DAT_GetStringField(h, i, nullptr, &p, -1);
            check += p ? (unsigned char)p[0] : 0;
        }
        ++n;
    }
    return n;
}

// Ends the program with what failed and the handle's status text.
[[noreturn]] inline void die(db *h, const char *what) {
    fprintf(stderr, "%s: %s\n", what, h ? DAT_GetStatusMessage(h) : "no memory");
    exit(1);
}

inline void closeDb(db *h) {
    DAT_CloseTable(h);
    DAT_CloseDatabase(h);
    DAT_DeleteDB(h);
}

} // namespace bench

#endif
