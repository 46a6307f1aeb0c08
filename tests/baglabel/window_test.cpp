// The bag-label program's windows under a real display: start-up with a bag
// file on the command line, the preview paged and jumped through, the print
// dialog printing from it, preferences, the collection date, About, the
// settings kept across a restart, and the commands refused or asked about.
// Message boxes go to the trace file unless a test answers them itself.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/calctrl.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "baglabel/dlgabout.h"
#include "baglabel/dlgdate.h"
#include "baglabel/dlggoto.h"
#include "baglabel/dlgpreferences.h"
#include "baglabel/dlgpreview.h"
#include "baglabel/dlgprint.h"
#include "baglabel/forms/wxprint.h"
#include "baglabel/frmmain.h"
#include "baglabel/regsettings.h"
#include "baglabel/session.h"
#include "baglabel/util.h"
#include "baglabel/wxui.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkdialog.h"
#include "tests/baglabel/gtkprint.h"
#include "tests/baglabel/picture.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"

namespace {

const std::string kDemo = QUORRA_FIXTURES "/baglabel/demo.bag";

// Runs fn on the dialog that a modal call shows, then ends it with code.
template <class T>
class Drive : public wxExpectModalBase<T, Drive<T> > {
public:
    explicit Drive(std::function<void(T*)> fn, int code = wxID_OK) : fn_(std::move(fn)), code_(code) {}

protected:
    int OnInvoked(T* dialog) const override
    {
        fn_(dialog);
        return code_;
    }

private:
    std::function<void(T*)> fn_;
    int code_;
};

void press(wxWindow* dialog, int id)
{
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(e);
}

template <class T>
T* child(wxWindow* w, int id)
{
    T* c = dynamic_cast<T*>(w->FindWindow(id));
    EXPECT_TRUE(c) << id;
    return c;
}

std::string text(wxWindow* w, int id)
{
    return WxToWin1252(child<wxTextCtrl>(w, id)->GetValue());
}

struct MainWindow : ::testing::Test {
    std::string trace = guitest::OutputDir() + "/" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".trace";

    void SetUp() override
    {
        std::remove(trace.c_str());
        TraceFilePath = trace;
        gtkprint::onlyPrintToFile();
        Util_RegSetString(kSettingsKey, "AppRVDBPath", QUORRA_EXAMPLES_DB);
    }
    void TearDown() override { TraceFilePath.clear(); }

    FrmMain* start(const std::string& commandLine, bool ok = true)
    {
        auto* frame = new FrmMain(RVDB32_DIR);
        frame->Show();
        EXPECT_EQ(frame->startUp(commandLine), ok);
        return frame;
    }
    static void command(FrmMain* frame, int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        frame->GetEventHandler()->ProcessEvent(e);
    }
    // The message boxes traced since the last call, line ends made plain.
    std::string boxes()
    {
        std::ifstream in(trace, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        in.close();
        std::remove(trace.c_str());
        std::string s = all.str(), out;
        for (char c : s)
            if (c != '\r') out += c;
        return out;
    }
    static void setBox(FrmMain* frame, int id, const char* value)
    {
        child<wxTextCtrl>(frame, id)->SetValue(wxASCII_STR(value));
    }
    // Six bag labels down an A4 page from 10 mm, 2 mm apart.
    static void sixDown(FrmMain* frame)
    {
        setBox(frame, FrmMain::IdPageMarginLeft, "10");
        setBox(frame, FrmMain::IdPageMarginTop, "10");
        setBox(frame, FrmMain::IdLabelMarginTop, "2");
        setBox(frame, FrmMain::IdNumLabelsDown, "6");
    }
};

TEST_F(MainWindow, CommandLineBagFileIsPreviewedPageByPage)
{
    // The shell split a path with blanks; the program joins it again.
    const char* argv[] = {"quorrabaglabel", "/runs/job", "7.bag"};
    EXPECT_EQ(Util_CommandLine(3, argv), "/runs/job 7.bag");
    EXPECT_EQ(Util_CommandLine(1, argv), "");
    const char* spaced[] = {"quorrabaglabel", "", kDemo.c_str(), ""};
    FrmMain* frame = start(Util_CommandLine(4, spaced));
    EXPECT_NE(boxes().find("    Please load BAG labels.\nReturn: OK"), std::string::npos);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText().utf8_string(), "Bag file \"" + kDemo + "\" open.");
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(FrmMain::IdPreview));
    EXPECT_TRUE(frame->GetToolBar()->GetToolEnabled(FrmMain::IdPrint));
    EXPECT_EQ(frame->GetMenuBar()->GetLabel(FrmMain::IdAbout).utf8_string(), "A&bout QuorraVizOdaverur...");
    // Typed keys: digits, "." and editing keys; "-" only in the margins.
    const struct {
        int box;
        int key;
        bool passes;
    } keys[] = {{FrmMain::IdPageMarginLeft, '7', true},   {FrmMain::IdPageMarginLeft, '.', true},
                {FrmMain::IdLabelMarginBottom, '-', true}, {FrmMain::IdNumLabelsAcross, '-', false},
                {FrmMain::IdNumLabelsDown, 'x', false},    {FrmMain::IdPageMarginTop, ',', false},
                {FrmMain::IdNumLabelsDown, WXK_BACK, true}, {FrmMain::IdNumLabelsDown, WXK_LEFT, true}};
    for (const auto& k : keys) {
        wxKeyEvent typed(wxEVT_CHAR);
        typed.m_keyCode = k.key;
        typed.m_uniChar = k.key < WXK_START ? k.key : WXK_NONE;
        // A key that passes is left to the box; one that does not is eaten.
        EXPECT_EQ(!child<wxTextCtrl>(frame, k.box)->GetEventHandler()->ProcessEvent(typed), k.passes) << k.key;
    }
    // Typing in a box redraws the layout.
    sixDown(frame);
    EXPECT_EQ(frame->layoutView().labels.size(), 6u);
    EXPECT_FALSE(guitest::SaveScreenshot(frame, "main_window").empty());
    EXPECT_FALSE(guitest::SaveScreenshot(frame->GetToolBar(), "main_window_toolbar").empty());
    EXPECT_FALSE(guitest::SaveScreenshot(frame->GetStatusBar(), "main_window_status").empty());

