#include "guitoolkit/winhelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uilocale.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#include <poll.h>
#endif
#endif

namespace {

enum { MAP_WAIT_MILLISECONDS = 2000 };

#ifdef __WXGTK__
gboolean noteMapped(GtkWidget*, GdkEvent*, gpointer mapped)
{
    *static_cast<bool*>(mapped) = true;
    return FALSE;
}

// Waits up to `ms` for the display server to say something, the map among
// it, rather than sleeping the whole time.
void waitForServer(GtkWidget* widget, int ms)
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (GDK_IS_X11_DISPLAY(display)) {
        pollfd server{ConnectionNumber(gdk_x11_display_get_xdisplay(display)), POLLIN, 0};
        poll(&server, 1, ms);
        return;
    }
#endif
    wxMilliSleep(ms);
}
#endif

bool isSeparator(wxUniChar c)
{
    return c == '/' || c == '\\';
}

bool isAsciiLetter(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The shortened form's pieces: the directories still shown and the name.
struct PathPieces {
    wxString lead;  // "//" for a network path, else "/"
    std::vector<wxString> dirs;
    wxString name;

    wxString text(size_t first, bool hideFirst) const
    {
        wxString t = lead;
        for (size_t i = first; i < dirs.size(); ++i)
            t += (i == first && hideFirst ? wxString(wxASCII_STR("...")) : dirs[i]) + wxUniChar('/');
        return t + name;
    }
};

PathPieces splitPath(const wxString& rest, bool network)
{
    PathPieces p;
    p.lead = wxASCII_STR(network ? "//" : "/");
    wxString piece;
    std::vector<wxString> all;
    for (wxUniChar c : rest) {
        if (!isSeparator(c)) {
            piece += c;
        } else if (!piece.empty()) {
            all.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        all.push_back(piece);
    if (!all.empty()) {
        p.name = all.back();
        all.pop_back();
    }
    p.dirs = all;
    return p;
}

wxString formatted(const char* format, int decimals, double value)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, format, decimals, value);
    return wxString::FromAscii(buf);
}

} // namespace

wxString AbbreviatePath(const wxString& path, size_t maxLength)
{
    if (path.length() <= maxLength)
        return path;
    bool network = path.length() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    wxString prefix;
    wxString rest = path;
    size_t minDirs = network ? 1 : 0;
    if (!network) {
        wxString volume;
        if (path.length() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') {
            volume = path.substr(0, 2);
            rest = path.substr(2);
        }
        // A relative path has nothing before its first directory to stand for.
        bool absolute = !rest.empty() && isSeparator(rest[0]);
        prefix = volume + wxASCII_STR(absolute || !volume.empty() ? "/..." : "...");
        maxLength = maxLength > prefix.length() ? maxLength - prefix.length() : 0;
    }
    PathPieces pieces = splitPath(rest, network);
    size_t first = 0;
    while (pieces.dirs.size() - first > minDirs && pieces.text(first, false).length() > maxLength)
        ++first;
    wxString shown = pieces.text(first, network && first < pieces.dirs.size());
    if (shown.length() > maxLength)
        shown = shown.Right(maxLength);
    return prefix + shown;
}

void SizeWindowToText(wxWindow* window, const wxString& text)
{
    int width = window->GetTextExtent(text + wxUniChar('W')).x;
    // A text field draws its frame and padding around the text: the width
    // is that of its text area, or the text it was sized for is cut off.
    if (wxTextCtrl* field = dynamic_cast<wxTextCtrl*>(window))
        width = field->GetSizeFromTextSize(width).x;
    window->SetSize(width, window->GetSize().y);
}

void SetHeightFromWindow(wxWindow* window, wxWindow* other)
{
    window->SetSize(window->GetSize().x, other->GetSize().y);
}

wxWindow* GetAncestorWindow(wxWindow* window, int levels)
{
    wxWindow* w = window->GetParent();
    if (w == nullptr)
        return window;
    for (int step = 1; levels < 0 || step < levels; ++step) {
        wxWindow* up = w->GetParent();
        if (up == nullptr)
            break;
        w = up;
    }
    return w;
}

