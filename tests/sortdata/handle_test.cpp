// The handle: load order and partial loads, unload, answers of sub-databases
// never loaded, version functions, and the load failures of every file set.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "sortdata/rvdb32.h"
#include "tests/sortdata/answer.h"
#include "tests/sortdata/fixture.h"

namespace {

using fixture::Lines;
using fixture::TempDir;

// The returned text is copied into the string before the local buffer goes out of scope.
std::string error_of(RVDB_Handle* h) {
    char err[1024];
    return RVDB_Error(h, err);
}

// Gives each test a fresh handle with nothing loaded. If allocation fails, the ASSERT in SetUp
// skips the test body but TearDown still runs, which works because RVDB_Release takes the address
// of a null handle.
class Handle : public ::testing::Test {
protected:
    void SetUp() override {
        h = RVDB_Allocate();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { RVDB_Release(&h); }
    RVDB_Handle* h = nullptr;
};

// On a fresh handle status 0 is an answer, 1 means nothing was found and -1 is an error, mostly
// with a text. The order of checks shows too: type 1, code 2 reports a missing zone table for "0"
// but a bad index for "a", so the index is parsed first.
TEST_F(Handle, NeverLoadedObjectsAnswerFromEmptyTables) {
    struct Case {
        int dbtype, code;
        const char* arg;
        int status;
        const char* out;
        const char* error;
    };
    // Counts mostly answer "0" with status 0, while an index into an empty table is out of range
    // and gives -1. Types 1 and 4 share their MSDB texts, as 2 and 8 share the WSDB ones. A type
    // must be one known bit: 3 is refused although 1 and 2 are both valid, and 64 answers 1
    // without a text. Code 31 has no mapping to apply, so it returns its argument.
    const Case cases[] = {
        {1, 1, "", -1, "", "MSDB_GetNumZones - Database is not zonal\n"},
        {1, 2, "0", -1, "", "MSDB_GetZone - Database is not zonal\n"},
        {1, 2, "a", -1, "", "MSDB_GetZone - Bad index"},
        {1, 3, "", -1, "", "MSDB_GetZones - Database is not zonal\n"},
        {1, 6, "AB1 1", -1, "", "MSDB_GetZoneByPC - Mailsort database is not zonal\n"},
        {4, 1, "", -1, "", "MSDB_GetNumZones - Database is not zonal\n"},
        {1, 4, "AB1 1", 1, "", ""},
        {1, 5, "TOWN", 1, "", ""},
        {1, 7, "12345", 1, "", ""},
        {1, 8, "12300", 1, "", ""},
        {1, 11, "X", 1, "", ""},
        {1, 12, "A", 1, "", ""},
        {1, 13, "123", 1, "", ""},
        {1, 15, "12345", 1, "", ""},
        {1, 30, "AB1 1", 1, "", ""},
        {1, 9, "", 0, "0", ""},
        {1, 16, "", 0, "0", ""},
        {1, 17, "", 0, "0", ""},
        {1, 19, "", 0, "0", ""},
        {1, 23, "", 0, "0", ""},
        {1, 25, "", 0, "0", ""},
        {1, 32, "", 0, "0", ""},
        {1, 10, "0", -1, "", "MSDB_GetGeogSeqByIdx - index is out of range"},
        {1, 14, "0", -1, "", "MSDB_GetAreaIDForDisplay - index is out of range"},
        {1, 20, "0", -1, "", "MSDB_GetSSC1400 - index is out of range"},
        {1, 22, "0", -1, "", "MSDB_GetSSC120 - index is out of range"},
        {1, 26, "0", -1, "", "MSDB_GetSSCZ1400 - index is out of range"},
        {1, 28, "0", -1, "", "MSDB_GetSSCZ120 - index is out of range"},
        {1, 31, "12345", 0, "12345", ""},
        {2, 1, "", -1, "0", "WSDB_GetNumZones - Database is not zonal\n"},
        {2, 2, "0", -1, "", "WSDB_GetZone - Database is not zonal\n"},
        {2, 3, "", -1, "", "WSDB_GetZones - Database is not zonal\n"},
        {2, 5, "AB1 1A", -1, "", "WSDB_GetZoneByPC - Database is not zonal\n"},
        {8, 9, "", -1, "0", "WSDB_GetNumWalks - wsx data file not found\n"},
        {2, 11, "", -1, "0", "WSDB_GetNumWalksZ - wsx data file not found\n"},
        {2, 10, "0", -1, "", "WSDB_GetWalk - index is out if range\n"},
        {2, 12, "0", -1, "", "WSDB_GetWalkZ - index is out if range\n"},
        {2, 8, "", 0, "0", ""},
        {2, 4, "AB1 1AA", 1, "", ""},
        {2, 6, "12345678", 1, "", ""},
        {2, 7, "12345", 1, "", ""},
        {2, 13, "12345678", 1, "", ""},
        {2, 20, "AB1 1AA", 1, "", ""},
        {16, 1, "12345OPT       LETTER         0", 1, "", ""},
        {16, 25, "12345OPT       LETTER         0", 1, "", ""},
        {32, 1, "12345", 1, "", ""},
        {32, 8, "12345", 1, "", ""},
        {32, 100, "101", 1, "", ""},
        {32, 101, "101", 1, "", ""},
        {32, 300, "12345", 0, "", ""},
        {32, 200, "20190101", 0, "", ""},
        {256, 1, "", 0, "0", ""},
        {256, 2, "0", 1, "", ""},
        {256, 3, "123", 1, "", ""},
        {256, 4, "123", 1, "", ""},
        {256, 5, "LON", 1, "", ""},
        {256, 10, "123", 1, "", ""},
        {256, 11, "123", 1, "", ""},
        {256, 12, "20190101", 0, "", ""},
        {512, 1, "AB10", 1, "", ""},
        {512, 2, "AB10", 1, "", ""},
        {512, 3, "BR0001", 1, "", ""},
        {512, 50, "20190101", 0, "", ""},
        {512, 50, "20190132", -1, "", "DHLDB_SetCollectionDate - the collection date is not valid."},
        {512, 50, "x", -1, "", "DHLDB_SetCollectionDate - the format of the collection date is not valid."},
        {512, 4, "", -1, "", "DHLDB_Lookup - Function not found '4'\n"},
        {64, 1, "", 1, "", ""},
        {3, 1, "", -1, "", "RVDB_Lookup - 'dbtype' not found '3'\n"},
        {128, 1, "", -1, "", "RVDB_Lookup - 'dbtype' not found '128'\n"},
    };
    for (const Case& c : cases) {
        // All rows fail on the same source lines, so the trace names the row as type/code, for
        // example 16/25.
        SCOPED_TRACE(std::to_string(c.dbtype) + "/" + std::to_string(c.code));
        Answer a = look(h, c.dbtype, c.code, c.arg);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.out, c.out);
        EXPECT_EQ(a.error, c.error);
    }
}

TEST_F(Handle, FlagsThatReadNothing) {
    // The directory does not exist, so a result of 1 shows that these flags open no file. The
    // unknown bit 1024 is ignored as well.
    EXPECT_EQ(RVDB_Load(h, 0, "/nonexistent", 0), 1);
    EXPECT_EQ(RVDB_Load(h, 64, "/nonexistent", 0), 1);
    EXPECT_EQ(look(h, 64, 7).status, 1);
    EXPECT_EQ(RVDB_Load(h, 512 | 1024, "/nonexistent", 0), 1);
    char v[512];
    // The load with bit 512 succeeded, yet there is no version to report, and the lookup below
    // still finds nothing.
    EXPECT_STREQ(RVDB_GetDBVersionString(h, 512, v), "");
    EXPECT_STREQ(RVDB_GetDBVersion(h, 512, v), "");
    EXPECT_EQ(look(h, 512, 1, "AB10").status, 1);
}

TEST_F(Handle, VersionsAndRelease) {
    char v[64];
    EXPECT_STREQ(RVDB_PSGetVersion(v), "2.7.0");
    for (int t : {1, 2, 4, 8, 16, 32, 256, 512}) EXPECT_STREQ(RVDB_GetVersion(t, v), "2.7.0") << t;
    // Only a single known type has a version; a sum such as 3 gives an empty string and not the
    // version of its parts.
    for (int t : {0, 3, 64, 128, 1024}) EXPECT_STREQ(RVDB_GetVersion(t, v), "") << t;
    // Both a null argument and a pointer to a null handle are accepted.
    RVDB_Release(nullptr);
    RVDB_Handle* none = nullptr;
    RVDB_Release(&none);
    RVDB_Handle* other = RVDB_Allocate();
    // Release sets the caller's pointer to null, so a second release of the same variable has
    // nothing left to free.
    RVDB_Release(&other);
    EXPECT_EQ(other, nullptr);
}

TEST_F(Handle, MissingFileNamesThePath) {
    TempDir dir;
    // The directory is empty, so the file named in the error is the first one opened: of the two
    // sets in 288, type 32 is read before type 256.
    EXPECT_EQ(RVDB_Load(h, 288, dir.path().c_str(), 0), 0);
    EXPECT_EQ(error_of(h), "Error opening '" + dir.path() + "/twkdsafl.dat'");
    // Every call that takes the handle clears the text.
    char v[512];
    RVDB_GetDBVersion(h, 1, v);
    EXPECT_EQ(error_of(h), "");
}

TEST_F(Handle, FileNamesAreFoundWithoutRegardToCase) {
    TempDir dir;
    fixture::write_standard(dir);
    // These names cover all three sets loaded below; the other files keep their lower-case names.
    for (const char* name : {"twkms0.dat", "twkms3.dat", "sscdepot.dat", "twkdsafl.dat"}) {
        std::string upper = name;
        // toupper is undefined for negative values, so the character goes through unsigned char
        // first.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::rename(dir.file(name).c_str(), dir.file(upper).c_str());
    }
    ASSERT_EQ(RVDB_Load(h, 1 | 32 | 256, dir.path().c_str(), 0), 1) << error_of(h);
    // A selection ending in 00 is looked up by its first three digits, so 12300 finds the label of
    // residue 123. That label comes from twkms3.dat, one of the renamed files.
    EXPECT_EQ(look(h, 1, 7, "12300").out, "RESIDUE 123");
    EXPECT_EQ(look(h, 256, 4, "123").out, "ABC");
}

TEST_F(Handle, SecondLoadOfALoadedTypeKeepsItsData) {
    TempDir a, b;
    fixture::write_standard(a);
    fixture::write_standard(b);
    // The two directories differ only in this label, so the text for 12345 shows which one is
    // serving.
    b.write("twkms2.dat", {"twkms2.dat", "recid;ssc;label;filler;mech", "1;12345;OTHER LABEL;x;N"});
    ASSERT_EQ(RVDB_Load(h, 1, a.path().c_str(), 0), 1);
    // The type is already loaded, so this call returns 1 without taking anything from b.
    ASSERT_EQ(RVDB_Load(h, 1, b.path().c_str(), 0), 1);
    EXPECT_EQ(look(h, 1, 7, "12345").out, "LABEL 12345");
    // Unload empties the tables and also forgets that the type was loaded; without the latter the
    // next load would be skipped.
    RVDB_Unload(h);
    EXPECT_EQ(look(h, 1, 7, "12345").status, 1);
    ASSERT_EQ(RVDB_Load(h, 1, b.path().c_str(), 0), 1);
    EXPECT_EQ(look(h, 1, 7, "12345").out, "OTHER LABEL");
}

TEST_F(Handle, FailedLoadKeepsEarlierSubDatabasesUntilUnload) {
    TempDir a, b;
    fixture::write_standard(a);
    fixture::write_standard(b);
    // Flags 3 ask for types 1 and 2. Type 1 is read first and succeeds, then the missing walk file
    // fails the whole call.
    a.remove("twkwsa.dat");
    b.write("twkms2.dat", {"twkms2.dat", "recid;ssc;label;filler;mech", "1;12345;OTHER LABEL;x;N"});
    EXPECT_EQ(RVDB_Load(h, 3, a.path().c_str(), 0), 0);
    EXPECT_EQ(error_of(h), "Error opening '" + a.path() + "/twkwsa.dat'");
    // The mailsort tables loaded before the failure answer, but their bit is
    // not recorded.
    EXPECT_EQ(look(h, 1, 7, "12345").out, "LABEL 12345");
    // With the walk set loaded this key would give HIGH STREET, so status 1 shows that nothing of
    // it was kept.
    EXPECT_EQ(look(h, 2, 6, "12345002").status, 1);
    // Unload empties them too, so a load from elsewhere serves the new data.
    RVDB_Unload(h);
    EXPECT_EQ(look(h, 1, 7, "12345").status, 1);
    char v[512];
    // No version is reported for a set that is no longer loaded.
    EXPECT_STREQ(RVDB_GetDBVersionString(h, 1, v), "");
    ASSERT_EQ(RVDB_Load(h, 1, b.path().c_str(), 0), 1);
    EXPECT_EQ(look(h, 1, 7, "12345").out, "OTHER LABEL");
}

TEST_F(Handle, LoadStopsAtTheFirstFailureInItsOrder) {
    TempDir dir;
    fixture::write_standard(dir);
    // Both sets lack a file, so the error text tells which of them was tried first.
    dir.remove("twkfl.dat");
    dir.remove("twkdsms3.dat");
    // Final label (16) comes before the downstream-access mailsort set (4).
    EXPECT_EQ(RVDB_Load(h, 4 | 16, dir.path().c_str(), 0), 0);
    EXPECT_EQ(error_of(h), "Error opening '" + dir.path() + "/twkfl.dat'");
    char v[512];
    // The load stopped before it reached this set, so it has no version either.
    EXPECT_STREQ(RVDB_GetDBVersionString(h, 4, v), "");
}

TEST_F(Handle, OptionalFilesMayBeMissing) {
    TempDir dir;
    fixture::write_standard(dir);
    dir.remove("twkms7.dat");
    dir.remove("twkwsx.dat");
    // The last argument demands zones, which the standard files have, so only the two missing
    // files could stop this load.
    ASSERT_EQ(RVDB_Load(h, 3, dir.path().c_str(), 1), 1) << error_of(h);
    // Without the mapping file a selection answers as itself, and the count below is 0.
    EXPECT_EQ(look(h, 1, 31, "12345").out, "12345");
    EXPECT_EQ(look(h, 1, 32).out, "0");
    Answer walks = look(h, 2, 9);
    // The missing walk list is no load error; it shows only when a lookup needs it.
    EXPECT_EQ(walks.status, -1);
    EXPECT_EQ(walks.error, "WSDB_GetNumWalks - wsx data file not found\n");
    EXPECT_EQ(look(h, 2, 11).error, "WSDB_GetNumWalksZ - wsx data file not found\n");
    EXPECT_EQ(look(h, 2, 10, "0").error, "WSDB_GetWalk - index is out if range\n");
    // The walk lookup does not need that list. Row AB1 1A holds 12345678, and the last letter B
    // picks the second cell, 002, which follows the first five digits: 12345002.
    EXPECT_EQ(look(h, 2, 4, "AB1 1AB").out, "12345002");
}

TEST_F(Handle, LongResultsAreCappedForTheCallersBuffer) {
    TempDir dir;
    fixture::write_standard(dir);
    // No mapping matches 200 sevens, so code 31 would return them whole were it not for the cap.
    std::string ssc(200, '7');
    ASSERT_EQ(RVDB_Load(h, 1, dir.path().c_str(), 0), 1);
    char out[256];
    // The buffer holds no zero byte beforehand, so the terminator that strlen finds must have been
    // written by the lookup.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(RVDB_Lookup(h, 1, 31, ssc.c_str(), "", out), 0);
    // 99 characters and the terminator make 100 bytes. The buffer here has room for all 200, so
    // the limit comes from the library and not from this array.
    EXPECT_EQ(std::strlen(out), 99u);
}

// One file of the standard set changed (or removed) and the load's text.
struct LoadFailure {
    // Must be a single bit, because the test also passes it as the type when it asks for the
    // version after a failed load.
    unsigned flags;
    std::string file;
    Lines lines;  // empty: the file is removed
    std::string error;  // "@" stands for the data directory
    // Passed as the last argument of RVDB_Load; 1 makes a set without a zone column fail.
    int zonal = 0;
};

// There are nine names, so a row of ten values is one too many. A row of four stops before
// owning_destination_office, which twkfl.dat reports; twkflc.dat reports
// processing_destination_office for the same row.
const std::string kFlNames =
    "ssc;mail_options;format;delivery_speed;owning_destination_office;processing_destination_office;"
    "destination_description;alpha_code;mcsc";

// Each entry spoils one file of an otherwise complete standard set and gives the exact text
// expected. An empty text means the load must succeed. Empty lines remove the file, whereas {""}
// leaves a file with one blank line, which fails on its version record instead.
std::vector<LoadFailure> load_failures() {
    std::string many = "recid";
    // With recid this makes 71 fields, above the limit of 64.
    for (int i = 0; i < 70; ++i) many += ";x";
    return {
        {1, "twkms0.dat", {}, "Error opening '@/twkms0.dat'"},
        {1, "twkms0.dat", {""}, "The version record is missing or wrong in 'twkms0.dat'."},
        {1, "twkms0.dat", {"twkms9.dat", "recid;district;sector;ssc"}, "The version record is missing or wrong in 'twkms0.dat'."},
        {1, "twkms0.dat", {"#" + std::string(600, 'v')}, "The version record is missing or wrong in 'twkms0.dat'."},
        {1, "twkms0.dat", {"twkms0.dat;" + std::string(600, 'v')}, "The version record is too long in 'twkms0.dat'."},
        {1, "twkms0.dat", {"twkms0.dat", "recid;district;sector"}, "MSDB_CHECKFIELD ssc field is missing in '@/twkms0.dat'"},
        {1, "twkms0.dat", {"twkms0.dat", "recid;district;sectors;ssc"}, "MSDB (doms1) - Field names are wrong in '@/twkms0.dat'"},
        {1, "twkms0.dat", {"twkms0.dat", "recid;district;sector;ssc"}, "MSDB (doms1) - Database is not zonal", 1},
        {1, "twkms0.dat", {"twkms0.dat", "recid;district;sector;ssc;zonal", "1;AB1;2;12345;A;"},
         "MSDB (doms1) - Incorrect number of fields in '@/twkms0.dat'"},
        {1, "twkms0.dat", {"twkms0.dat", "", "1;AB1;2;12345"}, "MSDB (doms1) - Incorrect number of fields in '@/twkms0.dat'"},
        {1, "twkms0.dat", {"twkms0.dat", many}, "MSDB - More than 64 fields in '@/twkms0.dat'"},
        {1, "twkms0.dat",
         {"twkms0.dat", "recid;district;sector;ssc;zonal", "1;AB1;1;11111;A", "1;AB1;2;11111;B", "1;AB1;3;11111;C",
          "1;AB1;4;11111;D", "1;AB1;5;11111;E", "1;AB1;6;11111;F", "1;AB1;7;11111;G", "1;AB1;8;11111;H",
          "1;AB1;9;11111;I", "1;AB2;1;11111;J", "1;AB2;2;11111;K"},
         "MSDB (doms1) - More than 11 zone letters in '@/twkms0.dat'"},
        {1, "twkms2.dat", {"twkms2.dat", "recid;ssc;label;filler;mech", "1;12345;L;x"},
         "MSDB_CHECKFIELD mech field is missing in '@/twkms2.dat'"},
        {1, "twkms2.dat", {"twkms2.dat", "recid;ssc;label;fill;mech"}, "MSDB (doms2) - Field names are wrong in '@/twkms2.dat'"},
        {1, "twkms3.dat", {"twkms3.dat", "recid;residue;label;geogseq;mech", "1;123;L;AA;N;x"},
         "MSDB (doms3) - Incorrect number of fields in '@/twkms3.dat'"},
        {1, "twkms4.dat", {"twkms4.dat", "recid;Town;residue"}, "MSDB (doms4) - Field names are wrong in '@/twkms4.dat'"},
        {1, "twkms5.dat", {"twkms5.dat", "recid;areaid;areatitle", "1;A"},
         "MSDB_CHECKFIELD areatitle field is missing in '@/twkms5.dat'"},
        {1, "twkms6.dat", {}, "Error opening '@/twkms6.dat'"},
        {1, "twkms6.dat", {"twkms6.dat", "recid;areaid;residue", "1;A;123;4"},
         "MSDB (doms6) - Incorrect number of fields in '@/twkms6.dat'"},
        {4, "twkdsms1.dat", {}, "Error opening '@/twkdsms1.dat'"},
        {2, "twkwsa.dat", {"twkwsa.dat", "pc;ssc"}, "WSDB_CHECKFIELDS - walk field is missing in '@/twkwsa.dat'"},
        {2, "twkwsa.dat", {"twkwsa.dat", "pc;ssc;walks"}, "WSDB (dowsa) - Field names are wrong in '@/twkwsa.dat'"},
        {2, "twkwsa.dat", {"twkwsa.dat", "pc;ssc;walk"}, "WSDB (dowsa) - Database is not zonal", 1},
        {2, "twkwsa.dat", {"twkwsa.dat", "pc;ssc;walk;zone", "AB1 1A;1;2"}, "WSDB (dowsa) - Incorrect number of field"},
        {2, "twkwsb.dat", {"twkwsb.dat", "walkcode;walkname;delivery_office;x"},
         "WSDB (dowsb) - Field names are wrong in '@/twkwsb.dat'"},
        {2, "twkwsb.dat", {"twkwsb.dat", "walkcode;walkname", "1;2;3"}, "WSDB (dowsb) - Incorrect number of field"},
        {8, "twkdswsb.dat", {"TWKDSWSB.DAT"}, ""},  // accepted: version text in other case, no rows
        {16, "twkfl.dat", {"twkfl.dat;", kFlNames, "1;2;3;4"},
         "FLDB_CHECKFIELD - owning_destination_office field is missing in '@/twkfl.dat'"},
        {16, "twkflc.dat", {"twkflc.dat;", kFlNames, "1;2;3;4"},
         "FLDB_CHECKFIELD - processing_destination_office field is missing in '@/twkflc.dat'"},
        {16, "twkflc.dat", {"twkflc.dat;", kFlNames, "1;2;3;4;5;6;7;8;9;10"}, "FLDB (doflc) - Incorrect number of field"},
        {16, "twkfl.dat", {"twkfl.dat;", "ssc;mail_options;format;speed;a;b;c;d;e"},
         "FLDB (dofl) - Field names are wrong in '@/twkfl.dat'"},
        {16, "twkfl.dat", {"twkfl.dat", kFlNames}, "The version record is missing or wrong in 'twkfl.dat'."},
        {32, "twkdsafl.dat",
         {"twkdsafl.dat;", "startdate;version;destofficeid;ssc;destoffice;selname;seldesc", "", "2019041;A;1;2;3;4;5"},
         "The start date on line 4 is not formatted correctly in @/twkdsafl.dat."},
        {32, "twkdsafl.dat",
         {"twkdsafl.dat;", "startdate;version;destofficeid;ssc;destoffice;selname;seldesc", "20190229;A;1;2;3;4;5"},
         "The start date on line 3 is not valid in @/twkdsafl.dat."},
        {32, "twkdsafl.dat",
         {"twkdsafl.dat;", "startdate;version;destofficeid;ssc;destoffice;selname;seldesc", "20190228;A;1;2;3;4"},
         "DSAFLDB_CHECKFIELD 'seldesc' field is missing or blank in '@/twkdsafl.dat'"},
        {32, "twkdsafl.dat",
         {"twkdsafl.dat;", "startdate;version;destofficeid;ssc;destoffice;selname;seldesc", "20190228;A;1;2;3;4;5;6"},
         "DSAFLDB - Incorrect number of fields in record 3 of @/twkdsafl.dat"},
        {32, "twkdsafl.dat", {"twkdsafl.dat;", "startdate;version;destofficeid;ssc;destoffice;name;seldesc"},
         "DSAFLDB - Field names are wrong in '@/twkdsafl.dat'"},
        // One file set must keep one layout: a plain file among dated ones fails.
        {32, "twkdsaflc.dat", {"twkdsaflc.dat;", "destofficeid;ssc;destoffice;selname;seldesc", "103;12345;A;B;C"},
         "DSAFLDB - The plain and dated layouts are mixed in '@/twkdsaflc.dat'"},
        {32, "twkdsadestn.dat", {"twkdsadestn.dat;", "startdate;;destofficeid;officename;a;b;c;postcode"},
         "DSAFLDB_CHECKFIELD 'version' field is missing or blank in '@/twkdsadestn.dat'"},
        {32, "twkdsadestn.dat", {"twkdsadestn.dat;", "startdate;version;destofficeid;officename;a;b;c"},
         "DSAFLDB_CHECKFIELD 'postcode' field is missing or blank in '@/twkdsadestn.dat'"},
        {32, "twkdsadestn.dat", {"twkdsadestn.dat;", "startdate;version;destofficeid;office;a;b;c;postcode"},
         "DSAFLDB (dodestn) - Field names are wrong in '@/twkdsadestn.dat'"},
        {32, "twkdsadestn.dat",
         {"twkdsadestn.dat;", "startdate;version;destofficeid;officename;a;b;c;postcode", "20190101;A;1;N;a;b;c;P;x"},
         "DSAFLDB  - Incorrect number of field"},
        {256, "sscdepot.dat", {"sscdepot.dat;"}, "The version record is missing or wrong in 'sscdepot.dat'."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "2019010120190630123ABCDLONDON", "2019070220301231123WXYZLONDON"},
         "The dates are wrong in residue 123 in sscdepotex.dat."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "2019010120190630123ABCDLONDON", "2019063020301231123WXYZLONDON"},
         "The dates are wrong in residue 123 in sscdepotex.dat."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "", "2019063120190630123ABCDLONDON"},
         "The start date on line 3 is not valid in sscdepotex.dat."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "2019010120191331123ABCDLONDON"},
         "The end date on line 2 is not valid in sscdepotex.dat."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "2019x10120190630123ABCDLONDON"},
         "The start date on line 2 is not formatted correctly in sscdepotex.dat."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "20190101201906 0123ABCDLONDON"},
         "The end date on line 2 is not formatted correctly in sscdepotex.dat."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "2019070120190630123ABCDLONDON"},
         "The start date is after the end date on line 2 in sscdepotex.dat."},
        {256, "sscdepotex.dat", {"#sscdepotex.dat;", "1969010120190630123ABCDLONDON"},
         "The start date on line 2 is not valid in sscdepotex.dat."},
        {256, "geog.dat", {}, "Error opening '@/geog.dat'"},
    };
}

