// The search dialog: searching, the found-count texts, re-filtering by
// date, stopping mid-walk, ending with a location, and its error boxes.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "guitoolkit/pathsearch.h"
#include "tests/core/testutil.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"
#include "tests/guitoolkit/pathsearch_gui.h"
#include "tests/guitoolkit/trace_capture.h"

using namespace pathsearchgui;

namespace {

// Drives the search dialog through its own controls while it is modal, then checks what it showed
// and what it left in the PathSearch behind it. Fixture::run puts a dialog over the fixture's
// PathSearch and passes it to a callback, which presses buttons and sends events. The PathSearch
// outlives the dialog, so module, results and chosen location can be read after the run, and a
// second run starts from what the first left. Tests that need a walk in progress build 400
// locations and act from a timer.
const char kModule[] = "OrvelSort Data Path";

// As shown: without the underline mark of a button's letter.
wxString label(wxWindow* w)
{
    return wxControl::RemoveMnemonics(w->GetLabel());
}

// Climbs exactly two parents from the list. With another window between them the cast gives null.
// The box's caption doubles as the found count, so tests read search results from it.
wxStaticBox* locationsBox(WPathSearch* d)
{
    wxListBox* list = dynamic_cast<wxListBox*>(d->FindWindow(WPathSearch::LocationsId));
    // The list sits in an unlabelled group inside "Locations".
    return dynamic_cast<wxStaticBox*>(list->GetParent()->GetParent());
}

wxListBox* locations(WPathSearch* d)
{
    return dynamic_cast<wxListBox*>(d->FindWindow(WPathSearch::LocationsId));
}

// The one static text: the directory being searched.
wxStaticText* progressText(wxWindow* w)
{
    // Goes depth first and returns the first static text met, so a second one placed earlier in
    // the dialog would be taken instead.
    for (wxWindow* child : w->GetChildren()) {
        if (wxStaticText* t = dynamic_cast<wxStaticText*>(child))
            return t;
        if (wxStaticText* t = progressText(child))
            return t;
    }
    // Null tells the calling level to go on with its next child.
    return nullptr;
}

wxTextCtrl* lookIn(WPathSearch* d)
{
    return dynamic_cast<wxTextCtrl*>(d->FindWindow(WPathSearch::LookInId));
}

struct Fixture {
    TempDir tmp{"wpathsearch"};
    PathSearch search;
    wxFrame* owner = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("owner"));

    Fixture()
    {
        // Two modules are in use, which is the count the module box must show. "PIF Path" is left
        // out so that a test can ask for a module not in use.
        search.SetInApplication(kModule, true);
        search.SetInApplication("Mailsort Path", true);
        search.SetModule(kModule);
    }
    // A top-level window is ended with Destroy, not delete, so that events still pending for it
    // can be handled first.
    ~Fixture() { owner->Destroy(); }

    int run(std::function<void(WPathSearch*)> act)
    {
        // Neither wxOK nor wxCANCEL, so a run whose ShowModal never returned a code fails the
        // caller's check.
        int rc = -1;
        WPathSearch dialog(owner, &search, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, wxASCII_STR("Search"));
        // The assignment sits inside the macro because the expectation holds only while that code
        // runs; act is called during ShowModal.
        wxTEST_DIALOG(rc = dialog.ShowModal(), ExpectSearchDialog(act));
        return rc;
    }
};

