/*
 * Presents several member tables as one read-only input whose records follow each other, member
 * after member. The side 0 map is the live one and belongs to member current_; memberMaps_ keeps a
 * map for each slot, and SetCurrent stores the live map before it brings in another. Goto turns a
 * record number of the whole input into a member and a number within it, and GetValue then reads
 * through the live map. An index must mean the same field in all maps, so adding, removing and
 * moving fields touches every one. Loading restores members, fields and maps in that order.
 */
#include "core/multidat.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/convert.h"
#include "core/debugtrace.h"
#include "core/inisection.h"
#include "core/maptranslate.h"
#include "core/twkex.h"
#include "core/warnings.h"

namespace {

std::ostream* traceStream()
{
    return DebugTraceOn() ? &DebugTraceStream() : nullptr;
}

// The expression is evaluated only while tracing is on, so it must have no effect the code relies
// on. The loop that runs once makes the macro a single statement, which can stand under an if
// without braces, as in Replicate.
#define MULTI_TRACE(expr)                        \
    do {                                         \
        if (std::ostream* t_ = traceStream())    \
            *t_ << expr << "\n";                 \
    } while (0)

// A null field or a null name matches nothing.
bool sameName(const Field* f, const char* name)
{
    return f != nullptr && name != nullptr && CompareNoCase(f->GetName().c_str(), name) == 0;
}

bool startsWith(const KPString& text, const char* prefix)
{
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

} // namespace

// The input is entered in the list of DATs as it is made, so it is given back through ReleaseDAT,
// as Replicate does on failure. The unique_ptr frees it if making the entry throws.
MultiDAT* NewMultiDAT()
{
    std::unique_ptr<MultiDAT> m(new MultiDAT());
    GetDATEntryList().prepend(new DAT_Entry(m.get()));
    MULTI_TRACE("NewMultiDAT " << static_cast<const void*>(m.get()));
    return m.release();
}

MultiDAT* CreateMultiDAT()
{
    return NewMultiDAT();
}

// Slots from 1 on get the letter that starts their record references: slot 1 gives 'A' + 1 - 1 =
// 'A', slot 2 gives 'B'. Slot 0 gets a type but no letter.
MultiDAT::MultiDAT() : DAT(false), Refresher(SLOT_COUNT), current_(1), atEnd_(false)
{
    for (int i = 0; i < SLOT_COUNT; ++i) {
        DAT* t = Slot(i);
        t->SetType(nullptr, MODE_READ_RANDOM);
        if (i > 0) {
            char letter[2] = {static_cast<char>('A' + i - 1), '\0'};
            t->SetRefName(letter);
        }
    }
}

MultiDAT::~MultiDAT() noexcept(false) {}

bool MultiDAT::isOpen(int n) const
{
    DAT* t = GetMember(n);
    return t != nullptr && t->IsTableOpen();
}

DBField* MultiDAT::findFieldObject(const char* name) const
{
    for (int i = 0; i < fields_.count(); ++i)
        if (sameName(fields_[i], name))
            return fields_[i];
    return nullptr;
}

// ---- fields and maps ----

KPList<Field*> MultiDAT::ListFields(int) const
{
    // Both sides give the same fields, since what is received from a member is what is offered to
    // others. FindField(1, ...) relies on this, because AddFieldDef fills side 0 alone.
    return Mappable::ListFields(0);
}

KPList<Field*> MultiDAT::ListMappableFields(int) const
{
    return Mappable::ListMappableFields(0);
}

bool MultiDAT::HasField(int, const char* name) const
{
    return Mappable::HasField(0, name);
}

bool MultiDAT::HasMappableField(int, const char* name) const
{
    return Mappable::HasMappableField(0, name);
}

// Mappable's version comes back to this class's AddFieldDef and Map, so the new field enters all
// maps while its source is set for the current member alone.
void MultiDAT::AddMappedField(Mappable* source, Field* sourceField, const char* name)
{
    Mappable::AddMappedField(source, sourceField, name);
}

// Works on a copy, so the caller keeps its own field. A name already present, in whatever case,
// throws before anything is changed.
void MultiDAT::AddFieldDef(Field* field)
{
    MULTI_TRACE("Adding single field " << static_cast<const void*>(field));
    KPString name = field->GetName();
    if (Mappable::HasField(0, name.c_str()))
        throw TWKEx("MultiDAT", "Field already exists", name.c_str());
    // The field is held through a pointer, so its address stays the same while owned_ grows;
    // fields_ and the maps refer to it by that address.
    owned_.emplace_back(new DBField(*field));
    DBField* f = owned_.back().get();
    fields_.append(f);
    // The target goes, without a source, to the end of the live map and of every slot's map. With
    // two fields present, the third gets index 2 in all of them.
    Side(0).append(MapFrom(nullptr, nullptr, f));
    for (int k = 0; k < SLOT_COUNT; ++k)
        memberMaps_[k].append(MapFrom(nullptr, nullptr, f));
}

// Takes the entry out of the live map and, at the same index, out of every slot's map. The DBField
// object itself stays in owned_, so this call leaves no pointer to it dangling.
void MultiDAT::RemoveField(Field* field)
{
    if (field == nullptr)
        return;
    KPString name = field->GetName();
    KPList<MapFrom>& side = Side(0);
    // Runs backwards so that a removal shifts only entries already looked at.
    for (int i = side.count() - 1; i >= 0; --i) {
        if (!sameName(side[i].target, name.c_str()))
            continue;
        side.remove(i);
        for (int k = 0; k < SLOT_COUNT; ++k)
            if (i < memberMaps_[k].count())
                memberMaps_[k].remove(i);
    }
}

// All maps point to the same field object, so the new name shows for every member at once. A name
// that differs from the old one only in case counts as no change.
void MultiDAT::Rename(Field* field, const char* newName)
{
    KPString oldName = field->GetName();
    if (CompareNoCase(oldName.c_str(), newName) == 0)
        return;
    if (Mappable::HasField(0, newName))
        throw TWKEx("MultiDAT", "Field already exists", newName);
    for (int i = 0; i < fields_.count(); ++i)
        if (sameName(fields_[i], oldName.c_str()))
            fields_[i]->SetName(newName);
}

// Sets the source in the live map, so the mapping holds for the current member; for another
// member, call SetCurrent first. Unlike Mappable::Map, an unknown target throws, and a single or
// double source gets no exception from the type order.
void MultiDAT::Map(Mappable* source, Field* sourceField, const char* targetName)
{
    if (targetName == nullptr) {
        Mappable::Map(source, sourceField, nullptr);
        return;
    }
    int sourceType = sourceField != nullptr ? sourceField->GetType() : -1;
    if (sourceType == FT_UNHANDLED) {
        KPString msg = KPString("Can't map from ") + sourceField->GetName();
        throw TWKEx("Mappable", msg.c_str(), "unhandled type");
    }
    KPList<MapFrom>& side = Side(0);
    MapFrom* entry = nullptr;
    for (int i = 0; i < side.count() && entry == nullptr; ++i)
        if (side[i].target->GetName().c_str() == targetName)
            entry = &side[i];
    for (int i = 0; i < side.count() && entry == nullptr; ++i)
        if (sameName(side[i].target, targetName))
            entry = &side[i];
    if (entry == nullptr)
        throw TWKEx("Mappable", "No such field", targetName);

    // Both type checks on the target come before the writes, so a refused mapping leaves the entry
    // with its earlier source.
    Field* target = entry->target;
    int targetType = target->GetType();
    if (targetType == FT_UNHANDLED) {
        KPString msg = KPString("Can't map to ") + target->GetName();
        throw TWKEx("Mappable", msg.c_str(), "unhandled type");
    }
    if (targetType < sourceType) {
        KPString msg = KPString("Can't map from ") + sourceField->GetName() + " to " + target->GetName();
        throw TWKEx("Mappable", msg.c_str(), "can't convert");
    }
    entry->source = source;
    entry->sourceField = sourceField;
    // The field must hold whatever any member gives it.
    KPString name = target->GetName();
    // The length can grow here but not shrink: a field of 10 given a source of 25 becomes 25, and
    // a later source of 12 from another member leaves it at 25.
    DBField* f = findFieldObject(name.c_str());
    if (f != nullptr && sourceField != nullptr && sourceField->GetLength() > f->GetLength())
        f->SetLength(sourceField->GetLength());
}

void MultiDAT::MoveField(int side, Field* field, bool up)
{
    if (side != 0)
        throw TWKEx("DAT", "Can't move field on output list");
    // Removing and adding the fields again, as a plain table does, would
    // keep only the current member's maps; every member keeps its own here.
    KPList<MapFrom>& live = Side(0);
    // The field is found by address, not by name, so the caller must pass the pointer that
    // ListFields gave.
    int at = -1;
    for (int i = 0; i < live.count() && at < 0; ++i)
        if (live[i].target == field)
            at = i;
    // Index 2 moved up changes places with 1. Index 0 moved up gives -1, and the last index moved
    // down gives the count; both return below without a change.
    int other = up ? at - 1 : at + 1;
    if (at < 0 || other < 0 || other >= live.count())
        return;
    auto swap = [at, other](KPList<MapFrom>& map) {
        if (other >= map.count() || at >= map.count())
            return;
        MapFrom t = map[at];
        map[at] = map[other];
        map[other] = t;
    };
    swap(live);
    // The current member's stored map may be behind the live one, so it is not swapped but
    // replaced by the live map, which is already in the new order. The other maps are swapped in
    // place and keep their own sources.
    for (int k = 0; k < SLOT_COUNT; ++k)
        if (k != current_)
            swap(memberMaps_[k]);
    memberMaps_[current_] = live;
}

// ---- values ----

const char* MultiDAT::GetValue(int side, const char* name, int extra)
{
    // Null means that there is no such field, an empty text that the current member has no source
    // for it. Otherwise the source is asked by its own field's name, which may differ from the
    // name given here.
    KPList<MapFrom>& map = Side(0);
    for (int i = 0; i < map.count(); ++i) {
        const MapFrom& e = map[i];
        if (!sameName(e.target, name))
            continue;
        if (!e.IsComplete())
            return "";
        KPString sourceName = e.sourceField->GetName();
        return e.source->GetValue(side, sourceName.c_str(), extra);
    }
    return nullptr;
}

// Values only flow out of this input: this method and SetValue do nothing, where Mappable's throw.
int MultiDAT::CopyFieldFrom(Mappable*, const char*, const char*)
{
    return 0;
}

void MultiDAT::SetValue(int, const char*, const char*) {}

KPString MultiDAT::GetOption(const char* name)
{
    throw TWKEx("MultiDAT", "Bad option", name);
}

int MultiDAT::SetOption(const char* name, const char*)
{
    throw TWKEx("MultiDAT", "Bad option", name);
}

void MultiDAT::Write()
{
    throw TWKEx("Can't write MultiDAT");
}

// ---- type and tables ----

void MultiDAT::SetType(const char*, int)
{
    throw TWKEx("MultiDAT", "Can't set type");
}

// The name is the current member's, so it changes as Goto passes from one member to the next.
KPString MultiDAT::GetRefName() const
{
    DAT* t = GetMember(current_);
    return t != nullptr ? t->GetRefName() : KPString();
}

// This is the current member's own number, while GetRecordNumber counts over the whole input.
long MultiDAT::GetRefRecordNumber()
{
    DAT* t = GetMember(current_);
    return t != nullptr ? t->GetRefRecordNumber() : 0;
}

bool MultiDAT::IsNominated() const
{
    DAT* t = GetMember(current_);
    return t != nullptr && t->IsNominated();
}

void MultiDAT::SetNominated(bool nominated)
{
    if (DAT* t = GetMember(current_))
        t->SetNominated(nominated);
}

void MultiDAT::MarkCurrent()
{
    if (DAT* t = GetMember(current_))
        t->SetMarked(true);
}

void MultiDAT::UnmarkCurrent()
{
    if (DAT* t = GetMember(current_))
        t->SetMarked(false);
}

KPString MultiDAT::GetDisplayPath(bool)
{
    return KPString("Processing Fields");
}

bool MultiDAT::HasSourceOf(DAT* asker)
{
    // Every member counts, so that an output can never be pointed at the
    // file of any member it reads.
    if (DAT::HasSourceOf(asker))
        return true;
    for (int n = 1; n <= MEMBER_COUNT; ++n)
        if (GetMember(n)->HasSourceOf(asker))
            return true;
    return false;
}

// The name is fixed as soon as one member has a table and empty when none has, so its length tells
// whether there is any input.
KPString MultiDAT::GetTableName()
{
    for (int n = 1; n <= MEMBER_COUNT; ++n)
        if (GetMember(n)->GetTableName().length() > 0)
            return KPString("MultiDAT");
    return KPString();
}

// Each branch first stores the live map under current_, since edits made to it exist nowhere else.
// With 0 or a number out of range that is all; 1 to MEMBER_COUNT also switches to that member.
void MultiDAT::SetCurrent(int n)
{
    if (n == 0) {
        MULTI_TRACE("Storing current to dat " << current_);
        memberMaps_[current_] = Side(0);
        return;
    }
    if (n >= 1 && n <= MEMBER_COUNT) {
        MULTI_TRACE("Setting current dat from " << current_ << " to " << n);
        memberMaps_[current_] = Side(0);
        // Has to follow the store: when n is already current, the reverse order would bring back
        // an older map over the live one.
        Side(0) = memberMaps_[n];
        current_ = n;
        return;
    }
    memberMaps_[current_] = Side(0);
}

// Opens nothing itself. It puts each open member on its first record and makes the first open
// member current, or member 1 when none is open. The arguments are not used. An exception passed
// on from a member leaves current_ as it was.
void MultiDAT::OpenTable(const char*, bool)
{
    int first = 0;
    for (int n = 1; n <= MEMBER_COUNT; ++n) {
        if (!isOpen(n))
            continue;
        // A member without records has no first record; it is simply empty.
        // (The move may say so by another status than the end of table.)
        try {
            GetMember(n)->Goto(GOTO_FIRST);
        } catch (TWKExDAT& e) {
            if (!e.IsEOF() && GetMember(n)->GetRecordCount() != 0)
                throw;
        }
        if (first == 0)
            first = n;
    }
    SetCurrent(first != 0 ? first : 1);
    atEnd_ = false;
}

// The live map has to be cleared along with the stored ones, or the next SetCurrent would put its
// old entries back. For the same reason current_ is set directly: there is no map left to store.
void MultiDAT::Reset()
{
    for (int i = 0; i < SLOT_COUNT; ++i)
        if (DAT* t = Slot(i))
            t->Reset();
    for (int k = 0; k < SLOT_COUNT; ++k)
        memberMaps_[k].clear();
    Side(0).clear();
    current_ = 1;
    atEnd_ = false;
}

// The order matters: the slots are replicated first, then AddFieldDef creates the entries in all
// maps, then the sources are filled in, and last they are turned to the replica's own members.
DAT* MultiDAT::Replicate(int mode, bool open)
{
    MultiDAT* r = NewMultiDAT();
    try {
        for (int i = 0; i < SLOT_COUNT; ++i)
            r->SetSlot(i, Slot(i)->Replicate(mode, open));

        const KPList<MapFrom>& side = Side(0);
        // The live sources are copied apart from the stored maps, because the stored map of the
        // current member may lack the latest changes.
        for (int i = 0; i < memberMaps_[0].count(); ++i) {
            r->AddFieldDef(memberMaps_[0][i].target);
            if (i < side.count()) {
                r->Side(0)[i].source = side[i].source;
                r->Side(0)[i].sourceField = side[i].sourceField;
            }
        }
        for (int k = 0; k < SLOT_COUNT; ++k) {
            MULTI_TRACE("Replicating SET " << k);
            KPList<MapFrom>& mine = memberMaps_[k];
            KPList<MapFrom>& theirs = r->memberMaps_[k];
            for (int l = 0; l < mine.count() && l < theirs.count(); ++l) {
                theirs[l].source = mine[l].source;
                theirs[l].sourceField = mine[l].sourceField;
                if (mine[l].IsComplete())
                    MULTI_TRACE("Replicating " << static_cast<const void*>(mine[l].source) << " "
                                               << mine[l].sourceField->GetName());
            }
        }
        // The copied maps still point at this input's members; make them
        // point at the replica's own.
        r->current_ = current_;
        // current_ was set first because SetCurrent stores the live map under it: with member 2
        // current here and the replica still at 1, the first call would put member 2's map in
        // member 1's place. ReplaceSource changes the live map alone, so each member's map is made
        // live in turn.
        for (int n = 1; n <= MEMBER_COUNT; ++n) {
            r->SetCurrent(n);
            r->ReplaceSource(GetMember(n), r->GetMember(n));
        }
        // Stores the last map handled and returns the replica to the member that is current here.
        r->SetCurrent(current_);
    } catch (...) {
        // NewMultiDAT has already entered the replica in the list of DATs, so it is released there
        // instead of being deleted.
        ReleaseDAT(r);
        throw;
    }
    return r;
}

// ---- records ----

long MultiDAT::GetRecordCount()
{
    // Closed members add nothing. GetRecordNumber, Goto and GetRecordRef skip them in the same way
    // and must go on doing so, or their numbers would no longer agree.
    long sum = 0;
    for (int n = 1; n <= MEMBER_COUNT; ++n)
        if (isOpen(n))
            sum += GetMember(n)->GetRecordCount();
    return sum;
}

void MultiDAT::ReadAnew()
{
    for (int n = 1; n <= MEMBER_COUNT; ++n)
        if (isOpen(n))
            GetMember(n)->ReadAnew();
}

// Takes one counter from each member open now. Count later adds these up without asking this input
// again, so opening or closing a member in between does not change which ones are counted.
std::unique_ptr<DAT::TrueCount> MultiDAT::PrepareTrueRecordCount()
{
    struct Sum : TrueCount {
        std::vector<std::unique_ptr<TrueCount>> members;
        long Count(const std::atomic<bool>& stop) override
        {
            long sum = 0;
            for (auto& member : members)
                sum += member->Count(stop);
            return sum;
        }
    };
    auto sum = std::make_unique<Sum>();
    for (int n = 1; n <= MEMBER_COUNT; ++n)
        if (isOpen(n))
            sum->members.push_back(GetMember(n)->PrepareTrueRecordCount());
    return sum;
}

// Adds the records of the open members before the current one to the position within it: with 100
// records in the first member and the second at its record 7, the result is 107.
long MultiDAT::GetRecordNumber()
{
    long before = 0;
    for (int n = 1; n < current_; ++n)
        if (isOpen(n))
            before += GetMember(n)->GetRecordCount();
    return before + GetMember(current_)->GetRecordNumber();
}

// Goto clears atEnd_ when it starts, so this test is what keeps a Read after the end from trying
// to move again.
void MultiDAT::Read()
{
    if (!atEnd_)
        Goto(GOTO_NEXT);
}

// Previous, next, first and numbered moves become a record number of the whole input and share the
// search at the end. The last record and other positions are left to a single member.
int MultiDAT::Goto(int position, long n)
{
    atEnd_ = false;
    long target = 0;
    switch (position) {
    case GOTO_PREVIOUS: {
        long here = GetRecordNumber();
        // Record 5 gives 4; record 1 stays at 1, so a move back from the start reads the first
        // record again.
        target = here >= 2 ? here - 1 : 1;
        break;
    }
    case GOTO_NEXT:
        target = GetRecordNumber() + 1;
        break;
    case GOTO_FIRST:
        // The first record of the first member that has one: an empty
        // member must not end the whole input.
        OpenTable(nullptr, false);
        target = 1;
        break;
    case GOTO_LAST: {
        int last = 1;
        for (int k = MEMBER_COUNT; k >= 1; --k) {
            if (isOpen(k)) {
                last = k;
                break;
            }
        }
        SetCurrent(last);
        return tellMemberWarning(GetMember(last)->Goto(GOTO_LAST));
    }
    case GOTO_RECORD:
        target = n;
        break;
    default:
        return tellMemberWarning(GetMember(current_)->Goto(position, n));
    }

    // Adds up the counts until the total reaches the target. With members of 100 and 50 records
    // and target 101, the total is 100 after the first, too few, and 150 after the second, whose
    // record 101 - 100 = 1 is then read. Target 151 leaves the loop and raises the end.
    long total = 0;
    for (int k = 1; k <= MEMBER_COUNT; ++k) {
        if (!isOpen(k))
            continue;
        long before = total;
        total += GetMember(k)->GetRecordCount();
        if (total < target)
            continue;
        // The switch comes before the move so that tellMemberWarning asks the right member and
        // GetValue reads through that member's map.
        if (k != current_)
            SetCurrent(k);
        return tellMemberWarning(GetMember(k)->Goto(GOTO_RECORD, target - before));
    }
    // The current member is left as it was. Until the next Goto or OpenTable, Read does nothing.
    atEnd_ = true;
    throw TWKExDAT();
}

// The argument is the result of the member's move, so the move is done before this body runs, and
// current_ must already name that member. The result is handed back unchanged.
int MultiDAT::tellMemberWarning(int result)
{
    // A member reports to the multi-table input's own collector, which no
    // run reads: the warning of the record just read is told where the
    // input's own warnings go, numbered as the input numbers its records.
    warningText_ = GetMember(current_)->GetLastWarningText();
    Warnings* target = GetWarningsTarget();
    if (target != nullptr && warningText_.length() > 0)
        target->Add(GetWarningsName().c_str(), warningText_.c_str(), static_cast<int>(GetRecordNumber()));
    return result;
}

// The text is one letter and eight digits: with 100 records in member A, record 107 gives
// B00000007. Record 0 gives nine blanks, the same width, and a number past the last record an
// empty text. The current position does not move.
KPString MultiDAT::GetRecordRef(long recordNumber)
{
    if (recordNumber == 0)
        return KPString(' ', 9);
    long total = 0;
    for (int k = 1; k <= MEMBER_COUNT; ++k) {
        if (!isOpen(k))
            continue;
        long before = total;
        total += GetMember(k)->GetRecordCount();
        if (total >= recordNumber) {
            // Held in a local so that its text stays valid while format reads it.
            KPString ref = GetMember(k)->GetRefName();
            return KPString::format("%1.1s%08ld", ref.c_str(), recordNumber - before);
        }
    }
    return KPString();
}

// When the current member is closed, the answer is false, not empty.
bool MultiDAT::IsRecordEmpty()
{
    DAT* member = GetMember(current_);
    return member != nullptr && isOpen(current_) && member->IsRecordEmpty();
}

bool MultiDAT::IsFieldQuoted(const char* name)
{
    for (int k = 1; k <= MEMBER_COUNT; ++k)
        if (isOpen(k) && GetMember(k)->IsFieldQuoted(name))
            return true;
    return false;
}

// ---- the refresher part ----

DAT* MultiDAT::GetDAT(int i)
{
    // Index 0 is the joined input itself and 1 and up are its members; GetDATConst and
    // ReplicateDAT use the same numbers.
    if (i == 0)
        return this;
    return GetMember(i);
}

const DAT* MultiDAT::GetDATConst(int i) const
{
    if (i == 0)
        return this;
    return GetMember(i);
}

// Index 0 copies the whole input with its maps, other indexes a single member; a missing member
// gives null.
DAT* MultiDAT::ReplicateDAT(int i)
{
    if (i == 0)
        return Replicate(MODE_KEEP, true);
    DAT* t = GetMember(i);
    return t != nullptr ? t->Replicate(MODE_KEEP, true) : nullptr;
}

// Index 0, an index out of range or a null table changes nothing. After a replacement the input
// stands on member i, whichever was current before.
void MultiDAT::ReplaceDAT(int i, DAT*& table)
{
    if (i < 1 || i > MEMBER_COUNT)
        return;
    // The member's own map is the live one while it is replaced, so that
    // its entries follow the old member to the new one instead of being
    // left pointing at a released table. The new member answers to the
    // slot's letter in record references.
    if (table == nullptr)
        return;
    char letter[2] = {static_cast<char>('A' + i - 1), '\0'};
    table->SetRefName(letter);
    SetCurrent(i);
    Refresher::ReplaceDAT(i, table);
    // With i still current, this stores the live map, including changes made to it during the
    // replacement, as member i's map.
    SetCurrent(i);
}

// ---- the setup file ----

void MultiDAT::SaveMultiSettings(INIFile* root, const char* runName)
{
    // The maps are written from memberMaps_ below, so the live map has to be stored there first.
    SetCurrent(0);
    for (int j = 1; j <= MEMBER_COUNT; ++j) {
        // The run's name and the member number are what LoadMultiSettings later matches a section
        // by. A member that returns no section is passed over.
        if (INISection* s = GetMember(j)->SaveSettings(root)) {
            s->Set("Run", runName);
            s->SetInt("MultiDAT", j);
        }
    }
    INISection* m = root->NewSection("MultiDAT");
    m->SetInt("ID", GetID());
    m->Set("Run", runName);
    const KPList<MapFrom>& side = Side(0);
    // The name comes last because it may hold commas itself: AddRecordedFields splits at the first
    // four and takes all that follows as the name.
    for (int j = 0; j < side.count(); ++j) {
        const Field* f = side[j].target;
        m->Set(KPString::format("Field_%d", j).c_str(),
               KPString::format("%d,%d,%d,%d,%s", f->GetStart(), f->GetLength(), f->GetType(), f->GetFlags(),
                                f->GetName().c_str())
                   .c_str());
    }
    // In Map_k_l, k is the member and l the field's index, the same as in Field_l because all maps
    // list the fields in one order. The value is the source's ID and field name, as in Map_2_0
    // with 17,City. Entries without a source are not written and so come back unmapped.
    for (int k = 1; k <= MEMBER_COUNT; ++k) {
        const KPList<MapFrom>& map = memberMaps_[k];
        for (int l = 0; l < map.count(); ++l) {
            if (!map[l].IsComplete())
                continue;
            m->Set(KPString::format("Map_%d_%d", k, l).c_str(),
                   KPString::format("%d,%s", map[l].source->GetID(), map[l].sourceField->GetName().c_str())
                       .c_str());
        }
    }
    root->AddSection(m);
}

// Fields get their index from the order of the entries in the section; the number in the key is
// not read. The map entries refer to these indexes, so the order has to be kept. An entry with
// fewer than four commas is skipped.
void MultiDAT::AddRecordedFields(const INISection* section)
{
    for (int i = 0; i < section->GetCount(); ++i) {
        if (!startsWith(section->GetKey(i), "Field_"))
            continue;
        const char* p = section->GetValueAt(i).c_str();
        long parts[4];
        bool complete = true;
        for (int c = 0; c < 4 && complete; ++c) {
            // From 0,25,1,0,City the four rounds take 0, 25, 1 and 0 and leave p at City.
            const char* comma = std::strchr(p, ',');
            if (comma == nullptr) {
                complete = false;
                break;
            }
            parts[c] = std::strtol(std::string(p, comma).c_str(), nullptr, 10);
            p = comma + 1;
        }
        if (!complete)
            continue;
        // Length and type, the second and third numbers, are used; the start and the flags are
        // only read past. A local field is enough because AddFieldDef makes its own copy.
        MField f(p, static_cast<int>(parts[2]), static_cast<int>(parts[1]), false, false);
        AddFieldDef(&f);
    }
}

// A map entry names its source by an ID, known once the member is loaded, and its target by an
// index, which exists once the fields are added; hence members, fields, maps. The result is 0 when
// the input has no section, -1 when its ID reads as 0, and otherwise the ID.
int MultiDAT::LoadMultiSettings(INIFile* root, const char* runName)
{
    Reset();
    KPList<MapTranslate> pairs;
    KPString run(runName);

    for (int j = 1; j <= MEMBER_COUNT; ++j) {
        INISection* found = nullptr;
        for (int i = 0; i < root->GetSectionCount() && found == nullptr; ++i) {
            INISection* s = root->GetSection(i);
            // A member's section is recognised by its "MultiDAT" number, the input's own section
            // further down by its name; both must carry the run's name.
            const KPString& member = s->Get("MultiDAT");
            if (s->Get("Run") == run && member.length() > 0 && StringToULong(member.c_str(), 10) == (unsigned long)j)
                found = s;
        }
        // A member that was not saved is left as Reset made it, and its maps find no source.
        if (found == nullptr)
            continue;
        int id = GetMember(j)->LoadSettings(found, &pairs, 0, MODE_KEEP);
        if (id <= 0)
            throw TWKEx("Run", "Could not load input database");
        // Ties the ID used in the file to the member just loaded, so that the map entries below
        // can find the object.
        pairs.append(MapTranslate(GetMember(j), id));
    }

    INISection* section = nullptr;
    for (int i = 0; i < root->GetSectionCount() && section == nullptr; ++i) {
        INISection* s = root->GetSection(i);
        if (s->GetName() == "MultiDAT" && s->Get("Run") == run)
            section = s;
    }
    // Members without their section leave an input with no fields of its
    // own; the caller learns of it from the result.
    if (section == nullptr)
        return 0;

    AddRecordedFields(section);

    for (int k = 1; k <= MEMBER_COUNT; ++k) {
        for (int i = 0; i < section->GetCount(); ++i) {
            const KPString& key = section->GetKey(i);
            if (!startsWith(key, "Map_"))
                continue;
            char* end = nullptr;
            // For Map_2_5, reading from offset 4 gives member 2 and stops at the second
            // underscore; the number after that is field index 5. A key without that underscore is
            // skipped.
            long member = std::strtol(key.c_str() + 4, &end, 10);
            if (member != k || end == nullptr || *end != '_')
                continue;
            // Makes member k's map the live one, so that the entry is written there. The last map
            // filled stays live until the next SetCurrent stores it.
            SetCurrent(k);
            long l = std::strtol(end + 1, nullptr, 10);
            const KPString& value = section->GetValueAt(i);
            const char* comma = std::strchr(value.c_str(), ',');
            if (comma == nullptr)
                continue;
            // From 17,City the ID is 17 and the name City; later commas stay part of the name.
            int id = static_cast<int>(std::strtol(std::string(value.c_str(), comma).c_str(), nullptr, 10));
            const char* name = comma + 1;
            // An ID without a loaded object, or an object without the named field, leaves the
            // entry unmapped and loading goes on.
            for (KPIterator<MapTranslate> it(pairs); it; ++it) {
                if (it.current().id != id)
                    continue;
                Mappable* object = it.current().object;
                Field* f = object->FindField(1, name);
                if (f == nullptr)
                    break;
                MapFrom& e = Side(0)[static_cast<int>(l)];
                e.source = object;
                e.sourceField = f;
                break;
            }
        }
    }

    // Since 0 already means that no section was found, an ID of 0 is reported as -1. GetID then
    // falls back to the object's identity.
    int id = section->GetInt("ID");
    SetID(id);
    return id == 0 ? -1 : id;
}
