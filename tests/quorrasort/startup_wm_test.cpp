// The program started under a real window manager (openbox on an X server of
// this test's own), where stacking, focus and frames are the manager's: a
// question asked while a setup named on the command line loads stands above
// the main window with the focus, and a click on the main window does not
// bring that window over it; the main window keeps its size from start to
// start, and at its smallest the inside it has on a bare X server.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// GoogleTest first: X11 defines None, a name GoogleTest uses.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/guitest/manageddisplay.h"

namespace {

using Clock = std::chrono::steady_clock;
using guitest::Contents;
using guitest::Copy;
using guitest::Inside;
using guitest::ManagedDisplay;
using guitest::Position;
using guitest::Spawn;
using guitest::Stop;

TEST(StartUpUnderAWindowManager, TheSetupsQuestionIsOnTopWithTheFocus)
{
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";

    // The example setup where its output table already exists: loading it
    // asks whether to overwrite, append or choose another.
    std::string dir = std::string(QUORRA_TEST_DIR);
    std::string clear = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/config'";
    ASSERT_EQ(std::system(clear.c_str()), 0);
    Copy(std::string(QUORRA_EXAMPLES) + "/demo.twk", dir + "/demo.twk");
    Copy(std::string(QUORRA_EXAMPLES) + "/customers.csv", dir + "/customers.csv");
    std::ofstream(dir + "/sorted.csv") << "ID\r\n";
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    pid_t program = Spawn({QUORRASORT, "-f", std::string(QUORRA_EXAMPLES) + "/demo.def", "demo.twk"},
                          dir + "/stderr.txt");
    ASSERT_GT(program, 0);

    // The question: a window of the program transient for the main window.
    Window question = None, main = None;
    for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end && question == None;
         ManagedDisplay::Sleep(20)) {
        for (Window w : wm.Stacking()) {
            Window parent = wm.TransientFor(w);
            if (parent != None && wm.Title(w) == "QuorraSort" &&
                Position(wm.Stacking(), parent) != std::string::npos) {
                question = w;
                main = parent;
            }
        }
    }
    ASSERT_NE(question, None) << "no question above a main window appeared";
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && wm.Active() != question;)
        ManagedDisplay::Sleep(20);
    EXPECT_EQ(wm.Active(), question) << "the question does not have the focus";
    // The question, and the splash screen while it shows, above the window
    // they belong to.
    for (Window w : wm.Stacking()) {
        if (wm.TransientFor(w) == main) {
            EXPECT_GT(Position(wm.Stacking(), w), Position(wm.Stacking(), main))
                << "'" << wm.Title(w) << "' stacked below the main window";
        }
    }

    // A click on the main window beside the question leaves it on top.
    XRectangle inMain = wm.Frame(main), inQuestion = wm.Frame(question);
    int x = inMain.x + 10, y = inMain.y + inMain.height - 10;
    ASSERT_FALSE(Inside(inQuestion, x, y));
    wm.Click(x, y);
    ManagedDisplay::Sleep(500);
    std::vector<Window> after = wm.Stacking();
    EXPECT_GT(Position(after, question), Position(after, main)) << "the click brought the main window over it";

    Stop(program);

    // Nothing on standard error but what a missing session bus makes GLib say.
    std::istringstream err(Contents(dir + "/stderr.txt"));
    std::string line, said;
    while (std::getline(err, line))
        if (!line.empty() && line.find("dbus") == std::string::npos && line.find("D-Bus") == std::string::npos)
            said += line + "\n";
    EXPECT_EQ(said, "");
}

} // namespace

namespace {

// A value of the program's settings file, empty when absent.
std::string Setting(const std::string& file, const std::string& name)
{
    std::istringstream in(Contents(file));
    std::string line, key = "\"" + name + "\" = \"";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) {
            std::string value = line.substr(key.size());
            return value.substr(0, value.find('"'));
        }
    return "";
}

} // namespace

// The main window reopens at the size and place it closed at: started,
// closed with the close box and started again, it has the same outer size
// on the screen and in the settings each time.
TEST(StartUpUnderAWindowManager, TheMainWindowKeepsItsSizeFromStartToStart)
{
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    std::string dir = std::string(QUORRA_TEST_DIR) + "_geometry";
    std::string clear = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/config'";
    ASSERT_EQ(std::system(clear.c_str()), 0);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    const std::string settings = dir + "/config/quorra/registry.txt";
    // The program's own defaults the first time.
    std::pair<int, int> expected{700, 565};
    std::vector<std::string> saved;
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        pid_t program = Spawn({QUORRASORT, "-f", std::string(QUORRA_EXAMPLES) + "/demo.def"}, "");
        ASSERT_GT(program, 0);
        // The main window, framed at the size it should have.
        Window main = None;
        std::pair<int, int> outer{0, 0};
        for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end; ManagedDisplay::Sleep(50)) {
            main = None;
            for (Window w : wm.Stacking())
                if (wm.Title(w) == "QuorraSort" && wm.TransientFor(w) == None && wm.Frame(w).width > 300)
                    main = w;
            if (main == None)
                continue;
            outer = wm.OuterSize(main);
            if (outer == expected)
                break;
        }
        ASSERT_NE(main, None) << "no main window appeared";
        // A window that grows does so once the manager has framed it.
        ManagedDisplay::Sleep(500);
        outer = wm.OuterSize(main);
        EXPECT_EQ(outer, expected);
        wm.Close(main);
        int status = -1;
        for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end; ManagedDisplay::Sleep(50))
            if (::waitpid(program, &status, WNOHANG) == program)
                break;
        if (status == -1)
            Stop(program);
        ASSERT_TRUE(WIFEXITED(status)) << "the program did not end when closed";
        std::string geometry;
        for (const char* v : {"x", "y", "w", "h"})
            geometry += Setting(settings, std::string("QuorraSort ") + v) + " ";
        saved.push_back(geometry);
        EXPECT_EQ(geometry.substr(geometry.find(' ', geometry.find(' ') + 1) + 1),
                  std::to_string(expected.first) + " " + std::to_string(expected.second) + " ");
    }
    EXPECT_EQ(saved[1], saved[0]);
    EXPECT_EQ(saved[2], saved[0]);
}

