// Mailsort sub-database: sectors, selection-code labels, residues, towns,
// areas and the geographic sequence.
#include <algorithm>
#include <new>

#include "sortdata/rvdb_internal.h"

namespace rvdb {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kMaxZones = 11;
constexpr size_t kMaxGeog = 26;
constexpr size_t kGeogCells = 16;

std::string file_name(const MSDB& db, int n) {
    return fmt(db.dsa ? "twkdsms%d.dat" : "twkms%d.dat", n);
}

// The first missing field of a line, named in the CHECKFIELD text.
bool check_fields(MSDB& db, const std::vector<std::string>& f, const std::vector<const char*>& names,
                  const std::string& path) {
    return check_field_count(db.error, f, names, path, "MSDB", "MSDB_CHECKFIELD ");
}

bool names_match(const std::vector<std::string>& f, const std::vector<const char*>& names) {
    for (size_t i = 0; i < names.size(); ++i)
        if (f[i] != names[i]) return false;
    return true;
}

void create_tables(MSDB& db) {
    db.zones.clear();
    db.geog.clear();
    db.pcarea.clear();
    db.sectors.reserve(12000);
    db.labels.reserve(2400);
    db.mechLabels.reserve(2400);
    db.residues.reserve(300);
    db.mechResidues.reserve(300);
    db.towns.reserve(2000);
    db.areas.reserve(26);
    db.areaResidues.reserve(130);
    db.mappings.reserve(2000);
    std::fill(std::begin(db.fieldCount), std::end(db.fieldCount), 0);
}

int doms1(MSDB& db, int fileIndex, const std::string& path, const std::string& line, bool isNames) {
    std::vector<std::string> f = split_fields(line);
    if (!check_fields(db, f, {"recid", "district", "sector", "ssc"}, path)) return 0;
    if (isNames) {
        if (!names_match(f, {"recid", "district", "sector", "ssc"})) {
            set_text(db.error, fmt("MSDB (doms1) - Field names are wrong in '%s'", path.c_str()));
            return 0;
        }
        bool zonalColumn = f.size() > 4 && f[4] == "zonal";
        if (db.zonalRequired && !zonalColumn) {
            set_text(db.error, "MSDB (doms1) - Database is not zonal");
            return 0;
        }
        if (zonalColumn) {
            db.zonal = true;
            // Keep letters already gathered from an earlier sector file.
            if (db.zones.find('Z') == std::string::npos) db.zones.push_back('Z');
        }
        db.fieldCount[fileIndex] = static_cast<int>(f.size());
        return 1;
    }
    if (static_cast<int>(f.size()) != db.fieldCount[fileIndex]) {
        set_text(db.error, fmt("MSDB (doms1) - Incorrect number of fields in '%s'", path.c_str()));
        return 0;
    }
    std::string district = f[1].substr(0, 4);
    district.resize(4, ' ');
    std::string key = district + (f[2].empty() ? std::string(" ") : f[2].substr(0, 1));
    std::string area = area_of_district(key);
    std::string ssc = f[3].substr(0, 5);
    bool hasZone = f.size() > 4;
    std::string zone = hasZone ? trim_right(f[4], true) : std::string();

    MSDB::Sector row;
    put(row.key, key);
    put(row.ssc, ssc);
    put(row.zone, zone.substr(0, 1));
    if (!append(db, db.sectors, row, "MSDB (doms1) - Error allocating memory for ssc")) return 0;
    if (!zone.empty() && db.zones.find(zone[0]) == std::string::npos) {
        if (db.zones.size() >= kMaxZones) {
            set_text(db.error, fmt("MSDB (doms1) - More than %d zone letters in '%s'", static_cast<int>(kMaxZones),
                                   path.c_str()));
            return 0;
        }
        db.zones.push_back(zone[0]);
    }
    std::string residue = ssc.substr(0, 3) + "00";
    try {
        set_pcarea(db.pcarea, ssc, area);
        set_pcarea(db.pcarea, residue, area);
    } catch (const std::bad_alloc&) {
        set_text(db.error, "MSDB (set_pcarea) - Error adding to HASH\n");
        return 0;
    }
    try {
        db.set1400.insert(ssc);
        db.set1400.insert(residue);
        db.set120.insert(residue);
        if (hasZone) {
            std::string z = zone.substr(0, 1);
            db.setz120.insert(residue + z);
            db.setz1400.insert(ssc + z);
            db.setz1400.insert(residue + z);
        }
    } catch (const std::bad_alloc&) {
        set_text(db.error, "MSDB (doms1) - Error allocating memory for ssc");
        return 0;
    }
    return 1;
}

// The simple files: check names on line 2, the field count on data lines.
bool simple_line(MSDB& db, int fileIndex, const char* handler, const std::vector<const char*>& names,
                 const std::vector<const char*>& checkNames, const std::string& path, const std::string& line,
                 bool isNames, std::vector<std::string>& f, bool& done) {
    done = false;
    f = split_fields(line);
    if (!check_fields(db, f, checkNames, path)) return false;
    if (isNames) {
        if (!names_match(f, names)) {
            set_text(db.error, fmt("MSDB (%s) - Field names are wrong in '%s'", handler, path.c_str()));
            return false;
        }
        db.fieldCount[fileIndex] = static_cast<int>(f.size());
        done = true;
        return true;
    }
    if (static_cast<int>(f.size()) != db.fieldCount[fileIndex]) {
        set_text(db.error, fmt("MSDB (%s) - Incorrect number of fields in '%s'", handler, path.c_str()));
        return false;
    }
    return true;
}

int doms2(MSDB& db, const std::string& path, const std::string& line, bool isNames) {
    static const std::vector<const char*> names = {"recid", "ssc", "label", "filler", "mech"};
    std::vector<std::string> f;
    bool done;
    if (!simple_line(db, 2, "doms2", names, names, path, line, isNames, f, done)) return 0;
    if (done) return 1;
    MSDB::Label row;
    put(row.ssc, f[1]);
    put(row.label, f[2]);
    if (f[4].compare(0, 1, "Y") == 0)
        return append(db, db.mechLabels, row, "MSDB (doms2) - Error allocating memory for mechlabel");
    return append(db, db.labels, row, "MSDB (doms2) - Error allocating memory for label");
}

int doms3(MSDB& db, const std::string& path, const std::string& line, bool isNames) {
    static const std::vector<const char*> names = {"recid", "residue", "label", "geogseq", "mech"};
    std::vector<std::string> f;
    bool done;
    if (!simple_line(db, 3, "doms3", names, names, path, line, isNames, f, done)) return 0;
    if (done) return 1;
    MSDB::Residue row;
    put(row.residue, f[1]);
    put(row.label, f[2]);
    put(row.geogseq, f[3]);
    if (f[4].compare(0, 1, "Y") == 0)
        return append(db, db.mechResidues, row, "MSDB (doms3) - Error allocating memory for mechlabel");
    return append(db, db.residues, row, "MSDB (doms3) - Error allocating memory for labels");
}

int doms4(MSDB& db, const std::string& path, const std::string& line, bool isNames) {
    static const std::vector<const char*> names = {"recid", "town", "residue"};
    std::vector<std::string> f;
    bool done;
    if (!simple_line(db, 4, "doms4", names, names, path, line, isNames, f, done)) return 0;
    if (done) return 1;
    MSDB::Town row;
    put_padded(row.town, f[1]);
    put(row.residue, f[2]);
    if (!append(db, db.towns, row, "MSDB (doms4) - Error allocating memory F")) return 0;
    std::string residue = f[2].substr(0, 3) + "00";
    try {
        db.set120.insert(residue);
        db.setz120.insert(residue + "Z");
        db.setz1400.insert(residue + "Z");
    } catch (const std::bad_alloc&) {
        set_text(db.error, "MSDB (doms4) - Error allocating memory F");
        return 0;
    }
    return 1;
}

int doms5(MSDB& db, const std::string& path, const std::string& line, bool isNames) {
    static const std::vector<const char*> names = {"recid", "areaid", "areatitle"};
    std::vector<std::string> f;
    bool done;
    if (!simple_line(db, 5, "doms5", names, names, path, line, isNames, f, done)) return 0;
    if (done) return 1;
    MSDB::Area row;
    put(row.id, f[1].substr(0, 1));
    put(row.title, f[2]);
    if (!append(db, db.areas, row, "MSDB (doms5) - Error allocating memory")) return 0;
    if (!f[1].empty() && db.geog.find(f[1][0]) == std::string::npos) {
        if (db.geog.size() >= kMaxGeog) {
            set_text(db.error,
                     fmt("MSDB (doms5) - More than %d area ids in '%s'", static_cast<int>(kMaxGeog), path.c_str()));
            return 0;
        }
        db.geog.push_back(f[1][0]);
    }
    return 1;
}

int doms6(MSDB& db, const std::string& path, const std::string& line, bool isNames) {
    static const std::vector<const char*> names = {"recid", "areaid", "residue"};
    std::vector<std::string> f;
    bool done;
    if (!simple_line(db, 6, "doms6", names, names, path, line, isNames, f, done)) return 0;
    if (done) return 1;
    MSDB::AreaResidue row;
    put(row.id, f[1].substr(0, 1));
    put(row.residue, f[2]);
    return append(db, db.areaResidues, row, "MSDB (doms6) - Error allocating memory");
}

int doms7(MSDB& db, const std::string& path, const std::string& line, bool isNames) {
    static const std::vector<const char*> names = {"ssc", "sscmapped3", "sscmapped5"};
    static const std::vector<const char*> check = {"ssc", "ssc_mapped3", "ssc_mapped5"};
    std::vector<std::string> f;
    bool done;
    if (!simple_line(db, 7, "doms7", names, check, path, line, isNames, f, done)) return 0;
    if (done) return 1;
    MSDB::Mapping row;
    put(row.ssc, f[0]);
    put(row.mapped3, f[1]);
    put(row.mapped5, f[2]);
    return append(db, db.mappings, row, "MSDB (doms7) - Error allocating memory");
}

int read_file(MSDB& db, const std::string& dir, int n, bool* readerFailed = nullptr) {
    std::string name = file_name(db, n);
    std::string msg;
    LineHandler handler = [&db, n](const std::string& path, const std::string& line, bool isNames, int) {
        switch (n) {
        case 0:
        case 1: return doms1(db, n, path, line, isNames);
        case 2: return doms2(db, path, line, isNames);
        case 3: return doms3(db, path, line, isNames);
        case 4: return doms4(db, path, line, isNames);
        case 5: return doms5(db, path, line, isNames);
        case 6: return doms6(db, path, line, isNames);
        default: return doms7(db, path, line, isNames);
        }
    };
    int ok = read_datafile(db.version, msg, dir, name, handler, name.c_str());
    if (!ok && !msg.empty()) set_text(db.error, msg);
    if (readerFailed) *readerFailed = !ok;
    return ok;
}

std::vector<std::string> to_list(std::set<std::string>& s) {
    std::vector<std::string> v(s.begin(), s.end());
    s.clear();
    return v;
}

}  // namespace

