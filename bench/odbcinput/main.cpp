// odbcinputbench COUNT CONNECTION...: the demo run over COUNT synthetic
// customers read from the delimited-text file, then read from a table
// "customers" of each ODBC connection named (the same records, loaded into
// the table first, with a key column "ID" ahead of them). Prints each run's
// phases, its time against the file's, its most private memory and the
// most bytes it held in temporary files. The ODBC set-up (data sources,
// private servers) is made by the script `run` beside this file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/rundemo/customers.h"
#include "bench/rundemo/demorun.h"
#include "dataaccess/twkdat32.h"

namespace fs = std::filesystem;

namespace {

// Paired by index with kWidths: entry i is created with the declared length kWidths[i]. The order
// has to match the customer file's columns, because load copies values by position and not by
// name.
const char* const kColumns[] = {"Name", "Address 1", "Town", "Postcode"};
const int kWidths[] = {40, 40, 30, 10};

[[noreturn]] void die(db* h, const char* what)
{
    // A null handle here comes from DAT_CreateDB itself, so there is no object to ask for a
    // message.
    std::fprintf(stderr, "odbcinputbench: %s: %s\n", what, h ? DAT_GetStatusMessage(h) : "no memory");
    std::exit(1);
}

// The customers of the delimited-text file into the table "customers" of
// the connection, written anew in one transaction.
void load(const fs::path& csv, const std::string& connection)
{
    db* in = DAT_CreateDB();
    // Each && chain stops at the first call that fails, so the status message die prints belongs
    // to that call.
    if (!in || !DAT_SetDBType(in, "DTF") || !DAT_SetProperty(in, "Pathname", csv.c_str(), 0) ||
        !DAT_SetProperty(in, "HasNameHeader", "1", 0) || !DAT_OpenDatabase(in) ||
        !DAT_SetProperty(in, "Tablename", "*", 0) || !DAT_SetProperty(in, "Mode", "RS", 0) || !DAT_OpenTable(in))
        die(in, "the customer file");
    db* out = DAT_CreateDB();
    if (!out || !DAT_SetDBType(out, "ODB") || !DAT_SetProperty(out, "ODBCConnect", connection.c_str(), 0) ||
        !DAT_OpenDatabase(out) || !DAT_SetProperty(out, "Transaction", "Begin", 0) ||
        !DAT_SetProperty(out, "Tablename", "customers", 0) || !DAT_SetProperty(out, "Mode", "WS", 0) ||
        !DAT_OpenTable(out))
        die(out, connection.c_str());
    // ID is created before the other columns and so is field 1 of the table; customer field i then
    // lands in field i + 1. Its length of 8 fits the "%08ld" text below up to record 99999999.
    flddesc key{};
    key.type = DAT_FT_STRING;
    key.length = 8;
    key.flags = 0x0C00;
    if (!DAT_CreateField(out, 0, "ID") || !DAT_DefineField(out, 0, "ID", &key))
        die(out, "field ID");
    for (int i = 0; i < 4; ++i) {
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = kWidths[i];
        if (!DAT_CreateField(out, 0, kColumns[i]) || !DAT_DefineField(out, 0, kColumns[i], &d))
            die(out, kColumns[i]);
    }
    long n = 0;
    char id[24];
    // A zero return ends the loop both at the end of the file and on a failed read; the status
    // check after the loop tells them apart.
    while (DAT_ReadRecord(in)) {
        std::snprintf(id, sizeof id, "%08ld", ++n);
        DAT_SetStringField(out, 1, nullptr, id, (int)std::strlen(id), 0);
        for (int i = 1; i <= 4; ++i) {
            const char* p = nullptr;
            int length = DAT_GetStringField(in, i, nullptr, &p, -1);
            // A field with no text is stored as an empty string of length 0, so a null pointer is
            // never passed on.
            DAT_SetStringField(out, i + 1, nullptr, p ? p : "", p ? length : 0, 0);
        }
        if (!DAT_WriteRecord(out))
            die(out, "write");
    }
    // Status 13 is the normal end of the table. Checking it before the commit means a read that
    // broke off part way ends the program with the transaction uncommitted.
    if (DAT_GetStatus(in) != 13)
        die(in, "read");
    if (!DAT_CloseTable(out) || !DAT_SetProperty(out, "Transaction", "Commit", 0))
        die(out, "commit");
    DAT_CloseDatabase(out);
    DAT_DeleteDB(out);
    DAT_CloseDatabase(in);
    DAT_DeleteDB(in);
}

void print(const std::string& label, const bench::RunFigures& f, double file)
{
    // With a file total of 4 s, an ODBC run of 6 s prints 1.50x. While there is no file total, the
    // ratio prints as 1.00x.
    std::printf("%-28s %8.2f %8.2f %8.2f %8.2f %6.2fx %9.1f %9.1f\n", label.c_str(), f.read, f.sort, f.write,
                f.total, file > 0 ? f.total / file : 1.0, f.privatePeak / 1048576.0, f.tempPeak / 1048576.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: odbcinputbench COUNT [CONNECTION...]\n");
        return 2;
    }
    long count = std::atol(argv[1]);
    // atol gives 0 for text that does not start with a number, so such an argument is refused here
    // too.
    if (count <= 0) {
        std::fprintf(stderr, "odbcinputbench: the count '%s' is not a positive whole number\n", argv[1]);
        return 2;
    }
    // The process id keeps simultaneous runs apart. The path is worked out before TMPDIR is
    // changed, so the directory lies in the caller's temporary folder and later temporary files go
    // inside it.
    fs::path dir = fs::temp_directory_path() / ("odbcinput." + std::to_string(getpid()));
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    bench::WriteCustomers((dir / "customers.csv").string(), count);
    const std::string base = bench::ReadFile(fs::path(QUORRA_EXAMPLES) / "demo.twk");
    // Must equal the setup's input section byte for byte, CR LF included, since the ODBC runs find
    // and replace it as one block.
    const std::string fileInput = "Type=Delimited Text File\r\nNominated=0\r\nPath=customers.csv\r\nTable=customers\r\n"
                                  "Delimiter=44\r\nHasNameHeader=1\r\nQuoted=0\r\nFlush=\r\n";

    DAT_Initialise();
    int status = 0;
    std::printf("%ld records                    read s   sort s  write s  total s  x file  private MB  temp MB\n",
                count);
    double file = 0;
    // Index 1 is COUNT's own slot, reused for the delimited-text run; connections start at 2. With
    // "1000 A B" the passes are the file, A, then B.
    for (int a = 1; a < argc; ++a) {
        std::string setup = base;
        std::string label = "delimited text";
        if (a == 1) {
            bench::ReplaceAll(setup, "Path=customers.csv", "Path=" + (dir / "customers.csv").string());
        } else {
            std::string connection = argv[a];
            // "DSN=x;UID=y" gives the label "DSN=x"; without a semicolon the whole text is used.
            label = connection.substr(0, connection.find(';'));
            // Loading is timed and printed by itself, outside the figures RunDemo returns.
            auto t = bench::RunClock::now();
            load(dir / "customers.csv", connection);
            std::printf("  (%s loaded in %.1f s)\n", label.c_str(), bench::Seconds(t));
            bench::ReplaceAll(setup, fileInput,
                              "Type=ODBC Database\r\nNominated=0\r\nPath=" + connection + "\r\nTable=customers\r\n");
        }
        bench::ReplaceAll(setup, "Path=sorted.csv", "Path=" + (dir / "sorted.csv").string());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the setup before RunDemo is given its path.
        std::ofstream((dir / "demo.twk").string(), std::ios::binary | std::ios::trunc) << setup;
        try {
            bench::RunFigures f = bench::RunDemo(QUORRA_EXAMPLES, dir / "demo.twk", dir, dir / "tmp");
            // Set before print, so the file's own row shows 1.00x.
            if (a == 1)
                file = f.total;
            print(label, f, file);
        } catch (TWKEx& e) {
            // A failed run only marks the exit status and the next connection is still tried,
            // whereas a failure in load ends the program through die.
            std::fprintf(stderr, "odbcinputbench: %s: %s\n", label.c_str(), e.GetText());
            status = 1;
        }
    }
    fs::remove_all(dir);
    return status;
}
