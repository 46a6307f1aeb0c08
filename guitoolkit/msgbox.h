// Messages and questions put to the user. Every box goes through
// ShowMessageBox or ShowChoiceBox; while TraceFilePath (appglobals.h) is set
// they show nothing, append an entry to that file and answer at once:
//
//   <caption>:
//       <message line>
//       <message line>
//   Return: <answer>
//   <empty line>
//
// with CR LF line ends. When the file cannot be written the process turns
// interactive for good and says so in an error box; a process that must end
// by itself (unattended.h) is ended instead, the reason and the box's text
// on standard error.
#ifndef GUITOOLKIT_MSGBOX_H
#define GUITOOLKIT_MSGBOX_H

#include <string>

#include <wx/arrstr.h>
#include <wx/string.h>

class wxWindow;

// Style bit of the toolkit's own picture in place of a stock icon.
enum { TWK_ICON_PICTURE = 0x1000 };

// Icon kinds of the toolkit's dialog.
enum { TWK_ICONKIND_ERROR = 1, TWK_ICONKIND_INFO = 2, TWK_ICONKIND_WARNING = 3,
       TWK_ICONKIND_PICTURE = 4, TWK_ICONKIND_QUESTION = 5 };

// Answers wxID_OK, wxID_CANCEL (also a box closed without a button), wxID_YES
// or wxID_NO; the button of defaultAnswer is the one Enter presses. Esc
// answers Cancel, else No, else OK: the answer that changes nothing. style: wxYES/wxNO, wxOK, wxCANCEL, wxICON_EXCLAMATION,
// wxICON_HAND, wxICON_QUESTION, TWK_ICON_PICTURE (information without any).
int ShowMessageBox(int defaultAnswer, wxWindow* parent, const wxString& message,
                   const wxString& caption, long style, const wxString& details = wxString());

// buttons: up to five labels separated by '|'. Answers the 1-based number of
// the button pressed, 0 when closed without one; in trace mode defaultIndex.
// Enter presses button defaultIndex; Esc presses a button labelled Cancel,
// and without one closes the box as its close box does.
int ShowChoiceBox(int defaultIndex, wxWindow* parent, const wxString& message,
                  const wxString& caption, const char* buttons, int iconKind,
                  const wxString& details = wxString());

// While the trace file is kept, appends a note that nothing asked: the
// caption AppName and the message, without an answer. Shows nothing;
// a note that cannot be written is dropped, since it must not end a run
// that went through.
void TraceNote(const wxString& message);

// Makes `path` the trace file (TraceFilePath): a new empty file in place of
// whatever has that name, opened once and written through that one opening
// for the rest of the process. When it cannot be made the first box says
// why, as for any trace file that cannot be written.
void StartTraceFile(const std::string& path);
// The trace file `path` is the open descriptor `fd`, which the toolkit owns
// from now on and writes every entry through while TraceFilePath is `path`;
// -1 for one that could not be made, errno saying why, which the first box
// then tells.
// A trace file named only through TraceFilePath is opened at its first
// entry and kept alike.
void HoldTraceFile(const std::string& path, int fd);
// The descriptor held for the trace file `path`, -1 when none is.
int HeldTraceDescriptor(const std::string& path);

// The message (Windows-1252) of the last box written to the trace file,
// empty before the first: what an unattended run that ends on a failure
// repeats on standard error.
std::string LastTracedMessage();

// Shows the toolkit's dialog modally; the 1-based button number, 0 if none.
// defaultButton (1-based; 0 for none) is the one Enter presses.
// escapeButton (1-based) is the one Esc presses; 0: Esc closes the box
// without a button.
int RunMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                     const char* buttons, int iconKind, const wxString& details,
                     int defaultButton = 0, int escapeButton = 0);
// The same without icon or details, staying on top.
int RunPlainDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                   const char* buttons);

// Cuts text at each '|' into labels[0..4], skipping empty pieces; returns
// how many were stored. Null stores nothing.
int SplitButtonLabels(const char* text, wxString labels[5]);

// Shows a drop-down choice captioned AppName; the chosen string, empty after
// Cancel.
wxString ShowChoiceDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                          const wxArrayString& choices);

// Wrappers: caption AppName, no details. Unused arguments are kept for the
// callers that pass them.
int ShowInfoBox(wxWindow* parent, const wxString& message);
int ShowInfoBox(int unused, wxWindow* parent, const wxString& message);
int ShowWarningBox(wxWindow* parent, const wxString& message, long style);
int ShowWarningBoxWithDefault(int defaultAnswer, wxWindow* parent, const wxString& message,
                              long style);
int ShowQuestionBox(int defaultAnswer, wxWindow* parent, const wxString& message,
                    const wxString& unusedCaption, long style);
int ShowErrorBox(wxWindow* parent, const wxString& message);
int ShowErrorBoxWithDetails(wxWindow* parent, const wxString& message, const wxString& details);
int ShowErrorBoxCaptioned(wxWindow* parent, const wxString& message,
                          const wxString& unusedCaption);
int ShowErrorBoxFull(int unusedDefault, wxWindow* parent, const wxString& message,
                     const wxString& unusedCaption, long unusedStyle);
int ShowPictureBox(wxWindow* parent, const wxString& message);
int ShowPictureQuestionBox(wxWindow* parent, const wxString& message);

#endif
