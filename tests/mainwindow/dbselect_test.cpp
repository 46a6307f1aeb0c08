// The database selection panel and the chooser's type list: choosing a
// file, handing the table over, the input/output clash, the "Header
// Record" mark and a refused OK keeping the frame open.
#include "tests/mainwindow/panel_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/generic/filectrlg.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/convert.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/twkdialog.h"
#include "tests/guitest/expect.h"
#include "mainwindow/dbfilefilter.h"
#include "mainwindow/dbselect.h"
#include "mainwindow/setupsummary.h"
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

// A file that starts with a UTF-8 byte-order mark is told, once, as the
// input: its letters outside ASCII are not the ones the windows show.
TEST_F(PanelTest, AUtf8InputFileIsToldOnce)
{
    std::string csv = File("marked.csv", "\xEF\xBB\xBFName,Town\r\nAna,Ont\xC3\xADgola\r\n");
    for (int pass = 0; pass < 2; ++pass) {
        wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
        WDBSelectEx* panel = nullptr;
        // Chosen, then opened again on the run's input.
        if (pass == 0) {
            wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), true, host), Choose(csv, 1));
        } else {
            panel = new WDBSelectEx(run_.get(), true, host);
        }
        tick(panel, WDBSelectEx::HeaderId, true);
        panel->Apply(false);
        std::string told = trace_.take();
        if (pass == 0) {
            EXPECT_NE(told.find("The input database " + csv + " starts with a UTF-8 byte-order mark"),
                      std::string::npos)
                << told;
            EXPECT_NE(told.find("iconv -f UTF-8 -t WINDOWS-1252"), std::string::npos) << told;
        } else {
            EXPECT_EQ(told, "");
        }
        EXPECT_EQ(run_->GetInput()->FindField(1, "Name") != nullptr, true);
        host->Destroy();
        guitest::ProcessEvents();
    }
    // A file without the mark is not.
    std::string plain = File("plain.csv", kCsv);
    run_.reset(new PSRun(runmode_));
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    WDBSelectEx* panel = nullptr;
    wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), true, host), Choose(plain, 1));
    panel->Apply(false);
    EXPECT_EQ(trace_.take(), "");
    host->Destroy();
}

TEST_F(PanelTest, AnExistingOutputTableIsOverwrittenOnlyWhenTheOperatorSaysSo)
{
    std::string csv = File("old.csv", kCsv);
    // Apply, then OK: Cancel hands nothing over either way, but only Apply
    // keeps the window (a refusal the host sees); after OK it closes.
    struct Case {
        bool final;  // OK rather than Apply
        int answer;  // button of "Overwrite|Append|Cancel"
        int mode;    // the run's output afterwards; -1: not handed over
    } cases[] = {{false, 1, DAT::MODE_WRITE_SEQUENTIAL}, {false, 2, DAT::MODE_APPEND_SEQUENTIAL}, {false, 3, -1},
                 {true, 1, DAT::MODE_WRITE_SEQUENTIAL},  {true, 2, DAT::MODE_APPEND_SEQUENTIAL},  {true, 3, -1}};
    for (const Case& c : cases) {
        bool final = c.final;
        wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
        WDBSelectEx* panel = nullptr;
        wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), false, host), Choose(csv, 1));
        std::string tracing = TraceFilePath;
        TraceFilePath.clear();  // the question is answered by hand
        bool refused = false;
        wxTEST_DIALOG(
            try { panel->Apply(final); } catch (TWKExCancel&) { refused = true; },
            guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + c.answer - 1, [](TWKDialog* d) {
                EXPECT_EQ(d->GetTitle(), S("Table exists"));
            }));
        TraceFilePath = tracing;
        EXPECT_EQ(refused, c.mode < 0 && !final) << c.answer << (final ? " OK" : " Apply");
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

