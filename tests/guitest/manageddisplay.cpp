#include <gtest/gtest.h>

#include "tests/guitest/manageddisplay.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include "tests/guitest/ownxserver.h"

namespace guitest {

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Copy(const std::string& from, const std::string& to)
{
    std::ofstream(to, std::ios::binary) << Contents(from);
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid)
{
    std::string state;
    if (!EndProcess(pid, 20, &state))
        ADD_FAILURE() << "the program did not end within 20 s of SIGTERM:\n" << state;
}

namespace {

// A window listed a moment ago may be gone when it is asked about (a splash
// screen, a menu): the question then has no answer, which is no reason to
// end the test as Xlib's own handler does.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The bits of a colour mask, as a shift and a width.
std::pair<int, int> MaskBits(unsigned long mask)
{
    int shift = 0, width = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++width;
    }
    return {shift, width};
}

bool WritePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

ManagedDisplay::ManagedDisplay(bool manager)
{
    xvfb_ = StartOwnXServer();
    if (xvfb_ <= 0)
        return;
    name_ = std::getenv("DISPLAY");
    display_ = XOpenDisplay(name_.c_str());
    XSetErrorHandler(&IgnoreXError);
    if (display_ == nullptr || !manager)
        return;
    openbox_ = Spawn({"openbox", "--sm-disable"}, "");
    // The manager is up once it names itself on the root window.
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end; Sleep(20))
        if (!Windows(DefaultRootWindow(display_), check).empty())
            return;
}

ManagedDisplay::~ManagedDisplay()
{
    EndProcess(openbox_, 10);
    if (display_ != nullptr)
        XCloseDisplay(display_);
    StopOwnXServer(xvfb_);
}

bool ManagedDisplay::Managed() const
{
    return display_ != nullptr &&
           !Windows(DefaultRootWindow(display_), XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False)).empty();
}

void ManagedDisplay::Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<Window> ManagedDisplay::Windows(Window w, Atom property) const
{
    std::vector<Window> out;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, property, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32)
        for (unsigned long i = 0; i < count; ++i)
            out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    if (data != nullptr)
        XFree(data);
    return out;
}

std::vector<Window> ManagedDisplay::Stacking() const
{
    if (openbox_ > 0)
        return Windows(DefaultRootWindow(display_), XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False));
    // Without a manager the root window's children are the programs' own
    // windows, also bottom first.
    std::vector<Window> out;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        out.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return out;
}

Window ManagedDisplay::Active() const
{
    std::vector<Window> w = Windows(DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
    return w.empty() ? None : w[0];
}

std::string ManagedDisplay::Title(Window w) const
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(display_, w, &name) && name != nullptr)
        title = name;
    if (name != nullptr)
        XFree(name);
    return title;
}

Window ManagedDisplay::TransientFor(Window w) const
{
    Window parent = None;
    return XGetTransientForHint(display_, w, &parent) ? parent : None;
}

XRectangle ManagedDisplay::Frame(Window w) const
{
    XRectangle r{0, 0, 0, 0};
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (XGetWindowAttributes(display_, w, &a) &&
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
        r.x = static_cast<short>(x);
        r.y = static_cast<short>(y);
        r.width = static_cast<unsigned short>(a.width);
        r.height = static_cast<unsigned short>(a.height);
    }
    return r;
}

std::vector<long> ManagedDisplay::Extents(Window w) const
{
    std::vector<long> out;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 4)
        for (unsigned long i = 0; i < count; ++i)
            out.push_back(reinterpret_cast<long*>(data)[i]);
    if (data != nullptr)
        XFree(data);
    return out;
}

std::pair<int, int> ManagedDisplay::OuterSize(Window w) const
{
    std::vector<long> e = Extents(w);
    XWindowAttributes a;
    if (e.size() != 4 || !XGetWindowAttributes(display_, w, &a))
        return {0, 0};
    return {a.width + static_cast<int>(e[0] + e[1]), a.height + static_cast<int>(e[2] + e[3])};
}

void ManagedDisplay::Close(Window w) const
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // from a pager or the like: always honoured
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSync(display_, False);
}

