/*
 * Holds a run's tables in fixed slots, releases them, and saves and reloads them through marked
 * setup sections. ReplaceDAT is the full way to exchange a table: it moves warnings, the output's
 * maps and the invalid state over to the new table, then refreshes the observers. SetSlot does
 * only the exchange and the release. Saving and loading both treat the input before the output and
 * reset the modified flag first.
 */
#include "core/refresher.h"

#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/inisection.h"
#include "core/maptranslate.h"
#include "core/multidat.h"
#include "core/twkex.h"

namespace {

const char* warningsName(int slot)
{
    return slot == 0 ? "Output" : "Input";
}

} // namespace

Refresher::Refresher(int count) : warnings_(WARNINGS_CAPACITY), mark_(false), changes_(0)
{
    for (int i = 0; i < SLOT_COUNT; ++i)
        tables_[i] = nullptr;
    // A constructor that throws gets no destructor call, so tables made before the failure must be
    // released here. The slots were nulled first, so the loop never reads an unset pointer.
    try {
        for (int i = 0; i < count && i < SLOT_COUNT; ++i) {
            tables_[i] = CreateDAT();
            tables_[i]->SetWarningsTarget(warningsName(i), &warnings_);
        }
    } catch (...) {
        for (int i = 0; i < SLOT_COUNT; ++i)
            ReleaseDAT(tables_[i]);
        throw;
    }
}

Refresher::~Refresher()
{
    for (int i = 0; i < SLOT_COUNT; ++i) {
        DAT* t = tables_[i];
        if (t == nullptr)
            continue;
        if (MultiDAT* m = t->AsMultiDAT())
            m->DetachAll();
        // The slot is emptied before the release, so a lookup made while the table closes cannot
        // return it.
        tables_[i] = nullptr;
        try {
            ReleaseDAT(t);
        } catch (TWKEx&) {
            // A table that fails to close is gone all the same.
        }
    }
}

void Refresher::Reserved1() { throw TWKEx("not implemented"); }
void Refresher::Reserved2() { throw TWKEx("not implemented"); }
void Refresher::Reserved3() { throw TWKEx("not implemented"); }
void Refresher::Reserved4() { throw TWKEx("not implemented"); }
void Refresher::Reserved5() { throw TWKEx("not implemented"); }
void Refresher::Reserved6() { throw TWKEx("not implemented"); }
void Refresher::Reserved7() { throw TWKEx("not implemented"); }

DAT* Refresher::GetDAT(int i)
{
    return Slot(i);
}

const DAT* Refresher::GetDATConst(int i) const
{
    return Slot(i);
}

DAT* Refresher::ReplicateDAT(int i)
{
    DAT* t = Slot(i);
    return t != nullptr ? t->Replicate(DAT::MODE_KEEP, true) : nullptr;
}

void Refresher::SetSlot(int i, DAT* table)
{
    if (i < 0 || i >= SLOT_COUNT)
        return;
    DAT* old = tables_[i];
    tables_[i] = table;
    // Putting the same table in again must not release it, because the slot still holds it.
    if (old != table)
        ReleaseDAT(old);
}

void Refresher::ReplaceDAT(int i, DAT*& table)
{
    if (table == nullptr || i < 0 || i >= SLOT_COUNT)
        return;
    table->SetWarningsTarget(warningsName(i), &warnings_);
    SetModified(true);
    DAT* old = tables_[i];
    // The output's maps must be moved while the old input still exists, hence before ReleaseDAT.
    // Slot 0 is skipped, as the output is not its own input.
    if (i > 0 && old != nullptr) {
        if (DAT* out = GetDAT(0))
            out->ReplaceSource(old, table);
    }
    // Read now because old may be gone after the release; the state is passed on to the new table
    // below.
    bool invalid = old != nullptr && old->IsInvalid();
    tables_[i] = table;
    if (old != table)
        ReleaseDAT(old);
    if (invalid)
        table->SetInvalid();
    table = nullptr;
    RefreshAll();
}

void Refresher::SaveRunDatabases(INIFile* root)
{
    SetModified(false);
    if (tables_[1] != nullptr) {
        if (INISection* s = tables_[1]->SaveSettings(root))
            s->Set("Run", "In");
    }
    if (tables_[0] != nullptr) {
        if (INISection* s = tables_[0]->SaveSettings(root))
            s->Set("Run", "Out");
    }
}

int Refresher::LoadRunDatabases(INIFile* root, int policy)
{
    SetModified(false);
    KPList<MapTranslate> pairs;
    int last = 0;
    INISection* in = root->FindSectionByValue("Run", "In");
    if (in != nullptr && tables_[1] != nullptr) {
        int id = tables_[1]->LoadSettings(in, &pairs, 0, DAT::MODE_KEEP);
        if (id <= 0)
            throw TWKEx("Run", "Could not load input database");
        // The input's table and ID go into pairs before the output is loaded, so the output's
        // settings can be matched to the input already in place.
        pairs.append(MapTranslate(tables_[1], id));
        last = id;
    }
    INISection* out = root->FindSectionByValue("Run", "Out");
    if (out != nullptr && tables_[0] != nullptr) {
        int id = tables_[0]->LoadSettings(out, &pairs, policy, DAT::MODE_KEEP);
        // A declined output ends the load here, without the RefreshAll below, even when the input
        // was loaded.
        if (id == 0)
            return 0;
        if (id < 0)
            throw TWKEx("Run", "Could not load output database");
        pairs.append(MapTranslate(tables_[0], id));
        last = id;
    }
    RefreshAll();
    return last;
}