    int shown = 0;
    wxTEST_DIALOG(command(frame, FrmMain::IdPreview), Drive<DlgPreview>([&](DlgPreview* p) {
                      ++shown;
                      wxToolBar* tb = p->toolBar();
                      auto state = [&] {
                          return std::to_string(p->currentPage()) + (tb->GetToolEnabled(DlgPreview::tbPrevPage) ? "<" : "") +
                                 (tb->GetToolEnabled(DlgPreview::tbNextPage) ? ">" : "") + " " +
                                 p->statusBar()->GetStatusText().utf8_string();
                      };
                      EXPECT_EQ(state(), "1> Page 1 of 2");
                      EXPECT_FALSE(tb->GetToolEnabled(DlgPreview::tbZoomIn));
                      p->runCommand(DlgPreview::tbZoomOut);
                      EXPECT_TRUE(tb->GetToolEnabled(DlgPreview::tbZoomIn));
                      EXPECT_FALSE(tb->GetToolEnabled(DlgPreview::tbZoomOut));
                      p->runCommand(DlgPreview::tbNextPage);
                      EXPECT_EQ(state(), "2< Page 2 of 2");

                      // Without blank labels (the key holds no such value)
                      // there are 9: page 2 holds the last three in its first
                      // slots, and the other three stay white.
                      wxImage img = p->picture().ConvertToImage();
                      double dpi = img.GetWidth() / (210 / 25.4);
                      auto px = [dpi](double mm) { return static_cast<int>(mm / 25.4 * dpi); };
                      EXPECT_GT(darkShare(img, px(10), px(106), px(110), px(151)), 0.01);
                      EXPECT_EQ(darkShare(img, px(10), px(154), px(110), px(292)), 0.0);

                      p->runCommand(DlgPreview::tbFirstPage);
                      EXPECT_EQ(state(), "1> Page 1 of 2");
                      p->runCommand(DlgPreview::tbLastPage);
                      EXPECT_EQ(state(), "2< Page 2 of 2");

                      const struct {
                          const char* typed;
                          int code;
                          int page;
                      } jumps[] = {{"1", wxID_OK, 1}, {"99", wxID_OK, 2}, {"0", wxID_OK, 1},  {"2", wxID_OK, 2},
                                   {"-3", wxID_OK, 1}, {"x", wxID_OK, 1}, {"2", wxID_CANCEL, 1}};
                      for (const auto& j : jumps) {
                          // The box starts at the lowest page, whichever is on the screen.
                          const std::string before = "1";
                          wxTEST_DIALOG(p->runCommand(DlgPreview::tbGotoPage), Drive<DlgGoto>(
                                            [&](DlgGoto* g) {
                                                EXPECT_EQ(child<wxStaticText>(g, DlgGoto::IdPrompt)->GetLabel().utf8_string(),
                                                          "Goto page (from 1 To 2)");
                                                EXPECT_EQ(text(g, DlgGoto::IdGoto), before);
                                                child<wxTextCtrl>(g, DlgGoto::IdGoto)->ChangeValue(wxASCII_STR(j.typed));
                                                if (j.code == wxID_OK) press(g, wxID_OK);
                                            },
                                            j.code));
                          EXPECT_EQ(p->currentPage(), j.page) << j.typed;
                      }
                      // Esc and the title bar's close leave the page as it was.
                      for (bool escape : {true, false}) {
                          p->runCommand(DlgPreview::tbLastPage);
                          wxTEST_DIALOG(p->runCommand(DlgPreview::tbGotoPage), Drive<DlgGoto>(
                                            [&](DlgGoto* g) {
                                                if (escape) {
                                                    wxKeyEvent esc(wxEVT_CHAR_HOOK);
                                                    esc.m_keyCode = WXK_ESCAPE;
                                                    esc.SetEventObject(g->FindWindow(DlgGoto::IdGoto));
                                                    g->GetEventHandler()->ProcessEvent(esc);
                                                } else {
                                                    g->Close();
                                                }
                                            },
                                            wxID_CANCEL));
                          EXPECT_EQ(p->currentPage(), 2) << (escape ? "Esc" : "close");
                      }
                      p->runCommand(DlgPreview::tbFirstPage);
                      EXPECT_FALSE(guitest::SaveScreenshot(p, "preview_page").empty());
                      // The page is longer than the window: its scroll bar
                      // stands beside it, not as an overlay only a moving
                      // pointer brings up.
                      wxWindow* page = p->FindWindow(DlgPreview::IdPage);
                      ASSERT_NE(page, nullptr);
                      ASSERT_GT(page->GetVirtualSize().y, page->GetClientSize().y);
                      EXPECT_GE(page->GetSize().x - page->GetClientSize().x,
                                wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, page))
                          << "no scroll bar shows that the page scrolls";
                      // Esc closes the preview as its Close tool does.
                      p->Show();
                      wxKeyEvent esc(wxEVT_CHAR_HOOK);
                      esc.m_keyCode = WXK_ESCAPE;
                      esc.SetEventObject(p);
                      p->GetEventHandler()->ProcessEvent(esc);
                      EXPECT_FALSE(p->IsShown());
                      p->Hide();
                  },
                  wxID_CLOSE));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(boxes(), "");
}

