// The three programs driven by keyboard alone under a real window manager
// (openbox on an X server of the test's own), as an operator drives them:
// Alt keys in a full one-character field, the label preview's pages,
// Return after Esc in the database chooser, any text in the database
// viewer's record box, Return and Return in Save Setup As, and where the
// keyboard is after a message. Each test saves pictures of the windows it
// drove into the test's folder for a person to look at.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// GoogleTest first: X11 defines None, a name GoogleTest uses.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

extern "C" {
#include <paradox.h>
}

#include "tests/guitest/manageddisplay.h"

namespace {

using Clock = std::chrono::steady_clock;
using guitest::Contents;
using guitest::Copy;
using guitest::ManagedDisplay;
using guitest::Spawn;
using guitest::Stop;

const std::string kDir = QUORRA_TEST_DIR;
const std::string kExamples = QUORRA_EXAMPLES;

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A folder of its own for a test, holding the example's customers and
// setup, and settings that name the example's sort data.
std::string Folder(const std::string& name)
{
    std::string dir = kDir + "/" + name;
    std::string clear = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/config/quorra' '" + dir + "/tmp'";
    if (std::system(clear.c_str()) != 0)
        return "";
    Copy(kExamples + "/demo.twk", dir + "/demo.twk");
    Copy(kExamples + "/customers.csv", dir + "/customers.csv");
    std::ofstream(dir + "/config/quorra/registry.txt")
        << "[Software\\Tarnwicke\\VizOdaverur]\n\"AppRVDBPath\" = \"" << kExamples << "/db\"\n";
    if (::chdir(dir.c_str()) != 0)
        return "";
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    // A program a test ends with SIGTERM leaves its private folders for the
    // next program of its settings' key to remove; with a key of the test's
    // own, none would, so they stay in the test's folder, not in /tmp.
    ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    return dir;
}

// The example sorted unattended in the current folder: its output
// database, submission, bag and production files.
bool SortTheExample()
{
    pid_t sort = Spawn({QUORRASORT, "--nosplash", "-a", "-d", "-f", kExamples + "/demo.def", "demo.twk"},
                       "sort-stderr.txt");
    int status = -1;
    for (auto end = Clock::now() + std::chrono::seconds(180); Clock::now() < end; ManagedDisplay::Sleep(100))
        if (::waitpid(sort, &status, WNOHANG) == sort)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 && Exists("BDEMO.bag");
    Stop(sort);
    return false;
}

// A window of the program transient for `owner` (any, for None).
Window Transient(const ManagedDisplay& wm, Window owner, const std::string& title, int seconds)
{
    return wm.WaitForWindow(
        [&](Window w, const std::string& t) {
            Window parent = wm.TransientFor(w);
            return parent != None && (owner == None || parent == owner) && t == title;
        },
        seconds);
}

// A top-level window (transient for none) with the title.
Window TopLevel(const ManagedDisplay& wm, const std::string& title, int seconds)
{
    return wm.WaitForWindow(
        [&](Window w, const std::string& t) { return t == title && wm.TransientFor(w) == None; }, seconds);
}

// Every part of the split in the current folder, and no private folder of
// a split still at work.
bool SplitDone()
{
    for (const char* part : {"Direct_DEMO.zep", "DDEMO.bag", "Direct_DEMO.prd", "Direct_sorted.csv"})
        if (!Exists(part))
            return false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(".", ec))
        if (e.path().filename().string().rfind(".quorra-run.", 0) == 0)
            return false;
    return true;
}

bool Gone(const ManagedDisplay& wm, Window w, int seconds)
{
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ManagedDisplay::Sleep(50)) {
        bool listed = false;
        for (Window s : wm.Stacking())
            listed = listed || s == w;
        if (!listed)
            return true;
    }
    return false;
}

} // namespace

// In the split program's window, with the one-character delimiter field
// full and the caret in it, Alt+S still presses Split and the split runs.
TEST(KeyboardUnderAWindowManager, AltKeysWorkFromAFullDelimiterField)
{
    std::string dir = Folder("split");
    ASSERT_FALSE(dir.empty());
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    ASSERT_TRUE(SortTheExample()) << Contents(dir + "/sort-stderr.txt");
    ASSERT_FALSE(Exists("Direct_DEMO.zep"));

    pid_t program = Spawn({ZEPSPLIT, "-o", "sorted.csv", "-d", ",", "-q", "false", "-t", "DEMO.zep", "-b",
                           "BDEMO.bag", "-p", "DEMO.prd", "-x", "false"},
                          dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    Window main = TopLevel(wm, "QuorraSplit", 60);
    bool active = main != None && wm.WaitForActive(main, 10);
    Window question = None;
    if (active) {
        ManagedDisplay::Sleep(500);
        // Alt+D takes the caret to the delimiter field; the comma typed
        // over its text leaves it full with nothing selected.
        wm.Keys({XK_Alt_L}, XK_d);
        ManagedDisplay::Sleep(300);
        wm.Key(XK_comma, false);
        ManagedDisplay::Sleep(300);
        wm.Picture(main, dir + "/split-window.png");
        wm.Keys({XK_Alt_L}, XK_s);
        // The split asks before it runs; Return answers Yes.
        question = Transient(wm, main, "QuorraSplit", 10);
        if (question != None) {
            wm.Picture(question, dir + "/split-question.png");
            wm.WaitForActive(question, 10);
            wm.Key(XK_Return, false);
            // The parts take their names together; the program is ended
            // only once the split is over, not while it commits.
            for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end && !SplitDone();)
                ManagedDisplay::Sleep(100);
            ManagedDisplay::Sleep(1000);
        }
    }
    Stop(program);
    ASSERT_NE(main, None) << "no split window appeared";
    ASSERT_TRUE(active) << "the split window did not get the focus";
    EXPECT_NE(question, None) << "Alt+S did not press Split";
    EXPECT_TRUE(Exists("Direct_DEMO.zep")) << "the split did not run";
}

// The bottom rows of a window's picture: where a window's status bar shows.
std::vector<unsigned char> Bottom(const std::vector<unsigned char>& picture, const XRectangle& frame, int rows)
{
    size_t row = static_cast<size_t>(frame.width) * 3;
    if (picture.size() < row * static_cast<size_t>(rows))
        return picture;
    return std::vector<unsigned char>(picture.end() - static_cast<long>(row) * rows, picture.end());
}

// The bottom rows of the window's picture (written to `png`) once `wanted`
// accepts them, looked at again for up to `seconds`: what a key did shows
// once the program has handled it, however busy the machine is.
std::vector<unsigned char> BottomOnce(const ManagedDisplay& wm, Window w, const std::string& png, int seconds,
                                      const std::function<bool(const std::vector<unsigned char>&)>& wanted)
{
    std::vector<unsigned char> bottom;
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ManagedDisplay::Sleep(100))
        if (wanted(bottom = Bottom(wm.Picture(w, png), wm.Frame(w), 20)))
            break;
    return bottom;
}