TEST(WPathSearch, SearchListsTheLocationsAndOkChoosesOne)
{
    Fixture f;
    // Two folders hold the first module's file and one holds the other's, so the same tree gives 2
    // locations, then 1. A location is the folder, not the file in it.
    touch(f.tmp.path + "/first/twkms0.dat");
    touch(f.tmp.path + "/second/sub/twkms0.dat");
    touch(f.tmp.path + "/other/msortb.dat");
    f.search.SetStartDirectory(f.tmp.path.c_str());

    const int rc = f.run([&](WPathSearch* d) {
        wxComboBox* module = dynamic_cast<wxComboBox*>(d->FindWindow(WPathSearch::ModuleId));
        EXPECT_EQ(module->GetCount(), 2u);  // only the modules in use
        EXPECT_EQ(module->GetValue(), wxASCII_STR(kModule));
        EXPECT_EQ(lookIn(d)->GetValue(), wxString::FromUTF8(f.tmp.path.c_str()));
        EXPECT_EQ(label(locationsBox(d)), wxASCII_STR("Locations"));
        EXPECT_FALSE(d->FindWindow(WPathSearch::OkId)->IsEnabled());
        EXPECT_EQ(guitest::ShownButtonTexts(d), (std::vector<std::string>{"Browse...", "Search", "OK", "Cancel"}));
        EXPECT_EQ(guitest::MnemonicFaults(d), std::vector<std::string>());

        press(d, WPathSearch::SearchId);
        EXPECT_EQ(label(locationsBox(d)), wxASCII_STR("Found 2 locations"));
        ASSERT_EQ(locations(d)->GetCount(), 2u);
        EXPECT_EQ(locations(d)->GetString(1),
                  wxString::FromUTF8((f.tmp.path + "/second/sub").c_str()));
        EXPECT_EQ(label(d->FindWindow(WPathSearch::SearchId)), wxASCII_STR("Search"));
        // Finding locations is not enough to enable OK; a row must be selected.
        EXPECT_FALSE(d->FindWindow(WPathSearch::OkId)->IsEnabled());
        selectLocation(d, 1);
        EXPECT_TRUE(d->FindWindow(WPathSearch::OkId)->IsEnabled());
        guitest::SaveScreenshot(d, "wpathsearch_found");
        press(d, WPathSearch::OkId);
    });
    EXPECT_EQ(rc, wxOK);
    EXPECT_EQ(f.search.GetModule(), kModule);
    EXPECT_EQ(f.search.GetSelectedLocation(), f.tmp.path + "/second/sub");

    // Another module, chosen in the box, Enter in the Look-in field, and a
    // double click on the one location found.
    const int again = f.run([&](WPathSearch* d) {
        wxComboBox* module = dynamic_cast<wxComboBox*>(d->FindWindow(WPathSearch::ModuleId));
        // Setting the selection from code sends no event, so the one a user's choice would cause
        // is sent by hand.
        module->SetStringSelection(wxASCII_STR("Mailsort Path"));
        wxCommandEvent pick(wxEVT_COMBOBOX, WPathSearch::ModuleId);
        module->GetEventHandler()->ProcessEvent(pick);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, WPathSearch::LookInId);
        // ProcessEvent returns after the handler has run, so the search is over when the caption
        // is read.
        lookIn(d)->GetEventHandler()->ProcessEvent(enter);
        EXPECT_EQ(label(locationsBox(d)), wxASCII_STR("Found 1 location"));
        selectLocation(d, 0, true);
    });
    EXPECT_EQ(again, wxOK);
    EXPECT_EQ(f.search.GetModule(), "Mailsort Path");
    EXPECT_EQ(f.search.GetSelectedLocation(), f.tmp.path + "/other");
}

