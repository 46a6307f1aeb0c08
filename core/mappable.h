// Objects with fields and field-to-field maps: tables, the multi-table
// input and the run's field map.
#ifndef CORE_MAPPABLE_H
#define CORE_MAPPABLE_H

#include "core/field.h"
#include "core/kplist.h"
#include "core/kpstring.h"

class Mappable;
class DAT;

// One map entry: the value of the target field comes from the source
// object's source field. The fields belong to their objects.
struct MapFrom {
    MapFrom() : source(nullptr), sourceField(nullptr), target(nullptr) {}
    MapFrom(Mappable* s, Field* sf, Field* t) : source(s), sourceField(sf), target(t) {}
    bool IsComplete() const { return source != nullptr && sourceField != nullptr; }

    Mappable* source;
    Field* sourceField;
    Field* target;
};

// Side 0 holds the fields that receive values (with their map entries);
// side 1 the fields offered as sources to other objects.
class Mappable {
public:
    Mappable();
    virtual ~Mappable() noexcept(false);

    virtual KPString GetName() const;
    virtual bool GetFlag1() const;
    virtual bool GetFlag2() const;
    virtual bool GetFlag3() const;
    // The ID when one above 0 was set, otherwise the object's identity: a
    // positive number unique among the objects of this process.
    virtual int GetID() const;
    virtual void SetID(int id);
    virtual Field* FindField(int side, const char* name) const;
    virtual bool IsAutoMapField(int side, const char* name) const;
    virtual KPList<Field*> ListFields(int side) const;
    virtual KPList<Field*> ListMappableFields(int side) const;
    virtual bool HasField(int side, const char* name) const;
    virtual bool HasMappableField(int side, const char* name) const;
    virtual bool IsMapEmpty() const;
    virtual void MapFieldByName(Mappable* source, const char* name, const char* newName);
    virtual void AddMappedField(Mappable* source, Field* sourceField, const char* name);
    virtual void AddFieldDef(Field* field);
    virtual void RemoveField(Field* field);
    virtual void Rename(Field* field, const char* newName);
    virtual void MoveField(int side, Field* field, bool up);
    virtual void MapFromField(Mappable* source, Field* sourceField, Field* target);
    virtual void Map(Mappable* source, Field* sourceField, const char* targetName);
    virtual void UnmapField(Field* target);
    virtual void Unmap(const char* targetName);
    virtual void MapAll(Mappable* source, bool onlyAutoMap);
    virtual int ReplaceSource(Mappable* oldSource, Mappable* newSource);
    virtual bool IsSourceFieldMapped(Mappable* source, Field* field) const;
    virtual bool IsTargetMappedFrom(Mappable* source, Field* field) const;
    virtual KPList<Field*> TargetsOfSourceField(Mappable* source, Field* field) const;
    virtual Field* SourceOfTarget(Field* field) const;
    virtual const char* GetValue(int side, const char* name, int extra);
    // A value found by name once and then by its place: FindValueSlot gives
    // the place of the named value on a side, or -1 when the object keeps
    // no such place (GetValue by name is then the way); GetValueAtSlot gives
    // the value at a place, as GetValue would give it by that name.
    virtual int FindValueSlot(int side, const char* name);
    virtual const char* GetValueAtSlot(int side, int slot);
    // A place found stands while this number stays the same: it moves when
    // the object's fields change (0 for an object whose places never move).
    virtual unsigned long GetValueSlotEpoch() const { return 0; }
    virtual int CopyFieldFrom(Mappable* source, const char* sourceName, const char* targetName);
    virtual void SetValue(int side, const char* name, const char* value);
    virtual int CopyMappedValues(Mappable* source);
    virtual DAT* IsDAT();
    virtual DAT* AsDAT();
    virtual KPString GetOption(const char* name);
    virtual int SetOption(const char* name, const char* value);

protected:
    KPList<MapFrom>& Side(int side) { return side != 0 ? side1_ : side0_; }
    const KPList<MapFrom>& Side(int side) const { return side != 0 ? side1_ : side0_; }
    void SetName(const char* name) { name_ = name; }

    bool flag1_;
    bool flag2_;
    bool flag3_;

private:
    Mappable(const Mappable&) = delete;
    Mappable& operator=(const Mappable&) = delete;

    KPString name_;
    KPList<MapFrom> side0_;
    KPList<MapFrom> side1_;
    int id_;
    int identity_;
};

#endif