// The label preview pages by keyboard: Page Down shows the next page, End
// the last, Home the first again. The status bar says which ("Page 2 of
// 78"); the page itself also moves when the keys only scroll it.
TEST(KeyboardUnderAWindowManager, TheLabelPreviewPagesByKeyboard)
{
    std::string dir = Folder("preview");
    ASSERT_FALSE(dir.empty());
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    ASSERT_TRUE(SortTheExample()) << Contents(dir + "/sort-stderr.txt");

    pid_t program = Spawn({QUORRABAGLABEL, dir + "/BDEMO.bag"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    std::vector<std::vector<unsigned char>> pages;
    Window preview = None;
    bool closed = false;
    // The greeting asks for the label stock; Return is its OK.
    Window greeting = wm.WaitForWindow(
        [&](Window w, const std::string&) { return wm.TransientFor(w) != None; }, 60);
    if (greeting != None && wm.WaitForActive(greeting, 10)) {
        wm.Key(XK_Return, false);
        Window main = None;
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && main == None;
             ManagedDisplay::Sleep(50))
            if (wm.Active() != greeting && wm.Active() != None && wm.TransientFor(wm.Active()) == None)
                main = wm.Active();
        if (main != None) {
            wm.Keys({XK_Alt_L}, XK_f);
            ManagedDisplay::Sleep(500);
            wm.Key(XK_g, false);
            preview = Transient(wm, main, "Print Preview", 20);
        }
    }
    if (preview != None && wm.WaitForActive(preview, 10)) {
        // The first page once its status bar shows text and holds still;
        // each key's page once the status bar changed, Home's once it is
        // the first's again.
        std::vector<unsigned char> last;
        pages.push_back(BottomOnce(wm, preview, dir + "/preview-first.png", 20, [&](const auto& b) {
            bool text = false;
            for (size_t i = 3; i + 3 <= b.size() && !text; i += 3)
                text = !std::equal(b.begin() + i, b.begin() + i + 3, b.begin());
            bool still = text && b == last;
            last = b;
            return still;
        }));
        const struct {
            KeySym key;
            const char* picture;
        } steps[] = {{XK_Next, "page-down"}, {XK_End, "end"}, {XK_Home, "home"}};
        for (const auto& step : steps) {
            wm.Key(step.key, false);
            pages.push_back(BottomOnce(wm, preview, dir + "/preview-" + step.picture + ".png", 20,
                                       [&](const auto& b) {
                                           return step.key == XK_Home ? b == pages[0] : b != pages.back();
                                       }));
        }
        wm.Key(XK_Escape, false);
        closed = Gone(wm, preview, 10);
    }
    Stop(program);
    ASSERT_NE(greeting, None) << "no greeting appeared";
    ASSERT_NE(preview, None) << "Alt+F, G did not open the preview";
    ASSERT_EQ(pages.size(), 4u);
    ASSERT_FALSE(pages[0].empty());
    EXPECT_TRUE(pages[1] != pages[0]) << "Page Down did not leave the first page";
    EXPECT_TRUE(pages[2] != pages[1] && pages[2] != pages[0]) << "End did not go on to the last page";
    EXPECT_TRUE(pages[3] == pages[0]) << "Home did not come back to the first page";
    EXPECT_TRUE(closed) << "Esc did not close the preview";
}

// The chooser opened from its button (Shift+Tab from OK, Return), Esc in
// it, then Return: the keyboard is on the window's OK, which takes the
// database as shown and closes the window; the chooser does not open again.
TEST(KeyboardUnderAWindowManager, ReturnAfterEscInTheChooserPressesOk)
{
    std::string dir = Folder("chooser");
    ASSERT_FALSE(dir.empty());
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    const std::string chooserTitle = "Select Output Database (or setup '.twk' to import from)";
    Window main = wm.WaitForWindow(
        [&](Window w, const std::string& t) {
            return t.size() >= 10 && t.compare(t.size() - 10, 10, "QuorraSort") == 0 && wm.TransientFor(w) == None &&
                   wm.Frame(w).width > 300;
        },
        60);
    Window frame = None, chooser = None, again = None;
    bool closed = false;
    if (main != None && wm.WaitForActive(main, 10)) {
        ManagedDisplay::Sleep(1000);
        // File > Select Output Database...
        wm.Keys({XK_Alt_L}, XK_f);
        ManagedDisplay::Sleep(500);
        wm.Key(XK_u, false);
        frame = wm.WaitForWindow(
            [&](Window w, const std::string& t) { return t == "Configure Output Database" && w != main; }, 20);
    }
    if (frame != None && wm.WaitForActive(frame, 10)) {
        ManagedDisplay::Sleep(1000);
        wm.Keys({XK_Shift_L}, XK_Tab);
        ManagedDisplay::Sleep(300);
        wm.Key(XK_Return, false);
        chooser = Transient(wm, None, chooserTitle, 20);
        if (chooser != None && wm.WaitForActive(chooser, 10)) {
            ManagedDisplay::Sleep(500);
            wm.Key(XK_Escape, false);
            if (Gone(wm, chooser, 10) && wm.WaitForActive(frame, 10)) {
                ManagedDisplay::Sleep(1000);
                wm.Picture(frame, dir + "/after-esc.png");
                wm.Key(XK_Return, false);
                again = Transient(wm, None, chooserTitle, 3);
                closed = Gone(wm, frame, 10);
            }
        }
    }
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    ASSERT_NE(frame, None) << "Alt+F, U did not open the database window";
    ASSERT_NE(chooser, None) << "Shift+Tab, Return from OK did not open the chooser";
    EXPECT_EQ(again, None) << "Return opened the chooser again";
    EXPECT_TRUE(closed) << "Return did not press OK";
}

namespace {

// The sorting program's main window (titled "... - QuorraSort"), once it
// has the focus.
Window SortingWindow(const ManagedDisplay& wm, int seconds)
{
    Window main = wm.WaitForWindow(
        [&](Window w, const std::string& t) {
            return t.size() >= 10 && t.compare(t.size() - 10, 10, "QuorraSort") == 0 && wm.TransientFor(w) == None &&
                   wm.Frame(w).width > 300;
        },
        seconds);
    return main != None && wm.WaitForActive(main, 10) ? main : None;
}

// Chooses the item of the sorting program's File menu (Alt+F, then its
// letter) and waits for the window it opens. A menu opened while the
// program still settles may miss its item: Esc closes it and the keys go
// again.
Window FromFileMenu(const ManagedDisplay& wm, KeySym item, const std::function<Window()>& opened)
{
    Window w = None;
    for (int attempt = 0; attempt < 3 && w == None; ++attempt) {
        ManagedDisplay::Sleep(1000);
        wm.Keys({XK_Alt_L}, XK_f);
        ManagedDisplay::Sleep(500);
        wm.Key(item, false);
        w = opened();
        if (w == None)
            wm.Key(XK_Escape, false);
    }
    return w;
}

bool Alive(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Keys for the characters of a text of letters, digits, '.', '-' and
// blanks, typed one by one.
void Type(const ManagedDisplay& wm, const std::string& text)
{
    for (char c : text) {
        KeySym k = c == '.' ? XK_period : c == '-' ? XK_minus : c == ' ' ? XK_space : static_cast<KeySym>(c);
        wm.Key(k, false);
        ManagedDisplay::Sleep(50);
    }
}

// What the focused field holds: all of it selected (Ctrl+A) and read from
// the display's selection.
std::string FieldText(const ManagedDisplay& wm)
{
    wm.ClearSelection();
    wm.Key(XK_a, true);
    return wm.Selection(5);
}

} // namespace

// The database viewer, opened from both database windows, takes whatever
// is typed into its record box followed by Return: an empty box, letters,
// a sign alone, blanks, a number too long for a record, a fraction, an
// exponent, a negative number. Each is refused in a message that Return
// closes; the program lives and the box shows the record it stands on
// again, never a record made of the digits alone.
TEST(KeyboardUnderAWindowManager, TheViewersRecordBoxTakesAnyText)
{
    std::string dir = Folder("viewer");
    ASSERT_FALSE(dir.empty());
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    const struct {
        KeySym item;  // of the File menu
        const char* window;
        const char* name;
    } sides[] = {{XK_i, "Configure Input Database", "input"}, {XK_u, "Configure Output Database", "output"}};
    // Typed as keys, each whole into the box.
    const char* const typed[] = {"", "abc", "-", "   ", "123456789012345678901234567890", "2.5", "1e3", "-5"};
    Window main = SortingWindow(wm, 60);
    // An output with records to view, put there once the setup is loaded
    // (one there before would be asked about at the load).
    Copy(dir + "/customers.csv", dir + "/sorted.csv");
    std::vector<std::string> seen;
    int viewers = 0;
    std::string stage;  // where a side stopped
    for (const auto& side : sides) {
        stage = std::string(side.name) + ": main window";
        if (main == None || !wm.WaitForActive(main, 10))
            break;
        Window frame = FromFileMenu(wm, side.item, [&] {
            return wm.WaitForWindow([&](Window w, const std::string& t) { return t == side.window && w != main; },
                                    10);
        });
        stage = std::string(side.name) + ": database window";
        if (frame == None || !wm.WaitForActive(frame, 10)) {
            wm.Picture(main, dir + "/main-" + side.name + ".png");
            break;
        }
        ManagedDisplay::Sleep(1000);
        wm.Keys({XK_Alt_L}, XK_v);
        Window viewer = wm.WaitForTitle("View Database", 20);
        stage = std::string(side.name) + ": viewer";
        if (viewer == None || !wm.WaitForActive(viewer, 10)) {
            wm.Picture(frame, dir + "/database-" + side.name + ".png");
            break;
        }
        stage.clear();
        ++viewers;
        ManagedDisplay::Sleep(1000);
        // Alt+L is "Lock Cell Sizes"; four Tabs on (the first, back twenty
        // and previous buttons) is the record box. Record 2 first, so that
        // the box is seen to show the record the viewer stands on.
        wm.Keys({XK_Alt_L}, XK_l);
        for (int i = 0; i < 4; ++i) {
            ManagedDisplay::Sleep(200);
            wm.Key(XK_Tab, false);
        }
        ManagedDisplay::Sleep(300);
        wm.Key(XK_a, true);
        Type(wm, "2");
        wm.Key(XK_Return, false);
        ManagedDisplay::Sleep(500);
        seen.push_back(std::string(side.name) + " 2: " + FieldText(wm));
        for (const char* text : typed) {
            wm.Key(XK_a, true);
            wm.Key(XK_BackSpace, false);
            Type(wm, text);
            std::string typedText = FieldText(wm);
            wm.Key(XK_Return, false);
            Window refusal = Transient(wm, None, "QuorraSort", 10);
            if (refusal != None && wm.WaitForActive(refusal, 10)) {
                if (std::string(text) == "2.5")
                    wm.Picture(refusal, dir + "/refusal-" + side.name + ".png");
                wm.Key(XK_Return, false);
                Gone(wm, refusal, 10);
            }
            ManagedDisplay::Sleep(500);
            bool alive = Alive(program);
            seen.push_back(std::string(side.name) + " '" + text + "': " + (refusal != None ? "refused, " : "") +
                           typedText + " -> " + (alive ? FieldText(wm) : "ended"));
            if (!alive)
                break;
        }
        wm.Picture(viewer, dir + "/viewer-" + side.name + ".png");
        if (!Alive(program))
            break;
        wm.Close(viewer);
        Gone(wm, viewer, 10);
        if (wm.WaitForActive(frame, 10))
            wm.Key(XK_Escape, false);
        Gone(wm, frame, 10);
    }
    bool alive = Alive(program);
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    EXPECT_TRUE(alive) << "the program ended";
    EXPECT_EQ(viewers, 2) << "stopped at " << stage;
    std::vector<std::string> expected;
    for (const auto& side : sides) {
        expected.push_back(std::string(side.name) + " 2: 2");
        for (const char* text : typed)
            expected.push_back(std::string(side.name) + " '" + text + "': refused, " + text + " -> 2");
    }
    EXPECT_EQ(seen, expected);
}

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// A newcomer's file, semicolon-separated, in a setup that reads it with
// "|": the load says which links found no field; in the input window the
// Other box shows "|", and ";" typed into it takes its place, so that View
// shows the file's five fields.
TEST(KeyboardUnderAWindowManager, TheOtherDelimiterBoxTakesTheCharacterTyped)
{
    std::string dir = Folder("otherdelimiter");
    ASSERT_FALSE(dir.empty());
    std::ofstream("members.csv", std::ios::binary) << "M0101;Ann Lowe;12 Canal Street;MANCHESTER;M1 3HU\r\n"
                                                      "M0102;Ravi Shah;40 Oxford Road;MANCHESTER;M1 7ED\r\n"
                                                      "M0103;Joan Price;5 Hope Street;GLASGOW;G2 3PQ\r\n";
    std::string setup = Contents(dir + "/demo.twk");
    ReplaceAll(setup, "customers", "members");
    setup.replace(setup.find("Delimiter=44"), 12, "Delimiter=124");
    setup.replace(setup.find("HasNameHeader=1"), 15, "HasNameHeader=0");
    const char* const fields[][2] = {{"Name", "Field2"}, {"Address 1", "Field3"}, {"Town", "Field4"},
                                     {"Postcode", "Field5"}};
    for (const auto& f : fields)
        ReplaceAll(setup, std::string("=2,") + f[0] + "\r", std::string("=2,") + f[1] + "\r");
    std::ofstream("members.twk", std::ios::binary) << setup;
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    pid_t program =
        Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "members.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    // The links the setup makes find no field in a file read with "|":
    // the plug-in's and the output's, a box each.
    int told = 0;
    for (Window box = Transient(wm, None, "QuorraSort", 60); box != None && wm.WaitForActive(box, 10);
         box = Transient(wm, None, "QuorraSort", 5)) {
        ManagedDisplay::Sleep(500);
        wm.Picture(box, dir + "/links-told-" + std::to_string(++told) + ".png");
        wm.Key(XK_Return, false);
        Gone(wm, box, 10);
    }
    Window main = SortingWindow(wm, 60);
    Window frame = None, viewer = None;
    std::string before, after;
    if (main != None)
        frame = FromFileMenu(wm, XK_i, [&] {
            return wm.WaitForWindow(
                [&](Window w, const std::string& t) { return t == "Configure Input Database" && w != main; }, 10);
        });
    if (frame != None && wm.WaitForActive(frame, 10)) {
        ManagedDisplay::Sleep(1000);
        // Alt+E is Other; the box is next.
        wm.Keys({XK_Alt_L}, XK_e);
        ManagedDisplay::Sleep(300);
        wm.Key(XK_Tab, false);
        ManagedDisplay::Sleep(300);
        before = FieldText(wm);
        wm.Key(XK_End, false);
        ManagedDisplay::Sleep(300);
        wm.Key(XK_semicolon, false);
        ManagedDisplay::Sleep(500);
        wm.Picture(frame, dir + "/input-window.png");
        after = FieldText(wm);
        wm.Keys({XK_Alt_L}, XK_v);
        viewer = wm.WaitForTitle("View Database", 20);
        if (viewer != None && wm.WaitForActive(viewer, 10)) {
            ManagedDisplay::Sleep(1000);
            wm.Picture(viewer, dir + "/viewer.png");
        }
    }
    bool alive = Alive(program);
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    EXPECT_EQ(told, 2) << "the links that found no field were not told";
    ASSERT_NE(frame, None) << "Alt+F, I did not open the input window";
    EXPECT_EQ(before, "|");
    EXPECT_EQ(after, ";");
    EXPECT_NE(viewer, None) << "Alt+V did not open the viewer";
    EXPECT_TRUE(alive);
}

// Save Setup As proposes the setup loaded, in its own folder: Return and
// Return (the chooser's Save, then Replace) save it there and leave alone a
// setup of the same name in the default setup folder.
TEST(KeyboardUnderAWindowManager, SaveSetupAsProposesTheLoadedSetup)
{
    std::string dir = Folder("saveas");
    ASSERT_FALSE(dir.empty());
    std::string other = dir + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    const std::string otherJob = "[TWKGeneral]\r\nProduct=another job's setup\r\n";
    std::ofstream(other + "/demo.twk", std::ios::binary) << otherJob;
    std::ofstream(dir + "/config/quorra/registry.txt", std::ios::app)
        << "[Software\\Tarnwicke]\n\"Default Setup Path\" = \"" << other << "\"\n";
    struct stat before {};
    ASSERT_EQ(::stat((dir + "/demo.twk").c_str(), &before), 0);
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    // Loaded by a name relative to the current folder, as from a terminal.
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    Window main = SortingWindow(wm, 60);
    Window chooser = None, replace = None;
    bool saved = false;
    if (main != None)
        chooser = FromFileMenu(wm, XK_a, [&] { return Transient(wm, None, "Save Setup", 10); });
    if (chooser != None && wm.WaitForActive(chooser, 10)) {
        ManagedDisplay::Sleep(1500);
        wm.Picture(chooser, dir + "/save-as.png");
        wm.Key(XK_Return, false);
        replace = wm.WaitForWindow([&](Window w, const std::string&) { return wm.TransientFor(w) == chooser; }, 10);
        if (replace != None && wm.WaitForActive(replace, 10)) {
            ManagedDisplay::Sleep(500);
            wm.Picture(replace, dir + "/save-as-replace.png");
            wm.Key(XK_Return, false);
        }
        struct stat now {};
        for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end && !saved;
             ManagedDisplay::Sleep(100))
            saved = ::stat((dir + "/demo.twk").c_str(), &now) == 0 && now.st_ino != before.st_ino;
        ManagedDisplay::Sleep(500);
    }
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    ASSERT_NE(chooser, None) << "Alt+F, A did not open Save Setup As";
    EXPECT_NE(replace, None) << "the chooser did not ask before replacing the loaded setup";
    EXPECT_EQ(Contents(other + "/demo.twk"), otherJob) << "the other folder's setup was overwritten";
    EXPECT_TRUE(saved) << "the loaded setup was not saved in its own folder";
}

// After a message about a field, the keyboard is in that field: in the
// split program, "Please complete 'Output Database Name'." and then the
// name typed and Split pressed run the split.
TEST(KeyboardUnderAWindowManager, AfterTheSplitsMessageTheKeyboardIsInTheFieldItNames)
{
    std::string dir = Folder("split-focus");
    ASSERT_FALSE(dir.empty());
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    ASSERT_TRUE(SortTheExample()) << Contents(dir + "/sort-stderr.txt");
    pid_t program = Spawn({ZEPSPLIT, "-d", ",", "-q", "false", "-t", "DEMO.zep", "-b", "BDEMO.bag", "-p", "DEMO.prd",
                           "-x", "false"},
                          dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    Window main = TopLevel(wm, "QuorraSplit", 60);
    Window message = None, question = None;
    if (main != None && wm.WaitForActive(main, 10)) {
        ManagedDisplay::Sleep(500);
        wm.Keys({XK_Alt_L}, XK_s);
        message = Transient(wm, main, "QuorraSplit", 10);
    }
    if (message != None && wm.WaitForActive(message, 10)) {
        ManagedDisplay::Sleep(500);
        wm.Picture(message, dir + "/please-complete.png");
        wm.Key(XK_Return, false);
        if (Gone(wm, message, 10) && wm.WaitForActive(main, 10)) {
            ManagedDisplay::Sleep(500);
            Type(wm, "sorted.csv");
            ManagedDisplay::Sleep(300);
            wm.Picture(main, dir + "/after-message.png");
            wm.Keys({XK_Alt_L}, XK_s);
            question = Transient(wm, main, "QuorraSplit", 10);
            if (question != None && wm.WaitForActive(question, 10)) {
                ManagedDisplay::Sleep(500);
                wm.Picture(question, dir + "/second-box.png");
                wm.Key(XK_Return, false);
                for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end && !SplitDone();)
                    ManagedDisplay::Sleep(100);
                ManagedDisplay::Sleep(1000);
            }
        }
    }
    Stop(program);
    ASSERT_NE(main, None) << "no split window appeared";
    ASSERT_NE(message, None) << "Split with no output database name gave no message";
    EXPECT_TRUE(Exists("Direct_sorted.csv")) << "the name typed after the message did not reach its field";
}

// After a message box, the keyboard is back in the bag-label program's box
// that had it, its caret where it was (its text not selected, for the next
// key to replace): a digit typed goes on the end of its value.
TEST(KeyboardUnderAWindowManager, AfterTheLabelsMessageTheKeyboardIsBackWhereItWas)
{
    std::string dir = Folder("label-focus");
    ASSERT_FALSE(dir.empty());
    // No label across the page: the preview refuses with a message.
    std::ofstream(dir + "/config/quorra/registry.txt", std::ios::app) << "\"numLabelsAcross\" = \"0\"\n";
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    ASSERT_TRUE(SortTheExample()) << Contents(dir + "/sort-stderr.txt");
    pid_t program = Spawn({QUORRABAGLABEL, dir + "/BDEMO.bag"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    std::string before, after;
    Window main = None, message = None;
    Window greeting = wm.WaitForWindow(
        [&](Window w, const std::string&) { return wm.TransientFor(w) != None; }, 60);
    if (greeting != None && wm.WaitForActive(greeting, 10)) {
        wm.Key(XK_Return, false);
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && main == None;
             ManagedDisplay::Sleep(50))
            if (wm.Active() != greeting && wm.Active() != None && wm.TransientFor(wm.Active()) == None)
                main = wm.Active();
    }
    if (main != None) {
        ManagedDisplay::Sleep(1000);
        // Into a box of the page layout, its caret at the end of its text.
        wm.Key(XK_Tab, false);
        ManagedDisplay::Sleep(300);
        before = FieldText(wm);
        wm.Key(XK_End, false);
        ManagedDisplay::Sleep(300);
        wm.Keys({XK_Alt_L}, XK_f);
        ManagedDisplay::Sleep(500);
        wm.Key(XK_g, false);
        message = Transient(wm, main, "QuorraVizOdaverur", 20);
    }
    if (message != None && wm.WaitForActive(message, 10)) {
        ManagedDisplay::Sleep(500);
        wm.Picture(message, dir + "/message.png");
        wm.Key(XK_Return, false);
        if (Gone(wm, message, 10) && wm.WaitForActive(main, 10)) {
            ManagedDisplay::Sleep(500);
            wm.Key(XK_7, false);
            ManagedDisplay::Sleep(300);
            wm.Picture(main, dir + "/after-message.png");
            after = FieldText(wm);
        }
    }
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    ASSERT_FALSE(before.empty()) << "Tab put the keyboard in no box with a value";
    ASSERT_NE(message, None) << "the preview gave no message";
    EXPECT_EQ(after, before + "7");
}

namespace {

// The lines of a text file, without their line ends.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string text = Contents(path), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Waits up to `seconds` for the file to hold `count` lines (a run's output
// takes the file's place whole, when the run commits).
bool WaitForLines(const std::string& path, size_t count, int seconds)
{
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ManagedDisplay::Sleep(200))
        if (Lines(path).size() == count)
            return true;
    return false;
}

// The records of a header-less output file that hold no value: delimiters
// alone.
size_t EmptyRecords(const std::vector<std::string>& lines)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find_first_not_of(",") == std::string::npos;
    }));
}

