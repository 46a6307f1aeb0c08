// Every function code of every sub-database through the exported interface,
// over the synthetic files with LF and with CR LF line ends.
#include <gtest/gtest.h>

#include <cstring>

#include "sortdata/rvdb32.h"
#include "tests/sortdata/answer.h"
#include "tests/sortdata/fixture.h"

namespace {

// Builds the 31-character key: five for the selection code, ten for the option, fifteen for the
// format and one for the speed. Code and format are cut to their width, but the option is only
// filled, so one longer than ten characters would push the later fields out of place.
std::string fl_key(const std::string& ssc, const std::string& opt, const std::string& format, char speed) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%5.5s%-10s%-15.15s%c", ssc.c_str(), opt.c_str(), format.c_str(), speed);
    return buf;
}

// One call and its expected answer. Status 0 is a hit, 1 means nothing was found, and -1 is a
// refused call with a message.
struct Case {
    int dbtype;
    int code;
    std::string arg1, arg2;
    int status;
    std::string out;
    std::string error;  // only compared when status is -1
};

// Runs the cases in order on one handle, so a case that sets a collection date governs those after
// it. Moving such a row changes what the later rows should expect.
void run_cases(RVDB_Handle* h, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The trace names the call in a failure report, since the checks below share the same
        // source lines for the whole table.
        SCOPED_TRACE("dbtype " + std::to_string(c.dbtype) + " code " + std::to_string(c.code) + " arg '" + c.arg1 +
                     "'");
        Answer a = look(h, c.dbtype, c.code, c.arg1.c_str(), c.arg2.c_str());
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.out, c.out);
        // For status 0 or 1 the message has to be empty, which also shows that the text of an
        // earlier refused call does not linger.
        EXPECT_EQ(a.error, c.status < 0 ? c.error : std::string());
    }
}

// The parameter chooses the line ends of the written files: false for LF, true for CR LF. The
// expected answers are the same for both.
class Lookups : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fixture::write_standard(dir, GetParam());
        h = RVDB_Allocate();
        // A failed assertion here skips the body of the test, so no lookup runs on a handle that
        // was not allocated or not loaded.
        ASSERT_NE(h, nullptr);
        // The mask has one bit for each sub-database. The carrier set, 512, is left out, and the
        // version test relies on that.
        ASSERT_EQ(RVDB_Load(h, 1 | 2 | 4 | 8 | 16 | 32 | 256, dir.path().c_str(), 1), 1);
    }
    // The handle is released before the members of the fixture, the directory among them, are
    // destroyed.
    void TearDown() override { RVDB_Release(&h); }
    fixture::TempDir dir;
    // Starts as null so that TearDown has a defined value to pass on even when SetUp stops early.
    RVDB_Handle* h = nullptr;
};