void MSDB_Empty(MSDB& db) {
    bool dsa = db.dsa;
    db = MSDB(dsa);
}

int MSDB_Load(MSDB& db, const std::string& dir, int zonalRequired) {
    if (db.loaded) return 1;
    std::string error;
    try {
        MSDB_Empty(db);
        db.zonalRequired = zonalRequired != 0;
        create_tables(db);
        for (int n = 0; n <= 6; ++n) {
            if (!read_file(db, dir, n)) {
                error = db.error;
                MSDB_Empty(db);
                db.error = error;
                return 0;
            }
        }
        // The SSC mappings are optional: whatever was read before a failure stays.
        read_file(db, dir, 7);
        db.error.clear();
        std::sort(db.zones.begin(), db.zones.end());
        std::sort(db.geog.begin(), db.geog.end());
        db.ssc1400 = to_list(db.set1400);
        db.ssc120 = to_list(db.set120);
        db.sscz1400 = to_list(db.setz1400);
        db.sscz120 = to_list(db.setz120);
        db.loaded = true;
        return 1;
    } catch (const std::bad_alloc&) {
        MSDB_Empty(db);
        db.error = "MSDB (create_tables) - Error allocating memory";
        return 0;
    }
}

namespace {

int index_list(const std::vector<std::string>& list, const char* arg, const char* name, std::string& out,
               std::string& error) {
    long i;
    if (!parse_index(arg, i)) {
        error = fmt("%s - Bad index", name);
        return -1;
    }
    if (i >= static_cast<long>(list.size())) {
        error = fmt("%s - index is out of range", name);
        return -1;
    }
    out = list[i];
    return 0;
}

long find_sector(MSDB& db, const std::string& key) { return find_first(db.sectors, key, 0, 5); }

}  // namespace

