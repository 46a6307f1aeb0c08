/*
 * Translates the parameters of an older setup section into the values current services take. The
 * constructor settles once, from the version and the section, which rules apply. ValueFor then
 * runs lookUp to find the key and its raw text, and correct to replace obsolete values. The two
 * share the label, which lookUp may change to an older key, and deferredDate_, which lookUp sets
 * and correct reads. The section is kept by reference and must outlive the object.
 */
#include "app/setupmigration.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/convert.h"
#include "core/inisection.h"

namespace {

// Versions below these get the rules named.
const char kLargeLetterThreshold[] = "003.088.000.000";
const char kItemRebuildThreshold[] = "003.106.000.000";
const char kOldestVersion[] = "000.000.000.000";

const char kCBCWarning[] =
    "The CBC option is now obsolete and has been removed.\n"
    "Please set the Mailing Type to a valid option before starting a run.";

// Pairs the name a service asks for now with the key an older section may hold instead.
struct OldKey {
    const char* current;
    const char* older;
};

// Parameter keys of setups written before the services were renamed; used
// only for the renamed services.
const OldKey kOldKeys[] = {
    {"Customer ID", "Customer ID (as supplied by ZEP Post)"},
    {"Mailing House ID", "Mailing House ID (as supplied by ZEP Post)"},
    {"Handover Day", "ZEP Handover Day"},
    {"Handover Month", "ZEP Handover Month"},
    {"Handover Year", "ZEP Handover Year"},
    {"Leaf Post", "Is this a leafPost Mailing"},
    {"Minimum Container Items For Larger Items", "Minimum Bag Items For Larger Items"},
};

struct ItemRule {
    const char* oldFormat;
    const char* itemFormat;
    const char* productType;    // when "Admail" starts with Y, or always when the next is null
    const char* productNoAdmail;
};

// Item formats of setups older than 3.106: one "Item Format" then carried
// what are now two parameters.
const ItemRule kItemRules[] = {
    {"BUSINESS MAIL LARGE LETTERS", "Large Letter", "Business Mail", nullptr},
    {"LGE LETTERS", "Large Letter", "Admail", "ECommerce Mail"},
    {"MAN LTR", "Letter", "Admail", "Standard"},
    {"MECH LTR", "Mechanical", "Admail", "Standard"},
    {"PARCELS", "Parcel", "Parcel", nullptr},
};

// Holds names from before and after ConvertServiceName, so the test works on either; the match is
// exact, case included.
const char* const kSeventySeries[] = {"ZEP DSA 70", "ZEP ZDA 70", "Quorra DSA 70", "Quorra ZDA 70"};

bool same(const KPString& a, const char* b)
{
    return CompareNoCase(a.c_str(), b) == 0;
}

// The label up to its first " (", the whole label when there is none.
KPString cutLabel(const KPString& label)
{
    // "Customer ID (as supplied by ZEP Post)" becomes "Customer ID".
    int at = label.index_of(" (", 0);
    return at >= 0 ? label.substr(0, at) : label;
}

} // namespace

KPString NormaliseSetupVersion(const char* version)
{
    std::string run;
    for (const char* p = version != nullptr ? version : ""; *p != '\0' && run.size() < 31; ++p) {
        // Reading stops at the first other character, so "3.106b2" counts as "3.106" and "v3.106"
        // as the oldest version.
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            break;
        run += *p;
    }
    if (run.empty())
        return KPString(kOldestVersion);
    KPString out;
    size_t at = 0;
    while (at <= run.size()) {
        size_t dot = run.find('.', at);
        if (dot == std::string::npos)
            dot = run.size();
        // Empty groups, as between two dots or after a last one, are passed over: "3..88" gives
        // "003.088.".
        if (dot > at)
            out += KPString::format("%03lld.", std::strtoll(run.substr(at, dot - at).c_str(), nullptr, 10));
        at = dot + 1;
    }
    // Four groups of three digits and a dot make 16 characters: "3.106" becomes "003.106.", is
    // filled up to "003.106.000.000." and loses its last dot below.
    while (out.length() < 16)
        out += "000.";
    return out.substr(0, out.length() - 1);
}

KPString ConvertServiceName(const char* name)
{
    KPString n(name != nullptr ? name : "");
    // These names must be taken before the prefix rule, which would turn "ZEP DSA 120" into
    // "Quorra DSA 120" instead of "Quorra DSA 70".
    if (n == "ZEP DSA 120" || n == "ZEP DSA 700")
        return KPString("Quorra DSA 70");
    if (n == "ZEP ZDA 120" || n == "ZEP ZDA 700")
        return KPString("Quorra ZDA 70");
    if (std::strncmp(n.c_str(), "ZEP", 3) == 0)
        return KPString("Quorra") + (n.c_str() + 3);
    return n;
}

bool IsSeventySeriesService(const char* name)
{
    for (const char* s : kSeventySeries)
        if (name != nullptr && std::strcmp(name, s) == 0)
            return true;
    return false;
}

