#include "guitoolkit/msgbox.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/defs.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkdialog.h"
#include "guitoolkit/unattended.h"
#include "util/ownedlink.h"
#include "util/replacefile.h"

namespace {

const char kTraceFailed[] = "Unable to write trace file, becoming interactive %s";
const char kOutOfRange[] = "Out Of Range";
const char kTraceRefused[] = "the unattended run ends: unable to write trace file ";

std::string answerText(int answer)
{
    switch (answer) {
    case wxID_OK: return "OK";
    case wxID_CANCEL: return "Cancel";
    case wxID_YES: return "Yes";
    case wxID_NO: return "No";
    default: return std::to_string(answer);
    }
}

// The caption and the message indented under it, up to the answer.
std::string traceHead(const wxString& caption, const wxString& message)
{
    std::string out = WxToLogText(caption) + ":\n    ";
    std::string text = WxToLogText(message);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 < text.size())
            out += "\n    ";
        else
            out += text[i];
    }
    return out;
}

// The trace file this process writes: opened once and kept, so that every
// entry goes into the file the process began, whatever another user puts at
// its name meanwhile (in a folder others may write, a link swapped over the
// name would otherwise take the next entry wherever it leads).
struct HeldTrace {
    std::string path;   // the TraceFilePath it was opened for
    int fd = -1;
    int error = 0;      // why it could not be made, while fd is -1
};

HeldTrace& heldTrace()
{
    // Kept to the process's end: what is destroyed at exit may still trace.
    static auto &trace = *new HeldTrace();
    return trace;
}

void holdTrace(const std::string& path, int fd, int error)
{
    HeldTrace& t = heldTrace();
    if (t.fd >= 0 && t.fd != fd)
        ::close(t.fd);
    t.path = path;
    t.fd = fd;
    t.error = error;
    // Entries go after what is there, also through a descriptor opened for
    // reading and writing.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
}

// Opens a trace file the process was given only by name: appended to, never
// through a link, and never a file that has other names (its entries would
// land in those files too).
int openNamedTrace(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) && st.st_nlink > 1 ? EMLINK : 0;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The descriptor entries for `path` go to, or -1 with errno set.
int traceDescriptor(const std::string& path)
{
    HeldTrace& t = heldTrace();
    if (t.path != path) {
        int fd = openNamedTrace(path);
        if (fd < 0)
            return -1;
        holdTrace(path, fd, 0);
    }
    if (t.fd < 0) {
        errno = t.error;
        return -1;
    }
    // A trace someone removed starts again under its name; a name that
    // now holds something else is not written through.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The new file is held as the old one was.
            ::flock(fd, LOCK_EX | LOCK_NB);
            holdTrace(path, fd, 0);
        }
    }
    return t.fd;
}

// Appends the entry as a text-mode file would take it (each LF as CR LF) in
// one write, so that the file is complete after every box.
bool appendTrace(const std::string& path, const std::string& entry)
{
    std::string bytes;
    for (char c : entry) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    // A run's writing thread may trace a note (a data source's lock wait)
    // while this thread traces another: the held descriptor is found and
    // written by one at a time.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> hold(oneAtATime);
    int fd = traceDescriptor(path);
    return fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
}

std::string& lastTraced()
{
    static auto &message = *new std::string();  // kept to the process's end
    return message;
}

// True when the entry went to the trace file and the box must not be shown.
// A file that cannot be written ends trace mode for the process and says so.
bool traced(wxWindow* parent, const std::string& entry, const wxString& message)
{
    if (TraceFilePath.empty())
        return false;
    errno = 0;
    if (appendTrace(TraceFilePath, entry)) {
        lastTraced() = WxToLogText(message);
        return true;
    }
    std::string path = TraceFilePath;
    if (IsUnattendedEnd()) {
        // Nobody is there to answer: the run ends instead, and what the
        // box said goes with the reason so that it is not lost.
        RefuseUnattended(std::string(kTraceRefused) + path + " (" + std::strerror(errno) + ")\n" + entry);
        return true;
    }
    TraceFilePath.clear();
    ShowErrorBox(parent, wxString::Format(wxASCII_STR(kTraceFailed), PathToWx(path)));
    return false;
}

int iconKindOf(long style)
{
    if (style & wxICON_EXCLAMATION)
        return TWK_ICONKIND_WARNING;
    if (style & wxICON_HAND)
        return TWK_ICONKIND_ERROR;
    if (style & wxICON_QUESTION)
        return TWK_ICONKIND_QUESTION;
    if (style & TWK_ICON_PICTURE)
        return TWK_ICONKIND_PICTURE;
    return TWK_ICONKIND_INFO;
}

