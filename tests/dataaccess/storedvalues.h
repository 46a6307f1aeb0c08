// Values an engine stored by its own SQL, read through the library: each
// reads as stored where its field can carry it, and is told otherwise
// (warning 1008 naming the field and the record), never read as another
// value; values a field cannot carry are refused when written, on every
// engine; and reals written through the library read back bit for bit.
#ifndef DATACCESS_STOREDVALUES_H
#define DATACCESS_STOREDVALUES_H

#include "adotest.h"

#include <cstring>
#include <random>

// One value: the column's type, the engine's literal, and its text read
// through the library (nullptr: it cannot be read as its field, and says so).
struct StoredCase {
    const char *type;
    const char *literal;
    const char *reads;
};

inline void readsAsStoredOrTells(const std::string &connect, const std::vector<StoredCase> &cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const StoredCase &c = cases[i];
        SCOPED_TRACE(std::string(c.type) + " holding " + c.literal);
        std::string table = "Stored" + std::to_string(i);
        runSql(connect, {"DROP TABLE IF EXISTS [" + table + "]",
                         "CREATE TABLE [" + table + "] ([K] INTEGER PRIMARY KEY, [V] " + c.type + ")",
                         "INSERT INTO [" + table + "] VALUES (1, " + c.literal + ")",
                         "INSERT INTO [" + table + "] VALUES (2, NULL)"});
        AdoDb d(connect);
        ASSERT_EQ(d.openTable(table.c_str(), "RS"), 1) << DAT_GetStatusMessage(d.h);
        int got = DAT_ReadRecord(d.h);
        std::string said = DAT_GetStatusMessage(d.h);
        if (c.reads) {
            EXPECT_EQ(got, 1) << said;
            EXPECT_EQ(d.value(2), c.reads);
        } else {
            EXPECT_EQ(got, 0) << d.value(2);
            EXPECT_EQ(DAT_GetStatus(d.h), 1008) << said;
            EXPECT_NE(said.find("The value of field 'V' in record 1 cannot be read."), std::string::npos) << said;
            EXPECT_EQ(d.value(2), "");
        }
        // The table reads on.
        EXPECT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.value(2), "");
    }
}

// A value a field of `type` (a library field type) cannot carry, written
// anew into a table: the record is refused, and the table holds none.
struct RefusedCase {
    int type;
    const char *value;
};

inline void refusedWhenWritten(const std::string &connect, const std::vector<RefusedCase> &cases) {
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " given " + c.value);
        runSql(connect, {"DROP TABLE IF EXISTS [refused]"});
        AdoDb d(connect);
        ASSERT_EQ(d.openTable("refused", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 6, 0x0C00);
        d.define("V", c.type, c.type == DAT_FT_INT32 ? 4 : 8);
        d.set(1, "k");
        d.set(2, c.value);
        int wrote = DAT_WriteRecord(d.h);
        if (wrote)
            wrote = DAT_CloseTable(d.h);
        EXPECT_EQ(wrote, 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        DAT_CloseTable(d.h);
        EXPECT_EQ(queryColumn(connect, "SELECT COUNT(*) FROM refused"), std::vector<std::string>{"0"});
    }
}

// `n` doubles of every magnitude (random bits, finite, and the edges),
// the same for every run.
inline std::vector<double> someDoubles(size_t n) {
    std::vector<double> out = {1.7976931348623157e308, -1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,
                               7.036870839547745e+177, 8.20418063946228e-06, 0.1, 1.0 / 3, 123456789.125};
    std::mt19937_64 random(81);
    while (out.size() < n) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (out.size() % 2 == 0)
            d = std::ldexp((double)(random() >> 11), -(int)(random() % 60)); // everyday values
        if (std::isfinite(d))
            out.push_back(d);
    }
    return out;
}

// Whether two doubles are the same bits (-0 and 0 differ).
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Writes `values` into the table "Reals" (a key and a double field)
// through the library and reads them back through it: the values read.
inline std::vector<double> realsWrittenAndRead(const std::string &connect, const std::vector<double> &values) {
    {
        AdoDb d(connect);
        EXPECT_EQ(d.openTable("Reals", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
        d.define("D", DAT_FT_DOUBLE, 8);
        for (size_t i = 0; i < values.size(); ++i) {
            char text[40];
            snprintf(text, sizeof text, "%.17g", values[i]);
            d.set(1, std::to_string(i));
            d.set(2, text);
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    AdoDb d(connect);
    EXPECT_EQ(d.openTable("Reals", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<double> out(values.size(), 0.0);
    while (DAT_ReadRecord(d.h) == 1) {
        size_t k = std::stoul(d.value(1));
        if (k < out.size())
            out[k] = std::strtod(d.value(2).c_str(), nullptr);
    }
    return out;
}

// The values that differ, as "written -> read", at most five.
inline std::vector<std::string> realsDiffering(const std::vector<double> &written, const std::vector<double> &read) {
    std::vector<std::string> out;
    for (size_t i = 0; i < written.size() && out.size() < 5; ++i)
        if (!sameBits(written[i], read[i])) {
            char text[100];
            snprintf(text, sizeof text, "%.17g -> %.17g", written[i], read[i]);
            out.push_back(text);
        }
    return out;
}

#endif
