#include "core/skippedmaps.h"

#include <iconv.h>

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
const char kUtf8Name[] = "; the setup file holds the name in UTF-8 and is read as Windows-1252: save the setup "
                         "file in Windows-1252, as its input file is";
const int kFieldsShown = 40;

// A text the setup holds in UTF-8 (at least one letter outside ASCII, all
// of them Windows-1252 letters), as Windows-1252: the setup's texts are
// read as Windows-1252 bytes, the data's character set, so a note that
// shows both must show the name in that one set. Empty for any other text.
std::string fromUtf8(const std::string& text)
{
    bool wide = false;
    for (unsigned char c : text)
        wide = wide || c >= 0x80;
    if (!wide)
        return std::string();
    iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string in = text, out(text.size(), '\0');
    char* from = &in[0];
    char* to = &out[0];
    size_t left = in.size(), room = out.size();
    bool whole = iconv(cd, &from, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
    iconv_close(cd);
    if (!whole)
        return std::string();
    out.resize(out.size() - room);
    return out;
}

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
    std::string converted = fromUtf8(name.c_str());
    const char* shown = converted.empty() ? name.c_str() : converted.c_str();
    KPString why = table != nullptr
                       ? KPString::format(kNoTableField, table->GetTableName().c_str(), shown, fields.c_str())
                       : KPString::format(kNoObjectField, id, shown, fields.c_str());
    if (!converted.empty())
        why += kUtf8Name;
    return why;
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
        std::string value = fromUtf8(l.value.c_str());
        KPString note = KPString::format(kLine, l.key.c_str(), value.empty() ? l.value.c_str() : value.c_str(),
                                         section_.c_str(), l.why.c_str());
        if (l.entry >= 0 && l.entry < side.count() && !side[l.entry].IsComplete() && side[l.entry].target != nullptr)
            note += KPString(" ") + KPString::format(stays, side[l.entry].target->GetName().c_str());
        notes.append(note);
    }
    return notes;
}
