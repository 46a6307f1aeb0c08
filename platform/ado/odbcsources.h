// The data sources defined in the user's and the system's odbc.ini, read
// afresh at each call. unixODBC keeps what it once read of those files for
// the life of the process (entries leave its cache only slowly, one per
// later lookup once 20 seconds old), so a source added while a program runs
// is not found through the driver manager; these calls find it.
#ifndef PLATFORM_ADO_ODBCSOURCES_H
#define PLATFORM_ADO_ODBCSOURCES_H

#include <string>
#include <utility>
#include <vector>

#include "platform/ado/ado.h"

namespace ado {

struct DefinedSource {
    bool found = false;    // a section of that name in either file
    std::string driver;    // its Driver entry, empty when it has none
    std::string description; // its Description entry
    std::vector<std::pair<std::string, std::string>> items; // its other entries, in order
    std::string lookedIn;  // the files read, for a message: "A or B"
};

// The files the driver manager reads sources from, the user's first: the
// file named by ODBCINI (else ~/.odbc.ini), then odbc.ini in the folder
// named by ODBCSYSINI (else /etc/odbc.ini). A section in the user's file
// hides one of the same name in the system's.
std::vector<std::string> SourceFiles();

// The source named dsn (letters compared without regard to case).
DefinedSource FindDefinedSource(const std::string &dsn);

// The names of every source defined, the user's first.
std::vector<std::string> DefinedSourceNames();

// The connection text that opens the source by its own settings instead of
// its name: DRIVER={driver}, the source's entries, then the connection
// text's own items (which win), without DSN.
bstr DirectConnection(const bstr &connectionString, const DefinedSource &source);

// A connection by DSN that the driver manager answered "not found" (IM002):
// true, with the direct connection text, when the source is defined after
// all (added since the manager read the files); otherwise false, with the
// reason naming the source and the files looked in (empty when the
// connection text names no DSN).
bool ResolveUnfoundSource(const bstr &connectionString, bstr &direct, std::string &why);

} // namespace ado

#endif
