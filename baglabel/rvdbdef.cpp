#include "baglabel/rvdbdef.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "util/programpath.h"

#include "baglabel/errors.h"

const char* const kRvdbLibraryName = "libRVDB32.so";

namespace {

// Buffers the library fills; its answers stay well inside them.
constexpr size_t kAnswerSize = 512;
constexpr size_t kErrorSize = 1024;
constexpr size_t kVersionSize = 128;

enum Fn { FnAllocate, FnLoad, FnError, FnLookup, FnVersion, FnRelease };
const char* const kFnNames[] = {"RVDB_Allocate",     "RVDB_Load",   "RVDB_Error",
                                "RVDB_Lookup",       "RVDB_PSGetVersion", "RVDB_Release"};

[[noreturn]] void fail(const std::string& text)
{
    throw BagLabelError(BagLabelError::LibraryError, text);
}

}  // namespace

std::string programDirectory()
{
    std::string folder = ProgramFolder();
    return folder.empty() ? std::string(".") : folder;
}

RvdbLibrary::RvdbLibrary(std::string dir) : dir_(std::move(dir)) {}

RvdbLibrary::~RvdbLibrary()
{
    // The handle lives until the process ends, and so does the code that
    // owns its memory: the library is never closed.
}

void* RvdbLibrary::symbol(const char* name)
{
    if (!lib_) {
        std::string dir = dir_.empty() ? programDirectory() : dir_;
        std::string first = dir + "/" + kRvdbLibraryName;
        lib_ = dlopen(first.c_str(), RTLD_NOW | RTLD_LOCAL);
        std::string firstError;
        if (lib_) {
            loadedFrom_ = first;
        } else {
            const char* e = dlerror();
            firstError = e ? e : "";
            lib_ = dlopen(kRvdbLibraryName, RTLD_NOW | RTLD_LOCAL);
            if (!lib_) {
                const char* e2 = dlerror();
                fail(e2 ? e2 : firstError);
            }
            loadedFrom_ = kRvdbLibraryName;
        }
    }
    dlerror();
    void* p = dlsym(lib_, name);
    if (!p) {
        const char* e = dlerror();
        fail(e ? e : std::string("undefined symbol: ") + name);
    }
    return p;
}

template <typename F>
F RvdbLibrary::fn(int index)
{
    if (!fn_[index]) fn_[index] = symbol(kFnNames[index]);
    return reinterpret_cast<F>(fn_[index]);
}

RVDB_Handle* RvdbLibrary::allocate()
{
    return fn<decltype(&RVDB_Allocate)>(FnAllocate)();
}

int RvdbLibrary::load(RVDB_Handle* h, unsigned types, const std::string& dataDir, int zonalRequired)
{
    return fn<decltype(&RVDB_Load)>(FnLoad)(h, types, dataDir.c_str(), zonalRequired);
}

std::string RvdbLibrary::error(RVDB_Handle* h)
{
    char buf[kErrorSize] = {};
    fn<decltype(&RVDB_Error)>(FnError)(h, buf);
    return SortData_CutAtNul(buf, sizeof buf);
}

int RvdbLibrary::lookup(RVDB_Handle* h, int dbType, int function, const std::string& arg1, std::string& answer)
{
    char buf[kAnswerSize] = {};
    int r = fn<decltype(&RVDB_Lookup)>(FnLookup)(h, dbType, function, arg1.c_str(), "", buf);
    answer = SortData_CutAtNul(buf, sizeof buf);
    return r;
}

std::string RvdbLibrary::version()
{
    char buf[kVersionSize] = {};
    fn<decltype(&RVDB_PSGetVersion)>(FnVersion)(buf);
    return SortData_CutAtNul(buf, sizeof buf);
}

void RvdbLibrary::release(RVDB_Handle*& h)
{
    if (h) fn<decltype(&RVDB_Release)>(FnRelease)(&h);
    h = nullptr;
}

std::string SortData_CutAtNul(const char* buf, size_t size)
{
    return std::string(buf, strnlen(buf, size));
}

std::string SortData_MakeKey(const std::string& text)
{
    size_t e = text.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : text.substr(0, e + 1);
}
