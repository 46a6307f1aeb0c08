// The parameter controls of one service page as the setup file reads and
// writes them, over the parameters panels of the page's book of tables.
#ifndef MAINWINDOW_PAGECONTROLS_H
#define MAINWINDOW_PAGECONTROLS_H

#include <functional>

#include "app/paramcontrols.h"

class wxWindow;

class PageControls : public ParamControls {
public:
    // book: the page's book of parameter tables. pageOf finds another
    // service's page by name (null when none).
    PageControls(wxWindow* book, std::function<ParamControls*(const char*)> pageOf);

    wxWindow* GetBook() const { return book_; }

    bool HasControl(int element) const override;
    KPString GetLabel(int element) const override;
    KPString GetValue(int element) const override;
    bool IsChoice(int element) const override;
    bool IsUnset(int element) const override;
    bool SetValue(int element, const char* value) override;
    void SetUnset(int element) override;
    void SetChoices(int element, const PSPARAM& param) override;
    void PropagateFromPage(int element, const char* mainService) override;
    ParamControls* PageOfService(const char* name) override;

private:
    wxWindow* control(int element) const;

    wxWindow* book_;
    std::function<ParamControls*(const char*)> pageOf_;
};

#endif
