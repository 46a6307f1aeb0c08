/*
 * Runs DATUTIL_ParseODBC over a table of connection strings and checks both its result code and
 * the buffer it leaves behind.
 */
#include "dataaccess/twkdat32.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DatParseODBC, Cases) {
    struct Case {
        const char *conn;
        const char *key;
        // Size told to the parser, not the true size of buf: with 6, "Sales" and its terminator
        // just fit.
        int len;
        int result;
        const char *value; // expected buffer afterwards
    } cases[] = {
        {"DSN=Sales;UID=admin", "dsn", 32, 1, "Sales"},
        {"DSN=Sales;UID=admin", "UID", 32, 1, "admin"},
        {"DSN=Sales;UID=admin", "PWD", 32, 0, "untouched"},
        {"DSNX=1;DSN=2", "DSN", 32, 1, "2"},
        {"DSN=;UID=a", "DSN", 32, 1, ""},
        {" DSN=Sales", "DSN", 32, 0, "untouched"},
        {"DSN =Sales", "DSN", 32, 0, "untouched"},
        {"DSN={a;b}", "DSN", 32, 1, "{a"},
        {"DSN=1;DSN=2", "DSN", 32, 1, "1"},
        {"DSN=Sales", "DSN", 6, 1, "Sales"},      // exactly length - 1 fits
        {"DSN=Sales", "DSN", 5, -1, "untouched"}, // one more does not
        {"", "DSN", 32, 0, "untouched"},
        {";;DSN=x", "DSN", 32, 1, "x"},
    };
    for (const Case &c : cases) {
        char buf[32];
        // Refilled for each row, so a result of 0 or -1 can be seen to leave the buffer alone.
        std::strcpy(buf, "untouched");
        EXPECT_EQ(DATUTIL_ParseODBC(c.conn, c.key, buf, c.len), c.result) << c.conn << " / " << c.key;
        EXPECT_STREQ(buf, c.value) << c.conn << " / " << c.key;
    }
}
