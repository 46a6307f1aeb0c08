// Shared set-up of the parameter window tests. The plug-ins of
// tests/fixtures/params are loaded once into the process-wide store and
// registered with the process-wide registry, as the program does at
// start-up:
//   0 "Kinds"            every range form, Windows-1252 texts, edge cases, 120 parameters
//   1 "Quorra DSA 70"    } the product model, with "Handover Day" and
//   2 "Quorra DSA 1400"  } "Format" shared with "Kinds"
//   3 "Quorra DSA Poll"  }
//   4 "quorra dsa 70"    } (a name differing only in case)
// Each test starts with the defaults, service 0 main and the selection
// given to select().
#ifndef TESTS_ENGINE_PARAMS_PARAMSFIXTURE_H
#define TESTS_ENGINE_PARAMS_PARAMSFIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kpstring.h"
#include "core/twkex.h"
#include "engine/params/modifiablesetup.h"
#include "engine/params/wpanel.h"
#include "tests/core/testutil.h"

class wxFrame;
class wxNotebook;
class wxWindow;

namespace paramstest {

enum { KINDS = 0, DSA70 = 1, DSA1400 = 2, POLL = 3, CASE70 = 4 };

// Counts how often the panel marks the setup changed.
struct SetupRecorder : ModifiableSetup {
    void SetModified(bool modified) override
    {
        if (modified)
            ++marks;
    }
    int marks = 0;
};

// The main window's arrangement: a notebook of service pages, each holding
// a book of table panels.
struct ServiceNotebook {
    wxFrame* frame = nullptr;
    wxNotebook* services = nullptr;
    std::vector<wxWindow*> pages;
    std::vector<std::vector<WPanel*>> panels;   // [page][table]
};

class Panels : public ::testing::Test {
protected:
    void SetUp() override;

    // Makes these services the selection, the first the main one.
    void select(const std::vector<int>& services);
    // A frame holding one panel.
    WPanel* panel(int service, const char* table, int guiVersion = 0);
    // Pages for the services, each with panels for the tables.
    ServiceNotebook notebook(const std::vector<int>& services,
                             const std::vector<const char*>& tables);

    static int tableIndex(const char* table);
    static int elementId(const char* name);
    static wxWindow* control(WPanel* panel, const char* name);
    static std::string value(int service, const char* name);
    static void setServiceValue(int service, const char* name, const char* value);

    std::shared_ptr<SetupRecorder> setup = std::make_shared<SetupRecorder>();
};

// Sends what the control sends when the operator changes it.
void operatorChanges(wxWindow* control);

// The items of a choice, as bytes.
std::vector<std::string> items(wxWindow* choice);
std::string bytes(const KPString& s);

} // namespace paramstest

#endif
