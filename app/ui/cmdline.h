// The command line of the main program: the option table the toolkit's
// parser works from, the structure the parsed options land in, the usage
// text without the option that is kept only for old batch files, and the
// trace file an unattended run writes its message boxes to.
//
// Plain functions over wxCmdLineParser (wx base only), so the table is
// tested without a display.
#ifndef APP_CMDLINE_H
#define APP_CMDLINE_H

#include <string>
#include <vector>

#include <wx/string.h>

class wxCmdLineParser;

struct CmdLineOptions {
    bool showSplash = true;
    bool showAdvanced = true;        // always: advanced parameters are always registered
    bool debugLogging = false;       // accepted; the debug trace follows RURUVAZERO only
    bool autorun = false;
    bool autorunToolGiven = false;
    wxString autorunTool;
    bool hide = false;
    bool die = false;
    bool kill = false;
    wxString defFile;
    wxString reportDir;
    wxString reportPrefix;
    wxString repFile;                // "Computer Planning" report file name
    wxString lineListing;            // "Line Listing" report file name
    std::vector<wxString> positional;

    // A run started at once that ends the program when it is done: nobody
    // need be at the screen.
    bool EndsByItself() const { return autorun && (die || kill); }
};

// The program's arguments as wide texts for the toolkit, each taken as the
// file system holds names (UTF-8) whatever the locale says: with no locale
// set (a login without LANG, cron) the toolkit would take "müller.twk" as
// Latin-1 and name a file that is not there. An argument that is not UTF-8
// is taken byte for byte as Latin-1, as before. The array ends with a null
// pointer and lives as long as the object.
class WideArguments {
public:
    WideArguments(int argc, char** argv);
    WideArguments(const WideArguments&) = delete;
    WideArguments& operator=(const WideArguments&) = delete;
    int& Count() { return count_; }
    wxChar** Vector() { return pointers_.data(); }

private:
    int count_;
    std::vector<wxString> texts_;
    std::vector<wxChar*> pointers_;
};

// Gives the parser the option table, the logo and the switch character.
void DescribeCommandLine(wxCmdLineParser& parser);

// The options the parser found. guiVersion receives what "guiversion"
// carried (0 when absent); the program itself always builds version 3.
CmdLineOptions ReadCommandLine(const wxCmdLineParser& parser, long* guiVersion = nullptr);

// The usage text with every line naming "--guiversion" left out.
wxString UsageWithoutGuiVersion(const wxString& usage);

// The unattended run's trace file: the program file's base name with
// ".log", relative to the current directory. The file is this process's
// while it lives (locked), starts empty and is held open for the message
// boxes (guitoolkit/msgbox.h); a link or a file with other names at the
// name keeps what it holds and the name gets a new file. The name is
// returned. While
// another living process holds it, it is left as it is and "" returned,
// *held saying which process holds it.
std::string PrepareTraceFile(const char* programPath, std::string* held = nullptr);

#endif
