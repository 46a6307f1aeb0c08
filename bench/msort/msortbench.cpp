// Benchmark of the merge sort.
//
//   msortbench gen FILE LINES         write LINES lines of 200 bytes
//   msortbench sort IN OUT DIR NODES  sort IN into OUT on the first 135
//                                     bytes, 5 work files in DIR
//
// The lines hold printable bytes only (never a tab, which run.sh gives GNU
// sort as its field separator); every 50th line repeats an earlier line's
// key with another tail so that stability shows.
#include "engine/sort.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const int kLine = 200;
const int kKey = 135;

int Generate(const char *path, long lines)
{
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        perror(path);
        return 1;
    }
    std::mt19937_64 rng(1214);
    std::vector<std::string> keys;
    std::string line(kLine, ' ');
    for (long i = 0; i < lines; ++i) {
        for (int j = 0; j < kLine; ++j)
            line[static_cast<size_t>(j)] = static_cast<char>(0x21 + rng() % 94);
        if (i % 50 == 49 && !keys.empty())
            line.replace(0, kKey, keys[rng() % keys.size()]);
        else if (keys.size() < 1000 && i % 7 == 0)
            keys.push_back(line.substr(0, kKey));
        fwrite(line.data(), 1, line.size(), f);
        fputc('\n', f);
    }
    return fclose(f) == 0 ? 0 : 1;
}

int Sort(const char *in, const char *out, const char *dir, int nodes)
{
    auto start = std::chrono::steady_clock::now();
    SORT_Context *c = SORT_Create();
    SORT_Init(c, 0);
    int rc = SORT_AddInput(c, in, SORT_TEXT, 0, 0);
    if (rc == 0)
        rc = SORT_AddKey(c, 'C', 'A', 0, kKey, nullptr, 0);
    if (rc == 0)
        rc = SORT_SetOutput(c, out, SORT_TEXT, 0, 0, 0, 0);
    if (rc == 0)
        rc = SORT_SetWorkFiles(c, 5, dir, nodes);
    if (rc == 0)
        rc = SORT_Run(c);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
        fprintf(stderr, "sort failed: %s\n", SORT_GetErrorText(rc));
    } else {
        int read = 0, memory = 0, space = 0;
        SORT_GetStatistic(c, SORT_STAT_READ, &read);
        SORT_GetStatistic(c, SORT_STAT_MEMORY, &memory);
        SORT_GetStatistic(c, SORT_STAT_WORKSPACE, &space);
        printf("records %d seconds %.2f memory-estimate %d peak-workspace %d\n", read, secs,
               memory, space);
    }
    SORT_CloseWorkFiles(c);
    SORT_Term(c);
    SORT_Free(c);
    return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "gen") == 0)
        return Generate(argv[2], atol(argv[3]));
    if (argc == 6 && strcmp(argv[1], "sort") == 0)
        return Sort(argv[2], argv[3], argv[4], atoi(argv[5]));
    fprintf(stderr, "usage: msortbench gen FILE LINES | sort IN OUT DIR NODES\n");
    return 2;
}
