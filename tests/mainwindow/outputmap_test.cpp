// The output mapping panel: its replica of the run's output table, applied
// on OK and dropped on Cancel, and the field operations with their texts.
#include "tests/mainwindow/panel_fixture.h"

#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "guitoolkit/refreshframe.h"
#include "guitoolkit/stringpopup.h"
#include "guitoolkit/textedge.h"
#include "mainwindow/outputmap.h"
#include "tests/mainwindow/windowevents.h"

namespace {

using OM = OutputMappingPanel;

// Returns the output list's rows as the operator sees them, in list order. A row is the field name
// followed by its marks: " *" once the field is linked to a source, then " +" once it is set as a
// key, so a linked key reads "Sort Key * +".
std::vector<std::string> rows(wxWindow* panel)
{
    wxListBox* list = dynamic_cast<wxListBox*>(panel->FindWindow(OM::OutputListId));
    std::vector<std::string> out;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        out.push_back(WxToWin1252(list->GetString(i)));
    return out;
}

// Reads the field names from a table itself, not from the panel, so they carry no marks. The tests
// call it on the run's output to see what has really been applied there.
std::vector<std::string> names(DAT* t)
{
    std::vector<std::string> out;
    KPList<Field*> fields = t->ListFields(0);
    for (KPIterator<Field*> it(fields); it; ++it)
        out.push_back(it.current()->GetName().c_str());
    return out;
}

// SetSelection sends no event in wxWidgets, so the list event is made here and handed to the
// panel, as a click would do.
void selectRow(wxWindow* panel, int row)
{
    wxListBox* list = dynamic_cast<wxListBox*>(panel->FindWindow(OM::OutputListId));
    list->SetSelection(row);
    wxCommandEvent e(wxEVT_LISTBOX, OM::OutputListId);
    panel->GetEventHandler()->ProcessEvent(e);
}

// Replaces the tree's selection with the given items. A pair is a node and a field under it; a
// null second name stands for the node itself. A failed assertion leaves this helper only, and the
// calling test goes on.
void selectSources(OM* panel, std::vector<std::pair<const char*, const char*>> items)
{
    panel->GetTree()->UnselectAll();
    for (auto& p : items) {
        wxTreeItemId id = p.second ? panel->FindSourceItem(S(p.first), S(p.second))
                                   : wxTreeItemId();
        if (!p.second) {
            // A node: found by its text among the root's children.
            wxTreeItemIdValue cookie;
            wxTreeItemId root = panel->GetTree()->GetRootItem();
            for (wxTreeItemId c = panel->GetTree()->GetFirstChild(root, cookie); c.IsOk();
                 c = panel->GetTree()->GetNextChild(root, cookie))
                if (panel->GetTree()->GetItemText(c) == S(p.first))
                    id = c;
        }
        ASSERT_TRUE(id.IsOk()) << p.first;
        panel->GetTree()->SelectItem(id);
    }
}

// The name prompt answered with a name, or cancelled with null.
Act<GetStringPopup> Name(const char* name, std::string* prompt = nullptr)
{
    // The lambda keeps the bare pointers, so the name and the prompt string must outlive the
    // dialog call.
    return Act<GetStringPopup>([name, prompt](GetStringPopup* p) {
        // The label is read before the cancel check, so a cancelled prompt reports its text too.
        if (prompt)
            for (wxWindow* c : p->GetChildren())
                if (wxStaticText* label = dynamic_cast<wxStaticText*>(c))
                    *prompt = WxToWin1252(label->GetLabel());
        if (!name)
            return wxID_CANCEL;
        for (wxWindow* c : p->GetChildren())
            if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(c))
                t->SetValue(S(name));
        return wxID_OK;
    });
}