wxWindow* GetTopAncestorWindow(wxWindow* window)
{
    return GetAncestorWindow(window, -1);
}

wxString TruncateWithEllipsis(const wxString& text, size_t n)
{
    if (text.length() <= n)
        return text;
    return text.Left(n) + wxASCII_STR("...");
}

void FilterNameChars(const char* source, char* destination)
{
    for (; *source != '\0'; ++source) {
        unsigned char c = static_cast<unsigned char>(*source);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '@' || c == '_')
            *destination++ = static_cast<char>(c);
    }
    *destination = '\0';
}

wxString FitTextToWidth(wxWindow* window, const wxString& text, int width)
{
    const wxString gap = wxASCII_STR(" ... ");
    wxString fitted = text;
    // k falls by two each attempt, so the loop ends when no text is left
    // to keep on either side, however narrow the width.
    for (long k = static_cast<long>(text.length()); window->GetTextExtent(fitted).x > width; k -= 2) {
        long keep = (k - 5) / 2;
        if (keep <= 0)
            return gap;
        fitted = text.Left(keep) + gap + text.Right(keep);
    }
    return fitted;
}

wxString FormatPercent(int decimals, long part, long whole)
{
    if (whole == 0)
        return wxASCII_STR("(0.0%)");
    return FormatPercentValue(decimals, static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

wxString FormatPercentValue(int decimals, double value)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 20)
        decimals = 20;
    wxString text = formatted("(%.*f%%)", decimals, value);
    if (text == formatted("(%.*f%%)", decimals, 100.0))
        return wxASCII_STR("(100%)");
    if (value > 0 && text == formatted("(%.*f%%)", decimals, 0.0))
        return formatted("(<%.*f%%)", decimals, std::pow(10.0, -decimals));
    return text;
}

void SetWindowTitle(wxWindow* window, const wxString& path, const wxString& extra, bool modified,
                    const wxString& name, const wxString& prefix)
{
    wxString title = prefix + name;
    if (!path.empty())
        title += wxASCII_STR(" - [") + AbbreviatePath(path, 40) + wxASCII_STR(modified ? " *]" : "]");
    else if (modified)
        title += wxASCII_STR(" - [*]");
    if (!extra.empty())
        title += wxASCII_STR(" - ") + extra;
    window->SetLabel(title);
}

void ShowOnScreen(wxTopLevelWindow* window)
{
#ifdef __WXGTK__
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (window->IsShown() || window->IsIconized() || widget == nullptr) {
        window->Show();
        return;
    }
    // The server's map notification, which a window manager's map request
    // delays until the manager has taken the window on.
    bool mapped = false;
    gulong handler = g_signal_connect(widget, "map-event", G_CALLBACK(noteMapped), &mapped);
    // Made at its size before wx shows it: a frame first made by the show,
    // which a window manager defers, is laid out at a size of nothing once
    // and GTK complains about every child that does not fit.
    wxSize wanted = window->GetSize();
    gtk_widget_realize(widget);
    window->Show();
    wxStopWatch waited;
    while (!mapped && waited.Time() < MAP_WAIT_MILLISECONDS) {
        if (wxTheApp != nullptr)
            wxTheApp->Yield(true);
        if (!mapped)
            waitForServer(widget, 5);
    }
    g_signal_handler_disconnect(widget, handler);
    // A window realized before it is shown learns the manager's frame only
    // now (the manager sets it before the map that was waited for), and wx
    // then keeps the inside at the size asked for and grows the whole by the
    // frame: a window saved and restored at every start would grow each
    // time. The size asked for is that of the whole window.
    if (mapped && !window->IsMaximized() && window->GetSize() != wanted)
        window->SetSize(wanted);
#else
    window->Show();
#endif
}

