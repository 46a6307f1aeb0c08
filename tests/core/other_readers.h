// Tables read (and written) by programs other than ours, for checking what
// this program wrote: other_writers.py (Python's csv, dbfread, xlrd) and
// pxlib. The script's path comes from QUORRA_TEST_SOURCE.
#ifndef TESTS_CORE_OTHER_READERS_H
#define TESTS_CORE_OTHER_READERS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/dataaccess/pxlibtable.h"

// A reader should look at failure first: when it is not empty, the columns and rows may be missing
// or incomplete.
struct ReadTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string failure;
};

// Feeds input to the script from a temporary file and returns what it prints, error output
// included. A bad exit gives text that begins with "failed: ", the mark ParseLines looks for. The
// process ID in the file name keeps test programs running side by side apart. args reaches the
// shell as written, so the caller does the quoting.
inline std::string RunScript(const std::string& args, const std::string& input)
{
    std::string in = ::testing::TempDir() + "/other_writers_in." + std::to_string(::getpid());
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    std::string cmd = "/usr/bin/python3 '" QUORRA_TEST_SOURCE "/other_writers.py' " + args + " < '" + in + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int rc = p != nullptr ? ::pclose(p) : -1;
    std::remove(in.c_str());
    return rc == 0 ? out : "failed: " + cmd + ": " + out;
}

// Ends each value, the last one too, with \x1f and each line with a newline. Values may hold
// commas and quotes, but neither of those two characters.
inline std::string Lines(const std::vector<std::vector<std::string>>& lines)
{
    std::string s;
    for (const auto& line : lines) {
        for (const std::string& v : line)
            s += v + '\x1f';
        s += '\n';
    }
    return s;
}

// Takes apart the form that Lines makes: the first line gives the columns, later ones the rows. A
// value is stored when its \x1f is reached.
inline ReadTable ParseLines(const std::string& text)
{
    ReadTable t;
    if (text.rfind("failed: ", 0) == 0) {
        t.failure = text;
        return t;
    }
    std::vector<std::string> line;
    std::string value;
    bool first = true;
    for (char ch : text) {
        if (ch == '\x1f') {
            line.push_back(value);
            value.clear();
        } else if (ch == '\n') {
            (first ? t.columns : (t.rows.emplace_back(), t.rows.back())) = line;
            first = false;
            line.clear();
        } else {
            value += ch;
        }
    }
    return t;
}

inline ReadTable ReadParadox(const std::string& path, bool numbers = false)
{
    ReadTable t;
    if (!ReadLibraryTable(path, t.columns, t.rows, numbers))
        t.failure = "pxlib did not read " + path;
    return t;
}

#endif
