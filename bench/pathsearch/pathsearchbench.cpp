// Times the data-path search over a generated tree: 10 top directories of
// 20 directories of 5 directories, 100 files in each of those 1,000 leaves
// (100,000 files), a signature file in every 7th leaf.
//
//   pathsearchbench [directory]     (default: a new directory under $TMPDIR)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/twkex.h"
#include "guitoolkit/pathsearch.h"

namespace {

void makeDir(const std::string& path)
{
    // With -p the shell command also makes the missing parents, so main names just the leaves and
    // never creates the upper two levels itself. The quotes keep a path with spaces in one piece.
    if (std::system(("mkdir -p '" + path + "'").c_str()) != 0)
        std::exit(1);
}

void makeFile(const std::string& path)
{
    // Without O_TRUNC or O_EXCL a file that already exists is accepted as it is, so a second run
    // over the same directory does not fail here.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    close(fd);
}

double timedSearch(PathSearch& search)
{
    auto t0 = std::chrono::steady_clock::now();
    search.Search();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    if (argc > 1) {
        root = argv[1];
    } else {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pathsearchbenchXXXXXX";
        // mkdtemp overwrites the six X characters in place, which is why the template is a
        // writable string.
        root = mkdtemp(tmpl.data());
    }
    int files = 0, leaves = 0;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 20; ++b)
            for (int c = 0; c < 5; ++c) {
                const std::string leaf = root + "/t" + std::to_string(a) + "/m" +
                                         std::to_string(b) + "/l" + std::to_string(c);
                makeDir(leaf);
                for (int f = 0; f < 100; ++f, ++files)
                    makeFile(leaf + "/rec" + std::to_string(f) + ".dat");
                // Leaves 0, 7, 14 and so on up to 994 get a signature file, 143 of the 1,000.
                if (leaves++ % 7 == 0)
                    makeFile(leaf + "/TWKMS0.DAT");
            }
    try {
        PathSearch search;
        search.SetInApplication("OrvelSort Data Path", true);
        search.SetModule("OrvelSort Data Path");
        search.SetStartDirectory(root.c_str());
        const double first = timedSearch(search);
        const double warm = timedSearch(search);
        // The rounded-up division recounts the signature files: (1000 + 6) / 7 = 143, giving
        // 100143 files. The 210 adds the 10 top and 200 middle directories to the leaves.
        std::printf("%d files in %d directories under %s\n", files + (leaves + 6) / 7,
                    leaves + 210, root.c_str());
        std::printf("found %zu locations; first search %.3f s, warm %.3f s\n",
                    search.GetResults().size(), first, warm);
    } catch (TWKEx& e) {
        std::fprintf(stderr, "%s\n", e.GetText());
        return 1;
    }
    // Only a tree made under the temporary directory is removed; one named by the caller stays for
    // later runs.
    if (argc == 1)
        std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
