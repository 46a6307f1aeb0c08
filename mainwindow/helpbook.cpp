#include "mainwindow/helpbook.h"

#include <algorithm>
#include <string>

#include <wx/bookctrl.h>
#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlfilt.h>
#include <wx/stream.h>
#include <wx/html/htmlwin.h>
#include <wx/sysopt.h>
#include <wx/treectrl.h>

namespace {

// Wide enough for the contents beside a page of text, where the screen allows.
const wxSize kReadableSize(800, 600);

// Reads the book's pages, named *.htm or *.html, as HTML. wx's own HTML
// filter goes by the MIME type alone.
class HelpPageFilter : public wxHtmlFilter {
public:
    bool CanRead(const wxFSFile& file) const override
    {
        wxString name = file.GetLocation().AfterLast(wxT(':')).BeforeFirst(wxT('#')).Lower();
        return name.EndsWith(wxT(".htm")) || name.EndsWith(wxT(".html"));
    }
    // The pages are UTF-8 (plain ASCII as shipped); other bytes read as
    // Latin-1 rather than vanish.
    wxString ReadFile(const wxFSFile& file) const override
    {
        wxInputStream* in = file.GetStream();
        if (in == nullptr)
            return wxString();
        std::string bytes;
        char buffer[4096];
        while (in->Read(buffer, sizeof buffer).LastRead() > 0)
            bytes.append(buffer, in->LastRead());
        wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
        if (text.empty() && !bytes.empty())
            text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
        return text;
    }
};

// Gives every notebook page of the window the notebook's size and lays it
// out: GTK sizes the pages only when it shows them, too late for their lists.
void layOutPages(wxWindow* window)
{
    if (wxBookCtrlBase* book = wxDynamicCast(window, wxBookCtrlBase))
        for (size_t i = 0; i < book->GetPageCount(); ++i) {
            book->GetPage(i)->SetSize(book->GetClientSize());
            book->GetPage(i)->Layout();
        }
    for (wxWindow* child : window->GetChildren())
        layOutPages(child);
}

}  // namespace

HelpBookController::HelpBookController(wxWindow* owner)
    : wxHtmlHelpController(wxHF_DEFAULT_STYLE, owner), owner_(owner)
{
    static bool filterAdded = false;
    if (!filterAdded) {
        wxHtmlWindow::AddFilter(new HelpPageFilter);   // wx owns its filters
        // The pages go by their names (above) and pictures by their bytes,
        // so the files the book opens need no type from the system's MIME
        // database, which wx would otherwise read whole, every type's icon
        // looked up, at the first one: most of the book's cost at start.
        wxSystemOptions::SetOption(wxASCII_STR("filesys.no-mimetypesmanager"), 1);
        filterAdded = true;
    }
}

wxHtmlHelpFrame* HelpBookController::CreateHelpFrame(wxHtmlHelpData* data)
{
    wxHtmlHelpFrame* frame = wxHtmlHelpController::CreateHelpFrame(data);
    int display = owner_ != nullptr ? wxDisplay::GetFromWindow(owner_) : wxNOT_FOUND;
    wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    wxSize wanted = frame->GetSize();
    wanted.IncTo(kReadableSize);
    frame->SetSize(FitHelpWindow(area, wanted));
    // Lay the pages out at that size before GTK first shows them: left at
    // wx's first 20 by 20 they give the scroll bars a negative size.
    frame->Layout();
    layOutPages(frame);
    // The book's own entry would otherwise stand closed above its pages.
    if (wxTreeCtrl* contents = frame->GetHelpWindow()->GetTreeCtrl())
        contents->ExpandAll();
    // Closed from the keyboard as a reader's window is: Esc or Ctrl+W.
    frame->Bind(wxEVT_CHAR_HOOK, [frame](wxKeyEvent& event) {
        bool esc = event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers();
        bool ctrlW = (event.GetKeyCode() == 'W' || event.GetKeyCode() == 'w') &&
                     event.GetModifiers() == wxMOD_CONTROL;
        if (esc || ctrlW)
            frame->Close();
        else
            event.Skip();
    });
    return frame;
}

wxRect FitHelpWindow(const wxRect& workArea, const wxSize& wanted)
{
    wxSize size(std::min(wanted.x, workArea.width), std::min(wanted.y, workArea.height));
    return wxRect(workArea.x + (workArea.width - size.x) / 2, workArea.y + (workArea.height - size.y) / 2,
                  size.x, size.y);
}
