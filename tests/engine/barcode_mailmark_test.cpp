/*
 * Checks the Mailmark encoder in both its forms, the decoder and the built-in self test. Tables
 * read by readBarcodeTable give messages with their expected bars, and faulty messages with their
 * expected status and text. The plain form gets a buffer of exactly the bar count, while the L
 * form also returns a status text and, as the tests show, ends its bars with a zero and clears the
 * buffer on failure. Buffers are filled with '#' before many of the calls, so that a byte written
 * or left alone shows up afterwards. The decoder is run on the table's bars and on bars changed
 * one at a time.
 */
#include "engine/barcode.h"
#include "engine/barcode_internal.h"
#include "tests/engine/barcode_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The closing blank belongs to the 26-character message; the decode test expects it back.
const char kValid[] = "41E99999999999999Z999ZZ9Z ";

TEST(Mailmark, VectorsBarForBar)
{
    auto rows = readBarcodeTable("mailmark_vectors.txt");
    // A table that cannot be opened reads as no rows, and the loop would then pass without
    // checking anything. The count rules that out.
    ASSERT_EQ(24u, rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        ASSERT_EQ(26u, row[0].size());

        // Exactly 78 bars, nothing written past them.
        char bars[BC_MAILMARK_BARS + 4];
        // The four bytes past the 78 bars must still be '#' afterwards, which also shows that this
        // form writes no terminator.
        std::memset(bars, '#', sizeof bars);
        int count = 0;
        EXPECT_EQ(BC_MAILMARK_OK, BC_EncodeMailmark(row[0].c_str(), bars, BC_MAILMARK_BARS, &count));
        EXPECT_EQ(row[1], std::string(bars, BC_MAILMARK_BARS));
        EXPECT_EQ("####", std::string(bars + BC_MAILMARK_BARS, 4));
        EXPECT_EQ(78, count);

        // The L form, as the script builtin calls it.
        char big[256];
        std::memset(big, '#', sizeof big);
        char text[BC_MAILMARK_STATUS_TEXT_SIZE];
        count = 0;
        EXPECT_EQ(BC_MAILMARK_OK, BC_EncodeMailmarkL(row[0].c_str(), big, sizeof big, &count, text));
        EXPECT_STREQ(row[1].c_str(), big);
        EXPECT_STREQ("OK", text);
        EXPECT_EQ(78, count);

        // The bars decode back to the message.
        char message[BC_MAILMARK_MESSAGE_LENGTH + 1];
        // The decoder gets the bars of the table, not those just encoded, so a fault shared by
        // encoder and decoder cannot hide here.
        ASSERT_TRUE(twkbarcode::mailmarkDecode(row[1].c_str(), message));
        EXPECT_EQ(row[0], message);
    }
}

TEST(Mailmark, MessageChecksInOrder)
{
    auto rows = readBarcodeTable("mailmark_errors.txt");
    ASSERT_EQ(24u, rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE("'" + row[0] + "'");
        char bars[256];
        std::memset(bars, '#', sizeof bars);
        char text[BC_MAILMARK_STATUS_TEXT_SIZE];
        int count = -1;
        // The columns are the message, the status as a number and the status text.
        EXPECT_EQ(std::stoi(row[1]), BC_EncodeMailmarkL(row[0].c_str(), bars, sizeof bars, &count, text));
        EXPECT_STREQ(row[2].c_str(), text);
        // On a refused message the L form leaves all 256 bytes zero, not just the first 78, and
        // does not touch the count, which keeps its -1.
        EXPECT_EQ(std::string(sizeof bars, '\0'), std::string(bars, sizeof bars));
        EXPECT_EQ(-1, count);
    }
}

