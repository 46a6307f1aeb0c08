// Where the programs of the suite lie: beside one another (the build's
// bin/ folder, or wherever they were installed together), so a program
// finds its companions (the other programs, libRVDB32.so) beside itself,
// whatever folder it was started in.
#ifndef TWK_UTIL_PROGRAMPATH_H
#define TWK_UTIL_PROGRAMPATH_H

#include <string>

// The folder of the running program; "" when it cannot be told.
std::string ProgramFolder();
// The program `name` as it is to be started or named to the user: its
// full path when it lies beside the running program, else `name` as it is
// (looked for along PATH). A name with a folder is taken as it is.
std::string ProgramBeside(const std::string& name);
// `text` as one word of a shell command, in single quotes.
std::string ShellQuoted(const std::string& text);
// The same, bare when it holds nothing the shell reads otherwise.
std::string ShellWord(const std::string& text);

#endif
