// gencustomers COUNT FILE: writes COUNT synthetic customer records to FILE.
#include <cstdio>
#include <cstdlib>

#include "bench/rundemo/customers.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gencustomers COUNT FILE\n");
        return 2;
    }
    long count = std::strtol(argv[1], nullptr, 10);
    if (count < 0 || !bench::WriteCustomers(argv[2], count)) {
        std::fprintf(stderr, "gencustomers: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