// Every dialog gives each of its buttons, check boxes and radio buttons a
// letter of its own for Alt, and shows the texts as written.
TEST_F(MainWindow, EveryDialogsButtonsHaveALetterOfTheirOwn)
{
    using Texts = std::vector<std::string>;
    FrmMain* frame = start(kDemo);
    boxes();
    std::map<std::string, Texts> shown;
    auto look = [&](wxWindow* d, const char* name) {
        shown[name] = guitest::ShownButtonTexts(d);
        EXPECT_EQ(guitest::MnemonicFaults(d), Texts()) << name;
        guitest::SaveScreenshot(d, std::string("letters_") + name);
    };
    wxTEST_DIALOG(command(frame, FrmMain::IdPreferences),
                  Drive<DlgPreferences>([&](DlgPreferences* d) { look(d, "preferences"); }, wxID_CANCEL));
    wxTEST_DIALOG(command(frame, FrmMain::IdDate), Drive<DlgDate>([&](DlgDate* d) { look(d, "date"); }, wxID_CANCEL));
    wxTEST_DIALOG(command(frame, FrmMain::IdAbout), Drive<DlgAbout>([&](DlgAbout* d) { look(d, "about"); }));
    wxTEST_DIALOG(command(frame, FrmMain::IdPreview), Drive<DlgPreview>([&](DlgPreview* p) {
                      wxTEST_DIALOG(p->runCommand(DlgPreview::tbPrint), Drive<DlgPrint>([&](DlgPrint* d) {
                                        look(d, "print");
                                        d->Hide();
                                    },
                                    wxID_CANCEL));
                      wxTEST_DIALOG(p->runCommand(DlgPreview::tbGotoPage),
                                    Drive<DlgGoto>([&](DlgGoto* g) { look(g, "goto"); }, wxID_CANCEL));
                      p->Hide();
                  },
                  wxID_CLOSE));
    look(frame, "main");
    const std::map<std::string, Texts> expected = {
        // GTK's order: Cancel, then OK at the right.
        {"preferences", {"Print a blank label when the depot changes", "Reset Font", "Cancel", "OK"}},
        {"date", {"Cancel", "OK"}},
        {"about", {"OK"}},
        {"print", {"All", "Range", "Print", "Cancel"}},
        {"goto", {"OK"}},
        {"main", {}},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(boxes(), "");
}

// Alt with a letter typed on the X server's keyboard: a button's presses
// it, a field label's puts the focus into its field.
TEST_F(MainWindow, AltWithALetterReachesItsControlInPreferences)
{
    FrmMain* frame = start(kDemo);
    boxes();
    auto* d = new DlgPreferences(frame, frame->session().settings, frame->session().ui);
    d->Show();
    d->Raise();  // takes the X server's keyboard focus
    auto* font = child<wxTextCtrl>(d, DlgPreferences::IdFontName);
    font->ChangeValue(wxASCII_STR("Other Code"));
    child<wxTextCtrl>(d, DlgPreferences::IdDataPath)->SetFocus();
    guitest::ProcessEvents();
    wxUIActionSimulator keyboard;
    keyboard.Char('n', wxMOD_ALT);
    guitest::SettleInput();
    EXPECT_EQ(wxWindow::FindFocus(), font);
    // GTK shows a button pressed from the keyboard for a moment before it
    // clicks it: serve events until then, or give up.
    keyboard.Char('r', wxMOD_ALT);
    for (int i = 0; i < 200 && font->GetValue() == wxASCII_STR("Other Code"); ++i) {
        wxMilliSleep(10);
        guitest::ProcessEvents();
    }
    EXPECT_EQ(WxToWin1252(font->GetValue()), "TEC-code128");
    d->Destroy();
    guitest::ProcessEvents();
    EXPECT_EQ(boxes(), "");
}

TEST_F(MainWindow, PreviewPrintsWithThePrintDialogsOwnRangeAndCopies)
{
    FrmMain* frame = start(kDemo);
    boxes();
    sixDown(frame);
    ASSERT_TRUE(frame->destination());
    std::string pdf = guitest::OutputDir() + "/from_preview.pdf";
    std::remove(pdf.c_str());
    frame->destination()->setOutputFile(pdf);

    // The preview's Print opens the print dialog with all pages and one copy.
    wxTEST_DIALOG(command(frame, FrmMain::IdPreview), Drive<DlgPreview>([&](DlgPreview* p) {
                      wxTEST_DIALOG(p->runCommand(DlgPreview::tbPrint), Drive<DlgPrint>([&](DlgPrint* d) {
                                        EXPECT_EQ(d->model().printerText, "Printer: Print to File");
                                        EXPECT_EQ(text(d, DlgPrint::IdFrom), "1");
                                        EXPECT_EQ(text(d, DlgPrint::IdTo), "2");
                                        EXPECT_EQ(text(d, DlgPrint::IdNumCopies), "1");
                                        EXPECT_FALSE(child<wxTextCtrl>(d, DlgPrint::IdFrom)->IsEnabled());
                                        EXPECT_FALSE(guitest::SaveScreenshot(d, "print_dialog").empty());
                                        // The up-down control goes on from what was typed.
                                        auto* spin = child<wxSpinButton>(d, DlgPrint::IdCopiesSpin);
                                        auto* copies = child<wxTextCtrl>(d, DlgPrint::IdNumCopies);
                                        copies->ChangeValue(wxASCII_STR("7"));
                                        wxCommandEvent typed(wxEVT_TEXT, DlgPrint::IdNumCopies);
                                        copies->GetEventHandler()->ProcessEvent(typed);
                                        EXPECT_EQ(spin->GetValue(), 7);
                                        wxSpinEvent up(wxEVT_SPIN, DlgPrint::IdCopiesSpin);
                                        up.SetPosition(8);
                                        spin->GetEventHandler()->ProcessEvent(up);
                                        EXPECT_EQ(text(d, DlgPrint::IdNumCopies), "8");
                                        d->Hide();
                                    },
                                    wxID_CANCEL));
                  },
                  wxID_CLOSE));

    // GTK's own print dialog cannot come up while a test expects dialogs:
    // the same two windows, made directly, print without that.
    BagLabelSession& session = frame->session();
    session.printer.setGeometry(frame->getPageGeometry());
    session.printer.setCopies(3);
    auto* preview = new DlgPreview(frame, session, frame->destination());
    EXPECT_EQ(session.printer.copies(), 1);
    auto* d = new DlgPrint(preview, session, frame->destination());
    child<wxRadioButton>(d, DlgPrint::IdRange)->SetValue(true);
    wxCommandEvent option(wxEVT_RADIOBUTTON, DlgPrint::IdRange);
    d->GetEventHandler()->ProcessEvent(option);
    EXPECT_TRUE(child<wxTextCtrl>(d, DlgPrint::IdFrom)->IsEnabled());
    d->Show();
    // A refused range leaves the dialog for another try.
    child<wxTextCtrl>(d, DlgPrint::IdFrom)->ChangeValue(wxASCII_STR("0"));
    press(d, DlgPrint::IdPrint);
    EXPECT_NE(boxes().find("QuorraVizOdaverur"), std::string::npos);
    EXPECT_TRUE(d->IsShown());
    child<wxTextCtrl>(d, DlgPrint::IdFrom)->ChangeValue(wxASCII_STR("2"));
    child<wxTextCtrl>(d, DlgPrint::IdNumCopies)->ChangeValue(wxASCII_STR("2"));
    {
        guitest::NativeDialogAnswered answered(gtkprint::kPrintDialogTitle);
        g_timeout_add(50, gtkprint::answerPrintDialog, nullptr);
        press(d, DlgPrint::IdPrint);
    }
    EXPECT_EQ(d->model().status, "Ready");
    // The print to a file was confirmed in the desktop's print dialog: this
    // one is not left open behind it.
    EXPECT_FALSE(d->IsShown());
    d->Destroy();
    preview->Destroy();
    EXPECT_EQ(boxes(), "");

    std::string info = gtkprint::run("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    for (int page = 1; page <= 2; ++page) {
        std::string t = gtkprint::run("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                                      pdf + "' -");
        EXPECT_NE(t.find("End"), std::string::npos) << page;
        EXPECT_EQ(t.find("Start"), std::string::npos) << page;
    }
}

TEST_F(MainWindow, PrintAndPreviewAreRefusedWithoutASlotAndAskAboutOverflow)
{
    FrmMain* frame = start(kDemo);
    boxes();
    const std::string nines(300, '9');
    const std::string range = " is not valid\n    Enter a number between 1 and 32767.";
    const std::string down = "The number of labels down" + range, across = "The number of labels across" + range;
    const struct {
        const char* across;
        const char* down;
        int command;
        const char* box;
    } cases[] = {
        {"0", "1", FrmMain::IdPreview, "A page needs at least one label across and one label down."},
        {"1", "", FrmMain::IdPrint, "A page needs at least one label across and one label down."},
        {"-2", "3", FrmMain::IdPrint, "A page needs at least one label across and one label down."},
        // A count that is no number, or too large for a page's counts, is
        // told as such, not as no label at all.
        {"1", nines.c_str(), FrmMain::IdPreview, down.c_str()},
        {"abc", "1", FrmMain::IdPrint, across.c_str()},
        {"32768", "1", FrmMain::IdPrint, across.c_str()},
        {"1", "1e3", FrmMain::IdPreview, "The labels overflow the bottom edge of the page.\n"},
        // Three bag labels across an A4 page: asked, and No (the unattended
        // answer) stops before any window opens.
        {"3", "1", FrmMain::IdPreview, "The labels overflow the right edge of the page.\n"},
        {"1", "8", FrmMain::IdPrint, "The labels overflow the bottom edge of the page.\n"},
    };
    for (const auto& c : cases) {
        setBox(frame, FrmMain::IdNumLabelsAcross, c.across);
        setBox(frame, FrmMain::IdNumLabelsDown, c.down);
        command(frame, c.command);
        std::string shown = boxes();
        EXPECT_NE(shown.find("QuorraVizOdaverur:\n    " + std::string(c.box)), std::string::npos) << shown;
    }
}

TEST_F(MainWindow, PreferencesChangeTheLabelTypeOnlyAfterYes)
{
    FrmMain* frame = start("");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText().utf8_string(), "Bag file not open.");
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(FrmMain::IdPrint));
    EXPECT_FALSE(frame->GetToolBar()->GetToolEnabled(FrmMain::IdPreview));
    auto ratio = [frame] {
        const TwipsRect& r = frame->layoutView().labels.at(0);
        return double(r.width) / r.height;
    };
    EXPECT_NEAR(ratio(), 100.0 / 45, 0.02);
    // The questions are answered here, not traced.
    TraceFilePath.clear();

    auto edit = [&](DlgPreferences* d) {
        EXPECT_EQ(child<wxChoice>(d, DlgPreferences::IdLabelType)->GetStringSelection().utf8_string(), "Bag Label");
        EXPECT_EQ(text(d, DlgPreferences::IdDataPath), QUORRA_EXAMPLES_DB);
        // The key holds no blank-label value: off.
        EXPECT_FALSE(child<wxCheckBox>(d, DlgPreferences::IdPrintBlank)->GetValue());
        child<wxChoice>(d, DlgPreferences::IdLabelType)->SetStringSelection(wxASCII_STR("Tray Label"));
        child<wxCheckBox>(d, DlgPreferences::IdPrintBlank)->SetValue(true);
        child<wxTextCtrl>(d, DlgPreferences::IdFontName)->ChangeValue(wxASCII_STR(" Other Code "));
        child<wxTextCtrl>(d, DlgPreferences::IdDataPath)->ChangeValue(wxASCII_STR("/elsewhere"));
        press(d, wxID_OK);
    };
    // No and Cancel to the font question leave every preference unchanged.
    for (int button : {TWKDialog::ButtonBase + 1, TWKDialog::ButtonBase + 2}) {
        wxTEST_DIALOG(command(frame, FrmMain::IdPreferences), Drive<DlgPreferences>(edit, wxID_CANCEL),
                      guitest::ExpectPress<TWKDialog>(button, [](TWKDialog* q) {
                          EXPECT_EQ(q->GetMessageText().utf8_string(), "You have changed the font name.\nContinue?");
                      }));
        const Settings& s = frame->session().settings;
        EXPECT_EQ(s.labelType, BagLabel);
        EXPECT_FALSE(s.printBlankLabels);
        EXPECT_EQ(s.barcodeFontName, "TEC-code128");
        EXPECT_EQ(s.dataPath, QUORRA_EXAMPLES_DB);
    }

    wxTEST_DIALOG(command(frame, FrmMain::IdPreferences), Drive<DlgPreferences>([&](DlgPreferences* d) {
                      EXPECT_FALSE(guitest::SaveScreenshot(d, "preferences").empty());
                      d->Hide();
                      edit(d);
                  }),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase, [](TWKDialog* m) {
                      EXPECT_EQ(m->GetMessageText().utf8_string(),
                                "You have changed the data file path.\nThe application needs to be restarted for the "
                                "changes to take effect.");
                  }));
    const Settings& s = frame->session().settings;
    EXPECT_EQ(s.labelType, TrayLabel);
    EXPECT_EQ(s.labelWidthMm, 60);
    EXPECT_EQ(s.labelHeightMm, 70);
    EXPECT_TRUE(s.printBlankLabels);
    EXPECT_EQ(s.barcodeFontName, " Other Code ");
    EXPECT_EQ(s.dataPath, "/elsewhere");
    // The page drawing follows at once.
    EXPECT_NEAR(ratio(), 60.0 / 70, 0.02);

    // Reset Font, and the same font typed with blanks around it, ask nothing.
    wxTEST_DIALOG(command(frame, FrmMain::IdPreferences), Drive<DlgPreferences>([&](DlgPreferences* d) {
                      EXPECT_EQ(child<wxChoice>(d, DlgPreferences::IdLabelType)->GetStringSelection().utf8_string(),
                                "Tray Label");
                      press(d, DlgPreferences::IdResetFont);
                      EXPECT_EQ(text(d, DlgPreferences::IdFontName), "TEC-code128");
                      child<wxTextCtrl>(d, DlgPreferences::IdFontName)->ChangeValue(wxASCII_STR("Other Code"));
                      child<wxChoice>(d, DlgPreferences::IdLabelType)->SetStringSelection(wxASCII_STR("Bag Label"));
                      press(d, wxID_OK);
                  }));
    EXPECT_EQ(s.labelType, BagLabel);
    EXPECT_EQ(s.barcodeFontName, " Other Code ");
    EXPECT_NEAR(ratio(), 100.0 / 45, 0.02);
}