// The first four values (the customer's name and address) of each line
// from `from` on, sorted: the same customers, whatever each run's codes.
std::vector<std::string> Customers(const std::vector<std::string>& lines, size_t from, size_t to)
{
    std::vector<std::string> out;
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        size_t cut = 0;
        for (int k = 0; k < 4 && cut != std::string::npos; ++k)
            cut = lines[i].find(',', cut == 0 && k == 0 ? 0 : cut + 1);
        out.push_back(lines[i].substr(0, cut));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A question or message box pictured into `png` (in `dir`), then answered:
// Tab `tabs` times and Return. Whether it went.
bool Answer(const ManagedDisplay& wm, Window box, int tabs, const std::string& dir, const std::string& png)
{
    ManagedDisplay::Sleep(700);
    wm.Picture(box, dir + "/" + png);
    for (int i = 0; i < tabs; ++i) {
        wm.Key(XK_Tab, false);
        ManagedDisplay::Sleep(200);
    }
    wm.Key(XK_Return, false);
    return Gone(wm, box, 10);
}

// The sorting program's output database window, from its File menu.
Window OutputWindow(const ManagedDisplay& wm, Window main)
{
    return FromFileMenu(wm, XK_u, [&] {
        return wm.WaitForWindow(
            [&](Window w, const std::string& t) { return t == "Configure Output Database" && w != main; }, 10);
    });
}

// The run's window, once its run has finished, pictured as run-<n>.png and
// closed as the operator closes it; the keyboard back in the main window.
bool CloseRunWindow(const ManagedDisplay& wm, Window main, const std::string& dir, int& runs)
{
    Window run = wm.WaitForTitle("Run Information", 30);
    if (run == None || !wm.WaitForActive(run, 10))
        return false;
    ManagedDisplay::Sleep(1000);
    wm.Picture(run, dir + "/run-" + std::to_string(++runs) + ".png");
    wm.Key(XK_Return, false);
    return Gone(wm, run, 10) && wm.WaitForActive(main, 10);
}

// Save Setup As by keyboard over the setup loaded (the chooser's Save, then
// Replace); what the file holds once `saved` accepts it (at most 20
// seconds later), or "" when the chooser did not come.
std::string SaveSetupOver(const ManagedDisplay& wm, const std::string& path,
                          const std::function<bool(const std::string&)>& saved)
{
    Window chooser = FromFileMenu(wm, XK_a, [&] { return Transient(wm, None, "Save Setup", 10); });
    if (chooser == None || !wm.WaitForActive(chooser, 10))
        return std::string();
    ManagedDisplay::Sleep(1500);
    wm.Key(XK_Return, false);
    Window replace = wm.WaitForWindow([&](Window w, const std::string&) { return wm.TransientFor(w) == chooser; }, 10);
    if (replace != None && wm.WaitForActive(replace, 10)) {
        ManagedDisplay::Sleep(500);
        wm.Key(XK_Return, false);
    }
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end && !saved(Contents(path));
         ManagedDisplay::Sleep(100)) {
    }
    ManagedDisplay::Sleep(500);
    return Contents(path);
}

} // namespace

