// The viewer's hexadecimal and escaped forms of a value's bytes.
#include <gtest/gtest.h>

#include <string>

#include "dbtools/cellform.h"

TEST(CellForm, HexAndEscapesOfBytes)
{
    struct Case {
        std::string value, hex, escaped;
    };
    const Case cases[] = {
        {"", "", ""},
        {"AB", "41 42", "AB"},
        {"a\tb", "61 09 62", "a[\\t]b"},
        {"\n\r\v\b", "0A 0D 0B 08", "[\\n][\\r][\\v][\\b]"},
        {"\xA3", "A3", "[\\163]"},
        {"\x7F~ ", "7F 7E 20", "[\\127]~ "},
        {"\x01\x1F\xFF", "01 1F FF", "[\\001][\\031][\\255]"},
        {std::string("x\0y", 3), "78 00 79", "x"},  // a value ends at a zero byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexBytes(c.value), c.hex) << c.hex;
        EXPECT_EQ(EscapeControlCharacters(c.value), c.escaped) << c.hex;
    }
    EXPECT_EQ(EscapeControlCharacters("\n").size(), 4u);
}
