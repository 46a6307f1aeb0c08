// The product model that five of the operator's services share: the item
// format restricts the product types, and the product type restricts the
// mailing types, the Leaf Post levels and the presentation types. The
// plug-ins declare only each parameter's full range, so the parameters panel
// narrows those choices from this fixed table.
//
// The table maps service name -> dependent parameter -> governing value ->
// allowed values in order. Every key compares exactly; a missing key has no
// entry. The governing value "- please select -" stands for an unset
// governing parameter. No window toolkit here: the table is plain data.
#ifndef ENGINE_PARAMS_PRODUCTDEPS_H
#define ENGINE_PARAMS_PRODUCTDEPS_H

#include <map>
#include <string>
#include <vector>

namespace productdeps {

// The parameters, by the names the plug-ins declare.
const char kItemFormat[] = "Item Format";
const char kProductType[] = "Product Type";
const char kMailingType[] = "Mailing Type";
const char kLeafPost[] = "Leaf Post";
const char kPresentationType[] = "Presentation Type";

// The services whose panels apply the table.
const char kDsa70[] = "Quorra DSA 70";
const char kZda70[] = "Quorra ZDA 70";
const char kDsaPoll[] = "Quorra DSA Poll";
const char kDsa1400[] = "Quorra DSA 1400";
const char kZda1400[] = "Quorra ZDA 1400";

// One of the five parameters (exact comparison); also true for an empty
// name, which stands for "the whole panel".
bool isDependencyParameter(const std::string& name);
// "Product Type", "Mailing Type", "Leaf Post" or "Presentation Type"
// (exact), or an empty name.
bool isDependentChoice(const std::string& name);
// One of the five services, without regard to letter case.
bool isDependencyService(const std::string& service);

class Table {
public:
    typedef std::vector<std::string> Values;

    // The allowed values, or null when the table has no entry for the triple.
    const Values* allowed(const std::string& service, const std::string& dependent,
                          const std::string& governing) const;

    // The fixed table of the five services.
    static const Table& products();

private:
    static Table build();
    void add(const std::vector<std::string>& services, const std::string& dependent,
             const std::vector<std::string>& governing, const Values& values);

    std::map<std::string, std::map<std::string, std::map<std::string, Values>>> map_;
};

} // namespace productdeps

#endif
