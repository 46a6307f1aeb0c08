// The store of services over plug-ins written into folders of a search path.
#include "engine/llpsstore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {


// Copies into std::string so that a whole list can be compared with a literal vector in one
// EXPECT_EQ.
std::vector<std::string> names(const std::vector<KPString>& list)
{
    std::vector<std::string> out;
    for (const KPString& s : list)
        out.push_back(s.c_str());
    return out;
}

// Renders each field as "name:length:flags", so an output "Key" of length 8 with no flags reads
// "Key:8:0". List order is kept, so the comparisons below check the order of the merge as well as
// its contents.
std::vector<std::string> fieldText(const KPList<PSfld>& fields)
{
    std::vector<std::string> out;
    for (KPIterator<PSfld> it(fields); it; ++it)
        out.push_back(std::string(it.current().name) + ":" + std::to_string(it.current().length) +
                      ":" + std::to_string(it.current().flags));
    return out;
}

// gtest builds a new fixture object for each test, so every test starts with its own store member
// and nothing selected or loaded by another test carries over.
class Store : public servicetest::TempFolder {
protected:
    // Three services in the second folder of the path; the first folder does
    // not exist, the third holds a plug-in that must not be loaded.
    void loadThree()
    {
        std::string empty = folder("empty");
        std::string sorts = folder("sorts");
        std::string later = folder("later");
        // Beta is written before Alpha, so the expected Alpha, Beta, Gamma order cannot come from
        // the order of creation. The field and range lists differ on purpose:
        // MergedFieldsAndCommonRanges relies on the lengths, flags and value orders given here.
        plugin(sorts + "/b.def", "Beta",
               "ps_add_paramtable(\"T\", \"grid\", 0)\n"
               "ps_add_parameter(\"Choice\", \"T\", \"string\", \"Z\", \"Z%%X%Q\")\n"
               "ps_add_input(\"Name\", 1)\n"
               "ps_add_input(\"Town\", 0)\n"
               "ps_add_output(\"Key\", 8)\n"
               "ps_add_output(\"Bag\", 3)\n");
        plugin(sorts + "/A.DEF", "Alpha",
               "ps_add_paramtable(\"T\", \"grid\", 0)\n"
               "ps_add_parameter(\"Choice\", \"T\", \"string\", \"X\", \"X%Y%Z%Q\")\n"
               "ps_add_input(\"Name\", 3)\n"
               "ps_add_input(\"Postcode\", 1)\n"
               "ps_add_output(\"Key\", 5)\n");
        plugin(sorts + "/c.Def", "Gamma",
               "ps_add_paramtable(\"T\", \"grid\", 0)\n"
               "ps_add_parameter(\"Choice\", \"T\", \"string\", \"Q\", \"Q%X\")\n"
               "ps_add_output(\"Out\", 4)\n");
        // Neither of these two files may be loaded: one has another extension, the other a name
        // starting with a dot. Either would raise the count above 3.
        plugin(sorts + "/notes.txt", "Not A Plugin");
        plugin(sorts + "/.hidden.def", "Hidden");
        // A directory whose name ends in ".def" must not be taken for a plug-in file.
        folder("sorts/folder.def");
        plugin(later + "/z.def", "Later");
        // The missing and the empty folder yield no def file and are passed over without an error.
        // The search stops at the first folder that has some, so "Later" stays out.
        store.load("", {root + "/missing", empty, sorts, later});
    }

    LLPSStore store;
};

