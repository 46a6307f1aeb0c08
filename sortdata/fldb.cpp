// Final label sub-database: destination offices and label texts of a selection.
#include <new>

#include "sortdata/rvdb_internal.h"

namespace rvdb {

namespace {

const char* const kNames[] = {"ssc",
                              "mail_options",
                              "format",
                              "delivery_speed",
                              "owning_destination_office",
                              "processing_destination_office",
                              "destination_description",
                              "alpha_code",
                              "mcsc"};

std::string cut_pad(const std::string& v, size_t width) {
    std::string s = v.substr(0, width);
    s.resize(width, ' ');
    return s;
}

int dofl(FLDB& db, bool second, const std::string& path, const std::string& line, bool isNames) {
    const char* handler = second ? "doflc" : "dofl";
    std::vector<std::string> f = split_fields(line);
    if (f.size() > kMaxFields) {
        set_text(db.error, fmt("FLDB - More than %d fields in '%s'", static_cast<int>(kMaxFields), path.c_str()));
        return 0;
    }
    // The second file's reader checks the processing office before the owning one.
    static const int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    static const int orderSecond[] = {0, 1, 2, 3, 5, 4, 6, 7, 8};
    for (int k = 0; k < 9; ++k) {
        int i = second ? orderSecond[k] : order[k];
        if (static_cast<size_t>(i) >= f.size()) {
            set_text(db.error, fmt("FLDB_CHECKFIELD - %s field is missing in '%s'", kNames[i], path.c_str()));
            return 0;
        }
    }
    int& count = db.fieldCount[second ? 1 : 0];
    if (isNames) {
        for (int i = 0; i < 9; ++i) {
            if (f[i] != kNames[i]) {
                set_text(db.error, fmt("FLDB (%s) - Field names are wrong in '%s'", handler, path.c_str()));
                return 0;
            }
        }
        count = static_cast<int>(f.size());
        return 1;
    }
    if (static_cast<int>(f.size()) != count) {
        set_text(db.error, fmt("FLDB (%s) - Incorrect number of field", handler));
        return 0;
    }
    FLDB::Row row;
    std::string key = pad_ssc(f[0]) + cut_pad(f[1], 10) + cut_pad(f[2], 15) + cut_pad(f[3], 1);
    put(row.key, key);
    put(row.owning, f[4]);
    put(row.processing, f[5]);
    put(row.description, f[6]);
    put(row.alpha, f[7]);
    put(row.mcsc, f[8]);
    try {
        (second ? db.second : db.main).push_back(row);
    } catch (const std::bad_alloc&) {
        set_text(db.error, fmt("FLDB (%s) - Error allocating memory", handler));
        return 0;
    }
    return 1;
}

}  // namespace

void FLDB_Empty(FLDB& db) { db = FLDB(); }

int FLDB_Load(FLDB& db, const std::string& dir) {
    if (db.loaded) return 1;
    try {
        FLDB_Empty(db);
        db.main.reserve(6800);
        db.second.reserve(500);
        for (bool second : {false, true}) {
            std::string name = second ? "twkflc.dat" : "twkfl.dat";
            LineHandler h = [&db, second](const std::string& path, const std::string& line, bool isNames, int) {
                return dofl(db, second, path, line, isNames);
            };
            if (!read_datafile_or_empty(db, FLDB_Empty, dir, name, h, (name + ";").c_str())) return 0;
        }
        db.loaded = true;
        return 1;
    } catch (const std::bad_alloc&) {
        FLDB_Empty(db);
        db.error = "FLDB (create_tables) - Error allocating memory";
        return 0;
    }
}

int FLDB_Lookup(FLDB& db, int code, const char* arg1, const char*, std::string& out) {
    out.clear();
    db.error.clear();
    bool second = code >= 21 && code <= 25;
    int column = second ? code - 20 : code;
    if (column < 1 || column > 5) {
        db.error = fmt("FLDB_Lookup - Function not found '%d'\n", code);
        return -1;
    }
    std::string key = arg1 ? arg1 : "";
    if (key.empty()) return 1;
    const std::vector<FLDB::Row>& t = second ? db.second : db.main;
    long r = find_first(t, key, 0, 31);
    if (r < 0 && key.size() >= 31 && key[30] != '0') {
        // Delivery speed "0" is the row for any speed of the selection.
        key[30] = '0';
        r = find_first(t, key, 0, 31);
    }
    if (r < 0) return 1;
    const FLDB::Row& row = t[r];
    switch (column) {
    case 1: out = get(row.owning); break;
    case 2: out = get(row.processing); break;
    case 3: out = get(row.description); break;
    case 4: out = get(row.alpha); break;
    default: out = get(row.mcsc); break;
    }
    out = trim_right(out, true);
    return 0;
}

}  // namespace rvdb
