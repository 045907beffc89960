// Security envelope: the digest and the verification of a secured archive.
#ifndef ZUPSFX_ENVELOPE_ENVELOPE_H
#define ZUPSFX_ENVELOPE_ENVELOPE_H

#include <stdint.h>

#include "format/crc32.h"
#include "format/zup_format.h"

enum { SIGNATURE_BUFFER_SIZE = 81 };

// Its byte form (digest_bytes) is the four words in this order.
struct EnvelopeDigest {
    uint32_t mix_a, mix_b, mix_c, crc;
};

void digest_start(EnvelopeDigest *digest);
void digest_add_byte(EnvelopeDigest *digest, uint8_t byte);
void digest_churn(EnvelopeDigest *digest);

// The byte form, 16 bytes, is the record as it lies: its words in their
// order, little-endian as the headers are read.
static_assert(sizeof(EnvelopeDigest) == 16 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the four words of the byte form, no padding, least significant byte first");
inline const uint8_t *digest_bytes(const EnvelopeDigest *digest) { return (const uint8_t *)digest; }

// Rewrites the 32-byte seal in place under digest A (16 bytes, byte form).
void transform_seal(const uint8_t digest_a[16], uint8_t seal[32]);

// The pieces of the seal machine that the sealer runs backwards: R0..R7 from
// the seal, R8..R11 from digest A, R12..R15 fixed; and the step word of step
// i (x starts as the sum of digest A's words) decoded into one operation.
struct SealStep {
    unsigned op, d, a, b;
};
void load_seal_registers(uint32_t r[16], const uint8_t digest_a[16], const uint8_t seal[32]);
SealStep next_seal_step(uint32_t *x, unsigned i, const uint32_t digest[4]);

extern bool envelope_valid;
extern char signature_text[SIGNATURE_BUFFER_SIZE];
int verify_envelope(uint32_t position, char *text);

#endif
