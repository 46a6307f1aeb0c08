// The editing panel base and its single-panel frame: defaults, buttons, and
// what each button and the close box do with the panel's edits.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>

#include "tests/guitest/guitest.h"
#include "tests/guitoolkit/probe_panel.h"
#include "tests/guitoolkit/trace_capture.h"
#include "guitoolkit/refreshframe.h"

namespace {

typedef std::vector<std::string> Calls;

std::string raisedText(void (*f)(RefreshablePanel*), RefreshablePanel* p)
{
    try {
        f(p);
    } catch (TWKEx& e) {
        return e.GetText();
    }
    return "<no exception>";
}

void press(wxWindow* window, int id)
{
    wxCommandEvent event(wxEVT_BUTTON, id);
    window->GetEventHandler()->ProcessEvent(event);
}

// A frame with a probe panel, built in the creator's order.
struct FrameFixture {
    explicit FrameFixture(long buttons, RefresherBase* refresher = nullptr)
    {
        frame = new RefreshableFrame(&owner, nullptr, 4242, wxASCII_STR("Database configuration"),
                                     wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                                     buttons);
        panel = new ProbePanel(refresher, frame->GetPanelParent(), "Input", &calls);
        frame->SetPanel(panel);
        frame->Show();
    }
    // The frame writes into owner when wx deletes it: it must go first.
    ~FrameFixture()
    {
        if (owner) {
            owner->Destroy();
            guitest::ProcessEvents();
        }
    }
    RefreshableFrame* owner = nullptr;
    RefreshableFrame* frame;
    ProbePanel* panel;
    Calls calls;
};

TEST(RefreshablePanel, DefaultsAndRegistration)
{
    RefresherBase model;
    Calls calls;
    wxFrame* top = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("t"));
    {
        RefreshablePanel* plain = new ProbePanel(nullptr, top, "x", &calls);
        // The display name starts "Unnamed" in the base; the probe sets its own.
        EXPECT_EQ(plain->GetName(), wxASCII_STR("x"));
        EXPECT_EQ(static_cast<const wxWindow*>(plain)->GetName(), wxASCII_STR(wxPanelNameStr));
        EXPECT_FALSE(plain->IsCancelled());
        EXPECT_EQ(raisedText([](RefreshablePanel* p) { p->SetName("other"); }, plain),
                  "not implemented");
        EXPECT_FALSE(plain->IsModified());
        plain->SetModified();
        EXPECT_TRUE(plain->IsModified());
        plain->ClearModified();
        EXPECT_FALSE(plain->IsModified());
        EXPECT_EQ(plain->GetRefresher(), nullptr);
        plain->Destroy();
    }
    {
        struct Bare : RefreshablePanel {
            Bare(RefresherBase* r, wxWindow* parent) : RefreshablePanel(r, parent, 5, wxDefaultPosition,
                                                                        wxDefaultSize, 0, wxASCII_STR("bare")) {}
            void Apply(bool) override {}
            void Refresh() override { ++refreshed; }
            using wxPanel::Refresh;
            int refreshed = 0;
        };
        Bare* bare = new Bare(&model, top);
        EXPECT_EQ(bare->GetName(), wxASCII_STR("Unnamed"));
        EXPECT_EQ(static_cast<const wxWindow*>(bare)->GetName(), wxASCII_STR("bare"));
        EXPECT_EQ(bare->GetId(), 5);
        int focus = 17;
        wxString message = wxASCII_STR("untouched");
        EXPECT_TRUE(bare->Validate(focus, message));
        EXPECT_EQ(focus, 17);
        EXPECT_EQ(message, wxASCII_STR("untouched"));
        EXPECT_EQ(model.GetObserverCount(), 1);
        model.RefreshAll();
        EXPECT_EQ(bare->refreshed, 1);
        delete bare;
        EXPECT_EQ(model.GetObserverCount(), 0);
    }
    top->Destroy();
}

TEST(RefreshableFrame, ButtonsFollowTheFlags)
{
    struct Case {
        long flags;
        const char* labels;  // left to right
    } cases[] = {
        {0, ""},
        {wxOK, "&OK 6611|"},
        {wxAPPLY | wxCANCEL, "&Apply 6610|&Cancel 5101|"},
        {wxOK | wxAPPLY | wxCANCEL, "&OK 6611|&Apply 6610|&Cancel 5101|"},
    };
    for (const Case& c : cases) {
        FrameFixture f(c.flags);
        std::vector<wxButton*> buttons;
        wxWindowList stack = f.frame->GetChildren();
        std::string labels;
        std::vector<wxWindow*> pending(stack.begin(), stack.end());
        while (!pending.empty()) {
            wxWindow* w = pending.front();
            pending.erase(pending.begin());
            if (wxButton* b = dynamic_cast<wxButton*>(w))
                buttons.push_back(b);
            for (wxWindow* child : w->GetChildren())
                pending.push_back(child);
        }
        std::sort(buttons.begin(), buttons.end(),
                  [](wxButton* a, wxButton* b) { return a->GetPosition().x < b->GetPosition().x; });
        for (wxButton* b : buttons)
            labels += std::string(b->GetLabel().utf8_str()) + " " + std::to_string(b->GetId()) + "|";
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(static_cast<const wxWindow*>(f.frame)->GetName(), wxASCII_STR("RefreshableFrame"));
        const long extra = wxMINIMIZE_BOX | wxTAB_TRAVERSAL;
        EXPECT_EQ(f.frame->GetWindowStyleFlag() & extra, extra);
        EXPECT_EQ(f.frame->GetPanelParent()->GetId(), RefreshableFrame::PanelId);
        if (c.flags == 0) {
            // Only the title bar closes it.
            f.frame->Close();
            guitest::ProcessEvents();
            EXPECT_EQ(f.owner, nullptr);
        }
    }
}

