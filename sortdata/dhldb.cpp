// DHL carrier sub-database: postcode districts to branch and terminal, and
// their names, from the dated files in force on the collection date.
#include <algorithm>
#include <cerrno>
#include <new>

#include "sortdata/rvdb_internal.h"

namespace rvdb {

namespace {

// The value of the first "*Key=" line of an open file; false when absent.
bool read_setting(FILE* f, const std::string& key, std::string& value) {
    // Each search starts from the top, so settings may stand in any order in the file. The key
    // must open the line, and case counts. A setting with only spaces after it is present with an
    // empty value, so a true result does not promise any text.
    std::rewind(f);
    std::string line;
    while (read_line(f, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::string v = line.substr(key.size());
            size_t s = v.find_first_not_of(' ');
            v = s == std::string::npos ? std::string() : v.substr(s);
            value = trim_right(v, true);
            return true;
        }
    }
    return false;
}

// Chooses the newest file of a kind in force on the collection date. On
// success the file is open in f and its path in path.
bool choose_file(DHLDB& db, const char* kind, FILE*& f, std::string& path) {
    std::vector<std::string> all;
    if (list_files(db.dataDir, all) != 0) {
        set_text(db.error, fmt("Error whilst enumerating files in '%s'", db.dataDir.c_str()));
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& n : all) {
        // The length test keeps the four-letter kind and the ending from sharing characters:
        // "dhlb.txt" is the shortest name taken.
        if (n.size() >= 8 && n.compare(0, 4, kind) == 0 && n.compare(n.size() - 4, 4, ".txt") == 0)
            names.push_back(n);
    }
    if (names.empty()) {
        set_text(db.error, fmt("There are no '%s' files in '%s'.", kind, db.dataDir.c_str()));
        return false;
    }
    // Reverse iterators put the highest name first, and the loop takes the first file already in
    // force, so this relies on names that sort by date. A newer file that cannot be opened or has
    // a bad date fails the choice; there is no falling back to an older one.
    std::sort(names.rbegin(), names.rend());
    for (const std::string& n : names) {
        std::string p = join_path(db.dataDir, n);
        FILE* fp = open_regular_file(p);
        if (!fp) {
            set_text(db.error, open_error_text(p, errno));
            return false;
        }
        std::string value;
        if (!read_setting(fp, "*EffectiveFrom=", value)) {
            std::fclose(fp);
            set_text(db.error, fmt("'%s' doesn't have an \"*EffectiveDate\" field", p.c_str()));
            return false;
        }
        // The date is turned round so that dates compare as text: "25/12/2023" becomes "25122023"
        // and then "20231225". Day and month need their leading zeros, since anything but eight
        // remaining characters gives an empty date.
        std::string digits;
        for (char c : value)
            if (c != '/' && c != '\\') digits.push_back(c);
        Date d;
        std::string ymd = digits.size() == 8 ? digits.substr(4, 4) + digits.substr(2, 2) + digits.substr(0, 2) : "";
        if (!parse_date(ymd, d) || !is_valid_date(d)) {
            std::fclose(fp);
            set_text(db.error, fmt("The \"*EffectiveFrom\" date '%s' is not valid in '%s'", value.c_str(), p.c_str()));
            return false;
        }
        // A file dated on the collection date itself is in force. The file is handed over open,
        // and load_files closes it.
        if (ymd <= db.collectionDate) {
            f = fp;
            path = p;
            return true;
        }
        std::fclose(fp);
    }
    set_text(db.error, fmt("There are no '%s' dhl files with a valid \"*EffectiveDate\".", kind));
    return false;
}

bool read_header(DHLDB& db, FILE* f, const char* key, std::string& value) {
    // A value already held is kept. As load_files reads the names file first, the postcode file is
    // searched only for a setting left blank there.
    if (!value.empty()) return true;
    std::string v;
    if (!read_setting(f, key, v)) {
        if (std::ferror(f))
            set_text(db.error, fmt("Error reading the \"%s\" from '%s'", key, db.namePath.c_str()));
        else
            set_text(db.error, fmt("\"%s\" is not present in '%s'", key, db.namePath.c_str()));
        return false;
    }
    set_text(value, v);
    return true;
}

bool read_records(DHLDB& db, FILE* f, bool names) {
    const std::string& path = names ? db.namePath : db.postcodePath;
    std::rewind(f);
    std::string line;
    bool nl = false;
    int number = 0;
    while (read_line(f, line, &nl)) {
        // Skipped lines count too, so the number in a message is the line's place in the file.
        ++number;
        if (line.empty() || line[0] == '*' || line[0] == ' ' || line[0] == '\r') continue;
        // The shortest accepted record counts its line feed.
        size_t length = line.size() + (nl ? 1 : 0);
        // This check also keeps the substr calls below within the line, as a start past the end
        // would throw. A postcode line of 15 characters passes with its line feed (16) and fails
        // without it.
        if (length < (names ? 12u : 16u)) {
            set_text(db.error, fmt("Error record %d is too short in '%s'", number, path.c_str()));
            return false;
        }
        if (names) {
            DHLDB::Name row;
            put(row.id, line.substr(0, 6));
            put(row.name, line.substr(6, 21));
            db.names.push_back(row);
        } else {
            DHLDB::Postcode row;
            put_padded(row.district, line.substr(0, 4));
            put(row.branch, line.substr(4, 6));
            put(row.terminal, line.substr(10, 6));
            db.postcodes.push_back(row);
        }
    }
    // The loop ends alike at the end of the file and on a read error; only the stream's error flag
    // tells them apart.
    if (std::ferror(f)) {
        if (names)
            set_text(db.error, fmt("Error reading record %d from '%s'", number + 1, path.c_str()));
        else
            set_text(db.error, fmt("Error reading a record from '%s'", path.c_str()));
        return false;
    }
    return true;
}

bool load_files(DHLDB& db) {
    for (bool names : {true, false}) {
        FILE* f = nullptr;
        std::string path;
        if (!choose_file(db, names ? "dhlb" : "dhlp", f, path)) return false;
        (names ? db.namePath : db.postcodePath) = path;
        // The first step that fails stops the rest and leaves its own message in db.error.
        bool ok = read_header(db, f, "*Version=", db.version) && read_header(db, f, "*Description=", db.description) &&
                  read_records(db, f, names);
        std::fclose(f);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void DHLDB_Empty(DHLDB& db) { empty_keeping_date(db); }

int DHLDB_Load(DHLDB& db, const std::string& dir) {
    // The collection date decides which files are chosen, so a changed date drops the tables and
    // has them chosen again. While the date stays the same, a loaded database is kept even if
    // another directory is given.
    if (db.collectionDate != db.loadedDate) DHLDB_Empty(db);
    if (db.loaded) return 1;
    try {
        DHLDB_Empty(db);
        db.dataDir = dir;
        // These are starting sizes, not limits; the tables grow beyond them.
        db.postcodes.reserve(4000);
        db.names.reserve(200);
    } catch (const std::bad_alloc&) {
        DHLDB_Empty(db);
        db.error = "DHLDB (create_tables) - Error allocating memory for dhlb";
        return 0;
    }
    try {
        if (!load_files(db)) {
            // The message is carried over the emptying, so the caller gets the reason without
            // half-filled tables.
            std::string error = db.error;
            DHLDB_Empty(db);
            db.error = error;
            return 0;
        }
    } catch (const std::bad_alloc&) {
        DHLDB_Empty(db);
        db.error = "DHLDB - Error allocating memory";
        return 0;
    }
    // Lookups search on this key in byte order, and a stable sort leaves rows of the same district
    // in file order.
    std::stable_sort(db.postcodes.begin(), db.postcodes.end(), [](const DHLDB::Postcode& a, const DHLDB::Postcode& b) {
        return std::memcmp(a.district, b.district, 4) < 0;
    });
    std::stable_sort(db.names.begin(), db.names.end(),
                     [](const DHLDB::Name& a, const DHLDB::Name& b) { return std::memcmp(a.id, b.id, 6) < 0; });
    db.loaded = true;
    db.loadedDate = db.collectionDate;
    db.dataDir = dir;
    return 1;
}

int DHLDB_Lookup(DHLDB& db, int code, const char* arg1, std::string& out) {
    out.clear();
    db.error.clear();
    // A null argument is taken as empty text, since a string must not be built from a null
    // pointer.
    std::string a1 = arg1 ? arg1 : "";
    switch (code) {
    case 1:
    case 2: {
        std::string district = a1.substr(0, 4);
        long r = find_first(db.postcodes, district, 0, district.size());
        if (r < 0) return 1;
        out = trim_right(code == 1 ? get(db.postcodes[r].branch) : get(db.postcodes[r].terminal), true);
        return 0;
    }
    case 3: {
        long r = find_first(db.names, a1, 0, 6);
        if (r < 0) return 1;
        out = trim_right(get(db.names[r].name), true);
        return 0;
    }
    case 50:
        // The new date leaves the tables as they are; the next DHLDB_Load compares it with
        // loadedDate and reloads if they differ.
        return set_collection_date(a1, db.collectionDate, db.error, "DHLDB_SetCollectionDate");
    default: db.error = fmt("DHLDB_Lookup - Function not found '%d'\n", code); return -1;
    }
}

}  // namespace rvdb
