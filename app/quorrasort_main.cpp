// Entry of quorrasort. The toolkit's assertion reports are off and its debug
// messages dropped before the application object exists; the usage text
// asked for with --help ends the program without an error.
#include <wx/app.h>
#include <wx/log.h>

#include "app/orvsortv3.h"

wxIMPLEMENT_APP_NO_MAIN(OrvsortV3);

int main(int argc, char** argv)
{
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    int result = wxEntry(argc, argv);
    return OrvsortV3::HelpShown() ? 0 : result;
}
