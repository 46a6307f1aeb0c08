// The parameter registry built from two services that share some parameters,
// with hidden, advanced and cost parameters.
#include "engine/pmanager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/llps.h"
#include "service_fixture.h"

namespace {


// Flattens a list to "name#id" strings, so that one vector comparison checks membership, order and
// the assigned ids together. It follows the list's own order and yields an empty vector for an
// empty list.
std::vector<std::string> names(const KPList<PManagerHelper::t_element>& elements)
{
    std::vector<std::string> out;
    for (KPIterator<PManagerHelper::t_element> it(elements); it; ++it)
        out.push_back(std::string(it.current().param.name) + "#" + std::to_string(it.current().id));
    return out;
}

// The counterpart of names() for tables: only the names in list order, since a table's position is
// its index in the catalogue.
std::vector<std::string> tableNames(const KPList<PManagerHelper::t_table>& tables)
{
    std::vector<std::string> out;
    for (KPIterator<PManagerHelper::t_table> it(tables); it; ++it)
        out.push_back(it.current().name.c_str());
    return out;
}

// Holds two loaded and initialised services. They are fixture members, so they outlive the
// PManager that each test creates as a local.
class Registry : public servicetest::TempFolder {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the paths below start from its root.
        TempFolder::SetUp();
        // The declaration order fixes the expected ids: Shared 0, Only A 1, Advanced 2 and Lower
        // 3, with Rate counted apart in the cost catalogue. The trailing 2 keeps Hidden out of
        // every list, and the 5 makes Advanced depend on setHideAdvanced.
        a.Load(plugin(root + "/a.def", "A",
                      "ps_add_paramtable(\"General\", \"grid\", 0)\n"
                      "ps_add_paramtable(\"Postal Costs and Discounts\", \"grid\", 0)\n"
                      "ps_add_paramtable(\"costs and discounts\", \"grid\", 0)\n"
                      "ps_add_parameter(\"Shared\", \"General\", \"string\", \"a1\", \"a1%b1\")\n"
                      "ps_add_parameter(\"Only A\", \"General\", \"string\", \"x\", \"\")\n"
                      "ps_add_parameter(\"Hidden\", \"General\", \"string\", \"x\", \"\", \"\", 2)\n"
                      "ps_add_parameter(\"Advanced\", \"General\", \"string\", \"x\", \"\", \"\", 5)\n"
                      "ps_add_parameter(\"Rate\", \"Postal Costs and Discounts\", \"string\", \"1\", \"\")\n"
                      "ps_add_parameter(\"Lower\", \"costs and discounts\", \"string\", \"x\", \"\")\n"
                      "ps_add_output(\"Out\", 4)\n")
                   .c_str());
        // Shared comes back with another default and a description, so a test can tell whose
        // record was kept. Lower comes back under a different table, which has to give a second
        // element instead of a merge.
        b.Load(plugin(root + "/b.def", "B",
                      "ps_add_paramtable(\"General\", \"grid\", 0)\n"
                      "ps_add_paramtable(\"Other\", \"layout\", 0)\n"
                      "ps_add_paramtable(\"Costs and Discounts\", \"grid\", 0)\n"
                      "ps_add_parameter(\"Shared\", \"General\", \"string\", \"b1\", \"a1%b1\", \"B's\")\n"
                      "ps_add_parameter(\"Only B\", \"General\", \"string\", \"x\", \"\")\n"
                      "ps_add_parameter(\"Rate\", \"Costs and Discounts\", \"string\", \"2\", \"\")\n"
                      "ps_add_parameter(\"Lower\", \"Other\", \"string\", \"y\", \"\")\n"
                      "ps_add_output(\"Out\", 4)\n")
                   .c_str());
        a.Init("");
        b.Init("");
    }

    LLPS a, b;
};

