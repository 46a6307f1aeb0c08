/*
 * Checks szGrid::FillWidth row by row against a table of client widths and column widths.
 */
#include "guitoolkit/twkgrid.h"

#include <gtest/gtest.h>

namespace {

TEST(SzGridWidth, ColumnOneTakesWhatTheOthersLeave)
{
    struct Case {
        int client;
        int cols;
        int widths[4];
        // With several columns this is the client width less the others and 30, as 400 - 120 - 60
        // - 30 = 190; a lone column gets 400 - 50.
        int expected;
    } cases[] = {
        {400, 1, {80}, 350},
        {400, 2, {120, 0}, 250},
        {400, 3, {120, 0, 60}, 190},
        {400, 4, {120, 0, 60, 40}, 150},
        {149, 2, {120, 0}, -1},   // exactly column 0 + 29: -1, wx's label width
        {100, 2, {120, 0}, -1},   // never below -1
        {20, 1, {80}, -1},
        {151, 2, {120, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(szGrid::FillWidth(c.client, c.widths, c.cols), c.expected)
            << c.client << " with " << c.cols << " columns";
}

} // namespace
