// F1 in the program's windows opens the help book at the page about that
// window, from any control in it.
#include <wx/filectrl.h>
#include <wx/generic/filectrlg.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>
#include <wx/testing.h>

#include "dbtools/twkfiledialog.h"
#include "tests/mainwindow/choosefile.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/refreshnotebook.h"
#include "mainwindow/dbselect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/program_fixture.h"

namespace {

wxTopLevelWindow* windowTitled(const char* title)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetLabel() == wxASCII_STR(title) && !w->IsBeingDeleted())
            return dynamic_cast<wxTopLevelWindow*>(w);
    return nullptr;
}

// F1 pressed with the focus on w; the page the help window then shows.
std::string pressF1(OrvSortMainWindow* main, wxWindow* w)
{
    wxKeyEvent f1(wxEVT_CHAR_HOOK);
    f1.m_keyCode = WXK_F1;
    f1.SetEventObject(w);
    wxGetTopLevelParent(w)->GetEventHandler()->ProcessEvent(f1);
    wxHtmlHelpFrame* frame = main->GetHelpController().GetFrame();
    if (frame == nullptr)
        return "(no help window)";
    std::string page = frame->GetHelpWindow()->GetHtmlWindow()->GetOpenedPage().utf8_string();
    return page.substr(page.rfind(':') + 1);
}

TEST_F(ProgramTest, F1OpensThePageOfTheWindowItIsPressedIn)
{
    std::string csv = File("people.csv", "Name,Town\r\nAnn,Leeds\r\n");
    const struct {
        int command;
        const char* title;
        const char* page;
        int ok;
    } cases[] = {
        {OrvSortBase::Preferences, "Preferences", "prefs.htm", RefreshableNotebook::OkId},
        {OrvSortBase::AdvancedRunOptions, "Advanced Run Options", "advanced.htm", RefreshableFrame::OkId},
        {OrvSortBase::SelectInput, "Configure Input Database", "inputdb.htm", RefreshableFrame::OkId},
    };
    for (const auto& c : cases) {
        wxCommandEvent open(wxEVT_MENU, c.command);
        if (c.command == OrvSortBase::SelectInput) {
            wxTEST_DIALOG(window->GetEventHandler()->ProcessEvent(open), ChooseFile(csv));
        } else {
            window->GetEventHandler()->ProcessEvent(open);
        }
        wxTopLevelWindow* w = windowTitled(c.title);
        ASSERT_NE(w, nullptr) << c.title;
        // On the window itself and on its OK button, which the panel does
        // not hold.
        EXPECT_EQ(pressF1(window, w), c.page) << c.title;
        ASSERT_NE(w->FindWindow(c.ok), nullptr) << c.title;
        EXPECT_EQ(pressF1(window, w->FindWindow(c.ok)), c.page) << c.title;
        if (c.command == OrvSortBase::SelectInput) {
            // The viewer it opens keeps above the other windows; so does
            // the help asked from it.
            wxCommandEvent view(wxEVT_BUTTON, WDBSelectEx::ViewId);
            w->FindWindow(WDBSelectEx::ViewId)->GetEventHandler()->ProcessEvent(view);
            wxTopLevelWindow* viewer = windowTitled("View Database");
            ASSERT_NE(viewer, nullptr);
            // Over the window it was opened from (give or take the title
            // bar), not where the window manager finds room.
            wxPoint mid = viewer->GetScreenRect().GetPosition() + viewer->GetSize() / 2;
            wxRect from = w->FindWindow(WDBSelectEx::ViewId)->GetParent()->GetScreenRect();
            wxPoint fromMid = from.GetPosition() + from.GetSize() / 2;
            wxPoint frameMid = w->GetScreenRect().GetPosition() + w->GetSize() / 2;
            EXPECT_TRUE(std::abs(mid.x - fromMid.x) + std::abs(mid.y - fromMid.y) <= 24 ||
                        std::abs(mid.x - frameMid.x) + std::abs(mid.y - frameMid.y) <= 24)
                << mid.x << "," << mid.y << " over " << fromMid.x << "," << fromMid.y;
            EXPECT_EQ(pressF1(window, viewer), "viewer.htm");
            EXPECT_TRUE(window->GetHelpController().GetFrame()->HasFlag(wxSTAY_ON_TOP));
            viewer->Close(true);
            guitest::ProcessEvents();
            EXPECT_EQ(pressF1(window, w), c.page);
            EXPECT_FALSE(window->GetHelpController().GetFrame()->HasFlag(wxSTAY_ON_TOP));
        }
        w->Destroy();
        guitest::ProcessEvents();
    }
    window->ShowOutOfRangeParameters(Hub().GetRun());
    wxTopLevelWindow* unset = windowTitled("Out Of Range Parameters");
    ASSERT_NE(unset, nullptr);
    ASSERT_NE(unset->FindWindow(RefreshableFrame::OkId), nullptr);
    EXPECT_EQ(pressF1(window, unset->FindWindow(RefreshableFrame::OkId)), "unset.htm");
    unset->Destroy();
    guitest::ProcessEvents();
    EXPECT_EQ(TakeTrace(), "");
}

} // namespace
