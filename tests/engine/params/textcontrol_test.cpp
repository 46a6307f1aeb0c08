// The parameter text control: its pop-up menu, the default on entering an
// unset field, and the length limit on typing.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "engine/params/textcontrol.h"
#include "engine/params/whelper.h"
#include "guitoolkit/textedge.h"
#include "paramsfixture.h"
#include "tests/guitest/guitest.h"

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
    TextControl* note = WHelper::isTextControl(control(p, "Note"));
    guitest::SaveScreenshot(p->GetParent(), "focus_frame");
    note->SetFocus();
    guitest::ProcessEvents();
    ASSERT_TRUE(note->HasFocus());
    EXPECT_EQ(bytes(ParamPair::getValue(note)), "\xA3 5");
    EXPECT_TRUE(WHelper::getWindowValue(note));
    long from = -1, to = -1;
    note->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, note->GetLastPosition());

    // A field holding any other text keeps it.
    ParamPair::setValue(day, "42", false);
    day->SetFocus();
    guitest::ProcessEvents();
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
    two->SetPosition(wxPoint(0, 0));
    free->SetPosition(wxPoint(0, 40));
    frame->Show();
    guitest::ProcessEvents();
    // The program's own texts are never cut: the placeholder still reads as unset.
    EXPECT_EQ(bytes(ParamPair::getValue(two)), "- please enter -");
    EXPECT_TRUE(WHelper::isUnset(two));

    wxUIActionSimulator keys;
    for (TextControl* text : {two, free}) {
        text->ChangeValue(wxString());
        text->SetFocus();
        guitest::ProcessEvents();
        ASSERT_TRUE(text->HasFocus());
        keys.Text("12345");
        guitest::ProcessEvents();
    }
    EXPECT_EQ(WxToWin1252(two->GetValue()), "12");
    EXPECT_EQ(WxToWin1252(free->GetValue()), "12345");
    // Typing over a selection stays possible at the limit.
    two->SelectAll();
    two->SetFocus();
    keys.Text("9");
    guitest::ProcessEvents();
    EXPECT_EQ(WxToWin1252(two->GetValue()), "9");
}

} // namespace