namespace {

// The least inside a window keeps, carried by its size handler.
class LeastClientSize : public wxObject {
public:
    explicit LeastClientSize(const wxSize& size) : size(size) {}
    wxSize size;
};

// The frame's edges are known, or changed, when the window's size changes:
// the least whole window is reckoned again from them.
void keepLeastClientSize(wxSizeEvent& event)
{
    event.Skip();
    auto* window = wxDynamicCast(event.GetEventObject(), wxTopLevelWindow);
    auto* least = static_cast<LeastClientSize*>(event.GetEventUserData());
    if (window != nullptr && least != nullptr && window->GetMinClientSize() != least->size)
        window->SetMinClientSize(least->size);
}

} // namespace

void SetLeastClientSize(wxTopLevelWindow* window, const wxSize& least)
{
    window->Unbind(wxEVT_SIZE, &keepLeastClientSize);
    window->SetMinClientSize(least);
    window->Bind(wxEVT_SIZE, &keepLeastClientSize, wxID_ANY, wxID_ANY, new LeastClientSize(least));
}

void KeepScrollBarsShown(wxWindow* scrolled)
{
#ifdef __WXGTK__
    GtkWidget* widget = scrolled->GetHandle();
    if (widget != nullptr && GTK_IS_SCROLLED_WINDOW(widget))
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget), FALSE);
#else
    (void)scrolled;
#endif
}

void LabelField(wxStaticText* label, wxWindow* field)
{
    GtkWidget* text = label->GetHandle();
    GtkWidget* target = field->GetHandle();
    if (GTK_IS_LABEL(text) && target != nullptr)
        gtk_label_set_mnemonic_widget(GTK_LABEL(text), target);
}

void KeepAboveOwner(wxTopLevelWindow* window, wxWindow* owner, bool modal)
{
    wxWindow* top = owner != nullptr ? wxGetTopLevelParent(owner) : nullptr;
    if (window == nullptr || top == nullptr || top == window)
        return;
#ifdef __WXGTK__
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    GtkWidget* above = static_cast<GtkWidget*>(top->GetHandle());
    if (widget == nullptr || above == nullptr || !GTK_IS_WINDOW(widget) || !GTK_IS_WINDOW(above))
        return;
    gtk_window_set_transient_for(GTK_WINDOW(widget), GTK_WINDOW(above));
    if (modal)
        gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
#else
    (void)modal;
#endif
}

void StackAboveParent(wxTopLevelWindow* window)
{
#ifdef __WXGTK__
    wxWindow* parent = window->GetParent();
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    GtkWidget* above = parent != nullptr ? static_cast<GtkWidget*>(parent->GetHandle()) : nullptr;
    if (widget == nullptr || above == nullptr || !GTK_IS_WINDOW(widget) || !GTK_IS_WINDOW(above))
        return;
    // Naming the parent anew makes the manager read the tie again.
    gtk_window_set_transient_for(GTK_WINDOW(widget), nullptr);
    gtk_window_set_transient_for(GTK_WINDOW(widget), GTK_WINDOW(above));
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_raise(gdk);
#else
    window->Raise();
#endif
}

wxPoint PlaceBeside(const wxRect& owner, const wxSize& size, const wxRect& screen)
{
    const int screenRight = screen.x + screen.width, screenBottom = screen.y + screen.height;
    auto alongY = [&](int y) { return std::max(screen.y, std::min(y, screenBottom - size.y)); };
    auto alongX = [&](int x) { return std::max(screen.x, std::min(x, screenRight - size.x)); };
    if (owner.x + owner.width + size.x <= screenRight)
        return wxPoint(owner.x + owner.width, alongY(owner.y));
    if (owner.x - size.x >= screen.x)
        return wxPoint(owner.x - size.x, alongY(owner.y));
    if (owner.y + owner.height + size.y <= screenBottom)
        return wxPoint(alongX(owner.x), owner.y + owner.height);
    if (owner.y - size.y >= screen.y)
        return wxPoint(alongX(owner.x), owner.y - size.y);
    // No side has room (the owner fills the screen): over the owner, where
    // the operator looks, not in a far corner of the screen.
    return CentreOver(owner, size, screen);
}

