// The service notebook and its parameter transfer, and the service menus
// rebuilt from the main service.
#include <algorithm>
#include <cstring>

#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/choicebk.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "app/ui/orvsort.h"
#include "app/ui/printouts.h"
#include "app/psrun.h"
#include "core/twkex.h"
#include "engine/llpsstore.h"
#include "engine/params/modifiablesetup.h"
#include "engine/params/whelper.h"
#include "engine/params/wpanel.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "mainwindow/mainwindow.h"
#include "app/ui/pageparams.h"
#include "mainwindow/setupsummary.h"

namespace {

const char kServiceNotebook[] = "Service Notebook";
const char kMailingSegment[] = "Mailing Segment (different cells MUST have different segments)";
const char kWelcome[] = "Welcome to ";

enum { FLAG_ADVANCED = 1, FLAG_KEEP_VALUE = 4 };

wxString wx(const KPString& text) { return Win1252ToWx(text.c_str()); }

// What a parameters panel needs of the setup: every change marks the run
// configuration changed.
class RunSetup : public ModifiableSetup {
public:
    explicit RunSetup(std::shared_ptr<PSRun> run) : run_(std::move(run)) {}
    void SetModified(bool modified) override
    {
        if (run_)
            run_->SetModified(modified);
    }

private:
    std::shared_ptr<PSRun> run_;
};

wxWindow* findNamed(wxWindow* w, const wxString& name)
{
    if (w->GetName() == name)
        return w;
    for (wxWindow* child : w->GetChildren())
        if (wxWindow* found = findNamed(child, name))
            return found;
    return nullptr;
}

// Every parameters panel below w, depth first.
void collectPanels(wxWindow* w, std::vector<WPanel*>& panels)
{
    if (w == nullptr)
        return;
    if (WPanel* panel = dynamic_cast<WPanel*>(w)) {
        panels.push_back(panel);
        return;
    }
    for (wxWindow* child : w->GetChildren())
        collectPanels(child, panels);
}

bool enabledUpwards(wxWindow* w)
{
    for (; w != nullptr; w = w->GetParent())
        if (!w->IsThisEnabled())
            return false;
    return true;
}

template <class F>
void forEachElement(F f)
{
    PManagerHelper& params = GetPManager().params;
    for (KPIterator<PManagerHelper::t_table> t(params.getTables()); t; ++t)
        for (KPIterator<PManagerHelper::t_element> e(t.current().elements); e; ++e)
            f(e.current());
}

} // namespace

int OrvSortMainWindow::GetPageOfService(const KPString& name) const
{
    wxString label = wx(name);
    for (size_t i = 0; i < notebook_->GetPageCount(); ++i)
        if (notebook_->GetPageText(i) == label)
            return static_cast<int>(i);
    return -1;
}

int OrvSortMainWindow::GetServiceIndexOfPage(int page) const
{
    if (page < 0 || static_cast<size_t>(page) >= notebook_->GetPageCount())
        return -1;
    return GetLLPSStore().getIndexFromName(WxToWin1252(notebook_->GetPageText(static_cast<size_t>(page))).c_str());
}

wxBookCtrlBase* OrvSortMainWindow::GetServicePage(int n)
{
    if (notebook_->GetPageCount() == 0)
        return nullptr;
    if (n < 0) {
        n = notebook_->GetSelection();
        if (n < 0)
            n = 0;
    }
    if (static_cast<size_t>(n) >= notebook_->GetPageCount())
        return nullptr;
    wxWindow* found = findNamed(notebook_->GetPage(static_cast<size_t>(n)), wxASCII_STR(kServiceNotebook));
    return dynamic_cast<wxBookCtrlBase*>(found);
}

wxBookCtrlBase* OrvSortMainWindow::GetServicePageByName(const KPString& name)
{
    if (name.length() > 0) {
        if (LLPS* service = GetLLPSStore().getLLPSByName(name.c_str())) {
            int page = GetPageOfService(service->GetName());
            if (page >= 0)
                return GetServicePage(page);
        }
    }
    return GetServicePage(-1);
}