// Appending to a delimited output without a header record, by keyboard as
// an operator does it: the output database window chooses out.csv (Header
// Record unticked with Alt+H), F5 writes the 3,000 sorted records; the window again,
// OK, Append, F5 adds 3,000 more, each with its values. Saved and loaded
// again, the setup's output keeps its fields and links: the load's question
// answered Append, F5 adds 3,000 more. A table whose columns are not the
// output's is refused with the reason, the file as it was.
TEST(KeyboardUnderAWindowManager, AppendingToAFileWithoutHeaderWritesEveryRecordsValues)
{
    std::string dir = Folder("append");
    ASSERT_FALSE(dir.empty());
    const std::string out = dir + "/out.csv";
    const std::string chooserTitle = "Select Output Database (or setup '.twk' to import from)";
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    std::string stage = "main window";
    auto outputWindow = [&](Window main) { return OutputWindow(wm, main); };
    // Esc ends the question, or anything else left open, so that the test
    // ends with the program.
    auto answer = [&](Window question, int tabs, const std::string& png) {
        return Answer(wm, question, tabs, dir, png);
    };
    std::vector<std::string> first, second, third;
    std::string savedSetup;
    Window main = SortingWindow(wm, 60);
    Window frame = main != None ? outputWindow(main) : None;
    if (frame != None && wm.WaitForActive(frame, 10)) {
        stage = "chooser";
        ManagedDisplay::Sleep(1000);
        wm.Keys({XK_Alt_L}, XK_s);
        Window chooser = Transient(wm, None, chooserTitle, 20);
        if (chooser != None && wm.WaitForActive(chooser, 10)) {
            ManagedDisplay::Sleep(1000);
            wm.Key(XK_a, true);
            Type(wm, "out.csv");
            wm.Key(XK_Return, false);
            if (Gone(wm, chooser, 10) && wm.WaitForActive(frame, 10)) {
                stage = "first run";
                ManagedDisplay::Sleep(1000);
                // A new file starts with Header Record ticked: the operator
                // unticks it.
                wm.Keys({XK_Alt_L}, XK_h);
                ManagedDisplay::Sleep(500);
                wm.Picture(frame, dir + "/output-window.png");
                wm.Keys({XK_Alt_L}, XK_o);
                if (Gone(wm, frame, 10) && wm.WaitForActive(main, 10)) {
                    wm.Key(XK_F5, false);
                    if (WaitForLines(out, 3000, 120))
                        first = Lines(out);
                }
            }
        }
    }
    // The run's window, once its run has finished, closed as the operator
    // closes it.
    int runs = 0;
    auto closeRunWindow = [&] { return CloseRunWindow(wm, main, dir, runs); };
    auto windows = [&] {
        std::string all;
        for (Window w : wm.Stacking())
            all += " '" + wm.Title(w) + "'" + (w == wm.Active() ? "*" : "");
        return all;
    };
    if (first.size() == 3000 && !closeRunWindow())
        stage += ", windows:" + windows();
    if (first.size() == 3000 && wm.WaitForActive(main, 1)) {
        stage = "append question";
        ManagedDisplay::Sleep(1500);
        frame = outputWindow(main);
        if (frame != None && wm.WaitForActive(frame, 10)) {
            ManagedDisplay::Sleep(1000);
            wm.Key(XK_Return, false);
            Window question = Transient(wm, None, "Table exists", 10);
            if (question != None && wm.WaitForActive(question, 10) && answer(question, 1, "append-question.png") &&
                Gone(wm, frame, 10) && wm.WaitForActive(main, 10)) {
                stage = "second run";
                wm.Key(XK_F5, false);
                if (WaitForLines(out, 6000, 120))
                    second = Lines(out);
            }
        }
    }
    if (second.size() == 6000 && !closeRunWindow())
        stage += ", windows:" + windows();
    if (second.size() == 6000 && wm.WaitForActive(main, 1)) {
        stage = "save";
        savedSetup = SaveSetupOver(wm, dir + "/demo.twk",
                                   [](const std::string& text) { return text.find("out.csv") != std::string::npos; });
    }
    Stop(program);
    if (savedSetup.find("out.csv") != std::string::npos) {
        // Loaded again: the load asks about the existing output.
        stage = "load question";
        program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr2.txt");
        Window question = Transient(wm, None, "QuorraSort", 60);
        if (question != None && wm.WaitForActive(question, 10) && answer(question, 1, "load-question.png")) {
            main = SortingWindow(wm, 30);
            if (main != None) {
                stage = "third run";
                ManagedDisplay::Sleep(1500);
                wm.Key(XK_F5, false);
                if (WaitForLines(out, 9000, 120))
                    third = Lines(out);
            }
        }
    }
    // A table of other columns is refused at the Append, and nothing is
    // written to it.
    const std::string otherColumns = "a,b,c\r\n";
    std::string refusalTitle;
    if (third.size() == 9000 && !closeRunWindow())
        stage += ", windows:" + windows();
    if (third.size() == 9000 && wm.WaitForActive(main, 1)) {
        stage = "refusal";
        ManagedDisplay::Sleep(1500);
        std::ofstream(out, std::ios::binary | std::ios::trunc) << otherColumns;
        frame = outputWindow(main);
        if (frame != None && wm.WaitForActive(frame, 10)) {
            ManagedDisplay::Sleep(1000);
            wm.Key(XK_Return, false);
            Window question = Transient(wm, None, "Table exists", 10);
            if (question != None && wm.WaitForActive(question, 10) && answer(question, 1, "append-other.png")) {
                Window refusal = Transient(wm, None, "QuorraSort", 10);
                if (refusal != None && wm.WaitForActive(refusal, 10)) {
                    refusalTitle = wm.Title(refusal);
                    answer(refusal, 0, "append-refused.png");
                }
            }
        }
    }
    Stop(program);
    ASSERT_EQ(first.size(), 3000u) << "stopped at " << stage;
    EXPECT_EQ(EmptyRecords(first), 0u);
    ASSERT_EQ(second.size(), 6000u) << "stopped at " << stage;
    EXPECT_EQ(EmptyRecords(second), 0u);
    EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 3000), first) << "the first run's records";
    EXPECT_EQ(Customers(second, 3000, 6000), Customers(first, 0, 3000));
    // The saved output section: appended to, its fields linked.
    size_t at = savedSetup.find("/out.csv\r\n");
    size_t from = savedSetup.rfind("\n[", at);
    std::string output = at == std::string::npos || from == std::string::npos
                             ? std::string()
                             : savedSetup.substr(from, savedSetup.find("\n[", at) - from);
    EXPECT_NE(output.find("Mode=6"), std::string::npos) << savedSetup;
    auto value = [&](const std::string& key) {
        size_t k = output.find("\n" + key + "=");
        return k == std::string::npos ? std::string()
                                      : output.substr(k + key.size() + 2, output.find('\r', k) - k - key.size() - 2);
    };
    EXPECT_EQ(value("Field_1").substr(value("Field_1").rfind(',') + 1), "Name") << output;
    EXPECT_EQ(value("Map_1"), "2,Name") << output;
    EXPECT_EQ(value("Map_9"), "3,Sortation") << output;
    ASSERT_EQ(third.size(), 9000u) << "stopped at " << stage;
    EXPECT_EQ(EmptyRecords(third), 0u);
    EXPECT_EQ(Customers(third, 6000, 9000), Customers(first, 0, 3000));
    EXPECT_EQ(refusalTitle, "QuorraSort") << "stopped at " << stage;
    EXPECT_EQ(Contents(out), otherColumns);
}

