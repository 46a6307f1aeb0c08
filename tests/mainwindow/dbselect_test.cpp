// The database selection panel and the chooser's type list: choosing a
// file, handing the table over, the input/output clash, the "Header
// Record" mark and a refused OK keeping the frame open.
#include "tests/mainwindow/panel_fixture.h"

#include <wx/checkbox.h>
#include <wx/generic/filectrlg.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "guitoolkit/refreshframe.h"
#include "guitoolkit/twkdialog.h"
#include "tests/guitest/expect.h"
#include "mainwindow/dbfilefilter.h"
#include "mainwindow/dbselect.h"
#include "tests/mainwindow/windowevents.h"

namespace {

const char* const kCsv = "Name,Town\r\nAnn,Leeds\r\nBob,York\r\n";

void tick(wxWindow* panel, int id, bool on)
{
    wxCheckBox* box = dynamic_cast<wxCheckBox*>(panel->FindWindow(id));
    box->SetValue(on);
    wxCommandEvent e(wxEVT_CHECKBOX, id);
    panel->GetEventHandler()->ProcessEvent(e);
}

} // namespace

TEST(DBFileFilter, WildcardEntriesFollowTheRegisteredTypes)
{
    KPList<DBInfo> in = GetDBTypeList(false);
    KPList<DBInfo> out = GetDBTypeList(true);
    ASSERT_GT(in.count(), 0);
    EXPECT_EQ(in[0].GetName(), "Delimited Text File");
    for (int i = 0; i < out.count(); ++i) {
        EXPECT_FALSE(out[i].GetName() == "Excel Worksheet");
        EXPECT_FALSE(out[i].GetName() == "Paradox Database");
        EXPECT_FALSE(out[i].GetName() == "Access Database");
    }
    // The output dialog's filters offer only the kinds that are written.
    wxString outFilters = DBFileFilter(S(""), "", DBFileFilter::MODE_OUTPUT).GetWildcard();
    EXPECT_EQ(outFilters.Find(S("Access")), wxNOT_FOUND) << outFilters;
    EXPECT_EQ(outFilters.Find(S("Excel")), wxNOT_FOUND) << outFilters;
    EXPECT_NE(outFilters.Find(S("|HTML Table (*.html)|*.html")), wxNOT_FOUND) << outFilters;

    DBFileFilter input(S("/d/x.csv"), "Delimited Text File", DBFileFilter::MODE_INPUT);
    EXPECT_TRUE(input.GetWildcard().StartsWith(
        S("Import From Tarnwicke Setup (*.twk)|*.twk|Delimited Text File (*.*)|*.*")));
    EXPECT_EQ(input.GetFilterIndex(), 1);
    EXPECT_EQ(input.GetType(0).GetCode(), "DTF");
    int pairs = static_cast<int>(input.GetWildcard().Freq('|') + 1) / 2;
    EXPECT_EQ(pairs, in.count() + 1);

    struct Case {
        const char* type;
        int mode;
        int index;
    } cases[] = {
        {"Line Sequential File", DBFileFilter::MODE_OUTPUT, 0},  // placed below
        {"Excel Worksheet", DBFileFilter::MODE_OUTPUT, 0},
        {"Access Database", DBFileFilter::MODE_OUTPUT, 0},
        {"", DBFileFilter::MODE_INPUT, 0},
        {"delimited text file", DBFileFilter::MODE_INPUT, 0},  // exact comparison
    };
    for (int i = 0; i < out.count(); ++i)
        if (out[i].GetName() == "Line Sequential File")
            cases[0].index = i + 1;
    for (const Case& c : cases)
        EXPECT_EQ(DBFileFilter(S(""), c.type, c.mode).GetFilterIndex(), c.index) << c.type;
}

TEST_F(PanelTest, ChoosingAnInputFileHandsItToTheRun)
{
    std::string csv = File("people.csv", kCsv);
    WDBSelectEx* panel = nullptr;
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), true, host), Choose(csv, 1));
    ASSERT_FALSE(panel->IsCancelled());
    EXPECT_TRUE(panel->IsModified());
    wxStaticText* type = dynamic_cast<wxStaticText*>(panel->FindWindow(WDBSelectEx::StaticId + 0));
    (void)type;
    EXPECT_EQ(KPString(panel->GetWorkingDAT()->GetTypeHandle()), "DTF");
    wxTextCtrl* other = dynamic_cast<wxTextCtrl*>(panel->FindWindow(WDBSelectEx::OtherTextId));
    EXPECT_EQ(other->GetValue(), S("|"));
    host->Fit();
    guitest::SaveScreenshot(host, "selection_panel_input");

    panel->Apply(true);
    EXPECT_FALSE(panel->IsModified());
    EXPECT_EQ(std::string(run_->GetInput()->GetPath().c_str()), csv);
    EXPECT_EQ(run_->GetChangeBits() & 8, 8);
    EXPECT_EQ(trace_.take(), "");
    host->Destroy();
}

TEST_F(PanelTest, CancelledChooserLeavesThePanelCancelled)
{
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    WDBSelectEx* panel = nullptr;
    wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), false, host), Cancel());
    EXPECT_TRUE(panel->IsCancelled());
    EXPECT_EQ(run_->GetOutput()->GetPath().length(), 0);
    host->Destroy();
}