namespace {

// The program's main window on the display (framed, where a manager runs),
// a second after it appeared, when its start-up has settled; None when none
// appeared.
Window MainWindow(const ManagedDisplay& display, bool framed)
{
    for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end; ManagedDisplay::Sleep(50)) {
        for (Window w : display.Stacking()) {
            std::string title = display.Title(w);
            if (title.size() >= 10 && title.compare(title.size() - 10, 10, "QuorraSort") == 0 &&
                display.TransientFor(w) == None && display.Frame(w).width > 300 &&
                (!framed || display.OuterSize(w).first > 0)) {
                ManagedDisplay::Sleep(1000);
                return w;
            }
        }
    }
    return None;
}

} // namespace

// At its smallest the main window keeps the inside its tools and the first
// rows of a parameter table need under a window manager as on a bare X
// server: the manager's title and borders come out of no part of it.
TEST(StartUpUnderAWindowManager, TheMainWindowAtItsSmallestKeepsItsInside)
{
    std::string dir = std::string(QUORRA_TEST_DIR) + "_smallest";
    std::string clear = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/config'";
    ASSERT_EQ(std::system(clear.c_str()), 0);
    Copy(std::string(QUORRA_EXAMPLES) + "/demo.twk", dir + "/demo.twk");
    Copy(std::string(QUORRA_EXAMPLES) + "/customers.csv", dir + "/customers.csv");
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    const std::vector<std::string> command{QUORRASORT, "-f", std::string(QUORRA_EXAMPLES) + "/demo.def",
                                           "demo.twk"};

    // The least inside the program asks for where nothing frames it.
    std::pair<int, int> least{0, 0};
    {
        ManagedDisplay bare(false);
        ASSERT_NE(bare.X(), nullptr) << "no X server";
        pid_t program = Spawn(command, "");
        ASSERT_GT(program, 0);
        Window main = MainWindow(bare, false);
        XSizeHints hints{};
        long supplied = 0;
        if (main != None && XGetWMNormalHints(bare.X(), main, &hints, &supplied) && (hints.flags & PMinSize))
            least = {hints.min_width, hints.min_height};
        Stop(program);
        ASSERT_NE(main, None) << "no main window appeared";
        ASSERT_GT(least.first, 300) << "the main window sets no least size";
    }

    // Under the manager, shrunk as far as it lets the window go.
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    pid_t program = Spawn(command, "");
    ASSERT_GT(program, 0);
    Window main = MainWindow(wm, true);
    std::pair<int, int> smallest{0, 0};
    if (main != None) {
        XResizeWindow(wm.X(), main, 1, 1);
        XSync(wm.X(), False);
        ManagedDisplay::Sleep(1000);
        XRectangle r = wm.Frame(main);
        smallest = {r.width, r.height};
    }
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    EXPECT_EQ(smallest, least);
}

// The example's setup, loaded and saved unchanged (Ctrl+S), stays byte for
// byte as the project ships it: it holds what the program writes.
TEST(StartUpUnderAWindowManager, TheExampleSetupSavedUnchangedStaysAsItWas)
{
    std::string dir = std::string(QUORRA_TEST_DIR) + "_save";
    std::string clear = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/config'";
    ASSERT_EQ(std::system(clear.c_str()), 0);
    const std::string shipped = Contents(std::string(QUORRA_EXAMPLES) + "/demo.twk");
    Copy(std::string(QUORRA_EXAMPLES) + "/demo.twk", dir + "/demo.twk");
    Copy(std::string(QUORRA_EXAMPLES) + "/customers.csv", dir + "/customers.csv");
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);

    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    struct stat before{};
    ::stat((dir + "/demo.twk").c_str(), &before);
    pid_t program = Spawn({QUORRASORT, "-f", std::string(QUORRA_EXAMPLES) + "/demo.def", "demo.twk"}, "");
    ASSERT_GT(program, 0);
    Window main = MainWindow(wm, true);
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && wm.Active() != main;)
        ManagedDisplay::Sleep(20);
    bool saved = false;
    if (main != None && wm.Active() == main) {
        wm.Key(XK_s, true);
        // A save replaces the file: a new one takes its name.
        for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end && !saved;
             ManagedDisplay::Sleep(50)) {
            struct stat now{};
            saved = ::stat((dir + "/demo.twk").c_str(), &now) == 0 && now.st_ino != before.st_ino;
        }
    }
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    ASSERT_TRUE(saved) << "Ctrl+S did not save the setup";
    EXPECT_EQ(Contents(dir + "/demo.twk"), shipped);
}
