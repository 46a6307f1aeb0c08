#include "guitoolkit/textedge.h"

#include <gtest/gtest.h>

namespace {

TEST(TextEdge, EveryByteCrossesBothWays)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    wxString wide = Win1252ToWx(all);
    ASSERT_EQ(wide.length(), 256u);
    EXPECT_EQ(WxToWin1252(wide), all);
}

TEST(TextEdge, CharactersOfTheHighBytes)
{
    struct Case {
        unsigned char byte;
        unsigned code;
    } cases[] = {
        {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F},
        {0x90, 0x0090}, {0x92, 0x2019}, {0x96, 0x2013}, {0x9D, 0x009D}, {0x9F, 0x0178},
        {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x41, 0x0041},
    };
    for (const Case& c : cases) {
        char byte = static_cast<char>(c.byte);
        wxString s = Win1252ToWx(&byte, 1);
        ASSERT_EQ(s.length(), 1u);
        EXPECT_EQ(static_cast<unsigned>(s[0].GetValue()), c.code) << std::hex << int(c.byte);
    }
}

TEST(TextEdge, UnrepresentableCharactersBecomeQuestionMarks)
{
    wxString s(L"a\u0080b\u4E2Dc\u0152");  // U+0080 is a C1 control, not a Windows-1252 byte
    EXPECT_EQ(WxToWin1252(s), "a?b?c\x8C");
    EXPECT_TRUE(Win1252ToWx(static_cast<const char*>(nullptr)).empty());
    // Counted texts keep their zero bytes.
    EXPECT_EQ(WxToWin1252(Win1252ToWx(std::string("a\0b", 3))), std::string("a\0b", 3));
}

TEST(TextEdge, PathsAreUtf8WithAFallbackThatDropsNothing)
{
    EXPECT_EQ(PathToWx("/home/ren\xC3\xA9/x.twk"), wxString(L"/home/ren\u00E9/x.twk"));
    EXPECT_EQ(WxToPath(wxString(L"/home/ren\u00E9/x.twk")), "/home/ren\xC3\xA9/x.twk");
    // A Windows-1252 name on disk still shows every byte.
    EXPECT_EQ(PathToWx("/tmp/caf\xE9"), wxString(L"/tmp/caf\u00E9"));
}

// A message for the trace joins names from paths and 8-bit texts that may
// carry a path's bytes: every name comes out as the file system holds it,
// in UTF-8, and the other 8-bit letters as UTF-8 too.
TEST(TextEdge, LogTextNamesEveryFileInUtf8)
{
    const std::string name = "ausgab\xC3\xA9 \xC3\x9F \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80.csv";
    const struct {
        wxString message;
        std::string logged;
    } cases[] = {
        {PathToWx(name), name},
        {Win1252ToWx("DAT: " + name + " - missing"), "DAT: " + name + " - missing"},
        {Win1252ToWx("M\xFCller, \x80 5") + wxString(L" in ") + PathToWx(name),
         "M\xC3\xBCller, \xE2\x82\xAC 5 in " + name},
        {wxString(L"plain ascii?"), "plain ascii?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WxToLogText(c.message), c.logged);
}

} // namespace
