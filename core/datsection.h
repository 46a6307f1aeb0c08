// Helpers of a table's section in a setup file. The section itself is
// written and read by DAT::SaveSettings and DAT::LoadSettings.
#ifndef CORE_DATSECTION_H
#define CORE_DATSECTION_H

#include "core/kpstring.h"

class INISection;

// Whether a table path is an ODBC connection string rather than a file.
bool IsODBCConnectString(const char* path);

// Writes the path keys of a table's section: "Path", or "PathCount" and
// pieces of 512 characters for long paths. A connection string keeps its
// full text only scrambled under "PathODBC" (the scrambling is no
// encryption: setup files already in use must still load), and what is
// written under "Path" has its password part removed.
void WriteTablePath(INISection* section, const KPString& path, int key);

// The path a section names: the decoded "PathODBC", else the joined
// pieces, else "Path".
KPString ReadTablePath(const INISection* section);

#endif
