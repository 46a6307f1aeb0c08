// "ODBC Database" chosen in the input database window: the program asks
// which data source through its own dialog, listing the operator's sources;
// choosing one connects, cancelling leaves the window as it was, and an
// unattended run is not asked.
#include <glob.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include <wx/filectrl.h>
#include <wx/generic/filectrlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/testing.h>

#include "app/psrun.h"
#include "core/dat.h"
#include "dataaccess/twkdat32.h"
#include "dbtools/twkfiledialog.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/odbcprompt.h"
#include "guitoolkit/refreshframe.h"
#include "mainwindow/dbselect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/odbcfixture.h"
#include "tests/mainwindow/program_fixture.h"
#include "tests/mainwindow/windowevents.h"

namespace {

// The chooser's answer: a file through filter index, or (index -1) the
// ODBC filter, which ends the chooser by itself.
class Choose : public wxExpectModalBase<TWKFileDialog, Choose> {
public:
    Choose(std::string path, int index) : path_(std::move(path)), index_(index) {}

protected:
    int OnInvoked(TWKFileDialog* d) const override
    {
        if (index_ < 0) {
            d->GetFileCtrl()->SetFilterIndex(TWKFileDialog::FindOdbcFilter(d->GetWildcard()));
            return wxID_CANCEL;
        }
        d->GetFileCtrl()->SetPath(wxString::FromUTF8(path_));
        d->GetFileCtrl()->SetFilterIndex(index_);
        return wxID_OK;
    }

private:
    std::string path_;
    int index_;
};

// The data-source question: records what it lists (and, when asked, the
// window it was put over), then picks the source named (none: Cancel).
class PickSource : public wxExpectModalBase<OdbcSourceDialog, PickSource> {
public:
    PickSource(std::string name, std::string* listed, std::string* described = nullptr,
               wxWindow** over = nullptr)
        : name_(std::move(name)), listed_(listed), described_(described), over_(over)
    {
    }
    // Set: message boxes go to this trace again once the question is put.
    std::string traceAfter;

protected:
    int OnInvoked(OdbcSourceDialog* dialog) const override
    {
        if (!traceAfter.empty())
            TraceFilePath = traceAfter;
        if (over_ != nullptr)
            *over_ = dialog->GetParent();
        auto* list = static_cast<wxListView*>(dialog->FindWindow(OdbcSourceDialog::IdList));
        for (long i = 0; i < list->GetItemCount(); ++i) {
            *listed_ += list->GetItemText(i, 0).utf8_string() + ";";
            if (described_ != nullptr)
                *described_ += list->GetItemText(i, 1).utf8_string() + ";";
            if (list->GetItemText(i, 0).utf8_string() == name_)
                list->Select(i);
        }
        return name_.empty() ? wxID_CANCEL : wxID_OK;
    }

private:
    std::string name_;
    std::string* listed_;
    std::string* described_;
    wxWindow** over_;
};

TEST_F(OdbcSourceTest, OdbcDatabaseAsksForTheSourceAndConnects)
{
    std::string csv = File("people.csv", "Name,Town\r\nAnn,Leeds\r\n");
    // The program asks the operator (no unattended trace).
    TraceFilePath.clear();
    wxTEST_DIALOG(command(window, OrvSortBase::SelectInput), Choose(csv, 1));
    RefreshableFrame* select = frameTitled("Configure Input Database");
    ASSERT_NE(select, nullptr);
    auto* panel = dynamic_cast<WDBSelectEx*>(select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent());
    ASSERT_NE(panel, nullptr);
    auto* tables = dynamic_cast<wxListBox*>(panel->FindWindow(WDBSelectEx::TablesId));
    auto state = [&] {
        return std::string(panel->GetWorkingDAT()->GetTypeHandle()) + " " + panel->GetWorkingDAT()->GetPath().c_str() +
               " [" + (tables->GetCount() > 0 ? tables->GetString(0).utf8_string() : std::string()) + "]";
    };
    const std::string before = state();
    EXPECT_EQ(before, "DTF " + csv + " [people]");

    // Cancelling the question leaves the window as it was, with no message.
    std::string listed;
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose("", -1), PickSource("", &listed));
    EXPECT_EQ(listed, "QuorraTowns;");
    EXPECT_EQ(state(), before);

    // Choosing the source connects and lists its table.
    listed.clear();
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose("", -1), PickSource("QuorraTowns", &listed));
    EXPECT_EQ(state(), "ODB ODBC;DSN=QuorraTowns; [Towns]");
    guitest::SaveScreenshot(select, "input_database_odbc");

    // Unattended: refused as a cancel, without a question.
    TraceFilePath = trace_;
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose("", -1));
    EXPECT_EQ(state(), "ODB ODBC;DSN=QuorraTowns; [Towns]");
    EXPECT_EQ(TakeTrace(), "");
    select->Destroy();
}

