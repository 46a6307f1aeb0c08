// Typing into the database selection panel, on an X server of the test's
// own: the keys reach the focused box.
#include "tests/mainwindow/panel_fixture.h"

#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "mainwindow/dbselect.h"

// The Other delimiter box shows one character and takes each one typed in
// its place: what is typed is the delimiter the input is read with.
TEST_F(PanelTest, TheOtherDelimiterBoxTakesTheCharacterTyped)
{
    std::string csv = File("members.csv", "M0101;Ann Lowe;MANCHESTER\r\nM0102;Ravi Shah;LEEDS\r\n");
    struct Case {
        const char* what;
        std::vector<int> keys;
        const char* delimiter;
        int fields;
    } cases[] = {
        {"a semicolon", {';'}, ";", 3},
        {"each key in the last one's place", {'a', ';'}, ";", 3},
        {"deleted, then typed", {WXK_BACK, ';'}, ";", 3},
        {"a space", {' '}, " ", 2},
        {"one the file does not hold", {'-'}, "-", 1},
        {"deleted: an empty box stands for |", {WXK_BACK}, "|", 1},
    };
    wxUIActionSimulator keyboard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_.reset(new PSRun(runmode_));  // without an input: the chooser opens
        wxFrame* host = new wxFrame(nullptr, wxID_ANY, S("host"));
        WDBSelectEx* panel = nullptr;
        wxTEST_DIALOG(panel = new WDBSelectEx(run_.get(), true, host), Choose(csv, 1));
        wxRadioButton* other = nullptr;
        std::function<void(wxWindow*)> find = [&](wxWindow* w) {
            if (w->GetId() == WDBSelectEx::DelimiterId && w->GetLabel() == S("Oth&er"))
                other = dynamic_cast<wxRadioButton*>(w);
            for (wxWindow* child : w->GetChildren())
                find(child);
        };
        find(panel);
        ASSERT_NE(other, nullptr);
        other->SetValue(true);
        wxCommandEvent choice(wxEVT_RADIOBUTTON, WDBSelectEx::DelimiterId);
        choice.SetEventObject(other);
        panel->GetEventHandler()->ProcessEvent(choice);
        wxTextCtrl* box = dynamic_cast<wxTextCtrl*>(panel->FindWindow(WDBSelectEx::OtherTextId));
        ASSERT_TRUE(box->IsEnabled());
        ASSERT_EQ(box->GetValue(), S("|"));
        host->Fit();
        host->Show();
        host->Raise();  // takes the X server's keyboard focus
        box->SetFocus();
        box->SetInsertionPointEnd();
        guitest::ProcessEvents();
        for (int key : c.keys) {
            keyboard.Char(key);
            guitest::SettleInput();
        }
        panel->Apply(false);
        DAT* in = run_->GetInput();
        EXPECT_EQ(in->GetOption("Delimiter"), c.delimiter);
        EXPECT_EQ(in->ListFields(1).count(), c.fields);
        EXPECT_EQ(trace_.take(), "");
        host->Destroy();
        guitest::ProcessEvents();
    }
}
