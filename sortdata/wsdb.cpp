// Walk sort sub-database: postcodes to walks, walk names, the walk lists.
#include <algorithm>
#include <cctype>
#include <new>

#include "sortdata/rvdb_internal.h"

namespace rvdb {

namespace {

// The position of a letter here is its cell in a row's walk text, where each cell takes three
// characters: D is at index 2, so its cell is characters 6 to 8. The order must match the data
// files. C, I, K, M, O and V are absent, and a postcode ending in one of them has no walk.
const char kWalkAlphabet[] = "ABDEFGHJLNPQRSTUWXYZ";
// Counts the Z that dowsa puts in db.zones at a zone header, so such a file can bring in ten other
// letters before it is refused.
constexpr size_t kMaxZones = 11;

// With which = 'a' this gives twkdswsa.dat when db.dsa is set and twkwsa.dat otherwise.
std::string file_name(const WSDB& db, char which) {
    return fmt(db.dsa ? "twkdsws%c.dat" : "twkws%c.dat", which);
}

bool check_fields(WSDB& db, const std::vector<std::string>& f, const std::vector<const char*>& names,
                  const std::string& path) {
    return check_field_count(db.error, f, names, path, "WSDB", "WSDB_CHECKFIELDS - ");
}

// Handles one line of the 'a' file. The name line decides whether the database is zonal and how
// many fields the later lines must have, so it has to come first. Returns 1 to go on, or 0 with
// db.error set.
int dowsa(WSDB& db, const std::string& path, const std::string& line, bool isNames) {
    std::vector<std::string> f = split_fields(line);
    if (!check_fields(db, f, {"pc", "ssc", "walk"}, path)) return 0;
    if (isNames) {
        if (f[0] != "pc" || f[1] != "ssc" || f[2] != "walk") {
            set_text(db.error, fmt("WSDB (dowsa) - Field names are wrong in '%s'", path.c_str()));
            return 0;
        }
        bool zoneColumn = f.size() > 3 && f[3] == "zone";
        if (db.zonalRequired && !zoneColumn) {
            set_text(db.error, "WSDB (dowsa) - Database is not zonal");
            return 0;
        }
        // Z is entered before any row is read, so it counts as a zone even if no row uses it.
        if (zoneColumn) {
            db.zonal = true;
            db.zones = "Z";
        }
        db.fieldCount[0] = static_cast<int>(f.size());
        return 1;
    }
    if (static_cast<int>(f.size()) != db.fieldCount[0]) {
        set_text(db.error, "WSDB (dowsa) - Incorrect number of field");
        return 0;
    }
    bool hasZone = f.size() > 3;
    // The first letter of the trimmed zone is what is stored and what joins db.zones. A row whose
    // trimmed zone is empty is kept but adds no letter.
    std::string zone = hasZone ? trim_right(f[3], true) : std::string();
    WSDB::Postcode row;
    put(row.pc, f[0]);
    put(row.ssc, f[1]);
    put(row.walk, f[2]);
    put(row.zone, zone.substr(0, 1));
    if (!append(db, db.postcodes, row, "WSDB (dowsa) - Error allocating memory")) return 0;
    // Each letter is added once, in order of first appearance: from "Z", rows with C, A and C
    // again give "ZCA". WSDB_Load sorts the text when the file is done.
    if (!zone.empty() && db.zones.find(zone[0]) == std::string::npos) {
        if (db.zones.size() >= kMaxZones) {
            set_text(db.error, fmt("WSDB (dowsa) - More than %d zone letters in '%s'", static_cast<int>(kMaxZones),
                                   path.c_str()));
            return 0;
        }
        db.zones.push_back(zone[0]);
    }
    // Caught here so that running out of memory in the area table is reported under its own text;
    // the handler in WSDB_Load would name dowsa instead.
    try {
        set_pcarea(db.pcarea, f[1].substr(0, 5), area_of_district(f[0]));
    } catch (const std::bad_alloc&) {
        set_text(db.error, "WSDB (set_pcarea) - Error loading database\n");
        return 0;
    }
    return 1;
}

// Handles one line of the 'b' file. The third column, delivery_office, may be absent from the
// whole file, but the data lines must have as many fields as the name line had.
int dowsb(WSDB& db, const std::string& path, const std::string& line, bool isNames) {
    std::vector<std::string> f = split_fields(line);
    if (!check_fields(db, f, {"walkcode", "walkname"}, path)) return 0;
    if (isNames) {
        static const char* names[] = {"walkcode", "walkname", "delivery_office"};
        // The size is tested before the loop because names has three entries; a fourth field would
        // index past its end.
        bool ok = f.size() <= 3;
        for (size_t i = 0; ok && i < f.size(); ++i) ok = f[i] == names[i];
        if (!ok) {
            set_text(db.error, fmt("WSDB (dowsb) - Field names are wrong in '%s'", path.c_str()));
            return 0;
        }
        db.fieldCount[1] = static_cast<int>(f.size());
        return 1;
    }
    if (static_cast<int>(f.size()) != db.fieldCount[1]) {
        set_text(db.error, "WSDB (dowsb) - Incorrect number of field");
        return 0;
    }
    WSDB::WalkName row;
    put(row.code, f[0]);
    put(row.name, f[1]);
    put(row.office, field(f, 2));
    return append(db, db.walkNames, row, "WSDB (dowsb) - Error allocating memory");
}

int dowsx(WSDB& db, const std::string& line, bool isFirst) {
    std::vector<std::string> f = split_fields(line);
    if (isFirst) db.fieldCount[2] = static_cast<int>(f.size());
    if (f.size() > kMaxFields || static_cast<int>(f.size()) != db.fieldCount[2]) {
        set_text(db.error, "WSDB (dowsa) - Incorrect number of field");
        return 0;
    }
    WSDB::ZonalWalk zw;
    put(zw.code, f[0]);
    if (!append(db, db.zonalWalks, zw, "WSDB (dowsa) - Error allocating memory")) return 0;
    std::string walk = get(zw.code);
    // One trailing letter is cut, so that the zonal variants of a walk share one code.
    if (!walk.empty() && std::isalpha(static_cast<unsigned char>(walk.back()))) walk.pop_back();
    // Compares with the last walk added, not with the whole list, so variants of a walk collapse
    // only when their lines are adjacent. The empty test lets the first line in whatever its code
    // is.
    if (!db.walks.empty() && db.lastWalk == walk) return 1;
    WSDB::Walk w;
    put(w.code, walk);
    if (!append(db, db.walks, w, "WSDB (dowsa) - Error allocating memory")) return 0;
    db.lastWalk = get(w.code);
    return 1;
}

}  // namespace

// Replaces the whole object and carries over just the dsa choice. Any error text or zonalRequired
// setting must therefore be assigned after this call, as WSDB_Load does.
void WSDB_Empty(WSDB& db) {
    bool dsa = db.dsa;
    db = WSDB(dsa);
}

int WSDB_Load(WSDB& db, const std::string& dir, int zonalRequired) {
    // A loaded database is kept as it is, even when dir or zonalRequired differ from the first
    // call; WSDB_Empty has to come first to load another.
    if (db.loaded) return 1;
    WSDB_Empty(db);
    db.zonalRequired = zonalRequired != 0;
    try {
        db.postcodes.reserve(150000);
    } catch (const std::bad_alloc&) {
        db.error = "Error allocating memory";
        return 0;
    }
    try {
        db.walkNames.reserve(65000);
        db.zonalWalks.reserve(80000);
        db.walks.reserve(95000);
    } catch (const std::bad_alloc&) {
        // Gives back the postcode space already reserved. The error is set afterwards, since
        // emptying would wipe it.
        WSDB_Empty(db);
        db.error = "WSDB (create_tables) - Error allocating memory";
        return 0;
    }
    try {
        for (char which : {'a', 'b'}) {
            std::string name = file_name(db, which);
            LineHandler h = [&db, which](const std::string& path, const std::string& line, bool isNames, int) {
                return which == 'a' ? dowsa(db, path, line, isNames) : dowsb(db, path, line, isNames);
            };
            if (!read_datafile_or_empty(db, WSDB_Empty, dir, name, h, name.c_str())) return 0;
        }
        // Makes the index in lookup case 2 follow letter order: "ZCA" becomes "ACZ", so index 0 is
        // A.
        std::sort(db.zones.begin(), db.zones.end());
        std::string name = file_name(db, 'x');
        LineHandler hx = [&db](const std::string&, const std::string& line, bool isFirst, int) {
            return dowsx(db, line, isFirst);
        };
        // The walk lists are optional: the load goes on without them.
        std::string msg;
        // The reader's own message goes to msg and is dropped. walksAvailable records the outcome,
        // and lookup cases 9 and 11 report the missing list from it.
        db.walksAvailable = read_datafile(db.version, msg, dir, name, hx, name.c_str()) == 1;
        // dowsx may have left a text in db.error, which must not outlive a load that counts as
        // successful.
        db.error.clear();
        db.loaded = true;
        return 1;
    } catch (const std::bad_alloc&) {
        WSDB_Empty(db);
        db.error = "WSDB (dowsa) - Error allocating memory";
        return 0;
    }
}

namespace {

// The row and walk cell of a seven-character postcode; -1 when there is none.
long find_walk(WSDB& db, const std::string& pc, std::string& result) {
    long r = find_first(db.postcodes, pc.substr(0, 6), 0, 6);
    // The first six characters pick the row and the seventh picks the cell. The letter test also
    // keeps a NUL away from strchr, which would otherwise match the end of the alphabet text.
    if (r < 0 || pc.size() < 7 || !std::isalpha(static_cast<unsigned char>(pc[6]))) return -1;
    const char* p = std::strchr(kWalkAlphabet, pc[6]);
    if (!p) return -1;
    size_t cell = p - kWalkAlphabet;
    std::string walk = get(db.postcodes[r].walk);
    // For walk text "001002003" and a seventh letter D the slot is "003", and an ssc of "12345"
    // gives "12345003". If the text ends before the cell, the slot is empty and the result is the
    // ssc part alone, still counted as found.
    std::string slot = walk.size() > cell * 3 ? walk.substr(cell * 3, 3) : std::string();
    // "000" marks a cell without a walk.
    if (slot == "000") return -1;
    result = get(db.postcodes[r].ssc).substr(0, 5) + slot;
    return r;
}

}  // namespace

// Returns 0 with the answer in out, 1 when nothing matches, and -1 with db.error set for a bad
// index, an unknown code or data the database lacks. Both texts are cleared first, so nothing from
// an earlier call shows through.
int WSDB_Lookup(WSDB& db, int code, const char* arg1, const char*, std::string& out) {
    out.clear();
    db.error.clear();
    std::string a1 = arg1 ? arg1 : "";
    long i;
    switch (code) {
    case 1:
        if (!db.zonal) {
            out = "0";
            db.error = "WSDB_GetNumZones - Database is not zonal\n";
            return -1;
        }
        out = fmt("%d", static_cast<int>(db.zones.size()));
        return 0;
    case 2:
        if (!db.zonal) {
            db.error = "WSDB_GetZone - Database is not zonal\n";
            return -1;
        }
        i = read_int(arg1);
        if (i < 0 || i >= static_cast<long>(db.zones.size())) {
            db.error = "WSDB_GetZone - Bad index";
            return -1;
        }
        out = db.zones.substr(i, 1);
        return 0;
    case 3:
        if (!db.zonal) {
            db.error = "WSDB_GetZones - Database is not zonal\n";
            return -1;
        }
        out = db.zones;
        return 0;
    case 4:
    case 20: {
        std::string result;
        long r = find_walk(db, a1, result);
        if (r < 0) return 1;
        out = result;
        if (code == 20) out += ":" + spaced_sector(get(db.postcodes[r].pc).substr(0, 5));
        return 0;
    }
    case 5: {
        if (!db.zonal) {
            db.error = "WSDB_GetZoneByPC - Database is not zonal\n";
            return -1;
        }
        // Zones belong to the whole six-character row, so unlike case 4 this needs no seventh
        // character and ignores one if given.
        long r = find_first(db.postcodes, a1.substr(0, 6), 0, 6);
        if (r < 0) return 1;
        out = get(db.postcodes[r].zone);
        return 0;
    }
    case 6:
    case 13: {
        long r = find_first(db.walkNames, a1.substr(0, 8), 0, 8);
        if (r < 0) return 1;
        out = code == 6 ? get(db.walkNames[r].name) : get(db.walkNames[r].office);
        return 0;
    }
    case 7: return lookup_pcarea(db.pcarea, a1, out);
    case 8: out = db.zonal ? "1" : "0"; return 0;
    case 9:
        if (!db.walksAvailable) {
            out = "0";
            db.error = "WSDB_GetNumWalks - wsx data file not found\n";
            return -1;
        }
        out = fmt("%d", static_cast<int>(db.walks.size()));
        return 0;
    // Cases 9 and 10 work on the collapsed list and cases 11 and 12 on the list with zone letters,
    // so an index from one pair does not fit the other. Indexes start at 0.
    case 10:
        i = read_int(arg1);
        if (i < 0 || i >= static_cast<long>(db.walks.size())) {
            db.error = "WSDB_GetWalk - index is out if range\n";
            return -1;
        }
        out = get(db.walks[i].code);
        return 0;
    case 11:
        if (!db.walksAvailable) {
            out = "0";
            db.error = "WSDB_GetNumWalksZ - wsx data file not found\n";
            return -1;
        }
        out = fmt("%d", static_cast<int>(db.zonalWalks.size()));
        return 0;
    case 12:
        i = read_int(arg1);
        if (i < 0 || i >= static_cast<long>(db.zonalWalks.size())) {
            db.error = "WSDB_GetWalkZ - index is out if range\n";
            return -1;
        }
        out = get(db.zonalWalks[i].code);
        return 0;
    default: db.error = fmt("WSDB_Lookup - Function not found '%d'\n", code); return -1;
    }
}

}  // namespace rvdb
