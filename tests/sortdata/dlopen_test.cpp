// The library loaded by name at run time, as the bag-label program does, and
// its exported symbols resolved by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/sortdata/fixture.h"

namespace {

// No header of the library is included here, so the handle is an incomplete type that can only be
// passed by pointer. The function types that follow must match the exported signatures by hand: a
// cast from dlsym is checked by neither compiler nor linker.
struct Handle;
using AllocateFn = Handle* (*)();
using ReleaseFn = void (*)(Handle**);
using LoadFn = int (*)(Handle*, unsigned, const char*, int);
using UnloadFn = void (*)(Handle*);
using LookupFn = int (*)(Handle*, int, int, const char*, const char*, char*);
using TextFn = char* (*)(Handle*, char*);
using VersionFn = char* (*)(char*);
using TypeVersionFn = char* (*)(int, char*);
using DBVersionFn = char* (*)(Handle*, int, char*);

TEST(Dlopen, LoadsByNameAndAnswersTheBagLabelLookups) {
    // RTLD_NOW resolves the library's symbols here, so an unmet dependency fails this call and not
    // a later one. RTLD_LOCAL keeps its names out of the global scope, leaving dlsym on lib as the
    // way to them.
    void* lib = dlopen("libRVDB32.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {"RVDB_Allocate",     "RVDB_Release",           "RVDB_Load",
                           "RVDB_Unload",       "RVDB_Lookup",            "RVDB_Error",
                           "RVDB_PSGetVersion", "RVDB_GetVersion",        "RVDB_GetDBVersionString",
                           "RVDB_GetDBVersion", "RVDB_GetDBBuildVersion", "RVDB_GetDBBuildDate"};
    // EXPECT rather than ASSERT, so one run lists every missing name.
    for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
    // Internals stay hidden.
    EXPECT_EQ(dlsym(lib, "MSDB_Lookup"), nullptr);

    auto allocate = reinterpret_cast<AllocateFn>(dlsym(lib, "RVDB_Allocate"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(lib, "RVDB_Release"));
    auto load = reinterpret_cast<LoadFn>(dlsym(lib, "RVDB_Load"));
    auto unload = reinterpret_cast<UnloadFn>(dlsym(lib, "RVDB_Unload"));
    auto lookup = reinterpret_cast<LookupFn>(dlsym(lib, "RVDB_Lookup"));
    auto error = reinterpret_cast<TextFn>(dlsym(lib, "RVDB_Error"));
    auto psVersion = reinterpret_cast<VersionFn>(dlsym(lib, "RVDB_PSGetVersion"));
    auto dbVersion = reinterpret_cast<DBVersionFn>(dlsym(lib, "RVDB_GetDBVersion"));
    // A null pointer here must end the test, since the calls below go through these pointers.
    ASSERT_TRUE(allocate && release && load && unload && lookup && error && psVersion && dbVersion);

    char out[128], err[1024];
    EXPECT_STREQ(psVersion(out), "2.7.0");
    fixture::TempDir dir;
    fixture::write_standard(dir, true);
    Handle* h = allocate();
    ASSERT_NE(h, nullptr);
    // 288 is 32 + 256, so one call loads both sets, here from CR LF files.
    ASSERT_EQ(load(h, 288, dir.path().c_str(), 0), 1) << error(h, err);
    // This date lies between the fixture's start dates 20190101 and 20190601, so the next lookups
    // answer from version B2 and OFFICE A.
    EXPECT_EQ(lookup(h, 32, 200, "20190415", "", out), 0);
    EXPECT_EQ(lookup(h, 32, 300, "12345", "", out), 0);
    EXPECT_STREQ(out, "B2");
    EXPECT_EQ(lookup(h, 32, 2, "12345", "", out), 0);
    EXPECT_STREQ(out, "OFFICE A");
    // Type 256 keeps its own date; 20190415 falls in the period of ABCD, not of WXYZ.
    EXPECT_EQ(lookup(h, 256, 12, "20190415", "", out), 0);
    EXPECT_EQ(lookup(h, 256, 11, "123", "", out), 0);
    EXPECT_STREQ(out, "ABCD");
    EXPECT_EQ(lookup(h, 32, 200, "2019-04-15", "", out), -1);
    EXPECT_STREQ(error(h, err), "DSAFLDB_SetCollectionDate - the format of the collection date is not valid.");
    EXPECT_STREQ(dbVersion(h, 256, out), "ZEP-DATA");
    unload(h);
    EXPECT_EQ(lookup(h, 32, 2, "12345", "", out), 1);
    // Release must come before dlclose, because its code lives in the library.
    release(&h);
    EXPECT_EQ(h, nullptr);
    dlclose(lib);
}

}  // namespace