// A file name of other letters, as the operator meets it: the load's
// question about the existing output, the main window's output line, the
// output window's table list and its question. Each is saved as a picture
// for a person to look at (the texts are the window's own, not readable
// from outside); the windows must come, each in its turn.
TEST(KeyboardUnderAWindowManager, ANameOfOtherLettersIsShownInEveryPlace)
{
    std::string dir = Folder("names");
    ASSERT_FALSE(dir.empty());
    const std::string name = "out \"q\" \xC3\xA9";
    std::string setup = Contents(dir + "/demo.twk");
    for (const std::string from : {"Path=sorted.csv", "Table=sorted"}) {
        size_t at = setup.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        setup.replace(at, from.size(), from.substr(0, from.find('=') + 1) + name + (from[0] == 'P' ? ".csv" : ""));
    }
    std::ofstream(dir + "/demo.twk", std::ios::binary | std::ios::trunc) << setup;
    std::ofstream(dir + "/" + name + ".csv", std::ios::binary) << "ID,Name\r\n1,Ann\r\n";
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    std::vector<std::string> seen;
    Window question = Transient(wm, None, "QuorraSort", 60);
    if (question != None && wm.WaitForActive(question, 10)) {
        seen.push_back("load question");
        ManagedDisplay::Sleep(700);
        wm.Picture(question, dir + "/load-question.png");
        wm.Key(XK_Escape, false);
        Gone(wm, question, 10);
    }
    Window main = SortingWindow(wm, 30);
    if (main != None) {
        seen.push_back("main window");
        ManagedDisplay::Sleep(1000);
        wm.Picture(main, dir + "/main-window.png");
        Window frame = FromFileMenu(wm, XK_u, [&] {
            return wm.WaitForWindow(
                [&](Window w, const std::string& t) { return t == "Configure Output Database" && w != main; }, 10);
        });
        if (frame != None && wm.WaitForActive(frame, 10)) {
            seen.push_back("output window");
            ManagedDisplay::Sleep(1000);
            wm.Picture(frame, dir + "/output-window.png");
            wm.Key(XK_Return, false);
            Window exists = Transient(wm, None, "Table exists", 10);
            if (exists != None && wm.WaitForActive(exists, 10)) {
                seen.push_back("table question");
                ManagedDisplay::Sleep(700);
                wm.Picture(exists, dir + "/table-question.png");
                wm.Key(XK_Escape, false);
            }
        }
    }
    Stop(program);
    EXPECT_EQ(seen, (std::vector<std::string>{"load question", "main window", "output window", "table question"}));
}

