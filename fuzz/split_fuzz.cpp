// One libFuzzer input is one input file of the split program: the first
// byte picks the step (its value modulo 4: submission file, bag file,
// production file, output database), the rest is the file. The step runs
// as the program runs it; a damaged file must end with an error text and
// leave no outputs, a file that splits must leave both. A crash, a hang or
// a runaway allocation is a fault.
#include "split/zepsplit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string g_folder;
std::string g_inputs;  // holds the input and the outputs only

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_folder = fuzz::makeScratch("splitfuzz");
    // Work files of the table reader go beside the input's folder.
    setenv("TMPDIR", g_folder.c_str(), 1);
    g_inputs = g_folder + "/in";
    fs::create_directory(g_inputs);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const SplitKind kinds[] = {SplitKind::Zep, SplitKind::Bag, SplitKind::Production, SplitKind::Database};
    static const char *const names[] = {"job.zep", "Bjob.bag", "job.prd", "job.csv"};
    int step = data[0] % 4;
    const std::string path = g_inputs + "/" + names[step];
    fuzz::writeFile(path, data + 1, size - 1);

    ZEPSplit split;
    int result;
    switch (step) {
    case 0: result = split.SplitZepFile(path.c_str()); break;
    case 1: result = split.SplitBagFile(path.c_str()); break;
    case 2: result = split.SplitProductionFile(path.c_str()); break;
    default: result = split.SplitOutputDatabase(path.c_str(), data[0] & 4, ','); break;
    }
    SplitOutputNames out = SplitOutputPaths(kinds[step], path);
    bool direct = fs::exists(out.direct), residue = fs::exists(out.residue);
    if (result == ZEPSplit::RESULT_DONE ? !(direct && residue) : (direct || residue || split.GetErrorText().empty())) {
        fprintf(stderr, "split_fuzz: result %d, outputs %d %d, error '%s'\n", result, direct, residue,
                split.GetErrorText().c_str());
        abort();
    }
    // Nothing else may be left beside the input (temporary parts).
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(g_inputs))
        (void)e, ++files;
    if (files != 1 + direct + residue) {
        fprintf(stderr, "split_fuzz: %zu files left in the folder\n", files);
        abort();
    }
    unlink(out.direct.c_str());
    unlink(out.residue.c_str());
    unlink(path.c_str());
    return 0;
}
