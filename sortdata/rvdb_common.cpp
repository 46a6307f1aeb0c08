// The common reader of the sort-data files, keyed searches, code shapes and dates.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "sortdata/rvdb_internal.h"
#include "util/regularfile.h"

namespace rvdb {

// The first pass into the stack buffer also measures: vsnprintf returns the full length without
// the terminator, so 511 characters still fit and 512 or more take the second pass on the heap. A
// formatting error gives an empty string.
std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before a second
    // pass.
    va_start(ap, format);
    vsnprintf(&big[0], big.size(), format, ap);
    va_end(ap);
    // Drops the extra byte that only made room for the terminator.
    big.resize(n);
    return big;
}

void set_text(std::string& dst, const std::string& src, size_t max) {
    dst.assign(src, 0, std::min(src.size(), max));
}

// Line feeds and carriage returns always go, spaces only on request; a tab stops the trimming.
std::string trim_right(const std::string& text, bool spacesToo) {
    size_t n = text.size();
    while (n > 0) {
        char c = text[n - 1];
        if (c == '\n' || c == '\r' || (spacesToo && c == ' '))
            --n;
        else
            break;
    }
    return text.substr(0, n);
}

bool is_blank_line(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Empty pieces are kept so that a field's position stays fixed: "A;;B" gives three fields, and an
// empty line gives one empty field.
std::vector<std::string> split_fields(const std::string& line) {
    std::string text = trim_right(line, true);
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t semi = text.find(';', start);
        if (semi == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, semi - start));
        start = semi + 1;
    }
    return fields;
}

// Reads a field past the end of the line as empty, so callers may ask for optional trailing
// fields.
std::string field(const std::vector<std::string>& fields, size_t i) {
    return i < fields.size() ? fields[i] : std::string();
}

// Stops early at a terminator common to both texts. The casts matter because toupper is undefined
// for negative char values.
int str_nicmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

std::string join_path(const std::string& dir, const std::string& name) { return dir + "/" + name; }

FILE* open_regular_file(const std::string& path) {
    int fd = OpenRegularFileForReading(path.c_str());
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        // fdopen owns the descriptor only when it succeeds, so it is closed here. errno is saved
        // across close because callers decide by it.
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

std::string open_error_text(const std::string& path, int error) {
    if (error == EISDIR || error == EINVAL) return fmt("Error opening '%s' - %s", path.c_str(), RegularFileErrorText(error));
    return fmt("Error opening '%s'", path.c_str());
}

// Tries the exact name first and scans the directory only on ENOENT; any other failure returns at
// once with its errno, which read_datafile turns into the error text.
FILE* open_data_file(const std::string& dir, const std::string& name) {
    std::string path = join_path(dir, name);
    FILE* f = open_regular_file(path);
    if (f || errno != ENOENT) return f;
    // The data files were named on a platform whose file names ignore case.
    std::vector<std::string> names;
    if (list_files(dir.empty() ? std::string("/") : dir, names) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    // Directory order is unspecified. Sorting makes the same file win on each run when several
    // names differ only in case.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        if (n.size() == name.size() && str_nicmp(n.c_str(), name.c_str(), n.size()) == 0) {
            f = open_regular_file(join_path(dir, n));
            // ENOENT here means the listed file has gone since the scan, so the next matching name
            // is tried.
            if (f || errno != ENOENT) return f;
        }
    }
    errno = ENOENT;
    return nullptr;
}

