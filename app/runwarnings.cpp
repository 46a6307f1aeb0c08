/*
 * Turns the counts and occurrences of a warnings collector into text: a total, a short phrase and
 * a log of several lines. The log starts with the phrase, which is built on the total. It then
 * goes through the collector twice, first gathering record numbers under each name and text, then
 * writing a line for each kind with the numbers found for it.
 */
#include "app/runwarnings.h"

#include <map>
#include <vector>

#include "core/warnings.h"

const char kEmptyRecordSkipped[] =
    "Every field of the record is empty or blank: it was skipped and is not counted as a mail item";

namespace {

const char kLogHead[] = "The run's warnings: %s in %d kind%s.";
const char kLogLine[] = "%s, %ld time%s: %s.";
// Starts with a blank because it is appended to the finished kLogLine of the same kind.
const char kRecordsKnown[] = " Record%s %s.";
const char kOverflowed[] =
    "Only the first %d warnings are listed with their records; the counts are of every warning.";
// The records named for each kind: the first few show where to look.
const size_t kRecordsShown = 10;

} // namespace

std::string WarningOnOneLine(const KPString& text)
{
    std::string line = text.c_str();
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    // Blanks and full stops go in any mix, as kLogLine adds its own stop: "Value cut.\r\n" first
    // becomes "Value cut." with two blanks, then "Value cut".
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line;
}

namespace {

std::string plural(long n, const char* one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

} // namespace

long RunWarningCount(const Warnings& warnings)
{
    long total = 0;
    KPString name, text;
    for (int i = 0; i < warnings.GetCount(); ++i) {
        int count = 0;
        warnings.Get(i, name, text, count);
        total += count;
    }
    return total;
}

std::string RunWarningsPhrase(const Warnings& warnings)
{
    long total = RunWarningCount(warnings);
    return total > 0 ? plural(total, "warning") : std::string();
}

std::string RunWarningsLog(const Warnings& warnings)
{
    int kinds = warnings.GetCount();
    if (kinds == 0)
        return std::string();
    // The records of each kind, in the order they came.
    std::map<std::string, std::vector<int>> records;
    KPString name, text;
    int record = 0;
    // Once the collector has overflowed this is lower than the total, so the counts below come
    // from Get and not from the occurrences.
    int kept = warnings.GetOccurrenceCount();
    for (int j = 0; j < kept; ++j) {
        warnings.GetOccurrence(j, name, text, record);
        if (record >= 1)
            records[std::string(name.c_str()) + '\n' + text.c_str()].push_back(record);
    }
    std::string log = KPString::format(kLogHead, RunWarningsPhrase(warnings).c_str(), kinds, kinds == 1 ? "" : "s")
                          .c_str();
    for (int i = 0; i < kinds; ++i) {
        int count = 0;
        warnings.Get(i, name, text, count);
        log += "\n";
        log += KPString::format(kLogLine, name.c_str(), static_cast<long>(count), count == 1 ? "" : "s",
                                WarningOnOneLine(text).c_str())
                   .c_str();
        // The key must be built exactly as in the loop above. A kind without a numbered record
        // gets an empty list here and its line ends after the text.
        const std::vector<int>& at = records[std::string(name.c_str()) + '\n' + text.c_str()];
        if (at.empty())
            continue;
        std::string list;
        size_t shown = 0;
        for (; shown < at.size() && shown < kRecordsShown; ++shown)
            list += (shown > 0 ? ", " : "") + std::to_string(at[shown]);
        // The rest: records not shown, and those of warnings past the
        // collector's capacity.
        long more = count - static_cast<long>(shown);
        // With a count of 25 and 10 shown, the list ends in "and 15 more"; occurrences without a
        // record number are among those 15.
        if (more > 0)
            list += " and " + std::to_string(more) + " more";
        log += KPString::format(kRecordsKnown, count == 1 ? "" : "s", list.c_str()).c_str();
    }
    if (warnings.HasOverflowed())
        log += "\n" + std::string(KPString::format(kOverflowed, kept).c_str());
    return log;
}
