// The program's settings, shared by every window, with their defaults at
// start-up. Where they are kept between runs is the main window's business.
#ifndef BAGLABEL_SETTINGS_H
#define BAGLABEL_SETTINGS_H

#include <string>

enum LabelType { BagLabel = 0, TrayLabel = 1, BundleLabel = 2 };

struct Settings {
    int labelType = BagLabel;
    bool printBlankLabels = true;  // a blank label where the depot changes
    double labelWidthMm = 100;
    double labelHeightMm = 45;
    std::string barcodeFontName = "TEC-code128";
    std::string dataPath = "db";  // sort data and customer.csv; relative to the current directory
    std::string collectionDate;   // "yyyyMMdd"

    // The start-up defaults; the collection date is today's.
    static Settings defaults();

    // Label size follows the type: tray labels 60 x 70 mm, bag and bundle
    // labels 100 x 45 mm.
    void setLabelType(int type);
};

extern const char* const kDefaultBarcodeFont;  // "TEC-code128"
extern const char* const kDefaultDataPath;     // "db"

// "Bag Label", "Tray Label", "Bundle Label"; "0" for any other number.
std::string VizOdaverur_LabelTypeName(int type);
// 0, 1 or 2 by exact name; 0 for any other text.
int VizOdaverur_LabelTypeFromName(const std::string& name);

#endif
