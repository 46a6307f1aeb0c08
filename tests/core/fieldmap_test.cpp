// Field descriptors and the map rules of Mappable, on plain field lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <set>
#include <vector>

#include "core/field.h"
#include "core/mappable.h"
#include "core/twkex.h"
#include "dataaccess/twkdat32.h"

namespace {

// A mappable object over its own fields: side 0 and side 1 both list them.
class FieldSet : public Mappable {
public:
    // Entries follow the order of the Add calls, so the first field added is Entry(0). An entry
    // starts with no source object or field.
    Field* Add(const char* name, int type, int length = 10, bool noAutoMap = false)
    {
        fields_.emplace_back(new MField(name, type, length, false, noAutoMap));
        Field* f = fields_.back().get();
        Side(0).append(MapFrom(nullptr, nullptr, f));
        Side(1).append(MapFrom(nullptr, nullptr, f));
        return f;
    }
    // Side 0 is where the tests look for the source that Map recorded.
    const MapFrom& Entry(int i) { return Side(0)[i]; }

private:
    // Owns the fields through pointers, so a Field* handed out by Add stays valid when the vector
    // grows.
    std::vector<std::unique_ptr<MField>> fields_;
};

// Runs f and returns the text of the TWKEx it throws, or "" when it throws nothing. The text is
// copied into the string before the exception is destroyed.
std::string textOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (TWKEx& e) {
        return e.GetText();
    }
    return "";
}

} // namespace

TEST(Field, SerialsMappableAndClones)
{
    MField a("Name", 30, false, false);
    MField b("Town", 30, false, false);
    // Serials are handed out in order of construction, so no other field may be created between a
    // and b.
    EXPECT_EQ(b.GetId(), a.GetId() + 1);

    // The copy constructor keeps the serial, while Clone below takes a new one and leaves the
    // description behind.
    MField copy(a);
    EXPECT_EQ(copy.GetId(), a.GetId());

    a.SetDescription("the name");
    std::unique_ptr<Field> clone(a.Clone("Other"));
    EXPECT_NE(clone->GetId(), a.GetId());
    EXPECT_EQ(clone->GetName(), "Other");
    EXPECT_EQ(clone->GetDescription(), "");
    EXPECT_EQ(clone->GetLength(), 30);
    std::unique_ptr<Field> sameName(a.Clone(nullptr));
    EXPECT_EQ(sameName->GetName(), "Name");

    // A field of type FT_NONE cannot be made mappable: SetMappable(true) leaves IsMappable()
    // false.
    MField untyped("X", FT_NONE, 5, false, false);
    EXPECT_FALSE(untyped.IsMappable());
    untyped.SetMappable(true);
    EXPECT_FALSE(untyped.IsMappable());

    MField noAuto("Y", 5, true, true);
    EXPECT_FALSE(noAuto.IsAutoMap());
    EXPECT_TRUE(noAuto.IsRequired());
    EXPECT_EQ(noAuto.GetValueType(), FT_STRING);
}

TEST(Field, ConstructorsChooseTypeAndLength)
{
    // Inherits Field's constructors so they can be called directly; Clone and GetName are only
    // stubs that let the struct be instantiated.
    struct Probe : Field {
        using Field::Field;
        Field* Clone(const char*) const override { return nullptr; }
        KPString GetName() const override { return KPString(); }
    };
    // Called with the same shape of arguments, FT_INT32 sets the type and leaves the length at -1,
    // while 12 sets the length and leaves the type as string.
    Probe byType(FT_INT32, false, false);
    EXPECT_EQ(byType.GetType(), FT_INT32);
    EXPECT_EQ(byType.GetLength(), -1);
    Probe byLength(12, false, false);
    EXPECT_EQ(byLength.GetType(), FT_STRING);
    EXPECT_EQ(byLength.GetLength(), 12);
    Probe plain;
    EXPECT_EQ(plain.GetType(), FT_STRING);
    EXPECT_EQ(plain.GetLength(), -1);
    EXPECT_TRUE(plain.IsAutoMap());
    EXPECT_EQ(plain.GetStart(), 0);
}

