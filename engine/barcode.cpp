// Version functions, the Royal Mail 4-state customer code and the
// Australia Post 4-state customer barcode.
#include "engine/barcode.h"

#include <cstring>
#include <string>

namespace {

// Copies text into a field of the given width, padded with spaces.
void putPadded(char* field, std::size_t width, const char* text)
{
    std::size_t n = std::strlen(text);
    if (n > width)
        n = width;
    std::memcpy(field, text, n);
    std::memset(field + n, ' ', width - n);
}

// The length of a field of the given width: up to the first NUL or the width.
std::size_t fieldLength(const char* field, std::size_t width)
{
    std::size_t n = 0;
    while (n < width && field[n] != '\0')
        ++n;
    return n;
}

// Reads a field of the given width: up to the first NUL or the width.
std::string readField(const char* field, std::size_t width)
{
    return std::string(field, fieldLength(field, width));
}

// Reads a column of a fixed-width record without its trailing spaces.
std::string readColumn(const char* record, std::size_t start, std::size_t width)
{
    std::string s = readField(record + start, width);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Copies text and its terminator into a record field that holds at most
// size - 1 characters. The status texts are fixed, and a code is encoded
// per record written: no string is made for them.
void putField(char* field, std::size_t size, const char* text)
{
    std::size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Royal Mail

const char* rm4sccStatusText(char status)
{
    switch (status) {
    case BC_RM4SCC_OK: return "Barcode Generated";
    case BC_RM4SCC_INVALID_POSTCODE: return "Invalid postcode";
    case BC_RM4SCC_INVALID_DPS: return "Invalid DPS";
    case BC_RM4SCC_INTERNAL_ERROR: return "Internal Error";
    default: return "Unrecognised status";
    }
}

// The 36 characters 0-9 and A-Z in six rows of six. A character's row
// chooses which two of its four bars carry an ascender, its column which two
// carry a descender. Patterns are written most significant bar first.
constexpr unsigned kRm4sccPairs[6] = {0x3, 0x5, 0x6, 0x9, 0xA, 0xC};

// The bar of each of a character's four positions, most significant first,
// for the 36 characters in order: built once, so that a code is a look-up
// per character.
struct Rm4sccBarTable {
    char bars[36][4];
    constexpr Rm4sccBarTable() : bars()
    {
        for (int index = 0; index < 36; ++index) {
            unsigned asc = kRm4sccPairs[index / 6];
            unsigned desc = kRm4sccPairs[index % 6];
            for (int bit = 3; bit >= 0; --bit) {
                bool a = (asc >> bit) & 1u;
                bool d = (desc >> bit) & 1u;
                bars[index][3 - bit] = a ? (d ? '0' : '1') : (d ? '2' : '3');
            }
        }
    }
};
constexpr Rm4sccBarTable kRm4sccBars;

// What each byte is to the code: its place among the 36 characters (lower
// case as upper), or one of the marks below. Codes are made per record
// written, so a byte costs one look-up.
enum : signed char { kRm4sccSpace = -1, kRm4sccOpen = -2, kRm4sccClose = -3, kRm4sccOther = -4 };

struct Rm4sccClasses {
    signed char of[256];
    constexpr Rm4sccClasses() : of()
    {
        for (int c = 0; c < 256; ++c) {
            signed char k = kRm4sccOther;
            if (c >= '0' && c <= '9')
                k = static_cast<signed char>(c - '0');
            else if (c >= 'A' && c <= 'Z')
                k = static_cast<signed char>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'z')
                k = static_cast<signed char>(c - 'a' + 10);
            else if (c == ' ')
                k = kRm4sccSpace;
            else if (c == '(')
                k = kRm4sccOpen;
            else if (c == ')')
                k = kRm4sccClose;
            of[c] = k;
        }
    }
};
constexpr Rm4sccClasses kRm4sccClasses;

// Writes the bars of a field's characters at `out` and moves it past them,
// dropping spaces; the number of characters written, or -1 when a character
// is not allowed (parentheses only where allowParens).
int putRm4sccField(const char* in, std::size_t n, bool allowParens, char*& out)
{
    int length = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signed char k = kRm4sccClasses.of[static_cast<unsigned char>(in[i])];
        if (k >= 0) {
            std::memcpy(out, kRm4sccBars.bars[k], 4);
            out += 4;
        } else if (k == kRm4sccSpace) {
            continue;
        } else if (k == kRm4sccOther || !allowParens) {
            return -1;
        } else {
            *out++ = k == kRm4sccOpen ? '1' : '0';
        }
        ++length;
    }
    return length;
}

// Writes the bars, NUL-terminated, into `bars` (room for
// BC_RM4SCC_MAX_BARS + 1) and their number into *barsLength when the code
// is made; empty otherwise. One pass over the characters: a code is made
// for every record a plug-in writes.
char encodeRm4scc(const char* postcodeIn, std::size_t postcodeLength, const char* dpsIn,
                  std::size_t dpsLength, char* bars, std::size_t* barsLength)
{
    bars[0] = '\0';
    *barsLength = 0;
    // The code's characters between its start and stop bars.
    // The records' fields are far shorter than this.
    constexpr std::size_t kMaxCharacters = 32;
    if (postcodeLength + dpsLength > kMaxCharacters)
        return BC_RM4SCC_INTERNAL_ERROR;
    char work[2 + 4 * kMaxCharacters];
    char* out = work;
    *out++ = '1';
    if (putRm4sccField(postcodeIn, postcodeLength, true, out) < 5)
        return BC_RM4SCC_INVALID_POSTCODE;
    if (putRm4sccField(dpsIn, dpsLength, false, out) < 3)
        return BC_RM4SCC_INVALID_DPS;
    *out++ = '0';
    std::size_t count = static_cast<std::size_t>(out - work);
    // Fields read to their full width can exceed what the bar field holds.
    if (count > BC_RM4SCC_MAX_BARS)
        return BC_RM4SCC_INTERNAL_ERROR;
    std::memcpy(bars, work, count);
    bars[count] = '\0';
    *barsLength = count;
    return BC_RM4SCC_OK;
}

// ---------------------------------------------------------------------------
// Australia Post

const char* ausPostStatusText(int status)
{
    switch (status) {
    case BC_AUSPOST_OK: return "Barcode successfully encoded";
    case BC_AUSPOST_INVALID_FCC: return "Invalid Format Control field";
    case BC_AUSPOST_INVALID_DPID: return "Invalid Sorting Code field";
    case BC_AUSPOST_INVALID_CUSTOMER_INFO: return "Invalid customer information field";
    case BC_AUSPOST_UNABLE_TO_ENCODE: return "Unable to encode data";
    default: return "Invalid barcode range";
    }
}

const char* const kAusN[10] = {"00", "01", "02", "10", "11", "12", "20", "21", "22", "30"};

// The C table: the characters in the order of their three-bar patterns.
const char kAusCChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                          "abcdefghijklmnopqrstuvwxyz #";
const char* const kAusC[64] = {
    "000", "001", "002", "010", "011", "012", "020", "021", "022", "100", "101", "102", "110",
    "111", "112", "120", "121", "122", "200", "201", "202", "210", "211", "212", "220", "221",
    "222", "300", "301", "302", "310", "311", "312", "320", "321", "322",
    "023", "030", "031", "032", "033", "103", "113", "123", "130", "131", "132", "133", "203",
    "213", "223", "230", "231", "232", "233", "303", "313", "323", "330", "331", "332", "333",
    "003", "013"};

// GF(64) with x^6 + x + 1, primitive element 2.
struct GF64 {
    int exp[126];
    int log[64];
    constexpr GF64() : exp(), log()
    {
        int x = 1;
        for (int i = 0; i < 63; ++i) {
            exp[i] = exp[i + 63] = x;
            log[x] = i;
            x <<= 1;
            if (x & 0x40)
                x ^= 0x43;
        }
    }
    constexpr int mul(int a, int b) const { return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]]; }
};
constexpr GF64 kGF64;

