// The toolkit's grids. In a TWKGrid, Tab and Shift+Tab move the keyboard
// focus to the next or previous control of the form instead of to another
// cell. szGrid also gives column 1 whatever width the others leave.
#ifndef GUITOOLKIT_TWKGRID_H
#define GUITOOLKIT_TWKGRID_H

#include <wx/grid.h>

// Tab (Shift+Tab backwards) from the window that sent the event moves the
// focus on and consumes the event; any other key goes on to the grid.
void NavigateOnTab(wxKeyEvent& event);

class TWKGrid : public wxGrid {
public:
    TWKGrid(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxDefaultSize, long style = wxWANTS_CHARS,
            const wxString& name = wxASCII_STR(wxGridNameStr));

    // Key-down handling; a derived grid may replace it.
    virtual void OnKeyDown(wxKeyEvent& event);

private:
    void onKeyDownEvent(wxKeyEvent& event) { OnKeyDown(event); }

    wxDECLARE_EVENT_TABLE();
};

class szGrid : public TWKGrid {
public:
    szGrid(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize, long style = wxWANTS_CHARS,
           const wxString& name = wxASCII_STR(wxGridNameStr));

    // Column 1's width from the client width w and the cols (at least one)
    // column widths: w - 50 with one column (the only column then takes
    // it), w - col0 - 30 with two, w - col0 - col2 - 30 with three, and so
    // on less every other column; never below -1 (wx then sizes the column
    // to its label).
    static int FillWidth(int clientWidth, const int* colWidths, int cols);

private:
    void onSize(wxSizeEvent& event);

    wxDECLARE_EVENT_TABLE();
};

#endif