// A choice box's buttons come as plain texts, some from plug-ins: each gets
// a letter of its own for Alt, a word's first letter where one is free, and
// a '&' of its own text is doubled so that it shows as written.
std::string withMnemonics(const char* buttons)
{
    std::vector<std::string> labels(1);
    for (const char* p = buttons; p != nullptr && *p != '\0'; ++p) {
        if (*p == '|')
            labels.emplace_back();
        else
            labels.back() += *p;
    }
    bool taken[256] = {};
    std::string joined;
    for (size_t n = 0; n < labels.size(); ++n) {
        const std::string& label = labels[n];
        size_t pick = std::string::npos;
        for (int wordStartsOnly = 1; wordStartsOnly >= 0 && pick == std::string::npos; --wordStartsOnly)
            for (size_t i = 0; i < label.size() && pick == std::string::npos; ++i) {
                unsigned char c = static_cast<unsigned char>(label[i]);
                bool wordStart = i == 0 || label[i - 1] == ' ';
                if (c < 0x80 && std::isalnum(c) && !taken[std::tolower(c)] && (wordStart || !wordStartsOnly))
                    pick = i;
            }
        if (n > 0)
            joined += '|';
        for (size_t i = 0; i < label.size(); ++i) {
            if (i == pick) {
                joined += '&';
                taken[std::tolower(static_cast<unsigned char>(label[i]))] = true;
            }
            joined += label[i];
            if (label[i] == '&')
                joined += '&';
        }
    }
    return joined;
}

} // namespace

void TraceNote(const wxString& message)
{
    if (TraceFilePath.empty())
        return;
    std::string entry = traceHead(AppName, message) + "\n\n";
    errno = 0;
    if (appendTrace(TraceFilePath, entry))
        return;
    const char* why = std::strerror(errno);
    // A note that does not reach the trace is not lost without a word: an
    // unattended run told to end ends on it, as on a box; otherwise it goes
    // to standard error.
    std::string reason = std::string(kTraceRefused) + TraceFilePath + " (" + why + ")\n" + entry;
    if (IsUnattendedEnd()) {
        RefuseUnattended(reason);
        return;
    }
    std::fprintf(stderr, "%s: unable to write trace file %s (%s)\n%s", WxToWin1252(AppName).c_str(),
                 TraceFilePath.c_str(), why, entry.c_str());
    std::fflush(stderr);
}

void StartTraceFile(const std::string& path)
{
    TraceFilePath = path;
    int fd = MakeFreshFile(path);
    holdTrace(path, fd, fd < 0 ? errno : 0);
}

void HoldTraceFile(const std::string& path, int fd)
{
    holdTrace(path, fd, fd < 0 ? errno : 0);
}

int HeldTraceDescriptor(const std::string& path)
{
    const HeldTrace& t = heldTrace();
    return t.path == path ? t.fd : -1;
}

std::string LastTracedMessage()
{
    return lastTraced();
}

int SplitButtonLabels(const char* text, wxString labels[5])
{
    int count = 0;
    if (!text)
        return 0;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p != '|' && *p != '\0')
            continue;
        if (p > start && count < 5)
            labels[count++] = Win1252ToWx(start, p - start);
        if (*p == '\0')
            break;
        start = p + 1;
    }
    return count;
}

int ShowMessageBox(int defaultAnswer, wxWindow* parent, const wxString& message,
                   const wxString& caption, long style, const wxString& details)
{
    if (traced(parent, traceHead(caption, message) + "\nReturn: " + answerText(defaultAnswer) + "\n\n",
               message))
        return defaultAnswer;

    // answers[n] is the answer of button n; 0 is a box closed without one.
    std::vector<int> answers{wxID_CANCEL};
    std::string labels;
    if (style & (wxYES | wxNO)) {
        labels = "&Yes|&No";
        answers.push_back(wxID_YES);
        answers.push_back(wxID_NO);
    } else {
        // Also for a style naming no button at all: a box needs one to close.
        labels = "&OK";
        answers.push_back(wxID_OK);
    }
    if (style & wxCANCEL) {
        labels += "|&Cancel";
        answers.push_back(wxID_CANCEL);
    }
    int defaultButton = 0;
    for (size_t n = 1; n < answers.size() && defaultButton == 0; ++n)
        if (answers[n] == defaultAnswer)
            defaultButton = static_cast<int>(n);
    int escapeButton = 0;
    for (int safe : {wxID_CANCEL, wxID_NO, wxID_OK})
        for (size_t n = 1; n < answers.size() && escapeButton == 0; ++n)
            if (answers[n] == safe)
                escapeButton = static_cast<int>(n);
    int pressed = RunMessageDialog(parent, message, caption, labels.c_str(), iconKindOf(style),
                                   details, defaultButton, escapeButton);
    if (pressed < 0 || pressed >= static_cast<int>(answers.size()))
        pressed = 0;
    return answers[pressed];
}

