// The offer to re-save an older setup: put to the operator with Yes and No,
// and under an unattended run written to the trace file and answered No.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/ui/setupquestion.h"
#include "guitoolkit/appglobals.h"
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

} // namespace

TEST(OlderSetupQuestion, UnattendedRunTracesItAndAnswersNo)
{
    AppName = wxASCII_STR("QuorraSort");
    std::string trace = guitest::OutputDir() + "/older_setup.log";
    ::unlink(trace.c_str());
    TraceFilePath = trace;
    EXPECT_FALSE(AskToResaveOlderSetup(nullptr, "/jobs/spring mail/Mail 1.twk"));
    TraceFilePath.clear();
    EXPECT_TRUE(wxTopLevelWindows.IsEmpty());
    EXPECT_EQ(readAll(trace),
              "Setup File:\r\n"
              "    The Setup File is out of date.\r\n"
              "    File: Mail 1.twk\r\n"
              "    Path: /jobs/spring mail\r\n"
              "    Do you want to save the changes?\r\n"
              "Return: No\r\n\r\n");
}

TEST(OlderSetupQuestion, OperatorAnswersYesOrNo)
{
    using guitest::ExpectPress;
    const int yes = TWKDialog::ButtonBase;
    bool answer = false;
    wxTEST_DIALOG(answer = AskToResaveOlderSetup(nullptr, "/jobs/Mail.twk"),
                  ExpectPress<TWKDialog>(yes, [](TWKDialog* d) { guitest::SaveScreenshot(d, "older_setup"); }));
    EXPECT_TRUE(answer);
    wxTEST_DIALOG(answer = AskToResaveOlderSetup(nullptr, "/jobs/Mail.twk"), ExpectPress<TWKDialog>(yes + 1));
    EXPECT_FALSE(answer);
}