// A count code goes with a code that takes an index from 0: four zones mean 3 is the last index
// and 4 is out of range. Text that is not purely digits, such as "+1", " 1" or an empty one, is a
// different error, "Bad index".
TEST_P(Lookups, Mailsort) {
    // Selection codes are padded before the search, so 456 finds the area of 45600. For code 15 a
    // code under two areas gives status 0 with an empty text, while an unknown code gives 1;
    // callers have to tell these apart. Code 31 returns its argument when there is nothing to
    // convert it to, as with 55555.
    std::vector<Case> cases = {
        {1, 1, "", "", 0, "4", ""},
        {1, 2, "3", "", 0, "Z", ""},
        {1, 2, "4", "", -1, "", "MSDB_GetZone - index is out of range"},
        {1, 2, "1a", "", -1, "", "MSDB_GetZone - Bad index"},
        {1, 2, "", "", -1, "", "MSDB_GetZone - Bad index"},
        {1, 3, "", "", 0, "ABCZ", ""},
        {1, 4, "AB102", "", 0, "12346", ""},
        {1, 4, "AB1 9", "", 1, "", ""},
        {1, 4, "AB1", "", 1, "", ""},  // shorter than a sector key
        {1, 5, "ABERDEEN", "", 0, "12300", ""},
        {1, 5, "BIRMINGHAMX", "", 0, "45600", ""},
        {1, 5, "DUNDEE", "", 1, "", ""},
        {1, 6, "EC1A1", "", 0, "C", ""},
        {1, 6, "ZZ1 1", "", 1, "", ""},
        {1, 7, "12345", "", 0, "LABEL 12345", ""},
        {1, 7, "12300", "", 0, "RESIDUE 123", ""},
        {1, 7, "99912", "", 0, "RESIDUE 999", ""},
        {1, 7, "1234", "", 1, "", ""},
        {1, 8, "12345", "", 0, "MECH 12345", ""},
        {1, 8, "123", "", 0, "MECH RESIDUE 123", ""},
        {1, 8, "99900", "", 1, "", ""},
        {1, 9, "", "", 0, "2", ""},
        {1, 10, "0", "", 0, "A", ""},
        {1, 10, "2", "", -1, "", "MSDB_GetGeogSeqByIdx - index is out of range"},
        {1, 10, "x", "", -1, "", "MSDB_GetGeogSeqByIdx - Bad index"},
        {1, 11, "SOUTH", "", 0, "A", ""},
        {1, 11, "south", "", 1, "", ""},
        {1, 12, "BX", "", 0, "NORTH", ""},
        {1, 12, "Q", "", 1, "", ""},
        {1, 13, "12345", "B", 0, "BB", ""},
        {1, 13, "12345", "C", -1, "", "MSDB_GetGeogSeqBySSCAndID - Geog id is not in range"},
        {1, 13, "45600", "A", 1, "", ""},
        {1, 13, "12345", "", 1, "", ""},
        {1, 14, "0", "", 0, "B (NORTH)", ""},
        {1, 14, "2", "", -1, "", "MSDB_GetAreaIDForDisplay - index is out of range"},
        {1, 14, "-1", "", -1, "", "MSDB_GetAreaIDForDisplay - Bad index"},
        {1, 15, "12346", "", 0, "AB", ""},
        {1, 15, "456", "", 0, "B ", ""},
        {1, 15, "12345", "", 0, "", ""},  // under two areas
        {1, 15, "11111", "", 1, "", ""},
        {1, 16, "", "", 0, "1", ""},
        {1, 17, "", "", 0, "5", ""},
        {1, 19, "", "", 0, "4", ""},
        {1, 20, "4", "", 0, "78900", ""},
        {1, 20, "5", "", -1, "", "MSDB_GetSSC1400 - index is out of range"},
        {1, 20, "", "", -1, "", "MSDB_GetSSC1400 - Bad index"},
        {1, 22, "2", "", 0, "55500", ""},
        {1, 22, "z", "", -1, "", "MSDB_GetSSC120 - Bad index"},
        {1, 22, "4", "", -1, "", "MSDB_GetSSC120 - index is out of range"},
        {1, 23, "", "", 0, "11", ""},
        {1, 25, "", "", 0, "8", ""},
        {1, 26, "5", "", 0, "12345C", ""},
        {1, 26, "11", "", -1, "", "MSDB_GetSSCZ1400 - index is out of range"},
        {1, 26, "+1", "", -1, "", "MSDB_GetSSCZ1400 - Bad index"},
        {1, 28, "3", "", 0, "12300Z", ""},
        {1, 28, "8", "", -1, "", "MSDB_GetSSCZ120 - index is out of range"},
        {1, 28, " 1", "", -1, "", "MSDB_GetSSCZ120 - Bad index"},
        {1, 30, "AB102", "", 0, "12346:AB10 2", ""},
        {1, 30, "B1  1", "", 0, "45600:B1 1", ""},
        {1, 31, "12345", "", 0, "321", ""},
        {1, 31, "55555", "", 0, "55555", ""},
        {1, 32, "", "", 0, "1", ""},
        {1, 18, "", "", -1, "", "MSDB_Lookup - Function not found '18'\n"},
        {1, 33, "", "", -1, "", "MSDB_Lookup - Function not found '33'\n"},
    };
    run_cases(h, cases);
    // The downstream-access set answers from its own files.
    for (Case& c : cases) c.dbtype = 4;
    run_cases(h, cases);
}

