/*
 * Gives the parameter window tests their services, windows and simulated input. The plug-ins are
 * loaded and registered once per run, so their values outlive a single test and SetUp has to reset
 * them before each one. A test then picks services with select(), builds a panel or a notebook
 * over them, finds controls by element name and sends them events. Values are read and written
 * directly in the service, which lets a test compare a window with what lies behind it.
 */
#include "paramsfixture.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "engine/params/whelper.h"
#include "engine/pmanager.h"
#include "guitoolkit/textedge.h"

namespace paramstest {

namespace {

// Registered by a static initializer, so it is in place before the tests run. gtest calls SetUp
// once ahead of the first test and owns the object.
class LoadedServices : public ::testing::Environment {
public:
    void SetUp() override
    {
        LLPSStore& store = GetLLPSStore();
        try {
            store.load(nullptr, {std::string(QUORRA_FIXTURES) + "/params"});
            // The tests address services by fixed index, so a different count stops the set-up
            // here. The same index is passed to the registry below.
            ASSERT_EQ(store.getNumLLPS(), 5);
            for (int i = 0; i < store.getNumLLPS(); ++i) {
                store.getLLPS(i)->Init("");
                GetPManager().addLLPS(*store.getLLPS(i), i);
            }
        } catch (const TWKEx& e) {
            FAIL() << e.GetText();
        }
    }
};

::testing::Environment* const services =
    ::testing::AddGlobalTestEnvironment(new LoadedServices);

} // namespace

void Panels::SetUp()
{
    LLPSStore& store = GetLLPSStore();
    try {
        // Undoes what an earlier test left in the shared services.
        store.setDefaults(true);
        for (int i = 0; i < store.getNumLLPS(); ++i)
            store.getLLPS(i)->SetParamValue("", 0, "Disable");
        select({KINDS});
    } catch (const TWKEx& e) {
        FAIL() << e.GetText();
    }
}

// Clears first because setBITS with false only adds bits. For {1, 3} the mask becomes 2 | 8 = 10
// and service 1 is main. The list must not be empty, since front() needs an element.
void Panels::select(const std::vector<int>& services)
{
    LLPSStore& store = GetLLPSStore();
    store.setBITS(0, false);
    for (int s : services)
        store.setBITS(1u << s, false);
    store.setMain(services.front());
}

// The frame is the panel's parent, so a test can reach it through GetParent().
WPanel* Panels::panel(int service, const char* table, int guiVersion)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Parameters"), wxDefaultPosition,
                                 wxSize(440, 460));
    WPanel* p = new WPanel(GetLLPSStore().getLLPS(service)->GetName(), setup, tableIndex(table),
                           frame, wxID_ANY, guiVersion);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(p, wxSizerFlags(1).Expand());
    frame->SetSizer(sizer);
    return p;
}

// In the result, panels[i][j] belongs to services[i] and tables[j], and pages[i] is the page
// around that row.
ServiceNotebook Panels::notebook(const std::vector<int>& services,
                                 const std::vector<const char*>& tables)
{
    ServiceNotebook nb;
    nb.frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Services"), wxDefaultPosition,
                           wxSize(480, 520));
    nb.services = new wxNotebook(nb.frame, wxID_ANY);
    for (int s : services) {
        KPString name = GetLLPSStore().getLLPS(s)->GetName();
        wxPanel* page = new wxPanel(nb.services);
        wxNotebook* book = new wxNotebook(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0,
                                          wxASCII_STR("Service Notebook"));
        std::vector<WPanel*> row;
        for (const char* table : tables) {
            WPanel* p = new WPanel(name, setup, tableIndex(table), book);
            book->AddPage(p, wxASCII_STR(table));
            row.push_back(p);
        }
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(book, wxSizerFlags(1).Expand());
        page->SetSizer(sizer);
        nb.services->AddPage(page, Win1252ToWx(name.c_str()));
        nb.pages.push_back(page);
        nb.panels.push_back(row);
    }
    return nb;
}

// The check is non-fatal because gtest's fatal assertions need a function returning void. An
// unknown table is reported, but its index is still returned.
int Panels::tableIndex(const char* table)
{
    int index = GetPManager().params.getTableIndex(table);
    EXPECT_GE(index, 0) << table;
    return index;
}

int Panels::elementId(const char* name)
{
    return GetPManager().params.getElementByNameConst(name).id;
}

wxWindow* Panels::control(WPanel* panel, const char* name)
{
    ParamRow row = panel->findRow(elementId(name));
    EXPECT_TRUE(row) << name;
    return row.control;
}

// The text ends at the first zero byte when the buffer becomes a std::string.
std::string Panels::value(int service, const char* name)
{
    char buffer[LLPS::VALUE_SIZE];
    GetLLPSStore().getLLPS(service)->GetParamValue(buffer, 0, name);
    return buffer;
}

void Panels::setServiceValue(int service, const char* name, const char* value)
{
    GetLLPSStore().getLLPS(service)->SetParamValue(value, 0, name);
}

// The event type follows the kind of control, with text as the fallback. The event carries no
// value, so the test must set the control's content first. ProcessEvent runs the handlers before
// it returns, so effects can be checked straight afterwards.
void operatorChanges(wxWindow* control)
{
    wxEventType type = WHelper::isChoice(control)     ? wxEVT_CHOICE
                       : WHelper::isCheckBox(control) ? wxEVT_CHECKBOX
                                                      : wxEVT_TEXT;
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

// A window that is not a wxChoice, or a null one, gives an empty list: the failed cast ends the
// loop at once.
std::vector<std::string> items(wxWindow* window)
{
    std::vector<std::string> out;
    wxChoice* choice = dynamic_cast<wxChoice*>(window);
    for (unsigned i = 0; choice && i < choice->GetCount(); ++i)
        out.push_back(WxToWin1252(choice->GetString(i)));
    return out;
}

// Built from the stored length, so embedded zero bytes are kept.
std::string bytes(const KPString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

} // namespace paramstest
