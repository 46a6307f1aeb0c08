/*
 * Builds a wxWidgets file dialog's filter string from description|pattern pairs, the setup-file
 * pair first, and notes which entry matches the default type. ImportPseudoType supplies a DBInfo
 * for that first entry, which has no counterpart in the type list.
 */
#include "mainwindow/dbfilefilter.h"

#include "guitoolkit/textedge.h"

DBFileFilter::DBFileFilter(const wxString& path, const KPString& defaultType, int mode)
    : path_(path), defaultType_(defaultType), filterIndex_(0),
      types_(GetDBTypeList(mode == MODE_OUTPUT))
{
    wildcard_ = wxASCII_STR("Import From Tarnwicke Setup (*.twk)|*.twk");
    for (int i = 0; i < types_.count(); ++i) {
        const DBInfo& t = types_[i];
        wxString pattern = Win1252ToWx(t.GetPattern().c_str());
        wildcard_ += wxASCII_STR("|") + Win1252ToWx(t.GetName().c_str()) + wxASCII_STR(" (") +
                     pattern + wxASCII_STR(")|") + pattern;
        if (t.GetName() == defaultType_)
            filterIndex_ = i + 1;
    }
}

DBInfo ImportPseudoType()
{
    return DBInfo("import", "import", "import");
}
