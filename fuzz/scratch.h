// What every fuzz target needs of the file system: a private scratch folder
// under $TMPDIR that goes with the fuzzer (at its normal end and when it
// dies of a finding), and files written whole into it.
#ifndef FUZZ_SCRATCH_H
#define FUZZ_SCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sanitizer/common_interface_defs.h>

namespace fuzz {

inline std::string& scratchFolder()
{
    static std::string folder;
    return folder;
}

inline void removeScratch()
{
    if (scratchFolder().empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(scratchFolder(), ec);
}

// Makes the folder, named from `prefix`; aborts when it cannot.
inline const std::string& makeScratch(const char* prefix)
{
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    scratchFolder() = tmpl;
    std::atexit(removeScratch);
    __sanitizer_set_death_callback(removeScratch);
    return scratchFolder();
}

inline void writeFile(const std::string& path, const void* data, size_t size)
{
    FILE* out = fopen(path.c_str(), "wb");
    if (!out)
        abort();
    if (size)
        fwrite(data, 1, size, out);
    fclose(out);
}

} // namespace fuzz

#endif
