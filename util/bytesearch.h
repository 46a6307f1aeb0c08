// The search for the next of a few bytes, which the readers of line-based
// text run over every byte of a file. Header only, so that the data access
// library and the split program inline it.
#ifndef UTIL_BYTESEARCH_H
#define UTIL_BYTESEARCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The offset of the first of the bytes a, b and c in p[from, n), or n when
// none is there. Special bytes are sparse in text (a line end every few
// dozen bytes), so eight bytes are tested at a time and the rest one by one.
inline size_t FindFirstOf(const char *p, size_t from, size_t n, char a, char b, char c)
{
    size_t i = from;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t pa = ones * (unsigned char)a, pb = ones * (unsigned char)b, pc = ones * (unsigned char)c;
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // A zero byte where the word holds one of the three. A borrow can
        // mark a byte above a true match, never below one, so the lowest
        // mark of the three together is a true match.
        uint64_t xa = w ^ pa, xb = w ^ pb, xc = w ^ pc;
        uint64_t hit = (((xa - ones) & ~xa) | ((xb - ones) & ~xb) | ((xc - ones) & ~xc)) & highs;
        if (hit)
            return i + ((size_t)__builtin_ctzll(hit) >> 3);
        i += 8;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b || p[i] == c)
            return i;
    return n;
}

#endif
