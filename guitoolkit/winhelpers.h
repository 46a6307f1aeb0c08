// Small helpers the program's windows share: shortening paths for titles,
// sizing windows to texts, walking up to ancestors and the texts of
// percentages.
#ifndef GUITOOLKIT_WINHELPERS_H
#define GUITOOLKIT_WINHELPERS_H

#include <cstddef>

#include <wx/frame.h>
#include <wx/gdicmn.h>
#include <wx/localedefs.h>
#include <wx/string.h>

class wxApp;
class wxTopLevelWindow;
class wxStaticText;
class wxDialog;
class wxWindow;

// A path shortened to about maxLength characters for display: the leading
// directories give way first, "/.../dir/file" (a drive path keeps its drive,
// "C:/.../file"); a network path "//server/share/dir/file" shows its first
// remaining directory as "...". A path that fits is returned unchanged.
wxString AbbreviatePath(const wxString& path, size_t maxLength);

// Sets the window's width to that of the text followed by one "W" in the
// window's font (a text field's text area gets that width); height and
// position stay.
void SizeWindowToText(wxWindow* window, const wxString& text);
// Sets the window's height to the other's.
void SetHeightFromWindow(wxWindow* window, wxWindow* other);

// The ancestor `levels` steps up (0 and 1 both give the parent); a negative
// count, or one past the top, gives the topmost ancestor. A window without
// parent is its own topmost ancestor.
wxWindow* GetAncestorWindow(wxWindow* window, int levels);
wxWindow* GetTopAncestorWindow(wxWindow* window);

// Shows the window and waits (about two seconds at most) until the display
// has mapped it. A window manager then knows the window: a dialog made
// transient for it is stacked above it and takes the focus, where one shown
// before the manager knew its parent would end up below it. An iconised
// window is shown without waiting. The window keeps the outer size it had
// before, frame included.
void ShowOnScreen(wxTopLevelWindow* window);

// Sets the least size of the window's inside, within its frame and its
// menu, tool and status bars, and keeps it when a window manager frames the
// window. wx holds a least size as one of the whole window, reckoned from
// the frame's edges known when it is set: before a manager has framed the
// window they count as nothing, and its title and borders would later come
// out of the inside (the bottom of a page cut off).
void SetLeastClientSize(wxTopLevelWindow* window, const wxSize& least);

// The window's scroll bars stand beside its content whenever it does not
// fit, rather than as GTK's overlay that shows only while the pointer moves
// over it: a page cut at the window's edge shows that it scrolls.
void KeepScrollBarsShown(wxWindow* scrolled);

// Esc (without modifiers) anywhere in the window presses its button with
// the given id when that exists and is enabled; otherwise it closes the
// window as its close box would, when it has one. Esc pressed in another
// top-level window (one opened from this window lets its keys travel up to
// it) is that window's own and is left alone.
void BindEscapeTo(wxTopLevelWindow* window, int buttonId);

// Asks the window manager to put a toolkit's own dialog (a file chooser)
// in the middle of its parent: left to itself, one may place it at the
// screen's top-left corner. A chooser that opens larger than its parent
// and than half the screen's work area is made the larger of the two (two
// thirds of the work area at most) and put in the middle of its parent, so
// that it stands over it rather than against the screen's corner.
void CentreNativeDialog(wxTopLevelWindow* dialog);

// Where a window of the size goes centred over the owner's rectangle, kept
// inside the screen's: one larger than the screen keeps its top-left corner
// on it.
wxPoint CentreOver(const wxRect& owner, const wxSize& size, const wxRect& screen);

// Moves the top-level window to the middle of the owner's top-level window,
// inside the work area of the display the owner is on; without an owner
// (or with one hidden or iconised), to the middle of that work area.
void PlaceOverOwner(wxTopLevelWindow* window, wxWindow* owner);

// From now on every modal dialog, ours or the toolkit's own (print, file,
// message), gives the keyboard back when it closes to the window that had
// it when the dialog opened (else to the dialog's parent): that window is
// raised and its control takes the focus again. Left to the window manager,
// the focus may go to a window the dialog's owner has disabled (a preview's
// main window), where no key does anything. Installed once per program;
// later calls do nothing.
void InstallFocusReturn();

// The OK button of a box that is only read gets the keyboard, and Return
// (or Enter of the keypad) closes the box with OK whichever of its controls
// has the keyboard: its text would otherwise keep the key.
void OkOnReturn(wxDialog* dialog, wxWindow* ok);

// Whether a control of the top-level window holds the window's keyboard
// (the control that gets the keys whenever the window is active).
bool HasFocusedControl(wxWindow* window);
// Whether a window can take the keyboard: shown, enabled, not going.
bool TakesInput(wxWindow* window);

// Raises `owner` and gives it the keyboard, unless one of its controls has
// it already: `control` when it is one of owner's that can take it, else
// the owner itself (which passes it on to its control that had it last).
// Nothing happens to an owner that cannot take input.
void GiveKeyboardBack(wxTopLevelWindow* owner, wxWindow* control);

// Gives the keyboard back to the window the closing frame was opened from:
// its top-level window is raised and, unless one of its controls has the
// focus already, the window the frame was opened from (a panel: its control
// that had the focus last) takes it. Call once the frame is hidden and the
// owner enabled.
void ReturnFocusToOwner(wxWindow* frame);

