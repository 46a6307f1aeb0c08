// The parameters panel: its rows and their look-up, writing values to the
// services, bringing controls in line with them, and copying values
// between the services' pages.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "engine/llpsstore.h"
#include "engine/params/whelper.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "paramsfixture.h"
#include "tests/guitest/guitest.h"

namespace {

using namespace paramstest;

const char kSelect[] = "- please select -";

// What the operator's pick in a choice does: select without the program's
// own marking, then the control's event.
void pick(wxWindow* window, const char* item)
{
    wxChoice* choice = dynamic_cast<wxChoice*>(window);
    ASSERT_NE(choice, nullptr);
    int index = choice->FindString(Win1252ToWx(item), true);
    ASSERT_NE(index, wxNOT_FOUND) << item;
    choice->wxChoice::SetSelection(index);
    operatorChanges(window);
}

// The labels in the panel's grid, in layout order (its first row must be
// laid out).
std::vector<std::string> laidOut(WPanel* panel)
{
    std::vector<std::string> out;
    wxSizer* grid = panel->rows().front().label->GetContainingSizer();
    for (wxSizerItem* item : grid->GetChildren())
        if (wxStaticText* label = dynamic_cast<wxStaticText*>(item->GetWindow()))
            out.push_back(WxToWin1252(label->GetLabel()));
    return out;
}

TEST_F(Panels, RowsAreFoundByElementIdWhateverItsSize)
{
    WPanel* bulk = panel(KINDS, "Bulk");
    const KPList<PManagerHelper::t_element>& elements =
        GetPManager().params.getElements(tableIndex("Bulk"));
    ASSERT_EQ(elements.count(), 120);
    std::set<int> labelIds, controlIds;
    int largest = 0;
    for (KPIterator<PManagerHelper::t_element> it(elements); it; ++it) {
        const PManagerHelper::t_element& e = it.current();
        ParamRow row = FindParamRow(bulk->GetParent(), e.id);
        ASSERT_TRUE(row) << e.id;
        EXPECT_EQ(row.name, e.param.name);
        EXPECT_EQ(WxToWin1252(row.label->GetLabel()), e.param.name);
        EXPECT_EQ(row.control->GetId(), e.id + 12399);
        EXPECT_EQ(bulk->findRowOf(row.control).elementId, e.id);
        EXPECT_EQ(bytes(bulk->getLabelText(row.control)), e.param.name);
        labelIds.insert(row.label->GetId());
        controlIds.insert(row.control->GetId());
        largest = std::max(largest, e.id);
    }
    ASSERT_GE(largest, 98 + 12);   // well past the ids where label and control ids used to meet
    for (int id : labelIds)
        EXPECT_EQ(controlIds.count(id), 0u) << id;
    EXPECT_FALSE(FindParamRow(bulk->GetParent(), 100000));
    EXPECT_FALSE(FindParamRow(bulk->GetParent(), elementId("Item Format")));   // another table's

    EXPECT_EQ(WxToWin1252(bulk->GetName()), "Kinds WPanel " + std::to_string(tableIndex("Bulk")));
    for (int version : {0, 2}) {
        WPanel* p = panel(KINDS, "Every Kind", version);
        wxStaticBox* box = dynamic_cast<wxStaticBox*>(p->FindWindow(wxASCII_STR("groupBox")));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(WxToWin1252(box->GetLabel()), version == 2 ? "Edit the Parameters" : "Every Kind");
    }
}

TEST_F(Panels, APickGoesToEveryDeclaringServiceAndEveryPage)
{
    select({KINDS, DSA70});   // DSA 1400 declares "Format" but is not selected
    ServiceNotebook nb = notebook({KINDS, DSA70, DSA1400}, {"Every Kind"});
    for (auto& page : nb.panels)
        page[0]->refresh();
    wxWindow* format = control(nb.panels[0][0], "Format");
    // Only the values all selected services accept are offered.
    EXPECT_EQ(items(format), (std::vector<std::string>{kSelect, "Letter", "Parcel"}));

    int marks = setup->marks;
    pick(format, "Parcel");
    for (int s : {KINDS, DSA70, DSA1400})
        EXPECT_EQ(value(s, "Format"), "Parcel") << s;
    for (int page : {1, 2}) {
        wxWindow* copy = FindParamRow(nb.pages[page], elementId("Format")).control;
        EXPECT_EQ(bytes(ParamPair::getValue(copy)), "Parcel") << page;
        EXPECT_TRUE(WHelper::getWindowValue(copy)) << page;
    }
    EXPECT_EQ(setup->marks, marks + 1);

    // A value only one service accepts reaches only that one; the setup
    // counts as changed all the same.
    select({KINDS});
    nb.panels[0][0]->refresh();
    pick(format, "Large Letter");
    EXPECT_EQ(value(KINDS, "Format"), "Large Letter");
    EXPECT_EQ(value(DSA70, "Format"), "Parcel");
    EXPECT_EQ(value(DSA1400, "Format"), "Parcel");
    EXPECT_EQ(setup->marks, marks + 2);

    // Set back to the placeholder, the choice is written to no service.
    pick(format, kSelect);
    EXPECT_EQ(value(KINDS, "Format"), "Large Letter");

    // A click in a check box is written the same way.
    wxCheckBox* labels = WHelper::isCheckBox(control(nb.panels[0][0], "Print Labels"));
    labels->Set3StateValue(wxCHK_UNCHECKED);
    operatorChanges(labels);
    EXPECT_EQ(value(KINDS, "Print Labels"), "N");
}

TEST_F(Panels, TypedValuesReachTheServiceAtTheNextPass)
{
    // A text control describes the parameter as the main service declares it.
    select({DSA70, KINDS});
    WPanel* p = panel(KINDS, "Every Kind");
    p->refresh();
    wxWindow* day = control(p, "Handover Day");
    EXPECT_EQ(bytes(WHelper::isTextControl(day)->GetParam().range), "1-31");
    select({KINDS});
    p->refresh();
    EXPECT_EQ(bytes(WHelper::isTextControl(day)->GetParam().range), "1-99");

    WHelper::isTextControl(day)->ChangeValue(wxASCII_STR("42"));
    operatorChanges(day);
    EXPECT_EQ(value(KINDS, "Handover Day"), "10");   // not during the typing
    EXPECT_TRUE(WHelper::getWindowValue(day));
    p->updateControls(KPString(), false);
    EXPECT_EQ(value(KINDS, "Handover Day"), "42");

    // Out of range: never written, and the operator's text stays.
    WHelper::isTextControl(day)->ChangeValue(wxASCII_STR("500"));
    operatorChanges(day);
    p->refresh();
    EXPECT_EQ(value(KINDS, "Handover Day"), "42");
    EXPECT_EQ(bytes(ParamPair::getValue(day)), "500");
}

TEST_F(Panels, UnchangedControlsShowTheServicesValue)
{
    WPanel* every = panel(KINDS, "Every Kind");
    WPanel* edge = panel(KINDS, "Edge Cases");
    wxWindow* town = control(every, "Town");
    wxWindow* note = control(every, "Note");
    ParamPair::setValue(town, "Caf\xE9", false);
    ParamPair::setValue(note, "x", false);
    setServiceValue(KINDS, "Town", "Z\xFCrich");
    const std::string longValue(70, 'L');
    setServiceValue(KINDS, "Note", longValue.c_str());
    every->refresh();
    EXPECT_EQ(bytes(ParamPair::getValue(town)), "Z\xFCrich");
    EXPECT_FALSE(WHelper::getWindowValue(town));
    // The service gives back 64 characters of a longer value.
    EXPECT_EQ(bytes(ParamPair::getValue(note)), longValue.substr(0, 64));
    EXPECT_EQ(every->lastPasses(), 1);

    // A changed value of more than 64 characters is written once; the cut
    // read-back counts as the same value, so the passes end.
    wxWindow* text = control(edge, "Long Text");
    ParamPair::setValue(text, longValue.c_str(), true);
    edge->updateControls(KPString(), false);
    EXPECT_EQ(value(KINDS, "Long Text"), longValue.substr(0, 64));
    EXPECT_EQ(edge->lastPasses(), 2);
    EXPECT_EQ(bytes(ParamPair::getValue(text)), longValue);

    // A service that never gives back what was written cannot keep the
    // passes going.
    ParamPair::setValue(control(edge, "Echo"), "e", true);
    edge->updateControls(KPString(), false);
    EXPECT_EQ(edge->lastPasses(), int(WPanel::MAX_PASSES));
}

TEST_F(Panels, RowsFollowTheSelectionAndTheDisabledList)
{
    select({DSA70});
    WPanel* p = panel(DSA70, "Every Kind");
    p->refresh();
    // Only the rows a selected service declares are laid out.
    EXPECT_EQ(laidOut(p), (std::vector<std::string>{"Handover Day", "Format"}));
    EXPECT_FALSE(p->findRow(elementId("Reference")).label->IsShown());
    EXPECT_FALSE(p->findRow(elementId("Reference")).control->IsShown());

    // Shown again, they come after the rows shown all the time.
    select({DSA70, KINDS});
    p->refresh();
    EXPECT_EQ(laidOut(p), (std::vector<std::string>{"Handover Day", "Format", "Reference",
                                                    "Account", "Offset", "Print Labels",
                                                    "Confirm", "Sticky", "Town", "Note"}));
    EXPECT_TRUE(p->findRow(elementId("Reference")).control->IsShown());

    // The panel's own service disables rows by name.
    setServiceValue(DSA70, "Disable", "Format");
    p->refresh();
    ParamRow format = p->findRow(elementId("Format"));
    EXPECT_FALSE(format.label->IsThisEnabled());
    EXPECT_FALSE(format.control->IsThisEnabled());
    EXPECT_TRUE(p->findRow(elementId("Handover Day")).control->IsThisEnabled());
    setServiceValue(DSA70, "Disable", "");
    p->refresh();
    EXPECT_TRUE(format.control->IsThisEnabled());
}

TEST_F(Panels, DisabledProductParametersAreNotCopiedIn)
{
    select({DSA70, DSA1400, KINDS});
    setServiceValue(DSA1400, "Disable", "Item Format");
    ServiceNotebook product = notebook({DSA70, DSA1400}, {"Product"});
    for (auto& page : product.panels)
        page[0]->refresh();
    setServiceValue(DSA1400, "Disable", "Format");
    ServiceNotebook every = notebook({KINDS, DSA1400}, {"Every Kind"});
    for (auto& page : every.panels)
        page[0]->refresh();
    EXPECT_FALSE(FindParamRow(product.pages[1], elementId("Item Format")).control->IsThisEnabled());
    EXPECT_FALSE(FindParamRow(every.pages[1], elementId("Format")).control->IsThisEnabled());

    pick(control(product.panels[0][0], "Item Format"), "Parcel");
    EXPECT_EQ(bytes(ParamPair::getValue(FindParamRow(product.pages[1], elementId("Item Format")).control)),
              kSelect);
    // An ordinary parameter is copied in even where it is disabled.
    pick(control(every.panels[0][0], "Format"), "Letter");
    EXPECT_EQ(bytes(ParamPair::getValue(FindParamRow(every.pages[1], elementId("Format")).control)),
              "Letter");
}

TEST_F(Panels, AnUnsetItemFormatGivesEachServiceItsDefault)
{
    select({DSA70, DSA1400});
    WPanel* p = panel(DSA70, "Product");
    p->refresh();
    wxWindow* itemFormat = control(p, "Item Format");
    pick(itemFormat, "Parcel");
    EXPECT_EQ(value(DSA70, "Item Format"), "Parcel");
    EXPECT_EQ(value(DSA1400, "Item Format"), "Parcel");
    EXPECT_EQ(value(POLL, "Item Format"), "Parcel");   // declares it, though not selected
    pick(itemFormat, kSelect);
    for (int s : {DSA70, DSA1400, POLL})
        EXPECT_EQ(value(s, "Item Format"), "Letter") << s;
}

TEST_F(Panels, TheSetupReaderCopiesFromTheServicesPage)
{
    select({KINDS, DSA70});
    ServiceNotebook nb = notebook({KINDS, DSA70}, {"Every Kind"});
    int id = elementId("Handover Day");
    wxWindow* onDsa = FindParamRow(nb.pages[1], id).control;
    ParamPair::setValue(onDsa, "12", true);
    nb.panels[1][0]->propagateFromPage(id, "No Such Service");
    EXPECT_EQ(bytes(ParamPair::getValue(FindParamRow(nb.pages[0], id).control)), "- please enter -");
    nb.panels[1][0]->propagateFromPage(id, "Quorra DSA 70");
    wxWindow* onKinds = FindParamRow(nb.pages[0], id).control;
    EXPECT_EQ(bytes(ParamPair::getValue(onKinds)), "12");
    EXPECT_TRUE(WHelper::getWindowValue(onKinds));
}

} // namespace

