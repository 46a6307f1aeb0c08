// odbcoutputbench COUNT ROUNDS CONNECTION...: the demo run over COUNT
// synthetic customers with its output database the delimited-text file,
// then a table "sorted" of each ODBC connection named (replaced by each
// run in one commit, as the program replaces it). The targets take turns
// ROUNDS times, so that a machine busy with other work weighs on each
// alike; each run's phases and the private memory it held at most are
// printed as it ends, then each target's medians and its total against
// the file's. The ODBC set-up (data sources, private servers) is made by
// the script `run` beside this file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/rundemo/customers.h"
#include "bench/rundemo/demorun.h"
#include "dataaccess/twkdat32.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Target {
    std::string label, setup;
    std::vector<double> write, finish, total, privateMB;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: odbcoutputbench COUNT ROUNDS [CONNECTION...]\n");
        return 2;
    }
    long count = std::atol(argv[1]);
    int rounds = std::atoi(argv[2]);
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "odbcoutputbench: COUNT and ROUNDS are positive whole numbers\n");
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / ("odbcoutput." + std::to_string(getpid()));
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    bench::WriteCustomers((dir / "customers.csv").string(), count);
    std::string base = bench::ReadFile(fs::path(QUORRA_EXAMPLES) / "demo.twk");
    bench::ReplaceAll(base, "Path=customers.csv", "Path=" + (dir / "customers.csv").string());
    // The setup's own line ends (CR LF as the program writes it).
    const std::string eol = base.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string fileOutput = "Type=Delimited Text File" + eol + "Nominated=0" + eol + "Path=sorted.csv";

    std::vector<Target> targets;
    {
        Target t{"delimited text", base, {}, {}, {}, {}};
        bench::ReplaceAll(t.setup, "Path=sorted.csv", "Path=" + (dir / "sorted.csv").string());
        targets.push_back(t);
    }
    for (int a = 3; a < argc; ++a) {
        std::string connection = argv[a];
        Target t{connection.substr(0, connection.find(';')), base, {}, {}, {}, {}};
        if (t.setup.find(fileOutput) == std::string::npos) {
            std::fprintf(stderr, "odbcoutputbench: the demo setup has no delimited-text output\n");
            fs::remove_all(dir);
            return 1;
        }
        bench::ReplaceAll(t.setup, fileOutput, "Type=ODBC Database" + eol + "Nominated=0" + eol + "Path=" + connection);
        // A table of a data source is made with a key: the output's ID.
        bench::ReplaceAll(t.setup, "Field_0=1,8,5,0,ID", "Field_0=1,8,5,3072,ID");
        targets.push_back(t);
    }

    DAT_Initialise();
    int status = 0;
    std::printf("%ld records, %d rounds          write s finish s  total s private MB\n", count, rounds);
    for (int r = 0; r < rounds && status == 0; ++r) {
        for (auto& t : targets) {
            std::ofstream((dir / "demo.twk").string(), std::ios::binary | std::ios::trunc) << t.setup;
            try {
                bench::RunFigures f = bench::RunDemo(QUORRA_EXAMPLES, dir / "demo.twk", dir, dir / "tmp");
                t.write.push_back(f.write);
                t.finish.push_back(f.finish);
                t.total.push_back(f.total);
                t.privateMB.push_back(f.privatePeak / 1048576.0);
                std::printf("%-30s %8.2f %8.2f %8.2f %10.2f\n", t.label.c_str(), f.write, f.finish, f.total,
                            t.privateMB.back());
                std::fflush(stdout);
            } catch (TWKEx& e) {
                std::fprintf(stderr, "odbcoutputbench: %s: %s\n", t.label.c_str(), e.GetText());
                status = 1;
                break;
            }
        }
    }
    if (status == 0) {
        double file = median(targets[0].total);
        std::printf("medians                        write s finish s  total s  x file private MB\n");
        for (auto& t : targets)
            std::printf("%-30s %8.2f %8.2f %8.2f %6.2fx %10.2f\n", t.label.c_str(), median(t.write),
                        median(t.finish), median(t.total), file > 0 ? median(t.total) / file : 1.0,
                        median(t.privateMB));
    }
    fs::remove_all(dir);
    return status;
}
