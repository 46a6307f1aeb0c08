// The advanced run options panel over the store of the test services.
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>

#include "app/ui/wadvanced.h"
#include "engine/llpsstore.h"
#include "guitoolkit/refreshframe.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/program_fixture.h"

namespace {

// Reads a list box's rows top to bottom as UTF-8, so the tests can compare both content and order.
// The id must belong to a wxListBox inside the panel, because the cast result is used unchecked.
std::vector<std::string> Items(wxWindow* panel, int id)
{
    std::vector<std::string> out;
    for (const wxString& s : dynamic_cast<wxListBox*>(panel->FindWindow(id))->GetStrings())
        out.push_back(s.utf8_string());
    return out;
}

// Hands the event straight to the control's handler, so the effects are visible as soon as this
// returns. It neither changes the control's own state nor checks that it is enabled; a check box
// needs SetValue first.
void Press(wxWindow* panel, int id, wxEventType type = wxEVT_BUTTON)
{
    wxCommandEvent e(type, id);
    e.SetEventObject(panel->FindWindow(id));
    panel->FindWindow(id)->GetEventHandler()->ProcessEvent(e);
}

// SetSelection sends no event, so the panel sees the new row only when a later Press makes it
// look.
void Select(wxWindow* panel, int id, int n)
{
    dynamic_cast<wxListBox*>(panel->FindWindow(id))->SetSelection(n);
}

} // namespace

using AdvancedTest = ProgramTest;

TEST_F(AdvancedTest, ListsFollowTheStoreAtEveryClick)
{
    LLPSStore& store = GetLLPSStore();
    // The store is shared state outside the window, so a known selection and run mode are set
    // before the panel first reads them.
    store.setBITS(0, false);
    store.setMainByName("Quorra DSA 70");
    store.setRunMode(0);
    wxCommandEvent open(wxEVT_MENU, OrvSortBase::AdvancedRunOptions);
    window->GetEventHandler()->ProcessEvent(open);
    RefreshableFrame* frame = window->GetAdvancedWindow();
    ASSERT_NE(frame, nullptr);
    window->GetEventHandler()->ProcessEvent(open);   // raised, not a second one
    EXPECT_EQ(window->GetAdvancedWindow(), frame);
    auto* panel = dynamic_cast<WAdvanced*>(frame->FindWindow(wxASCII_STR("WAdvanced")));
    ASSERT_NE(panel, nullptr);

    using Names = std::vector<std::string>;
    EXPECT_EQ(Items(panel, WAdvanced::Selected), Names({"Quorra DSA 70"}));
    EXPECT_EQ(Items(panel, WAdvanced::Available), Names({"Quorra ZDA 70", "Royal Test"}));
    EXPECT_FALSE(panel->FindWindow(WAdvanced::MakeMain)->IsEnabled());
    Press(panel, WAdvanced::Remove);   // the only one stays
    EXPECT_EQ(Items(panel, WAdvanced::Selected), Names({"Quorra DSA 70"}));

    // Row 1 of the available list is "Royal Test".
    Select(panel, WAdvanced::Available, 1);
    Press(panel, WAdvanced::Add);
    EXPECT_EQ(Items(panel, WAdvanced::Selected), Names({"Quorra DSA 70", "Royal Test"}));
    EXPECT_EQ(store.getNumSelected(), 2);
    auto* sequential = dynamic_cast<wxCheckBox*>(panel->FindWindow(WAdvanced::Sequential));
    EXPECT_TRUE(sequential->IsEnabled());
    sequential->SetValue(true);
    Press(panel, WAdvanced::Sequential, wxEVT_CHECKBOX);
    EXPECT_EQ(store.getRunMode(), 1);
    // Read again after the event, since a refresh from the store could have unticked the box.
    EXPECT_TRUE(sequential->GetValue());
    guitest::SaveScreenshot(frame, "advanced_run_options");

    Select(panel, WAdvanced::Selected, 1);
    Press(panel, WAdvanced::MakeMain);
    EXPECT_EQ(store.getMainName(), "Royal Test");
    EXPECT_EQ(Items(panel, WAdvanced::Selected), Names({"Royal Test", "Quorra DSA 70"}));

    // A third service ends the chained run.
    Press(panel, WAdvanced::Add);
    // Nothing was selected before this Add: the one service left, "Quorra ZDA 70", is taken,
    // making 2 + 1 = 3.
    EXPECT_EQ(store.getNumSelected(), 3);
    EXPECT_EQ(store.getRunMode(), 0);
    EXPECT_FALSE(sequential->IsEnabled());

    // Removing the main service makes the next one main.
    Select(panel, WAdvanced::Selected, 0);
    Press(panel, WAdvanced::Remove);
    EXPECT_EQ(store.getMainName(), "Quorra DSA 70");

    frame->Close(true);
    // A closed frame is destroyed later, from the event loop, so events must run before the
    // window's pointer is checked; `frame` must not be used afterwards.
    guitest::ProcessEvents();
    EXPECT_EQ(window->GetAdvancedWindow(), nullptr);
    // Puts the shared store back for the tests that follow; the run mode is already 0.
    store.setBITS(0, false);
    store.setMainByName("Quorra DSA 70");
}
