// A run configuration over delimited files in a temporary folder, for the
// setup-editing panels; message boxes go to a trace file.
#ifndef TESTS_MAINWINDOW_PANEL_FIXTURE_H
#define TESTS_MAINWINDOW_PANEL_FIXTURE_H

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/filectrl.h>
#include <wx/generic/filectrlg.h>
#include <wx/testing.h>

#include "app/psrun.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/runmode.h"
#include "dbtools/twkfiledialog.h"
#include "tests/guitest/guitest.h"
#include "tests/guitoolkit/trace_capture.h"

inline wxString S(const char* a) { return wxString::FromAscii(a); }

// Acts in place of a person on the dialog and answers with its code.
template <class T>
class Act : public wxExpectModalBase<T, Act<T> > {
public:
    explicit Act(std::function<int(T*)> step) : step_(step) {}

protected:
    int OnInvoked(T* dialog) const override { return step_(dialog); }

private:
    std::function<int(T*)> step_;
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/pnlXXXXXX";
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        dir_ = templ;
        run_.reset(new PSRun(runmode_));
    }
    void TearDown() override
    {
        guitest::ProcessEvents();
        run_.reset();
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }

    std::string File(const std::string& name, const std::string& text)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Puts a delimited table with a header into a run slot.
    DAT* Table(int slot, const std::string& path, int mode)
    {
        DAT* t = CreateDAT();
        t->SetType("DTF", mode);
        t->SetOption("Delimiter", ",");
        t->SetOption("HasNameHeader", "true");
        t->OpenDB(path.c_str(), true, true);
        t->OpenTable(t->GetTableName().c_str(), true);
        run_->ReplaceDatabase(slot, &t);
        return run_->GetDAT(slot);
    }

    // The chooser's answer: the file at path through filter entry index.
    static Act<TWKFileDialog> Choose(const std::string& path, int index)
    {
        return Act<TWKFileDialog>([path, index](TWKFileDialog* d) {
            d->GetFileCtrl()->SetPath(wxString::FromUTF8(path));
            d->GetFileCtrl()->SetFilterIndex(index);
            return wxID_OK;
        });
    }
    static Act<TWKFileDialog> Cancel()
    {
        return Act<TWKFileDialog>([](TWKFileDialog*) { return wxID_CANCEL; });
    }

    Runmode runmode_;
    std::unique_ptr<PSRun> run_;
    std::string dir_;
    TraceCapture trace_;
};

#endif
