// Writes then reads the same records in every kind of table the library
// reads, at two sizes, and prints the time per record of each read and
// write with the peak private memory (resident anonymous memory, MB) of the
// process that did it (each write and read runs in a child process of its
// own, sampled every few milliseconds):
//
//   kindbench [folder] [small large] [ODB:<ODBC connection text>] [only=HTM,XBS,...]
//   kindbench read TYPE PATH TABLE
//
// (100,000 and 400,000 records by default; a workbook's sheet holds at
// most 65,536 rows, so a workbook is timed at an eighth of each size, the
// ratio between the two kept; the fixed-record writer commits each record
// to disk before the next, so that file is written here and only read.)  A reader's time per record should not grow
// with the file: the last column is the large file's time per record over
// the small one's, which stays near 1 for a reader that reads in one pass.
// The script `run` beside this file adds an SQLite table through ODBC.
#include "bench/benchrecords.h"
#include "bench/privatememory.h"
#include "dataaccess/twkdat32.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::closeDb;
using bench::die;
using bench::kFields;
using bench::seconds;

struct Kind {
    const char *type;   // the driver's type code
    const char *label;
    const char *file;   // the database: a file in the folder, or null for the folder itself
    const char *table;  // the table's name in it
    long divisor;       // the records of each size written, divided by this
    bool direct;        // written here rather than by its writer, which commits
                        // each record to disk before the next (milliseconds each)
    long extra;         // records a read gives beyond those written (a header row)
};

const Kind kKinds[] = {
    {"DTF", "delimited", "bench.csv", "*", 1, false, 0},
    {"FRF", "fixed-record", "bench.dat", "*", 1, true, 0},
    {"LSQ", "line-sequential", "bench.txt", "*", 1, false, 0},
    {"DFR", "delimited fixed-record", "bench.dfr", "*", 1, false, 0},
    {"RLE", "run-length", "bench.rle", "*", 1, false, 0},
    {"XBS", "dBase", nullptr, "bench", 1, false, 0},
    {"PDX", "Paradox", nullptr, "bench", 1, false, 0},
    {"XLS", "Excel", "bench.xls", "bench", 8, false, 0},
    // A page's table is read without a header row unless told: the row
    // of field names its writer puts first reads as a record.
    {"HTM", "HTML", "bench.html", "bench", 1, false, 1},
};

const int kLength = 24; // every field's length where a kind asks one

db *openDb(const Kind &k, const std::string &where, bool fresh) {
    db *h = DAT_CreateDB();
    if (!h || !DAT_SetDBType(h, k.type))
        die(h, "type");
    bool odbc = std::string(k.type) == "ODB";
    if (!DAT_SetProperty(h, odbc ? "ODBCConnect" : "Pathname", where.c_str(), 0))
        die(h, "where");
    if (std::string(k.type) == "DTF" && !DAT_SetProperty(h, "HasNameHeader", "1", 0))
        die(h, "header");
    if (!odbc && fresh && DAT_CheckDatabaseExists(h) != 1 && !DAT_CreateDatabase(h))
        die(h, "create");
    if (!DAT_OpenDatabase(h))
        die(h, "open");
    if (!DAT_SetProperty(h, "Tablename", k.table, 0))
        die(h, "table");
    return h;
}

// The fields the fixed kinds do not read from their files; a database
// table's first field is its key.
void defineFields(db *h, bool keyed) {
    for (int i = 1; i <= kFields; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%d", i);
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = kLength;
        d.flags = keyed && i == 1 ? 0x0C00 : 0; // the key a database table needs
        if (!DAT_CreateField(h, 0, name) || !DAT_DefineField(h, 0, name, &d))
            die(h, "field");
    }
}

bool namesItsFields(const Kind &k) {
    for (const char *t : {"FRF", "LSQ", "DFR", "RLE"})
        if (strcmp(k.type, t) == 0)
            return false;
    return true;
}

