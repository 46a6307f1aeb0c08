// The sort-data lookup library, loaded at run time: every call into it goes
// through here. The library file is looked for in the program's own
// directory first, then by bare name on the system's library path, at the
// first call; each function is bound at its own first call, so a missing
// library or function fails that call with the system's text.
#ifndef BAGLABEL_RVDBDEF_H
#define BAGLABEL_RVDBDEF_H

#include <string>

#include "sortdata/rvdb32.h"

// Database types and function codes the labels use.
enum {
    kDbDsaFinalLabel = 32,  // twkdsafl.dat, twkdsaflc.dat, twkdsadestn.dat
    kDbDepot = 256,         // sscdepot.dat, sscdepotex.dat, geog.dat
    kFnFlSetCollectionDate = 200,
    kFnFlDestinationOffice = 2,
    kFnFlSelectionName = 3,
    kFnFlSelectionDescription = 4,
    kFnFlcDestinationOffice = 6,
    kFnFlcSelectionName = 7,
    kFnFlcSelectionDescription = 8,
    kFnFlDataVersion = 300,
    kFnDepotSetCollectionDate = 12,
    kFnDepotCode = 11
};

extern const char* const kRvdbLibraryName;  // "libRVDB32.so"

class RvdbLibrary {
public:
    // dir: where to look first ("" for the program's own directory).
    explicit RvdbLibrary(std::string dir = std::string());
    ~RvdbLibrary();
    RvdbLibrary(const RvdbLibrary&) = delete;
    RvdbLibrary& operator=(const RvdbLibrary&) = delete;

    // Each raises BagLabelError(LibraryError) with the system's text when
    // the library or the function cannot be had.
    RVDB_Handle* allocate();
    int load(RVDB_Handle* h, unsigned types, const std::string& dataDir, int zonalRequired);
    std::string error(RVDB_Handle* h);
    // Result 0 found (answer set), anything else not found or failed.
    int lookup(RVDB_Handle* h, int dbType, int function, const std::string& arg1, std::string& answer);
    std::string version();
    void release(RVDB_Handle*& h);

    // The file the library was loaded from (empty until the first call).
    const std::string& loadedFrom() const { return loadedFrom_; }

private:
    void* symbol(const char* name);
    template <typename F>
    F fn(int index);

    std::string dir_;
    std::string loadedFrom_;
    void* lib_ = nullptr;
    void* fn_[6] = {};
};

// The text up to its first NUL.
std::string SortData_CutAtNul(const char* buf, size_t size);
// A key: trailing spaces removed.
std::string SortData_MakeKey(const std::string& text);

// The directory of the running program.
std::string programDirectory();

#endif
