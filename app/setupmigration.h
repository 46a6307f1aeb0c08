// Setup files written by older versions name services, parameters and
// values that the current services no longer know. These rules translate
// them while the field map's section is read: the setup version decides
// which rules apply, service names are converted, older parameter keys are
// found under their new names and obsolete values replaced.
#ifndef APP_SETUPMIGRATION_H
#define APP_SETUPMIGRATION_H

#include <functional>

#include "core/kpstring.h"

class INISection;

// "ddd.ddd.ddd.ddd" from the leading digits and dots of a version text, for
// byte-wise comparison; text that starts otherwise is the oldest version.
KPString NormaliseSetupVersion(const char* version);
// The current name of a service an older setup names.
KPString ConvertServiceName(const char* name);
// The services whose "CBC" mailing type is obsolete.
bool IsSeventySeriesService(const char* name);

class SetupMigration {
public:
    // Decides the rules for one product section. mainService is the main
    // service's name after conversion; the section's own "MainSort" (before
    // conversion) decides the CBC rule.
    SetupMigration(const char* setupVersion, const INISection& section, const KPString& mainService);

    // Older than 3.106: item format and product type are rebuilt and the
    // map counts as migrated.
    bool RebuildsItems() const { return rebuild_; }

    // The value of the named parameter as the section gives it, found under
    // its own name, its name before " (", or an older key, and corrected.
    // False when the parameter is not to be loaded (keeps its value). A
    // warning for the user, when one is due, goes to warn.
    bool ValueFor(const char* name, KPString& value, const std::function<void(const char*)>& warn);

private:
    bool lookUp(const char* name, KPString& label, KPString& value);
    bool correct(KPString& label, KPString& value, const std::function<void(const char*)>& warn);

    const INISection& section_;
    KPString main_;
    bool largeLetters_;
    bool rebuild_;
    bool cbc_;
    bool deferredDate_;
    KPString newItemFormat_;
    KPString newProductType_;
};

#endif