namespace {

using namespace paramstest;

TEST_F(Panels, AHundredAndTwentyParametersBuildAndUpdateQuickly)
{
    // Processor time of this process, not time on the wall clock: tests and
    // programs running beside this one on a busy machine would otherwise
    // count against the panel.
    auto now = [] {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    double start = now();
    WPanel* p = panel(KINDS, "Bulk");
    double built = now();
    // As after loading a setup: every control shows a value, and a third of
    // them differ from the service's.
    for (const ParamRow& row : p->rows()) {
        WHelper::setDefault(row.control);
        if (WHelper::isChoice(row.control))
            setServiceValue(KINDS, row.name.c_str(), "A");
    }
    double loaded = now();
    p->refresh();
    double refreshed = now();
    // An operator's pick: written to the services, every other row brought
    // in line, copied to the other pages.
    wxWindow* first = control(p, "Bulk Choice 3");
    pick(first, "C");
    double picked = now();
    EXPECT_EQ(value(KINDS, "Bulk Choice 3"), "C");

    auto ms = [](double a, double b) { return b - a; };
    EXPECT_EQ(bytes(ParamPair::getValue(control(p, "Bulk Choice 6"))), "A");
    std::printf("120 parameters, processor time: built in %.1f ms, refreshed in %.1f ms, a pick in %.1f ms\n",
                ms(start, built), ms(loaded, refreshed), ms(refreshed, picked));
    RecordProperty("build_ms", static_cast<int>(ms(start, built)));
    RecordProperty("refresh_ms", static_cast<int>(ms(loaded, refreshed)));
    EXPECT_LT(ms(start, built) + ms(loaded, refreshed), 1000.0);
    EXPECT_LT(ms(refreshed, picked), 1000.0);
    // More rows than the frame holds: the panel scrolls.
    EXPECT_FALSE(guitest::SaveScreenshot(p->GetParent(), "panel_120_parameters").empty());
    EXPECT_GT(p->GetVirtualSize().y, p->GetClientSize().y);
}

TEST_F(Panels, ScreenshotOfEveryControlKind)
{
    select({KINDS, DSA70});
    ServiceNotebook nb = notebook({KINDS, DSA70}, {"Every Kind", "Product"});
    WPanel* p = nb.panels[0][0];
    p->refresh();
    ParamPair::setValue(control(p, "Handover Day"), "42", true);
    ParamPair::setValue(control(p, "Town"), "Z\xFCrich", true);
    ParamPair::setValue(control(p, "Print Labels"), "Y", true);
    ParamPair::setValue(control(p, "Format"), "Parcel", true);
    ParamPair::setValue(control(p, "Note"), "\xA3 5 \x80 each", true);
    std::string path = guitest::SaveScreenshot(nb.frame, "panel_every_kind");
    EXPECT_FALSE(path.empty());
    // Every row fits: the panel needs no scrolling at the frame's size.
    wxSize virt = p->GetVirtualSize(), client = p->GetClientSize();
    EXPECT_LE(virt.y, client.y);
    EXPECT_LE(virt.x, client.x);
}

} // namespace

namespace {

using namespace paramstest;

TEST_F(Panels, FailuresAreShownAndThePanelGoesOn)
{
    std::string trace = guitest::OutputDir() + "/failures.log";
    std::remove(trace.c_str());
    TraceFilePath = trace;
    WPanel* edge = panel(KINDS, "Edge Cases");
    setServiceValue(KINDS, "Fragile", "boom");
    ParamPair::setValue(control(edge, "Fragile"), "x", true);
    ParamPair::setValue(control(edge, "Long Text"), "after", true);
    edge->updateControls(KPString(), false);
    TraceFilePath.clear();
    std::ifstream in(trace);
    std::stringstream shown;
    shown << in.rdbuf();
    EXPECT_NE(shown.str().find("Fragile"), std::string::npos) << shown.str();
    // The rows after the failing one were still brought in line.
    EXPECT_EQ(value(KINDS, "Long Text"), "after");
}

} // namespace
