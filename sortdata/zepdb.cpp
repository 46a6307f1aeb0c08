// Operator depot sub-database: the depot of a residue, its dated periods and
// the geographic sequence between depots.
#include <algorithm>
#include <new>

#include "sortdata/rvdb_internal.h"

namespace rvdb {

namespace {

// A geog row has 32 characters of cells at two per depot, which makes 16 columns.
constexpr size_t kGeogColumns = 16;

// Cuts a fixed-width column. The test is needed because substr throws when the start lies beyond
// the end; a line that stops early gives an empty or shortened column instead.
std::string columns(const std::string& line, size_t from, size_t width) {
    return from < line.size() ? line.substr(from, width) : std::string();
}

// The line has no separators: residue in characters 0 to 2, code in 3 to 5, name from 6.
// "123ABCNorth" splits into 123, ABC and North.
int dosscdepot(ZEPDB& db, const std::string& line) {
    std::string l = trim_right(line, false);
    ZEPDB::Depot row;
    put(row.residue, columns(l, 0, 3));
    put(row.code, columns(l, 3, 3));
    put(row.name, columns(l, 6, 32));
    return append(db, db.depots, row, "ZEPDB (dosscdepot) - Error allocating memory.");
}

// The order of these lines is data: the depot on line n is also the one that column n of every row
// refers to. That is why ZEPDB_Load sorts the other two tables but leaves this one alone.
int dogeogseq(ZEPDB& db, const std::string& line) {
    std::string l = trim_right(line, false);
    ZEPDB::Geog row;
    put(row.name, trim_right(columns(l, 0, 14), true));
    put(row.cells, columns(l, 14, 32));
    return append(db, db.geog, row, "ZEPDB (dogeogseq) - Error allocating memory.");
}

int dosscdepotex(ZEPDB& db, const std::string& line, int lineNumber) {
    std::string l = trim_right(line, true);
    // A blank line is skipped without error, before its missing dates could be refused.
    if (l.empty()) return 1;
    std::string start = columns(l, 0, 8), end = columns(l, 8, 8);
    // Blank dates mean an open period. They become fixed far dates, so that the sorting, the gap
    // check and the lookup need no special case.
    if (start == "        ") start = "20000101";
    if (end == "        ") end = "20301231";
    Date ds, de;
    // Sets the message with the line number and returns the 0 that stops the reading.
    auto fail = [&](const char* format) {
        set_text(db.error, fmt(format, lineNumber));
        return 0;
    };
    const char* startInvalid = "The start date on line %d is not valid in sscdepotex.dat.";
    const char* endInvalid = "The end date on line %d is not valid in sscdepotex.dat.";
    // The checks go from form to calendar to order, so that the message names the first thing
    // wrong and the day count is made on dates that passed.
    if (!parse_date(start, ds)) return fail("The start date on line %d is not formatted correctly in sscdepotex.dat.");
    if (!parse_date(end, de)) return fail("The end date on line %d is not formatted correctly in sscdepotex.dat.");
    if (!is_valid_date(ds)) return fail(startInvalid);
    if (!is_valid_date(de)) return fail(endInvalid);
    DaysResult d = days_between(start, end);
    if (d.status == -1) return fail(startInvalid);
    if (d.status == -2) return fail(endInvalid);
    // The count is start minus end: 20240102 to 20240101 gives 1 and is refused. Zero is a period
    // of one day and is accepted.
    if (d.days > 0) return fail("The start date is after the end date on line %d in sscdepotex.dat.");
    ZEPDB::DatedDepot row;
    put(row.start, start);
    put(row.end, end);
    put(row.residue, columns(l, 16, 3));
    // The code is four characters wide here, against three in sscdepot.dat, which moves the name
    // to character 23.
    put(row.code, columns(l, 19, 4));
    put(row.name, columns(l, 23, 32));
    return append(db, db.dated, row, "Error allocating memory for sscdepotex.dat.");
}

// Periods of one residue must follow each other without gap or overlap.
bool check_periods(ZEPDB& db) {
    // Compares neighbours only, so it depends on the sort in ZEPDB_Load that puts the periods of a
    // residue side by side in order of end date.
    for (size_t i = 1; i < db.dated.size(); ++i) {
        const ZEPDB::DatedDepot& prev = db.dated[i - 1];
        const ZEPDB::DatedDepot& row = db.dated[i];
        if (std::memcmp(prev.residue, row.residue, 3) != 0) continue;
        Date d;
        if (!parse_date(get(prev.end), d)) {
            set_text(db.error, fmt("The end date %8.8s in residue %3.3s is wrong in sscdepotex.dat", prev.end,
                                   row.residue));
            return false;
        }
        if (!parse_date(get(row.start), d)) {
            set_text(db.error, fmt("The start date %8.8s in residue %3.3s is wrong in sscdepotex.dat", row.start,
                                   row.residue));
            return false;
        }
        DaysResult r = days_between(get(row.start), get(prev.end));
        // After an end of 20240331 the next start must be 20240401, a count of 1. A start of
        // 20240331 gives 0, an overlap, and 20240402 gives 2, a gap.
        if (r.status != 0 || r.days != 1) {
            set_text(db.error, fmt("The dates are wrong in residue %3.3s in sscdepotex.dat.", row.residue));
            return false;
        }
    }
    return true;
}

}  // namespace

void ZEPDB_Empty(ZEPDB& db) { empty_keeping_date(db); }

int ZEPDB_Load(ZEPDB& db, const std::string& dir) {
    if (db.loaded) return 1;
    try {
        ZEPDB_Empty(db);
        // Each real load starts again from today, and the date must be set after the emptying.
        // Lookup case 12 can change it later.
        db.collectionDate = today_text();
        db.depots.reserve(200);
        db.dated.reserve(200);
        db.geog.reserve(20);
        static const char* const files[] = {"sscdepot.dat", "sscdepotex.dat", "geog.dat"};
        // The number n ties each file to its line handler, so the order of files and the choice in
        // the lambda must change together.
        for (int n = 0; n < 3; ++n) {
            std::string name = files[n];
            LineHandler h = [&db, n](const std::string&, const std::string& line, bool, int number) {
                return n == 0 ? dosscdepot(db, line) : n == 1 ? dosscdepotex(db, line, number) : dogeogseq(db, line);
            };
            if (!read_datafile_or_empty(db, ZEPDB_Empty, dir, name, h, ("#" + name + ";").c_str())) return 0;
        }
        // Stable, so lines with the same residue stay in file order.
        std::stable_sort(db.depots.begin(), db.depots.end(), [](const ZEPDB::Depot& a, const ZEPDB::Depot& b) {
            return std::memcmp(a.residue, b.residue, 3) < 0;
        });
        // Dates are eight digits, year first, so comparing them as text puts them in time order.
        std::stable_sort(db.dated.begin(), db.dated.end(),
                         [](const ZEPDB::DatedDepot& a, const ZEPDB::DatedDepot& b) {
                             int c = std::memcmp(a.residue, b.residue, 3);
                             if (c == 0) c = std::memcmp(a.end, b.end, 8);
                             if (c == 0) c = std::memcmp(a.start, b.start, 8);
                             return c < 0;
                         });
        if (!check_periods(db)) {
            // The message is copied out before the emptying and put back, so the caller still
            // learns which residue failed.
            std::string error = db.error;
            ZEPDB_Empty(db);
            db.error = error;
            return 0;
        }
        db.loaded = true;
        return 1;
    } catch (const std::bad_alloc&) {
        ZEPDB_Empty(db);
        db.error = "ZEPDB (create_tables) - Error allocating memory for depot_by_residue";
        return 0;
    }
}

namespace {

// Uses the first three characters of the argument and ignores the rest; anything shorter finds no
// depot.
long depot_of(const ZEPDB& db, const std::string& arg) {
    if (arg.size() < 3) return -1;
    return find_first(db.depots, arg.substr(0, 3), 0, 3);
}

}  // namespace

int ZEPDB_Lookup(ZEPDB& db, int code, const char* arg1, const char* arg2, std::string& out) {
    out.clear();
    db.error.clear();
    std::string a1 = arg1 ? arg1 : "";
    switch (code) {
    case 1: out = fmt("%d", static_cast<int>(db.geog.size())); return 0;
    case 2: {
        long i = read_int(arg1);
        // A bad index counts as not found here and leaves db.error empty, whereas the walk
        // database answers it with -1 and a text.
        if (i < 0 || i >= static_cast<long>(db.geog.size())) return 1;
        out = get(db.geog[i].name);
        return 0;
    }
    case 3:
    case 4: {
        long r = depot_of(db, a1);
        if (r < 0) return 1;
        out = code == 3 ? trim_right(get(db.depots[r].name), true) : get(db.depots[r].code);
        return 0;
    }
    // Reads one cell of the sequence table. arg1 is the start of a depot name and selects the row;
    // arg2 begins with a residue, whose depot name is looked up among the same rows to give the
    // column.
    case 5: {
        std::string from = trim_right(a1.substr(0, 65), true);
        // A name longer than the column can begin no depot name.
        if (from.size() > 14) return 1;
        long row = find_linear(db.geog, from, 0, from.size());
        if (row < 0) return 1;
        long to = depot_of(db, arg2 ? arg2 : "");
        if (to < 0) return 1;
        std::string toName = trim_right(get(db.depots[to].name), true);
        if (toName.size() > 14) return 1;
        long column = find_linear(db.geog, toName, 0, toName.size());
        // Rows past the sixteenth can be a starting depot, but have no column to be a destination.
        if (column < 0 || column >= static_cast<long>(kGeogColumns)) return 1;
        std::string cells = get(db.geog[row].cells);
        // Column 3 is characters 6 and 7. If the row's cells end before that, the answer is empty
        // but still returns 0.
        out = cells.size() > static_cast<size_t>(2 * column) ? cells.substr(2 * column, 2) : std::string();
        return 0;
    }
    case 10:
    case 11: {
        if (a1.size() < 3) return 1;
        std::string residue = a1.substr(0, 3);
        long r = find_first(db.dated, residue, 0, 3);
        if (r < 0) return 1;
        std::string date = db.collectionDate;
        // Padded to eight characters because the comparisons below read exactly eight.
        date.resize(8, '0');
        // Goes through the rows of this residue and stops at the next one, which works because the
        // table is sorted by residue.
        for (size_t i = r; i < db.dated.size() && std::memcmp(db.dated[i].residue, residue.data(), 3) == 0; ++i) {
            const ZEPDB::DatedDepot& row = db.dated[i];
            // Both ends belong to the period: one ending 20240331 still holds on that day.
            // check_periods has ruled out overlaps, so at most one row fits.
            if (std::memcmp(row.start, date.data(), 8) <= 0 && std::memcmp(row.end, date.data(), 8) >= 0) {
                out = trim_right(code == 10 ? get(row.name) : get(row.code), true);
                return 0;
            }
        }
        return 1;
    }
    case 12:
        return set_collection_date(a1, db.collectionDate, db.error, "ZEPDB_SetCollectionDate");
    default: db.error = fmt("ZEPDB_Lookup - Function not found '%d'\n", code); return -1;
    }
}

}  // namespace rvdb
