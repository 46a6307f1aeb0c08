/*
 * Folds runs of spaces and of '0' digits into two-byte items and expands them again. Both
 * directions walk their input once, with i reading and o writing, and keep no state between calls.
 * The high bit tells an item from a literal, which is why packing refuses bytes of 0x80 and up.
 */
#include "engine/sortpack.h"

#include <cstring>

namespace {
const int kMaxRun = 4095;  // twelve bits of run length
}

int UTIL_PackRecord(const unsigned char *record, int n, unsigned char *out)
{
    int o = 0;
    int i = 0;
    while (i < n) {
        unsigned char c = record[i];
        if (c >= 0x80)
            return -1;
        if ((c == ' ' || c == '0') && i + 2 < n && record[i + 1] == c &&
            record[i + 2] == c) {
            int j = i + 3;
            while (j < n && record[j] == c)
                ++j;
            int run = j - i;
            unsigned char tag = c == ' ' ? 0x80 : 0xA0;
            // Cut long runs into full items; a remainder too short to be an
            // item stays literal, so the packed form never grows.
            while (run >= 3) {
                // A run of 4,097 zeros gives one full item and two literals.
                int len = run > kMaxRun ? kMaxRun : run;
                // The top four of the twelve length bits share the tag: 300 spaces (0x12C) become
                // 0x81 0x2C.
                out[o++] = static_cast<unsigned char>(tag | (len >> 8));
                out[o++] = static_cast<unsigned char>(len & 0xFF);
                run -= len;
            }
            while (run-- > 0)
                out[o++] = c;
            i = j;
        } else {
            out[o++] = c;
            ++i;
        }
    }
    return o;
}

int UTIL_UnpackRecord(const unsigned char *packed, int n, unsigned char *out,
                      int outSize)
{
    int o = 0;
    int i = 0;
    while (i < n) {
        unsigned char c = packed[i];
        if (c & 0x80) {
            if (i + 1 >= n)
                return -1;
            int len = ((c & 0x0F) << 8) | packed[i + 1];
            // Checked before memset, so out receives at most outSize bytes.
            if (len > outSize - o)
                return -1;
            memset(out + o, (c & 0x20) ? '0' : ' ', static_cast<size_t>(len));
            o += len;
            i += 2;
        } else {
            if (o >= outSize)
                return -1;
            out[o++] = c;
            ++i;
        }
    }
    return o;
}
