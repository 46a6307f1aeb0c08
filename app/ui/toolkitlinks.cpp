#include "app/ui/toolkitlinks.h"

#include <wx/dcmemory.h>
#include <wx/weakref.h>

#include "guitoolkit/aboutbox.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/splash.h"
#include "guitoolkit/winhelpers.h"

namespace {

enum { SPLASH_WIDTH = 420, SPLASH_HEIGHT = 240, SPLASH_MILLISECONDS = 1500 };

// The start-up picture: the program's name and version on a blue field.
wxBitmap splashPicture()
{
    wxBitmap picture(SPLASH_WIDTH, SPLASH_HEIGHT);
    if (!picture.IsOk())
        return picture;
    wxMemoryDC dc(picture);
    dc.GradientFillLinear(wxRect(0, 0, SPLASH_WIDTH, SPLASH_HEIGHT), wxColour(24, 52, 104),
                          wxColour(150, 185, 230), wxSOUTH);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFont(wxFontInfo(26).Family(wxFONTFAMILY_SWISS).Bold()));
    dc.DrawText(AppName, 28, 60);
    dc.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS)));
    dc.DrawText(wxASCII_STR("Version ") + wxASCII_STR(kProgramVersion), 30, 110);
    dc.DrawText(wxASCII_STR("Mailing preparation"), 30, 130);
    if (AppIcon != nullptr && AppIcon->IsOk())
        dc.DrawIcon(*AppIcon, SPLASH_WIDTH - 60, 28);
    dc.SelectObject(wxNullBitmap);
    return picture;
}

// The splash screen closes itself on its timer, which may fire while the
// services load; the weak reference then reads null.
class SplashLink : public StartupSplash {
public:
    explicit SplashLink(twkSplashScreen* splash) : splash_(splash) {}
    void SetText(const wxString& text) override
    {
        if (twkSplashScreen* s = splash_.get()) {
            s->SetText(text);
            s->Refresh(true);
            s->Update();
        }
    }
    void Raise() override
    {
        if (twkSplashScreen* s = splash_.get())
            StackAboveParent(s);
    }

private:
    wxWeakRef<twkSplashScreen> splash_;
};

} // namespace

std::unique_ptr<StartupSplash> ShowStartupSplash(wxWindow* parent)
{
    wxBitmap picture = splashPicture();
    if (!picture.IsOk())
        return nullptr;
    auto* splash = new twkSplashScreen(picture, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT,
                                       SPLASH_MILLISECONDS, parent, wxID_ANY, wxDefaultPosition,
                                       wxDefaultSize, wxSIMPLE_BORDER | wxFRAME_FLOAT_ON_PARENT);
    return std::make_unique<SplashLink>(splash);
}

void ShowAboutBox(wxWindow* parent, const wxString& title, const wxString& text1,
                  const wxString& text2, const KPList<wxString>& lines, const wxBitmap& picture)
{
    AboutBox box(parent, title, text1, text2, lines, picture);
    box.CentreOnScreen();
    box.ShowModal();
}
