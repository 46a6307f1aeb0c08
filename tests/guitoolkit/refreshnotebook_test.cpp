// The notebook host: every page validates before any applies, pages apply in
// order under one hold of the model's refresher, observers refresh once, and
// the applied event reaches the application.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/notebook.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/refreshnotebook.h"
#include "tests/guitest/guitest.h"
#include "tests/guitoolkit/probe_panel.h"
#include "tests/guitoolkit/trace_capture.h"

namespace {

typedef std::vector<std::string> Calls;

// Counts the applied events that reach the application, with their ids.
struct AppliedEvents {
    AppliedEvents() { wxTheApp->Bind(EVT_SETTINGS_APPLIED, &AppliedEvents::on, this); }
    ~AppliedEvents() { wxTheApp->Unbind(EVT_SETTINGS_APPLIED, &AppliedEvents::on, this); }
    void on(wxCommandEvent& e) { ids.push_back(e.GetId()); }
    std::vector<int> ids;
};

// Three pages over a model, built in the creator's order.
struct NotebookFixture {
    explicit NotebookFixture(bool withRefresher = true)
    {
        RefresherBase* r = withRefresher ? &model : nullptr;
        book = new RefreshableNotebook(&owner, nullptr, 4343, wxASCII_STR("Preferences"),
                                       wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, r);
        const char* titles[] = {"Paths", "Sorting", "Reports"};
        for (const char* t : titles) {
            pages.push_back(new ProbePanel(r, book->GetNotebook(), t, &calls));
            book->AddPage(pages.back());
        }
        book->CreateButtons();
        book->Show();
        calls.clear();
    }
    // The window writes into owner when wx deletes it: it must go first.
    ~NotebookFixture()
    {
        if (owner) {
            owner->Destroy();
            guitest::ProcessEvents();
        }
    }
    RefresherBase model;
    RefreshableNotebook* owner = nullptr;
    RefreshableNotebook* book;
    std::vector<ProbePanel*> pages;
    Calls calls;
};

void press(wxWindow* window, int id)
{
    wxCommandEvent event(wxEVT_BUTTON, id);
    window->GetEventHandler()->ProcessEvent(event);
}

TEST(RefreshableNotebook, ApplyAllValidatesAllThenAppliesUnderOneHold)
{
    TraceCapture trace;
    AppliedEvents events;
    NotebookFixture f;
    EXPECT_EQ(f.book->GetNotebook()->GetSelection(), 0);
    EXPECT_TRUE(f.book->ApplyAll(false));
    EXPECT_EQ(f.calls, (Calls{"Paths:validate", "Sorting:validate", "Reports:validate",
                              "Paths:apply", "Sorting:apply", "Reports:apply",
                              "Paths:refresh", "Sorting:refresh", "Reports:refresh"}));
    for (ProbePanel* p : f.pages)
        EXPECT_EQ(p->holdSeen, 1);
    EXPECT_EQ(f.model.GetHoldCount(), 0);
    EXPECT_EQ(events.ids, std::vector<int>{4343});
    EXPECT_EQ(trace.take(), "");
}

TEST(RefreshableNotebook, WithoutARefresherItAppliesAndAnnounces)
{
    AppliedEvents events;
    NotebookFixture f(false);
    EXPECT_TRUE(f.book->ApplyAll(true));
    EXPECT_EQ(f.calls, (Calls{"Paths:validate", "Sorting:validate", "Reports:validate",
                              "Paths:apply(final)", "Sorting:apply(final)", "Reports:apply(final)"}));
    EXPECT_EQ(f.pages[0]->holdSeen, -1);
    EXPECT_EQ(events.ids, std::vector<int>{4343});
}

TEST(RefreshableNotebook, AFailedValidationAppliesNothing)
{
    TraceCapture trace;
    AppliedEvents events;
    NotebookFixture f;
    f.pages[2]->invalidMessage = "The report folder does not exist";
    EXPECT_FALSE(f.book->ApplyAll(false));
    EXPECT_EQ(f.calls, (Calls{"Paths:validate", "Sorting:validate", "Reports:validate"}));
    EXPECT_EQ(f.book->GetNotebook()->GetSelection(), 2);
    EXPECT_EQ(trace.take(), TraceCapture::errorEntry("The report folder does not exist"));
    EXPECT_EQ(f.model.GetHoldCount(), 0);
    EXPECT_TRUE(events.ids.empty());

    // Once corrected, the next apply refreshes: the hold was let go.
    f.pages[2]->invalidMessage.clear();
    f.calls.clear();
    EXPECT_TRUE(f.book->ApplyAll(false));
    EXPECT_EQ(f.calls.back(), "Reports:refresh");
}

TEST(RefreshableNotebook, AFailedApplyKeepsEarlierPagesApplied)
{
    TraceCapture trace;
    struct Case {
        ProbePanel::Failure failure;
        std::string shown;
    } cases[] = {
        {ProbePanel::Plain, TraceCapture::errorEntry(
                                "Error whilst applying changes:DAT: The record size is not correct - Sorting")},
        {ProbePanel::Cancelled, ""},
    };
    for (const Case& c : cases) {
        AppliedEvents events;
        NotebookFixture f;
        f.pages[1]->applyFailure = c.failure;
        EXPECT_FALSE(f.book->ApplyAll(false));
        EXPECT_EQ(f.calls, (Calls{"Paths:validate", "Sorting:validate", "Reports:validate",
                                  "Paths:apply", "Sorting:apply"}));
        EXPECT_EQ(f.model.GetHoldCount(), 0);
        EXPECT_TRUE(events.ids.empty());
        EXPECT_EQ(trace.take(), c.shown);
    }
}

TEST(RefreshableNotebook, AForeignExceptionStillReleasesTheHold)
{
    NotebookFixture f;
    f.pages[0]->applyFailure = ProbePanel::Foreign;
    EXPECT_THROW(f.book->ApplyAll(false), std::runtime_error);
    EXPECT_EQ(f.model.GetHoldCount(), 0);
}

TEST(RefreshableNotebook, ButtonsApplyTwiceCloseOnOkAndCancel)
{
    TraceCapture trace;
    AppliedEvents events;
    {
        NotebookFixture f;
        press(f.book, RefreshableNotebook::ApplyId);
        press(f.book, RefreshableNotebook::ApplyId);
        EXPECT_EQ(events.ids, (std::vector<int>{4343, 4343}));
        // OK that fails keeps the window; once it succeeds the window goes.
        f.pages[0]->invalidMessage = "Bad path";
        press(f.book, RefreshableNotebook::OkId);
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, f.book);
        f.pages[0]->invalidMessage.clear();
        press(f.book, RefreshableNotebook::OkId);
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, nullptr);
    }
    {
        NotebookFixture f;
        press(f.book, RefreshableNotebook::CancelId);
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, nullptr);
        EXPECT_TRUE(f.calls.empty());
    }
    {
        NotebookFixture f;
        f.book->Close();
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, nullptr);
        EXPECT_TRUE(f.calls.empty());
    }
    EXPECT_EQ(trace.take(), TraceCapture::errorEntry("Bad path"));
}