// The top-level window a frame was opened from takes no input while the
// frame is open, as the owner of a dialog would. Lock when the frame is
// shown, Release when it goes (the destructor releases too); a window that
// was already disabled stays as it was.
class OwnerLock {
public:
    OwnerLock() = default;
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
    ~OwnerLock() { Release(); }
    void Lock(wxWindow* frame);
    void Release();
    // Release, then the keyboard back to the owner (ReturnFocusToOwner).
    void Give(wxWindow* frame)
    {
        Release();
        ReturnFocusToOwner(frame);
    }

private:
    wxWindow* owner_ = nullptr;
    class Watch;
    Watch* watch_ = nullptr;
};

// A frame that can hold the window it was opened from as a dialog holds its
// owner: LockOwnerWhileShown, asked before Show, keeps that window from
// input while the frame is shown; hidden or destroyed, the frame gives it
// back the keyboard.
class OwnedFrame : public wxFrame {
public:
    using wxFrame::wxFrame;
    void LockOwnerWhileShown() { lockOwner_ = true; }
    bool Show(bool show = true) override;
    bool Destroy() override;

private:
    OwnerLock ownerLock_;
    bool lockOwner_ = false;
};

// From now on a list that is disabled shows its selected row in the theme's
// own colours for a selection (its selected text on its selected
// background), as an enabled list does: the theme's pale text of a disabled
// row cannot be read on the selection's colour. The list still takes no
// input. Installed once per program; later calls do nothing.
void InstallReadableSelection();

// Alt with the label's underlined letter ("&Path") puts the keyboard focus
// into the field the label names. wx ties a label to the control created
// next after it; a field created before its label needs this.
void LabelField(wxStaticText* label, wxWindow* field);

// Asks the window manager to keep the window above the owner's top-level
// window, as a dialog stands above its parent: a click on the owner (which
// a preview keeps disabled) no longer brings the owner over the window and
// hides it. In wx the window stays no child of the owner. A window that
// holds its owner as a modal dialog does (the owner disabled while it is
// open) says so with `modal`: the manager then hands the keyboard of a
// click on the owner to the window. A null owner leaves the window as it
// is.
void KeepAboveOwner(wxTopLevelWindow* window, wxWindow* owner, bool modal = false);

// Stands the window above its parent again, after the parent was shown. A
// window manager that met the window before its parent was on the screen
// did not tie the two together and stacks the parent above it.
void StackAboveParent(wxTopLevelWindow* window);

// Where a window of the size goes beside the owner's rectangle without
// covering it, inside the screen's: right of it, else left, else below,
// else above; when none has room, centred over the owner.
wxPoint PlaceBeside(const wxRect& owner, const wxSize& size, const wxRect& screen);

// The text cut to its first n characters followed by "..." when longer.
wxString TruncateWithEllipsis(const wxString& text, size_t n);
// Copies only ASCII letters, digits, '-', '@' and '_' and terminates the
// destination, which must hold as many bytes as the source.
void FilterNameChars(const char* source, char* destination);
// The text as it fits the width in the window's font: its head and tail
// around " ... ", shorter by two characters each attempt. When not even
// " ... " fits, that is the answer.
wxString FitTextToWidth(wxWindow* window, const wxString& text, int width);

// "(12.5%)": part of whole with that many decimals; "(0.0%)" when whole is
// 0, "(100%)" without decimals, "(<0.1%)" for a positive share that would
// show as zero.
wxString FormatPercent(int decimals, long part, long whole);
wxString FormatPercentValue(int decimals, double value);

// "<prefix><name> - [<path> *] - <extra>" with the path abbreviated to 40
// characters; the parts that are empty are left out (" - [*]" when only
// modified).
void SetWindowTitle(wxWindow* window, const wxString& path, const wxString& extra, bool modified,
                    const wxString& name, const wxString& prefix);

// The toolkit's start, which opens the display: the application object's
// Initialize. Without a display the toolkit gives its reason on standard
// error; this adds how to run the program there (under xvfb-run -a), and
// WindowSystemFailed() then tells the program's entry, which chooses its
// exit status. A program that will end by itself, with nobody at the
// screen to answer it (`unattended`), starts the toolkit without what only
// a person there uses: no GL for choosing the windows' visuals (nothing
// here draws with GL; loading it cost as much as the rest of the start),
// no bridge to the accessibility tools (which starts a session bus), no
// fades between a control's states, and a plain look of its own
// (unattendedlook.css) instead of the toolkit's theme, unless GTK_THEME
// names one. Its windows show the same controls in the same places. The
// programs it starts get the environment it was given.
bool StartWindowSystem(wxApp& app, int& argc, wxChar** argv, bool unattended = false);
// The direction the programs' windows are laid out in: the application
// object's GetLayoutDirection. The programs choose no language of the
// toolkit's, whose locale then stays "C", left to right; the toolkit would
// find that out by building its table of all the languages it knows at the
// first window (12 million instructions at every start). Under any other
// locale the toolkit is asked.
wxLayoutDirection ProgramLayoutDirection(const wxApp& app);
bool WindowSystemFailed();

#endif