TEST_F(MainWindow, ANewCollectionDateReloadsTheBagFile)
{
    FrmMain* frame = start(kDemo);
    boxes();
    BagLabelSession& session = frame->session();
    EXPECT_EQ(session.bagFile.label(1, true).destinationOffice, "ABERDEEN MC");
    auto choose = [&](int y, wxDateTime::Month m, int d, const char* shown) {
        wxTEST_DIALOG(command(frame, FrmMain::IdDate), Drive<DlgDate>([&](DlgDate* dlg) {
                          dlg->calendar()->SetDate(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d), m, y));
                          dlg->showSelectedDate();
                          EXPECT_EQ(WxToWin1252(dlg->selectedLabel()->GetLabel()), shown);
                          press(dlg, wxID_OK);
                      }));
    };
    // The date reads as the labels print theirs: the short date of the
    // locale, here the C locale's.
    std::string savedTime = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
    // Today's date, as the dialog opens, taken with OK: nothing reloaded.
    wxTEST_DIALOG(command(frame, FrmMain::IdDate), Drive<DlgDate>([&](DlgDate* dlg) {
                      EXPECT_EQ(WxToWin1252(dlg->selectedLabel()->GetLabel()),
                                wxDateTime::Today().Format(wxASCII_STR("%m/%d/%y")).utf8_string());
                      press(dlg, wxID_OK);
                  }));
    EXPECT_EQ(boxes(), "");
    // Before the sort data's first day nothing is found: every label
    // reloaded with that date is invalid. The stock in the printer is the
    // same, so its prompt is not shown again.
    choose(1999, wxDateTime::Dec, 31, "12/31/99");
    EXPECT_EQ(session.settings.collectionDate, "19991231");
    EXPECT_EQ(boxes().find("Please load"), std::string::npos);
    EXPECT_EQ(session.bagFile.label(1, true).kind, LabelInvalid);
    // The same date again reloads nothing.
    choose(1999, wxDateTime::Dec, 31, "12/31/99");
    EXPECT_EQ(boxes(), "");
    choose(2026, wxDateTime::Jan, 5, "01/05/26");
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(session.bagFile.label(1, true).kind, LabelNormal);

    wxTEST_DIALOG(command(frame, FrmMain::IdDate), Drive<DlgDate>([&](DlgDate* dlg) {
                      EXPECT_EQ(WxToWin1252(dlg->selectedLabel()->GetLabel()), "01/05/26");
                      EXPECT_FALSE(guitest::SaveScreenshot(dlg, "collection_date").empty());
                      dlg->Hide();
                  },
                  wxID_CANCEL));
    std::setlocale(LC_TIME, savedTime.c_str());
}

