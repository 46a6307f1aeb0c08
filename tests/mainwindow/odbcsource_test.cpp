// "ODBC Database" chosen in the input database window: the program asks
// which data source through its own dialog, listing the operator's sources;
// choosing one connects, cancelling leaves the window as it was, and an
// unattended run is not asked.
#include <glob.h>

#include <cstdlib>
#include <fstream>

#include <wx/filectrl.h>
#include <wx/generic/filectrlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/testing.h>

#include "core/dat.h"
#include "dataaccess/twkdat32.h"
#include "dbtools/twkfiledialog.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/odbcprompt.h"
#include "guitoolkit/refreshframe.h"
#include "mainwindow/dbselect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/program_fixture.h"
#include "tests/mainwindow/windowevents.h"

namespace {

std::string firstMatch(const std::string& pattern)
{
    glob_t g{};
    std::string out;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        out = g.gl_pathv[0];
    globfree(&g);
    return out;
}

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

// The data-source question: records what it lists, then picks the source
// named (none: Cancel).
class PickSource : public wxExpectModalBase<OdbcSourceDialog, PickSource> {
public:
    PickSource(std::string name, std::string* listed) : name_(std::move(name)), listed_(listed) {}

protected:
    int OnInvoked(OdbcSourceDialog* dialog) const override
    {
        auto* list = static_cast<wxListView*>(dialog->FindWindow(OdbcSourceDialog::IdList));
        for (long i = 0; i < list->GetItemCount(); ++i) {
            *listed_ += list->GetItemText(i, 0).utf8_string() + ";";
            if (list->GetItemText(i, 0).utf8_string() == name_)
                list->Select(i);
        }
        return name_.empty() ? wxID_CANCEL : wxID_OK;
    }

private:
    std::string name_;
    std::string* listed_;
};

// An ODBC set-up of the test's own: the SQLite driver, and a user data
// source in an ODBCINI file naming a database with one table.
class OdbcSourceTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        std::ofstream(Path("odbcinst.ini")) << "[QuorraSQLite]\nDriver="
                                            << firstMatch("/usr/lib/*/odbc/libsqlite3odbc.so") << "\n";
        std::ofstream(Path("odbc.ini")) << "[QuorraTowns]\nDriver=QuorraSQLite\nDescription=Towns served\n"
                                        << "Database=" << Path("towns.db") << "\n";
        saveEnv("ODBCSYSINI", dir_);
        saveEnv("ODBCINI", Path("odbc.ini"));

        DAT_Initialise();
        db* h = DAT_CreateDB();
        ASSERT_EQ(DAT_SetDBType(h, "ODB"), 1);
        ASSERT_EQ(DAT_SetProperty(h, "ODBCConnect", "DSN=QuorraTowns;", 0), 1);
        ASSERT_EQ(DAT_OpenDatabase(h), 1) << DAT_GetStatusMessage(h);
        ASSERT_EQ(DAT_SetProperty(h, "Tablename", "Towns", 0), 1);
        ASSERT_EQ(DAT_SetProperty(h, "Mode", "WS", 0), 1);
        ASSERT_EQ(DAT_OpenTable(h), 1) << DAT_GetStatusMessage(h);
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = 20;
        d.flags = 0x0C00; // the key: SQLite tables here need one
        ASSERT_EQ(DAT_CreateField(h, 0, "Town"), 1);
        ASSERT_EQ(DAT_DefineField(h, 0, "Town", &d), 1);
        ASSERT_EQ(DAT_SetStringField(h, 1, nullptr, "Leeds", 5, 0), 1);
        ASSERT_EQ(DAT_WriteRecord(h), 1) << DAT_GetStatusMessage(h);
        DAT_CloseTable(h);
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    void TearDown() override
    {
        TraceFilePath = trace_;
        for (auto& v : saved_)
            v.second.empty() ? unsetenv(v.first.c_str()) : setenv(v.first.c_str(), v.second.c_str(), 1);
        ProgramTest::TearDown();
    }
    void saveEnv(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? old : "");
        setenv(name, value.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::string>> saved_;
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
    EXPECT_EQ(state(), "ODB ODBC; [Towns]");
    guitest::SaveScreenshot(select, "input_database_odbc");

    // Unattended: refused as a cancel, without a question.
    TraceFilePath = trace_;
    wxTEST_DIALOG(press(panel, WDBSelectEx::SelectId), Choose("", -1));
    EXPECT_EQ(state(), "ODB ODBC; [Towns]");
    EXPECT_EQ(TakeTrace(), "");
    select->Destroy();
}

} // namespace
