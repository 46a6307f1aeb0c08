// Shared helpers of the merge-sort tests: a private temporary folder with a
// work directory, file helpers, and a progress recorder.
#ifndef TWK_TESTS_ENGINE_SORT_FIXTURE_H
#define TWK_TESTS_ENGINE_SORT_FIXTURE_H

#include "engine/sort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Gives a merge-sort test its own folder on disk, a list of the progress texts it received, and a
// sort context that releases itself. SetUp makes the folder with a work subdirectory and empties
// the list, which is one static object for the whole process, so texts of an earlier test do not
// reach the next; TearDown removes the folder. Tests name their files relative to that folder, and
// RecordProgress fills the list once it is installed as the callback.
inline std::vector<std::string> &ProgressLog()
{
    static std::vector<std::string> log;
    return log;
}

inline int RecordProgress(SORT_Context *, int kind, long number, const char *text)
{
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(number, 0);
    ProgressLog().push_back(text);
    return 0;
}

class SortFixture : public ::testing::Test {
protected:
    std::string dir;
    std::string work;

    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset, so the folder then goes under /tmp.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorttestXXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        // mkdtemp replaces the six X in place, so it needs a writable buffer with a terminating
        // zero.
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        work = dir + "/work";
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        ProgressLog().clear();
    }

    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir;
    }

    std::string Path(const std::string &name) const { return dir + "/" + name; }

    void Write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream f(Path(name), std::ios::binary);
        f << bytes;
    }

    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::string Read(const std::string &name) const
    {
        std::ifstream f(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string &name) const
    {
        struct stat st;
        return stat(Path(name).c_str(), &st) == 0;
    }

    static std::vector<std::string> List(const std::string &directory)
    {
        std::vector<std::string> names;
        DIR *d = opendir(directory.c_str());
        if (d == nullptr)
            return names;
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
        return names;
    }

    std::vector<std::string> WorkLeft() const { return List(work); }
};

// One sort context, set up and released around a test.
struct Sorter {
    SORT_Context *c;
    Sorter()
    {
        c = SORT_Create();
        SORT_Init(c, 0);
    }
    ~Sorter()
    {
        // The work files are closed while the context that lists them still exists.
        SORT_CloseWorkFiles(c);
        SORT_Term(c);
        SORT_Free(c);
    }
    int Stat(int kind) const
    {
        // Stays -1 if the call stores nothing.
        int v = -1;
        SORT_GetStatistic(c, kind, &v);
        return v;
    }
    void Option(int kind, int value) { SORT_SetOption(c, kind, &value); }
};

// Text lines of a CR LF text file.
inline std::vector<std::string> Lines(const std::string &text)
{
    // Text after the last line end counts as a line, but a final line end adds no empty one:
    // "a\r\nb" and "a\r\nb\r\n" both give a and b.
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t e = text.find("\r\n", from);
        if (e == std::string::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        lines.push_back(text.substr(from, e - from));
        from = e + 2;
    }
    return lines;
}

inline std::string Join(const std::vector<std::string> &lines, const char *end = "\r\n")
{
    std::string s;
    for (const std::string &l : lines)
        s += l + end;
    return s;
}

#endif
