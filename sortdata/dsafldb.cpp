// Downstream-access final label sub-database: selections and destination
// offices, optionally dated by the day they come into force.
#include <algorithm>
#include <cstddef>
#include <new>

#include "sortdata/rvdb_internal.h"

namespace rvdb {

namespace {

// The order matters here: the field-name line must match it name by name, and dorecord reads the
// columns by position. The dated layout is the plain one with two columns in front.
const std::vector<const char*> kPlain = {"destofficeid", "ssc", "destoffice", "selname", "seldesc"};
const std::vector<const char*> kDated = {"startdate", "version", "destofficeid", "ssc",
                                         "destoffice", "selname", "seldesc"};

// The first field-name line decides the layout; every file must share it.
bool check_layout(DSAFLDB& db, bool dated, const std::string& path) {
    // A negative layout means that no field-name line has been seen yet. Once set, it binds the
    // selection files and the office file alike.
    if (db.layout < 0) db.layout = dated ? 1 : 0;
    if (db.layout != (dated ? 1 : 0)) {
        set_text(db.error, fmt("DSAFLDB - The plain and dated layouts are mixed in '%s'", path.c_str()));
        return false;
    }
    db.dated = dated;
    return true;
}

bool check_start_date(DSAFLDB& db, const std::string& value, int lineNumber, const std::string& path) {
    Date d;
    // The form is tested before the calendar, so that each fault gets its own message.
    if (!parse_date(value, d)) {
        set_text(db.error,
                 fmt("The start date on line %d is not formatted correctly in %s.", lineNumber, path.c_str()));
        return false;
    }
    if (!is_valid_date(d)) {
        set_text(db.error, fmt("The start date on line %d is not valid in %s.", lineNumber, path.c_str()));
        return false;
    }
    return true;
}

// True means failure here, with the message set, unlike the checks above, where true means that
// the line may go on.
bool too_many(DSAFLDB& db, const std::vector<std::string>& f, const std::string& path) {
    if (f.size() <= kMaxFields) return false;
    set_text(db.error, fmt("DSAFLDB - More than %d fields in '%s'", static_cast<int>(kMaxFields), path.c_str()));
    return true;
}

// Takes one line of a selection file and returns 1 to go on or 0 with the reason in db.error. The
// table number, 0 or 1, picks both the record table and its entry in fieldCount.
int dorecord(DSAFLDB& db, int table, const std::string& path, const std::string& line, bool isNames,
             int lineNumber) {
    std::vector<std::string> f = split_fields(line);
    if (too_many(db, f, path)) return 0;
    // A first name other than "destofficeid" is provisionally taken as the dated layout; a name
    // that fits neither layout is caught by the comparison below. This must come before the name
    // list is picked, because it sets db.dated.
    if (isNames && !check_layout(db, f[0] != "destofficeid", path)) return 0;
    if (!isNames && db.dated && !check_start_date(db, f[0], lineNumber, path)) return 0;
    const std::vector<const char*>& names = db.dated ? kDated : kPlain;
    // Every known column must be there before any is read by index. A plain line with three fields
    // fails at "selname", the fourth name.
    for (size_t i = 0; i < names.size(); ++i) {
        if (i >= f.size()) {
            set_text(db.error,
                     fmt("DSAFLDB_CHECKFIELD '%s' field is missing or blank in '%s'", names[i], path.c_str()));
            return 0;
        }
    }
    if (isNames) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (f[i] != names[i]) {
                set_text(db.error, fmt("DSAFLDB - Field names are wrong in '%s'", path.c_str()));
                return 0;
            }
        }
        // Further columns after the known ones are allowed and ignored, but each record must then
        // have as many fields as this line.
        db.fieldCount[table] = static_cast<int>(f.size());
        return 1;
    }
    if (static_cast<int>(f.size()) != db.fieldCount[table]) {
        set_text(db.error, fmt("DSAFLDB - Incorrect number of fields in record %d of %s", lineNumber, path.c_str()));
        return 0;
    }
    // Skips the two leading columns of the dated layout: ssc is f[3] there and f[1] in the plain
    // one.
    size_t o = db.dated ? 2 : 0;
    DSAFLDB::Record row;
    put(row.destofficeid, f[o]);
    put(row.ssc, f[o + 1]);
    put(row.destoffice, f[o + 2]);
    put(row.selname, f[o + 3]);
    put(row.seldesc, f[o + 4]);
    put(row.version, db.dated ? f[1] : std::string());
    put(row.startdate, db.dated ? f[0] : std::string());
    try {
        (table == 0 ? db.records1 : db.records2).push_back(row);
        // Gathered from both selection files for the joined text that DSAFLDB_Load builds; office
        // versions are not added.
        if (db.dated) db.versions.insert(get(row.version));
    } catch (const std::bad_alloc&) {
        set_text(db.error, fmt("DSAFLDB - Error allocating memory for record %d of %s", lineNumber, path.c_str()));
        return 0;
    }
    return 1;
}