TEST(Field, DBFieldFromDescriptionAndAttributes)
{
    flddesc d;
    // Clears the members not set below, so that they do not reach DBField as random values.
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.name, "Postcode");
    d.type = 5;
    d.length = 30;
    d.start = 11;
    d.flags = 0x400;
    DBField f(d);
    EXPECT_EQ(f.GetName(), "Postcode");
    EXPECT_EQ(f.GetLength(), 30);
    EXPECT_EQ(f.GetStart(), 11);
    EXPECT_TRUE(f.GetFlags() & FIELD_FLAG_PRIMARY_KEY);
    EXPECT_FALSE(f.IsRequired());
    EXPECT_EQ(f.GetValuePointer(), nullptr);

    // Cloning a database field gives a plain MField, not another DBField.
    std::unique_ptr<Field> clone(f.Clone(nullptr));
    EXPECT_EQ(dynamic_cast<DBField*>(clone.get()), nullptr);
    EXPECT_NE(dynamic_cast<MField*>(clone.get()), nullptr);

    EXPECT_EQ(FieldTypeName(FT_STRING), "String");
    // A type without a name is reported by its number, here 07 for FT_DOUBLE.
    EXPECT_EQ(FieldTypeName(FT_DOUBLE), "Unknown type: 07");

    DBField other;
    other.SetDescription("kept");
    int serial = other.GetId();
    // Name and start are taken over, but the target keeps its own serial and description.
    other.CopyAttributes(f);
    EXPECT_EQ(other.GetName(), "Postcode");
    EXPECT_EQ(other.GetStart(), 11);
    EXPECT_EQ(other.GetId(), serial);
    EXPECT_EQ(other.GetDescription(), "kept");
}

TEST(Mappable, TypeRules)
{
    struct Case {
        int source;
        int target;
        const char* error;  // null: accepted
    } cases[] = {
        {FT_STRING, FT_INT32, "Mappable: Can't map from S to T - can't convert"},
        {FT_DOUBLE, FT_STRING, nullptr},
        {FT_SINGLE, FT_STRING, nullptr},
        {FT_BYTE, FT_STRING, nullptr},
        {FT_INT32, FT_INT32, nullptr},
        {FT_DATE, FT_DOUBLE, "Mappable: Can't map from S to T - can't convert"},
        {FT_UNHANDLED, FT_MEMO, "Mappable: Can't map from S - unhandled type"},
        {FT_STRING, FT_UNHANDLED, "Mappable: Can't map to T - unhandled type"},
    };
    for (const Case& c : cases) {
        // Fresh sets for each case, so that a refused mapping can be seen to leave Entry(0)
        // without a source.
        FieldSet src, dst;
        Field* s = src.Add("S", c.source);
        dst.Add("T", c.target);
        std::string err = textOf([&] { dst.Map(&src, s, "T"); });
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target));
        if (c.error == nullptr) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(dst.Entry(0).sourceField, s);
        } else {
            EXPECT_EQ(err, c.error);
            EXPECT_EQ(dst.Entry(0).sourceField, nullptr);  // a refusal changes nothing
        }
    }
}

