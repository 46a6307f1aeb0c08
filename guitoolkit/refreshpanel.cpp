#include "guitoolkit/refreshpanel.h"

#include "core/twkex.h"

RefreshablePanel::RefreshablePanel(RefresherBase* refresher, wxWindow* parent, int id,
                                   const wxPoint& pos, const wxSize& size, long style,
                                   const wxString& name)
    : wxPanel(parent, id, pos, size, style, name), Refreshable(refresher),
      displayName_(wxASCII_STR("Unnamed")), modified_(false)
{
}

RefreshablePanel::~RefreshablePanel() = default;

bool RefreshablePanel::Validate(int&, wxString&)
{
    return true;
}

void RefreshablePanel::Cancel()
{
}

bool RefreshablePanel::IsCancelled()
{
    return false;
}

bool RefreshablePanel::CanClose()
{
    return true;
}

wxString RefreshablePanel::GetName()
{
    return displayName_;
}

void RefreshablePanel::SetName(const char*)
{
    throw TWKEx("not implemented");
}

bool RefreshablePanel::IsModified()
{
    return modified_;
}

void RefreshablePanel::SetModified()
{
    modified_ = true;
}

void RefreshablePanel::ClearModified()
{
    modified_ = false;
}