TEST(LoadFailures, EachFileSetReportsItsText) {
    // Each case runs with both line endings and must give the same text, so a trailing CR may not
    // reach a field name or a value.
    for (bool crlf : {false, true}) {
        for (const LoadFailure& c : load_failures()) {
            SCOPED_TRACE(c.file + " -> " + c.error + (crlf ? " (CR LF)" : ""));
            TempDir dir;
            // The complete set is written first, so the one file changed next is the only possible
            // cause of the failure.
            fixture::write_standard(dir, crlf);
            if (c.lines.empty())
                dir.remove(c.file);
            else
                dir.write(c.file, c.lines, crlf);
            // A new handle for each case, since a type that is already loaded would not be read
            // again.
            RVDB_Handle* h = RVDB_Allocate();
            int ok = RVDB_Load(h, c.flags, dir.path().c_str(), c.zonal);
            std::string expected = c.error;
            size_t at = expected.find('@');
            // The directory name differs on each run, so it is put in for the "@" only now. Just
            // the first one is replaced, and no text has more.
            if (at != std::string::npos) expected.replace(at, 1, dir.path());
            // An entry without a text is a load that must succeed, so the expected result follows
            // from the text alone.
            EXPECT_EQ(ok, expected.empty() ? 1 : 0);
            EXPECT_EQ(error_of(h), expected);
            if (!ok) {
                // A failed load leaves its sub-database empty.
                char v[512];
                EXPECT_STREQ(RVDB_GetDBVersionString(h, static_cast<int>(c.flags), v), "");
            }
            RVDB_Release(&h);
        }
    }
}