ParamControls* OrvSortMainWindow::GetServicePageControls(int n)
{
    wxBookCtrlBase* book = GetServicePage(n);
    for (auto& controls : pageControls_)
        if (controls.first == book)
            return controls.second.get();
    return nullptr;
}

ParamControls* OrvSortMainWindow::GetServicePageControlsByName(const KPString& service)
{
    wxBookCtrlBase* book = GetServicePageByName(service);
    for (auto& controls : pageControls_)
        if (controls.first == book)
            return controls.second.get();
    return nullptr;
}

void OrvSortMainWindow::BuildServiceNotebook()
{
    std::shared_ptr<PSRun> run = Orvsort::Get() != nullptr ? Orvsort::Get()->GetRun() : nullptr;
    if (run && summary_ == nullptr) {
        summary_ = new SetupSummary(run.get(), this);
        sizer_->Insert(1, summary_, wxSizerFlags().Expand());
    }
    wxColour background = GetStatusBar()->GetBackgroundColour();
    LLPSStore& store = GetLLPSStore();
    for (int i = 0; i < store.getNumLLPS(); ++i) {
        KPString name = store.getLLPS(i)->GetName();
        auto* page = new wxPanel(notebook_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL, wxASCII_STR("panel"));
        page->SetBackgroundColour(background);
        auto* box = new wxBoxSizer(wxVERTICAL);
        wxBookCtrlBase* book;
        if (guiVersion_ == 2) {
            auto* group = new wxStaticBoxSizer(new wxStaticBox(page, wxID_ANY,
                                                               wxASCII_STR("Select the Parameter Table"),
                                                               wxDefaultPosition, wxDefaultSize, 0,
                                                               wxASCII_STR("groupBox")),
                                               wxVERTICAL);
            book = new wxChoicebook(group->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    0, wxASCII_STR(kServiceNotebook));
            group->Add(book, wxSizerFlags(1).Expand().Border(wxTOP, 5));
            box->Add(group, wxSizerFlags(1).Expand().Border(wxTOP, 5));
            book->Bind(wxEVT_CHOICEBOOK_PAGE_CHANGED, &OrvSortMainWindow::OnServicePageChanged, this);
        } else {
            book = new wxNotebook(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0,
                                  wxASCII_STR(kServiceNotebook));
            box->Add(book, wxSizerFlags(1).Expand());
            book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &OrvSortMainWindow::OnServicePageChanged, this);
        }
        page->SetSizer(box);
        book->SetBackgroundColour(background);
        AddParameterPage(name, book);
        pageControls_.emplace_back(book, std::make_unique<PageParamControls>(book));
        notebook_->AddPage(page, wx(name), i == 0, images_.GetImageCount() > 0 ? 0 : -1);
    }
    Layout();
    // A page behind the selected one keeps a size of nothing until it is
    // shown, and GTK complains about the book of tabs inside it; each page
    // is laid out at the notebook's size now.
    for (size_t i = 0; i < notebook_->GetPageCount(); ++i) {
        wxWindow* page = notebook_->GetPage(i);
        page->SetSize(notebook_->GetClientSize());
        page->Layout();
    }
    SetLeastClientSize(this, leastClientSize());
}

