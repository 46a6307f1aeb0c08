// The database types of the data access library, listed for input and for
// output, and the one-time initialisation of the library.
#ifndef CORE_DBINFO_H
#define CORE_DBINFO_H

#include "core/kplist.h"
#include "core/kpstring.h"

class DAT;

// One database type: the name shown to users, the library's code and the
// file pattern of its files.
class DBInfo {
public:
    DBInfo() {}
    DBInfo(const char* name, const char* code, const char* pattern)
        : name_(name), code_(code), pattern_(pattern)
    {
    }

    const KPString& GetName() const { return name_; }
    const KPString& GetCode() const { return code_; }
    const KPString& GetPattern() const { return pattern_; }

private:
    KPString name_;
    KPString code_;
    KPString pattern_;
};

// The registry of database types. Made on first use, which initialises the
// data access library; destroyed at program exit, which terminates it.
class DATINIT {
public:
    DATINIT() {}
    ~DATINIT();

    // Initialises the library and builds both lists; throws TWKEx when the
    // library cannot be initialised or offers no types.
    void Load();

    const KPList<DBInfo>& GetInputList() const { return input_; }
    const KPList<DBInfo>& GetOutputList() const { return output_; }
    // The type whose name equals the given one exactly; null when none.
    const DBInfo* FindByName(const char* name) const;

private:
    DATINIT(const DATINIT&) = delete;
    DATINIT& operator=(const DATINIT&) = delete;

    KPList<DBInfo> input_;
    KPList<DBInfo> output_;
};

// The process-wide registry, built on the first call; a failed build
// leaves none, so the next call tries again.
DATINIT& GetDBTypeRegistry();

// A copy of the output list when asked, else of the input list.
KPList<DBInfo> GetDBTypeList(bool output);

// Whether the data access library writes tables of the type: every type but
// Access databases, those the output list leaves out (worksheets, Paradox
// tables) included, for a setup that names one.
bool IsWrittenType(const char* name);

// The output list for a table opened for writing, else the input list.
KPList<DBInfo> GetDBTypeListFor(DAT* table);

#endif
