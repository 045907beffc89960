// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320): the table, built
// at start-up, and the running register. On x86 processors with carry-less
// multiplication, long blocks are folded 64 bytes a step instead.
#include "archive/archive.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

uint32_t crc_table[256];
uint32_t crc_register;

#if defined(__x86_64__)
static bool crc_can_fold;

// Folding constants: x^(k) mod P, bit-reflected, for folds over 512 and 128
// bits, the 64- and 32-bit steps, and the Barrett reduction (P and its
// quotient).
#define FOLD(a, b, k) \
    _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), b))

// The register over count bytes (a multiple of 16, at least 64): four lanes
// of 128 bits folded 512 bits ahead, then into one lane, then reduced.
__attribute__((target("sse2,pclmul"))) static uint32_t crc_fold(const uint8_t *p, unsigned count, uint32_t reg) {
    const __m128i *v = (const __m128i *)p;
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(v), _mm_cvtsi32_si128((int)reg));
    __m128i x1 = _mm_loadu_si128(v + 1), x2 = _mm_loadu_si128(v + 2), x3 = _mm_loadu_si128(v + 3);
    v += 4;
    const __m128i by512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    for (count -= 64; count >= 64; count -= 64, v += 4) {
        x0 = FOLD(x0, _mm_loadu_si128(v), by512);
        x1 = FOLD(x1, _mm_loadu_si128(v + 1), by512);
        x2 = FOLD(x2, _mm_loadu_si128(v + 2), by512);
        x3 = FOLD(x3, _mm_loadu_si128(v + 3), by512);
    }
    const __m128i by128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    x0 = FOLD(FOLD(FOLD(x0, x1, by128), x2, by128), x3, by128);
    for (; count; count -= 16) x0 = FOLD(x0, _mm_loadu_si128(v++), by128);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, by128, 0x10));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x0, low32), _mm_set_epi64x(0, 0x163cd6124), 0x00));
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10), low32);
    x0 = _mm_xor_si128(x0, _mm_clmulepi64_si128(t, barrett, 0x00));
    return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(x0, 4));
}
#endif

void crc_table_init() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int step = 0; step < 8; step++)
            value = value & 1 ? value >> 1 ^ 0xEDB88320 : value >> 1;
        crc_table[i] = value;
    }
#if defined(__x86_64__)
    unsigned a, b, c, d;
    crc_can_fold = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL);
#endif
}

void crc_add_block(const uint8_t *bytes, unsigned count) {
    uint32_t reg = crc_register;
#if defined(__x86_64__)
    if (crc_can_fold && count >= 64) {
        unsigned n = count & ~15u;
        reg = crc_fold(bytes, n, reg);
        bytes += n;
        count -= n;
    }
#endif
    for (; count >= 4; count -= 4, bytes += 4) {
        reg = crc_table[(reg ^ bytes[0]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[1]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[2]) & 0xFF] ^ reg >> 8;
        reg = crc_table[(reg ^ bytes[3]) & 0xFF] ^ reg >> 8;
    }
    for (; count; count--)
        reg = crc_table[(reg ^ *bytes++) & 0xFF] ^ reg >> 8;
    crc_register = reg;
}
