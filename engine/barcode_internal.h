// Pieces of the Mailmark encoder reachable by the tests; not part of the
// library's interface.
#ifndef ENGINE_BARCODE_INTERNAL_H
#define ENGINE_BARCODE_INTERNAL_H

namespace twkbarcode {

struct MailmarkVector {
    const char* message;
    const char* bars;
};

// Encodes every vector and compares its bars: BC_MAILMARK_OK when all match,
// BC_MAILMARK_ABSOLUTE_SELF_TEST at the first mismatch.
int mailmarkSelfTest(const MailmarkVector* vectors, int count);

// The built-in vectors of the absolute self test.
const MailmarkVector* mailmarkVectors(int* count);

// Decodes 78 bars back into the 26-character message (plus terminator);
// false when the bars are not a valid barcode L.
bool mailmarkDecode(const char* bars, char* message);

} // namespace twkbarcode

#endif