// The source chosen in the window is the input from then on: the window
// names it, the question lists each source by its description, and the
// setup saved and loaded again opens it without asking (questions are
// refused here once chosen). A setup naming a source that is not there
// says why, without asking, and stays loaded.
TEST_F(OdbcSourceTest, AChosenSourceIsKeptAndShownByItsName)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    command(window, OrvSortBase::SelectInput);
    RefreshableFrame* select = frameTitled("Configure Input Database");
    ASSERT_NE(select, nullptr);
    auto* panel = dynamic_cast<WDBSelectEx*>(select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent());
    ASSERT_NE(panel, nullptr);
    std::string listed, described;
    TraceFilePath.clear();
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose("", -1),
                  PickSource("QuorraTowns", &listed, &described));
    TraceFilePath = trace_;
    EXPECT_EQ(listed, "QuorraTowns;");
    EXPECT_EQ(described, "Towns served;");
    wxWindow* group = panel->FindWindow(WDBSelectEx::TablesId)->GetParent();
    EXPECT_EQ(group->GetLabel().utf8_string(), "ODBC data source QuorraTowns");
    guitest::SaveScreenshot(select, "input_database_odbc_named");
    press(select, RefreshableFrame::OkId);
    guitest::ProcessEvents();
    TakeTrace();
    EXPECT_STREQ(Hub().GetRun()->GetInput()->GetPath().c_str(), "ODBC;DSN=QuorraTowns;");

    std::string saved = Path("towns.twk");
    Hub().SaveSetup(saved.c_str());
    EXPECT_NE(Contents(saved).find("Path=ODBC;DSN=QuorraTowns;"), std::string::npos) << Contents(saved);
    ASSERT_TRUE(Hub().LoadSetup(saved.c_str())) << TakeTrace();
    EXPECT_STREQ(Hub().GetRun()->GetInput()->GetPath().c_str(), "ODBC;DSN=QuorraTowns;");
    EXPECT_STREQ(Hub().GetRun()->GetInput()->GetTableName().c_str(), "Towns");
    std::string trace = TakeTrace();
    EXPECT_EQ(trace.find("cancel"), std::string::npos) << trace;

    // The same setup naming a source the ODBCINI file does not hold (its
    // encoded copy of the path left out: the plain one is read then).
    std::string gone = Contents(saved);
    size_t encoded = gone.find("PathODBC=");
    ASSERT_NE(encoded, std::string::npos);
    gone.erase(encoded, gone.find('\n', encoded) + 1 - encoded);
    for (size_t at; (at = gone.find("QuorraTowns")) != std::string::npos;)
        gone.replace(at, 11, "QuorraGone");
    File("gone.twk", gone);
    EXPECT_TRUE(Hub().LoadSetup(Path("gone.twk").c_str()));
    trace = TakeTrace();
    EXPECT_NE(trace.find("Data source name not found"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("cancel"), std::string::npos) << trace;
    CloseOtherWindows();
}

