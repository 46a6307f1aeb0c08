// Helpers of the split tests: whole files, and a temporary folder that
// each test writes its inputs into.
#ifndef TESTS_SPLIT_SPLITTEST_H
#define TESTS_SPLIT_SPLITTEST_H

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The names in a folder, sorted ("." and ".." left out).
inline std::vector<std::string> folderNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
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
