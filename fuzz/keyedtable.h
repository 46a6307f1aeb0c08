// The valid keyed table of the index harnesses and their seeds: records
// through the data access interface, with a key ("ID") and plain indexes
// of "NAME" and "AMOUNT" (a dBase table's; a Paradox table keeps its key
// alone), so that its index file is one this system wrote.  Three records,
// or as many as asked: enough make trees of several levels.
#ifndef FUZZ_KEYEDTABLE_H
#define FUZZ_KEYEDTABLE_H

#include "dataaccess/twkdat32.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace fuzz {

// Writes table "T" of database type `type` into `folder`; false when the
// library refused.
inline bool writeKeyedTable(const char *type, const std::string &folder, long records = 3)
{
    db *h = DAT_CreateDB();
    if (!h)
        return false;
    DAT_SetDBType(h, type);
    DAT_SetProperty(h, "Pathname", folder.c_str(), 0);
    DAT_OpenDatabase(h);
    DAT_SetProperty(h, "Tablename", "T", 0);
    DAT_SetProperty(h, "Mode", "WS", 0);
    const struct {
        const char *name;
        int type, length, flags;
    } fields[] = {{"ID", DAT_FT_STRING, 6, 0x0C80}, {"NAME", DAT_FT_STRING, 12, 0x0800}, {"AMOUNT", DAT_FT_INT32, 4, 0x0800}};
    for (const auto &f : fields) {
        DAT_CreateField(h, 0, f.name);
        flddesc d{};
        d.type = (uint8_t)f.type;
        d.length = f.length;
        d.flags = (uint16_t)f.flags;
        DAT_DefineField(h, 0, f.name, &d);
    }
    bool ok = DAT_OpenTable(h) == 1;
    const char *rows[][3] = {{"B2", "Cy", "5"}, {"A1", "Ann", "12"}, {"C3", "Bob", "-4"}};
    for (long n = 0; n < records; ++n) {
        // Beyond the three: keys out of order, names and amounts repeated.
        char id[24], name[32], amount[24];
        long k = n < 3 ? 0 : (n * 7919L) % records;
        snprintf(id, sizeof id, "K%05ld", k);
        snprintf(name, sizeof name, "Name %ld", k % 97);
        snprintf(amount, sizeof amount, "%ld", k % 1000 - 500);
        const char *r[3] = {id, name, amount};
        for (int i = 0; i < 3; ++i) {
            const char *v = n < 3 ? rows[n][i] : r[i];
            DAT_SetStringField(h, i + 1, nullptr, v, (int)strlen(v), 0);
        }
        ok = DAT_WriteRecord(h) == 1 && ok;
    }
    ok = DAT_CloseTable(h) == 1 && ok;
    DAT_CloseDatabase(h);
    DAT_DeleteDB(h);
    return ok;
}

// The records writeKeyedTable writes unless asked for more, and the
// records of the large table of the harnesses: its .mdx trees and its .px
// have several levels.
constexpr long kKeyedTableRecords = 3;
constexpr long kLargeKeyedTableRecords = 20000;

} // namespace fuzz

#endif