int ShowChoiceBox(int defaultIndex, wxWindow* parent, const wxString& message,
                  const wxString& caption, const char* buttons, int iconKind,
                  const wxString& details)
{
    std::string answer = kOutOfRange;
    if (defaultIndex >= 1 && defaultIndex <= 5) {
        wxString labels[5];
        SplitButtonLabels(buttons, labels);
        answer = WxToWin1252(labels[defaultIndex - 1]);
    }
    if (traced(parent, traceHead(caption, message) + "\nReturn: " + answer + "\n\n", message))
        return defaultIndex;
    wxString labels[5];
    int count = SplitButtonLabels(buttons, labels);
    int escapeButton = 0;
    for (int n = 0; n < count && escapeButton == 0; ++n)
        if (labels[n] == wxASCII_STR("Cancel"))
            escapeButton = n + 1;
    return RunMessageDialog(parent, message, caption, withMnemonics(buttons).c_str(), iconKind, details,
                            defaultIndex, escapeButton);
}

int RunMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                     const char* buttons, int iconKind, const wxString& details,
                     int defaultButton, int escapeButton)
{
    TWKDialog dialog(parent, message, caption, buttons, iconKind, details);
    dialog.SetDefaultButton(defaultButton);
    dialog.SetEscapeButton(escapeButton);
    dialog.ShowModal();
    return dialog.GetResult();
}

int RunPlainDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                   const char* buttons)
{
    TWKDialog dialog(parent, message, caption, buttons);
    dialog.ShowModal();
    return dialog.GetResult();
}

wxString ShowChoiceDialog(wxWindow* parent, const wxString& message, const wxString&,
                          const wxArrayString& choices)
{
    ChoiceDialog dialog(parent, message, AppName, choices);
    dialog.ShowModal();
    return dialog.GetChosen();
}

int ShowInfoBox(wxWindow* parent, const wxString& message)
{
    return ShowMessageBox(wxID_OK, parent, message, AppName, wxOK | wxICON_INFORMATION);
}

int ShowInfoBox(int, wxWindow* parent, const wxString& message)
{
    return ShowInfoBox(parent, message);
}

int ShowWarningBox(wxWindow* parent, const wxString& message, long style)
{
    return ShowMessageBox(wxID_OK, parent, message, AppName, style | wxICON_EXCLAMATION);
}

int ShowWarningBoxWithDefault(int defaultAnswer, wxWindow* parent, const wxString& message,
                              long style)
{
    return ShowMessageBox(defaultAnswer, parent, message, AppName, style | wxICON_EXCLAMATION);
}

int ShowQuestionBox(int defaultAnswer, wxWindow* parent, const wxString& message,
                    const wxString&, long style)
{
    return ShowMessageBox(defaultAnswer, parent, message, AppName, style | wxICON_EXCLAMATION);
}

int ShowErrorBox(wxWindow* parent, const wxString& message)
{
    return ShowMessageBox(wxID_OK, parent, message, AppName, wxOK | wxICON_HAND);
}

int ShowErrorBoxWithDetails(wxWindow* parent, const wxString& message, const wxString& details)
{
    return ShowMessageBox(wxID_OK, parent, message, AppName, wxOK | wxICON_HAND, details);
}

int ShowErrorBoxCaptioned(wxWindow* parent, const wxString& message, const wxString&)
{
    return ShowErrorBox(parent, message);
}

int ShowErrorBoxFull(int, wxWindow* parent, const wxString& message, const wxString&, long)
{
    return ShowErrorBox(parent, message);
}

int ShowPictureBox(wxWindow* parent, const wxString& message)
{
    return ShowMessageBox(wxID_OK, parent, message, AppName, wxOK | TWK_ICON_PICTURE);
}

int ShowPictureQuestionBox(wxWindow* parent, const wxString& message)
{
    return ShowMessageBox(wxID_OK, parent, message, AppName, wxYES_NO | TWK_ICON_PICTURE);
}
