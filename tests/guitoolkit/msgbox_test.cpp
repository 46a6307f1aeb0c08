// Message boxes: the trace file of unattended runs against a golden text,
// the answers of the interactive dialog, the fall-back to interactive use
// when the trace file cannot be written, and no window at all for a process
// that must end by itself.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <functional>
#include <vector>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <wx/choice.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkdialog.h"
#include "guitoolkit/unattended.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

wxString W(const char* bytes)
{
    return Win1252ToWx(bytes);
}

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppName = W("OrvelSort");
        // ctest runs each of these tests as a process of its own, several
        // at once: each writes a trace file of its own.
        path_ = guitest::OutputDir() + "/trace." + std::to_string(::getpid()) + ".log";
        ::unlink(path_.c_str());
    }
    void TearDown() override
    {
        ::unlink(path_.c_str());
        TraceFilePath.clear();
        SetUnattendedEnd(nullptr);
    }

    std::string path_;
};

TEST_F(MessageBoxTest, TraceModeWritesEveryStyleAndAnswersItsDefault)
{
    TraceFilePath = path_;
    struct Call {
        int (*show)();
        int expected;
    } calls[] = {
        {[] { return ShowErrorBox(nullptr, W("First line\nSecond line\n")); }, wxID_OK},
        {[] { return ShowQuestionBox(wxID_NO, nullptr, W("Save changed setup?"), W("x"), wxYES_NO); },
         wxID_NO},
        {[] { return ShowWarningBoxWithDefault(7, nullptr, W("Odd default"), wxOK); }, 7},
        {[] { return ShowInfoBox(nullptr, W("\nLeading line feed")); }, wxID_OK},
        {[] { return ShowWarningBox(nullptr, W("Careful"), wxOK); }, wxID_OK},
        {[] { return ShowErrorBoxWithDetails(nullptr, W("Failed"), W("not traced")); }, wxID_OK},
        {[] { return ShowErrorBoxCaptioned(nullptr, W("Captioned"), W("ignored")); }, wxID_OK},
        {[] { return ShowErrorBoxFull(wxID_NO, nullptr, W("Full"), W("ignored"), wxYES_NO); },
         wxID_OK},
        {[] { return ShowPictureBox(nullptr, W("Picture")); }, wxID_OK},
        {[] { return ShowPictureQuestionBox(nullptr, W("Picture question")); }, wxID_OK},
        {[] {
             return ShowMessageBox(wxID_CANCEL, nullptr, W("Caf\xE9 \x81 \x9D"), W("Custom"),
                                   wxYES_NO | wxCANCEL);
         },
         wxID_CANCEL},
        {[] {
             return ShowChoiceBox(3, nullptr, W("Too long"), W("Field"),
                                  "Truncate Record|Drop record|Truncate All|Drop All|Cancel", 3);
         },
         3},
        {[] {
             return ShowChoiceBox(6, nullptr, W("Too long"), W("Field"),
                                  "Truncate Record|Drop record|Truncate All|Drop All|Cancel", 3);
         },
         6},
        {[] { return ShowChoiceBox(4, nullptr, W("Two labels"), W("Field"), "A|B", 0); }, 4},
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i)
        EXPECT_EQ(calls[i].show(), calls[i].expected) << "call " << i;
    EXPECT_TRUE(wxTopLevelWindows.IsEmpty());
    EXPECT_EQ(readAll(path_), readAll(QUORRA_FIXTURES "/guitoolkit/trace_every_style.txt"));
    EXPECT_EQ(TraceFilePath, path_);
}

// In a folder others may write, another user keeps renaming a link over
// the trace file's name while the process writes entries: nothing goes
// through the link, and every entry goes into the file the trace began.
TEST_F(MessageBoxTest, ALinkSwappedOverTheTraceTakesNoEntry)
{
    std::string target = path_ + ".target";
    std::string swap = path_ + ".swap";
    { std::ofstream(target) << "untouched"; }
    { std::ofstream(path_) << "an earlier run"; }
    StartTraceFile(path_);
    EXPECT_EQ(TraceFilePath, path_);
    int fd = HeldTraceDescriptor(path_);
    ASSERT_GE(fd, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            ::unlink(swap.c_str());
            if (::symlink(target.c_str(), swap.c_str()) == 0 && ::rename(swap.c_str(), path_.c_str()) == 0)
                ++swaps;
        }
    });
    // Each entry waits for a swap after the one before it, so that every
    // entry meets a link at the name however the two threads are scheduled;
    // the other thread keeps swapping while the entry is written.
    const int entries = 300;
    int seen = 0;
    for (int i = 0; i < entries; ++i) {
        while (swaps.load() == seen)
            std::this_thread::yield();
        seen = swaps.load();
        if (ShowErrorBox(nullptr, W("Entry")) != wxID_OK) {
            ADD_FAILURE() << "entry " << i << " was not answered OK";
            break;
        }
    }
    stop = true;
    swapper.join();

    EXPECT_GE(swaps.load(), entries);
    EXPECT_EQ(readAll(target), "untouched");
    std::string expected;
    for (int i = 0; i < entries; ++i)
        expected += "OrvelSort:\r\n    Entry\r\nReturn: OK\r\n\r\n";
    EXPECT_EQ(readAll("/proc/self/fd/" + std::to_string(fd)), expected);
    ::unlink(target.c_str());
    ::unlink(swap.c_str());
}