// A file's name is UTF-8, not record bytes: it shows as its letters in the
// table list, the question about the existing table and the main window's
// line for the output, and goes back to the run as it was.
TEST_F(PanelTest, ANameOfOtherLettersShowsItsLetters)
{
    std::string csv = File("out \"q\" \xC3\xA9.csv", kCsv);
    const wxString table = wxString::FromUTF8("out \"q\" \xC3\xA9");
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    WDBSelectEx* panel = nullptr;
    wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), false, host), Choose(csv, 1));
    wxListBox* list = dynamic_cast<wxListBox*>(panel->FindWindow(WDBSelectEx::TablesId));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(list->GetString(0), table);
    guitest::SaveScreenshot(host, "output_name_of_other_letters");
    std::string tracing = TraceFilePath;
    TraceFilePath.clear();  // the question is answered by hand
    wxString asked;
    wxTEST_DIALOG(panel->Apply(false), guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase, [&](TWKDialog* d) {
                      asked = d->GetMessageText();
                  }));
    TraceFilePath = tracing;
    EXPECT_EQ(asked, S("Table ") + table + S(" already exists. Overwrite?"));
    EXPECT_EQ(std::string(run_->GetOutput()->GetTableName().c_str()), "out \"q\" \xC3\xA9");
    EXPECT_EQ(TableLabel(run_->GetOutput(), false), wxString::FromUTF8(csv.c_str()));
    host->Destroy();
    guitest::ProcessEvents();
}

namespace {

// A table of the kind at path with the fields Name and Town and one record,
// written through the data access library as a run writes its output.
void writeTable(const char* code, const std::string& path)
{
    DAT* w = CreateDAT();
    w->SetType(code, DAT::MODE_WRITE_SEQUENTIAL);
    if (std::string(code) == "DTF")
        w->SetOption("HasNameHeader", "true");
    w->OpenDB(path.c_str(), true, true);
    w->OpenTable("people", true);
    w->AddFull("Name", 1, 10, -1, 0);
    w->AddFull("Town", 11, 10, -1, 0);
    w->OpenTable(nullptr, false);
    w->SetValue(0, "Name", "Ann");
    w->SetValue(0, "Town", "Leeds");
    w->Write();
    w->CloseTable();
    ReleaseDAT(w);
}

// The chooser's filter entry of a type: the import entry comes first.
int filterOf(const char* code, bool output)
{
    KPList<DBInfo> types = GetDBTypeList(output);
    for (int i = 0; i < types.count(); ++i)
        if (types[i].GetCode() == code)
            return i + 1;
    return -1;
}

std::string fieldNames(DAT* t)
{
    std::string names;
    KPList<Field*> fields = t->ListFields(0);
    for (KPIterator<Field*> f(fields); f; ++f)
        names += std::string(f.current()->GetName().c_str()) + ";";
    return names;
}

} // namespace

// View on a new output table of a database kind is refused (the table is
// not there yet); it does not make OK ask about replacing a table that does
// not exist.
TEST_F(PanelTest, ViewOnANewTableLeavesItNew)
{
    for (const char* code : {"XBS", "DTF"}) {
        SCOPED_TRACE(code);
        std::string path = dir_ + "/new" + code + (std::string(code) == "XBS" ? ".dbf" : ".csv");
        wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
        WDBSelectEx* panel = nullptr;
        wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), false, host), Choose(path, filterOf(code, true)));
        trace_.take();
        press(panel, WDBSelectEx::ViewId);
        guitest::ProcessEvents();
        std::string viewed = trace_.take();
        // No question follows: the table is written anew.
        panel->Apply(true);
        EXPECT_EQ(trace_.take(), "") << viewed;
        EXPECT_EQ(run_->GetOutput()->GetMode(), DAT::MODE_WRITE_SEQUENTIAL) << viewed;
        for (wxWindow* w : wxTopLevelWindows)
            if (w != host && w->GetParent() == nullptr)
                w->Destroy();
        host->Destroy();
        guitest::ProcessEvents();
        DAT* fresh = CreateDAT();
        run_->ReplaceDatabase(PSRun::OUTPUT_SLOT, &fresh);
    }
}