// Opens the panel in a frame over a run whose input slot is filled and whose output slot is empty
// until a test fills it. The frame is given the address of owner_, which the tests expect to be
// null again once OK or Cancel has closed the frame.
class OutputMapTest : public ServicePanelTest {
protected:
    void SetUp() override
    {
        ServicePanelTest::SetUp();
        in_ = Table(PSRun::INPUT_SLOT, File("in.csv", "Name,Postcode,Town\r\nAnn,ZZ1,Leeds\r\n"),
                    DAT::MODE_READ_RANDOM);
    }
    // In this mode the fixture names the table without giving it fields, so the panel starts with
    // an empty list.
    void Output() { Table(PSRun::OUTPUT_SLOT, dir_ + "/out.csv", DAT::MODE_WRITE_SEQUENTIAL); }

    RefreshableFrame* Open()
    {
        RefreshableFrame* frame = new RefreshableFrame(&owner_, nullptr, wxID_ANY,
                                                       S("Output Mappings"), wxDefaultPosition,
                                                       wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                                                       wxOK | wxAPPLY | wxCANCEL);
        // The frame has to exist first, as it supplies the panel's parent.
        panel_ = new OM(run_.get(), PSRun::INPUT_SLOT, frame->GetPanelParent());
        frame->SetPanel(panel_);
        frame->Show();
        return frame;
    }
    void TearDown() override
    {
        // A frame still open must go before the run its panel was built on. Destroy only queues a
        // top-level window for deletion; the base TearDown processes events first and resets the
        // run after that.
        if (owner_)
            owner_->Destroy();
        ServicePanelTest::TearDown();
    }

    DAT* in_ = nullptr;
    RefreshableFrame* owner_ = nullptr;
    OM* panel_ = nullptr;
};

} // namespace

// Add and automatic mapping each refuse with the same message, hence the text expected twice.
TEST_F(OutputMapTest, WithoutAnOutputTableNothingCanBeAdded)
{
    Open();
    selectSources(panel_, {{"Input Fields", nullptr}});
    press(panel_, OM::AddId);
    press(panel_, OM::AutoId);
    std::string refusal = TraceCapture::errorEntry("Can't add field as there is no output database selected");
    EXPECT_EQ(trace_.take(), refusal + refusal);
    EXPECT_TRUE(rows(panel_).empty());
}