void BindEscapeTo(wxTopLevelWindow* window, int buttonId)
{
    window->Bind(wxEVT_CHAR_HOOK, [window, buttonId](wxKeyEvent& event) {
        wxWindow* origin = dynamic_cast<wxWindow*>(event.GetEventObject());
        bool ours = origin == nullptr || wxGetTopLevelParent(origin) == window;
        if (!ours || event.GetKeyCode() != WXK_ESCAPE || event.HasAnyModifiers()) {
            event.Skip();
            return;
        }
        wxWindow* button = window->FindWindow(buttonId);
        if (dynamic_cast<wxButton*>(button) != nullptr && button->IsEnabled()) {
            wxCommandEvent press(wxEVT_BUTTON, buttonId);
            press.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(press);
        } else if (window->HasFlag(wxCLOSE_BOX)) {
            window->Close();
        } else {
            event.Skip();
        }
    });
}

// Forgets the owner when wx deletes it first, so that Release never enables
// a deleted window.
class OwnerLock::Watch : public wxEvtHandler {
public:
    explicit Watch(OwnerLock* lock) : lock_(lock) {}
    void Attach(wxWindow* owner, wxWindow* frame)
    {
        frame_ = frame;
        owner->Bind(wxEVT_DESTROY, &Watch::onDestroy, this);
        owner->Bind(wxEVT_ACTIVATE, &Watch::onActivate, this);
    }
    void Detach(wxWindow* owner)
    {
        owner->Unbind(wxEVT_DESTROY, &Watch::onDestroy, this);
        owner->Unbind(wxEVT_ACTIVATE, &Watch::onActivate, this);
    }

private:
    // A click on the held window makes the window manager give it the
    // keyboard, where no key does anything: the frame that holds it takes
    // the keyboard back, as a dialog over its owner does.
    void onActivate(wxActivateEvent& event)
    {
        event.Skip();
        if (!event.GetActive() || lock_->owner_ == nullptr)
            return;
        wxWeakRef<wxWindow> frame(frame_.get());
        lock_->owner_->CallAfter([frame] {
            // A modal dialog the frame opened stays the one that is answered.
            wxWindow* target = frame.get();
            for (wxWindow* w : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<wxDialog*>(w);
                if (dialog != nullptr && dialog->IsModal())
                    target = dialog;
            }
            if (TakesInput(target)) {
                target->Raise();
                // A window that has a control with the keyboard keeps it:
                // the window's own SetFocus would move it on to the next
                // control at every click on the held window.
                if (!HasFocusedControl(target))
                    target->SetFocus();
            }
        });
    }
    wxWeakRef<wxWindow> frame_;
    void onDestroy(wxWindowDestroyEvent& event)
    {
        event.Skip();
        if (event.GetEventObject() == lock_->owner_)
            lock_->owner_ = nullptr;
    }
    OwnerLock* lock_;
};

void OwnerLock::Lock(wxWindow* frame)
{
    if (owner_ != nullptr || frame == nullptr || frame->GetParent() == nullptr)
        return;
    wxWindow* owner = wxGetTopLevelParent(frame->GetParent());
    if (owner == nullptr || owner == frame || !owner->IsEnabled())
        return;
    owner_ = owner;
    if (watch_ == nullptr)
        watch_ = new Watch(this);
    watch_->Attach(owner_, frame);
    owner_->Disable();
}

void OwnerLock::Release()
{
    if (owner_ != nullptr) {
        watch_->Detach(owner_);
        owner_->Enable();
        owner_ = nullptr;
    }
    delete watch_;
    watch_ = nullptr;
}

void OkOnReturn(wxDialog* dialog, wxWindow* ok)
{
    if (dialog == nullptr)
        return;
    if (auto* button = dynamic_cast<wxButton*>(ok)) {
        button->SetDefault();
        button->SetFocus();
    }
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent& key) {
        int code = key.GetKeyCode();
        if ((code != WXK_RETURN && code != WXK_NUMPAD_ENTER) || key.HasAnyModifiers()) {
            key.Skip();
            return;
        }
        dialog->SetReturnCode(wxID_OK);
        if (dialog->IsModal())
            dialog->EndModal(wxID_OK);
        else
            dialog->Hide();
    });
}

