/*
 * Supplies the start-up settings, the label size for each type, and the mapping between type
 * numbers and their names.
 */
#include "baglabel/settings.h"

#include "baglabel/errors.h"
#include "baglabel/util.h"

const char* const kProgramTitle = "QuorraVizOdaverur";
const char* const kDefaultBarcodeFont = "TEC-code128";
const char* const kDefaultDataPath = "db";

namespace {
const char* const kTypeNames[] = {"Bag Label", "Tray Label", "Bundle Label"};
}

Settings Settings::defaults()
{
    Settings s;
    s.collectionDate = Util_TodayYmd();
    return s;
}

void Settings::setLabelType(int type)
{
    labelType = type;
    if (type == TrayLabel) {
        labelWidthMm = 60;
        labelHeightMm = 70;
    } else {
        labelWidthMm = 100;
        labelHeightMm = 45;
    }
}

std::string VizOdaverur_LabelTypeName(int type)
{
    // Guards the array index: type 7 yields "0" instead of reading past the three names.
    if (type >= 0 && type <= 2) return kTypeNames[type];
    return "0";
}

int VizOdaverur_LabelTypeFromName(const std::string& name)
{
    for (int i = 0; i < 3; ++i)
        if (name == kTypeNames[i]) return i;
    // Unknown text gives the same 0 as "Bag Label", so callers cannot tell them apart.
    return 0;
}