int MSDB_SectorSelection(MSDB& db, const char* arg1, char* out) {
    db.error.clear();
    out[0] = 0;
    const char* key = arg1 ? arg1 : "";
    long r = find_first(db.sectors.data(), db.sectors.size(), sizeof(MSDB::Sector), key, strnlen(key, 5), 0, 5);
    if (r < 0) return 1;
    // pad_ssc: the code's first five characters, '0' where it is shorter
    const char* ssc = db.sectors[r].ssc;
    size_t n = strnlen(ssc, sizeof db.sectors[r].ssc);
    for (size_t i = 0; i < 5; ++i) out[i] = i < n ? ssc[i] : '0';
    out[5] = 0;
    return 0;
}

int MSDB_Lookup(MSDB& db, int code, const char* arg1, const char* arg2, std::string& out) {
    out.clear();
    db.error.clear();
    std::string a1 = arg1 ? arg1 : "";
    long i;
    switch (code) {
    case 1:
        if (!db.zonal) {
            db.error = "MSDB_GetNumZones - Database is not zonal\n";
            return -1;
        }
        out = fmt("%d", static_cast<int>(db.zones.size()));
        return 0;
    case 2:
        if (!parse_index(arg1, i)) {
            db.error = "MSDB_GetZone - Bad index";
            return -1;
        }
        if (!db.zonal) {
            db.error = "MSDB_GetZone - Database is not zonal\n";
            return -1;
        }
        if (i >= static_cast<long>(db.zones.size())) {
            db.error = "MSDB_GetZone - index is out of range";
            return -1;
        }
        out = db.zones.substr(i, 1);
        return 0;
    case 3:
        if (!db.zonal) {
            db.error = "MSDB_GetZones - Database is not zonal\n";
            return -1;
        }
        out = db.zones;
        return 0;
    case 4:
    case 30: {
        long r = find_sector(db, a1);
        if (r < 0) return 1;
        out = pad_ssc(get(db.sectors[r].ssc));
        if (code == 30) out += ":" + spaced_sector(get(db.sectors[r].key));
        return 0;
    }
    case 5: {
        std::string town = a1.substr(0, 10);
        town.resize(10, ' ');
        long r = find_first(db.towns, town, 0, 10);
        if (r < 0) return 1;
        out = pad_ssc(get(db.towns[r].residue));
        return 0;
    }
    case 6: {
        if (!db.zonal) {
            db.error = "MSDB_GetZoneByPC - Mailsort database is not zonal\n";
            return -1;
        }
        long r = find_sector(db, a1);
        if (r < 0) return 1;
        out = get(db.sectors[r].zone);
        return 0;
    }
    case 7:
    case 8: {
        long r;
        if (is_residue_ssc(a1)) {
            auto& t = code == 7 ? db.residues : db.mechResidues;
            r = find_first(t, a1.substr(0, 3), 0, 3);
            if (r < 0) return 1;
            out = get(t[r].label);
        } else {
            auto& t = code == 7 ? db.labels : db.mechLabels;
            r = find_first(t, a1, 0, 5);
            if (r < 0) return 1;
            out = get(t[r].label);
        }
        return 0;
    }
    case 9: out = fmt("%d", static_cast<int>(db.geog.size())); return 0;
    case 10:
        if (!parse_index(arg1, i)) {
            db.error = "MSDB_GetGeogSeqByIdx - Bad index";
            return -1;
        }
        if (i >= static_cast<long>(db.geog.size())) {
            db.error = "MSDB_GetGeogSeqByIdx - index is out of range";
            return -1;
        }
        out = db.geog.substr(i, 1);
        return 0;
    case 11:
        for (const auto& a : db.areas) {
            if (a1 == get(a.title)) {
                out = get(a.id);
                return 0;
            }
        }
        return 1;
    case 12:
        if (a1.empty()) return 1;
        for (const auto& a : db.areas) {
            if (a.id[0] == a1[0]) {
                out = get(a.title);
                return 0;
            }
        }
        return 1;
    case 13: {
        if (a1.empty() || !arg2 || !*arg2) return 1;
        long r = find_first(db.residues, a1.substr(0, 3), 0, 3);
        if (r < 0) return 1;
        const char* p = std::strchr(kAlphabet, arg2[0]);
        long pos = p ? p - kAlphabet : -1;
        // The sequence holds one two-character cell per area, 16 in all.
        if (pos < 0 || pos >= static_cast<long>(db.geog.size()) || pos >= static_cast<long>(kGeogCells)) {
            db.error = "MSDB_GetGeogSeqBySSCAndID - Geog id is not in range";
            return -1;
        }
        out = get(db.residues[r].geogseq).substr(std::min<size_t>(2 * pos, strnlen(db.residues[r].geogseq, 32)), 2);
        return 0;
    }
    case 14:
        if (!parse_index(arg1, i)) {
            db.error = "MSDB_GetAreaIDForDisplay - Bad index";
            return -1;
        }
        if (i >= static_cast<long>(db.geog.size()) || i >= static_cast<long>(db.areas.size())) {
            db.error = "MSDB_GetAreaIDForDisplay - index is out of range";
            return -1;
        }
        out = get(db.areas[i].id) + " (" + get(db.areas[i].title) + ")";
        return 0;
    case 15: return lookup_pcarea(db.pcarea, a1, out);
    case 16: out = db.zonal ? "1" : "0"; return 0;
    case 17: out = fmt("%d", static_cast<int>(db.ssc1400.size())); return 0;
    case 19: out = fmt("%d", static_cast<int>(db.ssc120.size())); return 0;
    case 20: return index_list(db.ssc1400, arg1, "MSDB_GetSSC1400", out, db.error);
    case 22: return index_list(db.ssc120, arg1, "MSDB_GetSSC120", out, db.error);
    case 23: out = fmt("%d", static_cast<int>(db.sscz1400.size())); return 0;
    case 25: out = fmt("%d", static_cast<int>(db.sscz120.size())); return 0;
    case 26: return index_list(db.sscz1400, arg1, "MSDB_GetSSCZ1400", out, db.error);
    case 28: return index_list(db.sscz120, arg1, "MSDB_GetSSCZ120", out, db.error);
    case 31: {
        long r = find_first(db.mappings, a1.substr(0, 3), 0, 3);
        out = r < 0 ? a1 : get(db.mappings[r].mapped3);
        return 0;
    }
    case 32: out = fmt("%d", static_cast<int>(db.mappings.size())); return 0;
    default: db.error = fmt("MSDB_Lookup - Function not found '%d'\n", code); return -1;
    }
}

}  // namespace rvdb
