// Answers the program's file dialog from a test: picks a path under one of
// the dialog's filters, or cancels when the filter is negative.
#ifndef TESTS_MAINWINDOW_CHOOSEFILE_H
#define TESTS_MAINWINDOW_CHOOSEFILE_H

#include <string>
#include <utility>

#include <wx/filectrl.h>
#include <wx/testing.h>

#include "dbtools/twkfiledialog.h"

class ChooseFile : public wxExpectModalBase<TWKFileDialog, ChooseFile> {
public:
    explicit ChooseFile(std::string path, int filter = 1) : path_(std::move(path)), filter_(filter) {}

protected:
    int OnInvoked(TWKFileDialog* d) const override
    {
        if (filter_ < 0)
            return wxID_CANCEL;
        d->GetFileCtrl()->SetPath(wxString::FromUTF8(path_));
        d->GetFileCtrl()->SetFilterIndex(filter_);
        return wxID_OK;
    }

private:
    std::string path_;
    int filter_;
};

#endif
