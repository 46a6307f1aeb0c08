// The panel of one parameter table on one service's page of the main
// window's service notebook: a scrolled panel with one row (label and
// control) for every element of that table in the registry's params
// catalogue. Every service's page shows the same table once, so the same
// parameter has one control on every page.
//
// The panel keeps four things consistent:
//  - the rows: a row is shown while a selected service declares its
//    parameter, and disabled while the panel's own service lists it disabled;
//  - the services: a choice or check box the operator changes is written at
//    once to every service that declares the parameter and accepts the
//    value; a control the operator has not changed shows the value of the
//    panel's service, and a changed one is written to that service;
//  - the pages: a value changed on one page is copied to the same
//    parameter's control on the other services' pages;
//  - the product choices: for five services the choices of four parameters
//    follow the item format and the product type (productdeps.h).
// It has no apply or cancel step of its own.
//
// Where it sits: its parent is the book control of tables, whose parent is
// the service's page, whose parent is the service notebook (labelled with
// the services' names). Other code finds a parameter's label and control on
// a page with FindParamRow, never by window id: a control's window id is
// its element id + 12399 and its label's id is left to wx, because element
// ids of 98 and more would make a label's id (+ 12301) another row's control id.
//
// Services and parameters come from the process-wide store and registry
// (GetLLPSStore, GetPManager), which are filled before any panel is built.
// Operations that reach a service throw TWKEx unless they say otherwise.
//
// Ownership: wx owns the panel and its windows; the panel shares the setup.
#ifndef ENGINE_PARAMS_WPANEL_H
#define ENGINE_PARAMS_WPANEL_H

#include <memory>
#include <unordered_map>
#include <vector>

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include "core/kpstring.h"
#include "engine/params/modifiablesetup.h"
#include "engine/params/paramcontrols.h"
#include "engine/params/productdeps.h"
#include "engine/pmanager.h"

class TWKEx;
class wxFlexGridSizer;
class wxStaticText;

// One parameter's row: its element id, its name (the label's text), the
// label and the control. Empty (false) when not found.
struct ParamRow {
    int elementId = -1;
    KPString name;
    wxStaticText* label = nullptr;
    wxWindow* control = nullptr;
    explicit operator bool() const { return control != nullptr; }
};

// The row of a params element among the parameter panels inside page (a
// service's page, or any window that holds panels); empty when none.
ParamRow FindParamRow(wxWindow* page, int elementId);

class WPanel : public wxScrolled<wxPanel> {
public:
    enum { CONTROL_ID_BASE = 12399 };   // a control's window id: element id + this

    // The window style version 2 captions the rows "Edit the Parameters",
    // others with the table's name. style and name are not used: the panel
    // scrolls both ways and is named "<service> WPanel <table index>".
    WPanel(const KPString& serviceName, std::shared_ptr<ModifiableSetup> setup, int tableIndex,
           wxWindow* parent, wxWindowID id = wxID_ANY, int guiVersion = 0,
           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
           long style = 0, const wxString& name = wxString());

    // The dependent product choices, then every row with choices refilled.
    void refresh();
    // Brings every row but the one named (empty: every row) in line with the
    // services: shown or hidden by the selection, enabled or disabled by the
    // panel's service, choices refilled when asked, values transferred. The
    // passes repeat while one writes a value, at most MAX_PASSES times.
    void updateControls(const KPString& name, bool refill);
    // Refills the product choices after a change of name (empty: any), at
    // most once per change. Failures are shown in an error box.
    void updateDependentChoices(const KPString& name);
    // Told by ParamPair::setValue; a changed product parameter refills the
    // dependent choices.
    void onValueChanged(const KPString& name, bool changed);
    // A choice's or check box's value to every service that declares the
    // parameter and accepts the value; an unset "Item Format" gives each its
    // own default.
    void applyToServices(const KPString& name, wxWindow* control);
    // A modified value to the panel's service, or the service's value into
    // an unmodified control; true when it wrote. Failures are shown in an
    // error box (false).
    bool transferToService(wxWindow* control, bool owned, const KPString& name);
    void refreshControl(const PManagerHelper::t_element& element, const KPString& name,
                        wxWindow* control);
    // Copies the element's control value on notebook page (-1: the selected
    // one) to the same control on the other pages.
    void propagateValue(int elementId, int page);
    // The same from the page labelled with the service's name, if any.
    void propagateFromPage(int elementId, const KPString& serviceName);
    void enableParameter(wxWindow* label, wxWindow* control, bool enable);
    KPString getLabelText(wxWindow* control) const;

    // Product dependencies.
    bool isDependencyParameter(const KPString& name) const;
    bool isDependentChoice(const KPString& name) const;
    bool isDependencyService(const KPString& service) const;
    // The panel's choice of that parameter, or null; throws when the
    // registry has no such parameter.
    myChoice* findChoice(const KPString& name) const;
    // Its selected text, "- please select -" when none.
    KPString getChoiceValue(const KPString& name) const;
    void selectChoiceItem(myChoice* choice, const KPString& text);
    void setChoiceFromTable(myChoice* choice, const productdeps::Table::Values* values);
    KPString deriveItemFormat(const KPString& service);
    KPString resolveItemFormat(const KPString& name, const KPString& itemFormat);

    // The look-up of this panel's rows.
    ParamRow findRow(int elementId) const;
    ParamRow findRowOf(wxWindow* control) const;
    const std::vector<ParamRow>& rows() const { return rows_; }

    const KPString& serviceName() const { return serviceName_; }
    int tableIndex() const { return tableIndex_; }
    // Passes of the last updateControls.
    int lastPasses() const { return lastPasses_; }

    // A plug-in that never gives back the value just written would keep the
    // passes going; one that changes other values in answer settles within
    // a few passes.
    enum { MAX_PASSES = 8 };

private:
    void buildControls(int guiVersion);
    void fillProductChoices();
    void addRow(const ParamRow& row);
    void onControlChanged(wxCommandEvent& event);
    void showError(const TWKEx& e);

    wxFlexGridSizer* grid_;
    KPString serviceName_;
    int tableIndex_;
    std::shared_ptr<ModifiableSetup> setup_;
    const productdeps::Table* dependencies_;
    bool dependenciesCurrent_;
    std::vector<ParamRow> rows_;
    std::unordered_map<int, size_t> byId_;
    std::unordered_map<const wxWindow*, size_t> byControl_;
    int lastPasses_;
};

#endif
