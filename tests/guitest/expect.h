// Ending the toolkit's modal dialogs from a test. Their answer is a member
// set by their button handler, not ShowModal's result, so the expectation
// presses the button by event:
//
//   wxTEST_DIALOG(answer = ShowMessageBox(...),
//                 guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 1));
//
// Button 0 stands for the close box: nothing is pressed and the dialog ends
// as closed. An inspect function sees the dialog before the press.
#ifndef TESTS_GUITEST_EXPECT_H
#define TESTS_GUITEST_EXPECT_H

#include <functional>

#include <wx/button.h>
#include <wx/testing.h>

namespace guitest {

template <class T>
class ExpectPress : public wxExpectModalBase<T, ExpectPress<T> > {
public:
    explicit ExpectPress(int buttonId, std::function<void(T*)> inspect = nullptr)
        : buttonId_(buttonId), inspect_(inspect)
    {
    }

protected:
    int OnInvoked(T* dialog) const override
    {
        if (inspect_)
            inspect_(dialog);
        if (buttonId_ == 0)
            return wxID_CANCEL;
        wxWindow* button = dialog->FindWindow(buttonId_);
        wxCommandEvent press(wxEVT_BUTTON, buttonId_);
        press.SetEventObject(button ? button : dialog);
        (button ? button : dialog)->GetEventHandler()->ProcessEvent(press);
        return buttonId_;
    }

private:
    int buttonId_;
    std::function<void(T*)> inspect_;
};

// Presses Esc in the dialog, as the keyboard would reach it first: the
// dialog's own answer is what its Esc handling chose.
template <class T>
class ExpectEscape : public wxExpectModalBase<T, ExpectEscape<T> > {
protected:
    int OnInvoked(T* dialog) const override
    {
        wxKeyEvent esc(wxEVT_CHAR_HOOK);
        esc.m_keyCode = WXK_ESCAPE;
        esc.SetEventObject(dialog);
        dialog->GetEventHandler()->ProcessEvent(esc);
        return wxID_CANCEL;
    }
};

} // namespace guitest

#endif