TEST_F(MainWindow, SettingsSurviveARestartThroughTheStore)
{
    FrmMain* first = start("");
    sixDown(first);
    setBox(first, FrmMain::IdPageMarginRight, "-2.5");
    setBox(first, FrmMain::IdNumLabelsAcross, "2");
    first->session().settings.setLabelType(TrayLabel);
    first->session().settings.printBlankLabels = false;
    PageLayoutTexts typed = first->layoutTexts();
    first->Close(true);
    guitest::ProcessEvents();

    FrmMain* second = start("");
    PageLayoutTexts back = second->layoutTexts();
    EXPECT_EQ(back.pageMarginLeft, "10");
    EXPECT_EQ(back.pageMarginRight, "-2.5");
    EXPECT_EQ(back.labelMarginTop, "2");
    EXPECT_EQ(back.labelsAcross, "2");
    EXPECT_EQ(back.labelsDown, "6");
    EXPECT_EQ(back.pageMarginBottom, typed.pageMarginBottom);
    EXPECT_EQ(second->session().settings.labelType, TrayLabel);
    EXPECT_FALSE(second->session().settings.printBlankLabels);
    EXPECT_EQ(second->session().settings.dataPath, QUORRA_EXAMPLES_DB);

    // Reset Values puts 0 into every margin and makes one label a page.
    command(second, FrmMain::IdReset);
    PageLayoutTexts reset = second->layoutTexts();
    EXPECT_EQ(reset.pageMarginLeft + reset.pageMarginRight + reset.pageMarginTop + reset.pageMarginBottom +
                  reset.labelMarginLeft + reset.labelMarginRight + reset.labelMarginTop + reset.labelMarginBottom,
              "00000000");
    EXPECT_EQ(reset.labelsAcross + reset.labelsDown, "11");
    EXPECT_EQ(second->layoutView().labels.size(), 1u);
}

