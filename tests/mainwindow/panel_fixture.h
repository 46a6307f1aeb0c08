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
#include "engine/llpsstore.h"
#include "engine/pmanager.h"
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
        // An input is opened and so has its fields; an output is named and
        // opened when written.
        bool read = mode == DAT::MODE_READ_SEQUENTIAL || mode == DAT::MODE_READ_RANDOM;
        t->OpenTable(t->GetTableName().c_str(), !read);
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

// The same over the test services, whose fields the field map offers.
class ServicePanelTest : public PanelTest {
protected:
    // The registry's lists refuse to die while iterated, which no test does.
    ~ServicePanelTest() noexcept override {}

    void SetUp() override
    {
        PanelTest::SetUp();
        store_.load(nullptr, {std::string(QUORRA_FIXTURES) + "/app/services"});
        for (int i = 0; i < store_.getNumLLPS(); ++i) {
            store_.getLLPS(i)->Init("");
            params_.addLLPS(*store_.getLLPS(i), i);
        }
        run_.reset(new PSRun(runmode_, store_, params_));
        run_->GetMap()->RefreshFields();
    }

    LLPSStore store_;
    PManager params_;
};

#endif
