// Synthetic customer address records for the demo sort: name, street, town
// and postcode, comma-delimited with a header record. Deterministic for a
// given count; most postcodes lie in the districts the demo's sort data
// knows, a few do not (they sort to the residue selection).
#ifndef BENCH_RUNDEMO_CUSTOMERS_H
#define BENCH_RUNDEMO_CUSTOMERS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

struct District {
    const char* outward;
    const char* town;
};

inline bool WriteCustomers(const std::string& path, long count)
{
    static const char* const first[] = {"Ann", "Bob", "Cara", "Dev", "Eve", "Finn", "Gail", "Hugh", "Isla", "Jack",
                                        "Kim", "Liam", "Mia", "Ned", "Orla", "Pete"};
    static const char* const last[] = {"Archer", "Baker", "Carter", "Dyer", "Fisher", "Glover", "Hunter",
                                       "Mason", "Porter", "Sawyer", "Tanner", "Walker"};
    static const char* const streets[] = {"Station Road", "Mill Lane", "High Street", "Church Walk",
                                          "Park Avenue", "Queens Drive", "Bridge Street"};
    static const District districts[] = {
        {"AB10", "ABERDEEN"}, {"AB11", "ABERDEEN"}, {"B1", "BIRMINGHAM"}, {"B2", "BIRMINGHAM"},
        {"EC1A", "LONDON"},   {"EC1M", "LONDON"},   {"G1", "GLASGOW"},     {"G2", "GLASGOW"},
        {"M1", "MANCHESTER"}, {"M2", "MANCHESTER"}, {"LS1", "LEEDS"},      {"ZZ9", "NOWHERE"}};
    static const char units[] = "ABDEFGHJLNPQRSTUWXYZ";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fputs("Name,Address 1,Town,Postcode\r\n", f);
    uint64_t x = 88172645463325252ull;
    for (long r = 1; r <= count; ++r) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Two districts in twelve lie outside the sort data, but only one
        // record in twenty-five is sent there.
        int d = static_cast<int>(x % 10);
        if (x % 25 == 0)
            d = 10 + static_cast<int>((x >> 8) % 2);
        const District& district = districts[d];
        std::fprintf(f, "%s %s,%ld %s,%s,%s %d%c%c\r\n", first[(x >> 12) % 16], last[(x >> 20) % 12],
                     static_cast<long>((x >> 28) % 200 + 1), streets[(x >> 36) % 7], district.town,
                     district.outward, static_cast<int>((x >> 40) % 3 + 1), units[(x >> 44) % 20],
                     units[(x >> 50) % 20]);
    }
    return std::fclose(f) == 0;
}

} // namespace bench

#endif