TEST(WPathSearch, DateFilterRefiltersTheListWithoutSearchingAgain)
{
    Fixture f;
    touch(f.tmp.path + "/new/twkms0.dat");
    // 3 * 366 * 86400 is 94867200 seconds, over three years, so this file is outside the past year
    // whatever today's date.
    touch(f.tmp.path + "/old/twkms0.dat", time(nullptr) - 3 * 366 * 86400);
    f.search.SetStartDirectory(f.tmp.path.c_str());

    const int rc = f.run([&](WPathSearch* d) {
        press(d, WPathSearch::SearchId);
        EXPECT_EQ(label(locationsBox(d)), wxASCII_STR("Found 2 locations"));
        // The quotes close before the star so that the shell expands it. With the tree emptied,
        // another walk would find 0 locations, not the 1 expected below.
        std::system(("rm -rf '" + f.tmp.path + "'/*").c_str());  // no second walk

        wxRadioBox* date = dynamic_cast<wxRadioBox*>(d->FindWindow(WPathSearch::DateId));
        date->SetStringSelection(wxASCII_STR("Within the past year"));
        wxCommandEvent pick(wxEVT_RADIOBOX, WPathSearch::DateId);
        // The event carries the chosen index, as one from a real click does.
        pick.SetInt(date->GetSelection());
        date->GetEventHandler()->ProcessEvent(pick);
        EXPECT_EQ(label(locationsBox(d)), wxASCII_STR("Found 1 location"));
        ASSERT_EQ(locations(d)->GetCount(), 1u);
        EXPECT_EQ(locations(d)->GetString(0), wxString::FromUTF8((f.tmp.path + "/new").c_str()));
        EXPECT_EQ(f.search.GetDateFilter(), "Within the past year");
        press(d, WPathSearch::CancelId);
    });
    EXPECT_EQ(rc, wxCANCEL);
}

// Presses Search and runs act from a timer once three locations are
// listed, as a user's click arrives while the walk goes on.
void searchAndActMidway(WPathSearch* d, std::function<void()> act)
{
    // The ticks arrive only because the walk handles events as it runs. The press below returns
    // once the walk has ended, so callers can check the final state straight after.
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (locations(d)->GetCount() < 3 || !d->IsSearching())
            return;
        // Stopped before act, so that events handled inside act cannot start it a second time.
        timer.Stop();
        act();
    });
    timer.Start(2);
    press(d, WPathSearch::SearchId);
    timer.Stop();
}

// Must stay far above the three rows the timer waits for, so that the walk is still going when act
// runs.
const unsigned kManyLocations = 400;

void makeManyLocations(Fixture& f)
{
    for (unsigned i = 0; i < kManyLocations; ++i)
        touch(f.tmp.path + "/" + std::to_string(1000 + i) + "/deep/twkms0.dat");
    f.search.SetStartDirectory(f.tmp.path.c_str());
}

TEST(WPathSearch, StopEndsTheWalkAndKeepsTheLocationsFound)
{
    Fixture f;
    makeManyLocations(f);
    // Filled in mid-walk and compared after the run; if act never ran they stay empty and the
    // checks fail.
    wxString duringButton, duringBox, duringProgress;
    const int rc = f.run([&](WPathSearch* d) {
        searchAndActMidway(d, [&] {
            duringButton = label(d->FindWindow(WPathSearch::SearchId));
            duringBox = label(d->FindWindow(WPathSearch::SearchId)->GetParent());
            duringProgress = progressText(d)->GetLabel();
            EXPECT_FALSE(d->FindWindow(WPathSearch::DateId)->IsEnabled());
            EXPECT_FALSE(d->FindWindow(WPathSearch::OkId)->IsEnabled());
            guitest::SaveScreenshot(d, "wpathsearch_searching");
            // The same button now reads "Stop", so this second press, made inside the first one's
            // walk, ends it.
            press(d, WPathSearch::SearchId);
        });
        const unsigned found = locations(d)->GetCount();
        EXPECT_GE(found, 3u);
        EXPECT_LT(found, kManyLocations);
        EXPECT_EQ(label(locationsBox(d)), wxString::Format(wxASCII_STR("Found %u locations"), found));
        EXPECT_EQ(label(d->FindWindow(WPathSearch::SearchId)), wxASCII_STR("Search"));
        EXPECT_TRUE(d->FindWindow(WPathSearch::DateId)->IsEnabled());
        press(d, WPathSearch::CancelId);
    });
    EXPECT_EQ(rc, wxCANCEL);
    EXPECT_EQ(duringButton, wxASCII_STR("Stop"));
    EXPECT_EQ(duringBox, wxASCII_STR("Searching"));
    // Shortened progress text keeps the first 11 characters of the path.
    EXPECT_TRUE(duringProgress.StartsWith(wxString::FromUTF8(f.tmp.path.substr(0, 11).c_str())))
        << duringProgress;
    EXPECT_TRUE(duringProgress.Contains(wxASCII_STR("...")));
}

