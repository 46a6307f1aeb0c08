#include "core/skippedmaps.h"

#include <string>

#include "core/dat.h"

namespace {

const char kLine[] = "The setup line %s=%s in [%s] was skipped: %s.";
const char kNoComma[] = "it names no source (ID,field)";
const char kNoSection[] = "no section of the setup has ID %d";
const char kNoTableField[] = "the table %s has no field '%s' (its fields: %s)";
const char kNoObjectField[] = "the section with ID %d has no field '%s' (its fields: %s)";
const char kNoTarget[] = "the section has no Field_%ld";
const char kNotMappable[] = "the field '%s' of that source gives no values to others";
const int kFieldsShown = 40;

} // namespace

void SkippedMapLines::Add(const KPString& key, const KPString& value, const KPString& why, int entry)
{
    if (why.length() > 0)
        lines_.append(Line{key, value, why, entry});
}

KPString SkippedMapLines::NoComma()
{
    return KPString(kNoComma);
}

KPString SkippedMapLines::NoSection(int id)
{
    return KPString::format(kNoSection, id);
}

KPString SkippedMapLines::NoField(Mappable* source, int id, const KPString& name)
{
    DAT* table = source->AsDAT();
    if (table != nullptr && table->IsInvalid())
        return KPString();
    // Quoted, so that a space or a mark around a name shows.
    std::string fields;
    int n = 0;
    KPList<Field*> offered = source->ListMappableFields(1);
    for (KPIterator<Field*> f(offered); f; ++f, ++n) {
        if (n == kFieldsShown) {
            fields += ", ...";
            break;
        }
        fields += std::string(n > 0 ? ", '" : "'") + f.current()->GetName().c_str() + "'";
    }
    if (table != nullptr)
        return KPString::format(kNoTableField, table->GetTableName().c_str(), name.c_str(), fields.c_str());
    return KPString::format(kNoObjectField, id, name.c_str(), fields.c_str());
}

KPString SkippedMapLines::NoTarget(long entry)
{
    return KPString::format(kNoTarget, entry);
}

KPString SkippedMapLines::NotMappable(const KPString& name)
{
    return KPString::format(kNotMappable, name.c_str());
}

KPList<KPString> SkippedMapLines::Notes(const KPList<MapFrom>& side, const char* stays) const
{
    KPList<KPString> notes;
    for (KPIterator<Line> it(lines_); it; ++it) {
        const Line& l = it.current();
        KPString note = KPString::format(kLine, l.key.c_str(), l.value.c_str(), section_.c_str(), l.why.c_str());
        if (l.entry >= 0 && l.entry < side.count() && !side[l.entry].IsComplete() && side[l.entry].target != nullptr)
            note += KPString(" ") + KPString::format(stays, side[l.entry].target->GetName().c_str());
        notes.append(note);
    }
    return notes;
}
