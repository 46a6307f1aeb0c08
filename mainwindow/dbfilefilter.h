// The database chooser's list of file types: one entry for a setup file to
// import settings from, then one per database type of the direction.
// Entry 0 is always the setup-file entry; entry k above 0 is the type at
// position k - 1.
#ifndef MAINWINDOW_DBFILEFILTER_H
#define MAINWINDOW_DBFILEFILTER_H

#include <wx/string.h>

#include "core/dbinfo.h"

class DBFileFilter {
public:
    enum { MODE_INPUT = 1, MODE_OUTPUT = 2 };

    // mode 2 takes the output types, any other the input types; the entry
    // of defaultType (compared exactly) is preselected, entry 0 when none.
    DBFileFilter(const wxString& path, const KPString& defaultType, int mode);

    const wxString& GetPath() const { return path_; }
    const wxString& GetWildcard() const { return wildcard_; }
    int GetFilterIndex() const { return filterIndex_; }
    // A copy of the type at that position (not the entry number); a bad
    // position throws the list's TWKEx.
    DBInfo GetType(int position) const { return types_[position]; }

private:
    wxString path_;
    wxString wildcard_;
    KPString defaultType_;
    int filterIndex_;
    KPList<DBInfo> types_;
};

// The pseudo-type of a setup file chosen to import settings from.
DBInfo ImportPseudoType();

#endif
