// The ODBC data-source dialog, alone and as the data access library's
// question.
#include "tests/guitest/guitest.h"

#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/testing.h>

#include "dataaccess/twkdat32.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/odbcprompt.h"

namespace {

const std::vector<OdbcSource> kSources = {{"Sales", "Sales ledger (PostgreSQL)"},
                                          {"Caf\xe9", "Local orders, SQLite"}};

// Ends the dialog with `answer` after choosing row `row` (-1: none).
class PickSource : public wxExpectModalBase<OdbcSourceDialog, PickSource>
{
public:
    PickSource(long row, int answer) : row_(row), answer_(answer) {}

protected:
    int OnInvoked(OdbcSourceDialog* dialog) const override
    {
        auto* list = static_cast<wxListView*>(dialog->FindWindow(OdbcSourceDialog::IdList));
        if (row_ >= 0)
            list->Select(row_);
        else if (list->GetFirstSelected() >= 0)
            list->Select(list->GetFirstSelected(), false);
        return answer_;
    }
    wxString GetDefaultDescription() const override { return wxASCII_STR("ODBC data source dialog"); }

private:
    long row_;
    int answer_;
};

TEST(OdbcPrompt, ListsTheSourcesAndGivesTheChosenOne)
{
    auto* dialog = new OdbcSourceDialog(nullptr, kSources);
    auto* list = static_cast<wxListView*>(dialog->FindWindow(OdbcSourceDialog::IdList));
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItemText(1, 0), wxString::FromUTF8("Caf\xc3\xa9"));
    EXPECT_EQ(dialog->Chosen(), "Sales"); // the first is offered
    list->Select(1);
    guitest::ProcessEvents();
    EXPECT_EQ(dialog->Chosen(), "Caf\xe9");
    EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
    guitest::SaveScreenshot(dialog, "odbc_source_dialog");
    list->Select(1, false);
    guitest::ProcessEvents();
    EXPECT_FALSE(dialog->FindWindow(wxID_OK)->IsEnabled());
    dialog->Destroy();
    guitest::ProcessEvents();
}

TEST(OdbcPrompt, AnswersAsAConnectionText)
{
    std::string connection;
    wxTEST_DIALOG(EXPECT_TRUE(AskOdbcSource(nullptr, kSources, connection)), PickSource(1, wxID_OK));
    EXPECT_EQ(connection, "DSN=Caf\xe9;");
    connection.clear();
    wxTEST_DIALOG(EXPECT_FALSE(AskOdbcSource(nullptr, kSources, connection)), PickSource(0, wxID_CANCEL));
    EXPECT_EQ(connection, "");
    wxTEST_DIALOG(EXPECT_FALSE(AskOdbcSource(nullptr, {}, connection)), PickSource(-1, wxID_OK));
}

TEST(OdbcPrompt, IsTheLibrarysQuestion)
{
    InstallOdbcPrompt();
    DAT_Initialise();
    db* h = DAT_CreateDB();
    ASSERT_EQ(DAT_SetDBType(h, "ODB"), 1);
    ASSERT_EQ(DAT_SetProperty(h, "ODBCConnect", "ODBC;", 0), 1);
    wxTEST_DIALOG(EXPECT_EQ(DAT_OpenDatabase(h), 0), PickSource(-1, wxID_CANCEL));
    EXPECT_EQ(DAT_GetStatus(h), 22);
    // Unattended: refused without a dialog.
    TraceFilePath = "unattended.log";
    EXPECT_EQ(DAT_OpenDatabase(h), 0);
    EXPECT_EQ(DAT_GetStatus(h), 22);
    TraceFilePath.clear();
    DAT_DeleteDB(h);
    DATUTIL_SetPromptHook(nullptr);
}

} // namespace
