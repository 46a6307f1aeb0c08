// Helpers for the tests of the file-database kinds of the ADO driver: a
// handle on one database of a given type code and path, and junk copies of
// a file for the robustness checks.
#ifndef DATACCESS_FILEDB_H
#define DATACCESS_FILEDB_H

#include "dataaccess/twkdat32.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

struct FileDb {
    db *h = nullptr;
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
    ~FileDb() {
        DAT_CloseTable(h);
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    FileDb(const FileDb &) = delete;
    FileDb &operator=(const FileDb &) = delete;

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
    // Every record of a table, its values joined with '|'.
    std::vector<std::string> rows(const char *table) {
        std::vector<std::string> out;
        EXPECT_EQ(openTable(table, "RS"), 1) << DAT_GetStatusMessage(h);
        int n = DAT_GetTableFieldCount(h);
        while (DAT_ReadRecord(h)) {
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

// Reads whatever a table gives, for files that may be damaged: the
// reader must end with a status, never harm.
inline void readAnyway(FileDb &d, const char *table) {
    if (d.openTable(table, "RS") == 1) {
        while (DAT_ReadRecord(d.h))
            for (int i = 1; i <= DAT_GetTableFieldCount(d.h); ++i)
                d.value(i);
        EXPECT_NE(DAT_GetStatus(d.h), 0);
    }
    DAT_CloseTable(d.h);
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

#endif
