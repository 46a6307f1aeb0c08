// A copy of a few bytes without a call: most texts a record carries are this
// short, and a call to memcpy or memmove costs more than the copy.
#ifndef UTIL_SHORTCOPY_H
#define UTIL_SHORTCOPY_H

#include <cstddef>
#include <cstring>

namespace shortcopy {

// The first and the last n bytes of the text, n <= size <= 2n, in two
// pieces that overlap when size is not 2n; both are read before either is
// written.
template <size_t N>
inline void twoPieces(char *to, const char *from, size_t size)
{
    char head[N], tail[N];
    std::memcpy(head, from, N);
    std::memcpy(tail, from + size - N, N);
    std::memcpy(to, head, N);
    std::memcpy(to + size - N, tail, N);
}

} // namespace shortcopy

// Copies n bytes, at most 32. Every byte is read before any is written, so
// the text may overlap its destination, as memmove allows.
inline void CopyShort(char *to, const char *from, size_t n)
{
    if (n >= 16)
        shortcopy::twoPieces<16>(to, from, n);
    else if (n >= 8)
        shortcopy::twoPieces<8>(to, from, n);
    else if (n >= 4)
        shortcopy::twoPieces<4>(to, from, n);
    else if (n) {
        char a = from[0], b = from[n / 2], c = from[n - 1];
        to[0] = a;
        to[n / 2] = b;
        to[n - 1] = c;
    }
}

#endif