TEST_F(PanelTest, ClashWithTheOtherSideHandsNothingOverAndKeepsTheFrameOpen)
{
    std::string csv = File("people.csv", kCsv);
    Table(PSRun::INPUT_SLOT, csv, DAT::MODE_READ_RANDOM);

    RefreshableFrame* owner = nullptr;
    RefreshableFrame* frame = new RefreshableFrame(&owner, nullptr, wxID_ANY,
                                                   S("Configure Output Database"), wxDefaultPosition,
                                                   wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                                                   wxOK | wxAPPLY | wxCANCEL);
    WDBSelectEx* panel = nullptr;
    wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), false, frame->GetPanelParent()),
                  Choose(csv, 1));
    frame->SetPanel(panel);
    frame->Show();
    guitest::SaveScreenshot(frame, "selection_panel_output");
    DAT* before = run_->GetOutput();

    const std::string refused =
        TraceCapture::errorEntry(WDBSelectEx::kFileOpenForInput);
    press(frame, RefreshableFrame::ApplyId);
    EXPECT_EQ(trace_.take(), refused);
    press(frame, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    EXPECT_EQ(trace_.take(), refused);
    ASSERT_NE(owner, nullptr);  // still open, edits kept
    EXPECT_TRUE(panel->IsModified());
    EXPECT_EQ(run_->GetOutput(), before);
    EXPECT_EQ(run_->GetOutput()->GetPath().length(), 0);
    EXPECT_EQ(WDBSelectEx::kFileOpenForInput,
              std::string("File is already open for input, please select a different file for output."));

    // The input side refuses the same way.
    std::string out = File("out.csv", "");
    (void)out;
    owner->Destroy();
    guitest::ProcessEvents();
}

TEST_F(PanelTest, InputClashIsRefusedToo)
{
    std::string csv = File("people.csv", kCsv);
    Table(PSRun::OUTPUT_SLOT, csv, DAT::MODE_WRITE_SEQUENTIAL);
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    WDBSelectEx* panel = nullptr;
    wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), true, host), Choose(csv, 1));
    EXPECT_THROW(panel->Apply(false), TWKExCancel);
    EXPECT_EQ(trace_.take(), TraceCapture::errorEntry("File is already open for output."));
    EXPECT_EQ(run_->GetInput()->GetPath().length(), 0);
    host->Destroy();
}

TEST_F(PanelTest, UntickingHeaderRecordClearsTheMarkOnlyWithoutOtherChanges)
{
    std::string csv = File("people.csv", kCsv);
    Table(PSRun::INPUT_SLOT, csv, DAT::MODE_READ_RANDOM);
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    WDBSelectEx* panel = new WDBSelectEx(run_.get(), true, host);
    static_cast<Refreshable*>(panel)->Refresh();
    ASSERT_FALSE(panel->IsModified());
    bool header = dynamic_cast<wxCheckBox*>(panel->FindWindow(WDBSelectEx::HeaderId))->GetValue();

    tick(panel, WDBSelectEx::HeaderId, !header);
    EXPECT_TRUE(panel->IsModified());
    tick(panel, WDBSelectEx::HeaderId, header);
    EXPECT_FALSE(panel->IsModified());

    tick(panel, WDBSelectEx::HeaderId, !header);
    wxCommandEvent choice(wxEVT_RADIOBUTTON, WDBSelectEx::DelimiterId);
    panel->GetEventHandler()->ProcessEvent(choice);
    tick(panel, WDBSelectEx::HeaderId, header);
    EXPECT_TRUE(panel->IsModified());
    host->Destroy();
}

TEST_F(PanelTest, AnExistingOutputTableIsOverwrittenOnlyWhenTheOperatorSaysSo)
{
    std::string csv = File("old.csv", kCsv);
    struct Case {
        int answer;  // button of "Overwrite|Append|Cancel"
        int mode;    // the run's output afterwards; -1: not handed over
    } cases[] = {{1, DAT::MODE_WRITE_SEQUENTIAL}, {2, DAT::MODE_APPEND_SEQUENTIAL}, {3, -1}};
    for (const Case& c : cases) {
        wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
        WDBSelectEx* panel = nullptr;
        wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), false, host), Choose(csv, 1));
        std::string tracing = TraceFilePath;
        TraceFilePath.clear();  // the question is answered by hand
        bool refused = false;
        wxTEST_DIALOG(
            try { panel->Apply(false); } catch (TWKExCancel&) { refused = true; },
            guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + c.answer - 1, [](TWKDialog* d) {
                EXPECT_EQ(d->GetTitle(), S("Table exists"));
            }));
        TraceFilePath = tracing;
        EXPECT_EQ(refused, c.mode < 0) << c.answer;
        if (c.mode >= 0) {
            EXPECT_EQ(run_->GetOutput()->GetMode(), c.mode) << c.answer;
            EXPECT_EQ(std::string(run_->GetOutput()->GetPath().c_str()), csv);
        } else {
            EXPECT_EQ(run_->GetOutput()->GetPath().length(), 0);
        }
        host->Destroy();
        guitest::ProcessEvents();
        DAT* fresh = CreateDAT();
        run_->ReplaceDatabase(PSRun::OUTPUT_SLOT, &fresh);  // start each case afresh
    }
}
