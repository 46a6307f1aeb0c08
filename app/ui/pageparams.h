// The parameter controls of one service page, as the setup file reads and
// writes them (ParamControls over the parameters panels of the page). The
// page is the book of parameter tables on a service's page of the service
// notebook, or any window that holds parameter panels.
//
// Ownership: the windows are wx's; the object must not outlive the page.
// Pages of other services it hands out (PageOfService) live as long as it.
#ifndef APP_PAGEPARAMS_H
#define APP_PAGEPARAMS_H

#include <memory>
#include <vector>

#include "app/paramcontrols.h"

class wxWindow;

class PageParamControls : public ParamControls {
public:
    explicit PageParamControls(wxWindow* page);
    ~PageParamControls() override;

    bool HasControl(int element) const override;
    KPString GetLabel(int element) const override;
    KPString GetValue(int element) const override;
    bool IsChoice(int element) const override;
    bool IsUnset(int element) const override;
    bool SetValue(int element, const char* value) override;
    void SetUnset(int element) override;
    void SetChoices(int element, const PSPARAM& param) override;
    void PropagateFromPage(int element, const char* mainService) override;
    // When the page sits in a notebook of service pages: the parameter book
    // (window name "Service Notebook") of the last page labelled exactly
    // with the name.
    ParamControls* PageOfService(const char* name) override;

private:
    wxWindow* control(int element) const;

    wxWindow* page_;
    std::vector<std::unique_ptr<PageParamControls>> others_;
};

#endif