wxSize OrvSortMainWindow::leastClientSize()
{
    // The window shrinks no further than shows every tool (Start last among
    // them) and the first rows of the parameter tables, which scroll.
    wxSize page(0, 0);
    for (size_t i = 0; i < notebook_->GetPageCount(); ++i) {
        wxBookCtrlBase* book = GetServicePage(static_cast<int>(i));
        if (book == nullptr)
            continue;
        wxSize table(0, 0);
        for (size_t t = 0; t < book->GetPageCount(); ++t) {
            wxWindow* rows = book->GetPage(t);
            wxSize need = rows->GetSizer() != nullptr ? rows->GetSizer()->GetMinSize() : rows->GetBestSize();
            table.IncTo(wxSize(0, std::min(need.y, static_cast<int>(kLeastTableHeight))));
        }
        page.IncTo(book->CalcSizeFromPage(table));
    }
    wxSize least = notebook_->CalcSizeFromPage(page);
    int tools = toolBar_->GetBestSize().x;
#ifdef __WXGTK__
    // GTK hides the tools that do not fit behind an arrow: the bar needs the
    // tools' own widths side by side (wx fixes the bar's own request to its
    // present size, so the bar cannot be asked).
    GtkWidget* widget = toolBar_->GetHandle();
    if (widget != nullptr && !GTK_IS_TOOLBAR(widget) && GTK_IS_BIN(widget))
        widget = gtk_bin_get_child(GTK_BIN(widget));
    if (widget != nullptr && GTK_IS_TOOLBAR(widget)) {
        int sum = kToolBarPadding;
        for (int i = 0; i < gtk_toolbar_get_n_items(GTK_TOOLBAR(widget)); ++i) {
            gint minimum = 0, natural = 0;
            gtk_widget_get_preferred_width(GTK_WIDGET(gtk_toolbar_get_nth_item(GTK_TOOLBAR(widget), i)),
                                           &minimum, &natural);
            sum += natural;
        }
        tools = std::max(tools, sum);
    }
#endif
    least.x = std::max(least.x, tools);
    least.y += toolBar_->GetBestSize().y + 2;
    if (summary_ != nullptr)
        least.y += summary_->GetBestSize().y;
    return least;
}

void OrvSortMainWindow::AddParameterPage(const KPString& service, wxBookCtrlBase* book)
{
    std::shared_ptr<PSRun> run = Orvsort::Get() != nullptr ? Orvsort::Get()->GetRun() : nullptr;
    auto setup = std::make_shared<RunSetup>(run);
    wxColour background = GetStatusBar()->GetBackgroundColour();
    int t = 0;
    for (KPIterator<PManagerHelper::t_table> table(GetPManager().params.getTables()); table; ++table, ++t) {
        auto* panel = new WPanel(service, setup, t, book, wxID_ANY, guiVersion_);
        panel->SetBackgroundColour(background);
        book->AddPage(panel, wx(table.current().name), false);
    }
    if (book->GetPageCount() > 0)
        book->SetSelection(0);
}

int OrvSortMainWindow::tabPicture(TabPicture kind)
{
    if (kind != TabPicture::Plain && images_.GetImageCount() == 1)
        for (TabPicture t : { TabPicture::First, TabPicture::Second, TabPicture::Ticked })
            images_.Add(DrawTabPicture(t));
    return static_cast<int>(kind);
}

void OrvSortMainWindow::markPages()
{
    if (images_.GetImageCount() == 0)
        return;
    LLPSStore& store = GetLLPSStore();
    std::vector<int> selected = store.getSelectedIndexes();
    if (store.getRunMode() == 1) {
        for (int index : selected) {
            int page = GetPageOfService(store.getLLPS(index)->GetName());
            if (page >= 0)
                notebook_->SetPageImage(static_cast<size_t>(page),
                                        tabPicture(index == store.getMainIndex() ? TabPicture::First
                                                                                 : TabPicture::Second));
        }
        return;
    }
    for (size_t page = 0; page < notebook_->GetPageCount(); ++page) {
        int index = GetServiceIndexOfPage(static_cast<int>(page));
        bool ticked = selected.size() > 1 &&
                      std::find(selected.begin(), selected.end(), index) != selected.end();
        notebook_->SetPageImage(page, tabPicture(ticked ? TabPicture::Ticked : TabPicture::Plain));
    }
}

