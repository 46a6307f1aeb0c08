// The first file a glob pattern matches, for tests that look for the files a
// driver or server lays down under names they choose themselves.
#ifndef TESTS_FIRSTMATCH_H
#define TESTS_FIRSTMATCH_H

#include <glob.h>
#include <string>

// The first file matching a pattern, or "".
inline std::string firstMatch(const std::string& pattern)
{
    glob_t g{};
    std::string out;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        out = g.gl_pathv[0];
    globfree(&g);
    return out;
}

#endif