bool HasFocusedControl(wxWindow* window)
{
    if (window == nullptr)
        return false;
#ifdef __WXGTK__
    GtkWidget* widget = window->GetHandle();
    return widget != nullptr && GTK_IS_WINDOW(widget) && gtk_window_get_focus(GTK_WINDOW(widget)) != nullptr;
#else
    wxWindow* focus = wxWindow::FindFocus();
    return focus != nullptr && focus != window && wxGetTopLevelParent(focus) == window;
#endif
}

bool TakesInput(wxWindow* window)
{
    return window != nullptr && !window->IsBeingDeleted() && window->IsShown() && window->IsEnabled();
}

void GiveKeyboardBack(wxTopLevelWindow* owner, wxWindow* control)
{
    if (!TakesInput(owner))
        return;
    owner->Raise();
    wxWindow* focus = wxWindow::FindFocus();
    if (focus != nullptr && wxGetTopLevelParent(focus) == owner)
        return;
    // A panel passes the focus on to the control of its that had it last.
    if (control != nullptr && wxGetTopLevelParent(control) == owner && control->IsShownOnScreen() &&
        control->IsEnabled())
        control->SetFocus();
    else
        owner->SetFocus();
}

void ReturnFocusToOwner(wxWindow* frame)
{
    if (frame == nullptr || frame->GetParent() == nullptr)
        return;
    wxWindow* opener = frame->GetParent();
    GiveKeyboardBack(dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(opener)), opener);
}

#ifdef __WXGTK__
namespace {

GdkMonitor* monitorNear(GtkWidget* widget, GdkWindow* near)
{
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = near != nullptr ? gdk_display_get_monitor_at_window(display, near)
                                          : gdk_display_get_primary_monitor(display);
    return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

// A file chooser opens at the size it kept from last time, or else at a
// size of its own reckoning that on a small screen is most of it: centred
// on a parent smaller than itself, it is pushed against the screen's
// top-left corner. Once it is on the screen, one larger than its parent and
// than half the work area is made the larger of those two sizes (two thirds
// of the work area at most) and put in the middle of its parent.
gboolean fitMappedDialog(GtkWidget* widget, GdkEvent*, gpointer)
{
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(fitMappedDialog), nullptr);
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
    GdkWindow* parentWindow = parent != nullptr ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    GdkWindow* own = gtk_widget_get_window(widget);
    GdkMonitor* monitor = monitorNear(widget, parentWindow);
    if (monitor == nullptr || own == nullptr)
        return FALSE;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle over = area;
    if (parentWindow != nullptr)
        gdk_window_get_frame_extents(parentWindow, &over);
    // The parent's size, or half the work area when that is larger, but
    // never more than two thirds of it.
    const int most = std::min(std::max(over.width, area.width / 2), area.width * 2 / 3);
    const int tallest = std::min(std::max(over.height, area.height / 2), area.height * 2 / 3);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    if (width <= most && height <= tallest)
        return FALSE;
    // The manager's frame around the inside, as it is now.
    GdkRectangle frame;
    gdk_window_get_frame_extents(own, &frame);
    const int edgeX = std::max(0, frame.width - width), edgeY = std::max(0, frame.height - height);
    width = std::min(width, most - edgeX);
    height = std::min(height, tallest - edgeY);
    wxPoint at = CentreOver(wxRect(over.x, over.y, over.width, over.height),
                            wxSize(width + edgeX, height + edgeY),
                            wxRect(area.x, area.y, area.width, area.height));
    gtk_window_resize(GTK_WINDOW(widget), width, height);
    gtk_window_move(GTK_WINDOW(widget), at.x, at.y);
    return FALSE;
}

} // namespace
#endif