// The postcode without its last letter finds a row, and the last letter picks a three-digit cell
// in it. The cell is joined to the selection code: AB1 1AB takes cell 002 and gives 12345002. A
// cell of 000 means no walk and is reported as not found.
TEST_P(Lookups, WalkSort) {
    // Index errors are not uniform here. A zone index past the end is a "Bad index", a walk index
    // past the end is out of range, and a walk index that is not a number is read as 0 and
    // succeeds.
    std::vector<Case> cases = {
        {2, 1, "", "", 0, "3", ""},
        {2, 2, "1", "", 0, "B", ""},
        {2, 2, "3", "", -1, "", "WSDB_GetZone - Bad index"},
        {2, 2, "-1", "", -1, "", "WSDB_GetZone - Bad index"},
        {2, 3, "", "", 0, "ABZ", ""},
        {2, 4, "AB1 1AA", "", 0, "12345001", ""},
        {2, 4, "AB1 1AB", "", 0, "12345002", ""},  // B is the second cell
        {2, 4, "AB1 1AZ", "", 0, "12345020", ""},
        {2, 4, "AB1 1AD", "", 1, "", ""},  // cell "000"
        {2, 4, "AB1 1AC", "", 1, "", ""},  // C is not a final letter
        {2, 4, "AB1 1A", "", 1, "", ""},
        {2, 4, "AB1 1A1", "", 1, "", ""},
        {2, 4, "AB2 1AA", "", 1, "", ""},
        {2, 5, "AB1 1B", "", 0, "B", ""},
        {2, 5, "AB1 1C", "", 1, "", ""},
        {2, 6, "12345002", "", 0, "HIGH STREET", ""},
        {2, 6, "12345003", "", 1, "", ""},
        {2, 7, "12345", "", 0, "AB", ""},
        {2, 7, "12", "", 1, "", ""},
        {2, 8, "", "", 0, "1", ""},
        {2, 9, "", "", 0, "2", ""},
        {2, 10, "1", "", 0, "12345002", ""},
        {2, 10, "2", "", -1, "", "WSDB_GetWalk - index is out if range\n"},
        {2, 11, "", "", 0, "3", ""},
        {2, 12, "x", "", 0, "12345001A", ""},  // not a number reads as 0
        {2, 12, "3", "", -1, "", "WSDB_GetWalkZ - index is out if range\n"},
        {2, 13, "12345002", "", 0, "ABERDEEN DO", ""},
        {2, 20, "AB1 1AB", "", 0, "12345002:AB1 1", ""},
        {2, 20, "AB1 1AD", "", 1, "", ""},
        {2, 14, "", "", -1, "", "WSDB_Lookup - Function not found '14'\n"},
    };
    run_cases(h, cases);
    // The same expectations are run again for the downstream-access walk files, type 8, including
    // the WSDB_ prefix of the messages.
    for (Case& c : cases) c.dbtype = 8;
    run_cases(h, cases);
}

TEST_P(Lookups, FinalLabel) {
    // These three keys differ in the last character alone. Speed 2 has a row of its own, whereas
    // speed 1 has none and falls back to the speed 0 row.
    std::string zero = fl_key("12345", "OPT", "LETTER", '0');
    std::string one = fl_key("12345", "OPT", "LETTER", '1');
    std::string two = fl_key("12345", "OPT", "LETTER", '2');
    // This key is for the second file. Codes 21 to 25 ask there for the same fields that codes 1
    // to 5 take from the main file, so the two groups differ by 20.
    std::string second = fl_key("45600", "OPT", "LETTER", '3');
    // An empty key, or one cut to 20 characters and so without its full format and speed, is a
    // plain miss with status 1, not an error. Codes 6 and 20 lie just outside the two groups and
    // are refused as unknown functions.
    std::vector<Case> cases = {
        {16, 1, zero, "", 0, "OWNING ZERO", ""},
        {16, 1, one, "", 0, "OWNING ZERO", ""},  // speed 0 serves any speed
        {16, 2, two, "", 0, "PROCESSING TWO", ""},
        {16, 3, two, "", 0, "DESC TWO", ""},
        {16, 4, one, "", 0, "A", ""},
        {16, 5, two, "", 0, "M2", ""},
        {16, 1, fl_key("12345", "OPT", "PARCEL", '0'), "", 1, "", ""},
        {16, 1, "", "", 1, "", ""},
        {16, 1, zero.substr(0, 20), "", 1, "", ""},
        {16, 21, second, "", 0, "SECOND OWNING", ""},
        {16, 22, second, "", 0, "SECOND PROC", ""},
        {16, 23, second, "", 0, "SECOND DESC", ""},
        {16, 24, second, "", 0, "C", ""},
        {16, 25, second, "", 0, "MC", ""},
        {16, 21, zero, "", 1, "", ""},  // only in the main file
        {16, 6, zero, "", -1, "", "FLDB_Lookup - Function not found '6'\n"},
        {16, 20, zero, "", -1, "", "FLDB_Lookup - Function not found '20'\n"},
    };
    run_cases(h, cases);
}

