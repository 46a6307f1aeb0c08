// The rules that translate older setup files: versions, service names, and
// the value a parameter takes from a product section.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/setupmigration.h"
#include "core/inisection.h"

TEST(SetupMigrationTest, VersionsNormaliseForByteWiseComparison)
{
    // Text after the number is dropped, and empty parts are skipped rather than read as zero:
    // "3..105.2" gives 003, 105, 002. Nothing is cut to fit, so 1234 keeps four digits and a fifth
    // part is kept. Text that does not start with a number, or is empty, becomes all zeros and so
    // sorts as the oldest version.
    const std::pair<const char*, const char*> cases[] = {
        {"3.116.9 (quorrasort-cd-20190410-1705)", "003.116.009.000"},
        {"3.88", "003.088.000.000"},
        {"3..105.2", "003.105.002.000"},
        {".5", "005.000.000.000"},
        {"1234.5", "1234.005.000.000"},
        {"1.2.3.4.5", "001.002.003.004.005"},
        {"", "000.000.000.000"},
        {"v3.106", "000.000.000.000"},
        {"00000000000000000000000000000000000003.106", "000.000.000.000"},   // only 31 characters read
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseSetupVersion(c.first), c.second) << c.first;
}

TEST(SetupMigrationTest, ServiceNamesOfOlderSetups)
{
    // Both the 120 and the 700 names fold into the one 70 name. For the rest a leading "ZEP" is
    // replaced even with no blank after it, as "ZEPX" shows. The match is case-sensitive, and
    // names already converted come back unchanged, so converting them again does no harm.
    const std::pair<const char*, const char*> cases[] = {
        {"ZEP DSA 120", "Quorra DSA 70"}, {"ZEP DSA 700", "Quorra DSA 70"},
        {"ZEP ZDA 120", "Quorra ZDA 70"}, {"ZEP ZDA 700", "Quorra ZDA 70"},
        {"ZEP Mailsort", "Quorra Mailsort"}, {"ZEPX", "QuorraX"},
        {"zep DSA 120", "zep DSA 120"}, {"Quorra DSA 70", "Quorra DSA 70"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertServiceName(c.first), c.second) << c.first;
    // The check takes the old prefix as well as the new one, provided the number is already 70.
    for (const char* name : {"ZEP DSA 70", "ZEP ZDA 70", "Quorra DSA 70", "Quorra ZDA 70"})
        EXPECT_TRUE(IsSeventySeriesService(name)) << name;
    // The whole name has to match in the same case; a longer or shorter number is refused.
    for (const char* name : {"Quorra DSA 700", "quorra dsa 70", "Quorra DSA 7", ""})
        EXPECT_FALSE(IsSeventySeriesService(name)) << name;
}

// One parameter looked up in one product section.
TEST(SetupMigrationTest, ParameterValuesOfOlderSetups)
{
    // Compared byte for byte with the text handed to the warning callback, line break included.
    const char* cbc =
        "The CBC option is now obsolete and has been removed.\n"
        "Please set the Mailing Type to a valid option before starting a run.";
    // Each row gives the section as the old file held it and the answer expected for one
    // parameter. The rules depend on the version: 3.87.9 still gets the large-letter rule and 3.88
    // does not, while item formats are rebuilt below 3.106. A rebuilt product type comes from the
    // item format and Admail, so a stored "x" is ignored.
    struct Case {
        const char* what;
        const char* version;
        std::vector<std::pair<const char*, const char*>> keys;
        const char* main;        // after conversion
        const char* parameter;
        // False means the section offers no value at all; true with an empty value is a different
        // answer, given for instance when an old item format is unknown.
        bool found;
        const char* value;
        bool warned;
    } cases[] = {
        {"old item format rebuilt", "3.105.2", {{"Item Format", "mech ltr"}, {"Admail", "yes"}},
         "Quorra DSA 70", "Item Format", true, "Mechanical", false},
        {"product type from Admail", "3.105.2",
         {{"Item Format", "mech ltr"}, {"Admail", "yes"}, {"Product Type", ""}}, "Quorra DSA 70",
         "Product Type", true, "Admail", false},
        {"product type without Admail", "3.105.2", {{"Item Format", "MECH LTR"}, {"Product Type", "x"}},
         "Quorra DSA 70", "Product Type", true, "Standard", false},
        {"large letters without Admail", "3.105", {{"Item Format", "Lge Letters"}, {"Product Type", ""}},
         "Quorra DSA 70", "Product Type", true, "ECommerce Mail", false},
        {"unknown old item format", "3.0", {{"Item Format", "BOXES"}}, "Quorra DSA 70", "Item Format", true,
         "", false},
        {"product type of an unknown item format", "3.0", {{"Item Format", "BOXES"}, {"Product Type", "x"}},
         "Quorra DSA 70", "Product Type", true, "", false},
        {"no rebuild from 3.106", "3.106", {{"Item Format", "MECH LTR"}}, "Quorra DSA 70", "Item Format",
         true, "MECH LTR", false},
        {"packets renamed", "3.116", {{"Item Format", "packets"}}, "Quorra DSA 70", "Item Format", true,
         "Parcel", false},
        {"A3 packet renamed", "3.116", {{"Item Format", "a3 Packet"}}, "Quorra DSA 70", "Item Format", true,
         "A3 Parcel", false},
        {"depot moved", "3.116", {{"Collection Depot", "Leeds"}}, "Quorra DSA 70", "Collection Depot", true,
         "BOLTON", false},
        {"other depot kept", "3.116", {{"Collection Depot", "York"}}, "Quorra DSA 70", "Collection Depot",
         true, "York", false},
        {"older key", "3.116", {{"ZEP Handover Day", "5"}}, "Quorra ZDA 70", "Handover Day", true, "5", false},
        {"older key only for renamed services", "3.116", {{"ZEP Handover Day", "5"}}, "Royal Test",
         "Handover Day", false, "", false},
        {"current key wins", "3.116", {{"ZEP Handover Day", "5"}, {"Handover Day", "6"}}, "Quorra ZDA 70",
         "Handover Day", true, "6", false},
        {"bag items for trays kept", "3.116",
         {{"Minimum Bag Items For Larger Items", "9"}, {"Presentation Type", "Tray"}}, "Quorra DSA 70",
         "Minimum Container Items For Larger Items", false, "", false},
        {"bag items for bags", "3.116",
         {{"Minimum Bag Items For Larger Items", "9"}, {"Presentation Type", "Bags"}}, "Quorra DSA 70",
         "Minimum Container Items For Larger Items", true, "9", false},
        {"large letters before 3.88", "3.87.9", {{"Item Format", "LGE LETTERS"}, {"Mailing Type", "x"}},
         "Quorra DSA 70", "Mailing Type", true, "N/A", false},
        {"no large-letter rule from 3.88", "3.88", {{"Item Format", "LGE LETTERS"}, {"Mailing Type", "x"}},
         "Quorra DSA 70", "Mailing Type", true, "x", false},
        {"obsolete CBC removed", "3.116", {{"MainSort", "ZEP DSA 700"}, {"Mailing Type", "Standard"}},
         "Quorra DSA 70", "Mailing Type", true, "", true},
        {"CBC kept for other services", "3.116", {{"Mailing Type", "CBC"}}, "Quorra Mailsort", "Mailing Type",
         true, "CBC", false},
        {"deferred date from its parts", "3.116",
         {{"Deferred Posting Day", "1"}, {"Deferred Posting Month", "2"}, {"Deferred Posting Year", "2026"}},
         "Royal Test", "Deferred Posting Date", true, "1/2/2026", false},
        {"deferred date needs all parts", "3.116", {{"Deferred Posting Day", "1"}, {"Deferred Posting Year", "2026"}},
         "Royal Test", "Deferred Posting Date", false, "", false},
        {"key cut before the parenthesis", "3.116", {{"Mailing House ID", "M1"}}, "Quorra DSA 70",
         "Mailing House ID (8 characters)", true, "M1", false},
        {"empty full key falls back to the cut one", "3.116",
         {{"Mailing House ID (8 characters)", ""}, {"Mailing House ID", "M2"}}, "Quorra DSA 70",
         "Mailing House ID (8 characters)", true, "M2", false},
        {"absent", "3.116", {{"Other", "1"}}, "Quorra DSA 70", "Item Format", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new section for each row keeps the keys of one case from answering the next.
        INISection section("QuorraSort");
        for (const auto& k : c.keys)
            section.Set(k.first, k.second);
        // The service name is passed already converted, while the section may still hold the old
        // one, as in the CBC row with "ZEP DSA 700" under MainSort.
        SetupMigration migration(c.version, section, KPString(c.main));
        std::vector<std::string> warnings;
        KPString value;
        // The callback copies each text into a string, so the pointer need not outlive the call.
        bool found = migration.ValueFor(c.parameter, value, [&](const char* t) { warnings.push_back(t); });
        EXPECT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(value, c.value);
        }
        // Checked for every row, so a stray warning fails a case just as a missing or repeated one
        // does.
        EXPECT_EQ(warnings, c.warned ? std::vector<std::string>{cbc} : std::vector<std::string>{});
    }

    // With no keys and no service name, the version alone decides. 3.105.2 lies below the limit,
    // 3.106 is the first version not rebuilt, and an empty version counts as older than both.
    INISection empty("QuorraSort");
    EXPECT_TRUE(SetupMigration("3.105.2", empty, KPString()).RebuildsItems());
    EXPECT_FALSE(SetupMigration("3.106", empty, KPString()).RebuildsItems());
    EXPECT_TRUE(SetupMigration("", empty, KPString()).RebuildsItems());
}