TEST(SplitButtonLabels, KeepsUpToFiveNonEmptyPieces)
{
    struct Case {
        const char* text;
        int count;
        const char* joined;  // the labels stored, each followed by ','
    } cases[] = {
        {nullptr, 0, ""},
        {"", 0, ""},
        {"OK", 1, "OK,"},
        {"|Yes||No|", 2, "Yes,No,"},
        {"a|b|c|d|e|f|g", 5, "a,b,c,d,e,"},
        {"||||||x", 1, "x,"},
        {"Caf\xE9|\x81", 2, "Caf\xE9,\x81,"},
    };
    for (const Case& c : cases) {
        wxString labels[5];
        EXPECT_EQ(SplitButtonLabels(c.text, labels), c.count) << (c.text ? c.text : "null");
        std::string joined;
        for (int i = 0; i < c.count; ++i)
            joined += WxToWin1252(labels[i]) + ",";
        EXPECT_EQ(joined, c.joined);
        for (int i = c.count; i < 5; ++i)
            EXPECT_TRUE(labels[i].empty());
    }
}

TEST_F(MessageBoxTest, InteractiveButtonsAnswerTheirCodes)
{
    using guitest::ExpectPress;
    const int first = TWKDialog::ButtonBase;
    struct Case {
        long style;
        int button;  // 0: the close box
        int answer;
    } cases[] = {
        {wxYES_NO | wxCANCEL, first, wxID_YES},
        {wxYES_NO | wxCANCEL, first + 1, wxID_NO},
        {wxYES_NO | wxCANCEL, first + 2, wxID_CANCEL},
        {wxYES_NO, 0, wxID_CANCEL},
        {wxOK, first, wxID_OK},
        {wxOK | wxCANCEL, first + 1, wxID_CANCEL},
        {wxCANCEL, first, wxID_OK},  // a box must have a button to close with
    };
    for (const Case& c : cases) {
        int answer = -1;
        wxTEST_DIALOG(answer = ShowMessageBox(wxID_NO, nullptr, W("Question?"), W("Cap"), c.style),
                      ExpectPress<TWKDialog>(c.button));
        EXPECT_EQ(answer, c.answer) << "style " << c.style << " button " << c.button;
    }
    int pressed = -1;
    wxTEST_DIALOG(pressed = ShowChoiceBox(2, nullptr, W("Pick"), W("Cap"), "One|Two|Three", 2),
                  ExpectPress<TWKDialog>(first + 2));
    EXPECT_EQ(pressed, 3);
    wxTEST_DIALOG(pressed = ShowChoiceBox(2, nullptr, W("Pick"), W("Cap"), "One|Two", 2),
                  ExpectPress<TWKDialog>(0));
    EXPECT_EQ(pressed, 0);
}