// The order of the rows matters, because code 200 sets the collection date for those after it.
// Office 12345 is OFFICE A in April, OFFICE B from June, and not found for 31 December 2018,
// before the data begins.
TEST_P(Lookups, DownstreamAccessFinalLabel) {
    // Codes 5 to 8 read the second file and codes 1 to 4 the first. Code 100 accepts the beginning
    // of an office number, so 10 finds office 101, but an empty one finds nothing. A date can fail
    // in two ways: 2019-2-1 has the wrong form, 20190230 has the right form but is no real day.
    std::vector<Case> cases = {
        {32, 200, "20190415", "", 0, "", ""},
        {32, 1, "12345", "", 0, "101", ""},
        {32, 2, "12345", "", 0, "OFFICE A", ""},
        {32, 3, "12345", "", 0, "SEL A", ""},
        {32, 4, "12345", "", 0, "DESC A", ""},
        {32, 2, "123", "", 0, "OFFICE R", ""},  // read as 12300
        {32, 5, "12345", "", 0, "103", ""},
        {32, 6, "12345", "", 0, "SECOND OFFICE", ""},
        {32, 7, "12345", "", 0, "SECOND SEL", ""},
        {32, 8, "12345", "", 0, "SECOND DESC", ""},
        {32, 5, "12300", "", 1, "", ""},
        {32, 100, "101", "", 0, "OFFICE ONE", ""},
        {32, 100, "10", "", 0, "OFFICE ONE", ""},
        {32, 100, "", "", 1, "", ""},
        {32, 101, "102", "", 0, "B1 1AA", ""},
        {32, 101, "104", "", 1, "", ""},
        {32, 300, "12345", "", 0, "B2", ""},
        {32, 200, "20190601", "", 0, "", ""},
        {32, 2, "12345", "", 0, "OFFICE B", ""},
        {32, 100, "101", "", 0, "OFFICE ONE NEW", ""},
        {32, 300, "12345", "", 0, "A1", ""},
        {32, 300, "99999", "", 1, "", ""},
        {32, 200, "20181231", "", 0, "", ""},
        {32, 2, "12345", "", 1, "", ""},
        {32, 100, "101", "", 1, "", ""},
        {32, 200, "20190230", "", -1, "", "DSAFLDB_SetCollectionDate - the collection date is not valid."},
        {32, 200, "2019-2-1", "", -1, "",
         "DSAFLDB_SetCollectionDate - the format of the collection date is not valid."},
        {32, 2, "12345", "", 1, "", ""},  // the refused dates left 20181231 in place
        {32, 9, "12345", "", -1, "", "DSAFLDB_Lookup - Function not found '9'\n"},
    };
    run_cases(h, cases);
    char v[512];
    // The version text joins A1 and B2, the two values code 300 gave for June and April. It does
    // so even though the date left by the cases is 20181231, for which no office is found.
    EXPECT_STREQ(RVDB_GetDBVersion(h, 32, v), "A1 & B2");
}

