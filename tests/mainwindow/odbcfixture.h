// The program's tests with an ODBC set-up of their own: the SQLite driver,
// and a user data source in an ODBCINI file naming a database with tables
// the test makes.
#ifndef TESTS_MAINWINDOW_ODBCFIXTURE_H
#define TESTS_MAINWINDOW_ODBCFIXTURE_H

#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/twkdat32.h"
#include "guitoolkit/appglobals.h"
#include "tests/firstmatch.h"
#include "tests/mainwindow/program_fixture.h"

// An ODBC set-up of the test's own: the SQLite driver, and a user data
// source in an ODBCINI file naming a database with one table.
class OdbcSourceTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        std::ofstream(Path("odbcinst.ini")) << "[QuorraSQLite]\nDriver="
                                            << firstMatch("/usr/lib/*/odbc/libsqlite3odbc.so") << "\n";
        SetSourcePresent(true);
        saveEnv("ODBCSYSINI", dir_);
        saveEnv("ODBCINI", Path("odbc.ini"));

        DAT_Initialise();
        ASSERT_NO_FATAL_FAILURE(addTable("Towns", {"Town"}));
    }
    // The data source in the ODBCINI file.
    void SetSourcePresent(bool present)
    {
        std::ofstream ini(Path("odbc.ini"));
        if (present)
            ini << "[QuorraTowns]\nDriver=QuorraSQLite\nDescription=Towns served\n"
                << "Database=" << Path("towns.db") << "\n";
    }
    // The source's database file moved away (the driver then opens an empty
    // one in its place) and back.
    void SetDatabaseAway(bool away)
    {
        if (away)
            ASSERT_EQ(std::rename(Path("towns.db").c_str(), Path("towns.db.aside").c_str()), 0);
        else
            ASSERT_EQ(std::rename(Path("towns.db.aside").c_str(), Path("towns.db").c_str()), 0);
    }
    // A table of one record in the source's database, of string fields (the
    // first the key: SQLite tables here need one).
    void addTable(const char* name, const std::vector<const char*>& fields)
    {
        db* h = DAT_CreateDB();
        ASSERT_EQ(DAT_SetDBType(h, "ODB"), 1);
        ASSERT_EQ(DAT_SetProperty(h, "ODBCConnect", "DSN=QuorraTowns;", 0), 1);
        ASSERT_EQ(DAT_OpenDatabase(h), 1) << DAT_GetStatusMessage(h);
        ASSERT_EQ(DAT_SetProperty(h, "Tablename", name, 0), 1);
        ASSERT_EQ(DAT_SetProperty(h, "Mode", "WS", 0), 1);
        ASSERT_EQ(DAT_OpenTable(h), 1) << DAT_GetStatusMessage(h);
        for (size_t i = 0; i < fields.size(); ++i) {
            flddesc d{};
            d.type = DAT_FT_STRING;
            d.length = 20;
            d.flags = i == 0 ? 0x0C00 : 0;
            ASSERT_EQ(DAT_CreateField(h, 0, fields[i]), 1);
            ASSERT_EQ(DAT_DefineField(h, 0, fields[i], &d), 1);
            ASSERT_EQ(DAT_SetStringField(h, static_cast<int>(i) + 1, nullptr, "Leeds", 5, 0), 1);
        }
        ASSERT_EQ(DAT_WriteRecord(h), 1) << DAT_GetStatusMessage(h);
        DAT_CloseTable(h);
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    void TearDown() override
    {
        TraceFilePath = trace_;
        for (auto& v : saved_)
            v.second.empty() ? unsetenv(v.first.c_str()) : setenv(v.first.c_str(), v.second.c_str(), 1);
        ProgramTest::TearDown();
    }
    void saveEnv(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? old : "");
        setenv(name, value.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::string>> saved_;
};

#endif