// The records as fixed-size records of the fields' length each, padded
// with blanks, as the fixed-record writer lays them down.
void writeDirect(const std::string &where, long records) {
    FILE *f = fopen(where.c_str(), "wb");
    if (!f) {
        perror(where.c_str());
        exit(1);
    }
    for (long r = 0; r < records; ++r)
        for (int i = 0; i < kFields; ++i)
            fprintf(f, "%-*s", kLength, bench::fieldText(r, i).c_str());
    if (fclose(f) != 0) {
        perror(where.c_str());
        exit(1);
    }
}

double writeAll(const Kind &k, const std::string &where, long records) {
    if (k.direct) {
        writeDirect(where, records);
        return -1;
    }
    auto t0 = Clock::now();
    db *h = openDb(k, where, true);
    defineFields(h, std::string(k.type) == "ODB");
    if (!DAT_SetProperty(h, "Mode", "WS", 0) || !DAT_OpenTable(h))
        die(h, "open table to write");
    std::vector<std::string> values;
    for (long r = 0; r < records; ++r)
        if (!bench::writeRecord(h, r, values))
            die(h, "write");
    if (!DAT_CloseTable(h))
        die(h, "close after writing");
    closeDb(h);
    return seconds(t0, Clock::now());
}

double readAll(const Kind &k, const std::string &where, long records) {
    auto t0 = Clock::now();
    db *h = openDb(k, where, false);
    if (!namesItsFields(k))
        defineFields(h, false);
    if (!DAT_SetProperty(h, "Mode", "RS", 0) || !DAT_OpenTable(h))
        die(h, "open table to read");
    size_t check = 0;
    long n = bench::readEveryValue(h, check);
    int status = DAT_GetStatus(h);
    std::string message = DAT_GetStatusMessage(h);
    closeDb(h);
    double s = seconds(t0, Clock::now());
    if (status != 13 || n != records + k.extra) {
        fprintf(stderr, "%s: read %ld records of %ld (%s)\n", k.label, n, records, message.c_str());
        return -1;
    }
    return s;
}

// The process's resident anonymous memory, kB.
long rssAnonKb() { return (long)(bench::PrivateBytes() / 1024); }

// A step's seconds (-1: not timed or failed) and the peak private memory
// of the process that took it, MB.
struct Measured {
    double seconds = -1;
    double mb = -1;
};

// Runs `step` in a child process, so that its memory is its own.
Measured inChild(const std::function<double()> &step) {
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        exit(1);
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::atomic<bool> done{false};
        std::atomic<long> peak{rssAnonKb()};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), rssAnonKb());
                usleep(5000);
            }
        });
        Measured m;
        m.seconds = step();
        done = true;
        sampler.join();
        m.mb = (double)std::max(peak.load(), rssAnonKb()) / 1024.0;
        _exit(write(fds[1], &m, sizeof m) == (ssize_t)sizeof m ? 0 : 1);
    }
    close(fds[1]);
    Measured m;
    if (pid < 0 || read(fds[0], &m, sizeof m) != (ssize_t)sizeof m)
        m = Measured();
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return m;
}

} // namespace

