// zepsplitbench gen DIR RECORDS: writes the outputs of a run of RECORDS
//   records into DIR: job.zep (one line a record), Bjob.bag and job.prd (one
//   line per fifty records) and the output database out.txt.
// zepsplitbench split STEP PATH: runs one step (zep, bag, prd or db) and
//   prints its time in seconds and the process's peak memory in KiB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>

#include "split/zepsplit.h"

namespace {

// Keys in a plausible mix: mostly Direct, some zero-tail, a few excluded
// and a few that fit no class.
std::string key(std::mt19937& rng)
{
    int kind = static_cast<int>(rng() % 100);
    char text[16];
    if (kind < 70)
        std::snprintf(text, sizeof text, "%03u%02u", 100 + static_cast<unsigned>(rng() % 899), 1 + static_cast<unsigned>(rng() % 98));
    else if (kind < 90)
        std::snprintf(text, sizeof text, "%03u00", 100 + static_cast<unsigned>(rng() % 899));
    else if (kind < 95)
        std::snprintf(text, sizeof text, "99%c00", "967"[rng() % 3]);
    else
        std::snprintf(text, sizeof text, "AB%03u", static_cast<unsigned>(rng() % 1000));
    return text;
}

int generate(const std::string& dir, long records)
{
    std::mt19937 rng(29);
    FILE* zep = std::fopen((dir + "/job.zep").c_str(), "wb");
    FILE* bag = std::fopen((dir + "/Bjob.bag").c_str(), "wb");
    FILE* prd = std::fopen((dir + "/job.prd").c_str(), "wb");
    FILE* db = std::fopen((dir + "/out.txt").c_str(), "wb");
    if (!zep || !bag || !prd || !db) {
        std::perror("open");
        return 1;
    }
    std::fprintf(zep, "H,\"QUORRA\",20261214,%ld\r\n", records);
    std::fprintf(db, "URN,Name,Address1,Address2,Town,Postcode,Sortation,SelCode,BagNo,Seq\r\n");
    for (long i = 0; i < records; ++i) {
        std::string k = key(rng);
        bool direct = IsDirectKey(k);
        std::fprintf(zep, "%ld,\"%s\",\"LS%ld %luAB\",%s,1,LETTER,%08ld,0.%03u\r\n", i + 1, k.c_str(), i % 30,
                     static_cast<unsigned long>(i % 9), direct ? "D" : "R", i, static_cast<unsigned>(i % 997));
        std::fprintf(db, "%ld,Customer Number %ld,%ld High Street,Little Village,Market Town %ld,LS%ld %luAB,%s,%s,%ld,%ld\r\n",
                     i + 1, i, i % 300, i % 97, i % 30, static_cast<unsigned long>(i % 9), direct ? "P" : "R",
                     k.c_str(), i / 50, i);
        if (i % 50 == 0) {
            std::fprintf(bag, "B%07ld\t%s\tMAIL CENTRE %ld\t50\t1\tLETTER\t%ld\r\n", i / 50, k.c_str(), i % 70, i);
            std::fprintf(prd, "%-5s%-24s%9d%-9s%s\r\n", k.c_str(), "Mail centre", 50, "", "BAG");
        }
    }
    for (FILE* f : {zep, bag, prd, db})
        std::fclose(f);
    return 0;
}

int split(const std::string& step, const char* path)
{
    ZEPSplit s;
    auto start = std::chrono::steady_clock::now();
    int r = step == "zep"   ? s.SplitZepFile(path)
            : step == "bag" ? s.SplitBagFile(path)
            : step == "prd" ? s.SplitProductionFile(path)
                            : s.SplitOutputDatabase(path, false, ',');
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    std::printf("%s %.3f s %ld KiB result %d %s\n", step.c_str(), seconds, u.ru_maxrss, r, s.GetErrorText().c_str());
    return r == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "gen") == 0)
        return generate(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "split") == 0)
        return split(argv[2], argv[3]);
    std::fprintf(stderr, "usage: zepsplitbench gen DIR RECORDS | split zep|bag|prd|db PATH\n");
    return 2;
}