// Every database window, input and output, takes another database of each
// kind it offers through OK and through Apply, whether the run's table has
// fields or not: the output's fields and their links go over to the new
// table. (The output's fields were once read from the table the window had
// just let go.)
TEST_F(PanelTest, EveryKindIsTakenByOkAndApplyWithAndWithoutFields)
{
    std::string csv = File("people.csv", kCsv);
    struct Kind {
        const char* code;
        const char* name;  // the file chosen; written first when `existing`
        bool input;
        bool output;
    } kinds[] = {
        {"DTF", "chosen.csv", true, true}, {"FRF", "chosen.dat", true, true}, {"LSQ", "chosen.txt", true, true},
        {"XBS", "chosen/people.dbf", true, true}, {"HTM", "chosen.html", true, true},
    };
    const int buttons[] = {RefreshableFrame::ApplyId, RefreshableFrame::OkId};
    int round = 0;
    for (const Kind& k : kinds) {
        for (bool input : {true, false}) {
            if (!(input ? k.input : k.output))
                continue;
            for (bool withFields : {false, true}) {
                for (bool existing : {false, true}) {
                    if (input && !existing)
                        continue;  // an input is read from a file that is there
                    for (int button : buttons) {
                        std::string where = std::to_string(++round);
                        SCOPED_TRACE(std::string(k.code) + (input ? " input" : " output") +
                                     (withFields ? " with fields" : " without fields") +
                                     (existing ? " existing" : " new") +
                                     (button == RefreshableFrame::OkId ? " OK" : " Apply"));
                        // The run: an input with fields, and an output with
                        // fields linked from it, or none.
                        DAT* fresh = CreateDAT();
                        run_->ReplaceDatabase(PSRun::OUTPUT_SLOT, &fresh);
                        DAT* in = Table(PSRun::INPUT_SLOT, File("in" + where + ".csv", kCsv), DAT::MODE_READ_RANDOM);
                        DAT* out = Table(PSRun::OUTPUT_SLOT, dir_ + "/out" + where + ".csv",
                                         DAT::MODE_WRITE_SEQUENTIAL);
                        if (withFields) {
                            out->AddMappedField(in, in->FindField(1, "Name"), nullptr);
                            out->AddMappedField(in, in->FindField(1, "Town"), "Place");
                        }
                        const std::string before = fieldNames(out);

                        std::string folder = dir_ + "/" + where;
                        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
                        std::string chosen = folder + "/" + k.name;
                        if (std::string(k.code) == "XBS") {
                            ASSERT_EQ(::mkdir(wxFileName(wxString::FromUTF8(chosen)).GetPath().utf8_string().c_str(),
                                              0755), 0);
                        }
                        if (existing)
                            writeTable(k.code, std::string(k.code) == "XBS"
                                                   ? wxFileName(wxString::FromUTF8(chosen)).GetPath().utf8_string()
                                                   : chosen);

                        RefreshableFrame* owner = nullptr;
                        auto* frame = new RefreshableFrame(
                            &owner, nullptr, wxID_ANY,
                            S(input ? "Configure Input Database" : "Configure Output Database"), wxDefaultPosition,
                            wxDefaultSize, wxDEFAULT_FRAME_STYLE, wxOK | wxAPPLY | wxCANCEL);
                        auto* panel = new WDBSelectEx(run_.get(), input, frame->GetPanelParent());
                        frame->SetPanel(panel);
                        frame->Show();
                        wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose(chosen, filterOf(k.code, !input)));
                        ASSERT_EQ(KPString(panel->GetWorkingDAT()->GetTypeHandle()), k.code);
                        if (round == 2 || (withFields && !input && existing && button == RefreshableFrame::OkId))
                            guitest::SaveScreenshot(frame, std::string("every_kind_") + k.code +
                                                               (input ? "_input" : "_output"));
                        press(frame, button);
                        guitest::ProcessEvents();
                        // An existing output is overwritten: the unattended
                        // answer to "Table exists" is its first button.
                        std::string trace = trace_.take();
                        const std::string asked = "already exists. Overwrite?";
                        EXPECT_EQ(trace.find(asked) != std::string::npos, !input && existing) << trace;
                        if (trace.find(asked) != std::string::npos)
                            trace.clear();
                        EXPECT_EQ(trace, "");
                        DAT* now = input ? run_->GetInput() : run_->GetOutput();
                        ASSERT_NE(now, nullptr);
                        EXPECT_EQ(KPString(now->GetTypeHandle()), k.code);
                        EXPECT_NE(std::string(now->GetPath().c_str()).find(where + "/chosen"), std::string::npos)
                            << now->GetPath().c_str();
                        if (!input) {
                            EXPECT_EQ(fieldNames(now), before);
                            if (withFields) {
                                EXPECT_TRUE(now->IsTargetMappedFrom(run_->GetInput(), now->FindField(0, "Name")));
                                EXPECT_TRUE(now->IsTargetMappedFrom(run_->GetInput(), now->FindField(0, "Place")));
                            }
                        }
                        EXPECT_EQ(owner != nullptr, button == RefreshableFrame::ApplyId);
                        if (owner != nullptr)
                            owner->Destroy();
                        guitest::ProcessEvents();
                    }
                }
            }
        }
    }
}

