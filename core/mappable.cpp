/*
 * Keeps, for an object with fields, a table of which field of which other object feeds each of its
 * own fields. Side 0 holds those entries, side 1 the fields offered to others. MapFromField,
 * UnmapField, Unmap, MapAll and AddMappedField all end in the virtual Map, so a subclass changes
 * the mapping rules there. CopyMappedValues later walks the complete entries and has CopyFieldFrom
 * move each value. Operations that need real storage, such as AddFieldDef or GetValue, throw here
 * until a subclass provides them. The entries hold plain pointers, so the fields must outlive
 * them.
 */
#include "core/mappable.h"

#include <atomic>
#include <climits>
#include <memory>

#include "core/convert.h"
#include "core/twkex.h"

namespace {

// Identity numbers: positive, unique within the process. They are written
// to setup files as "ID" and in "Map_" values, so they must never be
// negative or repeat, as an address cut to 32 bits could.
int nextIdentity()
{
    // The first object gets 1. Past INT_MAX the atomic counter wraps to a negative number, which
    // the test below turns into an exception before such a number can be used.
    static std::atomic<int> counter(0);
    int id = ++counter;
    if (id <= 0)
        throw TWKEx("Mappable", "Too many objects");
    return id;
}

bool sameName(const Field* f, const char* name)
{
    return f != nullptr && CompareNoCase(f->GetName().c_str(), name) == 0;
}

} // namespace

// The identity is taken once, here; id_ 0 means that no ID has been set.
Mappable::Mappable()
    : flag1_(false), flag2_(false), flag3_(false), id_(0), identity_(nextIdentity())
{
}

Mappable::~Mappable() noexcept(false) {}

KPString Mappable::GetName() const
{
    return name_;
}

bool Mappable::GetFlag1() const
{
    return flag1_;
}

bool Mappable::GetFlag2() const
{
    return flag2_;
}

bool Mappable::GetFlag3() const
{
    return flag3_;
}

// An ID of 0 or less counts as not set: after SetID(12) the result is 12, after SetID(0) it is the
// identity again.
int Mappable::GetID() const
{
    return id_ > 0 ? id_ : identity_;
}

void Mappable::SetID(int id)
{
    id_ = id;
}

// Goes through the virtual ListFields, so a subclass that redefines its lists changes this lookup
// too. Case is ignored and the first match wins.
Field* Mappable::FindField(int side, const char* name) const
{
    KPList<Field*> fields = ListFields(side);
    for (KPIterator<Field*> it(fields); it; ++it)
        if (sameName(it.current(), name))
            return it.current();
    return nullptr;
}

// A name that is not found counts as auto-mapped; only an existing field can say no.
bool Mappable::IsAutoMapField(int side, const char* name) const
{
    Field* f = FindField(side, name);
    return f == nullptr || f->IsAutoMap();
}

// The new list holds the target pointers in map order, not copies of the fields.
KPList<Field*> Mappable::ListFields(int side) const
{
    KPList<Field*> out;
    for (KPIterator<MapFrom> it(Side(side)); it; ++it)
        out.append(it.current().target);
    return out;
}

KPList<Field*> Mappable::ListMappableFields(int side) const
{
    KPList<Field*> out;
    for (KPIterator<MapFrom> it(Side(side)); it; ++it)
        if (it.current().target->IsMappable())
            out.append(it.current().target);
    return out;
}

bool Mappable::HasField(int side, const char* name) const
{
    KPList<Field*> fields = ListFields(side);
    for (KPIterator<Field*> it(fields); it; ++it)
        if (sameName(it.current(), name))
            return true;
    return false;
}

bool Mappable::HasMappableField(int side, const char* name) const
{
    KPList<Field*> fields = ListMappableFields(side);
    for (KPIterator<Field*> it(fields); it; ++it)
        if (sameName(it.current(), name))
            return true;
    return false;
}

// Entries without a source still count, so a map with fields but no mappings is not empty.
bool Mappable::IsMapEmpty() const
{
    return side0_.count() == 0;
}

void Mappable::MapFieldByName(Mappable* source, const char* name, const char* newName)
{
    Field* f = source->FindField(1, name);
    if (f == nullptr)
        throw TWKEx("Mappable", "No such field", name);
    AddMappedField(source, f, newName);
}

