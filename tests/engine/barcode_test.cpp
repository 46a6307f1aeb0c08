/*
 * Checks the version text and the Royal Mail and Australia Post encoders, each through its record
 * with zero-ended texts and through its fixed-width record of blank-padded columns. Expected
 * results come from fixture tables and from short case lists in the tests. Output areas are filled
 * with 'x' or '#' before most calls, so that an output left unwritten, or a write past the end, is
 * noticed. Australia Post bars are also checked by arithmetic, with paritySyndromesZero working
 * out the parity without the encoder's help.
 */
#include "util/util.h"
#include "engine/barcode.h"
#include "tests/engine/barcode_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

// Copies text into a record field, without a terminator when it fills it.
template <std::size_t N>
void putField(char (&field)[N], const std::string& text)
{
    // Shorter text leaves zeros behind it, and longer text is cut to the N bytes of the field.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

TEST(BarcodeVersion, TextAndPaddedForm)
{
    char text[BC_VERSION_WIDTH];
    BC_GetVersionText(text);
    EXPECT_STREQ("TWKBarCode version 1.10.2", text);

    char padded[BC_VERSION_WIDTH + 8];
    std::memset(padded, '#', sizeof padded);
    BC_GetVersion(padded);
    // The text has 25 characters and the padding 39, so the comparison holds only while
    // BC_VERSION_WIDTH is 64.
    std::string expected = "TWKBarCode version 1.10.2" + std::string(39, ' ');
    EXPECT_EQ(expected, std::string(padded, BC_VERSION_WIDTH));
    EXPECT_EQ(std::string(8, '#'), std::string(padded + BC_VERSION_WIDTH, 8)); // no terminator
}

// ---------------------------------------------------------------------------
// Royal Mail

const std::map<char, std::string> kRm4sccTexts = {
    {'0', "Barcode Generated"},
    {'6', "Invalid postcode"},
    {'7', "Invalid DPS"},
    {'8', "Internal Error"},
};

TEST(RM4SCC, FixtureTable)
{
    auto rows = readBarcodeTable("rm4scc.txt");
    // The columns are postcode, DPS, status and bars. The row count fails the test if the table
    // could not be read, since the loop would then have nothing to check.
    ASSERT_EQ(11u, rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0] + "|" + row[1]);
        BC_RM4SCCRecord rec;
        std::memset(&rec, 'x', sizeof rec); // outputs must be written whatever was there
        putField(rec.postcode, row[0]);
        putField(rec.dps, row[1]);
        BC_EncodeRM4SCC(&rec);
        EXPECT_EQ(row[2][0], rec.status);
        EXPECT_STREQ(kRm4sccTexts.at(row[2][0]).c_str(), rec.statusText);
        EXPECT_STREQ(row[3].c_str(), rec.bars);
        // Only a generated barcode has start and stop bars; for the other statuses the table's
        // bars column is compared as it stands.
        if (rec.status == '0') {
            std::string bars = rec.bars;
            EXPECT_EQ('1', bars.front()); // start
            EXPECT_EQ('0', bars.back());  // stop
        }
    }
}