TEST_F(MainWindow, FailedStartsAndLoadsAreShown)
{
    // Quotes are part of the name: no such file, and nothing to print.
    FrmMain* frame = start("\"" + kDemo + "\"");
    std::string shown = boxes();
    EXPECT_NE(shown.find("\"" + kDemo + "\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Please load"), std::string::npos) << shown;
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText().utf8_string(), "Bag file not open.");
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(FrmMain::IdPreview));
    frame->Close(true);
    guitest::ProcessEvents();

    // Without the sort data the preferences are offered, the settings
    // saved, and the program ends.
    Util_RegSetString(kSettingsKey, "AppRVDBPath", "/nonexistent/sortdata");
    int offered = 0;
    wxTEST_DIALOG(frame = start("", false), Drive<DlgPreferences>([&](DlgPreferences* d) {
                      ++offered;
                      EXPECT_EQ(text(d, DlgPreferences::IdDataPath), "/nonexistent/sortdata");
                  },
                  wxID_CANCEL));
    EXPECT_EQ(offered, 1);
    EXPECT_NE(boxes().find("You should set the data file path in the preferences window."), std::string::npos);
    EXPECT_EQ(Util_RegGetString(kSettingsKey, "numLabelsAcross", ""), "1");
}

TEST_F(MainWindow, FailuresShowTheErrorIconQuestionsTheirsAndABadFileKeepsTheBagFile)
{
    FrmMain* frame = start(kDemo);
    boxes();  // the stock prompt
    TraceFilePath.clear();  // answered here
    std::string notes = guitest::OutputDir() + "/notes.txt";
    std::ofstream(notes) << "Dear customer,\nthank you.\n";
    // GTK's chooser takes a path only once it has read the folder.
    wxTEST_DIALOG(command(frame, FrmMain::IdOpen), Drive<wxFileDialog>([&](wxFileDialog* d) {
                      d->SetPath(wxString::FromUTF8(notes));
                      for (int i = 0; i < 50 && d->GetPath().empty(); ++i) {
                          guitest::ProcessEvents();
                          wxMilliSleep(20);
                      }
                  }),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase, [&notes](TWKDialog* m) {
                      // The file chosen is named: the operator sees which one was not a bag file.
                      EXPECT_EQ(m->GetMessageText().utf8_string(),
                                "Incorrect number of fields in record number 1.\n\nFile: " + notes);
                      EXPECT_EQ(m->GetIconKind(), TWK_ICONKIND_ERROR);
                  }));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText().utf8_string(), "Bag file \"" + kDemo + "\" open.");
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(FrmMain::IdPreview));
    EXPECT_EQ(frame->session().bagFile.recordCount(), 7);

    // The font question asks with the question icon; Cancel keeps the dialog.
    wxTEST_DIALOG(command(frame, FrmMain::IdPreferences), Drive<DlgPreferences>([&](DlgPreferences* d) {
                      child<wxTextCtrl>(d, DlgPreferences::IdFontName)->ChangeValue(wxASCII_STR("Other Code"));
                      press(d, wxID_OK);
                  },
                  wxID_CANCEL),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 2, [](TWKDialog* q) {
                      EXPECT_EQ(q->GetIconKind(), TWK_ICONKIND_QUESTION);
                  }));
    frame->Close(true);
    guitest::ProcessEvents();
}

