// The name prompt, the About box and the splash screen: built, filled and
// ended from the test, with a picture of each.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <gtk/gtk.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "guitoolkit/aboutbox.h"
#include "guitoolkit/splash.h"
#include "guitoolkit/stringpopup.h"
#include "guitoolkit/textedge.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"

namespace {

// Literals here are Windows-1252, one byte a character: "\xE9" is é.
wxString W(const char* text)
{
    return Win1252ToWx(text);
}

// The way back from W, so that results compare byte for byte with the literals.
std::string S(const wxString& text)
{
    return WxToWin1252(text);
}

// A picture to show: a dark band with a light square, 360 by 200.
wxBitmap testPicture()
{
    wxBitmap bitmap(360, 200);
    wxMemoryDC dc(bitmap);
    // Clear fills with the background brush, so the brush has to be set first.
    dc.SetBackground(wxBrush(wxColour(0xD8, 0xE4, 0xF0)));
    dc.Clear();
    dc.SetBrush(wxBrush(wxColour(0x1F, 0x4E, 0x8C)));
    // Without a pen the rectangle gets no outline. It covers rows 60 to 129, and the white title
    // starting at row 75 needs that dark ground to be readable.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 60, 360, 70);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFont(20, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    dc.DrawText(W("Quorra Sort"), 20, 75);
    // The bitmap must be released from the DC before it is handed on; wx does not allow a bitmap
    // still selected into a DC to be used elsewhere.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

// ---------------------------------------------------------------- prompt

TEST(GetStringPopup, AcceptsOnlyNamesStartingWithALetter)
{
    // The character check comes before the first-letter check: "-1" fails both and gets the
    // message about valid characters, while "1abc" has valid characters throughout and gets the
    // one about the first.
    struct Case {
        const char* typed;
        const char* prompt;  // the prompt text afterwards
        int ended;           // return code, 0 when still open
    } cases[] = {
        {"", "Name of the new field:", 0},
        {"B_1", "Name of the new field:", wxID_OK},
        {"x", "Name of the new field:", wxID_OK},
        {"1abc", "First character must be A-Z", 0},
        {"_abc", "First character must be A-Z", 0},
        {"ab-c", "Only A-Z, 0-9 and _ are valid", 0},
        {"-1", "Only A-Z, 0-9 and _ are valid", 0},
        {"a b", "Only A-Z, 0-9 and _ are valid", 0},
        {"Caf\xE9", "Only A-Z, 0-9 and _ are valid", 0},
    };
    wxFrame* parent = new wxFrame(nullptr, wxID_ANY, W("Owner"));
    for (const Case& c : cases) {
        // A new dialog for each case, so that no message or return code carries over from the
        // previous one.
        GetStringPopup popup(parent, wxID_ANY, W("New Field"), W("Name of the new field:"),
                             wxDefaultPosition, wxDefaultSize);
        auto* text = static_cast<wxTextCtrl*>(popup.FindWindow(W("text")));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->GetValue().empty());
        text->SetValue(W(c.typed));
        // The button event goes straight to the dialog, which is never shown, so its OK handler
        // runs without a modal loop.
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        popup.GetEventHandler()->ProcessEvent(ok);
        auto* prompt = static_cast<wxStaticText*>(popup.FindWindow(GetStringPopup::PromptId));
        // The prompt label doubles as the place for the error message, so it must be unchanged
        // when the name is accepted.
        EXPECT_EQ(S(prompt->GetLabel()), c.prompt) << c.typed;
        EXPECT_EQ(popup.GetReturnCode(), c.ended) << c.typed;
    }
    parent->Destroy();
    // Destroy only queues a top-level window for deletion; running events lets it really go before
    // the next test.
    guitest::ProcessEvents();
}

TEST(GetStringPopup, ModalAnswerAndLayout)
{
    wxFrame* parent = new wxFrame(nullptr, wxID_ANY, W("Owner"), wxPoint(100, 100), wxSize(600, 400));
    parent->Show();
    {
    GetStringPopup popup(parent, wxID_ANY, W("New Field"), W("Name of the new field:"),
                         wxDefaultPosition, wxDefaultSize);
    auto* text = static_cast<wxTextCtrl*>(popup.FindWindow(W("text")));
    // Room for fourteen wide characters; OK and Cancel share the width.
    EXPECT_GE(text->GetSize().x, text->GetTextExtent(W("WWWWWWWWWWWWWW")).x);
    wxWindow* ok = popup.FindWindow(wxID_OK);
    wxWindow* cancel = popup.FindWindow(wxID_CANCEL);
    // One pixel of slack for a width that does not divide evenly.
    EXPECT_NEAR(ok->GetSize().x, cancel->GetSize().x, 1);
    // Enter in the field answers as OK does.
    EXPECT_EQ(popup.GetDefaultItem(), ok);
    EXPECT_EQ(guitest::ShownButtonTexts(&popup), (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(guitest::MnemonicFaults(&popup), std::vector<std::string>());
    text->SetValue(W("Bag_7"));
    EXPECT_FALSE(guitest::SaveScreenshot(&popup, "string_popup").empty());

    int answer = 0;
    // ShowModal would wait for a user. The macro hooks the dialog, and the expectation presses the
    // button in the user's place, so the call returns its code here.
    wxTEST_DIALOG(answer = popup.ShowModal(), guitest::ExpectPress<GetStringPopup>(wxID_OK));
    EXPECT_EQ(answer, wxID_OK);
    EXPECT_EQ(S(popup.GetValue()), "Bag_7");
    // The same dialog is run a second time, so ending it once must leave it usable.
    wxTEST_DIALOG(answer = popup.ShowModal(), guitest::ExpectPress<GetStringPopup>(wxID_CANCEL));
    EXPECT_EQ(answer, wxID_CANCEL);
    }  // the dialog goes before its parent
    parent->Destroy();
    guitest::ProcessEvents();
}

// ----------------------------------------------------------------- About

std::vector<std::string> linesOf(const wxString& text)
{
    // Splits at line feeds and keeps empty pieces: "a\n\nb" gives "a", "" and "b". A blank line in
    // the About text therefore shows up as an extra element.
    std::vector<std::string> out;
    std::string all = S(text);
    size_t at = 0;
    for (size_t lf; (lf = all.find('\n', at)) != std::string::npos; at = lf + 1)
        out.push_back(all.substr(at, lf - at));
    // What follows the last line feed is always added, so text without any line feed gives one
    // line.
    out.push_back(all.substr(at));
    return out;
}

TEST(AboutBox, ListsEveryComponentWithoutBlankLines)
{
    // The box trims the first entry and drops the one made of spaces, so three services give two
    // lines.
    KPList<wxString> services;
    services.append(W("  Demo Sort 2.1  "));
    services.append(W("   "));
    services.append(W("Sort data 2026-11 \xE9"));
    // Built from the wx headers' version macros, so the expectation follows whichever wx the test
    // is compiled against.
    const std::string wx = "WX Library Version wxWidgets " + std::to_string(wxMAJOR_VERSION) + "." +
                           std::to_string(wxMINOR_VERSION) + "." + std::to_string(wxRELEASE_NUMBER);
    struct Case {
        const char* text1;
        long flags;
    } cases[] = {{"Quorra Sort for Linux", 0}, {"", AboutBox::AboutPictureAbove}};
    for (const Case& c : cases) {
        AboutBox box(nullptr, W("About Quorra Sort"), W(c.text1), W("Version 3.4.1"), services,
                     testPicture(), -1, -1, -1, -1, c.flags);
        // The version heads the list although it is passed after text1. Then come text1, if it has
        // any characters, the services, and the component lines.
        std::vector<std::string> expected = {"Version 3.4.1"};
        if (*c.text1)
            expected.push_back(c.text1);
        for (const char* line : {"Demo Sort 2.1", "Sort data 2026-11 \xE9", "Vantrel Version 1.3.12"})
            expected.push_back(line);
        expected.push_back(wx);
        expected.push_back("Kelmist Version 2.0.44.5");
        expected.push_back("Report Parser 1.0.16");
        std::vector<std::string> got = linesOf(box.GetText());
        // One more than expected, for the last line, which is compared by its beginning only. The
        // assertion stops the test here on a short list, before the loop could index past its end.
        ASSERT_EQ(got.size(), expected.size() + 1) << S(box.GetText());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(got[i], expected[i]);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test.
        EXPECT_EQ(got.back().rfind("TWKDAT32 1.31.2.0 (UTIL ", 0), 0u) << got.back();
        // The labels share the list's id: find the list by its kind.
        wxTextCtrl* list = nullptr;
        // The children include labels and buttons; the cast is null for those, leaving the text
        // control.
        for (wxWindow* child : box.GetChildren())
            if (auto* t = dynamic_cast<wxTextCtrl*>(child))
                list = t;
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetId(), AboutBox::TextId);
        EXPECT_EQ(list->GetValue(), box.GetText());
        EXPECT_EQ(box.GetId(), AboutBox::DialogId);
        EXPECT_EQ(guitest::MnemonicFaults(&box), std::vector<std::string>());
        EXPECT_FALSE(guitest::SaveScreenshot(&box, c.flags ? "about_picture_above" : "about").empty());
        int answer = 0;
        wxTEST_DIALOG(answer = box.ShowModal(), guitest::ExpectPress<AboutBox>(wxID_OK));
        EXPECT_EQ(answer, wxID_OK);
    }

    // The box opens with the keyboard on OK, and Return closes it with OK,
    // also from the version list (a click there puts the keyboard in it).
    for (bool inList : {false, true}) {
        // On the heap, since it is shown without a modal loop and ended with Destroy, which
        // deletes it.
        auto* box = new AboutBox(nullptr, W("About Quorra Sort"), W("Quorra Sort"), W("Version 3.4.1"), services,
                                 testPicture(), -1, -1, -1, -1, 0);
        box->Show();
        guitest::ProcessEvents();
        wxWindow* ok = box->FindWindow(wxID_OK);
        ASSERT_NE(ok, nullptr);
        // Asks GTK for the focus widget within this window, which is set even when the window is
        // not the active one on the desktop.
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(box->GetHandle())), ok->GetHandle());
        // Preset to Cancel, so an OK found afterwards must have come from the Return key.
        box->SetReturnCode(wxID_CANCEL);
        wxWindow* from = ok;
        if (inList)
            for (wxWindow* child : box->GetChildren())
                if (dynamic_cast<wxTextCtrl*>(child) != nullptr)
                    from = child;
        // The event is given to the control that would have the keyboard. A char hook event
        // travels up through the parents, so the dialog gets to see it from the list as well as
        // from the button.
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        enter.SetEventObject(from);
        from->GetEventHandler()->ProcessEvent(enter);
        // Return hides the box and sets its code but does not delete it, so the pointer is still
        // good for these checks and for Destroy.
        EXPECT_FALSE(box->IsShown()) << inList;
        EXPECT_EQ(box->GetReturnCode(), wxID_OK) << inList;
        box->Destroy();
        guitest::ProcessEvents();
    }
}

