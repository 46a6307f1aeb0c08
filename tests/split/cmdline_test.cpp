// The split program's command line as a table of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split/splitcmdline.h"

namespace {

// Everything the parse gives, in one line: the fields that are set, the
// switches, the delete option ("x=1" given true, "x=0" given false) and the
// error text.
std::string Summary(const SplitCommandLine& c)
{
    std::string s;
    auto field = [&s](const char* name, const KPString& v) {
        if (v.length() > 0)
            s += std::string(name) + "=" + v.c_str() + " ";
    };
    field("o", c.outputDatabase);
    field("d", c.delimiter);
    if (c.quoteAllFields)
        s += "q ";
    field("t", c.zepFile);
    field("b", c.bagFile);
    field("p", c.productionFile);
    if (c.autorun)
        s += "a ";
    if (c.die)
        s += "i ";
    if (c.deleteOriginalsGiven)
        s += c.deleteOriginals ? "x=1 " : "x=0 ";
    if (!c.Accepted())
        s += std::string("error=") + c.error.c_str();
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

TEST(SplitCommandLine, Cases)
{
    const struct {
        std::vector<const char*> args;
        const char* expected;
    } cases[] = {
        {{}, ""},
        {{"-o", "C:\\run\\out.txt", "-d", ";", "-q", "true", "-t", "job7.zep", "-b", "Bjob7.bag", "-p", "job7.prd",
          "-a", "-i", "-x", "false"},
         "o=C:\\run\\out.txt d=; q t=job7.zep b=Bjob7.bag p=job7.prd a i x=0"},
        {{"--prdfile", "p", "--delete-original", "TRUE", "--quoted", "2", "--delim", ",;", "--outputdb", "o",
          "--zepfile", "t", "--bagfile", "b", "--die", "--autorun"},
         "o=o d=, q t=t b=b p=p a i x=1"},
        // Boolean texts: "true" in any case, or a number other than 0;
        // "false", 0 and an empty value are false; any other word is refused.
        {{"-q", "FALSE", "-x", "0"}, "x=0"},
        {{"-q", "TrUe", "-x", "-1"}, "q error=UTIL: No value given for option '-x'"},
        {{"-q", "", "-x", "+7"}, "x=1"},
        {{"-q", "maybe", "-x", "perhaps"}, "error=The option -q (--quoted) takes true or false, not 'maybe'"},
        {{"-x", "yes"}, "error=The option -x (--delete-original) takes true or false, not 'yes'"},
        {{"--quoted", "1x"}, "error=The option -q (--quoted) takes true or false, not '1x'"},
        {{"-d", ""}, ""},
        // A switch counts once however often it is given; a value option is
        // taken once, so a second one is left over.
        {{"-a", "-a", "--autorun"}, "a"},
        {{"-o", "a", "-o", "b"}, "o=a error=No option named -o"},
        {{"-z", "-a"}, "a error=No option named -z"},
        {{"-autorun"}, "error=No option named -autorun"},
        {{"stray", "-i", "-x", "true"}, "i x=1 error=Bad command line"},
        {{"-o", "a", "b"}, "o=a error=Bad command line"},
        // A missing value: the switches after it still hold, even the one the
        // option took for its value.
        {{"-d", "-a", "-i"}, "a i error=UTIL: No value given for option '-d'"},
        {{"-t", "z.zep", "-o"}, "t=z.zep error=UTIL: No value given for option '-o'"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"zepsplit"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SplitCommandLine parsed = ParseSplitCommandLine(static_cast<int>(argv.size()), argv.data());
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        EXPECT_EQ(Summary(parsed), c.expected) << line;
    }
}
