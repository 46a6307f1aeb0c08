/*
 * Implements field descriptors: type, length, position, flags and a serial number at the base, a
 * name and value type above it, and a table field that also holds a pointer to its current value.
 * Constructors draw serials from one counter, except for copies, which carry the source's serial
 * along. Flags and start begin at 0, so conversions from another field or a library description
 * set what they carry over afterwards.
 */
#include "core/field.h"

#include "dataaccess/twkdat32.h"

namespace {

// Serial numbers of field objects: the first field made gets 1.
int g_fieldSerial = 0;

int nextSerial()
{
    return ++g_fieldSerial;
}

} // namespace

// ---- Field ----

Field::Field(int type, int length, bool required, bool noAutoMap)
    : type_(type), length_(length), required_(required), mappable_(true), autoMap_(!noAutoMap),
      start_(0), flags_(0), serial_(nextSerial())
{
}

// The enum argument picks this overload: FT_INT32 gives a field of type 4, whereas a plain int 4
// picks the next one and gives a String field of length 4.
Field::Field(FieldTypeCode type, bool required, bool noAutoMap)
    : Field(static_cast<int>(type), -1, required, noAutoMap)
{
}

Field::Field(int length, bool required, bool noAutoMap) : Field(FT_STRING, length, required, noAutoMap) {}

Field::Field(bool required, bool noAutoMap) : Field(FT_STRING, -1, required, noAutoMap) {}

Field::Field(const Field& other) = default;

Field& Field::operator=(const Field& other) = default;

Field::~Field() {}

KPString Field::GetDescription() const
{
    return KPString();
}

bool Field::IsMappable() const
{
    return type_ != FT_NONE && mappable_;
}

bool Field::IsAutoMap() const
{
    return autoMap_;
}

bool Field::IsRequired() const
{
    return required_;
}

int Field::GetType() const
{
    return type_;
}

int Field::GetLength() const
{
    return length_;
}

int Field::GetStart() const
{
    return start_;
}

int Field::GetFlags() const
{
    return flags_;
}

int Field::GetId() const
{
    return serial_;
}

void Field::SetMappable(bool mappable)
{
    mappable_ = mappable;
}

void Field::SetLength(int length)
{
    length_ = length;
}

void Field::SetStart(int start)
{
    start_ = start;
}

void Field::SetFlags(int flags)
{
    // Keeps the low 16 bits only: 0x10400 is stored as 0x0400.
    flags_ = flags & 0xFFFF;
}

void Field::SetRequired(bool required)
{
    required_ = required;
}

void Field::SetId(int id)
{
    serial_ = id;
}

// ---- MField ----

MField::MField(const char* name, int length, bool required, bool noAutoMap)
    : Field(FT_STRING, length, required, noAutoMap), name_(name), valueType_(FT_STRING)
{
}

MField::MField(const char* name, int type, int length, bool required, bool noAutoMap)
    : Field(type, length, required, noAutoMap), name_(name), valueType_(type)
{
}

MField::MField(const MField& other) = default;

MField::MField(const Field& source, const char* newName)
    : Field(source.GetType(), source.GetLength(), source.IsRequired(), false),
      name_(newName != nullptr ? KPString(newName) : source.GetName()), valueType_(source.GetType())
{
    SetFlags(source.GetFlags());
}

MField& MField::operator=(const MField& other) = default;

MField::~MField() {}

// The caller owns the result. DBField inherits this, so cloning a table field gives a plain
// MField, with start 0 and no value pointer.
Field* MField::Clone(const char* newName) const
{
    return new MField(*this, newName);
}

KPString MField::GetDescription() const
{
    return description_;
}

KPString MField::GetName() const
{
    return name_;
}

void MField::SetName(const char* name)
{
    name_ = name;
}

void MField::SetDescription(const char* description)
{
    description_ = description;
}

void MField::SetValueType(int type)
{
    valueType_ = type;
}

int MField::GetValueType() const
{
    return valueType_;
}

// ---- DBField ----

DBField::DBField() : MField(nullptr, -1, false, false), value_(nullptr) {}

DBField::DBField(const flddesc& desc)
    : MField(desc.name, desc.type, desc.length, false, false), value_(nullptr)
{
    SetFlags(desc.flags);
    SetStart(desc.start);
}

DBField::DBField(const Field& source)
    : MField(source.GetName().c_str(), source.GetType(), source.GetLength(), false, false),
      value_(nullptr)
{
    SetFlags(source.GetFlags());
    SetStart(source.GetStart());
}

// The copy has the source's serial number and points at the same value text, so its pointer is
// good only while that text lives.
DBField::DBField(const DBField& other) = default;

DBField::~DBField() {}

void DBField::CopyAttributes(const DBField& other)
{
    // The value type stays behind: a default DBField that copies an FT_INT32 field answers 4 from
    // GetType but still 5 from GetValueType.
    SetName(other.GetName().c_str());
    SetType(other.GetType());
    SetLength(other.GetLength());
    SetRequired(other.IsRequired());
    // The stored flag, not IsMappable(), which also looks at the type.
    SetMappable(other.MappableFlag());
    SetFlags(other.GetFlags());
    SetStart(other.GetStart());
}

KPString FieldTypeName(int type)
{
    // The cast keeps the low byte, so 256 is looked up as 0.
    return KPString(DAT_FieldTypeText(static_cast<unsigned char>(type)));
}
