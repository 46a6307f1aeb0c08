// Readers of tables other than ours, for checking what our writers leave:
// python3-dbfread for dBase tables, pxlib for Paradox tables; and what a
// command prints, for the readers run as programs.
#ifndef DATACCESS_READERS_H
#define DATACCESS_READERS_H

#include <gtest/gtest.h>

extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// What a command run by the shell prints (standard output and error), and
// its status as waitpid gives it (-1 when it could not be started).
inline std::string commandOutput(const std::string &cmd, int &status) {
    status = -1;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return "";
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        bytes.append(buf, n);
    status = pclose(p);
    return bytes;
}

// How python3-dbfread took a table: read whole, refused (a value it
// cannot read), or not asked (dbfread missing).
enum class Dbfread { Read, Refused, Missing };

// The records of a table as python3-dbfread reads them, each record's
// values joined with '|' (texts in UTF-8), and whether it read them.
// Debian's package serves the system's python3, which another python3
// first on the path would not see.
// With `names`, the field names come first, joined so too.
inline Dbfread dbfreadTable(const std::string &path, std::vector<std::string> &out, bool names = false) {
    if (access("/usr/bin/python3", X_OK) != 0)
        return Dbfread::Missing;
    int rc;
    std::string bytes = commandOutput(
        "/usr/bin/python3 '" SOURCE_DIR "/dbf_records.py' " + std::string(names ? "--names '" : "'") + path + "'", rc);
    if (rc == -1)
        return Dbfread::Missing;
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 3)
        return Dbfread::Missing;
    out.clear();
    if (rc != 0) {
        out.push_back(bytes);
        return Dbfread::Refused;
    }
    std::string rec;
    for (char c : bytes) {
        if (c == '\x1e') {
            if (!rec.empty())
                rec.pop_back(); // the last value's separator
            out.push_back(rec);
            rec.clear();
        } else {
            rec += c == '\x1f' ? '|' : c;
        }
    }
    return Dbfread::Read;
}

// The records as dbfreadTable reads them; false when dbfread is missing.
inline bool dbfreadRecords(const std::string &path, std::vector<std::string> &out) {
    Dbfread how = dbfreadTable(path, out);
    EXPECT_NE(how, Dbfread::Refused) << (out.empty() ? "" : out[0]);
    return how != Dbfread::Missing;
}

// Every record of a table as the library reads it, its values joined with
// '|': texts, whole numbers and memos (from `memoFile` when given).
inline std::vector<std::string> libraryRows(const std::string &path, const std::string &memoFile) {
    std::vector<std::string> out;
    pxdoc_t *doc = PX_new();
    if (PX_open_file(doc, path.c_str()) < 0) {
        PX_delete(doc);
        return {"<not opened>"};
    }
    if (!memoFile.empty() && PX_set_blob_file(doc, memoFile.c_str()) < 0)
        out.push_back("<memo file not opened>");
    std::vector<char> rec((size_t)PX_get_recordsize(doc));
    for (int r = 0; r < PX_get_num_records(doc); ++r) {
        if (!PX_get_record(doc, r, rec.data())) {
            out.push_back("<record not read>");
            break;
        }
        std::string row;
        int at = 0;
        for (int i = 0; i < PX_get_num_fields(doc); ++i) {
            pxfield_t *f = PX_get_field(doc, i);
            std::string v;
            char *s = nullptr;
            long n = 0;
            int mod = 0, size = 0;
            if (f->px_ftype == pxfAlpha && PX_get_data_alpha(doc, &rec[(size_t)at], f->px_flen, &s) > 0 && s)
                v = s;
            else if (f->px_ftype == pxfLong && PX_get_data_long(doc, &rec[(size_t)at], f->px_flen, &n) > 0)
                v = std::to_string(n);
            else if (f->px_ftype == pxfMemoBLOb &&
                     PX_get_data_blob(doc, &rec[(size_t)at], f->px_flen, &mod, &size, &s) > 0 && s)
                v.assign(s, (size_t)size);
            if (s)
                doc->free(doc, s);
            row += (i ? "|" : "") + v;
            at += f->px_flen;
        }
        out.push_back(row);
    }
    PX_close(doc);
    PX_delete(doc);
    return out;
}

#endif