void OrvSortMainWindow::SelectMainService(const KPString& name)
{
    LLPSStore& store = GetLLPSStore();
    if (store.getNumLLPS() == 0)
        return;
    if (name.length() > 0) {
        store.setBITS(0, false);
        store.setMainByName(name.c_str());
        int page = GetPageOfService(name);
        if (page >= 0)
            notebook_->ChangeSelection(static_cast<size_t>(page));
    }
    markPages();
    LLPS* greeted = name.length() > 0 ? store.getLLPSByName(name.c_str()) : store.getMainLLPS();
    if (greeted == nullptr)
        return;
    SetStatus(wxASCII_STR(kWelcome) + wx(greeted->GetName()));
    int page = GetPageOfService(greeted->GetName());
    if (page >= 0) {
        std::vector<WPanel*> panels;
        collectPanels(GetServicePage(page), panels);
        for (WPanel* panel : panels)
            panel->refresh();
    }
    FillReportMenus(*greeted);
    FillToolsMenu(*greeted);
    FillExportMenu(*greeted);
}

void OrvSortMainWindow::OnServicePageChanged(wxBookCtrlEvent& event)
{
    if (event.GetEventObject() != notebook_) {
        wxBookCtrlBase* book = GetServicePage(-1);
        if (book != nullptr && event.GetEventObject() == book && book->GetCurrentPage() != nullptr)
            if (WPanel* panel = dynamic_cast<WPanel*>(book->GetCurrentPage()))
                panel->refresh();
        return;
    }
    int page = event.GetSelection();
    if (page >= 0) {
        try {
            SelectMainService(KPString(WxToWin1252(notebook_->GetPageText(static_cast<size_t>(page))).c_str()));
        } catch (const TWKEx& e) {
            ShowErrorBox(this, Win1252ToWx(e.GetText()));
        }
    }
    event.Skip();
}

void OrvSortMainWindow::RefreshAllParameterPanels()
{
    std::vector<WPanel*> panels;
    for (size_t i = 0; i < notebook_->GetPageCount(); ++i)
        collectPanels(GetServicePage(static_cast<int>(i)), panels);
    for (WPanel* panel : panels)
        panel->refresh();
}

void OrvSortMainWindow::RefreshParameterPanel(int n)
{
    wxBookCtrlBase* book = GetServicePage(n);
    if (book != nullptr)
        if (WPanel* panel = dynamic_cast<WPanel*>(book->GetCurrentPage()))
            panel->updateDependentChoices(KPString());
}

void OrvSortMainWindow::RefreshCurrentServicePage()
{
    std::vector<WPanel*> panels;
    collectPanels(GetServicePage(-1), panels);
    for (WPanel* panel : panels)
        panel->updateControls(KPString(), false);
}

wxWindow* OrvSortMainWindow::findControl(wxWindow* below, int element)
{
    return FindParamRow(below, element).control;
}

void OrvSortMainWindow::ResetParameterControls(bool all)
{
    LLPSStore& store = GetLLPSStore();
    forEachElement([&](const PManagerHelper::t_element& e) {
        if ((e.param.flags & FLAG_KEEP_VALUE) != 0 && !all)
            return;
        for (const std::shared_ptr<LLPS>& service : store.getLLPSForElement(e)) {
            int page = GetPageOfService(service->GetName());
            wxWindow* control = page >= 0 ? findControl(notebook_->GetPage(static_cast<size_t>(page)), e.id)
                                          : nullptr;
            if (control == nullptr)
                continue;
            if ((e.param.flags & FLAG_ADVANCED) != 0) {
                PSPARAM param;
                service->GetParameter(param, -1, e.param.name);
                ParamPair::setValue(control, KPString(param.def), false);
            } else {
                WHelper::setUnset(control);
            }
        }
    });
}

