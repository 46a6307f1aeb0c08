// The product dependencies: the item format and the product type narrow the
// product, mailing, Leaf Post and presentation choices of five services.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/choice.h>

#include "engine/params/whelper.h"
#include "guitoolkit/textedge.h"
#include "paramsfixture.h"

namespace {

using namespace paramstest;

typedef std::vector<std::string> Items;
const char kSelect[] = "- please select -";

const Items kProducts70 = {kSelect, "Admail", "Business Mail", "ECommerce Mail", "Standard",
                           "Parcel", "Magazine Subscription", "Partially Addressed Mail"};
const Items kProducts1400 = {kSelect, "Admail", "Admail Catalogue", "Business Mail",
                             "ECommerce Mail", "Standard", "Parcel", "Partially Addressed Mail"};

// One product panel of a service, refreshed once.
class Products : public Panels {
protected:
    WPanel* open(int service)
    {
        select({service});
        WPanel* p = panel(service, "Product");
        p->refresh();
        return p;
    }
    // What ParamPair::setValue does for the setup reader and the program.
    static void set(WPanel* p, const char* name, const char* value)
    {
        ParamPair::setValue(control(p, name), value, true);
    }
    static std::string shown(WPanel* p, const char* name)
    {
        return bytes(ParamPair::getValue(control(p, name)));
    }
};

TEST_F(Products, TheTablesNarrowTheChoices)
{
    // After the one change, the choices offered and shown.
    struct Case {
        int service;
        const char* itemFormat;    // set first, unless null
        const char* productType;   // then, unless null
        Items products;
        Items mailing, leaf, presentation;
        const char* shownProduct;
        const char* shownItemFormat;
    } cases[] = {
        {DSA70, "Parcel", nullptr, {kSelect, "Parcel"}, {kSelect, "Manual", "Mechanical"},
         {kSelect, "No"}, {kSelect, "Bag", "Tray"}, "Parcel", "Parcel"},
        {DSA70, "Letter", nullptr, {kSelect, "Admail", "Standard", "Partially Addressed Mail"},
         {kSelect, "Mailmark", "Manual", "Mechanical", "OCR"},
         {kSelect, "Entry Level", "Intermediate Level", "No"}, {kSelect, "Bag", "Tray"}, kSelect,
         "Letter"},
        {DSA70, "Large Letter", "Magazine Subscription",
         {kSelect, "Admail", "Business Mail", "ECommerce Mail", "Magazine Subscription",
          "Partially Addressed Mail"},
         {kSelect, "Mailmark"}, {kSelect, "No"}, {kSelect, "Bag", "Tray"},
         "Magazine Subscription", "Large Letter"},
        // An unset item format follows the product type where it implies one ...
        {DSA1400, nullptr, "Partially Addressed Mail",
         {kSelect, "Admail", "Admail Catalogue", "Standard", "Partially Addressed Mail"},
         {kSelect, "Manual", "Mechanical"}, {kSelect, "No"}, {kSelect, "Bag", "Tray"},
         "Partially Addressed Mail", "Letter"},
        {DSA1400, nullptr, "Business Mail",
         {kSelect, "Admail", "Admail Catalogue", "Business Mail", "ECommerce Mail"},
         {kSelect, "Manual", "Mechanical"}, {kSelect, "No"}, {kSelect, "Bag"}, "Business Mail",
         "Large Letter"},
        {DSA1400, "Letter", "Admail Catalogue",
         {kSelect, "Admail", "Admail Catalogue", "Standard", "Partially Addressed Mail"},
         {kSelect, "Manual"}, {kSelect, "No"}, {kSelect, "Bag"}, "Admail Catalogue", "Letter"},
        // ... but not for the 70 services, where the whole list stays.
        {DSA70, nullptr, "Partially Addressed Mail", kProducts70, {kSelect, "Mailmark"},
         {kSelect, "No"}, {kSelect, "Bag", "Tray"}, "Partially Addressed Mail", kSelect},
        {DSA70, nullptr, "Parcel", {kSelect, "Parcel"}, {kSelect, "Manual", "Mechanical"},
         {kSelect, "No"}, {kSelect, "Bag", "Tray"}, "Parcel", "Parcel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.service) + " " + (c.itemFormat ? c.itemFormat : "-") +
                     " " + (c.productType ? c.productType : "-"));
        WPanel* p = open(c.service);
        if (c.itemFormat)
            set(p, "Item Format", c.itemFormat);
        if (c.productType)
            set(p, "Product Type", c.productType);
        EXPECT_EQ(items(control(p, "Product Type")), c.products);
        EXPECT_EQ(items(control(p, "Mailing Type")), c.mailing);
        EXPECT_EQ(items(control(p, "Leaf Post")), c.leaf);
        EXPECT_EQ(items(control(p, "Presentation Type")), c.presentation);
        EXPECT_EQ(shown(p, "Product Type"), c.shownProduct);
        EXPECT_EQ(shown(p, "Item Format"), c.shownItemFormat);
    }
}

TEST_F(Products, ASingleAllowedValueIsTakenAndWritten)
{
    // The poll service allows one value of each: a refresh alone selects
    // them, derives the item format, and the next pass writes them.
    setServiceValue(POLL, "Mailing Type", "Manual");
    WPanel* p = open(POLL);
    EXPECT_EQ(items(control(p, "Product Type")), (Items{kSelect, "Standard"}));
    for (const char* name : {"Product Type", "Mailing Type", "Leaf Post", "Presentation Type"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(items(control(p, name)).size(), 2u);
        EXPECT_TRUE(WHelper::getWindowValue(control(p, name)));
    }
    EXPECT_EQ(shown(p, "Item Format"), "Letter");
    EXPECT_EQ(shown(p, "Presentation Type"), "Tray");
    EXPECT_EQ(value(POLL, "Presentation Type"), "Tray");   // the plug-in's default was "Bag"
}

TEST_F(Products, ChangesKeepWhatIsStillAllowed)
{
    WPanel* p = open(DSA70);
    set(p, "Item Format", "Large Letter");
    set(p, "Product Type", "Admail");
    set(p, "Mailing Type", "OCR");
    set(p, "Leaf Post", "Entry Level");
    // Still allowed: kept. No longer allowed: back to the placeholder.
    set(p, "Product Type", "Business Mail");
    EXPECT_EQ(shown(p, "Mailing Type"), "OCR");
    EXPECT_EQ(shown(p, "Leaf Post"), "No");   // the one value allowed
    set(p, "Product Type", "Magazine Subscription");
    EXPECT_EQ(shown(p, "Mailing Type"), "Mailmark");
    set(p, "Item Format", "Letter");
    EXPECT_EQ(shown(p, "Product Type"), kSelect);

    // The item format set back to unset offers the whole list and is not
    // derived again: the change came from the item format itself.
    set(p, "Product Type", "Standard");
    set(p, "Item Format", kSelect);
    EXPECT_EQ(items(control(p, "Product Type")), kProducts70);
    EXPECT_EQ(shown(p, "Product Type"), "Standard");
    EXPECT_EQ(shown(p, "Item Format"), kSelect);
}

TEST_F(Products, KeysWithoutAnEntryLeaveTheChoicesAlone)
{
    // The poll service's table knows only letters and the standard product.
    select({POLL});
    WPanel* p = panel(POLL, "Product");
    set(p, "Item Format", "Large Letter");
    // Its items still come from the first service that declared it.
    EXPECT_EQ(items(control(p, "Product Type")), kProducts70);
    WHelper::setChoiceItems(WHelper::isChoice(control(p, "Mailing Type")),
                            KPString("Odd").split('%'));
    set(p, "Product Type", "Business Mail");
    EXPECT_EQ(items(control(p, "Mailing Type")), (Items{kSelect, "Odd"}));
    EXPECT_EQ(items(control(p, "Product Type")), kProducts70);

    // A name that differs only in case counts as a product service, but its
    // lists are not found.
    p = open(CASE70);
    EXPECT_TRUE(p->isDependencyService("quorra dsa 70"));
    set(p, "Item Format", "Parcel");
    EXPECT_EQ(items(control(p, "Product Type")), kProducts70);
    EXPECT_FALSE(p->isDependencyService("Kinds"));
}

TEST_F(Products, ChoicesAreDerivedOncePerChange)
{
    WPanel* p = open(DSA70);
    wxWindow* product = control(p, "Product Type");
    WHelper::setChoiceItems(WHelper::isChoice(product), KPString("Odd").split('%'));
    p->refresh();   // nothing changed since the last refresh
    EXPECT_EQ(items(product), (Items{kSelect, "Odd"}));
    // Setting the value already shown is no change either.
    set(p, "Item Format", kSelect);
    EXPECT_EQ(items(product), (Items{kSelect, "Odd"}));
    set(p, "Item Format", "Parcel");
    EXPECT_EQ(items(product), (Items{kSelect, "Parcel"}));
}

TEST_F(Products, ThePartsOfTheTable)
{
    WPanel* p = open(DSA70);
    for (const char* name : {"Item Format", "Product Type", "Mailing Type", "Leaf Post",
                             "Presentation Type", ""})
        EXPECT_TRUE(p->isDependencyParameter(name)) << name;
    for (const char* name : {"item format", "Format", "Product"})
        EXPECT_FALSE(p->isDependencyParameter(name)) << name;
    EXPECT_FALSE(p->isDependentChoice("Item Format"));
    EXPECT_TRUE(p->isDependentChoice(""));
    for (const char* service : {"Quorra DSA 70", "QUORRA ZDA 70", "Quorra DSA Poll",
                                "quorra dsa 1400", "Quorra ZDA 1400"})
        EXPECT_TRUE(p->isDependencyService(service)) << service;
    EXPECT_FALSE(p->isDependencyService("Quorra DSA 700"));
    EXPECT_EQ(bytes(p->getChoiceValue("Item Format")), kSelect);
    EXPECT_EQ(raisedText([&] { p->findChoice("Nothing"); }),
              "PManagerHelper::getElementByNameConst - element doesn't exist");
    // A parameter of another table has no choice here.
    EXPECT_EQ(p->findChoice("Format"), nullptr);
    EXPECT_EQ(bytes(p->getChoiceValue("Format")), kSelect);
}

} // namespace
