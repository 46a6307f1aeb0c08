/*
 * Turns the split program's arguments into a plain SplitCommandLine, and runs the separate
 * --settle command. ParseSplitCommandLine hands a private copy of the arguments to Args, which
 * takes out each known option in turn, so whatever remains at the end is an error. The first
 * failure is kept while reading goes on, so the caller gets both the error text and the switches.
 * SettleFromCommandLine does its own strict check of the arguments and returns -1 when the command
 * was not asked for.
 */
#include "split/splitcmdline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/cmdline.h"
#include "core/convert.h"
#include "core/twkex.h"
#include "util/args.h"
#include "util/commitset.h"
#include "util/heldfolder.h"
#include "util/programpath.h"
#include "util/replacefile.h"

namespace {

const char* const kNoOptionNamed = "No option named %s";
const char* const kBadCommandLine = "Bad command line";
const char* const kNotABoolean = "The option %s (%s) takes true or false, not '%s'";
const char* const kSettleNoFolder = "zepsplit: '%s' is no folder (%s): nothing was settled\n";
const char* const kSettleNothingLeft = "No commit is left in the folder '%s'.\n";

// The two spellings of one option, passed together to the argument functions so that either is
// accepted.
struct Option {
    const char* shortForm;
    const char* longForm;
};
const Option kOutputDb = {"-o", "--outputdb"};
const Option kDelim = {"-d", "--delim"};
const Option kQuoted = {"-q", "--quoted"};
const Option kZepFile = {"-t", "--zepfile"};
const Option kBagFile = {"-b", "--bagfile"};
const Option kPrdFile = {"-p", "--prdfile"};
const Option kAutorun = {"-a", "--autorun"};
const Option kDie = {"-i", "--die"};
const Option kDeleteOriginal = {"-x", "--delete-original"};

// A true/false value as the usage gives it: "true" or "false" in any case,
// or a whole number (0 is false), as batch files written for the program
// pass them; an empty value is false.
bool isBooleanText(const KPString& value)
{
    std::string text = value.c_str();
    if (text.empty() || CompareNoCase(text.c_str(), "true") == 0 || CompareNoCase(text.c_str(), "false") == 0)
        return true;
    // One leading sign is stepped over, so "-1" passes. A sign with no digits after it is refused
    // by the next test.
    size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (digits == text.size())
        return false;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The argument list being consumed; the first failure is kept and the rest
// is still read, so that the switches and the delete option hold after it.
class Args {
public:
    // The strings are copied so that taking options out leaves the caller's argv alone. The
    // pointers lead into text_, so text_ must not change after this and the object must not be
    // copied. The closing null follows the argv convention.
    Args(int argc, const char* const* argv) : text_(argv, argv + argc), count_(argc)
    {
        for (std::string& s : text_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }

    // Answers without counting the option as dealt with: it still has to go through TakeSwitch, or
    // CheckLeftOver would report it.
    bool Has(const Option& o)
    {
        return UTIL_ArgFind(&count_, pointers_.data(), 1, 0, o.shortForm, o.longForm) > 0;
    }
    bool TakeSwitch(const Option& o) { return ArgTakeSwitch(count_, pointers_.data(), o.shortForm, o.longForm); }
    bool TakeValue(const Option& o, KPString& value)
    {
        // An exception from the argument code becomes the kept error and a plain false, so one bad
        // option does not end the parse.
        try {
            return ArgTakeOptionValue(count_, pointers_.data(), o.shortForm, o.longForm, value);
        } catch (TWKEx& e) {
            SetError(e.GetText());
            return false;
        }
    }
    // Takes a true/false option; a value that is neither is refused.
    bool TakeBoolean(const Option& o, bool& on)
    {
        KPString value;
        if (!TakeValue(o, value))
            return false;
        // When the option is absent or refused, on keeps the value it had, so the defaults in
        // SplitCommandLine stand. True comes back only for an accepted value, and an empty one is
        // accepted as false.
        if (!isBooleanText(value)) {
            SetError(KPString::format(kNotABoolean, o.shortForm, o.longForm, value.c_str()));
            return false;
        }
        on = StringToBool(value.c_str());
        return true;
    }
    void SetError(const KPString& text)
    {
        if (error_.length() == 0)
            error_ = text;
    }
    // What is left besides the program name.
    void CheckLeftOver()
    {
        // Has to run after every take. Options are looked at first because their message can name
        // the culprit. count_ still includes the program name, so above 1 means a stray word is
        // left.
        if (ArgCountOptions(count_, pointers_.data()) > 0)
            SetError(KPString::format(kNoOptionNamed, ArgNthOption(count_, pointers_.data(), 0)));
        else if (count_ > 1)
            SetError(kBadCommandLine);
    }
    const KPString& Error() const { return error_; }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
    int count_;
    KPString error_;
};

// The usage's texts around the program's own commands, which name the
// program by the path it has, as the user can type it from anywhere.
const char kUsageOptions[] =
    "Splits a sort run's submission, bag and production files and its output database into\n"
    "Direct and Residue parts, written beside each file.\n"
    "  -o, --outputdb PATH          the output database (delimited text with a header record)\n"
    "  -d, --delim CHARACTER        its delimiter\n"
    "  -q, --quoted true|false      quote every field of the parts\n"
    "  -t, --zepfile PATH           the submission file (.zep)\n"
    "  -b, --bagfile PATH           the bag file (.bag)\n"
    "  -p, --prdfile PATH           the production file (.prd)\n"
    "  -a, --autorun                split at once; every message goes to zepsplit.log with its\n"
    "                               default answer\n"
    "  -i, --die                    end after the split; the exit status is 1 when it failed\n"
    "  -x, --delete-original true|false\n"
    "                               delete each file once it is split\n"
    "  --help                       show this text\n";
const char kUsageSettle[] =
    "Settles, keeping every file, the commits that runs of this user left in FOLDER which the\n"
    "programs refuse as not proven this user's (the key was made anew, or the folder was copied\n"
    "or moved to another file system since); needs no display.\n";

} // namespace

std::string SplitUsage()
{
    return "Usage: " + ShellWord(ProgramBeside("zepsplit")) + " [options]\n" + kUsageOptions + "Usage: " +
           SettleCommand() + "\n" + kUsageSettle;
}

bool SplitHelpAsked(int argc, const char* const* argv)
{
    // Starts after the program name and looks at every argument, so --help counts even where
    // another option's value would stand.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help")
            return true;
    return false;
}

SplitCommandLine ParseSplitCommandLine(int argc, const char* const* argv)
{
    SplitCommandLine c;
    Args args(argc, argv);
    c.autorun = args.Has(kAutorun);
    c.die = args.Has(kDie);

    args.TakeValue(kOutputDb, c.outputDatabase);
    KPString value;
    // Just the first character is used: "-d ;;" gives ";". An empty value leaves the delimiter
    // empty without an error.
    if (args.TakeValue(kDelim, value) && value.length() > 0)
        c.delimiter = KPString(value[0], 1);
    args.TakeBoolean(kQuoted, c.quoteAllFields);
    args.TakeValue(kZepFile, c.zepFile);
    args.TakeValue(kBagFile, c.bagFile);
    args.TakeValue(kPrdFile, c.productionFile);
    // The answers were already read at the top; this removes the switches so that they are not
    // left over.
    args.TakeSwitch(kAutorun);
    args.TakeSwitch(kDie);
    // Records that the option was given with a usable value, which tells an explicit false from
    // the default false.
    c.deleteOriginalsGiven = args.TakeBoolean(kDeleteOriginal, c.deleteOriginals);
    args.CheckLeftOver();
    c.error = args.Error();
    return c;
}

int SettleFromCommandLine(int argc, const char* const* argv)
{
    bool asked = false;
    // Looks in every position, so a misplaced --settle gets the message below instead of being
    // read as a split option.
    for (int i = 1; i < argc; ++i)
        asked = asked || std::string(argv[i]) == "--settle";
    if (!asked)
        return -1;
    // The command must be the first argument with one non-empty folder after it. "FOLDER --settle"
    // and any further argument are refused with status 1.
    if (argc != 3 || std::string(argv[1]) != "--settle" || argv[2][0] == '\0') {
        std::fprintf(stderr, "zepsplit: --settle takes one folder and nothing else\n\n%s", SplitUsage().c_str());
        return 1;
    }
    // Named in full in all it says, whatever folder it was started in.
    // (A ".." stays: through a link it leads where the link's folder is.)
    std::string folder = AbsolutePath(argv[2]);
    // Cuts closing "/" and "/." until neither is left: "/data/./" becomes "/data/." and then
    // "/data". The size test keeps a lone "/".
    for (bool cut = true; cut && folder.size() > 1;) {
        cut = folder.back() == '/' || (folder.size() > 2 && folder.compare(folder.size() - 2, 2, "/.") == 0);
        if (cut)
            folder.resize(folder.back() == '/' ? folder.size() - 1 : folder.size() - 2);
    }
    if (folder.empty())
        folder = "/";
    struct stat st;
    // Something that exists but is no folder is given ENOTDIR, so one message serves both
    // failures. stat follows links, so a link to a folder is accepted.
    int err = ::stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err != 0) {
        std::fprintf(stderr, kSettleNoFolder, folder.c_str(), std::strerror(err));
        return 1;
    }
    std::vector<std::string> notes;
    std::string refused = SettleLeftCommitsAsOwn(folder, &notes);
    // The notes are printed before the refusal is looked at, so they appear even when the run ends
    // with status 1.
    for (const std::string& note : notes)
        std::printf("%s\n", note.c_str());
    if (!refused.empty()) {
        std::fprintf(stderr, "zepsplit: %s\n", refused.c_str());
        return 1;
    }
    if (notes.empty())
        std::printf(kSettleNothingLeft, folder.c_str());
    // printf may only have filled a buffer, so the flush shows whether the notes could be written.
    // If not, the command counts as failed.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
