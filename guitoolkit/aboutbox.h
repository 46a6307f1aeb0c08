// The About box: a picture, the product's texts and a read-only list of the
// version of every component the program is built from, so that a support
// call can read them off one window.
#ifndef GUITOOLKIT_ABOUTBOX_H
#define GUITOOLKIT_ABOUTBOX_H

#include <memory>

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include "core/kplist.h"

class DAT;
class wxTextCtrl;

class AboutBox : public wxDialog {
public:
    enum { DialogId = 6000, TextId = 6002 };
    // flags: with AboutPictureAbove the picture sits above the list; without
    // it the two texts are shown beside the picture.
    enum { AboutPictureAbove = 1 };

    // The list comes after the two texts: text2, text1, the caller's lines
    // (the services' versions), then the toolkit's, the window library's,
    // the core's, the report parser's and the data access library's.
    // Blank lines are left out. Ended by OK (wxID_OK).
    AboutBox(wxWindow* parent, const wxString& title, const wxString& text1, const wxString& text2,
             const KPList<wxString>& lines, const wxBitmap& image, int x = -1, int y = -1,
             int w = -1, int h = -1, long flags = 0);
    ~AboutBox() override;

    const wxString& GetText() const { return text_; }

private:
    void addLine(const wxString& line);

    std::unique_ptr<DAT> versionSource_;
    wxBitmap image_;
    wxString text1_;
    wxString text2_;
    wxString text_;
    wxTextCtrl* list_;
};

#endif