TEST_F(Store, LoadsTheFirstFolderWithDefFilesInByteOrder)
{
    loadThree();
    ASSERT_EQ(store.getNumLLPS(), 3);
    EXPECT_STREQ(store.getLLPS(0)->GetName().c_str(), "Alpha");   // "A.DEF" < "b.def" < "c.Def"
    EXPECT_STREQ(store.getLLPS(1)->GetName().c_str(), "Beta");
    EXPECT_STREQ(store.getLLPS(2)->GetName().c_str(), "Gamma");
    EXPECT_STREQ(store.getDataDir().c_str(), (root + "/sorts/db").c_str());
    EXPECT_EQ(store.getFirstLLPS(), store.getLLPS(0));
    EXPECT_TRUE(store.getLLPS(2)->IsLoaded());

    // Lookup by name respects case and answers null on a miss, whereas setMainByName and
    // setBITSByName raise an error for an unknown name.
    EXPECT_EQ(store.getLLPSByName("Gamma"), store.getLLPS(2));
    EXPECT_EQ(store.getLLPSByName("gamma"), nullptr);
    EXPECT_EQ(store.getIndexFromName("Beta"), 1);
    EXPECT_EQ(store.getIndexFromLLPS(store.getLLPS(2)), 2);
}

TEST_F(Store, LoadFailures)
{
    EXPECT_EQ(raisedText([&] { store.load("", {root + "/missing", folder("empty")}); }),
              "Could not find any def files.");

    std::string many = folder("many");
    // One file more than the limit of 32. Each service is one bit of a 32-bit selection mask, so a
    // 33rd would have no bit.
    for (int i = 0; i < 33; ++i)
        plugin(many + "/s" + std::to_string(100 + i) + ".def", "S" + std::to_string(i));
    EXPECT_EQ(raisedText([&] { store.load("", {many}); }),
              "Too many def files in '" + many + "' (33): at most 32 sort services can be loaded.");
    EXPECT_EQ(store.getNumLLPS(), 0) << "nothing is loaded";

    // A failing plug-in ends the load; those before it stay.
    std::string broken = folder("broken");
    plugin(broken + "/a.def", "A");
    // The broken file sorts between a.def and c.def, so one good plug-in comes before the failure
    // and one after it. Only A remains, giving the count of 1 below.
    std::ofstream(broken + "/b.def") << "this is not lua";
    plugin(broken + "/c.def", "C");
    // rfind with position 0 tests for a prefix: it gives 0 on a match and npos otherwise. The rest
    // of the message is left unchecked.
    EXPECT_EQ(raisedText([&] { store.load("", {broken}); }).rfind("Error loading " + broken + "/b.def", 0),
              0u);
    EXPECT_EQ(store.getNumLLPS(), 1);
    EXPECT_STREQ(store.getDataDir().c_str(), (broken + "/db").c_str());
}

// A named definition file is service 0 on its own, its data directory "db"
// beside it, whichever separator the name uses.
TEST_F(Store, DefinitionFileNamed)
{
    std::string sorts = folder("sorts");
    std::string path = plugin(sorts + "/one.def", "One");
    plugin(sorts + "/two.def", "Two");
    store.load(path.c_str(), {});
    ASSERT_EQ(store.getNumLLPS(), 1);
    EXPECT_STREQ(store.getLLPS(0)->GetName().c_str(), "One");
    EXPECT_STREQ(store.getDataDir().c_str(), (sorts + "/db").c_str());

    // The folder ends at the last separator of either kind: "rel/dir\\x.def" is cut at the
    // backslash, leaving "rel/dir", and "/db" is appended.
    struct Case {
        const char* name;
        const char* dataDir;
    } const cases[] = {
        {"plain.def", "./db"},
        {"/plain.def", "./db"},
        {"C:\\sorts\\x.def", "C:\\sorts/db"},
        {"rel/dir\\x.def", "rel/dir/db"},
    };
    for (const Case& c : cases) {
        // None of these exist: the load fails after the service is in the store.
        EXPECT_EQ(raisedText([&] { store.load(c.name, {sorts}); }).rfind("Error loading ", 0), 0u);
        // The same store is loaded again for each case, so a count of 1 also shows that a load
        // replaces the earlier services instead of adding to them.
        EXPECT_EQ(store.getNumLLPS(), 1) << c.name;
        EXPECT_STREQ(store.getDataDir().c_str(), c.dataDir) << c.name;
    }
}