// After Return on the box of a split that failed, the keyboard is in the
// split window again, whose picture no longer shows the box: Alt+S asks
// again.
TEST(KeyboardUnderAWindowManager, AfterAFailedSplitsBoxTheKeyboardIsInTheWindow)
{
    std::string dir = Folder("split-failed");
    ASSERT_FALSE(dir.empty());
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    ASSERT_TRUE(SortTheExample()) << Contents(dir + "/sort-stderr.txt");
    pid_t program = Spawn({ZEPSPLIT, "-o", "missing.csv", "-d", ",", "-q", "false", "-t", "DEMO.zep", "-b",
                           "BDEMO.bag", "-p", "DEMO.prd", "-x", "false"},
                          dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    Window main = TopLevel(wm, "QuorraSplit", 60);
    std::vector<std::string> seen;
    for (int round = 0; round < 2 && main != None && wm.WaitForActive(main, 10); ++round) {
        ManagedDisplay::Sleep(700);
        wm.Keys({XK_Alt_L}, XK_s);
        Window box = Transient(wm, main, "QuorraSplit", 10);
        // The question first, then the failure's box.
        while (box != None && wm.WaitForActive(box, 10)) {
            ManagedDisplay::Sleep(700);
            wm.Picture(box, dir + "/box-" + std::to_string(seen.size()) + ".png");
            seen.push_back(std::to_string(round));
            wm.Key(XK_Return, false);
            Gone(wm, box, 10);
            box = Transient(wm, main, "QuorraSplit", 3);
        }
        ManagedDisplay::Sleep(700);
        wm.Picture(main, dir + "/after-" + std::to_string(round) + ".png");
    }
    Stop(program);
    ASSERT_NE(main, None) << "no split window appeared";
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "0", "1", "1"}));
}

// A tool's tooltip goes with its window: shown over the Output Mappings
// tool, it is gone once the main window is minimised.
TEST(KeyboardUnderAWindowManager, ATooltipGoesWhenItsWindowIsMinimised)
{
    std::string dir = Folder("tooltip");
    ASSERT_FALSE(dir.empty());
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    Window main = SortingWindow(wm, 60);
    size_t before = 0, shown = 0, after = 0;
    if (main != None) {
        ManagedDisplay::Sleep(1500);
        before = wm.Popups().size();
        XRectangle r = wm.Frame(main);
        // The "MapOut" tool: the seventh of the tool bar's, under the menus.
        for (int attempt = 0; attempt < 3 && shown <= before; ++attempt) {
            wm.Move(r.x + 400, r.y + 200);
            ManagedDisplay::Sleep(300);
            wm.Move(r.x + 493, r.y + 60);
            for (auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end && shown <= before;
                 ManagedDisplay::Sleep(100))
                shown = wm.Popups().size();
        }
        wm.Picture(main, dir + "/tooltip.png");
        wm.Iconify(main);
        ManagedDisplay::Sleep(2000);
        after = wm.Popups().size();
    }
    Stop(program);
    ASSERT_NE(main, None) << "no main window appeared";
    ASSERT_GT(shown, before) << "no tooltip came over the tool";
    EXPECT_EQ(after, before) << "the tooltip stayed after the window was minimised";
}

