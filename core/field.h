// Field descriptors: the fields of tables, of sort services' inputs and
// outputs, and of the multi-table input.
#ifndef CORE_FIELD_H
#define CORE_FIELD_H

#include "core/kpstring.h"

struct flddesc;

// The data access library's field type codes; 0 means no type.
enum FieldTypeCode : int {
    FT_NONE = 0,
    FT_BOOLEAN = 1,
    FT_BYTE = 2,
    FT_INT16 = 3,
    FT_INT32 = 4,
    FT_STRING = 5,
    FT_SINGLE = 6,
    FT_DOUBLE = 7,
    FT_DATE = 8,
    FT_INT64 = 9,
    FT_MEMO = 254,
    FT_UNHANDLED = 255
};

// Field flag bit marking the primary key.
enum { FIELD_FLAG_PRIMARY_KEY = 0x400 };

class Field {
public:
    // Every constructor but the copy takes the next serial number.
    Field(int type, int length, bool required, bool noAutoMap);
    // A field of the given type and unset length (-1).
    Field(FieldTypeCode type, bool required, bool noAutoMap);
    // A String field of the given length.
    Field(int length, bool required, bool noAutoMap);
    // A String field of unset length.
    explicit Field(bool required = false, bool noAutoMap = false);
    Field(const Field& other);
    virtual ~Field();

    virtual Field* Clone(const char* newName) const = 0;
    virtual KPString GetDescription() const;
    virtual KPString GetName() const = 0;
    virtual bool IsMappable() const;
    virtual bool IsAutoMap() const;
    virtual bool IsRequired() const;
    virtual int GetType() const;
    virtual int GetLength() const;
    virtual int GetStart() const;
    virtual int GetFlags() const;
    virtual int GetId() const;
    virtual void SetMappable(bool mappable);
    virtual void SetLength(int length);
    virtual void SetStart(int start);
    virtual void SetFlags(int flags);
    virtual void SetRequired(bool required);
    virtual void SetId(int id);

    // A sort service's fields keep their "optional" mark (bit 0 of the
    // service's field flags: the service can do without the field) in the
    // slot that a table's fields call required.
    bool IsOptional() const { return IsRequired(); }
    void SetOptional(bool optional) { SetRequired(optional); }

protected:
    Field& operator=(const Field& other);
    void SetType(int type) { type_ = type; }
    void SetAutoMap(bool autoMap) { autoMap_ = autoMap; }
    bool MappableFlag() const { return mappable_; }

private:
    int type_;
    int length_;
    bool required_;
    bool mappable_;
    bool autoMap_;
    int start_;
    int flags_;
    int serial_;
};

// A field with a name, a description and the type of the values it carries.
class MField : public Field {
public:
    // A String field.
    MField(const char* name, int length, bool required, bool noAutoMap);
    MField(const char* name, int type, int length, bool required, bool noAutoMap);
    MField(const MField& other);
    // A new field like the source (its type, length, required flag and
    // flags) under the new name, or the source's name when none is given.
    MField(const Field& source, const char* newName);
    ~MField() override;

    Field* Clone(const char* newName) const override;
    KPString GetDescription() const override;
    KPString GetName() const override;

    virtual void SetName(const char* name);
    virtual void SetDescription(const char* description);
    virtual void SetValueType(int type);
    virtual int GetValueType() const;

protected:
    MField& operator=(const MField& other);

private:
    KPString name_;
    KPString description_;
    int valueType_;
};

// A field of a table; made from the library's field description. The value
// pointer is pointed by the library at its own text of the current value.
class DBField : public MField {
public:
    DBField();
    explicit DBField(const flddesc& desc);
    explicit DBField(const Field& source);
    DBField(const DBField& other);
    ~DBField() override;

    // Takes name, type, length, required, mappable, flags and start; keeps
    // its own serial, auto-map flag, description, value type and value.
    void CopyAttributes(const DBField& other);

    const char* GetValuePointer() const { return value_; }
    // The place the library stores the address of the value text in.
    const char** ValuePointerAddress() { return &value_; }

private:
    DBField& operator=(const DBField&) = delete;

    const char* value_;
};

// The library's name of a type code.
KPString FieldTypeName(int type);

#endif
