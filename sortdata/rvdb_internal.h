// Internals of the sort-data lookup library: the common file reader, keyed
// tables and searches, dates, and the sub-database objects.
#ifndef RVDB_INTERNAL_H
#define RVDB_INTERNAL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "sortdata/rvdb32.h"

namespace rvdb {

// Text fields of a sub-database (version record, error text) hold 512
// characters with their terminator.
constexpr size_t kTextMax = 511;
// Lookup results stay under 100 characters.
constexpr size_t kResultMax = 99;
// split_fields never hands out more than this many fields.
constexpr size_t kMaxFields = 64;

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Stores src cut to max characters.
void set_text(std::string& dst, const std::string& src, size_t max = kTextMax);

// Checks that a data line has at most kMaxFields fields and at least the
// named ones; on failure stores "<db> - More than 64 fields in '<path>'" or
// "<missing><name> field is missing in '<path>'" in error.
bool check_field_count(std::string& error, const std::vector<std::string>& f, const std::vector<const char*>& names,
                       const std::string& path, const char* db, const char* missing);

// Fixed-width row fields: a char array of width + 1, always terminated.
template <size_t N>
void put(char (&dst)[N], const std::string& value) {
    std::memset(dst, 0, N);
    std::memcpy(dst, value.data(), value.size() < N - 1 ? value.size() : N - 1);
}
template <size_t N>
void put_padded(char (&dst)[N], const std::string& value) {
    std::memset(dst, ' ', N - 1);
    dst[N - 1] = 0;
    std::memcpy(dst, value.data(), value.size() < N - 1 ? value.size() : N - 1);
}
template <size_t N>
std::string get(const char (&src)[N]) {
    return std::string(src, strnlen(src, N));
}

// Appends a row to a sub-database's table; false with `message` as its error
// when memory runs out.
template <class DB, class Row>
bool append(DB& db, std::vector<Row>& t, const Row& row, const char* message) {
    try {
        t.push_back(row);
        return true;
    } catch (const std::bad_alloc&) {
        set_text(db.error, message);
        return false;
    }
}

std::string trim_right(const std::string& text, bool spacesToo);
bool is_blank_line(const std::string& line);
// Removes trailing spaces, CRs and LFs and cuts at every ';'. Returns every
// piece; callers refuse a line of more than kMaxFields fields.
std::vector<std::string> split_fields(const std::string& line);
std::string field(const std::vector<std::string>& fields, size_t i);

// Case-insensitive comparison over n bytes (upper case), 0 when equal.
int str_nicmp(const char* a, const char* b, size_t n);

// Opens a regular file for reading; nullptr with errno set otherwise (EISDIR
// for a folder, EINVAL for a FIFO, a device or a socket, which are never
// waited for).
FILE* open_regular_file(const std::string& path);
// "Error opening '<path>'", with the reason when the file is not a regular one.
std::string open_error_text(const std::string& path, int error);
// Opens dir/name for reading (a regular file only); when that exact name is absent, a file of the
// directory whose name differs only in letter case is taken.
FILE* open_data_file(const std::string& dir, const std::string& name);
std::string join_path(const std::string& dir, const std::string& name);
// Reads one line without its line end (LF, CR LF). False at end of file.
bool read_line(FILE* f, std::string& line, bool* hadNewline = nullptr);
// Names of the files (not directories) in dir; 0, or -1 when it cannot be read.
int list_files(const std::string& dir, std::vector<std::string>& names);

// Line handler of read_datafile: 1 to go on, 0 to stop (its message is then in
// the sub-database's error text).
using LineHandler =
    std::function<int(const std::string& path, const std::string& line, bool isFieldNameLine, int lineNumber)>;

// Reads one sort-data file. The reader's own failures go to msg. Returns 1 when
// the file was read to its end.
int read_datafile(std::string& version, std::string& msg, const std::string& dir, const std::string& name,
                  const LineHandler& handler, const char* expectedStart);
// read_datafile for a sub-database: when the file fails, the sub-database is
// emptied by `empty` and keeps as its error the reader's message, or the
// line handler's when the reader has none.
template <class DB>
bool read_datafile_or_empty(DB& db, void (*empty)(DB&), const std::string& dir, const std::string& name,
                            const LineHandler& handler, const char* expectedStart) {
    std::string msg;
    if (read_datafile(db.version, msg, dir, name, handler, expectedStart)) return true;
    std::string error = msg.empty() ? db.error : msg;
    empty(db);
    set_text(db.error, error);
    return false;
}

// Keyed searches over fixed-width records. A key shorter than keyLength is
// never found.
long find_first(const void* table, size_t count, size_t width, const char* key, size_t keySize, size_t keyOffset,
                size_t keyLength);
inline long find_first(const void* table, size_t count, size_t width, const std::string& key, size_t keyOffset,
                       size_t keyLength) {
    return find_first(table, count, width, key.data(), key.size(), keyOffset, keyLength);
}
long find_linear(const void* table, size_t count, size_t width, const std::string& key, size_t keyOffset,
                 size_t keyLength);
template <class Row>
long find_first(const std::vector<Row>& t, const std::string& key, size_t off, size_t len) {
    return find_first(t.data(), t.size(), sizeof(Row), key, off, len);
}
template <class Row>
long find_linear(const std::vector<Row>& t, const std::string& key, size_t off, size_t len) {
    return find_linear(t.data(), t.size(), sizeof(Row), key, off, len);
}

std::string pad_ssc(const std::string& code);
bool is_residue_ssc(const std::string& code);
std::string spaced_sector(const std::string& key);
std::string area_of_district(const std::string& district);

// Postcode-area map of a mailsort or walk sort set: SSC -> two-character area,
// "?" when the SSC covers more than one area.
using PcAreaMap = std::map<std::string, std::string>;
void set_pcarea(PcAreaMap& map, const std::string& code, const std::string& area);
int lookup_pcarea(const PcAreaMap& map, const std::string& code, std::string& out);

// Dates of eight digits, YYYYMMDD.
struct Date {
    int year = 0, month = 0, day = 0;
};
bool parse_date(const std::string& text, Date& date);
bool is_valid_date(const Date& date);
// Whole days from b to a, counted as calendar days (no daylight saving).
// status is 0, or -1 when a and -2 when b is not a valid date from 1970 on.
struct DaysResult {
    int status = 0;
    long days = 0;
};
DaysResult days_between(const std::string& a, const std::string& b);
std::string today_text();

// The lookup that sets a sub-database's collection date to `text`: 0, or -1
// with the error of `who` (the function named in the text) when `text` is
// not a date.
int set_collection_date(const std::string& text, std::string& date, std::string& error, const char* who);

// Empties a dated sub-database; the collection date set by the caller stays.
template <class DB>
void empty_keeping_date(DB& db) {
    std::string date = db.collectionDate;
    db = DB();
    db.collectionDate = date;
}

// Reads a decimal index: digits only, non-empty. False otherwise.
bool parse_index(const char* text, long& index);
// atoi-style: text that is not a number reads as 0.
long read_int(const char* text);

// ---------------------------------------------------------------- mailsort

struct MSDB {
    struct Sector {
        char key[6];
        char ssc[6];
        char zone[2];
    };
    struct Label {
        char ssc[6];
        char label[76];
    };
    struct Residue {
        char residue[4];
        char label[51];
        char geogseq[33];
    };
    struct Town {
        char town[11];
        char residue[4];
    };
    struct Area {
        char id[2];
        char title[51];
    };
    struct AreaResidue {
        char id[2];
        char residue[4];
    };
    struct Mapping {
        char ssc[4];
        char mapped3[4];
        char mapped5[6];
    };

