// How the programs start the toolkit (StartWindowSystem), seen from a
// program started as they are: a run that ends by itself draws its windows
// in the plain look compiled into the toolkit library, unless the person
// who started it named a theme; an interactive start keeps the toolkit's
// theme; and no start leaves a theme's name in the environment that the
// programs it starts get.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Probed {
    int height = -1;       // a text box's least height as drawn
    std::string theme;     // GTK_THEME after the start
    std::string err;       // the toolkit's complaints, a theme it cannot read among them
};

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The probe started as mode ("unattended" or "interactive"), with GTK_THEME
// set to given when not null.
Probed probe(const char* mode, const char* given)
{
    char folder[] = "/tmp/startlookXXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    std::string out = std::string(folder) + "/out.txt", err = std::string(folder) + "/err.txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (given != nullptr)
            setenv("GTK_THEME", given, 1);
        else
            unsetenv("GTK_THEME");
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(127);
        execl(STARTLOOK_PROBE, STARTLOOK_PROBE, mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Probed p;
    std::string line = contents(out);
    char theme[64] = "";
    if (std::sscanf(line.c_str(), "text box %d, GTK_THEME %63s", &p.height, theme) != 2)
        ADD_FAILURE() << "the probe said: " << line << contents(err);
    p.theme = theme;
    p.err = contents(err);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return p;
}

// The least height unattendedlook.css gives a text box; the toolkit's own
// theme gives it another.
const int kPlainTextBox = 24;

} // namespace

TEST(StartLook, OnlyARunThatEndsByItselfIsDrawnInThePlainLook)
{
    const struct {
        const char* mode;
        const char* given;   // GTK_THEME as the program was started with it
        bool plain;
        const char* after;   // GTK_THEME once the toolkit has started
    } cases[] = {
        {"unattended", nullptr, true, "(none)"},
        {"interactive", nullptr, false, "(none)"},
        {"unattended", "Adwaita", false, "Adwaita"},
        {"interactive", "Adwaita", false, "Adwaita"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.given ? std::string(" GTK_THEME=") + c.given : ""));
        Probed p = probe(c.mode, c.given);
        EXPECT_EQ(p.height == kPlainTextBox, c.plain) << p.height;
        EXPECT_GT(p.height, 0);
        EXPECT_EQ(p.theme, c.after);
        // A rule the toolkit cannot read is told on standard error.
        EXPECT_EQ(p.err.find("WARNING"), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("rror"), std::string::npos) << p.err;
    }
}
