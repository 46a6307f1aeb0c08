// The records the benchmark programs write and read: 10 fields, about 11
// characters each, field 0 a unique eight-digit key.
#ifndef BENCH_BENCHRECORDS_H
#define BENCH_BENCHRECORDS_H

#include <cstdio>
#include <string>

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

} // namespace bench

#endif