TEST(Mailmark, BarBufferChecksComeAfterTheMessage)
{
    char bars[BC_MAILMARK_BARS];
    int count = 0;
    char text[BC_MAILMARK_STATUS_TEXT_SIZE];

    EXPECT_EQ(BC_MAILMARK_NULL_BARS, BC_EncodeMailmark(kValid, nullptr, 78, &count));
    EXPECT_EQ(BC_MAILMARK_NULL_BARS, BC_EncodeMailmarkL(kValid, nullptr, 78, &count, text));
    EXPECT_STREQ("Bar array is NULL", text);

    std::memset(bars, '#', sizeof bars);
    // 77 is one less than the 78 bars needed. The plain form then leaves the buffer as it was,
    // while the L form clears the 77 bytes it was told of; the 78th is not compared after that
    // call.
    EXPECT_EQ(BC_MAILMARK_BARS_TOO_SMALL, BC_EncodeMailmark(kValid, bars, 77, &count));
    EXPECT_EQ(std::string(sizeof bars, '#'), std::string(bars, sizeof bars));
    EXPECT_EQ(BC_MAILMARK_BARS_TOO_SMALL, BC_EncodeMailmarkL(kValid, bars, 77, &count, text));
    EXPECT_STREQ("Bar array is too small", text);
    EXPECT_EQ(std::string(77, '\0'), std::string(bars, 77));

    // A bad message is reported before a missing or short buffer.
    EXPECT_EQ(BC_MAILMARK_BAD_CLASS, BC_EncodeMailmark("01F00000000000000XY11     ", nullptr, 0, &count));
    EXPECT_EQ(BC_MAILMARK_BAD_POSTCODE, BC_EncodeMailmark("01000000000000000AB1 2CD1A", bars, 10, &count));

    // No message at all is an empty one.
    EXPECT_EQ(BC_MAILMARK_TOO_SHORT, BC_EncodeMailmark(nullptr, bars, 78, &count));
}

TEST(Mailmark, AbsoluteSelfTestFailsOnAnyWrongBar)
{
    int n = 0;
    const twkbarcode::MailmarkVector* builtIn = twkbarcode::mailmarkVectors(&n);
    ASSERT_EQ(24, n);
    EXPECT_EQ(BC_MAILMARK_OK, twkbarcode::mailmarkSelfTest(builtIn, n));

    std::string wrong = builtIn[n - 1].bars;
    // Picks a letter that differs from the one there, whatever it is, so exactly one bar is wrong.
    wrong[40] = wrong[40] == 'T' ? 'F' : 'T';
    // The correct vector comes first, so the self test has to go on to the second one to fail.
    const twkbarcode::MailmarkVector bad[] = {
        {builtIn[0].message, builtIn[0].bars},
        {builtIn[n - 1].message, wrong.c_str()},
    };
    EXPECT_EQ(BC_MAILMARK_ABSOLUTE_SELF_TEST, twkbarcode::mailmarkSelfTest(bad, 2));

    // All 77 bars are right and only the last is missing, so a comparison that stopped at the
    // shorter text would miss it.
    std::string shortBars(builtIn[0].bars, 77);
    const twkbarcode::MailmarkVector truncated[] = {{builtIn[0].message, shortBars.c_str()}};
    EXPECT_EQ(BC_MAILMARK_ABSOLUTE_SELF_TEST, twkbarcode::mailmarkSelfTest(truncated, 1));

    // A vector whose message does not encode fails too.
    const twkbarcode::MailmarkVector badMessage[] = {{"51000000000000000XY11     ", builtIn[0].bars}};
    EXPECT_EQ(BC_MAILMARK_ABSOLUTE_SELF_TEST, twkbarcode::mailmarkSelfTest(badMessage, 1));

    // A failing self test run on demand does not poison later encodings.
    char bars[BC_MAILMARK_BARS];
    int count = 0;
    EXPECT_EQ(BC_MAILMARK_OK, BC_EncodeMailmark(kValid, bars, sizeof bars, &count));
}

// The decode behind the relative self test refuses every single-bar change.
TEST(Mailmark, DecodeRejectsEveryChangedBar)
{
    char good[BC_MAILMARK_BARS + 1];
    int count = 0;
    ASSERT_EQ(BC_MAILMARK_OK, BC_EncodeMailmark(kValid, good, BC_MAILMARK_BARS, &count));
    // The encoder filled the 78 bars without a terminator, and the decoder is given no length, so
    // the zero has to be added here.
    good[BC_MAILMARK_BARS] = '\0';
    char message[BC_MAILMARK_MESSAGE_LENGTH + 1];
    ASSERT_TRUE(twkbarcode::mailmarkDecode(good, message));
    EXPECT_STREQ(kValid, message);

    for (int i = 0; i < BC_MAILMARK_BARS; ++i) {
        // Each bar is tried as the other letters in turn: a bar that is F becomes A, D, T and X. X
        // is not one of the four bar states, so bad letters are covered as well as wrong bars.
        for (char c : std::string("FADTX")) {
            if (c == good[i])
                continue;
            std::string changed = good;
            changed[static_cast<std::size_t>(i)] = c;
            EXPECT_FALSE(twkbarcode::mailmarkDecode(changed.c_str(), message))
                << "bar " << i << " as " << c;
        }
    }
}

} // namespace
