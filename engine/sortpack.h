/* Run-length packing of records: runs of spaces and of '0' digits fold into
 * two-byte items, every other byte below 0x80 stands for itself.
 *
 *   literal        one byte below 0x80
 *   run of spaces  0x80 | (N >> 8), N & 0xFF
 *   run of zeros   0xA0 | (N >> 8), N & 0xFF      N from 3 to 4,095
 */
#ifndef TWK_ENGINE_SORTPACK_H
#define TWK_ENGINE_SORTPACK_H

/* Packs n bytes of record into out, which must hold at least n bytes (a
 * packed record is never longer than the record). Returns the packed length,
 * or -1 as soon as a byte of 0x80 or more is met. */
int UTIL_PackRecord(const unsigned char *record, int n, unsigned char *out);

/* Unpacks n packed bytes into out, writing at most outSize bytes. Returns the
 * unpacked length, or -1 when the packed bytes end inside a run item or the
 * record would not fit in outSize bytes. */
int UTIL_UnpackRecord(const unsigned char *packed, int n, unsigned char *out,
                      int outSize);

#endif
