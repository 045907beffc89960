// The security envelope: digest properties, the seal transform against the
// sealer's inverse, and sealed self-extracting files run end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "envelope/envelope.h"
#include "envelope/envelope_params.h"
#include "maker/seal.h"
#include "tests/harness.h"

namespace {

EnvelopeDigest digest_of(const std::string &bytes, int churns) {
    crc_table_init();
    EnvelopeDigest d;
    digest_start(&d);
    for (unsigned char c : bytes) digest_add_byte(&d, c);
    for (int i = 0; i < churns; i++) digest_churn(&d);
    return d;
}

TEST(EnvelopeDigest, CrcWordAcrossChurns) {
    EnvelopeDigest empty = digest_of("", 1);
    EXPECT_EQ(empty.crc, 0u);
    EXPECT_EQ(digest_of("123456789", 1).crc, 0xCBF43926u);  // the standard CRC-32
    EnvelopeDigest raw = digest_of("123456789", 0);
    EnvelopeDigest twice = digest_of("123456789", 2);
    EXPECT_EQ(twice.crc, raw.crc);
    EXPECT_NE(twice.mix_a, digest_of("123456789", 1).mix_a);  // the mixing words churn on
}

TEST(EnvelopeDigest, ByteFormIsWordsInOrderLeastSignificantFirst) {
    EnvelopeDigest d{0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
    uint8_t form[16];
    digest_bytes(&d, form);
    for (int i = 0; i < 16; i++) EXPECT_EQ(form[i], i);
}

TEST(EnvelopeDigest, CrcStepIsTheTableStep) {
    crc_table_init();
    const uint8_t bytes[] = {0x00, 0xFF, 0x5A, 0x80};
    crc_register = 0x12345678;
    crc_add_block(bytes, 4);
    uint32_t reg = 0x12345678;
    for (uint8_t b : bytes) reg = crc_step_byte(reg, b);
    EXPECT_EQ(reg, crc_register);
}

// The mix_c shuffle, taken bit by bit: the halves turn in opposite
// directions and one bit crosses each way.
uint32_t reference_shuffle(uint32_t t, unsigned n) {
    int high[16], low[16], rotated[16], new_high[16], new_low[16];
    for (int i = 0; i < 16; i++) high[i] = t >> (16 + i) & 1, low[i] = t >> i & 1;
    for (int i = 0; i < 16; i++) rotated[(i + n) % 16] = high[i];
    new_high[0] = low[0];
    for (int i = 1; i < 16; i++) new_high[i] = rotated[i - 1];
    for (int i = 0; i < 15; i++) new_low[i] = low[i + 1];
    new_low[15] = rotated[15];
    uint32_t out = 0;
    for (int i = 0; i < 16; i++) out |= uint32_t(new_high[i]) << (16 + i);
    for (int i = 0; i < 16; i++) out |= uint32_t(new_low[(i + n) % 16]) << i;
    return out;
}

TEST(EnvelopeDigest, AddByteFollowsTheReferenceSteps) {
    crc_table_init();
    std::mt19937 rng(5);
    for (int trial = 0; trial < 2000; trial++) {
        EnvelopeDigest d{uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        uint8_t c = uint8_t(rng());
        EnvelopeDigest want = d;
        want.crc = crc_step_byte(want.crc, c);
        want.mix_a = crc_step_byte(want.mix_a ^ want.mix_b, c ^ uint8_t(want.mix_c));
        want.mix_b = want.mix_b * ((want.mix_a | uint32_t(c) << ADD_BYTE_SHIFT) | 1) + ADD_INCREMENT;
        want.mix_c += want.mix_a;
        uint32_t t = crc_step_byte(want.mix_b, uint8_t(want.mix_a)) + want.mix_c;
        want.mix_c = reference_shuffle(t, c & ADD_ROTATE_MASK);
        digest_add_byte(&d, c);
        ASSERT_EQ(0, std::memcmp(&d, &want, sizeof d)) << "trial " << trial;
    }
}

void random_bytes(std::mt19937 &rng, uint8_t *out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = uint8_t(rng());
}

TEST(SealTransform, SealerInverseUndoesItBothWays) {
    crc_table_init();
    std::mt19937 rng(11);
    for (int trial = 0; trial < 3000; trial++) {
        uint8_t digest[16], seal[32], work[32];
        random_bytes(rng, digest, 16);
        random_bytes(rng, seal, 32);
        if (trial % 7 == 0) std::memset(seal, trial % 2 ? 0xFF : 0, 32);
        std::memcpy(work, seal, 32);
        transform_seal(digest, work);
        ASSERT_NE(0, std::memcmp(work, seal, 32));
        zup::untransform_seal(digest, work);
        ASSERT_EQ(0, std::memcmp(work, seal, 32)) << "trial " << trial;
        zup::untransform_seal(digest, work);
        transform_seal(digest, work);
        ASSERT_EQ(0, std::memcmp(work, seal, 32)) << "trial " << trial;
    }
}

int changed_bits(const uint8_t *a, const uint8_t *b, int n) {
    int bits = 0;
    for (int i = 0; i < n; i++) bits += __builtin_popcount(a[i] ^ b[i]);
    return bits;
}

// Every seal bit and every digest bit reaches the whole result.
TEST(SealTransform, OneFlippedBitSpreadsOverTheWholeSeal) {
    crc_table_init();
    std::mt19937 rng(3);
    int worst = 256;
    long total = 0, flips = 0;
    for (int trial = 0; trial < 40; trial++) {
        uint8_t digest[16], seal[32], base[32];
        random_bytes(rng, digest, 16);
        random_bytes(rng, seal, 32);
        std::memcpy(base, seal, 32);
        transform_seal(digest, base);
        for (int bit = 0; bit < 384; bit++) {
            uint8_t d2[16], s2[32];
            std::memcpy(d2, digest, 16);
            std::memcpy(s2, seal, 32);
            if (bit < 256) s2[bit / 8] ^= uint8_t(1 << bit % 8);
            else d2[(bit - 256) / 8] ^= uint8_t(1 << bit % 8);
            transform_seal(d2, s2);
            int n = changed_bits(base, s2, 32);
            worst = std::min(worst, n);
            total += n;
            flips++;
        }
    }
    EXPECT_GT(worst, 80);
    EXPECT_NEAR(double(total) / flips, 128.0, 3.0);
}

}  // namespace
