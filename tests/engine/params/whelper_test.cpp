// Binding parameters to controls: the range decides the control, values
// round-trip byte for byte, unset and default states, choice refills.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>

#include "core/twkex.h"
#include "engine/params/whelper.h"
#include "guitoolkit/textedge.h"
#include "paramsfixture.h"

namespace {

using namespace paramstest;

typedef std::vector<std::string> Items;
const char kSelect[] = "- please select -";
const char kEnter[] = "- please enter -";

enum Kind { TEXT, CHECK, CHOICE };

// A window that is neither a text control nor a check box counts as CHOICE, a plain label
// included, so callers have to rule out other windows themselves.
Kind kindOf(wxWindow* w)
{
    if (WHelper::isTextControl(w))
        return TEXT;
    return WHelper::isCheckBox(w) ? CHECK : CHOICE;
}

TEST_F(Panels, TheRangeDecidesTheControl)
{
    struct Case {
        const char* name;
        Kind kind;
        const char* windowName;
        // Stays empty for text controls and check boxes, and the same comparison runs for them, so
        // items() has to give an empty list for a control that is not a choice.
        Items items;   // a choice's
    } cases[] = {
        {"Handover Day", TEXT, "text", {}},
        {"Reference", TEXT, "text", {}},
        {"Print Labels", CHECK, "check", {}},             // exactly "Y%N"
        {"Confirm", CHECK, "check", {}},                  // exactly "Yes%No"
        {"Sticky", CHOICE, "mychoice", {kSelect, "y", "n"}},   // case differs from "Y%N"
        {"Format", CHOICE, "mychoice", {kSelect, "Letter", "Parcel", "Large Letter"}},
        {"Town", CHOICE, "mychoice", {kSelect, "Caf\xE9", "Z\xFCrich", "\x80uro", "A\x81" "B"}},
        {"Empty List", CHOICE, "mychoice", {}},           // no values: no items at all
    };
    WPanel* every = panel(KINDS, "Every Kind");
    WPanel* edge = panel(KINDS, "Edge Cases");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Empty List" is declared in a different table from the other cases, and a row is only
        // looked up in the panel of its own table.
        WPanel* p = std::string(c.name) == "Empty List" ? edge : every;
        ParamRow row = p->findRow(elementId(c.name));
        // A missing row ends the whole test here, before its label and control pointers are used
        // below.
        ASSERT_TRUE(row);
        EXPECT_EQ(kindOf(row.control), c.kind);
        EXPECT_EQ(WxToWin1252(row.control->GetName()), c.windowName);
        EXPECT_EQ(WxToWin1252(row.label->GetName()), "staticText");
        EXPECT_EQ(WxToWin1252(row.label->GetLabel()), c.name);
        EXPECT_EQ(items(row.control), c.items);
        // New controls are unset and not modified.
        EXPECT_TRUE(WHelper::isUnset(row.control));
        EXPECT_FALSE(WHelper::getWindowValue(row.control));
        std::string shown = bytes(ParamPair::getValue(row.control));
        // An undetermined check box reads as the select placeholder, although its own unset text,
        // checked next, is empty. The kind has to be tested along with the empty list: "Print
        // Labels" has no items either but expects the placeholder, while "Empty List" expects "".
        EXPECT_EQ(shown, c.kind == TEXT ? kEnter : c.items.empty() && c.kind == CHOICE ? "" : kSelect);
        EXPECT_EQ(bytes(WHelper::getUnsetText(row.control)),
                  c.kind == TEXT ? kEnter : c.kind == CHOICE ? kSelect : "");
    }
    wxCheckBox* check = WHelper::isCheckBox(control(every, "Print Labels"));
    EXPECT_EQ(WxToWin1252(check->GetLabel()), "Yes?");
    // Only the program can put the box into the undetermined state; once the operator has clicked
    // it, further clicks alternate between yes and no.
    EXPECT_FALSE(check->Is3rdStateAllowedForUser());
    EXPECT_EQ(WxToWin1252(control(every, "Format")->GetToolTipText()), "Item format");
}