    explicit MSDB(bool dsa) : dsa(dsa) {}
    std::string version, error;
    bool loaded = false;
    bool zonalRequired = false;
    bool zonal = false;
    bool dsa;
    int fieldCount[8] = {};
    std::string zones;  // at most 11
    std::vector<Sector> sectors;
    std::vector<Label> labels, mechLabels;
    std::vector<Residue> residues, mechResidues;
    std::vector<Town> towns;
    std::vector<Area> areas;
    std::vector<AreaResidue> areaResidues;
    std::vector<Mapping> mappings;
    std::vector<std::string> ssc1400, ssc120, sscz1400, sscz120;
    PcAreaMap pcarea;
    std::string geog;  // at most 26
    std::set<std::string> set1400, set120, setz1400, setz120;  // only while loading
};
int MSDB_Load(MSDB& db, const std::string& dir, int zonalRequired);
void MSDB_Empty(MSDB& db);
int MSDB_Lookup(MSDB& db, int code, const char* arg1, const char* arg2, std::string& out);
// Lookup 4 (the selection code of a sector, arg1 its key), written into out
// (room for 6 bytes): MSDB_Lookup's status and text, without making a string.
int MSDB_SectorSelection(MSDB& db, const char* arg1, char* out);

// ---------------------------------------------------------------- walk sort

struct WSDB {
    struct Postcode {
        char pc[7];
        char ssc[9];
        char walk[61];
        char zone[2];
    };
    struct WalkName {
        char code[9];
        char name[31];
        char office[51];
    };
    struct ZonalWalk {
        char code[10];
    };
    struct Walk {
        char code[9];
    };

