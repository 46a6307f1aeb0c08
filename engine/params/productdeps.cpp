/*
 * Answers which values a service allows for a dependent parameter under a given governing value,
 * and which parameters and services the question applies to. The table is filled by build(), one
 * add() per rule, when products() is first called, and is then only read through allowed(). The
 * governing parameter is not stored: for "Product Type" the key is an item format, for the other
 * three dependents a product type.
 */
#include "engine/params/productdeps.h"

#include <strings.h>

#include "engine/params/paramtexts.h"

namespace productdeps {

namespace {

const char* const kServices[] = {kDsa70, kZda70, kDsaPoll, kDsa1400, kZda1400};

} // namespace

Table Table::build()
{
    // An unset choice shows this same text, so it serves as a key like any product type or item
    // format.
    const std::string unset = paramtext::kPleaseSelect;
    Table b;

    // The 70 services.
    const std::vector<std::string> s70 = {kDsa70, kZda70};
    b.add(s70, kProductType, {unset},
          {"Admail", "Business Mail", "ECommerce Mail", "Standard", "Parcel",
           "Magazine Subscription", "Partially Addressed Mail"});
    b.add(s70, kProductType, {"Letter"}, {"Admail", "Standard", "Partially Addressed Mail"});
    b.add(s70, kProductType, {"Large Letter"},
          {"Admail", "Business Mail", "ECommerce Mail", "Magazine Subscription",
           "Partially Addressed Mail"});
    b.add(s70, kProductType, {"Parcel"}, {"Parcel"});
    // Two services times five governing values: this one call writes ten entries.
    b.add(s70, kMailingType, {unset, "Admail", "Business Mail", "ECommerce Mail", "Standard"},
          {"Mailmark", "Manual", "Mechanical", "OCR"});
    b.add(s70, kMailingType, {"Parcel"}, {"Manual", "Mechanical"});
    b.add(s70, kMailingType, {"Magazine Subscription", "Partially Addressed Mail"}, {"Mailmark"});
    b.add(s70, kLeafPost, {unset, "Admail"}, {"Entry Level", "Intermediate Level", "No"});
    b.add(s70, kLeafPost,
          {"Business Mail", "ECommerce Mail", "Standard", "Parcel", "Magazine Subscription",
           "Partially Addressed Mail"},
          {"No"});
    b.add(s70, kPresentationType,
          {unset, "Admail", "Business Mail", "ECommerce Mail", "Standard", "Parcel",
           "Magazine Subscription", "Partially Addressed Mail"},
          {"Bag", "Tray"});

    // The 1400 services.
    const std::vector<std::string> s1400 = {kDsa1400, kZda1400};
    b.add(s1400, kProductType, {unset},
          {"Admail", "Admail Catalogue", "Business Mail", "ECommerce Mail", "Standard", "Parcel",
           "Partially Addressed Mail"});
    b.add(s1400, kProductType, {"Letter"},
          {"Admail", "Admail Catalogue", "Standard", "Partially Addressed Mail"});
    b.add(s1400, kProductType, {"Large Letter"},
          {"Admail", "Admail Catalogue", "Business Mail", "ECommerce Mail"});
    b.add(s1400, kProductType, {"Parcel"}, {"Parcel"});
    b.add(s1400, kMailingType,
          {unset, "Admail", "Business Mail", "ECommerce Mail", "Standard", "Parcel",
           "Partially Addressed Mail"},
          {"Manual", "Mechanical"});
    b.add(s1400, kMailingType, {"Admail Catalogue"}, {"Manual"});
    b.add(s1400, kLeafPost, {unset, "Admail"}, {"Entry Level", "Intermediate Level", "No"});
    b.add(s1400, kLeafPost,
          {"Admail Catalogue", "Business Mail", "ECommerce Mail", "Standard", "Parcel",
           "Partially Addressed Mail"},
          {"No"});
    b.add(s1400, kPresentationType,
          {unset, "Admail", "Admail Catalogue", "Business Mail", "ECommerce Mail", "Standard",
           "Parcel"},
          {"Bag"});
    b.add(s1400, kPresentationType, {"Partially Addressed Mail"}, {"Bag", "Tray"});

    // The poll service.
    const std::vector<std::string> poll = {kDsaPoll};
    // An item format such as "Large Letter" gets no entry here, so allowed() gives null for it,
    // not an empty list.
    b.add(poll, kProductType, {unset, "Letter"}, {"Standard"});
    b.add(poll, kMailingType, {unset, "Standard"}, {"Manual"});
    b.add(poll, kLeafPost, {unset, "Standard"}, {"No"});
    b.add(poll, kPresentationType, {unset, "Standard"}, {"Tray"});
    return b;
}

bool isDependencyParameter(const std::string& name)
{
    // "Item Format" governs without being governed, so it is added here and missing from
    // isDependentChoice().
    return name.empty() || name == kItemFormat || isDependentChoice(name);
}

bool isDependentChoice(const std::string& name)
{
    return name.empty() || name == kProductType || name == kMailingType || name == kLeafPost ||
           name == kPresentationType;
}

bool isDependencyService(const std::string& service)
{
    for (const char* s : kServices)
        if (strcasecmp(service.c_str(), s) == 0)
            return true;
    return false;
}

// Each service and governing value gets its own copy of the list; a second call for the same
// triple replaces the first list instead of extending it.
void Table::add(const std::vector<std::string>& services, const std::string& dependent,
                const std::vector<std::string>& governing, const Values& values)
{
    for (const std::string& service : services)
        for (const std::string& key : governing)
            map_[service][dependent][key] = values;
}

// Searches with find() level by level, because operator[] would insert empty entries and cannot be
// used in a const method. For "Quorra DSA 70", "Leaf Post" and "Parcel" the result is the list
// with "No". The pointer leads into the table itself and is valid only while the table lives.
const Table::Values* Table::allowed(const std::string& service, const std::string& dependent,
                                    const std::string& governing) const
{
    auto s = map_.find(service);
    if (s == map_.end())
        return nullptr;
    auto d = s->second.find(dependent);
    if (d == s->second.end())
        return nullptr;
    auto g = d->second.find(governing);
    return g == d->second.end() ? nullptr : &g->second;
}

const Table& Table::products()
{
    // Built once, on the first call, even if several threads arrive together; later calls return
    // the same object, so pointers from allowed() stay good between calls.
    static const Table table = build();
    return table;
}

} // namespace productdeps
