// Helpers for the tests of the file-database kinds of the ADO driver: a
// handle on one database of a given type code and path, and junk copies of
// a file for the robustness checks.
#ifndef DATACCESS_FILEDB_H
#define DATACCESS_FILEDB_H

#include "bounded.h"
#include "dataaccess/twkdat32.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <mutex>
#include <string>
#include <vector>

// A handle on one database: opening tables, defining and setting fields,
// reading values.  Closed and freed at the end.
struct DbHandle {
    db *h = nullptr;
    DbHandle() = default;
    ~DbHandle() {
        DAT_CloseTable(h);
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    DbHandle(const DbHandle &) = delete;
    DbHandle &operator=(const DbHandle &) = delete;

    int openTable(const char *name, const char *mode) {
        EXPECT_EQ(DAT_SetProperty(h, "Tablename", name, 0), 1);
        EXPECT_EQ(DAT_SetProperty(h, "Mode", mode, 0), 1);
        return DAT_OpenTable(h);
    }
    void define(const char *name, int type, int length, int flags = 0) {
        ASSERT_EQ(DAT_CreateField(h, 0, name), 1) << DAT_GetStatusMessage(h);
        flddesc d{};
        d.type = (uint8_t)type;
        d.length = length;
        d.flags = (uint16_t)flags;
        ASSERT_EQ(DAT_DefineField(h, 0, name, &d), 1) << DAT_GetStatusMessage(h);
    }
    void set(int n, const std::string &v) {
        EXPECT_EQ(DAT_SetStringField(h, n, nullptr, v.data(), (int)v.size(), 0), 1) << DAT_GetStatusMessage(h);
    }
    std::string value(int n) {
        const char *p = nullptr;
        if (!DAT_GetStringField(h, n, nullptr, &p, -1) || !p)
            return "<none>";
        return p;
    }
    std::vector<std::string> tables() {
        std::vector<std::string> out;
        char buf[256];
        for (int i = 1; i <= DAT_GetTableCount(h); ++i)
            if (DAT_GetTableName(h, i, buf, sizeof buf))
                out.push_back(buf);
        return out;
    }
    flddesc info(int n) {
        flddesc d{};
        EXPECT_EQ(DAT_GetFieldInfo(h, n, nullptr, &d), 1);
        return d;
    }
};

// A database of a file kind, by its type code and path.
struct FileDb : DbHandle {
    FileDb(const char *code, const std::string &path, bool open = true) {
        setlocale(LC_ALL, "C.UTF-8");
        DAT_Initialise();
        h = DAT_CreateDB();
        EXPECT_EQ(DAT_SetDBType(h, code), 1);
        EXPECT_EQ(DAT_SetProperty(h, "Pathname", path.c_str(), 0), 1);
        if (open) {
            EXPECT_EQ(DAT_OpenDatabase(h), 1) << DAT_GetStatusMessage(h);
        }
    }
    // Every record of a table, its values joined with '|'.
    std::vector<std::string> rows(const char *table) {
        EXPECT_EQ(openTable(table, "RS"), 1) << DAT_GetStatusMessage(h);
        return records();
    }
    // Every record of the open table, which is closed after the last.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        int n = DAT_GetTableFieldCount(h);
        // A read that ends with a warning (a text with characters the code
        // page lacks) has delivered its record.
        while (DAT_ReadRecord(h) || DAT_GetFullStatus(h) < 0) {
            std::string r;
            for (int i = 1; i <= n; ++i)
                r += (i > 1 ? "|" : "") + value(i);
            out.push_back(r);
        }
        EXPECT_EQ(DAT_GetStatus(h), 13) << DAT_GetStatusMessage(h);
        DAT_CloseTable(h);
        return out;
    }
};

// Adds a memo column "NOTE" to the table `d` defines: the memo column of a
// dBase table, which a text longer than a field holds makes, copied; a
// memo column of every kind that takes one.
inline void defineMemoColumn(FileDb &d) {
    ScratchDir other;
    FileDb src("XBS", other.path.string());
    ASSERT_EQ(src.openTable("notes", "WS"), 1) << DAT_GetStatusMessage(src.h);
    src.define("NOTE", DAT_FT_STRING, 4000);
    src.set(1, "a note");
    ASSERT_EQ(DAT_WriteRecord(src.h), 1) << DAT_GetStatusMessage(src.h);
    ASSERT_EQ(DAT_CloseTable(src.h), 1) << DAT_GetStatusMessage(src.h);
    ASSERT_EQ(src.openTable("notes", "RS"), 1) << DAT_GetStatusMessage(src.h);
    ASSERT_EQ(DAT_CopyFieldDef(d.h, 0, src.h, 1), 1) << DAT_GetStatusMessage(d.h);
}

