// Mailmark 4-state barcode L: the message checks, the 96-bit data numeral,
// Reed-Solomon check symbols over GF(32), codewords and bar layout, with a
// decode of every result (relative self test) and a once-per-process check
// against known encodings (absolute self test).
#include "engine/barcode.h"
#include "engine/barcode_internal.h"

#include <cstdint>
#include <cstring>

namespace twkbarcode {
namespace {

using u128 = unsigned __int128;
using u64 = std::uint64_t;

// The first 11 data symbols have 30 values and the other 8 have 32, so they hold 30^11 * 2^40,
// about 1.9e28 numerals. That is less than 2^96, about 7.9e28, which makes numeralToSymbols the
// tighter of the two range checks.
constexpr int kDataSymbols = 19;
constexpr int kCheckSymbols = 7;
constexpr int kSymbols = kDataSymbols + kCheckSymbols; // 26, one per bar group
constexpr int kRadix30Symbols = 11;                     // symbols 0 to 10

const u128 kNumeralLimit = static_cast<u128>(1) << 96;

const char kFormats[] = "01234";
const char kClasses[] = "0123456789ABCDE";
const char kVersions[] = "1234";

const char* statusText(int code)
{
    switch (code) {
    case BC_MAILMARK_OK: return "OK";
    case BC_MAILMARK_ILLEGAL_CHARACTER: return "Message string has illegal character";
    case BC_MAILMARK_TOO_SHORT: return "Message string is too short";
    case BC_MAILMARK_WRONG_LENGTH: return "Message string is wrong length";
    case BC_MAILMARK_VERSION_NOT_IMPLEMENTED: return "Version ID not implemented";
    case BC_MAILMARK_BAD_VERSION: return "Bad version ID";
    case BC_MAILMARK_BAD_FORMAT: return "Bad mailpiece physical format";
    case BC_MAILMARK_BAD_CLASS: return "Bad mailpiece class";
    case BC_MAILMARK_BAD_SUPPLY_CHAIN_ID: return "Bad six digit supply chain ID";
    case BC_MAILMARK_BAD_ITEM_ID: return "Bad eight digit item id";
    case BC_MAILMARK_BAD_POSTCODE: return "Bad Destination Postcode Plus DPS";
    case BC_MAILMARK_NULL_BARS: return "Bar array is NULL";
    case BC_MAILMARK_BARS_TOO_SMALL: return "Bar array is too small";
    case BC_MAILMARK_ABSOLUTE_SELF_TEST: return "Absolute self test failed";
    case BC_MAILMARK_RELATIVE_SELF_TEST: return "Relative self test failed";
    case BC_MAILMARK_MESSAGE_BUFFER_TOO_SMALL: return "Message buffer is too small";
    case BC_MAILMARK_BYTE_ARRAY_SIZE: return "Byte array must be 12 bytes";
    case BC_MAILMARK_INTERNAL_FAILURE: return "Internal Failure";
    default: return "Undefined API error";
    }
}

// ---------------------------------------------------------------------------
// Destination postcode and DPS

// Letter classes of the patterns: 'a' any letter, 'n' digit, 'l' the
// letters allowed in the inward code, 's' space.
const char kClassA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kClassN[] = "0123456789";
// 20 letters: C, I, K, M, O and V are left out. The position of a letter in its class string is
// its digit in the postcode value, so the order and length of these strings fix the numbering.
const char kClassL[] = "ABDEFGHJLNPQRSTUWXYZ";

// Padded with spaces to exactly nine characters, because postcodeValue and postcodeFromValue
// compare and copy kPostcodeLength bytes.
const char kNoPostcode[] = "XY11     ";

// In numbering order; the value 0 is the international / no postcode form.
const char* const kPatterns[] = {
    "ananllnls", "aannllnls", "aannnllnl", "aananllnl", "annllnlss", "annnllnls",
};
constexpr int kPatternCount = 6;
constexpr int kPostcodeLength = 9;

// A null result stands for the 's' class: the callers take it as "must be a space", a position
// that adds nothing to the value.
const char* classChars(char cls)
{
    switch (cls) {
    case 'a': return kClassA;
    case 'n': return kClassN;
    case 'l': return kClassL;
    default: return nullptr;
    }
}

// Counts the postcodes of one pattern as the product of its class sizes. "ananllnls" gives
// 26*10*26*10*20*20*10*20 = 5,408,000,000, which needs more than 32 bits.
u64 patternValues(const char* pattern)
{
    u64 n = 1;
    for (const char* p = pattern; *p; ++p)
        if (const char* chars = classChars(*p))
            n *= std::strlen(chars);
    return n;
}

// The postcode's value, or false when it matches no pattern.
bool postcodeValue(const char* pc, u64& value)
{
    if (std::memcmp(pc, kNoPostcode, kPostcodeLength) == 0) {
        value = 0;
        return true;
    }
    // Each pattern owns a run of values that starts where the one before it ends, the first at 1
    // since 0 is taken. "A0A0AA0A " is 1 and "AA00AA0A ", the first of the second pattern, is
    // 5,408,000,001. Any two patterns differ somewhere by letter against digit, so a postcode
    // matches at most one.
    u64 base = 1;
    for (int k = 0; k < kPatternCount; ++k) {
        const char* pattern = kPatterns[k];
        u64 v = 0;
        bool match = true;
        for (int i = 0; i < kPostcodeLength && match; ++i) {
            const char* chars = classChars(pattern[i]);
            if (chars == nullptr) {
                match = pc[i] == ' ';
                continue;
            }
            // strchr also finds the terminator of the class string, so a zero character has to be
            // turned away before the search or it would count as a digit one past the end.
            const char* p = pc[i] == '\0' ? nullptr : std::strchr(chars, pc[i]);
            if (p == nullptr)
                match = false;
            else
                v = v * std::strlen(chars) + static_cast<u64>(p - chars);
        }
        if (match) {
            value = base + v;
            return true;
        }
        base += patternValues(pattern);
    }
    return false;
}

// Inverse of postcodeValue: finds the pattern by taking off whole runs, then peels the digits from
// the right, since the last character was added last. Returns false for a value beyond the last
// run; the highest valid one is 207,792,000,000.
bool postcodeFromValue(u64 value, char* pc)
{
    if (value == 0) {
        std::memcpy(pc, kNoPostcode, kPostcodeLength);
        return true;
    }
    value -= 1;
    for (int k = 0; k < kPatternCount; ++k) {
        const char* pattern = kPatterns[k];
        u64 count = patternValues(pattern);
        if (value >= count) {
            value -= count;
            continue;
        }
        for (int i = kPostcodeLength - 1; i >= 0; --i) {
            const char* chars = classChars(pattern[i]);
            if (chars == nullptr) {
                pc[i] = ' ';
                continue;
            }
            u64 radix = std::strlen(chars);
            pc[i] = chars[value % radix];
            value /= radix;
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Message checks and the data numeral

bool allDigits(const char* s, int n)
{
    for (int i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Expects digits already checked by allDigits; at most 8 are passed here, far from overflowing 64
// bits.
u64 digitsValue(const char* s, int n)
{
    u64 v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + static_cast<u64>(s[i] - '0');
    return v;
}

// Position of c in set, or -1. The position is also the digit that messageNumeral uses, so these
// sets may not be reordered.
int indexIn(const char* set, char c)
{
    const char* p = c == '\0' ? nullptr : std::strchr(set, c);
    return p ? static_cast<int>(p - set) : -1;
}

// Field offsets in the message.
constexpr int kPosFormat = 0, kPosVersion = 1, kPosClass = 2, kPosSupplyChain = 3,
              kPosItem = 9, kPosPostcode = 17;
constexpr u64 kSupplyChainRadix = 1000000, kItemRadix = 100000000;

// The first failing check decides the code, so the order is part of the result. Later checks index
// the message at fixed offsets and rely on the length check before them.
int checkMessage(const char* msg, std::size_t len)
{
    for (std::size_t i = 0; i < len; ++i) {
        char c = msg[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
            return BC_MAILMARK_ILLEGAL_CHARACTER;
    }
    // The version is read next, at offset 1, so two characters must exist. An empty message passes
    // the loop above and ends here.
    if (len < 2)
        return BC_MAILMARK_TOO_SHORT;
    // Tested before the length, so a ten-character message with '2' in this place is reported as a
    // version not implemented and not as a wrong length.
    if (msg[kPosVersion] != '1')
        return (msg[kPosVersion] == '2' || msg[kPosVersion] == '3')
                   ? BC_MAILMARK_VERSION_NOT_IMPLEMENTED
                   : BC_MAILMARK_BAD_VERSION;
    if (len != BC_MAILMARK_MESSAGE_LENGTH)
        return BC_MAILMARK_WRONG_LENGTH;
    if (indexIn(kFormats, msg[kPosFormat]) < 0)
        return BC_MAILMARK_BAD_FORMAT;
    if (indexIn(kClasses, msg[kPosClass]) < 0)
        return BC_MAILMARK_BAD_CLASS;
    if (!allDigits(msg + kPosSupplyChain, 6))
        return BC_MAILMARK_BAD_SUPPLY_CHAIN_ID;
    if (!allDigits(msg + kPosItem, 8))
        return BC_MAILMARK_BAD_ITEM_ID;
    u64 pc;
    if (!postcodeValue(msg + kPosPostcode, pc))
        return BC_MAILMARK_BAD_POSTCODE;
    return BC_MAILMARK_OK;
}

// n = n * radix + digit, false when the result leaves 96 bits.
bool numeralStep(u128& n, u64 radix, u64 digit)
{
    // Cannot wrap 128 bits: n is below 2^96 on entry and the largest radix, 100000000, is below
    // 2^27, so the product stays below 2^123.
    n = n * radix + digit;
    return n < kNumeralLimit;
}

// The numeral of a checked message.
bool messageNumeral(const char* msg, u128& n)
{
    // Builds a mixed-radix number with the postcode as the most significant digit and the version
    // as the least. "11000000000000000XY11     " has zero everywhere but format 1, so its numeral
    // is 1 * 4 + 0 = 4. The result of postcodeValue can be ignored because checkMessage has
    // already accepted the postcode.
    u64 pc = 0;
    postcodeValue(msg + kPosPostcode, pc);
    n = pc;
    return numeralStep(n, kItemRadix, digitsValue(msg + kPosItem, 8)) &&
           numeralStep(n, kSupplyChainRadix, digitsValue(msg + kPosSupplyChain, 6)) &&
           numeralStep(n, 15, static_cast<u64>(indexIn(kClasses, msg[kPosClass]))) &&
           numeralStep(n, 5, static_cast<u64>(indexIn(kFormats, msg[kPosFormat]))) &&
           numeralStep(n, 4, static_cast<u64>(indexIn(kVersions, msg[kPosVersion])));
}

// Takes the fields off in the opposite order to messageNumeral, the version first. It writes 27
// bytes including the terminator, and may have filled part of msg when it returns false.
bool messageFromNumeral(u128 n, char* msg)
{
    if (n % 4 != 0) // only version 1 is defined
        return false;
    n /= 4;
    msg[kPosVersion] = kVersions[0];
    msg[kPosFormat] = kFormats[static_cast<int>(n % 5)];
    n /= 5;
    msg[kPosClass] = kClasses[static_cast<int>(n % 15)];
    n /= 15;
    u64 supplyChain = static_cast<u64>(n % kSupplyChainRadix);
    n /= kSupplyChainRadix;
    u64 item = static_cast<u64>(n % kItemRadix);
    n /= kItemRadix;
    for (int i = 5; i >= 0; --i, supplyChain /= 10)
        msg[kPosSupplyChain + i] = static_cast<char>('0' + supplyChain % 10);
    for (int i = 7; i >= 0; --i, item /= 10)
        msg[kPosItem + i] = static_cast<char>('0' + item % 10);
    // What is left is the postcode value. It is compared with the 64-bit maximum before the cast,
    // which would otherwise drop the high bits and could turn an impossible numeral into a valid
    // postcode.
    if (n > ~static_cast<u64>(0) || !postcodeFromValue(static_cast<u64>(n), msg + kPosPostcode))
        return false;
    msg[BC_MAILMARK_MESSAGE_LENGTH] = '\0';
    return true;
}

int symbolRadix(int symbol) { return symbol < kRadix30Symbols ? 30 : 32; }

// Symbol 18 is the least significant: the eight symbols of radix 32 take the low 40 bits and the
// eleven of radix 30 the rest. A remainder after symbol 0 means that the numeral does not fit.
bool numeralToSymbols(u128 n, int* sym)
{
    for (int i = kDataSymbols - 1; i >= 0; --i) {
        int radix = symbolRadix(i);
        sym[i] = static_cast<int>(n % static_cast<unsigned>(radix));
        n /= static_cast<unsigned>(radix);
    }
    return n == 0;
}

// Inverse of numeralToSymbols. Symbols read from bars can give numerals far above the highest
// message, about 6.2e27; messageFromNumeral turns those away by their postcode value.
u128 symbolsToNumeral(const int* sym)
{
    u128 n = 0;
    for (int i = 0; i < kDataSymbols; ++i)
        n = n * static_cast<unsigned>(symbolRadix(i)) + static_cast<unsigned>(sym[i]);
    return n;
}

// ---------------------------------------------------------------------------
// Reed-Solomon over GF(32), x^5 + x^2 + 1, primitive element 2

struct GF32 {
    // The 31 powers are stored twice in a row, so mul can index with a sum of two logarithms, at
    // most 30 + 30 = 60, without reducing it modulo 31.
    int exp[62];
    int log[32];
    constexpr GF32() : exp(), log()
    {
        // Doubling steps through all 31 nonzero elements. When bit 5 appears the polynomial 0x25
        // is subtracted by XOR: 16 doubles to 32, and 32 ^ 37 = 5.
        int x = 1;
        for (int i = 0; i < 31; ++i) {
            exp[i] = exp[i + 31] = x;
            log[x] = i;
            x <<= 1;
            if (x & 0x20)
                x ^= 0x25;
        }
    }
    // Zero has no logarithm, and its table entry is just the initial 0, so it is handled first.
    // For 16 and 2 the logarithms 4 + 1 lead to exp[5] = 5.
    constexpr int mul(int a, int b) const { return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]]; }
};
constexpr GF32 kGF32;

// Coefficients of the degree-seven divisor below its leading 1, highest power first, in the order
// in which checkSymbols shifts its register.
const int kTaps[kCheckSymbols] = {5, 9, 5, 26, 17, 25, 22};

// Polynomial division with a shift register: what remains in r after the last data symbol is the
// remainder, used as the check symbols. All-zero data gives zero checks. For numeral 4 only the
// last data symbol is nonzero, so the first check symbol is mul(4, 5) = 20.
void checkSymbols(const int* data, int* check)
{
    int r[kCheckSymbols] = {};
    for (int i = 0; i < kDataSymbols; ++i) {
        int f = r[0] ^ data[i];
        for (int k = 0; k < kCheckSymbols - 1; ++k)
            r[k] = kGF32.mul(f, kTaps[k]) ^ r[k + 1];
        r[kCheckSymbols - 1] = kGF32.mul(f, kTaps[kCheckSymbols - 1]);
    }
    std::memcpy(check, r, sizeof r);
}

// ---------------------------------------------------------------------------
// Codewords and bars

// 6-bit codewords with three bits set, by symbol value.
const int kCodewords30[30] = {3,  5,  6,  9,  10, 12, 15, 17, 18, 20, 23, 24, 27, 29, 30,
                              33, 34, 36, 39, 40, 43, 45, 46, 48, 51, 53, 54, 57, 58, 60};
// These are the 32 six-bit numbers with an odd count of ones; the table above has the 30 with an
// even count, without 0 and 63. They share no value, so one wrong bit always gives a codeword
// outside the table of its symbol and symbolValue returns -1.
const int kCodewords32[32] = {1,  2,  4,  7,  8,  11, 13, 14, 16, 19, 21,
                              22, 25, 26, 28, 31, 32, 35, 37, 38, 41, 42,
                              44, 47, 49, 50, 52, 55, 56, 59, 61, 62};

// The symbol shown by each group of three bars, left to right.
const int kGroupSymbol[kSymbols] = {11, 12, 0,  13, 14, 1,  15, 2, 3, 16, 17, 18, 19,
                                    4,  5,  6,  7,  20, 21, 22, 23, 8, 9, 10, 24, 25};

// The value is not checked: it has to be below symbolRadix(symbol). Data symbols get this from
// numeralToSymbols, and check symbols are field elements from 0 to 31 that use the larger table.
int codeword(int symbol, int value)
{
    return symbol < kRadix30Symbols ? kCodewords30[value] : kCodewords32[value];
}

int symbolValue(int symbol, int cw)
{
    const int* table = symbol < kRadix30Symbols ? kCodewords30 : kCodewords32;
    int n = symbolRadix(symbol);
    for (int v = 0; v < n; ++v)
        if (table[v] == cw)
            return v;
    return -1;
}

// Even groups carry the high three bits on the ascenders, odd groups on the
// descenders.
void layOut(const int* sym, char* bars)
{
    // With all symbols zero, group 0 shows symbol 11 as codeword 000001: ascenders 000, descenders
    // 001, bars TTD. Group 1 has the same codeword with the halves swapped and gives TTA.
    for (int g = 0; g < kSymbols; ++g) {
        int cw = codeword(kGroupSymbol[g], sym[kGroupSymbol[g]]);
        int high = (cw >> 3) & 7, low = cw & 7;
        int asc = g % 2 == 0 ? high : low;
        int desc = g % 2 == 0 ? low : high;
        for (int b = 0; b < 3; ++b) {
            bool a = (asc >> (2 - b)) & 1, d = (desc >> (2 - b)) & 1;
            bars[3 * g + b] = a ? (d ? 'F' : 'A') : (d ? 'D' : 'T');
        }
    }
}

// Inverse of layOut, reading 78 bars. kGroupSymbol names each symbol exactly once, so sym is
// completely filled when the loop ends. Nothing is corrected: a bad letter, an unknown codeword or
// differing check symbols all give false.
bool barsToSymbols(const char* bars, int* sym)
{
    for (int g = 0; g < kSymbols; ++g) {
        int asc = 0, desc = 0;
        for (int b = 0; b < 3; ++b) {
            char c = bars[3 * g + b];
            bool a = c == 'F' || c == 'A';
            bool d = c == 'F' || c == 'D';
            if (!a && !d && c != 'T')
                return false;
            asc = asc << 1 | a;
            desc = desc << 1 | d;
        }
        int cw = g % 2 == 0 ? (asc << 3 | desc) : (desc << 3 | asc);
        int v = symbolValue(kGroupSymbol[g], cw);
        if (v < 0)
            return false;
        sym[kGroupSymbol[g]] = v;
    }
    int check[kCheckSymbols];
    checkSymbols(sym, check);
    return std::memcmp(check, sym + kDataSymbols, sizeof check) == 0;
}

// ---------------------------------------------------------------------------
// Absolute self test

const MailmarkVector kVectors[] = {
    {"01000000000000000XY11     ", "TTDTTATDDTTATTDTAATTDTAATDDTTATTDTTATTDTAATDDTAATDDTTATTDTTATTDTAATDDTAATTDTTA"},
    {"11000000000000000XY11     ", "TTDTTATDDTTATTDTAATTDTAATDDTTATTDTTDATFTAATDDTAATDDTATATFAADDAATAATDDTAADFTFTA"},
    {"41E99999999999999Z999ZZ9Z ", "FFATTDDATDFTATFFAATDFATADATFFDFFADDDAFTDAFTADAFDFFTTTAFTATTDFDTAFADATDDTDDDATF"},
    {"11B65506458470127XY11     ", "DFFTDFTDDFDFDADTAADFFTAATDDDTFAADTTAADATAATDDTAATDDTDFDFFTFADFFFTTFTFDDTTDFDAD"},
    {"21B34499516340114XY11     ", "DFTFFDTDDATFADATAATAFTAATDDADDDFFTDTADATAATDDTAATDDADATAFADDFAFTADAFAFAADFFFAT"},
    {"31E27338156090755XY11     ", "TATFAFTDDFFDDFFTAAFDTTAATDDFTDATFTTADTTTAATDDTAATDDTFADTTTAFDTTFTTTDDTADFTDATF"},
    {"41127060889736755N9J5BE3E ", "TTATFATDDFATAADTADTATTAAADTTFDFFATTDDDDDTAAATADFTTFTDFADATTDAFFDATFDDDFAFDTAFF"},
    {"11D71620911268130Z1A6HT3H ", "FTAFAFTDDAAADTTTDAFAFTDATDATDFFDTDTFADDATAFADAFDTDATFDAFFFTATAFTFFDATFTTDFFDDA"},
    {"31450943821971166H7J2XG7L ", "AAADDDTDDFDFADDAATAAAAAFAAFDDATTDTTDFATTFFDFDFDDTTFTFAADADAADAAFTTTTFDTADAATAT"},
    {"41E15327055855897LX69ZE8Y ", "DDADFFTDDDDAAADAFAADDDDFAFAATTDFTDTTFDFTAATFTTAATFFAADADADTFDDAFTTADTATDFDTTAT"},
    {"31285012158154422QX70PA0D ", "DAAAAATDDDTTTDFTFFFATTDDDTAFFADAATTADFFDATFDADFAAAFATFATTATTDTTFDDATADDFAADFFD"},
    {"21A84856595872060WX54UJ0P ", "TATTDTTDDAAAFATAFDDDATTFTDDTDTDDATDFDFFFDDATDATDATDDTTDFTTATDTFAATFAAFFTFDTATF"},
    {"41C40117024430122VS921EZ3T", "FDFFATDDTTAFAADFTTAADDTDTADADATTDDDAFFATDAFDAFFTAAFTFAFDTDTFTFATADAAFFTFAFFATF"},
    {"01058280984681283OL494TN6J", "FATFAFDTDATFFFAFFTDFFDTDDTDAAADTTTDFTFDAATFAAFTFTADTAFTFDTATTTADFDFTTTADFATAAD"},
    {"21480177236770960YO300QQ9P", "TDFDADDDTDDAFTAFDATDFDDTTAAFDTDDATDTTDTATAFADFDDDDFATFTATFFDFAFTAATAADFDTDFTFD"},
    {"21662700369045295MI6E7PX9T", "DTTTFDDDFDTFDAAAATATTTFFTTFAADADATTDTAFDDFADFFAAFTFATFTFAFTDFDFADTDTDAFDTFAFFA"},
    {"31161422969486861IF7K7TG0J", "DFFDAADTAADDFDFATAFDFFTTATAFFDADADDDFAFADFFAAFADDDTAFFTTATTDTAFTADATDTAAFAFTAT"},
    {"21E18818556692759DL8W7AN0N", "TTATFDTTFFDFTTDFDAFTDFFTDATTAFFFDTDFAAATFFAFDATATFTTATDFTDADATTTADADTDTDAFTAAD"},
    {"31A38571579977501H65WP9H  ", "FAFFTADATDFTDAAAFDATFDFDFTFTDTTAFDDAFTAFAAFTTAFAFAADTFTFDTTDDDATFTDTADATDADTFA"},
    {"01111211979194187T42SG7H  ", "DTTTATDATADDDAADTATFDAATATAFFDATFTDTFATAATTFTDAFTFTTDTADAATTTTDAFDFFTAFDTTDFAT"},
    {"41295892805588706Y34ZY7T  ", "TTADAADATFDFATFDTAADATADTFTTATDFFDDATAFAAFDAFTDAFTFTDFDDDAAATFDTFFDAFFDATFAFFA"},
    {"11793509962467945D333NS1L ", "FDFFAFDATTATDADDTATTDDTAAAFDFTADADTFFFATDDADFAFDATDTTDFTATFAFFATDDDDTADTFATAAD"},
    {"01500743020649381Y322UU9S ", "FFDFTADATTDFFFAFTTFATFDAFDATTDFDTTDFAADTFTDATAFAFDDFFAATFFTDFATFTFTDDTFTDDDTAF"},
    {"31B53404887340231Q051XL0U ", "TATTFDDATAFFTFADATAAADFDDDFDDAFFDTDTATFDDTDFDADFDFAAADDFTTFAATTTDDTFFFTFTATFDT"},
};

// kRunning lets the nested encodes of the self test through; kPassed and kFailed are final.
enum SelfTestState { kNotRun, kRunning, kPassed, kFailed };
// Kept for the life of the process. The self test encodes through the
// ordinary path, which must not start the self test again.
SelfTestState g_selfTest = kNotRun;

} // namespace

// Goes through the public encoder, so a first call made from outside runs the built-in vectors
// before its own. A count of zero passes.
int mailmarkSelfTest(const MailmarkVector* vectors, int count)
{
    for (int i = 0; i < count; ++i) {
        char bars[BC_MAILMARK_BARS];
        int barCount = 0;
        // The length is checked first because memcmp reads all 78 characters of the expected bars.
        if (std::strlen(vectors[i].bars) != BC_MAILMARK_BARS ||
            BC_EncodeMailmark(vectors[i].message, bars, sizeof bars, &barCount) != BC_MAILMARK_OK ||
            std::memcmp(bars, vectors[i].bars, BC_MAILMARK_BARS) != 0)
            return BC_MAILMARK_ABSOLUTE_SELF_TEST;
    }
    return BC_MAILMARK_OK;
}

// The table covers the form without postcode and all six postcode patterns, besides the highest
// numeral that version 1 can have.
const MailmarkVector* mailmarkVectors(int* count)
{
    *count = static_cast<int>(sizeof kVectors / sizeof kVectors[0]);
    return kVectors;
}

// Needs 78 readable bars and room for 27 bytes in message, whose content is undefined when the
// result is false.
bool mailmarkDecode(const char* bars, char* message)
{
    int sym[kSymbols];
    return barsToSymbols(bars, sym) && messageFromNumeral(symbolsToNumeral(sym), message);
}

} // namespace twkbarcode

using namespace twkbarcode;

int BC_EncodeMailmark(const char* message, char* bars, int barsSize, int* barCount)
{
    if (g_selfTest == kNotRun) {
        // Set before the vectors run: each of them comes back into this function, and with kNotRun
        // still in place the calls would recurse without end.
        g_selfTest = kRunning;
        int count = 0;
        const MailmarkVector* vectors = mailmarkVectors(&count);
        g_selfTest = mailmarkSelfTest(vectors, count) == BC_MAILMARK_OK ? kPassed : kFailed;
    }
    // One failed self test blocks every later encode in the process.
    if (g_selfTest == kFailed)
        return BC_MAILMARK_ABSOLUTE_SELF_TEST;

    // A null message is treated as empty and so reported as too short.
    if (message == nullptr)
        message = "";
    std::size_t len = std::strlen(message);
    int rc = checkMessage(message, len);
    if (rc != BC_MAILMARK_OK)
        return rc;

    u128 numeral;
    if (!messageNumeral(message, numeral))
        return BC_MAILMARK_INTERNAL_FAILURE;

    // Bar array errors come after the message errors, so a bad message is reported as such even
    // when bars is null.
    if (bars == nullptr)
        return BC_MAILMARK_NULL_BARS;
    if (barsSize < BC_MAILMARK_BARS)
        return BC_MAILMARK_BARS_TOO_SMALL;

    int sym[kSymbols];
    if (!numeralToSymbols(numeral, sym))
        return BC_MAILMARK_INTERNAL_FAILURE;
    checkSymbols(sym, sym + kDataSymbols);

    // The bars are built in a local array so that the caller's array stays unchanged by this
    // function until the decode below has agreed.
    char out[BC_MAILMARK_BARS];
    layOut(sym, out);

    // Relative self test: the bars must decode to the same numeral and
    // message before they are handed out.
    int decoded[kSymbols];
    char back[BC_MAILMARK_MESSAGE_LENGTH + 1];
    if (!barsToSymbols(out, decoded) || symbolsToNumeral(decoded) != numeral ||
        !messageFromNumeral(numeral, back) ||
        std::memcmp(back, message, BC_MAILMARK_MESSAGE_LENGTH) != 0)
        return BC_MAILMARK_RELATIVE_SELF_TEST;

    // Exactly 78 characters are copied and no terminator is added. barCount is set on success
    // only.
    std::memcpy(bars, out, sizeof out);
    if (barCount != nullptr)
        *barCount = BC_MAILMARK_BARS;
    return BC_MAILMARK_OK;
}

int BC_EncodeMailmarkL(const char* message, char* bars, int barsSize, int* barCount,
                       char* statusText)
{
    // Clearing the whole array leaves it empty after a failure and, when it is larger than 78,
    // ends the bars with a zero byte.
    if (bars != nullptr && barsSize > 0)
        std::memset(bars, 0, static_cast<std::size_t>(barsSize));
    int rc = BC_EncodeMailmark(message, bars, barsSize, barCount);
    // The parameter hides the function of the same name, hence the qualified call. The caller's
    // buffer must hold the longest text, 36 characters plus the terminator.
    if (statusText != nullptr)
        std::strcpy(statusText, twkbarcode::statusText(rc));
    return rc;
}