TEST_F(Store, MainSelectionAndChain)
{
    loadThree();
    // Loading selects service 0, which is mask 1. A chain needs a selected service besides the
    // main one.
    EXPECT_EQ(store.getBITS(), 1u);
    EXPECT_FALSE(store.isChained());

    // A mask of 0 clears the selection. Making Beta the main service then selects it too, with bit
    // 1u << 1 = 2.
    store.setBITS(0, false);
    EXPECT_EQ(store.setMainLLPS(store.getLLPS(1)), 1);
    EXPECT_EQ(store.getBITS(), 2u);
    EXPECT_EQ(store.getMainBIT(), 2u);
    EXPECT_STREQ(store.getMainName().c_str(), "Beta");
    EXPECT_FALSE(store.isChained());
    EXPECT_EQ(raisedText([&] { store.setChainedBITS(); }), "setChainedBITS: no chain selected");

    // The call returns the new mask: 2 | 4 = 6 with Gamma, then 6 | 1 = 7 with Alpha.
    EXPECT_EQ(store.setBITSByName("Gamma", false), 6u);
    EXPECT_EQ(store.setBITSByName("Alpha", false), 7u);
    EXPECT_TRUE(store.isChained());
    EXPECT_EQ(store.setChainedBITS(), 0);   // the lowest selected besides the main one
    EXPECT_EQ(store.getChainedLLPS(), store.getLLPS(0));
    EXPECT_EQ(store.getNumSelected(), 3);
    EXPECT_EQ(names(store.getSelectedNames()), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // With true the given bits are removed: 7 without 1 leaves 6, services 1 and 2. Service 1 is
    // the main one, so the chained one becomes 2.
    store.setBITS(1, true);
    EXPECT_EQ(store.getSelectedIndexes(), (std::vector<int>{1, 2}));
    EXPECT_EQ(store.setChainedBITS(), 2);
    // Only Gamma is left (mask 4) while Beta is still main, so this counts as chained even with a
    // single service selected.
    store.setBITS(2, true);   // the main service itself deselected
    EXPECT_TRUE(store.isChained());
    EXPECT_EQ(store.getSelectedLLPS().size(), 1u);
    store.setBITS(0, true);   // mask 0 empties, remove flag or not
    EXPECT_EQ(store.getBITS(), 0u);
    EXPECT_EQ(store.setMainByName("Gamma"), 2);
    EXPECT_EQ(store.getBITS(), 4u);
    store.setBITS(0x80000000u, false);   // a bit with no service is not counted
    EXPECT_EQ(store.getNumSelected(), 1);

    PManagerHelper::t_element element{};
    // Mask 5 stands for services 0 and 2. The selected variant keeps only those also in the
    // store's selection, here Gamma.
    element.mask = 5;
    EXPECT_EQ(store.getLLPSForElement(element).size(), 2u);
    ASSERT_EQ(store.getSelectedLLPSForElement(element).size(), 1u);
    EXPECT_STREQ(store.getSelectedLLPSForElement(element)[0]->GetName().c_str(), "Gamma");

    store.setRunMode(1);
    EXPECT_EQ(store.getRunMode(), 1);

    struct Case {
        std::function<void()> call;
        const char* text;
    } const refusals[] = {
        {[&] { store.getLLPS(3); }, "getLLPS index is out of range"},
        {[&] { store.getLLPS(-1); }, "getLLPS index is out of range"},
        {[&] { store.setMain(3); }, "setMain idx is out of range"},
        {[&] { store.setMain(-1); }, "setMain idx is out of range"},
        {[&] { store.setMainByName("Delta"); }, "Sort name can not be found (setMain)"},
        {[&] { store.setBITSByName("Delta", false); }, "Sort name can not be found (setMain)"},
        {[&] { store.getIndexFromLLPS(nullptr); }, "getIndexFromLLPS llps is out of range"},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(raisedText(c.call), c.text);
    // The refused calls changed nothing: Gamma is still main, and the mask is 4 plus the
    // serviceless top bit set above.
    EXPECT_EQ(store.getMainIndex(), 2);
    EXPECT_EQ(store.getBITS(), 0x80000004u);
}

TEST_F(Store, MergedFieldsAndCommonRanges)
{
    loadThree();
    KPList<PSfld> fields;
    store.setBITS(0, false);
    store.getInputFields(fields);
    EXPECT_TRUE(fields.count() == 0);

    // Making Beta main selects bit 2, and the next line adds bit 1, giving mask 3.
    store.setMain(1);
    store.setBITS(1, false);   // Alpha and Beta
    // "Name" has flags 3 in Alpha and 1 in Beta, and 3 & 1 = 1. Alpha's fields come first although
    // Beta is main, then the ones only Beta has.
    store.getInputFields(fields);
    // Shared fields keep the flags both have; the longer length wins.
    EXPECT_EQ(fieldText(fields),
              (std::vector<std::string>{"Name:0:1", "Postcode:0:1", "Town:0:0"}));
    // The list still holds the input fields; the call must replace them, not append.
    store.getOutputFields(fields);   // run mode 0: the main service's own
    EXPECT_EQ(fieldText(fields), (std::vector<std::string>{"Key:8:0", "Bag:3:0"}));
    // Run mode 1 merges the selected services: "Key" is 5 in Alpha and 8 in Beta, so 8 wins. The
    // text equals that of mode 0 until Gamma adds "Out".
    store.setRunMode(1);
    store.getOutputFields(fields);
    EXPECT_EQ(fieldText(fields), (std::vector<std::string>{"Key:8:0", "Bag:3:0"}));
    store.setBITS(4, false);
    store.getOutputFields(fields);
    EXPECT_EQ(fieldText(fields), (std::vector<std::string>{"Key:8:0", "Bag:3:0", "Out:4:0"}));

    KPList<KPString> values;
    // A leftover entry shows that each call empties the list first, even for mask 0, where no
    // service supplies values.
    values.append("stale");
    auto common = [&](uint32_t mask) {
        std::vector<std::string> out;
        store.getCommonRangeValues(values, mask, "Choice");
        for (KPIterator<KPString> it(values); it; ++it)
            out.push_back(it.current().c_str());
        return out;
    };
    EXPECT_EQ(common(1), (std::vector<std::string>{"X", "Y", "Z", "Q"}));
    // Alpha offers X, Y, Z, Q and Beta lacks Y. The mask argument decides which services count,
    // not the store's selection, which is 7 by now.
    EXPECT_EQ(common(3), (std::vector<std::string>{"X", "Z", "Q"}));   // the first one's order
    EXPECT_EQ(common(7), (std::vector<std::string>{"X", "Q"}));
    EXPECT_EQ(common(0), (std::vector<std::string>{}));
}

// Unloading leaves the shared lookup handle to the last service's ps_term.
TEST_F(Store, UnloadAllKeepsTheHandleForTheLastService)
{
    loadThree();
    std::string log = root + "/term.log";
    for (int i = 0; i < store.getNumLLPS(); ++i) {
        store.getLLPS(i)->SetParamValue(log.c_str(), 0, "Term Log");
        store.getLLPS(i)->SetLookupHandle(reinterpret_cast<RVDB_Handle*>(0xabc));
    }
    // Service 0 is the one selected after a load. Holding the shared pointer keeps the object
    // alive past unloadAll, so its state can still be asked for.
    std::shared_ptr<LLPS> held = store.getSelectedLLPS()[0];
    store.unloadAll();
    EXPECT_EQ(store.getNumLLPS(), 0);
    EXPECT_FALSE(held->IsLoaded()) << "a service held elsewhere is unloaded all the same";
    EXPECT_EQ(readFile(log), "Alpha userdata(0): (nil)\r\nBeta userdata(0): (nil)\r\n"
                             "Gamma userdata(0): 0xabc\r\n");
}

} // namespace
