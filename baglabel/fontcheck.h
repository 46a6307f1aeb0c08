// Whether a font face is installed, asked of fontconfig. A font object of
// the window toolkit would report back the very name it was given whether
// or not the face exists, so the check asks fontconfig which installed font
// the name resolves to.
#ifndef BAGLABEL_FONTCHECK_H
#define BAGLABEL_FONTCHECK_H

#include <string>

// True when the face named resolves to an installed font of that family,
// compared without regard to case, or of a family that the font
// configuration holds as metric-compatible with it (Liberation Sans for
// Arial). size: asked for when above 0. Both are updated to what the
// matched font reports.
bool Util_IsFontInstalled(std::string& name, double& size);

#endif
