// The exported interface: one handle over every sub-database.
#include <new>

#include "sortdata/rvdb_internal.h"

using namespace rvdb;

namespace {

const char kVersion[] = "2.7.0";
constexpr size_t kErrorMax = sizeof(RVDB_Handle::error) - 1;

void copy_out(char* out, const std::string& text, size_t max) {
    if (!out) return;
    size_t n = text.size() < max ? text.size() : max;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

void set_error(RVDB_Handle* h, const std::string& text) { copy_out(h->error, text, kErrorMax); }

// True when every sub-database in `needed` is loaded; otherwise the first
// that is not is named in the error of `who`.
struct Needed {
    uint32_t bit;
    const char* name;
};
bool all_loaded(RVDB_Handle* h, const char* who, std::initializer_list<Needed> needed) {
    for (const Needed& n : needed)
        if (!(h->loaded & n.bit)) {
            set_error(h, fmt("%s - %s database is not loaded.", who, n.name));
            return false;
        }
    return true;
}

// The version record of a sub-database, "" for a type that has none.
bool version_record(RVDB_Handle* h, int dbtype, std::string& record) {
    switch (dbtype) {
    case RVDB_MSDB: record = h->msdb->version; return true;
    case RVDB_WSDB: record = h->wsdb->version; return true;
    case RVDB_DSAMSDB: record = h->dsamsdb->version; return true;
    case RVDB_DSAWSDB: record = h->dsawsdb->version; return true;
    case RVDB_FLDB: record = h->fldb->version; return true;
    case RVDB_DSAFLDB: record = h->dsafldb->version; return true;
    case RVDB_ZEPDB: record = h->zepdb->version; return true;
    default: return false;
    }
}

// Field n (1-based) of a version record; missing separators read as empty.
std::string record_field(const std::string& record, int n) {
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
        size_t semi = record.find(';', start);
        if (semi == std::string::npos) return std::string();
        start = semi + 1;
    }
    size_t end = record.find(';', start);
    return record.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void empty_all(RVDB_Handle* h) {
    MSDB_Empty(*h->msdb);
    WSDB_Empty(*h->wsdb);
    FLDB_Empty(*h->fldb);
    MSDB_Empty(*h->dsamsdb);
    WSDB_Empty(*h->dsawsdb);
    DSAFLDB_Empty(*h->dsafldb);
    ZEPDB_Empty(*h->zepdb);
    DHLDB_Empty(*h->dhldb);
}

enum class VersionPart { Record, Data, Build, Date };

char* db_version(RVDB_Handle* h, int dbtype, char* out, VersionPart part) {
    if (out) out[0] = 0;
    if (!h) return out;
    h->error[0] = 0;
    std::string value;
    if (dbtype == RVDB_DHLDB) {
        if (part == VersionPart::Record) value = h->dhldb->description;
        if (part == VersionPart::Data) value = h->dhldb->version;
    } else {
        std::string record;
        if (!version_record(h, dbtype, record)) return out;
        switch (part) {
        case VersionPart::Record: value = record; break;
        case VersionPart::Data:
            value = dbtype == RVDB_DSAFLDB && !h->dsafldb->dataVersion.empty() ? h->dsafldb->dataVersion
                                                                               : record_field(record, 2);
            break;
        case VersionPart::Build: value = record_field(record, 3); break;
        case VersionPart::Date: value = record_field(record, 4); break;
        }
    }
    copy_out(out, value, kTextMax);
    return out;
}

}  // namespace

extern "C" {

RVDB_Handle* RVDB_Allocate(void) {
    try {
        std::unique_ptr<RVDB_Handle> h(new RVDB_Handle());
        h->msdb.reset(new MSDB(false));
        h->wsdb.reset(new WSDB(false));
        h->fldb.reset(new FLDB());
        h->dsamsdb.reset(new MSDB(true));
        h->dsawsdb.reset(new WSDB(true));
        h->dsafldb.reset(new DSAFLDB());
        h->zepdb.reset(new ZEPDB());
        h->dhldb.reset(new DHLDB());
        h->dhldb->collectionDate = today_text();
        return h.release();
    } catch (...) {
        return nullptr;
    }
}

void RVDB_Release(RVDB_Handle** handle) {
    if (!handle || !*handle) return;
    RVDB_Unload(*handle);
    delete *handle;
    *handle = nullptr;
}

int RVDB_Load(RVDB_Handle* h, unsigned int flags, const char* dataDir, int zonalRequired) {
    if (!h) return 0;
    h->error[0] = 0;
    std::string dir = dataDir ? dataDir : "";
    static const unsigned order[] = {RVDB_MSDB, RVDB_WSDB, RVDB_FLDB, RVDB_DSAMSDB,
                                     RVDB_DSAWSDB, RVDB_DSAFLDB, RVDB_ZEPDB};
    try {
        for (unsigned bit : order) {
            if (!(flags & bit) || (h->loaded & bit)) continue;
            int ok = 0;
            std::string error;
            switch (bit) {
            case RVDB_MSDB: ok = MSDB_Load(*h->msdb, dir, zonalRequired); error = h->msdb->error; break;
            case RVDB_WSDB: ok = WSDB_Load(*h->wsdb, dir, zonalRequired); error = h->wsdb->error; break;
            case RVDB_FLDB: ok = FLDB_Load(*h->fldb, dir); error = h->fldb->error; break;
            case RVDB_DSAMSDB: ok = MSDB_Load(*h->dsamsdb, dir, zonalRequired); error = h->dsamsdb->error; break;
            case RVDB_DSAWSDB: ok = WSDB_Load(*h->dsawsdb, dir, zonalRequired); error = h->dsawsdb->error; break;
            case RVDB_DSAFLDB: ok = DSAFLDB_Load(*h->dsafldb, dir); error = h->dsafldb->error; break;
            default: ok = ZEPDB_Load(*h->zepdb, dir); error = h->zepdb->error; break;
            }
            if (!ok) {
                set_error(h, error);
                return 0;
            }
        }
    } catch (...) {
        set_error(h, "RVDB_Load - Error allocating memory");
        return 0;
    }
    h->loaded |= flags;
    return 1;
}

void RVDB_Unload(RVDB_Handle* h) {
    if (!h) return;
    h->error[0] = 0;
    // Every sub-database is emptied, also one left loaded by a load that failed
    // further on, so that a later load never serves data of an earlier one.
    empty_all(h);
    h->loaded = 0;
}

int RVDB_Lookup(RVDB_Handle* h, int dbtype, int code, const char* arg1, const char* arg2, char* out) {
    if (out) out[0] = 0;
    if (!h) return -1;
    h->error[0] = 0;
    // A sector's selection is looked up for every record a plug-in sorts:
    // it is written straight into out.
    if (out && code == 4 && (dbtype == RVDB_MSDB || dbtype == RVDB_DSAMSDB))
        return MSDB_SectorSelection(dbtype == RVDB_MSDB ? *h->msdb : *h->dsamsdb, arg1, out);
    // Looked up for every record a plug-in writes: the sub-database's error
    // text is copied only when the look-up failed.
    std::string result;
    const std::string* error = nullptr;
    int status;
    try {
        switch (dbtype) {
        case RVDB_MSDB:
        case RVDB_DSAMSDB: {
            MSDB& db = dbtype == RVDB_MSDB ? *h->msdb : *h->dsamsdb;
            status = MSDB_Lookup(db, code, arg1, arg2, result);
            error = &db.error;
            break;
        }
        case RVDB_WSDB:
        case RVDB_DSAWSDB: {
            WSDB& db = dbtype == RVDB_WSDB ? *h->wsdb : *h->dsawsdb;
            status = WSDB_Lookup(db, code, arg1, arg2, result);
            error = &db.error;
            break;
        }
        case RVDB_FLDB: status = FLDB_Lookup(*h->fldb, code, arg1, arg2, result); error = &h->fldb->error; break;
        case RVDB_DSAFLDB:
            status = DSAFLDB_Lookup(*h->dsafldb, code, arg1, arg2, result);
            error = &h->dsafldb->error;
            break;
        case RVDB_ZEPDB: status = ZEPDB_Lookup(*h->zepdb, code, arg1, arg2, result); error = &h->zepdb->error; break;
        case RVDB_DHLDB: status = DHLDB_Lookup(*h->dhldb, code, arg1, result); error = &h->dhldb->error; break;
        case RVDB_NONE64: return 1;
        default: set_error(h, fmt("RVDB_Lookup - 'dbtype' not found '%d'\n", dbtype)); return -1;
        }
        if (status < 0) set_error(h, *error);
    } catch (...) {
        set_error(h, "RVDB_Lookup - Error allocating memory");
        return -1;
    }
    copy_out(out, result, kResultMax);
    return status;
}

char* RVDB_Error(RVDB_Handle* h, char* out) {
    if (!out) return out;
    out[0] = 0;
    if (h) copy_out(out, h->error, kErrorMax);
    return out;
}

char* RVDB_PSGetVersion(char* out) {
    copy_out(out, kVersion, sizeof kVersion);
    return out;
}

char* RVDB_GetVersion(int dbtype, char* out) {
    if (!out) return out;
    out[0] = 0;
    switch (dbtype) {
    case RVDB_MSDB:
    case RVDB_WSDB:
    case RVDB_DSAMSDB:
    case RVDB_DSAWSDB:
    case RVDB_FLDB:
    case RVDB_DSAFLDB:
    case RVDB_ZEPDB:
    case RVDB_DHLDB: copy_out(out, kVersion, sizeof kVersion); break;
    default: break;
    }
    return out;
}

char* RVDB_GetDBVersionString(RVDB_Handle* h, int dbtype, char* out) {
    return db_version(h, dbtype, out, VersionPart::Record);
}
char* RVDB_GetDBVersion(RVDB_Handle* h, int dbtype, char* out) {
    return db_version(h, dbtype, out, VersionPart::Data);
}
char* RVDB_GetDBBuildVersion(RVDB_Handle* h, int dbtype, char* out) {
    return db_version(h, dbtype, out, VersionPart::Build);
}
char* RVDB_GetDBBuildDate(RVDB_Handle* h, int dbtype, char* out) {
    return db_version(h, dbtype, out, VersionPart::Date);
}

}  // extern "C"

namespace rvdb {

int RVDB_GetDHLInfoFromSSC(RVDB_Handle* h, const char* ssc, int useSecondFile, std::string& branchId,
                           std::string& branchName, std::string& terminalId, std::string& terminalName) {
    branchId.clear();
    branchName.clear();
    terminalId.clear();
    terminalName.clear();
    h->error[0] = 0;
    if (!all_loaded(h, "RVDB_GetDHLInfoFromSSC", {{RVDB_DSAFLDB, "DSA final label"}, {RVDB_DHLDB, "DHL"}})) return -1;
    DSAFLDB& fl = *h->dsafldb;
    DHLDB& dhl = *h->dhldb;
    std::string office, postcode;
    // A sub-database error is passed on with its own text; not found names the step.
    auto step = [&](int status, const std::string& subError, const std::string& notFound) {
        if (status < 0) set_error(h, subError);
        if (status > 0) set_error(h, notFound);
        return status;
    };
    std::string s = ssc ? ssc : "";
    int st = DSAFLDB_Lookup(fl, useSecondFile ? 5 : 1, ssc, nullptr, office);
    if (st) return step(st, fl.error, fmt("RVDB_GetDHLInfoFromSSC - ssc (%s) did not match to an imc", s.c_str()));
    st = DSAFLDB_Lookup(fl, 101, office.c_str(), nullptr, postcode);
    if (st)
        return step(st, fl.error,
                    fmt("RVDB_GetDHLInfoFromSSC - imc (%s) did not match to a postcode", office.c_str()));
    std::string district = postcode.size() > 3 ? postcode.substr(0, postcode.size() - 3) : std::string();
    district.resize(4, ' ');
    district = district.substr(0, 4);
    st = DHLDB_Lookup(dhl, 1, district.c_str(), branchId);
    if (st)
        return step(st, dhl.error,
                    fmt("RVDB_GetDHLInfoFromSSC - postcode (%s) did not match to a branch", district.c_str()));
    st = DHLDB_Lookup(dhl, 2, district.c_str(), terminalId);
    if (st)
        return step(st, dhl.error,
                    fmt("RVDB_GetDHLInfoFromSSC - postcode (%s) did not match to a terminal", district.c_str()));
    st = DHLDB_Lookup(dhl, 3, branchId.c_str(), branchName);
    if (st)
        return step(st, dhl.error,
                    fmt("RVDB_GetDHLInfoFromSSC - branchid (%s) did not match to a name", branchId.c_str()));
    st = DHLDB_Lookup(dhl, 3, terminalId.c_str(), terminalName);
    if (st)
        return step(st, dhl.error,
                    fmt("RVDB_GetDHLInfoFromSSC - terminalid (%s) did not match to a name", terminalId.c_str()));
    return 0;
}

int RVDB_CheckDHLDB(RVDB_Handle* h) {
    h->error[0] = 0;
    if (!all_loaded(h, "RVDB_CheckDHLDB", {{RVDB_DSAFLDB, "DSA final label"}, {RVDB_DHLDB, "DHL"}, {RVDB_DSAMSDB, "DSAMSDB"}}))
        return -1;
    const MSDB& ms = *h->dsamsdb;
    struct Pass {
        const std::vector<std::string>* list;
        int second;
    };
    const Pass passes[] = {{&ms.ssc120, 0}, {&ms.ssc120, 1}, {&ms.ssc1400, 0}};
    for (const Pass& p : passes) {
        for (const std::string& ssc : *p.list) {
            std::string bid, bname, tid, tname;
            int st = RVDB_GetDHLInfoFromSSC(h, ssc.c_str(), p.second, bid, bname, tid, tname);
            if (st) return st;
            const char* missing = bid.empty()     ? "ERROR: SSC (%s) has no branch_id\n"
                                  : bname.empty() ? "ERROR: SSC (%s) has no branch_name\n"
                                  : tid.empty()   ? "ERROR: SSC (%s) has no terminal_id\n"
                                  : tname.empty() ? "ERROR: SSC (%s) has no terminal_name\n"
                                                  : nullptr;
            if (missing) {
                set_error(h, fmt(missing, ssc.c_str()));
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace rvdb