void CentreNativeDialog(wxTopLevelWindow* dialog)
{
    if (dialog == nullptr)
        return;
#ifdef __WXGTK__
    GtkWidget* widget = dialog->GetHandle();
    if (widget == nullptr || !GTK_IS_WINDOW(widget))
        return;
    gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
    g_signal_connect(widget, "map-event", G_CALLBACK(fitMappedDialog), nullptr);
#endif
}

wxPoint CentreOver(const wxRect& owner, const wxSize& size, const wxRect& screen)
{
    int x = owner.x + (owner.width - size.x) / 2;
    int y = owner.y + (owner.height - size.y) / 2;
    x = std::max(screen.x, std::min(x, screen.x + screen.width - size.x));
    y = std::max(screen.y, std::min(y, screen.y + screen.height - size.y));
    return wxPoint(x, y);
}

void PlaceOverOwner(wxTopLevelWindow* window, wxWindow* owner)
{
    if (window == nullptr)
        return;
    wxTopLevelWindow* top =
        owner != nullptr ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(owner)) : nullptr;
    // A window that is not shown yet (a frame whose panel asks before the
    // frame opens) stands for the window it was opened from.
    while (top != nullptr && top != window && !top->IsShown() && top->GetParent() != nullptr)
        top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(top->GetParent()));
    if (top != nullptr && (top == window || !top->IsShown() || top->IsIconized()))
        top = nullptr;
    int display = wxDisplay::GetFromWindow(top != nullptr ? static_cast<wxWindow*>(top) : window);
    wxRect screen = wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea();
    wxRect over = top != nullptr ? top->GetScreenRect() : screen;
    window->Move(CentreOver(over, window->GetSize(), screen));
}

namespace {

// The control of a top-level window that gets its keys whenever the window
// is active, whether it is active now or not; null when none.
wxWindow* FocusedControlOf(wxWindow* top)
{
#ifdef __WXGTK__
    GtkWidget* widget = top->GetHandle();
    GtkWidget* focused = widget != nullptr && GTK_IS_WINDOW(widget) ? gtk_window_get_focus(GTK_WINDOW(widget)) : nullptr;
    if (focused == nullptr)
        return nullptr;
    // The innermost window whose widget is or holds the focused one.
    wxWindow* found = nullptr;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (child->IsTopLevel())
                continue;
            GtkWidget* h = child->GetHandle();
            if (h != nullptr && (h == focused || gtk_widget_is_ancestor(focused, h)))
                found = child;
            walk(child);
        }
    };
    walk(top);
    return found;
#else
    wxWindow* focus = wxWindow::FindFocus();
    return focus != nullptr && wxGetTopLevelParent(focus) == top ? focus : nullptr;
#endif
}

// Notes, for each modal dialog open, where the keyboard was when it opened
// and hands it back there when the dialog closes (see InstallFocusReturn).
class FocusReturnHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        dropKept();
        Opened opened;
        opened.dialog = dialog;
        wxWindow* focus = wxWindow::FindFocus();
        wxWindow* top = focus != nullptr ? wxGetTopLevelParent(focus) : nullptr;
        if (top == nullptr || top == dialog) {
            focus = nullptr;
            wxWindow* parent = dialog != nullptr ? dialog->GetParent() : nullptr;
            top = parent != nullptr ? wxGetTopLevelParent(parent) : nullptr;
            // A dialog opened from a menu finds the keyboard with the menu,
            // not with any window: the control the owner gives it to when
            // it is active again is the one that had it.
            if (top != nullptr && top != dialog)
                focus = FocusedControlOf(top);
        }
        opened.window = top;
        opened.control = focus;
        if (auto* text = dynamic_cast<wxTextEntry*>(focus))
            text->GetSelection(&opened.from, &opened.to);
        opened_.push_back(opened);
        return wxID_NONE;
    }

    void Exit(wxDialog* dialog) override
    {
        // A dialog another hook answered without showing it never exits:
        // its note goes with the first dialog below it that does.
        auto it = opened_.end();
        while (it != opened_.begin() && (it - 1)->dialog != dialog)
            --it;
        if (it == opened_.begin())
            return;
        Opened opened = *(it - 1);
        opened_.erase(it - 1, opened_.end());
        auto* back = dynamic_cast<wxTopLevelWindow*>(opened.window.get());
        if (back == dialog)
            return;
        // The owner took no input while the dialog was up, and the toolkit
        // moved its keyboard on meanwhile, from the control that had it to
        // the next one (a text box's whole text selected, for the next key
        // to replace): the control that had it takes it back, with its
        // caret or selection as it was.
        wxWindow* control = opened.control.get();
        wxWindow* focus = wxWindow::FindFocus();
        if (control != nullptr && focus != control && wxGetTopLevelParent(control) == back && TakesInput(back) &&
            control->IsShownOnScreen() && control->IsEnabled()) {
            back->Raise();
            if (dynamic_cast<wxTextEntry*>(control) != nullptr)
                keepSelection(control, opened.from, opened.to);
            control->SetFocus();
            if (auto* text = dynamic_cast<wxTextEntry*>(control))
                text->SetSelection(opened.from, opened.to);
            return;
        }
        GiveKeyboardBack(back, control);
    }

