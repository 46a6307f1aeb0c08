// The demo's sort-data files in examples/db load and answer.
#include <gtest/gtest.h>

#include "sortdata/rvdb_internal.h"

namespace {

// Folds status and text into one string, so a single comparison checks both: a key that is not
// found gives "status 1". The buffer is read only when the status is 0.
std::string look(RVDB_Handle* h, int dbtype, int code, const char* a1, const char* a2 = "") {
    char out[128];
    int st = RVDB_Lookup(h, dbtype, code, a1, a2, out);
    return st == 0 ? std::string(out) : "status " + std::to_string(st);
}

TEST(ExampleData, EverySubDatabaseLoads) {
    RVDB_Handle* h = RVDB_Allocate();
    ASSERT_EQ(RVDB_Load(h, 1 | 2 | 4 | 8 | 16 | 32 | 256 | 512, QUORRA_EXAMPLES_DB, 1), 1) << h->error;
    EXPECT_EQ(look(h, 1, 4, "AB102"), "12312");
    EXPECT_EQ(look(h, 1, 7, "12312"), "SELECTION 12312");
    EXPECT_EQ(look(h, 1, 3, ""), "ABCZ");
    EXPECT_EQ(look(h, 4, 5, "LONDON"), "78900");
    // The district fills four columns, so B1 takes two spaces before the sector.
    EXPECT_EQ(look(h, 2, 4, "B1  2AB"), "45612002");
    EXPECT_EQ(look(h, 8, 6, "45612002"), "WALK 002");
    // The key is made of fixed columns: selection 5, mail option 10, format 15, then one digit for
    // the speed.
    EXPECT_EQ(look(h, 16, 1, "78900STANDARD  LETTER         1"), "MOUNT PLEASANT MC");
    EXPECT_EQ(look(h, 16, 21, "78900STANDARD  LETTER         0"), "LONDON CENTRAL");
    EXPECT_EQ(look(h, 32, 2, "456"), "BIRMINGHAM MC");
    EXPECT_EQ(look(h, 32, 101, "103"), "B1 1AA");
    EXPECT_EQ(look(h, 256, 11, "789"), "LON");
    EXPECT_EQ(look(h, 256, 5, "ABERDEEN", "789"), "05");
    // The 512 bit above reads no files, so this set needs its own load before the two calls that
    // follow.
    ASSERT_EQ(rvdb::DHLDB_Load(*h->dhldb, QUORRA_EXAMPLES_DB), 1) << h->dhldb->error;
    std::string bid, bname, tid, tname;
    EXPECT_EQ(rvdb::RVDB_GetDHLInfoFromSSC(h, "45600", 0, bid, bname, tid, tname), 0) << h->error;
    EXPECT_EQ(bname, "BRANCH BIRMINGHAM");
    EXPECT_EQ(rvdb::RVDB_CheckDHLDB(h), 0) << h->error;
    RVDB_Release(&h);
}

}  // namespace
