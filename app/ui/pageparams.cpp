#include "app/ui/pageparams.h"

#include <wx/bookctrl.h>
#include <wx/stattext.h>

#include "engine/params/whelper.h"
#include "engine/params/wpanel.h"
#include "guitoolkit/textedge.h"

namespace {

const char kBookName[] = "Service Notebook";

} // namespace

PageParamControls::PageParamControls(wxWindow* page) : page_(page) {}

PageParamControls::~PageParamControls() = default;

wxWindow* PageParamControls::control(int element) const
{
    return page_ != nullptr ? FindParamRow(page_, element).control : nullptr;
}

bool PageParamControls::HasControl(int element) const
{
    return page_ != nullptr && static_cast<bool>(FindParamRow(page_, element));
}

KPString PageParamControls::GetLabel(int element) const
{
    ParamRow row = FindParamRow(page_, element);
    return row.label != nullptr ? KPString(WxToWin1252(row.label->GetLabel()).c_str()) : row.name;
}

KPString PageParamControls::GetValue(int element) const
{
    return ParamPair::getValue(control(element));
}

bool PageParamControls::IsChoice(int element) const
{
    wxWindow* c = control(element);
    return WHelper::isChoice(c) != nullptr || WHelper::isCheckBox(c) != nullptr;
}

bool PageParamControls::IsUnset(int element) const
{
    return IsChoice(element) && WHelper::isUnset(control(element));
}

bool PageParamControls::SetValue(int element, const char* value)
{
    return ParamPair::setValue(control(element), KPString(value), true);
}

void PageParamControls::SetUnset(int element)
{
    WHelper::setUnset(control(element));
}

void PageParamControls::SetChoices(int element, const PSPARAM& param)
{
    WHelper::setChoices(control(element), param);
}

void PageParamControls::PropagateFromPage(int element, const char* mainService)
{
    wxWindow* c = control(element);
    if (WPanel* panel = c != nullptr ? dynamic_cast<WPanel*>(c->GetParent()) : nullptr)
        panel->propagateFromPage(element, KPString(mainService));
}

ParamControls* PageParamControls::PageOfService(const char* name)
{
    wxWindow* servicePage = page_ != nullptr ? page_->GetParent() : nullptr;
    wxBookCtrlBase* notebook =
        servicePage != nullptr ? dynamic_cast<wxBookCtrlBase*>(servicePage->GetParent()) : nullptr;
    if (notebook == nullptr)
        return nullptr;
    wxWindow* found = nullptr;
    wxString label = Win1252ToWx(name);
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        if (notebook->GetPageText(i) != label)
            continue;
        if (wxWindow* book = notebook->GetPage(i)->FindWindow(wxASCII_STR(kBookName)))
            found = book;
    }
    if (found == nullptr)
        return nullptr;
    others_.emplace_back(new PageParamControls(found));
    return others_.back().get();
}
