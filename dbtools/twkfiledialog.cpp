#include "dbtools/twkfiledialog.h"

#include <wx/button.h>
#include <wx/filectrl.h>
#include <wx/filename.h>
#include <wx/generic/filectrlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "guitoolkit/msgbox.h"
#include "guitoolkit/winhelpers.h"

namespace {

wxString S(const char* ascii) { return wxString::FromAscii(ascii); }

// The pattern of filter index (0-based) of a wildcard list.
wxString patternOf(const wxString& wildcard, int index)
{
    wxArrayString descriptions, patterns;
    wxParseCommonDialogsFilter(wildcard, descriptions, patterns);
    return index >= 0 && index < static_cast<int>(patterns.size()) ? patterns[index] : wxString();
}

} // namespace

TWKFileDialog::TWKFileDialog(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                             const wxString& defaultFile, const wxString& wildcard, long style,
                             const wxPoint& pos)
    : ctrl_(nullptr), odbcIndex_(FindOdbcFilter(wildcard))
{
    wxFileDialogBase::Create(parent, message, defaultDir, defaultFile, wildcard, style, pos,
                             wxDefaultSize, S("filedlg"));
    wxDialog::Create(parent, wxID_ANY, message, pos, wxSize(640, 440),
                     wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, S("filedlg"));

    long ctrlStyle = (style & wxFD_SAVE) ? wxFC_SAVE : wxFC_OPEN;
    if (style & wxFD_MULTIPLE)
        ctrlStyle |= wxFC_MULTIPLE;
    ctrl_ = new wxGenericFileCtrl(this, FileCtrlId, m_dir, m_fileName, m_wildCard, ctrlStyle);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ctrl_, wxSizerFlags(1).Expand().Border(wxALL, 4));
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, (style & wxFD_SAVE) ? S("&Save") : S("&Open")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, S("&Cancel")));
    buttons->Realize();
    sizer->Add(buttons, wxSizerFlags().Expand().Border(wxALL, 4));
    SetSizer(sizer);
    SetMinSize(wxSize(480, 320));

    // The keyboard starts in the name field, its name selected: typing a
    // name replaces it and Enter takes it, where the file list would jump
    // to a file by its first letters and take that one.
    for (wxWindow* child : ctrl_->GetChildren()) {
        if (wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(child)) {
            Bind(wxEVT_INIT_DIALOG, [text](wxInitDialogEvent& event) {
                event.Skip();
                text->SetFocus();
                text->SelectAll();
            });
            break;
        }
    }
    Bind(wxEVT_FILECTRL_FILTERCHANGED, &TWKFileDialog::onFilterChanged, this, FileCtrlId);
    Bind(wxEVT_FILECTRL_FILEACTIVATED, &TWKFileDialog::onActivated, this, FileCtrlId);
    Bind(wxEVT_BUTTON, &TWKFileDialog::onOk, this, wxID_OK);
}

int TWKFileDialog::FindOdbcFilter(const wxString& wildcard)
{
    wxArrayString descriptions, patterns;
    wxParseCommonDialogsFilter(wildcard, descriptions, patterns);
    int found = -1;
    for (size_t i = 0; i < descriptions.size(); ++i)
        if (descriptions[i].StartsWith(S("ODBC")))
            found = static_cast<int>(i);
    return found;
}

void TWKFileDialog::SetFilterIndex(int filterIndex)
{
    wxFileDialogBase::SetFilterIndex(filterIndex);
    if (ctrl_ != nullptr)
        ctrl_->SetFilterIndex(filterIndex);
}

void TWKFileDialog::SetPath(const wxString& path)
{
    wxString dir, name, ext;
    wxFileName::SplitPath(path, &dir, &name, &ext);
    m_dir = dir;
    m_fileName = ext.empty() ? name : name + S(".") + ext;
    m_path = path;
    if (ctrl_ != nullptr) {
        ctrl_->SetDirectory(m_dir);
        ctrl_->SetFilename(m_fileName);
    }
}

