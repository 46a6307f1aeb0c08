// The table-wrapper fixture: delimited and fixed-record tables over the
// real data access library, in a temporary folder.
#ifndef TESTS_CORE_TABLE_FIXTURE_H
#define TESTS_CORE_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dat.h"
#include "core/dbinfo.h"
#include "core/dbmanager.h"
#include "core/debugtrace.h"
#include "core/twkex.h"
#include "core/warnings.h"
#include "dataaccess/twkdat32.h"
#include "tests/core/table_folder_fixture.h"

// Helpers that hand a test a table set up step by step: type and options first, then the database
// path, then the table under the name the object reports once the path is given. Each table comes
// from Table(), so TearDown releases it before the folder is removed, and a test that released one
// itself would have it released twice.
class TableTest : public TableFolderTest {
protected:
    TableTest() : TableFolderTest("tabw") {}

    DAT* OpenInput(const std::string& path, int mode, bool header, const char* delimiter = ",")
    {
        DAT* t = Table();
        t->SetType("DTF", mode);
        t->SetOption("Delimiter", delimiter);
        t->SetOption("HasNameHeader", header ? "true" : "false");
        t->OpenDB(path.c_str(), false, true);
        t->OpenTable(t->GetTableName().c_str(), false);
        return t;
    }

    // A fixed-record table named and ready for its fields; the caller opens it.
    DAT* NameFixed(const std::string& path, int mode, bool create)
    {
        DAT* t = Table();
        t->SetType("FRF", mode);
        t->OpenDB(path.c_str(), create, true);
        // True even when create is false: the table is only named here, whichever mode is asked
        // for.
        t->OpenTable(t->GetTableName().c_str(), true);
        return t;
    }

    DAT* OpenOutput(const std::string& path, bool header, int mode = DAT::MODE_WRITE_SEQUENTIAL)
    {
        // No Delimiter is set here, unlike in OpenInput, so the library's own default applies.
        DAT* t = Table();
        t->SetType("DTF", mode);
        t->SetOption("HasNameHeader", header ? "true" : "false");
        t->OpenDB(path.c_str(), true, true);
        t->OpenTable(t->GetTableName().c_str(), true);  // named, defined below, opened later
        return t;
    }
};

inline constexpr char kPeople[] = "Name,Town\r\nAnn,Leeds\r\nBob,York\r\nCid,Hull\r\n";

// For example, lines(2, true) gives "Id,Value\r\n1,v1\r\n2,v2\r\n"; with n at 0, only the header
// or an empty text is left.
inline std::string lines(int n, bool header)
{
    std::string s = header ? "Id,Value\r\n" : "";
    for (int i = 1; i <= n; ++i)
        s += std::to_string(i) + ",v" + std::to_string(i) + "\r\n";
    return s;
}

#endif