TEST(Mappable, MapByNameUnmapAndQueries)
{
    FieldSet src, dst;
    Field* sName = src.Add("Name", FT_STRING);
    Field* sTown = src.Add("town", FT_STRING);
    Field* tName = dst.Add("NAME", FT_STRING);
    Field* tTown = dst.Add("Town", FT_STRING);
    Field* tCopy = dst.Add("Copy", FT_STRING);

    // Target names match without regard to case: "name" finds NAME. One source may feed several
    // targets, as sName does here with NAME and Copy.
    dst.Map(&src, sName, "name");
    dst.MapFromField(&src, sTown, tTown);
    dst.Map(&src, sName, "Copy");
    EXPECT_NO_THROW(dst.Map(&src, sName, "Nowhere"));  // no such target: nothing

    EXPECT_EQ(dst.SourceOfTarget(tName), sName);
    EXPECT_TRUE(dst.IsSourceFieldMapped(&src, sTown));
    // Both the source object and the field must match: sTown is mapped, but from src and not from
    // dst.
    EXPECT_FALSE(dst.IsSourceFieldMapped(&dst, sTown));
    EXPECT_TRUE(dst.IsTargetMappedFrom(&src, tTown));
    // The targets come back in entry order, whatever order they were mapped in.
    KPList<Field*> targets = dst.TargetsOfSourceField(&src, sName);
    ASSERT_EQ(targets.count(), 2);
    EXPECT_EQ(targets[0], tName);
    EXPECT_EQ(targets[1], tCopy);

    dst.UnmapField(tTown);
    EXPECT_EQ(dst.SourceOfTarget(tTown), nullptr);
    EXPECT_EQ(dst.SourceOfTarget(tName), sName);
    dst.UnmapField(nullptr);  // every entry
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(dst.Entry(i).IsComplete());

    EXPECT_EQ(dst.FindField(0, "copy"), tCopy);
    EXPECT_EQ(dst.FindField(1, "missing"), nullptr);
    EXPECT_TRUE(dst.HasField(0, "TOWN"));
    // A name that is not in the list still counts as auto-mappable.
    EXPECT_TRUE(dst.IsAutoMapField(0, "missing"));
    // False even though every entry was just unmapped, so this call does not tell whether a source
    // is set.
    EXPECT_FALSE(dst.IsMapEmpty());
    // Unlike Map with an unknown target, MapFieldByName throws when it cannot find the name.
    EXPECT_EQ(textOf([&] { dst.MapFieldByName(&src, "Zip", nullptr); }), "Mappable: No such field - Zip");
}

TEST(Mappable, MapByIdentityBeforeName)
{
    // Two targets whose names differ only in case: the given name text that
    // is the target's own picks that very target.
    FieldSet src, dst;
    Field* s = src.Add("A", FT_STRING);
    dst.Add("code", FT_STRING);
    Field* second = dst.Add("CODE", FT_STRING);
    // The text is taken from the target and not from a literal, since the case under test needs
    // the target's own text. The local keeps it alive for the call.
    KPString own = second->GetName();
    dst.Map(&src, s, own.c_str());
    EXPECT_FALSE(dst.Entry(0).IsComplete());
    EXPECT_TRUE(dst.Entry(1).IsComplete());
}

TEST(Mappable, MapAllSkipsRefusedAndNonAutoFields)
{
    FieldSet src, dst;
    src.Add("Name", FT_STRING);
    src.Add("Town", FT_STRING);
    src.Add("Photo", FT_UNHANDLED);
    src.Add("Extra", FT_STRING);
    dst.Add("Name", FT_STRING);
    dst.Add("Town", FT_STRING);
    dst.Add("Photo", FT_STRING);
    // The refusal of Photo, whose source type is unhandled, is swallowed and does not stop the
    // other fields. Extra has no target and is passed over.
    EXPECT_NO_THROW(dst.MapAll(&src, false));
    EXPECT_TRUE(dst.Entry(0).IsComplete());
    EXPECT_TRUE(dst.Entry(1).IsComplete());
    EXPECT_FALSE(dst.Entry(2).IsComplete());

    FieldSet src2, dst2;
    src2.Add("Name", FT_STRING, 10, true);
    src2.Add("Town", FT_STRING);
    dst2.Add("Name", FT_STRING);
    dst2.Add("Town", FT_STRING);
    // With true, source fields marked noAutoMap are skipped, so Name stays unmapped; the later
    // call with false maps it as well.
    dst2.MapAll(&src2, true);
    EXPECT_FALSE(dst2.Entry(0).IsComplete());
    EXPECT_TRUE(dst2.Entry(1).IsComplete());
    dst2.MapAll(&src2, false);
    EXPECT_TRUE(dst2.Entry(0).IsComplete());
}

