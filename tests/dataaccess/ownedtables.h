// Tables declared as their owners declare them (a sequence or identity
// key, generated columns, defaults, triggers, long texts, views, engines
// without transactions), each holding rows its owner put there, appended
// to through the library as a run appends: inside a transaction, its
// records one at a time or batched. Every value written reads back as
// sent, the columns the run does not write as the table fills them; or
// the run is refused and the table holds the rows it held, row for row.
#ifndef DATACCESS_OWNEDTABLES_H
#define DATACCESS_OWNEDTABLES_H

#include "adotest.h"

#include <functional>

struct OwnedCase {
    const char *what;
    // The engine's own statements making the table "owned" (or a view of
    // that name) and its rows.
    std::vector<std::string> make;
    // The fields the run writes, by name, and the values of each record
    // (the table's other columns are never given a value).
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> records;
    // A query of the engine's own giving one text a row, and what it gives
    // once the run went through; `refused`: the run does not go through,
    // and the query gives what it gave before, with the library's text
    // holding `said` where it is given.
    std::string read;
    std::vector<std::string> expect;
    bool refused = false;
    const char *said = nullptr;
};

// A view "owned" of a table "base" (`columns` its key k and text v, in
// the engine's words) holding one row: a record appended to the view is
// refused at the open. `read` reads the base table.
inline OwnedCase viewCase(const std::string &columns, const std::string &read) {
    return {"a view",
            {"CREATE TABLE base (" + columns + ")", "INSERT INTO base VALUES (0, 'old')",
             "CREATE VIEW owned AS SELECT k, v FROM base"},
            {"k", "v"},
            {{"1", "a"}},
            read,
            {},
            true,
            "'owned' is a view of the data source, not a table: records are not appended to it"};
}

// A text of `n` characters that no shorter cut reads as (its digits say
// where it stands).
inline std::string longText(size_t n) {
    std::string t;
    while (t.size() < n)
        t += "<" + std::to_string(t.size()) + ">";
    t.resize(n);
    return t;
}

// Appends the case's records; the library's text where it refused.
inline std::string appendOwned(const std::string &connect, const OwnedCase &c, bool batched) {
    AdoDb d(connect);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    if (batched) {
        EXPECT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    bool done = d.openTable("owned", "AS") == 1;
    for (size_t r = 0; done && r < c.records.size(); ++r) {
        for (size_t i = 0; done && i < c.fields.size(); ++i) {
            const std::string &v = c.records[r][i];
            done = DAT_SetStringField(d.h, 0, c.fields[i].c_str(), v.data(), (int)v.size(), 0) == 1;
        }
        done = done && DAT_WriteRecord(d.h) == 1;
    }
    done = done && DAT_CloseTable(d.h) == 1 && DAT_SetProperty(d.h, "Transaction", "Commit", 0) == 1;
    if (done)
        return std::string();
    std::string said = std::to_string(DAT_GetStatus(d.h)) + " " + DAT_GetStatusMessage(d.h);
    DAT_SetProperty(d.h, "Transaction", "Rollback", 0);
    return said;
}

// "what (one at a time|batched): what came of it" for each case that
// neither reads back as sent nor is refused with the table as it was.
inline std::vector<std::string> ownedTablesTakeRowsAsSent(const std::string &connect,
                                                          const std::vector<OwnedCase> &cases,
                                                          const std::function<void()> &dropOwned) {
    std::vector<std::string> out;
    for (const OwnedCase &c : cases)
        for (bool batched : {false, true}) {
            std::string line = std::string(c.what) + (batched ? " (batched): " : " (one at a time): ");
            dropOwned();
            runSql(connect, c.make);
            std::vector<std::string> before = queryColumn(connect, c.read);
            std::string said = appendOwned(connect, c, batched);
            std::vector<std::string> after = queryColumn(connect, c.read);
            auto rows = [](const std::vector<std::string> &v) {
                std::string t;
                for (auto &e : v)
                    t += "[" + e + "]";
                return t;
            };
            if (c.refused) {
                if (said.empty())
                    out.push_back(line + "not refused, the table holds " + rows(after));
                else if (after != before)
                    out.push_back(line + "refused (" + said + ") but the table holds " + rows(after) +
                                  " instead of " + rows(before));
                else if (c.said && said.find(c.said) == std::string::npos)
                    out.push_back(line + "refused as " + said);
                continue;
            }
            if (!said.empty())
                out.push_back(line + "refused as " + said);
            else if (after != c.expect)
                out.push_back(line + "the table holds " + rows(after) + " instead of " + rows(c.expect));
        }
    return out;
}

// The texts of field `field` of "owned" read through the library, in the
// table's order: an input's long texts read whole.
inline std::vector<std::string> ownedTexts(const std::string &connect, const char *field) {
    AdoDb d(connect);
    EXPECT_EQ(d.openTable("owned", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<std::string> out;
    while (DAT_ReadRecord(d.h) == 1) {
        const char *p = nullptr;
        EXPECT_EQ(DAT_GetStringField(d.h, 0, field, &p, -1), 1) << DAT_GetStatusMessage(d.h);
        out.push_back(p ? p : "<none>");
    }
    return out;
}

#endif
