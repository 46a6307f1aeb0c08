// The keyboard letters (Alt+letter) of a window's controls, for the tests
// that check every dialog gives each button one and no letter twice.
#ifndef TESTS_GUITEST_MNEMONICS_H
#define TESTS_GUITEST_MNEMONICS_H

#include <string>
#include <vector>

class wxWindow;

namespace guitest {

struct LabelledControl {
    std::string shown;  // the text as it is shown, without the mnemonic mark
    char key;           // the letter Alt presses, lower case; 0 for none
    bool needsKey;      // a button, check box or radio button
};

// The window's buttons with a text, check boxes, radio buttons, its static
// labels that carry a letter and its menu bar's titles, in window order.
// Other top-level windows inside it are not descended into.
std::vector<LabelledControl> LabelledControls(wxWindow* top);

// What is wrong with a window's letters, one line each: a control that
// needs a letter and has none, a letter two controls share. Empty when
// all is well.
std::vector<std::string> MnemonicFaults(wxWindow* top);

// The shown texts of the controls that need a letter, in window order.
std::vector<std::string> ShownButtonTexts(wxWindow* top);

} // namespace guitest

#endif
