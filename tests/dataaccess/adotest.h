// Helpers for the ADO driver's tests: an ODBC set-up of the tests' own
// (odbcinst.ini and odbc.ini in a scratch folder, named by ODBCSYSINI
// before the driver manager starts), a fixed locale, and a handle on one
// ODBC database.
#ifndef DATACCESS_ADOTEST_H
#define DATACCESS_ADOTEST_H

#include "core/util/diag.h"
#include "dataaccess/twkdat32.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <string>
#include <vector>

// The first file matching a pattern, or "".
inline std::string firstMatch(const std::string &pattern) {
    glob_t g{};
    std::string out;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        out = g.gl_pathv[0];
    globfree(&g);
    return out;
}

// The folder holding the tests' odbcinst.ini; made once per process.
inline const std::string &odbcSetup() {
    static std::string dir = [] {
        setlocale(LC_ALL, "C.UTF-8");
        if (getenv("ADO_TEST_LOG"))
            DIAG_SetOutput(DIAG_STDERR); // the driver's diagnostic lines
        std::string tmpl = (std::filesystem::temp_directory_path() / "odbcXXXXXX").string();
        std::string d = mkdtemp(tmpl.data());
        std::ofstream inst(d + "/odbcinst.ini");
        inst << "[QuorraSQLite]\nDriver=" << firstMatch("/usr/lib/*/odbc/libsqlite3odbc.so") << "\n\n"
             << "[QuorraPG]\nDriver=" << firstMatch("/usr/lib/*/odbc/psqlodbcw.so") << "\n";
        std::ofstream ini(d + "/odbc.ini");
        ini << "[QuorraLite]\nDriver=QuorraSQLite\nSyncPragma=OFF\n";
        setenv("ODBCSYSINI", d.c_str(), 1);
        setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
        return d;
    }();
    return dir;
}

// A handle on one ADO database, opened; closed and freed at the end.
struct AdoDb {
    db *h = nullptr;
    explicit AdoDb(const std::string &connect, bool open = true) {
        odbcSetup();
        DAT_Initialise();
        h = DAT_CreateDB();
        EXPECT_EQ(DAT_SetDBType(h, "ODB"), 1);
        EXPECT_EQ(DAT_SetProperty(h, "ODBCConnect", connect.c_str(), 0), 1);
        if (open) {
            EXPECT_EQ(DAT_OpenDatabase(h), 1) << DAT_GetStatusMessage(h);
        }
    }
    ~AdoDb() {
        DAT_CloseTable(h);
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    AdoDb(const AdoDb &) = delete;
    AdoDb &operator=(const AdoDb &) = delete;

    int openTable(const char *name, const char *mode) {
        EXPECT_EQ(DAT_SetProperty(h, "Tablename", name, 0), 1);
        EXPECT_EQ(DAT_SetProperty(h, "Mode", mode, 0), 1);
        return DAT_OpenTable(h);
    }
    void define(const char *name, int type, int length, int flags = 0) {
        ASSERT_EQ(DAT_CreateField(h, 0, name), 1) << DAT_GetStatusMessage(h);
        flddesc d{};
        d.type = (uint8_t)type;
        d.length = length;
        d.flags = (uint16_t)flags;
        ASSERT_EQ(DAT_DefineField(h, 0, name, &d), 1) << DAT_GetStatusMessage(h);
    }
    void set(int n, const std::string &v) {
        EXPECT_EQ(DAT_SetStringField(h, n, nullptr, v.data(), (int)v.size(), 0), 1) << DAT_GetStatusMessage(h);
    }
    std::string value(int n) {
        const char *p = nullptr;
        if (!DAT_GetStringField(h, n, nullptr, &p, -1) || !p)
            return "<none>";
        return p;
    }
    std::vector<std::string> tables() {
        std::vector<std::string> out;
        char buf[256];
        for (int i = 1; i <= DAT_GetTableCount(h); ++i)
            if (DAT_GetTableName(h, i, buf, sizeof buf))
                out.push_back(buf);
        return out;
    }
    flddesc info(int n) {
        flddesc d{};
        EXPECT_EQ(DAT_GetFieldInfo(h, n, nullptr, &d), 1);
        return d;
    }
};

#endif