// Every box's buttons have a letter each for Alt and show their texts as
// written: the message boxes' own, and a choice box's plain texts (from the
// program or a plug-in) given letters of their own, a word's first where
// free, an '&' of the text kept.
TEST_F(MessageBoxTest, EveryButtonHasALetterOfItsOwn)
{
    struct Case {
        std::function<int()> show;
        std::vector<std::string> shown;
        std::string keys;
    } cases[] = {
        {[] { return ShowMessageBox(wxID_YES, nullptr, W("Q?"), W("Cap"), wxYES_NO | wxCANCEL); },
         {"Yes", "No", "Cancel"}, "ync"},
        {[] { return ShowMessageBox(wxID_OK, nullptr, W("Done."), W("Cap"), wxOK); }, {"OK"}, "o"},
        {[] { return ShowChoiceBox(1, nullptr, W("Exists"), W("Cap"), "Overwrite|Append|Cancel", 3); },
         {"Overwrite", "Append", "Cancel"}, "oac"},
        {[] {
             return ShowChoiceBox(1, nullptr, W("Long"), W("Cap"),
                                  "Truncate Record|Drop record|Truncate All|Drop All|Cancel", 3);
         },
         {"Truncate Record", "Drop record", "Truncate All", "Drop All", "Cancel"}, "tdarc"},
        {[] { return ShowChoiceBox(1, nullptr, W("Pick"), W("Cap"), "Save & Exit|Save|&&|Cancel", 3); },
         {"Save & Exit", "Save", "&&", "Cancel"}, "sa-c"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> shown;
        std::string keys;
        wxTEST_DIALOG(c.show(), guitest::ExpectPress<TWKDialog>(0, [&](TWKDialog* box) {
                          shown = guitest::ShownButtonTexts(box);
                          for (const guitest::LabelledControl& l : guitest::LabelledControls(box))
                              keys += l.key != 0 ? l.key : '-';
                      }));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(keys, c.keys) << c.shown.front();
    }
}

// Esc gives the answer that changes nothing: Cancel, else No, else OK; a
// choice box's button labelled Cancel, else the close box's 0.
TEST_F(MessageBoxTest, EscapeAnswersCancelOrNo)
{
    using guitest::ExpectEscape;
    struct Case {
        long style;
        int answer;
    } cases[] = {
        {wxYES_NO | wxCANCEL, wxID_CANCEL},
        {wxYES_NO, wxID_NO},
        {wxOK, wxID_OK},
        {wxOK | wxCANCEL, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        int answer = -1;
        wxTEST_DIALOG(answer = ShowMessageBox(wxID_YES, nullptr, W("Question?"), W("Cap"), c.style),
                      ExpectEscape<TWKDialog>());
        EXPECT_EQ(answer, c.answer) << "style " << c.style;
    }
    int pressed = -1;
    wxTEST_DIALOG(pressed = ShowChoiceBox(1, nullptr, W("Exists"), W("Cap"), "Overwrite|Append|Cancel", 3),
                  ExpectEscape<TWKDialog>());
    EXPECT_EQ(pressed, 3);
    wxTEST_DIALOG(pressed = ShowChoiceBox(1, nullptr, W("Pick"), W("Cap"), "One|Two", 2),
                  ExpectEscape<TWKDialog>());
    EXPECT_EQ(pressed, 0);
}

TEST_F(MessageBoxTest, EnterPressesTheDefaultAnswersButton)
{
    using guitest::ExpectPress;
    const int first = TWKDialog::ButtonBase;
    // The button that is the default and has the focus: Enter presses it.
    auto defaultOf = [](int* id) {
        return [id](TWKDialog* d) {
            wxWindow* item = d->GetDefaultItem();
            *id = item != nullptr ? item->GetId() : -1;
        };
    };
    struct Case {
        int answer;
        long style;
        int button;  // -1: no default
    } cases[] = {
        {wxID_NO, wxYES_NO | wxCANCEL, first + 1},
        {wxID_YES, wxYES_NO | wxCANCEL, first},
        {wxID_CANCEL, wxYES_NO | wxCANCEL, first + 2},
        {wxID_NO, wxYES_NO, first + 1},
        {wxID_OK, wxOK | wxCANCEL, first},
        {wxID_OK, wxYES_NO, -1},  // no button gives that answer
    };
    for (const Case& c : cases) {
        int id = 0;
        wxTEST_DIALOG(ShowMessageBox(c.answer, nullptr, W("Save changed setup?"), W("Cap"), c.style),
                      ExpectPress<TWKDialog>(0, defaultOf(&id)));
        EXPECT_EQ(id, c.button) << "answer " << c.answer << " style " << c.style;
    }
    int id = 0;
    wxTEST_DIALOG(ShowChoiceBox(2, nullptr, W("Pick"), W("Cap"), "One|Two|Three", 2),
                  ExpectPress<TWKDialog>(0, defaultOf(&id)));
    EXPECT_EQ(id, first + 1);
    wxTEST_DIALOG(ShowChoiceBox(4, nullptr, W("Pick"), W("Cap"), "One|Two|Three", 2),
                  ExpectPress<TWKDialog>(0, defaultOf(&id)));
    EXPECT_EQ(id, -1);
}

TEST_F(MessageBoxTest, AnUnwritableTraceFileTurnsTheProcessInteractive)
{
    using guitest::ExpectPress;
    // A folder that does not exist, and a device that takes no bytes.
    const std::string paths[] = {guitest::OutputDir() + "/no such folder/x.log", "/dev/full"};
    for (const std::string& bad : paths) {
        TraceFilePath = bad;
        wxString shown;
        int answer = -1;
        wxTEST_DIALOG(answer = ShowQuestionBox(wxID_YES, nullptr, W("Overwrite?"), W(""), wxYES_NO),
                      ExpectPress<TWKDialog>(TWKDialog::ButtonBase,
                                             [&](TWKDialog* d) { shown = d->GetMessageText(); }),
                      ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 1));
        EXPECT_EQ(shown, PathToWx("Unable to write trace file, becoming interactive " + bad));
        EXPECT_EQ(answer, wxID_NO);
        EXPECT_TRUE(TraceFilePath.empty());
    }
    // Interactive for good: a later box is shown even though a good path is
    // no longer set, and nothing is written.
    int answer = -1;
    wxTEST_DIALOG(answer = ShowErrorBox(nullptr, W("Later")), ExpectPress<TWKDialog>(TWKDialog::ButtonBase));
    EXPECT_EQ(answer, wxID_OK);
}

// A process that must end by itself shows nothing: a trace file that cannot
// be written ends it instead of turning it interactive, and so does any
// modal window; a note (a run's last lines) that cannot be written ends it
// too, the note on standard error. Where the end returns (here) the box
// answers its default and the window counts as cancelled.
TEST_F(MessageBoxTest, UnattendedEndRefusesWhatWouldWaitForAPerson)
{
    int ends = 0;
    SetUnattendedEnd([&] { ++ends; });
    for (const std::string& bad : {guitest::OutputDir() + "/no such folder/x.log", std::string("/dev/full")}) {
        TraceFilePath = bad;
        EXPECT_EQ(ShowQuestionBox(wxID_YES, nullptr, W("Overwrite?"), W(""), wxYES_NO), wxID_YES);
        EXPECT_EQ(ShowChoiceBox(2, nullptr, W("Pick"), W("Cap"), "One|Two", 2), 2);
        ::testing::internal::CaptureStderr();
        TraceNote(W("The last note"));
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("unable to write trace file " + bad), std::string::npos) << said;
        EXPECT_NE(said.find("The last note"), std::string::npos) << said;
        EXPECT_EQ(TraceFilePath, bad);
    }
    EXPECT_EQ(ends, 6);
    TraceFilePath.clear();
    TWKDialog dialog(nullptr, W("Pick"), W("Cap"), "One|Two", TWK_ICONKIND_INFO, W(""));
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(ends, 7);
}

