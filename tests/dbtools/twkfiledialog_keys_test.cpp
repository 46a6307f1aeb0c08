// The file dialog from the keyboard: it opens with the focus in the name
// field, so that a typed name and Enter choose that name, not the file of
// the list whose first letters were typed, and Enter at once takes the name
// it opened with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "dbtools/twkfiledialog.h"
#include "tests/guitest/guitest.h"

namespace {

wxString S(const char* a) { return wxString::FromAscii(a); }

const char* const kTitle = "Select Output Database (or setup '.twk' to import from)";

// Shows the dialog as the program does and, once it is up, types `keys`
// (and Enter) where the focus is; the dialog's answer, and what had the
// focus when it opened.
int typeInto(TWKFileDialog& dialog, const std::string& keys, wxWindow** focused)
{
    guitest::NativeDialogAnswered answered(kTitle);
    wxTimer typer, giveUp;
    typer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!dialog.IsShown())
            return;
        typer.Stop();
        dialog.Raise();
        guitest::SettleInput();
        *focused = wxWindow::FindFocus();
        wxUIActionSimulator keyboard;
        if (!keys.empty())
            keyboard.Text(keys.c_str());
        keyboard.Char(WXK_RETURN);
    });
    giveUp.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (dialog.IsModal())
            dialog.EndModal(wxID_ABORT);
    });
    typer.Start(50);
    giveUp.StartOnce(8000);
    return dialog.ShowModal();
}

} // namespace

TEST(TWKFileDialogKeys, TheKeyboardStartsInTheNameField)
{
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/fdkXXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    for (const char* name : {"customers.csv", "new.csv", "sorted.csv"})
        std::ofstream(dir + "/" + name) << "Name\r\nAnn\r\n";
    const wxString wildcard = S("Import From Tarnwicke Setup (*.twk)|*.twk|Delimited Text File (*.*)|*.*");
    const struct {
        const char* name;
        const char* opened;  // the name the dialog opens with
        const char* typed;
        const char* chosen;
    } cases[] = {
        {"a name typed", "sorted.csv", "new1.csv", "new1.csv"},
        {"Enter at once", "sorted.csv", "", "sorted.csv"},
        {"a name typed where none was given", "", "new1.csv", "new1.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWKFileDialog dialog(nullptr, S(kTitle), wxString::FromUTF8(dir), S(c.opened), wildcard, wxFD_SAVE);
        dialog.SetFilterIndex(1);
        wxWindow* focused = nullptr;
        EXPECT_EQ(typeInto(dialog, c.typed, &focused), wxID_OK);
        EXPECT_NE(dynamic_cast<wxTextCtrl*>(focused), nullptr);
        EXPECT_EQ(dialog.GetPath().utf8_string(), dir + "/" + c.chosen);
        if (std::string(c.typed).empty())
            guitest::SaveScreenshot(&dialog, "file_dialog_keyboard");
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}