TEST(RefreshableNotebook, RemovePage)
{
    NotebookFixture f;
    std::string text;
    try {
        f.book->RemovePage(3);
    } catch (TWKEx& e) {
        text = e.GetText();
    }
    EXPECT_EQ(text, "Bad removePage index.");
    try {
        f.book->RemovePage(-1);
    } catch (TWKEx& e) {
        text = e.GetText();
    }
    EXPECT_EQ(text, "KPList: operator[] - invalid index");
    EXPECT_EQ(f.book->GetPageCount(), 3);

    f.book->RemovePage(1);
    guitest::ProcessEvents();
    EXPECT_EQ(f.book->GetPageCount(), 2);
    EXPECT_EQ(f.book->GetNotebook()->GetPageCount(), 2u);
    EXPECT_EQ(f.book->GetNotebook()->GetPageText(1), wxASCII_STR("Reports"));
    // The removed page is gone from the model's observers too.
    EXPECT_EQ(f.model.GetObserverCount(), 2);
    EXPECT_TRUE(f.book->ApplyAll(false));
    EXPECT_EQ(f.calls.size(), 6u);
}

TEST(RefreshableNotebook, Screenshot)
{
    NotebookFixture f;
    EXPECT_FALSE(guitest::SaveScreenshot(f.book, "refreshable_notebook").empty());
}

} // namespace
