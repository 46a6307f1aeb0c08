// Helpers shared by the core tests: the text of a raised TWKEx, a whole
// file's contents and a temporary directory removed with its contents.
#ifndef CORE_TESTUTIL_H
#define CORE_TESTUTIL_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/twkex.h"

// The text of the TWKEx that f() raises, or "<no exception>".
template <class F>
std::string raisedText(F f)
{
    try {
        f();
    } catch (TWKEx& e) {
        return e.GetText();
    }
    return "<no exception>";
}

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A new directory /tmp/<prefix>XXXXXX, removed with all it holds when the
// object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "coretest")
    {
        std::string tmpl = "/tmp/" + prefix + "XXXXXX";
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

#endif
