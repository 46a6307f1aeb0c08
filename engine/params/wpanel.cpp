/*
 * Builds the label and control rows of one parameter table for one service, and keeps them in step
 * with the services and the sibling pages. A control's event enters at onControlChanged, which
 * marks the control, sends its value out with applyToServices, refills the dependent choices,
 * brings the other rows in line with updateControls and copies the value to the other pages. byId_
 * and byControl_ hold indices into rows_, so rows may be appended but not reordered or removed.
 * dependenciesCurrent_ ties two steps together: updateDependentChoices does nothing while it is
 * set, so whatever changes a product parameter has to clear it first.
 */
#include "engine/params/wpanel.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include <wx/bookctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "core/twkex.h"
#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "engine/params/paramtexts.h"
#include "engine/params/whelper.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

using productdeps::Table;
typedef PManagerHelper::t_element Element;

namespace {

// A control's flags in the grid: choices and text fields stretch across
// their column, a check box keeps its own width. Labels stand beside the
// middle of their control.
const int kBorder = 2;

wxSizerFlags labelFlags()
{
    return wxSizerFlags(1).Border(wxALL, kBorder).CenterVertical();
}

wxSizerFlags controlFlags(wxWindow* control)
{
    wxSizerFlags flags = wxSizerFlags(0).Border(wxALL, kBorder);
    return WHelper::isCheckBox(control) ? flags.CenterVertical() : flags.Expand();
}

std::string str(const KPString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

// The value as the service can give it back: its value buffer holds 64
// characters, so a longer value reads back cut.
KPString asServiceReads(const KPString& value)
{
    // One place goes to the terminating zero: a value of VALUE_SIZE - 1 characters is kept whole,
    // one of VALUE_SIZE loses its last character.
    const int keep = LLPS::VALUE_SIZE - 1;
    return value.length() > keep ? value.substr(0, keep) : value;
}

bool sameAsciiNoCase(const KPString& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

PManagerHelper& registry()
{
    return GetPManager().params;
}

// The service notebook: the panel's parent is the book of tables, whose
// parent is the service's page, whose parent is the notebook.
wxBookCtrlBase* serviceNotebook(wxWindow* panel)
{
    wxWindow* w = panel;
    // Three steps up: book of tables, service's page, notebook. The walk stops at a missing
    // parent, and the cast then gives null, which callers take as having no other pages.
    for (int i = 0; i < 3 && w; ++i)
        w = w->GetParent();
    return dynamic_cast<wxBookCtrlBase*>(w);
}

} // namespace

// Searches depth first. The row is returned by value, but its pointers still refer to the live
// windows.
ParamRow FindParamRow(wxWindow* page, int elementId)
{
    if (page == nullptr)
        return ParamRow();
    // A panel answers from its own index, so the search does not go down into its controls.
    if (WPanel* panel = dynamic_cast<WPanel*>(page))
        return panel->findRow(elementId);
    // An empty row from one child, for instance a panel of another table, lets the search go on
    // with the next child.
    for (wxWindow* child : page->GetChildren())
        if (ParamRow row = FindParamRow(child, elementId))
            return row;
    return ParamRow();
}

/* Construction. */

WPanel::WPanel(const KPString& serviceName, std::shared_ptr<ModifiableSetup> setup,
               int tableIndex, wxWindow* parent, wxWindowID id, int guiVersion,
               const wxPoint& pos, const wxSize& size, long, const wxString&)
    : wxScrolled<wxPanel>(parent, id, pos, size, wxHSCROLL | wxVSCROLL | wxTAB_TRAVERSAL,
                          Win1252ToWx(serviceName.c_str()) + wxASCII_STR(" WPanel ") +
                              wxString::Format(wxASCII_STR("%d"), tableIndex)),
      grid_(nullptr),
      serviceName_(serviceName),
      tableIndex_(tableIndex),
      setup_(std::move(setup)),
      dependencies_(nullptr),
      dependenciesCurrent_(false),
      lastPasses_(0)
{
    SetScrollRate(20, 15);
    // A table cut at the window's edge shows at once that it scrolls.
    KeepScrollBarsShown(this);
    // Throws TWKEx when tableIndex is outside the registry's tables, so the panel is then not
    // constructed.
    buildControls(guiVersion);
    fillProductChoices();
}

void WPanel::buildControls(int guiVersion)
{
    PManagerHelper::t_table& table = registry().getTable(tableIndex_);
    wxString caption = guiVersion == 2 ? wxASCII_STR(paramtext::kEditCaption)
                                       : Win1252ToWx(table.name.c_str());
    wxStaticBox* box = new wxStaticBox(this, wxID_ANY, caption, wxDefaultPosition,
                                       wxDefaultSize, 0, wxASCII_STR(paramtext::kGroupBoxName));
    wxStaticBoxSizer* boxSizer = new wxStaticBoxSizer(box, wxHORIZONTAL);
    // Two columns, label and control. The second takes the spare width, so addRow must add exactly
    // two items per row to keep the pairs aligned.
    grid_ = new wxFlexGridSizer(2, 0, 0);
    grid_->AddGrowableCol(1, 1);

    rows_.reserve(static_cast<size_t>(table.elements.count()));
    for (KPIterator<Element> it(table.elements); it; ++it) {
        const Element& e = it.current();
        ParamRow row;
        row.elementId = e.id;
        row.name = e.param.name;
        row.label = WHelper::createLabel(box, wxID_ANY, row.name);
        // The element with id 5 gets window id 12404.
        row.control = WHelper::createControl(box, e.id + CONTROL_ID_BASE, e.param);
        // Bound after createControl, so setting up the control does not reach onControlChanged.
        // Whatever is neither a check box nor a choice is treated as a text field.
        if (WHelper::isCheckBox(row.control))
            row.control->Bind(wxEVT_CHECKBOX, &WPanel::onControlChanged, this);
        else if (WHelper::isChoice(row.control))
            row.control->Bind(wxEVT_CHOICE, &WPanel::onControlChanged, this);
        else
            row.control->Bind(wxEVT_TEXT, &WPanel::onControlChanged, this);
        // The size before push_back is the index the new row is about to get: 0 for the first, 1
        // for the second.
        byId_[row.elementId] = rows_.size();
        byControl_[row.control] = rows_.size();
        rows_.push_back(row);
        addRow(row);
    }
    // A little room between the box's frame and the rows, and around the
    // box, so that labels do not touch the frame or the page's edge.
    boxSizer->Add(grid_, wxSizerFlags(1).Border(wxLEFT | wxRIGHT | wxBOTTOM, 4));
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(boxSizer, wxSizerFlags(0).Expand().Border(wxALL, 6));
    // The sizer has to be set first, because FitInside takes the scrolled area's size from it.
    SetSizer(outer);
    FitInside();
    Fit();
}

// Only takes the address of the table; the lists are filled later. updateDependentChoices goes
// through this pointer, so this must have run before it.
void WPanel::fillProductChoices()
{
    dependencies_ = &Table::products();
}

void WPanel::addRow(const ParamRow& row)
{
    grid_->Add(row.label, labelFlags());
    grid_->Add(row.control, controlFlags(row.control));
}

/* Look-up. */

ParamRow WPanel::findRow(int elementId) const
{
    auto it = byId_.find(elementId);
    return it == byId_.end() ? ParamRow() : rows_[it->second];
}

ParamRow WPanel::findRowOf(wxWindow* control) const
{
    auto it = byControl_.find(control);
    return it == byControl_.end() ? ParamRow() : rows_[it->second];
}

// Gives an empty string for a control that is not one of this panel's.
KPString WPanel::getLabelText(wxWindow* control) const
{
    ParamRow row = findRowOf(control);
    return row ? KPString(WxToWin1252(row.label->GetLabel()).c_str()) : KPString();
}

/* Updates. */

void WPanel::refresh()
{
    // Comes before the rows because refreshControl leaves dependent choices alone, and the
    // transfer in updateControls reads whatever they have selected by then.
    updateDependentChoices(KPString());
    updateControls(KPString(), true);
}

// Runs passes over all elements of the table until one writes nothing to the service. If only the
// first pass writes, the second confirms that the values have settled and lastPasses_ is 2.
void WPanel::updateControls(const KPString& name, bool refill)
{
    LLPSStore& store = GetLLPSStore();
    LLPS* service = store.getLLPSByName(serviceName_.c_str());
    uint32_t selection = store.getBITS();
    KPList<Element>& elements = registry().getElements(tableIndex_);

    lastPasses_ = 0;
    while (lastPasses_ < MAX_PASSES) {
        ++lastPasses_;
        // Asked anew in each pass, because a value written in the pass before may change which
        // parameters the service disables. Without a service the list stays empty and rows count
        // as enabled.
        std::vector<KPString> disabled;
        if (service)
            service->GetDisabledParameters(disabled);
        bool wrote = false;
        for (KPIterator<Element> it(elements); it; ++it) {
            const Element& e = it.current();
            ParamRow row = findRow(e.id);
            if (!row)
                continue;
            // The row that caused the update is left as the operator set it.
            if (name.length() > 0 && row.name == name)
                continue;

            // Each bit stands for one service. An element with mask 5 is shown under selection 4,
            // since 5 & 4 is 4, and hidden under selection 2, since 5 & 2 is 0.
            bool owned = (static_cast<uint32_t>(e.mask) & selection) != 0;
            // The label answers for the control as well, since the two are added and detached
            // together.
            bool inGrid = grid_->GetItem(row.label) != nullptr;
            if (owned != row.label->IsShown() || owned != inGrid) {
                row.label->Show(owned);
                row.control->Show(owned);
                if (owned != inGrid) {
                    // A row shown again comes after those shown all along.
                    if (owned) {
                        addRow(row);
                    } else {
                        // Detach takes a window out of the sizer without destroying it, so the row
                        // can be added back later. Both must go, or the labels and controls after
                        // them would slip into the wrong columns.
                        grid_->Detach(row.label);
                        grid_->Detach(row.control);
                    }
                }
            }
            // Follows the showing, because a hidden choice is not refilled, and precedes the
            // transfer, which reads the selection that the new list leaves.
            if (refill)
                refreshControl(e, row.name, row.control);
            // Enabled state is settled before the transfer, which touches only enabled controls.
            // IsThisEnabled reads the control's own state, whatever its parents are set to.
            bool enable = std::find(disabled.begin(), disabled.end(), row.name) == disabled.end();
            if (enable != row.control->IsThisEnabled())
                enableParameter(row.label, row.control, enable);
            if (transferToService(row.control, owned, row.name))
                wrote = true;
        }
        if (!wrote)
            break;
    }
    // Rows may have come or gone, so the scrolled area is measured again, once, after the last
    // pass.
    FitInside();
    Layout();
}

// Brings a text field's parameter record or a choice's list up to date; a check box has nothing to
// refill.
void WPanel::refreshControl(const Element& element, const KPString& name, wxWindow* control)
{
    LLPSStore& store = GetLLPSStore();
    TextControl* text = WHelper::isTextControl(control);
    // The record comes from the main service, so the field is left alone when that service does
    // not declare the parameter.
    if (text && (static_cast<uint32_t>(element.mask) & store.getMainBIT()) != 0) {
        PSPARAM param;
        store.getMainLLPS()->GetParameter(param, 0, name.c_str());
        text->SetParam(param);
    }
    myChoice* choice = WHelper::isChoice(control);
    // The lists of dependent choices come from setChoiceFromTable; refilling them here would
    // overwrite the restricted list.
    if (choice && choice->IsShown() && !isDependentChoice(name)) {
        KPList<KPString> values;
        // Only services that are selected and also declare the parameter count: mask 6 with
        // selection 3 gives 2.
        store.getCommonRangeValues(values, static_cast<uint32_t>(element.mask) & store.getBITS(),
                                   name.c_str());
        WHelper::setChoiceItems(choice, values);
    }
}

// Compares the control with the service and, if they differ, lets the modified mark decide the
// direction. Only a write to the service gives true, since only that calls for another pass.
bool WPanel::transferToService(wxWindow* control, bool owned, const KPString& name)
{
    if (!owned)
        return false;
    try {
        KPString value = ParamPair::getValue(control);
        // The two prompts stand for no value yet and must not reach the service.
        if (value == paramtext::kPleaseSelect || value == paramtext::kPleaseEnter)
            return false;
        LLPS* service = GetLLPSStore().getLLPSByName(serviceName_.c_str());
        if (service == nullptr)
            return false;
        char current[LLPS::VALUE_SIZE];
        service->GetParamValue(current, 0, name.c_str());
        // Compared in cut form: an overlong value would otherwise never equal what reads back, and
        // would be written again in every pass.
        if (asServiceReads(value) == current)
            return false;
        // A disabled control is left as it is, in both directions.
        if (control->IsThisEnabled()) {
            if (WHelper::getWindowValue(control)) {
                // A value out of range is not written; the control keeps it and no further pass is
                // asked for.
                if (service->IsParameterInRange(value.c_str(), 0, name.c_str())) {
                    service->SetParamValue(value.c_str(), 0, name.c_str());
                    return true;
                }
            } else {
                ParamPair::setValue(control, current, false);
            }
        }
    } catch (const TWKEx& e) {
        // Caught here, so a failure for one parameter does not keep updateControls from the
        // remaining rows.
        showError(e);
    }
    return false;
}

// Writes choices and check boxes to the services. For a text field it only clears the dependency
// flag.
void WPanel::applyToServices(const KPString& name, wxWindow* control)
{
    // Throws TWKEx when no table of the registry has the name.
    const Element& element = registry().getElementByNameConst(name);
    if (WHelper::isChoice(control) || WHelper::isCheckBox(control)) {
        KPString value = ParamPair::getValue(control);
        bool unset = WHelper::isUnset(control);
        for (const auto& service : GetLLPSStore().getLLPSForElement(element)) {
            if (!service->HasParameter(name.c_str()))
                continue;
            if (!unset) {
                // Checked service by service: one that does not accept the value keeps its old one
                // while the others take the new.
                if (service->IsParameterInRange(value.c_str(), 0, name.c_str()))
                    service->SetParamValue(value.c_str(), 0, name.c_str());
            } else if (name == productdeps::kItemFormat) {
                // The item format decides other defaults: unset, each service
                // falls back to its own.
                PSPARAM param;
                service->GetParameter(param, 0, name.c_str());
                service->SetParamValue(param.def, 0, name.c_str());
            }
        }
    }
    // Cleared for every kind of control, so that the following updateDependentChoices is not
    // skipped.
    dependenciesCurrent_ = false;
}

void WPanel::onControlChanged(wxCommandEvent& event)
{
    wxWindow* control = dynamic_cast<wxWindow*>(event.GetEventObject());
    ParamRow row = control ? findRowOf(control) : ParamRow();
    if (!row)
        return;
    try {
        // Marked before the rest, because propagateValue hands this mark on to the other pages
        // along with the value.
        WHelper::markModified(control);
        applyToServices(row.name, control);
        updateDependentChoices(row.name);
        // Naming the row keeps this pass from refilling or overwriting the control being changed.
        updateControls(row.name, true);
        propagateValue(row.elementId, -1);
    } catch (const TWKEx& e) {
        showError(e);
    }
    // Reached after an error too, since the control itself has changed either way. The setup may
    // be null.
    if (setup_)
        setup_->SetModified(true);
    event.Skip();
}

void WPanel::onValueChanged(const KPString& name, bool changed)
{
    if (changed && isDependencyParameter(name)) {
        // This path does not go through applyToServices, so the flag is cleared here, or the
        // refill would be skipped.
        dependenciesCurrent_ = false;
        updateDependentChoices(name);
    }
}

/* Pages. */

void WPanel::propagateValue(int elementId, int page)
{
    wxBookCtrlBase* notebook = serviceNotebook(this);
    if (notebook == nullptr)
        return;
    // With no page selected GetSelection also gives -1, which the range check below turns away.
    if (page == -1)
        page = notebook->GetSelection();
    int pages = static_cast<int>(notebook->GetPageCount());
    if (page < 0 || page >= pages)
        return;
    ParamRow source = FindParamRow(notebook->GetPage(static_cast<size_t>(page)), elementId);
    if (!source)
        return;
    bool modified = WHelper::getWindowValue(source.control);
    KPString value = ParamPair::getValue(source.control);
    for (int i = 0; i < pages; ++i) {
        if (i == page)
            continue;
        ParamRow target = FindParamRow(notebook->GetPage(static_cast<size_t>(i)), elementId);
        if (!target)
            continue;
        // A product parameter that the target's service disables keeps what
        // that service's own dependencies gave it.
        bool open = target.control->IsThisEnabled() || !isDependencyParameter(target.name);
        // A control that already shows the value is left alone, its modified mark included.
        if (open && ParamPair::getValue(target.control) != value)
            ParamPair::setValue(target.control, value, modified);
    }
}

void WPanel::propagateFromPage(int elementId, const KPString& serviceName)
{
    wxBookCtrlBase* notebook = serviceNotebook(this);
    if (notebook == nullptr)
        return;
    wxString label = Win1252ToWx(serviceName.c_str());
    // Page labels are the services' names; the first match is the source, and without a match
    // nothing is copied.
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        if (notebook->GetPageText(i) == label) {
            propagateValue(elementId, static_cast<int>(i));
            return;
        }
    }
}

void WPanel::enableParameter(wxWindow* label, wxWindow* control, bool enable)
{
    label->Enable(enable);
    control->Enable(enable);
}

/* Product dependencies. */

bool WPanel::isDependencyParameter(const KPString& name) const
{
    return productdeps::isDependencyParameter(str(name));
}

bool WPanel::isDependentChoice(const KPString& name) const
{
    return productdeps::isDependentChoice(str(name));
}

bool WPanel::isDependencyService(const KPString& service) const
{
    return productdeps::isDependencyService(str(service));
}

myChoice* WPanel::findChoice(const KPString& name) const
{
    // The registry looks through all tables, so a parameter of another table is found there but
    // has no row here, and the result is null.
    const Element& element = registry().getElementByNameConst(name);
    ParamRow row = findRow(element.id);
    return row ? WHelper::isChoice(row.control) : nullptr;
}

KPString WPanel::getChoiceValue(const KPString& name) const
{
    myChoice* choice = findChoice(name);
    KPString value = choice ? KPString(WxToWin1252(choice->GetStringSelection()).c_str())
                            : KPString();
    // A missing choice and an empty selection give the same prompt text, so callers have a single
    // value to test for.
    return value.length() == 0 ? KPString(paramtext::kPleaseSelect) : value;
}

void WPanel::selectChoiceItem(myChoice* choice, const KPString& text)
{
    if (choice == nullptr || text.length() == 0)
        return;
    // The match is case-sensitive. Text that is not in the list leaves the selection as it was.
    int index = choice->FindString(Win1252ToWx(text.c_str()), true);
    if (index != wxNOT_FOUND)
        choice->SetSelection(index);
}

void WPanel::setChoiceFromTable(myChoice* choice, const Table::Values* values)
{
    if (choice == nullptr || values == nullptr)
        return;
    // Taken before Clear, which drops the selection along with the items.
    wxString remembered = choice->GetStringSelection();
    wxArrayString items;
    items.push_back(wxASCII_STR(paramtext::kPleaseSelect));
    for (const std::string& v : *values)
        items.push_back(Win1252ToWx(v));
    choice->Freeze();
    choice->Clear();
    choice->Append(items);
    choice->Thaw();
    // One allowed value is taken at once, and counts as modified.
    if (choice->GetCount() == 2) {
        choice->SetSelection(1);
    } else {
        int index = choice->FindString(remembered, true);
        choice->SetSelection(index == wxNOT_FOUND ? 0 : index);
    }
}

// Product types are compared without regard to case, but the format is then looked up exactly, so
// these texts must match the list's spelling. A type not named here leaves the selection alone.
KPString WPanel::deriveItemFormat(const KPString& service)
{
    KPString productType = getChoiceValue(productdeps::kProductType);
    myChoice* itemFormat = findChoice(productdeps::kItemFormat);
    const char* format = nullptr;
    if (sameAsciiNoCase(productType, "Business Mail") ||
        sameAsciiNoCase(productType, "ECommerce Mail") ||
        sameAsciiNoCase(productType, "Magazine Subscription"))
        format = "Large Letter";
    else if (sameAsciiNoCase(productType, "Standard"))
        format = "Letter";
    else if (sameAsciiNoCase(productType, "Partially Addressed Mail") &&
             (service == productdeps::kDsa1400 || service == productdeps::kZda1400))
        format = "Letter";
    else if (sameAsciiNoCase(productType, "Parcel"))
        format = "Parcel";
    if (format)
        selectChoiceItem(itemFormat, format);
    // Read back from the control, so the result is what is really selected, even if the implied
    // format was not in the list.
    return getChoiceValue(productdeps::kItemFormat);
}

KPString WPanel::resolveItemFormat(const KPString& name, const KPString& itemFormat)
{
    // Derives only while the format is unset and another parameter caused the update. If the
    // operator has just changed the format, even back to the prompt, that stands.
    if (!sameAsciiNoCase(name, productdeps::kItemFormat) &&
        sameAsciiNoCase(itemFormat, paramtext::kPleaseSelect))
        return deriveItemFormat(serviceName_);
    return itemFormat;
}

// Works down a chain: the item format limits the product types, and the product type limits the
// mailing type, leaf post and presentation type. Each step reads what the one before left
// selected.
void WPanel::updateDependentChoices(const KPString& name)
{
    if (dependenciesCurrent_ || !isDependencyParameter(name))
        return;
    if (isDependencyService(serviceName_)) {
        try {
            const std::string service = str(serviceName_);
            KPString itemFormat =
                resolveItemFormat(name, getChoiceValue(productdeps::kItemFormat));
            setChoiceFromTable(findChoice(productdeps::kProductType),
                               dependencies_->allowed(service, productdeps::kProductType,
                                                      str(itemFormat)));
            // A product type that is now the only one allowed may in turn
            // imply the item format.
            resolveItemFormat(name, itemFormat);
            std::string productType = str(getChoiceValue(productdeps::kProductType));
            for (const char* dependent : {productdeps::kMailingType, productdeps::kLeafPost,
                                          productdeps::kPresentationType})
                setChoiceFromTable(findChoice(dependent),
                                   dependencies_->allowed(service, dependent, productType));
        } catch (const TWKEx& e) {
            showError(e);
        }
    }
    // Set for other services and after a shown error too, so the refill is not tried again until a
    // change clears the flag.
    dependenciesCurrent_ = true;
}

void WPanel::showError(const TWKEx& e)
{
    ShowErrorBox(this, Win1252ToWx(e.GetText()));
}
