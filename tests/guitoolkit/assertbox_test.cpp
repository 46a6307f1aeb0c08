// The report box of internal errors: a non-fatal report asks OK or Cancel
// in an error box captioned "ASSERT"; in an unattended run every report,
// also the fatal one that ends the process, is written to the trace file.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <wx/window.h>

#include "core/twkex.h"
#include "util/diag.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/assertbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkdialog.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class AssertBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppName = Win1252ToWx("OrvelSort");
        // A file per test: CTest runs the tests of one program side by side.
        path_ = guitest::OutputDir() + "/assert_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        ::unlink(path_.c_str());
        InstallAssertBox();
    }
    void TearDown() override
    {
        TraceFilePath.clear();
        DIAG_SetAssertBox(nullptr);
    }

    std::string path_;
};

TEST_F(AssertBoxTest, UnattendedReportsGoToTheTraceFile)
{
    TraceFilePath = path_;
    EXPECT_EQ(DIAG_Assert(nullptr, nullptr, 0, "c:\\src\\datcore", 285,
                          "CheckValidAccess called with 'access' %x", 0x7f),
              DIAG_BOX_OK);
    // The fatal report is written before the process ends.
    EXPECT_EXIT(DIAG_Assert(nullptr, nullptr, 1, "c:\\src\\datfld", 79, "RemoveItem failed"),
                ::testing::ExitedWithCode(1), "RemoveItem failed");
    EXPECT_EQ(readAll(path_),
              "ASSERT:\r\n"
              "    datcore  / 285: CheckValidAccess called with 'access' 7f\r\n"
              "    \r\n"
              "    Click OK to continue or CANCEL to exit\r\n"
              "Return: OK\r\n"
              "\r\n"
              "ASSERT:\r\n"
              "    datfld   /  79: RemoveItem failed\r\n"
              "Return: OK\r\n"
              "\r\n");
}

TEST_F(AssertBoxTest, NonFatalReportAsksOkOrCancel)
{
    using guitest::ExpectPress;
    wxString caption, message;
    bool hasCancel = false;
    int answer = -1;
    wxTEST_DIALOG(answer = DIAG_Assert(nullptr, nullptr, 0, "utilmem", 153, "Double free of %s", "0x10"),
                  ExpectPress<TWKDialog>(TWKDialog::ButtonBase, [&](TWKDialog* d) {
                      caption = d->GetTitle();
                      message = d->GetMessageText();
                      wxWindow* cancel = d->FindWindow(TWKDialog::ButtonBase + 1);
                      hasCancel = cancel != nullptr && wxControl::RemoveMnemonics(cancel->GetLabel()) == wxASCII_STR("Cancel");
                      guitest::SaveScreenshot(d, "assert_box");
                  }));
    EXPECT_EQ(answer, DIAG_BOX_OK);
    EXPECT_EQ(caption, wxASCII_STR("ASSERT"));
    EXPECT_EQ(message, Win1252ToWx("utilmem  / 153: Double free of 0x10\n\nClick OK to continue or CANCEL to exit"));
    EXPECT_TRUE(hasCancel);
}

// A failure that left a window's handler, whatever was thrown, is told in
// an error box (here the trace) and the event loop goes on; one with no
// text (the user cancelled) tells nothing.
TEST_F(AssertBoxTest, AFailureThatLeftAHandlerIsToldAndTheLoopGoesOn)
{
    TraceFilePath = path_;
    const struct {
        std::function<void()> fail;
        const char* told;  // null: nothing
    } cases[] = {
        {[] { throw TWKEx("KPString:", "Error converting long from string"); },
         "KPString:: Error converting long from string"},
        {[] { throw std::runtime_error("vector::_M_range_check"); }, "vector::_M_range_check"},
        {[] { throw 7; }, "An unexpected error stopped the last action."},
        {[] { throw TWKExCancel(""); }, nullptr},
    };
    std::string expected;
    for (const auto& c : cases) {
        bool goesOn = false;
        try {
            c.fail();
        } catch (...) {
            goesOn = ReportEventException();
        }
        EXPECT_TRUE(goesOn);
        if (c.told)
            expected += std::string("OrvelSort:\r\n    ") + c.told + "\r\nReturn: OK\r\n\r\n";
        EXPECT_EQ(readAll(path_), expected);
    }
}

}  // namespace