TEST_F(MainWindow, LayoutDrawsNoLabelBeyondThePage)
{
    FrmMain* frame = start("");
    // Three bag labels across (300 mm) and eight down (360 mm) on A4.
    setBox(frame, FrmMain::IdNumLabelsAcross, "3");
    setBox(frame, FrmMain::IdNumLabelsDown, "8");
    const LayoutView& v = frame->layoutView();
    ASSERT_GT(v.rightmost, v.outline.width);
    ASSERT_GT(v.lowest, v.outline.height);
    wxSize size = frame->FindWindow(FrmMain::IdLayout)->GetClientSize();
    const wxColour background(10, 200, 10);
    wxBitmap bmp(size, 24);
    {
        wxMemoryDC dc(bmp);
        DrawLayoutView(dc, v, background);
    }
    wxImage img = bmp.ConvertToImage();
    // Beyond the page and its 3-pixel shadow there is only the background.
    int right = TwipsToPixelsX(v.outline.x + v.outline.width) + 4;
    int bottom = TwipsToPixelsY(v.outline.y + v.outline.height) + 4;
    int foreign = 0, labelled = 0;
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x) {
            wxColour c(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
            if ((x > right || y > bottom) && c != background) ++foreign;
            if (x < right && y < bottom && c == wxColour(200, 215, 245)) ++labelled;
        }
    EXPECT_EQ(foreign, 0);
    EXPECT_GT(labelled, 0);
    img.SaveFile(wxString::FromUTF8(guitest::OutputDir() + "/layout_overflow.png"), wxBITMAP_TYPE_PNG);
    frame->Close(true);
    guitest::ProcessEvents();
}

