// The split program's command line, read into plain values that the window
// then shows, so that it can be checked without a display.
#ifndef SPLIT_SPLITCMDLINE_H
#define SPLIT_SPLITCMDLINE_H

#include "core/kpstring.h"

#include <string>

struct SplitCommandLine {
    KPString outputDatabase;
    KPString delimiter;  // empty, or the first character of the -d value
    bool quoteAllFields = false;
    KPString zepFile;
    KPString bagFile;
    KPString productionFile;
    bool autorun = false;
    bool die = false;
    bool deleteOriginals = false;
    bool deleteOriginalsGiven = false;
    // Empty when the command line was accepted; otherwise the text of the
    // error box. The switches (autorun, die) and the delete-originals option
    // hold either way; the fields are to be filled only when it is accepted.
    KPString error;

    bool Accepted() const { return error.length() == 0; }
    // A split started at once that ends the program when it is done:
    // nobody need be at the screen.
    bool EndsByItself() const { return autorun && die; }
};

// Reads the options in their fixed order: -o, -d, -q, -t, -b, -p, -a, -i,
// -x (or their long forms). An option with a value is taken once, so a
// second occurrence is left over and refused like an unknown option.
// -a and -i are looked for before anything else: an option before them
// that lacks its value would otherwise swallow them, and an unattended run
// must not stop at a box nobody can answer.
SplitCommandLine ParseSplitCommandLine(int argc, const char* const* argv);

// The usage text --help prints, the program named by the path it has;
// true when the arguments ask for it.
std::string SplitUsage();
bool SplitHelpAsked(int argc, const char* const* argv);

// `zepsplit --settle FOLDER`: settles the commits left in FOLDER as this
// user's own (SettleLeftCommitsAsOwn), each note on standard output, a
// refusal on standard error, FOLDER named in full. -1 when the command
// line is not that one, else the exit status: 0 when no left commit stays
// there, 1 when one does or FOLDER is no folder.
int SettleFromCommandLine(int argc, const char* const* argv);

#endif
