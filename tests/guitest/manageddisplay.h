// Programs started as a user starts them, on an X server of the test's own
// with openbox managing it (or bare), watched and driven from outside
// through Xlib and XTest: their windows' titles, places, stacking and
// focus, keys and clicks, and pictures of their windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// GoogleTest first where both are used: X11 defines None, a name
// GoogleTest uses.
#include <X11/Xlib.h>

namespace guitest {

std::string Contents(const std::string& path);
void Copy(const std::string& from, const std::string& to);

// A program started with its standard error into a file (or nowhere).
pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile);

// Ends the program under test. Started by hand, it has SIGTERM's own
// action: one that outlives it is a fault of the program, told (as a test
// failure) with what it was doing; it is killed all the same.
void Stop(pid_t pid);

class ManagedDisplay {
public:
    using Clock = std::chrono::steady_clock;

    // Without a manager: a bare X server, as CI's xvfb-run gives.
    explicit ManagedDisplay(bool manager = true);
    ~ManagedDisplay();
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    Display* X() const { return display_; }
    bool Managed() const;

    static void Sleep(int ms);

    // A window-list property (_NET_CLIENT_LIST_STACKING lists bottom first).
    std::vector<Window> Windows(Window w, Atom property) const;
    // The programs' windows, bottom first.
    std::vector<Window> Stacking() const;
    Window Active() const;
    std::string Title(Window w) const;
    Window TransientFor(Window w) const;
    // The window's rectangle on the screen.
    XRectangle Frame(Window w) const;
    // The manager's frame round the window: left, right, top, bottom.
    std::vector<long> Extents(Window w) const;
    // The window's outer size, the manager's frame included; 0 by 0 while
    // the manager has not framed it.
    std::pair<int, int> OuterSize(Window w) const;
    // Asks the manager to close the window, as its close box does.
    void Close(Window w) const;

    // The first window whose title `wanted` accepts, waiting up to
    // `seconds` for it; None when none came.
    Window WaitForWindow(const std::function<bool(Window, const std::string&)>& wanted, int seconds) const;
    Window WaitForTitle(const std::string& title, int seconds) const;
    // Waits up to `seconds` for the window to have the manager's focus.
    bool WaitForActive(Window w, int seconds) const;

    // A key pressed and let go, with Ctrl held when asked.
    void Key(KeySym key, bool control) const;
    // A key pressed and let go with the modifiers held (XK_Alt_L,
    // XK_Control_L, XK_Shift_L).
    void Keys(std::initializer_list<KeySym> held, KeySym key) const;
    void Click(int x, int y) const;
    // The pointer moved there, no button pressed.
    void Move(int x, int y) const;
    // Asks the manager to minimise the window, as its minimise box does.
    void Iconify(Window w) const;
    // The windows shown outside the manager's care (tooltips, menus).
    std::vector<Window> Popups() const;
    // The text selected last on the display (the PRIMARY selection, which a
    // program's field offers as soon as its text is selected), waiting up
    // to `seconds` for an owner and for it to give the text; empty when
    // none does. ClearSelection leaves the display without one, so that
    // the next text read is one selected after it.
    std::string Selection(int seconds) const;
    void ClearSelection() const;

    // The window's pixels as it shows them (RGB, row by row), written as a
    // PNG picture to `png` too when it is not empty, for a person to look
    // at. Empty when the window cannot be read.
    std::vector<unsigned char> Picture(Window w, const std::string& png) const;

private:
    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

size_t Position(const std::vector<Window>& stacking, Window w);
bool Inside(const XRectangle& r, int x, int y);

} // namespace guitest
