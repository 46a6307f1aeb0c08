// The SQLite ODBC driver as the data source "QuorraLite" of a test's own
// (odbcinst.ini and odbc.ini in the test's folder, named by ODBCSYSINI and
// ODBCINI); the environment is as it was again once the object goes.
#ifndef TESTS_SQLITESOURCE_H
#define TESTS_SQLITESOURCE_H

#include <glob.h>

#include <cstdlib>
#include <fstream>
#include <string>

class SqliteSource {
public:
    // False (and nothing changed) when the driver is not installed.
    bool Use(const std::string& folder)
    {
        glob_t found{};
        bool there = glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
        std::string driver = there ? found.gl_pathv[0] : "";
        globfree(&found);
        if (!there)
            return false;
        std::ofstream(folder + "/odbcinst.ini") << "[QuorraSQLite]\nDriver=" << driver << "\n";
        std::ofstream(folder + "/odbc.ini") << "[QuorraLite]\nDriver=QuorraSQLite\nSyncPragma=OFF\n";
        for (Env& e : env_) {
            const char* v = std::getenv(e.name);
            e.had = v != nullptr;
            e.old = v != nullptr ? v : "";
        }
        used_ = true;
        setenv("ODBCSYSINI", folder.c_str(), 1);
        setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
        return true;
    }
    ~SqliteSource()
    {
        if (used_)
            for (const Env& e : env_)
                e.had ? setenv(e.name, e.old.c_str(), 1) : unsetenv(e.name);
    }

private:
    struct Env {
        const char* name;
        std::string old;
        bool had;
    } env_[2] = {{"ODBCSYSINI", "", false}, {"ODBCINI", "", false}};
    bool used_ = false;
};

#endif
