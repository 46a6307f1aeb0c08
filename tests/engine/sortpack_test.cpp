// Run-length packing of records.
#include "engine/sortpack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks UTIL_PackRecord and UTIL_UnpackRecord with exact byte tables, random round trips and
// buffers that are too small. Pack sizes the output buffer, calls the packer and trims the result
// to the returned length, so the tests can compare whole vectors. Both functions return a length,
// or -1 on failure.
typedef std::vector<unsigned char> Bytes;

Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }

int Pack(const Bytes &in, Bytes &out)
{
    // The extra byte keeps the buffer non-empty for an empty record. On failure the buffer keeps
    // this size, so look at the result first.
    out.assign(in.size() + 1, 0);
    int n = UTIL_PackRecord(in.data(), static_cast<int>(in.size()), out.data());
    if (n >= 0)
        out.resize(static_cast<size_t>(n));
    return n;
}

TEST(Pack, Table)
{
    struct Case {
        Bytes in;
        Bytes packed;
    };
    // A folded run takes two bytes: 0x80 for spaces or 0xA0 for zeros, with a 12-bit count in the
    // low four bits and the second byte. 300 is 0x12C, hence A1 2C; the largest count is 4095.
    const Case cases[] = {
        {B(std::string(10, ' ')), {0x80, 0x0A}},
        {B("00"), B("00")},
        {B(std::string(300, '0')), {0xA1, 0x2C}},
        {B("ab   "), {'a', 'b', 0x80, 0x03}},
        {B("x  y"), B("x  y")},
        {B("000x 0"), {0xA0, 0x03, 'x', ' ', '0'}},
        {B("aaaa"), B("aaaa")},  // only spaces and zeros are folded
        {B(std::string(4095, ' ')), {0x8F, 0xFF}},
        // a longer run is cut into full items; a remainder under three
        // bytes stays literal
        {B(std::string(4096, ' ')), {0x8F, 0xFF, ' '}},
        {B(std::string(4100, '0')), {0xAF, 0xFF, 0xA0, 0x05}},
        {Bytes(), Bytes()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.in.size());
        Bytes out;
        ASSERT_EQ(Pack(k.in, out), static_cast<int>(k.packed.size()));
        EXPECT_EQ(out, k.packed);
        // The spare eight bytes make sure the length comes from the return value and not from a
        // full buffer.
        Bytes back(k.in.size() + 8);
        EXPECT_EQ(UTIL_UnpackRecord(out.data(), static_cast<int>(out.size()), back.data(),
                                    static_cast<int>(back.size())),
                  static_cast<int>(k.in.size()));
        back.resize(k.in.size());
        EXPECT_EQ(back, k.in);
    }
}

// Bytes from 0x80 up mark folded runs, so a record holding one cannot be packed, even when a run
// was folded before it.
TEST(Pack, HighByteFails)
{
    Bytes out;
    EXPECT_EQ(Pack(Bytes{'a', 0xE9, 'b'}, out), -1);
    EXPECT_EQ(Pack(Bytes{' ', ' ', ' ', 0x80}, out), -1);
}

TEST(Pack, RoundTripsRandomRecords)
{
    std::mt19937 rng(42);
    const char alphabet[] = "  00 0aZ";
    for (int i = 0; i < 500; ++i) {
        Bytes in(rng() % 5001);
        // Six of the eight letters are spaces or zeros, so runs of three and more come up often.
        for (unsigned char &b : in)
            b = static_cast<unsigned char>(alphabet[rng() % 8]);
        Bytes out;
        int n = Pack(in, out);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, static_cast<int>(in.size()));
        Bytes back(5000);
        ASSERT_EQ(UTIL_UnpackRecord(out.data(), n, back.data(), 5000), static_cast<int>(in.size()));
        back.resize(in.size());
        ASSERT_EQ(back, in);
    }
}

// Unpacking stays inside the caller's buffer and refuses an item cut short.
TEST(Unpack, ChecksBounds)
{
    unsigned char out[16];
    // The item lacks its second count byte.
    const unsigned char cut[] = {'a', 0x80};
    EXPECT_EQ(UTIL_UnpackRecord(cut, 2, out, sizeof out), -1);
    const unsigned char big[] = {0x80, 0x11};  // 17 spaces
    EXPECT_EQ(UTIL_UnpackRecord(big, 2, out, 16), -1);
    EXPECT_EQ(UTIL_UnpackRecord(big, 2, out, 17 - 1), -1);
    const unsigned char fits[] = {0x80, 0x10};
    EXPECT_EQ(UTIL_UnpackRecord(fits, 2, out, 16), 16);
    // The limit holds for plain bytes as well as for folded runs.
    const unsigned char literals[] = {'a', 'b', 'c'};
    EXPECT_EQ(UTIL_UnpackRecord(literals, 3, out, 2), -1);
    // zeros are chosen by bit 0x20
    const unsigned char zeros[] = {0xA0, 0x04};
    ASSERT_EQ(UTIL_UnpackRecord(zeros, 2, out, 16), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "0000");
}

}  // namespace