namespace {

// The values of one column of a Paradox table, as pxlib reads them.
std::vector<std::string> ParadoxColumn(const std::string& path, const std::string& column)
{
    std::vector<std::string> values;
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, path.c_str()) < 0) {
        PX_delete(doc);
        return values;
    }
    std::vector<char> rec(static_cast<size_t>(PX_get_recordsize(doc)));
    for (int r = 0; r < PX_get_num_records(doc) && PX_get_record(doc, r, rec.data()); ++r) {
        int at = 0;
        for (int i = 0; i < PX_get_num_fields(doc); ++i) {
            pxfield_t* f = PX_get_field(doc, i);
            if (column == f->px_fname) {
                char* text = nullptr;
                std::string v;
                if (PX_get_data_alpha(doc, &rec[static_cast<size_t>(at)], f->px_flen, &text) > 0 && text != nullptr)
                    v = text;
                if (text != nullptr)
                    doc->free(doc, text);
                values.push_back(v);
            }
            at += f->px_flen;
        }
    }
    PX_close(doc);
    PX_delete(doc);
    return values;
}

bool WaitForParadoxRecords(const std::string& path, size_t count, int seconds)
{
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ManagedDisplay::Sleep(300))
        if (ParadoxColumn(path, "ID").size() == count)
            return true;
    return false;
}

} // namespace

// Appends as an operator makes them, by keyboard. A Paradox output the
// example wrote (whose "Address 1" the table keeps as "Address"): Append
// at the load's question, F5; the output window, OK, Append, F5; each adds
// 3,000 records with every address, and the setup saved keeps its links.
// An empty file with Header Record on: Esc at the load's question, the
// output window, OK, Append, F5 writes the header and 3,000 records. A
// file whose first line holds the output's names in another order, chosen
// with Select Different (Header Record left unticked): the Append is
// refused with the reason and the file stays as it was.
TEST(KeyboardUnderAWindowManager, AppendsPutEveryValueUnderItsColumn)
{
    std::string dir = Folder("append-kinds");
    ASSERT_FALSE(dir.empty());
    std::string setup = Contents(dir + "/demo.twk");
    const std::string csvOutput = "Type=Delimited Text File\r\nNominated=0\r\nPath=sorted.csv";
    ASSERT_NE(setup.find(csvOutput), std::string::npos);
    std::string paradox = setup;
    paradox.replace(paradox.find(csvOutput), csvOutput.size(),
                    "Type=Paradox Database\r\nNominated=0\r\nPath=" + dir + "/px");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/px'").c_str()), 0);
    std::ofstream(dir + "/demo.twk", std::ios::binary | std::ios::trunc) << paradox;
    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    ASSERT_TRUE(SortTheExample()) << Contents("sort-stderr.txt");
    const std::string table = dir + "/px/sorted.db";
    std::vector<std::string> first = ParadoxColumn(table, "Address");
    ASSERT_EQ(first.size(), 3000u);
    auto answer = [&](Window question, int tabs, const std::string& png) {
        return Answer(wm, question, tabs, dir, png);
    };
    Window main = None;
    auto outputWindow = [&] { return OutputWindow(wm, main); };
    int runs = 0;
    auto closeRunWindow = [&] { return CloseRunWindow(wm, main, dir, runs); };
    // The output window's OK, then the "Table exists" question answered.
    auto appendInWindow = [&](const std::string& png) {
        Window frame = outputWindow();
        if (frame == None || !wm.WaitForActive(frame, 10))
            return false;
        ManagedDisplay::Sleep(1000);
        wm.Key(XK_Return, false);
        Window question = Transient(wm, None, "Table exists", 10);
        return question != None && wm.WaitForActive(question, 10) && answer(question, 1, png) &&
               Gone(wm, frame, 10) && wm.WaitForActive(main, 10);
    };

    std::string stage = "load question";
    std::vector<std::string> second, third;
    std::string saved;
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    Window question = Transient(wm, None, "QuorraSort", 60);
    if (question != None && wm.WaitForActive(question, 10) && answer(question, 1, "paradox-load-question.png") &&
        (main = SortingWindow(wm, 30)) != None) {
        stage = "append from the load's question";
        ManagedDisplay::Sleep(1500);
        wm.Key(XK_F5, false);
        if (WaitForParadoxRecords(table, 6000, 120))
            second = ParadoxColumn(table, "Address");
    }
    if (second.size() == 6000 && closeRunWindow()) {
        stage = "append from the output window";
        if (appendInWindow("paradox-table-exists.png")) {
            wm.Key(XK_F5, false);
            if (WaitForParadoxRecords(table, 9000, 120))
                third = ParadoxColumn(table, "Address");
        }
    }
    if (third.size() == 9000 && closeRunWindow()) {
        stage = "save";
        saved = SaveSetupOver(wm, dir + "/demo.twk", [&](const std::string& text) { return text != paradox; });
    }
    Stop(program);
    ASSERT_EQ(second.size(), 6000u) << "stopped at " << stage;
    ASSERT_EQ(third.size(), 9000u) << "stopped at " << stage;
    auto blanks = [](const std::vector<std::string>& v) {
        return static_cast<size_t>(std::count(v.begin(), v.end(), std::string()));
    };
    EXPECT_EQ(blanks(first), 0u);
    EXPECT_EQ(blanks(second), 0u) << "addresses left empty by the Append from the load's question";
    EXPECT_EQ(blanks(third), 0u) << "addresses left empty by the Append from the output window";
    EXPECT_NE(saved.find("Map_2=2,Address 1\r\n"), std::string::npos) << saved;

    // An empty file, Header Record on; then a file of the output's names.
    std::ofstream(dir + "/demo.twk", std::ios::binary | std::ios::trunc) << setup;
    std::ofstream(dir + "/sorted.csv", std::ios::binary | std::ios::trunc);
    const std::string names = "Sortation,Status,Barcode,Bag,Selection,Postcode,Town,Address 1,Name,ID\r\n";
    std::ofstream(dir + "/named.csv", std::ios::binary) << names;
    std::vector<std::string> written;
    std::string refusal;
    stage = "empty file: load question";
    program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr2.txt");
    ASSERT_GT(program, 0);
    question = Transient(wm, None, "QuorraSort", 60);
    if (question != None && wm.WaitForActive(question, 10)) {
        ManagedDisplay::Sleep(700);
        wm.Picture(question, dir + "/empty-load-question.png");
        wm.Key(XK_Escape, false);
        if (Gone(wm, question, 10) && (main = SortingWindow(wm, 30)) != None) {
            stage = "empty file: output window";
            if (appendInWindow("empty-table-exists.png")) {
                stage = "empty file: run";
                wm.Key(XK_F5, false);
                if (WaitForLines(dir + "/sorted.csv", 3001, 120))
                    written = Lines(dir + "/sorted.csv");
            }
        }
    }
    if (written.size() == 3001 && closeRunWindow()) {
        stage = "names: chooser";
        Window frame = outputWindow();
        if (frame != None && wm.WaitForActive(frame, 10)) {
            ManagedDisplay::Sleep(1000);
            wm.Keys({XK_Alt_L}, XK_s);
            Window chooser = Transient(wm, None, "Select Output Database (or setup '.twk' to import from)", 20);
            if (chooser != None && wm.WaitForActive(chooser, 10)) {
                ManagedDisplay::Sleep(1000);
                wm.Key(XK_a, true);
                Type(wm, "named.csv");
                wm.Key(XK_Return, false);
                if (Gone(wm, chooser, 10) && wm.WaitForActive(frame, 10)) {
                    stage = "names: append";
                    ManagedDisplay::Sleep(1000);
                    wm.Picture(frame, dir + "/named-output-window.png");
                    wm.Key(XK_Return, false);
                    Window exists = Transient(wm, None, "Table exists", 10);
                    if (exists != None && wm.WaitForActive(exists, 10) && answer(exists, 1, "named-table-exists.png")) {
                        Window box = Transient(wm, None, "QuorraSort", 10);
                        if (box != None && wm.WaitForActive(box, 10)) {
                            refusal = wm.Title(box);
                            answer(box, 0, "named-refused.png");
                        }
                    }
                }
            }
        }
    }
    Stop(program);
    ASSERT_EQ(written.size(), 3001u) << "stopped at " << stage;
    EXPECT_EQ(written[0], "ID,Name,Address 1,Town,Postcode,Selection,Bag,Barcode,Status,Sortation");
    EXPECT_EQ(EmptyRecords(written), 0u);
    EXPECT_EQ(refusal, "QuorraSort") << "stopped at " << stage;
    EXPECT_EQ(Contents(dir + "/named.csv"), names);
}