// Without a name the target takes the source field's. The field has to be added before Map is
// called, because Map finds it by name.
void Mappable::AddMappedField(Mappable* source, Field* sourceField, const char* name)
{
    KPString targetName = name != nullptr ? KPString(name) : sourceField->GetName();
    // AddFieldDef gets a temporary that is freed when this method ends, so an override must make
    // its own copy and not keep the pointer.
    std::unique_ptr<MField> copy(new MField(*sourceField, targetName.c_str()));
    AddFieldDef(copy.get());
    Map(source, sourceField, targetName.c_str());
}

void Mappable::AddFieldDef(Field*)
{
    throw TWKEx("Mappable", "Can't add");
}

void Mappable::RemoveField(Field*)
{
    throw TWKEx("Mappable", "Can't remove");
}

void Mappable::Rename(Field*, const char*)
{
    throw TWKEx("Mappable", "Can't rename");
}

void Mappable::MoveField(int, Field*, bool)
{
    throw TWKEx("Mappable", "Can't move");
}

// A null target reaches every entry, as a null name does in Map.
void Mappable::MapFromField(Mappable* source, Field* sourceField, Field* target)
{
    if (target == nullptr) {
        Map(source, sourceField, nullptr);
        return;
    }
    // Hold the name while mapping; its text is the target's own, so the
    // lookup by identity finds this very field first.
    KPString name = target->GetName();
    Map(source, sourceField, name.c_str());
}

// The checks for a named target come before the two writes at the end, so an exception leaves the
// entry as it was. A name that matches no entry is passed over in silence here, while
// MultiDAT::Map throws.
void Mappable::Map(Mappable* source, Field* sourceField, const char* targetName)
{
    // This form checks no types. With a null source and field it clears the whole map, and the
    // targets stay.
    if (targetName == nullptr) {
        for (KPIterator<MapFrom> it(side0_); it; ++it) {
            it.current().source = source;
            it.current().sourceField = sourceField;
        }
        return;
    }
    int sourceType = sourceField != nullptr ? sourceField->GetType() : -1;
    if (sourceType == FT_UNHANDLED) {
        KPString msg = KPString("Can't map from ") + sourceField->GetName();
        throw TWKEx("Mappable", msg.c_str(), "unhandled type");
    }

    MapFrom* entry = nullptr;
    // The first pass compares addresses, not text: it matches when the caller passes the very
    // buffer the field's name shares, and so finds the right entry even among equal names. The
    // second pass compares the names without case.
    for (KPIterator<MapFrom> it(side0_); it && entry == nullptr; ++it)
        if (it.current().target->GetName().c_str() == targetName)
            entry = &it.current();
    for (KPIterator<MapFrom> it(side0_); it && entry == nullptr; ++it)
        if (sameName(it.current().target, targetName))
            entry = &it.current();
    if (entry == nullptr)
        return;

    Field* target = entry->target;
    int targetType = target->GetType();
    if (targetType == FT_UNHANDLED) {
        KPString msg = KPString("Can't map to ") + target->GetName();
        throw TWKEx("Mappable", msg.c_str(), "unhandled type");
    }
    // A target type with a lower number than the source type is refused, except that a single or
    // double may go to a string.
    if (targetType < sourceType &&
        !((sourceType == FT_SINGLE || sourceType == FT_DOUBLE) && targetType == FT_STRING)) {
        KPString msg = KPString("Can't map from ") + sourceField->GetName() + " to " + target->GetName();
        throw TWKEx("Mappable", msg.c_str(), "can't convert");
    }
    entry->source = source;
    entry->sourceField = sourceField;
}

void Mappable::UnmapField(Field* target)
{
    if (target == nullptr) {
        Unmap(nullptr);
        return;
    }
    KPString name = target->GetName();
    Unmap(name.c_str());
}

void Mappable::Unmap(const char* targetName)
{
    Map(nullptr, nullptr, targetName);
}

// Offers each side 1 field of the source to the entry of the same name. A match replaces whatever
// source the entry had. Each field is tried on its own, so one refusal does not stop the rest.
void Mappable::MapAll(Mappable* source, bool onlyAutoMap)
{
    KPList<Field*> fields = source->ListFields(1);
    for (KPIterator<Field*> it(fields); it; ++it) {
        Field* f = it.current();
        if (onlyAutoMap && !f->IsAutoMap())
            continue;
        try {
            KPString name = f->GetName();
            Map(source, f, name.c_str());
        } catch (TWKEx&) {
            // A field that cannot be mapped stays unmapped.
        }
    }
}

