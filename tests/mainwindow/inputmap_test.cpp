// The input mapping panel over the test services: list markers, linking
// from the selected row on, auto-linking by name, unlinking, and the
// working map handed over only on Apply.
#include "tests/mainwindow/panel_fixture.h"

#include <filesystem>
#include <fstream>

#include <wx/listbox.h>
#include <wx/textctrl.h>

#include "app/psmap.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/textedge.h"
#include "mainwindow/inputmap.h"
#include "dbtools/dbview.h"
#include "tests/mainwindow/windowevents.h"

namespace {

std::vector<std::string> items(wxWindow* panel, int id)
{
    wxListBox* list = dynamic_cast<wxListBox*>(panel->FindWindow(id));
    std::vector<std::string> out;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        out.push_back(WxToWin1252(list->GetString(i)));
    return out;
}

void select(wxWindow* panel, int id, std::vector<int> rows)
{
    wxListBox* list = dynamic_cast<wxListBox*>(panel->FindWindow(id));
    list->DeselectAll();
    for (int r : rows)
        list->SetSelection(r);
    wxCommandEvent e(wxEVT_LISTBOX, id);
    panel->GetEventHandler()->ProcessEvent(e);
}

using IM = InputMappingPanel;

} // namespace

class InputMapTest : public ServicePanelTest {};

TEST_F(InputMapTest, LinkFromTheSelectedRowSkipsLinkedFieldsAndMarksBothLists)
{
    Table(PSRun::INPUT_SLOT, File("in.csv", "NAME,Addr,Postcode,Extra\r\nAnn,1 Road,ZZ1 1AA,x\r\n"),
          DAT::MODE_READ_RANDOM);
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    IM* panel = new IM(run_.get(), PSRun::INPUT_SLOT, host);
    EXPECT_EQ(items(panel, IM::RequiredListId),
              (std::vector<std::string>{"Name (opt)", "Postcode", "Town (opt)"}));

    // Auto links NAME to Name whatever the case; Addr and Extra have no
    // namesake.
    press(panel, IM::AutoId);
    EXPECT_TRUE(panel->IsModified());
    EXPECT_EQ(items(panel, IM::RequiredListId),
              (std::vector<std::string>{"Name (opt) *", "Postcode *", "Town (opt)"}));

    // Three inputs onto row 1 of three: Postcode is linked already and
    // keeps its link, Addr is not used, Postcode goes on to Town.
    // (Choosing a linked required field selects its source among the
    // inputs, so the inputs are chosen second.)
    select(panel, IM::RequiredListId, {1});
    EXPECT_TRUE(dynamic_cast<wxListBox*>(panel->FindWindow(IM::InputListId))->IsSelected(2));
    select(panel, IM::InputListId, {1, 2, 3});
    press(panel, IM::LinkId);
    EXPECT_EQ(items(panel, IM::RequiredListId),
              (std::vector<std::string>{"Name (opt) *", "Postcode *", "Town (opt) *"}));
    EXPECT_EQ(items(panel, IM::InputListId),
              (std::vector<std::string>{"NAME *", "Addr", "Postcode * *", "Extra"}));
    host->Fit();
    guitest::SaveScreenshot(host, "input_mapping_panel");

    // Unlinking under the required list takes Town's link only.
    select(panel, IM::RequiredListId, {2});
    press(panel, IM::UnlinkRequiredId);
    EXPECT_EQ(items(panel, IM::InputListId),
              (std::vector<std::string>{"NAME *", "Addr", "Postcode *", "Extra"}));
    // Unlinking the input side removes all of a field's links.
    select(panel, IM::InputListId, {0, 2});
    press(panel, IM::UnlinkInputId);
    EXPECT_EQ(items(panel, IM::RequiredListId),
              (std::vector<std::string>{"Name (opt)", "Postcode", "Town (opt)"}));
    host->Destroy();
}

// The left group is as wide as its label, the input's path shortened in
// the middle: nothing of it is cut.
TEST_F(InputMapTest, TheInputsPathIsShownWhole)
{
    std::string folder = std::filesystem::path(File("probe.txt", "")).parent_path().string() +
                         "/customers-of-the-north-west-region/december";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/mailing.csv") << "Name,Postcode\r\nAnn,ZZ1 1AA\r\n";
    Table(PSRun::INPUT_SLOT, folder + "/mailing.csv", DAT::MODE_READ_RANDOM);
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    IM* panel = new IM(run_.get(), PSRun::INPUT_SLOT, host);
    host->Fit();
    guitest::SaveScreenshot(host, "input_mapping_long_path");
    wxWindow* group = panel->FindWindow(IM::InputListId)->GetParent();
    EXPECT_GE(group->GetSize().x, group->GetTextExtent(group->GetLabel()).x + 16) << group->GetLabel();
    host->Destroy();
}

TEST_F(InputMapTest, LinksReachTheRunOnlyOnApplyAndRefreshDropsUnapplied)
{
    DAT* in = Table(PSRun::INPUT_SLOT, File("in.csv", "Name,Postcode,Town\r\nAnn,ZZ1,Leeds\r\n"),
                    DAT::MODE_READ_RANDOM);
    RefreshableFrame* owner = nullptr;
    RefreshableFrame* frame = new RefreshableFrame(&owner, nullptr, wxID_ANY, S("Input Mappings"),
                                                   wxDefaultPosition, wxDefaultSize,
                                                   wxDEFAULT_FRAME_STYLE, wxOK | wxAPPLY | wxCANCEL);
    IM* panel = new IM(run_.get(), PSRun::INPUT_SLOT, frame->GetPanelParent());
    frame->SetPanel(panel);
    frame->Show();

    press(panel, IM::AutoId);
    Field* town = run_->GetMap()->FindField(0, "Town");
    EXPECT_FALSE(run_->GetMap()->IsTargetMappedFrom(in, town));
    static_cast<Refreshable*>(panel)->Refresh();  // another window applied
    EXPECT_FALSE(panel->IsModified());
    EXPECT_EQ(items(panel, IM::RequiredListId)[2], "Town (opt)");

    press(panel, IM::AutoId);
    press(frame, RefreshableFrame::ApplyId);
    town = run_->GetMap()->FindField(0, "Town");
    EXPECT_TRUE(run_->GetMap()->IsTargetMappedFrom(in, town));
    EXPECT_EQ(run_->GetChangeBits() & 2, 2);
    EXPECT_EQ(items(panel, IM::RequiredListId)[2], "Town (opt) *");
    // View opens a viewer on the input table; the window waits for it, as
    // the owner of a dialog does, and takes input again once it closes.
    press(panel, IM::ViewId);
    WDBViewFrame* viewer = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (WDBViewFrame* v = dynamic_cast<WDBViewFrame*>(w))
            viewer = v;
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->IsShown());
    EXPECT_FALSE(frame->IsEnabled());
    EXPECT_EQ(viewer->GetView()->GetGrid()->GetCellValue(0, 0), S("Ann"));
    press(viewer, WDBViewFrame::CloseId);
    EXPECT_TRUE(frame->IsEnabled());

    press(frame, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(trace_.take(), "");
}