// What the library told (DATUTIL_SetNoteHook: its waits, the records whose
// texts lost characters) while alive. notes() once the run that tells has
// ended; told() while it goes on, from another thread.
struct ToldNotes {
    static std::vector<std::string> &notes() {
        static std::vector<std::string> n;
        return n;
    }
    // Whether a note that begins with `start` was told.
    static bool told(const std::string &start) {
        std::lock_guard<std::mutex> hold(lock());
        for (auto &n : notes())
            if (n.compare(0, start.size(), start) == 0)
                return true;
        return false;
    }
    ToldNotes() {
        notes().clear();
        DATUTIL_SetNoteHook([](const char *text) {
            std::lock_guard<std::mutex> hold(lock());
            notes().push_back(text);
        });
    }
    ~ToldNotes() { DATUTIL_SetNoteHook(nullptr); }

private:
    static std::mutex &lock() {
        static std::mutex m;
        return m;
    }
};

// A table read in order, as a run reads its input: each record's values
// joined with '|', the text of each warning a read ended with, and what
// the library told when the table closed.
struct ToldRead {
    std::vector<std::string> rows, warnings, notes;
};
inline ToldRead readTold(FileDb &d, const char *table) {
    ToldNotes told;
    ToldRead out;
    EXPECT_EQ(d.openTable(table, "RS"), 1) << DAT_GetStatusMessage(d.h);
    int n = DAT_GetTableFieldCount(d.h);
    for (int r; (r = DAT_ReadRecord(d.h)) || DAT_GetFullStatus(d.h) < 0;) {
        if (!r)
            out.warnings.push_back(DAT_GetStatusMessage(d.h));
        std::string row;
        for (int i = 1; i <= n; ++i)
            row += (i > 1 ? "|" : "") + d.value(i);
        out.rows.push_back(row);
    }
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    out.notes = told.notes();
    return out;
}

