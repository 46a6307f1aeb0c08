// A lookup library that lacks every function but the version text.
#include <cstring>

extern "C" __attribute__((visibility("default"))) char* RVDB_PSGetVersion(char* out)
{
    std::strcpy(out, "stub");
    return out;
}
