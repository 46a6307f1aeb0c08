// The table registry: tables are made and released only here, with a
// reference count, so that a run and the windows can share an input table.
#ifndef CORE_DBMANAGER_H
#define CORE_DBMANAGER_H

#include "core/kplist.h"

class DAT;
class MultiDAT;

// One registered table and the number of its users.
class DAT_Entry {
public:
    explicit DAT_Entry(DAT* table) : table_(table), count_(1) {}
    virtual ~DAT_Entry();

    DAT* GetDAT() const { return table_; }
    int GetCount() const { return count_; }
    void AddRef() { ++count_; }
    int Release() { return --count_; }

private:
    DAT_Entry(const DAT_Entry&) = delete;
    DAT_Entry& operator=(const DAT_Entry&) = delete;

    DAT* table_;
    int count_;
};

// The registry object; the operations are the free functions below.
class CDBManager {
public:
    virtual ~CDBManager();
};

// The process-wide list of entries. The list owns its entries and each
// entry its table; tables still registered at exit are left alone.
KPList<DAT_Entry*>& GetDATEntryList();

// A new registered table with a handle (type "DTF", mode 1), count 1.
DAT* NewDAT();
DAT* CreateDAT();
// A new registered multi-table input, count 1 (made in multidat.cpp).
MultiDAT* NewMultiDAT();
MultiDAT* CreateMultiDAT();
DAT_Entry* FindDATEntry(DAT* table);
// The same table with one more reference when it is a registered input
// table opened read-random and the request is for read-random or any mode
// (-1); otherwise a new replica in the requested mode.
DAT* ShareInputOrReplicate(DAT* table, int mode, bool open, bool& shared);
DAT* ShareOrReplicateDAT(DAT* table, int mode, bool open, bool& shared);
// Drops one reference; the last one destroys the table. A null or
// unregistered table is left alone.
void ReleaseDAT(DAT* table);
void DeleteDAT(DAT* table);
bool RemoveDATEntry(DAT* table);

#endif