// `kindbench read TYPE PATH TABLE`: the time to open and read a table of
// a file made elsewhere (a page of another program, a damaged one),
// records or the status that ended the reading.
int readOne(const char *type, const char *path, const char *table) {
    DAT_Initialise();
    DAT_InitialiseExtra();
    auto t0 = Clock::now();
    db *h = DAT_CreateDB();
    long n = 0;
    std::string ended = "the end of the table";
    if (!h || !DAT_SetDBType(h, type) || !DAT_SetProperty(h, "Pathname", path, 0) || !DAT_OpenDatabase(h) ||
        !DAT_SetProperty(h, "Tablename", table, 0) || !DAT_SetProperty(h, "Mode", "RS", 0) || !DAT_OpenTable(h)) {
        ended = h ? DAT_GetStatusMessage(h) : "no memory";
    } else {
        size_t check = 0;
        n = bench::readEveryValue(h, check);
        if (DAT_GetStatus(h) != 13)
            ended = DAT_GetStatusMessage(h);
    }
    closeDb(h);
    printf("%s: %ld records in %.2f s, ended by %s\n", path, n, seconds(t0, Clock::now()), ended.c_str());
    DAT_Terminate();
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "read") == 0)
        return readOne(argv[2], argv[3], argv[4]);
    std::string folder = argc > 1 ? argv[1] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    long sizes[2] = {100000, 400000};
    std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
    std::vector<std::string> odbc;
    int a = 2;
    if (argc > 3 && isdigit((unsigned char)argv[2][0])) {
        sizes[0] = atol(argv[2]);
        sizes[1] = atol(argv[3]);
        a = 4;
    }
    std::string only;
    for (; a < argc; ++a) {
        if (strncmp(argv[a], "ODB:", 4) == 0)
            odbc.push_back(argv[a] + 4);
        else if (strncmp(argv[a], "only=", 5) == 0)
            only = std::string(",") + (argv[a] + 5) + ",";
    }
    for (auto &c : odbc)
        kinds.push_back(Kind{"ODB", "SQLite (ODBC)", c.c_str(), "Bench", 1, false, 0});
    DAT_Initialise();
    DAT_InitialiseExtra();
    std::filesystem::path dir = std::filesystem::path(folder) / ("kindbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    printf("%d text fields of up to %d characters a record; microseconds a record, and the peak private memory "
           "(MB) of each write and read\n",
           kFields, kLength);
    printf("%-24s %9s %9s %5s %9s %5s %9s %9s %5s %9s %5s %7s\n", "kind", "records", "write", "MB", "read", "MB",
           "records", "write", "MB", "read", "MB", "growth");
    for (const Kind &k : kinds) {
        if (!only.empty() && only.find(std::string(",") + k.type + ",") == std::string::npos)
            continue;
        Measured w[2], r[2];
        long n[2];
        for (int s = 0; s < 2; ++s) {
            std::filesystem::path sub = dir / (std::string(k.type) + std::to_string(s));
            std::filesystem::create_directories(sub);
            std::string where = std::string(k.type) == "ODB" ? k.file : k.file ? (sub / k.file).string() : sub.string();
            // A database's tables are new for each size.
            std::string table = std::string(k.table) + (std::string(k.type) == "ODB" ? std::to_string(s) : "");
            Kind each = k;
            each.table = table.c_str();
            n[s] = sizes[s] / k.divisor;
            w[s] = inChild([&] { return writeAll(each, where, n[s]); });
            r[s] = inChild([&] { return readAll(each, where, n[s]); });
            std::filesystem::remove_all(sub);
        }
        // Microseconds a record, or "-" where not timed (or failed).
        auto us = [](double t, long count) {
            char buf[32];
            snprintf(buf, sizeof buf, t < 0 ? "-" : "%.2f", t * 1e6 / (double)count);
            return std::string(buf);
        };
        auto mb = [](const Measured &m) {
            char buf[32];
            snprintf(buf, sizeof buf, m.mb < 0 || m.seconds < 0 ? "-" : "%.0f", m.mb);
            return std::string(buf);
        };
        double growth = r[0].seconds > 0 && r[1].seconds > 0
                            ? (r[1].seconds / (double)n[1]) / (r[0].seconds / (double)n[0])
                            : 0;
        bool over = false;
        for (const Measured *m : {&w[0], &w[1], &r[0], &r[1]})
            over = over || m->mb > 64;
        printf("%-24s %9ld %9s %5s %9s %5s %9ld %9s %5s %9s %5s %7.2f%s%s\n", k.label, n[0],
               us(w[0].seconds, n[0]).c_str(), mb(w[0]).c_str(), us(r[0].seconds, n[0]).c_str(), mb(r[0]).c_str(),
               n[1], us(w[1].seconds, n[1]).c_str(), mb(w[1]).c_str(), us(r[1].seconds, n[1]).c_str(),
               mb(r[1]).c_str(), growth, growth > 1.5 ? "  grows" : "", over ? "  over 64 MB" : "");
        fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    DAT_Terminate();
    return 0;
}