void OrvSortMainWindow::TransferParametersFromWindow()
{
    LLPSStore& store = GetLLPSStore();
    wxBookCtrlBase* book = GetServicePage(-1);
    forEachElement([&](const PManagerHelper::t_element& e) {
        ParamRow row = FindParamRow(book, e.id);
        if (!row || !WHelper::getWindowValue(row.control))
            return;
        KPString value = ParamPair::getValue(row.control);
        for (const std::shared_ptr<LLPS>& service : store.getLLPSForElement(e))
            if (service->IsParameterInRange(value.c_str(), -1, row.name.c_str()))
                service->SetParamValue(value.c_str(), -1, row.name.c_str());
    });
}

bool OrvSortMainWindow::HasUnfinishedParameters()
{
    uint32_t selection = GetLLPSStore().getBITS();
    wxBookCtrlBase* book = GetServicePage(-1);
    bool unfinished = false;
    forEachElement([&](const PManagerHelper::t_element& e) {
        if (unfinished || (static_cast<uint32_t>(e.mask) & selection) == 0)
            return;
        ParamRow row = FindParamRow(book, e.id);
        if (row && enabledUpwards(row.control) && WHelper::isUnset(row.control))
            unfinished = true;
    });
    return unfinished;
}

bool OrvSortMainWindow::HasOutOfRangeParameters()
{
    LLPSStore& store = GetLLPSStore();
    wxBookCtrlBase* book = GetServicePage(-1);
    bool outside = false;
    forEachElement([&](const PManagerHelper::t_element& e) {
        if (outside)
            return;
        ParamRow row = FindParamRow(book, e.id);
        if (!row || !enabledUpwards(row.control))
            return;
        KPString value = ParamPair::getValue(row.control);
        for (const std::shared_ptr<LLPS>& service : store.getSelectedLLPSForElement(e))
            if (!service->IsParameterInRange(value.c_str(), -1, row.name.c_str())) {
                outside = true;
                return;
            }
    });
    return outside;
}

wxWindow* OrvSortMainWindow::mailingSegmentControl(const KPString& service)
{
    // A service without the parameter has no control for it: the window
    // then shows and keeps no mailing segment.
    const PManagerHelper::t_element* element = nullptr;
    forEachElement([&](const PManagerHelper::t_element& e) {
        if (element == nullptr && std::strcmp(e.param.name, kMailingSegment) == 0)
            element = &e;
    });
    if (element == nullptr)
        return nullptr;
    wxBookCtrlBase* book = GetServicePageByName(service);
    wxWindow* control = findControl(book, element->id);
    return WHelper::isTextControl(control) != nullptr ? control : nullptr;
}

void OrvSortMainWindow::ShowMailingSegment(const KPString& service, const KPString& code)
{
    wxWindow* control = mailingSegmentControl(service);
    if (control == nullptr)
        return;
    TextControl* text = WHelper::isTextControl(control);
    KPString upper = code;
    text->SetValue(wx(upper.upper()));
    WHelper::markModified(control);
}

KPString OrvSortMainWindow::GetMailingSegment(const KPString& service)
{
    wxWindow* control = mailingSegmentControl(service);
    if (control == nullptr)
        return KPString();
    return KPString(WxToWin1252(WHelper::isTextControl(control)->GetValue()).c_str()).upper();
}

/* The service menus. */

namespace {

void clearMenu(wxMenu* menu)
{
    while (menu->GetMenuItemCount() > 0)
        menu->Destroy(menu->FindItemByPosition(0));
}

int positionOf(wxMenu* menu, int id)
{
    for (size_t i = 0; i < menu->GetMenuItemCount(); ++i)
        if (menu->FindItemByPosition(i)->GetId() == id)
            return static_cast<int>(i);
    return -1;
}

} // namespace