TEST_F(MainWindow, GotoDialogIsAsWideAsItsTitle)
{
    FrmMain* frame = start("");
    {
        DlgGoto g(frame);
        g.setFromAndTo(1, 250);
        wxFont bold = g.GetFont().Bold();
        int title = 0;
        g.GetTextExtent(wxASCII_STR("Print Preview Goto"), &title, nullptr, nullptr, nullptr, &bold);
        EXPECT_GE(g.GetClientSize().x, title + 60);
        g.Show();
        guitest::ProcessEvents();
        EXPECT_FALSE(guitest::SaveScreenshot(&g, "goto").empty());
    }
    frame->Close(true);
    guitest::ProcessEvents();
}

// GTK writes its complaints about sizes to standard error.
class StderrCapture {
public:
    StderrCapture() : path_(guitest::OutputDir() + "/stderr.txt")
    {
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // What was written, less the lines of a missing D-Bus (the environment's).
    std::string take()
    {
        restore();
        std::ifstream in(path_);
        std::string line, kept;
        while (std::getline(in, line))
            if (line.find("Bus") == std::string::npos && line.find("dbind") == std::string::npos &&
                !line.empty())
                kept += line + "\n";
        return kept;
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

TEST_F(MainWindow, StartAndPreviewWriteNothingOnStandardError)
{
    StderrCapture err;
    FrmMain* frame = start(kDemo);
    guitest::ProcessEvents();
    auto* preview = new DlgPreview(frame, frame->session(), frame->destination());
    preview->Show();
    guitest::ProcessEvents();
    preview->Destroy();
    frame->Close(true);
    guitest::ProcessEvents();
    EXPECT_EQ(err.take(), "");
}

// The stock prompt is read over a status bar that already names the file
// loaded, so that it does not read as a failed load.
TEST_F(MainWindow, StockPromptShowsOverTheLoadedFilesName)
{
    FrmMain* frame = start("");
    boxes();
    std::string statusAtPrompt;
    auto shown = frame->session().ui.message;
    frame->session().ui.message = [&](const std::string& text) {
        if (text.find("Please load") != std::string::npos)
            statusAtPrompt = frame->GetStatusBar()->GetStatusText().utf8_string();
        shown(text);
    };
    EXPECT_TRUE(frame->session().loadBagFile(kDemo));
    EXPECT_EQ(statusAtPrompt, "Bag file \"" + kDemo + "\" open.");
    EXPECT_NE(boxes().find("Please load BAG labels."), std::string::npos);
    frame->Close(true);
    guitest::ProcessEvents();
}

TEST_F(MainWindow, AboutShowsTheVersions)
{
    FrmMain* frame = start("");
    std::string version = frame->session().sortData.library.version();
    ASSERT_FALSE(version.empty());
    wxTEST_DIALOG(command(frame, FrmMain::IdAbout), Drive<DlgAbout>([&](DlgAbout* a) {
                      EXPECT_EQ(a->GetTitle().utf8_string(), "About Bag Labeller");
                      EXPECT_EQ(WxToWin1252(a->text()->GetValue()),
                                "QuorraVizOdaverur version: 1.79.1\nQuorraVizOdaverur date: 2019-02-14\n"
                                "rvdb.dll Version: " + version + "\n");
                      EXPECT_FALSE(guitest::SaveScreenshot(a, "about").empty());
                      a->Hide();
                  }));

    // Return closes the box with OK, also from its text (a click there to
    // copy the version puts the keyboard in it).
    for (bool inText : {false, true}) {
        auto* about = new DlgAbout(frame, frame->session().sortData.library);
        about->Show();
        about->SetReturnCode(wxID_CANCEL);
        wxWindow* from = inText ? static_cast<wxWindow*>(about->text()) : about->FindWindow(wxID_OK);
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        enter.SetEventObject(from);
        from->GetEventHandler()->ProcessEvent(enter);
        EXPECT_FALSE(about->IsShown()) << inText;
        EXPECT_EQ(about->GetReturnCode(), wxID_OK) << inText;
        about->Destroy();
    }
    frame->Close(true);
    guitest::ProcessEvents();
}

}  // namespace
