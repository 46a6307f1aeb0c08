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

// Values an engine's own SQL stored, each read through the library as
// every byte of the text it stands for (a NUL among them), with status 0:
// "type|literal|reads" a line of `mismatches` for each that does not.
struct ExactCase {
    const char *type;
    const char *literal;
    std::string reads;
};

inline std::vector<std::string> valuesReadExactly(const std::string &connect, const std::vector<ExactCase> &cases) {
    std::vector<std::string> sql = {"DROP TABLE IF EXISTS [Exact]"}, mismatches;
    std::string columns;
    for (size_t i = 0; i < cases.size(); ++i)
        columns += ", [V" + std::to_string(i) + "] " + cases[i].type;
    sql.push_back("CREATE TABLE [Exact] ([K] INTEGER PRIMARY KEY" + columns + ")");
    std::string values = "1";
    for (auto &c : cases)
        values += std::string(", ") + c.literal;
    sql.push_back("INSERT INTO [Exact] VALUES (" + values + ")");
    runSql(connect, sql);
    AdoDb d(connect);
    EXPECT_EQ(d.openTable("Exact", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_GetStatus(d.h), 0) << DAT_GetStatusMessage(d.h);
    for (size_t i = 0; i < cases.size(); ++i) {
        int number = (int)i + 2, length = 0;
        const char *text = nullptr;
        std::string read = DAT_GetStringFields(d.h, 1, &number, &text, &length) && text ? std::string(text, length)
                                                                                         : "<none>";
        if (read != cases[i].reads)
            mismatches.push_back(std::string(cases[i].type) + "|" + cases[i].literal + "|" + read);
    }
    return mismatches;
}

// A column of `type` whose `n` rows all hold `literal`, a value no field
// carries: every record read says so, naming the field and its record,
// not only the first.
inline void eachUnreadableValueTold(const std::string &connect, const char *type, const char *literal, int n) {
    SCOPED_TRACE(std::string(type) + " holding " + literal + " in every row");
    std::vector<std::string> sql = {"DROP TABLE IF EXISTS [Unreadable]",
                                    "CREATE TABLE [Unreadable] ([K] INTEGER PRIMARY KEY, [V] " + std::string(type) +
                                        ")"};
    for (int i = 1; i <= n; ++i)
        sql.push_back("INSERT INTO [Unreadable] VALUES (" + std::to_string(i) + ", " + literal + ")");
    runSql(connect, sql);
    AdoDb d(connect);
    ASSERT_EQ(d.openTable("Unreadable", "RS"), 1) << DAT_GetStatusMessage(d.h);
    for (int i = 1; i <= n; ++i) {
        EXPECT_EQ(DAT_ReadRecord(d.h), 0) << i;
        EXPECT_EQ(DAT_GetStatus(d.h), 1008) << i;
        std::string said = DAT_GetStatusMessage(d.h);
        EXPECT_NE(said.find("field 'V' in record " + std::to_string(i) + " "), std::string::npos) << said;
        flddesc f{};
        EXPECT_EQ(DAT_GetFieldInError(d.h, &f), 1) << i;
        EXPECT_STREQ(f.name, "V");
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
}

// Every integer and Boolean field type's extremes, and the Boolean texts
// every engine takes, written through the library into "Extremes" (key
// K, then B Boolean, Y Byte, S 16-bit, I 32-bit and L 64-bit) and read
// back through it: a line a record, values between '|'.
inline const std::vector<std::vector<std::string>> kExtremes = {
    {"k1", "0", "0", "-32768", "-2147483648", "-9223372036854775808"},
    {"k2", "1", "255", "32767", "2147483647", "9223372036854775807"},
    {"k3", "true", "128", "-1", "-1", "-1"},
    {"k4", "yes", "200", "0", "0", "0"},
    {"k5", "-1", "1", "1", "1", "1"},
    {"k6", "false", "127", "2", "2", "2"},
    {"k7", ".T.", "3", "3", "3", "3"},
    {"k8", "n", "4", "4", "4", "4"},
};

inline std::vector<std::string> extremesWrittenAndRead(const std::string &connect) {
    {
        AdoDb d(connect);
        EXPECT_EQ(d.openTable("Extremes", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 2, 0x0C00);
        d.define("B", DAT_FT_BOOLEAN, 1);
        d.define("Y", DAT_FT_BYTE, 1);
        d.define("S", DAT_FT_INT16, 2);
        d.define("I", DAT_FT_INT32, 4);
        d.define("L", DAT_FT_INT64, 8);
        for (auto &row : kExtremes) {
            for (size_t i = 0; i < row.size(); ++i)
                d.set((int)i + 1, row[i]);
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << row[0] << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    AdoDb d(connect);
    EXPECT_EQ(d.openTable("Extremes", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<std::string> out;
    for (int i = 1; i <= DAT_GetTableFieldCount(d.h); ++i) {
        flddesc f{};
        DAT_GetFieldInfo(d.h, i, nullptr, &f);
        out.push_back(std::string(f.name) + " type " + std::to_string(f.type));
    }
    while (DAT_ReadRecord(d.h) == 1) {
        std::string line;
        for (int i = 1; i <= 6; ++i)
            line += (i > 1 ? "|" : "") + d.value(i);
        out.push_back(line);
    }
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    return out;
}

// What extremesWrittenAndRead reads on every engine: each field of its
// own type, the Booleans as -1 and 0.
inline const std::vector<std::string> kExtremesRead = {
    "K type 5", "B type 1", "Y type 2", "S type 3", "I type 4", "L type 9",
    "k1|0|0|-32768|-2147483648|-9223372036854775808",
    "k2|-1|255|32767|2147483647|9223372036854775807",
    "k3|-1|128|-1|-1|-1",
    "k4|-1|200|0|0|0",
    "k5|-1|1|1|1|1",
    "k6|0|127|2|2|2",
    "k7|-1|3|3|3|3",
    "k8|0|4|4|4|4",
};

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

// A value written through the library, as a text, into a column of a
// table a user made (its declared type, size and precision, "[K] INTEGER
// PRIMARY KEY, [V] <type>"): it is stored as sent and reads back so
// (`reads`, or the value itself where null), or (`refused`) the record is
// refused with status 10 naming the column, and the table holds no
// record. "type|value: what came of it" a line for each case that does
// neither.
struct SentCase {
    const char *type;
    const char *value;
    bool refused;
    const char *reads = nullptr;
};

inline std::vector<std::string> storedAsSentOrRefused(const std::string &connect, const std::vector<SentCase> &cases) {
    std::vector<std::string> out;
    for (size_t i = 0; i < cases.size(); ++i) {
        const SentCase &c = cases[i];
        std::string table = "sent" + std::to_string(i), line = std::string(c.type) + "|" + c.value + ": ";
        runSql(connect, {"DROP TABLE IF EXISTS [" + table + "]",
                         "CREATE TABLE [" + table + "] ([K] INTEGER PRIMARY KEY, [V] " + c.type + ")"});
        std::string said;
        {
            AdoDb d(connect);
            EXPECT_EQ(d.openTable(table.c_str(), "AS"), 1) << DAT_GetStatusMessage(d.h);
            d.set(1, "1");
            d.set(2, c.value);
            if (!DAT_WriteRecord(d.h) || !DAT_CloseTable(d.h))
                said = std::to_string(DAT_GetStatus(d.h)) + " " + DAT_GetStatusMessage(d.h);
            DAT_CloseTable(d.h);
        }
        std::vector<std::string> held = queryColumn(connect, "SELECT COUNT(*) FROM " + table);
        if (c.refused) {
            if (said.empty() || held != std::vector<std::string>{"0"})
                out.push_back(line + "not refused, " + held[0] + " record(s)");
            else if (said.compare(0, 3, "10 ") != 0 || !std::regex_search(said, std::regex("column '?V'?[ ,]")))
                out.push_back(line + "refused as " + said);
            continue;
        }
        if (!said.empty()) {
            out.push_back(line + "refused as " + said);
            continue;
        }
        AdoDb d(connect);
        EXPECT_EQ(d.openTable(table.c_str(), "RS"), 1) << DAT_GetStatusMessage(d.h);
        std::string read = DAT_ReadRecord(d.h) ? d.value(2) : "status " + std::string(DAT_GetStatusMessage(d.h));
        if (read != (c.reads ? c.reads : c.value))
            out.push_back(line + "reads '" + read + "'");
    }
    return out;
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