TEST_F(OutputMapTest, EditsStayOnTheReplicaUntilOkAndCancelDropsThem)
{
    Output();
    RefreshableFrame* frame = Open();
    press(panel_, OM::AutoId);  // empty: generated fields first, then the inputs
    EXPECT_EQ(rows(panel_), (std::vector<std::string>{"ID *", "Sort Key *", "Bag *", "Name *",
                                                      "Postcode *", "Town *"}));
    // Six rows are listed, yet the run's own table still has no field.
    EXPECT_TRUE(names(run_->GetOutput()).empty());
    press(frame, RefreshableFrame::CancelId);
    // Lets the closing frame finish before owner_ is checked.
    guitest::ProcessEvents();
    EXPECT_EQ(owner_, nullptr);
    EXPECT_TRUE(names(run_->GetOutput()).empty());
    // Bit 0 of the change bits stays clear after Cancel and is set after OK.
    EXPECT_EQ(run_->GetChangeBits() & 1, 0);

    frame = Open();
    press(panel_, OM::AutoId);
    selectRow(panel_, 1);
    press(panel_, OM::SetKeyId);
    EXPECT_EQ(rows(panel_)[1], "Sort Key * +");
    guitest::SaveScreenshot(frame, "output_mapping_panel");
    press(frame, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    EXPECT_EQ(owner_, nullptr);
    EXPECT_EQ(names(run_->GetOutput()),
              (std::vector<std::string>{"ID", "Sort Key", "Bag", "Name", "Postcode", "Town"}));
    EXPECT_EQ(run_->GetChangeBits() & 1, 1);
    EXPECT_EQ(trace_.take(), "");
}

TEST_F(OutputMapTest, AddAsksForAFreeNameAndLinkRefusesALinkedRow)
{
    Output();
    Open();
    selectSources(panel_, {{"Input Fields", nullptr}});
    press(panel_, OM::AddId);
    // Adding a selected node adds each field under it, already linked.
    EXPECT_EQ(rows(panel_), (std::vector<std::string>{"Name *", "Postcode *", "Town *"}));

    // Every name is taken (whatever the case); the first prompt is
    // cancelled, the others answered.
    std::string prompt;
    selectSources(panel_, {{"Input Fields", nullptr}});  // the add selected Town alone
    // The node offers Name, Postcode and Town again. Name's prompt is cancelled, so that field is
    // skipped. "postcode" collides with Postcode despite its case, so the question comes again and
    // takes Post2; Town becomes Town2. That makes four prompts for three fields.
    wxTEST_DIALOG(press(panel_, OM::AddId), Name(nullptr, &prompt), Name("postcode"),
                  Name("Post2"), Name("Town2"));
    EXPECT_EQ(prompt, "Field Name already exists, choose another name");
    EXPECT_EQ(rows(panel_), (std::vector<std::string>{"Name *", "Postcode *", "Town *", "Post2 *",
                                                      "Town2 *"}));
    EXPECT_TRUE(panel_->IsModified());

    // Linking two sources from row 1: Postcode is linked, so nothing is
    // linked and the box names it.
    press(panel_, OM::UnlinkOutputId);  // row 3 (Post2) was selected last
    // The selected sources go to successive rows from the selected one, here Postcode and then
    // Town.
    selectSources(panel_, {{"Generated Fields", "Sort Key"}, {"Generated Fields", "Bag"}});
    selectRow(panel_, 1);
    press(panel_, OM::LinkId);
    EXPECT_EQ(trace_.take(), TraceCapture::errorEntry("Postcode is already linked"));
    // From row 3: Sort Key goes to Post2, then Town2 is found linked and
    // the walk stops there.
    selectSources(panel_, {{"Generated Fields", "Sort Key"}, {"Generated Fields", "Bag"}});
    selectRow(panel_, 3);
    press(panel_, OM::LinkId);
    EXPECT_EQ(trace_.take(), TraceCapture::errorEntry("Town2 is already linked"));
    // The link made before the walk stopped is kept, so the mark is back on Post2.
    EXPECT_EQ(rows(panel_)[3], "Post2 *");
    // Nothing has been applied yet, so the link is looked up in the panel's replica, not in the
    // run's output.
    DAT* w = panel_->GetWorkingCopy();
    EXPECT_EQ(std::string(w->SourceOfTarget(w->FindField(0, "Post2"))->GetName().c_str()), "Sort Key");
}

TEST_F(OutputMapTest, AnOutputTableHoldingRecordsKeepsItsFields)
{
    // A run has written a record to the output.
    DAT* out = Table(PSRun::OUTPUT_SLOT, dir_ + "/full.csv", DAT::MODE_WRITE_SEQUENTIAL);
    // The field is added before the table is opened for writing, so that there is a column to take
    // the value.
    out->AddFull("Name", 0, 10, -1, 0);
    out->OpenTable(nullptr, false);
    out->SetValue(0, "Name", "Ann");
    out->Write();
    // Stops the test here if no record was counted, since the checks below depend on one.
    ASSERT_GT(out->GetRecordNumber(), 0);
    Open();
    EXPECT_FALSE(panel_->IsStructureEditable());
    // These buttons would change the fields, their order, names or keys, which a table holding
    // records no longer allows.
    for (int id : {OM::AddId, OM::RemoveId, OM::RemoveAllId, OM::AutoId, OM::SetKeyId, OM::RenameId,
                   OM::MoveUpId, OM::MoveDownId})
        EXPECT_FALSE(panel_->FindWindow(id)->IsEnabled()) << id;
    // Links can still be changed, as they leave the table's fields alone.
    for (int id : {OM::LinkId, OM::UnlinkSourceId, OM::UnlinkOutputId, OM::ViewId})
        EXPECT_TRUE(panel_->FindWindow(id)->IsEnabled()) << id;
}
