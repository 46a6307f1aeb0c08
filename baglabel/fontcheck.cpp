#include "baglabel/fontcheck.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <memory>
#include <vector>

namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The families the configuration substitutes for the name with a strong
// binding: the name itself and its metric-compatible stand-ins. Weakly
// bound ones (generic fallbacks such as "sans-serif" and its faces) stand
// for any name at all and prove nothing.
std::vector<std::string> acceptedFamilies(FcPattern* p)
{
    std::vector<std::string> out;
    FcPatternIter it;
    FcPatternIterStart(p, &it);
    if (!FcPatternFindIter(p, &it, FC_FAMILY)) return out;
    int n = FcPatternIterValueCount(p, &it);
    for (int i = 0; i < n; ++i) {
        FcValue v;
        FcValueBinding binding;
        if (FcPatternIterGetValue(p, &it, i, &v, &binding) != FcResultMatch) continue;
        if (v.type == FcTypeString && binding != FcValueBindingWeak)
            out.push_back(reinterpret_cast<const char*>(v.u.s));
    }
    return out;
}

}  // namespace

bool Util_IsFontInstalled(std::string& name, double& size)
{
    if (!FcInit()) return false;
    Pattern pattern(FcPatternCreate());
    if (!pattern) return false;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    if (size > 0) FcPatternAddDouble(pattern.get(), FC_SIZE, size);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    std::vector<std::string> accepted = acceptedFamilies(pattern.get());

    FcResult result;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match) return false;
    // A font may carry several family names (its own and localised ones).
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        for (const std::string& a : accepted) {
            if (strcasecmp(a.c_str(), reinterpret_cast<const char*>(family)) != 0) continue;
            FcChar8* first = nullptr;
            if (FcPatternGetString(match.get(), FC_FAMILY, 0, &first) == FcResultMatch)
                name = reinterpret_cast<const char*>(first);
            double matchedSize = 0;
            if (FcPatternGetDouble(match.get(), FC_SIZE, 0, &matchedSize) == FcResultMatch) size = matchedSize;
            return true;
        }
    }
    return false;
}
