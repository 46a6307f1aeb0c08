// Entry of quorrasort. The toolkit's assertion reports are off and its debug
// messages dropped before the application object exists. --help and a
// command line that cannot be taken are answered here, before the toolkit
// opens the display, so that they need none: the usage text goes to
// standard output and the program ends with status 0; a refused command
// line's reason and the usage go to standard error and it ends with 255, as
// any start that does not go through.
#include <cstdio>
#include <cstring>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/log.h>
#include <wx/msgout.h>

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

const int kExitRefused = 255;

// No toolkit initialisation in either: that would open the display.
int printUsage(int argc, wxChar** argv)
{
    wxCmdLineParser parser(argc, argv);
    DescribeCommandLine(parser);
    std::fputs(UsageWithoutGuiVersion(parser.GetUsageString()).utf8_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// True when the parser takes the command line; otherwise its reason and the
// usage are on standard error.
bool commandLineTaken(int argc, wxChar** argv)
{
    wxMessageOutputStderr toStderr;
    wxMessageOutput* before = wxMessageOutput::Set(&toStderr);
    wxCmdLineParser parser(argc, argv);
    DescribeCommandLine(parser);
    bool taken = parser.Parse(false) == 0;
    if (!taken)
        toStderr.Output(UsageWithoutGuiVersion(parser.GetUsageString()));
    wxMessageOutput::Set(before);
    std::fflush(stderr);
    return taken;
}

} // namespace

int main(int argc, char** argv)
{
    // A signal that comes while the program starts is kept for the run to
    // tell, not lost with the process.
    Orvsort::CatchEndingSignals();
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    WideArguments args(argc, argv);
    if (helpAsked(argc, argv))
        return printUsage(args.Count(), args.Vector());
    if (!commandLineTaken(args.Count(), args.Vector()))
        return kExitRefused;
    int result = wxEntry(args.Count(), args.Vector());
    return Orvsort::FinalStatus(OrvsortV3::HelpShown() ? 0 : result);
}
