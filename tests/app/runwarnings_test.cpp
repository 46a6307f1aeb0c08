// What a run tells of its warnings in its log and its summary.
#include <gtest/gtest.h>

#include <string>

#include "app/runwarnings.h"
#include "core/warnings.h"

namespace {

// Each kind once with its count and the first records it concerns, the
// library's texts on one line, in the order the kinds came; a warning of no
// record (0) is counted without a record; nothing for no warnings.
TEST(RunWarnings, TheLogTellsEachKindWithItsCountAndFirstRecords)
{
    const struct {
        const char* what;
        void (*fill)(Warnings&);
        const char* log;
        const char* phrase;
    } cases[] = {
        {"none", [](Warnings&) {}, "", ""},
        {"one",
         [](Warnings& w) { w.Add("Input", "Record contains more fields than defined", 13); },
         "The run's warnings: 1 warning in 1 kind.\n"
         "Input, 1 time: Record contains more fields than defined. Record 13.",
         "1 warning"},
        {"kinds and fields",
         [](Warnings& w) {
             w.Add("Input", "Record contains more fields than defined", 13);
             w.Add("Input", "Every field of the record is empty or blank: it was skipped", 15);
             w.Add("Input", "Record contains more fields than defined", 14);
             w.Add("Input", "Every field of the record is empty or blank: it was skipped", 16);
             w.Add("Output", "Unable to convert data to required format: field\n'Name'", 0);
         },
         "The run's warnings: 5 warnings in 3 kinds.\n"
         "Input, 2 times: Record contains more fields than defined. Records 13, 14.\n"
         "Input, 2 times: Every field of the record is empty or blank: it was skipped. Records 15, 16.\n"
         "Output, 1 time: Unable to convert data to required format: field 'Name'.",
         "5 warnings"},
        {"many records",
         [](Warnings& w) {
             for (int r = 1; r <= 12; ++r)
                 w.Add("Input", "Record contains fewer fields than defined", r * 10);
         },
         "The run's warnings: 12 warnings in 1 kind.\n"
         "Input, 12 times: Record contains fewer fields than defined. Records 10, 20, 30, 40, 50, 60, 70, 80, "
         "90, 100 and 2 more.",
         "12 warnings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Warnings warnings(300);
        c.fill(warnings);
        EXPECT_EQ(RunWarningsLog(warnings), c.log);
        EXPECT_EQ(RunWarningsPhrase(warnings), c.phrase);
    }
}

// Past the collector's capacity every warning is still counted; the log
// says that only the first ones keep their records.
TEST(RunWarnings, AFullCollectorStillCountsAndSaysSo)
{
    Warnings warnings(3);
    for (int r = 1; r <= 5; ++r)
        warnings.Add("Input", "Record contains fewer fields than defined", r);
    EXPECT_EQ(RunWarningCount(warnings), 5);
    EXPECT_EQ(RunWarningsLog(warnings),
              "The run's warnings: 5 warnings in 1 kind.\n"
              "Input, 5 times: Record contains fewer fields than defined. Records 1, 2, 3 and 2 more.\n"
              "Only the first 3 warnings are listed with their records; the counts are of every warning.");
}

} // namespace
