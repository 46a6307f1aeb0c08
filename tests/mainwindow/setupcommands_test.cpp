// The setup commands of the hub on fixture setups, with the main window's
// pages as the parameter controls they read and write.
#include <cstdio>

#include <wx/listbox.h>
#include <wx/testing.h>

#include "app/psrun.h"
#include "app/ui/woldsetup.h"
#include "engine/llpsstore.h"
#include "engine/params/whelper.h"
#include "engine/params/wpanel.h"
#include "guitoolkit/appglobals.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/mainwindow/program_fixture.h"

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string Title(wxFrame* frame)
{
    return frame->GetTitle().utf8_string();
}

} // namespace

using SetupCommandsTest = ProgramTest;

TEST_F(SetupCommandsTest, ProductsAccepted)
{
    const std::string current = Contents(Setup("current_3106.twk"));
    struct Case {
        const char* product;
        bool loads;
    };
    const Case cases[] = { {"QuorraSort", true}, {"DERIduv", true}, {"OrvelSort", false},
                           {"quorrasort", false} };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        window->SetTitle(wxASCII_STR("before"));
        std::string path = File(std::string(c.product) + ".twk",
                                Replace(current, "Product=QuorraSort", std::string("Product=") + c.product));
        EXPECT_EQ(Hub().LoadSetup(path.c_str()), c.loads);
        std::string trace = TakeTrace();
        if (c.loads) {
            EXPECT_EQ(Title(window), std::string(c.product) + ".twk - QuorraSort");
            EXPECT_EQ(window->GetSetupPath(), path.c_str());
            EXPECT_EQ(trace, "");
        } else {
            EXPECT_EQ(Title(window), "before");
            EXPECT_EQ(trace, std::string("QuorraSort:\n    This setup file does not belong to QuorraSort\n"
                                         "    It requires ") + c.product + ".\nReturn: OK\n\n");
        }
    }
}

TEST_F(SetupCommandsTest, ParameterValuesReachTheServicePage)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    EXPECT_EQ(GetLLPSStore().getMainName(), "Quorra DSA 70");
    wxWindow* page = window->GetServicePageByName(KPString("Quorra DSA 70"));
    const std::pair<const char*, const char*> expected[] = {
        {"Item Format", "Parcel"}, {"Product Type", "Parcel"}, {"Collection Depot", "BOLTON"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.first);
        ParamRow row = FindParamRow(page, GetPManager().params.getElementByNameConst(KPString(e.first)).id);
        ASSERT_TRUE(row);
        EXPECT_EQ(ParamPair::getValue(row.control), e.second);
    }
    // Saved again, the values come back from the controls.
    std::string saved = Path("again.twk");
    Hub().SaveSetup(saved.c_str());
    std::string text = Contents(saved);
    EXPECT_NE(text.find("Product Type=Parcel\r\nMailing Type="), std::string::npos) << text;
}

TEST_F(SetupCommandsTest, VersionStampComparedWhole)
{
    // A setup of another version asks before the run; one this program
    // saved, or one of exactly its stamp, does not.
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    EXPECT_TRUE(Hub().IsSetupFromOtherVersion());

    std::string saved = Path("saved.twk");
    Hub().SaveSetup(saved.c_str());
    EXPECT_FALSE(Hub().IsSetupFromOtherVersion());
    std::string text = Contents(saved);
    EXPECT_NE(text.find("Product=QuorraSort\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Setup Version=3.116.9 (quorrasort-cd-20190410-1705)\r\n"), std::string::npos);
    EXPECT_EQ(Title(window), "saved.twk - QuorraSort");

    ASSERT_TRUE(Hub().LoadSetup(saved.c_str()));
    EXPECT_FALSE(Hub().IsSetupFromOtherVersion());

    std::string build = File("build.twk", Replace(text, "20190410-1705", "20190410-1706"));
    ASSERT_TRUE(Hub().LoadSetup(build.c_str()));
    EXPECT_TRUE(Hub().IsSetupFromOtherVersion());
    EXPECT_EQ(TakeTrace(), "");
}

TEST_F(SetupCommandsTest, SeveralSortsAutoSelectedUnattended)
{
    Hub().options.autorun = true;
    std::string path = Setup("several_sorts_v2.twk");
    // No chooser appears: a modal dialog here would fail the test.
    Hub().LoadSetup(path.c_str());
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("QuorraSort:\n    Multiple sorts found in config, auto-selecting \"ZEP ZDA 120\"\n"
                         "Return: OK\n"),
              std::string::npos)
        << trace;
}

