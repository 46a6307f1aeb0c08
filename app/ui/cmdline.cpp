#include "app/ui/cmdline.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <wx/cmdline.h>
#include <wx/tokenzr.h>

#include "core/kpstring.h"
#include "guitoolkit/msgbox.h"
#include "util/heldfolder.h"
#include "util/ownedlink.h"

namespace {

const char kSetupFile[] = "setup file (.twk)";
const char kTraceHeld[] = "The trace file '%s' is in use by another run, %s; this run did not start.";

// The table in the order the usage text shows it.
const wxCmdLineEntryDesc kOptions[] = {
    { wxCMD_LINE_SWITCH, nullptr, "help", "Display this help", wxCMD_LINE_VAL_NONE,
      wxCMD_LINE_OPTION_HELP },
    { wxCMD_LINE_SWITCH, nullptr, "nosplash", "Start without a splash window.", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "twk-debug", "Enable debug logging.", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "advanced", "Enable advanced tab of services.", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "a", "autorun", "Start run automatically.", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_OPTION, nullptr, "autoruntool", "Run tool.", wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_SWITCH, "h", "hide", "Start program with window minimized.", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "d", "die", "Exit after run completion.", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "k", "kill", "Kill after run completion.", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_OPTION, "f", "deffile", "Load the specified service file only.", wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_OPTION, nullptr, "reportdir", "Directory to export reports to.", wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_OPTION, nullptr, "reportprefix", "Prefix added to reports.", wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_OPTION, "r", "repfile", "File name for Computer Planning report.", wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_OPTION, "l", "linelisting", "File name for Line Listing report.", wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_OPTION, nullptr, "guiversion", "Use v2 or v3 GUI style", wxCMD_LINE_VAL_NUMBER, 0 },
    { wxCMD_LINE_PARAM, nullptr, nullptr, kSetupFile, wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL },
    { wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0 },
};

wxString valueOf(const wxCmdLineParser& parser, const char* name)
{
    wxString value;
    parser.Found(wxASCII_STR(name), &value);
    return value;
}

bool found(const wxCmdLineParser& parser, const char* name)
{
    return parser.Found(wxASCII_STR(name));
}

} // namespace

WideArguments::WideArguments(int argc, char** argv) : count_(argc)
{
    texts_.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        wxString text = wxString::FromUTF8(argv[i]);
        if (text.empty() && argv[i][0] != '\0')
            text = wxString(argv[i], wxConvISO8859_1);
        texts_.push_back(text);
    }
    // The toolkit may take its own options out of the vector: the pointers
    // are its, the texts stay here.
    for (wxString& t : texts_)
        pointers_.push_back(const_cast<wxChar*>(t.wx_str()));
    pointers_.push_back(nullptr);
}

void DescribeCommandLine(wxCmdLineParser& parser)
{
    parser.SetDesc(kOptions);
    parser.SetLogo(wxASCII_STR("OrvelSort help options"));
    parser.SetSwitchChars(wxASCII_STR("-"));
}

CmdLineOptions ReadCommandLine(const wxCmdLineParser& parser, long* guiVersion)
{
    CmdLineOptions o;
    o.showSplash = !found(parser, "nosplash");
    o.showAdvanced = true;
    o.debugLogging = found(parser, "twk-debug");
    o.autorunToolGiven = parser.Found(wxASCII_STR("autoruntool"), &o.autorunTool);
    o.hide = found(parser, "hide");
    o.die = found(parser, "die");
    o.kill = found(parser, "kill");
    o.autorun = found(parser, "autorun");
    o.defFile = valueOf(parser, "deffile");
    o.reportDir = valueOf(parser, "reportdir");
    o.reportPrefix = valueOf(parser, "reportprefix");
    o.repFile = valueOf(parser, "repfile");
    o.lineListing = valueOf(parser, "linelisting");
    if (guiVersion != nullptr) {
        *guiVersion = 0;
        parser.Found(wxASCII_STR("guiversion"), guiVersion);
    }
    for (size_t i = 0; i < parser.GetParamCount(); ++i)
        o.positional.push_back(parser.GetParam(i));
    return o;
}

wxString UsageWithoutGuiVersion(const wxString& usage)
{
    wxString kept;
    wxStringTokenizer lines(usage, wxASCII_STR("\n"), wxTOKEN_RET_DELIMS);
    const wxString option = wxASCII_STR(" [--guiversion <num>]");
    while (lines.HasMoreTokens()) {
        wxString line = lines.GetNextToken();
        // The usage line names the setup file after every option: it stays,
        // without the option.
        if (line.Contains(option))
            line.Replace(option, wxString());
        if (!line.Contains(wxASCII_STR("--guiversion")))
            kept += line;
    }
    return kept;
}

std::string PrepareTraceFile(const char* programPath, std::string* held)
{
    std::string path = programPath != nullptr ? programPath : "";
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    std::string name = base + ".log";
    // The trace is this process's while it lives: locked, then emptied, and
    // written through this one opening (guitoolkit/msgbox.h). A trace
    // another living run writes is left as it is.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    int mine = HeldTraceDescriptor(name);
    struct stat now, ours;
    if (fd >= 0 && mine >= 0 && ::fstat(fd, &now) == 0 && ::fstat(mine, &ours) == 0 && now.st_dev == ours.st_dev &&
        now.st_ino == ours.st_ino) {
        // This process's own trace again: already held.
        ::close(fd);
        fd = mine;
    } else if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (held != nullptr)
            *held = KPString::format(kTraceHeld, name.c_str(), DescribeLockHolder(fd).c_str()).c_str();
        ::close(fd);
        return std::string();
    }
    // Only a plain file that has no other name is emptied. Anything else
    // under the name (a link, a file with other names, one this user may
    // not open) keeps what it holds and loses only this name to a new file.
    struct stat st;
    bool plain = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (!plain) {
        int fresh = MakeFreshFile(name);
        int error = errno;
        if (fd >= 0 && fd != mine)
            ::close(fd);
        fd = fresh;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (held != nullptr)
                *held = KPString::format(kTraceHeld, name.c_str(), DescribeLockHolder(fd).c_str()).c_str();
            ::close(fd);
            return std::string();
        }
        errno = error;
    } else if (::ftruncate(fd, 0) != 0) {
        int error = errno;
        if (fd != mine)
            ::close(fd);
        fd = -1;
        errno = error;
    }
    // Kept open (and so locked) until the process ends; one that could not
    // be made is told at the first message.
    HoldTraceFile(name, fd);
    return name;
}
