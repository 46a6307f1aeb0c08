#include "guitoolkit/twkgrid.h"

#include <algorithm>
#include <vector>

#include <wx/panel.h>

namespace {

// The first (or last) window at or below w that takes the focus from the
// keyboard: panels are searched through, other windows (a grid included)
// are one stop each.
wxWindow* edgeStop(wxWindow* w, bool first)
{
    if (!w->IsShown() || !w->IsEnabled() || w->IsTopLevel())
        return nullptr;
    if (dynamic_cast<wxPanel*>(w)) {
        const wxWindowList& children = w->GetChildren();
        if (first) {
            for (wxWindowList::const_iterator it = children.begin(); it != children.end(); ++it)
                if (wxWindow* stop = edgeStop(*it, true))
                    return stop;
        } else {
            for (wxWindowList::const_reverse_iterator it = children.rbegin(); it != children.rend(); ++it)
                if (wxWindow* stop = edgeStop(*it, false))
                    return stop;
        }
    }
    return w->AcceptsFocusFromKeyboard() ? w : nullptr;
}

// Moves the focus to the next (previous) stop after from in its form's tab
// order, wrapping round at the top-level window. wx's Navigate leaves this
// to GTK, whose traversal from a grid steps into the grid's inner windows
// instead of leaving it.
void moveFocusOn(wxWindow* from, bool forward)
{
    wxWindow* w = from;
    while (!w->IsTopLevel() && w->GetParent()) {
        wxWindow* parent = w->GetParent();
        std::vector<wxWindow*> siblings(parent->GetChildren().begin(), parent->GetChildren().end());
        if (!forward)
            std::reverse(siblings.begin(), siblings.end());
        std::vector<wxWindow*>::iterator at = std::find(siblings.begin(), siblings.end(), w);
        for (++at; at < siblings.end(); ++at) {
            if (wxWindow* stop = edgeStop(*at, forward)) {
                stop->SetFocusFromKbd();
                return;
            }
        }
        w = parent;
    }
    std::vector<wxWindow*> top(w->GetChildren().begin(), w->GetChildren().end());
    if (!forward)
        std::reverse(top.begin(), top.end());
    for (wxWindow* child : top) {
        if (wxWindow* stop = edgeStop(child, forward)) {
            stop->SetFocusFromKbd();
            return;
        }
    }
}

} // namespace

void NavigateOnTab(wxKeyEvent& event)
{
    wxWindow* sender = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (event.GetKeyCode() == WXK_TAB && sender && sender->GetParent()) {
        // Keys reach the grid from its cell window, which is no stop of the
        // form's tab order: the focus moves on from the grid itself.
        while (dynamic_cast<wxGrid*>(sender->GetParent()) && sender->GetParent()->GetParent())
            sender = sender->GetParent();
        moveFocusOn(sender, !event.ShiftDown());
        return;
    }
    event.Skip();
}

wxBEGIN_EVENT_TABLE(TWKGrid, wxGrid)
    EVT_KEY_DOWN(TWKGrid::onKeyDownEvent)
wxEND_EVENT_TABLE()

TWKGrid::TWKGrid(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                 const wxString& name)
    : wxGrid(parent, id, pos, size, style, name)
{
}

void TWKGrid::OnKeyDown(wxKeyEvent& event)
{
    NavigateOnTab(event);
}

wxBEGIN_EVENT_TABLE(szGrid, TWKGrid)
    EVT_SIZE(szGrid::onSize)
wxEND_EVENT_TABLE()

szGrid::szGrid(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
               const wxString& name)
    : TWKGrid(parent, id, pos, size, style, name)
{
}

int szGrid::FillWidth(int clientWidth, const int* colWidths, int cols)
{
    int width = clientWidth - 50;
    if (cols > 1) {
        width = clientWidth - 30;
        for (int i = 0; i < cols; ++i)
            if (i != 1)
                width -= colWidths[i];
    }
    return width < -1 ? -1 : width;
}

void szGrid::onSize(wxSizeEvent&)
{
    const int cols = GetNumberCols();
    if (cols == 0)
        return;
    std::vector<int> widths(cols);
    for (int i = 0; i < cols; ++i)
        widths[i] = GetColSize(i);
    // With a single column there is no column 1; that column fills instead.
    SetColSize(cols == 1 ? 0 : 1, FillWidth(GetClientSize().x, widths.data(), cols));
    // Lay the grid's own windows out for the new size, as wxGrid's handler
    // would, since the event does not go on to it.
    CalcDimensions();
}