namespace {

// A dBase table as another program writes it (Python), its columns given
// as "NAME:width", without records.
bool WriteOtherDBase(const std::string& path, const std::vector<std::string>& columns)
{
    std::string names;
    for (const std::string& c : columns)
        names += c + '\x1f';
    std::string cmd = "/usr/bin/python3 '" QUORRA_SOURCE_DIR "/tests/core/other_writers.py' write-dbf '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "w");
    if (p == nullptr)
        return false;
    std::fputs((names + "\n").c_str(), p);
    return ::pclose(p) == 0;
}

// How many records a dBase table holds and how many of them have `column`
// empty, as dbfread reads them; -1 when it cannot be read.
std::pair<long, long> DBaseRecords(const std::string& path, const std::string& column)
{
    std::string cmd = "/usr/bin/python3 -c \"import sys; from dbfread import DBF; r = list(DBF(sys.argv[1], "
                      "encoding='cp1252')); print(len(r), sum(1 for x in r if not (x[sys.argv[2]] or '').strip()))\" '" +
                      path + "' '" + column + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    long n = -1, empty = -1;
    if (p != nullptr) {
        if (std::fscanf(p, "%ld %ld", &n, &empty) != 2)
            n = empty = -1;
        ::pclose(p);
    }
    return {n, empty};
}

} // namespace

// Appends into dBase tables another program wrote, by keyboard. Its column
// CUSTOMER N is the output's "Customer Name" as dBase keeps it: the Append
// from the load's question fills it in all 3,000 records. A table whose
// SELECTIONX is not the output's "Selection": OK, Append in the output
// window is refused with the reason, the file as it was. A table with a
// column too many, appended to at the load's question: refused, and the
// program stays open with its setup, the question's table untouched.
TEST(KeyboardUnderAWindowManager, AppendsIntoAnotherProgramsTableGoByWholeNames)
{
    std::string dir = Folder("append-other");
    ASSERT_FALSE(dir.empty());
    std::string setup = Contents(dir + "/demo.twk");
    const std::string csvOutput = "Type=Delimited Text File\r\nNominated=0\r\nPath=sorted.csv";
    const std::string name = "Field_1=9,40,5,0,Name\r\n";
    ASSERT_NE(setup.find(csvOutput), std::string::npos);
    ASSERT_NE(setup.find(name), std::string::npos);
    setup.replace(setup.find(csvOutput), csvOutput.size(), "Type=Fox/dBase Database\r\nNominated=0\r\nPath=" + dir + "/dbf");
    setup.replace(setup.find(name), name.size(), "Field_1=9,40,5,0,Customer Name\r\n");
    std::ofstream(dir + "/demo.twk", std::ios::binary | std::ios::trunc) << setup;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/dbf'").c_str()), 0);
    const std::string table = dir + "/dbf/sorted.dbf";
    std::vector<std::string> columns = {"ID:8",       "CUSTOMER N:40", "ADDRESS 1:40", "TOWN:30", "POSTCODE:10",
                                        "SELECTION:5", "BAG:6",        "BARCODE:80",   "STATUS:2", "SORTATION:1"};
    ASSERT_TRUE(WriteOtherDBase(table, columns));

    ManagedDisplay wm;
    ASSERT_TRUE(wm.Managed()) << "no X server with openbox";
    auto answer = [&](Window question, int tabs, const std::string& png) {
        return Answer(wm, question, tabs, dir, png);
    };
    Window main = None;
    int runs = 0;
    std::string stage = "load question";
    std::pair<long, long> appended{-1, -1};
    pid_t program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr.txt");
    ASSERT_GT(program, 0);
    Window question = Transient(wm, None, "QuorraSort", 60);
    if (question != None && wm.WaitForActive(question, 10) && answer(question, 1, "dbase-load-question.png") &&
        (main = SortingWindow(wm, 30)) != None) {
        stage = "append from the load's question";
        ManagedDisplay::Sleep(1500);
        wm.Key(XK_F5, false);
        for (auto end = Clock::now() + std::chrono::seconds(120);
             Clock::now() < end && (appended = DBaseRecords(table, "CUSTOMER N")).first != 3000;
             ManagedDisplay::Sleep(500)) {
        }
    }
    // Another table: SELECTIONX is no output field.
    std::string refusal, before;
    if (appended.first == 3000 && CloseRunWindow(wm, main, dir, runs)) {
        stage = "SELECTIONX: output window";
        columns[5] = "SELECTIONX:5";
        if (WriteOtherDBase(table, columns)) {
            before = Contents(table);
            Window frame = OutputWindow(wm, main);
            if (frame != None && wm.WaitForActive(frame, 10)) {
                ManagedDisplay::Sleep(1000);
                wm.Picture(frame, dir + "/dbase-output-window.png");
                wm.Key(XK_Return, false);
                Window exists = Transient(wm, None, "Table exists", 10);
                if (exists != None && wm.WaitForActive(exists, 10) && answer(exists, 1, "selectionx-table-exists.png")) {
                    Window box = Transient(wm, None, "QuorraSort", 10);
                    if (box != None && wm.WaitForActive(box, 10)) {
                        refusal = wm.Title(box);
                        answer(box, 0, "selectionx-refused.png");
                    }
                }
                if (wm.WaitForActive(frame, 10)) {
                    wm.Key(XK_Escape, false);
                    Gone(wm, frame, 10);
                }
            }
        }
    }
    Stop(program);
    ASSERT_EQ(appended.first, 3000) << "stopped at " << stage;
    EXPECT_EQ(appended.second, 0) << "CUSTOMER N left empty";
    EXPECT_EQ(refusal, "QuorraSort") << "stopped at " << stage;
    EXPECT_TRUE(Contents(table) == before) << "the table with SELECTIONX was written";

    // A column too many, Append at the load's question: the refusal, then
    // the program with its setup.
    columns[5] = "SELECTION:5";
    columns.push_back("EXTRA:5");
    ASSERT_TRUE(WriteOtherDBase(table, columns));
    before = Contents(table);
    refusal.clear();
    bool open = false;
    stage = "a column too many: load question";
    program = Spawn({QUORRASORT, "--nosplash", "-f", kExamples + "/demo.def", "demo.twk"}, dir + "/stderr2.txt");
    ASSERT_GT(program, 0);
    question = Transient(wm, None, "QuorraSort", 60);
    if (question != None && wm.WaitForActive(question, 10) && answer(question, 1, "extra-load-question.png")) {
        Window box = Transient(wm, None, "QuorraSort", 10);
        if (box != None && wm.WaitForActive(box, 10)) {
            refusal = wm.Title(box);
            answer(box, 0, "extra-refused.png");
            stage = "a column too many: after the refusal";
            main = SortingWindow(wm, 30);
            ManagedDisplay::Sleep(2000);
            open = main != None && Alive(program);
            if (open)
                wm.Picture(main, dir + "/extra-main-window.png");
        }
    }
    Stop(program);
    EXPECT_EQ(refusal, "QuorraSort") << "stopped at " << stage;
    EXPECT_TRUE(open) << "the program ended after the refusal; stopped at " << stage;
    EXPECT_TRUE(Contents(table) == before) << "the table with a column too many was written";
}
