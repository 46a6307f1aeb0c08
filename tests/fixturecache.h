// The folder where scripts/install-deps keeps test files fetched from
// public packages (databases of formats no Linux library writes).
#ifndef TESTS_FIXTURECACHE_H
#define TESTS_FIXTURECACHE_H

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string FixtureCache()
{
    if (const char* c = std::getenv("QUORRA_FIXTURE_CACHE"))
        return c;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x)
        return std::string(x) + "/quorra-fixtures";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.cache/quorra-fixtures";
}

// The path of a cached fixture, or "" when it was not fetched.
inline std::string CachedFixture(const char* name)
{
    std::string p = FixtureCache() + "/" + name;
    return std::filesystem::exists(p) ? p : std::string();
}

#endif