// A setup whose ODBC input cannot be opened (a source the ODBCINI file does
// not hold; none named, and the question cancelled) is loaded all the same:
// titled, in the recent files, its map and output read with their links to
// the input's fields as the setup records them, saved as it was loaded; no
// run starts and the input window is open. The source chosen there takes
// the links over by field name.
TEST_F(OdbcSourceTest, AnInputThatCannotBeOpenedKeepsTheSetup)
{
    ASSERT_NO_FATAL_FAILURE(addTable("Customers", {"Name", "Town", "Postcode"}));
    std::string chained = Contents(Setup("chained.twk"));
    size_t from = chained.find("Type=Delimited Text File");
    size_t to = chained.find("Field_0=", from);
    ASSERT_NE(to, std::string::npos);
    struct Case {
        const char* name;
        const char* connection;
        bool asked;
        const char* says;
        const char* label;
    } cases[] = {
        {"a source the ODBCINI file does not hold", "ODBC;DSN=QuorraGone;", false, "Data source name not found",
         "ODBC data source QuorraGone"},
        {"no source named, the question cancelled", "ODBC;", true, "No data source was chosen for the input database.",
         "ODBC;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = chained;
        text.replace(from, to - from,
                     std::string("Type=ODBC Database\nNominated=0\nPath=") + c.connection + "\nTable=Customers\n");
        std::string loaded = File("unreachable.twk", text);
        window->SetFocus();
        if (c.asked) {
            // The question is put (no trace), and cancelled; the message
            // boxes after it go to the trace again.
            TraceFilePath.clear();
            std::string listed;
            wxWindow* over = nullptr;
            PickSource cancel("", &listed, nullptr, &over);
            cancel.traceAfter = trace_;
            wxTEST_DIALOG(EXPECT_TRUE(Hub().LoadSetup(loaded.c_str())), cancel);
            EXPECT_EQ(over, window);
        } else {
            EXPECT_TRUE(Hub().LoadSetup(loaded.c_str()));
        }
        std::string trace = TakeTrace();
        EXPECT_NE(trace.find(c.says), std::string::npos) << trace;
        EXPECT_NE(trace.find("Please select another database."), std::string::npos) << trace;
        EXPECT_EQ(window->GetTitle().utf8_string(), "unreachable.twk - QuorraSort");
        ASSERT_GT(window->GetFileHistory().GetCount(), 0u);
        EXPECT_EQ(window->GetFileHistory().GetHistoryFile(0).utf8_string(), loaded);

        std::shared_ptr<PSRun> run = Hub().GetRun();
        DAT* out = run->GetOutput();
        PSMap* map = run->GetMap();
        EXPECT_TRUE(run->IsInputUnusable());
        // The windows name the table the setup names.
        EXPECT_STREQ(run->GetInput()->GetDisplayPath(false).c_str(), "ODBC::Customers");
        EXPECT_TRUE(out->IsTargetMappedFrom(run->GetInput(), out->FindField(0, "Name")));
        for (const char* linked : {"Name", "Street", "Postcode"})
            EXPECT_TRUE(map->IsSourceFieldMapped(run->GetInput(), run->GetInput()->FindField(1, linked))) << linked;

        RefreshableFrame* select = frameTitled("Configure Input Database");
        ASSERT_NE(select, nullptr);
        auto* panel = dynamic_cast<WDBSelectEx*>(select->FindWindow(WDBSelectEx::SelectId)->GetParent()->GetParent());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->FindWindow(WDBSelectEx::TablesId)->GetParent()->GetLabel().utf8_string(), c.label);
        if (!c.asked)
            guitest::SaveScreenshot(select, "input_database_unreachable");

        // Saved now, the setup is the one loaded.
        std::string saved = Path("saved.twk");
        Hub().SaveSetup(saved.c_str());
        EXPECT_EQ(InputAndLinks(saved), InputAndLinks(loaded));
        EXPECT_NE(InputAndLinks(saved).find("QuorraSort Map_2=In,Postcode"), std::string::npos)
            << InputAndLinks(saved);

        // No run starts on it: the run says why.
        EXPECT_FALSE(Hub().PrepareRun());
        trace = TakeTrace();
        EXPECT_NE(trace.find("cannot be opened"), std::string::npos) << trace;

        // The reachable source chosen: its table's fields take the links
        // they name (it has no Street).
        TraceFilePath.clear();
        std::string listed;
        wxWindow* over = nullptr;
        wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose("", -1),
                      PickSource("QuorraTowns", &listed, nullptr, &over));
        TraceFilePath = trace_;
        EXPECT_EQ(over, select);
        auto* tables = dynamic_cast<wxListBox*>(panel->FindWindow(WDBSelectEx::TablesId));
        ASSERT_NE(tables->FindString(wxASCII_STR("Customers")), wxNOT_FOUND);
        tables->SetSelection(tables->FindString(wxASCII_STR("Customers")));
        wxCommandEvent picked(wxEVT_LISTBOX, WDBSelectEx::TablesId);
        tables->GetEventHandler()->ProcessEvent(picked);
        press(select, RefreshableFrame::OkId);
        guitest::ProcessEvents();
        EXPECT_EQ(TakeTrace(), "");
        DAT* in = run->GetInput();
        EXPECT_STREQ(in->GetPath().c_str(), "ODBC;DSN=QuorraTowns;");
        EXPECT_STREQ(in->GetTableName().c_str(), "Customers");
        EXPECT_FALSE(run->IsInputUnusable());
        EXPECT_TRUE(out->IsTargetMappedFrom(in, out->FindField(0, "Name")));
        EXPECT_TRUE(map->IsSourceFieldMapped(in, in->FindField(1, "Postcode")));
        EXPECT_EQ(in->FindField(1, "Street"), nullptr);
        Hub().SaveSetup(saved.c_str());
        std::string links = InputAndLinks(saved);
        EXPECT_NE(links.find("QuorraSort Map_2=In,Postcode"), std::string::npos) << links;
        EXPECT_NE(links.find("Out Map_0=In,Name"), std::string::npos) << links;
        EXPECT_EQ(links.find("Street"), std::string::npos) << links;
        CloseOtherWindows();
        TakeTrace();
    }
}

} // namespace