private:
    // GTK selects a text box's whole text whenever the program gives it the
    // keyboard: at once, or when its window is active again. The caret or
    // selection the box had is put back once it has the keyboard.
    void keepSelection(wxWindow* control, long from, long to)
    {
        dropKept();
        kept_ = control;
        keptFrom_ = from;
        keptTo_ = to;
        control->Bind(wxEVT_SET_FOCUS, &FocusReturnHook::onKeptFocus, this);
    }
    void dropKept()
    {
        if (wxWindow* w = kept_.get())
            w->Unbind(wxEVT_SET_FOCUS, &FocusReturnHook::onKeptFocus, this);
        kept_ = nullptr;
    }
    void onKeptFocus(wxFocusEvent& event)
    {
        event.Skip();
        wxWeakRef<wxWindow> control = kept_;
        long from = keptFrom_, to = keptTo_;
        dropKept();
        // After GTK's own selection, which follows the event, and after
        // what the box's own handlers of the event leave for later (a box
        // that selects its text whenever it is entered).
        if (control)
            control->CallAfter([control, from, to] {
                if (control)
                    control->CallAfter([control, from, to] {
                        if (auto* text = dynamic_cast<wxTextEntry*>(control.get()))
                            text->SetSelection(from, to);
                    });
            });
    }

    wxWeakRef<wxWindow> kept_;
    long keptFrom_ = 0, keptTo_ = 0;

    struct Opened {
        wxDialog* dialog = nullptr;
        wxWeakRef<wxWindow> window;
        wxWeakRef<wxWindow> control;
        long from = 0, to = 0;  // a text box's selection, or its caret
    };
    std::vector<Opened> opened_;
};

} // namespace

void InstallReadableSelection()
{
#ifdef __WXGTK__
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || screen == nullptr)
        return;
    installed = true;
    // The theme's named colours, not colours of our own: whatever the theme,
    // a disabled list's selection reads as the theme draws an enabled one.
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider,
                                    "treeview.view:disabled:selected {"
                                    " color: @theme_selected_fg_color;"
                                    " background-color: @theme_selected_bg_color; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
#endif
}

void InstallFocusReturn()
{
    static FocusReturnHook* hook = nullptr;
    if (hook != nullptr)
        return;
    hook = new FocusReturnHook;
    hook->Register();
}

bool OwnedFrame::Show(bool show)
{
    if (show && lockOwner_)
        ownerLock_.Lock(this);
    bool changed = wxFrame::Show(show);
    // Only a frame that held its owner hands the keyboard back: one that
    // left its owner free (the run's windows) may have sent the focus on
    // itself, as Goto does to a parameter, and must not have it taken.
    if (!show && lockOwner_)
        ownerLock_.Give(this);
    return changed;
}

bool OwnedFrame::Destroy()
{
    Hide();
    return wxFrame::Destroy();
}