// A last line without a line feed is still returned, with hadNewline false. Only one carriage
// return is removed, and an empty line is a success, not the end.
bool read_line(FILE* f, std::string& line, bool* hadNewline) {
    line.clear();
    if (hadNewline) *hadNewline = false;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&buf, &cap, f);
    if (n < 0) {
        // getline may have allocated the buffer even when it fails.
        std::free(buf);
        return false;
    }
    line.assign(buf, static_cast<size_t>(n));
    std::free(buf);
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (hadNewline) *hadNewline = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Names are appended to what the vector already holds, in directory order.
int list_files(const std::string& dir, std::vector<std::string>& names) {
    std::string d = dir;
    while (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    DIR* dp = opendir(d.c_str());
    if (!dp) return -1;
    while (struct dirent* e = readdir(dp)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        // stat follows links, so a link to a folder is skipped like a folder, and so is an entry
        // that cannot be examined.
        if (stat(join_path(d, n).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        names.push_back(n);
    }
    closedir(dp);
    return 0;
}

static std::string base_name(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

// The first line is the version record and never reaches the handler. When the handler stops the
// reading, msg normally stays empty, which tells read_datafile_or_empty to keep the handler's own
// error text.
int read_datafile(std::string& version, std::string& msg, const std::string& dir, const std::string& name,
                  const LineHandler& handler, const char* expectedStart) {
    msg.clear();
    if (name.empty()) {
        msg = "No filename given";
        return 0;
    }
    std::string path = join_path(dir, name);
    FILE* f = open_data_file(dir, name);
    if (!f) {
        set_text(msg, open_error_text(path, errno));
        return 0;
    }
    auto close_file = [&](int result) {
        // A failed close only sets the message; the result passed in is returned unchanged.
        if (std::fclose(f) != 0) set_text(msg, fmt("Error closing '%s' - errno '%d'", path.c_str(), errno));
        return result;
    };

    // Lines arrive as they would through a 1024-character buffer: a line longer
    // than 1022 characters comes in pieces of at most 1023, its line feed last.
    std::vector<std::string> pieces;
    size_t next = 0;
    std::string whole;
    auto next_line = [&](std::string& out) {
        while (next >= pieces.size()) {
            bool nl = false;
            if (!read_line(f, whole, &nl)) return false;
            if (nl) whole.push_back('\n');
            pieces.clear();
            next = 0;
            // A line of 1500 characters, line feed included, becomes pieces of 1023 and 477. Each
            // piece counts as a line of its own in lineNumber.
            for (size_t at = 0; at < whole.size(); at += 1023) pieces.push_back(whole.substr(at, 1023));
        }
        // Trailing spaces are left for the handler; only line-end characters go.
        out = trim_right(pieces[next++], false);
        return true;
    };

    std::string line;
    bool have = next_line(line);
    // With an expected start, an empty file fails here. Without one, it counts as read to its end
    // and leaves version as it was.
    if (expectedStart) {
        size_t n = std::strlen(expectedStart);
        if (!have || line.size() < n || str_nicmp(line.c_str(), expectedStart, n) != 0) {
            set_text(msg, fmt("The version record is missing or wrong in '%s'.", base_name(path).c_str()));
            return close_file(0);
        }
    }
    // Only an empty version is filled, so when several files are read into one sub-database the
    // first one's record stays.
    if (version.empty() && have) {
        std::string v = (!line.empty() && line[0] == '#') ? line.substr(1) : line;
        v = trim_right(v, true);
        if (v.size() > kTextMax) {
            set_text(msg, fmt("The version record is too long in '%s'.", base_name(path).c_str()));
            return close_file(0);
        }
        version = v;
    }
    int lineNumber = 1;
    while (next_line(line)) {
        ++lineNumber;
        if (is_blank_line(line)) continue;
        if (!handler(path, line, lineNumber == 2, lineNumber)) return close_file(0);
    }
    // read_line answers false for a read error as well as for the end, so the stream is asked
    // here, before fclose makes it unusable.
    bool readError = std::ferror(f) != 0;
    close_file(1);
    if (readError) {
        set_text(msg, fmt("Error reading '%s'", path.c_str()));
        return 0;
    }
    return 1;
}

// A look-up runs for every record a plug-in writes and its keys are a few
// characters long: they are compared in place, as unsigned bytes (memcmp's
// order), without a call per step of the search.
static inline int compare_key(const char* row, const char* key, size_t keyOffset, size_t keyLength) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(row + keyOffset);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(key);
    if (keyLength > 16) return std::memcmp(a, b, keyLength);
    for (size_t i = 0; i < keyLength; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Binary search: the rows must be in ascending byte order of the compared key part, or matches are
// missed. Returns the first of several equal rows, or -1.
long find_first(const void* table, size_t count, size_t width, const char* key, size_t keySize, size_t keyOffset,
                size_t keyLength) {
    if (keySize < keyLength || count == 0) return -1;
    const char* base = static_cast<const char*>(table);
    long lo = 0, hi = static_cast<long>(count) - 1;
    while (lo <= hi) {
        long mid = lo + (hi - lo) / 2;
        int c = compare_key(base + mid * width, key, keyOffset, keyLength);
        if (c == 0) {
            while (mid > 0 && compare_key(base + (mid - 1) * width, key, keyOffset, keyLength) == 0) --mid;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// For tables not sorted by the wanted key: tests rows in order and returns the first match.
long find_linear(const void* table, size_t count, size_t width, const std::string& key, size_t keyOffset,
                 size_t keyLength) {
    if (key.size() < keyLength) return -1;
    const char* base = static_cast<const char*>(table);
    for (size_t i = 0; i < count; ++i)
        if (compare_key(base + i * width, key.data(), keyOffset, keyLength) == 0) return static_cast<long>(i);
    return -1;
}

// Fills up with zeros on the right and cuts to five characters: "123" becomes "12300".
std::string pad_ssc(const std::string& code) {
    std::string out = "00000";
    for (size_t i = 0; i < 5 && i < code.size(); ++i) out[i] = code[i];
    return out;
}

bool is_residue_ssc(const std::string& code) {
    if (code.compare(0, 3, "999") == 0 && code.size() >= 3) return true;
    // Also guarantees that substr(3, 2) below starts inside the text. "12300" then counts as a
    // residue, "12345" does not.
    if (code.size() <= 3) return true;
    return code.substr(3, 2) == "00";
}

// The key holds the outward part in four space-padded characters, then the sector digit: "M1  2"
// becomes "M1 2". Without a fifth character the result ends in the space.
std::string spaced_sector(const std::string& key) {
    std::string outward = trim_right(key.substr(0, 4), true);
    std::string digit = key.size() > 4 ? key.substr(4, 1) : std::string();
    return outward + " " + digit;
}

// The result has two characters whatever the input: "LS1" gives "LS", "M1" gives "M" and a space.
std::string area_of_district(const std::string& district) {
    std::string area;
    area.push_back(district.size() > 0 ? district[0] : ' ');
    char second = district.size() > 1 ? district[1] : ' ';
    area.push_back(std::isdigit(static_cast<unsigned char>(second)) ? ' ' : second);
    return area;
}

void set_pcarea(PcAreaMap& map, const std::string& code, const std::string& area) {
    auto it = map.find(code);
    if (it != map.end()) {
        // Once set, "?" stays, because a later real area differs from it and sets it again.
        if (it->second != area) it->second = "?";
        return;
    }
    map.emplace(code, area);
}

// Codes are padded before the search, so the map must be filled with five-character codes. A code
// covering several areas counts as found, with out empty; when not found, out is left untouched.
int lookup_pcarea(const PcAreaMap& map, const std::string& code, std::string& out) {
    auto it = map.find(pad_ssc(code));
    if (it == map.end()) return 1;
    out = it->second[0] == '?' ? std::string() : it->second;
    return 0;
}

// Checks the shape only: "20231399" parses, and is_valid_date must reject the month. The digit
// test comes first so that stoi cannot throw.
bool parse_date(const std::string& text, Date& date) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    date.year = std::stoi(text.substr(0, 4));
    date.month = std::stoi(text.substr(4, 2));
    date.day = std::stoi(text.substr(6, 2));
    return true;
}

static bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool is_valid_date(const Date& d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must precede the table access, which the month indexes.
    if (d.month < 1 || d.month > 12) return false;
    int limit = days[d.month - 1] + (d.month == 2 && leap(d.year) ? 1 : 0);
    return d.day >= 1 && d.day <= limit;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
static long days_from_civil(int y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the year's end.
    y -= m <= 2;
    // An era is 400 years, or 146097 days; the subtraction of 399 makes the division round down
    // for negative years.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant moves day 0 to 1970-01-01. For 1970-03-01, era 4 gives 584388 and doe is
    // 135139, which leaves 59.
    return era * 146097 + doe - 719468;
}

// The result is a minus b, negative when a is earlier: 20240301 and 20240228 give 2. Test status,
// not days, since -1 and -2 are also real differences. If both dates are bad, a is reported.
DaysResult days_between(const std::string& a, const std::string& b) {
    DaysResult r;
    Date da, db;
    // Dates before 1970 are refused, as the calendar time they were once
    // measured in could not hold them.
    if (!parse_date(a, da) || !is_valid_date(da) || da.year < 1970) {
        r.status = -1;
        r.days = -1;
        return r;
    }
    if (!parse_date(b, db) || !is_valid_date(db) || db.year < 1970) {
        r.status = -2;
        r.days = -2;
        return r;
    }
    r.days = days_from_civil(da.year, da.month, da.day) - days_from_civil(db.year, db.month, db.day);
    return r;
}

// The stored date changes only on success, so a refused text leaves the earlier one in force.
int set_collection_date(const std::string& text, std::string& date, std::string& error, const char* who) {
    Date d;
    if (!parse_date(text, d)) {
        error = std::string(who) + " - the format of the collection date is not valid.";
        return -1;
    }
    if (!is_valid_date(d)) {
        error = std::string(who) + " - the collection date is not valid.";
        return -1;
    }
    date = text;
    return 0;
}

// Uses the local time zone, so the day changes at local midnight.
std::string today_text() {
    std::time_t now = std::time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tmv);
    return buf;
}

// Signs, spaces and empty text are refused, and index is then left unchanged.
bool parse_index(const char* text, long& index) {
    if (!text || !*text) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        // The value stops growing at nine digits, so it fits a 32-bit long: "12345678901" gives
        // 123456789.
        if (v < 100000000) v = v * 10 + (*p - '0');  // anything larger is out of range anyway
    }
    index = v;
    return true;
}

// Null reads as 0, and reading stops at the first character that is not part of the number: "12AB"
// gives 12.
long read_int(const char* text) {
    if (!text) return 0;
    return std::strtol(text, nullptr, 10);
}

bool check_field_count(std::string& error, const std::vector<std::string>& f, const std::vector<const char*>& names,
                       const std::string& path, const char* db, const char* missing) {
    if (f.size() > kMaxFields) {
        set_text(error, fmt("%s - More than %d fields in '%s'", db, static_cast<int>(kMaxFields), path.c_str()));
        return false;
    }
    if (f.size() < names.size()) {
        // Fields are positional, so the first absent one is the name at index f.size(): two fields
        // against three names report the third.
        set_text(error, fmt("%s%s field is missing in '%s'", missing, names[f.size()], path.c_str()));
        return false;
    }
    return true;
}

}  // namespace rvdb
