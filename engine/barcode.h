// TWKBarCode: plain functions that turn postal data into the bar strings of
// 4-state barcodes (Royal Mail customer code, Australia Post customer
// barcode, Mailmark barcode L).
//
// Bars of the Royal Mail customer code and of Australia Post are texts of
// '0' full, '1' ascender, '2' descender and '3' tracker; Mailmark bars are
// 'F', 'A', 'D' and 'T'. The functions never throw; failures come back as
// status codes with their texts.
#ifndef ENGINE_BARCODE_H
#define ENGINE_BARCODE_H

#include <cstddef>
#include <cstdint>

// Version text "TWKBarCode version 1.10.2".
#define BC_VERSION_PREFIX "TWKBarCode version "
#define BC_VERSION_NUMBER "1.10.2"

// Width of the text written by BC_GetVersion.
enum { BC_VERSION_WIDTH = 64 };

// Writes the version text, NUL-terminated. out must hold at least
// BC_VERSION_WIDTH bytes.
void BC_GetVersionText(char* out);
// Writes the version text padded with spaces to exactly BC_VERSION_WIDTH
// characters, without a terminator.
void BC_GetVersion(char* out);

// ---------------------------------------------------------------------------
// Royal Mail 4-state customer code

// Status characters of BC_RM4SCCRecord::status.
enum : char {
    BC_RM4SCC_OK = '0',
    BC_RM4SCC_INVALID_POSTCODE = '6',
    BC_RM4SCC_INVALID_DPS = '7',
    BC_RM4SCC_INTERNAL_ERROR = '8',
};

enum { BC_RM4SCC_MAX_BARS = 42 };

struct BC_RM4SCCRecord {
    char postcode[8];    // in: postcode, at most 7 characters
    char dps[4];         // in: delivery point suffix and its check character
    char bars[43];       // out: bar string, NUL-terminated
    char statusText[41]; // out
    char status;         // out: one of the BC_RM4SCC_ characters
};

void BC_EncodeRM4SCC(BC_RM4SCCRecord* rec);

// BC_EncodeRM4SCC on the texts a record's fields would hold (the postcode
// at most 7 characters, the DPS at most 3): the bars, NUL-terminated, go to
// bars (room for BC_RM4SCC_MAX_BARS + 1) and their number to *barsLength
// (both empty unless the code is made); returns the status character.
char BC_EncodeRM4SCCBars(const char* postcode, std::size_t postcodeLength, const char* dps,
                         std::size_t dpsLength, char* bars, std::size_t* barsLength);

// Fixed-width record of BC_RM4SCC_FIXED_WIDTH characters: columns 0-6
// postcode, 7-9 DPS and check character (in, space padded); 10-51 bars,
// 52-91 status text, 92 status character (out, space padded).
enum { BC_RM4SCC_FIXED_WIDTH = 93 };
void BC_EncodeRM4SCCFixed(char* record);

// ---------------------------------------------------------------------------
// Australia Post 4-state customer barcode

enum {
    BC_AUSPOST_OK = 0,
    BC_AUSPOST_INVALID_FCC = 1,
    BC_AUSPOST_INVALID_DPID = 2,
    BC_AUSPOST_INVALID_CUSTOMER_INFO = 3,
    BC_AUSPOST_UNABLE_TO_ENCODE = 4,
    BC_AUSPOST_INVALID_RANGE = 5,
};

struct BC_AusPostRecord {
    char fcc[3];                 // in: format control code, 2 digits
    char dpid[9];                // in: delivery point identifier, 8 digits
    char customerInfo[21];       // in: at most 20 characters
    char bars[68];               // out: 37, 52 or 67 bars, zeros after them
    char statusText[41];         // out
    char status;                 // out: '0' plus the status number
    std::int32_t nullWhenNoDpid; // in: 1 = no DPID makes the null barcode
    std::int32_t numericCustomerInfo; // in: 1 = digits (N table), 0 = C table
};

void BC_EncodeAusPost(BC_AusPostRecord* rec);

// Fixed-width record of BC_AUSPOST_FIXED_WIDTH characters: columns 0-1 fcc,
// 2-9 dpid, 10-29 customer information (in, space padded); 30-96 bars,
// 97-136 status text, 137 status character (out, space padded). Runs with
// nullWhenNoDpid 0 and numericCustomerInfo 0.
enum { BC_AUSPOST_FIXED_WIDTH = 138 };
void BC_EncodeAusPostFixed(char* record);

// ---------------------------------------------------------------------------
// Mailmark 4-state barcode L: a 26-character message becomes 78 bars.

enum {
    BC_MAILMARK_OK = 0,
    BC_MAILMARK_ILLEGAL_CHARACTER = 1,
    BC_MAILMARK_TOO_SHORT = 2,
    BC_MAILMARK_WRONG_LENGTH = 3,
    BC_MAILMARK_VERSION_NOT_IMPLEMENTED = 4,
    BC_MAILMARK_BAD_VERSION = 5,
    BC_MAILMARK_BAD_FORMAT = 7,
    BC_MAILMARK_BAD_CLASS = 8,
    BC_MAILMARK_BAD_SUPPLY_CHAIN_ID = 12,
    BC_MAILMARK_BAD_ITEM_ID = 13,
    BC_MAILMARK_BAD_POSTCODE = 14,
    BC_MAILMARK_NULL_BARS = 15,
    BC_MAILMARK_BARS_TOO_SMALL = 16,
    BC_MAILMARK_ABSOLUTE_SELF_TEST = 17,
    BC_MAILMARK_RELATIVE_SELF_TEST = 18,
    BC_MAILMARK_MESSAGE_BUFFER_TOO_SMALL = 19,
    BC_MAILMARK_BYTE_ARRAY_SIZE = 20,
    BC_MAILMARK_INTERNAL_FAILURE = 21,
};

enum { BC_MAILMARK_MESSAGE_LENGTH = 26, BC_MAILMARK_BARS = 78 };

// Size a status-text buffer of BC_EncodeMailmarkL must have.
enum { BC_MAILMARK_STATUS_TEXT_SIZE = 41 };

// Writes the 78 bars into bars (no terminator) and 78 into *barCount.
int BC_EncodeMailmark(const char* message, char* bars, int barsSize, int* barCount);

// Zero-fills bars first (so the bar string is terminated when barsSize
// exceeds 78), encodes, and writes the status code's text into statusText.
int BC_EncodeMailmarkL(const char* message, char* bars, int barsSize, int* barCount,
                       char* statusText);

#endif
