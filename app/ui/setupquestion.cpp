#include "app/ui/setupquestion.h"

#include <wx/defs.h>

#include "core/convert.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

namespace {

const char kCaption[] = "Setup File";
const char kOutOfDate[] = "The Setup File is out of date.";
const char kFile[] = "\nFile: ";
const char kPath[] = "\nPath: ";
const char kSave[] = "\nDo you want to save the changes?";

} // namespace

bool AskToResaveOlderSetup(wxWindow* parent, const char* path)
{
    wxString text = Win1252ToWx(kOutOfDate) + Win1252ToWx(kFile) + PathToWx(PathFileName(path).c_str()) +
                    Win1252ToWx(kPath) + PathToWx(PathDirectory(path).c_str()) + Win1252ToWx(kSave);
    return ShowMessageBox(wxID_NO, parent, text, Win1252ToWx(kCaption), wxYES_NO | wxICON_QUESTION) ==
           wxID_YES;
}