TEST(Mappable, ReplaceSourceRepointsByName)
{
    FieldSet oldSrc, newSrc, dst;
    Field* town = oldSrc.Add("town", FT_STRING);
    Field* gone = oldSrc.Add("County", FT_STRING);
    Field* newTown = newSrc.Add("TOWN", FT_STRING);
    dst.Add("Town", FT_STRING);
    dst.Add("County", FT_STRING);
    dst.Map(&oldSrc, town, "Town");
    dst.Map(&oldSrc, gone, "County");
    // The result counts the entries that pointed at the old source, including those that lose it:
    // Town is repointed to TOWN, and County, absent from newSrc, is cleared, which makes 2.
    EXPECT_EQ(dst.ReplaceSource(&oldSrc, &newSrc), 2);
    EXPECT_EQ(dst.Entry(0).source, &newSrc);
    EXPECT_EQ(dst.Entry(0).sourceField, newTown);
    EXPECT_EQ(dst.Entry(1).source, nullptr);
    EXPECT_EQ(dst.Entry(1).sourceField, nullptr);
}

TEST(Mappable, IdentityNumbersArePositiveAndUnique)
{
    std::set<int> seen;
    // The objects are kept alive through the loop, so 100 identities exist at once; a duplicate
    // would make insert report false.
    std::vector<std::unique_ptr<FieldSet>> objects;
    for (int i = 0; i < 100; ++i) {
        objects.emplace_back(new FieldSet());
        int id = objects.back()->GetID();
        EXPECT_GT(id, 0);
        EXPECT_TRUE(seen.insert(id).second);
    }
    // Identities are not reused after an object goes.
    objects.clear();
    // seen still holds the numbers of the destroyed objects, which is what shows that none is
    // given out again.
    FieldSet later;
    EXPECT_EQ(seen.count(later.GetID()), 0u);
    later.SetID(42);
    EXPECT_EQ(later.GetID(), 42);
    // Zero is not stored as an identity: the object ends up with a positive number again.
    later.SetID(0);
    EXPECT_GT(later.GetID(), 0);
}

// FieldSet overrides none of these operations, so each call reaches the base class, which refuses
// it with its own text.
TEST(Mappable, BaseRefusesEditsAndValues)
{
    FieldSet m;
    Field* f = m.Add("A", FT_STRING);
    // The lambdas hold m and f by reference and run only in the loop below, while both still
    // exist.
    struct Case {
        std::function<void()> op;
        const char* text;
    } cases[] = {
        {[&] { m.AddFieldDef(f); }, "Mappable: Can't add"},
        {[&] { m.RemoveField(f); }, "Mappable: Can't remove"},
        {[&] { m.Rename(f, "B"); }, "Mappable: Can't rename"},
        {[&] { m.MoveField(0, f, true); }, "Mappable: Can't move"},
        {[&] { m.GetValue(0, "A", 0); }, "Mappable: Can't get"},
        {[&] { m.SetValue(0, "A", "x"); }, "Mappable: Can't set"},
        {[&] { m.CopyFieldFrom(&m, "A", "A"); }, "Mappable: Can't set"},
        {[&] { m.GetOption("Delimiter"); }, "Mappable: Can't GetOption"},
        {[&] { m.SetOption("Delimiter", ","); }, "Mappable: Can't SetOption"},
        {[&] { m.AddMappedField(&m, f, "B"); }, "Mappable: Can't add"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(c.op), c.text);
    // An object that is not a database answers null here instead of throwing.
    EXPECT_EQ(m.AsDAT(), nullptr);
}