// Writes the records of one table, its fields all texts, in mode WS.
inline void writeTextTable(FileDb &d, const char *table, const std::vector<std::string> &fields,
                           const std::vector<std::vector<std::string>> &records) {
    ASSERT_EQ(d.openTable(table, "WS"), 1) << DAT_GetStatusMessage(d.h);
    for (auto &f : fields)
        d.define(f.c_str(), DAT_FT_STRING, 40);
    for (auto &r : records) {
        for (size_t i = 0; i < r.size(); ++i)
            d.set((int)i + 1, r[i]);
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
}

// Appends one record of the given field values to `table` of the
// database of kind `code` at `path`: written, or, when `refused` names a
// field, refused with a message naming it and the `files` byte for byte
// as they were.
inline void appendOrRefused(const char *code, const std::string &path, const char *table,
                            const std::vector<std::pair<int, std::string>> &values, const char *refused,
                            const std::vector<std::string> &files) {
    std::vector<std::string> before;
    for (auto &f : files)
        before.push_back(readBytes(f));
    {
        FileDb d(code, path);
        ASSERT_EQ(d.openTable(table, "AS"), 1) << DAT_GetStatusMessage(d.h);
        for (auto &v : values)
            d.set(v.first, v.second);
        EXPECT_EQ(DAT_WriteRecord(d.h), refused ? 0 : 1) << DAT_GetStatusMessage(d.h);
        if (refused) {
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(std::string("'") + refused + "'"),
                      std::string::npos)
                << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    for (size_t i = 0; refused && i < files.size(); ++i)
        EXPECT_EQ(readBytes(files[i]), before[i]) << files[i];
}

// Reads whatever a table gives, for files that may be damaged: the
// reader must end with a status, never harm.
inline bool readAnyway(FileDb &d, const char *table) {
    bool opened = d.openTable(table, "RS") == 1;
    if (opened) {
        while (DAT_ReadRecord(d.h))
            for (int i = 1; i <= DAT_GetTableFieldCount(d.h); ++i)
                d.value(i);
        EXPECT_NE(DAT_GetStatus(d.h), 0);
    } else {
        EXPECT_NE(DAT_GetStatus(d.h), 0);
    }
    DAT_CloseTable(d.h);
    return opened;
}

// Copies of a file's bytes that a reader must refuse without harm: cut at
// several points, and with runs of bytes overwritten.
inline std::vector<std::string> damagedCopies(const std::string &bytes) {
    std::vector<std::string> out;
    for (size_t cut : {(size_t)0, (size_t)1, (size_t)16, (size_t)31, (size_t)32, (size_t)64, (size_t)100,
                       (size_t)512, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1})
        if (cut < bytes.size())
            out.push_back(bytes.substr(0, cut));
    unsigned seed = 7;
    for (int k = 0; k < 12; ++k) {
        std::string b = bytes;
        for (int j = 0; j < 24 && !b.empty(); ++j) {
            seed = seed * 1103515245u + 12345u;
            b[(seed >> 8) % b.size()] = (char)(seed >> 16);
        }
        out.push_back(b);
    }
    out.push_back(std::string(bytes.size(), '\xff'));
    return out;
}

// Opens damaged copies of a database file's bytes (as `name` in a folder
// of their own) and reads whatever they give; every refusal must come as
// an error status.  Returns how many copies were refused, at opening the
// database or one of its tables.
inline int readDamagedCopies(const char *code, const std::string &name, const std::string &bytes) {
    ScratchDir dir;
    int refused = 0;
    for (const std::string &junk : damagedCopies(bytes)) {
        std::string path = dir.write(name, junk);
        FileDb d(code, path, false);
        if (DAT_OpenDatabase(d.h) != 1) {
            ++refused;
            EXPECT_NE(DAT_GetStatus(d.h), 0);
            continue;
        }
        for (const std::string &t : d.tables())
            if (!readAnyway(d, t.c_str()))
                ++refused;
    }
    return refused;
}

// Opens the tables of a database that may be damaged and reads them to the
// end: "refused" when the database, a table or a record was refused with
// an error status, "read" when everything read, and what went wrong else.
inline std::string readOutcome(const char *code, const std::string &path) {
    FileDb d(code, path, false);
    if (DAT_OpenDatabase(d.h) != 1)
        return DAT_GetStatus(d.h) != 0 ? "refused" : "refused without a status";
    for (const std::string &t : d.tables()) {
        EXPECT_EQ(DAT_SetProperty(d.h, "Tablename", t.c_str(), 0), 1);
        EXPECT_EQ(DAT_SetProperty(d.h, "Mode", "RS", 0), 1);
        if (DAT_OpenTable(d.h) != 1)
            return DAT_GetStatus(d.h) != 0 ? "refused" : "refused without a status";
        while (DAT_ReadRecord(d.h))
            ;
        int status = DAT_GetStatus(d.h);
        if (status != 13)
            return status != 0 ? "refused" : "refused without a status";
        DAT_CloseTable(d.h);
    }
    return "read";
}

// Expects that a database file is read to its end (`outcome` "read") or
// refused with an error status ("refused") by a child process within 10
// seconds and 500 MB, with nothing written to standard output.
inline ::testing::AssertionResult endsAs(const char *outcome, const char *code, const std::string &path) {
    return RunBounded([&]() -> std::string {
        CapturedFd out(1);
        std::string got = readOutcome(code, path);
        std::string printed = out.take();
        if (!printed.empty())
            return got + ", and " + std::to_string(printed.size()) + " bytes reached standard output: " +
                   printed.substr(0, 120);
        return got == outcome ? "" : got;
    });
}

// A column of a table the tests write.
struct TestCol {
    const char *name;
    int type;
    int length;
    int flags;
};

// Writes `records` records to a new table "people" of the database at
// `path`, reads them back and checks every value and each field's type.
template <class Values>
void writeAndReadBack(const char *code, const std::string &path, const std::vector<TestCol> &cols,
                      const std::vector<int> &types, int records, Values values) {
    {
        FileDb d(code, path);
        ASSERT_EQ(d.openTable("people", "WS"), 1) << DAT_GetStatusMessage(d.h);
        for (auto &c : cols)
            d.define(c.name, c.type, c.length, c.flags);
        for (int r = 0; r < records; ++r) {
            std::vector<std::string> v = values(r);
            for (size_t i = 0; i < v.size(); ++i)
                d.set((int)i + 1, v[i]);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        }
    }
    FileDb d(code, path);
    EXPECT_EQ(d.tables(), std::vector<std::string>{"people"});
    ASSERT_EQ(d.openTable("people", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), (int)cols.size());
    for (size_t i = 0; i < cols.size(); ++i)
        EXPECT_EQ(d.info((int)i + 1).type, types[i]) << cols[i].name;
    for (int r = 0; r < records; ++r) {
        ASSERT_EQ(DAT_ReadRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        std::vector<std::string> v = values(r);
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(d.value((int)i + 1), v[i]) << "record " << r << " field " << cols[i].name;
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetRecordCount(d.h, 0), records);
}

#endif
