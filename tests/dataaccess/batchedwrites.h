// A run's records written inside its transaction with "BatchWrites": they
// reach the engine several at a time, yet each arrives once and exactly, and
// a refused one is told with its own record number and the engine's text,
// and the old table stays.
#ifndef DATACCESS_BATCHEDWRITES_H
#define DATACCESS_BATCHEDWRITES_H

#include "storedvalues.h"

// Opens "Batched" anew inside a batched transaction, with a key, a text
// and a real (`texts`: a third text instead, so that every column is one).
inline void openBatched(AdoDb &d, bool texts = false) {
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(d.openTable("Batched", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("K", DAT_FT_STRING, 8, 0x0C00);
    d.define("T", DAT_FT_STRING, 60);
    if (texts)
        d.define("D", DAT_FT_STRING, 24);
    else
        d.define("D", DAT_FT_DOUBLE, 8);
}

// "Batched" made anew holding one record "old", as openBatched's fields.
inline void oldBatched(const std::string &connect, bool texts) {
    runSql(connect, {"DROP TABLE IF EXISTS [Batched]",
                     std::string("CREATE TABLE [Batched] ([K] VARCHAR(8) PRIMARY KEY, [T] VARCHAR(60), [D] ") +
                         (texts ? "VARCHAR(24)" : "DOUBLE PRECISION") + ")",
                     "INSERT INTO [Batched] VALUES ('old', 'old', 1)"});
}

// The keys of "Batched" as the library reads them (a fixed-length key
// column read without its padding).
inline std::vector<std::string> batchedKeys(const std::string &connect) {
    AdoDb d(connect);
    EXPECT_EQ(d.openTable("Batched", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<std::string> keys;
    while (DAT_ReadRecord(d.h) == 1) {
        std::string k = d.value(1);
        keys.push_back(k.substr(0, k.find_last_not_of(' ') + 1));
    }
    return keys;
}

inline std::string batchedKey(size_t i) {
    char key[24];
    snprintf(key, sizeof key, "%05zu", i);
    return key;
}

// Texts of every length up to 45 in one statement, so that each value is
// bound with its own, and an empty one every 500th record, so that a
// batch's places are first filled with one.
inline std::string batchedText(size_t i) {
    return i % 500 ? std::string(i % 41, (char)('a' + i % 26)) + std::to_string(i) : std::string();
}

// 1,111 records (several whole batches and a part) read back each once,
// exactly as written.
inline void batchedRecordsArriveExactly(const std::string &connect) {
    runSql(connect, {"DROP TABLE IF EXISTS [Batched]"});
    const std::vector<double> reals = someDoubles(1111);
    {
        AdoDb d(connect);
        openBatched(d);
        for (size_t i = 0; i < reals.size(); ++i) {
            char text[40];
            snprintf(text, sizeof text, "%.17g", reals[i]);
            d.set(1, batchedKey(i));
            d.set(2, batchedText(i));
            d.set(3, text);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    // Each record by its key (an engine may read its rows in another
    // order than they were written).
    const std::vector<std::string> keys = batchedKeys(connect);
    ASSERT_EQ(keys.size(), reals.size());
    AdoDb d(connect);
    ASSERT_EQ(d.openTable("Batched", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<int> seen(reals.size(), 0);
    size_t wrong = 0;
    for (size_t n = 0; n < keys.size() && DAT_ReadRecord(d.h) == 1; ++n) {
        size_t i = std::stoul(keys[n]);
        ASSERT_LT(i, reals.size());
        ++seen[i];
        double read = std::strtod(d.value(3).c_str(), nullptr);
        if ((d.value(2) != batchedText(i) || !sameBits(read, reals[i])) && ++wrong <= 5)
            ADD_FAILURE() << "record " << i + 1 << ": " << keys[n] << " " << d.value(2) << " " << d.value(3);
    }
    EXPECT_EQ(seen, std::vector<int>(reals.size(), 1));
}

// Empty numbers (NULL) between values in every batch, texts growing and
// shrinking, and a last batch of one record (1,001: whole batches of 500
// or 1,000 records, and one): each record reads back as written, its empty
// number empty and the value after it kept.
inline void batchedNullsAndALastRecordAlone(const std::string &connect) {
    runSql(connect, {"DROP TABLE IF EXISTS [Batched]"});
    const size_t records = 1001;
    auto number = [](size_t i) { return i % 3 ? std::string() : std::to_string(i) + ".25"; };
    {
        AdoDb d(connect);
        openBatched(d);
        for (size_t i = 0; i < records; ++i) {
            d.set(1, batchedKey(i));
            d.set(2, batchedText(i));
            d.set(3, number(i));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    const std::vector<std::string> keys = batchedKeys(connect);
    ASSERT_EQ(keys.size(), records);
    AdoDb d(connect);
    ASSERT_EQ(d.openTable("Batched", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<int> seen(records, 0);
    size_t wrong = 0;
    for (size_t n = 0; n < keys.size() && DAT_ReadRecord(d.h) == 1; ++n) {
        size_t i = std::stoul(keys[n]);
        ASSERT_LT(i, records);
        ++seen[i];
        std::string read = d.value(3);
        bool same = number(i).empty() ? read.empty() : !read.empty() && std::strtod(read.c_str(), nullptr) == i + 0.25;
        if ((d.value(2) != batchedText(i) || !same) && ++wrong <= 5)
            ADD_FAILURE() << "record " << i + 1 << ": " << keys[n] << " '" << d.value(2) << "' '" << read << "'";
    }
    EXPECT_EQ(seen, std::vector<int>(records, 1));
}

// A record refused in a whole batch (the first, the middle or the last of
// one; told by the write that fills the next batch, which went on while
// it was sent, or by the close) and the last one of the part batch (told
// at the close): the write or the close fails naming that record, with
// the engine's text (`said`), nothing is committed, and the old table is
// as it was. A batch is 500 records of these three fields, or 1,000 where
// an engine takes a batch as arrays (PostgreSQL's of texts, `texts`: all
// three texts; MariaDB's of values).
inline void batchedRefusalIsToldAndKeepsTheOldTable(const std::string &connect, const std::string &said,
                                                    bool texts = false) {
    const struct {
        size_t refused; // 1-based: the record that repeats the first's key
        size_t records;
    } cases[] = {{300, 700}, {700, 700}, {300, 1200}, {501, 1600}, {1000, 1600}, {1000, 2500}};
    for (auto &c : cases) {
        SCOPED_TRACE("record " + std::to_string(c.refused) + " of " + std::to_string(c.records) +
                     (texts ? ", texts" : ""));
        oldBatched(connect, texts);
        AdoDb d(connect);
        openBatched(d, texts);
        size_t failedAt = 0;
        for (size_t i = 1; i <= c.records && !failedAt; ++i) {
            d.set(1, batchedKey(i == c.refused ? 1 : i));
            d.set(2, batchedText(i));
            d.set(3, "0.5");
            if (DAT_WriteRecord(d.h) != 1)
                failedAt = i;
        }
        if (!failedAt) {
            EXPECT_EQ(DAT_CloseTable(d.h), 0);
        } else {
            EXPECT_GE(failedAt, c.refused);
            EXPECT_LT(failedAt, c.records);
        }
        EXPECT_EQ(DAT_GetStatus(d.h), 10);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(said), std::string::npos) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(std::string(DAT_GetAction(d.h)).rfind("WriteRecord " + std::to_string(c.refused) + " to <Batched>", 0),
                  0u)
            << DAT_GetAction(d.h);
        DAT_CloseTable(d.h);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(said), std::string::npos) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(batchedKeys(connect), std::vector<std::string>{"old"});
    }
}

// A transaction ended while a batch is on its way to the engine (with a
// record the engine refuses, or none): a rollback, which goes through, or
// the connection closed with the table open. Nothing of it is committed
// and the old table is as it was.
inline void batchedWritesEndedMidwayKeepTheOldTable(const std::string &connect, bool texts = false) {
    const struct {
        const char *ending;
        size_t refused; // 1-based, 0 for none
    } cases[] = {{"Rollback", 0}, {"Rollback", 700}, {"Close", 0}, {"Close", 700}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.ending) + ", record " + std::to_string(c.refused) + " refused" +
                     (texts ? ", texts" : ""));
        oldBatched(connect, texts);
        AdoDb d(connect);
        openBatched(d, texts);
        // A batch fills and goes on its way with the thousandth.
        for (size_t i = 1; i <= 1000; ++i) {
            d.set(1, batchedKey(i == c.refused ? 1 : i));
            d.set(2, batchedText(i));
            d.set(3, "0.5");
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        if (std::string(c.ending) == "Rollback") {
            EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Rollback", 0), 1) << DAT_GetStatusMessage(d.h);
        } else {
            DAT_CloseDatabase(d.h);
        }
        EXPECT_EQ(batchedKeys(connect), std::vector<std::string>{"old"});
    }
}

#endif