Window ManagedDisplay::WaitForWindow(const std::function<bool(Window, const std::string&)>& wanted,
                                     int seconds) const
{
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; Sleep(50))
        for (Window w : Stacking())
            if (wanted(w, Title(w)))
                return w;
    return None;
}

Window ManagedDisplay::WaitForTitle(const std::string& title, int seconds) const
{
    return WaitForWindow([&](Window, const std::string& t) { return t == title; }, seconds);
}

bool ManagedDisplay::WaitForActive(Window w, int seconds) const
{
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; Sleep(20))
        if (Active() == w)
            return true;
    return false;
}

void ManagedDisplay::Key(KeySym key, bool control) const
{
    if (control)
        Keys({XK_Control_L}, key);
    else
        Keys({}, key);
}

void ManagedDisplay::Keys(std::initializer_list<KeySym> held, KeySym key) const
{
    for (KeySym k : held)
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, CurrentTime);
    KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto k = held.end(); k != held.begin();)
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *--k), False, CurrentTime);
    XFlush(display_);
}

void ManagedDisplay::ClearSelection() const
{
    // Owned by a window that then goes: the selection has no owner.
    Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XA_PRIMARY, owner, CurrentTime);
    XDestroyWindow(display_, owner);
    XSync(display_, False);
}

std::string ManagedDisplay::Selection(int seconds) const
{
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (XGetSelectionOwner(display_, XA_PRIMARY) == None && Clock::now() < end)
        Sleep(20);
    Window asker = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom into = XInternAtom(display_, "QUORRA_TEST_SELECTION", False);
    XConvertSelection(display_, XA_PRIMARY, utf8, into, asker, CurrentTime);
    XFlush(display_);
    std::string text;
    while (Clock::now() < end) {
        XEvent e;
        if (!XCheckTypedWindowEvent(display_, asker, SelectionNotify, &e)) {
            Sleep(20);
            continue;
        }
        if (e.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, asker, into, 0, 65536, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data != nullptr) {
                text.assign(reinterpret_cast<char*>(data), count);
                XFree(data);
            }
        }
        break;
    }
    XDestroyWindow(display_, asker);
    return text;
}

void ManagedDisplay::Click(int x, int y) const
{
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void ManagedDisplay::Move(int x, int y) const
{
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void ManagedDisplay::Iconify(Window w) const
{
    XIconifyWindow(display_, w, DefaultScreen(display_));
    XSync(display_, False);
}

std::vector<Window> ManagedDisplay::Popups() const
{
    std::vector<Window> out;
    Window root = DefaultRootWindow(display_), parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &n))
        return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display_, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
            a.width > 1 && a.height > 1)
            out.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return out;
}

std::vector<unsigned char> ManagedDisplay::Picture(Window w, const std::string& png) const
{
    std::vector<unsigned char> rgb;
    XWindowAttributes a;
    if (w == None || !XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable)
        return rgb;
    XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return rgb;
    auto red = MaskBits(image->red_mask), green = MaskBits(image->green_mask), blue = MaskBits(image->blue_mask);
    auto scale = [](unsigned long pixel, std::pair<int, int> bits) {
        unsigned long v = (pixel >> bits.first) & ((1UL << bits.second) - 1);
        return static_cast<unsigned char>(bits.second >= 8 ? v >> (bits.second - 8) : v * 255 / ((1UL << bits.second) - 1));
    };
    rgb.reserve(static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            rgb.push_back(scale(pixel, red));
            rgb.push_back(scale(pixel, green));
            rgb.push_back(scale(pixel, blue));
        }
    XDestroyImage(image);
    if (!png.empty() && !WritePng(png, a.width, a.height, rgb))
        ADD_FAILURE() << "could not write " << png;
    return rgb;
}

size_t Position(const std::vector<Window>& stacking, Window w)
{
    for (size_t i = 0; i < stacking.size(); ++i)
        if (stacking[i] == w)
            return i;
    return std::string::npos;
}

bool Inside(const XRectangle& r, int x, int y)
{
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

} // namespace guitest