void OrvSortMainWindow::FillReportMenus(LLPS& service)
{
    clearMenu(reportsView_);
    clearMenu(reportsExport_);
    std::vector<wxString> labels;
    for (int i = 0; i < service.GetNumReports(); ++i)
        labels.push_back(wx(service.GetReportName(i)) + wxASCII_STR("..."));
    for (int i = 0; i < service.GetNumPDFs(); ++i)
        labels.push_back(wx(service.GetPDFName(i)));
    for (size_t i = 0; i < labels.size() && i < ItemRange; ++i) {
        int n = static_cast<int>(i);
        reportsView_->Append(ViewItemBase + n, labels[i]);
        reportsExport_->Append(ExportReportItemBase + n, labels[i]);
        Bind(wxEVT_MENU, &OrvSortMainWindow::OnViewReportItem, this, ViewItemBase + n);
        Bind(wxEVT_MENU, &OrvSortMainWindow::OnExportReportItem, this, ExportReportItemBase + n);
    }
}

void OrvSortMainWindow::FillToolsMenu(LLPS& service)
{
    clearMenu(toolsMenu_);
    toolIndexes_.clear();
    for (int i = 0; i < service.GetNumTools() && toolIndexes_.size() < ItemRange; ++i) {
        KPString name = service.GetToolName(i);
        if (name.length() == 0)
            continue;
        int id = ToolItemBase + static_cast<int>(toolIndexes_.size());
        toolsMenu_->Append(id, wx(name));
        toolIndexes_.push_back(i);
        Bind(wxEVT_MENU, &OrvSortMainWindow::OnToolItem, this, id);
    }
    enableMenus(!busy_);
}

void OrvSortMainWindow::FillExportMenu(LLPS& service)
{
    clearMenu(exportMenu_);
    int n = 0;
    KPList<KPString> names = service.GetExportNames();
    for (KPIterator<KPString> it(names); it && n < ItemRange; ++it, ++n) {
        exportMenu_->Append(ExportItemBase + n, wx(it.current()));
        Bind(wxEVT_MENU, &OrvSortMainWindow::OnExportItem, this, ExportItemBase + n);
    }
    enableMenus(!busy_);
}

void OrvSortMainWindow::OnViewReportItem(wxCommandEvent& event)
{
    int n = positionOf(reportsView_, event.GetId());
    if (n < 0)
        return;
    try {
        KPString title;
        KPString text;
        bool fromFile = false;
        if (hub().PrepareReportView(n, title, text, &fromFile)) {
            // A written report lines its columns up in characters: it keeps
            // them only in letters of one width.
            wxFontData fixed = fontData_;
            if (fromFile) {
                wxFont font = fontData_.GetInitialFont();
                int size = font.IsOk() ? font.GetPointSize() : 8;
                fixed.SetInitialFont(wxFont(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE)));
            }
            auto* forPreview = new ViewReport(&printData_, &fixed, text.c_str(), nullptr);
            auto* forPrinting = new ViewReport(&printData_, &fixed, text.c_str(), nullptr);
            ShowReportPreview(this, forPreview, forPrinting, &printData_, wx(title), 100);
        }
    } catch (const TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
        Enable(true);
        Raise();
    }
}

void OrvSortMainWindow::OnExportReportItem(wxCommandEvent& event)
{
    int n = positionOf(reportsExport_, event.GetId());
    if (n < 0)
        return;
    try {
        hub().ExportReport(n, this);
    } catch (const TWKEx&) {
        // A report export that fails says nothing.
    }
}

void OrvSortMainWindow::OnToolItem(wxCommandEvent& event)
{
    int n = positionOf(toolsMenu_, event.GetId());
    if (n < 0 || static_cast<size_t>(n) >= toolIndexes_.size())
        return;
    try {
        hub().RunToolByIndex(toolIndexes_[static_cast<size_t>(n)]);
    } catch (const TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}

void OrvSortMainWindow::OnExportItem(wxCommandEvent& event)
{
    int n = positionOf(exportMenu_, event.GetId());
    if (n < 0)
        return;
    try {
        hub().RunExport(n, this);
    } catch (const TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}
