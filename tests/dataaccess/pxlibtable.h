// Paradox tables made by the Paradox library itself, for checking our
// reader and writer against another writer: any fields with their records,
// and the table of a text "Name" of 20 bytes, a memo "Notes" and an empty
// formatted memo "Styled", with its memo file.
#ifndef DATACCESS_PXLIBTABLE_H
#define DATACCESS_PXLIBTABLE_H

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

const int kLibraryMemo = 20; // 10 leading bytes and the reference

struct LibraryField {
    const char *name;
    char type;
    int length;
};

// Writes the table `db` of these fields, its header naming `codePage` (0:
// the library's own, 1252), with its memo file `mb` when one is named.
// Each record gives its fields' values as text, in the field's order: the
// bytes of a text or memo, the number of a whole-number field (dates are
// days, times milliseconds) or a time stamp ("" leaves a field empty).
// False when the library refused.
inline bool WriteLibraryTable(const std::string &db, const std::string &mb, const std::vector<LibraryField> &fields,
                              const std::vector<std::vector<std::string>> &records, int codePage = 0) {
    pxdoc_t *doc = PX_new();
    int n = (int)fields.size();
    auto *f = (pxfield_t *)doc->malloc(doc, (size_t)n * sizeof(pxfield_t), "fields");
    for (int i = 0; i < n; ++i) {
        f[i].px_fname = PX_strdup(doc, fields[(size_t)i].name);
        f[i].px_ftype = fields[(size_t)i].type;
        f[i].px_flen = fields[(size_t)i].length;
        f[i].px_fdc = 0;
    }
    bool ok = PX_create_file(doc, f, n, db.c_str(), pxfFileTypNonIndexDB) >= 0 &&
              (mb.empty() || PX_set_blob_file(doc, mb.c_str()) >= 0) &&
              (codePage == 0 || PX_set_value(doc, "codepage", (float)codePage) >= 0);
    std::vector<char> rec(ok ? (size_t)PX_get_recordsize(doc) : 0);
    for (size_t r = 0; ok && r < records.size(); ++r) {
        std::fill(rec.begin(), rec.end(), 0);
        char *p = rec.data();
        for (size_t i = 0; i < fields.size(); p += fields[i].length, ++i) {
            std::string v = i < records[r].size() ? records[r][i] : "";
            if (v.empty())
                continue;
            switch (fields[i].type) {
            case pxfAlpha: PX_put_data_alpha(doc, p, fields[i].length, v.data()); break;
            case pxfMemoBLOb: PX_put_data_blob(doc, p, fields[i].length, v.data(), (int)v.size()); break;
            case pxfTimestamp: PX_put_data_double(doc, p, fields[i].length, std::stod(v)); break;
            default: PX_put_data_long(doc, p, fields[i].length, std::stoi(v)); break;
            }
        }
        ok = PX_put_record(doc, rec.data()) >= 0;
    }
    PX_close(doc);
    PX_delete(doc);
    return ok;
}

// Writes the table `db` with its memo file `mb` and the records (name,
// memo); false when the library refused.
inline bool WriteLibraryParadoxTable(const std::string &db, const std::string &mb,
                                     const std::vector<std::pair<std::string, std::string>> &rows,
                                     int codePage = 0) {
    std::vector<std::vector<std::string>> records;
    for (auto &r : rows)
        records.push_back({r.first, r.second});
    return WriteLibraryTable(
        db, mb, {{"Name", pxfAlpha, 20}, {"Notes", pxfMemoBLOb, kLibraryMemo}, {"Styled", pxfFmtMemoBLOb, 20}}, records,
        codePage);
}

// A table as pxlib reads it: its column names and each record's texts (a
// field that is not text reads as "", a number field's value with
// `numbers` as "%f" writes it); false when pxlib could not open or read it.
inline bool ReadLibraryTable(const std::string &path, std::vector<std::string> &columns,
                             std::vector<std::vector<std::string>> &rows, bool numbers = false) {
    pxdoc_t *doc = PX_new();
    if (PX_open_file(doc, path.c_str()) < 0) {
        PX_delete(doc);
        return false;
    }
    for (int i = 0; i < PX_get_num_fields(doc); ++i)
        columns.push_back(PX_get_field(doc, i)->px_fname);
    std::vector<char> rec((size_t)PX_get_recordsize(doc));
    bool ok = true;
    for (int r = 0; ok && r < PX_get_num_records(doc); ++r) {
        ok = PX_get_record(doc, r, rec.data()) != nullptr;
        std::vector<std::string> row;
        int at = 0;
        for (int i = 0; ok && i < PX_get_num_fields(doc); ++i) {
            pxfield_t *f = PX_get_field(doc, i);
            char *s = nullptr;
            std::string v;
            double number = 0;
            if (f->px_ftype == pxfAlpha && PX_get_data_alpha(doc, &rec[(size_t)at], f->px_flen, &s) > 0 && s != nullptr)
                v = s;
            else if (numbers && f->px_ftype == pxfNumber && PX_get_data_double(doc, &rec[(size_t)at], f->px_flen, &number) > 0)
                v = std::to_string(number);
            if (s != nullptr)
                doc->free(doc, s);
            row.push_back(v);
            at += f->px_flen;
        }
        if (ok)
            rows.push_back(row);
    }
    PX_close(doc);
    PX_delete(doc);
    return ok;
}

#endif
