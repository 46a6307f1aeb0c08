/*
 * Builds the whole dialog in its constructor, in three stages. The version lines are first
 * gathered into one string, then one of two layouts is chosen by the flags and creates the list
 * field, and last the string is put into that field. The gathering must be complete before the
 * layout starts, because the field's height is worked out from the number of lines in the string.
 */
#include "guitoolkit/aboutbox.h"

#include <algorithm>
#include <cstdio>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/version.h>

#include "core/dat.h"
#include "core/report.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

namespace {

const char kToolkitVersion[] = "1.3.12";
const char kCoreVersion[] = "2.0.44.5";

// The result is cut to 199 characters by the buffer. The newline that ends each format is trimmed
// off again by addLine.
wxString formatLine(const char* format, const char* value)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, format, value);
    return Win1252ToWx(buf);
}

// A list of a dozen lines would hide its last ones behind a scroll bar:
// the field grows to show them all, up to twenty lines.
void growToLines(wxTextCtrl* field, const wxString& text)
{
    int lines = 1;
    for (wxUniChar c : text)
        if (c == '\n')
            ++lines;
    // With a character height of 16, twelve lines want 12 * 18 + 12 = 228 pixels, so a field 120
    // high grows; five lines want 102 and leave it alone. The cap of twenty lines gives 372. Lines
    // that wrap are not counted.
    int wanted = std::min(lines, 20) * (field->GetCharHeight() + 2) + 12;
    wxSize size = field->GetMinSize();
    if (wanted > size.y)
        field->SetMinSize(wxSize(size.x, wanted));
}

} // namespace

AboutBox::AboutBox(wxWindow* parent, const wxString& title, const wxString& text1,
                   const wxString& text2, const KPList<wxString>& lines, const wxBitmap& image, int x,
                   int y, int w, int h, long flags)
    : wxDialog(parent, DialogId, title, wxPoint(x, y), wxSize(w, h), wxCAPTION, wxASCII_STR("dialog")),
      versionSource_(new DAT(true)), image_(image), text1_(text1), text2_(text2), list_(nullptr)
{
    addLine(text2);
    addLine(text1);
    for (KPIterator<wxString> it(lines); it; ++it)
        addLine(it.current());
    addLine(formatLine("Vantrel Version %s\n", kToolkitVersion));
    // The window library's version is the one this program was built with.
    addLine(formatLine("WX Library Version %s\n", "wxWidgets " wxVERSION_NUM_DOT_STRING));
    addLine(formatLine("Kelmist Version %s\n", kCoreVersion));
    addLine(Win1252ToWx(GetReportParserVersion().c_str()));
    KPList<KPString> libraryLines = versionSource_->GetVersionInfo();
    for (KPIterator<KPString> it(libraryLines); it; ++it)
        addLine(Win1252ToWx(it.current().c_str()));
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    // The two layouts treat size and place differently: this one keeps a w and h that are both
    // given and centres on the parent, while the other is always fitted to its content and stays
    // at x, y.
    if (flags & AboutPictureAbove) {
        if (image_.IsOk())
            top->Add(new wxStaticBitmap(this, wxID_ANY, image_), wxSizerFlags().Centre());
        list_ = new wxTextCtrl(this, TextId, wxString(), wxDefaultPosition, wxSize(300, 120),
                               wxTE_MULTILINE | wxTE_READONLY | wxBORDER_SIMPLE);
        growToLines(list_, text_);
        top->Add(list_, wxSizerFlags(1).Expand());
        top->Add(new wxStaticText(this, TextId, wxString(), wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL),
                 wxSizerFlags().Expand());
        top->Add(new wxButton(this, wxID_OK, wxASCII_STR("&OK")), wxSizerFlags().Centre().Border(wxALL, 4));
        SetSizer(top);
        if (w < 0 || h < 0)
            Fit();
        CentreOnParent();
    } else {
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        wxBoxSizer* texts = new wxBoxSizer(wxVERTICAL);
        texts->Add(new wxStaticText(this, TextId, text1), wxSizerFlags().Border(wxALL, 2));
        texts->Add(new wxStaticText(this, TextId, text2), wxSizerFlags().Border(wxALL, 2));
        // The picture's margin on the left too, so the texts do not touch
        // the dialog's edge.
        row->Add(texts, wxSizerFlags(1).CentreVertical().Border(wxLEFT, 8));
        if (image_.IsOk())
            row->Add(new wxStaticBitmap(this, wxID_ANY, image_), wxSizerFlags().Border(wxALL, 10));
        top->Add(row, wxSizerFlags().Expand());
        list_ = new wxTextCtrl(this, TextId, wxString(), wxDefaultPosition, wxSize(330, 140),
                               wxTE_MULTILINE | wxTE_READONLY);
        growToLines(list_, text_);
        top->Add(list_, wxSizerFlags(1).Expand().Border(wxALL, 6));
        top->Add(new wxButton(this, wxID_OK, wxASCII_STR("&OK")), wxSizerFlags().Centre().Border(wxALL, 4));
        SetSizerAndFit(top);
    }

    // The read-only style stops typing only, so the program can still set the text.
    list_->Clear();
    list_->SetValue(text_);
    // The box opens with the keyboard on OK, and Return closes it from the
    // version list too (a click there to copy a line).
    OkOnReturn(this, FindWindow(wxID_OK));
}

// Defined here, where DAT is a complete type, because the unique_ptr to it cannot be destroyed
// with the header's forward declaration alone.
AboutBox::~AboutBox() = default;

void AboutBox::addLine(const wxString& line)
{
    wxString trimmed = line;
    trimmed.Trim(true).Trim(false);
    if (trimmed.empty())
        return;
    // The newline goes between lines and never after the last, so growToLines can count newlines
    // plus one.
    if (!text_.empty())
        text_ += wxUniChar('\n');
    text_ += trimmed;
}
