// The program's settings and page layout in the settings store, under the
// current user's key "Software\Tarnwicke\VizOdaverur", every value a text.
// Read once at start-up, written once when the program ends.
#ifndef BAGLABEL_REGSETTINGS_H
#define BAGLABEL_REGSETTINGS_H

#include <string>

#include "baglabel/page.h"
#include "baglabel/settings.h"

extern const char* const kSettingsKey;  // "Software\Tarnwicke\VizOdaverur"

// The value's text when it exists and is a text, cut at its first NUL;
// otherwise def.
std::string Util_RegGetString(const std::string& key, const std::string& name, const std::string& def);
// Writes the text; true on success.
bool Util_RegSetString(const std::string& key, const std::string& name, const std::string& text);

// Without the key nothing is read and the settings keep their start-up
// defaults; with it, a missing value takes the value's own fallback (which
// for the blank-label switch is off, unlike its start-up default). Either
// way an empty margin becomes "0" and an empty count "1".
void VizOdaverur_LoadSettings(Settings& settings, PageLayoutTexts& layout);
// False when the key cannot be written; nothing is written then.
bool VizOdaverur_SaveSettings(const Settings& settings, const PageLayoutTexts& layout);

#endif
