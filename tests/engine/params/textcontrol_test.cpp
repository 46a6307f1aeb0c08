// The parameter text control: its pop-up menu, the default on entering an
// unset field, and the length limit on typing.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/clipbrd.h>

#include "engine/params/textcontrol.h"
#include "engine/params/whelper.h"
#include "guitoolkit/textedge.h"
#include "paramsfixture.h"

namespace {

using namespace paramstest;

std::vector<std::string> labels(wxMenu* menu)
{
    std::vector<std::string> out;
    // The toolkit may add the title and a separator as items of its own.
    for (wxMenuItem* item : menu->GetMenuItems())
        if (item->GetId() >= SortPopupMenu::ID_CLEAR && item->GetId() <= SortPopupMenu::ID_MAX)
            out.push_back(WxToWin1252(item->GetItemLabelText()));
    return out;
}

// What the control receives when the operator enters it.
void enter(wxWindow* control)
{
    wxFocusEvent focus(wxEVT_SET_FOCUS, control->GetId());
    focus.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(focus);
}

PSPARAM record(const char* name, const char* def, const char* range, int length = -1)
{
    PSPARAM p = {};
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.def, sizeof p.def, "%s", def);
    std::snprintf(p.range, sizeof p.range, "%s", range);
    std::snprintf(p.description, sizeof p.description, "%s", "About it");
    p.length = length;
    return p;
}

TEST_F(Panels, PopUpMenuOffersClearDefaultMinAndMax)
{
    struct Case {
        PSPARAM param;
        std::vector<std::string> items;
    } cases[] = {
        {record("Day", "10", "1-99"), {"Default (10)", "Min (1)", "Max (99)"}},
        {record("Free", "", ""), {"Clear"}},
        {record("Code", "AB-1", "@^[A-Z]+-[0-9]+$"), {"Default (AB-1)", "Max (Z]+-[0-9]+$)"}},
        {record("Offset", "", "-5"), {"Clear", "Max (5)"}},
        {record("Fixed", "7", "7"), {"Default (7)", "Min (7)"}},
        {record("Firm", "R&D \x80", ""), {"Clear", "Default (R&D \x80)"}},   // '&' shown as itself
    };
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Menu"));
    for (Case& c : cases) {
        SCOPED_TRACE(c.param.name);
        TextControl* text = WHelper::createTextControl(frame, wxID_ANY, c.param);
        SortPopupMenu* menu = text->BuildPopupMenu();
        EXPECT_EQ(text->GetLastMenu(), menu);
        EXPECT_EQ(WxToWin1252(menu->GetTitle()), c.param.name);
        EXPECT_EQ(labels(menu), c.items);
    }
    // Menu identifiers as the rest of the program knows them.
    TextControl* day = WHelper::createTextControl(frame, wxID_ANY, cases[0].param);
    SortPopupMenu* menu = day->BuildPopupMenu();
    EXPECT_NE(menu->FindItem(12202), nullptr);
    EXPECT_NE(menu->FindItem(12203), nullptr);
    EXPECT_NE(menu->FindItem(12204), nullptr);
    TextControl* offset = WHelper::createTextControl(frame, wxID_ANY, cases[3].param);
    EXPECT_NE(offset->BuildPopupMenu()->FindItem(12201), nullptr);
}

TEST_F(Panels, MenuItemsAndFocusCountAsTheOperatorsChange)
{
    WPanel* p = panel(KINDS, "Every Kind");
    TextControl* day = WHelper::isTextControl(control(p, "Handover Day"));
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(WxToWin1252(day->GetToolTipText()), "Day of hand-over");

    struct Case {
        int item;
        const char* shown;
    } cases[] = {{12204, "99"}, {12203, "1"}, {12202, "10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        WHelper::setUnset(day);
        int marks = setup->marks;
        wxCommandEvent pick(wxEVT_MENU, c.item);
        day->BuildPopupMenu()->ProcessEvent(pick);
        EXPECT_EQ(bytes(ParamPair::getValue(day)), c.shown);
        EXPECT_TRUE(WHelper::getWindowValue(day));
        EXPECT_EQ(setup->marks, marks + 1);
    }

    // Entering an unset field puts the default in, all selected, as a change.
    // (The focus events are sent directly: the test display is shared, and
    // another program's window may hold the real focus.)
    TextControl* note = WHelper::isTextControl(control(p, "Note"));
    int marks = setup->marks;
    enter(note);
    EXPECT_EQ(bytes(ParamPair::getValue(note)), "\xA3 5");
    EXPECT_TRUE(WHelper::getWindowValue(note));
    EXPECT_EQ(setup->marks, marks + 1);
    long from = -1, to = -1;
    note->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, note->GetLastPosition());

    // A field holding any other text keeps it.
    ParamPair::setValue(day, "42", false);
    enter(day);
    EXPECT_EQ(bytes(ParamPair::getValue(day)), "42");
    EXPECT_FALSE(WHelper::getWindowValue(day));

    // SetParam replaces the record but not the tool tip.
    day->SetParam(record("Other", "1", "1-2"));
    EXPECT_EQ(bytes(day->GetParam().name), "Other");
    EXPECT_EQ(WxToWin1252(day->GetToolTipText()), "Day of hand-over");
}

TEST_F(Panels, TypingStopsAtTheParametersLength)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Typing"));
    TextControl* two = WHelper::createTextControl(frame, wxID_ANY, record("Two", "", "", 2));
    TextControl* free = WHelper::createTextControl(frame, wxID_ANY, record("Free", "", "", -1));
    // The program's own texts are never cut: the placeholder still reads as unset.
    EXPECT_EQ(bytes(ParamPair::getValue(two)), "- please enter -");
    EXPECT_TRUE(WHelper::isUnset(two));

    // A typed character is kept from the field (true) or left to it (false).
    // Sent directly, as the shared test display's keyboard may be elsewhere.
    auto kept = [](wxTextCtrl* text, wxChar c) {
        wxKeyEvent key(wxEVT_CHAR);
        key.m_uniChar = c;
        key.m_keyCode = c;
        key.SetEventObject(text);
        return text->GetEventHandler()->ProcessEvent(key);
    };
    two->ChangeValue(wxASCII_STR("1"));
    two->SetInsertionPointEnd();
    EXPECT_FALSE(kept(two, '2'));
    two->ChangeValue(wxASCII_STR("12"));
    two->SetInsertionPointEnd();
    EXPECT_TRUE(kept(two, '3'));
    EXPECT_FALSE(kept(two, WXK_BACK));   // editing keys still work
    two->SetSelection(0, 1);
    EXPECT_FALSE(kept(two, '9'));        // typing over a selection
    free->ChangeValue(wxString(wxUniChar('x'), 80));
    EXPECT_FALSE(kept(free, '3'));

    // A paste is cut to what still fits.
    for (const char* clip : {"abcdef", "z"}) {
        SCOPED_TRACE(clip);
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(wxASCII_STR(clip)));
        wxTheClipboard->Close();
        two->ChangeValue(wxString());
        wxClipboardTextEvent paste(wxEVT_TEXT_PASTE, two->GetId());
        paste.SetEventObject(two);
        two->GetEventHandler()->ProcessEvent(paste);
        EXPECT_EQ(WxToWin1252(two->GetValue()), std::string(clip).substr(0, 2));
    }
}

} // namespace
