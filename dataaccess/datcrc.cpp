#include "dataaccess/datcrc.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DATCRC_FOLD 1
#endif

namespace {

// Eight tables, so that eight bytes are summed with eight look-ups and no
// carried dependency from byte to byte.  zlib's own loop takes short texts
// (a record's values joined are some tens of bytes) a byte at a time, and
// the checksum is taken twice a record.
struct Tables {
    uint32_t t[8][256];
    constexpr Tables() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

constexpr Tables kTables;

// Continues the register (not inverted) over n bytes by the tables.
inline uint32_t byTables(uint32_t crc, const unsigned char *p, size_t n) {
    const auto &t = kTables.t;
    for (; n >= 8; n -= 8, p += 8) {
        // Read as little-endian whatever the machine: one load where it is.
        uint32_t lo = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        uint32_t hi = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef DATCRC_FOLD
// Where the processor multiplies without carries, sixteen bytes at a time
// are folded into the running remainder with two multiplications, and the
// remainder is reduced to 32 bits at the end: a record's texts (some tens of
// bytes) cost a few instructions a step instead of nine look-ups for every
// eight bytes.  The constants are powers of x modulo the polynomial, bit-
// reflected, for the fold distances of 128 and 64 bits and the reduction.

// Byte-shuffle controls: from kDown + r, byte i takes byte i + r (zero past
// the end); from kUp + r, byte i takes byte i + r - 16 (zero before it).
alignas(16) constexpr signed char kShuffle[48] = {
    -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128};
constexpr const signed char *kUp = kShuffle, *kDown = kShuffle + 16;

// x * x^128, folded onto what follows it.
__attribute__((target("pclmul,ssse3"), always_inline)) inline __m128i fold(__m128i x, __m128i k128, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x00), _mm_clmulepi64_si128(x, k128, 0x11)),
                         next);
}

// Continues the register over n bytes, n at least 16.
__attribute__((target("pclmul,ssse3"))) uint32_t folded(uint32_t crc, const unsigned char *p, size_t n) {
    const __m128i k128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k64 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL); // mu, P
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x = _mm_xor_si128(_mm_loadu_si128((const __m128i *)p), _mm_cvtsi32_si128((int)crc));
    size_t k = 16;
    for (; k + 16 <= n; k += 16)
        x = fold(x, k128, _mm_loadu_si128((const __m128i *)(p + k)));
    if (size_t r = n - k) {
        // The last r bytes: the remainder's first r bytes are folded onto
        // its other bytes followed by them, the sixteen that end the text.
        __m128i up = _mm_loadu_si128((const __m128i *)(kUp + r));
        __m128i tail = _mm_andnot_si128(_mm_cmplt_epi8(up, _mm_setzero_si128()),
                                        _mm_loadu_si128((const __m128i *)(p + n - 16)));
        __m128i rest = _mm_or_si128(_mm_shuffle_epi8(x, _mm_loadu_si128((const __m128i *)(kDown + r))), tail);
        x = fold(_mm_shuffle_epi8(x, up), k128, rest);
    }
    // 128 bits to 64 (with the 32 zero bits the remainder implies), then to
    // 32 by Barrett's reduction.
    x = _mm_xor_si128(_mm_clmulepi64_si128(k128, x, 0x01), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, t), 4));
}

// Decided once, when the library is loaded (false until then: the tables).
const bool kCanFold = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();
#endif

} // namespace

uint32_t datCrc32(uint32_t crc, const void *data, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    crc = ~crc;
#ifdef DATCRC_FOLD
    if (n >= 16 && kCanFold)
        return ~folded(crc, p, n);
#endif
    return ~byTables(crc, p, n);
}