TEST_F(MessageBoxTest, ChoiceDialogAnswersTheSelectionOrNothing)
{
    using guitest::ExpectPress;
    wxArrayString choices;
    choices.Add(W("Mailsort 1400"));
    choices.Add(W("Walk sort"));
    wxString chosen;
    wxTEST_DIALOG(chosen = ShowChoiceDialog(nullptr, W("Choose the sort"), W(""), choices),
                  ExpectPress<ChoiceDialog>(wxID_OK, [](ChoiceDialog* d) {
                      EXPECT_EQ(d->GetTitle(), W("OrvelSort"));
                      EXPECT_EQ(d->GetChosen(), W("Mailsort 1400"));
                      wxChoice* choice = dynamic_cast<wxChoice*>(d->FindWindow(wxASCII_STR("choice")));
                      ASSERT_TRUE(choice);
                      EXPECT_EQ(choice->GetId(), ChoiceDialog::ChoiceId);
                      choice->SetSelection(1);
                  }));
    EXPECT_EQ(chosen, W("Walk sort"));
    wxTEST_DIALOG(chosen = ShowChoiceDialog(nullptr, W("Choose the sort"), W(""), choices),
                  ExpectPress<ChoiceDialog>(wxID_CANCEL));
    EXPECT_TRUE(chosen.empty());
}

TEST_F(MessageBoxTest, Screenshots)
{
    TWKDialog* question = new TWKDialog(nullptr, W("Do you want to exit the program whilst running a job?"),
                                        W("OrvelSort"), "Yes|No|Cancel", TWK_ICONKIND_WARNING, W(""));
    EXPECT_FALSE(guitest::SaveScreenshot(question, "twkdialog_question").empty());
    question->Destroy();
    TWKDialog* details = new TWKDialog(
        nullptr, W("Error whilst applying changes:The record size is not correct"), W("OrvelSort"),
        nullptr, TWK_ICONKIND_ERROR, W("Table: customers\nField: POSTCODE\nStatus 32"));
    EXPECT_FALSE(guitest::SaveScreenshot(details, "twkdialog_error_details").empty());
    details->Destroy();
    TWKDialog* picture = new TWKDialog(nullptr, W("A letter with a stamp."), W("OrvelSort"), "OK",
                                       TWK_ICONKIND_PICTURE, W(""));
    EXPECT_FALSE(guitest::SaveScreenshot(picture, "twkdialog_picture").empty());
    picture->Destroy();
}

} // namespace