#ifdef __WXGTK__
// Made from unattendedlook.css at build time (glib-compile-resources).
extern "C" void quorra_unattended_look_register_resource(void);
#endif

namespace {
bool windowSystemFailed = false;

// The theme a run that ends by itself is drawn with: the name under which
// its style sheet is compiled in (unattendedlook.gresource.xml).
const char kUnattendedTheme[] = "quorra-unattended";

// Registers the compiled-in look once, for the toolkit's start to find.
void registerUnattendedLook()
{
#ifdef __WXGTK__
    static bool registered = false;
    if (!registered)
        quorra_unattended_look_register_resource();
    registered = true;
#endif
}

// A variable of the environment set while the toolkit starts, where the
// environment given does not set it, and taken away again: the programs
// this one starts later see the environment it was given.
class StartSetting {
public:
    StartSetting(const char* name, const char* value, bool wanted)
        : name_(name), set_(wanted && std::getenv(name) == nullptr)
    {
        if (set_)
            setenv(name_, value, 1);
    }
    ~StartSetting()
    {
        if (set_)
            unsetenv(name_);
    }
    StartSetting(const StartSetting&) = delete;
    StartSetting& operator=(const StartSetting&) = delete;

private:
    const char* name_;
    bool set_;
};

} // namespace

bool StartWindowSystem(wxApp& app, int& argc, wxChar** argv, bool unattended)
{
    wxString program = argc > 0 ? wxString(argv[0]).AfterLast('/') : wxString();
    bool started;
    {
        // Read once, by the toolkit's start. The environment is changed
        // only while no other thread of the process reads it (a variable
        // set while another thread reads the environment can move the list
        // that thread walks, and the process dies): these are set before
        // the fonts' thread below starts, and the toolkit sets its own
        // (G_FILENAME_ENCODING) and these are taken away after it ended.
        StartSetting noGl("GDK_GL", "disable", unattended);
        StartSetting noBridge("NO_AT_BRIDGE", "1", unattended);
        // The toolkit's own theme, read and applied to every control, cost
        // such a run more than the example's few thousand records; a theme
        // the person who started it chose is kept.
        if (unattended)
            registerUnattendedLook();
        StartSetting plainLook("GTK_THEME", kUnattendedTheme, unattended);
#ifdef __WXGTK__
        // The fonts' configuration is read in a thread of its own once the
        // first font map exists, and the toolkit's first text waits for it.
        // That thread reads the environment: the start waits for it here
        // (the call for the configuration waits), before the toolkit sets
        // its own variable, rather than read the theme meanwhile.
        PangoFontMap* fonts = pango_cairo_font_map_get_default();
        if (PANGO_IS_FC_FONT_MAP(fonts))
            pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(fonts));
#endif
        // The toolkit's own complaint ("Unable to initialize GTK+") would
        // stand before the program's line, which says the same and what to
        // do about it.
        wxLogNull quiet;
        started = app.wxApp::Initialize(argc, argv);
#ifdef __WXGTK__
        // A run that ends by itself shows its windows as any run, but the
        // theme's fades between a control's states (the main window
        // disabled for the run, enabled after it) would only redraw them
        // frame by frame while the run works: each state is drawn at once.
        // The settings are made here, and the theme read with them, while
        // the theme's name is in the environment.
        if (started && unattended)
            g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
#endif
    }
    if (started)
        return true;
    windowSystemFailed = true;
    std::fprintf(stderr,
                 "%s: the window system could not be started: no display could be opened.\n"
                 "Where there is no display, run it under a virtual one: xvfb-run -a %s ...\n",
                 program.utf8_str().data(), program.utf8_str().data());
    std::fflush(stderr);
    return false;
}

wxLayoutDirection ProgramLayoutDirection(const wxApp& app)
{
    if (wxUILocale::GetCurrent().GetName() == wxASCII_STR("C"))
        return wxLayout_LeftToRight;
    return app.wxAppBase::GetLayoutDirection();
}

bool WindowSystemFailed()
{
    return windowSystemFailed;
}