// A folder or a FIFO in place of a data file is refused at once, naming
// it: a FIFO that nothing writes to held the load for good.
TEST(LoadFailures, FileThatIsNotRegularIsRefusedAtOnce) {
    // Each case puts a FIFO or a directory where the load looks for one data file.
    struct Case {
        unsigned flags;
        const char* file;  // made in place of the standard one
        const char* name;  // the name the error gives
        bool fifo;
    };
    const Case cases[] = {
        {1, "twkms0.dat", "twkms0.dat", true},
        {1, "twkms3.dat", "twkms3.dat", false},
        {2, "twkwsb.dat", "twkwsb.dat", true},
        {16, "twkflc.dat", "twkflc.dat", true},
        {32, "twkdsadestn.dat", "twkdsadestn.dat", false},
        {256, "geog.dat", "geog.dat", true},
        // found through the name in other letter case
        {256, "SSCDEPOT.DAT", "sscdepot.dat", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        fixture::write_standard(dir);
        // The standard file has to go first. Otherwise the new entry could not take its name, and
        // in the last case the lower-case file would be found before the upper-case FIFO.
        dir.remove(c.name);
        // A failed mkfifo ends the test, as the load would then report a missing file instead.
        if (c.fifo)
            ASSERT_EQ(mkfifo(dir.file(c.file).c_str(), 0600), 0);
        else
            std::filesystem::create_directory(dir.file(c.file));
        RVDB_Handle* h = RVDB_Allocate();
        alarm(20);  // a load that waits on the FIFO ends the test
        EXPECT_EQ(RVDB_Load(h, c.flags, dir.path().c_str(), 0), 0);
        // Cancels the timer, which would otherwise end the program during a later test.
        alarm(0);
        // The error gives the lower-case name the load asked for, even where SSCDEPOT.DAT was
        // found. The FIFO gets a text of its own, while a directory gets the usual system wording.
        EXPECT_EQ(error_of(h), "Error opening '" + dir.file(c.name) + "' - " +
                                   (c.fifo ? "not a regular file" : "Is a directory"));
        RVDB_Release(&h);
    }
}

TEST(Mailsort, PlainSetLoadsWithoutZonesUnlessRequired) {
    TempDir dir;
    fixture::write_standard(dir);
    // Both sector files lose their zone column, and the second has no rows, so AB1 2 is the only
    // sector in the set.
    dir.write("twkms0.dat", {"twkms0.dat", "recid;district;sector;ssc", "1;AB1;2;12345"});
    dir.write("twkms1.dat", {"twkms1.dat", "recid;district;sector;ssc"});
    RVDB_Handle* h = RVDB_Allocate();
    // The last argument is 0; with 1 the same files would fail as not zonal.
    ASSERT_EQ(RVDB_Load(h, 1, dir.path().c_str(), 0), 1);
    EXPECT_EQ(look(h, 1, 16).out, "0");
    // Lookups that need zones report an error, while the plain sector lookup below still answers.
    EXPECT_EQ(look(h, 1, 3).error, "MSDB_GetZones - Database is not zonal\n");
    EXPECT_EQ(look(h, 1, 6, "AB1 2").error, "MSDB_GetZoneByPC - Mailsort database is not zonal\n");
    EXPECT_EQ(look(h, 1, 4, "AB1 2").out, "12345");
    // ABERDEEN is the first town; its residue 123 is padded to 12300 and then gets the letter Z.
    EXPECT_EQ(look(h, 1, 26, "0").out, "12300Z");  // towns add zone Z even to a plain set
    RVDB_Release(&h);
}

// A sector's selection, in both mailsort sets: a short code read from the
// data is padded with '0', only a key's first five characters count, and of
// equal keys the first row answers.
TEST(Mailsort, SectorSelectionPadsAndTakesTheFirstOfEqualKeys) {
    TempDir dir;
    fixture::write_standard(dir);
    // Both sets get the same rows, each file under its own name in the version record, so the
    // checks below can run unchanged for types 1 and 4.
    for (const char* name : {"twkms0.dat", "twkdsms0.dat"})
        dir.write(name, {name, "recid;district;sector;ssc", "1;AB1;2;456", "2;AB1;3;77", "3;AB1;3;12345",
                         "4;AB10;2;1234567"});
    // The second sector file is left without rows, so every answer comes from the rows above.
    for (const char* name : {"twkms1.dat", "twkdsms1.dat"}) dir.write(name, {name, "recid;district;sector;ssc"});
    RVDB_Handle* h = RVDB_Allocate();
    ASSERT_EQ(RVDB_Load(h, 1 | 4, dir.path().c_str(), 0), 1);
    for (int dbtype : {1, 4}) {
        SCOPED_TRACE(dbtype);
        // 456 is filled up on the right to 45600, and 77 likewise to 77000.
        EXPECT_EQ(look(h, dbtype, 4, "AB1 2").out, "45600");
        EXPECT_EQ(look(h, dbtype, 4, "AB1 3").out, "77000");
        EXPECT_EQ(look(h, dbtype, 4, "AB1 3XYZ").out, "77000");
        // A four-character district leaves no space before the sector. The stored 1234567 is cut
        // to its first five digits.
        EXPECT_EQ(look(h, dbtype, 4, "AB102").out, "12345");
        EXPECT_EQ(look(h, dbtype, 4, "AB1 4").status, 1);
        // Code 30 returns the selection and the sector key, joined by a colon.
        EXPECT_EQ(look(h, dbtype, 30, "AB1 3").out, "77000:AB1 3");
    }
    RVDB_Release(&h);
}

TEST(Mailsort, AreaIdBeyondTheSequenceCellsIsOutOfRange) {
    TempDir dir;
    fixture::write_standard(dir);
    Lines areas = {"twkms5.dat", "recid;areaid;areatitle"};
    // A to Q are 17 areas, one more than the 16 cells of a geogseq value.
    for (char c = 'A'; c <= 'Q'; ++c) areas.push_back(std::string("1;") + c + ";AREA " + c);
    dir.write("twkms5.dat", areas);
    RVDB_Handle* h = RVDB_Allocate();
    ASSERT_EQ(RVDB_Load(h, 1, dir.path().c_str(), 0), 1);
    EXPECT_EQ(look(h, 1, 9).out, "17");
    // Selection 12345 leads to residue 123. P is the sixteenth area, so its cell starts at offset
    // 30 and holds the last two characters, PP.
    EXPECT_EQ(look(h, 1, 13, "12345", "P").out, "PP");
    // Q would start at offset 32, just past the end of the value. The load accepts such an area;
    // only this lookup refuses it.
    Answer q = look(h, 1, 13, "12345", "Q");
    EXPECT_EQ(q.status, -1);
    EXPECT_EQ(q.error, "MSDB_GetGeogSeqBySSCAndID - Geog id is not in range");
    // The index counts from 0, so 16 is the seventeenth area. It can still be listed although it
    // has no sequence cell.
    EXPECT_EQ(look(h, 1, 14, "16").out, "Q (AREA Q)");

    // R to Z bring the list to 26 areas, which is the limit, and the lower-case a after them is
    // the one too many.
    for (char c = 'R'; c <= 'Z'; ++c) areas.push_back(std::string("1;") + c + ";AREA " + c);
    areas.push_back("1;a;AREA a");
    dir.write("twkms5.dat", areas);
    // Without this the second load would keep the old tables and never read the longer file.
    RVDB_Unload(h);
    EXPECT_EQ(RVDB_Load(h, 1, dir.path().c_str(), 0), 0);
    EXPECT_EQ(error_of(h), "MSDB (doms5) - More than 26 area ids in '" + dir.file("twkms5.dat") + "'");
    RVDB_Release(&h);
}

TEST(DownstreamAccess, PlainSetAnswersCode300WithTheDataVersion) {
    TempDir dir;
    fixture::write_standard(dir);
    // The plain layout has no startdate and version columns. All three files of the set change
    // together, because a mix of plain and dated files is refused.
    dir.write("twkdsafl.dat", {"twkdsafl.dat;PLAIN-1;B;D", "destofficeid;ssc;destoffice;selname;seldesc",
                               "101;12345;OFFICE A;SEL A;DESC A", "102;12345;OFFICE B;SEL B;DESC B"});
    dir.write("twkdsaflc.dat", {"twkdsaflc.dat;", "destofficeid;ssc;destoffice;selname;seldesc"});
    dir.write("twkdsadestn.dat",
              {"twkdsadestn.dat;", "destofficeid;officename;a;b;c;postcode", "101;OFFICE ONE;x;y;z;AB10 1AB"});
    RVDB_Handle* h = RVDB_Allocate();
    ASSERT_EQ(RVDB_Load(h, 32, dir.path().c_str(), 0), 1) << error_of(h);
    // Plain rows carry no version of their own, so the answer is the second field of the version
    // record.
    EXPECT_EQ(look(h, 32, 300, "12345").out, "PLAIN-1");
    // The date is still accepted, although no row of this set has a start date to compare it with.
    EXPECT_EQ(look(h, 32, 200, "19990101").status, 0);
    // Two rows have selection 12345, and the first one answers.
    EXPECT_EQ(look(h, 32, 2, "12345").out, "OFFICE A");  // plain rows ignore the date
    EXPECT_EQ(look(h, 32, 101, "101").out, "AB10 1AB");
    char v[512];
    EXPECT_STREQ(RVDB_GetDBVersion(h, 32, v), "PLAIN-1");
    RVDB_Release(&h);
}

TEST(DownstreamAccess, EachLoadResetsTheCollectionDate) {
    TempDir dir;
    fixture::write_standard(dir);
    RVDB_Handle* h = RVDB_Allocate();
    // Both types take a date before anything is loaded. 20181231 lies before every dated period in
    // the fixture, so if the load kept it, neither of the answers expected below could come back.
    EXPECT_EQ(look(h, 32, 200, "20181231").status, 0);
    EXPECT_EQ(look(h, 256, 12, "20181231").status, 0);
    ASSERT_EQ(RVDB_Load(h, 288, dir.path().c_str(), 0), 1);
    // Today is after every start date of the fixture.
    EXPECT_EQ(look(h, 32, 2, "12345").out, "OFFICE B");
    // The period of WXYZ runs from 20190701 to 20301231, so this answer depends on today's date
    // lying within it.
    EXPECT_EQ(look(h, 256, 11, "123").out, "WXYZ");
    RVDB_Release(&h);
}

}  // namespace