// ---------------------------------------------------------------- splash

// Runs events until the window is gone or the time is up.
bool waitUntilGone(const wxWeakRef<wxWindow>& window, int milliseconds)
{
    // A steady clock, so that a change of the system time cannot stretch or cut the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The weak reference turns null when the window is destroyed, which ends the loop early; the
    // time given is an upper limit.
    while (window && std::chrono::steady_clock::now() < end) {
        guitest::ProcessEvents();
        // A short pause so that the loop does not keep the processor busy between rounds of
        // events.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last round lets a deletion that is already queued take place before the answer.
    guitest::ProcessEvents();
    return !window;
}

TEST(SplashScreen, ClosesOnItsTimerAndShowsTheParent)
{
    wxFrame* parent = new wxFrame(nullptr, wxID_ANY, W("Main"), wxPoint(0, 0), wxSize(800, 600));
    wxBitmap picture = testPicture();
    auto* splash = new twkSplashScreen(picture, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, 300,
                                       parent, wxID_ANY);
    // The splash deletes itself when its time is up, so its own pointer must not be used after the
    // wait; this reference can still be tested.
    wxWeakRef<wxWindow> alive(splash);
    EXPECT_TRUE(splash->IsShown());
    EXPECT_TRUE(splash->IsTimerRunning());
    EXPECT_EQ(splash->GetClientSize(), wxSize(360, 200));
    EXPECT_EQ(splash->GetPictureWindow()->GetSize(), wxSize(360, 200));
    // Nothing here runs events: on a busy machine the timer could end the
    // splash before the checks (the text and the picture are taken of the
    // splash that waits to be closed, below).
    EXPECT_FALSE(parent->IsShown());
    // The timer is set to 300 ms; the wide margin is for slow machines and costs nothing when the
    // splash closes on time.
    EXPECT_TRUE(waitUntilGone(alive, 5000));
    // The parent was never shown by the test, so it is the end of the splash that shows it.
    EXPECT_TRUE(parent->IsShown());
    parent->Destroy();
    guitest::ProcessEvents();
}

TEST(SplashScreen, WithoutTimeOutStaysUntilClosed)
{
    wxFrame* parent = new wxFrame(nullptr, wxID_ANY, W("Main"), wxPoint(40, 30), wxSize(900, 700));
    parent->Show();
    // The parent has to be in its place before the splash is built, as the splash is centred on
    // it.
    guitest::ProcessEvents();
    // Both centring flags: the parent wins.
    auto* splash = new twkSplashScreen(testPicture(), wxSPLASH_CENTRE_ON_PARENT | wxSPLASH_CENTRE_ON_SCREEN,
                                       50, parent, wxID_ANY);
    wxWeakRef<wxWindow> alive(splash);
    // The 50 ms given above count for nothing without wxSPLASH_TIMEOUT.
    EXPECT_FALSE(splash->IsTimerRunning());
    wxRect p = parent->GetScreenRect(), s = splash->GetScreenRect();
    // Centres are compared, not corners, with two pixels of slack for halving odd sizes.
    EXPECT_NEAR(s.x + s.width / 2, p.x + p.width / 2, 2);
    EXPECT_NEAR(s.y + s.height / 2, p.y + p.height / 2, 30);  // the parent's title bar
    splash->SetText(W("Loading Demo Sort"));
    EXPECT_EQ(S(splash->GetPictureWindow()->GetText()), "Loading Demo Sort");
    EXPECT_FALSE(guitest::SaveScreenshot(splash, "splash").empty());
    // Here the wait is meant to run out: 300 ms is six times the timeout passed, and the splash
    // must still be there.
    EXPECT_FALSE(waitUntilGone(alive, 300));
    // Close starts the end of the window; it is gone once events have run, hence the second wait.
    splash->Close();
    EXPECT_TRUE(waitUntilGone(alive, 1000));
    parent->Destroy();
    guitest::ProcessEvents();
}

} // namespace