// Strings are given and compared as raw bytes, including values such as 0x81 that have no
// printable Windows-1252 character. Choices match ASCII letters in any case and then show the
// list's own spelling. Check boxes are strict: "Yes" reads back as "Y", but "yes" and "" read back
// as "N".
TEST_F(Panels, ValuesRoundTripByteForByte)
{
    struct Case {
        const char* name;
        std::string value;
        bool modified;
        std::string shown;
        bool result;
    } cases[] = {
        {"Note", "\xA3 5 \x80\x81\x8D\x8F\x90\x9D\xFF", true, "\xA3 5 \x80\x81\x8D\x8F\x90\x9D\xFF", true},
        {"Reference", "", false, "", true},
        {"Town", "z\xFCRICH", true, "Z\xFCrich", true},     // ASCII letters match in any case
        {"Town", "A\x81" "B", false, "A\x81" "B", true},
        {"Town", "\xE0uro", true, kSelect, false},             // 0xE0 is not 0x80's lower case
        {"Format", "Nowhere", true, kSelect, false},
        {"Print Labels", "Y", true, "Y", true},
        {"Print Labels", "Yes", false, "Y", true},
        {"Print Labels", "yes", true, "N", true},
        {"Print Labels", "", true, "N", true},
        {"Confirm", "N", true, "N", true},
    };
    WPanel* p = panel(KINDS, "Every Kind");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" <- ") + c.value);
        wxWindow* w = control(p, c.name);
        // Several cases share a control, so each starts from unset; otherwise a refused value
        // could not be told from one left by the case before.
        WHelper::setUnset(w);
        // Refusal and the modified mark are independent. "Nowhere" is not in the list of "Format",
        // so the call returns false and the placeholder shows, yet the control still carries the
        // mark passed in.
        EXPECT_EQ(ParamPair::setValue(w, c.value.c_str(), c.modified), c.result);
        EXPECT_EQ(bytes(ParamPair::getValue(w)), c.shown);
        // A check box counts as modified once it is no longer undetermined.
        EXPECT_EQ(WHelper::getWindowValue(w), WHelper::isCheckBox(w) ? true : c.modified);
        // The control's text in the window is the Windows-1252 reading.
        if (WHelper::isTextControl(w)) {
            EXPECT_EQ(WHelper::isTextControl(w)->GetValue(), Win1252ToWx(c.shown.c_str()));
        }
    }
}

TEST_F(Panels, UnsetAndDefaultAreNotModifications)
{
    WPanel* p = panel(KINDS, "Every Kind");
    for (const char* name : {"Note", "Town", "Print Labels", "Confirm", "Handover Day"}) {
        SCOPED_TRACE(name);
        wxWindow* w = control(p, name);
        // Marked first, so that the last check of the loop would notice a mark that survived both
        // calls.
        WHelper::markModified(w);
        WHelper::setDefault(w);
        // A check box reads back as "Y" or "N" however its range spells the values, so the default
        // "No" of "Confirm" comes back as "N". The other controls give the default exactly as
        // declared.
        EXPECT_EQ(bytes(ParamPair::getValue(w)),
                  std::string(name) == "Confirm"        ? "N"
                  : std::string(name) == "Print Labels" ? "Y"
                                                        : WHelper::getParam(w)->def);
        EXPECT_FALSE(WHelper::isUnset(w));
        WHelper::setUnset(w);
        EXPECT_TRUE(WHelper::isUnset(w));
        EXPECT_FALSE(WHelper::getWindowValue(w));
    }
}

