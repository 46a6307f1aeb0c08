// The ODBC data-source dialog, alone and as the data access library's
// question.
#include "tests/guitest/guitest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "dataaccess/twkdat32.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/odbcprompt.h"

namespace {

const std::vector<OdbcSource> kSources = {{"Sales", "Sales ledger (PostgreSQL)"},
                                          {"Caf\xe9", "Local orders, SQLite"}};

// Ends the dialog with `answer` after choosing row `row` (-1: none); records
// the window it was put over when asked.
class PickSource : public wxExpectModalBase<OdbcSourceDialog, PickSource>
{
public:
    PickSource(long row, int answer, wxWindow** over = nullptr) : row_(row), answer_(answer), over_(over) {}

protected:
    int OnInvoked(OdbcSourceDialog* dialog) const override
    {
        if (over_ != nullptr)
            *over_ = dialog->GetParent();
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
    wxWindow** over_;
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

// The library's question comes over the window that asked, never over a
// disabled one, and gives that window the keyboard back when it closes: to
// the control that had it, or (none had it, as when the file chooser before
// it has just closed) to the window itself.
TEST(OdbcPrompt, ComesOverTheAskingWindowAndGivesItTheKeyboardBack)
{
    InstallOdbcPrompt();
    DAT_Initialise();
    auto* main = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("main"));
    auto* mainField = new wxTextCtrl(main, wxID_ANY);
    wxTheApp->SetTopWindow(main);
    auto* asker = new wxFrame(main, wxID_ANY, wxASCII_STR("asker"));
    auto* field = new wxTextCtrl(asker, wxID_ANY);
    auto* chooser = new wxFrame(asker, wxID_ANY, wxASCII_STR("chooser"));
    new wxTextCtrl(chooser, wxID_ANY);
    main->Show();
    guitest::SettleInput();
    struct Case {
        const char* name;
        bool fromMain;     // else the asker holds the main window
        bool chooserFirst; // the focus was in a window just hidden
        wxWindow* over;
        wxWindow* focus;
    } cases[] = {
        {"asked from the main window", true, false, main, mainField},
        {"asked from a window holding the main one", false, false, asker, field},
        {"asked once the chooser before it closed", false, true, asker, field},
    };
    db* h = DAT_CreateDB();
    ASSERT_EQ(DAT_SetDBType(h, "ODB"), 1);
    ASSERT_EQ(DAT_SetProperty(h, "ODBCConnect", "ODBC;", 0), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asker->Show(!c.fromMain);
        main->Enable(c.fromMain);
        wxTopLevelWindow* active = c.fromMain ? static_cast<wxTopLevelWindow*>(main) : asker;
        active->Raise();
        guitest::SettleInput();
        (c.fromMain ? mainField : field)->SetFocus();
        guitest::SettleInput();
        if (c.chooserFirst) {
            chooser->Show();
            chooser->Raise();
            chooser->GetChildren().front()->SetFocus();
            guitest::SettleInput();
            chooser->Hide();
            guitest::SettleInput();
        }
        wxWindow* over = nullptr;
        wxTEST_DIALOG(EXPECT_EQ(DAT_OpenDatabase(h), 0), PickSource(-1, wxID_CANCEL, &over));
        guitest::SettleInput();
        EXPECT_EQ(over, c.over);
        EXPECT_EQ(wxWindow::FindFocus(), c.focus);
    }
    DAT_DeleteDB(h);
    DATUTIL_SetPromptHook(nullptr);
    main->Enable();
    chooser->Destroy();
    asker->Destroy();
    main->Destroy();
    guitest::ProcessEvents();
}

} // namespace
