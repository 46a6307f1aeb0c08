// The process's private memory, for the benchmarks that print it.
#ifndef BENCH_PRIVATEMEMORY_H
#define BENCH_PRIVATEMEMORY_H

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// The process's anonymous (private) resident memory in bytes: its heap and
// stacks, not the page cache of a file it maps.
inline unsigned long long PrivateBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "RssAnon:") == 0)
            return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;
    return 0;
}

} // namespace bench

#endif
