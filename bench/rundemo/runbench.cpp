// runbench [--fixed] COUNT [FOLDER]: an unattended run of the demo sort
// plug-in over COUNT synthetic customer records, through the same run steps
// the program uses, without windows. Prints the time of each phase, the
// peak memory and the most bytes the run held in temporary files. The
// records, the output and the reports are written to FOLDER (default: a new
// folder under $TMPDIR, removed at the end); temporary files go to
// FOLDER/tmp. The output is the demo's delimited file, or with --fixed a
// fixed-record file of the same fields (sorted.dat).
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/rundemo/customers.h"
#include "bench/rundemo/demorun.h"

namespace fs = std::filesystem;

namespace {

// The record count: a positive whole number and nothing else.
bool parseCount(const char* text, long& count)
{
    char* end = nullptr;
    errno = 0;
    count = std::strtol(text, &end, 10);
    return text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && count > 0;
}

// The demo setup's output section made a fixed-record file of the same
// fields: its last field ends at column 222.
void MakeOutputFixed(std::string& setup)
{
    size_t at = setup.find("[DAT_2]");
    if (at == std::string::npos)
        return;
    std::string section = setup.substr(at);
    bench::ReplaceAll(section, "Type=Delimited Text File", "Type=Fixed Record File\r\nRecordSize=222");
    bench::ReplaceAll(section, "sorted.csv", "sorted.dat");
    setup = setup.substr(0, at) + section;
}

const char kUsage[] = "usage: runbench [--fixed] COUNT [FOLDER]\n";

} // namespace

int main(int argc, char** argv)
{
    bool fixed = argc > 1 && std::string(argv[1]) == "--fixed";
    if (fixed) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    long count = 0;
    if (!parseCount(argv[1], count)) {
        std::fprintf(stderr, "runbench: the count '%s' is not a positive whole number\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* output = fixed ? "sorted.dat" : "sorted.csv";
    bool keep = argc > 2;
    fs::path dir = keep ? fs::path(argv[2]) : fs::temp_directory_path() / ("runbench." + std::to_string(getpid()));
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);

    auto t = bench::RunClock::now();
    bench::WriteCustomers((dir / "customers.csv").string(), count);
    double generate = bench::Seconds(t);

    std::string setup = bench::ReadFile(fs::path(QUORRA_EXAMPLES) / "demo.twk");
    bench::ReplaceAll(setup, "Path=customers.csv", "Path=" + (dir / "customers.csv").string());
    if (fixed)
        MakeOutputFixed(setup);
    bench::ReplaceAll(setup, std::string("Path=") + output, "Path=" + (dir / output).string());
    std::ofstream((dir / "demo.twk").string(), std::ios::binary) << setup;

    int status = 0;
    try {
        bench::RunFigures f = bench::RunDemo(QUORRA_EXAMPLES, dir / "demo.twk", dir, dir / "tmp");
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("records %ld (input written in %.2f s)\n", count, generate);
        std::printf("read+add %.2f s  sort %.2f s  write %.2f s  reports+commit %.2f s  total %.2f s\n", f.read,
                    f.sort, f.write, f.finish, f.total);
        std::printf("peak memory %.1f MB  private %.2f MB  temporary bytes %llu  output %llu bytes\n",
                    usage.ru_maxrss / 1024.0, f.privatePeak / 1048576.0, f.tempPeak,
                    static_cast<unsigned long long>(fs::file_size(dir / output)));
    } catch (TWKEx& e) {
        std::fprintf(stderr, "runbench: %s\n", e.GetText());
        status = 1;
    }
    if (!keep)
        fs::remove_all(dir);
    return status;
}
