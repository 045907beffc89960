// The envelope digest: three mixing words and a CRC-32 register, all fed
// through the one-byte CRC-32 step.
#include "archive/archive.h"
#include "envelope/envelope.h"
#include "envelope/envelope_params.h"

void digest_start(EnvelopeDigest *digest) {
    digest->mix_a = DIGEST_SEEDS[0];
    digest->mix_b = DIGEST_SEEDS[1];
    digest->mix_c = DIGEST_SEEDS[2];
    digest->crc = 0xFFFFFFFF;
}

static unsigned rotate16(unsigned half, unsigned n) {
    return (half << n | half >> (16 - n)) & 0xFFFF;
}

// The halves turn in opposite directions by n; one bit crosses each way.
static uint32_t shuffle(uint32_t t, unsigned n) {
    unsigned high = rotate16(t >> 16, n);
    unsigned low = t & 0xFFFF;
    unsigned new_high = (high << 1 | (low & 1)) & 0xFFFF;
    unsigned new_low = low >> 1 | (high & 0x8000);
    return (uint32_t)new_high << 16 | rotate16(new_low, (16 - n) & 15);
}

void digest_add_byte(EnvelopeDigest *digest, uint8_t byte) {
    digest->crc = crc_step_byte(digest->crc, byte);
    digest->mix_a = crc_step_byte(digest->mix_a ^ digest->mix_b, byte ^ (uint8_t)digest->mix_c);
    digest->mix_b = digest->mix_b * (digest->mix_a | (uint32_t)byte << ADD_BYTE_SHIFT | 1) + ADD_INCREMENT;
    digest->mix_c += digest->mix_a;
    uint32_t t = crc_step_byte(digest->mix_b, (uint8_t)digest->mix_a) + digest->mix_c;
    digest->mix_c = shuffle(t, byte & ADD_ROTATE_MASK);
}

// Runs the bytes of value, most significant first, into word.
static uint32_t feed(uint32_t word, uint32_t value, unsigned round) {
    for (int k = 0; k < 4; k++)
        word = crc_step_byte(word, (uint8_t)(value >> (24 - 8 * k) | round << CHURN_SPREAD[k]));
    return word;
}

void digest_churn(EnvelopeDigest *digest) {
    for (unsigned r = 0; r < CHURN_ROUNDS; r++) {
        digest->mix_a = feed(digest->mix_a, digest->mix_b, r);
        digest->mix_b = feed(digest->mix_b, digest->mix_c, r);
        digest->mix_c = feed(digest->mix_c, digest->mix_a + digest->mix_b, r);
    }
    digest->crc = ~digest->crc;
}