TEST(RefreshableFrame, NullPanelIsRefused)
{
    RefreshableFrame* owner = nullptr;
    RefreshableFrame* frame = new RefreshableFrame(&owner, nullptr, wxID_ANY, wxASCII_STR("x"),
                                                   wxDefaultPosition, wxDefaultSize, 0, wxOK);
    EXPECT_EQ(owner, frame);
    try {
        frame->SetPanel(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (TWKEx& e) {
        EXPECT_STREQ(e.GetText(), "RefreshableFrame: No panel");
    }
    frame->Destroy();
    guitest::ProcessEvents();
    EXPECT_EQ(owner, nullptr);
}

TEST(RefreshableFrame, OkAppliesFinallyAndCloses)
{
    TraceCapture trace;
    FrameFixture f(wxOK | wxAPPLY | wxCANCEL);
    press(f.frame, RefreshableFrame::OkId);
    EXPECT_FALSE(f.frame->IsShown());
    guitest::ProcessEvents();
    EXPECT_EQ(f.owner, nullptr);
    EXPECT_EQ(f.calls, Calls{"Input:apply(final)"});
    EXPECT_EQ(trace.take(), "");
}

TEST(RefreshableFrame, FailuresAreShownAndTheFrameStays)
{
    TraceCapture trace;
    struct Case {
        int button;
        ProbePanel::Failure applyFailure, cancelFailure;
        const char* call;
        std::string shown;
    } cases[] = {
        {RefreshableFrame::OkId, ProbePanel::Plain, ProbePanel::None, "Input:apply(final)",
         TraceCapture::errorEntry(
             "Error whilst applying changes:DAT: The record size is not correct - Input")},
        {RefreshableFrame::ApplyId, ProbePanel::Plain, ProbePanel::None, "Input:apply",
         TraceCapture::errorEntry(
             "Error whilst applying changes:DAT: The record size is not correct - Input")},
        {RefreshableFrame::ApplyId, ProbePanel::Cancelled, ProbePanel::None, "Input:apply", ""},
        {RefreshableFrame::OkId, ProbePanel::Cancelled, ProbePanel::None, "Input:apply(final)", ""},
        {RefreshableFrame::CancelId, ProbePanel::None, ProbePanel::Plain, "Input:cancel",
         TraceCapture::errorEntry(
             "Error whilst removing changes:DAT: The record size is not correct - Input")},
        {RefreshableFrame::CancelId, ProbePanel::None, ProbePanel::Cancelled, "Input:cancel", ""},
    };
    for (const Case& c : cases) {
        FrameFixture f(wxOK | wxAPPLY | wxCANCEL);
        f.panel->applyFailure = c.applyFailure;
        f.panel->cancelFailure = c.cancelFailure;
        press(f.frame, c.button);
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, f.frame);
        EXPECT_TRUE(f.frame->IsShown());
        EXPECT_EQ(f.calls, Calls{c.call});
        EXPECT_EQ(trace.take(), c.shown);
        f.frame->Destroy();
        guitest::ProcessEvents();
    }
}

TEST(RefreshableFrame, ApplyStaysOpenCancelAndCloseBoxClose)
{
    TraceCapture trace;
    {
        FrameFixture f(wxOK | wxAPPLY | wxCANCEL);
        press(f.frame, RefreshableFrame::ApplyId);
        press(f.frame, RefreshableFrame::ApplyId);
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, f.frame);
        press(f.frame, RefreshableFrame::CancelId);
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, nullptr);
        EXPECT_EQ(f.calls, (Calls{"Input:apply", "Input:apply", "Input:cancel"}));
    }
    {
        // Unapplied edits are dropped without asking the panel.
        FrameFixture f(wxOK | wxCANCEL);
        f.panel->text_->ChangeValue(wxASCII_STR("edited"));
        f.frame->Close();
        guitest::ProcessEvents();
        EXPECT_EQ(f.owner, nullptr);
        EXPECT_TRUE(f.calls.empty());
    }
    EXPECT_EQ(trace.take(), "");
}

TEST(RefreshableFrame, Screenshot)
{
    FrameFixture f(wxOK | wxAPPLY | wxCANCEL);
    EXPECT_FALSE(guitest::SaveScreenshot(f.frame, "refreshable_frame").empty());
}

} // namespace