void TWKFileDialog::GetPaths(wxArrayString& paths) const
{
    paths.clear();
    for (const wxString& name : names_) {
        if (name.StartsWith(S("/")))
            paths.push_back(name);
        else if (m_dir.EndsWith(S("/")))
            paths.push_back(m_dir + name);
        else
            paths.push_back(m_dir + S("/") + name);
    }
}

void TWKFileDialog::onFilterChanged(wxFileCtrlEvent& event)
{
    // Choosing the ODBC filter ends the dialog as if cancelled; ShowModal
    // turns that into the pseudo-result.
    if (odbcIndex_ >= 0 && event.GetFilterIndex() == odbcIndex_ && IsModal())
        EndModal(wxID_CANCEL);
}

bool TWKFileDialog::acceptable()
{
    wxArrayString chosen;
    ctrl_->GetPaths(chosen);
    if (chosen.empty() || ctrl_->GetFilename().empty())
        return false;
    for (const wxString& p : chosen) {
        if (wxFileName::DirExists(p))
            return false;  // the control opens a directory itself
        if (HasFdFlag(wxFD_FILE_MUST_EXIST) && !wxFileName::FileExists(p)) {
            ShowErrorBox(this, S("File does not exist: ") + p);
            return false;
        }
    }
    if (HasFdFlag(wxFD_SAVE) && HasFdFlag(wxFD_OVERWRITE_PROMPT) && wxFileName::FileExists(chosen[0])) {
        int answer = ShowQuestionBox(wxID_NO, this,
                                     S("File ") + chosen[0] + S(" already exists. Replace it?"),
                                     wxString(), wxYES_NO | wxICON_EXCLAMATION);
        if (answer != wxID_YES)
            return false;
    }
    return true;
}

void TWKFileDialog::onActivated(wxFileCtrlEvent&)
{
    if (acceptable())
        EndModal(wxID_OK);
}

void TWKFileDialog::onOk(wxCommandEvent&)
{
    // With the ODBC filter current there is no file to name: Open or Save
    // asks for the data source again, as choosing the filter does.
    if (odbcIndex_ >= 0 && ctrl_->GetFilterIndex() == odbcIndex_) {
        if (IsModal())
            EndModal(wxID_CANCEL);
        return;
    }
    if (acceptable())
        EndModal(wxID_OK);
}

int TWKFileDialog::ShowModal()
{
    names_.clear();
    ctrl_->SetFilterIndex(m_filterIndex);
    // Over the window it was asked from: a panel whose frame is not shown
    // yet (a new setup's output window opens its chooser first) stands for
    // the window that frame was opened from.
    wxWindow* owner = GetParent();
    while (owner != nullptr && !wxGetTopLevelParent(owner)->IsShown())
        owner = wxGetTopLevelParent(owner)->GetParent();
    PlaceOverOwner(this, owner);
    int rc = wxDialog::ShowModal();
    int current = ctrl_->GetFilterIndex();
    if (rc != wxID_OK) {
        // The pseudo-result depends only on the filter current at the end,
        // so a cancel with the ODBC filter chosen is a choice of ODBC.
        if (odbcIndex_ >= 0 && current == odbcIndex_) {
            m_path = S(PseudoPath());
            m_fileName = S(PseudoPath());
            m_filterIndex = current;
            return wxID_OK;
        }
        return wxID_CANCEL;
    }
    m_filterIndex = current;
    m_dir = ctrl_->GetDirectory();
    if (HasFdFlag(wxFD_MULTIPLE)) {
        ctrl_->GetFilenames(names_);
        m_fileName = names_.empty() ? wxString() : names_[0];
        m_path = names_.empty() ? wxString() : wxFileName(m_dir, m_fileName).GetFullPath();
    } else {
        wxString path = ctrl_->GetPath();
        if (wxFileName(path).GetExt().empty())
            path = AppendExtension(path, patternOf(m_wildCard, current));
        m_path = path;
        m_fileName = wxFileName(path).GetFullName();
        m_dir = wxFileName(path).GetPath();
        names_.push_back(m_fileName);
    }
    return wxID_OK;
}