TEST_F(Registry, MergesTheServicesCatalogues)
{
    PManager pm;
    // The second argument is the service's index, and also its bit in the masks: service 0 sets 1,
    // service 1 sets 2.
    pm.addLLPS(a, 0);
    pm.addLLPS(b, 1);

    // Tables in order of first registration; a name differing only in case
    // from "Costs and Discounts" is an ordinary table.
    EXPECT_EQ(tableNames(pm.params.getTables()),
              (std::vector<std::string>{"General", "costs and discounts", "Other"}));
    // The word before "Costs and Discounts" does not keep a table out of the cost catalogue, and
    // the two cost tables stay separate because their full names differ.
    EXPECT_EQ(tableNames(pm.costs.getTables()),
              (std::vector<std::string>{"Postal Costs and Discounts", "Costs and Discounts"}));
    // Both services declare General, so its mask is 1 | 2 = 3; Other comes from service 1 alone
    // and has 2.
    EXPECT_EQ(pm.params.getTable(0).mask, 3);
    EXPECT_EQ(pm.params.getTable(2).mask, 2);

    // Ids from 0 in each catalogue; hidden never registered.
    EXPECT_EQ(names(pm.params.getElements(0)),
              (std::vector<std::string>{"Shared#0", "Only A#1", "Advanced#2", "Only B#4"}));
    EXPECT_EQ(names(pm.params.getElements(1)), (std::vector<std::string>{"Lower#3"}));
    // The second Lower gets id 5 of its own, because elements are shared only within the same
    // table.
    EXPECT_EQ(names(pm.params.getElements(2)), (std::vector<std::string>{"Lower#5"}));
    EXPECT_EQ(names(pm.costs.getElements(0)), (std::vector<std::string>{"Rate#0"}));
    EXPECT_EQ(names(pm.costs.getElements(1)), (std::vector<std::string>{"Rate#1"}));

    // The shared element keeps the first service's record and has both bits;
    // a name in two tables answers from the earlier one.
    const PManagerHelper::t_element& shared = pm.params.getElementByNameConst("Shared");
    EXPECT_EQ(shared.id, 0);
    EXPECT_EQ(shared.mask, 3);
    EXPECT_EQ(shared.tidx, 0);
    EXPECT_STREQ(shared.param.def, "a1");
    EXPECT_STREQ(shared.param.description, "");
    const PManagerHelper::t_element& lower = pm.params.getElementByNameConst("Lower");
    EXPECT_EQ(lower.id, 3);
    EXPECT_EQ(lower.tidx, 1);
    EXPECT_EQ(pm.params.getElement(2, 0).tidx, 2);
    // The result is a position in the table, not an id: Only B is fourth in General, at 3, while
    // its id is 4.
    EXPECT_EQ(pm.params.getElementIndexInTable(0, "Only B"), 3);
    // Lower exists in tables 1 and 2, but the search stays within table 0. An absent name gives -1
    // here, whereas getElementByNameConst raises an error.
    EXPECT_EQ(pm.params.getElementIndexInTable(0, "Lower"), -1);
    EXPECT_EQ(pm.params.getTableIndex("Other"), 2);
    // Table names are compared with their case.
    EXPECT_EQ(pm.params.getTableIndex("other"), -1);
    EXPECT_EQ(pm.params.getNumElements(0), 4);

    // Per service: table copies keep every element, element lists only the service's.
    KPList<PManagerHelper::t_table> tablesOfA = pm.params.getTablesOfLLPS(0);
    EXPECT_EQ(tableNames(tablesOfA), (std::vector<std::string>{"General", "costs and discounts"}));
    // Four elements although service 0 declared only three of them: Only B is in the copy too. Use
    // getElementsOfLLPS for a service's own elements.
    EXPECT_EQ(tablesOfA[0].elements.count(), 4);
    EXPECT_EQ(names(pm.params.getElementsOfLLPS(0, 0)),
              (std::vector<std::string>{"Shared#0", "Only A#1", "Advanced#2"}));
    EXPECT_EQ(names(pm.params.getElementsOfLLPS(1, 0)),
              (std::vector<std::string>{"Shared#0", "Only B#4"}));
    // An unknown service index gives an empty list, not an error, unlike a bad table index.
    EXPECT_EQ(pm.params.getElementsOfLLPS(-1, 0).count(), 0);
    EXPECT_EQ(tableNames(pm.costs.getTablesOfLLPS(1)),
              (std::vector<std::string>{"Costs and Discounts"}));
    tablesOfA[0].elements.clear();
    EXPECT_EQ(pm.params.getNumElements(0), 4) << "copies are independent";
}

TEST_F(Registry, AdvancedParametersOnlyWhileNotHidden)
{
    PManager pm;
    pm.setHideAdvanced(true);
    pm.addLLPS(a, 0);
    // In the merge test Advanced#2 follows Only A in this table; Hidden is missing in both.
    EXPECT_EQ(names(pm.params.getElements(0)), (std::vector<std::string>{"Shared#0", "Only A#1"}));
}

TEST_F(Registry, IndexErrors)
{
    PManager pm;
    // With service 0 alone there are two parameter tables and three elements in General, so index
    // 2 and element 3 below are each the first one past the end.
    pm.addLLPS(a, 0);
    PManagerHelper& h = pm.params;
    // Pairs a call with the exact text it must raise. Some texts name another function than the
    // one called: getElementsOfLLPS reports as getElements, and getNumElements passes on the
    // list's own error.
    struct Case {
        std::function<void()> call;
        const char* text;
    } const cases[] = {
        {[&] { h.getTable(-1); }, "PManagerHelper::getTable - idx is out of range"},
        {[&] { h.getTable(2); }, "PManagerHelper::getTable - idx is out of range"},
        {[&] { h.getElements(2); }, "PManagerHelper::getElements - tidx is out of range"},
        {[&] { h.getElementsOfLLPS(0, -1); }, "PManagerHelper::getElements - tidx is out of range"},
        {[&] { h.getElement(5, 0); }, "PManagerHelper::getElement - tidx is out of range"},
        {[&] { h.getElement(0, 3); }, "PManagerHelper::getElement - idx is out of range"},
        {[&] { h.getElementIndexInTable(2, "Shared"); },
         "PManagerHelper::getElementIndexInTable - tidx is out of range"},
        {[&] { h.getElementByNameConst("Hidden"); },
         "PManagerHelper::getElementByNameConst - element doesn't exist"},
        {[&] { h.getNumElements(7); }, "KPList: operator[] - invalid index"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raisedText(c.call), c.text);
}

// The masks hold 32 services: a wider index would mark another service.
TEST(RegistryMasks, ServiceIndexOutsideTheMaskIsRefused)
{
    PManagerHelper h;
    // Zeroed, so that the fields not filled in below have definite values.
    PSPARAM p{};
    std::snprintf(p.name, sizeof p.name, "P");
    std::snprintf(p.table, sizeof p.table, "T");
    // Index 31 is the last valid one: its bit is the sign bit of the 32-bit mask, hence the cast
    // for the comparison.
    EXPECT_EQ(h.addElement(31, p).mask, static_cast<int32_t>(0x80000000u));
    for (int service : {32, -1})
        EXPECT_NE(raisedText([&] { h.addElement(service, p); }).find("service index is out of range"),
                  std::string::npos);
    // The refused calls must leave the existing element as it was. Had 32 wrapped round to bit 0,
    // the mask would now be 0x80000001.
    EXPECT_EQ(h.getElement(0, 0).mask, static_cast<int32_t>(0x80000000u));
}

} // namespace
