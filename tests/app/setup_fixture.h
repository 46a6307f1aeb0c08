// The test services of tests/fixtures/app/services (three plug-ins: "Quorra
// DSA 70", "Quorra ZDA 70", "Royal Test", in that store order) loaded into a
// store and parameter registry of the test's own, a page of fake parameter
// controls built from that registry, and delimited tables in a temporary
// folder.
#ifndef TESTS_APP_SETUP_FIXTURE_H
#define TESTS_APP_SETUP_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/paramcontrols.h"
#include "app/psmap.h"
#include "app/psrun.h"
#include "core/runmode.h"
#include "engine/llpsstore.h"
#include "engine/pmanager.h"
#include "tests/core/runtab_fixture.h"

// A page of parameter controls: one per element of the registry, labelled
// with the parameter's name; a range with '%' gives a choice of its items.
class FakeControls : public ParamControls {
public:
    struct Control {
        std::string label;
        std::string value;
        bool choice = false;
        bool unset = false;
        std::vector<std::string> items;
        int propagated = 0;
        int refilled = 0;
    };

    explicit FakeControls(PManager& params)
    {
        for (KPIterator<PManagerHelper::t_table> t(params.params.getTables()); t; ++t)
            for (KPIterator<PManagerHelper::t_element> e(t.current().elements); e; ++e) {
                Control c;
                c.label = e.current().param.name;
                c.value = e.current().param.def;
                fill(c, e.current().param);
                controls[e.current().id] = c;
            }
    }

    int Id(const std::string& label) const
    {
        for (const auto& c : controls)
            if (c.second.label == label)
                return c.first;
        ADD_FAILURE() << "no control " << label;
        return -1;
    }
    Control& At(const std::string& label) { return controls[Id(label)]; }

    bool HasControl(int element) const override { return controls.count(element) != 0; }
    KPString GetLabel(int element) const override { return controls.at(element).label.c_str(); }
    KPString GetValue(int element) const override { return controls.at(element).value.c_str(); }
    bool IsChoice(int element) const override { return controls.at(element).choice; }
    bool IsUnset(int element) const override { return controls.at(element).unset; }
    bool SetValue(int element, const char* value) override
    {
        Control& c = controls[element];
        if (c.choice) {
            bool listed = false;
            for (const std::string& item : c.items)
                listed = listed || item == value;
            if (!listed)
                return false;
        }
        c.value = value;
        c.unset = false;
        return true;
    }
    void SetUnset(int element) override { controls[element].unset = true; }
    void SetChoices(int element, const PSPARAM& param) override
    {
        fill(controls[element], param);
        ++controls[element].refilled;
    }
    void PropagateFromPage(int element, const char* mainService) override
    {
        ++controls[element].propagated;
        lastMain = mainService;
    }
    ParamControls* PageOfService(const char* name) override
    {
        auto it = pages.find(name);
        return it != pages.end() ? it->second : nullptr;
    }

    std::map<int, Control> controls;
    std::map<std::string, ParamControls*> pages;
    std::string lastMain;

private:
    static void fill(Control& c, const PSPARAM& param)
    {
        c.items.clear();
        KPList<KPString> items = KPString(param.range).split('%');
        for (KPIterator<KPString> it(items); it; ++it)
            c.items.push_back(it.current().c_str());
        c.choice = std::string(param.range).find('%') != std::string::npos;
    }
};

class SetupModelTest : public RunTablesTest {
protected:
    // The registry's lists refuse to die while iterated, which no test does.
    ~SetupModelTest() noexcept override {}

    void SetUp() override
    {
        RunTablesTest::SetUp();
        store.load(nullptr, {std::string(QUORRA_FIXTURES) + "/app/services"});
        for (int i = 0; i < store.getNumLLPS(); ++i) {
            store.getLLPS(i)->Init("");
            params.addLLPS(*store.getLLPS(i), i);
        }
        page.reset(new FakeControls(params));
    }

    void TearDown() override
    {
        runs.clear();
        RunTablesTest::TearDown();
    }

    PSRun* NewRun()
    {
        runs.emplace_back(new PSRun(mode, store, params));
        return runs.back().get();
    }

    // The value a service holds for a parameter.
    std::string Param(int service, const char* name)
    {
        char value[LLPS::VALUE_SIZE] = {0};
        store.getLLPS(service)->GetParamValue(value, 0, name);
        return value;
    }

    static std::vector<std::string> Targets(Mappable* m, int side, bool onlyMappable = false)
    {
        std::vector<std::string> out;
        KPList<Field*> fields = onlyMappable ? m->ListMappableFields(side) : m->ListFields(side);
        for (KPIterator<Field*> it(fields); it; ++it)
            out.push_back(it.current()->GetName().c_str());
        return out;
    }

    // "source field" of a side-0 target, "-" when unmapped; the source object
    // is checked by the caller.
    static std::string SourceOf(Mappable* m, const char* target)
    {
        Field* t = m->FindField(0, target);
        Field* s = t != nullptr ? m->SourceOfTarget(t) : nullptr;
        return s != nullptr ? s->GetName().c_str() : "-";
    }

    // Writes run's setup to a file of the temporary folder; returns its path.
    std::string SaveSetup(PSRun* run, const std::string& name, ParamControls* controls)
    {
        INIFile root(kProductName, kStamp);
        run->Save(&root, controls);
        std::string path = dir_ + "/" + name;
        root.Write(path.c_str());
        return path;
    }

    // Reads the three parts as the setup commands do; the result of the
    // last part read.
    int LoadSetup(PSRun* run, const std::string& path, ParamControls* controls, int policy = 1)
    {
        INIFile root("", "");
        root.Read(path.c_str());
        run->Load(PSRun::LOAD_INPUT, &root, controls, KPString(), policy);
        int result = run->Load(PSRun::LOAD_MAP, &root, controls, KPString(), policy);
        if (result != PSRun::LOADED)
            return result;
        return run->Load(PSRun::LOAD_OUTPUT, &root, controls, KPString(), policy);
    }

    // A setup file's text with the identity numbers ("ID" and the number
    // at the start of "Map_" values) replaced by "#" and the position of
    // the section that carries that ID: identities hold only within one
    // file and one process, the links they make are what must survive.
    static std::string Canonical(const std::string& text)
    {
        std::vector<std::string> lines;
        std::string line;
        for (char c : text) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        std::map<std::string, std::string> ids;
        int section = 0;
        for (const std::string& l : lines) {
            if (!l.empty() && l[0] == '[')
                ++section;
            else if (l.compare(0, 3, "ID=") == 0)
                ids[l.substr(3)] = "#" + std::to_string(section);
        }
        std::string out;
        for (std::string l : lines) {
            size_t eq = l.find('=');
            if (l.compare(0, 3, "ID=") == 0) {
                l = "ID=" + ids[l.substr(3)];
            } else if (l.compare(0, 4, "Map_") == 0 && eq != std::string::npos) {
                size_t comma = l.find(',', eq);
                std::string id = l.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
                l = l.substr(0, eq + 1) + (ids.count(id) ? ids[id] : "?" + id) +
                    (comma == std::string::npos ? "" : l.substr(comma));
            }
            out += l + "\n";
        }
        return out;
    }

    static constexpr const char* kStamp = "3.116.9 (quorrasort-cd-20190410-1705)";

    LLPSStore store;
    PManager params;
    Runmode mode;
    std::unique_ptr<FakeControls> page;
    std::vector<std::unique_ptr<PSRun>> runs;
};

#endif