TEST_F(SetupCommandsTest, SeveralSortsChooserCancelledLoadsNothing)
{
    std::string path = Setup("several_sorts_v2.twk");
    window->SetTitle(wxASCII_STR("before"));
    KPString mainBefore = GetLLPSStore().getMainName();
    wxArrayString listed;
    bool loaded = true;
    wxTEST_DIALOG(loaded = Hub().LoadSetup(path.c_str()),
                  guitest::ExpectPress<WOldSetup>(wxID_CANCEL, [&](WOldSetup* d) {
                      auto* list = dynamic_cast<wxListBox*>(d->FindWindow(WOldSetup::SortList));
                      ASSERT_NE(list, nullptr);
                      listed = list->GetStrings();
                      EXPECT_EQ(list->GetStringSelection(), wxASCII_STR("Quorra ZDA 70"));
                      guitest::SaveScreenshot(d, "old_setup_chooser");
                  }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(Title(window), "before");
    EXPECT_EQ(GetLLPSStore().getMainName(), mainBefore);
    EXPECT_EQ(TakeTrace(), "");
}

TEST_F(SetupCommandsTest, ExistingOutputOverwrittenUnattended)
{
    Hub().options.autorun = true;
    std::string path = Setup("chained.twk");
    File("out.txt", "old output\r\n");
    EXPECT_TRUE(Hub().LoadSetup(path.c_str()));
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("already exists.\n    Overwrite, append or select different output file?\n"
                         "Return: Overwrite\n"),
              std::string::npos)
        << trace;
    // The leading directories of a long path give way.
    EXPECT_NE(trace.find("Output table /.../ExistingOutputOverwrittenUnattended/out.txt already"),
              std::string::npos)
        << trace;
}

TEST_F(SetupCommandsTest, NewSetupAsksBothQuestionsInOrder)
{
    ASSERT_TRUE(Hub().LoadSetup(Setup("current_3106.twk").c_str()));
    Hub().GetRunmode().changeMode = 3;
    EXPECT_TRUE(Hub().NewSetup());
    EXPECT_EQ(TakeTrace(),
              "QuorraSort:\n    You have not completed a run, current position will be lost. Continue?\n"
              "Return: Yes\n\n"
              "QuorraSort:\n    You will lose changed setup. Continue?\nReturn: Yes\n\n");
    EXPECT_EQ(Title(window), "QuorraSort");
    EXPECT_FALSE(window->HasSetupPath());
    EXPECT_EQ(Hub().GetRunmode().changeMode, 0);
}

// An input file that is gone is reported and the operator sent to choose
// another, while the rest of the setup stays loaded (saved, it is the setup
// as loaded) and no run starts; an unattended run ends on it.
TEST_F(SetupCommandsTest, UnusableInputDatabaseIsReportedAndTheSetupKept)
{
    std::string path = Setup("chained.twk");
    std::rename(Path("in.txt").c_str(), Path("in.txt.gone").c_str());
    window->SetTitle(wxASCII_STR("before"));
    EXPECT_TRUE(Hub().LoadSetup(path.c_str()));
    std::string trace = TakeTrace();
    EXPECT_NE(trace.find("(OpenTable) - Specified table does not exist: File <" + Path("in.txt") + "> is missing"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("in.txt> is missing  Please select another database.\nReturn: OK\n"), std::string::npos)
        << trace;
    bool opened = false;   // the operator is sent to choose another
    for (wxWindow* w : wxTopLevelWindows)
        opened = opened || w->GetLabel() == wxASCII_STR("Configure Input Database");
    EXPECT_TRUE(opened);
    EXPECT_TRUE(Hub().GetStateFlag(0));
    EXPECT_EQ(Title(window), "chained.twk - QuorraSort");
    EXPECT_TRUE(Hub().GetRun()->IsInputUnusable());
    std::string saved = Path("saved.twk");
    Hub().SaveSetup(saved.c_str());
    EXPECT_EQ(InputAndLinks(saved), InputAndLinks(path));
    EXPECT_NE(InputAndLinks(saved).find("Out Map_0=In,Name"), std::string::npos) << InputAndLinks(saved);
    EXPECT_FALSE(Hub().PrepareRun());
    trace = TakeTrace();
    // Start says why, as the load did.
    EXPECT_NE(trace.find("The input database of this setup cannot be opened."), std::string::npos) << trace;
    EXPECT_NE(trace.find("Specified table does not exist:\n    File <" + Path("in.txt") + "> is missing\n"
                         "    Please select another database.\n"),
              std::string::npos)
        << trace;
    // Once the file is back, the run opens it as the setup names it: the
    // operator need not choose it again, and the setup is not changed.
    CloseOtherWindows();
    std::rename(Path("in.txt.gone").c_str(), Path("in.txt").c_str());
    EXPECT_TRUE(Hub().CheckDatabasesAndLinks());
    trace = TakeTrace();
    EXPECT_EQ(trace.find("cannot be opened"), std::string::npos) << trace;
    EXPECT_FALSE(Hub().GetRun()->IsInputUnusable());
    EXPECT_FALSE(Hub().GetRun()->IsModified());
    Hub().SaveSetup(saved.c_str());
    EXPECT_EQ(InputAndLinks(saved), InputAndLinks(path));
    std::rename(Path("in.txt").c_str(), Path("in.txt.gone").c_str());

    window->SetTitle(wxASCII_STR("before"));
    Hub().options.autorun = true;
    EXPECT_FALSE(Hub().LoadSetup(path.c_str()));
    Hub().options.autorun = false;
    EXPECT_EQ(Title(window), "before");
    CloseOtherWindows();
}