SetupMigration::SetupMigration(const char* setupVersion, const INISection& section,
                               const KPString& mainService)
    : section_(section), main_(mainService), deferredDate_(false)
{
    KPString version = NormaliseSetupVersion(setupVersion);
    // Zero-padded groups let strcmp order versions as numbers: "3.9" is below "3.88" here (009
    // against 088), and "3.88" itself is not below the threshold.
    largeLetters_ = std::strcmp(version.c_str(), kLargeLetterThreshold) < 0 &&
                    same(section.Get("Item Format"), "LGE LETTERS");
    rebuild_ = std::strcmp(version.c_str(), kItemRebuildThreshold) < 0;
    const KPString& mainSort = section.Get("MainSort");
    // Tested on the section's unconverted name, because conversion gives the 120 and 700 services
    // the same name.
    cbc_ = mainSort == "ZEP DSA 700" || mainSort == "ZEP ZDA 700";

    const KPString& oldFormat = section.Get("Item Format");
    const KPString& admail = section.Get("Admail");
    bool isAdmail = admail.length() > 0 && (admail[0] == 'Y' || admail[0] == 'y');
    // A format that no rule names leaves both new values as constructed, and correct still puts
    // them in for versions below 3.106.
    for (const ItemRule& rule : kItemRules) {
        if (!same(oldFormat, rule.oldFormat))
            continue;
        newItemFormat_ = rule.itemFormat;
        // "MAN LTR" with "Admail" set to "Yes" gives "Letter" and "Admail"; with "No" it gives
        // "Letter" and "Standard". "PARCELS" has no second product type and gives "Parcel" either
        // way.
        newProductType_ = rule.productNoAdmail == nullptr || isAdmail ? rule.productType
                                                                      : rule.productNoAdmail;
    }
}

bool SetupMigration::lookUp(const char* name, KPString& label, KPString& value)
{
    label = name;
    if (!section_.Has(label.c_str()) && !section_.Has(cutLabel(label).c_str())) {
        // Older keys are tried only for services already renamed; the three-part posting date only
        // for the others.
        if (std::strncmp(main_.c_str(), "Quorra", 6) == 0) {
            const char* older = nullptr;
            for (const OldKey& k : kOldKeys)
                if (label == k.current && section_.Has(k.older))
                    older = k.older;
            if (older == nullptr)
                return false;
            // From here on correct sees the older key, so its test for "Minimum Bag Items For
            // Larger Items" also catches a request for the "Container" name.
            label = older;
        } else {
            // All three parts must be there, else the parameter is not loaded. The date itself is
            // put together in correct.
            if (label == "Deferred Posting Date" && section_.Has("Deferred Posting Day") &&
                section_.Has("Deferred Posting Month") && section_.Has("Deferred Posting Year"))
                deferredDate_ = true;
            else
                return false;
        }
    }
    value = section_.Get(label.c_str());
    // Covers both a full name that is missing and one that is present but empty: the name before "
    // (" is tried next.
    if (value.length() == 0) {
        label = cutLabel(label);
        value = section_.Get(label.c_str());
    }
    return true;
}

// The steps run in order and later ones work on what earlier ones left in value, so moving one can
// change the result.
bool SetupMigration::correct(KPString& label, KPString& value,
                             const std::function<void(const char*)>& warn)
{
    if (same(label, "Minimum Bag Items For Larger Items") && section_.Get("Presentation Type") == "Tray")
        return false;
    if (label == "Mailing Type") {
        // Large letters win over CBC. A "CBC" set here for a seventy series service is emptied
        // again by the last rule, which also gives the warning.
        if (largeLetters_)
            value = "N/A";
        else if (cbc_)
            value = "CBC";
    }
    if (same(label, "Item Format")) {
        if (same(value, "PACKET") || same(value, "PACKETS"))
            value = "Parcel";
        else if (same(value, "A3 PACKET"))
            value = "A3 Parcel";
    }
    // Overrides the parcel names set just above, which therefore last only for setups of 3.106 or
    // later.
    if (rebuild_) {
        if (same(label, "Item Format"))
            value = newItemFormat_;
        else if (same(label, "Product Type"))
            value = newProductType_;
    }
    // The parts are joined as they stand, without padding: "5", "3" and "2004" give "5/3/2004".
    if (deferredDate_ && same(label, "Deferred Posting Date"))
        value = section_.Get("Deferred Posting Day") + "/" + section_.Get("Deferred Posting Month") + "/" +
                section_.Get("Deferred Posting Year");
    if (same(label, "Collection Depot") && (same(value, "LEEDS") || same(value, "WARRINGTON")))
        value = "BOLTON";
    if (IsSeventySeriesService(main_.c_str()) && same(label, "Mailing Type") && same(value, "CBC")) {
        value = "";
        // The callback may be empty; the value is cleared all the same.
        if (warn)
            warn(kCBCWarning);
    }
    return true;
}

bool SetupMigration::ValueFor(const char* name, KPString& value, const std::function<void(const char*)>& warn)
{
    KPString label;
    // A false from here leaves value untouched, but a false from correct comes after lookUp has
    // filled it, so callers must go by the result and not by value.
    if (!lookUp(name, label, value))
        return false;
    return correct(label, value, warn);
}
