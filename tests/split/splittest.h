// Helpers of the split tests: whole files, and a temporary folder that
// each test writes its inputs into.
#ifndef TESTS_SPLIT_SPLITTEST_H
#define TESTS_SPLIT_SPLITTEST_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A new folder under /tmp, removed with all it holds when the object goes.
class SplitFolder {
public:
    SplitFolder()
    {
        char tmpl[] = "/tmp/zepsplitXXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~SplitFolder() { std::system(("rm -rf '" + dir + "'").c_str()); }
    SplitFolder(const SplitFolder&) = delete;
    SplitFolder& operator=(const SplitFolder&) = delete;

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    std::string dir;
};

#endif