// Code 12 sets the date that codes 10 and 11 answer for, so 123 moves from LONDON OLD to LONDON
// NEW between April and July. Codes 1 to 5 give their answers here before any date has been set.
TEST_P(Lookups, OperatorDepot) {
    // Unlike the mailsort indexes, a depot index that is negative or past the end gives status 1
    // without a message. A code longer than three digits is cut, so 1234 is looked up as 123,
    // while 12 is too short to match. Blanks after a depot name are ignored.
    std::vector<Case> cases = {
        {256, 1, "", "", 0, "2", ""},
        {256, 2, "1", "", 0, "BIRMINGHAM", ""},
        {256, 2, "2", "", 1, "", ""},
        {256, 2, "-1", "", 1, "", ""},
        {256, 3, "1234", "", 0, "LONDON CENTRAL", ""},
        {256, 3, "456", "", 0, "BIRMINGHAM", ""},
        {256, 3, "12", "", 1, "", ""},
        {256, 4, "123", "", 0, "ABC", ""},
        {256, 4, "789", "", 1, "", ""},
        {256, 5, "LON", "456", 0, "02", ""},
        {256, 5, "BIRMINGHAM  ", "123", 0, "05", ""},
        {256, 5, "GLASGOW", "123", 1, "", ""},
        {256, 5, "LON", "789", 1, "", ""},
        {256, 12, "20190415", "", 0, "", ""},
        {256, 10, "123", "", 0, "LONDON OLD", ""},
        {256, 11, "123", "", 0, "ABCD", ""},
        {256, 11, "456", "", 0, "EFGH", ""},  // blank dates cover 2000 to 2030
        {256, 12, "20190701", "", 0, "", ""},
        {256, 10, "123", "", 0, "LONDON NEW", ""},
        {256, 11, "123", "", 0, "WXYZ", ""},
        {256, 12, "20181231", "", 0, "", ""},
        {256, 11, "123", "", 1, "", ""},
        {256, 11, "12", "", 1, "", ""},
        {256, 12, "20190631", "", -1, "", "ZEPDB_SetCollectionDate - the collection date is not valid."},
        {256, 12, "2019061", "", -1, "", "ZEPDB_SetCollectionDate - the format of the collection date is not valid."},
        {256, 6, "", "", -1, "", "ZEPDB_Lookup - Function not found '6'\n"},
    };
    run_cases(h, cases);
}

TEST_P(Lookups, VersionTexts) {
    char v[512];
    // The version record is split at its semicolons: file name, data version, build version, build
    // date. The three calls below return the second, third and fourth parts.
    EXPECT_STREQ(RVDB_GetDBVersionString(h, 1, v), "twkms0.dat;MS-DATA-1;MS-BUILD-2;20190101");
    EXPECT_STREQ(RVDB_GetDBVersion(h, 1, v), "MS-DATA-1");
    EXPECT_STREQ(RVDB_GetDBBuildVersion(h, 1, v), "MS-BUILD-2");
    EXPECT_STREQ(RVDB_GetDBBuildDate(h, 1, v), "20190101");
    // The date ending in -DS is found in the type 4 files alone, so a mix-up with the type 1 set
    // would show here.
    EXPECT_STREQ(RVDB_GetDBVersionString(h, 4, v), "twkdsms0.dat;MS-DATA-1;MS-BUILD-2;20190101-DS");
    EXPECT_STREQ(RVDB_GetDBBuildDate(h, 4, v), "20190101-DS");
    EXPECT_STREQ(RVDB_GetDBVersion(h, 2, v), "WS-DATA");
    EXPECT_STREQ(RVDB_GetDBBuildVersion(h, 8, v), "WS-BUILD");
    EXPECT_STREQ(RVDB_GetDBBuildDate(h, 16, v), "20190303");
    EXPECT_STREQ(RVDB_GetDBBuildVersion(h, 32, v), "DSA-BUILD");
    // The depot version record drops its leading '#'.
    EXPECT_STREQ(RVDB_GetDBVersionString(h, 256, v), "sscdepot.dat;ZEP-DATA;ZEP-BUILD;20190505");
    EXPECT_STREQ(RVDB_GetDBVersion(h, 256, v), "ZEP-DATA");
    // 3 is 1 | 2, and both of those are loaded, yet the answer is empty: these calls take one
    // database at a time, not a mask. 512 was not loaded by the fixture. The buffer still holds
    // earlier text, so an empty result proves that it was written.
    for (int t : {3, 64, 128, 512}) {
        EXPECT_STREQ(RVDB_GetDBVersionString(h, t, v), "") << t;
        EXPECT_STREQ(RVDB_GetDBVersion(h, t, v), "") << t;
        EXPECT_STREQ(RVDB_GetDBBuildVersion(h, t, v), "") << t;
        EXPECT_STREQ(RVDB_GetDBBuildDate(h, t, v), "") << t;
    }
}

// Runs each test of the fixture twice. The names returned here become part of the test names, so
// they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(LineEnds, Lookups, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "CRLF" : "LF"; });

}  // namespace
