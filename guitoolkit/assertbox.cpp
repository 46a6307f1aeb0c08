#include "guitoolkit/assertbox.h"

#include <cstdio>

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "util/diag.h"
#include "dataaccess/twkdat32.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

namespace {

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
