// The setup file's parameter values through real parameter panels: written
// as the controls show them, read back into the controls, on the page of
// the service the setup names.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/notebook.h>

#include "app/ui/pageparams.h"
#include "app/psrun.h"
#include "core/inisection.h"
#include "core/runmode.h"
#include "engine/llpsstore.h"
#include "engine/params/whelper.h"
#include "tests/engine/params/paramsfixture.h"
#include "tests/guitest/guitest.h"

using namespace paramstest;

namespace {

wxWindow* bookOf(wxWindow* servicePage)
{
    return servicePage->FindWindow(wxASCII_STR("Service Notebook"));
}

} // namespace

class PageParams : public Panels {};

TEST_F(PageParams, ValuesGoToTheSetupFileAndComeBack)
{
    select({KINDS, DSA70});
    ServiceNotebook nb = notebook({KINDS, DSA70}, {"Every Kind"});
    PageParamControls page(bookOf(nb.pages[0]));
    WPanel* panel = nb.panels[0][0];
    ParamPair::setValue(control(panel, "Town"), KPString("Caf\xE9"), false);
    ParamPair::setValue(control(panel, "Handover Day"), KPString("12"), true);
    ParamPair::setValue(control(panel, "Format"), KPString("Parcel"), true);
    WHelper::setUnset(control(panel, "Print Labels"));

    Runmode mode;
    PSRun run(mode);
    INIFile root("QuorraSort", "3.116.9 (quorrasort-cd-20190410-1705)");
    run.Save(&root, &page);
    INISection* s = root.FindSection("QuorraSort");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Get("Handover Day"), "12");
    EXPECT_EQ(s->Get("Format"), "Parcel");
    EXPECT_EQ(s->Get("Print Labels"), "not set");
    EXPECT_EQ(s->Get("Confirm"), "not set");   // never filled from the service
    EXPECT_EQ(s->Get("Town"), "Caf\xE9");
    EXPECT_EQ(s->Get("Sort 1"), "Quorra DSA 70");

    s->Set("Handover Day", "13");
    s->Set("Town", "\x80uro");
    ParamPair::setValue(control(panel, "Format"), KPString("Letter"), true);
    ParamPair::setValue(control(panel, "Print Labels"), KPString("Y"), true);
    // Given the second service's page, the load works on the page of the
    // setup's first sort.
    PageParamControls other(bookOf(nb.pages[1]));
    ASSERT_EQ(run.Load(PSRun::LOAD_MAP, &root, &other, KPString(), 0), PSRun::LOADED);
    EXPECT_EQ(bytes(ParamPair::getValue(control(panel, "Handover Day"))), "13");
    EXPECT_EQ(bytes(ParamPair::getValue(control(panel, "Format"))), "Parcel");
    EXPECT_EQ(bytes(ParamPair::getValue(control(panel, "Town"))), "\x80uro");
    EXPECT_TRUE(WHelper::isUnset(control(panel, "Print Labels")));
    EXPECT_EQ(value(KINDS, "Handover Day"), "13");
    EXPECT_EQ(value(KINDS, "Print Labels"), "Y");   // an unset value reaches no service
    EXPECT_EQ(value(DSA70, "Handover Day"), "13");

    EXPECT_NE(other.PageOfService("Kinds"), nullptr);
    EXPECT_EQ(other.PageOfService("kinds"), nullptr);
    EXPECT_EQ(PageParamControls(panel).PageOfService("Kinds"), nullptr);
}
