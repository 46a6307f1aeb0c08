// Entry of quorrasort. The toolkit's assertion reports are off and its debug
// messages dropped before the application object exists. --help is answered
// here, before the toolkit opens the display, so the usage text can be read
// on a machine without one: it goes to standard output and the program ends
// with status 0.
#include <cstdio>
#include <cstring>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/log.h>

#include "app/ui/cmdline.h"
#include "quorrasort/orvsortv3.h"

wxIMPLEMENT_APP_NO_MAIN(OrvsortV3);

namespace {

bool helpAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

int printUsage(int argc, char** argv)
{
    // No toolkit initialisation: that would open the display.
    wxCmdLineParser parser(argc, argv);
    DescribeCommandLine(parser);
    std::fputs(UsageWithoutGuiVersion(parser.GetUsageString()).utf8_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    if (helpAsked(argc, argv))
        return printUsage(argc, argv);
    int result = wxEntry(argc, argv);
    return OrvsortV3::HelpShown() ? 0 : result;
}