// Works as dorecord does, but for the office file, whose three columns between name and postcode
// are not read and may have any heading. A plain line therefore needs at least six fields and a
// dated one eight.
int dodestn(DSAFLDB& db, const std::string& path, const std::string& line, bool isNames, int lineNumber) {
    std::vector<std::string> f = split_fields(line);
    if (too_many(db, f, path)) return 0;
    if (isNames && !check_layout(db, f[0] != "destofficeid", path)) return 0;
    size_t o = db.dated ? 2 : 0;
    auto missing = [&](const char* name) {
        set_text(db.error, fmt("DSAFLDB_CHECKFIELD '%s' field is missing or blank in '%s'", name, path.c_str()));
        return 0;
    };
    if (db.dated) {
        if (f.size() < 2 || f[1].empty()) return missing("version");
        if (f[0].empty()) return missing("startdate");
    }
    if (f.size() < o + 1) return missing("destofficeid");
    if (f.size() < o + 2) return missing("name");
    if (f.size() < o + 6) return missing("postcode");
    if (isNames) {
        bool ok = f[o] == "destofficeid" && f[o + 1] == "officename" && f[o + 5] == "postcode";
        if (db.dated) ok = ok && f[0] == "startdate" && f[1] == "version";
        if (!ok) {
            set_text(db.error, fmt("DSAFLDB (dodestn) - Field names are wrong in '%s'", path.c_str()));
            return 0;
        }
        db.fieldCount[2] = static_cast<int>(f.size());
        return 1;
    }
    // Only data lines are checked, since the field-name line holds the word "startdate" in this
    // place.
    if (db.dated && !check_start_date(db, f[0], lineNumber, path)) return 0;
    if (static_cast<int>(f.size()) != db.fieldCount[2]) {
        set_text(db.error, "DSAFLDB  - Incorrect number of field");
        return 0;
    }
    DSAFLDB::Office row;
    put(row.destofficeid, f[o]);
    put(row.name, f[o + 1]);
    put(row.postcode, f[o + 5]);
    put(row.version, db.dated ? f[1] : std::string());
    put(row.startdate, db.dated ? f[0] : std::string());
    return append(db, db.offices, row, "DSAFLDB - Error allocating memory");
}

// Orders rows by key and, within a key, by start date, which in_force needs to stop at the first
// later date. N is the size of the key array, and its last byte is left out of the comparison.
template <class Row, size_t N>
void sort_rows(std::vector<Row>& t, char (Row::*key)[N]) {
    std::stable_sort(t.begin(), t.end(), [key](const Row& a, const Row& b) {
        int c = std::memcmp(a.*key, b.*key, N - 1);
        if (c != 0) return c < 0;
        return std::memcmp(a.startdate, b.startdate, 16) < 0;
    });
}

}  // namespace

void DSAFLDB_Empty(DSAFLDB& db) { empty_keeping_date(db); }

int DSAFLDB_Load(DSAFLDB& db, const std::string& dir) {
    // No reload is needed when the collection date changes, because rows for all start dates are
    // held and in_force chooses at each lookup.
    if (db.loaded) return 1;
    try {
        DSAFLDB_Empty(db);
        // Loading sets the date to today, so a date given with code 200 must be given after the
        // load to count.
        db.collectionDate = today_text();
        db.records1.reserve(2000);
        db.records2.reserve(800);
        db.offices.reserve(80);
        static const char* const files[] = {"twkdsafl.dat", "twkdsaflc.dat", "twkdsadestn.dat"};
        for (int n = 0; n < 3; ++n) {
            std::string name = files[n];
            // The file's place in the list is its table number: 0 and 1 go to dorecord, 2 to
            // dodestn.
            LineHandler h = [&db, n](const std::string& path, const std::string& line, bool isNames, int number) {
                return n < 2 ? dorecord(db, n, path, line, isNames, number)
                             : dodestn(db, path, line, isNames, number);
            };
            if (!read_datafile_or_empty(db, DSAFLDB_Empty, dir, name, h, (name + ";").c_str())) return 0;
        }
        // Versions "12" and "13" give "12 & 13"; plain files add none, so the text stays empty.
        std::string joined;
        for (const std::string& v : db.versions) joined += (joined.empty() ? "" : " & ") + v;
        set_text(db.dataVersion, joined);
        db.versions.clear();
        sort_rows(db.records1, &DSAFLDB::Record::ssc);
        sort_rows(db.records2, &DSAFLDB::Record::ssc);
        sort_rows(db.offices, &DSAFLDB::Office::destofficeid);
        db.loaded = true;
        return 1;
    } catch (const std::bad_alloc&) {
        DSAFLDB_Empty(db);
        db.error = "DSAFLDB (create_tables) - Error allocating memory";
        return 0;
    }
}

