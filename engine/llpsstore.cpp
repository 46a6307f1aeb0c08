/*
 * Finds plug-in files, loads a service for each, and answers questions that span several services.
 * Position in services_ ties everything together: it is the service's index, its bit in the
 * selection and in the masks of elements, and the value kept as the main index. load must come
 * first, since the lookups, the main service and the merges work on what it put there. Queries
 * narrow a mask to services through servicesIn, then ask each LLPS, so names, fields and
 * parameters come from the plug-ins at each call. Failures leave as TWKEx, mostly through require.
 */
#include "engine/llpsstore.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/convert.h"
#include "core/twkex.h"

// Default argument of load, read at each call, so it has to be filled before a load that names no
// search path.
std::vector<std::string> SearchPath;

namespace {

const char kNoDefFiles[] = "Could not find any def files.";
// load fills %s with the directory and then %d with the count, which it casts to int to match.
const char kTooManyDefFiles[] =
    "Too many def files in '%s' (%d): at most 32 sort services can be loaded.";
const char kGetLLPS[] = "getLLPS index is out of range";
const char kNoSuchName[] = "Sort name can not be found (setMain)";
const char kNoSuchLLPS[] = "getIndexFromLLPS llps is out of range";
const char kSetMain[] = "setMain idx is out of range";
const char kNoChain[] = "setChainedBITS: no chain selected";

const char kDefExtension[] = ".def";
const char kDataSubdir[] = "/db";

// A plug-in file: a regular file (or a link to one) whose name ends in .def.
// Folders copied from the original platform hold ".DEF" as often as ".def",
// so the extension is matched without regard to case. Hidden files are left
// out, as a shell's "*.def" leaves them out.
bool isDefFile(const std::string& directory, const char* name)
{
    size_t n = std::strlen(name);
    size_t e = sizeof kDefExtension - 1;
    // The length test has to precede the comparison: name + n - e would point before the start of
    // a name shorter than the four characters of the extension.
    if (name[0] == '.' || n < e || strcasecmp(name + n - e, kDefExtension) != 0)
        return false;
    struct stat st;
    std::string path = directory + "/" + name;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The plug-in files of one directory as paths in it, in byte order; empty when
// the directory does not exist or cannot be read.
std::vector<std::string> defFilesIn(const std::string& directory)
{
    std::vector<std::string> paths;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return paths;
    while (const dirent* entry = readdir(dir))
        if (isDefFile(directory, entry->d_name))
            paths.push_back(directory + "/" + entry->d_name);
    closedir(dir);
    // readdir promises no order. Sorting makes the same set of files give each service the same
    // index, and so the same selection bit, on each start. Byte order puts "B.def" before "a.def".
    std::sort(paths.begin(), paths.end());
    return paths;
}

void require(bool ok, const char* text)
{
    if (!ok)
        throw TWKEx(text);
}

} // namespace

// Main index 0 and selection 1 (bit 0) agree, so a new store is not chained.
LLPSStore::LLPSStore() : runMode_(0), mainIndex_(0), selection_(1) {}

LLPSStore::~LLPSStore()
{
    // Only the store knows which service is last, so the unloading is done here before the members
    // are destroyed.
    unloadAll();
}

void LLPSStore::load(const char* defFile, const std::vector<std::string>& searchPath)
{
    // The old services go before the new files are looked for, so a load that finds none leaves
    // the store empty.
    unloadAll();
    if (defFile != nullptr && *defFile != '\0') {
        // The directory splits at '/' as well as '\': a name given on this
        // platform's command line uses '/'.
        KPString directory = PathDirectory(defFile);
        // A bare file name such as "x.def" has no directory part; "." makes the data directory
        // "./db" instead of "/db" at the root.
        if (directory.length() == 0)
            directory = ".";
        dataDir_ = directory + kDataSubdir;
        // Stored before loading: if Load throws, the service stays in the store and the next
        // unloadAll ends its engine.
        services_.push_back(std::make_shared<LLPS>());
        services_.back()->Load(defFile);
        return;
    }

    std::vector<std::string> paths;
    std::string found;
    for (const std::string& directory : searchPath) {
        paths = defFilesIn(directory);
        if (!paths.empty()) {
            found = directory;
            break;
        }
    }
    // paths holds the result of the last directory searched, so it is empty only if no directory
    // held a plug-in.
    require(!paths.empty(), kNoDefFiles);
    // Refused before anything loads: the selection and the registry's masks
    // tell 32 services apart.
    if (paths.size() > MAX_SERVICES)
        throw TWKEx(KPString::format(kTooManyDefFiles, found.c_str(),
                                     static_cast<int>(paths.size())).c_str());
    dataDir_ = KPString(found.c_str()) + kDataSubdir;
    for (const std::string& path : paths) {
        auto service = std::make_shared<LLPS>();
        // Unlike the single-file case, a service is stored only once loaded. If one fails, those
        // before it remain in the store and it is not added.
        service->Load(path.c_str());
        services_.push_back(service);
    }
}

void LLPSStore::unloadAll()
{
    // Only the last service keeps the shared lookup handle for its ps_term.
    for (size_t i = 0; i < services_.size(); ++i)
        services_[i]->Unload(i + 1 == services_.size());
    // Callers may still hold shared pointers from servicesIn. Such a service outlives this call,
    // but without an engine.
    services_.clear();
}

/* Services by index and name. */

LLPS* LLPSStore::getLLPS(int index) const
{
    // The check for a negative index must come before the cast to size_t, which would turn it into
    // a huge position. An empty store fails here too, also when asked for its main service.
    require(index >= 0 && index < getNumLLPS(), kGetLLPS);
    return services_[static_cast<size_t>(index)].get();
}

LLPS* LLPSStore::getLLPSByName(const char* name) const
{
    for (const auto& service : services_)
        if (service->GetName() == name)
            return service.get();
    // An unknown name gives null here, while getIndexFromName throws for it.
    return nullptr;
}

int LLPSStore::getIndexFromName(const char* name) const
{
    for (int i = 0; i < getNumLLPS(); ++i)
        if (services_[static_cast<size_t>(i)]->GetName() == name)
            return i;
    throw TWKEx(kNoSuchName);
}

int LLPSStore::getIndexFromLLPS(const LLPS* service) const
{
    require(service != nullptr, kNoSuchLLPS);
    // The match is by name, not by address: where two services report the same name, the lower
    // index is returned.
    KPString name = service->GetName();
    for (int i = 0; i < getNumLLPS(); ++i)
        if (services_[static_cast<size_t>(i)]->GetName() == name)
            return i;
    throw TWKEx(kNoSuchLLPS);
}

LLPS* LLPSStore::getFirstLLPS() const
{
    return services_.empty() ? nullptr : services_.front().get();
}

std::vector<std::shared_ptr<LLPS>> LLPSStore::servicesIn(uint32_t mask) const
{
    std::vector<std::shared_ptr<LLPS>> found;
    // Results come in index order, and bits beyond the loaded services are ignored: mask 5 with
    // two services loaded gives service 0 alone.
    for (int i = 0; i < getNumLLPS(); ++i)
        if ((mask & bitOf(i)) != 0)
            found.push_back(services_[static_cast<size_t>(i)]);
    return found;
}

std::vector<std::shared_ptr<LLPS>> LLPSStore::getLLPSForElement(
    const PManagerHelper::t_element& element) const
{
    return servicesIn(static_cast<uint32_t>(element.mask));
}

/* Main service and selection. */

void LLPSStore::setMain(int index)
{
    // A negative index would name no service and shift outside the selection.
    require(index >= 0 && index < getNumLLPS(), kSetMain);
    mainIndex_ = index;
    // The former main service stays selected. From the initial state, setMain(2) makes the
    // selection 1 | 4 = 5, a chained selection; for service 2 alone, empty the selection first.
    selection_ |= bitOf(index);
}

int LLPSStore::setMainLLPS(const LLPS* service)
{
    int index = getIndexFromLLPS(service);
    setMain(index);
    return index;
}

int LLPSStore::setMainByName(const char* name)
{
    int index = getIndexFromName(name);
    setMain(index);
    return index;
}

void LLPSStore::setBITS(uint32_t mask, bool remove)
{
    // Mask 0 empties the selection whatever remove says. Otherwise, from selection 5, removing 4
    // leaves 1 and adding 2 gives 7.
    if (mask == 0)
        selection_ = 0;
    else if (remove)
        selection_ &= ~mask;
    else
        selection_ |= mask;
}

uint32_t LLPSStore::setBITSByName(const char* name, bool remove)
{
    setBITS(bitOf(getIndexFromName(name)), remove);
    return selection_;
}

int LLPSStore::getNumSelected() const
{
    return static_cast<int>(getSelectedIndexes().size());
}

std::vector<int> LLPSStore::getSelectedIndexes() const
{
    std::vector<int> indexes;
    for (int i = 0; i < getNumLLPS(); ++i)
        if ((selection_ & bitOf(i)) != 0)
            indexes.push_back(i);
    return indexes;
}

std::vector<KPString> LLPSStore::getSelectedNames() const
{
    std::vector<KPString> names;
    for (const auto& service : getSelectedLLPS())
        names.push_back(service->GetName());
    return names;
}

std::vector<std::shared_ptr<LLPS>> LLPSStore::getSelectedLLPS() const
{
    return servicesIn(selection_);
}

std::vector<std::shared_ptr<LLPS>> LLPSStore::getSelectedLLPSForElement(
    const PManagerHelper::t_element& element) const
{
    return servicesIn(selection_ & static_cast<uint32_t>(element.mask));
}

int LLPSStore::setChainedBITS() const
{
    // Changes nothing, despite its name. With main index 2 and selection 7 it returns 0; with only
    // the main service selected it throws.
    for (int i : getSelectedIndexes())
        if (i != mainIndex_)
            return i;
    throw TWKEx(kNoChain);
}

/* Whole-store operations. */

void LLPSStore::setDefaults(bool resetAll)
{
    // Goes through all loaded services, selected or not. An exception from one leaves those after
    // it unchanged.
    for (const auto& service : services_)
        service->SetDefaults(resetAll);
}

void LLPSStore::resetCosts()
{
    for (const auto& service : services_)
        service->ResetCosts();
}

void LLPSStore::mergeFields(KPList<PSfld>& fields, bool outputs) const
{
    fields.clear();
    bool first = true;
    for (const auto& service : getSelectedLLPS()) {
        KPList<PSfld> own;
        if (outputs)
            service->GetOutputFields(own);
        else
            service->GetInputFields(own);
        if (first) {
            fields = own;
            first = false;
            continue;
        }
        // Fields the list lacks are appended with their own flags, so the order is the first
        // service's, then newcomers.
        for (KPIterator<PSfld> f(own); f; ++f) {
            const PSfld& field = f.current();
            PSfld* same = nullptr;
            for (KPIterator<PSfld> t(fields); t && !same; ++t)
                if (std::strcmp(t.current().name, field.name) == 0)
                    same = &t.current();
            if (same == nullptr) {
                fields.append(field);
                continue;
            }
            // The list's entry is changed in place. Flags 3 and 6 leave 2, and lengths 10 and 25
            // give 25.
            same->flags &= field.flags;
            same->length = std::max(same->length, field.length);
        }
    }
}

void LLPSStore::getInputFields(KPList<PSfld>& fields) const
{
    mergeFields(fields, false);
}

void LLPSStore::getOutputFields(KPList<PSfld>& fields) const
{
    // The run mode decides, not the selection: in other modes, further selected services add no
    // fields.
    if (runMode_ == 1)
        mergeFields(fields, true);
    else
        getMainLLPS()->GetOutputFields(fields);
}

KPList<KPString>& LLPSStore::getCommonRangeValues(KPList<KPString>& values, uint32_t mask,
                                                  const char* name) const
{
    values.clear();
    bool first = true;
    for (const auto& service : servicesIn(mask)) {
        PSPARAM param;
        service->GetParameter(param, 0, name);
        // The range is a text of values separated by '%'. Ranges "1%2%3" and "2%3%4" leave 2 and
        // 3.
        KPList<KPString> own = KPString(param.range).split('%');
        if (first) {
            values = own;
            first = false;
            continue;
        }
        for (KPIterator<KPString> v(values); v; ++v) {
            bool allowed = false;
            for (KPIterator<KPString> o(own); o && !allowed; ++o)
                allowed = o.current() == v.current();
            if (!allowed)
                v.remove_current();
        }
    }
    return values;
}

LLPSStore& GetLLPSStore()
{
    // Built at the first call, so it does not depend on the order in which static objects of other
    // source files are initialised.
    static LLPSStore store;
    return store;
}