// The output file the run has, chosen again through "Select Different
// Database...", keeps its settings: its header record is still written.
// The setup names it from the current folder, the chooser in full. Changes
// not applied yet (Header Record, Quote all fields) stay as they were made.
TEST_F(PanelTest, TheSameOutputFileChosenAgainKeepsItsSettings)
{
    std::string csv = dir_ + "/sorted.csv";
    char* was = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Table(PSRun::OUTPUT_SLOT, "sorted.csv", DAT::MODE_WRITE_SEQUENTIAL);
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
    WDBSelectEx* panel = new WDBSelectEx(run_.get(), false, host);
    wxCheckBox* header = dynamic_cast<wxCheckBox*>(panel->FindWindow(WDBSelectEx::HeaderId));
    ASSERT_TRUE(header->GetValue());
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose(csv, 1));
    EXPECT_TRUE(header->GetValue());
    panel->Apply(true);
    EXPECT_TRUE(StringToBool(run_->GetOutput()->GetOption("HasNameHeader").c_str()));

    // Header Record and Quote all fields changed, not applied: chosen again,
    // the file keeps them, and they are what OK hands over.
    WDBSelectEx* again = new WDBSelectEx(run_.get(), false, host);
    header = dynamic_cast<wxCheckBox*>(again->FindWindow(WDBSelectEx::HeaderId));
    wxCheckBox* quoted = dynamic_cast<wxCheckBox*>(again->FindWindow(WDBSelectEx::QuotedId));
    ASSERT_TRUE(header->GetValue());
    ASSERT_FALSE(quoted->GetValue());
    for (wxCheckBox* box : {header, quoted}) {
        box->SetValue(!box->GetValue());
        wxCommandEvent tick(wxEVT_CHECKBOX, box->GetId());
        tick.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(tick);
    }
    wxTEST_DIALOG(press(again, WDBSelectEx::SelectId), Choose(csv, 1));
    EXPECT_FALSE(header->GetValue());
    EXPECT_TRUE(quoted->GetValue());
    again->Apply(true);
    EXPECT_FALSE(StringToBool(run_->GetOutput()->GetOption("HasNameHeader").c_str()));
    EXPECT_TRUE(StringToBool(run_->GetOutput()->GetOption("Quoted").c_str()));
    host->Destroy();
    EXPECT_EQ(chdir(was), 0);
    free(was);
}
