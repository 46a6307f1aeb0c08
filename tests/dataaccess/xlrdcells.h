// The cells of a workbook as an independent reader (python3-xlrd) reads
// them, for the tests of our reader and writer.
#ifndef DATACCESS_XLRDCELLS_H
#define DATACCESS_XLRDCELLS_H

#include <cstdio>
#include <string>
#include <sys/wait.h>

// The cells of a workbook as xlrd reads them (xls_cells.py), with its
// formulas' tokens when asked; false when python3 or xlrd is missing.  The
// Debian package serves the system's python3, whatever other one the PATH
// finds first.
inline bool independentCells(const std::string &book, std::string &out, bool formulas = false) {
    std::string cmd = "/usr/bin/python3 '" SOURCE_DIR "/xls_cells.py' '" + book + "'" +
                      (formulas ? " formulas" : "") + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}
inline const char *const kNoXlrd = "python3-xlrd is not installed (scripts/install-deps installs it)";

#endif