// The caller appends the check character to the two-character DPS; the
// encoder then draws it like any other character.
TEST(RM4SCC, DpsWithComputedCheckCharacter)
{
    struct Case {
        const char* postcode;
        const char* dps;
        char check;
        const char* bars;
    };
    // The length follows from the characters: four bars each plus start and stop. AB12CD with 1AD
    // is nine characters, so 9 * 4 + 2 = 38 bars, and LU178XE with 2BF is ten, so 42.
    const Case cases[] = {
        {"AB12CD", "1A", 'D', "12121203132103201310230123210212130120"},
        {"LU178XE", "2B", 'F', "103301122321030303021013230033201203121120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.postcode);
        int check = UTIL_CheckCharacter(c.postcode, c.dps, "");
        // Stops here on a wrong check character, since the record below is built from it.
        ASSERT_EQ(c.check, check);
        BC_RM4SCCRecord rec{};
        putField(rec.postcode, c.postcode);
        putField(rec.dps, std::string(c.dps) + static_cast<char>(check));
        BC_EncodeRM4SCC(&rec);
        EXPECT_EQ('0', rec.status);
        EXPECT_STREQ(c.bars, rec.bars);
    }
}

TEST(RM4SCC, FixedWidthRecord)
{
    struct Case {
        const char* postcode; // 7 columns
        const char* dps;      // 3 columns
        char status;
        const char* bars;
    };
    // The second postcode is a column short and filled with a blank, which must not be drawn. In
    // the last case the DPS lacks its check character and is refused with status 7 and no bars.
    const Case cases[] = {
        {"LU178XE", "2BF", '0', "103301122321030303021013230033201203121120"},
        {"AB12CD ", "1AD", '0', "12121203132103201310230123210212130120"},
        {"AB12CD ", "1A ", '7', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.postcode);
        char record[BC_RM4SCC_FIXED_WIDTH + 1];
        std::memset(record, 'x', sizeof record);
        std::memcpy(record, c.postcode, 7);
        std::memcpy(record + 7, c.dps, 3);
        BC_EncodeRM4SCCFixed(record);
        std::string bars = c.bars;
        std::string text = kRm4sccTexts.at(c.status);
        // The columns follow one another: 10 of input, 42 of bars, 40 of text and the status at
        // 92. Byte 93 lies past the record and must keep its 'x'.
        EXPECT_EQ(bars + std::string(42 - bars.size(), ' '), std::string(record + 10, 42));
        EXPECT_EQ(text + std::string(40 - text.size(), ' '), std::string(record + 52, 40));
        EXPECT_EQ(c.status, record[92]);
        EXPECT_EQ('x', record[93]);
        EXPECT_EQ(std::string(c.postcode) + c.dps, std::string(record, 10)); // inputs untouched
    }
}

// ---------------------------------------------------------------------------
// Australia Post

const char* const kAusTexts[] = {
    "Barcode successfully encoded", "Invalid Format Control field",
    "Invalid Sorting Code field",   "Invalid customer information field",
    "Unable to encode data",        "Invalid barcode range",
};

// A valid barcode's symbols (three bars each, from bar 3 up to and with the
// parity) form a Reed-Solomon code word over GF(64) (x^6 + x + 1) whose
// generator has the roots 2^1 to 2^4: the word evaluated there is zero.
bool paritySyndromesZero(const std::string& bars)
{
    // Builds the tables of powers and logarithms of 2 in the field. Doubling 32 gives 64, which
    // sets bit 6 and is reduced by 0x43 to 3, so exp[6] is 3 and log[3] is 6.
    int exp[63], log[64] = {};
    for (int i = 0, x = 1; i < 63; ++i) {
        exp[i] = x;
        log[x] = i;
        x <<= 1;
        if (x & 0x40)
            x ^= 0x43;
    }
    // Multiplies by adding logarithms modulo 63. Zero has no logarithm, its table entry being just
    // the initial 0, so it is handled apart.
    auto mul = [&](int a, int b) { return (a && b) ? exp[(log[a] + log[b]) % 63] : 0; };
    for (int root = 1; root <= 4; ++root) {
        int acc = 0;
        // Starts behind the two start bars and ends before the two stop bars: 37 bars leave 33,
        // which is 11 symbols. Each symbol is three base-4 digits, so "010" is 4.
        for (std::size_t i = 2; i + 2 < bars.size() - 2; i += 3) {
            int symbol = (bars[i] - '0') * 16 + (bars[i + 1] - '0') * 4 + (bars[i + 2] - '0');
            // Horner's rule: the sum so far is multiplied by the root and the next symbol added,
            // addition in this field being exclusive or.
            acc = mul(acc, exp[root]) ^ symbol;
        }
        if (acc != 0)
            return false;
    }
    return true;
}

TEST(AusPost, FixtureTable)
{
    auto rows = readBarcodeTable("auspost.txt");
    // The columns are format control code, DPID, customer information, the two option flags,
    // status and bars.
    ASSERT_EQ(24u, rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0] + "|" + row[1] + "|" + row[2]);
        BC_AusPostRecord rec;
        std::memset(&rec, 'x', sizeof rec);
        putField(rec.fcc, row[0]);
        putField(rec.dpid, row[1]);
        putField(rec.customerInfo, row[2]);
        rec.nullWhenNoDpid = std::stoi(row[3]);
        rec.numericCustomerInfo = std::stoi(row[4]);
        BC_EncodeAusPost(&rec);

        // The status digit is also the index into kAusTexts, so that list must stay in status
        // order.
        int status = row[5][0] - '0';
        EXPECT_EQ(row[5][0], rec.status);
        EXPECT_STREQ(kAusTexts[status], rec.statusText);
        const std::string& bars = row[6];
        EXPECT_EQ(bars, std::string(rec.bars, bars.size()));
        // Whatever the bars do not use must be zero up to the end of the field, so none of the 'x'
        // filling may remain.
        EXPECT_EQ(std::string(sizeof rec.bars - bars.size(), '\0'),
                  std::string(rec.bars + bars.size(), sizeof rec.bars - bars.size()));
        if (status == 0) {
            EXPECT_TRUE(bars.size() == 37 || bars.size() == 52 || bars.size() == 67);
            EXPECT_EQ("13", bars.substr(0, 2));
            EXPECT_EQ("13", bars.substr(bars.size() - 2));
            EXPECT_TRUE(paritySyndromesZero(bars));
        }
    }
}

TEST(AusPost, FixedWidthRecordStripsTrailingSpaces)
{
    struct Case {
        const char* input; // fcc, dpid and customer information columns
        char status;
        const char* bars;
    };
    // The input is 2 columns of format code, 8 of DPID and 20 of customer information. Code 59
    // with "ABCDE" gives 52 bars, code 11 alone 37.
    const Case cases[] = {
        {"1139987520", '0', "1301011030302221120200330212131030213"},
        // The padding of the customer information column is not encoded.
        {"5939987520ABCDE", '0', "1312301030302221120200000001002010011323112120233113"},
        // No null barcode here: an all-zero DPID is refused.
        {"1100000000", '2', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        char record[BC_AUSPOST_FIXED_WIDTH + 1];
        // Blanks fill the 30 input columns, as the cases are shorter than that. The outputs and
        // the one byte behind the record get 'x'.
        std::memset(record, ' ', 30);
        std::memset(record + 30, 'x', sizeof record - 30);
        std::memcpy(record, c.input, std::strlen(c.input));
        BC_EncodeAusPostFixed(record);
        std::string bars = c.bars;
        std::string text = kAusTexts[c.status - '0'];
        // Bars take 67 columns from 30, the text 40 from 97, and the status stands at 137. Byte
        // 138 is the guard.
        EXPECT_EQ(bars + std::string(67 - bars.size(), ' '), std::string(record + 30, 67));
        EXPECT_EQ(text + std::string(40 - text.size(), ' '), std::string(record + 97, 40));
        EXPECT_EQ(c.status, record[137]);
        EXPECT_EQ('x', record[138]);
    }
}

} // namespace
