// A whole file's bytes, read and written, for tests that check what a
// program left in a folder.
#ifndef TESTS_FILETEXT_H
#define TESTS_FILETEXT_H

#include <fstream>
#include <sstream>
#include <string>

namespace filetext {

// The file's bytes; "" when it cannot be read.
inline std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes (or empties) the file `path` holding `text`.
inline void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace filetext

#endif
