// Delimited files in a temporary folder and registered tables released at
// the end of each test, for the setup-section and run-table tests.
#ifndef TESTS_CORE_RUNTAB_FIXTURE_H
#define TESTS_CORE_RUNTAB_FIXTURE_H

#include <string>

#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/inisection.h"
#include "tests/core/table_folder_fixture.h"

class RunTablesTest : public TableFolderTest {
protected:
    RunTablesTest() : TableFolderTest("runtab") {}

    static void OpenInputOn(DAT* t, const std::string& path, const char* delimiter = ",")
    {
        t->SetType("DTF", DAT::MODE_READ_RANDOM);
        t->SetOption("Delimiter", delimiter);
        t->SetOption("HasNameHeader", "true");
        t->OpenDB(path.c_str(), false, true);
        t->OpenTable(t->GetTableName().c_str(), false);
    }

    DAT* OpenInput(const std::string& path, const char* delimiter = ",")
    {
        DAT* t = Table();
        OpenInputOn(t, path, delimiter);
        return t;
    }

    // An output table named and defined but opened only by the caller.
    static void NameOutputOn(DAT* t, const std::string& path, const char* delimiter = ",")
    {
        t->SetType("DTF", DAT::MODE_WRITE_SEQUENTIAL);
        t->SetOption("Delimiter", delimiter);
        t->SetOption("HasNameHeader", "true");
        t->OpenDB(path.c_str(), true, true);
        t->OpenTable(t->GetTableName().c_str(), true);
    }

    DAT* NameOutput(const std::string& path, const char* delimiter = ",")
    {
        DAT* t = Table();
        NameOutputOn(t, path, delimiter);
        return t;
    }

    // Writes the setup file and reads it into a fresh root, so that every
    // round trip goes through the file itself.
    void Reread(const INIFile& root, INIFile& fresh)
    {
        std::string path = dir_ + "/setup" + std::to_string(++setups_) + ".twk";
        root.Write(path.c_str());
        fresh.Read(path.c_str());
    }

    static std::string Key(const INISection* s, const char* key) { return s->Get(key).c_str(); }

    int setups_ = 0;
};

#endif