// Generator coefficients from x^0 up to x^4.
const int kAusGenerator[5] = {48, 17, 29, 30, 1};

struct AusLayout {
    int bars;         // total bars
    int infoBars;     // bars for customer information and filler
};

bool ausLayout(const std::string& fcc, AusLayout& layout)
{
    if (fcc == "11" || fcc == "87" || fcc == "45" || fcc == "92")
        layout = {37, 1};
    else if (fcc == "59")
        layout = {52, 16};
    else if (fcc == "62" || fcc == "44")
        layout = {67, 31};
    else
        return false;
    return true;
}

bool allDigits(const std::string& s)
{
    for (char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

int encodeAusPost(const std::string& fccIn, const std::string& dpidIn, const std::string& info,
                  bool nullWhenNoDpid, bool numericInfo, std::string& bars)
{
    bars.clear();
    std::string dpid = dpidIn;
    std::string fccBars = fccIn;
    if (!nullWhenNoDpid && dpid == "00000000")
        dpid.clear();
    if (nullWhenNoDpid && (dpid.empty() || dpid == "        " || dpid == "00000000")) {
        // The null customer barcode: keeps the length chosen by the fcc.
        dpid = "00000000";
        fccBars = "00";
    }

    AusLayout layout;
    if (!ausLayout(fccIn, layout))
        return BC_AUSPOST_INVALID_FCC;
    if (dpid.size() != 8 || !allDigits(dpid))
        return BC_AUSPOST_INVALID_DPID;

    std::string out = "13";
    for (char c : fccBars)
        out += kAusN[c - '0'];
    for (char c : dpid)
        out += kAusN[c - '0'];

    std::string infoBars;
    for (char c : info) {
        if (numericInfo) {
            if (!isDigit(c))
                return BC_AUSPOST_INVALID_CUSTOMER_INFO;
            infoBars += kAusN[c - '0'];
        } else {
            const char* p = c == '\0' ? nullptr : std::strchr(kAusCChars, c);
            if (p == nullptr)
                return BC_AUSPOST_INVALID_CUSTOMER_INFO;
            infoBars += kAusC[p - kAusCChars];
        }
    }
    if (static_cast<int>(infoBars.size()) > layout.infoBars)
        return BC_AUSPOST_INVALID_CUSTOMER_INFO;
    infoBars.append(static_cast<std::size_t>(layout.infoBars) - infoBars.size(), '3');
    out += infoBars;

    // Reed-Solomon parity over the symbols of three bars from bar 3 on.
    int parity[4] = {0, 0, 0, 0}; // parity[3] is the highest power
    for (std::size_t i = 2; i < out.size(); i += 3) {
        int symbol = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            char b = out[i + k];
            if (b < '0' || b > '3')
                return BC_AUSPOST_UNABLE_TO_ENCODE;
            symbol = symbol * 4 + (b - '0');
        }
        int f = symbol ^ parity[3];
        for (int k = 3; k > 0; --k)
            parity[k] = parity[k - 1] ^ kGF64.mul(f, kAusGenerator[k]);
        parity[0] = kGF64.mul(f, kAusGenerator[0]);
    }
    for (int k = 3; k >= 0; --k) {
        out += static_cast<char>('0' + ((parity[k] >> 4) & 3));
        out += static_cast<char>('0' + ((parity[k] >> 2) & 3));
        out += static_cast<char>('0' + (parity[k] & 3));
    }
    out += "13";

    if (static_cast<int>(out.size()) != layout.bars)
        return BC_AUSPOST_INVALID_RANGE;
    bars = out;
    return BC_AUSPOST_OK;
}

} // namespace

