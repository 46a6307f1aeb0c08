#include "guitoolkit/splash.h"

#include <wx/app.h>
#include <wx/dcclient.h>

twkSplashScreenWindow::twkSplashScreenWindow(const wxBitmap& bitmap, wxWindow* parent, int id,
                                             const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxNO_BORDER), bitmap_(bitmap)
{
    // The paint handler draws every pixel: the picture is the background.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &twkSplashScreenWindow::onPaint, this);
}

void twkSplashScreenWindow::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (bitmap_.IsOk())
        dc.DrawBitmap(bitmap_, 0, 0, true);
    if (text_.empty())
        return;
    dc.SetFont(wxFont(6, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxSize client = GetClientSize();
    dc.DrawText(text_, client.x - 125, client.y - 18);
}

twkSplashScreen::twkSplashScreen(const wxBitmap& bitmap, long splashStyle, int milliseconds,
                                 wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                                 long style)
    : wxFrame(parent, id, wxString(), wxPoint(0, 0), wxSize(100, 100), style, wxASCII_STR("frame")),
      window_(nullptr)
{
    window_ = new twkSplashScreenWindow(bitmap, this, wxID_ANY, pos, size);
    SetClientSize(bitmap.GetWidth(), bitmap.GetHeight());
    if (splashStyle & wxSPLASH_CENTRE_ON_PARENT)
        CentreOnParent();
    else if (splashStyle & wxSPLASH_CENTRE_ON_SCREEN)
        CentreOnScreen();

    Bind(wxEVT_TIMER, &twkSplashScreen::onTimer, this, TimerId);
    Bind(wxEVT_CLOSE_WINDOW, &twkSplashScreen::onClose, this);
    if (splashStyle & wxSPLASH_TIMEOUT) {
        timer_.SetOwner(this, TimerId);
        timer_.StartOnce(milliseconds);
    }
    Show(true);
    window_->SetFocus();
    Update();
    window_->Update();
}

void twkSplashScreen::SetText(const wxString& text)
{
    window_->SetText(text);
    window_->Refresh();
    window_->Update();
    if (wxTheApp != nullptr)
        wxTheApp->Yield(true);
}

void twkSplashScreen::onTimer(wxTimerEvent&)
{
    wxWindow* parent = GetParent();
    Close(true);
    if (parent != nullptr)
        parent->Show();
}

void twkSplashScreen::onClose(wxCloseEvent&)
{
    timer_.Stop();
    Destroy();
}
