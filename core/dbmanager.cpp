/*
 * Keeps a reference count for each registered table in one process-wide list and deletes a table
 * when its last user lets go. A new table enters with count 1; sharing finds its entry and raises
 * the count, while a request that cannot share gets a replica. Each share must be paired with one
 * release, which drops the count and, at zero, removes the entry before the table itself is
 * deleted.
 */
#include "core/dbmanager.h"

#include <memory>

#include "core/dat.h"
#include "core/debugtrace.h"

namespace {

std::ostream* traceStream()
{
    return DebugTraceOn() ? &DebugTraceStream() : nullptr;
}

const void* addr(const DAT* table)
{
    return static_cast<const void*>(table);
}

} // namespace

DAT_Entry::~DAT_Entry() {}

CDBManager::~CDBManager() {}

KPList<DAT_Entry*>& GetDATEntryList()
{
    // Never destroyed: tables still registered at exit stay as they are.
    static KPList<DAT_Entry*>* list = new KPList<DAT_Entry*>();
    return *list;
}

DAT* NewDAT()
{
    std::unique_ptr<DAT> table(new DAT(true));
    GetDATEntryList().prepend(new DAT_Entry(table.get()));
    if (std::ostream* t = traceStream())
        *t << "NewDAT " << addr(table.get()) << "\n";
    return table.release();
}

DAT* CreateDAT()
{
    return NewDAT();
}

DAT_Entry* FindDATEntry(DAT* table)
{
    for (KPIterator<DAT_Entry*> it(GetDATEntryList()); it; ++it)
        if (it.current()->GetDAT() == table)
            return it.current();
    return nullptr;
}

DAT* ShareInputOrReplicate(DAT* table, int mode, bool open, bool& shared)
{
    shared = false;
    if (table == nullptr)
        return nullptr;
    // A multi-table input answers mode 1 and replicates itself with its
    // members, so the same rule serves it.
    DAT_Entry* entry = FindDATEntry(table);
    if (entry != nullptr && table->GetMode() == DAT::MODE_READ_RANDOM &&
        (mode == DAT::MODE_READ_RANDOM || mode == DAT::MODE_KEEP)) {
        // The table now has one more user: a count of 1 becomes 2, so the first release leaves it
        // alive and the second destroys it.
        entry->AddRef();
        shared = true;
        return table;
    }
    return table->Replicate(mode, open);
}

DAT* ShareOrReplicateDAT(DAT* table, int mode, bool open, bool& shared)
{
    return ShareInputOrReplicate(table, mode, open, shared);
}

bool RemoveDATEntry(DAT* table)
{
    KPList<DAT_Entry*>& list = GetDATEntryList();
    int n = list.count();
    // Takes each head off and puts it back at the tail, so a full pass restores the order.
    // Removing B from A, B, C stops early and leaves C, A. The length is read once because the
    // list changes during the pass.
    for (int i = 0; i < n; ++i) {
        DAT_Entry* e = list[0];
        list.remove_head();
        if (e->GetDAT() != table) {
            list.append(e);
            continue;
        }
        int left = e->Release();
        if (left > 0) {
            if (std::ostream* t = traceStream())
                *t << "RemoveDATEntry " << addr(table) << " has " << left << " references\n";
            list.append(e);
            continue;
        }
        delete e;
        return true;
    }
    return false;
}

void DeleteDAT(DAT* table)
{
    if (table == nullptr)
        return;
    if (FindDATEntry(table) == nullptr) {
        if (std::ostream* t = traceStream())
            *t << "DAT " << addr(table) << " not found in CDBManager\n";
        return;
    }
    if (!RemoveDATEntry(table))
        return;
    if (std::ostream* t = traceStream())
        *t << "DeleteDAT " << addr(table) << " " << GetDATEntryList().count() << " remaining\n";
    delete table;
}

void ReleaseDAT(DAT* table)
{
    DeleteDAT(table);
}
