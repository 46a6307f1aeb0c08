// What the model needs of the windows: the program's message box, the busy
// pointer, and the action taken when the sort data cannot be found. The
// bag-label program's windows fill these in; tests record them.
#ifndef BAGLABEL_UI_H
#define BAGLABEL_UI_H

#include <functional>
#include <string>

struct UiHooks {
    // A message box with an OK button, titled "QuorraVizOdaverur". Texts may
    // hold CR LF line breaks.
    std::function<void(const std::string&)> message;
    // The same box for a failure, with the error icon; failures go to
    // message where this is not set.
    std::function<void(const std::string&)> error;
    // The busy pointer on (true) and off (false).
    std::function<void(bool)> busy;
    // The sort data files were not found: show the preferences so that the
    // operator can set the data path, wait for them, and save the settings.
    std::function<void()> dataFilesMissing;
    // A bag file was loaded, before its stock prompts are shown: the window
    // says which file is open while the operator reads them.
    std::function<void()> loaded;

    void show(const std::string& text) const
    {
        if (message) message(text);
    }
    void fail(const std::string& text) const
    {
        if (error)
            error(text);
        else
            show(text);
    }
    void setBusy(bool on) const
    {
        if (busy) busy(on);
    }
};

#endif
