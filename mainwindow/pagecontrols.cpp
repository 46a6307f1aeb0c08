#include "mainwindow/pagecontrols.h"

#include "core/twkex.h"
#include "engine/params/whelper.h"
#include "engine/params/wpanel.h"

PageControls::PageControls(wxWindow* book, std::function<ParamControls*(const char*)> pageOf)
    : book_(book), pageOf_(std::move(pageOf))
{
}

wxWindow* PageControls::control(int element) const
{
    ParamRow row = FindParamRow(book_, element);
    if (!row)
        throw TWKEx("PageControls", "no control for parameter element");
    return row.control;
}

bool PageControls::HasControl(int element) const
{
    return static_cast<bool>(FindParamRow(book_, element));
}

KPString PageControls::GetLabel(int element) const
{
    return FindParamRow(book_, element).name;
}

KPString PageControls::GetValue(int element) const
{
    return ParamPair::getValue(control(element));
}

bool PageControls::IsChoice(int element) const
{
    wxWindow* c = control(element);
    return WHelper::isChoice(c) != nullptr || WHelper::isCheckBox(c) != nullptr;
}

bool PageControls::IsUnset(int element) const
{
    return IsChoice(element) && WHelper::isUnset(control(element));
}

bool PageControls::SetValue(int element, const char* value)
{
    return ParamPair::setValue(control(element), KPString(value), true);
}

void PageControls::SetUnset(int element)
{
    WHelper::setUnset(control(element));
}

void PageControls::SetChoices(int element, const PSPARAM& param)
{
    WHelper::setChoices(control(element), param);
}

void PageControls::PropagateFromPage(int element, const char* mainService)
{
    for (wxWindow* w = control(element); w != nullptr; w = w->GetParent())
        if (WPanel* panel = dynamic_cast<WPanel*>(w)) {
            panel->propagateFromPage(element, KPString(mainService));
            return;
        }
}

ParamControls* PageControls::PageOfService(const char* name)
{
    return pageOf_ ? pageOf_(name) : nullptr;
}