void BC_GetVersionText(char* out)
{
    std::strcpy(out, BC_VERSION_PREFIX BC_VERSION_NUMBER);
}

void BC_GetVersion(char* out)
{
    putPadded(out, BC_VERSION_WIDTH, BC_VERSION_PREFIX BC_VERSION_NUMBER);
}

void BC_EncodeRM4SCC(BC_RM4SCCRecord* rec)
{
    std::size_t count;
    char status = encodeRm4scc(rec->postcode, fieldLength(rec->postcode, sizeof rec->postcode), rec->dps,
                               fieldLength(rec->dps, sizeof rec->dps), rec->bars, &count);
    putField(rec->statusText, sizeof rec->statusText, rm4sccStatusText(status));
    rec->status = status;
}

char BC_EncodeRM4SCCBars(const char* postcode, std::size_t postcodeLength, const char* dps,
                         std::size_t dpsLength, char* bars, std::size_t* barsLength)
{
    return encodeRm4scc(postcode, postcodeLength, dps, dpsLength, bars, barsLength);
}

void BC_EncodeRM4SCCFixed(char* record)
{
    char bars[BC_RM4SCC_MAX_BARS + 1];
    std::size_t count;
    char status =
        encodeRm4scc(record, fieldLength(record, 7), record + 7, fieldLength(record + 7, 3), bars, &count);
    putPadded(record + 10, 42, bars);
    putPadded(record + 52, 40, rm4sccStatusText(status));
    record[92] = status;
}

void BC_EncodeAusPost(BC_AusPostRecord* rec)
{
    std::string bars;
    int status = encodeAusPost(readField(rec->fcc, sizeof rec->fcc),
                               readField(rec->dpid, sizeof rec->dpid),
                               readField(rec->customerInfo, sizeof rec->customerInfo),
                               rec->nullWhenNoDpid != 0, rec->numericCustomerInfo != 0, bars);
    std::memset(rec->bars, 0, sizeof rec->bars);
    std::memcpy(rec->bars, bars.data(), bars.size());
    putField(rec->statusText, sizeof rec->statusText, ausPostStatusText(status));
    rec->status = static_cast<char>('0' + status);
}

void BC_EncodeAusPostFixed(char* record)
{
    std::string bars;
    int status = encodeAusPost(readColumn(record, 0, 2), readColumn(record, 2, 8),
                               readColumn(record, 10, 20), false, false, bars);
    putPadded(record + 30, 67, bars.c_str());
    putPadded(record + 97, 40, ausPostStatusText(status));
    record[137] = static_cast<char>('0' + status);
}
