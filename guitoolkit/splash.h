// The start-up picture: a borderless frame showing a bitmap with one line
// of status text drawn onto it, closing itself after a time-out.
#ifndef GUITOOLKIT_SPLASH_H
#define GUITOOLKIT_SPLASH_H

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/splash.h>  // the style flags wxSPLASH_CENTRE_ON_PARENT/SCREEN, wxSPLASH_TIMEOUT
#include <wx/timer.h>

class twkSplashScreenWindow : public wxWindow {
public:
    twkSplashScreenWindow(const wxBitmap& bitmap, wxWindow* parent, int id, const wxPoint& pos,
                          const wxSize& size);

    void SetText(const wxString& text) { text_ = text; }
    const wxString& GetText() const { return text_; }

private:
    void onPaint(wxPaintEvent& event);

    wxBitmap bitmap_;
    wxString text_;
};

class twkSplashScreen : public wxFrame {
public:
    enum { TimerId = 9999 };

    // Shown and painted at once, since start-up keeps the thread busy
    // afterwards. With wxSPLASH_TIMEOUT it closes itself after the given
    // milliseconds and then shows its parent. wx deletes it once closed.
    twkSplashScreen(const wxBitmap& bitmap, long splashStyle, int milliseconds, wxWindow* parent,
                    int id, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize,
                    long style = wxSIMPLE_BORDER | wxFRAME_FLOAT_ON_PARENT);

    // Shows the status text (drawn near the picture's bottom right corner)
    // and lets pending events run once.
    void SetText(const wxString& text);

    twkSplashScreenWindow* GetPictureWindow() const { return window_; }
    bool IsTimerRunning() const { return timer_.IsRunning(); }

private:
    void onTimer(wxTimerEvent& event);
    void onClose(wxCloseEvent& event);

    twkSplashScreenWindow* window_;
    wxTimer timer_;
};

#endif
