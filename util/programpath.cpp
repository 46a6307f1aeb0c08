/*
 * Finds the folder of the running program through /proc/self/exe, turns the name of a companion
 * lying there into a full path, and makes text fit for a shell command. ProgramBeside relies on
 * ProgramFolder and hands back the name as given when the lookup fails.
 */
#include "util/programpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

std::string ProgramFolder()
{
    std::vector<char> self(4096);
    ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return std::string();
    std::string path(self.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ProgramBeside(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return name;
    std::string folder = ProgramFolder();
    if (folder.empty())
        return name;
    std::string path = (folder == "/" ? std::string() : folder) + "/" + name;
    struct stat st;
    // A folder can pass the X_OK test too, where it means leave to search, so only a regular file
    // counts.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
        return path;
    return name;
}

std::string ShellWord(const std::string& text)
{
    // Empty text is not bare: unquoted it would vanish from the command, so it becomes ''.
    bool bare = !text.empty();
    for (char c : text)
        bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string("/._+-,:@%=").find(c) != std::string::npos);
    return bare ? text : ShellQuoted(text);
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
