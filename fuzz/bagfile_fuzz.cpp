// One libFuzzer input is a bag file or a customer table of the bag-label
// program: an even first byte makes the rest the bag file, read with the
// example customers; an odd one makes it the customer table, read and then
// used for the example bag file. The labels are made as the program makes
// them, through the sort-data library loaded from the example data, and
// every label is then fetched. A damaged file must end in a message; a
// crash, a hang or a runaway allocation is a fault.
#include "baglabel/bagfile.h"
#include "baglabel/convert.h"
#include "baglabel/errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string g_folder;
SortData *g_data;
CustomerFile *g_customers;
UiHooks g_ui;

void makeLabels(const std::string &bagPath, const CustomerFile &customers)
{
    const std::string date = "20200101";
    LabelConverter convert(*g_data, customers, date, g_ui);
    BagFile bags;
    if (!bags.load(bagPath, std::ref(convert), g_ui))
        return;
    long count = bags.labelCount(true);
    for (long i = 0; i < count; ++i)
        (void)bags.label(i, true).depotCode.size();
    (void)bags.labelCount(false);
    (void)bags.blankCount();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_folder = fuzz::makeScratch("bagfuzz");
    fs::copy_file(FUZZ_BAGFILE, g_folder + "/example.bag");
    g_data = new SortData(FUZZ_LIBDIR);
    g_customers = new CustomerFile;
    if (!VizOdaverur_OpenDataFiles(*g_data, *g_customers, FUZZ_EXAMPLES, g_ui)) {
        fprintf(stderr, "bagfile_fuzz: the example sort data did not load from %s\n", FUZZ_EXAMPLES);
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string path = g_folder + ((data[0] & 1) ? "/customer.csv" : "/input.bag");
    fuzz::writeFile(path, data + 1, size - 1);
    try {
        if (data[0] & 1) {
            CustomerFile customers;
            customers.load(path, nullptr);
            makeLabels(g_folder + "/example.bag", customers);
        } else {
            makeLabels(path, *g_customers);
        }
    } catch (const BagLabelError &) {
        // the library's own failures: a message for the operator
    }
    return 0;
}
