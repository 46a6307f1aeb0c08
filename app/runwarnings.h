// What a run tells of its warnings: the records the data access library
// read or wrote with a warning (a record with too many or too few fields, a
// value cut, a value written that will not read back whole) and the records
// the run skipped. The warnings collector keeps them; the log of every run,
// the run's summary and the Run Warnings report tell them.
#ifndef APP_RUNWARNINGS_H
#define APP_RUNWARNINGS_H

#include <string>

#include "core/kpstring.h"

class Warnings;

// The warning of a record whose every field is empty: it is skipped, never
// counted as a mail item.
extern const char kEmptyRecordSkipped[];

// A warning's text on one line, without the full stop or blanks at its end:
// the library's texts put the field's name on a line of its own.
std::string WarningOnOneLine(const KPString& text);

// The total of every warning's count; 0 for none.
long RunWarningCount(const Warnings& warnings);

// The summary's words for the warnings: "1 warning" or "N warnings", empty
// for none.
std::string RunWarningsPhrase(const Warnings& warnings);

// The log's account of the warnings, empty when there are none: a first
// line with the total, then one line a kind (who reported it, its text),
// each with its count and the first records it concerns.
std::string RunWarningsLog(const Warnings& warnings);

#endif
