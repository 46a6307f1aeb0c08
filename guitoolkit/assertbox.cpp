#include "guitoolkit/assertbox.h"

#include <cstdio>
#include <exception>
#include <string>

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "core/twkex.h"
#include "util/diag.h"
#include "dataaccess/twkdat32.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

namespace {

// What an exception that is neither a TWKEx nor a standard one says.
const char kUnknownFailure[] = "An unexpected error stopped the last action.";

int ShowAssertBox(const char* title, const char* text, int fatal)
{
    // Standard error keeps the report too: a log of a run started from a
    // terminal or a script shows it even when no one saw the box.
    fprintf(stderr, "%s: %s\n", title, text);
    fflush(stderr);
    // A box needs the running application and its window thread.
    if (wxTheApp == nullptr || !wxThread::IsMain())
        return DIAG_BOX_OK;
    wxWindow* top = wxTheApp->GetTopWindow();
    wxWindow* parent = top != nullptr && top->IsShown() ? top : nullptr;
    long style = wxOK | wxICON_HAND | (fatal ? 0 : wxCANCEL);
    int answer = ShowMessageBox(wxID_OK, parent, Win1252ToWx(text), Win1252ToWx(title), style);
    return !fatal && answer == wxID_CANCEL ? DIAG_BOX_CANCEL : DIAG_BOX_OK;
}

}  // namespace

void InstallAssertBox()
{
    DIAG_SetAssertBox(ShowAssertBox);
    DATUTIL_SetAssertBox(ShowAssertBox);
}

bool ReportEventException()
{
    std::string text;
    try {
        throw;
    } catch (const TWKEx& e) {
        text = e.GetText();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = kUnknownFailure;
    }
    if (text.empty())
        return true;
    // A box that itself brings a failure (its parent repainted) would
    // otherwise open another above it, without end.
    static bool reporting = false;
    if (reporting || wxTheApp == nullptr) {
        fprintf(stderr, "%s\n", text.c_str());
        fflush(stderr);
        return true;
    }
    reporting = true;
    // Above the window the operator was working in, which keeps the keyboard
    // when the box closes.
    wxWindow* parent = wxGetActiveWindow();
    if (parent == nullptr || !parent->IsShown())
        parent = wxTheApp->GetTopWindow();
    ShowErrorBox(parent != nullptr && parent->IsShown() ? parent : nullptr, Win1252ToWx(text));
    reporting = false;
    return true;
}
