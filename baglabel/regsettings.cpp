#include "baglabel/regsettings.h"

#include "baglabel/util.h"
#include "platform/registry/registry.h"

const char* const kSettingsKey = "Software\\Tarnwicke\\VizOdaverur";

namespace {

using registry::Hive;

// The ten layout boxes by value name, in the order they are read and written.
struct LayoutValue {
    const char* name;
    std::string PageLayoutTexts::*box;
};
const LayoutValue kPageMargins[] = {
    {"pageMarginLeft", &PageLayoutTexts::pageMarginLeft},
    {"pageMarginRight", &PageLayoutTexts::pageMarginRight},
    {"pageMarginTop", &PageLayoutTexts::pageMarginTop},
    {"pageMarginBottom", &PageLayoutTexts::pageMarginBottom},
};
const LayoutValue kCounts[] = {
    {"numLabelsAcross", &PageLayoutTexts::labelsAcross},
    {"numLabelsDown", &PageLayoutTexts::labelsDown},
};
const LayoutValue kLabelMargins[] = {
    {"labelMarginLeft", &PageLayoutTexts::labelMarginLeft},
    {"labelMarginRight", &PageLayoutTexts::labelMarginRight},
    {"labelMarginTop", &PageLayoutTexts::labelMarginTop},
    {"labelMarginBottom", &PageLayoutTexts::labelMarginBottom},
};

std::string orDefault(const std::string& text, const char* def)
{
    return text.empty() ? std::string(def) : text;
}

}  // namespace

std::string Util_RegGetString(const std::string& key, const std::string& name, const std::string& def)
{
    registry::Value v;
    if (!registry::ReadValue(Hive::User, key, name, &v) || v.type != registry::Value::String) return def;
    return v.text.substr(0, v.text.find('\0'));
}

bool Util_RegSetString(const std::string& key, const std::string& name, const std::string& text)
{
    return registry::WriteValue(Hive::User, key, name, registry::Value::Str(text));
}

void VizOdaverur_LoadSettings(Settings& s, PageLayoutTexts& t)
{
    if (registry::KeyExists(Hive::User, kSettingsKey)) {
        auto get = [](const char* name, const std::string& def = std::string()) {
            return Util_RegGetString(kSettingsKey, name, def);
        };
        for (const LayoutValue& v : kPageMargins) t.*v.box = get(v.name);
        for (const LayoutValue& v : kCounts) t.*v.box = orDefault(get(v.name), "1");
        for (const LayoutValue& v : kLabelMargins) t.*v.box = get(v.name);
        // "turnOnWarnings" and the former bundle switch "doBundleLabels"
        // are left by older versions; the type's own value, present or
        // not, decides the label type.
        int type = VizOdaverur_LabelTypeFromName(get("labelType"));
        s.printBlankLabels = Util_IsTrue(get("PrintBlankLabelWhenDepotChanges"));
        s.barcodeFontName = orDefault(get("AppBarcodeFontName"), kDefaultBarcodeFont);
        s.dataPath = orDefault(get("AppRVDBPath"), kDefaultDataPath);
        s.setLabelType(type);
    }
    for (const LayoutValue& v : kPageMargins) t.*v.box = orDefault(t.*v.box, "0");
    for (const LayoutValue& v : kLabelMargins) t.*v.box = orDefault(t.*v.box, "0");
    for (const LayoutValue& v : kCounts) t.*v.box = orDefault(t.*v.box, "1");
}

bool VizOdaverur_SaveSettings(const Settings& s, const PageLayoutTexts& t)
{
    // One write per value, as the store takes them; the first refusal means
    // the key cannot be written at all.
    auto set = [](const char* name, const std::string& text) { return Util_RegSetString(kSettingsKey, name, text); };
    for (const LayoutValue& v : kPageMargins)
        if (!set(v.name, t.*v.box)) return false;
    for (const LayoutValue& v : kCounts) set(v.name, t.*v.box);
    for (const LayoutValue& v : kLabelMargins) set(v.name, t.*v.box);
    set("labelType", VizOdaverur_LabelTypeName(s.labelType));
    set("PrintBlankLabelWhenDepotChanges", s.printBlankLabels ? "True" : "False");
    set("AppBarcodeFontName", s.barcodeFontName);
    set("AppRVDBPath", s.dataPath);
    return true;
}