// Moves entries to the new source by field name. The old field is still read for its name, so the
// old source must be alive during the call. The result is the size of the map, not the number
// changed: 5 entries of which 2 change give 5.
int Mappable::ReplaceSource(Mappable* oldSource, Mappable* newSource)
{
    for (KPIterator<MapFrom> it(side0_); it; ++it) {
        MapFrom& e = it.current();
        if (e.source != oldSource)
            continue;
        Field* f = nullptr;
        if (newSource != nullptr && e.sourceField != nullptr) {
            KPString name = e.sourceField->GetName();
            f = newSource->FindField(1, name.c_str());
        }
        // Object and field are set or cleared together, so that no entry pairs the new object with
        // a field of the old one.
        if (f != nullptr) {
            e.source = newSource;
            e.sourceField = f;
        } else {
            e.source = nullptr;
            e.sourceField = nullptr;
        }
    }
    return side0_.count();
}

// The source is compared by address but the field by name, so another Field object with the same
// name matches too.
bool Mappable::IsSourceFieldMapped(Mappable* source, Field* field) const
{
    if (field == nullptr)
        return false;
    KPString name = field->GetName();
    for (KPIterator<MapFrom> it(side0_); it; ++it) {
        const MapFrom& e = it.current();
        if (e.sourceField != nullptr && e.source == source && sameName(e.sourceField, name.c_str()))
            return true;
    }
    return false;
}

bool Mappable::IsTargetMappedFrom(Mappable* source, Field* field) const
{
    if (field == nullptr)
        return false;
    KPString name = field->GetName();
    for (KPIterator<MapFrom> it(side0_); it; ++it) {
        const MapFrom& e = it.current();
        if (e.sourceField != nullptr && e.source == source && sameName(e.target, name.c_str()))
            return true;
    }
    return false;
}

// One source field can feed several targets, hence a list. Entries without a source field drop out
// because sameName rejects a null field.
KPList<Field*> Mappable::TargetsOfSourceField(Mappable* source, Field* field) const
{
    KPList<Field*> out;
    if (field == nullptr)
        return out;
    KPString name = field->GetName();
    for (KPIterator<MapFrom> it(side0_); it; ++it) {
        const MapFrom& e = it.current();
        if (e.source == source && sameName(e.sourceField, name.c_str()))
            out.append(e.target);
    }
    return out;
}

// Null covers both an unknown target and one without a source field.
Field* Mappable::SourceOfTarget(Field* field) const
{
    if (field == nullptr)
        return nullptr;
    KPString name = field->GetName();
    for (KPIterator<MapFrom> it(side0_); it; ++it) {
        const MapFrom& e = it.current();
        if (e.sourceField != nullptr && sameName(e.target, name.c_str()))
            return e.sourceField;
    }
    return nullptr;
}

const char* Mappable::GetValue(int, const char*, int)
{
    throw TWKEx("Mappable", "Can't get");
}

int Mappable::FindValueSlot(int, const char*)
{
    return -1;
}

const char* Mappable::GetValueAtSlot(int, int)
{
    throw TWKEx("Mappable", "Can't get");
}

int Mappable::CopyFieldFrom(Mappable*, const char*, const char*)
{
    throw TWKEx("Mappable", "Can't set");
}

void Mappable::SetValue(int, const char*, const char*)
{
    throw TWKEx("Mappable", "Can't set");
}

// A null source takes the entries of every source. The result counts the calls to CopyFieldFrom,
// whatever they return: of 4 entries, one incomplete and one from another source, 2 are counted.
int Mappable::CopyMappedValues(Mappable* source)
{
    int copied = 0;
    for (KPIterator<MapFrom> it(side0_); it; ++it) {
        const MapFrom& e = it.current();
        if (!e.IsComplete())
            continue;
        if (source != nullptr && e.source != source)
            continue;
        // Held in locals so that the character pointers stay valid through the call.
        KPString sourceName = e.sourceField->GetName();
        KPString targetName = e.target->GetName();
        CopyFieldFrom(e.source, sourceName.c_str(), targetName.c_str());
        ++copied;
    }
    return copied;
}

DAT* Mappable::IsDAT()
{
    return nullptr;
}

DAT* Mappable::AsDAT()
{
    return nullptr;
}

KPString Mappable::GetOption(const char*)
{
    throw TWKEx("Mappable", "Can't GetOption");
}

int Mappable::SetOption(const char*, const char*)
{
    throw TWKEx("Mappable", "Can't SetOption");
}
