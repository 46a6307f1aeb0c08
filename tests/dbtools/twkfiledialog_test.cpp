// The file dialog: the ODBC pseudo-filter ends it with "ODBC;", whatever
// ended it; other filters answer as a file dialog does.
#include <gtest/gtest.h>

#include <functional>

#include <wx/choice.h>
#include <wx/generic/filectrlg.h>
#include <wx/testing.h>

#include "dbtools/twkfiledialog.h"
#include "tests/guitest/guitest.h"

namespace {

// Description and pattern come in pairs, and a filter's index counts the pairs from 0: the setup
// files are 0, delimited text 1, ODBC 2 and "*.txt" 3. The tests below use these numbers, so a
// filter put in anywhere but at the end shifts them.
const char* const kWildcard =
    "Import From Tarnwicke Setup (*.twk)|*.twk|Delimited Text File (*.*)|*.*|"
    "ODBC Database (*.odbc)|*.odbc|Text (*.txt)|*.txt";

wxString S(const char* a) { return wxString::FromAscii(a); }

// Runs a step on the dialog in place of a person and answers with its code.
class Act : public wxExpectModalBase<TWKFileDialog, Act> {
public:
    // The step's return value becomes the code the modal call ends with, so a test decides there
    // whether the dialog was accepted or cancelled.
    explicit Act(std::function<int(TWKFileDialog*)> step) : step_(step) {}

protected:
    int OnInvoked(TWKFileDialog* dialog) const override { return step_(dialog); }

private:
    std::function<int(TWKFileDialog*)> step_;
};

// Chooses filter i in the dialog's list as a click on the list would.
void chooseFilter(TWKFileDialog* dialog, int i)
{
    // The filter list is looked up by its type among the file control's children, so the first
    // wxChoice found is taken. If there is none, the assertion below leaves this helper only, and
    // the calling step goes on.
    wxChoice* choice = nullptr;
    for (wxWindow* w : dialog->GetFileCtrl()->GetChildren())
        if ((choice = dynamic_cast<wxChoice*>(w)) != nullptr)
            break;
    ASSERT_NE(choice, nullptr);
    choice->SetSelection(i);
    // SetSelection changes the list without sending an event, so the event a click would cause is
    // built by hand. It carries the list as its object and the new index, for handlers that read
    // either.
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(i);
    choice->GetEventHandler()->ProcessEvent(event);
}

} // namespace

TEST(TWKFileDialog, OdbcFilterIsTheLastDescriptionBeginningOdbc)
{
    struct Case {
        const char* wildcard;
        int index;
    } cases[] = {
        {kWildcard, 2},
        {"ODBC one|*.a|Files|*.*|ODBC two|*.b", 2},
        {"odbc lower|*.a|Files|*.*", -1},
        {"Files|*.*", -1},
    };
    // In the second case both pair 0 and pair 2 begin with "ODBC", and 2 is expected. The
    // lower-case description does not count, and -1 means no such filter.
    for (const Case& c : cases)
        EXPECT_EQ(TWKFileDialog::FindOdbcFilter(S(c.wildcard)), c.index) << c.wildcard;
}

TEST(TWKFileDialog, ChoosingTheOdbcFilterGivesThePseudoResult)
{
    TWKFileDialog dialog(nullptr, S("Select Input Database"), S("/tmp"), S("x.csv"),
                         S(kWildcard), wxFD_OPEN);
    dialog.SetFilterIndex(1);
    guitest::SaveScreenshot(&dialog, "file_dialog");
    int rc = 0;
    wxTEST_DIALOG(rc = dialog.ShowModal(), Act([](TWKFileDialog* d) {
                      chooseFilter(d, 2);
                      return wxID_CANCEL;  // what the filter change ends it with
                  }));
    // The step answered wxID_CANCEL, yet the caller must see wxID_OK with the pseudo-result as
    // path and name.
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(dialog.GetPath(), S("ODBC;"));
    EXPECT_EQ(dialog.GetFilename(), S("ODBC;"));
    EXPECT_EQ(dialog.GetFilterIndex(), 2);
    // The pseudo-result names no file, so the list of chosen names stays empty.
    wxArrayString names;
    dialog.GetFilenames(names);
    EXPECT_TRUE(names.empty());
}

TEST(TWKFileDialog, CancelAnswersByTheFilterCurrentAtTheEnd)
{
    {
        TWKFileDialog dialog(nullptr, S("m"), S("/tmp"), wxString(), S(kWildcard), wxFD_OPEN);
        dialog.SetFilterIndex(2);  // opened on the ODBC filter, then cancelled
        int rc = 0;
        wxTEST_DIALOG(rc = dialog.ShowModal(), Act([](TWKFileDialog*) { return wxID_CANCEL; }));
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_EQ(dialog.GetPath(), S("ODBC;"));
    }
    {
        TWKFileDialog dialog(nullptr, S("m"), S("/tmp"), S("keep.csv"), S(kWildcard), wxFD_OPEN);
        dialog.SetFilterIndex(1);
        int rc = 0;
        wxTEST_DIALOG(rc = dialog.ShowModal(), Act([](TWKFileDialog*) { return wxID_CANCEL; }));
        // With filter 1 current the same cancel stays a cancel, and the path is not the
        // pseudo-result.
        EXPECT_EQ(rc, wxID_CANCEL);
        EXPECT_NE(dialog.GetPath(), S("ODBC;"));
    }
}

TEST(TWKFileDialog, SaveAppendsTheFilterExtensionAndJoinsWithSlash)
{
    std::string dir = guitest::OutputDir();
    TWKFileDialog dialog(nullptr, S("Save"), wxString::FromUTF8(dir), wxString(), S(kWildcard),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dialog.SetFilterIndex(3);
    int rc = 0;
    wxTEST_DIALOG(rc = dialog.ShowModal(), Act([](TWKFileDialog* d) {
                      // The name is typed without an extension; filter 3 has the pattern "*.txt",
                      // so "report" must come back as "report.txt".
                      d->GetFileCtrl()->SetFilename(S("report"));
                      return wxID_OK;
                  }));
    ASSERT_EQ(rc, wxID_OK);
    EXPECT_EQ(dialog.GetPath(), wxString::FromUTF8(dir + "/report.txt"));
    EXPECT_EQ(dialog.GetFilename(), S("report.txt"));
    EXPECT_EQ(dialog.GetFilterIndex(), 3);
    wxArrayString paths;
    dialog.GetPaths(paths);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], wxString::FromUTF8(dir + "/report.txt"));
}