TEST_F(Panels, ChoiceSelectionAndModifiedMark)
{
    myChoice* c = WHelper::isChoice(control(panel(KINDS, "Every Kind"), "Format"));
    c->SetSelection(0);
    EXPECT_FALSE(c->isModified());   // the placeholder is no value
    // Index 0 is the placeholder, so 2 is the second real value, "Parcel".
    c->SetSelection(2);
    EXPECT_TRUE(c->isModified());
    c->clearModified();
    c->SetStringSelection(wxASCII_STR("Letter"));   // selections by text go the same way
    EXPECT_TRUE(c->isModified());

    // The same list again changes nothing, not even a cleared mark.
    c->clearModified();
    // The list passed in leaves out the placeholder; the refill puts it in front by itself, and
    // the comparison below skips it too.
    WHelper::setChoiceItems(c, KPString("Letter%Parcel%Large Letter").split('%'));
    EXPECT_FALSE(c->isModified());
    EXPECT_EQ(bytes(ParamPair::getValue(c)), "Letter");
    EXPECT_FALSE(WHelper::choiceItemsDiffer(c, KPString("Letter%Parcel%Large Letter").split('%')));

    // A new list keeps the selected value (in any case), else the placeholder.
    WHelper::setChoiceItems(c, KPString("LETTER%Tray").split('%'));
    EXPECT_EQ(items(c), (Items{kSelect, "LETTER", "Tray"}));
    // "Letter" was selected before, so the match ignores case and the control now shows the new
    // list's spelling.
    EXPECT_EQ(bytes(ParamPair::getValue(c)), "LETTER");
    WHelper::setChoiceItems(c, KPString("Bag").split('%'));
    EXPECT_EQ(bytes(ParamPair::getValue(c)), kSelect);
    // An empty list leaves the placeholder alone.
    WHelper::setChoiceItems(c, KPList<KPString>());
    EXPECT_EQ(items(c), (Items{kSelect}));

    // setChoices refills from the record given, other controls are left alone.
    PSPARAM record = c->param;
    // Written through "%s" because the range itself contains a percent sign, which would be read
    // as a conversion if it were the format string.
    std::snprintf(record.range, sizeof record.range, "%s", "A%B");
    WHelper::setChoices(c, record);
    EXPECT_EQ(items(c), (Items{kSelect, "A", "B"}));
    // Only the copied record was altered, so the control keeps its declared range. The doubled
    // separator in that range produces no empty item: the list built from it held just three
    // values.
    EXPECT_EQ(bytes(c->param.range), "Letter%%Parcel%Large Letter");
}

TEST_F(Panels, AChoiceWithoutItemsEndsUnsetting)
{
    wxWindow* w = control(panel(KINDS, "Edge Cases"), "Empty List");
    EXPECT_FALSE(ParamPair::setValue(w, "x", true));
    // Even the placeholder is refused, since this control was built without any item, unlike a
    // choice refilled with an empty list, which keeps the placeholder. Unsetting and taking the
    // default must then cope with having nothing to select.
    EXPECT_FALSE(ParamPair::setValue(w, kSelect, false));
    WHelper::setUnset(w);
    WHelper::setDefault(w);
    EXPECT_EQ(bytes(ParamPair::getValue(w)), "");
    EXPECT_TRUE(WHelper::isUnset(w));
}

TEST_F(Panels, CheckBoxTakesItsDefaultWithTheFocus)
{
    WPanel* p = panel(KINDS, "Every Kind");
    struct Case {
        const char* name;
        const char* before;   // nullptr: undetermined
        const char* after;
    } cases[] = {
        {"Print Labels", nullptr, "Y"},   // default "Y"
        {"Confirm", nullptr, "N"},        // default "No"
        {"Print Labels", "N", "N"},       // already decided: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxWindow* w = control(p, c.name);
        // The state is set up for each case because "Print Labels" appears twice and would
        // otherwise keep the "Y" from its first run.
        if (c.before)
            ParamPair::setValue(w, c.before, true);
        else
            WHelper::setUnset(w);
        wxFocusEvent focus(wxEVT_SET_FOCUS, w->GetId());
        focus.SetEventObject(w);
        // Handing the event straight to the control keeps the result independent of which window
        // really has the focus.
        w->GetEventHandler()->ProcessEvent(focus);
        EXPECT_EQ(bytes(ParamPair::getValue(w)), c.after);
    }
}

TEST_F(Panels, UnknownWindowsAreRefused)
{
    WPanel* p = panel(KINDS, "Every Kind");
    // A row's label is a handy window that is none of the three parameter controls.
    wxWindow* label = p->findRow(elementId("Format")).label;
    EXPECT_EQ(raisedText([&] { ParamPair::getValue(label); }),
              "ParamPair:getValue - unknown window");
    // Reading and writing are expected to raise the same text, compared in full.
    EXPECT_EQ(raisedText([&] { ParamPair::setValue(label, "x", true); }),
              "ParamPair:getValue - unknown window");
    EXPECT_EQ(raisedText([&] { WHelper::getWindowValue(label); }),
              "WHelper:getWindowValue - unknown window");
    // The others ignore it.
    EXPECT_FALSE(WHelper::isUnset(label));
    // These two calls return nothing to compare; the test passes them if they do not raise.
    WHelper::setUnset(label);
    WHelper::markModified(label);
    // Check boxes also have an empty unset text, so an empty result does not by itself mean that
    // the window is unknown.
    EXPECT_EQ(bytes(WHelper::getUnsetText(label)), "");
}

} // namespace
