// The "Map_" lines of one setup section that could not be applied. A run
// that went on without them wrote empty values where the setup meant to
// give some; each is told, once the whole section is read, since a later
// line may still give its entry a source.
#ifndef CORE_SKIPPEDMAPS_H
#define CORE_SKIPPEDMAPS_H

#include "core/kplist.h"
#include "core/kpstring.h"
#include "core/mappable.h"

class SkippedMapLines {
public:
    explicit SkippedMapLines(const KPString& section) : section_(section) {}

    // A line that was not applied: why, and the side-0 entry it was meant
    // for (-1 when it names none). An empty reason is no note.
    void Add(const KPString& key, const KPString& value, const KPString& why, int entry);

    // The reasons, as the notes give them.
    static KPString NoComma();
    static KPString NoSection(int id);
    // Empty for a table that could not be opened: its refusal says why.
    static KPString NoField(Mappable* source, int id, const KPString& name);
    static KPString NotMappable(const KPString& name);
    // A table's section: no field of that number.
    static KPString NoTarget(long entry);

    // One note per skipped line. An entry still without a source is named
    // with `stays`, a format of one %s for its field's name.
    KPList<KPString> Notes(const KPList<MapFrom>& side, const char* stays) const;

private:
    struct Line {
        KPString key, value, why;
        int entry;
    };
    KPString section_;
    KPList<Line> lines_;
};

#endif