namespace {

// The row in force on the collection date among the rows from the first on
// whose key field (at offset off) begins with key; -1 when there is none.
template <class Row>
long in_force(const DSAFLDB& db, const std::vector<Row>& t, size_t off, const std::string& key) {
    long r = find_first(t, key, off, key.size());
    // Plain rows carry no start date, so the first match is the answer.
    if (r < 0 || !db.dated) return r;
    std::string date = db.collectionDate;
    // Brings the date to exactly the eight characters compared below, whatever its length was.
    date.resize(8, '0');
    long chosen = -1;
    for (long i = r; i < static_cast<long>(t.size()); ++i) {
        if (std::memcmp(reinterpret_cast<const char*>(&t[i]) + off, key.data(), key.size()) != 0) break;
        // Start dates rise within a key, so the last row passed is the newest in force. With
        // starts 20240101, 20240401 and 20240701, a collection date of 20240515 chooses the
        // second; 20231231 chooses none and gives -1. A row starting on the day itself counts.
        if (std::memcmp(t[i].startdate, date.data(), 8) > 0) break;
        chosen = i;
    }
    return chosen;
}

}  // namespace

// Returns 0 with the text in out, 1 when no row fits and -1 for an unknown code; code 200 returns
// what setting the date gives.
int DSAFLDB_Lookup(DSAFLDB& db, int code, const char* arg1, const char*, std::string& out) {
    out.clear();
    db.error.clear();
    std::string a1 = arg1 ? arg1 : "";
    if ((code >= 1 && code <= 8) || code == 300) {
        std::string ssc = pad_ssc(a1);
        if (code == 300) {
            if (!db.dated) {
                std::string v = db.dataVersion;
                // Without a joined version, the part of db.version between its first two
                // semicolons is used: "x;y;z" gives "y". With no semicolon the answer is empty,
                // yet still 0.
                if (v.empty()) {
                    size_t a = db.version.find(';');
                    if (a != std::string::npos) {
                        size_t b = db.version.find(';', a + 1);
                        v = db.version.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
                    }
                }
                out = v;
                return 0;
            }
            long r = in_force(db, db.records1, offsetof(DSAFLDB::Record, ssc), ssc);
            if (r >= 0) {
                out = trim_right(get(db.records1[r].version), true);
                return 0;
            }
            // The second table is asked only when the first has no row in force for this key.
            r = in_force(db, db.records2, offsetof(DSAFLDB::Record, ssc), ssc);
            if (r < 0) return 1;
            out = trim_right(get(db.records2[r].version), true);
            return 0;
        }
        const std::vector<DSAFLDB::Record>& t = code <= 4 ? db.records1 : db.records2;
        long r = in_force(db, t, offsetof(DSAFLDB::Record, ssc), ssc);
        if (r < 0) return 1;
        const DSAFLDB::Record& row = t[r];
        // Codes 5 to 8 repeat the fields of 1 to 4 for the second table: code 7 gives 6 % 4 = 2,
        // the selname.
        switch ((code - 1) % 4) {
        case 0: out = get(row.destofficeid); break;
        case 1: out = get(row.destoffice); break;
        case 2: out = get(row.selname); break;
        default: out = get(row.seldesc); break;
        }
        out = trim_right(out, true);
        return 0;
    }
    if (code == 100 || code == 101) {
        // An office id longer than the field can begin no id.
        if (a1.empty() || a1.size() > 3) return 1;
        // The id is not padded, so a shorter one is compared over its own length only.
        long r = in_force(db, db.offices, offsetof(DSAFLDB::Office, destofficeid), a1);
        if (r < 0) return 1;
        out = trim_right(code == 100 ? get(db.offices[r].name) : get(db.offices[r].postcode), true);
        return 0;
    }
    if (code == 200) return set_collection_date(a1, db.collectionDate, db.error, "DSAFLDB_SetCollectionDate");
    db.error = fmt("DSAFLDB_Lookup - Function not found '%d'\n", code);
    return -1;
}

}  // namespace rvdb