// Cancel ends the walk and the dialog; the close box lets the walk finish
// and then ends the dialog.
TEST(WPathSearch, CancelOrCloseDuringTheWalk)
{
    const struct {
        bool closeBox;
        int answer;
        bool walkCompletes;
    } cases[] = {{false, wxCANCEL, false}, {true, wxID_CANCEL, true}};
    for (const auto& c : cases) {
        // A new fixture for each case, so results of the cancelled walk cannot count towards the
        // next.
        Fixture f;
        makeManyLocations(f);
        const int rc = f.run([&](WPathSearch* d) {
            searchAndActMidway(d, [&] {
                if (c.closeBox)
                    d->Close();
                else
                    press(d, WPathSearch::CancelId);
            });
        });
        EXPECT_EQ(rc, c.answer) << c.closeBox;
        // Each numbered folder gives one location, so 400 results mean the walk reached its end;
        // Cancel must leave another number.
        EXPECT_EQ(f.search.GetResults().size() == kManyLocations, c.walkCompletes) << c.closeBox;
    }
}

TEST(WPathSearch, ProgressTextShortensLongPaths)
{
    // Up to 22 characters stay whole. Longer paths keep the first 11 and last 11 around "...", so
    // 23 characters lose only the middle one, here the "b".
    const struct {
        const char* dir;
        const char* shown;
    } cases[] = {
        {"/srv/data/abcdefghijkl", "/srv/data/abcdefghijkl"},              // 22: whole
        {"/srv/data/abcdefghijklm", "/srv/data/a...cdefghijklm"},           // 23
        {"/srv/mailing/sortdata/2026/december/final", "/srv/mailin...ember/final"},  // 40
    };
    for (const auto& c : cases)
        EXPECT_EQ(WPathSearch::ShortenForProgress(wxASCII_STR(c.dir)), wxASCII_STR(c.shown)) << c.dir;
}

TEST(WPathSearch, FailuresShowAnErrorAndKeepTheDialogUsable)
{
    TraceCapture trace;
    Fixture f;
    // A start folder that does not exist is no error: the search finds 0 locations and traces
    // nothing.
    f.search.SetStartDirectory((f.tmp.path + "/missing").c_str());
    const int rc = f.run([&](WPathSearch* d) {
        press(d, WPathSearch::SearchId);
        EXPECT_EQ(label(locationsBox(d)), wxASCII_STR("Found 0 locations"));
        EXPECT_EQ(trace.take(), "");

        wxComboBox* module = dynamic_cast<wxComboBox*>(d->FindWindow(WPathSearch::ModuleId));
        module->SetValue(wxASCII_STR("Sort Path"));
        press(d, WPathSearch::SearchId);
        EXPECT_EQ(trace.take(), TraceCapture::errorEntry("PathSearch:<Sort Path> is not supported "));
        // After a refused search the controls must be back in their idle state, or the next search
        // could not be started.
        EXPECT_EQ(label(d->FindWindow(WPathSearch::SearchId)), wxASCII_STR("Search"));
        EXPECT_TRUE(module->IsEnabled());

        module->SetValue(wxASCII_STR("PIF Path"));  // a module, but not in use
        press(d, WPathSearch::SearchId);
        EXPECT_EQ(trace.take(),
                  TraceCapture::errorEntry("PathSearch: module <PIF Path> is not in the application "));
        // Though OK is the button pressed, the run must end with wxCANCEL, since there is no
        // location to return.
        press(d, WPathSearch::OkId);  // nothing chosen
    });
    EXPECT_EQ(rc, wxCANCEL);
}

} // namespace