    explicit WSDB(bool dsa) : dsa(dsa) {}
    std::string version, error;
    bool loaded = false;
    bool zonalRequired = false;
    bool zonal = false;
    bool dsa;
    bool walksAvailable = false;
    int fieldCount[3] = {};
    std::string zones;
    std::vector<Postcode> postcodes;
    std::vector<WalkName> walkNames;
    std::vector<ZonalWalk> zonalWalks;
    std::vector<Walk> walks;
    PcAreaMap pcarea;
    std::string lastWalk;
};
int WSDB_Load(WSDB& db, const std::string& dir, int zonalRequired);
void WSDB_Empty(WSDB& db);
int WSDB_Lookup(WSDB& db, int code, const char* arg1, const char* arg2, std::string& out);

// ---------------------------------------------------------------- final label

struct FLDB {
    struct Row {
        char key[32];  // ssc 5, mail options 10, format 15, delivery speed 1
        char owning[21];
        char processing[26];
        char description[15];
        char alpha[2];
        char mcsc[3];
    };
    std::string version, error;
    bool loaded = false;
    std::vector<Row> main, second;
    int fieldCount[2] = {};
};
int FLDB_Load(FLDB& db, const std::string& dir);
void FLDB_Empty(FLDB& db);
int FLDB_Lookup(FLDB& db, int code, const char* arg1, const char* arg2, std::string& out);

// ---------------------------------------------------- downstream-access final label

struct DSAFLDB {
    struct Record {
        char ssc[6];
        char startdate[17];
        char destofficeid[4];
        char destoffice[31];
        char selname[31];
        char seldesc[31];
        char version[7];
    };
    struct Office {
        char destofficeid[4];
        char startdate[17];
        char name[31];
        char postcode[9];
        char version[7];
    };
    std::string version, dataVersion, error;
    bool loaded = false;
    int fieldCount[3] = {};
    std::vector<Record> records1, records2;
    std::vector<Office> offices;
    std::string collectionDate;
    bool dated = false;
    int layout = -1;  // dated flag of the first field-name line read, -1 before
    std::set<std::string> versions;
};
int DSAFLDB_Load(DSAFLDB& db, const std::string& dir);
void DSAFLDB_Empty(DSAFLDB& db);
int DSAFLDB_Lookup(DSAFLDB& db, int code, const char* arg1, const char* arg2, std::string& out);

// ---------------------------------------------------------------- operator depot

struct ZEPDB {
    struct Depot {
        char residue[4];
        char code[4];
        char name[33];
    };
    struct DatedDepot {
        char residue[4];
        char end[9];
        char start[9];
        char code[5];
        char name[33];
    };
    struct Geog {
        char name[15];
        char cells[33];
    };
    std::string version, error;
    bool loaded = false;
    std::vector<Depot> depots;
    std::vector<DatedDepot> dated;
    std::vector<Geog> geog;
    std::string collectionDate;
};
int ZEPDB_Load(ZEPDB& db, const std::string& dir);
void ZEPDB_Empty(ZEPDB& db);
int ZEPDB_Lookup(ZEPDB& db, int code, const char* arg1, const char* arg2, std::string& out);

// ---------------------------------------------------------------- DHL carrier

struct DHLDB {
    struct Postcode {
        char district[5];
        char branch[7];
        char terminal[7];
    };
    struct Name {
        char id[7];
        char name[22];
    };
    std::string version, description, error;
    bool loaded = false;
    std::string dataDir;
    std::string postcodePath, namePath;
    std::vector<Postcode> postcodes;
    std::vector<Name> names;
    std::string collectionDate;
    std::string loadedDate;
};
int DHLDB_Load(DHLDB& db, const std::string& dir);
void DHLDB_Empty(DHLDB& db);
int DHLDB_Lookup(DHLDB& db, int code, const char* arg1, std::string& out);

}  // namespace rvdb

struct RVDB_Handle {
    uint32_t loaded = 0;
    std::unique_ptr<rvdb::MSDB> msdb;
    std::unique_ptr<rvdb::WSDB> wsdb;
    std::unique_ptr<rvdb::FLDB> fldb;
    std::unique_ptr<rvdb::MSDB> dsamsdb;
    std::unique_ptr<rvdb::WSDB> dsawsdb;
    std::unique_ptr<rvdb::DSAFLDB> dsafldb;
    std::unique_ptr<rvdb::ZEPDB> zepdb;
    std::unique_ptr<rvdb::DHLDB> dhldb;
    char error[1024] = {};
};

namespace rvdb {
// The carrier's branch and terminal of a selection code, through the
// downstream-access final label data. Not exported.
int RVDB_GetDHLInfoFromSSC(RVDB_Handle* handle, const char* ssc, int useSecondFile, std::string& branchId,
                           std::string& branchName, std::string& terminalId, std::string& terminalName);
int RVDB_CheckDHLDB(RVDB_Handle* handle);
}  // namespace rvdb

#endif
