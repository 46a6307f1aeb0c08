// Every window the main window opens gives each of its buttons, check boxes
// and radio buttons a letter of its own for Alt, and shows the texts as
// they are written.
#include <memory>
#include <string>
#include <vector>

#include <wx/testing.h>

#include "app/runinfo.h"
#include <algorithm>
#include <wx/filectrl.h>
#include <wx/generic/filectrlg.h>

#include "dbtools/dbdef.h"
#include "dbtools/twkfiledialog.h"
#include "tests/mainwindow/choosefile.h"
#include "mainwindow/dbselect.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"
#include "tests/mainwindow/program_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// Takes the first match in wxWidgets' list of top-level windows, or null. Destroy() only queues
// such a window for deletion, so one already closed can still be in that list; the IsBeingDeleted
// and IsShown tests keep it from being taken for a newly opened one.
wxTopLevelWindow* shownTitled(const char* title)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetLabel() == wxASCII_STR(title) && !w->IsBeingDeleted() && w->IsShown())
            return dynamic_cast<wxTopLevelWindow*>(w);
    return nullptr;
}

void check(wxWindow* w, const char* title, const Texts& shown)
{
    SCOPED_TRACE(title);
    // Leaves only this function, not the test that called it: the caller goes on to the next
    // window and must test its own pointer for null.
    ASSERT_NE(w, nullptr);
    std::string name = std::string("letters_") + title;
    // The title becomes part of a file name: "View Database" is saved as letters_View_Database.
    std::replace(name.begin(), name.end(), ' ', '_');
    guitest::SaveScreenshot(w, name);
    Texts found = guitest::ShownButtonTexts(w), wanted = shown;
    // Sorting makes the order of the controls irrelevant, but repeats still count: "Unlink" is
    // listed twice for Input Mappings and must be found twice.
    std::sort(found.begin(), found.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(found, wanted);
    // Compared with an empty list, rather than tested for emptiness, so that a failure prints the
    // faults themselves.
    EXPECT_EQ(guitest::MnemonicFaults(w), Texts());
}

// Calls the button's handler directly and returns when it does, so a handler that opens a modal
// dialog needs wxTEST_DIALOG around the call. The window must have a child with this id.
void press(wxWindow* w, int id)
{
    wxCommandEvent e(wxEVT_BUTTON, id);
    w->FindWindow(id)->GetEventHandler()->ProcessEvent(e);
}

// Looks at the file chooser and cancels it.
class LookAtChooser : public wxExpectModalBase<TWKFileDialog, LookAtChooser> {
protected:
    int OnInvoked(TWKFileDialog* d) const override
    {
        check(d, "chooser", {"Show hidden files", "Open", "Cancel"});
        // Becomes the result of the chooser's ShowModal, so no file is picked.
        return wxID_CANCEL;
    }
};

using LettersTest = ProgramTest;

TEST_F(LettersTest, EveryButtonOfTheMainWindowsWindowsHasALetterOfItsOwn)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    // Drops what the load wrote, so that the last check of the test sees only messages from the
    // windows opened below.
    TakeTrace();
    const Texts database = {"View...", "Define...", "Create New Table...", "Comma", "Tab", "Other",
                            "Header Record", "Quote all fields", "Select Different Database...",
                            "OK", "Apply", "Cancel"};
    const struct {
        int command;
        const char* title;
        Texts shown;
    } cases[] = {
        {OrvSortBase::SelectInput, "Configure Input Database", database},
        {OrvSortBase::SelectOutput, "Configure Output Database", database},
        {OrvSortBase::InputMappings, "Input Mappings",
         {"View", "Unlink", "Link", "Auto", "Unlink", "OK", "Apply", "Cancel"}},
        {OrvSortBase::OutputMappings, "Output Mappings",
         {"View", "Unlink", "Add ->", "<- Remove", "Remove All", "<- Link ->", "Auto", "Set Key", "Rename",
          "Unlink", "OK", "Apply", "Cancel"}},
        {OrvSortBase::AdvancedRunOptions, "Advanced Run Options", {"Add", "Sequential?", "Remove", "OK"}},
        {OrvSortBase::Preferences, "Preferences", {"OK", "Apply", "Cancel"}},
    };
    for (const auto& c : cases) {
        wxCommandEvent open(wxEVT_MENU, c.command);
        // This command asks for a file before its window appears, so the modal chooser is answered
        // with out.csv; the other commands are sent with no dialog expected.
        if (c.command == OrvSortBase::SelectOutput) {
            wxTEST_DIALOG(window->GetEventHandler()->ProcessEvent(open), ChooseFile(Path("out.csv")));
        } else {
            window->GetEventHandler()->ProcessEvent(open);
        }
        wxTopLevelWindow* w = shownTitled(c.title);
        check(w, c.title, c.shown);
        if (w != nullptr && c.command == OrvSortBase::SelectInput) {
            // The tools the panel opens.
            wxTEST_DIALOG(press(w, WDBSelectEx::SelectId), LookAtChooser());
            press(w, WDBSelectEx::ViewId);
            check(shownTitled("View Database"), "View Database", {"Multi-record view", "Lock Cell Sizes", "Close"});
            // Defined on a file of fixed records only; the window alone here.
            auto* owner = dynamic_cast<DBToolOwner*>(w->FindWindow(WDBSelectEx::ViewId)->GetParent()->GetParent());
            // The owner is looked up two parents above the View button; a change in that nesting
            // makes the cast give null and ends the test here.
            ASSERT_NE(owner, nullptr);
            (new WDBDefFrame(owner, wxID_ANY, wxASCII_STR("Define fields")))->Show();
            check(shownTitled("Define fields"), "Define fields", {"Add", "Delete", "Clear All", "OK", "Cancel"});
            // The tools go before the window they were opened from, whose panel is the owner
            // handed to the Define window.
            for (const char* tool : {"View Database", "Define fields"})
                if (wxTopLevelWindow* t = shownTitled(tool))
                    t->Destroy();
        }
        // Null when the window never opened; check has already reported that.
        if (w != nullptr)
            w->Destroy();
        guitest::ProcessEvents();
    }

    window->ShowOutOfRangeParameters(Hub().GetRun());
    check(shownTitled("Out Of Range Parameters"), "Out Of Range Parameters", {"Goto", "OK"});
    window->ShowUnfinishedParameters(Hub().GetRun(), false);
    check(shownTitled("Unfinished Parameters"), "Unfinished Parameters", {"Default", "Default All", "OK"});
    // An empty RunInfo is enough to show the window, so no run is started.
    window->ShowRunWindow(Hub().GetRun(), std::make_shared<RunInfo>(), false);
    check(shownTitled("Run Information"), "Run Information", {"Stop", "Close"});
    window->CloseRunWindow();
    for (const char* title : {"Out Of Range Parameters", "Unfinished Parameters"})
        if (wxTopLevelWindow* t = shownTitled(title))
            t->Destroy();
    guitest::ProcessEvents();
    EXPECT_EQ(TakeTrace(), "");
}

} // namespace
